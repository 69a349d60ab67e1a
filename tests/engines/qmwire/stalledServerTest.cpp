#define BOOST_TEST_MODULE qmwire_stall
#include <boost/test/unit_test.hpp>

// Calls against a server that stops answering: its process is stopped
// (SIGSTOP) while a call waits for the answer. The call ends after the
// engine's time-out with the lost connection, and once the server goes on
// the handle reconnects and works. The server is an instance of its own,
// also for a setting of the whole server that no other test may meet.

#include "wireFixture.h"

#include <zelk/db/protocol/vrel/client/activeTable.h>
#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/recordset.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <pthread.h>
#include <sys/types.h>

using namespace wiretest;
using testsupport::T;

namespace
{

const testsupport::mariadbServer& stalling()
{
    static testsupport::mariadbServer s;
    static bool found = testsupport::testServer(s, "stall");
    if (!found) throw std::runtime_error("no private MariaDB \"stall\" (run with the mariadb_stall fixture)");
    return s;
}

_tstring databaseUri(const std::string& db)
{
    const testsupport::mariadbServer& s = stalling();
    return T(("vrel://" + s.user + "@" + s.host + ":" + std::to_string(s.port) + "/" + db +
              "?dbfile=quillomar_schema&pwd=" + s.password)
                 .c_str());
}

void dropDatabases(std::initializer_list<const char*> names)
{
    const testsupport::mariadbServer& s = stalling();
    MYSQL* m = mysql_init(nullptr);
    BOOST_REQUIRE(mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), nullptr, s.port,
                                     nullptr, 0));
    for (const char* n : names)
        BOOST_TEST(mysql_query(m, (std::string("DROP DATABASE IF EXISTS `") + n + "`").c_str()) == 0);
    mysql_close(m);
}

// The server's process stopped for the scope; a watchdog lets it go on
// after a minute whatever happens, so that no fault leaves it stopped.
class stoppedServer
{
    pid_t m_pid = 0;
    std::mutex m_m;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_watchdog;

public:
    stoppedServer()
    {
        std::ifstream in(stalling().folder + "/mariadbd.pid");
        long pid = 0;
        in >> pid;
        BOOST_REQUIRE(pid > 0);
        m_pid = (pid_t)pid;
        BOOST_REQUIRE(kill(m_pid, SIGSTOP) == 0);
        // kill() only queues the stop: wait until every thread of the server
        // has stopped, or a call made at once may still be answered.
        if (!allThreadsStopped())
        {
            kill(m_pid, SIGCONT);
            BOOST_FAIL("the server did not stop within five seconds");
        }
        m_watchdog = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_m);
            m_cv.wait_for(lock, std::chrono::minutes(1), [this] { return m_done; });
            kill(m_pid, SIGCONT);
        });
    }
    bool allThreadsStopped() const
    {
        const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
        for (int i = 0; i < 500; ++i)
        {
            bool all = true;
            if (DIR* d = opendir(tasks.c_str()))
            {
                while (dirent* e = readdir(d))
                {
                    if (e->d_name[0] == '.') continue;
                    std::ifstream st(tasks + "/" + e->d_name + "/stat");
                    std::string line;
                    std::getline(st, line);
                    size_t close = line.rfind(')');
                    char state = (close != std::string::npos && close + 2 < line.size()) ? line[close + 2] : 'T';
                    if (state != 'T' && state != 't') all = false;
                }
                closedir(d);
            }
            if (all) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    ~stoppedServer()
    {
        {
            std::lock_guard<std::mutex> lock(m_m);
            m_done = true;
        }
        m_cv.notify_all();
        m_watchdog.join();
    }
};

struct ioTimeout
{
    ioTimeout() { setenv("QMWIRE_IO_TIMEOUT", "2", 1); }
    ~ioTimeout() { unsetenv("QMWIRE_IO_TIMEOUT"); }
};

// An environment setting of the engine for the scope.
struct envSetting
{
    const char* name;
    envSetting(const char* n, const char* v) : name(n) { setenv(n, v, 1); }
    ~envSetting() { unsetenv(name); }
};

// A plain connection to the stalling server.
struct stallSql
{
    MYSQL* m = mysql_init(nullptr);
    stallSql()
    {
        const testsupport::mariadbServer& s = stalling();
        BOOST_REQUIRE(mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), nullptr, s.port,
                                         nullptr, 0));
    }
    ~stallSql() { mysql_close(m); }
    void exec(const std::string& q) { BOOST_REQUIRE_MESSAGE(mysql_query(m, q.c_str()) == 0, q << ": " << mysql_error(m)); }
    std::string value(const std::string& q)
    {
        exec(q);
        MYSQL_RES* r = mysql_store_result(m);
        MYSQL_ROW row = r ? mysql_fetch_row(r) : nullptr;
        std::string v = row && row[0] ? row[0] : "";
        if (r) mysql_free_result(r);
        return v;
    }
};

} // namespace

