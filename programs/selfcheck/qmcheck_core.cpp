// The core self-check program (qmcheck_core_u, narrow build qmcheck_core_m):
// fixed cases against one server through the client library, every failed
// expectation reported. The suites and cases stand here in their run order;
// they depend on what the cases before them leave on the server.
//
//   qmcheck_core_u --host=name[:port] [--user=name] [--pwd=password]
//                  [--nullfield=n] [--mysqlnull=n] [framework options]
//
// The cases create and drop "test", "testvar", "testString", "filter_test"
// and a database of a Japanese name on that server, and keep the query test
// data "querytest" there.

#include "core/caseSupport.h"
#include "core/coreCases.h"

#include "support/checkCase.h"
#include "support/checkFixtures.h"
#include "support/checkOptions.h"

#include <zelk/db/protocol/vrel/client/database.h>

namespace selfcheck
{

// Built by a lambda called on the spot, so the object is complete once its initialisation ends.
checkProgram thisProgram = [] {
    checkProgram p;
    p.name = "qmcheck_core";
    // Each pair is a database name and the schema table it is opened with. One database may stand
    // in several pairs, as querytest does with test and with the server's own schema.
    p.uriForms = {{_T("test"), _T("test")},
                  {_T("mysql"), QM_SERVER_SCHEMA_NAME},
                  {_T("querytest"), _T("test")},
                  {_T("querytest"), QM_SERVER_SCHEMA_NAME},
                  {_T("querytest"), _T("")},
                  {_T("testvar"), _T("test")},
                  {_T("testvar"), QM_SERVER_SCHEMA_NAME},
                  {_T("testString"), _T("test")},
                  {_T("filter_test"), _T("test")},
                  {qmcheckcore::nameText(qmcheckcore::KANJI_DATABASE), qmcheckcore::nameText(qmcheckcore::KANJI_SCHEMA_TABLE)}};
    return p;
}();

} // namespace selfcheck

using namespace qmcheckcore;
using selfcheck::cp932DatabaseFixture;
using selfcheck::databaseFixture;
using selfcheck::noFixture;
using selfcheck::queryDatabaseFixture;

QMCHECK_SUITE(btrv_nativ)
QMCHECK_CASE(createNewDataBase, databaseFixture) { testCreateNewDataBase(db); }
QMCHECK_CASE(clone, databaseFixture) { testClone(db); }
QMCHECK_CASE(version, databaseFixture) { testVersion(db); }
// The rows left from here on are what later cases of the suite meet, so a case put in between that
// adds or removes rows can upset their expectations.
QMCHECK_CASE(insert, databaseFixture) { testInsert(db); }
QMCHECK_CASE(find, databaseFixture) { testFind(db); }
// The four tests share one open database and run as one case: an exception in one of them skips
// those behind it.
QMCHECK_CASE(findNext, databaseFixture)
{
    testFindNextGreater(db);
    testFindIn(db);
    testPreparedFind(db);
    testServerPreparedFind(db);
}
QMCHECK_CASE(getPercentage, databaseFixture) { testGetPercentage(db); }
QMCHECK_CASE(movePercentage, databaseFixture) { testMovePercentage(db); }
QMCHECK_CASE(getEqual, databaseFixture) { testGetEqual(db); }
QMCHECK_CASE(getNext, databaseFixture) { testGetNext(db); }
QMCHECK_CASE(getPrevious, databaseFixture) { testGetPrevious(db); }
QMCHECK_CASE(getGreater, databaseFixture) { testGetGreater(db); }
QMCHECK_CASE(getLessThan, databaseFixture) { testGetLessThan(db); }
QMCHECK_CASE(getFirst, databaseFixture) { testGetFirst(db); }
QMCHECK_CASE(getLast, databaseFixture) { testGetLast(db); }
QMCHECK_CASE(movePosition, databaseFixture) { testMovePosition(db); }
QMCHECK_CASE(update, databaseFixture) { testUpdate(db); }
QMCHECK_CASE(snapShot, databaseFixture) { testSnapshot(db); }
QMCHECK_CASE(conflict, databaseFixture) { testConflict(db); }
QMCHECK_CASE(transactionLockRepeatable, databaseFixture) { testTransactionLockRepeatable(db); }
QMCHECK_CASE(bug_015, databaseFixture) { testBug015(db); }
QMCHECK_CASE(issue_016, databaseFixture) { testIssue016(db); }
QMCHECK_CASE(transactionLock, databaseFixture) { testTransactionLock(db); }
QMCHECK_CASE(RecordLock, databaseFixture) { testRecordLock(db); }
QMCHECK_CASE(MultiDatabase, databaseFixture) { testMultiDatabase(db); }
// Receives no database from a fixture, so the test has to make whatever connections it needs.
QMCHECK_CASE(Exclusive, noFixture) { testExclusive(); }
QMCHECK_CASE(MissingUpdate, databaseFixture) { testMissingUpdate(db); }
QMCHECK_CASE(reconnect, databaseFixture) { testReconnect(db); }
QMCHECK_CASE(insert2, databaseFixture) { testInsert2(db); }
// The underscore is needed because delete is a C++ keyword and cannot serve as an identifier.
QMCHECK_CASE(delete_, databaseFixture) { testDelete(db); }
QMCHECK_CASE(setOwner, databaseFixture) { testSetOwner(db); }
QMCHECK_CASE(createIndex, databaseFixture) { testCreateIndex(db); }
QMCHECK_CASE(dropIndex, databaseFixture) { testDropIndex(db); }
// Has to stay behind the cases that work on the test database. The two cases after it cannot count
// on finding that database.
QMCHECK_CASE(dropDatabase, databaseFixture) { dropTestDatabase(db); }
QMCHECK_CASE(grantReload, databaseFixture) { testGrantReload(db); }
QMCHECK_CASE(connect, databaseFixture) { testConnect(db); }
QMCHECK_SUITE_END()

