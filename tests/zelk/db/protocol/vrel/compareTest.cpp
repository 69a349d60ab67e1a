/*
 * Checks the comparison functions that getCompFunc selects for a field type, length, operator and
 * prefix size. Each case lays out two operands as raw bytes in the form a field would have, calls
 * the selected function on them, and checks the order it reports. The integer and short text cases
 * run tables of rows through many types and lengths, so a row must hold for each combination it is
 * used with. Other checks compare the returned pointers themselves, to show that two selections
 * share a function or that there is none. The operand images assume a little-endian machine.
 */
#include <zelk/db/protocol/vrel/compare.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>

#include <boost/test/unit_test.hpp>

#include <algorithm>
#include <cstring>
#include <string>

using namespace zelk::db::protocol::vrel;

namespace
{

// Reduces a result to -1, 0 or 1, so a check depends on the order only and not on the size of the
// number returned.
int sign(int v) { return (v > 0) - (v < 0); }

// Passes the addresses of the 8-byte values as operands. The low-order bytes come first in memory,
// so a function that reads len bytes sees the value cut to that width: 0xFF with len 1 is the
// single byte FF.
int cmp64(compFunc f, long long l, long long r, unsigned int len)
{
    return sign(f((const char*)&l, (const char*)&r, len));
}

// Images of a length-prefixed value: the byte count in the first byte of a
// zero-filled prefix, then the text.
template <class C> std::string prefixedImage(const std::basic_string<C>& text, unsigned int prefix,
                                             unsigned int countBytes)
{
    // At least 128 zeroed bytes, so a short text is followed by zeros; a long one gets 8 spare
    // bytes, as in 2 + 600 + 8 = 610.
    std::string img(std::max<size_t>(128, prefix + text.size() * sizeof(C) + 8), '\0');
    // Only the low byte of the count is written, so a count above 255 must be stored by the
    // caller. The count need not match the text: a smaller one makes the operand end early.
    if (prefix) img[0] = (char)countBytes;
    memcpy(&img[prefix], text.data(), text.size() * sizeof(C));
    return img;
}

} // namespace

BOOST_AUTO_TEST_SUITE(compare)

