// Databases and schema: server databases, the schema table, tables made
// from definitions and the definitions the server gives back, the SQL
// texts, the schema made from the server's tables, owner names.

#include "wireFixture.h"

#include <algorithm>
#include <chrono>
#include <thread>

using namespace wiretest;
using testsupport::T;

namespace
{

// A table handle over raw record bytes, as the schema catalogue is one:
// the key is the 2-byte table number at the start of the record.
class rawTable : public nstable
{
public:
    // The test stores the key here itself before a seek. The record in buf does not supply it,
    // because writeKeyData copies nothing.
    unsigned char keyBuf[128] = {};
    // Serves reads and writes alike, so a read replaces whatever put() left here. The base class
    // keeps a raw pointer to these bytes, so the vector must keep its size of 100000 for the life
    // of the handle.
    std::vector<unsigned char> buf;
    explicit rawTable(nsdatabase* db) : nstable(db), buf(100000, 0)
    {
        // Members are initialized before the constructor body runs, so buf already has its full
        // size when its address is taken.
        m_pdata = buf.data();
        m_buflen = (unsigned int)buf.size();
        m_keybuf = keyBuf;
        m_keybuflen = sizeof(keyBuf);
    }
    ~rawTable() override
    {
        // Closing belongs in this body: buf and keyBuf are destroyed after it, and the base class
        // still points at both until then.
        if (isOpen()) close();
    }
    // Sets the bytes and the length of the next insert or update; len may not exceed the 100000
    // bytes of buf. With length 0 nothing is copied and a null record is allowed. Bytes beyond len
    // keep their old content.
    void put(const void* record, unsigned int len)
    {
        if (len) memcpy(buf.data(), record, len);
        m_len = len;
    }
    unsigned int datalen() const { return m_datalen; }
    // Runs an operation by its bare number, for those that have no method of their own here.
    void call(unsigned short op) { vrel(op); }

protected:
    // Length of the record to write, kept apart from m_datalen, which the tests read as the length
    // of the record that came back.
    unsigned int m_len = 0;
    // Nothing to gather from fields: put() has already placed the whole record in buf. For the
    // same reason a read needs no work afterwards.
    void writeRecordData() override {}
    void onReadAfter() override {}
    unsigned int doGetWriteImageLen() override { return m_len; }
    // The caller puts the table number into the key buffer.
    unsigned short writeKeyData() override { return 2; }
};

// The engine's file specification of the schema table.
std::vector<unsigned char> schemaFileSpec()
{
    // The tests pass a length of 412 with this block, so it has to be at least that long. Bytes
    // not set below stay zero.
    std::vector<unsigned char> s(512, 0);
    // The same 388 comes back as the length of a stored definition header in
    // schema_table_holds_definition_records.
    storeLE(&s[0], 2, 388);
    storeLE(&s[2], 2, 4096);
    storeLE(&s[4], 2, 1);
    storeLE(&s[10], 2, 1);
    storeLE(&s[14], 2, 10);
    storeLE(&s[16], 2, 1);     // position (1-based)
    storeLE(&s[18], 2, 2);     // length
    storeLE(&s[20], 2, 0x102); // flags
    s[26] = 1;                 // integer
    return s;
}

// Asks the server for the definition of a table that exists there. The status goes into st, and on
// failure the result is empty, so callers must check st before they treat the bytes as a tabledef.
std::vector<char> serverDefinitionOf(wireDb* db, const std::string& dbName, const std::string& file, short& st)
{
    std::vector<char> buf(60000, 0);
    // The request carries a table number in its first two bytes, and the answer has it as its id:
    // 7 here, which the exactness test looks for.
    storeLE(buf.data(), 2, 7);
    // In: the room in the buffer. Out: the length of the definition, to which the buffer is cut
    // below.
    unsigned int len = (unsigned int)buf.size();
    std::string key = "vrel://srv/" + dbName + "?dbfile=" + file;
    // The key length counts the terminating zero of the string, hence the one added to its size.
    st = db->vrel(98, nullptr, buf.data(), &len, (void*)key.c_str(), (unsigned short)(key.size() + 1), 0);
    buf.resize(st ? 0 : len);
    return buf;
}

} // namespace

