// Field values end to end: every numeric, date and decimal type written by
// typed setters, texts, doubles and the engine's text store, read back
// through every getter and seen through plain SQL; time values of every
// precision with the automatic time stamp; null bits and default records;
// set, enum and bit columns of a table made by SQL text; a schema-less
// database; the create statements of a table and a view.

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/dateTime.h>
#include <zelk/rtl/strutil.h>

#include <cmath>
#include <ctime>
#include <thread>

using namespace clienttest;
using testsupport::T;

namespace
{

// Runs each suite case against a database of its own, which the fixture creates and drops. A case
// first defines its table through a create function, then opens it and sets fields by number, so
// the checks depend on the order in which the fields were added. After a write, seekId clears the
// record buffer and reads the row again, so the checks see what the server holds and not what was
// just set. The same expected values serve each way of writing, and the plain SQL connection gives
// a second view that does not pass through the getters.
struct checkDatabase
{
    std::string name = dbName("qmc_v3");
    dbPtr db;
    checkDatabase() { createAndOpen(db, name); }
    // This body runs before the members are destroyed, so the drop goes through the plain
    // connection while db still exists.
    ~checkDatabase() { sql().dropDatabase(name); }
    dbdef* def() { return db->dbDef(); }
    // Names key 0 as the primary key before that key exists. The caller still has to add the
    // fields and key 0 and then call saveTable.
    tabledef* newTable(short n, const char* tname)
    {
        tabledef* td = addTable(def(), n, tname, tname, 22);
        td->primaryKeyNum = 0;
        return td;
    }
    // Selects key 0, the id key, because seekId and the reads by id go through the current key.
    // The pointer is handed on to the caller, and the cases here put it in a tablePtr.
    table* open(short n, short mode = 0)
    {
        table* tb = db->openTable(n, mode, true);
        BOOST_REQUIRE_EQUAL(db->stat(), 0);
        BOOST_REQUIRE(tb);
        tb->setKeyNum(0);
        return tb;
    }
    // Reads one column as text past the client's field code; a null comes back as the text NULL.
    // The backquotes are needed for column names such as double8.0 and int.
    std::string plain(const std::string& column, const std::string& tname, int id)
    {
        return sqlValue("SELECT `" + column + "` FROM `" + name + "`.`" + tname + "` WHERE id = " + std::to_string(id));
    }
};

/* ----- fieldtest ------------------------------------------------------------------------------ */

void createFieldTest(checkDatabase& c)
{
    // The running number n fixes the layout that the checks rely on: id is 0, the signed integers
    // are 1 to 5, the unsigned 6 to 10, year 11, the logicals 12 and 13, date 14, the floats 15 to
    // 18 and the decimals 19 to 26.
    dbdef* def = c.def();
    c.newTable(1, "fieldtest");
    short n = 0;
    addField(def, 1, n++, "id", ft_integer, 4);
    const int widths[] = {1, 2, 3, 4, 8};
    for (int w : widths)
    {
        char name[32];
        snprintf(name, sizeof(name), "int_%d_byte", w);
        fielddef* fd = addField(def, 1, n++, name, ft_integer, (unsigned short)w);
        // Only the 4 and 8 byte integers get a default, the lowest value of their range. It is
        // unlike the zero of the other fields, so a cleared record shows whether defaults were
        // applied.
        if (w == 4) fd->setDefaultValue((long long)INT32_MIN);
        if (w == 8) fd->setDefaultValue((long long)INT64_MIN);
    }
    for (int w : widths)
    {
        char name[32];
        snprintf(name, sizeof(name), "uint_%d_byte", w);
        fielddef* fd = addField(def, 1, n++, name, ft_uinteger, (unsigned short)w);
        if (w == 4) fd->setDefaultValue((long long)4294967295LL);
        // The setter takes a signed number, so -1 stands for the highest unsigned value: the same
        // 64 bits read as 18446744073709551615.
        if (w == 8) fd->setDefaultValue((long long)-1);
    }
    addField(def, 1, n++, "year", ft_myyear, 1);
    addField(def, 1, n++, "logical1", ft_logical, 1);
    addField(def, 1, n++, "logical2", ft_logical, 2);
    addField(def, 1, n++, "date", ft_mydate, 3);
    addField(def, 1, n++, "double4.0", ft_float, 4);
    addField(def, 1, n++, "double4.4", ft_float, 4)->decimals = 4;
    addField(def, 1, n++, "double8.0", ft_float, 8);
    // The decimals decide how the text comes back, not the field's name: with 15 of them
    // 0.1234567890123 reads as 0.123456789012300.
    addField(def, 1, n++, "double8.5", ft_float, 8)->decimals = 15;
    // Pairs of total digits and decimals, used twice through i % 4, so that dec1 and dec5 have the
    // same form and take values of opposite sign. 65 is the largest number of digits a MySQL
    // decimal can have, and 11 with 11 leaves no digit before the point.
    const int digits[4][2] = {{15, 5}, {65, 30}, {1, 0}, {11, 11}};
    for (int i = 0; i < 8; ++i)
    {
        char name[16];
        snprintf(name, sizeof(name), "dec%d", i + 1);
        addField(def, 1, n++, name, ft_mydecimal, 1)->setDecimalDigits(digits[i % 4][0], digits[i % 4][1]);
    }
    addKey(def, 1, 0, {{0, 0x0102}});
    saveTable(def, 1);
}

// The packed form of a MySQL date: year * 512 + month * 32 + day, here 1031680 + 352 + 10.
const int DATE_VALUE = 1032042; // 2015-11-10
const double D18 = 0.1234567890123;
// One value for each of dec1 to dec8; the last four are the first four negated. Each must fit the
// digits of its field, so the fourth stays below 1.
const double DECS[8] = {1234567890.12345, 5.0000010000500001, 3, 0.2345678901,
                        -1234567890.12345, -5.0000010000500001, -3, -0.2345678901};

void checkFieldValues(table* tb)
{
    // The integer getters are chosen to hold the value: 4294967294 of the unsigned 4 byte field is
    // above the range of int and is read with getFV64.
    BOOST_TEST(tb->getFVbyt((short)1) == 127);
    BOOST_TEST(tb->getFVsht((short)2) == 32767);
    BOOST_TEST(tb->getFVint((short)3) == -8388608);
    BOOST_TEST(tb->getFVint((short)4) == 2147483647);
    BOOST_TEST(tb->getFV64((short)5) == 9223372036854775807LL);
    BOOST_TEST(tb->getFVsht((short)6) == 254);
    BOOST_TEST(tb->getFVint((short)7) == 65534);
    BOOST_TEST(tb->getFVint((short)8) == 16777214);
    BOOST_TEST(tb->getFV64((short)9) == 4294967294LL);
    // getFV64 is signed and gives -2 for these bits; the cast turns it back into
    // 18446744073709551614.
    BOOST_TEST((unsigned long long)tb->getFV64((short)10) == 18446744073709551614ull);
    // A MySQL year column keeps one byte, counted from 1900, so 2000 is stored as 100; the getter
    // has to give the full year.
    BOOST_TEST(tb->getFVsht((short)11) == 2000);
    BOOST_TEST(tb->getFVbyt((short)12) == 254);
    BOOST_TEST(tb->getFVint((short)13) == 65000);
    BOOST_TEST(tb->getFVint((short)14) == DATE_VALUE);
    BOOST_TEST(tb->getFVint((short)15) == -1234);
    BOOST_TEST(tb->getFV64((short)17) == -12345678);
    // Reading a decimal as an integer drops the fraction towards zero: -5.000001 gives -5, and
    // both 0.2345678901 and its negative give 0.
    const long long truncated[8] = {1234567890, 5, 3, 0, -1234567890, -5, -3, 0};
    for (int i = 0; i < 8; ++i) BOOST_TEST(tb->getFV64((short)(19 + i)) == truncated[i]);

    // A double cannot hold this number; the literal and the value read both round to 2 to the
    // power 63, so the exact comparison holds. On the next line both sides round to 2 to the power
    // 64.
    BOOST_TEST(tb->getFVdbl((short)5) == 9223372036854775807.0);
    BOOST_TEST(tb->getFVdbl((short)10) == 18446744073709551615.0 - 1);
    BOOST_TEST(tb->getFVdbl((short)14) == (double)DATE_VALUE);
    BOOST_TEST(tb->getFVflt((short)15) == -1234.0f);
    // Compared as float, since 1234.1234 has no exact binary form and the double literal would
    // differ from the stored 4 byte value.
    BOOST_TEST(tb->getFVflt((short)16) == 1234.1234f);
    BOOST_TEST(tb->getFVdbl((short)17) == -12345678.0);
    BOOST_TEST(std::fabs(tb->getFVdbl((short)18) - D18) < 1e-9);
    for (int i = 0; i < 8; ++i) BOOST_TEST(tb->getFVdbl((short)(19 + i)) == DECS[i]);

    // Indexed by field number; a null pointer means the text of that field is not checked. Float
    // and decimal texts carry the decimals of the field's definition, so dec4 with 11 decimals
    // gives 0.23456789010 with a trailing zero.
    const char* texts[27] = {nullptr, "127", nullptr, "-8388608", nullptr, "9223372036854775807", "254", nullptr,
                             "16777214", nullptr, "18446744073709551614", "2000", "254", "65000", "2015-11-10",
                             "-1234", "1234.1234", "-12345678", "0.123456789012300", "1234567890.12345",
                             "5.000001000050000100000000000000", "3", "0.23456789010", "-1234567890.12345",
                             "-5.000001000050000100000000000000", "-3", "-0.23456789010"};
    for (short i = 1; i < 27; ++i)
        if (texts[i]) BOOST_TEST(u8(tb->getFVstr(i)) == texts[i], "field " << i);
}

// The plain SQL view of a record of fieldtest.
void checkPlainValues(checkDatabase& c, int id)
{
    // The two arrays run in parallel: a column added here needs its expected text at the same
    // place in the next one.
    const char* cols[] = {"int_1_byte", "int_3_byte", "int_8_byte", "uint_8_byte", "year", "logical2",
                          "date", "double8.0", "dec2", "dec8"};
    const char* want[] = {"127", "-8388608", "9223372036854775807", "18446744073709551614", "2000", "65000",
                          "2015-11-10", "-12345678", "5.000001000050000100000000000000", "-0.23456789010"};
    for (size_t i = 0; i < sizeof(cols) / sizeof(cols[0]); ++i)
        BOOST_TEST(c.plain(cols[i], "fieldtest", id) == want[i], cols[i] << " of " << id);
}

// The decimals as doubles, the two of 30 decimals as texts.
void setDecimals(table* tb)
{
    // Fields 20 and 24 keep 30 decimals, while a double carries about 17 significant digits.
    // Digits beyond those could differ from the expected text, so these two are set from text.
    for (int i = 0; i < 8; ++i)
        if (i == 1 || i == 5)
            tb->setFV((short)(19 + i), T(i == 1 ? "5.000001000050000100000000000000" : "-5.000001000050000100000000000000").c_str());
        else
            tb->setFV((short)(19 + i), DECS[i]);
}

void seekId(table* tb, int id)
{
    // Clearing first removes the values just written, so a seek that brought nothing could not
    // pass for a good read. It needs a field called id and a key on it as the current key. A
    // failed seek ends the case, since later checks would read an empty record.
    tb->clearBuffer(defaultNull);
    tb->setFV(_T("id"), id);
    tb->seek();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
}

/* ----- timetest --------------------------------------------------------------------------- */

const char* timeText(int d)
{
    // The fractions differ from one precision to the next (34, 987, 123456), so a value read with
    // the wrong precision cannot match by chance. Any d other than 0, 2 and 3 gets the text with
    // six decimals.
    return d == 0 ? "23:41:12" : d == 2 ? "23:41:12.34" : d == 3 ? "23:41:12.987" : "23:41:12.123456";
}
const char* dateTimeText(int d)
{
    return d == 0 ? "2015-11-09 12:31:56" : d == 2 ? "2015-11-09 12:31:56.98" : d == 3 ? "2015-11-09 12:31:56.987"
                                                                                       : "2015-11-09 12:31:56.123456";
}
// Decimals of groups 1 to 4. Fields n, n + 4 and n + 8 of timetest are the time, date-time and
// time stamp of group n, and the field list in createTimeTest has to keep this order.
const int GROUP_DECIMALS[4] = {3, 0, 2, 6};

void createTimeTest(checkDatabase& c)
{
    dbdef* def = c.def();
    tabledef* td = c.newTable(2, "timetest");
    td->targetIsMariaDB = 1;
    td->targetMinor = 11;
    // The length is the base size of the type plus the bytes of the fraction: 3 for a time, 5 for
    // a date-time, 4 for a time stamp, and 0, 1, 2 or 3 more for 0, 2, 3 or 6 decimals. So a time
    // with 3 decimals has length 3 + 2 = 5.
    const struct { const char* name; unsigned char type; unsigned short len; int dec; bool nullable; } f[] = {
        {"id", ft_integer, 4, 0, false},           {"time5", ft_mytime, 5, 3, false},
        {"time3", ft_mytime, 3, 0, false},         {"time4", ft_mytime, 4, 2, false},
        {"time6", ft_mytime, 6, 6, false},         {"datetime7", ft_mydatetime, 7, 3, false},
        {"datetime5", ft_mydatetime, 5, 0, false}, {"datetime6", ft_mydatetime, 6, 2, false},
        {"datetime8", ft_mydatetime, 8, 6, false}, {"timestamp6", ft_mytimestamp, 6, 3, false},
        {"timestamp4", ft_mytimestamp, 4, 0, true}, {"timestamp5", ft_mytimestamp, 5, 2, true},
        {"timestamp7", ft_mytimestamp, 7, 6, true}};
    for (short i = 0; i < 13; ++i)
    {
        fielddef* fd = addField(def, 2, i, f[i].name, f[i].type, f[i].len);
        fd->decimals = (uint8_t)f[i].dec;
        // Leaves timestamp6, field 9, as the only time stamp that is not nullable; it is the one
        // whose automatic stamp the test looks at.
        if (f[i].nullable) fd->setNullable(true, true);
    }
    addKey(def, 2, 0, {{0, 0x0102}});
    saveTable(def, 2);
}

// The stored forms of the time, date-time and time-stamp texts of group n.
struct timeValues
{
    int d;
    long long time, dateTime, timeStamp;
    // n is a group from 1 to 4, not an index from 0. Each text is parsed by a value class of the
    // same precision, and its internal value is the integer that setFV takes and getFV64 must
    // return.
    explicit timeValues(int n) : d(GROUP_DECIMALS[n - 1])
    {
        myTime t(d, true);
        t = timeText(d);
        myDateTime dt(d, true);
        dt = dateTimeText(d);
        myTimeStamp ts(d, true);
        // Takes the same text as the date-time, but keeps an instant, so its internal value is
        // held apart from dateTime.
        ts = dateTimeText(d);
        time = t.internalValue();
        dateTime = dt.internalValue();
        timeStamp = ts.internalValue();
    }
};

void setTimeValues(table* tb)
{
    // One pass fills a whole group: for n = 2 these are fields 2, 6 and 10, all without decimals.
    for (int n = 1; n <= 4; ++n)
    {
        const timeValues v(n);
        tb->setFV((short)n, v.time);
        tb->setFV((short)(n + 4), v.dateTime);
        tb->setFV((short)(n + 8), v.timeStamp);
    }
}

void checkTimeValues(table* tb)
{
    for (int n = 1; n <= 4; ++n)
    {
        // The expected values are built again from the texts, so the check needs nothing from the
        // writer and also serves for records filled by the text store.
        const timeValues v(n);
        const int d = v.d;
        BOOST_TEST(tb->getFV64((short)n) == v.time, "time, decimals " << d);
        BOOST_TEST(tb->getFV64((short)(n + 4)) == v.dateTime, "date-time, decimals " << d);
        BOOST_TEST(tb->getFV64((short)(n + 8)) == v.timeStamp, "time stamp, decimals " << d);
        BOOST_TEST(u8(tb->getFVstr((short)n)) == timeText(d));
        BOOST_TEST(u8(tb->getFVstr((short)(n + 4))) == dateTimeText(d));
        BOOST_TEST(u8(tb->getFVstr((short)(n + 8))) == dateTimeText(d));
    }
}

/* ----- nulltest ---------------------------------------------------------------------------- */

void createNullTest(checkDatabase& c, bool nullable, bool stamps)
{
    // With nullable true, each field but id can be null and stamps has no effect. With nullable
    // false, fd5, fd8 and fd11 become not null, and stamps then adds the stamp on update to fd10
    // and fd11.
    dbdef* def = c.def();
    c.newTable(1, "nulltest");
    addField(def, 1, 0, "id", ft_integer, 4);
    // The second argument says whether a cleared record starts with the field null. It is true
    // here and false for fd5 and fd6, which start with their default values.
    for (short i = 1; i <= 4; ++i)
        addField(def, 1, i, ("fd" + std::to_string(i)).c_str(), ft_integer, 4)->setNullable(true, true);
    fielddef* fd = addField(def, 1, 5, "fd5", ft_integer, 4);
    fd->setNullable(nullable, false);
    fd->setDefaultValue((long long)-1);
    fd = addField(def, 1, 6, "fd6", ft_myvarchar, 49);
    fd->setNullable(true, false);
    // A text that is also a number, so checkDefaults can read the varchar default through getFV64
    // as -123456.
    fd->setDefaultValue("-123456");
    addField(def, 1, 7, "fd7", ft_myvarbinary, 51)->setNullable(true, true);
    fd = addField(def, 1, 8, "fd8", ft_mytimestamp, 7);
    fd->setNullable(nullable, true);
    fd->decimals = 6;
    fd = addField(def, 1, 9, "fd9", ft_mydatetime, 6);
    fd->setNullable(true, true);
    fd->decimals = 2;
    fd = addField(def, 1, 10, "fd10", ft_mytimestamp, 7);
    fd->setNullable(true, true);
    fd->decimals = 6;
    if (!nullable && stamps)
    {
        // Even with this default fd10 still starts as null in a cleared record, as checkDefaults
        // expects.
        fd->setDefaultValue(1.0);
        fd->setTimeStampOnUpdate(true);
    }
    fd = addField(def, 1, 11, "fd11", ft_mydatetime, 8);
    fd->setNullable(nullable, true);
    fd->decimals = 6;
    if (!nullable && stamps) fd->setTimeStampOnUpdate(true);
    addField(def, 1, 12, "fd12", ft_myyear, 1)->setNullable(true, true);
    addKey(def, 1, 0, {{0, 0x0102}});
    addKey(def, 1, 1, {{1, 0x0102}});
    saveTable(def, 1);
}

// Null by default, and the integer each field then reads.
void checkDefaults(table* tb, bool nullable)
{
    tb->clearBuffer(defaultNull);
    for (short i = 1; i < 13; ++i)
    {
        // Fields 5 and 6 start with a value in either form of the table; 8 and 11 start null only
        // when the table was made with nullable true. For nullable false the fields 1 to 4, 7, 9,
        // 10 and 12 are therefore null.
        bool wantNull = i != 5 && i != 6 && (nullable || (i != 8 && i != 11));
        BOOST_TEST(tb->getFVNull(i) == wantNull, "field " << i);
        long long want = i == 5 ? -1 : i == 6 ? -123456 : 0;
        if (i != 8) BOOST_TEST(tb->getFV64(i) == want, "field " << i);
    }
}

// The format must hold exactly one floating conversion. Integers passed by callers, such as -1234,
// become doubles at the call, which the f conversions need. A text longer than the buffer would be
// cut.
_tstring fmt(const char* f, double v)
{
    char b[128];
    snprintf(b, sizeof(b), f, v);
    return T(b);
}

} // namespace

