#pragma once
// The value blocks of a role command and the small services every command
// uses to reach a server.
//
// A host text is "host" or "host:port"; the port, when present, is the
// record-level service port and travels in the server URI. Where the
// replication side needs the host (the change master statement) the text is
// cut at its first ':' and the MySQL port comes from replicationInfo::port.
//
// Server connections are of two kinds: a database on the server's "mysql"
// database for SQL statements (it needs bit 0 of the compatible mode, see
// compatibleModeGuard), and an administration manager (connMgr) for the
// monitoring and role requests. Objects of the client library are held in
// shared holders whose deleters give them back to the library.

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/databaseOpen.h>
#include <zelk/rtl/tchar.h>

#include <string>
#include <vector>

namespace replication
{

using zelk::db::protocol::vrel::client::createDatabasePtr;
using zelk::db::protocol::vrel::client::database;

typedef zelk::db::protocol::vrel::client::database_ptr databasePtr;

// One server and the credentials used to reach it.
struct hostInfo
{
    // Bit 3 of the local block of a replNodeInfo asks a MySQL GTID node to
    // reset its master and set gtid_purged before change master.
    int options = 1;
    _tstring host;
    _tstring user;
    _tstring password;
};

const int HOST_OPTION_RESET_GTID_PURGED = 8;

// The new master and how slaves replicate from it (the narrow texts go into
// the change master statement).
struct replicationInfo : hostInfo
{
    std::string port;         // MySQL port of the new master; empty: no master_port
    std::string replUser;     // empty: no master_user and master_password
    std::string replPassword;
    std::string option;       // further change master options, the user's own SQL
    std::string channel;      // empty: the default channel
};

// flags of failOverParam.
const int FO_SLAVES_FROM_MASTER = 1; // the slave list comes from the current master
const int FO_FAILOVER = 2;           // the old master is gone: never asked, never re-pointed
const int FO_NO_DEMOTE = 4;          // the old master is not pointed at the new one
const int FO_READ_ONLY = 8;          // read_only OFF on the new master, ON on the old

// The parameters of one role command.
struct failOverParam
{
    int flags = 0;
    _tstring slaves; // host texts separated by ","
    replicationInfo newMaster;
    hostInfo master; // user and password serve every connection of the command
    std::string portMap; // "service:mysql,service:mysql..."
    // Failover: hosts the caller found dead just now, left out unasked
    // (QM_ROLECTL_UNREACHABLE); and, when it ends, the hosts it could not
    // reach (the old master among them), to be made read only once they
    // answer again.
    std::vector<_tstring> knownDead;
    std::vector<_tstring> unreachable;
};

// Server kinds of replNodeInfo::kind.
const int NODE_KIND_UNKNOWN = 0;
const int NODE_KIND_MARIADB = 1;
const int NODE_KIND_MYSQL = 2;

// One server as the statement layer sees it.
struct replNodeInfo
{
    replicationInfo target; // the new master, with this server's channel
    hostInfo local;
    std::vector<_tstring> texts;
    int kind = NODE_KIND_UNKNOWN;
};

/* ----- text ----------------------------------------------------------------------- */

// Interface text to UTF-8 and back (the narrow build's text is in the ANSI
// code page).
std::string toUtf8(const _tstring& text);
_tstring fromUtf8(const std::string& text);
// Narrow text in the ANSI code page to interface text.
_tstring fromAnsi(const std::string& text);

// The parts between ',' characters, empty parts included; the part after
// the last ',' only when it is not empty.
std::vector<_tstring> splitList(const _tstring& text);
// The same on narrow text, skipping one newline right after a ',' (GTID sets
// as the servers print them).
std::vector<std::string> splitText(const std::string& text);

// The MySQL port of a host text: "3306" without a port; else the number the
// port map pairs with the host's service port, "3306" when it pairs none.
// Only whole pairs match: 8611 is not found in 18611:3307.
std::string lookupMysqlPort(const std::string& hostUtf8, const std::string& portMap);

// Host and port of a URI's authority (after the first '@', else after
// "://"); a part with no '/' after it is left empty.
void parseUriHostPort(const _tstring& uri, _tstring& host, _tstring& port);

// "vrel://user@host/db?&pwd=password", or "vrel://host/db?" without a user
// (uriOpenParams, which refuses parts that would move the URI's parts).
_tstring serverUri(const _tstring& host, const _tstring& dbName, const _tstring& user,
                   const _tstring& password);

/* ----- connections ------------------------------------------------------------------ */

// A database on the host's "mysql" database (connected, then opened without
// a schema table). Checks nothing: the caller reads the status.
databasePtr openMysqlDatabase(const _tstring& host, const _tstring& user, const _tstring& password,
                              bool newConnection);

// Throws the library exception with the caption when the status is not 0.
void checkDatabaseStatus(const databasePtr& db, const _TCHAR* caption);

// Sets compatible mode 1 (a "mysql" database opens without a schema table)
// for the life of a command and gives the saved mode back at its end.
class compatibleModeGuard
{
    int m_saved;

public:
    compatibleModeGuard();
    ~compatibleModeGuard();
    compatibleModeGuard(const compatibleModeGuard&) = delete;
    compatibleModeGuard& operator=(const compatibleModeGuard&) = delete;
};

} // namespace replication
