#pragma once
// Character sets of string fields.
//
// A field definition names its character set by a MySQL character-set
// number (the charset index, 1 to 40); index 0 stands for the process's ANSI
// code page and is not a MySQL set. The constant table maps each index to
// its MySQL name, the code page that text of the set is converted with
// (zelk/rtl/codePage.h; 0 when the set cannot be converted) and the maximum
// number of bytes of one character, which sizes string fields. Lookups by
// name and by code page search the MySQL rows 1 to 40 only.

namespace zelk::db::protocol::vrel::mysql
{

const int CHARSET_ACP = 0;
const int CHARSET_LATIN1 = 1;
const int CHARSET_SJIS = 11;
const int CHARSET_UTF8 = 22;
const int CHARSET_UCS2 = 23;
const int CHARSET_UTF8MB4 = 30;
const int CHARSET_UTF16 = 32;
const int CHARSET_UTF16LE = 33; // the set of every wide (UTF-16) string field
const int CHARSET_UTF32 = 36;
const int CHARSET_BINARY = 37;
const int CHARSET_CP932 = 38;
const int MAX_CHARSET_INDEX = 40;

const unsigned int CHARSET_NOT_FOUND = (unsigned int)-1;

// One row of the table, 16 bytes as it has always been laid out.
#pragma pack(push, 1)
struct charsetInfo
{
    unsigned short codePage; // 0: no conversion known
    char name[12];           // zero-padded ASCII
    unsigned short charSize; // maximum bytes per character
};
#pragma pack(pop)
static_assert(sizeof(charsetInfo) == 16, "charset row layout");

// The row of an index, or null outside 0 to 40.
const charsetInfo* charsetRow(int index);

// Bytes per character: the row's for 0 to 40, 1 for any other index.
int charsize(int index);

// The MySQL name for 1 to 40; an empty text otherwise.
const char* charsetName(int index);

// The first row from 1 to 40 whose name equals name exactly (case
// sensitive), or CHARSET_NOT_FOUND.
unsigned int charsetIndex(const char* name);

// The charset of a code page: 38 (cp932) for 932, otherwise the first row
// from 1 to 40 with that code page, or CHARSET_NOT_FOUND. Code page 0 finds
// row 5, the first set without a code page.
unsigned int charsetIndex(unsigned int codePage);
inline unsigned int charsetIndex(int codePage) { return charsetIndex((unsigned int)codePage); }

// The code page for 1 to 40; 0 otherwise.
unsigned short codePage(unsigned short index);

} // namespace zelk::db::protocol::vrel::mysql
