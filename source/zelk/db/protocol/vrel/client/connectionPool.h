#pragma once
// The process's pool of opened database managers, and the database manager
// that borrows from it. Header code: the program that includes it gets one
// pool (cpool), made at start-up and destroyed at the end.
//
// A pooled manager is idle when the pool's pointer is its only holder (use
// count 1) and in use otherwise; the use count is the whole state. Every
// pool operation runs under the pool mutex, also while get waits for a
// manager to come back. Managers go back without the pool mutex: whoever
// leaves one idle wakes the waiter, under the wait mutex, under which the
// waiter also looks again before it sleeps, so no hand-back is missed.

#include "databaseManager.h"
#include "databaseOpen.h"
#include "idatabaseManager.h"
#include "uriParts.h"

#include <zelk/rtl/exception.h>
#include <zelk/rtl/platform.h>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <vector>

namespace zelk::db::protocol::vrel::client
{

// The status of a call made out of order.
const short STATUS_INVALID_CALL = -24;

class connectionPool
{
    std::vector<dbmanager_ptr> m_pool;
    boost::mutex m_mutex;
    boost::mutex m_waitMutex;
    boost::condition_variable m_cond;
    int m_maxConnections = 0;
    winThreadPoolShutdownFunc m_shutdown;
    std::atomic<uint64_t> m_handBacks{0};

    static bool isIdle(const dbmanager_ptr& m) { return m.use_count() == 1; }

    bool fits(const dbmanager_ptr& m, const uriOpenParams* param) const
    {
        return !param || (m->isOpened() && m->mode() == param->mode &&
                          uriSameConnection(m->uri(), param->uri));
    }

    // Requires the pool mutex.
    dbmanager_ptr findIdle(const uriOpenParams* param) const
    {
        for (const dbmanager_ptr& m : m_pool)
            if (isIdle(m) && fits(m, param)) return m;
        return dbmanager_ptr();
    }

    bool anyIdle() const
    {
        for (const dbmanager_ptr& m : m_pool)
            if (isIdle(m)) return true;
        return false;
    }

    // A full pool whose idle managers all differ from the parameters would
    // wait for ever: the manager idle for longest is closed to make room
    // (when the new one then fails to open, the pool is one smaller). False
    // when every manager is in use.
    bool dropLongestIdle()
    {
        auto oldest = m_pool.end();
        for (auto it = m_pool.begin(); it != m_pool.end(); ++it)
            if (isIdle(*it) && (oldest == m_pool.end() ||
                                (*it)->m_handedBack.load() < (*oldest)->m_handedBack.load()))
                oldest = it;
        if (oldest == m_pool.end()) return false;
        m_pool.erase(oldest);
        return true;
    }

public:
    connectionPool() : m_shutdown(nsdatabase::getWinTPoolShutdownFunc()) {}
    ~connectionPool()
    {
        if (m_shutdown)
        {
            m_shutdown();
            reset(0);
        }
    }
    connectionPool(const connectionPool&) = delete;
    connectionPool& operator=(const connectionPool&) = delete;

    // An idle manager that fits the parameters (any idle one for null
    // parameters), else a new one while the pool holds fewer than the
    // maximum, else one in place of the manager idle for longest; waits
    // while every manager is in use. Null parameters never make a manager.
    // Throws what connectOpenDb throws, and with parameters before
    // setMaxConnections.
    dbmanager_ptr get(const uriOpenParams* param)
    {
        boost::mutex::scoped_lock lock(m_mutex);
        if (param && m_maxConnections <= 0)
            rtl::throwException(STATUS_INVALID_CALL,
                                _T("Connection pool : no connection is allowed before setMaxConnections."));
        for (;;)
        {
            if (dbmanager_ptr m = findIdle(param)) return m;
            if (param)
            {
                if ((int)m_pool.size() < m_maxConnections) return addConnection(param);
                if (dropLongestIdle()) return addConnection(param);
            }
            boost::unique_lock<boost::mutex> wait(m_waitMutex);
            if (!anyIdle()) m_cond.wait(wait);
        }
    }

    // Requires the pool mutex (internal to get).
    dbmanager_ptr addConnection(const uriOpenParams* param)
    {
        dbmanager_ptr m = databaseManager::create();
        connectOpenDb(m->db(), param, true);
        m_pool.push_back(m);
        return m;
    }

    void setMaxConnections(int n = 4)
    {
        boost::mutex::scoped_lock lock(m_mutex);
        m_maxConnections = n;
    }

