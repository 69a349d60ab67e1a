// Checks what a table handle sends for bookmarks, percentages, bulk inserts, statistics and
// administration, and what it makes of the answers. An openTable holds two scripted engines and a
// table that is already open on one of them; a case scripts the answers, calls the table and looks
// at the recorded requests. Many cases also check that key number, key buffer and data buffer are
// back in place after a call that borrowed them. The last cases test static URI and path functions
// and need no engine.
#define BOOST_TEST_MODULE nstable_positions
#include <boost/test/unit_test.hpp>

#include "engineScript.h"

#include <zelk/db/protocol/vrel/client/bulkInsert.h>

using namespace clienttest;
using testsupport::T;
using testsupport::U8;

namespace
{

typedef std::vector<unsigned short> ops_t;

// A handle and one open table on the local engine (bookmark length 4), or
// on the server.
struct openTable
{
    engineScript local{"local"};
    engineScript server{"server"};
    testDb* db;
    testTable* t;
    // Refers to the script that the table talks to. Members are initialised in the order of
    // declaration, so it must stay below both scripts.
    engineScript& engine;

    explicit openTable(unsigned int buflen = 64, bool onServer = false)
        : db(nullptr), t(nullptr), engine(onServer ? server : local)
    {
        engines({"local", "server"});
        db = testDb::make();
        t = new testTable(db, buflen);
        // The kind of path decides which engine opens the table, and so which script records the
        // calls.
        t->open(onServer ? _T("vrel://host/db?dbfile=t1") : _T("/tmp/positions.dat"));
        BOOST_REQUIRE(t->stat() == 0);
        // The open has been recorded as well; clearing it lets a case count from zero.
        engine.clearCalls();
    }
    ~openTable()
    {
        // The table goes before the database it was created on.
        t->release();
        db->release();
    }
    // Returns a copy, which stays usable after clearCalls(). At least one call must have been
    // made.
    scripted::engineCall last() { return engine.calls().back(); }
};

} // namespace

