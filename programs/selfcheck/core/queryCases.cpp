// The query suite's cases new_delete, readMore, firstLastGropuFunction and
// blobOnly, on the query test data "querytest" that their fixture opens.

#include "caseSupport.h"
#include "queryData.h"

#include "../../shared/queryTestData.h"

#include <zelk/db/protocol/vrel/client/activeTable.h>
#include <zelk/db/protocol/vrel/client/groupQuery.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/db/protocol/vrel/client/recordsetQuery.h>

#include <memory>

namespace qmcheckcore
{

namespace
{

const int NEW_DELETE_TURNS = 500;
// The ids 1 to 9: the read starts at key 1 and its condition is id below 10.
const int BLOBONLY_READ = 9;

namespace cl = zelk::db::protocol::vrel::client;

// The value classes made, used lightly and destroyed on the stack, in
// reverse order of their making.
void makeOnStack(database* db)
{
    queryBase qb;
    qb.reset();
    query q;
    q.reset();
    recordsetQuery rq;
    rq.reset();
    groupQuery gq;
    gq.reset();
    fieldNames names;
    names.addValue(_T("abc"));
    activeTable user(db, _T("user"), 0);
    user.index(0);
    activeTable groups(db, _T("groups"), 0);
    groups.index(0);
    // Declared before the functions built on it, so it is destroyed after them.
    fieldNames targets;
    targets.keyField(_T("a"));
    cl::sum s(targets);
    s.reset();
    cl::count c(_T("a"));
    c.reset();
    cl::avg a(targets);
    a.reset();
    cl::min mi(targets);
    mi.reset();
    cl::max ma(targets);
    ma.reset();
    recordset rs;
    rs.clear();
}

// Serves the functions that are made from a list of fields. What new made is deleted, and what
// create made is given back by release; the two must not be mixed. The function count is made from
// a text and so is handled separately in makeOnHeap.
template <class T> void newDelete(const fieldNames& targets)
{
    delete new T(targets);
    T::create(targets)->release();
}

// The same classes on the heap, by new and delete and by create and
// release.
void makeOnHeap(database* db)
{
    delete new queryBase();
    queryBase::create()->release();
    query::create()->release();
    delete new query();
    recordsetQuery::create()->release();
    delete new recordsetQuery();
    delete new groupQuery();
    groupQuery::create()->release();
    fieldNames::create()->release();
    delete new fieldNames();

    {
        std::unique_ptr<activeTable> user(new activeTable(db, _T("user"), 0));
        std::unique_ptr<activeTable> groups(new activeTable(db, _T("groups"), 0));
        groups.reset();
        user.reset();
    }

    fieldNames targets;
    targets.keyField(_T("a"));
    newDelete<cl::sum>(targets);
    delete new cl::count(_T("a"));
    cl::count::create(_T("a"))->release();
    newDelete<cl::avg>(targets);
    newDelete<cl::min>(targets);
    newDelete<cl::max>(targets);

    std::unique_ptr<recordset> rs(new recordset());
    // The clone is an object of its own and is given back by release, while rs stays with its
    // unique_ptr.
    rs->clone()->release();
}

// The user table with its name field as "name", and the statement of
// readMore and firstLastGropuFunction: names beginning with "1", at most 70
// records passed over and 8 taken per read, prepared on the server too.
struct userNamesFromOne
{
    activeTable user;
    query q;
    // Declared last, so the statement is let go before the table that prepared it.
    filter_ptr stmt;