    // Waits up to about waitSec seconds for every manager to be idle, then
    // empties the pool; managers still in use live on with their holders.
    // True when some were still in use (or waitSec was 0 or less).
    bool reset(int waitSec)
    {
        boost::mutex::scoped_lock lock(m_mutex);
        bool busy = true;
        for (int i = 0; i < waitSec * 10; ++i)
        {
            bool allIdle = true;
            for (const dbmanager_ptr& m : m_pool)
                if (!isIdle(m)) allIdle = false;
            if (allIdle)
            {
                busy = false;
                break;
            }
            rtl::sleepMs(100);
        }
        m_pool.clear();
        return busy;
    }

    int usingCount()
    {
        boost::mutex::scoped_lock lock(m_mutex);
        int n = 0;
        for (const dbmanager_ptr& m : m_pool)
            if (!isIdle(m)) ++n;
        return n;
    }

    // Drops a holder's pointer; when that leaves the manager idle, the
    // waiter in get is woken.
    void handBack(dbmanager_ptr& m)
    {
        if (!m) return;
        const bool leavesIdle = m.use_count() == 2;
        if (leavesIdle) m->m_handedBack.store(++m_handBacks);
        m.reset();
        if (leavesIdle)
        {
            boost::lock_guard<boost::mutex> wait(m_waitMutex);
            m_cond.notify_one();
        }
    }
};

// The process's pool.
inline connectionPool cpool;

// A database manager borrowed from the pool by use and handed back by
// unUse. Forwarding operations need a use first. The tables a manager hands
// out are its own: let go of them before unUse, after which the manager may
// serve another thread, or be closed by one.
class pooledDbManager : public idatabaseManager
{
    dbmanager_ptr m_current;
    bool m_inUse = false;
    std::vector<dbmanager_ptr> m_taken;

public:
    // On: transactions begin, end and abort on every manager taken since the
    // last unUse, not only the current one.
    bool multiDbTrn = false;

private:
    databaseManager* current() const
    {
        if (!m_current)
            rtl::throwException(STATUS_INVALID_CALL,
                                _T("Pooled database manager : no database before use."));
        return m_current.get();
    }

    // Last to first, so that the earliest taken goes back last.
    void releaseTaken()
    {
        while (!m_taken.empty())
        {
            cpool.handBack(m_taken.back());
            m_taken.pop_back();
        }
    }

public:
    pooledDbManager() = default;
    pooledDbManager(const pooledDbManager&) = delete;
    pooledDbManager& operator=(const pooledDbManager&) = delete;
    ~pooledDbManager() override
    {
        if (m_inUse) unUse();
        m_taken.clear();
    }

    void reset(int waitSec) override { cpool.reset(waitSec); }
    table_ptr table(const _TCHAR* name) override { return current()->table(name); }
    database* db() const override { return current()->db(); }

    // May wait for a manager; on an exception nothing changes.
    void use(const uriOpenParams* param = nullptr) override
    {
        dbmanager_ptr m = cpool.get(param);
        m_taken.push_back(m);
        m_current = std::move(m);
        m_inUse = true;
    }

    void unUse() override
    {
        cpool.handBack(m_current);
        releaseTaken();
        m_inUse = false;
    }

    void setOption(int64_t v) override { current()->setOption(v); }
    int64_t option() override { return current()->option(); }

    // With multiDbTrn, the first manager that fails aborts the transactions
    // of all taken managers, and its URI (without the password) and status
    // leave as the exception.
    void beginTrn(short bias) override
    {
        if (!multiDbTrn) return current()->beginTrn(bias);
        for (const dbmanager_ptr& m : m_taken)
        {
            m->beginTrn(bias);
            if (const short st = m->stat())
            {
                for (const dbmanager_ptr& a : m_taken) a->abortTrn();
                throwUriError(st, _T(""), m->uri());
            }
        }
    }
    void endTrn() override
    {
        if (!multiDbTrn) return current()->endTrn();
        for (const dbmanager_ptr& m : m_taken) m->endTrn();
    }
    void abortTrn() override
    {
        if (!multiDbTrn) return current()->abortTrn();
        for (const dbmanager_ptr& m : m_taken) m->abortTrn();
    }
    int enableTrn() override { return current()->enableTrn(); }
    void beginSnapshot(short bias, binlogPos* bpos) override { current()->beginSnapshot(bias, bpos); }
    void endSnapshot() override { current()->endSnapshot(); }
    const _TCHAR* uri() const override { return current()->uri(); }
    char mode() const override { return current()->mode(); }
    bool isOpened() const override { return current()->isOpened(); }
    short stat() const override { return current()->stat(); }
    unsigned char* clientID() const override { return current()->clientID(); }
};

} // namespace zelk::db::protocol::vrel::client
