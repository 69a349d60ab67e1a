// The connection pool and the pooled database manager against the private
// MariaDB. The pool is the process's: every test starts from an empty pool
// with the maximum of 4. Database names carry the build's suffix.
#define BOOST_TEST_MODULE qmwire_pool
#include <boost/test/unit_test.hpp>

#include "wireFixture.h"

#include <zelk/db/protocol/vrel/client/connectionPool.h>
#include <zelk/db/protocol/vrel/client/table.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <set>

using namespace wiretest;
using testsupport::T;
using testsupport::thrown;
using testsupport::U8;

namespace
{

std::string dbName(const std::string& base)
{
#ifdef QM_UNICODE
    return base + "_u";
#else
    return base + "_m";
#endif
}

// A server database with table t (id primary key, rows 1 to 3), dropped
// with the scope.
struct serverDatabase
{
    std::string name;
    explicit serverDatabase(const std::string& base) : name(dbName(base))
    {
        sql().dropDatabase(name);
        sql().exec("CREATE DATABASE `" + name + "`");
        sql().exec("CREATE TABLE `" + name + "`.t (id INT NOT NULL PRIMARY KEY)");
        sql().exec("INSERT INTO `" + name + "`.t VALUES (1), (2), (3)");
    }
    ~serverDatabase() { sql().dropDatabase(name); }
};

std::string hostPort(const std::string& host = "")
{
    return (host.empty() ? server().host : host) + ":" + std::to_string(server().port);
}

// The parameters of a database with the server's own schema table (made on
// the first open from the database's tables).
uriOpenParams params(const std::string& db, const std::string& host, char mode = 0,
                     const std::string& password = server().password)
{
    uriOpenParams p(_T("vrel"), T(host.c_str()).c_str(), T(db.c_str()).c_str(), QM_SERVER_SCHEMA_NAME,
                    T(server().user.c_str()).c_str(), T(password.c_str()).c_str());
    p.mode = mode;
    return p;
}

// A mark on a manager's database, to tell a manager kept in the pool from a
// new one (whose database may take the old one's address).
void mark(idatabaseManager& m, int* tag) { static_cast<database*>(m.db())->setOptionalData(tag); }
int* markOf(idatabaseManager& m) { return (int*)static_cast<database*>(m.db())->optionalData(); }

struct freshPool
{
    freshPool()
    {
        cpool.reset(0);
        cpool.setMaxConnections();
    }
    ~freshPool() { cpool.reset(0); }
};

int rows(table_ptr tb)
{
    int n = 0;
    tb->setKeyNum(0);
    for (tb->seekFirst(); tb->stat() == 0; tb->seekNext()) ++n;
    return n;
}

} // namespace

BOOST_FIXTURE_TEST_SUITE(connection_pool, freshPool)

BOOST_AUTO_TEST_CASE(taken_managers_are_never_handed_out_twice_and_come_back_idle)
{
    serverDatabase d("qmpool_take");
    const uriOpenParams p = params(d.name, hostPort());
    pooledDbManager m;
    int tags[3];
    for (int i = 0; i < 3; ++i)
    {
        m.use(&p);
        BOOST_TEST(cpool.usingCount() == i + 1);
        BOOST_REQUIRE(m.isOpened());
        BOOST_TEST(markOf(m) == nullptr);
        mark(m, &tags[i]);
        BOOST_TEST(rows(m.table(_T("t"))) == 3);
    }
    m.unUse();
    BOOST_TEST(cpool.usingCount() == 0);

    // the pool of 4 holds three idle managers: one of them comes back
    m.use(&p);
    BOOST_TEST(cpool.usingCount() == 1);
    int* tag = markOf(m);
    BOOST_TEST((tag == &tags[0] || tag == &tags[1] || tag == &tags[2]));
    BOOST_TEST(rows(m.table(_T("t"))) == 3);
}

BOOST_AUTO_TEST_CASE(host_case_is_ignored_but_password_case_is_not)
{
    serverDatabase d("qmpool_case");
    int tag = 0;
    {
        pooledDbManager m;
        const uriOpenParams upper = params(d.name, hostPort("LOCALHOST"));
        m.use(&upper);
        mark(m, &tag);
    }
    BOOST_TEST(cpool.usingCount() == 0);

    pooledDbManager m;
    const uriOpenParams mixed = params(d.name, hostPort("LocalHost"));
    m.use(&mixed);
    BOOST_TEST(markOf(m) == &tag);
    m.unUse();

    // the same mode only
    const uriOpenParams otherMode = params(d.name, hostPort("LOCALHOST"), -2);
    m.use(&otherMode);
    BOOST_TEST(markOf(m) == nullptr);
    BOOST_TEST(m.mode() == -2);
    m.unUse();

    // a password that differs in case only opens a connection of its own,
    // which the server refuses
    std::string password = server().password;
    size_t letter = 0;
    while (letter < password.size() && !isalpha((unsigned char)password[letter])) ++letter;
    if (letter == password.size())
    {
        BOOST_TEST_MESSAGE("the test password has no letter");
        return;
    }
    password[letter] = (char)(islower((unsigned char)password[letter]) ? toupper(password[letter])
                                                                       : tolower(password[letter]));
    const uriOpenParams wrong = params(d.name, hostPort("LOCALHOST"), 0, password);
    auto got = thrown([&] { m.use(&wrong); });
    BOOST_TEST(got.second != 0);
    const std::string shown = "Connect database : vrel://" + server().user + "@" + hostPort("LOCALHOST") +
                              "/" + d.name + "?dbfile=quillomar_schema&pwd=\n";
    BOOST_TEST(got.first.substr(0, shown.size()) == shown);
    BOOST_TEST(got.first.find(password) == std::string::npos);
    BOOST_TEST(got.first.find(server().password) == std::string::npos);
    BOOST_TEST(cpool.usingCount() == 0);
    BOOST_CHECK_THROW(m.db(), zelk::rtl::exception);
}

