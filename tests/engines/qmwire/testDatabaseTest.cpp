// The record-level road end to end: a database with a schema table built
// through the catalogue, its tables made on the server when first opened,
// records written singly and in bulk, key and physical navigation, deletes,
// owner names, clones, indexes, connections and versions.

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/client/databaseOpen.h>

using namespace clienttest;
using testsupport::T;

namespace
{

// The "user" and "group" tables: user with a variable binary name and two
// nullable integers, group from an all-zero header.
void buildUserSchema(database* db, bool nullable)
{
    dbdef* def = db->dbDef();
    addTable(def, 1, "user", "user.dat", 38);
    addField(def, 1, 0, "id", ft_integer, 4);
    saveTable(def, 1);
    // The field starts as ft_string so that the pad settings can be set one way and read back,
    // then set the other way, before the type changes. Its length of 33 becomes varbinary(32) on
    // the server, as the first case checks: one byte goes to the length prefix.
    fielddef* fd = addField(def, 1, 1, "name", ft_string, 33);
    fd->setPadCharSettings(true, false);
    BOOST_TEST(fd->isUsePadChar());
    BOOST_TEST(!fd->isTrimPadChar());
    fd->setPadCharSettings(false, true);
    fd->type = ft_myvarbinary;
    fd->setNullable(nullable, true);
    saveTable(def, 1);
    for (short i : {2, 3})
    {
        // Both names are reserved words in SQL, so the table can only be made and read if the
        // client quotes its column names.
        fd = addField(def, 1, i, i == 2 ? "select" : "in", ft_integer, 4);
        fd->setNullable(nullable, true);
        saveTable(def, 1);
    }
    // 0x0102 leaves out the duplicates bit that 0x0103 carries, so ids are unique; the duplicate
    // insert in the last case relies on it.
    addKey(def, 1, 0, {{0, 0x0102}});
    saveTable(def, 1);

    tabledef td;
    // Everything not assigned below remains zero, unlike table 1, whose header is prepared by
    // addTable().
    memset((void*)&td, 0, sizeof(td));
    td.setTableName(T("group").c_str());
    td.setFileName(T("group").c_str());
    td.id = 2;
    td.pageSize = 2048;
    // A zero left by the memset would be the number of a real key, since key 0 is added to this
    // table below.
    td.primaryKeyNum = 255;
    td.replicaKeyNum = 255;
    const int16_t none = -1;
    // These bytes are written by offset, two at 329 and one at 331, so they depend on the exact
    // layout of tabledef. The memcpy is needed because 329 is odd and a direct int16_t store there
    // would be misaligned.
    memcpy((char*)&td + 329, &none, sizeof(none));
    ((unsigned char*)&td)[331] = 255;
    def->insertTable(&td);
    BOOST_REQUIRE_EQUAL(def->stat(), 0);
    addField(def, 2, 0, "id", ft_integer, 4);
    saveTable(def, 2);
    addField(def, 2, 1, "name", ft_zstring, 33);
    saveTable(def, 2);
    addKey(def, 2, 0, {{0, 0x0102}});
    saveTable(def, 2);
}

// Total of the single insert and the bulk insert in the first case: id 1, then ids 2 to 2002.
const int RECORDS = 2002;

} // namespace

BOOST_AUTO_TEST_SUITE(test_database)

