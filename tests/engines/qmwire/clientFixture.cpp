/*
 * Builds the databases, tables and rows that the client tests work on, and gives them plain SQL
 * reads for checks beside the library. A test starts from createAndOpen, then calls addTable,
 * addField, addKey and saveTable in that order, since the later calls find the table by its
 * number. A bad status stops the test case at once through BOOST_REQUIRE, so each step can rely on
 * the one before.
 */
#include "clientFixture.h"

namespace clienttest
{

const char* buildSuffix()
{
#ifdef QM_UNICODE
    return "_u";
#else
    return "_m";
#endif
}

std::string dbName(const std::string& base) { return base + buildSuffix(); }

_tstring dbUri(const std::string& db, const std::string& schema, const std::string& host)
{
    const testsupport::mariadbServer& s = wiretest::server();
    // A given host replaces both the server's host and its port, so a port other than the default
    // has to be part of that argument.
    std::string u = "vrel://" + s.user + "@" + (host.empty() ? s.host + ":" + std::to_string(s.port) : host) +
                    "/" + db + "?";
    if (!schema.empty()) u += "dbfile=" + schema + "&";
    u += "pwd=" + s.password;
    return testsupport::T(u.c_str());
}

void createAndOpen(database* db, const std::string& name, const std::string& schema)
{
    // A copy left by an earlier run would make the create below answer 59.
    sql().dropDatabase(name);
    db->create(dbUri(name, schema).c_str());
    BOOST_REQUIRE_EQUAL(db->stat(), 0);
    BOOST_REQUIRE(db->open(dbUri(name, schema).c_str(), 0, 0));
    BOOST_REQUIRE(db->dbDef());
}

tabledef* addTable(dbdef* def, short number, const char* name, const char* file, unsigned char charset)
{
    tabledef td;
    td.setTableName(testsupport::T(name).c_str());
    td.setFileName(testsupport::T(file).c_str());
    td.charsetIdx = charset;
    td.id = (uint16_t)number;
    def->insertTable(&td);
    BOOST_REQUIRE_EQUAL(def->stat(), 0);
    // The entry held by def is returned, not the local td, so that a caller's later edits such as
    // primaryKeyNum reach the schema.
    return def->tableDefs(number);
}

fielddef* addField(dbdef* def, short table, short index, const char* name, unsigned char type, unsigned short len)
{
    fielddef* fd = def->insertField(table, index);
    BOOST_REQUIRE_EQUAL(def->stat(), 0);
    BOOST_REQUIRE(fd);
    fd->setName(testsupport::T(name).c_str());
    fd->type = type;
    fd->len = len;
    return fd;
}

keydef* addKey(dbdef* def, short table, short index, std::initializer_list<std::pair<int, unsigned short>> segs)
{
    keydef* kd = def->insertKey(table, index);
    BOOST_REQUIRE_EQUAL(def->stat(), 0);
    BOOST_REQUIRE(kd);
    kd->segCount = (uint8_t)segs.size();
    int s = 0;
    for (auto& p : segs)
    {
        kd->segments[s].fieldNum = (uint8_t)p.first;
        kd->segments[s].flags |= p.second;
        ++s;
    }
    return kd;
}

void saveTable(dbdef* def, short table)
{
    def->updateTableDef(table, true);
    BOOST_REQUIRE_EQUAL(def->stat(), 0);
}

table* makeUserTable(database* db, int records)
{
    dbdef* def = db->dbDef();
    addTable(def, 1, "user", "user.dat", 38)->primaryKeyNum = 0;
    addField(def, 1, 0, "id", ft_integer, 4);
    addField(def, 1, 1, "name", ft_myvarbinary, 33)->setNullable(true, true);
    addField(def, 1, 2, "grp", ft_integer, 4)->setNullable(true, true);
    addKey(def, 1, 0, {{0, 0x0102}});
    addKey(def, 1, 1, {{2, 0x0103}});
    saveTable(def, 1);
    table* tb = db->openTable(_T("user"), 0, true);
    BOOST_REQUIRE(tb);
    db->beginTrn();
    tb->beginBulkInsert(64535);
    for (int id = 1; id <= records; ++id)
    {
        // Without this, id 11 would keep the grp of id 10.
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, id);
        if (id == 1) tb->setFV((short)1, _T("velund"));
        else tb->setFV((short)1, id);
        // Id 10 gets 3, id 11 stays null and id 12 gets 5.
        if (id % 11) tb->setFV((short)2, id % 7);
        tb->insert();
    }
    tb->commitBulkInsert();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    db->endTrn();
    tb->setKeyNum(0);
    return tb;
}

std::string columnType(const std::string& db, const std::string& table, const std::string& column)
{
    return sql().value("SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + db +
                       "' AND TABLE_NAME = '" + table + "' AND COLUMN_NAME = '" + column + "'");
}

std::string sqlValue(const std::string& query) { return sql().value(query); }

std::string pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    // 131 is odd, so any 256 bytes in a row hold every byte value once, zero included; seed 1
    // starts 7, 138, 13. Seeds 256 apart give the same bytes.
    for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 131 + seed * 7) & 0xFF);
    return s;
}

std::string u8(const _TCHAR* text) { return text ? testsupport::U8(text) : std::string("(null)"); }

} // namespace clienttest
