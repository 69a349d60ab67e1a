#pragma once
// The implementation record of a database handle (private to the library).

#include "nsdatabase.h"

#include <zelk/db/protocol/vrel/engineInterface.h>
#include <zelk/rtl/tchar.h>

#include <array>
#include <vector>

namespace zelk::db::protocol::vrel::client
{

class nstable;

// A lost server connection, on which a handle reconnects (3802 is not one).
inline bool isLostConnection(short st) { return st >= 3103 && st <= 3899 && st != 3802; }
// The engine had no connection for the call and sent nothing: the call was
// not carried out, whatever it is.
inline bool isNeverSent(short st) { return st == 3110; }

// Bits of nsdatabaseImple::flags.
const unsigned char DBFLAG_URI_MODE = 0x01;
const unsigned char DBFLAG_LONG_FILENAME = 0x02;
const unsigned char DBFLAG_LOCAL_SHARING = 0x04;
const unsigned char DBFLAG_IGNORE_TESTPTR = 0x08;
const unsigned char DBFLAG_RECONNECTED = 0x10;
const unsigned char DBFLAG_ASSOCIATE = 0x20;

struct nsdatabaseImple
{
    int refCount = 1;
    int trnCount = 0;
    short registryNumber = 0;
    short snapShotCount = 0;
    nstable* tables[150] = {};
    unsigned char clientID[16] = {};
    _TCHAR uri[MAX_URI_LEN] = {};
    short openTableCount = 0;
    short lockWaitCount = 10;
    short lockWaitTime = 100;
    short registryNumberCopy = 0;
    unsigned char flags = 0;
    // Set while the handle is being destroyed: releases by its tables then
    // never delete it a second time.
    bool destroying = false;
    // Position blocks of tables that went inside a transaction or snapshot
    // (a close is refused there): they close when it ends.
    std::vector<std::array<unsigned char, POS_BLOCK_SIZE>> closeLater;
};

} // namespace zelk::db::protocol::vrel::client
