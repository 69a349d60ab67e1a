// Sessions of the stand-in: connecting, versions, disconnecting, lost and
// refused connections, reconnection and shared connections.

#include "wireFixture.h"

using namespace wiretest;
using testsupport::T;

namespace
{

// A database with one table "t" (id INT key, v INT) and rows 1 to 5.
struct smallTable
{
    std::string name;
    explicit smallTable(const std::string& db) : name(db)
    {
        sql().dropDatabase(db);
        sql().exec("CREATE DATABASE `" + db + "`");
        sql().exec("CREATE TABLE `" + db + "`.t (id INT NOT NULL PRIMARY KEY, v INT)");
        sql().exec("INSERT INTO `" + db + "`.t VALUES (1,10),(2,20),(3,30),(4,40),(5,50)");
    }
    ~smallTable() { sql().dropDatabase(name); }
};

} // namespace

BOOST_AUTO_TEST_SUITE(sessions)

BOOST_AUTO_TEST_CASE(connect_versions_and_disconnect)
{
    dbHandle h;
    BOOST_REQUIRE(h->connect(turi("").c_str()));
    BOOST_TEST(h->stat() == 0);
    BOOST_TEST(h->word() != 0u);
    BOOST_TEST(h->isUseQuillomar());

    btrVersions v;
    memset(&v, 0, sizeof(v));
    h->getBtrVersion(&v);
    BOOST_TEST(h->stat() == 0);
    BOOST_TEST(v.versions[0].majorVersion == 3);
    BOOST_TEST(v.versions[0].minorVersion == 8);
    BOOST_TEST(v.versions[0].type == 'N');
    BOOST_TEST(v.versions[1].type == 'A');
    BOOST_TEST(+v.versions[1].majorVersion == 10);
    BOOST_TEST(+v.versions[1].minorVersion == 11);
    BOOST_TEST(v.versions[2].majorVersion == 3);
    BOOST_TEST(v.versions[2].minorVersion == 8);
    BOOST_TEST(v.versions[2].type == 'T');

    // The directory names the server, never the user or the password.
    _TCHAR dir[256];
    h->readDatabaseDirectory(dir, 255);
    std::string d = testsupport::U8(dir);
    BOOST_TEST(d.find("vrel://") == 0u);
    BOOST_TEST(d.find(server().password) == std::string::npos);
    BOOST_TEST(d.find(server().user + "@") == std::string::npos);

    BOOST_TEST(h->disconnect(_T("")));
    BOOST_TEST(h->word() == 0u);
    BOOST_TEST(!h->disconnect(_T("")));
    BOOST_TEST(h->stat() == 1);
}

BOOST_AUTO_TEST_CASE(refused_and_failed_connections)
{
    const testsupport::mariadbServer& s = server();
    struct
    {
        std::string uri;
        short status;
    } cases[] = {
        // A database that does not exist.
        {uri("qmw_no_such_database"), 172},
        // Wrong password: refused, and no reconnection would help.
        {"vrel://" + s.user + "@" + s.host + ":" + std::to_string(s.port) + "/?pwd=wrong-" + s.password, 3802},
        // A host no name service knows, and a port nobody listens on.
        {"vrel://" + s.user + "@qmwire-no-such-host.invalid/?pwd=x", 3103},
        {"vrel://" + s.user + "@127.0.0.1:1/?pwd=x", 3103},
    };
    for (auto& c : cases)
    {
        dbHandle h;
        BOOST_TEST(!h->connect(T(c.uri.c_str()).c_str()));
        BOOST_TEST(h->stat() == c.status, c.uri.substr(0, c.uri.find("pwd=")));
        BOOST_TEST(h->word() == 0u);
        // Nothing was kept: a disconnect finds no connection.
        BOOST_TEST(!h->disconnect(_T("")));
        BOOST_TEST(h->stat() == 1);
    }
}