BOOST_AUTO_TEST_SUITE(schema)

BOOST_AUTO_TEST_CASE(server_databases_are_created_and_dropped)
{
    // A database left by a run that stopped halfway would turn the first create below into status
    // 59.
    sql().dropDatabase("qmw_dbs");
    dbHandle h;
    BOOST_TEST(createDatabase(h.db, "qmw_dbs") == 0);
    BOOST_TEST(sql().value("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='qmw_dbs'") == "1");
    BOOST_TEST(createDatabase(h.db, "qmw_dbs") == 59);
    // A table that is not there is gone already; then the database by its
    // schema name.
    h->dropTable(tableUri("qmw_dbs", "nothing.dat").c_str());
    BOOST_TEST(h->stat() == 0);
    h->dropTable(turi("qmw_dbs", "quillomar_schema").c_str());
    BOOST_TEST(h->stat() == 0);
    BOOST_TEST(sql().value("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='qmw_dbs'") == "0");
    h->dropTable(turi("qmw_dbs", "quillomar_schema").c_str());
    // The first drop removed the database, so the same call now reports 172. A missing table
    // inside an existing database gave 0 above.
    BOOST_TEST(h->stat() == 172);
}

// Dropping a table deletes its statistics rows, which the server's own
// background work locks for a moment after the table was written; here
// another connection holds them for 300 ms. The drop waits for them (the
// session refuses record locks at once, statements on whole tables wait).
BOOST_AUTO_TEST_CASE(a_drop_waits_for_the_locks_of_the_tables_statistics)
{
    sql().dropDatabase("qmw_stats");
    sql().exec("CREATE DATABASE qmw_stats");
    sql().exec("CREATE TABLE qmw_stats.t (id INT PRIMARY KEY)");
    sql().exec("INSERT INTO qmw_stats.t VALUES (1), (2)");
    sqlConn holder;
    // Without an open transaction the row locks of the SELECT below would end with that statement,
    // and the drop would have nothing to wait for.
    holder.exec("BEGIN");
    // The count of 1 proves that the statistics row exists and is therefore locked. Zero rows
    // would make the test pass without any wait.
    BOOST_REQUIRE(holder.value("SELECT COUNT(*) FROM mysql.innodb_table_stats "
                               "WHERE database_name='qmw_stats' AND table_name='t' FOR UPDATE") == "1");
    // The drop blocks this thread, so another one has to end the transaction. It uses holder by
    // reference, and the main thread leaves that connection alone until the join.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.exec("COMMIT");
    });
    dbHandle h;
    h->dropTable(turi("qmw_stats", "t").c_str());
    const short st = h->stat();
    // Joined before the checks, so that the thread is done with holder and the locks are gone
    // whatever the drop returned.
    release.join();
    BOOST_TEST(st == 0);
    BOOST_TEST(sql().value("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='qmw_stats'") == "0");
    sql().dropDatabase("qmw_stats");
}

