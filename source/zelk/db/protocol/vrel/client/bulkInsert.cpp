#include "bulkInsert.h"
#include "nstable.h"
#include "nstableImple.h"

#include <cstring>

namespace zelk::db::protocol::vrel::client
{

namespace
{
const unsigned int COUNT_WORD = 2;
const unsigned int LENGTH_WORD = 2;
const unsigned int MAX_RECORD = 0xFFFF;
} // namespace

bulkInsert::bulkInsert(int limit)
    : m_buf(capacityStep, 0), m_used(COUNT_WORD), m_count(0), m_limit(limit)
{
}

void bulkInsert::grow(unsigned int capacity)
{
    if (capacity > m_buf.size()) m_buf.resize(capacity, 0);
}

unsigned char* bulkInsert::request()
{
    m_buf[0] = (unsigned char)(m_count & 0xFF);
    m_buf[1] = (unsigned char)((m_count >> 8) & 0xFF);
    return m_buf.data();
}

void bulkInsert::clear()
{
    m_used = COUNT_WORD;
    m_count = 0;
}

int bulkInsert::add(nstable* table, const void* record, unsigned int len)
{
    if (len > MAX_RECORD)
    {
        table->m_stat = -37;
        return 0;
    }
    int inserted = 0;
    if (m_count >= maxRecords)
    {
        inserted += table->doCommitBulkInsert(true);
        clear();
    }
    if (m_used + LENGTH_WORD + len > m_buf.size())
    {
        if ((long long)m_buf.size() + capacityStep <= (long long)m_limit)
            grow((unsigned int)m_buf.size() + capacityStep);
        else
        {
            inserted += table->doCommitBulkInsert(true);
            clear();
        }
    }
    // A record that does not fit even an empty buffer goes into a buffer
    // grown for it alone, never past the end.
    if (m_used + LENGTH_WORD + len > m_buf.size()) grow(m_used + LENGTH_WORD + len);

    unsigned char* p = m_buf.data() + m_used;
    p[0] = (unsigned char)(len & 0xFF);
    p[1] = (unsigned char)((len >> 8) & 0xFF);
    if (len) memcpy(p + LENGTH_WORD, record, len);
    m_used += LENGTH_WORD + len;
    ++m_count;
    return inserted;
}

/* ----- the table's side ------------------------------------------------------------ */

void nstable::beginBulkInsert(int maxBuflen)
{
    // A bulk insert ends the one before it as an abort does: a table with
    // blob fields tells the engine to forget the blob data sent ahead of
    // records that were never sent.
    doAbortBulkInsert();
    m_impl->bulk = new bulkInsert(maxBuflen);
    m_stat = 0;
}

int nstable::doCommitBulkInsert(bool keepbuf)
{
    bulkInsert* b = m_impl->bulk;
    if (!b || b->count() == 0) return 0;

    void* data = m_pdata;
    unsigned int datalen = m_datalen;
    unsigned char* req = b->request();
    m_pdata = req;
    m_datalen = b->size();
    m_keylen = m_keybuflen;
    vrel(40);
    // The engine answers the number it inserted on failures too (an answer
    // of just the count word); a call refused before it holds none.
    const bool counted = m_stat == 0 || m_datalen == COUNT_WORD;
    int inserted = counted ? (int)(req[0] | (req[1] << 8)) : 0;
    m_pdata = data;
    m_datalen = datalen;

    // The records were sent: a kept buffer starts empty, so that nothing is
    // sent twice.
    if (keepbuf)
        b->clear();
    else
    {
        delete b;
        m_impl->bulk = nullptr;
    }
    return inserted;
}

void nstable::doAbortBulkInsert()
{
    delete m_impl->bulk;
    m_impl->bulk = nullptr;
    m_stat = 0;
}

} // namespace zelk::db::protocol::vrel::client
