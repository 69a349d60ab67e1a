// The field value steps of case fieldstore: every field type of fieldtest
// written by four roads and read back by every getter, the time values of
// timetest (or timetestLegacy), the null flag of packrecord_test, and the
// set, enum and bit columns of setenumbit.

#include "fieldStoreCases.h"
#include "caseSupport.h"
#include "nullCompCases.h"
#include "queryCases.h"

#include "../support/checkHandles.h"

#include <zelk/db/protocol/vrel/dateTime.h>

#include <boost/test/unit_test.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qmcheckquery
{

namespace
{

// An ASCII text as the build's text.
_tstring appText(const std::string& s) { return _tstring(s.begin(), s.end()); }

// The getters' text pointer may be null; it then shows as "(null)", so a failure message can be
// built without a check at the call.
std::string shownText(const _TCHAR* s) { return s ? shown(s) : std::string("(null)"); }

// The expected ASCII text is converted to the build's character type and compared by content. A
// null result counts as different. The expected side must not be null, since callers pass plain
// char pointers that become a std::string here.
bool sameText(const _TCHAR* got, const std::string& expected) { return got && appText(expected) == got; }

// The arguments go through C varargs, so each must match its conversion exactly, for example %llu
// for an unsigned long long.
template <class... A> std::string format(const char* fmt, A... args)
{
    // snprintf cuts a longer result to 99 characters and a terminator. The longest number
    // formatted here, field 18 with 20 decimals, takes 22 characters.
    char buf[100];
    snprintf(buf, sizeof(buf), fmt, args...);
    return buf;
}

/* ----- fieldtest ------------------------------------------------------------------ */

const int DATE_VALUE = (2015 << 9) | (11 << 5) | 10; // "2015-11-10" as a myDate integer
// This is 2^64 - 2, one below the default that writeTyped reads from the cleared record, so a
// field left unwritten cannot pass as written. Cast to long long it becomes -2.
const unsigned long long UINT8_VALUE = 0xFFFFFFFFFFFFFFFEULL;
const float FLOAT44_VALUE = 1234.1234f;
const double DOUBLE85_VALUE = 0.1234567890123;
// Seventeen significant digits padded with zeros to thirty decimals. A double guarantees fifteen
// digits, so fields 20 and 24 are set from text while their neighbours take a double.
const char* const DEC2_TEXT = "5.000001000050000100000000000000";
const char* const DEC6_TEXT = "-5.000001000050000100000000000000";

// Fields 19 to 26: the decimals as doubles.
const double DECIMAL_VALUES[8] = {1234567890.12345,  5.0000010000500001, 3.0,  0.2345678901,
                                  -1234567890.12345, -5.0000010000500001, -3.0, -0.2345678901};

// The text of each field as the text writes (passes 2 and 4) give it.
std::string fieldWriteText(int field)
{
    // These are the texts written, not always the texts read back: field 21 goes in as "3.0" and
    // checkFieldValues expects "3"; field 18 goes in with 20 decimals and is expected with 15.
    switch (field)
    {
    case 1: return "127";
    case 2: return "32767";
    case 3: return "-8388608";
    case 4: return "2147483647";
    case 5: return "9223372036854775807";
    case 6: return "254";
    case 7: return "65534";
    case 8: return "16777214";
    case 9: return format("%u", 4294967294U);
    case 10: return format("%llu", UINT8_VALUE);
    case 11: return "2000";
    case 12: return "254";
    case 13: return "65000";
    case 14: return "2015-11-10";
    case 15: return format("%.0f", -1234.0);
    case 16: return format("%.4f", (double)FLOAT44_VALUE);
    case 17: return format("%.0lf", -12345678.0);
    case 18: return format("%.20lf", DOUBLE85_VALUE);
    // From here on the index into DECIMAL_VALUES is field - 19, the same mapping as the loops over
    // 19 + i. The number of decimals differs from field to field.
    case 19: return format("%.5lf", DECIMAL_VALUES[0]);
    case 20: return format("%.16lf", DECIMAL_VALUES[1]);
    case 21: return format("%.1lf", DECIMAL_VALUES[2]);
    case 22: return format("%.11lf", DECIMAL_VALUES[3]);
    case 23: return format("%.5lf", DECIMAL_VALUES[4]);
    case 24: return format("%.16lf", DECIMAL_VALUES[5]);
    case 25: return format("%.1lf", DECIMAL_VALUES[6]);
    case 26: return format("%.11lf", DECIMAL_VALUES[7]);
    // Not reached by the passes, which ask for fields 1 to 26.
    default: return std::string();
    }
}

// Clears the buffer before seeking, so the values a following check reads come from the record
// found and not from what was just written into the buffer.
void seekId(table* tb, int id)
{
    tb->clearBuffer(defaultNull);
    tb->setFV(_T("id"), id);
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "seek id " << id << " stat = " << tb->stat());
}

// Shared end of passes 1 to 3. The id must be the one already set in the buffer, because it is
// used again to find the new record.
void insertAndCheck(const table_ptr& tb, int id)
{
    tb->insert(false);
    seekId(tb.get(), id);
    checkFieldValues(tb);
}

// Pass 1: typed setters, with the defaults of the cleared record read just
// before their fields are written.
void writeTyped(const table_ptr& tb)
{
    tb->clearBuffer(defaultNull);
    tb->setFV(_T("id"), 1);
    tb->setFV((short)1, (short)127);
    tb->setFV((short)2, (short)32767);
    tb->setFV((short)3, (int)-8388608);
    // The cleared field holds the smallest int, so this has to run before the setter below
    // replaces it. 2147483648 does not fit an int, hence the long long literal that is negated and
    // then cast.
    BOOST_CHECK_MESSAGE(tb->getFVint(4) == (int)-2147483648LL, "default int_4_byte = " << tb->getFVint(4));
    tb->setFV((short)4, (int)2147483647);
    // The smallest 64-bit value is written as -9223372036854775807 - 1, because
    // 9223372036854775808 is no valid long long literal.
    BOOST_CHECK_MESSAGE(tb->getFV64(5) == (long long)(-9223372036854775807LL - 1),
                        "default int_8_byte = " << tb->getFV64(5));
    tb->setFV((short)5, (long long)9223372036854775807LL);
    tb->setFV((short)6, (short)254);
    // Unsigned values take a setter type wide enough to keep them positive: 65534 as a 16-bit
    // short would turn into -2.
    tb->setFV((short)7, (int)65534);
    tb->setFV((short)8, (int)16777214);
    BOOST_CHECK_MESSAGE(tb->getFV64(9) == 4294967295LL, "default uint_4_byte = " << tb->getFV64(9));
    tb->setFV((short)9, (long long)4294967294LL);
    // getFV64 returns a signed number, so the all-ones default arrives as -1 and is cast back
    // before the comparison.
    BOOST_CHECK_MESSAGE((unsigned long long)tb->getFV64(10) == 18446744073709551615ULL,
                        "default uint_8_byte = " << (unsigned long long)tb->getFV64(10));
    tb->setFV((short)10, (long long)UINT8_VALUE);
    tb->setFV((short)11, (int)2000);
    tb->setFV((short)12, (int)254);
    tb->setFV((short)13, (int)65000);
    // The date goes in as its packed integer: 2015 * 512 + 11 * 32 + 10 = 1032042. The text getter
    // must turn it back into "2015-11-10".
    tb->setFV((short)14, DATE_VALUE);
    tb->setFV((short)15, (int)-1234);
    tb->setFV((short)16, FLOAT44_VALUE);
    tb->setFV((short)17, (long long)-12345678);
    tb->setFV((short)18, DOUBLE85_VALUE);
    // Entry i belongs to field 19 + i. Fields 20 and 24 are the two whose thirty-decimal text is
    // checked, so they bypass the double setter.
    for (int i = 0; i < 8; ++i)
    {
        const short field = (short)(19 + i);
        if (field == 20) tb->setFV(field, appText(DEC2_TEXT).c_str());
        else if (field == 24) tb->setFV(field, appText(DEC6_TEXT).c_str());
        else tb->setFV(field, DECIMAL_VALUES[i]);
    }
    insertAndCheck(tb, 1);
}

// Pass 2: every field as the application's text.
void writeTexts(const table_ptr& tb)
{
    tb->clearBuffer(defaultNull);
    tb->setFV(_T("id"), 2);
    // The same text setter is used for integers, floats, decimals and the date, so this pass tests
    // the conversion from text for each column type.
    for (short field = 1; field <= 26; ++field)
        tb->setFV(field, appText(fieldWriteText(field)).c_str());
    insertAndCheck(tb, 2);
}

// Pass 3: doubles wherever a double holds the value.
void writeDoubles(const table_ptr& tb)
{
    // Indexed by field - 1. The zeros at fields 5 and 10 are placeholders: 2^63 - 1 and 2^64 - 2
    // need more than the 53 bits of a double and would round up to 2^63 and 2^64.
    const double values[15] = {127, 32767, -8388608, 2147483647, 0, 254, 65534, 16777214,
                               4294967294.0, 0, 2000, 254, 65000, (double)DATE_VALUE, 0};
    tb->clearBuffer(defaultNull);
    tb->setFV(_T("id"), 3);
    for (short field = 1; field <= 14; ++field)
    {
        // The two values a double cannot hold go through the 64-bit setter instead of the array.
        if (field == 5) tb->setFV(field, (long long)9223372036854775807LL);
        else if (field == 10) tb->setFV(field, (long long)UINT8_VALUE);
        else tb->setFV(field, values[field - 1]);
    }
    // Fields 15 and 16 use the float setter, 17 and 18 the double setter; pass 1 gave 15 and 17 as
    // integers.
    tb->setFV((short)15, -1234.0f);
    tb->setFV((short)16, FLOAT44_VALUE);
    tb->setFV((short)17, -12345678.0);
    tb->setFV((short)18, DOUBLE85_VALUE);
    for (int i = 0; i < 8; ++i)
    {
        const short field = (short)(19 + i);
        if (field == 20) tb->setFV(field, appText(DEC2_TEXT).c_str());
        else if (field == 24) tb->setFV(field, appText(DEC6_TEXT).c_str());
        else tb->setFV(field, DECIMAL_VALUES[i]);
    }
    insertAndCheck(tb, 3);
}

// Pass 4: record 3 emptied, then filled by the server from field number and
// value texts.
void writeServerTexts(const table_ptr& tb)
{
    // Record 3 exists only once writeDoubles has run, and that pass ended by seeking it, so this
    // one must follow directly. Emptying the record first ensures that the values checked below
    // come from the server's conversion and not from pass 3.
    tb->clearBuffer(defaultNull);
    tb->setFV(_T("id"), 3);
    tb->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "update stat = " << tb->stat());

    std::string text;
    // Builds one line of alternating field numbers and values, all parted by tabs: "1", "127",
    // "2", "32767" and so on up to field 26. A value therefore must not contain a tab itself.
    for (int field = 1; field <= 26; ++field)
    {
        if (field > 1) text += '\t';
        text += std::to_string(field) + '\t';
        // Fields 20 and 24 send the full thirty-decimal text here, not the sixteen decimals that
        // fieldWriteText gives for pass 2.
        text += field == 20 ? std::string(DEC2_TEXT) : field == 24 ? std::string(DEC6_TEXT) : fieldWriteText(field);
    }
    tb->test_store(text.c_str());
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "test_store stat = " << tb->stat());
    seekId(tb.get(), 3);
    checkFieldValues(tb);
}

