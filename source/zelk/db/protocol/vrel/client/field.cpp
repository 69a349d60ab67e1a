/*
 * Reads and writes one field of a record through a view made of a definition, a pointer and the
 * field list it belongs to. Getters and setters switch on the type code: strings go through
 * readValueStr and storeValueStr, integer-like types through readInteger and storeInteger, the
 * others through codecs or value functions. The setters setFV and setText call beginWrite before
 * they store a value and turn null input into storeNull. Number texts are pieces of the list's
 * string buffer, which scratchText rewinds after mere parsing. Comparisons settle null first and
 * then run on the raw bytes.
 */
#include "field.h"
#include <zelk/db/protocol/vrel/hotPath.h>

#include "fieldKinds.h"
#include "fielddefs.h"

#include <zelk/db/protocol/vrel/compare.h>
#include <zelk/db/protocol/vrel/dateTime.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>
#include <zelk/rtl/strutil.h>

#include <cmath>
#include <cstdio>

namespace zelk::db::protocol::vrel::client
{

using namespace fieldKinds;

namespace
{

// A double truncated toward zero; NaN gives 0 and values beyond the range
// saturate (the conversion itself would be undefined there).
long long truncToInt64(double v)
{
    if (std::isnan(v)) return 0;
    // The literal has no exact double and rounds up to 2^63, the first value that does not fit, so
    // the test has to be >= and not >.
    if (v >= 9223372036854775807.0) return 0x7FFFFFFFFFFFFFFFll;
    if (v <= -9223372036854775808.0) return (long long)0x8000000000000000ull;
    return (long long)v;
}

// Runs f with the time codec of a field of type 47, 48 or 49: the MariaDB
// form with options bit 1, the legacy storage with options bit 2.
template <class F> auto withTimeCodec(const fielddef& fd, F&& f)
{
    // The codecs are unrelated types to this function, so f is a generic callable and must return
    // the same type for all of them; otherwise the deduced return type would conflict.
    const bool maria = (fd.options & FD_OPT_MARIADB_TIME) != 0;
    const bool newFormat = (fd.options & FD_OPT_LEGACY_TIME) == 0;
    const int dec = fd.decimals;
    if (fd.type == ft_mytime)
    {
        if (maria)
        {
            maTime c(dec, newFormat);
            return f(c);
        }
        myTime c(dec, newFormat);
        return f(c);
    }
    if (fd.type == ft_mydatetime)
    {
        if (maria)
        {
            maDateTime c(dec, newFormat);
            return f(c);
        }
        myDateTime c(dec, newFormat);
        return f(c);
    }
    if (maria)
    {
        maTimeStamp c(dec, newFormat);
        return f(c);
    }
    myTimeStamp c(dec, newFormat);
    return f(c);
}

// MySQL DECIMAL codec of a type-62 field, or false when the definition's
// digits do not match its length (nothing is then read or written).
bool decimalOf(const fielddef& fd, decimalCodec& dc)
{
    dc.init(fd.decimalDigits, fd.decimals);
    return dc.storedLen() != 0 && dc.storedLen() <= fd.len;
}

template <class C> bool equalsUpperYes(const C* s)
{
    // The tests run left to right and stop at the first mismatch, so a shorter text is not read
    // past its terminator. "yes" matches, "Yes " with a trailing blank does not.
    return s && rtl::toupperA(s[0]) == 'Y' && rtl::toupperA(s[1]) == 'E' &&
           rtl::toupperA(s[2]) == 'S' && s[3] == 0;
}

// Narrow text of a number (ASCII) into a piece of the text buffer, as the
// result's character type.
template <class R> const R* asPiece(rtl::stringBuffer* buf, const char* text, int n)
{
    if (n < 0) n = 0;
    R* piece = buf ? buf->takeChars<R>((unsigned int)n + 1) : nullptr;
    if (!piece) return emptyText<R>();
    for (int i = 0; i < n; ++i) piece[i] = (R)(unsigned char)text[i];
    piece[n] = 0;
    return piece;
}

// The rewinding of the text buffer after a text was only parsed.
class scratchText
{
    rtl::stringBuffer* m_buf;
    unsigned int m_pos;

public:
    explicit scratchText(rtl::stringBuffer* buf) : m_buf(buf), m_pos(buf ? buf->pos() : 0) {}
    ~scratchText()
    {
        // Gives back the pieces taken since construction. A text obtained under this guard must
        // therefore not be used after the guard is gone.
        if (m_buf) m_buf->setPos(m_pos);
    }
};

} // namespace

// The bytes of a field for a comparison: the field itself, or, when its
// length prefix claims more than the field holds, a copy whose prefix is
// the field's room.
const char* field::boundedPrefix(const field& f, std::vector<char>& copy)
{
    // Example: a field of 11 bytes with a 1-byte prefix has room for 10. A prefix of 200 yields a
    // copy whose prefix is 10, while a prefix of 7 returns the field's own bytes. The result may
    // point into copy, so copy has to live as long as the comparison.
    const fielddef& fd = *f.m_fd;
    const unsigned char* p = f.ptr();
    const unsigned int w = fd.varLenBytes();
    if (w == 0 || fd.type == ft_lvar || fd.len < w) return (const char*)p;
    const unsigned int room = fd.len > w ? fd.len - w : 0;
    if (loadLE(p, w) <= room) return (const char*)p;
    copy.assign(p, p + fd.len);
    storeLE(copy.data(), w, room);
    return copy.data();
}

/* ----- the view ------------------------------------------------------------------- */

field& field::operator=(const field& r)
{
    // Assignment rebinds the view to the same bytes as r; no field value is copied. The cached
    // null position is dropped, and the members that use it call nullPtrCache first.
    if (this == &r) return *this;
    m_fd = r.m_fd;
    m_ptr = r.m_ptr;
    m_fds = r.m_fds;
    m_nullPtr = nullptr;
    m_nullMask = 0;
    if (r.isForcedNull())
    {
        // A forced null has no bit in a record. It points at this object's own m_nullSign, so the
        // view does not depend on the lifetime of r.
        m_nullPtr = &m_nullSign;
        m_nullMask = 1;
    }
    return *this;
}

void field::storeNull()
{
    // Works on ptr() without a test, so the callers setText and setFV return early when the view
    // has no pointer. The value bytes are cleared even where the field has no null bit.
    memset(ptr(), 0, m_fd->len);
    // Zero bytes encode no decimal number; where no null bit says null, the
    // field reads as zero.
    decimalCodec dc;
    if (m_fd->type == ft_mydecimal && decimalOf(*m_fd, dc)) dc.writeStored(ptr());
    nullPtrCache();
    // A forced null already reads as null and has no record bit to set, so the change mark is left
    // alone as well.
    if (isForcedNull()) return;
    if (m_nullMask) *m_nullPtr |= m_nullMask;
    setChangedMark();
}

bool field::isNull() const
{
    nullPtrCache();
    // A mask of 0 means that there is no null bit, and such a field reads as not null.
    return m_nullMask && (*m_nullPtr & m_nullMask);
}

void field::setNull(bool v)
{
    nullPtrCache();
    if (!m_nullMask || isForcedNull()) return;
    if (v)
        *m_nullPtr |= m_nullMask;
    else
        *m_nullPtr &= (unsigned char)~m_nullMask;
    setChangedMark();
}

/* ----- integers ------------------------------------------------------------------- */

// The stored value of the integer-like types as getFV64 gives it.
long long field::readInteger() const
{
    const fielddef& fd = *m_fd;
    const unsigned char* p = ptr();
    switch (fd.type)
    {
    // The same byte-order step is applied in storeInteger, so a value written there comes back
    // unchanged here.
    case ft_bit: return (long long)bitFieldByteOrder(fd.len, (unsigned long long)readValue64(fd.type, fd.len, p));
    case ft_myyear:
    {
        long long v = readValue64(fd.type, fd.len, p);
        // A stored 124 reads as 2024. Zero stays zero and does not become 1900.
        return v ? v + 1900 : 0;
    }
    case ft_datetime: return (long long)loadLE(p, fd.len < 8 ? fd.len : 8);
    default: return readValue64(fd.type, fd.len, p);
    }
}

void field::storeInteger(long long v)
{
    const fielddef& fd = *m_fd;
    unsigned char* p = ptr();
    switch (fd.type)
    {
    case ft_bit:
        storeValue64(fd.type, fd.len, p, (long long)bitFieldByteOrder(fd.len, (unsigned long long)v));
        return;
    // 2024 is stored as 124. A value up to 1900 is taken as the stored form already, so 24 is
    // stored as 24 and reads back as 1924.
    case ft_myyear: storeValue64(fd.type, fd.len, p, v > 1900 ? v - 1900 : v); return;
    case ft_datetime: storeLE(p, fd.len < 8 ? fd.len : 8, (unsigned long long)v); return;
    case ft_mytime:
    case ft_mydatetime:
    case ft_mytimestamp:
    {
        // Here v is the codec's internal value, the form getFV64 returns, and the codec turns it
        // into the stored form. readInteger, by contrast, returns the stored form of these types.
        long long stored = withTimeCodec(fd, [v](auto& c) {
            c.setInternalValue(v);
            return (long long)c.getValue();
        });
        storeValue64(fd.type, fd.len, p, stored);
        return;
    }
    default: storeValue64(fd.type, fd.len, p, v); return;
    }
}

long long field::getFV64() const
{
    if (!m_ptr) return 0;
    const fielddef& fd = *m_fd;
    const unsigned char t = fd.type;
    // The common integers without the walk through the kinds below.
    if ((t == ft_integer || t == ft_autoinc) && (fd.len == 4 || fd.len == 8))
    {
        // Copied with memcpy because the bytes of a field need not be aligned for an int or a long
        // long.
        const unsigned char* p = ptr();
        if (fd.len == 4)
        {
            int v;
            memcpy(&v, p, 4);
            return v;
        }
        long long v;
        memcpy(&v, p, 8);
        return v;
    }
    if (isNarrowString(t))
    {
        scratchText keep(m_fds ? m_fds->strBufs() : nullptr);
        return rtl::ttoi64(getFVAstr());
    }
    if (isWideString(t))
    {
        scratchText keep(m_fds ? m_fds->strBufs() : nullptr);
        return rtl::ttoi64(getFVWstr());
    }
    const unsigned char* p = ptr();
    switch (t)
    {
    case ft_integer: case ft_autoinc: case ft_uinteger: case ft_autoIncUnsigned: case ft_enum:
    case ft_set: case ft_date: case ft_time: case ft_logical: case ft_datetime: case ft_mydate:
    case ft_currency: case ft_bit: case ft_myyear:
        return readInteger();
    case ft_float:
    case ft_bfloat: return truncToInt64(readValueDbl(t, fd.len, p));
    case ft_decimal:
    case ft_money: return truncToInt64(readValueDecimal(t, fd.len, fd.decimals, p));
    case ft_numeric:
    case ft_numericsts:
    case ft_numericsa: return truncToInt64(readValueNumeric(t, fd.len, fd.decimals, p));
    case ft_mytime:
    case ft_mydatetime:
    case ft_mytimestamp:
    {
        long long stored = readValue64(t, fd.len, p);
        // The reverse of the step in storeInteger: the stored form goes in and the internal value
        // comes out, so getFV64 and an integer setter agree on the number.
        return withTimeCodec(fd, [stored](auto& c) {
            c.setValue(stored);
            return c.internalValue();
        });
    }
    case ft_mydecimal:
    {
        decimalCodec dc;
        if (!decimalOf(fd, dc)) return 0;
        dc.readStored(p);
        // The way through text keeps digits that a double would lose: 9007199254740993 has no
        // exact double.
        char text[DECIMAL_TEXT_SIZE];
        dc.toString(text);
        return rtl::ttoi64(text);
    }
    default: return 0;
    }
}

double field::getFVdbl() const
{
    if (!m_ptr) return 0.0;
    const fielddef& fd = *m_fd;
    const unsigned char t = fd.type;
    if (isNarrowString(t))
    {
        scratchText keep(m_fds ? m_fds->strBufs() : nullptr);
        return rtl::ttof(getFVAstr());
    }
    if (isWideString(t))
    {
        scratchText keep(m_fds ? m_fds->strBufs() : nullptr);
        return rtl::ttof(getFVWstr());
    }
    const unsigned char* p = ptr();
    switch (t)
    {
    case ft_integer:
    case ft_autoinc:
    case ft_myyear: return (double)readInteger();
    case ft_uinteger: case ft_autoIncUnsigned: case ft_enum: case ft_set: case ft_date:
    case ft_time: case ft_logical: case ft_datetime: case ft_mydate: case ft_bit:
        // The cast to unsigned keeps large values positive: eight bytes of 0xFF give about 1.8e19
        // and not -1. The signed types above convert directly.
        return (double)(unsigned long long)readInteger();
    // getFV64 returns the stored integer of a currency field as it is; only here is it turned into
    // the amount.
    case ft_currency: return currencyToDouble(readInteger());
    case ft_float:
    case ft_bfloat: return readValueDbl(t, fd.len, p);
    case ft_decimal:
    case ft_money: return readValueDecimal(t, fd.len, fd.decimals, p);
    case ft_numeric:
    case ft_numericsts:
    case ft_numericsa: return readValueNumeric(t, fd.len, fd.decimals, p);
    case ft_mytime:
    case ft_mydatetime:
    case ft_mytimestamp: return (double)(unsigned long long)getFV64();
    case ft_mydecimal:
    {
        decimalCodec dc;
        if (!decimalOf(fd, dc)) return 0.0;
        dc.readStored(p);
        char text[DECIMAL_TEXT_SIZE];
        dc.toString(text);
        return rtl::ttof(text);
    }
    default: return 0.0;
    }
}

// Stores an integer into a field of any kind handled below; other types are left unchanged. It
// neither tests m_ptr nor calls beginWrite, as setFV(double) does, so both are left to the caller.
void field::setOtherKind(long long v)
{
    const fielddef& fd = *m_fd;
    const unsigned char t = fd.type;
    if (isNarrowString(t) || isWideString(t))
    {
        // The longest value, -9223372036854775808, takes 20 characters and a terminator, so 24 are
        // enough.
        char text[24];
        int n = snprintf(text, sizeof(text), "%lld", v);
        if (isNarrowString(t))
            storeValueStr(text);
        else
        {
            char16_t wide[24];
            // The bound includes n, so the terminator is copied too.
            for (int i = 0; i <= n; ++i) wide[i] = (char16_t)text[i];
            storeValueStr(wide);
        }
        return;
    }
    unsigned char* p = ptr();
    switch (t)
    {
    case ft_integer: case ft_autoinc: case ft_uinteger: case ft_autoIncUnsigned: case ft_enum:
    case ft_set: case ft_date: case ft_time: case ft_logical: case ft_datetime: case ft_mydate:
    case ft_currency: case ft_bit: case ft_myyear: case ft_mytime: case ft_mydatetime:
    case ft_mytimestamp:
        storeInteger(v);
        return;
    case ft_float:
    case ft_bfloat: storeValueDbl(t, fd.len, p, (double)v); return;
    case ft_decimal:
    case ft_money: storeValueDecimal(t, fd.len, fd.decimals, p, (double)v); return;
    case ft_numeric:
    case ft_numericsts:
    case ft_numericsa: storeValueNumeric(t, fd.len, fd.decimals, p, (double)v); return;
    case ft_mydecimal:
    {
        decimalCodec dc;
        if (!decimalOf(fd, dc)) return;
        char text[24];
        snprintf(text, sizeof(text), "%lld", v);
        dc.fromString(text);
        dc.writeStored(p);
        return;
    }
    default: return;
    }
}

void field::setFV(double v)
{
    if (!m_ptr) return;
    beginWrite();
    const fielddef& fd = *m_fd;
    const unsigned char t = fd.type;
    if (isNarrowString(t) || isWideString(t))
    {
        // The largest double has 309 digits before the point. With a sign, the point, six decimals
        // and the terminator that makes 318 characters.
        char text[400];
        int n = snprintf(text, sizeof(text), "%lf", v);
        if (n < 0) n = 0;
        if (n >= (int)sizeof(text)) n = (int)sizeof(text) - 1;
        if (isNarrowString(t))
            storeValueStr(text);
        else
        {
            char16_t wide[400];
            for (int i = 0; i < n; ++i) wide[i] = (char16_t)text[i];
            wide[n] = 0;
            storeValueStr(wide);
        }
        return;
    }
    unsigned char* p = ptr();
    switch (t)
    {
    case ft_currency: storeValue64(t, fd.len, p, currencyFromDouble(v)); return;
    case ft_float:
    case ft_bfloat: storeValueDbl(t, fd.len, p, v); return;
    case ft_decimal:
    case ft_money: storeValueDecimal(t, fd.len, fd.decimals, p, v); return;
    case ft_numeric:
    case ft_numericsts:
    case ft_numericsa: storeValueNumeric(t, fd.len, fd.decimals, p, v); return;
    case ft_integer: case ft_autoinc: case ft_uinteger: case ft_autoIncUnsigned: case ft_enum:
    case ft_set: case ft_date: case ft_time: case ft_logical: case ft_datetime: case ft_mydate:
    case ft_bit: case ft_myyear: case ft_mytime: case ft_mydatetime: case ft_mytimestamp:
        storeInteger(truncToInt64(v));
        // Fractions are cut toward zero: 2.9 stores 2 and -2.9 stores -2. For the time types the
        // number is the codec's internal value, as in getFVdbl.
        return;
    case ft_mydecimal:
    {
        decimalCodec dc;
        if (!decimalOf(fd, dc)) return;
        char text[400];
        // Formatting with the field's own number of decimals rounds the value before the codec
        // sees it: 1.236 with two decimals becomes "1.24".
        snprintf(text, sizeof(text), "%.*lf", (int)fd.decimals, v);
        dc.fromString(text);
        dc.writeStored(p);
        return;
    }
    default: return;
    }
}

/* ----- text of the other types ----------------------------------------------------- */

// Text of a value of a type that is no string type, in a new piece.
template <class R> const R* field::numberText() const
{
    const fielddef& fd = *m_fd;
    const unsigned char t = fd.type;
    const unsigned char* p = ptr();
    rtl::stringBuffer* buf = m_fds ? m_fds->strBufs() : nullptr;
    char text[400];
    int n = 0;
    const int dec = fd.decimals;
    switch (t)
    {
    case ft_integer:
    case ft_autoinc:
    case ft_myyear: n = snprintf(text, sizeof(text), "%lld", readInteger()); break;
    case ft_uinteger: case ft_autoIncUnsigned: case ft_enum: case ft_set: case ft_bit:
        n = snprintf(text, sizeof(text), "%llu", (unsigned long long)readInteger());
        break;
    case ft_logical:
    {
        long long v = readInteger();
        // With logicalToString on, a nonzero value reads as "Yes" and zero as "No"; otherwise the
        // number is written. storeNumberText uses the same switch, so text written here can be
        // read back.
        if (m_fds && m_fds->logicalToString())
            n = snprintf(text, sizeof(text), "%s", v ? "Yes" : "No");
        else
            n = snprintf(text, sizeof(text), "%d", (int)v);
        break;
    }
    case ft_currency:
    case ft_float:
    case ft_bfloat:
    case ft_decimal:
    case ft_money:
    case ft_numeric:
    case ft_numericsts:
    case ft_numericsa: n = snprintf(text, sizeof(text), "%.*lf", dec, getFVdbl()); break;
    case ft_mydecimal:
    {
        decimalCodec dc;
        if (decimalOf(fd, dc))
        {
            dc.readStored(p);
            n = (int)dc.toString(text);
        }
        break;
    }
    case ft_date:
    case ft_time:
    case ft_datetime:
    case ft_timestamp:
    case ft_mydate:
    case ft_mytime:
    case ft_mydatetime:
    case ft_mytimestamp:
    {
        const unsigned int size = 70;
        // These formatters write straight into the piece in the result's character type, so a
        // fixed room of 70 units is taken before the length is known.
        R* piece = buf ? buf->takeChars<R>(size) : nullptr;
        if (!piece) return emptyText<R>();
        // readInteger and not getFV64, because the time codecs below expect the stored form in
        // setValue.
        unsigned long long v = (unsigned long long)readInteger();
        switch (t)
        {
        case ft_date:
        {
            btrDate d;
            d.i = (int)v;
            btrdtoa(d, piece, false);
            break;
        }
        case ft_time:
        {
            btrTime tm;
            tm.i = (int)v;
            btrttoa(tm, piece);
            break;
        }
        case ft_datetime:
        {
            btrDateTime dt;
            dt.i64 = (long long)v;
            btrstoa(dt, piece, false);
            break;
        }
        case ft_timestamp:
        {
            // Starts at zero because a field shorter than 8 bytes fills only part of the variable.
            unsigned long long stamp = 0;
            memcpy(&stamp, p, fd.len < 8 ? fd.len : 8);
            btrTimeStamp(stamp).toString(piece);
            break;
        }
        case ft_mydate:
        {
            char d[16];
            // The day takes the low 5 bits, the month the next 4, the year the bits above. 1036399
            // is 2024 * 512 + 3 * 32 + 15 and gives "2024-03-15".
            snprintf(d, sizeof(d), "%04d-%02d-%02d", (int)((v >> 9) & 0x7FFF),
                     (int)((v >> 5) & 0xF), (int)(v & 0x1F));
            for (int i = 0;; ++i)
                if (!(piece[i] = (R)d[i])) break;
            break;
        }
        default:
            withTimeCodec(fd, [&](auto& c) {
                c.setValue((long long)v);
                c.toString(piece, size);
                return 0;
            });
            break;
        }
        return piece;
    }
    case ft_mygeometry:
    case ft_myjson: return emptyText<R>();
    default: n = snprintf(text, sizeof(text), "%.*lf", dec, 0.0); break;
    }
    // snprintf returns the length the whole text would have needed, which can exceed the buffer.
    // The cut keeps asPiece from reading past the characters that were written.
    if (n >= (int)sizeof(text)) n = (int)sizeof(text) - 1;
    return asPiece<R>(buf, text, n);
}

template <class R> const R* field::getText() const
{
    // Text needs the string buffer that the field list owns, so a field without a list reads as
    // empty text, and a string field then parses as zero in getFV64 and getFVdbl.
    if (!m_ptr || !m_fds) return emptyText<R>();
    const unsigned char t = m_fd->type;
    if (isNarrowString(t) || isWideString(t))
    {
        const R* r = readValueStr<R>();
        return r ? r : emptyText<R>();
    }
    return numberText<R>();
}

const char* field::getFVAstr() const { return getText<char>(); }
const char16_t* field::getFVWstr() const { return getText<char16_t>(); }
const _TCHAR* field::getFVstr() const { return getText<_TCHAR>(); }

/* ----- text into the other types ---------------------------------------------------- */

template <class T> void field::storeNumberText(const T* text)
{
    const fielddef& fd = *m_fd;
    const unsigned char t = fd.type;
    unsigned char* p = ptr();
    switch (t)
    {
    case ft_integer:
    case ft_autoinc:
    case ft_myyear: storeInteger(rtl::ttoi64(text)); return;
    case ft_uinteger: case ft_autoIncUnsigned: case ft_enum: case ft_set: case ft_bit:
        storeInteger((long long)rtl::ttoui64(text));
        return;
    case ft_logical:
        // In this mode only "yes", in any case, stores 1; other text, "1" included, stores 0.
        if (m_fds && m_fds->logicalToString())
            storeInteger(equalsUpperYes(text) ? 1 : 0);
        else
            storeInteger(rtl::ttoi(text));
        return;
    case ft_date: storeInteger(atobtrd(text).i); return;
    case ft_time: storeInteger(atobtrt(text).i); return;
    case ft_datetime: storeInteger(atobtrs(text).i64); return;
    case ft_mydate:
    {
        myDate d;
        d = text;
        storeInteger(d.getValue());
        return;
    }
    case ft_mytime:
    case ft_mydatetime:
    case ft_mytimestamp:
    {
        // The codec parses the text and getValue gives the stored form, so it goes to storeValue64
        // directly. storeInteger would take it for an internal value and convert it a second time.
        long long stored = withTimeCodec(fd, [text](auto& c) {
            c = text;
            return (long long)c.getValue();
        });
        storeValue64(t, fd.len, p, stored);
        return;
    }
    case ft_currency: storeValue64(t, fd.len, p, currencyFromText(text)); return;
    case ft_float:
    case ft_bfloat: storeValueDbl(t, fd.len, p, rtl::ttof(text)); return;
    case ft_decimal:
    case ft_money: storeValueDecimal(t, fd.len, fd.decimals, p, rtl::ttof(text)); return;
    case ft_numeric:
    case ft_numericsts:
    case ft_numericsa: storeValueNumeric(t, fd.len, fd.decimals, p, rtl::ttof(text)); return;
    case ft_mydecimal:
    {
        decimalCodec dc;
        if (!decimalOf(fd, dc)) return;
        // A decimal number is ASCII; anything else ends it.
        char narrow[100];
        // At most 99 characters are taken, which leaves room for the terminator. The copy gives
        // the codec char text for both character types.
        size_t i = 0;
        for (; i + 1 < sizeof(narrow) && text[i] && (unsigned)text[i] < 0x80; ++i)
            narrow[i] = (char)text[i];
        narrow[i] = 0;
        // Leading blanks and one plus sign are dropped before the codec parses: " +12.5" arrives
        // as "12.5". A minus sign is passed on.
        const char* s = narrow;
        while (*s == ' ' || *s == '\t') ++s;
        if (*s == '+') ++s;
        dc.fromString(s);
        dc.writeStored(p);
        return;
    }
    default: return;
    }
}

template <class T> void field::setText(const T* text)
{
    if (!m_ptr) return;
    // Only a null pointer makes the field null; an empty text is stored as a value.
    if (!text)
    {
        storeNull();
        return;
    }
    beginWrite();
    const unsigned char t = m_fd->type;
    if (isNarrowString(t) || isWideString(t))
        storeValueStr(text);
    else
        storeNumberText(text);
}

VREL_HOT void field::setFVA(const char* text) { setText(text); }
void field::setFVW(const char16_t* text) { setText(text); }

/* ----- binary ------------------------------------------------------------------------ */

const void* field::getFVbin(unsigned int& size) const
{
    size = 0;
    if (!m_ptr) return nullptr;
    const fielddef& fd = *m_fd;
    unsigned char* p = ptr();
    if (fd.isBlob())
    {
        // A blob field holds length bytes followed by a pointer to data kept elsewhere. When the
        // length or the pointer is zero, both results are, so size is nonzero only together with
        // data.
        unsigned int lb = fd.blobLenBytes();
        if (lb < 1 || lb > 4) return nullptr;
        size = (unsigned int)loadLE(p, lb);
        const unsigned char* data = size ? blobDataPointer(p, lb) : nullptr;
        if (!data) size = 0;
        return data;
    }
    unsigned int w = fd.varLenBytes();
    if (w)
    {
        // A damaged prefix never reaches past the field.
        unsigned int room = fd.len > w ? fd.len - w : 0;
        size = (unsigned int)loadLE(p, w);
        if (size > room) size = room;
        // The result points at the field's own bytes behind the prefix, not at a copy, so a later
        // write to the field changes what the caller sees.
        return p + w;
    }
    size = fd.len;
    return p;
}

void field::setFV(const void* data, unsigned int size)
{
    if (!m_ptr) return;
    if (!data)
    {
        storeNull();
        return;
    }
    beginWrite();
    const fielddef& fd = *m_fd;
    unsigned char* p = ptr();
    // Clears the whole field so that no old bytes remain behind a shorter value. data must not
    // point into these bytes, as getFVbin returns them for fields that are no blobs, since they
    // would be zeroed before the copy.
    memset(p, 0, fd.len);
    if (fd.isBlob())
    {
        unsigned int lb = fd.blobLenBytes();
        if (lb < 1 || lb > 4 || !m_fds) return;
        // Cut to what the length bytes can say rather than wrap around.
        unsigned int largest = fd.maxVarDatalen();
        if (size > largest) size = largest;
        fd.setBlobData(p, data, size, m_fds->blobHandles());
        return;
    }
    unsigned int w = fd.varLenBytes();
    if (w)
    {
        // Longer input is cut and the prefix says what was kept: a 12-byte field with a 2-byte
        // prefix has room for 10, so 15 bytes of input store a prefix of 10 and the first 10
        // bytes.
        unsigned int room = fd.len > w ? fd.len - w : 0;
        unsigned int n = size < room ? size : room;
        storeLE(p, w, n);
        memcpy(p + w, data, n);
        return;
    }
    memcpy(p, data, size < fd.len ? size : fd.len);
}

void field::setBin(const void* data, unsigned int size)
{
    setFV(data, size);
    setChangedMark();
}

/* ----- comparisons ---------------------------------------------------------------------- */

bool field::operator==(const char16_t* text) const
{
    // A null field equals no text, not even the empty one, although its cleared bytes might read
    // as such.
    if (isNull() || !text) return false;
    scratchText keep(m_fds ? m_fds->strBufs() : nullptr);
    return rtl::tcscmp(getFVWstr(), text) == 0;
}

bool field::operator==(const char* text) const
{
    if (isNull() || !text) return false;
    scratchText keep(m_fds ? m_fds->strBufs() : nullptr);
    return rtl::tcscmp(getFVAstr(), text) == 0;
}

int field::nullComp(char op) const
{
    // For the two null tests, 0 means that the condition holds. For other operators, -1 means that
    // the field is null and 2 that null decides nothing and the values must be compared.
    const bool n = isNull();
    if (op == eIsNull) return n ? 0 : 1;
    if (op == eIsNotNull) return n ? -1 : 0;
    return n ? -1 : 2;
}

int field::nullComp(const field& r, char op) const
{
    if (op == eIsNull || op == eIsNotNull) return nullComp(op);
    // Two nulls count as equal and a null sorts before a value; 2 again leaves the decision to the
    // values.
    const bool a = isNull(), b = r.isNull();
    if (!a && !b) return 2;
    if (a && b) return 0;
    return a ? -1 : 1;
}

int field::nullCompMatch(const field& r, char op) const
{
    if (op == eIsNull || op == eIsNotNull) return nullComp(op);
    // Differs from nullComp when both sides are null: the result is -1 and not 0, so a null does
    // not match a null.
    if (isNull()) return -1;
    if (r.isNull()) return 1;
    return 2;
}

int field::comp(const field& r, char op) const
{
    // The function is chosen from the left field's type, length and count of length bytes. The
    // other overload takes it ready-made, which spares a caller with many comparisons the lookup.
    return comp(r, op, getCompFunc(m_fd->type, m_fd->len, (char)(op | COMP_FIELD),
                                   m_fd->varLenBytes() + m_fd->blobLenBytes()));
}

int field::comp(const field& r, char op, compFunc fn) const
{
    // The operator sits in the low four bits and flags may sit above them, so the null tests are
    // recognized only after masking. They look at this field alone and ignore r.
    const char low = (char)(op & 0x0F);
    if (low == eIsNull || low == eIsNotNull)
    {
        int n = nullComp(low);
        if (n != 2) return n;
    }
    else
    {
        int n = nullComp(r, op);
        if (n != 2) return n;
    }
    if (!m_ptr || !r.m_ptr || !fn) return 0;
    // Fixed-length comparisons run over the bytes both fields have, and a
    // damaged length prefix is read as the field's room: no comparison
    // reads past either field.
    std::vector<char> leftCopy, rightCopy;
    const char* left = boundedPrefix(*this, leftCopy);
    const char* right = boundedPrefix(r, rightCopy);
    int c = fn(left, right, m_fd->len < r.len() ? m_fd->len : r.len());
    // Comparison functions may return any magnitude; the result is reduced to -1, 0 or 1, like the
    // answers for null.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Turns a string value that ends in '*' into a prefix and returns true. "abc*" in an ft_mychar
// field leaves the value "abc" and the type ft_string. The type and pad options are changed in the
// definition itself, through the const_cast, so other fields that use the same definition see the
// change. Pad options are set even when the result is false.
bool field::isCompPartAndMakeValue()
{
    if (!m_ptr || !isStringTypeCode(m_fd->type)) return false;
    fielddef& fd = *const_cast<fielddef*>(m_fd);
    auto padOptions = [&fd]() {
        if (fd.type == ft_string || fd.type == ft_wstring)
            fd.padCharOptions = FD_PAD_SAVED | FD_PAD_TRIM;
        else if (fd.type == ft_mychar || fd.type == ft_mywchar)
            fd.padCharOptions = FD_PAD_SAVED | FD_PAD_USE | FD_PAD_TRIM;
        else
            fd.padCharOptions = FD_PAD_SAVED;
    };
    padOptions();
    const char16_t* text = getFVWstr();
    if (!text)
    {
        setFVW(u"");
        return false;
    }
    size_t n = rtl::tcslen(text);
    // Only a star in the last position counts: "a*b" is left as it is, while "*" alone becomes an
    // empty prefix.
    if (n == 0 || text[n - 1] != u'*') return false;
    std::u16string value(text, n - 1);
    if (fd.type == ft_mychar) fd.type = ft_string;
    if (fd.type == ft_mywchar) fd.type = ft_wstring;
    // Runs again because the options depend on the type just changed: a former ft_mychar loses
    // FD_PAD_USE. It has to come before setFVW, which stores the shortened value under the new
    // definition.
    padOptions();
    setFVW(value.c_str());
    return true;
}

} // namespace zelk::db::protocol::vrel::client
