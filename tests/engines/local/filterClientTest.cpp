#include "clientFixture.h"

#include <algorithm>
#include <functional>

using namespace clientlocal;

namespace
{

// 40 people: id i, name "ann" (i % 3 == 0) or "bob", grp i % 4, score
// i - 20, note i % 5 times "x", city "Oslo" (odd) or "Rome".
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
    void first(char key = 0)
    {
        t->setKeyNum(key);
        if (key < 0) t->stepFirst();
        else t->seekFirst();
        BOOST_REQUIRE_EQUAL(t->stat(), 0);
    }
    std::vector<int> where(std::function<bool(const person&)> pred) const
    {
        std::vector<int> v;
        for (const person& p : rows)
            if (pred(p)) v.push_back(p.id);
        return v;
    }
};

// The ids the table's find family delivers for a query, from the first
// record on (findFirst) or, backward, from the last one (findLast).
std::vector<int> found(table* t, const queryBase& q, bool backward = false)
{
    t->setQuery(&q);
    BOOST_REQUIRE_EQUAL(t->stat(), 0);
    std::vector<int> v;
    if (backward)
        for (t->findLast(); t->stat() == 0; t->findPrev()) v.push_back(t->getFVint(_T("id")));
    else
        for (t->findFirst(); t->stat() == 0; t->findNext()) v.push_back(t->getFVint(_T("id")));
    // The end is 9, whatever ended the read.
    BOOST_TEST(t->stat() == 9);
    return v;
}

query& cond(query& q, const _TCHAR* name, const _TCHAR* op, const _TCHAR* value)
{
    q.addLogic(name, op, value);
    return q;
}

query& cond(query& q, const _TCHAR* combine, const _TCHAR* name, const _TCHAR* op, const _TCHAR* value)
{
    q.addLogic(combine, name, op, value);
    return q;
}

} // namespace

BOOST_AUTO_TEST_SUITE(filtered_reads)

BOOST_AUTO_TEST_CASE(conditions_of_every_kind)
{
    peopleDb d;
    struct condCase
    {
        const char* what;
        std::function<void(query&)> build;
        std::function<bool(const person&)> expected;
    };
    const condCase cases[] = {
        {"integer", [](query& q) { cond(q, _T("score"), _T(">="), _T("10")); },
         [](const person& p) { return p.score >= 10; }},
        {"unsigned and not equal", [](query& q) { cond(q, _T("grp"), _T("<>"), _T("2")); },
         [](const person& p) { return p.grp != 2; }},
        {"fixed string", [](query& q) { cond(q, _T("name"), _T("="), _T("ann")); },
         [](const person& p) { return p.name == "ann"; }},
        {"fixed string prefix", [](query& q) { cond(q, _T("name"), _T("="), _T("b*")); },
         [](const person& p) { return p.name[0] == 'b'; }},
        {"length-prefixed whole value", [](query& q) { cond(q, _T("note"), _T("="), _T("xx")); },
         [](const person& p) { return p.note == "xx"; }},
        {"length-prefixed prefix", [](query& q) { cond(q, _T("note"), _T("="), _T("xxx*")); },
         [](const person& p) { return p.note.size() >= 3; }},
        {"length-prefixed order", [](query& q) { cond(q, _T("note"), _T("<"), _T("xx")); },
         [](const person& p) { return p.note.size() < 2; }},
        {"zero-terminated", [](query& q) { cond(q, _T("city"), _T("="), _T("Oslo")); },
         [](const person& p) { return p.city == "Oslo"; }},
        {"case-insensitive", [](query& q) { cond(q, _T("city"), _T("=i"), _T("rOME")); },
         [](const person& p) { return p.city == "Rome"; }},
        {"and, or from left to right",
         [](query& q) {
             cond(q, _T("grp"), _T("="), _T("1"));
             cond(q, _T("and"), _T("score"), _T(">"), _T("0"));
             cond(q, _T("or"), _T("id"), _T("="), _T("2"));
         },
         // a false term before "and" answers false at once
         [](const person& p) { return p.grp == 1 && (p.score > 0 || p.id == 2); }},
        {"merged adjacent equalities",
         [](query& q) {
             cond(q, _T("grp"), _T("="), _T("3"));
             cond(q, _T("and"), _T("score"), _T("="), _T("-5"));
         },
         [](const person& p) { return p.grp == 3 && p.score == -5; }},
        {"another field", [](query& q) { cond(q, _T("score"), _T(">"), _T("[grp]")); },
         [](const person& p) { return p.score > p.grp; }},
        {"bit test", [](query& q) { cond(q, _T("grp"), _T("&"), _T("2")); },
         [](const person& p) { return (p.grp & 2) == 2; }},
    };
    for (const auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.what)
        {
            query q;
            c.build(q);
            q.reject(0);
            d.t->setKeyNum(1); // by name: a key the conditions do not follow
            auto got = found(d.t.t, q);
            std::sort(got.begin(), got.end());
            BOOST_TEST(got == d.where(c.expected), boost::test_tools::per_element());
            // The same read at the wire: one call, the same records.
            d.first(1);
            filteredRead r(d.t.t, q);
            BOOST_TEST(r.all() == 9);
            auto wire = r.idsOfWholeRecords();
            std::sort(wire.begin(), wire.end());
            BOOST_TEST(wire == got, boost::test_tools::per_element());
        }
    }
}

