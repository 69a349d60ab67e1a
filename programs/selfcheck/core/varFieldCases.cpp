// The suite var_field: the database "testvar" with five tables whose field
// "name" is a variable-length text or binary field of the server's types in
// cp932, UTF-16 and utf8mb4, and the cases that write too long texts into
// it, insert, seek and filter its records.

#include "caseSupport.h"
#include "serverVersions.h"

#include <zelk/db/protocol/vrel/charsets.h>
#include <zelk/rtl/strutil.h>

#include <cstdio>
#include <string>

namespace qmcheckcore
{

namespace
{

const unsigned char CHARSET_CP932 = 38;
const unsigned char CHARSET_UTF8MB4 = 30;
const unsigned char CHARSET_UTF16LE = 33;
// Or-ed into the segment flags in createVarTable, like the two values below, so that bits already
// set there are kept.
const unsigned short UNIQUE_KEY = 0x0102;
const unsigned short NAME_SEGMENT = 0x0113;
const unsigned short GROUP_SEGMENT = 0x0103;
// One byte more than the six that the varbinary tables are expected to give back: "1234567"
// returns as "123456" in VAR_STEPS.
const unsigned short VARBINARY_LEN = 7;
// nameLength derives the field length from this, and VAR_STEPS and storedName hold texts already
// cut to three characters for the varchar tables, so a change here has to be made there too.
const unsigned short NAME_CHARS = 3;
const int BULK_BUFFER = 64535;
const int RECORDS = 1000;

const _TCHAR* testvarUri() { return testUri(_T("testvar"), _T("test")); }

// The tables in the order the cases visit them, with the flags varField
// gives their checks.
struct varTable
{
    const _TCHAR* name;
    // Selects the unicodeOnly or the narrowOnly steps. It is true for "user5" although its type is
    // ft_myvarchar, since utf8mb4 can hold the kana and the character outside the basic plane that
    // those steps write.
    bool unicode;
    // Selects the expected text of a step: cut to three characters when true, cut by the room of
    // the field when false.
    bool varchar;
    const char* logMessage;
    const char* openMessage;
    // Has to agree with the condition under which testCreateDataBaseVar creates the table, or the
    // cases would open one that does not exist.
    bool onlyAfter55;
};

const varTable VAR_TABLES[] = {
    {_T("user1"), false, true, "Start acp varchar", "openTable", false},
    {_T("user2"), false, false, "Start acp varbinary", "openTable2", false},
    {_T("user3"), true, true, "Start unicode varchar", "openTable3", true},
    {_T("user4"), true, false, "Start unicode varbinary", "openTable4", false},
    {_T("user5"), true, true, "Start utf8 varchar", "openTable5", false},
};

// The tables that exist on this server: "user3" (wide varchar) only after
// version 5.5.
std::vector<const varTable*> tablesOf(database* db)
{
    const bool after55 = isServerAfter55(db);
    std::vector<const varTable*> r;
    // Taken by reference because the result keeps the addresses of the elements; a copy made by
    // the loop would leave dangling pointers.
    for (const varTable& t : VAR_TABLES)
        if (!t.onlyAfter55 || after55) r.push_back(&t);
    return r;
}

// What "name" holds of the record ids 1 and 2 (UTF-8).
const char* storedName(const varTable& t, int id)
{
    const bool user2 = !t.unicode && !t.varchar, user4 = t.unicode && !t.varchar;
    // testVarInsert writes "漢字文字のテスト1" for id 1. The varchar tables keep three characters, and
    // "user2" keeps the same three because each takes two of its six bytes in cp932. "user4" is
    // expected to keep six characters.
    if (id == 1) return user4 ? "漢字文字のテ" : "漢字文";
    // The text written for id 2 is "123" and the id, "1232". Its four characters fit the varbinary
    // fields, while a varchar field of three loses the last digit.
    return user2 || user4 ? "1232" : "123";
}

// The callers that ignore the returned bool look at db->stat() instead.
bool openTestvar(database* db, short mode) { return db->open(testvarUri(), 0, mode, nullptr, nullptr); }

table* openVarTable(database* db, const _TCHAR* name) { return db->openTable(name, 0, true, nullptr, nullptr); }

// Digits are plain ASCII, so copying them one by one is right for a narrow and for a wide _TCHAR.
_tstring withNumber(const _tstring& prefix, int n)
{
    const std::string digits = std::to_string(n);
    return prefix + _tstring(digits.begin(), digits.end());
}

// Byte length of the field "name". The types other than ft_myvarbinary get room for NAME_CHARS
// characters of the widest kind and one byte more: at four bytes a character 3 * 4 + 1 = 13, at
// two bytes 7.
unsigned short nameLength(unsigned char nameType, int charsetIndex)
{
    if (nameType == ft_myvarbinary) return VARBINARY_LEN;
    // The wide types are measured by the UTF-16 charset whatever the table has: "user3" and
    // "user4" are created with cp932.
    const int charset = nameType == ft_mywvarchar || nameType == ft_mywvarbinary ? CHARSET_UTF16LE : charsetIndex;
    return (unsigned short)(NAME_CHARS * mysql::charsize(charset) + 1);
}

void setField(fielddef* fd, const _TCHAR* name, unsigned char type, unsigned short len)
{
    fd->setName(name);
    fd->type = type;
    fd->len = len;
}

/* ----- varField: the get and set steps of one table ------------------------------------ */

enum eRuns
{
    always,
    unicodeOnly,
    narrowOnly
};

// One step of checkVarField: an optional write of field 1, then a read of
// a field compared with the text expected in a varchar or varbinary table.
struct varStep
{
    char writeForm; // 'W' wide, 'A' narrow, 0 none
    const char* written;
    short readField;
    char readForm;
    const char* whenVarchar;
    const char* whenVarbinary;
    const char* message;
    eRuns runs;
};

// The order matters. A step without a write reads what earlier steps left in the buffer, and the
// first one reads the "1234567" set by checkVarField. The reads of field 2 expect the "68" set
// there, so they show whether a too long text in field 1 has spilled into its neighbour. Where a
// unicodeOnly and a narrowOnly step stand side by side just one of them runs, and the read of
// field 2 after them serves both.
const varStep VAR_STEPS[] = {
    {0, nullptr, 1, 'W', "123", "123456", "Get Set W1", always},
    {0, nullptr, 2, 'W', "68", "68", "Orverrun 1", always},
    {'W', "12 ", 1, 'W', "12 ", "12 ", "Get Set W2", always},
    {0, nullptr, 2, 'W', "68", "68", "Orverrun 2", always},
    {'W', "あいうえお𩸽", 1, 'W', "あいう", "あいうえお", "Get Set W3", unicodeOnly},
    {'W', "0青空市", 1, 'W', "0青空", "0青空", "Get Set W3", narrowOnly},
    {0, nullptr, 2, 'W', "68", "68", "Orverrun 2", always},
    {'A', "1234567", 1, 'A', "123", "123456", "Get Set A1", always},
    {0, nullptr, 2, 'W', "68", "68", "Orverrun 1", always},
    {'A', "13 ", 1, 'A', "13 ", "13 ", "Get Set A2", always},
    {0, nullptr, 2, 'W', "68", "68", "Orverrun 2", always},
    {'A', "0青空市", 1, 'A', "0青空", "0青空", "Get Set A3", narrowOnly},
    {0, nullptr, 2, 'A', "68", "68", "Orverrun 2", always},
    {'W', "1234567", 1, 'A', "123", "123456", "GetA Set W1", always},
    {0, nullptr, 2, 'W', "68", "68", "Orverrun 1", always},
    {'W', "23 ", 1, 'A', "23 ", "23 ", "GetA Set W2", always},
    {0, nullptr, 2, 'W', "68", "68", "Orverrun 2", always},
    {'W', "あいうえお𩸽", 1, 'A', "あいう", "あいうえお", "GetA Set W3", unicodeOnly},
    {'W', "0青空市", 1, 'A', "0青空", "0青空", "GetA Set W3", narrowOnly},
    {0, nullptr, 2, 'W', "68", "68", "Orverrun 2", always},
    {'A', "1234567", 1, 'A', "123", "123456", "GetA Set A1", always},
    {0, nullptr, 2, 'A', "68", "68", "Orverrun 1", always},
    {'A', "13 ", 1, 'A', "13 ", "13 ", "GetA Set A2", always},
    {0, nullptr, 2, 'A', "68", "68", "Orverrun 2", always},
    {'A', "0青空市", 1, 'A', "0青空", "0青空", "GetA Set A3", narrowOnly},
    {0, nullptr, 2, 'A', "68", "68", "Orverrun 2", always},
};

// Picks one step by the text of its message; when that step fails, checkVarField also logs what it
// read. Changing the message in VAR_STEPS alone would end that logging without any error.
const char* const NARROW_STEP_LOGGED = "Get Set A3";

} // namespace

/* ----- the database -------------------------------------------------------------------- */

namespace
{

// Defines one table from the outside in: the table first, then the fields and keys addressed by
// its number, then updateTableDef. The open at the end makes a definition that cannot be used fail
// here and not in a later case. The field numbers 0, 1 and 2 are the ones the cases pass to setFV
// and fieldInt.
void createVarTable(database* db, short tableNumber, const _TCHAR* tableName, unsigned char nameType,
                    int charsetIndex)
{
    dbdef* def = db->dbDef();
    if (!def) return;

    tabledef td;
    td.setTableName(tableName);
    _TCHAR fileName[100];
    zelk::rtl::tcscpy_s(fileName, 100, (_tstring(tableName) + _T(".dat")).c_str());
    td.setFileName(fileName);
    td.charsetIdx = (uint8_t)charsetIndex;
    // Has to equal tableNumber, by which the calls below address the table.
    td.id = (uint16_t)tableNumber;
    td.primaryKeyNum = 0;
    def->insertTable(&td);
    BOOST_CHECK_MESSAGE(def->stat() == 0, "insertTable stat = " << def->stat());

    if (fielddef* fd = def->insertField(tableNumber, 0)) setField(fd, _T("id"), ft_integer, 4);
    if (fielddef* fd = def->insertField(tableNumber, 1))
        setField(fd, _T("name"), nameType, nameLength(nameType, charsetIndex));
    if (fielddef* fd = def->insertField(tableNumber, 2)) setField(fd, _T("groupid"), ft_integer, 4);

    if (keydef* kd = def->insertKey(tableNumber, 0))
    {
        kd->segCount = 1;
        kd->segments[0].fieldNum = 0;
        kd->segments[0].flags |= UNIQUE_KEY;
    }
    // Key 1 runs over name and then groupid, so a seek by it needs both fields set. The second
    // segment keeps apart records whose names are cut to the same text: in a varchar table the ids
    // 100 and 1000 both hold "100", with the groupid 110 and 1010.
    if (keydef* kd = def->insertKey(tableNumber, 1))
    {
        kd->segCount = 2;
        kd->segments[0].fieldNum = 1;
        kd->segments[0].flags |= NAME_SEGMENT;
        kd->segments[1].fieldNum = 2;
        kd->segments[1].flags |= GROUP_SEGMENT;
    }
    def->updateTableDef(tableNumber, true);
    BOOST_CHECK_MESSAGE(def->stat() == 0, "updateTableDef 4");

    heldTable tb(db->openTable(tableNumber, 0, true, nullptr, nullptr));
    BOOST_CHECK_MESSAGE(db->stat() == 0, "openTable stat = " << db->stat());
}

} // namespace

// Makes the database anew and then its tables. It gives up when create or open fails, because
// createVarTable works on the definition of the open database.
void testCreateDataBaseVar(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    // A failed open is taken to mean that there is nothing to drop and does not count as a failed
    // check.
    if (openTestvar(db, -2))
    {
        db->drop();
        BOOST_CHECK_MESSAGE(db->stat() == 0, "drop testvar db stat = " << db->stat());
    }

    db->create(testvarUri(), 0);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "create testvar db stat = " << db->stat());
    if (db->stat()) return;

