// Blobs and multi-record inserts end to end: large, empty and null blob
// values written and read by single operations and by extended reads, and
// many records (with blobs) inserted in one call, a duplicate among them.

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/client/query.h>

using namespace clienttest;
using testsupport::T;

namespace
{

struct blobTable
{
    std::string name = dbName("qmc_blob");
    dbPtr db;
    table* tb = nullptr;
    blobTable()
    {
        createAndOpen(db, name);
        dbdef* def = db->dbDef();
        addTable(def, 1, "memo", "memo", 30)->primaryKeyNum = 0;
        addField(def, 1, 0, "id", ft_integer, 4);
        addField(def, 1, 1, "data", ft_myblob, 11)->setNullable(true, true);
        addField(def, 1, 2, "note", ft_mytext, 10)->setNullable(true, true);
        addField(def, 1, 3, "n", ft_integer, 4);
        addKey(def, 1, 0, {{0, 0x0102}});
        saveTable(def, 1);
        tb = db->openTable((short)1, 0, true);
        BOOST_REQUIRE(tb);
    }
    ~blobTable()
    {
        if (tb) tb->release();
        sql().dropDatabase(name);
    }
    std::string blob(short f) { return blob(tb, f); }
    static std::string blob(table* t, short f)
    {
        unsigned int size = 0;
        const void* p = t->getFVbin(f, size);
        return p ? std::string((const char*)p, size) : std::string();
    }
    std::string plain(const std::string& q) { return sqlValue(q); }
};

} // namespace

BOOST_FIXTURE_TEST_SUITE(blobs_and_bulk_inserts, blobTable)

BOOST_AUTO_TEST_CASE(large_empty_and_null_blobs)
{
    const std::string big = pattern(3 * 1024 * 1024 + 17, 1);
    const std::string small = pattern(100, 2);
    struct rec
    {
        int id;
        const std::string* data;
        const char* note;
    } recs[] = {{1, &big, "first"}, {2, nullptr, nullptr}, {3, &small, ""}};
    for (const rec& r : recs)
    {
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, r.id);
        if (r.data) tb->setFV((short)1, r.data->data(), (unsigned int)r.data->size());
        if (r.note) tb->setFV((short)2, T(r.note).c_str());
        tb->setFV((short)3, r.id * 10);
        BOOST_TEST(tb->insert() == 1, "record " << r.id);
    }
    BOOST_TEST(plain("SELECT LENGTH(data) FROM `" + name + "`.memo WHERE id = 1") == std::to_string(big.size()));
    BOOST_TEST(plain("SELECT data IS NULL FROM `" + name + "`.memo WHERE id = 2") == "1");
    BOOST_TEST(plain("SELECT note FROM `" + name + "`.memo WHERE id = 1") == "first");
    BOOST_TEST(plain("SELECT HEX(data) FROM `" + name + "`.memo WHERE id = 3") ==
               plain("SELECT HEX(UNHEX('" + wiretest::hex(small) + "'))"));

    for (const rec& r : recs)
    {
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, r.id);
        tb->seek();
        BOOST_REQUIRE_EQUAL(tb->stat(), 0);
        BOOST_TEST(tb->getFVNull((short)1) == !r.data);
        BOOST_TEST(blob(1) == (r.data ? *r.data : std::string()), "record " << r.id);
        BOOST_TEST(u8(tb->getFVstr((short)2)) == (r.note ? r.note : ""));
    }
    // An update replaces a large blob by a null one and back.
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 1);
    tb->seek();
    tb->setFVNull((short)1, true);
    tb->update();
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(plain("SELECT data IS NULL FROM `" + name + "`.memo WHERE id = 1") == "1");
    tb->setFV((short)1, small.data(), (unsigned int)small.size());
    tb->update();
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(plain("SELECT LENGTH(data) FROM `" + name + "`.memo WHERE id = 1") == "100");

    // Extended reads hand every row its own blob data, whole records and
    // selections alike.
    for (int selection = 0; selection < 2; ++selection)
    {
        query q;
        if (selection) q.select(_T("id"), _T("data"));
        q.queryString(_T("n >= 0")).reject(0);
        tb->setQuery(&q);
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, 1);
        int rows = 0;
        for (tb->find(table::findForward); tb->stat() == 0; tb->findNext(true), ++rows)
        {
            int id = tb->getFVint((short)0);
            BOOST_TEST(blob(1) == (id == 2 ? std::string() : small), "row " << id);
            BOOST_TEST(tb->getFVNull((short)1) == (id == 2));
        }
        BOOST_TEST(rows == 3);
        BOOST_TEST(tb->stat() == 9);
    }
}

