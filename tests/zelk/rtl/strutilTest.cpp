/*
 * Checks the string helpers, which take both char and char16_t text: printf-style formatting,
 * bounded copies, comparison, search and number conversion. Expected values fix the return codes
 * as well as the text, since callers learn of a cut from -1.
 */
#include <zelk/rtl/strutil.h>

#include "../../support/testSupport.h"

#include <boost/test/unit_test.hpp>

using namespace zelk::rtl;

BOOST_AUTO_TEST_SUITE(strutil)

BOOST_AUTO_TEST_CASE(formatting_wide_and_narrow)
{
    char16_t w[64];
    // The result counts units without the terminator: 11 + 8 + 2 + 1 = 22.
    BOOST_TEST(tcsprintf(w, 64, u"table_name:%s \n%s", u"customer", u"x") == 22);
    BOOST_CHECK(std::u16string(w) == u"table_name:customer \nx");
    BOOST_CHECK(strprintf(u"%d|%5u|%-3d|%x|%I64d|%lld|%.2f|%c|%hs|%%", -7, 42u, 1, 255,
                          (long long)-1234567890123LL, 9LL, 2.5, (int)u'\u6f22', "n") ==
                u"-7|   42|1  |ff|-1234567890123|9|2.50|\u6f22|n|%");
    // In a narrow format %S takes UTF-16 text and writes it as UTF-8; %.2s cuts to two bytes and
    // %4s pads on the left.
    BOOST_CHECK(strprintf("%s/%S/%.2s/%4s", "a", u"\u00e9", "xyz", "b") == "a/\xc3\xa9/xy/   b");
    BOOST_CHECK(strprintf(u"%s", (const char16_t*)nullptr) == u"(null)");
}

BOOST_AUTO_TEST_CASE(bounded_results)
{
    char16_t w[6];
    // Cut to count - 1 and terminated; -1 tells of the cut.
    BOOST_TEST(tcsprintf(w, 6, u"%s", u"abcdefgh") == -1);
    BOOST_CHECK(std::u16string(w) == u"abcde");
    char n[4] = {'x', 'x', 'x', 'x'};
    BOOST_TEST(tcsprintf(n, 0, "%d", 1) == -1);
    BOOST_TEST(n[0] == 'x'); // a zero count writes nothing
    tcscpy_s(n, 4, "hello");
    BOOST_TEST(std::string(n) == "hel");
    char16_t c[8] = u"ab";
    // The count is the size of the whole buffer, not the room left: five units hold "abcd" and the
    // terminator.
    tcscat_s(c, 5, u"cdef");
    BOOST_CHECK(std::u16string(c) == u"abcd");
    tcsncpy_s(c, 8, u"wxyz", 2);
    BOOST_CHECK(std::u16string(c) == u"wx");
}

BOOST_AUTO_TEST_CASE(compare_and_search)
{
    BOOST_TEST(tcsicmp(u"Quillomar", u"qUILLOMAR") == 0);
    BOOST_TEST(tcscmp(u"a", u"b") < 0);
    // As a signed char 0xe9 would be negative and sort before "a".
    BOOST_TEST(tcscmp("\xe9", "a") > 0); // compares unsigned units
    BOOST_TEST(tcsnicmp("abcX", "ABCy", 3) == 0);
    BOOST_TEST(tcsstr(u"x vrel://h", u"vrel://") != nullptr);
    BOOST_TEST(tcsistr("A VREL://h", "vrel://") != nullptr);
    const char16_t* abc = u"abc";
    BOOST_TEST(tcschr(abc, u'c') == abc + 2);
    BOOST_TEST(tcschr(abc, u'z') == nullptr);
    BOOST_TEST(tcslen(u"\u6f22\u5b57") == 2u);
}

BOOST_AUTO_TEST_CASE(numbers)
{
    BOOST_TEST(ttoi(u"  -42x") == -42);
    BOOST_TEST(ttoi("abc") == 0);
    BOOST_TEST(ttoi64(u"9223372036854775807") == 9223372036854775807LL);
    BOOST_TEST(ttof(u"1.5e2") == 150.0);
    char16_t w[40];
    // The smallest value is written as a subtraction because 9223372036854775808 does not fit in a
    // long long.
    BOOST_CHECK(std::u16string(i64tot(-9223372036854775807LL - 1, w)) == u"-9223372036854775808");
    char n[40];
    BOOST_CHECK(std::string(i64tot(255, n, 16)) == "ff");
    BOOST_CHECK(std::string(ui64tot(18446744073709551615ULL, n)) == "18446744073709551615");
}

BOOST_AUTO_TEST_SUITE_END()