/* ----- bookmarks and percentages -------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(bookmarks)
{
    openTable o(8);
    testTable* t = o.t;
    void* data = t->data();
    BOOST_TEST(t->bookmarkLen() == 4);

    // Status 22 here means that there is no position, and it becomes an empty bookmark.
    o.engine.answer(22, {22});
    BOOKMARK bm = t->bookmark();
    BOOST_TEST(bm.empty == 1);
    BOOST_TEST(o.last().datalen == 4u);

    // An empty list takes back the queued status, so the next call succeeds with the four bytes
    // below.
    o.engine.answer(22, {});
    o.engine.data(22, {1, 2, 3, 4});
    bm = t->bookmark();
    BOOST_TEST(bm.empty == 0);
    BOOST_TEST(bm.val[0] == 1);
    BOOST_TEST(bm.val[3] == 4);
    // The four bytes were received elsewhere: the record buffer must be the table's own again.
    BOOST_TEST(t->data() == data);

    o.engine.clearCalls();
    // A null bookmark is refused with 43 in the handle and never reaches the engine.
    t->seekByBookmark(nullptr, 0);
    BOOST_TEST(t->stat() == 43);
    BOOST_TEST(o.engine.calls().empty());

    // A read at the bookmark with its bias; the bookmark leads the data.
    t->seekByBookmark(bm, 200);
    scripted::engineCall c = o.last();
    BOOST_TEST(c.op == 223);
    BOOST_TEST(c.keylen == 64);
    // The length is that of the whole buffer, 8, because the record comes back in it; the bookmark
    // fills the first four bytes.
    BOOST_TEST(c.datalen == 8u);
    BOOST_TEST(std::vector<unsigned char>(c.data.begin(), c.data.begin() + 4) ==
                   std::vector<unsigned char>({1, 2, 3, 4}),
               boost::test_tools::per_element());
    BOOST_TEST(t->reads == 1);

    // Status 22: the buffer doubles and the read is asked again, without
    // the bias, until it fits.
    o.engine.clearCalls();
    o.engine.answer(223, {22});
    // 8 bytes fail, 16 fail, 32 fit: three calls. The 200 is sent in the first alone, 223 and then
    // 23 twice.
    o.engine.answer(23, {22, 0});
    t->seekByBookmark(bm, 200);
    BOOST_TEST(t->stat() == 0);
    BOOST_TEST(o.engine.ops() == ops_t({223, 23, 23}), boost::test_tools::per_element());
    BOOST_TEST(t->buflen() == 32u);
    BOOST_TEST(o.last().datalen == 32u);
    // The answer shares the buffer with the bookmark, so the bookmark has to be in front again for
    // the repeated read.
    BOOST_TEST(o.last().data[0] == 1);
    // One more than before: the three calls count as a single read.
    BOOST_TEST(t->reads == 2);

    // At most 11 doublings.
    o.engine.clearCalls();
    // Nothing queued and 22 as the standing answer, so no size is ever enough. The first call and
    // 11 repeats make 12.
    o.engine.answer(23, {}, 22);
    t->seekByBookmark(bm, 0);
    BOOST_TEST(t->stat() == 22);
    BOOST_TEST(o.engine.calls().size() == 12u);

    // The own last bookmark; unlock of one record sends the bookmark.
    o.engine.answer(23, {});
    o.engine.clearCalls();
    // Without an argument it uses the bookmark last fetched, 1 2 3 4, whose last byte is checked
    // below.
    t->seekByBookmark();
    BOOST_TEST(o.last().op == 23);
    BOOST_TEST(o.last().data[3] == 4);
    t->setKeyNum(-1);
    t->unlock(bm);
    BOOST_TEST(o.last().op == 27);
    BOOST_TEST(o.last().datalen == 4u);
    BOOST_TEST(o.last().data[0] == 1);
    t->setKeyNum(0);
}

BOOST_AUTO_TEST_CASE(a_short_buffer_grows_to_the_bookmark)
{
    // Two bytes cannot hold a four-byte bookmark, so the buffer is enlarged to 4 before the call
    // and not after a failed one.
    openTable o(2);
    BOOKMARK bm = {{9, 8, 7, 6}, 0};
    o.t->seekByBookmark(bm, 0);
    BOOST_TEST(o.t->buflen() == 4u);
    BOOST_TEST(o.last().data == std::vector<unsigned char>({9, 8, 7, 6}), boost::test_tools::per_element());
}

BOOST_AUTO_TEST_CASE(bookmark_length_zero_sends_no_position)
{
    openTable o(16, true);
    // Data for the next open, operation 0. With these two bytes the new table reports a bookmark
    // length of 0.
    o.server.data(0, {0xFF, 0xFF});
    testTable* t = new testTable(o.db);
    t->open(_T("vrel://host/db?dbfile=nobm"));
    BOOST_REQUIRE(t->bookmarkLen() == 0);
    o.server.clearCalls();
    BOOKMARK bm = t->bookmark();
    BOOST_TEST(o.last().datalen == 0u);
    // The call succeeded, so the bookmark does not count as empty although no bytes were asked
    // for.
    BOOST_TEST(bm.empty == 0);
    // The percentage itself takes four bytes, so the buffer is that long even without a position
    // to send.
    t->getPercentage(bm);
    BOOST_TEST(o.last().datalen == 4u);
    t->release();
}

BOOST_AUTO_TEST_CASE(percentages)
{
    openTable o(16);
    testTable* t = o.t;
    // Values are held to 0 through 10000 before they are sent: -5 goes out as 0 and 12000 as
    // 10000.
    struct
    {
        int asked;
        int sent;
    } cases[] = {{-5, 0}, {0, 0}, {5000, 5000}, {10000, 10000}, {12000, 10000}};
    for (auto& c : cases)
    {
        t->seekByPercentage(c.asked);
        scripted::engineCall s = o.last();
        BOOST_TEST(s.op == 44);
        BOOST_TEST(s.datalen == 16u);
        BOOST_TEST(s.keylen == 64);
        int32_t v;
        // The value leads the data; the rest of the 16 bytes is room for the record that is read.
        memcpy(&v, s.data.data(), 4);
        BOOST_TEST(v == c.sent);
    }
    BOOST_TEST(t->reads == 5);

    // The answer's upper 16 bits are cleared.
    o.engine.data(45, {0x10, 0x27, 0xFF, 0xFF});
    BOOST_TEST(t->getPercentage() == 10000);
    BOOST_TEST(o.last().datalen == 4u);
    // Without an argument it goes to the percentage last fetched, 10000.
    t->seekByPercentage();
    int32_t v;
    memcpy(&v, o.last().data.data(), 4);
    BOOST_TEST(v == 10000);

    // By bookmark: the bookmark goes with key number -1.
    BOOKMARK bm = {{1, 2, 3, 4}, 0};
    // A number other than -1, to show that the call changes it for its own duration only.
    t->setKeyNum(3);
    // 0x1388 = 5000 with a 1 in the upper half, which must be dropped as well.
    o.engine.data(45, {0x88, 0x13, 0x01, 0x00});
    BOOST_TEST(t->getPercentage(bm) == 5000);
    scripted::engineCall c = o.last();
    BOOST_TEST(c.keyNum == -1);
    BOOST_TEST(c.data == std::vector<unsigned char>({1, 2, 3, 4}), boost::test_tools::per_element());
    BOOST_TEST(t->keyNum() == 3);
}

/* ----- bulk insert ----------------------------------------------------------------------------- */

