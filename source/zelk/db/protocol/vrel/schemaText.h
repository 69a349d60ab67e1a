#pragma once
// Text of the schema records: stored names are narrow text in a code page,
// cut at their member's width (terminator included) on a character
// boundary; interface text is _TCHAR (UTF-16, or the ANSI code page in the
// narrow build). Shared by the schema records and the field-definition lists.

#include <zelk/rtl/tchar.h>

#include <cstddef>
#include <string>

namespace zelk::db::protocol::vrel::schemaText
{

// Stored bytes (at most width, NUL-terminated or not) as UTF-16.
std::u16string toWide(unsigned int codePage, const char* stored, size_t width);
// UTF-16 into width bytes of a code page: terminated, cut at a character
// boundary, the rest of the member zero-filled.
void fromWide(unsigned int codePage, const std::u16string& text, char* dst, size_t width);
// Stored bytes as interface text into dstUnits units (terminated).
void toInterface(unsigned int codePage, const char* stored, size_t width, _TCHAR* dst,
                 size_t dstUnits);
// Interface text into width stored bytes.
void fromInterface(unsigned int codePage, const _TCHAR* text, char* dst, size_t width);
std::u16string interfaceToWide(const _TCHAR* text);

// The calling thread's 512-byte scratch buffer as interface text.
_TCHAR* scratch();
size_t scratchUnits();

} // namespace zelk::db::protocol::vrel::schemaText
