// The cases find and findNext: reads through a filter text, a list of key
// values and queries prepared on the client and on the server.

#include "caseSupport.h"

#include <zelk/db/protocol/vrel/client/filter.h>
#include <zelk/db/protocol/vrel/client/query.h>

#include <string>

namespace qmcheckcore
{

namespace
{

// Reads the user table through filters and checks which ids come back, in what order, and with
// which stat the read ends. Each case opens its own table and hands it a filter text, a list of
// key values or a prepared statement; for a range it also puts the start id in field 0 before the
// first find or seek. The shared loop tests the current record before it moves on, so that first
// read must already have been made. The range limits in the filters and the numbers given to the
// loop have to be changed together.
const _TCHAR* const FILTER = _T("id >= 10 and id < 20000");
const int LIST_SIZE = 10000;
const int DESCRIPTION_SIZE = 1024;

// The digits and the minus sign are plain ASCII, so copying them one by one into _tstring works
// for narrow and wide _TCHAR alike.
_tstring decimal(int v)
{
    const std::string s = std::to_string(v);
    return _tstring(s.begin(), s.end());
}

// tb stands on id start; the filtered reads that follow give start + 1 up
// to end - 1, and the one after end - 1 fails.
void checkFindLoop(int end, table* tb, int start)
{
    // Half open like the filters: start 10 and end 20000 expect 19990 records, 10 to 19999. After
    // the last of them findNext is called once more, and that call must leave the nonzero stat
    // checked below the loop.
    for (int i = start; i < end; ++i)
    {
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "find stat = " << tb->stat());
        // Without this break a failed read would be reported again for all the ids still to come.
        if (tb->stat()) break;
        const int v = fieldInt(tb, 0);
        BOOST_CHECK_MESSAGE(v == i, "find value " << i << " bad = " << v);
        tb->findNext(true);
    }
    BOOST_CHECK_MESSAGE(tb->stat() != 0, "findNext end stat = " << tb->stat());
}

// For use right after a read of a listed key that has no record: the table's record must be marked
// invalid, and the description must name the table, the stat and the key value sought.
void checkInvalidKey(table* tb, const _TCHAR* description)
{
    BOOST_CHECK(tb->fields().isInvalidRecord() == true);
    _TCHAR text[DESCRIPTION_SIZE] = {};
    tb->keyValueDescription(text, DESCRIPTION_SIZE);
    BOOST_CHECK_MESSAGE(_tstring(text) == description, "find in keyValueDescription");
}

// Reads the whole key list from the start: the records must come as ids
// 1, 2, ... in list order.
int readKeyList(table* tb, const char* message)
{
    // Counts the records and serves as the expected id at the same time. A value that differs is
    // reported but does not end the loop; a nonzero stat does, and it stays on the table for the
    // caller to check.
    int count = 0;
    tb->find(nstable::findForward);
    while (tb->stat() == 0)
    {
        const int v = fieldInt(tb, 0);
        ++count;
        BOOST_CHECK_MESSAGE(v == count, "findNext in value " << count << message << v);
        tb->findNext(true);
    }
    return count;
}

// Supplies one value when v1 is left out and two otherwise; the number must match the question
// marks in the prepared query.
bool supply(filter_ptr& stmt, const _TCHAR* v0, const _TCHAR* v1 = nullptr)
{
    const _TCHAR* values[2];
    const int n = makeSupplyValues(values, v1 ? 2 : 1, v0, v1);
    return supplyValues(stmt, values, n);
}

} // namespace

// Covers the filter text in both directions, and two finds that must fail: one with key number 10,
// one with a start id outside the filter.
void testFind(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);

    tb->clearBuffer(defaultNull);
    tb->setKeyNum(10);
    // Nothing is checked here; the key number 10 is expected to show up as stat 6 at the find.
    tb->setFilter(FILTER, 1, 0, true);
    tb->setFV((short)0, 10);
    tb->find(nstable::findForward);
    BOOST_CHECK_MESSAGE(tb->stat() == 6, "Invalid keynum find");

    tb->setKeyNum(0);
    tb->clearBuffer(defaultNull);
    tb->setFilter(FILTER, 1, 0, true);
    tb->setFV((short)0, 10);
    tb->find(nstable::findForward);
    checkFindLoop(20000, tb.get(), 10);

    // Begins at the highest id the filter admits and walks down to 10, the lowest. The filter
    // stays as set above; the new start id and the direction are what change.
    setId(tb.get(), 19999);
    tb->find(nstable::findBackward);
    for (int i = 19999; i >= 10; --i)
    {
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "find stat = " << tb->stat());
        if (tb->stat()) break;
        BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == i, "find value " << i);
        tb->findPrev(true);
    }

    // The filter ends below 20000, so a forward find from that id has nothing to give and must
    // report 9 at once.
    setId(tb.get(), 20000);
    tb->find(nstable::findForward);
    BOOST_CHECK_MESSAGE(tb->stat() == 9, "find stat");
}

