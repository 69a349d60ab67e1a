// The stand-in's reading of URIs, on the tables of URIs the client
// library's tests read too (tests/zelk/db/protocol/vrel/client/uriCases):
// both take the same database, schema table and password from a URI, so
// that no password names a schema table on either side, and a directory
// URI names the same database without a user or a password.

#define BOOST_TEST_MODULE qmwire_uri
#include <boost/test/unit_test.hpp>

#include "../../support/testSupport.h"

#include <engines/qmwire/vrelUri.h>

using qmwire::vrelUri;

namespace
{

const std::string CASES = "tests/zelk/db/protocol/vrel/client/uriCases/";

} // namespace

BOOST_AUTO_TEST_CASE(parts_as_the_client_reads_them)
{
    for (const auto& row : testsupport::tableFile(CASES + "parts.txt"))
    {
        BOOST_TEST_CONTEXT(row[0])
        {
            BOOST_REQUIRE(row.size() == 4u);
            const vrelUri u = vrelUri::parse(row[0]);
            BOOST_TEST(u.valid);
            BOOST_TEST(u.database == row[1]);
            BOOST_TEST(u.hasFile == !row[2].empty());
            BOOST_TEST(u.table == row[2]);
            BOOST_TEST(u.password == row[3]);
        }
    }
}

BOOST_AUTO_TEST_CASE(directory_uris_hold_no_login)
{
    for (const auto& row : testsupport::tableFile(CASES + "directories.txt"))
    {
        BOOST_TEST_CONTEXT(row[0])
        {
            BOOST_REQUIRE(row.size() == 2u);
            const vrelUri from = vrelUri::parse(row[0]);
            // A table's path joined to the directory.
            const vrelUri dir = vrelUri::parse(row[1] + "\\people.bdf");
            BOOST_TEST(dir.valid);
            BOOST_TEST(dir.host == from.host);
            BOOST_TEST(dir.database == from.database);
            BOOST_TEST(dir.user.empty());
            BOOST_TEST(!dir.hasPassword);
            BOOST_TEST(dir.table == "people");
        }
    }
}
