#pragma once
// The check database test_v3 of the record-set self-check program: its
// creation, the schema-edit functions and their error texts, one creator per
// table, and the fixtures that build what each case starts from.
//
// Two states of test_v3 exist. The null checks (noschema to timestamp) work
// on one whose table 1 is nulltest (createTestTable); fieldstore drops the
// whole database and builds the tables fieldtest to scores and setenumbit,
// which the cases after it read and the failover program expects on its
// servers. The schema lives in the schema table test ("dbfile=test.bdf").
//
// Creators print "Error! %s\n" with the library exception's message and
// return 1; fixtures print their fixed lines and never stop their case.

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/dbdef.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/rtl/tchar.h>

namespace qmcheckquery
{

using zelk::db::protocol::vrel::btrVersion;
using zelk::db::protocol::vrel::fielddef;
using zelk::db::protocol::vrel::keydef;
using zelk::db::protocol::vrel::client::database;
using zelk::db::protocol::vrel::client::dbdef;

// The URI of a database and schema table on the option host with the option
// user and password, copied into the process-wide URI buffer, which the next
// call overwrites; an empty schema name gives a URI without a schema table,
// an empty database name one of the server alone.
const _TCHAR* testDbUri(const _TCHAR* dbname, const _TCHAR* schemaTable);

const _TCHAR* const CHECK_DATABASE = _T("test_v3");
const _TCHAR* const CHECK_SCHEMA = _T("test");

// Table numbers of the fieldstore state (nulltest takes 1 in the other).
enum checkTableNumber : short
{
    FIELDTEST = 1,
    TIMETEST = 2, // timetest, or timetestLegacy on a server of the legacy time format
    PACKRECORD_TEST = 3,
    NULLKEY = 4,
    NULLVALUE = 5,
    GROUPS = 6,
    USERS = 7,
    SCORES = 8,
    NULLTEST = 1
};

/* ----- schema edits: a non-zero dbdef status throws with the caption and the status */

void addTableDef(dbdef* def, short tableNumber, const _TCHAR* name);
fielddef* addFieldDef(dbdef* def, short tableNumber, short fieldNumber, const _TCHAR* name,
                      unsigned char type, unsigned short len);
keydef* addKeyDef(dbdef* def, short tableNumber, short keyNumber);
void saveTableDef(dbdef* def, short tableNumber);
void syncTableDef(dbdef* def, short tableNumber);

/* ----- the database ---------------------------------------------------------------- */

// Creates test_v3 afresh (an existing one is opened and dropped first); the
// first non-zero status, else 0.
short createDataBase(database* db);
// The same once per process: later calls return 0 and touch nothing. A
// failed drop is not tested: the second create reports.
short createTestDataBase(database* db);
// Whether createTestDataBase has created test_v3 in this process.
bool checkDatabaseCreated();

/* ----- table creators: 0, or 1 after a caught library exception -------------------- */

int createFieldTestTable(database* db);
int createTimeTestLegacyTable(database* db);
int createTimeTestTable(database* db, bool isMariaDB, unsigned char serverMinor, bool multiTimeStamp);
int createPackRecordTestTable(database* db);
int createNullKeyTable(database* db);
int createNullValueTable(database* db);
int createGroupsTable(database* db);
int createUsersTable(database* db);
int createScoresTable(database* db);
// nulltest as table 1: fd5, fd8 and fd11 nullable as nullable says; with
// nullable off and timeStamp on, fd10 and fd11 get a new time on update.
int createTestTable(database* db, bool nullable, bool timeStamp);

// The statements that make and fill setenumbit.
extern const char* const SETENUMBIT_CREATE;
extern const char* const SETENUMBIT_INSERT;

/* ----- the choices made from the server's version record --------------------------- */

// fieldstoreFixture makes timetest (else timetestLegacy).
bool makesTimeTestTable(const btrVersion& server);
// fieldstore runs testTimeStore on timetest (else testLegacyTimeStore on
// timetestLegacy): the same servers as makesTimeTestTable.
bool runsTimeStore(const btrVersion& server);
// testTimeStore writes and expects MySQL date-times (else MariaDB's).
bool usesMysqlDateTime(const btrVersion& server);
// timetest gets the nullable time stamps timestamp4, timestamp5, timestamp7;
// timestampFixture gives fd10 and fd11 automatic values.
bool supportsMultiTimeStamp(const btrVersion& server);

/* ----- fixtures ------------------------------------------------------------------- */

// nulltest as nullbit left it: the database opened, or nulltest made when
// this process has not created test_v3 yet.
struct nullstoreFixture
{
    database* db = nullptr;
    nullstoreFixture();
    ~nullstoreFixture();
};

// nulltest rebuilt with its fields not nullable.
struct timestampFixture
{
    database* db = nullptr;
    bool multiTimeStamp = false;
    timestampFixture();
    ~timestampFixture();
};

// test_v3 afresh with every table and the setenumbit rows, and the server's
// version record.
struct fieldstoreFixture
{
    database* db = nullptr;
    unsigned short majorVersion = 0;
    unsigned short minorVersion = 0;
    char versionType = 0;
    fieldstoreFixture();
    ~fieldstoreFixture();

    btrVersion serverVersion() const;
};

} // namespace qmcheckquery
