/*
 * Checks the character set table in both directions, between set indexes, names and code pages,
 * including what unknown values give. It then converts sample bytes to UTF-16 and back through
 * each sample's code page, to show that the page chosen for a set matches its real encoding.
 */
#include <zelk/db/protocol/vrel/charsets.h>
#include <zelk/rtl/codePage.h>

#include <boost/test/unit_test.hpp>

#include <string>

using namespace zelk::db::protocol::vrel;

BOOST_AUTO_TEST_SUITE(charsets)

BOOST_AUTO_TEST_CASE(lookups)
{
    BOOST_TEST(mysql::charsetIndex(932u) == 38u);
    BOOST_TEST(mysql::charsetIndex(65001) == 22u);
    BOOST_TEST(mysql::charsetIndex(1200) == 23u);
    BOOST_TEST(mysql::charsetIndex(37) == mysql::CHARSET_NOT_FOUND);
    // Code page 0 does not make a round trip: it looks up set 5, although codePage gives 0 for
    // index 0.
    BOOST_TEST(mysql::charsetIndex(0) == 5u);
    BOOST_TEST(mysql::charsetIndex(1252) == 1u);
    BOOST_TEST(mysql::charsetIndex("cp932") == 38u);
    // Names match by exact case and full length, so neither "CP932" nor the prefix "utf8mb" is
    // found.
    BOOST_TEST(mysql::charsetIndex("CP932") == mysql::CHARSET_NOT_FOUND);
    BOOST_TEST(mysql::charsetIndex("acp") == mysql::CHARSET_NOT_FOUND);
    BOOST_TEST(mysql::charsetIndex("utf8mb4") == 30u);
    BOOST_TEST(mysql::charsetIndex("utf8mb") == mysql::CHARSET_NOT_FOUND);
    BOOST_TEST(mysql::charsize(30) == 4);
    // Indexes outside the sets, such as 0, 41 and -1, count as one byte per character.
    BOOST_TEST(mysql::charsize(0) == 1);
    BOOST_TEST(mysql::charsize(41) == 1);
    BOOST_TEST(mysql::charsize(-1) == 1);
    BOOST_TEST(mysql::charsize(33) == 4);
    BOOST_TEST(mysql::codePage(0) == 0);
    BOOST_TEST(mysql::codePage(41) == 0);
    BOOST_TEST(mysql::codePage(38) == 932);
    BOOST_TEST(std::string(mysql::charsetName(0)).empty());
    BOOST_TEST(std::string(mysql::charsetName(41)).empty());
    BOOST_TEST(std::string(mysql::charsetName(40)) == "eucjpms");
    // Row 0 does hold a name, but charsetName and the lookup by name both hide it.
    BOOST_TEST(std::string(mysql::charsetRow(0)->name) == "acp");
}

// Every set with a code page converts through the code-page layer, each with
// the encoding its bytes really are.
BOOST_AUTO_TEST_CASE(conversions)
{
    for (int i = 1; i <= mysql::MAX_CHARSET_INDEX; ++i)
    {
        unsigned short cp = mysql::codePage((unsigned short)i);
        BOOST_TEST_CONTEXT("charset " << mysql::charsetName(i))
        BOOST_TEST((cp == 0 || zelk::rtl::isCodePageSupported(cp)));
    }
    struct sample
    {
        int charset;
        std::string bytes;
        std::u16string text;
    };
    // Samples with zero bytes need an explicit length, or the string would end at the first zero.
    // In the utf32 sample, 00 01 f6 00 is U+1F600, which becomes a surrogate pair in the UTF-16
    // text.
    const sample samples[] = {
        {10, "\xb4\xc1\xbb\xfa", u"\u6f22\u5b57"},                  // ujis: EUC-JP
        {15, "\xa4\xad", u"\u0454\u0491"},                          // koi8u: KOI8-U
        {6, "\xc1", u"\u0430"},                                     // koi8r
        {36, std::string("\x00\x00\x6f\x22\x00\x01\xf6\x00", 8), u"\u6f22\U0001F600"}, // utf32 BE
        {32, std::string("\x6f\x22", 2), u"\u6f22"},                // utf16 BE
        {33, std::string("\x22\x6f", 2), u"\u6f22"},                // utf16le
        {38, "\x8a\xbf", u"\u6f22"},                                // cp932
        {8, "\x7b\x7d", u"\u00e4\u00e5"},                           // swe7
    };
    for (const sample& s : samples)
    {
        unsigned short cp = mysql::codePage((unsigned short)s.charset);
        BOOST_TEST_CONTEXT("charset " << mysql::charsetName(s.charset))
        {
            // BOOST_CHECK does not print its operands, so it needs no printer for std::u16string.
            BOOST_CHECK(zelk::rtl::toUtf16(s.bytes, cp) == s.text);
            BOOST_CHECK(zelk::rtl::fromUtf16(s.text, cp) == s.bytes);
        }
    }
}

BOOST_AUTO_TEST_SUITE_END()