BOOST_AUTO_TEST_CASE(a_call_to_a_stopped_server_ends)
{
    dropDatabases({"qmw_stall_a", "qmw_stall_b", "qmw_stall_c"});
    ioTimeout setting;
    nsdatabase::setEnableAutoReconnect(false);
    dbHandle h;
    h->createTable(nullptr, 0, databaseUri("qmw_stall_a").c_str(), -125);
    BOOST_REQUIRE_EQUAL(h->stat(), 0);
    {
        stoppedServer stopped;
        h->createTable(nullptr, 0, databaseUri("qmw_stall_b").c_str(), -125);
        BOOST_TEST(h->stat() == 3106);
    }
    // The connection counts as lost: made again, it serves.
    BOOST_TEST(h->reconnect());
    h->createTable(nullptr, 0, databaseUri("qmw_stall_c").c_str(), -125);
    BOOST_TEST(h->stat() == 0);
    dropDatabases({"qmw_stall_a", "qmw_stall_b", "qmw_stall_c"});
}

// A write whose call gives up waiting for its answer (3106) while the
// server's thread still carries it out (a trigger of the table sleeps
// longer than the engine's time-out, and the server goes on after the
// client has gone): the connection made again answers once that thread is
// done, so that the record reads back as the server keeps it in the end.
BOOST_AUTO_TEST_CASE(a_write_that_answered_3106_reads_back_as_the_server_keeps_it)
{
    dropDatabases({"qmw_stall_late"});
    stallSql plain;
    plain.exec("CREATE DATABASE qmw_stall_late");
    plain.exec("CREATE TABLE qmw_stall_late.t (id INT NOT NULL PRIMARY KEY, v INT NOT NULL) ENGINE=InnoDB");
    plain.exec("CREATE TRIGGER qmw_stall_late.slow BEFORE INSERT ON qmw_stall_late.t FOR EACH ROW "
               "SET @qmw_slow = SLEEP(3)");
    envSetting io("QMWIRE_IO_TIMEOUT", "1");
    const bool was = nsdatabase::enableAutoReconnect();
    nsdatabase::setEnableAutoReconnect(true);
    database* db = database::create();
    const testsupport::mariadbServer& s = stalling();
    const std::string uri =
        "vrel://" + s.user + "@" + s.host + ":" + std::to_string(s.port) + "/qmw_stall_late?pwd=" + s.password;
    short inserted = -1, readBack = -1;
    if (db->open(T(uri.c_str()).c_str(), 0, 0))
    {
        table* tb = db->openTable(_T("t"));
        BOOST_REQUIRE(tb);
        tb->clearBuffer();
        tb->setFV((short)0, 7);
        tb->setFV((short)1, 70);
        tb->insert();
        inserted = tb->stat();
        // A read made as soon as the connection is there again would not
        // find the record yet.
        tb->clearBuffer();
        tb->setFV((short)0, 7);
        tb->seek();
        readBack = tb->stat();
        tb->release();
    }
    else
        BOOST_TEST(db->stat() == 0);
    database::destroy(db);
    nsdatabase::setEnableAutoReconnect(was);
    BOOST_TEST(inserted == 3106);
    BOOST_TEST(readBack == 0);
    BOOST_TEST(plain.value("SELECT v FROM qmw_stall_late.t WHERE id = 7") == "70");
    dropDatabases({"qmw_stall_late"});
}

