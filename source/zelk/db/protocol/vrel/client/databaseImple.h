#pragma once
// The implementation record of a database (private to the library).

#include "database.h"

namespace zelk::db::protocol::vrel::client
{

// Bits of databaseImple::flags.
const unsigned char DB_OPENED = 0x01;
const unsigned char DB_TABLE_READONLY = 0x02;
const unsigned char DB_LOCK_READONLY = 0x04;
const unsigned char DB_AUTOSCHEMA_NULLKEY = 0x08;
const unsigned char DB_NO_SCHEMA = 0x10;

struct databaseImple
{
    dbdef* dbDef = nullptr;
    void* optionalData = nullptr;
    _TCHAR rootDir[260] = {};
    deleteRecordFn onDeleteRecord = nullptr;
    copyDataFn onCopyData = nullptr;
    unsigned int openBufferSize = 0;
    btrVersions versions = {};
    unsigned char flags = 0;
    // The catalogue (or a shared one) holds a reference of this database.
    bool catalogueRef = false;
};

} // namespace zelk::db::protocol::vrel::client
