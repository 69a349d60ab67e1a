/*
 * Number parsing, number printing, printf-style formatting and space trimming for both char and
 * char16_t text. The work is done in templates, and the public functions are thin overloads that
 * pick the character type. Formatting runs through formatTo, which appends to a growing string;
 * formatBounded then copies that result into a caller's buffer, while strprintf returns it whole.
 * Text of the opposite character type is converted with the process's ANSI code page, so such
 * results depend on that setting.
 */
#include "strutil.h"
#include "codePage.h"
#include "platform.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelk::rtl
{

namespace
{

// Only picks a candidate: "12.5 kg" gives "12.5", but a loose run such as "1-2" is kept whole and
// strtod later stops after the 1. The letters admit hexadecimal digits, exponents, "inf" and
// "nan". Every accepted unit is ASCII, so the cast to char loses nothing.
template <class C> std::string narrowNumberText(const C* s)
{
    // Numbers are ASCII: take the leading run that can belong to a number.
    std::string r;
    if (!s) return r;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    for (; *s && r.size() < 400; ++s)
    {
        C c = *s;
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' ||
            c == 'E' || c == 'x' || c == 'X' || (c >= 'a' && c <= 'f') ||
            (c >= 'A' && c <= 'F') || c == 'i' || c == 'n' || c == 'I' || c == 'N')
            r += (char)c;
        else
            break;
    }
    return r;
}

// " -42abc" skips the blank, notes the sign, builds 42 and stops at "a", giving -42. No digits
// give 0. The sum is unsigned, so too many digits wrap modulo 2^64 instead of overflowing a signed
// value.
template <class C> long long parseInt64(const C* s)
{
    if (!s) return 0;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    bool neg = false;
    if (*s == '-' || *s == '+') neg = (*s++ == '-');
    unsigned long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + (unsigned long long)(*s - '0');
    return neg ? (long long)(0 - v) : (long long)v;
}

template <class C> unsigned long long parseUInt64(const C* s)
{
    if (!s) return 0;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f') ++s;
    bool neg = false;
    if (*s == '-' || *s == '+') neg = (*s++ == '-');
    unsigned long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + (unsigned long long)(*s - '0');
    // A minus sign wraps around: "-1" gives 18446744073709551615.
    return neg ? 0 - v : v;
}

// Digits come out lowest first into tmp and are copied back in reverse: 255 in radix 16 yields 15
// and 15, so "ff". buf comes without a length, so the caller must have room for the digits, any
// sign and the terminator, which is 65 units for a full 64-bit value in radix 2.
template <class C> C* toText(unsigned long long v, bool neg, C* buf, int radix)
{
    if (radix < 2 || radix > 36) radix = 10;
    char tmp[72];
    int n = 0;
    // Runs at least once, so 0 prints as "0".
    do
    {
        int d = (int)(v % (unsigned)radix);
        tmp[n++] = (char)(d < 10 ? '0' + d : 'a' + d - 10);
        v /= (unsigned)radix;
    } while (v);
    C* p = buf;
    if (neg) *p++ = '-';
    while (n) *p++ = (C)tmp[--n];
    *p = 0;
    return buf;
}

/* The formatter. Numbers go through the C library's snprintf one conversion
   at a time; text is copied in the format's own character type. */

template <class C> void appendText(std::basic_string<C>& out, const C* s, size_t len,
                                   int width, bool left)
{
    int pad = width > (int)len ? width - (int)len : 0;
    if (!left) out.append((size_t)pad, (C)' ');
    out.append(s, len);
    if (left) out.append((size_t)pad, (C)' ');
}

inline std::u16string otherText(const char* s) { return toUtf16(s, ansiCodePage()); }
inline std::string otherText(const char16_t* s) { return fromUtf16(s, ansiCodePage()); }

// Walks the format and rebuilds each conversion as a narrow spec for snprintf. With "%-5d" and 42,
// spec becomes "%-5", the type letter is added, and "42" plus three spaces is appended. Arguments
// are fetched strictly in format order, so a branch that took the wrong type would upset the ones
// after it.
template <class C> void formatTo(std::basic_string<C>& out, const C* fmt, va_list ap)
{
    typedef typename std::conditional<std::is_same<C, char>::value, char16_t, char>::type other;
    while (*fmt)
    {
        if (*fmt != '%')
        {
            out += *fmt++;
            continue;
        }
        // Kept so that a conversion that is unknown or cut short can be copied out as written.
        const C* start = fmt++;
        if (*fmt == '%')
        {
            out += (C)'%';
            ++fmt;
            continue;
        }
        std::string spec = "%";
        bool left = false;
        while (*fmt == '-' || *fmt == '+' || *fmt == ' ' || *fmt == '#' || *fmt == '0')
        {
            if (*fmt == '-') left = true;
            spec += (char)*fmt++;
        }
        int width = -1;
        if (*fmt == '*')
        {
            width = va_arg(ap, int);
            // As in C, a negative width from an argument means left alignment within its absolute
            // value.
            if (width < 0) { left = true; spec += '-'; width = -width; }
            ++fmt;
        }
        else if (*fmt >= '0' && *fmt <= '9')
        {
            width = 0;
            while (*fmt >= '0' && *fmt <= '9') width = width * 10 + (*fmt++ - '0');
        }
        if (width >= 0) spec += std::to_string(width);
        int prec = -1;
        if (*fmt == '.')
        {
            ++fmt;
            prec = 0;
            if (*fmt == '*')
            {
                prec = va_arg(ap, int);
                ++fmt;
            }
            else
                while (*fmt >= '0' && *fmt <= '9') prec = prec * 10 + (*fmt++ - '0');
            // A negative precision taken from an argument counts as none given.
            if (prec >= 0) spec += "." + std::to_string(prec);
        }
        // length modifiers
        std::string len;
        bool wideArg = false, narrowArg = false;
        // "I64" becomes "ll"; "I32" is dropped because a plain int already has 32 bits.
        for (;;)
        {
            if (*fmt == 'h') { len += 'h'; ++fmt; }
            else if (*fmt == 'l') { len += 'l'; ++fmt; }
            else if (*fmt == 'L' || *fmt == 'z' || *fmt == 'j' || *fmt == 't') { len += (char)*fmt++; }
            else if (*fmt == 'I' && fmt[1] == '6' && fmt[2] == '4') { len += "ll"; fmt += 3; }
            else if (*fmt == 'I' && fmt[1] == '3' && fmt[2] == '2') { fmt += 3; }
            else break;
        }
        C conv = *fmt;
        if (!conv)
        {
            out.append(start, (size_t)(fmt - start));
            break;
        }
        ++fmt;
        // For text, a single h or l decides the character type; "hh" and "ll" do not.
        if (len == "h") narrowArg = true;
        if (len == "l" || len == "w") wideArg = true;
        switch (conv)
        {
        case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
        {
            std::string sp = spec + len + (char)conv;
            char num[128];
            bool isSigned = conv == 'd' || conv == 'i';
            // va_arg must name the type that was passed. char and short arguments arrive promoted
            // to int, so "h" and "hh" share the last branch.
            if (len == "ll" || len == "j")
                isSigned ? snprintf(num, sizeof(num), sp.c_str(), va_arg(ap, long long))
                         : snprintf(num, sizeof(num), sp.c_str(), va_arg(ap, unsigned long long));
            else if (len == "l")
                isSigned ? snprintf(num, sizeof(num), sp.c_str(), va_arg(ap, long))
                         : snprintf(num, sizeof(num), sp.c_str(), va_arg(ap, unsigned long));
            else if (len == "z" || len == "t")
                snprintf(num, sizeof(num), sp.c_str(), va_arg(ap, size_t));
            else
                isSigned ? snprintf(num, sizeof(num), sp.c_str(), va_arg(ap, int))
                         : snprintf(num, sizeof(num), sp.c_str(), va_arg(ap, unsigned int));
            for (const char* p = num; *p; ++p) out += (C)*p;
            break;
        }
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        {
            // "l" has no effect on floating conversions, so only "L" is passed on.
            std::string sp = spec + (len == "L" ? "L" : "") + (char)conv;
            char num[512];
            if (len == "L") snprintf(num, sizeof(num), sp.c_str(), va_arg(ap, long double));
            else snprintf(num, sizeof(num), sp.c_str(), va_arg(ap, double));
            for (const char* p = num; *p; ++p) out += (C)*p;
            break;
        }
        case 'p':
        {
            char num[64];
            snprintf(num, sizeof(num), (spec + "p").c_str(), va_arg(ap, void*));
            for (const char* p = num; *p; ++p) out += (C)*p;
            break;
        }
        case 'c': case 'C':
        {
            bool other_ = (conv == 'C') || (std::is_same<C, char>::value ? wideArg : narrowArg);
            int v = va_arg(ap, int);
            std::basic_string<C> t;
            if (other_)
            {
                other o[2] = {(other)v, 0};
                t = otherText(o);
            }
            else
                t.assign(1, (C)v);
            appendText(out, t.data(), t.size(), width, left);
            break;
        }
        case 's': case 'S':
        {
            // S asks for the other character type, as does l in a char format or h in a char16_t
            // format; plain s takes the format's own. The c conversions follow the same rule.
            bool other_ = (conv == 'S') || (std::is_same<C, char>::value ? wideArg : narrowArg);
            std::basic_string<C> t;
            if (other_)
            {
                const other* s = va_arg(ap, const other*);
                if (s) t = otherText(s);
                else
                    for (const char* p = "(null)"; *p; ++p) t += (C)*p;
            }
            else
            {
                const C* s = va_arg(ap, const C*);
                if (s)
                {
                    size_t n = 0;
                    while (s[n] && (prec < 0 || (int)n < prec)) ++n;
                    appendText(out, s, n, width, left);
                    break;
                }
                for (const char* p = "(null)"; *p; ++p) t += (C)*p;
            }
            size_t n = t.size();
            // Here precision counts units after conversion, so a null under "%.3s" prints as
            // "(nu".
            if (prec >= 0 && (size_t)prec < n) n = (size_t)prec;
            appendText(out, t.data(), n, width, left);
            break;
        }
        // The argument is still taken, so the conversions after it read their own.
        case 'n':
            (void)va_arg(ap, void*); // never written: a format must not store through an argument
            break;
        // No argument is consumed: "%k" comes out as "%k".
        default:
            out.append(start, (size_t)(fmt - start));
            break;
        }
    }
}

// Formats in full first, then copies what fits. With count 4, "hello" leaves "hel" and a zero in
// buf and returns -1, while "abc" fits and returns 3. A null buf or a zero count returns -1 with
// nothing written; a null fmt gives an empty string and 0.
template <class C> int formatBounded(C* buf, size_t count, const C* fmt, va_list ap)
{
    if (!buf || count == 0) return -1;
    std::basic_string<C> s;
    if (fmt) formatTo(s, fmt, ap);
    size_t n = s.size();
    bool cut = n > count - 1;
    if (cut) n = count - 1;
    memcpy(buf, s.data(), n * sizeof(C));
    buf[n] = 0;
    return cut ? -1 : (int)n;
}

} // namespace

