// Checks the shared builder by spoiling its data: the tests rename a group or delete a record,
// call the builder again and see from the group's name whether the data was kept or rebuilt.
// buildCycle runs this sequence for both engines and ends by restoring the name, because
// timingQueries then reads the same database and compares group names. Builder output is caught
// through stdoutCapture, so a silent run shows that nothing was built.
#define BOOST_TEST_MODULE query_test_data
// The query test data on the embedded engine and on the private MariaDB:
// built where it is missing, kept untouched where it is complete, built
// again when asked or when it is incomplete; and the reads and joins of the
// query timing program on it.

#include "programRun.h"

#include "../../../programs/shared/queryTestData.h"
#include "../../support/testSupport.h"

#include <zelk/db/protocol/vrel/client/activeTable.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/db/protocol/vrel/client/tableOpen.h>

#include <boost/test/unit_test.hpp>

#include <string>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;
using namespace querytestdata;
using programtest::stdoutCapture;
using testsupport::T;
using testsupport::U8;

namespace
{

const std::string BUILT = "\nInserting query test data. Please wait... done!\n";

struct build
{
    int result;
    std::string output;
};

// The capture lives only as long as this call, and its text is read before it ends. The checks of
// the callers therefore print to the normal output again.
build buildOn(const database_ptr& db, const uriOpenParams& param, bool rebuild)
{
    stdoutCapture out;
    const int r = buildQueryTestData(db, 20000, param, rebuild);
    return {r, out.text()};
}

std::string text(const table_ptr& tb, const _TCHAR* name) { return U8(tb->getFVstr(name)); }

// Seeks the record of key 0 with value v.
void seekId(const table_ptr& tb, int v)
{
    tb->clearBuffer();
    tb->setKeyNum(0);
    tb->setFV((short)0, v);
    tb->seek();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
}

// Looks at the first and last ids and some between, rather than at all 20000. It is used after
// each build, on the builder's own handle and on a newly opened one.
void checkRecords(const database_ptr& db)
{
    struct count
    {
        const _TCHAR* table;
        unsigned int records;
    } counts[] = {{_T("user"), 20000}, {_T("groups"), 100}, {_T("extention"), 20000}, {_T("blobonly"), 10}};
    for (const count& c : counts)
        BOOST_TEST(openTablePtr(db, c.table)->recordCount(false) == c.records, U8(c.table));

    table_ptr user = openTablePtr(db, _T("user"));
    for (int id : {1, 7, 20000})
    {
        seekId(user, id);
        BOOST_TEST(text(user, _T("名前")) == std::to_string(id) + " user");
        // The groups repeat from 1 to 5: id 7 gives 6 % 5 + 1 = 2, and id 20000 gives 19999 % 5 +
        // 1 = 5.
        BOOST_TEST(user->getFVint(_T("group")) == (id - 1) % 5 + 1);
        // The embedded engine's records carry no null bits.
        if (db->isUseQuillomar()) BOOST_TEST(user->fields()[_T("tel")].isNull());
    }
    table_ptr groups = openTablePtr(db, _T("groups"));
    seekId(groups, 100);
    BOOST_TEST(text(groups, _T("name")) == "100 group");
    table_ptr ext = openTablePtr(db, _T("extention"));
    for (int id : {1, 300, 20000})
    {
        seekId(ext, id);
        BOOST_TEST(text(ext, _T("comment")) == std::to_string(id) + " comment");
        BOOST_TEST(text(ext, _T("blob")) == std::to_string(id) + " blob");
        BOOST_TEST(checkBinaryPattern(ext->fields()[(short)3], id));
        // The same bytes must fail for the next id, which shows that the pattern depends on the id
        // and that the check above can fail at all.
        BOOST_TEST(!checkBinaryPattern(ext->fields()[(short)3], id + 1));
    }
    table_ptr blobonly = openTablePtr(db, _T("blobonly"));
    seekId(blobonly, 10);
    BOOST_TEST(checkBinaryPattern(blobonly->fields()[(short)1], 10));
}

// A change the builder must keep or undo: the name of group 5.
void mark(const database_ptr& db, const _TCHAR* name = _T("marked"))
{
    // update changes the record the handle stands on, so the seek has to come first.
    table_ptr groups = openTablePtr(db, _T("groups"));
    seekId(groups, 5);
    groups->setFV((short)1, name);
    groups->update();
    BOOST_REQUIRE_EQUAL(groups->stat(), 0);
}

std::string groupFive(const database_ptr& db)
{
    table_ptr groups = openTablePtr(db, _T("groups"));
    seekId(groups, 5);
    return text(groups, _T("name"));
}

// Expects that no data set exists yet, since the first call does not ask for a rebuild and must
// still build. Each handle goes out of scope before the next step opens its own.
void buildCycle(const uriOpenParams& param)
{
    {
        database_ptr db = createDatabasePtr();
        build b = buildOn(db, param, false);
        BOOST_TEST_REQUIRE(b.result == 0, b.output);
        BOOST_TEST(b.output == BUILT);
        BOOST_TEST(db->isOpened());
        checkRecords(db);
        // The first step below must find this name again, as proof that complete data is left
        // untouched.
        mark(db);
    }
    // Every step starts from the "marked" name set before it. A kept data set still shows
    // "marked", a rebuilt one shows "5 group", so the name alone tells the two apart.
    struct step
    {
        const char* what;
        bool rebuild;
        bool dropOne; // an extention record less
        bool built;
    } steps[] = {
        {"complete: kept", false, false, false},
        {"asked for: built again", true, false, true},
        {"one record missing: built again", false, true, true},
        {"complete again: kept", false, false, false},
    };
    for (const step& s : steps)
    {
        BOOST_TEST_CONTEXT(s.what)
        {
            if (s.dropOne)
            {
                database_ptr db = createDatabasePtr();
                openDb(db, param);
                table_ptr ext = openTablePtr(db, _T("extention"));
                // Deleting the last of the 20000 records leaves 19999, the smallest gap that makes
                // the data incomplete.
                seekId(ext, 20000);
                ext->del();
                BOOST_REQUIRE_EQUAL(ext->stat(), 0);
            }
            database_ptr db = createDatabasePtr();
            build b = buildOn(db, param, s.rebuild);
            BOOST_TEST_REQUIRE(b.result == 0, b.output);
            // A run that keeps the data must print nothing at all.
            BOOST_TEST(b.output == (s.built ? BUILT : std::string()));
            BOOST_TEST(groupFive(db) == (s.built ? "5 group" : "marked"));
            if (s.built)
            {
                checkRecords(db);
                // A second handle opens the database anew, so the records must be found there too
                // and not just through the handle that built them.
                database_ptr fresh = createDatabasePtr();
                openDb(fresh, param);
                checkRecords(fresh);
            }
            // Also done after a rebuild, which has just wiped the name, so that the next step can
            // tell kept from built.
            mark(db);
        }
    }
    database_ptr db = createDatabasePtr();
    openDb(db, param);
    // timingQueries expects the name "5 group" for every fifth user, so the mark must not stay
    // behind.
    mark(db, _T("5 group"));
}

// The reads and joins of the query timing program, with the statements
// prepared by the server where there is one.
void timingQueries(const database_ptr& db)
{
    activeTable user(db, _T("user"));
    activeTable groups(db, _T("groups"));
    activeTable extention(db, _T("extention"));
    query q;
    q.select(_T("id"), _T("name"), _T("group"));
    // The question mark is a placeholder: the upper id is supplied before each read, and one
    // prepared statement serves all three ranges.
    q.addLogic(_T("id"), _T("<="), _T("?"));
    user.alias(_T("名前"), _T("name"));
    filter_ptr users = user.prepare(q, true);
    BOOST_REQUIRE(users);
    // The same query object is emptied and used for the next statement; without the reset, the
    // fields and the condition of the last one would still be in it.
    q.reset();
    q.select(_T("comment")).optimize(1);
    filter_ptr comments = extention.prepare(q, true);
    BOOST_REQUIRE(comments);
    // The joined rows already have a "name" from the users, so the group's name needs one of its
    // own.
    groups.alias(_T("name"), _T("group_name"));
    q.reset();
    q.select(_T("group_name"));
    filter_ptr groupNames = groups.prepare(q, true);
    BOOST_REQUIRE(groupNames);

    recordset rs;
    for (int i : {1, 2, 5001})
    {
        BOOST_TEST_CONTEXT("from id " << i)
        {
            rs.clear();
            // The range includes both ends: from 5001 the upper id is 20000, which gives 15000
            // rows and just reaches the last user.
            supplyValue(users, 0, i + 14999);
            user.index(0).keyValue(i).read(rs, users);
            // Each join looks up key 0 of its table with a field of the rows already read, so the
            // users must be read first: "id" finds the comment and "group" the group's name.
            extention.index(0).join(rs, comments, _T("id"));
            groups.index(0).join(rs, groupNames, _T("group"));
            BOOST_TEST_REQUIRE(rs.size() == 15000u);
            for (size_t r : {(size_t)0, (size_t)7, (size_t)14999})
            {
                // Rows must stay in id order through both joins. From id 2, row 7 is id 9, which
                // belongs to group 8 % 5 + 1 = 4 and so carries "4 group".
                const int id = i + (int)r;
                BOOST_TEST(rs[r][_T("id")].i() == id);
                BOOST_TEST(U8(rs[r][_T("name")].c_str()) == std::to_string(id) + " user");
                BOOST_TEST(rs[r][_T("group")].i() == (id - 1) % 5 + 1);
                BOOST_TEST(U8(rs[r][_T("comment")].c_str()) == std::to_string(id) + " comment");
                BOOST_TEST(U8(rs[r][_T("group_name")].c_str()) == std::to_string((id - 1) % 5 + 1) + " group");
            }
        }
    }
}

} // namespace

