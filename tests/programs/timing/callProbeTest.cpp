// Starts the timing program as a child process, then opens the same database through the client
// library and compares the records of "user" with what that run should have left. The checks rest
// on one layout: process number p owns the ids from p * 20000 + 1 to p * 20000 + 20000, and a run
// must leave the other ids alone. functionsOn holds the sequence shared by both engines; its steps
// build on one another, so their order matters. The embedded engine works in a temporary folder,
// the server on a database that is dropped before and after.
#define BOOST_TEST_MODULE qmcallprobe
// The operation timing program as a user runs it: its usage text and
// arguments, and each of its functions on the embedded engine and on the
// private MariaDB, with what the table "user" holds afterwards.

#include "programRun.h"

#include "../../support/testSupport.h"

#include <zelk/db/protocol/vrel/client/databaseOpen.h>
#include <zelk/db/protocol/vrel/client/tableOpen.h>

#include <boost/test/unit_test.hpp>

#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;
using programtest::occurrences;
using programtest::programResult;
using testsupport::T;
using testsupport::U8;

namespace
{

// The usage test compares the program's whole output with this text, so a change of even one
// character in the program's usage must be made here too.
const char* const USAGE =
    "usage: qmcallprobe_bcb32(64) databaseUri processNumber functionNumber\n"
    " \t --- Below is list of functionNumber  ---\n"
    "\t-1: all function\n"
    "\t 0: Insert\n"
    "\t 1: Insert in transaction. 20rec x 1000times\n"
    "\t 2: Insert by bulkmode. 20rec x 1000times\n"
    "\t 3: read each record\n"
    "\t 4: read each record with snapshpot\n"
    "\t 5: read range. 20rec x 1000times\n"
    "\t 6: read range with snapshpot. 20rec x 1000times\n"
    "\t 7: update\n"
    "\t 8: update in transaction. 20rec x 1000times\n"
    "exsample : qmcallprobe_bcb32(64) \"vrel://localhost/test?dbfile=test.bdf\" 0 -1\n";

// A completed run prints this line twice, and a run stopped by an insert error prints it once, so
// counting it tells how far the program came.
const char* const DASHES = "----------------------------------------\r\n";

programResult probe(const std::vector<std::string>& args)
{
    return programtest::runProgram(programtest::variantName("qmcallprobe"), args);
}

// A keepIds of 0 is left out of the command line, so those runs also cover the call with three
// arguments.
programResult probe(const std::string& uri, int process, int function, int keepIds = 0)
{
    std::vector<std::string> args = {uri, std::to_string(process), std::to_string(function)};
    if (keepIds) args.push_back(std::to_string(keepIds));
    return probe(args);
}

// Every record of "user": id -> name.
std::map<int, std::string> records(const std::string& uri)
{
    std::map<int, std::string> m;
    database_ptr db = createDatabasePtr();
    openDb(db, uriOpenParams(T(uri.c_str()).c_str()));
    table_ptr tb = openTablePtr(db, _T("user"));
    for (tb->seekFirst(); tb->stat() == 0; tb->seekNext())
        m[tb->getFVint((short)0)] = U8(tb->getFVstr((short)1));
    // Status 9 is the normal end of the records. Any other status means the loop broke off early,
    // and the map would be incomplete without this check.
    BOOST_REQUIRE_EQUAL(tb->stat(), 9);
    return m;
}

// The table must exist already, so the program has to have run once on this uri. A refused record
// ends the test, since later checks count on all of them.
void insert(const std::string& uri, const std::map<int, std::string>& recs)
{
    database_ptr db = createDatabasePtr();
    openDb(db, uriOpenParams(T(uri.c_str()).c_str()));
    table_ptr tb = openTablePtr(db, _T("user"));
    for (const auto& r : recs)
    {
        tb->clearBuffer();
        tb->setFV((short)0, r.first);
        tb->setFV((short)1, T(r.second.c_str()).c_str());
        tb->insert();
        BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    }
}

// The 20000 ids of a process number hold the names id + offset, and the
// records outside every block in `blocks` are those given.
void checkTable(const std::string& uri, const std::map<int, int>& blocks,
                const std::map<int, std::string>& outside, const std::string& step)
{
    BOOST_TEST_CONTEXT(step)
    {
        std::map<int, std::string> m = records(uri);
        for (const auto& b : blocks)
        {
            // Process 1 gives 20001, so its block runs to 40000.
            const int start = b.first * 20000 + 1;
            int wrong = 0, first = 0;
            for (int id = start; id < start + 20000; ++id)
            {
                auto it = m.find(id);
                // With an offset of 2, id 20001 must hold the name "20003".
                if (it == m.end() || it->second != std::to_string(id + b.second))
                {
                    // The counter is zero only at the first mismatch, so first keeps the lowest
                    // bad id while wrong goes on counting. One message then covers up to 20000
                    // failures.
                    if (!wrong++) first = id;
                }
                // A record with a wrong name is taken out too. It has been counted already and
                // must not show up again as a record outside the blocks.
                if (it != m.end()) m.erase(it);
            }
            BOOST_TEST(wrong == 0, "block " << b.first << ": " << wrong << " ids wrong or missing, the first "
                                            << first);
        }
        // Only records outside the checked blocks are left in the map now, so an extra record
        // fails here just as a missing or renamed one does.
        BOOST_TEST(m == outside);
    }
}

// Runs each function on the database of uri (made by the program itself)
// and checks the table after each.
void functionsOn(const std::string& uri, bool snapshots, const std::string& password)
{
    // The database and the table are made; no function runs.
    programResult r = probe(uri, 1, 9);
    // Without the database and the table nothing below can work, so a failure stops the test here.
    BOOST_TEST_REQUIRE(r.exitCode == 0, r.output);
    BOOST_TEST(r.output.find("Start Bench mark Insert Items = 20000\r\n") == 0);
    BOOST_TEST(r.output.find("BOOST_VERSION = 1_74\r\n") != std::string::npos);
    BOOST_TEST(occurrences(r.output, DASHES) == 2u);
    BOOST_TEST(occurrences(r.output, "msec") == 0u);
    // The printed uri must end in an empty pwd value, and the password must not appear anywhere
    // else in the output.
    if (!password.empty())
    {
        BOOST_TEST(r.output.find("&pwd=\r\n") != std::string::npos);
        BOOST_TEST(r.output.find(password) == std::string::npos);
    }

    // Beside block 1: one record below it and one above; inside it, records
    // that the inserts replace.
    const std::map<int, std::string> outside = {{20000, "below"}, {40001, "above"}};
    std::map<int, std::string> seed = outside;
    seed[20001] = "stale";
    seed[39999] = "stale";
    insert(uri, seed);

    // An empty block cannot be read.
    r = probe(uri, 3, 3);
    BOOST_TEST(r.exitCode == 1);
    // Process 3 owns 60001 to 80000 and nothing has been inserted there, so the read already fails
    // at its first id.
    BOOST_TEST(r.output.find("Error ! read error.Can not found value 60001 = ") != std::string::npos, r.output);

    // The offsets follow from the order: insert names each record after its id, function 7 makes
    // that id + 1 and function 8 id + 2, the snapshot reads leave it at 2, and the inserts of
    // functions 1 and 2 bring it back to 0. Moving a row means working out the offsets again.
    struct step
    {
        int function;
        int nameOffset; // of block 1 afterwards
        const char* label;
        bool snapshot;
    } steps[] = {
        {0, 0, ": Insert\n", false},
        {3, 0, ": read each record.\n", false},
        {5, 0, ": read range. 20rec x 1000times.\n", false},
        {7, 1, ": update.\n", false},
        {8, 2, ": update in transaction. 20rec x 1000times.\n", false},
        {4, 2, ": read each record with snapshpot.", true},
        {6, 2, ": read range with snapshot. 20rec x 1000times.", true},
        {1, 0, ": Insert in transaction. 20rec x 1000times.\n", false},
        {2, 0, ": Insert by bulkmode. 20rec x 1000times.\n", false},
    };
    for (const step& s : steps)
    {
        const std::string what = "function " + std::to_string(s.function);
        r = probe(uri, 1, s.function);
        BOOST_TEST_REQUIRE(r.exitCode == 0, what << "\n" << r.output);
        // An engine without snapshots must say so and still end with exit code 0. The snapshot
        // labels carry no line end because this notice continues the same line.
        if (s.snapshot && !snapshots)
            BOOST_TEST(r.output.find(std::string("skipped ") + s.label + " (this engine has no snapshots)\n") !=
                           std::string::npos,
                       r.output);
        else
            BOOST_TEST(r.output.find(std::string(" msec ") + s.label) != std::string::npos, r.output);
        BOOST_TEST(occurrences(r.output, DASHES) == 2u);
        checkTable(uri, {{1, s.nameOffset}}, outside, what);
    }

    // The ids are kept: the first insert meets a record of the block, in a
    // plain insert and in a bulk block alike.
    for (int function : {0, 2})
    {
        // The last argument keeps the block's records, which the runs above replaced. The first id
        // is therefore already taken.
        r = probe(uri, 1, function, 1);
        BOOST_TEST(r.exitCode == 1, r.output);
        BOOST_TEST(r.output.find("Error ! [Insert record]") != std::string::npos, r.output);
        BOOST_TEST(occurrences(r.output, DASHES) == 1u);
    }
    checkTable(uri, {{1, 0}}, outside, "inserts refused");

    // Two processes side by side, each on its own block.
    programResult a, b;
    // Each thread writes only its own result, and both are read after the joins. Blocks 4 and 5
    // are neighbours, 80001 to 100000 and 100001 to 120000, so a write past the end of block 4
    // would collide.
    std::thread ta([&] { a = probe(uri, 4, 0); });
    std::thread tb([&] { b = probe(uri, 5, 1); });
    ta.join();
    tb.join();
    BOOST_TEST(a.exitCode == 0, a.output);
    BOOST_TEST(b.exitCode == 0, b.output);
    checkTable(uri, {{1, 0}, {4, 0}, {5, 0}}, outside, "two processes");
}

} // namespace