// Boost builds the fixture anew for each case, so cases can reuse table number 1 for different
// tables.
BOOST_FIXTURE_TEST_SUITE(field_values, checkDatabase)

BOOST_AUTO_TEST_CASE(every_number_date_and_decimal_by_four_roads)
{
    createFieldTest(*this);
    tablePtr tb(open(1));

    // 1: typed setters; the default record holds the declared defaults.
    tb->clearBuffer(defaultNull);
    tb->setFV(_T("id"), 1);
    tb->setFV((short)1, (short)127);
    tb->setFV((short)2, (short)32767);
    tb->setFV((short)3, -8388608);
    // Read before the field is set: the cleared record must already hold the declared default. The
    // same is done for fields 5, 9 and 10 before their setters.
    BOOST_TEST(tb->getFVint((short)4) == INT32_MIN);
    tb->setFV((short)4, 2147483647);
    BOOST_TEST(tb->getFV64((short)5) == INT64_MIN);
    tb->setFV((short)5, 9223372036854775807LL);
    tb->setFV((short)6, (short)254);
    tb->setFV((short)7, 65534);
    tb->setFV((short)8, 16777214);
    BOOST_TEST(tb->getFV64((short)9) == 4294967295LL);
    tb->setFV((short)9, 4294967294LL);
    BOOST_TEST((unsigned long long)tb->getFV64((short)10) == 18446744073709551615ull);
    // Passes the bits of 18446744073709551614 as the signed number -2, since the setter has no
    // unsigned form in use here.
    tb->setFV((short)10, (long long)0xFFFFFFFFFFFFFFFEull);
    tb->setFV((short)11, 2000);
    tb->setFV((short)12, 254);
    tb->setFV((short)13, 65000);
    tb->setFV((short)14, DATE_VALUE);
    tb->setFV((short)15, -1234);
    tb->setFV((short)16, 1234.1234f);
    tb->setFV((short)17, -12345678LL);
    tb->setFV((short)18, D18);
    setDecimals(tb);
    BOOST_TEST(tb->insert() == 1);
    seekId(tb, 1);
    checkFieldValues(tb);
    checkPlainValues(*this, 1);

    // 2: texts.
    tb->clearBuffer(defaultNull);
    tb->setFV(_T("id"), 2);
    // The text for field i is at i - 1. The last one is a date, which the text setter has to turn
    // into the packed number DATE_VALUE.
    const char* ints[] = {"127", "32767", "-8388608", "2147483647", "9223372036854775807", "254", "65534",
                          "16777214", "4294967294", "18446744073709551614", "2000", "254", "65000", "2015-11-10"};
    for (short i = 1; i <= 14; ++i) tb->setFV(i, T(ints[i - 1]).c_str());
    tb->setFV((short)15, fmt("%.0f", -1234).c_str());
    tb->setFV((short)16, fmt("%.4f", (double)1234.1234f).c_str());
    tb->setFV((short)17, fmt("%.0lf", -12345678).c_str());
    tb->setFV((short)18, fmt("%.20lf", D18).c_str());
    // One format for each pair of digits, repeated for the negative values. The third gives 3.0
    // for a field without decimals, which must still read back as 3.
    const char* decFormats[4] = {"%.5lf", "%.16lf", "%.1lf", "%.11lf"};
    for (int i = 0; i < 8; ++i) tb->setFV((short)(19 + i), fmt(decFormats[i % 4], DECS[i]).c_str());
    BOOST_TEST(tb->insert() == 1);
    seekId(tb, 2);
    checkFieldValues(tb);
    checkPlainValues(*this, 2);

    // 3: doubles.
    tb->clearBuffer(defaultNull);
    tb->setFV(_T("id"), 3);
    // The zeros for fields 5 and 10 are never used: a double would round those two values out of
    // the range of their fields, so they are set as 64 bit integers below.
    const double dbl[15] = {127, 32767, -8388608, 2147483647, 0, 254, 65534, 16777214, 4294967294.0, 0,
                            2000, 254, 65000, (double)DATE_VALUE, 0};
    for (short i = 1; i <= 14; ++i)
        if (i != 5 && i != 10) tb->setFV(i, dbl[i - 1]);
    tb->setFV((short)5, 9223372036854775807LL);
    tb->setFV((short)10, (long long)0xFFFFFFFFFFFFFFFEull);
    tb->setFV((short)15, -1234.0f);
    tb->setFV((short)16, 1234.1234f);
    tb->setFV((short)17, -12345678.0);
    tb->setFV((short)18, D18);
    setDecimals(tb);
    BOOST_TEST(tb->insert() == 1);
    seekId(tb, 3);
    checkFieldValues(tb);

    // 4: the record emptied, then the engine's text store.
    tb->clearBuffer(defaultNull);
    // The record found by seekId is still current, so this update overwrites it with defaults. The
    // plain reads that follow prove that the values of the third road are gone before the text
    // store writes them again.
    tb->setFV(_T("id"), 3);
    tb->update(nstable::changeCurrent);
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    BOOST_TEST(plain("int_4_byte", "fieldtest", 3) == "-2147483648");
    BOOST_TEST(plain("int_1_byte", "fieldtest", 3) == "0");
    // The text is a row of field numbers and values, all parted by tabs, beginning with 1, 127, 2,
    // 32767. The id is left out, so the record keeps id 3.
    std::string text;
    for (short i = 1; i <= 26; ++i)
    {
        std::string v;
        if (i <= 14) v = ints[i - 1];
        else if (i == 20) v = "5.000001000050000100000000000000";
        else if (i == 24) v = "-5.000001000050000100000000000000";
        else
        {
            // Fields 20 and 24 were handled above, so the decimals that get here use the first,
            // third and fourth formats only.
            const char* f = i == 15 ? "%.0f" : i == 16 ? "%.4f" : i == 17 ? "%.0lf" : i == 18 ? "%.20lf" : decFormats[(i - 19) % 4];
            double x = i == 15 ? -1234 : i == 16 ? (double)1234.1234f : i == 17 ? -12345678 : i == 18 ? D18 : DECS[i - 19];
            v = testsupport::U8(fmt(f, x));
        }
        text += (i > 1 ? "\t" : "") + std::to_string(i) + "\t" + v;
    }
    tb->test_store(text.c_str());
    BOOST_TEST(tb->stat() == 0);
    seekId(tb, 3);
    checkFieldValues(tb);
    checkPlainValues(*this, 3);
}

