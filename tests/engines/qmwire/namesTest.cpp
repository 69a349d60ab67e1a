// Names and character sets end to end: variable-length text and binary
// fields in a narrow, a wide and a UTF-8 character set; a database, schema
// table, table and fields with Japanese names; the character set a binary
// string field reports under each compatible mode.

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/charsets.h>
#include <zelk/rtl/platform.h>

using namespace clienttest;
using testsupport::T;
namespace mysqlcs = zelk::db::protocol::vrel::mysql;

namespace
{

// The process works in code page 932, as the applications of these names
// do; the narrow build's interface text is then cp932.
struct cp932
{
    // Both members are initialised before the constructor body runs, so they hold the code pages
    // in force before 932 is set; the destructor puts those values back.
    unsigned int ansi = zelk::rtl::ansiCodePage();
    unsigned int exec = nsdatabase::execCodePage();
    cp932()
    {
        zelk::rtl::setAnsiCodePage(932);
        nsdatabase::setExecCodePage(932);
    }
    // Without this the last test of the file, which stands outside the suite and takes its table
    // character set from ansiCodePage(), would run with whatever the previous case left behind.
    ~cp932()
    {
        zelk::rtl::setAnsiCodePage(ansi);
        nsdatabase::setExecCodePage(exec);
    }
};

// Defines, saves and opens one table with an integer id, a variable-length name and an integer
// groupid. The type decides how long name has to be, so the caller passes no length. Key 0 is id,
// key 1 is name followed by groupid.
void createVarTable(database* db, short n, const char* name, unsigned char type, unsigned char charset)
{
    dbdef* def = db->dbDef();
    tabledef* td = addTable(def, n, name, (std::string(name) + ".dat").c_str(), charset);
    td->primaryKeyNum = 0;
    addField(def, n, 0, "id", ft_integer, 4);
    // A narrow text field is measured in the table's own character set, the two wide types in
    // UTF-16 whatever the table has; for ft_myvarbinary the value goes unused, as its length is
    // fixed on the next line.
    unsigned int cs = type == ft_myvarbinary ? 0 : type == ft_myvarchar ? charset : mysqlcs::CHARSET_UTF16LE;
    // Room for three characters at their widest plus one byte for the length. Two bytes a
    // character give 3 * 2 + 1 = 7, four bytes give 3 * 4 + 1 = 13. The binary field takes 7
    // outright, that is six bytes of data.
    unsigned short len = type == ft_myvarbinary ? 7 : (unsigned short)(3 * mysqlcs::charsize(cs) + 1);
    addField(def, n, 1, "name", type, len);
    addField(def, n, 2, "groupid", ft_integer, 4);
    addKey(def, n, 0, {{0, 0x0102}});
    // The first of the two segments carries 0x10 on top of the flags of the second.
    addKey(def, n, 1, {{1, 0x0113}, {2, 0x0103}});
    saveTable(def, n);
    tablePtr tb(db->openTable(n, 0, true));
    BOOST_TEST(db->stat() == 0);
    BOOST_TEST(tb.tb);
}

} // namespace

// Boost builds the fixture before a case of this suite and destroys it afterwards, so the code
// pages are switched and restored around both cases.
BOOST_FIXTURE_TEST_SUITE(names_and_charsets, cp932)

