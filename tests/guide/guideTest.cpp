// Compares text in both directions: one case cuts the fenced blocks out of the guide and matches
// them with the source files, and two cases start the programs and match their output with the
// strings below. The program cases differ only in the uri they build; runBoth does the rest. It
// needs a database that does not exist yet, because its expected outputs depend on what earlier
// runs left behind. The define has to stand before the Boost.Test include, which reads it.
#define BOOST_TEST_MODULE guide
// The programs of docs/guide.md as a user runs them: each on a database of
// the embedded engine and on one of the private server, twice (the second
// run finds what the first left), with the output the guide shows. The
// guide quotes the programs whole; it must quote them as they stand.

#include "programRun.h"

#include "../support/testSupport.h"

#include <zelk/db/protocol/vrel/client/databaseOpen.h>

#include <boost/test/unit_test.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace zelk::db::protocol::vrel::client;
using programtest::programResult;
using testsupport::T;

namespace
{

// Binary mode keeps line endings as they are on disk, so the comparison is byte for byte. A file
// that cannot be opened gives an empty string and no error, so callers have to test for empty.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The fenced block of the guide whose opening line is "```<info>", without
// its fences; empty when there is none.
std::string guideBlock(const std::string& guide, const std::string& info)
{
    // The leading newline ties the fence to the start of a line; a block on the very first line of
    // the guide would not be found.
    const std::string open = "\n```" + info + "\n";
    const size_t from = guide.find(open);
    if (from == std::string::npos) return std::string();
    const size_t start = from + open.size();
    // The search starts at the newline that ends the opening line, so a block with no lines is
    // closed at once and yields length 0. Otherwise end + 1 keeps the last line's newline, as the
    // source file has it.
    const size_t end = guide.find("\n```\n", start - 1);
    return end == std::string::npos ? std::string() : guide.substr(start, end + 1 - start);
}

std::string program(const std::string& name) { return programtest::variantName("guide_" + name); }

const char* const FIRST_RUN = "items added: 5\n"
                              "  2 washer 75\n"
                              "item 99: status 4\n"
                              "forward:\n"
                              "  -5 shim 9\n  1 nut 300\n  2 washer 75\n  3 bolt 120\n  300 hinge 4\n"
                              "backward:\n"
                              "  300 hinge 4\n  3 bolt 120\n  2 washer 75\n  1 nut 300\n  -5 shim 9\n"
                              "after the change and the delete:\n"
                              "  -5 shim 9\n  1 nut 300\n  2 washer 80\n  3 bolt 120\n";
// The first run leaves washer at 80 and item 300 deleted, so the second run adds only that one
// item and its lists show 80 from the start.
const char* const SECOND_RUN = "items added: 1\n"
                               "  2 washer 80\n"
                               "item 99: status 4\n"
                               "forward:\n"
                               "  -5 shim 9\n  1 nut 300\n  2 washer 80\n  3 bolt 120\n  300 hinge 4\n"
                               "backward:\n"
                               "  300 hinge 4\n  3 bolt 120\n  2 washer 80\n  1 nut 300\n  -5 shim 9\n"
                               "after the change and the delete:\n"
                               "  -5 shim 9\n  1 nut 300\n  2 washer 80\n  3 bolt 120\n";
const char* const JOINED = "4 orders of at least 10 pieces:\n"
                           "  Arno order 4: 10 pieces\n"
                           "  Arno order 1: 40 pieces\n"
                           "  Berit order 3: 12 pieces\n"
                           "  Hilde order 5: 25 pieces\n";

// Both programs twice on one database.
void runBoth(const std::string& uri)
{
    // The order matters: FIRST_RUN fits only a new database, SECOND_RUN only one that the first
    // run has changed.
    for (const char* expected : {FIRST_RUN, SECOND_RUN})
    {
        const programResult r = programtest::runProgram(program("firstProgram"), {uri});
        // The program's output is the failure message, so a bad exit code shows its cause in the
        // log.
        BOOST_TEST(r.exitCode == 0, r.output);
        BOOST_TEST(r.output == expected);
    }
    // Both runs expect the same text, so the join program must not add its rows again on the
    // second run.
    for (int run = 0; run < 2; ++run)
    {
        const programResult r = programtest::runProgram(program("recordSetJoin"), {uri});
        BOOST_TEST(r.exitCode == 0, r.output);
        BOOST_TEST(r.output == JOINED);
    }
}

} // namespace

BOOST_AUTO_TEST_CASE(the_guide_quotes_the_programs_as_they_stand)
{
    const std::string root = testsupport::sourceDir();
    const std::string guide = readFile(root + "/docs/guide.md");
    BOOST_TEST_REQUIRE(!guide.empty());
    for (const char* file : {"firstProgram.cpp", "recordSetJoin.cpp", "CMakeLists.txt"})
    {
        // The first letter picks the language tag: "cmake CMakeLists.txt", but "cpp
        // firstProgram.cpp".
        const std::string info = std::string(file[0] == 'C' ? "cmake " : "cpp ") + file;
        const std::string quoted = guideBlock(guide, info);
        // Without this check a missing block and an unreadable source file would both be empty and
        // compare equal.
        BOOST_TEST(!quoted.empty(), "no block " << info);
        BOOST_TEST(quoted == readFile(root + "/tests/install/" + file), file);
    }
}

BOOST_AUTO_TEST_CASE(the_programs_on_the_embedded_engine)
{
    programtest::fastDir dir("qmguide");
    runBoth(dir.path() + "/shop.bdf");

    // The folder must exist: without it the create answers 12.
    const programResult r = programtest::runProgram(program("firstProgram"), {dir.path() + "/no/shop.bdf"});
    BOOST_TEST(r.exitCode == 1);
    // Position 0 means that the output must begin with this message; more text may follow it.
    BOOST_TEST(r.output.find("firstProgram: status 12: Create database : " + dir.path() + "/no/shop.bdf\n") == 0,
               r.output);
}

BOOST_AUTO_TEST_CASE(the_programs_on_the_server)
{
    testsupport::mariadbServer server;
    // Stops the case here when no server is given, before its fields go into the uri.
    BOOST_TEST_REQUIRE(testsupport::testServer(server));
    const std::string uri = "vrel://" + server.user + "@" + server.host + ":" + std::to_string(server.port) + "/" +
                            programtest::variantName("guide_shop") + "?dbfile=shop.bdf&pwd=" + server.password;
    // Opens the database first and drops it only if that succeeds, so a database that does not
    // exist is no error.
    auto drop = [&] {
        database_ptr db = createDatabasePtr();
        if (db->open(T(uri.c_str()).c_str(), 0, OPEN_READONLY)) db->drop();
    };
    // A database left by an interrupted run would make the first program print something other
    // than FIRST_RUN.
    drop();
    runBoth(uri);
    drop();
}