BOOST_AUTO_TEST_CASE(usage_and_arguments)
{
    // No argument, one and two: anything short of the three required ones gives the usage, with
    // exit code 0.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"vrel://127.0.0.1:1/none?dbfile=test.bdf"}, {"/nonexistent/x.bdf", "0"}})
    {
        programResult r = probe(args);
        BOOST_TEST(r.exitCode == 0);
        BOOST_TEST(r.output == USAGE);
    }
    // The rows share this database and run in order: the first one creates it, the third fills
    // block 0, and the fourth reads what the third inserted.
    programtest::fastDir dir("qmcallprobe");
    const std::string uri = dir.path() + "/test.bdf";
    struct row
    {
        std::vector<std::string> args;
        int exitCode;
        size_t timings; // "msec" lines
        const char* shows;
    } rows[] = {
        {{uri, "0", "9"}, 0, 0, DASHES},
        {{uri, "0", "-2"}, 0, 0, DASHES},
        {{uri, "x", "0", "1"}, 0, 1, ": Insert\n"},        // process 0, keepIds on an empty block
        {{uri, "0", "3", "0"}, 0, 1, ": read each record.\n"},
        {{uri, "1", "3"}, 1, 0, "Error ! read error.Can not found value 20001 = "},
        {{dir.path() + "/missing/test.bdf", "0", "0"}, 1, 0, "Error ! "},
    };
    for (const row& r : rows)
    {
        programResult got = probe(r.args);
        // The context prints three arguments, so a row needs at least that many.
        BOOST_TEST_CONTEXT(r.args[0] << " " << r.args[1] << " " << r.args[2])
        {
            BOOST_TEST(got.exitCode == r.exitCode, got.output);
            BOOST_TEST(occurrences(got.output, " msec ") == r.timings);
            BOOST_TEST(got.output.find(r.shows) != std::string::npos, got.output);
        }
    }
}

