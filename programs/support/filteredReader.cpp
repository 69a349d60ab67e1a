/*
 * Reads the records a query selects in batches and hands them out one at a time through the
 * table's own buffer. first() resets the counters and fetches a batch from the current position;
 * next() serves the rows left in it and fetches another when they run out. batch() keeps the
 * status that came with the rows in m_endStat, so that next() can decide whether to go on once
 * they are used up. The filter reaches the table through the filter functions at the end.
 */
#include "filteredReader.h"

#include <zelk/db/protocol/vrel/client/fielddefs.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>
#include <zelk/rtl/strutil.h>

#include <cstring>

namespace qmprog
{

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

namespace
{
const short STATUS_FILTER_ERROR = -24;
const short STATUS_REQUEST_TOO_LONG = 61;
const short STATUS_END_OF_FILE = 9;
const short STATUS_REJECT_LIMIT = 60;
} // namespace

short readerTable::extendedRead(unsigned short op, unsigned int dataLen)
{
    // Both lengths are set afresh for every call: m_datalen goes in as the room for the answer,
    // and batch() reads it afterwards as the length received.
    m_datalen = dataLen;
    m_keylen = m_keybuflen;
    vrel(op);
    return m_stat;
}

filteredReader::filteredReader(readerTable* tb, const queryBase& q) : m_tb(tb), m_filter(this)
{
    if (!m_filter.setQuery(&q))
    {
        m_stat = STATUS_FILTER_ERROR;
        return;
    }
    m_whole = m_filter.isWholeRecord();
}

filteredReader::~filteredReader()
{
    // Detached before the delete, since the table may be pointing at m_record. The table must
    // therefore outlive the reader.
    m_tb->dettachBuffer();
    delete[] m_record;
}

unsigned short filteredReader::operation() const
{
    const bool backward = m_filter.direction() == nstable::findBackward;
    if (m_tb->keyNum() < 0) return backward ? 39 : 38;
    return backward ? 37 : 36;
}

bool filteredReader::batch(bool includeCurrent)
{
    // The table may still point at the last served row, so it gets its own buffer back before the
    // filter writes the request there.
    m_tb->dettachBuffer();
    m_filter.setPositionType(includeCurrent);
    if (!m_filter.writeBuffer())
    {
        m_stat = m_tb->stat() ? m_tb->stat() : STATUS_REQUEST_TOO_LONG;
        return false;
    }
    ++m_calls;
    const short st = m_tb->extendedRead(operation(), (unsigned int)m_filter.resultBufferLen());
    // End of file and the reject limit are no failures here, as rows may have come with them.
    if (st != 0 && st != STATUS_END_OF_FILE && st != STATUS_REJECT_LIMIT)
    {
        m_stat = st;
        return false;
    }
    const unsigned char* data = (const unsigned char*)m_tb->data();
    // The answer opens with a two-byte row count; one too short to hold it counts as no rows.
    m_rowsLeft = m_tb->datalen() >= 2 ? (unsigned int)loadLE(data, 2) : 0;
    m_at = data + 2;
    m_endStat = st;
    m_filter.setReadCount(m_filter.readCount() + (int)m_rowsLeft);
    return true;
}

bool filteredReader::serve()
{
    const unsigned int bookmarkLen = m_tb->bookmarkLen();
    // A row is a two-byte length, the bookmark and then the data, and the length covers the data
    // alone. With a 4-byte bookmark and length 20, the next row starts 26 bytes further on.
    const unsigned int len = (unsigned int)loadLE(m_at, 2);
    m_bookmark = m_at + 2;
    const unsigned char* data = m_bookmark + bookmarkLen;
    m_at = data + len;
    --m_rowsLeft;
    m_stat = 0;

    // Texts handed out for the last record may be overwritten from here on.
    m_tb->fieldDefs()->strBufs()->clear();
    const tabledef* td = m_tb->tableDef();
    if (m_whole && !td->isVarFormat())
    {
        // Served where it lies in the answer.
        m_tb->attachBuffer((void*)data);
        return true;
    }
    if (!m_record) m_record = new unsigned char[td->recordLen];
    // The buffer is reused for each row, so it is zeroed to keep the last record's values out of
    // fields this row does not fill.
    memset(m_record, 0, td->recordLen);
    if (m_whole)
    {
        memcpy(m_record, data, len < td->recordLen ? len : td->recordLen);
        m_tb->attachBuffer(m_record, true, len);
        return true;
    }
    // The selected fields, each at its full length, back at their places.
    const fielddef* fds = td->fieldDefs();
    const unsigned char* from = data;
    for (unsigned short n : m_filter.selectedFieldNums())
    {
        const fielddef& fd = fds[n];
        // Stops at a field that would reach past the row's data; it and those after it stay zero.
        if (from + fd.len > data + len) break;
        memcpy(m_record + td->nullbytes() + fd.pos, from, fd.len);
        from += fd.len;
    }
    m_tb->attachBuffer(m_record);
    return true;
}

bool filteredReader::first()
{
    if (m_stat == STATUS_FILTER_ERROR) return false;
    m_filter.setReadCount(0);
    m_rowsLeft = 0;
    if (!batch(true)) return false;
    return next();
}

bool filteredReader::next()
{
    for (;;)
    {
        if (m_rowsLeft) return serve();
        m_tb->dettachBuffer();
        // More may follow after a full answer, or after a pause of the
        // reject count when the query set none.
        const bool more = m_endStat == 0 || (m_endStat == STATUS_REJECT_LIMIT && m_filter.reject() == 0);
        const int total = m_filter.stopAtLimitTotal();
        if (!more || (total && m_filter.readCount() >= total))
        {
            // Reaching the query's total while more could follow is reported as end of file;
            // otherwise the status of the last batch stands.
            m_stat = more ? STATUS_END_OF_FILE : m_endStat;
            return false;
        }
        if (!batch(false)) return false;
        // An engine that answers "more" with no rows would never end.
        if (!m_rowsLeft && m_endStat == 0)
        {
            m_stat = STATUS_END_OF_FILE;
            return false;
        }
    }
}

/* ----- what the filter needs of the table -------------------------------------------------- */

const tabledef* filteredReader::filterTableDef() const { return m_tb->tableDef(); }
fielddefs* filteredReader::filterFields() const { return m_tb->fieldDefs(); }
unsigned short filteredReader::filterBookmarkLen() const { return m_tb->bookmarkLen(); }
bool filteredReader::filterIsServer() const { return m_tb->isUseQuillomar(); }

unsigned char* filteredReader::filterDataBuffer(unsigned int size)
{
    return (unsigned char*)m_tb->reallocDataBuffer(size);
}

unsigned char* filteredReader::filterRecord() { return (unsigned char*)m_tb->data(); }

const keydef* filteredReader::filterCurrentKey() const
{
    const tabledef* td = m_tb->tableDef();
    const int k = m_tb->keyNum();
    // Null when the table is read without a key or the number lies outside its keys.
    return td && k >= 0 && k < td->keyCount ? &td->keyDefs()[k] : nullptr;
}

unsigned short filteredReader::filterWriteKeyData(unsigned char* out, int segments)
{
    return m_tb->writeKeyDataTo(out, segments);
}

// A status set here while the request is written is what batch() reports in place of its own 61.
void filteredReader::filterSetStat(short stat) { m_tb->setStat(stat); }

} // namespace qmprog
