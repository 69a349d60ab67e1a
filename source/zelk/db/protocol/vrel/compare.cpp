/*
 * Supplies three-way comparisons for stored field values: negative, zero or positive as the left
 * operand sorts before, with or after the right. getCompFunc turns a field type, length, prefix
 * size and flags into one function pointer, so those choices are made once and not per comparison.
 * The k structs say how characters or bytes compare; the fixed, prefixed and blob templates locate
 * the data and its length and hand it to one of them. Number comparisons take their width from a
 * template argument and ignore the byte count. Nothing here keeps mutable state.
 */
#include "compare.h"
#include "fieldTypes.h"
#include "valueCodecs.h"

#include <cstring>

namespace zelk::db::protocol::vrel
{

namespace
{

// Record data can start at any address, for example behind a 1-byte length prefix. Reading it
// through a plain char16_t pointer would break the compiler's alignment and aliasing assumptions.
typedef char16_t __attribute__((aligned(1), may_alias)) unalignedUnit;

// Compares instead of subtracting, since a difference could overflow for signed values or wrap for
// unsigned ones.
template <class T> inline int sign3(T a, T b) { return (a > b) - (a < b); }

/* ----- integers ----- */

template <unsigned N> inline long long loadSigned(const char* p)
{
    if constexpr (N == 1) return (signed char)*p;
    else if constexpr (N == 2) { short v; memcpy(&v, p, 2); return v; }
    else if constexpr (N == 3) return (int)(loadLE(p, 3) << 8) >> 8;
    else if constexpr (N == 4) { int v; memcpy(&v, p, 4); return v; }
    else { long long v; memcpy(&v, p, 8); return v; }
}

template <unsigned N> int compSigned(const char* l, const char* r, unsigned int)
{
    return sign3(loadSigned<N>(l), loadSigned<N>(r));
}

template <unsigned N> int compUnsigned(const char* l, const char* r, unsigned int)
{
    return sign3(loadLE(l, N), loadLE(r, N));
}

// The bits of right missing in left, as a signed number of N bytes.
template <unsigned N> int compBit(const char* l, const char* r, unsigned int)
{
    // Zero means that left has every bit set that right has. For one byte, left 0x01 and right
    // 0x03 leave 0x02 and give 1; left 0 and right 0x80 leave the top bit and give -1.
    unsigned long long d = loadLE(r, N) & ~loadLE(l, N);
    if (!d) return 0;
    return (d >> (8 * N - 1)) & 1 ? -1 : 1;
}

// Both operands zero-extended from their first N bytes, then as the 8-byte
// bit test.
template <unsigned N> int compBitBytes(const char* l, const char* r, unsigned int)
{
    if constexpr (N == 0) return 0;
    else
    {
        unsigned long long d = loadLE(r, N) & ~loadLE(l, N);
        if (!d) return 0;
        // Only an 8-byte value can reach bit 63, so shorter ones never give -1: left 0 and right
        // 0x80 in one byte give 1 here, but -1 in compBit<1>.
        return (d >> 63) ? -1 : 1;
    }
}

int compFloat(const char* l, const char* r, unsigned int)
{
    float a, b;
    memcpy(&a, l, 4);
    memcpy(&b, r, 4);
    // A NaN on either side fails both tests and so compares as equal.
    return a < b ? -1 : (a > b ? 1 : 0);
}

int compDouble(const char* l, const char* r, unsigned int)
{
    double a, b;
    memcpy(&a, l, 8);
    memcpy(&b, r, 8);
    return a < b ? -1 : (a > b ? 1 : 0);
}

/* ----- texts and bytes; n counts bytes ----- */

inline unsigned char foldA(unsigned char c) { return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c; }
// Folds ASCII letters only; other letters still differ by case.
inline char16_t foldW(char16_t c) { return (c >= u'A' && c <= u'Z') ? (char16_t)(c + 32) : c; }

// Zero bytes are data here, and all n bytes count.
struct kBytes
{
    static int cmp(const char* l, const char* r, unsigned int n) { return memcmp(l, r, n); }
};

struct kText
{
    static int cmp(const char* l, const char* r, unsigned int n) { return strncmp(l, r, n); }
};

// Folding to lower case also decides the order: "_" (0x5F) sorts before "Z", which is compared as
// "z" (0x7A), although it follows "Z" in plain byte order. A zero found in both values at the same
// place ends the comparison as equal.
struct kTextCI
{
    static int cmp(const char* l, const char* r, unsigned int n)
    {
        const unsigned char* a = (const unsigned char*)l;
        const unsigned char* b = (const unsigned char*)r;
        for (unsigned int i = 0; i < n; ++i)
        {
            unsigned char x = foldA(a[i]), y = foldA(b[i]);
            if (x != y) return x < y ? -1 : 1;
            if (!x) return 0;
        }
        return 0;
    }
};

struct kWide
{
    static int cmp(const char* l, const char* r, unsigned int n)
    {
        const unalignedUnit* a = (const unalignedUnit*)l;
        const unalignedUnit* b = (const unalignedUnit*)r;
        // The count is in bytes, so it is halved; an odd last byte is ignored (5 bytes are 2
        // units).
        for (unsigned int i = 0, units = n / 2; i < units; ++i)
        {
            char16_t x = a[i], y = b[i];
            if (x != y) return x < y ? -1 : 1;
            if (!x) return 0;
        }
        return 0;
    }
};

struct kWideCI
{
    static int cmp(const char* l, const char* r, unsigned int n)
    {
        const unalignedUnit* a = (const unalignedUnit*)l;
        const unalignedUnit* b = (const unalignedUnit*)r;
        for (unsigned int i = 0, units = n / 2; i < units; ++i)
        {
            char16_t x = foldW(a[i]), y = foldW(b[i]);
            if (x != y) return x < y ? -1 : 1;
            if (!x) return 0;
        }
        return 0;
    }
};

// UTF-16 units compared as numbers; a zero unit does not end the value.
struct kUnits
{
    static int cmp(const char* l, const char* r, unsigned int n)
    {
        const unalignedUnit* a = (const unalignedUnit*)l;
        const unalignedUnit* b = (const unalignedUnit*)r;
        for (unsigned int i = 0, units = n / 2; i < units; ++i)
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        return 0;
    }
};

template <class K> int compFixed(const char* l, const char* r, unsigned int n)
{
    return K::cmp(l, r, n);
}

// After equal data over the shorter length: whole values put the shorter
// first; a prefix comparison is equal unless the left value is the shorter.
template <bool Whole> inline int lengthOrder(unsigned int ll, unsigned int rl)
{
    // With equal data, lengths 5 and 3 give 1 for whole values but 0 for a prefix comparison;
    // lengths 3 and 5 give -1 in both.
    if constexpr (Whole) return sign3(ll, rl);
    else return ll < rl ? -1 : 0;
}

template <unsigned PW, class K, bool Whole>
int compPrefixed(const char* l, const char* r, unsigned int)
{
    unsigned int ll = (unsigned int)loadLE(l, PW);
    unsigned int rl = (unsigned int)loadLE(r, PW);
    // The prefixes count bytes, for wide text too. Reading stops at the shorter length, so neither
    // value is read past its end.
    int c = K::cmp(l + PW, r + PW, ll < rl ? ll : rl);
    if (c) return c;
    return lengthOrder<Whole>(ll, rl);
}

template <unsigned LB, class K, bool Whole, bool Field>
int compBlob(const char* l, const char* r, unsigned int)
{
    unsigned int ll = (unsigned int)loadLE(l, LB);
    unsigned int rl = (unsigned int)loadLE(r, LB);
    const char* ld = (const char*)blobDataPointer(l, LB);
    // The left operand holds a pointer to its data behind the length. The right one does so only
    // when it is a field as well; otherwise its bytes follow the length directly.
    const char* rd = Field ? (const char*)blobDataPointer(r, LB) : r + LB;
    // A null data pointer counts as an empty value whatever its length says. The zero length then
    // keeps the pointer out of K::cmp.
    if (!ld) ll = 0;
    if (!rd) rl = 0;
    const unsigned int n = ll < rl ? ll : rl;
    int c = n ? K::cmp(ld, rd, n) : 0;
    if (c) return c;
    return lengthOrder<Whole>(ll, rl);
}

/* ----- selection ----- */

// Index of an integer width: 1, 2, 3, 4, 8 bytes -> 0 to 4; -1 otherwise.
inline int widthIndex(unsigned short len)
{
    switch (len)
    {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    case 8: return 4;
    default: return -1;
    }
}

const compFunc g_signed[5] = {compSigned<1>, compSigned<2>, compSigned<3>, compSigned<4>,
                              compSigned<8>};
const compFunc g_unsigned[5] = {compUnsigned<1>, compUnsigned<2>, compUnsigned<3>,
                                compUnsigned<4>, compUnsigned<8>};
const compFunc g_bit[5] = {compBit<1>, compBit<2>, compBit<3>, compBit<4>, compBit<8>};
const compFunc g_bitBytes[9] = {compBitBytes<0>, compBitBytes<1>, compBitBytes<2>,
                                compBitBytes<3>, compBitBytes<4>, compBitBytes<5>,
                                compBitBytes<6>, compBitBytes<7>, compBitBytes<8>};

} // namespace

// Recognises the comparison by its address. It has to live in this source because compSigned is
// local to it.
bool isSignedCompare4(compFunc f) { return f == compSigned<4>; }

namespace
{

// Lengths above 8 test the first eight bytes only.
inline compFunc bitBytes(unsigned short len) { return g_bitBytes[len > 8 ? 8 : len]; }

template <class K> compFunc prefixed(unsigned int prefixSize, bool whole)
{
    // Any prefix size other than 1 is read as a 2-byte prefix, whereas blobComp answers null for a
    // size outside 1 to 4.
    if (prefixSize == 1) return whole ? compPrefixed<1, K, true> : compPrefixed<1, K, false>;
    return whole ? compPrefixed<2, K, true> : compPrefixed<2, K, false>;
}

template <class K, unsigned LB> compFunc blobOf(bool whole, bool field)
{
    if (whole) return field ? compBlob<LB, K, true, true> : compBlob<LB, K, true, false>;
    return field ? compBlob<LB, K, false, true> : compBlob<LB, K, false, false>;
}

template <class K> compFunc blobComp(unsigned int prefixSize, bool whole, bool field)
{
    switch (prefixSize)
    {
    case 1: return blobOf<K, 1>(whole, field);
    case 2: return blobOf<K, 2>(whole, field);
    case 3: return blobOf<K, 3>(whole, field);
    case 4: return blobOf<K, 4>(whole, field);
    default: return nullptr;
    }
}

} // namespace

// The result is null for an unlisted type or an unsupported blob prefix size, so it must be
// checked before it is called.
compFunc getCompFunc(unsigned char type, unsigned short len, char flagsChar,
                     unsigned int prefixSize)
{
    const unsigned char flags = (unsigned char)flagsChar;
    const bool ci = (flags & COMP_CASE_INSENSITIVE) != 0;
    const bool bit = (flags & COMP_BIT_TEST) != 0;
    const bool whole = (flags & COMP_WHOLE_VALUE) != 0;
    const bool field = (flags & COMP_FIELD) != 0;
    const int w = widthIndex(len);

    switch (type)
    {
    case ft_integer:
    case ft_autoinc:
    case ft_currency:
        if (w >= 0) return bit ? g_bit[w] : g_signed[w];
        // Without a matching integer width the bit flag has no effect and the bytes are compared
        // in storage order.
        return ci ? compFixed<kTextCI> : compFixed<kBytes>;
    case ft_date:
    case ft_time:
    case ft_logical:
    case ft_uinteger:
    case ft_timestamp:
    case ft_mydate:
    case ft_autoIncUnsigned:
    case ft_enum:
    case ft_set:
    case ft_mytime_num_cmp:
    case ft_mydatetime_num_cmp:
    case ft_mytimestamp_num_cmp:
    case ft_myyear:
        // Widths 1, 2, 3, 4 and 8 take the sign from their own top bit; other lengths go through
        // the zero-extended test.
        if (bit) return w >= 0 ? g_bit[w] : bitBytes(len);
        return w >= 0 ? g_unsigned[w] : compFixed<kBytes>;
    case ft_bit:
        // Big-endian storage: byte order is numeric order.
        return bit ? bitBytes(len) : compFixed<kBytes>;
    case ft_float:
        if (len == 4) return compFloat;
        if (len == 8) return compDouble;
        return ci ? compFixed<kWideCI> : compFixed<kWide>;
    case ft_string:
    // Without case folding, bytes behind a zero still count; with it, a zero shared by both values
    // ends the comparison.
    case ft_mychar: return ci ? compFixed<kTextCI> : compFixed<kBytes>;
    case ft_zstring:
    case ft_note: return ci ? compFixed<kTextCI> : compFixed<kText>;
    case ft_wstring:
    case ft_mywchar: return ci ? compFixed<kWideCI> : compFixed<kBytes>;
    case ft_wzstring: return ci ? compFixed<kWideCI> : compFixed<kWide>;
    case ft_mytime:
    case ft_mydatetime:
    case ft_mytimestamp:
    // These types ignore all flags and compare by bytes alone.
    case ft_mydecimal: return compFixed<kBytes>;
    case ft_lstring:
    case ft_myvarchar:
        return ci ? prefixed<kTextCI>(prefixSize, whole) : prefixed<kText>(prefixSize, whole);
    case ft_myvarbinary:
        return ci ? prefixed<kTextCI>(prefixSize, whole) : prefixed<kBytes>(prefixSize, whole);
    case ft_mywvarchar:
        return ci ? prefixed<kWideCI>(prefixSize, whole) : prefixed<kWide>(prefixSize, whole);
    case ft_mywvarbinary:
        // Zero units are data unless case folding is asked for, because kWideCI stops at a zero
        // shared by both values.
        return ci ? prefixed<kWideCI>(prefixSize, whole) : prefixed<kUnits>(prefixSize, whole);
    case ft_mytext:
        return ci ? blobComp<kTextCI>(prefixSize, whole, field)
                  : blobComp<kText>(prefixSize, whole, field);
    case ft_myblob:
    case ft_mygeometry:
    case ft_myjson:
        return ci ? blobComp<kTextCI>(prefixSize, whole, field)
                  : blobComp<kBytes>(prefixSize, whole, field);
    default: return nullptr;
    }
}

} // namespace zelk::db::protocol::vrel
