// Runs filtered reads, key lists, record set loading and filtered counts of a table against a
// scripted engine, and checks both the records delivered and the requests sent for them. A case
// fills the fixture, installs a query or filter, sets the start key in field 0 and calls find.
// Records then come one by one through findNext or findPrev, or, with an allocator attached by
// setMra, a single find loads the whole set into rows. The engine's request and operation logs
// build up over a case, so they are cleared before a step whose own calls are examined.
#define BOOST_TEST_MODULE table_find
#include <boost/test/unit_test.hpp>

#include "findEngine.h"

#include <zelk/db/protocol/vrel/client/filter.h>
#include <zelk/db/protocol/vrel/client/multiRecordAlocator.h>
#include <zelk/db/protocol/vrel/client/query.h>

#include <algorithm>
#include <memory>

using namespace findtest;

namespace
{

// Rows of a record set as the loader leaves them: one block per batch.
class testAllocator : public multiRecordAlocator
{
public:
    // A row is kept as a block number and an offset, and its address is worked out on request. The
    // flag marks a row whose key value found no record.
    struct rowRef
    {
        size_t block;
        size_t offset;
        bool invalid;
    };
    // The blocks are held by pointer, so adding a batch does not move the bytes of earlier ones,
    // whose addresses may already have been handed out.
    std::vector<std::unique_ptr<bytes>> blocks;
    std::vector<rowRef> rows;
    // Blob blocks are not dropped by init, so blob data stays readable as long as the allocator
    // lives.
    std::vector<std::unique_ptr<bytes>> blobBlocks;
    // Index of the newest batch's first row. Row numbers passed in by the loader count from here,
    // while row() and intAt() count from the start of the set.
    size_t base = 0;
    int len = 0;
    int type = 0;
    int inits = 0;

    void init(int recordCount, int recordLen, int addType, const table*) override
    {
        ++inits;
        // Bit 0 of addType means append; without it the rows of an earlier read are thrown away.
        // Two batches of three rows give base 0 and then base 3, so ptr(0, ...) first addresses
        // rows[0] and later rows[3].
        if (!(addType & 1))
        {
            blocks.clear();
            rows.clear();
        }
        len = recordLen;
        base = rows.size();
        // The extra byte keeps the block non-empty even for zero records. The 0xCC fill makes
        // bytes that the loader did not write differ from a genuine zero.
        blocks.emplace_back(new bytes((size_t)recordCount * (size_t)recordLen + 1, 0xCC));
        for (int i = 0; i < recordCount; ++i)
            rows.push_back(rowRef{blocks.size() - 1, (size_t)i * (size_t)recordLen, false});
    }
    unsigned char* allocBlobBlock(unsigned int size) override
    {
        // One byte more than asked for, so that a size of 0 still yields a block with an address.
        blobBlocks.emplace_back(new bytes(size + 1));
        return blobBlocks.back()->data();
    }
    unsigned char* ptr(int row, int) override
    {
        const rowRef& r = rows[base + (size_t)row];
        return blocks[r.block]->data() + r.offset;
    }
    void setJoinType(int v) override { type = v; }
    void setInvalidMemblock(int row, bool) override { rows[base + (size_t)row].invalid = true; }
    void setJoinRowMap(const std::vector<std::vector<int>>*) override {}
    const std::vector<std::vector<int>>* joinRowMap() const override { return nullptr; }
    std::vector<std::pair<int, int>> dups;
    void duplicateRow(int row, int count) override
    {
        // The rows of a join's driving set are not modelled here.
        dups.emplace_back(row, count);
    }
    void removeLastMemBlock(int) override {}
    int joinType() const override { return type; }

    const unsigned char* row(size_t i) const
    {
        return blocks[rows[i].block]->data() + rows[i].offset;
    }
    int intAt(size_t i, int offset) const { return (int)loadLE(row(i) + offset, 4); }
};

// Serves every record of the current read; ids in order, statuses of each.
struct served
{
    // Both vectors grow together: stats[i] is the status under which ids[i] was delivered.
    std::vector<int> ids;
    std::vector<short> stats;
};

// The caller sets the start key before this call, because find(type) begins from it. Status 4 does
// not end the loop, since a key list reports a missing value that way and goes on. On return
// stat() still holds the status that stopped the read, which the cases check next.
served readAll(tableFixture& f, nstable::eFindType type = nstable::findForward)
{
    served s;
    f.tb->find(type);
    // Bounds the loop, so a read that fails to reach its end status gives a wrong result rather
    // than a hanging test.
    for (int guard = 0; guard < 10000; ++guard)
    {
        const short st = f.tb->stat();
        if (st != 0 && st != 4) break;
        s.ids.push_back(f.tb->getFVint((short)0));
        s.stats.push_back(st);
        if (type == nstable::findBackward) f.tb->findPrev();
        else f.tb->findNext();
    }
    return s;
}

// Ids 1 to n with ten times the id as score, so "score > 30" selects id 4 and upwards.
void scores(tableFixture& f, int n)
{
    for (int i = 1; i <= n; ++i) f.add(i, "n", i * 10);
}

// Both ends are included.
std::vector<int> range(int from, int to)
{
    std::vector<int> r;
    for (int i = from; i <= to; ++i) r.push_back(i);
    return r;
}

} // namespace

