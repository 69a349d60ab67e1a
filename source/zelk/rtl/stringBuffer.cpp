/*
 * Hands out pieces of one malloc block by moving a position forward, and lets grow either rewind
 * that position or enlarge the block when a request does not fit.
 */
#include "stringBuffer.h"

#include <cstdlib>

namespace zelk::rtl
{

stringBuffer::stringBuffer(unsigned int initialSize)
{
    if (initialSize && (m_buf = (char*)malloc(initialSize)) != nullptr) m_size = initialSize;
}

stringBuffer::~stringBuffer() { free(m_buf); }

char* stringBuffer::take(unsigned int size)
{
    unsigned long long end = (unsigned long long)m_pos + size;
    if (end > m_size)
    {
        grow((unsigned int)(end + 1 > 0xFFFFFFFFull ? 0xFFFFFFFFull : end + 1));
        // grow may have rewound m_pos or failed, so the fit is checked afresh.
        if ((unsigned long long)m_pos + size > m_size) return nullptr;
    }
    char* p = m_buf + m_pos;
    m_last = size;
    m_pos += size;
    return p;
}

unsigned int stringBuffer::grow(unsigned int wanted)
{
    if (wanted > m_pos && wanted - m_pos < REUSE_LIMIT && m_size > REUSE_LIMIT)
    {
        m_pos = 0;
        return m_size;
    }
    // Rounds up to whole steps: 10000 becomes 16384.
    unsigned long long rounded =
        ((unsigned long long)wanted + GROW_STEP - 1) / GROW_STEP * GROW_STEP;
    if (rounded > 0xFFFFFFFFull || rounded <= m_size) return m_size;
    char* p = (char*)realloc(m_buf, (size_t)rounded);
    // A failed realloc leaves the old block valid, so it is kept.
    if (p)
    {
        m_buf = p;
        m_size = (unsigned int)rounded;
    }
    return m_size;
}

} // namespace zelk::rtl
