/*
 * Converts names and paths between the interface character type, the ANSI code page and UTF-8. The
 * wide build converts from and to UTF-16, while the narrow build skips the conversion where the
 * ANSI code page already is UTF-8. Functions that fill a caller's buffer take its size, and those
 * that return strings read null as empty text.
 */
#include "engineText.h"

#include <zelk/rtl/codePage.h>
#include <zelk/rtl/platform.h>
#include <zelk/rtl/strutil.h>

#include <cstring>

namespace zelk::db::protocol::vrel::client
{

#ifndef QM_UNICODE
namespace
{

int copyBytes(char* out, int size, const char* src, size_t len)
{
    // The terminator needs a byte too: 4 bytes of text fit into size 5, but with size 4 the result
    // is -1 and out is empty.
    if ((size_t)size <= len)
    {
        out[0] = 0;
        return -1;
    }
    memcpy(out, src, len);
    out[len] = 0;
    return (int)len;
}

} // namespace
#endif

int convertForEngine(char* out, int size, const _TCHAR* text, bool server)
{
    if (!out || size <= 0) return -1;
    if (!text) text = _T("");
#ifdef QM_UNICODE
    int n = rtl::wideToMb(server ? rtl::CP_UTF8 : rtl::CP_ACP, text, -1, out, size);
    if (n <= 0)
    {
        out[0] = 0;
        return -1;
    }
    // With a source length of -1 the converted count includes the terminator, so the text itself
    // has n - 1 bytes.
    out[n - 1] = 0;
    return n - 1;
#else
    size_t len = rtl::tcslen(text);
    unsigned int acp = rtl::ansiCodePage();
    if (!server || acp == rtl::CP_UTF8) return copyBytes(out, size, text, len);
    std::string u8 = rtl::convertCodePage(std::string(text, len), acp, rtl::CP_UTF8);
    return copyBytes(out, size, u8.data(), u8.size());
#endif
}

std::string platformPath(const _TCHAR* text)
{
    if (!text) return std::string();
#ifdef QM_UNICODE
    return rtl::toUtf8(text);
#else
    unsigned int acp = rtl::ansiCodePage();
    if (acp == rtl::CP_UTF8) return text;
    return rtl::convertCodePage(text, acp, rtl::CP_UTF8);
#endif
}

_tstring fromPlatformPath(const std::string& utf8)
{
#ifdef QM_UNICODE
    return rtl::toUtf16(utf8, rtl::CP_UTF8);
#else
    unsigned int acp = rtl::ansiCodePage();
    if (acp == rtl::CP_UTF8) return utf8;
    return rtl::convertCodePage(utf8, rtl::CP_UTF8, acp);
#endif
}

void fromAnsiText(_TCHAR* out, size_t size, const char* ansi)
{
    if (!out || size == 0) return;
    if (!ansi) ansi = "";
#ifdef QM_UNICODE
    std::u16string w = rtl::toUtf16(ansi, rtl::ansiCodePage());
    rtl::tcscpy_s(out, size, w.c_str());
#else
    rtl::tcscpy_s(out, size, ansi);
#endif
}

void localPathForm(_TCHAR* out, size_t size, const _TCHAR* path, bool longFilename)
{
    if (!path) path = _T("");
    if (longFilename || !rtl::tcschr(path, (_TCHAR)' '))
    {
        rtl::tcscpy_s(out, size, path);
        return;
    }
    // The short form is looked up through UTF-8, the form the platform layer takes, and converted
    // back before it is copied to out.
    _tstring shortForm = fromPlatformPath(rtl::shortPathName(platformPath(path)));
    rtl::tcscpy_s(out, size, shortForm.c_str());
}

} // namespace zelk::db::protocol::vrel::client