BOOST_AUTO_TEST_CASE(times_of_every_precision_and_the_automatic_time_stamp)
{
    createTimeTest(*this);
    tablePtr tb(open(2));
    tb->setTimestampMode(0);
    BOOST_TEST(tb->stat() == 0);
    // Record 1 stays as inserted for the plain SQL checks; record 2 is the current one after the
    // loop and is changed further down.
    for (int id = 1; id <= 2; ++id)
    {
        tb->clearBuffer(defaultNull);
        tb->setFV(_T("id"), id);
        setTimeValues(tb);
        BOOST_TEST(tb->insert() == 1);
        seekId(tb, id);
        checkTimeValues(tb);
    }
    BOOST_TEST(plain("time5", "timetest", 1) == "23:41:12.987");
    BOOST_TEST(plain("datetime8", "timetest", 1) == "2015-11-09 12:31:56.123456");
    // Time stamps are instants: the local time of the text, held in UTC
    // (the plain connection reads them in UTC).
    myTimeStamp local(0, true);
    local = dateTimeText(0);
    // Both sides are rendered by the same plain connection, so the comparison does not depend on
    // the machine's time zone as a fixed text would.
    BOOST_TEST(plain("timestamp4", "timetest", 1) == sqlValue("SELECT FROM_UNIXTIME(" + std::to_string(local.seconds()) + ")"));

    // The first time stamp of the table is stamped by every update.
    long long before = tb->getFV64((short)9);
    // Only the id is set, so the update carries no time stamp of its own and the new value in
    // field 9 must come from the automatic stamp.
    tb->clearBuffer(defaultNull);
    tb->setFV(_T("id"), 2);
    tb->update(nstable::changeCurrent);
    BOOST_TEST(tb->stat() == 0);
    seekId(tb, 2);
    long long after = tb->getFV64((short)9);
    BOOST_TEST(after != before);
    // Stamped now: the local date of today.
    time_t t = time(nullptr);
    struct tm lt;
    localtime_r(&t, &lt);
    char today[16];
    strftime(today, sizeof(today), "%Y-%m-%d", &lt);
    BOOST_TEST(u8(tb->getFVstr((short)9)).substr(0, 10) == today);

    // The same values through the engine's text store.
    std::string text;
    // Twelve fields in three runs of four: field 7 has index 6 % 4 = 2, so 2 decimals, and gets
    // 2015-11-09 12:31:56.98. Date-times and time stamps share their texts.
    for (int i = 1; i <= 12; ++i)
    {
        const int d = GROUP_DECIMALS[(i - 1) % 4];
        text += (i > 1 ? "\t" : "") + std::to_string(i) + "\t" + (i <= 4 ? timeText(d) : dateTimeText(d));
    }
    tb->test_store(text.c_str());
    BOOST_TEST(tb->stat() == 0);
    seekId(tb, 2);
    // Field 9 must hold the value from the text again: a time stamp given explicitly wins over the
    // automatic one.
    checkTimeValues(tb);
}

