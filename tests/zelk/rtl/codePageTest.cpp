#include <zelk/rtl/codePage.h>
#include <zelk/rtl/platform.h>

#include <boost/test/unit_test.hpp>

using namespace zelk::rtl;

BOOST_AUTO_TEST_SUITE(codePage)

struct roundTrip
{
    unsigned int cp;
    std::string bytes;     // the text in that code page
    std::u16string utf16;  // the same text in UTF-16
};

BOOST_AUTO_TEST_CASE(round_trips)
{
    const roundTrip cases[] = {
        // cp932: "漢字" and half-width katakana "ｱ"
        {932, "\x8a\xbf\x8e\x9a\xb1", u"\u6f22\u5b57\uff71"},
        // cp1252: e acute, euro sign, a with diaeresis
        {1252, "\xe9\x80\xe4", u"\u00e9\u20ac\u00e4"},
        // UTF-8 with a character outside the BMP
        {65001, "a\xc3\xa9\xe6\xbc\xa2\xf0\x9f\x98\x80", u"a\u00e9\u6f22\U0001F600"},
        {1200, std::string("\x41\x00\x22\x6f", 4), u"A\u6f22"},
        {1201, std::string("\x00\x41\x6f\x22", 4), u"A\u6f22"},
        {51932, "\xb4\xc1", u"\u6f22"},      // EUC-JP
        {21866, "\xa4", u"\u0454"},          // KOI8-U
        {12001, std::string("\x00\x00\x6f\x22", 4), u"\u6f22"}, // UTF-32BE
        {28595, "\xb0", u"\u0410"},          // ISO-8859-5
    };
    for (const roundTrip& c : cases)
    {
        BOOST_TEST_CONTEXT("code page " << c.cp)
        {
            BOOST_CHECK(toUtf16(c.bytes, c.cp) == c.utf16);
            BOOST_CHECK(fromUtf16(c.utf16, c.cp) == c.bytes);
        }
    }
}

BOOST_AUTO_TEST_CASE(windows_contract)
{
    const char* text = "abc";
    // The size needed, the terminator included for a length of -1.
    BOOST_TEST(mbToWide(65001, text, -1, nullptr, 0) == 4);
    BOOST_TEST(mbToWide(65001, text, 3, nullptr, 0) == 3);
    char16_t small[2];
    BOOST_TEST(mbToWide(65001, text, -1, small, 2) == 0); // does not fit
    char16_t out[8] = {};
    BOOST_TEST(mbToWide(65001, text, -1, out, 8) == 4);
    BOOST_CHECK(std::u16string(out) == u"abc");
    BOOST_TEST(mbToWide(65001, text, 0, out, 8) == 0);
    BOOST_TEST(wideToMb(99999, u"a", 1, nullptr, 0) == 0); // unknown code page
    // CP_ACP is the process's ANSI code page.
    unsigned int saved = ansiCodePage();
    setAnsiCodePage(1252);
    BOOST_CHECK(fromUtf16(u"\u00e9", CP_ACP) == "\xe9");
    setAnsiCodePage(saved);
}

BOOST_AUTO_TEST_CASE(substitution)
{
    bool usedDefault = false;
    char buf[16] = {};
    // Kanji has no form in cp1252: '?' as Windows writes it.
    int n = wideToMb(1252, u"a\u6f22b", 3, buf, sizeof(buf), &usedDefault);
    BOOST_TEST(n == 3);
    BOOST_TEST(std::string(buf, 3) == "a?b");
    BOOST_TEST(usedDefault);
    // A character outside the BMP becomes one '?', not two.
    BOOST_CHECK(fromUtf16(u"x\U0001F600y", 932) == "x?y");
    // Broken UTF-8 reads as U+FFFD.
    BOOST_CHECK(toUtf16("a\xff" "b", 65001) == u"a\ufffdb");
    BOOST_CHECK(toUtf16("\xe6\xbc", 65001) == u"\ufffd");
    // A lone surrogate is no UTF-8 character.
    std::u16string lone(1, (char16_t)0xD800);
    BOOST_CHECK(fromUtf16(lone, 65001) == "\xef\xbf\xbd");
    // A Shift-JIS lead byte without its trail byte.
    BOOST_CHECK(toUtf16("a\x8a", 932) == u"a\u30fb");
}

BOOST_AUTO_TEST_CASE(lead_bytes)
{
    BOOST_TEST(isDbcsLeadByte(932, 0x8a));
    BOOST_TEST(!isDbcsLeadByte(932, 0xb1)); // half-width katakana is one byte
    BOOST_TEST(!isDbcsLeadByte(65001, 0xe6));
    BOOST_TEST(maxCharBytes(65001) == 4);
    BOOST_TEST(maxCharBytes(1252) == 1);
}

BOOST_AUTO_TEST_SUITE_END()
