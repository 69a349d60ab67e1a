/*
 * Converts the text and default values held in schema records to and from the form callers use,
 * and merges and compares field, key and table definitions. Stored text sits in fixed-width arrays
 * in a schema code page and passes through UTF-16 on its way in or out, except where a narrow
 * build finds both code pages equal and copies the bytes. A field's default lives in a few raw
 * bytes whose meaning depends on the field's type, so type, charset and decimals must be set
 * before the default. Getters that return scratch() share one buffer, so a caller must copy a
 * result before asking for the next. Merging lets a local definition supply what the receiving one
 * lacks, while equality compares names as decoded text, so a difference in code page alone does
 * not count.
 */
#include "schemaRecords.h"
#include "hotPath.h"
#include "schemaText.h"

#include "charsets.h"
#include "dateTime.h"
#include "fieldTypes.h"

#include <zelk/rtl/codePage.h>
#include <zelk/rtl/platform.h>
#include <zelk/rtl/strutil.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelk::db::protocol::vrel
{

using namespace zelk::rtl;

/* ----- text between stored bytes and interface text ------------------------ */

namespace schemaText
{

namespace
{

// Stops at the width as well as at a zero byte, because a stored array may be filled to its last
// byte and carry no terminator.
size_t boundedLen(const char* s, size_t width)
{
    size_t n = 0;
    while (n < width && s[n]) ++n;
    return n;
}

bool isHighSurrogate(char16_t c) { return c >= 0xd800 && c < 0xdc00; }

} // namespace

std::u16string toWide(unsigned int codePage, const char* stored, size_t width)
{
    return toUtf16(std::string(stored, boundedLen(stored, width)), codePage);
}

// Writes exactly width bytes, zero-filled behind the text, and leaves at least one zero byte at
// the end. The text is cut rather than refused when it is too long.
void fromWide(unsigned int codePage, const std::u16string& text, char* dst, size_t width)
{
    // Clearing the whole array first removes the tail of a longer earlier text and supplies the
    // terminator that the final copy does not write.
    memset(dst, 0, width);
    if (width == 0) return;
    std::string s = fromUtf16(text, codePage);
    // Equal size also counts as too long, since the terminator needs a byte. Example: three
    // two-byte UTF-8 letters (6 bytes) in a width of 5 keep two letters, as 4 is below 5 and 6 is
    // not.
    if (s.size() >= width)
    {
        // Cut at a character boundary: add whole characters while they fit.
        s.clear();
        for (size_t i = 0; i < text.size();)
        {
            // A surrogate pair is converted as one unit of two, because neither half is a
            // character by itself. A high surrogate at the very end of the text is taken alone.
            size_t n = (isHighSurrogate(text[i]) && i + 1 < text.size()) ? 2 : 1;
            std::string c = fromUtf16(text.substr(i, n), codePage);
            if (s.size() + c.size() >= width) break;
            s += c;
            i += n;
        }
    }
    memcpy(dst, s.data(), s.size());
}

// Writes at most dstUnits units including the terminator; with dstUnits 0 nothing is written, not
// even the terminator.
void toInterface(unsigned int codePage, const char* stored, size_t width, _TCHAR* dst,
                 size_t dstUnits)
{
    if (dstUnits == 0) return;
#ifdef QM_UNICODE
    std::u16string w = toWide(codePage, stored, width);
    size_t n = w.size();
    if (n >= dstUnits)
    {
        n = dstUnits - 1;
        // The cut must not leave half a pair. Example: two letters and one surrogate pair (4
        // units) in a buffer of 4 are cut to 3, then to 2, because the third unit is a high
        // surrogate.
        if (n && isHighSurrogate(w[n - 1])) --n;
    }
    memcpy(dst, w.data(), n * sizeof(char16_t));
    dst[n] = 0;
#else
    size_t len = boundedLen(stored, width);
    unsigned int ansi = ansiCodePage();
    // CP_ACP is replaced by the actual ANSI code page before comparing, so both spellings of the
    // same page take the direct copy. Text that does not fit goes the long way, where it is cut
    // between characters and not inside one.
    if ((codePage == CP_ACP ? ansi : codePage) == ansi && len < dstUnits)
    {
        memcpy(dst, stored, len);
        dst[len] = 0;
        return;
    }
    fromWide(CP_ACP, toWide(codePage, stored, width), dst, dstUnits);
#endif
}

// Null is stored as empty text, which clears the whole array. Text that must be cut, or whose code
// page differs, goes through fromWide.
void fromInterface(unsigned int codePage, const _TCHAR* text, char* dst, size_t width)
{
    if (!text) text = _T("");
#ifdef QM_UNICODE
    fromWide(codePage, std::u16string(text), dst, width);
#else
    size_t len = tcslen(text);
    unsigned int ansi = ansiCodePage();
    if ((codePage == CP_ACP ? ansi : codePage) == ansi && len < width)
    {
        memset(dst, 0, width);
        memcpy(dst, text, len);
        return;
    }
    fromWide(codePage, toUtf16(text, CP_ACP), dst, width);
#endif
}

std::u16string interfaceToWide(const _TCHAR* text)
{
    if (!text) return std::u16string();
#ifdef QM_UNICODE
    return std::u16string(text);
#else
    return toUtf16(text, CP_ACP);
#endif
}

// The buffer belongs to the calling thread and is handed out again on each call. Nothing here
// reserves it, so two results in one expression would overwrite each other.
_TCHAR* scratch() { return (_TCHAR*)threadTextBuffer(); }
size_t scratchUnits() { return THREAD_TEXT_BUFFER_SIZE / sizeof(_TCHAR); }

} // namespace schemaText

using namespace schemaText;

/* ----- keydef -------------------------------------------------------------- */

bool keydef::operator==(const keydef& r) const
{
    if (this == &r) return true;
    if (segCount != r.segCount || manualKeyNum != r.manualKeyNum) return false;
    // The loop is bounded by MAX_KEY_SEGMENTS too, so a segCount beyond the array does not read
    // past it. Flag bits outside SEG_COMPARED_FLAGS do not make keys differ.
    for (int i = 0; i < segCount && i < MAX_KEY_SEGMENTS; ++i)
        if ((segments[i].flags & SEG_COMPARED_FLAGS) != (r.segments[i].flags & SEG_COMPARED_FLAGS))
            return false;
    return true;
}

/* ----- fielddef: names and options ------------------------------------------ */

const _TCHAR* fielddef::name() const { return name(scratch()); }

// The caller's buffer must hold FIELD_NAME_BUFFER_UNITS units; unlike name() without an argument,
// the result then stays valid as long as that buffer does.
const _TCHAR* fielddef::name(_TCHAR* buf) const
{
    toInterface(schemaCodePage, nameText, FIELD_NAME_SIZE, buf, FIELD_NAME_BUFFER_UNITS);
    return buf;
}

void fielddef::setName(const _TCHAR* s) { fromInterface(schemaCodePage, s, nameText, FIELD_NAME_SIZE); }

// Stores the bytes without conversion, so they must already be in the schema code page. Longer
// names are cut by bytes at FIELD_NAME_SIZE - 1, without regard to character boundaries.
void fielddef::setNameA(const char* s)
{
    memset(nameText, 0, FIELD_NAME_SIZE);
    tcsncpy_s(nameText, FIELD_NAME_SIZE, s ? s : "", FIELD_NAME_SIZE - 1);
}

const _TCHAR* fielddef::chainChar() const
{
    toInterface(schemaCodePage, chainBytes, sizeof(chainBytes), scratch(), scratchUnits());
    return scratch();
}

void fielddef::setChainChar(const _TCHAR* s)
{
    fromInterface(schemaCodePage, s, chainBytes, sizeof(chainBytes));
}

VREL_HOT unsigned int fielddef::codePage() const
{
    // The range check keeps an index outside 1 to 40 away from the charset lookup; such a field
    // reports 0.
    return (charsetIdx >= 1 && charsetIdx <= 40) ? mysql::codePage(charsetIdx) : 0;
}

// Wide character types ignore the given index and take UTF-16LE, so the type must be set before
// this call.
void fielddef::setCharsetIndex(unsigned char index)
{
    charsetIdx = isWideCharType() ? mysql::CHARSET_UTF16LE : index;
}

// A default of null is kept only on a nullable field; making the field not nullable clears both
// flags. Field positions and null bits are untouched, so the record layout has to be computed
// again afterwards.
void fielddef::setNullable(bool nullable, bool defaultNull)
{
    if (nullable)
    {
        options |= FD_OPT_NULLABLE;
        attrFlags = (uint16_t)(defaultNull ? (attrFlags | FD_ATTR_DEFAULT_NULL)
                                           : (attrFlags & ~FD_ATTR_DEFAULT_NULL));
    }
    else
    {
        options &= (uint8_t)~FD_OPT_NULLABLE;
        attrFlags &= (uint16_t)~FD_ATTR_DEFAULT_NULL;
    }
}

void fielddef::setTimeStampOnUpdate(bool v)
{
    // The flag shares the default's bytes, which is why other types are left alone: an integer or
    // double default uses all eight bytes and would be damaged.
    if (type == ft_mydatetime || type == ft_mytimestamp) defaultBytes[FD_ONUPDATE_BYTE] = v ? 1 : 0;
}

bool fielddef::isTimeStampOnUpdate() const
{
    return (type == ft_mydatetime || type == ft_mytimestamp) && defaultBytes[FD_ONUPDATE_BYTE] == 1;
}

// FD_PAD_SAVED records that a choice was made, so that setPadCharDefaultSettings does not replace
// it. For ft_mychar and ft_mywchar padding is switched on whatever usePad says; only trimming can
// be chosen.
void fielddef::setPadCharSettings(bool usePad, bool trim)
{
    padCharOptions = FD_PAD_SAVED;
    if (type == ft_string || type == ft_wstring)
    {
        if (usePad) padCharOptions |= FD_PAD_USE;
        if (trim) padCharOptions |= FD_PAD_TRIM;
    }
    else if (type == ft_mychar || type == ft_mywchar)
    {
        padCharOptions |= FD_PAD_USE;
        if (trim) padCharOptions |= FD_PAD_TRIM;
    }
}

// Saved settings keep their trim choice and only regain the padding that the two MySQL char types
// always have. Without saved settings, pad types get both padding and trimming.
void fielddef::setPadCharDefaultSettings()
{
    if (padCharOptions & FD_PAD_SAVED)
    {
        if (type == ft_mychar || type == ft_mywchar) padCharOptions |= FD_PAD_USE;
    }
    else if (isPadCharType())
        padCharOptions |= FD_PAD_USE | FD_PAD_TRIM;
}

/* ----- fielddef: type vocabulary ------------------------------------------- */

const _TCHAR* fielddef::typeName() const { return getTypeName(type); }
int fielddef::align() const { return getTypeAlign(type); }
bool fielddef::isStringType() const { return vrel::isStringType(type); }
bool fielddef::isPadCharType() const { return vrel::isPadCharType(type); }
bool fielddef::isIntegerType() const { return vrel::isIntegerType(type); }
bool fielddef::isNumericType() const { return vrel::isNumericType(type); }
bool fielddef::isDateTimeType() const { return vrel::isDateTimeType(type); }
bool fielddef::isBlob() const { return vrel::isBlob(type); }
bool fielddef::isKeyVarType() const { return vrel::isKeyVarType(type); }
bool fielddef::isWideCharType() const { return vrel::isWideCharType(type); }
bool fielddef::isDefaultTextType() const { return vrel::isDefaultValueTextType(type); }
unsigned int fielddef::blobLenBytes() const { return vrel::blobLenBytes(type, len); }
VREL_HOT unsigned int fielddef::varLenByteForKey() const { return vrel::varLenByteForKey(type, len); }
unsigned int fielddef::maxVarDatalen() const { return vrel::maxVarDatalen(type, len); }
void fielddef::setLenByCharnum(unsigned short charnum)
{
    len = lenByCharnum(type, charsetIdx, charnum);
}
VREL_HOT unsigned int fielddef::charNum() const { return vrel::charNum(type, len, charsetIdx); }
bool fielddef::isValidCharNum() const { return vrel::isValidCharNum(type, len, charsetIdx); }
void fielddef::fixCharnum_bug() { len = vrel::fixCharnum_bug(type, len, charsetIdx); }

bool fielddef::isNullKeysegType() const
{
    return nullValue == 0 && len <= 8 &&
           (type == ft_integer || type == ft_logical || type == ft_uinteger || type == ft_enum ||
            type == ft_set);
}

void fielddef::setDecimalDigits(int digits, int decs)
{
    if (type != ft_mydecimal) return;
    // Each full group of nine digits takes 4 bytes, and t gives the bytes for the digits left
    // over, counted separately on each side of the point. Example: 10 digits with 2 decimals leave
    // 8 before the point, so 4 + 1 = 5 bytes; 20 with 6 leave 14, so 4 + 3 + 3 = 10 bytes.
    static const int t[9] = {0, 1, 1, 2, 2, 3, 3, 4, 4};
    decimalDigits = (uint16_t)digits;
    decimals = (uint8_t)decs;
    int i = digits - decs;
    if (i < 0) i = 0;
    if (decs < 0) decs = 0;
    len = (uint16_t)(4 * (i / 9 + decs / 9) + t[i % 9] + t[decs % 9]);
}

/* ----- fielddef: default values -------------------------------------------- */

namespace
{

long long readInt64(const char* p)
{
    long long v;
    memcpy(&v, p, 8);
    return v;
}
double readDouble(const char* p)
{
    double v;
    memcpy(&v, p, 8);
    return v;
}
// The low 56 bits: a packed date or time value; byte 7 is the on-update flag.
long long readPacked56(const char* p)
{
    unsigned long long v = 0;
    memcpy(&v, p, 7);
    return (long long)v;
}

// A date or time default is a myDateTime value of four fraction digits
// packed into 53 bits: its integer part (the value from bit 24 on: date and
// time of day) from bit 14 on, and the fraction (below 10000) in the low 14
// bits. The whole value fits the low 7 default bytes, so it survives them
// exactly; 1 stays the marker of the current time stamp.
const int DEFAULT_FRACTION_BITS = 14;
const unsigned long long DEFAULT_FRACTION_MASK = (1ull << DEFAULT_FRACTION_BITS) - 1;
const unsigned long long PACKED56_MASK = 0x00FFFFFFFFFFFFFFull;

// Closes the gap between the fraction and the integer part. Example: an internal value of (5 <<
// 24) | 1234 becomes (5 << 14) | 1234 = 83154, and unpackDateTimeDefault moves the 5 back to bit
// 24.
long long packDateTimeDefault(const myDateTime& dt)
{
    unsigned long long v = (unsigned long long)dt.internalValue();
    return (long long)((((v >> 24) << DEFAULT_FRACTION_BITS) | (v & DEFAULT_FRACTION_MASK)) &
                       PACKED56_MASK);
}

myDateTime unpackDateTimeDefault(long long packed)
{
    unsigned long long v = (unsigned long long)packed & PACKED56_MASK;
    // Must be created with the same four fraction digits that setDefaultValue uses when packing,
    // or the stored fraction would be read in another unit.
    myDateTime dt(4, true);
    dt.setInternalValue((long long)(((v >> DEFAULT_FRACTION_BITS) << 24) |
                                    (v & DEFAULT_FRACTION_MASK)));
    return dt;
}

// Writes seven bytes and no more, so that setting a date default leaves the on-update flag behind
// them as it was.
void writePacked56(char* p, long long v) { memcpy(p, &v, 7); }

bool isPackedDateDefault(uint8_t type)
{
    return type == ft_date || type == ft_time || type == ft_timestamp || type == ft_datetime ||
           type == ft_mydate || type == ft_mytime || type == ft_mydatetime ||
           type == ft_mytimestamp;
}

// Integer defaults of these types are signed, of the other integer types unsigned.
bool isSignedIntegerDefault(uint8_t type) { return type == ft_integer || type == ft_autoinc; }

bool isDoubleDefault(uint8_t type)
{
    return vrel::isNumericType(type) && !vrel::isIntegerType(type);
}

} // namespace

// An all-zero default counts as none, so an explicit integer default of 0 cannot be told from a
// missing one. The on-update flag alone is enough to make this true.
bool fielddef::hasDefault() const
{
    for (char c : defaultBytes)
        if (c) return true;
    return false;
}

// Null is treated as empty text. Except on a blob, whose default bytes are just cleared, setting a
// value also ends a default of null. The checks run from special to general: integers are numeric
// too and must be caught before the double branch.
void fielddef::setDefaultValue(const char* s)
{
    if (!s) s = "";
    if (isBlob())
    {
        memset(defaultBytes, 0, sizeof(defaultBytes));
        return;
    }
    attrFlags &= (uint16_t)~FD_ATTR_DEFAULT_NULL;
    if (isIntegerType())
    {
        unsigned long long v = isSignedIntegerDefault(type) ? (unsigned long long)strtoll(s, nullptr, 10)
                                                           : strtoull(s, nullptr, 10);
        memcpy(defaultBytes, &v, 8);
        return;
    }
    if (isPackedDateDefault(type))
    {
        myDateTime dt(4, true);
        // The pure time types parse the text as a time of day; the others read it through the
        // assignment from text.
        if (type == ft_time || type == ft_mytime)
            dt.setTime(s);
        else
            dt = s;
        writePacked56(defaultBytes, packDateTimeDefault(dt));
        return;
    }
    if (isNumericType())
    {
        double v = atof(s);
        memcpy(defaultBytes, &v, 8);
        return;
    }
    memset(defaultBytes, 0, sizeof(defaultBytes));
    // Copies at most seven bytes, so the last of the eight stays zero and the text ends inside its
    // array.
    tcsncpy_s(defaultBytes, sizeof(defaultBytes), s, 7);
}

void fielddef::setDefaultValue(const char16_t* s)
{
    // The text is encoded in the field's own code page, so changing the charset afterwards does
    // not convert a default already stored.
    std::string text = fromUtf16(s ? s : u"", codePage());
    setDefaultValue(text.c_str());
}

void fielddef::setDefaultValue(long long v)
{
    // A date or time default given as a number is its packed form (what
    // defaultValue64 returns); 1 on a time stamp is the current time stamp.
    if (isPackedDateDefault(type))
    {
        attrFlags &= (uint16_t)~FD_ATTR_DEFAULT_NULL;
        writePacked56(defaultBytes, v);
        return;
    }
    char buf[32];
    snprintf(buf, sizeof(buf), "%lld", v);
    // Going through decimal text lets the type's own branch store the number: as eight integer
    // bytes, as a double, or as up to seven characters.
    setDefaultValue(buf);
}

void fielddef::setDefaultValue(double v)
{
    if (isPackedDateDefault(type))
    {
        // Casting NaN, an infinity or a number beyond the long long range is undefined, so these
        // become 0, which reads as no default. A packed date fits 53 bits, so it passes through a
        // double without loss.
        setDefaultValue(std::isfinite(v) && std::fabs(v) < 9.2e18 ? (long long)v : 0LL);
        return;
    }
    char buf[400];
    // The field's decimals decide the rounding: 2.7 with 0 decimals becomes "3", but with 1
    // decimal it stays "2.7", which an integer field then reads as 2. The buffer is large because
    // a double can have 309 digits before the point.
    snprintf(buf, sizeof(buf), "%.*lf", (int)decimals, v);
    setDefaultValue(buf);
}

double fielddef::defaultValue() const
{
    if (isIntegerType()) return (double)readInt64(defaultBytes);
    if (isDoubleDefault(type)) return readDouble(defaultBytes);
    if (isPackedDateDefault(type)) return (double)readPacked56(defaultBytes);
    if (isStringType())
    {
        // The ninth byte stays zero, so the parser stops even if all eight default bytes are in
        // use.
        char t[9] = {};
        memcpy(t, defaultBytes, 8);
        return atof(t);
    }
    return 0;
}

long long fielddef::defaultValue64() const
{
    if (isIntegerType()) return readInt64(defaultBytes);
    if (isDoubleDefault(type)) return (long long)readDouble(defaultBytes);
    if (isPackedDateDefault(type)) return readPacked56(defaultBytes);
    if (isStringType())
    {
        char t[9] = {};
        memcpy(t, defaultBytes, 8);
        return ttoi64(t);
    }
    return 0;
}

// Writes empty text when there is no default. Fields compare their defaults through this form, so
// a change to the output also changes operator==.
const char* fielddef::defaultValue_strA(char* buf, size_t size) const
{
    if (!buf || size == 0) return buf;
    buf[0] = 0;
    if (!hasDefault()) return buf;
    if (isDefaultTextType())
    {
        char t[9] = {};
        memcpy(t, defaultBytes, 8);
        tcscpy_s(buf, size, t);
        return buf;
    }
    if (isIntegerType())
    {
        if (isSignedIntegerDefault(type))
            snprintf(buf, size, "%lld", readInt64(defaultBytes));
        else
            snprintf(buf, size, "%llu", (unsigned long long)readInt64(defaultBytes));
        return buf;
    }
    if (isPackedDateDefault(type))
    {
        // Decoded without the on-update flag in byte 7.
        long long v = readPacked56(defaultBytes);
        // The marker 1 is returned as is, since unpacking it would give a meaningless date with a
        // fraction of 1.
        if (v == 1 && (type == ft_mydatetime || type == ft_mytimestamp))
        {
            tcscpy_s(buf, size, "1");
            return buf;
        }
        // Reached when only the on-update flag is set: hasDefault was true, but there is no value
        // to show.
        if (v == 0) return buf;
        myDateTime dt = unpackDateTimeDefault(v);
        if (type == ft_date || type == ft_mydate)
            snprintf(buf, size, "%04d-%02d-%02d", dt.year(), dt.month(), dt.day());
        else if (type == ft_time || type == ft_mytime)
            dt.timeStr(buf, size);
        else
            dt.toString(buf, size);
        return buf;
    }
    snprintf(buf, size, "%.*lf", (int)decimals, readDouble(defaultBytes));
    return buf;
}

const _TCHAR* fielddef::defaultValue_str() const
{
    char narrow[64];
    defaultValue_strA(narrow, sizeof(narrow));
    toInterface(codePage(), narrow, sizeof(narrow), scratch(), scratchUnits());
    return scratch();
}

/* ----- fielddef: merging and equality --------------------------------------- */

int fielddef::synchronize(const fielddef* local)
{
    viewNum = local->viewNum;
    userWord1 = local->userWord1;
    userReal1 = local->userReal1;
    userReal2 = local->userReal2;
    userByte1 = local->userByte1;
    userByte2 = local->userByte2;
    userWord2 = local->userWord2;
    userByte3 = local->userByte3;
    memcpy(chainBytes, local->chainBytes, sizeof(chainBytes));
    ddfFieldId = local->ddfFieldId;
    userWord3 = local->userWord3;
    userByte4 = local->userByte4;
    nullValue = local->nullValue;
    userWord4 = local->userWord4;
    userByte5 = local->userByte5;
    // Whether the field is nullable, and whether its default is null, stays as found here; the
    // other option and attribute bits come from local.
    options = (uint8_t)((local->options & ~FD_OPT_NULLABLE) | (options & FD_OPT_NULLABLE));
    attrFlags = (uint16_t)((local->attrFlags & ~FD_ATTR_DEFAULT_NULL) |
                           (attrFlags & FD_ATTR_DEFAULT_NULL));
    if (isPadCharType()) padCharOptions = local->padCharOptions;

    const uint8_t lt = local->type;
    // For this type a length two bytes above the local one is still the same field. Example: 22
    // here against 20 in local becomes 20 with the local type.
    if (lt == ft_myfixedbinary && len == local->len + 2)
    {
        len = local->len;
        type = lt;
    }
    else if (len == local->len)
    {
        const uint8_t lcs = local->charsetIdx;
        bool back = false;
        // Several local types arrive as one general type, and the local type is put back only if
        // it can stand for it at this length. Example: a 4-byte ft_integer becomes ft_date if
        // local says so, but an 8-byte one does not.
        switch (type)
        {
        case ft_integer:
            back = ((lt == ft_date || lt == ft_time) && len == 4) ||
                   ((lt == ft_currency || lt == ft_timestamp || lt == ft_datetime) && len == 8);
            break;
        case ft_uinteger:
            back = (lt == ft_logical && len <= 2) ||
                   ((lt == ft_bit || lt == ft_enum || lt == ft_set) && len <= 8);
            break;
        case ft_myvarbinary:
            back = lt == ft_myvarbinary || lt == ft_lstring || lt == ft_note || lt == ft_lvar ||
                   lt == ft_myfixedbinary || (lt == ft_mywvarbinary && lcs == mysql::CHARSET_UTF16LE);
            break;
        case ft_string:
            back = lt == ft_string || lt == ft_decimal || lt == ft_money || lt == ft_numeric ||
                   lt == ft_bfloat || lt == ft_numericsts || lt == ft_numericsa ||
                   lt == ft_guid || (lt == ft_zstring && lcs != mysql::CHARSET_UTF16LE) ||
                   ((lt == ft_wstring || lt == ft_wzstring) && lcs == mysql::CHARSET_UTF16LE);
            break;
        default: break;
        }
        if (back)
        {
            type = lt;
            // The charset goes with the type, because the wide types are accepted above only
            // together with UTF-16LE.
            charsetIdx = lcs;
        }
    }
    if (type == ft_lvar || type == ft_myfixedbinary) setDefaultValue(0.0);
    if (type == ft_float) decimals = local->decimals;
    return 0;
}

bool fielddef::operator==(const fielddef& r) const
{
    if (this == &r) return true;
    // A different charset alone does not make string fields unequal; it does so only when the type
    // pads and the use or trim settings differ as well.
    if (isStringType() && charsetIdx != r.charsetIdx && isPadCharType() &&
        ((padCharOptions ^ r.padCharOptions) & (FD_PAD_USE | FD_PAD_TRIM)))
        return false;
    if (type != ft_float && decimals != r.decimals) return false;
    char a[64], b[64];
    defaultValue_strA(a, sizeof(a));
    r.defaultValue_strA(b, sizeof(b));
    // Defaults are compared as text, each decoded in its own field's code page, so the same
    // characters match even if their stored bytes differ.
    if (toWide(codePage(), a, sizeof(a)) != toWide(r.codePage(), b, sizeof(b))) return false;
    if (toWide(schemaCodePage, nameText, FIELD_NAME_SIZE) !=
        toWide(r.schemaCodePage, r.nameText, FIELD_NAME_SIZE))
        return false;
    // Of the chain bytes only the first counts, and FD_OPT_MARIADB_TIME is masked out, so that
    // flag does not make two definitions differ.
    return type == r.type && len == r.len && viewNum == r.viewNum &&
           userWord1 == r.userWord1 && userReal1 == r.userReal1 && userReal2 == r.userReal2 &&
           userByte1 == r.userByte1 && userByte2 == r.userByte2 && userWord2 == r.userWord2 &&
           userByte3 == r.userByte3 && pos == r.pos && nullBitNum == r.nullBitNum &&
           nullByteCount == r.nullByteCount && chainBytes[0] == r.chainBytes[0] &&
           ddfFieldId == r.ddfFieldId && userWord3 == r.userWord3 && userByte4 == r.userByte4 &&
           nullValue == r.nullValue && userWord4 == r.userWord4 && userByte5 == r.userByte5 &&
           keyLen == r.keyLen && (options & ~FD_OPT_MARIADB_TIME) == (r.options & ~FD_OPT_MARIADB_TIME) &&
           attrFlags == r.attrFlags;
}

void convertOldFieldLayout(const fielddefOld& from, fielddef& to)
{
    memset((void*)&to, 0, sizeof(fielddef));
    memcpy(to.nameText, from.nameText, OLD_FIELD_NAME_SIZE);
    // Behind the name both layouts must agree byte for byte, since the rest is copied as one block
    // to its new offset. The longer name's extra bytes and anything past the old size stay zero.
    memcpy((char*)&to + FIELD_NAME_SIZE, (const char*)&from + OLD_FIELD_NAME_SIZE,
           FIELDDEF_OLD_SIZE - OLD_FIELD_NAME_SIZE);
}

/* ----- tabledef ----------------------------------------------------------- */

void tabledef::cleanup()
{
    memset((void*)this, 0, TABLEDEF_SIZE);
    pageSize = 2048;
    targetIsMariaDB = 1;
    stampFieldNum = -1;
    // Field and key numbers start at 0, so zeroed memory would point at the first field or key; -1
    // and 255 stand for none.
    primaryKeyNum = parentKeyNum = replicaKeyNum = 255;
    schemaCodePage = CP_UTF8;
    formatFlag = 1;
}

namespace
{
// Thread-local: a 266-character file name does not fit the 512-byte scratch
// buffer as wide text.
thread_local _TCHAR t_fileName[4 * FILE_NAME_SIZE];
} // namespace

// Uses its own buffer, so a later call for a table or field name does not overwrite the file name.
// A second call to fileName on the same thread does.
const _TCHAR* tabledef::fileName() const
{
    toInterface(schemaCodePage, fileNameText, FILE_NAME_SIZE, t_fileName,
                sizeof(t_fileName) / sizeof(_TCHAR));
    return t_fileName;
}

const _TCHAR* tabledef::tableName() const
{
    toInterface(schemaCodePage, tableNameText, TABLE_NAME_SIZE, scratch(), scratchUnits());
    return scratch();
}

void tabledef::setFileName(const _TCHAR* s)
{
    fromInterface(schemaCodePage, s, fileNameText, FILE_NAME_SIZE);
}

void tabledef::setTableName(const _TCHAR* s)
{
    fromInterface(schemaCodePage, s, tableNameText, TABLE_NAME_SIZE);
}

void tabledef::setFileNameA(const char* s)
{
    memset(fileNameText, 0, FILE_NAME_SIZE);
    tcsncpy_s(fileNameText, FILE_NAME_SIZE, s ? s : "", FILE_NAME_SIZE - 1);
}

void tabledef::setTableNameA(const char* s)
{
    memset(tableNameText, 0, TABLE_NAME_SIZE);
    tcsncpy_s(tableNameText, TABLE_NAME_SIZE, s ? s : "", TABLE_NAME_SIZE - 1);
}

const char* tabledef::toChar(char* buf, const _TCHAR* s, int size) const
{
    // The size check comes before the cast, as a negative size would turn into a huge width and
    // clear memory far past the buffer.
    if (buf && size > 0) fromInterface(schemaCodePage, s, buf, (size_t)size);
    return buf;
}

void tabledef::setValidationTarget(bool isMariaDB, unsigned char minor)
{
    targetIsMariaDB = isMariaDB ? 1 : 0;
    targetMinor = minor;
}

void tabledef::setMysqlNullMode(bool v)
{
    // Null bytes exist only in this mode, so a change shifts every field and the layout is
    // computed again. An unchanged mode returns early and leaves the layout alone.
    if ((mysqlNullMode != 0) == v) return;
    mysqlNullMode = v ? 1 : 0;
    calcReclordlen(false);
}

bool tabledef::isMariaTimeFormat() const
{
    return targetIsMariaDB && (targetMajor == 5 || targetMinor == 0);
}

// Applies to the three MySQL time types only. Example: with a MySQL target all three are legacy at
// minor 5 and none at minor 7; with a MariaDB target of minor 5 a field with 0 decimals is legacy
// and one with 3 is not.
bool tabledef::isLegacyTimeFormat(const fielddef& fd) const
{
    if (fd.type != ft_mytime && fd.type != ft_mydatetime && fd.type != ft_mytimestamp) return false;
    if (!targetIsMariaDB) return targetMinor < 6;
    return fd.decimals == 0 && (targetMinor == 5 || targetMinor == 0);
}

namespace
{

short findFieldByStoredName(const tabledef& td, const char* stored, size_t len)
{
    const fielddef* fds = td.fieldDefs();
    for (int i = 0; i < td.fieldCount; ++i)
    {
        const char* n = fds[i].nameText;
        // The length is checked first, so "id" does not match "id2". The comparison is by bytes
        // and therefore case-sensitive, and the first match wins.
        if (strnlen(n, FIELD_NAME_SIZE) == len && memcmp(n, stored, len) == 0) return (short)i;
    }
    return -1;
}

// A name as 74 bytes at most of the table's schema code page.
short findFieldByWideName(const tabledef& td, const std::u16string& name)
{
    if (td.fieldCount == 0) return -1;
    char buf[74];
    fromWide(td.schemaCodePage, name, buf, sizeof(buf));
    return findFieldByStoredName(td, buf, strlen(buf));
}

} // namespace

short tabledef::fieldNumByName(const _TCHAR* name) const
{
    if (fieldCount == 0 || !name) return -1;
    char buf[74];
    // The name is brought into the table's code page so it can be compared with stored bytes
    // directly; a name that does not fit is cut and then matches only a field with exactly the cut
    // name.
    fromInterface(schemaCodePage, name, buf, sizeof(buf));
    return findFieldByStoredName(*this, buf, strlen(buf));
}

// Looks at each key's first segment only, so a field that appears later in a key is not found. Of
// several keys starting with the field, the lowest number is returned.
short tabledef::findKeynumByFieldNum(short fieldNum) const
{
    const keydef* kds = keyDefs();
    for (int i = 0; i < keyCount; ++i)
        if (kds[i].segments[0].fieldNum == fieldNum) return (short)i;
    return -1;
}

int tabledef::synchronize(const tabledef* local)
{
    id = local->id;
    // The two definitions may use different code pages, so the name is decoded and encoded again
    // instead of copied.
    fromWide(schemaCodePage, toWide(local->schemaCodePage, local->tableNameText, TABLE_NAME_SIZE),
             tableNameText, TABLE_NAME_SIZE);
    preAlloc = local->preAlloc;
    userWord1 = local->userWord1;
    inUse = local->inUse;
    mysqlNullMode = local->mysqlNullMode;
    stampFieldNum = local->stampFieldNum;
    parentKeyNum = local->parentKeyNum;
    replicaKeyNum = local->replicaKeyNum;
    optionFlags = local->optionFlags;
    userWord2 = local->userWord2;
    userByte1 = local->userByte1;
    userByte2 = local->userByte2;
    ddfFileId = local->ddfFileId;
    autoIncSpace = local->autoIncSpace;
    userByte3 = local->userByte3;
    userByte4 = local->userByte4;
    formatFlag = local->formatFlag;
    userLong = local->userLong;
    fileFlags = local->fileFlags;

    fielddef* fds = fieldDefs();
    const fielddef* lfds = local->fieldDefs();
    for (int i = 0; i < local->fieldCount; ++i)
    {
        // Fields are matched by name because their order may differ between the definitions. A
        // field without a code page of its own uses the table's, and a local field not found here
        // is skipped.
        short n = findFieldByWideName(
            *this, toWide(lfds[i].schemaCodePage ? lfds[i].schemaCodePage : local->schemaCodePage,
                          lfds[i].nameText, FIELD_NAME_SIZE));
        if (n >= 0) fds[n].synchronize(&lfds[i]);
    }

    keydef* kds = keyDefs();
    const keydef* lkds = local->keyDefs();
    // Keys, unlike fields, are matched by position, and a segment takes over flags only if both
    // sides name the same field number.
    for (int k = 0; k < keyCount && k < local->keyCount; ++k)
    {
        keydef& kd = kds[k];
        const keydef& lkd = lkds[k];
        for (int j = 0; j < kd.segCount && j < lkd.segCount && j < MAX_KEY_SEGMENTS; ++j)
        {
            if (kd.segments[j].fieldNum != lkd.segments[j].fieldNum) continue;
            kd.segments[j].flags = (uint16_t)((kd.segments[j].flags & ~SEG_SYNCHRONIZED_FLAGS) |
                                              (lkd.segments[j].flags & SEG_SYNCHRONIZED_FLAGS));
        }
        kd.manualKeyNum = lkd.manualKeyNum;
    }
    return 0;
}

void tabledef::convertToUtf8Schema()
{
    if (schemaCodePage == CP_UTF8) return;
    unsigned int from = schemaCodePage;
    auto convert = [from](char* text, size_t width) {
        // Converting in place works because toWide has copied the text out before fromWide clears
        // the array. Text that grows in UTF-8 beyond the width is cut between characters.
        fromWide(CP_UTF8, toWide(from, text, width), text, width);
    };
    convert(tableNameText, TABLE_NAME_SIZE);
    convert(fileNameText, FILE_NAME_SIZE);
    fielddef* fds = fieldDefs();
    for (int i = 0; i < fieldCount; ++i)
    {
        convert(fds[i].nameText, FIELD_NAME_SIZE);
        convert(fds[i].chainBytes, sizeof(fds[i].chainBytes));
    }
    // Set after the conversions, it makes a second call return at once; converting text that is
    // already UTF-8 again would garble it.
    schemaCodePage = CP_UTF8;
}

namespace
{

std::u16string fileNameForCompare(const tabledef& td)
{
    std::u16string s = toWide(td.schemaCodePage, td.fileNameText, FILE_NAME_SIZE);
    for (char16_t& c : s) c = tolowerA(c);
    return s;
}

} // namespace

// Of the fields and keys only the counts are compared here, not their contents; a caller that
// needs those equal must compare each one.
bool tabledef::operator==(const tabledef& r) const
{
    if (this == &r) return true;
    std::u16string a = fileNameForCompare(*this);
    std::u16string b = fileNameForCompare(r);
    size_t da = a.rfind(u'.'), db = b.rfind(u'.');
    // An extension is ignored only when one side has none: "user.dat" equals "USER", but
    // "user.dat" and "user.bak" differ.
    if (da != std::u16string::npos && db == std::u16string::npos) a.resize(da);
    else if (da == std::u16string::npos && db != std::u16string::npos) b.resize(db);
    if (a != b) return false;
    if (toWide(schemaCodePage, tableNameText, TABLE_NAME_SIZE) !=
        toWide(r.schemaCodePage, r.tableNameText, TABLE_NAME_SIZE))
        return false;
    return pageSize == r.pageSize && preAlloc == r.preAlloc && fieldCount == r.fieldCount &&
           keyCount == r.keyCount && userWord1 == r.userWord1 && charsetIdx == r.charsetIdx &&
           stampFieldNum == r.stampFieldNum && fileFlags == r.fileFlags &&
           primaryKeyNum == r.primaryKeyNum && parentKeyNum == r.parentKeyNum &&
           replicaKeyNum == r.replicaKeyNum && optionFlags == r.optionFlags &&
           userWord2 == r.userWord2 && userByte1 == r.userByte1 && userByte2 == r.userByte2 &&
           ddfFileId == r.ddfFileId && userByte3 == r.userByte3 && userByte4 == r.userByte4 &&
           formatFlag == r.formatFlag;
}

} // namespace zelk::db::protocol::vrel
