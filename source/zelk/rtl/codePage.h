#pragma once
// Text conversion between Windows code pages and UTF-16.
//
// Code pages are named by their Windows numbers (932 Shift-JIS, 1252 Western,
// 65001 UTF-8, 1200/1201 UTF-16 LE/BE, 12000/12001 UTF-32 LE/BE, ...). The
// two conversion calls keep the contract of the Windows calls they replace:
//   - srcLen < 0 means a zero-terminated source whose terminator is converted
//     too; srcLen == 0 converts nothing and returns 0;
//   - dstLen == 0 returns the size the result needs, writing nothing;
//   - a result that does not fit returns 0;
//   - otherwise the number of units written is returned.
// Characters that the target cannot hold are replaced as Windows replaces
// them: '?' in a narrow code page; in UTF-16, U+FFFD for broken UTF-8,
// U+30FB for undefined Shift-JIS bytes and '?' otherwise.

#include <string>

namespace zelk::rtl
{

const unsigned int CP_ACP = 0; // the process's ANSI code page
const unsigned int CP_UTF8 = 65001;
const unsigned int CP_UTF16LE = 1200;
const unsigned int CP_UTF16BE = 1201;
const unsigned int CP_UTF32LE = 12000;
const unsigned int CP_UTF32BE = 12001;

// The encoding name of a code page for iconv, or null when unsupported.
const char* codePageEncodingName(unsigned int codePage);
bool isCodePageSupported(unsigned int codePage);

// True when c starts a two-byte character in a double-byte code page
// (932, 936, 949, 950).
bool isDbcsLeadByte(unsigned int codePage, unsigned char c);

// Bytes of the longest character of a code page (1 for single-byte pages).
int maxCharBytes(unsigned int codePage);

int mbToWide(unsigned int codePage, const char* src, int srcLen, char16_t* dst,
             int dstLen);
int wideToMb(unsigned int codePage, const char16_t* src, int srcLen, char* dst,
             int dstLen, bool* usedDefaultChar = nullptr);

// Whole-string helpers (no terminator in the results).
std::u16string toUtf16(const char* text, unsigned int codePage = CP_UTF8);
std::u16string toUtf16(const std::string& text, unsigned int codePage = CP_UTF8);
std::string fromUtf16(const char16_t* text, unsigned int codePage);
std::string fromUtf16(const std::u16string& text, unsigned int codePage);
std::string toUtf8(const char16_t* text);
std::string toUtf8(const std::u16string& text);
std::string convertCodePage(const std::string& text, unsigned int fromCodePage,
                            unsigned int toCodePage);

} // namespace zelk::rtl
