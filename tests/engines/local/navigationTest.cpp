#define BOOST_TEST_MODULE local_engine
#include "localEngineFixture.h"

#include <map>
#include <random>
#include <strings.h>

using namespace localtest;

namespace
{

// A people file with records in a known insertion order.
struct peopleFile
{
    testsupport::tempDir dir{"qmlocal"};
    dbHandle db;
    std::string path = dir.path() + "/people.dat";
    tableRef t{db.get(), sizeof(person)};
    std::vector<person> rows; // in insertion order

    peopleFile()
    {
        BOOST_REQUIRE_EQUAL(createFile(db.get(), path, peopleSpec()), 0);
        BOOST_REQUIRE_EQUAL(openFile(t.t, path), 0);
    }
    void add(const person& p)
    {
        BOOST_REQUIRE_EQUAL(insert(t.t, p), 0);
        rows.push_back(p);
    }
    void addMany(int n, unsigned seed)
    {
        static const char* names[] = {"ann", "Bob", "carl", "ANN", "bob", "dora", "Eve", "al"};
        std::mt19937 rng(seed);
        std::vector<int> ids;
        for (int i = 0; i < n; ++i) ids.push_back(i * 7 - 60);
        std::shuffle(ids.begin(), ids.end(), rng);
        for (int i = 0; i < n; ++i)
            add(makePerson(ids[i], names[rng() % 8], (uint16_t)(rng() % 4), (int16_t)((int)(rng() % 11) - 5)));
    }
    // The ids in the order of a key, duplicates in insertion order.
    std::vector<int> expected(int key) const
    {
        std::vector<person> v;
        for (const person& p : rows)
            if (key != 3 || p.score != 0) v.push_back(p);
        std::stable_sort(v.begin(), v.end(), [key](const person& a, const person& b) {
            switch (key)
            {
            case 0: return a.id < b.id;
            case 1: return strncasecmp(a.name, b.name, 16) < 0;
            case 2: return a.grp != b.grp ? a.grp < b.grp : a.score > b.score;
            default: return a.score < b.score;
            }
        });
        std::vector<int> ids;
        for (const person& p : v) ids.push_back(p.id);
        return ids;
    }
    std::vector<int> physical() const
    {
        std::vector<int> ids;
        for (const person& p : rows) ids.push_back(p.id);
        return ids;
    }
};

std::vector<int> reversed(std::vector<int> v)
{
    std::reverse(v.begin(), v.end());
    return v;
}

} // namespace

BOOST_AUTO_TEST_SUITE(navigation)

BOOST_AUTO_TEST_CASE(every_key_forward_and_backward)
{
    peopleFile f;
    f.addMany(60, 11);
    recTable* t = f.t.t;
    for (int key = 0; key < 4; ++key)
    {
        BOOST_TEST_CONTEXT("key " << key)
        {
            t->setKeyNum((char)key);
            short end = 0;
            std::vector<int> fwd = collect(t, [&] { t->seekFirst(); }, [&] { t->seekNext(); }, end);
            BOOST_TEST(fwd == f.expected(key), boost::test_tools::per_element());
            BOOST_TEST(end == 9);
            std::vector<int> back = collect(t, [&] { t->seekLast(); }, [&] { t->seekPrev(); }, end);
            BOOST_TEST(back == reversed(f.expected(key)), boost::test_tools::per_element());
            BOOST_TEST(end == 9);
        }
    }
    short end = 0;
    std::vector<int> steps = collect(t, [&] { t->stepFirst(); }, [&] { t->stepNext(); }, end);
    BOOST_TEST(steps == f.physical(), boost::test_tools::per_element());
    BOOST_TEST(end == 9);
    steps = collect(t, [&] { t->stepLast(); }, [&] { t->stepPrev(); }, end);
    BOOST_TEST(steps == reversed(f.physical()), boost::test_tools::per_element());
}

BOOST_AUTO_TEST_CASE(seeks_by_value)
{
    peopleFile f;
    for (int id : {10, 20, 30}) f.add(makePerson(id, "x", 1, 1));
    recTable* t = f.t.t;
    t->setKeyNum(0);
    struct row
    {
        int op;
        int32_t value;
        short status;
        int32_t id;
    } cases[] = {
        {5, 20, 0, 20}, {5, 25, 4, 0},  {8, 20, 0, 30}, {8, 30, 9, 0},  {9, 20, 0, 20},
        {9, 21, 0, 30}, {9, 31, 9, 0},  {10, 20, 0, 10}, {10, 10, 9, 0}, {11, 20, 0, 20},
        {11, 19, 0, 10}, {11, 9, 9, 0}, {8, -100, 0, 10}, {11, 1000, 0, 30},
    };
    for (const row& c : cases)
    {
        BOOST_TEST_CONTEXT("op " << c.op << " value " << c.value)
        {
            put(t, makePerson(0, "", 0, 0));
            memcpy(t->key, &c.value, 4);
            t->sendKeyLen = 4;
            if (c.op == 5) t->seek();
            else if (c.op == 8 || c.op == 9) t->seekGreater(c.op == 9);
            else t->seekLessThan(c.op == 11);
            BOOST_TEST(t->stat() == c.status);
            if (c.status == 0)
            {
                BOOST_TEST(current(t).id == c.id);
                int32_t k;
                memcpy(&k, t->key, 4);
                BOOST_TEST(k == c.id); // the key buffer holds the record's key value
            }
        }
    }
}

