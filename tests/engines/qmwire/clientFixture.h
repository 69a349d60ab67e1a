#pragma once
// What the end-to-end tests of the client library over the qmwire stand-in
// share: database URIs of the private server, database objects released by
// scope, schema edits that fail the test on a bad status, and the plain SQL
// connection of the stand-in tests for checks beside the library.
//
// The wide and the narrow builds run at the same time: every database a
// test makes carries the build's suffix.

#include "wireFixture.h"

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/dbdef.h>
#include <zelk/db/protocol/vrel/client/table.h>

namespace clienttest
{

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;
using wiretest::sql;

// "_u" or "_m".
const char* buildSuffix();
// base + the build's suffix.
std::string dbName(const std::string& base);

// "vrel://user@host:port/db?dbfile=schema&pwd=password"; an empty schema
// leaves "dbfile=" out (the URI then names the server and the database).
_tstring dbUri(const std::string& db, const std::string& schema = "test.bdf", const std::string& host = "");

// A database object made by database::create, destroyed with the scope.
struct dbPtr
{
    database* db;
    dbPtr() : db(database::create()) { BOOST_REQUIRE(db); }
    ~dbPtr() { database::destroy(db); }
    database* operator->() const { return db; }
    operator database*() const { return db; }
};

// A table released with the scope.
struct tablePtr
{
    table* tb;
    explicit tablePtr(table* t = nullptr) : tb(t) {}
    ~tablePtr()
    {
        if (tb) tb->release();
    }
    tablePtr(const tablePtr&) = delete;
    tablePtr& operator=(const tablePtr&) = delete;
    table* operator->() const { return tb; }
    operator table*() const { return tb; }
    table* take()
    {
        table* t = tb;
        tb = nullptr;
        return t;
    }
};

// Creates the database (dropping an old copy by plain SQL first) and
// opens it with its schema table.
void createAndOpen(database* db, const std::string& name, const std::string& schema = "test.bdf");

// Schema edits through the catalogue; each requires status 0.
tabledef* addTable(dbdef* def, short number, const char* name, const char* file, unsigned char charset);
fielddef* addField(dbdef* def, short table, short index, const char* name, unsigned char type,
                   unsigned short len);
keydef* addKey(dbdef* def, short table, short index, std::initializer_list<std::pair<int, unsigned short>> segs);
void saveTable(dbdef* def, short table);

// Table "user" (id integer, name variable binary, grp integer) of table
// number 1 with keys on id (0) and on grp with duplicates (1), filled with
// ids 1 to records in one transaction: the name of id 1 is "velund", of the
// others the id's text; grp is the id modulo 7, null for multiples of 11.
// The table is open on db; the caller releases it.
table* makeUserTable(database* db, int records);

// A database of its own holding that table, dropped with the scope; at()
// clears the record and sets the id, id() reads it.
struct userTableCase
{
    std::string name;
    dbPtr db;
    table* tb = nullptr;
    userTableCase(const std::string& base, int records) : name(dbName(base))
    {
        createAndOpen(db, name);
        tb = makeUserTable(db, records);
    }
    ~userTableCase()
    {
        if (tb) tb->release();
        sql().dropDatabase(name);
    }
    int id() { return tb->getFVint((short)0); }
    void at(int v)
    {
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, v);
    }
};

// Plain SQL checks.
std::string columnType(const std::string& db, const std::string& table, const std::string& column);
std::string sqlValue(const std::string& query);

std::string u8(const _TCHAR* text);

// n bytes of binary data that differ with the seed (blob values).
std::string pattern(size_t n, int seed);

} // namespace clienttest
