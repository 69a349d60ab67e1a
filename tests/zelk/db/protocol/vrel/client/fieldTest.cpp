/*
 * Writes values through field views and checks the stored bytes, the numeric and text getters, the
 * null bit, the changed mark and the comparisons. Records come from testRecord, whose guard bytes
 * reveal writes outside the record. Number formats are driven by one table, where each row
 * supplies a definition, a write and the expected results. Null state and changed marks belong to
 * the record and its definitions, so tests often write through one view and read through a new
 * one. The last test sweeps types, lengths and character sets with extreme input and checks
 * containment, not results.
 */
#include <boost/test/unit_test.hpp>

#include "fieldRecord.h"

#include <zelk/db/protocol/vrel/dateTime.h>

#include <climits>
#include <cmath>
#include <limits>

using namespace fieldtest;

namespace
{

// One row of the number table: define prepares the definition, set performs a single write, and
// the remaining members are what must then be stored and read.
struct numberCase
{
    const char* name;
    std::function<void(fielddef&)> define;
    std::function<void(field&)> set;
    std::vector<unsigned char> bytes; // empty: not checked
    // LLONG_MIN switches off the checks of all numeric getters, including the one against dbl.
    long long i64;
    double dbl;
    const char* text;                 // null: not checked
};

std::function<void(fielddef&)> typed(unsigned char type, unsigned short len,
                                     unsigned char decimals = 0, unsigned char options = 0)
{
    // Captures by value, because the lambda runs long after the arguments of typed() are gone.
    return [=](fielddef& fd) {
        fd = def(type, len, decimals);
        fd.options = options;
    };
}

// Lowest n bytes of v in the order of a little-endian host; n may be at most 8. For example -7
// with n = 4 gives F9 FF FF FF.
std::vector<unsigned char> le(unsigned long long v, unsigned int n)
{
    std::vector<unsigned char> r(n);
    memcpy(r.data(), &v, n);
    return r;
}

// The bytes of v as the host keeps them, used for the float and double rows.
template <class T> std::vector<unsigned char> raw(T v)
{
    std::vector<unsigned char> r(sizeof(T));
    memcpy(r.data(), &v, sizeof(T));
    return r;
}

} // namespace

BOOST_AUTO_TEST_SUITE(field_values)