BOOST_AUTO_TEST_CASE(integers)
{
    const unsigned short lens[] = {1, 2, 3, 4, 8};
    struct row
    {
        long long l, r;
        int expected;
    };
    // The low bytes of -1 are all ones at every width, so the same rows serve each length.
    const row signedRows[] = {{0, 1, -1}, {0, 0, 0}, {1, 0, 1}, {-1, 0, -1}, {-1, -1, 0}, {-1, -2, 1}};
    // Here -1 stands for the largest value of the width, which is why it sorts above 0 and -2
    // sorts just below it.
    const row unsignedRows[] = {{0, -1, -1}, {0, 0, 0}, {1, 0, 1}, {-1, 0, 1}, {-1, -1, 0}, {-2, -1, -1}};
    for (unsigned short len : lens)
    {
        for (unsigned char type : {ft_integer, ft_autoinc, ft_currency})
            for (const row& r : signedRows)
            {
                BOOST_TEST_CONTEXT("type " << (int)type << " len " << len << " " << r.l << " " << r.r)
                BOOST_TEST(cmp64(getCompFunc(type, len, eEqual, 0), r.l, r.r, len) == r.expected);
            }
        for (unsigned char type : {ft_uinteger, ft_set, ft_logical, ft_date, ft_time, ft_timestamp,
                                   ft_mydate, ft_autoIncUnsigned, ft_enum, ft_myyear,
                                   ft_mytime_num_cmp, ft_mydatetime_num_cmp, ft_mytimestamp_num_cmp})
            for (const row& r : unsignedRows)
            {
                BOOST_TEST_CONTEXT("type " << (int)type << " len " << len << " " << r.l << " " << r.r)
                BOOST_TEST(cmp64(getCompFunc(type, len, eEqual, 0), r.l, r.r, len) == r.expected);
            }
    }
    // 0xFF in one byte: below 0 signed, above 0 for the unsigned types.
    BOOST_TEST(cmp64(getCompFunc(ft_integer, 1, eEqual, 0), 0xFF, 0, 1) == -1);
    for (unsigned char type : {ft_uinteger, ft_enum, ft_set, ft_myyear})
        BOOST_TEST(cmp64(getCompFunc(type, 1, eEqual, 0), 0xFF, 0, 1) == 1);
    // Three bytes: signed 24-bit for Integer, unsigned for Unsigned Binary;
    // the fourth byte is never read.
    BOOST_TEST(cmp64(getCompFunc(ft_integer, 3, eEqual, 0), 0x77FFFFFF, 0x55000000, 3) == -1);
    // The same three FF bytes that read as -1 in the signed check above count as 16777215 here.
    BOOST_TEST(cmp64(getCompFunc(ft_uinteger, 3, eEqual, 0), 0xFFFFFF, 0, 3) == 1);
    // Enum values of 1 and 2 bytes.
    for (unsigned short len : {1, 2})
    {
        compFunc f = getCompFunc(ft_enum, len, eEqual, 0);
        BOOST_TEST(cmp64(f, 0, 0xFFFF, len) == -1);
        // With one byte this compares FE with FF, with two FFFE with FFFF; both must be treated as
        // unsigned.
        BOOST_TEST(cmp64(f, 0xFFFE, 0xFFFF, len) == -1);
        BOOST_TEST(cmp64(f, 0xFFFF, 0, len) == 1);
    }
    // Other sizes compare their bytes in storage order (the unsigned group),
    // or by the type 0 rules (the signed one).
    BOOST_TEST(cmp64(getCompFunc(ft_uinteger, 6, eEqual, 0), 0x0100, 0x0001, 6) == -1);
    // 0x0100 is stored as 00 01 and 0x0001 as 01 00, so the first byte decides and 256 sorts below
    // 1.
    BOOST_TEST(cmp64(getCompFunc(ft_integer, 6, eEqual, 0), 0x0100, 0x0001, 6) == -1);
    BOOST_TEST(cmp64(getCompFunc(ft_integer, 6, eEqual | COMP_CASE_INSENSITIVE, 0), 'A', 'a', 6) == 0);
}

BOOST_AUTO_TEST_CASE(floating_point)
{
    compFunc f = getCompFunc(ft_float, 4, eEqual, 0);
    float a = -0.2f, z = 0, b = 0.2f, nan = std::numeric_limits<float>::quiet_NaN();
    // These results are checked without sign(), so the function must return exactly -1, 0 or 1. A
    // difference cut to an integer would turn -0.2 into 0 and report equality.
    BOOST_TEST(f((char*)&a, (char*)&z, 4) == -1);
    BOOST_TEST(f((char*)&a, (char*)&a, 4) == 0);
    BOOST_TEST(f((char*)&b, (char*)&z, 4) == 1);
    // NaN is neither below nor above a number, and that counts as equal here.
    BOOST_TEST(f((char*)&nan, (char*)&z, 4) == 0);
    compFunc g = getCompFunc(ft_float, 8, eEqual, 0);
    // Tiny values show that no tolerance is applied: 2e-15 still differs from zero.
    double c = -2e-15, zero = 0, d = 2e-15;
    BOOST_TEST(g((char*)&c, (char*)&zero, 8) == -1);
    BOOST_TEST(g((char*)&c, (char*)&c, 8) == 0);
    BOOST_TEST(g((char*)&d, (char*)&zero, 8) == 1);
    // A Float of a length it cannot have compares as wide text.
    BOOST_TEST(getCompFunc(ft_float, 2, eEqual, 0) == getCompFunc(ft_wzstring, 2, eEqual, 0));
    BOOST_TEST(getCompFunc(ft_float, 2, 0x80 | eEqual, 0) ==
               getCompFunc(ft_wzstring, 2, 0x80 | eEqual, 0));
}

