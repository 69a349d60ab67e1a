// Checks how the failover program reads its options, maps service ports to MySQL ports and hides
// passwords in what it shows. The helper scans an argument list as the program would and returns
// only outcome and message; the values read are found in shared state, settings() and testUser, so
// they are those of the latest scan and must be read before the next one. The last case starts the
// real program and looks at its exit code and output.
#define BOOST_TEST_MODULE failover_settings
#include <boost/test/unit_test.hpp>

// The failover program's options, port map and shown messages, without
// servers.

#include "../../../programs/selfcheck/failover/failoverSettings.h"
#include "../../../programs/selfcheck/failover/failoverSteps.h"
#include "../../../programs/selfcheck/support/checkSettings.h"

#include "../../support/testSupport.h"
#include "../timing/programRun.h"

#include <zelk/rtl/strutil.h>

#include <string>
#include <vector>

using namespace qmcheckfailover;
using namespace selfcheck;

namespace
{

// Holds no option values; those are read through settings() after the scan.
struct scan
{
    scanOutcome outcome;
    std::string message;
};

// Scans as the program does, with the replication password variable
// unset or set.
scan scanArgs(const std::vector<std::string>& args, const char* replPassword = nullptr)
{
    // A null pointer removes the variable, so a value from the caller's shell cannot change the
    // result; an empty string would set it to empty text instead.
    if (replPassword)
        setenv(REPL_PASSWORD_VARIABLE, replPassword, 1);
    else
        unsetenv(REPL_PASSWORD_VARIABLE);
    std::vector<const char*> argv{"qmcheck_failover"};
    // The pointers refer to the strings in args, which outlive the scan.
    for (const auto& a : args) argv.push_back(a.c_str());
    checkProgram p = describeProgram();
    checkOptions o;
    scan s;
    s.outcome = scanOptions((int)argv.size(), argv.data(), nullptr, p, o, s.message);
    // Removed again so that nothing run later in this process sees the password.
    unsetenv(REPL_PASSWORD_VARIABLE);
    return s;
}

// The three hosts differ only in the port, and their ports are those of the default port map.
const std::vector<std::string> HOSTS = {"--host1=h:8610", "--host2=h:8611", "--host3=h:8612"};

std::vector<std::string> withHosts(std::vector<std::string> more)
{
    // The hosts go in front so that an option in "more" comes later and can override one of them.
    more.insert(more.begin(), HOSTS.begin(), HOSTS.end());
    return more;
}

} // namespace

BOOST_AUTO_TEST_SUITE(options)

// Without all three hosts nothing runs: defaults would name the local
// machine's servers, whose roles the cases change.
BOOST_AUTO_TEST_CASE(a_run_needs_the_three_hosts)
{
    // An empty "--host3=" counts as missing, and "--host=h" stands for none of the three.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"--host1=h", "--host2=h:8611"}, {"--host1=h", "--host2=h:8611", "--host3="}, {"--host=h"}})
        BOOST_TEST((scanArgs(args).outcome == scanOutcome::usage));
    BOOST_TEST((scanArgs(withHosts({})).outcome == scanOutcome::run));
}

BOOST_AUTO_TEST_CASE(the_options_and_their_defaults)
{
    // Ends the case on failure, as the settings would otherwise not be those of this line.
    BOOST_REQUIRE((scanArgs(withHosts({})).outcome == scanOutcome::run));
    BOOST_TEST(settings().host[0] == "h:8610");
    BOOST_TEST(settings().replUser == "replication_user");
    BOOST_TEST(settings().replPassword == "kmvq");
    BOOST_TEST(settings().portMapText == "8610:3306,8611:3307,8612:3308");

    // Only the beginning counts: --repl_user= leaves --user= alone; a later
    // --host2= wins.
    BOOST_REQUIRE((scanArgs(withHosts({"--repl_user=r", "--host2=x:1", "--host2=y:2", "--port_map=1:5,2:6"}))
                       .outcome == scanOutcome::run));
    BOOST_TEST(settings().replUser == "r");
    // Still empty although "--repl_user=r" contains "user=r": the name is compared from the start
    // of the argument.
    BOOST_TEST(zelk::rtl::tcslen(testUser) == 0u);
    BOOST_TEST(settings().host[1] == "y:2");
    // "1:5,2:6" replaces the default map of three pairs instead of adding to it.
    BOOST_TEST(settings().portMap.size() == 2u);
}

// The option first, then the variable, then the documented default.
BOOST_AUTO_TEST_CASE(the_replication_password_from_option_variable_or_default)
{
    // A null variable means unset. In the last row the option is given but empty, and it still
    // wins over the variable: the password is then empty.
    struct
    {
        std::vector<std::string> args;
        const char* variable;
        const char* expected;
    } cases[] = {
        {{}, nullptr, "kmvq"},
        {{}, "fromenv", "fromenv"},
        {{"--repl_passwd=opt"}, "fromenv", "opt"},
        {{"--repl_passwd="}, "fromenv", ""},
    };
    for (auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.expected)
        {
            BOOST_REQUIRE((scanArgs(withHosts(c.args), c.variable).outcome == scanOutcome::run));
            BOOST_TEST(settings().replPassword == c.expected);
        }
    }
    // A value of 200 characters is refused rather than cut. Searching for three of them also finds
    // a message that quotes only a part.
    const scan tooLong = scanArgs(withHosts({}), std::string(200, 'q').c_str());
    BOOST_TEST((tooLong.outcome == scanOutcome::refused));
    BOOST_TEST(tooLong.message.find("qqq") == std::string::npos, tooLong.message);
}

