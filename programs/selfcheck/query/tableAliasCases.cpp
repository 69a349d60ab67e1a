// Suite tableAlias: a field read, selected and read back under two
// aliases, then a blob and a null blob inserted into users (the join case
// counts the two rows).

#include "caseSupport.h"
#include "tableOperationCases.h"

#include <boost/test/unit_test.hpp>

#include <cstring>

namespace qmcheckquery
{

namespace
{

// A null pointer becomes empty text, since building a string from null is undefined; a missing
// name then just fails its comparison.
_tstring text(const _TCHAR* s) { return s ? _tstring(s) : _tstring(); }

} // namespace

void testTableAlias()
{
    try
    {
        database_ptr db = createDatabasePtr();
        openDb(db, testDbUri(CHECK_DATABASE, CHECK_SCHEMA), 0, -2);
        table_ptr tb = openTablePtr(db, _T("users"), 0, true, nullptr, nullptr);

        // Both aliases attach to the same field and its own name stays usable, so all three
        // lookups below must give John.
        tb->setAlias(_T("name"), _T("name_alias"));
        tb->setAlias(_T("name"), _T("name_alias2"));
        tb->setKeyNum(0);
        tb->seekFirst(0);
        BOOST_CHECK(tb->stat() == 0);
        BOOST_CHECK(text(tb->getFVstr(_T("name"))) == _T("John"));
        BOOST_CHECK(text(tb->getFVstr(_T("name_alias"))) == _T("John"));
        BOOST_CHECK(text(tb->getFVstr(_T("name_alias2"))) == _T("John"));

        query q;
        // The trailing underscore matches neither alias, so setQuery has to leave a nonzero
        // status.
        q.select(_T("name_alias2_"));
        tb->setQuery(&q);
        BOOST_CHECK(tb->stat() != 0);

        q.reset();
        q.select(_T("name_alias2"));
        tb->setQuery(&q);
        BOOST_CHECK(tb->stat() == 0);

        tb->clearBuffer(defaultNull);
        tb->find(table::findForward);
        if (tb->stat() == 0) BOOST_CHECK(text(tb->getFVstr(_T("name_alias2"))) == _T("John"));
        while (tb->stat() == 0)
        {
            // Only the alias was selected, yet the value is read by the original name.
            // testBlobNull adds rows without setting name, so this loop counts on running before
            // it.
            BOOST_CHECK(text(tb->getFVstr(_T("name"))) != _T(""));
            tb->findNext(true);
        }
        // q is declared after tb and so destroyed first; the table lets go of it here.
        tb->setQuery(nullptr);
    }
    catch (zelk::rtl::exception& e)
    {
        BOOST_CHECK(false);
        printError("Error! %s\n", e);
    }
}

// The two inserts bring users from 11 rows to the 13 that testRecordsetJoin expects.
void testBlobNull()
{
    try
    {
        database_ptr db = createDatabasePtr();
        openDb(db, testDbUri(CHECK_DATABASE, CHECK_SCHEMA), 0, -2);
        table_ptr tb = openTablePtr(db, _T("users"), 0, true, nullptr, nullptr);

        tb->setKeyNum(0);
        tb->clearBuffer(defaultNull);
        tb->setFVA(_T("blob"), "abc");
        tb->insert(false);
        BOOST_CHECK(tb->stat() == 0);
        // The case sets no id, so a positive one must have come back with the insert.
        BOOST_CHECK(tb->getFVint(_T("id")) > 0);
        const char* blob = tb->getFVAstr(_T("blob"));
        BOOST_CHECK(blob && strcmp(blob, "abc") == 0);

        tb->clearBuffer(defaultNull);
        tb->setFVNull(_T("blob"), true);
        tb->insert(false);
        BOOST_CHECK(tb->stat() == 0);
        BOOST_CHECK(tb->getFVint(_T("id")) > 0);
        BOOST_CHECK(tb->getFVNull(_T("blob")));
    }
    catch (zelk::rtl::exception& e)
    {
        BOOST_CHECK(false);
        printError("Error! %s\n", e);
    }
}

} // namespace qmcheckquery