// Bit tests: 0 when every bit of the right operand is set in the left one;
// "!&" selects the same function as "&".
BOOST_AUTO_TEST_CASE(bit_tests)
{
    struct row
    {
        unsigned char op;
        unsigned long long l, r;
        int expected;
    };
    // For the bit operators, 0xFF & 0xF0 gives back 0xF0, so the result is 0; 0xF0 & 0x0F gives 0,
    // not 0x0F, so the test fails with 1. All values fit in one byte and thus mean the same at
    // each length.
    const row rows[] = {
        {eEqual, 0, 0xF0, -1},     {eEqual, 0, 0, 0},         {eEqual, 1, 0, 1},
        {eEqual, 0xF0, 0, 1},      {eEqual, 0xF0, 0xF0, 0},   {eEqual, 0xEF, 0xF0, -1},
        {eBitAnd, 0xFF, 0xF0, 0},  {eBitAnd, 0xF0, 0x0F, 1},  {eNotBitAnd, 0xFF, 0xF0, 0},
    };
    for (unsigned short len = 1; len < 8; ++len)
        for (const row& r : rows)
        {
            // Bit fields hold their value big-endian.
            unsigned long long l = bitFieldByteOrder(len, r.l), rr = bitFieldByteOrder(len, r.r);
            compFunc f = getCompFunc(ft_bit, len, (char)r.op, 0);
            BOOST_TEST_CONTEXT("bit len " << len << " op " << (int)r.op << " " << r.l << " " << r.r)
            BOOST_TEST(sign(f((char*)&l, (char*)&rr, len)) == r.expected);
        }
    // Sets hold their value in native byte order, so the row's own fields serve as operands
    // without conversion.
    for (unsigned short len : {1, 2, 3, 4, 8})
        for (const row& r : rows)
        {
            compFunc f = getCompFunc(ft_set, len, (char)r.op, 0);
            BOOST_TEST_CONTEXT("set len " << len << " op " << (int)r.op << " " << r.l << " " << r.r)
            BOOST_TEST(sign(f((char*)&r.l, (char*)&r.r, len)) == r.expected);
        }
    compFunc f = getCompFunc(ft_integer, 1, eBitAnd, 0);
    BOOST_TEST(cmp64(f, 0x0F, 0x05, 1) == 0);
    BOOST_TEST(cmp64(f, 0x0F, 0x30, 1) != 0);
    // A failed bit test is negative here because the missing bit 0x80 is the top bit of a one-byte
    // field.
    BOOST_TEST(cmp64(f, 0x00, 0x80, 1) == -1);
    // The sign comes from the field's width: 24 bits for 3 bytes.
    BOOST_TEST(cmp64(getCompFunc(ft_integer, 3, eBitAnd, 0), 0, 0x800000, 3) == -1);
    // Bit 23 is the top bit of three bytes but not of four, so the operand that gave -1 above
    // gives 1 here.
    BOOST_TEST(cmp64(getCompFunc(ft_uinteger, 4, eBitAnd, 0), 0, 0x800000, 4) == 1);
    BOOST_TEST(cmp64(getCompFunc(ft_uinteger, 8, eBitAnd, 0), 0, (long long)0x8000000000000000ull, 8) == -1);
    // Odd sizes of the unsigned group: the bit test over their bytes.
    BOOST_TEST(cmp64(getCompFunc(ft_uinteger, 6, eBitAnd, 0), 0xFF00FF, 0xFF00FF, 6) == 0);
    // The middle byte fails: 00 & FF is 00, not FF.
    BOOST_TEST(cmp64(getCompFunc(ft_uinteger, 6, eBitAnd, 0), 0xFF00FF, 0xFFFFFF, 6) == 1);
}

