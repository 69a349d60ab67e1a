// How a field view stores text into the string types and reads it back.
//
// Storing converts the interface text to the field's code page (or UTF-16)
// as the list's converter decides, cuts it to the field's room at a
// character boundary and then lays it out by type:
//
//   0  String       len bytes, the rest filled with the pad character
//   44 myChar       len bytes, at most charNum characters, the rest spaces
//   11 ZString,     len - 1 bytes and a terminating 0
//   12 Note
//   10 LString,     a 1- or 2-byte length prefix, then the bytes
//   41 myVarBinary
//   40 myVarChar    the prefix, then at most charNum characters
//   25 WString      len / 2 units, the rest filled with the pad character
//   45 myWChar      len / 2 units, at most charNum characters, the rest U+0020
//   26 WZstring     (len - 2) / 2 units and a terminating 0 unit
//   42 myWVarChar   the prefix (bytes), then at most charNum characters
//   43 myWVarBinary the prefix (bytes), then the units
//   50 myText,      the length bytes and the handle of a buffer owned by the
//   51 myBlob       field-definition list
//
// A length prefix read back is never trusted beyond the field's room. UTF-16
// inside a record image may lie at any address, so units are moved with
// memcpy; a pointer into the image is handed out only when it is aligned.

#include "field.h"
#include <zelk/db/protocol/vrel/hotPath.h>

#include "fieldKinds.h"
#include "fielddefs.h"

