#include "recordLocks.h"
#include "adminRequests.h"

#include <zelk/db/protocol/vrel/extendedRequest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace qmwire
{

using zelk::db::protocol::vrel::EXT_STAT_KEYS_ANSWERED;
using zelk::db::protocol::vrel::EXT_STAT_REJECT_LIMIT;

namespace
{

// Per session: the locks, and what the session's transaction is.
struct lockState : sessionLocks
{
    const openTable* singleOwner = nullptr;
    unsigned int transactionEpoch = 0;
    // Transactions whose read locks move with the cursor: the lock each
    // handle's cursor holds.
    std::map<const openTable*, std::string> cursorLock;
};

QMW_RARE void makeState(serverSession& s) { s.recordLocks = std::make_shared<lockState>(); }

inline lockState& stateOf(serverSession& s)
{
    if (!s.recordLocks) [[unlikely]]
        makeState(s);
    return static_cast<lockState&>(*s.recordLocks);
}

// The server's name of a record's lock: the identity's digest (the
// identity travels as a hex literal, so nothing in it is read as SQL).
std::string lockName(const std::string& identity) { return "CONCAT('qmrl', MD5(" + hexLiteral(identity) + "))"; }

// The numbers of a one-row query of the engine's own (a NULL reads as -1).
short scalars(serverSession& s, const std::string& sql, std::vector<long long>& v)
{
    v.clear();
    if (!s.alive()) return s.deadStatus();
    s.settle();
    MYSQL* m = s.conn();
    if (mysql_real_query(m, sql.data(), (unsigned long)sql.size())) return s.errorStatus(errDml);
    MYSQL_RES* r = mysql_store_result(m);
    if (!r) return s.errorStatus(errDml);
    MYSQL_ROW row = mysql_fetch_row(r);
    unsigned int n = mysql_num_fields(r);
    for (unsigned int i = 0; row && i < n; ++i) v.push_back(row[i] ? strtoll(row[i], nullptr, 10) : -1);
    mysql_free_result(r);
    return ST_OK;
}

short scalar(serverSession& s, const std::string& sql, long long& v)
{
    std::vector<long long> got;
    short st = scalars(s, sql, got);
    v = got.empty() ? -1 : got[0];
    return st;
}

// The named lock of a record, at once: 0 taken, 84 another connection
// holds it.
short takeNamed(serverSession& s, const std::string& id)
{
    long long v;
    short st = scalar(s, "SELECT GET_LOCK(" + lockName(id) + ", 0)", v);
    if (st) return st;
    if (v < 0) return ST_IO_ERROR;
    return v == 1 ? ST_OK : ST_RECORD_LOCKED;
}

// 0 when no other connection holds the record's named lock, else 84.
short namedFree(serverSession& s, const std::string& id)
{
    long long v;
    short st = scalar(s, "SELECT COALESCE(IS_USED_LOCK(" + lockName(id) + ") = CONNECTION_ID(), 1)", v);
    if (st) return st;
    return v == 1 ? ST_OK : ST_RECORD_LOCKED;
}

QMW_HOT short releaseNamed(serverSession& s, const std::vector<std::string>& ids)
{
    if (ids.empty() || !s.alive()) return ST_OK;
    std::string sql = "DO ";
    for (size_t i = 0; i < ids.size(); ++i) sql += (i ? ", RELEASE_LOCK(" : "RELEASE_LOCK(") + lockName(ids[i]) + ")";
    return s.execute(sql, errDml);
}

short releaseNamed(serverSession& s, const std::string& id) { return releaseNamed(s, std::vector<std::string>{id}); }

QMW_HOT short releaseSingle(serverSession& s, lockState& L)
{
    if (L.single.empty()) return ST_OK;
    std::string id;
    id.swap(L.single);
    L.singleOwner = nullptr;
    return releaseNamed(s, id);
}

// Transactions whose read locks stay until the end (or an unlock before
// any write).
bool keepsReadLocks(int bias) { return bias == 1400 || bias == 2400 || bias == 2800; }
bool locksGaps(int bias) { return bias == 2400; }

// What a locked read may have to undo: the table's position and the
// caller's buffers (a refused read leaves all of them as they were; a read
// made again starts from them).
class callerState
{
    openTable& m_t;
    openTable::savedPosition m_pos;
    void* m_data;
    unsigned int* m_datalen;
    unsigned int m_room;
    std::string m_dataCopy;
    void* m_key;
    std::string m_keyCopy;

public:
    callerState(openTable& t, void* data, unsigned int* datalen, void* key, unsigned short keylen)
        : m_t(t), m_data(data), m_datalen(datalen), m_room(datalen ? *datalen : 0), m_key(key)
    {
        t.savePosition(m_pos);
        if (data) m_dataCopy.assign((const char*)data, m_room);
        if (key) m_keyCopy.assign((const char*)key, keylen);
    }
    short restore(short st)
    {
        m_t.restorePosition(m_pos);
        if (m_data) memcpy(m_data, m_dataCopy.data(), m_dataCopy.size());
        if (m_datalen) *m_datalen = m_room;
        if (m_key) memcpy(m_key, m_keyCopy.data(), m_keyCopy.size());
        return st;
    }
};

// In a transaction whose locks move with the cursor: the handle's cursor
// is now on id, and the lock it held before goes unless it was written.
short moveCursorLock(serverSession& s, lockState& L, const openTable& t, const std::string& id)
{
    if (keepsReadLocks(L.transactionBias)) return ST_OK;
    std::string& cur = L.cursorLock[&t];
    if (cur == id) return ST_OK;
    std::string old;
    old.swap(cur);
    cur = id;
    if (old.empty()) return ST_OK;
    auto it = L.exclusive.find(old);
    if (it == L.exclusive.end() || it->second.written) return ST_OK;
    L.exclusive.erase(it);
    return releaseNamed(s, old);
}

} // namespace

sessionLocks& locksOf(serverSession& s) { return stateOf(s); }

namespace
{
// Inside a transaction: whether the server ended it on its own.
short goneStatus(serverSession& s, lockState& L)
{
    if (L.endedStatus) return L.endedStatus;
    if (!s.alive() || s.epoch() != L.transactionEpoch) [[unlikely]]
    {
        // The connection went with the transaction on it: the server
        // rolled it back.
        L.endedStatus = ST_CONNECTION_LOST;
        s.inTransaction = false;
    }
    return L.endedStatus;
}

inline short transactionGone(serverSession& s, lockState& L)
{
    return L.inTransaction ? goneStatus(s, L) : ST_OK;
}
} // namespace

QMW_HOT short transactionGone(serverSession& s) { return transactionGone(s, stateOf(s)); }

QMW_HOT short noteStatementStatus(serverSession& s, short st)
{
    lockState& L = stateOf(s);
    if (!L.inTransaction || L.endedStatus) return st;
    const bool deadlock = st == MYSQL_ERROR_BASE + 1213;
    const bool rolledBackTimeout = st == ST_RECORD_LOCKED && L.rollbackOnTimeout;
    if (!deadlock && !rolledBackTimeout) return st;
    // The server rolled the whole transaction back: nothing of it stays
    // open, and the session says so until the client ends it.
    L.endedStatus = ST_DEADLOCK;
    s.inTransaction = false;
    return ST_DEADLOCK;
}

namespace
{
// A read that takes a lock, or any read inside a transaction (lockedRead).
short lockingRead(openTable& t, lockState& L, int bias, void* data, unsigned int* datalen, void* key,
                  unsigned short keylen, readCall doRead)
{
    serverSession& s = *t.session;
    const bool lockAsked = bias % 1000 != 0;
    const bool shared = lockAsked && bias / 1000 == 5;
    if (shared && !L.inTransaction) return ST_WRONG_LOCK_STATE;
    callerState caller(t, data, datalen, key, keylen);
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        if (attempt) caller.restore(ST_OK);
        short st = noteStatementStatus(s, doRead());
        if (st) return st;
        std::string id = t.rowIdentity();
        if (id.empty()) return ST_OK;
        if (shared && !L.exclusive.count(id))
        {
            // The server's shared row lock (kept to the end of the
            // transaction), then no other connection's exclusive lock.
            st = noteStatementStatus(s, t.lockCurrentRow(openTable::rowLock::shared));
            if (st == ST_KEY_NOT_FOUND) continue;
            if (!st) st = namedFree(s, id);
            if (!st && locksGaps(L.transactionBias))
                st = noteStatementStatus(s, t.lockCurrentRow(openTable::rowLock::sharedGapAfter));
            if (st) return caller.restore(st);
            return moveCursorLock(s, L, t, std::string());
        }
        if (shared) return moveCursorLock(s, L, t, id);

        const bool mine = L.single == id || L.exclusive.count(id);
        bool fresh = false;
        if (!mine)
        {
            st = takeNamed(s, id);
            if (st) return caller.restore(st);
            fresh = true;
            // Outside a transaction the server's row locks are asked too:
            // a record another transaction changed or holds is refused.
            if (!L.inTransaction)
            {
                st = t.lockCurrentRow(openTable::rowLock::exclusive);
                if (st)
                {
                    releaseNamed(s, id);
                    if (st == ST_KEY_NOT_FOUND) continue;
                    return caller.restore(st);
                }
            }
            // The holder may have changed or deleted the record before it
            // let go: read it again under the lock.
            caller.restore(ST_OK);
            st = noteStatementStatus(s, doRead());
            if (st || t.rowIdentity() != id)
            {
                releaseNamed(s, id);
                if (st) return st;
                continue;
            }
        }
        if (L.inTransaction && locksGaps(L.transactionBias))
        {
            st = noteStatementStatus(s, t.lockCurrentRow(openTable::rowLock::exclusive));
            if (!st) st = noteStatementStatus(s, t.lockCurrentRow(openTable::rowLock::sharedGapAfter));
            if (st)
            {
                if (fresh) releaseNamed(s, id);
                if (st == ST_KEY_NOT_FOUND) continue;
                return caller.restore(st);
            }
        }
        if (!L.inTransaction)
        {
            if (L.single != id)
            {
                short rst = releaseSingle(s, L);
                if (rst) return rst;
                L.single = id;
            }
            L.singleOwner = &t;
            return ST_OK;
        }
        if (fresh) L.exclusive[id].owner = &t;
        return moveCursorLock(s, L, t, id);
    }
    return ST_RECORD_LOCKED;
}
} // namespace

