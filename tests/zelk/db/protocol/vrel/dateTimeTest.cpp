/*
 * Checks how text becomes a stored date or time integer and back again, for the local engine's
 * words and for the MySQL and MariaDB codecs. A typical case assigns text to a codec, compares the
 * low bytes of getValue with a literal image, then feeds that integer to a second codec and
 * compares the printed text. Both codecs need the same decimals and format flag, since these
 * decide the layout. The time stamp cases hold a timeZone object, because the zone is process-wide
 * state. The sorting case passes stored integers to comparison functions and checks the sign of
 * the result.
 */
#include <zelk/db/protocol/vrel/compare.h>
#include <zelk/db/protocol/vrel/dateTime.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>

#include "../../../../support/testSupport.h"

#include <boost/test/unit_test.hpp>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace zelk::db::protocol::vrel;

namespace
{

// A null pointer gives an empty string. Each unit is cut to one char, so the result is faithful
// for ASCII text, which is what the date strings consist of.
std::string narrow(const char16_t* s)
{
    std::string r;
    for (; s && *s; ++s) r += (char)*s;
    return r;
}

// The first n stored bytes of a stored form, in hexadecimal.
std::string storedHex(long long v, unsigned int n)
{
    static const char* d = "0123456789ABCDEF";
    std::string r;
    for (unsigned int i = 0; i < n; ++i)
    {
        // The first stored byte sits in the low bits of the integer, so 0x1EA580 with n = 3 prints
        // as "80 A5 1E". n must not exceed 8, the width of the value.
        unsigned char c = (unsigned char)(v >> (8 * i));
        if (i) r += ' ';
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

// Runs a test body under a time zone, restoring the process's own.
struct timeZone
{
    // Holds a meaningful value only when had is true.
    std::string saved;
    // Tells an unset TZ from an empty one, which the C library treats differently, so the
    // destructor can bring back the exact state.
    bool had;
    explicit timeZone(const char* tz)
    {
        const char* old = getenv("TZ");
        had = old != nullptr;
        // Copied before setenv, which may invalidate the pointer that getenv returned.
        if (had) saved = old;
        setenv("TZ", tz, 1);
        // The C library caches the zone; without this call, later conversions could still use the
        // previous one.
        tzset();
    }
    ~timeZone()
    {
        if (had) setenv("TZ", saved.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

// A POSIX zone rule, where the sign is inverted: CET-1 is one hour ahead of UTC. Summer time runs
// from the last Sunday in March to the last Sunday in October at 03:00. Spelling the rule out
// avoids a lookup in the system's zone files.
const char* const CENTRAL_EUROPE = "CET-1CEST,M3.5.0,M10.5.0/3";

} // namespace

BOOST_AUTO_TEST_SUITE(dateTime)

BOOST_AUTO_TEST_CASE(local_engine_words)
{
    btrDate d = atobtrd("2018/07/31");
    BOOST_TEST((d.dd == 31 && d.mm == 7 && d.yy == 2018));
    // The date word is year, month and day in descending bytes, so 2018/07/31 is 0x07E2071F and
    // plain integer comparison follows the calendar.
    BOOST_TEST(d.i == 2018 * 65536 + 7 * 256 + 31);
    // Both separators are accepted, and a time introduced by T or a space is ignored. A one-digit
    // month or another character after the day gives zero instead.
    BOOST_TEST(atobtrd(u"2018-07-31T10:00:00").i == d.i);
    BOOST_TEST(atobtrd("2018-07-31 10:00:00").i == d.i);
    BOOST_TEST(atobtrd("2018/7/31").i == 0);
    BOOST_TEST(atobtrd("2018-07-31X10").i == 0);
    BOOST_TEST(atobtrd((const char*)nullptr).i == 0);

    btrDateTime dt = atobtrs("2018-07-31 10:20:30");
    BOOST_TEST(dt.date.i == d.i);
    BOOST_TEST((dt.time.hh == 10 && dt.time.nn == 20 && dt.time.ss == 30 && dt.time.uu == 0));
    BOOST_TEST(atobtrs(u"2018-07-31T10:20:30").i64 == dt.i64);
    // A missing time part reads as midnight and leaves the date intact.
    BOOST_TEST(atobtrs("2018-07-31").time.i == 0);
    BOOST_TEST(atobtrs("2018-07-31").date.i == d.i);
    // The plain time parser takes hh:nn:ss with two digits each; a fraction or a short field makes
    // the whole word zero.
    BOOST_TEST(atobtrt("10:20:30.5").i == 0);
    BOOST_TEST(atobtrt("10:20:3").i == 0);

    char buf[32];
    // The last argument selects the ISO form with dashes and a T; the default prints slashes and a
    // space.
    BOOST_TEST(std::string(btrstoa(dt, buf, true)) == "2018-07-31T10:20:30");
    BOOST_TEST(std::string(btrstoa(dt, buf)) == "2018/07/31 10:20:30");
    char16_t w[32];
    BOOST_TEST(narrow(btrdtoa(d, w, true)) == "2018-07-31");
    BOOST_TEST(std::string(btrttoa(dt.time, buf)) == "10:20:30");
    BOOST_TEST(testsupport::U8(btrdtoa(d)) == "2018/07/31");
    // The cast selects the char overload, and a null buffer still has to yield readable text.
    BOOST_TEST(std::string(btrdtoa(d, (char*)nullptr)) == "2018/07/31");
    BOOST_TEST(testsupport::U8(btrstoa(dt, true)) == "2018-07-31T10:20:30");

    // Month 0 reads as 12 while the year stays 2018; it does not roll back to 2017.
    bdate b("2018/00/05");
    BOOST_TEST((b.year() == 2018 && b.month() == 12 && b.date() == 5));
    bdate c(d.i);
    BOOST_TEST(testsupport::U8(c.c_str()) == "2018/07/31");
    // The month text carries no leading zero, unlike the one inside c_str.
    BOOST_TEST(testsupport::U8(c.month_str()) == "7");
    BOOST_TEST(testsupport::U8(c.year_str()) == "2018");
    BOOST_TEST(c.btr_date() == d.i);

    btrDate today;
    today.i = getNowDate();
    // Depends on the machine's clock being set to 2024 or later.
    BOOST_TEST((today.yy >= 2024 && today.mm >= 1 && today.mm <= 12));
    btrTime now;
    now.i = getNowTime();
    BOOST_TEST((now.hh < 24 && now.uu < 100));
}

BOOST_AUTO_TEST_CASE(local_engine_time_stamps)
{
    // The earliest text is January 2, not January 1: the stamp counts from 0001-01-01 in UTC, so
    // in a zone ahead of UTC the first local midnight would fall before the zero point.
    const char* texts[] = {"1900/01/01 00:00:00", "1970/01/01 00:00:00", "2000/02/29 23:59:59",
                           "2018/07/31 10:20:30", "9999/12/31 23:59:59", "1600/02/29 12:00:00",
                           "0001/01/02 00:00:00"};
    // Covers no offset, a fixed offset ahead of UTC, and zones behind and ahead of it with summer
    // time. The integer may differ from zone to zone; the text must come back unchanged in each.
    for (const char* tz : {"UTC0", "JST-9", "EST5EDT,M3.2.0,M11.1.0", CENTRAL_EUROPE})
    {
        timeZone zone(tz);
        for (const char* t : texts)
        {
            btrTimeStamp ts(t);
            char out[32];
            char16_t wout[32];
            BOOST_TEST_CONTEXT(tz << " " << t)
            {
                BOOST_TEST(std::string(ts.toString(out)) == t);
                BOOST_TEST(narrow(ts.toString(wout)) == t);
                BOOST_TEST(btrTimeStamp(testsupport::T(t).c_str()).i64 == ts.i64);
            }
        }
    }
    timeZone zone("JST-9");
    // The bias is UTC minus local time in seconds, hence negative for a zone nine hours ahead: -9
    // * 3600.
    BOOST_TEST(timeZoneBias() == -32400);
    // 736905 days from 0001-01-01 to 2018-07-31, the time in UTC.
    btrTimeStamp ts("2018/07/31 10:20:30");
    // 10:20:30 is 37230 seconds; less the nine hours it is 4830, or 01:20:30 UTC. The factor
    // 10000000 makes the unit 100 nanoseconds. The ull suffix matters, as the product of days and
    // seconds already exceeds 32 bits.
    BOOST_TEST(ts.i64 == (736905ull * 86400 + 37230 - 32400) * 10000000ull);
    btrTimeStamp fromWords(atobtrd("2018/07/31"), atobtrt("10:20:30"));
    BOOST_TEST(fromWords.i64 == ts.i64);
    // The date alone is midnight.
    BOOST_TEST(btrTimeStamp("2018/07/31").i64 == (736905ull * 86400 - 32400) * 10000000ull);
}

BOOST_AUTO_TEST_CASE(mysql_dates)
{
    myDate d;
    d = "2018-07-31";
    // The day takes the low 5 bits, the month the next 4, and the year starts at bit 9.
    BOOST_TEST(d.getValue() == 31 + 7 * 32 + 2018 * 512);
    // Passing true asks for the local engine's date word instead of the MySQL layout; setValue
    // takes the same switch for the opposite direction.
    BOOST_TEST(d.getValue(true) == 2018 * 65536 + 7 * 256 + 31);
    char buf[16];
    BOOST_TEST(std::string(d.toString(buf, sizeof(buf))) == "2018-07-31");
    BOOST_TEST(std::string(d.toString(buf, sizeof(buf), true)) == "2018/07/31");
    myDate e;
    e.setValue(atobtrd("9999/12/31").i, true);
    char16_t w[16];
    BOOST_TEST(narrow(e.toString(w, 16)) == "9999-12-31");
    // 9999 * 512 + 12 * 32 + 31 is 0x4E1F9F, stored low byte first, unlike the time images tested
    // further down.
    BOOST_TEST(storedHex(e.getValue(), 3) == "9F 1F 4E");
    // Missing parts become zero and the parts before them are kept. A month or day with a single
    // digit counts as missing, so "2016-02-2" equals "2016-02", while fewer than four year digits
    // give the zero value.
    e = u"2016-02";
    BOOST_TEST(e.getValue() == 2016 * 512 + 2 * 32);
    e = u"2016-0";
    BOOST_TEST(e.getValue() == 2016 * 512);
    e = "2016-02-2";
    BOOST_TEST(e.getValue() == 2016 * 512 + 2 * 32);
    e = "201";
    BOOST_TEST(e.getValue() == 0);
    // A size of 5 leaves room for four characters and the terminator, so the text is cut there.
    BOOST_TEST(std::string(d.toString(buf, 5)) == "2018");
}

struct timeRow
{
    const char* text;
    // Digits after the decimal point, which must match the fraction written in text for the round
    // trip to reproduce it.
    int decimals;
    const char* mysql;   // MySQL 5.6 image
    const char* mariadb; // MariaDB image
};

BOOST_AUTO_TEST_CASE(time_images_and_round_trips)
{
    // MySQL packs hour, minute and second as 4096, 64 and 1 and sets the top bit: 10:20:30 is
    // 0xA51E, stored 80 A5 1E. Its fraction follows in whole bytes of two digits, so .123 becomes
    // 1230, or 04 CE. MariaDB stores (seconds + 3020400) * 10^decimals + fraction, high byte
    // first: 37230 + 3020400 is 0x2EA7DE. A zero time is the exception and is all zero bytes.
    const timeRow rows[] = {
        {"10:20:30.123", 3, "80 A5 1E 04 CE", "00 B6 3F BB AB"},
        {"10:20:30", 0, "80 A5 1E", "2E A7 DE"},
        {"00:00:00", 0, "80 00 00", "00 00 00"},
        {"00:00:00.000000", 6, "80 00 00 00 00 00", "00 00 00 00 00 00"},
        {"838:59:59", 0, "B4 6E FB", "5C 2C DF"},
        {"838:59:59.999999", 6, "B4 6E FB 0F 42 3F", "05 7E 7B BC F7 FF"},
        {"23:59:59.9", 1, "81 7E FB 5A", "01 DA 0F 5F"},
        {"01:02:03.45", 2, "80 10 83 2D", "12 06 72 39"},
        {"01:02:03.4567", 4, "80 10 83 11 D7", "07 0A 84 9E 87"},
        {"01:02:03.45678", 5, "80 10 83 06 F8 4C", "00 46 69 2E 31 4E"},
    };
    for (const timeRow& r : rows)
    {
        BOOST_TEST_CONTEXT(r.text << " d" << r.decimals)
        {
            // Three bytes plus one for each started pair of fraction digits: 3 digits need 5
            // bytes, 6 digits need 6.
            unsigned int n = myTimeStoredLen(r.decimals, true);
            myTime my(r.decimals, true);
            my = r.text;
            long long stored = my.getValue();
            BOOST_TEST(storedHex(stored, n) == r.mysql);
            BOOST_TEST(my.getValue() == stored); // reading never changes the value
            // A fresh object receives nothing but the stored integer, so the text below cannot
            // come from state left by parsing.
            myTime back(r.decimals, true);
            back.setValue(stored);
            char buf[32];
            BOOST_TEST(std::string(back.toString(buf, sizeof(buf))) == r.text);

            maTime ma(r.decimals, true);
            ma = testsupport::T(r.text).c_str();
            long long mstored = ma.getValue();
            BOOST_TEST(storedHex(mstored, n) == r.mariadb);
            maTime mback(r.decimals, true);
            mback.setValue(mstored);
            char16_t w[32];
            BOOST_TEST(narrow(mback.toString(w, 32)) == r.text);
            // The two codecs differ in their stored form only; the internal value for the same
            // time is equal.
            BOOST_TEST(mback.internalValue() == my.internalValue());
        }
    }
    // A MariaDB zero time written by the server (with its offset) reads zero.
    maTime zero(0, true);
    zero.setValue(0x70162E); // 3020400 big-endian
    BOOST_TEST(zero.internalValue() == 0);

    // Legacy format: hhmmss as one integer, no fraction.
    myTime legacy(0, false);
    legacy = "12:34:56";
    BOOST_TEST(legacy.getValue() == 123456);
    maTime maLegacy(0, false);
    maLegacy.setValue(123456);
    BOOST_TEST((maLegacy.hour() == 12 && maLegacy.minute() == 34 && maLegacy.second() == 56));

    // The local engine's time word.
    for (int d = 0; d <= 6; ++d)
    {
        myTime t(d, true);
        // Parsing leaves the hundredths in the low byte at zero, so OR-ing 45 sets them. The
        // second argument marks the input as a local engine word.
        t.setValue(atobtrt("10:20:30").i | 45, true);
        btrTime b;
        b.i = (int)t.getValue(true);
        // Hundredths are cut to the codec's digits, not rounded: 45 becomes 0 with no decimals, 40
        // with one, and stays 45 from two on.
        BOOST_TEST_CONTEXT("d" << d)
        BOOST_TEST((b.hh == 10 && b.nn == 20 && b.ss == 30 &&
                    b.uu == (d == 0 ? 0 : (d == 1 ? 40 : 45))));
    }

    // Short fractions count as written; longer ones are cut to the digits.
    myTime t(3, true);
    t = "10:20:30.5";
    // The fraction counts in units of the last digit kept, so .5 with three decimals is 500, not
    // 5.
    BOOST_TEST(t.fraction() == 500u);
    t = "10:20:30.12345";
    BOOST_TEST(t.fraction() == 123u);
    t = "10:20";
    BOOST_TEST((t.hour() == 10 && t.minute() == 20 && t.second() == 0));
    t = "";
    BOOST_TEST(t.internalValue() == 0);
}

BOOST_AUTO_TEST_CASE(datetime_images_and_round_trips)
{
    // MySQL packs (year * 13 + month) * 32 + day above a 17-bit time and sets the top bit:
    // 2018-07-31 gives 839743. MariaDB continues in mixed radix, 839743 * 86400 + 37230 =
    // 72553832430, or 10 E4 8B 9F EE, then scales by 10^decimals and adds the fraction. The zero
    // date row shows that MySQL still sets its top bit while MariaDB stores plain zeros.
    const timeRow rows[] = {
        {"2018-07-31 10:20:30", 0, "99 A0 7E A5 1E", "10 E4 8B 9F EE"},
        {"2018-07-31 10:20:30.123456", 6, "99 A0 7E A5 1E 01 E2 40", "01 01 C3 53 81 17 39 C0"},
        {"1900-01-02 00:00:00", 0, "98 1F 44 00 00", "0F E6 9C 13 00"},
        {"9999-12-31 23:59:59.9", 1, "FE F3 FF 7E FB 5A", "03 44 D9 65 FF FF"},
        {"1970-01-01 00:00:00.001", 3, "99 02 C2 00 00 00 0A", "00 40 66 97 E4 DC 01"},
        {"2016-02-29 12:00:00.99999", 5, "99 98 BA C0 00 0F 42 36", "00 19 BE EC 1A 45 AE 9F"},
        {"0000-00-00 00:00:00", 0, "80 00 00 00 00", "00 00 00 00 00"},
    };
    for (const timeRow& r : rows)
    {
        BOOST_TEST_CONTEXT(r.text << " d" << r.decimals)
        {
            unsigned int n = myDateTimeStoredLen(r.decimals, true);
            myDateTime my(r.decimals, true);
            my = r.text;
            long long stored = my.getValue();
            BOOST_TEST(storedHex(stored, n) == r.mysql);
            myDateTime back(r.decimals, true);
            back.setValue(stored);
            char buf[40];
            BOOST_TEST(std::string(back.toString(buf, sizeof(buf))) == r.text);

            maDateTime ma(r.decimals, true);
            ma = testsupport::T(r.text).c_str();
            long long mstored = ma.getValue();
            BOOST_TEST(storedHex(mstored, n) == r.mariadb);
            maDateTime mback(r.decimals, true);
            mback.setValue(mstored);
            char16_t w[40];
            BOOST_TEST(narrow(mback.toString(w, 40)) == r.text);
        }
    }
    myDateTime legacy(0, false);
    legacy = "2018-07-31 10:20:30";
    // The legacy form is the decimal digits of the text run together, yyyymmddhhmmss, which is why
    // it needs 8 bytes.
    BOOST_TEST(legacy.getValue() == 20180731102030ll);
    BOOST_TEST(myDateTimeStoredLen(0, false) == 8u);
    maDateTime maLegacy(0, false);
    maLegacy.setValue(20180731102030ll);
    char buf[40];
    BOOST_TEST(std::string(maLegacy.toString(buf, sizeof(buf))) == "2018-07-31 10:20:30");
    BOOST_TEST(std::string(maLegacy.dateStr(buf, sizeof(buf))) == "2018-07-31");
    BOOST_TEST(std::string(maLegacy.timeStr(buf, sizeof(buf))) == "10:20:30");

    myDateTime dt(2, true);
    dt = "2018-07-31 10:20:30.4";
    BOOST_TEST(dt.fraction() == 40u);
    dt.setTime("11:12:13.5");
    // setTime replaces the whole value: the date assigned before is cleared to zero, not kept.
    BOOST_TEST(std::string(dt.toString(buf, sizeof(buf))) == "0000-00-00 11:12:13.50");
    // Digits without separators are not taken as a date, whereas a missing day after "2018-07" is
    // simply zero.
    dt = "201807";
    BOOST_TEST(dt.internalValue() == 0);
    dt = "2018-07";
    BOOST_TEST((dt.year() == 2018 && dt.month() == 7 && dt.day() == 0));
    // Years the value cannot hold give the zero value, never a wrapped one.
    for (const char* text : {"999999999-01-01 00:00:00", "10000-01-01", "-2018-07-31 10:20:30",
                             "2147483647-12-31"})
    {
        BOOST_TEST_CONTEXT(text)
        {
            // Starts from a valid date, so that a rejected text which left the old value in place
            // would fail the check.
            dt = "2018-07-31";
            dt = text;
            BOOST_TEST(dt.internalValue() == 0);
            maDateTime ma(0, true);
            ma = testsupport::T(text).c_str();
            BOOST_TEST(ma.getValue() == 0);
        }
    }
    dt = "9999-12-31";
    BOOST_TEST((dt.year() == 9999 && dt.month() == 12 && dt.day() == 31));
    // The fraction bytes of a zero date are not read.
    myDateTime z(2, true);
    // The shift puts 0x63 in the sixth byte, the first one after the five date and time bytes,
    // which are all zero.
    z.setValue(0x6300000000ll << 8);
    BOOST_TEST(z.internalValue() == 0);
}

BOOST_AUTO_TEST_CASE(timestamp_images_and_text)
{
    // Text is local time while the stored seconds are UTC, so the expected numbers hold in this
    // zone alone.
    timeZone zone(CENTRAL_EUROPE);
    struct row
    {
        const char* text; // local time
        int decimals;
        unsigned int seconds;
        const char* mysql;
        const char* mariadb;
    };
    // Both forms begin with the seconds in four bytes, high byte first: 86400 is 00 01 51 80. The
    // fractions differ: MySQL pads to an even number of digits, so .12345 is 123450 (01 E2 3A),
    // while MariaDB stores the digits as they are, 12345 (00 30 39).
    const row rows[] = {
        // 1970-01-02 01:00 in Central Europe is 86400 seconds after the epoch.
        {"1970-01-02 01:00:00", 0, 86400, "00 01 51 80", "00 01 51 80"},
        {"1970-01-02 01:00:00.123", 3, 86400, "00 01 51 80 04 CE", "00 01 51 80 00 7B"},
        {"1970-01-02 01:00:00.1", 1, 86400, "00 01 51 80 0A", "00 01 51 80 01"},
        {"1970-01-02 01:00:00.999999", 6, 86400, "00 01 51 80 0F 42 3F", "00 01 51 80 0F 42 3F"},
        // Summer time: 12:00 CEST is 10:00 UTC.
        {"2018-07-31 12:00:00", 0, 1533031200u, "5B 60 33 20", "5B 60 33 20"},
        {"2018-01-31 12:00:00.12345", 5, 1517396400u, "5A 71 A1 B0 01 E2 3A", "5A 71 A1 B0 00 30 39"},
        {"2038-01-19 04:14:07", 0, 2147483647u, "7F FF FF FF", "7F FF FF FF"},
    };
    for (const row& r : rows)
    {
        BOOST_TEST_CONTEXT(r.text << " d" << r.decimals)
        {
            unsigned int n = myTimeStampStoredLen(r.decimals, true);
            myTimeStamp my(r.decimals, true);
            my = r.text;
            BOOST_TEST(my.seconds() == r.seconds);
            long long stored = my.getValue();
            BOOST_TEST(storedHex(stored, n) == r.mysql);
            myTimeStamp back(r.decimals, true);
            back.setValue(stored);
            char buf[40];
            BOOST_TEST(std::string(back.toString(buf, sizeof(buf))) == r.text);

            maTimeStamp ma(r.decimals, true);
            BOOST_TEST(ma.isMariaDB());
            ma = testsupport::T(r.text).c_str();
            long long mstored = ma.getValue();
            BOOST_TEST(storedHex(mstored, n) == r.mariadb);
            maTimeStamp mback(r.decimals, true);
            mback.setValue(mstored);
            char16_t w[40];
            BOOST_TEST(narrow(mback.toString(w, 40)) == r.text);
        }
    }
    // Every hour of a summer day and of a winter day survives its text.
    for (unsigned int base : {1530403200u, 1515110400u})
        for (unsigned int h = 0; h < 24; ++h)
        {
            myTimeStamp a(0, true);
            // Sets the seconds directly, so the printed text is tested without relying on the
            // parser that b uses next.
            a.setParts(base + h * 3600, 0);
            char text[40];
            a.toString(text, sizeof(text));
            myTimeStamp b(0, true);
            b = text;
            BOOST_TEST(b.seconds() == a.seconds(), text);
        }

    myTimeStamp zero(0, true);
    char buf[40];
    // Zero seconds means no date, so it prints as zeros and not as the epoch's local time.
    BOOST_TEST(std::string(zero.toString(buf, sizeof(buf))) == "0000-00-00 00:00:00");
    myTimeStamp zero6(6, true);
    BOOST_TEST(std::string(zero6.toString(buf, sizeof(buf))) == "0000-00-00 00:00:00.000000");
    // The fraction of a zero time stamp is not read.
    zero6.setValue(0x3F420F00000000ll);
    BOOST_TEST(zero6.internalValue() == 0);
    myTimeStamp legacy(0, false);
    legacy = "2018-07-31 12:00:00";
    // The legacy form is the bare count of seconds since the epoch.
    BOOST_TEST(legacy.getValue() == 1533031200ll);
    BOOST_TEST(std::string(legacy.dateStr(buf, sizeof(buf))) == "2018-07-31");
    BOOST_TEST(std::string(legacy.timeStr(buf, sizeof(buf))) == "12:00:00");
    // Before the epoch there is no time stamp.
    legacy = "1969-12-31 23:00:00";
    BOOST_TEST(legacy.getValue() == 0);
}

BOOST_AUTO_TEST_CASE(codecs_copy_settings_and_value)
{
    maTime a(3, true);
    a = "01:02:03.004";
    // Built with other decimals and the other format on purpose: assignment has to carry the
    // settings along with the value, or b would encode the same time differently.
    maTime b(0, false);
    b = a;
    BOOST_TEST(b.getValue() == a.getValue());
    myTime& base = b;
    BOOST_TEST(base.getValue() == a.getValue()); // the MariaDB form through the base
    maDateTime c(6, true);
    c = "2018-07-31 10:20:30.000001";
    maDateTime d(c);
    BOOST_TEST(d.getValue() == c.getValue());
    BOOST_TEST(d.getValue() == d.getValue());
}

// Text -> stored bytes -> text at every precision, in both forms and the
// legacy one, for the smallest and largest values of each codec.
BOOST_AUTO_TEST_CASE(every_precision_round_trips)
{
    // With no offset, the stamp texts below line up with the limits of the unsigned 32-bit
    // seconds.
    timeZone zone("UTC0");
    // Appends the first d of the given digits, and no point when d is 0: "123456" with d = 3 adds
    // ".123". digits must hold at least d characters.
    auto withFraction = [](const char* base, const char* digits, int d) {
        std::string t = base;
        if (d) t += "." + std::string(digits, (size_t)d);
        return t;
    };
    // The legacy format has no fraction, so it runs with zero decimals only.
    for (int legacy = 0; legacy < 2; ++legacy)
        for (int d = 0; d <= (legacy ? 0 : 6); ++d)
        {
            bool fmt = !legacy;
            const std::string times[] = {withFraction("00:00:00", "000000", d),
                                         withFraction("00:00:01", "000001", d),
                                         withFraction("838:59:59", "999999", d)};
            const std::string dateTimes[] = {withFraction("0000-00-00 00:00:00", "000000", d),
                                             withFraction("1970-01-01 00:00:00", "000001", d),
                                             withFraction("2000-02-29 12:34:56", "123456", d),
                                             withFraction("9999-12-31 23:59:59", "999999", d)};
            // Starts at second 1, because second 0 stands for the zero date; 2106-02-07 06:28:15
            // is 4294967295, the largest 32-bit count.
            const std::string stamps[] = {withFraction("1970-01-01 00:00:01", "000001", d),
                                          withFraction("2016-02-29 23:59:59", "500000", d),
                                          withFraction("2106-02-07 06:28:15", "999999", d)};
            char buf[48];
            for (const std::string& t : times)
            {
                BOOST_TEST_CONTEXT("time " << t << " d" << d << (legacy ? " legacy" : ""))
                {
                    myTime a(d, fmt), b(d, fmt);
                    a = t.c_str();
                    b.setValue(a.getValue());
                    BOOST_TEST(std::string(b.toString(buf, sizeof(buf))) == t);
                    maTime c(d, fmt), e(d, fmt);
                    c = t.c_str();
                    e.setValue(c.getValue());
                    BOOST_TEST(std::string(e.toString(buf, sizeof(buf))) == t);
                }
            }
            for (const std::string& t : dateTimes)
            {
                BOOST_TEST_CONTEXT("datetime " << t << " d" << d << (legacy ? " legacy" : ""))
                {
                    myDateTime a(d, fmt), b(d, fmt);
                    a = t.c_str();
                    b.setValue(a.getValue());
                    BOOST_TEST(std::string(b.toString(buf, sizeof(buf))) == t);
                    maDateTime c(d, fmt), e(d, fmt);
                    c = t.c_str();
                    e.setValue(c.getValue());
                    BOOST_TEST(std::string(e.toString(buf, sizeof(buf))) == t);
                }
            }
            for (const std::string& t : stamps)
            {
                BOOST_TEST_CONTEXT("timestamp " << t << " d" << d << (legacy ? " legacy" : ""))
                {
                    myTimeStamp a(d, fmt), b(d, fmt);
                    a = t.c_str();
                    b.setValue(a.getValue());
                    BOOST_TEST(std::string(b.toString(buf, sizeof(buf))) == t);
                    maTimeStamp c(d, fmt), e(d, fmt);
                    c = t.c_str();
                    e.setValue(c.getValue());
                    BOOST_TEST(std::string(e.toString(buf, sizeof(buf))) == t);
                }
            }
        }
}

// Stored images of every precision order as their texts do, compared with
// the function that getCompFunc chooses for the type and stored length.
BOOST_AUTO_TEST_CASE(stored_images_sort_chronologically)
{
    struct rows
    {
        // Three pairs per precision: left before right, one text used on both sides, and left
        // after right.
        const char *lessL, *lessR, *equal, *moreL, *moreR;
    };
    // Indexed by decimals, with fractions of exactly that many digits. From one decimal on, the
    // fraction itself has to decide the order in the less pair.
    const rows byDecimals[7] = {
        {"00:00:59", "16:59:00", "00:00:01", "16:59:00", "00:00:59"},
        {"00:00:59.1", "00:00:59.2", "00:00:59.1", "00:00:59.1", "00:00:59.0"},
        {"00:00:59.01", "00:00:59.02", "00:00:59.01", "00:00:59.01", "00:00:59.00"},
        {"00:00:59.001", "00:00:59.002", "00:00:59.001", "00:00:59.001", "00:00:59.000"},
        {"00:00:59.0000", "00:00:59.0001", "00:00:59.0001", "00:00:59.0001", "00:00:59.0000"},
        {"00:00:59.00001", "00:00:59.00002", "00:00:59.00001", "00:00:59.00001", "00:00:59.00000"},
        {"01:00:59.999999", "10:00:59.100001", "00:00:59.000001", "10:00:59.000000", "10:00:58.999999"},
    };
    auto check = [](auto makeL, auto makeR, unsigned char code, unsigned int len, const rows& r,
                    const std::string& prefix) {
        compFunc f = getCompFunc(code, (unsigned short)len, eEqual, 0);
        // Stops the case here, since f is called through the pointer below.
        BOOST_TEST_REQUIRE(f != nullptr);
        const std::pair<std::pair<const char*, const char*>, int> cases[] = {
            {{r.lessL, r.lessR}, -1}, {{r.equal, r.equal}, 0}, {{r.moreL, r.moreR}, 1}};
        for (auto& c : cases)
        {
            // The comparison reads raw memory, so this relies on a little-endian machine, where
            // the low byte of the integer, the first stored byte, lies at its address.
            long long l = makeL(prefix + c.first.first), rr = makeR(prefix + c.first.second);
            int v = f((const char*)&l, (const char*)&rr, len);
            // A comparison function promises a sign, not a size, so the result is reduced to -1, 0
            // or 1 before it is checked.
            BOOST_TEST_CONTEXT("code " << (int)code << " len " << len << " " << prefix
                                       << c.first.first << " / " << c.first.second)
            BOOST_TEST(((v > 0) - (v < 0)) == c.second);
        }
    };
    timeZone zone(CENTRAL_EUROPE);
    for (int maria = 0; maria < 2; ++maria)
    {
        for (int d = -1; d <= 6; ++d) // -1: the legacy format
        {
            // The legacy format shares the row without fractions.
            int dec = d < 0 ? 0 : d;
            bool fmt = d >= 0;
            const rows& r = byDecimals[dec];
            auto time = [&](const std::string& t) {
                if (maria)
                {
                    maTime v(dec, fmt);
                    v = testsupport::T(t.c_str()).c_str();
                    return v.getValue();
                }
                myTime v(dec, fmt);
                v = testsupport::T(t.c_str()).c_str();
                return v.getValue();
            };
            auto dateTime = [&](const std::string& t) {
                if (maria)
                {
                    maDateTime v(dec, fmt);
                    v = t.c_str();
                    return v.getValue();
                }
                myDateTime v(dec, fmt);
                v = t.c_str();
                return v.getValue();
            };
            auto stamp = [&](const std::string& t) {
                if (maria)
                {
                    maTimeStamp v(dec, fmt);
                    v = t.c_str();
                    return v.getValue();
                }
                myTimeStamp v(dec, fmt);
                v = t.c_str();
                return v.getValue();
            };
            // New images are stored high byte first and can be ordered byte by byte. Legacy
            // integers are stored low byte first and need a numeric comparison: 00:00:59 is 59
            // (3B) and 16:59:00 is 165900 (0C 88 02), which bytes alone would put the wrong way
            // round. MariaDB values use the same type codes.
            check(time, time, fmt ? ft_mytime : ft_mytime_num_cmp, myTimeStoredLen(dec, fmt), r, "");
            check(dateTime, dateTime, fmt ? ft_mydatetime : ft_mydatetime_num_cmp,
                  myDateTimeStoredLen(dec, fmt), r, "1900-01-02 ");
            // The second of January keeps the stamps positive: 00:00:01 on January 1 in this zone
            // is still before the epoch and would turn into zero.
            check(stamp, stamp, fmt ? ft_mytimestamp : ft_mytimestamp_num_cmp,
                  myTimeStampStoredLen(dec, fmt), r, "1970-01-02 ");
        }
    }
    compFunc f = getCompFunc(ft_mydate, 3, eEqual, 0);
    myDate a, b;
    a = "1900-01-01";
    b = "1900-01-02";
    // The three-byte date fits an int, whose low bytes are what the function reads.
    int l = a.getValue(), r = b.getValue();
    BOOST_TEST(f((const char*)&l, (const char*)&r, 3) < 0);
    BOOST_TEST(f((const char*)&r, (const char*)&l, 3) > 0);
    BOOST_TEST(f((const char*)&l, (const char*)&l, 3) == 0);
}

BOOST_AUTO_TEST_SUITE_END()
