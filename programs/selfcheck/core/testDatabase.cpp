// The "test" database: its schema (tables "user" and "group"), the records
// the navigation cases count on, and the cases createNewDataBase, version
// and insert.

#include "caseSupport.h"
#include "serverVersions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace qmcheckcore
{

namespace
{

const short TRN_BIAS = 1700;
const int BULK_BUFFER = 64535;
// With the one record testInsert writes into an empty table this makes RECORDS: 1 + 20001 = 20002.
// The lock cases read ids up to 101 and take 29999 as free.
const int INSERTED = 20001;
const int RECORDS = 20002;
const unsigned char CHARSET_CP932 = 38;
const unsigned short UNIQUE_KEY = 0x0102;

// The client library's own version, as the program holds it.
const char* const CLIENT_MAJOR = "3";
// testVersion compares the plugin with the literals 3 and 8, not with these two constants, so a
// new version number has to be entered in both places.
const char* const CLIENT_MINOR = "8";

// setNull decides whether setNullable is called at all; when it is false, nullable is ignored and
// the field keeps its default, as for "id".
void addField(dbdef* def, short tableNumber, short index, const _TCHAR* name, unsigned char type,
              unsigned short len, bool nullable, bool setNull)
{
    fielddef* fd = def->insertField(tableNumber, index);
    if (!fd) return;
    fd->setName(name);
    fd->type = type;
    fd->len = len;
    if (setNull) fd->setNullable(nullable, true);
}

void addKey(dbdef* def, short tableNumber)
{
    keydef* kd = def->insertKey(tableNumber, 0);
    if (!kd) return;
    kd->segCount = 1;
    kd->segments[0].fieldNum = 0;
    kd->segments[0].flags |= UNIQUE_KEY;
}

void saveChecked(dbdef* def, short tableNumber, const char* message)
{
    def->updateTableDef(tableNumber, true);
    BOOST_CHECK_MESSAGE(def->stat() == 0, message << def->stat());
}

void buildUserTable(dbdef* def)
{
    tabledef td;
    td.setTableName(_T("user"));
    td.setFileName(_T("user.dat"));
    td.charsetIdx = CHARSET_CP932;
    td.id = 1;
    def->insertTable(&td);
    BOOST_CHECK_MESSAGE(def->stat() == 0, "insertTable stat = " << def->stat());

    addField(def, 1, 0, _T("id"), ft_integer, 4, false, false);
    saveChecked(def, 1, "updateTableDef 1 stat = ");

    // Built by hand and not with addField, because the pad settings are tried on the field in
    // passing. The two flags are set to opposite values both times, so a getter that mixed them up
    // would show.
    if (fielddef* fd = def->insertField(1, 1))
    {
        fd->setName(_T("name"));
        fd->type = ft_string;
        fd->len = 33;
        fd->setPadCharSettings(true, false);
        BOOST_CHECK(fd->isUsePadChar() == true);
        BOOST_CHECK(fd->isTrimPadChar() == false);
        fd->setPadCharSettings(false, true);
        BOOST_CHECK(fd->isUsePadChar() == false);
        BOOST_CHECK(fd->isTrimPadChar() == true);
        // ft_string served only the pad checks; this is the type that is saved, with the 33 bytes
        // set above.
        fd->type = ft_myvarbinary;
        fd->setNullable(selfcheck::nullFieldMode, true);
    }
    saveChecked(def, 1, "updateTableDef 2 stat = ");

    addField(def, 1, 2, _T("select"), ft_integer, 4, selfcheck::nullFieldMode, true);
    saveChecked(def, 1, "updateTableDef 2 stat = ");
    addField(def, 1, 3, _T("in"), ft_integer, 4, selfcheck::nullFieldMode, true);
    saveChecked(def, 1, "updateTableDef 2 stat = ");

    addKey(def, 1);
    saveChecked(def, 1, "updateTableDef 3 stat = ");
}

void buildGroupTable(dbdef* def)
{
    // All zero but for what follows; the names are stored while the code
    // page of the header is still 0.
    tabledef td;
    std::memset((void*)&td, 0, sizeof(td));
    td.setTableName(_T("group"));
    td.setFileName(_T("group"));
    td.id = 2;
    td.pageSize = 2048;
    td.primaryKeyNum = 255;
    td.parentKeyNum = 255;
    td.replicaKeyNum = 255;
    def->insertTable(&td);
    BOOST_CHECK_MESSAGE(def->stat() == 0, "insertTable stat = " << def->stat());

    addField(def, 2, 0, _T("id"), ft_integer, 4, false, false);
    saveChecked(def, 2, "updateTableDef 1 stat = ");
    addField(def, 2, 1, _T("name"), ft_zstring, 33, false, false);
    saveChecked(def, 2, "updateTableDef 2 stat = ");
    addKey(def, 2);
    saveChecked(def, 2, "updateTableDef 3 stat = ");
}

} // namespace

// Leaves the database open with both tables defined and no records in them. A create that ends in
// status 59 is answered by a drop and one more try.
void createTestDatabase(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    db->create(testUri(_T("test"), _T("test")), 0);
    if (db->stat() == 59)
    {
        dropTestDatabase(db);
        db->create(testUri(_T("test"), _T("test")), 0);
    }
    BOOST_CHECK_MESSAGE(db->stat() == 0, "createNewDataBase stat = " << db->stat());

    db->open(testUri(_T("test"), _T("test")), 0, 0);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "createNewDataBase 1 stat = " << db->stat());

    // Zeroed first, so that a call that writes nothing fails the check on dir[0]. The length 255
    // leaves the last element as terminator.
    _TCHAR dir[256] = {};
    db->readDatabaseDirectory(dir, 255);
    BOOST_CHECK_MESSAGE(dir[0] != 0, "readDatabaseDirectory" << shown(selfcheck::shownUri(dir)));

    dbdef* def = db->dbDef();
    if (!def) return;
    buildUserTable(def);
    buildGroupTable(def);
}

