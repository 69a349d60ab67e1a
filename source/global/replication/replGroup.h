#pragma once
// The replication group of a role command and the guards that leave its
// servers consistent when the command stops halfway.
//
// replicationGroup holds an administration connection to every slave and
// their HA locks; when it ends (on every way out of the command) it releases
// the locks and, when the old master was demoted but no new master took the
// role, gives the old master its role back. masterConnection holds the
// current master's transaction block and drains the master before its
// position is taken. readOnlyGuard keeps the old master read-only while a
// switchover runs and makes it writable again when the switchover fails
// before the new master takes over. None of them holds a database of the
// master open while the master drains, so the drain never closes the role
// manager's own connections and every undo runs on a connection of its own.

#include "haNotify.h"
#include "replParams.h"
#include "replState.h"

#include <vector>

namespace replication
{

class replicationGroup
{
    std::vector<connMgrPtr> m_managers;
    std::vector<_tstring>& m_hosts;
    std::vector<databasePtr> m_databases;
    const std::string& m_channel;
    const hostInfo& m_master;
    haNotify* m_notify;
    size_t m_lockedCount = 0;
    bool m_masterAlive;
    bool m_noDemote;
    bool m_oldMasterDemoted = false;
    bool m_newMasterPromoted = false;
    unsigned int m_applyWaitMs;

    void restoreMasterRole();
    void openDatabase(const _tstring& host, std::vector<databasePtr>& list);

public:
    replicationGroup(std::vector<_tstring>& hosts, failOverParam& param, haNotify* notify);
    ~replicationGroup();
    replicationGroup(const replicationGroup&) = delete;
    replicationGroup& operator=(const replicationGroup&) = delete;

    void addHost(const _tstring& host);
    void openAllDatabases(std::vector<databasePtr>& list);
    void haLockAll();
    void haUnlockAll();
    void setEnableFailoverAll(bool enable);
    void setMasterRole(const connMgrPtr& mgr);
    // Takes back a master role that setMasterRole gave, for a promotion that
    // failed before the new master was complete.
    void undoMasterRole(const connMgrPtr& mgr);

    // The index of the new master in the host list: the slave that has
    // received the most of the old master's log; -2 when a slave has
    // failover disabled, -1 when none qualifies.
    int chooseNewMaster();
    void promoteAndRepoint(replicationInfo& newMaster, int index, const binlogPos* pos, bool readOnly);
    void promoteNewMaster(replicationInfo& newMaster, const binlogPos* pos, bool readOnly,
                          const databasePtr& db, const connMgrPtr& mgr);
    void repoint(replicationInfo& newMaster, const binlogPos* pos, const databasePtr& db,
                 const connMgrPtr& mgr);

    size_t size() const { return m_managers.size(); }
    const connMgrPtr& manager(size_t i) const { return m_managers[i]; }
    bool masterAlive() const { return m_masterAlive; }
    void setOldMasterDemoted() { m_oldMasterDemoted = true; }
    bool newMasterPromoted() const { return m_newMasterPromoted; }
};

// Points one server at the new master: stops all its replication, changes
// its master (from pos, else by GTID) and starts it again.
void repointSlave(const hostInfo& currentMaster, replicationInfo& newMaster, const binlogPos* pos,
                  haNotify* notify, const databasePtr& db, const connMgrPtr& mgr);

class masterConnection
{
    databasePtr m_db;
    connMgrPtr m_mgr;
    const hostInfo& m_host;
    bool m_locked = false;
    unsigned int m_drainWaitMs;

public:
    masterConnection(const hostInfo& host, unsigned int drainWaitMs);
    ~masterConnection();
    masterConnection(const masterConnection&) = delete;
    masterConnection& operator=(const masterConnection&) = delete;

    const connMgrPtr& manager() const { return m_mgr; }
    void lockTrx();
    bool setRole(int role);
    // Blocks new transactions, waits until no client connection holds a
    // database (idle ones are asked to close, open transactions are waited
    // for, drainWaitMs at most), takes the position and lifts the block.
    void waitForTransactions(binlogPos& pos);
    // Closes the administration connection (lifting a block still held).
    void close();
};

class readOnlyGuard
{
    const hostInfo* m_host = nullptr;

public:
    // With readOnly the server is set read_only=ON at once.
    readOnlyGuard(const hostInfo& host, bool readOnly);
    ~readOnlyGuard();
    readOnlyGuard(const readOnlyGuard&) = delete;
    readOnlyGuard& operator=(const readOnlyGuard&) = delete;
    // The switchover went through: read_only stays ON.
    void dismiss() { m_host = nullptr; }
};

// Time limits, in milliseconds, from the environment (QM_ROLECTL_DRAIN_MS,
// QM_ROLECTL_APPLY_MS), 60 s each otherwise.
unsigned int drainWaitLimitMs();
unsigned int applyWaitLimitMs();

} // namespace replication
