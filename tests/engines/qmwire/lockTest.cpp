// Record locks, transactions and update conflicts between connections:
// tables of steps on two connections (and a second handle of the first),
// which status each operation gets; a lock held by another process; and a
// reconnection that keeps its lock.

#include "wireFixture.h"

#include <cstdio>
#include <memory>
#include <spawn.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace wiretest;
using testsupport::T;

namespace
{

const char* DB = "qmw_locks";

// Table t: id key, v, and ts, stamped on every change; rows 1 to 5.
struct lockData
{
    lockData()
    {
        sql().dropDatabase(DB);
        sql().exec(std::string("CREATE DATABASE `") + DB + "`");
        sql().exec(std::string("CREATE TABLE `") + DB +
                   "`.t (id INT NOT NULL PRIMARY KEY, v INT, ts TIMESTAMP(6) NOT NULL DEFAULT "
                   "CURRENT_TIMESTAMP(6) ON UPDATE CURRENT_TIMESTAMP(6)) ENGINE=InnoDB");
        sql().exec(std::string("INSERT INTO `") + DB + "`.t (id, v) VALUES (1,10),(2,20),(3,30),(4,40),(5,50)");
    }
    ~lockData() { sql().dropDatabase(DB); }
};

// URIs of the database on a server of the tests.
struct serverUris
{
    std::string db, table;
    explicit serverUris(const testsupport::mariadbServer& s)
    {
        std::string hostPort = s.host + ":" + std::to_string(s.port);
        db = "vrel://" + s.user + "@" + hostPort + "/" + DB + "?pwd=" + s.password;
        table = "vrel://" + hostPort + "/" + DB + "?dbfile=\\t";
    }
};

// One connection with two table handles on t.
struct connection
{
    dbHandle h;
    std::unique_ptr<wireTable> t, t2;
    std::string tableUri;
    explicit connection(const serverUris& u = serverUris(server())) : tableUri(u.table)
    {
        h->setUri(T(u.db.c_str()).c_str());
        BOOST_REQUIRE(h->connect(T(u.db.c_str()).c_str(), true));
        std::vector<char> def = openDefinitionAt(h.db, T(tableUri.c_str()));
        t.reset(new wireTable(h.db, def));
        t2.reset(new wireTable(h.db, def));
        t->stampField = t2->stampField = 2;
        open(*t);
        open(*t2);
    }
    void open(wireTable& x)
    {
        x.open(T(tableUri.c_str()).c_str(), (char)-16);
        BOOST_REQUIRE_EQUAL(x.stat(), 0);
    }
};

enum action
{
    first, last, next, prev, seek,
    update, updateByKey, // v + 1; arg 1: with the update-conflict check
    touch,               // the same values again (a new stamp)
    rekey,               // id = arg
    del_, delByKey,      // arg 1: with the update-conflict check
    insert, unlock, reopen, begin, commit, abort_
};

struct step
{
    int who;       // 0: A's first handle, 1: A's second handle, 2: B
    action a;
    int arg;       // a lock or transaction bias, or with seek and insert the id
    short expect;
    int id = 0;    // the id read, when not 0
    int bias = 0;  // seek: its lock bias
};

struct scenario
{
    const char* name;
    std::vector<step> steps;
};

void run(const scenario& sc)
{
    lockData data;
    connection A, B;
    for (size_t i = 0; i < sc.steps.size(); ++i)
    {
        const step& s = sc.steps[i];
        wireTable& t = s.who == 0 ? *A.t : s.who == 1 ? *A.t2 : *B.t;
        wireDb* db = s.who == 2 ? B.h.db : A.h.db;
        const std::string buffer((const char*)t.data(), t.td().recordLen);
        short st;
        switch (s.a)
        {
        case first: t.seekFirst((unsigned short)s.arg); st = t.stat(); break;
        case last: t.seekLast((unsigned short)s.arg); st = t.stat(); break;
        case next: t.seekNext((unsigned short)s.arg); st = t.stat(); break;
        case prev: t.seekPrev((unsigned short)s.arg); st = t.stat(); break;
        case seek:
            t.setInt(0, s.arg);
            t.seek((unsigned short)s.bias);
            st = t.stat();
            break;
        case update:
        case updateByKey:
            t.setUpdateConflictCheck(s.arg != 0);
            t.setInt(1, t.getInt(1) + 1);
            t.update(s.a == update ? nstable::changeCurrent : nstable::changeInKey);
            t.setUpdateConflictCheck(false);
            st = t.stat();
            break;
        case touch: t.update(); st = t.stat(); break;
        case rekey:
            t.setInt(0, s.arg);
            t.update();
            st = t.stat();
            break;
        case del_:
        case delByKey:
            t.setUpdateConflictCheck(s.arg != 0);
            t.del(s.a == delByKey);
            t.setUpdateConflictCheck(false);
            st = t.stat();
            break;
        case insert:
            t.clear();
            t.setInt(0, s.arg);
            t.setInt(1, 0);
            t.insert(false);
            st = t.stat();
            break;
        case unlock: t.unlock(); st = t.stat(); break;
        case reopen:
            t.close();
            A.open(t);
            st = t.stat();
            break;
        case begin: db->beginTrn((short)s.arg); st = db->stat(); break;
        case commit: db->endTrn(); st = db->stat(); break;
        case abort_: db->abortTrn(); st = db->stat(); break;
        }
        BOOST_TEST(st == s.expect, sc.name << ", step " << i + 1);
        if (s.id) BOOST_TEST(t.getInt(0) == s.id, sc.name << ", step " << i + 1);
        // A refused read leaves the record buffer as it was.
        if (st == 84 && s.a <= seek) BOOST_TEST(memcmp(buffer.data(), t.data(), buffer.size()) == 0, sc.name << ", step " << i + 1);
    }
}

const int A1 = 0, A2 = 1, B1 = 2;

// A locked read of id, repeated while the server is still ending the
// connection that held it.
short retryLocked(wireTable& t, int id)
{
    for (int i = 0;; ++i)
    {
        t.setInt(0, id);
        t.seek(200);
        if (t.stat() != 84 || i == 100) return t.stat();
        usleep(20000);
    }
}

} // namespace