BOOST_AUTO_TEST_CASE(variable_length_fields_of_three_character_sets)
{
    const std::string name = dbName("qmc_testvar");
    // Clears away what an earlier run that broke off may have left under this name.
    sql().dropDatabase(name);
    {
        dbPtr db;
        createAndOpen(db, name);
        createVarTable(db, 1, "user1", ft_myvarchar, 38);
        createVarTable(db, 2, "user2", ft_myvarbinary, 38);
        createVarTable(db, 3, "user3", ft_mywvarchar, 38);
        createVarTable(db, 4, "user4", ft_mywvarbinary, 38);
        // Same type as user1 with another table character set, so a difference between the two
        // comes from the character set alone.
        createVarTable(db, 5, "user5", ft_myvarchar, 30);
        db->close();
    }
    // Text columns are declared in characters and binary ones in bytes, both without the length
    // byte: user1's 7 becomes (7 - 1) / 2 = 3 characters, while user4's 13 becomes 12 bytes.
    BOOST_TEST(columnType(name, "user1", "name") == "varchar(3)");
    BOOST_TEST(sqlValue("SELECT CHARACTER_SET_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + name +
                        "' AND TABLE_NAME = 'user1' AND COLUMN_NAME = 'name'") == "cp932");
    BOOST_TEST(columnType(name, "user2", "name") == "varbinary(6)");
    BOOST_TEST(columnType(name, "user3", "name") == "varchar(3)");
    BOOST_TEST(columnType(name, "user4", "name") == "varbinary(12)");
    BOOST_TEST(columnType(name, "user5", "name") == "varchar(3)");

    // Three characters in every set, kanji included; read back by the key
    // on the name.
    const char* kanji = "\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x82"; // three characters
    dbPtr db;
    BOOST_REQUIRE(db->open(dbUri(name).c_str(), 0, 0));
    // The text tables; user2 and user4 hold binary fields and get no row.
    for (short n : {1, 3, 5})
    {
        tablePtr tb(db->openTable(n, 0, true));
        BOOST_REQUIRE(tb.tb);
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, 1);
        tb->setFV((short)1, T(kanji).c_str());
        tb->setFV((short)2, 7);
        BOOST_TEST(tb->insert() == 1, "table " << n);
        tb->clearBuffer(defaultNull);
        // Key 1 is made of name and groupid, so both are filled in again after the buffer is
        // cleared and before the seek.
        tb->setKeyNum(1);
        tb->setFV((short)1, T(kanji).c_str());
        tb->setFV((short)2, 7);
        tb->seek();
        BOOST_TEST(tb->stat() == 0, "table " << n);
        BOOST_TEST(u8(tb->getFVstr((short)1)) == kanji, "table " << n);
    }
    // Six bytes for three characters, two apiece: the text is stored in cp932 and not as the nine
    // bytes of its UTF-8 form.
    BOOST_TEST(sqlValue("SELECT HEX(name) FROM `" + name + "`.user1") == "8ABF8E9A82A0");
    BOOST_TEST(sqlValue("SELECT CONVERT(name USING utf8mb4) FROM `" + name + "`.user3") == kanji);
    db->close();

    // The server makes a schema of its own from the tables.
    dbPtr srv;
    BOOST_REQUIRE(srv->open(dbUri(name, "quillomar_schema").c_str(), 0, 0));
    for (const char* t : {"user1", "user2", "user3", "user4", "user5"})
    {
        // The tables are looked up by name, so the test does not depend on how the server numbers
        // them.
        short n = srv->dbDef()->tableNumByName(T(t).c_str());
        BOOST_TEST(n > 0, t);
        // BOOST_TEST records a failure and goes on, so a table that was not found has to be
        // skipped before its number is used.
        if (n <= 0) continue;
        const tabledef* td = srv->dbDef()->tableDefs(n);
        BOOST_TEST(td->keyCount == 2);
        // t[4] is the digit of the table's name. user1 expects 13 - 6 = 7, user2 expects 7 and the
        // other three 13, the lengths createVarTable gave them. The unary plus makes a plain int
        // of len, so the macro does not bind to the member itself.
        BOOST_TEST(+td->fieldDefs()[1].len == (t[4] == '2' ? 7 : 13) - (t[4] == '1' ? 6 : 0), t);
    }
    srv->close(true);
    BOOST_TEST(sqlValue("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + name +
                        "' AND TABLE_NAME = 'quillomar_schema'") == "0");
    BOOST_REQUIRE(srv->open(dbUri(name).c_str(), 0, -2));
    srv->drop();
    BOOST_TEST(srv->stat() == 0);
}

