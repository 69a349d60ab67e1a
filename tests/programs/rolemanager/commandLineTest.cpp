// Runs the program's entry, runRoleManager, without a server. A helper hands it an argument list
// and a set of commands that only record how they were called, and returns exit code, printed text
// and recorded call together for the cases to compare. The last suite drives the console notifier
// on its own: it sets a host, reports one event and compares the written line. Environment
// variables belong to the whole process, so the cases that set them also remove them, or the lines
// expected to be refused would find a password.
#define BOOST_TEST_MODULE rolemanager
#include <boost/test/unit_test.hpp>

#include "commandLine.h"

#include "../../support/testSupport.h"

#include <zelk/rtl/exception.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <vector>

using namespace rolemanager;
using namespace replication;
using testsupport::T;
using testsupport::U8;

namespace
{

// What the dispatch handed to a command.
struct called
{
    // Stays empty until a command is dispatched, which is how the cases prove that a line was
    // refused.
    std::string command;
    // A copy taken at the moment of the call, so it shows the block as the command received it.
    failOverParam param;
    // Written by set_server_role alone; -1 means that it did not run, as 0 is a role value the
    // cases use.
    int value = -1;
    bool enable = false;
};

struct run
{
    int rc = 0;
    std::string out;
    called call;
};

// Runs the program's entry with commands that only record their call; the
// health check finds `problems`, a command named in `failing` throws.
run runWith(std::vector<const char*> args, int problems = 0, const std::string& failing = "")
{
    // Declared before the commands because their lambdas write into it by reference while the
    // entry runs.
    run r;
    // Stores name and parameters before it may throw, so a failing command is still on record.
    auto record = [&r, failing](const char* name, failOverParam& p) {
        r.call.command = name;
        r.call.param = p;
        if (failing == name)
            zelk::db::protocol::vrel::client::nstable::throwError(_T("setRole"), 3103);
    };
    // The lambdas refer to locals of this function, which is enough because the commands are used
    // only within the one call below.
    roleCommands commands;
    commands.switchOver = [&](failOverParam& p, haNotify*) { record("switchover", p); };
    commands.failOver = [&](failOverParam& p, haNotify*) { record("failover", p); };
    commands.demoteToSlave = [&](failOverParam& p, haNotify*) { record("demote_to_slave", p); };
    commands.setEnableFailOver = [&](failOverParam& p, bool e) {
        record("set_failover_enable", p);
        r.call.enable = e;
    };
    commands.setServerRole = [&](failOverParam& p, int v) {
        record("set_server_role", p);
        r.call.value = v;
    };
    // The returned count is what the entry turns into its summary line and its exit code.
    commands.healthCheck = [&](failOverParam& p, haNotify*) {
        record("health_check", p);
        return problems;
    };
    // The program name takes the place of argv[0]. The vector is a copy, so the caller's list
    // keeps its indexes, and data() is taken only after this insert, which may move the elements.
    args.insert(args.begin(), "qmrolectl32");
    std::ostringstream out;
    r.rc = runRoleManager((int)args.size(), args.data(), out, commands);
    r.out = out.str();
    return r;
}

// Head of the option list, the answer to a line that names no known command or lacks the value its
// command needs.
const char* const DESCRIPTION = "command line option:\n";
// A regular expression for date, "T", time and one space, 20 characters in all. It checks the
// digits' places, not their ranges.
const char* const STAMP = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2} ";

// The text is itself part of a regular expression, so callers escape dots and other special
// characters. The line start before the stamp and the line end after the text make it match a
// whole line, not a piece of one.
bool hasStampedLine(const std::string& out, const std::string& text)
{
    return std::regex_search(out, std::regex(std::string("(^|\n)") + STAMP + text + "\n"));
}

} // namespace

BOOST_AUTO_TEST_SUITE(command_line)