namespace
{
// The engine inserts every record of a request and says so.
void acceptBulk(engineScript& e)
{
    e.on(40, [](const scripted::engineCall&, void*, void* data, unsigned int*, void*, unsigned char*) {
        return (short)0; // the count word stays: all were inserted
    });
}
// The number of records leads the request, low byte first.
uint16_t countWord(const scripted::engineCall& c) { return (uint16_t)(c.data[0] | (c.data[1] << 8)); }
} // namespace

BOOST_AUTO_TEST_CASE(bulk_insert_flushes)
{
    struct bulkCase
    {
        const char* name;
        int limit;
        unsigned int recordLen;
        int records;
        std::vector<int> capacities;       // after each insert
        // Zero while a record is merely buffered; otherwise the number of records sent by the
        // flush which made room for it.
        std::vector<int> inserted;         // what each insert returned
        std::vector<uint16_t> flushCounts; // the counts of the requests sent
    };
    // A record takes 2 bytes of length and its data, behind a 2-byte count. Two records of 30000
    // need 2 + 2 * 30002 = 60006 of 64535 bytes; a third does not fit. With a limit of 200000 the
    // buffer grows by 64535 at a time: 129070 holds four, 193605 holds six. The next step, 258140,
    // would pass the limit, so the seventh insert flushes. A record of 65000 gets a buffer of 2 +
    // 2 + 65000 = 65004 bytes.
    const bulkCase cases[] = {
        {"no limit: every overflow flushes", 0, 30000, 5, {64535, 64535, 64535, 64535, 64535}, {0, 0, 2, 0, 2},
         {2, 2}},
        {"limit 200000: two growths first", 200000, 30000, 7,
         {64535, 64535, 129070, 129070, 193605, 193605, 193605}, {0, 0, 0, 0, 0, 0, 6}, {6}},
        {"a record larger than the buffer", 0, 65000, 2, {65004, 65004}, {0, 1}, {1}},
    };
    for (const bulkCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            openTable o(c.recordLen);
            acceptBulk(o.engine);
            testTable* t = o.t;
            t->beginBulkInsert(c.limit);
            for (int i = 0; i < c.records; ++i)
            {
                t->bytes()[0] = (unsigned char)i;
                BOOST_TEST(t->insert() == c.inserted[i]);
                BOOST_TEST(t->bulkIns()->capacity() == c.capacities[i]);
            }
            std::vector<scripted::engineCall> calls = o.engine.calls();
            // Required, since the loop below uses the same index for both lists.
            BOOST_REQUIRE(calls.size() == c.flushCounts.size());
            for (size_t i = 0; i < calls.size(); ++i)
            {
                BOOST_TEST(calls[i].op == 40);
                BOOST_TEST(countWord(calls[i]) == c.flushCounts[i]);
                // Two records of 30000 give 2 + 2 * 30002 = 60006: the used part is sent, not the
                // whole capacity.
                BOOST_TEST(calls[i].datalen == 2 + c.flushCounts[i] * (2 + c.recordLen));
                BOOST_TEST(calls[i].keylen == 64);
                // The first record of the request, behind its length.
                BOOST_TEST((calls[i].data[2] | (calls[i].data[3] << 8)) == (int)c.recordLen);
            }
            BOOST_TEST(t->data() != nullptr);
            // The rest goes with the commit, and bulk mode ends.
            int rest = t->bulkIns()->count();
            // The rest was counted above, because the commit does away with the buffer that knows
            // it.
            o.engine.clearCalls();
            BOOST_TEST(t->commitBulkInsert() == rest);
            BOOST_TEST(t->bulkIns() == nullptr);
            BOOST_TEST(o.engine.calls().size() == (rest ? 1u : 0u));
        }
    }
}