BOOST_AUTO_TEST_CASE(numbers_per_type)
{
    // Year from bit 9, month from bit 5, day in the low 5 bits: 2015/03/09 is 0xFBE69, stored in
    // three bytes as 69 BE 0F.
    const long long myDateValue = (2015LL << 9) | (3 << 5) | 9;
    // Hour from bit 36, minute from bit 30, second from bit 24. The lower 24 bits are 0 because
    // this time has no fraction.
    const long long myTimeValue = (10LL << 36) | (20LL << 30) | (30LL << 24);
    // Some rows worked out: 300 is 0x12C, so one byte keeps 0x2C = 44. Year 2024 is stored as 2024
    // - 1900 = 124, while 1900 is 0x76C, keeps 0x6C = 108 and reads back as 2008. Currency holds
    // ten-thousandths: 2.71828 becomes 27182.8, which a double rounds to 27183 and text cuts to
    // 27182. Packed -12.25 in 5 bytes is the digits 000001225 followed by the sign nibble D. Zoned
    // 12.5 with 2 decimals is 001250, where the last zero and the plus sign together become an
    // opening brace.
    const numberCase cases[] = {
        {"1-byte integer keeps the low byte", typed(ft_integer, 1), [](field& f) { f.setFV(300LL); },
         {44}, 44, 44, "44"},
        {"2-byte integer", typed(ft_integer, 2), [](field& f) { f.setFV(-2); }, {0xFE, 0xFF}, -2, -2, "-2"},
        {"3-byte integer sign-extends", typed(ft_integer, 3), [](field& f) { f.setFV((short)-1); },
         {0xFF, 0xFF, 0xFF}, -1, -1, "-1"},
        {"integer from text", typed(ft_autoinc, 8), [](field& f) { f.setFVA("  -42x"); },
         le((unsigned long long)-42LL, 8), -42, -42, "-42"},
        {"unparsable text is 0", typed(ft_integer, 4), [](field& f) { f.setFVW(u"abc"); },
         {0, 0, 0, 0}, 0, 0, "0"},
        {"unsigned from -1", typed(ft_uinteger, 4), [](field& f) { f.setFV(-1LL); },
         {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295LL, 4294967295.0, "4294967295"},
        {"unsigned 64 from text", typed(ft_uinteger, 8),
         [](field& f) { f.setFVA("18446744073709551615"); }, le(~0ull, 8), -1,
         18446744073709551615.0, "18446744073709551615"},
        {"unsigned char setter takes 8 bits", typed(ft_uinteger, 2),
         [](field& f) { f.setFV((unsigned char)255); }, {0xFF, 0}, 255, 255, "255"},
        {"integer from a double truncates", typed(ft_integer, 4), [](field& f) { f.setFV(-7.9); },
         le((unsigned long long)-7LL, 4), -7, -7, "-7"},
        {"bit field is big-endian", typed(ft_bit, 2), [](field& f) { f.setFV(258LL); }, {1, 2}, 258,
         258, "258"},
        {"year 2024", typed(ft_myyear, 1), [](field& f) { f.setFV(2024LL); }, {124}, 2024, 2024, "2024"},
        {"year 1900 keeps its low byte", typed(ft_myyear, 1), [](field& f) { f.setFV(1900LL); }, {108},
         2008, 2008, "2008"},
        {"year 0 stays 0", typed(ft_myyear, 1), [](field& f) { f.setFVA("0"); }, {0}, 0, 0, "0"},
        {"currency from a double rounds", typed(ft_currency, 8, 4), [](field& f) { f.setFV(2.71828); },
         le(27183, 8), 27183, 2.7183, "2.7183"},
        {"currency from text cuts", typed(ft_currency, 8, 4), [](field& f) { f.setFVA("2.71828"); },
         le(27182, 8), 27182, 2.7182, "2.7182"},
        {"currency from text is exact", typed(ft_currency, 8, 2), [](field& f) { f.setFVW(u"1.15"); },
         le(11500, 8), 11500, 1.15, "1.15"},
        {"currency from an integer is unscaled", typed(ft_currency, 8, 4),
         [](field& f) { f.setFV(5LL); }, le(5, 8), 5, 0.0005, "0.0005"},
        {"float", typed(ft_float, 4, 2), [](field& f) { f.setFV(2.5f); }, raw(2.5f), 2, 2.5, "2.50"},
        {"double truncates toward zero", typed(ft_bfloat, 8, 1), [](field& f) { f.setFVA("-2.75"); },
         raw(-2.75), -2, -2.75, "-2.8"},
        {"packed decimal", typed(ft_decimal, 5, 2), [](field& f) { f.setFVA("-12.25"); },
         {0x00, 0x00, 0x01, 0x22, 0x5D}, -12, -12.25, "-12.25"},
        {"money from an integer", typed(ft_money, 6, 2), [](field& f) { f.setFV(7LL); }, {}, 7, 7,
         "7.00"},
        {"zoned numeric", typed(ft_numeric, 6, 2), [](field& f) { f.setFV(12.5); }, B("00125{"), 12,
         12.5, "12.50"},
        {"zoned with a trailing sign", typed(ft_numericsts, 5, 1), [](field& f) { f.setFVW(u"-3.5"); },
         B("0035-"), -3, -3.5, "-3.5"},
        {"myDecimal from text",
         [](fielddef& fd) {
             // The length is given as 0 because a decimal's storage size follows from its digit
             // counts, here 10 digits with 2 after the point.
             fd = def(ft_mydecimal, 0);
             fd.setDecimalDigits(10, 2);
         },
         [](field& f) { f.setFVA("-123.45"); }, {}, -123, -123.45, "-123.45"},
        {"myDecimal from a double",
         [](fielddef& fd) {
             // Three decimals, so 2.5 has to read back as 2.500.
             fd = def(ft_mydecimal, 0);
             fd.setDecimalDigits(12, 3);
         },
         [](field& f) { f.setFV(2.5); }, {}, 2, 2.5, "2.500"},
        {"logical as a number", typed(ft_logical, 2), [](field& f) { f.setFVA("12"); }, {12, 0}, 12, 12,
         "12"},
        {"date", typed(ft_date, 4), [](field& f) { f.setFVA("2015/03/09"); }, {9, 3, 0xDF, 0x07},
         (2015LL << 16) | (3 << 8) | 9, (double)((2015LL << 16) | (3 << 8) | 9), "2015/03/09"},
        {"time", typed(ft_time, 4), [](field& f) { f.setFVW(u"10:20:30"); }, {0, 30, 20, 10},
         (10LL << 24) | (20 << 16) | (30 << 8), (double)((10LL << 24) | (20 << 16) | (30 << 8)),
         "10:20:30"},
        {"local date-time", typed(ft_datetime, 8), [](field& f) { f.setFVA("2015/03/09 10:20:30"); },
         {0, 30, 20, 10, 9, 3, 0xDF, 0x07}, 0x07DF03090A141E00LL, (double)0x07DF03090A141E00LL,
         "2015/03/09 10:20:30"},
        {"myDate", typed(ft_mydate, 3), [](field& f) { f.setFVA("2015-03-09"); }, le(myDateValue, 3),
         myDateValue, (double)myDateValue, "2015-03-09"},
        {"myTime reads its internal value", typed(ft_mytime, 3), [](field& f) { f.setFVA("10:20:30"); },
         {}, myTimeValue, (double)myTimeValue, "10:20:30"},
        {"myTime from its internal value", typed(ft_mytime, 3),
         [=](field& f) { f.setFV(myTimeValue); }, {}, myTimeValue, (double)myTimeValue, "10:20:30"},
        {"MariaDB date-time with a fraction", typed(ft_mydatetime, 7, 3, FD_OPT_MARIADB_TIME),
         [](field& f) { f.setFVW(u"2020-05-17 10:20:30.123"); }, {}, LLONG_MIN, 0,
         "2020-05-17 10:20:30.123"},
        {"legacy date-time", typed(ft_mydatetime, 8, 0, FD_OPT_LEGACY_TIME),
         [](field& f) { f.setFVA("2020-05-17 10:20:30"); }, le(20200517102030ULL, 8), LLONG_MIN, 0,
         "2020-05-17 10:20:30"},
        {"time stamp", typed(ft_mytimestamp, 4), [](field& f) { f.setFVA("2020-05-17 10:20:30"); }, {},
         LLONG_MIN, 0, "2020-05-17 10:20:30"},
        {"a TimeStamp stores nothing", typed(ft_timestamp, 8), [](field& f) { f.setFV(5LL); },
         le(0, 8), 0, 0, nullptr},
        {"a Guid stores nothing", typed(ft_guid, 16, 2), [](field& f) { f.setFVA("5"); },
         std::vector<unsigned char>(16, 0), 0, 0, "0.00"},
        {"an Lvar stores nothing", typed(ft_lvar, 10), [](field& f) { f.setFV(5.0); },
         std::vector<unsigned char>(10, 0), 0, 0, "0"},
        {"a fixed binary stores no number", typed(ft_myfixedbinary, 6), [](field& f) { f.setFV(5LL); },
         std::vector<unsigned char>(6, 0), 0, 0, "0"},
        {"JSON reads empty", typed(ft_myjson, 10), [](field& f) { f.setFV(5LL); },
         std::vector<unsigned char>(10, 0), 0, 0, ""},
        {"a number in a narrow string", typed(ft_zstring, 8), [](field& f) { f.setFV(2.5); },
         B(std::string("2.50000\0", 8)), 2, 2.5, "2.50000"},
        {"a number in a wide string", typed(ft_wstring, 8), [](field& f) { f.setFV(-17LL); },
         {'-', 0, '1', 0, '7', 0, 0, 0}, -17, -17, "-17"},
    };
    for (const numberCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            fielddef fd;
            c.define(fd);
            // A new record for each row, so that bytes, marks and null bits of one row cannot help
            // the next.
            testRecord rec({fd});
            field f = rec[0];
            c.set(f);
            if (!c.bytes.empty()) BOOST_TEST(rec.fieldBytes(0) == c.bytes);
            if (c.i64 != LLONG_MIN)
            {
                BOOST_TEST(f.getFV64() == c.i64);
                // The narrower getters must return the low bits of the 64-bit value: 4294967295
                // gives -1 here, and -2 gives 254 from i8(), which is unsigned.
                BOOST_TEST(f.i() == (int)c.i64);
                BOOST_TEST(f.i16() == (short)c.i64);
                BOOST_TEST(f.i8() == (int)(unsigned char)c.i64);
                // The tolerance is relative, so the large date values are compared as strictly as
                // the small ones.
                BOOST_TEST(f.getFVdbl() == c.dbl, boost::test_tools::tolerance(1e-12));
                BOOST_TEST(f.f() == (float)c.dbl, boost::test_tools::tolerance(1e-6f));
            }
            if (c.text)
            {
                BOOST_TEST(std::string(f.getFVAstr()) == c.text);
                // BOOST_CHECK is used for UTF-16 strings because BOOST_TEST would have to print
                // its operands.
                BOOST_CHECK(std::u16string(f.getFVWstr()) == W(c.text));
                BOOST_TEST(U8(f.c_str()) == c.text);
            }
            BOOST_TEST(rec.guardsIntact());
        }
    }
}

