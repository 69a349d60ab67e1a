/*
 * Checks that byte text cut at a length limit loses a half character at its end, and that
 * character counts turn into the right number of bytes or UTF-16 units. The tail tests run tables
 * of rows, each edited in place and compared by returned length and by final content. Shift-JIS,
 * UTF-8, code page 1252 and UTF-16 input are covered.
 */
#include <boost/test/unit_test.hpp>

#include <zelk/db/protocol/vrel/textCuts.h>

#include <string>

using namespace zelk::db::protocol::vrel;

namespace
{

// The cut overwrites bytes and never resizes the string, so after is as long as bytes in each row.
struct cut
{
    std::string bytes;
    int pad;
    unsigned int kept;
    std::string after;
};

} // namespace

BOOST_AUTO_TEST_SUITE(text_cuts)

BOOST_AUTO_TEST_CASE(shift_jis_tails)
{
    // Bytes pair up from the left: in 81 81 81 the first two form one character and the third is a
    // lone lead byte, so 2 are kept and the third becomes 0. That row gives its length explicitly
    // because a plain literal would end at the zero byte.
    const cut cases[] = {
        {"ab", ' ', 2, "ab"},
        {"a\x8a\xbf", ' ', 3, "a\x8a\xbf"},        // a whole kanji
        {"a\x8a", ' ', 1, "a "},                  // a lone lead byte
        {"\x81\x81\x81", PAD_ZERO, 2, std::string("\x81\x81\0", 3)}, // trail bytes in the lead range
        {"\x81\x81", ' ', 2, "\x81\x81"},
        {"\xb1\xe0", ' ', 1, "\xb1 "},            // half-width katakana, then a lead byte
    };
    // Copied by value because the call writes into the string.
    for (cut c : cases)
    {
        BOOST_TEST_CONTEXT(c.after)
        {
            unsigned char* p = (unsigned char*)&c.bytes[0];
            BOOST_TEST(sjisCutPartialTail(p, (unsigned int)c.bytes.size(), c.pad) == c.kept);
            BOOST_TEST(c.bytes == c.after);
        }
    }
    const unsigned char text[] = {'a', 0x8a, 0xbf, 0xb1, 0x8e, 0x9a};
    BOOST_TEST(sjisByteCount(text, 6, 0) == 0u);
    BOOST_TEST(sjisByteCount(text, 6, 2) == 3u);
    BOOST_TEST(sjisByteCount(text, 6, 3) == 4u);
    BOOST_TEST(sjisByteCount(text, 6, 9) == 6u);
    // The fourth character would end at byte 6, so the limit of 5 falls inside it; the count alone
    // does not drop the half character.
    BOOST_TEST(sjisByteCount(text, 5, 4) == 5u); // never beyond m
}

BOOST_AUTO_TEST_CASE(utf8_tails)
{
    // A lead byte tells how many bytes must follow. E3 needs two more, so after "a" with only 81
    // present both bytes are padded and 1 is kept.
    const cut cases[] = {
        {"abc", ' ', 3, "abc"},
        {"a\xc3\xa9", ' ', 3, "a\xc3\xa9"},
        {"a\xe3\x81", ' ', 1, "a  "},
        {"a\xf0\x9f\x98", PAD_ZERO, 1, std::string("a\0\0\0", 4)},
        {"\xf0\x9f\x98\x80", ' ', 4, "\xf0\x9f\x98\x80"},
        {"a\x80\x80", ' ', 3, "a\x80\x80"},     // no lead byte: nothing is cut
        {"\xe3", PAD_ZERO, 0, std::string("\0", 1)},
    };
    for (cut c : cases)
    {
        BOOST_TEST_CONTEXT(c.bytes)
        {
            unsigned char* p = (unsigned char*)&c.bytes[0];
            BOOST_TEST(utf8CutPartialTail(p, (unsigned int)c.bytes.size(), c.pad) == c.kept);
            BOOST_TEST(c.bytes == c.after);
        }
    }
}

BOOST_AUTO_TEST_CASE(character_counts)
{
    std::string u = "a\xc3\xa9\xe3\x81\x82\xf0\x9f\x98\x80z"; // 5 characters, 11 bytes
    unsigned char* p = (unsigned char*)&u[0];
    BOOST_TEST(truncateToChars(65001, p, 11, 9, PAD_ZERO) == 11u);
    // Three characters take 1 + 2 + 3 = 6 bytes, and the other 5 become spaces. The call that
    // changes nothing has to come first, as this one alters u.
    BOOST_TEST(truncateToChars(65001, p, 11, 3, ' ') == 6u);
    BOOST_TEST(u == "a\xc3\xa9\xe3\x81\x82     ");
    std::string s = "a\x8a\xbf\x8e\x9a"; // a and two kanji in Shift-JIS
    BOOST_TEST(truncateToChars(932, (unsigned char*)&s[0], 5, 2, PAD_ZERO) == 3u);
    BOOST_TEST(s == "a\x8a\xbf\x8e\x9a"); // PAD_ZERO writes nothing after the count
    std::string l = "abcdef";
    // For code page 1252 the full 6 bytes come back although 2 characters are asked for.
    BOOST_TEST(truncateToChars(1252, (unsigned char*)&l[0], 6, 2, ' ') == 6u);

    // A surrogate pair is one character in two units, so two characters take 3 units. The lone
    // high surrogate at the end counts as one unit.
    const char16_t w[] = {u'a', 0xD83D, 0xDE00, u'b', 0xD83D};
    BOOST_TEST(utf16UnitsForChars(w, 5, 2) == 3u);
    BOOST_TEST(utf16UnitsForChars(w, 5, 3) == 4u);
    BOOST_TEST(utf16UnitsForChars(w, 5, 9) == 5u);
    BOOST_TEST(utf16UnitsForChars(w, 2, 2) == 2u);
    BOOST_TEST(utf16UnitsForChars(w, 0, 2) == 0u);
}

BOOST_AUTO_TEST_SUITE_END()