BOOST_AUTO_TEST_CASE(bulk_insert_record_count_limit)
{
    // A one-byte record takes 3 bytes. 2 + 65532 * 3 = 196598 stays below the limit of 300000, so
    // the number of records and not the size forces the flush.
    openTable o(1);
    acceptBulk(o.engine);
    testTable* t = o.t;
    t->beginBulkInsert(300000);
    int sent = 0;
    for (int i = 0; i < bulkInsert::maxRecords; ++i) sent += t->insert();
    BOOST_TEST(sent == 0);
    BOOST_TEST(o.engine.calls().empty());
    // The record that is one too many sends the others and then stays in the buffer by itself.
    BOOST_TEST(t->insert() == bulkInsert::maxRecords);
    std::vector<scripted::engineCall> calls = o.engine.calls();
    BOOST_REQUIRE(calls.size() == 1u);
    // The count travels in 16 bits, so a request could not state more than 65535 records.
    BOOST_TEST(countWord(calls[0]) == 65532);
    BOOST_TEST(t->bulkIns()->count() == 1);
    t->abortBulkInsert();
}

BOOST_AUTO_TEST_CASE(bulk_insert_commits)
{
    openTable o(10);
    acceptBulk(o.engine);
    testTable* t = o.t;

    // An empty buffer: nothing is sent and bulk mode goes on.
    t->beginBulkInsert(0);
    BOOST_TEST(t->commitBulkInsert(false) == 0);
    BOOST_TEST(t->bulkIns() != nullptr);

    // A kept buffer is emptied by its flush: nothing is sent twice.
    t->insert();
    t->insert();
    // With true the records are sent but bulk mode stays on for further inserts.
    BOOST_TEST(t->commitBulkInsert(true) == 2);
    BOOST_TEST(t->bulkIns() != nullptr);
    BOOST_TEST(t->commitBulkInsert(false) == 0);
    BOOST_TEST(o.engine.calls().size() == 1u);

    // A failed flush inserts nothing.
    o.engine.on(40, opHandler());
    o.engine.answer(40, {5});
    // Still buffered: the commit of an empty buffer above has not ended bulk mode.
    t->insert();
    BOOST_TEST(t->commitBulkInsert(false) == 0);
    BOOST_TEST(t->stat() == 5);
    // Bulk mode ends even though the flush failed; the status 5 is what tells the caller.
    BOOST_TEST(t->bulkIns() == nullptr);

    // Abort sends nothing.
    o.engine.clearCalls();
    t->beginBulkInsert(0);
    t->insert();
    t->abortBulkInsert();
    BOOST_TEST(t->stat() == 0);
    BOOST_TEST(t->bulkIns() == nullptr);
    BOOST_TEST(o.engine.calls().empty());
}

BOOST_AUTO_TEST_CASE(bulk_insert_refuses_records_it_cannot_send)
{
    openTable o(70000);
    testTable* t = o.t;
    // The limit is far above the record size, so it is not what stops the insert. A length of
    // 70000 does not fit the two bytes in front of a record, and the insert is refused with -37
    // and nothing buffered.
    t->beginBulkInsert(1000000);
    BOOST_TEST(t->insert() == 0);
    BOOST_TEST(t->stat() == -37);
    BOOST_TEST(t->bulkIns()->count() == 0);
    t->abortBulkInsert();
}

/* ----- statistics and administration ------------------------------------------------------------------ */