// Every check of the command line, with its message, its exit code and
// the command that ran (none for a refused line).
BOOST_AUTO_TEST_CASE(checks_messages_and_exit_codes)
{
    struct item
    {
        std::vector<const char*> args;
        int rc;
        std::string outStart; // the output starts with this
        std::string command;  // "" when no command runs
    };
    // Two kinds of refusal: a missing or unknown command ("Failover" shows that case counts) or a
    // missing -v gives the option list, while a missing host, slave list or replication login
    // gives a message naming the option. An empty outStart accepts any output. The row without -d
    // needs QM_ROLECTL_REPL_PASSWORD to be unset, since that variable would supply the password.
    const item cases[] = {
        {{}, 1, DESCRIPTION, ""},
        {{"-c", "Failover", "-s", "h1"}, 1, DESCRIPTION, ""},
        {{"-c", "set_server_role", "-o", "db1"}, 1, DESCRIPTION, ""},
        {{"-c", "set_failover_enable", "-o", "db1"}, 1, DESCRIPTION, ""},
        {{"-c", "switchover", "-o", "db1", "-n", "db2", "-r", "repl"}, 1, "--repl_passwd is requered\n", ""},
        {{"-c", "switchover", "-o", "db1", "-n", "db2", "-d", "pw"}, 1, "--repl_user is requered\n", ""},
        {{"-c", "demote_to_slave", "-o", "db1", "-r", "repl", "-d", "pw"}, 1, "--new_master is requered\n", ""},
        {{"-c", "failover", "-o", "db1"}, 1, "--slaves is requered\n", ""},
        {{"-c", "health_check"}, 1, "--cur_master is requered\n", ""},
        {{"-c", "set_server_role", "-v", "1"}, 1, "--cur_master is requered\n", ""},
        {{"-c", "switchover", "-o", "db1", "-n", "db2", "-r", "repl", "-d", "pw"}, 0, "", "switchover"},
        {{"-c", "failover", "-s", "h1,h2"}, 0, "", "failover"},
        {{"-c", "demote_to_slave", "-o", "db1", "-n", "db2", "-r", "repl", "-d", "pw"}, 0, "", "demote_to_slave"},
        {{"-c", "set_failover_enable", "-o", "db1", "-v", "1"}, 0, "", "set_failover_enable"},
        {{"-c", "set_server_role", "-o", "db1", "-v", "0"}, 0, "", "set_server_role"},
        {{"-c", "health_check", "-o", "db1"}, 0, "", "health_check"},
    };
    for (const item& c : cases)
    {
        const run r = runWith(c.args);
        // args[1] is the command name, the word after "-c"; the row without arguments has no such
        // element and needs the guard.
        BOOST_TEST_CONTEXT((c.args.empty() ? "(none)" : c.args[1]) << " " << c.outStart)
        {
            BOOST_TEST(r.rc == c.rc);
            // Compares only the beginning; output shorter than the expected start counts as
            // different.
            BOOST_TEST(r.out.compare(0, c.outStart.size(), c.outStart) == 0);
            BOOST_TEST(r.call.command == c.command);
            // a refused line ends without a stamped line; a command ends with "Done!"
            BOOST_TEST(hasStampedLine(r.out, "Done!") == (c.command.size() > 0));
        }
    }
}

// --help and -h, also beside other options, show the option list of the
// line without arguments and the options each command needs, with exit
// code 0; no command runs.
BOOST_AUTO_TEST_CASE(help_lists_the_options_and_what_each_command_needs)
{
    // The line without arguments supplies the reference text, so the option list need not be
    // repeated here. It exits with 1, while the same list asked for by help exits with 0.
    const run bare = runWith({});
    BOOST_TEST_REQUIRE(bare.rc == 1);
    const std::vector<std::vector<const char*>> lines = {
        {"--help"}, {"-h"}, {"--help", "-c", "failover", "-s", "h1"}, {"-c", "switchover", "-h"}};
    for (const auto& args : lines)
    {
        BOOST_TEST_CONTEXT(args[0] << " (" << args.size() << " arguments)")
        {
            const run r = runWith(args);
            BOOST_TEST(r.rc == 0);
            BOOST_TEST(r.out.compare(0, bare.out.size(), bare.out) == 0, r.out);
            BOOST_TEST(r.out.find("help") == std::string::npos);
            // The line with "-c failover -s h1" is complete and would run on its own, so this
            // proves that help comes before the dispatch.
            BOOST_TEST(r.call.command.empty());
            // The two lines ending in "value" have no line end here, so further text may follow
            // them.
            for (const char* line : {"  switchover           -o cur_master -n new_master -r repl_user -d repl_passwd\n",
                                     "  failover             -s slaves\n",
                                     "  demote_to_slave      -o cur_master -n new_master -r repl_user -d repl_passwd\n",
                                     "  set_failover_enable  -o cur_master -v value", "  set_server_role      -o cur_master -v value",
                                     "  health_check         -o cur_master\n"})
                BOOST_TEST(r.out.find(line) != std::string::npos, line);
        }
    }
}