// Text goes in, the internal number is read, and writing that number back must restore the same
// field, in both storage formats.
BOOST_AUTO_TEST_CASE(time_codecs_round_trip_their_internal_value)
{
    for (unsigned char options : {0, (int)FD_OPT_MARIADB_TIME})
    {
        // The length depends on the number of fraction digits, so it is computed with the same
        // count, 6 here and 2 for the time, that the definition carries.
        fielddef dt = def(ft_mydatetime, myDateTimeStoredLen(6, true), 6);
        dt.options = options;
        fielddef tm = def(ft_mytime, myTimeStoredLen(2, true), 2);
        tm.options = options;
        testRecord rec({dt, tm});
        rec[0].setFVA("2021-12-31 23:59:58.654321");
        rec[1].setFVW(u"12:34:56.78");
        BOOST_TEST(std::string(rec[0].getFVAstr()) == "2021-12-31 23:59:58.654321");
        BOOST_TEST(std::string(rec[1].getFVAstr()) == "12:34:56.78");
        const long long a = rec[0].getFV64(), b = rec[1].getFV64();
        const std::vector<unsigned char> before = rec.fieldBytes(0);
        // Overwrites the field first, so that equal bytes afterwards prove that the number was
        // stored and not merely left there.
        rec[0].setFV(0LL);
        rec[0].setFV(a);
        // Passing through a double loses nothing here: a time value laid out with the hour from
        // bit 36 stays far below 2 to the power of 53.
        rec[1].setFV((double)b);
        BOOST_TEST(rec.fieldBytes(0) == before);
        BOOST_TEST(std::string(rec[1].getFVAstr()) == "12:34:56.78");
        // The double getter treats the 64-bit value as unsigned, hence the cast before the
        // conversion.
        BOOST_TEST(rec[0].getFVdbl() == (double)(unsigned long long)a);
    }
}

