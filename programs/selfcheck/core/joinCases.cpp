// The case join of the query suite, in four steps on the query test data:
// reads and joins through active tables with the record-set operations
// after them; the same with statements prepared on the client; statements
// prepared on the server with inner and outer joins around a deleted
// extention record, and joins of one group to many users; and the writable
// record of an active table.
//
// testPrepareOuterJoin deletes extention record 5 and puts it back. A run
// that stops in between leaves 19999 records, which the query fixture
// takes for an incomplete data set and builds again; a re-insert that
// fails drops the database for the same end.

#include "caseSupport.h"
#include "queryData.h"

#include "../../shared/queryTestData.h"

#include <zelk/db/protocol/vrel/client/activeTable.h>
#include <zelk/db/protocol/vrel/client/groupQuery.h>
#include <zelk/db/protocol/vrel/client/memoryRecord.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/db/protocol/vrel/client/recordsetQuery.h>

#include <memory>

namespace qmcheckcore
{

namespace
{

namespace cl = zelk::db::protocol::vrel::client;

// Builds record sets from user, extention and groups and checks sizes, field counts and chosen
// rows after each step. A read fills the set with users, a join then adds fields by looking up a
// value of each row in another table, and sorting, union, grouping and matching work on the result
// in memory. The steps in a case build on one another, so a changed row order or size moves the
// row numbers checked later. The expected figures depend on the fixed test data: user ids without
// gaps, spread over five groups.
const int READ_TO = 15000;
const int SECOND_READ_TO = 16000;
// A row number, not a count: in the reversed set row 0 is user 15000, so row 14991 is user 15000 -
// 14991 = 9, whose group is 4.
const int GROUP_ROWS = 14991;
const int GROUPS = 100;
const int MISSING_ID = 5;
const int PATTERN_SIZE = 256;
const int NEW_ID = 120000;
const int NEXT_ID = 120001;

// Deleter for record sets obtained from clone(), which are given back through release() and not
// through delete.
struct releaseRecordset
{
    void operator()(recordset* rs) const { rs->release(); }
};
typedef std::unique_ptr<recordset, releaseRecordset> heldRecordset;

// The three active tables of a step: user's name field as "name", the
// name of groups as "group_name".
struct joinTables
{
    activeTable user;
    activeTable groups;
    activeTable extention;