BOOST_AUTO_TEST_CASE(schema_records_and_navigation)
{
    const std::string name = dbName("qmc_test");
    // Clears what an interrupted earlier run may have left; otherwise the first create would
    // already report 59.
    sql().dropDatabase(name);
    dbPtr db;
    db->create(dbUri(name).c_str());
    BOOST_REQUIRE_EQUAL(db->stat(), 0);
    db->create(dbUri(name).c_str());
    BOOST_TEST(db->stat() == 59); // the database exists already
    BOOST_REQUIRE(db->open(dbUri(name).c_str(), 0, 0));
    _TCHAR dir[256] = {};
    // Passing 255 for a zeroed buffer of 256 leaves a terminator at the end whatever length is
    // written.
    db->readDatabaseDirectory(dir, 255);
    BOOST_TEST(!u8(dir).empty());
    BOOST_TEST(u8(dir).find(wiretest::server().password) == std::string::npos);
    buildUserSchema(db, true);

    // The table is made on the server when it is first opened.
    tablePtr tb(db->openTable(_T("user"), 0, true));
    BOOST_REQUIRE_EQUAL(db->stat(), 0);
    BOOST_REQUIRE(tb.tb);
    BOOST_TEST(columnType(name, "user", "id") == "int(11)");
    BOOST_TEST(columnType(name, "user", "name") == "varbinary(32)");
    BOOST_TEST(sqlValue("SELECT IS_NULLABLE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + name +
                        "' AND TABLE_NAME = 'user' AND COLUMN_NAME = 'select'") == "YES");
    BOOST_TEST(tb->recordCount(true) == 0u);

    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, T("1").c_str());
    tb->setFV((short)1, T("velund").c_str());
    BOOST_TEST(tb->insert() == 1);
    BOOST_TEST(tb->stat() == 0);
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, T("2").c_str());
    // The table has only key 0, so an insert under key 10 is refused with status 6 and stores
    // nothing. The key number stays with the table, hence the return to 0 before the navigation
    // below.
    tb->setKeyNum(10);
    tb->insert();
    BOOST_TEST(tb->stat() == 6);
    tb->setKeyNum(0);

    db->beginTrn(1700);
    // The last record in key order holds the highest id. Only id 1 exists here, so first becomes 2
    // and the loop adds 2001 records, up to id 2002.
    tb->seekLast();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    int first = tb->getFVint((short)0) + 1;
    tb->beginBulkInsert(64535);
    for (int id = first; id < first + RECORDS - 1; ++id)
    {
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, id);
        tb->setFV((short)1, id);
        tb->insert();
    }
    // The bulk insert is closed before the transaction ends, so that its last records belong to
    // it. Statuses of single inserts are not looked at in the loop; this status and the two counts
    // below stand for them.
    tb->commitBulkInsert(false);
    BOOST_TEST(tb->stat() == 0);
    db->endTrn();
    BOOST_TEST(tb->recordCount(false) == (unsigned int)RECORDS);
    BOOST_TEST(sqlValue("SELECT COUNT(*) FROM `" + name + "`.`user`") == std::to_string(RECORDS));
    BOOST_TEST(sqlValue("SELECT name FROM `" + name + "`.`user` WHERE id = 1") == "velund");
    BOOST_TEST(sqlValue("SELECT name FROM `" + name + "`.`user` WHERE id = 1500") == "1500");
    // The field was not set after clearBuffer(defaultNull), so it must be stored as NULL. COALESCE
    // turns that into a text that can be compared.
    BOOST_TEST(sqlValue("SELECT COALESCE(`select`, 'null') FROM `" + name + "`.`user` WHERE id = 1500") == "null");

    // An insert inside a transaction, then a seek and the next record.
    db->beginTrn(1700);
    // Id 40000 lies well beyond the bulk range and cannot collide. The seek that follows moves
    // away from the new record while the transaction is still open, and the record must be there
    // after the commit all the same.
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 40000);
    tb->insert();
    BOOST_TEST(tb->stat() == 0);
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 10);
    tb->seek();
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(u8(tb->getFVstr((short)1)) == "10");
    tb->seekNext();
    BOOST_TEST(tb->getFVint((short)0) == 11);
    db->endTrn();
    BOOST_TEST(sqlValue("SELECT COUNT(*) FROM `" + name + "`.`user` WHERE id = 40000") == "1");

    // Deletes: the current record, a record by its key, and every record in
    // physical order.
    unsigned int estimate = tb->recordCount(true);
    BOOST_TEST(tb->stat() == 0);
    // With true the count is an estimate, so only its being above zero can be tested; false gives
    // the exact 2003, the 2002 records and id 40000.
    BOOST_TEST(estimate > 0u);
    BOOST_TEST(tb->recordCount(false) == (unsigned int)RECORDS + 1);
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 1501);
    tb->seek();
    BOOST_TEST(tb->getFVint((short)0) == 1501);
    // With false, del() removes the current record, so the seek before it is required. Seeking the
    // same id again then gives 4, not found.
    tb->del(false);
    BOOST_TEST(tb->stat() == 0);
    tb->setFV((short)0, 1501);
    tb->seek();
    BOOST_TEST(tb->stat() == 4);
    tb->setFV((short)0, 8);
    // With true, del() finds the record by the key value in the buffer; no seek comes first, and
    // id 8 is all it needs.
    tb->del(true);
    BOOST_TEST(tb->stat() == 0);
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 8);
    tb->seek();
    BOOST_TEST(tb->stat() == 4);
    db->beginTrn(1700);
    int deleted = 0;
    tb->stepFirst();
    while (tb->stat() == 0)
    {
        tb->del(false);
        // Stops the case at the first failed delete, since the loop condition looks only at the
        // status of stepNext().
        BOOST_REQUIRE_EQUAL(tb->stat(), 0);
        ++deleted;
        // Steps on from the place of the record just deleted, so the position must outlive its
        // record.
        tb->stepNext();
    }
    BOOST_TEST(tb->stat() == 9);
    db->endTrn();
    // 2003 records less ids 1501 and 8, deleted above, leaves 2001.
    BOOST_TEST(deleted == RECORDS - 1);
    BOOST_TEST(tb->recordCount(false) == 0u);

    // Owner names.
    tb->setOwnerName(_T("QWMZTRP"), 0);
    BOOST_TEST(tb->stat() == 0);
    tb->clearOwnerName();
    BOOST_TEST(tb->stat() == 0);

    tb.tb->release();
    // The table is released by hand because it must be gone before the drop; clearing the pointer
    // keeps tablePtr from releasing it a second time at the end of the scope.
    tb.tb = nullptr;
    db->drop();
    BOOST_TEST(db->stat() == 0);
    BOOST_TEST(sqlValue("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + name + "'") == "0");
}

// A database with the user table and a few records, for the cases below.
struct userDatabase
{
    std::string name = dbName("qmc_user");
    userDatabase()
    {
        // Switched on before a table is opened, because the clone case asks testTablePtr() whether
        // a table is still alive. The setting is static and is not turned back.
        nsdatabase::setCheckTablePtr(true);
        // Local to the constructor: its connection ends with it, and each case opens its own. The
        // table is declared after it and therefore destroyed first.
        dbPtr db;
        createAndOpen(db, name);
        buildUserSchema(db, true);
        tablePtr tb(db->openTable(_T("user"), 0, true));
        BOOST_REQUIRE(tb.tb);
        for (int id = 1; id <= 20; ++id)
        {
            tb->clearBuffer(defaultNull);
            tb->setFV((short)0, id);
            // The name is the id as text, 1 to 20, which makes byte order differ from number order
            // in the index case.
            tb->setFV((short)1, id);
            BOOST_REQUIRE_EQUAL(tb->insert(), 1);
        }
    }
    ~userDatabase() { sql().dropDatabase(name); }
};

// Closes and releases the handles one after another and checks that what remains still works: the
// clone after the original is closed, then the table after the clone is released. The table is a
// plain pointer here so that the case decides when it goes.
BOOST_FIXTURE_TEST_CASE(a_clone_shares_the_connection_and_its_tables_live_on, userDatabase)
{
    dbPtr db;
    BOOST_REQUIRE(db->open(dbUri(name).c_str(), 0, 0));
    database* db2 = db->clone();
    BOOST_REQUIRE(db2);
    // Closing and reopening the clone must leave it usable on its own, before the original is
    // closed.
    db2->close();
    BOOST_TEST(db2->open(dbUri(name).c_str(), 0, 0));
    BOOST_TEST(db2->stat() == 0);
    db->close();
    BOOST_TEST(db->stat() == 0);
    table* tb = db2->openTable(_T("user"), 0, true);
    BOOST_TEST(db2->stat() == 0);
    BOOST_REQUIRE(tb);
    db2->release();
    BOOST_TEST(nsdatabase::testTablePtr(tb));
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 7);
    tb->seek();
    BOOST_TEST(tb->stat() == 0);
    tb->release();
    // The pointer is only looked up, not dereferenced, so asking after the release is allowed.
    BOOST_TEST(!nsdatabase::testTablePtr(tb));
}

