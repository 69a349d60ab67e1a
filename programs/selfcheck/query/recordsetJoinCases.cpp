// Suite recordset: client-side joins of the users and groups rows (with
// the two rows tableAlias added): equality and "<" conditions, null keys on
// either side, outer joins that keep a null joined part, a clone of a
// joined set and a condition of two terms.

#include "caseSupport.h"
#include "tableOperationCases.h"

#include <boost/test/unit_test.hpp>

#include <memory>

namespace qmcheckquery
{

namespace
{

// A clone of a set, released also when an exception ends the case.
struct releaseSet
{
    void operator()(recordset* rs) const { rs->release(); }
};
typedef std::unique_ptr<recordset, releaseSet> heldSet;

// target becomes a copy of a new clone of src; the clone goes at once.
void refill(recordset& target, const recordset& src)
{
    heldSet c(src.clone());
    target = *c;
}

int value(const recordset& rs, size_t row, short n) { return rs[(unsigned int)row][n].i(); }
bool isNull(const recordset& rs, size_t row, short n) { return rs[(unsigned int)row][n].isNull(); }

// The rows of an outer join on group "<" pri_id: users of group 4 and users
// without a group keep a null groups part.
void checkLessOuterJoin(const recordset& rs, size_t rows)
{
    for (size_t i = 0; i < rows; ++i)
    {
        if (value(rs, i, 1) == 4)
            BOOST_CHECK(isNull(rs, i, 2));
        else if (!isNull(rs, i, 1))
            BOOST_CHECK(value(rs, i, 1) < value(rs, i, 2));
        else
            BOOST_CHECK(isNull(rs, i, 1) == isNull(rs, i, 2));
    }
}

} // namespace

void testRecordsetJoin()
{
    database_ptr db = createDatabasePtr();
    openDb(db, testDbUri(CHECK_DATABASE, CHECK_SCHEMA), 0, -2);

    activeTable users(db, _T("users"), 0);
    query q;
    q.select(_T("id"), _T("group"));
    recordset rs;
    users.index(0).keyValue(0).read(rs, q);
    BOOST_CHECK_MESSAGE(rs.size() == 13, "rs.size() = " << rs.size());
    heldSet rs2(rs.clone());

    activeTable groups(db, _T("groups"), 0);
    q.reset();
    recordset rsg;
    groups.index(0).keyValue(0).read(rsg, q);
    heldSet rsg2(rsg.clone());
    recordsetQuery rq;

    // Groups by pri_id: group 4 (id null) joins its two users.
    rq.when(_T("pri_id"), _T("="), _T("group"));
    rsg2->join(rs, rq);
    BOOST_CHECK(rsg2->size() == 9);
    for (size_t i = 0; i < rsg2->size(); ++i) BOOST_CHECK(value(*rsg2, i, 0) == value(*rsg2, i, 4));

    rq.reset();
    rq.when(_T("group"), _T("="), _T("pri_id"));
    rs2->outerJoin(rsg, rq);
    BOOST_CHECK(rs2->size() == 13);
    for (size_t i = 0; i < rs2->size(); ++i)
    {
        BOOST_CHECK(value(*rs2, i, 1) == value(*rs2, i, 2));
        BOOST_CHECK(isNull(*rs2, i, 1) == isNull(*rs2, i, 2));
    }

    refill(*rsg2, rsg);
    refill(*rs2, rs);
    rq.reset();
    rq.when(_T("group"), _T("="), _T("pri_id"));
    rs2->join(rsg, rq);
    BOOST_CHECK(rs2->size() == 9);
    for (size_t i = 0; i < rs2->size(); ++i)
    {
        BOOST_CHECK(value(*rs2, i, 1) == value(*rs2, i, 2));
        BOOST_CHECK(isNull(*rs2, i, 1) == isNull(*rs2, i, 4));
    }

    // Groups by id: the group whose id is null keeps a null users part.
    rq.reset();
    rq.when(_T("id"), _T("="), _T("group"));
    rsg2->outerJoin(rs, rq);
    BOOST_CHECK(rsg2->size() == 8);
    for (size_t i = 0; i < rsg2->size(); ++i)
    {
        BOOST_CHECK(value(*rsg2, i, 1) == value(*rsg2, i, 4));
        BOOST_CHECK(isNull(*rsg2, i, 1) == isNull(*rsg2, i, 4));
    }

    refill(*rsg2, rsg);
    refill(*rs2, rs);
    rq.reset();
    rq.when(_T("group"), _T("<"), _T("pri_id"));
    rs2->outerJoin(rsg, rq);
    BOOST_CHECK(rs2->size() == 20);
    checkLessOuterJoin(*rs2, rs2->size());

    // A clone keeps the joined columns and their null parts, and joins on.
    heldSet rs3(rs2->clone());
    BOOST_CHECK(rs2->size() == 20);
    checkLessOuterJoin(*rs3, rs2->size() < rs3->size() ? rs2->size() : rs3->size());
    rq.reset();
    rq.when(_T("group"), _T("="), _T("pri_id"));
    rs3->join(rsg, rq);
    rs3.reset();

    refill(*rs2, rs);
    rq.reset();
    rq.when(_T("group"), _T("<"), _T("pri_id"));
    rs2->join(rsg, rq);
    BOOST_CHECK(rs2->size() == 14);
    for (size_t i = 0; i < rs2->size(); ++i) BOOST_CHECK(value(*rs2, i, 1) < value(*rs2, i, 2));

    // Both terms must hold: users of group 4 fail the second (groups.id null).
    refill(*rs2, rs);
    rq.reset();
    rq.when(_T("group"), _T("="), _T("pri_id")).and_(_T("group"), _T("="), _T("id"));
    rs2->join(rsg, rq);
    BOOST_CHECK(rs2->size() == 7);
    for (size_t i = 0; i < rs2->size(); ++i)
    {
        BOOST_CHECK(value(*rs2, i, 1) == value(*rs2, i, 2));
        BOOST_CHECK(value(*rs2, i, 1) == value(*rs2, i, 3));
    }

    rsg2.reset();
    rs2.reset();
}

} // namespace qmcheckquery