    explicit joinTables(database* db)
        : user(db, _T("user"), 0), groups(db, _T("groups"), 0), extention(db, _T("extention"), 0)
    {
        // Both tables have a name to offer to the joined row. The two aliases keep them apart, and
        // the queries and checks use the aliases, so they have to be set before a query selects by
        // them.
        user.alias(USER_NAME_FIELD, _T("name"));
        groups.alias(_T("name"), _T("group_name"));
    }
};

// Checks 5 to 12 of the joins of the first 15000 users with extention and
// groups, after the reverse (the first row is the user 15000).
void checkReversedJoin(recordset& rs, activeTable& groups, const filter_ptr* stmt, queryBase& q)
{
    // Taken before groups is joined, so these two checks look at the reversed set as the caller
    // left it.
    const fieldsBase& first = rs.first();
    BOOST_CHECK_MESSAGE(first[_T("id")].i() == READ_TO, "last field id == 15000");
    BOOST_CHECK_MESSAGE(textIs(first[_T("comment")], _T("15000 comment")), "last field comment");

    groups.index(0);
    // A null stmt selects the plain query, and q must then already select group_name. With a
    // statement q is not used.
    if (stmt)
        groups.join(rs, *stmt, _T("group"));
    else
        groups.join(rs, q, _T("group"));
    // Each user has a group that exists, so this join neither drops nor adds rows.
    BOOST_CHECK_MESSAGE(rs.size() == READ_TO, "join2  rs.size()== 15000");

    // The set is reversed, so the last row is user 1. It is fetched after the join because
    // group_name is read from it.
    const fieldsBase& last = rs.last();
    BOOST_CHECK_MESSAGE(last[_T("id")].i() == 1, "first field id == 1");
    BOOST_CHECK_MESSAGE(textIs(last[_T("comment")], _T("1 comment")), "first field comment");
    // The same field is read twice and must give the same text both times.
    for (int twice = 0; twice < 2; ++twice)
        BOOST_CHECK_MESSAGE(textIs(last[_T("group_name")], _T("1 group")),
                            "first field group_name " << narrowText(last[_T("group_name")]));
    const field g = rs[GROUP_ROWS][_T("group_name")];
    BOOST_CHECK_MESSAGE(textIs(g, _T("4 group")), "group_name = 4 group " << narrowText(g));
}

// Sorted by the group name, ascending by name, then descending and
// ascending by sort keys: row 0 is of group 1 each time.
void checkSortsByGroupName(recordset& rs)
{
    rs.orderBy(_T("group_name"));
    BOOST_CHECK_MESSAGE(textIs(rs[0][_T("group_name")], _T("1 group")),
                        "group_name = 1 group " << narrowText(rs[0][_T("group_name")]));
    // The descending order is not checked itself. It moves the rows away from the order of the
    // first sort, so that the check after the ascending sort cannot pass on what that sort left
    // behind.
    sortFields descending;
    descending.add(_T("group_name"), false);
    rs.orderBy(descending);
    sortFields ascending;
    ascending.add(_T("group_name"), true);
    rs.orderBy(ascending);
    BOOST_CHECK_MESSAGE(textIs(rs[0][_T("group_name")], _T("1 group")),
                        "group_name = 1 group " << narrowText(rs[0][_T("group_name")]));
}

// user records 1 to 15000 through the prepared statement.
void readUsers(joinTables& t, recordset& rs, filter_ptr& stmt)
{
    // The statement has one question mark, the upper limit of id; keyValue gives the lower end.
    // The key number is not set here: callers choose index 0 on user before the first call, and it
    // holds for the calls after it.
    supplyValues(stmt, READ_TO);
    t.user.keyValue(1).read(rs, stmt);
}

} // namespace

// Uses plain queries throughout. One set of 15000 joined rows is sorted, extended by 1000 more,
// grouped twice and matched, while q is reset and filled again between the steps.
void testJoin(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    activeTable user(db, _T("user"), 0);
    activeTable groups(db, _T("groups"), 0);
    activeTable extention(db, _T("extention"), 0);
    recordset rs;
    query q;

    user.alias(USER_NAME_FIELD, _T("name"));
    // Three fields are selected, which the field count below relies on; group is needed later as
    // the value to join groups by.
    q.select(_T("id"), _T("name"), _T("group")).where(_T("id"), _T("<="), READ_TO);
    user.index(0).keyValue(1).read(rs, q);
    BOOST_CHECK_MESSAGE(rs.size() == READ_TO, " rs.size() 15000 bad = " << rs.size());
    BOOST_CHECK_MESSAGE(rs.fieldDefs()->size() == 3, " rs.fieldDefs()->size() 3 bad = " << rs.fieldDefs()->size());

    // The hint is given where each row brings a key value of its own, here its id. The joins with
    // groups go without it, since thousands of rows share five group values.
    q.reset().select(_T("comment")).optimize(queryBase::joinKeyPerRow);
    // The name given is the field of rs whose value is looked up in extention by key 0. The
    // selected comment becomes the fourth field.
    extention.index(0).join(rs, q, _T("id"));
    BOOST_CHECK_MESSAGE(rs.size() == READ_TO, "join  rs.size() 15000 bad = " << rs.size());
    BOOST_CHECK_MESSAGE(rs.fieldDefs()->size() == 4, " rs.fieldDefs()->size() 4 bad = " << rs.fieldDefs()->size());

    rs.reverse();
    q.reset();
    groups.alias(_T("name"), _T("group_name"));
    q.select(_T("group_name"));
    checkReversedJoin(rs, groups, nullptr, q);
    checkSortsByGroupName(rs);

    recordset rs2;
    user.alias(USER_NAME_FIELD, _T("name"));
    q.reset().select(_T("id"), _T("name"), _T("group")).where(_T("id"), _T("<="), SECOND_READ_TO);
    // Starts at 15001 where the first read stopped, so up to 16000 there are 1000 new users and no
    // duplicates.
    user.index(0).keyValue(READ_TO + 1).read(rs2, q);
    q.reset().select(_T("comment")).optimize(queryBase::joinKeyPerRow);
    extention.index(0).join(rs2, q, _T("id"));
    groups.alias(_T("name"), _T("group_name"));
    q.reset().select(_T("group_name"));
    groups.index(0).join(rs2, q, _T("group"));
    BOOST_CHECK_MESSAGE(rs2.size() == SECOND_READ_TO - READ_TO, "join2  rs2.size()== 1000");

    // The rows of rs2 are put after those of rs, whose sort is left as it was: row 15000 is the
    // first new one, id 15001. Both sets were built with the same fields in the same order.
    rs += rs2;
    BOOST_CHECK_MESSAGE(rs.size() == SECOND_READ_TO, "union  rs.size()== 16000");
    BOOST_CHECK_MESSAGE(rs[READ_TO][_T("id")].i() == READ_TO + 1, "id = 15001");
    BOOST_CHECK_MESSAGE(rs.last()[_T("id")].i() == SECOND_READ_TO, "id = 16000");

    groupQuery gq;
    // No two rows share both group and id, so this grouping keeps all 16000 rows.
    gq.keyField(_T("group"), _T("id"));
    cl::count all(_T("count"));
    gq.addFunction(&all);
    cl::count groupOne(_T("gropu1_count"));
    // Counts just the rows of group 1. With one row to each key pair the result is 1 for users of
    // group 1 and 0 for the others.
    groupOne.where(_T("group"), _T("="), 1);
    gq.addFunction(&groupOne);
    rs.groupBy(gq);
    BOOST_CHECK_MESSAGE(rs.size() == SECOND_READ_TO, "group by  rs.size()== 16000");
    BOOST_CHECK_MESSAGE(rs[0][_T("gropu1_count")].i() == 1, "gropu1_count = " << rs[0][_T("gropu1_count")].i());

    // Keeps the 16000 rows with their gropu1_count, which the next grouping of rs would lose.
    heldRecordset rsv(rs.clone());
    gq.reset();
    cl::count perGroup(_T("count"));
    gq.addFunction(&perGroup);
    // By group alone the 16000 rows shrink to one for each of the five groups.
    gq.keyField(_T("group"));
    rs.groupBy(gq);
    BOOST_CHECK_MESSAGE(rs.size() == 5, "group by2  rs.size()==" << rs.size());

    recordsetQuery rq;
    // The value 2 does not occur, so the rows with 1 remain: the users of group 1, a fifth of the
    // set, 16000 / 5 = 3200.
    rq.where(_T("gropu1_count"), _T("="), 1).or_(_T("gropu1_count"), _T("="), 2);
    rsv->matchBy(rq);
    BOOST_CHECK_MESSAGE(rsv->size() == SECOND_READ_TO / 5, "matchBy  rsv.size() ==" << rsv->size());
    rsv.reset();

    recordset rs3;
    // Asking for more rows than there are must give the five that exist.
    rs.top(rs3, 10);
    BOOST_CHECK_MESSAGE(rs3.size() == 5, "top 10  rs3.size()== 5");

    // The same objects on the heap, unchecked.
    recordsetQuery* hq = recordsetQuery::create();
    hq->where(_T("gropu1_count"), _T("="), 1).or_(_T("gropu1_count"), _T("="), 2);
    // Objects made by create() are given back by release(), while the ones above are locals that
    // end with the function.
    hq->release();
    query* hq2 = query::create();
    hq2->where(_T("gropu1_count"), _T("="), 1).or_(_T("gropu1_count"), _T("="), 2);
    hq2->release();
    groupQuery* hgq = groupQuery::create();
    hgq->keyField(_T("group"), _T("id"));
    hgq->release();
}

// Repeats the first half of the join case with client statements. A single variable holds the
// three statements in turn, each replaced once its read or join is done.
void testPrepareJoin(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    joinTables t(db);
    recordset rs;
    query q;

    q.select(_T("id"), _T("name"), _T("group"));
    // The question mark stands for the limit that readUsers supplies; the two later queries have
    // none and need no values.
    q.addLogic(_T("id"), _T("<="), _T("?"));
    filter_ptr stmt = t.user.prepare(q, false);
    t.user.index(0);
    readUsers(t, rs, stmt);
    BOOST_CHECK_MESSAGE(rs.size() == READ_TO, " rs.size() 15000 bad = " << rs.size());
    BOOST_CHECK_MESSAGE(rs.fieldDefs()->size() == 3, " rs.fieldDefs()->size() 3 bad = " << rs.fieldDefs()->size());

    q.reset().select(_T("comment")).optimize(queryBase::joinKeyPerRow);
    stmt = t.extention.prepare(q, false);
    t.extention.index(0).join(rs, stmt, _T("id"));
    BOOST_CHECK_MESSAGE(rs.size() == READ_TO, "join  rs.size() 15000 bad = " << rs.size());
    BOOST_CHECK_MESSAGE(rs.fieldDefs()->size() == 4, " rs.fieldDefs()->size() 4 bad = " << rs.fieldDefs()->size());

    rs.reverse();
    q.reset().select(_T("group_name"));
    stmt = t.groups.prepare(q, false);
    // The set must be reversed before this call, and stmt must hold the groups statement by now; q
    // is passed along but not used.
    checkReversedJoin(rs, t.groups, &stmt, q);
}

// Prepares on the server and reuses the statements over several sets. In the middle extention
// record 5 is deleted, so that user 5 has no partner and inner and outer joins differ; the last
// step inserts the record again.
void testPrepareOuterJoin(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    joinTables t(db);
    recordset rs;
    query q;

    q.select(_T("id"), _T("name"), _T("group"));
    q.addLogic(_T("id"), _T("<="), _T("?"));
    filter_ptr stmt1 = t.user.prepare(q, true);
    q.reset().select(_T("comment")).optimize(queryBase::joinKeyPerRow);
    filter_ptr stmt2 = t.extention.prepare(q, true);
    q.reset().select(_T("group_name"));
    filter_ptr stmt3 = t.groups.prepare(q, true);
    BOOST_CHECK_MESSAGE(stmt1, " stmt1");
    BOOST_CHECK_MESSAGE(stmt2, " stmt2");
    BOOST_CHECK_MESSAGE(stmt3, " stmt3");

    t.user.index(0);
    readUsers(t, rs, stmt1);
    BOOST_CHECK_MESSAGE(rs.size() == READ_TO, " rs.size()== 15000 bad " << rs.size());
    t.extention.index(0).join(rs, stmt2, _T("id"));
    BOOST_CHECK_MESSAGE(rs.size() == READ_TO, "join  rs.size()== 15000");
    rs.reverse();
    checkReversedJoin(rs, t.groups, &stmt3, q);
    checkSortsByGroupName(rs);

    // Every field of user.
    rs.clear();
    q.reset().all();
    q.addLogic(_T("id"), _T("<="), _T("?"));
    // The user statement is replaced because its field list changed. The ones for extention and
    // groups are used again unchanged in the joins below.
    stmt1 = t.user.prepare(q, true);
    readUsers(t, rs, stmt1);
    BOOST_CHECK_MESSAGE(rs.size() == READ_TO, "read  rs.size()== 15000");
    // The rows are visited by number, so the loop runs only when all 15000 are there.
    if (rs.size() == READ_TO)
        for (int i = 0; i < READ_TO; ++i)
            BOOST_CHECK_MESSAGE(rs[i][_T("id")].i() == i + 1, "All fields field Value");
    t.extention.join(rs, stmt2, _T("id"));
    BOOST_CHECK_MESSAGE(rs.size() == READ_TO, "join  rs.size()== 15000");
    t.groups.join(rs, stmt3, _T("group"));
    BOOST_CHECK_MESSAGE(rs.size() == READ_TO, "join2  rs.size()== 15000");

    // Without extention record 5 the inner join drops the user's row and
    // the outer join keeps it, invalid and null.
    table_ptr ext = t.extention.table();
    ext->setFV(_T("id"), MISSING_ID);
    ext->seek(0);
    // The delete acts on the record just sought, so it is tried only after a successful seek. The
    // check below then covers both: a failed seek leaves its own stat.
    if (ext->stat() == 0) ext->del(false);
    BOOST_CHECK_MESSAGE(ext->stat() == 0, "ate delete id = 5");

    q.reset().select(_T("comment"), _T("blob")).optimize(queryBase::joinKeyPerRow);
    stmt2 = t.extention.prepare(q, true);
    rs.clear();
    readUsers(t, rs, stmt1);
    t.extention.join(rs, stmt2, _T("id"));
    // User 5 has no extention record now, so 15000 - 1 rows are left.
    BOOST_CHECK_MESSAGE(rs.size() == READ_TO - 1, "join  rs.size()== 14999");
    // With user 5 gone, rows 0 to 3 are users 1 to 4 and row 4 is user 6.
    BOOST_CHECK_MESSAGE(rs[4][_T("comment")].i() == 6, "row of 5 : '6 comment'");
    BOOST_CHECK_MESSAGE(textIs(rs[4][_T("blob")], _T("6 blob")), "row of 5 : '6 blob'");

    rs.clear();
    readUsers(t, rs, stmt1);
    t.extention.outerJoin(rs, stmt2, _T("id"));
    BOOST_CHECK_MESSAGE(rs.size() == READ_TO, "outerJoin  rs.size()== 15000");
    // The outer join keeps user 5 in row 4, marked invalid, and user 6 is therefore back in row 5.
    BOOST_CHECK_MESSAGE(rs[4].isInvalidRecord(), "outerJoin isInvalidRecord");
    // The next join looks up group, which comes from user, so the missing extention record must
    // not cost a row here.
    t.groups.outerJoin(rs, stmt3, _T("group"));
    BOOST_CHECK_MESSAGE(rs.size() == READ_TO, "join2  rs.size()== 15000");
    BOOST_CHECK_MESSAGE(rs[5][_T("comment")].i() == 6, "row of 6 = '6 comment'");
    BOOST_CHECK_MESSAGE(textIs(rs[5][_T("blob")], _T("6 blob")), "row of 6 = '6 blob'");

    q.reset().optimize(queryBase::joinKeyPerRow);
    q.all();
    // Prepared anew to bring all fields of extention, including binary, which is checked below.
    stmt2 = t.extention.prepare(q, true);
    rs.clear();
    readUsers(t, rs, stmt1);
    t.extention.outerJoin(rs, stmt2, _T("id"));
    BOOST_CHECK_MESSAGE(rs.size() == READ_TO, "outerJoin  rs.size()== 15000");
    BOOST_CHECK_MESSAGE(rs[4].isInvalidRecord(), "outerJoin isInvalidRecord");
    BOOST_CHECK_MESSAGE(rs[4][_T("comment")].isNull(), "outerJoin NULL");
    BOOST_CHECK_MESSAGE(rs[5][_T("comment")].i() == 6, "row of 6 = '6 comment'");
    BOOST_CHECK_MESSAGE(textIs(rs[5][_T("blob")], _T("6 blob")), "row of 6 = '6 blob'");
    BOOST_CHECK_MESSAGE(querytestdata::checkBinaryPattern(rs[5][_T("binary")], 6), "row of 6 = 'binary 256 byte'");

    {
        // The copy must carry the joined text and blob values as well as the row count. It is
        // released at the end of this block, before rs is cleared for the next step.
        heldRecordset rs2(rs.clone());
        BOOST_CHECK_MESSAGE(rs2->size() == READ_TO, "outerJoin  rs2.size()== 15000");
        BOOST_CHECK_MESSAGE(rs[4][_T("comment")].isNull(), "outerJoin NULL");
        BOOST_CHECK_MESSAGE((*rs2)[5][_T("comment")].i() == 6, "row of 6 = '6 comment'");
        BOOST_CHECK_MESSAGE(textIs((*rs2)[5][_T("blob")], _T("6 blob")), "row of 6 = '6 blob'");
    }

    // One group row meets its 4000 users; groups 6 to 100 meet none.
    for (int outer = 0; outer < 2; ++outer)
    {
        rs.clear();
        q.reset().reject(65535).limit(0).all();
        t.groups.keyValue(1).read(rs, q);
        // All 100 groups have to be in the set, those without users too, or the outer join below
        // would give another total.
        BOOST_CHECK_MESSAGE(rs.size() == GROUPS, "hasManyJoin  rs.size()== 100");
        q.all().optimize(queryBase::joinKeyPerRow);
        // Changes the key used on user from 0 to 1, by which the code of a group finds its many
        // users. A later readUsers would first need index(0) again.
        t.user.index(1);
        if (outer)
        {
            t.user.outerJoin(rs, q, _T("code"));
            // Five groups with 4000 users each give 20000 rows, and the 95 groups without users
            // add one row each: 20095.
            BOOST_CHECK_MESSAGE(rs.size() == 20095, "hasManyJoin  rs.size()== 20095 size = " << rs.size());
        }
        else
        {
            t.user.join(rs, q, _T("code"));
            // The inner join drops the 95 groups without users, which leaves 5 * 4000 = 20000
            // rows.
            BOOST_CHECK_MESSAGE(rs.size() == 20000, "hasManyJoin  rs.size()== 20000 size = " << rs.size());
        }
    }

    // Starts from an empty buffer, so that the record is made up of the values set here and not of
    // what an earlier read left in it.
    ext->clearBuffer(defaultNull);
    ext->setFV(_T("id"), MISSING_ID);
    ext->setFV(_T("comment"), _T("5 comment"));
    ext->setFV(_T("blob"), _T("5 blob"));
    unsigned char pattern[PATTERN_SIZE];
    querytestdata::setBinaryPattern(ext.get(), 3, MISSING_ID, pattern);
    ext->insert(false);
    BOOST_CHECK_MESSAGE(ext->stat() == 0, "ate insert id = 5");
    if (ext->stat() != 0)
    {
        // The query data are no longer whole: the next query fixture
        // builds them again.
        ext.reset();
        // Together with ext above, this lets go of the tables this case has opened before the
        // database is dropped.
        t.user.releaseTable();
        t.groups.releaseTable();
        t.extention.releaseTable();
        db->drop();
    }
}

// Takes two user records through save, insert, read, update and delete by way of one record
// object, then checks that neither can be read any more.
void testWritableRecord(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    const _TCHAR* const nameA = _T("abcd");
    const _TCHAR* const nameB = _T("efgh");
    const _TCHAR* const nameC = _T("ijklmnopq");

    activeTable user(db, _T("user"), 0);
    user.index(0);
    // A reference to the record held by user, so it must not be used after user has gone. All
    // steps share it, and what one step leaves in it is seen by the next.
    writableRecord& wr = user.getWritableRecord();

    wr[_T("id")] = NEW_ID;
    wr[USER_NAME_FIELD] = nameA;
    wr.save();

    // Without the clear the name set before the save would still be there, and the check could
    // pass without a read.
    wr.clear();
    wr[_T("id")] = NEW_ID;
    wr.read(false);
    BOOST_CHECK_MESSAGE(textIs(wr[USER_NAME_FIELD], nameA), "rec 120000 name ");

    wr.clear();
    wr[_T("id")] = NEXT_ID;
    const bool found = wr.read(false);
    // Set after the read, because a read that finds the record fills in the stored name. Whether
    // one was found then decides between update and insert, so a record left by a stopped run does
    // no harm.
    wr[USER_NAME_FIELD] = nameB;
    if (found)
        wr.update(false, false);
    else
        wr.insert();

    wr.clear();
    wr[_T("id")] = NEXT_ID;
    wr.read(false);
    // Reads the name by its position, 1, where the other checks go by the field name.
    BOOST_CHECK_MESSAGE(textIs(wr[1], nameB), "rec 120001 name ");

    wr.clear();
    wr[_T("id")] = NEXT_ID;
    wr[USER_NAME_FIELD] = nameC;
    // No read comes before this update: the id set in the cleared record is enough to find the one
    // to change.
    wr.update(false, false);
    wr.clear();
    wr[_T("id")] = NEXT_ID;
    wr.read(false);
    BOOST_CHECK_MESSAGE(textIs(wr[USER_NAME_FIELD], nameC), "rec 120001 update name ");

    wr.del(false, false);
    // Only the id is changed; the name is still that of the record just deleted. The id decides
    // which record the next delete removes.
    wr[_T("id")] = NEW_ID;
    wr.del(false, false);

    wr.clear();
    wr[_T("id")] = NEXT_ID;
    BOOST_CHECK_MESSAGE(!wr.read(false), "rec 120001 delete ");
    wr.clear();
    wr[_T("id")] = NEW_ID;
    BOOST_CHECK_MESSAGE(!wr.read(false), "rec 120000 delete ");
}

} // namespace qmcheckcore
