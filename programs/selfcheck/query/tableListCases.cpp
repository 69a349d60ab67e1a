// Suite tablelist: the tables, views and schema tables of test_v3 and the
// server's replication lists through the connection manager, then the
// create statements of the view and of table 1.

#include "caseSupport.h"
#include "tableOperationCases.h"

#include <boost/test/unit_test.hpp>

#include <cstdio>
#include <cstring>
#include <string>

namespace qmcheckquery
{

namespace
{

// The name of the first row, or the empty text when the list has none (the
// manager's rows are not range-checked), which fails the name check.
std::string firstName(const connRecords& rows)
{
    if (rows.size() == 0) return std::string();
    return std::string(rows[0].name, strnlen(rows[0].name, sizeof(rows[0].name)));
}

// A replica host's value as text, at most 1023 characters.
std::string hostValueText(const zelk::db::quillomar::connection::record& r)
{
    std::string s = r.type == 0 ? std::to_string((long long)r.value) : std::string(r.text());
    if (s.size() > 1023) s.resize(1023);
    return s;
}

} // namespace

void testTableList()
{
    nsdatabase::setCheckTablePtr(true);
    database_ptr db = createDatabasePtr();
    connMgr_ptr mgr = createConnMgrPtr(db.get());
    mgr->connect(testDbUri(_T(""), _T("")));
    BOOST_CHECK(mgr->stat() == 0);

    const connRecords& tables = mgr->tables(CHECK_DATABASE);
    BOOST_CHECK(mgr->stat() == 0);
    BOOST_CHECK(tables.size() == 10);

    const connRecords& views = mgr->views(CHECK_DATABASE);
    BOOST_CHECK(mgr->stat() == 0);
    BOOST_CHECK(views.size() == 1);
    BOOST_CHECK(firstName(views) == "idlessthan5");

    const connRecords& schemas = mgr->schemaTables(CHECK_DATABASE);
    BOOST_CHECK(mgr->stat() == 0);
    BOOST_CHECK(schemas.size() == 1);
    BOOST_CHECK(firstName(schemas) == "test");

    mgr->slaveStatus((const char*)nullptr);
    BOOST_CHECK_MESSAGE(mgr->stat() == 0, "stat = " << mgr->stat());

    const connRecords& vars = mgr->extendedvars();
    BOOST_CHECK(mgr->stat() == 0);
    // Rows 0 to 3: GTID mode, binary-log file, position and GTID position;
    // the server engine adds the binary log's GTID state, which failover
    // reads, as a fifth.
    BOOST_CHECK(vars.size() >= 4);
    if (vars.size() > 0) printf("\nSQL_GTID_MODE = %lld\n", (long long)vars[0].value);

    const connRecords& hosts = mgr->slaveHosts();
    BOOST_CHECK(mgr->stat() == 0);
    for (size_t i = 0; i < hosts.size(); ++i)
        printf("slaveHosts = %u\t%u\t%s\n", (unsigned int)hosts[i].number1, (unsigned int)hosts[i].number2,
               hostValueText(hosts[i]).c_str());
    fflush(stdout);

    mgr->disconnect();
}

void testCreateInfo()
{
    nsdatabase::setCheckTablePtr(true);
    database_ptr db = createDatabasePtr();
    openDb(db, testDbUri(CHECK_DATABASE, CHECK_SCHEMA), 0, -2);
    BOOST_CHECK(db->stat() == 0);

    char sql[2048];
    unsigned int size = sizeof(sql);
    db->getCreateViewSql(_T("idlessthan5"), sql, &size);
    BOOST_CHECK(db->stat() == 0);
    BOOST_CHECK(size > 20);

    table* tb = db->openTable((short)FIELDTEST, -2, true, nullptr, nullptr);
    BOOST_CHECK(db->stat() == 0);
    if (tb)
    {
        size = sizeof(sql);
        tb->getCreateSql(sql, &size);
        // The request reports on the table; the database's status is not
        // its outcome.
        BOOST_CHECK(tb->stat() == 0);
        BOOST_CHECK(size > 1000);
    }
    else
        BOOST_CHECK(tb != nullptr);

    db->close(false);
    BOOST_CHECK(db->stat() == 0);
}

} // namespace qmcheckquery
