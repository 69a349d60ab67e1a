#define BOOST_TEST_MODULE local_client
#include "clientFixture.h"

#include <algorithm>
#include <random>
#include <strings.h>

using namespace clientlocal;

namespace
{

// A people table of n records in a shuffled insertion order.
struct peopleTable
{
    localDatabase l;
    tableRef t{nullptr};
    std::vector<person> rows; // in insertion order

    explicit peopleTable(int n, unsigned seed = 3)
    {
        BOOST_REQUIRE_EQUAL(l.define(1, "people", PEOPLE_FIELDS, PEOPLE_KEYS), 0);
        t.t = l.open("people");
        static const char* names[] = {"ann", "Bob", "carl", "ANN", "bob", "dora"};
        static const char* cities[] = {"Oslo", "Rome", "Bern", "Kyiv"};
        std::mt19937 rng(seed);
        std::vector<int> ids;
        for (int i = 0; i < n; ++i) ids.push_back(i * 3 - 20);
        std::shuffle(ids.begin(), ids.end(), rng);
        for (int i = 0; i < n; ++i)
        {
            person p{ids[i], names[rng() % 6], (int)(rng() % 3), (int)(rng() % 9) - 4,
                     std::string(rng() % 20, 'n'), cities[rng() % 4]};
            BOOST_REQUIRE_EQUAL(insertPerson(t.t, p), 0);
            rows.push_back(p);
        }
    }

    // The ids in the order of a key; duplicates in insertion order.
    std::vector<int> expected(int key) const
    {
        std::vector<person> v = rows;
        std::stable_sort(v.begin(), v.end(), [key](const person& a, const person& b) {
            switch (key)
            {
            case 0: return a.id < b.id;
            case 1: return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
            case 2: return a.grp != b.grp ? a.grp < b.grp : a.score < b.score;
            default: return a.city < b.city;
            }
        });
        std::vector<int> out;
        for (const person& p : v) out.push_back(p.id);
        return out;
    }
    std::vector<int> physical() const
    {
        std::vector<int> out;
        for (const person& p : rows) out.push_back(p.id);
        return out;
    }
    void seekId(int id)
    {
        t->setKeyNum(0);
        t->clearBuffer();
        t->setFV(_T("id"), id);
        t->seek();
        BOOST_REQUIRE_EQUAL(t->stat(), 0);
    }
};

std::vector<int> reversed(std::vector<int> v)
{
    std::reverse(v.begin(), v.end());
    return v;
}

} // namespace

BOOST_AUTO_TEST_SUITE(schema_tables)

BOOST_AUTO_TEST_CASE(definitions_persist_in_the_schema_table)
{
    localDatabase l;
    BOOST_REQUIRE_EQUAL(l.define(1, "people", PEOPLE_FIELDS, PEOPLE_KEYS), 0);
    BOOST_REQUIRE_EQUAL(l.define(2, "orders", {{"no", ft_autoinc, 4}, {"who", ft_integer, 4}, {"what", ft_zstring, 30}},
                                 {{{0}, 0}, {{1}, SEG_DUPLICATES | SEG_CHANGEABLE}}),
                        0);
    {
        tableRef o(l.open("orders"));
        for (int i = 0; i < 3; ++i)
        {
            o->clearBuffer();
            o->setFV(_T("who"), 7 - i);
            o->setFV(_T("what"), _T("thing"));
            o->insert();
            BOOST_REQUIRE_EQUAL(o->stat(), 0);
        }
    }
    l.db->close();

    // A second handle opens the same database and finds the definitions,
    // the files and the records.
    testDatabase* other = testDatabase::make();
    BOOST_REQUIRE(other->open(T(l.schemaPath.c_str()).c_str()));
    dbdef* d = other->dbDef();
    BOOST_TEST(d->tableCount() == 2);
    BOOST_TEST(d->tableNumByName(_T("orders")) == 2);
    const tabledef* td = d->tableDefs(1);
    BOOST_REQUIRE(td);
    BOOST_TEST(td->fieldCount == 6);
    BOOST_TEST(td->keyCount == 4);
    BOOST_TEST(td->recordLen == 4 + 16 + 2 + 2 + 21 + 12);
    table* o = other->openTable(_T("orders"));
    BOOST_REQUIRE(o);
    o->setKeyNum(1);
    o->seekFirst();
    BOOST_REQUIRE_EQUAL(o->stat(), 0);
    // auto-increment numbers were given in insertion order
    BOOST_TEST(o->getFVint(_T("who")) == 5);
    BOOST_TEST(o->getFVint(_T("no")) == 3);
    BOOST_TEST(U8(o->getFVstr(_T("what"))) == "thing");
    BOOST_TEST(o->recordCount() == 3u);
    o->release();
    other->release();
}

