// Suite table_in: users read by a list of ids, two of which match no
// record, through the table's filtered read and into a record set; each
// missing id gives an invalid record whose fields read as null, in its
// place in the list.

#include "caseSupport.h"
#include "tableOperationCases.h"

#include <boost/test/unit_test.hpp>

namespace qmcheckquery
{

namespace
{

// Positions in the list 1, 2, -1, 3, 4, 50000 that match no record.
bool missingAt(size_t i) { return i == 2 || i == 5; }

} // namespace

void testTableInInvalid()
{
    database_ptr db = createDatabasePtr();
    openDb(db, testDbUri(CHECK_DATABASE, CHECK_SCHEMA), 0, -2);
    table_ptr tb = openTablePtr(db, _T("users"), 0, true, nullptr, nullptr);

    query q;
    q.in(_T("1"), _T("2"), _T("-1"), _T("3"), _T("4"), _T("50000"));
    tb->clearBuffer(defaultNull);
    tb->setKeyNum(0);
    tb->setQuery(&q);

    tb->find(table::findForward);
    for (size_t i = 0; tb->stat() == 0 || tb->stat() == 4; ++i)
    {
        if (missingAt(i))
        {
            BOOST_CHECK(tb->fields().isInvalidRecord() == true);
            BOOST_CHECK(tb->fields()[(short)0].isNull() == true);
        }
        else
        {
            BOOST_CHECK(tb->fields().isInvalidRecord() == false);
            BOOST_CHECK(tb->fields()[(short)0].isNull() == false);
        }
        tb->findNext(true);
    }
    // The last value matched nothing: the mark survives the end of the read.
    BOOST_CHECK(tb->fields().isInvalidRecord() == true);
    tb->clearBuffer(defaultNull);
    BOOST_CHECK(tb->fields().isInvalidRecord() == false);
    tb->setQuery(nullptr);

    activeTable at(db, _T("users"), 0);
    recordset rs;
    at.index(0).read(rs, q);
    BOOST_CHECK(rs.size() == 6);
    for (size_t i = 0; i < rs.size(); ++i)
    {
        BOOST_CHECK(rs[(unsigned int)i].isInvalidRecord() == missingAt(i));
        BOOST_CHECK(rs[(unsigned int)i][(short)0].isNull() == missingAt(i));
    }
}

} // namespace qmcheckquery