BOOST_FIXTURE_TEST_CASE(an_index_is_added_from_the_definition_and_dropped, userDatabase)
{
    dbPtr db;
    BOOST_REQUIRE(db->open(dbUri(name).c_str(), 0, 0));
    tablePtr tb(db->openTable(_T("user"), 0, true));
    BOOST_REQUIRE(tb.tb);
    dbdef* def = db->dbDef();
    short keys = tb->tableDef()->keyCount;
    // Key numbers count from 0, so the present key count, 1, is the number of the new key.
    keydef* kd = def->insertKey(tb->tableid(), keys);
    BOOST_REQUIRE(kd);
    kd->segCount = 1;
    kd->segments[0].fieldNum = 1;
    kd->segments[0].flags |= 0x0103;
    kd->manualKeyNum = 5;
    // Only the definition changes here; the index on the server is made by createIndex() below,
    // which works from this definition.
    def->updateTableDef(1, true);
    BOOST_TEST(def->stat() == 0);
    // createIndex() takes the table's current key number, so the new key, now the last one, has to
    // be selected first.
    tb->setKeyNum((char)(tb->tableDef()->keyCount - 1));
    tb->createIndex(true);
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(sqlValue("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = '" + name +
                        "' AND TABLE_NAME = 'user' AND COLUMN_NAME = 'name'") == "1");
    // The new key navigates at once, in the order of its bytes.
    tb->seekFirst();
    BOOST_TEST(tb->stat() == 0);
    // The names sort as bytes: "1", "10" to "19", "2", "20", "3" and so on to "9". Number order
    // would give "2" second and "20" last.
    BOOST_TEST(u8(tb->getFVstr((short)1)) == "1");
    tb->seekNext();
    BOOST_TEST(u8(tb->getFVstr((short)1)) == "10");
    tb->seekLast();
    BOOST_TEST(u8(tb->getFVstr((short)1)) == "9");

    tablePtr tb2(db->openTable(_T("user"), 0, true));
    BOOST_REQUIRE(tb2.tb);
    tb2->setKeyNum(0);
    // Like createIndex(), this acts on the current key number. Key 0 is the one on id, so that
    // column must have no index left afterwards.
    tb2->dropIndex(false);
    BOOST_TEST(tb2->stat() == 0);
    BOOST_TEST(sqlValue("SELECT COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = '" + name +
                        "' AND TABLE_NAME = 'user' AND COLUMN_NAME = 'id'") == "0");
    tb2->setKeyNum(0);
    tb2->dropIndex(false);
    BOOST_TEST(tb2->stat() == 6); // no index of that key any more
}