BOOST_AUTO_TEST_CASE(failed_opens_show_no_password)
{
    serverDatabase d("qmpool_open");
    // the schema table named is missing
    uriOpenParams p(_T("vrel"), T(hostPort().c_str()).c_str(), T(d.name.c_str()).c_str(), _T("missing"),
                    T(server().user.c_str()).c_str(), T(server().password.c_str()).c_str());
    pooledDbManager m;
    auto got = thrown([&] { m.use(&p); });
    BOOST_TEST(got.second != 0);
    const std::string shown = "Open database : vrel://" + server().user + "@" + hostPort() + "/" + d.name +
                              "?dbfile=missing.bdf&pwd=\n";
    BOOST_TEST(got.first.substr(0, shown.size()) == shown);
    BOOST_TEST(got.first.find(server().password) == std::string::npos);
    BOOST_TEST(cpool.usingCount() == 0);

    // dropping a database that is not there is no failure
    database_ptr db = createDatabasePtr();
    const uriOpenParams gone = params(dbName("qmpool_gone"), hostPort());
    sql().dropDatabase(dbName("qmpool_gone"));
    BOOST_TEST(dropDb(db, gone.uri) == 172);
}

BOOST_AUTO_TEST_CASE(null_parameters_take_any_idle_manager)
{
    serverDatabase d("qmpool_null");
    const uriOpenParams p = params(d.name, hostPort());
    int tag = 0;
    pooledDbManager m;
    m.use(&p);
    mark(m, &tag);
    m.unUse();
    m.use(nullptr);
    BOOST_TEST(markOf(m) == &tag);
    BOOST_TEST(cpool.usingCount() == 1);
}

BOOST_AUTO_TEST_CASE(a_pool_without_a_maximum_refuses_instead_of_waiting)
{
    serverDatabase d("qmpool_zero");
    const uriOpenParams p = params(d.name, hostPort());
    cpool.setMaxConnections(0);
    pooledDbManager m;
    auto got = thrown([&] { m.use(&p); });
    BOOST_TEST(got.second == STATUS_INVALID_CALL);
    BOOST_TEST(got.first == "Connection pool : no connection is allowed before setMaxConnections.");
}

// A full pool whose idle managers all differ from the parameters makes room
// by closing the manager idle for longest.
BOOST_AUTO_TEST_CASE(a_full_pool_replaces_its_longest_idle_manager)
{
    serverDatabase a("qmpool_a"), b("qmpool_b"), c("qmpool_c");
    const uriOpenParams pa = params(a.name, hostPort()), pb = params(b.name, hostPort()),
                        pc = params(c.name, hostPort());
    cpool.setMaxConnections(2);
    int tagA = 0, tagB = 0, tagC = 0;
    pooledDbManager m;
    m.use(&pa);
    mark(m, &tagA);
    m.unUse();
    m.use(&pb);
    mark(m, &tagB);
    m.unUse();

    m.use(&pc); // in place of a's, back the earliest
    BOOST_TEST(markOf(m) == nullptr);
    mark(m, &tagC);
    BOOST_TEST(rows(m.table(_T("t"))) == 3);
    m.unUse();

    m.use(&pb);
    BOOST_TEST(markOf(m) == &tagB);
    m.unUse();
    m.use(&pc);
    BOOST_TEST(markOf(m) == &tagC);
    m.unUse();
    m.use(&pa);
    BOOST_TEST(markOf(m) == nullptr);
    BOOST_TEST(cpool.usingCount() == 1);
}

