// Connects to the private MariaDB instance that testServer finds and checks its version, binary
// log, strict GTID mode, bind address and port, then the test user's right to create and drop a
// database and the refusal of a wrong password.
#define BOOST_TEST_MODULE mariadb_smoke
#include <boost/test/unit_test.hpp>

#include "../support/testSupport.h"

#include <mysql.h>

#include <string>

namespace
{
// An empty result and a NULL column both give "". The text is copied into v before
// mysql_free_result, because row points into memory that r owns.
std::string scalar(MYSQL* m, const char* sql)
{
    BOOST_REQUIRE_MESSAGE(mysql_query(m, sql) == 0, mysql_error(m));
    MYSQL_RES* r = mysql_store_result(m);
    BOOST_REQUIRE(r);
    MYSQL_ROW row = mysql_fetch_row(r);
    std::string v = row && row[0] ? row[0] : "";
    mysql_free_result(r);
    return v;
}
} // namespace

BOOST_AUTO_TEST_CASE(private_instance_answers)
{
    testsupport::mariadbServer s;
    BOOST_REQUIRE_MESSAGE(testsupport::testServer(s), "no private MariaDB configured");
    BOOST_TEST(s.host == "127.0.0.1");
    MYSQL* m = mysql_init(nullptr);
    BOOST_REQUIRE(mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                                     nullptr, s.port, nullptr, 0) != nullptr);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    BOOST_TEST(scalar(m, "SELECT VERSION()").rfind("10.11", 0) == 0u);
    BOOST_TEST(scalar(m, "SELECT @@log_bin") == "1");
    BOOST_TEST(scalar(m, "SELECT @@gtid_strict_mode") == "1");
    BOOST_TEST(scalar(m, "SELECT @@bind_address") == "127.0.0.1");
    BOOST_TEST(std::to_string(s.port) == scalar(m, "SELECT @@port"));
    // The test user can make and drop what it needs.
    BOOST_TEST(mysql_query(m, "CREATE DATABASE qm_smoke_test") == 0);
    BOOST_TEST(mysql_query(m, "DROP DATABASE qm_smoke_test") == 0);
    mysql_close(m);

    // A wrong password is refused.
    MYSQL* bad = mysql_init(nullptr);
    BOOST_TEST(mysql_real_connect(bad, s.host.c_str(), s.user.c_str(), "wrong", nullptr, s.port,
                                  nullptr, 0) == nullptr);
    mysql_close(bad);
}
