// Threads and the lifetimes of database objects and tables on the local
// engine (threadWorkload.h).

#include "clientFixture.h"

#include "../threadWorkload.h"

using namespace clientlocal;

namespace
{

// A schema in a temporary folder with the people table of ids 1 to 50; the
// workload opens its own database objects on it.
struct sharedDatabase
{
    localDatabase l;
    threadtest::engineSide side;

    sharedDatabase()
    {
        BOOST_REQUIRE_EQUAL(l.define(1, "people", PEOPLE_FIELDS, PEOPLE_KEYS), 0);
        BOOST_REQUIRE_EQUAL(l.define(2, "late", PEOPLE_FIELDS, PEOPLE_KEYS, false), 0);
        {
            tableRef t(l.open("people"));
            for (int id = 1; id <= 50; ++id)
                BOOST_REQUIRE_EQUAL(insertPerson(t.t, {id, "p", id % 3, 0, "", "Oslo"}), 0);
        }
        // Only the workload's database objects hold the schema from here on.
        l.db->release();
        l.db = nullptr;
        side.open = [this](short mode) -> database* {
            database* db = database::create();
            if (!db) return nullptr;
            // One writer at a time: a write while another handle writes is
            // refused (85) and repeated, here for up to some seconds, so
            // that slow runs (under ThreadSanitizer) do not run out of tries.
            db->setLockWaitCount(400);
            db->setLockWaitTime(10);
            if (db->open(T(l.schemaPath.c_str()).c_str(), 0, mode)) return db;
            database::destroy(db);
            return nullptr;
        };
        side.table = _T("people");
        side.seeded = 50;
        side.missing = _T("late");
    }
};

} // namespace

BOOST_AUTO_TEST_SUITE(threads_and_lifetimes)

BOOST_AUTO_TEST_CASE(every_way_a_database_or_table_goes_leaves_nothing_open)
{
    sharedDatabase d;
    for (const std::string& f : threadtest::goingAwayFaults(d.side)) BOOST_ERROR(f);
}

BOOST_AUTO_TEST_CASE(threads_on_one_table_with_databases_coming_and_going)
{
    sharedDatabase d;
    threadtest::workload w(d.side);
    w.run();
    w.check();
    for (const std::string& f : w.faults) BOOST_ERROR(f);
}

BOOST_AUTO_TEST_CASE(threads_that_make_a_missing_table_at_once_all_open_it)
{
    sharedDatabase d;
    for (const std::string& f : threadtest::createAtOnceFaults(d.side)) BOOST_ERROR(f);
}

BOOST_AUTO_TEST_SUITE_END()