BOOST_AUTO_TEST_CASE(logical_as_text)
{
    testRecord rec({def(ft_logical, 2)});
    // The switch belongs to the field set, so the view f, made once, also follows the change
    // further down.
    rec.fds().setLogicalToString(true);
    field f = rec[0];
    // A stored value other than 1 also reads as Yes; the number itself stays 2.
    f.setFV(2LL);
    BOOST_TEST(std::string(f.getFVAstr()) == "Yes");
    BOOST_CHECK(std::u16string(f.getFVWstr()) == u"Yes");
    f.setFV(0LL);
    BOOST_TEST(std::string(f.getFVAstr()) == "No");
    // With the switch on, text is compared as a whole word. A lone y or a trailing blank gives 0,
    // and so does "12", which would be stored as 12 with the switch off.
    const struct
    {
        const char* text;
        long long stored;
    } texts[] = {{"yes", 1}, {"Yes", 1}, {"YES", 1}, {"y", 0}, {"Y", 0}, {"yes ", 0}, {"12", 0}};
    for (const auto& t : texts)
    {
        BOOST_TEST_CONTEXT(t.text)
        {
            f.setFVA(t.text);
            BOOST_TEST(f.getFV64() == t.stored);
            // The wide setter must accept and refuse the same words as the narrow one.
            f.setFVW(W(t.text).c_str());
            BOOST_TEST(f.getFV64() == t.stored);
        }
    }
    rec.fds().setLogicalToString(false);
    f.setFVA("12");
    BOOST_TEST(f.getFV64() == 12);
    BOOST_TEST(std::string(f.getFVAstr()) == "12");
}

BOOST_AUTO_TEST_CASE(binary_values)
{
    testRecord rec({def(ft_myvarbinary, 6), def(ft_lvar, 8), def(ft_integer, 4), def(ft_lstring, 300)});
    unsigned int size = 0;
    // The field has 6 bytes, one of them for the length, so only 5 of the 8 bytes fit.
    rec[0].setFV("abcdefgh", 8);
    // The literal is split because a hexadecimal escape takes every hex digit that follows;
    // written in one piece, the letters abcde would become part of it.
    BOOST_TEST(rec.fieldBytes(0) == B(std::string("\x05" "abcde", 6)));
    const void* p = rec[0].getFVbin(size);
    BOOST_TEST(size == 5u);
    // The getter returns a pointer into the record, just past the length byte, and not a copy.
    BOOST_TEST(p == (const void*)(rec.bytes(0) + 1));
    rec[1].setBin("xyz", 3);
    // This type has a two-byte length, low byte first, and the unused rest of the field is zeroed.
    BOOST_TEST(rec.fieldBytes(1) == B(std::string("\x03\x00xyz\0\0\0", 8)));
    BOOST_TEST(rec.fd(1).isChanged());
    rec[2].setFV("\x01\x02", 2);
    // Two bytes fill the low half of the integer and the rest is zero: 01 02 00 00 reads as
    // 0x0201.
    BOOST_TEST(rec[2].getFV64() == 0x0201);
    rec[2].getFVbin(size);
    // A type without a length prefix reports its full width, even though only two bytes were
    // written.
    BOOST_TEST(size == 4u);
    std::string big(400, 'q');
    rec[3].setFV(big.data(), (unsigned int)big.size());
    rec[3].getBin(size);
    // Of the 400 bytes 298 are kept, two fewer than the field's length of 300.
    BOOST_TEST(size == 298u);
    BOOST_TEST(rec.guardsIntact());
}