long long ttoi64(const char* s) { return parseInt64(s); }
long long ttoi64(const char16_t* s) { return parseInt64(s); }
unsigned long long ttoui64(const char* s) { return parseUInt64(s); }
unsigned long long ttoui64(const char16_t* s) { return parseUInt64(s); }

double ttof(const char* s)
{
    std::string t = narrowNumberText(s);
    return t.empty() ? 0.0 : strtod(t.c_str(), nullptr);
}
double ttof(const char16_t* s)
{
    std::string t = narrowNumberText(s);
    return t.empty() ? 0.0 : strtod(t.c_str(), nullptr);
}

char* i64tot(long long v, char* buf, int radix)
{
    // Only radix 10 shows a sign; -1 in radix 16 prints its bits, "ffffffffffffffff". Negating in
    // unsigned arithmetic keeps the smallest long long from overflowing.
    bool neg = radix == 10 && v < 0;
    return toText(neg ? 0 - (unsigned long long)v : (unsigned long long)v, neg, buf, radix);
}
char16_t* i64tot(long long v, char16_t* buf, int radix)
{
    bool neg = radix == 10 && v < 0;
    return toText(neg ? 0 - (unsigned long long)v : (unsigned long long)v, neg, buf, radix);
}
char* ui64tot(unsigned long long v, char* buf, int radix) { return toText(v, false, buf, radix); }
char16_t* ui64tot(unsigned long long v, char16_t* buf, int radix)
{
    return toText(v, false, buf, radix);
}

