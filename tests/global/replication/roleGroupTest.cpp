#define BOOST_TEST_MODULE role_manager_group
#include <boost/test/unit_test.hpp>

// The role manager's commands on a real replication group of three private
// MariaDB instances (scripts/mariadb group mode), run as the program
// qmrolectl32 with its output and exit code. Every scenario starts from the
// group's first shape: instance 1 the master, 2 and 3 replicating from it.
// What must hold afterwards: which server is master, which replicate from
// it, read_only, and that every transaction committed before the command is
// on every living server, once (the table checksums agree).

#include "../../engines/qmwire/wireFixture.h"

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/haNameResolver.h>
#include <zelk/rtl/platform.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{

using wiretest::sqlConn;

std::string envOr(const char* name, const char* fallback)
{
    const char* v = getenv(name);
    return v && *v ? v : fallback;
}

std::vector<std::string> splitComma(const std::string& s)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t c; (c = s.find(',', start)) != std::string::npos; start = c + 1) out.push_back(s.substr(start, c - start));
    out.push_back(s.substr(start));
    return out;
}

// A program started without a shell, its standard output read through a pipe.
class process
{
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_out;

public:
    // quiet: its standard error goes nowhere.
    process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, bool quiet = false)
    {
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e)
        {
            std::string kv = *e;
            if (!env.count(kv.substr(0, kv.find('=')))) envText.push_back(kv);
        }
        for (auto& [k, v] : env) envText.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        int fds[2];
        BOOST_REQUIRE(pipe2(fds, O_CLOEXEC) == 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        if (quiet) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        BOOST_REQUIRE(posix_spawn(&m_pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        m_fd = fds[0];
    }
    ~process()
    {
        if (m_pid > 0) finish();
    }
    // Reads until the output holds text (or the program ends).
    bool readUntil(const std::string& text)
    {
        char buf[4096];
        while (m_out.find(text) == std::string::npos)
        {
            ssize_t n = read(m_fd, buf, sizeof buf);
            if (n <= 0) return false;
            m_out.append(buf, (size_t)n);
        }
        return true;
    }
    bool running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
    int finish()
    {
        readUntil(std::string(1, '\0'));
        close(m_fd);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& out() const { return m_out; }
};

struct result
{
    int rc;
    std::string out;
};

// The slave status of a server by column name (empty when it is no slave).
std::map<std::string, std::string> slaveStatus(sqlConn& c)
{
    std::map<std::string, std::string> m;
    const std::string q = "SHOW SLAVE STATUS";
    if (mysql_real_query(c.get(), q.data(), (unsigned long)q.size())) return m;
    MYSQL_RES* r = mysql_store_result(c.get());
    if (!r) return m;
    if (MYSQL_ROW row = mysql_fetch_row(r))
    {
        MYSQL_FIELD* f = mysql_fetch_fields(r);
        for (unsigned int i = 0; i < mysql_num_fields(r); ++i) m[f[i].name] = row[i] ? row[i] : "";
    }
    mysql_free_result(r);
    return m;
}

// One replication group of the build's own (each build has its own ports).
class roleGroup
{
    std::string m_name;
    std::vector<std::string> m_ports, m_services;
    std::string m_password, m_replPassword;
    bool m_made = false;

public:
    std::unique_ptr<sqlConn> conn[3];
    bool alive[3] = {true, true, true};
    // A server reached otherwise than at 127.0.0.1 (from a network
    // namespace of its own): its host text and the address of its plain
    // connection.
    std::string hostText[3];
    testsupport::mariadbServer plain[3];

    roleGroup()
    {
        const char* build = getenv("QM_ROLE_GROUP_BUILD");
        m_name = std::string("rolegroup_") + (build ? build : "u");
        m_ports = splitComma(envOr("QM_ROLE_GROUP_PORTS", "13330,13331,13332"));
        m_services = splitComma(envOr("QM_ROLE_GROUP_SERVICE_PORTS", "13333,13334,13335"));
        std::random_device rd;
        m_password = "P" + std::to_string(rd()) + "w";
        m_replPassword = "R" + std::to_string(rd()) + "w";
        // No failover of these tests leaves a process behind that makes its
        // old master read only later, unless a test asks for one.
        setenv("QM_ROLECTL_FENCE_SECONDS", "0", 1);
    }
    ~roleGroup()
    {
        for (auto& c : conn) c.reset();
        script({"group", "stop", m_name});
    }

    const std::string& name() const { return m_name; }
    std::string instance(int i) const { return m_name + "_" + std::to_string(i + 1); }
    std::string port(int i) const { return m_ports[i]; }
    std::string service(int i) const { return m_services[i]; }
    // The host text of a server: its record service port.
    std::string host(int i) const { return hostText[i].empty() ? "127.0.0.1:" + m_services[i] : hostText[i]; }
    std::string hosts() const { return host(0) + "," + host(1) + "," + host(2); }
    std::string portMap() const
    {
        return m_services[0] + ":" + m_ports[0] + "," + m_services[1] + ":" + m_ports[1] + "," + m_services[2] + ":" +
               m_ports[2];
    }
    const std::string& replPassword() const { return m_replPassword; }
    const std::string& password() const { return m_password; }
    std::string folder(int i) const { return testsupport::buildDir() + "/mariadb/" + instance(i); }

    std::map<std::string, std::string> scriptEnv() const
    {
        return {{"QM_GROUP_PORTS", m_ports[0] + "," + m_ports[1] + "," + m_ports[2]},
                {"QM_GROUP_SERVICE_PORTS", m_services[0] + "," + m_services[1] + "," + m_services[2]},
                {"QM_TEST_DB_PASSWORD", m_password},
                {"QM_REPL_PASSWORD", m_replPassword}};
    }
    void script(std::vector<std::string> args, const std::vector<std::string>& prefix = {}) const
    {
        args.insert(args.begin(), testsupport::sourceDir() + "/scripts/mariadb");
        args.insert(args.begin(), prefix.begin(), prefix.end());
        process p(args, scriptEnv());
        const int rc = p.finish();
        BOOST_REQUIRE_MESSAGE(rc == 0, "scripts/mariadb: " << p.out());
    }

    // Starts a stopped instance again with the options the group gives it
    // (prefix: a command it runs under, extra: further server options).
    void start(int i, const std::vector<std::string>& prefix = {}, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"start", instance(i), port(i), std::to_string(101 + i), "--",
                                         "--report-host=" + host(i)};
        if (i) args.push_back("--read-only=ON");
        args.insert(args.end(), extra.begin(), extra.end());
        script(args, prefix);
        connect(i);
        alive[i] = true;
    }
    void connect(int i)
    {
        testsupport::mariadbServer s = plain[i];
        if (s.host.empty())
        {
            s.host = "127.0.0.1";
            s.port = (unsigned int)std::stoul(port(i));
        }
        s.user = "qmtest";
        s.password = m_password;
        conn[i] = std::make_unique<sqlConn>(s);
    }
    void stop(int i)
    {
        conn[i].reset();
        script({"stop", instance(i)});
        alive[i] = false;
    }
    void kill(int i)
    {
        conn[i].reset();
        std::ifstream pidFile(folder(i) + "/mariadbd.pid");
        pid_t pid = 0;
        pidFile >> pid;
        BOOST_REQUIRE(pid > 0);
        ::kill(pid, SIGKILL);
        while (::kill(pid, 0) == 0) usleep(10000);
        alive[i] = false;
    }

    // The first shape: instance 1 the master, 2 and 3 replicating from it
    // read only, a table with ten rows on every server, the master role on
    // instance 1 and failover enabled on the slaves; users for an
    // application and an operator with the privileges docs/settings.md
    // names. The group is made once; later shapes are made in place (faster
    // than new data), starting what a scenario stopped.
    void reset()
    {
        for (auto& c : conn) c.reset();
        if (!m_made)
        {
            script({"group", "reset", m_name});
            m_made = true;
            for (bool& a : alive) a = true;
        }
        for (int i = 0; i < 3; ++i)
        {
            hostText[i].clear();
            plain[i] = testsupport::mariadbServer();
            if (!alive[i])
                start(i);
            else
                connect(i);
        }
        for (int i = 0; i < 3; ++i) conn[i]->exec("STOP ALL SLAVES; RESET SLAVE ALL");
        for (int i = 0; i < 3; ++i)
            conn[i]->exec("SET SESSION sql_log_bin = 0; DROP DATABASE IF EXISTS rt; DROP DATABASE IF EXISTS "
                          "qmwire_failover; DROP USER IF EXISTS writer@'127.0.0.1', qmapp@'127.0.0.1', "
                          "qmop@'127.0.0.1', qmnoproc@'127.0.0.1'; SET GLOBAL read_only = OFF; RESET MASTER; SET GLOBAL gtid_slave_pos = ''; "
                          "SET SESSION sql_log_bin = 1");
        for (int i = 1; i < 3; ++i)
            conn[i]->exec("CHANGE MASTER TO MASTER_HOST='127.0.0.1', MASTER_PORT=" + port(0) +
                          ", MASTER_USER='qmrepl', MASTER_PASSWORD='" + m_replPassword +
                          "', MASTER_USE_GTID=slave_pos, MASTER_CONNECT_RETRY=1; START SLAVE; SET GLOBAL read_only = ON");
        conn[0]->exec("CREATE DATABASE rt; CREATE TABLE rt.t (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
        for (int id = 1; id <= 10; ++id) insert(0, id);
        // a user without the privileges that pass read_only
        conn[0]->exec("CREATE USER writer@'127.0.0.1' IDENTIFIED BY 'w'; GRANT SELECT, INSERT ON rt.* TO "
                      "writer@'127.0.0.1'");
        // the application's and the operator's users of docs/settings.md
        conn[0]->exec("CREATE USER qmapp@'127.0.0.1' IDENTIFIED BY 'a'; GRANT SELECT, INSERT, UPDATE, DELETE, "
                      "CREATE TEMPORARY TABLES ON rt.* TO qmapp@'127.0.0.1'");
        conn[0]->exec("CREATE USER qmop@'127.0.0.1' IDENTIFIED BY 'o'; GRANT PROCESS, CONNECTION ADMIN, "
                      "SLAVE MONITOR, REPLICATION MASTER ADMIN, BINLOG MONITOR, REPLICATION SLAVE ADMIN, "
                      "READ_ONLY ADMIN, BINLOG ADMIN, RELOAD ON *.* TO qmop@'127.0.0.1'; GRANT SELECT ON mysql.* TO "
                      "qmop@'127.0.0.1'; GRANT ALL ON qmwire_failover.* TO qmop@'127.0.0.1' WITH GRANT OPTION");
        sync(0);
        BOOST_REQUIRE(run({"-c", "set_server_role", "-o", host(0), "-v", "1"}).rc == 0);
        const result r = run({"-c", "set_failover_enable", "-o", host(0), "-v", "1"});
        BOOST_REQUIRE_MESSAGE(r.rc == 0, r.out);
    }

    void insert(int i, int id) { conn[i]->exec("INSERT INTO rt.t VALUES (" + std::to_string(id) + ", " + std::to_string(id * 7) + ")"); }

    // Waits until every living slave of master m has applied its log.
    void sync(int m)
    {
        const std::string pos = conn[m]->value("SELECT @@gtid_binlog_pos");
        for (int i = 0; i < 3; ++i)
            if (i != m && alive[i] && !slaveStatus(*conn[i]).empty())
                BOOST_REQUIRE(conn[i]->value("SELECT MASTER_GTID_WAIT('" + pos + "', 60)") == "0");
    }

    // The role manager as the operator runs it (user qmtest unless given).
    result run(std::vector<std::string> a, const std::map<std::string, std::string>& env = {},
               const std::string& user = "qmtest") const
    {
        process p(command(a, user), programEnv(env, user));
        const int rc = p.finish();
        return {rc, p.out()};
    }
    std::string program() const
    {
        const char* build = getenv("QM_ROLE_GROUP_BUILD");
        return testsupport::buildDir() + (build && std::string(build) == "m" ? "/bin/m" : "/bin") + "/qmrolectl32";
    }
    std::vector<std::string> command(std::vector<std::string> a, const std::string& user = "qmtest") const
    {
        a.insert(a.begin(), program());
        a.insert(a.end(), {"-u", user});
        return a;
    }
    std::map<std::string, std::string> programEnv(std::map<std::string, std::string> env = {},
                                                  const std::string& user = "qmtest") const
    {
        if (!env.count("QMWIRE_PORT_MAP")) env["QMWIRE_PORT_MAP"] = portMap();
        if (!env.count("QM_ROLECTL_PASSWORD")) env["QM_ROLECTL_PASSWORD"] = user == "qmop" ? "o" : m_password;
        return env;
    }
    // switchover from server m to server n.
    std::vector<std::string> switchover(int m, int n) const
    {
        return {"-c", "switchover", "-o", host(m), "-n", host(n), "-P", port(n), "-r", "qmrepl", "-d", m_replPassword};
    }

    /* ----- what must hold ------------------------------------------------------------- */

    // Server m is the master (no slave status), writable unless readOnly
    // says otherwise, and every other living server replicates from it.
    void checkShape(int m, bool readOnlyFlag, const std::vector<int>& slaves)
    {
        BOOST_TEST(slaveStatus(*conn[m]).empty());
        if (readOnlyFlag) BOOST_TEST(conn[m]->value("SELECT @@read_only") == "0");
        for (int s : slaves)
        {
            // a receiver that has just started passes through "Preparing" and
            // "Connecting"; an error ends the wait
            std::map<std::string, std::string> st = slaveStatus(*conn[s]);
            for (int n = 0; st["Slave_IO_Running"] != "Yes" && st["Last_IO_Errno"] == "0" && !st.empty() && n < 1000; ++n)
            {
                usleep(20000);
                st = slaveStatus(*conn[s]);
            }
            BOOST_TEST_CONTEXT("slave " << s + 1)
            {
                BOOST_TEST(st["Master_Port"] == port(m));
                BOOST_TEST(st["Slave_IO_Running"] == "Yes");
                BOOST_TEST(st["Slave_SQL_Running"] == "Yes");
                if (readOnlyFlag) BOOST_TEST(conn[s]->value("SELECT @@read_only") == "1");
            }
        }
    }
    // Every living server holds count rows (each id once: it is the primary
    // key) and the checksums agree.
    void checkData(int m, int count)
    {
        sync(m);
        const std::string sum = conn[m]->rows("CHECKSUM TABLE rt.t")[0][1].value_or("");
        for (int i = 0; i < 3; ++i)
        {
            if (!alive[i]) continue;
            BOOST_TEST_CONTEXT("server " << i + 1)
            {
                BOOST_TEST(conn[i]->value("SELECT COUNT(*) FROM rt.t") == std::to_string(count));
                BOOST_TEST(conn[i]->rows("CHECKSUM TABLE rt.t")[0][1].value_or("") == sum);
            }
        }
    }
    // Every id is on every living server once, and the checksums agree.
    void checkAcknowledged(int m, const std::vector<int>& ids)
    {
        sync(m);
        const std::string sum = conn[m]->rows("CHECKSUM TABLE rt.t")[0][1].value_or("");
        std::string list;
        for (int id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
        for (int i = 0; i < 3; ++i)
        {
            if (!alive[i]) continue;
            BOOST_TEST_CONTEXT("server " << i + 1)
            {
                if (!ids.empty())
                    BOOST_TEST(conn[i]->value("SELECT COUNT(*) FROM rt.t WHERE id IN (" + list + ")") ==
                               std::to_string(ids.size()));
                BOOST_TEST(conn[i]->rows("CHECKSUM TABLE rt.t")[0][1].value_or("") == sum);
            }
        }
    }
    // The server that holds the master role and replicates from nobody.
    int masterIndex()
    {
        for (int i = 0; i < 3; ++i)
            if (alive[i] && slaveStatus(*conn[i]).empty() && conn[i]->value("SELECT @@read_only") == "0") return i;
        return -1;
    }
};

roleGroup& group()
{
    static roleGroup g;
    return g;
}

// A transaction open on a session of the record service on server i.
struct openTransaction
{
    zelk::db::protocol::vrel::client::database* db;

    openTransaction(roleGroup& g, int i, int id)
    {
        using namespace zelk::db::protocol::vrel::client;
        database::setCompatibleMode(1);
        db = database::create();
        BOOST_REQUIRE(db);
        const _tstring uri = testsupport::T(("vrel://qmtest@" + g.host(i) + "/rt?&pwd=" + g.password()).c_str());
        setenv("QMWIRE_PORT_MAP", g.portMap().c_str(), 1);
        BOOST_REQUIRE(db->connect(uri.c_str(), true));
        BOOST_REQUIRE(db->open(uri.c_str(), 0, -2, nullptr, nullptr));
        db->beginTrn(1700);
        BOOST_REQUIRE(db->stat() == 0);
        BOOST_REQUIRE(db->execSql(("INSERT INTO rt.t VALUES (" + std::to_string(id) + ", 1)").c_str()));
    }
    ~openTransaction() { zelk::db::protocol::vrel::client::database::destroy(db); }
    bool commit()
    {
        db->endTrn();
        return db->stat() == 0;
    }
};


using zelk::db::protocol::vrel::client::database;
using zelk::db::protocol::vrel::client::haNameResolver;

long long nowMs()
{
    return (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
}

// The resolver of the test process on the group's logical names, starting
// the build's own role manager with its output in a folder of the test's.
struct resolverOn
{
    testsupport::tempDir appData{"qmfailover"};

    explicit resolverOn(roleGroup& g, const std::string& user = "qmtest", const std::string& password = "")
    {
        using namespace zelk::db::protocol::vrel::client;
        zelk::rtl::setCommonAppDataFolder(appData.path());
        const char* build = getenv("QM_ROLE_GROUP_BUILD");
        const std::string programs =
            testsupport::buildDir() + (build && std::string(build) == "m" ? "/bin/m" : "/bin");
        setenv("PATH", (programs + ":" + envOr("PATH", "/usr/bin:/bin")).c_str(), 1);
        setenv("QMWIRE_PORT_MAP", g.portMap().c_str(), 1);
        resetHaNameResolverForTest();
        for (int i = 0; i < 3; ++i)
            haNameResolver::addPortMap((unsigned short)std::stoul(g.port(i)), (unsigned short)std::stoul(g.service(i)));
        BOOST_REQUIRE(haNameResolver::start("qm-master", "qm-slave", g.hosts().c_str(), 1, user.c_str(),
                                            (password.empty() ? g.password() : password).c_str(),
                                            0) == haNameResolver::FOUND_SLAVE);
        BOOST_REQUIRE(haNameResolver::master() == g.host(0));
        database::setCompatibleMode(1);
    }
    ~resolverOn()
    {
        haNameResolver::stop();
        zelk::db::protocol::vrel::client::resetHaNameResolverForTest();
    }
    std::string log() const { return readFile(haNameResolver::errorLogPath()); }
};

// An application on the master's logical name, as the operator meets it:
// one thread writing through the resolver, single inserts and every fourth
// a transaction of two, with a fresh id for every attempt; what the
// library acknowledged is logged with its time. Failures are retried at
// once (a call that failed for a lost connection has reconnected already).
class writer
{
    std::string m_uri;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::vector<int> m_acked;
    std::vector<long long> m_times;
    std::vector<std::pair<int, int>> m_failedTransactions;
    int m_failures = 0;
    std::atomic<bool> m_pause{false};
    std::atomic<bool> m_paused{false};

    void acknowledge(std::initializer_list<int> ids)
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (int id : ids)
        {
            m_acked.push_back(id);
            m_times.push_back(nowMs());
        }
    }
    void run()
    {
        database* db = database::create();
        bool open = false;
        auto insert = [&](int id) {
            return db->execSql(("INSERT INTO rt.t VALUES (" + std::to_string(id) + ", " + std::to_string(id * 7) + ")").c_str());
        };
        for (int id = 100000; !m_stop; ++id)
        {
            m_paused = m_pause.load();
            if (m_paused)
            {
                usleep(2000);
                continue;
            }
            if (!open)
            {
                const _tstring uri = testsupport::T(m_uri.c_str());
                open = db->connect(uri.c_str(), true) && db->open(uri.c_str(), 0, -2, nullptr, nullptr);
                if (!open)
                {
                    db->close(false);
                    db->disconnect(_T(""));
                    usleep(5000);
                    continue;
                }
            }
            if (id % 4 == 0)
            {
                db->beginTrn(1700);
                const bool ok = db->stat() == 0 && insert(id) && insert(id + 1);
                if (ok) db->endTrn();
                if (ok && db->stat() == 0)
                    acknowledge({id, id + 1});
                else
                {
                    if (db->enableTrn()) db->abortTrn();
                    std::lock_guard<std::mutex> g(m_lock);
                    m_failedTransactions.emplace_back(id, id + 1);
                    ++m_failures;
                }
                ++id;
            }
            else if (insert(id))
                acknowledge({id});
            else
            {
                std::lock_guard<std::mutex> g(m_lock);
                ++m_failures;
            }
        }
        database::destroy(db);
    }

public:
    explicit writer(const std::string& uri) : m_uri(uri), m_thread([this] { run(); }) {}
    ~writer() { finish(); }
    void finish()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::vector<int> acked() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_acked;
    }
    size_t count() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_acked.size();
    }
    // The time of the first acknowledgement after t, -1 when none came.
    long long firstAfter(long long t) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (long long at : m_times)
            if (at > t) return at;
        return -1;
    }
    // Waits until n more writes than now are acknowledged, or the time
    // runs out; whether they were.
    bool waitFor(size_t n, int seconds) const
    {
        const size_t target = count() + n;
        for (long long end = nowMs() + 1000ll * seconds; nowMs() < end; usleep(10000))
            if (count() >= target) return true;
        return count() >= target;
    }
    // Stops writing until resume (returns once no write is under way).
    void pause()
    {
        m_pause = true;
        while (!m_paused && m_thread.joinable()) usleep(1000);
    }
    void resume() { m_pause = false; }
    std::vector<std::pair<int, int>> failedTransactions() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_failedTransactions;
    }
};

