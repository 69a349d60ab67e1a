// The cases timestamp and dateTimeStore of suite test_v3: the automatic
// time stamp of nulltest on insert and update, the open-mode predicates,
// and time values of every MySQL and MariaDB time type stored in a field
// without a server.

#include "caseSupport.h"
#include "queryCases.h"

#include "../support/checkHandles.h"

#include <zelk/db/protocol/vrel/dateTime.h>

#include <boost/test/unit_test.hpp>

#include <chrono>
#include <cstring>
#include <thread>

namespace qmcheckquery
{

// The row is inserted, read back by key, updated without a new value and read again, so each stamp
// checked is one that came back from the table and not one left in the buffer by the write.
void testTimestamp(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    try
    {
        table_ptr tb = openTablePtr(db, NULLTEST, OPEN_MYSQL_NULL);
        tb->setKeyNum(0);
        tb->clearBuffer(defaultNull);
        fields& fds = tb->fields();
        const short count = (short)tb->tableDef()->fieldCount;
        fds[0] = 1;
        // The loop starts at 1 because field 0 has just received the key value that the later
        // seeks look for.
        for (short n = 1; n < count; ++n) fds[n].setNull(true);
        tb->insert(false);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "testTimestamp insert stat = " << tb->stat());

        // Clearing the buffer and refilling only field 0 makes sure that the values checked next
        // were read by the seek and are not remains of the insert.
        tb->clearBuffer(defaultNull);
        fds[0] = 1;
        tb->seek();
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "testTimestamp seek stat = " << tb->stat());
        // fd8 is not nullable: the server gives it the time of the insert
        const long long inserted = fds[_T("fd8")].i64();
        BOOST_CHECK_MESSAGE(inserted != 0, "Timestamp is 0 ");
        // fd10 was set to null before the insert and must read back as null, whereas fd8 got the
        // same treatment and must hold a time.
        BOOST_CHECK_MESSAGE(fds[_T("fd10")].isNull(), "Timestamp2 not null");

        // Without the pause, the insert and the update could fall on the same stamp even in a
        // format with fractions, and the inequality check below would fail.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // No field is assigned between the seek and this call, so a new value in fd8 cannot stem
        // from the case itself.
        tb->update(nstable::changeCurrent);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "testTimestamp update stat = " << tb->stat());

        // The buffer still holds key value 1, so this reads the same row again and replaces fd8
        // with the stored stamp.
        tb->seek();
        // Whole seconds may show the same stamp 10 ms later.
        const tabledef* td = tb->tableDef();
        const fielddef& fd8 = td->fieldDefs()[td->fieldNumByName(_T("fd8"))];
        // The comparison applies only to a format with fractions: an insert at 12.300 and an
        // update at 12.310 seconds would both show 12 in whole seconds.
        if (!td->isLegacyTimeFormat(fd8))
            BOOST_CHECK_MESSAGE(fds[_T("fd8")].i64() != inserted, "Timestamp not udapte ");
        // Unlike the comparison above, this check holds for either time format.
        BOOST_CHECK_MESSAGE(fds[_T("fd8")].i64() != 0, "Timestamp is zero ");
    }
    catch (zelk::rtl::exception& e)
    {
        printError("Error ! %s\n", e);
    }
}

// Each of the four predicates is tried on a combined mode, where it must find its own part, and on
// OPEN_NORMAL, where it must find nothing. No database is needed.
void testIsMode()
{
    // The modes are combined by addition, so a predicate that merely compared the whole value with
    // its one mode would fail here.
    const short all = OPEN_READONLY + OPEN_EXCLUSIVE + OPEN_MYSQL_NULL + OPEN_GET_SCHEMA;
    const short normal = OPEN_NORMAL;
    BOOST_CHECK_MESSAGE(IS_MODE_READONLY(all) == true, "IS_MODE_READONLY ");
    BOOST_CHECK_MESSAGE(IS_MODE_EXCLUSIVE(all) == true, "IS_MODE_EXCLUSIVE ");
    BOOST_CHECK_MESSAGE(IS_MODE_MYSQL_NULL(all) == true, "IS_MODE_MYSQL_NULL ");
    BOOST_CHECK_MESSAGE(IS_MODE_GETSCHEMA(all) == true, "IS_MODE_GETSCHEMA ");
    BOOST_CHECK_MESSAGE(IS_MODE_READONLY(normal) == false, "IS_MODE_READONLY false");
    BOOST_CHECK_MESSAGE(IS_MODE_EXCLUSIVE(normal) == false, "IS_MODE_EXCLUSIVE false");
    BOOST_CHECK_MESSAGE(IS_MODE_MYSQL_NULL(normal) == false, "IS_MODE_MYSQL_NULL false");
    BOOST_CHECK_MESSAGE(IS_MODE_GETSCHEMA(normal) == false, "IS_MODE_GETSCHEMA false");
}