BOOST_AUTO_TEST_CASE(schema_table_holds_definition_records)
{
    sql().dropDatabase("qmw_schema");
    dbHandle h;
    std::vector<unsigned char> fileSpecBytes = schemaFileSpec();
    // The schema table of a database that does not exist yet: both come.
    h->createTable((fileSpec*)fileSpecBytes.data(), 412, turi("qmw_schema", "test.bdf").c_str(), 0);
    BOOST_REQUIRE_EQUAL(h->stat(), 0);
    h->createTable((fileSpec*)fileSpecBytes.data(), 412, turi("qmw_schema", "test.bdf").c_str(), 0);
    // The first create made both database and table; the second finds the table there and is
    // refused.
    BOOST_TEST(h->stat() == 59);
    BOOST_TEST(sql().value("SELECT TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA='qmw_schema' AND TABLE_NAME='test'") ==
               std::string("qmwire:file"));

    {
        rawTable t(h.db);
        // No owner name has been set yet, and a name given at open is accepted all the same.
        t.open(turi("qmw_schema", "test.bdf").c_str(), 0, _T("6.417.30"));
        BOOST_REQUIRE_EQUAL(t.stat(), 0);
        t.seekLast();
        // Status 9 is the end of the records, here because the table is still empty.
        BOOST_TEST(t.stat() == 9);
        // Definition headers go in by table number, as the catalogue writes them.
        for (unsigned short id : {2, 1, 3})
        {
            tabledef td;
            td.id = id;
            td.setTableNameA(("table" + std::to_string(id)).c_str());
            t.put(&td, sizeof(td));
            t.insert();
            BOOST_TEST(t.stat() == 0);
        }
        t.seekLast();
        BOOST_TEST(t.stat() == 0);
        BOOST_TEST(loadLE(t.buf.data(), 2) == 3u);
        BOOST_TEST(t.datalen() == 388u);
        // A whole definition replaces the header of table 1.
        std::vector<char> def = typesDefinition();
        ((tabledef*)def.data())->id = 1;
        // The update applies to the record found by this seek. The new bytes are put after it,
        // since the read would overwrite them in buf.
        storeLE(t.keyBuf, 2, 1);
        t.seek();
        BOOST_REQUIRE_EQUAL(t.stat(), 0);
        t.put(def.data(), (unsigned int)def.size());
        t.update();
        BOOST_TEST(t.stat() == 0);
        // Resets the length left by the update. The bytes in buf stay until the seek reads over
        // them.
        t.put(nullptr, 0);
        storeLE(t.keyBuf, 2, 1);
        t.seek();
        BOOST_TEST(t.stat() == 0);
        // The record grew from 388 bytes to the whole definition, so records of this table vary in
        // length.
        BOOST_TEST(t.datalen() == def.size());
        BOOST_TEST(memcmp(t.buf.data(), def.data(), def.size()) == 0);
        t.seekNext();
        BOOST_TEST(loadLE(t.buf.data(), 2) == 2u);
        // The record is the definition's bytes in the server table.
        BOOST_TEST(sql().value("SELECT LENGTH(record) FROM qmw_schema.test WHERE k0s0 = 1") == std::to_string(def.size()));

        // The owner name of the schema table.
        t.setOwnerName(_T("6.417.30"), 0);
        BOOST_TEST(t.stat() == 0);
    }
    // Only a salted hash of the name is kept.
    std::string comment = sql().value("SELECT TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA='qmw_schema' AND TABLE_NAME='test'");
    BOOST_TEST(comment.find("6.417.30") == std::string::npos);
    BOOST_TEST(comment.find("own=0:") != std::string::npos);
    {
        // A new handle, opened after the block above closed the one that set the name. No name and
        // a wrong one, differing in its last digit, are both refused with 51.
        rawTable t(h.db);
        t.open(turi("qmw_schema", "test.bdf").c_str(), 0);
        BOOST_TEST(t.stat() == 51);
        t.open(turi("qmw_schema", "test.bdf").c_str(), 0, _T("6.417.31"));
        BOOST_TEST(t.stat() == 51);
        t.open(turi("qmw_schema", "test.bdf").c_str(), 0, _T("6.417.30"));
        BOOST_TEST(t.stat() == 0);
        // Takes the protection off again, which the open without a name in the next block
        // confirms.
        t.clearOwnerName();
        BOOST_TEST(t.stat() == 0);
    }
    {
        rawTable t(h.db);
        t.open(turi("qmw_schema", "test.bdf").c_str(), 0);
        BOOST_TEST(t.stat() == 0);
        // Access mode 1: readers need no owner name, writers do.
        t.setOwnerName(_T("QWMZTRP"), 1);
        BOOST_TEST(t.stat() == 0);
        // Reopened without the name, so that the handle counts as a reader: the seek succeeds and
        // the insert gets 46.
        t.close();
        t.open(turi("qmw_schema", "test.bdf").c_str(), 0);
        BOOST_TEST(t.stat() == 0);
        t.seekFirst();
        BOOST_TEST(t.stat() == 0);
        t.insert();
        BOOST_TEST(t.stat() == 46);
    }
    // The schema table stands for its database: dropping it drops all.
    h->dropTable(turi("qmw_schema", "test.bdf").c_str());
    BOOST_TEST(h->stat() == 0);
    BOOST_TEST(sql().value("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='qmw_schema'") == "0");
}