void dropTestDatabase(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    db->open(testUri(_T("test"), _T("test")), 0, -2);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "open stat = " << db->stat());
    db->drop();
    BOOST_CHECK_MESSAGE(db->stat() == 0, "drop stat = " << db->stat());
}

// The caller owns the table and must expect null: a failed open is reported here but does not stop
// the function. db stays open on "test", and the cases start their transactions on it.
table* openUserTable(database* db, short mode)
{
    db->open(testUri(_T("test"), _T("test")), 0, mode);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "open stat = " << db->stat());
    table* tb = db->openTable(_T("user"), 0, true, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "openTable stat = " << db->stat());
    return tb;
}

void testCreateNewDataBase(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    const uriOpenParams shownParams = selfcheck::testParams(_T("test"), _T("test"), false);
    std::printf("URI = %s\n", shown(selfcheck::shownUri(shownParams.uri)).c_str());
    std::fflush(stdout);

    // An open that works means a database left from an earlier run. It is dropped so that the
    // later cases start from empty tables; when it does not open, there is nothing to drop.
    if (db->open(testUri(_T("test"), _T("test")), 0, -2, nullptr, nullptr))
    {
        db->drop();
        if (db->stat())
        {
            std::printf("test database drop error No.%d\nTest is stopped !", (int)db->stat());
            // std::_Exit need not flush open streams and runs no destructors, so both outputs are
            // flushed by hand.
            std::fflush(stdout);
            std::cout.flush();
            // The run ends here on purpose, before any later case.
            std::_Exit(1);
        }
    }

    // The test database is not there at this point, so the versions are asked over a plain
    // connection and not over an open database.
    db->connect(testUri(_T(""), _T("")), false);

    btrVersions v;
    std::memset(&v, 0, sizeof(v));
    db->getBtrVersion(&v);
    if (db->stat() == 0)
    {
        // Entry 0 is the client, entry 1 the server and entry 2 the plugin. A server type other
        // than 'M' is printed as mariadb. A failed query just leaves out this line; testVersion
        // does the checking.
        std::printf("%s-%d.%d with Quillomar plugin %d.%d\n", v.versions[1].type == 'M' ? "mysql" : "mariadb",
                    (int)v.versions[1].majorVersion, (int)v.versions[1].minorVersion,
                    (int)v.versions[2].majorVersion, (int)v.versions[2].minorVersion);
        std::fflush(stdout);
    }

    createTestDatabase(db);
}

