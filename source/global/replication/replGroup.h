#pragma once
// The replication group of a role command and what leaves its servers as
// they were when the command stops halfway.
//
// replicationGroup holds an administration connection to every slave and
// their HA locks, and an undo log: every change a switchover or a failover
// makes is written there with the step that takes it back, and when the
// command fails the log runs newest first, so that the group is as it was
// (the old master the master, writable as before, every slave replicating
// from it). A role change either completes or is taken back.
//
// masterConnection holds the current master's transaction block and drains
// the master before its position is taken. The drain never closes the role
// manager's own connections: none of them holds a database of the master
// while it runs, and every later step on the master opens a connection of
// its own.
//
// Replication a command starts is checked before the command goes on: the
// receiver and the applier must run and the receiver must have reached the
// intended master (by its server id), within QM_ROLECTL_REPLICATION_MS.

#include "haNotify.h"
#include "replParams.h"
#include "replState.h"

#include <functional>
#include <vector>

namespace replication
{

// Steps to take back, newest first.
class undoLog
{
    struct step
    {
        _tstring host;
        _tstring what;
        std::function<void()> undo;
    };
    std::vector<step> m_steps;
    haNotify* m_notify;

public:
    explicit undoLog(haNotify* notify) : m_notify(notify) {}
    ~undoLog() { run(); }
    undoLog(const undoLog&) = delete;
    undoLog& operator=(const undoLog&) = delete;

    void add(const _tstring& host, const _tstring& what, std::function<void()> undo);
    // Takes every step back, newest first; a step that fails is reported
    // (code 18) and the others still run.
    void run();
    // The command completed: nothing is taken back.
    void clear() { m_steps.clear(); }
};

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
    unsigned int m_applyWaitMs;
    unsigned int m_replicationWaitMs;
    // Hosts the command must not wait on (the caller found them dead).
    std::vector<_tstring> m_skip;
    // The "mysql" databases of promoteAndRepoint, by host.
    std::vector<databasePtr> m_openDbs;
    undoLog m_undo;

    void openDatabase(size_t i, const _tstring& host, std::vector<databasePtr>& list);

public:
    // unreachable: hosts a failover leaves out without contacting them.
    replicationGroup(std::vector<_tstring>& hosts, failOverParam& param, haNotify* notify,
                     const std::vector<_tstring>& unreachable = {});
    ~replicationGroup();
    replicationGroup(const replicationGroup&) = delete;
    replicationGroup& operator=(const replicationGroup&) = delete;

    void addHost(const _tstring& host);
    void openAllDatabases(std::vector<databasePtr>& list);
    void haLockAll();
    void haUnlockAll();
    void setEnableFailoverAll(bool enable);
    void setMasterRole(const connMgrPtr& mgr);

    // The index of the new master in the host list: the slave that has
    // received the most of the old master's log; -2 when a slave has
    // failover disabled, -1 when none qualifies.
    int chooseNewMaster();

    // The whole switchover from the living master to the host at index:
    // the old master stops taking writes (read_only and the transaction
    // block) until the new master holds the role, the new master catches up
    // to the old master's position, every server is pointed at it and
    // checked. With readOnly the new master ends writable and the old one
    // read only; without, the two exchange their read_only settings. They
    // exchange their failover settings in both cases, so that each role
    // keeps its own.
    void switchOverTo(replicationInfo& newMaster, int index, bool readOnly);
    // The failover to the host at index (the old master is gone).
    void failOverTo(replicationInfo& newMaster, int index, bool readOnly);

    // Promotes the host at index (it stops replicating and takes the master
    // role; in a switchover it first catches up to pos) and points the old
    // master (switchover without -D) and the other slaves at it.
    void promoteAndRepoint(replicationInfo& newMaster, int index, const binlogPos* pos);
    void promoteNewMaster(replicationInfo& newMaster, const binlogPos* pos, const databasePtr& db,
                          const connMgrPtr& mgr);
    // The new master forgets its own master, once every server follows it.
    void finishNewMaster(const replicationInfo& newMaster, int index);
    // Points a server at the new master (from pos, else by GTID), checks
    // that it replicates from it, and logs the way back.
    void repoint(replicationInfo& newMaster, const binlogPos* pos, const databasePtr& db,
                 const connMgrPtr& mgr, int64_t newMasterId, bool wasMaster);

    size_t size() const { return m_managers.size(); }
    const connMgrPtr& manager(size_t i) const { return m_managers[i]; }
    bool masterAlive() const { return m_masterAlive; }
    // Hosts of the list that could not be reached (a failover's old master
    // among them).
    std::vector<_tstring> unreachableHosts() const;
};

// The MySQL port the command names for the new master (option -P, or -a in
// a failover) must be the port of the server its host text reaches;
// otherwise it throws before anything is changed.
void checkNewMasterPort(const replicationInfo& newMaster, const serverFacts& facts, const _TCHAR* option);

// Points one server at the new master: stops all its replication, changes
// its master (from pos, else by GTID) and starts it again.
void repointSlave(const hostInfo& currentMaster, replicationInfo& newMaster, const binlogPos* pos,
                  haNotify* notify, const databasePtr& db, const connMgrPtr& mgr);

// Waits, waitMs at most, until the server replicates on the channel from
// the server with id masterId (both threads running); throws with the
// server's own error, or the server it reached instead, otherwise.
void checkReplicatesFrom(const connMgrPtr& mgr, const std::string& channel, const _tstring& display,
                         int64_t masterId, unsigned int waitMs);

// read_only of a server, on a connection of its own.
void setReadOnly(const hostInfo& credentials, const _tstring& host, bool on);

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
    void unlockTrx();
    bool setRole(int role);
    // Blocks new transactions, waits until no client connection holds a
    // database (idle ones are asked to close, open transactions are waited
    // for, drainWaitMs at most) and takes the position. The block stays
    // until unlockTrx (or the end of the connection).
    void waitForTransactions(binlogPos& pos);
    // Asks every client connection of the server to close.
    void endClientConnections();
    // Closes the administration connection (lifting a block still held).
    void close();
};

// Time limits, in milliseconds, from the environment (QM_ROLECTL_DRAIN_MS,
// QM_ROLECTL_APPLY_MS, 60 s each, QM_ROLECTL_REPLICATION_MS, 20 s, otherwise).
unsigned int drainWaitLimitMs();
unsigned int applyWaitLimitMs();
unsigned int replicationWaitLimitMs();

} // namespace replication