BOOST_AUTO_TEST_SUITE(extended_reads)

BOOST_AUTO_TEST_CASE(local_find_reads_in_batches)
{
    tableFixture f(false);
    scores(f, 10);
    query q;
    // The limit of 3 is a batch size, not an end: the seven matches 4 to 10 need batches of 3, 3
    // and 1, which is why at least three requests are expected below.
    q.queryString(_T("score > 30")).reject(0).limit(3).bookmarkAlso(true);
    BOOST_REQUIRE(f.tb->setQuery(&q));
    f.tb->setFV((short)0, 1);
    served s = readAll(f);
    BOOST_TEST(s.ids == range(4, 10), boost::test_tools::per_element());
    BOOST_TEST(f.tb->stat() == 9);
    BOOST_TEST(f.tb->statReasonOfFind() == 0); // reported once, then reads again
    // A seek, then the first request from the found record and
    // continuations behind the last one returned.
    auto ops = f.script.ops();
    // A local read positions itself with a single operation 9; the continuations use the extended
    // operation alone.
    BOOST_TEST(std::count(ops.begin(), ops.end(), 9) == 1);
    BOOST_REQUIRE(f.engine.requests.size() >= 3u);
    BOOST_TEST(f.engine.requests[0][2] == 'U');
    BOOST_TEST(f.engine.requests[1][2] == 'E');
    for (unsigned short op : f.engine.extendedOps) BOOST_TEST(op == 36);
}

BOOST_AUTO_TEST_CASE(server_find_and_continuations)
{
    tableFixture f(true);
    scores(f, 10);
    query q;
    q.queryString(_T("score > 30")).reject(0).limit(4);
    BOOST_REQUIRE(f.tb->setQuery(&q));
    f.tb->setFV((short)0, 2);
    served s = readAll(f);
    BOOST_TEST(s.ids == range(4, 10), boost::test_tools::per_element());
    BOOST_TEST(f.tb->stat() == 9);
    BOOST_REQUIRE(f.engine.extendedOps.size() >= 2u);
    // On the server the first call does the seek and the read in one, as operation 72; what
    // follows is the same operation 36 that local reads use.
    BOOST_TEST(f.engine.extendedOps[0] == 72);
    BOOST_TEST(f.engine.extendedOps[1] == 36);
    // The first call starts at the key value, not behind the current record;
    // no bookmarks were asked for.
    const uint32_t head = (uint32_t)loadLE(f.engine.requests[0].data(), 4);
    BOOST_TEST((head & EXT_SRV_INCLUDE_CURRENT) == 0u);
    BOOST_TEST((head & EXT_SRV_NO_BOOKMARKS) != 0u);

    // Backward from 8.
    f.engine.extendedOps.clear();
    // Changing the query does not touch the filter already installed; setQuery has to be called
    // again for the direction to count.
    q.direction(nstable::findBackward);
    BOOST_REQUIRE(f.tb->setQuery(&q));
    f.tb->setFV((short)0, 8);
    s = readAll(f, nstable::findBackward);
    // The start key 8 is part of the result, and 3 with its score of 30 fails the filter.
    BOOST_TEST(s.ids == (std::vector<int>{8, 7, 6, 5, 4}), boost::test_tools::per_element());
    BOOST_TEST(f.engine.extendedOps[0] == 73);
    BOOST_TEST(f.tb->lastFindDirection() == nstable::findBackward);
    // A step the other way is refused.
    f.tb->find(nstable::findBackward);
    f.tb->findNext();
    BOOST_TEST(f.tb->stat() == 1);
}

// Inside an answer of several rows a step against the read's direction is
// refused without moving or asking the engine; the read then goes on in its
// own direction from the same row.
BOOST_AUTO_TEST_CASE(a_step_against_the_direction_inside_an_answer_is_refused)
{
    tableFixture f(true);
    scores(f, 10);
    query q;
    // The five matches from 8 down to 4 fit one answer, so the steps below can be served from
    // memory.
    q.queryString(_T("score > 0")).reject(0).limit(5).direction(nstable::findBackward);
    BOOST_REQUIRE(f.tb->setQuery(&q));
    f.tb->setFV((short)0, 8);
    f.tb->find(nstable::findBackward);
    BOOST_REQUIRE(f.tb->stat() == 0);
    BOOST_TEST(f.tb->getFVint((short)0) == 8);
    const size_t calls = f.engine.extendedOps.size();
    f.tb->findNext();
    BOOST_TEST(f.tb->stat() == 1);
    BOOST_TEST(f.tb->getFVint((short)0) == 8);
    f.tb->findPrev();
    BOOST_TEST(f.tb->stat() == 0);
    BOOST_TEST(f.tb->getFVint((short)0) == 7);
    // An unchanged number of calls proves that neither the refused step nor the one after it went
    // to the engine.
    BOOST_TEST(f.engine.extendedOps.size() == calls);
}