#include <zelk/db/protocol/vrel/textCuts.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>
#include <zelk/rtl/codePage.h>
#include <zelk/rtl/strutil.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace zelk::db::protocol::vrel::client
{

using fieldKinds::emptyText;

namespace
{

inline unsigned int minU(unsigned int a, unsigned int b) { return a < b ? a : b; }

// Cuts back a partial last character of m bytes of a code page.
unsigned int cutTail(unsigned int codePage, unsigned char* p, unsigned int m, int pad)
{
    if (m == 0) return 0;
    if (codePage == 932) return sjisCutPartialTail(p, m, pad);
    if (codePage == 65001) return utf8CutPartialTail(p, m, pad);
    return m;
}

// Interface text into at most room bytes of narrow field storage; returns
// the bytes written.
template <class T>
VREL_HOT inline unsigned int putNarrow(stringConverter& cv, unsigned char* dst, unsigned int room, const T* text,
                                       unsigned int inLen)
{
    if (room == 0 || inLen == 0) return 0;
    if constexpr (std::is_same<T, char>::value)
    {
        if (!cv.needsConversion<char, char>())
        {
            unsigned int n = minU(inLen, room);
            memcpy(dst, text, n);
            return n;
        }
    }
    int n = cv.toFieldText((char*)dst, (int)room, text, (int)inLen);
    return n > 0 ? (unsigned int)n : 0;
}

inline char16_t unitAt(const unsigned char* p, unsigned int i)
{
    char16_t u;
    memcpy(&u, p + 2 * i, 2);
    return u;
}

void fillUnits(unsigned char* p, unsigned int from, unsigned int to, char16_t pad)
{
    for (unsigned int i = from; i < to; ++i) memcpy(p + 2 * i, &pad, 2);
}

// Units before the first 0 unit among the first cap units.
unsigned int unitLength(const unsigned char* p, unsigned int cap)
{
    unsigned int n = 0;
    while (n < cap && unitAt(p, n) != 0) ++n;
    return n;
}

inline char* trimSpaces(char* s) { return rtl::strtrimA(s); }
inline char16_t* trimSpaces(char16_t* s) { return rtl::wcstrim(s); }

inline bool isAligned(const void* p, size_t a) { return ((uintptr_t)p & (a - 1)) == 0; }

} // namespace

/* ----- storing ---------------------------------------------------------------------- */

template <class T> VREL_HOT void field::storeValueStr(const T* text)
{
    if (!m_fds) return;
    m_fds->cv()->setFieldCodePage(m_fd->codePage());
    const unsigned int inLen = (unsigned int)rtl::tcslen(text);
    const unsigned char t = m_fd->type;
    if (t == ft_mytext || t == ft_myblob)
        storeBlobText(text, inLen);
    else if (fieldKinds::isWideString(t))
        storeWide(text, inLen);
    else if (fieldKinds::isNarrowString(t))
        storeNarrow(text, inLen);
}

template <class T> VREL_HOT void field::storeNarrow(const T* text, unsigned int inLen)
{
    const fielddef& fd = *m_fd;
    stringConverter& cv = *m_fds->cv();
    unsigned char* p = ptr();
    const unsigned int len = fd.len;
    // Asked only where a value is cut or counted in characters.
    auto cp = [&cv] { return cv.storedCodePage<T>(); };
    switch (fd.type)
    {
    case ft_string:
    {
        const unsigned char pad = fd.isUsePadChar() ? ' ' : 0;
        unsigned int m = putNarrow(cv, p, len, text, inLen);
        if (m == len) m = cutTail(cp(), p, m, pad);
        memset(p + m, pad, len - m);
        return;
    }
    case ft_mychar:
    {
        unsigned int m = putNarrow(cv, p, len, text, inLen);
        if (m == len) m = cutTail(cp(), p, m, ' ');
        // Every character takes a byte at least: no more bytes than the
        // field holds characters never need a cut (nor the code page).
        const unsigned int chars = fd.charNum();
        const unsigned int c = m > chars ? truncateToChars(cp(), p, m, chars, PAD_ZERO) : m;
        memset(p + c, ' ', len - c);
        return;
    }
    case ft_zstring:
    case ft_note:
    {
        if (len == 0) return;
        const unsigned int room = len - 1;
        unsigned int m = putNarrow(cv, p, room, text, inLen);
        if (m == room) m = cutTail(cp(), p, m, PAD_ZERO);
        // Also when the value fills its room: the last byte is the terminator.
        // A ZString is stored and keyed by all its bytes on the server: none
        // of a longer value before may stay behind the terminator.
        if (fd.type == ft_zstring) memset(p + m, 0, len - m);
        else p[m] = 0;
        return;
    }
    case ft_lstring:
    case ft_myvarbinary:
    case ft_myvarchar:
    {
        const unsigned int w = fd.varLenBytes();
        if (len <= w) return;
        const unsigned int room = len - w;
        unsigned char* v = p + w;
        unsigned int m = putNarrow(cv, v, room, text, inLen);
        if (m == room)
            m = cutTail(cp(), v, m, PAD_ZERO);
        else
            v[m] = 0;
        if (fd.type == ft_myvarchar)
        {
            const unsigned int chars = fd.charNum();
            if (m > chars) m = truncateToChars(cp(), v, m, chars, PAD_ZERO);
        }
        storeLE(p, w, m);
        return;
    }
    default: return;
    }
}

template <class T> void field::storeWide(const T* text, unsigned int inLen)
{
    const fielddef& fd = *m_fd;
    unsigned char* p = ptr();
    const unsigned int len = fd.len;
    const unsigned char t = fd.type;
    const unsigned int w = (t == ft_mywvarchar || t == ft_mywvarbinary) ? fd.varLenBytes() : 0;
    unsigned int cap;
    if (t == ft_wzstring)
        cap = len >= 2 ? (len - 2) / 2 : 0;
    else
        cap = len > w ? (len - w) / 2 : 0;

    const char16_t* src;
    unsigned int units;
    if constexpr (std::is_same<T, char16_t>::value)
    {
        src = text;
        units = inLen;
    }
    else
    {
        stringConverter& cv = *m_fds->cv();
        char16_t* stage = cv.wideBuffer(cap ? cap : 1);
        int n = cap ? cv.toFieldText(stage, (int)cap, text, (int)inLen) : 0;
        src = stage;
        units = n > 0 ? (unsigned int)n : 0;
    }
    unsigned int m = minU(units, cap);
    // A value cut at the room must not end in the first half of a pair.
    if (m == cap && m > 0 && isHighSurrogate(src[m - 1])) --m;

    unsigned char* v = p + w;
    switch (t)
    {
    case ft_wstring:
        memcpy(v, src, 2 * m);
        fillUnits(v, m, cap, fd.isUsePadChar() ? u' ' : u'\0');
        return;
    case ft_mywchar:
    {
        unsigned int c = utf16UnitsForChars(src, m, fd.charNum());
        memcpy(v, src, 2 * c);
        fillUnits(v, c, cap, u' ');
        return;
    }
    case ft_wzstring:
        // As a ZString: nothing of a longer value stays behind the terminator.
        if (len < 2) return;
        memcpy(v, src, 2 * m);
        memset(v + 2 * m, 0, len - 2 * m);
        return;
    case ft_mywvarchar:
    {
        unsigned int c = utf16UnitsForChars(src, m, fd.charNum());
        memcpy(v, src, 2 * c);
        storeLE(p, w, 2 * c);
        return;
    }
    case ft_mywvarbinary:
        memcpy(v, src, 2 * m);
        if (m < cap) fillUnits(v, m, m + 1, u'\0');
        storeLE(p, w, 2 * m);
        return;
    default: return;
    }
}

template <class T> void field::storeBlobText(const T* text, unsigned int inLen)
{
    const fielddef& fd = *m_fd;
    unsigned char* p = ptr();
    const unsigned int lb = fd.blobLenBytes();
    if (lb < 1 || lb > 4) return;
    memset(p, 0, fd.len);
    if (inLen == 0) return;

    stringConverter& cv = *m_fds->cv();
    const unsigned int largest = fd.maxVarDatalen();
    const unsigned int cp = cv.storedCodePage<T>();
    const bool convert = cv.needsConversion<T, char>();
    // Converted text is sized for its largest expansion (a byte of one code
    // page can take three or four in another).
    unsigned long long need =
        convert ? (unsigned long long)rtl::maxCharBytes(cp) * inLen : (unsigned long long)inLen;
    unsigned int size = need < largest ? (unsigned int)need : largest;
    char* buf = new (std::nothrow) char[(size_t)size + 1];
    if (!buf) return;
    unsigned int n = 0;
    if (convert)
    {
        int r = cv.toFieldText(buf, (int)size, text, (int)inLen);
        n = r > 0 ? (unsigned int)r : 0;
    }
    else if constexpr (std::is_same<T, char>::value)
    {
        n = minU(inLen, size);
        memcpy(buf, text, n);
    }
    if (n == size && size < need) n = cutTail(cp, (unsigned char*)buf, n, PAD_ZERO);
    buf[n] = 0;
    fielddefs* owner = const_cast<fielddefs*>(m_fds);
    owner->blobPushBack(buf);
    fd.setBlobData(p, buf, n, owner->blobHandles());
}

/* ----- reading ----------------------------------------------------------------------- */

template <class R> const R* field::readValueStr() const
{
    if (!m_fds) return nullptr;
    m_fds->cv()->setFieldCodePage(m_fd->codePage());
    if (fieldKinds::isNarrowString(m_fd->type)) return readNarrow<R>();
    if (fieldKinds::isWideString(m_fd->type)) return readWide<R>();
    return nullptr;
}

template <class R> const R* field::readNarrow() const
{
    const fielddef& fd = *m_fd;
    const unsigned char t = fd.type;
    unsigned char* p = ptr();
    const unsigned int len = fd.len;
    const unsigned char* src = p;
    unsigned int n = 0;
    unsigned int w = 0, room = len;
    switch (t)
    {
    case ft_lstring:
    case ft_myvarbinary:
    case ft_myvarchar:
        w = fd.varLenBytes();
        room = len > w ? len - w : 0;
        // A damaged prefix is held to the field's room.
        n = minU((unsigned int)loadLE(p, w), room);
        src = p + w;
        break;
    case ft_mytext:
    case ft_myblob:
    {
        const unsigned int lb = fd.blobLenBytes();
        if (lb < 1 || lb > 4) return emptyText<R>();
        n = (unsigned int)loadLE(p, lb);
        src = n ? blobDataPointer(p, lb) : nullptr;
        if (!src) n = 0;
        break;
    }
    default: n = (unsigned int)strnlen((const char*)p, len); break;
    }
    if (n == 0) return emptyText<R>();

    stringConverter& cv = *m_fds->cv();
    rtl::stringBuffer& buf = *m_fds->strBufs();
    const bool trim = (t == ft_string || t == ft_mychar) && fd.isTrimPadChar();
    if constexpr (std::is_same<R, char>::value)
    {
        char* result;
        if (cv.needsConversion<char, char>())
        {
            // n bytes are at most n units, each of which may take the text
            // code page's longest character.
            unsigned int size = cv.textRoom(n) + 1;
            result = buf.take(size);
            if (!result) return emptyText<R>();
            int r = cv.fromFieldText(result, (int)size - 1, (const char*)src, (int)n);
            result[r > 0 ? r : 0] = 0;
        }
        else if ((t == ft_zstring || t == ft_note) && n < len)
            return (const char*)p; // terminated inside the field
        else if ((t == ft_lstring || t == ft_myvarbinary || t == ft_myvarchar) && n < room)
        {
            p[w + n] = 0;
            return (const char*)p + w;
        }
        else
        {
            result = buf.take(n + 1);
            if (!result) return emptyText<R>();
            memcpy(result, src, n);
            result[n] = 0;
        }
        if (trim) trimSpaces(result);
        return result;
    }
    else
    {
        char16_t* result = buf.takeChars<char16_t>(n + 1);
        if (!result) return emptyText<R>();
        int r = cv.fromFieldText(result, (int)n, (const char*)src, (int)n);
        result[r > 0 ? r : 0] = 0;
        if (trim) trimSpaces(result);
        return result;
    }
}

template <class R> const R* field::readWide() const
{
    const fielddef& fd = *m_fd;
    const unsigned char t = fd.type;
    unsigned char* p = ptr();
    const unsigned int len = fd.len;
    const bool prefixed = t == ft_mywvarchar || t == ft_mywvarbinary;
    const unsigned int w = prefixed ? fd.varLenBytes() : 0;
    unsigned char* src = p + w;
    unsigned int capUnits, units;
    if (prefixed)
    {
        unsigned int room = len > w ? len - w : 0;
        capUnits = room / 2;
        units = minU((unsigned int)loadLE(p, w), room) / 2;
    }
    else
    {
        capUnits = len / 2;
        units = unitLength(src, capUnits);
    }
    if (units == 0) return emptyText<R>();

    rtl::stringBuffer& buf = *m_fds->strBufs();
    const bool trim = (t == ft_wstring || t == ft_mywchar) && fd.isTrimPadChar();
    if constexpr (std::is_same<R, char16_t>::value)
    {
        if (t == ft_wzstring && units < capUnits && isAligned(src, 2))
            return (const char16_t*)src;
        if (prefixed && units < capUnits)
        {
            fillUnits(src, units, units + 1, u'\0');
            if (isAligned(src, 2)) return (const char16_t*)src;
        }
        char16_t* result = buf.takeChars<char16_t>(units + 1);
        if (!result) return emptyText<R>();
        memcpy(result, src, 2 * units);
        result[units] = 0;
        if (trim) trimSpaces(result);
        return result;
    }
    else
    {
        stringConverter& cv = *m_fds->cv();
        const char16_t* in = (const char16_t*)src;
        if (!isAligned(src, 2))
        {
            char16_t* stage = cv.wideBuffer(units);
            memcpy(stage, src, 2 * units);
            in = stage;
        }
        unsigned int size = cv.textRoom(units) + 1;
        char* result = buf.take(size);
        if (!result) return emptyText<R>();
        int r = cv.fromFieldText(result, (int)size - 1, in, (int)units);
        result[r > 0 ? r : 0] = 0;
        if (trim) trimSpaces(result);
        return result;
    }
}

template void field::storeValueStr<char>(const char*);
template void field::storeValueStr<char16_t>(const char16_t*);
template const char* field::readValueStr<char>() const;
template const char16_t* field::readValueStr<char16_t>() const;

} // namespace zelk::db::protocol::vrel::client
