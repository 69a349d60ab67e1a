#include "stringBuffer.h"

#include <cstdlib>

namespace zelk
{
namespace rtl
{

stringBuffer::stringBuffer(size_t size)
{
    if (size)
    {
        m_ptr = (char*)malloc(size);
        if (m_ptr) m_size = size;
    }
}

stringBuffer::~stringBuffer() { free(m_ptr); }

size_t stringBuffer::grow(size_t wanted)
{
    if (wanted - m_pos < REUSE_LIMIT && m_size > REUSE_LIMIT && wanted > m_pos)
    {
        m_pos = 0;
        return m_size;
    }
    size_t n = (wanted + 8191) / 8192 * 8192;
    char* p = (char*)realloc(m_ptr, n);
    if (p)
    {
        m_ptr = p;
        m_size = n;
    }
    return m_size;
}

char* stringBuffer::take(size_t size)
{
    if (m_pos + size > m_size)
    {
        grow(m_pos + size + 1);
        if (m_pos + size > m_size) return nullptr;
    }
    char* p = m_ptr + m_pos;
    m_lastSize = size;
    m_pos += size;
    return p;
}

} // namespace rtl
} // namespace zelk