BOOST_FIXTURE_TEST_CASE(a_table_keeps_its_position_across_a_reconnection, userDatabase)
{
    dbPtr db;
    BOOST_REQUIRE(db->open(dbUri(name).c_str(), 0, 0));
    tablePtr tb(db->openTable(_T("user"), 0, true));
    BOOST_REQUIRE(tb.tb);
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 10);
    tb->seek();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    BOOST_TEST(db->disconnectForReconnectTest());
    BOOST_TEST(db->reconnect());
    BOOST_TEST(db->stat() == 0);
    // No new seek is made after the reconnection, so reaching id 11 shows that the position at id
    // 10 was restored.
    tb->seekNext();
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(tb->getFVint((short)0) == 11);
}

BOOST_AUTO_TEST_CASE(connections_with_and_without_a_database)
{
    const std::string name = dbName("qmc_conn");
    sql().dropDatabase(name);
    dbPtr db;
    BOOST_TEST(db->connect(dbUri("", ""). c_str(), false));
    BOOST_TEST(db->stat() == 0);
    {
        dbPtr db2;
        BOOST_TEST(db2->connect(dbUri("", "").c_str(), true));
        BOOST_TEST(db2->stat() == 0);
        // Asking for a new connection with true must give a client id of its own. The inner scope
        // ends db2 before the first connection is disconnected.
        BOOST_TEST(memcmp(db2->clientID(), db->clientID(), 4) != 0);
    }
    db->disconnect(_T(""));
    BOOST_TEST(db->stat() == 0);

    // A host no name service resolves.
    db->connect(dbUri("", "", "no-such-host.invalid").c_str(), false);
    BOOST_TEST(db->stat() == 3103);
    // The same failure must come back through open() as through connect(), with the host's status
    // rather than one about the database.
    db->open(dbUri(name, "test.bdf", "no-such-host.invalid").c_str(), 0, 0);
    BOOST_TEST(db->stat() == 3103);

    createAndOpen(db, name);
    db->close();
    BOOST_TEST(db->stat() == 0);
    BOOST_TEST(db->connect(dbUri(name, "").c_str(), false));
    db->disconnect(_T(""));
    BOOST_TEST(db->stat() == 0);
    BOOST_REQUIRE(db->open(dbUri(name).c_str(), 0, -2));
    db->drop();
    BOOST_TEST(db->stat() == 0);
    db->disconnect(_T(""));
    // Earlier disconnects answered 0; after the drop there is no connection left to end, and the
    // status is 1.
    BOOST_TEST(db->stat() == 1);
    db->connect(dbUri(name, "").c_str(), false);
    BOOST_TEST(db->stat() == 172); // dropped
    db->disconnect(_T(""));
    BOOST_TEST(db->stat() == 1);
}