// The narrow string, binary and blob types through the same thirteen rows:
// fixed types compare 2 bytes, prefixed and blob values carry 2 as the
// length of the right operand.
struct textRow
{
    // Unsigned, so that 129 and 145 fit; it is cast to char when passed to getCompFunc.
    unsigned char op;
    const char* l;
    const char* r;
    int expected;
};
// Only the first two characters of the right operand count: "ab99" equals "abcc", while "accc" is
// above "ab0" because of its second letter. A lone "a" is below "ac" because a zero follows it.
// The rows with 129 and 145 ignore letter case.
const textRow g_textRows[] = {
    {1, "abcc", "ac", -1}, {1, "a", "ac", -1},     {1, "ab99", "abcc", 0}, {1, "accc", "ab0", 1},
    {129, "Abc", "ac", -1}, {129, "Abc", "aBc", 0}, {129, "acc", "Abc", 1},
    {17, "ab", "ac", -1},   {17, "ab", "ab", 0},    {17, "ac", "ab", 1},
    {145, "Ab", "ac", -1},  {145, "Ab", "aB", 0},   {145, "ac", "Ab", 1},
};

BOOST_AUTO_TEST_CASE(narrow_texts)
{
    const std::pair<unsigned char, unsigned int> kinds[] = {
        {ft_mychar, 0}, {ft_string, 0}, {ft_zstring, 0}, {ft_note, 0}, {ft_myvarchar, 1},
        {ft_myvarchar, 2}, {ft_myvarbinary, 1}, {ft_myvarbinary, 2}, {ft_lstring, 1}, {ft_lstring, 2}};
    for (auto [type, prefix] : kinds)
        for (const textRow& t : g_textRows)
        {
            // The left count is the full length of the text and the right one is 2, so for "ab99"
            // against "abcc" the counts are 4 and 2.
            std::string l = prefixedImage(std::string(t.l), prefix, (unsigned)strlen(t.l));
            std::string r = prefixedImage(std::string(t.r), prefix, 2);
            // The field length is given as 0, since the size to compare comes from the call's last
            // argument or from the prefix.
            compFunc f = getCompFunc(type, 0, (char)t.op, prefix);
            BOOST_TEST_CONTEXT("type " << (int)type << " prefix " << prefix << " op " << (int)t.op
                                       << " " << t.l << " " << t.r)
            BOOST_TEST(sign(f(l.data(), r.data(), 2)) == t.expected);
        }
}

BOOST_AUTO_TEST_CASE(wide_texts)
{
    const std::pair<unsigned char, unsigned int> kinds[] = {
        {ft_mywchar, 0}, {ft_wstring, 0}, {ft_wzstring, 0}, {ft_mywvarchar, 1},
        {ft_mywvarchar, 2}, {ft_mywvarbinary, 1}, {ft_mywvarbinary, 2}};
    for (auto [type, prefix] : kinds)
        for (const textRow& t : g_textRows)
        {
            // Widening each char to one UTF-16 unit is correct because the rows hold ASCII only.
            std::u16string lt(t.l, t.l + strlen(t.l)), rt(t.r, t.r + strlen(t.r));
            // Prefixes count bytes, not units: "abcc" gives 8, and the 4 on the right means two
            // characters.
            std::string l = prefixedImage(lt, prefix, (unsigned)(2 * lt.size()));
            std::string r = prefixedImage(rt, prefix, 4);
            compFunc f = getCompFunc(type, 0, (char)t.op, prefix);
            BOOST_TEST_CONTEXT("type " << (int)type << " prefix " << prefix << " op " << (int)t.op
                                       << " " << t.l << " " << t.r)
            BOOST_TEST(sign(f(l.data(), r.data(), 4)) == t.expected);
        }
}