BOOST_AUTO_TEST_SUITE(locks)

BOOST_AUTO_TEST_CASE(two_connections)
{
    const scenario cases[] = {
        {"single lock outside a transaction",
         {{A1, first, 200, 0, 1},
          {B1, first, 0, 0, 1},     // a plain read passes a lock
          {B1, first, 200, 84},
          {B1, next, 200, 0, 2},    // the refusal left B where it was
          {B1, next, 200, 0, 3},    // the lock moves on
          {A1, next, 200, 0, 2},
          {A1, next, 200, 84},
          {A1, next, 0, 0, 3},      // a plain read lets A's lock go
          {B1, prev, 200, 0, 2},
          {B1, update, 0, 0},       // the holder writes
          {A1, first, 200, 0, 1},
          {A2, first, 0, 0, 1},     // a plain read of another handle of A
          {B1, first, 200, 0, 1},
          {B1, unlock, 0, 0},
          {A1, first, 200, 0, 1},
          {A1, reopen, 0, 0},       // closing the handle frees its lock
          {B1, first, 200, 0, 1},
          {B1, first, 5200, 83},    // shared locks only in transactions
          {B1, begin, 1700, 0},     // a transaction ends the single lock
          {A1, first, 200, 0, 1},
          {B1, commit, 0, 0}}},
        {"writes against a lock",
         {{A1, seek, 2, 0, 2, 200},
          {B1, first, 0, 0, 1},
          {B1, next, 200, 84},      // refused: the record and the position stay
          {B1, next, 0, 0, 2},
          {B1, seek, 2, 0, 2},
          {B1, update, 0, 84},
          {B1, del_, 0, 84},
          {A1, update, 0, 0},
          {A1, unlock, 0, 0},
          {B1, update, 0, 80},      // B read the record before A changed it
          {B1, seek, 2, 0, 2},
          {B1, update, 0, 0},
          {A1, seek, 3, 0, 3, 200},
          {A1, del_, 0, 0},
          {B1, seek, 3, 4}}},
        {"a record inserted in a transaction",
         {{A1, begin, 1200, 0},
          {A1, insert, 6, 0},
          {B1, seek, 6, 4, 0, 200},  // not there for others before the commit
          {B1, last, 200, 0, 5},
          {A1, commit, 0, 0},
          {B1, seek, 6, 0, 6, 200},
          {A1, seek, 6, 84, 0, 200}}},
        {"update conflicts",
         {{A1, first, 0, 0, 1},
          {B1, first, 0, 0, 1},
          {B1, update, 0, 0},
          {A1, update, 0, 80},      // changed by the other connection since A read it
          {A1, del_, 0, 80},
          {A1, first, 0, 0, 1},
          {B1, first, 0, 0, 1},
          {B1, rekey, 100, 0},
          {A1, update, 0, 80},      // its key changed
          {A1, first, 0, 0, 2},
          {A2, first, 0, 0, 2},
          {A1, touch, 0, 0},        // the same values, a new stamp
          {A2, update, 1, 80},      // by the stamp, between two handles
          {A2, del_, 1, 80},
          {A2, update, 0, 0},       // without the check the values decide
          {A1, first, 0, 0, 2},
          {A2, first, 0, 0, 2},
          {A1, touch, 0, 0},
          {A2, updateByKey, 1, 80},
          {A2, updateByKey, 0, 0},
          {A1, first, 0, 0, 2},
          {A2, first, 0, 0, 2},
          {A1, touch, 0, 0},
          {A2, delByKey, 1, 80},
          {A2, del_, 0, 0},
          {A2, seek, 3, 0, 3},
          {A1, seek, 3, 0, 3},
          {A1, touch, 0, 0},
          {A2, delByKey, 0, 0}}},
        {"transaction 1200: the lock moves with the cursor",
         {{A1, begin, 1200, 0},
          {A1, first, 0, 0, 1},
          {B1, first, 200, 84},
          {B1, first, 0, 0, 1},
          {A1, next, 0, 0, 2},
          {B1, first, 200, 0, 1},
          {B1, unlock, 0, 0},
          {B1, seek, 2, 0, 2},
          {B1, update, 0, 84},
          {A1, update, 0, 0},
          {A1, next, 0, 0, 3},      // a written record stays locked
          {B1, seek, 2, 84, 0, 200},
          {A1, unlock, 0, 0},
          {A1, next, 0, 0, 4},
          {A1, commit, 0, 0},
          {B1, seek, 2, 0, 2, 200},
          {B1, begin, 1700, 0},
          {B1, seek, 2, 0, 2},      // reads of a 1700 transaction lock too
          {A1, seek, 2, 84, 0, 200},
          {B1, commit, 0, 0},
          {A1, seek, 2, 0, 2, 200}}},
        {"transaction 1400: every read stays locked",
         {{A1, begin, 1400, 0},
          {A1, first, 0, 0, 1},
          {A1, next, 0, 0, 2},
          {B1, seek, 1, 84, 0, 200},
          {B1, seek, 2, 84, 0, 200},
          {A1, unlock, 0, 0},       // frees them while nothing is written
          {B1, seek, 1, 0, 1, 200},
          {B1, unlock, 0, 0},
          {A1, first, 0, 0, 1},
          {A1, update, 0, 0},
          {A1, next, 0, 0, 2},
          {A1, unlock, 0, 0},       // frees none once written
          {B1, seek, 2, 84, 0, 200},
          {A1, last, 0, 0, 5},
          {B1, insert, 99, 0},      // no gap lock
          {A1, last, 0, 0, 99},     // the phantom shows
          {A1, abort_, 0, 0},
          {B1, seek, 1, 0, 1, 200},
          {B1, seek, 2, 0, 2, 200}}},
        {"transaction 2400: repeatable, with gaps",
         {{A1, begin, 2400, 0},
          {A1, last, 0, 0, 5},
          {B1, insert, 99, 84},     // the gap after the last record is locked
          {A1, prev, 0, 0, 4},
          {B1, seek, 4, 0, 4},      // plain reads outside a transaction pass
          {B1, begin, 1700, 0},
          {B1, seek, 4, 84},
          {B1, commit, 0, 0},
          {A1, commit, 0, 0},
          {A1, begin, 2400, 0},
          {B1, begin, 2400, 0},
          {A1, last, 5200, 0, 5},   // shared: both hold it
          {B1, last, 5200, 0, 5},
          {A1, prev, 0, 0, 4},
          {B1, prev, 5200, 84},     // shared against exclusive
          {A1, prev, 5200, 0, 3},
          {B1, seek, 3, 0, 3, 5200},
          {A1, seek, 5, 84, 0, 200}, // exclusive against shared
          {B1, seek, 5, 84, 0, 200},
          {B1, commit, 0, 0},
          {A1, commit, 0, 0},
          {B1, insert, 99, 0}}},
        {"transaction 2800: shared, then exclusive, then a write",
         {{A1, begin, 2800, 0},
          {A1, first, 5200, 0, 1},
          {A1, next, 5200, 0, 2},
          {A1, next, 200, 0, 3},
          {A1, update, 0, 0},
          {B1, seek, 3, 84, 0, 200},
          {A1, commit, 0, 0},
          {B1, seek, 3, 0, 3, 200}}},
    };
    for (const scenario& sc : cases) run(sc);
}

