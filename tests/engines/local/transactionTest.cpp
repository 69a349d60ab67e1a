#include "localEngineFixture.h"

#include <csignal>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace localtest;

namespace
{

// Two people files in one folder.
struct twoFiles
{
    testsupport::tempDir dir{"qmlocal"};
    std::string a = dir.path() + "/a.dat";
    std::string b = dir.path() + "/b.dat";

    twoFiles()
    {
        dbHandle db;
        BOOST_REQUIRE(createFile(db.get(), a, peopleSpec()) == 0);
        BOOST_REQUIRE(createFile(db.get(), b, peopleSpec()) == 0);
    }
};

std::vector<int> ids(recTable* t)
{
    t->setKeyNum(0);
    short end = 0;
    return collect(t, [&] { t->seekFirst(); }, [&] { t->seekNext(); }, end);
}

short seekId(recTable* t, int32_t id, unsigned short bias = 0)
{
    t->setKeyNum(0);
    memcpy(t->key, &id, 4);
    t->sendKeyLen = 4;
    t->seek(bias);
    return t->stat();
}

// A raw call without a file.
short handleCall(const dbHandle& db, unsigned short op)
{
    unsigned char posblk[128] = {};
    unsigned int len = 0;
    return engineEntry()(op, posblk, nullptr, &len, nullptr, 0, 0, db.id());
}

} // namespace

BOOST_AUTO_TEST_SUITE(transactions)

BOOST_AUTO_TEST_CASE(commit_and_abort_over_two_tables)
{
    twoFiles f;
    dbHandle db, other;
    tableRef a(db.get(), sizeof(person)), b(db.get(), sizeof(person));
    tableRef oa(other.get(), sizeof(person));
    BOOST_REQUIRE(openFile(a.t, f.a) == 0);
    BOOST_REQUIRE(openFile(b.t, f.b) == 0);
    BOOST_REQUIRE(openFile(oa.t, f.a) == 0);
    BOOST_REQUIRE(insert(a.t, makePerson(1, "kept", 0, 1)) == 0);

    db->beginTrn();
    BOOST_REQUIRE(db->stat() == 0);
    BOOST_REQUIRE(insert(a.t, makePerson(2, "a", 0, 1)) == 0);
    BOOST_REQUIRE(insert(b.t, makePerson(2, "b", 0, 1)) == 0);
    BOOST_TEST(seekId(a.t, 2) == 0);                   // its own writes
    BOOST_TEST(ids(oa.t) == std::vector<int>({1}));     // others see what was committed
    BOOST_TEST(insert(oa.t, makePerson(9, "x", 0, 1)) == 85);  // and cannot write now
    db->endTrn();
    BOOST_TEST(db->stat() == 0);
    BOOST_TEST(ids(oa.t) == std::vector<int>({1, 2}), boost::test_tools::per_element());
    BOOST_TEST(ids(b.t) == std::vector<int>({2}));

    // An abort leaves both files as they were: inserts, updates and deletes.
    db->beginTrn();
    BOOST_REQUIRE(insert(a.t, makePerson(3, "a", 0, 1)) == 0);
    BOOST_REQUIRE(seekId(b.t, 2) == 0);
    memcpy(b->rec() + 4, "changed", 8);
    b->update();
    BOOST_REQUIRE(b->stat() == 0);
    BOOST_REQUIRE(seekId(a.t, 1) == 0);
    a->del();
    BOOST_REQUIRE(a->stat() == 0);
    db->abortTrn();
    BOOST_TEST(db->stat() == 0);
    BOOST_TEST(ids(a.t) == std::vector<int>({1, 2}), boost::test_tools::per_element());
    BOOST_REQUIRE(seekId(b.t, 2) == 0);
    BOOST_TEST(std::string(current(b.t).name) == "b");
    BOOST_TEST(insert(oa.t, makePerson(9, "x", 0, 1)) == 0);   // the writer is free again

    // What a cursor wrote in the aborted transaction must be read again.
    db->beginTrn();
    BOOST_REQUIRE(seekId(a.t, 2) == 0);
    memcpy(a->rec() + 4, "t1", 3);
    a->update();
    BOOST_REQUIRE(a->stat() == 0);
    db->abortTrn();
    a->update();
    BOOST_TEST(a->stat() == 80);
}

BOOST_AUTO_TEST_CASE(statuses_of_the_transaction_calls)
{
    dbHandle db;
    BOOST_TEST(handleCall(db, 20) == 39);
    BOOST_TEST(handleCall(db, 21) == 39);
    BOOST_TEST(handleCall(db, 19) == 0);
    BOOST_TEST(handleCall(db, 1019) == 37);
    BOOST_TEST(handleCall(db, 20) == 0);
}

