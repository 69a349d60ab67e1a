// The cases transactionLockRepeatable, bug_015, issue_016 and
// transactionLock: the record locks of transactions of different lock
// biases against a second connection.

#include "caseSupport.h"

#include <zelk/db/protocol/vrel/client/query.h>

namespace qmcheckcore
{

namespace
{

// Under this bias the cases expect the records read to stay locked until the transaction ends, and
// the space behind the last record to be closed to inserts.
const short REPEATABLE = 2400;
// Under this bias just the current record is locked: moving on frees the one before, unless it was
// updated.
const short READ_LOCKS_CURRENT = 1200;
// Under this bias records stay locked after moving on, but one that the filter rejects is free and
// new ones can be inserted.
const short READ_LOCKS_ALL = 1400;
const short SECOND = 1700;
const short SHARED_AND_EXCLUSIVE = 2800;
const short CONSISTENT = 4000;
const unsigned short LOCKING_READ = 200;
// Two connections may hold this lock on the same record, but it is refused on a record the other
// one has locked exclusively.
const unsigned short SHARED_READ = 5200;

// From id 12 through "id <= 15 and id <> 13", to the end of the range;
// field 0 then holds the last record returned.
void filteredReadFrom12(table* tb, query& q)
{
    // The caller's query may still carry the condition of an earlier read, as in
    // testTransactionLock, where "id <= 100" was added before.
    q.reset();
    q.addLogic(_T("id"), _T("<="), _T("15"));
    q.and_(_T("id"), _T("<>"), 13);
    q.reject(65535);
    tb->setQuery(&q, false);
    tb->setFV((short)0, 12);
    // From 12 on, the records 12, 14 and 15 match and 13 is passed over. The loop below ends at
    // the first status other than 0.
    tb->find(nstable::findForward);
    while (tb->stat() == 0) tb->findNext(true);
}

// The handles of the cases with a second connection.
struct twoConnections
{
    heldTable tb;
    // Declared before tb2 so that it is destroyed after it: members go in reverse order, and tb2
    // is opened on this database.
    heldDatabase db2;
    heldTable tb2;
};

// Returns false after reporting the reason, and the cases then simply return. db2 is not assigned
// here; it is expected to be filled by its own construction.
bool openTwo(database* db, twoConnections& c)
{
    c.tb.reset(openUserTable(db, 0));
    if (!c.tb)
    {
        BOOST_ERROR("table \"user\" did not open");
        return false;
    }
    if (!c.db2)
    {
        BOOST_ERROR(NO_SECOND_DATABASE);
        return false;
    }
    // The locks under test stand between two connections, so db2 needs its own before the table is
    // opened on it.
    connectSecond(c.db2.get());
    c.tb2.reset(openUserTable(c.db2.get(), 0));
    if (!c.tb2)
    {
        BOOST_ERROR(NO_SECOND_TABLE);
        return false;
    }
    return true;
}

} // namespace

void testTransactionLockRepeatable(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    twoConnections c;
    if (!openTwo(db, c)) return;
    table* tb = c.tb.get();
    table* tb2 = c.tb2.get();
    database* db2 = c.db2.get();
    query q;

    db->beginTrn(REPEATABLE);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "beginTrn");
    // A snapshot inside an open transaction is refused with 205, and the transaction goes on.
    db->beginSnapshot(CONSISTENT, nullptr);
    BOOST_CHECK_MESSAGE(db->stat() == 205, "Invalid beginSnapshot");
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb->seekNext(0);
    // Outside a transaction plain reads pass the locks. The same read inside a transaction of db2,
    // below, meets the lock on the first record and ends in 84.
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb->seekFirst");
    tb2->seekNext(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb->seekFirst");
    db2->beginTrn(SECOND);
    tb2->setKeyNum(0);
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "tb->seekFirst");
    db2->endTrn();
    db->endTrn();