BOOST_AUTO_TEST_CASE(definition_to_table_to_definition_is_exact)
{
    sql().dropDatabase("qmw_defs");
    dbHandle h;
    BOOST_REQUIRE_EQUAL(createDatabase(h.db, "qmw_defs"), 0);
    std::vector<char> def = typesDefinition();
    BOOST_REQUIRE_EQUAL(createTable(h.db, "qmw_defs", "types", def), 0);
    BOOST_TEST(createTable(h.db, "qmw_defs", "types", def) == 59);

    // The columns as plain SQL sees them.
    auto cols = sql().rows("SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COALESCE(COLLATION_NAME,''), COALESCE(COLUMN_DEFAULT,'-'), EXTRA "
                           "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='qmw_defs' AND TABLE_NAME='types' ORDER BY ORDINAL_POSITION");
    std::map<std::string, std::vector<std::string>> c;
    // Column name to type, nullability, collation, default and extra, at indexes 0 to 4 in that
    // order.
    for (auto& r : cols) c[*r[0]] = {*r[1], *r[2], *r[3], *r[4], *r[5]};
    BOOST_TEST(c["id"][0] == "int(11)");
    BOOST_TEST(c["id"][4] == "auto_increment");
    BOOST_TEST(c["i3"][0] == "mediumint(9)");
    // The lowest signed and, below, the highest unsigned 64-bit value: both must reach the server
    // without rounding or a change of sign.
    BOOST_TEST(c["i8"][3] == "-9223372036854775808");
    BOOST_TEST(c["u8"][0] == "bigint(20) unsigned");
    BOOST_TEST(c["u8"][3] == "18446744073709551615");
    BOOST_TEST(c["f4"][0] == "float");
    BOOST_TEST(c["f8"][0] == "double");
    BOOST_TEST(c["dec"][0] == "decimal(15,5)");
    BOOST_TEST(c["yr"][0] == "year(4)");
    BOOST_TEST(c["tm"][0] == "time(3)");
    BOOST_TEST(c["dtm"][0] == "datetime(6)");
    BOOST_TEST(c["ts"][0] == "timestamp(6)");
    BOOST_TEST(c["vc"][0] == "varchar(10)");
    BOOST_TEST(c["vc"][2] == "utf8mb4_bin");      // byte order in a key
    BOOST_TEST(c["vcj"][0] == "varchar(5)");
    BOOST_TEST(c["vcj"][2] == "cp932_japanese_ci"); // case-insensitive key: the default collation
    BOOST_TEST(c["wvc"][2] == "utf16le_bin");
    BOOST_TEST(c["vb"][0] == "varbinary(20)");
    BOOST_TEST(c["ch"][0] == "char(3)");
    BOOST_TEST(c["bin"][0] == "binary(6)");
    BOOST_TEST(c["txt"][0] == "text");
    BOOST_TEST(c["blb"][0] == "mediumblob");
    BOOST_TEST(c["bits"][0] == "bit(16)");
    BOOST_TEST(c["lg"][0] == "tinyint(3) unsigned");
    BOOST_TEST(c["nn"][1] == "YES");
    // The server writes the word NULL for a default that is null, as distinct from no default at
    // all, which would show as '-'.
    BOOST_TEST(c["nn"][3] == "NULL");
    BOOST_TEST(c["nd"][3] == "'-12345'");
    BOOST_TEST(c["up"][3] == "current_timestamp()");
    BOOST_TEST(c["up"][4] == "on update current_timestamp()");
    BOOST_TEST(c["id"][1] == "NO");
    // An entry is one segment of an index: key1.2 is the second column of key1. The values are
    // NON_UNIQUE, the column name and the direction, where D is descending.
    auto idx = sql().rows("SELECT CONCAT(INDEX_NAME, '.', SEQ_IN_INDEX), NON_UNIQUE, COLUMN_NAME, COLLATION FROM "
                          "information_schema.STATISTICS WHERE TABLE_SCHEMA='qmw_defs' AND TABLE_NAME='types'");
    std::map<std::string, std::vector<std::string>> ix;
    for (auto& r : idx) ix[*r[0]] = {*r[1], *r[2], *r[3]};
    // One segment each for PRIMARY, key2 and key3 and two for key1 make five. Counted before the
    // lookups, because operator[] adds an entry for a name it does not find.
    BOOST_TEST(ix.size() == 5u);
    BOOST_TEST(ix["PRIMARY.1"][1] == "id");
    BOOST_TEST(ix["key1.1"][0] == "1");
    BOOST_TEST(ix["key1.1"][1] == "vc");
    BOOST_TEST(ix["key1.2"][1] == "i1");
    BOOST_TEST(ix["key2.1"][2] == "D");
    BOOST_TEST(ix["key3.1"][0] == "0");

    // The server's definition of the table equals the one it was made from.
    short st;
    std::vector<char> back = serverDefinitionOf(h.db, "qmw_defs", "types", st);
    BOOST_REQUIRE_EQUAL(st, 0);
    // Both references lie directly over the bytes of their vectors, so neither vector may be
    // resized while they are in use.
    tabledef& a = *(tabledef*)def.data();
    tabledef& b = *(tabledef*)back.data();
    // The answer is raw bytes, so its pointers to fields and keys must be set up before
    // fieldDefs() or keyDefs() is used on it.
    b.setFielddefsPtr();
    b.setKeydefsPtr();
    BOOST_TEST(b.id == 7);
    // The server's definition gives its own total size less 4 in pageSize, whatever page size the
    // original had.
    BOOST_TEST(b.pageSize == b.size() - 4);
    // The null mode, the use count, the record length and the page size are brought into line
    // first, so that the comparison judges the rest of the definition.
    b.mysqlNullMode = a.mysqlNullMode;
    b.inUse = 0;
    b.calcReclordlen(true);
    a.pageSize = b.pageSize;
    BOOST_TEST((a == b));
    // The loops below index both definitions by the count of the first, so unequal counts have to
    // stop the test here.
    BOOST_REQUIRE_EQUAL(a.fieldCount, b.fieldCount);
    for (int i = 0; i < a.fieldCount; ++i)
        BOOST_TEST((a.fieldDefs()[i] == b.fieldDefs()[i]), "field " << a.fieldDefs()[i].nameA());
    for (int i = 0; i < a.fieldCount; ++i)
        BOOST_TEST(a.fieldDefs()[i].charsetIdx == b.fieldDefs()[i].charsetIdx, "charset of " << a.fieldDefs()[i].nameA());
    BOOST_REQUIRE_EQUAL(a.keyCount, b.keyCount);
    for (int k = 0; k < a.keyCount; ++k)
    {
        BOOST_TEST((a.keyDefs()[k] == b.keyDefs()[k]), "key " << k);
        for (int s = 0; s < a.keyDefs()[k].segCount; ++s)
        {
            BOOST_TEST(a.keyDefs()[k].segments[s].fieldNum == b.keyDefs()[k].segments[s].fieldNum);
            // The unary plus hands the check a copy of the value instead of a reference to the
            // member.
            BOOST_TEST(+a.keyDefs()[k].segments[s].flags == +b.keyDefs()[k].segments[s].flags);
        }
    }
    BOOST_TEST(a.recordLen == b.recordLen);
    BOOST_TEST(a.nullByteCount == b.nullByteCount);
    BOOST_TEST(+a.stampFieldNum == +b.stampFieldNum);

    // The SQL texts: of the definition, and of the table on the server.
    std::vector<char> buf(def);
    buf.resize(20000);
    unsigned int len = (unsigned int)buf.size();
    std::string key = "vrel://srv/qmw_defs?dbfile=\\types";
    // This text comes from the definition in the buffer. The one from getCreateSql further down
    // describes the table that exists on the server.
    st = h->vrel(15, nullptr, buf.data(), &len, (void*)key.c_str(), (unsigned short)(key.size() + 1), -1);
    BOOST_TEST(st == 0);
    // Built from the returned length, so it does not depend on a terminating zero.
    std::string text(buf.data(), len);
    BOOST_TEST(text.find("CREATE TABLE `types` (`id` INT AUTO_INCREMENT NOT NULL") == 0u);
    BOOST_TEST(text.find("`vcj` VARCHAR(5) CHARACTER SET cp932 NOT NULL") != std::string::npos);

    wireTable t(h.db, def);
    t.open(tableUri("qmw_defs", "types").c_str(), (char)-16);
    BOOST_REQUIRE_EQUAL(t.stat(), 0);
    char create[4096];
    // In: the size of the buffer. Out: the length of the text, or 0 when it does not fit.
    unsigned int size = sizeof(create);
    t.getCreateSql(create, &size);
    BOOST_TEST(t.stat() == 0);
    BOOST_TEST(std::string(create, size).find("CREATE TABLE `types`") == 0u);
    BOOST_TEST(size > 1000u);
    // Too small a buffer: nothing, and a status.
    size = 10;
    t.getCreateSql(create, &size);
    BOOST_TEST(t.stat() == 22);
    BOOST_TEST(size == 0u);

    // Fields without a column type: refused, nothing made.
    defBuilder note("notes", 2, 0);
    note.add(0, "id", ft_integer, 4);
    note.add(1, "memo", ft_note, 100);
    std::vector<char> nd = note.done();
    BOOST_TEST(createTable(h.db, "qmw_defs", "notes", nd) == -42);
    // The one table counted is types, made earlier in this test.
    BOOST_TEST(sql().value("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='qmw_defs'") == "1");

    // Names are quoted, never spliced.
    defBuilder odd("odd", 2, 1);
    odd.add(0, "a`b", ft_integer, 4);
    odd.add(1, "c'); DROP TABLE types; --", ft_integer, 4);
    odd.key(0, {{0, 0x102}});
    std::vector<char> od = odd.done();
    // The table takes its name from the call, not from the builder's "odd", so this covers a
    // backtick in a table name as well as in a column name.
    BOOST_TEST(createTable(h.db, "qmw_defs", "we`ird", od) == 0);
    BOOST_TEST(sql().value("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='qmw_defs' AND TABLE_NAME='we`ird'") == "2");
    // The query works and finds no rows: types is still there, and the column name was not run as
    // a statement.
    BOOST_TEST(sql().value("SELECT COUNT(*) FROM qmw_defs.types") == "0");
    sql().dropDatabase("qmw_defs");
}

