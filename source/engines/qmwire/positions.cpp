// Positions and percentages of an open table, and the writes of many
// records, blobs and field texts.

#include "openTable.h"
#include "columnTimes.h"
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

namespace
{
// Records per statement of a multi-record insert.
const unsigned int INSERT_CHUNK_ROWS = 100;
} // namespace

short openTable::getPosition(void* data, unsigned int* datalen)
{
    if (!m_bookmarkLen) return ST_INVALID_OPERATION;
    if (!m_hasPos) return ST_INVALID_POSITIONING;
    if (!data || *datalen < m_bookmarkLen) return ST_DATA_BUFFER_SHORT;
    imageToKey(shape.keys[m_bookmarkKey], data, (unsigned short)m_bookmarkLen, m_row, m_rowNull);
    *datalen = m_bookmarkLen;
    return ST_OK;
}

short openTable::readAtPosition(void* data, unsigned int* datalen, void* key, unsigned short keylen, int keynum)
{
    short st = ensureStatements();
    if (st) return st;
    const keyModel* k = keynum >= 0 ? shape.key(keynum) : nullptr;
    if (keynum >= 0 && !k) return ST_INVALID_KEYNUM;
    if (!m_bookmarkLen) return ST_INVALID_OPERATION;
    if (!data || *datalen < m_bookmarkLen) return ST_DATA_BUFFER_SHORT;
    st = keyToImage(data, (unsigned short)m_bookmarkLen, shape.keys[m_bookmarkKey]);
    if (st) return st;
    bool found;
    st = run(*stmt(GLOBAL_KINDS + m_bookmarkKey * KEY_KINDS + k_eq), true, found);
    if (st) return st;
    if (!found)
    {
        m_blobReady = false;
        return ST_INVALID_RECORD_ADDRESS;
    }
    return takeRow(k, data, datalen, key, keylen);
}

short openTable::readAtPercentage(void* data, unsigned int* datalen, void* key, unsigned short keylen, int keynum)
{
    short st = ensureStatements();
    if (st) return st;
    const keyModel* k = keynum >= 0 ? shape.key(keynum) : nullptr;
    if (keynum >= 0 && !k) return ST_INVALID_KEYNUM;
    if (keynum < 0 && shape.identity.empty()) return ST_INVALID_OPERATION;
    if (!data || *datalen < 4) return ST_DATA_BUFFER_SHORT;
    const uint32_t pc = (uint32_t)std::min<long long>(std::max<long long>((int32_t)loadLE(data, 4), 0), MAX_PERCENTAGE);
    unsigned long long count = 0;
    st = recordCount(false, count);
    if (st) return st;
    if (count == 0) return ST_END_OF_FILE;
    m_scalars[0] = (long long)rankOfPercentage(pc, count);
    int id = k ? GLOBAL_KINDS + shape.keyIndex[keynum] * KEY_KINDS + k_percentRead : k_stepPercentRead;
    bool found;
    st = run(*stmt(id), true, found);
    if (st) return st;
    if (!found) return ST_END_OF_FILE;
    return takeRow(k, data, datalen, key, keylen);
}

short openTable::getPercentage(void* data, unsigned int* datalen, int keynum)
{
    short st = ensureStatements();
    if (st) return st;
    if (!data || *datalen < 4) return ST_DATA_BUFFER_SHORT;
    int id;
    if (keynum < 0)
    {
        // The position of a bookmark, in physical order.
        if (!m_bookmarkLen) return ST_INVALID_OPERATION;
        if (*datalen < m_bookmarkLen) return ST_DATA_BUFFER_SHORT;
        st = keyToImage(data, (unsigned short)m_bookmarkLen, shape.keys[m_bookmarkKey]);
        if (st) return st;
        id = k_stepPercentBefore;
    }
    else
    {
        const keyModel* k = shape.key(keynum);
        if (!k) return ST_INVALID_KEYNUM;
        if (!m_hasPos) return ST_INVALID_POSITIONING;
        st = imageToSlots(m_pos.data(), m_posNull.data(), m_cur, m_orderCols[shape.keyIndex[keynum]],
                          (unsigned int)m_pos.size(), -1);
        if (st) return st;
        id = GLOBAL_KINDS + shape.keyIndex[keynum] * KEY_KINDS + k_percentBefore;
    }
    bool found;
    st = run(*stmt(id), true, found);
    if (st) return st;
    const unsigned long long before = m_counts[0], all = m_counts[1];
    const uint32_t pc = std::min(percentageOfRank(before, all), MAX_PERCENTAGE);
    storeLE(data, 4, pc);
    *datalen = 4;
    return ST_OK;
}

