/*
 * Moves the master role between servers, turns a former master into a slave, and checks or fences
 * the servers of a group. A planned switch and a failover share one path, failOver, which locks
 * the group before it picks or changes anything. After a failover, the hosts that did not answer
 * are left in param for fenceUnreachable, which waits for them and makes them read only. The
 * parameters are in and out: the slave list, the flags, the new master and the unreachable hosts
 * may differ after a call.
 */
#include "roleCommands.h"
#include "replCommand.h"
#include "replGroup.h"

#include <zelk/db/protocol/vrel/client/connMgr.h>
#include <zelk/db/protocol/vrel/client/nstable.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/platform.h>
#include <zelk/rtl/strutil.h>

#include <algorithm>

namespace replication
{

using zelk::db::protocol::vrel::client::nstable;

void switchOver(failOverParam& param, haNotify* notify)
{
    // The list then comes from the current master, which has to answer: getMasterMgr throws
    // otherwise. The caller's own list is overwritten.
    if (param.flags & FO_SLAVES_FROM_MASTER) loadSlavesFromMaster(param);
    // Clearing the flag is what makes failOver take the planned branch, with the new master the
    // caller named. The change stays in param after the call.
    param.flags &= ~FO_FAILOVER;
    failOver(param, notify);
}

// For a planned switch the new master must be one of the listed slaves; for a failover the group
// chooses it and the choice is written back to param. Errors are thrown, so param.unreachable is
// updated only when failOverTo has returned.
void failOver(failOverParam& param, haNotify* notify)
{
    compatibleModeGuard mode;
    if (param.slaves.empty()) zelk::rtl::throwException(0, _T("No slave host(s)."));
    std::vector<_tstring> hosts = splitList(param.slaves);
    const bool failover = (param.flags & FO_FAILOVER) != 0;
    int index = -1;
    if (!failover)
        for (size_t i = 0; i < hosts.size() && index < 0; ++i)
            if (hosts[i] == param.newMaster.host) index = (int)i;
    const bool readOnly = (param.flags & FO_READ_ONLY) != 0;
    if (notify)
    {
        notify->setHostName(_T(""));
        notify->onUpdate(HA_SLAVE_LIST, param.slaves.c_str());
    }
    // Hosts known to be dead are passed on only for a failover; a planned switch starts with an
    // empty list.
    replicationGroup group(hosts, param, notify, failover ? param.knownDead : std::vector<_tstring>());
    // The locks come before the choice and before any role change, so that another run that takes
    // the same locks cannot move the roles in between.
    group.haLockAll();
    if (!failover)
    {
        if (index < 0) zelk::rtl::throwException(0, _T("Invalid new Master."));
        group.switchOverTo(param.newMaster, index, readOnly);
        return;
    }
    index = group.chooseNewMaster();
    // -2 is kept apart from the other invalid results so that the user learns that failover is
    // switched off rather than that no candidate was found.
    if (index == -2) zelk::rtl::throwException(0, _T("Failover is disabled."));
    if (index < 0 || index >= (int)hosts.size()) zelk::rtl::throwException(0, _T("Invalid new Master."));
    param.newMaster.host = hosts[index];
    // The group chose only a host, so its MySQL port has to be looked up before slaves can be
    // pointed at it.
    param.newMaster.port = lookupMysqlPort(toUtf8(hosts[index]), param.portMap);
    group.failOverTo(param.newMaster, index, readOnly);
    // Copied out while the group still exists; fenceUnreachable works from this list later.
    param.unreachable = group.unreachableHosts();
}

namespace
{
// The settings a server that becomes a slave of newMgr takes: those of the
// new master's other slaves (the group's), else the new master's own.
serverFacts slaveSettingsOf(const connMgrPtr& newMgr, const _tstring& newMaster, const hostInfo& credentials,
                            int64_t ownId, _tstring& from)
{
    const serverFacts master = readServerFacts(newMgr.get());
    from = newMaster;
    // Slaves are tried in the order the new master reports them, and the first usable one decides.
    // Its host goes into from, so that the caller can name the source of the settings.
    for (const _tstring& host : splitList(slaveHostList(newMgr.get())))
    {
        databasePtr db = createDatabasePtr();
        connMgrPtr mgr = connectManager(host, credentials, false, db);
        const serverFacts f = readServerFacts(mgr.get());
        // Servers are told apart by id, not by name, because the same server can be listed under
        // another host name. The server being demoted may already be in this list and must not
        // copy its own old settings.
        if (!f.reachable || f.serverId == ownId || f.serverId == master.serverId) continue;
        from = host;
        return f;
    }
    return master;
}
} // namespace

// The order matters: connect to both servers and check the port, stop writes, give up the role,
// prove that nothing would be lost, and only then repoint. A failure before setReadOnly has
// changed nothing on the server; a later one can leave it read only, which is preferred to two
// writable masters.
void demoteToSlave(failOverParam& param, haNotify* notify)
{
    compatibleModeGuard mode;
    databasePtr db = openMysqlDatabase(param.master.host, param.master.user, param.master.password, false);
    if (notify) notify->setHostName(param.master.host.c_str());
    databasePtr mgrDb = createDatabasePtr();
    connMgrPtr mgr = getMasterMgr(mgrDb, param.master);
    // The database status is looked at only after getMasterMgr, whose message tells a refused
    // login from a host that does not answer.
    checkDatabaseStatus(db, _T("database connect open"));
    databasePtr newDb = createDatabasePtr();
    // The new master is reached with the old master's user and password, so that account has to
    // exist on both servers. Strict, because nothing below works without this connection.
    connMgrPtr newMgr = connectManager(param.newMaster.host, param.master, true, newDb);
    const serverFacts own = readServerFacts(mgr.get());
    const serverFacts newFacts = readServerFacts(newMgr.get());
    checkNewMasterPort(param.newMaster, newFacts, _T("-P"));
    // Read only first: what it still wrote now would be lost, or would
    // split it from its new master.
    setReadOnly(param.master, param.master.host, true);
    mgr->setRole(0);
    checkManagerStatus(mgr, _T("setRoleMaster"));
    if (notify) notify->onUpdate(HA_SET_ROLE_SLAVE, _T(""));
    // Compared only after the server went read only, so that ordinary clients cannot add
    // transactions behind the check. Each state comes from its own manager and is returned as a
    // string, so neither request disturbs the other.
    const std::string missing = missingTransactions(gtidBinlogState(mgr.get()), gtidBinlogState(newMgr.get()));
    if (!missing.empty())
        zelk::rtl::throwException(
            0, (param.master.host + _T(" holds transactions that its new master ") + param.newMaster.host +
                _T(" lacks: ") + fromUtf8(missing) +
                _T(".\nIt stays read only and is not pointed at the new master: apply those transactions ")
                _T("there or rebuild the server from the new master."))
                   .c_str());
    // It replicates from what it holds on: its own binary log.
    binlogPos ownPos;
    readMasterPosition(mgr.get(), ownPos);
    repointSlave(param.master, param.newMaster, &ownPos, notify, db, mgr);
    checkReplicatesFrom(mgr, channelOfMaster(mgr.get(), param.master.host), param.master.host, newFacts.serverId,
                        replicationWaitLimitMs());
    // A slave now: it takes the settings of the group's slaves.
    _tstring from;
    const serverFacts settings = slaveSettingsOf(newMgr, param.newMaster.host, param.master, own.serverId, from);
    mgr->setEnableFailover(settings.failoverEnabled());
    checkManagerStatus(mgr, _T("setEnableFailOver"));
    // Read only stays on if the caller asks for it or the model server has it. It was already set
    // above, so only the opposite case needs a call.
    const bool readOnly = (param.flags & FO_READ_ONLY) || settings.readOnly();
    if (!readOnly) setReadOnly(param.master, param.master.host, false);
    if (notify)
    {
        notify->setHostName(param.master.host.c_str());
        notify->onUpdate(HA_OK, ((settings.failoverEnabled() ? _T("Failover is enabled, as on ")
                                                              : _T("Failover is disabled, as on ")) +
                                 from)
                                    .c_str());
        notify->onUpdate(HA_OK, readOnly ? _T("READ_ONLY=1") : _T("READ_ONLY=0"));
    }
}

void setEnableFailOver(failOverParam& param, bool enable)
{
    if (param.flags & FO_SLAVES_FROM_MASTER) loadSlavesFromMaster(param);
    std::vector<_tstring> hosts = splitList(param.slaves);
    // The group below receives param, so the flag is cleared first: switching the setting on or
    // off is not a failover.
    param.flags &= ~FO_FAILOVER;
    replicationGroup group(hosts, param, nullptr);
    group.setEnableFailoverAll(enable);
}

void setServerRole(failOverParam& param, int role)
{
    masterConnection master(param.master, drainWaitLimitMs());
    master.setRole(role);
}

// Takes the lock and gives it back at once, purely to learn whether it can be had. A manager that
// is not open counts as failing, so callers need no check of their own.
bool probeHaLock(const connMgrPtr& mgr, haNotify* notify)
{
    const bool locked = isManagerOpen(mgr) && mgr->haLock();
    if (locked) mgr->haUnlock();
    if (notify) notify->onUpdate(locked ? HA_OK : HA_NG, _T("HA lock"));
    return locked;
}

// Returns the number of problems found and goes on after each, so one run reports them together.
// An unreachable master is the exception: loadSlavesFromMaster throws and there is no count.
int healthCheck(failOverParam& param, haNotify* notify)
{
    int errors = 0;
    compatibleModeGuard mode;
    // Taken before loadSlavesFromMaster replaces param.slaves; afterwards the command line's list
    // would be gone.
    const std::vector<_tstring> given = splitList(param.slaves);
    bool isMaster = false;
    loadSlavesFromMaster(param, &isMaster);
    const std::vector<_tstring> reported = splitList(param.slaves);
    auto notifyText = [&](int code, const _tstring& text) {
        if (notify) notify->onUpdate(code, text.c_str());
    };
    auto setHost = [&](const _tstring& host) {
        if (notify) notify->setHostName(host.c_str());
    };
    setHost(_T(""));
    if (!given.empty())
    {
        if (given.size() != reported.size())
        {
            _TCHAR buf[256];
            zelk::rtl::tcsprintf(buf, 256, _T("slaves count(%u) not equal real slave count(%u)"),
                                 (unsigned)given.size(), (unsigned)reported.size());
            notifyText(HA_MESSAGE, buf);
            errors = 1;
        }
        // Copies are sorted so that order does not matter, then compared place by place. Given
        // a,b,c and reported a,c, the counts differ (1) and b meets c (1), so errors is 2.
        std::vector<_tstring> a = given, b = reported;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        {
            if (a[i] == b[i]) continue;
            _TCHAR buf[1024];
            zelk::rtl::tcsprintf(buf, 1024,
                                 _T("Unmatch host name beetween the command line and slaveHosts of master.\n")
                                     _T("   command line=%s : master detect=%s"),
                                 a[i].c_str(), b[i].c_str());
            notifyText(HA_MESSAGE, buf);
            ++errors;
        }
    }
    notifyText(HA_SLAVE_LIST, param.slaves);
    setHost(param.master.host);
    if (isMaster)
        notifyText(HA_OK, _T("Role = Master"));
    else
    {
        notifyText(HA_NG, _T("Role = Slave"));
        ++errors;
    }
    {
        databasePtr db = createDatabasePtr();
        connMgrPtr mgr = connectManager(param.master.host, param.master, false, db);
        if (!probeHaLock(mgr, notify)) ++errors;
    }
    // Every server named on the command line is walked as well: a slave
    // that cannot reach its master is missing from the master's list.
    std::vector<_tstring> walked = reported;
    // Only hosts the master did not report are added, so a server named in both lists is walked
    // once.
    for (const _tstring& host : given)
        if (std::find(walked.begin(), walked.end(), host) == walked.end()) walked.push_back(host);
    for (const _tstring& host : walked)
    {
        databasePtr db = createDatabasePtr();
        connMgrPtr mgr = connectManager(host, param.master, false, db);
        // An empty message without a host name separates this server's block from the previous one
        // in the output.
        setHost(_T(""));
        notifyText(HA_MESSAGE, _T(""));
        setHost(host);
        // A server that could not be reached reads as word 0. It then counts three errors:
        // failover disabled, no HA lock and no slave status. It is not called a second master,
        // because its facts say unreachable.
        const int ha = isManagerOpen(mgr) ? haWord(mgr.get()) : 0;
        if (ha & zelk::db::quillomar::connection::HA_MASTER_ROLE)
        {
            notifyText(HA_NG, _T("Role = Master"));
            ++errors;
        }
        else
            notifyText(HA_OK, _T("Role = Slave"));
        if (ha & zelk::db::quillomar::connection::HA_FAILOVER_ENABLED)
            notifyText(HA_OK, _T("Failover is enabled"));
        else
        {
            notifyText(HA_NG, _T("Failover is disabled"));
            ++errors;
        }
        if (!probeHaLock(mgr, notify)) ++errors;
        // With no matching channel the name is empty, and the status is then read with that empty
        // name.
        const std::string channel = isManagerOpen(mgr) ? channelOfMaster(mgr.get(), param.master.host) : "";
        notifyText(HA_CHANNEL_NAME, fromUtf8(channel));
        const slaveState s = isManagerOpen(mgr) ? readSlaveStateQuiet(mgr.get(), channel) : slaveState();
        // Exec_Master_Log_Pos is row 21, so at least 22 rows are needed before the lines below
        // mean anything.
        if (s.rows <= 21)
        {
            notifyText(HA_NG, _T("Can not read slave status."));
            ++errors;
            // A writable server that replicates from nobody is a second
            // master (an old one that came back after a failover, say).
            const serverFacts f = isManagerOpen(mgr) ? readServerFacts(mgr.get()) : serverFacts();
            if (f.reachable && !f.readOnly())
            {
                notifyText(HA_NG, _T("Writable and replicates from no master: a second master"));
                ++errors;
            }
            // Without a status the thread and delay lines would only repeat the same problem, so
            // the next server follows.
            continue;
        }
        notifyText(s.sqlRunningAnyCase ? HA_OK : HA_NG, _T("SQL thread running"));
        notifyText(s.ioRunningAnyCase ? HA_OK : HA_NG, _T("IO thread running"));
        // Each stopped thread adds one: 0, 1 or 2 errors.
        errors += !s.sqlRunningAnyCase + !s.ioRunningAnyCase;
        notifyText(HA_SQL_DELAY, fromUtf8(std::to_string((long long)s.readPos - (long long)s.execPos)));
    }
    return errors;
}

// Polls the hosts a failover could not reach, so that an old master that comes back stops taking
// writes. Each host leaves the list once it answered, whatever came of it; those left at the end
// are reported as not made read only.
void fenceUnreachable(const failOverParam& param, haNotify* notify, unsigned int seconds)
{
    compatibleModeGuard mode;
    std::vector<_tstring> waiting;
    // The new master must stay writable, so it is never fenced even if it is in the list.
    for (const _tstring& host : param.unreachable)
        if (host != param.newMaster.host) waiting.push_back(host);
    // The limit is tested only between rounds, so 0 seconds still gives every host one try, and a
    // slow round can run past the end.
    const unsigned long long end = zelk::rtl::tickCount64() + 1000ull * seconds;
    while (!waiting.empty())
    {
        for (size_t i = 0; i < waiting.size();)
        {
            databasePtr db = createDatabasePtr();
            connMgrPtr mgr = connectManager(waiting[i], param.master, false, db);
            const serverFacts f = readServerFacts(mgr.get());
            if (!f.reachable)
            {
                // The index moves on only here: after an erase the next host has slid into place
                // i, and advancing as well would skip it.
                ++i;
                continue;
            }
            if (notify) notify->setHostName(waiting[i].c_str());
            try
            {
                // A server that is read only and holds no master role takes
                // no write as a master: a slave that was down, say.
                if (f.masterRole() || !f.readOnly())
                {
                    // Read only comes before the role change: if setRole then fails, the server
                    // has at least been asked to stop taking writes.
                    setReadOnly(param.master, waiting[i], true);
                    if (f.masterRole())
                    {
                        mgr->setRole(0);
                        checkManagerStatus(mgr, _T("setRole"));
                    }
                    if (notify) notify->onUpdate(HA_OK, _T("answers again: set READ_ONLY=1 and role=SLAVE"));
                }
            }
            catch (const zelk::rtl::exception& e)
            {
                if (notify) notify->onUpdate(HA_NG, (_T("answers again, but was not made read only: ") +
                                                     _tstring(zelk::rtl::exceptionMessage(e)))
                                                        .c_str());
            }
            waiting.erase(waiting.begin() + (long)i);
        }
        // Leaving here avoids a last second of sleep once nothing is waiting or the time is up.
        if (waiting.empty() || zelk::rtl::tickCount64() >= end) break;
        zelk::rtl::sleepMs(1000);
    }
    if (notify)
        for (const _tstring& host : waiting)
        {
            notify->setHostName(host.c_str());
            notify->onUpdate(HA_NG, _T("did not answer in time: not made read only"));
        }
}

} // namespace replication
