#pragma once
// A growing scratch buffer that hands out pieces one after the other.
//
// Field views return values as text in pieces of it. A piece stays valid
// until the owner resets the position (before each new record) or the buffer
// moves when it grows. Once the buffer is larger than 0x30000 bytes, a
// request of less than 0x30000 bytes restarts at the beginning instead of
// growing further, overwriting earlier pieces: callers copy text they keep.

#include <cstddef>

namespace zelk
{
namespace rtl
{

class stringBuffer
{
    char* m_ptr = nullptr;
    size_t m_size = 0;     // capacity in bytes
    size_t m_pos = 0;      // used bytes
    size_t m_lastSize = 0; // size of the last piece handed out

public:
    static const size_t REUSE_LIMIT = 0x30000;

    explicit stringBuffer(size_t size = 0);
    ~stringBuffer();
    stringBuffer(const stringBuffer&) = delete;
    stringBuffer& operator=(const stringBuffer&) = delete;

    // A piece of size bytes, or null when the buffer cannot grow to hold it.
    char* take(size_t size);
    template <class T> T* takeUnits(size_t units) { return (T*)take(units * sizeof(T)); }
    // Makes room for wanted bytes in all (see the header comment); returns
    // the capacity. A failed reallocation keeps the old buffer.
    size_t grow(size_t wanted);
    // Hands out pieces from the start again.
    void clear() { m_pos = 0; }

    char* ptr() const { return m_ptr; }
    size_t size() const { return m_size; }
    size_t pos() const { return m_pos; }
    size_t lastSize() const { return m_lastSize; }
};

} // namespace rtl
} // namespace zelk