QMCHECK_SUITE(var_field)
QMCHECK_CASE(createDataBaseVar, cp932DatabaseFixture) { testCreateDataBaseVar(db); }
QMCHECK_CASE(varField, cp932DatabaseFixture) { testVarField(db); }
QMCHECK_CASE(varInsert, cp932DatabaseFixture) { testVarInsert(db); }
QMCHECK_CASE(varRead, cp932DatabaseFixture) { testVarRead(db); }
QMCHECK_CASE(filterVar, cp932DatabaseFixture) { testFilterVar(db); }
// Closes the suite: the cases above it need the database it drops. Like them it runs under
// cp932DatabaseFixture.
QMCHECK_CASE(dropDataBaseVar, cp932DatabaseFixture) { testDropDataBaseVar(db); }
QMCHECK_SUITE_END()

// All five cases of filter in one opening: it runs third, before kanjiSchema.
QMCHECK_SUITE(filter)
QMCHECK_CASE(stringFileter, cp932DatabaseFixture) { testStringFileter(db); }
QMCHECK_CASE(dropDataBaseStr, cp932DatabaseFixture) { testDropDataBaseStr(db); }
// The fixture changes here: the two string cases above use cp932DatabaseFixture, the rest of the
// suite databaseFixture.
QMCHECK_CASE(resultField, databaseFixture) { testResultFieldCase(db); }
// Calls the same helper as dropDatabase of the first suite, here for what resultField has worked
// on, so it must follow that case.
QMCHECK_CASE(drop, databaseFixture) { dropTestDatabase(db); }
QMCHECK_CASE(serverFilter, databaseFixture)
{
    // Comes first because the two tests below use the database it sets up; if it throws, neither
    // of them runs.
    createFilterTestDb(db);
    testFilterRead(db);
    testFilterMatchBy(db);
}
QMCHECK_SUITE_END()

QMCHECK_SUITE(kanjiSchema)
QMCHECK_CASE(knajiCreateSchema, cp932DatabaseFixture) { testKnajiCreateSchema(db); }
QMCHECK_CASE(insertKanji, cp932DatabaseFixture) { testInsertKanji(db); }
QMCHECK_CASE(getEqualKanji, cp932DatabaseFixture) { testGetEqualKanji(db); }
// Must stay last in the suite, since inserting and reading need the database that this case
// removes.
QMCHECK_CASE(dropDatabaseKanji, cp932DatabaseFixture) { testDropDatabaseKanji(db); }
QMCHECK_SUITE_END()

QMCHECK_SUITE(query)
QMCHECK_CASE(new_delete, queryDatabaseFixture) { testNewDelete(db.get()); }
// This suite's fixture holds db in a smart pointer and the tests get the bare pointer. Ownership
// stays with the fixture, so a test must not release it. The suite has no drop case, as querytest
// is kept on the server.
QMCHECK_CASE(join, queryDatabaseFixture)
{
    testJoin(db.get());
    testPrepareJoin(db.get());
    testPrepareOuterJoin(db.get());
    testWritableRecord(db.get());
}
QMCHECK_CASE(readMore, queryDatabaseFixture) { testReadMore(db.get()); }
QMCHECK_CASE(firstLastGropuFunction, queryDatabaseFixture) { testFirstLastGroupFunction(db.get()); }
QMCHECK_CASE(blobOnly, queryDatabaseFixture) { testBlobOnly(db.get()); }
QMCHECK_SUITE_END()

QMCHECK_SUITE(dbPool)
QMCHECK_CASE(pool, noFixture) { testPool(); }
QMCHECK_SUITE_END()

QMCHECK_SUITE(field)
QMCHECK_CASE(binary, noFixture)
{
    // Neither test is given a database. They run in sequence, so an exception in the first one
    // skips the second.
    testBinary();
    testCharsetIndex();
}
QMCHECK_SUITE_END()

QMCHECK_SUITE(static_function)
QMCHECK_CASE(getDirUri, noFixture) { testGetDirUri(); }
// Uses neither the library nor a server: 2 * 3 is 6 on each run, so it passes whenever the
// framework gets as far as running it.
QMCHECK_CASE(fuga, noFixture) { BOOST_CHECK_EQUAL(2 * 3, 6); }
QMCHECK_SUITE_END()