namespace
{

// The option bit of a time field of a table in the MariaDB time format.
const unsigned char MARIADB_TIME = 0x02;

// Selects the codec class in internalValueOf. The field type alone is not enough, because
// ft_mydatetime and ft_mytime each occur with a MySQL and a MariaDB codec.
enum codecKind
{
    MY_TIMESTAMP,
    MY_DATETIME,
    MA_DATETIME,
    MY_TIME,
    MA_TIME
};

// One stored value: the field's settings, the codec that makes it, the text.
struct valueStep
{
    unsigned char type;
    // Size of the stored value in bytes, which must suit the decimals: in the rows for ft_mytime,
    // 0, 2, 4 and 6 decimals go with 3, 4, 5 and 6 bytes, and for ft_mydatetime with 5, 6, 7 and
    // 8.
    unsigned short len;
    unsigned char decimals;
    unsigned char options;
    codecKind codec;
    // Goes to the codec's constructor, while decimals goes to the field definition. The two are
    // equal in every row, so keep them in step when adding one.
    int codecDecimals;
    // False asks the codec for its legacy format; the texts of those rows carry no fraction.
    bool currentFormat;
    const char* text;
    const char* label;
};

// A legacy row repeats the field settings of a current-format row and differs in the codec's flag
// and, where there was one, in the missing fraction of the text.
const valueStep VALUE_STEPS[] = {
    {ft_mytimestamp, 8, 6, 0, MY_TIMESTAMP, 6, true, "2010-10-10 00:00:00.123456", "ft_mytimestamp7 value = "},
    {ft_mytimestamp, 8, 6, 0, MY_TIMESTAMP, 6, false, "2010-10-10 00:00:00", "ft_mytimestamp legacy value = "},
    {ft_mytimestamp, 7, 4, 0, MY_TIMESTAMP, 4, true, "2010-10-10 00:00:12.9988", "ft_mytimestamp6 value = "},
    {ft_mytimestamp, 6, 2, 0, MY_TIMESTAMP, 2, true, "2010-10-10 00:00:12.23", "ft_mytimestamp5 value = "},
    {ft_mytimestamp, 5, 0, 0, MY_TIMESTAMP, 0, true, "2010-10-10 00:00:12", "ft_mytimestamp4 value = "},
    {ft_mydatetime, 8, 6, 0, MY_DATETIME, 6, true, "2015-10-10 00:00:12.445566", "ft_mydatetime8 value = "},
    {ft_mydatetime, 8, 6, 0, MY_DATETIME, 6, false, "2015-10-10 00:00:12", "ft_mydatetime Legacy value = "},
    {ft_mydatetime, 7, 4, 0, MY_DATETIME, 4, true, "2015-10-10 00:00:12.7788", "ft_mydatetime7 value = "},
    {ft_mydatetime, 6, 2, 0, MY_DATETIME, 2, true, "2015-10-10 00:00:12.00", "ft_mydatetime6 value = "},
    {ft_mydatetime, 5, 0, 0, MY_DATETIME, 0, true, "2015-10-10 00:00:12", "ft_mydatetime5 value = "},
    {ft_mydatetime, 8, 6, MARIADB_TIME, MA_DATETIME, 6, true, "2015-10-10 00:00:12.445566",
     "ft_mydatetime8 maridb value = "},
    {ft_mydatetime, 7, 4, MARIADB_TIME, MA_DATETIME, 4, true, "2015-10-10 00:00:12.7788",
     "ft_mydatetime7 maridb value = "},
    {ft_mydatetime, 6, 2, MARIADB_TIME, MA_DATETIME, 2, true, "2015-10-10 00:00:12.00",
     "ft_mydatetime6 maridb value = "},
    {ft_mydatetime, 5, 0, MARIADB_TIME, MA_DATETIME, 0, true, "2015-10-10 00:00:12",
     "ft_mydatetime5 maridb value = "},
    {ft_mytime, 6, 6, MARIADB_TIME, MA_TIME, 6, true, "00:00:12.123456", "ft_mytime6 maridb value = "},
    {ft_mytime, 5, 4, MARIADB_TIME, MA_TIME, 4, true, "00:00:12.1234", "ft_mytime5 maridb value = "},
    {ft_mytime, 4, 2, MARIADB_TIME, MA_TIME, 2, true, "00:00:12.12", "ft_mytime4 maridb value = "},
    {ft_mytime, 3, 0, MARIADB_TIME, MA_TIME, 0, true, "00:00:12", "ft_mytime3 maridb value = "},
    {ft_mytime, 3, 0, MARIADB_TIME, MA_TIME, 0, false, "00:00:12", "ft_mytime Legacy maridb value = "},
    {ft_mytime, 6, 6, 0, MY_TIME, 6, true, "00:00:12.123456", "ft_mytime6 value = "},
    {ft_mytime, 5, 4, 0, MY_TIME, 4, true, "00:00:12.1234", "ft_mytime5 value = "},
    {ft_mytime, 4, 2, 0, MY_TIME, 2, true, "00:00:12.12", "ft_mytime4 value = "},
    {ft_mytime, 3, 0, 0, MY_TIME, 0, true, "00:00:12", "ft_mytime3 value = "},
    {ft_mytime, 3, 0, 0, MY_TIME, 0, false, "00:00:12", "ft_mytime Legacy value = "},
};

// A text assigned to the field and the text it reads back: fractions past
// the field's decimals are cut off, never rounded.
struct textStep
{
    unsigned char type;
    unsigned short len;
    unsigned char decimals;
    const _TCHAR* text;
    const _TCHAR* expected;
    const char* label;
};

// The fifth and sixth rows store the same text ending in .052001: 6 decimals return it whole, 4
// return .0520. In the last row 36.952000 with no decimals must give 36, where rounding would give
// 37.
const textStep TEXT_STEPS[] = {
    {ft_mydatetime, 8, 6, _T("2015-10-01 20:50:36.002000"), _T("2015-10-01 20:50:36.002000"),
     "ft_mydatetime string8 = "},
    {ft_mydatetime, 7, 4, _T("2015-10-01 20:50:36.002000"), _T("2015-10-01 20:50:36.0020"), "ft_mydatetime string7 = "},
    {ft_mydatetime, 6, 2, _T("2015-10-01 20:50:36.052000"), _T("2015-10-01 20:50:36.05"), "ft_mydatetime string6 = "},
    {ft_mydatetime, 5, 0, _T("2015-10-01 20:50:36.002000"), _T("2015-10-01 20:50:36"), "ft_mydatetime string5 = "},
    {ft_mytimestamp, 7, 6, _T("2015-10-01 20:50:36.052001"), _T("2015-10-01 20:50:36.052001"),
     "ft_mytimestamp string7 = "},
    {ft_mytimestamp, 6, 4, _T("2015-10-01 20:50:36.052001"), _T("2015-10-01 20:50:36.0520"),
     "ft_mytimestamp string6 = "},
    {ft_mytimestamp, 5, 2, _T("2015-10-01 20:50:36.052000"), _T("2015-10-01 20:50:36.05"), "ft_mytimestamp string5 = "},
    {ft_mytimestamp, 4, 0, _T("2015-10-01 20:50:36.952000"), _T("2015-10-01 20:50:36"), "ft_mytimestamp string4 = "},
};

// Lets the chosen codec parse the text and returns its integer form, which testDateTimeStore then
// assigns to the field.
long long internalValueOf(const valueStep& s)
{
    switch (s.codec)
    {
    case MY_TIMESTAMP:
    {
        // Decimals and format are given at construction because the assignment of the text that
        // follows is already parsed under them. The other cases keep the same order.
        myTimeStamp v(s.codecDecimals, s.currentFormat);
        v = s.text;
        return v.internalValue();
    }
    case MY_DATETIME:
    {
        myDateTime v(s.codecDecimals, s.currentFormat);
        v = s.text;
        return v.internalValue();
    }
    case MA_DATETIME:
    {
        maDateTime v(s.codecDecimals, s.currentFormat);
        v = s.text;
        return v.internalValue();
    }
    case MY_TIME:
    {
        myTime v(s.codecDecimals, s.currentFormat);
        v = s.text;
        return v.internalValue();
    }
    case MA_TIME:
    {
        maTime v(s.codecDecimals, s.currentFormat);
        v = s.text;
        return v.internalValue();
    }
    }
    // Every enumerator returns inside the switch, so this is reached only by a value outside
    // codecKind.
    return 0;
}

} // namespace