/* ----- timetest and timetestLegacy ------------------------------------------------ */

const char* const TIME_TEXT[7] = {"23:41:12", nullptr, "23:41:12.34", "23:41:12.987", nullptr, nullptr,
                                  "23:41:12.123456"};
// Like TIME_TEXT, indexed by the number of decimals. Entries exist for 0, 2, 3 and 6; the others
// are null and must not be used, as the callers build a std::string from the entry.
const char* const DATETIME_TEXT[7] = {"2015-11-09 12:31:56", nullptr, "2015-11-09 12:31:56.98",
                                      "2015-11-09 12:31:56.987", nullptr, nullptr,
                                      "2015-11-09 12:31:56.123456"};

// Group n: time field n, date-time field n + 4, time stamp field n + 8.
const struct
{
    short group;
    // Also the index into TIME_TEXT and DATETIME_TEXT, so a new group needs texts at that index.
    // Group 1 with 3 decimals covers fields 1, 5 and 9.
    int decimals;
} TIME_GROUPS[4] = {{1, 3}, {2, 0}, {3, 2}, {4, 6}};

// Gives the packed integer that the 64-bit setter and getter exchange. Writing and checking both
// use it, so the integer comparison covers the round trip, while the text comparison covers the
// conversion to text.
long long timeValue(int decimals, bool newFormat, const char* text)
{
    myTime v(decimals, newFormat);
    v = appText(text).c_str();
    return v.internalValue();
}