// A transaction of a bias other than 2400 reads committed: it sees a change
// committed meanwhile by another connection, also after an SQL text of the
// application set another isolation for the session (under which it would
// see the value it read first, or hold it locked).
BOOST_AUTO_TEST_CASE(transactions_read_committed_whatever_the_session_isolation)
{
    const struct
    {
        const char* sessionIsolation; // set by an SQL text first, or none
        int bias;
    } cases[] = {
        {nullptr, 1200},
        {"REPEATABLE READ", 1200},
        {"SERIALIZABLE", 1700},
    };
    for (const auto& c : cases)
        BOOST_TEST_CONTEXT((c.sessionIsolation ? c.sessionIsolation : "-") << ", bias " << c.bias)
        {
            lockData data;
            serverUris u(server());
            connection A(u);
            if (c.sessionIsolation)
            {
                const std::string text = std::string("SET SESSION TRANSACTION ISOLATION LEVEL ") + c.sessionIsolation;
                A.h->createTable((fileSpec*)text.c_str(), (unsigned int)text.size(), T(u.db.c_str()).c_str(), 4);
                BOOST_REQUIRE_EQUAL(A.h->stat(), 0);
            }
            A.h->beginTrn((short)c.bias);
            BOOST_REQUIRE_EQUAL(A.h->stat(), 0);
            A.t->setInt(0, 1);
            A.t->seek();
            BOOST_REQUIRE_EQUAL(A.t->stat(), 0);
            BOOST_TEST(A.t->getInt(1) == 10);
            sql().exec(std::string("SET STATEMENT innodb_lock_wait_timeout = 1 FOR UPDATE `") + DB +
                       "`.t SET v = 11 WHERE id = 1");
            A.t->setInt(0, 1);
            A.t->seek();
            BOOST_TEST(A.t->stat() == 0);
            BOOST_TEST(A.t->getInt(1) == 11);
            A.h->endTrn();
            BOOST_TEST(A.h->stat() == 0);
        }
}