    openTestvar(db, 0);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "open testvar db stat = " << db->stat());
    if (db->stat()) return;

    createVarTable(db, 1, _T("user1"), ft_myvarchar, CHARSET_CP932);
    createVarTable(db, 2, _T("user2"), ft_myvarbinary, CHARSET_CP932);
    // The same condition as in tablesOf. On an older server the number 3 stays unused, so "user4"
    // and "user5" have the same numbers everywhere.
    if (isServerAfter55(db)) createVarTable(db, 3, _T("user3"), ft_mywvarchar, CHARSET_CP932);
    createVarTable(db, 4, _T("user4"), ft_mywvarbinary, CHARSET_CP932);
    createVarTable(db, 5, _T("user5"), ft_myvarchar, CHARSET_UTF8MB4);
    db->close(false);

    // The server's own schema of the database opens too; nothing is
    // expected of it.
    db->open(testUri(_T("testvar"), QM_SERVER_SCHEMA_NAME), 0, 0, nullptr, nullptr);
}

// The drop acts on the open database, so the case ends after the failed check if the open does not
// succeed.
void testDropDataBaseVar(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    openTestvar(db, -2);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "open stat = " << db->stat());
    if (db->stat()) return;
    db->drop();
    BOOST_CHECK_MESSAGE(db->stat() == 0, "DropDataBaseVar");
}

