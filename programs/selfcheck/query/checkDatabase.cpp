/*
 * Builds the database that the query checks run on and hands it to them through fixtures. A
 * fixture makes a database object, recreates test_v3 when needed and runs table creators on it. A
 * creator describes its table step by step in the dbdef: the table first, then fields, keys and
 * the primary key number, and the save last. A step that fails throws from checkDef, creator turns
 * the exception into a printed line and 1, and the fixture prints a line of its own. One
 * process-wide flag lets the null checks share a single test_v3.
 */
#include "checkDatabase.h"

#include "caseSupport.h"

#include "../support/checkSettings.h"

#include <zelk/db/protocol/vrel/client/nsdatabase.h>
#include <zelk/db/protocol/vrel/client/nstable.h>
#include <zelk/rtl/strutil.h>

#include <cstdio>
#include <cstring>

namespace qmcheckquery
{

using zelk::db::protocol::vrel::tabledef;
using zelk::db::protocol::vrel::client::nsdatabase;
using zelk::db::protocol::vrel::client::nstable;

namespace
{

// Set by createTestDataBase once its recreate has succeeded. createDataBase neither reads nor
// changes it, so it says nothing about a database made that way.
bool g_checkDatabaseCreated = false;

// Charset indexes as charsetIdx and setCharsetIndex take them. This one goes to every table made
// by addTableDef, the next only to the blob field of users.
const unsigned char CHARSET_UTF8 = 22;
const unsigned char CHARSET_BINARY = 37;
// Key segment flags: an extended-type segment whose value may change
// (0x0102), the same with duplicates allowed (0x0001), and with the null key
// flag (0x0008) besides.
const unsigned short SEG_UNIQUE = 0x0102;
// 0x0102 | 0x0001 gives 0x0103, and adding 0x0008 gives 0x010B for the next constant.
const unsigned short SEG_DUP = 0x0103;
const unsigned short SEG_DUP_NULLKEY = 0x010B;

// The text goes through "%s", so a percent sign in it is printed as it stands.
void printLine(const char* text)
{
    // Flushed after each text, so the line is already out if the process ends abnormally in a
    // later step.
    std::printf("%s", text);
    std::fflush(stdout);
}

// Throws with caption + name and the dbdef's status when it is not 0.
void checkDef(dbdef* def, const _TCHAR* caption, const _TCHAR* name)
{
    // A zero status returns at once, which lets the edit functions call this after every insert
    // without a test of their own.
    if (!def->stat()) return;
    _tstring text = caption;
    // Keys have no name, so addKeyDef passes null and the caption stands alone.
    if (name) text += name;
    nstable::throwError(text.c_str(), def->stat());
}

// The name of table n, empty when it has no definition.
_tstring tableNameOf(dbdef* def, short n)
{
    // Returns a string by value; the callers' c_str() stays valid because the temporary lives
    // until their checkDef call is over.
    tabledef* td = def->tableDefs(n);
    return td ? _tstring(td->tableName()) : _tstring();
}

// Appends key number key with one segment per pair of field number and flags. The list order is
// the segment order, so {1, 2} sorts by field 1 first and by field 2 within equal values. The list
// must fit the segments array of keydef.
void addKey(dbdef* def, short table, short key, std::initializer_list<std::pair<unsigned char, unsigned short>> segs)
{
    // Throws when the insert fails, so kd is filled only after a good insert.
    keydef* kd = addKeyDef(def, table, key);
    kd->segCount = (unsigned char)segs.size();
    int i = 0;
    for (const auto& s : segs)
    {
        kd->segments[i].fieldNum = s.first;
        // Or-ed in rather than assigned, which keeps flag bits the new segment already carries.
        kd->segments[i].flags |= s.second;
        ++i;
    }
}

// Makes key 0 the primary key, as every creator here does. It must run after addTableDef, because
// the table's definition is dereferenced, and before saveTableDef, so that the saved definition
// includes it.
void setPrimaryKey(dbdef* def, short table)
{
    def->tableDefs(table)->primaryKeyNum = 0;
}

// Runs a table creator's steps; a library exception prints its message and
// gives 1.
template <class F> int creator(F steps)
{
    try
    {
        // The first step that throws ends the run and the steps after it are skipped. Only
        // zelk::rtl::exception is caught here; an exception of another type passes on to the
        // caller.
        steps();
        return 0;
    }
    catch (zelk::rtl::exception& e)
    {
        printError("Error! %s\n", e);
    }
    // Reached only by way of the handler, since the try block returns 0 itself.
    return 1;
}

// nullkey and nullvalue: the same fields, key 1 with or without the null
// key flag.
void defineNullKeyTable(database* db, short table, const _TCHAR* name, unsigned short key1Flags)
{
    // Takes the dbdef of a database that is already open. In fieldstoreFixture
    // createFieldTestTable has opened it before, and the other creators without an openDb rely on
    // the same order.
    dbdef* def = db->dbDef();
    addTableDef(def, table, name);
    addFieldDef(def, table, 0, _T("id"), ft_autoinc, 4);
    addFieldDef(def, table, 1, _T("id2"), ft_integer, 4)->setNullable(true, true);
    addFieldDef(def, table, 2, _T("id3"), ft_integer, 4)->setNullable(true, true);
    fielddef* fd = addFieldDef(def, table, 3, _T("name"), ft_myvarchar, 151);
    // Gives the size in characters: 50 characters of 3 bytes and one length byte make the 151
    // bytes passed above.
    fd->setLenByCharnum(50);
    fd->setNullable(true, true);
    addKey(def, table, 0, {{0, SEG_UNIQUE}});
    // The one place where key1Flags counts: 0x010B for nullkey, 0x0103 for nullvalue.
    addKey(def, table, 1, {{1, key1Flags}});
    // Both segments allow duplicates, so rows with the same pair of id2 and id3 can stand side by
    // side.
    addKey(def, table, 2, {{1, SEG_DUP}, {2, SEG_DUP}});
    setPrimaryKey(def, table);
    saveTableDef(def, table);
}

} // namespace

// The callers here pass the result straight into a call and ask again for the next one, since a
// kept pointer would show whatever URI was built last.
const _TCHAR* testDbUri(const _TCHAR* dbname, const _TCHAR* schemaTable)
{
    return selfcheck::testUri(dbname, schemaTable);
}

/* ----- schema edits ---------------------------------------------------------------------- */

void addTableDef(dbdef* def, short tableNumber, const _TCHAR* name)
{
    // A local template for the insert. Later changes must go through def->tableDefs(tableNumber),
    // as setPrimaryKey and createTimeTestTable do, since this object ends with the function.
    tabledef td;
    td.id = (uint16_t)tableNumber;
    td.charsetIdx = CHARSET_UTF8;
    td.setTableName(name);
    td.setFileName(name);
    def->insertTable(&td);
    checkDef(def, _T("Insert tabledef "), name);
}

// Inserts a field and gives back its definition, so the caller can go on with decimals,
// nullability or a default. The callers finish with one field before they insert the next, and
// they number fields upward from 0. len is the stored length in bytes.
fielddef* addFieldDef(dbdef* def, short tableNumber, short fieldNumber, const _TCHAR* name, unsigned char type,
                      unsigned short len)
{
    fielddef* fd = def->insertField(tableNumber, fieldNumber);
    // Checked before fd is touched, so a refused insert throws instead of writing through the
    // returned pointer.
    checkDef(def, _T("Insert fielddef "), name);
    fd->setName(name);
    fd->type = type;
    fd->len = len;
    return fd;
}

// Leaves the segments to the caller; addKey sets their count, fields and flags.
keydef* addKeyDef(dbdef* def, short tableNumber, short keyNumber)
{
    keydef* kd = def->insertKey(tableNumber, keyNumber);
    checkDef(def, _T("Insert keydef "), nullptr);
    return kd;
}

// Comes last in each creator, so the saved definition holds all its fields, keys and the primary
// key number.
void saveTableDef(dbdef* def, short tableNumber)
{
    def->updateTableDef(tableNumber, true);
    // The outer test limits the name lookup to the failing case; checkDef tests the status again
    // by itself.
    if (def->stat()) checkDef(def, _T("Update tabledef "), tableNameOf(def, tableNumber).c_str());
}

// Reports in the same way as saveTableDef, with a caption of its own.
void syncTableDef(dbdef* def, short tableNumber)
{
    def->synchronizeSeverSchema(tableNumber);
    if (def->stat()) checkDef(def, _T("synchronize Sever Schema "), tableNameOf(def, tableNumber).c_str());
}

/* ----- the database ---------------------------------------------------------------------- */

namespace
{

// Creates test_v3, replacing one that exists. With no old database the first create gives 0 and
// that is returned. With an old one the path is create (59), open, drop, create, and the last
// status counts. Any other status of the first create skips the block and is returned as it is.
short recreate(database* db, bool testDrop)
{
    db->create(testDbUri(CHECK_DATABASE, CHECK_SCHEMA), 0);
    if (db->stat() == 59)
    {
        // The old database has to be opened before it can be dropped; if that fails, its status is
        // returned and nothing is dropped.
        db->open(testDbUri(CHECK_DATABASE, CHECK_SCHEMA), 0, -2, nullptr, nullptr);
        if (db->stat()) return db->stat();
        db->drop(nullptr);
        // With testDrop a failed drop ends the attempt with its own status. Without it the create
        // below runs anyway and its status decides.
        if (testDrop && db->stat()) return db->stat();
        db->create(testDbUri(CHECK_DATABASE, CHECK_SCHEMA), 0);
    }
    return db->stat();
}

} // namespace

short createDataBase(database* db) { return recreate(db, true); }

short createTestDataBase(database* db)
{
    // Returning early protects the nulltest table that earlier cases of this process have left in
    // test_v3.
    if (g_checkDatabaseCreated) return 0;
    const short st = recreate(db, false);
    // The flag stays false after a failure, so the next fixture tries the creation again.
    if (st) return st;
    g_checkDatabaseCreated = true;
    return 0;
}

bool checkDatabaseCreated() { return g_checkDatabaseCreated; }

/* ----- table creators -------------------------------------------------------------------- */

int createFieldTestTable(database* db)
{
    return creator([db] {
        // Opens the database for the creators that follow as well, which is why fieldstoreFixture
        // must run this one first.
        openDb(db, testDbUri(CHECK_DATABASE, CHECK_SCHEMA));
        dbdef* def = db->dbDef();
        const short t = FIELDTEST;
        addTableDef(def, t, _T("fieldtest"));
        addFieldDef(def, t, 0, _T("id"), ft_integer, 4);
        const int widths[] = {1, 2, 3, 4, 8};
        // Runs on through all the groups below, so field numbers stay without gaps: int fields
        // take 1 to 5, uint fields 6 to 10, year is 11, double8.5 is 18 and dec1 is 19.
        short n = 1;
        for (int w : widths)
        {
            _TCHAR name[20];
            zelk::rtl::tcsprintf(name, 20, _T("int_%d_byte"), w);
            fielddef* fd = addFieldDef(def, t, n++, name, ft_integer, (unsigned short)w);
            // The 4 and 8 byte fields default to the lowest value of their width, and the unsigned
            // ones below to the highest.
            if (w == 4) fd->setDefaultValue((long long)INT32_MIN);
            if (w == 8) fd->setDefaultValue((long long)INT64_MIN);
        }
        for (int w : widths)
        {
            _TCHAR name[20];
            zelk::rtl::tcsprintf(name, 20, _T("uint_%d_byte"), w);
            fielddef* fd = addFieldDef(def, t, n++, name, ft_uinteger, (unsigned short)w);
            if (w == 4) fd->setDefaultValue((long long)UINT32_MAX);
            // The default is passed as a signed number; -1 has all 64 bits set, which an unsigned
            // field reads as 18446744073709551615.
            if (w == 8) fd->setDefaultValue((long long)-1);
        }
        addFieldDef(def, t, n++, _T("year"), ft_myyear, 1);
        addFieldDef(def, t, n++, _T("logical1"), ft_logical, 1);
        addFieldDef(def, t, n++, _T("logical2"), ft_logical, 2);
        addFieldDef(def, t, n++, _T("date"), ft_mydate, 3);
        addFieldDef(def, t, n++, _T("double4.0"), ft_float, 4);
        addFieldDef(def, t, n++, _T("double4.4"), ft_float, 4)->decimals = 4;
        addFieldDef(def, t, n++, _T("double8.0"), ft_float, 8);
        addFieldDef(def, t, n++, _T("double8.5"), ft_float, 8)->decimals = 15;
        const struct
        {
            int digits, decimals;
        } decs[] = {{15, 5}, {65, 30}, {1, 0}, {11, 11}, {15, 5}, {65, 30}, {1, 0}, {11, 11}};
        int d = 1;
        // Makes dec1 to dec8 as fields 19 to 26. The second four entries repeat the first four, so
        // dec5 has 15 digits and 5 decimals like dec1.
        for (const auto& dec : decs)
        {
            _TCHAR name[20];
            zelk::rtl::tcsprintf(name, 20, _T("dec%d"), d++);
            addFieldDef(def, t, n++, name, ft_mydecimal, 1)->setDecimalDigits(dec.digits, dec.decimals);
        }
        addKey(def, t, 0, {{0, SEG_UNIQUE}});
        setPrimaryKey(def, t);
        saveTableDef(def, t);
    });
}

int createTimeTestLegacyTable(database* db)
{
    return creator([db] {
        dbdef* def = db->dbDef();
        // Same table number as timetest: fieldstoreFixture makes one of the two, never both.
        const short t = TIMETEST;
        addTableDef(def, t, _T("timetestLegacy"));
        addFieldDef(def, t, 0, _T("id"), ft_integer, 4);
        // The lengths 3, 8 and 4 are those of the old MySQL formats without fractional seconds.
        addFieldDef(def, t, 1, _T("time"), ft_mytime, 3);
        addFieldDef(def, t, 2, _T("datetime"), ft_mydatetime, 8);
        addFieldDef(def, t, 3, _T("timestamp"), ft_mytimestamp, 4);
        addKey(def, t, 0, {{0, SEG_UNIQUE}});
        setPrimaryKey(def, t);
        saveTableDef(def, t);
    });
}

int createTimeTestTable(database* db, bool isMariaDB, unsigned char serverMinor, bool multiTimeStamp)
{
    // Captures by value, so the lambda has its own copies of the pointer and the three options.
    return creator([=] {
        dbdef* def = db->dbDef();
        const short t = TIMETEST;
        addTableDef(def, t, _T("timetest"));
        // What isLegacyTimeFormat reads; the major version stays 0.
        tabledef* td = def->tableDefs(t);
        // Set before the fields are added, so the target server is already known when time fields
        // are described.
        td->targetIsMariaDB = isMariaDB ? 1 : 0;
        td->targetMinor = serverMinor;
        struct
        {
            // The digit in a time field's name is its stored length: the length without fraction
            // (3 for time, 5 for datetime, 4 for timestamp) plus one byte for 1 or 2 decimals, two
            // for 3 or 4, three for 5 or 6. So datetime7 with 3 decimals is 5 + 2. Length and
            // decimals must be changed together.
            const _TCHAR* name;
            unsigned char type;
            unsigned short len;
            unsigned char decimals;
        } const fields[] = {{_T("id"), ft_integer, 4, 0},          {_T("time5"), ft_mytime, 5, 3},
                            {_T("time3"), ft_mytime, 3, 0},        {_T("time4"), ft_mytime, 4, 2},
                            {_T("time6"), ft_mytime, 6, 6},        {_T("datetime7"), ft_mydatetime, 7, 3},
                            {_T("datetime5"), ft_mydatetime, 5, 0}, {_T("datetime6"), ft_mydatetime, 6, 2},
                            {_T("datetime8"), ft_mydatetime, 8, 6}, {_T("timestamp6"), ft_mytimestamp, 6, 3}};
        short n = 0;
        for (const auto& f : fields)
        {
            fielddef* fd = addFieldDef(def, t, n++, f.name, f.type, f.len);
            // A zero leaves the decimals as the insert set them.
            if (f.decimals) fd->decimals = f.decimals;
        }
        // Adds fields 10 to 12, behind the ten of the list, so the numbers of the common fields
        // are the same with and without them.
        if (multiTimeStamp)
        {
            addFieldDef(def, t, n++, _T("timestamp4"), ft_mytimestamp, 4)->setNullable(true, true);
            fielddef* fd = addFieldDef(def, t, n++, _T("timestamp5"), ft_mytimestamp, 5);
            fd->decimals = 2;
            fd->setNullable(true, true);
            fd = addFieldDef(def, t, n++, _T("timestamp7"), ft_mytimestamp, 7);
            fd->decimals = 6;
            fd->setNullable(true, true);
        }
        addKey(def, t, 0, {{0, SEG_UNIQUE}});
        setPrimaryKey(def, t);
        saveTableDef(def, t);
    });
}

int createPackRecordTestTable(database* db)
{
    return creator([db] {
        dbdef* def = db->dbDef();
        const short t = PACKRECORD_TEST;
        addTableDef(def, t, _T("packrecord_test"));
        addFieldDef(def, t, 0, _T("id"), ft_integer, 4);
        addFieldDef(def, t, 1, _T("int"), ft_integer, 4)->setNullable(true, false);
        addKey(def, t, 0, {{0, SEG_UNIQUE}});
        setPrimaryKey(def, t);
        saveTableDef(def, t);
    });
}

int createNullKeyTable(database* db)
{
    // nullkey and nullvalue must have different numbers and names because both stand in the same
    // schema.
    return creator([db] { defineNullKeyTable(db, NULLKEY, _T("nullkey"), SEG_DUP_NULLKEY); });
}

int createNullValueTable(database* db)
{
    return creator([db] { defineNullKeyTable(db, NULLVALUE, _T("nullvalue"), SEG_DUP); });
}

int createGroupsTable(database* db)
{
    return creator([db] {
        dbdef* def = db->dbDef();
        const short t = GROUPS;
        addTableDef(def, t, _T("groups"));
        addFieldDef(def, t, 0, _T("pri_id"), ft_autoinc, 4);
        addFieldDef(def, t, 1, _T("id"), ft_integer, 4)->setNullable(true, true);
        addFieldDef(def, t, 2, _T("name"), ft_myvarchar, 151)->setLenByCharnum(50);
        addKey(def, t, 0, {{0, SEG_UNIQUE}});
        addKey(def, t, 1, {{1, SEG_DUP}});
        // Begins with pri_id, which key 0 already keeps unique, so this pair cannot refuse a row
        // that key 0 accepts.
        addKey(def, t, 2, {{0, SEG_UNIQUE}, {1, SEG_UNIQUE}});
        setPrimaryKey(def, t);
        saveTableDef(def, t);
    });
}

int createUsersTable(database* db)
{
    return creator([db] {
        dbdef* def = db->dbDef();
        const short t = USERS;
        addTableDef(def, t, _T("users"));
        addFieldDef(def, t, 0, _T("id"), ft_autoinc, 4);
        addFieldDef(def, t, 1, _T("group"), ft_integer, 4)->setNullable(true, true);
        addFieldDef(def, t, 2, _T("class"), ft_integer, 4)->setNullable(true, true);
        addFieldDef(def, t, 3, _T("name"), ft_myvarchar, 151)->setLenByCharnum(50);
        fielddef* fd = addFieldDef(def, t, 4, _T("blob"), ft_myblob, 9);
        // Overrides the table's UTF-8 charset for this one field, as its content is bytes and not
        // text.
        fd->setCharsetIndex(CHARSET_BINARY);
        fd->setNullable(true, true);
        fd = addFieldDef(def, t, 5, _T("utime"), ft_mytimestamp, 7);
        fd->setDefaultValue(1.0);
        // An update of a row gives utime a new time, so a check that compares whole rows has to
        // allow for it.
        fd->setTimeStampOnUpdate(true);
        addKey(def, t, 0, {{0, SEG_UNIQUE}});
        addKey(def, t, 1, {{1, SEG_DUP}});
        setPrimaryKey(def, t);
        saveTableDef(def, t);
    });
}

int createScoresTable(database* db)
{
    return creator([db] {
        dbdef* def = db->dbDef();
        const short t = SCORES;
        addTableDef(def, t, _T("scores"));
        addFieldDef(def, t, 0, _T("id"), ft_autoinc, 4);
        addFieldDef(def, t, 1, _T("subject"), ft_integer, 4);
        addFieldDef(def, t, 2, _T("score"), ft_integer, 4)->setNullable(true, true);
        addKey(def, t, 0, {{0, SEG_UNIQUE}});
        setPrimaryKey(def, t);
        saveTableDef(def, t);
    });
}

// Opens the database itself, so it can be called right after createTestDataBase or after a plain
// connect to the server.
int createTestTable(database* db, bool nullable, bool timeStamp)
{
    return creator([=] {
        openDb(db, testDbUri(CHECK_DATABASE, CHECK_SCHEMA));
        dbdef* def = db->dbDef();
        const short t = NULLTEST;
        // Clears what an earlier run left, first the table and then its definition. Neither status
        // is tested, since a newly created database has nothing to remove; the insert that follows
        // reports its own.
        db->dropTable(_T("nulltest"));
        def->deleteTable(t);
        addTableDef(def, t, _T("nulltest"));
        // timestampFixture passes nullable false, so its timeStamp argument decides.
        // nullstoreFixture passes true and true, which gives false here: no automatic times.
        const bool autoStamp = !nullable && timeStamp;
        addFieldDef(def, t, 0, _T("id"), ft_integer, 4);
        // Makes fd1 to fd4, all nullable integers; each name takes three characters and a
        // terminator of the eight.
        for (short n = 1; n <= 4; ++n)
        {
            _TCHAR name[8];
            zelk::rtl::tcsprintf(name, 8, _T("fd%d"), (int)n);
            addFieldDef(def, t, n, name, ft_integer, 4)->setNullable(true, true);
        }
        fielddef* fd = addFieldDef(def, t, 5, _T("fd5"), ft_integer, 4);
        // Follows the nullable argument, as fd8 and fd11 do below; the other fields after id are
        // nullable in both variants.
        fd->setNullable(nullable, false);
        fd->setDefaultValue((long long)-1);
        fd = addFieldDef(def, t, 6, _T("fd6"), ft_myvarchar, 49);
        fd->setNullable(true, false);
        fd->setDefaultValue(_T("-123456"));
        addFieldDef(def, t, 7, _T("fd7"), ft_myvarbinary, 51)->setNullable(true, true);
        fd = addFieldDef(def, t, 8, _T("fd8"), ft_mytimestamp, 7);
        fd->setNullable(nullable, true);
        fd->decimals = 6;
        fd = addFieldDef(def, t, 9, _T("fd9"), ft_mydatetime, 6);
        fd->setNullable(true, true);
        fd->decimals = 2;
        fd = addFieldDef(def, t, 10, _T("fd10"), ft_mytimestamp, 7);
        fd->setNullable(true, true);
        fd->decimals = 6;
        // fd10 gets both a default and the stamp on update, while fd11 further down gets the stamp
        // on update alone.
        if (autoStamp)
        {
            fd->setDefaultValue(1.0);
            fd->setTimeStampOnUpdate(true);
        }
        fd = addFieldDef(def, t, 11, _T("fd11"), ft_mydatetime, 8);
        fd->setNullable(nullable, true);
        fd->decimals = 6;
        if (autoStamp) fd->setTimeStampOnUpdate(true);
        addFieldDef(def, t, 12, _T("fd12"), ft_myyear, 1)->setNullable(true, true);
        addKey(def, t, 0, {{0, SEG_UNIQUE}});
        // MySQL lets a unique index hold any number of NULLs, so several rows with a null fd1 do
        // not collide.
        addKey(def, t, 1, {{1, SEG_UNIQUE}});
        setPrimaryKey(def, t);
        saveTableDef(def, t);
    });
}

// Made by SQL: the schema table holds no definition of its own for it.
const char* const SETENUMBIT_CREATE =
    "CREATE TABLE `setenumbit` (`id` int(11) NOT NULL AUTO_INCREMENT,`set5` set('A','B','C','D','E') DEFAULT '',`set64` set('a0', "
    "'a1', 'a2', 'a3', 'a4', 'a5', 'a6', 'a7', 'a8', 'a9', 'b0', 'b1', 'b2', 'b3', 'b4', 'b5', "
    "'b6', 'b7', 'b8', 'b9', 'c0', 'c1', 'c2', 'c3', 'c4', 'c5', 'c6', 'c7', 'c8', 'c9', 'd0', "
    "'d1', 'd2', 'd3', 'd4', 'd5', 'd6', 'd7', 'd8', 'd9', 'e0', 'e1', 'e2', 'e3', 'e4', 'e5', "
    "'e6', 'e7', 'e8', 'e9', 'f0', 'f1', 'f2', 'f3', 'f4', 'f5', 'f6', 'f7', 'f8', 'f9', 'g0', "
    "'g1', 'g2', 'g3') DEFAULT '',`enum2` enum('Y','N') DEFAULT 'N', `enum260` enum('a0', 'a1', "
    "'a2', 'a3', 'a4', 'a5', 'a6', 'a7', 'a8', 'a9', 'b0', 'b1', 'b2', 'b3', 'b4', 'b5', 'b6', "
    "'b7', 'b8', 'b9', 'c0', 'c1', 'c2', 'c3', 'c4', 'c5', 'c6', 'c7', 'c8', 'c9', 'd0', 'd1', "
    "'d2', 'd3', 'd4', 'd5', 'd6', 'd7', 'd8', 'd9', 'e0', 'e1', 'e2', 'e3', 'e4', 'e5', 'e6', "
    "'e7', 'e8', 'e9', 'f0', 'f1', 'f2', 'f3', 'f4', 'f5', 'f6', 'f7', 'f8', 'f9', 'g0', 'g1', "
    "'g2', 'g3', 'g4', 'g5', 'g6', 'g7', 'g8', 'g9', 'h0', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', "
    "'h7', 'h8', 'h9', 'i0', 'i1', 'i2', 'i3', 'i4', 'i5', 'i6', 'i7', 'i8', 'i9', 'j0', 'j1', "
    "'j2', 'j3', 'j4', 'j5', 'j6', 'j7', 'j8', 'j9', 'k0', 'k1', 'k2', 'k3', 'k4', 'k5', 'k6', "
    "'k7', 'k8', 'k9', 'l0', 'l1', 'l2', 'l3', 'l4', 'l5', 'l6', 'l7', 'l8', 'l9', 'm0', 'm1', "
    "'m2', 'm3', 'm4', 'm5', 'm6', 'm7', 'm8', 'm9', 'n0', 'n1', 'n2', 'n3', 'n4', 'n5', 'n6', "
    "'n7', 'n8', 'n9', 'o0', 'o1', 'o2', 'o3', 'o4', 'o5', 'o6', 'o7', 'o8', 'o9', 'p0', 'p1', "
    "'p2', 'p3', 'p4', 'p5', 'p6', 'p7', 'p8', 'p9', 'q0', 'q1', 'q2', 'q3', 'q4', 'q5', 'q6', "
    "'q7', 'q8', 'q9', 'r0', 'r1', 'r2', 'r3', 'r4', 'r5', 'r6', 'r7', 'r8', 'r9', 's0', 's1', "
    "'s2', 's3', 's4', 's5', 's6', 's7', 's8', 's9', 't0', 't1', 't2', 't3', 't4', 't5', 't6', "
    "'t7', 't8', 't9', 'u0', 'u1', 'u2', 'u3', 'u4', 'u5', 'u6', 'u7', 'u8', 'u9', 'v0', 'v1', "
    "'v2', 'v3', 'v4', 'v5', 'v6', 'v7', 'v8', 'v9', 'w0', 'w1', 'w2', 'w3', 'w4', 'w5', 'w6', "
    "'w7', 'w8', 'w9', 'x0', 'x1', 'x2', 'x3', 'x4', 'x5', 'x6', 'x7', 'x8', 'x9', 'y0', 'y1', "
    "'y2', 'y3', 'y4', 'y5', 'y6', 'y7', 'y8', 'y9', 'z0', 'z1', 'z2', 'z3', 'z4', 'z5', 'z6', "
    "'z7', 'z8', "
    "'z9') DEFAULT 'a0',`bit1` bit(1) DEFAULT b'0',`bit8` bit(8) DEFAULT b'0',`bit32` bit(32) DEFAULT b'0',`bit64` bit(64) DEFAULT b'0',PRIMARY KEY (`id`) ) ENGINE=InnoDB DEFAULT CHARSET=utf8;";

// Four rows with fixed ids: the first members, the extremes, empty or zero values, and NULL
// everywhere. In row 2 'a0,g3' sets the first and the last of 64 members, that is bits 0 and 63,
// and 'z9' is member 260 of enum260, more than one byte can count. The bit fields of row 2 have
// all their bits set, for example 255 in bit8.
const char* const SETENUMBIT_INSERT =
    "INSERT INTO `setenumbit` (`id`, `set5`, `set64`, `enum2`, `enum260`, `bit1`, `bit8`, "
    "`bit32`, `bit64`) VALUES(1, 'A', 'a0', 'N', 'a0', b'1', b'1', b'1', b'1'),(2, 'A,B,C,D,E', "
    "'a0,g3', 'Y', 'z9', b'1', b'11111111', b'11111111111111111111111111111111', "
    "b'1111111111111111111111111111111111111111111111111111111111111111'),(3, '', '', '0', '0', "
    "b'0', b'00000000', b'00000000', b'00000000'),(4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
    "NULL);";

/* ----- version choices ------------------------------------------------------------------- */

bool makesTimeTestTable(const btrVersion& server) { return server.isMariaDB() || server.minorVersion >= 6; }

// Asked after the fixture has chosen the table with makesTimeTestTable. The two answers must
// agree, or the case would look for a table that was not made.
bool runsTimeStore(const btrVersion& server) { return !server.isFullLegacyTimeFormat(); }

bool usesMysqlDateTime(const btrVersion& server) { return server.isMysql56TimeFormat(); }

bool supportsMultiTimeStamp(const btrVersion& server) { return server.isSupportMultiTimeStamp(); }

/* ----- fixtures -------------------------------------------------------------------------- */

namespace
{
// Gives null after printing a line when no object could be made; each fixture tests for that and
// returns.
database* createDatabase()
{
    nsdatabase::setCheckTablePtr(true);
    database* db = database::create();
    if (!db) printLine("Error database::create()\n");
    return db;
}

// Takes the pointer by reference and clears it, so a second call does nothing. Null is accepted,
// as when createDatabase has failed.
void releaseDatabase(database*& db)
{
    if (db) db->release();
    db = nullptr;
}
} // namespace

// Gets test_v3 with nulltest ready: made on the first use in the process, opened as it stands on
// later ones. After a failure db stays set unless the object itself could not be made.
nullstoreFixture::nullstoreFixture()
{
    nsdatabase::setCheckTablePtr(true);
    // Must be read before createTestDataBase, which sets the flag. Read afterwards it would be
    // true even on the first run, and nulltest would not be made.
    const bool created = checkDatabaseCreated();
    db = createDatabase();
    if (!db) return;
    if (createTestDataBase(db))
    {
        printLine("Error createDataBase\n");
        return;
    }
    int result;
    if (created)
    {
        // No rebuild here, so the rows of earlier cases are still in the table.
        db->open(testDbUri(CHECK_DATABASE, CHECK_SCHEMA), 0, 0, nullptr, nullptr);
        result = db->stat();
    }
    else
        result = createTestTable(db, true, true);
    if (result) printLine("Error createTable\n");
}

nullstoreFixture::~nullstoreFixture() { releaseDatabase(db); }

timestampFixture::timestampFixture()
{
    db = createDatabase();
    if (!db) return;
    if (createTestDataBase(db))
    {
        printLine("Error createDataBase\n");
        return;
    }
    // Connects to the server without naming a database, which is enough to ask for its version.
    // createTestTable opens test_v3 later on.
    db->connect(testDbUri(_T(""), _T("")), false);
    if (db->stat())
    {
        printLine("Error db connect\n");
        return;
    }
    btrVersions vv;
    // Entries that the call does not fill read as 0.
    std::memset(&vv, 0, sizeof(vv));
    db->getBtrVersion(&vv);
    if (db->stat())
    {
        printLine("Error getBtrVersion\n");
        return;
    }
    // Entry 1 is taken as the server's version, here and in fieldstoreFixture. Each return above
    // this line leaves multiTimeStamp false.
    multiTimeStamp = supportsMultiTimeStamp(vv.versions[1]);
    if (createTestTable(db, false, multiTimeStamp)) printLine("Error createTable\n");
}

timestampFixture::~timestampFixture() { releaseDatabase(db); }

fieldstoreFixture::fieldstoreFixture()
{
    db = createDatabase();
    if (!db) return;
    // Uses createDataBase and not the once-per-process variant, so every run starts from a new
    // database and a failed drop is reported.
    if (createDataBase(db))
    {
        printLine("Error createDataBase\n");
        return;
    }
    if (createFieldTestTable(db) == 0)
    {
        btrVersions vv;
        std::memset(&vv, 0, sizeof(vv));
        // Needs no connect of its own, because createFieldTestTable has left the database open.
        db->getBtrVersion(&vv);
        if (db->stat())
        {
            printLine("Error getBtrVersion\n");
            return;
        }
        const btrVersion& server = vv.versions[1];
        // Copied into members because vv ends with the constructor; serverVersion puts them
        // together again.
        majorVersion = server.majorVersion;
        minorVersion = server.minorVersion;
        versionType = (char)server.type;
        int result = makesTimeTestTable(server)
                         ? createTimeTestTable(db, server.isMariaDB(), (unsigned char)server.minorVersion,
                                               supportsMultiTimeStamp(server))
                         : createTimeTestLegacyTable(db);
        if (result == 0)
        {
            bool all = true;
            // Runs the creators in table number order from 3 to 8 and stops at the first that
            // returns 1; the reopening below is then skipped.
            for (auto create : {createPackRecordTestTable, createNullKeyTable, createNullValueTable,
                                createGroupsTable, createUsersTable, createScoresTable})
                if (create(db))
                {
                    all = false;
                    break;
                }
            if (all) db->open(testDbUri(CHECK_DATABASE, CHECK_SCHEMA), 0, 0, nullptr, nullptr);
        }
        if (db->stat() == 0)
        {
            db->createTable(SETENUMBIT_CREATE);
            // The insert goes through createTable too, as that call runs the SQL text it is given.
            // It waits for a good status, since without the table there is nothing to fill.
            if (db->stat() == 0) db->createTable(SETENUMBIT_INSERT);
        }
    }
    // Looks at the status of db, not at the creators' results; a creator that caught an exception
    // has printed its message already.
    if (db->stat()) printLine("Error createTable\n");
}

fieldstoreFixture::~fieldstoreFixture() { releaseDatabase(db); }

btrVersion fieldstoreFixture::serverVersion() const
{
    btrVersion v;
    v.majorVersion = majorVersion;
    v.minorVersion = minorVersion;
    // Undoes the cast to char made in the constructor: a type of 200 is kept as -56 where char is
    // signed and comes back as 200.
    v.type = (unsigned char)versionType;
    return v;
}

} // namespace qmcheckquery
