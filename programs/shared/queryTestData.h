#pragma once
// The query test data: the database (by the caller's parameters, "querytest"
// with the schema table "test" in both programs that use it) with the four
// tables user, groups, extention and blobonly and their records. It is
// built once and then kept: buildQueryTestData leaves a complete data set
// alone and otherwise drops the database and builds it again.
//
// Records for N = the record count:
//   user       i = 1..N:   id i, 名前 "<i> user", group (i - 1) % 5 + 1, tel null
//   groups     i = 1..100: code i, name "<i> group"
//   extention  i = 1..N:   id i, comment "<i> comment", blob "<i> blob",
//                          binary the pattern from i
//   blobonly   i = 1..10:  id i, binary the pattern from i
// The pattern from s is 256 bytes whose byte k is (s + k) mod 256.
//
// Messages go to the standard output: the build's two lines, and for a
// failure its step, " erorr:No." and the status (no line end).

#include <zelk/db/protocol/vrel/client/databaseOpen.h>
#include <zelk/db/protocol/vrel/client/dbdef.h>
#include <zelk/db/protocol/vrel/client/field.h>
#include <zelk/db/protocol/vrel/client/table.h>

namespace querytestdata
{

using zelk::db::protocol::vrel::client::database;
using zelk::db::protocol::vrel::client::database_ptr;
using zelk::db::protocol::vrel::client::dbdef;
using zelk::db::protocol::vrel::client::field;
using zelk::db::protocol::vrel::client::table;
using zelk::db::protocol::vrel::client::uriOpenParams;

// The extention records that a complete data set holds, whatever count the
// builder is given.
const int COMPLETE_RECORDS = 20000;

// 0 when the data set is there afterwards (db then holds it open), 1 when
// it could not be built.
int buildQueryTestData(const database_ptr& db, int records, const uriOpenParams& param, bool rebuild);

// db is open.
bool isQueryTestDataReady(const database_ptr& db);
bool insertQueryTestData(const database_ptr& db, int records);

bool defineUserTable(dbdef* def);
bool defineGroupsTable(dbdef* def);
bool defineExtentionTable(dbdef* def);
bool defineBlobonlyTable(dbdef* def);

// The pattern from start into buf (256 bytes), stored into the field.
void setBinaryPattern(table* tb, short fieldNum, int start, unsigned char* buf);
// The field holds exactly the 256 bytes of the pattern from start.
bool checkBinaryPattern(const field& fd, int start);

// The message, " erorr:No." and the status; false.
bool showTableError(table* tb, const _TCHAR* message);
bool showTableError(dbdef* def, const _TCHAR* message);
bool showDatabaseError(database* db, const _TCHAR* message);

} // namespace querytestdata
