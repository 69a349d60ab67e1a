/*
 * Turns a command line into one replication command, runs it and reports its progress and outcome
 * as text. runRoleManager is the way in: it has parseCommandLine fill a failOverParam from options
 * and environment, then calls the matching function of the roleCommands it was given. That param
 * carries the hosts, passwords and flags to the command, and a failover also hands back in it the
 * hosts it could not reach. While a command runs, qmrolectlNotify writes its status codes as lines
 * on the same stream. Exceptions end in runRoleManager, which prints them and returns 1.
 */
#include "commandLine.h"

#include <zelk/db/protocol/vrel/dateTime.h>
#include <zelk/rtl/exception.h>

#include <boost/program_options.hpp>

#include <clocale>
#include <cstdlib>
#include <locale>

namespace po = boost::program_options;

namespace rolemanager
{

using namespace replication;

namespace
{
// The position of a name becomes the command number, which is then compared with the CMD_
// constants, so the order must agree with them. A new name also needs the loop bound in
// parseCommandLine raised.
const char* const COMMAND_NAMES[] = {"switchover",          "failover",        "demote_to_slave",
                                     "set_failover_enable", "set_server_role", "health_check"};

// No option has a default value, so vm.count tells whether the user gave it. The parser relies on
// this for the value option and for the passwords.
po::options_description optionTable()
{
    po::options_description d("command line option");
    d.add_options()
        ("command,c", po::value<std::string>(),
         "command [switchover | failover | demote_to_slave | set_failover_enable | set_server_role | health_check]")
        ("cur_master,o", po::value<std::string>(), "current master host name")
        ("new_master,n", po::value<std::string>(), "new master host name")
        ("channel,C", po::value<std::string>(), "new master channel name")
        ("repl_port,P", po::value<std::string>(), "new master port")
        ("repl_user,r", po::value<std::string>(), "new master repl user ")
        ("repl_passwd,d", po::value<std::string>(), "new master repl password ")
        ("repl_option,O", po::value<std::string>(), "option params for change master(ex: MASTER_CONNECT_RETRY=30)")
        ("slaves,s", po::value<std::string>(), "slave list for failover")
        ("portmap,a", po::value<std::string>(),
         "port map service_port:mysql_port,... (the MySQL port of a host:service_port)")
        ("value,v", po::value<int>(), "value (For set_failover_enable or set_server_role)")
        ("username,u", po::value<std::string>(), "quillomar username")
        ("password,p", po::value<std::string>(), "quillomar password")
        ("readonly,R", po::value<bool>(),
         "0 | 1: When it is 1, the READONLY variable will be set ON to slaves and OFF to a master. "
         "A switchover always makes the old master read only while it runs; with 1 the new master "
         "ends writable and the old one read only, with 0 the two exchange their read_only settings. "
         "With 1 a failover makes the new master writable and demote_to_slave leaves the server "
         "read only (with 0 it takes the setting of the new master's other slaves)")
        ("disable_demote,D", po::value<bool>(), "0 | 1: disable old master demote");
    return d;
}

// What --help adds to the option list: the options each command needs.
const char* const COMMAND_OPTIONS =
    "commands and the options they need:\n"
    "  switchover           -o cur_master -n new_master -r repl_user -d repl_passwd\n"
    "  failover             -s slaves\n"
    "  demote_to_slave      -o cur_master -n new_master -r repl_user -d repl_passwd\n"
    "  set_failover_enable  -o cur_master -v value (1 enables, 0 disables)\n"
    "  set_server_role      -o cur_master -v value (1 master, 0 slave)\n"
    "  health_check         -o cur_master\n"
    "Every command connects with -u username and -p password. The passwords may come from\n"
    "QM_ROLECTL_PASSWORD (-p) and QM_ROLECTL_REPL_PASSWORD (-d) instead of the command line.\n";

// Works for options declared as std::string only; as throws for the others, such as value or
// readonly. An option that was not given yields an empty string, the same as one given empty.
std::string text(const po::variables_map& vm, const char* name)
{
    return vm.count(name) ? vm[name].as<std::string>() : std::string();
}

// At most 1023 characters, as interface text.
_tstring wideOption(const po::variables_map& vm, const char* name)
{
    _tstring t = fromAnsi(text(vm, name));
    // The limit is applied after the conversion, so it counts units of _tstring and not bytes of
    // the typed text.
    if (t.size() > 1023) t.resize(1023);
    return t;
}

// getenv returns null for a variable that is not set. Here that becomes an empty string, so unset
// and empty look the same to the caller.
std::string environment(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// An option token as the user typed it, without a value joined to it.
std::string optionToken(std::string token)
{
    // Keeps the value out of the message, which matters when it is a password: --password=abc
    // becomes --password.
    const size_t eq = token.find('=');
    if (eq != std::string::npos) token.resize(eq);
    // A short option can have its value attached without a sign between them, so just the dash and
    // the letter are kept: -pabc becomes -p. Tokens with two dashes are left whole.
    if (token.size() > 2 && token[0] == '-' && token[1] != '-') token.resize(2);
    return token;
}
} // namespace

// The pointer casts give null when the exception is of another type, so the cases are tried in
// turn. What matches none of them, including exceptions that do not come from the option parser,
// is shown with its own message.
std::string parserErrorText(const std::exception& e)
{
    if (auto u = dynamic_cast<const po::unknown_option*>(&e))
        return "unrecognised option '" + optionToken(u->get_option_name()) + "'";
    if (auto a = dynamic_cast<const po::ambiguous_option*>(&e))
        return "option '" + optionToken(a->get_option_name()) + "' is ambiguous";
    auto v = dynamic_cast<const po::validation_error*>(&e);
    // Only these two kinds, a value that cannot be converted and a bad boolean, get this wording.
    // Other validation errors fall through to the library's text.
    if (v && (v->kind() == po::validation_error::invalid_option_value ||
              v->kind() == po::validation_error::invalid_bool_value))
        return "the argument for option '" + optionToken(v->get_option_name()) + "' is invalid";
    return e.what();
}

// Returns 0 when the command can run, HELP_SHOWN after the help text and 1 when something is
// missing, with the reason or the option list written to out. Errors in the syntax of the options
// leave as exceptions.
int parseCommandLine(int argc, const char* const* argv, failOverParam& param, int& command, int& value,
                     std::ostream& out)
{
    // The user's code page converts the option texts.
    std::setlocale(LC_ALL, "");
    // All three results are reset first, so an early return leaves no values of an earlier call in
    // them.
    param = failOverParam();
    command = -1;
    value = 0;
    const po::options_description table = optionTable();
    // --help and -h stay out of the list the program shows.
    po::options_description accepted;
    accepted.add(table).add_options()("help,h", "");
    po::variables_map vm;
    // Throws on an unknown option or a bad value. As this comes before the test for help, --help
    // together with a mistyped option ends in the error and not in the help text.
    po::store(po::parse_command_line(argc, argv, accepted), vm);
    po::notify(vm);
    if (vm.count("help"))
    {
        out << table << "\n" << COMMAND_OPTIONS;
        return HELP_SHOWN;
    }
    if (!vm.count("command"))
    {
        out << table << "\n";
        return 1;
    }
    const std::string name = vm["command"].as<std::string>();
    // Names must match exactly. If none does, command keeps the -1 from above, which the next test
    // looks for.
    for (int i = 0; i < 6; ++i)
        if (name == COMMAND_NAMES[i]) command = i;
    if (command < 0)
    {
        out << table;
        return 1;
    }
    // Tests whether the option is present instead of looking at its value, because 0 is a valid
    // value for both commands.
    if ((command == CMD_SET_FAILOVER_ENABLE || command == CMD_SET_SERVER_ROLE) && !vm.count("value"))
    {
        out << table;
        return 1;
    }
    if (vm.count("value")) value = vm["value"].as<int>();
    param.master.host = wideOption(vm, "cur_master");
    param.newMaster.host = wideOption(vm, "new_master");
    param.newMaster.channel = text(vm, "channel");
    param.newMaster.port = text(vm, "repl_port");
    param.newMaster.replUser = text(vm, "repl_user");
    // The environment is asked only when the option is absent. A password given on the command
    // line wins, even an empty one, which checkRequiredOptions then reports for the commands that
    // need it.
    param.newMaster.replPassword =
        vm.count("repl_passwd") ? text(vm, "repl_passwd") : environment("QM_ROLECTL_REPL_PASSWORD");
    param.newMaster.option = text(vm, "repl_option");
    param.slaves = wideOption(vm, "slaves");
    // Hosts the caller (the client library's failover) found dead just now.
    for (const _tstring& host : splitList(fromAnsi(environment("QM_ROLECTL_UNREACHABLE"))))
        if (!host.empty()) param.knownDead.push_back(host);
    param.portMap = text(vm, "portmap");
    param.master.user = wideOption(vm, "username");
    param.master.password =
        vm.count("password") ? wideOption(vm, "password") : fromAnsi(environment("QM_ROLECTL_PASSWORD"));
    // The flag is raised only for a true value, so leaving the option out has the same effect as
    // giving 0. The next line treats disable_demote in the same way.
    if (vm.count("readonly") && vm["readonly"].as<bool>()) param.flags |= FO_READ_ONLY;
    if (vm.count("disable_demote") && vm["disable_demote"].as<bool>()) param.flags |= FO_NO_DEMOTE;
    return checkRequiredOptions(command, param, out);
}

// Stops at the first missing option and returns 1, so the user sees one message at a time. A
// failover needs just the slave list and leaves before the test for cur_master; the two commands
// that change server roles and the health check need nothing beyond that host.
int checkRequiredOptions(int command, const failOverParam& param, std::ostream& out)
{
    auto missing = [&](const char* message) {
        out << message << "\n";
        return 1;
    };
    if (command == CMD_FAILOVER)
    {
        if (param.slaves.empty()) return missing("--slaves is requered");
        return 0;
    }
    if (param.master.host.empty()) return missing("--cur_master is requered");
    if (command == CMD_SWITCHOVER || command == CMD_DEMOTE_TO_SLAVE)
    {
        if (param.newMaster.host.empty()) return missing("--new_master is requered");
        if (param.newMaster.replUser.empty()) return missing("--repl_user is requered");
        if (param.newMaster.replPassword.empty()) return missing("--repl_passwd is requered");
    }
    return 0;
}

// Puts the current date and time in front of the two texts, which are joined without a space. The
// flush makes the line appear at once, also when out is a pipe and the command goes on for a
// while.
void printLine(std::ostream& out, const std::string& text, const std::string& second)
{
    using namespace zelk::db::protocol::vrel;
    btrDateTime now;
    now.date.i = getNowDate();
    now.time.i = getNowTime();
    char stamp[32];
    btrstoa(now, stamp, true);
    out << stamp << " " << text << second << "\n";
    out.flush();
}

// The name is put in front of the lines that onUpdate writes, until the next call changes it. Null
// clears it.
void qmrolectlNotify::setHostName(const _TCHAR* host) { m_hostName = host ? host : _T(""); }

void qmrolectlNotify::onUpdate(int code, const _TCHAR* text)
{
    // Indexed by code, so the position of each entry matters and codes without a label of their
    // own keep an empty string. For host db1, code 19 with the text 5 prints db1: SQL thread
    // delay=5.
    static const char* const CODE_TEXTS[] = {
        "",
        ": set role=SLAVE ",
        ": set role=MASTER ",
        ": channel name=",
        ": start slave ",
        ": stop slave ",
        ": stop slave all ",
        ": change master to new master, pos=",
        ": change master to new master, pos=",
        ": waiting for trx...",
        ": wait is completed, pos=",
        "SLAVE_LIST=",
        ": promote to master ",
        ": channel name=",
        ": waiting for until...",
        ": wait is completed, pos=",
        ": set READ_ONLY=1",
        "",
        "",
        ": SQL thread delay=",
    };
    const std::string host = toUtf8(m_hostName);
    const std::string t = toUtf8(text ? text : _T(""));
    // The two verdict codes are handled before the table is used. Other codes outside 1 to 19
    // print host and text without a label, so the table is not read past its 20 entries.
    if (code == HA_OK || code == HA_NG)
        m_out << "  " << host << ": " << t << (code == HA_OK ? " OK!" : " NG!") << "\n";
    else
        m_out << "  " << host << (code > 0 && code < 20 ? CODE_TEXTS[code] : "") << t << "\n";
    m_out.flush();
}

// Returns 0 on success, 1 for a bad command line or an exception, and for a health check the
// number of errors it found.
int runRoleManager(int argc, const char* const* argv, std::ostream& out, const roleCommands& commands)
{
    try
    {
        failOverParam param;
        int command = -1, value = 0;
        const int parsed = parseCommandLine(argc, argv, param, command, value, out);
        // Help counts as success. This test has to come before the next one, which would pass
        // HELP_SHOWN on as an error code.
        if (parsed == HELP_SHOWN) return 0;
        if (parsed) return parsed;
        qmrolectlNotify notify(out);
        int result = 0;
        switch (command)
        {
        case CMD_SWITCHOVER:
            printLine(out, "Starting switch over...");
            param.flags |= FO_SLAVES_FROM_MASTER;
            commands.switchOver(param, &notify);
            break;
        case CMD_FAILOVER:
            printLine(out, "Starting fail over...");
            // Clears one flag and sets another, leaving those from the command line, such as
            // FO_READ_ONLY, as they are. The slaves of a failover come from the --slaves list,
            // which checkRequiredOptions insists on.
            param.flags = (param.flags & ~FO_SLAVES_FROM_MASTER) | FO_FAILOVER;
            commands.failOver(param, &notify);
            // Looks at the list only after failOver has returned, as that call may fill it. The
            // callback is optional and is skipped when it is not set.
            if (!param.unreachable.empty() && commands.fenceUnreachable) commands.fenceUnreachable(param, out);
            break;
        case CMD_DEMOTE_TO_SLAVE:
            printLine(out, "Starting demote to slave...");
            commands.demoteToSlave(param, &notify);
            break;
        case CMD_SET_FAILOVER_ENABLE:
            param.flags |= FO_SLAVES_FROM_MASTER;
            // Only 1 enables; any other number, 2 for example, disables.
            commands.setEnableFailOver(param, value == 1);
            break;
        case CMD_SET_SERVER_ROLE:
            commands.setServerRole(param, value);
            break;
        case CMD_HEALTH_CHECK:
        {
            printLine(out, "Starting health check...");
            // The count replaces the 0 in result and so becomes the return value, but the closing
            // line is still printed as for the other commands.
            result = commands.healthCheck(param, &notify);
            out << "\n  *** ";
            if (result)
                out << result << " errors detected.";
            else
                out << "No errors detected.";
            out << "\n\n";
            break;
        }
        }
        printLine(out, "Done!");
        return result;
    }
    catch (const zelk::rtl::exception& e)
    {
        printLine(out, "Error! " + toUtf8(zelk::rtl::exceptionMessage(e)));
    }
    catch (const std::exception& e)
    {
        printLine(out, "Error! ", parserErrorText(e));
    }
    // Both handlers come here after printing their message. The closing line is left out, since
    // the exception has skipped the end of the try block.
    return 1;
}

} // namespace rolemanager