// One field over a local buffer is reused for all rows, first with integers made by the codecs,
// then with texts that the field parses and formats itself.
void testDateTimeStore()
{
    fielddef fd;
    static_assert(sizeof(fielddef) == 124, "a stand-alone field definition of the stored size");
    // No row of either table is longer than 8 bytes, so 16 bytes hold a field that lies at the
    // start of the record.
    unsigned char record[16] = {};
    heldFielddefs list;
    // The field is made once, before any settings are known, so both loops depend on it following
    // the later changes to fd.
    field f(record, fd, list.fds);

    for (const valueStep& s : VALUE_STEPS)
    {
        fd.type = s.type;
        fd.len = s.len;
        fd.decimals = s.decimals;
        // MySQL and MariaDB rows of the same type, length and decimals differ in the field
        // settings only here, so the options must be in place before the value is stored.
        fd.setOptions(s.options);
        const long long value = internalValueOf(s);
        f = value;
        // Reading back the same integer shows that the value survived being packed into len bytes
        // and unpacked again.
        BOOST_CHECK_MESSAGE(f.i64() == value, s.label << f.i64());
    }

    // The text rows carry no options of their own, so the MariaDB bit is cleared once for all of
    // them.
    fd.setOptions(0);
    for (const textStep& s : TEXT_STEPS)
    {
        fd.type = s.type;
        fd.len = s.len;
        fd.decimals = s.decimals;
        f = s.text;
        // Wrapping the result in a _tstring makes this a comparison of characters; two bare
        // pointers would compare as addresses.
        BOOST_CHECK_MESSAGE(_tstring(f.c_str()) == s.expected, s.label << shown(f.c_str()));
    }
}

} // namespace qmcheckquery