// A call whose answer is slow (a trigger sleeps) while signals keep coming
// to the calling thread, whose handler restarts nothing it interrupts: the
// wait for the answer goes on through each of them, and the call answers.
BOOST_AUTO_TEST_CASE(a_call_waits_for_its_answer_through_signals)
{
    dropDatabases({"qmw_stall_signals"});
    stallSql plain;
    plain.exec("CREATE DATABASE qmw_stall_signals");
    plain.exec("CREATE TABLE qmw_stall_signals.t (id INT NOT NULL PRIMARY KEY, v INT NOT NULL) ENGINE=InnoDB");
    plain.exec("CREATE TRIGGER qmw_stall_signals.slow BEFORE INSERT ON qmw_stall_signals.t FOR EACH ROW "
               "SET @qmw_slow = SLEEP(1)");
    struct sigaction quiet = {}, before = {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = 0;
    BOOST_REQUIRE(sigaction(SIGUSR1, &quiet, &before) == 0);
    database* db = database::create();
    const testsupport::mariadbServer& s = stalling();
    const std::string uri =
        "vrel://" + s.user + "@" + s.host + ":" + std::to_string(s.port) + "/qmw_stall_signals?pwd=" + s.password;
    short inserted = -1;
    int signals = 0;
    if (db->open(T(uri.c_str()).c_str(), 0, 0))
    {
        table* tb = db->openTable(_T("t"));
        BOOST_REQUIRE(tb);
        const pthread_t caller = pthread_self();
        std::atomic<bool> done{false};
        std::thread signaller([&] {
            while (!done)
            {
                pthread_kill(caller, SIGUSR1);
                ++signals;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        tb->clearBuffer();
        tb->setFV((short)0, 7);
        tb->setFV((short)1, 70);
        tb->insert();
        inserted = tb->stat();
        done = true;
        signaller.join();
        tb->release();
    }
    else
        BOOST_TEST(db->stat() == 0);
    database::destroy(db);
    sigaction(SIGUSR1, &before, nullptr);
    BOOST_TEST(inserted == 0);
    BOOST_TEST(signals > 20);
    BOOST_TEST(plain.value("SELECT v FROM qmw_stall_signals.t WHERE id = 7") == "70");
    dropDatabases({"qmw_stall_signals"});
}

// A session grows its network buffers with one larger packet; a server
// whose packets may not be that large takes the session as it is.
BOOST_AUTO_TEST_CASE(a_server_of_small_packets_takes_sessions_as_they_are)
{
    const testsupport::mariadbServer& s = stalling();
    dropDatabases({"qmw_small_packets"});
    MYSQL* m = mysql_init(nullptr);
    BOOST_REQUIRE(mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), nullptr, s.port,
                                     nullptr, 0));
    BOOST_REQUIRE(mysql_query(m, "SET GLOBAL max_allowed_packet = 16384") == 0);
    dbHandle h;
    h->createTable(nullptr, 0, databaseUri("qmw_small_packets").c_str(), -125);
    BOOST_TEST(h->stat() == 0);
    h->dropTable(databaseUri("qmw_small_packets").c_str());
    BOOST_TEST(h->stat() == 0);
    BOOST_TEST(mysql_query(m, "SET GLOBAL max_allowed_packet = DEFAULT") == 0);
    mysql_close(m);
    dropDatabases({"qmw_small_packets"});
}

// A join by a unique key of one integer column writes its values into its
// statements: against a server of small packets the values go in as many
// statements as its limit needs, and every row gets its partner.
BOOST_AUTO_TEST_CASE(a_join_of_many_values_fits_a_server_of_small_packets)
{
    const testsupport::mariadbServer& s = stalling();
    const int ROWS = 5000;
    dropDatabases({"qmw_small_join"});
    MYSQL* m = mysql_init(nullptr);
    BOOST_REQUIRE(mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), nullptr, s.port,
                                     nullptr, 0));
    for (const char* q :
         {"CREATE DATABASE qmw_small_join",
          "CREATE TABLE qmw_small_join.t (id INT NOT NULL PRIMARY KEY, v INT NOT NULL) ENGINE=InnoDB",
          "INSERT INTO qmw_small_join.t SELECT 100000 + seq, seq FROM qmw_small_join.seq_1_to_5000",
          "CREATE TABLE qmw_small_join.d (id INT NOT NULL PRIMARY KEY, tid INT NOT NULL) ENGINE=InnoDB",
          "INSERT INTO qmw_small_join.d SELECT seq, 100000 + (seq * 7) % 5000 + 1 FROM qmw_small_join.seq_1_to_5000",
          "SET GLOBAL max_allowed_packet = 16384"})
        BOOST_REQUIRE_MESSAGE(mysql_query(m, q) == 0, q << ": " << mysql_error(m));
    std::string wrong = "not joined";
    {
        database* db = database::create();
        const std::string uri =
            "vrel://" + s.user + "@" + s.host + ":" + std::to_string(s.port) + "/qmw_small_join?pwd=" + s.password;
        if (db->open(T(uri.c_str()).c_str(), 0, 0))
        {
            try
            {
                activeTable d(db, _T("d")), t(db, _T("t"));
                recordset rs;
                query q;
                q.all().reject(0xFFFF);
                d.index(0).keyValue(1).read(rs, q);
                q.reset().select(_T("v"));
                t.index(0).join(rs, q, _T("tid"));
                wrong = rs.size() == (size_t)ROWS ? "" : "rows " + std::to_string(rs.size());
                for (int i = 1; i <= ROWS && wrong.empty(); ++i)
                    if (rs[(unsigned int)(i - 1)][_T("v")].i() != (i * 7) % ROWS + 1) wrong = "row " + std::to_string(i);
            }
            catch (const std::exception& e)
            {
                wrong = e.what();
            }
        }
        database::destroy(db);
    }
    BOOST_TEST(wrong == "");
    BOOST_TEST(mysql_query(m, "SET GLOBAL max_allowed_packet = DEFAULT") == 0);
    mysql_close(m);
    dropDatabases({"qmw_small_join"});
}

