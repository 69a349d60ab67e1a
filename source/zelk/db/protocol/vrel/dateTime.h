#pragma once
// Date and time values: the local engine's date, time, date-time and
// time-stamp words, and the codecs of the MySQL and MariaDB storage forms.
//
// Every text function exists for char and char16_t. Functions that return a
// text without a buffer of the caller's write into the calling thread's date
// buffer (zelk::rtl::threadDateBuffer), valid until the next such call on
// that thread. Texts are parsed as atol reads numbers; a text too short
// leaves the later parts 0. No function reports an error.
//
// Stored forms of the MySQL and MariaDB codecs travel as a 64-bit integer
// whose lowest byte is the first stored byte, so that the low bytes of it
// are the field's image (valueCodecs.h, storeValue64). A column of d
// fraction digits (0 to 6) stores (d + 1) / 2 fraction bytes. The codecs do
// not carry a sign: negative times and time stamps before the epoch are
// outside them.

#include <zelk/rtl/calendar.h>
#include <zelk/rtl/tchar.h>

#include <cstddef>

namespace zelk::db::protocol::vrel
{

/* ----- the local engine's words --------------------------------------------------- */

#pragma pack(push, 1)
// Byte 0 day, byte 1 month, bytes 2-3 year; as an int year * 65536 +
// month * 256 + day.
union btrDate
{
    struct
    {
        unsigned char dd;
        unsigned char mm;
        unsigned short yy;
    };
    int i;
};

// Byte 0 hundredths, byte 1 seconds, byte 2 minutes, byte 3 hours.
union btrTime
{
    struct
    {
        unsigned char uu;
        unsigned char ss;
        unsigned char nn;
        unsigned char hh;
    };
    int i;
};

// The time in the low 32 bits, the date in the high 32 bits.
union btrDateTime
{
    struct
    {
        btrTime time;
        btrDate date;
    };
    long long i64;
};
#pragma pack(pop)
static_assert(sizeof(btrDate) == 4 && sizeof(btrTime) == 4 && sizeof(btrDateTime) == 8,
              "local engine word layouts");

// "yyyy/mm/dd" ("yyyy-mm-dd" with iso) into buf (at least 20 units), or
// into the date buffer when buf is null.
const char* btrdtoa(btrDate d, char* buf, bool iso = false);
const char16_t* btrdtoa(btrDate d, char16_t* buf, bool iso = false);
const _TCHAR* btrdtoa(btrDate d, bool iso = false);
// "hh:mm:ss" (at least 20 units).
const char* btrttoa(btrTime t, char* buf);
const char16_t* btrttoa(btrTime t, char16_t* buf);
const _TCHAR* btrttoa(btrTime t);
// "yyyy/mm/dd hh:mm:ss" ("yyyy-mm-ddThh:mm:ss" with iso; at least 21 units).
const char* btrstoa(btrDateTime dt, char* buf, bool iso = false);
const char16_t* btrstoa(btrDateTime dt, char16_t* buf, bool iso = false);
const _TCHAR* btrstoa(btrDateTime dt, bool iso = false);

// A date of exactly 10 characters, or longer with 'T' or ' ' as the 11th;
// any other text gives 0.
btrDate atobtrd(const char* text);
btrDate atobtrd(const char16_t* text);
// A time of exactly 8 characters "hh:mm:ss" (hundredths 0); else 0.
btrTime atobtrt(const char* text);
btrTime atobtrt(const char16_t* text);
// The date, and the time after the first 'T' or else the first ' '.
btrDateTime atobtrs(const char* text);
btrDateTime atobtrs(const char16_t* text);

// The current local date and time (hundredths from the milliseconds).
int getNowDate();
int getNowTime();

// A date word with its parts.
class bdate
{
    btrDate m_date;

public:
    explicit bdate(int btrDateValue);
    // Year at character 0, month at 5 (0 counts as 12), day at 8.
    explicit bdate(const char* text);
    explicit bdate(const char16_t* text);
    int year() const { return m_date.yy; }
    int month() const { return m_date.mm; }
    int date() const { return m_date.dd; }
    // Each part as "%d" in the date buffer.
    const _TCHAR* year_str() const;
    const _TCHAR* month_str() const;
    const _TCHAR* date_str() const;
    // "yyyy/mm/dd" in the date buffer.
    const _TCHAR* c_str() const;
    int btr_date() const { return m_date.i; }
};

// 100-nanosecond units since 0001-01-01 00:00:00 UTC. Its text forms
// "yyyy/mm/dd hh:mm:ss" are in local standard time (the process's time-zone
// offset, without daylight saving), the same in both directions, so a value
// survives its text form to the second. Dates before 1900 are converted
// exactly (proleptic Gregorian calendar).
class btrTimeStamp
{
public:
    unsigned long long i64;