// Enters the range by seekGreater in place of find. The seek must stop on id 10 itself, the value
// put in field 0, and findNext then carries on under the filter.
void testFindNextGreater(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    tb->setKeyNum(0);
    tb->clearBuffer(defaultNull);
    tb->setFilter(FILTER, 1, 0, true);
    tb->setFV((short)0, 10);
    tb->seekGreater(true, 0);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 10, "findNext GetGreater");
    for (int i = 11; i < 20000; ++i)
    {
        // Moves first and checks afterwards, because id 10 was already checked after the seek; the
        // loop therefore starts at 11.
        tb->findNext(true);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "findNext stat()" << tb->stat());
        if (tb->stat()) break;
        BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == i, "findNext value");
    }
}

// Looks up a list of key values. Results must follow the order of the list, not of the key, and a
// value without a record must take its place in the sequence as stat 4.
void testFindIn(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);

    tb->clearBuffer(defaultNull);
    queryBase q;
    q.addSeekKeyValue(_T("10"), true);
    tb->setQuery(&q, false);
    // The list itself is accepted under key number 10; the find is what reports 6.
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "find in stat = " << tb->stat());
    tb->setKeyNum(10);
    tb->find(nstable::findForward);
    BOOST_CHECK_MESSAGE(tb->stat() == 6, "Invalid keynum seekKeyValue");

    tb->setKeyNum(0);
    tb->clearBuffer(defaultNull);
    q.reset();
    q.addSeekKeyValue(_T("10"), true);
    // Unsorted on purpose of the check, with two ids that have no record: after 10 the reads must
    // give 300000 (stat 4), 50, -1 (stat 4), 80 and 5000.
    for (const _TCHAR* v : {_T("300000"), _T("50"), _T("-1"), _T("80"), _T("5000")}) q.addSeekKeyValue(v, false);
    tb->setQuery(&q, false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "find in stat = " << tb->stat());

    tb->find(nstable::findForward);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "find in stat = " << tb->stat());
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 10, "find in 10");
    tb->findNext(true);
    BOOST_CHECK_MESSAGE(tb->stat() == 4, "find in 300000 stat =" << tb->stat());
    checkInvalidKey(tb.get(), _T("table:user\nstat:4\nid = 300000\n"));
    // The stat 4 before this does not end the list: the next call must go on to 50.
    tb->findNext(true);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 50, "find in 50");
    tb->findNext(true);
    BOOST_CHECK_MESSAGE(tb->stat() == 4, "find in -1");
    checkInvalidKey(tb.get(), _T("table:user\nstat:4\nid = -1\n"));
    tb->findNext(true);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 80, "find in 80");
    tb->findNext(true);
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == 5000, "find in 5000");
    // All six values are used up, so the seventh read must report 9, the end of the list, and not
    // 4.
    tb->findNext(true);
    BOOST_CHECK_MESSAGE(tb->stat() == 9, "find in more");

    // q still holds the six values from above. The true passed with the first value starts a new
    // list; were they kept, the first record would be 10 and not 1.
    for (int i = 1; i <= LIST_SIZE; ++i) q.addSeekKeyValue(decimal(i).c_str(), i == 1);
    tb->setQuery(&q, false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "find in stat = " << tb->stat());
    int count = readKeyList(tb.get(), " = ");
    BOOST_CHECK_MESSAGE(count == LIST_SIZE, "findNext in count 10000 !=  " << count);
    BOOST_CHECK_MESSAGE(tb->stat() == 9, "find in end stat = " << tb->stat());

    // Only "id" selected; the list of key values stays.
    q.addField(_T("id"));
    tb->setQuery(&q, false);
    count = readKeyList(tb.get(), ": bad = ");
    BOOST_CHECK_MESSAGE(count == LIST_SIZE, "findNext in count");
    BOOST_CHECK_MESSAGE(tb->stat() == 9, "find in end stat = " << tb->stat());
}