/* ----- varField ------------------------------------------------------------------------ */

namespace
{

// Sets and gets fields of the open table but inserts and updates nothing, so testVarInsert still
// finds the ids free.
void checkVarField(table* tb, bool unicode, bool varchar)
{
    tb->setFVW((short)2, u"68");
    tb->setFVW((short)1, u"1234567");
    for (const varStep& s : VAR_STEPS)
    {
        if ((s.runs == unicodeOnly && !unicode) || (s.runs == narrowOnly && unicode)) continue;
        if (s.writeForm == 'W') tb->setFVW((short)1, wideText(s.written).c_str());
        else if (s.writeForm == 'A') tb->setFVA((short)1, execText(s.written).c_str());

        // The expected texts end at whole characters. In cp932 "0青空市" takes 1 + 2 + 2 + 2 = 7
        // bytes, so six bytes of room keep "0青空" with 5. "あいうえお𩸽" has 5 + 2 = 7 UTF-16 units, and
        // "user4" is expected to drop the last character whole and not half of its pair.
        const char* expected = varchar ? s.whenVarchar : s.whenVarbinary;
        if (s.readForm == 'W')
        {
            const char16_t* v = tb->getFVWstr(s.readField);
            // A null pointer counts as a mismatch. It is tested first, here and in the narrow
            // branch, because no string may be built from null.
            BOOST_CHECK_MESSAGE(v && std::u16string(v) == wideText(expected), s.message);
        }
        else
        {
            const char* v = tb->getFVAstr(s.readField);
            const bool same = v && std::string(v) == execText(expected);
            BOOST_CHECK_MESSAGE(same, s.message);
            if (!same && std::string(s.message) == NARROW_STEP_LOGGED) BOOST_TEST_MESSAGE(execShown(v));
        }
    }
}

} // namespace

