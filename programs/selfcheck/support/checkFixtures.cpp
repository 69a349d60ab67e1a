/*
 * Makes the database objects that the cases run on. The two raw-pointer fixtures change the
 * process-wide settings before they create their object, and destroy it at the end. The query
 * fixture holds a shared pointer instead, so it needs no destructor, and prepares its test data
 * once the object exists.
 */
#include "checkFixtures.h"

#include "checkSettings.h"

#include "../../shared/queryTestData.h"

#include <cstdio>

namespace selfcheck
{

using zelk::db::protocol::vrel::client::nsdatabase;

namespace
{

database* createDatabase()
{
    database* db = database::create();
    if (!db)
    {
        std::printf("Error database::create()\n");
        std::fflush(stdout);
    }
    return db;
}

const int QUERY_RECORDS = 20000;

} // namespace

databaseFixture::databaseFixture()
{
    nsdatabase::setCheckTablePtr(true);
    db = createDatabase();
}

databaseFixture::~databaseFixture()
{
    if (db) database::destroy(db);
}

cp932DatabaseFixture::cp932DatabaseFixture()
{
    nsdatabase::setExecCodePage(932);
    nsdatabase::setCheckTablePtr(true);
    db = createDatabase();
}

cp932DatabaseFixture::~cp932DatabaseFixture() { database::destroy(db); }

queryDatabaseFixture::queryDatabaseFixture()
{
    db = zelk::db::protocol::vrel::client::createDatabasePtr();
    if (!db)
    {
        std::printf("Error database::create()\n");
        std::fflush(stdout);
        // Without an object there is nothing to build the data on, so the case starts with a null
        // db.
        return;
    }
    uriOpenParams params = testParams(_T("querytest"), _T("test"));
    params.mode = 0;
    // When the build fails, the case runs on whatever the server holds.
    querytestdata::buildQueryTestData(db, QUERY_RECORDS, params, false);
}

} // namespace selfcheck
