/*
 * Builds a database of four tables with predictable records, or keeps the one that is already
 * complete. buildQueryTestData leads: it opens, checks and if needed drops and creates the
 * database, lets the define functions enter the tables in its dbdef, then has insertQueryTestData
 * fill them. Each define function adds the table first, then fields, then keys, and saves last,
 * because the later steps address the table by its number. The show functions print a failure and
 * return false, which travels up and ends as the result 1.
 */
#include "queryTestData.h"

#include "consoleText.h"

#include <zelk/db/protocol/vrel/charsets.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/platform.h>
#include <zelk/rtl/strutil.h>

#include <cstdio>

namespace querytestdata
{

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;
using qmtiming::consoleText;

namespace
{

const short TRN_BIAS = 1700;
const int GROUPS = 100;
const int BLOBONLY = 10;
const int PATTERN = 256;
const unsigned short UNIQUE = 0x102;     // modifiable, typed
const unsigned short DUPLICATES = 0x103; // the same with duplicates

void print(const _TCHAR* text)
{
    std::fputs(consoleText(text).c_str(), stdout);
    // Flushed at once, since the "Please wait" text has no line end and could otherwise stay in
    // the buffer until the long insert is over.
    std::fflush(stdout);
}

// Returning false lets a caller report and fail in one expression: "stat() == 0 ||
// showTableError(...)" is true without printing on success, and prints and gives false otherwise.
bool showError(short status, const _TCHAR* message)
{
    std::printf("%s erorr:No.%d", consoleText(message).c_str(), (int)status);
    std::fflush(stdout);
    return false;
}

// The header of table n: the defaults, the page size, UTF-8 names and the
// charset of the process's ANSI code page.
bool addTable(dbdef* def, short n, const _TCHAR* name, const _TCHAR* file, const _TCHAR* message)
{
    tabledef td;
    td.id = n;
    td.pageSize = 2048;
    td.schemaCodePage = 65001;
    td.charsetIdx = (uint8_t)mysql::charsetIndex(zelk::rtl::ansiCodePage());
    td.setTableName(name);
    td.setFileName(file);
    def->insertTable(&td);
    return def->stat() == 0 || showTableError(def, message);
}

// Text lengths are characters of the field's charset; other lengths bytes.
fielddef* addField(dbdef* def, short table, short n, const _TCHAR* name, unsigned char type,
                   unsigned short len, bool inCharacters = false)
{
    fielddef* fd = def->insertField(table, n);
    if (!fd) return nullptr;
    fd->setName(name);
    fd->type = type;
    // The conversion asks the field for its charset, so it has to wait until insertField has made
    // the field. Without inCharacters the length is stored as given, such as 4 for an integer.
    fd->len = inCharacters ? lenByCharnum(type, fd->charsetIndex(), len) : len;
    return fd;
}

bool addKey(dbdef* def, short table, short n, unsigned char fieldNum, unsigned short flags)
{
    keydef* kd = def->insertKey(table, n);
    if (!kd) return false;
    kd->segCount = 1;
    kd->segments[0].fieldNum = fieldNum;
    // Added with |= so that flag bits already set in the new segment are kept.
    kd->segments[0].flags |= flags;
    return true;
}

// Comes last in a define function, when fields and keys are in place; the status of def decides
// the result.
bool saveTable(dbdef* def, short table, const _TCHAR* message)
{
    def->updateTableDef(table, true);
    return def->stat() == 0 || showTableError(def, message);
}

// Key 0 on field 0 without duplicates, which becomes the primary key.
bool addPrimaryKey(dbdef* def, short table)
{
    if (!addKey(def, table, 0, 0, UNIQUE)) return false;
    def->tableDefs(table)->primaryKeyNum = 0;
    return true;
}

// The number comes first: numbered(7, _T("user")) gives "7 user".
_tstring numbered(int i, const _TCHAR* what)
{
    _TCHAR buf[256];
    zelk::rtl::tcsprintf(buf, 256, _T("%d %s"), i, what);
    return buf;
}

// The database's status, not the returned pointer, tells whether the open succeeded. After a
// failure the message is already printed and the empty pointer only tells the caller to stop.
table_ptr openForInsert(const database_ptr& db, const _TCHAR* name, const _TCHAR* message)
{
    table_ptr tb = sharedTable(db->openTable(name, 0, true, nullptr, nullptr));
    if (db->stat())
    {
        showDatabaseError(db.get(), message);
        return table_ptr();
    }
    return tb;
}

} // namespace

bool showTableError(table* tb, const _TCHAR* message) { return showError(tb->stat(), message); }
bool showTableError(dbdef* def, const _TCHAR* message) { return showError(def->stat(), message); }
bool showDatabaseError(database* db, const _TCHAR* message) { return showError(db->stat(), message); }

// The values wrap at 256: start 250 gives 250 to 255, then 0, 1 and so on. Starts that differ by
// 256 give the same bytes, so records 44 and 300 hold equal patterns.
void setBinaryPattern(table* tb, short fieldNum, int start, unsigned char* buf)
{
    for (int k = 0; k < PATTERN; ++k) buf[k] = (unsigned char)((start + k) % 256);
    tb->setFV(fieldNum, buf, PATTERN);
}

bool checkBinaryPattern(const field& fd, int start)
{
    unsigned int size = 0;
    const unsigned char* p = (const unsigned char*)fd.getBin(size);
    // Size and pointer are tested before any byte is read, so an empty, shorter or longer value
    // fails without the loop running past its end.
    if (size != PATTERN || !p) return false;
    for (int k = 0; k < PATTERN; ++k)
        if (p[k] != (unsigned char)((start + k) % 256)) return false;
    return true;
}

bool defineUserTable(dbdef* def)
{
    if (!addTable(def, 1, _T("user"), _T("user.dat"), _T("user insertTable"))) return false;
    addField(def, 1, 0, _T("id"), ft_autoinc, 4);
    addField(def, 1, 1, _T("名前"), ft_myvarchar, 20, true);
    addField(def, 1, 2, _T("group"), ft_integer, 4);
    if (fielddef* tel = addField(def, 1, 3, _T("tel"), ft_myvarchar, 21, true)) tel->setNullable(true, true);
    addPrimaryKey(def, 1);
    // Key 1 lies on field 2, the group, and must allow duplicates because all user records share
    // just five group values.
    addKey(def, 1, 1, 2, DUPLICATES);
    return saveTable(def, 1, _T("user updateTableDef"));
}

bool defineGroupsTable(dbdef* def)
{
    if (!addTable(def, 2, _T("groups"), _T("groups"), _T("groups insertTable"))) return false;
    addField(def, 2, 0, _T("code"), ft_integer, 4);
    // The 33 is a length in bytes, as inCharacters stays false for this binary field.
    addField(def, 2, 1, _T("name"), ft_myvarbinary, 33);
    addPrimaryKey(def, 2);
    return saveTable(def, 2, _T("groups updateTableDef"));
}

// isQueryTestDataReady recognises this layout by its four fields and the nullable field 2. If
// either changes here, the check must change too, or a complete data set would be dropped and
// rebuilt on every run.
bool defineExtentionTable(dbdef* def)
{
    if (!addTable(def, 3, _T("extention"), _T("extention"), _T("extention insertTable"))) return false;
    addField(def, 3, 0, _T("id"), ft_integer, 4);
    addField(def, 3, 1, _T("comment"), ft_myvarchar, 60, true);
    if (fielddef* blob = addField(def, 3, 2, _T("blob"), ft_myblob, 10)) blob->setNullable(true, true);
    addField(def, 3, 3, _T("binary"), ft_myblob, 10);
    addPrimaryKey(def, 3);
    return saveTable(def, 3, _T("extention updateTableDef"));
}

bool defineBlobonlyTable(dbdef* def)
{
    if (!addTable(def, 4, _T("blobonly"), _T("blobonly"), _T("blobonly insertTable"))) return false;
    addField(def, 4, 0, _T("id"), ft_integer, 4);
    addField(def, 4, 1, _T("binary"), ft_myblob, 10);
    addPrimaryKey(def, 4);
    return saveTable(def, 4, _T("blobonly updateTableDef"));
}

// Judges the whole data set by the extention table alone, which works because all four tables are
// filled in one transaction. The count must match exactly: a set built with 500 records is not
// ready and gets built again next time.
bool isQueryTestDataReady(const database_ptr& db)
{
    dbdef* def = db->dbDef();
    if (!def) return false;
    const tabledef* td = def->tableDefs(3);
    // The field count is tested before the last line indexes field 2, so that index is valid
    // there.
    if (!td || td->fieldCount != 4) return false;
    table_ptr tb = openTablePtr(db, _T("extention"), 0, true, nullptr, nullptr);
    if (tb->recordCount(false, false) != (unsigned int)COMPLETE_RECORDS) return false;
    return td->fieldDefs()[2].isNullable();
}

bool insertQueryTestData(const database_ptr& db, int records)
{
    table_ptr user = openForInsert(db, _T("user"), _T("openTable user"));
    if (!user) return false;
    table_ptr groups = openForInsert(db, _T("groups"), _T("openTable groups"));
    if (!groups) return false;
    table_ptr extention = openForInsert(db, _T("extention"), _T("openTable extention"));
    if (!extention) return false;
    table_ptr blobonly = openForInsert(db, _T("blobonly"), _T("openTable blobonly"));
    if (!blobonly) return false;

    // One transaction for every record: a failed insert leaves none behind.
    transactionGuard trn(db, TRN_BIAS);
    trn.begin();
    if (db->stat()) return showDatabaseError(db.get(), _T("beginTrn"));

    // Cleared once, ahead of the loop: each round sets fields 0 to 2 again, while tel is never set
    // and so stays null in every record.
    user->clearBuffer(defaultNull);
    for (int i = 1; i <= records; ++i)
    {
        // The id is set explicitly although the field is autoinc, so that it agrees with the
        // number in the name.
        user->setFV((short)0, i);
        user->setFV((short)1, numbered(i, _T("user")).c_str());
        // Records 1 to 5 get groups 1 to 5 and record 6 starts again at 1, so 20000 records put
        // 4000 in each group.
        user->setFV(_T("group"), ((i - 1) % 5) + 1);
        user->insert(false);
        if (user->stat()) return showTableError(user.get(), _T("user insert"));
    }
    // All 100 groups are written whatever the record count, though the user records refer only to
    // codes 1 to 5.
    groups->clearBuffer(defaultNull);
    for (int i = 1; i <= GROUPS; ++i)
    {
        groups->setFV((short)0, i);
        groups->setFV((short)1, numbered(i, _T("group")).c_str());
        groups->insert(false);
        if (groups->stat()) return showTableError(groups.get(), _T("groups insert"));
    }
    // One buffer serves both tables with a binary field; it is refilled before each insert and
    // stays alive past it.
    unsigned char pattern[PATTERN];
    extention->clearBuffer(defaultNull);
    for (int i = 1; i <= records; ++i)
    {
        extention->setFV((short)0, i);
        extention->setFV((short)1, numbered(i, _T("comment")).c_str());
        extention->setFV((short)2, numbered(i, _T("blob")).c_str());
        setBinaryPattern(extention.get(), 3, i, pattern);
        extention->insert(false);
        if (extention->stat()) return showTableError(extention.get(), _T("extention insert"));
    }
    blobonly->clearBuffer(defaultNull);
    for (int i = 1; i <= BLOBONLY; ++i)
    {
        blobonly->setFV((short)0, i);
        setBinaryPattern(blobonly.get(), 1, i, pattern);
        blobonly->insert(false);
        if (blobonly->stat()) return showTableError(blobonly.get(), _T("blobonly insert"));
    }
    // Each error return above leaves before this call, so the guard goes out of scope with the
    // transaction uncommitted.
    trn.commit();
    if (db->stat()) return showDatabaseError(db.get(), _T("endTrn"));
    return true;
}

int buildQueryTestData(const database_ptr& db, int records, const uriOpenParams& param, bool rebuild)
{
    try
    {
        // The first open takes the schema table as it is, whatever the
        // parameters ask for.
        if (db->open(param.uri, 0, -2, nullptr, nullptr))
        {
            // With rebuild set the check is skipped and the database is dropped even if complete.
            // Otherwise a complete set is returned still open, as the caller expects with 0.
            if (!rebuild && isQueryTestDataReady(db)) return 0;
            dropDb(db);
        }
        else if (db->stat() == 22)
            dropDb(db);

        print(_T("\nInserting query test data. Please wait... "));
        createDb(db, param);
        openDb(db, param);
        // Fetched only now, because the definition seen by the first open belonged to the dropped
        // database.
        dbdef* def = db->dbDef();
        if (!defineUserTable(def) || !defineGroupsTable(def) || !defineExtentionTable(def) ||
            !defineBlobonlyTable(def))
            return 1;
        if (!insertQueryTestData(db, records)) return 1;
        print(_T("done!\n"));
        return 0;
    }
    catch (zelk::rtl::exception& e)
    {
        // The waiting line may still be open on the console, so a line end goes ahead of the
        // exception's text.
        print(_T("\n"));
        print(zelk::rtl::exceptionMessage(e).c_str());
        print(_T("\n"));
        return 1;
    }
}

} // namespace querytestdata
