/*
 * Checks the calendar functions on narrow and UTF-16 text: leap years, conversion between dates
 * and Julian day numbers, days counted within a year, and dates and times packed into integers.
 * Where both directions exist, a date turned into a number must come back as the same text. Wide
 * results pass through narrow() so that they compare as std::string.
 */
#include <zelk/rtl/calendar.h>

#include <boost/test/unit_test.hpp>

#include <string>

using namespace zelk::rtl;

namespace
{
// Keeps the low byte of each unit, which is enough for the digits and separators compared here;
// null gives an empty string.
std::string narrow(const char16_t* s)
{
    std::string r;
    for (; s && *s; ++s) r += (char)*s;
    return r;
}
} // namespace

BOOST_AUTO_TEST_SUITE(calendar)

BOOST_AUTO_TEST_CASE(leap_years)
{
    BOOST_TEST(IsUrudosi(2000));
    BOOST_TEST(IsUrudosi(2016));
    BOOST_TEST(!IsUrudosi(1900));
    BOOST_TEST(!IsUrudosi(2017));
    BOOST_TEST(IsUrudosi(1600));
}

BOOST_AUTO_TEST_CASE(julian_day_numbers)
{
    BOOST_TEST(JDate2Num(u"1900/01/01") == 2415021);
    BOOST_TEST(JDate2Num("1980/01/01") == 2444240);
    BOOST_TEST(JDate2Num("1979/12/31") == 2444239);
    // 2000 is a leap year, so 31 + 29 = 60 days; 1900 is not, so 31 + 28 = 59.
    BOOST_TEST(JDate2Num("2000/03/01") - JDate2Num("2000/01/01") == 60);
    BOOST_TEST(JDate2Num("1900/03/01") - JDate2Num("1900/01/01") == 59);
    // Month 00 is read as December of the same year.
    BOOST_TEST(JDate2Num("2017/00/01") == JDate2Num("2017/12/01"));
    BOOST_TEST(JDate2Num("9999-12-31") == 5373484);
    BOOST_TEST(JDate2Num("2018-07-31T10:00") == JDate2Num("2018/07/31"));
    // Months past 12 add 31 days each.
    BOOST_TEST(JDate2Num("2017/14/01") == JDate2Num("2017/12/01") + 31 + 31);
    // Before 1900 every year counts 365 days; the exact form counts leap days.
    BOOST_TEST(JDate2Num("1896/01/01") == 2415021 - 4 * 365);
    // 1896 has a 29 February, so the exact number lies one day earlier than the one from
    // JDate2Num.
    BOOST_TEST(julianDayNumber(1896, 1, 1) == 2415021 - 4 * 365 - 1);
    BOOST_TEST(julianDayNumber(1, 1, 1) == JULIAN_0001_01_01);
    BOOST_TEST(julianDayNumber(1970, 1, 1) == 2440588);

    const char* dates[] = {"1900/01/01", "1900/02/28", "1900/03/01", "1979/12/31",
                           "1980/01/01", "2000/02/29", "2000/03/01", "2016/02/29",
                           "2016/12/31", "2038/01/19", "9999/12/31"};
    for (const char* d : dates)
    {
        int j = JDate2Num(d);
        char n[16];
        BOOST_TEST(JNum2Date(j, n) == std::string(d));
        char16_t w[16];
        BOOST_TEST(narrow(JNum2Date(j, w)) == d);
        int y, m, dd;
        julianDayToDate(j, y, m, dd);
        BOOST_TEST(julianDayNumber(y, m, dd) == j);
    }
    // 2415020 is the day before 1900/01/01, the first day that JNum2Date turns into text.
    BOOST_TEST((JNum2Date(2415020) == nullptr));
    BOOST_TEST((JNum2Date(2415021) != nullptr));
    int y, m, d;
    julianDayToDate(JULIAN_0001_01_01, y, m, d);
    BOOST_TEST((y == 1 && m == 1 && d == 1));
}

BOOST_AUTO_TEST_CASE(year_serial_days)
{
    char out[20];
    // 2017 has no day 366, so the result is false; the last argument decides whether the text
    // stops at 31 December or runs on into the next year.
    BOOST_TEST(!GetDatefromYearSerialDays(2017, 366, out, false));
    BOOST_TEST(std::string(out) == "2017/12/31");
    BOOST_TEST(!GetDatefromYearSerialDays(2017, 366, out, true));
    BOOST_TEST(std::string(out) == "2018/01/01");
    BOOST_TEST(GetDatefromYearSerialDays(2016, 366, out, false));
    BOOST_TEST(std::string(out) == "2016/12/31");
    char16_t w[20];
    // Day 60 is 31 + 29 in a leap year, but one day past 31 + 28 in 2017.
    BOOST_TEST(GetDatefromYearSerialDays(2016, 60, w, false));
    BOOST_TEST(narrow(w) == "2016/02/29");
    BOOST_TEST(GetDatefromYearSerialDays(2017, 60, w, false));
    BOOST_TEST(narrow(w) == "2017/03/01");
}

BOOST_AUTO_TEST_CASE(date_parts_and_numbers)
{
    BOOST_TEST(GetDate("2018/07/31") == 31);
    // With true, 31 January 2018 answers December 2017, so year and month have to shift together.
    BOOST_TEST(GetYear(u"2018/01/31", true) == 2017);
    BOOST_TEST(GetYear("2018/02/28", true) == 2018);
    BOOST_TEST(GetMonth("2018/01/31", true) == 12);
    BOOST_TEST(GetMonth("2018/07/31", false) == 7);
    BOOST_TEST(GetMonth("2018/00/31", false) == 12);
    BOOST_TEST(GetDate("2018") == 0);
    BOOST_TEST(StrToLongDate("2018/07/31") == 20180731);
    BOOST_TEST(StrToLongDate(u"2018-07-31") == 20180731);
    char out[20];
    BOOST_TEST(std::string(LongToStrDate(20180731, out)) == "2018/07/31");
    BOOST_TEST(std::string(LongToStrDate(0, out)) == "0000/00/00");
    // The integer drops the leading zero of the hour: 93000 is 09:30:00.
    BOOST_TEST(std::string(LongToStrTime(93000, out)) == "09:30:00");
    char16_t w[20];
    BOOST_TEST(narrow(LongToStrTime(235959, w)) == "23:59:59");
    BOOST_TEST(narrow(LongToStrDate(101, w)) == "0000/01/01");
    char now[32];
    dateTimeStr(now, sizeof(now));
    BOOST_TEST(strlen(now) == 19u);
    BOOST_TEST(now[4] == '/');
    // Five bytes hold four characters and the terminator, so the text is cut.
    char small[5];
    dateTimeStr(small, sizeof(small));
    BOOST_TEST(strlen(small) == 4u);
}

BOOST_AUTO_TEST_SUITE_END()
