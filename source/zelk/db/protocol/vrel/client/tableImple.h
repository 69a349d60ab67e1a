#pragma once
// The implementation record of a table (private to the library).

#include "table.h"

#include <zelk/db/protocol/vrel/blobData.h>

#include <mutex>

namespace zelk::db::protocol::vrel::client
{

// Entries of the key-number map (key numbers 0 to 127).
const int KEY_NUMBER_MAP_SIZE = 128;
// The bookmark buffer starts with, and grows in steps of, this many bytes.
const unsigned int BOOKMARK_BUFFER_STEP = 40960;

// Bits of tableImple::flags.
const unsigned char TB_COUNTING = 0x01;          // a filtered count is running
const unsigned char TB_SMART_UPDATE_VALID = 0x02;
const unsigned char TB_IMAGE_PACKED = 0x04;      // the record buffer holds a packed image
const unsigned char TB_DEF_COUNTED = 0x08;       // added to the definition's use count
const unsigned char TB_MRA_BY_ANSWER = 0x10;     // the allocator is filled one answer per step

struct tableImple
{
    // Guards the bookmark buffer and its counts, nothing else.
    std::mutex bookmarkMutex;
    unsigned char* bookmarks = nullptr;
    client::fields fields;
    filter_ptr filter;
    recordCache* cache = nullptr;
    multiRecordAlocator* mra = nullptr;
    void* dataBak = nullptr;           // the record buffer (C heap)
    unsigned int dataBufferLen = 0;
    unsigned char* smartUpdate = nullptr;
    void* savedData = nullptr;         // the data pointer attachBuffer replaced
    bool attached = false;
    void* optionalData = nullptr;
    unsigned int bookmarksMemSize = 0;
    unsigned int bookmarksCount = 0;
    table::recordCountFn onRecordCount = nullptr;
    unsigned char keybuf[TABLE_KEY_BUFFER_SIZE] = {};
    unsigned char keyNumIndex[KEY_NUMBER_MAP_SIZE] = {};
    unsigned char flags = 0;
    // A read by a list of key values on the local engine without a record
    // set: the next key value, and whether the records of the current one
    // (several records per key) are being read.
    unsigned int keyListAt = 0;
    bool keyListInRun = false;
    // Handles of the blob data of the last read (engine memory); void
    // before every read.
    blobSlots readBlobs;
    // The handles a qmwire call uses to grow the record buffer.
    blobSlots engineHandles;

    tableImple(table* tb, fielddefs* fds, fields::clearBufferFunc clear)
        : fields(tb, tb, fds, clear)
    {
    }

    bool flag(unsigned char f) const { return (flags & f) != 0; }
    void setFlag(unsigned char f, bool v)
    {
        flags = (unsigned char)(v ? (flags | f) : (flags & ~f));
    }
};

} // namespace zelk::db::protocol::vrel::client
