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
#include <cstdlib>
#include <fstream>
#include <map>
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
    process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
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

public:
    std::unique_ptr<sqlConn> conn[3];
    bool alive[3] = {true, true, true};

    roleGroup()
    {
        const char* build = getenv("QM_ROLE_GROUP_BUILD");
        m_name = std::string("rolegroup_") + (build ? build : "u");
        m_ports = splitComma(envOr("QM_ROLE_GROUP_PORTS", "13330,13331,13332"));
        m_services = splitComma(envOr("QM_ROLE_GROUP_SERVICE_PORTS", "13333,13334,13335"));
        std::random_device rd;
        m_password = "P" + std::to_string(rd()) + "w";
        m_replPassword = "R" + std::to_string(rd()) + "w";
    }
    ~roleGroup()
    {
        script({"group", "stop", m_name});
    }

    std::string instance(int i) const { return m_name + "_" + std::to_string(i + 1); }
    std::string port(int i) const { return m_ports[i]; }
    // The host text of a server: its record service port.
    std::string host(int i) const { return "127.0.0.1:" + m_services[i]; }
    std::string portMap() const
    {
        return m_services[0] + ":" + m_ports[0] + "," + m_services[1] + ":" + m_ports[1] + "," + m_services[2] + ":" +
               m_ports[2];
    }
    const std::string& replPassword() const { return m_replPassword; }
    const std::string& password() const { return m_password; }

    std::map<std::string, std::string> scriptEnv() const
    {
        return {{"QM_GROUP_PORTS", m_ports[0] + "," + m_ports[1] + "," + m_ports[2]},
                {"QM_GROUP_SERVICE_PORTS", m_services[0] + "," + m_services[1] + "," + m_services[2]},
                {"QM_TEST_DB_PASSWORD", m_password},
                {"QM_REPL_PASSWORD", m_replPassword}};
    }
    void script(std::vector<std::string> args) const
    {
        args.insert(args.begin(), testsupport::sourceDir() + "/scripts/mariadb");
        process p(args, scriptEnv());
        const int rc = p.finish();
        BOOST_REQUIRE_MESSAGE(rc == 0, "scripts/mariadb " << args[1] << ": " << p.out());
    }

    // Starts a stopped instance again; each reports its service port as its
    // host, so that the master's slave list names the record services.
    void start(int i)
    {
        std::vector<std::string> args = {"start", instance(i), port(i), std::to_string(101 + i), "--",
                                         "--report-host=" + host(i), "--report-port=" + port(i)};
        if (i) args.push_back("--read-only=ON");
        script(args);
        connect(i);
        alive[i] = true;
    }
    void connect(int i)
    {
        testsupport::mariadbServer s;
        s.host = "127.0.0.1";
        s.port = (unsigned int)std::stoul(port(i));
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
        std::ifstream pidFile(testsupport::buildDir() + "/mariadb/" + instance(i) + "/mariadbd.pid");
        pid_t pid = 0;
        pidFile >> pid;
        BOOST_REQUIRE(pid > 0);
        ::kill(pid, SIGKILL);
        while (::kill(pid, 0) == 0) usleep(10000);
        alive[i] = false;
    }

    // The first shape: a fresh group, a table with ten rows on every server,
    // the master role on instance 1 and failover enabled on the slaves.
    void reset()
    {
        for (auto& c : conn) c.reset();
        script({"group", "reset", m_name});
        for (int i = 0; i < 3; ++i)
        {
            script({"stop", instance(i)});
            start(i);
        }
        for (int i = 1; i < 3; ++i) conn[i]->exec("START SLAVE");
        conn[0]->exec("CREATE DATABASE rt; CREATE TABLE rt.t (id INT PRIMARY KEY, v INT) ENGINE=InnoDB");
        for (int id = 1; id <= 10; ++id) insert(0, id);
        // a user without the privileges that pass read_only
        conn[0]->exec("CREATE USER writer@'127.0.0.1' IDENTIFIED BY 'w'; GRANT SELECT, INSERT ON rt.* TO "
                      "writer@'127.0.0.1'");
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

    std::map<std::string, std::string> args() const { return {}; }

    result run(std::vector<std::string> a, const std::map<std::string, std::string>& env = {}) const
    {
        process p(command(a), programEnv(env));
        const int rc = p.finish();
        return {rc, p.out()};
    }
    std::vector<std::string> command(std::vector<std::string> a) const
    {
        const char* build = getenv("QM_ROLE_GROUP_BUILD");
        const std::string program = testsupport::buildDir() + (build && std::string(build) == "m" ? "/bin/m" : "/bin") +
                                    "/qmrolectl32";
        a.insert(a.begin(), program);
        a.insert(a.end(), {"-u", "qmtest"});
        return a;
    }
    std::map<std::string, std::string> programEnv(std::map<std::string, std::string> env = {}) const
    {
        env["QMWIRE_PORT_MAP"] = portMap();
        env["QM_ROLECTL_PASSWORD"] = m_password;
        return env;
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
            while (st["Slave_IO_Running"] != "Yes" && st["Last_IO_Errno"] == "0" && !st.empty())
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
        {"slave down", 1, {"  slaves count(2) not equal real slave count(1)"}},
        {"failover disabled", 2, {"  " + g.host(1) + ": Failover is disabled NG!", "  " + g.host(2) + ": Failover is disabled NG!"}},
    };
    for (const item& c : cases)
    {
        BOOST_TEST_CONTEXT(c.fault)
        {
            g.reset();
            if (std::string(c.fault) == "io thread stopped") g.conn[1]->exec("STOP SLAVE IO_THREAD");
            if (std::string(c.fault) == "failover disabled")
                BOOST_REQUIRE(g.run({"-c", "set_failover_enable", "-o", g.host(0), "-v", "2"}).rc == 0);
            if (std::string(c.fault) == "slave down")
            {
                g.stop(2);
                // the master forgets the slave when its next event finds it gone
                for (int id = 100; g.conn[0]->value("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                                                    "COMMAND LIKE 'Binlog Dump%'") != "1";
                     ++id)
                    g.insert(0, id);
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
    std::thread writer([&] {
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
    writer.join();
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
