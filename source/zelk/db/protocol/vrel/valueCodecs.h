#pragma once
// Byte encodings of the numeric field types inside a record image.
//
// Every function works on a field's bytes (record pointer + field position)
// with the definition's type, length and decimals. Integers are little-endian
// unless said otherwise. No codec reports an error: a length a codec does not
// handle reads as 0 and is not written; a value that does not fit keeps its
// low bytes (integers), or becomes zero bytes (packed decimal) or zero
// (MySQL DECIMAL).
//
//   integers      signed (1, 15): 1, 2, 3, 4, 8 bytes, 3 bytes sign-extended;
//                 unsigned (3, 4, 7, 14, 16, 19, 20, 52, 54, 55, 59): 1 to 8;
//                 MySQL date and time (46 to 49): 3 to 8, zero-extended
//   Float (2), BFloat (9)   IEEE float (len 4) or double (len 8, 10: first 8)
//   Bit (16)      big-endian: the low len bytes, most significant first
//   Numeric (8), Numericsa (18), Numericsts (17)
//                 zoned ASCII digits of |value| x 10^decimals, the sign in the
//                 last character (8, 18: an overpunch letter; 17: '+'/'-')
//   Decimal (5), Money (6)
//                 packed BCD, two digits a byte, the sign in the last nibble
//                 (0xD negative; 0xC written for positive)
//   Currency (19) a signed 64-bit count of 1/10000 units
//   myDecimal (62) MySQL's binary DECIMAL (decimalCodec)

#include "blobData.h"

#include <cstdint>
#include <cstring>

namespace zelk::db::protocol::vrel
{

/* ----- raw little-endian access ---------------------------------------------------- */

// The first n (0 to 8) bytes at p as a zero-extended little-endian number.
inline unsigned long long loadLE(const void* p, unsigned int n)
{
    unsigned long long v = 0;
    memcpy(&v, p, n);
    return v;
}

// The low n (0 to 8) bytes of v at p, little-endian.
inline void storeLE(void* p, unsigned int n, unsigned long long v) { memcpy(p, &v, n); }

// The first n (1 to 8) bytes at p as a big-endian number.
inline unsigned long long loadBE(const void* p, unsigned int n)
{
    return __builtin_bswap64(loadLE(p, n)) >> (64 - 8 * n);
}

// The low n (1 to 8) bytes of v at p, most significant first.
inline void storeBE(void* p, unsigned int n, unsigned long long v)
{
    storeLE(p, n, __builtin_bswap64(v << (64 - 8 * n)));
}

/* ----- integers and floating point ------------------------------------------------- */

long long readValue64(unsigned char type, unsigned short len, const void* field);
void storeValue64(unsigned char type, unsigned short len, void* field, long long value);

double readValueDbl(unsigned char type, unsigned short len, const void* field);
void storeValueDbl(unsigned char type, unsigned short len, void* field, double value);

// The low len bytes of value reversed, the other bytes zero, for len 2 to 8;
// value itself for any other len. Converts a Bit field both ways.
inline unsigned long long bitFieldByteOrder(unsigned int len, unsigned long long value)
{
    if (len < 2 || len > 8) return value;
    return __builtin_bswap64(value) >> (64 - 8 * len);
}

// The low n bytes of value reversed for n 2 to 4; value for n 1; else 0.
inline unsigned int byteSwapBySize(unsigned int value, int n)
{
    switch (n)
    {
    case 1: return value;
    case 2: return ((value & 0xFF) << 8) | ((value >> 8) & 0xFF);
    case 3: return ((value & 0xFF) << 16) | (value & 0xFF00) | ((value >> 16) & 0xFF);
    case 4: return __builtin_bswap32(value);
    default: return 0;
    }
}

// The stored image of a Bit field of size bytes holding v: the low size bytes
// of v, most significant first in memory; v itself for size 1 and for sizes
// outside 2 to 8.
inline long long toBigEndian(int size, long long v)
{
    return (long long)bitFieldByteOrder((unsigned int)size, (unsigned long long)v);
}

/* ----- Currency ----------------------------------------------------------------------- */

// An amount as its stored count of 1/10000 units, rounded half away from
// zero (2.71828 -> 27183, -2.71828 -> -27183); out-of-range amounts saturate
// and NaN stores 0.
long long currencyFromDouble(double amount);
inline double currencyToDouble(long long stored) { return (double)stored / 10000.0; }

// A decimal text as its stored count, digits past the fourth decimal cut off
// (toward zero): "2.71828" -> 27182, "1.15" -> 11500. Leading blanks and a
// sign are taken; parsing stops at the first other character.
long long currencyFromText(const char* text);
long long currencyFromText(const char16_t* text);

/* ----- zoned numeric and packed decimal ------------------------------------------------ */

// Zoned fields of 1 to 255 bytes; the sign character of a Numericsts field
// other than '-' (a blank one too) reads positive. A value with more digits
// than the field keeps its low digits.
double readValueNumeric(unsigned char type, unsigned short len, unsigned char decimals,
                        const void* field);
void storeValueNumeric(unsigned char type, unsigned short len, unsigned char decimals,
                       void* field, double value);

// Fields of 1 to 14 bytes are decoded; longer ones read 0.
double readValueDecimal(unsigned char type, unsigned short len, unsigned char decimals,
                        const void* field);
void storeValueDecimal(unsigned char type, unsigned short len, unsigned char decimals,
                       void* field, double value);

/* ----- MySQL binary DECIMAL -------------------------------------------------------------- */

// Bytes of a MySQL DECIMAL(precision, scale) value.
unsigned int decimalStorageLen(unsigned int precision, unsigned int scale);

// Room a decimalCodec text needs: a sign, up to 65 digits (80 from damaged
// bytes whose groups hold more than nine digits), the point, the terminator.
const unsigned int DECIMAL_TEXT_SIZE = 96;

// The digits of a DECIMAL(P, S) are cut into groups of nine from the decimal
// point; a full group is 4 big-endian bytes, a leftover of r digits takes
// dig2bytes[r] bytes. Field order: leading partial integer group, full
// integer groups, full fraction groups, trailing partial fraction group. A
// negative value has every byte inverted; then the top bit of the first byte
// is inverted, so byte order is numeric order within one P and S.
struct decimalCodec
{
    static constexpr unsigned char ERROR_TOO_MANY_DIGITS = 212;
    static constexpr unsigned int MAX_PRECISION = 65;
    static constexpr unsigned int MAX_SCALE = 30;