// An equal seek on a key without duplicates finds the entry of its value
// in the key's own order: a case-insensitive text finds the stored spelling
// and hands it back in the key buffer, a descending integer and a key of two
// segments find their value, and a value between two others finds nothing
// and leaves the cursor where it stood.
BOOST_AUTO_TEST_CASE(equal_seeks_on_keys_without_duplicates)
{
    testsupport::tempDir dir{"qmlocal"};
    dbHandle db;
    const std::string path = dir.path() + "/unique.dat";
    // key 0: name, case-insensitive; key 1: id descending; key 2: grp and score
    BOOST_REQUIRE_EQUAL(createFile(db.get(), path,
                                   makeSpec({{ft_integer, 4}, {ft_string, 16}, {ft_uinteger, 2}, {ft_integer, 2}},
                                            {{{1, SEG_EXT | SEG_CHANGEABLE | SEG_CASE_INSENSITIVE}},
                                             {{0, SEG_EXT | SEG_CHANGEABLE | SEG_DESCENDING}},
                                             {{2, SEG_EXT | SEG_CHANGEABLE | SEG_SEGMENTED},
                                              {3, SEG_EXT | SEG_CHANGEABLE}}})),
                        0);
    tableRef t(db.get(), sizeof(person));
    BOOST_REQUIRE_EQUAL(openFile(t.t, path), 0);
    const person rows[] = {makePerson(10, "Ann", 1, 5), makePerson(20, "bob", 1, 7), makePerson(30, "Carl", 2, 5)};
    for (const person& r : rows) BOOST_REQUIRE_EQUAL(insert(t.t, r), 0);

    struct row
    {
        int key;
        std::vector<unsigned char> value;
        short status;
        int32_t id;   // the record found, or the one after the record the cursor stays on
    };
    auto text = [](const char* s) {
        std::vector<unsigned char> v(16, 0);
        memcpy(v.data(), s, strlen(s));
        return v;
    };
    auto bytes = [](std::initializer_list<int> b) { return std::vector<unsigned char>(b.begin(), b.end()); };
    const row cases[] = {
        {0, text("ANN"), 0, 10},   {0, text("Bob"), 0, 20},      {0, text("bo"), 4, 30},
        {0, text("carl"), 0, 30},  {1, bytes({20, 0, 0, 0}), 0, 20}, {1, bytes({25, 0, 0, 0}), 4, 10},
        {1, bytes({30, 0, 0, 0}), 0, 30}, {2, bytes({1, 0, 7, 0}), 0, 20}, {2, bytes({1, 0, 6, 0}), 4, 30},
        {2, bytes({2, 0, 5, 0}), 0, 30},
    };
    for (const row& c : cases)
    {
        BOOST_TEST_CONTEXT("key " << c.key << " case status " << c.status << " id " << c.id)
        {
            t->setKeyNum((char)c.key);
            memcpy(t->key, c.value.data(), c.value.size());
            t->sendKeyLen = (unsigned short)c.value.size();
            t->seek();
            BOOST_TEST(t->stat() == c.status);
            if (c.status == 0)
            {
                BOOST_TEST(current(t.t).id == c.id);
                const person& stored = *std::find_if(std::begin(rows), std::end(rows),
                                                     [&](const person& r) { return r.id == c.id; });
                if (c.key == 0) BOOST_TEST(memcmp(t->key, stored.name, 16) == 0);
            }
            else
            {
                // Nothing was found: the next record in the key comes after
                // the one the cursor stood on before.
                t->seekNext();
                BOOST_TEST(t->stat() == 0);
                BOOST_TEST(current(t.t).id == c.id);
            }
        }
    }
}