// A view whose record pointer is null must read as zero or empty and ignore writes.
BOOST_AUTO_TEST_CASE(a_view_without_a_record)
{
    fielddefs* fds = fielddefs::create();
    fielddef fd = def(ft_myvarchar, 10, 0, mysql::CHARSET_UTF8MB4);
    fds->push_back(&fd);
    field f(nullptr, (*fds)[0], fds);
    // Starts at 7 so that the 0 below proves that the getter sets the size.
    unsigned int size = 7;
    BOOST_TEST(f.getFV64() == 0);
    BOOST_TEST(f.getFVdbl() == 0.0);
    BOOST_TEST(std::string(f.getFVAstr()).empty());
    BOOST_CHECK(std::u16string(f.getFVWstr()).empty());
    BOOST_TEST(f.getFVbin(size) == nullptr);
    BOOST_TEST(size == 0u);
    f.setFVA("abc");
    f.setFV(1LL);
    BOOST_TEST(!f.isNull());
    fds->release();
}

/* ----- null bits and the changed mark --------------------------------------------------- */

BOOST_AUTO_TEST_CASE(null_text_and_setters)
{
    testRecord rec({def(ft_myvarchar, 10, 0, mysql::CHARSET_UTF8MB4, true),
                    def(ft_integer, 4, 0, 0, false), def(ft_integer, 4, 0, 0, true)});
    field text = rec[0];
    text.setFVA("abc");
    BOOST_TEST(!text.isNull());
    // A null text pointer does three things: it sets the null bit, zeroes the field and marks it
    // as changed.
    text.setFVA(nullptr);
    BOOST_TEST(text.isNull());
    BOOST_TEST(rec.fieldBytes(0) == std::vector<unsigned char>(10, 0));
    BOOST_TEST(rec.fd(0).isChanged());
    rec[0].setFV(5LL); // a new view of the same field
    BOOST_TEST(!rec[0].isNull());
    BOOST_TEST(std::string(rec[0].getFVAstr()) == "5");
    rec[0].setFVW(nullptr);
    BOOST_TEST(rec[0].isNull());
    rec[0].setFV(1.5);
    BOOST_TEST(!rec[0].isNull());
    // The cast gives the null pointer the type of the overload that takes bytes and a length. A
    // null pointer makes the field null here too.
    rec[0].setFV((const void*)nullptr, 0);
    BOOST_TEST(rec[0].isNull());
    rec[0].setFV("ab", 2);
    BOOST_TEST(!rec[0].isNull());

    // Without a null bit the bytes are zeroed and the field never reads null.
    rec.fill(1, 0x11);
    rec[1].setFVA(nullptr);
    BOOST_TEST(rec.fieldBytes(1) == std::vector<unsigned char>(4, 0));
    BOOST_TEST(!rec[1].isNull());
    // Without a null bit the request to become null has no effect.
    rec[1].setNull(true);
    BOOST_TEST(!rec[1].isNull());

    // A decimal without a value holds the image of zero, with a null bit or
    // without: zero bytes are no decimal number.
    for (bool nullable : {false, true})
        BOOST_TEST_CONTEXT("decimal, nullable " << nullable)
        {
            // Five digits with two decimals take 3 bytes, and their image of zero is 80 00 00.
            fielddef fd = def(ft_mydecimal, 0, 0, 0, nullable);
            fd.setDecimalDigits(5, 2);
            testRecord dec({fd});
            // Stores a value other than zero first, so that the zero image must really be written
            // by the null below.
            dec[0].setFVA("-1.5");
            dec[0].setFVA(nullptr);
            BOOST_TEST(dec[0].isNull() == nullable);
            // The outer parentheses keep the preprocessor from taking the commas in the braces as
            // separators of macro arguments.
            BOOST_TEST(dec.fieldBytes(0) == (std::vector<unsigned char>{0x80, 0, 0}));
            dec[0].setNull(false);
            BOOST_TEST(std::string(dec[0].getFVAstr()) == "0.00");
            // Zero bytes, as stores may hold them, read as zero.
            dec.fill(0, 0);
            BOOST_TEST(std::string(dec[0].getFVAstr()) == "0.00");
            BOOST_TEST(dec[0].getFVdbl() == 0.0);
            BOOST_TEST(dec.guardsIntact());
        }

    // Types that store no number still clear the null bit.
    for (unsigned char t : {ft_timestamp, ft_lvar, ft_guid, ft_myfixedbinary})
    {
        BOOST_TEST_CONTEXT("type " << (int)t)
        {
            testRecord other({def(t, 16, 0, 0, true)});
            other[0].setNull(true);
            // The number itself is not stored by these types, but the write still counts as giving
            // the field a value.
            other[0].setFV(5LL);
            BOOST_TEST(!other[0].isNull());
        }
    }

    field n = rec[2];
    // Clears all marks, so the one checked below can come only from setNull().
    rec.fds().resetUpdateIndicator();
    n.setNull(true);
    BOOST_TEST(n.isNull());
    BOOST_TEST(rec.fd(2).isChanged());
    n.setNull(false);
    BOOST_TEST(!n.isNull());
    BOOST_TEST(rec.guardsIntact());
}