// The two server families pack date-times differently, so the flag selects the class and must be
// the same for writing and checking. With newFormat false, the legacy table passes true here and
// gets myDateTime.
long long dateTimeValue(int decimals, bool newFormat, bool mysql56Format, const char* text)
{
    if (mysql56Format)
    {
        myDateTime v(decimals, newFormat);
        v = appText(text).c_str();
        return v.internalValue();
    }
    maDateTime v(decimals, newFormat);
    v = appText(text).c_str();
    return v.internalValue();
}

// Unlike dateTimeValue this needs no server flag: myTimeStamp serves both forms.
long long timeStampValue(int decimals, bool newFormat, const char* text)
{
    myTimeStamp v(decimals, newFormat);
    v = appText(text).c_str();
    return v.internalValue();
}

// Without multiple time stamps, the one stamp column used is that of the group with 3 decimals,
// field 9. For example, 6 decimals gives false then, and field 12 is neither written nor checked.
bool hasTimeStamp(int decimals, bool multiTimeStamp) { return multiTimeStamp || decimals == 3; }

// The automatic stamp of an update of record id, with the local date taken
// before the update (checkAutoTimeStamp, caseSupport.h).
void checkUpdateStamp(const table_ptr& tb, short field, int id)
{
    // The old stamp comes from the buffer, so the caller must have just read record id, and this
    // line must stay ahead of the clearBuffer below.
    const long long before = tb->getFV64(field);
    const int dateBefore = getNowDate();
    // Just the id is set again; the stamp field stays cleared, so that the server fills it. The
    // other fields of the record lose their values too.
    tb->clearBuffer(defaultNull);
    tb->setFV(_T("id"), id);
    tb->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "update stat = " << tb->stat());
    // Uses the id still set above and reads the record back, so the stamp passed on is the stored
    // one.
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "seek stat = " << tb->stat());
    checkAutoTimeStamp(before, tb->getFV64(field), dateBefore);
}

