// Checks how the self-check programs read their command line and which decisions they take from a
// server's version record. Most option cases pass a made-up argument list through scanArgs to
// scanOptions and compare the outcome, the values read and the arguments left for the test
// framework; a program description with an option of its own is scanned directly. Another case
// starts the built qmcheck_core and looks at its exit code and output. The version cases fill a
// btrVersion by hand, so none of this needs a database server.
#define BOOST_TEST_MODULE selfcheck_support
#include <boost/test/unit_test.hpp>

#include "../../../programs/selfcheck/core/serverVersions.h"
#include "../../../programs/selfcheck/support/checkOptions.h"

#include "../../support/testSupport.h"
#include "../timing/programRun.h"

#include <string>
#include <vector>

using namespace selfcheck;
using testsupport::U8;

namespace
{

// Returned by value, so a test can change its copy, as the one with the extra option does, without
// affecting other scans.
checkProgram program()
{
    checkProgram p;
    p.name = "qmcheck_test";
    p.uriForms = {{_T("test"), _T("test")}, {_T("mysql"), _T("quillomar_schema")}};
    return p;
}

struct scan
{
    scanOutcome outcome;
    checkOptions options;
    std::string message;
};

// The argument pointers refer to the strings in args, which outlive the scan. The program
// description is local and lost on return, so a test that needs the values of extra options has to
// call scanOptions itself.
scan scanArgs(const std::vector<std::string>& args, const char* envPassword = nullptr)
{
    std::vector<const char*> argv{"qmcheck_test"};
    for (const auto& a : args) argv.push_back(a.c_str());
    checkProgram p = program();
    scan s;
    s.outcome = scanOptions((int)argv.size(), argv.data(), envPassword, p, s.options, s.message);
    return s;
}

// Gives the outcome as text, so that a failed BOOST_TEST can print it; a scoped enum has no stream
// output of its own.
const char* name(scanOutcome o)
{
    switch (o)
    {
    case scanOutcome::run: return "run";
    case scanOutcome::inform: return "inform";
    case scanOutcome::usage: return "usage";
    case scanOutcome::refused: return "refused";
    }
    return "?";
}

std::string repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

#ifdef QM_UNICODE
// Tells the rows which character unit applies: lengths count UTF-16 units in the Unicode build and
// bytes in the other.
const bool WIDE = true;
#else
const bool WIDE = false;
#endif

} // namespace

BOOST_AUTO_TEST_SUITE(option_scan)

