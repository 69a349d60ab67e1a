/*
 * Converts the numeric encodings of a record image to and from native integers, doubles and text.
 * The field readers and writers check type and length first; a combination they do not handle
 * reads as 0 or leaves the field untouched. Zoned and packed writers take rounded digits from
 * fixedDigits, and their readers hand digits and sign to digitsValue. MySQL DECIMAL goes through
 * decimalCodec, whose groups and signMask carry the value between bytes and text; init must run
 * first, because the other methods rely on its byte counts. Integers are copied straight into
 * native variables, which needs a little-endian machine.
 */
#include "valueCodecs.h"
#include "hotPath.h"
#include "fieldTypes.h"

#include <charconv>
#include <cmath>

namespace zelk::db::protocol::vrel
{

namespace
{

enum intGroup
{
    g_none,
    g_signed,
    g_unsigned,
    g_myTime
};

// Types outside the three groups map to g_none, which handles refuses at any length, so
// readValue64 gives 0 and storeValue64 writes nothing.
inline intGroup integerGroup(unsigned char type)
{
    switch (type)
    {
    case ft_integer:
    case ft_autoinc: return g_signed;
    case ft_date:
    case ft_time:
    case ft_logical:
    case ft_uinteger:
    case ft_bit:
    case ft_currency:
    case ft_timestamp:
    case ft_autoIncUnsigned:
    case ft_enum:
    case ft_set:
    case ft_myyear: return g_unsigned;
    case ft_mydate:
    case ft_mytime:
    case ft_mydatetime:
    case ft_mytimestamp: return g_myTime;
    default: return g_none;
    }
}

// Guards loadLE and storeLE, which copy through an 8-byte variable that a larger len would
// overrun. Signed lengths 5 to 7 are refused because readValue64 would otherwise take them for 8
// bytes.
inline bool handles(intGroup g, unsigned short len)
{
    switch (g)
    {
    case g_signed: return len == 1 || len == 2 || len == 3 || len == 4 || len == 8;
    case g_unsigned: return len >= 1 && len <= 8;
    case g_myTime: return len >= 3 && len <= 8;
    default: return false;
    }
}

// Powers of ten up to 10^22 are exact in a double and 10^23 is not, so the table ends where exact
// division does.
const double g_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Parses a number as atof does: leading blanks, a sign, then a decimal
// number; 0 when nothing can be read.
double parseDouble(const char* s, const char* end)
{
    while (s < end && (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' ||
                       *s == '\f'))
        ++s;
    bool neg = false;
    // from_chars accepts no leading '+', so the sign is consumed here and applied to the result.
    if (s < end && (*s == '+' || *s == '-')) neg = (*s++ == '-');
    double v = 0;
    auto r = std::from_chars(s, end, v, std::chars_format::general);
    if (r.ec != std::errc()) return 0.0;
    return neg ? -v : v;
}

// Builds "<sign><digits with a point before the last decimals>" from a run of
// digit characters (which may hold anything: parsing stops where atof would)
// and parses it. When the run is all decimal digits and small enough the
// value is computed directly; both ways give the correctly rounded number.
double digitsValue(char sign, const char* digits, unsigned int n, unsigned int decimals)
{
    // Nineteen decimal digits cannot overflow 64 bits, and 22 is the last index of g_pow10.
    if (decimals <= 22 && n <= 19)
    {
        unsigned long long v = 0;
        unsigned int i = 0;
        for (; i < n && digits[i] >= '0' && digits[i] <= '9'; ++i)
            v = v * 10 + (unsigned long long)(digits[i] - '0');
        // Up to 2^53 the conversion to double is exact, so the division is the only rounding step:
        // 12345 with 2 decimals gives 123.45. A character that is no digit leaves i short of n and
        // sends the run to the text route below.
        if (i == n && v <= (1ull << 53))
        {
            double d = (double)v / g_pow10[decimals];
            return sign == '-' ? -d : d;
        }
    }
    char text[600];
    unsigned int pos = 0;
    text[pos++] = sign;
    unsigned int intDigits = n > decimals ? n - decimals : 0;
    if (n + decimals + 4 > sizeof(text)) return 0.0;
    memcpy(text + pos, digits, intDigits);
    pos += intDigits;
    text[pos++] = '.';
    // A run shorter than decimals needs zeros right after the point: the digit 5 with 3 decimals
    // is laid out as .005.
    for (unsigned int i = n; i < decimals; ++i) text[pos++] = '0';
    memcpy(text + pos, digits + intDigits, n - intDigits);
    pos += n - intDigits;
    return parseDouble(text, text + pos);
}

// The digits of |value| with decimals fraction digits, rounded as printf's
// "%.*f" rounds, without the point. Returns their count, or -1 when value is
// not finite or the digits do not fit.
int fixedDigits(double value, unsigned int decimals, char* out, unsigned int cap)
{
    if (!std::isfinite(value)) return -1;
    char text[700];
    // A finite double has at most 309 integer digits, so with the point and up to 255 decimals the
    // text fits.
    auto r = std::to_chars(text, text + sizeof(text), std::fabs(value),
                           std::chars_format::fixed, (int)decimals);
    if (r.ec != std::errc()) return -1;
    unsigned int n = 0;
    for (const char* p = text; p < r.ptr; ++p)
    {
        // Dropping the point scales the number by 10^decimals: 1.5 with 2 decimals gives the
        // digits 150.
        if (*p == '.') continue;
        if (n >= cap) return -1;
        out[n++] = *p;
    }
    return (int)n;
}

// Zoned and packed fields longer than this are not numbers of this system.
const unsigned int MAX_ZONED_LEN = 255;
// Fourteen bytes hold 27 digits and the sign nibble; readValueDecimal sizes its digit buffer by
// this limit.
const unsigned int MAX_PACKED_READ_LEN = 14;

inline bool isZoned(unsigned char type)
{
    return type == ft_numeric || type == ft_numericsa || type == ft_numericsts;
}

// The position of a letter carries both digit and sign: the index modulo 10 is the digit, and an
// index of 10 or more means negative. J here and q in the second table are both at index 11, a
// negative 1.
const char g_numericSign[] = "{ABCDEFGHI}JKLMNOPQR";
const char g_numericsaSign[] = "PQRSTUVWXYpqrstuvwxy";

// Works in integers by appending exactly four decimals to the integer digits, so no binary
// rounding enters. For "1.15" v goes through 1, 11 and 115, then two padding zeros make 11500.
// Null or empty text gives 0.
template <class C> long long currencyFromTextT(const C* s)
{
    if (!s) return 0;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\v' || *s == '\f')
        ++s;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = (*s++ == '-');
    const unsigned long long limit = 0x7FFFFFFFFFFFFFFFull;
    unsigned long long v = 0;
    bool over = false;
    for (; *s >= '0' && *s <= '9'; ++s)
    {
        unsigned long long d = (unsigned long long)(*s - '0');
        // Testing before the multiplication keeps v from wrapping. The flag stays set, so whatever
        // later digits do to v is replaced by the limit at the end.
        if (v > (limit - d) / 10) over = true;
        else v = v * 10 + d;
    }
    int frac = 0;
    if (*s == '.')
        for (++s; *s >= '0' && *s <= '9'; ++s)
            if (frac < 4)
            {
                unsigned long long d = (unsigned long long)(*s - '0');
                if (v > (limit - d) / 10) over = true;
                else v = v * 10 + d;
                ++frac;
            }
    for (; frac < 4; ++frac)
    {
        if (v > limit / 10) over = true;
        else v *= 10;
    }
    // The limit is applied before the sign, so negative overflow ends at minus the largest value,
    // one above the minimum that currencyFromDouble can return.
    if (over) v = limit;
    return neg ? -(long long)v : (long long)v;
}

} // namespace

// Signed types are sign-extended and the others zero-extended, so an 8-byte unsigned value with
// its top bit set comes back negative. A Bit field is loaded as little-endian like the rest;
// bitFieldByteOrder turns it into its number.
VREL_HOT long long readValue64(unsigned char type, unsigned short len, const void* field)
{
    intGroup g = integerGroup(type);
    if (!handles(g, len)) return 0;
    if (g == g_signed)
    {
        switch (len)
        {
        case 1: return (signed char)*(const unsigned char*)field;
        case 2: { short v; memcpy(&v, field, 2); return v; }
        case 3:
        {
            // The left shift moves the sign bit of the three bytes to bit 31 and the right shift
            // copies it down: FE FF FF becomes 0xFFFFFE00, then -2.
            int v = (int)(loadLE(field, 3) << 8);
            return v >> 8;
        }
        case 4: { int v; memcpy(&v, field, 4); return v; }
        default: { long long v; memcpy(&v, field, 8); return v; }
        }
    }
    return (long long)loadLE(field, len);
}

void storeValue64(unsigned char type, unsigned short len, void* field, long long value)
{
    // Only the low len bytes are kept, so 300 in a one-byte field is stored as 44. Signed and
    // unsigned types need no separate handling here.
    if (handles(integerGroup(type), len)) storeLE(field, len, (unsigned long long)value);
}

double readValueDbl(unsigned char type, unsigned short len, const void* field)
{
    if (type != ft_float && type != ft_bfloat) return 0.0;
    if (len == 4)
    {
        float f;
        memcpy(&f, field, 4);
        return f;
    }
    // A ten-byte field uses only its first 8 bytes; storeValueDbl leaves the other two as they
    // were.
    if (len == 8 || len == 10)
    {
        double d;
        memcpy(&d, field, 8);
        return d;
    }
    return 0.0;
}

void storeValueDbl(unsigned char type, unsigned short len, void* field, double value)
{
    if (type != ft_float && type != ft_bfloat) return;
    if (len == 4)
    {
        float f = (float)value;
        memcpy(field, &f, 4);
    }
    else if (len == 8 || len == 10)
        memcpy(field, &value, 8);
}

long long currencyFromDouble(double amount)
{
    double x = std::round(amount * 10000.0);
    // NaN would fail both range tests below and reach the integer cast, whose result is then
    // undefined.
    if (std::isnan(x)) return 0;
    // The literal rounds to 2^63, the first double too large for long long, so >= is needed to
    // keep the cast in range.
    if (x >= 9223372036854775807.0) return 0x7FFFFFFFFFFFFFFFll;
    if (x <= -9223372036854775808.0) return (long long)0x8000000000000000ull;
    return (long long)x;
}

long long currencyFromText(const char* text) { return currencyFromTextT(text); }
long long currencyFromText(const char16_t* text) { return currencyFromTextT(text); }

// Decodes a copy, since the sign letter in the last place has to be replaced by its digit. For
// ft_numeric, "12J" with 2 decimals finds J at index 11, which turns the digits into 121 with a
// minus and gives -1.21.
double readValueNumeric(unsigned char type, unsigned short len, unsigned char decimals,
                        const void* field)
{
    if (!isZoned(type) || len == 0 || len > MAX_ZONED_LEN) return 0.0;
    const char* p = (const char*)field;
    char digits[256];
    memcpy(digits, p, len);
    char sign = '+';
    unsigned int n = len;
    if (type == ft_numericsts)
    {
        sign = digits[len - 1];
        --n;
    }
    else
    {
        const char* table = type == ft_numeric ? g_numericSign : g_numericsaSign;
        const char* hit = (const char*)memchr(table, digits[len - 1], 20);
        // A last character outside the table, such as a plain digit, stays in place and the value
        // reads as positive.
        if (hit && digits[len - 1])
        {
            int i = (int)(hit - table);
            digits[len - 1] = (char)('0' + i % 10);
            if (i >= 10) sign = '-';
        }
    }
    // A sign character other than '-' (a blank in an empty field) is positive.
    if (sign != '-') sign = '+';
    return digitsValue(sign, digits, n, decimals);
}

// Reverses readValueNumeric: -1.21 with 2 decimals in a 4-byte ft_numeric field gives the digits
// 121, padded to 0121, and the last 1 becomes the letter at index 11, so "012J" is stored.
void storeValueNumeric(unsigned char type, unsigned short len, unsigned char decimals,
                       void* field, double value)
{
    if (!isZoned(type) || len == 0 || len > MAX_ZONED_LEN) return;
    char digits[700];
    int n = fixedDigits(value, decimals, digits, sizeof(digits));
    // NaN and infinities are stored as zero; resetting value also makes the sign positive.
    if (n < 0)
    {
        n = 1;
        digits[0] = '0';
        value = 0;
    }
    char out[MAX_ZONED_LEN];
    unsigned int want = type == ft_numericsts ? len - 1u : len;
    // The last want digits, zero-padded on the left (a value too large for
    // the field keeps its low digits, as integers keep their low bytes).
    for (unsigned int i = 0; i < want; ++i)
    {
        // src is negative for places left of the first digit. With 12345 in 3 places n - want is
        // 2, so 345 is kept.
        int src = n - (int)want + (int)i;
        out[i] = src >= 0 ? digits[src] : '0';
    }
    bool negative = value < 0;
    if (type == ft_numericsts)
        out[len - 1] = negative ? '-' : '+';
    else
    {
        const char* table = type == ft_numeric ? g_numericSign : g_numericsaSign;
        int d = out[len - 1] - '0';
        out[len - 1] = table[d + (negative ? 10 : 0)];
    }
    memcpy(field, out, len);
}

double readValueDecimal(unsigned char type, unsigned short len, unsigned char decimals,
                        const void* field)
{
    if ((type != ft_decimal && type != ft_money) || len == 0 || len > MAX_PACKED_READ_LEN)
        return 0.0;
    const unsigned char* p = (const unsigned char*)field;
    static const char hex[] = "0123456789abcdef";
    char digits[2 * MAX_PACKED_READ_LEN];
    unsigned int n = 0;
    for (unsigned int i = 0; i < len; ++i)
    {
        // A nibble above 9 becomes a letter, which takes digitsValue off its integer route.
        digits[n++] = hex[p[i] >> 4];
        // The low nibble of the last byte is the sign, not a digit: 12 3D gives the digits 123 and
        // a minus, which is -1.23 with 2 decimals.
        if (i + 1 < len) digits[n++] = hex[p[i] & 0xF];
    }
    char sign = (p[len - 1] & 0xF) == 0xD ? '-' : '+';
    return digitsValue(sign, digits, n, decimals);
}

void storeValueDecimal(unsigned char type, unsigned short len, unsigned char decimals,
                       void* field, double value)
{
    if ((type != ft_decimal && type != ft_money) || len == 0) return;
    unsigned char* out = (unsigned char*)field;
    char digits[700];
    int n = fixedDigits(value, decimals, digits, sizeof(digits));
    unsigned int want = 2u * len - 1; // digit nibbles in front of the sign
    // Unlike the zoned writer, this one does not keep the low digits of a value that is too large;
    // the zero bytes it leaves read back as 0.
    if (n < 0 || (unsigned int)n > want)
    {
        memset(out, 0, len);
        return;
    }
    // For -1.23 with 2 decimals in 3 bytes, want is 5 and pad is 2, so the nibbles are 0 0 1 2 3 D
    // and the field holds 00 12 3D.
    unsigned int pad = want - (unsigned int)n;
    unsigned char sign = value < 0 ? 0xD : 0xC;
    for (unsigned int i = 0; i < len; ++i)
    {
        unsigned int hi = 2 * i, lo = 2 * i + 1;
        unsigned int h = hi < pad ? 0 : (unsigned int)(digits[hi - pad] - '0');
        unsigned int l = lo == want ? sign : (lo < pad ? 0 : (unsigned int)(digits[lo - pad] - '0'));
        out[i] = (unsigned char)((h << 4) | l);
    }
}

/* ----- MySQL binary DECIMAL ----- */

namespace
{

// Both tables are indexed by a digit count. A group of r digits must stay below g_pow10u[r], the
// bound readStored checks.
const unsigned char g_dig2bytes[10] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 4};
const unsigned int g_pow10u[10] = {1,      10,      100,      1000,      10000,
                                   100000, 1000000, 10000000, 100000000, 1000000000};

// Writes v with at least width digits (zero-padded); returns the count.
inline unsigned int writeDigits(char* out, unsigned int v, unsigned int width)
{
    char tmp[10];
    unsigned int n = 0;
    // The body runs once even for 0, so a zero yields one digit at width 0. Digits come out lowest
    // first and are reversed below.
    do
    {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < width) tmp[n++] = '0';
    for (unsigned int i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return n;
}

// Callers pass at most nine characters, all digits, so the result stays below 10^9 and fits 32
// bits.
inline unsigned int digitsValueU(const char* s, unsigned int n)
{
    unsigned int v = 0;
    for (unsigned int i = 0; i < n; ++i) v = v * 10 + (unsigned int)(s[i] - '0');
    return v;
}

} // namespace

// DECIMAL(14, 4) has 10 integer digits, a full group of 4 bytes and 1 byte for the leftover digit,
// and 4 fraction digits in 2 bytes, 7 bytes in all.
unsigned int decimalStorageLen(unsigned int precision, unsigned int scale)
{
    decimalCodec c;
    c.init(precision, scale);
    return c.storedLen();
}

void decimalCodec::init(unsigned int p, unsigned int s)
{
    if (p > MAX_PRECISION) p = MAX_PRECISION;
    if (s > MAX_SCALE) s = MAX_SCALE;
    // Comparing with the already limited precision keeps p - s from wrapping below zero.
    if (s > p) s = p;
    precision = (unsigned char)p;
    scale = (unsigned char)s;
    unsigned int i = p - s;
    intFullBytes = (unsigned char)((i / 9) * 4);
    fracFullBytes = (unsigned char)((s / 9) * 4);
    intPartialBytes = g_dig2bytes[i % 9];
    fracPartialBytes = g_dig2bytes[s % 9];
    signMask = 0;
    error = 0;
    memset(groups, 0, sizeof(groups));
}

// Undoes writeStored. For DECIMAL(3, 1) the bytes 7E FA have the top bit clear, hence a negative
// value; flipping that bit and inverting both bytes gives 01 05, the groups 1 and 5, so -1.5.
bool decimalCodec::readStored(const unsigned char* field)
{
    unsigned char bytes[32];
    unsigned int len = storedLen();
    // A precision of 0 has no bytes, so field is not read and the result is a valid zero.
    if (len == 0)
    {
        signMask = 0;
        memset(groups, 0, sizeof(groups));
        return true;
    }
    memcpy(bytes, field, len);
    signMask = (bytes[0] & 0x80) ? 0 : 0xFFFFFFFFu;
    bytes[0] ^= 0x80;
    if (signMask)
        for (unsigned int i = 0; i < len; ++i) bytes[i] = (unsigned char)~bytes[i];
    unsigned int g = 0, pos = 0;
    memset(groups, 0, sizeof(groups));
    if (intPartialBytes)
    {
        groups[g++] = (unsigned int)loadBE(bytes, intPartialBytes);
        pos += intPartialBytes;
    }
    for (unsigned int k = 0; k < (unsigned int)(intFullBytes + fracFullBytes) / 4u; ++k, pos += 4)
        groups[g++] = (unsigned int)loadBE(bytes + pos, 4);
    if (fracPartialBytes) groups[g++] = (unsigned int)loadBE(bytes + pos, fracPartialBytes);

    // Each group holds at most its digits.
    bool number = true;
    bool zero = true;
    for (unsigned int k = 0; k < g; ++k)
    {
        unsigned int digits = 9;
        if (k == 0 && intPartialBytes) digits = intDigits() % 9u;
        else if (k == g - 1 && fracPartialBytes) digits = scale % 9u;
        // Two zero bytes in a DECIMAL(3, 1) invert to a first group of 127, above the 99 that two
        // digits allow, so they are rejected here.
        number = number && (digits == 9 ? groups[k] <= 999999999u : groups[k] < g_pow10u[digits]);
        zero = zero && groups[k] == 0;
    }
    if (!number) memset(groups, 0, sizeof(groups));
    if (!number || zero)
    {
        // The sign must be looked at before it is cleared: it alone tells a plain zero from the
        // negative one, 7F FF for DECIMAL(3, 1).
        const bool negativeZero = number && signMask;
        signMask = 0;
        return number && !negativeZero;
    }
    return true;
}

void storeDecimalZero(unsigned int precision, unsigned int scale, void* field)
{
    decimalCodec c;
    c.init(precision, scale);
    // init has just cleared the groups and the sign, so this writes 80 00 for DECIMAL(3, 1).
    c.writeStored((unsigned char*)field);
}

void decimalCodec::writeStored(unsigned char* field) const
{
    unsigned int len = storedLen();
    if (len == 0) return;
    unsigned char bytes[32];
    unsigned int g = 0, pos = 0;
    if (intPartialBytes)
    {
        storeBE(bytes, intPartialBytes, groups[g++]);
        pos += intPartialBytes;
    }
    for (unsigned int k = 0; k < (unsigned int)(intFullBytes + fracFullBytes) / 4u; ++k, pos += 4)
        storeBE(bytes + pos, 4, groups[g++]);
    if (fracPartialBytes) storeBE(bytes + pos, fracPartialBytes, groups[g]);
    // -1.5 in DECIMAL(3, 1) goes from 01 05 to FE FA here and to 7E FA after the flip, which sorts
    // below 81 05, the image of 1.5.
    if (signMask)
        for (unsigned int i = 0; i < len; ++i) bytes[i] = (unsigned char)~bytes[i];
    bytes[0] ^= 0x80;
    memcpy(field, bytes, len);
}

unsigned int decimalCodec::toString(char* out) const
{
    char* p = out;
    if (signMask) *p++ = '-';
    unsigned int g = 0;
    bool written = false;
    if (intPartialBytes)
    {
        if (groups[g]) p += writeDigits(p, groups[g], 0), written = true;
        ++g;
    }
    for (unsigned int k = 0; k < intFullBytes / 4u; ++k, ++g)
    {
        // After the first written digit, later groups need all nine places: the groups 1 and 5
        // print as 1000000005, while leading zero groups print nothing.
        if (written) p += writeDigits(p, groups[g], 9);
        else if (groups[g]) p += writeDigits(p, groups[g], 0), written = true;
    }
    // A value below one still gets a digit before the point, as in 0.50.
    if (!written) *p++ = '0';
    if (scale)
    {
        *p++ = '.';
        for (unsigned int k = 0; k < fracFullBytes / 4u; ++k, ++g)
            p += writeDigits(p, groups[g], 9);
        // Zeros at the front of a fraction group count: 5 in a two-digit group prints as 05.
        if (fracPartialBytes)
            p += writeDigits(p, groups[g], scale - 9u * (fracFullBytes / 4u));
    }
    *p = 0;
    return (unsigned int)(p - out);
}

// Fills the groups that writeStored and toString use. "12.5" for DECIMAL(5, 2) is padded to 012,
// giving group 12, and its fraction is extended to 50, giving group 50. Null or empty text gives
// zero without an error.
void decimalCodec::fromString(const char* text)
{
    error = 0;
    signMask = 0;
    memset(groups, 0, sizeof(groups));
    if (!text) return;
    if (*text == '-')
    {
        signMask = 0xFFFFFFFFu;
        ++text;
    }
    const char* intBegin = text;
    while (*intBegin == '0') ++intBegin;
    const char* intEnd = intBegin;
    while (*intEnd >= '0' && *intEnd <= '9') ++intEnd;
    unsigned int intLen = (unsigned int)(intEnd - intBegin);
    const unsigned int intDigitsMax = intDigits();
    if (intLen > intDigitsMax)
    {
        // 1234 for DECIMAL(5, 2) ends here, with four digits where three fit. The groups are still
        // zero, so clearing the sign is enough to leave a clean zero.
        error = ERROR_TOO_MANY_DIGITS;
        signMask = 0;
        return;
    }
    // The integer digits right-aligned in I places.
    char digits[MAX_PRECISION];
    // Padding on the left puts the group borders at fixed places, counted from the decimal point.
    unsigned int pad = intDigitsMax - intLen;
    memset(digits, '0', pad);
    memcpy(digits + pad, intBegin, intLen);
    unsigned int g = 0, pos = 0;
    unsigned int lead = intDigitsMax % 9;
    if (intPartialBytes)
    {
        groups[g++] = digitsValueU(digits, lead);
        pos = lead;
    }
    for (unsigned int k = 0; k < intFullBytes / 4u; ++k, pos += 9)
        groups[g++] = digitsValueU(digits + pos, 9);

    // The fraction digits, missing ones counting as trailing zeros.
    char frac[MAX_SCALE];
    memset(frac, '0', sizeof(frac));
    if (*intEnd == '.')
    {
        const char* f = intEnd + 1;
        // The terminator is no digit, so a short fraction ends the loop and keeps the zeros
        // already filled in.
        for (unsigned int i = 0; i < scale && f[i] >= '0' && f[i] <= '9'; ++i) frac[i] = f[i];
    }
    pos = 0;
    for (unsigned int k = 0; k < fracFullBytes / 4u; ++k, pos += 9)
        groups[g++] = digitsValueU(frac + pos, 9);
    if (fracPartialBytes) groups[g] = digitsValueU(frac + pos, scale % 9u);

    bool zero = true;
    for (unsigned int v : groups) zero &= (v == 0);
    // Cutting can reduce a negative number to zero, as -0.001 at scale 2; with its sign kept,
    // writeStored would produce an image that readStored reports as false.
    if (zero) signMask = 0;
}

} // namespace zelk::db::protocol::vrel
