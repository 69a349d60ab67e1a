#pragma once
// The field value steps of case fieldstore, on the check database test_v3
// as its fixture builds it: fieldtest (table 1), timetest or timetestLegacy
// (table 2), packrecord_test (table 3) and setenumbit (made by SQL). Every
// expectation is a non-fatal check of the framework; a table that does not
// open throws the library exception, which ends the case.

#include <zelk/db/protocol/vrel/client/tableOpen.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>

namespace qmcheckquery
{

using zelk::db::protocol::vrel::btrVersion;
using zelk::db::protocol::vrel::client::database;
using zelk::db::protocol::vrel::client::table_ptr;

// fieldtest: one record written four times (typed setters, text, doubles,
// the server's text store), each read back by every getter.
void testStoreFieldValues(database* db);
void checkFieldValues(const table_ptr& tb);

// Which time store a server gets: the legacy table on a server that is not
// MariaDB and of a minor version below 6; else timetest, with the MySQL
// date-time codec (mysql56Format, else the MariaDB one) and the three
// nullable time stamps (multiTimeStamp) as the version record says.
struct timeStoreChoice
{
    bool legacy = false;
    bool mysql56Format = false;
    bool multiTimeStamp = false;
};
timeStoreChoice chooseTimeStore(const btrVersion& server);
// The time store of the choice, on the server's version record.
void runTimeStore(database* db, const btrVersion& server);

void testLegacyTimeStore(database* db);
void checkLegacyTimeValues(const table_ptr& tb);
void testTimeStore(database* db, bool mysql56Format, bool multiTimeStamp);
// Group 1 to 4 of timetest: time field group, date-time field group + 4,
// time stamp field group + 8, all of the same decimals.
void setTimeValues(short group, int decimals, bool mysql56Format, bool multiTimeStamp, const table_ptr& tb);
void checkTimeValues(short group, int decimals, bool mysql56Format, bool multiTimeStamp, const table_ptr& tb);
void checkAllTimeValues(bool mysql56Format, bool multiTimeStamp, const table_ptr& tb);
// packrecord_test: the null flag of a nullable field with a default.
void testPackRecordNull(database* db);

// setenumbit: set, enum and bit columns read as 64-bit integers or null.
void testSetEnumBit();

} // namespace qmcheckquery
