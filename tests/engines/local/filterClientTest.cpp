#include "clientFixture.h"

using namespace clientlocal;

namespace
{

struct peopleDb
{
    localDatabase l;
    tableRef t{nullptr};
    std::vector<person> rows;
    peopleDb()
    {
        BOOST_REQUIRE_EQUAL(l.define(1, "people", PEOPLE_FIELDS, PEOPLE_KEYS), 0);
        t.t = l.open("people");
        for (int i = 0; i < 40; ++i)
        {
            person p{i, i % 3 ? "bob" : "ann", i % 4, i - 20, std::string(i % 5, 'x'), i % 2 ? "Oslo" : "Rome"};
            BOOST_REQUIRE_EQUAL(insertPerson(t.t, p), 0);
            rows.push_back(p);
        }
    }
};

} // namespace

BOOST_AUTO_TEST_SUITE(filtered_reads)

BOOST_AUTO_TEST_CASE(whole_records_by_a_condition)
{
    peopleDb d;
    d.t->setKeyNum(0);
    d.t->seekFirst();
    BOOST_REQUIRE_EQUAL(d.t->stat(), 0);
    query q;
    q.addLogic(_T("score"), _T(">="), _T("10"));
    q.reject(0);
    filteredRead r(d.t.t, q);
    BOOST_TEST(r.all() == 9);
    std::vector<int> expect;
    for (int i = 30; i < 40; ++i) expect.push_back(i);
    BOOST_TEST(r.idsOfWholeRecords() == expect, boost::test_tools::per_element());
}

BOOST_AUTO_TEST_SUITE_END()
