#define BOOST_TEST_MODULE iteration_guards
// Key reads into iterators, a filtered read from a key value and the bulk
// insert guard, on the embedded engine.

#include "programRun.h"

#include "../../support/testSupport.h"

#include <zelk/db/protocol/vrel/client/databaseOpen.h>
#include <zelk/db/protocol/vrel/client/dbdef.h>
#include <zelk/db/protocol/vrel/client/iterationGuards.h>
#include <zelk/db/protocol/vrel/client/query.h>

#include <boost/test/unit_test.hpp>

#include <stdexcept>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;
using testsupport::T;
using testsupport::thrown;

namespace
{

// Table 1 "t" (id integer, key 0 unique) with the ids 10, 20 and 30.
struct fixture
{
    programtest::fastDir dir{"guards"};
    database_ptr db = createDatabasePtr();
    table_ptr tb;
    fixture()
    {
        uriOpenParams p(T((dir.path() + "/test.bdf").c_str()).c_str());
        createDb(db, p);
        p.mode = 0;
        openDb(db, p);
        dbdef* def = db->dbDef();
        tabledef td;
        td.id = 1;
        td.setTableName(_T("t"));
        td.setFileName(_T("t"));
        def->insertTable(&td);
        fielddef* fd = def->insertField(1, 0);
        fd->setName(_T("id"));
        fd->type = ft_integer;
        fd->len = 4;
        keydef* kd = def->insertKey(1, 0);
        kd->segCount = 1;
        kd->segments[0] = {0, 0x102};
        def->updateTableDef(1);
        BOOST_REQUIRE_EQUAL(def->stat(), 0);
        tb = openTablePtr(db, _T("t"));
        for (int id : {10, 20, 30}) put(id);
    }
    void put(int id)
    {
        tb->clearBuffer();
        tb->setFV((short)0, id);
        tb->insert();
    }
};

} // namespace

BOOST_FIXTURE_TEST_CASE(reads_by_key, fixture)
{
    struct row
    {
        int mode, key;
        short stat;
        int id;
    } rows[] = {
        {readEqual, 20, 0, 20},          {readEqual, 25, 4, 0},           {readFirst, 99, 0, 10},
        {readGreaterOrEqual, 20, 0, 20}, {readGreaterOrEqual, 21, 0, 30}, {readGreater, 20, 0, 30},
        {readGreater, 30, 9, 0},
    };
    for (const row& r : rows)
    {
        BOOST_TEST_CONTEXT("mode " << r.mode << " from " << r.key)
        {
            tableIterator it = readIndex(tb, 0, r.key, r.mode);
            BOOST_TEST(tb->stat() == r.stat);
            if (r.stat == 0) BOOST_TEST((*it)[(short)0].i() == r.id);
        }
    }
    // Another mode reads nothing, and throws only for a failed status.
    readIndex(tb, 0, 10, readEqual);
    readIndex(tb, 2, 0);
    BOOST_TEST(tb->getFVint((short)0) == 10);
    tb->setStat(5);
    BOOST_TEST(thrown([&] { readIndex(tb, 2, 0); }).second == 5);
    BOOST_TEST(thrown([&] { readIndex(tb, 2, 0); }).first.find("readIndex") != std::string::npos);
}

BOOST_FIXTURE_TEST_CASE(filtered_read_from_a_key_value, fixture)
{
    query q;
    q.all().reject(2).limit(20);
    tableIterator it = findByQuery(tb, 0, q, 15);
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST((*it)[(short)0].i() == 20);
    tb->findNext(true);
    BOOST_TEST(tb->getFVint((short)0) == 30);
    findByQuery(tb, 0, q, 31);
    BOOST_TEST(tb->stat() == 9);
}

BOOST_FIXTURE_TEST_CASE(bulk_insert_sent_once, fixture)
{
    // Committed by the guard on the way out of an exception.
    BOOST_CHECK_THROW(
        {
            bulkInsertGuard bulk(tb);
            put(40);
            put(41);
            throw std::runtime_error("leaves the scope");
        },
        std::runtime_error);
    BOOST_TEST(tb->stat() == 0);
    // Committed once by the explicit commit: the guard's end sends nothing
    // again (a second send would meet the same ids).
    {
        bulkInsertGuard bulk(tb);
        put(50);
        put(51);
        BOOST_TEST(bulk.commit() == 2);
        BOOST_TEST(tb->stat() == 0);
    }
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(tb->recordCount(false) == 7u);
}