    explicit btrTimeStamp(unsigned long long value = 0) : i64(value) {}
    explicit btrTimeStamp(const char* text) { fromString(text); }
    explicit btrTimeStamp(const char16_t* text) { fromString(text); }
    btrTimeStamp(btrDate d, btrTime t);

    // The date at characters 0, 5, 8 and the time "hh:mm:ss" after the first
    // blank (hundredths ignored).
    void fromString(const char* text);
    void fromString(const char16_t* text);
    // Into buf of at least 20 units; returns buf.
    char* toString(char* buf) const;
    char16_t* toString(char16_t* buf) const;
};

// The process's time-zone offset in seconds, UTC minus local standard time.
long timeZoneBias();

/* ----- MySQL and MariaDB codecs ---------------------------------------------------- */

// MySQL DATE: bits 0-4 day, 5-8 month, 9-23 year (the 3 stored bytes).
class myDate
{
    int m_value = 0;

public:
    explicit myDate(int decimals = 0, bool newFormat = true) { (void)decimals, (void)newFormat; }

    int year() const { return (m_value >> 9) & 0x7FFF; }
    int month() const { return (m_value >> 5) & 0xF; }
    int day() const { return m_value & 0x1F; }

    // The stored value, or with btrvValue the parts of a btrDate int.
    void setValue(int value, bool btrvValue = false);
    // The stored value, or with btrvValue as a btrDate int.
    int getValue(bool btrvValue = false) const;

    long long internalValue() const { return m_value; }
    void setInternalValue(long long v) { m_value = (int)v; }

    // "yyyy-mm-dd" ("yyyy/mm/dd" with slash) into buf of size units.
    char* toString(char* buf, size_t size, bool slash = false) const;
    char16_t* toString(char16_t* buf, size_t size, bool slash = false) const;
    myDate& operator=(const char* text);
    myDate& operator=(const char16_t* text);
};

// MySQL TIME. Internal value: bits 0-23 fraction (units of 10^-decimals),
// 24-29 second, 30-35 minute, 36-45 hour.
class myTime
{
protected:
    int m_decimals;
    bool m_newFormat;
    unsigned long long m_value = 0;

    unsigned int fractionUnits() const; // 10^decimals

public:
    // decimals 0 to 6 (more count as 6); newFormat: MySQL 5.6 storage,
    // else the legacy hhmmss integer.
    myTime(int decimals, bool newFormat);
    virtual ~myTime() = default;
    myTime(const myTime&) = default;
    myTime& operator=(const myTime&) = default;

    int hour() const { return (int)((m_value >> 36) & 0x3FF); }
    int minute() const { return (int)((m_value >> 30) & 0x3F); }
    int second() const { return (int)((m_value >> 24) & 0x3F); }
    unsigned int fraction() const { return (unsigned int)(m_value & 0xFFFFFF); }
    int decimals() const { return m_decimals; }
    void setParts(int hour, int minute, int second, unsigned int fraction);

    // From the stored form, or with btrvValue from a btrTime int.
    virtual void setValue(long long value, bool btrvValue = false);
    // The stored form, or with btrvValue a btrTime int (sign-extended).
    virtual long long getValue(bool btrvValue = false) const;

    long long internalValue() const { return (long long)m_value; }
    void setInternalValue(long long v) { m_value = (unsigned long long)v; }

    // "hh:mm:ss" or "hh:mm:ss.f..." with decimals digits.
    char* toString(char* buf, size_t size) const;
    char16_t* toString(char16_t* buf, size_t size) const;
    // "h...:mm:ss[.f...]": a fraction of fewer digits than decimals counts
    // as written (".5" is half a second).
    myTime& operator=(const char* text);
    myTime& operator=(const char16_t* text);
};

// MariaDB TIME: (seconds x 10^d + fraction) big-endian in 3 + n bytes, with
// 3020400 x 10^d added to every value but zero.
class maTime : public myTime
{
public:
    maTime(int decimals, bool newFormat) : myTime(decimals, newFormat) {}
    void setValue(long long value, bool btrvValue = false) override;
    long long getValue(bool btrvValue = false) const override;
    using myTime::operator=;
};

// MySQL DATETIME. Internal value: bits 0-23 fraction, 24-29 second, 30-35
// minute, 36-40 hour, 41-45 day, 46-62 year x 13 + month.
class myDateTime
{
protected:
    int m_decimals;
    bool m_newFormat;
    unsigned long long m_value = 0;

    unsigned int fractionUnits() const;

public:
    myDateTime(int decimals, bool newFormat);
    virtual ~myDateTime() = default;
    myDateTime(const myDateTime&) = default;
    myDateTime& operator=(const myDateTime&) = default;