short openTable::recordCount(bool, unsigned long long& count)
{
    count = 0;
    short st = ensureStatements();
    if (st) return st;
    statement* s = stmt(k_count);
    bool found;
    st = run(*s, true, found);
    if (st) return st;
    count = found ? m_counts[0] : 0;
    return ST_OK;
}

short openTable::insertMany(void* data, unsigned int* datalen)
{
    if (!data || *datalen < 2) return ST_DATA_BUFFER_SHORT;
    // Without a connection nothing is carried out: the request and the
    // blob data its records sent ahead stay as they are, for the call made
    // again on the next connection.
    short st = ensureStatements();
    if (st == ST_NOT_CONNECTED) return st;
    unsigned char* p = (unsigned char*)data;
    const unsigned int count = (unsigned int)loadLE(p, 2);
    // The blob items sent so far belong to the request's records in turn,
    // one row of items each; rows beyond them belong to records that the
    // client has not sent yet (it sends a record's items before it knows
    // that the record starts a new request) and wait for the next request.
    // The request's own rows go with it, whatever its outcome.
    forgetEndedBlobRows();
    std::vector<std::vector<pendingBlob>> blobRows, laterRows;
    blobRows.swap(m_blobRows);
    if (blobRows.size() > count)
    {
        laterRows.assign(blobRows.begin() + count, blobRows.end());
        blobRows.resize(count);
    }
    // The answer is the number of records inserted, whatever the status.
    unsigned int done = 0;
    auto answer = [&](short st) {
        m_blobRows.swap(laterRows);
        storeLE(p, 2, done);
        *datalen = 2;
        return st;
    };
    if (!st && !writeAllowed()) st = ST_ACCESS_DENIED;
    if (st) return answer(st);
    // The records, checked against the buffer before anything is written.
    std::vector<std::pair<unsigned int, unsigned int>> recs;
    unsigned int at = 2;
    short bad = ST_OK;
    for (unsigned int i = 0; i < count; ++i)
    {
        if (at + 2 > *datalen)
        {
            bad = ST_DATA_BUFFER_SHORT;
            break;
        }
        unsigned int len = (unsigned int)loadLE(p + at, 2);
        at += 2;
        if (at + len > *datalen)
        {
            bad = ST_DATA_BUFFER_SHORT;
            break;
        }
        recs.push_back({at, len});
        at += len;
    }
    // Rows per statement: many, within the server's limit of parameters.
    const unsigned int chunk =
        std::max(1u, std::min<unsigned int>(INSERT_CHUNK_ROWS, 60000u / (unsigned int)std::max<size_t>(1, shape.cols.size())));
    if (m_listSlots.size() < chunk) m_listSlots.resize(chunk, std::vector<valueSlot>(shape.cols.size()));
    m_chunkImages.resize(chunk);
    while (done < recs.size() && st == ST_OK)
    {
        const unsigned int n = std::min<unsigned int>(chunk, (unsigned int)recs.size() - done);
        for (unsigned int r = 0; r < n && st == ST_OK; ++r)
        {
            const auto& rec = recs[done + r];
            m_blobRows.clear();
            if (done + r < blobRows.size()) m_blobRows.push_back(blobRows[done + r]);
            st = takeImage(p + rec.first, rec.second);
            if (st) break;
            fillTimes(true);
            m_chunkImages[r].swap(m_image);
            st = imageToSlots(m_chunkImages[r].data(), nullptr, m_listSlots[r], m_allCols,
                              (unsigned int)m_chunkImages[r].size(), 0);
        }
        if (st) break;
        std::unique_ptr<statement>& s = m_insertStmts[n];
        if (!s)
        {
            s.reset(new statement());
            sqlBuilder b(shape);
            b.text = "INSERT INTO " + quoteName(shape.db, shape.table) + " (";
            for (size_t c = 0; c < shape.cols.size(); ++c) b.text += (c ? ", " : "") + quoteName(shape.cols[c].name);
            b.text += ") VALUES ";
            for (unsigned int r = 0; r < n; ++r)
            {
                b.text += r ? ", (" : "(";
                for (size_t c = 0; c < shape.cols.size(); ++c)
                {
                    b.text += c ? ", ?" : "?";
                    b.p(setList, (int)c, (unsigned short)r);
                }
                b.text += ")";
            }
            s->sql = b.text;
            s->params = b.params;
            s->binds.assign(s->params.size(), MYSQL_BIND());
        }
        bool found;
        st = run(*s, false, found);
        if (st == ST_DUPLICATE_KEY && n > 1)
        {
            // The records before the one refused still go in, one by one.
            st = ST_OK;
            for (unsigned int r = 0; r < n; ++r)
            {
                const auto& rec = recs[done];
                m_blobRows.clear();
                if (done < blobRows.size()) m_blobRows.push_back(blobRows[done]);
                unsigned int l = rec.second;
                st = insert(p + rec.first, &l, nullptr, 0, -1);
                if (st) break;
                ++done;
            }
            break;
        }
        if (st) break;
        done += n;
    }
    if (!st) st = bad;
    return answer(st);
}