BOOST_AUTO_TEST_CASE(blobs)
{
    // One object serves all the setBlobDataPointer calls and stays alive until the last
    // comparison.
    blobSlots owner;
    for (unsigned char type : {ft_mytext, ft_myblob, ft_mygeometry, ft_myjson})
        for (unsigned int prefix = 1; prefix <= 4; ++prefix)
            for (const textRow& t : g_textRows)
            {
                // A blob field holds a count and a pointer, so its text lives in this separate
                // buffer, which must last until the comparison is done.
                std::string data(128, '\0');
                memcpy(&data[0], t.l, strlen(t.l));
                std::string l(128, '\0');
                // The other prefix bytes stay zero, so the count reads the same with prefixes of 1
                // to 4 bytes.
                l[0] = (char)strlen(t.l);
                setBlobDataPointer(&l[0], prefix, data.data(), owner);
                // Without COMP_FIELD the right operand has a different layout from the left: its
                // text follows the prefix directly.
                std::string r = prefixedImage(std::string(t.r), prefix, 2);
                r[0] = 2;
                compFunc f = getCompFunc(type, 0, (char)t.op, prefix);
                BOOST_TEST_CONTEXT("type " << (int)type << " prefix " << prefix << " op "
                                           << (int)t.op << " " << t.l << " " << t.r)
                BOOST_TEST(sign(f(l.data(), r.data(), 2)) == t.expected);
            }
    // With COMP_FIELD the right operand is a field too: its data lie at its
    // pointer.
    const char a[] = "abc", b[] = "abd";
    unsigned char l[12] = {3}, r[12] = {3};
    setBlobDataPointer(l, 1, a, owner);
    setBlobDataPointer(r, 1, b, owner);
    compFunc f = getCompFunc(ft_mytext, 10, eEqual | COMP_WHOLE_VALUE | COMP_FIELD, 1);
    // The length argument is 0 because both lengths come from the prefixes; the third letter
    // decides.
    BOOST_TEST(f((char*)l, (char*)r, 0) == -1);
    BOOST_TEST(f((char*)r, (char*)l, 0) == 1);
    BOOST_TEST(f((char*)l, (char*)l, 0) == 0);
    // Prefix sizes outside 1 to 4 have no blob comparison.
    BOOST_TEST(getCompFunc(ft_mytext, 8, eEqual, 0) == nullptr);
    // A caller must check for null before using the result, as a bad prefix size is reported in no
    // other way here.
    BOOST_TEST(getCompFunc(ft_myblob, 13, eEqual, 5) == nullptr);
}

