#define BOOST_TEST_MODULE selfcheck_query
#include <boost/test/unit_test.hpp>

// What the record-set self-check program decides without a server: its
// choices from the server's version record, the null-comparison rule, the
// date check of automatic time stamps, the texts of a failed open, and its
// start as a user runs it.

#include "../../../programs/selfcheck/query/caseSupport.h"
#include "../../../programs/selfcheck/query/checkDatabase.h"
#include "../../../programs/selfcheck/support/checkSettings.h"

#include "../../support/testSupport.h"
#include "../timing/programRun.h"

#include <zelk/db/protocol/vrel/dateTime.h>
#include <zelk/rtl/strutil.h>

#include <string>
#include <vector>

using namespace qmcheckquery;
using testsupport::U8;

namespace
{

btrVersion version(char type, unsigned short major, unsigned short minor)
{
    btrVersion v;
    v.type = (unsigned char)type;
    v.majorVersion = major;
    v.minorVersion = minor;
    return v;
}

// A local date as getNowDate gives it.
int dateOf(int year, int month, int day)
{
    btrDate d;
    d.yy = (unsigned short)year;
    d.mm = (unsigned char)month;
    d.dd = (unsigned char)day;
    return d.i;
}

long long stampOf(const char* localText)
{
    myTimeStamp ts(0, false);
    ts = localText;
    return ts.internalValue();
}

void setSettings(const _TCHAR* host, const _TCHAR* user, const _TCHAR* password)
{
    zelk::rtl::tcscpy_s(selfcheck::testHost, selfcheck::HOST_SIZE, host);
    zelk::rtl::tcscpy_s(selfcheck::testUser, selfcheck::USER_SIZE, user);
    zelk::rtl::tcscpy_s(selfcheck::testPassword, selfcheck::PASSWORD_SIZE, password);
}

} // namespace

BOOST_AUTO_TEST_SUITE(server_versions)

