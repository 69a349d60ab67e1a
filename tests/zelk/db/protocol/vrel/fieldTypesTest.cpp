/*
 * Checks the lookups and arithmetic that describe field types: names and alignments, type sets,
 * length prefixes, the conversion between character counts and byte lengths, filter operator
 * codes, and behaviour that depends on a version. The cases call free functions and small value
 * types directly and compare the results with literals. They share no state, so none relies on
 * another having run.
 */
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/rtl/strutil.h>

#include "../../../../support/testSupport.h"

#include <boost/test/unit_test.hpp>

using namespace zelk::db::protocol::vrel;
using testsupport::T;

BOOST_AUTO_TEST_SUITE(fieldTypes)

BOOST_AUTO_TEST_CASE(type_names_and_alignment)
{
    BOOST_TEST(getTypeName(0) == T("String"));
    BOOST_TEST(getTypeName(14) == T("Unsigned Binary"));
    BOOST_TEST(getTypeName(62) == T("myDecimal"));
    BOOST_TEST(getTypeName(255) == T("Nullindicator"));
    // 22, 56 and 63 are gaps between named codes. Narrowed to a byte, -1 would become 255 and 256
    // would become 0, which both have names, so the lookup has to judge the full short.
    for (short code : {22, 56, 63, -1, 256})
        BOOST_TEST(getTypeName(code) == T("Unknown"));
    BOOST_TEST(getTypeAlign(62) == 1);
    BOOST_TEST(getTypeAlign(255) == 1);
    BOOST_TEST(getTypeAlign(61) == 0);
    BOOST_TEST(getTypeAlign(1) == 1);
    BOOST_TEST(getTypeAlign(45) == 0);
}

BOOST_AUTO_TEST_CASE(classification_sets_are_exact)
{
    struct set
    {
        bool (*pred)(unsigned char);
        std::initializer_list<int> codes;
    };
    // All 256 codes are tried against each list, so a code wrongly added to a set fails just like
    // a missing one. A new type code has to be entered here in every set it joins.
    const set sets[] = {
        {isStringType, {0, 10, 11, 12, 25, 26, 40, 41, 42, 43, 44, 45, 50, 51, 60, 61}},
        {isPadCharType, {0, 25, 44, 45}},
        {isIntegerType, {1, 7, 14, 15, 16, 52, 54, 55, 59}},
        {isNumericType, {1, 2, 5, 6, 7, 8, 9, 14, 15, 16, 17, 18, 19, 52, 54, 55, 59, 62}},
        {isDateTimeType, {3, 4, 20, 30, 46, 47, 48, 49}},
        {isBlob, {50, 51, 60, 61}},
        {isKeyVarType, {40, 41, 42, 43, 50, 51, 60, 61}},
        {isWideCharType, {25, 26, 42, 43, 45}},
        {isDefaultValueTextType, {0, 11, 25, 26, 40, 41, 42, 43, 44, 45}},
    };
    int n = 0;
    for (const set& s : sets)
    {
        ++n;
        for (int code = 0; code < 256; ++code)
        {
            bool expected = false;
            for (int c : s.codes) expected |= (c == code);
            BOOST_TEST_CONTEXT("set " << n << " code " << code)
            BOOST_TEST(s.pred((unsigned char)code) == expected);
        }
    }
}