    explicit userNamesFromOne(database* db) : user(db, _T("user"), 0)
    {
        // The alias has to be in place before the statement is prepared, since the query names the
        // field "name".
        user.alias(USER_NAME_FIELD, _T("name"));
        q.select(_T("id"), _T("name"), _T("group"));
        q.addLogic(_T("name"), _T("="), _T("1*"));
        q.reject(70).limit(8).stopAtLimit(true);
        stmt = user.prepare(q, true);
        // A failed prepare is reported but does not stop the constructor, so each case tests stmt
        // before using it.
        BOOST_CHECK_MESSAGE(stmt, " stmt1");
    }
};

} // namespace

void testNewDelete(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    for (int i = 0; i < NEW_DELETE_TURNS; ++i)
    {
        makeOnStack(db);
        makeOnHeap(db);
    }
    std::unique_ptr<activeTable> user(new activeTable(db, _T("user"), 0));
    // The object outlives the table it gives up: table() must then be null while user itself is
    // still usable.
    user->releaseTable();
    BOOST_CHECK_MESSAGE(!user->table(), " activeTable::releaseTable");
}

void testReadMore(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    userNamesFromOne names(db);
    if (!names.stmt) return;

    recordset a;
    // The counts agree with names numbered like the ids. From 18 on, 18 and 19 match; 20 to 99 are
    // 80 misses, more than the 70 that may be passed over, so the read ends with 2 records.
    names.user.index(0).keyValue(18).read(a, names.stmt);
    BOOST_CHECK_MESSAGE(a.size() == 2, "read");
    recordset b;
    // Goes on from where the first read stopped, with the same statement. It gets as far as 100 to
    // 107 and ends at the limit of 8; the union is then 2 + 8 = 10.
    names.user.readMore(b);
    BOOST_CHECK_MESSAGE(b.size() == 8, "readMore");
    a += b;
    BOOST_CHECK_MESSAGE(a.size() == 10, "union");
}

void testFirstLastGroupFunction(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    userNamesFromOne names(db);
    if (!names.stmt) return;

    recordset rs;
    // From the start the matches are 1 and 10 to 16, which makes 8 and reaches the limit. Hence
    // the first and last names expected below.
    names.user.index(0).keyValue(0).read(rs, names.stmt);
    BOOST_CHECK_MESSAGE(rs.size() == 8, "read");

    fieldNames targets;
    targets.addValue(_T("name"));
    cl::last lastName(targets, _T("last_rec_name"));
    cl::first firstName(targets, _T("first_rec_name"));
    groupQuery gq;
    // The query is handed the addresses of local objects, which have to live until groupBy has
    // run.
    gq.addFunction(&lastName);
    gq.addFunction(&firstName);
    // No key field is given, so the 8 records form one group and rs is replaced by a single row
    // holding the two results.
    rs.groupBy(gq);
    BOOST_CHECK_MESSAGE(rs.size() == 1, "read");
    if (rs.size() == 0) return;
    BOOST_CHECK_MESSAGE(textIs(rs[0][_T("first_rec_name")], _T("1 user")), "first_rec_name");
    BOOST_CHECK_MESSAGE(textIs(rs[0][_T("last_rec_name")], _T("16 user")), "last_rec_name");
}

void testBlobOnly(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    {
        heldTable tb(db->openTable(_T("blobonly"), 0, true, nullptr, nullptr));
        BOOST_CHECK_MESSAGE(db->stat() == 0, "openTable stat = " << db->stat());
        // Without the table there is nothing to read, here or below.
        if (!tb) return;
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, 1);
        tb->seek(0);
        BOOST_CHECK_MESSAGE(querytestdata::checkBinaryPattern(tb->fields()[_T("binary")], 1),
                            "tb->seek binary 256 byte");
    }

    activeTable blobonly(db, _T("blobonly"), 0);
    recordset rs;
    query q;
    q.addLogic(_T("id"), _T("<"), _T("10"));
    blobonly.index(0).keyValue(1).read(rs, q);
    BOOST_CHECK_MESSAGE(rs.size() == BLOBONLY_READ, " rs.size() 9 bad = " << rs.size());
    // Both bounds are needed: a short read has already been reported and must not be indexed past
    // its end. Row n holds id n + 1, so row 0 is compared with pattern 1 and row 8 with pattern 9.
    for (int n = 0; n < BLOBONLY_READ && n < (int)rs.size(); ++n)
        BOOST_CHECK_MESSAGE(querytestdata::checkBinaryPattern(rs[n][_T("binary")], n + 1),
                            "rs[n][binary] binary 256 byte");
}

} // namespace qmcheckcore