BOOST_AUTO_TEST_CASE(selected_fields_come_at_full_length)
{
    peopleDb d;
    query q;
    q.select(_T("id"), _T("note"), _T("city"));
    cond(q, _T("id"), _T(">="), _T("36"));
    q.reject(0);
    // At the wire: id (4 bytes), note (LString of 21) and city (ZString of
    // 12), each at its full length.
    d.first();
    filteredRead r(d.t.t, q);
    BOOST_TEST(r.f.resultRowLen() == 4 + 21 + 12);
    BOOST_TEST(r.all() == 9);
    BOOST_REQUIRE(r.rows.size() == 4u);
    for (const auto& row : r.rows) BOOST_TEST(row.data.size() == 37u);
    // The bookmark of a row reads its record.
    BOOKMARK bm = {{}, 0};
    memcpy(bm.val, &r.rows[2].position, 4);
    d.t->seekByBookmark(bm);
    BOOST_REQUIRE_EQUAL(d.t->stat(), 0);
    BOOST_TEST(d.t->getFVint(_T("id")) == 38);

    // Through the table: the selected fields read as stored, the others as
    // empty; the selection is what the table reports.
    d.t->setKeyNum(0);
    d.t->setQuery(&q);
    BOOST_TEST(d.t->getCurProcFieldCount() == 3);
    BOOST_TEST(d.t->getCurProcFieldIndex(1) == 4);
    int i = 36;
    for (d.t->findFirst(); d.t->stat() == 0; d.t->findNext(), ++i)
    {
        const person& p = d.rows[(size_t)i];
        BOOST_TEST(d.t->getFVint(_T("id")) == p.id);
        BOOST_TEST(U8(d.t->getFVstr(_T("note"))) == p.note);
        BOOST_TEST(U8(d.t->getFVstr(_T("city"))) == p.city);
        BOOST_TEST(d.t->getFVint(_T("score")) == 0);
        BOOST_TEST(U8(d.t->getFVstr(_T("name"))) == "");
        BOOKMARK cur = d.t->bookmarkFindCurrent();
        BOOST_TEST(!cur.empty);
    }
    BOOST_TEST(i == 40);
}

BOOST_AUTO_TEST_CASE(limits_pace_the_requests)
{
    peopleDb d;
    query q;
    cond(q, _T("grp"), _T("<"), _T("2"));
    q.reject(0).limit(6);
    d.first();
    filteredRead r(d.t.t, q);
    BOOST_TEST(r.all() == 9);
    BOOST_TEST(r.idsOfWholeRecords() == d.where([](const person& p) { return p.grp < 2; }),
               boost::test_tools::per_element());
    // 20 matches in batches of 6: 6, 6, 6, 2.
    BOOST_TEST(r.calls == 4);
    BOOST_TEST(r.statuses == (std::vector<short>{0, 0, 0, 9}), boost::test_tools::per_element());

    // Stop at the limit: the read ends with the limit's records.
    query s;
    cond(s, _T("grp"), _T("<"), _T("2"));
    s.reject(0).limit(5).stopAtLimit(true);
    d.first();
    filteredRead once(d.t.t, s);
    BOOST_TEST(once.all() == 60);
    BOOST_TEST(once.idsOfWholeRecords() == (std::vector<int>{0, 1, 4, 5, 8}), boost::test_tools::per_element());
    BOOST_TEST(once.calls == 1);
}