// The text holds field numbers and values but no id. Both callers run checkUpdateStamp on the same
// id just before, which leaves that record as the one last read.
void storeServerTimeTexts(const table_ptr& tb, const std::string& text, int id)
{
    tb->test_store(text.c_str());
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "test_store stat = " << tb->stat());
    seekId(tb.get(), id);
}

// Produces the same tab-separated form as writeServerTexts: {1, "23:41:12"} and {2, "x"} give 1,
// 23:41:12, 2, x with a tab between each. An empty list gives an empty text. The value pointers
// must not be null.
std::string pairText(const std::vector<std::pair<int, const char*>>& pairs)
{
    std::string text;
    for (const auto& p : pairs)
    {
        if (!text.empty()) text += '\t';
        text += std::to_string(p.first) + '\t' + p.second;
    }
    return text;
}

} // namespace

/* ----- fieldtest ------------------------------------------------------------------ */

void checkFieldValues(const table_ptr& tb)
{
    // Integer getters.
    const struct
    {
        short field;
        char getter; // b byte, s short, i int, l 64-bit
        // Decimals are expected cut toward zero, so field 24 gives -5, not -6, and field 26 gives
        // 0. Field 10 is expected as -2, the signed view of 2^64 - 2.
        long long expected;
    } ints[] = {
        {1, 'b', 127},        {2, 's', 32767},       {3, 'i', -8388608},
        {4, 'i', 2147483647}, {5, 'l', 9223372036854775807LL},
        {6, 's', 254},        {7, 'i', 65534},       {8, 'i', 16777214},
        {9, 'l', 4294967294LL}, {10, 'l', (long long)UINT8_VALUE},
        {11, 's', 2000},      {12, 'b', 254},        {13, 'i', 65000},
        {14, 'i', DATE_VALUE},
        {19, 'l', 1234567890}, {20, 'l', 5},         {21, 'l', 3},  {22, 'l', 0},
        {23, 'l', -1234567890}, {24, 'l', -5},       {25, 'l', -3}, {26, 'l', 0},
    };
    for (const auto& c : ints)
    {
        long long got = 0;
        switch (c.getter)
        {
        // Field 12 expects 254, which holds only if the byte widens as an unsigned value; as a
        // signed one it would give -2.
        case 'b': got = tb->getFVbyt(c.field); break;
        case 's': got = tb->getFVsht(c.field); break;
        case 'i': got = tb->getFVint(c.field); break;
        default: got = tb->getFV64(c.field); break;
        }
        BOOST_CHECK_MESSAGE(got == c.expected, "field " << c.field << " integer = " << got);
    }
    BOOST_CHECK_MESSAGE(tb->getFVint(15) == -1234.0f, "field 15 integer = " << tb->getFVint(15));
    BOOST_CHECK_MESSAGE((double)tb->getFV64(17) == -12345678.0, "field 17 integer = " << tb->getFV64(17));

    // Floating-point getters.
    const struct
    {
        short field;
        // Compared for equality, so large values must round as here: field 5 becomes 2^63. For
        // field 10, 2^64 - 1 rounds to 2^64 as a double, and taking 1 away rounds back to 2^64,
        // which is also what 2^64 - 2 becomes.
        double expected;
    } doubles[] = {
        {1, 127},
        {3, -8388608},
        {5, (double)9223372036854775807LL},
        {6, 254},
        {8, 16777214},
        {10, (double)18446744073709551615ULL - 1},
        {11, 2000},
        {12, 254},
        {13, 65000},
        {14, (double)DATE_VALUE},
        {17, -12345678.0},
    };
    for (const auto& c : doubles)
        BOOST_CHECK_MESSAGE(tb->getFVdbl(c.field) == c.expected, "field " << c.field << " double = " << tb->getFVdbl(c.field));
    BOOST_CHECK_MESSAGE(tb->getFVflt(15) == -1234.0f, "field 15 float = " << tb->getFVflt(15));
    BOOST_CHECK_MESSAGE(tb->getFVflt(16) == FLOAT44_VALUE, "field 16 float = " << tb->getFVflt(16));
    // Field 18 is the one value compared with a tolerance, a billionth; the other floating-point
    // results must be equal.
    BOOST_CHECK_MESSAGE(std::fabs(tb->getFVdbl(18) - DOUBLE85_VALUE) < (float)1e-9,
                        "field 18 double = " << tb->getFVdbl(18));
    // Equality applies to fields 20 and 24 as well: their thirty-decimal text has to convert to
    // the same double as the literal 5.0000010000500001 or its negative.
    for (int i = 0; i < 8; ++i)
        BOOST_CHECK_MESSAGE(tb->getFVdbl((short)(19 + i)) == DECIMAL_VALUES[i],
                            "field " << 19 + i << " double = " << tb->getFVdbl((short)(19 + i)));

    // The text getter.
    const struct
    {
        short field;
        // The text as the column gives it, whichever pass wrote it: fields 20 and 24 keep their
        // trailing zeros, and whole decimals show no point.
        std::string expected;
    } texts[] = {
        {1, "127"},
        {3, "-8388608"},
        {5, "9223372036854775807"},
        {6, "254"},
        {8, "16777214"},
        {10, "18446744073709551614"},
        {11, "2000"},
        {12, "254"},
        {13, "65000"},
        {14, "2015-11-10"},
        {15, format("%0.0f", -1234.0)},
        {16, format("%0.4f", (double)FLOAT44_VALUE)},
        {17, format("%0.0f", -12345678.0)},
        {18, format("%0.15lf", DOUBLE85_VALUE)},
        {19, format("%0.5lf", DECIMAL_VALUES[0])},
        {20, DEC2_TEXT},
        {21, format("%0.0lf", DECIMAL_VALUES[2])},
        {22, format("%0.11lf", DECIMAL_VALUES[3])},
        {23, format("%0.5lf", DECIMAL_VALUES[4])},
        {24, DEC6_TEXT},
        {25, format("%0.0lf", DECIMAL_VALUES[6])},
        {26, format("%0.11lf", DECIMAL_VALUES[7])},
    };
    for (const auto& c : texts)
    {
        const _TCHAR* got = tb->getFVstr(c.field);
        BOOST_CHECK_MESSAGE(sameText(got, c.expected), "field " << c.field << " text = " << shownText(got));
    }
}