BOOST_AUTO_TEST_CASE(functions_on_the_embedded_engine)
{
    programtest::fastDir dir("qmcallprobe");
    functionsOn(dir.path() + "/test.bdf", false, "");
}

BOOST_AUTO_TEST_CASE(functions_on_the_server)
{
    testsupport::mariadbServer server;
    BOOST_TEST_REQUIRE(testsupport::testServer(server));
    const std::string db = programtest::variantName("qmcallprobe");
    const std::string base = "vrel://" + server.user + "@" + server.host + ":" + std::to_string(server.port) + "/";
    const std::string uri = base + db + "?dbfile=test.bdf&pwd=" + server.password;
    // The destructor also runs when a failed requirement leaves the test by an exception, so the
    // server does not keep the database.
    struct dropper
    {
        std::string uri;
        ~dropper()
        {
            database_ptr d = createDatabasePtr();
            if (d->open(T(uri.c_str()).c_str(), 0, -2)) d->drop();
        }
    } drop{uri};
    {
        // Removes what an interrupted earlier run may have left, since functionsOn expects to
        // start without old records.
        database_ptr d = createDatabasePtr();
        if (d->open(T(uri.c_str()).c_str(), 0, -2)) d->drop();
    }
    functionsOn(uri, true, server.password);
}