void testVarField(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    openTestvar(db, -2);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "open 1");
    for (const varTable* t : tablesOf(db))
    {
        heldTable tb(openVarTable(db, t->name));
        BOOST_CHECK_MESSAGE(db->stat() == 0, t->openMessage);
        BOOST_TEST_MESSAGE(t->logMessage);
        // A table that does not open costs its failed check, and the loop goes on with the next.
        if (!tb) continue;
        checkVarField(tb.get(), t->unicode, t->varchar);
    }
}

/* ----- varInsert ----------------------------------------------------------------------- */

namespace
{

// Inserts the ids firstId to lastId, both included, with prefix and id as the name and id + 10 as
// groupid. An empty prefix and the id 120 give the record 120, "120", 130, which testVarRead later
// seeks by key 1.
void insertVarRecords(database* db, const _TCHAR* tableName, const _TCHAR* prefix, int firstId, int lastId,
                      bool bulk)
{
    heldTable tb(openVarTable(db, tableName));
    BOOST_CHECK_MESSAGE(db->stat() == 0, "openTable");
    if (!tb) return;
    // The bulk insert spans the whole loop and is closed by commitBulkInsert after the last
    // record; an early exit added to the loop would have to commit as well.
    if (bulk) tb->beginBulkInsert(BULK_BUFFER);
    for (int id = firstId; id <= lastId; ++id)
    {
        // Keeps values of the previous id from being carried into this record.
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, id);
        tb->setFV((short)1, withNumber(prefix, id).c_str());
        tb->setFV((short)2, id + 10);
        tb->insert(false);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "insert");
    }
    if (bulk) tb->commitBulkInsert(false);
}

} // namespace

void testVarInsert(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    openTestvar(db, -2);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "open 1 stat = " << db->stat());
    if (db->stat()) return;
    const std::vector<const varTable*> tables = tablesOf(db);
    const _tstring kanji = valueText("漢字文字のテスト");
    // The first two records go in singly, with names too long for a field of three characters;
    // storedName tells what each table keeps of them. The ids 3 to 1000 have the bare id as their
    // name, which filterVarRecords reads back as a number.
    for (const varTable* t : tables) insertVarRecords(db, t->name, kanji.c_str(), 1, 1, false);
    for (const varTable* t : tables) insertVarRecords(db, t->name, _T("123"), 2, 2, false);
    for (const varTable* t : tables) insertVarRecords(db, t->name, _T(""), 3, RECORDS, true);
}

/* ----- varRead ------------------------------------------------------------------------- */