// The passes share one table object and use ids 1, 2 and 3, the fourth reusing record 3. Each
// starts by clearing the buffer. The checks are non-fatal, so a failed pass does not stop the
// next.
void testStoreFieldValues(database* db)
{
    table_ptr tb = openTablePtr(db, (short)FIELDTEST, (short)0);
    writeTyped(tb);
    writeTexts(tb);
    writeDoubles(tb);
    writeServerTexts(tb);
}

/* ----- timetest and timetestLegacy ------------------------------------------------ */

timeStoreChoice chooseTimeStore(const btrVersion& server)
{
    timeStoreChoice c;
    // When this is set, runTimeStore takes the legacy road and does not look at the other two
    // flags.
    c.legacy = server.isFullLegacyTimeFormat();
    c.mysql56Format = server.isMysql56TimeFormat();
    c.multiTimeStamp = server.isSupportMultiTimeStamp();
    return c;
}

void runTimeStore(database* db, const btrVersion& server)
{
    const timeStoreChoice c = chooseTimeStore(server);
    if (c.legacy) testLegacyTimeStore(db);
    else testTimeStore(db, c.mysql56Format, c.multiTimeStamp);
}

void checkLegacyTimeValues(const table_ptr& tb)
{
    const char* const texts[3] = {"23:41:12", "2015-11-09 12:31:56", "2015-11-09 12:31:56"};
    // No decimals and the old format. The true selects myDateTime, the same arguments as in
    // testLegacyTimeStore's writes, so both sides pack alike.
    const long long values[3] = {timeValue(0, false, texts[0]), dateTimeValue(0, false, true, texts[1]),
                                 timeStampValue(0, false, texts[2])};
    for (short field = 1; field <= 3; ++field)
        BOOST_CHECK_MESSAGE(tb->getFV64(field) == values[field - 1], "field " << field << " value = " << tb->getFV64(field));
    for (short field = 1; field <= 3; ++field)
        BOOST_CHECK_MESSAGE(tb->getFVdbl(field) == (double)values[field - 1],
                            "field " << field << " double = " << tb->getFVdbl(field));
    for (short field = 1; field <= 3; ++field)
    {
        const _TCHAR* got = tb->getFVstr(field);
        BOOST_CHECK_MESSAGE(sameText(got, texts[field - 1]), "field " << field << " text = " << shownText(got));
    }
}

