// The suite kanjiSchema: a database, its schema table, a table and its
// fields with Japanese names, and records written to and sought in it.

#include "caseSupport.h"

#include <cstring>

namespace qmcheckcore
{

// Creates a database whose own name and whose schema, table and field names are Japanese, then
// writes two records and finds them again by number. The cases depend on their order: the schema
// must exist before the inserts, and the inserts must come before the seeks. Names pass through
// nameText and record values through valueText, on writing as well as on comparing, so both sides
// get the same conversion.
const char* const KANJI_DATABASE = "テスト";
const char* const KANJI_SCHEMA_TABLE = "構成.bdf";

namespace
{

const char* const TABLE_NAME = "漢字テーブル";
const char* const NUMBER_FIELD = "番号";
const char* const NAME_FIELD = "名前";
// Two Japanese family names of two kanji each.
const char* const FIRST_NAME = "佐藤";
const char* const SECOND_NAME = "鈴木";

const unsigned char CHARSET_CP932 = 38;
const unsigned short UNIQUE_KEY = 0x0102;

const _TCHAR* kanjiUri() { return testUri(nameText(KANJI_DATABASE).c_str(), nameText(KANJI_SCHEMA_TABLE).c_str()); }

// Saves the definition of table 1 and checks the result. It is called after each added field and
// after the key, so a failure points to the step that caused it.
void saveChecked(dbdef* def, const char* message)
{
    def->updateTableDef(1, true);
    BOOST_CHECK_MESSAGE(def->stat() == 0, message << def->stat());
}

// Opens the database and then the table. Both failures are reported here, but the result can still
// be null, which callers test before use.
table* openKanjiTable(database* db)
{
    db->open(kanjiUri(), 0, 0, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "openKnajiTable 1 stat = " << db->stat());
    table* tb = db->openTable(nameText(TABLE_NAME).c_str(), 0, true, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "openKnajiTable 2 stat = " << db->stat());
    return tb;
}

// The number is given as text although the field is an integer. The stat of the insert is left for
// the caller to check.
void writeRecord(table* tb, const char* number, const char* name)
{
    tb->clearBuffer(defaultNull);
    tb->setFV(nameText(NUMBER_FIELD).c_str(), valueText(number).c_str());
    tb->setFV(nameText(NAME_FIELD).c_str(), valueText(name).c_str());
    tb->insert(false);
}

void checkRecord(table* tb, int number, const char* name, const char* numberMessage)
{
    const int n = tb->getFVint(nameText(NUMBER_FIELD).c_str());
    BOOST_CHECK_MESSAGE(n == number, numberMessage);
    const _TCHAR* v = tb->getFVstr(nameText(NAME_FIELD).c_str());
    // The null test comes first because a _tstring must not be built from a null pointer.
    BOOST_CHECK_MESSAGE(v && _tstring(v) == valueText(name), "GetEqual name 2");
}

} // namespace

void testKnajiCreateSchema(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    db->create(kanjiUri(), 0);
    // Stat 59 is answered by dropping the existing database and creating it once more, so a run
    // that follows a stopped one can still start. Other failures go straight to the check.
    if (db->stat() == 59)
    {
        testDropDatabaseKanji(db);
        db->create(kanjiUri(), 0);
    }
    BOOST_CHECK_MESSAGE(db->stat() == 0, "createKanjiDatabase stat = " << db->stat());

    db->open(kanjiUri(), 0, 0, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "createKanjiDatabase 1 stat = " << db->stat());
    dbdef* def = db->dbDef();
    if (!def) return;

    // All zero; the code page and character set come first, so that the
    // names are stored as UTF-8.
    tabledef td;
    std::memset((void*)&td, 0, sizeof(td));
    td.schemaCodePage = zelk::rtl::CP_UTF8;
    td.charsetIdx = CHARSET_CP932;
    td.setTableName(nameText(TABLE_NAME).c_str());
    td.setFileName(nameText(TABLE_NAME).c_str());
    // The same number is passed to insertField, insertKey and updateTableDef to address this
    // table.
    td.id = 1;
    td.pageSize = 2048;
    td.primaryKeyNum = 255;
    td.parentKeyNum = 255;
    td.replicaKeyNum = 255;
    def->insertTable(&td);
    BOOST_CHECK_MESSAGE(def->stat() == 0, "insertTable stat = " << def->stat());

    if (fielddef* fd = def->insertField(1, 0))
    {
        fd->setName(nameText(NUMBER_FIELD).c_str());
        fd->type = ft_integer;
        fd->len = 4;
    }
    saveChecked(def, "updateTableDef 1 stat = ");
    if (fielddef* fd = def->insertField(1, 1))
    {
        fd->setName(nameText(NAME_FIELD).c_str());
        fd->type = ft_zstring;
        // The names written have two kanji, four bytes in code page 932, so they fit with room to
        // spare.
        fd->len = 33;
    }
    saveChecked(def, "updateTableDef 2 stat = ");
    if (keydef* kd = def->insertKey(1, 0))
    {
        kd->segCount = 1;
        // The key has one segment, field 0, the number. This is key 0, by which the records are
        // sought later.
        kd->segments[0].fieldNum = 0;
        kd->segments[0].flags |= UNIQUE_KEY;
    }
    saveChecked(def, "updateTableDef 3 stat = ");
}

void testInsertKanji(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openKanjiTable(db));
    if (!tb) return;
    writeRecord(tb.get(), "1", FIRST_NAME);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "insert 1");
    writeRecord(tb.get(), "2", SECOND_NAME);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "insert 2");
}

// Needs the two records of the insert case. The buffer is cleared once; for the second seek the
// first record's name is still in it, which does not matter because the key covers the number
// alone.
void testGetEqualKanji(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openKanjiTable(db));
    if (!tb) return;
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 1);
    tb->seek(0);
    checkRecord(tb.get(), 1, FIRST_NAME, "GetEqual id 1");
    tb->setFV((short)0, 2);
    tb->seek(0);
    checkRecord(tb.get(), 2, SECOND_NAME, "GetEqual id 2");
}

// Also called by the create case when the database already exists. It opens with mode -2, not the
// 0 used elsewhere, and the drop then applies to the database just opened.
void testDropDatabaseKanji(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    db->open(kanjiUri(), 0, -2, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "db->open stat = " << db->stat());
    db->drop();
    BOOST_CHECK_MESSAGE(db->stat() == 0, "db->drop() stat = " << db->stat());
}

} // namespace qmcheckcore