// Runs a statement prepared on the client (second argument false) over two ranges, changing the
// supplied values without preparing again.
void testPreparedFind(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);

    queryBase q;
    q.queryString(_T("id >= ? and id < ?"), false);
    q.reject(1);
    q.limit(0);
    filter_ptr stmt = tb->prepare(&q, false);

    const _TCHAR* values[2];
    int n = makeSupplyValues(values, 2, _T("10"), _T("20000"));
    // One value for two question marks must be refused; the full set is then accepted by the same
    // statement.
    BOOST_CHECK_MESSAGE(!supplyValues(stmt, values, n - 1), "supplyValues short");
    BOOST_CHECK_MESSAGE(supplyValues(stmt, values, n), "supplyValues true");
    tb->setFV((short)0, 10);
    tb->find(nstable::findForward);
    checkFindLoop(20000, tb.get(), 10);

    n = makeSupplyValues(values, 2, _T("100"), _T("10000"));
    // New limits for the same statement: ids 100 to 9999 are now expected, and the start id in
    // field 0 is moved to match.
    supplyValues(stmt, values, n);
    tb->setPrepare(stmt);
    tb->setFV((short)0, 100);
    tb->find(nstable::findForward);
    checkFindLoop(10000, tb.get(), 100);

    const _TCHAR* values11[11];
    // Checks the helper alone, with eleven arguments; these values are not supplied to a
    // statement.
    n = makeSupplyValues(values11, 11, _T("abc"), _T("efg"), _T("efg"), _T("abc"), _T("efg"), _T("efg"),
                         _T("abc"), _T("efg"), _T("efg"), _T("abc"), _T("efg"));
    BOOST_CHECK_MESSAGE(n == 11, "makeSupplyValues");

    tb.release();
    stmt.reset();
}

// Runs statements prepared on the server (second argument true): refused key number and direction,
// new values, a seek as the entry, a record count, and two statements used in turn on one table.
void testServerPreparedFind(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);

    tb->setKeyNum(10);
    tb->clearBuffer(defaultNull);
    queryBase q;
    q.queryString(_T("id >= ? and id < ?"), false).reject(0xffff).limit(0);
    filter_ptr stmt = tb->prepare(&q, true);
    // Here the key number is already refused at the prepare, whereas the filter text case gets its
    // 6 at the find.
    BOOST_CHECK_MESSAGE(tb->stat() == 6, "Invalid keynum prepare");

    tb->setKeyNum(0);
    stmt = tb->prepare(&q, true);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "prepare stat");
    // The remaining steps all use this statement or follow from it, so there is no point in going
    // on.
    if (tb->stat()) return;

    BOOST_CHECK_MESSAGE(supply(stmt, _T("10"), _T("200")), "supplyValues true");
    tb->setPrepare(stmt);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "setQuery stmt");
    tb->setFV((short)0, 10);
    tb->find(nstable::findBackward);
    // A backward find on this statement must give stat 1; the forward find after it works without
    // supplying the values again.
    BOOST_CHECK_MESSAGE(tb->stat() == 1, "find direction not equal prepare");
    tb->find(nstable::findForward);
    checkFindLoop(200, tb.get(), 10);

    BOOST_CHECK_MESSAGE(supply(stmt, _T("100"), _T("3000")), "supplyValues true");
    tb->setPrepare(stmt);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "setQuery stmt");
    tb->setFV((short)0, 100);
    tb->find(nstable::findForward);
    checkFindLoop(3000, tb.get(), 100);

    BOOST_CHECK_MESSAGE(supply(stmt, _T("50"), _T("100")), "supplyValues ");
    tb->setPrepare(stmt);
    tb->setFV((short)0, 50);
    // The seek must find id 50 exactly. It replaces the find as the way into the range, and the
    // loop below then expects 50 to 99.
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "seek stat = " << tb->stat());
    // The sought record is the first result.
    tb->findNext(false);
    checkFindLoop(100, tb.get(), 50);

    BOOST_CHECK_MESSAGE(supply(stmt, _T("50"), _T("100")), "supplyValues ");
    tb->setPrepare(stmt);
    // Ids 50 to 99 make 100 - 50 = 50 records.
    const unsigned int count = tb->recordCount(false, false);
    BOOST_CHECK_MESSAGE(count == 50u, "recordCount ");

    q.reset();
    q.queryString(_T("id < ?"), false).reject(0xffff).limit(0);
    // A second statement with one question mark is prepared while the first is kept; ids 1 to 49
    // are expected from it.
    filter_ptr stmt2 = tb->prepare(&q, true);
    BOOST_CHECK_MESSAGE(supply(stmt2, _T("50")), "supplyValues ");
    tb->setPrepare(stmt2);
    tb->setFV((short)0, 1);
    tb->find(nstable::findForward);
    checkFindLoop(50, tb.get(), 1);

    BOOST_CHECK_MESSAGE(supply(stmt, _T("100"), _T("3000")), "supplyValues ");
    // Back to the first statement, which must still work after the second has been in use on the
    // same table.
    tb->setPrepare(stmt);
    tb->setFV((short)0, 100);
    tb->find(nstable::findForward);
    checkFindLoop(3000, tb.get(), 100);

    tb.release();
    stmt2.reset();
    stmt.reset();
}

} // namespace qmcheckcore
