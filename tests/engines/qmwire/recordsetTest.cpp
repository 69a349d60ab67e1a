// Record sets and writable records over the stand-in: extended reads of
// several batches with blobs filed into a record set through its
// allocator, and writable records changing one table under a second
// connection, with the update-conflict check on and off.

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/client/fdNmaeAlias.h>
#include <zelk/db/protocol/vrel/client/memoryRecord.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/db/protocol/vrel/client/recordsetImple.h>
#include <zelk/rtl/exception.h>

using namespace clienttest;
using testsupport::T;

namespace
{

// The status and text of the library exception f throws (0 and empty
// without one).
template <class F> std::pair<int, std::string> caught(F f)
{
    try
    {
        f();
    }
    catch (const zelk::rtl::exception& e)
    {
        return {zelk::rtl::exceptionCode(e), testsupport::U8(zelk::rtl::exceptionMessage(e))};
    }
    return {0, std::string()};
}

std::string blobOf(const field& f)
{
    unsigned int size = 0;
    const void* p = f.getBin(size);
    return p ? std::string((const char*)p, size) : std::string();
}

} // namespace

BOOST_AUTO_TEST_SUITE(record_sets_over_the_server)

BOOST_AUTO_TEST_CASE(batches_with_blobs_outlive_the_table)
{
    const std::string name = dbName("qmc_rsblob");
    dbPtr db;
    createAndOpen(db, name);
    dbdef* def = db->dbDef();
    addTable(def, 1, "memo", "memo", 30)->primaryKeyNum = 0;
    addField(def, 1, 0, "id", ft_integer, 4);
    addField(def, 1, 1, "data", ft_myblob, 11)->setNullable(true, true);
    addField(def, 1, 2, "n", ft_integer, 4);
    addKey(def, 1, 0, {{0, 0x0102}});
    saveTable(def, 1);
    const int ROWS = 23;
    {
        tablePtr tb(db->openTable((short)1, 0, true));
        BOOST_REQUIRE(tb.tb);
        for (int id = 1; id <= ROWS; ++id)
        {
            const std::string data = pattern((size_t)(id * 53), id);
            tb->clearBuffer(defaultNull);
            tb->setFV((short)0, id);
            if (id % 5) tb->setFV((short)1, data.data(), (unsigned int)data.size());
            tb->setFV((short)2, id * 10);
            BOOST_REQUIRE(tb->insert() == 1);
        }
    }
    for (int selection = 0; selection < 2; ++selection)
    {
        BOOST_TEST_CONTEXT((selection ? "selected fields" : "whole records"))
        {
            recordset rs;
            table* tb = db->openTable((short)1, 0, true);
            BOOST_REQUIRE(tb);
            query q;
            // Four records a batch: the read takes six.
            q.queryString(_T("n >= 0")).reject(0).limit(4);
            if (selection) q.select(_T("id"), _T("data"));
            tb->setQuery(&q);
            tb->clearBuffer(defaultNull);
            tb->setFV((short)0, 1);
            tb->setMra(rs.allocator());
            tb->find(table::findForward);
            tb->setMra(nullptr);
            BOOST_TEST(tb->stat() == 9);
            tb->release();
            BOOST_REQUIRE(rs.size() == (size_t)ROWS);
            // A row block and a blob block a batch.
            BOOST_TEST(rs.imple()->m_memblock.size() >= 12u);
            BOOST_TEST(rs.fieldDefs()->size() == (selection ? 2 : 3));
            for (int i = 0; i < ROWS; ++i)
            {
                const int id = i + 1;
                fieldsBase& row = rs[(unsigned int)i];
                BOOST_TEST(row[_T("id")].i() == id);
                BOOST_TEST(row[_T("data")].isNull() == (id % 5 == 0), "row " << id);
                BOOST_TEST(blobOf(row[_T("data")]) == (id % 5 ? pattern((size_t)(id * 53), id) : std::string()),
                           "row " << id);
                if (!selection) BOOST_TEST(row[_T("n")].i() == id * 10);
            }
            rs.orderBy(_T("data"));
            BOOST_TEST(rs[0][_T("data")].isNull());
        }
    }
    sql().dropDatabase(name);
}

