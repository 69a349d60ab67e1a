#include <zelk/rtl/stringBuffer.h>
#include <zelk/rtl/strutil.h>

#include <boost/test/unit_test.hpp>

#include <cstdint>
#include <string>

using namespace zelk::rtl;

BOOST_AUTO_TEST_SUITE(text)

BOOST_AUTO_TEST_CASE(trims)
{
    char16_t w[] = u"  x  ";
    BOOST_CHECK(std::u16string(wcstrim(w)) == u"  x");
    char16_t w2[] = u"  x  ";
    BOOST_CHECK(std::u16string(wcsltrim(w2)) == u"x  ");
    char a[] = "  x \t ";
    BOOST_TEST(std::string(strtrimA(a)) == "  x \t");
    char b[] = "   ";
    BOOST_TEST(std::string(strltrimA(b)).empty());
    char c[] = "   ";
    BOOST_TEST(std::string(strtrimA(c)).empty());
    char e[] = "";
    BOOST_TEST(std::string(strltrimA(e)).empty());
    char16_t we[] = u"";
    BOOST_CHECK(std::u16string(wcstrim(we)).empty());
    BOOST_CHECK(wcstrim(nullptr) == nullptr);
    BOOST_CHECK(strltrimA(nullptr) == nullptr);
}

BOOST_AUTO_TEST_CASE(display_width)
{
    BOOST_TEST(wcslen_a(u"") == 0);
    BOOST_TEST(wcslen_a(nullptr) == 0);
    BOOST_TEST(wcslen_a(u"ab\u6f22") == 4);
    BOOST_TEST(wcslen_a(u"\u3042\u30a2\uff71") == 5);   // hiragana, katakana, half-width katakana
    BOOST_TEST(wcslen_a(u"\uff21\u00e9") == 3);         // full-width A, e acute
    BOOST_TEST(wcslen_a(u"\U00020000") == 2);           // one character outside the BMP
}

BOOST_AUTO_TEST_CASE(string_buffer)
{
    // Boost.Test compares char pointers as C strings: compare addresses.
    auto addr = [](const void* p) { return (std::uintptr_t)p; };
    stringBuffer sb(4096);
    BOOST_TEST(sb.size() == 4096u);
    char* a = sb.take(100);
    char* b = sb.take(50);
    BOOST_TEST(addr(b) == addr(a + 100));
    BOOST_TEST(sb.pos() == 150u);
    BOOST_TEST(sb.lastSize() == 50u);
    // Growing rounds to 8 KiB steps.
    sb.take(9000);
    BOOST_TEST(sb.size() == 16384u);

    // Once beyond 0x30000 bytes a small request restarts at the front.
    stringBuffer big(0x40000);
    BOOST_TEST(big.size() == 0x40000u);
    big.setPos(0x3F000);
    char* p = big.take(0x2000);
    BOOST_TEST(addr(p) == addr(big.ptr()));
    BOOST_TEST(big.pos() == 0x2000u);
    BOOST_TEST(big.size() == 0x40000u);
    // A large request still grows.
    big.setPos(0x3F000);
    p = big.take(0x40000);
    BOOST_TEST(big.size() == 0x80000u);
    BOOST_TEST(addr(p) == addr(big.ptr() + 0x3F000));
    char16_t* w = big.takeChars<char16_t>(10);
    BOOST_TEST(addr(w) == addr(big.ptr() + 0x7F000));

    // Wide pieces are aligned for their units after an odd narrow piece.
    stringBuffer mixed(64);
    char* n = mixed.take(3);
    char16_t* u = mixed.takeChars<char16_t>(2);
    BOOST_TEST(addr(u) == addr(n + 4));
    BOOST_TEST(mixed.pos() == 8u);
}

BOOST_AUTO_TEST_SUITE_END()
