/*
 * Converts dates between Julian day numbers, fixed-position texts, days of a year and packed
 * yyyymmdd numbers. Templates in the unnamed namespace hold the bodies that char and char16_t
 * overloads share. On the way to a day number, dayNumber adds up whole years, leap days and the
 * months from monthDaysBefore; on the way back, julianDayToDate finds the parts by arithmetic
 * alone and putDate writes them. Texts are parsed by position through numberAt, which gives 0 past
 * the end, so a short or null text yields zeros instead of a failure.
 */
#include "calendar.h"
#include "numberText.h"
#include "platform.h"

#include <ctime>

namespace zelk::rtl
{

namespace
{

const int g_monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// month must be 1 to 12, since it indexes the table unchecked; both callers bound it first.
inline int monthLength(int year, int month)
{
    return month == 2 && IsUrudosi(year) ? 29 : g_monthDays[month - 1];
}

// Leap years from year 1 (or back to year 0 for negative years) to y.
inline long long leapsThrough(long long y)
{
    return floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400);
}

// The days of the months in front of month, with the rules of JDate2Num.
long long monthDaysBefore(int year, int month)
{
    if (month == 0) month = 12;
    if (month <= 1) return 0;
    long long days = 0;
    for (int m = 1; m < month && m <= 12; ++m) days += monthLength(year, m);
    // The loop has already added twelve months for month 13, so only later months add 31: month 14
    // of 2023 gives 365 + 31 = 396.
    if (month > 13) days += 31ll * (month - 13);
    return days;
}

// Each base is the day before 1 January of its base year, so adding day 1 lands on the landmark:
// 2415020 + 1 for 1900, 2444239 + 1 for 1980. Without exactBefore1900, earlier years get no
// leap-day correction.
int dayNumber(int year, int month, int day, bool exactBefore1900)
{
    long long base, baseYear;
    if (year >= 1980) base = 2444239, baseYear = 1980;
    else base = 2415020, baseYear = 1900;
    long long j = base + 365ll * (year - baseYear);
    // Covers the leap days of the years before year; one in year itself comes from
    // monthDaysBefore. For 1981 the difference is 1, giving 365 + 1 days after the 1980 base.
    if (year > baseYear) j += leapsThrough(year - 1) - leapsThrough(baseYear - 1);
    else if (year < baseYear && exactBefore1900)
        j -= leapsThrough(baseYear - 1) - leapsThrough(year - 1);
    return (int)(j + monthDaysBefore(year, month) + day);
}

template <class C> int jdate2num(const C* text)
{
    size_t len = textLength(text);
    return dayNumber((int)numberAt(text, len, 0), (int)numberAt(text, len, 5),
                     (int)numberAt(text, len, 8), false);
}

template <class C> C* jnum2date(int julian, C* out)
{
    // Tested before anything is written, so out keeps its content when null is returned.
    if (julian < JULIAN_1900_01_01) return nullptr;
    int y, m, d;
    julianDayToDate(julian, y, m, d);
    *putDate(out, y, m, d, '/') = 0;
    return out;
}

// Takes off whole months while at least one day is left for the next. Day 32 of 2023 leaves 1
// after January: 2023/02/01. Day 366 leaves 1 with month at 13: 2024/01/01 with rollOver,
// 2023/12/31 without.
template <class C> bool yearSerialDays(int year, int dayOfYear, C* out, bool rollOver)
{
    int rest = dayOfYear, month = 1;
    while (month <= 12 && rest - monthLength(year, month) >= 1) rest -= monthLength(year, month++);
    bool inYear = month <= 12;
    if (!inYear)
    {
        if (rollOver) ++year, month = 1;
        else month = 12, rest = 31;
    }
    *putDate(out, year, month, rest, '/') = 0;
    return inYear;
}

// Pass getYear and getMonth the same previousMonth, or year and month no longer belong together:
// 2018/01/31 with it gives 2017 and 12.
template <class C> int getYear(const C* text, bool previousMonth)
{
    size_t len = textLength(text);
    int y = (int)numberAt(text, len, 0);
    if (previousMonth && numberAt(text, len, 5) == 1) --y;
    return y;
}

template <class C> int getMonth(const C* text, bool previousMonth)
{
    int m = (int)numberAt(text, textLength(text), 5);
    if (previousMonth) --m;
    return m == 0 ? 12 : m;
}

template <class C> long strToLongDate(const C* text)
{
    size_t len = textLength(text);
    // Room for eight digits and the terminator. Positions 4 and 7 are skipped, so 2018/07/31
    // becomes 20180731; a text that ends early gives fewer digits, 2018/07 becoming 201807.
    C digits[9];
    size_t n = 0;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    {
        if (i >= len) break;
        digits[n++] = text[i];
    }
    digits[n] = 0;
    return (long)numberAt(digits, n, 0);
}

// value written with at least width digits, cut into groups joined by sep.
template <class C> C* groupedDigits(long value, int width, const int* groups, int count, char sep,
                                    C* out)
{
    char digits[24];
    // putNumber adds no terminator, so the returned end supplies the length. The padding keeps the
    // groups aligned: 93005 becomes 093005 and then 09:30:05.
    char* end = putNumber(digits, value, width);
    size_t n = (size_t)(end - digits), pos = 0;
    C* p = out;
    for (int g = 0; g < count; ++g)
    {
        if (g) *p++ = (C)sep;
        for (int i = 0; i < groups[g] && pos < n; ++i) *p++ = (C)digits[pos++];
    }
    *p = 0;
    return out;
}

template <class C> C* longToStrDate(long value, C* out)
{
    if (value == 0)
    {
        *putText(out, "0000/00/00") = 0;
        return out;
    }
    static const int groups[3] = {4, 2, 2};
    return groupedDigits(value, 8, groups, 3, '/', out);
}

template <class C> C* longToStrTime(long value, C* out)
{
    static const int groups[3] = {2, 2, 2};
    return groupedDigits(value, 6, groups, 3, ':', out);
}

template <class C> void nowText(C* buf, unsigned int size)
{
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    C text[40];
    // tm_year counts from 1900 and tm_mon from 0. The text stays unterminated because copyBounded
    // takes its length.
    C* p = putDate(text, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, '/');
    *p++ = ' ';
    p = putTime(p, t.tm_hour, t.tm_min, t.tm_sec);
    copyBounded(buf, size, text, (size_t)(p - text));
}

} // namespace