BOOST_AUTO_TEST_CASE(reset_drops_managers_in_use_without_closing_them)
{
    serverDatabase d("qmpool_reset");
    const uriOpenParams p = params(d.name, hostPort());
    pooledDbManager held, other;
    held.use(&p);
    other.use(&p);
    other.unUse();
    BOOST_TEST(cpool.usingCount() == 1);

    BOOST_TEST(cpool.reset(0) == true);
    BOOST_TEST(cpool.usingCount() == 0);
    BOOST_TEST(held.isOpened());
    BOOST_TEST(rows(held.table(_T("t"))) == 3);
    // the pool is empty: a new manager is opened
    other.use(&p);
    BOOST_TEST(markOf(other) == nullptr);
    BOOST_TEST(cpool.usingCount() == 1);
    other.unUse();
    held.unUse();
    BOOST_TEST(cpool.usingCount() == 0);

    // every manager idle: no wait
    held.use(&p);
    held.unUse();
    BOOST_TEST(cpool.reset(1) == false);
    // still in use after the wait
    held.use(&p);
    BOOST_TEST(held.db() != nullptr);
    BOOST_TEST(held.stat() == 0);
    BOOST_TEST(cpool.reset(1) == true);
}

BOOST_AUTO_TEST_CASE(transactions_over_all_taken_managers_abort_together)
{
    serverDatabase a("qmpool_trn_a"), b("qmpool_trn_b");
    const uriOpenParams pa = params(a.name, hostPort()), pb = params(b.name, hostPort());
    pooledDbManager m;
    m.multiDbTrn = true;
    m.use(&pa);
    database* firstDb = m.db();
    m.use(&pb);
    database* secondDb = m.db();

    m.beginTrn(0);
    BOOST_TEST(firstDb->enableTrn() == 1);
    BOOST_TEST(secondDb->enableTrn() == 1);
    m.abortTrn();
    BOOST_TEST(firstDb->enableTrn() == 0);
    BOOST_TEST(secondDb->enableTrn() == 0);

    // inside a snapshot the second refuses to begin: both are aborted
    secondDb->beginSnapshot();
    BOOST_REQUIRE_EQUAL(secondDb->stat(), 0);
    auto got = thrown([&] { m.beginTrn(0); });
    BOOST_TEST(got.second != 0);
    const std::string shown = "vrel://" + server().user + "@" + hostPort() + "/" + b.name +
                              "?dbfile=quillomar_schema&pwd=\n";
    BOOST_TEST(got.first.substr(0, shown.size()) == shown);
    BOOST_TEST(got.first.find(server().password) == std::string::npos);
    BOOST_TEST(firstDb->enableTrn() == 0);
    BOOST_TEST(secondDb->enableTrn() == 0);
    secondDb->endSnapshot();
    BOOST_TEST(cpool.usingCount() == 2);
    m.unUse();
    BOOST_TEST(cpool.usingCount() == 0);
}

// 8 threads share a small pool for thousands of hand-overs: a manager is
// never held twice, and every hand-back reaches a waiter. A lost wake-up
// leaves the threads waiting for ever; over a pool of one it comes soonest.
BOOST_AUTO_TEST_CASE(threads_share_a_small_pool_without_a_lost_wake_up)
{
    serverDatabase d("qmpool_threads");
    const uriOpenParams p = params(d.name, hostPort());
    const int threads = 8, cycles = 2000;
    for (int poolSize : {4, 1})
    {
        BOOST_TEST_CONTEXT("a pool of " << poolSize)
        {
            cpool.reset(0);
            cpool.setMaxConnections(poolSize);
            std::mutex heldMutex;
            std::set<database*> held;
            std::atomic<int> twice{0}, badReads{0}, done{0};
            std::vector<boost::thread> workers;
            for (int i = 0; i < threads; ++i)
                workers.emplace_back([&, i] {
                    pooledDbManager m;
                    for (int c = 0; c < cycles; ++c)
                    {
                        m.use(&p);
                        {
                            std::lock_guard<std::mutex> g(heldMutex);
                            if (!held.insert(m.db()).second) ++twice;
                        }
                        if ((c + i) % 64 == 0 && rows(m.table(_T("t"))) != 3) ++badReads;
                        {
                            std::lock_guard<std::mutex> g(heldMutex);
                            held.erase(m.db());
                        }
                        m.unUse();
                    }
                    ++done;
                });
            for (boost::thread& w : workers)
                if (!w.try_join_for(boost::chrono::seconds(120)))
                {
                    BOOST_ERROR("the threads hang: " << done.load() << " of " << threads << " finished");
                    std::_Exit(2);
                }
            BOOST_TEST(twice.load() == 0);
            BOOST_TEST(badReads.load() == 0);
            BOOST_TEST(cpool.usingCount() == 0);
        }
    }
}

BOOST_AUTO_TEST_SUITE_END()

// The last test leaves a manager idle in the pool: the pool closes it when
// the program ends, after the engine's shut-down entry (the program must
// still end cleanly).
BOOST_AUTO_TEST_CASE(managers_left_in_the_pool_close_at_the_end)
{
    static serverDatabase d("qmpool_end");
    cpool.setMaxConnections();
    const uriOpenParams p = params(d.name, hostPort());
    pooledDbManager m;
    m.use(&p);
    BOOST_TEST(rows(m.table(_T("t"))) == 3);
    m.unUse();
    BOOST_TEST(cpool.usingCount() == 0);
}
