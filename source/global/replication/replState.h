#pragma once
// Administration connections and the replication state the role commands
// decide from.
//
// The client library returns server state as rows of connection records
// (connRecords) from connMgr requests; a manager refills one row list on
// every request, so a list that is still needed is copied before the next
// request. Slave status rows are numbered as connMgr numbers them: 1
// Master_Host, 5 Master_Log_File, 6 Read_Master_Log_Pos, 9
// Relay_Master_Log_File, 10 Slave_IO_Running, 11 Slave_SQL_Running, 21
// Exec_Master_Log_Pos, 34 Last_IO_Errno; MariaDB 43 Gtid_IO_Pos and 52
// Gtid_Slave_Pos; MySQL 52 Executed_Gtid_Set and 53 Auto_Position.
// Exec_Master_Log_Pos counts in Relay_Master_Log_File, Read_Master_Log_Pos in
// Master_Log_File: a position is only ever compared with its own file.

#include "haNotify.h"
#include "replParams.h"

#include <zelk/db/protocol/vrel/client/nsdatabase.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace zelk::db::protocol::vrel::client
{
class connMgr;
class connRecords;
}

namespace replication
{

using zelk::db::protocol::vrel::client::binlogPos;
using zelk::db::protocol::vrel::client::connMgr;
using zelk::db::protocol::vrel::client::connRecords;

typedef boost::shared_ptr<connMgr> connMgrPtr;

/* ----- administration connections ---------------------------------------------------------- */

// A manager on the holder's database connected to the host with the
// hostInfo's user and password; throws "getMasterMgr" when that fails.
connMgrPtr getMasterMgr(const databasePtr& db, const hostInfo& host);
// The same for another host; strict throws "connMgr connect", lenient
// returns the manager unconnected (not open).
connMgrPtr connectManager(const _tstring& host, const hostInfo& credentials, bool strict,
                          const databasePtr& db);
// A manager on the holder's database, not connected.
connMgrPtr createManager(const databasePtr& db);
void checkManagerStatus(const connMgrPtr& mgr, const _TCHAR* caption);
bool isManagerOpen(const connMgrPtr& mgr);
// "caption: host: why" for a connection that failed with the status: the
// host that refused the login, or that nothing answers at.
_tstring connectFailureCaption(const _TCHAR* caption, const _tstring& host, short status);

// What a server says of itself: its failover word (role, failover switch,
// read_only), its id and its MySQL port. An unreachable server reads as
// reachable false.
struct serverFacts
{
    bool reachable = false;
    uint32_t ha = 0;
    int64_t serverId = 0;
    int64_t port = 0;

    bool masterRole() const;
    bool failoverEnabled() const;
    bool readOnly() const;
};
serverFacts readServerFacts(connMgr* mgr);

/* ----- rows ---------------------------------------------------------------------------------- */

// Row i of the list as text (a number as its decimal value), "" past the end.
std::string recordText(const connRecords& rows, size_t i);
_tstring recordTextWide(const connRecords& rows, size_t i);
// Row i as a number, 0 past the end.
int64_t recordNumber(const connRecords& rows, size_t i);

/* ----- readers ------------------------------------------------------------------------------------ */

// The slave hosts the master reports (each row's text up to its first tab),
// joined with ",".
_tstring slaveHostList(connMgr* mgr);
// Replaces param.slaves by the current master's list; with isMaster, also
// reads whether that server holds the master role.
void loadSlavesFromMaster(failOverParam& param, bool* isMaster = nullptr);
// The file, position and GTID text at which the server's binary log stands.
void readMasterPosition(connMgr* mgr, binlogPos& pos);
// Code with "file:position gtid".
void notifyPosition(haNotify* notify, int code, const binlogPos& pos);
std::string positionText(const binlogPos& pos);
bool isMariadb(const databasePtr& db);
// The first channel whose Master_Host is the host (letter case ignored).
std::string channelOfMaster(connMgr* mgr, const _tstring& host);
// The server's HA word (statusvars row 7; its bits in connectionRecord.h),
// 0 when it is not there.
int haWord(connMgr* mgr);

// What the slave status of one channel says, by column.
struct slaveState
{
    bool present = false;   // the server replicates on that channel
    std::string masterHost;
    std::string readFile;   // Master_Log_File
    uint64_t readPos = 0;   // Read_Master_Log_Pos
    std::string execFile;   // Relay_Master_Log_File
    uint64_t execPos = 0;   // Exec_Master_Log_Pos
    bool ioRunning = false;
    bool sqlRunning = false;
    bool ioRunningAnyCase = false;  // "Yes" in any letter case
    bool sqlRunningAnyCase = false;
    int64_t lastIoErrno = 0;
    int64_t lastSqlErrno = 0;
    std::string gtidIoPos;   // MariaDB: the GTIDs received
    std::string gtidSlavePos; // MariaDB: the GTIDs applied
    bool autoPosition = false; // MySQL
    bool usingGtid = false;    // MariaDB: it replicates by GTID
    int64_t masterPort = 0;
    int64_t masterServerId = 0; // the server the receiver reached
    std::string lastIoError;
    std::string lastSqlError;
    size_t rows = 0;
};
// Throws with the caption when the manager's status is not 0.
slaveState readSlaveState(connMgr* mgr, const std::string& channel, const _TCHAR* caption);
// The same without a status check: an unreadable status reads as no slave.
slaveState readSlaveStateQuiet(connMgr* mgr, const std::string& channel);
// A database row of inUseDatabases: a transaction is open on it.
bool recordInTransaction(const connRecords& rows, size_t i);
// Byte-wise comparison of log file names (a proper prefix is lower):
// the file and position a are at or past b.
bool logAtOrPast(const std::string& fileA, uint64_t posA, const std::string& fileB, uint64_t posB);
// The SQL thread has applied everything the IO thread received.
bool appliedAllReceived(const slaveState& s);

// MySQL: GTID mode on (extendedvars row 0).
bool mysqlGtidMode(connMgr* mgr);
// The GTID state of the server's binary log (extendedvars row 4): for
// MariaDB the last GTID of every domain and server id, for MySQL the
// executed set. Throws "extendedvars" when it cannot be read.
std::string gtidBinlogState(connMgr* mgr);
// The transactions of a MariaDB GTID state that another state lacks, as
// text ("" when it lacks none): per domain and server id the range of
// sequence numbers beyond what the other holds ("0-101-4..0-101-6" or
// "0-101-6").
std::string missingTransactions(const std::string& holder, const std::string& other);
// The GTID set for a MySQL slave with channels: the master's set and the
// entries of other servers' UUIDs from another channel's executed set.
std::string mysqlGtidSet(const std::string& masterSet, const std::string& ownChannel, connMgr* mgr);
// The gtid_slave_pos for a MariaDB slave: the master's GTID and the
// entries of other domains that the slave holds.
std::string mariaGtidPosition(const binlogPos* pos, connMgr* mgr);
// The text of a GTID set entry before its first ':' ("" without one).
std::string gtidUuid(const std::string& entry);

} // namespace replication