    // Now the second connection locks first. Its lock lasts until its next plain read, after which
    // tb gets the record.
    tb2->seekFirst(LOCKING_READ);
    db->beginTrn(REPEATABLE);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "beginTrn");
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 84, "tb->seekFirst");
    tb2->seekFirst(0);
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb->setFV((short)1, _T("ABC"));
    tb->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "update");
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb->seekFirst");
    BOOST_CHECK_MESSAGE(fieldText(tb2, 1) != _T("ABC"), "consistent_read");
    db2->beginTrn(SECOND);
    BOOST_CHECK_MESSAGE(db2->stat() == 0, "beginTrn");
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "tb->seekFirst");
    // Under this bias unlock does not free the updated record, so the second transaction is still
    // refused.
    tb->unlock();
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "tb->seekFirst");
    db2->endTrn();
    db->endTrn();

    db->beginTrn(REPEATABLE);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "beginTrn");
    tb->seekLast(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekLast");
    tb->seekPrev(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekPrev");
    const int id = fieldInt(tb, 0);
    // 29999 lies behind the last id. The insert must be refused for the second pass of seekLast
    // and seekPrev to arrive at the same id again.
    tb2->setFV((short)0, 29999);
    tb2->insert(false);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "tb2->insert");
    tb->seekLast(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekLast");
    tb->seekPrev(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekPrev");
    BOOST_CHECK_MESSAGE(fieldInt(tb, 0) == id, "phantom read");
    db->endTrn();
    db->beginTrn(REPEATABLE);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "beginTrn1");
    db2->beginTrn(REPEATABLE);
    BOOST_CHECK_MESSAGE(db2->stat() == 0, "beginTrn2");
    // Both share the last record. tb then takes the one before it exclusively, which tb2 cannot
    // share, and the next one shared, which tb2 can reach by its id. With ids up to 20002 these
    // are 20002, 20001 and 20000.
    tb->seekLast(SHARED_READ);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekLast");
    tb2->seekLast(SHARED_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb->seekLast");
    tb->seekPrev(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekPrev");
    tb2->seekPrev(SHARED_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "tb2->seekPrev");
    tb->seekPrev(SHARED_READ);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekPrev");
    tb2->setFV((short)0, fieldInt(tb, 0));
    tb2->seek(SHARED_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seek");
    db2->endTrn();
    db->endTrn();
    db->beginTrn(REPEATABLE);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "beginTrn");

    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb->setFV((short)1, _T("EFG"));
    tb->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "update");
    tb->seekNext(0);
    // The aborted "EFG" must give way to "ABC", which an earlier transaction of this case
    // committed.
    db->abortTrn();
    tb2->setKeyNum(0);
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(fieldText(tb2, 1) == _T("ABC"), "tb->seekFirst");

    db->beginTrn(REPEATABLE);
    filteredReadFrom12(tb, q);
    BOOST_CHECK_MESSAGE(fieldInt(tb, 0) == 15, "find last id");
    // All five are refused: 13, which the filter rejects, and 16, just beyond the range, are
    // locked as well as the three matches.
    for (int i = 12; i <= 16; ++i)
    {
        tb2->setFV((short)0, i);
        tb2->seek(LOCKING_READ);
        BOOST_CHECK_MESSAGE(tb2->stat() == 84, "tb2->seek");
    }
    db->endTrn();

    c.tb.release();
    c.tb2.release();
    c.db2.destroy();
}

// No status is checked: the case is that an unlock between two reads of one transaction lets the
// sequence run to its end.
void testBug015(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    db->beginTrn(READ_LOCKS_CURRENT);
    tb->seekFirst(0);
    tb->unlock();
    tb->seekNext(0);
    db->endTrn();
}

void testIssue016(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    for (short bias : {READ_LOCKS_ALL, SHARED_AND_EXCLUSIVE})
    {
        db->beginTrn(bias);
        // Shared reads of the first and second record are followed by an exclusive read of the
        // third in the same transaction; the update then writes that third record with its values
        // unchanged.
        tb->seekFirst(SHARED_READ);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "seekFirst S");
        tb->seekNext(SHARED_READ);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "seekNext S");
        tb->seekNext(LOCKING_READ);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "seekNext X");
        tb->update(nstable::changeCurrent);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "update");
        db->endTrn();
    }
}

