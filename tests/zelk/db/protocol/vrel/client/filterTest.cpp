// Checks requests on their way from query text to bytes: most cases compile a query into a filter
// over a fake table, write the request into the table's buffer and inspect it there. Several then
// parse those bytes back with extendedRequest and match record images, which tests writer and
// reader against each other. setQuery has to succeed before writeBuffer; position type and flags
// are set between the two, because they change what is written. The last suite fills single
// request pieces from a real table object, without a filter.
#define BOOST_TEST_MODULE filter
#include <boost/test/unit_test.hpp>

#include "filterHost.h"
#include "tableFixture.h"

#include <zelk/db/protocol/vrel/client/nstable.h>

#include "../../../../../support/testSupport.h"

#include <zelk/db/protocol/vrel/valueCodecs.h>
#include <zelk/rtl/exception.h>

#include <cstring>
#include <string>

using namespace filtertest;
using testsupport::T;
using testsupport::U8;

namespace
{

typedef std::vector<unsigned char> bytes;

// Copies the low n bytes of v, so it relies on a little-endian host; n may be at most 8.
bytes le(long long v, unsigned int n)
{
    bytes r(n);
    memcpy(r.data(), &v, n);
    return r;
}

void put(bytes& b, const bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// id integer(4), code integer(2), name myVarChar(101), str String(10),
// score integer(4); key 0 on id, key 1 on (code, id).
struct sampleTable : fakeTable
{
    explicit sampleTable(bool server, bool nullMode = false, unsigned short bm = 4)
        : fakeTable(5, 2, server, bm)
    {
        // Only id and name can be nullable; code is not, even in null mode, and the null tests
        // rely on that.
        b.field(0, ft_integer, 4, nullMode).setNameA("id");
        b.field(1, ft_integer, 2).setNameA("code");
        b.field(2, ft_myvarchar, 101, nullMode).setNameA("name");
        b.field(3, ft_string, 10).setNameA("str");
        b.field(4, ft_integer, 4).setNameA("score");
        b.kd(0).segCount = 1;
        b.kd(0).segments[0].fieldNum = 0;
        b.kd(1).segCount = 2;
        b.kd(1).segments[0].fieldNum = 1;
        b.kd(1).segments[1].fieldNum = 0;
        done(nullMode);
    }

    // An unpacked image.
    bytes image(int id, int code, const std::string& name, const std::string& str = "",
                int score = 0)
    {
        bytes r(td().recordLen, 0);
        // Field positions count from behind the null bytes. Those stay 0, so no field is null
        // until a test sets its bit.
        unsigned char* f = r.data() + td().nullbytes();
        memcpy(f + b.fd(0).pos, &id, 4);
        memcpy(f + b.fd(1).pos, &code, 2);
        // A length byte, then the text; the rest of the field stays 0. name may take at most 100
        // bytes and str 10, or they run over the field's end.
        f[b.fd(2).pos] = (unsigned char)name.size();
        memcpy(f + b.fd(2).pos + 1, name.data(), name.size());
        memset(f + b.fd(3).pos, ' ', b.fd(3).len); // padded as the field stores it
        memcpy(f + b.fd(3).pos, str.data(), str.size());
        memcpy(f + b.fd(4).pos, &score, 4);
        return r;
    }
};

// Compiles a query text for the table and writes its first request.
bytes request(fakeTable& t, filter& f, const char* text, int reject = 1, int limit = 0,
              bool includeCurrent = true, int optimize = 0)
{
    // The query may go out of scope here: tests call writeBuffer again later, and it works from
    // what the filter compiled.
    query q;
    q.queryString(T(text).c_str());
    q.reject(reject).limit(limit).optimize(optimize);
    BOOST_REQUIRE(f.setQuery(&q));
    f.setPositionType(includeCurrent);
    BOOST_REQUIRE(f.writeBuffer());
    // The request's own length word tells how much of the buffer belongs to it, since the buffer
    // is also sized for the answer. The server form has 4 bytes with flags in the upper bits,
    // hence the mask; the local form has 2.
    unsigned int len = (unsigned int)loadLE(t.buf.data(), t.server ? 4 : 2);
    if (t.server) len &= EXT_SRV_LENGTH_MASK;
    return bytes(t.buf.begin(), t.buf.begin() + len);
}

// Reads the request back as an engine would. The operation has to fit the form: these tests use 36
// for local requests, and for server ones 72, or 95 with a key list.
extendedRequest parsed(fakeTable& t, const bytes& req, unsigned short op = 36)
{
    extendedRequest rq;
    BOOST_REQUIRE_EQUAL(rq.parse(req.data(), (unsigned)req.size(),
                                 t.server ? extendedRequest::serverForm : extendedRequest::localForm,
                                 t.td(), op),
                        0);
    return rq;
}

} // namespace

BOOST_AUTO_TEST_SUITE(filter_requests)

BOOST_AUTO_TEST_CASE(local_request_bytes)
{
    // The local request is 40 bytes here: a head of 8 (length, two letters, reject count, term
    // count), terms of 7 bytes plus value (11 and 9), then 12 for the row count, the field count
    // and a length and position pair for each field.
    sampleTable t(false);
    filter f(&t);
    const unsigned short nameLen = t.b.fd(2).len;
    const unsigned short namePos = t.b.fd(2).pos;
    bytes req = request(t, f, "select id,name id = 5 and code > 3", 2, 10);
    bytes expected = {0, 0, 'U', 'C', 2, 0, 2, 0};
    put(expected, {ft_integer, 4, 0, 0, 0, eEqual, EXT_OPR_AND, 5, 0, 0, 0});
    put(expected, {ft_integer, 2, 0, 4, 0, eGreater, EXT_OPR_NONE, 3, 0});
    put(expected, {10, 0, 2, 0, 4, 0, 0, 0});
    put(expected, le(nameLen, 2));
    put(expected, le(namePos, 2));
    expected[0] = (unsigned char)expected.size();
    BOOST_TEST(req == expected, boost::test_tools::per_element());
    // The answer room: rows of bookmark, id and name, one record behind.
    const int row = 2 + 4 + 4 + nameLen;
    BOOST_TEST(f.resultBufferLen() == row * 10 + 2);
    BOOST_TEST(f.resultRowLen() == 4 + nameLen);
    BOOST_TEST(t.buf.size() >= (size_t)(row * 10 + 2 + t.td().recordLen));

    // A request longer than the answer's area (one row, many terms) is
    // sent with a data length that covers it.
    bytes longReq = request(t, f,
                            "select id id > 1 and id > 2 and id > 3 and id > 4 and id > 5 and id > 6 "
                            "and id > 7",
                            2, 1);
    // One row of id needs 12 bytes, while seven terms of 11 bytes with head and result definition
    // make 8 + 77 + 8 = 93.
    BOOST_TEST(longReq.size() > (size_t)(2 + 4 + 4 + 2));
    BOOST_TEST(f.resultBufferLen() == (int)longReq.size());
    BOOST_TEST(t.buf.size() >= longReq.size() + t.td().recordLen);
    request(t, f, "select id,name id = 5 and code > 3", 2, 10);

    // Continuing behind the last record.
    f.setPositionType(false);
    BOOST_REQUIRE(f.writeBuffer());
    BOOST_TEST(t.buf[2] == 'E');
    BOOST_TEST(t.buf[3] == 'G');
}

// The table's bookmarks are 6 bytes, yet the first query does not ask for them, so the row size
// must leave them out. The second query asks for bookmarks and includes the current record, which
// turns both flags round.
BOOST_AUTO_TEST_CASE(server_request_bytes_and_flags)
{
    sampleTable t(true, false, 6);
    filter f(&t);
    bytes req = request(t, f, "score <> 0", 0, 0, false);
    const uint32_t head = (uint32_t)loadLE(req.data(), 4);
    BOOST_TEST((head & EXT_SRV_LENGTH_MASK) == req.size());
    // Bookmarks were not asked for: rows carry none.
    BOOST_TEST((head & ~EXT_SRV_LENGTH_MASK) == EXT_SRV_NO_BOOKMARKS);
    const unsigned int row = 2 + t.td().recordLen * 1u; // no bookmark field
    BOOST_TEST(f.maxRows() == EXT_MAX_REQUEST_SERVER / (row + t.td().nullbytes()));
    auto rq = parsed(t, req, 72);
    BOOST_TEST(rq.reject() == 0);
    BOOST_TEST(rq.noBookmarks());
    BOOST_TEST(rq.wholeRecord());
    BOOST_TEST(rq.matches(t.image(1, 1, "a", "", 4).data(), t.td().recordLen));
    BOOST_TEST(!rq.matches(t.image(1, 1, "a", "", 0).data(), t.td().recordLen));

    query q;
    q.queryString(_T("score <> 0")).bookmarkAlso(true);
    BOOST_REQUIRE(f.setQuery(&q));
    f.setPositionType(true);
    BOOST_REQUIRE(f.writeBuffer());
    BOOST_TEST((loadLE(t.buf.data(), 4) & ~EXT_SRV_LENGTH_MASK) == EXT_SRV_INCLUDE_CURRENT);
}

// The row count is the largest request size divided by the row size, but at least 1, at most
// 0xFFFF and at most the limit of the query.
BOOST_AUTO_TEST_CASE(records_per_request)
{
    // Local, no limit, rows of 100 bytes: 570 rows.
    {
        // 2 bytes of row length, 4 of bookmark and 94 of field make the 100, and 57000 / 100 is
        // 570.
        fakeTable t(1, 0, false, 4);
        t.b.field(0, ft_string, 94).setNameA("a");
        t.done();
        filter f(&t);
        request(t, f, "*");
        BOOST_TEST(f.maxRows() == 570);
    }
    // Server, rows of one byte: more than 65535 rows are written as 0xFFFF.
    {
        fakeTable t(1, 0, true, 6);
        t.b.field(0, ft_integer, 1).setNameA("a");
        t.done();
        filter f(&t);
        query q;
        q.all().bookmarkAlso(true);
        BOOST_REQUIRE(f.setQuery(&q));
        BOOST_REQUIRE(f.writeBuffer());
        BOOST_TEST(f.maxRows() == 0xFFFF);
        const unsigned int len = (unsigned int)(loadLE(t.buf.data(), 4) & EXT_SRV_LENGTH_MASK);
        // The last 8 bytes are the result definition: row count, field count, and one length and
        // position pair.
        BOOST_TEST(loadLE(t.buf.data() + len - 8, 2) == 0xFFFFu);
    }
    // A limit whose answer would not fit falls back to what fits.
    {
        fakeTable t(1, 0, false, 4);
        t.b.field(0, ft_string, 94).setNameA("a");
        t.done();
        filter f(&t);
        request(t, f, "*", 1, 1000);
        BOOST_TEST(f.maxRows() == 570);
        request(t, f, "*", 1, 20);
        BOOST_TEST(f.maxRows() == 20);
    }
    // A record longer than the largest request still gets one per request.
    {
        // The two fields alone take 60000 bytes, more than the 57000 available, so plain division
        // would give 0 rows.
        fakeTable t(2, 0, false, 4);
        t.b.field(0, ft_string, 30000).setNameA("a");
        t.b.field(1, ft_string, 30000).setNameA("b");
        t.done();
        filter f(&t);
        request(t, f, "*");
        BOOST_TEST(f.maxRows() == 1);
    }
}

BOOST_AUTO_TEST_CASE(condition_tokens)
{
    sampleTable t(false);
    filter f(&t);
    // A trailing combiner is accepted and not sent.
    bytes req = request(t, f, "id = 1 and");
    BOOST_TEST(f.termCount() == 1);
    // Terms start at byte 8, and byte 6 of a term is its combiner.
    BOOST_TEST(req[8 + 6] == EXT_OPR_NONE);

    struct badCase
    {
        const char* text;
    };
    // In turn: a second condition without a comparison, a missing value, a lone field, an unknown
    // field, an unknown comparison, an unknown combiner and an unknown selected field.
    const badCase bad[] = {{"id = 1 and code"}, {"id ="}, {"id"}, {"nope = 1"},
                           {"id =! 1"}, {"id = 1 xor code = 2"}, {"select nope id = 1"}};
    for (const auto& c : bad)
    {
        BOOST_TEST_CONTEXT(c.text)
        {
            query q;
            q.queryString(T(c.text).c_str());
            BOOST_TEST(!f.setQuery(&q));
            // Before the first bad text f held one term from the request above, so 0 shows that a
            // failed setQuery also drops the earlier query.
            BOOST_TEST(f.termCount() == 0);
            BOOST_TEST(f.fieldCount() == 0);
        }
    }

    // A query with all selects the whole record, conditions or not.
    query q;
    q.queryString(_T("id = 1"));
    q.all();
    BOOST_REQUIRE(f.setQuery(&q));
    BOOST_TEST(f.isWholeRecord());
    BOOST_TEST(f.termCount() == 0);
}

// Setting the query has to fail, so that the program learns of it before an engine gets the
// request. The field on the left decides: id = [memo] compiles while memo = [id] does not. Null
// tests on memo compile because they need no order of values.
BOOST_AUTO_TEST_CASE(conditions_the_engines_cannot_read_fail_to_compile)
{
    // id integer(4), memo Lvar(20): no order exists for Lvar values.
    struct memoTable : fakeTable
    {
        explicit memoTable(bool server) : fakeTable(2, 0, server)
        {
            b.field(0, ft_integer, 4).setNameA("id");
            b.field(1, ft_lvar, 20).setNameA("memo");
            done();
        }
    };
    struct compileCase
    {
        const char* text;
        bool compiles;
    };
    const compileCase cases[] = {
        {"memo = abc", false}, {"memo > abc*", false}, {"memo = [id]", false},
        {"id = [memo]", true}, {"memo <==> ''", true}, {"memo <!=> ''", true}, {"id = 1", true},
    };
    for (bool server : {false, true})
    {
        memoTable t(server);
        filter f(&t);
        for (const auto& c : cases)
        {
            BOOST_TEST_CONTEXT((server ? "server " : "local ") << c.text)
            {
                query q;
                q.queryString(T(c.text).c_str());
                BOOST_TEST(f.setQuery(&q) == c.compiles);
                if (!c.compiles) continue;
                // What compiles, both engines read.
                f.setPositionType(true);
                BOOST_REQUIRE(f.writeBuffer());
                unsigned int len = (unsigned int)loadLE(t.buf.data(), server ? 4 : 2);
                if (server) len &= EXT_SRV_LENGTH_MASK;
                extendedRequest rq;
                BOOST_TEST(rq.parse(t.buf.data(), len, server ? extendedRequest::serverForm
                                                                : extendedRequest::localForm,
                                    t.td(), server ? 72 : 36) == 0);
                if (!server)
                    BOOST_TEST(rq.parseUntyped(t.buf.data(), len, extendedRequest::localForm,
                                               t.td().recordLen, 36) == 0);
            }
        }
    }
}

BOOST_AUTO_TEST_CASE(field_comparisons_and_prefixes)
{
    sampleTable t(false);
    filter f(&t);
    request(t, f, "id > [score]");
    // A field comparison carries the other field's 2-byte position as its value, so the term is 7
    // + 2 = 9 bytes, while len still gives the 4 bytes to compare.
    const logic& l = f.terms()[0];
    BOOST_TEST(l.logType == (eGreater | COMP_FIELD));
    BOOST_TEST(l.size() == 9);
    BOOST_TEST(loadLE(l.data, 2) == +t.b.fd(4).pos);
    BOOST_TEST(+l.len == 4);

    // A varchar value carries its 1-byte prefix and compares whole values;
    // "*" makes it a prefix.
    bytes req = request(t, f, "name = abc");
    BOOST_TEST(+f.terms()[0].len == 4);
    BOOST_TEST(f.terms()[0].logType == (eEqual | COMP_WHOLE_VALUE));
    BOOST_TEST(bytes(req.begin() + 15, req.begin() + 19) == (bytes{3, 'a', 'b', 'c'}),
               boost::test_tools::per_element());
    request(t, f, "name = ab*");
    BOOST_TEST(+f.terms()[0].len == 3);
    BOOST_TEST(f.terms()[0].logType == eEqual);
    // A fixed string prefix compares its own length.
    request(t, f, "str = He*");
    BOOST_TEST(+f.terms()[0].len == 2);
}

// Two equalities joined by "and" can be sent as one byte comparison when the second field starts
// where the first ends: 0 + 4 = 4 for id and code.
BOOST_AUTO_TEST_CASE(adjacent_equalities_merge)
{
    sampleTable t(false);
    filter f(&t);
    bytes req = request(t, f, "id = 1 and code = 2 and score = 3", 1, 0, true,
                        queryBase::mergeEqualConditions);
    // id (0, 4) and code (4, 2) become one string term of 6 bytes; score
    // does not follow code.
    BOOST_REQUIRE(f.termCount() == 2);
    BOOST_TEST(f.terms()[0].type == ft_string);
    BOOST_TEST(+f.terms()[0].len == 6);
    BOOST_TEST(+f.terms()[0].pos == 0);
    BOOST_TEST(f.terms()[0].opr == EXT_OPR_AND);
    // The merged term takes 7 + 6 bytes and score 7 + 4, 24 in all. The term count in the head, at
    // byte 6, must be the count after merging.
    BOOST_TEST(f.termBytes() == 7 + 6 + 7 + 4);
    BOOST_TEST(loadLE(req.data() + 6, 2) == 2u);
    auto rq = parsed(t, req);
    BOOST_TEST(rq.matches(t.image(1, 2, "", "", 3).data(), t.td().recordLen));
    BOOST_TEST(!rq.matches(t.image(1, 3, "", "", 3).data(), t.td().recordLen));
    // Without the option nothing merges.
    request(t, f, "id = 1 and code = 2");
    BOOST_TEST(f.termCount() == 2);
    // An "or" between them stops the merge.
    request(t, f, "id = 1 or code = 2", 1, 0, true, queryBase::mergeEqualConditions);
    BOOST_TEST(f.termCount() == 2);
}

BOOST_AUTO_TEST_CASE(writer_and_engine_agree)
{
    struct matchCase
    {
        const char* text;
        int id, code;
        const char* name;
        const char* str;
        int score;
        bool expected;
    };
    // An "and" covers all that follows it: id = 1 and (code = 2 or score = 3) fails for id 0, code
    // 2, score 3, where the usual precedence would pass. && needs every bit of the value: 7 & 5 is
    // 5 and passes, 6 & 5 is 4 and fails. !&& is its opposite, so 7 passes against 8.
    const matchCase cases[] = {
        {"id = 5", 5, 0, "", "", 0, true},
        {"id = 5", 6, 0, "", "", 0, false},
        {"id >= 5 and code < 3", 5, 2, "", "", 0, true},
        {"id >= 5 and code < 3", 5, 3, "", "", 0, false},
        {"id = 1 or code = 2", 9, 2, "", "", 0, true},
        {"id = 1 and code = 2 or score = 3", 0, 2, "", "", 3, false},
        {"name = abc", 0, 0, "abc", "", 0, true},
        {"name = ab", 0, 0, "abc", "", 0, false},
        {"name = ab*", 0, 0, "abc", "", 0, true},
        {"name =i ABC", 0, 0, "abc", "", 0, true},
        {"name > abb", 0, 0, "abc", "", 0, true},
        {"str = Hello", 0, 0, "", "Hello", 0, true},
        {"str = Hel*", 0, 0, "", "Hello", 0, true},
        {"str = Help*", 0, 0, "", "Hello", 0, false},
        {"score && 5", 0, 0, "", "", 7, true},
        {"score && 5", 0, 0, "", "", 6, false},
        {"score !&& 8", 0, 0, "", "", 7, true},
        {"score > [id]", 3, 0, "", "", 4, true},
        {"score > [id]", 4, 0, "", "", 4, false},
        {"score <> 0", 0, 0, "", "", 0, false},
    };
    for (bool server : {false, true})
    {
        sampleTable t(server);
        filter f(&t);
        for (const auto& c : cases)
        {
            BOOST_TEST_CONTEXT((server ? "server " : "local ") << c.text << " on " << c.id << "," << c.code
                                                                << "," << c.name << "," << c.str << "," << c.score)
            {
                bytes req = request(t, f, c.text);
                auto rq = parsed(t, req, server ? 72 : 36);
                // A lost or merged term would show here even if the match still came out right.
                BOOST_TEST(rq.conditions().size() == f.termCount());
                auto image = t.image(c.id, c.code, c.name, c.str, c.score);
                BOOST_TEST(rq.matches(image.data(), (unsigned)image.size()) == c.expected);
            }
        }
    }
}

BOOST_AUTO_TEST_CASE(null_conditions_and_selections)
{
    sampleTable t(true, true, 6); // id and name nullable
    filter f(&t);
    BOOST_TEST(t.td().nullbytes() == 1);
    // Both images hold 0 in id and differ in the null bit alone, so a different result can only
    // come from that bit.
    auto nullId = t.image(0, 1, "x");
    setFieldNull(nullId.data(), t.b.fd(0), true);
    auto zeroId = t.image(0, 1, "x");
    struct nullCase
    {
        const char* text;
        bool onNull, onZero;
    };
    // id = 0 must miss the null although the stored bytes are 0. code has no null bit, so its null
    // test fails for both images.
    const nullCase cases[] = {
        {"id = 0", false, true},
        {"id <==> ''", true, false},
        {"id <!=> ''", false, true},
        {"code <==> ''", false, false},
    };
    for (const auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.text)
        {
            auto rq = parsed(t, request(t, f, c.text), 72);
            BOOST_TEST(rq.matches(nullId.data(), (unsigned)nullId.size()) == c.onNull);
            BOOST_TEST(rq.matches(zeroId.data(), (unsigned)zeroId.size()) == c.onZero);
        }
    }
    // A selection with two nullable fields has one null byte of its own.
    query q;
    q.select(_T("code"), _T("name"), _T("id"));
    BOOST_REQUIRE(f.setQuery(&q));
    BOOST_TEST(f.nullIndicatorBytes() == 1);
    // One null byte, code with 2, name with 101 and id with 4 bytes give 108.
    BOOST_TEST(f.resultRowLen() == 1 + 2 + t.b.fd(2).len + 4);
    BOOST_REQUIRE(f.writeBuffer());
    bytes req(t.buf.begin(), t.buf.begin() + (long)(loadLE(t.buf.data(), 4) & EXT_SRV_LENGTH_MASK));
    auto rq = parsed(t, req, 72);
    BOOST_TEST(rq.selectionNullBytes() == 1u);
    bytes answer(200);
    extendedAnswer an;
    an.begin(answer.data(), (unsigned)answer.size(), rq, t.td(), 0);
    BOOST_REQUIRE(an.addRecord(nullptr, nullId.data(), (unsigned)nullId.size()));
    // code, name (bit 0, not null), id (bit 1, null)
    bytes expected = {1, 0, 1 + 2 + 2 + 4, 0, 0x02, 1, 0, 1, 'x', 0, 0, 0, 0};
    BOOST_TEST(bytes(answer.begin(), answer.begin() + (long)expected.size()) == expected,
               boost::test_tools::per_element());