BOOST_AUTO_TEST_CASE(statistics)
{
    openTable o(16);
    testTable* t = o.t;
    std::vector<unsigned char> answer(1920, 0);
    // Low byte first: the record length is 0x0102 = 258 in bytes 0 and 1, and the record count
    // 0x01E240 = 123456 starts at byte 6.
    answer[0] = 0x02;
    answer[1] = 0x01;
    answer[6] = 0x40;
    answer[7] = 0xE2;
    answer[8] = 0x01; // 123456
    o.engine.data(15, answer);
    t->setKeyNum(2);
    // The argument becomes the key number of the request, 0 for false and 1 for true. The table's
    // own key number 2 must be back afterwards.
    BOOST_TEST(t->recordCount(false) == 123456u);
    scripted::engineCall c = o.last();
    BOOST_TEST(c.op == 15);
    BOOST_TEST(c.keyNum == 0);
    BOOST_TEST(c.keylen == 255);
    BOOST_TEST(c.datalen == 1920u);
    BOOST_TEST(t->keyNum() == 2);
    // The 255-byte key buffer of the call was borrowed, and the table's own one is in place again.
    BOOST_TEST(t->keybuf() == (void*)t->key);
    BOOST_TEST(t->recordCount(true) == 123456u);
    BOOST_TEST(o.last().keyNum == 1);
    BOOST_TEST(t->recordLength() == 0x0102u);
    BOOST_TEST(o.last().keyNum == 1);
    unsigned char buf[40] = {};
    t->stats(buf, sizeof(buf), false);
    // The caller's size is passed on, so a short buffer asks for just the beginning of the answer.
    BOOST_TEST(o.last().datalen == 40u);
    BOOST_TEST(buf[0] == 0x02);
    BOOST_TEST(t->data() != (void*)buf);

    o.engine.answer(15, {}, 3);
    // A failure also returns 0, so the status is needed to tell it from an empty table.
    BOOST_TEST(t->recordCount() == 0u);
    BOOST_TEST(t->recordLength() == 0u);
    BOOST_TEST(t->stat() == 3);
}

BOOST_AUTO_TEST_CASE(indexes_owner_names_and_modes)
{
    openTable o(16);
    testTable* t = o.t;
    t->setKeyNum(2);
    // 2 + 0x80 = 130, compared as a char because that is how the key number is sent.
    t->createIndex(true);
    BOOST_TEST(o.last().op == 31);
    BOOST_TEST(o.last().keyNum == (char)(2 + 0x80));
    BOOST_TEST(t->keyNum() == 2);
    t->dropIndex();
    BOOST_TEST(o.last().op == 32);
    BOOST_TEST(o.last().keyNum == 2);

    // The name goes out twice, as data and as key, both with the terminator, and the mode takes
    // the place of the key number. Key number and key buffer are restored.
    t->setOwnerName(_T("owner"), 1);
    scripted::engineCall c = o.last();
    BOOST_TEST(c.op == 29);
    BOOST_TEST(c.keyNum == 1);
    BOOST_TEST(std::string(c.data.begin(), c.data.end()) == std::string("owner") + '\0');
    BOOST_TEST(std::string(c.key.begin(), c.key.end()) == std::string("owner") + '\0');
    BOOST_TEST(t->keyNum() == 2);
    BOOST_TEST(t->keybuf() == (void*)t->key);
    size_t before = o.engine.calls().size();
    // Eleven characters are too long: -32, and the number of calls does not change.
    t->setOwnerName(_T("0123456789A"));
    BOOST_TEST(t->stat() == -32);
    BOOST_TEST(o.engine.calls().size() == before);
    t->clearOwnerName();
    BOOST_TEST(o.last().op == 30);

    t->setTimestampMode(3);
    BOOST_TEST(o.last().op == 80);
    BOOST_TEST(o.last().keyNum == 3);
    BOOST_TEST(t->keyNum() == 2);
    t->test_store("abc");
    BOOST_TEST(o.last().op == 79);
    // Three letters and the terminator.
    BOOST_TEST(o.last().datalen == 4u);
    t->unlock();
    BOOST_TEST(o.last().op == 27);
}

