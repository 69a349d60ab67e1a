/*
 * Checks the codecs that turn values into stored field bytes and back: integers, floating point,
 * big-endian bit fields, currency, zoned and packed decimals, MySQL DECIMAL and blob pointers.
 * Tables pair a value with its expected byte image, and the same bytes are then decoded, so a
 * mistake shared by writer and reader still shows against the image. Refused types and sizes are
 * tried on buffers filled with nonzero markers, which tells an untouched field from one
 * overwritten with zeros.
 */
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>

#include <boost/test/unit_test.hpp>

#include <cfloat>
#include <cmath>
#include <climits>
#include <string>
#include <vector>

using namespace zelk::db::protocol::vrel;

namespace
{

// Takes an explicit length, so zero bytes inside an image are kept.
std::string bytes(const unsigned char* p, size_t n) { return std::string((const char*)p, n); }

// Turns bytes into text such as "44 33 22 11", which makes a failed comparison readable.
std::string hex(const std::string& s)
{
    static const char* d = "0123456789ABCDEF";
    std::string r;
    // The unsigned type keeps c >> 4 within 0 to 15; a signed byte from 80 up could give a
    // negative index.
    for (unsigned char c : s)
    {
        r += d[c >> 4];
        r += d[c & 15];
        r += ' ';
    }
    // Drops the last separator; the check is needed because pop_back on an empty string is
    // undefined.
    if (!r.empty()) r.pop_back();
    return r;
}

} // namespace

BOOST_AUTO_TEST_SUITE(valueCodecs)

