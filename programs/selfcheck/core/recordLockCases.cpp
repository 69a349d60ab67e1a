// The cases conflict (an update of a record the other connection changed
// since it was read) and RecordLock (locks of reads with bias 200 outside
// transactions).

#include "caseSupport.h"

namespace qmcheckcore
{

namespace
{
const short SECOND = 1700;
const short CONSISTENT = 4000;
const unsigned short LOCKING_READ = 200;
const unsigned short SHARED_READ = 5200;
const unsigned short SERIALIZABLE_ISOLATION = 2;
} // namespace

// Both connections read the same record, then the second one changes it. The first still holds the
// old copy, and its update must be refused with 80 instead of overwriting the change.
void testConflict(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    heldDatabase db2;
    QMCHECK_NEED_SECOND(db2);
    connectSecond(db2.get());
    heldTable tb2(openUserTable(db2.get(), 0));
    QMCHECK_NEED_SECOND_TABLE(tb2);

    tb->setKeyNum(0);
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb2->setKeyNum(0);
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");
    // First the key field, then another field.
    for (short field : {0, 1})
    {
        // The second turn needs fresh reads, since the first left tb with an outdated copy.
        // Lowering the first key keeps that record first, so both handles find it again.
        if (field == 1)
        {
            tb->seekFirst(0);
            BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
            tb2->seekFirst(0);
            BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");
        }
        tb2->setFV(field, fieldInt(tb2.get(), field) - 10);
        tb2->update(nstable::changeCurrent);
        BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->update(");
        // The two writes differ on purpose of the check: from a value v one connection stores v -
        // 10 and the other tries v - 8.
        tb->setFV(field, fieldInt(tb.get(), field) - 8);
        tb->update(nstable::changeCurrent);
        BOOST_CHECK_MESSAGE(tb->stat() == 80, "tb->update(");
    }

    tb.release();
    tb2.release();
    db2.destroy();
}

// The handle tb belongs to the first connection, tb2 and later tb3 to the second. Status 84 means
// that the other side holds the record. The steps build on each other's locks and positions, so
// their order matters.
void testRecordLock(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    heldDatabase db2;
    QMCHECK_NEED_SECOND(db2);
    connectSecond(db2.get());
    heldTable tb2(openUserTable(db2.get(), 0));
    QMCHECK_NEED_SECOND_TABLE(tb2);
    heldTable tb3;
    tb->setKeyNum(0);
    tb2->setKeyNum(0);

    tb->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");
    tb2->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "tb2->seekFirst");
    // The plain read passes the lock that has just stopped the locking one, and gives the steps
    // below a position to start from.
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");
    tb2->seekNext(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");
    tb2->seekNext(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");

    tb->seekNext(0);
    // A plain read is expected to pass beside the other connection's locks, except where the
    // server runs serializable: there it has to give 84.
    const short expected = db->trxIsolationServer() == SERIALIZABLE_ISOLATION ? 84 : 0;
    BOOST_CHECK_MESSAGE(tb->stat() == expected, "tb->seekFirst stat = " << tb->stat());
    tb->seekNext(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb->stat() == 84, "tb->seekFirst");

    tb2->setFV((short)1, _T("The 3rd"));
    tb2->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->update");
    tb2->seekNext(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb->seekFirst");
    tb2->setFV((short)1, _T("The 4th"));
    tb2->update(nstable::changeCurrent);

    // After its updates tb2 no longer stands in the way: tb locks its way to the third record and
    // reads the text written there.
    tb->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb->seekNext(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekNext");
    tb->seekNext(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekNext");
    BOOST_CHECK_MESSAGE(fieldText(tb.get(), 1) == _T("The 3rd"), "tb->seekNext");

    tb->setFV((short)0, 21000);
    tb->insert(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->insert");
    // The key is set and sought again because del(false) works on the current record.
    tb->setFV((short)0, 21000);
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seek stat = " << tb->stat());
    tb->del(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->del stat = " << tb->stat());

    tb->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    // Each side unlocks before the other tries the same record; left out, the next locking read
    // would meet the lock.
    tb->unlock();
    tb2->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");
    tb2->unlock();
    tb3.reset(openUserTable(db2.get(), 0));
    QMCHECK_NEED(tb3, "a second table \"user\" of the second connection did not open");
    tb2->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");
    // No unlock is called for tb2, yet tb gets the first record afterwards: a read through another
    // table of the same connection is enough to end tb2's lock.
    tb3->seekLast(0);
    BOOST_CHECK_MESSAGE(tb3->stat() == 0, "tb3->seekLast");
    tb->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb->unlock();
    tb3->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb3->stat() == 0, "tb3->seekFirst");
    tb->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb->stat() == 84, "tb->seekFirst");

    // Beginning a transaction on the second connection ends the lock tb3 holds from outside it, so
    // tb, refused just before, now succeeds.
    db2->beginTrn(SECOND);
    tb->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    db2->endTrn();
    tb->unlock();
    tb3->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb3->stat() == 0, "tb3->seekFirst");
    tb->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb->stat() == 84, "tb->seekFirst");

    // The same holds for a snapshot: tb3's lock is gone as soon as it begins.
    db2->beginSnapshot(CONSISTENT, nullptr);
    tb->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    db2->endSnapshot();
    tb->unlock();
    tb->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb2->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "tb2->seekFirst");
    // Letting the table go frees its lock without an unlock; tb2 was refused just before and now
    // gets the record.
    tb.release();
    tb2->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");
    tb2->unlock();
    // Outside a transaction this bias is refused with 83, although no other handle holds the
    // record. The plain read after it shows that the handle still works.
    tb2->seekFirst(SHARED_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 83, "tb2->seekFirst");
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");
    tb2->unlock();
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");

    // The tables go before the connection they were opened on.
    tb2.release();
    tb3.release();
    db2.destroy();
}

} // namespace qmcheckcore
