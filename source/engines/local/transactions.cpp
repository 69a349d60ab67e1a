// Transactions and the reset of a database handle.
//
// A transaction belongs to a handle. Beginning it only marks it open; its
// first write takes the writer of that table's folder and begins the LMDB
// write transaction, which every later write and read of the handle in that
// folder uses, so the handle reads its own writes and the folder's tables
// commit or abort together. Writes to another folder are refused (41)
// while it lasts. The end commits, the abort drops everything; either
// gives back the writer and the handle's record locks.

#include "operations.h"

namespace zelk::db::localEngine
{

namespace
{

void releaseHandleLocks(handleState& h)
{
    for (openFile* f : h.files) releaseAllLocks(*f);
}

// Ends the LMDB transaction of the handle (commit or abort). 41 when it
// was begun on another thread, whose lock LMDB cannot give back from here.
short finishTransaction(handleState& h, bool commit)
{
    trnState& t = h.trn;
    short st = ST_OK;
    if (t.txn)
    {
        if (t.thread != std::this_thread::get_id()) return ST_NOT_ALLOWED;
        const uint64_t id = mdb_txn_id(t.txn);
        if (commit && !t.broken)
        {
            int rc = mdb_txn_commit(t.txn);
            if (rc) st = mdbStatus(rc);
        }
        else
        {
            mdb_txn_abort(t.txn);
            if (commit) st = ST_IO_ERROR;
        }
        t.cursors.forget();
        releaseWriter(*t.env);
        // What the cursors read or wrote in an aborted transaction is gone:
        // their records must be read again before they can be changed.
        if (st || !commit)
            for (openFile* f : h.files)
                if (f->env == t.env && f->cur.stamp == id) f->cur.stamp = 0;
    }
    t = trnState();
    releaseHandleLocks(h);
    return st;
}

} // namespace

short opBeginTrn(callArgs& a)
{
    trnState& t = a.handle->trn;
    if (t.active) return ST_TRANSACTION_ACTIVE;
    t = trnState();
    t.active = true;
    return ST_OK;
}

short opEndTrn(callArgs& a)
{
    if (!a.handle->trn.active) return ST_NO_TRANSACTION;
    return finishTransaction(*a.handle, true);
}

short opAbortTrn(callArgs& a)
{
    if (!a.handle->trn.active) return ST_NO_TRANSACTION;
    return finishTransaction(*a.handle, false);
}

short opResetHandle(callArgs& a)
{
    handleState& h = *a.handle;
    short st = ST_OK;
    if (h.trn.active) st = finishTransaction(h, false);
    while (!h.files.empty()) opClose(a, *h.files.back());
    return st;
}

} // namespace zelk::db::localEngine