BOOST_AUTO_TEST_CASE(length_prefixes)
{
    struct row
    {
        unsigned char type;
        unsigned short len;
        unsigned int var, blob, key, maxData;
    };
    // A var field of up to 255 bytes has a 1-byte prefix and a longer one 2 bytes, so lengths 255
    // and 256 both leave 254 bytes of data. A blob field is 8 bytes plus its length bytes: length
    // 10 has 2, which gives 65535 as the largest size. At length 0 the maximum must stay 0 and not
    // wrap below it.
    const row rows[] = {
        {ft_myvarchar, 255, 1, 0, 1, 254},
        {ft_myvarchar, 256, 2, 0, 2, 254},
        {ft_mywvarbinary, 1000, 2, 0, 2, 998},
        {ft_lstring, 20, 1, 0, 1, 19},
        {ft_lvar, 100, 2, 0, 0, 96},
        {ft_mytext, 9, 0, 1, 1, 255},
        {ft_myblob, 10, 0, 2, 2, 65535},
        {ft_mygeometry, 11, 0, 3, 3, 16777215},
        {ft_myjson, 12, 0, 4, 4, 4294967295u},
        {ft_myblob, 8, 0, 0, 0, 0},
        {ft_integer, 4, 0, 0, 0, 0},
        {ft_mychar, 300, 0, 0, 0, 0},
        {ft_myvarchar, 0, 1, 0, 1, 0},
    };
    for (const row& r : rows)
    {
        BOOST_TEST_CONTEXT("type " << (int)r.type << " len " << r.len)
        {
            BOOST_TEST(varLenBytes(r.type, r.len) == r.var);
            BOOST_TEST(blobLenBytes(r.type, r.len) == r.blob);
            BOOST_TEST(varLenByteForKey(r.type, r.len) == r.key);
            BOOST_TEST(maxVarDatalen(r.type, r.len) == r.maxData);
        }
    }
}

BOOST_AUTO_TEST_CASE(lengths_from_character_counts)
{
    // Wide types count 4 bytes per character: 10 * 4 plus a 1-byte prefix is 41. The next line has
    // 300 single bytes and needs a 2-byte prefix, hence 302.
    BOOST_TEST(lenByCharnum(ft_mywvarchar, 0, 10) == 41);
    BOOST_TEST(lenByCharnum(ft_myvarchar, 0, 300) == 302);
    // 255 characters still fit: the length 257 has a 2-byte prefix.
    BOOST_TEST(lenByCharnum(ft_myvarchar, 0, 254) == 255);
    BOOST_TEST(lenByCharnum(ft_myvarchar, 0, 255) == 257);
    BOOST_TEST(charNum(ft_myvarchar, lenByCharnum(ft_myvarchar, 0, 255), 0) == 255);
    // The result is held at 255 for this type, however many bytes 100 characters would need.
    BOOST_TEST(lenByCharnum(ft_string, 33, 100) == 255);
    BOOST_TEST(lenByCharnum(ft_myvarchar, mysql::CHARSET_CP932, 3) == 7);
    BOOST_TEST(lenByCharnum(ft_myvarchar, mysql::CHARSET_UTF8MB4, 3) == 13);
    // The charset does not shrink a wide type: 3 characters give 3 * 4 + 1, where the narrow field
    // above gives 3 * 2 + 1 for the same charset.
    BOOST_TEST(lenByCharnum(ft_mywvarbinary, mysql::CHARSET_CP932, 3) == 13);
    BOOST_TEST(lenByCharnum(ft_mychar, mysql::CHARSET_UTF8, 20) == 60);
    BOOST_TEST(lenByCharnum(ft_zstring, 0, 20) == 20);
    // Only the text types take the charset's size.
    BOOST_TEST(lenByCharnum(ft_note, mysql::CHARSET_UTF8MB4, 20) == 20);

    // Character counts of existing fields and their repair.
    BOOST_TEST(charNum(ft_myvarchar, 61, mysql::CHARSET_UTF8) == 20);
    // Without the prefix, 61 leaves 60 bytes, which is 20 characters of 3 bytes. 62 leaves 61,
    // which is no multiple of 3, so the repair goes down to the last whole character.
    BOOST_TEST(isValidCharNum(ft_myvarchar, 61, mysql::CHARSET_UTF8));
    BOOST_TEST(!isValidCharNum(ft_myvarchar, 62, mysql::CHARSET_UTF8));
    BOOST_TEST(fixCharnum_bug(ft_myvarchar, 62, mysql::CHARSET_UTF8) == 61);
    BOOST_TEST(charNum(ft_myvarchar, 602, mysql::CHARSET_UTF8) == 200);
    BOOST_TEST(charNum(ft_mywvarchar, 41, 0) == 10);
    BOOST_TEST(charNum(ft_mywchar, 42, 0) == 10);
    BOOST_TEST(fixCharnum_bug(ft_mywchar, 42, 0) == 40);
    BOOST_TEST(charNum(ft_mychar, 40, mysql::CHARSET_CP932) == 20);
    BOOST_TEST(charNum(ft_mychar, 40, 41) == 40);
    BOOST_TEST(charNum(ft_integer, 4, mysql::CHARSET_UTF8) == 4);
    BOOST_TEST(isValidCharNum(ft_integer, 3, mysql::CHARSET_UTF8));
    BOOST_TEST(fixCharnum_bug(ft_integer, 3, mysql::CHARSET_UTF8) == 3);
}

