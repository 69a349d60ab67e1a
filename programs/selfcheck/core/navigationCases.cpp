// The cases that move through "user" by key, by percentage and by
// bookmark, and update, whose key changes move the position.

#include "caseSupport.h"

#include <cstdlib>

namespace qmcheckcore
{

namespace
{

// Selecting this number is not checked by itself; the cases expect status 6 from the seek that
// follows it.
const char BAD_KEY = 10; // "user" has key 0 only
const short SNAPSHOT_BIAS = 4000;
const short TRN_BIAS = 1700;

// Walks key 0 downward from id 20001. The loop checks 20000 down to 2, and one further step must
// reach the record in front of id 2, which is recognised by its text instead of its id.
void readPrevious(table* tb)
{
    setId(tb, 20001);
    tb->seek(0);
    BOOST_CHECK_MESSAGE(fieldInt(tb, 0) == 20001, "GetPrevious");
    for (int i = 20000; i >= 2; --i)
    {
        tb->seekPrev(0);
        const int v = fieldInt(tb, 0);
        BOOST_CHECK_MESSAGE(v == i, "GetPrevious id: " << i << " bad = " << v);
        // One wrong record would put the rest of the walk out of step and repeat the message up to
        // 19999 times. The break leaves the loop alone, so the last step and its text check still
        // run.
        if (v != i) break;
    }
    tb->seekPrev(0);
    BOOST_CHECK_MESSAGE(fieldText(tb, 1) == _T("velund"), "GetPrevious velund");
}

} // namespace

// The position is an estimate on a scale where 5000 stands for the middle. Id 10001 lies about
// halfway through the table, and results from 3801 to 6199 pass.
void testGetPercentage(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    setId(tb.get(), 10001);
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetEqual");
    const int p = tb->getPercentage();
    BOOST_CHECK_MESSAGE(std::abs(5000 - p) < 1200, "GetPercentage");
}

// The reverse of testGetPercentage: 5000 must land near id 10001, with ids from 7002 to 13000
// accepted.
void testMovePercentage(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    tb->clearBuffer(defaultNull);
    tb->setKeyNum(BAD_KEY);
    tb->seekByPercentage(5000);
    BOOST_CHECK_MESSAGE(tb->stat() == 6, "Invalid keynum prepare");
    // The bad number stays selected after the failed seek, so key 0 has to be set before the same
    // call can succeed.
    tb->setKeyNum(0);
    tb->seekByPercentage(5000);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "MovePercentage");
    BOOST_CHECK_MESSAGE(std::abs(10001 - fieldInt(tb.get(), 0)) < 3000, "MovePercentage 1");
}

void testGetEqual(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    tb->setKeyNum(BAD_KEY);
    setId(tb.get(), 10);
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 6, "Invalid keynum seek");

    // One snapshot spans all 20000 reads. It begins after the seek that is meant to fail and ends
    // after the last id, 20001.
    db->beginSnapshot(SNAPSHOT_BIAS, nullptr);
    tb->setKeyNum(0);
    for (int i = 2; i <= 20001; ++i)
    {
        setId(tb.get(), i);
        tb->seek(0);
        BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == i, "GetEqual");
    }
    db->endSnapshot();
}

void testGetNext(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    db->beginSnapshot(SNAPSHOT_BIAS, nullptr);
    setId(tb.get(), 2);
    tb->seek(0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 2, "GetNext");
    // Only the first record is found by value; from there each id depends on the position the step
    // before it left. A mismatch breaks out instead of returning, so endSnapshot is still reached.
    for (int i = 3; i <= 20001; ++i)
    {
        tb->seekNext(0);
        const int v = fieldInt(tb.get(), 0);
        BOOST_CHECK_MESSAGE(v == i, "GetNext id: " << i << " bad = " << v);
        if (v != i) break;
    }
    db->endSnapshot();
}

void testGetPrevious(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    db->beginSnapshot(SNAPSHOT_BIAS, nullptr);
    // The same walk runs inside a snapshot and again outside one, and must give identical records
    // both ways.
    readPrevious(tb.get());
    db->endSnapshot();
    readPrevious(tb.get());
}

void testGetGreater(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    setId(tb.get(), 15000);
    // With true an equal key counts as a match, so 15000 finds itself; with false, further down,
    // 14000 must give 14001. The step after each seek shows that it also left a usable position.
    tb->seekGreater(true, 0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 15000, "GetGreater true");
    tb->seekNext(0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 15001, "GetGreater GetNext");
    setId(tb.get(), 14000);
    tb->seekGreater(false, 0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 14001, "GetGreater false");
    tb->seekPrev(0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 14000, "GetGreater GetPrevious");
}

void testGetLessThan(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    setId(tb.get(), 15000);
    tb->seekLessThan(true, 0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 15000, "GetLessThan true");
    tb->seekNext(0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 15001, "GetLessThan GetNext");
    setId(tb.get(), 14000);
    // The search is strict and runs downward: 14000 gives 13999, and one step back gives 13998.
    tb->seekLessThan(false, 0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 13999, "GetLessThan false");
    tb->seekPrev(0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 13998, "GetLessThan GetPrevious");
}

