// Tests the administration handle connMgr against live MariaDB servers: lists, sessions and
// refused requests on a single server, replication and failover calls on a group of one master and
// two slaves. A manager pairs a connected handle with a database object of its own, so two
// managers in a test act as two separate sessions, and peer adds a session in another process.
// Many checks change something through one session and look at it through another, by the failover
// word, the session list or the status of a begin. Roles outlast the connection that set them, so
// tests that set a role or a transaction block declare a stateReset before their managers.
#define BOOST_TEST_MODULE qmwire_admin
#include <boost/test/unit_test.hpp>

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/client/connMgr.h>

#include <algorithm>
#include <set>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of environ to the program; peer copies it to build the environment
// of its child.
extern char** environ;

using namespace clienttest;
using testsupport::mariadbServer;
using testsupport::T;
namespace conn = zelk::db::quillomar::connection;

namespace
{

// Errors of the server come back as 25000 plus the server's own error number, here 26227. The two
// constants without that offset, 206 and 207, are statuses of the engine itself.
const short REFUSED = 25000 + 1227; // the server's "access denied; you need ..."
const short NO_SUCH_SESSION = 25000 + 1094;
const short TRANSACTIONS_BLOCKED = 206;
const short HA_LOCK_HELD = 207;

// The parts go into the URI as they are, without escaping, so a user name or password given here
// must not hold characters with a meaning in a URI. The passwords made in the tests below keep to
// letters, digits and hyphens.
std::string serverUriText(const mariadbServer& s, const std::string& user, const std::string& password)
{
    return "vrel://" + user + "@" + s.host + ":" + std::to_string(s.port) + "/?pwd=" + password;
}
_tstring serverUri(const mariadbServer& s) { return T(serverUriText(s, s.user, s.password).c_str()); }

// Index 0 is the master, 1 and 2 are its slaves; i is not checked against that range. The servers
// are looked up once, on the first call, and the result is kept: if one was not found, later calls
// throw as well.
const mariadbServer& groupServer(int i)
{
    static mariadbServer s[3];
    static bool found = testsupport::testServer(s[0], "group_1") && testsupport::testServer(s[1], "group_2") &&
                        testsupport::testServer(s[2], "group_3");
    if (!found) throw std::runtime_error("no replication group (run with the mariadb_group fixture)");
    return s[i];
}

// A connected administration handle over a database object of its own.
struct manager
{
    // Must stay declared before m: members are initialised in this order, and m is created from
    // db. On destruction the handle is released first, while db still exists.
    dbPtr db;
    connMgr* m;
    // A failed connect ends the test case here, so code that holds a manager can count on a
    // connected handle.
    explicit manager(const _tstring& uri) : m(connMgr::create(db))
    {
        BOOST_REQUIRE(m->connect(uri.c_str()));
        BOOST_REQUIRE_EQUAL(m->stat(), 0);
    }
    explicit manager(const mariadbServer& s) : manager(serverUri(s)) {}
    ~manager() { m->release(); }
    // Gives the handle's own calls by arrow, while the helpers of this struct take a dot:
    // m->stat() asks connMgr, m.haWord() asks manager.
    connMgr* operator->() { return m; }
    // The failover word without the read-only bit (which follows the
    // server's read_only, not the state).
    uint32_t haWord() { return haRow().value & ~(int64_t)conn::HA_READ_ONLY; }
    // The failover row is the last of the eight status rows and is found by position, hence the
    // check of the size first. It is returned by value, so a caller's copy does not depend on the
    // handle's list.
    conn::record haRow()
    {
        const connRecords& r = m->statusvars();
        BOOST_REQUIRE_EQUAL(m->stat(), 0);
        BOOST_REQUIRE_EQUAL(r.size(), 8u);
        return r[7];
    }
};

// The domain-server pairs of a GTID list ("0-1-12,7-1-3" gives 0-1 and 7-1).
std::set<std::string> domainsAndServers(const std::string& gtids)
{
    // A set, because a binary log state can name one domain and server more than once; an empty
    // list gives an empty set.
    std::set<std::string> pairs;
    size_t from = 0;
    while (from < gtids.size())
    {
        size_t end = gtids.find(',', from);
        if (end == std::string::npos) end = gtids.size();
        const std::string one = gtids.substr(from, end - from);
        // Cuts off the sequence number, the part after the last hyphen: in "0-1-12" last is 3 and
        // "0-1" is kept. A piece without a hyphen, or with its last one at the start, is skipped.
        const size_t last = one.rfind('-');
        if (last != std::string::npos && last > 0) pairs.insert(one.substr(0, last));
        // For the last piece end is the size of the text, so from goes one beyond it and the loop
        // ends.
        from = end + 1;
    }
    return pairs;
}

// Keeps the order of the records, so a test can compare the result with a literal list, element by
// element.
std::vector<std::string> names(const connRecords& r)
{
    std::vector<std::string> v;
    for (size_t i = 0; i < r.size(); ++i) v.push_back(r[i].text());
    return v;
}

// The session rows of the stand-in's sessions that use database db.
struct sessionOf
{
    // Stays 0 when no session was found; callers that need one require id != 0 first.
    int64_t id = 0;
    conn::record database{};
};
// Goes through the engine's sessions and asks for the databases of each in turn, returning the
// first session that has db open. The session list is copied, as the loop makes further calls on
// the same handle while it still reads from it.
sessionOf findSession(connMgr* m, const std::string& db)
{
    connRecords sessions = m->connections();
    BOOST_REQUIRE_EQUAL(m->stat(), 0);
    for (size_t i = 0; i < sessions.size(); ++i)
    {
        const connRecords& dbs = m->inUseDatabases(sessions[i].value);
        for (size_t j = 0; j < dbs.size(); ++j)
            if (db == dbs[j].name) return sessionOf{sessions[i].value, dbs[j]};
    }
    return sessionOf();
}

// A second process (the peer program of this build), without a shell; the
// URI goes through its environment.
class peer
{
    // -1 marks a process that was not started or has already been waited for, and likewise an
    // input that is closed.
    pid_t m_pid = -1;
    int m_in = -1;
    FILE* m_out = nullptr;

public:
    // Starts the peer with two pipes: in leads to its standard input, out comes from its standard
    // output. The test keeps in[1] and out[0].
    peer(const char* mode, const std::string& uri)
    {
        std::string exe = testsupport::buildDir() + "/bin/qmwire_admin_peer_" + std::string(buildSuffix()).substr(1);
        int in[2], out[2];
        BOOST_REQUIRE(pipe(in) == 0 && pipe(out) == 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        // The child must not keep the write end of its own input. With a copy open there, closing
        // m_in would give it no end of file, and a halock peer would read on for good while
        // finish() waits.
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back("QM_PEER_URI=" + uri);
        std::vector<char*> envp;
        // Pointers are taken once the vector is complete, since a later push_back could move the
        // strings and leave them dangling.
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        char* argv[] = {&exe[0], const_cast<char*>(mode), nullptr};
        int rc = posix_spawn(&m_pid, exe.c_str(), &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        // The test drops the child's ends of both pipes. Were out[1] still open here, status()
        // would block instead of seeing end of file when the peer ends without printing.
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = fdopen(out[0], "r");
        // posix_spawn returns its error number instead of setting errno, so rc alone tells whether
        // it worked.
        BOOST_REQUIRE_MESSAGE(rc == 0, "cannot start " << exe);
    }
    // The status the peer printed (it blocks until the line comes).
    int status()
    {
        char line[64] = {};
        // The peer prints a short, so -99999 lies outside what it can report and cannot be
        // mistaken for a status. It stands for a missing line as well as for one of another form.
        if (!fgets(line, sizeof(line), m_out)) return -99999;
        return strncmp(line, "stat=", 5) == 0 ? atoi(line + 5) : -99999;
    }
    // Closes its input and waits for its end.
    void finish()
    {
        // The input is closed before the wait, as a halock peer ends on that end of file; the
        // other order would hang. Both members are then set to -1, so the call from the destructor
        // after an explicit finish() does nothing.
        if (m_in >= 0) close(m_in);
        m_in = -1;
        if (m_pid > 0)
        {
            int ws;
            waitpid(m_pid, &ws, 0);
        }
        m_pid = -1;
    }
    ~peer()
    {
        finish();
        // Closed after the peer has ended, so it could still write its line even if no test read
        // it.
        if (m_out) fclose(m_out);
    }
};

// Gives a server its first failover state back, whatever a test left.
struct stateReset
{
    const mariadbServer& s;
    // Works through a connection of its own. Declared ahead of a test's managers, it is destroyed
    // after them, which matters for the block: while its holder is connected, another session
    // cannot lift it.
    ~stateReset()
    {
        manager m(s);
        m->setTrxBlock(false);
        m->setRole(0);
        m->setEnableFailover(false);
    }
};

} // namespace

/* ----- one server --------------------------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(lists_of_a_server_and_a_database)
{
    const std::string name = dbName("adm_lists");
    {
        // The inner block ends this handle before plain SQL adds tables. The schema made here is
        // what appears as the table "test" in the lists below.
        dbPtr db;
        createAndOpen(db, name);
    }
    sql().exec("CREATE TABLE `" + name + "`.t1 (id INT PRIMARY KEY); CREATE TABLE `" + name +
               "`.t2 (id INT PRIMARY KEY); CREATE VIEW `" + name + "`.v1 AS SELECT id FROM `" + name + "`.t1");
    manager m(wiretest::server());
    BOOST_TEST(m->serverVersion().majorVersion == 3);
    BOOST_TEST(m->databaseServerVersion().isMariaDB());

    const _tstring db = T(name.c_str());
    BOOST_TEST(names(m->tables(db.c_str())) == (std::vector<std::string>{"t1", "t2", "test"}),
               boost::test_tools::per_element());
    BOOST_TEST(names(m->views(db.c_str())) == std::vector<std::string>{"v1"}, boost::test_tools::per_element());
    BOOST_TEST(names(m->schemaTables(db.c_str())) == std::vector<std::string>{"test"},
               boost::test_tools::per_element());
    BOOST_TEST(m->stat() == 0);
    // A missing database is reported as a failure with status 172, so it can be told from one that
    // has no tables.
    m->tables(T((name + "_missing").c_str()).c_str());
    BOOST_TEST(m->stat() == 172);

    connRecords dbs = m->databases();
    BOOST_TEST(m->stat() == 0);
    std::vector<std::string> all = names(dbs);
    BOOST_TEST((std::find(all.begin(), all.end(), name) != all.end()));
    BOOST_TEST((std::find(all.begin(), all.end(), "mysql") != all.end()));
    // Filters the copy in dbs; the names in all were taken before, so they still include the
    // system databases.
    connMgr::removeSystemDb(dbs);
    for (const std::string& n : names(dbs))
    {
        BOOST_TEST(n != "mysql");
        BOOST_TEST(n != "information_schema");
    }

    const connRecords& vars = m->sysvars();
    // The rows are read by position, so their number is checked first: row 0 holds the version
    // text, row 3 the port, and row 18, used in a later test, the failover word.
    BOOST_REQUIRE_EQUAL(vars.size(), 19u);
    BOOST_TEST(std::string(vars[0].text()).find("MariaDB") != std::string::npos);
    BOOST_TEST(vars[3].value == (int64_t)wiretest::server().port);
    // The tests here that succeed in setting failover state do so on the group's servers, so this
    // one is expected to have none.
    BOOST_TEST(m.haWord() == 0u);
    // Not a slave: no rows, no failure.
    BOOST_TEST(m->slaveStatus((const char*)nullptr).size() == 0u);
    BOOST_TEST(m->stat() == 0);
    const connRecords& ext = m->extendedvars();
    BOOST_REQUIRE_EQUAL(ext.size(), 5u);
    // rfind from position 0 can match at the start only, which makes it a test for a prefix.
    BOOST_TEST(std::string(ext[1].text()).rfind("mysql-bin.", 0) == 0);
    BOOST_TEST(ext[2].value > 0);
    // the binary log's GTID state: other tests write meanwhile, in domains
    // of their own too, so each domain and server id it names is still in
    // the state read afterwards
    const std::string state = sql().value("SELECT @@global.gtid_binlog_state");
    // The sequence numbers are left out because they may move on between the two reads. The
    // comparison goes one way, as a new domain may have turned up in the later state.
    const std::set<std::string> reported = domainsAndServers(ext[4].text()), after = domainsAndServers(state);
    BOOST_TEST(!reported.empty());
    for (const std::string& d : reported) BOOST_TEST(after.count(d) == 1u, d << " not in " << state);
    sql().dropDatabase(name);
}

BOOST_AUTO_TEST_CASE(sessions_their_databases_and_tables)
{
    userTableCase c("adm_sess", 3);
    manager m(wiretest::server());
    BOOST_REQUIRE_EQUAL(c.db->dbDef()->stat(), 0);
    // Left open on purpose while the session is inspected: bit 1 of the status must be set now and
    // clear after endTrn.
    c.db->beginTrn();
    c.at(100);
    c.tb->insert();
    BOOST_REQUIRE_EQUAL(c.tb->stat(), 0);

    sessionOf s = findSession(m.m, c.name);
    BOOST_REQUIRE(s.id != 0);
    BOOST_TEST((s.database.status & 1) == 1);
    BOOST_TEST(s.database.number1 >= 2); // the schema table and "user"
    // Tables are asked for by session and by the database's number within it, which is the value
    // of the database row.
    std::vector<std::string> tables = names(m->inUseTables(s.id, (int)s.database.value));
    BOOST_TEST((std::find(tables.begin(), tables.end(), "user") != tables.end()));
    c.db->endTrn();
    BOOST_TEST((findSession(m.m, c.name).database.status & 1) == 0);

    // A connection that is not the engine's is neither listed nor ended.
    long long plain = std::stoll(sql().value("SELECT CONNECTION_ID()"));
    connRecords sessions = m->connections();
    for (size_t i = 0; i < sessions.size(); ++i) BOOST_TEST(sessions[i].value != plain);
    m->postDisconnectOne(plain);
    BOOST_TEST(m->stat() == NO_SUCH_SESSION);
    BOOST_TEST(sql().value("SELECT 1") == "1");

    // Ends the connection behind c; its next operation, the seek below, is what reports the loss,
    // with status 3106.
    m->postDisconnectOne(s.id);
    BOOST_TEST(m->stat() == 0);
    c.at(1);
    c.tb->seek();
    BOOST_TEST(c.tb->stat() == 3106);
}

BOOST_AUTO_TEST_CASE(administration_without_the_privileges_changes_nothing)
{
    const std::string user = std::string("qmw_lim") + buildSuffix();
    const std::string password = "Lim1ted-" + std::to_string(getpid());
    // An account is a pair of user and host, and a local connection may be matched as either of
    // these two, so both are made. The drop clears what an interrupted run left behind.
    for (const char* host : {"127.0.0.1", "localhost"})
        sql().exec("DROP USER IF EXISTS '" + user + "'@'" + host + "'; CREATE USER '" + user + "'@'" + host +
                   "' IDENTIFIED BY '" + password + "'; GRANT SELECT ON *.* TO '" + user + "'@'" + host + "'");
    {
        userTableCase victim("adm_priv", 1);
        manager admin(wiretest::server());
        const uint32_t before = admin.haWord();
        manager m(T(serverUriText(wiretest::server(), user, password).c_str()));
        // The first four return false when refused. The last two return lists, so for them the
        // status alone shows the refusal.
        const std::function<void(connMgr*)> refused[] = {
            [](connMgr* x) { BOOST_TEST(!x->setRole(1)); },
            [](connMgr* x) { BOOST_TEST(!x->setTrxBlock(true)); },
            [](connMgr* x) { BOOST_TEST(!x->setEnableFailover(true)); },
            [](connMgr* x) { BOOST_TEST(!x->haLock()); },
            [](connMgr* x) { x->slaveStatus((const char*)nullptr); },
            [](connMgr* x) { x->slaveHosts(); },
        };
        for (size_t i = 0; i < sizeof(refused) / sizeof(refused[0]); ++i)
            BOOST_TEST_CONTEXT("request " << i)
            {
                refused[i](m.m);
                BOOST_TEST(m->stat() == REFUSED);
            }
        // Compared through the privileged handle, so the result does not rest on what the limited
        // user is allowed to see.
        BOOST_TEST(admin.haWord() == before);
        // Another user's session: not even seen, and not ended.
        sessionOf s = findSession(admin.m, victim.name);
        BOOST_REQUIRE(s.id != 0);
        // The id is real, as the administrator's handle just found it; the limited user still gets
        // the same answer as for a session that does not exist.
        m->postDisconnectOne(s.id);
        BOOST_TEST(m->stat() == NO_SUCH_SESSION);
        victim.at(1);
        victim.tb->seek();
        BOOST_TEST(victim.tb->stat() == 0);
    }
    // The users are dropped after the block, once the limited manager has been released.
    for (const char* host : {"127.0.0.1", "localhost"}) sql().exec("DROP USER '" + user + "'@'" + host + "'");
}

/* ----- the replication group -------------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(replication_state_of_master_and_slaves)
{
    const mariadbServer &master = groupServer(0), &slave1 = groupServer(1), &slave2 = groupServer(2);
    manager mm(master), ms(slave1);

    const connRecords& st = ms->slaveStatus((const char*)nullptr);
    BOOST_TEST(ms->stat() == 0);
    // Rows are addressed by position, counted from 0, so the total is required before the checks
    // that rely on it.
    BOOST_REQUIRE_EQUAL(st.size(), 53u);
    BOOST_TEST(std::string(st[1].text()) == "127.0.0.1");     // Master_Host
    BOOST_TEST(st[3].value == (int64_t)master.port);           // Master_Port
    BOOST_TEST(std::string(st[10].text()) == "Yes");          // Slave_IO_Running
    BOOST_TEST(std::string(st[11].text()) == "Yes");          // Slave_SQL_Running
    BOOST_TEST(std::string(st[42].text()) == "Slave_Pos");    // Using_Gtid
    BOOST_TEST(ms->slaveStatus("no_such_channel").size() == 0u);
    BOOST_TEST(mm->slaveStatus((const char*)nullptr).size() == 0u);
    BOOST_TEST(mm->stat() == 0);

    std::vector<std::string> hosts = names(mm->slaveHosts());
    BOOST_TEST(mm->stat() == 0);
    // Makes the result independent of the order in which the master lists its slaves. The loop
    // then expects slave1 first, so its text has to sort before that of slave2.
    std::sort(hosts.begin(), hosts.end());
    // Each slave reports the host text of its record service, then its port.
    BOOST_REQUIRE_EQUAL(hosts.size(), 2u);
    BOOST_TEST(hosts[0] != hosts[1]);
    for (size_t i = 0; i < hosts.size(); ++i)
    {
        // The tab belongs to the comparison: with it, port 3307 does not match a text ending in
        // 13307.
        const std::string port = "\t" + std::to_string((i ? slave2 : slave1).port);
        BOOST_TEST(hosts[i].rfind("127.0.0.1:", 0) == 0u, hosts[i]);
        BOOST_TEST(hosts[i].size() > port.size());
        BOOST_TEST(hosts[i].substr(hosts[i].size() - port.size()) == port, hosts[i]);
    }

    // Both forms must list the same single channel and differ in the type of the row, 0 or 1. The
    // master, which follows no one, has no channels in either.
    for (bool asValue : {false, true})
        BOOST_TEST_CONTEXT("channels as values " << asValue)
        {
            const connRecords& ch = ms->channels(asValue);
            BOOST_REQUIRE_EQUAL(ch.size(), 1u);
            BOOST_TEST(std::string(ch[0].name) == ""); // the default channel
            BOOST_TEST(ch[0].type == (asValue ? 1 : 0));
            BOOST_TEST(mm->channels(asValue).size() == 0u);
        }

    const connRecords& ext = mm->extendedvars();
    BOOST_REQUIRE_EQUAL(ext.size(), 5u);
    BOOST_TEST(ext[0].value == 0); // MariaDB: no GTID mode of that kind
    BOOST_TEST(std::string(ext[1].text()).rfind("mysql-bin.", 0) == 0);
    BOOST_TEST(ext[2].value > 0);
}

BOOST_AUTO_TEST_CASE(failover_state_lives_on_each_server)
{
    const mariadbServer &master = groupServer(0), &slave = groupServer(1);
    stateReset r1{master}, r2{slave};
    {
        // These two managers are gone at the end of the block, so what the next one reads must
        // come from the server and not from the connection that set it.
        manager mm(master), ms(slave);
        BOOST_TEST(mm->setRole(1));
        BOOST_TEST(ms->setEnableFailover(true));
        BOOST_TEST(mm.haWord() == conn::HA_MASTER_ROLE);
        BOOST_TEST(ms.haWord() == conn::HA_FAILOVER_ENABLED);
        // The same word can be read in two places: row 18 of sysvars and row 7 of statusvars.
        BOOST_TEST(mm->sysvars()[18].value == (int64_t)conn::HA_MASTER_ROLE);
        // The word says whose it is, and whether the server is read only
        // (the group's slaves are).
        BOOST_TEST(mm.haRow().number1 == std::stoll(wiretest::sqlConn(master).value("SELECT @@server_id")));
        BOOST_TEST(ms.haRow().number1 == std::stoll(wiretest::sqlConn(slave).value("SELECT @@server_id")));
        BOOST_TEST((mm.haRow().value & conn::HA_READ_ONLY) == 0);
        BOOST_TEST((ms.haRow().value & conn::HA_READ_ONLY) != 0);
    }
    // Another connection sees the same; the slave never got the master's.
    manager mm(master);
    BOOST_TEST(mm.haWord() == conn::HA_MASTER_ROLE);
    struct
    {
        int role;
        uint32_t bits;
    } roles[] = {{2, conn::HA_THIRD_ROLE}, {0, 0}, {1, conn::HA_MASTER_ROLE}};
    // A role replaces the one before it instead of adding bits: the server starts as master, and
    // after setRole(2) the word is HA_THIRD_ROLE alone. Role 0 clears it, and role 1 sets the
    // master bit again.
    for (auto& r : roles)
        BOOST_TEST_CONTEXT("role " << r.role)
        {
            BOOST_TEST(mm->setRole(r.role));
            BOOST_TEST(mm.haWord() == r.bits);
        }
    manager ms(slave);
    BOOST_TEST((ms.haWord() & conn::HA_MASTER_ROLE) == 0u);
}

BOOST_AUTO_TEST_CASE(the_transaction_block_refuses_begins_of_every_process)
{
    const mariadbServer& master = groupServer(0);
    stateReset reset{master};
    const std::string uri = serverUriText(master, master.user, master.password);
    // A user with the rights of one database only is blocked alike.
    wiretest::sqlConn root(master);
    const std::string user = std::string("qmw_app") + buildSuffix();
    const std::string password = "App-" + std::to_string(getpid());
    for (const char* host : {"127.0.0.1", "localhost"})
        root.exec("DROP USER IF EXISTS '" + user + "'@'" + host + "'; CREATE USER '" + user + "'@'" + host +
                  "' IDENTIFIED BY '" + password + "'; GRANT ALL ON `qmw_app`.* TO '" + user + "'@'" + host + "'");
    manager m(master);
    dbPtr db, app;
    // Both connections are open before the first block and stay open through the cases, so they
    // show that it also reaches sessions that already exist. The peer adds one that connects while
    // the block is on or off.
    BOOST_REQUIRE(db->connect(T(uri.c_str()).c_str(), true));
    BOOST_REQUIRE(app->connect(T(serverUriText(master, user, password).c_str()).c_str(), true));
    struct
    {
        bool block;
        short expected;
    } cases[] = {{true, TRANSACTIONS_BLOCKED}, {false, 0}, {true, TRANSACTIONS_BLOCKED}, {false, 0}};
    for (auto& c : cases)
        BOOST_TEST_CONTEXT("block " << c.block)
        {
            BOOST_TEST(m->setTrxBlock(c.block));
            BOOST_TEST(((m.haWord() & conn::HA_TRX_BLOCK) != 0) == c.block);
            {
                peer p("begin", uri);
                BOOST_TEST(p.status() == c.expected);
            }
            for (database* d : {db.db, app.db})
            {
                d->beginTrn();
                BOOST_TEST(d->stat() == c.expected);
                // Counts the transaction just begun: 0 after a refused begin, 1 after one that
                // worked.
                BOOST_TEST(d->enableTrn() == (c.expected ? 0 : 1));
                if (d->stat() == 0) d->abortTrn();
            }
        }
    for (const char* host : {"127.0.0.1", "localhost"}) root.exec("DROP USER '" + user + "'@'" + host + "'");
}

// The block is its holder's: another session can neither lift it nor set
// it, the holder takes it again when its connection is made again, and it
// goes with the holder's connection (a role manager that dies leaves no
// master refusing transactions).
BOOST_AUTO_TEST_CASE(the_transaction_block_is_its_holders)
{
    const mariadbServer& master = groupServer(0);
    stateReset reset{master};
    dbPtr app;
    BOOST_REQUIRE(app->connect(serverUri(master).c_str(), true));
    // The status is saved before abortTrn, which may set another. The abort leaves nothing open,
    // so the check can be repeated.
    auto begins = [&] {
        app->beginTrn();
        const short st = app->stat();
        if (st == 0) app->abortTrn();
        return st;
    };
    // A connection the client closed is ended by the server a moment later.
    auto beginsOnceGone = [&] {
        // Starts as blocked so that the loop is entered. It tries up to 500 times with 10 ms
        // between, about 5 seconds, and returns the blocked status if the block is still there at
        // the end.
        short st = TRANSACTIONS_BLOCKED;
        for (int i = 0; i < 500 && st == TRANSACTIONS_BLOCKED; ++i)
            if ((st = begins()) == TRANSACTIONS_BLOCKED) usleep(10000);
        return st;
    };
    {
        manager holder(master);
        BOOST_TEST(holder->setTrxBlock(true));
        BOOST_TEST(holder->setTrxBlock(true)); // taken again by its holder
        {
            manager other(master);
            BOOST_TEST(!other->setTrxBlock(false));
            BOOST_TEST(other->stat() == HA_LOCK_HELD);
            BOOST_TEST(!other->setTrxBlock(true));
            BOOST_TEST(other->stat() == HA_LOCK_HELD);
            // Neither refused call changed anything: the block is still on, and a session that
            // does not hold it can see it.
            BOOST_TEST((other.haWord() & conn::HA_TRX_BLOCK) != 0u);
        }
        BOOST_TEST(begins() == TRANSACTIONS_BLOCKED);

        // The holder loses its connection without lifting the block, which must then go with the
        // session.
        BOOST_TEST(holder.db->disconnectForReconnectTest());
        BOOST_TEST(beginsOnceGone() == 0);
        // The engine's connection is made again (the handle's database has
        // no schema of its own to open again, which the library answers with
        // a status of its own afterwards).
        holder.db->reconnect();
        BOOST_TEST(begins() == TRANSACTIONS_BLOCKED);
        BOOST_TEST((holder.haWord() & conn::HA_TRX_BLOCK) != 0u);
    }
    BOOST_TEST(beginsOnceGone() == 0);
    manager after(master);
    BOOST_TEST((after.haWord() & conn::HA_TRX_BLOCK) == 0u);
    BOOST_TEST(after->setTrxBlock(false)); // no block: nothing to lift
}

// A session counts as inside a transaction from its begin on, before it
// reads or writes anything, and no longer once it ended; a snapshot is no
// transaction for the drain of a switchover.
BOOST_AUTO_TEST_CASE(a_transaction_counts_from_its_begin)
{
    userTableCase c("adm_trx", 1);
    manager m(wiretest::server());
    // Looks the session up afresh each time. The id is required because a session that was not
    // found would otherwise pass for one outside a transaction.
    auto inTransaction = [&] {
        const sessionOf s = findSession(m.m, c.name);
        BOOST_REQUIRE(s.id != 0);
        return (s.database.status & 1) != 0;
    };
    BOOST_TEST(!inTransaction());
    for (short bias : {0, 1200, 2400})
        BOOST_TEST_CONTEXT("bias " << bias)
        {
            c.db->beginTrn(bias);
            BOOST_REQUIRE_EQUAL(c.db->stat(), 0);
            // Nothing was read or written since the begin, so the begin alone must have set the
            // bit.
            BOOST_TEST(inTransaction());
            c.db->abortTrn();
            BOOST_TEST(!inTransaction());
        }
    c.db->beginSnapshot(4000);
    BOOST_REQUIRE_EQUAL(c.db->stat(), 0);
    c.at(1);
    c.tb->seek();
    BOOST_TEST(c.tb->stat() == 0);
    // Checked after a read as well, so an open snapshot that is in use still does not count.
    BOOST_TEST(!inTransaction());
    c.db->endSnapshot();
}

BOOST_AUTO_TEST_CASE(the_ha_lock_is_held_by_one_session)
{
    const mariadbServer& master = groupServer(0);
    manager m(master);
    {
        peer p("halock", serverUriText(master, master.user, master.password));
        // Waits for the peer's line, which it prints after its attempt to lock. The lock is
        // therefore held before this process tries, and without a holder the checks below would
        // mean nothing.
        BOOST_REQUIRE_EQUAL(p.status(), 0);
        BOOST_TEST(!m->haLock());
        BOOST_TEST(m->stat() == HA_LOCK_HELD);
        BOOST_TEST((m.haWord() & conn::HA_LOCKED) != 0u);
        p.finish(); // the holder ends: the lock is free
    }
    BOOST_TEST(m->haLock());
    BOOST_TEST(m->haLock()); // taken again by its holder
    manager other(master);
    BOOST_TEST(!other->haLock());
    // One unlock is enough after the two locks above: the lock is not counted, and the other
    // manager gets it at once.
    m->haUnlock();
    BOOST_TEST(m->stat() == 0);
    BOOST_TEST(other->haLock());
    other->haUnlock();
    BOOST_TEST((m.haWord() & conn::HA_LOCKED) == 0u);
}

BOOST_AUTO_TEST_CASE(disconnecting_all_sessions)
{
    const mariadbServer& master = groupServer(0);
    const _tstring uri = serverUri(master);
    dbPtr a, b;
    BOOST_REQUIRE(a->connect(uri.c_str(), true));
    BOOST_REQUIRE(b->connect(uri.c_str(), true));
    manager m(master);
    BOOST_TEST(m->connections().size() >= 2u);
    // Ends the engine's other sessions on this server, so nothing else may depend on a connection
    // to the group's master at this moment.
    m->postDisconnectAll();
    BOOST_TEST(m->stat() == 0);
    for (database* d : {a.db, b.db})
    {
        d->beginTrn();
        BOOST_TEST(d->stat() == 3106);
    }
    // The caller's own connection stays.
    BOOST_TEST(m->databases().size() > 0u);
    BOOST_TEST(m->stat() == 0);
}
