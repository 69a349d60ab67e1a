// Writes: insert, update, delete and the insert of several records.
//
// Every write checks everything that can refuse it (record length, locks,
// conflicts, duplicates, keys that may not change) before it changes
// anything, or, for the duplicates of an insert, takes back what it wrote,
// so that a refused write leaves the handle's transaction as it was. Only a failure of LMDB itself can stop a write half-way; the
// transaction is then marked broken (a transaction of the write's own is
// aborted, the handle's can only be aborted).

#include "operations.h"

#include <algorithm>
#include <memory>

namespace zelk::db::localEngine
{

namespace
{

inline MDB_val posKey(uint32_t& pos) { return MDB_val{sizeof(uint32_t), &pos}; }

inline short checkLength(const tableDef& def, unsigned int len)
{
    if (def.packed())
    {
        // A packed image: at most the fixed image's length, and it must
        // unpack (takeRecord).
        const vrel::tabledef& td = *def.layoutDef();
        if (len < td.nullbytes() || len > td.recordLen) return ST_DATA_BUFFER_SHORT;
    }
    else if (def.variable() ? len < def.recordLen : len != def.recordLen)
        return ST_DATA_BUFFER_SHORT;
    if ((uint64_t)len + def.headerSize() > 0xFFFFFFF0u) return ST_DATA_BUFFER_SHORT;
    return ST_OK;
}

// A record as a write sent it: the fixed image its keys and blob lengths
// are read from (the caller's bytes, or for a packed record the unpacked
// copy), then the bytes the write stores and the table's blob data.
// The copies exist only for packed records and tables with blob fields:
// the plain record of every other write makes none, and the record itself
// stays a few words that a write sets up without clearing a block.
struct sentRecord
{
    struct copies
    {
        std::vector<unsigned char> image;
        std::vector<unsigned char> storedCopy;
        std::vector<unsigned char> blobData;
    };
    unsigned char* rec = nullptr;
    unsigned int len = 0;
    unsigned char* fixed = nullptr;
    unsigned int fixedLen = 0;
    const unsigned char* stored = nullptr;
    std::unique_ptr<copies> made;