BOOST_AUTO_TEST_CASE(null_bits_defaults_and_nulls_stored)
{
    createNullTest(*this, true, true);
    tablePtr tb(open(1));
    const tabledef* td = tb->tableDef();
    // Null bits count nullable fields only. The id has none, so field 1 gets bit 0 and field 8 bit
    // 7, the last of the first byte; the 12 bits need two bytes.
    BOOST_TEST(td->fieldDefs()[1].nullBitNum == 0);
    BOOST_TEST(td->fieldDefs()[1].nullByteCount == 2);
    BOOST_TEST(td->fieldDefs()[8].nullBitNum == 7);
    BOOST_TEST(td->fieldDefs()[8].nullByteCount == 2);
    checkDefaults(tb, true);
    // A field that is not nullable ignores the request. Later loops that set the null bit on every
    // field rely on this for the fields that are not null.
    tb->setFVNull((short)0, true);
    BOOST_TEST(!tb->getFVNull((short)0));

    // Every field null, then every field not null with the default values.
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 1);
    for (short i = 1; i < 13; ++i)
    {
        // A value is set first so that the null bit has something to override; the stored field
        // must be null all the same.
        tb->setFV(i, _T("123"));
        tb->setFVNull(i, true);
    }
    BOOST_TEST(tb->insert() == 1);
    seekId(tb, 1);
    for (short i = 1; i < 13; ++i) BOOST_TEST(tb->getFVNull(i), "field " << i);
    BOOST_TEST(plain("fd6", "nulltest", 1) == "NULL");
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 2);
    // Clearing the null bit alone makes the field a value: -1 and -123456 for the two fields with
    // defaults, 0 for the others compared.
    for (short i = 1; i < 13; ++i) tb->setFVNull(i, false);
    BOOST_TEST(tb->insert() == 1);
    seekId(tb, 2);
    for (short i = 1; i < 13; ++i)
    {
        BOOST_TEST(!tb->getFVNull(i), "field " << i);
        if (i != 10) BOOST_TEST(tb->getFV64(i) == (i == 5 ? -1 : i == 6 ? -123456 : 0), "field " << i);
    }
    BOOST_TEST(plain("fd6", "nulltest", 2) == "-123456");
    BOOST_TEST(plain("fd1", "nulltest", 2) == "0");

    // A definition changed on the client comes back from the server.
    dbdef* d = def();
    // The copy must be taken before the field is deleted. The client's definition then lacks fd10
    // until it is read back from the server's table, where the column still exists, and the last
    // check finds no difference from the copy.
    d->pushBackup(1);
    d->deleteField(1, 10);
    saveTable(d, 1);
    d->synchronizeSeverSchema(1);
    BOOST_TEST(d->stat() == 0);
    BOOST_TEST(!d->compAsBackup(1));
}