BOOST_AUTO_TEST_CASE(prefix_and_case_rules)
{
    // A six-letter myVarChar against its first three letters.
    std::string field = prefixedImage(std::string("abcdef"), 1, 6);
    std::string value = prefixedImage(std::string("abc"), 1, 3);
    std::string shortField = prefixedImage(std::string("ab"), 1, 2);
    compFunc prefix = getCompFunc(ft_myvarchar, 100, eEqual, 1);
    compFunc whole = getCompFunc(ft_myvarchar, 100, eEqual | COMP_WHOLE_VALUE, 1);
    // The right operand's length limits the comparison, so "abcdef" matches "abc".
    BOOST_TEST(prefix(field.data(), value.data(), 0) == 0);
    // With COMP_WHOLE_VALUE the three equal letters are not enough, and the longer value is the
    // greater one.
    BOOST_TEST(whole(field.data(), value.data(), 0) == 1);
    // A field shorter than the value is below it even in prefix mode.
    BOOST_TEST(prefix(shortField.data(), value.data(), 0) == -1);
    BOOST_TEST(whole(shortField.data(), value.data(), 0) == -1);
    // Two-byte prefixes.
    std::string big(600, 'x');
    std::string l = prefixedImage(big, 2, 0), r = prefixedImage(big, 2, 0);
    l.resize(700, '\0');
    r.resize(700, '\0');
    // Two-byte counts are stored low byte first: 600 is 0x0258, so 58 02, and 599 is 57 02.
    l[0] = (char)(600 & 0xFF); l[1] = (char)(600 >> 8);
    r[0] = (char)(599 & 0xFF); r[1] = (char)(599 >> 8);
    BOOST_TEST(getCompFunc(ft_myvarchar, 700, eEqual | COMP_WHOLE_VALUE, 2)(l.data(), r.data(), 0) == 1);
    // The first 599 letters match and the 600th is not compared.
    BOOST_TEST(getCompFunc(ft_myvarchar, 700, eEqual, 2)(l.data(), r.data(), 0) == 0);

    // Case folding touches ASCII letters only.
    compFunc ci = getCompFunc(ft_zstring, 10, (char)(eEqual | COMP_CASE_INSENSITIVE), 0);
    BOOST_TEST(ci("HELLO", "hello", 6) == 0);
    // The second bytes 89 and A9 differ by 0x20, just as upper and lower case ASCII letters do, so
    // folding without a range check would make them equal.
    BOOST_TEST(ci("\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9", 6) != 0);
    // '[' and '{' are also 0x20 apart and lie just past 'Z' and 'z', which tests the upper end of
    // the letter range.
    BOOST_TEST(ci("[", "{", 2) != 0);
    compFunc wci = getCompFunc(ft_wzstring, 10, (char)(eEqual | COMP_CASE_INSENSITIVE), 0);
    const char16_t e1[] = u"\u00c9T", e2[] = u"\u00e9t", h1[] = u"HeLLo", h2[] = u"hello";
    // The lengths are in bytes: 12 covers five letters and the terminator.
    BOOST_TEST(wci((const char*)h1, (const char*)h2, 12) == 0);
    BOOST_TEST(wci((const char*)e1, (const char*)e2, 6) != 0);
    // Case-sensitive texts compare unsigned: 0xE9 after 'z'.
    BOOST_TEST(getCompFunc(ft_zstring, 4, eEqual, 0)("\xe9", "z", 2) > 0);
    // Texts stop at a zero; bytes and UTF-16 units of binary types do not.
    BOOST_TEST(getCompFunc(ft_zstring, 4, eEqual, 0)("a\0b", "a\0c", 3) == 0);
    BOOST_TEST(getCompFunc(ft_mychar, 4, eEqual, 0)("a\0b", "a\0c", 3) < 0);
    // The explicit length 3 keeps the embedded zero; without it the string would end after "a".
    std::string b1 = prefixedImage(std::string("a\0b", 3), 1, 3), b2 = prefixedImage(std::string("a\0c", 3), 1, 3);
    BOOST_TEST(getCompFunc(ft_myvarbinary, 10, eEqual, 1)(b1.data(), b2.data(), 0) < 0);
    BOOST_TEST(getCompFunc(ft_myvarchar, 10, eEqual, 1)(b1.data(), b2.data(), 0) == 0);
    std::string w1 = prefixedImage(std::u16string(u"a\0b", 3), 1, 6), w2 = prefixedImage(std::u16string(u"a\0c", 3), 1, 6);
    BOOST_TEST(getCompFunc(ft_mywvarbinary, 10, eEqual, 1)(w1.data(), w2.data(), 0) < 0);
    BOOST_TEST(getCompFunc(ft_mywvarchar, 10, eEqual, 1)(w1.data(), w2.data(), 0) == 0);
    // UTF-16 units compare as numbers in the wide types (not byte by byte).
    std::string u1 = prefixedImage(std::u16string(u"\u0100"), 1, 2), u2 = prefixedImage(std::u16string(u"\u00ff"), 1, 2);
    // In memory these are 00 01 and FF 00, so comparing bytes would give the opposite order to 256
    // > 255.
    BOOST_TEST(getCompFunc(ft_mywvarbinary, 10, eEqual, 1)(u1.data(), u2.data(), 0) > 0);
}

BOOST_AUTO_TEST_CASE(selection_without_function)
{
    // Held as int so that a failure message prints the type as a number, not as a character.
    for (int type : {5, 6, 8, 9, 13, 17, 18, 21, 22, 27, 30, 53, 63, 255})
        BOOST_TEST(getCompFunc((unsigned char)type, 4, eEqual, 0) == nullptr, "type " << type);
    for (unsigned char type : {ft_mytime, ft_mydatetime, ft_mytimestamp, ft_mydecimal})
    {
        compFunc f = getCompFunc(type, 5, eBitAnd | COMP_CASE_INSENSITIVE, 0);
        // These types share one function, whatever the length, operator or case flag.
        BOOST_TEST(f == getCompFunc(ft_mydecimal, 0, 0, 0));
        // The first bytes are equal, so 02 against 03 decides.
        BOOST_TEST(f("\x01\x02", "\x01\x03", 2) < 0);
    }
}

BOOST_AUTO_TEST_SUITE_END()
