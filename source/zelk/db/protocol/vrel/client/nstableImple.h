#pragma once
// The implementation record of a table handle (private to the library).

#include "nsdatabaseImple.h"
#include "nstable.h"

#include <zelk/db/protocol/vrel/engineInterface.h>

#include <vector>

namespace zelk::db::protocol::vrel::client
{

// Owner names are at most 10 bytes in the ANSI code page (11 with the
// terminator); longer ones are refused with -32.
const int MAX_OWNER_NAME = 10;

struct nstableImple
{
    bulkInsert* bulk = nullptr;
    nsdatabase* database = nullptr; // null when the table got no slot
    int refCount = 1;
    int percentage = 0;             // hundredths of a percent
    unsigned short bookmarkLen = 0;
    BOOKMARK bookmark = {{}, 1};
    _TCHAR uri[MAX_URI_LEN] = {};
    unsigned char posblk[POS_BLOCK_SIZE] = {};
    short tableid = 0;
    char mode = 0;
    bool shared = false;
    bool open = false;
    bool conflictCheck = false;
    // Set by a subclass: told before every record read is sent, and when a
    // read at a bookmark moved the data buffer to a larger block.
    nstable::readObserverFunc readObserver = nullptr;
    nstable::bufferMovedFunc bufferMoved = nullptr;
    // Set by refuseWrite for the write in progress.
    short writeRefused = 0;
    // The request of the call in progress, as it was before the engine
    // wrote its answer over it: a call repeated after a reconnection sends
    // it again.
    std::vector<unsigned char> sentData;
    std::vector<unsigned char> sentKey;
};

} // namespace zelk::db::protocol::vrel::client