BOOST_AUTO_TEST_CASE(built_kept_and_built_again_on_the_embedded_engine)
{
    programtest::fastDir dir("querytest");
    const _tstring uri = T((dir.path() + "/test.bdf").c_str());
    uriOpenParams param(uri.c_str());
    param.mode = 0;
    buildCycle(param);
    // The queries run on a newly opened handle, after buildCycle has finished with its own.
    database_ptr db = createDatabasePtr();
    openDb(db, param);
    timingQueries(db);
}

BOOST_AUTO_TEST_CASE(built_kept_and_built_again_on_the_server)
{
    testsupport::mariadbServer server;
    BOOST_TEST_REQUIRE(testsupport::testServer(server));
    const _tstring host = T((server.host + ":" + std::to_string(server.port)).c_str());
    // The build's suffix is part of the name, so the two build variants do not share a database on
    // the server.
    const _tstring name = T(programtest::variantName("qmquerytest").c_str());
    uriOpenParams param(_T("vrel"), host.c_str(), name.c_str(), _T("test"), T(server.user.c_str()).c_str(),
                        T(server.password.c_str()).c_str());
    param.mode = 0;
    // Holds only a reference, so param must be declared before it; locals are destroyed in reverse
    // order, and param is then still there for the drop.
    struct dropper
    {
        const uriOpenParams& param;
        ~dropper()
        {
            database_ptr d = createDatabasePtr();
            if (d->open(param.uri, 0, -2)) d->drop();
        }
    } drop{param};
    {
        // The first build in buildCycle must find no data, so a database left by an earlier run
        // goes first.
        database_ptr d = createDatabasePtr();
        if (d->open(param.uri, 0, -2)) d->drop();
    }
    buildCycle(param);
    database_ptr db = createDatabasePtr();
    openDb(db, param);
    timingQueries(db);
}
