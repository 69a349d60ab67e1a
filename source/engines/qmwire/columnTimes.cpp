/*
 * Turns the bytes of a time field into a MYSQL_TIME and back. imageToTime reads the field as one
 * integer and lets the value class of its kind split it; timeToImage builds the same class from
 * the parts and stores its integer. Time stamps take a further step through seconds since 1970,
 * counted by Julian day numbers. Both directions must choose class, fraction digits and format
 * flag alike, or a stored value would not read back the same.
 */
#include "columnTimes.h"

#include <zelk/db/protocol/vrel/dateTime.h>
#include <zelk/db/protocol/vrel/recordLayout.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>
#include <zelk/rtl/calendar.h>

#include <algorithm>
#include <cstring>

namespace qmwire
{

using namespace zelk::db::protocol::vrel;

namespace
{

const int JULIAN_1970_01_01 = 2440588;

// No time zone is applied, so t must already be in UTC. An all-zero date and any day before 1970
// give 0, and the fraction is left to the caller.
unsigned long long timeToSeconds(const MYSQL_TIME& t)
{
    if (t.year == 0 && t.month == 0 && t.day == 0) return 0;
    long long days = zelk::rtl::julianDayNumber((int)t.year, (int)t.month, (int)t.day) - JULIAN_1970_01_01;
    if (days < 0) return 0;
    return (unsigned long long)days * 86400 + t.hour * 3600ull + t.minute * 60ull + t.second;
}

bool mariaTime(const fielddef& fd) { return (fd.options & FD_OPT_MARIADB_TIME) != 0; }

// The time of day of a time or date-time value with d fraction digits.
template <class V> void clockToTime(const V& x, int d, MYSQL_TIME& t)
{
    t.hour = (unsigned int)x.hour();
    t.minute = (unsigned int)x.minute();
    t.second = (unsigned int)x.second();
    // Scales the fraction to microseconds: with d = 3, 123 becomes 123 * 1000 = 123000.
    t.second_part = x.fraction() * POW10[6 - d];
}

} // namespace

// Zero seconds without a fraction stay an all-zero date, not 1970-01-01, matching the 0 of
// timeToSeconds. Otherwise 90061 splits into day 1 and 3661 seconds: 1970-01-02 01:01:01.
void secondsToTime(unsigned long long secs, unsigned int micro, MYSQL_TIME& t)
{
    memset(&t, 0, sizeof(t));
    t.time_type = MYSQL_TIMESTAMP_DATETIME;
    if (secs == 0 && micro == 0) return;
    long long days = (long long)(secs / 86400);
    unsigned int rest = (unsigned int)(secs % 86400);
    int y, m, d;
    zelk::rtl::julianDayToDate((int)(days + JULIAN_1970_01_01), y, m, d);
    t.year = (unsigned int)y;
    t.month = (unsigned int)m;
    t.day = (unsigned int)d;
    t.hour = rest / 3600;
    t.minute = rest / 60 % 60;
    t.second = rest % 60;
    t.second_part = micro;
}

bool legacyTime(const fielddef& fd) { return (fd.options & FD_OPT_LEGACY_TIME) != 0; }
// The cap at 6 keeps the index 6 - d inside POW10 wherever the result is used.
unsigned int fracDigits(const fielddef& fd) { return legacyTime(fd) ? 0 : std::min<unsigned int>(fd.decimals, 6); }

// A time value of an image as MYSQL_TIME.
void imageToTime(const fielddef& fd, colKind kind, const unsigned char* p, MYSQL_TIME& t)
{
    // The cases below fill only the parts their kind has, so the others must start as zero.
    memset(&t, 0, sizeof(t));
    const int d = (int)fracDigits(fd);
    const bool nf = !legacyTime(fd);
    long long v = readValue64(fd.type, fd.len, p);
    switch (kind)
    {
    case colKind::date:
    {
        t.time_type = MYSQL_TIMESTAMP_DATE;
        myDate x;
        x.setValue((int)v);
        t.year = (unsigned int)x.year();
        t.month = (unsigned int)x.month();
        t.day = (unsigned int)x.day();
        break;
    }
    case colKind::time:
    {
        t.time_type = MYSQL_TIMESTAMP_TIME;
        maTime ma(d, nf);
        myTime my(d, nf);
        myTime& x = mariaTime(fd) ? (myTime&)ma : my;
        x.setValue(v);
        clockToTime(x, d, t);
        break;
    }
    case colKind::dateTime:
    {
        t.time_type = MYSQL_TIMESTAMP_DATETIME;
        maDateTime ma(d, nf);
        myDateTime my(d, nf);
        myDateTime& x = mariaTime(fd) ? (myDateTime&)ma : my;
        x.setValue(v);
        t.year = (unsigned int)x.year();
        t.month = (unsigned int)x.month();
        t.day = (unsigned int)x.day();
        clockToTime(x, d, t);
        break;
    }
    // Any kind but the three above is decoded as a time stamp.
    default:
    {
        maTimeStamp ma(d, nf);
        myTimeStamp my(d, nf);
        myTimeStamp& x = mariaTime(fd) ? (myTimeStamp&)ma : my;
        x.setValue(v);
        secondsToTime(x.seconds(), x.fraction() * POW10[6 - d], t);
        t.time_type = MYSQL_TIMESTAMP_DATETIME;
        break;
    }
    }
}

void timeToImage(const fielddef& fd, colKind kind, const MYSQL_TIME& t, unsigned char* p)
{
    const int d = (int)fracDigits(fd);
    const bool nf = !legacyTime(fd);
    // Digits beyond the field's are cut, not rounded, so nothing carries into the seconds: 999999
    // with d = 3 gives 999.
    const unsigned int frac = (unsigned int)(t.second_part / POW10[6 - d]);
    long long v = 0;
    switch (kind)
    {
    case colKind::date:
    {
        myDate x;
        // Year, month and day are packed into one integer: 2024-05-17 becomes 0x7E80511.
        x.setValue((int)((t.year << 16) | (t.month << 8) | t.day), true);
        v = x.getValue();
        break;
    }
    case colKind::time:
    {
        maTime ma(d, nf);
        myTime my(d, nf);
        myTime& x = mariaTime(fd) ? (myTime&)ma : my;
        // Whole days count as hours: day 1, hour 2 is stored as 26 hours.
        x.setParts((int)(t.day * 24 + t.hour), (int)t.minute, (int)t.second, frac);
        v = x.getValue();
        break;
    }
    case colKind::dateTime:
    {
        maDateTime ma(d, nf);
        myDateTime my(d, nf);
        myDateTime& x = mariaTime(fd) ? (myDateTime&)ma : my;
        x.setParts((int)t.year, (int)t.month, (int)t.day, (int)t.hour, (int)t.minute, (int)t.second, frac);
        v = x.getValue();
        break;
    }
    default:
    {
        maTimeStamp ma(d, nf);
        myTimeStamp my(d, nf);
        myTimeStamp& x = mariaTime(fd) ? (myTimeStamp&)ma : my;
        unsigned long long secs = timeToSeconds(t);
        // When the seconds come out as 0, the fraction is dropped too, so an empty date is stored
        // as a plain zero value.
        x.setParts((unsigned int)secs, secs ? frac : 0);
        v = x.getValue();
        break;
    }
    }
    storeValue64(fd.type, fd.len, p, v);
}

} // namespace qmwire