void testGetFirst(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    tb->clearBuffer(defaultNull);
    tb->setKeyNum(BAD_KEY);
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 6, "Invalid keynum seekFirst");
    tb->setKeyNum(0);
    tb->seekFirst(0);
    // This is the text that readPrevious meets at the end of its walk, so both ways must arrive at
    // the same first record.
    BOOST_CHECK_MESSAGE(fieldText(tb.get(), 1) == _T("velund"), "GetFirst");
}

void testGetLast(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    tb->clearBuffer(defaultNull);
    tb->setKeyNum(BAD_KEY);
    tb->seekLast(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 6, "Invalid keynum seekFirst");
    tb->setKeyNum(0);
    tb->seekLast(0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 20002, "GetLast");
}

void testMovePosition(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    setId(tb.get(), 15000);
    tb->seekLessThan(true, 0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 15000, "GetLessThan ");
    // The bookmark is taken at id 15000. The seeks that follow move the position to 13998, so a
    // return to 15000 can come only from the bookmark.
    BOOKMARK bm = tb->bookmark();
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetBookMark");

    setId(tb.get(), 14000);
    tb->seekLessThan(false, 0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 13999, "GetLessThan false");
    tb->seekPrev(0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 13998, "GetLessThan GetPrevious");

    tb->seekByBookmark(bm, 0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 15000, "MovePosition");
    // The bookmark worked a moment ago; changing nothing but the key number makes it fail, so this
    // seek depends on the selected key as well.
    tb->setKeyNum(BAD_KEY);
    tb->seekByBookmark(bm, 0);
    BOOST_CHECK_MESSAGE(tb->stat() == 6, "Invalid keynum seekByBookmark stat = " << tb->stat());
}

void testUpdate(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    table* t = tb.get();

    db->beginTrn(TRN_BIAS);
    setId(t, 5);
    t->seek(0);
    BOOST_CHECK_MESSAGE(t->stat() == 0, "GetEqual U");

    // Id 5 becomes 30000, but the position stays where 5 was, so the next record is 6. Had the
    // position followed the new key, the step would have gone on from 30000.
    t->setFV((short)0, 30000);
    t->update(nstable::changeCurrentKeepPosition);
    BOOST_CHECK_MESSAGE(t->stat() == 0, "UpDate00");
    t->seekNext(0);
    BOOST_CHECK_MESSAGE(fieldInt(t, 0) == 6, "UpDate0");

    t->setFV((short)0, 19999);
    t->seek(0);
    BOOST_CHECK_MESSAGE(fieldInt(t, 0) == 19999, "UpDate1");

    // Here the position follows the changed key: the record 19999 becomes 5, filling the gap left
    // above, and the next record is again 6.
    t->setFV((short)0, 5);
    t->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(t->stat() == 0, "UpDate11");
    t->seekNext(0);
    BOOST_CHECK_MESSAGE(t->stat() == 0, "UpDate21");
    BOOST_CHECK_MESSAGE(fieldInt(t, 0) == 6, "UpDate2");

    // The record read is id 6: it becomes 19999.
    t->setFV((short)0, 19999);
    // The position moves with the record to 19999, so one step back gives 19998. No record has id
    // 6 from here on.
    t->update(nstable::changeCurrent);
    t->seekPrev(0);
    BOOST_CHECK_MESSAGE(fieldInt(t, 0) == 19998, "UpDate3");

    setId(t, 10);
    t->seek(0);
    BOOST_CHECK_MESSAGE(t->stat() == 0, "GetEqual U10");
    t->seekNext(0);
    BOOST_CHECK_MESSAGE(fieldInt(t, 0) == 11, "GetEqual Next");

    // The ids 10 to 19998 were not touched by the key changes above. Each is read before its
    // update because changeCurrent writes to the current record.
    for (int id = 10; id < 19999; ++id)
    {
        setId(t, id);
        t->seek(0);
        BOOST_CHECK_MESSAGE(t->stat() == 0, "GetEqual U");
        t->setFV((short)1, id + 1);
        t->update(nstable::changeCurrent);
        BOOST_CHECK_MESSAGE(t->stat() == 0, "UpDate");
    }
    db->endTrn();

    t->setFV((short)0, 8);
    t->setFV((short)1, _T("ABC"));
    // No read of id 8 comes first: the record is chosen by the key value in the field buffer, not
    // by the position, which the loop left at 19998. The seek afterwards confirms which record was
    // changed.
    t->update(nstable::changeInKey);
    BOOST_CHECK_MESSAGE(t->stat() == 0, "update changeInKey");
    setId(t, 8);
    t->seek(0);
    BOOST_CHECK_MESSAGE(fieldText(t, 1) == _T("ABC"), "update changeInKey2");
}

} // namespace qmcheckcore
