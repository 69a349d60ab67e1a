#define BOOST_TEST_MODULE qmloadprobe
// The query timing program as a user runs it against the private MariaDB:
// it names only the host, so it logs in as the process's user without a
// password, over the server's socket (MYSQL_UNIX_PORT with the host
// "localhost").

#include "programRun.h"

#include "../../support/testSupport.h"

#include <zelk/db/protocol/vrel/client/databaseOpen.h>
#include <zelk/db/protocol/vrel/client/dbdef.h>

#include <boost/test/unit_test.hpp>

#include <string>
#include <vector>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;
using programtest::occurrences;
using programtest::programResult;
using testsupport::T;

namespace
{

const std::string BUILT = "\nInserting query test data. Please wait... done!\n";

struct serverFixture
{
    testsupport::mariadbServer server;
    _tstring uri; // of "querytest" as the test user
    serverFixture()
    {
        BOOST_TEST_REQUIRE(testsupport::testServer(server));
        uri = T(("vrel://" + server.user + "@" + server.host + ":" + std::to_string(server.port) +
                 "/querytest?dbfile=test.bdf&pwd=" + server.password)
                    .c_str());
        drop();
    }
    ~serverFixture() { drop(); }
    void drop()
    {
        database_ptr d = createDatabasePtr();
        if (d->open(uri.c_str(), 0, -2)) d->drop();
    }
    programResult probe(const std::vector<std::string>& args)
    {
        return programtest::runProgram("qmloadprobe_u", args, {"MYSQL_UNIX_PORT=" + server.socket});
    }
};

} // namespace

BOOST_FIXTURE_TEST_CASE(loops_on_the_query_test_data, serverFixture)
{
    struct row
    {
        std::vector<std::string> args;
        bool builds;
        const char* dots; // the progress line
    } rows[] = {
        {{"1", "localhost", "15", "3"}, true, "...\n"},
        {{"0", "localhost", "15", "2"}, false, "..\n"},
        {{"0", "localhost", "1", "2"}, false, ""},
        {{"0", "localhost", "14", "4"}, false, "....\n"}, // the joins without the read
        {{"0", "localhost", "15", "0"}, false, "\n"},
    };
    for (const row& r : rows)
    {
        programResult got = probe(r.args);
        BOOST_TEST_CONTEXT(r.args[0] << " " << r.args[1] << " " << r.args[2] << " " << r.args[3])
        {
            BOOST_TEST(got.exitCode == 0, got.output);
            BOOST_TEST((got.output.find(BUILT) == 0) == r.builds, got.output);
            BOOST_TEST(occurrences(got.output, " msec exec time \n") == 1u, got.output);
            if (*r.dots) BOOST_TEST(got.output.find(r.dots) != std::string::npos, got.output);
            BOOST_TEST(got.output.find("Erorr") == std::string::npos);
        }
    }
}

// An argument that is not a whole number where one belongs, or more than
// four, gives the usage and exit code 1; the program asks no server.
BOOST_AUTO_TEST_CASE(arguments_that_are_not_numbers_give_the_usage)
{
    const std::vector<std::vector<std::string>> lines = {
        {"--help"}, {"-h"}, {"yes"}, {"1x"}, {""}, {"0", "localhost", "15 "}, {"0", "localhost", "15", "ten"},
        {"0", "localhost", "15", "99999999999"}, {"0", "localhost", "15", "1", "more"}};
    for (const auto& args : lines)
    {
        BOOST_TEST_CONTEXT(args.back() << " (" << args.size() << " arguments)")
        {
            // A server that would be asked is nowhere: a test that reaches
            // one fails with its message rather than the usage.
            const programResult r = programtest::runProgram("qmloadprobe_u", args, {"MYSQL_UNIX_PORT=/nonexistent"});
            BOOST_TEST(r.exitCode == 1);
            BOOST_TEST(r.output.find("usage: qmloadprobe_u [rebuild [host [modeBits [loops]]]]\n") == 0, r.output);
            BOOST_TEST(r.output.find("Inserting") == std::string::npos, r.output);
        }
    }
}

// A server that cannot be reached is named, with the socket of localhost.
BOOST_AUTO_TEST_CASE(an_unreachable_server_is_named)
{
    struct row
    {
        std::vector<std::string> args;
        std::string named;
    } rows[] = {
        {{"1", "127.0.0.1:1", "15", "1"}, "No server answered on 127.0.0.1:1 (status 3103).\n"},
        {{"0"}, "No server answered on localhost (status 3103) through the socket /nonexistent/mysqld.sock.\n"},
    };
    for (const row& r : rows)
    {
        const programResult got =
            programtest::runProgram("qmloadprobe_u", r.args, {"MYSQL_UNIX_PORT=/nonexistent/mysqld.sock"});
        BOOST_TEST(got.exitCode == 1);
        BOOST_TEST(got.output.find(r.named + "The query data build error.\n") != std::string::npos, got.output);
    }
}

BOOST_FIXTURE_TEST_CASE(failures_end_with_exit_code_1, serverFixture)
{
    // No server: the data cannot be built.
    programResult r = probe({"1", "127.0.0.1:1", "15", "1"});
    BOOST_TEST(r.exitCode == 1);
    BOOST_TEST(r.output.find("The query data build error.\n") != std::string::npos, r.output);

    // A statement that cannot be prepared: the field that groups' alias
    // names is gone from the schema (the data set still counts as complete).
    r = probe({"1", "localhost", "1", "1"});
    BOOST_TEST_REQUIRE(r.exitCode == 0, r.output);
    {
        database_ptr db = createDatabasePtr();
        uriOpenParams param(uri.c_str());
        param.mode = 0;
        openDb(db, param);
        dbdef* def = db->dbDef();
        def->tableDefs(2)->fieldDefs()[1].setName(_T("title"));
        def->updateTableDef(2, true);
        BOOST_TEST_REQUIRE(def->stat() == 0);
    }
    r = probe({"0", "localhost", "15", "1"});
    BOOST_TEST(r.output.find(BUILT) == std::string::npos, r.output);
    BOOST_TEST(r.output.find("Erorr exec time \n") != std::string::npos, r.output);
    BOOST_TEST(r.exitCode == 1);
}