BOOST_AUTO_TEST_CASE(every_write_sets_the_changed_mark)
{
    testRecord rec({def(ft_integer, 4), def(ft_mychar, 4), def(ft_float, 8)});
    // One entry for each way of writing: integer, double, narrow and wide text, raw bytes and the
    // two assignment operators.
    const std::vector<std::function<void(testRecord&)>> writes = {
        [](testRecord& r) { r[0].setFV(1LL); },
        [](testRecord& r) { r[0].setFV(1.0); },
        [](testRecord& r) { r[1].setFVA("a"); },
        [](testRecord& r) { r[1].setFVW(u"a"); },
        [](testRecord& r) { r[2].setFV("12345678", 8); },
        [](testRecord& r) { r[0] = 3; },
        [](testRecord& r) { r[1] = u"x"; },
    };
    for (size_t i = 0; i < writes.size(); ++i)
    {
        BOOST_TEST_CONTEXT("write " << i)
        {
            // Clears the mark of the previous write, which would otherwise be counted again.
            rec.fds().resetUpdateIndicator();
            writes[i](rec);
            int marked = 0;
            for (int k = 0; k < rec.fds().size(); ++k) marked += rec.fd(k).isChanged() ? 1 : 0;
            // Counting over all fields also catches a write that marks a neighbour in addition to
            // its own field.
            BOOST_TEST(marked == 1);
        }
    }
}

BOOST_AUTO_TEST_CASE(forced_null_views)
{
    testRecord rec({def(ft_integer, 4, 0, 0, true)});
    field f = rec.forcedNull(0);
    BOOST_TEST(f.isNull());
    // Clearing the null state does not lift a forced null, because it belongs to the view and not
    // to the record.
    f.setNull(false);
    BOOST_TEST(f.isNull());
    // A null view equals nothing, whatever the type of the operand, and not-equal is true. The
    // extra parentheses hand BOOST_TEST a finished bool, so it does not take the expression apart
    // and print a field.
    BOOST_TEST((!(f == 0)));
    BOOST_TEST((!(f == 0LL)));
    BOOST_TEST((!(f == 0.0)));
    BOOST_TEST((!(f == u"")));
    BOOST_TEST((!(f == "")));
    BOOST_TEST((f != 0));
    BOOST_TEST((f != u"0"));
    rec.fds().resetUpdateIndicator();
    f.setFV(7LL); // the bytes are written, the null bit and the mark are not
    BOOST_TEST(rec[0].getFV64() == 7);
    BOOST_TEST(rec.nullBytes()[0] == 0);
    BOOST_TEST(!rec.fd(0).isChanged());
    // Copying and assigning a view carry the forced-null flag along, and assigning an ordinary
    // view takes it away again.
    field copy(f);
    BOOST_TEST(copy.isNull());
    field assigned = rec[0];
    assigned = f;
    BOOST_TEST(assigned.isNull());
    assigned = rec[0];
    BOOST_TEST(!assigned.isNull());
}

