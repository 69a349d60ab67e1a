#pragma once
// The typed view of one field of one record image.
//
// A field owns no bytes: it joins a field definition, a record pointer (the
// start of the record's field area, just past its null bytes) and the
// field-definition list that owns the definition and the shared conversion
// state (text buffer, code-page converter, blob buffers and handles). Views
// are made for every field access, so construction only copies pointers; the
// null bit is looked up on first need and kept in the view.
//
// Reading and writing convert between the field's type and the caller's:
// 64-bit integers, doubles, narrow text (in the list's text code page),
// UTF-16 text, binary blocks and bit sets. No conversion reports an error:
// numbers that do not fit keep their low bytes, text that does not parse
// reads as 0, text too long for the field is cut at a character boundary, a
// type without a rule reads as 0 and stores nothing. No getter looks at the
// null bit (a null field reads its stored bytes); callers test isNull.
//
// Text results lie in the list's text buffer (or in the record image) and
// stay valid until the owner rewinds that buffer, which it does before it
// hands out the next record; copy a text that you keep.
//
// Every write through a view sets the definition's changed mark, which
// smart updates and changed-only record copies read, and clears the null
// bit; a forced-null view (the part of a joined record that found no row)
// always reads null, and writes through it change only the field's bytes.

#include <zelk/db/protocol/vrel/bitset.h>
#include <zelk/db/protocol/vrel/schemaRecords.h>
#include <zelk/rtl/tchar.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zelk::db::protocol::vrel::client
{

class fielddefs;
class fieldsBase;

class field
{
    friend class fieldsBase;

    const fielddef* m_fd;
    unsigned char* m_ptr;             // the record's field area
    const fielddefs* m_fds;
    mutable unsigned char* m_nullPtr; // the byte of the null bit, once located
    mutable unsigned char m_nullMask; // 0: not located yet, or no null bit
    unsigned char m_nullSign;         // always 0xFF: the null byte of a forced-null view

    field() : m_fd(nullptr), m_ptr(nullptr), m_fds(nullptr), m_nullPtr(nullptr), m_nullMask(0),
              m_nullSign(0xFF)
    {
    }

    // Every value call makes a view and most write through it: these few
    // steps are inlined into them.
    void nullPtrCache() const
    {
        if (m_nullMask || !m_ptr) return;
        if (m_fd->isNullable() && m_fd->nullByteCount > 0)
        {
            m_nullPtr = m_ptr - m_fd->nullByteCount + m_fd->nullBitNum / 8;
            m_nullMask = (unsigned char)(1u << (m_fd->nullBitNum % 8));
        }
    }
    bool isForcedNull() const { return m_nullPtr == &m_nullSign; }
    // The steps every setter given a value takes first.
    void beginWrite()
    {
        nullPtrCache();
        if (isForcedNull()) [[unlikely]]
            return;
        if (m_nullMask) *m_nullPtr &= (unsigned char)~m_nullMask;
        setChangedMark();
    }
    // Zeroes the field and makes it null (where it has a null bit).
    void storeNull();
    // The definition belongs to the list this view reads; the mark is the
    // list's record of what was written.
    void setChangedMark() const { const_cast<fielddef*>(m_fd)->setChanged(true); }

    template <class T> void setText(const T* text);
    template <class R> const R* getText() const;
    template <class R> const R* numberText() const;
    template <class T> void storeNumberText(const T* text);

    template <class T> void storeValueStr(const T* text);
    template <class T> void storeNarrow(const T* text, unsigned int inLen);
    template <class T> void storeWide(const T* text, unsigned int inLen);
    template <class T> void storeBlobText(const T* text, unsigned int inLen);
    template <class R> const R* readValueStr() const;
    template <class R> const R* readNarrow() const;
    template <class R> const R* readWide() const;

    void storeInteger(long long v);
    // setFV of every kind but the common integers, after beginWrite.
    void setOtherKind(long long v);
    long long readInteger() const;
    static const char* boundedPrefix(const field& f, std::vector<char>& copy);

public:
    field(unsigned char* record, const fielddef& fd, const fielddefs* fds, bool forcedNull = false)
        : m_fd(&fd), m_ptr(record), m_fds(fds), m_nullPtr(nullptr), m_nullMask(0), m_nullSign(0xFF)
    {
        if (forcedNull)
        {
            m_nullPtr = &m_nullSign;
            m_nullMask = 1;
        }
    }
    field(const field& r)
        : m_fd(r.m_fd), m_ptr(r.m_ptr), m_fds(r.m_fds), m_nullPtr(nullptr), m_nullMask(0),
          m_nullSign(0xFF)
    {
        if (r.isForcedNull())
        {
            m_nullPtr = &m_nullSign;
            m_nullMask = 1;
        }
    }
    field& operator=(const field& r);

    /* ----- the view --------------------------------------------------------- */

    const fielddef* def() const { return m_fd; }
    unsigned char type() const { return m_fd->type; }
    unsigned short len() const { return m_fd->len; }
    // The field's own bytes.
    unsigned char* ptr() const { return m_ptr + m_fd->pos; }
    // The record's null bytes.
    unsigned char* nullPtr() const { return m_ptr - m_fd->nullByteCount; }
    unsigned int blobLenBytes() const { return m_fd->blobLenBytes(); }

    /* ----- reads -------------------------------------------------------------- */

    long long getFV64() const;
    int getFVint() const { return (int)getFV64(); }
    int getFVlng() const { return (int)getFV64(); }
    short getFVsht() const { return (short)getFV64(); }
    unsigned char getFVbyt() const { return (unsigned char)getFV64(); }
    double getFVdbl() const;
    float getFVflt() const { return (float)getFVdbl(); }
    const char* getFVAstr() const;
    const char16_t* getFVWstr() const;
    const _TCHAR* getFVstr() const;
    // The binary value and its size: the data after the length prefix of
    // 10, 13 and 40 to 43 (never more than the field holds), a blob's data
    // (null when empty), else the field's bytes.
    const void* getFVbin(unsigned int& size) const;

    long long i64() const { return getFV64(); }
    int i() const { return (int)getFV64(); }
    short i16() const { return (short)getFV64(); }
    int i8() const { return (int)(unsigned char)getFV64(); }
    double d() const { return getFVdbl(); }
    float f() const { return getFVflt(); }
    const char* a_str() const { return getFVAstr(); }
    const _TCHAR* c_str() const { return getFVstr(); }
    const void* getBin(unsigned int& size) const { return getFVbin(size); }
    bitset getBits() const { return bitset(getFV64()); }

    /* ----- writes -------------------------------------------------------------- */

    // The common integers (4 and 8 bytes) go straight into the record; the
    // other kinds take the walk of setOtherKind.
    void setFV(long long v)
    {
        if (!m_ptr) return;
        beginWrite();
        const unsigned char t = m_fd->type;
        if (t == ft_integer || t == ft_autoinc)
        {
            if (m_fd->len == 4)
            {
                const int32_t n = (int32_t)v;
                memcpy(ptr(), &n, 4);
                return;
            }
            if (m_fd->len == 8)
            {
                memcpy(ptr(), &v, 8);
                return;
            }
        }
        setOtherKind(v);
    }
    void setFV(int v) { setFV((long long)v); }
    void setFV(short v) { setFV((long long)v); }
    void setFV(unsigned char v) { setFV((long long)v); }
    void setFV(const bitset& v) { setFV(v.internalValue()); }
    void setFV(double v);
    void setFV(float v) { setFV((double)v); }
    // Null text makes the field null.
    void setFVA(const char* text);
    void setFV(const char* text) { setFVA(text); }
    void setFV(const std::string& text) { setFVA(text.c_str()); }
    void setFVW(const char16_t* text);
    void setFV(const char16_t* text) { setFVW(text); }
    void setFV(const std::u16string& text) { setFVW(text.c_str()); }
    // Binary data; null data makes the field null. A blob field names the
    // caller's data, which must stay alive until the record is written.
    void setFV(const void* data, unsigned int size);
    void setBin(const void* data, unsigned int size);

    field& operator=(int v)
    {
        setFV((long long)v);
        setChangedMark();
        return *this;
    }
    field& operator=(long long v)
    {
        setFV(v);
        setChangedMark();
        return *this;
    }
    field& operator=(double v)
    {
        setFV(v);
        setChangedMark();
        return *this;
    }
    field& operator=(const char16_t* text)
    {
        setFVW(text);
        setChangedMark();
        return *this;
    }
    field& operator=(const char* text)
    {
        setFVA(text);
        setChangedMark();
        return *this;
    }

    /* ----- null ----------------------------------------------------------------- */

    bool isNull() const;
    // Only on a field with a null bit, through a view that is not forced null.
    void setNull(bool v);

    /* ----- comparisons ------------------------------------------------------------- */

    // A null field equals nothing (and != is then true for every value).
    bool operator==(const char16_t* text) const;
    bool operator==(const char* text) const;
    bool operator==(int v) const { return !isNull() && (int)getFV64() == v; }
    bool operator==(short v) const { return !isNull() && (short)getFV64() == v; }
    bool operator==(long long v) const { return !isNull() && getFV64() == v; }
    bool operator==(float v) const { return !isNull() && (float)getFVdbl() == v; }
    bool operator==(double v) const { return !isNull() && getFVdbl() == v; }
    template <class V> bool operator!=(V v) const { return !(*this == v); }

    // Null states before a value comparison, for an operator code op:
    // op 10 (is null) gives 0 for a null field and 1 otherwise; op 11 (is not
    // null) -1 and 0; any other op -1 for a null field and 2 (compare the
    // values) otherwise.
    int nullComp(char op) const;
    // With another field: 2 when neither is null, 0 when both are, -1 when
    // only this one is, 1 when only the other (null sorts first).
    int nullComp(const field& r, char op) const;
    // For matching: -1 when this field is null, 1 when only the other is.
    int nullCompMatch(const field& r, char op) const;
    // Negative, 0 or positive: the null states, then the typed comparison
    // of the stored bytes (compare.h) with op plus the field flag.
    int comp(const field& r, char op) const;
    // The same with the typed comparison chosen beforehand (compFunc of
    // compare.h for this field and op), for loops over many records.
    int comp(const field& r, char op, int (*fn)(const char*, const char*, unsigned int)) const;

    // For a condition value stored into a scratch field of a string type:
    // a value ending in '*' loses it, the scratch definition becomes the
    // unpadded type, and true is returned (compare the leading part only).
    bool isCompPartAndMakeValue();
};

} // namespace zelk::db::protocol::vrel::client