BOOST_AUTO_TEST_CASE(japanese_names_of_database_schema_table_and_fields)
{
    const std::string name = dbName("\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88"); // テスト
    // The name ends in .bdf twice, and the check further down looks for a table with one .bdf
    // left: the last ending is taken off, the rest belongs to the name.
    const std::string schema = "\xe6\xa7\x8b\xe6\x88\x90.bdf.bdf";                // 構成.bdf.bdf
    const char* tableName = "\xe6\xbc\xa2\xe5\xad\x97\xe3\x83\x86\xe3\x83\xbc\xe3\x83\x96\xe3\x83\xab"; // 漢字テーブル
    const char* number = "\xe7\x95\xaa\xe5\x8f\xb7";                        // 番号
    const char* person = "\xe5\x90\x8d\xe5\x89\x8d";                        // 名前
    const char* names[2] = {"\xe5\xb1\xb1\xe7\x94\xb0", "\xe9\x88\xb4\xe6\x9c\xa8"}; // 山田, 鈴木
    sql().dropDatabase(name);
    {
        dbPtr db;
        db->create(dbUri(name, schema).c_str());
        BOOST_REQUIRE_EQUAL(db->stat(), 0);
        BOOST_REQUIRE(db->open(dbUri(name, schema).c_str(), 0, 0));
        dbdef* def = db->dbDef();
        tabledef td;
        // Members not assigned below are zero from here on.
        memset((void*)&td, 0, sizeof(td));
        td.schemaCodePage = 65001;
        td.charsetIdx = 38;
        td.setTableName(T(tableName).c_str());
        td.setFileName(T(tableName).c_str());
        td.id = 1;
        td.pageSize = 2048;
        td.primaryKeyNum = td.parentKeyNum = td.replicaKeyNum = 255;
        def->insertTable(&td);
        BOOST_REQUIRE_EQUAL(def->stat(), 0);
        // The definition is saved after each addition, so the stored schema goes through a table
        // with one field, then two, and gets its key last.
        addField(def, 1, 0, number, ft_integer, 4);
        saveTable(def, 1);
        addField(def, 1, 1, person, ft_zstring, 33);
        saveTable(def, 1);
        addKey(def, 1, 0, {{0, 0x0102}});
        saveTable(def, 1);
    }
    BOOST_TEST(sqlValue("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + name +
                        "' AND TABLE_NAME = '\xe6\xa7\x8b\xe6\x88\x90.bdf'") == "1");
    // The first pass inserts the two rows, the second reads them back through a newly opened
    // database, so the names must survive in the stored schema.
    for (int pass = 0; pass < 2; ++pass)
    {
        dbPtr db;
        BOOST_REQUIRE(db->open(dbUri(name, schema).c_str(), 0, 0));
        tablePtr tb(db->openTable(T(tableName).c_str(), 0, true));
        BOOST_REQUIRE_EQUAL(db->stat(), 0);
        BOOST_REQUIRE(tb.tb);
        for (int i = 0; i < 2; ++i)
        {
            tb->clearBuffer(defaultNull);
            tb->setFV((short)0, i + 1);
            if (pass == 0)
            {
                // The integer is given as text under its Japanese field name, which exercises the
                // name lookup and the conversion together.
                tb->setFV(T(number).c_str(), T(std::to_string(i + 1).c_str()).c_str());
                tb->setFV(T(person).c_str(), T(names[i]).c_str());
                BOOST_TEST(tb->insert() == 1);
                continue;
            }
            tb->seek();
            BOOST_TEST(tb->stat() == 0);
            BOOST_TEST(tb->getFVint(T(number).c_str()) == i + 1);
            BOOST_TEST(u8(tb->getFVstr(T(person).c_str())) == names[i]);
        }
    }
    // Ten hex digits are five bytes: two characters of two bytes in cp932 and the terminating
    // zero. The rest of the 33-byte field is left out of the comparison.
    BOOST_TEST(sqlValue("SELECT HEX(`" + std::string(person) + "`) FROM `" + name + "`.`" + tableName + "` WHERE `" +
                        number + "` = 1").substr(0, 10) == "8E52936300");
    dbPtr db;
    BOOST_REQUIRE(db->open(dbUri(name, schema).c_str(), 0, -2));
    db->drop();
    BOOST_TEST(db->stat() == 0);
    BOOST_TEST(sqlValue("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" + name + "'") == "0");
}