BOOST_AUTO_TEST_CASE(a_transaction_writes_to_one_folder)
{
    twoFiles f, g;
    dbHandle db;
    tableRef a(db.get(), sizeof(person)), other(db.get(), sizeof(person));
    BOOST_REQUIRE(openFile(a.t, f.a) == 0);
    BOOST_REQUIRE(openFile(other.t, g.a) == 0);
    BOOST_REQUIRE(insert(other.t, makePerson(1, "x", 0, 1)) == 0);
    db->beginTrn();
    BOOST_REQUIRE(insert(a.t, makePerson(1, "a", 0, 1)) == 0);
    BOOST_TEST(insert(other.t, makePerson(2, "b", 0, 1)) == 41);
    BOOST_TEST(seekId(other.t, 1) == 0);      // reading the other folder is fine
    // Files of the folder being written are not created or dropped inside.
    BOOST_TEST(createFile(db.get(), f.dir.path() + "/new.dat", peopleSpec()) == 41);
    BOOST_TEST(createFile(db.get(), g.dir.path() + "/new.dat", peopleSpec()) == 0);
    db->endTrn();
    BOOST_TEST(db->stat() == 0);
    BOOST_TEST(ids(a.t) == std::vector<int>({1}));
    BOOST_TEST(ids(other.t) == std::vector<int>({1}));
}

BOOST_AUTO_TEST_CASE(record_locks_between_handles)
{
    twoFiles f;
    dbHandle db, other;
    tableRef a(db.get(), sizeof(person)), b(other.get(), sizeof(person));
    BOOST_REQUIRE(openFile(a.t, f.a) == 0);
    BOOST_REQUIRE(openFile(b.t, f.a) == 0);
    for (int id = 1; id <= 3; ++id) BOOST_REQUIRE(insert(a.t, makePerson(id, "r", 0, 1)) == 0);

    // A single lock: others may read but neither lock nor change the record.
    BOOST_REQUIRE(seekId(a.t, 1, 200) == 0);
    BOOST_TEST(seekId(b.t, 1, 200) == 84);
    BOOST_TEST(seekId(b.t, 1, 100) == 84);     // the wait bias answers at once too
    BOOST_TEST(seekId(b.t, 1) == 0);
    b->update();
    BOOST_TEST(b->stat() == 84);
    b->del();
    BOOST_TEST(b->stat() == 84);
    // A second single lock of the same cursor gives the first one back.
    BOOST_REQUIRE(seekId(a.t, 2, 200) == 0);
    BOOST_TEST(seekId(b.t, 1, 200) == 0);
    BOOST_TEST(seekId(b.t, 2, 200) == 84);
    a->unlock();
    BOOST_TEST(seekId(b.t, 2, 200) == 0);
    b->unlock();

    // Multiple locks stay until they are given back one by one or all.
    BOOST_REQUIRE(seekId(a.t, 1, 400) == 0);
    BOOKMARK first = a->bookmark();
    BOOST_REQUIRE(seekId(a.t, 2, 400) == 0);
    BOOST_TEST(seekId(a.t, 3, 200) == 93);     // no single lock among multiple ones
    BOOST_TEST(seekId(b.t, 1, 200) == 84);
    BOOST_TEST(seekId(b.t, 2, 200) == 84);
    a->setKeyNum(-1);
    a->unlock(first);
    BOOST_TEST(a->stat() == 0);
    BOOST_TEST(seekId(b.t, 1, 200) == 0);
    BOOST_TEST(seekId(b.t, 2, 300) == 93);     // b holds a single lock
    b->unlock();
    BOOST_TEST(seekId(b.t, 2, 300) == 84);
    a->setKeyNum(0);
    a->unlock();                               // all of a's locks
    BOOST_TEST(seekId(b.t, 2, 300) == 0);
    b->unlock();

    // Locks end with the transaction, and with the close.
    db->beginTrn();
    BOOST_REQUIRE(seekId(a.t, 3, 200) == 0);
    db->endTrn();
    BOOST_TEST(seekId(b.t, 3, 200) == 0);
    b->unlock();
    BOOST_REQUIRE(seekId(a.t, 3, 400) == 0);
    a->close();
    BOOST_TEST(seekId(b.t, 3, 200) == 0);
    b->unlock();
    // The locking handle itself may change its record.
    BOOST_REQUIRE(openFile(a.t, f.a) == 0);
    BOOST_REQUIRE(seekId(a.t, 3, 200) == 0);
    memcpy(a->rec() + 4, "own", 4);
    a->update();
    BOOST_TEST(a->stat() == 0);
    BOOST_TEST(seekId(b.t, 3, 200) == 0);      // the update gave the lock back
}