// The start line of each command, its flags, and the options as the
// parameter block holds them.
BOOST_AUTO_TEST_CASE(dispatch_start_lines_and_parameters)
{
    // Short options take their value as the next argument or attached, as in "-R1".
    run r = runWith({"-c", "failover", "-s", "h1:8610,h2:8611", "-u", "admin", "-p", "pw", "-a",
                     "8610:3306,8611:3307", "-R1"});
    BOOST_TEST(hasStampedLine(r.out, "Starting fail over\\.\\.\\."));
    // Equality also proves that no other flag is set: the slaves were listed, so
    // FO_SLAVES_FROM_MASTER is absent.
    BOOST_TEST(r.call.param.flags == (FO_FAILOVER | FO_READ_ONLY));
    BOOST_TEST(U8(r.call.param.slaves) == "h1:8610,h2:8611");
    BOOST_TEST(U8(r.call.param.master.user) == "admin");
    BOOST_TEST(U8(r.call.param.master.password) == "pw");
    BOOST_TEST(r.call.param.portMap == "8610:3306,8611:3307");

    // Mixes the long form with "=", the long form with a separate value and short forms.
    // "--readonly=1" and "-D true" show two spellings of a true value.
    r = runWith({"--command=switchover", "--cur_master", "db1", "-n", "db2:8611", "-C", "ch1", "-P", "3307", "-r",
                 "repl", "-d", "rpw", "-O", "MASTER_CONNECT_RETRY=30", "--readonly=1", "-D", "true"});
    BOOST_TEST(hasStampedLine(r.out, "Starting switch over\\.\\.\\."));
    // FO_SLAVES_FROM_MASTER comes with the command, the other two flags from --readonly and -D.
    BOOST_TEST(r.call.param.flags == (FO_SLAVES_FROM_MASTER | FO_READ_ONLY | FO_NO_DEMOTE));
    BOOST_TEST(U8(r.call.param.master.host) == "db1");
    // The port written in the host text stays there; -P fills a separate field, so 8611 and 3307
    // are both kept.
    BOOST_TEST(U8(r.call.param.newMaster.host) == "db2:8611");
    BOOST_TEST(r.call.param.newMaster.channel == "ch1");
    BOOST_TEST(r.call.param.newMaster.port == "3307");
    BOOST_TEST(r.call.param.newMaster.replUser == "repl");
    BOOST_TEST(r.call.param.newMaster.replPassword == "rpw");
    BOOST_TEST(r.call.param.newMaster.option == "MASTER_CONNECT_RETRY=30");

    // An explicit 0 leaves the read-only flag out, and this command adds no flag of its own, hence
    // 0.
    r = runWith({"-c", "demote_to_slave", "-o", "db1", "-n", "db2", "-r", "repl", "-d", "pw", "-R0"});
    BOOST_TEST(hasStampedLine(r.out, "Starting demote to slave\\.\\.\\."));
    BOOST_TEST(r.call.param.flags == 0);

    // only the value 1 enables; the role value goes on unchanged
    for (const char* v : {"1", "2", "0"})
    {
        r = runWith({"-c", "set_failover_enable", "-o", "db1", "-v", v});
        // A value of 2 is accepted but counts as off, the same as 0.
        BOOST_TEST(r.call.enable == (std::string(v) == "1"));
        BOOST_TEST(r.call.param.flags == FO_SLAVES_FROM_MASTER);
        BOOST_TEST(r.out.find("Starting") == std::string::npos);
    }
    r = runWith({"-c", "set_server_role", "-o", "db1", "-v", "2"});
    // The same 2 that set_failover_enable reduces to false arrives here as a number.
    BOOST_TEST(r.call.value == 2);
}