/* ----- comparisons ---------------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(equality_operators)
{
    testRecord rec({def(ft_integer, 4), def(ft_myvarchar, 20, 0, mysql::CHARSET_UTF8MB4),
                    def(ft_float, 4, 2), def(ft_integer, 2, 0, 0, true)});
    rec[0].setFV(70000LL);
    BOOST_TEST((rec[0] == 70000));
    BOOST_TEST((rec[0] == 70000LL));
    // Comparing with a short looks at the low 16 bits only: 70000 - 65536 = 4464.
    BOOST_TEST((rec[0] == (short)(70000 & 0xFFFF)));
    BOOST_TEST((rec[0] != 70001));
    BOOST_TEST((rec[0] == 70000.0));
    rec[1].setFVW(u"\u6f22\u5b57");
    BOOST_TEST((rec[1] == u"\u6f22\u5b57"));
    BOOST_TEST((rec[1] != u"\u6f22"));
    // Narrow operands are read in the text code page of the field set, so the UTF-8 literal is
    // converted to that page first.
    BOOST_TEST((rec[1] == inCodePage("\xe6\xbc\xa2\xe5\xad\x97", rec.fds().cv()->textCodePage()).c_str()));
    rec[2].setFV(0.1);
    // The field keeps 0.1 with float precision. It therefore equals 0.1f, but not the double 0.1,
    // which has more digits.
    BOOST_TEST((rec[2] == 0.1f));
    BOOST_TEST((rec[2] != 0.1));
    rec[3].setNull(true);
    // A null field is different from 0 even where its bytes are zero.
    BOOST_TEST((rec[3] != 0));
    BOOST_TEST((!(rec[3] == 0)));
    // Comparing text leaves no piece of the text buffer behind.
    const unsigned int pos = rec.fds().strBufs()->pos();
    for (int i = 0; i < 100; ++i) BOOST_TEST((rec[1] == u"\u6f22\u5b57"));
    BOOST_TEST(rec.fds().strBufs()->pos() == pos);
}

BOOST_AUTO_TEST_CASE(null_comparisons)
{
    testRecord rec({def(ft_integer, 4, 0, 0, true), def(ft_integer, 4, 0, 0, true)});
    field a = rec[0], b = rec[1];
    a.setNull(true);
    b.setNull(true);
    // Results of nullComp with another field: 0 if both are null, -1 if only this one is, 1 if
    // only the other is, and 2 if neither is, which leaves the decision to the values. comp
    // returns the first three unchanged.
    BOOST_TEST(a.nullComp(b, eEqual) == 0);
    BOOST_TEST(a.comp(b, eEqual) == 0);
    b.setFV(1LL);
    BOOST_TEST(a.nullComp(b, eEqual) == -1);
    BOOST_TEST(a.comp(b, eEqual) == -1);
    BOOST_TEST(b.nullComp(a, eEqual) == 1);
    BOOST_TEST(b.comp(a, eEqual) == 1);
    BOOST_TEST(a.nullCompMatch(b, eEqual) == -1);
    BOOST_TEST(b.nullCompMatch(a, eEqual) == 1);
    a.setFV(1LL);
    BOOST_TEST(a.nullComp(b, eEqual) == 2);
    BOOST_TEST(a.nullCompMatch(b, eEqual) == 2);
    // Without a second field, 0 means that the null test holds. A field with a value fails eIsNull
    // with 1 and passes eIsNotNull with 0; for other operators it returns 2, undecided.
    BOOST_TEST(a.nullComp(eIsNull) == 1);
    BOOST_TEST(a.nullComp(eIsNotNull) == 0);
    BOOST_TEST(a.nullComp(eGreater) == 2);
    a.setNull(true);
    BOOST_TEST(a.nullComp(eIsNull) == 0);
    BOOST_TEST(a.nullComp(eIsNotNull) == -1);
    BOOST_TEST(a.nullComp(eGreater) == -1);
    // For the two null tests only the left field matters: a is null and b holds 1, yet the result
    // is 0.
    BOOST_TEST(a.nullComp(b, eIsNull) == 0);
    BOOST_TEST(a.comp(b, eIsNull) == 0);
    BOOST_TEST(b.comp(a, eIsNotNull) == 0);
}

BOOST_AUTO_TEST_CASE(typed_comparison_of_two_fields)
{
    testRecord rec({def(ft_integer, 4), def(ft_integer, 4), def(ft_myvarchar, 11, 0, 1),
                    def(ft_myvarchar, 11, 0, 1), def(ft_mywvarchar, 21), def(ft_mywvarchar, 21)});
    rec[0].setFV(-5LL);
    rec[1].setFV(7LL);
    // The sign must be respected: compared as unsigned numbers, -5 would be larger than 7.
    BOOST_TEST(rec[0].comp(rec[1], eEqual | COMP_WHOLE_VALUE) == -1);
    BOOST_TEST(rec[1].comp(rec[0], eEqual | COMP_WHOLE_VALUE) == 1);
    rec[1].setFV(-5LL);
    BOOST_TEST(rec[0].comp(rec[1], eEqual | COMP_WHOLE_VALUE) == 0);
    rec[2].setFVA("abc");
    rec[3].setFVA("abd");
    // The result gives the order of the two values, -1 for smaller, and is not a yes or no for the
    // operator.
    BOOST_TEST(rec[2].comp(rec[3], eLess | COMP_WHOLE_VALUE) == -1);
    rec[3].setFVA("ABC");
    BOOST_TEST(rec[2].comp(rec[3], (char)(eEqual | COMP_WHOLE_VALUE | COMP_CASE_INSENSITIVE)) == 0);
    // The same two texts without the case flag must differ, which shows that the flag made them
    // equal.
    BOOST_TEST(rec[2].comp(rec[3], eEqual | COMP_WHOLE_VALUE) != 0);
    rec[4].setFVW(u"b");
    rec[5].setFVW(u"a");
    BOOST_TEST(rec[4].comp(rec[5], eGreater | COMP_WHOLE_VALUE) == 1);
}

// A trailing asterisk asks for a comparison of the leading part. The method cuts the asterisk off
// and changes the field's definition, so views made later see the new type as well.
BOOST_AUTO_TEST_CASE(comparison_of_a_leading_part)
{
    fielddef ch = def(ft_mychar, 8, 0, 1);
    testRecord rec({ch, def(ft_mywchar, 16), def(ft_myvarchar, 8, 0, 1), def(ft_integer, 4)});
    rec[0].setFVA("ab*");
    BOOST_TEST(rec[0].isCompPartAndMakeValue());
    BOOST_TEST(rec.fd(0).type == ft_string);
    BOOST_TEST(rec.fd(0).padCharOptions == (FD_PAD_SAVED | FD_PAD_TRIM));
    BOOST_TEST(std::string(rec[0].getFVAstr()) == "ab");
    rec[1].setFVW(u"x*");
    BOOST_TEST(rec[1].isCompPartAndMakeValue());
    BOOST_TEST(rec.fd(1).type == ft_wstring);
    BOOST_CHECK(std::u16string(rec[1].getFVWstr()) == u"x");
    // Without an asterisk the answer is false and the trim option is not set, although the saved
    // mark is.
    rec[2].setFVA("abc");
    BOOST_TEST(!rec[2].isCompPartAndMakeValue());
    BOOST_TEST(rec.fd(2).padCharOptions == FD_PAD_SAVED);
    // Numbers have no leading part, so the answer is false.
    BOOST_TEST(!rec[3].isCompPartAndMakeValue());
}

/* ----- field conversions never report errors -------------------------------------------- */

