/*
 * Converts text between code pages and UTF-16 and answers questions about code pages. mbToWide and
 * wideToMb resolve the page number, then pick a route: UTF-8, UTF-16, 20127 and 28591 are handled
 * by hand, the rest by iconv with descriptors cached per thread. Each route writes into a sink
 * that counts units whether or not it stores them, so measuring and writing run the same code, and
 * finish turns the count into the return value. The whole-string helpers call a conversion twice,
 * first for the size and then for the text.
 */
#include "codePage.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include <iconv.h>

namespace zelk::rtl
{

namespace
{

struct codePageName
{
    unsigned int cp;
    const char* name;
};

// Several numbers may share one encoding name, as 50220 to 50222 do. The pages converted by hand
// are listed too, because isCodePageSupported looks only here. CP_ACP has no entry and must go
// through resolve first.
const codePageName g_codePages[] = {
    {37, "IBM037"},         {437, "CP437"},         {737, "CP737"},
    {775, "CP775"},         {850, "CP850"},         {852, "CP852"},
    {855, "CP855"},         {857, "CP857"},         {860, "CP860"},
    {861, "CP861"},         {862, "CP862"},         {863, "CP863"},
    {864, "CP864"},         {865, "CP865"},         {866, "CP866"},
    {869, "CP869"},         {874, "CP874"},         {932, "CP932"},
    {936, "CP936"},         {949, "CP949"},         {950, "CP950"},
    {1200, "UTF-16LE"},     {1201, "UTF-16BE"},     {1250, "CP1250"},
    {1251, "CP1251"},       {1252, "CP1252"},       {1253, "CP1253"},
    {1254, "CP1254"},       {1255, "CP1255"},       {1256, "CP1256"},
    {1257, "CP1257"},       {1258, "CP1258"},       {10000, "MACINTOSH"},
    {12000, "UTF-32LE"},    {12001, "UTF-32BE"},    {20107, "ISO646-SE"},
    {20127, "ASCII"},
    {20866, "KOI8-R"},      {20932, "EUC-JP"},      {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},  {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},  {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {50220, "ISO-2022-JP"},
    {50221, "ISO-2022-JP"}, {50222, "ISO-2022-JP"}, {51932, "EUC-JP"},
    {51936, "GB2312"},      {51949, "EUC-KR"},      {54936, "GB18030"},
    {65001, "UTF-8"},
};

unsigned int resolve(unsigned int codePage)
{
    return codePage == CP_ACP ? ansiCodePage() : codePage;
}

// Appends units to a caller's buffer, or only counts them when there is none.
template <class C> struct sink
{
    C* dst;
    size_t cap;
    // Keeps growing past cap, so it is the full size of the result and not the number of units
    // stored. With cap 3 and five units, three are stored, n is 5 and overflow is set.
    size_t n = 0;
    bool overflow = false;
    void put(C c)
    {
        if (dst)
        {
            if (n < cap) dst[n] = c;
            else overflow = true;
        }
        ++n;
    }
};

/* UTF-8 <-> UTF-16 by hand: it is the default code page and the hot path. */

void utf8ToWide(const unsigned char* s, size_t len, sink<char16_t>& out)
{
    size_t i = 0;
    while (i < len)
    {
        unsigned char c = s[i];
        if (c < 0x80)
        {
            out.put(c);
            ++i;
            continue;
        }
        int need;
        unsigned int cp;
        // The smallest value that needs a sequence of this length. Anything below it is an
        // overlong form and is rejected: C0 80 decodes to 0, which is under 0x80.
        unsigned int min;
        if ((c & 0xE0) == 0xC0) { need = 1; cp = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { need = 2; cp = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { need = 3; cp = c & 0x07; min = 0x10000; }
        else { out.put(0xFFFD); ++i; continue; }
        // j stops at the first byte that is not a continuation, and decoding resumes there even
        // after an error. E2 82 41 therefore gives one U+FFFD for the first two bytes and then the
        // letter A, while E2 82 AC gives U+20AC.
        size_t j = i + 1;
        int k = 0;
        for (; k < need && j < len && (s[j] & 0xC0) == 0x80; ++k, ++j)
            cp = (cp << 6) | (s[j] & 0x3F);
        if (k < need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        {
            out.put(0xFFFD);
            i = j;
            continue;
        }
        if (cp >= 0x10000)
        {
            // Splits the value into a surrogate pair of ten bits each: U+1F600 leaves 0xF600,
            // whose halves 0x3D and 0x200 give D83D DE00.
            cp -= 0x10000;
            out.put((char16_t)(0xD800 + (cp >> 10)));
            out.put((char16_t)(0xDC00 + (cp & 0x3FF)));
        }
        else
            out.put((char16_t)cp);
        i = j;
    }
}

// Joins a high surrogate with the low one after it, D83D DE00 becoming U+1F600 and the bytes F0 9F
// 98 80. A surrogate without its partner is written as U+FFFD and reported through usedDefault,
// which is set here but not cleared, so the caller must start it at false.
void wideToUtf8(const char16_t* s, size_t len, sink<char>& out, bool& usedDefault)
{
    for (size_t i = 0; i < len; ++i)
    {
        unsigned int cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < len && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF)
        {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        else if (cp >= 0xD800 && cp <= 0xDFFF)
        {
            cp = 0xFFFD;
            usedDefault = true;
        }
        if (cp < 0x80) out.put((char)cp);
        else if (cp < 0x800)
        {
            out.put((char)(0xC0 | (cp >> 6)));
            out.put((char)(0x80 | (cp & 0x3F)));
        }
        else if (cp < 0x10000)
        {
            out.put((char)(0xE0 | (cp >> 12)));
            out.put((char)(0x80 | ((cp >> 6) & 0x3F)));
            out.put((char)(0x80 | (cp & 0x3F)));
        }
        else
        {
            out.put((char)(0xF0 | (cp >> 18)));
            out.put((char)(0x80 | ((cp >> 12) & 0x3F)));
            out.put((char)(0x80 | ((cp >> 6) & 0x3F)));
            out.put((char)(0x80 | (cp & 0x3F)));
        }
    }
}

/* Everything else through iconv; descriptors are kept per thread. */

class iconvCache
{
    // Holds failed opens as well, as (iconv_t)-1, so a page that iconv does not know is tried once
    // per thread and direction. The cache owns the descriptors; users must not close them.
    std::unordered_map<unsigned long long, iconv_t> m_map;

public:
    ~iconvCache()
    {
        for (auto& e : m_map)
            if (e.second != (iconv_t)-1) iconv_close(e.second);
    }
    // toWide: code page -> UTF-16LE, otherwise UTF-16LE -> code page.
    iconv_t get(unsigned int cp, bool toWide)
    {
        // The low bit keeps the two directions of one page apart, since each needs its own
        // descriptor.
        unsigned long long key = ((unsigned long long)cp << 1) | (toWide ? 1 : 0);
        auto it = m_map.find(key);
        if (it != m_map.end())
        {
            // An earlier conversion may have left the descriptor in a shift state. Without this
            // reset the measuring call could influence the writing call, and their lengths might
            // differ.
            if (it->second != (iconv_t)-1) iconv(it->second, nullptr, nullptr, nullptr, nullptr);
            return it->second;
        }
        const char* name = codePageEncodingName(cp);
        iconv_t cd = (iconv_t)-1;
        // Naming the byte order keeps iconv from adding a byte order mark. The callers use the
        // bytes directly as char16_t, which relies on a little-endian machine.
        if (name) cd = toWide ? iconv_open("UTF-16LE", name) : iconv_open(name, "UTF-16LE");
        m_map[key] = cd;
        return cd;
    }
};

// An iconv descriptor carries conversion state and must not be used by two threads at once, so
// each thread has its own cache, closed when the thread ends.
thread_local iconvCache t_iconv;

char16_t undefinedWideChar(unsigned int cp)
{
    return cp == 932 ? (char16_t)0x30FB : (char16_t)'?';
}

// Returns false only when there is no descriptor for the page; bad input is replaced and
// conversion goes on. Each round either consumes input or drops one byte, so the loop ends.
bool iconvToWide(unsigned int cp, const char* src, size_t len, sink<char16_t>& out)
{
    iconv_t cd = t_iconv.get(cp, true);
    if (cd == (iconv_t)-1) return false;
    char* in = const_cast<char*>(src);
    size_t inLeft = len;
    char16_t buf[256];
    while (inLeft > 0)
    {
        char* o = (char*)buf;
        size_t oLeft = sizeof(buf);
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        size_t produced = (sizeof(buf) - oLeft) / 2;
        for (size_t i = 0; i < produced; ++i) out.put(buf[i]);
        if (r == (size_t)-1)
        {
            // The local buffer is full, not the caller's. Its units have already gone to out, so
            // the next round continues from where iconv stopped.
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL: one byte cannot start a character here.
            out.put(undefinedWideChar(cp));
            ++in;
            --inLeft;
            // The rest is decoded from the initial state, free of what the bad byte left behind.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return true;
}

// Mirrors iconvToWide, but steps over a whole character on failure: a surrogate pair counts as one
// and gives a single question mark, not two. inLeft counts bytes, hence len * 2.
bool iconvToMb(unsigned int cp, const char16_t* src, size_t len, sink<char>& out,
               bool& usedDefault)
{
    iconv_t cd = t_iconv.get(cp, false);
    if (cd == (iconv_t)-1) return false;
    char* in = (char*)const_cast<char16_t*>(src);
    size_t inLeft = len * 2;
    char buf[512];
    while (inLeft > 0)
    {
        char* o = buf;
        size_t oLeft = sizeof(buf);
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        for (size_t i = 0; i < sizeof(buf) - oLeft; ++i) out.put(buf[i]);
        if (r != (size_t)-1 || errno == E2BIG) continue;
        // EILSEQ or EINVAL: the character has no form in this code page.
        out.put('?');
        usedDefault = true;
        char16_t u = *(const char16_t*)in;
        size_t skip = 2;
        if (u >= 0xD800 && u <= 0xDBFF && inLeft >= 4)
        {
            char16_t u2 = *(const char16_t*)(in + 2);
            if (u2 >= 0xDC00 && u2 <= 0xDFFF) skip = 4;
        }
        if (skip > inLeft) skip = inLeft;
        in += skip;
        inLeft -= skip;
    }
    // Return a stateful encoding to its initial shift state.
    char* o = buf;
    // ISO-2022-JP text that ends in kanji, for example, still needs the escape sequence back to
    // ASCII. These bytes go through out as well, so they are part of the measured size.
    size_t oLeft = sizeof(buf);
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    for (size_t i = 0; i < sizeof(buf) - oLeft; ++i) out.put(buf[i]);
    return true;
}

// Maps the count to the contract of the conversion calls. On overflow the result is 0, although
// the first dstLen units have already been stored in the caller's buffer.
template <class C> int finish(const sink<C>& out, int dstLen)
{
    if (dstLen == 0) return (int)out.n;
    if (out.overflow) return 0;
    return (int)out.n;
}

} // namespace

const char* codePageEncodingName(unsigned int codePage)
{
    unsigned int cp = resolve(codePage);
    for (const codePageName& e : g_codePages)
        if (e.cp == cp) return e.name;
    return nullptr;
}

bool isCodePageSupported(unsigned int codePage)
{
    return codePageEncodingName(codePage) != nullptr;
}

bool isDbcsLeadByte(unsigned int codePage, unsigned char c)
{
    switch (resolve(codePage))
    {
    // The gap from A0 to DF holds the single-byte half-width katakana, so these bytes must not be
    // taken as the start of a pair.
    case 932: return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936:
    case 949:
    case 950: return c >= 0x81 && c <= 0xFE;
    default: return false;
    }
}

int maxCharBytes(unsigned int codePage)
{
    switch (resolve(codePage))
    {
    case 932: case 936: case 949: case 950: return 2;
    case 20932: case 51932: case 51949: return 3;
    case 65001: case 54936: case 12000: case 12001: return 4;
    // A surrogate pair is two units of two bytes.
    case 1200: case 1201: return 4;
    case 50220: case 50221: case 50222: return 8;
    default: return 1;
    }
}

int mbToWide(unsigned int codePage, const char* src, int srcLen, char16_t* dst,
             int dstLen)
{
    // 0 is also the answer for an unsupported page or a result that does not fit, so callers
    // cannot tell these cases apart by the return value.
    if (!src || srcLen == 0 || dstLen < 0) return 0;
    size_t len = srcLen < 0 ? strlen(src) + 1 : (size_t)srcLen;
    unsigned int cp = resolve(codePage);
    // A dstLen of 0 hides dst from the sink even when the caller passed one, so nothing is written
    // while measuring.
    sink<char16_t> out{dstLen ? dst : nullptr, (size_t)dstLen};
    const unsigned char* s = (const unsigned char*)src;
    if (cp == CP_UTF8)
        utf8ToWide(s, len, out);
    else if (cp == CP_UTF16LE || cp == CP_UTF16BE)
    {
        for (size_t i = 0; i + 1 < len; i += 2)
            out.put(cp == CP_UTF16LE ? (char16_t)(s[i] | (s[i + 1] << 8))
                                     : (char16_t)((s[i] << 8) | s[i + 1]));
        // An odd last byte is half a unit and cannot be converted.
        if (len & 1) out.put(0xFFFD);
    }
    else if (cp == 20127 || cp == 28591)
    {
        for (size_t i = 0; i < len; ++i)
            out.put(cp == 20127 && s[i] > 0x7F ? (char16_t)'?' : (char16_t)s[i]);
    }
    else if (!iconvToWide(cp, src, len, out))
        return 0;
    return finish(out, dstLen);
}

int wideToMb(unsigned int codePage, const char16_t* src, int srcLen, char* dst,
             int dstLen, bool* usedDefaultChar)
{
    bool usedDefault = false;
    // Cleared before the early returns, so the caller's flag is defined on every path.
    if (usedDefaultChar) *usedDefaultChar = false;
    if (!src || srcLen == 0 || dstLen < 0) return 0;
    size_t len = 0;
    if (srcLen < 0)
    {
        while (src[len]) ++len;
        ++len;
    }
    else
        len = (size_t)srcLen;
    unsigned int cp = resolve(codePage);
    sink<char> out{dstLen ? dst : nullptr, (size_t)dstLen};
    if (cp == CP_UTF8)
        wideToUtf8(src, len, out, usedDefault);
    else if (cp == CP_UTF16LE || cp == CP_UTF16BE)
    {
        for (size_t i = 0; i < len; ++i)
        {
            unsigned char lo = (unsigned char)(src[i] & 0xFF), hi = (unsigned char)(src[i] >> 8);
            out.put((char)(cp == CP_UTF16LE ? lo : hi));
            out.put((char)(cp == CP_UTF16LE ? hi : lo));
        }
    }
    else if (cp == 20127 || cp == 28591)
    {
        // Up to this limit the unit's value is the byte itself: U+00E9 becomes E9 in 28591 but a
        // question mark in 20127.
        unsigned int top = cp == 20127 ? 0x7F : 0xFF;
        for (size_t i = 0; i < len; ++i)
        {
            if (src[i] > top)
            {
                out.put('?');
                usedDefault = true;
                // Skips the low half, so a pair yields one question mark, as in iconvToMb.
                if (src[i] >= 0xD800 && src[i] <= 0xDBFF && i + 1 < len &&
                    src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF)
                    ++i;
            }
            else
                out.put((char)src[i]);
        }
    }
    else if (!iconvToMb(cp, src, len, out, usedDefault))
        return 0;
    if (usedDefaultChar) *usedDefaultChar = usedDefault;
    return finish(out, dstLen);
}

std::u16string toUtf16(const char* text, unsigned int codePage)
{
    if (!text || !*text) return std::u16string();
    int len = (int)strlen(text);
    // Passing the real length instead of -1 keeps the terminator out of the result. A page that
    // cannot be converted gives n = 0 and so an empty string, with no error raised.
    int n = mbToWide(codePage, text, len, nullptr, 0);
    std::u16string r((size_t)n, u'\0');
    if (n) mbToWide(codePage, text, len, &r[0], n);
    return r;
}

std::u16string toUtf16(const std::string& text, unsigned int codePage)
{
    if (text.empty()) return std::u16string();
    // The length comes from the string object, so zero characters inside the text are converted
    // too, whereas the pointer form ends at the first one.
    int n = mbToWide(codePage, text.data(), (int)text.size(), nullptr, 0);
    std::u16string r((size_t)n, u'\0');
    if (n) mbToWide(codePage, text.data(), (int)text.size(), &r[0], n);
    return r;
}

std::string fromUtf16(const char16_t* text, unsigned int codePage)
{
    if (!text || !*text) return std::string();
    return fromUtf16(std::u16string(text), codePage);
}

std::string fromUtf16(const std::u16string& text, unsigned int codePage)
{
    if (text.empty()) return std::string();
    int n = wideToMb(codePage, text.data(), (int)text.size(), nullptr, 0);
    std::string r((size_t)n, '\0');
    if (n) wideToMb(codePage, text.data(), (int)text.size(), &r[0], n);
    return r;
}

std::string toUtf8(const char16_t* text) { return fromUtf16(text, CP_UTF8); }
std::string toUtf8(const std::u16string& text) { return fromUtf16(text, CP_UTF8); }

std::string convertCodePage(const std::string& text, unsigned int fromCodePage,
                            unsigned int toCodePage)
{
    // Comparing resolved numbers lets CP_ACP match its actual page. Equal pages return the text as
    // it is, without replacing malformed bytes; otherwise it passes through UTF-16, and characters
    // the target lacks are replaced without notice to the caller.
    if (resolve(fromCodePage) == resolve(toCodePage)) return text;
    return fromUtf16(toUtf16(text, fromCodePage), toCodePage);
}

} // namespace zelk::rtl