QMW_HOT short lockedRead(openTable& t, int bias, void* data, unsigned int* datalen, void* key, unsigned short keylen,
                         readCall doRead)
{
    serverSession& s = *t.session;
    lockState& L = stateOf(s);
    if (short gone = transactionGone(s, L)) [[unlikely]]
        return gone;
    if (bias % 1000 != 0 || L.inTransaction) [[unlikely]]
        return lockingRead(t, L, bias, data, datalen, key, keylen, doRead);
    // A read without a lock lets the connection's single lock go.
    short st = doRead();
    if ((st == ST_OK || st == ST_KEY_NOT_FOUND || st == ST_END_OF_FILE) && !L.single.empty()) [[unlikely]]
    {
        short rst = releaseSingle(s, L);
        if (rst) return rst;
    }
    return st;
}

short lockedExtendedRead(openTable& t, readCall doRead)
{
    serverSession& s = *t.session;
    lockState& L = stateOf(s);
    if (short gone = transactionGone(s, L)) [[unlikely]]
        return gone;
    if (!L.inTransaction || !keepsReadLocks(L.transactionBias)) return doRead();
    const bool all = locksGaps(L.transactionBias);
    std::set<std::string> ids;
    t.rowObserver = [&](bool returned) {
        if (!returned && !all) return;
        std::string id = t.examinedIdentity();
        if (!id.empty() && !L.exclusive.count(id)) ids.insert(id);
    };
    openTable::savedPosition saved;
    t.savePosition(saved);
    short st = doRead();
    t.rowObserver = nullptr;
    st = noteStatementStatus(s, st);
    if (st != ST_OK && st != ST_END_OF_FILE && st != EXT_STAT_REJECT_LIMIT && st != EXT_STAT_KEYS_ANSWERED) return st;
    // The locks, a few hundred to a statement; any refused: none is kept.
    std::vector<std::string> taken;
    std::vector<std::string> chunk;
    short lockSt = ST_OK;
    auto flush = [&]() {
        if (chunk.empty() || lockSt) return;
        std::string sql = "SELECT ";
        for (size_t i = 0; i < chunk.size(); ++i) sql += (i ? ", GET_LOCK(" : "GET_LOCK(") + lockName(chunk[i]) + ", 0)";
        std::vector<long long> got;
        lockSt = scalars(s, sql, got);
        for (size_t i = 0; i < chunk.size() && i < got.size(); ++i)
        {
            if (got[i] == 1) taken.push_back(chunk[i]);
            else if (!lockSt) lockSt = ST_RECORD_LOCKED;
        }
        chunk.clear();
    };
    for (const std::string& id : ids)
    {
        chunk.push_back(id);
        if (chunk.size() == 200) flush();
    }
    flush();
    if (lockSt)
    {
        releaseNamed(s, taken);
        t.restorePosition(saved);
        return lockSt;
    }
    for (const std::string& id : taken) L.exclusive[id].owner = &t;
    return st;
}

