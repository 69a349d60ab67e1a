/*
 * Stores text, binary and blob values in the fields of a test record and checks both the raw bytes
 * left there and what the getters give back. A table drives the first case: a callback stores a
 * value, the whole field is compared, then the wide and narrow reads are. Later cases cover reads
 * that grow in conversion, length prefixes too large for their field, the lifetime of returned
 * strings, and blobs. The record's text code page governs narrow text in both directions, so cases
 * that convert such text set it first.
 */
#include <boost/test/unit_test.hpp>

#include "fieldRecord.h"

#include <zelk/db/protocol/vrel/valueCodecs.h>

#include <cstdint>
#include <optional>

using namespace fieldtest;
using mysql::CHARSET_CP932;
using mysql::CHARSET_LATIN1;
using mysql::CHARSET_UTF8;
using mysql::CHARSET_UTF8MB4;

namespace
{

const char* KANJI = "\xe6\xbc\xa2\xe5\xad\x97";               // two kanji
// Ten bytes in cp932, more than the cp932 fields below can hold, so it forces a cut: 5 bytes take
// two kanji and one pad byte, not half of a third character.
const char* KANJI5 = "\xe6\xbc\xa2\xe5\xad\x97\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88"; // 5 characters
const char* GRIN = "\xf0\x9f\x98\x80";                        // one character of 4 UTF-8 bytes

std::string rep(const char* s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

// One row of the table below. The field is filled with 'X' before the store, so the expected bytes
// also show which ones the store leaves alone and which it pads or zeroes.
struct textCase
{
    const char* name;
    fielddef fd;
    unsigned int textCodePage;
    std::function<void(field&)> set;
    std::vector<unsigned char> bytes;    // the whole field after the store
    // Without a value the getter checks are skipped and the row compares bytes alone.
    std::optional<std::string> readUtf8; // what both getters give, as UTF-8
};

// Works on a copy of the definition. usePad fills the rest of the field with spaces on a store,
// and trim drops trailing spaces on a read: "ab" in 5 bytes is stored with three spaces and reads
// back as "ab", or as all five characters when trim is false.
fielddef padded(fielddef fd, bool usePad, bool trim)
{
    fd.setPadCharSettings(usePad, trim);
    return fd;
}

// Gives the code units in the machine's byte order, without a terminator. Text with zeros inside
// must come as a u16string built with a count, since a plain literal would end at the first zero.
std::vector<unsigned char> units(const std::u16string& s)
{
    std::vector<unsigned char> r(2 * s.size());
    memcpy(r.data(), s.data(), r.size());
    return r;
}

// Joins prefix, text and filler into one expected field. An argument of {6} is one byte of value
// 6, not six bytes.
std::vector<unsigned char> cat(std::vector<unsigned char> a, const std::vector<unsigned char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

BOOST_AUTO_TEST_SUITE(field_text)

BOOST_AUTO_TEST_CASE(store_and_read_per_string_type)
{
    // Captured by value in the rows that use it, so c_str() points into the callback's own copy.
    const std::string sjisKanji = inCodePage(KANJI, 932);
    // Zeros inside an expected value need std::string with a count, and "\x02" "ab" is split
    // because the hex escape would otherwise take a and b as digits. The character count can bind
    // before the room does: a myChar of 12 bytes in utf8mb4 holds 12 / 4 = 3 characters, so
    // "abcde" becomes "abc" and nine spaces. A surrogate pair is kept or dropped whole: an 8-byte
    // WString has four units, takes "abc" and pads the last unit instead of holding half a pair.
    const textCase cases[] = {
        {"padded String", padded(def(ft_string, 5, 0, CHARSET_LATIN1), true, true), 65001,
         [](field& f) { f.setFVA("ab"); }, B("ab   "), "ab"},
        {"unpadded String", padded(def(ft_string, 5, 0, CHARSET_LATIN1), false, true), 65001,
         [](field& f) { f.setFVA("ab"); }, B(std::string("ab\0\0\0", 5)), "ab"},
        {"padded String read untrimmed", padded(def(ft_string, 5, 0, CHARSET_LATIN1), true, false),
         65001, [](field& f) { f.setFVW(u"ab"); }, B("ab   "), "ab   "},
        {"empty padded String", padded(def(ft_string, 3, 0, CHARSET_LATIN1), true, true), 65001,
         [](field& f) { f.setFVA(""); }, B("   "), ""},
        {"myChar holds charNum characters", padded(def(ft_mychar, 12, 0, CHARSET_UTF8MB4), true, true),
         65001, [](field& f) { f.setFVA("abcde"); }, B("abc         "), "abc"},
        {"ZString keeps its terminator", def(ft_zstring, 4, 0, CHARSET_LATIN1), 65001,
         [](field& f) { f.setFVA("abcdef"); }, B(std::string("abc\0", 4)), "abc"},
        {"Note", def(ft_note, 6, 0, CHARSET_LATIN1), 65001, [](field& f) { f.setFVW(u"xy"); },
         B(std::string("xy\0X\0X", 6)), "xy"},
        {"LString", def(ft_lstring, 6, 0, CHARSET_LATIN1), 65001, [](field& f) { f.setFVA("ab"); },
         B(std::string("\x02" "ab\0X\0", 6)), "ab"},
        {"myVarChar in a single-byte charset", def(ft_myvarchar, 4, 0, CHARSET_LATIN1), 65001,
         [](field& f) { f.setFVA("abcdef"); }, B("\x03" "abc"), "abc"},
        {"myVarBinary", def(ft_myvarbinary, 5, 0, 37), 65001, [](field& f) { f.setFVA("abcdef"); },
         B("\x04" "abcd"), "abcd"},
        {"UTF-8 copied and cut at a character", padded(def(ft_string, 4, 0, CHARSET_UTF8MB4), false, false),
         65001, [](field& f) { f.setFVA("a\xc3\xa9\xe3\x81\x82"); }, B(std::string("a\xc3\xa9\0", 4)),
         "a\xc3\xa9"},
        {"WString drops a cut pair", padded(def(ft_wstring, 8), true, true), 65001,
         [](field& f) { f.setFVW(u"abc\U0001F600"); }, units(u"abc "), "abc"},
        {"unpadded WString", padded(def(ft_wstring, 8), false, false), 65001,
         [](field& f) { f.setFVA("ab"); }, units(std::u16string(u"ab\0\0", 4)), "ab"},
        {"myWChar counts pairs as one character", padded(def(ft_mywchar, 8), true, true), 65001,
         [](field& f) { f.setFVW(u"a\U0001F600b"); }, units(u"a\U0001F600 "), "a\xf0\x9f\x98\x80"},
        {"WZstring cut before a pair", def(ft_wzstring, 8), 65001,
         [](field& f) { f.setFVW(u"ab\U0001F600"); }, units(std::u16string(u"ab\0\0", 4)), "ab"},
        {"myWVarChar holds charNum characters", def(ft_mywvarchar, 9), 65001,
         [](field& f) { f.setFVW(u"\U0001F600a\U0001F600"); },
         cat({6}, cat(units(u"\U0001F600a"), {'X', 'X'})), "\xf0\x9f\x98\x80" "a"},
        {"myWVarBinary cut before a pair", def(ft_mywvarbinary, 7), 65001,
         [](field& f) { f.setFVW(u"ab\U0001F600"); }, cat({4}, units(std::u16string(u"ab\0", 3))), "ab"},
        {"narrow text into a wide field", def(ft_mywvarchar, 21), 932,
         [=](field& f) { f.setFVA(sjisKanji.c_str()); },
         cat({4}, cat(units(W(KANJI)), std::vector<unsigned char>(16, 'X'))), KANJI},
        {"cp932 kanji cut at a character", padded(def(ft_string, 5, 0, CHARSET_CP932), true, true), 65001,
         [](field& f) { f.setFVW(W(KANJI5).c_str()); }, B(inCodePage(KANJI, 932) + " "), KANJI},
        {"cp932 ZString", def(ft_zstring, 6, 0, CHARSET_CP932), 65001,
         [](field& f) { f.setFVA(KANJI5); }, B(inCodePage(KANJI, 932) + std::string("\0\0", 2)), KANJI},
        // The server keys a ZString by all its bytes: what a longer value
        // left behind the terminator would keep an equal value from matching.
        {"ZString clears the rest of the field", def(ft_zstring, 6, 0, CHARSET_LATIN1), 65001,
         [](field& f) { f.setFVA("ab"); }, B(std::string("ab\0\0\0\0", 6)), "ab"},
        {"WZstring clears the rest of the field", def(ft_wzstring, 9), 65001, [](field& f) { f.setFVW(u"a"); },
         cat(units(std::u16string(u"a\0\0\0", 4)), {0}), "a"},
        {"cp932 myVarChar counts characters",
         [] {
             // One length byte leaves 4 bytes, which is two characters at cp932's maximum of 2
             // bytes. The text is therefore cut to "a" and one kanji: length 3, 3 bytes of text
             // and a zero after them.
             fielddef fd = def(ft_myvarchar, 5, 0, CHARSET_CP932);
             return fd;
         }(),
         65001, [](field& f) { f.setFVA(("a" + std::string(KANJI5)).c_str()); },
         B("\x03" + inCodePage("a\xe6\xbc\xa2", 932) + std::string(1, '\0')), "a\xe6\xbc\xa2"},
        {"utf8mb4 characters of 4 bytes", def(ft_myvarchar, 9, 0, CHARSET_UTF8MB4), 65001,
         [](field& f) { f.setFVW(W(rep(GRIN, 3).c_str()).c_str()); }, B("\x08" + rep(GRIN, 2)),
         rep(GRIN, 2)},
        // Three characters of utf8mb4 in twelve bytes: the count, not the
        // room, decides where the text ends.
        {"myVarChar of as many bytes as characters", def(ft_myvarchar, 13, 0, CHARSET_UTF8MB4), 65001,
         [](field& f) { f.setFVA("abc"); }, B("\x03" "abc" + std::string("\0XXXXXXXX", 9)), "abc"},
        {"myVarChar keeps multibyte characters within its count", def(ft_myvarchar, 13, 0, CHARSET_UTF8MB4),
         65001, [](field& f) { f.setFVA("a\xc3\xa9\xc3\xa9"); },
         B("\x05" "a\xc3\xa9\xc3\xa9" + std::string("\0XXXXXX", 7)), "a\xc3\xa9\xc3\xa9"},
        {"myVarChar cuts single bytes past its count", def(ft_myvarchar, 13, 0, CHARSET_UTF8MB4), 65001,
         [](field& f) { f.setFVA("abcdefg"); }, B("\x03" "abcdefg" + std::string("\0XXXX", 5)), "abc"},
        {"myChar of multibyte characters within its count", padded(def(ft_mychar, 12, 0, CHARSET_UTF8MB4), true, true),
         65001, [](field& f) { f.setFVA("\xc3\xa9\xc3\xa9"); }, B("\xc3\xa9\xc3\xa9" + std::string(8, ' ')),
         "\xc3\xa9\xc3\xa9"},
        {"a 4-byte character cut", padded(def(ft_string, 6, 0, CHARSET_UTF8MB4), true, false), 65001,
         [](field& f) { f.setFVW(W(rep(GRIN, 2).c_str()).c_str()); }, B(std::string(GRIN) + "  "),
         std::string(GRIN) + "  "},
        {"narrow text converted from cp932", def(ft_myvarchar, 13, 0, CHARSET_UTF8), 932,
         [=](field& f) { f.setFVA(sjisKanji.c_str()); },
         B("\x06" + std::string(KANJI) + std::string("\0XXXX\0", 6)), KANJI},
        {"cp932 text into a cp932 field is copied", def(ft_myvarchar, 6, 0, CHARSET_CP932), 932,
         [=](field& f) { f.setFVA(sjisKanji.c_str()); }, B("\x04" + sjisKanji + std::string(1, '\0')), KANJI},
        {"wide text meets UTF-16 unconverted", def(ft_mywchar, 8), 932,
         [](field& f) { f.setFVW(u"\xd800\xdc00"); }, units(std::u16string(u"\xd800\xdc00  ", 4)),
         std::nullopt},
    };
    for (const textCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            testRecord rec({c.fd});
            rec.setTextCodePage(c.textCodePage);
            // Has to come before the store: an 'X' still there afterwards marks a byte the store
            // did not write.
            rec.fill(0, 'X');
            field f = rec[0];
            c.set(f);
            BOOST_TEST(rec.fieldBytes(0) == c.bytes);
            if (c.readUtf8)
            {
                // BOOST_CHECK serves for wide strings because BOOST_TEST prints its operands and
                // u16string has no stream output.
                BOOST_CHECK(std::u16string(f.getFVWstr()) == W(c.readUtf8->c_str()));
                BOOST_TEST(std::string(f.getFVAstr()) == inCodePage(c.readUtf8->c_str(), c.textCodePage));
            }
            BOOST_TEST(rec.guardsIntact());
        }
    }
}

// Each field is filled completely, and its UTF-8 form is longer than the field: four cp932 bytes
// become twelve. A result sized by the field length would be cut.
BOOST_AUTO_TEST_CASE(reads_never_lose_a_valid_text)
{
    // Half-width katakana take one byte in cp932 and three in UTF-8.
    testRecord rec({def(ft_string, 4, 0, CHARSET_CP932), def(ft_wstring, 8),
                    def(ft_myvarchar, 5, 0, mysql::CHARSET_LATIN1)});
    rec.setTextCodePage(65001);
    rec[0].setFV("\xb1\xb2\xb3\xb4", 4);
    BOOST_TEST(std::string(rec[0].getFVAstr()) == "\xef\xbd\xb1\xef\xbd\xb2\xef\xbd\xb3\xef\xbd\xb4");
    BOOST_CHECK(std::u16string(rec[0].getFVWstr()) == u"\uff71\uff72\uff73\uff74");
    rec[1].setFVW(u"\u6f22\u5b57\u6f22\u5b57");
    BOOST_TEST(std::string(rec[1].getFVAstr()) == rep(KANJI, 2));
    rec[2].setFV("\x80\x80\x80\x80", 4); // four euro signs in cp1252
    BOOST_TEST(std::string(rec[2].getFVAstr()) == rep("\xe2\x82\xac", 4));
}

// Writes length prefixes by hand that claim more than the field holds and expects reads to stop at
// the field's end. Following the prefix 200 in a 10-byte field, with its 9 data bytes, would read
// 191 bytes too far.
BOOST_AUTO_TEST_CASE(a_length_prefix_never_reaches_past_the_field)
{
    testRecord rec({def(ft_myvarchar, 10, 0, CHARSET_LATIN1), def(ft_lstring, 300, 0, CHARSET_LATIN1),
                    def(ft_mywvarchar, 10), def(ft_myvarbinary, 10, 0, 37), def(ft_mywvarbinary, 300),
                    def(ft_wzstring, 6), def(ft_zstring, 4, 0, CHARSET_LATIN1),
                    def(ft_integer, 4)});
    rec.setTextCodePage(1252);
    for (int i = 0; i < 7; ++i) rec.fill(i, 'z');
    rec.bytes(0)[0] = 200;
    rec.bytes(1)[0] = 0xFF, rec.bytes(1)[1] = 0xFF;
    rec.bytes(2)[0] = 200;
    rec.bytes(3)[0] = 255;
    rec.bytes(4)[0] = 0xFF, rec.bytes(4)[1] = 0xFF;
    rec[7].setFV(0x12345678LL);
    unsigned int size = 0;
    // Field length less its prefix: 10 - 1 = 9 and 300 - 2 = 298. The 300-byte fields have two
    // prefix bytes, so both were set to 0xFF.
    const unsigned int expected[] = {9, 298, 9, 9, 298};
    for (int i = 0; i < 5; ++i)
    {
        BOOST_TEST_CONTEXT("field " << i)
        {
            rec[i].getFVbin(size);
            BOOST_TEST(size == expected[i]);
            const bool wide = i == 2 || i == 4;
            const size_t chars = wide ? expected[i] / 2 : expected[i];
            // In the wide fields two 'z' bytes form U+7A7A, which code page 1252 lacks. The narrow
            // read must still give one character per unit.
            BOOST_TEST(rtl::tcslen(rec[i].getFVAstr()) == chars);
            BOOST_TEST(rtl::tcslen(rec[i].getFVWstr()) == chars);
        }
    }
    // Fields without their terminator read as far as the field goes.
    BOOST_CHECK(std::u16string(rec[5].getFVWstr()) == u"\u7a7a\u7a7a\u7a7a");
    BOOST_TEST(std::string(rec[6].getFVAstr()) == "zzzz");
    BOOST_TEST(rec[7].getFV64() == 0x12345678LL);
    BOOST_TEST(rec.guardsIntact());
}

BOOST_AUTO_TEST_CASE(texts_returned_stay_valid_until_the_buffer_is_rewound)
{
    testRecord rec({def(ft_myvarchar, 30, 0, CHARSET_UTF8MB4), def(ft_integer, 4),
                    def(ft_mywchar, 8)});
    rec.setTextCodePage(932);
    rec[0].setFVA(inCodePage(KANJI, 932).c_str());
    rec[1].setFV(42LL);
    rec[2].setFVW(u"ab");
    // All three pointers are taken before any is checked, so a read that overwrote or moved an
    // earlier result would show.
    const char* a = rec[0].getFVAstr();
    const char16_t* w = rec[2].getFVWstr();
    const char* n = rec[1].getFVAstr();
    BOOST_TEST(std::string(a) == inCodePage(KANJI, 932));
    BOOST_CHECK(std::u16string(w) == u"ab  "); // myWChar pads with spaces
    BOOST_TEST(std::string(n) == "42");
    // The cp932 text read before this one takes 5 bytes with its terminator, so a wide text placed
    // directly behind it would start at an odd offset.
    BOOST_TEST(((uintptr_t)w & 1) == 0u);
    rec.fds().strBufs()->clear();
    const unsigned int size = rec.fds().strBufs()->size();
    for (int i = 0; i < 1000; ++i)
    {
        // Clearing in every round lets the two reads use the same space again; without it 1000
        // rounds of strings would pile up.
        rec.fds().strBufs()->clear();
        (void)rec[0].getFVWstr();
        (void)rec[1].getFVAstr();
    }
    BOOST_TEST(rec.fds().strBufs()->size() == size); // the buffer is reused, not grown
}

/* ----- blobs ----------------------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(blob_data_by_handle)
{
    // A blob field has 8 bytes besides its length, so the length takes 12 - 8 = 4 bytes in the
    // first field, 2 in the second and 1 in the third.
    testRecord rec({def(ft_myblob, 12), def(ft_mytext, 10, 0, CHARSET_UTF8MB4), def(ft_myblob, 9)});
    const char data[] = "0123456789";
    rec.fill(0, 0xEE);
    // The field refers to data and does not copy it: getFVbin below returns this same address. The
    // array has to outlive the reads.
    rec[0].setFV(data, 10);
    const unsigned char* p = rec.bytes(0);
    BOOST_TEST(loadLE(p, 4) == 10u);
    // The handle sits right after the length bytes; the last 4 bytes are unused.
    BOOST_TEST(blobDataPointer(p, 4) == (const unsigned char*)data);
    BOOST_TEST(rec.fd(0).blobDataPtr(p) == (const unsigned char*)data);
    BOOST_TEST(loadLE(p + 8, 4) == 0u);
    unsigned int size = 0;
    BOOST_TEST(rec[0].getFVbin(size) == (const void*)data);
    BOOST_TEST(size == 10u);
    BOOST_TEST(std::string(rec[0].getFVAstr()) == "0123456789");
    // A zero length reads as a null pointer with size 0, yet the field itself does not count as
    // null.
    rec[0].setFV(data, 0);
    BOOST_TEST(rec[0].getFVbin(size) == nullptr);
    BOOST_TEST(size == 0u);
    BOOST_TEST(!rec[0].isNull());

    // One length byte holds at most 255.
    std::string big(300, 'b');
    rec[2].setFV(big.data(), 300);
    rec[2].getFVbin(size);
    BOOST_TEST(size == 255u);

    // An empty text gets no handle: both the length and the handle behind it are zero.
    rec[1].setFVA("");
    BOOST_TEST(loadLE(rec.bytes(1), 2) == 0u);
    BOOST_TEST(readBlobHandle(rec.bytes(1) + 2) == 0u);
    BOOST_TEST(std::string(rec[1].getFVAstr()).empty());
    BOOST_TEST(rec.guardsIntact());
}

// Converted text cannot point at the caller's string as raw blob data does, so each store here
// needs a buffer that fits the converted form.
BOOST_AUTO_TEST_CASE(blob_text_is_sized_for_its_expansion)
{
    testRecord rec({def(ft_mytext, 10, 0, CHARSET_UTF8MB4), def(ft_mytext, 10, 0, CHARSET_CP932),
                    def(ft_mytext, 9, 0, CHARSET_UTF8MB4)});
    rec.setTextCodePage(1252);
    rec[0].setFVA("\x80\x80\x80"); // three bytes become nine
    unsigned int size = 0;
    const void* p = rec[0].getFVbin(size);
    BOOST_TEST(size == 9u);
    BOOST_TEST(std::string((const char*)p, size) == rep("\xe2\x82\xac", 3));
    BOOST_TEST(std::string(rec[0].getFVAstr()) == "\x80\x80\x80");
    BOOST_CHECK(std::u16string(rec[0].getFVWstr()) == u"\u20ac\u20ac\u20ac");

    rec[1].setFVW(W(KANJI).c_str());
    p = rec[1].getFVbin(size);
    BOOST_TEST(std::string((const char*)p, size) == inCodePage(KANJI, 932));
    BOOST_CHECK(std::u16string(rec[1].getFVWstr()) == W(KANJI));

    // A text longer than the length bytes allow is cut at a character.
    rec[2].setFVW(W(("a" + rep("\xe3\x81\x82", 100)).c_str()).c_str());
    rec[2].getFVbin(size);
    // One byte for "a" and 84 characters of 3 bytes make 253. An 85th would make 256, past the 255
    // that one length byte can express.
    BOOST_TEST(size == 253u);
    BOOST_CHECK(std::u16string(rec[2].getFVWstr()) == W(("a" + rep("\xe3\x81\x82", 84)).c_str()));
    BOOST_TEST(rec.fds().blobBufferCount() == 3u);
}

BOOST_AUTO_TEST_SUITE_END()