std::string appUri(const std::string& user = "qmapp", const std::string& password = "a")
{
    return "vrel://" + user + "@qm-master/rt?&pwd=" + password;
}

// No transaction the writer saw fail left half of itself on a server.
void checkNoHalfTransaction(roleGroup& g, const writer& w)
{
    for (const auto& [a, b] : w.failedTransactions())
        for (int i = 0; i < 3; ++i)
            if (g.alive[i])
                BOOST_TEST(g.conn[i]->value("SELECT COUNT(*) IN (0, 2) FROM rt.t WHERE id IN (" + std::to_string(a) +
                                            ", " + std::to_string(b) + ")") == "1");
}

// The path of a program of the system, "" when it is not there.
std::string systemProgram(const char* name)
{
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (access((std::string(dir) + name).c_str(), X_OK) == 0) return std::string(dir) + name;
    return std::string();
}

// Server 1 in a network namespace of its own (named after the build's port,
// so that nothing else meets it), joined to the test's by a veth pair of
// 198.18.0.0/15 (kept for tests of networks). cut() drops every packet that
// comes from or goes to it: nothing is refused, everything vanishes. The
// namespace, the link and the server inside go with the object, whatever
// the test did.
class cutOffMaster
{
    roleGroup& m_g;
    std::string m_ip, m_ns, m_outer, m_inner, m_hostAddress, m_nsAddress, m_subnet;
    bool m_cut = false;
    bool m_ready = false;