void testLegacyTimeStore(database* db)
{
    table_ptr tb = openTablePtr(db, (short)TIMETEST, (short)0);
    // With this mode the explicit stamps written below are expected back unchanged, while
    // checkUpdateStamp still expects a new stamp from an update that leaves the field cleared.
    tb->setTimestampMode(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "setTimestampMode stat = " << tb->stat());

    tb->clearBuffer(defaultNull);
    tb->setFV(_T("id"), 1);
    tb->setFV((short)1, timeValue(0, false, "23:41:12"));
    tb->setFV((short)2, dateTimeValue(0, false, true, "2015-11-09 12:31:56"));
    tb->setFV((short)3, timeStampValue(0, false, "2015-11-09 12:31:56"));
    tb->insert(false);
    seekId(tb.get(), 1);
    checkLegacyTimeValues(tb);

    tb->clearBuffer(defaultNull);
    tb->setFV(_T("id"), 2);
    // Record 2 takes the same values as text, so the client's conversion must end in the integers
    // that record 1 was given directly.
    tb->setFV((short)1, _T("23:41:12"));
    tb->setFV((short)2, _T("2015-11-09 12:31:56"));
    tb->setFV((short)3, _T("2015-11-09 12:31:56"));
    tb->insert(false);
    seekId(tb.get(), 2);
    checkLegacyTimeValues(tb);

    checkUpdateStamp(tb, 3, 2);

    // The update in checkUpdateStamp wrote a cleared record, so the values checked next come from
    // these texts and not from the insert.
    storeServerTimeTexts(tb, pairText({{1, "23:41:12"}, {2, "2015-11-09 12:31:56"}, {3, "2015-11-09 12:31:56"}}), 2);
    checkLegacyTimeValues(tb);
}

void setTimeValues(short group, int decimals, bool mysql56Format, bool multiTimeStamp, const table_ptr& tb)
{
    tb->setFV(group, timeValue(decimals, true, TIME_TEXT[decimals]));
    tb->setFV((short)(group + 4), dateTimeValue(decimals, true, mysql56Format, DATETIME_TEXT[decimals]));
    // The condition must match the one in checkTimeValues; otherwise a stamp would be checked that
    // was not written, or a column used that this server's table lacks.
    if (hasTimeStamp(decimals, multiTimeStamp))
        tb->setFV((short)(group + 8), timeStampValue(decimals, true, DATETIME_TEXT[decimals]));
}