    unsigned int groups[8];  // leading partial group (if any) first
    unsigned int signMask;   // 0 positive, all ones negative
    unsigned char precision; // P
    unsigned char scale;     // S
    unsigned char intFullBytes;      // (I / 9) * 4
    unsigned char fracFullBytes;     // (S / 9) * 4
    unsigned char intPartialBytes;   // dig2bytes[I % 9]
    unsigned char fracPartialBytes;  // dig2bytes[S % 9]
    unsigned char error;             // 0 or ERROR_TOO_MANY_DIGITS

    // Sets P and S (P is held to 65, S to 30 and to P), the byte counts, and
    // clears the sign and the error.
    void init(unsigned int precision, unsigned int scale);
    unsigned int storedLen() const
    {
        return intPartialBytes + intFullBytes + fracFullBytes + fracPartialBytes;
    }
    unsigned int intDigits() const { return (unsigned int)precision - scale; }

    // Decodes the field's bytes (left unchanged). Bytes that encode no
    // number (a group above its digits: all-zero bytes, for one) decode as
    // zero and give false; so does a zero with the sign of a negative value,
    // whose image no writer makes.
    bool readStored(const unsigned char* field);
    // Encodes into storedLen() bytes.
    void writeStored(unsigned char* field) const;

    // The value as text ("-123.45", scale digits after the point) into out of
    // at least DECIMAL_TEXT_SIZE bytes; returns the text's length.
    unsigned int toString(char* out) const;

    // Parses plain digits with an optional leading '-' and one '.'; leading
    // zeros of the integer part are not counted. More integer digits than
    // P - S set error to 212 and leave the value zero; fraction digits past S
    // are cut off. Zero is always positive, so it has one stored image.
    void fromString(const char* text);
};

// The image of zero of a DECIMAL(P, S) into its storedLen() bytes: what a
// field of the type holds in place of no value, since zero bytes are no
// number.
void storeDecimalZero(unsigned int precision, unsigned int scale, void* field);

/* ----- blob data pointers ------------------------------------------------------------------ */

// A blob field holds lenBytes (1 to 4) of data length, then the 4-byte handle
// slot that names its data (blobData.h), then 4 bytes nobody reads. The data
// lies outside the record image; a stale or empty handle reads as null.
inline const unsigned char* blobDataPointer(const void* field, unsigned int lenBytes)
{
    return resolveBlobHandle(readBlobHandle((const unsigned char*)field + lenBytes));
}
// Names data from a blob field through a handle of owner; the data must
// live as long as the owner keeps its handles.
inline void setBlobDataPointer(void* field, unsigned int lenBytes, const void* data,
                               blobSlots& owner)
{
    unsigned char* slot = (unsigned char*)field + lenBytes;
    writeBlobHandle(slot, owner.add(data));
    memset(slot + 4, 0, 4);
}

} // namespace zelk::db::protocol::vrel
