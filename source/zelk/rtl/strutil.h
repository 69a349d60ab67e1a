#pragma once
// String helpers for both character types.
//
// Every helper exists for char and for char16_t, so that the wide (UTF-16)
// and the narrow build use one set of names. Case-insensitive comparison folds
// ASCII letters only, as the C locale does. Bounded copies and the formatter
// never write past the count they are given and always terminate the result
// when the count is not zero.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace zelk::rtl
{

template <class C> inline size_t tcslen(const C* s)
{
    if (!s) return 0;
    if constexpr (sizeof(C) == 1) return strlen((const char*)s);
    const C* p = s;
    while (*p) ++p;
    return (size_t)(p - s);
}

// Copies at most count - 1 units and terminates; returns dst.
template <class C> inline C* tcscpy_s(C* dst, size_t count, const C* src)
{
    if (!dst || count == 0) return dst;
    size_t i = 0;
    if (src)
        for (; i + 1 < count && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

// Copies at most n units of src, then terminates within count.
template <class C> inline C* tcsncpy_s(C* dst, size_t count, const C* src, size_t n)
{
    if (!dst || count == 0) return dst;
    size_t i = 0;
    if (src)
        for (; i + 1 < count && i < n && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    return dst;
}

// Appends src to the text in dst without passing count.
template <class C> inline C* tcscat_s(C* dst, size_t count, const C* src)
{
    if (!dst || count == 0) return dst;
    size_t len = tcslen(dst);
    if (len >= count) return dst;
    tcscpy_s(dst + len, count - len, src);
    return dst;
}

template <class C> inline C tolowerA(C c)
{
    return (c >= 'A' && c <= 'Z') ? (C)(c - 'A' + 'a') : c;
}
template <class C> inline C toupperA(C c)
{
    return (c >= 'a' && c <= 'z') ? (C)(c - 'a' + 'A') : c;
}

template <class C> inline int tcsncmp(const C* a, const C* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        typedef typename std::make_unsigned<C>::type U;
        U x = (U)a[i], y = (U)b[i];
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}
template <class C> inline int tcscmp(const C* a, const C* b)
{
    return tcsncmp(a, b, SIZE_MAX);
}
template <class C> inline int tcsnicmp(const C* a, const C* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        typedef typename std::make_unsigned<C>::type U;
        U x = (U)tolowerA(a[i]), y = (U)tolowerA(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}
template <class C> inline int tcsicmp(const C* a, const C* b)
{
    return tcsnicmp(a, b, SIZE_MAX);
}

template <class C> inline const C* tcschr(const C* s, C c)
{
    for (; *s; ++s)
        if (*s == c) return s;
    return c == 0 ? s : nullptr;
}
template <class C> inline const C* tcsrchr(const C* s, C c)
{
    const C* found = nullptr;
    for (; *s; ++s)
        if (*s == c) found = s;
    return c == 0 ? s : found;
}
template <class C> inline const C* tcsstr(const C* s, const C* sub)
{
    size_t n = tcslen(sub);
    if (n == 0) return s;
    for (; *s; ++s)
        if (*s == *sub && tcsncmp(s, sub, n) == 0) return s;
    return nullptr;
}
// Case-insensitive (ASCII) search.
template <class C> inline const C* tcsistr(const C* s, const C* sub)
{
    size_t n = tcslen(sub);
    if (n == 0) return s;
    for (; *s; ++s)
        if (tcsnicmp(s, sub, n) == 0) return s;
    return nullptr;
}

template <class C> inline C* tcsupr(C* s)
{
    for (C* p = s; p && *p; ++p) *p = toupperA(*p);
    return s;
}
template <class C> inline C* tcslwr(C* s)
{
    for (C* p = s; p && *p; ++p) *p = tolowerA(*p);
    return s;
}

// Numbers from text, as atoi/atol/_atoi64/atof: leading blanks, a sign, then
// digits; anything unparsable reads as 0.
long long ttoi64(const char* s);
long long ttoi64(const char16_t* s);
inline int ttoi(const char* s) { return (int)ttoi64(s); }
inline int ttoi(const char16_t* s) { return (int)ttoi64(s); }
double ttof(const char* s);
double ttof(const char16_t* s);
unsigned long long ttoui64(const char* s);
unsigned long long ttoui64(const char16_t* s);

// Integer to text in a radix of 2 to 36 (as _i64toa); returns buf.
char* i64tot(long long v, char* buf, int radix = 10);
char16_t* i64tot(long long v, char16_t* buf, int radix = 10);
char* ui64tot(unsigned long long v, char* buf, int radix = 10);
char16_t* ui64tot(unsigned long long v, char16_t* buf, int radix = 10);

// printf-style formatting into a buffer of count units. %s takes text of the
// format's own character type; %hs and %S take the other type (narrow text in
// a wide format, wide text in a narrow one); %c takes a character of the
// format's type. The length modifiers h, hh, l, ll, z, j, t, L and the
// Windows forms I64 and I32 are understood. The result is cut to count - 1
// units and terminated. Returns the units written, or -1 when the result was
// cut (or count is 0).
int tcsprintf(char* buf, size_t count, const char* fmt, ...);
int tcsprintf(char16_t* buf, size_t count, const char16_t* fmt, ...);
int vtcsprintf(char* buf, size_t count, const char* fmt, va_list ap);
int vtcsprintf(char16_t* buf, size_t count, const char16_t* fmt, va_list ap);

// The same formatting into a string.
std::string strprintf(const char* fmt, ...);
std::u16string strprintf(const char16_t* fmt, ...);

// Trailing spaces (0x20 only) cut off in place; null stays null. Returns text.
char* strtrimA(char* text);
char16_t* wcstrim(char16_t* text);
// Leading spaces removed in place by moving the rest (terminator included)
// to the front; null stays null. Returns text.
char* strltrimA(char* text);
char16_t* wcsltrim(char16_t* text);

// The display width of a text in single-width columns: East Asian wide and
// full-width characters (ideographs, kana, Hangul, full-width forms) count
// 2, every other UTF-16 unit 1 (so a surrogate pair counts 2).
int wcslen_a(const char16_t* text);

} // namespace zelk::rtl
