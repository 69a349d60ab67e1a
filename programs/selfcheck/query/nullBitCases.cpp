// The cases noschema and nullbit of suite test_v3: a database without a
// schema table, and where the null bits of nullable fields go, in a table's
// definition and in field lists built from it.

#include "caseSupport.h"
#include "queryCases.h"

#include "../support/checkHandles.h"

#include <boost/test/unit_test.hpp>

namespace qmcheckquery
{

namespace
{

// Compares one field's null bit number and the size of its null area with the expected pair. Both
// checks are non-fatal, so a wrong bit does not hide a wrong byte count.
void checkNullBit(const fielddef& fd, int bit, int bytes)
{
    BOOST_CHECK_MESSAGE(fd.nullbit() == bit, "Invalid nullbit = " << (int)fd.nullbit());
    BOOST_CHECK_MESSAGE(fd.nullbytes() == bytes, "Invalid nullbytes = " << (int)fd.nullbytes());
}

// The list must not be empty, as the index is size() minus 1. Call it anew after each append to
// get the last field of the newest block.
const fielddef& lastOf(fielddefs* fds) { return (*fds)[fds->size() - 1]; }

} // namespace

void testNoSchema(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    // A test_v3 left from an earlier run goes first; whether it was there
    // is not this case's concern.
    if (db->open(testDbUri(CHECK_DATABASE, _T("")), 0, -2, nullptr, nullptr)) db->drop(nullptr);

    db->create(testDbUri(CHECK_DATABASE, _T("")), 0);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "create stat = " << db->stat());
    db->open(testDbUri(CHECK_DATABASE, _T("")), 0, -2, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "open stat = " << db->stat());
    // Without an open database there is nothing to drop, so the case ends here, with the failure
    // already recorded by the check above.
    if (db->stat()) return;
    db->drop(nullptr);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "drop stat = " << db->stat());
}

// Creates the database and its tables, then compares null bit positions in the table definition
// with those in a field list that grows block by block. It does not drop the database at the end.
void testNullBit(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    try
    {
        int result = createTestDataBase(db);
        BOOST_CHECK_MESSAGE(result == 0, "createTestDataBase stat = " << result);
        if (result) return;
        result = createTestTable(db, true, true);
        BOOST_CHECK_MESSAGE(result == 0, "createTestTable stat = " << result);
        if (result) return;

        table_ptr tb = openTablePtr(db, NULLTEST, 0);
        const fielddef* fd = tb->tableDef()->fieldDefs();
        // twelve nullable fields: two null bytes
        checkNullBit(fd[1], 0, 2);
        // Field 0 is the non-nullable id, so field n has null bit n - 1 here: field 8 gets bit 7,
        // the last one of the first byte.
        checkNullBit(fd[8], 7, 2);

        heldFielddefs list;
        list.fds->addAllFields(tb->tableDef());
        checkNullBit((*list.fds)[1], 0, 2);

        // An appended block numbers its null bits from 0 again.
        query q;
        // addSelectedFields is given the table, not the query, so setQuery must come before it.
        // One nullable field needs one null byte.
        q.select(_T("fd8"));
        tb->setQuery(&q, false);
        list.fds->addSelectedFields(tb.get());
        checkNullBit(lastOf(list.fds), 0, 1);

        // Five nullable fields take bits 0 to 4, so the last one, fd6, is expected at bit 4 of a
        // single byte.
        q.reset().select(_T("fd2"), _T("fd3"), _T("fd4"), _T("fd5"), _T("fd6"));
        tb->setQuery(&q, false);
        list.fds->addSelectedFields(tb.get());
        checkNullBit(lastOf(list.fds), 4, 1);

        // Eight fields are the most that one null byte can hold: fd8 lands on bit 7 and the byte
        // count stays 1.
        q.reset().select(_T("fd1"), _T("fd2"), _T("fd3"), _T("fd4"), _T("fd5"), _T("fd6"), _T("fd7"), _T("fd8"));
        tb->setQuery(&q, false);
        list.fds->addSelectedFields(tb.get());
        checkNullBit(lastOf(list.fds), 7, 1);
    }
    catch (zelk::rtl::exception& e)
    {
        printError("Error ! %s\n", e);
    }
}

// Opens the table without creating it, so the database must be open and the table present. Flags
// change only in the record buffer; no row is written.
void testGetFVNull(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    try
    {
        table_ptr tb = openTablePtr(db, NULLTEST, 0);
        tb->clearBuffer(defaultNull);
        const short count = (short)tb->tableDef()->fieldCount;
        // Starts at 1 to skip id, and expects every later field to be nullable. Going from field 8
        // to field 9 crosses into the second null byte.
        for (short i = 1; i < count; ++i)
        {
            tb->setFVNull(i, true);
            BOOST_CHECK_MESSAGE(tb->getFVNull(i) == true, "Invalid getFVNull i = " << i);
            tb->setFVNull(i, false);
            BOOST_CHECK_MESSAGE(tb->getFVNull(i) == false, "Invalid getFVNull i = " << i);
        }
        // id is not nullable: its null flag stays clear
        tb->setFVNull((short)0, true);
        BOOST_CHECK_MESSAGE(tb->getFVNull((short)0) == false, "Invalid getFVNull(0) ");
        tb->setFVNull((short)0, false);
        BOOST_CHECK_MESSAGE(tb->getFVNull((short)0) == false, "Invalid getFVNull(0) ");
    }
    catch (zelk::rtl::exception& e)
    {
        printError("Error ! %s\n", e);
    }
}

// Repeats the set and clear round of testGetFVNull through the fields of a writable record, with
// the same need for an existing table.
void testIsNull(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    try
    {
        activeTable at(db, _T("nulltest"), 0);
        writableRecord& wr = at.getWritableRecord();
        wr.clear();
        const short count = (short)wr.fieldDefs()->size();
        for (short i = 1; i < count; ++i)
        {
            wr[i].setNull(true);
            BOOST_CHECK_MESSAGE(wr[i].isNull() == true, "Invalid isNull i = " << i);
            wr[i].setNull(false);
            BOOST_CHECK_MESSAGE(wr[i].isNull() == false, "Invalid isNull i = " << i);
        }
        // The cast makes 0 a field number; a bare 0 is also a null pointer constant and could
        // match a name parameter.
        wr[(short)0].setNull(true);
        BOOST_CHECK_MESSAGE(wr[(short)0].isNull() == false, "Invalid isNull ");
        wr[(short)0].setNull(false);
        BOOST_CHECK_MESSAGE(wr[(short)0].isNull() == false, "Invalid isNull ");
    }
    catch (zelk::rtl::exception& e)
    {
        printError("Error ! %s\n", e);
    }
}

} // namespace qmcheckquery
