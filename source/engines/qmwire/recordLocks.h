#pragma once
// Record locks and transactions of a session.
//
// A record lock is the server's named lock of the record (GET_LOCK with
// time-out 0 on a name made of the table and the values of the record's
// identity), so locks hold between the connections of every process that
// talks to the same server. The holder is the connection; which table
// handle took a lock decides only what its unlock and its close free.
// Nothing here waits: a lock another connection holds is refused at once
// with 84, and the client does the waiting.
//
// Lock bias of a read (added to the operation code):
//   0     outside a transaction no lock (and the connection's single lock is
//         let go); inside one, an exclusive lock
//   200   (100) exclusive; outside a transaction it is the connection's
//         single lock, which the next read of the connection moves or lets go
//   5200  (5100) shared, inside a transaction only (83 outside): the
//         server's shared row lock, which it keeps until the transaction
//         ends
// Every lock taken outside a transaction also asks the server's row locks
// (FOR UPDATE NOWAIT), so a record that another connection's transaction
// changed or holds shared is refused too.
//
// Transaction bias (operation 19 + bias):
//   1200, 1700  (any other) read committed; a read lock moves with the
//               handle's cursor, written records stay locked to the end
//   1400, 2800  read committed; every read lock stays, unlock frees them
//               until the transaction writes
//   2400        repeatable read; every lock stays, a record's lock also
//               locks the gap after it in the server (no inserts there)
// A transaction that the server ended on its own (deadlock, lost
// connection) is never taken for open: every call of the session answers
// 78 (3106 after a lost connection) until the client ends or aborts it.

#include "openTable.h"
#include "serverSession.h"

#include <map>
#include <string>
#include <type_traits>

namespace qmwire
{

constexpr short ST_DEADLOCK = 78;
constexpr short ST_TRANSACTION_ACTIVE = 37;
constexpr short ST_NO_TRANSACTION = 39;
constexpr short ST_WRONG_LOCK_STATE = 83;

class sessionLocks
{
public:
    struct held
    {
        const openTable* owner = nullptr; // the handle that took it (none after its close)
        bool written = false;             // the transaction wrote the record
    };

    bool inTransaction = false;
    int transactionBias = 0;
    // The number of the open transaction (0: none), counted per session
    // from 1; it stays until the client ends a transaction the server ended.
    unsigned int transactionNumber = 0;
    unsigned int transactionsBegun = 0;
    bool wrote = false;          // the transaction wrote a record
    short endedStatus = 0;       // the server ended the transaction: the status to report
    bool rollbackOnTimeout = false;
    unsigned int checkedEpoch = 0;
    std::map<std::string, held> exclusive; // by record identity
    std::string single;          // outside a transaction: the single lock's identity
};

sessionLocks& locksOf(serverSession& s);

// A call handed down to be made, maybe more than once, before the callee
// returns: it refers to the caller's function object, so nothing is copied
// or allocated for it (a read takes a few microseconds all told).
class readCall
{
public:
    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, readCall>)
    readCall(F&& f) : m_obj((void*)&f), m_call(&invoke<std::decay_t<F>>)
    {
    }
    short operator()() const { return m_call(m_obj); }

private:
    // A function of its own (a lambda's would lie apart from the engine's
    // hot code).
    template <class F> QMW_HOT static short invoke(void* o) { return (*static_cast<F*>(o))(); }

    void* m_obj;
    short (*m_call)(void*);
};

// A read of t with a lock bias; doRead makes the read itself (from the
// table's position and the caller's buffers), as often as needed. A read
// refused for a lock leaves the position and the buffers as they were.
short lockedRead(openTable& t, int bias, void* data, unsigned int* datalen, void* key, unsigned short keylen,
                 readCall doRead);

// An extended read (operations 36 to 39, 72, 73) in a transaction that
// keeps its read locks: the records it returned are locked (2400: every
// record it examined, those its terms rejected and the first past its
// range too); a record among them that another connection holds refuses
// the whole read with 84 and leaves the table where it was.
short lockedExtendedRead(openTable& t, readCall doRead);

// Writes: before refuses a record another connection holds (84) and takes
// the lock a transaction keeps; after notes what the write did.
short beforeWrite(openTable& t, bool currentRecord);
short afterWrite(openTable& t, bool currentRecord, bool inserted, short st);

// Operation 27: the locks t took (in a transaction, only while it has
// written nothing).
short unlockTable(openTable& t);
// The table closes: its single lock goes, its transaction locks stay with
// the connection.
void tableClosing(openTable& t);

// Operations 19 (+ bias), 20 and 21.
short beginTransaction(serverSession& s, int bias);
short endTransaction(serverSession& s, bool commit);
// Operation 28: an open transaction is rolled back and every lock goes.
void resetLocks(serverSession& s);
// A snapshot begins (or any change of state that ends the single lock).
short releaseSingleLock(serverSession& s);

// Reconnection: the single lock (and the transaction block a session held,
// adminRequests.h) is taken again on the new connection (84 or 207 when
// another connection took it meanwhile; it is then forgotten).
short retakeLocks(serverSession& s);

// The answer of any call while the server ended the transaction on its
// own (0 otherwise).
short transactionGone(serverSession& s);
// A status of a statement inside a transaction: a deadlock (or a lock-wait
// time-out where the server rolls the whole transaction back) ends it.
short noteStatementStatus(serverSession& s, short st);

} // namespace qmwire
