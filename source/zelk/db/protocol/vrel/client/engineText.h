#pragma once
// Conversions of interface text for the engines and the platform layer
// (private to the library).
//
// Names and URIs go to the server in UTF-8 and to the local engine in the
// ANSI code page. Interface text is UTF-16 in the wide build and ANSI text in
// the narrow build. The platform layer takes file paths as UTF-8.

#include <zelk/rtl/tchar.h>

#include <cstddef>
#include <string>

namespace zelk::db::protocol::vrel::client
{

// Converts text (null reads as empty) into out, zero-terminated: UTF-8 for
// the server, the ANSI code page otherwise. Returns the byte length without
// the terminator, or -1 when the text and its terminator do not fit into
// size bytes; out is then empty.
int convertForEngine(char* out, int size, const _TCHAR* text, bool server);

// Interface text to and from the UTF-8 paths of the platform layer.
std::string platformPath(const _TCHAR* text);
_tstring fromPlatformPath(const std::string& utf8);

// ANSI text (zero-terminated) into interface text of at most size units,
// terminator included; cut when longer.
void fromAnsiText(_TCHAR* out, size_t size, const char* ansi);

// The local path form: unchanged with long file names or without a blank,
// else the short path form. out holds size units.
void localPathForm(_TCHAR* out, size_t size, const _TCHAR* path, bool longFilename);

inline bool isUriText(const _TCHAR* text)
{
    if (!text) return false;
    for (const _TCHAR* p = text; p[0] && p[1] && p[2]; ++p)
        if (p[0] == ':' && p[1] == '/' && p[2] == '/') return true;
    return false;
}

} // namespace zelk::db::protocol::vrel::client
