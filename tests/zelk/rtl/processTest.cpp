/*
 * Runs real programs through runProgram and checks what reaches them and what comes back:
 * arguments, added environment values, the output file and the exit code.
 */
#include <boost/test/unit_test.hpp>

#include "../../support/testSupport.h"

#include <zelk/rtl/process.h>

#include <fstream>
#include <sstream>

using zelk::rtl::runProgram;

namespace
{

std::string contents(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

BOOST_AUTO_TEST_SUITE(process)

// Values reach the program as they stand: no shell splits or expands them.
BOOST_AUTO_TEST_CASE(arguments_environment_output_and_exit_code)
{
    testsupport::tempDir dir("qmproc");
    const std::string out = dir.path() + "/out.log";
    {
        std::ofstream f(out);
        f << "before\n";
    }
    // The shell takes "sh" as $0, so "$@" starts at "a b"; printf repeats its format for each
    // value, ending each with a bar.
    const std::vector<std::string> args = {"-c", "printf '%s|' \"$@\" \"$QM_PROC_VALUE\"; exit 3", "sh",
                                           "a b", "$HOME", "'; touch injected; '"};
    BOOST_TEST(runProgram("sh", args, {"QM_PROC_VALUE=x y"}, out) == 3);
    // The first line survives because output is appended to the file.
    BOOST_TEST(contents(out) == "before\na b|$HOME|'; touch injected; '|x y|");
    // The added variable is set for the child alone.
    BOOST_TEST(getenv("QM_PROC_VALUE") == nullptr);
    BOOST_TEST(runProgram("/bin/true", {}) == 0);
}

BOOST_AUTO_TEST_CASE(a_program_that_cannot_start_answers_minus_one)
{
    BOOST_TEST(runProgram("qm-no-such-program", {"x"}) == -1);
    BOOST_TEST(runProgram("/nonexistent/program", {}) == -1);
}

BOOST_AUTO_TEST_SUITE_END()