void testVersion(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    db->connect(testUri(_T("test"), _T("")), false);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "Version connect stat = " << db->stat());
    if (db->stat()) return;

    btrVersions v;
    std::memset(&v, 0, sizeof(v));
    db->getBtrVersion(&v);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "Version");

    // The records are packed: the messages take copies of their numbers.
    const btrVersion& server = v.versions[1];
    const int clientMajor = v.versions[0].majorVersion, clientMinor = v.versions[0].minorVersion;
    const int serverMajor = server.majorVersion, serverMinor = server.minorVersion;
    const int pluginMajor = v.versions[2].majorVersion, pluginMinor = v.versions[2].minorVersion;
    const char clientType = (char)v.versions[0].type, serverType = (char)server.type;
    const char pluginType = (char)v.versions[2].type;
    BOOST_CHECK_MESSAGE(clientMajor == std::atoi(CLIENT_MAJOR), "clent_Major = " << clientMajor);
    BOOST_CHECK_MESSAGE(clientMinor == std::atoi(CLIENT_MINOR), "clent_Miner = " << clientMinor);
    BOOST_CHECK_MESSAGE(clientType == 'N', "clent_Type = " << clientType);
    BOOST_CHECK_MESSAGE(isSupportedServerMajor(server), "mysql_server_Major = " << serverMajor);
    BOOST_CHECK_MESSAGE(isSupportedServerMinor(server), "mysql_server_Miner = " << serverMinor);
    BOOST_CHECK_MESSAGE(isSupportedServerType(server), "mysql_server_Type = " << serverType);
    BOOST_CHECK_MESSAGE(pluginMajor == 3, "server_Major = " << pluginMajor);
    BOOST_CHECK_MESSAGE(pluginMinor == 8, "server_Miner = " << pluginMinor);
    BOOST_CHECK_MESSAGE(pluginType == 'T', "server_Type = " << pluginType);
}

void testInsert(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);

    const unsigned int n = tb->recordCount(true, false);
    if (n == 0)
    {
        tb->clearBuffer(defaultNull);
        // The cast makes this a field number. A bare 0 would also convert to a null pointer and so
        // clash with the overloads that take a field name.
        tb->setFV((short)0, _T("1"));
        tb->setFV((short)1, _T("velund"));
        tb->insert(false);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "insert");
    }

    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, _T("2"));
    // The table has only key 0, so this insert is refused with status 6 and id 2 stays free for
    // the bulk insert. Key 0 must be set again before seekLast, which goes by the current key.
    tb->setKeyNum(10);
    tb->insert(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 6, "Invalid keynum insert");
    tb->setKeyNum(0);

    db->beginTrn(TRN_BIAS);
    tb->seekLast(0);
    // Continues behind the last id: after record 1, first is 2 and the loop writes ids 2 to 20002.
    // On an empty table it starts at 1.
    const int first = tb->stat() == 0 ? fieldInt(tb.get(), 0) + 1 : 1;
    tb->beginBulkInsert(BULK_BUFFER);
    for (int id = first; id < first + INSERTED; ++id)
    {
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, id);
        tb->setFV((short)1, id);
        tb->insert(false);
    }
    // The inserts in the loop are not checked one by one, so the status after this call stands for
    // the whole bulk. It comes before endTrn so that the records belong to the transaction.
    tb->commitBulkInsert(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "Insert2");
    db->endTrn();

    const unsigned int count = tb->recordCount(false, false);
    // The total fits a table that held no record or one at the start; a second run on the same
    // table would count more.
    BOOST_CHECK_MESSAGE(count == (unsigned int)RECORDS, "RecordCount count = " << count);
}

} // namespace qmcheckcore
