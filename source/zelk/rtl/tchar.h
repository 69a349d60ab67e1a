#pragma once
// The interface character type of this build.
//
// The wide build (QM_UNICODE) keeps interface text as UTF-16 in char16_t; the
// narrow build keeps it in char, encoded in the process's ANSI code page.
// _T("...") makes a literal of the interface type.

#include <string>

#ifdef QM_UNICODE
typedef char16_t _TCHAR;
#define _T(x) u##x
#else
typedef char _TCHAR;
#define _T(x) x
#endif

typedef std::basic_string<_TCHAR> _tstring;
