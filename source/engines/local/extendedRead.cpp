// Extended reads (operations 36 to 39): many records in one call, filtered
// and cut to selected fields.
//
// The request lies at the start of the data buffer; the data length is the
// room for the answer, which overwrites the request. The value library reads
// the request (extendedRequest::parseUntyped: the engine keeps no field
// definitions, so terms are typed by themselves and a field selection is a
// list of byte ranges), judges each record and writes the answer rows:
//
//   u16 n, then n rows of [u16 length][u32 position][record or ranges]
//
// The walk goes in key order on the call's key (36 forward, 37 backward) or
// in physical order (38, 39), inside one read scope, from the cursor's
// current record ("UC") or from the one after it ("EG"). It ends
//   - with 0 when the answer holds the rows the request asks for, or the
//     next row does not fit the data length (that record is left for the
//     next call);
//   - with 60 when the reject count of consecutive records failed the terms
//     (a reject count of 0 never ends the walk);
//   - with 9 at the end of the file.
// The cursor then stands on the last record that was looked at (included
// in the answer or rejected), so that "EG" goes on behind it, and the key
// buffer holds that record's key value when it is long enough. A call that
// fails (62 for a request the engine cannot read, 22 when not even one row
// fits the data length, 6 for a key number the file does not have, 8
// without a current record) moves nothing. Extended reads take no record
// locks.

#include "operations.h"

