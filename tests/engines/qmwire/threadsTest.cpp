// Threads and the lifetimes of database objects and tables over the
// qmwire stand-in (threadWorkload.h).

#include "clientFixture.h"

#include "../threadWorkload.h"

using namespace clienttest;

namespace
{

// A database of the test's own with the table "user" of 50 records; the
// workload opens its own database objects on it.
struct sharedDatabase
{
    std::string name;
    threadtest::engineSide side;

    explicit sharedDatabase(const std::string& base) : name(dbName(base))
    {
        {
            // db lives only in this block, so the handle used for setup is gone before the
            // workload opens its own.
            dbPtr db;
            createAndOpen(db, name);
            makeUserTable(db, 50)->release();
            dbdef* def = db->dbDef();
            // Table 2 is only defined and saved here, not opened; its name becomes side.missing
            // below.
            addTable(def, 2, "late", "late", 8);
            addField(def, 2, 0, "id", ft_integer, 4);
            addKey(def, 2, 0, {{0, SEG_CHANGEABLE | SEG_EXTTYPE}});
            saveTable(def, 2);
        }
        // This lambda and refusedLogin both keep this and read name later, so a sharedDatabase
        // must stay where it was built and outlive every use of side. A failed open destroys its
        // object and gives null, so the caller has to destroy only what did open.
        side.open = [this](short mode) -> database* {
            database* db = database::create();
            if (db && db->open(dbUri(name).c_str(), 0, mode)) return db;
            database::destroy(db);
            return nullptr;
        };
        // True when the open fails. The suffix makes the password differ from the real one, even
        // from an empty one, and the object is destroyed either way.
        side.refusedLogin = [this] {
            const testsupport::mariadbServer& s = wiretest::server();
            const std::string wrong = "vrel://" + s.user + "@" + s.host + ":" + std::to_string(s.port) + "/" +
                                      name + "?dbfile=test.bdf&pwd=" + s.password + "-not";
            database* db = database::create();
            const bool opened = db->open(testsupport::T(wrong.c_str()).c_str());
            database::destroy(db);
            return !opened;
        };
        side.disconnects = true;
        side.table = _T("user");
        // Must equal the count given to makeUserTable above.
        side.seeded = 50;
        side.missing = _T("late");
    }
    ~sharedDatabase() { sql().dropDatabase(name); }
};

} // namespace

BOOST_AUTO_TEST_SUITE(threads_and_lifetimes)

BOOST_AUTO_TEST_CASE(every_way_a_database_or_table_goes_leaves_nothing_open)
{
    sharedDatabase d("going_away");
    for (const std::string& f : threadtest::goingAwayFaults(d.side)) BOOST_ERROR(f);
}

BOOST_AUTO_TEST_CASE(threads_on_one_table_with_databases_coming_and_going)
{
    sharedDatabase d("threads");
    // Declared after d, so it is destroyed first, before d drops the database.
    threadtest::workload w(d.side);
    w.run();
    w.check();
    for (const std::string& f : w.faults) BOOST_ERROR(f);
}

BOOST_AUTO_TEST_CASE(threads_that_make_a_missing_table_at_once_all_open_it)
{
    sharedDatabase d("create_at_once");
    for (const std::string& f : threadtest::createAtOnceFaults(d.side)) BOOST_ERROR(f);
}

BOOST_AUTO_TEST_SUITE_END()
