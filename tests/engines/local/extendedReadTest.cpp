/*
 * Drives the engine's extended read operations with requests built byte by byte, and checks the
 * status, rows and cursor that come back. A request collects filter terms and then freezes into
 * bytes with the rows and field ranges wanted; readFile sends those bytes through a table on a
 * temporary file and unpacks the reply into an answer. Reads start from the table's cursor, so a
 * test positions it first, and a later read carries on from where the previous one stopped. In
 * these requests "UC" takes in the current record, while "EG" begins behind it.
 */
#include "localEngineFixture.h"

#include <zelk/db/protocol/vrel/extendedRequest.h>

using namespace localtest;

namespace
{

typedef std::vector<unsigned char> bytes;

// Appends the low byte first, so 300 becomes 0x2C 0x01. Bits above the sixteenth are dropped.
void put16(bytes& b, unsigned int v)
{
    b.push_back((unsigned char)v);
    b.push_back((unsigned char)(v >> 8));
}

// A local-form request written by hand: terms on the person record.
struct request
{
    // Layout: total length in bytes 0-1, signature in 2-3, reject count in 4-5, number of terms in
    // 6-7, then the terms. The length stays 0 until fields() knows it.
    bytes b;
    explicit request(const char* sig = "UC", unsigned reject = 0) : b(4)
    {
        b[2] = (unsigned char)sig[0];
        b[3] = (unsigned char)sig[1];
        put16(b, reject);
        put16(b, 0);
    }
    // Adds 7 bytes of term head and len bytes of value, so value must point to at least len
    // readable bytes. opr links this term to the one after it; the last term carries 0.
    request& term(unsigned char type, unsigned len, unsigned pos, unsigned char logType,
                  unsigned char opr, const void* value)
    {
        b.push_back(type);
        put16(b, len);
        put16(b, pos);
        b.push_back(logType);
        b.push_back(opr);
        b.insert(b.end(), (const unsigned char*)value, (const unsigned char*)value + len);
        // Counts the term in the low byte of the term count alone, which is good for up to 255
        // terms.
        b[6]++;
        return *this;
    }
    request& scoreAtLeast(int16_t v, unsigned char opr = 0)
    {
        return term(ft_integer, 2, offsetof(person, score), eGreaterEq, opr, &v);
    }
    // Completes a copy, so the terms can be used again with other limits. The default range is the
    // whole record, and an empty list asks for no data. Without terms and with one range the
    // result is 8 + 4 + 4 = 16 bytes.
    bytes fields(unsigned maxRows, std::vector<std::pair<unsigned, unsigned>> lenPos = {{sizeof(person), 0}})
    {
        bytes r = b;
        put16(r, maxRows);
        put16(r, (unsigned)lenPos.size());
        for (auto& f : lenPos)
        {
            put16(r, f.first);
            put16(r, f.second);
        }
        // The total length can be filled in only now that the last range has been appended; it
        // counts its own two bytes too.
        r[0] = (unsigned char)r.size();
        r[1] = (unsigned char)(r.size() >> 8);
        return r;
    }
};

struct answer
{
    short status;
    std::vector<uint32_t> positions;
    std::vector<bytes> data;
    // Takes the first 4 bytes of each row as the id, which holds when the selected ranges start
    // with the id. Shorter rows give 0.
    std::vector<int> ids() const
    {
        std::vector<int> v;
        for (const bytes& d : data)
        {
            int32_t id = 0;
            if (d.size() >= 4) memcpy(&id, d.data(), 4);
            v.push_back(id);
        }
        return v;
    }
};

struct readFile
{
    // Members are built in this order and destroyed in reverse: the path needs the folder and the
    // table needs the database handle, so the table goes first and the folder last.
    testsupport::tempDir dir{"qmext"};
    dbHandle db;
    std::string path = dir.path() + "/people.dat";
    tableRef t{db.get(), sizeof(person)};

    readFile(int n = 0)
    {
        BOOST_REQUIRE_EQUAL(createFile(db.get(), path, peopleSpec()), 0);
        BOOST_REQUIRE_EQUAL(openFile(t.t, path), 0);
        // ids 1..n; score = id - 10; grp = id % 3
        for (int i = 1; i <= n; ++i)
            BOOST_REQUIRE_EQUAL(insert(t.t, makePerson(i, "p", (uint16_t)(i % 3), (int16_t)(i - 10))), 0);
    }

