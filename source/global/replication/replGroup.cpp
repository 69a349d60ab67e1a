/*
 * Moves the master role to another server of a replication group, either from a living master
 * (switchOverTo) or after its loss (failOverTo). Both go through promoteAndRepoint, which promotes
 * the new master first and then points the other servers at it. Changes that must be reversible
 * put a way back into m_undo, which runs newest first on a throw and is cleared on success.
 * m_hosts, m_managers and the opened databases share one index, so an unreachable host keeps a
 * place in each. masterConnection holds the old master's session, whose transaction block freezes
 * the final log position.
 */
#include "replGroup.h"
#include "replCommand.h"

#include <zelk/db/protocol/vrel/client/connMgr.h>
#include <zelk/db/protocol/vrel/client/nstable.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/platform.h>

#include <algorithm>
#include <cstdlib>

namespace replication
{

using zelk::db::protocol::vrel::client::nstable;

namespace
{
unsigned int limitFromEnvironment(const char* name, unsigned int fallback)
{
    const char* v = std::getenv(name);
    if (v && *v)
    {
        char* end = nullptr;
        const unsigned long ms = std::strtoul(v, &end, 10);
        // The value counts only if the whole text is a number: "15000" gives 15000, while "15s"
        // stops at the "s" and gives the fallback. An unset or empty variable gives the fallback
        // too.
        if (end && !*end) return (unsigned int)ms;
    }
    return fallback;
}

_tstring displayName(const databasePtr& db)
{
    // A null database or one without a URI leaves both parts empty, so the name shown is empty
    // rather than a failure.
    _tstring host, port;
    parseUriHostPort(db && db->uri() ? _tstring(db->uri()) : _tstring(), host, port);
    return port.empty() ? host : host + _T(":") + port;
}

// A manager of its own on the host, for the steps that must work whatever
// became of the command's connections.
template <class F> void withManager(const _tstring& host, const hostInfo& credentials, F f)
{
    databasePtr db = createDatabasePtr();
    connMgrPtr mgr = connectManager(host, credentials, true, db);
    f(mgr);
}

void setRoleOf(const connMgrPtr& mgr, int role)
{
    // Role 1 is master and 0 is slave. The call gives no result of its own; a refusal shows only
    // in the manager's status, which the next line turns into a throw.
    mgr->setRole(role);
    checkManagerStatus(mgr, _T("setRole"));
}

void setFailoverOf(const connMgrPtr& mgr, bool enable)
{
    mgr->setEnableFailover(enable);
    checkManagerStatus(mgr, _T("setEnableFailOver"));
}

_tstring text(const std::string& s) { return fromUtf8(s); }
_tstring number(long long n) { return fromUtf8(std::to_string(n)); }
} // namespace

// The limits are in milliseconds: one minute for open transactions to end and for received log to
// be applied, 20 seconds for a repointed slave to start.
unsigned int drainWaitLimitMs() { return limitFromEnvironment("QM_ROLECTL_DRAIN_MS", 60000); }
unsigned int applyWaitLimitMs() { return limitFromEnvironment("QM_ROLECTL_APPLY_MS", 60000); }
unsigned int replicationWaitLimitMs() { return limitFromEnvironment("QM_ROLECTL_REPLICATION_MS", 20000); }

/* ----- undoLog -------------------------------------------------------------------------------- */

void undoLog::add(const _tstring& host, const _tstring& what, std::function<void()> undo)
{
    // The closure runs after the function that adds it may have returned, so it should hold copies
    // of what it needs. The one that refers to a local object is run by the catch block of
    // switchOverTo, while that object still exists.
    m_steps.push_back({host, what, std::move(undo)});
}

// Undoes the steps in reverse order, since a later step was built on the state that earlier ones
// left.
void undoLog::run()
{
    while (!m_steps.empty())
    {
        step s = std::move(m_steps.back());
        // The step leaves the list before it runs, so a failing one is not tried again and a
        // second call of run finds only what is left.
        m_steps.pop_back();
        bool done = false;
        // A failed undo is reported and does not stop the others. Its exception must not get out
        // either, because run is called from a destructor and from catch blocks.
        try
        {
            s.undo();
            done = true;
        }
        catch (...)
        {
        }
        if (!m_notify) continue;
        m_notify->setHostName(s.host.c_str());
        m_notify->onUpdate(done ? HA_OK : HA_NG, ((done ? _T("undone: ") : _T("could not undo: ")) + s.what).c_str());
    }
}

/* ----- replicationGroup ----------------------------------------------------------------------- */

replicationGroup::replicationGroup(std::vector<_tstring>& hosts, failOverParam& param, haNotify* notify,
                                   const std::vector<_tstring>& unreachable)
    : m_hosts(hosts), m_channel(param.newMaster.channel), m_master(param.master), m_notify(notify),
      m_masterAlive(!(param.flags & FO_FAILOVER)), m_noDemote((param.flags & FO_NO_DEMOTE) != 0),
      m_applyWaitMs(applyWaitLimitMs()), m_replicationWaitMs(replicationWaitLimitMs()), m_skip(unreachable),
      m_undo(notify)
{
    // Gives m_managers the order of hosts, which lets one index serve both.
    for (const _tstring& h : hosts) addHost(h);
}

replicationGroup::~replicationGroup()
{
    // The undo steps still need the connections and the protection of the locks, so they come
    // first. The managers go before the databases they were made on.
    m_undo.run();
    haUnlockAll();
    m_managers.clear();
    m_databases.clear();
}

void replicationGroup::addHost(const _tstring& host)
{
    // The database is stored in any case, next to a manager that may stay unconnected. Leaving out
    // a dead host altogether would shift the index of the hosts after it.
    databasePtr db = createDatabasePtr();
    m_databases.push_back(db);
    // A host the caller found dead is left out unasked: a failover waits
    // on no dead host twice.
    if (!m_masterAlive && std::find(m_skip.begin(), m_skip.end(), host) != m_skip.end())
        m_managers.push_back(createManager(db));
    else
        m_managers.push_back(connectManager(host, m_master, m_masterAlive, db));
}

void replicationGroup::openDatabase(size_t i, const _tstring& host, std::vector<databasePtr>& list)
{
    // a failover does not try again a host it could not reach
    if (!m_masterAlive && (i >= m_managers.size() || !isManagerOpen(m_managers[i])))
    {
        // The null entry keeps the list in step with m_hosts; promoteAndRepoint passes over it.
        list.push_back(databasePtr());
        return;
    }
    databasePtr db = openMysqlDatabase(host, m_master.user, m_master.password, false);
    list.push_back(db);
    // With a living master every host has to open, and a failure throws. In a failover the entry
    // stays in the list unopened and is passed over later.
    if (m_masterAlive) checkDatabaseStatus(db, _T("database connect open"));
}

void replicationGroup::openAllDatabases(std::vector<databasePtr>& list)
{
    for (size_t i = 0; i < m_hosts.size(); ++i) openDatabase(i, m_hosts[i], list);
}

void replicationGroup::haLockAll()
{
    // Set before the first lock is taken: if one host fails half way, haUnlockAll still reaches
    // those already locked. A manager that addHost appends later lies beyond this count and is not
    // unlocked.
    m_lockedCount = m_managers.size();
    for (const connMgrPtr& m : m_managers)
    {
        if (!isManagerOpen(m)) continue;
        m->haLock();
        checkManagerStatus(m, _T("haLock"));
    }
}

void replicationGroup::haUnlockAll()
{
    // Goes backwards from the last locked index: a count of 3 visits 2, 1, 0 and a count of 0
    // visits none. The status is not checked, as this also runs in the destructor.
    for (size_t i = m_lockedCount; i-- > 0;)
        if (i < m_managers.size() && isManagerOpen(m_managers[i])) m_managers[i]->haUnlock();
    m_lockedCount = 0;
}

void replicationGroup::setEnableFailoverAll(bool enable)
{
    for (const connMgrPtr& m : m_managers)
    {
        if (!isManagerOpen(m)) continue;
        m->setEnableFailover(enable);
        checkManagerStatus(m, _T("setEnableFailOver"));
    }
}

void replicationGroup::setMasterRole(const connMgrPtr& mgr) { setRoleOf(mgr, 1); }

std::vector<_tstring> replicationGroup::unreachableHosts() const
{
    std::vector<_tstring> out;
    // Both bounds are needed: promoteAndRepoint appends the old master's manager, which has no
    // entry in m_hosts.
    for (size_t i = 0; i < m_hosts.size() && i < m_managers.size(); ++i)
        if (!isManagerOpen(m_managers[i])) out.push_back(m_hosts[i]);
    return out;
}

// Gives the index of the chosen host, -1 when no reachable host replicates, or -2 when a slave has
// failover switched off.
int replicationGroup::chooseNewMaster()
{
    // The best candidate has received the most of the old master's log:
    // what it received but has not applied yet is applied before it takes
    // over, so nothing any slave received is lost.
    std::string bestFile;
    uint64_t bestPos = 0;
    int best = -1;
    for (size_t i = 0; i < m_managers.size(); ++i)
    {
        connMgr* m = m_managers[i].get();
        if (!isManagerOpen(m_managers[i])) continue;
        // A server that replicates from nobody (an old master made read
        // only after an earlier failover, say) is no candidate, and its
        // setting no slave's.
        const slaveState s = readSlaveStateQuiet(m, m_channel);
        if (!s.present) continue;
        const connRecords& vars = m->statusvars();
        // One slave with the setting off ends the search at once, even if a candidate was found
        // before it. A server that gives too few status records is not held back by this test.
        if (vars.size() > 7 && !(recordNumber(vars, 7) & zelk::db::quillomar::connection::HA_FAILOVER_ENABLED)) return -2;
        const uint64_t pos = s.readPos & 0xffffffffull;
        // File names compare as text, and a later file wins whatever its position: after
        // bin.000009 at 900, a slave at bin.000010 and 4 is taken. Within one file the higher
        // position wins, and on a tie the earlier host stays.
        const int c = bestFile.compare(s.readFile);
        if (best < 0 || c < 0 || (c == 0 && pos > bestPos))
        {
            best = (int)i;
            bestFile = s.readFile;
            bestPos = pos;
        }
    }
    return best;
}

// The manager reaches the new master by its host, while the slaves will be given the port from the
// command. If the two name different servers, the slaves would follow the wrong one, so this is
// checked before anything changes.
void checkNewMasterPort(const replicationInfo& newMaster, const serverFacts& facts, const _TCHAR* option)
{
    // Nothing can be compared when the command gave no port or the server reported none.
    if (newMaster.port.empty() || !facts.port) return;
    if (std::strtoll(newMaster.port.c_str(), nullptr, 10) == facts.port) return;
    zelk::rtl::throwException(
        0, (_T("The new master ") + newMaster.host + _T(" is the server of MySQL port ") + number(facts.port) +
            _T(", not of port ") + text(newMaster.port) + _T(" as ") + option +
            _T(" says.\nNothing was changed; give the port of the server that host reaches."))
               .c_str());
}

void replicationGroup::switchOverTo(replicationInfo& newMaster, int index, bool readOnly)
{
    const connMgrPtr newMgr = m_managers[index];
    // Read before the first change: these facts are later handed to the old master, and the undo
    // steps restore from them.
    const serverFacts newFacts = readServerFacts(newMgr.get());
    checkNewMasterPort(newMaster, newFacts, _T("-P"));
    const hostInfo& old = m_master;
    // Declared outside the try block so that it still exists when the catch block runs the undo
    // steps, one of which calls it.
    masterConnection master(old, drainWaitLimitMs());
    const serverFacts oldFacts = readServerFacts(master.manager().get());
    binlogPos pos;
    try
    {
        // From here until the new master holds the role the old master takes
        // no write: read_only stops the autocommit writes of ordinary users,
        // the transaction block every begin.
        setReadOnly(old, old.host, true);
        // Puts back the value found at the start, so a master that was read only before stays so.
        // The capture copies the host data, although old is a reference.
        m_undo.add(old.host, _T("set READ_ONLY=1"), [old, ro = oldFacts.readOnly()] { setReadOnly(old, old.host, ro); });
        master.setRole(0);
        m_undo.add(old.host, _T("set role=SLAVE"),
                   [old] { withManager(old.host, old, [](const connMgrPtr& m) { setRoleOf(m, 1); }); });
        if (m_notify)
        {
            m_notify->setHostName(old.host.c_str());
            m_notify->onUpdate(HA_SET_ROLE_SLAVE, _T(""));
            m_notify->onUpdate(HA_WAITING_TRX, _T(""));
        }
        // The block is held by the session that took it: that session alone
        // lifts it (another connection could not).
        m_undo.add(old.host, _T("transaction block"), [&master] { master.unlockTrx(); });
        // The undo for the block is already in place here, because this call takes the block and
        // may then throw while waiting. If the block was never taken, unlockTrx does nothing. On
        // return pos holds the final position of the old master's log.
        master.waitForTransactions(pos);
        notifyPosition(m_notify, HA_WAIT_TRX_DONE, pos);

        // With a position the new master runs exactly up to it, and the old master is given it as
        // its starting point.
        promoteAndRepoint(newMaster, index, &pos);

        // Each role keeps its settings: the two servers exchange them.
        setFailoverOf(newMgr, oldFacts.failoverEnabled());
        m_undo.add(newMaster.host, _T("failover setting"), [newMgr, on = newFacts.failoverEnabled()] {
            setFailoverOf(newMgr, on);
        });
        setFailoverOf(master.manager(), newFacts.failoverEnabled());
        m_undo.add(old.host, _T("failover setting"), [old, on = oldFacts.failoverEnabled()] {
            withManager(old.host, old, [on](const connMgrPtr& m) { setFailoverOf(m, on); });
        });
        // The old master takes over the read-only state of the server it changes places with: if
        // the new master was a writable slave and no option was given, it becomes writable again.
        const bool oldStaysReadOnly = readOnly || newFacts.readOnly();
        if (!oldStaysReadOnly)
        {
            // A writable slave must keep no session that still takes it for
            // the master: they connect again, through the new master's name.
            master.endClientConnections();
            setReadOnly(old, old.host, false);
        }
        // The block is lifted only after the read-only state is settled and the old sessions are
        // ended, so that no waiting client can begin a transaction on the old master in between.
        master.unlockTrx();
        // Comes after the repointing, since it drops the replication settings that the undo step
        // for stop slave would start again.
        finishNewMaster(newMaster, index);
        // The new master takes writes last: nothing written to it is ever
        // taken back.
        setReadOnly(old, newMaster.host, readOnly ? false : oldFacts.readOnly());
        if (readOnly && m_notify)
        {
            m_notify->setHostName(newMaster.host.c_str());
            m_notify->onUpdate(HA_READ_ONLY_OFF, _T(""));
        }
        // From here the switch stands. Without this the destructor would take it all back.
        m_undo.clear();
    }
    catch (...)
    {
        // Has to run here and not in the destructor, because the step that lifts the transaction
        // block uses the local master object.
        m_undo.run();
        throw;
    }
}

void replicationGroup::failOverTo(replicationInfo& newMaster, int index, bool readOnly)
{
    const serverFacts newFacts = readServerFacts(m_managers[index].get());
    checkNewMasterPort(newMaster, newFacts, _T("-a"));
    try
    {
        // A lost master gives no final position; the null makes promoteNewMaster apply what the
        // new master has received instead.
        promoteAndRepoint(newMaster, index, nullptr);
        finishNewMaster(newMaster, index);
        if (readOnly)
        {
            // Uses the session that promoteAndRepoint left open in m_openDbs, so that call must
            // have come first.
            const short st = execStatement(m_openDbs[index], "set global read_only=OFF");
            if (st) nstable::throwError(_T("read_only off"), st);
            if (m_notify)
            {
                m_notify->setHostName(newMaster.host.c_str());
                m_notify->onUpdate(HA_READ_ONLY_OFF, _T(""));
            }
        }
        // Success: the destructor must find no steps to take back.
        m_undo.clear();
    }
    catch (...)
    {
        m_undo.run();
        throw;
    }
}

void replicationGroup::promoteAndRepoint(replicationInfo& newMaster, int index, const binlogPos* pos)
{
    m_openDbs.clear();
    openAllDatabases(m_openDbs);
    std::vector<databasePtr>& dbs = m_openDbs;
    if (dbs.empty()) return;
    // The new master is the one host that cannot be missing. The others may be absent in a
    // failover and are passed over in the loop below.
    if (!dbs[index] || !dbs[index]->isOpened()) checkDatabaseStatus(dbs[index], _T("database connect open"));
    // The server id is what later proves that a slave reached this very server and not another one
    // behind the same host name.
    const int64_t newMasterId = readServerFacts(m_managers[index].get()).serverId;
    // The promotion comes before any repointing: if it fails, no other server has been touched
    // yet.
    promoteNewMaster(newMaster, pos, dbs[index], m_managers[index]);
    if (m_masterAlive && !m_noDemote)
    {
        // Appends a manager for the old master, which the repoint call below takes as
        // m_managers.back().
        addHost(m_master.host);
        databasePtr oldDb = openMysqlDatabase(m_master.host, m_master.user, m_master.password, true);
        checkDatabaseStatus(oldDb, _T("database connect open"));
        // The old master was replicating from nobody and so has no slave position to go on from;
        // it is given pos. The slaves in the loop get null and go on from their own GTID state.
        repoint(newMaster, pos, oldDb, m_managers.back(), newMasterId, true);
    }
    for (size_t i = 0; i < dbs.size(); ++i)
    {
        // Leaves out the new master itself and the hosts that could not be opened.
        if ((int)i == index || !dbs[i] || !dbs[i]->isOpened()) continue;
        // A server that replicates from nobody (an old master made read
        // only after an earlier failover) may hold transactions the others
        // lack: demote_to_slave, which checks that, brings it back.
        if (!m_masterAlive && !readSlaveStateQuiet(m_managers[i].get(), m_channel).present)
        {
            if (m_notify)
            {
                m_notify->setHostName(m_hosts[i].c_str());
                m_notify->onUpdate(HA_MESSAGE, _T(": replicates from no master, left as it is"));
            }
            continue;
        }
        repoint(newMaster, nullptr, dbs[i], m_managers[i], newMasterId, false);
    }
}

void replicationGroup::promoteNewMaster(replicationInfo& newMaster, const binlogPos* pos, const databasePtr& db,
                                        const connMgrPtr& mgr)
{
    replNodeInfo node;
    node.target = newMaster;
    node.kind = isMariadb(db) ? NODE_KIND_MARIADB : NODE_KIND_MYSQL;
    if (m_masterAlive)
    {
        // With a living master the channel is the one under which this server follows it. It is
        // written back into newMaster, so that finishNewMaster later resets the same channel.
        node.target.channel = channelOfMaster(mgr.get(), m_master.host);
        newMaster.channel = node.target.channel;
    }
    if (m_notify)
    {
        m_notify->setHostName(newMaster.host.c_str());
        m_notify->onUpdate(HA_PROMOTE, _T(""));
        m_notify->onUpdate(HA_PROMOTE_CHANNEL, fromUtf8(node.target.channel).c_str());
    }
    replServer server(node, mgr.get(), db);
    // A failover first applies what the new master received, and changes
    // nothing when it cannot.
    if (!pos) server.waitAppliedAll(m_applyWaitMs);
    // Stops replication before the role changes, so that the server does not go on taking the old
    // master's log while it already counts as master.
    server.stopSlave(false);
    // It keeps its replication settings until every server follows it, so
    // that replicating again is all it takes to go back.
    m_undo.add(newMaster.host, _T("stop slave"), [db, start = server.impl().startSlave()] { runStatement(db, start); });
    // Both undo closures hold copies of the handles, and the start statement is kept as text
    // because the local server object is gone by then.
    setMasterRole(mgr);
    m_undo.add(newMaster.host, _T("set role=MASTER"), [mgr] { setRoleOf(mgr, 0); });
    if (m_notify) m_notify->onUpdate(HA_SET_ROLE_MASTER, _T(""));
    if (pos)
    {
        // Replication starts again only to cover the gap up to pos, which is final because the old
        // master is blocked. A false result is not an error here: waitUntil then judges by the
        // slave's actual state.
        server.startSlaveUntil(pos);
        if (m_notify) m_notify->onUpdate(HA_WAITING_UNTIL, _T(""));
        server.waitUntil(pos);
        notifyPosition(m_notify, HA_WAIT_UNTIL_DONE, *pos);
        // The until condition ends only the applier; the receiver still runs and has to be stopped
        // as well.
        server.stopSlave(false);
        if (m_notify) m_notify->onUpdate(HA_STOP_SLAVE, _T(""));
    }
}

void replicationGroup::finishNewMaster(const replicationInfo& newMaster, int index)
{
    // Builds a new replServer because the one used for the promotion is gone. On MariaDB its
    // constructor makes newMaster's channel the session's default again, so that the reset hits
    // the right connection.
    replNodeInfo node;
    node.target = newMaster;
    node.kind = isMariadb(m_openDbs[index]) ? NODE_KIND_MARIADB : NODE_KIND_MYSQL;
    replServer server(node, m_managers[index].get(), m_openDbs[index]);
    server.resetSlaveAll();
}

void replicationGroup::repoint(replicationInfo& newMaster, const binlogPos* pos, const databasePtr& db,
                               const connMgrPtr& mgr, int64_t newMasterId, bool wasMaster)
{
    const _tstring display = displayName(db);
    const std::string channel = channelOfMaster(mgr.get(), m_master.host);
    // Taken before anything is changed, because the undo step needs the former master's host and
    // port.
    const slaveState before = readSlaveStateQuiet(mgr.get(), channel);
    const int kind = isMariadb(db) ? NODE_KIND_MARIADB : NODE_KIND_MYSQL;
    // The way back: replicate from where it did before (by GTID, with the
    // credentials it has now: the group's replication user serves every
    // server), or, for the old master, from nobody.
    auto undo = [db, mgr, kind, channel, wasMaster, before] {
        replNodeInfo back;
        back.kind = kind;
        back.target.channel = channel;
        back.target.host = fromUtf8(before.masterHost);
        // Port 0 means that none was reported; the clause then names no port.
        if (before.masterPort) back.target.port = std::to_string(before.masterPort);
        replServer server(back, mgr.get(), db);
        server.stopSlave(true);
        // A server that did not replicate before has no master to go back to, so its new settings
        // are simply removed.
        if (wasMaster || !before.present)
        {
            server.resetSlaveAll();
            return;
        }
        server.switchMaster();
        runStatement(db, server.impl().startAllSlaves());
    };
    // Registered before the work, unlike the steps that consist of one call: repointSlave runs
    // several statements and may throw after some of them have taken effect.
    m_undo.add(display, _T("pointed at the new master"), undo);
    repointSlave(m_master, newMaster, pos, m_notify, db, mgr);
    // start slave returns before the receiver has connected, so its success does not show that
    // replication works.
    checkReplicatesFrom(mgr, channel, display, newMasterId, m_replicationWaitMs);
}

void repointSlave(const hostInfo& currentMaster, replicationInfo& newMaster, const binlogPos* pos,
                  haNotify* notify, const databasePtr& db, const connMgrPtr& mgr)
{
    const _tstring display = displayName(db);
    replNodeInfo node;
    node.target = newMaster;
    node.kind = isMariadb(db) ? NODE_KIND_MARIADB : NODE_KIND_MYSQL;
    // Looks up the channel under which this server follows the current master, since each server
    // may have named it differently; the node is a copy, so newMaster keeps its own.
    node.target.channel = channelOfMaster(mgr.get(), currentMaster.host);
    if (notify)
    {
        notify->setHostName(display.c_str());
        notify->onUpdate(HA_CHANNEL_NAME, fromUtf8(node.target.channel).c_str());
    }
    replServer server(node, mgr.get(), db);
    // Stops all connections, not just this channel: MariaDB lets the GTID position be set only
    // when no slave runs. For that reason all of them are started again below.
    server.stopSlave(true);
    if (notify) notify->onUpdate(HA_STOP_SLAVE_ALL, _T(""));
    if (pos)
    {
        server.changeMaster(pos);
        if (notify) notify->onUpdate(HA_CHANGE_MASTER_POS, fromAnsi(pos->gtid ? pos->gtid : "").c_str());
    }
    else
    {
        // No position is given, so the slave goes on from its own GTID state. A server without
        // GTIDs makes this throw.
        server.switchMaster();
        if (notify) notify->onUpdate(HA_CHANGE_MASTER_GTID, _T("slave_pos"));
    }
    runStatement(db, server.impl().startAllSlaves());
    if (notify) notify->onUpdate(HA_START_SLAVE, _T(""));
}

void checkReplicatesFrom(const connMgrPtr& mgr, const std::string& channel, const _tstring& display,
                         int64_t masterId, unsigned int waitMs)
{
    const unsigned long long end = zelk::rtl::tickCount64() + waitMs;
    for (;;)
    {
        // Suppose the new master has id 2. A slave that reports 0 has not named its master yet and
        // is asked again, one that reports 3 with its receiver running throws, and one that
        // reports 2 with both threads running ends the wait.
        const slaveState s = readSlaveStateQuiet(mgr.get(), channel);
        // The receiver names the server it reached once it runs.
        if (s.present && s.ioRunning && masterId && s.masterServerId && s.masterServerId != masterId)
            zelk::rtl::throwException(
                0, (display + _T(" replicates from the server with id ") + number(s.masterServerId) +
                    _T(", not from the new master (id ") + number(masterId) +
                    _T(")): the port it was given names another server."))
                       .c_str());
        // Without a known id of the new master, two running threads have to be enough.
        if (s.present && s.ioRunning && s.sqlRunning && (!masterId || s.masterServerId == masterId)) return;
        // A recorded error ends the wait at once, with the server's own text, instead of letting
        // the time run out.
        if (s.lastIoErrno)
            zelk::rtl::throwException(0, (display + _T(": replication from the new master fails (receiver error ") +
                                          number(s.lastIoErrno) + _T(": ") + text(s.lastIoError) + _T(")."))
                                             .c_str());
        if (s.lastSqlErrno)
            zelk::rtl::throwException(0, (display + _T(": replication from the new master fails (applier error ") +
                                          number(s.lastSqlErrno) + _T(": ") + text(s.lastSqlError) + _T(")."))
                                             .c_str());
        if (zelk::rtl::tickCount64() >= end)
            zelk::rtl::throwException(
                0, (display + _T(": replication from the new master did not start in time (receiver ") +
                    (s.ioRunning ? _T("running") : _T("not running")) + _T(", applier ") +
                    (s.sqlRunning ? _T("running") : _T("not running")) + _T(")."))
                       .c_str());
        zelk::rtl::sleepMs(50);
    }
}

void setReadOnly(const hostInfo& credentials, const _tstring& host, bool on)
{
    // Opens a session of its own for this one statement, so it works from an undo step whatever
    // has become of the other connections.
    databasePtr db = openMysqlDatabase(host, credentials.user, credentials.password, true);
    checkDatabaseStatus(db, on ? _T("read_only ON") : _T("read_only off"));
    const short st = execStatement(db, on ? "set global read_only=ON" : "set global read_only=OFF");
    if (st) nstable::throwError(on ? _T("read_only ON") : _T("read_only off"), st);
}

/* ----- masterConnection --------------------------------------------------------------------- */

masterConnection::masterConnection(const hostInfo& host, unsigned int drainWaitMs)
    : m_db(createDatabasePtr()), m_host(host), m_drainWaitMs(drainWaitMs)
{
    m_mgr = getMasterMgr(m_db, host);
}

masterConnection::~masterConnection() { close(); }

void masterConnection::close()
{
    // Lifts the block without a status check, because the destructor calls this. m_locked keeps it
    // from touching a block that this session does not hold.
    if (m_locked && m_mgr) m_mgr->setTrxBlock(false);
    m_locked = false;
    m_mgr.reset();
    m_db.reset();
}

void masterConnection::lockTrx()
{
    m_mgr->setTrxBlock(true);
    checkManagerStatus(m_mgr, _T("Master trx lock"));
    // Set only after the server has confirmed the block, so that a refused one is not lifted
    // later.
    m_locked = true;
}

void masterConnection::unlockTrx()
{
    // Makes a second call harmless: the normal path, the undo step and close may all try to lift
    // the block. If lifting fails, m_locked stays true and close tries again.
    if (!m_locked) return;
    m_mgr->setTrxBlock(false);
    checkManagerStatus(m_mgr, _T("Master trx unlock"));
    m_locked = false;
}

bool masterConnection::setRole(int role)
{
    m_mgr->setRole(role);
    checkManagerStatus(m_mgr, _T("setRole"));
    return true;
}

void masterConnection::endClientConnections()
{
    // The ids are copied first, since the rows belong to the manager and the calls that follow go
    // through the same manager.
    std::vector<int64_t> ids;
    {
        const connRecords& rows = m_mgr->connections();
        checkManagerStatus(m_mgr, _T("connections"));
        for (size_t i = 0; i < rows.size(); ++i) ids.push_back(recordNumber(rows, i));
    }
    // The status is not checked here, so one session that cannot be ended does not keep the rest
    // connected.
    for (int64_t id : ids) m_mgr->postDisconnectOne(id);
}

void masterConnection::waitForTransactions(binlogPos& pos)
{
    // The block comes first: with no new transaction able to begin, the open ones can only become
    // fewer.
    lockTrx();
    const unsigned long long end = zelk::rtl::tickCount64() + m_drainWaitMs;
    for (;;)
    {
        std::vector<int64_t> ids;
        {
            // Sessions the server cannot list are no sessions without
            // transactions.
            const connRecords& rows = m_mgr->connections();
            checkManagerStatus(m_mgr, _T("connections"));
            for (size_t i = 0; i < rows.size(); ++i) ids.push_back(recordNumber(rows, i));
        }
        if (ids.empty()) break;
        int64_t pending = 0;
        size_t used = 0;
        for (int64_t id : ids)
        {
            // This short rest before each query is the only pause in the loop.
            zelk::rtl::sleepMs(1);
            const connRecords& dbs = m_mgr->inUseDatabases(id);
            checkManagerStatus(m_mgr, _T("inUseDatabases"));
            int64_t s = 0;
            for (size_t j = 0; j < dbs.size(); ++j)
            {
                // pending serves only as a test for zero. Each database in a transaction lowers s,
                // and s is added again for each database after it: two in transactions give -1,
                // then -3. As s is never positive, sessions cannot cancel each other out.
                if (recordInTransaction(dbs, j)) --s;
                pending += s;
            }
            used += dbs.size();
            // A session that has databases open but no transaction is ended, so that used can fall
            // to 0 in a later round. One with a transaction is left to finish.
            if (s == 0 && dbs.size()) m_mgr->postDisconnectOne(id);
        }
        // Having no transactions is not enough: the wait goes on until no session has a database
        // in use.
        if (pending == 0 && used == 0) break;
        if (zelk::rtl::tickCount64() >= end)
            zelk::rtl::throwException(
                0, _T("Transactions on the master did not end in time.\nThe master keeps its role."));
    }
    // Read only when the sessions are done and the block still holds, so nothing of theirs can
    // follow this position. The new master is run up to it.
    readMasterPosition(m_mgr.get(), pos);
}

} // namespace replication
