// The engine's hooks: the host-name resolver asked before every connect and
// reconnect (afresh after a lost connection), and the thread-pool shutdown
// that closes every connection.

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/client/engineBinding.h>
#include <zelk/db/protocol/vrel/client/haNameResolver.h>

#include <cstdio>
#include <mutex>
#include <tuple>

using namespace clienttest;

namespace
{

const char* LOGICAL = "qmc-master.invalid";

std::mutex g_callsLock;
std::vector<std::tuple<std::string, std::string, unsigned int>> g_calls;
// The first answer names a host where nothing listens, until asked afresh.
bool g_deadUntilAskedAgain = false;

const char* resolve(const char* host, const char* port, char* buf, unsigned int& flags)
{
    {
        std::lock_guard<std::mutex> g(g_callsLock);
        g_calls.emplace_back(host, port, flags);
    }
    const testsupport::mariadbServer& s = wiretest::server();
    if (std::string(host) == LOGICAL)
    {
        if (flags & HA_RESOLVE_AGAIN) g_deadUntilAskedAgain = false;
        if (g_deadUntilAskedAgain)
            snprintf(buf, 260, "%s:1", s.host.c_str());
        else
            snprintf(buf, 260, "%s:%u", s.host.c_str(), s.port);
        flags = (flags & ~HA_ROLE_MASK) | HA_ROLE_MASTER;
    }
    else
        snprintf(buf, 260, "%s%s%s", host, *port ? ":" : "", port);
    return buf;
}

struct resolverOn
{
    registerHaNameResolverFunc reg = getRegisterHaNameResolverFunc();
    resolverOn()
    {
        BOOST_REQUIRE(reg);
        g_calls.clear();
        g_deadUntilAskedAgain = false;
        reg(resolve);
    }
    ~resolverOn() { reg(nullptr); }
};

} // namespace

BOOST_FIXTURE_TEST_CASE(the_resolver_names_the_host_of_every_connection, resolverOn)
{
    const std::string name = dbName("qmc_resolve");
    {
        dbPtr made;
        createAndOpen(made, name);
    }
    dbPtr db;
    BOOST_TEST(db->connect(dbUri(name, "", std::string(LOGICAL) + ":4711").c_str(), false));
    BOOST_TEST(db->stat() == 0);
    BOOST_REQUIRE(!g_calls.empty());
    BOOST_TEST(std::get<0>(g_calls.back()) == LOGICAL);
    BOOST_TEST(std::get<1>(g_calls.back()) == "4711");
    BOOST_TEST(std::get<2>(g_calls.back()) == 0u);
    // Lost and connected again: the resolver is asked afresh.
    BOOST_TEST(db->disconnectForReconnectTest());
    BOOST_TEST(db->reconnect());
    BOOST_TEST(db->stat() == 0);
    BOOST_TEST(std::get<0>(g_calls.back()) == LOGICAL);
    BOOST_TEST((std::get<2>(g_calls.back()) & 8u) != 0);
    db->disconnect(_T(""));
    // Without the resolver the logical name reaches nothing.
    reg(nullptr);
    dbPtr none;
    none->connect(dbUri(name, "", LOGICAL).c_str(), false);
    BOOST_TEST(none->stat() == 3103);
    sql().dropDatabase(name);
}

// A failed connect asks the resolver afresh once and takes its new answer,
// for a new connection and for a reconnection alike.
BOOST_FIXTURE_TEST_CASE(a_failed_connect_is_tried_once_more_on_a_new_answer, resolverOn)
{
    const std::string name = dbName("qmc_reresolve");
    {
        dbPtr made;
        createAndOpen(made, name);
    }
    dbPtr db;
    g_deadUntilAskedAgain = true;
    BOOST_TEST(db->connect(dbUri(name, "", LOGICAL).c_str(), false));
    BOOST_TEST(db->stat() == 0);
    BOOST_REQUIRE(g_calls.size() >= 2);
    BOOST_TEST(std::get<2>(g_calls[g_calls.size() - 2]) == 0u);
    BOOST_TEST((std::get<2>(g_calls.back()) & HA_RESOLVE_AGAIN) != 0);
    g_deadUntilAskedAgain = true;
    g_calls.clear();
    BOOST_TEST(db->reconnect());
    BOOST_TEST(db->stat() == 0);
    BOOST_TEST(g_calls.size() == 2u);
    db->disconnect(_T(""));
    sql().dropDatabase(name);
}

// A logical name of the resolver reaches no server once the resolver is
// stopped, nor after a start that found nothing: the engine makes no
// connection for it (else the name would go to the name service, and the
// user's password to whatever host answers it). Here the master's name is
// the test server's own address, which a connection would reach.
BOOST_AUTO_TEST_CASE(a_logical_name_of_a_stopped_resolver_reaches_no_server)
{
    const testsupport::mariadbServer& s = wiretest::server();
    const std::string name = dbName("qmc_logical");
    {
        dbPtr made;
        createAndOpen(made, name);
    }
    const std::string host = s.host + ":" + std::to_string(s.port);
    for (bool stopped : {false, true})
    {
        BOOST_TEST_CONTEXT((stopped ? "stopped" : "nothing found"))
        {
            resetHaNameResolverForTest();
            // No host to probe: nothing found.
            BOOST_TEST(haNameResolver::start(s.host.c_str(), "qmc-slave.invalid", "", 0, s.user.c_str(),
                                             s.password.c_str(), 0) == haNameResolver::FOUND_NONE);
            if (stopped) haNameResolver::stop();
            BOOST_TEST(!nsdatabase::enableAutoReconnect());
            dbPtr db;
            BOOST_TEST(!db->connect(dbUri(name, "", host).c_str(), false));
            BOOST_TEST(db->stat() == 3103);
            // Another name of the same server answers as it stands.
            dbPtr other;
            BOOST_TEST(other->connect(dbUri(name, "", "127.1:" + std::to_string(s.port)).c_str(), false));
            BOOST_TEST(other->stat() == 0);
            other->disconnect(_T(""));
        }
    }
    resetHaNameResolverForTest();
    sql().dropDatabase(name);
}

BOOST_AUTO_TEST_CASE(the_thread_pool_shutdown_closes_the_connections)
{
    const std::string name = dbName("qmc_shutdown");
    dbPtr db;
    createAndOpen(db, name);
    dbdef* def = db->dbDef();
    addTable(def, 1, "t", "t", 30)->primaryKeyNum = 0;
    addField(def, 1, 0, "id", ft_integer, 4);
    addKey(def, 1, 0, {{0, 0x0102}});
    saveTable(def, 1);
    tablePtr tb(db->openTable((short)1, 0, true));
    BOOST_REQUIRE(tb.tb);
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 1);
    BOOST_REQUIRE_EQUAL(tb->insert(), 1);
    winThreadPoolShutdownFunc shutdown = nsdatabase::getWinTPoolShutdownFunc();
    BOOST_REQUIRE(shutdown);
    const bool autoReconnect = nsdatabase::enableAutoReconnect();
    nsdatabase::setEnableAutoReconnect(false);
    shutdown();
    tb->seekFirst();
    BOOST_TEST(tb->stat() == 3106);
    BOOST_TEST(db->reconnect());
    tb->seekFirst();
    BOOST_TEST(tb->stat() == 0);
    nsdatabase::setEnableAutoReconnect(autoReconnect);
    tb.tb->release();
    tb.tb = nullptr;
    sql().dropDatabase(name);
}