QMW_HOT void openTable::forgetEndedBlobRows()
{
    // Blob data sent inside a transaction is for the writes of that
    // transaction: once it has ended (committed, aborted, or lost with its
    // connection), none of it may reach a later write.
    if (m_blobRowsIn && m_blobRowsIn != locksOf(*session).transactionNumber)
    {
        m_blobRows.clear();
        m_blobRowsIn = 0;
    }
}

QMW_HOT short openTable::blobSend(const void* item, unsigned int len, bool endOfRow)
{
    if (!item && !endOfRow)
    {
        m_blobRows.clear();
        m_blobRowsIn = 0;
        return ST_OK;
    }
    forgetEndedBlobRows();
    if (const unsigned int n = locksOf(*session).transactionNumber) m_blobRowsIn = n;
    if (endOfRow)
    {
        if (m_blobRows.empty()) m_blobRows.emplace_back();
        m_blobRows.emplace_back();
        return ST_OK;
    }
    if (len < 10) return ST_DATA_BUFFER_SHORT;
    const unsigned char* b = (const unsigned char*)item;
    pendingBlob pb;
    pb.len = (unsigned int)loadLE(b, 4);
    pb.field = (unsigned short)loadLE(b + 4, 2);
    blobHandle h = (blobHandle)loadLE(b + 6, 4);
    pb.data = resolveClientBlobHandle(h);
    if (pb.len && !pb.data) return ST_DATA_BUFFER_SHORT;
    if (m_blobRows.empty()) m_blobRows.emplace_back();
    m_blobRows.back().push_back(pb);
    return ST_OK;
}

void openTable::dropRequestBlobRows(const void* data, unsigned int datalen)
{
    forgetEndedBlobRows();
    const size_t count = data && datalen >= 2 ? (size_t)loadLE(data, 2) : 0;
    m_blobRows.erase(m_blobRows.begin(), m_blobRows.begin() + (long)std::min(count, m_blobRows.size()));
}

short openTable::storeTexts(const char* text, unsigned int len)
{
    if (!writeAllowed()) return ST_ACCESS_DENIED;
    if (shape.recordFile || !text) return ST_INVALID_OPERATION;
    short st = ensureStatements();
    if (st) return st;
    if (!m_hasPos || m_posGone) return ST_INVALID_POSITIONING;
    len = (unsigned int)strnlen(text, len);
    // Pairs of a field number and its text, every item ended by a tab.
    std::vector<std::pair<int, std::string>> items;
    size_t at = 0;
    while (at < len)
    {
        size_t tab = std::string(text + at, len - at).find('\t');
        std::string number(text + at, tab == std::string::npos ? len - at : tab);
        if (tab == std::string::npos) return ST_INVALID_OPERATION;
        at += tab + 1;
        size_t end = std::string(text + at, len - at).find('\t');
        std::string value(text + at, end == std::string::npos ? len - at : end);
        at = end == std::string::npos ? len : at + end + 1;
        char* stop = nullptr;
        long n = strtol(number.c_str(), &stop, 10);
        int col = -1;
        for (size_t c = 0; c < shape.cols.size(); ++c)
            if (shape.cols[c].field == n) col = (int)c;
        if (number.empty() || *stop || col < 0) return ST_INVALID_OPERATION;
        items.push_back({col, value});
    }
    if (items.empty()) return ST_OK;

    statement s;
    s.sql = "UPDATE " + quoteName(shape.db, shape.table) + " SET ";
    std::vector<bool> named(shape.cols.size(), false);
    const tabledef* td = shape.td();
    for (size_t i = 0; i < items.size(); ++i)
    {
        int c = items[i].first;
        const columnModel& cm = shape.cols[c];
        valueSlot& v = m_new[c];
        v.isNull = 0;
        s.sql += (i ? ", " : "") + quoteName(cm.name) + " = ?";
        if (cm.kind == colKind::timeStamp)
        {
            // Time-stamp texts are local times, as the client's values
            // read them; the session holds time stamps in UTC.
            const fielddef& fd = td->fieldDefs()[cm.field];
            myTimeStamp ts((int)fracDigits(fd), !legacyTime(fd));
            ts = items[i].second.c_str();
            secondsToTime(ts.seconds(), ts.fraction() * POW10[6 - fracDigits(fd)], v.t);
            s.params.push_back({setNew, c, false});
        }
        else
        {
            v.ptr = items[i].second.data();
            v.len = (unsigned long)items[i].second.size();
            s.params.push_back({setNew, c, true});
        }
        named[c] = true;
    }
    // Columns stamped on every update that the text does not name.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    for (size_t c = 0; c < shape.cols.size(); ++c)
    {
        const columnModel& cm = shape.cols[c];
        if (named[c] || !m_engineTimes || !cm.onUpdateNow) continue;
        const fielddef& fd = td->fieldDefs()[cm.field];
        unsigned int d = fracDigits(fd);
        unsigned int micro = (unsigned int)(now.tv_nsec / 1000) / POW10[6 - d] * POW10[6 - d];
        secondsToTime((unsigned long long)now.tv_sec, micro, m_new[c].t);
        m_new[c].isNull = 0;
        s.sql += ", " + quoteName(cm.name) + " = ?";
        s.params.push_back({setNew, (int)c, false});
    }
    st = imageToSlots(m_row.data(), m_rowNull.data(), m_cur, shape.identity, (unsigned int)m_row.size(), -1);
    if (st) return st;
    sqlBuilder b(shape);
    b.identityMatch(setCur);
    s.sql += b.text;
    s.params.insert(s.params.end(), b.params.begin(), b.params.end());
    s.binds.assign(s.params.size(), MYSQL_BIND());
    bool found;
    st = run(s, false, found);
    if (st) return st;
    return mysql_stmt_affected_rows(s.st) == 0 ? ST_CONFLICT : ST_OK;
}

