// Record sets and writable records on the local engine: a read of several
// batches into a record set, sorted and matched there, and a writable
// record changing the table beside a second handle.

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/client/memoryRecord.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/db/protocol/vrel/client/recordsetQuery.h>
#include <zelk/rtl/exception.h>

using namespace clientlocal;

namespace
{

struct people
{
    // Members are destroyed in reverse order, so t goes before the database it was opened from.
    localDatabase l;
    tableRef t{nullptr};
    people()
    {
        BOOST_REQUIRE_EQUAL(l.define(1, "people", PEOPLE_FIELDS, PEOPLE_KEYS), 0);
        t.t = l.open("people");
        const char* names[] = {"ann", "bob", "carl", "dora"};
        // Ids 1 to 11 get scores 9 down to -1. Id 3, for example, becomes dora (3 % 4 = 3), grp 0,
        // score 7.
        for (int id = 1; id <= 11; ++id)
            BOOST_REQUIRE_EQUAL(insertPerson(t.t, {id, names[id % 4], id % 3, 10 - id, "n", "Oslo"}), 0);
        t->setKeyNum(0);
    }
};

// Gives the ids in the set's present order, so a comparison checks the sorting as well as the
// contents.
std::vector<int> ids(recordset& rs)
{
    std::vector<int> v;
    for (size_t i = 0; i < rs.size(); ++i) v.push_back(rs[(unsigned int)i][_T("id")].i());
    return v;
}

} // namespace

// Boost.Test builds a new fixture for each case, so changes made in one case never reach another.
BOOST_FIXTURE_TEST_SUITE(local_record_sets, people)

BOOST_AUTO_TEST_CASE(batches_into_a_record_set)
{
    recordset rs;
    query q;
    // Ids 1 and 2 have scores 9 and 8 and fail the condition. The nine matches exceed the limit of
    // 3, so the one find below has to go on over several batches.
    q.queryString(_T("score < 8")).reject(0).limit(3);
    q.select(_T("id"), _T("name"), _T("grp"), _T("score"));
    t->setQuery(&q);
    t->clearBuffer();
    t->setFV(_T("id"), 1);
    t->setMra(rs.allocator());
    t->find(table::findForward);
    // The table belongs to the fixture and outlives rs, so it must not keep rs's allocator.
    t->setMra(nullptr);
    BOOST_TEST(t->stat() == 9);
    BOOST_TEST(ids(rs) == (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11}), boost::test_tools::per_element());
    BOOST_TEST(rs.fieldDefs()->size() == 4);
    BOOST_TEST(rs[0][_T("name")].c_str() == _tstring(_T("dora")));

    sortFields keys;
    // False sorts descending: grp 2 comes first, and within it scores -1, 2, 5 give ids 11, 8, 5.
    keys.add(_T("grp"), false);
    keys.add(_T("score"), true);
    rs.orderBy(keys);
    BOOST_TEST(ids(rs) == (std::vector<int>{11, 8, 5, 10, 7, 4, 9, 6, 3}), boost::test_tools::per_element());
    recordsetQuery m;
    m.addLogic(_T("name"), _T("="), _T("d*"));
    m.addLogic(_T("or"), _T("score"), _T(">"), _T("5"));
    // Matching keeps the sorted order. Ids 11, 7 and 3 stay as dora, id 4 (ann) through its score
    // of 6.
    rs.matchBy(m);
    BOOST_TEST(ids(rs) == (std::vector<int>{11, 7, 4, 3}), boost::test_tools::per_element());
}

BOOST_AUTO_TEST_CASE(writable_record_beside_a_second_handle)
{
    tableRef other(l.open("people"));
    other->setKeyNum(0);
    writableRecord* w = writableRecord::create(t.t, nullptr);
    w->addref();
    writableRecord& r = *w;
    // The order of the passes matters: the first leaves Rome in the record, which the second reads
    // before the other handle writes Bern.
    for (bool check : {false, true})
    {
        BOOST_TEST_CONTEXT("conflict check " << check)
        {
            t->setUpdateConflictCheck(check);
            r.clear();
            r[_T("id")] = 2;
            BOOST_REQUIRE(r.read());
            // The other handle changes the city meanwhile.
            other->clearBuffer();
            other->setFV(_T("id"), 2);
            other->seek();
            other->setFV(_T("city"), check ? _T("Bern") : _T("Rome"));
            other->update();
            BOOST_REQUIRE_EQUAL(other->stat(), 0);
            r[_T("score")] = check ? 77 : 66;
            r.update();
            // The id is still in this handle's buffer, so the seek reads the same record again.
            other->seek();
            BOOST_TEST(other->getFVint(_T("score")) == (check ? 77 : 66));
            // Without the check the changed fields go over the record as it
            // is now (the other handle's Rome stays); with it the whole
            // image, read when the city was Rome, replaces Bern.
            BOOST_TEST(U8(other->getFVstr(_T("city"))) == "Rome");
        }
    }
    t->setUpdateConflictCheck(false);

    r.clear();
    r[_T("id")] = 40;
    r[_T("name")] = _T("eve");
    // No record 40 exists yet, so this save inserts it; the next one finds it and updates grp.
    r.save();
    other->clearBuffer();
    other->setFV(_T("id"), 40);
    other->seek();
    BOOST_TEST(other->stat() == 0);
    r[_T("grp")] = 2;
    r.save();
    other->seek();
    BOOST_TEST(other->getFVint(_T("grp")) == 2);
    r.del();
    other->seek();
    BOOST_TEST(other->stat() == 4);
    try
    {
        r.del();
        // BOOST_FAIL throws a type of Boost's own, which the handler below does not catch, so the
        // case still fails.
        BOOST_FAIL("a delete of a missing record");
    }
    catch (const zelk::rtl::exception& e)
    {
        BOOST_TEST(zelk::rtl::exceptionCode(e) == 4);
        BOOST_TEST(U8(zelk::rtl::exceptionMessage(e)).find("activeTable delete ") == 0);
    }
    w->release();
}

BOOST_AUTO_TEST_SUITE_END()
