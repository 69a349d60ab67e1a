#pragma once
// The settings of the failover self-check program beside the common ones:
// the three servers of the replication group, the replication user and
// password handed to the role layer for a new master, and the map of
// service ports to MySQL ports.
//
// There are no default hosts: the cases change the roles and the
// replication of the servers they are given, so a run names them. The
// replication password is the option's, else the environment variable's,
// else the documented default "kmvq". The port map pairs every service
// port a host text may carry with the MySQL port of its server; it stands
// for the resolver's pairs, the role layer's failover map and the new
// master's port of a switchover.

#include "../support/checkOptions.h"

#include <string>
#include <vector>

namespace qmcheckfailover
{

// The environment variable of the replication password.
extern const char* const REPL_PASSWORD_VARIABLE;
extern const char* const DEFAULT_REPL_USER;
extern const char* const DEFAULT_REPL_PASSWORD;
// The layout of three servers on one machine: services 8610 to 8612 for
// MySQL ports 3306 to 3308.
extern const char* const DEFAULT_PORT_MAP;
// The MySQL port of a host text without a service port.
extern const char* const DEFAULT_MYSQL_PORT;

const int SERVERS = 3;
// Capacity of each narrow option with the terminator.
const size_t OPTION_SIZE = 128;
const size_t PORT_MAP_SIZE = 512;

struct portPair
{
    unsigned short service = 0;
    unsigned short mysql = 0;
};

struct failoverSettings
{
    std::string host[SERVERS];
    std::string replUser = DEFAULT_REPL_USER;
    std::string replPassword = DEFAULT_REPL_PASSWORD;
    // As the option gave it ("service:mysql,..."), for the role layer.
    std::string portMapText = DEFAULT_PORT_MAP;
    std::vector<portPair> portMap;
};

// The settings of the run, written by the option scan before the first case.
failoverSettings& settings();

// Reads "service:mysql" pairs separated by commas, each port 1 to 65535;
// false with the reason when the text is no such list.
bool parsePortMap(const std::string& text, std::vector<portPair>& out, std::string& message);

// The service port of a host text (the number after its first colon): 0
// when the text has no colon, -1 when what follows is no port number.
int servicePortOf(const std::string& hostText);

// The MySQL port of the server a host text names: DEFAULT_MYSQL_PORT
// without a service port, the port the map pairs with its service port, or
// an empty text when the map has none (the text is outside the layout).
std::string mysqlPortOf(const std::string& hostText, const std::vector<portPair>& map);

// The program as the option scan sees it: its options and its usage.
selfcheck::checkProgram describeProgram();

// The scan's check of the program's own options: takes them into
// settings(), with the replication password from replPasswordVariable
// (null when unset) when no option gives it.
bool takeSettings(const selfcheck::checkProgram& program, const char* replPasswordVariable, std::string& message);

} // namespace qmcheckfailover