BOOST_AUTO_TEST_CASE(a_schema_less_open_takes_the_servers_definitions)
{
    createNullTest(*this, true, true);
    {
        tablePtr tb(open(1));
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, 1);
        for (short i = 1; i < 13; ++i) tb->setFVNull(i, true);
        BOOST_REQUIRE_EQUAL(tb->insert(), 1);
    }
    // The inner block has released its table by now, so nothing is open on the database when it
    // closes.
    db->close();
    BOOST_REQUIRE(db->open(dbUri(name, "").c_str(), 0, 0));
    // Opened by name, as there is no stored definition that would give the table a number.
    tablePtr t1(db->openTable(_T("nulltest"), 0, true));
    BOOST_REQUIRE_EQUAL(db->stat(), 0);
    BOOST_REQUIRE(t1.tb);
    t1->setKeyNum(0);
    seekId(t1, 1);
    for (short i = 1; i < 13; ++i) BOOST_TEST(t1->getFVNull(i), "field " << i);
    tablePtr t2(db->openTable(_T("nulltest"), 0, true));
    BOOST_TEST(db->stat() == 0);
    // The second open of the same table must reuse the definition made by the first one and not
    // add another.
    BOOST_TEST(db->dbDef()->tableCount() == 1);
    BOOST_REQUIRE(t2.tb);
    t2->setKeyNum(0);
    checkDefaults(t2, true);
    tablePtr none(db->openTable(_T("abc"), 0, true));
    // An unknown name is reported as status 12 with no table object, so the holder stays empty.
    BOOST_TEST(db->stat() == 12);
    BOOST_TEST(!none.tb);
}