    copies& copy()
    {
        if (!made) made = std::make_unique<copies>();
        return *made;
    }
};

short unpackSent(const tableDef& def, unsigned char* rec, unsigned int len, sentRecord& out);

inline short takeRecord(const tableDef& def, unsigned char* rec, unsigned int len, sentRecord& out)
{
    short st = checkLength(def, len);
    if (st) return st;
    out.rec = rec;
    out.len = len;
    out.fixed = rec;
    out.fixedLen = len;
    return def.packed() ? unpackSent(def, rec, len, out) : ST_OK;
}

short unpackSent(const tableDef& def, unsigned char* rec, unsigned int len, sentRecord& out)
{
    std::vector<unsigned char>& image = out.copy().image;
    if (!def.fixedImage(rec, len, image, out.fixedLen)) return ST_DATA_BUFFER_SHORT;
    out.fixed = image.data() + def.layoutDef()->nullbytes();
    return ST_OK;
}

// The fixed image's changes (an auto-increment number) go back into the
// caller's packed record, which keeps its length.
void repack(const tableDef& def, sentRecord& r)
{
    if (!def.packed()) return;
    const vrel::tabledef& td = *def.layoutDef();
    td.packTo((const char*)r.copy().image.data(), td.recordLen - td.nullbytes(), (char*)r.rec);
}

// The stored bytes and the blob data of a record sent with the blob items
// of row blobRow. A table without blob fields stores the record as sent
// and refuses blob data it could not keep; one with blob fields stores its
// images with zero handle slots (the handles name the writer's memory) and
// takes for every blob field the item whose length the image gives: 22
// when the two disagree, so that nothing is stored short.
short takeSentBlobs(const openFile& f, size_t blobRow, sentRecord& r);

inline short takeBlobs(const openFile& f, size_t blobRow, sentRecord& r)
{
    r.stored = r.rec;
    if (blobRow >= f.blobRows.size() && !f.table->def.hasBlobs()) return ST_OK;
    return takeSentBlobs(f, blobRow, r);
}

short takeSentBlobs(const openFile& f, size_t blobRow, sentRecord& r)
{
    const tableDef& def = f.table->def;
    const std::vector<openFile::sentBlob>* items =
        blobRow < f.blobRows.size() ? &f.blobRows[blobRow] : nullptr;
    if (!def.hasBlobs())
    {
        if (items)
            for (const openFile::sentBlob& b : *items)
                if (b.len) return ST_DATA_BUFFER_SHORT;
        return ST_OK;
    }
    const vrel::tabledef& td = *def.layoutDef();
    const vrel::fielddef* fds = td.fieldDefs();
    const unsigned int nb = td.nullbytes();
    std::vector<unsigned char> image(r.fixed - nb, r.fixed + r.fixedLen);
    std::vector<unsigned char>& blobData = r.copy().blobData;
    std::vector<unsigned char>& storedCopy = r.copy().storedCopy;
    blobData.clear();
    for (int i = 0; i < td.fieldCount; ++i)
    {
        const vrel::fielddef& fd = fds[i];
        if (!fd.isBlob()) continue;
        uint32_t given = 0, sent = 0;
        const unsigned char* data = nullptr;
        if (fd.len > 8 && (unsigned int)fd.pos + fd.len <= r.fixedLen)
        {
            unsigned char* p = image.data() + nb + fd.pos;
            given = (uint32_t)fd.blobDataLen(p);
            memset(p + fd.len - 8, 0, 8);
        }
        if (items)
            for (const openFile::sentBlob& b : *items)
                if (b.field == i)
                {
                    sent = b.len;
                    data = b.data;
                }
        if (given != sent || (sent && !data)) return ST_DATA_BUFFER_SHORT;
        const size_t at = blobData.size();
        blobData.resize(at + 4 + sent);
        putU32(blobData.data() + at, sent);
        if (sent) memcpy(blobData.data() + at + 4, data, sent);
    }
    if (def.packed())
    {
        storedCopy.resize(td.recordLen);
        const unsigned int n =
            td.packTo((const char*)image.data(), td.recordLen - nb, (char*)storedCopy.data());
        storedCopy.resize(n);
    }
    else
        storedCopy.assign(image.begin() + nb, image.end());
    if (storedCopy.size() != r.len) return ST_DATA_BUFFER_SHORT;
    r.stored = storedCopy.data();
    return ST_OK;
}

inline int putBlobData(txnView& v, const tableDef& def, uint32_t pos, sentRecord& r)
{
    if (!def.hasBlobs()) return 0;
    const std::vector<unsigned char>& blobData = r.copy().blobData;
    MDB_val k = {sizeof(pos), &pos};
    MDB_val d = {blobData.size(), (void*)blobData.data()};
    return mdb_put(v.txn, def.blobsDbi, &k, &d, 0);
}

void putSeq(unsigned char* out, const txnView& v)
{
    vrel::storeBE(out, 8, v.id);
    vrel::storeBE(out + 8, 4, (*v.seq)++);
}

// The little-endian integer of an auto-increment segment (1 to 8 bytes).
uint64_t readInt(const unsigned char* p, unsigned int len)
{
    uint64_t v = 0;
    for (unsigned int i = len; i-- > 0;) v = (v << 8) | p[i];
    return v;
}

void writeInt(unsigned char* p, unsigned int len, uint64_t v)
{
    for (unsigned int i = 0; i < len; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

// Gives a record whose auto-increment value is 0 the number after the
// highest one of the key. 5 when the key's numbers are used up.
short autoIncrement(txnView& v, const indexDef& ix, unsigned char* rec)
{
    const segmentDef& s = ix.segs[0];
    unsigned char* field = rec + s.offset;
    for (unsigned int i = 0; i < s.len; ++i)
        if (field[i]) return ST_OK;
    MDB_cursor* c = nullptr;
    int rc = v.cursor(ix.dbi, &c);
    if (rc) return mdbStatus(rc);
    cmpScope order(&ix);
    MDB_val k, d;
    rc = mdb_cursor_get(c, &k, &d, s.descending ? MDB_FIRST : MDB_LAST);
    if (rc && rc != MDB_NOTFOUND) return mdbStatus(rc);
    uint64_t next = 1;
    if (rc == 0 && k.mv_size >= s.len)
    {
        const uint64_t top = readInt((const unsigned char*)k.mv_data, s.len);
        const bool isSigned = s.type == vrel::ft_autoinc;
        const unsigned int bits = 8 * s.len;
        const uint64_t mask = bits >= 64 ? ~0ull : ((1ull << bits) - 1);
        const uint64_t maxValue = isSigned ? (mask >> 1) : mask;
        const bool negative = isSigned && ((top >> (bits - 1)) & 1);
        if (!negative)
        {
            if (top >= maxValue) return ST_DUPLICATE_KEY;
            next = top + 1;
        }
    }
    writeInt(field, s.len, next);
    return ST_OK;
}

// Whether a key value is taken by another record than pos (keys without
// duplicates).
short valueTaken(txnView& v, const indexDef& ix, const unsigned char* value, uint32_t pos, bool& taken)
{
    cmpScope order(&ix, cmpScope::compares::lmdbOnly);
    MDB_val k = {ix.keySize, (void*)value};
    MDB_val d;
    int rc = mdb_get(v.txn, ix.dbi, &k, &d);
    if (rc == MDB_NOTFOUND)
    {
        taken = false;
        return ST_OK;
    }
    if (rc) return mdbStatus(rc);
    uint32_t other = 0;
    if (d.mv_size >= sizeof(other)) memcpy(&other, d.mv_data, sizeof(other));
    taken = other != pos;
    return ST_OK;
}

// Writes go through the transaction's cursor of their database, which
// LMDB keeps for the whole transaction, instead of a cursor that mdb_put
// sets up for every call.
QML_HOT int putEntry(txnView& v, const indexDef& ix, const unsigned char* entry, uint32_t pos,
                     unsigned int flags = 0)
{
    MDB_cursor* c = nullptr;
    int rc = v.cursor(ix.dbi, &c);
    if (rc) return rc;
    cmpScope order(&ix, cmpScope::compares::lmdbOnly);
    MDB_val k = {ix.entrySize(), (void*)entry};
    MDB_val d = posKey(pos);
    return mdb_cursor_put(c, &k, &d, flags);
}

int delEntry(txnView& v, const indexDef& ix, const unsigned char* entry)
{
    cmpScope order(&ix, cmpScope::compares::lmdbOnly);
    MDB_val k = {ix.entrySize(), (void*)entry};
    int rc = mdb_del(v.txn, ix.dbi, &k, nullptr);
    return rc == MDB_NOTFOUND ? 0 : rc;
}

// The position of a new record: one past the highest.
QML_HOT short newPosition(txnView& v, const tableDef& def, uint32_t& pos)
{
    MDB_cursor* c = nullptr;
    int rc = v.cursor(def.recordsDbi, &c);
    if (rc) return mdbStatus(rc);
    MDB_val k, d;
    rc = mdb_cursor_get(c, &k, &d, MDB_LAST);
    if (rc == MDB_NOTFOUND)
    {
        pos = 1;
        return ST_OK;
    }
    if (rc) return mdbStatus(rc);
    uint32_t last = 0;
    memcpy(&last, k.mv_data, sizeof(last));
    if (last == UINT32_MAX) return ST_STORAGE_FULL;
    pos = last + 1;
    return ST_OK;
}

// Writes a stored record: header and record bytes.
QML_HOT int putRecord(txnView& v, const tableDef& def, uint32_t pos, const unsigned char* header,
                      const unsigned char* rec, unsigned int len, bool append)
{
    MDB_cursor* c = nullptr;
    int rc = v.cursor(def.recordsDbi, &c);
    if (rc) return rc;
    MDB_val k = posKey(pos);
    const unsigned int hs = def.headerSize();
    MDB_val d = {(size_t)hs + len, nullptr};
    rc = mdb_cursor_put(c, &k, &d, MDB_RESERVE | (append ? MDB_APPEND : 0));
    if (rc) return rc;
    copySmall((unsigned char*)d.mv_data, header, hs);
    if (len) memcpy((unsigned char*)d.mv_data + hs, rec, len);
    return 0;
}

struct insertResult
{
    uint32_t pos = 0;
    uint64_t stamp = 0;
};

// Inserts one record (the caller's bytes: an auto-increment number is
// written into them). The new entries are left in f.newKeys(), a null key
// marked in nulls.
//
// The entries of the keys without duplicates go in first, each refused by
// LMDB when its value is taken; a refusal takes back the entries made before
// it, so that a refused insert leaves the transaction as it was. Only then
// come the record and the entries of the keys with duplicates, which nothing
// refuses.
QML_HOT short insertRecord(txnView& v, openFile& f, unsigned char* rec, unsigned int len, size_t blobRow,
                           insertResult& out, bool* nulls)
{
    const tableDef& def = f.table->def;
    sentRecord r;
    short st = takeRecord(def, rec, len, r);
    if (st) return st;
    unsigned char* keys = f.newKeys();
    bool numbered = false;
    for (size_t i = 0; i < def.indexes.size(); ++i)
    {
        const indexDef& ix = def.indexes[i];
        if (ix.autoIncrement)
        {
            st = autoIncrement(v, ix, r.fixed);
            if (st) return st;
            numbered = true;
        }
        nulls[i] = ix.extract(r.fixed, r.fixedLen, keys + i * def.maxEntrySize);
    }
    if (numbered) repack(def, r);
    st = takeBlobs(f, blobRow, r);
    if (st) return st;
    uint32_t pos = 0;
    st = newPosition(v, def, pos);
    if (st) return st;
    for (size_t i = 0; i < def.indexes.size(); ++i)
    {
        const indexDef& ix = def.indexes[i];
        if (nulls[i] || ix.duplicates) continue;
        int rc = putEntry(v, ix, keys + i * def.maxEntrySize, pos, MDB_NOOVERWRITE);
        if (rc == 0) continue;
        for (size_t j = 0; j < i; ++j)
        {
            if (nulls[j] || def.indexes[j].duplicates) continue;
            int undo = delEntry(v, def.indexes[j], keys + j * def.maxEntrySize);
            if (undo) return v.failed(undo);
        }
        return rc == MDB_KEYEXIST ? ST_DUPLICATE_KEY : v.failed(rc);
    }

    unsigned char header[STAMP_SIZE + SEQ_SIZE * (MAX_KEYS + 1)];
    putU64(header, v.id);
    for (size_t i = 0; i < def.indexes.size(); ++i)
    {
        const indexDef& ix = def.indexes[i];
        if (!ix.duplicates) continue;
        unsigned char* seq = header + STAMP_SIZE + SEQ_SIZE * (size_t)ix.dupSlot;
        putSeq(seq, v);
        memcpy(keys + i * def.maxEntrySize + ix.keySize, seq, SEQ_SIZE);
    }
    int rc = putRecord(v, def, pos, header, r.stored, len, true);
    if (!rc) rc = putBlobData(v, def, pos, r);
    if (rc) return v.failed(rc);
    for (size_t i = 0; i < def.indexes.size(); ++i)
    {
        if (nulls[i] || !def.indexes[i].duplicates) continue;
        rc = putEntry(v, def.indexes[i], keys + i * def.maxEntrySize, pos);
        if (rc) return v.failed(rc);
    }
    out.pos = pos;
    out.stamp = v.id;
    return ST_OK;
}

// The stored record f stands on, checked for locks and conflicts: 8 without
// one, 84 locked by another handle, 80 changed or deleted since f read it.
short currentStored(txnView& v, openFile& f, MDB_val& rec)
{
    if (!f.cur.havePos || f.cur.deleted || f.cur.missed) return ST_NO_CURRENT;
    if (lockedByOther(f, f.cur.pos)) return ST_RECORD_LOCKED;
    int rc = getStored(v, f.table->def, f.cur.pos, rec);
    if (rc == MDB_NOTFOUND) return ST_CONFLICT;
    if (rc) return mdbStatus(rc);
    if (rec.mv_size < f.table->def.headerSize()) return ST_IO_ERROR;
    if (getU64((const unsigned char*)rec.mv_data) != f.cur.stamp) return ST_CONFLICT;
    return ST_OK;
}

// The cursor after a write on the record at pos: on the entry of key
// number keynum, or where it was for keynum -1.
QML_HOT void moveAfterWrite(callArgs& a, openFile& f, uint32_t pos, uint64_t stamp, const bool* nulls)
{
    f.cur.havePos = true;
    f.cur.pos = pos;
    f.cur.stamp = stamp;
    f.cur.deleted = false;
    f.cur.missed = false;
    const tableDef& def = f.table->def;
    const indexDef* ix = def.byKeyNumber(a.keynum);
    if (!ix) return;
    const size_t idx = (size_t)def.byNumber[a.keynum];
    f.cur.index = (int)idx;
    f.cur.haveEntry = !nulls[idx];
    if (!nulls[idx])
    {
        f.cur.entryLen = ix->entrySize();
        copySmall(f.cur.entry, f.newKeys() + idx * def.maxEntrySize, f.cur.entryLen);
        if (a.key && a.keylen >= ix->keyFormSize) ix->toKeyForm(f.cur.entry, a.key);
    }
}

// The key number a write positions on: -1 (no move) or a key of the file;
// a key buffer too short for that key gives 21.
inline short writeKeyNumber(const callArgs& a, const openFile& f)
{
    if (a.keynum == -1) return ST_OK;
    const indexDef* ix = f.table->def.byKeyNumber(a.keynum);
    if (!ix) return ST_INVALID_KEY_NUMBER;
    if (!a.key || a.keylen < ix->keyFormSize) return ST_KEY_BUFFER_SHORT;
    return ST_OK;
}

} // namespace

/* ----- blob data ahead of a write ------------------------------------------------------------------ */

// No data forgets the items; key number 131 without data closes the items
// of one record; an item (blobData.h: blob) joins the open record.
short opSendBlob(callArgs& a, openFile& f)
{
    if (!a.data)
    {
        if ((unsigned char)a.keynum == (unsigned char)vrel::BLOB_END_OF_ROW)
        {
            if (f.blobRows.empty()) f.blobRows.emplace_back();
            f.blobRows.emplace_back();
        }
        else
            f.blobRows.clear();
        return ST_OK;
    }
    if (a.dataSize() < sizeof(vrel::blob)) return ST_DATA_BUFFER_SHORT;
    openFile::sentBlob b;
    b.len = getU32(a.data);
    b.field = getU16(a.data + 4);
    b.data = vrel::resolveClientBlobHandle((vrel::blobHandle)getU32(a.data + 6));
    if (b.len && !b.data) return ST_DATA_BUFFER_SHORT;
    if (f.blobRows.empty()) f.blobRows.emplace_back();
    f.blobRows.back().push_back(b);
    return ST_OK;
}

/* ----- insert ------------------------------------------------------------------------------------- */

short opInsert(callArgs& a, openFile& f)
{
    if (f.readOnly) return ST_ACCESS_DENIED;
    short st = writeKeyNumber(a, f);
    if (st) return st;
    if (!a.data && a.dataSize()) return ST_DATA_BUFFER_SHORT;
    writeScope w;
    st = w.begin(f);
    if (st) return st;
    insertResult r;
    bool nulls[MAX_KEYS + 1];
    st = insertRecord(w.view, f, a.data, a.dataSize(), 0, r, nulls);
    st = w.finish(st);
    if (st == ST_OK && a.keynum != -1) moveAfterWrite(a, f, r.pos, r.stamp, nulls);
    return st;
}

short opInsertExtended(callArgs& a, openFile& f)
{
    if (f.readOnly) return ST_ACCESS_DENIED;
    const unsigned int size = a.dataSize();
    if (!a.data || size < 2) return ST_DATA_BUFFER_SHORT;
    // The whole request is checked before anything is written.
    const unsigned int count = getU16(a.data);
    unsigned int at = 2;
    for (unsigned int i = 0; i < count; ++i)
    {
        if (at + 2 > size) return ST_DATA_BUFFER_SHORT;
        const unsigned int len = getU16(a.data + at);
        if (at + 2 + len > size) return ST_DATA_BUFFER_SHORT;
        at += 2 + len;
    }
    writeScope w;
    short st = w.begin(f);
    if (st) return st;

    // Inside the handle's transaction the records go in through a nested
    // transaction, so that the request is inserted whole or not at all.
    txnView view = w.view;
    MDB_txn* child = nullptr;
    cursorCache childCursors;
    bool childBroken = false;
    if (!w.ownTransaction())
    {
        int rc = mdb_txn_begin(f.env->env, w.view.txn, 0, &child);
        if (rc) return w.finish(mdbStatus(rc));
        view.txn = child;
        view.cursors = &childCursors;
        view.broken = &childBroken;
    }
    bool nulls[MAX_KEYS + 1];
    at = 2;
    for (unsigned int i = 0; i < count && st == ST_OK; ++i)
    {
        const unsigned int len = getU16(a.data + at);
        insertResult r;
        st = insertRecord(view, f, a.data + at + 2, len, i, r, nulls);
        at += 2 + len;
    }
    if (child)
    {
        if (st == ST_OK)
        {
            int rc = mdb_txn_commit(child);
            if (rc) st = w.view.failed(rc);
        }
        else
            mdb_txn_abort(child);
        childCursors.forget();
    }
    st = w.finish(st);
    putU16(a.data, st == ST_OK ? (uint16_t)count : 0);
    a.setDatalen(2);
    return st;
}

/* ----- update ------------------------------------------------------------------------------------- */

short opUpdate(callArgs& a, openFile& f)
{
    if (f.readOnly) return ST_ACCESS_DENIED;
    short st = writeKeyNumber(a, f);
    if (st) return st;
    const tableDef& def = f.table->def;
    const unsigned int len = a.dataSize();
    if (!a.data && len) return ST_DATA_BUFFER_SHORT;
    sentRecord sent;
    st = takeRecord(def, a.data, len, sent);
    if (!st) st = takeBlobs(f, 0, sent);
    if (st) return st;

    writeScope w;
    st = w.begin(f);
    if (st) return st;
    txnView& v = w.view;
    MDB_val rec;
    st = currentStored(v, f, rec);
    if (st) return w.finish(st);

    // Old and new entries of every key; the stored record's pages may move
    // once anything is written, so its header is copied first.
    const unsigned int hs = def.headerSize();
    unsigned char header[STAMP_SIZE + SEQ_SIZE * (MAX_KEYS + 1)];
    memcpy(header, rec.mv_data, hs);
    const unsigned char* stored = (const unsigned char*)rec.mv_data;
    unsigned char* oldKeys = f.oldKeys();
    unsigned char* newKeys = f.newKeys();
    bool oldNull[MAX_KEYS + 1];
    bool newNull[MAX_KEYS + 1];
    bool changed[MAX_KEYS + 1];
    unsigned int entryLen = 0;
    for (size_t i = 0; i < def.indexes.size(); ++i)
    {
        const indexDef& ix = def.indexes[i];
        unsigned char* o = oldKeys + i * def.maxEntrySize;
        unsigned char* n = newKeys + i * def.maxEntrySize;
        oldNull[i] = !recordEntry(ix, stored, rec.mv_size, def, o, entryLen);
        newNull[i] = ix.extract(sent.fixed, sent.fixedLen, n);
        changed[i] = oldNull[i] != newNull[i] || memcmp(o, n, ix.keySize) != 0;
        if (!changed[i]) continue;
        if (!ix.modifiable) return w.finish(ST_KEY_NOT_MODIFIABLE);
        if (!newNull[i] && !ix.duplicates)
        {
            bool taken = false;
            st = valueTaken(v, ix, n, f.cur.pos, taken);
            if (st) return w.finish(st);
            if (taken) return w.finish(ST_DUPLICATE_KEY);
        }
    }

    // A key value that changes takes a new sequence: the record goes to the
    // end of its new value's duplicates.
    putU64(header, v.id);
    for (size_t i = 0; i < def.indexes.size(); ++i)
    {
        const indexDef& ix = def.indexes[i];
        unsigned char* n = newKeys + i * def.maxEntrySize;
        if (ix.duplicates)
        {
            unsigned char* seq = header + STAMP_SIZE + SEQ_SIZE * (size_t)ix.dupSlot;
            if (changed[i]) putSeq(seq, v);
            memcpy(n + ix.keySize, seq, SEQ_SIZE);
        }
        if (!changed[i]) continue;
        int rc = oldNull[i] ? 0 : delEntry(v, ix, oldKeys + i * def.maxEntrySize);
        if (!rc && !newNull[i]) rc = putEntry(v, ix, n, f.cur.pos);
        if (rc) return w.finish(v.failed(rc));
    }
    int rc = putRecord(v, def, f.cur.pos, header, sent.stored, len, false);
    if (!rc) rc = putBlobData(v, def, f.cur.pos, sent);
    if (rc) return w.finish(v.failed(rc));
    const uint32_t pos = f.cur.pos;
    st = w.finish(ST_OK);
    if (st) return st;
    if (a.keynum == -1)
        f.cur.stamp = v.id;
    else
        moveAfterWrite(a, f, pos, v.id, newNull);
    if (f.hasSingleLock && f.singleLock == pos) releaseLock(f, pos);
    return ST_OK;
}

/* ----- delete ------------------------------------------------------------------------------------- */

short opDelete(callArgs& a, openFile& f)
{
    if (f.readOnly) return ST_ACCESS_DENIED;
    const tableDef& def = f.table->def;
    writeScope w;
    short st = w.begin(f);
    if (st) return st;
    txnView& v = w.view;
    MDB_val rec;
    st = currentStored(v, f, rec);
    if (st) return w.finish(st);
    const unsigned char* stored = (const unsigned char*)rec.mv_data;
    f.deletedRecord.assign(stored, stored + rec.mv_size);
    unsigned char* oldKeys = f.oldKeys();
    bool isNull[MAX_KEYS + 1];
    unsigned int entryLen = 0;
    for (size_t i = 0; i < def.indexes.size(); ++i)
        isNull[i] = !recordEntry(def.indexes[i], stored, rec.mv_size, def,
                                 oldKeys + i * def.maxEntrySize, entryLen);
    for (size_t i = 0; i < def.indexes.size(); ++i)
    {
        if (isNull[i]) continue;
        int rc = delEntry(v, def.indexes[i], oldKeys + i * def.maxEntrySize);
        if (rc) return w.finish(v.failed(rc));
    }
    uint32_t pos = f.cur.pos;
    MDB_val k = posKey(pos);
    int rc = mdb_del(v.txn, def.recordsDbi, &k, nullptr);
    if (!rc && def.hasBlobs())
    {
        rc = mdb_del(v.txn, def.blobsDbi, &k, nullptr);
        if (rc == MDB_NOTFOUND) rc = 0;
    }
    if (rc) return w.finish(v.failed(rc));
    st = w.finish(ST_OK);
    if (st) return st;
    // The cursor keeps the deleted entry: next and previous go on from its
    // place.
    f.cur.deleted = true;
    dropRecordLocks(f, pos);
    return ST_OK;
}

} // namespace zelk::db::localEngine