    // One extended read with a data buffer of room bytes.
    answer read(unsigned short op, const bytes& rq, char keyNum = 0, unsigned int room = 4096)
    {
        // The buffer holds the whole request even when room is smaller, so a test can announce a
        // data length shorter than the request, or 0, without the copy running over.
        bytes buf(std::max<size_t>(room, rq.size()));
        memcpy(buf.data(), rq.data(), rq.size());
        unsigned int len = room;
        answer a;
        a.status = t->call(op, buf.data(), len, t->key, sizeof(t->key), keyNum);
        // These statuses come with rows: 0, 9 at the end of the file and 60 when the reject count
        // is reached. For others the answer stays empty.
        if (a.status == 0 || a.status == 9 || a.status == 60)
        {
            BOOST_REQUIRE(len >= 2);
            // The reply is a 2-byte row count, then per row a 2-byte data length, a 4-byte
            // position and the data.
            unsigned int n = buf[0] | (buf[1] << 8), at = 2;
            for (unsigned int i = 0; i < n; ++i)
            {
                BOOST_REQUIRE(at + 6 <= len);
                unsigned int l = buf[at] | (buf[at + 1] << 8);
                uint32_t pos;
                memcpy(&pos, &buf[at + 2], 4);
                a.positions.push_back(pos);
                a.data.emplace_back(buf.begin() + at + 6, buf.begin() + at + 6 + l);
                at += 6 + l;
            }
            // The returned length must be exactly the bytes the rows take up.
            BOOST_TEST(at == len);
        }
        return a;
    }
    // Makes key 0 the current key and puts the cursor on the record with this id, which must
    // exist.
    void seekId(int32_t id)
    {
        t->setKeyNum(0);
        memcpy(t->key, &id, 4);
        t->sendKeyLen = 4;
        t->seek();
        BOOST_REQUIRE_EQUAL(t->stat(), 0);
    }
};

// Both ends are included, and a negative step counts down: range(20, 18, -1) gives 20, 19, 18. A
// step of 0 would not end when from >= to.
std::vector<int> range(int from, int to, int step = 1)
{
    std::vector<int> v;
    for (int i = from; step > 0 ? i <= to : i >= to; i += step) v.push_back(i);
    return v;
}

} // namespace

BOOST_AUTO_TEST_SUITE(extended_reads)

BOOST_AUTO_TEST_CASE(batches_continue_behind_the_last_record)
{
    readFile f(30);
    f.seekId(1);
    // Forward by key 0 from the current record, 8 rows per call.
    std::vector<int> got;
    // Score is id - 10, so ids from 15 match. The 14 failing records before them do not end the
    // read, because the reject count is 0.
    answer a = f.read(36, request("UC").scoreAtLeast(5).fields(8));
    BOOST_TEST(a.status == 0);
    got = a.ids();
    // Sixteen ids match, so two calls of 8 can take them all and the end may show only in a
    // further call without rows.
    while (a.status == 0)
    {
        a = f.read(36, request("EG").scoreAtLeast(5).fields(8));
        auto more = a.ids();
        got.insert(got.end(), more.begin(), more.end());
    }
    BOOST_TEST(a.status == 9);
    BOOST_TEST(got == range(15, 30), boost::test_tools::per_element());
    // The cursor stands on the last record looked at: get previous on the
    // key goes back from there.
    f.t->seekPrev();
    BOOST_TEST(current(f.t.t).id == 29);

    // Backward from 20, current record included, then behind it.
    f.seekId(20);
    a = f.read(37, request("UC").scoreAtLeast(5).fields(3));
    BOOST_TEST(a.ids() == range(20, 18, -1), boost::test_tools::per_element());
    a = f.read(37, request("EG").scoreAtLeast(5).fields(100));
    BOOST_TEST(a.status == 9);
    BOOST_TEST(a.ids() == range(17, 15, -1), boost::test_tools::per_element());

    // Physical order, both ways; bookmarks are positions that read back.
    f.t->stepFirst();
    a = f.read(38, request("UC").fields(100), -1);
    BOOST_TEST(a.status == 9);
    BOOST_TEST(a.ids() == range(1, 30), boost::test_tools::per_element());
    f.t->stepLast();
    a = f.read(39, request("EG").fields(100), -1);
    BOOST_TEST(a.ids() == range(29, 1, -1), boost::test_tools::per_element());
    unsigned int len = 4;
    unsigned char pos[sizeof(person)];
    // Operation 23 takes the position in the first 4 bytes of the buffer and returns the record
    // over it, so the length given is that of the record. Position 4 of 29, 28, 27, 26, 25 belongs
    // to id 25.
    memcpy(pos, &a.positions[4], 4);
    len = sizeof(pos);
    BOOST_TEST(f.t->call(23, pos, len, f.t->key, sizeof(f.t->key), 0) == 0);
    int32_t id;
    memcpy(&id, pos, 4);
    BOOST_TEST(id == 25);
}