// The values a statement fetches go into buffers that grow for a longer
// value: every later read, by the same statement or another one, takes its
// value whole into the buffer as it stands then.
BOOST_AUTO_TEST_CASE(reads_after_a_buffer_grew_take_their_values_whole)
{
    const size_t sizes[] = {900, 5000, 30, 70000, 1500, 0, 250000, 8};
    const int count = (int)(sizeof(sizes) / sizeof(sizes[0]));
    for (int i = 0; i < count; ++i)
    {
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, i + 1);
        const std::string v = pattern(sizes[i], i + 3);
        tb->setFV((short)1, v.data(), (unsigned int)v.size());
        tb->setFV((short)3, i);
        BOOST_REQUIRE(tb->insert() == 1);
    }
    // By key one after the other, then each step onward, then back.
    for (int i = 0; i < count; ++i)
    {
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, i + 1);
        tb->seek();
        BOOST_REQUIRE_EQUAL(tb->stat(), 0);
        BOOST_TEST(blob(1) == pattern(sizes[i], i + 3), "seek " << i + 1);
    }
    tb->seekFirst();
    for (int i = 0; i < count; ++i)
    {
        BOOST_REQUIRE_EQUAL(tb->stat(), 0);
        BOOST_TEST(tb->getFVint((short)0) == i + 1);
        BOOST_TEST(blob(1) == pattern(sizes[i], i + 3), "next " << i + 1);
        tb->seekNext();
    }
    BOOST_TEST(tb->stat() == 9);
    tb->seekLast();
    for (int i = count - 1; i >= 0; --i)
    {
        BOOST_REQUIRE_EQUAL(tb->stat(), 0);
        BOOST_TEST(blob(1) == pattern(sizes[i], i + 3), "previous " << i + 1);
        tb->seekPrev();
    }
}

BOOST_AUTO_TEST_CASE(many_records_in_one_call)
{
    std::vector<std::string> data;
    for (int i = 0; i < 350; ++i) data.push_back(pattern((size_t)(i * 37) % 3000, i));
    db->beginTrn();
    tb->beginBulkInsert(64535 * 4);
    int sent = 0;
    for (int i = 0; i < 350; ++i)
    {
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, i + 1);
        if (i % 5) tb->setFV((short)1, data[i].data(), (unsigned int)data[i].size());
        tb->setFV((short)3, i);
        sent += tb->insert();
    }
    sent += tb->commitBulkInsert();
    BOOST_TEST(tb->stat() == 0);
    db->endTrn();
    BOOST_TEST(sent == 350);
    BOOST_TEST(plain("SELECT COUNT(*) FROM `" + name + "`.memo") == "350");
    BOOST_TEST(plain("SELECT COUNT(*) FROM `" + name + "`.memo WHERE data IS NULL") == "70");
    BOOST_TEST(plain("SELECT SUM(LENGTH(data)) FROM `" + name + "`.memo") == [&] {
        size_t total = 0;
        for (int i = 0; i < 350; ++i)
            if (i % 5) total += data[i].size();
        return std::to_string(total);
    }());
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 123);
    tb->seek();
    BOOST_TEST(blob(1) == data[122]);

    // A duplicate among them: the records before it are in; the call
    // reports the cause and counts them.
    tb->beginBulkInsert(64535);
    for (int id : {1000, 1001, 5, 1002})
    {
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, id);
        tb->insert();
    }
    int in = tb->commitBulkInsert();
    BOOST_TEST(tb->stat() == 5);
    BOOST_TEST(in == 2);
    BOOST_TEST(plain("SELECT GROUP_CONCAT(id ORDER BY id) FROM `" + name + "`.memo WHERE id >= 1000") == "1000,1001");
}

