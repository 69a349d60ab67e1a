#pragma once
// The operations of the local engine, one function per operation family;
// entry.cpp decodes a call and dispatches to them.

#include "storage.h"

#include <cstring>

namespace zelk::db::localEngine
{

// One engine call as it came in.
struct callArgs
{
    unsigned short op = 0;      // as sent, bias included
    unsigned short base = 0;    // op % 100
    unsigned short bias = 0;    // op - base
    void* posblk = nullptr;
    unsigned char* data = nullptr;
    unsigned int* datalen = nullptr;
    unsigned char* key = nullptr;
    unsigned short keylen = 0;
    int keynum = 0;             // the signed key number
    const unsigned char* clientID = nullptr;
    handleState* handle = nullptr;  // set for every operation before it runs

    unsigned int dataSize() const { return datalen ? *datalen : 0; }
    void setDatalen(unsigned int v)
    {
        if (datalen) *datalen = v;
    }
    // The record lock a read asks for: 0 none, 1 or 2 single, 3 or 4 multiple.
    int lockKind() const
    {
        int k = (bias % 1000) / 100;
        return k <= 4 ? k : 0;
    }
};


/* reads (recordReads.cpp) */
QML_HOT short opKeyRead(callArgs& a, openFile& f); // 5 to 13
short opStep(callArgs& a, openFile& f);            // 24, 33, 34, 35
short opGetDirect(callArgs& a, openFile& f);       // 23
short opGetPosition(callArgs& a, openFile& f);     // 22
short opGetByPercentage(callArgs& a, openFile& f); // 44
short opFindPercentage(callArgs& a, openFile& f);  // 45
short opUnlock(callArgs& a, openFile& f);          // 27

/* writes (recordWrites.cpp) */
QML_HOT short opInsert(callArgs& a, openFile& f);  // 2
short opUpdate(callArgs& a, openFile& f);          // 3
short opDelete(callArgs& a, openFile& f);          // 4
short opInsertExtended(callArgs& a, openFile& f);  // 40

/* files (fileOps.cpp) */
short opOpen(callArgs& a);                         // 0
short opClose(callArgs& a, openFile& f);           // 1
short opCreate(callArgs& a);                       // 14 and its variants
short opStat(callArgs& a, openFile& f);            // 15
short opSetOwner(callArgs& a, openFile& f);        // 29
short opClearOwner(callArgs& a, openFile& f);      // 30
short opCreateIndex(callArgs& a, openFile& f);     // 31
short opDropIndex(callArgs& a, openFile& f);       // 32
short opVersion(callArgs& a);                      // 26
short opGetDirectory(callArgs& a);                 // 18

/* transactions and handles (transactions.cpp) */
short opBeginTrn(callArgs& a);                     // 19
short opEndTrn(callArgs& a);                       // 20
short opAbortTrn(callArgs& a);                     // 21
short opResetHandle(callArgs& a);                  // 25, 28

/* blob data */
short opSendBlob(callArgs& a, openFile& f);        // 92 (recordWrites.cpp)
short opBlobAnswer(callArgs& a, openFile& f);      // 93 (recordReads.cpp)

/* extended reads (extendedRead.cpp) */
short opExtendedRead(callArgs& a, openFile& f);    // 36 to 39

/* record locks (recordReads.cpp) */
// Whether another handle holds a lock on the record (caller holds no lock).
bool lockedByOther(openFile& f, uint32_t pos);
// Gives up f's locks on one record, or all of them.
void releaseLock(openFile& f, uint32_t pos);
void releaseAllLocks(openFile& f);
// Removes every lock on a deleted record.
void dropRecordLocks(openFile& f, uint32_t pos);

/* shared by reads (recordReads.cpp) */
// Moves c to the neighbour of the cursor's entry in its key; the entry
// itself may be gone (then the entry that took its place is the next one).
QML_HOT int seekNeighbour(MDB_cursor* c, openFile& f, bool next, MDB_val& k, MDB_val& v);
// Whether the index entry to lies past from in the walk's direction.
QML_HOT bool movesOn(const MDB_val& to, const MDB_val& from, bool forward, bool fromDeleted);
// Gives the cursor an entry in index place idx from its current record.
// 8 when it has no current record or the record is not in that key.
QML_HOT short establishEntry(openFile& f, txnView& view, size_t idx);

// The blob data of the record at pos (a table with blob fields), per field
// of the definition: LMDB's memory, valid for the view.
short storedBlobs(const tableDef& def, txnView& view, uint32_t pos,
                  std::vector<std::pair<const unsigned char*, uint32_t>>& out);

/* shared by reads and writes */
// The stored record at pos: 0, MDB_NOTFOUND or an LMDB failure. A success
// with out's data null means a damaged store (see cursorGet).
QML_HOT int getStored(txnView& v, const tableDef& def, uint32_t pos, MDB_val& out);

// A cursor read whose value starts empty. On a damaged page LMDB can answer
// success and leave the value as it was (it sets only the key of a page it
// takes for one of fixed-size keys): the value then reads as none instead
// of as the one of an earlier call.
inline int cursorGet(MDB_cursor* c, MDB_val& k, MDB_val& v, MDB_cursor_op op)
{
    v = MDB_val{0, nullptr};
    return mdb_cursor_get(c, &k, &v, op);
}

// The record position held by a key of the records or a value of an index
// (4 bytes): false when it holds none, which shows a damaged store.
inline bool posOf(const MDB_val& v, uint32_t& pos)
{
    if (v.mv_size != sizeof(pos) || !v.mv_data) return false;
    memcpy(&pos, v.mv_data, sizeof(pos));
    return true;
}
// The index entry of a record in one key (the key value and, for a key
// with duplicates, the record's sequence): false when the key is null.
bool recordEntry(const indexDef& ix, const unsigned char* stored, size_t storedLen,
                 const tableDef& def, unsigned char* out, unsigned int& outLen);

} // namespace zelk::db::localEngine