BOOST_AUTO_TEST_CASE(exclusive_and_read_only_opens)
{
    twoFiles f;
    dbHandle db, other;
    tableRef a(db.get(), sizeof(person)), a2(db.get(), sizeof(person));
    tableRef b(other.get(), sizeof(person));
    BOOST_REQUIRE(openFile(a.t, f.a, -4) == 0);
    BOOST_TEST(openFile(b.t, f.a) == 85);
    BOOST_TEST(openFile(a2.t, f.a) == 0);      // the same handle may open it again
    a->close();
    a2->close();
    BOOST_REQUIRE(openFile(b.t, f.a) == 0);
    BOOST_TEST(openFile(a.t, f.a, -4) == 85);  // not while another handle has it open
    b->close();
    BOOST_REQUIRE(openFile(a.t, f.a, -2) == 0);
    BOOST_TEST(insert(a.t, makePerson(1, "ro", 0, 1)) == 46);
    a->setKeyNum(0);
    a->seekFirst();
    BOOST_TEST(a->stat() == 9);
}

// A child process writes transactions over two tables, 50 records into each
// per transaction, and is killed at a random moment. The tables must then
// hold the same whole transactions, every one the child reported as
// committed among them, and open without fault.
BOOST_AUTO_TEST_CASE(a_killed_writer_loses_no_committed_transaction)
{
    twoFiles f;
    const int perTrn = 50;
    std::mt19937 rng(1234);
    int committed = 0;   // records per table the parent has seen committed
    for (int round = 0; round < 16; ++round)
    {
        int fds[2];
        BOOST_REQUIRE(pipe(fds) == 0);
        pid_t pid = fork();
        BOOST_REQUIRE(pid >= 0);
        if (pid == 0)
        {
            close(fds[0]);
            dbHandle db;
            tableRef a(db.get(), sizeof(person)), b(db.get(), sizeof(person));
            if (openFile(a.t, f.a) || openFile(b.t, f.b)) _exit(2);
            for (int next = committed; next < committed + 200000; next += perTrn)
            {
                db->beginTrn();
                for (int i = next; i < next + perTrn; ++i)
                {
                    short st = insert(a.t, makePerson(i, "a", 0, 1));
                    if (!st) st = insert(b.t, makePerson(i, "b", 0, 1));
                    if (st) _exit(st < 200 ? 10 + st : 3);
                }
                db->endTrn();
                if (db->stat()) _exit(4);
                int done = next + perTrn;
                if (write(fds[1], &done, sizeof(done)) != sizeof(done)) _exit(5);
            }
            _exit(0);
        }
        close(fds[1]);
        // Let it commit a few transactions, then kill it at some moment of
        // the next ones.
        int reported = committed, got = 0;
        while (got < 2 && read(fds[0], &reported, sizeof(reported)) == sizeof(reported)) ++got;
        usleep((useconds_t)(rng() % 3000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        BOOST_REQUIRE_MESSAGE(WIFSIGNALED(status), "child exit " << WEXITSTATUS(status));
        int v;
        while (read(fds[0], &v, sizeof(v)) == sizeof(v)) reported = v;
        close(fds[0]);

        dbHandle db;
        tableRef a(db.get(), sizeof(person)), b(db.get(), sizeof(person));
        BOOST_REQUIRE(openFile(a.t, f.a) == 0);
        BOOST_REQUIRE(openFile(b.t, f.b) == 0);
        std::vector<int> ia = ids(a.t), ib = ids(b.t);
        BOOST_TEST_CONTEXT("round " << round)
        {
            BOOST_TEST(ia == ib, boost::test_tools::per_element());
            BOOST_TEST(ia.size() % perTrn == 0u);
            BOOST_TEST((int)ia.size() >= reported);
            for (size_t i = 0; i < ia.size(); ++i) BOOST_TEST_REQUIRE(ia[i] == (int)i);
        }
        BOOST_TEST_MESSAGE("round " << round << ": " << ia.size() << " records, " << reported << " reported");
        committed = (int)ia.size();
        // The store takes new writes after the kill.
        BOOST_TEST(insert(a.t, makePerson(-1 - round, "p", 0, 1)) == 0);
        a->setKeyNum(0);
        a->seekFirst();
        a->del();
        BOOST_TEST(a->stat() == 0);
    }
}

BOOST_AUTO_TEST_SUITE_END()