BOOST_AUTO_TEST_CASE(duplicates_keys_and_the_key_buffer)
{
    readFile f(12);
    // Key 2 (grp, score descending): grp 0 holds 12, 9, 6, 3.
    f.t->setKeyNum(2);
    f.t->seekFirst();
    BOOST_REQUIRE_EQUAL(f.t->stat(), 0);
    answer a = f.read(36, request("UC").fields(4), 2);
    // Their scores are 2, -1, -4 and -7, so the descending segment puts the highest id first.
    BOOST_TEST(a.ids() == (std::vector<int>{12, 9, 6, 3}), boost::test_tools::per_element());
    // The key buffer holds the key value of the last record: grp 0, score -7.
    uint16_t grp;
    int16_t score;
    memcpy(&grp, f.t->key, 2);
    memcpy(&score, f.t->key + 2, 2);
    BOOST_TEST(grp == 0);
    BOOST_TEST(score == -7);
    a = f.read(36, request("EG").fields(1), 2);
    BOOST_TEST(a.ids() == std::vector<int>{10}); // grp 1 begins with its highest score
}

BOOST_AUTO_TEST_CASE(rejects_limits_and_selections)
{
    readFile f(30);
    // Reject count 3: three records in a row that fail end the read with 60.
    f.seekId(1);
    int16_t v = 0;
    int32_t seven = 7;
    // Passes id < 7 or score >= 0. Ids 7, 8 and 9 have scores -3 to -1 and fail both, which makes
    // the three rejects; id 10 with score 0 would pass.
    answer a = f.read(36, request("UC", 3)
                              .term(ft_integer, 4, 0, eLess, EXT_OPR_OR, &seven)
                              .term(ft_integer, 2, offsetof(person, score), eGreaterEq, 0, &v)
                              .fields(100));
    BOOST_TEST(a.status == 60);
    BOOST_TEST(a.ids() == range(1, 6), boost::test_tools::per_element());
    // The next read goes on behind the rejected records.
    a = f.read(36, request("EG", 0).scoreAtLeast(0).fields(100));
    BOOST_TEST(a.status == 9);
    BOOST_TEST(a.ids() == range(10, 30), boost::test_tools::per_element());

    // Selected ranges: id and score, at full length.
    f.seekId(28);
    a = f.read(36, request("UC").fields(5, {{4, 0}, {2, offsetof(person, score)}}));
    BOOST_TEST(a.status == 9);
    BOOST_REQUIRE(a.data.size() == 3u);
    // The ranges are packed without a gap in the order asked for: 4 bytes of id, then 2 of score.
    BOOST_TEST(a.data[1].size() == 6u);
    int32_t id;
    int16_t score;
    memcpy(&id, a.data[1].data(), 4);
    memcpy(&score, a.data[1].data() + 4, 2);
    BOOST_TEST(id == 29);
    BOOST_TEST(score == 19);

    // Count only: rows of positions without data.
    f.seekId(1);
    // The explicit empty list replaces the default whole-record range. Ids 20 to 30 have a score
    // of at least 10, hence 11 rows.
    a = f.read(36, request("UC").scoreAtLeast(10).fields(100, {}));
    BOOST_TEST(a.status == 9);
    BOOST_TEST(a.positions.size() == 11u);
    BOOST_TEST(a.data[0].empty());
}