short openTable::defaultImage(std::vector<unsigned char>& image)
{
    image.clear();
    if (shape.recordFile) return ST_OK;
    short st = ensureStatements();
    if (st) return st;
    // The server computes the defaults: a row of them is inserted into a
    // temporary copy of the table and read back (DEFAULT(c) needs a row of
    // the table itself; over a NULL-extended row it gives NULL). The copy
    // lives only for this call, on this session.
    // A view has no defaults of its own: its default record is zeros.
    const std::string copy = quoteName(shape.db, "qmwire_default_row");
    bool found = false;
    if (!shape.isView) st = session->execute("CREATE TEMPORARY TABLE " + copy + " LIKE " + quoteName(shape.db, shape.table));
    if (st) return st;
    if (!shape.isView) st = session->execute("INSERT INTO " + copy + " () VALUES ()", errDml);
    if (!st && !shape.isView)
    {
        std::string sql = "SELECT ";
        for (size_t c = 0; c < shape.cols.size(); ++c)
        {
            const columnModel& cm = shape.cols[c];
            sql += (c ? ", " : "") + (cm.hasDefault ? cm.selectExpr : std::string("NULL"));
        }
        statement s;
        s.sql = sql + " FROM " + copy;
        s.select = true;
        st = run(s, true, found);
    }
    short dropped = session->alive() && !shape.isView ? session->execute("DROP TEMPORARY TABLE " + copy) : ST_OK;
    if (st) return st;
    if (dropped) return dropped;
    std::vector<my_bool> nulls(shape.cols.size(), 0);
    if (found) slotsToImage(image, nulls);
    else image.assign(shape.recordLen(), 0);
    const tabledef* td = shape.td();
    for (size_t c = 0; c < shape.cols.size(); ++c)
    {
        const columnModel& cm = shape.cols[c];
        const fielddef& fd = td->fieldDefs()[cm.field];
        // No value to give: zero bytes, null when the column may be null
        // and has no other default. A nullable column whose default is
        // the current time stands as null too: its value comes when the
        // record is written.
        bool isNull = cm.nullable && (!cm.hasDefault || nulls[c] || cm.defaultNow);
        if (!cm.hasDefault || cm.defaultNow || nulls[c])
        {
            memset(fieldImage(image.data(), fd), 0, fd.len);
            if (cm.kind == colKind::fixedChar)
            {
                unsigned char* p = fieldImage(image.data(), fd);
                const unsigned int u = (unsigned int)std::max<size_t>(cm.pad.size(), 1);
                for (unsigned int i = 0; i + u <= fd.len; i += u) memcpy(p + i, cm.pad.data(), u);
            }
        }
        setFieldNull(image.data(), fd, options.mysqlNullMode && isNull);
    }
    return ST_OK;
}

} // namespace qmwire