BOOST_AUTO_TEST_CASE(every_record_keeps_its_own_blobs_across_flushes)
{
    // Records of about 450 bytes (blob data travels apart from them) with
    // blob and text lengths that vary from record to record: the buffer is
    // flushed several times, each time by a record that has already sent
    // its blob data. In a transaction; then outside one with a duplicate in
    // the middle of a flush, which ends that request: the count still says
    // what went in.
    dbdef* def = db->dbDef();
    addTable(def, 2, "wide", "wide", 30)->primaryKeyNum = 0;
    addField(def, 2, 0, "id", ft_integer, 4);
    addField(def, 2, 1, "data", ft_myblob, 11)->setNullable(true, true);
    addField(def, 2, 2, "note", ft_mytext, 10)->setNullable(true, true);
    addField(def, 2, 3, "n", ft_integer, 4);
    addField(def, 2, 4, "pad", ft_string, 210);
    addField(def, 2, 5, "pad2", ft_string, 210);
    addKey(def, 2, 0, {{0, 0x0102}});
    saveTable(def, 2);
    tablePtr wide(db->openTable((short)2, 0, true));
    BOOST_REQUIRE(wide.tb);
    auto memo = [](int id) { return pattern((size_t)(id * 389) % 1500 + (id % 3 ? 0 : 2000), id); };
    auto note = [](int id) { return std::string((size_t)(id * 7) % 300, (char)('a' + id % 26)) + std::to_string(id); };
    const int records = 900;
    for (int run = 0; run < 2; ++run)
    {
        BOOST_TEST_CONTEXT("run " << run)
        {
            const int base = run * 10000;
            // Blob data is read where the application keeps it, at the flush.
            std::vector<std::string> memos;
            for (int i = 1; i <= records; ++i) memos.push_back(memo(base + i));
            if (!run) db->beginTrn();
            wide->beginBulkInsert(64535);
            int sent = 0, flushes = 0;
            for (int i = 1; i <= records; ++i)
            {
                const std::string& m = memos[(size_t)i - 1];
                wide->clearBuffer(defaultNull);
                wide->setFV((short)0, run && i == 451 ? base + 450 : base + i);
                wide->setFV((short)1, m.data(), (unsigned int)m.size());
                wide->setFV((short)2, T(note(base + i).c_str()).c_str());
                wide->setFV((short)3, i);
                const int k = wide->insert();
                if (k) ++flushes;
                sent += k;
            }
            sent += wide->commitBulkInsert();
            if (!run)
            {
                BOOST_TEST(wide->stat() == 0);
                db->endTrn();
            }
            BOOST_TEST(flushes >= 4);
            const std::string range = " WHERE id > " + std::to_string(base) + " AND id <= " + std::to_string(base + records);
            BOOST_TEST(std::to_string(sent) == plain("SELECT COUNT(*) FROM `" + name + "`.wide" + range));
            if (!run) BOOST_TEST(sent == records);
            else BOOST_TEST(plain("SELECT MAX(id) FROM `" + name + "`.wide") == std::to_string(base + records));
            int checked = 0;
            wide->clearBuffer(defaultNull);
            wide->setFV((short)0, base + 1);
            for (wide->seekGreater(true); wide->stat() == 0 && wide->getFVint((short)0) <= base + records;
                 wide->seekNext(), ++checked)
            {
                const int i = wide->getFVint((short)0) - base;
                BOOST_TEST(blob(wide, 1) == memos[(size_t)i - 1], "record " << base + i);
                BOOST_TEST(u8(wide->getFVstr((short)2)) == note(base + i), "record " << base + i);
                BOOST_TEST(wide->getFVint((short)3) == i);
            }
            BOOST_TEST(checked == sent);
        }
    }
}

BOOST_AUTO_TEST_SUITE_END()