BOOST_AUTO_TEST_CASE(argument_lists)
{
    struct row
    {
        std::vector<std::string> args;
        // Null stands for an unset variable. An empty "--pwd=" still counts as given and hides the
        // variable's value.
        const char* env; // the password variable
        const char* outcome;
        std::string host, user, password;
        // Both are true unless an option reads as 0: " 7x" reads 7 and gives true, while "0x1"
        // stops at the x, reads 0 and gives false.
        bool nullField, mysqlNull;
        std::vector<std::string> framework; // after the program name
    };
    // The two bytes are one accented letter in UTF-8, so e16 is 16 units when wide but 32 bytes
    // when narrow, over the limit of 16.
    const std::string u16 = repeat("u", 16), e16 = repeat("\xc3\xa9", 16);
    // Values at the limit and one past it. p260 has to be a named string because a row keeps its
    // bare c_str() pointer.
    const std::string h259 = repeat("h", 259), p259 = repeat("p", 259), p260 = p259 + "p";
    const std::vector<row> rows = {
        // No default server.
        {{}, nullptr, "usage", "", "", "", true, true, {}},
        {{"--user=u", "--pwd=p"}, nullptr, "usage", "", "u", "p", true, true, {}},
        {{"--host="}, nullptr, "usage", "", "", "", true, true, {}},
        {{"--host=h:1"}, nullptr, "run", "h:1", "", "", true, true, {}},
        // The later value wins; prefixes count exactly, at the start.
        {{"--host=a", "--host=b", "--user=x", "--user=y"}, nullptr, "run", "b", "y", "", true, true, {}},
        {{"--HOST=a", "--host=b"}, nullptr, "run", "b", "", "", true, true, {"--HOST=a"}},
        {{"x--host=a"}, nullptr, "usage", "", "", "", true, true, {"x--host=a"}},
        // Numbers: leading blanks and a sign, then digits; none read 0.
        {{"--host=h", "--nullfield=0", "--mysqlnull=2"}, nullptr, "run", "h", "", "", false, true, {}},
        {{"--host=h", "--nullfield=abc", "--mysqlnull=-1"}, nullptr, "run", "h", "", "", false, true, {}},
        {{"--host=h", "--nullfield= 7x", "--mysqlnull=0x1"}, nullptr, "run", "h", "", "", true, false, {}},
        {{"--host=h", "--mysqlnull=", "--mysqlnull=1"}, nullptr, "run", "h", "", "", true, true, {}},
        // The framework's options, before and after "--", stay for it.
        {{"--log_level=all", "--", "--host=h", "--user=u", "--run_test=x"},
         nullptr, "run", "h", "u", "", true, true, {"--log_level=all", "--", "--run_test=x"}},
        {{"--list_content"}, nullptr, "inform", "", "", "", true, true, {"--list_content"}},
        {{"--help=yes", "--user=u"}, nullptr, "inform", "", "u", "", true, true, {"--help=yes"}},
        // Lengths: 16 characters of user name, 259 of host and password.
        {{"--host=h", "--user=" + u16}, nullptr, "run", "h", u16, "", true, true, {}},
        {{"--host=h", "--user=" + u16 + "u"}, nullptr, "refused", "", "", "", true, true, {}},
        {{"--host=h", "--user=" + e16}, nullptr, WIDE ? "run" : "refused", "h", WIDE ? e16 : "", "", true, true, {}},
        {{"--host=" + h259 + "h"}, nullptr, "refused", "", "", "", true, true, {}},
        {{"--host=h", "--pwd=" + p260}, nullptr, "refused", "", "", "", true, true, {}},
        // Without a user the password is in no URI; with one the URI is too long.
        {{"--host=h", "--pwd=" + p259}, nullptr, "run", "h", "", p259, true, true, {}},
        {{"--host=h", "--user=u", "--pwd=" + p259}, nullptr, "refused", "", "", "", true, true, {}},
        {{"--host=" + h259}, nullptr, "refused", "", "", "", true, true, {}},
        // What a URI cannot carry.
        {{"--host=h/x"}, nullptr, "refused", "", "", "", true, true, {}},
        {{"--host=h", "--user=a@b"}, nullptr, "refused", "", "", "", true, true, {}},
        {{"--host=h", "--user=u", "--pwd=a&b"}, nullptr, "refused", "", "", "", true, true, {}},
        {{"--host=h", "--pwd=a&b"}, nullptr, "run", "h", "", "a&b", true, true, {}},
        // The password from the environment, unless the option gives one.
        {{"--host=h", "--user=u"}, "fromenv", "run", "h", "u", "fromenv", true, true, {}},
        {{"--host=h", "--user=u", "--pwd=given"}, "fromenv", "run", "h", "u", "given", true, true, {}},
        {{"--host=h", "--user=u", "--pwd="}, "fromenv", "run", "h", "u", "", true, true, {}},
        {{"--host=h"}, p260.c_str(), "refused", "", "", "", true, true, {}},
    };
    // The rows carry no names, so the index in the context is what identifies a failing one;
    // inserting a row shifts the numbers after it.
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const row& r = rows[i];
        BOOST_TEST_CONTEXT("row " << i)
        {
            const scan s = scanArgs(r.args, r.env);
            BOOST_TEST(name(s.outcome) == std::string(r.outcome));
            // After a refusal only the presence of a message is checked, so the other expectations
            // in such a row, even a filled-in host, have no effect.
            if (s.outcome == scanOutcome::refused)
            {
                BOOST_TEST(!s.message.empty());
                continue;
            }
            // Usage and inform rows are compared as well: a scan without a host still has to
            // deliver the user and password it read.
            BOOST_TEST(U8(s.options.host) == r.host);
            BOOST_TEST(U8(s.options.user) == r.user);
            BOOST_TEST(U8(s.options.password) == r.password);
            BOOST_TEST(s.options.nullField == r.nullField);
            BOOST_TEST(s.options.mysqlNull == r.mysqlNull);
            // The scan keeps the program name first and the remaining arguments in their order,
            // with its own options taken out, also those after "--".
            std::vector<std::string> framework{"qmcheck_test"};
            framework.insert(framework.end(), r.framework.begin(), r.framework.end());
            BOOST_TEST(s.options.frameworkArgs == framework, boost::test_tools::per_element());
        }
    }
}

BOOST_AUTO_TEST_CASE(a_refusal_names_the_option_and_never_the_value)
{
    // 305 characters, too long by itself. The 250-character cut below fits the password limit and
    // is refused only together with a user. Both begin with "s3cr", so finding that text in the
    // message would reveal either one.
    const std::string secret = "s3cr" + repeat("e", 300) + "t";
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--host=h", "--pwd=" + secret}, {"--host=h", "--user=u", "--pwd=" + secret.substr(0, 250)}})
    {
        const scan s = scanArgs(args);
        BOOST_TEST(name(s.outcome) == std::string("refused"));
        BOOST_TEST(s.message.find("s3cr") == std::string::npos, s.message);
    }
    BOOST_TEST(scanArgs({"--host=h", "--pwd=" + secret}).message.find("--pwd=") != std::string::npos);
}