BOOST_AUTO_TEST_CASE(the_first_time_stamp_is_stamped_on_insert_and_update)
{
    createNullTest(*this, false, true);
    tablePtr tb(open(1, -16));
    checkDefaults(tb, false);
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 1);
    // Nothing happens for fd5, fd8 and fd11, which are not nullable here; fd8 is thus free to be
    // stamped while fd10 is stored as null.
    for (short i = 1; i < 13; ++i) tb->setFVNull(i, true);
    BOOST_TEST(tb->insert() == 1);
    seekId(tb, 1);
    long long stamped = tb->getFV64(_T("fd8"));
    BOOST_TEST(stamped != 0);
    BOOST_TEST(tb->getFVNull(_T("fd10")));
    // fd8 keeps microseconds, so a short pause is enough to make the second stamp differ from the
    // first.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The buffer still holds the first stamp from the read, and the update must replace it and not
    // write it back.
    tb->update(nstable::changeCurrent);
    BOOST_TEST(tb->stat() == 0);
    seekId(tb, 1);
    BOOST_TEST(tb->getFV64(_T("fd8")) != stamped);
    BOOST_TEST(tb->getFV64(_T("fd8")) != 0);
}

BOOST_AUTO_TEST_CASE(a_nullable_field_with_a_value_default)
{
    newTable(3, "packrecord_test");
    addField(def(), 3, 0, "id", ft_integer, 4);
    // Nullable, but not null in a cleared record: the insert has to ask for the null explicitly,
    // as record 2 does.
    addField(def(), 3, 1, "int", ft_integer, 4)->setNullable(true, false);
    addKey(def(), 3, 0, {{0, 0x0102}});
    saveTable(def(), 3);
    tablePtr tb(open(3));
    tb->clearBuffer(defaultNull);
    BOOST_TEST(!tb->getFVNull((short)1));
    tb->setFV((short)0, 1);
    tb->setFV((short)1, 10);
    BOOST_TEST(tb->insert() == 1);
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 2);
    tb->setFVNull((short)1, true);
    BOOST_TEST(tb->insert() == 1);
    // The null record is read before the one with a value, so a null bit left over from the first
    // read would show in the second.
    seekId(tb, 2);
    BOOST_TEST(tb->getFVNull((short)1));
    seekId(tb, 1);
    BOOST_TEST(tb->getFVint((short)1) == 10);
    BOOST_TEST(plain("int", "packrecord_test", 2) == "NULL");
}

