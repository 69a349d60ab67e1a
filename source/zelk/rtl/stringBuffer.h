#pragma once
// A growing scratch buffer that hands out pieces one after the other.
//
// Field values are returned as text in pieces of one buffer per set of field
// definitions; a piece stays valid until its owner resets the position
// (before each new record) or the buffer moves. Once the buffer has grown
// beyond 0x30000 bytes, a request for less than that restarts at the
// beginning instead of growing further, overwriting earlier pieces.

#include <cstddef>

namespace zelk::rtl
{

class stringBuffer
{
    char* m_buf = nullptr;
    unsigned int m_size = 0; // capacity in bytes
    unsigned int m_pos = 0;  // bytes handed out
    unsigned int m_last = 0; // size of the last piece

public:
    static const unsigned int REUSE_LIMIT = 0x30000;
    static const unsigned int GROW_STEP = 8192;

    // A block of exactly initialSize bytes (none for 0).
    explicit stringBuffer(unsigned int initialSize = 0);
    ~stringBuffer();
    stringBuffer(const stringBuffer&) = delete;
    stringBuffer& operator=(const stringBuffer&) = delete;

    // A piece of size bytes, or null when the buffer cannot hold it.
    char* take(unsigned int size);
    // A piece of count characters, aligned for C.
    template <class C> C* takeChars(unsigned int count)
    {
        const unsigned int a = (unsigned int)alignof(C);
        if (a > 1 && m_pos % a) m_pos += a - m_pos % a;
        return reinterpret_cast<C*>(take(count * (unsigned int)sizeof(C)));
    }

    // Makes room for wanted bytes in all (see above); returns the capacity.
    unsigned int grow(unsigned int wanted);

    void clear() { m_pos = 0; }
    void setPos(unsigned int pos) { m_pos = pos; }
    unsigned int pos() const { return m_pos; }
    unsigned int size() const { return m_size; }
    unsigned int lastSize() const { return m_last; }
    char* ptr() const { return m_buf; }
};

} // namespace zelk::rtl