BOOST_AUTO_TEST_CASE(a_port_map_that_is_no_list_of_pairs_is_refused)
{
    // Covers an empty list, a missing colon or side, a trailing comma, a wrong separator, a port
    // above 65535, port 0, a letter in a number and a third part in a pair.
    for (const char* map : {"", "8610", "8610:", ":3306", "8610:3306,", "8610:3306;8611:3307", "70000:3306",
                            "8610:0", "86a0:3306", "8610:3306:1"})
    {
        BOOST_TEST_CONTEXT(map)
        {
            const scan s = scanArgs(withHosts({std::string("--port_map=") + map}));
            BOOST_TEST((s.outcome == scanOutcome::refused));
            // Tells this refusal from one with another cause.
            BOOST_TEST(s.message.find("port map") != std::string::npos, s.message);
        }
    }
    // A host whose port is no number is refused, not answered with the usage, because all three
    // hosts are given.
    BOOST_TEST((scanArgs({"--host1=h:x", "--host2=h:8611", "--host3=h:8612"}).outcome == scanOutcome::refused));
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(port_map)

// Every service port of the map is found, a host without a port takes 3306,
// and a service port outside the map gives no port (never one of a list
// indexed by the port).
BOOST_AUTO_TEST_CASE(the_mysql_port_of_a_host_text)
{
    std::vector<portPair> map;
    std::string message;
    // The pair 15203:15200 lies far from the others, so a lookup that relies on neighbouring ports
    // would miss it.
    BOOST_REQUIRE(parsePortMap("8610:3306,8611:3307,8612:3308,15203:15200", map, message));
    struct
    {
        const char* host;
        const char* port;
    } cases[] = {
        {"h", "3306"}, {"h:8610", "3306"}, {"h:8611", "3307"}, {"h:8612", "3308"}, {"127.0.0.1:15203", "15200"},
        {"h:8613", ""}, {"h:8609", ""}, {"h:1", ""}, {"h:86111", ""},
    };
    for (auto& c : cases)
        BOOST_TEST_CONTEXT(c.host) { BOOST_TEST(mysqlPortOf(c.host, map) == c.port); }
    // 0 stands for a host without a port, -1 for a port that is no number.
    BOOST_TEST(servicePortOf("h") == 0);
    BOOST_TEST(servicePortOf("h:8611") == 8611);
    BOOST_TEST(servicePortOf("h:x") == -1);
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(shown_text)

BOOST_AUTO_TEST_CASE(no_message_shows_a_password)
{
    BOOST_REQUIRE((scanArgs(withHosts({"--repl_passwd=R3plSecret", "--pwd=Us3rSecret"})).outcome == scanOutcome::run));
    // Set directly, so the user's password is in place for the masking whatever the scan did with
    // --pwd.
    zelk::rtl::tcscpy_s(testPassword, PASSWORD_SIZE, _T("Us3rSecret"));
    const std::string shown = shownMessage(
        _T("getMasterMgr vrel://u@h/?pwd=Us3rSecret status 3103; change master R3plSecret and Us3rSecret"));
    // Both passwords end in "Secret", so one search finds a trace of either.
    BOOST_TEST(shown.find("Secret") == std::string::npos, shown);
    BOOST_TEST(shown.find("getMasterMgr vrel://u@h/?pwd=") == 0u, shown);
    const std::string plain = shownMessage(_T("change master with R3plSecret refused"));
    // Only the password is replaced, by four asterisks; the words around it stay readable.
    BOOST_TEST(plain == "change master with **** refused");
    // The buffer is shared by the whole process, so it is emptied for the cases that follow.
    testPassword[0] = 0;
}

// The program as a user starts it: without its hosts it prints its usage
// and connects nowhere; no output shows a password.
BOOST_AUTO_TEST_CASE(the_program_without_hosts_prints_its_usage)
{
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"--host1=h", "--pwd=Us3rSecret", "--repl_passwd=R3plSecret"}})
    {
        // A separate process: its settings are not visible here, so only exit code and output can
        // be checked.
        const programtest::programResult r =
            programtest::runProgram(programtest::variantName("qmcheck_failover"), args);
        BOOST_TEST(r.exitCode == 2);
        BOOST_TEST(r.output.find("usage: qmcheck_failover --host1=") != std::string::npos, r.output);
        BOOST_TEST(r.output.find("Quillomar test") == std::string::npos);
        BOOST_TEST(r.output.find("Secret") == std::string::npos, r.output);
    }
    // With three hosts the program gets past the host check, and "8611" fails as a map because it
    // has no colon. The exit code is 2 as for the usage, so the text tells the two apart.
    const programtest::programResult r = programtest::runProgram(
        programtest::variantName("qmcheck_failover"), {"--host1=h", "--host2=h:8611", "--host3=h:8612",
                                                     "--port_map=8611", "--repl_passwd=R3plSecret"});
    BOOST_TEST(r.exitCode == 2);
    BOOST_TEST(r.output.find("port map") != std::string::npos, r.output);
    BOOST_TEST(r.output.find("Secret") == std::string::npos, r.output);
}

BOOST_AUTO_TEST_SUITE_END()
