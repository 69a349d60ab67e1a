/*
 * Builds the replication SQL for one server, runs it, and watches the slave's state where a
 * finished statement does not yet prove the result. replServer asks the server for its version and
 * GTID mode; makeReplImpl picks from these the builder whose text is then sent by execStatement,
 * which returns a status, or by runStatement, which throws on a nonzero one. Derived builders
 * mostly extend the text of their base, so a change in replImpl reaches the MySQL and MariaDB
 * forms too. A builder keeps only a pointer to its node, which must outlive it. Replication has to
 * be stopped before changeMaster or switchMaster.
 */
#include "replCommand.h"
#include "replState.h"

#include <zelk/db/protocol/vrel/client/nstable.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/platform.h>

#include <cstdio>

namespace replication
{

using zelk::db::protocol::vrel::client::nstable;

// The client library's statuses of server errors: the MySQL error + 25000.
const short ST_UNTIL_NOT_SLAVE = 26200;   // 1200: the server is not configured as slave
const short ST_UNTIL_NEEDS_GTID = 26949;  // 1949: until by file and position on a GTID slave
const short ST_MY57_NO_CHANNEL = 28074;   // 3074: no replication channel of that name
const short ST_MARIA_NO_CHANNEL = 26617;  // 1617: no master connection of that name
const short ST_NOT_OPEN = -17;

std::string sqlString(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
    {
        if (c == '\0') zelk::rtl::throwException(0, _T("A replication setting holds a NUL character."));
        // The character goes in twice, here and on the next line: O'Neil becomes 'O''Neil'.
        if (c == '\'' || c == '\\') out += c;
        out += c;
    }
    return out + "'";
}

std::string masterClause(const replNodeInfo& node)
{
    const replicationInfo& t = node.target;
    std::string host = toUtf8(t.host);
    const size_t colon = host.find(':');
    // The host may carry a port of its own, as in db1:3307. Only db1 goes into master_host, since
    // the server takes the port through master_port.
    if (colon != std::string::npos) host.resize(colon);
    std::string s = "change master to master_host=" + sqlString(host);
    if (!t.port.empty())
    {
        // a port is a number: anything else would change the statement
        for (char c : t.port)
            if (c < '0' || c > '9')
                zelk::rtl::throwException(0, _T("The replication port is not a number."));
        s += ", master_port=" + t.port;
    }
    // Without a user both credentials are left out and the server keeps those it has. The undo
    // step of replicationGroup::repoint relies on that.
    if (!t.replUser.empty())
        s += ", master_user=" + sqlString(t.replUser) + ", master_password=" + sqlString(t.replPassword);
    if (!t.option.empty()) s += "," + t.option;
    return s;
}

namespace
{
// A null position gives an empty file name and position 0 instead of failing.
std::string filePosition(const binlogPos* pos)
{
    return "master_log_file=" + sqlString(pos ? pos->filename : "") +
           ", master_log_pos=" + std::to_string(pos ? pos->pos : 0);
}

std::string gtidText(const binlogPos* pos) { return pos && pos->gtid ? pos->gtid : ""; }
} // namespace

/* ----- replImpl: classic file and position ---------------------------------------- */

bool replImpl::isIgnoreError(short) const { return false; }

void replImpl::skipError(const databasePtr& db, const char*)
{
    // Passes over one event group at the next start of the applier. The server accepts the setting
    // only while the applier is stopped.
    runStatement(db, "set global sql_slave_skip_counter=1");
}

// Nothing to prepare here: file and position travel inside the change master statement itself.
void replImpl::setGtidPosition(const databasePtr&, const binlogPos*, connMgr*) {}
std::string replImpl::stopSlave() const { return "stop slave"; }
std::string replImpl::stopAllSlaves() const { return "stop slave"; }
std::string replImpl::startSlave() const { return "start slave"; }
std::string replImpl::startAllSlaves() const { return "start slave"; }
std::string replImpl::resetSlave() const { return "reset slave"; }
std::string replImpl::resetSlaveAll() const { return "reset slave all"; }
std::string replImpl::resetMaster() const { return "reset master"; }

std::string replImpl::changeMaster(const binlogPos* pos, connMgr*)
{
    return masterClause(*m_node) + ", " + filePosition(pos);
}

std::string replImpl::switchMaster(bool) const
{
    // A file and position of one master mean nothing in another server's log, and without GTIDs
    // nothing else tells where to go on. Repointing a slave without a position therefore ends
    // here.
    zelk::rtl::throwException(0, _T("No support switchMaster at this replication type."));
}

std::string replImpl::startSlaveUntil(const binlogPos* pos) const
{
    return "start slave until " + filePosition(pos);
}

std::string replImpl::startSqlThread() const { return "start slave sql_thread"; }

/* ----- replImplMy: MySQL GTID ------------------------------------------------------ */

void replImplMy::skipError(const databasePtr& db, const char* gtid)
{
    // Commits an empty transaction under the given GTID, so that the server counts it as executed
    // and the applier passes over it. gtid_next must return to automatic afterwards, or the
    // session could not go on with ordinary transactions.
    runStatement(db, "set gtid_next = " + sqlString(gtid ? gtid : ""));
    runStatement(db, "start transaction");
    runStatement(db, "commit");
    runStatement(db, "set gtid_next = automatic");
}

void replImplMy::setGtidPosition(const databasePtr& db, const binlogPos* pos, connMgr* mgr)
{
    // Rewriting the server's GTID history is destructive, so it happens only for a node of known
    // kind whose options ask for it.
    if (m_node->kind == NODE_KIND_UNKNOWN || !(m_node->local.options & HOST_OPTION_RESET_GTID_PURGED))
        return;
    // The set is worked out before the reset: if that throws, the server's logs are still
    // untouched.
    const std::string gtid = gtidString(pos, mgr);
    // Deletes the binary logs and empties the executed GTID set, so that the new gtid_purged does
    // not collide with GTIDs already recorded.
    runStatement(db, resetMaster());
    runStatement(db, "set global gtid_purged=" + sqlString(gtid));
}

std::string replImplMy::changeMaster(const binlogPos* pos, connMgr* mgr)
{
    // Only a node of known kind uses auto-positioning; an unknown one gets the file and position
    // from pos.
    if (m_node->kind == NODE_KIND_UNKNOWN) return replImpl::changeMaster(pos, mgr);
    return masterClause(*m_node) + ", master_auto_position=1";
}

std::string replImplMy::switchMaster(bool) const
{
    // currentPos plays no part: with auto-positioning the slave sends the GTIDs it has and the
    // master works out what is missing.
    return masterClause(*m_node) + ", master_auto_position=1";
}

std::string replImplMy::gtidString(const binlogPos* pos, connMgr*) { return gtidText(pos); }

/* ----- replImplMy57: MySQL with channels ------------------------------------------- */

std::string replImplMy57::suffix() const { return " for channel " + sqlString(m_node->target.channel); }
// Stopping or resetting a channel that does not exist leaves nothing to do, so checkStatus lets
// this status pass.
bool replImplMy57::isIgnoreError(short status) const { return status == ST_MY57_NO_CHANNEL; }
// The forms for all slaves are not overridden: without a channel clause MySQL applies stop slave
// and start slave to every channel.
std::string replImplMy57::stopSlave() const { return "stop slave" + suffix(); }
std::string replImplMy57::startSlave() const { return "start slave" + suffix(); }
std::string replImplMy57::resetSlave() const { return "reset slave" + suffix(); }
std::string replImplMy57::resetSlaveAll() const { return "reset slave all" + suffix(); }

std::string replImplMy57::changeMaster(const binlogPos* pos, connMgr* mgr)
{
    // The channel clause has to end the statement, so it is added after whatever the base builders
    // put together, including the user's option text.
    return replImplMy::changeMaster(pos, mgr) + suffix();
}

std::string replImplMy57::switchMaster(bool currentPos) const
{
    return replImplMy::switchMaster(currentPos) + suffix();
}

std::string replImplMy57::startSlaveUntil(const binlogPos* pos) const
{
    return replImplMy::startSlaveUntil(pos) + suffix();
}

std::string replImplMy57::startSqlThread() const { return replImplMy::startSqlThread() + suffix(); }

std::string replImplMy57::gtidString(const binlogPos* pos, connMgr* mgr)
{
    // Called through the virtual gtidString from replImplMy::setGtidPosition, so that the purged
    // set is worked out for this node's channel.
    return mysqlGtidSet(gtidText(pos), m_node->target.channel, mgr);
}

/* ----- replImplMaria: MariaDB ------------------------------------------------------- */

replImplMaria::replImplMaria(replNodeInfo* node, const databasePtr& db) : replImpl(node)
{
    // This is a session setting: it steers statements sent through db and has no effect on the
    // manager's connection. The unsuffixed statements inherited from replImpl depend on it.
    if (!node->target.channel.empty())
        runStatement(db, "set session default_master_connection=" + sqlString(node->target.channel));
}

bool replImplMaria::isIgnoreError(short status) const { return status == ST_MARIA_NO_CHANNEL; }

void replImplMaria::setGtidPosition(const databasePtr& db, const binlogPos* pos, connMgr* mgr)
{
    if (m_node->kind == NODE_KIND_UNKNOWN) return;
    // The server refuses this while a slave thread runs, so the slaves must be stopped first. It
    // sets the point from which master_use_gtid=slave_pos goes on.
    runStatement(db, "set global gtid_slave_pos=" + sqlString(mariaGtidPosition(pos, mgr)));
}

// A plain stop slave would reach only the session's default connection; MariaDB has a form of its
// own for all of them.
std::string replImplMaria::stopAllSlaves() const { return "stop all slaves"; }
std::string replImplMaria::startAllSlaves() const { return "start all slaves"; }

std::string replImplMaria::changeMaster(const binlogPos* pos, connMgr* mgr)
{
    if (m_node->kind == NODE_KIND_UNKNOWN) return replImpl::changeMaster(pos, mgr);
    return masterClause(*m_node) + ", master_use_gtid=slave_pos";
}

std::string replImplMaria::switchMaster(bool currentPos) const
{
    // current_pos also counts transactions this server wrote itself, slave_pos only those it
    // replicated.
    return masterClause(*m_node) + (currentPos ? ", master_use_gtid=current_pos" : ", master_use_gtid=slave_pos");
}

/* ----- choice and statements -------------------------------------------------------- */

std::unique_ptr<replImpl> makeReplImpl(replNodeInfo& node, const databasePtr& db,
                                       unsigned short major, unsigned short minor, char type,
                                       bool gtidMode)
{
    // Versions compare as (major, minor) pairs: MySQL 8.0 is past 5.7.
    auto before = [&](unsigned short ma, unsigned short mi) {
        // Version 8.0 against (5, 7): 8 is neither below nor equal to 5, so the answer is false
        // although minor 0 is below 7.
        return major < ma || (major == ma && minor < mi);
    };
    // A node already known as MariaDB needs no version; replServer passes zeros for it.
    if (node.kind == NODE_KIND_MARIADB) return std::make_unique<replImplMaria>(&node, db);
    // Stands before the type test on purpose: a server of type 'A' with version 5.5 also gets the
    // classic builder.
    if (major == 5 && minor < 6) return std::make_unique<replImpl>(&node);
    if (type == 'A') return std::make_unique<replImplMaria>(&node, db);
    // From 5.6 on the GTID mode decides: a server with it off is handled by file and position,
    // whatever its version.
    if (before(5, 6) || !gtidMode) return std::make_unique<replImpl>(&node);
    if (before(5, 7)) return std::make_unique<replImplMy>(&node);
    return std::make_unique<replImplMy57>(&node);
}

_tstring statementCaption(const std::string& sql)
{
    std::string shown = sql;
    const std::string clause = ", master_password='";
    const size_t at = shown.find(clause);
    // Everything after the opening quote goes, not just the password, so the option text behind it
    // is not shown either.
    if (at != std::string::npos) shown.resize(at + clause.size());
    if (shown.size() > 1023) shown.resize(1023);
    return fromUtf8(shown);
}

short execStatement(const databasePtr& db, const std::string& sql)
{
    if (db->execSql(sql.c_str())) return 0;
    return db->stat() ? db->stat() : ST_NOT_OPEN;
}

void runStatement(const databasePtr& db, const std::string& sql)
{
    const short st = execStatement(db, sql);
    if (st) nstable::throwError(statementCaption(sql).c_str(), st);
}

/* ----- replServer --------------------------------------------------------------------- */

replServer::replServer(replNodeInfo& node, connMgr* mgr, const databasePtr& db) : m_db(db), m_mgr(mgr)
{
    if (node.kind == NODE_KIND_MARIADB)
    {
        m_impl = makeReplImpl(node, db, 0, 0, 'A', false);
        return;
    }
    zelk::db::protocol::vrel::btrVersions vers{};
    db->getBtrVersion(&vers);
    if (db->stat()) nstable::throwError(_T("get slave version"), db->stat());
    const auto& v = vers.versions[1];
    bool gtidMode = false;
    // Servers before 5.6 have no GTID mode to ask for, and MariaDB has GTIDs of another kind, so
    // m_gtid stays false for both.
    if (v.type != 'A' && !(v.majorVersion == 5 && v.minorVersion < 6)) m_gtid = gtidMode = mysqlGtidMode(mgr);
    m_impl = makeReplImpl(node, db, v.majorVersion, v.minorVersion, (char)v.type, gtidMode);
    // m_gtid may be true only with a builder that uses auto-positioning; replImplMy57 passes the
    // cast because it derives from replImplMy. isUntilReached depends on this flag.
    if (!dynamic_cast<replImplMy*>(m_impl.get())) m_gtid = false;
}

replServer::~replServer() = default;

void replServer::checkStatus(short st, const _TCHAR* caption)
{
    // The builder decides which status is harmless, since a missing channel has a different error
    // number on MySQL and MariaDB.
    if (st && !m_impl->isIgnoreError(st)) nstable::throwError(caption, st);
}

void replServer::stopSlave(bool all)
{
    checkStatus(execStatement(m_db, all ? m_impl->stopAllSlaves() : m_impl->stopSlave()), _T("stop slave"));
}

void replServer::resetSlaveAll()
{
    checkStatus(execStatement(m_db, m_impl->resetSlaveAll()), _T("reset slave all"));
}

bool replServer::startSlaveUntil(const binlogPos* pos)
{
    const short st = execStatement(m_db, m_impl->startSlaveUntil(pos));
    // An answer rather than a failure: the caller learns that no until condition is in force.
    // Other errors throw.
    if (st == ST_UNTIL_NOT_SLAVE) return false;
    if (st == ST_UNTIL_NEEDS_GTID && m_impl->node().kind == NODE_KIND_MARIADB) return false;
    if (st) nstable::throwError(_T("start slave until"), st);
    return true;
}

void replServer::changeMaster(const binlogPos* pos)
{
    // The GTID position must be in place before change master, which for GTID builders names no
    // position itself.
    m_impl->setGtidPosition(m_db, pos, m_mgr);
    runStatement(m_db, m_impl->changeMaster(pos, m_mgr));
}

// Passes false, so a MariaDB slave goes on from what it replicated, not from writes of its own.
void replServer::switchMaster() { runStatement(m_db, m_impl->switchMaster(false)); }

bool replServer::isUntilReached(const binlogPos* pos)
{
    const slaveState s = readSlaveState(m_mgr, m_impl->node().target.channel, _T("slave status"));
    // A server without this replication has nothing to wait for and counts as having arrived.
    if (!s.present) return true;
    // A receiver that replicates by GTID starts again from its GTID and
    // reads up to where the applier stands anew: its position trails then.
    if (!(m_gtid && s.autoPosition) && !s.usingGtid && s.execPos > s.readPos && s.execFile == s.readFile)
        zelk::rtl::throwException(0, _T("Log position error.\nRebuild of replication is required."));
    // Reaching the position or passing it counts: the executed position is
    // in Relay_Master_Log_File, and a later file is past every position of
    // an earlier one.
    if (pos && logAtOrPast(s.execFile, s.execPos, pos->filename, pos->pos)) return true;
    // Looked at only after the position test: a receiver error no longer matters once the target
    // has been executed.
    if (!s.ioRunning && s.lastIoErrno)
        zelk::rtl::throwException(0, _T("IO thread has error(s).\nPlease retry after remove error(s)."));
    // The applier is still working towards the target, so the caller asks again. If it stands
    // short of the target, it will not get there by itself, and the throw below ends the wait.
    if (s.sqlRunning) return false;
    zelk::rtl::throwException(0, _T("SQL thread has error(s).\nPlease retry after remove error(s)."));
}

void replServer::waitUntil(const binlogPos* pos)
{
    // The old master takes no write while this runs: the position is asked
    // for every 10 ms, within the same 20 s.
    zelk::rtl::sleepMs(10);
    // 2000 rounds of 10 ms make the 20 s; the time the status queries take comes on top.
    for (int attempt = 0; attempt < 2000; ++attempt)
    {
        if (isUntilReached(pos)) return;
        zelk::rtl::sleepMs(10);
    }
    zelk::rtl::throwException(
        0, _T("The slave SQL thread could not be executeduntil the target of the log position in time"));
}

} // namespace replication

namespace replication
{

void replServer::waitAppliedAll(unsigned int waitMs)
{
    const unsigned long long end = zelk::rtl::tickCount64() + waitMs;
    bool started = false;
    for (;;)
    {
        const slaveState s = readSlaveState(m_mgr, m_impl->node().target.channel, _T("slave status"));
        if (!s.present || appliedAllReceived(s)) return;
        if (!s.sqlRunning)
        {
            // The applier is started once at most. If it stands again after that, or stands with
            // an error, another start would only repeat the failure.
            if (started || s.lastSqlErrno)
                zelk::rtl::throwException(
                    0, _T("The new master's SQL thread stopped before it applied the log it received.\n"
                          "Nothing more was changed; remove the error and retry."));
            runStatement(m_db, m_impl->startSqlThread());
            started = true;
        }
        // Tested after the state was read, so even a limit of 0 gives the server one look, and a
        // slave that has caught up succeeds.
        if (zelk::rtl::tickCount64() >= end)
            zelk::rtl::throwException(
                0, _T("The new master did not apply the log it received in time.\n"
                      "Nothing more was changed; retry when it has caught up."));
        zelk::rtl::sleepMs(100);
    }
}

} // namespace replication
