#pragma once
// The case bodies of the core self-check program that the registration file
// (qmcheck_core.cpp) runs, and the routines of the "test" database they
// share. Each body takes the database of its case's fixture (null when
// database::create gave none: the body reports that and ends).

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/table.h>

namespace qmcheckcore
{

using zelk::db::protocol::vrel::client::database;
using zelk::db::protocol::vrel::client::table;

/* ----- the "test" database -------------------------------------------------------- */

// Creates "test" (dropping an old one first) with the tables "user" and
// "group"; db then has it open.
void createTestDatabase(database* db);
// Opens "test" and drops it.
void dropTestDatabase(database* db);
// Opens "test" in the mode and its table "user" in mode 0; null when the
// table did not open (reported).
table* openUserTable(database* db, short mode);

void testCreateNewDataBase(database* db);
void testVersion(database* db);
void testInsert(database* db);

/* ----- clone, insert2, delete_, setOwner ---------------------------------------------- */

void testClone(database* db);
void testInsert2(database* db);
void testDelete(database* db);
void testSetOwner(database* db);

/* ----- find, findNext ------------------------------------------------------------------ */

void testFind(database* db);
void testFindNextGreater(database* db);
void testFindIn(database* db);
void testPreparedFind(database* db);
void testServerPreparedFind(database* db);

/* ----- positioning and update ----------------------------------------------------------- */

void testGetPercentage(database* db);
void testMovePercentage(database* db);
void testGetEqual(database* db);
void testGetNext(database* db);
void testGetPrevious(database* db);
void testGetGreater(database* db);
void testGetLessThan(database* db);
void testGetFirst(database* db);
void testGetLast(database* db);
void testMovePosition(database* db);
void testUpdate(database* db);

/* ----- snapshot, transaction and record locks ---------------------------------------------- */

void testSnapshot(database* db);
void testConflict(database* db);
void testTransactionLockRepeatable(database* db);
void testBug015(database* db);
void testIssue016(database* db);
void testTransactionLock(database* db);
void testRecordLock(database* db);

/* ----- several databases, exclusive opens, the worker thread ---------------------------------- */

void testMultiDatabase(database* db);
void testExclusive();
void testMissingUpdate(database* db);

/* ----- indexes, reconnection and connections -------------------------------------------------- */

void testReconnect(database* db);
void testCreateIndex(database* db);
void testDropIndex(database* db);
void testGrantReload(database* db);
void testConnect(database* db);

/* ----- var_field: the database "testvar" ----------------------------------------------- */

void testCreateDataBaseVar(database* db);
void testVarField(database* db);
void testVarInsert(database* db);
void testVarRead(database* db);
void testFilterVar(database* db);
void testDropDataBaseVar(database* db);

/* ----- filter: "testString", the request pieces, query texts, the server filter ------------ */

void testStringFileter(database* db);
void testDropDataBaseStr(database* db);
// Rebuilds "test", then the request pieces and the query texts.
void testResultFieldCase(database* db);
void testResultField(database* db);
void testResultDef();
void testLogic(database* db);
void testQueryString();
void createFilterTestDb(database* db);
void testFilterRead(database* db);
// Ends by dropping "filter_test".
void testFilterMatchBy(database* db);

/* ----- kanjiSchema -------------------------------------------------------------------------- */

// The names of its database and schema table (UTF-8).
extern const char* const KANJI_DATABASE;
extern const char* const KANJI_SCHEMA_TABLE;

void testKnajiCreateSchema(database* db);
void testInsertKanji(database* db);
void testGetEqualKanji(database* db);
void testDropDatabaseKanji(database* db);

/* ----- the query suite, the pool, binary fields, directory URIs --------------------------------- */

// On the query test data "querytest" that the query fixture opens (the
// pool and testCharsetIndex read it as the query suite left it).
void testNewDelete(database* db);
void testJoin(database* db);
void testPrepareJoin(database* db);
void testPrepareOuterJoin(database* db);
void testWritableRecord(database* db);
void testReadMore(database* db);
void testFirstLastGroupFunction(database* db);
void testBlobOnly(database* db);
void testPool();
void testBinary();
void testCharsetIndex();
void testGetDirUri();

} // namespace qmcheckcore
