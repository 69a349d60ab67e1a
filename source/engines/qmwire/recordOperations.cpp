// Record operations of an open table: insert, update, delete and the
// reads by key and in physical order.

#include "openTable.h"
#include "recordLocks.h"
#include "tableStatements.h"

#include <zelk/db/protocol/vrel/dateTime.h>
#include <zelk/db/protocol/vrel/engineInterface.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/db/protocol/vrel/recordLayout.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

namespace qmwire
{

using namespace zelk::db::protocol::vrel;

QMW_HOT short openTable::insert(void* data, unsigned int* datalen, void* key, unsigned short keylen, int keynum)
{
    if (!writeAllowed()) [[unlikely]]
        return ST_ACCESS_DENIED;
    if (keynum >= 0 && !shape.key(keynum)) [[unlikely]]
        return ST_INVALID_KEYNUM;
    short st = ensureStatements();
    if (st) [[unlikely]]
        return st;
    forgetEndedBlobRows();
    st = takeImage(data, *datalen);
    if (st) [[unlikely]]
        return st;
    if (m_filledTimes) fillTimes(true);
    st = imageToSlots(m_image.data(), nullptr, m_new, m_allCols, (unsigned int)m_image.size(), 0);
    if (st) [[unlikely]]
        return st;
    // An insert gives no rows: run would only execute it.
    st = execute(*stmt(k_insert));
    if (st) [[unlikely]]
        return st;
    // An automatic number comes back in the record.
    if (!m_autoCols.empty()) giveAutoNumber();
    if (!m_blobRows.empty()) [[unlikely]]
        m_blobRows.clear();
    if (!shape.recordFile) [[likely]]
        giveImage(m_image, data, datalen);
    if (keynum >= 0) positionAtWritten(key, keylen, keynum);
    return ST_OK;
}

void openTable::giveAutoNumber()
{
    my_ulonglong id = mysql_stmt_insert_id(stmt(k_insert)->st);
    if (!id) return;
    const tabledef* td = shape.td();
    for (int c : m_autoCols)
    {
        const fielddef& fd = td->fieldDefs()[shape.cols[c].field];
        unsigned char* p = fieldImage(m_image.data(), fd);
        if (readValue64(ft_uinteger, fd.len, p) == 0) storeValue64(fd.type, fd.len, p, (long long)id);
    }
}

namespace
{

template <class T> QMW_RARE void assignOther(std::vector<T>& to, const std::vector<T>& from) { to = from; }

// A copy into a vector of the same length (every call after the table's
// first) is one move of its bytes; the assignment, which may allocate,
// stays out of the call's way.
template <class T> inline void copyInto(std::vector<T>& to, const std::vector<T>& from)
{
    if (__builtin_expect(to.size() == from.size(), 1))
    {
        if (!from.empty()) memcpy(to.data(), from.data(), from.size() * sizeof(T));
    }
    else
        assignOther(to, from);
}

} // namespace

QMW_HOT void openTable::positionAtWritten(void* key, unsigned short keylen, int keynum)
{
    copyInto(m_pos, m_image);
    const size_t n = shape.cols.size();
    for (size_t c = 0; c < n; ++c) m_posNull[c] = m_new[c].isNull;
    copyInto(m_row, m_pos);
    copyInto(m_rowNull, m_posNull);
    m_hasPos = true;
    m_posGone = false;
    imageToKey(*shape.key(keynum), key, keylen, m_pos, m_posNull);
}

short openTable::update(void* data, unsigned int* datalen, void* key, unsigned short keylen, int keynum,
                        bool byKey, bool stamps)
{
    if (!writeAllowed()) return ST_ACCESS_DENIED;
    short st = ensureStatements();
    if (st) return st;
    forgetEndedBlobRows();
    const keyModel* k = nullptr;
    if (byKey)
    {
        k = shape.key(keynum);
        if (!k || !k->unique) return ST_INVALID_KEYNUM;
    }
    else
    {
        if (keynum >= 0 && !shape.key(keynum)) return ST_INVALID_KEYNUM;
        if (!m_hasPos || m_posGone) return ST_INVALID_POSITIONING;
    }
    st = takeImage(data, *datalen);
    if (st) return st;
    // The stamps of the last change as the caller holds them in its image,
    // before the engine renews them there. A positional change compares
    // them as well: the image may have been read before the current record
    // (a record kept apart from the table and written back through it).
    std::vector<valueSlot> callerStamps;
    if (stamps)
    {
        st = imageToSlots(m_image.data(), nullptr, m_cur, m_stampCols, (unsigned int)m_image.size(), -1);
        if (st) return st;
        if (!byKey)
            for (int c : m_stampCols) callerStamps.push_back(m_cur[(size_t)c]);
    }
    fillTimes(false);
    st = imageToSlots(m_image.data(), nullptr, m_new, m_allCols, (unsigned int)m_image.size(), 0);
    if (st) return st;
    statement* s;
    if (byKey)
    {
        // The record to change is the one whose key equals the key value.
        st = keyToImage(key, keylen, *k);
        if (st) return st;
        s = stmt(GLOBAL_KINDS + shape.keyIndex[keynum] * KEY_KINDS + (stamps ? k_updateKeyStamp : k_updateKey));
        bool found;
        st = run(*s, false, found);
    }
    else
    {
        // The record is changed only as it was read: a record that another
        // connection or handle changed since is a conflict (and one that
        // another connection holds locked is left alone).
        m_lockName = rowIdentity();
        st = currentRowSlots();
        if (st) return st;
        for (size_t i = 0; i < callerStamps.size(); ++i) m_cur[(size_t)m_stampCols[i]] = callerStamps[i];
        s = stmt(stamps ? k_updateCurStamp : k_updateCur);
        bool found;
        st = run(*s, false, found);
    }
    if (st) return st;
    my_ulonglong rows = mysql_stmt_affected_rows(s->st);
    m_blobRows.clear();
    if (rows == 0) return byKey && !stamps ? ST_KEY_NOT_FOUND : ST_CONFLICT;
    if (!shape.recordFile) giveImage(m_image, data, datalen);
    // The position follows the record unless the caller kept it (-1);
    // the current record is the new one either way.
    if (keynum < 0 && !byKey)
    {
        m_row = m_image;
        for (size_t c = 0; c < shape.cols.size(); ++c) m_rowNull[c] = m_new[c].isNull;
    }
    if (keynum >= 0) positionAtWritten(key, keylen, keynum);
    return ST_OK;
}

short openTable::remove(void* key, unsigned short keylen, int keynum, bool byKey, bool stamps,
                        const void* stampData, unsigned int stampLen)
{
    if (!writeAllowed()) return ST_ACCESS_DENIED;
    short st = ensureStatements();
    if (st) return st;
    statement* s;
    if (byKey)
    {
        const keyModel* k = shape.key(keynum);
        if (!k || !k->unique) return ST_INVALID_KEYNUM;
        st = keyToImage(key, keylen, *k);
        if (st) return st;
        // The first stamp's value as the caller read it: the first (up to
        // eight) bytes of the field, little-endian.
        stamps = stamps && !m_stampCols.empty() && stampData && stampLen >= 8;
        if (stamps)
        {
            const fielddef& fd = shape.td()->fieldDefs()[shape.cols[m_stampCols[0]].field];
            std::vector<unsigned char> image(shape.recordLen(), 0);
            unsigned int n = std::min<unsigned int>(fd.len, 8);
            storeLE(fieldImage(image.data(), fd), n, (unsigned long long)loadLE(stampData, n));
            std::vector<int> first(1, m_stampCols[0]);
            std::vector<my_bool> nulls(shape.cols.size(), 0);
            st = imageToSlots(image.data(), nulls.data(), m_cur, first, (unsigned int)image.size(), -1);
            if (st) return st;
        }
        s = stmt(GLOBAL_KINDS + shape.keyIndex[keynum] * KEY_KINDS + (stamps ? k_deleteKeyStamp : k_deleteKey));
    }
    else
    {
        if (!m_hasPos || m_posGone) return ST_INVALID_POSITIONING;
        m_lockName = rowIdentity();
        st = currentRowSlots();
        if (st) return st;
        // With the check, the stamps the caller's record image holds (as
        // for a positional change): the image may be older than the row.
        if (stamps && stampData && stampLen >= shape.recordLen())
        {
            st = imageToSlots((const unsigned char*)stampData, nullptr, m_cur, m_stampCols, shape.recordLen(), -1);
            if (st) return st;
        }
        s = stmt(stamps ? k_deleteCurStamp : k_deleteCur);
    }
    bool found;
    st = run(*s, false, found);
    if (st) return st;
    if (mysql_stmt_affected_rows(s->st) == 0) return byKey && !stamps ? ST_KEY_NOT_FOUND : ST_CONFLICT;
    // The record's values stay the position from which next and previous
    // continue.
    if (!byKey) m_posGone = true;
    return ST_OK;
}

// The statement of a step in physical order (operations 24, 33, 34, 35),
// with the position's identity in m_cur for next and previous.
short openTable::stepStatement(int op, int& id)
{
    if (shape.identity.empty()) return ST_INVALID_OPERATION;
    id = op == 33 ? k_stepFirst : op == 34 ? k_stepLast : op == 24 ? k_stepNext : k_stepPrev;
    if (op == 24 || op == 35)
    {
        if (!m_hasPos) return ST_INVALID_POSITIONING;
        return imageToSlots(m_pos.data(), m_posNull.data(), m_cur, shape.identity, (unsigned int)m_pos.size(), -1);
    }
    return ST_OK;
}

QMW_HOT short openTable::read(int op, void* data, unsigned int* datalen, void* key, unsigned short keylen,
                              int keynum)
{
    short st = ensureStatements();
    if (st) [[unlikely]]
        return st;
    const keyModel* k = nullptr;
    int id;
    if (op == 24 || op == 33 || op == 34 || op == 35) [[unlikely]]
    {
        st = stepStatement(op, id);
        if (st) return st;
    }
    else
    {
        k = shape.key(keynum);
        if (!k) [[unlikely]]
            return ST_INVALID_KEYNUM;
        // Operations 5 to 12 by their kinds, four bits each: a register,
        // not a table in memory, answers.
        constexpr uint64_t KINDS = (uint64_t)k_eq | (uint64_t)k_next << 4 | (uint64_t)k_prev << 8 |
                                   (uint64_t)k_gt << 12 | (uint64_t)k_ge << 16 | (uint64_t)k_lt << 20 |
                                   (uint64_t)k_le << 24 | (uint64_t)k_first << 28;
        static_assert(k_eq < 16 && k_next < 16 && k_prev < 16 && k_gt < 16 && k_ge < 16 && k_lt < 16 &&
                      k_le < 16 && k_first < 16);
        const int kind = op >= 5 && op <= 12 ? (int)(KINDS >> (4 * (op - 5)) & 0xF) : (int)k_last;
        id = GLOBAL_KINDS + shape.keyIndex[keynum] * KEY_KINDS + kind;
        if (kind == k_next || kind == k_prev)
        {
            if (!m_hasPos) [[unlikely]]
                return ST_INVALID_POSITIONING;
            st = imageToSlots(m_pos.data(), m_posNull.data(), m_cur, m_orderCols[shape.keyIndex[keynum]],
                              (unsigned int)m_pos.size(), -1);
            if (st) [[unlikely]]
                return st;
        }
        else if (kind != k_first && kind != k_last)
        {
            st = keyToImage(key, keylen, *k);
            if (st) [[unlikely]]
                return st;
        }
    }
    bool found;
    st = run(*stmt(id), true, found);
    if (st) [[unlikely]]
        return st;
    if (!found) [[unlikely]]
    {
        m_blobReady = false;
        // A read that found nothing leaves no record to change, while next
        // and previous still go on from the position.
        if (m_hasPos) m_posGone = true;
        // Nothing equal: key not found; nothing further in the key's order
        // (or in physical order): end of file.
        return op == 5 ? ST_KEY_NOT_FOUND : ST_END_OF_FILE;
    }
    return takeRow(k, data, datalen, key, keylen);
}

QMW_HOT short openTable::takeRow(const keyModel* k, void* data, unsigned int* datalen, void* key, unsigned short keylen)
{
    m_blobReady = false;
    if (!m_blobCols.empty())
    {
        // A single read answers every blob field of the record; the image
        // the client gets names no blob data of the engine's.
        rowImage(true);
        m_blobs.beginSingle(*shape.td());
        m_blobs.addRecord(m_image.data());
        m_blobReady = true;
        std::vector<blobHandle> none;
        takeBlobHandles(none);
    }
    else
        rowImage(false);
    short st = giveImage(m_image, data, datalen);
    positionAtRow();
    if (k) imageToKey(*k, key, keylen);
    return st;
}

QMW_HOT void openTable::positionAtRow()
{
    copyInto(m_pos, m_image);
    copyInto(m_posNull, m_readNulls);
    copyInto(m_row, m_pos);
    copyInto(m_rowNull, m_posNull);
    m_hasPos = true;
    m_posGone = false;
    if (m_blobKeys) keepBlobKeys();
}

// Blob key values of the current record (for the next move).
void openTable::keepBlobKeys()
{
    for (const keyModel& km : shape.keys)
        for (int c : km.cols)
            if (shape.cols[c].kind == colKind::blob)
                m_cur[c].buf.assign(m_res[c].buf.data(), m_res[c].buf.data() + (m_res[c].isNull ? 0 : m_res[c].len));
}

short openTable::currentRowSlots()
{
    return imageToSlots(m_row.data(), m_rowNull.data(), m_cur, shape.recordFile ? shape.identity : m_allCols,
                        (unsigned int)m_row.size(), -1);
}

} // namespace qmwire
