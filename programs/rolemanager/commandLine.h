#pragma once
// The role manager's command line: the option table, the checks of the
// required options, the console lines and the dispatch with its exit codes.
//
// Everything goes to one output stream (standard output in the program).
// No password reaches it: option values are never echoed, not even in the
// option parser's own errors, and a password may come from the environment
// (QM_ROLECTL_PASSWORD, QM_ROLECTL_REPL_PASSWORD) instead of the command
// line, where other users of the machine can read it.

#include <global/replication/haNotify.h>
#include <global/replication/replParams.h>

#include <functional>
#include <ostream>
#include <string>

namespace rolemanager
{

enum roleCommand
{
    CMD_SWITCHOVER = 0,
    CMD_FAILOVER = 1,
    CMD_DEMOTE_TO_SLAVE = 2,
    CMD_SET_FAILOVER_ENABLE = 3,
    CMD_SET_SERVER_ROLE = 4,
    CMD_HEALTH_CHECK = 5,
};

// What parseCommandLine answers for --help or -h, after the options
// description and the options of each command went to out (exit code 0).
const int HELP_SHOWN = -1;

// Parses the arguments into the parameter block, the command index and the
// integer of "value". 0 when the command can run; HELP_SHOWN; else 1 after
// the options description or the message of a missing option went to out.
// The parser's own errors are thrown (std::exception, see parserErrorText).
int parseCommandLine(int argc, const char* const* argv, replication::failOverParam& param, int& command,
                     int& value, std::ostream& out);

// 0, or 1 after the message of the first missing required option.
int checkRequiredOptions(int command, const replication::failOverParam& param, std::ostream& out);

// The text of a parser error without the values of the command line.
std::string parserErrorText(const std::exception& e);

// "yyyy-mm-ddThh:mm:ss text second" and a line end.
void printLine(std::ostream& out, const std::string& text, const std::string& second = std::string());

// The console notifier: one line per step, without time stamp.
class qmrolectlNotify : public replication::haNotify
{
    std::ostream& m_out;
    _tstring m_hostName;

public:
    explicit qmrolectlNotify(std::ostream& out) : m_out(out) {}
    ~qmrolectlNotify() override { m_hostName.clear(); }
    void onUpdate(int code, const _TCHAR* text) override;
    void setHostName(const _TCHAR* host) override;
};

// The commands as the dispatch calls them (replaced by tests).
struct roleCommands
{
    std::function<void(replication::failOverParam&, replication::haNotify*)> switchOver;
    std::function<void(replication::failOverParam&, replication::haNotify*)> failOver;
    std::function<void(replication::failOverParam&, replication::haNotify*)> demoteToSlave;
    std::function<void(replication::failOverParam&, bool)> setEnableFailOver;
    std::function<void(replication::failOverParam&, int)> setServerRole;
    std::function<int(replication::failOverParam&, replication::haNotify*)> healthCheck;
    // After a failover that could not reach some hosts (param.unreachable):
    // makes them read only once they answer again (may be empty).
    std::function<void(const replication::failOverParam&, std::ostream&)> fenceUnreachable;
};

// The whole program: parse, check, run one command, print; the exit code.
int runRoleManager(int argc, const char* const* argv, std::ostream& out, const roleCommands& commands);

} // namespace rolemanager