void testTransactionLock(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    twoConnections c;
    if (!openTwo(db, c)) return;
    table* tb = c.tb.get();
    table* tb2 = c.tb2.get();
    database* db2 = c.db2.get();
    query q;

    db->beginTrn(READ_LOCKS_CURRENT);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "beginTrn");
    db->beginSnapshot(CONSISTENT, nullptr);
    BOOST_CHECK_MESSAGE(db->stat() == 205, "Invalid beginSnapshot");
    tb->setKeyNum(0);
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb2->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "tb2->seekFirst");
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");
    // Moving on frees the first record, so tb2 can update it, while the second, now current in tb,
    // refuses the update with 84.
    tb->seekNext(0);
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb->seekFirst");
    tb2->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb->update");
    tb2->seekNext(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb->seekNext");
    tb2->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "tb2->update stat = " << tb2->stat());
    db2->beginTrn(SECOND);
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb->seekFirst");
    tb2->seekNext(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "tb->seekNext");
    db2->endTrn();
    db->endTrn();

    db->beginTrn(READ_LOCKS_ALL);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "beginTrn");
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb->seekNext(0);
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb->seekFirst");
    tb2->seekNext(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb->seekNext");
    tb2->seekFirst(0);
    tb2->seekNext(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "tb2->seekNext");
    // Frees the record tb stands on, the second, so the same locking read now succeeds.
    tb->unlock();
    tb2->seekNext(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "unlock");
    // This plain read makes tb2 drop its lock; otherwise tb could not read the second record again
    // below.
    tb2->seekNext(0);
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb->seekNext(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb->setFV(_T("name"), _T("update"));
    tb->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    // The call succeeds, but an updated record keeps its lock until the transaction ends. The
    // first record, not the current one at the unlock, stays locked too.
    tb->unlock();
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->unlock");
    tb2->seekFirst(0);
    tb2->seekNext(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "undate unlock" << tb2->stat());
    db2->beginTrn(SECOND);
    BOOST_CHECK_MESSAGE(db2->stat() == 0, "beginTrn");
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "tb->seekFirst");
    db2->endTrn();
    db->endTrn();

    tb2->seekFirst(LOCKING_READ);
    db->beginTrn(READ_LOCKS_CURRENT);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "beginTrn");
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 84, "tb->seekFirst");
    tb2->seekFirst(0);
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb->setFV((short)1, _T("ABC"));
    tb->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "update");
    // Moving on frees a record that was only read; the updated first record stays locked and
    // refuses the update by tb2.
    tb->seekNext(0);
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");
    tb2->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "tb2->update stat = " << tb2->stat());
    db->endTrn();

    db->beginTrn(READ_LOCKS_ALL);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "beginTrn");
    tb->seekLast(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekLast");
    tb->seekPrev(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekPrev");
    const int id = fieldInt(tb, 0);
    // Unlike under REPEATABLE the insert gets through, so the last record but one changes: with
    // 20002 as the last id it is 20001 before and 20002 after.
    tb2->setFV((short)0, 29999);
    tb2->insert(false);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->insert stat = " << tb2->stat());
    tb->seekLast(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekLast");
    tb->seekPrev(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekPrev");
    BOOST_CHECK_MESSAGE(fieldInt(tb, 0) != id, "phantom read id = " << fieldInt(tb, 0));
    db->endTrn();
    // Removes 29999 again, once the transaction that had read it is over; tb2 still stands on it.
    // Left in place, it would be the last record for whatever runs next.
    tb2->del(false);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb->del");

    db->beginTrn(READ_LOCKS_CURRENT);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "beginTrn");
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb->setFV((short)1, _T("EFG"));
    tb->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "update");
    tb->seekNext(0);
    db->abortTrn();
    tb2->setKeyNum(0);
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(fieldText(tb2, 1) == _T("ABC"), "tb->seekFirst");

    db->beginTrn(READ_LOCKS_CURRENT);
    q.addLogic(_T("id"), _T("<="), _T("100"));
    tb->setQuery(&q, false);
    tb->setFV((short)0, 1);
    tb->find(nstable::findForward);
    while (tb->stat() == 0) tb->findNext(true);
    BOOST_CHECK_MESSAGE(fieldInt(tb, 0) == 100, "find last id");
    // Neither the last match nor the record behind it is still locked after the read. tb2 takes
    // its locks outside a transaction here, so it gives them up with unlock below.
    for (int i : {100, 101})
    {
        tb2->setFV((short)0, i);
        tb2->seek(LOCKING_READ);
        BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seek stat = " << tb2->stat());
    }
    tb2->unlock();
    db->endTrn();

    db->beginTrn(READ_LOCKS_ALL);
    filteredReadFrom12(tb, q);
    BOOST_CHECK_MESSAGE(fieldInt(tb, 0) == 15, "find last id");
    for (int i = 12; i <= 16; ++i)
    {
        tb2->setFV((short)0, i);
        tb2->seek(LOCKING_READ);
        // In contrast to the same read under REPEATABLE, the rejected 13 and the 16 beyond the
        // range are free; the matches 12, 14 and 15 are locked.
        const short expected = (i == 13 || i == 16) ? 0 : 84;
        BOOST_CHECK_MESSAGE(tb2->stat() == expected, "tb2->seek");
    }
    db->endTrn();

    c.tb.release();
    c.tb2.release();
    c.db2.destroy();
}

} // namespace qmcheckcore
