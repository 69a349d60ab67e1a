/*
 * Converts dates, times and time stamps between stored field values, packed internal values and
 * text, for char and char16_t alike. The public overloads mostly pick the character type and leave
 * the work to templates. The my and ma classes keep one packed m_value: setValue and text
 * assignment fill it, getValue and the text functions read it back, and the ma classes differ in
 * how the new format is stored. Decimals and format decide the stored width and scale, so they
 * have to match the field before a value is set. Time stamp conversions also depend on the
 * process's time zone.
 */
#include "dateTime.h"

#include <zelk/rtl/numberText.h>
#include <zelk/rtl/platform.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace zelk::db::protocol::vrel
{

using rtl::copyBounded;
using rtl::floorDiv;
using rtl::numberAt;
using rtl::putDate;
using rtl::putTime;
using rtl::putNumber;
using rtl::textLength;

namespace
{

// Indexed by a number of decimals or a difference of two, which clampDecimals keeps within 0 to 6.
const unsigned int g_pow10[7] = {1, 10, 100, 1000, 10000, 100000, 1000000};

inline int clampDecimals(int d) { return d < 0 ? 0 : (d > 6 ? 6 : d); }
// Two decimal digits take one byte, and an odd digit takes a whole one: 0 decimals need 0 bytes, 3
// need 2, 6 need 3.
inline unsigned int fracBytes(int d) { return (unsigned int)(d + 1) / 2; }

// A big-endian number of n bytes as the stored form (first byte lowest),
// and back.
inline long long toStored(unsigned long long x, unsigned int n)
{
    // The swap puts the lowest n bytes at the top in reverse order and the shift brings them down,
    // dropping anything above n bytes. With n = 3, 0x80C8B8 becomes 0xB8C880, which a
    // little-endian machine writes as 80 C8 B8. n must be 1 to 8, as a shift by 64 is undefined;
    // the callers here pass 3 to 8.
    return (long long)(__builtin_bswap64(x) >> (64 - 8 * n));
}
inline unsigned long long fromStored(long long v, unsigned int n)
{
    // Shifting left first discards whatever lies above the n stored bytes, so a value read with
    // extra bytes behind it still decodes.
    return __builtin_bswap64((unsigned long long)v << (64 - 8 * n));
}

// The short text functions write here when the caller gives no buffer. Treat such a result as
// valid only until the next call of that kind on the same thread, and copy it if it must last
// longer.
template <class C> C* dateBuffer() { return reinterpret_cast<C*>(rtl::threadDateBuffer()); }

template <class C> C* putFraction(C* p, unsigned int fraction, int decimals)
{
    // Without decimals the point is left out as well, so the text ends with the seconds.
    if (!decimals) return p;
    *p++ = (C)'.';
    return putNumber(p, fraction, decimals);
}

// A fraction of at most decimals digits at s; fewer digits are scaled, so
// that ".5" is half a second at every precision.
template <class C> unsigned int fractionAt(const C* s, size_t len, size_t pos, int decimals)
{
    unsigned int v = 0;
    int k = 0;
    // Digits beyond the precision are cut, not rounded: with 3 decimals "1239" gives 123.
    for (; k < decimals && pos + (size_t)k < len && s[pos + k] >= '0' && s[pos + k] <= '9'; ++k)
        v = v * 10 + (unsigned int)(s[pos + k] - '0');
    // With 3 decimals, "5" stops after one digit and is scaled by 100 to 500.
    return v * g_pow10[decimals - k];
}

// "h...:mm:ss[.f...]": each part follows the separator after the last one,
// so hours of any width read right.
template <class C> void parseTime(const C* s, int decimals, int& h, int& m, int& sec,
                                  unsigned int& frac)
{
    // Everything is cleared first because parsing returns at the first missing colon: "12:05"
    // leaves seconds and fraction at 0, and an empty text gives zero for all parts.
    h = m = sec = 0;
    frac = 0;
    size_t len = textLength(s);
    if (!len) return;
    size_t pos = 0;
    // numberAt takes the position by value or leaves it alone as far as this code relies on it, so
    // the lambda walks over the same blanks, sign and digits itself to reach the separator.
    auto readNumber = [&](int& out) {
        out = (int)numberAt(s, len, pos);
        while (pos < len && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
        if (pos < len && (s[pos] == '-' || s[pos] == '+')) ++pos;
        while (pos < len && s[pos] >= '0' && s[pos] <= '9') ++pos;
    };
    readNumber(h);
    if (pos >= len || s[pos] != ':') return;
    ++pos;
    readNumber(m);
    if (pos >= len || s[pos] != ':') return;
    ++pos;
    readNumber(sec);
    if (decimals && pos < len && s[pos] == '.') frac = fractionAt(s, len, pos + 1, decimals);
}

/* ----- the local engine's words ----- */

template <class C> const C* btrdtoaT(btrDate d, C* buf, bool iso)
{
    // The text is built in a local array and then copied with a bound of 20 units, so a caller's
    // own buffer has to have room for that many.
    if (!buf) buf = dateBuffer<C>();
    C text[32];
    C* p = putDate(text, d.yy, d.mm, d.dd, iso ? '-' : '/');
    return copyBounded(buf, 20, text, (size_t)(p - text));
}

template <class C> const C* btrttoaT(btrTime t, C* buf)
{
    if (!buf) buf = dateBuffer<C>();
    C text[32];
    C* p = putTime(text, t.hh, t.nn, t.ss);
    return copyBounded(buf, 20, text, (size_t)(p - text));
}

template <class C> const C* btrstoaT(btrDateTime dt, C* buf, bool iso)
{
    if (!buf) buf = dateBuffer<C>();
    C text[48];
    C* p = putDate(text, dt.date.yy, dt.date.mm, dt.date.dd, iso ? '-' : '/');
    *p++ = (C)(iso ? 'T' : ' ');
    p = putTime(p, dt.time.hh, dt.time.nn, dt.time.ss);
    // One unit more than the date or time alone is allowed: callers must provide 21 here.
    return copyBounded(buf, 21, text, (size_t)(p - text));
}

template <class C> btrDate atobtrdT(const C* text)
{
    btrDate d;
    d.i = 0;
    size_t len = textLength(text);
    // The zero date marks a text that is too short or goes on with something other than a time.
    // The separators inside the date are not checked, so "2024/03/15" and "2024-03-15" read alike.
    if (len < 10 || (len > 10 && text[10] != 'T' && text[10] != ' ')) return d;
    d.yy = (unsigned short)numberAt(text, len, 0);
    d.mm = (unsigned char)numberAt(text, len, 5);
    d.dd = (unsigned char)numberAt(text, len, 8);
    return d;
}

template <class C> btrTime atobtrtT(const C* text)
{
    btrTime t;
    t.i = 0;
    size_t len = textLength(text);
    // Only the exact form hh:mm:ss is taken; any other length gives the zero time. Hundredths stay
    // 0 from the clearing above.
    if (len != 8) return t;
    t.hh = (unsigned char)numberAt(text, len, 0);
    t.nn = (unsigned char)numberAt(text, len, 3);
    t.ss = (unsigned char)numberAt(text, len, 6);
    return t;
}

template <class C> btrDateTime atobtrsT(const C* text)
{
    btrDateTime dt;
    dt.i64 = 0;
    // Tested before the searches for a separator, which need a real text.
    if (!text) return dt;
    dt.date = atobtrdT(text);
    // 'T' is looked for first, then a blank. With neither, the time keeps the zero set above and
    // the date alone is returned.
    const C* sep = rtl::tcschr(text, (C)'T');
    if (!sep) sep = rtl::tcschr(text, (C)' ');
    if (sep) dt.time = atobtrtT(sep + 1);
    return dt;
}

template <class C> const C* numberText(int v)
{
    C* buf = dateBuffer<C>();
    *putNumber(buf, v) = 0;
    return buf;
}

/* ----- time stamps ----- */

const long long TICKS_PER_SECOND = 10000000;

// Counts 100-nanosecond ticks in UTC since the start of 0001-01-01 from a local date and time.
// Adding the bias turns local into UTC: at nine hours east it is -32400, so 0001-01-02 00:00 local
// is 86400 - 32400 = 54000 seconds. Moments before the starting point become 0, since the unsigned
// result would otherwise wrap to a huge value.
unsigned long long ticksOf(int year, int month, int day, long long secondsOfDay)
{
    long long j = rtl::julianDayNumber(year, month, day);
    long long s = (j - rtl::JULIAN_0001_01_01) * 86400 + secondsOfDay + timeZoneBias();
    return s < 0 ? 0 : (unsigned long long)s * TICKS_PER_SECOND;
}

template <class C> unsigned long long timeStampFromText(const C* text)
{
    size_t len = textLength(text);
    if (!len) return ticksOf(0, 0, 0, 0);
    long long secs = 0;
    // Seconds are added only when a blank is followed by exactly hh:mm:ss; otherwise the value is
    // the start of the day.
    if (const C* blank = rtl::tcschr(text, (C)' '))
    {
        btrTime t = atobtrtT(blank + 1);
        secs = t.hh * 3600 + t.nn * 60 + t.ss;
    }
    return ticksOf((int)numberAt(text, len, 0), (int)numberAt(text, len, 5),
                   (int)numberAt(text, len, 8), secs);
}

template <class C> C* timeStampText(unsigned long long ticks, C* buf)
{
    // The reverse of ticksOf, with the bias subtracted; parts of a second are dropped.
    long long local = (long long)(ticks / TICKS_PER_SECOND) - timeZoneBias();
    // Local seconds can be negative near the starting point, so the division has to round down.
    // Five hours west, tick 0 is -18000 seconds: day -1 with 68400 seconds left, which is
    // 19:00:00. Plain division would give day 0 and a negative time.
    long long days = floorDiv(local, 86400);
    long long rest = local - days * 86400;
    int y, m, d;
    rtl::julianDayToDate((int)(days + rtl::JULIAN_0001_01_01), y, m, d);
    C text[48];
    C* p = putDate(text, y, m, d, '/');
    *p++ = (C)' ';
    p = putTime(p, (int)(rest / 3600), (int)(rest / 60 % 60), (int)(rest % 60));
    return copyBounded(buf, 20, text, (size_t)(p - text));
}

} // namespace

const char* btrdtoa(btrDate d, char* buf, bool iso) { return btrdtoaT(d, buf, iso); }
const char16_t* btrdtoa(btrDate d, char16_t* buf, bool iso) { return btrdtoaT(d, buf, iso); }
const _TCHAR* btrdtoa(btrDate d, bool iso) { return btrdtoaT(d, (_TCHAR*)nullptr, iso); }
const char* btrttoa(btrTime t, char* buf) { return btrttoaT(t, buf); }
const char16_t* btrttoa(btrTime t, char16_t* buf) { return btrttoaT(t, buf); }
const _TCHAR* btrttoa(btrTime t) { return btrttoaT(t, (_TCHAR*)nullptr); }
const char* btrstoa(btrDateTime dt, char* buf, bool iso) { return btrstoaT(dt, buf, iso); }
const char16_t* btrstoa(btrDateTime dt, char16_t* buf, bool iso) { return btrstoaT(dt, buf, iso); }
const _TCHAR* btrstoa(btrDateTime dt, bool iso) { return btrstoaT(dt, (_TCHAR*)nullptr, iso); }

btrDate atobtrd(const char* text) { return atobtrdT(text); }
btrDate atobtrd(const char16_t* text) { return atobtrdT(text); }
btrTime atobtrt(const char* text) { return atobtrtT(text); }
btrTime atobtrt(const char16_t* text) { return atobtrtT(text); }
btrDateTime atobtrs(const char* text) { return atobtrsT(text); }
btrDateTime atobtrs(const char16_t* text) { return atobtrsT(text); }

int getNowDate()
{
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    btrDate d;
    d.yy = (unsigned short)(t.tm_year + 1900);
    d.mm = (unsigned char)(t.tm_mon + 1);
    d.dd = (unsigned char)t.tm_mday;
    return d.i;
}

int getNowTime()
{
    // One clock reading supplies both the seconds and the hundredths, so the two parts cannot come
    // from different moments.
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t now = ts.tv_sec;
    struct tm t;
    localtime_r(&now, &t);
    btrTime v;
    v.hh = (unsigned char)t.tm_hour;
    v.nn = (unsigned char)t.tm_min;
    v.ss = (unsigned char)t.tm_sec;
    // Whole milliseconds, then hundredths, always 0 to 99: 987654321 nanoseconds give 987 and then
    // 98.
    v.uu = (unsigned char)(ts.tv_nsec / 1000000 / 10);
    return v.i;
}

/* ----- bdate ----- */

bdate::bdate(int btrDateValue) { m_date.i = btrDateValue; }

namespace
{
template <class C> btrDate bdateOf(const C* text)
{
    size_t len = textLength(text);
    btrDate d;
    d.yy = (unsigned short)numberAt(text, len, 0);
    int m = (int)numberAt(text, len, 5);
    // Month 0 is read as 12 while the year stays as written. This differs from atobtrd, which
    // keeps a month of 0.
    d.mm = (unsigned char)(m == 0 ? 12 : m);
    d.dd = (unsigned char)numberAt(text, len, 8);
    return d;
}
} // namespace

bdate::bdate(const char* text) : m_date(bdateOf(text)) {}
bdate::bdate(const char16_t* text) : m_date(bdateOf(text)) {}
const _TCHAR* bdate::year_str() const { return numberText<_TCHAR>(year()); }
const _TCHAR* bdate::month_str() const { return numberText<_TCHAR>(month()); }
const _TCHAR* bdate::date_str() const { return numberText<_TCHAR>(date()); }
const _TCHAR* bdate::c_str() const { return btrdtoa(m_date, false); }

/* ----- btrTimeStamp ----- */

long timeZoneBias()
{
    // The variable timezone is set by tzset, so it is refreshed before each reading. It holds
    // seconds west of UTC for standard time, negative to the east, and takes no account of
    // daylight saving. Both directions of btrTimeStamp use it, so a value converted to text and
    // back keeps its seconds while the zone is unchanged.
    tzset();
    return timezone;
}

// The hundredths in t.uu do not enter the stamp; its resolution from this constructor is one
// second.
btrTimeStamp::btrTimeStamp(btrDate d, btrTime t)
    : i64(ticksOf(d.yy, d.mm, d.dd, t.hh * 3600 + t.nn * 60 + t.ss))
{
}

void btrTimeStamp::fromString(const char* text) { i64 = timeStampFromText(text); }
void btrTimeStamp::fromString(const char16_t* text) { i64 = timeStampFromText(text); }
char* btrTimeStamp::toString(char* buf) const { return timeStampText(i64, buf); }
char16_t* btrTimeStamp::toString(char16_t* buf) const { return timeStampText(i64, buf); }

/* ----- myDate ----- */

void myDate::setValue(int value, bool btrvValue)
{
    // A stored value is already in the packed form and is taken as it is, with no range check.
    if (!btrvValue)
    {
        m_value = value;
        return;
    }
    btrDate d;
    d.i = value;
    // Day in bits 0 to 4, month in 5 to 8, year from bit 9. 2024-03-15 is 2024 * 512 + 3 * 32 + 15
    // = 1036399.
    m_value = (d.dd & 0x1F) | ((d.mm & 0xF) << 5) | ((d.yy & 0x7FFF) << 9);
}

int myDate::getValue(bool btrvValue) const
{
    if (!btrvValue) return m_value;
    // Rebuilds the integer form of btrDate: year in the upper 16 bits, then a byte each for month
    // and day.
    return (year() << 16) | (month() << 8) | day();
}

namespace
{
template <class C> C* myDateText(const myDate& d, C* buf, size_t size, bool slash)
{
    C text[32];
    C* p = putDate(text, d.year(), d.month(), d.day(), slash ? '/' : '-');
    return copyBounded(buf, size, text, (size_t)(p - text));
}

template <class C> int myDateOf(const C* text)
{
    size_t len = textLength(text);
    int v = 0;
    // Each part is read only if the text reaches its last digit, so "2024-03" gives year and month
    // with day 0, and an empty text gives 0. The month must have two digits, because the day is
    // expected at position 8.
    if (len > 3) v |= ((int)numberAt(text, len, 0) & 0x7FFF) << 9;
    if (len > 6) v |= ((int)numberAt(text, len, 5) & 0xF) << 5;
    if (len > 9) v |= (int)numberAt(text, len, 8) & 0x1F;
    return v;
}
} // namespace

char* myDate::toString(char* buf, size_t size, bool slash) const
{
    return myDateText(*this, buf, size, slash);
}
char16_t* myDate::toString(char16_t* buf, size_t size, bool slash) const
{
    return myDateText(*this, buf, size, slash);
}
myDate& myDate::operator=(const char* text)
{
    m_value = myDateOf(text);
    return *this;
}
myDate& myDate::operator=(const char16_t* text)
{
    m_value = myDateOf(text);
    return *this;
}

/* ----- myTime and maTime ----- */

myTime::myTime(int decimals, bool newFormat)
    : m_decimals(clampDecimals(decimals)), m_newFormat(newFormat)
{
}

unsigned int myTime::fractionUnits() const { return g_pow10[m_decimals]; }

// Packs the fraction into bits 0 to 23, seconds from 24, minutes from 30 and ten bits of hours
// from 36. The fraction counts units of the precision, so .5 at 3 decimals is 500; the largest,
// 999999, fits 24 bits. Parts are masked and not checked, so callers must pass values within
// range.
void myTime::setParts(int hour, int minute, int second, unsigned int fraction)
{
    m_value = ((unsigned long long)(hour & 0x3FF) << 36) |
              ((unsigned long long)(minute & 0x3F) << 30) |
              ((unsigned long long)(second & 0x3F) << 24) | (fraction & 0xFFFFFF);
}

void myTime::setValue(long long value, bool btrvValue)
{
    if (btrvValue)
    {
        btrTime t;
        t.i = (int)value;
        unsigned int frac = 0;
        // Hundredths are rescaled to the field's precision: 25 becomes 2500 at 4 decimals and 2 at
        // 1 decimal. Without decimals they are lost.
        if (m_decimals >= 2) frac = t.uu * g_pow10[m_decimals - 2];
        else if (m_decimals == 1) frac = t.uu / 10u;
        setParts(t.hh, t.nn, t.ss, frac);
        return;
    }
    if (!m_newFormat)
    {
        // The old format is a 3-byte decimal number hhmmss: 123456 is 12:34:56. Bytes above the
        // third are masked off because they do not belong to the field.
        unsigned long long v = (unsigned long long)value & 0xFFFFFF;
        setParts((int)(v / 10000), (int)(v / 100 % 100), (int)(v % 100), 0);
        return;
    }
    unsigned int n = fracBytes(m_decimals);
    unsigned long long raw = fromStored(value, 3 + n);
    // The integer part is stored with 0x800000 added. Once that is removed, its 22 bits are
    // already hours, minutes and seconds in the order of m_value, so they only need shifting into
    // place.
    unsigned long long ip = ((raw >> (8 * n)) - 0x800000) & 0x3FFFFF;
    unsigned int frac = 0;
    if (m_decimals)
    {
        frac = (unsigned int)(raw & ((1ull << (8 * n)) - 1));
        // An odd number of digits is stored padded with a zero to fill its byte pair of digits:
        // .123 is stored as 1230.
        if (m_decimals & 1) frac /= 10;
    }
    m_value = (ip << 24) | frac;
}

long long myTime::getValue(bool btrvValue) const
{
    if (btrvValue)
    {
        btrTime t;
        t.hh = (unsigned char)hour();
        t.nn = (unsigned char)minute();
        t.ss = (unsigned char)second();
        unsigned int f = fraction();
        // Brings the fraction back to hundredths, cutting finer digits: 123456 at 6 decimals gives
        // 12, and 5 at 1 decimal gives 50.
        if (m_decimals == 0) t.uu = 0;
        else if (m_decimals == 1) t.uu = (unsigned char)(f * 10);
        else t.uu = (unsigned char)(f / g_pow10[m_decimals - 2]);
        return t.i;
    }
    if (!m_newFormat) return hour() * 10000ll + minute() * 100 + second();
    unsigned int n = fracBytes(m_decimals);
    // 12:34:56.123 at 3 decimals has the integer part 0xC8B8, becomes 0x80C8B8 with the offset,
    // and takes the fraction 1230 (0x04CE) behind it, stored as 80 C8 B8 04 CE. Midnight without
    // decimals is not zero bytes but 80 00 00.
    unsigned long long ip = ((m_value >> 24) & 0x3FFFFF) + 0x800000;
    unsigned long long frac = 0;
    if (m_decimals) frac = (m_decimals & 1) ? fraction() * 10ull : fraction();
    return toStored((ip << (8 * n)) | frac, 3 + n);
}

namespace
{
template <class C> C* timeText(int h, int m, int s, unsigned int frac, int decimals, C* buf,
                               size_t size)
{
    C text[40];
    C* p = putTime(text, h, m, s);
    p = putFraction(p, frac, decimals);
    return copyBounded(buf, size, text, (size_t)(p - text));
}
} // namespace

char* myTime::toString(char* buf, size_t size) const
{
    return timeText(hour(), minute(), second(), fraction(), m_decimals, buf, size);
}
char16_t* myTime::toString(char16_t* buf, size_t size) const
{
    return timeText(hour(), minute(), second(), fraction(), m_decimals, buf, size);
}

// The text is cut to this object's own precision, so the decimals must be set before assigning.
myTime& myTime::operator=(const char* text)
{
    int h, m, s;
    unsigned int f;
    parseTime(text, m_decimals, h, m, s, f);
    setParts(h, m, s, f);
    return *this;
}
myTime& myTime::operator=(const char16_t* text)
{
    int h, m, s;
    unsigned int f;
    parseTime(text, m_decimals, h, m, s, f);
    setParts(h, m, s, f);
    return *this;
}

namespace
{
const unsigned long long MARIADB_TIME_ZERO = 3020400; // seconds of 839 hours
}

void maTime::setValue(long long value, bool btrvValue)
{
    // The old format and the btrTime form are the same for both classes; only the new stored
    // format differs.
    if (!m_newFormat || btrvValue)
    {
        myTime::setValue(value, btrvValue);
        return;
    }
    // Here the whole time is one count of fraction units, offset by 839 hours, with no bit fields
    // and no padding of odd digits.
    unsigned int n = fracBytes(m_decimals);
    unsigned long long t = fromStored(value, 3 + n);
    const unsigned long long units = fractionUnits();
    // A stored 0 means 00:00:00 and must skip the offset, or it would decode as 839 hours.
    // Otherwise the distance from the zero point counts: without decimals, 3024000 - 3020400 =
    // 3600 seconds, or 01:00:00.
    if (t)
    {
        unsigned long long zero = MARIADB_TIME_ZERO * units;
        t = t >= zero ? t - zero : zero - t;
    }
    unsigned long long secs = t / units;
    setParts((int)(secs / 3600), (int)(secs / 60 % 60), (int)(secs % 60),
             (unsigned int)(t % units));
}

long long maTime::getValue(bool btrvValue) const
{
    if (!m_newFormat || btrvValue) return myTime::getValue(btrvValue);
    unsigned int n = fracBytes(m_decimals);
    const unsigned long long units = fractionUnits();
    unsigned long long t =
        ((unsigned long long)hour() * 3600 + minute() * 60 + second()) * units + fraction();
    // Zero is written as plain 0 without the offset, the exception that setValue knows. 01:00:00
    // without decimals becomes 3024000, stored as 2E 24 80.
    if (t) t += MARIADB_TIME_ZERO * units;
    return toStored(t, 3 + n);
}

/* ----- myDateTime and maDateTime ----- */

myDateTime::myDateTime(int decimals, bool newFormat)
    : m_decimals(clampDecimals(decimals)), m_newFormat(newFormat)
{
}

unsigned int myDateTime::fractionUnits() const { return g_pow10[m_decimals]; }

void myDateTime::setParts(int year, int month, int day, int hour, int minute, int second,
                          unsigned int fraction)
{
    // Year and month share 17 bits: a year outside 0 to 9999 gives the zero
    // value, as a text without a date does, never a wrapped year.
    if (year < 0 || year > 9999)
    {
        m_value = 0;
        return;
    }
    // The factor 13 leaves room for months 0 to 12, so a date without a month stays distinct.
    // 2024-03 is 2024 * 13 + 3 = 26315, and 9999-12 gives 129999, still below the 131072 that 17
    // bits can hold.
    unsigned long long yymm = (unsigned long long)(year * 13LL + month) & 0x1FFFF;
    m_value = (yymm << 46) | ((unsigned long long)(day & 0x1F) << 41) |
              ((unsigned long long)(hour & 0x1F) << 36) |
              ((unsigned long long)(minute & 0x3F) << 30) |
              ((unsigned long long)(second & 0x3F) << 24) | (fraction & 0xFFFFFF);
}

namespace
{
// Bit 39, the top bit of the 5-byte integer part. It is set in values written by myDateTime and
// removed on reading.
const unsigned long long DATETIME_SIGN = 0x8000000000ull;
}

void myDateTime::setValue(long long value)
{
    if (!m_newFormat)
    {
        // The old format is the decimal number yyyymmddhhmmss: 20240315123456 is 2024-03-15
        // 12:34:56. It has no fraction.
        unsigned long long v = (unsigned long long)value;
        setParts((int)(v / 10000000000ull), (int)(v / 100000000 % 100), (int)(v / 1000000 % 100),
                 (int)(v / 10000 % 100), (int)(v / 100 % 100), (int)(v % 100), 0);
        return;
    }
    unsigned int n = fracBytes(m_decimals);
    unsigned long long raw = fromStored(value, 5 + n);
    unsigned long long ip = raw >> (8 * n);
    unsigned int frac = 0;
    // An integer part of all zero bits is the zero value, so its fraction is ignored too.
    if (ip && m_decimals)
    {
        frac = (unsigned int)(raw & ((1ull << (8 * n)) - 1));
        if (m_decimals & 1) frac /= 10;
    }
    // The remaining 39 bits have the layout of setParts from bit 24 up, so they move over without
    // being split into parts.
    m_value = ((ip & ~DATETIME_SIGN) << 24) | frac;
}

long long myDateTime::getValue() const
{
    if (!m_newFormat)
        return year() * 10000000000ll + month() * 100000000ll + day() * 1000000ll +
               hour() * 10000ll + minute() * 100ll + second();
    unsigned int n = fracBytes(m_decimals);
    // The top bit is set even for the zero value, which without decimals is stored as 80 00 00 00
    // 00; setValue reads both that and plain zero bytes as 0.
    unsigned long long ip = ((m_value >> 24) & 0x7FFFFFFFFFull) | DATETIME_SIGN;
    unsigned long long frac = 0;
    if (m_decimals) frac = (m_decimals & 1) ? fraction() * 10ull : fraction();
    return toStored((ip << (8 * n)) | frac, 5 + n);
}

namespace
{
// parts: 0 date and time, 1 date, 2 time.
template <class C> C* dateTimeText(int y, int mo, int d, int h, int mi, int s, unsigned int frac,
                                   int decimals, int parts, C* buf, size_t size)
{
    C text[48];
    C* p = text;
    if (parts != 2) p = putDate(p, y, mo, d, '-');
    if (parts == 0) *p++ = (C)' ';
    if (parts != 1)
    {
        p = putTime(p, h, mi, s);
        p = putFraction(p, frac, decimals);
    }
    return copyBounded(buf, size, text, (size_t)(p - text));
}

template <class C> void parseDateTime(myDateTime& dt, const C* text, int decimals)
{
    size_t len = textLength(text);
    // A text that does not reach the end of the month has no usable date and gives the zero value.
    if (len <= 6)
    {
        dt.setInternalValue(0);
        return;
    }
    int y = (int)numberAt(text, len, 0), mo = (int)numberAt(text, len, 5);
    // Parts sit at fixed positions and count only when complete, so "2024-03-15 12:34" gets 0
    // seconds. The characters between the parts are not checked, which lets a blank or 'T' stand
    // before the time.
    int d = len > 9 ? (int)numberAt(text, len, 8) : 0;
    int h = len > 12 ? (int)numberAt(text, len, 11) : 0;
    int mi = len > 15 ? (int)numberAt(text, len, 14) : 0;
    int s = len > 18 ? (int)numberAt(text, len, 17) : 0;
    // Position 19 holds the point, so the fraction starts at 20.
    unsigned int f = (decimals && len > 20) ? fractionAt(text, len, 20, decimals) : 0;
    dt.setParts(y, mo, d, h, mi, s, f);
}
} // namespace

char* myDateTime::toString(char* buf, size_t size) const
{
    return dateTimeText(year(), month(), day(), hour(), minute(), second(), fraction(), m_decimals,
                        0, buf, size);
}
char16_t* myDateTime::toString(char16_t* buf, size_t size) const
{
    return dateTimeText(year(), month(), day(), hour(), minute(), second(), fraction(), m_decimals,
                        0, buf, size);
}
char* myDateTime::dateStr(char* buf, size_t size) const
{
    return dateTimeText(year(), month(), day(), 0, 0, 0, 0, 0, 1, buf, size);
}
char16_t* myDateTime::dateStr(char16_t* buf, size_t size) const
{
    return dateTimeText(year(), month(), day(), 0, 0, 0, 0, 0, 1, buf, size);
}
char* myDateTime::timeStr(char* buf, size_t size) const
{
    return dateTimeText(0, 0, 0, hour(), minute(), second(), fraction(), m_decimals, 2, buf, size);
}
char16_t* myDateTime::timeStr(char16_t* buf, size_t size) const
{
    return dateTimeText(0, 0, 0, hour(), minute(), second(), fraction(), m_decimals, 2, buf, size);
}
myDateTime& myDateTime::operator=(const char* text)
{
    parseDateTime(*this, text, m_decimals);
    return *this;
}
myDateTime& myDateTime::operator=(const char16_t* text)
{
    parseDateTime(*this, text, m_decimals);
    return *this;
}
// Replaces the whole value: the date becomes zero. The text may have hours of one digit, unlike
// the fixed positions used by assignment.
void myDateTime::setTime(const char* text)
{
    int h, m, s;
    unsigned int f;
    parseTime(text, m_decimals, h, m, s, f);
    setParts(0, 0, 0, h, m, s, f);
}
void myDateTime::setTime(const char16_t* text)
{
    int h, m, s;
    unsigned int f;
    parseTime(text, m_decimals, h, m, s, f);
    setParts(0, 0, 0, h, m, s, f);
}

void maDateTime::setValue(long long value)
{
    if (!m_newFormat)
    {
        myDateTime::setValue(value);
        return;
    }
    // The new format of this class is one mixed-radix number without a top bit: year and month,
    // then day by 32, hour by 24, minute and second by 60, and the fraction by its unit count. The
    // divisions peel off the parts from the smallest up, so their order must mirror getValue.
    unsigned int n = fracBytes(m_decimals);
    unsigned long long x = fromStored(value, 5 + n);
    const unsigned long long units = fractionUnits();
    unsigned int frac = (unsigned int)(x % units);
    x /= units;
    int s = (int)(x % 60);
    x /= 60;
    int mi = (int)(x % 60);
    x /= 60;
    int h = (int)(x % 24);
    x /= 24;
    int d = (int)(x % 32);
    x /= 32;
    // Year * 13 + month is passed as the month of year 0. setParts then computes 0 * 13 + x, which
    // puts the combined number in place unsplit.
    setParts(0, (int)(x & 0x1FFFF), d, h, mi, s, frac);
}

long long maDateTime::getValue() const
{
    if (!m_newFormat) return myDateTime::getValue();
    unsigned int n = fracBytes(m_decimals);
    unsigned long long yymm = (m_value >> 46) & 0x1FFFF;
    // 2024-03-15 00:00:00 without decimals is (26315 * 32 + 15) * 86400 = 72757008000. With 6
    // decimals the result still fits in 8 bytes. Odd precisions are not padded here, since the
    // fraction is part of the count.
    unsigned long long x = ((((yymm * 32 + day()) * 24 + hour()) * 60 + minute()) * 60 + second()) *
                               fractionUnits() +
                           fraction();
    return toStored(x, 5 + n);
}

/* ----- myTimeStamp ----- */

myTimeStamp::myTimeStamp(int decimals, bool newFormat)
    : m_decimals(clampDecimals(decimals)), m_newFormat(newFormat)
{
}

unsigned int myTimeStamp::fractionUnits() const { return g_pow10[m_decimals]; }

// Seconds since 1970 in UTC lie above the 24 bits of the fraction.
void myTimeStamp::setParts(unsigned int seconds, unsigned int fraction)
{
    m_value = ((unsigned long long)seconds << 24) | (fraction & 0xFFFFFF);
}

void myTimeStamp::setValue(long long value)
{
    if (!m_newFormat)
    {
        // Old values are plain 4-byte integers in machine order, so they bypass the byte swap that
        // the new format needs.
        setParts((unsigned int)value, 0);
        return;
    }
    unsigned int n = fracBytes(m_decimals);
    unsigned long long raw = fromStored(value, 4 + n);
    unsigned int secs = (unsigned int)(raw >> (8 * n));
    unsigned int frac = 0;
    // Zero seconds stand for the zero time stamp, whose fraction is ignored.
    if (m_decimals && secs)
    {
        frac = (unsigned int)(raw & ((1ull << (8 * n)) - 1));
        // With m_mariadb an odd fraction is stored unpadded: .123 is 123 there and 1230 otherwise.
        // getValue has to make the same distinction.
        if ((m_decimals & 1) && !m_mariadb) frac /= 10;
    }
    setParts(secs, frac);
}

long long myTimeStamp::getValue() const
{
    if (!m_newFormat) return (long long)seconds();
    unsigned int n = fracBytes(m_decimals);
    unsigned long long frac = 0;
    if (m_decimals) frac = ((m_decimals & 1) && !m_mariadb) ? fraction() * 10ull : fraction();
    return toStored(((unsigned long long)seconds() << (8 * n)) | frac, 4 + n);
}

template <class C> C* myTimeStamp::format(C* buf, size_t size, int parts) const
{
    struct tm t;
    memset(&t, 0, sizeof(t));
    unsigned int secs = seconds();
    // Zero skips the conversion and the adjustments below, so all parts print as 0 instead of as
    // the local date of the epoch.
    if (secs)
    {
        tzset();
        time_t tt = (time_t)secs;
        if (!localtime_r(&tt, &t))
        {
            // errno is saved first because later calls may change it. The text then carries "er:",
            // the number and the system's message in place of a date.
            int err = errno;
            char text[160];
            char* p = rtl::putText(text, "er:");
            p = putNumber(p, err);
            *p++ = ' ';
            const char* msg = strerror(err);
            // The message is cut to the space left in the local array; copyBounded afterwards
            // applies the caller's own limit.
            size_t room = sizeof(text) - 1 - (size_t)(p - text);
            size_t n = strlen(msg);
            if (n > room) n = room;
            memcpy(p, msg, n);
            p += n;
            return copyBounded(buf, size, text, (size_t)(p - text));
        }
        // The tm fields count years from 1900 and months from 0; dateTimeText expects calendar
        // numbers.
        t.tm_year += 1900;
        t.tm_mon += 1;
    }
    return dateTimeText(t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                        secs ? fraction() : 0, m_decimals, parts, buf, size);
}

template <class C> void myTimeStamp::parse(const C* text)
{
    size_t len = textLength(text);
    struct tm t;
    memset(&t, 0, sizeof(t));
    if (len > 3) t.tm_year = (int)numberAt(text, len, 0) - 1900;
    else t.tm_year = -1900;
    if (len > 6) t.tm_mon = (int)numberAt(text, len, 5) - 1;
    else t.tm_mon = -1;
    if (len > 9) t.tm_mday = (int)numberAt(text, len, 8);
    if (len > 12) t.tm_hour = (int)numberAt(text, len, 11);
    if (len > 15) t.tm_min = (int)numberAt(text, len, 14);
    if (len > 18) t.tm_sec = (int)numberAt(text, len, 17);
    unsigned int frac = (m_decimals && len > 20) ? fractionAt(text, len, 20, m_decimals) : 0;
    // The local time-zone rules decide whether daylight saving applies, as
    // they do when the value is shown.
    t.tm_isdst = -1;
    time_t secs = mktime(&t);
    // Covers the -1 that mktime returns on failure, moments up to the epoch itself, and seconds
    // that do not fit in 32 bits. The fraction is dropped along with them.
    if (secs <= 0 || secs > (time_t)0xFFFFFFFFu) setParts(0, 0);
    else setParts((unsigned int)secs, frac);
}

char* myTimeStamp::toString(char* buf, size_t size) const { return format(buf, size, 0); }
char16_t* myTimeStamp::toString(char16_t* buf, size_t size) const { return format(buf, size, 0); }
char* myTimeStamp::dateStr(char* buf, size_t size) const { return format(buf, size, 1); }
char16_t* myTimeStamp::dateStr(char16_t* buf, size_t size) const { return format(buf, size, 1); }
char* myTimeStamp::timeStr(char* buf, size_t size) const { return format(buf, size, 2); }
char16_t* myTimeStamp::timeStr(char16_t* buf, size_t size) const { return format(buf, size, 2); }
myTimeStamp& myTimeStamp::operator=(const char* text)
{
    parse(text);
    return *this;
}
myTimeStamp& myTimeStamp::operator=(const char16_t* text)
{
    parse(text);
    return *this;
}

// Bytes of the field for a given precision, which must agree with the widths used in getValue and
// setValue. The new format gives 3, 4, 5 or 6 bytes for 0, 1 to 2, 3 to 4 or 5 to 6 decimals;
// values outside 0 to 6 are clamped as in the constructors.
unsigned int myTimeStoredLen(int decimals, bool newFormat)
{
    return newFormat ? 3 + fracBytes(clampDecimals(decimals)) : 3;
}
unsigned int myDateTimeStoredLen(int decimals, bool newFormat)
{
    // The new format takes 5 to 8 bytes, and the old one a fixed 8 whatever the decimals.
    return newFormat ? 5 + fracBytes(clampDecimals(decimals)) : 8;
}
unsigned int myTimeStampStoredLen(int decimals, bool newFormat)
{
    return newFormat ? 4 + fracBytes(clampDecimals(decimals)) : 4;
}

} // namespace zelk::db::protocol::vrel