BOOST_AUTO_TEST_CASE(create_sql_and_blob_header)
{
    {
        // The local engine has no such text: 41, with the caller's buffer untouched. The block
        // releases this table before the next one is opened.
        openTable o(16);
        char out[8] = "keep";
        unsigned int size = sizeof(out);
        o.t->getCreateSql(out, &size);
        BOOST_TEST(o.t->stat() == 41);
        BOOST_TEST(std::string(out) == "keep");
    }
    openTable o(16, true);
    testTable* t = o.t;
    const char sql[] = "CREATE TABLE t1 (id INT)";
    o.engine.data(98, std::vector<unsigned char>(sql, sql + sizeof(sql)));
    char out[100] = {};
    unsigned int size = sizeof(out);
    t->getCreateSql(out, &size);
    scripted::engineCall c = o.last();
    // The text of a table is asked for with -1 and the table's own URI as key.
    BOOST_TEST(c.keyNum == -1);
    BOOST_TEST(c.datalen == 100u);
    BOOST_TEST(std::string(c.key.begin(), c.key.end()) == std::string("vrel://host/db?dbfile=t1") + '\0');
    BOOST_TEST(std::string(out) == sql);
    // The returned size includes the terminator: 24 characters and 1 make 25.
    BOOST_TEST(size == sizeof(sql));
    // After a failure neither the old text nor its length may remain.
    o.engine.answer(98, {1146});
    size = sizeof(out);
    t->getCreateSql(out, &size);
    BOOST_TEST(out[0] == 0);
    BOOST_TEST(size == 0u);

    // The blob header is the pointer the engine writes; the status stays.
    static unsigned char header[16];
    o.engine.on(93, [](const scripted::engineCall&, void*, void* data, unsigned int*, void*, unsigned char*) {
        *(void**)data = header;
        return (short)0;
    });
    // Set beforehand to show that neither a successful nor a failed fetch changes it. A null
    // result is therefore the one sign of failure.
    t->setStat(4);
    BOOST_TEST((const void*)t->getBlobHeader() == (const void*)header);
    BOOST_TEST(t->stat() == 4);
    o.engine.on(93, opHandler());
    o.engine.answer(93, {9});
    BOOST_TEST(t->getBlobHeader() == nullptr);
    BOOST_TEST(t->stat() == 4);
}

/* ----- URIs and paths --------------------------------------------------------------------------------- */

// The table of uriCases/directories.txt, and a path.
BOOST_AUTO_TEST_CASE(directory_uris)
{
    for (const auto& row : testsupport::tableFile("tests/zelk/db/protocol/vrel/client/uriCases/directories.txt"))
    {
        // Two columns to a row: the input and the directory expected for it.
        BOOST_REQUIRE(row.size() == 2u);
        _TCHAR out[260];
        BOOST_TEST(U8(nstable::getDirURI(T(row[0].c_str()).c_str(), out)) == row[1], row[0]);
    }
    _TCHAR out[260];
    // For a plain path the last part goes together with its separator.
    BOOST_TEST(U8(nstable::getDirURI(_T("/data/db/schema.bdf"), out)) == "/data/db");
}

BOOST_AUTO_TEST_CASE(file_names_and_masks)
{
    // The name is what follows dbfile= or the last separator, slash or backslash. A path that ends
    // in a separator has none, and a text without a separator is the name itself.
    const std::pair<const char*, const char*> names[] = {
        {"/data/db/", ""},
        {"vrel://host/db?dbfile=customer", "customer"},
        {"c:\\data\\file.dat", "file.dat"},
        {"/data/x.dat", "x.dat"},
        {"name", "name"},
    };
    for (auto& c : names)
    {
        _TCHAR out[260];
        BOOST_TEST(U8(nstable::getFileName(T(c.first).c_str(), out)) == c.second, c.first);
    }
    // In a URI everything behind pwd= is cut to the end, not just the password: in the second row
    // dbfile=t goes too. A plain path that happens to contain pwd= is left as it is.
    const std::pair<const char*, const char*> masks[] = {
        {"vrel://u@h/db?dbfile=t&pwd=secret", "vrel://u@h/db?dbfile=t&pwd="},
        {"vrel://h/db?pwd=secret&dbfile=t", "vrel://h/db?pwd="},
        {"/tmp/pwd=x", "/tmp/pwd=x"},
    };
    for (auto& c : masks)
    {
        _TCHAR out[260];
        BOOST_TEST(U8(nstable::maskPassword(T(c.first).c_str(), out, 260)) == c.second, c.first);
    }
    testsupport::tempDir dir;
    // A directory counts as existing too, not just a file.
    BOOST_TEST(nstable::existsFile(T(dir.path().c_str()).c_str()));
    BOOST_TEST(!nstable::existsFile(T((dir.path() + "/missing").c_str()).c_str()));
}
