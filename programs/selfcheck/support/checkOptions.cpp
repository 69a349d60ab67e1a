/*
 * Turns the command line into settings and then hands control to Boost.Test. runCheckProgram has
 * scanOptions sort the arguments, ends with exit code 2 when they are refused or incomplete, and
 * otherwise copies the settings into globals through applyOptions. That copy must come before the
 * framework starts, because initCheckProgram reads a global. Lengths are checked during the scan
 * against the same sizes that limit the copy.
 */
#include "checkOptions.h"

#include "../../shared/consoleText.h"

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/rtl/codePage.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/strutil.h>

#include <boost/test/unit_test.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace selfcheck
{

using zelk::db::protocol::vrel::client::database;

const char* const PASSWORD_VARIABLE = "QM_CHECK_PASSWORD";

namespace
{

const char* const HOST = "--host=";
const char* const USER = "--user=";
const char* const PASSWORD = "--pwd=";
const char* const NULL_FIELD = "--nullfield=";
const char* const MYSQL_NULL = "--mysqlnull=";

// The text after prefix when arg begins with it, else null.
const char* after(const char* arg, const char* prefix)
{
    // For the argument "--host=" alone the result points to an empty text and is not null, so an
    // option given without a value still counts as found.
    const size_t n = std::strlen(prefix);
    return std::strncmp(arg, prefix, n) == 0 ? arg + n : nullptr;
}

// The framework's options that only inform: they run no case.
bool isInformingOption(const char* arg)
{
    if (std::strcmp(arg, "-?") == 0) return true;
    for (const char* name : {"--help", "--usage", "--version", "--list_content", "--list_labels"})
    {
        const size_t n = std::strlen(name);
        // The name must end there or be followed by '=': "--help=log_level" matches, "--helpful"
        // does not.
        if (std::strncmp(arg, name, n) == 0 && (arg[n] == 0 || arg[n] == '=')) return true;
    }
    return false;
}

// An option's text converted from the ANSI code page (copied as it is in
// the narrow build); false when it needs more than capacity units with the
// terminator.
bool settingText(const char* text, size_t capacity, _tstring& out)
{
#ifdef QM_UNICODE
    // The count includes the terminator, so it can be compared with capacity directly; "db1" gives
    // 4 units, and the resize below leaves 3.
    const int units = zelk::rtl::mbToWide(zelk::rtl::CP_ACP, text, -1, nullptr, 0);
    if (units <= 0 || (size_t)units > capacity) return false;
    out.assign((size_t)units, 0);
    zelk::rtl::mbToWide(zelk::rtl::CP_ACP, text, -1, out.data(), units);
    out.resize((size_t)units - 1);
#else
    if (std::strlen(text) + 1 > capacity) return false;
    out = text;
#endif
    return true;
}

// Leading white space and sign, then digits; no digits reads 0.
bool numberIsNonZero(const char* text) { return std::strtol(text, nullptr, 10) != 0; }

// The capacity includes the terminator, so the limit shown is one less: a capacity of 64 is
// reported as 63.
std::string tooLong(const char* option, size_t capacity, const char* unit)
{
    return std::string("the value of ") + option + " is longer than " + std::to_string(capacity - 1) +
           " " + unit;
}

// Every URI the program builds must take the options as they are.
bool fitsUris(const checkProgram& program, const checkOptions& o, std::string& message)
{
    for (const auto& form : program.uriForms)
    {
        try
        {
            // Only the construction matters: the object is dropped at once, and an exception means
            // that some part does not fit.
            uriOpenParams p(_T("vrel"), o.host.c_str(), form.first.c_str(), form.second.c_str(), o.user.c_str(),
                            o.password.c_str());
        }
        catch (const zelk::rtl::exception& e)
        {
            // The caption names the part, never its value (a URI in it
            // ends at "pwd="); the status text after it says nothing more.
            _tstring text = zelk::rtl::exceptionMessage(e);
            // Keeps the first line only; without a line break find returns npos and the whole text
            // stays.
            text = text.substr(0, text.find('\n'));
            message = "the options do not fit a URI of the program: " + qmtiming::consoleText(text);
            return false;
        }
    }
    return true;
}

} // namespace

// One pass over the arguments fills the settings, and the checks that need all of them follow. A
// value that is too long ends the scan at once, even when an informing option is present.
scanOutcome scanOptions(int argc, const char* const* argv, const char* password, checkProgram& program,
                        checkOptions& out, std::string& message)
{
    out = checkOptions();
    message.clear();
    // The extra options belong to the program object and outlive this call, so values from an
    // earlier scan must not remain.
    for (auto& e : program.extraOptions)
    {
        e.value.clear();
        e.given = false;
    }
    // The framework expects the program's name as its first argument, so one is supplied even when
    // argv is empty.
    out.frameworkArgs.push_back(argc > 0 && argv[0] ? argv[0] : program.name);

    bool passwordGiven = false, informs = false;
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        const char* v;
        // The first prefix that matches takes the argument, and a repeated option replaces the
        // earlier value: "--host=a --host=b" leaves b.
        if ((v = after(arg, HOST)))
        {
            if (!settingText(v, HOST_SIZE, out.host))
            {
                message = tooLong(HOST, HOST_SIZE, "characters");
                return scanOutcome::refused;
            }
        }
        else if ((v = after(arg, USER)))
        {
            if (!settingText(v, USER_SIZE, out.user))
            {
                message = tooLong(USER, USER_SIZE, "characters");
                return scanOutcome::refused;
            }
        }
        else if ((v = after(arg, PASSWORD)))
        {
            if (!settingText(v, PASSWORD_SIZE, out.password))
            {
                message = tooLong(PASSWORD, PASSWORD_SIZE, "characters");
                return scanOutcome::refused;
            }
            // Set for an empty "--pwd=" as well, so an empty password on the command line keeps
            // the environment variable from being used.
            passwordGiven = true;
        }
        else if ((v = after(arg, NULL_FIELD)))
            out.nullField = numberIsNonZero(v);
        else if ((v = after(arg, MYSQL_NULL)))
            out.mysqlNull = numberIsNonZero(v);
        else
        {
            bool taken = false;
            for (auto& e : program.extraOptions)
                if ((v = after(arg, e.prefix.c_str())))
                {
                    // These values are kept as the bytes given, without the conversion of
                    // settingText, so their capacity is counted in bytes.
                    if (std::strlen(v) + 1 > e.capacity)
                    {
                        message = tooLong(e.prefix.c_str(), e.capacity, "bytes");
                        return scanOutcome::refused;
                    }
                    e.value = v;
                    e.given = true;
                    taken = true;
                    break;
                }
            if (!taken)
            {
                // One informing option anywhere is enough; later arguments cannot reset the flag.
                informs = informs || isInformingOption(arg);
                // Unrecognised arguments also end up here, and the framework decides what to do
                // with them.
                out.frameworkArgs.push_back(arg);
            }
        }
    }
    if (!passwordGiven && password && !settingText(password, PASSWORD_SIZE, out.password))
    {
        message = std::string("the value of ") + PASSWORD_VARIABLE + " is longer than " +
                  std::to_string(PASSWORD_SIZE - 1) + " characters";
        return scanOutcome::refused;
    }
    // This return stands before the checks for required options, so "--help" works without a host.
    if (informs) return scanOutcome::inform;

    if (program.hostRequired && out.host.empty()) return scanOutcome::usage;
    // A required option that was given with an empty value counts as missing.
    for (const auto& e : program.extraOptions)
        if (e.required && (!e.given || e.value.empty())) return scanOutcome::usage;
    // The program's own check comes last and so sees only options that already fit its URIs.
    if (!fitsUris(program, out, message)) return scanOutcome::refused;
    if (program.validate && !program.validate(program, out, message)) return scanOutcome::refused;
    return scanOutcome::run;
}

