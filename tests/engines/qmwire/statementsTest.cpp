// Statement lists over the qmwire stand-in against the private MariaDB: the
// table of lists shared with the local engine's tests (statementLists.h) on
// a server database, bound to the database and to a database manager that
// opens the read's URI. Database names carry the build's suffix.
#define BOOST_TEST_MODULE qmwire_statements
#include "clientFixture.h"

#include "../statementLists.h"

#include <zelk/db/protocol/vrel/client/databaseManager.h>

using namespace clienttest;
using namespace statementtest;

namespace
{

// The query data in a server database of its own, dropped at the end.
struct serverData
{
    std::string name = dbName("qmc_statements");
    dbPtr db;
    serverData()
    {
        createAndOpen(db, name);
        dbdef* def = db->dbDef();
        for (const tableDesc& t : queryTables())
        {
            addTable(def, t.number, t.name, t.name, 38)->primaryKeyNum = 0;
            for (size_t c = 0; c < t.columns.size(); ++c)
                addField(def, t.number, (short)c, t.columns[c].name, t.columns[c].type, t.columns[c].len);
            for (size_t k = 0; k < t.keys.size(); ++k)
            {
                keydef* kd = addKey(def, t.number, (short)k, {});
                kd->segCount = (uint8_t)t.keys[k].columns.size();
                for (size_t s = 0; s < t.keys[k].columns.size(); ++s)
                {
                    kd->segments[s].fieldNum = (uint8_t)t.keys[k].columns[s];
                    kd->segments[s].flags |= (unsigned short)(t.keys[k].duplicates ? 0x0103 : 0x0102);
                }
            }
            saveTable(def, t.number);
        }
        fillQueryData(db);
    }
    ~serverData()
    {
        db->close();
        sql().dropDatabase(name);
    }
};

} // namespace

BOOST_FIXTURE_TEST_SUITE(qmwire_statements, serverData)

BOOST_AUTO_TEST_CASE(lists_run_against_one_record_set) { runListCases(db); }

// A list bound to a manager: each read asks the manager for its URI's
// database; the URI's password is in the document but in no message.
BOOST_AUTO_TEST_CASE(reads_through_a_database_manager)
{
    databaseManager mgr;
    queryStatements qs(mgr);
    readStatement* r = addPeopleRead(qs, _T("2"), _T("id < 5"));
    r->databaseUri(dbUri(name).c_str());
    addTeamJoin(qs, readStatement::opOuterJoin)->databaseUri(dbUri(name).c_str());
    recordset rs;
    qs.execute(rs);
    BOOST_TEST(rows(rs, {_T("id"), _T("tname")}) == "2,NULL;3,t0;4,t1;");

    databaseManager other;
    queryStatements wrong(other);
    _tstring uri = dbUri(name);
    uri.replace(uri.find(_T("pwd=")), _tstring::npos, _T("pwd=not-the-password"));
    addPeopleRead(wrong, _T("1"), _T("id > 0"))->databaseUri(uri.c_str());
    recordset none;
    const auto failed = testsupport::thrown([&] { wrong.execute(none); });
    BOOST_TEST(failed.first.find("Open database : ") == 0, failed.first);
    BOOST_TEST(failed.first.find("not-the-password") == std::string::npos, failed.first);
}

BOOST_AUTO_TEST_SUITE_END()