namespace zelk::db::localEngine
{

namespace
{

inline MDB_val posKey(uint32_t& pos) { return MDB_val{sizeof(uint32_t), &pos}; }

// The first record of the walk on the records database.
int physicalStart(MDB_cursor* c, const openFile& f, bool forward, bool includeCurrent,
                  MDB_val& k, MDB_val& v)
{
    uint32_t pos = f.cur.pos;
    if (forward)
    {
        if (!includeCurrent)
        {
            if (pos == UINT32_MAX) return MDB_NOTFOUND;
            ++pos;
        }
        k = posKey(pos);
        return cursorGet(c, k, v, MDB_SET_RANGE);
    }
    k = posKey(pos);
    int rc = cursorGet(c, k, v, MDB_SET_RANGE);
    if (rc == MDB_NOTFOUND) return cursorGet(c, k, v, MDB_LAST);
    if (rc) return rc;
    uint32_t at = 0;
    if (!posOf(k, at)) return MDB_CORRUPTED;
    if (includeCurrent && at == f.cur.pos && !f.cur.deleted) return 0;
    return cursorGet(c, k, v, MDB_PREV);
}

// The first entry of the walk on a key; the cursor's entry is in that key.
int keyStart(MDB_cursor* c, openFile& f, bool forward, bool includeCurrent, MDB_val& k, MDB_val& v)
{
    if (!includeCurrent) return seekNeighbour(c, f, forward, k, v);
    k.mv_size = f.cur.entryLen;
    k.mv_data = f.cur.entry;
    int rc = cursorGet(c, k, v, MDB_SET_RANGE);
    if (forward || (rc && rc != MDB_NOTFOUND)) return rc;
    if (rc == MDB_NOTFOUND) return cursorGet(c, k, v, MDB_LAST);
    const MDB_val cur = {f.cur.entryLen, f.cur.entry};
    if (!f.cur.deleted && indexCompare(&k, &cur) == 0) return 0;
    return cursorGet(c, k, v, MDB_PREV);
}

// The blob fields whose data a row's blob entries carry: every one of a
// whole-record selection, else the selected ones (ranges that are blob
// fields), in selection order.
std::vector<uint16_t> selectedBlobFields(const tableDef& def, const vrel::extendedRequest& rq)
{
    std::vector<uint16_t> out;
    if (!def.hasBlobs() || rq.countOnly()) return out;
    const vrel::tabledef& td = *def.layoutDef();
    const vrel::fielddef* fds = td.fieldDefs();
    if (rq.wholeRecord())
    {
        for (int i = 0; i < td.fieldCount; ++i)
            if (fds[i].isBlob()) out.push_back((uint16_t)i);
        return out;
    }
    for (const auto& s : rq.selections())
        for (int i = 0; i < td.fieldCount; ++i)
            if (fds[i].isBlob() && fds[i].pos == s.offset && fds[i].len == s.len) out.push_back((uint16_t)i);
    return out;
}

// The entries of the fields of one row from the record's blob data.
short answerRowBlobs(openFile& f, txnView& view, uint32_t pos, const std::vector<uint16_t>& fields)
{
    std::vector<std::pair<const unsigned char*, uint32_t>> all;
    short st = storedBlobs(f.table->def, view, pos, all);
    if (st) return st;
    for (uint16_t n : fields) f.blobs.addEntry(n, all[n].first, all[n].second);
    return ST_OK;
}

} // namespace

short opExtendedRead(callArgs& a, openFile& f)
{
    const tableDef& def = f.table->def;
    const bool physical = a.base == OP_STEP_NEXT_EXTENDED || a.base == OP_STEP_PREV_EXTENDED;
    const bool forward = a.base == OP_GET_NEXT_EXTENDED || a.base == OP_STEP_NEXT_EXTENDED;
    if (!a.data || !a.datalen) return ST_DATA_BUFFER_SHORT;

    int idx = -1;
    if (!physical)
    {
        if (!def.byKeyNumber(a.keynum)) return ST_INVALID_KEY_NUMBER;
        idx = def.byNumber[a.keynum];
    }
    else if (!f.cur.havePos)
        return ST_NO_CURRENT;

    vrel::extendedRequest& rq = f.request;
    short st = rq.parseUntyped(a.data, a.dataSize(), vrel::extendedRequest::localForm, def.recordLen,
                               a.base);
    if (st) return st;
    // A request for no rows could never make progress.
    if (rq.maxRows() == 0) return vrel::EXT_STAT_BAD_REQUEST;

    readScope scope;
    st = scope.begin(f);
    if (st) return st;
    txnView& view = scope.view;
    const indexDef* ix = idx >= 0 ? &def.indexes[(size_t)idx] : nullptr;
    if (ix)
    {
        st = establishEntry(f, view, (size_t)idx);
        if (st) return st;
    }
    MDB_cursor* c = nullptr;
    int rc = view.cursor(ix ? ix->dbi : def.recordsDbi, &c);
    if (rc) return mdbStatus(rc);
    cmpScope order(ix);

    vrel::extendedAnswer& an = f.answer;
    an.begin(a.data, a.dataSize(), rq, POSITION_SIZE);
    std::vector<unsigned char> fixed;
    const std::vector<uint16_t> blobFields = selectedBlobFields(def, rq);
    if (!blobFields.empty()) f.blobs.begin(blobFields);
    const unsigned int header = def.headerSize();
    const MDB_cursor_op step = forward ? MDB_NEXT : MDB_PREV;

    // The last record looked at: its entry (LMDB's memory, valid for the
    // scope), position and stamp.
    bool looked = false;
    MDB_val lastEntry = {0, nullptr};
    uint32_t lastPos = 0;
    uint64_t lastStamp = 0;

    MDB_val k, v;
    rc = ix ? keyStart(c, f, forward, rq.includeCurrent(), k, v)
            : physicalStart(c, f, forward, rq.includeCurrent(), k, v);
    st = ST_END_OF_FILE;
    unsigned int rejected = 0;
    MDB_val prevEntry = {0, nullptr};
    uint32_t prevPos = 0;
    for (bool first = true; rc == 0; rc = cursorGet(c, k, v, step), first = false)
    {
        uint32_t pos = 0;
        MDB_val rec;
        if (ix ? k.mv_size != ix->entrySize() || !posOf(v, pos) : !posOf(k, pos)) return ST_IO_ERROR;
        // Every step moves on; a damaged order would make the next call
        // start again before this one.
        if (!first && (ix ? !movesOn(k, prevEntry, forward, false) : (forward ? pos <= prevPos : pos >= prevPos)))
            return ST_IO_ERROR;
        prevEntry = k;
        prevPos = pos;
        if (ix)
        {
            rc = getStored(view, def, pos, rec);
            // An index entry whose record is gone: the store is damaged.
            if (rc == MDB_NOTFOUND) return ST_IO_ERROR;
            if (rc) return mdbStatus(rc);
        }
        else
            rec = v;
        if (!rec.mv_data || rec.mv_size < header + def.shortestRecord()) return ST_IO_ERROR;
        const unsigned char* stored = (const unsigned char*)rec.mv_data;
        const unsigned char* record = stored + header;
        const unsigned int recordLen = (unsigned int)(rec.mv_size - header);
        // Terms and selected fields read the fixed image; whole records go
        // as stored (packed ones packed).
        unsigned int imageLen = recordLen;
        const unsigned char* image = def.fixedImage(record, recordLen, fixed, imageLen);
        if (!image) return ST_IO_ERROR;

        if (!rq.matches(image, imageLen))
        {
            looked = true;
            lastEntry = k;
            lastPos = pos;
            lastStamp = getU64(stored);
            if (rq.reject() && ++rejected >= rq.reject())
            {
                st = vrel::EXT_STAT_REJECT_LIMIT;
                break;
            }
            continue;
        }
        rejected = 0;
        unsigned char bookmark[POSITION_SIZE];
        putU32(bookmark, pos);
        const bool added = rq.wholeRecord() ? an.addRecord(bookmark, record, recordLen)
                                            : an.addRecord(bookmark, image, imageLen);
        if (!added)
        {
            // The record waits for the next call; without a row the caller
            // could never get past it.
            if (an.rows() == 0) return ST_DATA_BUFFER_SHORT;
            st = ST_OK;
            break;
        }
        if (blobFields.size())
        {
            st = answerRowBlobs(f, view, pos, blobFields);
            if (st) return st;
        }
        looked = true;
        lastEntry = k;
        lastPos = pos;
        lastStamp = getU64(stored);
        if (an.isFull())
        {
            st = ST_OK;
            break;
        }
    }
    if (rc && rc != MDB_NOTFOUND) return mdbStatus(rc);

    if (looked)
    {
        f.cur.havePos = true;
        f.cur.pos = lastPos;
        f.cur.stamp = lastStamp;
        f.cur.deleted = false;
        if (ix)
        {
            f.cur.index = idx;
            f.cur.haveEntry = true;
            f.cur.entryLen = (unsigned int)lastEntry.mv_size;
            memcpy(f.cur.entry, lastEntry.mv_data, lastEntry.mv_size);
            if (a.key && a.keylen >= ix->keyFormSize)
                ix->toKeyForm((const unsigned char*)lastEntry.mv_data, a.key);
        }
        else
            f.cur.haveEntry = false;
    }
    a.setDatalen(an.length());
    f.blobReady = !blobFields.empty() && an.rows() > 0;
    return st;
}

} // namespace zelk::db::localEngine