BOOST_AUTO_TEST_CASE(nested_begin_is_refused_by_the_engine)
{
    lockData data;
    connection A;
    unsigned int len = 0;
    BOOST_TEST(A.h->vrel(19 + 1200, nullptr, nullptr, &len, nullptr, 0, 0) == 0);
    BOOST_TEST(A.h->vrel(19 + 1200, nullptr, nullptr, &len, nullptr, 0, 0) == 37);
    BOOST_TEST(A.h->vrel(21, nullptr, nullptr, &len, nullptr, 0, 0) == 0);
}

// The server loses a transaction with its connection: the handle is told so
// until it ends the transaction, and nothing of it was kept.
BOOST_AUTO_TEST_CASE(lost_transaction_is_reported_not_continued)
{
    lockData data;
    connection A;
    A.h->beginTrn(1200);
    BOOST_REQUIRE_EQUAL(A.h->stat(), 0);
    A.t->seekFirst();
    A.t->setInt(1, 777);
    A.t->update();
    BOOST_REQUIRE_EQUAL(A.t->stat(), 0);
    BOOST_TEST(A.h->disconnectForReconnectTest());
    // The client does not reconnect inside a transaction; the raw call does.
    std::string u = serverUris(server()).db;
    unsigned int len = 0;
    BOOST_TEST(A.h->vrel(78, nullptr, nullptr, &len, (void*)u.c_str(), (unsigned short)(u.size() + 1), 4) == 0);
    A.t->seekNext();
    BOOST_TEST(A.t->stat() == 3106);
    A.t->update();
    BOOST_TEST(A.t->stat() == 3106);
    A.h->endTrn();
    BOOST_TEST(A.h->stat() == 3106);
    BOOST_TEST(sql().value(std::string("SELECT v FROM `") + DB + "`.t WHERE id = 1") == "10");
    // Ended: the session works again.
    A.t->seekFirst();
    BOOST_TEST(A.t->stat() == 0);
    A.h->beginTrn(1200);
    BOOST_TEST(A.h->stat() == 0);
    A.h->abortTrn();
    BOOST_TEST(A.h->stat() == 0);
}

