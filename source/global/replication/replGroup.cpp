#include "replGroup.h"
#include "replCommand.h"

#include <zelk/db/protocol/vrel/client/connMgr.h>
#include <zelk/db/protocol/vrel/client/nstable.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/platform.h>

#include <cstdlib>

namespace replication
{

using zelk::db::protocol::vrel::client::nstable;

namespace
{
unsigned int limitFromEnvironment(const char* name)
{
    const char* v = std::getenv(name);
    if (v && *v)
    {
        char* end = nullptr;
        const unsigned long ms = std::strtoul(v, &end, 10);
        if (end && !*end) return (unsigned int)ms;
    }
    return 60000;
}
} // namespace

unsigned int drainWaitLimitMs() { return limitFromEnvironment("QM_ROLECTL_DRAIN_MS"); }
unsigned int applyWaitLimitMs() { return limitFromEnvironment("QM_ROLECTL_APPLY_MS"); }

/* ----- replicationGroup ----------------------------------------------------------------------- */

replicationGroup::replicationGroup(std::vector<_tstring>& hosts, failOverParam& param, haNotify* notify)
    : m_hosts(hosts), m_channel(param.newMaster.channel), m_master(param.master), m_notify(notify),
      m_masterAlive(!(param.flags & FO_FAILOVER)), m_noDemote((param.flags & FO_NO_DEMOTE) != 0),
      m_applyWaitMs(applyWaitLimitMs())
{
    for (const _tstring& h : hosts) addHost(h);
}

replicationGroup::~replicationGroup()
{
    haUnlockAll();
    restoreMasterRole();
    m_managers.clear();
    m_databases.clear();
}

void replicationGroup::addHost(const _tstring& host)
{
    databasePtr db = createDatabasePtr();
    m_databases.push_back(db);
    m_managers.push_back(connectManager(host, m_master, m_masterAlive, db));
}

void replicationGroup::openDatabase(const _tstring& host, std::vector<databasePtr>& list)
{
    databasePtr db = openMysqlDatabase(host, m_master.user, m_master.password, false);
    list.push_back(db);
    if (m_masterAlive) checkDatabaseStatus(db, _T("database connect open"));
}

void replicationGroup::openAllDatabases(std::vector<databasePtr>& list)
{
    for (const _tstring& h : m_hosts) openDatabase(h, list);
}

void replicationGroup::haLockAll()
{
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

void replicationGroup::setMasterRole(const connMgrPtr& mgr)
{
    mgr->setRole(1);
    checkManagerStatus(mgr, _T("setRole"));
    m_newMasterPromoted = true;
    // without a living old master there is no role to give back
    if (!m_masterAlive || m_noDemote) m_oldMasterDemoted = true;
}

void replicationGroup::undoMasterRole(const connMgrPtr& mgr)
{
    if (!m_newMasterPromoted) return;
    mgr->setRole(0);
    m_newMasterPromoted = false;
    if (!m_masterAlive || m_noDemote) m_oldMasterDemoted = false;
}

void replicationGroup::restoreMasterRole()
{
    if (m_newMasterPromoted == m_oldMasterDemoted) return;
    try
    {
        databasePtr db = createDatabasePtr();
        connMgrPtr mgr = connectManager(m_master.host, m_master, m_masterAlive, db);
        mgr->setRole(1);
    }
    catch (...)
    {
    }
}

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
        const connRecords& vars = m->statusvars();
        if (vars.size() > 7 && !(recordNumber(vars, 7) & zelk::db::quillomar::connection::HA_FAILOVER_ENABLED)) return -2;
        const slaveState s = readSlaveStateQuiet(m, m_channel);
        if (!s.present) continue;
        const uint64_t pos = s.readPos & 0xffffffffull;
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

void replicationGroup::promoteAndRepoint(replicationInfo& newMaster, int index, const binlogPos* pos,
                                         bool readOnly)
{
    std::vector<databasePtr> dbs;
    openAllDatabases(dbs);
    if (dbs.empty()) return;
    promoteNewMaster(newMaster, pos, readOnly, dbs[index], m_managers[index]);
    if (m_masterAlive && !m_noDemote)
    {
        addHost(m_master.host);
        databasePtr oldDb = openMysqlDatabase(m_master.host, m_master.user, m_master.password, true);
        repoint(newMaster, pos, oldDb, m_managers.back());
    }
    for (size_t i = 0; i < dbs.size(); ++i)
    {
        if ((int)i == index || !dbs[i] || !dbs[i]->isOpened()) continue;
        repoint(newMaster, nullptr, dbs[i], m_managers[i]);
    }
}

void replicationGroup::promoteNewMaster(replicationInfo& newMaster, const binlogPos* pos, bool readOnly,
                                        const databasePtr& db, const connMgrPtr& mgr)
{
    replNodeInfo node;
    node.target = newMaster;
    node.kind = isMariadb(db) ? NODE_KIND_MARIADB : NODE_KIND_MYSQL;
    if (m_masterAlive)
    {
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
    server.stopSlave(false);
    try
    {
        setMasterRole(mgr);
        if (m_notify) m_notify->onUpdate(HA_SET_ROLE_MASTER, _T(""));
        if (pos)
        {
            server.startSlaveUntil(pos);
            if (m_notify) m_notify->onUpdate(HA_WAITING_UNTIL, _T(""));
            server.waitUntil(pos);
            notifyPosition(m_notify, HA_WAIT_UNTIL_DONE, *pos);
            server.stopSlave(false);
            if (m_notify) m_notify->onUpdate(HA_STOP_SLAVE, _T(""));
        }
        server.resetSlaveAll();
    }
    catch (...)
    {
        // Not yet a master: it gives the role back and replicates again, so
        // that the group's end restores the old master.
        try
        {
            undoMasterRole(mgr);
            execStatement(db, server.impl().startSlave());
        }
        catch (...)
        {
        }
        throw;
    }
    if (readOnly)
    {
        const short st = execStatement(db, "set global read_only=OFF");
        if (st) nstable::throwError(_T("read_only off"), st);
        if (m_notify) m_notify->onUpdate(HA_READ_ONLY_OFF, _T(""));
    }
}

void replicationGroup::repoint(replicationInfo& newMaster, const binlogPos* pos, const databasePtr& db,
                               const connMgrPtr& mgr)
{
    repointSlave(m_master, newMaster, pos, m_notify, db, mgr);
}

void repointSlave(const hostInfo& currentMaster, replicationInfo& newMaster, const binlogPos* pos,
                  haNotify* notify, const databasePtr& db, const connMgrPtr& mgr)
{
    _tstring host, port;
    parseUriHostPort(db->uri() ? _tstring(db->uri()) : _tstring(), host, port);
    const _tstring display = port.empty() ? host : host + _T(":") + port;
    replNodeInfo node;
    node.target = newMaster;
    node.kind = isMariadb(db) ? NODE_KIND_MARIADB : NODE_KIND_MYSQL;
    node.target.channel = channelOfMaster(mgr.get(), currentMaster.host);
    if (notify)
    {
        notify->setHostName(display.c_str());
        notify->onUpdate(HA_CHANNEL_NAME, fromUtf8(node.target.channel).c_str());
    }
    replServer server(node, mgr.get(), db);
    server.stopSlave(true);
    if (notify) notify->onUpdate(HA_STOP_SLAVE_ALL, _T(""));
    if (pos)
    {
        server.changeMaster(pos);
        if (notify) notify->onUpdate(HA_CHANGE_MASTER_POS, fromAnsi(pos->gtid ? pos->gtid : "").c_str());
    }
    else
    {
        server.switchMaster();
        if (notify) notify->onUpdate(HA_CHANGE_MASTER_GTID, _T("slave_pos"));
    }
    runStatement(db, server.impl().startAllSlaves());
    if (notify) notify->onUpdate(HA_START_SLAVE, _T(""));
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
    if (m_locked && m_mgr) m_mgr->setTrxBlock(false);
    m_locked = false;
    m_mgr.reset();
    m_db.reset();
}

void masterConnection::lockTrx()
{
    m_mgr->setTrxBlock(true);
    checkManagerStatus(m_mgr, _T("Master trx lock"));
    m_locked = true;
}

bool masterConnection::setRole(int role)
{
    m_mgr->setRole(role);
    checkManagerStatus(m_mgr, _T("setRole"));
    return true;
}

void masterConnection::waitForTransactions(binlogPos& pos)
{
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
            zelk::rtl::sleepMs(1);
            const connRecords& dbs = m_mgr->inUseDatabases(id);
            checkManagerStatus(m_mgr, _T("inUseDatabases"));
            int64_t s = 0;
            for (size_t j = 0; j < dbs.size(); ++j)
            {
                if (recordInTransaction(dbs, j)) --s;
                pending += s;
            }
            used += dbs.size();
            if (s == 0 && dbs.size()) m_mgr->postDisconnectOne(id);
        }
        if (pending == 0 && used == 0) break;
        if (zelk::rtl::tickCount64() >= end)
            zelk::rtl::throwException(
                0, _T("Transactions on the master did not end in time.\nThe master keeps its role."));
    }
    readMasterPosition(m_mgr.get(), pos);
    if (m_locked) m_mgr->setTrxBlock(false);
    m_locked = false;
}

/* ----- readOnlyGuard ----------------------------------------------------------------------------- */

readOnlyGuard::readOnlyGuard(const hostInfo& host, bool readOnly)
{
    if (!readOnly) return;
    // The connection ends here: the drain that follows must find no
    // database of the role manager's open on the master.
    databasePtr db = openMysqlDatabase(host.host, host.user, host.password, true);
    checkDatabaseStatus(db, _T("read_only ON"));
    const short st = execStatement(db, "set global read_only=ON");
    if (st) nstable::throwError(_T("read_only ON"), st);
    m_host = &host;
}

readOnlyGuard::~readOnlyGuard()
{
    if (!m_host) return;
    try
    {
        databasePtr db = openMysqlDatabase(m_host->host, m_host->user, m_host->password, true);
        if (db && db->isOpened()) execStatement(db, "set global read_only=OFF");
    }
    catch (...)
    {
    }
}

} // namespace replication