    // Count only: no field list.
    f.addFlags(filter::FILTER_COUNT_ONLY);
    BOOST_REQUIRE(f.writeBuffer());
    const unsigned int len = (unsigned int)(loadLE(t.buf.data(), 4) & EXT_SRV_LENGTH_MASK);
    // 8 bytes of head, then the row count and a field count of 0.
    BOOST_TEST(len == 12u);
    BOOST_TEST(loadLE(t.buf.data() + len - 2, 2) == 0u);
    auto cq = parsed(t, bytes(t.buf.begin(), t.buf.begin() + len), 72);
    BOOST_TEST(cq.countOnly());
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(key_lists)

BOOST_AUTO_TEST_CASE(in_values_make_composite_keys)
{
    // keyIndex has to be set before setQuery, as the filter takes the segments and their order
    // from the current key. joinKeySize(2) then pairs the values into the keys (1, 10) and (2,
    // 20).
    sampleTable t(true);
    t.keyIndex = 1; // (code, id)
    filter f(&t);
    query q;
    q.queryString(_T("in 1,10,2,20")).joinKeySize(2);
    BOOST_REQUIRE(f.setQuery(&q));
    BOOST_TEST((f.flags() & filter::FILTER_KEY_LIST));
    BOOST_TEST(!(f.flags() & filter::FILTER_KEY_MANY));
    BOOST_TEST(f.reject() == 0);
    BOOST_REQUIRE(f.keyValues().size() == 2u);
    // The record buffer keeps what it held.
    BOOST_TEST(t.rec == bytes(t.td().recordLen, 0), boost::test_tools::per_element());
    f.setPositionType(false);
    BOOST_REQUIRE(f.writeBuffer());
    const uint32_t head = (uint32_t)loadLE(t.buf.data(), 4);
    BOOST_TEST((head & EXT_SRV_KEY_LIST) != 0u);
    const unsigned int len = head & EXT_SRV_LENGTH_MASK;
    auto rq = parsed(t, bytes(t.buf.begin(), t.buf.begin() + len), 95);
    BOOST_REQUIRE(rq.keyValues().size() == 2u);
    BOOST_TEST(rq.maxRows() == 2);
    // Key format: code (2 bytes) then id (4 bytes).
    BOOST_TEST(bytes(rq.keyValues()[1].data, rq.keyValues()[1].data + rq.keyValues()[1].len) ==
                   (bytes{2, 0, 20, 0, 0, 0}),
               boost::test_tools::per_element());
    BOOST_TEST(keyValueSegments(t.td(), t.b.kd(1), rq.keyValues()[1].len, true) == 2u);
    BOOST_TEST(f.allKeysSent());

    // Three values do not make whole pairs; one segment of two may match
    // several records and forces bookmarks on.
    q.queryString(_T("in 1,10,2"));
    BOOST_TEST(!f.setQuery(&q));
    q.queryString(_T("in 1,2")).joinKeySize(1);
    BOOST_REQUIRE(f.setQuery(&q));
    BOOST_TEST((f.flags() & filter::FILTER_KEY_MANY));
    BOOST_TEST((f.flags() & filter::FILTER_BOOKMARKS));
    BOOST_TEST(f.bookmarkFieldLen() == 4u);
    // The key has two segments, so three values for each key cannot be placed.
    q.joinKeySize(3);
    BOOST_TEST(!f.setQuery(&q));
    // Key values and conditions do not mix.
    q.joinKeySize(0).addLogic(_T("id"), _T("="), _T("1"));
    q.addSeekKeyValue(_T("1"));
    BOOST_TEST(!f.setQuery(&q));
}

// Key values can also come from the caller's memory or be bookmarks. With no joinKeySize set, two
// pointers fill one whole key, code first and then id.
BOOST_AUTO_TEST_CASE(seek_pointers_and_bookmarks)
{
    sampleTable t(true);
    t.keyIndex = 1;
    filter f(&t);
    short code = 7;
    int id = 9;
    query q;
    q.addSeekKeyValuePtr(&code, 2, 0);
    q.addSeekKeyValuePtr(&id, 4, 0);
    q.addSeekKeyValuePtr(&code, 2, 0);
    // A null pointer makes id null in the second key, and the key's length word then carries
    // EXT_KEY_NULL.
    q.addSeekKeyValuePtr(nullptr, 0, 0);
    BOOST_REQUIRE(f.setQuery(&q));
    BOOST_REQUIRE(f.keyValues().size() == 2u);
    BOOST_TEST(!(f.keyValues()[0].lenWord & EXT_KEY_NULL));
    BOOST_TEST((f.keyValues()[1].lenWord & EXT_KEY_NULL));
    BOOST_TEST((f.keyValues()[0].lenWord & EXT_KEY_LENGTH_MASK) == 6);

    BOOKMARK a{}, b{};
    a.val[0] = 1;
    b.val[0] = 2;
    query bq;
    bq.addSeekBookmark(a, 4);
    bq.addSeekBookmark(b, 4);
    BOOST_REQUIRE(f.setQuery(&bq));
    // The include-current bit is set below although this asks for the opposite: in a key list the
    // bit has another meaning.
    f.setPositionType(false);
    BOOST_REQUIRE(f.writeBuffer());
    const uint32_t head = (uint32_t)loadLE(t.buf.data(), 4);
    BOOST_TEST((head & EXT_SRV_INCLUDE_CURRENT) != 0u); // the values are bookmarks
    auto rq = parsed(t, bytes(t.buf.begin(), t.buf.begin() + (head & EXT_SRV_LENGTH_MASK)), 95);
    BOOST_TEST(rq.keysAreBookmarks());
    BOOST_REQUIRE(rq.keyValues().size() == 2u);
    BOOST_TEST(rq.keyValues()[1].data[0] == 2);
}

// 300 keys of 252 bytes are 75600, more than the 57000 of a local request, so two requests are
// needed. Each writeBuffer goes on from the key cursor where the last one stopped, without a new
// setQuery.
BOOST_AUTO_TEST_CASE(long_lists_go_in_parts)
{
    fakeTable t(1, 1, false, 4);
    t.b.field(0, ft_string, 250).setNameA("k");
    t.b.kd(0).segCount = 1;
    t.b.kd(0).segments[0].fieldNum = 0;
    t.done();
    filter f(&t);
    query q;
    for (int i = 0; i < 300; ++i) q.addSeekKeyValue(T(std::to_string(i).c_str()).c_str());
    BOOST_REQUIRE(f.setQuery(&q));
    BOOST_TEST(f.keyValues().size() == 300u);
    // Each key takes 252 bytes of the 57000: at most 225 and the fixed part.
    unsigned int sent = 0;
    int requests = 0;
    // Ends only if the writes keep sending at least one key; a request with none would repeat
    // forever.
    while (!f.allKeysSent())
    {
        const unsigned int before = f.keyCursor();
        BOOST_REQUIRE(f.writeBuffer());
        const unsigned int len = (unsigned int)loadLE(t.buf.data(), 2);
        BOOST_TEST(len <= EXT_MAX_REQUEST_LOCAL);
        // Byte 6 holds the number of keys in a key list, where other requests have the number of
        // terms.
        const unsigned int count = (unsigned int)loadLE(t.buf.data() + 6, 2);
        BOOST_TEST(count == f.keyCursor() - before);
        BOOST_TEST(f.maxRows() == count);
        sent += count;
        ++requests;
    }
    BOOST_TEST(sent == 300u);
    BOOST_TEST(requests == 2);
}

// Keys can be added one by one instead of compiled from a query: setKeyValueList makes a list for
// 2 keys and reports the segments used, setKeyBytes(0) starts with no key bytes, and each
// addKeyValue that succeeds adds one key and advances index.
BOOST_AUTO_TEST_CASE(join_engine_fills_the_list)
{
    sampleTable t(true, true);
    t.keyIndex = 0;
    filter f(&t);
    query q;
    q.all();
    BOOST_REQUIRE(f.setQuery(&q));
    int segments = 0;
    unsigned char* wp = nullptr;
    BOOST_REQUIRE(f.setKeyValueList(&t.b.kd(0), 2, segments, wp));
    BOOST_TEST(segments == 1);
    f.setKeyBytes(0);
    int index = 0;
    int v = 42;
    const unsigned char* values[1] = {(const unsigned char*)&v};
    unsigned short lens[1] = {4};
    BOOST_REQUIRE(f.addKeyValue(values, lens, 1, index));
    values[0] = nullptr;
    BOOST_REQUIRE(f.addKeyValue(values, lens, 1, index));
    BOOST_TEST(index == 2);
    BOOST_TEST(!f.addKeyValue(values, lens, 1, index)); // the list is full
    // Server form of a nullable segment: a null byte, then the value.
    BOOST_TEST(f.keyValues()[0].lenWord == 5);
    BOOST_TEST(f.keyValues()[1].lenWord == (5 | EXT_KEY_NULL));
    BOOST_TEST(f.keyData(f.keyValues()[0])[1] == 42);
    // Each key counts its 2-byte length word and 5 bytes of value, so two keys make 14.
    BOOST_TEST(f.keyBytes() == 14);
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(prepared_filters)

BOOST_AUTO_TEST_CASE(placeholders_and_supplied_values)
{
    // One filter passes through three stages: compile with ? for the values, write the prepare
    // request, then supply values and write reads that name the prepared id.
    sampleTable t(true);
    filter_ptr f(new filter(&t));
    query q;
    q.queryString(_T("id = ? and name = ?"));
    BOOST_REQUIRE(f->setQuery(&q));
    BOOST_TEST(f->placeholderCount() == 2);

    // The prepare request marks the placeholders and reads forward.
    f->addFlags(filter::FILTER_PREPARING);
    f->setPositionType(false);
    BOOST_REQUIRE(f->writeBuffer());
    // The flag is meant for the prepare request alone, so it is taken off before the reads below
    // are written.
    f->clearFlags(filter::FILTER_PREPARING);
    uint32_t head = (uint32_t)loadLE(t.buf.data(), 4);
    BOOST_TEST((head & EXT_SRV_PREPARED) != 0u);
    BOOST_TEST(t.buf[8 + 6] == (EXT_OPR_AND | EXT_OPR_PLACEHOLDER));
    extendedRequest prepared = parsed(t, bytes(t.buf.begin(), t.buf.begin() + (head & EXT_SRV_LENGTH_MASK)),
                                      EXT_OP_PREPARE);
    BOOST_TEST(prepared.preparedForward());

    const _TCHAR* tooMany[] = {_T("1"), _T("a"), _T("x")};
    const int before = f->termBytes();
    BOOST_TEST(!supplyValues(f, tooMany, 3));
    BOOST_TEST(f->termBytes() == before);
    const _TCHAR* two[] = {_T("5"), _T("abcd")};
    BOOST_TEST(supplyValues(f, two, 2));
    BOOST_TEST(f->termBytes() == 7 + 4 + 7 + 5);
    // Replaces the 5 supplied before, and the matches at the end depend on it. Placeholders count
    // from 0, so index 2 is out of range.
    BOOST_TEST(supplyValue(f, 0, 6));
    BOOST_TEST(!supplyValue(f, 2, 6));
    BOOST_CHECK_THROW(supplyValue(f, 1, (const _TCHAR*)nullptr), zelk::rtl::exception);
    BOOST_TEST(supplyValue(f, 1, _T("ab*")));

    // A read by the prepared id: id in place of the reject count, no result
    // definition.
    f->setPreparedId(31);
    f->setPositionType(false);
    BOOST_REQUIRE(f->writeBuffer());
    head = (uint32_t)loadLE(t.buf.data(), 4);
    const unsigned int len = head & EXT_SRV_LENGTH_MASK;
    BOOST_TEST((head & EXT_SRV_PREPARED) != 0u);
    BOOST_TEST(loadLE(t.buf.data() + 4, 2) == 31u);
    // 8 bytes of head and the terms, 7 + 4 for id and 7 + 3 for ab*, make 29.
    BOOST_TEST(len == 8u + f->termBytes());
    bytes read(t.buf.begin(), t.buf.begin() + len);
    BOOST_TEST(extendedRequest::preparedIdOf(read.data(), len, extendedRequest::serverForm, 72) == 31);
    extendedRequest rq;
    // The read carries no result definition, so the parser is given the prepared request to take
    // it from.
    BOOST_REQUIRE(rq.parse(read.data(), len, extendedRequest::serverForm, t.td(), 72, &prepared) == 0);
    BOOST_TEST(rq.matches(t.image(6, 0, "abz").data(), t.td().recordLen));
    BOOST_TEST(!rq.matches(t.image(5, 0, "abz").data(), t.td().recordLen));

    // Placeholders cannot be merged.
    q.optimize(queryBase::mergeEqualConditions);
    BOOST_TEST(!f->setQuery(&q));
    // A key list cannot be prepared.
    query k;
    k.addSeekKeyValue(_T("1"));
    BOOST_REQUIRE(f->setQuery(&k));
    f->addFlags(filter::FILTER_PREPARING);
    BOOST_TEST(!f->writeBuffer());
}

// The result is the number of values stored, at most the room given. A null ends the list and the
// slots behind it are cleared, so the c left in out[2] by the first call is gone after the second.
// A null as the very first value throws.
BOOST_AUTO_TEST_CASE(making_value_lists)
{
    const _TCHAR* out[3];
    BOOST_TEST(makeSupplyValues(out, 3, _T("a"), _T("b"), _T("c"), _T("d"), _T("e")) == 3);
    BOOST_TEST(U8(out[2]) == "c");
    BOOST_TEST(makeSupplyValues(out, 3, _T("a"), nullptr, _T("c")) == 1);
    BOOST_TEST(out[1] == nullptr);
    BOOST_TEST(out[2] == nullptr);
    BOOST_TEST(makeSupplyValues(out, 0, _T("a")) == 0);
    BOOST_CHECK_THROW(makeSupplyValues(out, 3, nullptr), zelk::rtl::exception);
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(request_pieces_of_a_table)

// The pieces a program fills from a table of its own, without a filter:
// condition items and the descriptor of a selected field.
BOOST_AUTO_TEST_CASE(items_and_fields_filled_from_a_table)
{
    // Uses a table made from a definition and not the fake one, since setParam finds fields by
    // name in the table it gets.
    clienttest::tableDb s;
    clienttest::defBlock d;
    d.field("id", ft_integer, 4).field("name", ft_zstring, 33).key({{0, 0x0102}});
    d.fd(1).setCharsetIndex(38); // cp932
    table* tb = clienttest::schemaTable::make(s.db, d);
    BOOST_REQUIRE(tb->stat() == 0);

    const bytes head = {ft_zstring, 0x21, 0, 4, 0};
    // A whole value gives 5 + 2 + 33 = 40 bytes, a field comparison 5 + 2 + 2 = 9, and a prefix
    // only its own bytes, 4 for the two double-byte characters. The combiner byte is 0 in these
    // images although setParam gets EXT_OPR_AND.
    const struct
    {
        const char* value;
        bool compField;
        bytes image;
    } cases[] = {
        // A whole value takes the whole field, zero-filled.
        {"abc", false, [&] { bytes b = head; put(b, {eEqual, 0, 'a', 'b', 'c'}); b.resize(40, 0); return b; }()},
        // The other field's position.
        {"id", true, [&] { bytes b = head; put(b, {eEqual | COMP_FIELD, 0, 0, 0}); return b; }()},
        // A prefix, and one in the field's code page.
        {"abc*", false, {ft_zstring, 3, 0, 4, 0, eEqual, 0, 'a', 'b', 'c'}},
        {"漢字*", false, {ft_zstring, 4, 0, 4, 0, eEqual, 0, 0x8A, 0xBF, 0x8E, 0x9A}},
    };
    for (const auto& c : cases)
    {
        logic lg;
        BOOST_TEST(lg.setParam(tb, _T("name"), _T("="), T(c.value).c_str(), EXT_OPR_AND, c.compField), c.value);
        BOOST_TEST(lg.size() == (int)c.image.size(), c.value);
        bytes out(c.image.size() + 1, 0xEE);
        // The returned pointer must be the exact end of the item, where the next one would be
        // written.
        BOOST_TEST((lg.writeBuffer(out.data(), true, false) == out.data() + c.image.size()), c.value);
        out.pop_back();
        BOOST_TEST(out == c.image, c.value << boost::test_tools::per_element());
    }

    logic lg;
    BOOST_TEST(!lg.setParam(tb, _T("name"), _T("="), _T("1"), 0, true));     // no field "1"
    BOOST_TEST(!lg.setParam(tb, _T("name1"), _T("="), _T("id"), 0, true));   // no field "name1"
    // This comparison text is refused and leaves logType at 255; the queries above write not equal
    // as <>.
    BOOST_TEST(!lg.setParam(tb, _T("name"), _T("!="), _T("abc*"), 0, false));
    BOOST_TEST((int)lg.logType == 255);
    BOOST_TEST(lg.setParam(tb, _T("name"), _T("="), _T("?"), EXT_OPR_AND, false));
    BOOST_TEST(lg.placeholder);
    // Fills the placeholder afterwards by the same prefix rule as setParam: the star is dropped
    // and len becomes 3.
    lg.setValue(tb, _T("abc*"));
    BOOST_TEST((int)lg.len == 3); // a packed member: compared as a copy
    BOOST_TEST(std::string((const char*)lg.data) == "abc");

    resultField rf{0, 0};
    BOOST_TEST(rf.setParam(tb, _T("name")));
    BOOST_TEST((int)rf.len == 33);
    BOOST_TEST((int)rf.pos == 4);
    // A name that is not found must leave the length and position of the last good call in place.
    BOOST_TEST(!rf.setParam(tb, _T("nope")));
    BOOST_TEST((int)rf.len == 33);

    // A table bound to no definition fills nothing.
    table* bare = new clienttest::schemaTable(s.db);
    logic none;
    BOOST_TEST(!none.setParam(bare, _T("name"), _T("="), _T("abc"), 0, false));
    none.setValue(bare, _T("abc"));
    BOOST_TEST(none.data == nullptr);
    BOOST_TEST(!rf.setParam(bare, _T("name")));
    bare->release();
    tb->release();
}

BOOST_AUTO_TEST_SUITE_END()
