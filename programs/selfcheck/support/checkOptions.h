#pragma once
// The command line of a self-check program.
//
// The program's own options are taken out of the arguments wherever they
// stand, before or after "--", since the unit test framework refuses
// arguments it does not know ahead of "--"; the rest goes to the framework.
// An option applies when an argument begins with its prefix (exactly, in
// this letter case); a later one overrides an earlier one:
//   --host=       the server, "name[:port]" (no default: a run needs it)
//   --user=       the user name, at most 16 characters
//   --pwd=        the password, at most 259 characters; without the option
//                 the variable QM_CHECK_PASSWORD gives it, so that it need
//                 not stand in the process list
//   --nullfield=  --mysqlnull=   decimal numbers: 0 (or no digits) off
// A value longer than its setting, or one that the program's URIs cannot
// carry, is refused before the first case; no message shows a value.
//
// A program may add options of its own (narrow texts).

#include "checkSettings.h"

#include <string>
#include <vector>

namespace selfcheck
{

// The environment variable of the password.
extern const char* const PASSWORD_VARIABLE;

// An option of one program only: its prefix, its capacity in bytes with the
// terminator, and whether a run needs it.
struct extraOption
{
    std::string prefix;
    size_t capacity = 128;
    bool required = false;
    std::string value;
    bool given = false;
};

struct checkOptions;

// What a program tells the option scan.
struct checkProgram
{
    const char* name = "";
    // A run needs "--host=" (a program that reaches its servers otherwise
    // accepts and ignores it).
    bool hostRequired = true;
    // Database and schema-table names of the URIs the cases build: the
    // options must fit every one of them.
    std::vector<std::pair<_tstring, _tstring>> uriForms;
    std::vector<extraOption> extraOptions;
    // The synopsis and notes of the usage text, when the common ones do not
    // describe the program.
    std::string usage;
    // Checks what the common scan cannot (values of the program's own
    // options) before the first case; false refuses the run with message.
    bool (*validate)(const checkProgram& program, const checkOptions& options, std::string& message) = nullptr;
};

struct checkOptions
{
    _tstring host;
    _tstring user;
    _tstring password;
    bool nullField = true;
    bool mysqlNull = true;
    // The arguments for the framework, the program name first.
    std::vector<std::string> frameworkArgs;
};

enum class scanOutcome
{
    run,     // options taken; run the framework with frameworkArgs
    inform,  // the framework's help, version or listing: nothing connects
    usage,   // a needed option is missing: print the usage, exit non-zero
    refused  // a value does not fit: print the message, exit non-zero
};

// Scans argv; password is the environment's (null when unset). Extra
// options of the program are filled in program.extraOptions. On refused
// the message says which option and why.
scanOutcome scanOptions(int argc, const char* const* argv, const char* password, checkProgram& program,
                        checkOptions& out, std::string& message);

// The usage text of the program.
std::string usageText(const checkProgram& program);

// Writes the settings of checkSettings.h.
void applyOptions(const checkOptions& options);

// The framework's initialisation hook: prints the banner and, without the
// MySQL null mode, switches the client library to compatible mode 0.
bool initCheckProgram();

// The whole start-up: scans the options (the password also from the
// environment), writes the settings and runs the framework. The exit code.
int runCheckProgram(int argc, char** argv, checkProgram& program);

} // namespace selfcheck
