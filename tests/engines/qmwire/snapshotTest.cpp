// Snapshots end to end between two connections: a consistent read across
// tables that another connection's work does not reach, locking reads that
// hold records and ranges, the binary-log position of the snapshot's
// moment, the statuses inside snapshots and transactions, and the
// transaction settings in the client id.

#include "clientFixture.h"

#include <cstdlib>

using namespace clienttest;
using testsupport::T;

namespace
{

const int RECORDS = 20;

// "user" (ids 1 to 20, the name of 1 "velund") and an empty "grp" on db;
// db2 is a second connection with both tables open.
struct twoConnections
{
    std::string name = dbName("qmc_snap");
    dbPtr db;
    dbPtr db2;
    tablePtr tb, tbg, tb2, tbg2;
    twoConnections()
    {
        createAndOpen(db, name);
        tb.tb = makeUserTable(db, RECORDS);
        dbdef* def = db->dbDef();
        addTable(def, 2, "grp", "grp.dat", 38)->primaryKeyNum = 0;
        addField(def, 2, 0, "id", ft_integer, 4);
        addField(def, 2, 1, "name", ft_myvarbinary, 33)->setNullable(true, true);
        addKey(def, 2, 0, {{0, 0x0102}});
        saveTable(def, 2);
        tbg.tb = db->openTable(_T("grp"), 0, true);
        BOOST_REQUIRE(tbg.tb);
        BOOST_REQUIRE(db2->open(dbUri(name).c_str(), 0, 0));
        tb2.tb = db2->openTable(_T("user"), 0, false);
        tbg2.tb = db2->openTable(_T("grp"), 0, false);
        BOOST_REQUIRE(tb2.tb && tbg2.tb);
    }
    ~twoConnections()
    {
        db->endSnapshot();
        tb.tb->release(), tb.tb = nullptr;
        tbg.tb->release(), tbg.tb = nullptr;
        tb2.tb->release(), tb2.tb = nullptr;
        tbg2.tb->release(), tbg2.tb = nullptr;
        db->close();
        db2->close();
        sql().dropDatabase(name);
    }
    static void at(table* t, int id)
    {
        t->clearBuffer(defaultNull);
        t->setFV((short)0, id);
    }
    static short seek(table* t, int id)
    {
        at(t, id);
        t->seek();
        return t->stat();
    }
    static short rename(table* t, int id, const _TCHAR* v)
    {
        if (seek(t, id)) return t->stat();
        t->setFV((short)1, v);
        t->update();
        return t->stat();
    }
    static short add(table* t, int id)
    {
        at(t, id);
        t->setFV((short)1, id);
        t->insert();
        return t->stat();
    }
    static short remove(table* t, int id)
    {
        if (seek(t, id)) return t->stat();
        t->del();
        return t->stat();
    }
};

struct position
{
    std::string file;
    unsigned long long pos = 0;
    std::string gtid;
    bool operator==(const position& o) const { return file == o.file && pos == o.pos && gtid == o.gtid; }
};

// The server's own binary-log status now.
position serverPosition()
{
    auto r = sql().rows("SHOW MASTER STATUS");
    BOOST_REQUIRE(!r.empty() && r[0][0] && r[0][1]);
    position p;
    p.file = *r[0][0];
    p.pos = std::stoull(*r[0][1]);
    p.gtid = sql().value("SELECT @@GLOBAL.gtid_binlog_pos");
    return p;
}

// A 4200 snapshot on db whose moment is pinned by the server's status
// before and after it (tried again while other writers move the log).
position positionedSnapshot(database* db, binlogPos& bp, position& server)
{
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        position before = serverPosition();
        db->beginSnapshot(4200, &bp);
        BOOST_REQUIRE_EQUAL(db->stat(), 0);
        position after = serverPosition();
        position got{bp.filename, bp.pos, bp.gtid};
        if (before == after)
        {
            server = after;
            return got;
        }
        db->endSnapshot();
    }
    BOOST_FAIL("the binary log never stood still");
    return position();
}

} // namespace

BOOST_FIXTURE_TEST_SUITE(snapshots, twoConnections)

