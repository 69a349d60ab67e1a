/*
 * Converts text between the interface side and field storage, in both directions. Pairs with one
 * UTF-16 side take a single conversion call; narrow to narrow takes two, staged in the shared wide
 * buffer. Before the call that writes the caller's buffer, the last unit is set to 0, and
 * fillResult reads it afterwards to work out the length of text that was cut. Because that buffer
 * is reused, one converter cannot run two conversions at the same time.
 */
#include "stringConverter.h"
#include <zelk/db/protocol/vrel/hotPath.h>

#include <zelk/rtl/codePage.h>
#include <zelk/rtl/platform.h>

namespace zelk::db::protocol::vrel::client
{

namespace
{

inline unsigned int resolved(unsigned int cp) { return cp ? cp : rtl::ansiCodePage(); }

// Applies the fill rule of a conversion that wrote into out[0, outSize):
// the conversion calls answer 0 both for a failure and for a result that
// did not fit, and in the second case have filled out up to its end.
template <class C> int fillResult(int converted, C* out, int outSize, bool supported, int inLen)
{
    if (converted > 0 || inLen == 0) return converted;
    if (!supported || outSize <= 0) return 0;
    return out[outSize - 1] == 0 ? outSize - 1 : outSize;
}

} // namespace

template <> VREL_HOT unsigned int stringConverter::storedCodePage<char>() const
{
    // The field code page wins, then the text code page, then ANSI: field 0 with text 65001 gives
    // 65001.
    return resolved(m_fieldCodePage ? m_fieldCodePage : m_textCodePage);
}

template <> VREL_HOT unsigned int stringConverter::storedCodePage<char16_t>() const
{
    return resolved(m_fieldCodePage);
}

unsigned int stringConverter::textRoom(unsigned int inUnits) const
{
    // An upper bound for sizing buffers: at most 3 bytes per character and 10 units give 30.
    return (unsigned int)rtl::maxCharBytes(resolved(m_textCodePage)) * inUnits;
}

char16_t* stringConverter::wideBuffer(unsigned int units)
{
    // Grows but never shrinks. Growing may move the storage, so a pointer from an earlier call is
    // then invalid.
    if (m_wide.size() < units) m_wide.resize(units);
    return m_wide.data();
}

int stringConverter::toFieldText(char* out, int outSize, const char* in, int inLen)
{
    if (outSize <= 0 || inLen <= 0) return 0;
    // Narrow to narrow goes through UTF-16: a byte is at most one unit.
    char16_t* w = wideBuffer((unsigned int)inLen);
    // The staging buffer holds inLen units, so this step cannot run out of room; only the second
    // step needs fillResult.
    int units = rtl::mbToWide(m_textCodePage, in, inLen, w, inLen);
    if (units <= 0) return 0;
    out[outSize - 1] = 0;
    int n = rtl::wideToMb(m_fieldCodePage, w, units, out, outSize);
    return fillResult(n, out, outSize, rtl::isCodePageSupported(m_fieldCodePage), units);
}

int stringConverter::toFieldText(char* out, int outSize, const char16_t* in, int inLen)
{
    if (outSize <= 0 || inLen <= 0) return 0;
    out[outSize - 1] = 0;
    int n = rtl::wideToMb(m_fieldCodePage, in, inLen, out, outSize);
    return fillResult(n, out, outSize, rtl::isCodePageSupported(m_fieldCodePage), inLen);
}

int stringConverter::toFieldText(char16_t* out, int outSize, const char* in, int inLen)
{
    if (outSize <= 0 || inLen <= 0) return 0;
    out[outSize - 1] = 0;
    int n = rtl::mbToWide(m_textCodePage, in, inLen, out, outSize);
    // The text code page is checked here because it decodes the input; the UTF-16 output has none
    // of its own.
    return fillResult(n, out, outSize, rtl::isCodePageSupported(m_textCodePage), inLen);
}

// Mirror of the narrow toFieldText: the field code page decodes and the text code page encodes, so
// the latter is the one checked at the end.
int stringConverter::fromFieldText(char* out, int outSize, const char* in, int inLen)
{
    if (outSize <= 0 || inLen <= 0) return 0;
    char16_t* w = wideBuffer((unsigned int)inLen);
    int units = rtl::mbToWide(m_fieldCodePage, in, inLen, w, inLen);
    if (units <= 0) return 0;
    out[outSize - 1] = 0;
    int n = rtl::wideToMb(m_textCodePage, w, units, out, outSize);
    return fillResult(n, out, outSize, rtl::isCodePageSupported(m_textCodePage), units);
}

int stringConverter::fromFieldText(char16_t* out, int outSize, const char* in, int inLen)
{
    if (outSize <= 0 || inLen <= 0) return 0;
    out[outSize - 1] = 0;
    int n = rtl::mbToWide(m_fieldCodePage, in, inLen, out, outSize);
    return fillResult(n, out, outSize, rtl::isCodePageSupported(m_fieldCodePage), inLen);
}

int stringConverter::fromFieldText(char* out, int outSize, const char16_t* in, int inLen)
{
    if (outSize <= 0 || inLen <= 0) return 0;
    out[outSize - 1] = 0;
    int n = rtl::wideToMb(m_textCodePage, in, inLen, out, outSize);
    return fillResult(n, out, outSize, rtl::isCodePageSupported(m_textCodePage), inLen);
}

} // namespace zelk::db::protocol::vrel::client
