#pragma once
// The implementation record of a schema catalogue (private to the library).

#include "dbdef.h"

#include <zelk/db/protocol/vrel/blobData.h>

#include <memory>
#include <vector>

namespace zelk::db::protocol::vrel::client
{

const int SCHEMA_KEY_SIZE = 128;
const int SCHEMA_SLOTS = MAX_TABLE_NUMBER + 1;
const int DDF_OWNER_NAME_SIZE = 22;
// The owner-name setting holds at most 10 bytes.
const int VERSION_TEXT_SIZE = 11;

// A default record image and the handle that names it; the handle dies with
// the holder.
struct defaultImageHolder
{
    std::vector<unsigned char> bytes;
    blobSlots handles;
};

struct dbdefImple
{
    // Definition blocks (C heap, grown with realloc).
    tabledef* slots[SCHEMA_SLOTS] = {};
    std::unique_ptr<defaultImageHolder> images[SCHEMA_SLOTS];
    unsigned char keybuf[SCHEMA_KEY_SIZE] = {};
    void* data = nullptr;
    unsigned int dataSize = SCHEMA_BUFFER_SERVER;
    void* relateData = nullptr;
    short ddfFieldIndex = 0;
    short tableCount = 0;
    short openMode = 1;
    short source = SCHEMA_SOURCE_TABLE;
    _TCHAR ddfOwnerName[DDF_OWNER_NAME_SIZE] = {};
    _TCHAR version[VERSION_TEXT_SIZE] = {};
    // The directory of the dictionary files, from the last open or create.
    _tstring ddfDirectory;
    bool inMemory = false;
};

} // namespace zelk::db::protocol::vrel::client