// A record locked with bias 200 stays locked over a dropped and re-made
// connection, and the cursor stays; a lock taken meanwhile by another
// connection is reported by the reconnection.
BOOST_AUTO_TEST_CASE(reconnection_keeps_the_lock)
{
    lockData data;
    connection A, B;
    A.t->setInt(0, 2);
    A.t->seek(200);
    BOOST_REQUIRE_EQUAL(A.t->stat(), 0);
    BOOST_TEST(A.h->disconnectForReconnectTest());
    BOOST_TEST(A.h->reconnect());
    B.t->setInt(0, 2);
    B.t->seek(200);
    BOOST_TEST(B.t->stat() == 84);
    A.t->seekNext();
    BOOST_TEST(A.t->stat() == 0);
    BOOST_TEST(A.t->getInt(0) == 3);
    B.t->setInt(0, 3);
    B.t->seek(200);
    BOOST_TEST(B.t->stat() == 0);

    A.t->setInt(0, 4);
    A.t->seek(200);
    BOOST_REQUIRE_EQUAL(A.t->stat(), 0);
    BOOST_TEST(A.h->disconnectForReconnectTest());
    // Free while A is away (once the server has ended A's connection).
    BOOST_TEST(retryLocked(*B.t, 4) == 0);
    BOOST_TEST(!A.h->reconnect());
    BOOST_TEST(A.h->stat() == 84);
}

