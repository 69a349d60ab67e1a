#pragma once
// Field type codes, their classification, the length rules of variable-length
// and blob fields, filter operator codes and the engine version record.
//
// A field's type is one unsigned byte of its definition. Everything here is a
// pure function of its arguments, except that character sizes come from the
// charset table (charsets.h). The field-definition record calls these with
// its own type, length and charset index.

#include "charsets.h"

#include <zelk/rtl/tchar.h>

#include <cstddef>

namespace zelk::db::protocol::vrel
{

/* ----- type codes ------------------------------------------------------------ */

enum eFieldType : unsigned char
{
    ft_string = 0,
    ft_integer = 1,
    ft_float = 2,
    ft_date = 3,
    ft_time = 4,
    ft_decimal = 5,
    ft_money = 6,
    ft_logical = 7,
    ft_numeric = 8,
    ft_bfloat = 9,
    ft_lstring = 10,
    ft_zstring = 11,
    ft_note = 12,
    ft_lvar = 13,
    ft_uinteger = 14,
    ft_autoinc = 15,
    ft_bit = 16,
    ft_numericsts = 17,
    ft_numericsa = 18,
    ft_currency = 19,
    ft_timestamp = 20,
    ft_blob = 21,
    ft_wstring = 25,
    ft_wzstring = 26,
    ft_guid = 27,
    ft_datetime = 30,
    ft_myvarchar = 40,
    ft_myvarbinary = 41,
    ft_mywvarchar = 42,
    ft_mywvarbinary = 43,
    ft_mychar = 44,
    ft_mywchar = 45,
    ft_mydate = 46,
    ft_mytime = 47,
    ft_mydatetime = 48,
    ft_mytimestamp = 49,
    ft_mytext = 50,
    ft_myblob = 51,
    ft_autoIncUnsigned = 52,
    ft_myfixedbinary = 53,
    ft_enum = 54,
    ft_set = 55,
    // Never in a definition: record matching compares MySQL time, date-time
    // and time-stamp fields of the legacy storage format under these codes,
    // because their stored values are plain unsigned integers.
    ft_mytime_num_cmp = 56,
    ft_mydatetime_num_cmp = 57,
    ft_mytimestamp_num_cmp = 58,
    ft_myyear = 59,
    ft_mygeometry = 60,
    ft_myjson = 61,
    ft_mydecimal = 62,
    ft_nullindicator = 255,
};

// The display name of a type code; "Unknown" for codes not in the list.
const _TCHAR* getTypeName(short type);

// 0 for the codes whose values need no alignment, 1 for every other code.
int getTypeAlign(short type);

/* ----- classification (each set is exact) ------------------------------------- */

bool isStringType(unsigned char type);
inline bool isStringTypeCode(unsigned char type) { return isStringType(type); }
bool isPadCharType(unsigned char type);   // fixed length, padded
bool isIntegerType(unsigned char type);
bool isNumericType(unsigned char type);
bool isDateTimeType(unsigned char type);
bool isBlob(unsigned char type);          // 50, 51, 60, 61: data outside the record
bool isKeyVarType(unsigned char type);    // variable-length key segments
// UTF-16 string types: their charset index is always utf16le (33).
bool isWideCharType(unsigned char type);
// Types whose default value a definition keeps as text.
bool isDefaultValueTextType(unsigned char type);

/* ----- length prefixes inside a record image ---------------------------------- */

// The types whose value follows a length of 1 or 2 bytes by the field
// length: 10 and 40 to 43.
inline bool isVarPrefixType(unsigned char type)
{
    return type == ft_lstring || (type >= ft_myvarchar && type <= ft_mywvarbinary);
}

// Bytes of the length in front of the value: 1 or 2 (by field length below
// 256 or not) for 10 and 40 to 43; 2 for 13; 0 for every other type.
// Inline: every record call asks it of its fields.
inline unsigned int varLenBytes(unsigned char type, unsigned short len)
{
    if (isVarPrefixType(type)) return len < 256 ? 1 : 2;
    return type == ft_lvar ? 2 : 0;
}

// Blob fields hold (len - 8) bytes of data length followed by the data
// pointer: 1 to 4 for blob types of length 9 to 12; 0 for every other type.
unsigned int blobLenBytes(unsigned char type, unsigned short len);

// The field's own length bytes as a key segment leaves them out: the
// varLenBytes prefix for 10 and 40 to 43, the blob length bytes for blobs.
unsigned int varLenByteForKey(unsigned char type, unsigned short len);

// The longest value a variable-length field holds, 0 for fixed types.
unsigned int maxVarDatalen(unsigned char type, unsigned short len);

/* ----- character counts -------------------------------------------------------- */

// The byte length of n characters of a type in a charset, with the length
// prefix of the types 40 to 43; other types are capped at 255 bytes.
unsigned short lenByCharnum(unsigned char type, unsigned char charsetIndex,
                            unsigned short charnum);

// The character count of an existing field, whether its length is an exact
// number of characters, and the length that makes it exact (the same length
// for types without a character rule).
unsigned short charNum(unsigned char type, unsigned short len, unsigned char charsetIndex);
bool isValidCharNum(unsigned char type, unsigned short len, unsigned char charsetIndex);
unsigned short fixCharnum_bug(unsigned char type, unsigned short len,
                              unsigned char charsetIndex);

/* ----- filter operator codes ---------------------------------------------------- */

enum eCompType : unsigned char
{
    eEqual = 1,
    eGreater = 2,
    eLess = 3,
    eNotEq = 4,
    eGreaterEq = 5,
    eLessEq = 6,
    eBitAnd = 8,
    eNotBitAnd = 9,
    eIsNull = 10,
    eIsNotNull = 11,
    eUnknownCompType = 255,
};

// Bits added to an operator code (the "i" operators carry 0x80 in the code).
const unsigned char COMP_BIT_TEST = 0x08;         // set in 8 and 9
const unsigned char COMP_WHOLE_VALUE = 0x10;      // not a prefix comparison
const unsigned char COMP_FIELD = 0x40;            // the other operand is a field
const unsigned char COMP_CASE_INSENSITIVE = 0x80; // ASCII letters fold

// The code of an operator text, compared exactly; 255 for unknown texts.
unsigned char getFilterLogicTypeCode(const char* text);
unsigned char getFilterLogicTypeCode(const char16_t* text);

/* ----- engine versions ----------------------------------------------------------- */

#pragma pack(push, 1)
struct btrVersion
{
    unsigned short majorVersion;
    unsigned short minorVersion;
    unsigned char type; // a character: 'A' a MariaDB server, else a module letter