BOOST_AUTO_TEST_CASE(a_clone_outlives_its_original)
{
    // The clone shares the catalogue, whose schema table was opened through
    // the original's handle. Once the original is gone (destroyed, or closed
    // first) the clone keeps the definitions it has, and the catalogue's
    // calls answer with a status instead of reaching the freed handle, also
    // when the clone lets go of the catalogue last.
    for (const bool closedFirst : {false, true})
    {
        BOOST_TEST_CONTEXT("closed first " << closedFirst)
        {
            localDatabase l;
            BOOST_REQUIRE_EQUAL(l.define(1, "people", PEOPLE_FIELDS, PEOPLE_KEYS), 0);
            database* c = l.db->clone();
            BOOST_REQUIRE(c);
            dbdef* d = c->dbDef();
            BOOST_REQUIRE(d == l.def());
            if (closedFirst) l.db->close();
            database::destroy(l.db);
            l.db = nullptr;
            BOOST_TEST(d->tableNumByName(_T("people")) == 1);
            d->reopen(0);
            BOOST_TEST(d->stat() != 0);
            c->close();
            c->release();
        }
    }
}

BOOST_AUTO_TEST_CASE(navigation_by_every_key_and_by_steps)
{
    peopleTable p(60);
    table* t = p.t.t;
    for (int key = 0; key < 4; ++key)
    {
        BOOST_TEST_CONTEXT("key " << key)
        {
            t->setKeyNum((char)key);
            short end = 0;
            auto fwd = ids(t, [&] { t->seekFirst(); }, [&] { t->seekNext(); }, end);
            BOOST_TEST(fwd == p.expected(key), boost::test_tools::per_element());
            BOOST_TEST(end == 9);
            auto back = ids(t, [&] { t->seekLast(); }, [&] { t->seekPrev(); }, end);
            BOOST_TEST(back == reversed(p.expected(key)), boost::test_tools::per_element());
            BOOST_TEST(end == 9);
        }
    }
    short end = 0;
    auto steps = ids(t, [&] { t->stepFirst(); }, [&] { t->stepNext(); }, end);
    BOOST_TEST(steps == p.physical(), boost::test_tools::per_element());
    BOOST_TEST(end == 9);
    steps = ids(t, [&] { t->stepLast(); }, [&] { t->stepPrev(); }, end);
    BOOST_TEST(steps == reversed(p.physical()), boost::test_tools::per_element());

    // Seeks by value on a key of two segments: the first grp 1 record with
    // a score of at least 0.
    t->setKeyNum(2);
    t->clearBuffer();
    t->setFV(_T("grp"), 1);
    t->setFV(_T("score"), 0);
    t->seekGreater(true);
    BOOST_REQUIRE_EQUAL(t->stat(), 0);
    auto order = p.expected(2);
    auto it = std::find_if(order.begin(), order.end(), [&](int id) {
        auto r = std::find_if(p.rows.begin(), p.rows.end(), [&](const person& x) { return x.id == id; });
        return r->grp > 1 || (r->grp == 1 && r->score >= 0);
    });
    BOOST_REQUIRE(it != order.end());
    BOOST_TEST(t->getFVint(_T("id")) == *it);
    // The record read carries every field back.
    p.seekId(p.rows[7].id);
    person back = readPerson(t);
    BOOST_TEST(back.name == p.rows[7].name);
    BOOST_TEST(back.note == p.rows[7].note);
    BOOST_TEST(back.city == p.rows[7].city);
    BOOST_TEST(back.score == p.rows[7].score);
}