// A lock-wait time-out inside a transaction: where the server rolls back
// only the statement, the transaction goes on with its work; where it rolls
// back the whole transaction, the transaction is reported ended (78) and
// nothing of it is taken for open.
void timeOutInTransaction(const testsupport::mariadbServer& srv, short insertStatus, int valueAfter)
{
    serverUris u(srv);
    // The table, made and dropped through the engine on that server.
    dbHandle admin;
    const _tstring root = T(("vrel://" + srv.user + "@" + srv.host + ":" + std::to_string(srv.port) + "/?pwd=" +
                             srv.password).c_str());
    BOOST_REQUIRE(admin->connect(root.c_str()));
    // The server ends the sessions of the test before a moment ago on its
    // own time, and their row locks with them: until then a statement on
    // their table meets those locks, and the engine's sessions never wait
    // for a row lock (84 at once).
    auto run = [&](const std::string& text) {
        for (int tries = 0;; ++tries)
        {
            admin->createTable((fileSpec*)text.c_str(), (unsigned int)text.size(), root.c_str(), 4);
            if (admin->stat() != 84 || tries == 200) break;
            usleep(50000);
        }
        BOOST_REQUIRE_EQUAL(admin->stat(), 0);
    };
    run(std::string("DROP DATABASE IF EXISTS `") + DB + "`; CREATE DATABASE `" + DB + "`; CREATE TABLE `" + DB +
        "`.t (id INT NOT NULL PRIMARY KEY, v INT, ts TIMESTAMP(6) NOT NULL DEFAULT CURRENT_TIMESTAMP(6) ON UPDATE "
        "CURRENT_TIMESTAMP(6)) ENGINE=InnoDB; INSERT INTO `" + DB + "`.t (id, v) VALUES (1,10),(2,20),(3,30)");
    connection A(u), B(u);
    B.h->beginTrn(2400);
    B.t->seekLast(); // the gap after the last record is B's
    BOOST_REQUIRE_EQUAL(B.t->stat(), 0);
    A.h->beginTrn(1200);
    A.t->seekFirst();
    A.t->setInt(1, 11);
    A.t->update();
    BOOST_TEST(A.t->stat() == 0);
    A.t2->clear();
    A.t2->setInt(0, 99);
    A.t2->insert(false);
    BOOST_TEST(A.t2->stat() == insertStatus);
    A.t->seekNext();
    BOOST_TEST(A.t->stat() == (insertStatus == 84 ? 0 : insertStatus));
    A.h->endTrn();
    BOOST_TEST(A.h->stat() == (insertStatus == 84 ? 0 : insertStatus));
    B.h->endTrn();
    B.t->seekFirst();
    BOOST_TEST(B.t->getInt(1) == valueAfter);
    // Ended either way: a new transaction begins.
    A.h->beginTrn(1200);
    BOOST_TEST(A.h->stat() == 0);
    A.h->abortTrn();
    for (connection* c : {&A, &B})
    {
        c->t.reset();
        c->t2.reset();
    }
    run(std::string("DROP DATABASE `") + DB + "`");
}

BOOST_AUTO_TEST_CASE(lock_time_outs_inside_transactions)
{
    timeOutInTransaction(server(), 84, 11);
    testsupport::mariadbServer rollingBack;
    BOOST_REQUIRE(testsupport::testServer(rollingBack, "rollback"));
    timeOutInTransaction(rollingBack, 78, 10);
}

// A read that waits in the client's retries for a lock goes on from where
// it was asked: after the holder lets go it gets the record it waited for,
// not the one after it.
BOOST_AUTO_TEST_CASE(a_waiting_read_gets_the_record_it_waited_for)
{
    lockData data;
    connection A, B;
    A.t->setInt(0, 2);
    A.t->seek(200);
    BOOST_REQUIRE_EQUAL(A.t->stat(), 0);
    B.h->setLockWaitCount(20);
    B.h->setLockWaitTime(40);
    B.t->setInt(0, 1);
    std::thread waiter([&] { B.t->seekGreater(false, 200); });
    usleep(20000);
    A.t->unlock();
    waiter.join();
    BOOST_TEST(B.t->stat() == 0);
    BOOST_TEST(B.t->getInt(0) == 2);
}

// The lock holder of the next case: the test binary again, told by the
// environment which record to lock.
void holdLockForParent(const char* idText)
{
    connection A;
    A.t->setInt(0, atoi(idText));
    A.t->seek(200);
    printf("%s\n", A.t->stat() == 0 ? "locked" : "failed");
    fflush(stdout);
    char line[16];
    if (!fgets(line, sizeof(line), stdin)) return;
}