BOOST_AUTO_TEST_CASE(service_ports_map_to_mysql_ports)
{
    const testsupport::mariadbServer& s = server();
    std::string base = "vrel://" + s.user + "@" + s.host + ":";
    dbHandle mapped, unmapped;
    BOOST_TEST(mapped->connect(T((base + "18610/?pwd=" + s.password).c_str()).c_str()));
    BOOST_TEST(mapped->stat() == 0);
    // 18611 maps to port 1, where nobody listens.
    BOOST_TEST(!unmapped->connect(T((base + "18611/?pwd=" + s.password).c_str()).c_str()));
    BOOST_TEST(unmapped->stat() == 3103);
}

BOOST_AUTO_TEST_CASE(handles_have_sessions_of_their_own_and_associates_share)
{
    dbHandle a, b, c;
    BOOST_REQUIRE(a->connect(turi("").c_str()));
    BOOST_REQUIRE(b->connect(turi("").c_str(), true));
    BOOST_TEST(a->word() != b->word());
    // The associate call: c takes a's connection word. c is a fresh handle,
    // on the local engine when that is present: switch it first.
    BOOST_REQUIRE(c->setUseQuillomar());
    unsigned int len = 0;
    short st = c->vrel(78, nullptr, nullptr, &len, a->clientID(), 16, 6);
    BOOST_TEST(st == 0);
    BOOST_TEST(c->word() == a->word());
}

BOOST_AUTO_TEST_CASE(lost_connection_and_reconnection_keep_the_position)
{
    smallTable data("qmw_reconnect");
    dbHandle h;
    h->setUri(turi("qmw_reconnect").c_str());
    BOOST_REQUIRE(h->connect(turi("qmw_reconnect").c_str()));
    std::vector<char> def = openDefinition(h.db, "qmw_reconnect", "t");
    wireTable t(h.db, def);
    t.open(tableUri("qmw_reconnect", "t").c_str(), (char)-16);
    BOOST_REQUIRE_EQUAL(t.stat(), 0);
    t.setInt(0, 2);
    t.seek();
    BOOST_REQUIRE_EQUAL(t.stat(), 0);

    // The reconnection test drops the connection as a server would.
    BOOST_TEST(h->disconnectForReconnectTest());
    t.seekNext();
    BOOST_TEST(t.stat() == 3106);
    BOOST_TEST(h->reconnect());
    t.seekNext();
    BOOST_TEST(t.stat() == 0);
    BOOST_TEST(t.getInt(0) == 3);

    // With automatic reconnection the call reconnects and is repeated.
    nsdatabase::setEnableAutoReconnect(true);
    BOOST_TEST(h->disconnectForReconnectTest());
    t.seekNext();
    nsdatabase::setEnableAutoReconnect(false);
    BOOST_TEST(t.stat() == 0);
    BOOST_TEST(t.getInt(0) == 4);
}

BOOST_AUTO_TEST_CASE(server_errors_come_as_statuses)
{
    dbHandle h;
    BOOST_REQUIRE(h->connect(turi("").c_str()));
    // A statement the server refuses: 25000 + its error number.
    const char* bad = "SELEKT 1";
    h->createTable((fileSpec*)bad, (unsigned int)strlen(bad), turi("").c_str(), 4);
    BOOST_TEST(h->stat() == 25000 + 1064);
    // A table that does not exist, in a database that does.
    smallTable data("qmw_errors");
    wireTable t(h.db, defBuilder("x", 1, 0).done());
    t.open(tableUri("qmw_errors", "missing").c_str(), (char)-16);
    BOOST_TEST(t.stat() == 12);
    t.open(tableUri("qmw_no_such_db", "missing").c_str(), (char)-16);
    BOOST_TEST(t.stat() == 172);
    // A position block the engine never gave out.
    t.seekFirst();
    BOOST_TEST(t.stat() == -3);
    unsigned char posblk[128] = {};
    unsigned int len = 0;
    BOOST_TEST(h->vrel(12, posblk, nullptr, &len, nullptr, 0, 0) == 3);
}

BOOST_AUTO_TEST_SUITE_END()