BOOST_AUTO_TEST_CASE(consistent_read_across_tables)
{
    db->beginSnapshot(4000);
    BOOST_REQUIRE_EQUAL(db->stat(), 0);
    db->beginTrn(1700);
    BOOST_TEST(db->stat() == 204);

    // The other connection commits a change before the snapshot reads
    // anything (the snapshot is of the moment it began), then a record of
    // the other table and a new record after a read.
    BOOST_TEST(rename(tb2, 1, _T("changed")) == 0);
    tb->seekFirst();
    BOOST_TEST(u8(tb->getFVstr((short)1)) == "velund");
    BOOST_TEST(add(tbg2, 1) == 0);
    BOOST_TEST(add(tb2, 500) == 0);

    tb->setKeyNum(0);
    tb->seekFirst();
    BOOST_TEST(u8(tb->getFVstr((short)1)) == "velund");
    tbg->seekFirst();
    BOOST_TEST(tbg->stat() == 9);
    BOOST_TEST(tbg->recordCount(false) == 0u);
    BOOST_TEST(seek(tb, 500) == 4);
    tb->seekLast();
    BOOST_TEST(tb->getFVint((short)0) == RECORDS);

    // Nothing is written, committed or closed through the snapshot.
    BOOST_TEST(rename(tb, 2, _T("mine")) == 83);
    BOOST_TEST(add(tb, 600) == 83);
    BOOST_TEST(remove(tb, 3) == 83);
    tbg->close();
    BOOST_TEST(tbg->stat() == 204);
    tbg->seekFirst();
    BOOST_TEST(tbg->stat() == 9);
    db->abortTrn();
    BOOST_TEST(db->stat() == 204);
    tb->seekFirst();
    BOOST_TEST(u8(tb->getFVstr((short)1)) == "velund");

    db->endSnapshot();
    BOOST_TEST(db->stat() == 0);
    tb->seekFirst();
    BOOST_TEST(u8(tb->getFVstr((short)1)) == "changed");
    tbg->seekFirst();
    BOOST_TEST(tbg->stat() == 0);
    BOOST_TEST(seek(tb, 500) == 0);
    BOOST_TEST(seek(tb, 600) == 4);
    BOOST_TEST(sqlValue("SELECT name FROM `" + name + "`.`user` WHERE id = 2") != "mine");
    BOOST_TEST(rename(tb, 2, _T("mine")) == 0);
}

// An associate shares its database's connection, and with it the
// transaction or snapshot: one that goes (its close resets its calls)
// leaves them open for the database, which ends them with its work in them.
BOOST_AUTO_TEST_CASE(an_associate_that_goes_leaves_the_transaction_or_snapshot_open)
{
    auto associate = [&] {
        database* other = db->createAssociate();
        BOOST_REQUIRE(other);
        BOOST_REQUIRE(other->open(dbUri(name).c_str(), 0, 0));
        return other;
    };
    auto goes = [](database* other) {
        other->close();
        database::destroy(other);
    };
    database* first = associate();
    database* second = associate();

    db->beginSnapshot(4000);
    BOOST_REQUIRE_EQUAL(db->stat(), 0);
    goes(first);
    BOOST_TEST(rename(tb2, 1, _T("changed")) == 0);
    tb->seekFirst();
    BOOST_TEST(u8(tb->getFVstr((short)1)) == "velund");
    db->endSnapshot();
    BOOST_TEST(db->stat() == 0);

    db->beginTrn();
    BOOST_REQUIRE_EQUAL(db->stat(), 0);
    BOOST_TEST(add(tb, 500) == 0);
    goes(second);
    BOOST_TEST(add(tb, 501) == 0);
    db->endTrn();
    BOOST_TEST(db->stat() == 0);
    BOOST_TEST(sqlValue("SELECT GROUP_CONCAT(id ORDER BY id) FROM `" + name + "`.`user` WHERE id >= 500") == "500,501");
}

