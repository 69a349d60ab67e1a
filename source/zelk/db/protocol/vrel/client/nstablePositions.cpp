// Bookmarks and percentage positions of a table.

#include "nstable.h"
#include "nstableImple.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zelk::db::protocol::vrel::client
{

namespace
{
// Positions are in hundredths of a percent, so 2550 is 25.5% and 10000 is the end of the range.
const int MAX_PERCENTAGE = 10000;
// Doublings of the data buffer while a read at a bookmark answers 22.
const int MAX_BUFFER_DOUBLINGS = 11;
const short STATUS_BUFFER_TOO_SHORT = 22;
const short STATUS_NO_BOOKMARK = 43;

inline int clampPercentage(int pc) { return std::min(std::max(pc, 0), MAX_PERCENTAGE); }
} // namespace

BOOKMARK nstable::bookmark()
{
    BOOKMARK& bm = m_impl->bookmark;
    // Marked empty first, so that a failed call does not leave an older position looking valid.
    bm.empty = 1;
    void* data = m_pdata;
    m_pdata = bm.val;
    m_datalen = m_impl->bookmarkLen;
    vrel(22);
    if (m_stat == 0) bm.empty = 0;
    m_pdata = data;
    return bm;
}

// The address of a grown buffer's old block is handed on as a number and
// only compared, never read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
void nstable::seekByBookmark(BOOKMARK* bm, unsigned short lockBias)
{
    if (!bm)
    {
        m_stat = STATUS_NO_BOOKMARK;
        return;
    }
    const unsigned short len = m_impl->bookmarkLen;
    // The bookmark is sent in the data buffer that then receives the record, so the buffer must
    // exist and hold at least the bookmark.
    if (m_buflen < len || !m_pdata)
    {
        unsigned int size = std::max<unsigned int>(m_buflen, len);
        const uintptr_t old = (uintptr_t)m_pdata;
        // At least one byte is requested, so a null result can only mean that memory ran out; the
        // old block then stays in place.
        void* p = realloc(m_pdata, size ? size : 1);
        if (!p)
        {
            m_stat = -8;
            return;
        }
        m_pdata = p;
        // The observer gets the old address as well, so that it can recognise pointers into the
        // old block.
        if (m_impl->bufferMoved) m_impl->bufferMoved(this, old, p, size);
        m_buflen = size;
    }
    memcpy(m_pdata, bm->val, len);
    // The whole buffer is offered, not just the bookmark's length, because the record comes back
    // in it.
    m_datalen = m_buflen;
    m_keylen = m_keybuflen;
    vrel((unsigned short)(23 + lockBias));
    if (m_stat == 0) onReadAfter();

    // The record is longer than the buffer: grow it and ask again.
    for (int i = 0; i < MAX_BUFFER_DOUBLINGS && m_stat == STATUS_BUFFER_TOO_SHORT; ++i)
    {
        // Above this size doubling would wrap around in 32 bits: 0x80000000 * 2 gives 0.
        if (m_buflen > 0x7FFFFFFFu) break;
        // Eleven doublings multiply the size by 2048, so a buffer of 1024 bytes can reach 2 MB.
        unsigned int size = m_buflen ? m_buflen * 2 : 1;
        const uintptr_t old = (uintptr_t)m_pdata;
        void* p = realloc(m_pdata, size);
        // The old block is still valid and owned by the table, and m_stat keeps 22 for the caller.
        if (!p) break;
        m_pdata = p;
        if (m_impl->bufferMoved) m_impl->bufferMoved(this, old, p, size);
        m_buflen = size;
        // The failed read may have written over the buffer, so the bookmark is put in again before
        // each attempt.
        memcpy(m_pdata, bm->val, len);
        m_datalen = m_buflen;
        vrel(23);
        if (m_stat == 0)
        {
            onReadAfter();
            break;
        }
    }
}

#pragma GCC diagnostic pop

void nstable::seekByBookmark() { seekByBookmark(&m_impl->bookmark, 0); }

void nstable::unlock() { vrel(27); }

void nstable::unlock(BOOKMARK& bm)
{
    void* data = m_pdata;
    m_datalen = m_impl->bookmarkLen;
    // The bookmark goes out only with key number -1; otherwise the table's own data buffer stays
    // in place.
    if (m_keynum == -1) m_pdata = bm.val;
    vrel(27);
    m_pdata = data;
}

int nstable::getPercentage()
{
    void* data = m_pdata;
    m_pdata = &m_impl->percentage;
    m_datalen = 4;
    m_keylen = m_keybuflen;
    vrel(45);
    m_pdata = data;
    // Only the low 16 bits count: 0x00012710 becomes 0x2710, which is 10000. The result is also
    // kept for seekByPercentage().
    m_impl->percentage &= 0xFFFF;
    return m_impl->percentage;
}

int nstable::getPercentage(BOOKMARK& bm)
{
    // The bookmark goes out and the percentage comes back in this buffer.
    unsigned char buf[sizeof(BOOKMARK::val) + 4] = {};
    const unsigned short len = m_impl->bookmarkLen;
    memcpy(buf, bm.val, len);
    void* data = m_pdata;
    char keynum = m_keynum;
    m_pdata = buf;
    // At least 4 bytes are announced even for a shorter bookmark, since the percentage comes back
    // in the same buffer.
    m_datalen = std::max<unsigned int>(len, 4);
    m_keynum = -1;
    vrel(45);
    m_keynum = keynum;
    m_pdata = data;
    uint32_t v;
    memcpy(&v, buf, 4);
    return (int)(v & 0xFFFF);
}

void nstable::seekByPercentage(int pc)
{
    // The position is sent as 4 bytes in the data buffer. Without room for them the call ends here
    // and nothing is sent.
    if (!m_pdata || m_buflen < 4)
    {
        m_stat = STATUS_BUFFER_TOO_SHORT;
        return;
    }
    // Values out of range move to the nearest end: 12000 is sent as 10000 and -5 as 0.
    int32_t v = clampPercentage(pc);
    memcpy(m_pdata, &v, 4);
    m_datalen = m_buflen;
    m_keylen = m_keybuflen;
    vrel(44);
    if (m_stat == 0) onReadAfter();
}

void nstable::seekByPercentage()
{
    m_impl->percentage = clampPercentage(m_impl->percentage);
    seekByPercentage(m_impl->percentage);
}

} // namespace zelk::db::protocol::vrel::client
