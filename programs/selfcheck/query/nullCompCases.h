#pragma once
// The null checks of the record-set self-check program on the tables
// nullkey, nullvalue, groups, users and scores of test_v3 (fieldstore's
// state, the tables empty): their sample rows, and the null-key and
// null-value steps of case fieldstore. The case null_comp is in
// queryCases.h.
//
// Every expectation is a non-fatal check of the framework; a table that
// does not open, a read the table refuses or a row past the end of a
// record set throws the library exception, which ends the case.

#include <zelk/db/protocol/vrel/client/tableOpen.h>

namespace qmcheckquery
{

using zelk::db::protocol::vrel::client::database;
using zelk::db::protocol::vrel::client::table_ptr;

// The rows that the later cases of a run read as well. Each inserts its
// rows in a fixed order into the table it is given, empty so far: the
// server numbers them 1, 2, 3 ... Every insert is checked.
void insertNullTestRows(table_ptr tb); // nullkey or nullvalue: 6 rows
void insertGroupRows(table_ptr tb);    // groups: 4 rows
void insertUserRows(table_ptr tb);     // users: 11 rows
void insertScoreRows(table_ptr tb);    // scores: 13 rows

// nullkey: key lists, reads from null key values, sorting and matching on
// a nullable field.
void testNullKey(database* db);
// nullvalue, groups, users and scores: conditions read forward, backward
// and matched on the client; joins by nullable keys; sorting and grouping
// of nulls; the group functions over a nullable score.
void testNullValue(database* db);

} // namespace qmcheckquery