BOOST_AUTO_TEST_SUITE_END()

// The character set of a binary string field under each compatible mode,
// through a schema the server makes and through a schema-less open, for a
// table made by plain SQL and for one the client made from its definition
// (whose column comments record the field's character set).
BOOST_AUTO_TEST_CASE(binary_field_charset_by_compatible_mode)
{
    const std::string name = dbName("qmc_querytest");
    // The table's charset is the one of the ANSI code page, as the query
    // data's tables have it.
    const unsigned char acp = (unsigned char)mysqlcs::charsetIndex(zelk::rtl::ansiCodePage());
    // One way of opening the database and the character set expected of the field. Mode 1 expects
    // 37 with and without a schema, modes 2 and 3 the table's own character set.
    struct pass
    {
        int mode;
        bool schema;
        unsigned char want;
    } passes[] = {{2, true, acp}, {1, true, 37}, {3, false, acp}, {1, false, 37}};
    for (bool byClient : {false, true})
    {
        if (byClient)
        {
            dbPtr db;
            createAndOpen(db, name);
            dbdef* def = db->dbDef();
            addTable(def, 1, "groups", "groups", acp)->primaryKeyNum = 0;
            addField(def, 1, 0, "code", ft_integer, 4);
            addField(def, 1, 1, "name", ft_myvarbinary, 33);
            addKey(def, 1, 0, {{0, 0x0102}});
            saveTable(def, 1);
            tablePtr made(db->openTable(_T("groups"), 0, true));
            BOOST_REQUIRE_EQUAL(db->stat(), 0);
        }
        else
        {
            sql().dropDatabase(name);
            sql().exec("CREATE DATABASE `" + name + "`");
            // A VARBINARY column has no character set of its own on the server, so the table's
            // default is what can be read there. VARBINARY(32) matches the client's length of 33
            // with its length byte.
            sql().exec("CREATE TABLE `" + name + "`.`groups` (`code` INT NOT NULL PRIMARY KEY, `name` VARBINARY(32)) "
                       "DEFAULT CHARSET=" + mysqlcs::charsetName(acp));
        }
        for (const pass& p : passes)
        {
            // The mode is set on the class, not on one database, and has to be in place before the
            // open that builds the definitions.
            database::setCompatibleMode(p.mode);
            dbPtr db;
            BOOST_REQUIRE(db->open(dbUri(name, p.schema ? "quillomar_schema" : "").c_str(), 0, p.schema ? 0 : -2));
            table* tb = nullptr;
            // With no schema to read, the table is opened by name before its definition is looked
            // up.
            if (!p.schema)
            {
                tb = db->openTable(_T("groups"), 0, true);
                BOOST_TEST(db->stat() == 0);
            }
            short n = db->dbDef()->tableNumByName(_T("groups"));
            BOOST_TEST(n > 0);
            if (n > 0)
            {
                // Copied to an int so that a failure prints a number and not a character.
                const int got = db->dbDef()->tableDefs(n)->fieldDefs()[1].charsetIdx;
                BOOST_TEST(got == (int)p.want, (byClient ? "client-made" : "plain SQL")
                                                   << " table, mode " << p.mode
                                                   << (p.schema ? ", server-made schema" : ", no schema") << ": "
                                                   << got);
            }
            if (tb) tb->release();
            db->close(true);
        }
    }
    // The last pass leaves mode 1 behind, which would otherwise stay in force for whatever runs
    // next in the process.
    database::setCompatibleMode(CMP_MODE_MYSQL_NULL);
    sql().dropDatabase(name);
}
