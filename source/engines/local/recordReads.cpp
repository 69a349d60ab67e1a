// Reads: by key, by step, by bookmark and by percentage; record locks.
//
// A read finds its record, takes the lock its bias asks for, copies the
// record into the data buffer and the key value into the key buffer, and
// only then moves the cursor. A read that fails leaves the cursor, the
// buffers and the locks as they were (22, a record longer than the data
// buffer, still delivers as much as fits and moves the cursor).

#include "operations.h"

#include <zelk/db/protocol/vrel/engineInterface.h>

#include <algorithm>

namespace zelk::db::localEngine
{

namespace
{

inline MDB_val posKey(uint32_t& pos) { return MDB_val{sizeof(uint32_t), &pos}; }

// Moves c to the entry op asks for, from the key value in value (keySize
// bytes). search is room for an entry.
QML_HOT int seekEntry(MDB_cursor* c, const indexDef& ix, int base, const unsigned char* value,
                      unsigned char* search, MDB_val& k, MDB_val& v)
{
    if (base == OP_GET_FIRST) return cursorGet(c, k, v, MDB_FIRST);
    if (base == OP_GET_LAST) return cursorGet(c, k, v, MDB_LAST);

    // Without duplicates an entry is its key value, which LMDB's order
    // finds as it stands.
    if (base == OP_GET_EQUAL && !ix.duplicates)
    {
        k.mv_size = ix.keySize;
        k.mv_data = (void*)value;
        return cursorGet(c, k, v, MDB_SET_KEY);
    }
    // With duplicates a search key ends in the lowest or the highest
    // sequence, so that it lies before or after every entry of its value.
    const bool high = base == OP_GET_GREATER || base == OP_GET_LE;
    memcpy(search, value, ix.keySize);
    unsigned int len = ix.keySize;
    if (ix.duplicates)
    {
        memset(search + len, high ? 0xFF : 0x00, SEQ_SIZE);
        len += SEQ_SIZE;
    }
    k.mv_size = len;
    k.mv_data = search;
    int rc = cursorGet(c, k, v, MDB_SET_RANGE);
    const bool found = rc == 0;
    if (rc && rc != MDB_NOTFOUND) return rc;
    const bool equal = found && compareKeyValues(ix, (const unsigned char*)k.mv_data, value) == 0;
    switch (base)
    {
    case OP_GET_EQUAL: return equal ? 0 : MDB_NOTFOUND;
    case OP_GET_GE: return rc;
    case OP_GET_GREATER:
        if (found && equal) return cursorGet(c, k, v, MDB_NEXT);
        return rc;
    case OP_GET_LESS:
        return found ? cursorGet(c, k, v, MDB_PREV) : cursorGet(c, k, v, MDB_LAST);
    case OP_GET_LE:
        if (found && equal) return 0;
        return found ? cursorGet(c, k, v, MDB_PREV) : cursorGet(c, k, v, MDB_LAST);
    default: return MDB_NOTFOUND;
    }
}

// Takes the lock a read asks for on the record at pos.
short takeLock(openFile& f, uint32_t pos, int kind)
{
    const bool multi = kind >= 3;
    if ((multi && f.hasSingleLock) || (!multi && !f.multiLocks.empty())) return ST_LOCK_TYPE;
    std::lock_guard<std::mutex> lock(f.env->m);
    auto& locks = f.table->locks;
    auto it = locks.find(pos);
    if (it != locks.end() && it->second.handleKey != f.handleKey) return ST_RECORD_LOCKED;
    if (multi)
    {
        if (std::find(f.multiLocks.begin(), f.multiLocks.end(), pos) != f.multiLocks.end())
            return ST_OK;
        f.multiLocks.push_back(pos);
    }
    else
    {
        if (f.hasSingleLock && f.singleLock == pos) return ST_OK;
        if (f.hasSingleLock)
        {
            auto old = locks.find(f.singleLock);
            if (old != locks.end() && --old->second.holders == 0) locks.erase(old);
        }
        f.hasSingleLock = true;
        f.singleLock = pos;
    }
    if (it == locks.end())
        locks.emplace(pos, lockEntry{f.handleKey, 1});
    else
        ++it->second.holders;
    return ST_OK;
}

// Delivers the record at pos: lock, data, key value, then the cursor. ix
// and entry name the index entry that led here (null for physical reads).
QML_HOT short deliver(callArgs& a, openFile& f, txnView& view, uint32_t pos, int idx, const MDB_val* entry)
{
    const tableDef& def = f.table->def;
    MDB_val rec;
    int rc = getStored(view, def, pos, rec);
    // An index entry whose record is gone: the store is damaged.
    if (rc == MDB_NOTFOUND) return ST_IO_ERROR;
    if (rc) return mdbStatus(rc);
    if (!rec.mv_data || rec.mv_size < def.headerSize() + def.shortestRecord()) return ST_IO_ERROR;
    const unsigned int header = def.headerSize();
    if (const int lock = a.lockKind())
    {
        short st = takeLock(f, pos, lock);
        if (st) return st;
    }
    const unsigned char* stored = (const unsigned char*)rec.mv_data;
    const size_t len = rec.mv_size - header;
    if (def.hasBlobs())
    {
        // A single read answers every blob field of the record.
        std::vector<std::pair<const unsigned char*, uint32_t>> blobs;
        short st = storedBlobs(def, view, pos, blobs);
        if (st) return st;
        f.blobs.beginSingle(*def.layoutDef());
        for (size_t i = 0; i < blobs.size(); ++i)
            if (def.layoutDef()->fieldDefs()[i].isBlob())
                f.blobs.addEntry((uint16_t)i, blobs[i].first, blobs[i].second);
        f.blobReady = true;
    }
    const size_t room = a.data ? a.dataSize() : 0;
    const size_t n = std::min(len, room);
    if (n) memcpy(a.data, stored + header, n);
    a.setDatalen((unsigned int)n);

    const indexDef* ix = idx >= 0 ? &def.indexes[(size_t)idx] : nullptr;
    if (ix && entry && a.key) ix->toKeyForm((const unsigned char*)entry->mv_data, a.key);

    f.cur.havePos = true;
    f.cur.pos = pos;
    f.cur.stamp = getU64(stored);
    f.cur.deleted = false;
    f.cur.missed = false;
    if (ix && entry)
    {
        f.cur.index = idx;
        f.cur.haveEntry = true;
        f.cur.entryLen = (unsigned int)entry->mv_size;
        memcpy(f.cur.entry, entry->mv_data, entry->mv_size);
    }
    else
        f.cur.haveEntry = false;
    return n < len ? ST_DATA_BUFFER_SHORT : ST_OK;
}

// The index place of a key number, with the key buffer checked.
QML_HOT short keyIndex(const callArgs& a, const openFile& f, size_t& idx)
{
    const tableDef& def = f.table->def;
    const indexDef* ix = def.byKeyNumber(a.keynum);
    if (!ix) return ST_INVALID_KEY_NUMBER;
    if (!a.key || a.keylen < ix->keyFormSize) return ST_KEY_BUFFER_SHORT;
    idx = (size_t)def.byNumber[a.keynum];
    return ST_OK;
}

} // namespace

/* ----- shared helpers ----------------------------------------------------------------------- */

short storedBlobs(const tableDef& def, txnView& view, uint32_t pos,
                  std::vector<std::pair<const unsigned char*, uint32_t>>& out)
{
    const vrel::tabledef& td = *def.layoutDef();
    out.assign((size_t)td.fieldCount, {nullptr, 0});
    MDB_val k = {sizeof(pos), &pos};
    MDB_val d = {0, nullptr};
    int rc = mdb_get(view.txn, def.blobsDbi, &k, &d);
    if (rc && rc != MDB_NOTFOUND) return mdbStatus(rc);
    const unsigned char* p = (const unsigned char*)d.mv_data;
    size_t left = rc ? 0 : d.mv_size;
    const vrel::fielddef* fds = td.fieldDefs();
    for (int i = 0; i < td.fieldCount; ++i)
    {
        if (!fds[i].isBlob() || left < 4) continue;
        const uint32_t n = getU32(p);
        p += 4;
        left -= 4;
        // Blob data shorter than it says: the store is damaged.
        if (n > left) return ST_IO_ERROR;
        out[(size_t)i] = {p, n};
        p += n;
        left -= n;
    }
    return ST_OK;
}

// The neighbour of the cursor's entry. The entry itself may be gone (the
// cursor deleted it, or another one did): then the entry that took its
// place in the order is the next one.
int seekNeighbour(MDB_cursor* c, openFile& f, bool next, MDB_val& k, MDB_val& v)
{
    k.mv_size = f.cur.entryLen;
    k.mv_data = f.cur.entry;
    int rc = cursorGet(c, k, v, MDB_SET_RANGE);
    if (rc && rc != MDB_NOTFOUND) return rc;
    const MDB_val cur = {f.cur.entryLen, f.cur.entry};
    if (next)
    {
        if (rc) return rc;
        if (!f.cur.deleted && indexCompare(&k, &cur) == 0) rc = cursorGet(c, k, v, MDB_NEXT);
    }
    else
        rc = rc ? cursorGet(c, k, v, MDB_LAST) : cursorGet(c, k, v, MDB_PREV);
    if (rc == 0 && !movesOn(k, cur, next, f.cur.deleted)) return MDB_CORRUPTED;
    return rc;
}

// A walk only ever moves on: an entry that does not lie past the one it
// came from (the same one counts when that one was deleted, as its value may
// have come back) shows an index whose order is damaged, where the walk
// would cycle for ever.
bool movesOn(const MDB_val& to, const MDB_val& from, bool forward, bool fromDeleted)
{
    const int c = indexCompare(&to, &from);
    if (forward) return c > 0 || (fromDeleted && c == 0);
    return c < 0;
}

// Gives the cursor an entry in index place idx from its current record
// (after a step or a read by another key). 8 when it has no current record
// or the record is not in that key.
short establishEntry(openFile& f, txnView& view, size_t idx)
{
    const tableDef& def = f.table->def;
    if (f.cur.haveEntry && f.cur.index == (int)idx) return ST_OK;
    if (!f.cur.havePos) return ST_NO_CURRENT;
    MDB_val rec;
    if (f.cur.deleted)
    {
        if (f.deletedRecord.empty()) return ST_NO_CURRENT;
        rec.mv_size = f.deletedRecord.size();
        rec.mv_data = f.deletedRecord.data();
    }
    else
    {
        int rc = getStored(view, def, f.cur.pos, rec);
        if (rc == MDB_NOTFOUND) return ST_NO_CURRENT;
        if (rc) return mdbStatus(rc);
    }
    unsigned int len = 0;
    if (!recordEntry(def.indexes[idx], (const unsigned char*)rec.mv_data, rec.mv_size, def,
                     f.cur.entry, len))
        return ST_NO_CURRENT;
    f.cur.index = (int)idx;
    f.cur.haveEntry = true;
    f.cur.entryLen = len;
    return ST_OK;
}


int getStored(txnView& v, const tableDef& def, uint32_t pos, MDB_val& out)
{
    MDB_val k = posKey(pos);
    out = MDB_val{0, nullptr};
    return mdb_get(v.txn, def.recordsDbi, &k, &out);
}

bool recordEntry(const indexDef& ix, const unsigned char* stored, size_t storedLen,
                 const tableDef& def, unsigned char* out, unsigned int& outLen)
{
    const unsigned int header = def.headerSize();
    if (storedLen < header) return false;
    if (def.extractKey(ix, stored + header, (unsigned int)(storedLen - header), out)) return false;
    outLen = ix.keySize;
    if (ix.duplicates)
    {
        memcpy(out + ix.keySize, stored + STAMP_SIZE + SEQ_SIZE * (size_t)ix.dupSlot, SEQ_SIZE);
        outLen += SEQ_SIZE;
    }
    return true;
}

/* ----- key reads ------------------------------------------------------------------------------ */

short opKeyRead(callArgs& a, openFile& f)
{
    size_t idx = 0;
    short st = keyIndex(a, f, idx);
    if (st) return st;
    const indexDef& ix = f.table->def.indexes[idx];
    readScope scope;
    st = scope.begin(f);
    if (st) return st;
    MDB_cursor* c = nullptr;
    int rc = scope.view.cursor(ix.dbi, &c);
    if (rc) return mdbStatus(rc);

    // Only the steps to a neighbour compare entries themselves; every other
    // read leaves the order to LMDB's comparison of the key's database.
    const bool step = a.base == OP_GET_NEXT || a.base == OP_GET_PREV;
    cmpScope order(&ix, step ? cmpScope::compares::any : cmpScope::compares::lmdbOnly);
    MDB_val k, v;
    if (step)
    {
        st = establishEntry(f, scope.view, idx);
        if (st) return st;
        rc = seekNeighbour(c, f, a.base == OP_GET_NEXT, k, v);
    }
    else
    {
        unsigned char value[MAX_KEY_SIZE];
        ix.fromKeyForm(a.key, value);
        rc = seekEntry(c, ix, a.base, value, f.searchKey(), k, v);
    }
    if (rc == MDB_NOTFOUND) return a.base == OP_GET_EQUAL ? ST_KEY_NOT_FOUND : ST_END_OF_FILE;
    if (rc) return mdbStatus(rc);
    uint32_t pos = 0;
    if (k.mv_size != ix.entrySize() || !posOf(v, pos)) return ST_IO_ERROR;
    return deliver(a, f, scope.view, pos, (int)idx, &k);
}

/* ----- physical reads ------------------------------------------------------------------------ */

short opStep(callArgs& a, openFile& f)
{
    const tableDef& def = f.table->def;
    if ((a.base == OP_STEP_NEXT || a.base == OP_STEP_PREV) && !f.cur.havePos) return ST_NO_CURRENT;
    readScope scope;
    short st = scope.begin(f);
    if (st) return st;
    MDB_cursor* c = nullptr;
    int rc = scope.view.cursor(def.recordsDbi, &c);
    if (rc) return mdbStatus(rc);
    MDB_val k, v;
    uint32_t pos = f.cur.pos;
    const uint32_t from = pos;
    switch (a.base)
    {
    case OP_STEP_FIRST: rc = cursorGet(c, k, v, MDB_FIRST); break;
    case OP_STEP_LAST: rc = cursorGet(c, k, v, MDB_LAST); break;
    case OP_STEP_NEXT:
        if (pos == UINT32_MAX) return ST_END_OF_FILE;
        ++pos;
        k = posKey(pos);
        rc = cursorGet(c, k, v, MDB_SET_RANGE);
        break;
    default:
        k = posKey(pos);
        rc = cursorGet(c, k, v, MDB_SET_RANGE);
        if (rc == 0)
            rc = cursorGet(c, k, v, MDB_PREV);
        else if (rc == MDB_NOTFOUND)
            rc = cursorGet(c, k, v, MDB_LAST);
        break;
    }
    if (rc == MDB_NOTFOUND) return ST_END_OF_FILE;
    if (rc) return mdbStatus(rc);
    if (!posOf(k, pos)) return ST_IO_ERROR;
    // Positions only grow along the records: a step that does not move on
    // shows a damaged order.
    if ((a.base == OP_STEP_NEXT && pos <= from) || (a.base == OP_STEP_PREV && pos >= from)) return ST_IO_ERROR;
    return deliver(a, f, scope.view, pos, -1, nullptr);
}

/* ----- blob answers -------------------------------------------------------------------------------- */

// The address of the last read's blob answer goes into the pointer the
// data points at.
short opBlobAnswer(callArgs& a, openFile& f)
{
    if (!f.blobReady) return ST_INVALID_OPERATION;
    if (!a.data || a.dataSize() < sizeof(void*)) return ST_DATA_BUFFER_SHORT;
    const void* p = f.blobs.data();
    memcpy(a.data, &p, sizeof(p));
    return ST_OK;
}

/* ----- bookmarks --------------------------------------------------------------------------------- */

short opGetPosition(callArgs& a, openFile& f)
{
    if (!f.cur.havePos || f.cur.deleted) return ST_NO_CURRENT;
    if (!a.data || a.dataSize() < POSITION_SIZE) return ST_DATA_BUFFER_SHORT;
    putU32(a.data, f.cur.pos);
    a.setDatalen(POSITION_SIZE);
    return ST_OK;
}

short opGetDirect(callArgs& a, openFile& f)
{
    if (!a.data || a.dataSize() < POSITION_SIZE) return ST_DATA_BUFFER_SHORT;
    const tableDef& def = f.table->def;
    int idx = -1;
    if (a.keynum >= 0)
    {
        size_t i = 0;
        short st = keyIndex(a, f, i);
        if (st) return st;
        idx = (int)i;
    }
    uint32_t pos = getU32(a.data);
    readScope scope;
    short st = scope.begin(f);
    if (st) return st;
    MDB_val rec;
    int rc = getStored(scope.view, def, pos, rec);
    if (rc == MDB_NOTFOUND || pos == 0) return ST_INVALID_BOOKMARK;
    if (rc) return mdbStatus(rc);
    // The key path continues from this record in the key asked for; a
    // record that is not in that key (null) is reached physically only.
    unsigned char* entry = f.searchKey();
    unsigned int len = 0;
    if (idx >= 0 && recordEntry(def.indexes[(size_t)idx], (const unsigned char*)rec.mv_data,
                                rec.mv_size, def, entry, len))
    {
        MDB_val k = {len, entry};
        return deliver(a, f, scope.view, pos, idx, &k);
    }
    return deliver(a, f, scope.view, pos, -1, nullptr);
}

/* ----- percentages ------------------------------------------------------------------------------ */

// A percentage is the share of the records before a record, in the order of
// a key or in physical order (never of the positions between the first and
// the last: deleted records leave holes there).

namespace
{

// The cursor on the entry of rank r (from 0) of a database of n entries,
// walked to from its nearer end.
int cursorAtRank(MDB_cursor* c, uint64_t r, uint64_t n, MDB_val& k, MDB_val& v)
{
    int rc;
    if (r <= n / 2)
    {
        rc = cursorGet(c, k, v, MDB_FIRST);
        for (uint64_t i = 0; i < r && rc == 0; ++i) rc = cursorGet(c, k, v, MDB_NEXT);
    }
    else
    {
        rc = cursorGet(c, k, v, MDB_LAST);
        for (uint64_t i = n - 1; i > r && rc == 0; --i) rc = cursorGet(c, k, v, MDB_PREV);
    }
    return rc;
}

int entryCount(txnView& view, MDB_dbi dbi, uint64_t& n)
{
    MDB_stat ms;
    const int rc = mdb_stat(view.txn, dbi, &ms);
    n = rc ? 0 : ms.ms_entries;
    return rc;
}

} // namespace

short opGetByPercentage(callArgs& a, openFile& f)
{
    if (!a.data || a.dataSize() < 4) return ST_DATA_BUFFER_SHORT;
    const uint32_t pc = std::min<uint32_t>(getU32(a.data), vrel::MAX_PERCENTAGE);
    const tableDef& def = f.table->def;
    readScope scope;
    short st;
    if (a.keynum >= 0)
    {
        size_t idx = 0;
        st = keyIndex(a, f, idx);
        if (st) return st;
        st = scope.begin(f);
        if (st) return st;
        const indexDef& ix = def.indexes[idx];
        uint64_t n = 0;
        int rc = entryCount(scope.view, ix.dbi, n);
        if (rc) return mdbStatus(rc);
        if (n == 0) return ST_END_OF_FILE;
        MDB_cursor* c = nullptr;
        rc = scope.view.cursor(ix.dbi, &c);
        if (rc) return mdbStatus(rc);
        cmpScope order(&ix);
        MDB_val k, v;
        rc = cursorAtRank(c, vrel::rankOfPercentage(pc, n), n, k, v);
        if (rc == MDB_NOTFOUND) return ST_END_OF_FILE;
        if (rc) return mdbStatus(rc);
        uint32_t pos = 0;
        if (k.mv_size != ix.entrySize() || !posOf(v, pos)) return ST_IO_ERROR;
        return deliver(a, f, scope.view, pos, (int)idx, &k);
    }
    st = scope.begin(f);
    if (st) return st;
    uint64_t n = 0;
    int rc = entryCount(scope.view, def.recordsDbi, n);
    if (rc) return mdbStatus(rc);
    if (n == 0) return ST_END_OF_FILE;
    MDB_cursor* c = nullptr;
    rc = scope.view.cursor(def.recordsDbi, &c);
    if (rc) return mdbStatus(rc);
    MDB_val k, v;
    rc = cursorAtRank(c, vrel::rankOfPercentage(pc, n), n, k, v);
    if (rc == MDB_NOTFOUND) return ST_END_OF_FILE;
    if (rc) return mdbStatus(rc);
    uint32_t pos = 0;
    if (!posOf(k, pos)) return ST_IO_ERROR;
    return deliver(a, f, scope.view, pos, -1, nullptr);
}

short opFindPercentage(callArgs& a, openFile& f)
{
    if (!a.data || a.dataSize() < 4) return ST_DATA_BUFFER_SHORT;
    const tableDef& def = f.table->def;
    readScope scope;
    short st = scope.begin(f);
    if (st) return st;
    uint32_t pc = 0;
    if (a.keynum >= 0)
    {
        const indexDef* ixp = def.byKeyNumber(a.keynum);
        if (!ixp) return ST_INVALID_KEY_NUMBER;
        const size_t idx = (size_t)def.byNumber[a.keynum];
        st = establishEntry(f, scope.view, idx);
        if (st) return st;
        MDB_stat ms;
        int rc = mdb_stat(scope.view.txn, ixp->dbi, &ms);
        if (rc) return mdbStatus(rc);
        MDB_cursor* c = nullptr;
        rc = scope.view.cursor(ixp->dbi, &c);
        if (rc) return mdbStatus(rc);
        cmpScope order(ixp);
        const MDB_val cur = {f.cur.entryLen, f.cur.entry};
        MDB_val k, v;
        uint64_t rank = 0;
        for (rc = cursorGet(c, k, v, MDB_FIRST); rc == 0; rc = cursorGet(c, k, v, MDB_NEXT))
        {
            if (k.mv_size != ixp->entrySize()) return ST_IO_ERROR;
            if (indexCompare(&k, &cur) >= 0) break;
            ++rank;
        }
        if (rc && rc != MDB_NOTFOUND) return mdbStatus(rc);
        pc = vrel::percentageOfRank(rank, ms.ms_entries);
    }
    else
    {
        uint32_t pos = getU32(a.data);
        MDB_val rec;
        int rc = getStored(scope.view, def, pos, rec);
        if (rc == MDB_NOTFOUND || pos == 0) return ST_INVALID_BOOKMARK;
        if (rc) return mdbStatus(rc);
        uint64_t n = 0;
        rc = entryCount(scope.view, def.recordsDbi, n);
        if (rc) return mdbStatus(rc);
        MDB_cursor* c = nullptr;
        rc = scope.view.cursor(def.recordsDbi, &c);
        if (rc) return mdbStatus(rc);
        MDB_val k, v;
        uint64_t rank = 0;
        for (rc = cursorGet(c, k, v, MDB_FIRST); rc == 0; rc = cursorGet(c, k, v, MDB_NEXT))
        {
            uint32_t at = 0;
            if (!posOf(k, at)) return ST_IO_ERROR;
            if (at >= pos) break;
            ++rank;
        }
        if (rc && rc != MDB_NOTFOUND) return mdbStatus(rc);
        pc = vrel::percentageOfRank(rank, n);
    }
    putU32(a.data, pc);
    a.setDatalen(4);
    return ST_OK;
}

/* ----- locks ------------------------------------------------------------------------------------- */

bool lockedByOther(openFile& f, uint32_t pos)
{
    std::lock_guard<std::mutex> lock(f.env->m);
    auto& locks = f.table->locks;
    if (locks.empty()) return false;
    auto it = locks.find(pos);
    return it != locks.end() && it->second.handleKey != f.handleKey;
}

namespace
{
void giveUp(std::unordered_map<uint32_t, lockEntry>& locks, uint32_t pos)
{
    auto it = locks.find(pos);
    if (it != locks.end() && --it->second.holders == 0) locks.erase(it);
}
} // namespace

void releaseLock(openFile& f, uint32_t pos)
{
    std::lock_guard<std::mutex> lock(f.env->m);
    auto& locks = f.table->locks;
    if (f.hasSingleLock && f.singleLock == pos)
    {
        giveUp(locks, pos);
        f.hasSingleLock = false;
    }
    auto it = std::find(f.multiLocks.begin(), f.multiLocks.end(), pos);
    if (it != f.multiLocks.end())
    {
        giveUp(locks, pos);
        f.multiLocks.erase(it);
    }
}

void releaseAllLocks(openFile& f)
{
    std::lock_guard<std::mutex> lock(f.env->m);
    auto& locks = f.table->locks;
    if (f.hasSingleLock) giveUp(locks, f.singleLock);
    f.hasSingleLock = false;
    for (uint32_t p : f.multiLocks) giveUp(locks, p);
    f.multiLocks.clear();
}

void dropRecordLocks(openFile& f, uint32_t pos)
{
    releaseLock(f, pos);
    std::lock_guard<std::mutex> lock(f.env->m);
    f.table->locks.erase(pos);
}

short opUnlock(callArgs& a, openFile& f)
{
    if (a.keynum == UNLOCK_ONE_MULTIPLE)
    {
        if (!a.data || a.dataSize() < POSITION_SIZE) return ST_DATA_BUFFER_SHORT;
        releaseLock(f, getU32(a.data));
        return ST_OK;
    }
    releaseAllLocks(f);
    return ST_OK;
}

} // namespace zelk::db::localEngine