BOOST_AUTO_TEST_CASE(schema_less_open_of_a_plain_sql_table)
{
    sql().dropDatabase("qmw_plain");
    sql().exec("CREATE DATABASE qmw_plain");
    sql().exec("CREATE TABLE qmw_plain.p (id INT NOT NULL AUTO_INCREMENT, a INT DEFAULT -1, b VARCHAR(8) CHARACTER SET latin1 DEFAULT 'xyz', "
               "c INT NULL, d DATETIME(2) DEFAULT '2020-05-17 01:02:03.45', e ENUM('Y','N') DEFAULT 'N', s SET('A','B','C') DEFAULT 'A,C', "
               "bt BIT(12) DEFAULT b'101', ts TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, ch CHAR(4) CHARACTER SET utf8mb4 DEFAULT 'ab', "
               "PRIMARY KEY (id), KEY kb (b), UNIQUE KEY kc (c, a DESC)) DEFAULT CHARSET=utf8mb4");
    dbHandle h;
    h->setUri(turi("qmw_plain").c_str());
    BOOST_REQUIRE(h->connect(turi("qmw_plain").c_str()));
    std::vector<unsigned char> image;
    std::vector<char> def = openDefinition(h.db, "qmw_plain", "p", &image);
    unsigned int imageLen = (unsigned int)image.size();

    wireTable t(h.db, def);
    // The loop below reads ten fields, so any other count has to stop the test here.
    BOOST_REQUIRE_EQUAL(t.td().fieldCount, 10);
    BOOST_TEST(t.td().recordLen == imageLen);
    const unsigned char types[] = {ft_autoinc, ft_integer, ft_myvarchar, ft_integer, ft_mydatetime,
                                   ft_enum, ft_set, ft_bit, ft_mytimestamp, ft_mychar};
    for (int i = 0; i < 10; ++i) BOOST_TEST(t.fd(i).type == types[i], "field " << i);
    BOOST_TEST(t.fd(2).charsetIdx == 1);
    // VARCHAR(8) in a one-byte character set takes 8 bytes and a length byte, 9 in all.
    BOOST_TEST(+t.fd(2).len == 9);
    // CHAR(4) in utf8mb4 reserves 4 bytes a character and has no length byte: 4 * 4 = 16.
    BOOST_TEST(+t.fd(9).len == 16);
    // Twelve bits round up to two whole bytes.
    BOOST_TEST(+t.fd(7).len == 2);
    BOOST_TEST(t.td().keyCount == 3);
    BOOST_TEST(t.td().primaryKeyNum == 0);
    // Keys as the server orders them (the primary key first); flags from
    // the index: duplicates, case-insensitive collation, descending.
    BOOST_TEST(t.td().keyDefs()[0].segments[0].fieldNum == 0);
    // The two secondary keys may come in either order. The one that starts with field 2 is kb, and
    // 3 - kb is the other: 1 gives 2, and 2 gives 1.
    int kb = t.td().keyDefs()[1].segments[0].fieldNum == 2 ? 1 : 2;
    const keydef& b = t.td().keyDefs()[kb];
    const keydef& c = t.td().keyDefs()[3 - kb];
    BOOST_TEST(b.segCount == 1);
    BOOST_TEST(b.segments[0].flags == (0x100 | SEG_CHANGEABLE | SEG_DUPLICATES | SEG_CASE_INSENSITIVE));
    BOOST_TEST(c.segCount == 2);
    BOOST_TEST(c.segments[0].fieldNum == 3);
    BOOST_TEST(c.segments[0].flags == (0x100 | 0x10 | SEG_CHANGEABLE));
    BOOST_TEST(+c.segments[1].flags == (0x100 | SEG_CHANGEABLE | SEG_DESCENDING));
    BOOST_TEST(t.fd(3).isNullable());
    BOOST_TEST(t.fd(3).isDefaultNull());
    BOOST_TEST(t.fd(1).defaultValue64() == -1);

    // The default record holds the columns' defaults.
    t.image = image;
    BOOST_TEST(t.getInt(1) == -1);
    BOOST_TEST(t.getBytes(2) == "xyz");
    BOOST_TEST(t.isNull(3));
    BOOST_TEST(!t.isNull(1));
    myDateTime dtm(2, true);
    dtm.setValue(readValue64(ft_mydatetime, t.fd(4).len, t.at(4)));
    char text[40];
    BOOST_TEST(std::string(dtm.toString(text, sizeof(text))) == "2020-05-17 01:02:03.45");
    // An ENUM is stored as its position counted from 1, so 'N' in ('Y','N') is 2.
    BOOST_TEST(t.getInt(5) == 2);
    // A SET is stored as one bit a member: A is 1 and C is 4, together 5.
    BOOST_TEST(t.getInt(6) == 5);
    // The value b'101' is 5, but its two bytes have to be reordered before they read as that
    // number.
    BOOST_TEST(bitFieldByteOrder(2, (unsigned long long)t.getInt(7)) == 5u);
    // CURRENT_TIMESTAMP is no constant, so the default record holds 0 for this column.
    BOOST_TEST(t.getInt(8) == 0);
    // The value is padded with spaces to the field's 16 bytes: 2 of text and 14 of padding.
    BOOST_TEST(t.getBytes(9) == "ab" + std::string(14, ' '));
    sql().dropDatabase("qmw_plain");
}