BOOST_AUTO_TEST_CASE(set_enum_and_bit_columns_of_a_table_made_by_sql)
{
    std::string members64, members260;
    for (int i = 0; i < 260; ++i)
    {
        // Member names count up from a0 to z9: number 63 is g3 and number 259 is z9. A set can
        // have at most 64 members, and 260 enum members no longer fit a one byte index.
        std::string m = "'" + std::string(1, (char)('a' + i / 10)) + std::to_string(i % 10) + "'";
        if (i < 64) members64 += (i ? ", " : "") + m;
        members260 += (i ? ", " : "") + m;
    }
    std::string create = "CREATE TABLE `setenumbit` (`id` int(11) NOT NULL AUTO_INCREMENT,`set5` set('A','B','C','D','E') "
                         "DEFAULT '',`set64` set(" + members64 + ") DEFAULT '',`enum2` enum('Y','N') DEFAULT 'N', `enum260` enum(" +
                         members260 + ") DEFAULT 'a0',`bit1` bit(1) DEFAULT b'0',`bit8` bit(8) DEFAULT b'0',`bit32` bit(32) "
                         "DEFAULT b'0',`bit64` bit(64) DEFAULT b'0',PRIMARY KEY (`id`) ) ENGINE=InnoDB DEFAULT CHARSET=utf8;";
    BOOST_TEST(db->createTable(create.c_str()));
    BOOST_TEST(db->stat() == 0);
    std::string insert = "INSERT INTO `setenumbit` (`id`, `set5`, `set64`, `enum2`, `enum260`, `bit1`, `bit8`, `bit32`, `bit64`) "
                         "VALUES(1, 'A', 'a0', 'N', 'a0', b'1', b'1', b'1', b'1'),(2, 'A,B,C,D,E', 'a0,g3', 'Y', 'z9', b'1', "
                         "b'11111111', b'11111111111111111111111111111111', "
                         "b'1111111111111111111111111111111111111111111111111111111111111111'),(3, '', '', '0', '0', b'0', "
                         "b'00000000', b'00000000', b'00000000'),(4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);";
    BOOST_TEST(db->execSql(insert.c_str()));
    BOOST_TEST(db->stat() == 0);

    dbPtr plainDb;
    BOOST_REQUIRE(plainDb->open(dbUri(name, "").c_str(), 0, -2));
    tablePtr tb(plainDb->openTable(_T("setenumbit"), 0, true));
    BOOST_REQUIRE_EQUAL(plainDb->stat(), 0);
    BOOST_REQUIRE(tb.tb);
    tb->setKeyNum(0);
    // Sets read as bit masks: A to E give 1 + 2 + 4 + 8 + 16 = 31, and a0 with g3 sets bits 0 and
    // 63. Enums read as positions from 1, so N is 2, z9 is 260 and 0 means no member. 64 one bits
    // read as signed give -1.
    const long long want[3][8] = {{1, 1, 2, 1, 1, 1, 1, 1},
                                  {31, (long long)0x8000000000000001ull, 1, 260, 1, 0xFF, 0xFFFFFFFFLL, -1},
                                  {0, 0, 0, 0, 0, 0, 0, 0}};
    int rows = 0;
    for (tb->seekFirst(); tb->stat() == 0; tb->seekNext())
    {
        BOOST_TEST(tb->getFVint(_T("id")) == rows + 1);
        // The first three rows are compared with the table above; the fourth was inserted as nulls
        // and has no line there.
        for (short f = 1; f <= 8; ++f)
            if (rows < 3)
            {
                BOOST_TEST(!tb->getFVNull(f));
                BOOST_TEST(tb->getFV64(f) == want[rows][f - 1], "row " << rows << " field " << f);
            }
            else
                BOOST_TEST(tb->getFVNull(f), "field " << f);
        ++rows;
    }
    BOOST_TEST(tb->stat() == 9);
    BOOST_TEST(rows == 4);
}