BOOST_AUTO_TEST_CASE(reject_counts_end_a_read)
{
    peopleDb d;
    d.t->setKeyNum(0);
    // ids 0..9 match, 10.. do not: with reject 1 the first miss ends it.
    query q;
    cond(q, _T("id"), _T("<"), _T("10"));
    q.reject(1);
    BOOST_TEST(found(d.t.t, q).size() == 10u);

    // grp = 0 matches every fourth record: three misses in a row are
    // allowed with reject 4, not with reject 3.
    for (int reject : {3, 4})
    {
        BOOST_TEST_CONTEXT("reject " << reject)
        {
            query g;
            cond(g, _T("grp"), _T("="), _T("0"));
            g.reject(reject);
            auto ids = found(d.t.t, g);
            BOOST_TEST(ids.size() == (reject == 3 ? 1u : 10u));
        }
    }
}

BOOST_AUTO_TEST_CASE(directions_and_physical_order)
{
    peopleDb d;
    // Backward by key 0 from the last record.
    query q;
    cond(q, _T("city"), _T("="), _T("Oslo"));
    q.reject(0).direction(nstable::findBackward).limit(7);
    d.t->setKeyNum(0);
    auto expect = d.where([](const person& p) { return p.city == "Oslo"; });
    std::reverse(expect.begin(), expect.end());
    BOOST_TEST(found(d.t.t, q, true) == expect, boost::test_tools::per_element());
    d.t->seekLast();
    filteredRead back(d.t.t, q);
    BOOST_TEST(back.operation() == 37);
    BOOST_TEST(back.all() == 9);
    BOOST_TEST(back.idsOfWholeRecords() == expect, boost::test_tools::per_element());

    // Physical order (key number -1), forward, in batches of two.
    query s;
    cond(s, _T("score"), _T("<"), _T("-15"));
    s.reject(0).limit(2);
    d.t->setKeyNum(-1);
    BOOST_TEST(found(d.t.t, s) == (std::vector<int>{0, 1, 2, 3, 4}), boost::test_tools::per_element());
    d.first(-1);
    filteredRead phys(d.t.t, s);
    BOOST_TEST(phys.operation() == 38);
    BOOST_TEST(phys.all() == 9);
    BOOST_TEST(phys.calls == 3);

    // A find from a key value: forward from id 30.
    d.t->setKeyNum(0);
    query all;
    all.reject(0);
    d.t->setQuery(&all);
    d.t->clearBuffer();
    d.t->setFV(_T("id"), 30);
    std::vector<int> ids;
    for (d.t->find(nstable::findForward); d.t->stat() == 0; d.t->findNext()) ids.push_back(d.t->getFVint(_T("id")));
    BOOST_TEST(ids.size() == 10u);
    BOOST_TEST(ids.front() == 30);
}

BOOST_AUTO_TEST_CASE(counts_through_the_filter)
{
    peopleDb d;
    query q;
    cond(q, _T("name"), _T("="), _T("ann"));
    q.reject(0).bookmarkAlso(true);
    // At the wire: rows of bookmarks without data.
    d.first();
    filteredRead r(d.t.t, q);
    r.f.addFlags(filter::FILTER_COUNT_ONLY);
    BOOST_TEST(r.all() == 9);
    BOOST_TEST(r.rows.size() == 14u);
    for (const auto& row : r.rows) BOOST_TEST(row.data.empty());
    // Through the table: the count, and the table back where it stood.
    d.t->setKeyNum(0);
    d.t->setQuery(&q);
    d.t->seekFirst();
    d.t->seekNext();
    BOOST_TEST(d.t->recordCount(false) == 14u);
    BOOST_TEST(d.t->stat() == 0);
    BOOST_TEST(d.t->bookmarksCount() == 14u);
    BOOST_TEST(d.t->getFVint(_T("id")) == 1);
}

BOOST_AUTO_TEST_CASE(a_request_longer_than_its_answer_area)
{
    peopleDb d;
    // Limit 1 and many terms: the request outgrows the room of one row.
    query q;
    cond(q, _T("id"), _T(">"), _T("-1"));
    for (int i = 0; i < 8; ++i) cond(q, _T("and"), _T("score"), _T(">"), _T("-100"));
    q.reject(0).limit(1);
    d.first();
    filteredRead r(d.t.t, q);
    BOOST_TEST(r.batch(true) == 0);
    BOOST_TEST(r.idsOfWholeRecords() == std::vector<int>{0});
    d.t->setKeyNum(0);
    BOOST_TEST(found(d.t.t, q).size() == 40u);
}

BOOST_AUTO_TEST_SUITE_END()