// Round trips of the integer codec at every size it handles: min, max, zero
// and -1 keep their value; sizes it does not handle read 0 and are not written.
BOOST_AUTO_TEST_CASE(integer_round_trips)
{
    // Indexed by field length in bytes. The zeros at 0, 5, 6 and 7 are fillers for lengths the
    // loop below does not use.
    const long long smin[9] = {0, -128, -32768, -8388608, INT_MIN, 0, 0, 0, LLONG_MIN};
    const long long smax[9] = {0, 127, 32767, 8388607, INT_MAX, 0, 0, 0, LLONG_MAX};
    for (unsigned char type : {ft_integer, ft_autoinc})
        for (unsigned short len : {1, 2, 3, 4, 8})
            for (long long v : {smin[len], smax[len], 0ll, -1ll, 1ll})
            {
                unsigned char f[8] = {0};
                storeValue64(type, len, f, v);
                BOOST_TEST_CONTEXT("type " << (int)type << " len " << len << " value " << v)
                BOOST_TEST(readValue64(type, len, f) == v);
            }
    for (unsigned char type : {ft_uinteger, ft_logical, ft_enum, ft_set, ft_myyear,
                               ft_autoIncUnsigned, ft_currency, ft_bit, ft_date, ft_time})
        for (unsigned short len = 1; len <= 8; ++len)
        {
            // Length 8 is handled apart because shifting a 64-bit value by 64 is undefined. For
            // length 3 the result is 2^24 - 1 = 16777215.
            unsigned long long max = len == 8 ? ~0ull : (1ull << (8 * len)) - 1;
            for (unsigned long long v : {0ull, 1ull, max})
            {
                unsigned char f[8] = {0};
                storeValue64(type, len, f, (long long)v);
                BOOST_TEST_CONTEXT("type " << (int)type << " len " << len)
                BOOST_TEST((unsigned long long)readValue64(type, len, f) == v);
            }
        }
    // Each byte of the test value differs, so a lost or swapped byte shows: with length 3 the
    // field must read back 0x060708. Lengths start at 3 because 2 is refused for these types, as
    // checked further down.
    for (unsigned char type : {ft_mydate, ft_mytime, ft_mydatetime, ft_mytimestamp})
        for (unsigned short len = 3; len <= 8; ++len)
        {
            unsigned char f[8] = {0};
            storeValue64(type, len, f, 0x0102030405060708ll);
            unsigned long long mask = len == 8 ? ~0ull : (1ull << (8 * len)) - 1;
            BOOST_TEST((unsigned long long)readValue64(type, len, f) == (0x0102030405060708ull & mask));
        }

    // A 3-byte field of all ones: -1 signed, 16777215 unsigned.
    const unsigned char ones[8] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    BOOST_TEST(readValue64(ft_integer, 3, ones) == -1);
    BOOST_TEST(readValue64(ft_uinteger, 3, ones) == 16777215);
    // The little-endian image.
    unsigned char f[8] = {0};
    storeValue64(ft_integer, 4, f, 0x11223344);
    BOOST_TEST(hex(bytes(f, 4)) == "44 33 22 11");
    // A Currency value keeps its sign through its 8 bytes.
    storeValue64(ft_currency, 8, f, -27183);
    BOOST_TEST(readValue64(ft_currency, 8, f) == -27183);

    // Sizes and types outside the codec.
    for (unsigned short len : {5, 6, 7, 9})
    {
        // Storing 0 would clear g[0] if the call wrote anything, so the 1 shows that the field was
        // left alone. Sixteen bytes leave room for the length of 9.
        unsigned char g[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        storeValue64(ft_integer, len, g, 0);
        BOOST_TEST(g[0] == 1);
        BOOST_TEST(readValue64(ft_integer, len, g) == 0);
    }
    unsigned char g[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    storeValue64(ft_mydate, 2, g, 0);
    storeValue64(ft_string, 4, g, 0);
    storeValue64(ft_uinteger, 9, g, 0);
    BOOST_TEST(g[0] == 7);
    // The bytes are all 7, so a result of 0 comes from the refused type and not from the content.
    BOOST_TEST(readValue64(ft_float, 4, g) == 0);
    BOOST_TEST(readValue64(ft_mytime, 2, g) == 0);
}

BOOST_AUTO_TEST_CASE(floating_point)
{
    unsigned char f[10] = {0};
    storeValueDbl(ft_float, 4, f, 0.1);
    // Four bytes hold only a float, so the value to expect is 0.1 rounded to float, not the double
    // 0.1.
    BOOST_TEST(readValueDbl(ft_float, 4, f) == (double)0.1f);
    for (unsigned short len : {8, 10})
        for (double v : {0.1, -DBL_MAX, DBL_MIN, 0.0, -1e300})
        {
            storeValueDbl(ft_bfloat, len, f, v);
            BOOST_TEST(readValueDbl(ft_bfloat, len, f) == v);
        }
    double d;
    // A 10-byte field carries an ordinary double in its first 8 bytes, which is why doubles
    // survive length 10 exactly.
    storeValueDbl(ft_float, 10, f, 2.5);
    memcpy(&d, f, 8);
    BOOST_TEST(d == 2.5);
    unsigned char g[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    storeValueDbl(ft_float, 2, g, 3.0);
    storeValueDbl(ft_integer, 8, g, 3.0);
    BOOST_TEST(g[0] == 1);
    BOOST_TEST(readValueDbl(ft_float, 2, g) == 0.0);
    BOOST_TEST(readValueDbl(ft_integer, 8, g) == 0.0);
}

BOOST_AUTO_TEST_CASE(bit_order_and_swaps)
{
    unsigned long long v = bitFieldByteOrder(3, 1 * 65536 + 2 * 256 + 3);
    unsigned char f[8];
    memcpy(f, &v, 8);
    BOOST_TEST(hex(bytes(f, 8)) == "01 02 03 00 00 00 00 00");
    // Applying the same size again restores the number, so one function serves both directions.
    BOOST_TEST(bitFieldByteOrder(3, v) == 0x010203u);
    BOOST_TEST(bitFieldByteOrder(8, 0x0102030405060708ull) == 0x0807060504030201ull);
    // Bytes above the size are dropped: only CCDD is swapped, and AABB is gone.
    BOOST_TEST(bitFieldByteOrder(2, 0xAABBCCDDull) == 0xDDCCull);
    // Sizes 1 and 9 return the input whole, including the bytes above the size.
    BOOST_TEST(bitFieldByteOrder(1, 0xAABBull) == 0xAABBull);
    BOOST_TEST(bitFieldByteOrder(9, 0xAABBull) == 0xAABBull);
    BOOST_TEST(byteSwapBySize(0x11223344u, 1) == 0x11223344u);
    BOOST_TEST(byteSwapBySize(0x11223344u, 2) == 0x4433u);
    BOOST_TEST(byteSwapBySize(0x11223344u, 3) == 0x443322u);
    BOOST_TEST(byteSwapBySize(0x11223344u, 4) == 0x44332211u);
    // An unhandled size gives 0 here, whereas bitFieldByteOrder hands its input back.
    BOOST_TEST(byteSwapBySize(0x11223344u, 5) == 0u);
    unsigned char be[4];
    storeBE(be, 3, 0xABCDEF);
    BOOST_TEST(hex(bytes(be, 3)) == "AB CD EF");
    BOOST_TEST(loadBE(be, 3) == 0xABCDEFu);
}

// toBigEndian gives the number whose memory image is the stored Bit field:
// the low size bytes, most significant first.
BOOST_AUTO_TEST_CASE(big_endian_images_are_the_stored_bit_fields)
{
    // The values include set bytes above the smaller sizes and a negative number, so both
    // functions must ignore what does not fit. Only the first size bytes of the image are
    // compared.
    for (int size = 2; size <= 8; ++size)
        for (long long v : {1LL, 0x0102LL, 0x7F0000000000AB01LL, -2LL})
        {
            unsigned char stored[8] = {};
            storeBE(stored, (unsigned int)size, (unsigned long long)v);
            const long long image = toBigEndian(size, v);
            unsigned char converted[8] = {};
            memcpy(converted, &image, 8);
            BOOST_TEST(hex(bytes(converted, (size_t)size)) == hex(bytes(stored, (size_t)size)),
                       "size " << size << " value " << v);
            // Converting twice gives the low bytes back without sign extension: -2 at size 2
            // returns as 0xFFFE, which is 65534. Size 8 avoids a shift by 64.
            const long long low = size == 8 ? v : v & ((1LL << (8 * size)) - 1);
            BOOST_TEST(toBigEndian(size, image) == low);
        }
    // The value 1 stands in the last byte of the image.
    const long long one = toBigEndian(3, 1);
    unsigned char f[8];
    memcpy(f, &one, 8);
    BOOST_TEST(hex(bytes(f, 8)) == "00 00 01 00 00 00 00 00");
    // Sizes outside 2 to 8, negative ones included, return the value unchanged.
    BOOST_TEST(toBigEndian(1, 0x1234) == 0x1234);
    BOOST_TEST(toBigEndian(0, 0x1234) == 0x1234);
    BOOST_TEST(toBigEndian(9, 0x1234) == 0x1234);
    BOOST_TEST(toBigEndian(-1, 0x1234) == 0x1234);
}

BOOST_AUTO_TEST_CASE(currency_rounds_half_away_from_zero)
{
    struct row
    {
        double amount;
        long long stored;
    };
    // The stored number counts ten-thousandths: 2.71828 becomes 27182.8 and rounds to 27183, and
    // -0.00005 becomes -0.5 and rounds to -1. Amounts beyond 64 bits stop at the nearest limit
    // instead of wrapping.
    const row rows[] = {{2.71828, 27183},  {-2.71828, -27183}, {0.00005, 1},
                        {-0.00005, -1},    {1.23454, 12345},   {-1.23454, -12345},
                        {-1.5, -15000},    {0.0, 0},           {-0.00004, 0},
                        {1e30, LLONG_MAX}, {-1e30, LLONG_MIN}};
    for (const row& r : rows)
    {
        BOOST_TEST_CONTEXT(r.amount)
        BOOST_TEST(currencyFromDouble(r.amount) == r.stored);
    }
    // NaN has no nearest integer and is stored as 0.
    BOOST_TEST(currencyFromDouble(std::nan("")) == 0);
    BOOST_TEST(currencyToDouble(27183) == 2.7183);
    BOOST_TEST(currencyToDouble(5) == 0.0005);

    // Text is cut after four decimals, not rounded: "2.71828" gives 27182 where the double gives
    // 27183. For the same reason "-0.00009" gives 0.
    BOOST_TEST(currencyFromText("2.71828") == 27182);
    BOOST_TEST(currencyFromText("1.15") == 11500);
    BOOST_TEST(currencyFromText(u"-1.15") == -11500);
    BOOST_TEST(currencyFromText("  +12") == 120000);
    BOOST_TEST(currencyFromText("-0.00009") == 0);
    BOOST_TEST(currencyFromText("abc") == 0);
    // The cast picks the narrow-text form, since a bare nullptr names no character type.
    BOOST_TEST(currencyFromText((const char*)nullptr) == 0);
    BOOST_TEST(currencyFromText("99999999999999999999") == LLONG_MAX);
}

BOOST_AUTO_TEST_CASE(zoned_numeric)
{
    struct row
    {
        unsigned char type;
        unsigned short len;
        unsigned char decimals;
        double value;
        const char* image;
    };
    const row rows[] = {
        {ft_numeric, 5, 2, -56.78, "0567Q"},  {ft_numeric, 5, 2, 56.78, "0567H"},
        {ft_numeric, 5, 2, 56.70, "0567{"},   {ft_numeric, 5, 2, -56.70, "0567}"},
        {ft_numericsts, 5, 2, -56.78, "5678-"}, {ft_numericsts, 5, 2, 56.78, "5678+"},
        {ft_numericsa, 5, 2, -56.78, "0567x"}, {ft_numericsa, 5, 2, 56.78, "0567X"},
        {ft_numeric, 4, 0, 0, "000{"},        {ft_numeric, 6, 3, 1.235, "00123E"},
        {ft_numericsa, 3, 0, -7, "00w"},      {ft_numeric, 8, 6, 12.345678, "1234567H"},
    };
    for (const row& r : rows)
    {
        BOOST_TEST_CONTEXT("type " << (int)r.type << " value " << r.value)
        {
            char f[16] = {0};
            storeValueNumeric(r.type, r.len, r.decimals, f, r.value);
            // The length is passed because the field has no terminator of its own.
            BOOST_TEST(std::string(f, r.len) == r.image);
            BOOST_TEST(readValueNumeric(r.type, r.len, r.decimals, f) == r.value);
        }
    }
    // Images read as written by others.
    BOOST_TEST(readValueNumeric(ft_numeric, 5, 2, "0567}") == -56.70);
    BOOST_TEST(readValueNumeric(ft_numeric, 5, 2, "0567{") == 56.70);
    // A plain digit in last place carries no sign and reads as positive.
    BOOST_TEST(readValueNumeric(ft_numeric, 5, 2, "05678") == 56.78);
    // A blank field reads as zero.
    BOOST_TEST(readValueNumeric(ft_numeric, 5, 2, "     ") == 0.0);
    // More decimals than digits: the point goes in front of zeros.
    BOOST_TEST(readValueNumeric(ft_numeric, 2, 3, "1B") == 0.012);
    // A value too large keeps its low digits.
    char f[8] = {0};
    storeValueNumeric(ft_numeric, 3, 0, f, 12345);
    // Of 12345 only 345 fits in three places, and the final 5 with a positive sign is written as
    // E.
    BOOST_TEST(std::string(f, 3) == "34E");
    BOOST_TEST(readValueNumeric(ft_string, 3, 0, f) == 0.0);
}

BOOST_AUTO_TEST_CASE(packed_decimal)
{
    struct row
    {
        unsigned short len;
        unsigned char decimals;
        double value;
        const char* image;
    };
    // Each byte holds two digits, except that the last half byte is the sign, C for positive and D
    // for negative; len bytes thus carry 2 * len - 1 digits. The value 1.5 with two decimals is
    // 150, giving 00 15 0C.
    const row rows[] = {
        {3, 2, 1.5, "00 15 0C"},         {3, 2, -1.5, "00 15 0D"},
        {3, 0, 12, "00 01 2C"},          {1, 0, 0, "0C"},
        {4, 2, -99999.99, "99 99 99 9D"}, {8, 4, 123456789.0123, "00 12 34 56 78 90 12 3C"},
        {2, 0, 999, "99 9C"},
    };
    for (const row& r : rows)
    {
        BOOST_TEST_CONTEXT("value " << r.value)
        {
            unsigned char f[16] = {0};
            storeValueDecimal(ft_decimal, r.len, r.decimals, f, r.value);
            BOOST_TEST(hex(bytes(f, r.len)) == r.image);
            // Written as ft_decimal and read as ft_money, which shows that both types share one
            // format.
            BOOST_TEST(readValueDecimal(ft_money, r.len, r.decimals, f) == r.value);
        }
    }
    // Too many digits: zero bytes.
    unsigned char f[4] = {1, 1, 1, 1};
    // Two bytes hold three digits and 1000 needs four. Unlike the integer codec on a refused size,
    // this one does write the field, as the markers turn to zeros.
    storeValueDecimal(ft_decimal, 2, 0, f, 1000);
    BOOST_TEST(hex(bytes(f, 2)) == "00 00");
    // Decimals count towards the limit: 1000 with two of them is 100000, six digits where three
    // bytes hold five.
    storeValueDecimal(ft_decimal, 3, 2, f, 1000);
    BOOST_TEST(hex(bytes(f, 3)) == "00 00 00");
    // Any sign nibble but D reads positive; 14 bytes are decoded, 15 are not.
    const unsigned char pos[2] = {0x12, 0x3F};
    BOOST_TEST(readValueDecimal(ft_decimal, 2, 1, pos) == 12.3);
    unsigned char big[15];
    memset(big, 0x11, sizeof(big));
    // Puts a sign half byte at the end of the first 14 bytes, leaving 27 ones as digits.
    big[13] = 0x1C;
    BOOST_TEST(readValueDecimal(ft_decimal, 14, 0, big) == 111111111111111111111111111.0);
    BOOST_TEST(readValueDecimal(ft_decimal, 15, 0, big) == 0.0);
}

BOOST_AUTO_TEST_CASE(mysql_decimal_images)
{
    struct row
    {
        // Precision counts all digits, and scale counts those of them after the point.
        unsigned int precision, scale;
        const char* text;
        const char* image;
        const char* back; // the text read back
    };
    // Integer and fraction digits are stored separately, in big-endian groups of nine digits per
    // four bytes, with fewer bytes for a shorter group. The top bit is then flipped, and a
    // negative number has all its bits inverted. In (5,2), 123 is 00 7B and 45 is 2D, giving 80 7B
    // 2D, and the negative is 7F 84 D2. Surplus fraction digits are cut, but a surplus integer
    // digit turns the whole value into zero.
    const row rows[] = {
        {5, 2, "123.45", "80 7B 2D", "123.45"},
        {5, 2, "-123.45", "7F 84 D2", "-123.45"},
        {5, 2, "0", "80 00 00", "0.00"},
        {5, 2, "-0.00", "80 00 00", "0.00"},
        {18, 0, "123456789012345678", "87 5B CD 15 00 BC 61 4E", "123456789012345678"},
        {18, 9, "-123456789.987654321", "78 A4 32 EA C5 21 97 4E", "-123456789.987654321"},
        {4, 3, "1.5", "81 01 F4", "1.500"},
        {4, 3, "12.5", "80 00 00", "0.000"},
        {10, 4, "1.00001", "80 00 01 00 00", "1.0000"},
        {10, 4, "007.5", "80 00 07 13 88", "7.5000"},
        {1, 0, "9", "89", "9"},
        {11, 11, "0.12345678901", "87 5B CD 15 01", "0.12345678901"},
        {65, 30, "-12345678901234567890123456789012345.123456789012345678901234567890",
         "7F 43 9E B1 CA 48 40 78 CA F1 CB 3F D0 F8 A0 86 F8 A4 32 EA FF 43 9E B1 CA 48 40 78 "
         "FC 85",
         "-12345678901234567890123456789012345.123456789012345678901234567890"},
    };
    for (const row& r : rows)
    {
        BOOST_TEST_CONTEXT(r.precision << "," << r.scale << " " << r.text)
        {
            decimalCodec c;
            c.init(r.precision, r.scale);
            BOOST_TEST(c.storedLen() == decimalStorageLen(r.precision, r.scale));
            c.fromString(r.text);
            unsigned char f[40] = {0};
            c.writeStored(f);
            BOOST_TEST(hex(bytes(f, c.storedLen())) == r.image);
            // A second codec reads the field, so nothing but the stored bytes can carry the value
            // over.
            decimalCodec d;
            d.init(r.precision, r.scale);
            d.readStored(f);
            char out[DECIMAL_TEXT_SIZE];
            unsigned int n = d.toString(out);
            BOOST_TEST(out == r.back);
            // The returned length leaves out the terminator.
            BOOST_TEST(n == strlen(r.back));
        }
    }
    decimalCodec c;
    c.init(4, 3);
    c.fromString("12.5");
    BOOST_TEST(c.error == decimalCodec::ERROR_TOO_MANY_DIGITS);
    // The error belongs to the last conversion: a good one sets it back to 0, so it must be
    // checked before the codec is reused.
    c.fromString("1.5");
    BOOST_TEST(c.error == 0);
    // 35 integer digits are three groups and 8 more, 12 + 4 bytes; 30 fraction digits are three
    // groups and 3 more, 12 + 2 bytes; together 30.
    BOOST_TEST(decimalStorageLen(65, 30) == 30u);
    BOOST_TEST(decimalStorageLen(15, 5) == 8u);
    BOOST_TEST(decimalStorageLen(9, 0) == 4u);
    // A precision and scale beyond 65 and 30 give the same length as that largest pair.
    BOOST_TEST(decimalStorageLen(100, 50) == 30u);
}

// Bytes that encode no number of the precision and scale, and a zero with a
// negative sign, read as zero; the image of zero is the one fromString
// makes of "0".
BOOST_AUTO_TEST_CASE(mysql_decimal_bytes_that_encode_no_number)
{
    struct row
    {
        unsigned int precision, scale;
        const char* image;
        // The expected result of readStored. On false the codec holds zero, so toString still
        // gives valid text.
        bool number;
        const char* text;
    };
    // The limit of each group is tested from both sides: with the top bit flipped back, 83 E7 is
    // 999 and fits three digits, while 83 E8 is 1000 and does not. Likewise BB 9A CA 00 is
    // 1000000000, one more than nine digits can hold.
    const row rows[] = {
        {5, 2, "00 00 00", false, "0.00"},
        {5, 2, "83 E8 00", false, "0.00"},     // 1000 in three integer digits
        {5, 2, "80 00 64", false, "0.00"},     // 100 in two fraction digits
        {5, 2, "7F FF FF", false, "0.00"},     // a negative zero
        {5, 2, "83 E7 63", true, "999.99"},
        {5, 2, "7C 18 9C", true, "-999.99"},
        {18, 0, "BB 9A CA 00 00 00 00 00", false, "0"},
        {18, 0, "BB 9A C9 FF 00 00 00 00", true, "999999999000000000"},
        {10, 3, "00 00 00 00 00 00", false, "0.000"},
        {9, 9, "BB 9A CA 00", false, "0.000000000"},
    };
    for (const row& r : rows)
        BOOST_TEST_CONTEXT(r.precision << "," << r.scale << " " << r.image)
        {
            decimalCodec c;
            c.init(r.precision, r.scale);
            std::vector<unsigned char> f;
            // Steps over two hex digits and a space; after the last pair p[2] is the terminator,
            // so the step of 2 lands on it and the loop ends.
            for (const char* p = r.image; *p; p += p[2] ? 3 : 2) f.push_back((unsigned char)strtoul(std::string(p, 2).c_str(), nullptr, 16));
            // Must stop the test on a mismatch, because readStored gets only a pointer and would
            // read past the end of a short vector.
            BOOST_REQUIRE(f.size() == c.storedLen());
            BOOST_TEST(c.readStored(f.data()) == r.number);
            char out[DECIMAL_TEXT_SIZE];
            c.toString(out);
            BOOST_TEST(out == r.text);
        }
    // Starts with nonzero bytes so that the zeros in the image must have been written by the call.
    unsigned char zero[8] = {1, 2, 3};
    storeDecimalZero(10, 3, zero);
    BOOST_TEST(hex(bytes(zero, decimalStorageLen(10, 3))) == "80 00 00 00 00 00");
}

// Byte order of MySQL DECIMAL images is numeric order.
BOOST_AUTO_TEST_CASE(mysql_decimal_order)
{
    // The inversion of negative images makes this order hold: -123.45 ends in D2 and -123.44 in
    // D3, so the smaller number has the smaller bytes.
    const char* sorted[] = {"-999.99", "-123.45", "-123.44", "-0.01", "0",
                            "0.01",    "1",       "123.45",  "999.99"};
    std::vector<std::string> images;
    for (const char* t : sorted)
    {
        decimalCodec c;
        c.init(5, 2);
        c.fromString(t);
        unsigned char f[8];
        c.writeStored(f);
        images.push_back(bytes(f, c.storedLen()));
    }
    // std::string compares its characters as unsigned bytes, as memcmp does, so images starting
    // with 80 sort after those starting with 7F. The strict comparison also demands that
    // neighbours differ.
    for (size_t i = 1; i < images.size(); ++i)
        BOOST_TEST((images[i - 1] < images[i]), sorted[i - 1] << " < " << sorted[i]);
}

BOOST_AUTO_TEST_CASE(blob_pointer)
{
    const char data[] = "payload";
    unsigned char f[12] = {0};
    // Set before the call to show that storing the pointer leaves the first byte of the field
    // alone.
    f[0] = 7;
    {
        // Lives in an inner block so that it is destroyed while f still holds the bytes written
        // through it.
        blobSlots owner;
        setBlobDataPointer(f, 2, data, owner);
        // The casts make this a comparison of addresses; char pointers would be compared as text,
        // and a copy of the data would pass.
        BOOST_TEST((const void*)blobDataPointer(f, 2) == (const void*)data);
        BOOST_TEST(f[0] == 7);
    }
    // The handle dies with its owner: the field then reads no data.
    BOOST_TEST(blobDataPointer(f, 2) == nullptr);
}

BOOST_AUTO_TEST_SUITE_END()