BOOST_AUTO_TEST_CASE(health_check_summary_is_the_exit_code)
{
    // The recording health check reports 2 problems, which must come back as exit code 2 although
    // the command itself ended normally with "Done!".
    run r = runWith({"-c", "health_check", "-o", "db1"}, 2);
    BOOST_TEST(r.rc == 2);
    BOOST_TEST(hasStampedLine(r.out, "Starting health check\\.\\.\\."));
    BOOST_TEST(r.out.find("\n  *** 2 errors detected.\n\n") != std::string::npos);
    BOOST_TEST(hasStampedLine(r.out, "Done!"));
    r = runWith({"-c", "health_check", "-o", "db1"}, 0);
    BOOST_TEST(r.rc == 0);
    BOOST_TEST(r.out.find("\n  *** No errors detected.\n\n") != std::string::npos);
}

// Failures print one stamped "Error! " line and exit with 1, without
// "Done!"; no value of the command line is echoed, passwords least of all.
BOOST_AUTO_TEST_CASE(errors_show_no_option_values)
{
    struct item
    {
        std::vector<const char*> args;
        std::string message;
    };
    // "--passwd" is no abbreviation of "--password", as they differ after "passw", so it is
    // unknown; "--repl" begins both --repl_user and --repl_passwd, so it is ambiguous. For
    // "-Xs3cret" the message must stop at "-X", because the rest is the value.
    const item cases[] = {
        {{"-c", "set_server_role", "-o", "db1", "-v", "abc"}, "the argument for option '--value' is invalid"},
        {{"-c", "failover", "-s", "h1", "-R", "maybe"}, "the argument for option '--readonly' is invalid"},
        {{"-c", "failover", "-s", "h1", "--passwd=s3cret"}, "unrecognised option '--passwd'"},
        {{"-c", "failover", "-s", "h1", "-Xs3cret"}, "unrecognised option '-X'"},
        {{"-c", "failover", "-s", "h1", "--repl=s3cret"}, "option '--repl' is ambiguous"},
        {{"-c", "failover", "-s", "h1", "-p", "s3cret", "-p", "s3cret"},
         "option '--password' cannot be specified more than once"},
        {{"-c", "failover", "-s", "h1", "-p"}, "the required argument for option '--password' is missing"},
    };
    for (const item& c : cases)
    {
        BOOST_TEST_CONTEXT(c.message)
        {
            const run r = runWith(c.args);
            BOOST_TEST(r.rc == 1);
            // The message is escaped first because hasStampedLine expects an expression: "$&" is
            // the matched character, so "(" becomes "\(".
            BOOST_TEST(hasStampedLine(r.out, "Error! " + std::regex_replace(c.message, std::regex("[.*+?()\\[\\]]"), "\\$&")));
            BOOST_TEST(r.out.find("s3cret") == std::string::npos);
            BOOST_TEST(r.out.find("Done!") == std::string::npos);
            // These lines fail while the options are read, before a command could start.
            BOOST_TEST(r.call.command.empty());
        }
    }

    // Here the line is valid and the command itself throws. The error text then runs over several
    // lines and ends with an empty one, so it is matched by its own expression.
    const run r = runWith({"-c", "switchover", "-o", "db1", "-n", "db2", "-r", "repl", "-d", "pw"}, 0, "switchover");
    BOOST_TEST(r.rc == 1);
    BOOST_TEST(std::regex_search(r.out, std::regex(std::string(STAMP) + "Error! setRole\n(.|\n)+\n\n$")), r.out);
    BOOST_TEST(r.out.find("Done!") == std::string::npos, r.out);
}

BOOST_AUTO_TEST_CASE(passwords_from_the_environment)
{
    // The last argument 1 replaces a value already in the environment, so the result does not
    // depend on the caller's shell.
    setenv("QM_ROLECTL_PASSWORD", "envpw", 1);
    setenv("QM_ROLECTL_REPL_PASSWORD", "envrpw", 1);
    // Without -d this line is refused elsewhere in this suite; the variable now fills the gap.
    run r = runWith({"-c", "switchover", "-o", "db1", "-n", "db2", "-r", "repl"});
    BOOST_TEST(r.rc == 0);
    BOOST_TEST(U8(r.call.param.master.password) == "envpw");
    BOOST_TEST(r.call.param.newMaster.replPassword == "envrpw");
    // the command line wins
    r = runWith({"-c", "switchover", "-o", "db1", "-n", "db2", "-r", "repl", "-d", "x", "-p", "y"});
    BOOST_TEST(U8(r.call.param.master.password) == "y");
    BOOST_TEST(r.call.param.newMaster.replPassword == "x");
    // A failed BOOST_TEST does not end the case, so the cleanup is still reached.
    unsetenv("QM_ROLECTL_PASSWORD");
    unsetenv("QM_ROLECTL_REPL_PASSWORD");
}

