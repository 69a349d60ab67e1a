#include "roleCommands.h"
#include "replCommand.h"
#include "replGroup.h"

#include <zelk/db/protocol/vrel/client/connMgr.h>
#include <zelk/db/protocol/vrel/client/nstable.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/strutil.h>

#include <algorithm>
#include <optional>

namespace replication
{

using zelk::db::protocol::vrel::client::nstable;

void switchOver(failOverParam& param, haNotify* notify)
{
    if (param.flags & FO_SLAVES_FROM_MASTER) loadSlavesFromMaster(param);
    param.flags &= ~FO_FAILOVER;
    failOver(param, notify);
}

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
    binlogPos pos;
    const bool readOnly = (param.flags & FO_READ_ONLY) != 0;
    if (notify)
    {
        notify->setHostName(_T(""));
        notify->onUpdate(HA_SLAVE_LIST, param.slaves.c_str());
    }
    replicationGroup group(hosts, param, notify);
    group.haLockAll();
    // Declared after the group, so that they end before it: the write access
    // comes back before the group gives the old master its role back.
    std::optional<readOnlyGuard> readOnlyKeeper;
    if (!failover)
    {
        if (index < 0) zelk::rtl::throwException(0, _T("Invalid new Master."));
        readOnlyKeeper.emplace(param.master, readOnly);
        masterConnection master(param.master, drainWaitLimitMs());
        master.setRole(0);
        group.setOldMasterDemoted();
        if (notify)
        {
            notify->setHostName(param.master.host.c_str());
            notify->onUpdate(HA_SET_ROLE_SLAVE, _T(""));
            notify->onUpdate(HA_WAITING_TRX, _T(""));
        }
        master.waitForTransactions(pos);
        notifyPosition(notify, HA_WAIT_TRX_DONE, pos);
        master.close();
    }
    else
    {
        index = group.chooseNewMaster();
        if (index == -2) zelk::rtl::throwException(0, _T("Failover is disabled."));
        if (index < 0 || index >= (int)hosts.size()) zelk::rtl::throwException(0, _T("Invalid new Master."));
        param.newMaster.host = hosts[index];
        param.newMaster.port = lookupMysqlPort(toUtf8(hosts[index]), param.portMap);
    }
    try
    {
        group.promoteAndRepoint(param.newMaster, index, failover ? nullptr : &pos, readOnly);
    }
    catch (...)
    {
        // The old master stays read-only once another server holds the role.
        if (readOnlyKeeper && group.newMasterPromoted()) readOnlyKeeper->dismiss();
        throw;
    }
    if (readOnlyKeeper) readOnlyKeeper->dismiss();
}

void demoteToSlave(failOverParam& param, haNotify* notify)
{
    compatibleModeGuard mode;
    databasePtr db = openMysqlDatabase(param.master.host, param.master.user, param.master.password, false);
    if (notify) notify->setHostName(param.master.host.c_str());
    databasePtr mgrDb = createDatabasePtr();
    connMgrPtr mgr = getMasterMgr(mgrDb, param.master);
    mgr->setRole(0);
    checkManagerStatus(mgr, _T("setRoleMaster"));
    if (notify) notify->onUpdate(HA_SET_ROLE_SLAVE, _T(""));
    repointSlave(param.master, param.newMaster, nullptr, notify, db, mgr);
}

void setEnableFailOver(failOverParam& param, bool enable)
{
    if (param.flags & FO_SLAVES_FROM_MASTER) loadSlavesFromMaster(param);
    std::vector<_tstring> hosts = splitList(param.slaves);
    param.flags &= ~FO_FAILOVER;
    replicationGroup group(hosts, param, nullptr);
    group.setEnableFailoverAll(enable);
}

void setServerRole(failOverParam& param, int role)
{
    masterConnection master(param.master, drainWaitLimitMs());
    master.setRole(role);
}

bool probeHaLock(const connMgrPtr& mgr, haNotify* notify)
{
    const bool locked = isManagerOpen(mgr) && mgr->haLock();
    if (locked) mgr->haUnlock();
    if (notify) notify->onUpdate(locked ? HA_OK : HA_NG, _T("HA lock"));
    return locked;
}

int healthCheck(failOverParam& param, haNotify* notify)
{
    int errors = 0;
    compatibleModeGuard mode;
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
    for (const _tstring& host : reported)
    {
        databasePtr db = createDatabasePtr();
        connMgrPtr mgr = connectManager(host, param.master, false, db);
        setHost(_T(""));
        notifyText(HA_MESSAGE, _T(""));
        setHost(host);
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
        const std::string channel = isManagerOpen(mgr) ? channelOfMaster(mgr.get(), param.master.host) : "";
        notifyText(HA_CHANNEL_NAME, fromUtf8(channel));
        const slaveState s = isManagerOpen(mgr) ? readSlaveStateQuiet(mgr.get(), channel) : slaveState();
        if (s.rows <= 21)
        {
            notifyText(HA_NG, _T("Can not read slave status."));
            ++errors;
            continue;
        }
        notifyText(s.sqlRunningAnyCase ? HA_OK : HA_NG, _T("SQL thread running"));
        notifyText(s.ioRunningAnyCase ? HA_OK : HA_NG, _T("IO thread running"));
        errors += !s.sqlRunningAnyCase + !s.ioRunningAnyCase;
        notifyText(HA_SQL_DELAY, fromUtf8(std::to_string((long long)s.readPos - (long long)s.execPos)));
    }
    return errors;
}

} // namespace replication