int vtcsprintf(char* buf, size_t count, const char* fmt, va_list ap)
{
    return formatBounded(buf, count, fmt, ap);
}
int vtcsprintf(char16_t* buf, size_t count, const char16_t* fmt, va_list ap)
{
    return formatBounded(buf, count, fmt, ap);
}

int tcsprintf(char* buf, size_t count, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = formatBounded(buf, count, fmt, ap);
    va_end(ap);
    return r;
}
int tcsprintf(char16_t* buf, size_t count, const char16_t* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = formatBounded(buf, count, fmt, ap);
    va_end(ap);
    return r;
}

std::string strprintf(const char* fmt, ...)
{
    std::string s;
    va_list ap;
    va_start(ap, fmt);
    if (fmt) formatTo(s, fmt, ap);
    va_end(ap);
    return s;
}
std::u16string strprintf(const char16_t* fmt, ...)
{
    std::u16string s;
    va_list ap;
    va_start(ap, fmt);
    if (fmt) formatTo(s, fmt, ap);
    va_end(ap);
    return s;
}

namespace
{

// Cuts in place by writing a new terminator, so text must be writable. Only the space character
// counts; tabs stay. Text of nothing but spaces becomes empty.
template <class C> C* trimRight(C* text)
{
    if (!text) return nullptr;
    size_t n = tcslen(text);
    while (n && text[n - 1] == ' ') --n;
    text[n] = 0;
    return text;
}

template <class C> C* trimLeft(C* text)
{
    if (!text) return nullptr;
    size_t skip = 0;
    while (text[skip] == ' ') ++skip;
    if (skip)
    {
        size_t i = 0;
        // Copies up to and including the terminator. With two spaces before "ab", skip is 2 and
        // three units move: a, b and the zero. The start pointer stays the same, so the caller's
        // pointer remains good.
        do
            text[i] = text[i + skip];
        while (text[i++]);
    }
    return text;
}

// Looks at one UTF-16 unit. Surrogates lie outside all these ranges, so a pair counts 1 + 1, which
// is also 2.
bool isWideUnit(char16_t c)
{
    return (c >= 0x1100 && c <= 0x115F) ||  // Hangul Jamo leading consonants
           (c >= 0x2E80 && c <= 0x303E) ||  // CJK radicals, symbols, punctuation
           (c >= 0x3041 && c <= 0x33FF) ||  // kana, Bopomofo, CJK compatibility
           (c >= 0x3400 && c <= 0x4DBF) ||  // CJK extension A
           (c >= 0x4E00 && c <= 0x9FFF) ||  // CJK unified ideographs
           (c >= 0xA000 && c <= 0xA4CF) ||  // Yi
           (c >= 0xAC00 && c <= 0xD7A3) ||  // Hangul syllables
           (c >= 0xF900 && c <= 0xFAFF) ||  // CJK compatibility ideographs
           (c >= 0xFE30 && c <= 0xFE4F) ||  // CJK compatibility forms
           (c >= 0xFF01 && c <= 0xFF60) ||  // full-width forms
           (c >= 0xFFE0 && c <= 0xFFE6);
}

} // namespace

char* strtrimA(char* text) { return trimRight(text); }
char16_t* wcstrim(char16_t* text) { return trimRight(text); }
char* strltrimA(char* text) { return trimLeft(text); }
char16_t* wcsltrim(char16_t* text) { return trimLeft(text); }

// Counts display columns rather than units: "a" followed by U+4E2D gives 1 + 2 = 3.
int wcslen_a(const char16_t* text)
{
    if (!text) return 0;
    int width = 0;
    for (; *text; ++text) width += isWideUnit(*text) ? 2 : 1;
    return width;
}

} // namespace zelk::rtl
