/*
 * Describes the command line of the failover program and turns the scanned options into the
 * settings its cases share. describeProgram lists the options and hooks in scanHook, which adds
 * the password variable of the environment and calls takeSettings. That checks the port map and
 * the host ports and, only if all of them hold, replaces the one object behind settings(). The
 * cases must therefore read settings() after the scan has succeeded. The port helpers are pure
 * functions of their arguments, and mysqlPortOf translates a service port by a map that
 * parsePortMap has filled.
 */
#include "failoverSettings.h"

#include <cstdlib>
#include <cstring>

namespace qmcheckfailover
{

const char* const REPL_PASSWORD_VARIABLE = "QM_CHECK_REPL_PASSWORD";
const char* const DEFAULT_REPL_USER = "replication_user";
const char* const DEFAULT_REPL_PASSWORD = "kmvq";
const char* const DEFAULT_PORT_MAP = "8610:3306,8611:3307,8612:3308";
const char* const DEFAULT_MYSQL_PORT = "3306";

namespace
{

const char* const HOST_OPTION[SERVERS] = {"--host1=", "--host2=", "--host3="};
const char* const REPL_USER = "--repl_user=";
const char* const REPL_PASSWORD = "--repl_passwd=";
const char* const PORT_MAP = "--port_map=";

// A port number 1 to 65535 of decimal digits alone; 0 otherwise.
unsigned short portNumber(const std::string& text)
{
    // The digit test keeps out the signs and blanks that strtoul would accept, and five digits at
    // most cannot overflow. "70000" passes this line and fails the range test below.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
    return n >= 1 && n <= 65535 ? (unsigned short)n : 0;
}

// Gives null if the program has no such option. The pointer leads into program.extraOptions and is
// valid while that list is unchanged.
const selfcheck::extraOption* option(const selfcheck::checkProgram& program, const char* prefix)
{
    for (const auto& e : program.extraOptions)
        if (e.prefix == prefix) return &e;
    return nullptr;
}

selfcheck::extraOption narrowOption(const char* prefix, size_t capacity, bool required)
{
    selfcheck::extraOption e;
    e.prefix = prefix;
    e.capacity = capacity;
    e.required = required;
    return e;
}

// Reads the environment here, so that takeSettings depends on its arguments alone. getenv gives
// null for an unset variable.
bool scanHook(const selfcheck::checkProgram& program, const selfcheck::checkOptions&, std::string& message)
{
    return takeSettings(program, std::getenv(REPL_PASSWORD_VARIABLE), message);
}

} // namespace

// Built on first use and kept to the end of the program, so a reference to it stays valid;
// takeSettings assigns new contents to the same object.
failoverSettings& settings()
{
    static failoverSettings s;
    return s;
}

// Splits at commas and each item at its first colon: "8610:3306,8611:3307" gives two pairs. An
// empty text, a trailing comma and "8610:3306:1" are refused, the last because "3306:1" is not all
// digits. On failure out holds the pairs read before the bad item.
bool parsePortMap(const std::string& text, std::vector<portPair>& out, std::string& message)
{
    out.clear();
    size_t begin = 0;
    for (;;)
    {
        const size_t comma = text.find(',', begin);
        const std::string item = text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        const size_t colon = item.find(':');
        portPair p;
        if (colon != std::string::npos)
        {
            p.service = portNumber(item.substr(0, colon));
            p.mysql = portNumber(item.substr(colon + 1));
        }
        if (!p.service || !p.mysql)
        {
            message = "the port map \"" + text + "\" is no list of service:mysql port pairs";
            return false;
        }
        out.push_back(p);
        if (comma == std::string::npos) return true;
        begin = comma + 1;
    }
}

// Gives 0 for a host without a colon and -1 for a bad port, so "db1" is accepted where "db1:" is
// not.
int servicePortOf(const std::string& hostText)
{
    const size_t colon = hostText.find(':');
    if (colon == std::string::npos) return 0;
    const unsigned short port = portNumber(hostText.substr(colon + 1));
    return port ? port : -1;
}

// With the default map "db1:8611" gives "3307" and a host without a port "3306". An unlisted or
// bad port gives an empty string, which the caller has to test. Of duplicate entries the first one
// counts.
std::string mysqlPortOf(const std::string& hostText, const std::vector<portPair>& map)
{
    const int service = servicePortOf(hostText);
    if (service == 0) return DEFAULT_MYSQL_PORT;
    for (const portPair& p : map)
        if (p.service == service) return std::to_string(p.mysql);
    return std::string();
}

selfcheck::checkProgram describeProgram()
{
    selfcheck::checkProgram p;
    p.name = "qmcheck_failover";
    p.hostRequired = false;
    p.uriForms = {{_T("test_v3"), _T("test")}};
    for (const char* h : HOST_OPTION) p.extraOptions.push_back(narrowOption(h, OPTION_SIZE, true));
    p.extraOptions.push_back(narrowOption(REPL_USER, OPTION_SIZE, false));
    p.extraOptions.push_back(narrowOption(REPL_PASSWORD, OPTION_SIZE, false));
    p.extraOptions.push_back(narrowOption(PORT_MAP, PORT_MAP_SIZE, false));
    p.usage = std::string("usage: qmcheck_failover --host1=host[:service port] --host2=host:service port"
                          " --host3=host:service port\n"
                          "         [--user=name] [--pwd=password] [--repl_user=name] [--repl_passwd=password]\n"
                          "         [--port_map=service:mysql,...] [--mysqlnull=n] [framework options]\n"
                          "  The first server is the master, the other two replicate from it; the cases move the\n"
                          "  master role between them and give it back to the first: give a group of your own.\n"
                          "  The group holds test_v3 as the record-set self-check program leaves it.\n"
                          "  Without --pwd= the password is taken from ") +
              selfcheck::PASSWORD_VARIABLE + ", without --repl_passwd= from " + REPL_PASSWORD_VARIABLE +
              " (else \"" + DEFAULT_REPL_PASSWORD + "\").\n"
              "  The replication user is \"" + DEFAULT_REPL_USER + "\" unless given; the port map (default " +
              DEFAULT_PORT_MAP + ") names the MySQL port of every service port of a host.\n";
    p.validate = &scanHook;
    return p;
}

// Collects everything in a local object, so a failure sets message and leaves the shared settings
// as they were. For the replication password a given option comes before the variable, and without
// either the value failoverSettings starts with stays.
bool takeSettings(const selfcheck::checkProgram& program, const char* replPasswordVariable, std::string& message)
{
    failoverSettings s;
    for (int i = 0; i < SERVERS; ++i)
        if (const selfcheck::extraOption* e = option(program, HOST_OPTION[i])) s.host[i] = e->value;
    const selfcheck::extraOption* e = option(program, REPL_USER);
    if (e && e->given) s.replUser = e->value;
    e = option(program, REPL_PASSWORD);
    if (e && e->given)
        s.replPassword = e->value;
    else if (replPasswordVariable)
    {
        // The terminating null is counted too, so the longest value accepted has OPTION_SIZE - 1
        // bytes.
        if (std::strlen(replPasswordVariable) + 1 > OPTION_SIZE)
        {
            message = std::string("the value of ") + REPL_PASSWORD_VARIABLE + " is longer than " +
                      std::to_string(OPTION_SIZE - 1) + " bytes";
            return false;
        }
        s.replPassword = replPasswordVariable;
    }
    e = option(program, PORT_MAP);
    if (e && e->given) s.portMapText = e->value;
    // Parsed even when the option is not given, because the pairs are needed for the default text
    // as well.
    if (!parsePortMap(s.portMapText, s.portMap, message)) return false;
    for (int i = 0; i < SERVERS; ++i)
        if (servicePortOf(s.host[i]) < 0)
        {
            message = std::string("the port of ") + HOST_OPTION[i] + " is no port number";
            return false;
        }
    settings() = s;
    return true;
}

} // namespace qmcheckfailover