// Several sessions wait on the stopped server at once, one more sits idle
// on it, and a session on another server goes on making calls: each
// waiting call ends with the lost connection, the calls on the other
// server all answer meanwhile, and the idle session, whose connection was
// never waited on, serves once the server goes on.
BOOST_AUTO_TEST_CASE(calls_waiting_on_a_stopped_server_end_each_while_other_sessions_go_on)
{
    const int WAITING = 3;
    dropDatabases({"qmw_stall_many"});
    stallSql plain;
    plain.exec("CREATE DATABASE qmw_stall_many");
    plain.exec("CREATE TABLE qmw_stall_many.t (id INT NOT NULL PRIMARY KEY, v INT NOT NULL) ENGINE=InnoDB");
    plain.exec("INSERT INTO qmw_stall_many.t VALUES (1, 10)");
    sql().dropDatabase("qmw_stall_fine");
    sql().exec("CREATE DATABASE qmw_stall_fine");
    sql().exec("CREATE TABLE qmw_stall_fine.t (id INT NOT NULL PRIMARY KEY, v INT NOT NULL) ENGINE=InnoDB");
    sql().exec("INSERT INTO qmw_stall_fine.t VALUES (1, 10)");
    envSetting io("QMWIRE_IO_TIMEOUT", "1");
    const bool was = nsdatabase::enableAutoReconnect();
    nsdatabase::setEnableAutoReconnect(false);
    const testsupport::mariadbServer& s = stalling();
    const std::string stalledUri =
        "vrel://" + s.user + "@" + s.host + ":" + std::to_string(s.port) + "/qmw_stall_many?pwd=" + s.password;
    struct opened
    {
        database* db = database::create();
        table* tb = nullptr;
        ~opened()
        {
            if (tb) tb->release();
            database::destroy(db);
        }
        bool open(const std::string& uri)
        {
            if (!db->open(T(uri.c_str()).c_str(), 0, 0)) return false;
            tb = db->openTable(_T("t"));
            return tb != nullptr;
        }
        short seek()
        {
            tb->clearBuffer();
            tb->setFV((short)0, 1);
            tb->seek();
            return tb->stat();
        }
    };
    std::vector<std::unique_ptr<opened>> waiting;
    for (int i = 0; i < WAITING; ++i)
    {
        waiting.push_back(std::make_unique<opened>());
        BOOST_REQUIRE(waiting.back()->open(stalledUri));
    }
    opened idle, fine;
    BOOST_REQUIRE(idle.open(stalledUri));
    BOOST_REQUIRE(fine.open(uri("qmw_stall_fine")));
    BOOST_REQUIRE_EQUAL(idle.seek(), 0);
    std::vector<short> ended(WAITING, -1);
    std::atomic<bool> stop{false};
    std::atomic<int> fineCalls{0}, fineFailed{0};
    std::thread other([&] {
        while (!stop)
        {
            if (fine.seek() != 0) ++fineFailed;
            ++fineCalls;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    {
        stoppedServer stopped;
        std::vector<std::thread> calls;
        for (int i = 0; i < WAITING; ++i) calls.emplace_back([&, i] { ended[i] = waiting[i]->seek(); });
        for (std::thread& t : calls) t.join();
        // the idle session stays idle past the time-out too
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    stop = true;
    other.join();
    const short idleAfter = idle.seek();
    nsdatabase::setEnableAutoReconnect(was);
    for (int i = 0; i < WAITING; ++i) BOOST_TEST(ended[i] == 3106);
    BOOST_TEST(fineFailed == 0);
    BOOST_TEST(fineCalls > 0);
    BOOST_TEST(idleAfter == 0);
    waiting.clear();
    dropDatabases({"qmw_stall_many"});
    sql().dropDatabase("qmw_stall_fine");
}