BOOST_AUTO_TEST_CASE(locks_hold_between_processes)
{
    lockData data;
    int toChild[2], fromChild[2];
    BOOST_REQUIRE(pipe(toChild) == 0 && pipe(fromChild) == 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&fa, toChild[1]);
    posix_spawn_file_actions_addclose(&fa, fromChild[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back("QMWIRE_TEST_HOLD_LOCK=3");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    char arg0[] = "lock-holder";
    char arg1[] = "--run_test=locks/nested_begin_is_refused_by_the_engine";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(toChild[0]);
    close(fromChild[1]);
    BOOST_REQUIRE(rc == 0);
    // The holder's answer line (after what the test framework prints).
    std::string said;
    char c;
    while (said.find("locked\n") == std::string::npos && said.find("failed") == std::string::npos &&
           read(fromChild[0], &c, 1) == 1)
        said.push_back(c);
    BOOST_TEST(said.find("locked\n") != std::string::npos, said);

    connection B;
    B.t->setInt(0, 3);
    B.t->seek(200);
    BOOST_TEST(B.t->stat() == 84);
    B.t->seek(0);
    BOOST_TEST(B.t->stat() == 0);
    B.t->update();
    BOOST_TEST(B.t->stat() == 84);

    // The holder ends, and its lock with it.
    BOOST_TEST(write(toChild[1], "go\n", 3) == 3);
    close(toChild[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(fromChild[0]);
    BOOST_TEST((WIFEXITED(status) && WEXITSTATUS(status) == 0));
    BOOST_TEST(retryLocked(*B.t, 3) == 0);
}

// Threads sharing one session: each call finds its own table and waits
// for the session while another thread's call holds it, while a further
// thread opens and closes tables of the same session all along.
BOOST_AUTO_TEST_CASE(calls_of_one_session_from_several_threads_keep_to_their_tables)
{
    lockData data;
    connection A;
    const int READERS = 4, ROUNDS = 300;
    std::vector<char> def = openDefinitionAt(A.h.db, T(A.tableUri.c_str()));
    std::vector<std::unique_ptr<wireTable>> tables;
    for (int k = 0; k < READERS + 1; ++k)
    {
        tables.emplace_back(new wireTable(A.h.db, def));
        A.open(*tables.back());
    }
    std::vector<int> wrong(READERS + 1, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < READERS; ++k)
        threads.emplace_back([&, k] {
            wireTable& t = *tables[k];
            for (int i = 0; i < ROUNDS; ++i)
            {
                const int id = (i + k) % 5 + 1;
                t.setInt(0, id);
                t.seek();
                if (t.stat() != 0 || t.getInt(0) != id || t.getInt(1) != id * 10) ++wrong[k];
            }
        });
    threads.emplace_back([&] {
        wireTable& t = *tables[READERS];
        for (int i = 0; i < ROUNDS / 10; ++i)
        {
            t.close();
            t.open(T(A.tableUri.c_str()).c_str(), (char)-16);
            t.setInt(0, 5);
            t.seek();
            if (t.stat() != 0 || t.getInt(1) != 50) ++wrong[READERS];
        }
    });
    for (std::thread& th : threads) th.join();
    for (int k = 0; k <= READERS; ++k) BOOST_TEST(wrong[k] == 0, "thread " << k);
    // The session serves on afterwards.
    A.t->setInt(0, 2);
    A.t->seek();
    BOOST_TEST(A.t->stat() == 0);
    BOOST_TEST(A.t->getInt(1) == 20);
}

BOOST_AUTO_TEST_SUITE_END()

// In the lock-holder process: hold the lock, then leave without running tests.
struct lockHolderProcess
{
    lockHolderProcess()
    {
        if (const char* id = getenv("QMWIRE_TEST_HOLD_LOCK"))
        {
            locks::holdLockForParent(id);
            _exit(0);
        }
    }
};
BOOST_TEST_GLOBAL_FIXTURE(lockHolderProcess);