QMW_HOT short beforeWrite(openTable& t, bool currentRecord)
{
    serverSession& s = *t.session;
    lockState& L = stateOf(s);
    if (short gone = transactionGone(s, L)) [[unlikely]]
        return gone;
    if (!currentRecord) return ST_OK;
    std::string id = t.rowIdentity();
    if (id.empty() || L.single == id) return ST_OK;
    auto it = L.exclusive.find(id);
    if (it != L.exclusive.end())
    {
        it->second.written = true;
        return ST_OK;
    }
    // Outside a transaction the write itself asks for the lock (the
    // record's statement leaves a record another connection holds alone).
    if (!L.inTransaction) return ST_OK;
    // A record the transaction writes stays locked to its end.
    short st = takeNamed(s, id);
    if (st) return st;
    sessionLocks::held& h = L.exclusive[id];
    h.owner = &t;
    h.written = true;
    return ST_OK;
}

QMW_HOT short afterWrite(openTable& t, bool currentRecord, bool inserted, short st)
{
    serverSession& s = *t.session;
    lockState& L = stateOf(s);
    // Only a failed statement can have ended the transaction.
    if (st) st = noteStatementStatus(s, st);
    if (st == ST_CONFLICT && currentRecord)
    {
        // Changed since it was read, or locked by another connection.
        std::string id = t.rowIdentity();
        if (!id.empty() && namedFree(s, id) == ST_RECORD_LOCKED) return ST_RECORD_LOCKED;
    }
    if (st) return st;
    if (!L.inTransaction)
    {
        // A deleted record needs no lock any more.
        if (currentRecord && !inserted && !L.single.empty() && t.rowIdentity().empty() && L.singleOwner == &t)
            return releaseSingle(s, L);
        return ST_OK;
    }
    // A record the transaction inserted needs no lock of its own: no other
    // connection sees it before the commit, and the server's row lock
    // refuses locking reads that meet it.
    L.wrote = true;
    return ST_OK;
}