BOOST_AUTO_TEST_CASE(the_data_length_bounds_the_answer)
{
    readFile f(10);
    const unsigned int row = 2 + 4 + sizeof(person);
    // Room for two rows: two come back with 0, the third waits for the next call.
    f.seekId(1);
    // One byte short of a third row: with a 24-byte record a row takes 30 bytes, and the room is 2
    // + 60 + 29 = 91.
    answer a = f.read(36, request("UC").fields(100), 0, 2 + 2 * row + row - 1);
    BOOST_TEST(a.status == 0);
    BOOST_TEST(a.ids() == (std::vector<int>{1, 2}), boost::test_tools::per_element());
    a = f.read(36, request("EG").fields(100), 0, 2 + row);
    BOOST_TEST(a.ids() == std::vector<int>{3});
    // Room for none: 22, and the cursor has not moved.
    a = f.read(36, request("EG").fields(100), 0, 2 + row - 1);
    BOOST_TEST(a.status == 22);
    a = f.read(36, request("EG").fields(1), 0, 2 + row);
    BOOST_TEST(a.ids() == std::vector<int>{4});
}

BOOST_AUTO_TEST_CASE(a_transaction_reads_its_own_writes)
{
    readFile f(5);
    f.db->beginTrn();
    BOOST_REQUIRE_EQUAL(f.db->stat(), 0);
    BOOST_REQUIRE_EQUAL(insert(f.t.t, makePerson(6, "p", 0, 40)), 0);
    f.seekId(1);
    answer a = f.read(36, request("UC").scoreAtLeast(40).fields(10));
    BOOST_TEST(a.ids() == std::vector<int>{6});
    f.db->abortTrn();
    // The first read moved the cursor on, and the record it found is gone after the abort, so the
    // second read needs a new start.
    f.seekId(1);
    a = f.read(36, request("UC").scoreAtLeast(40).fields(10));
    BOOST_TEST(a.status == 9);
    BOOST_TEST(a.ids().empty());
}

BOOST_AUTO_TEST_CASE(bad_requests_give_statuses)
{
    readFile f(3);
    f.seekId(1);
    bytes good = request("UC").scoreAtLeast(0).fields(10);
    struct badCase
    {
        const char* what;
        unsigned short op;
        bytes rq;
        char keyNum;
        unsigned int room;
        short status;
    };
    bytes cut = good;
    // The length in the head still counts the 3 bytes cut off, and the data length passed below is
    // that of the shortened request.
    cut.resize(cut.size() - 3);
    bytes sig = good;
    sig[2] = 'X';
    bytes longer = good;
    longer[0] = (unsigned char)(longer.size() + 40);
    bytes blob = request("UC").term(ft_myblob, 2, 0, eEqual, 0, "ab").fields(10);
    const badCase cases[] = {
        {"truncated request", 36, cut, 0, (unsigned)cut.size(), 62},
        {"request longer than the data length", 36, longer, 0, (unsigned)good.size(), 62},
        {"unknown signature", 36, sig, 0, 4096, 62},
        {"no rows asked for", 36, request("UC").fields(0), 0, 4096, 62},
        {"a term on a blob type", 36, blob, 0, 4096, 62},
        {"a key the file does not have", 36, good, 9, 4096, 6},
        {"a data length of 0", 36, good, 0, 0, 62},
    };
    for (const auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.what) { BOOST_TEST(f.read(c.op, c.rq, c.keyNum, c.room).status == c.status); }
    }
    unsigned int len = 100;
    BOOST_TEST(f.t->call(36, nullptr, len, f.t->key, sizeof(f.t->key), 0) == 22);
    // A cursor without a current record has nowhere to start.
    tableRef other(f.db.get(), sizeof(person));
    BOOST_REQUIRE_EQUAL(openFile(other.t, f.path), 0);
    bytes buf(4096);
    memcpy(buf.data(), good.data(), good.size());
    len = 4096;
    BOOST_TEST(other->call(36, buf.data(), len, other->key, sizeof(other->key), 0) == 8);
    // The call takes the length by reference and may have changed it.
    len = 4096;
    BOOST_TEST(other->call(38, buf.data(), len, other->key, sizeof(other->key), -1) == 8);
    // The cursor of the failed calls is where it was.
    f.t->seekNext();
    BOOST_TEST(current(f.t.t).id == 2);
}

BOOST_AUTO_TEST_SUITE_END()