void checkTimeValues(short group, int decimals, bool mysql56Format, bool multiTimeStamp, const table_ptr& tb)
{
    const short dtField = (short)(group + 4), tsField = (short)(group + 8);
    BOOST_CHECK_MESSAGE(tb->getFV64(group) == timeValue(decimals, true, TIME_TEXT[decimals]),
                        "myTime  decimals = " << decimals);
    BOOST_CHECK_MESSAGE(tb->getFV64(dtField) == dateTimeValue(decimals, true, mysql56Format, DATETIME_TEXT[decimals]),
                        (mysql56Format ? "myDateTime decimals = " : "maDateTime decimals = ") << decimals);
    if (hasTimeStamp(decimals, multiTimeStamp))
        BOOST_CHECK_MESSAGE(tb->getFV64(tsField) == timeStampValue(decimals, true, DATETIME_TEXT[decimals]),
                            "myTimeStamp decimals = " << decimals);
    // The text must show exactly the column's decimals: with 2 decimals "23:41:12.34", not
    // "23:41:12.340".
    BOOST_CHECK_MESSAGE(sameText(tb->getFVstr(group), TIME_TEXT[decimals]), "myTime  decimals = " << decimals);
    BOOST_CHECK_MESSAGE(sameText(tb->getFVstr(dtField), DATETIME_TEXT[decimals]), "dateTime  decimals = " << decimals);
    if (hasTimeStamp(decimals, multiTimeStamp))
        BOOST_CHECK_MESSAGE(sameText(tb->getFVstr(tsField), DATETIME_TEXT[decimals]),
                            "myTimeStamp  decimals = " << decimals);
}

void checkAllTimeValues(bool mysql56Format, bool multiTimeStamp, const table_ptr& tb)
{
    for (const auto& g : TIME_GROUPS)
        checkTimeValues(g.group, g.decimals, mysql56Format, multiTimeStamp, tb);
}

void testTimeStore(database* db, bool mysql56Format, bool multiTimeStamp)
{
    table_ptr tb = openTablePtr(db, (short)TIMETEST, (short)0);
    tb->setTimestampMode(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "setTimestampMode stat = " << tb->stat());

    // Both records get the same values. Record 2 is the last one read when the loop ends, which
    // the stamp check after it relies on.
    for (int id = 1; id <= 2; ++id)
    {
        tb->clearBuffer(defaultNull);
        tb->setFV(_T("id"), id);
        for (const auto& g : TIME_GROUPS)
            setTimeValues(g.group, g.decimals, mysql56Format, multiTimeStamp, tb);
        tb->insert(false);
        seekId(tb.get(), id);
        checkAllTimeValues(mysql56Format, multiTimeStamp, tb);
    }

    // Field 9 is the stamp of group 1 (1 + 8). It has 3 decimals, so hasTimeStamp accepts it with
    // or without multiple time stamps.
    checkUpdateStamp(tb, 9, 2);

    // Fields and decimals repeat TIME_GROUPS by hand: group 3 has 2 decimals, hence ".34" for
    // field 3 and ".98" for field 7. A change to the groups must be made here as well.
    std::vector<std::pair<int, const char*>> pairs = {
        {1, "23:41:12.987"},
        {2, "23:41:12"},
        {3, "23:41:12.34"},
        {4, "23:41:12.123456"},
        {5, "2015-11-09 12:31:56.987"},
        {6, "2015-11-09 12:31:56"},
        {7, "2015-11-09 12:31:56.98"},
        {8, "2015-11-09 12:31:56.123456"},
        {9, "2015-11-09 12:31:56.987"},
    };
    // Fields 10 to 12 are the stamps of groups 2 to 4, left out under the same condition as in
    // hasTimeStamp.
    if (multiTimeStamp)
    {
        pairs.push_back({10, "2015-11-09 12:31:56"});
        pairs.push_back({11, "2015-11-09 12:31:56.98"});
        pairs.push_back({12, "2015-11-09 12:31:56.123456"});
    }
    storeServerTimeTexts(tb, pairText(pairs), 2);
    checkAllTimeValues(mysql56Format, multiTimeStamp, tb);
}

/* ----- packrecord_test ----------------------------------------------------------- */

