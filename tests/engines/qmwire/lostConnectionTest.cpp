// Connections ended from outside (KILL from a second SQL session): a write
// whose outcome is unknown is not sent twice, one that was never sent is,
// a walk goes on where its last answer left it, nothing a lost request
// sent ahead reaches another one, and a transaction or snapshot that went
// with its connection is not gone on outside of by another handle on it.

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/client/query.h>

#include <map>

using namespace clienttest;
using testsupport::T;

namespace
{

// Automatic reconnection on (or off) for the scope.
struct autoReconnect
{
    const bool was = nsdatabase::enableAutoReconnect();
    explicit autoReconnect(bool on = true) { nsdatabase::setEnableAutoReconnect(on); }
    ~autoReconnect() { nsdatabase::setEnableAutoReconnect(was); }
};

// Ends the stand-in's connection that has table db.table open, from the
// test's own session: the connection holding the table's shared-open lock.
// With mayBeGone there may be none: the last one ended, and the client
// still reads rows the server sent before, so it has not connected again.
bool endConnectionOf(const std::string& db, const std::string& table, bool mayBeGone = false)
{
    const std::string id =
        sql().value("SELECT MAX(IS_USED_LOCK(CONCAT('qmwS:', SHA1(CONCAT('" + db + "', CHAR(0), '" + table +
                    "')), ':', seq))) FROM `" + db + "`.seq_0_to_127");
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

struct lostTable : userTableCase
{
    explicit lostTable(int records = 1) : userTableCase("qmc_lost", records) {}
    bool endConnection(bool mayBeGone = false) { return endConnectionOf(name, "user", mayBeGone); }
};

} // namespace

BOOST_AUTO_TEST_SUITE(lost_connections)

BOOST_AUTO_TEST_CASE(a_write_is_never_sent_twice)
{
    // Records on the key with duplicates (grp): a repeated insert would be
    // stored a second time without a complaint.
    lostTable t;
    autoReconnect on;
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

// A transaction loses its connection; the write after its end finds no
// connection, and nothing of it was sent: with automatic reconnection it
// goes on the new one, without it the answer says that it was not done.
BOOST_AUTO_TEST_CASE(a_write_after_a_lost_transaction_is_sent_or_reported_not_done)
{
    for (const bool reconnecting : {true, false})
    {
        BOOST_TEST_CONTEXT("automatic reconnection " << reconnecting)
        {
            lostTable t;
            autoReconnect mode(reconnecting);
            auto insert = [&](int id) {
                t.at(id);
                t.tb->setFV((short)2, 3);
                return t.tb->insert();
            };
            t.db->beginTrn();
            BOOST_REQUIRE_EQUAL(t.db->stat(), 0);
            BOOST_TEST(insert(10) == 1);
            t.endConnection();
            BOOST_TEST(insert(11) == 0);
            BOOST_TEST(t.tb->stat() == 3106);
            t.db->endTrn();
            BOOST_TEST(t.db->stat() == 3106);
            if (reconnecting)
            {
                BOOST_TEST(insert(12) == 1);
                BOOST_TEST(t.tb->stat() == 0);
            }
            else
            {
                BOOST_TEST(insert(12) == 0);
                BOOST_TEST(t.tb->stat() == 3110);
                BOOST_TEST(sqlValue("SELECT COUNT(*) FROM `" + t.name + "`.user WHERE id = 12") == "0");
                BOOST_TEST(t.db->reconnect());
                BOOST_TEST(insert(12) == 1);
            }
            BOOST_TEST(sqlValue("SELECT GROUP_CONCAT(id ORDER BY id) FROM `" + t.name + "`.user") == "1,12");
        }
    }
}

// With a filter, and without one (the rows behind a full answer, sent ahead
// by the server, go straight into the next answer): a connection ended
// between two answers is met by the next one, which reads on.
BOOST_AUTO_TEST_CASE(a_walk_goes_on_after_a_lost_connection)
{
    for (const bool filtered : {true, false})
    {
        BOOST_TEST_CONTEXT("filtered " << filtered)
        {
            lostTable t(30);
            autoReconnect on;
            query q;
            if (filtered) q.queryString(_T("id > 0"));
            else q.all();
            q.reject(0).limit(5);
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
                if (ids.size() == 5 || ids.size() == 12 || ids.size() == 20)
                    ended += t.endConnection(ids.size() == 20);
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
    }
}

// A filtered walk over many records in answers of 50: the connection is
// ended between two answers, while the engine keeps the rows that go on
// coming from the server (the next call takes those that arrived before the
// end and fails inside its answer). Every record that meets the filter
// reaches the application once, in order; without automatic reconnection
// the application reconnects and reads on.
BOOST_AUTO_TEST_CASE(a_filtered_walk_delivers_every_record_once_after_a_lost_connection)
{
    lostTable t(5000);
    query q;
    q.queryString(_T("grp <> 3")).reject(0).limit(50);
    auto walk = [&](bool reconnecting, int endAfter) {
        autoReconnect mode(reconnecting);
        t.tb->setQuery(&q);
        t.at(1);
        std::vector<int> ids;
        int lost = 0;
        t.tb->find(table::findForward);
        for (int n = 0; n < 20000; ++n)
        {
            const short st = t.tb->stat();
            if (st == 3106 || st == 3110)
            {
                // What an application does without automatic reconnection.
                BOOST_TEST_REQUIRE(!reconnecting, "status " << st << " after record " << ids.size());
                BOOST_TEST_REQUIRE(++lost <= 3);
                BOOST_TEST_REQUIRE(t.db->reconnect());
            }
            else if (st)
                break;
            else
            {
                ids.push_back(t.id());
                if ((int)ids.size() == endAfter) t.endConnection();
            }
            t.tb->findNext(true);
        }
        BOOST_TEST(t.tb->stat() == 9);
        return ids;
    };
    const std::vector<int> all = walk(true, 0);
    BOOST_TEST_REQUIRE(all.size() > 3500u);
    for (const bool reconnecting : {true, false})
        for (const int endAfter : {20, 50, 1000})
            BOOST_TEST_CONTEXT("automatic reconnection " << reconnecting << ", ended after " << endAfter)
            {
                const std::vector<int> ids = walk(reconnecting, endAfter);
                BOOST_TEST(ids == all, boost::test_tools::per_element());
            }
}

// A bulk transaction with blob and text data whose connection is ended
// after about 100 records: its blob data reaches no record of the next one,
// which is read back against its own data. Records are small, so the
// connection is ended while the client fills its buffer, and the blob items
// of hundreds of records go to the engine before the flush finds the
// connection gone.
BOOST_AUTO_TEST_CASE(blob_data_of_a_lost_bulk_transaction_reaches_no_other_request)
{
    for (const bool reconnecting : {true, false})
    {
        BOOST_TEST_CONTEXT("automatic reconnection " << reconnecting)
        {
            const std::string name = dbName("qmc_lost_blob");
            dbPtr db;
            createAndOpen(db, name);
            dbdef* def = db->dbDef();
            addTable(def, 1, "memo", "memo", 30)->primaryKeyNum = 0;
            addField(def, 1, 0, "id", ft_integer, 4);
            addField(def, 1, 1, "data", ft_myblob, 11)->setNullable(true, true);
            addField(def, 1, 2, "note", ft_mytext, 10)->setNullable(true, true);
            addKey(def, 1, 0, {{0, 0x0102}});
            saveTable(def, 1);
            tablePtr tb(db->openTable((short)1, 0, true));
            BOOST_REQUIRE(tb.tb);
            autoReconnect mode(reconnecting);
            // Blob data lengths differ from record to record; the client
            // reads them where the application keeps them, at the flush.
            auto data = [](int id) { return pattern((size_t)(id * 53) % 700 + 1, id); };
            auto note = [](int id) { return "note of " + std::to_string(id) + std::string((size_t)id % 40, '.'); };
            std::map<int, std::string> datas, notes;
            auto add = [&](int id) {
                datas[id] = data(id);
                notes[id] = note(id);
                tb->clearBuffer(defaultNull);
                tb->setFV((short)0, id);
                tb->setFV((short)1, datas[id].data(), (unsigned int)datas[id].size());
                tb->setFV((short)2, T(notes[id].c_str()).c_str());
                return tb->insert();
            };

            db->beginTrn();
            BOOST_REQUIRE_EQUAL(db->stat(), 0);
            tb->beginBulkInsert(64535);
            for (int id = 1; id <= 5000; ++id)
            {
                add(id);
                if (id == 100) endConnectionOf(name, "memo");
            }
            tb->commitBulkInsert();
            BOOST_TEST(tb->stat() == 3106);
            db->endTrn();
            BOOST_TEST(db->stat() == 3106);

            // The connection is made again: by a read that is repeated, or
            // by the application.
            if (reconnecting)
            {
                tb->seekFirst();
                BOOST_TEST(tb->stat() == 9);
            }
            else
                BOOST_TEST(db->reconnect());

            db->beginTrn();
            BOOST_REQUIRE_EQUAL(db->stat(), 0);
            tb->beginBulkInsert(64535);
            for (int id = 10001; id <= 10010; ++id) add(id);
            BOOST_TEST(tb->commitBulkInsert() == 10);
            BOOST_TEST(tb->stat() == 0);
            db->endTrn();
            BOOST_TEST(db->stat() == 0);

            BOOST_TEST(sqlValue("SELECT GROUP_CONCAT(id ORDER BY id) FROM `" + name + "`.memo") ==
                       "10001,10002,10003,10004,10005,10006,10007,10008,10009,10010");
            for (int id = 10001; id <= 10010; ++id)
            {
                tb->clearBuffer(defaultNull);
                tb->setFV((short)0, id);
                tb->seek();
                BOOST_TEST(tb->stat() == 0, "record " << id);
                if (tb->stat()) continue;
                unsigned int size = 0;
                const void* p = tb->getFVbin((short)1, size);
                BOOST_TEST((p ? std::string((const char*)p, size) : std::string()) == datas[id], "record " << id);
                BOOST_TEST(u8(tb->getFVstr((short)2)) == notes[id], "record " << id);
            }
            tb.take()->release();
            sql().dropDatabase(name);
        }
    }
}

// An associate shares its database's connection, and with it the open
// transaction or snapshot. When the connection goes, it is not made again
// while that is open: the database's reads would go on outside its
// snapshot, its writes outside its transaction. Once it is ended, the
// connection is made again.
// A table opened by name after the connection ended (automatic reconnection
// off), whose definition the catalogue has not read yet: the open answers
// the lost connection, not -18 as if the schema had no such table.
BOOST_AUTO_TEST_CASE(a_table_opened_by_name_after_the_connection_went_answers_the_lost_connection)
{
    const std::string name = dbName("qmc_lost_names");
    sql().dropDatabase(name);
    sql().exec("CREATE DATABASE `" + name + "`");
    for (const char* t : {"a", "b"})
        sql().exec("CREATE TABLE `" + name + "`." + t + " (id INT NOT NULL PRIMARY KEY) ENGINE=InnoDB");
    {
        autoReconnect off(false);
        dbPtr db;
        BOOST_REQUIRE(db->open(dbUri(name, "quillomar_schema").c_str(), 0, 0));
        tablePtr a(db->openTable(_T("a"), 0, false));
        BOOST_REQUIRE(a.tb);
        endConnectionOf(name, "a");
        tablePtr b(db->openTable(_T("b"), 0, false));
        BOOST_TEST(!b.tb);
        BOOST_TEST((db->stat() == 3106 || db->stat() == 3110), "status " << db->stat());
    }
    sql().dropDatabase(name);
}

BOOST_AUTO_TEST_CASE(an_associate_makes_no_connection_under_an_open_transaction_or_snapshot)
{
    for (const bool snapshot : {true, false})
    {
        BOOST_TEST_CONTEXT((snapshot ? "snapshot" : "transaction"))
        {
            lostTable t(3);
            autoReconnect on;
            database* other = t.db->createAssociate();
            BOOST_REQUIRE(other);
            BOOST_REQUIRE(other->open(dbUri(t.name).c_str(), 0, 0));
            table* ot = other->openTable(_T("user"));
            BOOST_REQUIRE(ot);
            auto readOther = [&] {
                ot->clearBuffer();
                ot->setKeyNum(0);
                ot->setFV((short)0, 2);
                ot->seek();
                return ot->stat();
            };
            if (snapshot) t.db->beginSnapshot();
            else t.db->beginTrn();
            BOOST_REQUIRE_EQUAL(t.db->stat(), 0);
            t.at(2);
            t.tb->seek();
            BOOST_REQUIRE_EQUAL(t.tb->stat(), 0);
            t.endConnection();
            BOOST_TEST(readOther() == 3106);
            t.at(2);
            t.tb->seek();
            BOOST_TEST(t.tb->stat() != 0);
            if (snapshot) t.db->endSnapshot();
            else t.db->endTrn();
            BOOST_TEST(t.db->stat() != 0);
            BOOST_TEST(readOther() == 0);
            t.at(2);
            t.tb->seek();
            BOOST_TEST(t.tb->stat() == 0);
            ot->release();
            other->close();
            database::destroy(other);
        }
    }
}

BOOST_AUTO_TEST_SUITE_END()