// Scans with a description where the host is optional and an added option is required instead, the
// reverse of the default rules.
BOOST_AUTO_TEST_CASE(options_of_a_program_of_its_own)
{
    checkProgram p = program();
    p.hostRequired = false;
    extraOption host1;
    host1.prefix = "--host1=";
    // The capacity is not the number of characters allowed: a value of exactly 8, "12345678", is
    // refused below.
    host1.capacity = 8;
    host1.required = true;
    p.extraOptions.push_back(host1);
    std::vector<const char*> argv{"qmcheck_test", "--host1=a", "--host1=b:2", "--host=x"};
    checkOptions o;
    std::string message;
    BOOST_TEST(name(scanOptions((int)argv.size(), argv.data(), nullptr, p, o, message)) == std::string("run"));
    // The scan stores an extra option's value in the program description itself, and the later of
    // two wins here too.
    BOOST_TEST(p.extraOptions[0].value == "b:2");
    BOOST_TEST(U8(o.host) == "x");
    // p still holds "b:2" from the scan before, yet usage is expected: a required option must be
    // given in the current arguments, and a value left over does not count.
    std::vector<const char*> missing{"qmcheck_test", "--host=x"};
    BOOST_TEST(name(scanOptions((int)missing.size(), missing.data(), nullptr, p, o, message)) ==
               std::string("usage"));
    std::vector<const char*> tooLong{"qmcheck_test", "--host1=12345678"};
    BOOST_TEST(name(scanOptions((int)tooLong.size(), tooLong.data(), nullptr, p, o, message)) ==
               std::string("refused"));
}

// The program as a user starts it: without a server it connects nowhere.
BOOST_AUTO_TEST_CASE(the_program_without_a_host_prints_its_usage)
{
    // The second list shows that a test selection and a password do not replace the missing host.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--run_test=btrv_nativ", "--pwd=x"}})
    {
        const programtest::programResult r = programtest::runProgram(programtest::variantName("qmcheck_core"), args);
        BOOST_TEST(r.exitCode == 2);
        BOOST_TEST(r.output.find("usage: qmcheck_core --host=") != std::string::npos, r.output);
        BOOST_TEST(r.output.find("Quillomar test") == std::string::npos);
    }
    // An "&" would begin a new parameter in the URI, so with a user this password is refused. The
    // output has to say that the password is at fault without showing it.
    const programtest::programResult r =
        programtest::runProgram(programtest::variantName("qmcheck_core"), {"--host=h", "--user=u", "--pwd=a&b"});
    BOOST_TEST(r.exitCode == 2);
    BOOST_TEST(r.output.find("password") != std::string::npos, r.output);
    BOOST_TEST(r.output.find("a&b") == std::string::npos, r.output);
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(server_versions)

BOOST_AUTO_TEST_CASE(decisions_from_the_server_record)
{
    using namespace qmcheckcore;
    struct row
    {
        char type;
        unsigned short major, minor;
        // The answers are independent: type 'T' and the all-zero record count as after 5.5
        // although unsupported, so after55 alone does not show that a server can be used.
        bool supported, after55, is57;
    };
    // MySQL 8.0 has to be after 5.5 despite its minor number 0, so the major number must count,
    // and MariaDB 5.5 is held to the same boundary as MySQL 5.5.
    const row rows[] = {
        {'M', 5, 5, true, false, false},   {'M', 5, 7, true, true, true},      {'M', 8, 0, true, true, false},
        {'A', 10, 3, true, true, false},   {'A', 10, 11, true, true, false},   {'A', 11, 4, true, true, false},
        {'A', 5, 5, true, false, false},   {'M', 5, 1, false, false, false},   {'M', 4, 1, false, false, false},
        {'T', 3, 8, false, true, false},   {0, 0, 0, false, true, false},
    };
    for (const row& r : rows)
    {
        BOOST_TEST_CONTEXT(r.type << " " << r.major << "." << r.minor)
        {
            zelk::db::protocol::vrel::btrVersion v;
            v.type = (unsigned char)r.type;
            v.majorVersion = r.major;
            v.minorVersion = r.minor;
            BOOST_TEST(isSupportedServer(v) == r.supported);
            BOOST_TEST(isServerAfter55(v) == r.after55);
            BOOST_TEST(isServer57(v) == r.is57);
        }
    }
}

BOOST_AUTO_TEST_SUITE_END()