    int ip(std::vector<std::string> args, bool quiet = false) const
    {
        args.insert(args.begin(), m_ip);
        process p(args, {}, quiet);
        return p.finish();
    }
    int inNamespace(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"netns", "exec", m_ns, m_ip});
        return ip(args);
    }
    void removeAll()
    {
        if (m_ready && m_g.alive[0]) m_g.stop(0);
        // the link goes with the namespace that holds its other end
        if (access(("/run/netns/" + m_ns).c_str(), F_OK) == 0) ip({"netns", "del", m_ns}, true);
        if (access(("/sys/class/net/" + m_outer).c_str(), F_OK) == 0) ip({"link", "del", m_outer}, true);
    }

public:
    explicit cutOffMaster(roleGroup& g) : m_g(g), m_ip(systemProgram("ip"))
    {
        const unsigned int port = (unsigned int)std::stoul(g.port(0));
        m_ns = "qmcut" + g.port(0);
        m_outer = "qmh" + g.port(0);
        m_inner = "qmn" + g.port(0);
        const std::string net = "198.18." + std::to_string(port >> 8) + ".";
        m_hostAddress = net + std::to_string((port & 0xFC) + 1);
        m_nsAddress = net + std::to_string((port & 0xFC) + 2);
        m_subnet = net + std::to_string(port & 0xFC) + "/30";
    }
    ~cutOffMaster() { removeAll(); }
    const std::string& address() const { return m_nsAddress; }

    // Whether namespaces can be made here (root, iproute2).
    bool possible() const
    {
        return !m_ip.empty() && geteuid() == 0 && system((m_ip + " netns list >/dev/null 2>&1").c_str()) == 0;
    }

    // Moves server 1 into the namespace and the slaves over to its address.
    void setUp()
    {
        removeAll(); // what a killed run left
        BOOST_REQUIRE(ip({"netns", "add", m_ns}) == 0);
        BOOST_REQUIRE(ip({"link", "add", m_outer, "type", "veth", "peer", "name", m_inner}) == 0);
        BOOST_REQUIRE(ip({"link", "set", m_inner, "netns", m_ns}) == 0);
        BOOST_REQUIRE(ip({"addr", "add", m_hostAddress + "/30", "dev", m_outer}) == 0);
        BOOST_REQUIRE(ip({"link", "set", m_outer, "up"}) == 0);
        BOOST_REQUIRE(inNamespace({"addr", "add", m_nsAddress + "/30", "dev", m_inner}) == 0);
        BOOST_REQUIRE(inNamespace({"link", "set", m_inner, "up"}) == 0);
        BOOST_REQUIRE(inNamespace({"link", "set", "lo", "up"}) == 0);
        m_ready = true;
        m_g.stop(0);
        m_g.hostText[0] = m_nsAddress + ":" + m_g.service(0);
        // its plain connection goes through its socket, which no cut reaches
        m_g.plain[0].host = "localhost";
        m_g.plain[0].socket = m_g.folder(0) + "/mariadbd.sock";
        m_g.start(0, {m_ip, "netns", "exec", m_ns}, {"--bind-address=" + m_nsAddress});
        // Every user comes from the test's side of the link now.
        const std::string from = "'198.18.%'";
        m_g.conn[0]->exec("SET SESSION sql_log_bin = 0; CREATE USER qmtest@" + from + " IDENTIFIED BY '" +
                          m_g.password() + "'; GRANT ALL ON *.* TO qmtest@" + from +
                          " WITH GRANT OPTION; CREATE USER qmrepl@" + from + " IDENTIFIED BY '" + m_g.replPassword() +
                          "'; GRANT REPLICATION SLAVE, REPLICATION SLAVE ADMIN, BINLOG MONITOR ON *.* TO qmrepl@" +
                          from + "; CREATE USER qmapp@" + from +
                          " IDENTIFIED BY 'a'; GRANT SELECT, INSERT, UPDATE, DELETE, CREATE TEMPORARY TABLES ON rt.* "
                          "TO qmapp@" +
                          from + "; SET SESSION sql_log_bin = 1");
        for (int i = 1; i < 3; ++i)
            m_g.conn[i]->exec("STOP SLAVE; CHANGE MASTER TO MASTER_HOST='" + m_nsAddress + "'; START SLAVE");
        // A cut leaves the neighbour's address known: the packets vanish,
        // no address lookup fails.
        process mac({m_ip, "netns", "exec", m_ns, "cat", "/sys/class/net/" + m_inner + "/address"}, {});
        mac.finish();
        std::string address = mac.out();
        address.erase(address.find_last_not_of(" \n") + 1);
        BOOST_REQUIRE(ip({"neigh", "replace", m_nsAddress, "lladdr", address, "dev", m_outer, "nud", "permanent"}) == 0);
    }
    void cut()
    {
        BOOST_REQUIRE(inNamespace({"rule", "add", "iif", m_inner, "priority", "10", "blackhole"}) == 0);
        BOOST_REQUIRE(inNamespace({"rule", "add", "to", m_subnet, "priority", "11", "blackhole"}) == 0);
        m_cut = true;
    }
    void heal()
    {
        if (!m_cut) return;
        inNamespace({"rule", "del", "priority", "10"});
        inNamespace({"rule", "del", "priority", "11"});
        m_cut = false;
    }
};

} // namespace