// The hosts the client library found dead reach the failover; the hosts
// the failover could not reach are fenced before "Done!".
BOOST_AUTO_TEST_CASE(unreachable_hosts_of_a_failover)
{
    // The empty item between the commas must be dropped: two hosts are expected, not three.
    setenv("QM_ROLECTL_UNREACHABLE", "h1:8610,,h3", 1);
    std::vector<std::string> dead, fenced;
    roleCommands commands;
    // Built by hand because runWith sets no fenceUnreachable. The host stored in p.unreachable
    // must reach the fencing through the same parameter block.
    commands.failOver = [&](failOverParam& p, haNotify*) {
        for (const _tstring& h : p.knownDead) dead.push_back(U8(h));
        p.unreachable = {_T("h1:8610")};
    };
    // Writes to the stream it is given, which lets the case compare its place with that of
    // "Done!".
    commands.fenceUnreachable = [&](const failOverParam& p, std::ostream& out) {
        for (const _tstring& h : p.unreachable) fenced.push_back(U8(h));
        out << "fenced\n";
    };
    const char* args[] = {"qmrolectl32", "-c", "failover", "-s", "h1:8610,h2,h3"};
    std::ostringstream out;
    BOOST_TEST(runRoleManager(5, args, out, commands) == 0);
    unsetenv("QM_ROLECTL_UNREACHABLE");
    // The extra parentheses keep the commas of the braces from splitting the macro's arguments.
    BOOST_TEST(dead == (std::vector<std::string>{"h1:8610", "h3"}), boost::test_tools::per_element());
    BOOST_TEST(fenced == (std::vector<std::string>{"h1:8610"}), boost::test_tools::per_element());
    // Without "fenced" find gives npos, the largest value, and the comparison fails.
    BOOST_TEST(out.str().find("fenced\n") < out.str().find("Done!"), out.str());
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(console_notifier)

BOOST_AUTO_TEST_CASE(one_line_per_step)
{
    struct item
    {
        const char* host;
        int code;
        const char* text;
        std::string line;
    };
    // A host is followed by a colon and a space for the known codes. An empty host leaves only the
    // two leading spaces, and the unknown code 99 gives host and text joined without a separator.
    const item cases[] = {
        {"db2:8611", HA_PROMOTE, "", "  db2:8611: promote to master \n"},
        {"", HA_SLAVE_LIST, "h1,h2", "  SLAVE_LIST=h1,h2\n"},
        {"db1", HA_OK, "HA lock", "  db1: HA lock OK!\n"},
        {"db1", HA_NG, "IO thread running", "  db1: IO thread running NG!\n"},
        {"", HA_MESSAGE, "", "  \n"},
        {"db1", HA_SQL_DELAY, "120", "  db1: SQL thread delay=120\n"},
        {"db3", HA_CHANGE_MASTER_GTID, "slave_pos", "  db3: change master to new master, pos=slave_pos\n"},
        {"db3", HA_READ_ONLY_OFF, "", "  db3: set READ_ONLY=1\n"},
        {"db3", 99, "x", "  db3x\n"},
    };
    for (const item& c : cases)
    {
        // A new stream and notifier for each row, so no host or text carries over from the row
        // before.
        std::ostringstream out;
        qmrolectlNotify n(out);
        // Must come before onUpdate, which receives only the code and the text and takes the host
        // from the notifier.
        n.setHostName(T(c.host).c_str());
        n.onUpdate(c.code, T(c.text).c_str());
        BOOST_TEST(out.str() == c.line);
    }
}

BOOST_AUTO_TEST_SUITE_END()