    int year() const { return (int)(((m_value >> 46) & 0x1FFFF) / 13); }
    int month() const { return (int)(((m_value >> 46) & 0x1FFFF) % 13); }
    int day() const { return (int)((m_value >> 41) & 0x1F); }
    int hour() const { return (int)((m_value >> 36) & 0x1F); }
    int minute() const { return (int)((m_value >> 30) & 0x3F); }
    int second() const { return (int)((m_value >> 24) & 0x3F); }
    unsigned int fraction() const { return (unsigned int)(m_value & 0xFFFFFF); }
    int decimals() const { return m_decimals; }
    void setParts(int year, int month, int day, int hour, int minute, int second,
                  unsigned int fraction);

    virtual void setValue(long long value);
    virtual long long getValue() const;

    long long internalValue() const { return (long long)m_value; }
    void setInternalValue(long long v) { m_value = (unsigned long long)v; }

    // "yyyy-mm-dd hh:mm:ss[.f...]", "yyyy-mm-dd", "hh:mm:ss[.f...]".
    char* toString(char* buf, size_t size) const;
    char16_t* toString(char16_t* buf, size_t size) const;
    char* dateStr(char* buf, size_t size) const;
    char16_t* dateStr(char16_t* buf, size_t size) const;
    char* timeStr(char* buf, size_t size) const;
    char16_t* timeStr(char16_t* buf, size_t size) const;
    // Year at 0, month at 5, day at 8, hour at 11, minute at 14, second at
    // 17, fraction at 20.
    myDateTime& operator=(const char* text);
    myDateTime& operator=(const char16_t* text);
    // Clears the whole value, then reads a time as myTime does.
    void setTime(const char* text);
    void setTime(const char16_t* text);
};

// MariaDB DATETIME: the product form ((((yymm x 32 + day) x 24 + hour) x 60
// + minute) x 60 + second) x 10^d + fraction, big-endian in 5 + n bytes.
class maDateTime : public myDateTime
{
public:
    maDateTime(int decimals, bool newFormat) : myDateTime(decimals, newFormat) {}
    void setValue(long long value) override;
    long long getValue() const override;
    using myDateTime::operator=;
};

// MySQL TIMESTAMP: seconds since 1970-01-01 UTC. Internal value: bits 0-23
// fraction, 24-55 seconds. Its texts are in local time by the process's
// time-zone rules (daylight saving included), in both directions.
class myTimeStamp
{
protected:
    int m_decimals;
    bool m_newFormat;
    bool m_mariadb = false;
    unsigned long long m_value = 0;

    unsigned int fractionUnits() const;
    template <class C> C* format(C* buf, size_t size, int parts) const;
    template <class C> void parse(const C* text);

public:
    myTimeStamp(int decimals, bool newFormat);

    unsigned int seconds() const { return (unsigned int)(m_value >> 24); }
    unsigned int fraction() const { return (unsigned int)(m_value & 0xFFFFFF); }
    int decimals() const { return m_decimals; }
    bool isMariaDB() const { return m_mariadb; }
    void setParts(unsigned int seconds, unsigned int fraction);

    void setValue(long long value);
    long long getValue() const;

    long long internalValue() const { return (long long)m_value; }
    void setInternalValue(long long v) { m_value = (unsigned long long)v; }

    // As myDateTime's forms; seconds 0 print every part as 0.
    char* toString(char* buf, size_t size) const;
    char16_t* toString(char16_t* buf, size_t size) const;
    char* dateStr(char* buf, size_t size) const;
    char16_t* dateStr(char16_t* buf, size_t size) const;
    char* timeStr(char* buf, size_t size) const;
    char16_t* timeStr(char16_t* buf, size_t size) const;
    // A local date and time at the places of myDateTime's text; a time
    // before the epoch stores 0.
    myTimeStamp& operator=(const char* text);
    myTimeStamp& operator=(const char16_t* text);
};

// MariaDB TIMESTAMP: the fraction bytes hold the fraction itself.
class maTimeStamp : public myTimeStamp
{
public:
    maTimeStamp(int decimals, bool newFormat) : myTimeStamp(decimals, newFormat)
    {
        m_mariadb = true;
    }
    using myTimeStamp::operator=;
};

// Bytes of a stored form: 3 (date), 3 + n (time), 5 + n (date-time), 4 + n
// (time stamp) in the new format; 3, 3, 8 and 4 in the legacy format.
unsigned int myTimeStoredLen(int decimals, bool newFormat);
unsigned int myDateTimeStoredLen(int decimals, bool newFormat);
unsigned int myTimeStampStoredLen(int decimals, bool newFormat);

} // namespace zelk::db::protocol::vrel
