#pragma once
// The replication statements of each server kind, and replServer, which
// runs them on one server through its "mysql" database.
//
// Builders: replImpl (classic file and position), replImplMy (MySQL GTID
// auto-positioning), replImplMy57 (MySQL with named channels) and
// replImplMaria (MariaDB GTID and multi-source). Every value that the
// statements carry (host, user, password, channel, GTID text) goes in as an
// escaped string literal; the option text of the command line is the user's
// own change master SQL and goes in verbatim.
//
// The message of a failed statement is the statement itself, cut before the
// value of master_password, so that no password is shown.

#include "replParams.h"

#include <zelk/db/protocol/vrel/client/nsdatabase.h>

#include <memory>
#include <string>

namespace zelk::db::protocol::vrel::client
{
class connMgr;
}

namespace replication
{

using zelk::db::protocol::vrel::client::binlogPos;
using zelk::db::protocol::vrel::client::connMgr;

// A MariaDB / MySQL string literal: the text in single quotes, with quotes
// and backslashes escaped. A text holding a NUL byte cannot be sent and
// throws.
std::string sqlString(const std::string& text);

// "change master to master_host='h'[, master_port=p][, master_user='u',
// master_password='p'][,option]" for the node's target.
std::string masterClause(const replNodeInfo& node);

class replImpl
{
protected:
    replNodeInfo* m_node;

public:
    explicit replImpl(replNodeInfo* node) : m_node(node) {}
    virtual ~replImpl() {}
    replImpl(const replImpl&) = delete;
    replImpl& operator=(const replImpl&) = delete;

    const replNodeInfo& node() const { return *m_node; }

    virtual bool isIgnoreError(short status) const;
    virtual void skipError(const databasePtr& db, const char* gtid);
    virtual void setGtidPosition(const databasePtr& db, const binlogPos* pos, connMgr* mgr);
    virtual std::string stopSlave() const;
    virtual std::string stopAllSlaves() const;
    virtual std::string startSlave() const;
    virtual std::string startAllSlaves() const;
    virtual std::string resetSlave() const;
    virtual std::string resetSlaveAll() const;
    virtual std::string resetMaster() const;
    virtual std::string changeMaster(const binlogPos* pos, connMgr* mgr);
    virtual std::string switchMaster(bool currentPos) const;
    virtual std::string startSlaveUntil(const binlogPos* pos) const;
    // Starts the applier alone (the receiver keeps its state).
    virtual std::string startSqlThread() const;
};

class replImplMy : public replImpl
{
public:
    using replImpl::replImpl;
    void skipError(const databasePtr& db, const char* gtid) override;
    void setGtidPosition(const databasePtr& db, const binlogPos* pos, connMgr* mgr) override;
    std::string changeMaster(const binlogPos* pos, connMgr* mgr) override;
    std::string switchMaster(bool currentPos) const override;
    virtual std::string gtidString(const binlogPos* pos, connMgr* mgr);
};

class replImplMy57 : public replImplMy
{
    // " for channel '<channel>'" (also for the default channel).
    std::string suffix() const;

public:
    using replImplMy::replImplMy;
    bool isIgnoreError(short status) const override;
    std::string stopSlave() const override;
    std::string startSlave() const override;
    std::string resetSlave() const override;
    std::string resetSlaveAll() const override;
    std::string changeMaster(const binlogPos* pos, connMgr* mgr) override;
    std::string switchMaster(bool currentPos) const override;
    std::string startSlaveUntil(const binlogPos* pos) const override;
    std::string startSqlThread() const override;
    std::string gtidString(const binlogPos* pos, connMgr* mgr) override;
};

class replImplMaria : public replImpl
{
public:
    // With a channel, the session's default master connection becomes that
    // channel, so that the following statements address it.
    replImplMaria(replNodeInfo* node, const databasePtr& db);
    bool isIgnoreError(short status) const override;
    void setGtidPosition(const databasePtr& db, const binlogPos* pos, connMgr* mgr) override;
    std::string stopAllSlaves() const override;
    std::string startAllSlaves() const override;
    std::string changeMaster(const binlogPos* pos, connMgr* mgr) override;
    std::string switchMaster(bool currentPos) const override;
};

// The builder for a server version (the second record of
// database::getBtrVersion) and, for MySQL, whether its GTID mode is on.
std::unique_ptr<replImpl> makeReplImpl(replNodeInfo& node, const databasePtr& db,
                                       unsigned short major, unsigned short minor, char type,
                                       bool gtidMode);

// Sends the statement and gives its status. A database that is not open
// sends nothing and reports -17 (the library's own call answers false then
// without a status).
short execStatement(const databasePtr& db, const std::string& sql);
// Runs the statement; a nonzero status throws with the statement (cut before
// its password) as the caption.
void runStatement(const databasePtr& db, const std::string& sql);
// The caption of a failed statement: up to and including the quote that
// opens the value of master_password.
_tstring statementCaption(const std::string& sql);

// One server under replication control.
class replServer
{
    std::unique_ptr<replImpl> m_impl;
    databasePtr m_db;
    connMgr* m_mgr;
    bool m_gtid = false;

    void checkStatus(short st, const _TCHAR* caption);

public:
    replServer(replNodeInfo& node, connMgr* mgr, const databasePtr& db);
    ~replServer();
    replServer(const replServer&) = delete;
    replServer& operator=(const replServer&) = delete;

    replImpl& impl() { return *m_impl; }
    bool gtid() const { return m_gtid; }

    void stopSlave(bool all);
    void resetSlaveAll();
    // False when the server refuses the until condition (it is no slave, or
    // a GTID slave that takes no file and position).
    bool startSlaveUntil(const binlogPos* pos);
    void changeMaster(const binlogPos* pos);
    void switchMaster();
    // The SQL thread has executed the old master's log up to pos (or beyond
    // it in the same file, or in a later file).
    bool isUntilReached(const binlogPos* pos);
    // Waits, about 20 s at most, for isUntilReached (asked every 10 ms).
    void waitUntil(const binlogPos* pos);
    // Waits, waitMs at most, until the SQL thread has applied everything the
    // IO thread received (starting the SQL thread when it stands without an
    // error); throws when it cannot.
    void waitAppliedAll(unsigned int waitMs);
};

} // namespace replication
