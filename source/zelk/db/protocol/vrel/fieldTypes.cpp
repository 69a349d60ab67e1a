/*
 * Answers questions about one-byte field type codes: their class, the length bytes stored with a
 * value, and how byte lengths and character counts convert. The yes/no tests read a table of bit
 * masks built at compile time, and the length rules build on them and on the header's inline
 * prefix test. The character count functions share one rule lookup, so they agree on character
 * size and prefix. Filter operator texts and engine version records are translated by plain
 * lookups. The code holds no mutable state of its own.
 */
#include "fieldTypes.h"
#include "hotPath.h"

#include <zelk/rtl/strutil.h>

#include <array>

namespace zelk::db::protocol::vrel
{

namespace
{

// Each class is a separate bit, because one code can belong to several classes at once.
enum : unsigned short
{
    c_string = 1 << 0,
    c_pad = 1 << 1,
    c_integer = 1 << 2,
    c_numeric = 1 << 3,
    c_dateTime = 1 << 4,
    c_blob = 1 << 5,
    c_keyVar = 1 << 6,
    c_wide = 1 << 7,
    c_defaultText = 1 << 8,
    c_align0 = 1 << 9,
};

// Codes in no list keep a zero mask, so every class test fails for them, as for 21 and 27.
constexpr std::array<unsigned short, 256> makeClassTable()
{
    std::array<unsigned short, 256> t{};
    auto add = [&t](unsigned short bit, std::initializer_list<int> codes) {
        // OR-ing keeps the bits of earlier lists: code 50 ends as 1 + 32 + 64 + 512 = 609.
        for (int c : codes) t[(size_t)c] |= bit;
    };
    add(c_string, {0, 10, 11, 12, 25, 26, 40, 41, 42, 43, 44, 45, 50, 51, 60, 61});
    add(c_pad, {0, 25, 44, 45});
    add(c_integer, {1, 7, 14, 15, 16, 52, 54, 55, 59});
    // Contains every code of the integer list, so an integer type always tests as numeric too.
    add(c_numeric, {1, 2, 5, 6, 7, 8, 9, 14, 15, 16, 17, 18, 19, 52, 54, 55, 59, 62});
    add(c_dateTime, {3, 4, 20, 30, 46, 47, 48, 49});
    add(c_blob, {50, 51, 60, 61});
    // Code 10 is absent although it has a length prefix; the prefix rules use isVarPrefixType, not
    // this bit.
    add(c_keyVar, {40, 41, 42, 43, 50, 51, 60, 61});
    add(c_wide, {25, 26, 42, 43, 45});
    add(c_defaultText, {0, 11, 25, 26, 40, 41, 42, 43, 44, 45});
    add(c_align0, {0, 3, 4, 10, 11, 12, 20, 25, 26, 40, 41, 42, 43, 44, 45, 46, 47, 48,
                   49, 50, 51, 53, 59, 60, 61});
    return t;
}

constexpr std::array<unsigned short, 256> g_class = makeClassTable();

// The unsigned char index cannot leave the 256 entries, so no bounds check is needed.
inline bool is(unsigned char type, unsigned short bit) { return (g_class[type] & bit) != 0; }

} // namespace

const _TCHAR* getTypeName(short type)
{
    switch (type)
    {
    case 0: return _T("String");
    case 1: return _T("Integer");
    case 2: return _T("Float");
    case 3: return _T("Date");
    case 4: return _T("Time");
    case 5: return _T("Decimal");
    case 6: return _T("Money");
    case 7: return _T("Logical");
    case 8: return _T("Numeric");
    case 9: return _T("BFloat");
    case 10: return _T("LString");
    case 11: return _T("ZString");
    case 12: return _T("Note");
    case 13: return _T("Lvar");
    case 14: return _T("Unsigned Binary");
    case 15: return _T("AutoIncrement");
    case 16: return _T("Bit");
    case 17: return _T("Numericsts");
    case 18: return _T("Numericsa");
    case 19: return _T("Currency");
    case 20: return _T("TimeStamp");
    case 21: return _T("Blob");
    case 25: return _T("WString");
    case 26: return _T("WZstring");
    case 27: return _T("Guid");
    case 30: return _T("DateTime");
    case 40: return _T("myVarChar");
    case 41: return _T("myVarBinary");
    case 42: return _T("myWVarChar");
    case 43: return _T("myWVarBinary");
    case 44: return _T("myChar");
    case 45: return _T("myWChar");
    case 46: return _T("myDate");
    case 47: return _T("myTime");
    case 48: return _T("myDateTime");
    case 49: return _T("myTimeStamp");
    case 50: return _T("myText");
    case 51: return _T("myBlob");
    case 52: return _T("AutoIncUnsigned");
    case 53: return _T("myFixedBinary");
    case 54: return _T("Enum");
    case 55: return _T("Set");
    case 59: return _T("myYear");
    case 60: return _T("myGeometry");
    case 61: return _T("myJson");
    case 62: return _T("myDecimal");
    case 255: return _T("Nullindicator");
    default: return _T("Unknown");
    }
}

int getTypeAlign(short type)
{
    // Must precede the cast, which would wrap 256 to 0 and answer for the wrong type.
    if (type < 0 || type > 255) return 1;
    return is((unsigned char)type, c_align0) ? 0 : 1;
}

bool isStringType(unsigned char type) { return is(type, c_string); }
bool isPadCharType(unsigned char type) { return is(type, c_pad); }
bool isIntegerType(unsigned char type) { return is(type, c_integer); }
bool isNumericType(unsigned char type) { return is(type, c_numeric); }
bool isDateTimeType(unsigned char type) { return is(type, c_dateTime); }
bool isBlob(unsigned char type) { return is(type, c_blob); }
bool isKeyVarType(unsigned char type) { return is(type, c_keyVar); }
bool isWideCharType(unsigned char type) { return is(type, c_wide); }
bool isDefaultValueTextType(unsigned char type) { return is(type, c_defaultText); }

unsigned int blobLenBytes(unsigned char type, unsigned short len)
{
    // The length test keeps the unsigned subtraction from wrapping: length 9 gives 1, length 8 or
    // less gives 0.
    if (isBlob(type) && len > 8) return len - 8u;
    return 0;
}

VREL_HOT unsigned int varLenByteForKey(unsigned char type, unsigned short len)
{
    // Unlike varLenBytes, this gives 0 for code 13, which is neither a prefix type nor a blob.
    if (isVarPrefixType(type)) return len < 256 ? 1 : 2;
    return blobLenBytes(type, len);
}

unsigned int maxVarDatalen(unsigned char type, unsigned short len)
{
    if (isVarPrefixType(type))
    {
        // The prefix counts as part of the field length: 255 leaves 254 bytes of data, and 256
        // also leaves 254 because its prefix takes 2.
        unsigned int prefix = len < 256 ? 1 : 2;
        return len > prefix ? len - prefix : 0;
    }
    if (type == ft_lvar) return len > 4 ? len - 4u : 0;
    if (isBlob(type))
    {
        // The limit is the largest number the blob's length bytes can hold: length 10 has 2 such
        // bytes, hence 0xFFFF.
        switch (len)
        {
        case 9: return 0xFFu;
        case 10: return 0xFFFFu;
        case 11: return 0xFFFFFFu;
        case 12: return 0xFFFFFFFFu;
        default: return 0;
        }
    }
    return 0;
}

unsigned short lenByCharnum(unsigned char type, unsigned char charsetIndex,
                            unsigned short charnum)
{
    unsigned int n = charnum;
    // Wide types are tested first, so their size ignores charsetIndex. For the types listed below,
    // index 0 leaves the count as bytes.
    if (isWideCharType(type))
        n *= (unsigned int)mysql::charsize(mysql::CHARSET_UTF16LE);
    else if (charsetIndex && (type == ft_string || type == ft_zstring ||
                              type == ft_myvarchar || type == ft_myvarbinary ||
                              type == ft_mychar))
        n *= (unsigned int)mysql::charsize(charsetIndex);
    unsigned short product = (unsigned short)n;
    // The prefix follows the field length it makes (varLenBytes): 255 bytes
    // of text need a 2-byte prefix, since 256 is no longer below 256.
    if (type >= ft_myvarchar && type <= ft_mywvarbinary)
        return (unsigned short)(product + (product < 255 ? 1 : 2));
    // The cap can cut characters off: 100 characters of 3 bytes make 300, and 255 holds only 85 of
    // them.
    return product > 255 ? 255 : product;
}

namespace
{

// The character rule of a type: the bytes per character and the prefix, or
// false for types that count in bytes.
bool charRule(unsigned char type, unsigned short len, unsigned char charsetIndex,
              unsigned int& cs, unsigned int& prefix)
{
    // cs and prefix are written only when the result is true, so callers must test it before
    // reading them. Codes 41 and 43 fall to the default and count in bytes.
    switch (type)
    {
    case ft_myvarchar:
        cs = (unsigned int)mysql::charsize(charsetIndex);
        prefix = len < 256 ? 1 : 2;
        return true;
    case ft_mywvarchar:
        cs = (unsigned int)mysql::charsize(mysql::CHARSET_UTF16LE);
        prefix = varLenBytes(type, len);
        return true;
    case ft_mychar:
        cs = (unsigned int)mysql::charsize(charsetIndex);
        prefix = 0;
        return true;
    case ft_mywchar:
        cs = (unsigned int)mysql::charsize(mysql::CHARSET_UTF16LE);
        prefix = 0;
        return true;
    default: return false;
    }
}

} // namespace

VREL_HOT unsigned short charNum(unsigned char type, unsigned short len, unsigned char charsetIndex)
{
    unsigned int cs, prefix;
    if (!charRule(type, len, charsetIndex, cs, prefix)) return len;
    // Without this a length of 0 with a 1-byte prefix would wrap in the unsigned subtraction and
    // give a huge count.
    if (len < prefix) return 0;
    // Division drops a partial character: code 40, length 12, 3 bytes per character gives (12 - 1)
    // / 3 = 3.
    return (unsigned short)((len - prefix) / cs);
}

bool isValidCharNum(unsigned char type, unsigned short len, unsigned char charsetIndex)
{
    unsigned int cs, prefix;
    if (!charRule(type, len, charsetIndex, cs, prefix)) return true;
    // Rebuilds the length from whole characters: the 12 above comes back as 3 * 3 + 1 = 10, so it
    // is not exact. A length shorter than its prefix fails too.
    return len == charNum(type, len, charsetIndex) * cs + prefix;
}

unsigned short fixCharnum_bug(unsigned char type, unsigned short len,
                              unsigned char charsetIndex)
{
    unsigned int cs, prefix;
    if (!charRule(type, len, charsetIndex, cs, prefix)) return len;
    // Leftover bytes are dropped, so 12 becomes 10 in the same case, while a length of 0 for code
    // 40 rises to the bare prefix, 1.
    return (unsigned short)(charNum(type, len, charsetIndex) * cs + prefix);
}

namespace
{

template <class C> bool equals(const C* text, const char* ascii)
{
    // A shorter text stops at its own terminator, which matches no operator character, so nothing
    // past its end is read. Whole units are compared: 0x013D does not pass for '=' (0x3D).
    for (; *ascii; ++text, ++ascii)
        if ((unsigned int)*text != (unsigned char)*ascii) return false;
    // Rejects longer texts, so "<=" does not match the entry "<".
    return *text == 0;
}

template <class C> unsigned char logicTypeCode(const C* text)
{
    if (!text) return eUnknownCompType;
    struct entry
    {
        const char* text;
        unsigned char code;
    };
    // An "i" form is its base code plus 128: ">=" is 5 and ">=i" is 133. Matching is exact, so
    // entry order does not matter, and blanks or a capital "I" give 255.
    static const entry table[] = {
        {"=", 1},     {">", 2},     {"<", 3},     {"<>", 4},    {">=", 5},
        {"=>", 5},    {"<=", 6},    {"=<", 6},    {"&", 8},     {"!&", 9},
        {"<==>", 10}, {"<!=>", 11}, {"=i", 129},  {">i", 130},  {"<i", 131},
        {"<>i", 132}, {">=i", 133}, {"=>i", 133}, {"<=i", 134}, {"=<i", 134},
    };
    for (const entry& e : table)
        if (equals(text, e.text)) return e.code;
    return eUnknownCompType;
}

} // namespace

unsigned char getFilterLogicTypeCode(const char* text) { return logicTypeCode(text); }
unsigned char getFilterLogicTypeCode(const char16_t* text) { return logicTypeCode(text); }

const _TCHAR* btrVersion::moduleTypeString() const
{
    switch (type)
    {
    case '3':
    case '9': return _T("Windows 32Bit Workstation MicroKernel");
    case 'D': return _T("DOS Workstation MicroKernel");
    case 'F': return _T("FileSharing WorkStation MicroKernel");
    case 'L': return _T("Linux Server MicroKernel");
    case 'N': return _T("Requester");
    case 'O': return _T("OS/2 WorkStation MicroKernel");
    case 'S': return _T("Netware Server MicroKernel");
    case 'T': return _T("Windows Server MicroKernel");
    case 'W': return _T("Windows Workstation MicroKernel");
    default: return _T("Unknown Type");
    }
}

const _TCHAR* btrVersion::moduleVersionShortString(_TCHAR* buf, size_t size) const
{
    // Every case sets fmt or returns, so the print call never sees it unset.
    const _TCHAR* fmt;
    switch (type)
    {
    case '3':
    case '9': fmt = _T("W3Local %d.%d"); break;
    case 'D': fmt = _T("DosLocal %d.%d"); break;
    case 'L': fmt = _T("Lerver %d.%d"); break;
    case 'N': fmt = _T("Reqster %d.%d"); break;
    case 'O': fmt = _T("OS/2Local %d.%d"); break;
    case 'S': fmt = _T("NServer %d.%d"); break;
    case 'T': fmt = _T("Server %d.%d"); break;
    case 'W': fmt = _T("W1Local %d.%d"); break;
    // Reached for 'F' too, which has a long name but no short form. Callers must use the returned
    // pointer, since it is not always buf.
    default: return _T("Unknown Type");
    }
    rtl::tcsprintf(buf, size, fmt, (int)majorVersion, (int)minorVersion);
    return buf;
}

} // namespace zelk::db::protocol::vrel