BOOST_AUTO_TEST_SUITE(role_manager_group)

BOOST_AUTO_TEST_CASE(health_check_counts)
{
    roleGroup& g = group();
    struct item
    {
        const char* fault;
        int rc;
        std::vector<std::string> lines;
    };
    const item cases[] = {
        {"none", 0, {"  *** No errors detected."}},
        {"io thread stopped", 1, {"  " + g.host(1) + ": SQL thread running OK!", "  " + g.host(1) + ": IO thread running NG!"}},
        // a slave missing from the master's list is walked all the same
        {"slave down", 4, {"  slaves count(2) not equal real slave count(1)", "  " + g.host(2) + ": Can not read slave status. NG!"}},
        {"failover disabled", 2, {"  " + g.host(1) + ": Failover is disabled NG!", "  " + g.host(2) + ": Failover is disabled NG!"}},
        {"slave cannot connect", 2, {"  slaves count(2) not equal real slave count(1)", "  " + g.host(2) + ": IO thread running NG!"}},
        {"a second writable master", 3,
         {"  " + g.host(2) + ": Can not read slave status. NG!",
          "  " + g.host(2) + ": Writable and replicates from no master: a second master NG!"}},
    };
    for (const item& c : cases)
    {
        BOOST_TEST_CONTEXT(c.fault)
        {
            g.reset();
            if (std::string(c.fault) == "io thread stopped") g.conn[1]->exec("STOP SLAVE IO_THREAD");
            if (std::string(c.fault) == "failover disabled")
                BOOST_REQUIRE(g.run({"-c", "set_failover_enable", "-o", g.host(0), "-v", "2"}).rc == 0);
            if (std::string(c.fault) == "slave cannot connect")
                g.conn[2]->exec("STOP SLAVE; CHANGE MASTER TO MASTER_PASSWORD='wrong'; START SLAVE");
            if (std::string(c.fault) == "a second writable master")
                g.conn[2]->exec("STOP SLAVE; RESET SLAVE ALL; SET GLOBAL read_only = OFF");
            if (std::string(c.fault) == "slave down") g.stop(2);
            if (std::string(c.fault) == "slave down" || std::string(c.fault) == "slave cannot connect" ||
                std::string(c.fault) == "a second writable master")
            {
                // the master forgets the slave when its next event finds it gone
                for (int id = 100; g.conn[0]->value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                                                    "COMMAND LIKE 'Binlog Dump%'") != "1";
                     ++id)
                    g.insert(0, id);
                while (g.conn[0]->rows("SHOW SLAVE HOSTS").size() != 1) usleep(10000);
            }
            const result r = g.run({"-c", "health_check", "-o", g.host(0), "-s", g.host(1) + "," + g.host(2)});
            BOOST_TEST(r.rc == c.rc, r.out);
            for (const std::string& l : c.lines) BOOST_TEST(r.out.find(l + "\n") != std::string::npos, l);
            BOOST_TEST(r.out.find(g.host(0) + ": Role = Master OK!") != std::string::npos);
        }
    }
}

