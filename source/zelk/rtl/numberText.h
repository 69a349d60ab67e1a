#pragma once
// Small number-to-text and text-to-number steps for fixed-layout texts
// (dates, times), for char and char16_t. No locale, no allocation.

#include "strutil.h"

#include <cstddef>

namespace zelk::rtl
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
    return (!s || pos >= len) ? 0 : ttoi64(s + pos);
}

// Division rounding toward minus infinity.
inline long long floorDiv(long long a, long long b)
{
    long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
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

// "yyyy<sep>mm<sep>dd" and "hh:mm:ss".
template <class C> inline C* putDate(C* p, int y, int m, int d, char sep)
{
    p = putNumber(p, y, 4);
    *p++ = (C)sep;
    p = putNumber(p, m, 2);
    *p++ = (C)sep;
    return putNumber(p, d, 2);
}

template <class C> inline C* putTime(C* p, int h, int m, int s)
{
    p = putNumber(p, h, 2);
    *p++ = (C)':';
    p = putNumber(p, m, 2);
    *p++ = (C)':';
    return putNumber(p, s, 2);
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

} // namespace zelk::rtl
