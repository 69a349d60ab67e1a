/*
 * Exercises the converter between a field's code page and the program's text, first asking when a
 * conversion is needed and then converting in both directions. Results are counts of units
 * written, not terminated strings, so the checks cut the output to the returned length.
 */
#include <boost/test/unit_test.hpp>

#include <zelk/db/protocol/vrel/client/stringConverter.h>
#include <zelk/rtl/codePage.h>

#include <string>

using zelk::db::protocol::vrel::client::stringConverter;

BOOST_AUTO_TEST_SUITE(string_converter)

BOOST_AUTO_TEST_CASE(when_text_is_converted)
{
    const struct
    {
        // Two narrow sides need converting when both code pages are set and differ; a field page
        // of 0 means no conversion.
        unsigned int field, text;
        bool narrowNarrow;
    } cases[] = {{0, 932, false}, {932, 932, false}, {65001, 932, true}, {932, 65001, true}};
    for (const auto& c : cases)
    {
        stringConverter cv(c.field, c.text);
        BOOST_TEST((cv.needsConversion<char, char>()) == c.narrowNarrow);
        BOOST_TEST((cv.needsConversion<char, char16_t>()));
        BOOST_TEST((cv.needsConversion<char16_t, char>()));
        BOOST_TEST(!(cv.needsConversion<char16_t, char16_t>()));
    }
}

BOOST_AUTO_TEST_CASE(conversions_and_their_fill_rule)
{
    stringConverter cv(932, 65001);
    const std::string utf8 = "\xe6\xbc\xa2\xe5\xad\x97"; // two kanji
    const std::string sjis = zelk::rtl::convertCodePage(utf8, 65001, 932);
    char out[16] = {};
    BOOST_TEST(cv.toFieldText(out, 16, utf8.data(), (int)utf8.size()) == 4);
    BOOST_TEST(std::string(out, 4) == sjis);
    BOOST_TEST(cv.fromFieldText(out, 16, sjis.data(), 4) == 6);
    BOOST_TEST(std::string(out, 6) == utf8);
    // What does not fit is cut at the end of out.
    BOOST_TEST(cv.toFieldText(out, 3, utf8.data(), (int)utf8.size()) == 3);
    // The cut goes by units, not characters: three bytes hold the first kanji and half of the
    // second.
    BOOST_TEST(std::string(out, 3) == sjis.substr(0, 3));
    char16_t wide[8] = {};
    BOOST_TEST(cv.fromFieldText(wide, 8, sjis.data(), 4) == 2);
    BOOST_CHECK(std::u16string(wide, 2) == u"\u6f22\u5b57");
    BOOST_TEST(cv.toFieldText(out, 16, u"\u6f22", 1) == 2);
    BOOST_TEST(cv.toFieldText(wide, 1, "ab", 2) == 1);
    // Four text units are reserved for one field unit here, so 2 gives 8.
    BOOST_TEST(cv.textRoom(2) == 8u);

    stringConverter unknown(5, 65001); // a code page nobody converts
    BOOST_TEST(unknown.toFieldText(out, 16, "ab", 2) == 0);
    BOOST_TEST(unknown.fromFieldText(wide, 8, "ab", 2) == 0);
}

BOOST_AUTO_TEST_SUITE_END()