// switchover -R1 from server 1 to server 2 while a writer commits on the
// old master and a transaction of a record service session is open there:
// the drain waits for that transaction, the writer stops at read_only, and
// every commit is on every server once.
BOOST_AUTO_TEST_CASE(switchover_with_writer_and_open_transaction)
{
    roleGroup& g = group();
    g.reset();
    openTransaction trx(g, 0, 1000);

    std::atomic<bool> stop{false};
    std::vector<int> committed;
    std::thread plainWriter([&] {
        testsupport::mariadbServer s{"127.0.0.1", (unsigned int)std::stoul(g.port(0)), "writer", "w", ""};
        sqlConn w(s);
        for (int id = 2000; !stop; ++id)
        {
            if (w.tryExec("INSERT INTO rt.t VALUES (" + std::to_string(id) + ", 0)")) break;
            committed.push_back(id);
        }
    });

    process p(g.command({"-c", "switchover", "-o", g.host(0), "-n", g.host(1), "-P", g.port(1), "-r", "qmrepl",
                         "-d", g.replPassword(), "-R1"}),
              g.programEnv());
    BOOST_REQUIRE(p.readUntil(": waiting for trx...\n"));
    BOOST_TEST(trx.commit());
    const int rc = p.finish();
    stop = true;
    plainWriter.join();
    BOOST_TEST(rc == 0, p.out());
    BOOST_TEST(p.out().find(g.host(1) + ": set READ_ONLY=1") != std::string::npos);

    g.checkShape(1, true, {0, 2});
    BOOST_TEST(g.conn[0]->value("SELECT @@read_only") == "1");
    for (int i = 0; i < 3; ++i)
        BOOST_TEST(g.conn[i]->value("SELECT COUNT(*) FROM rt.t WHERE id = 1000") == "1");
    g.sync(1);
    for (int id : committed)
        for (int i = 0; i < 3; ++i)
            BOOST_TEST(g.conn[i]->value("SELECT COUNT(*) FROM rt.t WHERE id = " + std::to_string(id)) == "1");
    g.checkData(1, 11 + (int)committed.size());
}

// A switchover whose drain runs out of time ends with a clear error and
// gives the old master back everything: its role, its write access, its
// transactions (the open one commits and replicates).
BOOST_AUTO_TEST_CASE(switchover_undone_when_the_drain_runs_out)
{
    roleGroup& g = group();
    g.reset();
    openTransaction trx(g, 0, 1000);
    const result r = g.run({"-c", "switchover", "-o", g.host(0), "-n", g.host(1), "-P", g.port(1), "-r", "qmrepl",
                            "-d", g.replPassword(), "-R1"},
                           {{"QM_ROLECTL_DRAIN_MS", "500"}});
    BOOST_TEST(r.rc == 1, r.out);
    BOOST_TEST(r.out.find("Error! Transactions on the master did not end in time.") != std::string::npos, r.out);
    // Every step is taken back, the transaction block by the session that holds it.
    BOOST_TEST(r.out.find("undone: transaction block") != std::string::npos, r.out);
    BOOST_TEST(r.out.find("could not undo") == std::string::npos, r.out);
    BOOST_TEST(g.conn[0]->value("SELECT @@read_only") == "0");
    BOOST_TEST(trx.commit());
    g.checkShape(0, false, {1, 2});
    g.checkData(0, 11);
    const result h = g.run({"-c", "health_check", "-o", g.host(0)});
    BOOST_TEST(h.rc == 0, h.out);
}

// failover after SIGKILL of the master: server 3 received the most (its SQL
// thread lagged, its relay log unapplied), server 2 applied more than server
// 3 but received less; the logs were flushed on the master before. Nothing
// server 3 received may be lost.
BOOST_AUTO_TEST_CASE(failover_keeps_what_the_most_advanced_slave_received)
{
    roleGroup& g = group();
    g.reset();
    auto receivedAll = [&](int i) {
        const std::string pos = g.conn[0]->value("SELECT @@gtid_binlog_pos");
        while (slaveStatus(*g.conn[i])["Gtid_IO_Pos"] != pos) usleep(20000);
    };
    g.conn[0]->exec("FLUSH LOGS");
    for (int id = 11; id <= 20; ++id) g.insert(0, id);
    g.sync(0);
    g.conn[2]->exec("STOP SLAVE SQL_THREAD");
    for (int id = 21; id <= 30; ++id) g.insert(0, id);
    BOOST_REQUIRE(g.conn[1]->value("SELECT MASTER_GTID_WAIT('" + g.conn[0]->value("SELECT @@gtid_binlog_pos") +
                                   "', 60)") == "0");
    receivedAll(2);
    g.conn[1]->exec("STOP SLAVE IO_THREAD");
    for (int id = 31; id <= 40; ++id) g.insert(0, id);
    receivedAll(2);
    g.kill(0);

    const result r = g.run({"-c", "failover", "-s", g.host(1) + "," + g.host(2), "-a", g.portMap(), "-R1"});
    BOOST_TEST(r.rc == 0, r.out);
    g.checkShape(2, true, {1});
    g.checkData(2, 40);
}

// Failovers that must not happen, and one with a slave down.
BOOST_AUTO_TEST_CASE(failover_refusals_and_a_slave_down)
{
    roleGroup& g = group();
    struct item
    {
        const char* fault;
        int rc;
        const char* error;
    };
    const item cases[] = {
        {"failover disabled", 1, "Error! Failover is disabled."},
        {"no slave", 1, "Error! Invalid new Master."},
        {"a slave down", 0, nullptr},
    };
    for (const item& c : cases)
    {
        BOOST_TEST_CONTEXT(c.fault)
        {
            g.reset();
            const std::string fault = c.fault;
            if (fault == "failover disabled")
                BOOST_REQUIRE(g.run({"-c", "set_failover_enable", "-o", g.host(0), "-v", "0"}).rc == 0);
            if (fault == "no slave") g.stop(1);
            if (fault != "failover disabled") g.stop(2);
            g.kill(0);
            const result r = g.run({"-c", "failover", "-s", g.host(1) + "," + g.host(2), "-a", g.portMap(), "-R1"});
            BOOST_TEST(r.rc == c.rc, r.out);
            if (c.error)
            {
                BOOST_TEST(r.out.find(std::string(c.error) + "\n") != std::string::npos, r.out);
                BOOST_TEST(r.out.find("Done!") == std::string::npos);
            }
            if (fault == "failover disabled")
            {
                // nothing changed
                for (int i : {1, 2}) BOOST_TEST(slaveStatus(*g.conn[i])["Master_Port"] == g.port(0));
                BOOST_TEST(g.conn[1]->value("SELECT @@read_only") == "1");
            }
            if (fault == "a slave down")
            {
                g.checkShape(1, true, {});
                g.checkData(1, 10);
                // the old master comes back and is demoted to a slave of the new one
                g.start(0);
                const result d = g.run({"-c", "demote_to_slave", "-o", g.host(0), "-n", g.host(1), "-P", g.port(1),
                                        "-r", "qmrepl", "-d", g.replPassword()});
                BOOST_TEST(d.rc == 0, d.out);
                for (int id = 11; id <= 15; ++id) g.insert(1, id);
                g.checkShape(1, false, {0});
                g.checkData(1, 15);
            }
        }
    }
}