BOOST_AUTO_TEST_CASE(bookmarks_and_percentages)
{
    peopleTable p(41);
    table* t = p.t.t;
    p.seekId(p.rows[10].id);
    BOOKMARK bm = t->bookmark();
    BOOST_REQUIRE_EQUAL(t->stat(), 0);
    BOOST_TEST(t->bookmarkLen() == 4);
    t->seekFirst();
    t->seekByBookmark(bm);
    BOOST_REQUIRE_EQUAL(t->stat(), 0);
    BOOST_TEST(t->getFVint(_T("id")) == p.rows[10].id);
    // The key path goes on from the record read by bookmark.
    t->seekNext();
    auto order = p.expected(0);
    auto at = std::find(order.begin(), order.end(), p.rows[10].id);
    BOOST_TEST(t->getFVint(_T("id")) == *(at + 1));

    // Percentages on key 0: the middle record is at about 50 %, and the
    // percentage read back leads to the same record.
    t->setKeyNum(0);
    t->seekByPercentage(5000);
    BOOST_REQUIRE_EQUAL(t->stat(), 0);
    const int middle = t->getFVint(_T("id"));
    BOOST_TEST(std::abs((int)(std::find(order.begin(), order.end(), middle) - order.begin()) - 20) <= 1);
    const int pc = t->getPercentage();
    BOOST_REQUIRE_EQUAL(t->stat(), 0);
    BOOST_TEST(std::abs(pc - 5000) <= 250);
    t->seekFirst();
    t->seekByPercentage(pc);
    BOOST_TEST(t->getFVint(_T("id")) == middle);
    t->seekByPercentage(0);
    BOOST_TEST(t->getFVint(_T("id")) == order.front());
    t->seekByPercentage(10000);
    BOOST_TEST(t->getFVint(_T("id")) == order.back());
    // A bookmark of a deleted record names nothing.
    p.seekId(p.rows[3].id);
    BOOKMARK gone = t->bookmark();
    t->del();
    BOOST_REQUIRE_EQUAL(t->stat(), 0);
    t->seekByBookmark(gone);
    BOOST_TEST(t->stat() == 43);
}

BOOST_AUTO_TEST_CASE(update_and_delete)
{
    peopleTable p(20);
    table* t = p.t.t;
    // Changing the key field moves the record in its key.
    p.seekId(p.rows[0].id);
    t->setFV(_T("id"), 1000);
    t->setFV(_T("note"), _T("changed"));
    t->update();
    BOOST_REQUIRE_EQUAL(t->stat(), 0);
    t->seekLast();
    BOOST_TEST(t->getFVint(_T("id")) == 1000);
    BOOST_TEST(U8(t->getFVstr(_T("note"))) == "changed");
    // A duplicate in the unique key is refused and changes nothing.
    t->setFV(_T("id"), p.rows[1].id);
    t->update();
    BOOST_TEST(t->stat() == 5);
    p.seekId(1000);
    // Delete, then the neighbours close up.
    p.seekId(p.rows[5].id);
    t->del();
    BOOST_REQUIRE_EQUAL(t->stat(), 0);
    t->clearBuffer();
    t->setFV(_T("id"), p.rows[5].id);
    t->seek();
    BOOST_TEST(t->stat() == 4);
    BOOST_TEST(t->recordCount() == 19u);
    // An update without a current record.
    table* fresh = p.l.db->openTable(_T("people"));
    BOOST_REQUIRE(fresh);
    fresh->update();
    BOOST_TEST(fresh->stat() == 8);
    fresh->release();
}