BOOST_AUTO_TEST_CASE(create_statements_of_a_table_and_a_view)
{
    // The table is opened and released once before the view is made, because the view selects from
    // it on the server.
    createFieldTest(*this);
    { tablePtr made(open(1)); }
    BOOST_TEST(db->execSql("CREATE VIEW idlessthan5 AS SELECT * FROM fieldtest WHERE id < 5"));
    char buf[2048];
    unsigned int size = sizeof(buf);
    db->getCreateViewSql(_T("idlessthan5"), buf, &size);
    BOOST_TEST(db->stat() == 0);
    BOOST_TEST(size > 20u);
    BOOST_TEST(std::string(buf).find("idlessthan5") != std::string::npos);
    tablePtr tb(db->openTable((short)1, -2, true));
    BOOST_TEST(db->stat() == 0);
    BOOST_REQUIRE(tb.tb);
    // The size is the room in the buffer on the way in and the length on the way out, so it has to
    // be set again before each call.
    size = sizeof(buf);
    tb->getCreateSql(buf, &size);
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(size > 1000u);
    BOOST_TEST(std::string(buf).find("CREATE TABLE `fieldtest`") == 0);
    // A buffer too small: an empty text and no size.
    size = 100;
    tb->getCreateSql(buf, &size);
    BOOST_TEST(tb->stat() == 22);
    BOOST_TEST(size == 0u);
    BOOST_TEST(buf[0] == 0);
    // The holder outlives the close of the database, so the table is released by hand first and
    // the holder is emptied to leave it nothing to release.
    tb.tb->release();
    tb.tb = nullptr;
    db->close();
    BOOST_TEST(db->stat() == 0);
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_CASE(a_database_without_a_schema_table)
{
    const std::string name = dbName("qmc_noschema");
    // Removes what an interrupted run may have left under this name, since the case has no fixture
    // to clean up after it.
    sql().dropDatabase(name);
    dbPtr db;
    db->create(dbUri(name, "").c_str());
    BOOST_TEST(db->stat() == 0);
    BOOST_TEST(db->open(dbUri(name, "").c_str(), 0, -2));
    BOOST_TEST(db->stat() == 0);
    db->drop();
    BOOST_TEST(db->stat() == 0);
    BOOST_TEST(sqlValue("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + name + "'") == "0");
    // Without MySQL null handling a schema-less open is refused.
    database::setCompatibleMode(CMP_MODE_OLD_NULL);
    dbPtr db2;
    BOOST_TEST(!db2->open(dbUri("mysql", "").c_str(), 0, -2));
    BOOST_TEST(db2->stat() == -43);
    // The mode is set on the class and not on one database, so it has to be put back for the cases
    // that run later in the same process.
    database::setCompatibleMode(CMP_MODE_MYSQL_NULL);
}
