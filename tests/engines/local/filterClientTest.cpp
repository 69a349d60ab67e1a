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
            d.first(1); // by name: a key the conditions do not follow
            filteredRead r(d.t.t, q);
            BOOST_TEST(r.all() == 9);
            auto got = r.idsOfWholeRecords();
            std::sort(got.begin(), got.end());
            BOOST_TEST(got == d.where(c.expected), boost::test_tools::per_element());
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
    d.first();
    filteredRead r(d.t.t, q);
    BOOST_TEST(r.f.resultRowLen() == 4 + 21 + 12);
    BOOST_TEST(r.all() == 9);
    BOOST_REQUIRE(r.rows.size() == 4u);
    // Each row: id (4 bytes), note (LString of 21), city (ZString of 12).
    const fielddef* fds = d.t->tableDef()->fieldDefs();
    for (size_t i = 0; i < r.rows.size(); ++i)
    {
        const auto& row = r.rows[i].data;
        BOOST_REQUIRE(row.size() == 37u);
        // Placed at the fields' positions, the row reads as the record did.
        d.t->clearBuffer();
        unsigned char* rec = (unsigned char*)d.t->data();
        memcpy(rec + fds[0].pos, row.data(), 4);
        memcpy(rec + fds[4].pos, row.data() + 4, 21);
        memcpy(rec + fds[5].pos, row.data() + 25, 12);
        const person& p = d.rows[36 + i];
        BOOST_TEST(d.t->getFVint(_T("id")) == p.id);
        BOOST_TEST(U8(d.t->getFVstr(_T("note"))) == p.note);
        BOOST_TEST(U8(d.t->getFVstr(_T("city"))) == p.city);
    }
    // The bookmark of a row reads its record.
    BOOKMARK bm = {{}, 0};
    memcpy(bm.val, &r.rows[2].position, 4);
    d.t->seekByBookmark(bm);
    BOOST_REQUIRE_EQUAL(d.t->stat(), 0);
    BOOST_TEST(d.t->getFVint(_T("id")) == 38);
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
    // ids 0..9 match, 10.. do not: with reject 1 the first miss ends it.
    query q;
    cond(q, _T("id"), _T("<"), _T("10"));
    q.reject(1);
    d.first();
    filteredRead r(d.t.t, q);
    BOOST_TEST(r.all() == 60);
    BOOST_TEST(r.rows.size() == 10u);

    // grp = 0 matches every fourth record: three misses in a row are
    // allowed with reject 4, not with reject 3.
    for (int reject : {3, 4})
    {
        BOOST_TEST_CONTEXT("reject " << reject)
        {
            query g;
            cond(g, _T("grp"), _T("="), _T("0"));
            g.reject(reject);
            d.first();
            filteredRead gr(d.t.t, g);
            const short st = gr.all();
            BOOST_TEST(st == (reject == 3 ? 60 : 9));
            BOOST_TEST(gr.rows.size() == (reject == 3 ? 1u : 10u));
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
    d.t->seekLast();
    filteredRead back(d.t.t, q);
    BOOST_TEST(back.operation() == 37);
    BOOST_TEST(back.all() == 9);
    auto expect = d.where([](const person& p) { return p.city == "Oslo"; });
    std::reverse(expect.begin(), expect.end());
    BOOST_TEST(back.idsOfWholeRecords() == expect, boost::test_tools::per_element());

    // Physical order (key number -1), forward.
    query s;
    cond(s, _T("score"), _T("<"), _T("-15"));
    s.reject(0).limit(2);
    d.first(-1);
    filteredRead phys(d.t.t, s);
    BOOST_TEST(phys.operation() == 38);
    BOOST_TEST(phys.all() == 9);
    BOOST_TEST(phys.idsOfWholeRecords() == (std::vector<int>{0, 1, 2, 3, 4}), boost::test_tools::per_element());
}

BOOST_AUTO_TEST_CASE(counting_rows_carry_bookmarks_only)
{
    peopleDb d;
    query q;
    cond(q, _T("name"), _T("="), _T("ann"));
    q.reject(0);
    d.first();
    filteredRead r(d.t.t, q);
    r.f.addFlags(filter::FILTER_COUNT_ONLY);
    BOOST_TEST(r.all() == 9);
    BOOST_TEST(r.rows.size() == 14u);
    for (const auto& row : r.rows) BOOST_TEST(row.data.empty());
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
}

BOOST_AUTO_TEST_SUITE_END()