BOOST_AUTO_TEST_CASE(status_60_reads_on_only_without_a_reject_count)
{
    // Scores alternate between passing and failing runs.
    for (int reject : {0, 1})
    {
        BOOST_TEST_CONTEXT("reject " << reject)
        {
            tableFixture f(true);
            // Ids 1, 5 and 8 pass. The failing runs between them, three and two records long, are
            // what make the engine pause.
            const int sc[] = {50, 0, 0, 0, 60, 0, 0, 70};
            for (int i = 0; i < 8; ++i) f.add(i + 1, "n", sc[i]);
            f.engine.pauseAfterRejects = 2;
            query q;
            q.queryString(_T("score > 30")).reject(reject);
            BOOST_REQUIRE(f.tb->setQuery(&q));
            f.tb->setFV((short)0, 1);
            served s = readAll(f);
            // With reject 0 a pause is just a reason to ask again, so the read gets through to 8.
            // With reject 1 it ends the read after id 1, and the caller sees the ordinary end
            // status 9 both times.
            if (reject == 0)
                BOOST_TEST(s.ids == (std::vector<int>{1, 5, 8}), boost::test_tools::per_element());
            else
                BOOST_TEST(s.ids == (std::vector<int>{1}), boost::test_tools::per_element());
            BOOST_TEST(f.tb->stat() == 9);
        }
    }
}

BOOST_AUTO_TEST_CASE(prepared_filters_on_the_server)
{
    tableFixture f(true);
    scores(f, 10);
    query q;
    q.queryString(_T("score > ?")).reject(0);
    filter_ptr pf = f.tb->setQuery(&q, true);
    BOOST_REQUIRE(pf);
    BOOST_TEST(pf->preparedId() == 1);
    auto ops = f.script.ops();
    // The preparation is one operation 74, sent by setQuery and before any value is known.
    BOOST_TEST(std::count(ops.begin(), ops.end(), 74) == 1);
    // The value fills the first placeholder after the filter has been prepared. With 70 the
    // records 8 to 10 pass.
    BOOST_REQUIRE(supplyValue(pf, 0, 70));
    f.tb->setFV((short)0, 1);
    served s = readAll(f);
    BOOST_TEST(s.ids == range(8, 10), boost::test_tools::per_element());
    // Reads carry the id and the value, no result definition.
    const bytes& read = f.engine.requests[0];
    BOOST_TEST(loadLE(read.data() + 4, 2) == 1u);
    BOOST_TEST(read.size() == 8u + 7 + 4);
    // The prepared direction binds.
    f.tb->find(nstable::findBackward);
    // The query set no direction, so a backward find on this filter is refused with status 1.
    BOOST_TEST(f.tb->stat() == 1);

    // Installed on a table again: the id is used while the database has not
    // reconnected.
    f.tb->setPrepare(pf);
    BOOST_TEST(pf->preparedId() == 1);
    filter_ptr none;
    f.tb->setPrepare(none);
    // An empty filter pointer is reported as a filter error.
    BOOST_TEST(f.tb->stat() == -24);
}