bool IsUrudosi(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int JDate2Num(const char16_t* text) { return jdate2num(text); }
int JDate2Num(const char* text) { return jdate2num(text); }

int julianDayNumber(int year, int month, int day) { return dayNumber(year, month, day, true); }

void julianDayToDate(int julian, int& year, int& month, int& day)
{
    // Days from 1970-01-01 turned into a civil date (era arithmetic over
    // 400-year cycles, valid for every day number).
    long long z = (long long)julian - 2440588 + 719468;
    // Years start on 1 March here, which puts the leap day at the end of a year. For 2444240, z is
    // 723120, era 4, doe 138732, yoe 379 and doy 306, which ends as 1980-01-01.
    long long era = floorDiv(z, 146097);
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    day = (int)(doy - (153 * mp + 2) / 5 + 1);
    month = (int)(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so their calendar year is one higher.
    year = (int)(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

const _TCHAR* JNum2Date(int julian)
{
    return jnum2date(julian, reinterpret_cast<_TCHAR*>(threadDateBuffer()));
}
char* JNum2Date(int julian, char* out) { return jnum2date(julian, out); }
char16_t* JNum2Date(int julian, char16_t* out) { return jnum2date(julian, out); }

bool GetDatefromYearSerialDays(int year, int dayOfYear, char* out, bool rollOver)
{
    return yearSerialDays(year, dayOfYear, out, rollOver);
}
bool GetDatefromYearSerialDays(int year, int dayOfYear, char16_t* out, bool rollOver)
{
    return yearSerialDays(year, dayOfYear, out, rollOver);
}

int GetDate(const char* text) { return (int)numberAt(text, textLength(text), 8); }
int GetDate(const char16_t* text) { return (int)numberAt(text, textLength(text), 8); }
int GetYear(const char* text, bool previousMonth) { return getYear(text, previousMonth); }
int GetYear(const char16_t* text, bool previousMonth) { return getYear(text, previousMonth); }
int GetMonth(const char* text, bool previousMonth) { return getMonth(text, previousMonth); }
int GetMonth(const char16_t* text, bool previousMonth) { return getMonth(text, previousMonth); }

long StrToLongDate(const char* text) { return strToLongDate(text); }
long StrToLongDate(const char16_t* text) { return strToLongDate(text); }

char* LongToStrDate(long value, char* out) { return longToStrDate(value, out); }
char16_t* LongToStrDate(long value, char16_t* out) { return longToStrDate(value, out); }
char* LongToStrTime(long value, char* out) { return longToStrTime(value, out); }
char16_t* LongToStrTime(long value, char16_t* out) { return longToStrTime(value, out); }

void dateTimeStr(char* buf, unsigned int size) { nowText(buf, size); }
void dateTimeStr(char16_t* buf, unsigned int size) { nowText(buf, size); }

} // namespace zelk::rtl
