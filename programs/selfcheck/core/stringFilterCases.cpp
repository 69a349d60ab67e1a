// The cases stringFileter and dropDataBaseStr of the suite filter: the
// database "testString" with three tables whose fields "name" and "namew"
// hold Japanese text in string, variable-length and text or blob fields,
// and the inserts, seeks, filtered reads and updates on each.

#include "caseSupport.h"
#include "serverVersions.h"

#include <zelk/rtl/strutil.h>

#include <string>

namespace qmcheckcore
{

namespace
{

const unsigned char CHARSET_UTF8MB4 = 30;
const unsigned short UNIQUE_KEY = 0x0102;
const unsigned short TEXT_KEY = 0x0103;
const int BULK_BUFFER = 64535;
const unsigned short REJECT_COUNT = 0;
// Above the five records of a table, so a filter of the find step cannot match more than this.
const unsigned short LIMIT = 10;

const _TCHAR* testStringUri() { return testUri(_T("testString"), _T("test")); }

// The records of every table: the same text in "name" and "namew".
const char* const RECORD_TEXTS[] = {"あいうえおかきくこ", "A123456", "あいがあればOKです", "おはようございます",
                                    "おめでとうございます。"};

// The filters of the find step.
const char* const PREFIX_EQUAL = "name = 'あい*'";
// The complement of PREFIX_EQUAL: ids 1 and 3 begin with the prefix, ids 2, 4 and 5 do not, which
// gives the counts 2 and 3 in the find step.
const char* const PREFIX_NOT_EQUAL = "name <> 'あい*'";
const char* const WHOLE_EQUAL = "name = 'あい'";
const char* const NOT_EMPTY = "name <> ''";

// Bytes of "name" and "namew" by their type.
unsigned short stringLength(unsigned char type)
{
    // A test on the numeric order of the type constants, not a list of types: a constant placed
    // between the two ends gets 45 as well.
    if (type >= ft_myvarchar && type <= ft_mywvarbinary) return 45;
    if (type == ft_mytext || type == ft_myblob) return 12;
    return 44;
}

// Called after each single change to the schema, so that a failure can be tied to its step.
// withStatus only chooses whether the message ends in the status; the check is the same.
void saveChecked(dbdef* def, short tableNumber, const char* message, bool withStatus = true)
{
    def->updateTableDef(tableNumber, true);
    if (withStatus) BOOST_CHECK_MESSAGE(def->stat() == 0, message << def->stat());
    else BOOST_CHECK_MESSAGE(def->stat() == 0, message);
}

void addStringField(dbdef* def, short tableNumber, short index, const _TCHAR* name, unsigned char type)
{
    fielddef* fd = def->insertField(tableNumber, index);
    if (!fd) return;
    fd->setName(name);
    fd->type = type;
    fd->len = stringLength(type);
    // Comes after type and len, since the key length is worked out from the field's own settings.
    fd->keyLen = (uint16_t)fd->maxKeylen();
    // The two text fields follow the null mode; "id" is built without this helper and keeps its
    // default.
    if (selfcheck::nullFieldMode) fd->setNullable(true, true);
}

void addKey(dbdef* def, short tableNumber, short keyNumber, unsigned char fieldNum, unsigned short flags)
{
    keydef* kd = def->insertKey(tableNumber, keyNumber);
    if (!kd) return;
    kd->segCount = 1;
    kd->segments[0].fieldNum = fieldNum;
    kd->segments[0].flags |= flags;
}

// Adds one table to the open schema: the header, then the three fields, then the three keys, saved
// after each field and key. The keys come last because their segments name the fields by position.
void createStringFilterTable(database* db, short tableNumber, const _TCHAR* tableName, unsigned char nameType,
                             unsigned char namewType)
{
    dbdef* def = db->dbDef();
    if (!def) return;

    // All zero; the names go in while the schema code page is still 0.
    tabledef td;
    // Has to run before the members are set, as it wipes the whole structure.
    std::memset((void*)&td, 0, sizeof(td));
    td.setTableName(tableName);
    _TCHAR fileName[100];
    zelk::rtl::tcscpy_s(fileName, 100, (_tstring(tableName) + _T(".dat")).c_str());
    td.setFileName(fileName);
    td.id = (uint16_t)tableNumber;
    td.pageSize = 2048;
    td.primaryKeyNum = 255;
    td.parentKeyNum = 255;
    td.replicaKeyNum = 255;
    td.charsetIdx = CHARSET_UTF8MB4;
    def->insertTable(&td);
    BOOST_CHECK_MESSAGE(def->stat() == 0, "insertTable stat = " << def->stat());

    if (fielddef* fd = def->insertField(tableNumber, 0))
    {
        fd->setName(_T("id"));
        fd->type = ft_integer;
        fd->len = 4;
    }
    saveChecked(def, tableNumber, "updateTableDef 1 stat = ");
    addStringField(def, tableNumber, 1, _T("name"), nameType);
    saveChecked(def, tableNumber, "updateTableDef 2 stat = ");
    addStringField(def, tableNumber, 2, _T("namew"), namewType);
    saveChecked(def, tableNumber, "updateTableDef 3", false);
    // Key n lies over field n: 0 over "id", 1 over "name", 2 over "namew". The read step picks
    // them by these numbers with setKeyNum.
    addKey(def, tableNumber, 0, 0, UNIQUE_KEY);
    saveChecked(def, tableNumber, "updateTableDef 4", false);
    addKey(def, tableNumber, 1, 1, TEXT_KEY);
    saveChecked(def, tableNumber, "updateTableDef 5", false);
    addKey(def, tableNumber, 2, 2, TEXT_KEY);
    saveChecked(def, tableNumber, "updateTableDef 6", false);
}

/* ----- the steps on one table ---------------------------------------------------------- */

bool holds(table* tb, short field, const char* utf8) { return fieldText(tb, field) == valueText(utf8); }

// id counts from 1 and must lie in 1 to 5, as it also picks the text: id 3 stores RECORD_TEXTS[2].
// The outcome is left in tb->stat() for the caller to check.
void writeRecord(table* tb, int id)
{
    const _tstring text = valueText(RECORD_TEXTS[id - 1]);
    tb->clearBuffer(defaultNull);
    tb->setFV(_T("id"), id);
    tb->setFV(_T("name"), text.c_str());
    tb->setFV(_T("namew"), text.c_str());
    tb->insert(false);
}

void insertStringFilterRecords(table* tb)
{
    writeRecord(tb, 1);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "InsertStringFileter 1 stst = " << tb->stat());
    writeRecord(tb, 2);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "InsertStringFileter 2");
    tb->beginBulkInsert(BULK_BUFFER);
    writeRecord(tb, 3);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "InsertStringFileter 3");
    writeRecord(tb, 4);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "InsertStringFileter 3");
    writeRecord(tb, 5);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "InsertStringFileter 4");
    // Returns the number of records of the bulk alone: ids 3, 4 and 5 make 3, and the two single
    // inserts before it do not count.
    const int n = tb->commitBulkInsert(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "InsertStringFileter 5");
    BOOST_CHECK_MESSAGE(n == 3, "InsertStringFileter 5");
}

