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
    std::string u = "vrel://" + s.user + "@" + (host.empty() ? s.host + ":" + std::to_string(s.port) : host) +
                    "/" + db + "?";
    if (!schema.empty()) u += "dbfile=" + schema + "&";
    u += "pwd=" + s.password;
    return testsupport::T(u.c_str());
}

void createAndOpen(database* db, const std::string& name, const std::string& schema)
{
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

std::string columnType(const std::string& db, const std::string& table, const std::string& column)
{
    return sql().value("SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" + db +
                       "' AND TABLE_NAME = '" + table + "' AND COLUMN_NAME = '" + column + "'");
}

std::string sqlValue(const std::string& query) { return sql().value(query); }

std::string u8(const _TCHAR* text) { return text ? testsupport::U8(text) : std::string("(null)"); }

} // namespace clienttest
