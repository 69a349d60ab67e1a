// Which records a filtered read leaves locked in each kind of transaction,
// seen from a second connection.

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/client/table.h>

using namespace clienttest;

namespace
{

struct twoConnections
{
    std::string name = dbName("qmc_trnlocks");
    dbPtr db, db2;
    table* tb = nullptr;
    table* tb2 = nullptr;
    twoConnections()
    {
        createAndOpen(db, name);
        tb = makeUserTable(db, 20);
        BOOST_REQUIRE(db2->connect(dbUri(name, "").c_str(), true));
        BOOST_REQUIRE(db2->open(dbUri(name).c_str(), 0, -2));
        tb2 = db2->openTable(_T("user"), 0);
        BOOST_REQUIRE(tb2);
        BOOST_REQUIRE_EQUAL(tb2->stat(), 0);
    }
    ~twoConnections()
    {
        if (tb) tb->release();
        if (tb2) tb2->release();
        sql().dropDatabase(name);
    }
};

} // namespace

BOOST_FIXTURE_TEST_SUITE(transaction_locks, twoConnections)

BOOST_AUTO_TEST_CASE(filtered_reads_lock_by_the_kind_of_transaction)
{
    struct
    {
        short bias;
        short expect[5]; // the second connection's locking reads of ids 12 to 16
    } cases[] = {
        {1200, {0, 0, 0, 0, 0}},    // locks move with the cursor: none stays
        {1400, {84, 0, 84, 84, 0}}, // the records returned
        {2400, {84, 84, 84, 84, 84}}, // every record examined, the one past the range too
    };
    for (auto& c : cases)
    {
        db->beginTrn(c.bias);
        BOOST_REQUIRE_EQUAL(db->stat(), 0);
        tb->setKeyNum(0);
        tb->setFilter(_T("id <= 15 and id <> 13"), 65535, 0);
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, 12);
        tb->find(table::findForward);
        while (tb->stat() == 0) tb->findNext(true);
        BOOST_TEST(tb->getFVint((short)0) == 15, c.bias);
        for (int id = 12; id <= 16; ++id)
        {
            tb2->clearBuffer(defaultNull);
            tb2->setFV((short)0, id);
            tb2->seek(200);
            BOOST_TEST(tb2->stat() == c.expect[id - 12], c.bias << " id " << id);
        }
        tb2->unlock();
        db->endTrn();
        BOOST_TEST(db->stat() == 0);
        // Ended: nothing stays locked.
        tb2->setFV((short)0, 14);
        tb2->seek(200);
        BOOST_TEST(tb2->stat() == 0, c.bias);
        tb2->unlock();
    }
}

BOOST_AUTO_TEST_SUITE_END()