short unlockTable(openTable& t)
{
    serverSession& s = *t.session;
    lockState& L = stateOf(s);
    if (short gone = transactionGone(s, L)) [[unlikely]]
        return gone;
    if (!L.inTransaction) return L.singleOwner == &t ? releaseSingle(s, L) : ST_OK;
    if (L.wrote) return ST_OK;
    std::vector<std::string> ids;
    for (auto it = L.exclusive.begin(); it != L.exclusive.end();)
    {
        if (it->second.owner == &t && !it->second.written)
        {
            ids.push_back(it->first);
            it = L.exclusive.erase(it);
        }
        else
            ++it;
    }
    L.cursorLock.erase(&t);
    return releaseNamed(s, ids);
}

void tableClosing(openTable& t)
{
    serverSession& s = *t.session;
    if (!s.recordLocks) return;
    lockState& L = stateOf(s);
    if (L.singleOwner == &t) releaseSingle(s, L);
    for (auto& kv : L.exclusive)
        if (kv.second.owner == &t) kv.second.owner = nullptr;
    L.cursorLock.erase(&t);
}

short releaseSingleLock(serverSession& s) { return releaseSingle(s, stateOf(s)); }

namespace
{
// Where a lock-wait time-out rolls the whole transaction back, an 84
// inside it ends the transaction: read once per connection.
QMW_RARE short checkRollbackOnTimeout(serverSession& s, lockState& L)
{
    long long v;
    short st = scalar(s, "SELECT @@innodb_rollback_on_timeout", v);
    if (st) return st;
    L.rollbackOnTimeout = v > 0;
    L.checkedEpoch = s.epoch();
    return ST_OK;
}
} // namespace