    bool isMariaDB() const { return type == 'A'; }
    bool isSupportMultiTimeStamp() const
    {
        return majorVersion >= 10 || (majorVersion == 5 && minorVersion > 5);
    }
    bool isSupportDateTimeTimeStamp() const { return isSupportMultiTimeStamp(); }
    bool isMysql56TimeFormat() const
    {
        return (majorVersion == 10 && minorVersion >= 1) ||
               (majorVersion == 5 && minorVersion >= 6);
    }
    bool isFullLegacyTimeFormat() const { return type != 'A' && minorVersion < 6; }

    // The kind of module the version describes ("Unknown Type" for others).
    const _TCHAR* moduleTypeString() const;
    // The short form of the version ("W3Local 7.0" and the like) into buf of
    // size characters; for a type without a short form the static
    // "Unknown Type", leaving buf untouched.
    const _TCHAR* moduleVersionShortString(_TCHAR* buf, size_t size) const;
};

// The versions the engine's version request returns: client, engine, server
// and a fourth record, in this order.
struct btrVersions
{
    btrVersion versions[4];
};
#pragma pack(pop)
static_assert(sizeof(btrVersion) == 5, "version record layout");
static_assert(offsetof(btrVersion, minorVersion) == 2, "version record layout");
static_assert(offsetof(btrVersion, type) == 4, "version record layout");
static_assert(sizeof(btrVersions) == 20, "version records layout");

} // namespace zelk::db::protocol::vrel