namespace
{

// Seeks one record and compares its fields. By key 0 the id alone finds it and expectedName is
// just compared. By key 1 name and groupid find it, so expectedName must be the text as stored,
// after any cut. The groupid is derived as in insertVarRecords.
void readVarRecord(database* db, const _TCHAR* tableName, const _TCHAR* expectedName, int value, char keyNumber)
{
    heldTable tb(openVarTable(db, tableName));
    BOOST_CHECK_MESSAGE(db->stat() == 0, "openTable stat = " << db->stat());
    if (!tb) return;
    tb->clearBuffer(defaultNull);
    tb->setKeyNum(keyNumber);
    if (keyNumber == 0) tb->setFV((short)0, value);
    else
    {
        tb->setFV((short)1, expectedName);
        tb->setFV((short)2, value + 10);
    }
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetEqual var stat");
    BOOST_CHECK_MESSAGE(fieldText(tb.get(), 1) == expectedName, "GetEqual var field1");
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 2) == value + 10, "GetEqual var field2");
}

} // namespace

void testVarRead(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    openTestvar(db, -2);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "open stat = " << db->stat());
    if (db->stat()) return;
    const std::vector<const varTable*> tables = tablesOf(db);
    for (const varTable* t : tables) readVarRecord(db, t->name, valueText(storedName(*t, 1)).c_str(), 1, 0);
    for (const varTable* t : tables) readVarRecord(db, t->name, valueText(storedName(*t, 2)).c_str(), 2, 0);
    // Three digits fit every table uncut, so the same key, "120" with groupid 130, finds the
    // record in each of them.
    for (const varTable* t : tables) readVarRecord(db, t->name, _T("120"), 120, 1);
}

/* ----- filterVar ----------------------------------------------------------------------- */

namespace
{

// With key 0 it walks the ids start + 1 to start + 10 forwards and backwards under a filter: start
// 10 gives "id > 10 and id <= 20" and the ids 11 to 20. The range has to lie within 3 to 999,
// because field 1 is read as a number and must hold the uncut id in every table.
void filterVarRecords(database* db, const _TCHAR* tableName, const _TCHAR* text, int start, char keyNumber)
{
    heldTable tb(openVarTable(db, tableName));
    BOOST_CHECK_MESSAGE(db->stat() == 0, "openTable stat = " << db->stat());
    if (!tb) return;
    tb->clearBuffer(defaultNull);
    tb->setKeyNum(keyNumber);
    if (keyNumber != 0)
    {
        tb->setFV((short)1, text);
        tb->setFV((short)2, start + 10);
        return;
    }

    // The condition is ASCII, so it is built narrow and then copied character by character into a
    // _tstring. Two ints of at most 11 characters each leave ample room in the buffer.
    char narrow[120];
    std::snprintf(narrow, sizeof(narrow), "id > %d and id <= %d", start, start + 10);
    const _tstring filterText(narrow, narrow + std::char_traits<char>::length(narrow));
    tb->setFilter(filterText.c_str(), 0, 10, true);
    tb->setFV((short)0, start);
    // The record start itself does not pass the filter. The first findNext(true) after this seek
    // is expected to deliver start + 1.
    tb->seekGreater(true, 0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetGreater var stat");
    for (int i = start + 1; i <= start + 10; ++i)
    {
        tb->findNext(true);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetGreater var stat");
        BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 1) == i, "findNext");
        BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 2) == i + 10, "GetEqual var field2");
    }

    tb->setFilter(filterText.c_str(), 0, 10, true);
    tb->setFV((short)0, start + 10);
    tb->seekLessThan(true, 0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "GetPrevious var stat");
    BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 0) == start + 10, "GetPrevious");
    for (int v = start + 10; v >= start + 1; --v)
    {
        // The seek already stands on start + 10, and the first findPrev(false) is expected to
        // deliver that same record again, which is why this loop begins at start + 10 and makes
        // ten calls.
        tb->findPrev(false);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "FindPrev var stat");
        BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 1) == v, "FindPrev");
        BOOST_CHECK_MESSAGE(fieldInt(tb.get(), 2) == v + 10, "FindPrev var field2");
    }
    // Counted with the filter still set, hence ten and not all the records of the table.
    BOOST_CHECK_MESSAGE(tb->recordCount(true, false) == 10, "GetEqual var field2");
}

} // namespace

void testFilterVar(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    openTestvar(db, -2);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "open stat = " << db->stat());
    if (db->stat()) return;
    const std::vector<const varTable*> tables = tablesOf(db);
    for (const varTable* t : tables) filterVarRecords(db, t->name, valueText(storedName(*t, 1)).c_str(), 10, 0);
    for (const varTable* t : tables) filterVarRecords(db, t->name, valueText(storedName(*t, 2)).c_str(), 11, 0);
    for (const varTable* t : tables) filterVarRecords(db, t->name, _T("120"), 120, 1);
}

} // namespace qmcheckcore
