#pragma once
// Interface text of this build as the console's bytes: UTF-8 from the wide
// build, the narrow build's text as it stands (the ANSI code page).

#include <zelk/rtl/codePage.h>
#include <zelk/rtl/tchar.h>

#include <string>

namespace qmtiming
{

inline std::string consoleText(const _TCHAR* s)
{
    if (!s) return std::string();
#ifdef QM_UNICODE
    return zelk::rtl::toUtf8(s);
#else
    return s;
#endif
}

inline std::string consoleText(const _tstring& s) { return consoleText(s.c_str()); }

// A command-line argument as interface text.
inline _tstring argText(const char* s)
{
#ifdef QM_UNICODE
    return zelk::rtl::toUtf16(s ? s : "");
#else
    return s ? s : "";
#endif
}

} // namespace qmtiming
