// Connections ended from outside (KILL from a second SQL session) with
// automatic reconnection on: a write whose outcome is unknown is not sent
// twice, and a filtered walk goes on where it was.

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/client/query.h>

using namespace clienttest;
using testsupport::T;

namespace
{

struct autoReconnectOn
{
    const bool was = nsdatabase::enableAutoReconnect();
    autoReconnectOn() { nsdatabase::setEnableAutoReconnect(true); }
    ~autoReconnectOn() { nsdatabase::setEnableAutoReconnect(was); }
};

struct lostTable : userTableCase
{
    explicit lostTable(int records = 1) : userTableCase("qmc_lost", records) {}
    // Ends the stand-in's connection from the test's own session. The
    // connection is the one holding the table's shared-open lock. With
    // mayBeGone there may be none: the last one ended, and the client still
    // reads rows the server sent before, so it has not connected again.
    bool endConnection(bool mayBeGone = false)
    {
        const std::string id = sql().value(
            "SELECT MAX(IS_USED_LOCK(CONCAT('qmwS:', SHA1(CONCAT('" + name +
            "', CHAR(0), 'user')), ':', seq))) FROM `" + name + "`.seq_0_to_127");
        const bool held = !id.empty() && id != "NULL";
        if (!held && mayBeGone) return false;
        BOOST_TEST_REQUIRE(held, "no connection holds the table");
        if (!mayBeGone)
        {
            sql().exec("KILL CONNECTION " + id);
            return true;
        }
        // An ended connection holds its locks until its thread is gone.
        try
        {
            sql().exec("KILL CONNECTION " + id);
            return true;
        }
        catch (const std::runtime_error& e)
        {
            BOOST_TEST_REQUIRE(std::string(e.what()).find("Unknown thread id") == 0, e.what());
            return false;
        }
    }
};

} // namespace

BOOST_AUTO_TEST_SUITE(lost_connections)

BOOST_AUTO_TEST_CASE(a_write_is_never_sent_twice)
{
    // Records on the key with duplicates (grp): a repeated insert would be
    // stored a second time without a complaint.
    lostTable t;
    autoReconnectOn on;
    auto insert = [&](int id) {
        t.at(id);
        t.tb->setFV((short)2, 3);
        return t.tb->insert();
    };
    BOOST_TEST(insert(10) == 1);
    t.endConnection();
    // The outcome of the write is not known to the client: it answers the
    // lost connection and sends nothing again.
    BOOST_TEST(insert(11) == 0);
    BOOST_TEST(t.tb->stat() == 3106);
    // The connection is made again all the same.
    BOOST_TEST(insert(12) == 1);
    BOOST_TEST(t.tb->stat() == 0);
    BOOST_TEST(sqlValue("SELECT GROUP_CONCAT(id ORDER BY id) FROM `" + t.name + "`.user") == "1,10,12");

    // An update and a delete alike; a read is repeated.
    t.at(12);
    t.tb->seek();
    BOOST_REQUIRE(t.tb->stat() == 0);
    t.tb->setFV((short)1, _T("changed"));
    t.endConnection();
    t.tb->update();
    BOOST_TEST(t.tb->stat() == 3106);
    t.endConnection();
    t.at(10);
    t.tb->seek();
    BOOST_TEST(t.tb->stat() == 0);
    t.endConnection();
    t.tb->del();
    BOOST_TEST(t.tb->stat() == 3106);
    BOOST_TEST(sqlValue("SELECT GROUP_CONCAT(CONCAT(id, ':', IFNULL(name, '-')) ORDER BY id) FROM `" + t.name + "`.user") ==
               "1:velund,10:-,12:-");
}

BOOST_AUTO_TEST_CASE(a_filtered_walk_goes_on_after_a_lost_connection)
{
    lostTable t(30);
    autoReconnectOn on;
    query q;
    q.queryString(_T("id > 0")).reject(0).limit(5);
    t.tb->setQuery(&q);
    t.at(1);
    std::vector<int> ids;
    std::vector<short> statuses;
    int ended = 0;
    t.tb->find(table::findForward);
    for (int n = 0; t.tb->stat() == 0 && n < 100; ++n)
    {
        ids.push_back(t.id());
        // At the end of a batch, and in the middle of one.
        if (ids.size() == 5 || ids.size() == 12 || ids.size() == 20) ended += t.endConnection(ids.size() == 20);
        t.tb->findNext(true);
        statuses.push_back(t.tb->stat());
    }
    BOOST_TEST(ended >= 2);
    std::vector<int> expected;
    for (int i = 1; i <= 30; ++i) expected.push_back(i);
    BOOST_TEST(ids == expected, boost::test_tools::per_element());
    BOOST_TEST(t.tb->stat() == 9);
    BOOST_TEST(std::count(statuses.begin(), statuses.end(), 0) == 29);
}

BOOST_AUTO_TEST_SUITE_END()