QMW_HOT short beginTransaction(serverSession& s, int bias)
{
    lockState& L = stateOf(s);
    if (L.inTransaction) [[unlikely]]
        return L.endedStatus ? L.endedStatus : ST_TRANSACTION_ACTIVE;
    short st = releaseSingle(s, L);
    if (st) [[unlikely]]
        return st;
    if (L.checkedEpoch != s.epoch()) [[unlikely]]
    {
        st = checkRollbackOnTimeout(s, L);
        if (st) return st;
    }
    st = beginUnlessBlocked(s, locksGaps(bias));
    if (st) [[unlikely]]
        return st;
    L.inTransaction = true;
    L.transactionBias = bias;
    if (++L.transactionsBegun == 0) ++L.transactionsBegun;
    L.transactionNumber = L.transactionsBegun;
    L.wrote = false;
    L.endedStatus = 0;
    L.transactionEpoch = s.epoch();
    // Left empty by the end of the last transaction, as a rule.
    if (!L.exclusive.empty()) [[unlikely]]
        L.exclusive.clear();
    if (!L.cursorLock.empty()) [[unlikely]]
        L.cursorLock.clear();
    s.inTransaction = true;
    return ST_OK;
}

namespace
{
// The record locks a transaction still holds go with its end.
QMW_RARE void releaseTransactionLocks(serverSession& s, lockState& L)
{
    std::vector<std::string> ids;
    for (auto& kv : L.exclusive) ids.push_back(kv.first);
    // The locks of a connection that went went with it.
    if (s.alive() && s.epoch() == L.transactionEpoch) releaseNamed(s, ids);
    L.exclusive.clear();
}

QMW_HOT void clearTransaction(serverSession& s, lockState& L)
{
    if (!L.exclusive.empty()) [[unlikely]]
        releaseTransactionLocks(s, L);
    if (!L.cursorLock.empty()) [[unlikely]]
        L.cursorLock.clear();
    L.inTransaction = false;
    L.transactionBias = 0;
    L.transactionNumber = 0;
    L.wrote = false;
    L.endedStatus = 0;
    s.inTransaction = false;
}
} // namespace

namespace
{
// An end without a transaction begun here: an abort needs a transaction to
// abort, as on the local engine; a commit goes to the server all the same.
QMW_RARE short endWithoutTransaction(serverSession& s, bool commit)
{
    if (!commit) return ST_NO_TRANSACTION;
    if (!s.alive()) return s.deadStatus();
    return s.execute("COMMIT", errDml);
}
} // namespace

QMW_HOT short endTransaction(serverSession& s, bool commit)
{
    lockState& L = stateOf(s);
    if (!L.inTransaction) [[unlikely]]
        return endWithoutTransaction(s, commit);
    short gone = transactionGone(s, L);
    short st = ST_OK;
    if (s.alive()) [[likely]]
    {
        const bool commits = commit && !gone;
        const unsigned int err = commits ? s.runPrepared(serverSession::PREPARED_COMMIT, "COMMIT")
                                         : s.runPrepared(serverSession::PREPARED_ROLLBACK, "ROLLBACK");
        if (err) [[unlikely]]
            st = s.statusOf(err, errDml);
    }
    clearTransaction(s, L);
    // A commit of work the server already threw away is no success; an
    // abort of it is.
    if (gone) [[unlikely]]
        return commit ? gone : ST_OK;
    return st;
}

void resetLocks(serverSession& s)
{
    if (!s.recordLocks) return;
    lockState& L = stateOf(s);
    if (L.inTransaction)
    {
        if (s.alive()) s.runPrepared(serverSession::PREPARED_ROLLBACK, "ROLLBACK");
        clearTransaction(s, L);
    }
    releaseSingle(s, L);
}

short retakeLocks(serverSession& s)
{
    // The transaction block of a role change goes on as the record locks do.
    const short block = retakeTransactionBlock(s);
    if (!s.recordLocks) return block;
    lockState& L = stateOf(s);
    if (L.inTransaction)
    {
        // The transaction did not survive the old connection.
        if (!L.endedStatus) L.endedStatus = ST_CONNECTION_LOST;
        L.exclusive.clear();
        L.cursorLock.clear();
    }
    if (L.single.empty()) return block;
    short st = takeNamed(s, L.single);
    if (st)
    {
        // Another connection took the record while this one was away.
        L.single.clear();
        L.singleOwner = nullptr;
    }
    return st ? st : block;
}

} // namespace qmwire