// A password that reads like a schema table's parameter names none: a
// database opened without a schema table takes the road without one and
// logs in with the whole password; its root directory holds no password.
BOOST_AUTO_TEST_CASE(a_password_names_no_schema_table)
{
    const std::string name = dbName("qmc_loginname");
    const std::string user = std::string("qmc_pwd") + buildSuffix();
    // The text contains "?dbfile=", the form of a URI parameter, so a parser that searches the
    // whole URI would take "ss" for a schema table and cut the password short.
    const std::string password = "pa?dbfile=ss";
    // The server treats these as different account hosts, and which one a local client matches
    // depends on name resolution, so the user is made for both.
    const char* const hosts[] = {"127.0.0.1", "localhost"};
    sql().dropDatabase(name);
    sql().exec("CREATE DATABASE `" + name + "`; CREATE TABLE `" + name + "`.`people` (id INT PRIMARY KEY)");
    for (const char* host : hosts)
        sql().exec("DROP USER IF EXISTS '" + user + "'@'" + host + "'; CREATE USER '" + user + "'@'" + host +
                   "' IDENTIFIED BY '" + password + "'; GRANT ALL ON `" + name + "`.* TO '" + user + "'@'" + host + "'");
    // The mode is static and shared by the whole process; it is saved here and put back after the
    // block.
    const int mode = database::compatibleMode();
    database::setCompatibleMode(CMP_MODE_MYSQL_NULL);
    {
        const testsupport::mariadbServer& s = wiretest::server();
        const std::string host = s.host + ":" + std::to_string(s.port);
        const uriOpenParams p(_T("vrel"), T(host.c_str()).c_str(), T(name.c_str()).c_str(), nullptr,
                              T(user.c_str()).c_str(), T(password.c_str()).c_str());
        // With no schema table given, the URI has no dbfile parameter of its own, and the password
        // stands last and unescaped.
        BOOST_TEST(testsupport::U8(p.uri) == "vrel://" + user + "@" + host + "/" + name + "?&pwd=" + password);
        dbPtr db;
        BOOST_TEST(db->open(p.uri, p.type, p.mode));
        BOOST_TEST(db->stat() == 0);
        // The table was made by plain SQL, so its definition has to come from the server; false
        // keeps openTable() from creating anything.
        tablePtr tb(db->openTable(_T("people"), 0, false));
        BOOST_TEST(db->stat() == 0);
        BOOST_TEST(tb.tb);
        BOOST_TEST(testsupport::U8(db->rootDir()).find(password) == std::string::npos);
    }
    database::setCompatibleMode(mode);
    for (const char* host : hosts) sql().exec("DROP USER IF EXISTS '" + user + "'@'" + host + "'");
    sql().dropDatabase(name);
}