// An application on the logical master name while the master is killed:
// the next calls reconnect through the resolver, which has the role manager
// fail over, and the application writes on on the new master. What was
// acknowledged and received stays, the transaction open at the kill is
// reported lost and applied nowhere, nothing is applied twice.
BOOST_AUTO_TEST_CASE(an_application_writes_on_through_an_automatic_failover)
{
    using namespace zelk::db::protocol::vrel::client;
    roleGroup& g = group();
    g.reset();
    testsupport::tempDir appData("qmfailover");
    zelk::rtl::setCommonAppDataFolder(appData.path());
    const char* build = getenv("QM_ROLE_GROUP_BUILD");
    const std::string programs = testsupport::buildDir() + (build && std::string(build) == "m" ? "/bin/m" : "/bin");
    setenv("PATH", (programs + ":" + envOr("PATH", "/usr/bin:/bin")).c_str(), 1);
    setenv("QMWIRE_PORT_MAP", g.portMap().c_str(), 1);

    resetHaNameResolverForTest();
    for (int i = 0; i < 3; ++i)
        haNameResolver::addPortMap((unsigned short)std::stoul(g.port(i)),
                                   (unsigned short)std::stoul(g.host(i).substr(g.host(i).find(':') + 1)));
    const std::string hosts = g.host(0) + "," + g.host(1) + "," + g.host(2);
    BOOST_REQUIRE(haNameResolver::start("qm-master", "qm-slave", hosts.c_str(), 1, "qmtest", g.password().c_str(), 0) ==
                  haNameResolver::FOUND_SLAVE);
    BOOST_TEST(haNameResolver::master() == g.host(0));
    BOOST_TEST(haNameResolver::slave() == g.host(1));
    BOOST_TEST(nsdatabase::enableAutoReconnect());

    database::setCompatibleMode(1);
    database* db = database::create();
    const _tstring uri = testsupport::T(("vrel://qmtest@qm-master/rt?&pwd=" + g.password()).c_str());
    BOOST_REQUIRE(db->connect(uri.c_str(), true));
    BOOST_REQUIRE(db->open(uri.c_str(), 0, -2, nullptr, nullptr));
    auto insert = [&](int id) { return db->execSql(("INSERT INTO rt.t VALUES (" + std::to_string(id) + ", " + std::to_string(id * 7) + ")").c_str()); };
    for (int id = 11; id <= 20; ++id) BOOST_REQUIRE(insert(id));
    g.sync(0);
    db->beginTrn(1700);
    BOOST_REQUIRE(db->stat() == 0);
    BOOST_REQUIRE(insert(21));
    g.kill(0);

    // The open transaction answers a lost connection, its end too.
    BOOST_TEST(!insert(22));
    const short lost = db->stat();
    BOOST_TEST((lost >= 3103 && lost <= 3899), lost);
    db->endTrn();
    BOOST_TEST(db->stat() != 0);
    BOOST_TEST(db->enableTrn() == 0);

    // The first call after the transaction fails over (its own outcome is
    // unknown to the server, so it is not sent again); later calls go to
    // the new master.
    if (!insert(23)) BOOST_TEST(insert(23));
    for (int id = 24; id <= 30; ++id) BOOST_TEST(insert(id));
    database::destroy(db);

    int m = -1;
    for (int i = 1; i < 3; ++i)
        if (haNameResolver::master() == g.host(i)) m = i;
    BOOST_REQUIRE_MESSAGE(m > 0, "new master " << haNameResolver::master());
    g.checkShape(m, true, {3 - m});
    g.checkData(m, 28);
    BOOST_TEST(g.conn[m]->value("SELECT COUNT(*) FROM rt.t WHERE id IN (21, 22)") == "0");
    std::ifstream log(haNameResolver::errorLogPath());
    std::stringstream text;
    text << log.rdbuf();
    BOOST_TEST(text.str().find("Starting fail over...") != std::string::npos, text.str());
    BOOST_TEST(text.str().find("Done!") != std::string::npos, text.str());
    BOOST_TEST(text.str().find(g.password()) == std::string::npos);
    haNameResolver::stop();
    resetHaNameResolverForTest();
}

// An application writes through the resolver while the operator switches
// the master over: the old master takes no write meanwhile, the writer
// reaches the new master soon after, every acknowledged write is on every
// server once, and the group can fail over again (its slaves have failover
// enabled, health_check finds nothing). With -R1 the old master ends read
// only; without, the two exchange their read_only settings (the slaves of
// the third case are writable).
BOOST_AUTO_TEST_CASE(a_switchover_under_a_writer_through_the_resolver)
{
    roleGroup& g = group();
    struct item
    {
        const char* name;
        bool readOnlyFlag;
        bool writableSlaves;
        const char* user;
    } cases[] = {
        {"-R1", true, false, "qmtest"},
        {"without -R1, by the operator's user", false, false, "qmop"},
        {"without -R1, writable slaves", false, true, "qmtest"},
    };
    for (const item& c : cases)
        BOOST_TEST_CONTEXT(c.name)
        {
            g.reset();
            if (c.writableSlaves)
                for (int i : {1, 2}) g.conn[i]->exec("SET GLOBAL read_only = OFF");
            resolverOn resolver(g);
            writer w(appUri());
            BOOST_REQUIRE(w.waitFor(20, 30));
            std::vector<std::string> args = g.switchover(0, 1);
            if (c.readOnlyFlag) args.push_back("-R1");
            const long long started = nowMs();
            const result r = g.run(args, {}, c.user);
            const long long ended = nowMs();
            BOOST_TEST(r.rc == 0, r.out);
            BOOST_TEST(r.out.find("Done!") != std::string::npos, r.out);
            BOOST_REQUIRE(w.waitFor(20, 20));
            const long long first = w.firstAfter(ended);
            BOOST_TEST(first > 0);
            BOOST_TEST_MESSAGE(c.name << ": switchover " << ended - started << " ms, first write on the new master "
                                      << first - ended << " ms after it ended");
            BOOST_TEST(first - ended < 10000);
            w.finish();
            BOOST_TEST(haNameResolver::master() == g.host(1));
            g.checkShape(1, false, {0, 2});
            BOOST_TEST(g.conn[1]->value("SELECT @@read_only") == "0");
            BOOST_TEST(g.conn[0]->value("SELECT @@read_only") == (c.writableSlaves ? "0" : "1"));
            g.checkAcknowledged(1, w.acked());
            checkNoHalfTransaction(g, w);
            const result h = g.run({"-c", "health_check", "-o", g.host(1), "-s", g.host(0) + "," + g.host(2)});
            BOOST_TEST(h.rc == 0, h.out);
        }
}

