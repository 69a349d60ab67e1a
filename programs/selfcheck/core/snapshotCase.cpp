// The case snapShot: consistent reads of a snapshot against a second
// connection (bias 4000), and the range (2000) and the records (0) that a
// snapshot protects.

#include "caseSupport.h"

namespace qmcheckcore
{

namespace
{
const short CONSISTENT = 4000;
const short RANGE = 2000;
const short RECORDS = 0;
const short TRN_BIAS = 1700;
// A read that asks for a lock, so it collides with what a snapshot protects, where a plain read
// would not.
const unsigned short LOCKING_READ = 200;
} // namespace

// The first connection holds the snapshots while the second one writes. The steps build on each
// other: values and records left by one are expected by later ones.
void testSnapshot(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    heldTable tbg(db->openTable(_T("group"), 0, true, nullptr, nullptr));
    QMCHECK_NEED(tbg, "table \"group\" did not open");

    heldDatabase db2;
    QMCHECK_NEED_SECOND(db2);
    connectSecond(db2.get());
    heldTable tb2(openUserTable(db2.get(), 0));
    QMCHECK_NEED_TABLE(tb2);
    heldTable tbg2(db2->openTable(_T("group"), 0, true, nullptr, nullptr));
    QMCHECK_NEED(tbg2, "table \"group\" of the second connection did not open");

    db->beginSnapshot(CONSISTENT, nullptr);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "beginSnapShot");
    // A transaction cannot begin inside a snapshot; 204 is the expected refusal.
    db->beginTrn(TRN_BIAS);
    BOOST_CHECK_MESSAGE(db->stat() == 204, "Invalid beginSnapshot");

    tb->setKeyNum(0);
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "seekFirst");
    // Kept for comparison once the second connection has changed this record.
    const _tstring firstValue = fieldText(tb.get(), 1);
    tb->seekNext(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "seekNext");
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 2, "seekNext");
    tbg->seekFirst(0);
    BOOST_CHECK_MESSAGE(tbg->stat() == 9, "seekFirst tbg");
    BOOST_CHECK_MESSAGE(tbg->recordCount(false, false) == 0u, "seekFirst tbg");

    tb2->setKeyNum(0);
    tb2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");
    // Raises the value from 0 to 1, the number the first connection must see after its snapshot
    // has ended.
    tb2->setFV((short)1, fieldInt(tb2.get(), 1) + 1);
    tb2->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->update stat = " << tb2->stat());
    tbg2->setFV((short)0, 1);
    tbg2->setFV((short)1, _T("ABC"));
    tbg2->insert(false);
    BOOST_CHECK_MESSAGE(tbg2->stat() == 0, "tbg2->insert");

    // Read again inside the snapshot: the record must show its old value, and "group" must still
    // look empty although a record now exists.
    tb->seekFirst(0);
    const _tstring secondValue = fieldText(tb.get(), 1);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "secondValue");
    BOOST_CHECK_MESSAGE(firstValue == secondValue, "repeatableRead");
    tbg->seekFirst(0);
    BOOST_CHECK_MESSAGE(tbg->stat() == 9, "seekFirst tbg");
    BOOST_CHECK_MESSAGE(tbg->recordCount(false, false) == 0u, "seekFirst tbg");

    // The snapshot is for reading; an update and an insert through it are both refused with 83.
    tb->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tb->stat() == 83, "snapshot update stat = " << tb->stat());
    tb->setFV((short)0, 0);
    tb->insert(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 83, "snapshot insert stat = " << tb->stat());

    // A record inserted after the snapshot began must stay invisible to it, so the seek gives 4,
    // not found, while the second connection finds the record.
    tb2->setFV((short)0, 29999);
    tb2->insert(false);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "phantom insert");
    tb->setFV((short)0, 29999);
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 4, "phantom read");
    tb2->setFV((short)0, 29999);
    tb2->seek(0);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "seek stat = " << tb2->stat());
    // Removed again because the range step below tries to insert the same id and must be refused
    // by the lock, not by a duplicate.
    tb2->del(false);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "del stat = " << tb2->stat());

    db->endSnapshot();
    BOOST_CHECK_MESSAGE(db->stat() == 0, "endSnapShot");

    // With the snapshot gone, the same reads now return the other connection's changes.
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 1) == 1, "read new value = 1");
    tbg->seekFirst(0);
    BOOST_CHECK_MESSAGE(tbg->stat() == 0, "seekFirst tbg");
    BOOST_CHECK_MESSAGE(tbg->recordCount(false, false) == 1u, "seekFirst tbg");

    // Reading the last three records backwards protects them and the gap behind them, so an insert
    // of 29999 at the end is refused with 84.
    db->beginSnapshot(RANGE, nullptr);
    tb->seekLast(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "seekLast");
    for (int i = 0; i < 2; ++i)
    {
        tb->seekPrev(0);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "seekPrev");
    }
    tb2->setFV((short)0, 29999);
    tb2->insert(false);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "GAP insert stat = " << tb2->stat());
    db->endSnapshot();

    // Here the records that were read are protected: locking reads of 20002 and of the last record
    // both get 84.
    db->beginSnapshot(RECORDS, nullptr);
    tb->seekLast(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "seekLast");
    for (int i = 0; i < 2; ++i)
    {
        tb->seekPrev(0);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "seekPrev");
    }
    tb2->setFV((short)0, 20002);
    tb2->seek(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "GAP insert");
    tb2->seekLast(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "GAP insert");
    db->endSnapshot();

    // The tables are released before the second connection they belong to is destroyed.
    tbg.release();
    tbg2.release();
    tb.release();
    tb2.release();
    db2.destroy();
}

} // namespace qmcheckcore