BOOST_AUTO_TEST_CASE(make_schema_fills_the_schema_table_from_the_server)
{
    sql().dropDatabase("qmw_make");
    sql().exec("CREATE DATABASE qmw_make");
    sql().exec("CREATE TABLE qmw_make.alpha (id INT NOT NULL PRIMARY KEY, name VARCHAR(20))");
    sql().exec("CREATE TABLE qmw_make.beta (k BIGINT UNSIGNED NOT NULL, v TEXT, KEY (k))");
    sql().exec("CREATE VIEW qmw_make.gamma AS SELECT id FROM qmw_make.alpha");
    dbHandle h;
    std::vector<unsigned char> fileSpecBytes = schemaFileSpec();
    h->createTable((fileSpec*)fileSpecBytes.data(), 412, turi("qmw_make", "quillomar_schema").c_str(), 0);
    BOOST_REQUIRE_EQUAL(h->stat(), 0);
    rawTable t(h.db);
    t.open(turi("qmw_make", "quillomar_schema").c_str(), 0, _T("6.417.30"));
    BOOST_REQUIRE_EQUAL(t.stat(), 0);
    // Operation 90 writes one definition record for each table of the database into the schema
    // table, which therefore has to exist and be open.
    t.call(90);
    BOOST_TEST(t.stat() == 0);
    std::vector<std::string> names;
    t.seekFirst();
    while (t.stat() == 0)
    {
        const tabledef* td = (const tabledef*)t.buf.data();
        names.push_back(td->tableNameA());
        BOOST_TEST(t.datalen() == td->size());
        // The name was added just before, so the size of the list is the number expected here: 1
        // for alpha, 2 for beta.
        BOOST_TEST(td->id == names.size());
        t.seekNext();
    }
    // The loop stops at any status but 0; 9 shows that it reached the end and did not fail on the
    // way.
    BOOST_TEST(t.stat() == 9);
    // Neither the view gamma nor the schema table itself gets a record.
    BOOST_TEST(names == (std::vector<std::string>{"alpha", "beta"}));

    // The SQL text of a view.
    h->setUri(turi("qmw_make").c_str());
    char text[2048];
    unsigned int size = sizeof(text);
    h->getCreateViewSql(_T("gamma"), text, &size);
    BOOST_TEST(h->stat() == 0);
    BOOST_TEST(std::string(text).find("CREATE VIEW `gamma` AS select") == 0u);
    BOOST_TEST(size > 20u);
    // Closed with key number -128: the schema table goes, its database stays.
    t.setKeyNum(-128);
    t.close();
    BOOST_TEST(t.stat() == 0);
    BOOST_TEST(sql().value("SELECT GROUP_CONCAT(TABLE_NAME ORDER BY TABLE_NAME) FROM information_schema.TABLES "
                           "WHERE TABLE_SCHEMA='qmw_make'") == "alpha,beta,gamma");
    // The schema table is already gone, yet its name still stands for the database and drops it.
    h->dropTable(turi("qmw_make", "quillomar_schema").c_str());
    BOOST_TEST(h->stat() == 0);
    BOOST_TEST(sql().value("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='qmw_make'") == "0");
}

BOOST_AUTO_TEST_SUITE_END()