std::string usageText(const checkProgram& program)
{
    // A program's own usage text replaces the generated one entirely, except for the note on the
    // framework's options.
    if (!program.usage.empty())
        return program.usage +
               "  The framework's options (--run_test=, --log_level=, ...) may stand before or after \"--\";"
               " --help lists them.\n";
    std::string u = std::string("usage: ") + program.name +
                    " --host=name[:port] [--user=name] [--pwd=password] [--nullfield=n] [--mysqlnull=n]";
    // Brackets mark an option that may be left out: an optional prefix "--dir=" appears as
    // [--dir=...].
    for (const auto& e : program.extraOptions)
        u += (e.required ? " " : " [") + e.prefix + "..." + (e.required ? "" : "]");
    u += " [framework options]\n"
         "  The cases create and drop their databases on that server: give a server of your own.\n"
         "  Without --pwd= the password is taken from the environment variable ";
    u += PASSWORD_VARIABLE;
    u += ".\n  The framework's options (--run_test=, --log_level=, ...) may stand before or after \"--\";"
         " --help lists them.\n";
    return u;
}

// Call this only with options that scanOptions has let through, since it has already held each
// text to the size given here.
void applyOptions(const checkOptions& options)
{
    zelk::rtl::tcscpy_s(testHost, HOST_SIZE, options.host.c_str());
    zelk::rtl::tcscpy_s(testUser, USER_SIZE, options.user.c_str());
    zelk::rtl::tcscpy_s(testPassword, PASSWORD_SIZE, options.password.c_str());
    nullFieldMode = options.nullField;
    mysqlNullMode = options.mysqlNull;
}

bool initCheckProgram()
{
    std::printf("Quillomar test ... \nMay look like progress is stopped, \nbut it is such as record lock test, "
                "please wait.\n");
    std::fflush(stdout);
    // Depends on applyOptions having run; the library's mode is left alone when mysqlNullMode is
    // set.
    if (!mysqlNullMode) database::setCompatibleMode(0);
    return true;
}

int runCheckProgram(int argc, char** argv, checkProgram& program)
{
    checkOptions options;
    std::string message;
    switch (scanOptions(argc, argv, std::getenv(PASSWORD_VARIABLE), program, options, message))
    {
    case scanOutcome::usage:
        std::cerr << usageText(program);
        return 2;
    case scanOutcome::refused:
        std::cerr << program.name << ": " << message << "\n";
        return 2;
    case scanOutcome::run:
    // An informing option takes the same way as a run, because the framework answers it itself.
    case scanOutcome::inform:
        break;
    }
    applyOptions(options);
    std::vector<char*> args;
    // The pointers lead into the strings of options.frameworkArgs, which must stay unchanged until
    // unit_test_main returns.
    for (auto& a : options.frameworkArgs) args.push_back(a.data());
    // The list ends with a null pointer like any argv, and the count passed below leaves it out:
    // three arguments make a size of 4 and a count of 3.
    args.push_back(nullptr);
    return boost::unit_test::unit_test_main(&initCheckProgram, (int)args.size() - 1, args.data());
}

} // namespace selfcheck