void testPackRecordNull(database* db)
{
    table_ptr tb = openTablePtr(db, (short)PACKRECORD_TEST, (short)0);
    tb->clearBuffer(defaultNull);
    // Clearing leaves the field not null. The last check of this function builds on that.
    BOOST_CHECK_MESSAGE(!tb->getFVNull(1), "cleared int is null");
    tb->setFV((short)0, 1);
    tb->setFV((short)1, 10);
    tb->insert(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "insert stat = " << tb->stat());

    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 2);
    tb->setFVNull(1, true);
    tb->insert(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "insert stat = " << tb->stat());

    tb->clearBuffer(defaultNull);
    // Clearing also resets the null flag set before the insert, so the null found after the seek
    // comes from the stored record.
    tb->setFV((short)0, 2);
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "seek stat = " << tb->stat());
    BOOST_CHECK_MESSAGE(tb->getFVNull(1), "int of id 2 is not null");
}

/* ----- setenumbit ---------------------------------------------------------------- */

void testSetEnumBit()
{
    // Released also when the table does not open and the case ends.
    struct releaseDatabase
    {
        void operator()(database* d) const { d->release(); }
    };
    // The database object is given back through release(), not delete. unique_ptr skips its
    // deleter for a null pointer, so a failed create needs no special case.
    std::unique_ptr<database, releaseDatabase> holder(database::create());
    database* db = holder.get();
    QMCHECK_NEED_DATABASE(db);
    // The table has no definition in a schema table: the client takes it
    // from the server.
    db->open(testDbUri(CHECK_DATABASE, _T("")), 0, -2, nullptr, nullptr);
    {
        // The inner block destroys the table and the record set before the holder releases the
        // database they were read through.
        activeTable at(db, _T("setenumbit"), 0);
        at.index(0);
        recordset rs;
        query q;
        q.reset();
        q.all();
        at.keyValue((const char*)nullptr);
        at.read(rs, q);

        BOOST_CHECK_MESSAGE(rs.size() == 4, "setenumbit rows = " << rs.size());
        const _TCHAR* const names[8] = {_T("set5"), _T("set64"), _T("enum2"), _T("enum260"),
                                        _T("bit1"), _T("bit8"),  _T("bit32"), _T("bit64")};
        // One line per row, row 1 with the highest values. There set5 is 31, all five bits (1 + 2
        // + 4 + 8 + 16); set64 has its first and last bit; enum260 needs more than one byte. bit32
        // must stay positive, while bit64 with all bits set reads as -1 through the signed getter.
        const long long expected[3][8] = {
            {1, 1, 2, 1, 1, 1, 1, 1},
            {31, (long long)0x8000000000000001ULL, 1, 260, 1, 0xFF, 0xFFFFFFFFLL, -1},
            {0, 0, 0, 0, 0, 0, 0, 0},
        };
        // The row count check above is non-fatal, so the second bound keeps a short result from
        // being read past its end.
        for (size_t row = 0; row < 4 && row < rs.size(); ++row)
        {
            fieldsBase& rec = rs[(unsigned int)row];
            BOOST_CHECK_MESSAGE(rec[_T("id")] == (int)(row + 1), "row " << row << " id = " << rec[_T("id")].i64());
            for (int c = 0; c < 8; ++c)
            {
                field f = rec[names[c]];
                // The fourth row is all null and has no line in the expected table, so row must be
                // tested before it is used as an index. Row 2 with its zeros shows that zero is
                // not taken for null.
                if (row < 3)
                    BOOST_CHECK_MESSAGE(f.i64() == expected[row][c],
                                        "row " << row << " " << shownText(names[c]) << " = " << f.i64());
                else
                    BOOST_CHECK_MESSAGE(f.isNull(), "row 3 " << shownText(names[c]) << " not null = " << f.i64());
            }
        }
    }
}

/* ----- the case ------------------------------------------------------------------ */

void fieldstore(fieldstoreFixture& fixture)
{
    database* db = fixture.db;
    QMCHECK_NEED_DATABASE(db);
    testStoreFieldValues(db);
    // The server's version decides between the legacy and the current time columns, and which
    // stamp columns are used.
    runTimeStore(db, fixture.serverVersion());
    testPackRecordNull(db);
    testNullKey(db);
    testNullValue(db);
    // Takes no database, because it creates and opens one of its own.
    testSetEnumBit();
}

} // namespace qmcheckquery
