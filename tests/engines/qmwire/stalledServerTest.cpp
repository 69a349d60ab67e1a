#define BOOST_TEST_MODULE qmwire_stall
#include <boost/test/unit_test.hpp>

// Calls against a server that stops answering: its process is stopped
// (SIGSTOP) while a call waits for the answer. The call ends after the
// engine's time-out with the lost connection, and once the server goes on
// the handle reconnects and works. The server is an instance of its own,
// also for a setting of the whole server that no other test may meet.

#include "wireFixture.h"

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include <dirent.h>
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
