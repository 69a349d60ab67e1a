/*
 * Serves character-set lookups from one constant table in which the row position is the charset
 * index, so rows must keep their places to match the named constants. Lookups by index check the
 * range and go straight to the row, while lookups by name or code page scan upwards from row 1 and
 * stop at the first match. The table never changes, so the functions share no mutable state.
 */
#include "charsets.h"
#include "hotPath.h"

#include <cstring>

namespace zelk::db::protocol::vrel::mysql
{

namespace
{

// The code page of each set is the encoding its bytes really are: ujis is
// EUC-JP (20932), koi8u is KOI8-U (21866) and utf32 is big-endian UTF-32
// (12001), as MySQL stores it.
const charsetInfo g_charsets[MAX_CHARSET_INDEX + 1] = {
    {1252, "acp", 1},       // 0: the ANSI code page, not a MySQL set
    {1252, "latin1", 1},    // 1
    {950, "big5", 2},       // 2
    {850, "dec8", 1},       // 3
    {850, "cp850", 1},      // 4
    {0, "hp8", 1},          // 5
    {20866, "koi8r", 1},    // 6
    {28592, "latin2", 1},   // 7
    {20107, "swe7", 1},     // 8
    {1252, "ascii", 1},     // 9
    {20932, "ujis", 3},     // 10
    {932, "sjis", 2},       // 11
    {1255, "hebrew", 1},    // 12
    {0, "tis620", 1},       // 13
    {949, "euckr", 2},      // 14
    {21866, "koi8u", 1},    // 15
    {936, "gb2312", 2},     // 16
    {1253, "greek", 1},     // 17
    {1250, "cp1250", 1},    // 18
    {0, "gbk", 2},          // 19
    {0, "latin5", 1},       // 20
    {0, "armscii8", 1},     // 21
    {65001, "utf8", 3},     // 22
    {1200, "ucs2", 2},      // 23
    {866, "cp866", 1},      // 24
    {0, "keybcs2", 1},      // 25
    {0, "macce", 1},        // 26
    {0, "macroman", 1},     // 27
    {852, "cp852", 1},      // 28
    {0, "latin7", 1},       // 29
    {65001, "utf8mb4", 4},  // 30
    {1251, "cp1251", 1},    // 31
    {1201, "utf16", 4},     // 32
    {1200, "utf16le", 4},   // 33
    {1256, "cp1256", 1},    // 34
    {1257, "cp1257", 1},    // 35
    {12001, "utf32", 4},    // 36
    {0, "binary", 1},       // 37
    {932, "cp932", 2},      // 38
    {0, "geostd8", 1},      // 39
    {51932, "eucjpms", 3},  // 40
};

} // namespace

const charsetInfo* charsetRow(int index)
{
    return (index >= 0 && index <= MAX_CHARSET_INDEX) ? &g_charsets[index] : nullptr;
}

VREL_HOT int charsize(int index)
{
    return (index >= 0 && index <= MAX_CHARSET_INDEX) ? g_charsets[index].charSize : 1;
}

const char* charsetName(int index)
{
    // Row 0 is left out here although it has a name, "acp", because that is not a MySQL set name.
    return (index >= 1 && index <= MAX_CHARSET_INDEX) ? g_charsets[index].name : "";
}

unsigned int charsetIndex(const char* name)
{
    if (!name) return CHARSET_NOT_FOUND;
    // The comparison takes in the terminating zero, so "utf8" stops at row 22 and does not match
    // "utf8mb4". The length test refuses names of 12 characters or more, which have no room for
    // their zero in the field.
    for (int i = 1; i <= MAX_CHARSET_INDEX; ++i)
        if (strncmp(g_charsets[i].name, name, sizeof(g_charsets[i].name)) == 0 &&
            strlen(name) < sizeof(g_charsets[i].name))
            return (unsigned int)i;
    return CHARSET_NOT_FOUND;
}

unsigned int charsetIndex(unsigned int cp)
{
    // Rows 11 and 38 both carry 932, and the scan below would stop at 11.
    if (cp == 932) return CHARSET_CP932;
    // Row order decides between sets that share a code page: 65001 gives 22 (utf8), not 30, and
    // 1200 gives 23 (ucs2), not 33.
    for (int i = 1; i <= MAX_CHARSET_INDEX; ++i)
        if (g_charsets[i].codePage == cp) return (unsigned int)i;
    return CHARSET_NOT_FOUND;
}

VREL_HOT unsigned short codePage(unsigned short index)
{
    // Index 0 gives 0 here, while charsetRow(0) shows 1252.
    return (index >= 1 && index <= MAX_CHARSET_INDEX) ? g_charsets[index].codePage : 0;
}

} // namespace zelk::db::protocol::vrel::mysql
