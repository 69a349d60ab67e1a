#pragma once
// The schema records: how one table is described.
//
// A table's definition is one contiguous block
//
//   [tabledef header, 388 bytes][fieldCount x fielddef, 124 bytes][keyCount x keydef, 26 bytes]
//
// and the same block, byte for byte, is one record of the schema table. The
// records are therefore a file and wire format: they are packed, every offset
// is fixed (checked below at compile time) and all integers are
// little-endian. Where the header once held pointers it keeps 4-byte slots:
// the field and key arrays are always computed from the block itself
// (block + 388 and block + 388 + 124 x fieldCount), so a definition must live
// at the start of its block and the key array always follows the last field.
// No 64-bit pointer is ever stored in a record.
//
// Stored names are narrow text in the table's schema code page (each field
// carries a copy of it). The interface-text accessors (name, fileName, ...)
// return text in the calling thread's scratch buffer, valid until the next
// such call on that thread.
//
// The record-layout members (calcReclordlen, pack, unPack, keyCopy, ...) are
// implemented in recordLayout.cpp.

#include "bitset.h"
#include "fieldTypes.h"

#include <zelk/rtl/tchar.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelk::db::protocol::vrel
{

struct blobHeader;
class blobSlots;

/* ----- constants ---------------------------------------------------------- */

const int TABLEDEF_SIZE = 388;
const int FIELDDEF_SIZE = 124;
const int FIELDDEF_OLD_SIZE = 80;
const int KEYDEF_SIZE = 26;
const int MAX_KEY_SEGMENTS = 8;
const int FIELD_NAME_SIZE = 64;
const int OLD_FIELD_NAME_SIZE = 20;
const int FILE_NAME_SIZE = 266;
const int TABLE_NAME_SIZE = 32;
// Units a buffer for fielddef::name (buf) needs: 64 characters, or in the
// narrow build the bytes 64 characters may take in the ANSI code page.
const int FIELD_NAME_BUFFER_UNITS = sizeof(_TCHAR) == 1 ? 3 * FIELD_NAME_SIZE + 1 : FIELD_NAME_SIZE + 1;

// tabledef::optionFlags
const unsigned short TD_OPT_VARFORMAT = 0x400;    // fields of types 40 to 43 or 53: records are packed
const unsigned short TD_OPT_BLOB = 0x800;         // blob fields (50, 51, 60, 61)
const unsigned short TD_OPT_FIXEDBINARY = 0x1000; // fields of type 53

// tabledef::fileFlags
const unsigned short TD_FILE_VARLEN = 0x1;        // variable-length records
const unsigned short TD_FILE_PREALLOC = 0x4;      // preAlloc pages are allocated at create
const unsigned short TD_FILE_KEYNUMS = 0x400;     // key numbers given by keydef::manualKeyNum

// keySegment::flags: the bits the library reads, and SEG_SEGMENTED and
// SEG_EXTTYPE, which an application sets on the segments of its keys; the
// rest are the engine's.
const unsigned short SEG_DUPLICATES = 0x1;
const unsigned short SEG_CHANGEABLE = 0x2;
const unsigned short SEG_NULLVALUE = 0x8;         // the segment carries a null value
// The next segment belongs to the same key: every segment of a key but its
// last carries it (the embedded engine refuses a key of several segments
// without it with 45).
const unsigned short SEG_SEGMENTED = 0x10;
const unsigned short SEG_DESCENDING = 0x40;
// The segment orders by the type of its field. Without it the embedded
// engine orders the segment by its raw bytes: an integer key then walks 256
// before 1 and -5 after 70000. The server orders by the field's type either
// way.
const unsigned short SEG_EXTTYPE = 0x100;
const unsigned short SEG_NULLKEY_ANY = 0x200;
const unsigned short SEG_CASE_INSENSITIVE = 0x400;
const unsigned short SEG_NULLKEY = 0x208;         // either null-key flag
const unsigned short SEG_COMPARED_FLAGS = 0x1 | 0x2 | 0x8 | 0x40 | 0x200 | 0x400;
const unsigned short SEG_SYNCHRONIZED_FLAGS = 0x38e;

// fielddef::options
const unsigned char FD_OPT_NULLABLE = 0x1;
const unsigned char FD_OPT_MARIADB_TIME = 0x2;
const unsigned char FD_OPT_LEGACY_TIME = 0x4;

// fielddef::padCharOptions
const unsigned char FD_PAD_SAVED = 0x1;
const unsigned char FD_PAD_USE = 0x2;
const unsigned char FD_PAD_TRIM = 0x4;

// fielddef::attrFlags
const unsigned short FD_ATTR_VISIBLE = 0x1;
const unsigned short FD_ATTR_CHANGED = 0x4000;
const unsigned short FD_ATTR_DEFAULT_NULL = 0x8000;

// Byte 7 of fielddef::defaultBytes: the on-update flag of types 48 and 49.
const int FD_ONUPDATE_BYTE = 7;

#pragma pack(push, 1)

/* ----- keys ----------------------------------------------------------------- */

struct keySegment
{
    uint8_t fieldNum;  // number of the field
    uint16_t flags;    // the engine's key-segment flags (SEG_*)
};

struct keydef
{
    uint8_t segCount;                       // only the first segCount segments count
    keySegment segments[MAX_KEY_SEGMENTS];
    uint8_t manualKeyNum;                   // key number given to the engine (TD_FILE_KEYNUMS)

    // The key's own flags are those of its first segment.
    unsigned short flags() const { return segments[0].flags; }

    // Same segment count and key number, and every segment agrees in the
    // compared flag bits (SEG_COMPARED_FLAGS); field numbers are not compared.
    bool operator==(const keydef& r) const;
    bool operator!=(const keydef& r) const { return !(*this == r); }
};

/* ----- fields --------------------------------------------------------------- */

// The field layout with a name of N bytes: 64 for the current 124-byte
// layout, 20 for the old 80-byte one. Everything after the name is the same.
template <int N> struct fielddef_t
{
    char nameText[N];          // field name, NUL-terminated, in schemaCodePage
    uint8_t type;              // field type code
    uint16_t len;              // bytes in the record image, prefix bytes included
    uint8_t decimals;          // decimals; fraction digits of time types
    uint8_t viewNum;
    uint16_t userWord1;
    double userReal1;
    double userReal2;
    char defaultBytes[8];      // default value; byte 7 is the on-update flag of 48, 49
    uint8_t userByte1;
    uint8_t userByte2;
    uint16_t userWord2;
    uint8_t userByte3;
    uint16_t pos;              // counted from the end of the null bytes (computed)
    uint8_t nullBitNum;        // computed
    uint8_t nullByteCount;     // the table's null byte count (computed)
    char chainBytes[2];        // chain character and NUL
    union
    {
        uint16_t ddfFieldId;   // field id in a DDF dictionary
        uint16_t decimalDigits; // type 62: total number of digits
    };
    uint16_t userWord3;
    uint8_t userByte4;
    uint8_t nullValue;         // null value as a key segment; 0: zero-filled counts as null
    uint16_t userWord4;
    uint8_t userByte5;
    uint16_t keyLen;           // key length when nonzero, else len
    uint8_t charsetIdx;        // charset index; 33 for the wide types
    uint16_t schemaCodePage;   // copy of the table's code page
    uint8_t padCharOptions;    // FD_PAD_*
    uint8_t options;           // FD_OPT_*
    uint16_t attrFlags;        // FD_ATTR_*

    void setSchemaCodePage(unsigned int codePage) { schemaCodePage = (uint16_t)codePage; }
};

struct fielddef : fielddef_t<FIELD_NAME_SIZE>
{
    fielddef() { memset((void*)this, 0, sizeof(fielddef_t<FIELD_NAME_SIZE>)); }

    /* names and texts */
    const _TCHAR* name() const;                  // scratch buffer
    const _TCHAR* name(_TCHAR* buf) const;       // buf of FIELD_NAME_BUFFER_UNITS units
    const char* nameA() const { return nameText; }
    void setName(const _TCHAR* s);
    void setNameA(const char* s);                // truncated to 63 bytes
    const _TCHAR* chainChar() const;             // scratch buffer
    void setChainChar(const _TCHAR* s);

    /* character set */
    unsigned int codePage() const;               // of charsetIdx 1 to 40, else 0
    unsigned char charsetIndex() const { return charsetIdx; }
    void setCharsetIndex(unsigned char index);   // the wide types always get 33

    /* options */
    bool isNullable() const { return (options & FD_OPT_NULLABLE) != 0; }
    void setNullable(bool nullable, bool defaultNull = true);
    bool isDefaultNull() const { return (attrFlags & FD_ATTR_DEFAULT_NULL) != 0; }
    bool isLegacyTimeFormat() const { return (options & FD_OPT_LEGACY_TIME) != 0; }
    void setOptions(unsigned char v) { options = v; }
    bool isChanged() const { return (attrFlags & FD_ATTR_CHANGED) != 0; }
    void setChanged(bool v)
    {
        attrFlags = (uint16_t)(v ? (attrFlags | FD_ATTR_CHANGED) : (attrFlags & ~FD_ATTR_CHANGED));
    }
    void setTimeStampOnUpdate(bool v);
    bool isTimeStampOnUpdate() const;
    void setPadCharSettings(bool usePad, bool trim);
    bool isUsePadChar() const { return (padCharOptions & FD_PAD_USE) != 0; }
    bool isTrimPadChar() const { return (padCharOptions & FD_PAD_TRIM) != 0; }
    bool isPadCharOptionSaved() const { return (padCharOptions & FD_PAD_SAVED) != 0; }
    void setPadCharDefaultSettings();
    unsigned char nullbit() const { return nullBitNum; }
    unsigned char nullbytes() const { return nullByteCount; }

    /* type vocabulary */
    const _TCHAR* typeName() const;
    int align() const;
    bool isStringType() const;
    bool isPadCharType() const;
    bool isIntegerType() const;
    bool isNumericType() const;
    bool isDateTimeType() const;
    bool isBlob() const;
    bool isKeyVarType() const;
    bool isWideCharType() const;
    bool isDefaultTextType() const;
    // Length prefix of the image form: 1 or 2 for 10 and 40 to 43, 2 for 13.
    unsigned int varLenBytes() const { return vrel::varLenBytes(type, len); }
    // Length bytes of a blob field (len - 8), 0 for other types.
    unsigned int blobLenBytes() const;
    unsigned int varLenByteForKey() const;
    unsigned int maxVarDatalen() const;
    void setLenByCharnum(unsigned short charnum);
    unsigned int charNum() const;
    bool isValidCharNum() const;
    void fixCharnum_bug();
    // Type 1, 7, 14, 54 or 55 of at most 8 bytes with nullValue 0.
    bool isNullKeysegType() const;

    /* type 62 */
    void setDecimalDigits(int digits, int decimals);

    /* default values */
    void setDefaultValue(const char* s);
    void setDefaultValue(const char16_t* s);     // converted to the field's code page
    void setDefaultValue(long long v);
    void setDefaultValue(double v);
    void setDefaultValue(int v) { setDefaultValue((long long)v); }
    void setDefaultValue(const bitset& v) { setDefaultValue(v.internalValue()); }
    double defaultValue() const;
    long long defaultValue64() const;
    const char* defaultValue_strA(char* buf, size_t size) const;
    const _TCHAR* defaultValue_str() const;      // scratch buffer
    bool hasDefault() const;                     // not all default bytes zero

    /* record images */
    // Bytes of the value at p (a field in an image): the prefix value for
    // 10 and 40 to 43, the 2-byte length for 13, else len.
    unsigned int dataLen(const unsigned char* p) const;
    unsigned int blobDataLen(const unsigned char* p) const;
    // The data a blob field's handle names, or null (see blobSlots).
    const unsigned char* blobDataPtr(const unsigned char* p) const;
    const unsigned char* keyData(const unsigned char* p) const;
    unsigned int keyDataLen(const unsigned char* p) const;
    unsigned int compDataLen(const unsigned char* p, bool asText) const;
    unsigned int maxKeylen() const { return keyLen ? keyLen : len; }
    unsigned int unPackCopy(unsigned char* to, const unsigned char* from) const;
    // Bytes one key segment of this field takes in a key buffer.
    unsigned int keySegmentSize(bool nullableKey) const;
    unsigned char* keyCopy(unsigned char* to, const unsigned char* from, unsigned short fromLen,
                           bool isNull, bool nullableKey) const;
    const unsigned char* getKeyValueFromKeybuf(const unsigned char* keybuf,
                                               const unsigned char** value,
                                               unsigned short& size) const;
    // Takes the current entry of a blob result header for this field (the
    // field's bytes in an image at `field`), copies its data to `to`, binds
    // the field's handle slot to the copy through `slots` and advances the
    // header; returns to + the data length.
    unsigned char* setBlobFieldPointer(unsigned char* field, blobHeader* hd, unsigned char* to,
                                       int fieldNum, blobSlots& slots) const;
    // Binds a blob field (its bytes at p) to size bytes of data owned by the
    // caller: writes the length bytes and a handle of slots (0 for no data).
    void setBlobData(unsigned char* p, const void* data, unsigned int size, blobSlots& slots) const;

    /* comparison and merging */
    // This is the field as the server describes it; local the one the
    // application held. Returns 0.
    int synchronize(const fielddef* local);
    bool operator==(const fielddef& r) const;
    bool operator!=(const fielddef& r) const { return !(*this == r); }
};

typedef fielddef_t<OLD_FIELD_NAME_SIZE> fielddefOld;

// A field of the old 80-byte layout in the 124-byte one: the name copied, the
// 60 bytes after it moved to offset 64, nothing else set.
void convertOldFieldLayout(const fielddefOld& from, fielddef& to);

/* ----- the table header ---------------------------------------------------- */

struct tabledef
{
    uint16_t id;                 // table number, key of the schema table
    uint16_t pageSize;
    uint16_t preAlloc;
    uint16_t fieldCount;
    uint8_t keyCount;
    char fileNameText[FILE_NAME_SIZE];
    char tableNameText[TABLE_NAME_SIZE];
    uint16_t userWord1;
    uint8_t charsetIdx;          // default charset of the text fields
    uint8_t nullFieldCount;      // computed
    uint8_t nullByteCount;       // computed
    uint8_t inUse;               // open table objects that use this definition
    uint8_t mysqlNullMode;       // nonzero: nullable fields get null bits
    uint8_t targetIsMariaDB;
    uint8_t targetMajor;         // 0: no target given
    uint8_t targetMinor;
    int16_t stampFieldNum;       // first on-update time stamp, -1 none (computed)
    char reserved1[8];
    uint16_t fileFlags;          // TD_FILE_*
    uint8_t primaryKeyNum;       // 255 none
    uint8_t parentKeyNum;
    uint8_t replicaKeyNum;
    uint16_t optionFlags;        // TD_OPT_*
    uint16_t userWord2;
    uint16_t recordLen;          // record image length including null bytes (computed)
    uint8_t userByte1;
    uint8_t userByte2;
    uint16_t ddfFileId;
    uint16_t fixedRecordLen;     // record length given to the engine at create
    uint32_t autoIncSpace;
    uint8_t userByte3;
    uint8_t userByte4;
    uint32_t schemaCodePage;     // code page of every stored name of the block
    uint8_t formatFlag;          // 1: 124-byte fields; 0: old 80-byte fields
    uint32_t userLong;
    uint32_t defaultImage;       // handle of the default record image, owned by the catalogue
    char reserved2[17];
    uint32_t fieldDefsPtr;       // slot: offset of the field array, set by setFielddefsPtr
    uint32_t keyDefsPtr;         // slot: offset of the key array, set by setKeydefsPtr

    tabledef() { cleanup(); }
    // Clears all 388 bytes and sets the defaults.
    void cleanup();

    /* the block */
    fielddef* fieldDefs() { return (fielddef*)((char*)this + TABLEDEF_SIZE); }
    const fielddef* fieldDefs() const
    {
        return (const fielddef*)((const char*)this + TABLEDEF_SIZE);
    }
    keydef* keyDefs() { return (keydef*)((char*)fieldDefs() + FIELDDEF_SIZE * fieldCount); }
    const keydef* keyDefs() const
    {
        return (const keydef*)((const char*)fieldDefs() + FIELDDEF_SIZE * fieldCount);
    }
    // The arrays are computed from the block; these record their offsets in
    // the header slots so that a stored image carries no stale addresses.
    void setFielddefsPtr() { fieldDefsPtr = TABLEDEF_SIZE; }
    void setKeydefsPtr() { keyDefsPtr = TABLEDEF_SIZE + FIELDDEF_SIZE * fieldCount; }
    unsigned int size() const
    {
        return TABLEDEF_SIZE + FIELDDEF_SIZE * fieldCount + KEYDEF_SIZE * keyCount;
    }

    /* names */
    const _TCHAR* fileName() const;              // thread-local buffer, 266 characters at most
    const _TCHAR* tableName() const;             // scratch buffer
    const char* fileNameA() const { return fileNameText; }
    const char* tableNameA() const { return tableNameText; }
    void setFileName(const _TCHAR* s);
    void setTableName(const _TCHAR* s);
    void setFileNameA(const char* s);            // truncated to 265 bytes
    void setTableNameA(const char* s);           // truncated to 31 bytes
    // Interface text into size bytes of the schema code page.
    const char* toChar(char* buf, const _TCHAR* s, int size) const;

    /* layout */
    unsigned char nullfields() const { return nullFieldCount; }
    unsigned char nullbytes() const { return nullByteCount; }
    unsigned short recordlen() const { return recordLen; }
    unsigned short recordlenServer() const { return recordLen; }
    bool isMysqlNullMode() const { return mysqlNullMode != 0; }
    // Records are stored packed (varying fields or null bytes).
    bool isVarFormat() const { return (optionFlags & TD_OPT_VARFORMAT) || nullByteCount; }
    bool hasBlobField() const { return (optionFlags & TD_OPT_BLOB) != 0; }
    void setValidationTarget(bool isMariaDB, unsigned char minor);
    void setMysqlNullMode(bool v);
    bool isMariaTimeFormat() const;
    bool isLegacyTimeFormat(const fielddef& fd) const;

    // Recomputes every computed member of the header and the fields. Does
    // nothing while inUse is nonzero unless force, which resets inUse to 0.
    void calcReclordlen(bool force = false);
    // Unpacks a packed image in place. packedLen counts the packed bytes after
    // the null bytes. Returns the unpacked length (null bytes included), or 0
    // when the image is damaged or would not fit in recordLen bytes; the
    // image buffer must hold recordLen bytes.
    unsigned int unPack(char* image, unsigned int packedLen) const;
    // Packs an unpacked image in place; len counts the bytes after the null
    // bytes (recordLen - nullbytes() for a whole image). Returns the packed
    // length, null bytes included.
    unsigned int pack(char* image, unsigned int len) const;
    // The same into out (recordLen bytes; out may be image).
    unsigned int packTo(const char* image, unsigned int len, char* out) const;
    // Unpacks a packed image of packedLen bytes after its null bytes into
    // out (recordLen bytes, not the packed image): the result and the
    // returned length are those of zeroing out, copying the packed image to
    // it and unpacking it in place.
    unsigned int unPackTo(const char* packed, unsigned int packedLen, char* out) const;
    bool isNullKey(const keydef& kd) const;
    bool isNULLFieldFirstKeySegField(const keydef& kd) const;
    bool isNeedNis(const keydef& kd) const;

    /* lookups */
    short fieldNumByName(const _TCHAR* name) const;
    short findKeynumByFieldNum(short fieldNum) const;

    /* comparison and merging */
    // This is the server's definition, local the application's.
    int synchronize(const tabledef* local);
    void convertToUtf8Schema();
    // Header members only: fields and keys are compared one by one elsewhere.
    bool operator==(const tabledef& r) const;
    bool operator!=(const tabledef& r) const { return !(*this == r); }
};

#pragma pack(pop)

/* ----- layout checks -------------------------------------------------------- */

static_assert(sizeof(keySegment) == 3);
static_assert(sizeof(keydef) == KEYDEF_SIZE);
static_assert(offsetof(keydef, segments) == 1 && offsetof(keydef, manualKeyNum) == 25);

static_assert(sizeof(fielddef_t<64>) == FIELDDEF_SIZE && sizeof(fielddef) == FIELDDEF_SIZE);
static_assert(sizeof(fielddefOld) == FIELDDEF_OLD_SIZE);
#define QM_FIELD_AT(m, off) \
    static_assert(offsetof(fielddef_t<64>, m) == off && offsetof(fielddefOld, m) == off - 44)
QM_FIELD_AT(type, 64);
QM_FIELD_AT(len, 65);
QM_FIELD_AT(decimals, 67);
QM_FIELD_AT(viewNum, 68);
QM_FIELD_AT(userWord1, 69);
QM_FIELD_AT(userReal1, 71);
QM_FIELD_AT(userReal2, 79);
QM_FIELD_AT(defaultBytes, 87);
QM_FIELD_AT(userByte1, 95);
QM_FIELD_AT(userByte2, 96);
QM_FIELD_AT(userWord2, 97);
QM_FIELD_AT(userByte3, 99);
QM_FIELD_AT(pos, 100);
QM_FIELD_AT(nullBitNum, 102);
QM_FIELD_AT(nullByteCount, 103);
QM_FIELD_AT(chainBytes, 104);
QM_FIELD_AT(ddfFieldId, 106);
QM_FIELD_AT(decimalDigits, 106);
QM_FIELD_AT(userWord3, 108);
QM_FIELD_AT(userByte4, 110);
QM_FIELD_AT(nullValue, 111);
QM_FIELD_AT(userWord4, 112);
QM_FIELD_AT(userByte5, 114);
QM_FIELD_AT(keyLen, 115);
QM_FIELD_AT(charsetIdx, 117);
QM_FIELD_AT(schemaCodePage, 118);
QM_FIELD_AT(padCharOptions, 120);
QM_FIELD_AT(options, 121);
QM_FIELD_AT(attrFlags, 122);
#undef QM_FIELD_AT

static_assert(sizeof(tabledef) == TABLEDEF_SIZE);
#define QM_TABLE_AT(m, off) static_assert(offsetof(tabledef, m) == off)
QM_TABLE_AT(id, 0);
QM_TABLE_AT(pageSize, 2);
QM_TABLE_AT(preAlloc, 4);
QM_TABLE_AT(fieldCount, 6);
QM_TABLE_AT(keyCount, 8);
QM_TABLE_AT(fileNameText, 9);
QM_TABLE_AT(tableNameText, 275);
QM_TABLE_AT(userWord1, 307);
QM_TABLE_AT(charsetIdx, 309);
QM_TABLE_AT(nullFieldCount, 310);
QM_TABLE_AT(nullByteCount, 311);
QM_TABLE_AT(inUse, 312);
QM_TABLE_AT(mysqlNullMode, 313);
QM_TABLE_AT(targetIsMariaDB, 314);
QM_TABLE_AT(targetMajor, 315);
QM_TABLE_AT(targetMinor, 316);
QM_TABLE_AT(stampFieldNum, 317);
QM_TABLE_AT(reserved1, 319);
QM_TABLE_AT(fileFlags, 327);
QM_TABLE_AT(primaryKeyNum, 329);
QM_TABLE_AT(parentKeyNum, 330);
QM_TABLE_AT(replicaKeyNum, 331);
QM_TABLE_AT(optionFlags, 332);
QM_TABLE_AT(userWord2, 334);
QM_TABLE_AT(recordLen, 336);
QM_TABLE_AT(userByte1, 338);
QM_TABLE_AT(userByte2, 339);
QM_TABLE_AT(ddfFileId, 340);
QM_TABLE_AT(fixedRecordLen, 342);
QM_TABLE_AT(autoIncSpace, 344);
QM_TABLE_AT(userByte3, 348);
QM_TABLE_AT(userByte4, 349);
QM_TABLE_AT(schemaCodePage, 350);
QM_TABLE_AT(formatFlag, 354);
QM_TABLE_AT(userLong, 355);
QM_TABLE_AT(defaultImage, 359);
QM_TABLE_AT(reserved2, 363);
QM_TABLE_AT(fieldDefsPtr, 380);
QM_TABLE_AT(keyDefsPtr, 384);
#undef QM_TABLE_AT

} // namespace zelk::db::protocol::vrel