// The MySQL branches cannot run against the MariaDB here: their choice is
// held to the version records of the servers they are for.
BOOST_AUTO_TEST_CASE(time_tables_and_routines_by_server)
{
    struct row
    {
        char type;
        unsigned short major, minor;
        bool timetest, timeStore, mysqlDateTime, multiTimeStamp;
    };
    const row rows[] = {
        // MySQL 5.5: the legacy table and routine
        {'M', 5, 5, false, false, false, false},
        {'M', 5, 1, false, false, false, false},
        // MySQL 5.6 and 5.7: timetest with the nullable stamps, MySQL date-times
        {'M', 5, 6, true, true, true, true},
        {'M', 5, 7, true, true, true, true},
        // not MariaDB with a minor version up to 5, whatever the major
        {'M', 8, 0, false, false, false, false},
        // MariaDB 5.5: timetest without the nullable stamps
        {'A', 5, 5, true, true, false, false},
        // MariaDB 10.0 stores MariaDB date-times, 10.1 and later MySQL's
        {'A', 10, 0, true, true, false, true},
        {'A', 10, 1, true, true, true, true},
        {'A', 10, 11, true, true, true, true},
    };
    for (const row& r : rows)
    {
        BOOST_TEST_CONTEXT(r.type << " " << r.major << "." << r.minor)
        {
            const btrVersion v = version(r.type, r.major, r.minor);
            BOOST_TEST(makesTimeTestTable(v) == r.timetest);
            BOOST_TEST(runsTimeStore(v) == r.timeStore);
            BOOST_TEST(usesMysqlDateTime(v) == r.mysqlDateTime);
            BOOST_TEST(supportsMultiTimeStamp(v) == r.multiTimeStamp);
            // the fixture's table and the routine that reads it always agree
            BOOST_TEST(makesTimeTestTable(v) == runsTimeStore(v));
        }
    }
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(case_support)

BOOST_AUTO_TEST_CASE(null_comparison)
{
    struct row
    {
        bool leftNull, rightNull;
        unsigned char logic;
        int expected;
    };
    const row rows[] = {
        {true, true, eIsNull, 0},     {true, true, eIsNotNull, -1}, {true, false, 0, -1},
        {true, false, eIsNull, 0},    {false, true, eIsNull, 1},    {false, true, eIsNotNull, 0},
        {false, true, eEqual, 0},     {false, false, 0, 2},         {false, false, eIsNull, 2},
        {false, false, eIsNotNull, 2},
    };
    for (const row& r : rows)
        BOOST_TEST(nullComp(r.leftNull, r.rightNull, r.logic) == r.expected,
                   r.leftNull << " " << r.rightNull << " " << (int)r.logic);
}

// An update just before local midnight whose stamp is read back just after
// it: the stamp carries the date taken before the update.
BOOST_AUTO_TEST_CASE(a_time_stamp_of_today_across_midnight)
{
    const int dec31 = dateOf(2026, 12, 31), jan1 = dateOf(2027, 1, 1);
    BOOST_TEST(isStampDate(stampOf("2026-12-31 23:59:59"), dec31, jan1));
    BOOST_TEST(isStampDate(stampOf("2027-01-01 00:00:00"), dec31, jan1));
    BOOST_TEST(isStampDate(stampOf("2026-12-31 12:00:00"), dec31, dec31));
    BOOST_TEST(!isStampDate(stampOf("2026-12-30 23:59:59"), dec31, jan1));
    BOOST_TEST(!isStampDate(stampOf("2027-01-02 00:00:00"), dec31, jan1));
    BOOST_TEST(!isStampDate(0, dec31, jan1));
}

BOOST_AUTO_TEST_CASE(uris_of_the_settings)
{
    setSettings(_T("db.example:3306"), _T(""), _T(""));
    BOOST_TEST(U8(testDbUri(CHECK_DATABASE, CHECK_SCHEMA)) == "vrel://db.example:3306/test_v3?dbfile=test.bdf");
    BOOST_TEST(U8(testDbUri(CHECK_DATABASE, _T(""))) == "vrel://db.example:3306/test_v3?");
    setSettings(_T("db.example:3306"), _T("qm"), _T(""));
    BOOST_TEST(U8(testDbUri(CHECK_DATABASE, CHECK_SCHEMA)) == "vrel://qm@db.example:3306/test_v3?dbfile=test.bdf&pwd=");
    setSettings(_T("db.example:3306"), _T("qm"), _T("s3cret"));
    const _TCHAR* uri = testDbUri(CHECK_DATABASE, CHECK_SCHEMA);
    BOOST_TEST(U8(uri) == "vrel://qm@db.example:3306/test_v3?dbfile=test.bdf&pwd=s3cret");
    // one buffer, overwritten by the next URI
    BOOST_TEST(uri == testDbUri(CHECK_DATABASE, _T("")));
    setSettings(_T(""), _T(""), _T(""));
}

// A failed open names the URI up to "pwd=" and never the password.
BOOST_AUTO_TEST_CASE(a_failed_open_shows_no_password)
{
    database_ptr db = createDatabasePtr();
    BOOST_REQUIRE(db);
    const std::string secret = "s3cret";
    const std::string uri = "vrel://qm@127.0.0.1:1/test_v3?dbfile=test.bdf&pwd=" + secret;
    _tstring text = testsupport::T(uri.c_str());
    const auto raw = testsupport::thrown([&] { openDb(db.get(), text.c_str()); });
    BOOST_TEST(raw.first.find("Open database : vrel://qm@127.0.0.1:1/test_v3?dbfile=test.bdf&pwd=") == 0,
               raw.first);
    BOOST_TEST(raw.first.find(secret) == std::string::npos, raw.first);
    BOOST_TEST(raw.second != 0);
    const auto shared = testsupport::thrown([&] { openDb(db, text.c_str(), 0, 0); });
    BOOST_TEST(shared.first.find(secret) == std::string::npos, shared.first);
    BOOST_TEST(shared.second != 0);
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(program_start)

// As a user starts it: without a server it connects nowhere.
BOOST_AUTO_TEST_CASE(no_default_server_and_no_overlong_value)
{
    const std::string program = programtest::variantName("qmcheck_query");
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--run_test=test_v3", "--mysqlnull=0"}})
    {
        const programtest::programResult r = programtest::runProgram(program, args);
        BOOST_TEST(r.exitCode == 2);
        BOOST_TEST(r.output.find("usage: qmcheck_query --host=") != std::string::npos, r.output);
        BOOST_TEST(r.output.find("Quillomar test") == std::string::npos, r.output);
    }
    struct refusal
    {
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* names;
        std::string hidden;
    };
    const std::string longPassword(260, 'p');
    const refusal refusals[] = {
        {{"--host=" + std::string(260, 'h')}, {}, "--host=", std::string(30, 'h')},
        {{"--host=h", "--user=" + std::string(17, 'u')}, {}, "--user=", std::string(17, 'u')},
        {{"--host=h", "--user=u", "--pwd=" + longPassword}, {}, "--pwd=", std::string(30, 'p')},
        {{"--host=h", "--user=u"}, {"QM_CHECK_PASSWORD=" + longPassword}, "QM_CHECK_PASSWORD", std::string(30, 'p')},
    };
    for (const refusal& f : refusals)
    {
        const programtest::programResult r = programtest::runProgram(program, f.args, f.env);
        BOOST_TEST(r.exitCode == 2, f.names);
        BOOST_TEST(r.output.find(f.names) != std::string::npos, r.output);
        BOOST_TEST(r.output.find(f.hidden) == std::string::npos, r.output);
        BOOST_TEST(r.output.find("Quillomar test") == std::string::npos, r.output);
    }
}

BOOST_AUTO_TEST_SUITE_END()
