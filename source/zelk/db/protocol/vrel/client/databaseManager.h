#pragma once
// A database manager that owns one database and keeps the tables it opens.
// Header code, compiled into whatever includes it.
//
// Tables stay open, in the order first asked for, until the manager is
// destroyed; reset closes the database but keeps them. One thread at a
// time.

#include "databaseOpen.h"
#include "idatabaseManager.h"
#include "tableOpen.h"

#include <zelk/rtl/strutil.h>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <vector>

namespace zelk::db::protocol::vrel::client
{

class databaseManager;
typedef boost::shared_ptr<databaseManager> dbmanager_ptr;

class databaseManager : public idatabaseManager, private boost::noncopyable
{
    database_ptr m_db;
    database* m_rawdb;
    std::vector<table_ptr> m_tables;
    // When the pool last got the manager back (the pool's own count), so
    // that a full pool replaces the manager idle for longest.
    std::atomic<uint64_t> m_handedBack{0};

    friend class connectionPool;

public:
    // Throws when no engine is present (status 20).
    databaseManager() : m_db(createDatabasePtr()), m_rawdb(m_db.get())
    {
        if (!m_rawdb) nstable::throwError(_T("Database manager : no engine"), 20);
    }
    ~databaseManager() override
    {
        m_tables.clear();
        m_db.reset();
    }

    static dbmanager_ptr create() { return dbmanager_ptr(new databaseManager()); }

    void reset(int /*waitSec*/) override { m_rawdb->close(false); }

    table_ptr table(const _TCHAR* name) override
    {
        for (const table_ptr& t : m_tables)
            if (rtl::tcscmp(t->tableDef()->tableName(), name) == 0) return t;
        table_ptr t = openTablePtr(m_db, name, 0, true, nullptr, nullptr);
        if (t) m_tables.push_back(t);
        return t;
    }

    database* db() const override { return m_rawdb; }

    // Opens without a connection of its own; an opened database stays as it
    // is, whatever the parameters.
    void use(const uriOpenParams* param = nullptr) override
    {
        if (param && !m_rawdb->isOpened()) connectOpenDb(m_rawdb, param, false);
    }
    void unUse() override {}
    void setOption(int64_t /*v*/) override {}
    int64_t option() override { return 0; }
    void beginTrn(short bias) override { m_rawdb->beginTrn(bias); }
    void endTrn() override { m_rawdb->endTrn(); }
    void abortTrn() override { m_rawdb->abortTrn(); }
    int enableTrn() override { return m_rawdb->enableTrn(); }
    void beginSnapshot(short bias, binlogPos* bpos) override { m_rawdb->beginSnapshot(bias, bpos); }
    void endSnapshot() override { m_rawdb->endSnapshot(); }
    const _TCHAR* uri() const override { return m_rawdb->uri(); }
    char mode() const override { return (char)m_rawdb->mode(); }
    bool isOpened() const override { return m_rawdb->isOpened(); }
    short stat() const override { return m_rawdb->stat(); }
    unsigned char* clientID() const override { return m_rawdb->clientID(); }
};

} // namespace zelk::db::protocol::vrel::client
