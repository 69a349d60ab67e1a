// The typed comparisons of field_comp: each check takes the compare function
// that getCompFunc picks for a field type, length, logic type and length
// prefix, calls it on two prepared value images and checks the sign of the
// result. No server is involved.
//
// The images are laid out as a record holds a field: numbers little-endian
// (bit fields big-endian), date and time values in their codecs' stored
// forms, texts behind their length prefix, and blobs as their length and the
// 4-byte handle slot that names their data.

#include "fieldCompCases.h"
#include "queryCases.h"

#include <zelk/db/protocol/vrel/blobData.h>
#include <zelk/db/protocol/vrel/compare.h>
#include <zelk/db/protocol/vrel/dateTime.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>

#include <boost/test/unit_test.hpp>

#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>

namespace qmcheckquery
{

using namespace zelk::db::protocol::vrel;

namespace
{

// Unsigned char keeps the values above 127 positive, so LOGIC_WHOLE_CI is 145 when printed or
// compared with an int.
const unsigned char LOGIC_EQUAL = eEqual;                                     // "="
const unsigned char LOGIC_BIT_AND = eBitAnd;                                  // "&"
const unsigned char LOGIC_NOT_BIT_AND = eNotBitAnd;                           // "!&"
const unsigned char LOGIC_EQUAL_CI = eEqual | COMP_CASE_INSENSITIVE;          // "=i"
const unsigned char LOGIC_WHOLE = eEqual | COMP_WHOLE_VALUE;                  // 17
const unsigned char LOGIC_WHOLE_CI = LOGIC_EQUAL_CI | COMP_WHOLE_VALUE;       // 145

// Words the expected sign for the context texts, with the same three cases as checkCompare.
const char* signName(int expected) { return expected < 0 ? "negative" : (expected ? "positive" : "zero"); }

// One check of the sign; a missing compare function fails it without a call.
void checkCompare(compFunc f, const void* l, const void* r, unsigned int length, int expected)
{
    // BOOST_ERROR records the failure and goes on, so the return is what keeps the null pointer
    // from being called.
    if (!f)
    {
        BOOST_ERROR("no compare function");
        return;
    }
    // Only the sign of the result is a promise; its size is printed on failure but not judged.
    const int v = f((const char*)l, (const char*)r, length);
    if (expected > 0) BOOST_CHECK_MESSAGE(v > 0, "expected positive, compare = " << v);
    else if (expected == 0) BOOST_CHECK_MESSAGE(v == 0, "expected zero, compare = " << v);
    else BOOST_CHECK_MESSAGE(v < 0, "expected negative, compare = " << v);
}

// The cast hands the logic bits over unchanged, though 145 becomes -111 where char is signed.
compFunc compFor(unsigned char type, unsigned short length, unsigned char logic, unsigned int prefix)
{
    return getCompFunc(type, length, (char)logic, prefix);
}

/* ----- numbers ------------------------------------------------------------------ */

const unsigned short INT_LENGTHS[] = {1, 2, 3, 4, 8};

// Operands are held in 64 bits for every field length; the compare function reads the lowest
// length bytes of them.
struct numberRow
{
    unsigned long long l, r;
    int expected;
};

// Rows of one logic type each; the function is taken anew when it changes.
struct logicRow
{
    // Rows with the same logic stand together, so runLogicRows fetches each function once.
    unsigned char logic;
    unsigned long long l, r;
    int expected;
};

// Runs one table of rows against a single type and length. The context text names the operands, so
// a failure can be traced to its row.
void runNumberRows(unsigned char type, unsigned short length, const numberRow* rows, size_t n)
{
    compFunc f = compFor(type, length, LOGIC_EQUAL, 0);
    for (size_t i = 0; i < n; ++i)
    {
        BOOST_TEST_CONTEXT("type " << (int)type << " length " << length << " l " << (long long)rows[i].l
                                   << " r " << (long long)rows[i].r << " " << signName(rows[i].expected))
        {
            // On a little-endian machine the address of the 64-bit copy is that of its lowest
            // byte, so length 2 sees FF FF for -1.
            unsigned long long l = rows[i].l, r = rows[i].r;
            checkCompare(f, &l, &r, length, rows[i].expected);
        }
    }
}

// The rows of the bit and set checks; toBig converts both operands of a bit
// field into its stored big-endian image.
const logicRow BIT_ROWS[] = {
    {LOGIC_EQUAL, 0, 0xF0, -1},      {LOGIC_EQUAL, 0, 0, 0},         {LOGIC_EQUAL, 1, 0, 1},
    {LOGIC_EQUAL, 0xF0, 0, 1},       {LOGIC_EQUAL, 0xF0, 0xF0, 0},   {LOGIC_EQUAL, 0xEF, 0xF0, -1},
    {LOGIC_BIT_AND, 0xFF, 0xF0, 0},  {LOGIC_BIT_AND, 0xF0, 0x0F, 1}, {LOGIC_NOT_BIT_AND, 0xFF, 0xF0, 0},
};

// Works like runNumberRows but with a logic type per row. For "&" the result is 0 when the
// operands share bits, as 0xFF and 0xF0 do, and positive when they share none, as with 0xF0 and
// 0x0F.
void runLogicRows(unsigned char type, unsigned short length, const logicRow* rows, size_t n, bool toBig)
{
    compFunc f = nullptr;
    // No unsigned char equals -1, so the first row always fetches a function.
    int logic = -1;
    for (size_t i = 0; i < n; ++i)
    {
        if (rows[i].logic != logic)
        {
            logic = rows[i].logic;
            f = compFor(type, length, rows[i].logic, 0);
        }
        BOOST_TEST_CONTEXT("type " << (int)type << " length " << length << " logic " << logic << " l 0x"
                                   << std::hex << rows[i].l << " r 0x" << rows[i].r << std::dec << " "
                                   << signName(rows[i].expected))
        {
            // Local copies, because the conversion below must not alter the table, which serves
            // all lengths.
            unsigned long long l = rows[i].l, r = rows[i].r;
            if (toBig)
            {
                // For length 2 the value 0xF0 then lies in memory as 00 F0, the order in which a
                // bit field is stored.
                l = toBigEndian(length, l);
                r = toBigEndian(length, r);
            }
            checkCompare(f, &l, &r, length, rows[i].expected);
        }
    }
}

/* ----- dates and times ------------------------------------------------------------ */

// The three rows of a number of fraction digits: l before r, l equal to r,
// l after r.
struct timeTexts
{
    // same stands for both sides of the middle row, so one text is enough for equality.
    const char* negativeL;
    const char* negativeR;
    const char* same;
    const char* positiveL;
    const char* positiveR;
};

// The index is the number of fraction digits. From entry 1 to 5 the unequal texts differ only in
// the last digit, so a codec that drops it would make them equal.
const timeTexts TIME_TEXTS[7] = {
    {"00:00:59", "16:59:00", "00:00:01", "16:59:00", "00:00:59"},
    {"00:00:59.1", "00:00:59.2", "00:00:59.1", "00:00:59.1", "00:00:59.0"},
    {"00:00:59.01", "00:00:59.02", "00:00:59.01", "00:00:59.01", "00:00:59.00"},
    {"00:00:59.001", "00:00:59.002", "00:00:59.001", "00:00:59.001", "00:00:59.000"},
    {"00:00:59.0000", "00:00:59.0001", "00:00:59.0001", "00:00:59.0001", "00:00:59.0000"},
    {"00:00:59.00001", "00:00:59.00002", "00:00:59.00001", "00:00:59.00001", "00:00:59.00000"},
    {"01:00:59.999999", "10:00:59.100001", "00:00:59.000001", "10:00:59.000000", "10:00:58.999999"},
};

// One group: a compare code, the stored length, the codec's decimals and
// whether it stores the current format (false: the legacy one).
struct timeGroup
{
    // The legacy groups use the separate _num_cmp codes, the current ones the field type itself.
    unsigned char code;
    unsigned short length;
    int decimals;
    bool newFormat;
};

// The value texts as the application's wide text.
std::u16string wideOf(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The stored image of a text: date and time codecs give the field's own
// stored form (not the local engine's), the others have only that.
template <class C> long long storedImage(C& codec)
{
    // The branch is chosen at compile time per codec class. An ordinary if would require
    // getValue(false) to compile for the date and time codecs as well.
    if constexpr (std::is_same_v<C, myTime> || std::is_same_v<C, maTime>) return codec.getValue(false);
    else return codec.getValue();
}

// Turns each text into a stored image with codec C and compares the images, so both the codec and
// the compare function must be right for a row to pass.
template <class C> void runTimeGroup(const timeGroup& g, const char* datePrefix)
{
    const compFunc f = compFor(g.code, g.length, LOGIC_EQUAL, 0);
    // Both codecs get the same decimals and format; images of different precision could not be
    // compared byte for byte.
    C left(g.decimals, g.newFormat), right(g.decimals, g.newFormat);
    // Legacy formats have no fraction, so they use the texts without one.
    const timeTexts& t = TIME_TEXTS[g.newFormat ? g.decimals : 0];
    const struct
    {
        const char* l;
        const char* r;
        int expected;
    } rows[3] = {{t.negativeL, t.negativeR, -1}, {t.same, t.same, 0}, {t.positiveL, t.positiveR, 1}};
    for (const auto& row : rows)
    {
        const std::string lt = std::string(datePrefix) + row.l, rt = std::string(datePrefix) + row.r;
        BOOST_TEST_CONTEXT("code " << (int)g.code << " length " << g.length << " decimals " << g.decimals
                                   << (g.newFormat ? "" : " legacy") << " \"" << lt << "\" \"" << rt << "\" "
                                   << signName(row.expected))
        {
            // The temporary wide string lives until the end of this statement, so the codec has to
            // take over the value in the assignment.
            left = wideOf(lt).c_str();
            right = wideOf(rt).c_str();
            // Eight bytes hold the longest image; shorter ones are compared through their first
            // g.length bytes.
            long long l = storedImage(left), r = storedImage(right);
            checkCompare(f, &l, &r, g.length, row.expected);
        }
    }
}

// The length is 3 bytes plus (decimals + 1) / 2 in whole numbers: 4 decimals give 3 + 2 = 5. The
// same rule starts from 5 for date-times and from 4 for time stamps.
const timeGroup TIME_GROUPS[8] = {
    {ft_mytime_num_cmp, 3, 0, false}, {ft_mytime, 3, 0, true}, {ft_mytime, 4, 1, true},
    {ft_mytime, 4, 2, true},          {ft_mytime, 5, 3, true}, {ft_mytime, 5, 4, true},
    {ft_mytime, 6, 5, true},          {ft_mytime, 6, 6, true},
};

const timeGroup DATETIME_GROUPS[8] = {
    {ft_mydatetime, 5, 0, true}, {ft_mydatetime, 6, 1, true}, {ft_mydatetime, 6, 2, true},
    {ft_mydatetime, 7, 3, true}, {ft_mydatetime, 7, 4, true}, {ft_mydatetime, 8, 5, true},
    {ft_mydatetime, 8, 6, true}, {ft_mydatetime_num_cmp, 8, 0, false},
};

const timeGroup TIMESTAMP_GROUPS[8] = {
    {ft_mytimestamp, 4, 0, true}, {ft_mytimestamp_num_cmp, 4, 0, false}, {ft_mytimestamp, 5, 1, true},
    {ft_mytimestamp, 5, 2, true}, {ft_mytimestamp, 6, 3, true},          {ft_mytimestamp, 6, 4, true},
    {ft_mytimestamp, 7, 5, true}, {ft_mytimestamp, 7, 6, true},
};

// Taking the array by reference fixes its size, so a table with another number of groups does not
// compile.
template <class C> void runTimeGroups(const timeGroup (&groups)[8], const char* datePrefix)
{
    for (const timeGroup& g : groups)
        runTimeGroup<C>(g, datePrefix);
}

// The same date on both sides leaves the time part to decide the order.
const char* const DATETIME_PREFIX = "1900-01-02 ";
// Time stamps count from 1970-01-01 UTC and cannot hold 1900. One day later the value stays
// positive even when local time is ahead of UTC.
const char* const TIMESTAMP_PREFIX = "1970-01-02 ";

/* ----- texts and blobs -------------------------------------------------------------- */

struct textRow
{
    // Texts are kept narrow; the wide checks convert them row by row.
    unsigned char logic;
    const char* l;
    const char* r;
    int expected;
};

// The same thirteen rows for every text and blob type: ordering, case
// folding, and prefix against whole-value comparison.
const textRow TEXT_ROWS[13] = {
    {LOGIC_EQUAL, "abcc", "ac", -1},     {LOGIC_EQUAL, "a", "ac", -1},
    {LOGIC_EQUAL, "ab99", "abcc", 0},    {LOGIC_EQUAL, "accc", "ab0", 1},
    {LOGIC_EQUAL_CI, "Abc", "ac", -1},   {LOGIC_EQUAL_CI, "Abc", "aBc", 0},
    {LOGIC_EQUAL_CI, "acc", "Abc", 1},   {LOGIC_WHOLE, "ab", "ac", -1},
    {LOGIC_WHOLE, "ab", "ab", 0},        {LOGIC_WHOLE, "ac", "ab", 1},
    {LOGIC_WHOLE_CI, "Ab", "ac", -1},    {LOGIC_WHOLE_CI, "Ab", "aB", 0},
    {LOGIC_WHOLE_CI, "ac", "Ab", 1},
};

// Must hold the length prefix, the longest text and its terminator. The wide form of "abcc" behind
// a 2-byte prefix needs 2 + 10 bytes.
const size_t IMAGE_SIZE = 128;

// The common signature lets runTextRows drive the narrow, wide and blob checks with the same rows.
typedef void (*textCheck)(const char* l, const char* r, int expected, int prefixSize, compFunc f);

// Fetches a function for each run of rows with equal logic and passes it to check, which builds
// the two images in its own way. kind only labels the context text.
void runTextRows(unsigned char type, int prefixSize, textCheck check, const char* kind)
{
    compFunc f = nullptr;
    int logic = -1;
    for (const textRow& row : TEXT_ROWS)
    {
        if (row.logic != logic)
        {
            logic = row.logic;
            // The type length is given as 0 and the prefix size tells the function where the text
            // starts.
            f = compFor(type, 0, row.logic, (unsigned int)prefixSize);
        }
        BOOST_TEST_CONTEXT(kind << " type " << (int)type << " prefix " << prefixSize << " logic " << logic
                                << " \"" << row.l << "\" \"" << row.r << "\" " << signName(row.expected))
        {
            check(row.l, row.r, row.expected, prefixSize, f);
        }
    }
}

// A row of the table in wide text.
void checkCompWstrRow(const char* l, const char* r, int expected, int prefixSize, compFunc f)
{
    // Named locals keep both strings alive while checkCompWstr reads them through plain pointers.
    const std::u16string wl = wideOf(l), wr = wideOf(r);
    checkCompWstr(wl.c_str(), wr.c_str(), expected, prefixSize, f);
}

} // namespace

/* ----- numbers ---------------------------------------------------------------------- */

void testCompInt()
{
    // The operands are signed here: all bits set is -1, which is below 0 and above -2 at every
    // length.
    static const numberRow rows[] = {
        {0, 1, -1}, {0, 0, 0}, {1, 0, 1}, {(unsigned long long)-1, 0, -1},
        {(unsigned long long)-1, (unsigned long long)-1, 0}, {(unsigned long long)-1, (unsigned long long)-2, 1},
    };
    for (unsigned short length : INT_LENGTHS)
        runNumberRows(ft_integer, length, rows, std::size(rows));
}

void testCompUint()
{
    // The same bits count as the largest value here, so ones against 0 is positive. In one byte,
    // ones - 1 against ones is 0xFE against 0xFF.
    const unsigned long long ones = ~0ULL;
    const numberRow rows[] = {
        {0, ones, -1}, {0, 0, 0}, {1, 0, 1}, {ones, 0, 1}, {ones, ones, 0}, {ones - 1, ones, -1},
    };
    for (unsigned short length : INT_LENGTHS)
        runNumberRows(ft_uinteger, length, rows, std::size(rows));
}

void testCompFloat()
{
    // The differences are below 1, so a compare that cut the difference to an int would give 0 for
    // unequal values. The doubles go further, down to 2e-15.
    const struct
    {
        float l, r;
        int expected;
    } floats[] = {{-0.2f, 0.0f, -1}, {-0.2f, -0.2f, 0}, {0.2f, 0.0f, 1}};
    compFunc f = compFor(ft_float, 4, LOGIC_EQUAL, 0);
    for (const auto& row : floats)
        BOOST_TEST_CONTEXT("float " << row.l << " " << row.r << " " << signName(row.expected))
        {
            checkCompare(f, &row.l, &row.r, 4, row.expected);
        }

    const struct
    {
        double l, r;
        int expected;
    } doubles[] = {{-2e-15, 0.0, -1}, {-2e-15, -2e-15, 0}, {2e-15, 0.0, 1}};
    f = compFor(ft_float, 8, LOGIC_EQUAL, 0);
    for (const auto& row : doubles)
        BOOST_TEST_CONTEXT("double " << row.l << " " << row.r << " " << signName(row.expected))
        {
            checkCompare(f, &row.l, &row.r, 8, row.expected);
        }
}

void testCompBit()
{
    // The largest operand is 0xFF, so every row fits even the shortest field.
    for (unsigned short length = 1; length < 8; ++length)
        runLogicRows(ft_bit, length, BIT_ROWS, std::size(BIT_ROWS), true);
}

void testCompSet()
{
    // Sets are stored little-endian, so the same rows are used without conversion.
    for (unsigned short length : INT_LENGTHS)
        runLogicRows(ft_set, length, BIT_ROWS, std::size(BIT_ROWS), false);
}

// With length 1 only the lowest byte counts, so 0xFFFF is read as 0xFF and 0xFFFE as 0xFE; the
// expected signs hold for both lengths.
void testCompEnum()
{
    const struct
    {
        unsigned int l, r;
        int expected;
    } rows[] = {{0, 0xFFFF, -1}, {0, 0, 0}, {1, 0, 1}, {0xFFFF, 0, 1}, {0xFFFF, 0xFFFF, 0}, {0xFFFE, 0xFFFF, -1}};
    for (unsigned short length = 1; length <= 2; ++length)
    {
        compFunc f = compFor(ft_enum, length, LOGIC_EQUAL, 0);
        for (const auto& row : rows)
            BOOST_TEST_CONTEXT("enum length " << length << " l 0x" << std::hex << row.l << " r 0x" << row.r
                                              << std::dec << " " << signName(row.expected))
            {
                checkCompare(f, &row.l, &row.r, length, row.expected);
            }
    }
}

// 0xFF must be above 0, which holds only when the byte is read as unsigned.
void testCompYear()
{
    const struct
    {
        unsigned char l, r;
        int expected;
    } rows[] = {{0, 0xFF, -1}, {0, 0, 0}, {0xFF, 0, 1}};
    compFunc f = compFor(ft_myyear, 1, LOGIC_EQUAL, 0);
    for (const auto& row : rows)
        BOOST_TEST_CONTEXT("year " << (int)row.l << " " << (int)row.r << " " << signName(row.expected))
        {
            checkCompare(f, &row.l, &row.r, 1, row.expected);
        }
}

/* ----- dates and times ---------------------------------------------------------------- */

void testCompDate()
{
    const struct
    {
        const char* l;
        const char* r;
        int expected;
    } rows[] = {{"1900-01-01", "1900-01-02", -1}, {"1900-01-01", "1900-01-01", 0}, {"1900-01-02", "1900-01-01", 1}};
    compFunc f = compFor(ft_mydate, 3, LOGIC_EQUAL, 0);
    myDate left, right;
    for (const auto& row : rows)
        BOOST_TEST_CONTEXT("date \"" << row.l << "\" \"" << row.r << "\" " << signName(row.expected))
        {
            left = wideOf(row.l).c_str();
            right = wideOf(row.r).c_str();
            // The date image is 3 bytes long and sits in the low bytes of the int; false asks for
            // the field's own stored form.
            int l = left.getValue(false), r = right.getValue(false);
            checkCompare(f, &l, &r, 3, row.expected);
        }
}

// The my and ma runs share groups, texts and compare codes and differ only in the codec class that
// makes the images.
void testCompTime() { runTimeGroups<myTime>(TIME_GROUPS, ""); }
void testCompDateTime() { runTimeGroups<myDateTime>(DATETIME_GROUPS, DATETIME_PREFIX); }
void testCompTimeStamp() { runTimeGroups<myTimeStamp>(TIMESTAMP_GROUPS, TIMESTAMP_PREFIX); }
void testCompMaTime() { runTimeGroups<maTime>(TIME_GROUPS, ""); }
void testCompMaDateTime() { runTimeGroups<maDateTime>(DATETIME_GROUPS, DATETIME_PREFIX); }
void testCompMaTimeStamp() { runTimeGroups<maTimeStamp>(TIMESTAMP_GROUPS, TIMESTAMP_PREFIX); }

/* ----- texts and blobs ------------------------------------------------------------------ */

// Only the first byte of a length is written: the compared value counts 2
// bytes whatever its text holds.
void checkCompStr(const char* l, const char* r, int expected, int prefixSize, compFunc f)
{
    // Filled with zeros, so the upper bytes of a 2-byte length are 0 without being written.
    char li[IMAGE_SIZE] = {}, ri[IMAGE_SIZE] = {};
    strcpy(li + prefixSize, l);
    strcpy(ri + prefixSize, r);
    if (prefixSize)
    {
        // The field side gives its full length, while the other side counts 2. Thus "ab99" against
        // "abcc" compares "ab" with "ab" and gives 0 in prefix comparison, and "accc" against
        // "ab0" is decided by the second character.
        li[0] = (char)strlen(l);
        ri[0] = 2;
    }
    checkCompare(f, li, ri, 2, expected);
}

void checkCompWstr(const char16_t* l, const char16_t* r, int expected, int prefixSize, compFunc f)
{
    char li[IMAGE_SIZE] = {}, ri[IMAGE_SIZE] = {};
    const size_t ln = std::char_traits<char16_t>::length(l), rn = std::char_traits<char16_t>::length(r);
    // Lengths are in char16_t units, so they are doubled for the copy; the added unit is the
    // terminator.
    memcpy(li + prefixSize, l, (ln + 1) * sizeof(char16_t));
    memcpy(ri + prefixSize, r, (rn + 1) * sizeof(char16_t));
    if (prefixSize)
    {
        // The prefix counts bytes: "abcc" gives 8, and the compared value's 4 bytes are again two
        // characters.
        li[0] = (char)(ln * sizeof(char16_t));
        ri[0] = 4;
    }
    checkCompare(f, li, ri, 4, expected);
}

// The field side names its data through a blob handle, as a record image
// does; the compared value holds its bytes inline after its length.
void checkCompBlob(const char* l, const char* r, int expected, int prefixSize, compFunc f)
{
    char li[IMAGE_SIZE] = {}, ri[IMAGE_SIZE] = {}, data[IMAGE_SIZE] = {};
    // Both handles and data have to outlive the compare call, because the image holds only a
    // handle and the text is read through it.
    blobSlots handles;
    strcpy(data, l);
    li[0] = (char)strlen(l);
    // Puts the handle right behind the length prefix, in the place where the other side has its
    // text.
    setBlobDataPointer(li, (unsigned int)prefixSize, data, handles);
    ri[0] = 2;
    strcpy(ri + prefixSize, r);
    checkCompare(f, li, ri, 2, expected);
}

void testCompStrType(unsigned char type, int prefixSize) { runTextRows(type, prefixSize, checkCompStr, "narrow"); }
void testCompWstrType(unsigned char type, int prefixSize)
{
    // Goes through the row function, since the table holds narrow texts and checkCompWstr takes
    // wide ones.
    runTextRows(type, prefixSize, checkCompWstrRow, "wide");
}
void testCompBlobType(unsigned char type, int prefixSize) { runTextRows(type, prefixSize, checkCompBlob, "blob"); }

// Fixed types run with no prefix, the variable ones with both a 1-byte and a 2-byte length.
void testCompString()
{
    const struct
    {
        unsigned char type;
        int prefix;
    } types[] = {{ft_mychar, 0},     {ft_string, 0},       {ft_zstring, 0},      {ft_note, 0},
                 {ft_myvarchar, 1},  {ft_myvarchar, 2},    {ft_myvarbinary, 1},  {ft_myvarbinary, 2},
                 {ft_lstring, 1},    {ft_lstring, 2}};
    for (const auto& t : types)
        testCompStrType(t.type, t.prefix);
}

void testCompBlob()
{
    // MySQL stores blob and text lengths in 1 to 4 bytes depending on the size class, so each
    // width is run for both types.
    for (unsigned char type : {ft_mytext, ft_myblob})
        for (int prefix = 1; prefix <= 4; ++prefix)
            testCompBlobType(type, prefix);
}

void testCompDecimal()
{
    // Checks only that a function exists for decimals; no values are compared.
    BOOST_CHECK_MESSAGE(getCompFunc(ft_mydecimal, 0, 0, 0) != nullptr, "myDecimal has no compare function");
}

// Runs all the checks in one case. They share no state, so their order is free, and a failed check
// does not stop the later ones.
void field_comp()
{
    testCompInt();
    testCompUint();
    testCompFloat();
    testCompBit();
    testCompSet();
    testCompEnum();
    testCompYear();

    testCompDate();
    testCompTime();
    testCompDateTime();
    testCompTimeStamp();
    testCompMaTime();
    testCompMaDateTime();
    testCompMaTimeStamp();

    testCompString();
    // The wide counterparts of the types in testCompString, again with prefix 0 for fixed types
    // and 1 and 2 for variable ones.
    const struct
    {
        unsigned char type;
        int prefix;
    } wideTypes[] = {{ft_mywchar, 0},     {ft_wstring, 0},      {ft_wzstring, 0},     {ft_mywvarchar, 1},
                     {ft_mywvarchar, 2},  {ft_mywvarbinary, 1}, {ft_mywvarbinary, 2}};
    for (const auto& t : wideTypes)
        testCompWstrType(t.type, t.prefix);
    testCompBlob();
    testCompDecimal();
}

} // namespace qmcheckquery