BOOST_AUTO_TEST_CASE(operator_codes)
{
    struct row
    {
        const char* text;
        unsigned char code;
    };
    // A trailing lower-case i adds 128 to the code, so = is 1 and =i is 129. The two spellings of
    // an operator share a code, and text that does not match exactly gives 255.
    const row rows[] = {
        {"=", 1},     {">", 2},     {"<", 3},     {"<>", 4},    {">=", 5},   {"=>", 5},
        {"<=", 6},    {"=<", 6},    {"&", 8},     {"!&", 9},    {"<==>", 10}, {"<!=>", 11},
        {"=i", 129},  {">i", 130},  {"<i", 131},  {"<>i", 132}, {">=i", 133}, {"=>i", 133},
        {"<=i", 134}, {"=<i", 134}, {" =", 255},  {"=I", 255},  {"", 255},    {"==", 255},
    };
    for (const row& r : rows)
    {
        BOOST_TEST_CONTEXT("'" << r.text << "'")
        {
            BOOST_TEST(getFilterLogicTypeCode(r.text) == r.code);
            BOOST_TEST(getFilterLogicTypeCode(zelk::rtl::toUtf16(r.text).c_str()) == r.code);
        }
    }
    // The cast picks the narrow overload; a bare nullptr would fit the wide one as well.
    BOOST_TEST(getFilterLogicTypeCode((const char*)nullptr) == 255);
}

BOOST_AUTO_TEST_CASE(versions)
{
    btrVersion mysql105{10, 5, 'M'};
    btrVersion maria{10, 5, 'A'};
    btrVersion mysql57{5, 7, 'M'};
    btrVersion mysql55{5, 5, 'M'};
    BOOST_TEST(mysql105.isFullLegacyTimeFormat());
    BOOST_TEST(!maria.isFullLegacyTimeFormat());
    BOOST_TEST(maria.isMariaDB());
    BOOST_TEST(maria.isMysql56TimeFormat());
    BOOST_TEST(mysql57.isMysql56TimeFormat());
    // The same type letter passes with 10.5 above, so the answer depends on the version number
    // too.
    BOOST_TEST(!(btrVersion{10, 0, 'A'}).isMysql56TimeFormat());
    BOOST_TEST(mysql57.isSupportMultiTimeStamp());
    BOOST_TEST(!mysql55.isSupportDateTimeTimeStamp());
    BOOST_TEST((btrVersion{11, 0, 'A'}).isSupportMultiTimeStamp());

    _TCHAR buf[40] = _T("untouched");
    btrVersion local{7, 90, '9'};
    BOOST_TEST(local.moduleTypeString() == T("Windows 32Bit Workstation MicroKernel"));
    BOOST_TEST(local.moduleVersionShortString(buf, 40) == T("W3Local 7.90"));
    btrVersion fs{1, 2, 'F'};
    _TCHAR other[40] = _T("untouched");
    BOOST_TEST(fs.moduleTypeString() == T("FileSharing WorkStation MicroKernel"));
    // For a type without a short name the text comes back as the result and the caller's buffer is
    // not written, so callers must use the returned string.
    BOOST_TEST(fs.moduleVersionShortString(other, 40) == T("Unknown Type"));
    BOOST_TEST(other == T("untouched"));
    BOOST_TEST((btrVersion{1, 2, 'X'}).moduleTypeString() == T("Unknown Type"));

    btrVersions all{};
    all.versions[2] = maria;
    // With entries packed at 5 bytes, the letter of the third lies at 2 * 5 + 4. Padding each
    // entry to 6 bytes would move it to 16.
    BOOST_TEST(reinterpret_cast<unsigned char*>(&all)[14] == 'A');
}

BOOST_AUTO_TEST_SUITE_END()