BOOST_AUTO_TEST_CASE(duplicates_in_insertion_order)
{
    peopleFile f;
    f.add(makePerson(1, "ann", 0, 1));
    f.add(makePerson(2, "bob", 0, 1));
    f.add(makePerson(3, "ANN", 0, 1));
    f.add(makePerson(4, "Ann", 0, 1));
    recTable* t = f.t.t;
    t->setKeyNum(1);
    t->sendKeyLen = 16;
    memset(t->key, 0, sizeof(t->key));
    memcpy(t->key, "aNn", 3);
    t->seek();
    BOOST_TEST(t->stat() == 0);
    BOOST_TEST(current(t).id == 1);   // the first of the duplicates
    memcpy(t->key, "ann\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    t->seekLessThan(true);
    BOOST_TEST(current(t).id == 4);   // the last of them
    t->seekNext();
    BOOST_TEST(current(t).id == 2);
    memcpy(t->key, "ann\0\0\0\0\0\0\0\0\0\0\0\0", 16);
    t->seekGreater(false);
    BOOST_TEST(current(t).id == 2);   // past all of them
}

BOOST_AUTO_TEST_CASE(key_paths_switch_from_the_current_record)
{
    peopleFile f;
    f.addMany(20, 5);
    recTable* t = f.t.t;
    // A step, then next on key 0: continues from the stepped-to record.
    t->stepFirst();
    const int first = current(t).id;
    t->setKeyNum(0);
    t->seekNext();
    std::vector<int> order = f.expected(0);
    auto at = std::find(order.begin(), order.end(), first);
    BOOST_REQUIRE(at + 1 != order.end());
    BOOST_TEST(current(t).id == *(at + 1));
    // A record with a null key: next on that key has no place to go from.
    f.add(makePerson(500, "z", 0, 0));
    t->setKeyNum(0);
    int32_t id = 500;
    memcpy(t->key, &id, 4);
    t->sendKeyLen = 4;
    t->seek();
    BOOST_REQUIRE(t->stat() == 0);
    t->setKeyNum(3);
    t->seekNext();
    BOOST_TEST(t->stat() == 8);
}

BOOST_AUTO_TEST_CASE(bookmarks_and_percentages)
{
    peopleFile f;
    f.addMany(50, 7);
    recTable* t = f.t.t;
    t->setKeyNum(0);
    std::vector<int> order = f.expected(0);

    // A bookmark leads back to its record, and the key path goes on from it.
    t->seekFirst();
    t->seekNext();
    t->seekNext();
    BOOKMARK bm = t->bookmark();
    BOOST_REQUIRE(!bm.isEmpty());
    const int marked = current(t).id;
    t->seekLast();
    t->seekByBookmark(bm);
    BOOST_TEST(t->stat() == 0);
    BOOST_TEST(current(t).id == marked);
    t->seekNext();
    BOOST_TEST(current(t).id == order[3]);

    // A percentage read back leads to the same record, in key order and in
    // physical order.
    for (size_t i = 0; i < order.size(); i += 7)
    {
        int32_t id = order[i];
        memcpy(t->key, &id, 4);
        t->sendKeyLen = 4;
        t->setKeyNum(0);
        t->seek();
        int pc = t->getPercentage();
        BOOST_TEST(t->stat() == 0);
        BOOST_TEST(pc == (int)(i * 10000 / order.size()));
        t->seekLast();
        t->seekByPercentage(pc);
        BOOST_TEST(t->stat() == 0);
        BOOST_TEST(current(t).id == id);

        BOOKMARK b = t->bookmark();
        int ppc = t->getPercentage(b);
        BOOST_TEST(t->stat() == 0);
        t->setKeyNum(-1);
        t->seekByPercentage(ppc);
        BOOST_TEST(t->stat() == 0);
        BOOST_TEST(current(t).id == id);
    }
    t->setKeyNum(0);
    t->seekByPercentage(0);
    BOOST_TEST(current(t).id == order.front());
    t->seekByPercentage(10000);
    BOOST_TEST(current(t).id == order.back());

    // A bookmark of no record.
    BOOKMARK none = bm;
    uint32_t bad = 99999;
    memcpy(none.val, &bad, 4);
    t->seekByBookmark(none);
    BOOST_TEST(t->stat() == 43);
}

BOOST_AUTO_TEST_CASE(read_statuses)
{
    peopleFile f;
    recTable* t = f.t.t;
    t->setKeyNum(0);
    t->seekFirst();
    BOOST_TEST(t->stat() == 9);       // empty file
    t->stepFirst();
    BOOST_TEST(t->stat() == 9);
    t->stepNext();
    BOOST_TEST(t->stat() == 8);       // no current record
    f.add(makePerson(1, "a", 0, 1));
    t->setKeyNum(7);
    t->seekFirst();
    BOOST_TEST(t->stat() == 6);       // no key 7

    // A key buffer shorter than the key, a data buffer shorter than the record.
    t->setKeyNum(1);
    unsigned char small[8];
    unsigned char rec[sizeof(person)];
    unsigned int len = sizeof(rec);
    BOOST_TEST(t->call(12, rec, len, small, sizeof(small), 1) == 21);
    len = 10;
    unsigned char key[16];
    BOOST_TEST(t->call(12, rec, len, key, sizeof(key), 1) == 22);
    BOOST_TEST(len == 10u);
}

BOOST_AUTO_TEST_SUITE_END()