// The master the switchover made is killed; the resolver has the role
// manager fail over to one of the others, the old master among them.
BOOST_AUTO_TEST_CASE(a_failover_after_a_switchover)
{
    roleGroup& g = group();
    g.reset();
    // the resolver probes and fails over with the operator's privileges
    resolverOn resolver(g, "qmop", "o");
    writer w(appUri());
    BOOST_REQUIRE(w.waitFor(20, 30));
    std::vector<std::string> args = g.switchover(0, 1);
    args.push_back("-R1");
    const result r = g.run(args);
    BOOST_REQUIRE_MESSAGE(r.rc == 0, r.out);
    BOOST_REQUIRE(w.waitFor(20, 20));
    // what was acknowledged has reached both slaves when the master dies
    w.pause();
    g.sync(1);
    g.kill(1);
    const long long killed = nowMs();
    w.resume();
    BOOST_REQUIRE_MESSAGE(w.waitFor(20, 60), resolver.log());
    BOOST_TEST_MESSAGE("first write after the kill: " << w.firstAfter(killed) - killed << " ms");
    w.finish();
    const std::string log = resolver.log();
    BOOST_TEST(log.find("Done!") != std::string::npos, log);
    BOOST_TEST(log.find("Error!") == std::string::npos, log);
    int m = -1;
    for (int i : {0, 2})
        if (haNameResolver::master() == g.host(i)) m = i;
    BOOST_REQUIRE_MESSAGE(m >= 0, "new master " << haNameResolver::master());
    g.checkShape(m, true, {2 - m});
    g.checkAcknowledged(m, w.acked());
    checkNoHalfTransaction(g, w);
}

// An old master that committed transactions no slave received is not made
// a slave of the new master: the demotion names them and leaves it read
// only, replicating from nobody.
BOOST_AUTO_TEST_CASE(demote_refuses_a_diverged_old_master)
{
    roleGroup& g = group();
    g.reset();
    for (int i : {1, 2}) g.conn[i]->exec("STOP SLAVE IO_THREAD");
    for (int id = 11; id <= 13; ++id) g.insert(0, id);
    g.kill(0);
    for (int i : {1, 2}) g.conn[i]->exec("START SLAVE IO_THREAD");
    const result f = g.run({"-c", "failover", "-s", g.host(1) + "," + g.host(2), "-a", g.portMap(), "-R1"});
    BOOST_REQUIRE_MESSAGE(f.rc == 0, f.out);
    const int m = g.masterIndex();
    BOOST_REQUIRE(m > 0);
    g.start(0);
    BOOST_REQUIRE(g.conn[0]->value("SELECT @@read_only") == "0");
    const result d = g.run({"-c", "demote_to_slave", "-o", g.host(0), "-n", g.host(m), "-P", g.port(m), "-r", "qmrepl",
                            "-d", g.replPassword()});
    BOOST_TEST(d.rc == 1, d.out);
    BOOST_TEST(d.out.find("Done!") == std::string::npos, d.out);
    BOOST_TEST(d.out.find(g.host(0) + " holds transactions that its new master " + g.host(m) + " lacks: 0-101-") !=
                   std::string::npos,
               d.out);
    BOOST_TEST(g.conn[0]->value("SELECT @@read_only") == "1");
    BOOST_TEST(slaveStatus(*g.conn[0]).empty());
    BOOST_TEST(g.conn[m]->value("SELECT COUNT(*) FROM rt.t") == "10");
}

// Ports and passwords that do not fit the group: each is refused with a
// clear error, and the group is as it was.
BOOST_AUTO_TEST_CASE(bad_ports_and_passwords_are_refused_and_change_nothing)
{
    roleGroup& g = group();
    const std::string closed = "127.0.0.1:" + std::to_string(std::stoi(g.port(0)) + 9);
    auto withPort = [&](std::vector<std::string> a, const std::string& p) {
        a[7] = p;
        return a;
    };
    auto withReplPassword = [&](std::vector<std::string> a) {
        a[11] = "wrong";
        return a;
    };
    const std::string swapped = g.service(0) + ":" + g.port(0) + "," + g.service(1) + ":" + g.port(2) + "," +
                                g.service(2) + ":" + g.port(1);
    struct item
    {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string error;
        bool killMaster;
    } cases[] = {
        {"-P names another server", withPort(g.switchover(0, 1), g.port(2)), {},
         "is the server of MySQL port " + g.port(1) + ", not of port " + g.port(2) + " as -P says.", false},
        {"a wrong replication password", withReplPassword(g.switchover(0, 1)), {},
         ": replication from the new master fails (receiver error 1045", false},
        {"a port map that swaps two servers", g.switchover(0, 1), {{"QMWIRE_PORT_MAP", swapped}},
         "is the server of MySQL port " + g.port(2) + ", not of port " + g.port(1) + " as -P says.", false},
        {"a wrong password", g.switchover(0, 1), {{"QM_ROLECTL_PASSWORD", "wrong"}},
         "getMasterMgr: " + g.host(0) + ": the server refused the login (user or password)", false},
        {"a closed port", {"-c", "switchover", "-o", closed, "-n", g.host(1), "-P", g.port(1), "-r", "qmrepl", "-d", "x"},
         {}, "getMasterMgr: " + closed + ": nothing answers there", false},
        {"a failover with -a swapped", {"-c", "failover", "-s", g.host(1) + "," + g.host(2), "-a", swapped, "-R1"}, {},
         "is the server of MySQL port " + g.port(1) + ", not of port " + g.port(2) + " as -a says.", true},
    };
    for (const item& c : cases)
        BOOST_TEST_CONTEXT(c.name)
        {
            g.reset();
            if (c.killMaster) g.kill(0);
            const result r = g.run(c.args, c.env);
            BOOST_TEST(r.rc == 1, r.out);
            BOOST_TEST(r.out.find(c.error) != std::string::npos, r.out);
            BOOST_TEST(r.out.find("Done!") == std::string::npos);
            if (c.killMaster)
            {
                for (int i : {1, 2})
                {
                    BOOST_TEST(slaveStatus(*g.conn[i])["Master_Port"] == g.port(0));
                    BOOST_TEST(g.conn[i]->value("SELECT @@read_only") == "1");
                }
                continue;
            }
            g.checkShape(0, true, {1, 2});
            g.insert(0, 11);
            g.checkData(0, 11);
            const result h = g.run({"-c", "health_check", "-o", g.host(0), "-s", g.host(1) + "," + g.host(2)});
            BOOST_TEST(h.rc == 0, h.out);
        }
}