BOOST_AUTO_TEST_CASE(locking_snapshots_hold_what_they_read)
{
    // Both hold the records read with shared locks; 2000 holds the ranges
    // read too, and the reads below end at the last record, so the gap
    // above it is held by both.
    for (short bias : {0, 2000})
    {
        BOOST_TEST_CONTEXT("bias " << bias)
        {
            db->beginSnapshot(bias);
            BOOST_REQUIRE_EQUAL(db->stat(), 0);
            tb->seekLast();
            tb->seekPrev();
            BOOST_TEST(tb->stat() == 0);
            BOOST_TEST(tb->getFVint((short)0) == RECORDS - 1);

            // The other connection answers 84 at once for what is held.
            BOOST_TEST(rename(tb2, RECORDS, _T("x")) == 84);
            BOOST_TEST(rename(tb2, RECORDS - 1, _T("x")) == 84);
            BOOST_TEST(add(tb2, RECORDS + 10) == 84);
            BOOST_TEST(rename(tb2, 1, _T("free")) == 0);
            BOOST_TEST(add(tbg2, bias + 1) == 0);
            BOOST_TEST(rename(tb, 1, _T("mine")) == 83);

            db->endSnapshot();
            BOOST_TEST(db->stat() == 0);
            BOOST_TEST(rename(tb2, RECORDS, _T("x")) == 0);
            BOOST_TEST(add(tb2, RECORDS + 10) == 0);
            BOOST_TEST(remove(tb2, RECORDS + 10) == 0);
        }
    }
}

BOOST_AUTO_TEST_CASE(snapshot_and_transaction_exclude_each_other)
{
    db->beginTrn(1700);
    BOOST_REQUIRE_EQUAL(db->stat(), 0);
    BOOST_TEST(rename(tb, 1, _T("in trn")) == 0);
    db->beginSnapshot(4000);
    BOOST_TEST(db->stat() == 205);
    // The transaction goes on and commits its work.
    BOOST_TEST(rename(tb, 2, _T("in trn")) == 0);
    db->endTrn();
    BOOST_TEST(db->stat() == 0);
    BOOST_TEST(sqlValue("SELECT COUNT(*) FROM `" + name + "`.`user` WHERE name = 'in trn'") == "2");

    // An end without a snapshot is harmless; a snapshot begins afterwards.
    db->endSnapshot();
    BOOST_TEST(db->stat() == 0);
    db->beginSnapshot(4000);
    BOOST_TEST(db->stat() == 0);
    db->endSnapshot();
    BOOST_TEST(db->stat() == 0);
    db->beginTrn(1700);
    BOOST_TEST(db->stat() == 0);
    db->abortTrn();
}

BOOST_AUTO_TEST_CASE(binary_log_position_of_the_snapshot)
{
    // The position of the server at the snapshot's moment; a GTID that fits
    // the record comes in it, a longer one through the blob answer.
    auto check = [](const binlogPos& bp, const position& got, const position& server) {
        const bool fits = server.gtid.size() < sizeof(bp.gtid_buf);
        BOOST_TEST(bp.type == (fits ? binlogPos::typeGtid : binlogPos::typeLongGtid));
        BOOST_TEST(((const void*)bp.gtid == (const void*)bp.gtid_buf) == fits);
        BOOST_TEST(got.file == server.file);
        BOOST_TEST(got.pos == server.pos);
        BOOST_TEST(got.gtid == server.gtid);
        BOOST_TEST(!got.gtid.empty());
    };
    binlogPos bp;
    position server;
    position got = positionedSnapshot(db, bp, server);
    check(bp, got, server);

    // The log moves on; the snapshot's position and data stay.
    BOOST_TEST(add(tb2, 700) == 0);
    position moved = serverPosition();
    BOOST_TEST(moved.pos != got.pos);
    BOOST_TEST(seek(tb, 700) == 4);
    db->endSnapshot();

    binlogPos later;
    got = positionedSnapshot(db, later, server);
    check(later, got, server);
    BOOST_TEST(seek(tb, 700) == 0);
    db->endSnapshot();

    // Six more replication domains make the GTID too long for the record.
    for (int d = 1; d <= 6; ++d)
    {
        sql().exec("SET SESSION gtid_domain_id = " + std::to_string(4200000 + d));
        sql().exec("INSERT INTO `" + name + "`.`user` (id) VALUES (" + std::to_string(800 + d) + ")");
    }
    sql().exec("SET SESSION gtid_domain_id = DEFAULT");
    binlogPos longer;
    got = positionedSnapshot(db, longer, server);
    BOOST_TEST(server.gtid.size() >= sizeof(longer.gtid_buf));
    check(longer, got, server);
    db->endSnapshot();
}