BOOST_AUTO_TEST_CASE(no_type_or_value_makes_a_conversion_fail)
{
    // Both long texts have 1000 characters, more than the largest field of 300 bytes can take.
    const std::string longText(1000, 'x');
    const std::u16string longWide(1000, u'\u6f22');
    // The first half of a surrogate pair without its second half, which is not valid UTF-16.
    const char16_t loneSurrogate[] = {0xD800, 0};
    const unsigned short lens[] = {1, 2, 3, 4, 7, 8, 9, 10, 12, 20, 300};
    std::vector<unsigned char> data(2000, 0x5A);
    std::vector<int> types;
    // Runs over all codes from 0 to 63, whether or not a code names a type, so unknown types are
    // covered too.
    for (int type = 0; type <= 63; ++type) types.push_back(type);
    types.push_back(ft_nullindicator);
    // 65 types, 11 lengths and 4 character sets give 2860 records, and each of them goes through
    // the 16 steps below.
    for (int type : types)
        for (unsigned short len : lens)
            for (unsigned char cs : {0, 1, 30, 38})
            {
                BOOST_TEST_CONTEXT("type " << type << " len " << len << " charset " << (int)cs)
                {
                    fielddef fd = def((unsigned char)type, len, 2, cs, true);
                    // A decimal's size follows from its digits, so the length under test serves as
                    // the digit count here.
                    if (type == ft_mydecimal) fd.setDecimalDigits(len, 2);
                    // The integer lies directly behind the tested field, where a write that is too
                    // long would land before it reaches the guard.
                    testRecord rec({fd, def(ft_integer, 4)});
                    field f = rec[0];
                    // The steps run in this order on the same field, so each one starts from what
                    // the step before left behind. The last two bypass the setters and plant raw
                    // bytes, for example a length prefix that claims more than the field holds.
                    const std::vector<std::function<void()>> steps = {
                        [&] { f.setFV(LLONG_MIN); },
                        [&] { f.setFV(LLONG_MAX); },
                        [&] { f.setFV(1e300); },
                        [&] { f.setFV(-1e300); },
                        [&] { f.setFV(std::numeric_limits<double>::quiet_NaN()); },
                        [&] { f.setFVA(""); },
                        [&] { f.setFVA("-"); },
                        [&] { f.setFVA("abc"); },
                        [&] { f.setFVA(longText.c_str()); },
                        [&] { f.setFVA("\xff\xfe\x81"); },
                        [&] { f.setFVW(longWide.c_str()); },
                        [&] { f.setFVW(loneSurrogate); },
                        [&] { f.setFV(data.data(), 0); },
                        [&] { f.setFV(data.data(), (unsigned int)data.size()); },
                        [&] { rec.fill(0, 0xFF); },
                        [&] { rec.fill(0, 0x81); },
                    };
                    for (const auto& step : steps)
                    {
                        // After each write the getters and two comparisons run on whatever is
                        // stored now. Their results are dropped; what counts is that they return,
                        // and that the texts end in a terminator which tcslen can find.
                        step();
                        unsigned int size;
                        (void)f.getFV64();
                        (void)f.getFVdbl();
                        (void)rtl::tcslen(f.getFVAstr());
                        (void)rtl::tcslen(f.getFVWstr());
                        (void)f.getFVbin(size);
                        (void)(f == u"x");
                        (void)f.comp(rec[0], eEqual | COMP_WHOLE_VALUE);
                    }
                    BOOST_TEST(rec.guardsIntact());
                    BOOST_TEST(rec[1].getFV64() == 0); // the next field stays untouched
                }
            }
}

BOOST_AUTO_TEST_SUITE_END()