// The master's traffic is dropped (nothing refused: every packet vanishes)
// while an application writes through the resolver: the silence is noticed
// within the time-out set, the group fails over, and once the old master
// can be reached again it is read only and no master by role. Writes that
// a client of its own side made meanwhile stay there and nowhere else. A
// later failover leaves the old master as it is.
BOOST_AUTO_TEST_CASE(a_cut_off_master_is_failed_over_and_then_made_read_only)
{
    roleGroup& g = group();
    cutOffMaster net(g);
    if (!net.possible())
    {
        BOOST_TEST_MESSAGE("skipped: network namespaces need root and iproute2");
        return;
    }
    g.reset();
    net.setUp();
    setenv("QMWIRE_SILENCE_TIMEOUT", "3", 1);
    setenv("QM_ROLECTL_FENCE_SECONDS", "120", 1);
    struct restore
    {
        ~restore()
        {
            unsetenv("QMWIRE_SILENCE_TIMEOUT");
            setenv("QM_ROLECTL_FENCE_SECONDS", "0", 1);
        }
    } restoreSettings;
    resolverOn resolver(g);
    writer w(appUri());
    // whatever happens, the calls still waiting on the master end before
    // the writer is joined
    struct healFirst
    {
        cutOffMaster& net;
        ~healFirst() { net.heal(); }
    } healOnExit{net};
    BOOST_REQUIRE(w.waitFor(20, 30));
    g.sync(0);
    net.cut();
    const long long cut = nowMs();
    // a client on the master's own side still writes there
    g.insert(0, 900001);
    BOOST_REQUIRE_MESSAGE(w.waitFor(20, 60), resolver.log());
    const long long first = w.firstAfter(cut);
    BOOST_TEST_MESSAGE("first write after the cut: " << first - cut << " ms (silence limit 3 s)");
    BOOST_TEST(first - cut < 30000);
    BOOST_TEST(haNameResolver::master() != g.host(0));
    BOOST_TEST(g.conn[0]->value("SELECT @@read_only") == "0");
    net.heal();
    const long long healed = nowMs();
    while (g.conn[0]->value("SELECT @@read_only") != "1" && nowMs() - healed < 30000) usleep(50000);
    BOOST_TEST(g.conn[0]->value("SELECT @@read_only") == "1", resolver.log());
    BOOST_TEST_MESSAGE("old master read only " << nowMs() - healed << " ms after the cut healed");
    BOOST_TEST(g.conn[0]->value("SELECT role FROM qmwire_failover.state") == "0");
    {
        const std::string log = resolver.log();
        BOOST_TEST(log.find("Done!") != std::string::npos, log);
        BOOST_TEST(log.find(g.host(0) + ": answers again: set READ_ONLY=1 and role=SLAVE OK!") != std::string::npos, log);
        // the process that made it read only has ended
        const size_t at = log.find("(process ");
        BOOST_REQUIRE(at != std::string::npos);
        const pid_t fencer = (pid_t)std::stol(log.substr(at + 9));
        for (int n = 0; ::kill(fencer, 0) == 0 && n < 200; ++n) usleep(50000);
        BOOST_TEST(::kill(fencer, 0) != 0);
    }
    // The old master replicates from nobody now: the next failover leaves
    // it as it is, and it does not stand in its way.
    const int m = g.masterIndex();
    BOOST_REQUIRE(m > 0);
    const int other = 3 - m;
    w.pause();
    g.sync(m);
    g.kill(m);
    w.resume();
    BOOST_REQUIRE_MESSAGE(w.waitFor(20, 60), resolver.log());
    w.finish();
    // the failover's own fencing process has the killed server to wait for
    const std::string log = resolver.log();
    for (size_t at = 0; (at = log.find("(process ", at)) != std::string::npos; ++at)
        ::kill((pid_t)std::stol(log.substr(at + 9)), SIGKILL);
    BOOST_TEST(haNameResolver::master() == g.host(other));
    BOOST_TEST(slaveStatus(*g.conn[0]).empty());
    BOOST_TEST(g.conn[0]->value("SELECT @@read_only") == "1");
    // Replication is asynchronous: what the old master acknowledged just
    // before the cut may not have left it. Such a write is still there,
    // and it is all that may be missing on the survivor.
    std::vector<int> kept;
    for (int id : w.acked())
    {
        const std::string where = "SELECT COUNT(*) FROM rt.t WHERE id = " + std::to_string(id);
        if (g.conn[other]->value(where) == "1")
            kept.push_back(id);
        else
            BOOST_TEST_CONTEXT("acknowledged id " << id << " is not on the survivor")
            BOOST_TEST(g.conn[0]->value(where) == "1");
    }
    BOOST_TEST(w.acked().size() - kept.size() <= 5u);
    g.alive[0] = false; // it holds writes of its own: it is left out of the comparison
    g.checkAcknowledged(other, kept);
    checkNoHalfTransaction(g, w);
    BOOST_TEST(g.conn[other]->value("SELECT COUNT(*) FROM rt.t WHERE id = 900001") == "0");
    g.alive[0] = true;
}

// switchover -R1 while a session of the record service commits one
// transaction after another on the old master: the drain waits for the one
// that is open when the block comes, the writer's next begin is refused
// (or its idle connection closed), the switchover ends, and every
// transaction whose commit succeeded is on every server, once.
BOOST_AUTO_TEST_CASE(the_drain_of_a_switchover_stops_a_writer_of_transactions)
{
    using namespace zelk::db::protocol::vrel::client;
    roleGroup& g = group();
    g.reset();
    setenv("QMWIRE_PORT_MAP", g.portMap().c_str(), 1);
    database::setCompatibleMode(1);
    database* db = database::create();
    BOOST_REQUIRE(db);
    const _tstring uri = testsupport::T(("vrel://qmtest@" + g.host(0) + "/rt?&pwd=" + g.password()).c_str());
    BOOST_REQUIRE(db->connect(uri.c_str(), true));
    BOOST_REQUIRE(db->open(uri.c_str(), 0, -2, nullptr, nullptr));

    std::atomic<int> committed{0};
    std::atomic<short> stopped{0};
    // A commit that answers 3106 may have been carried out.
    bool commitUnknown = false;
    std::thread writer([&] {
        for (int id = 1000;; ++id)
        {
            db->beginTrn(1700);
            if (db->stat())
            {
                stopped = db->stat();
                return;
            }
            const bool inserted =
                db->execSql(("INSERT INTO rt.t VALUES (" + std::to_string(id) + ", " + std::to_string(id) + ")").c_str());
            const short insertStatus = db->stat();
            db->endTrn();
            if (!inserted || db->stat())
            {
                commitUnknown = inserted;
                stopped = inserted ? db->stat() : insertStatus;
                return;
            }
            committed = id - 999;
        }
    });
    while (committed < 20 && stopped == 0) usleep(1000);

    const result r = g.run({"-c", "switchover", "-o", g.host(0), "-n", g.host(1), "-P", g.port(1), "-r", "qmrepl",
                            "-d", g.replPassword(), "-R1"});
    writer.join();
    database::destroy(db);
    BOOST_TEST(r.rc == 0, r.out);
    BOOST_TEST(r.out.find(": wait is completed, pos=") != std::string::npos, r.out);
    // 206: the block refused its begin; 3106: the drain closed its idle
    // connection between two transactions.
    BOOST_TEST((stopped == 206 || stopped == 3106), stopped);
    BOOST_TEST(committed >= 20);

    g.checkShape(1, true, {0, 2});
    const int stored = std::stoi(g.conn[1]->value("SELECT COUNT(*) FROM rt.t WHERE id >= 1000"));
    BOOST_TEST((stored == committed || (commitUnknown && stored == committed + 1)), stored << " " << committed);
    g.checkData(1, 10 + stored);
    BOOST_TEST(g.conn[1]->value("SELECT COUNT(*) FROM rt.t WHERE id >= 1000 AND id < " +
                                std::to_string(1000 + stored)) == std::to_string(stored));
}

// A drain that cannot read which sessions are inside a transaction (an
// operator without PROCESS) ends the switchover with the server's refusal
// instead of taking the master's position as if none were.
BOOST_AUTO_TEST_CASE(a_drain_that_cannot_read_the_sessions_stops_the_switchover)
{
    roleGroup& g = group();
    g.reset();
    const std::string password = "NoProc-" + std::to_string(getpid());
    g.conn[0]->exec("CREATE USER qmnoproc@'127.0.0.1' IDENTIFIED BY '" + password +
                    "'; GRANT ALL PRIVILEGES ON *.* TO qmnoproc@'127.0.0.1' WITH GRANT OPTION; REVOKE PROCESS ON *.* "
                    "FROM qmnoproc@'127.0.0.1'");
    g.sync(0);
    std::vector<std::string> args = g.command({"-c", "switchover", "-o", g.host(0), "-n", g.host(1), "-P", g.port(1),
                                               "-r", "qmrepl", "-d", g.replPassword(), "-R1"});
    args.resize(args.size() - 2); // the test user's name
    args.insert(args.end(), {"-u", "qmnoproc"});
    std::map<std::string, std::string> env = g.programEnv();
    env["QM_ROLECTL_PASSWORD"] = password;
    process p(args, env);
    const int rc = p.finish();
    BOOST_TEST(rc == 1, p.out());
    BOOST_TEST(p.out().find("connections") != std::string::npos, p.out());
    BOOST_TEST(p.out().find("1227") != std::string::npos, p.out());
    BOOST_TEST(p.out().find(": wait is completed, pos=") == std::string::npos, p.out());
    g.checkShape(0, false, {1, 2});
    BOOST_TEST(g.conn[0]->value("SELECT @@read_only") == "0");
    g.checkData(0, 10);
}

BOOST_AUTO_TEST_SUITE_END()