BOOST_AUTO_TEST_CASE(versions_of_client_server_and_engine)
{
    dbPtr db;
    BOOST_REQUIRE(db->connect(dbUri("mysql", "").c_str(), false));
    btrVersions v;
    // Zeroed first, so a slot that getBtrVersion() leaves unfilled fails the checks below.
    memset(&v, 0, sizeof(v));
    db->getBtrVersion(&v);
    BOOST_TEST(db->stat() == 0);
    BOOST_TEST(v.versions[0].majorVersion == 3);
    BOOST_TEST(v.versions[0].minorVersion == 8);
    BOOST_TEST(v.versions[0].type == 'N');
    // The unary plus hands Boost.Test a promoted value instead of the member itself. The expected
    // major version ties this case to a version 10 server.
    BOOST_TEST(+v.versions[1].majorVersion == 10);
    BOOST_TEST(v.versions[1].type == 'A');
    BOOST_TEST(v.versions[2].majorVersion == 3);
    BOOST_TEST(v.versions[2].minorVersion == 8);
    BOOST_TEST(v.versions[2].type == 'T');
}

BOOST_FIXTURE_TEST_CASE(access_rights_reload_only_for_the_mysql_database, userDatabase)
{
    dbPtr db;
    BOOST_REQUIRE(db->open(dbUri(name).c_str(), 0, 0));
    // Both the return value and the status must carry -17 when the open database is not mysql.
    BOOST_TEST(db->aclReload() == -17);
    BOOST_TEST(db->stat() == -17);
    db->close();
    dbPtr m;
    BOOST_TEST(m->open(dbUri("mysql", "quillomar_schema").c_str(), 0, 0));
    BOOST_TEST(m->stat() == 0);
    BOOST_TEST(m->aclReload() == 0);
    BOOST_TEST(m->stat() == 0);
    m->close(true);
    // Opening mysql under a schema table name must leave no such table behind on the server.
    BOOST_TEST(sqlValue("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'mysql' AND "
                        "TABLE_NAME = 'quillomar_schema'") == "0");
}

BOOST_FIXTURE_TEST_CASE(failures_come_back_as_statuses, userDatabase)
{
    dbPtr db;
    // A database that is not there.
    BOOST_TEST(!db->open(dbUri(dbName("qmc_missing")).c_str(), 0, 0));
    BOOST_TEST(db->stat() == 172);
    BOOST_REQUIRE(db->open(dbUri(name).c_str(), 0, 0));
    // A table with a definition whose file was never made, without creating it.
    tablePtr none(db->openTable(_T("group"), 0, false));
    BOOST_TEST(db->stat() == 12);
    BOOST_TEST(!none.tb);
    BOOST_TEST(sqlValue("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + name +
                        "' AND TABLE_NAME = 'group'") == "0");
    // Clears the 12 just tested, so that it is not mistaken for the result of the next open.
    db->setStat(0);
    // A duplicate key.
    tablePtr tb(db->openTable(_T("user"), 0, true));
    BOOST_REQUIRE(tb.tb);
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 5);
    // The fixture already holds id 5 and the key is unique: insert() returns 0 instead of 1, and
    // the status says why.
    BOOST_TEST(tb->insert() == 0);
    BOOST_TEST(tb->stat() == 5);
    // A lost connection: reported as it is without automatic reconnection,
    // repaired and repeated with it.
    const bool autoReconnect = nsdatabase::enableAutoReconnect();
    // The switch is static and affects all connections, so its old value is kept and restored at
    // the end.
    nsdatabase::setEnableAutoReconnect(false);
    BOOST_TEST(db->disconnectForReconnectTest());
    tb->seekFirst();
    BOOST_TEST(tb->stat() == 3106);
    nsdatabase::setEnableAutoReconnect(true);
    // The same call on the same broken connection; only the switch has changed, so a status of 0
    // comes from the automatic repair.
    tb->seekFirst();
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(tb->getFVint((short)0) == 1);
    nsdatabase::setEnableAutoReconnect(autoReconnect);
}

BOOST_AUTO_TEST_SUITE_END()