BOOST_AUTO_TEST_CASE(transactions_commit_and_abort)
{
    localDatabase l;
    BOOST_REQUIRE_EQUAL(l.define(1, "people", PEOPLE_FIELDS, PEOPLE_KEYS), 0);
    BOOST_REQUIRE_EQUAL(l.define(2, "log", {{"no", ft_integer, 4}, {"what", ft_zstring, 20}}, {{{0}, 0}}), 0);
    tableRef t(l.open("people"));
    tableRef g(l.open("log"));
    auto logLine = [&](int no) {
        g->clearBuffer();
        g->setFV(_T("no"), no);
        g->setFV(_T("what"), _T("added"));
        g->insert();
        return g->stat();
    };

    l.db->beginTrn();
    BOOST_REQUIRE_EQUAL(l.db->stat(), 0);
    BOOST_REQUIRE_EQUAL(insertPerson(t.t, {1, "ann", 0, 0, "", "Oslo"}), 0);
    BOOST_REQUIRE_EQUAL(logLine(1), 0);
    // Inside the transaction its own writes are seen.
    BOOST_TEST(t->recordCount() == 1u);
    l.db->abortTrn();
    BOOST_REQUIRE_EQUAL(l.db->stat(), 0);
    BOOST_TEST(t->recordCount() == 0u);
    BOOST_TEST(g->recordCount() == 0u);

    l.db->beginTrn();
    BOOST_REQUIRE_EQUAL(insertPerson(t.t, {2, "bob", 0, 0, "", "Rome"}), 0);
    BOOST_REQUIRE_EQUAL(logLine(2), 0);
    l.db->endTrn();
    BOOST_REQUIRE_EQUAL(l.db->stat(), 0);
    BOOST_TEST(t->recordCount() == 1u);
    BOOST_TEST(g->recordCount() == 1u);
    t->setKeyNum(0);
    t->seekFirst();
    BOOST_TEST(t->getFVint(_T("id")) == 2);

    // Updates and deletes are undone as a whole.
    l.db->beginTrn();
    t->setFV(_T("name"), _T("zed"));
    t->update();
    BOOST_REQUIRE_EQUAL(t->stat(), 0);
    g->setKeyNum(0);
    g->seekFirst();
    g->del();
    BOOST_REQUIRE_EQUAL(g->stat(), 0);
    l.db->abortTrn();
    t->seekFirst();
    BOOST_TEST(U8(t->getFVstr(_T("name"))) == "bob");
    BOOST_TEST(g->recordCount() == 1u);
}

BOOST_AUTO_TEST_CASE(two_handles_lock_each_other_out)
{
    localDatabase l;
    BOOST_REQUIRE_EQUAL(l.define(1, "people", PEOPLE_FIELDS, PEOPLE_KEYS), 0);
    tableRef a(l.open("people"));
    for (int i = 1; i <= 3; ++i) BOOST_REQUIRE_EQUAL(insertPerson(a.t, {i, "p", 0, 0, "", "x"}), 0);

    testDatabase* second = testDatabase::make();
    second->setLockWaitCount(0);
    second->setLockWaitTime(0);
    BOOST_REQUIRE(second->open(T(l.schemaPath.c_str()).c_str()));
    table* b = second->openTable(_T("people"));
    BOOST_REQUIRE(b);

    // A record lock of one handle: the other may read the record but not
    // lock, change or delete it.
    a->setKeyNum(0);
    a->seekFirst(200);
    BOOST_REQUIRE_EQUAL(a->stat(), 0);
    b->setKeyNum(0);
    b->seekFirst();
    BOOST_TEST(b->stat() == 0);
    b->seekFirst(200);
    BOOST_TEST(b->stat() == 84);
    b->seekFirst();
    b->setFV(_T("name"), _T("other"));
    b->update();
    BOOST_TEST(b->stat() == 84);
    b->del();
    BOOST_TEST(b->stat() == 84);
    // The other records are free; the unlock frees the first.
    b->seekNext(200);
    BOOST_TEST(b->stat() == 0);
    b->unlock();
    a->unlock();
    b->seekFirst();
    b->update();
    BOOST_TEST(b->stat() == 0);

    // A transaction of one handle holds the folder's writer: the other
    // cannot write until it ends.
    l.db->beginTrn();
    BOOST_REQUIRE_EQUAL(insertPerson(a.t, {10, "t", 0, 0, "", "x"}), 0);
    BOOST_TEST(insertPerson(b, {11, "u", 0, 0, "", "x"}) == 85);
    second->beginTrn();
    BOOST_TEST(second->stat() == 0);
    BOOST_TEST(insertPerson(b, {11, "u", 0, 0, "", "x"}) == 85);
    second->abortTrn();
    l.db->endTrn();
    BOOST_REQUIRE_EQUAL(l.db->stat(), 0);
    BOOST_TEST(insertPerson(b, {11, "u", 0, 0, "", "x"}) == 0);
    BOOST_TEST(a->recordCount() == 5u);

    // An exclusive open keeps the other handle out of the file.
    table* c = second->openTable(_T("people"), -4);
    BOOST_TEST(!c);
    BOOST_TEST(second->stat() == 85);
    b->release();
    second->release();
}

BOOST_AUTO_TEST_SUITE_END()