void readStringFilterRecords(table* tb)
{
    tb->setKeyNum(0);
    tb->clearBuffer(defaultNull);
    tb->setFV(_T("id"), 1);
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "doTestReadSF1");
    BOOST_CHECK_MESSAGE(holds(tb, 1, RECORD_TEXTS[0]), "doTestReadSF2");
    BOOST_CHECK_MESSAGE(holds(tb, 2, RECORD_TEXTS[0]), "doTestReadSF2b");

    // Only "id" is set anew. The other fields still hold record 1, which does not matter to a seek
    // by key 0.
    tb->setFV(_T("id"), 3);
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "doTestReadSF3");
    BOOST_CHECK_MESSAGE(holds(tb, 1, RECORD_TEXTS[2]), "doTestReadSF4");
    BOOST_CHECK_MESSAGE(holds(tb, 2, RECORD_TEXTS[2]), "doTestReadSF4b");

    tb->setKeyNum(1);
    tb->clearBuffer(defaultNull);
    tb->setFV(_T("name"), _T("A123456"));
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "doTestReadSF5");
    BOOST_CHECK_MESSAGE(holds(tb, 1, "A123456"), "doTestReadSF6");

    tb->setKeyNum(2);
    tb->clearBuffer(defaultNull);
    tb->setFV(_T("namew"), _T("A123456"));
    tb->seek(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "doTestReadSF5");
    BOOST_CHECK_MESSAGE(holds(tb, 2, "A123456"), "doTestReadSF6");
}

