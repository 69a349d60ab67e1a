#pragma once
// The fixtures of the self-check cases. A fixture's constructor never stops
// its case: when database::create gives no object it prints
// "Error database::create()" and the case runs without a database (see
// checkHandles.h for how a body ends then).

#include <zelk/db/protocol/vrel/client/databaseOpen.h>

namespace selfcheck
{

using zelk::db::protocol::vrel::client::database;
using zelk::db::protocol::vrel::client::database_ptr;

// Turns the process-wide check of table pointers on and makes a database.
struct databaseFixture
{
    database* db = nullptr;
    databaseFixture();
    ~databaseFixture();
};

// The same after setting the execution code page to 932, for the rest of
// the run.
struct cp932DatabaseFixture
{
    database* db = nullptr;
    cp932DatabaseFixture();
    ~cp932DatabaseFixture();
};

// A database held by a shared pointer, on the query test data "querytest"
// (schema table "test"), built first when it is missing or incomplete.
struct queryDatabaseFixture
{
    database_ptr db;
    queryDatabaseFixture();
};

// The cases without a fixture.
struct noFixture
{
};

} // namespace selfcheck
