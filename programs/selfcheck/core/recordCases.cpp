// The cases clone, insert2, delete_ and setOwner, and the second
// connection that many record-level cases make.

#include "caseSupport.h"

#include <cstdio>
#include <cstdlib>

namespace qmcheckcore
{

namespace
{
const short TRN_BIAS = 1700;
const int RECORDS = 20002;
// Estimates from 10003 to 30001 pass; the exact count further down has no such room.
const int ESTIMATE_ROOM = 10000;
} // namespace

// Makes the connection and leaves opening a database or table to the caller. A failed connect is
// reported, but the caller carries on.
void connectSecond(database* db2)
{
    db2->connect(testUri(_T("test"), _T("")), true);
    BOOST_CHECK_MESSAGE(db2->stat() == 0, "connect");
}

void testClone(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    db->open(testUri(_T("test"), _T("test")), 0, 0);
    database* db2 = db->clone();
    BOOST_CHECK_MESSAGE(db2 != nullptr, "createNewDataBase stat = " << db->stat());
    if (!db2) return;

    db2->close(false);
    db2->open(testUri(_T("test"), _T("test")), 0, 0);
    BOOST_CHECK_MESSAGE(db2->stat() == 0, "db2 close stat = " << db2->stat());
    // The original is closed while the clone is open. The table opened next through db2 shows that
    // the clone does not depend on it. The case leaves db closed.
    db->close(false);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "db close stat = " << db->stat());

    table* tb = db2->openTable(_T("user"), 0, true, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db2->stat() == 0, "openTable " << db2->stat());
    // The table holds a reference of its own: db2 lives on until it goes.
    db2->release();
    if (!tb)
    {
        BOOST_ERROR("table \"user\" did not open");
        return;
    }
    BOOST_CHECK_MESSAGE(nsdatabase::testTablePtr(tb), "testTablePtr");
    tb->release();
    // Only compared with the tables the databases hold, never used.
    BOOST_CHECK_MESSAGE(!nsdatabase::testTablePtr(tb), "testTablePtr");
}

void testInsert2(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    db->beginTrn(TRN_BIAS);
    setId(tb.get(), 40000);
    tb->insert(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "insert");
    // The new key 40000 lies far from 10; finding 10 and stepping to 11 shows that order and
    // position hold after an insert in the same transaction.
    setId(tb.get(), 10);
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetEqual Ins");
    tb->seekNext(0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 11, "GetEqual InsNext");
    db->endTrn();
}

// Needs exactly 20002 records at the start and leaves the table empty, so cases that read these
// records have to run before it.
void testDelete(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);

    const int estimate = (int)tb->recordCount(true, false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "recordCount");
    BOOST_CHECK_MESSAGE(std::abs(estimate - RECORDS) < ESTIMATE_ROOM, "RecordCount1");
    // The check above does not show the number, so a miss is reported a second time with the
    // estimate in it.
    if (std::abs(estimate - RECORDS) >= ESTIMATE_ROOM)
    {
        char text[256];
        std::snprintf(text, sizeof(text), "true record count = 20002 as estimate recordCount count = %d ",
                      estimate);
        BOOST_ERROR(text);
    }

    const unsigned int count = tb->recordCount(false, false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "recordCount2 " << tb->stat());
    BOOST_CHECK_MESSAGE(count == (unsigned int)RECORDS, "RecordCount2 count = " << count);

    setId(tb.get(), 15001);
    tb->seek(0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 15001, "GetEqual");
    // Deletes the current record, which is why the seek has to come first. Looking for the same id
    // again must give status 4.
    tb->del(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "Delete");
    tb->setFV((short)0, 15001);
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 4, "GetEqual");

    tb->setFV((short)0, 8);
    // Takes the record from the key value in the buffer: 8 is set but never read, and the seek
    // below must no longer find it.
    tb->del(true);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "delete changeInKey");
    setId(tb.get(), 8);
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 4, "delete changeInKey2");

    db->beginTrn(TRN_BIAS);
    tb->stepFirst(0);
    while (tb->stat() == 0)
    {
        tb->del(false);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "Delete");
        // Without this, stepNext would overwrite the failed delete's status and the loop would
        // carry on.
        if (tb->stat()) break;
        tb->stepNext(0);
    }
    // Status 9 is the normal end of the steps. A loop ended by a failed delete leaves another
    // status and is caught here too.
    BOOST_CHECK_MESSAGE(tb->stat() == 9, "StepNext");
    db->endTrn();
    const unsigned int left = tb->recordCount(false, false);
    BOOST_CHECK_MESSAGE(left == 0u, "RecordCount");
}

void testSetOwner(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    tb->setOwnerName(_T("QWMZTRP"), 0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "SetOwner stat = " << tb->stat());
    // The name is taken off through the same handle, so the case does not leave it set on the
    // table.
    tb->clearOwnerName();
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "SetOwner stat = " << tb->stat());
}

} // namespace qmcheckcore