// Expects the same results from a bare condition and from one behind a select list. That list
// names all three fields, so fields 1 and 2 can be checked in both runs. Needs the five records as
// inserted, before ids 1 and 2 are updated.
void findStringFilterRecords(table* tb, const char* prefix)
{
    auto setFilter = [tb, prefix](const char* condition) {
        const _tstring text = valueText((std::string(prefix) + condition).c_str());
        tb->setFilter(text.c_str(), REJECT_COUNT, LIMIT, true);
    };
    // Looks at "namew" although the filters test "name"; this works because both fields of a
    // record hold the same text.
    auto checkRead = [tb](const char* utf8) {
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "doTestReadSF1");
        BOOST_CHECK_MESSAGE(holds(tb, 2, utf8), "doTestReadSF1");
    };

    tb->setKeyNum(0);
    tb->clearBuffer(defaultNull);
    setFilter(PREFIX_EQUAL);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "doTestReadSF1");
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "doTestReadSF1");
    // Right after a seek, false lets the current record count: id 1 matches and is itself
    // returned.
    tb->findNext(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "doTestReadSF1");
    BOOST_CHECK_MESSAGE(holds(tb, 1, RECORD_TEXTS[0]), "doTestReadSF2");
    BOOST_CHECK_MESSAGE(tb->recordCount(true, false) == 2, "doTestReadSF2");

    setFilter(PREFIX_NOT_EQUAL);
    BOOST_CHECK_MESSAGE(tb->recordCount(true, false) == 3, "doTestReadSF2");

    tb->clearBuffer(defaultNull);
    setFilter(PREFIX_NOT_EQUAL);
    tb->seekFirst(0);
    tb->findNext(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "doTestReadSF1 stat = " << tb->stat());
    BOOST_CHECK_MESSAGE(holds(tb, 2, RECORD_TEXTS[1]), "doTestReadSF1");
    // true starts behind the current record: from id 2 past the rejected id 3 to id 4, then to id
    // 5, and then status 9 because no match is left.
    tb->findNext(true);
    checkRead(RECORD_TEXTS[3]);
    tb->findNext(true);
    checkRead(RECORD_TEXTS[4]);
    tb->findNext(true);
    BOOST_CHECK_MESSAGE(tb->stat() == 9, "doTestReadSF1");

    // No new setFilter here: the walk backwards relies on the filter set above outliving
    // clearBuffer.
    tb->clearBuffer(defaultNull);
    tb->seekLast(0);
    tb->findPrev(false);
    checkRead(RECORD_TEXTS[4]);
    tb->findPrev(true);
    checkRead(RECORD_TEXTS[3]);
    // Called after a find and not after a seek, false is expected to move on too: from id 4 past
    // id 3 to id 2.
    tb->findPrev(false);
    checkRead(RECORD_TEXTS[1]);
    tb->findPrev(true);
    BOOST_CHECK_MESSAGE(tb->stat() == 9, "doTestReadSF1");

    setFilter(WHOLE_EQUAL);
    BOOST_CHECK_MESSAGE(tb->recordCount(true, false) == 0, "doTestReadSF2");
    setFilter(NOT_EMPTY);
    BOOST_CHECK_MESSAGE(tb->recordCount(true, false) == 5, "doTestReadSF2");

    // Setting a filter must leave the record buffer alone: the value put in before has to be there
    // afterwards.
    tb->clearBuffer(defaultNull);
    tb->setFV(_T("name"), _T("ABCDE"));
    setFilter(WHOLE_EQUAL);
    BOOST_CHECK_MESSAGE(holds(tb, 1, "ABCDE"), "doTestReadSF2 field value");
}