BOOST_AUTO_TEST_CASE(bad_queries_and_requests)
{
    tableFixture f(false);
    scores(f, 3);
    query q;
    q.queryString(_T("nope = 1"));
    // A query naming an unknown field yields an empty filter pointer and status -24. Without a
    // usable filter the find that follows reports the same status.
    BOOST_TEST(!f.tb->setQuery(&q));
    BOOST_TEST(f.tb->stat() == -24);
    f.tb->find();
    BOOST_TEST(f.tb->stat() == -24);
    f.tb->setFilter(_T("id = &x"), 1, 0, false);
    BOOST_TEST(f.tb->stat() == -24);
    BOOST_TEST(!f.tb->hasFilter());
    f.tb->setFilter(_T("id >= 2"), 1, 0);
    BOOST_REQUIRE(f.tb->hasFilter());
    // With a reject count of 1 the first record that fails ends the read.
    f.tb->setFV((short)0, 1);
    served s = readAll(f);
    // The read starts at id 1, which fails "id >= 2", so the reject count is used up before a
    // record was delivered. Starting at id 2 below avoids that and yields 2 and 3.
    BOOST_TEST(s.ids.empty());
    BOOST_TEST(f.tb->stat() == 9);
    f.tb->setFV((short)0, 2);
    s = readAll(f);
    BOOST_TEST(s.ids == range(2, 3), boost::test_tools::per_element());
    // Without a filter findNext(false) does nothing; findNext() is a plain next.
    f.tb->setFilter(nullptr, 1, 0);
    // Emptied so that the operations compared below stem from findNext alone.
    f.script.clearCalls();
    f.tb->findNext(false);
    BOOST_TEST(f.script.ops().empty());
    f.tb->findNext(true);
    BOOST_TEST(f.script.ops() == (std::vector<unsigned short>{6}), boost::test_tools::per_element());
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(key_list_reads)

BOOST_AUTO_TEST_CASE(missing_keys_are_served_with_status_4_and_their_value)
{
    tableFixture f(true);
    scores(f, 5);
    query q;
    // The answer follows the order of the list, not the order of the index: 1, 4, 3.
    q.queryString(_T("in 1,4,3"));
    BOOST_REQUIRE(f.tb->setQuery(&q));
    // 4 does exist; drop it from the engine.
    f.engine.records.erase(f.engine.records.begin() + 3);
    served s = readAll(f);
    BOOST_TEST(s.ids == (std::vector<int>{1, 4, 3}), boost::test_tools::per_element());
    BOOST_TEST(s.stats == (std::vector<short>{0, 4, 0}), boost::test_tools::per_element());
    BOOST_TEST(f.tb->stat() == 9);
    // A single operation 95 answers the whole list, the missing value included.
    BOOST_TEST(f.engine.extendedOps == (std::vector<unsigned short>{95}), boost::test_tools::per_element());

    // A first key that does not exist comes from the read itself: all zero.
    q.queryString(_T("in 9,1"));
    BOOST_REQUIRE(f.tb->setQuery(&q));
    s = readAll(f);
    BOOST_TEST(s.ids == (std::vector<int>{0, 1}), boost::test_tools::per_element());
    BOOST_TEST(s.stats == (std::vector<short>{4, 0}), boost::test_tools::per_element());
}

BOOST_AUTO_TEST_CASE(later_batches_match_their_own_key_values)
{
    // Rows of about 30 KiB: some 200 key values per request.
    tableFixture f(true, 30000);
    // This makes 200 records, 1 to 399. Of the 500 values asked for, the even ones and those above
    // 400 are therefore missing.
    for (int i = 1; i <= 400; i += 2) f.add(i, "n", 0); // odd ids exist
    query q;
    for (int i = 1; i <= 500; ++i) q.addSeekKeyValue(testsupport::T(std::to_string(i).c_str()).c_str());
    BOOST_REQUIRE(f.tb->setQuery(&q));
    served s = readAll(f);
    BOOST_TEST(f.engine.extendedOps.size() >= 3u);
    // The first row of each answer comes from the read itself (a missing
    // key value reads as zeros there); every later one names its own key.
    std::vector<bool> firstOfBatch(500, false);
    size_t start = 0;
    for (const bytes& r : f.engine.requests)
    {
        // Keeps the write inside the vector should there be more requests than the values call
        // for; the sum checked below then shows it.
        if (start < 500) firstOfBatch[start] = true;
        start += (size_t)loadLE(r.data() + 6, 2);
    }
    BOOST_TEST(start == 500u);
    BOOST_REQUIRE(s.ids.size() == 500u);
    // Mismatches are counted and checked once, instead of two checks for each of 500 rows.
    size_t wrong = 0;
    for (size_t i = 0; i < 500; ++i)
    {
        const int id = (int)i + 1;
        const bool exists = id % 2 == 1 && id <= 400;
        // Zero is expected just for a missing value at the head of a batch. Id 2 at index 1
        // reports status 4 with its own value 2; were a batch to begin at index 400, the missing
        // 401 would read as 0.
        const int expectedId = exists || !firstOfBatch[i] ? id : 0;
        if (s.stats[i] != (exists ? 0 : 4) || s.ids[i] != expectedId) ++wrong;
    }
    BOOST_TEST(wrong == 0u);
    BOOST_TEST(f.tb->stat() == 9);
}

BOOST_AUTO_TEST_CASE(local_key_lists_read_by_single_seeks)
{
    tableFixture f(false);
    scores(f, 5);
    query q;
    q.queryString(_T("in 2,9,3"));
    BOOST_REQUIRE(f.tb->setQuery(&q));
    // Through the table itself: one single read per call, as the server's
    // answer serves them.
    std::string got;
    // A record adds its id and a missing value adds "4 ", its status. The 4 in "2 4 3 " therefore
    // stands for the missing key 9, not for record 4.
    for (f.tb->find(); f.tb->stat() == 0 || f.tb->stat() == 4; f.tb->findNext())
        got += f.tb->stat() ? "4 " : std::to_string(f.tb->getFVint((short)0)) + " ";
    BOOST_TEST(f.tb->stat() == 9);
    BOOST_TEST(got == "2 4 3 ");
    testAllocator a;
    f.tb->setMra(&a);
    f.script.clearCalls();
    f.tb->find();
    // Detached right after the read: the table holds a pointer to a local object, and later reads
    // would go into its rows.
    f.tb->setMra(nullptr);
    BOOST_TEST(f.tb->stat() == 9);
    auto ops = f.script.ops();
    // One operation 5 for each value of the list, whether it is found or not.
    BOOST_TEST(std::count(ops.begin(), ops.end(), 5) == 3);
    BOOST_REQUIRE(a.rows.size() == 3u);
    BOOST_TEST(a.intAt(0, 0) == 2);
    // The missing value keeps its place as an invalid row, so row i goes on answering key value i.
    BOOST_TEST(a.rows[1].invalid);
    BOOST_TEST(a.intAt(2, 0) == 3);
    // The row holds the whole record, with the id at offset 0 and the score at 12.
    BOOST_TEST(a.intAt(2, 12) == 30);
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(record_set_loading)

BOOST_AUTO_TEST_CASE(batches_go_straight_into_rows)
{
    for (bool server : {false, true})
    {
        BOOST_TEST_CONTEXT((server ? "server" : "local"))
        {
            tableFixture f(server);
            scores(f, 10);
            testAllocator a;
            query q;
            // Selected fields are packed in the order they are named: score at offset 0, id at 4,
            // eight bytes a row.
            q.queryString(_T("select score,id score > 30")).reject(0).limit(3);
            BOOST_REQUIRE(f.tb->setQuery(&q));
            f.tb->setMra(&a);
            f.tb->setFV((short)0, 1);
            f.tb->find();
            f.tb->setMra(nullptr);
            BOOST_TEST(f.tb->stat() == 9);
            BOOST_TEST(a.len == 8); // score, id at full length
            BOOST_REQUIRE(a.rows.size() == 7u);
            for (size_t i = 0; i < 7; ++i)
            {
                // Row 0 is the first match, id 4 with score 40, and row 6 is id 10 with score 100.
                // Reading them by absolute index also shows that later batches were appended.
                BOOST_TEST(a.intAt(i, 0) == (int)(i + 4) * 10);
                BOOST_TEST(a.intAt(i, 4) == (int)i + 4);
            }
            // Seven rows at a limit of 3 take at least three batches, each of which announces
            // itself through init.
            BOOST_TEST(a.inits >= 3);
        }
    }
}

BOOST_AUTO_TEST_CASE(stop_at_limit_ends_the_read)
{
    tableFixture f(true);
    scores(f, 30);
    testAllocator a;
    query q;
    // With stopAtLimit the limit is a total and no longer just a batch size: 30 records match and
    // four are loaded.
    q.queryString(_T("score > 0")).reject(0).limit(4).stopAtLimit(true);
    BOOST_REQUIRE(f.tb->setQuery(&q));
    f.tb->setMra(&a);
    f.tb->setFV((short)0, 1);
    f.tb->find();
    f.tb->setMra(nullptr);
    BOOST_TEST(f.tb->stat() == 9);
    BOOST_TEST(a.rows.size() == 4u);
}

BOOST_AUTO_TEST_CASE(stop_at_limit_ends_plain_find_loops)
{
    // The record-by-record loops refill their cache from the engine; the
    // limit ends them as it ends a read into rows, and a new loop counts
    // afresh.
    struct loopCase
    {
        const char* name;
        bool server;
        bool fromFirst; // findFirst, else find from id 1
    } cases[] = {
        {"server, find", true, false},
        {"server, findFirst", true, true},
        {"local, find", false, false},
        {"local, findFirst", false, true},
    };
    for (const loopCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            tableFixture f(c.server);
            scores(f, 40);
            query q;
            q.queryString(_T("score > 0")).reject(0).limit(10).stopAtLimit(true);
            BOOST_REQUIRE(f.tb->setQuery(&q));
            // The second pass uses the same installed filter. If the count of delivered records
            // were carried over from the first, it would end too early.
            for (int loop = 0; loop < 2; ++loop)
            {
                std::vector<int> ids;
                // The start key for find(), set again because the pass before left another record
                // in the buffer.
                f.tb->setFV((short)0, 1);
                if (c.fromFirst) f.tb->findFirst();
                else f.tb->find();
                for (int guard = 0; f.tb->stat() == 0 && guard < 100; ++guard)
                {
                    ids.push_back(f.tb->getFVint((short)0));
                    f.tb->findNext();
                }
                // All 40 records match, so it is the limit that stops the pass at 10, with the
                // same status 9 as the end of the data.
                BOOST_TEST(ids == range(1, 10), boost::test_tools::per_element());
                BOOST_TEST(f.tb->stat() == 9);
            }
        }
    }
}

BOOST_AUTO_TEST_CASE(key_lists_into_rows_and_final_statuses)
{
    tableFixture f(true);
    scores(f, 5);
    testAllocator a;
    query q;
    q.queryString(_T("in 3,8,1"));
    BOOST_REQUIRE(f.tb->setQuery(&q));
    f.tb->setMra(&a);
    f.tb->find();
    f.tb->setMra(nullptr);
    BOOST_TEST(f.tb->stat() == 9); // the final 64
    BOOST_REQUIRE(a.rows.size() == 3u);
    BOOST_TEST(a.intAt(0, 0) == 3);
    // Key 8 does not exist; its row stays between those of 3 and 1.
    BOOST_TEST(a.rows[1].invalid);
    BOOST_TEST(a.intAt(2, 0) == 1);
}

BOOST_AUTO_TEST_CASE(canned_answers_drive_the_loop)
{
    // 60 with reject 0 reads on, the final 60 becomes 9; an engine error
    // ends the read as it is.
    tableFixture f(true);
    // Builds an engine answer: a two-byte row count, then for each row a two-byte length of 16 and
    // a record that starts with the id. Count and length have their high byte fixed at zero, so
    // the helper suits fewer than 256 rows.
    auto answer = [](std::vector<int> ids) {
        bytes r;
        r.push_back((unsigned char)ids.size());
        r.push_back(0);
        for (int id : ids)
        {
            r.push_back(16);
            r.push_back(0);
            bytes rec(16, 0);
            memcpy(rec.data(), &id, 4);
            r.insert(r.end(), rec.begin(), rec.end());
        }
        return r;
    };
    std::vector<std::pair<short, bytes>> script = {
        {60, answer({1, 2})}, {60, answer({3})}, {60, answer({})}, {9, answer({})}};
    size_t n = 0;
    auto reply = [&](const scripted::engineCall&, void*, void* data, unsigned int* datalen, void*,
                     unsigned char*) -> short {
        // n moves one answer forward per call and so also counts the calls. When the script runs
        // out, its last answer is repeated. Both variables are captured by reference, which lets
        // later steps swap the script and rewind by setting n to 0.
        const auto& s = script[std::min(n++, script.size() - 1)];
        memcpy(data, s.second.data(), s.second.size());
        *datalen = (unsigned int)s.second.size();
        return s.first;
    };
    // The first read arrives as operation 72 and its continuations as 36; sharing one reply keeps
    // them in a single sequence.
    f.script.on(72, reply);
    f.script.on(36, reply);
    testAllocator a;
    query q;
    q.queryString(_T("id > 0")).reject(0);
    BOOST_REQUIRE(f.tb->setQuery(&q));
    f.tb->setMra(&a);
    f.tb->find();
    BOOST_TEST(f.tb->stat() == 9);
    // Two rows, one row and two empty answers make three rows in four calls. The empty answer with
    // status 60 did not end the read.
    BOOST_TEST(a.rows.size() == 3u);
    BOOST_TEST(n == 4u);

    // With a reject count a 60 ends the read, reported as 9.
    q.reject(2);
    BOOST_REQUIRE(f.tb->setQuery(&q));
    script = {{60, answer({1, 2})}};
    n = 0;
    f.tb->find();
    BOOST_TEST(f.tb->stat() == 9);
    // Just the new answer's two rows: the first batch of a new find does not append, so the three
    // rows from before are gone.
    BOOST_TEST(a.rows.size() == 2u);
    BOOST_TEST(n == 1u);

    // An engine error ends the read as it is.
    q.reject(0);
    BOOST_REQUIRE(f.tb->setQuery(&q));
    // The second answer fails with status 2 after a row was delivered. Unlike 60 or 64, this
    // status is passed on unchanged.
    script = {{0, answer({1})}, {2, answer({})}};
    n = 0;
    f.tb->find();
    f.tb->setMra(nullptr);
    BOOST_TEST(f.tb->stat() == 2);
    BOOST_TEST(f.tb->statReasonOfFind() == 2);
}

BOOST_AUTO_TEST_CASE(values_matching_several_records_expand_joined_rows)
{
    tableFixture f(true);
    // With duplicates allowed on the key, one value can match several records, which is what turns
    // on the many-rows flag checked below.
    f.block.kd(0).segments[0].flags = SEG_DUPLICATES;
    // Rows carry the index of the key value they answer.
    auto answer = [](std::vector<std::pair<uint32_t, int>> rows) {
        bytes r;
        r.push_back((unsigned char)rows.size());
        r.push_back(0);
        for (auto& row : rows)
        {
            // An id of 0 stands for a missing value and is sent as a row of length 0, still with
            // its key index.
            const unsigned int len = row.second ? 16 : 0;
            r.push_back((unsigned char)len);
            r.push_back(0);
            // The key index goes out as four bytes, lowest first.
            for (int i = 0; i < 4; ++i) r.push_back((unsigned char)(row.first >> (8 * i)));
            bytes rec(len, 0);
            if (len) memcpy(rec.data(), &row.second, 4);
            r.insert(r.end(), rec.begin(), rec.end());
        }
        return r;
    };
    // Value 0 has two rows, value 1 none and value 2 three. That is six rows for three values, so
    // position alone cannot tell which value a row answers.
    const bytes reply = answer({{0, 1}, {0, 11}, {1, 0}, {2, 3}, {2, 13}, {2, 23}});
    f.script.on(95, [&](const scripted::engineCall&, void*, void* data, unsigned int* datalen, void*,
                        unsigned char*) -> short {
        memcpy(data, reply.data(), reply.size());
        *datalen = (unsigned int)reply.size();
        return 64;
    });
    query q;
    q.queryString(_T("in 1,2,3"));
    filter_ptr pf = f.tb->setQuery(&q);
    BOOST_REQUIRE(pf);
    BOOST_TEST((pf->flags() & filter::FILTER_KEY_MANY));
    served s = readAll(f);
    // The missing value takes one place in the sequence, with status 4 and an id of 0.
    BOOST_TEST(s.ids == (std::vector<int>{1, 11, 0, 3, 13, 23}), boost::test_tools::per_element());
    BOOST_TEST(s.stats == (std::vector<short>{0, 0, 4, 0, 0, 0}), boost::test_tools::per_element());

    testAllocator a;
    // Set before the find, because the loader asks for duplicated rows on behalf of a join.
    a.setJoinType(multiRecordAlocator::joinTypeInner);
    f.tb->setMra(&a);
    f.tb->find();
    f.tb->setMra(nullptr);
    BOOST_TEST(f.tb->stat() == 9);
    // Pairs of a row and its number of extra copies. Value 0 matched two rows, hence one more of
    // row 0; value 2 matched three, hence two more. Its row is number 3, the place it has once row
    // 0 has been copied.
    BOOST_TEST((a.dups == std::vector<std::pair<int, int>>{{0, 1}, {3, 2}}));
}

BOOST_AUTO_TEST_CASE(blob_data_follows_its_rows)
{
    for (bool selection : {false, true})
    {
        BOOST_TEST_CONTEXT((selection ? "selection" : "whole record"))
        {
            tableFixture f(true, 0, true);
            f.addWithMemo(1, 10, "first");
            // The record fails the filter, so its memo must not shift the blob entries of the rows
            // behind it.
            f.addWithMemo(2, 0, "skipped");
            // An empty memo on a matching row must still use up its place, or the fourth memo
            // would land here.
            f.addWithMemo(3, 30, "");
            f.addWithMemo(4, 40, "fourth memo");
            const _TCHAR* text = selection ? _T("select memo,id score > 0") : _T("score > 0");
            auto memoOf = [](const unsigned char* field) {
                // The field holds a two-byte length followed by a handle to the data. A handle
                // that resolves to null reads as an empty memo.
                const unsigned int n = (unsigned int)loadLE(field, 2);
                const unsigned char* p = resolveBlobHandle(readBlobHandle(field + 2));
                return p ? std::string((const char*)p, n) : std::string();
            };

            // Served one at a time: the rows' blob entries in order.
            query q;
            // Three matches at a limit of 2 force a second batch, so the pairing of rows and blobs
            // is tested across batches.
            q.queryString(text).reject(0).limit(2);
            BOOST_REQUIRE(f.tb->setQuery(&q));
            f.tb->setFV((short)0, 1);
            std::vector<std::string> memos;
            f.tb->find();
            while (f.tb->stat() == 0)
            {
                unsigned int size = 0;
                // The memo is addressed by its field number in the table, 3, even when the
                // selection puts it first in the row.
                const void* p = f.tb->getFVbin((short)3, size);
                memos.push_back(p ? std::string((const char*)p, size) : std::string());
                f.tb->findNext();
            }
            BOOST_TEST(memos == (std::vector<std::string>{"first", "", "fourth memo"}),
                       boost::test_tools::per_element());

            // Into rows: the data copied into the batch's blob block.
            testAllocator a;
            f.tb->setMra(&a);
            f.tb->setFV((short)0, 1);
            f.tb->find();
            f.tb->setMra(nullptr);
            BOOST_REQUIRE(a.rows.size() == 3u);
            // A selection starts with the memo, whereas the whole record has it behind the other
            // fields at offset 16.
            const int memoAt = selection ? 0 : 16;
            f.engine.blobStore.clear(); // the engine's memory is gone
            BOOST_TEST(memoOf(a.row(0) + memoAt) == "first");
            BOOST_TEST(memoOf(a.row(1) + memoAt) == "");
            BOOST_TEST(memoOf(a.row(2) + memoAt) == "fourth memo");
            // In the selection the id follows the memo's ten bytes; in the whole record it comes
            // first.
            BOOST_TEST(a.intAt(2, selection ? 10 : 0) == 4);
        }
    }
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(filtered_count)

BOOST_AUTO_TEST_CASE(counts_restore_the_position)
{
    tableFixture f(false);
    scores(f, 250);
    query q;
    q.queryString(_T("score > 1000")).reject(0).bookmarkAlso(true);
    BOOST_REQUIRE(f.tb->setQuery(&q));
    // Leaves the table on record 2, so that a count which lost the position would show at the end.
    f.tb->seekFirst();
    f.tb->seekNext();
    BOOST_REQUIRE(f.tb->getFVint((short)0) == 2);
    f.engine.requests.clear();
    f.script.clearCalls();
    const unsigned int n = f.tb->recordCount();
    // Scores above 1000 belong to ids 101 to 250.
    BOOST_TEST(n == 150u);
    BOOST_TEST(f.tb->stat() == 0);
    // Count only: no fields, 100 rows first, then adapted.
    BOOST_REQUIRE(f.engine.requests.size() >= 2u);
    const bytes& first = f.engine.requests[0];
    // The last four bytes of a request are the number of rows wanted and the number of fields
    // wanted, two bytes each.
    BOOST_TEST(loadLE(first.data() + first.size() - 4, 2) == 100u);
    BOOST_TEST(loadLE(first.data() + first.size() - 2, 2) == 0u);
    const bytes& second = f.engine.requests[1];
    const unsigned int next = (unsigned int)loadLE(second.data() + second.size() - 4, 2);
    BOOST_TEST((next == 200u || (next >= 1u && next <= 9500u)));
    // The bookmarks of all counted records, and the table back where it was.
    BOOST_TEST(f.tb->bookmarksCount() == 150u);
    BOOST_TEST(f.tb->getFVint((short)0) == 2);
    auto ops = f.script.ops();
    // Operation 22 comes before the counting reads and 23 after them, and together they bring the
    // position back.
    BOOST_TEST(ops.front() == 22);
    BOOST_TEST(ops.back() == 23);
    // The batch size of 100 applied during the count alone; the filter is back at its own value of
    // 0, which later reads depend on.
    BOOST_TEST(f.tb->currentFilter()->maxRows() == 0);
}

BOOST_AUTO_TEST_CASE(callbacks_stop_and_empty_tables_count_zero)
{
    {
        tableFixture f(false);
        scores(f, 250);
        query q;
        q.queryString(_T("score > 0")).reject(0);
        BOOST_REQUIRE(f.tb->setQuery(&q));
        // The callback cancels at the first report, so the result is what the first batch of 100
        // had counted.
        f.tb->setOnRecordCount([](table*, int, bool& cancel) { cancel = true; });
        BOOST_TEST(f.tb->recordCount() == 100u);
    }
    {
        tableFixture f(false);
        query q;
        q.queryString(_T("score > 0"));
        BOOST_REQUIRE(f.tb->setQuery(&q));
        // Meeting the end of the table at once is a valid count of zero, so the status is 0 and
        // not an end-of-file status.
        BOOST_TEST(f.tb->recordCount() == 0u);
        BOOST_TEST(f.tb->stat() == 0);
    }
    {
        // Reject 1 meeting 60 ends the count with what was counted.
        tableFixture f(false);
        // Two records pass, the third fails and uses up the reject count, so the 7 behind it is
        // not counted.
        const int sc[] = {5, 6, 0, 7};
        for (int i = 0; i < 4; ++i) f.add(i + 1, "n", sc[i]);
        query q;
        q.queryString(_T("score > 0")).reject(1);
        BOOST_REQUIRE(f.tb->setQuery(&q));
        BOOST_TEST(f.tb->recordCount() == 2u);
    }
    {
        // A prepared filter counts in full and keeps its id.
        tableFixture f(true);
        scores(f, 5);
        query q;
        q.queryString(_T("score > ?")).reject(0);
        filter_ptr pf = f.tb->setQuery(&q, true);
        BOOST_REQUIRE(pf);
        // With 20 as the value, scores 30, 40 and 50 pass.
        supplyValue(pf, 0, 20);
        f.engine.requests.clear();
        BOOST_TEST(f.tb->recordCount() == 3u);
        BOOST_TEST(pf->preparedId() == 1);
        BOOST_REQUIRE(!f.engine.requests.empty());
        // The counting request carries the full filter, without the prepared flag, while the
        // filter object keeps its id for later reads.
        BOOST_TEST((loadLE(f.engine.requests[0].data(), 4) & EXT_SRV_PREPARED) == 0u);
    }
}

BOOST_AUTO_TEST_SUITE_END()
