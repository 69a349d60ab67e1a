#define BOOST_TEST_MODULE local_client
#include "clientFixture.h"

using namespace clientlocal;

BOOST_AUTO_TEST_SUITE(schema_tables)

BOOST_AUTO_TEST_CASE(define_create_write_and_read)
{
    localDatabase l;
    BOOST_REQUIRE_EQUAL(l.define(1, "people", PEOPLE_FIELDS, PEOPLE_KEYS), 0);
    tableRef t(l.open("people"));
    BOOST_REQUIRE_EQUAL(insertPerson(t.t, {3, "carl", 1, 5, "hello", "Oslo"}), 0);
    BOOST_REQUIRE_EQUAL(insertPerson(t.t, {1, "ann", 2, 7, "n", "Rome"}), 0);
    t->setKeyNum(0);
    t->seekFirst();
    BOOST_REQUIRE_EQUAL(t->stat(), 0);
    person p = readPerson(t.t);
    BOOST_TEST(p.id == 1);
    BOOST_TEST(p.name == "ann");
    BOOST_TEST(p.note == "n");
    BOOST_TEST(p.city == "Rome");
}

BOOST_AUTO_TEST_SUITE_END()