void updateStringFilterRecords(table* tb)
{
    auto checkStatus = [tb]() { BOOST_CHECK_MESSAGE(tb->stat() == 0, "doTestUpdateSF stat = " << tb->stat()); };
    // The walk goes by "id", which the updates do not touch, so the new texts cannot move a record
    // in this order and seekNext goes on to id 2.
    tb->setKeyNum(0);
    tb->clearBuffer(defaultNull);
    tb->seekFirst(0);
    checkStatus();
    tb->setFV(_T("name"), _T("ABCDE"));
    tb->setFV(_T("namew"), _T("ABCDEW"));
    tb->update(nstable::changeCurrent);
    checkStatus();
    tb->seekNext(0);
    checkStatus();
    tb->setFV(_T("name"), _T("ABCDE2"));
    tb->setFV(_T("namew"), _T("ABCDEW2"));
    tb->update(nstable::changeCurrent);
    checkStatus();

    tb->seekFirst(0);
    checkStatus();
    BOOST_CHECK_MESSAGE(holds(tb, 1, "ABCDE"), "doTestUpdateSF");
    BOOST_CHECK_MESSAGE(holds(tb, 2, "ABCDEW"), "doTestUpdateSF");
    tb->seekNext(0);
    checkStatus();
    BOOST_CHECK_MESSAGE(holds(tb, 1, "ABCDE2"), "doTestUpdateSF");
    BOOST_CHECK_MESSAGE(holds(tb, 2, "ABCDEW2"), "doTestUpdateSF");
}

// The order of the steps is fixed: the updates come last because they replace the texts of ids 1
// and 2, on which the seeks and filter counts rest.
void runStringFilterTable(database* db, short tableNumber, const _TCHAR* tableName, unsigned char nameType,
                          unsigned char namewType)
{
    createStringFilterTable(db, tableNumber, tableName, nameType, namewType);
    heldTable tb(db->openTable(tableNumber, 0, true, nullptr, nullptr));
    BOOST_CHECK_MESSAGE(db->stat() == 0, "openTable");
    if (!tb) return;
    insertStringFilterRecords(tb.get());
    readStringFilterRecords(tb.get());
    findStringFilterRecords(tb.get(), "");
    findStringFilterRecords(tb.get(), "select id,name,namew ");
    updateStringFilterRecords(tb.get());
}

} // namespace

void testStringFileter(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    db->create(testStringUri(), 0);
    // Status 59 is taken as a database left from before: it is dropped and the create tried once
    // more. The check below judges the last attempt.
    if (db->stat() == 59)
    {
        testDropDataBaseStr(db);
        db->create(testStringUri(), 0);
    }
    BOOST_CHECK_MESSAGE(db->stat() == 0, "createNewDataBase");

    db->open(testStringUri(), 0, 0, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "createNewDataBase 1 stat = " << db->stat());
    // Without the database the tables cannot be built (reported above).
    if (db->stat() || !db->dbDef()) return;

    runStringFilterTable(db, 1, _T("zstring"), ft_zstring, ft_wzstring);
    runStringFilterTable(db, 2, _T("myvarchar"), ft_myvarchar, isServerAfter55(db) ? ft_mywvarchar : ft_myvarchar);
    runStringFilterTable(db, 3, _T("mytext"), ft_mytext, ft_myblob);
    db->close(false);
}

// Opens the database before the drop, so it must exist. Serves as a case of its own and as the
// clean-up inside testStringFileter, where its checks count as well.
void testDropDataBaseStr(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    db->open(testStringUri(), 0, 0, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "open stat = " << db->stat());
    db->drop();
    BOOST_CHECK_MESSAGE(db->stat() == 0, "DropDataBaseTestString stat=" << db->stat());
}

} // namespace qmcheckcore