// A table of the server with an update stamp, opened on two connections.
struct stampedTable
{
    std::string name = dbName("qmc_wrec");
    dbPtr dbA, dbB;
    tablePtr a, b;
    stampedTable()
    {
        sql().dropDatabase(name);
        sql().exec("CREATE DATABASE `" + name + "`");
        sql().exec("CREATE TABLE `" + name +
                   "`.w (id INT NOT NULL PRIMARY KEY, x INT, y INT, ts TIMESTAMP(6) NOT NULL DEFAULT "
                   "CURRENT_TIMESTAMP(6) ON UPDATE CURRENT_TIMESTAMP(6)) ENGINE=InnoDB");
        sql().exec("INSERT INTO `" + name + "`.w (id, x, y) VALUES (1, 10, 20), (2, 30, 40)");
        BOOST_REQUIRE(dbA->open(dbUri(name, "").c_str(), 0, 0));
        BOOST_REQUIRE(dbB->open(dbUri(name, "").c_str(), 0, 0));
        a.tb = dbA->openTable(_T("w"), 0, false);
        b.tb = dbB->openTable(_T("w"), 0, false);
        BOOST_REQUIRE(a.tb);
        BOOST_REQUIRE(b.tb);
        a->setKeyNum(0);
        b->setKeyNum(0);
    }
    ~stampedTable()
    {
        // Open tables hold the server's table open: they go before the drop.
        if (a.tb) a.take()->release();
        if (b.tb) b.take()->release();
        sql().dropDatabase(name);
    }
    // The other connection changes y of a record.
    void otherChanges(int id, int y)
    {
        b->clearBuffer(defaultNull);
        b->setFV((short)0, id);
        b->seek();
        BOOST_REQUIRE_EQUAL(b->stat(), 0);
        b->setFV((short)2, y);
        b->update();
        BOOST_REQUIRE_EQUAL(b->stat(), 0);
    }
    std::string row(int id)
    {
        return sqlValue("SELECT CONCAT(x, ',', y) FROM `" + name + "`.w WHERE id = " + std::to_string(id));
    }
};

BOOST_FIXTURE_TEST_CASE(writable_records_between_two_connections, stampedTable)
{
    fdNmaeAlias aliases;
    aliases.set(_T("y"), _T("why"));
    writableRecord* w = writableRecord::create(a.tb, &aliases);
    w->addref();
    writableRecord& r = *w;

    // Without the check only the changed fields go over the record as it
    // is now: the other connection's change stays.
    r[_T("id")] = 1;
    BOOST_REQUIRE(r.read());
    BOOST_TEST(r[_T("why")].i() == 20);
    otherChanges(1, 21);
    r[_T("x")] = 11;
    r.update();
    BOOST_TEST(row(1) == "11,21");

    // With it the whole image goes, stamp included: a change made since
    // the read is a conflict, and nothing is written.
    r.clear();
    r[_T("id")] = 1;
    BOOST_REQUIRE(r.read());
    a->setUpdateConflictCheck(true);
    otherChanges(1, 22);
    r[_T("x")] = 12;
    auto failed = caught([&] { r.update(); });
    BOOST_TEST(failed.first == 80);
    BOOST_TEST(failed.second.find("[Update record]") == 0);
    BOOST_TEST(row(1) == "11,22");
    // Read again, the same change goes through.
    BOOST_REQUIRE(r.read());
    r[_T("x")] = 12;
    r.update();
    BOOST_TEST(row(1) == "12,22");
    a->setUpdateConflictCheck(false);

    // A failed seek names its caption and status.
    r[_T("id")] = 99;
    BOOST_TEST(!r.read());
    failed = caught([&] { r.update(); });
    BOOST_TEST(failed.first == 4);
    BOOST_TEST(failed.second.find("activeTable update ") == 0);

    // Insert and save take back what the server set.
    r.clear();
    r[_T("id")] = 3;
    r[_T("x")] = 50;
    r.insert();
    BOOST_TEST(sqlValue("SELECT x FROM `" + name + "`.w WHERE id = 3") == "50");
    BOOST_TEST(r[_T("ts")].i64() != 0);
    r.clear();
    r[_T("id")] = 4;
    r[_T("why")] = 7;
    r.save();
    BOOST_TEST(sqlValue("SELECT y FROM `" + name + "`.w WHERE id = 4") == "7");
    BOOST_TEST(r[_T("ts")].i64() != 0);
    r[_T("why")] = 8;
    r.save();
    BOOST_TEST(sqlValue("SELECT y FROM `" + name + "`.w WHERE id = 4") == "8");

    // Deletes by key: with the check a change made since the read is a
    // conflict; without it the record goes.
    for (bool check : {true, false})
    {
        BOOST_TEST_CONTEXT("delete, conflict check " << check)
        {
            a->setUpdateConflictCheck(check);
            r[_T("id")] = 2;
            BOOST_REQUIRE(r.read());
            otherChanges(2, check ? 41 : 42);
            failed = caught([&] { r.del(); });
            BOOST_TEST(failed.first == (check ? 80 : 0));
            if (check) BOOST_TEST(failed.second.find("[Delete record]") == 0);
            BOOST_TEST(sqlValue("SELECT COUNT(*) FROM `" + name + "`.w WHERE id = 2") == (check ? "1" : "0"));
        }
    }
    a->setUpdateConflictCheck(false);
    // The record the table stands on, without copying or reading.
    r[_T("id")] = 3;
    BOOST_REQUIRE(r.read());
    r.del(true, true);
    BOOST_TEST(sqlValue("SELECT COUNT(*) FROM `" + name + "`.w WHERE id = 3") == "0");
    w->release();
}

BOOST_AUTO_TEST_SUITE_END()