BOOST_AUTO_TEST_CASE(snapshot_calls_that_begin_nothing)
{
    wiretest::dbHandle h;
    BOOST_REQUIRE(h->connect(wiretest::turi("").c_str()));
    struct
    {
        unsigned short op;
        unsigned int len;
        short status;
    } cases[] = {
        {89, 0, 0},           // an end without a snapshot
        {88 + 1000, 0, 1},    // a bias that names no snapshot
        {88 + 4200, 191, 22}, // no room for the position
        {93, 8, 1},           // no long GTID to fetch
    };
    unsigned char buf[192] = {};
    for (auto& c : cases)
    {
        BOOST_TEST_CONTEXT("operation " << c.op)
        {
            unsigned int len = c.len;
            BOOST_TEST(h->vrel(c.op, nullptr, buf, &len, nullptr, 0, 0) == c.status);
            // No snapshot was left open: a transaction begins.
            len = 0;
            BOOST_TEST(h->vrel(19, nullptr, nullptr, &len, nullptr, 0, 0) == 0);
            BOOST_TEST(h->vrel(21, nullptr, nullptr, &len, nullptr, 0, 0) == 0);
        }
    }
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(transaction_settings)

// Bytes 4 to 7 of the client id carry the isolation and the lock-wait
// timeout the session runs with: read committed, honoured by a transaction
// of the default bias, which re-reads another connection's committed
// change; the lock-wait timeout as its setting asks.
BOOST_AUTO_TEST_CASE(isolation_and_lock_wait_in_the_client_id)
{
    struct
    {
        const char* lockWaitSetting;
        unsigned short lockWait;
    } cases[] = {{nullptr, 5}, {"7", 7}};
    const char* oldLockWait = getenv("QMWIRE_LOCK_WAIT_TIMEOUT");
    const std::string keptLockWait = oldLockWait ? oldLockWait : "";
    const std::string name = dbName("qmc_iso");
    sql().dropDatabase(name);
    sql().exec("CREATE DATABASE `" + name + "`");
    sql().exec("CREATE TABLE `" + name + "`.t (id INT PRIMARY KEY, v INT)");
    sql().exec("INSERT INTO `" + name + "`.t VALUES (1, 0)");
    int v = 0;
    for (auto& c : cases)
    {
        BOOST_TEST_CONTEXT("lock wait " << (c.lockWaitSetting ? c.lockWaitSetting : "(default)"))
        {
            if (c.lockWaitSetting) setenv("QMWIRE_LOCK_WAIT_TIMEOUT", c.lockWaitSetting, 1);
            else unsetenv("QMWIRE_LOCK_WAIT_TIMEOUT");
            dbPtr db;
            BOOST_TEST(db->trxIsolationServer() == 0xFFFF);
            BOOST_REQUIRE(db->open(dbUri(name, "").c_str(), 0, 0));
            BOOST_TEST(db->trxIsolationServer() == 1);
            BOOST_TEST(db->trxLockWaitTimeoutServer() == c.lockWait);
            tablePtr t(db->openTable(_T("t"), 0, false));
            BOOST_REQUIRE(t.tb);
            db->beginTrn();
            t->clearBuffer(defaultNull);
            t->setFV((short)0, 1);
            t->seek();
            BOOST_REQUIRE_EQUAL(t->stat(), 0);
            BOOST_TEST(t->getFVint((short)1) == v);
            sql().exec("UPDATE `" + name + "`.t SET v = " + std::to_string(++v));
            t->seek();
            BOOST_TEST(t->getFVint((short)1) == v);
            db->endTrn();
        }
    }
    if (oldLockWait) setenv("QMWIRE_LOCK_WAIT_TIMEOUT", keptLockWait.c_str(), 1);
    else unsetenv("QMWIRE_LOCK_WAIT_TIMEOUT");
    sql().dropDatabase(name);
}

BOOST_AUTO_TEST_SUITE_END()
