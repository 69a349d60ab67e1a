#pragma once
// Small number-to-text and text-to-number steps for fixed-layout texts
// (dates, times), for char and char16_t. No locale, no allocation.

#include <cstddef>

namespace zelk
{
namespace rtl
{

template <class C> inline size_t textLength(const C* s)
{
    size_t n = 0;
    if (s)
        while (s[n]) ++n;
    return n;
}

// atol of the text at pos: blanks, a sign, then digits; 0 when pos lies at
// or past len.
template <class C> inline long long numberAt(const C* s, size_t len, size_t pos)
{
    if (!s || pos >= len) return 0;
    s += pos;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    bool neg = false;
    if (*s == '-' || *s == '+') neg = (*s++ == '-');
    unsigned long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + (unsigned long long)(*s - '0');
    return neg ? -(long long)v : (long long)v;
}

// Writes v in decimal with at least width digits, zero-padded after a minus
// sign as printf's "%0*lld" does; returns the position after it.
template <class C> inline C* putNumber(C* p, long long v, int width = 0)
{
    char tmp[24];
    int n = 0;
    unsigned long long u = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
    do
    {
        tmp[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
    {
        *p++ = (C)'-';
        --width;
    }
    for (int i = n; i < width; ++i) *p++ = (C)'0';
    while (n) *p++ = (C)tmp[--n];
    return p;
}

template <class C> inline C* putText(C* p, const char* s)
{
    while (*s) *p++ = (C)*s++;
    return p;
}

// Copies a finished text of n units into a buffer of size units, cut to
// size - 1 and terminated.
template <class C, class S> inline C* copyBounded(C* dst, size_t size, const S* src, size_t n)
{
    if (!dst || size == 0) return dst;
    if (n >= size) n = size - 1;
    for (size_t i = 0; i < n; ++i) dst[i] = (C)src[i];
    dst[n] = 0;
    return dst;
}

} // namespace rtl
} // namespace zelk
