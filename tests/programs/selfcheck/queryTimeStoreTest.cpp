#define BOOST_TEST_MODULE selfcheck_query_time_store
#include <boost/test/unit_test.hpp>

// The time store that case fieldstore picks from the server's version
// record, on made-up records: the MySQL-only branches (the legacy table, the
// MariaDB date-time codec) have no server here to run against.

#include "../../../programs/selfcheck/query/checkDatabase.h"
#include "../../../programs/selfcheck/query/fieldStoreCases.h"

#include "../../../programs/selfcheck/support/checkSettings.h"
#include "../../../programs/shared/consoleText.h"

#include "../../support/testSupport.h"

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/rtl/strutil.h>

#include <memory>
#include <string>

using namespace qmcheckquery;

namespace
{

struct versionRow
{
    const char* server;
    unsigned char type;
    unsigned short major, minor;
    bool legacy, mysql56Format, multiTimeStamp;
};

// 'M' MySQL, 'A' MariaDB.
const versionRow ROWS[] = {
    {"MySQL 5.5", 'M', 5, 5, true, false, false},
    {"MySQL 5.6", 'M', 5, 6, false, true, true},
    {"MySQL 5.7", 'M', 5, 7, false, true, true},
    {"MySQL 8.0", 'M', 8, 0, true, false, false},
    {"MariaDB 5.5", 'A', 5, 5, false, false, false},
    {"MariaDB 10.0", 'A', 10, 0, false, false, true},
    {"MariaDB 10.1", 'A', 10, 1, false, true, true},
    {"MariaDB 10.11", 'A', 10, 11, false, true, true},
};

btrVersion version(const versionRow& r)
{
    btrVersion v;
    v.majorVersion = r.major;
    v.minorVersion = r.minor;
    v.type = r.type;
    return v;
}

} // namespace

BOOST_AUTO_TEST_CASE(choice_by_version_record)
{
    for (const versionRow& r : ROWS)
    {
        BOOST_TEST_CONTEXT(r.server)
        {
            const timeStoreChoice c = chooseTimeStore(version(r));
            BOOST_TEST(c.legacy == r.legacy);
            if (!r.legacy)
            {
                BOOST_TEST(c.mysql56Format == r.mysql56Format);
                BOOST_TEST(c.multiTimeStamp == r.multiTimeStamp);
            }
        }
    }
}

// The case reads the table that the fixture made for the same record.
BOOST_AUTO_TEST_CASE(choice_agrees_with_the_table_made)
{
    for (const versionRow& r : ROWS)
    {
        BOOST_TEST_CONTEXT(r.server)
        {
            const btrVersion v = version(r);
            BOOST_TEST(chooseTimeStore(v).legacy == !makesTimeTestTable(v));
            if (!chooseTimeStore(v).legacy) BOOST_TEST(chooseTimeStore(v).multiTimeStamp == supportsMultiTimeStamp(v));
        }
    }
}

namespace
{

// A database of this test's own on the test server (one per build, the two
// run side by side), made afresh and dropped at the end; its table 2 is made
// by the creator given.
class timeTableDatabase
{
    // Destroyed also when the constructor gives up.
    std::unique_ptr<database, void (*)(database*)> m_db{database::create(), database::destroy};

public:
    explicit timeTableDatabase(const testsupport::mariadbServer& server)
    {
        const std::string host = server.host + ":" + std::to_string(server.port);
        zelk::rtl::tcscpy_s(selfcheck::testHost, selfcheck::HOST_SIZE, qmtiming::argText(host.c_str()).c_str());
        zelk::rtl::tcscpy_s(selfcheck::testUser, selfcheck::USER_SIZE, qmtiming::argText(server.user.c_str()).c_str());
        zelk::rtl::tcscpy_s(selfcheck::testPassword, selfcheck::PASSWORD_SIZE,
                            qmtiming::argText(server.password.c_str()).c_str());
        BOOST_REQUIRE(m_db);
        m_db->create(uri(), 0);
        if (m_db->stat() == 59)
        {
            m_db->open(uri(), 0, -2);
            m_db->drop(nullptr);
            m_db->create(uri(), 0);
        }
        BOOST_REQUIRE_EQUAL(m_db->stat(), 0);
        BOOST_REQUIRE(m_db->open(uri(), 0, 0));
    }
    ~timeTableDatabase() { m_db->drop(nullptr); }
    static const _TCHAR* uri()
    {
#ifdef QM_UNICODE
        return testDbUri(_T("qmcheck_time_u"), CHECK_SCHEMA);
#else
        return testDbUri(_T("qmcheck_time_m"), CHECK_SCHEMA);
#endif
    }
    database* db() const { return m_db.get(); }
};

} // namespace

// The MariaDB date-time path of the time store (the choice for MariaDB 5.5
// and 10.0) on the test server. A table takes the layout of the server it is
// opened on, so timetest is in the current storage form here: this runs the
// path's writes, reads and expectations (the codecs' internal values and
// texts), not the older MariaDB storage, which needs such a server; nor can
// the legacy table (MySQL 5.5) be had here.
BOOST_AUTO_TEST_CASE(mariadb10_time_store_on_the_test_server)
{
    testsupport::mariadbServer server;
    if (!testsupport::testServer(server))
    {
        BOOST_TEST_MESSAGE("no test server");
        return;
    }
    btrVersion v;
    v.majorVersion = 10;
    v.minorVersion = 0;
    v.type = 'A';
    const timeStoreChoice c = chooseTimeStore(v);
    BOOST_REQUIRE(!c.legacy && !c.mysql56Format);
    timeTableDatabase d(server);
    BOOST_REQUIRE_EQUAL(createTimeTestTable(d.db(), true, 0, c.multiTimeStamp), 0);
    testTimeStore(d.db(), c.mysql56Format, c.multiTimeStamp);
}
