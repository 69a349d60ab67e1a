/*
 * Takes extended read requests from raw bytes to answer rows. A small builder writes a request
 * byte by byte, the request parser reads it against a table definition or, for the untyped tests,
 * against a bare record length, and the parsed request then judges hand-filled record images.
 * Where answers are tested, the same parsed request is handed to an answer writer, whose buffer is
 * compared with expected bytes. The order is fixed: parse with result 0, then match or begin an
 * answer, then add records. The last tests build a request from the client's own header and field
 * pieces and parse it back.
 */
#include "schemaBlock.h"

#include "../../../../support/testSupport.h"

#include <zelk/db/protocol/vrel/extendedRequest.h>
#include <zelk/db/protocol/vrel/recordLayout.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>

#include <boost/test/unit_test.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace zelk::db::protocol::vrel;
using testsupport::schemaBlock;
using testsupport::T;

namespace
{

typedef std::vector<unsigned char> bytes;

// Appends the low byte first and drops what lies above 16 bits, so 0x1234 becomes 34 12. Every
// number in the builder behind the leading length goes through here.
void put16(bytes& b, unsigned int v)
{
    b.push_back((unsigned char)v);
    b.push_back((unsigned char)(v >> 8));
}

// A request written by hand, independently of the client's filter.
struct requestBuilder
{
    bytes b;
    // Chosen once at construction; it decides whether a signature is placed and how done() fills
    // the first four bytes.
    bool server;
    // Merged into the leading length by done(), in the server form alone; a local request ignores
    // it. It has to be set before done() is called.
    unsigned int flags = 0;

    // The first four bytes are reserved because the total length is unknown until all pieces are
    // appended. The local form puts its two signature characters at bytes 2 and 3, so sig needs at
    // least two characters.
    explicit requestBuilder(bool serverForm, const char* sig = "UC") : server(serverForm)
    {
        b.resize(4);
        if (!server)
        {
            b[2] = (unsigned char)sig[0];
            b[3] = (unsigned char)sig[1];
        }
    }
    // The count is written as given and not compared with the terms or keys that follow, which
    // lets a test announce two terms and send one. Pieces are appended in call order, so head
    // comes first, then terms or keys, then fields.
    requestBuilder& head(unsigned int reject, unsigned int count)
    {
        put16(b, reject);
        put16(b, count);
        return *this;
    }
    // Writes a 7-byte head (1 + 2 + 2 + 1 + 1) and then the value. The length is taken from the
    // caller and not from the value, so a test can claim 40 bytes and send 4, or describe a 4-byte
    // field while the value is a 2-byte position.
    requestBuilder& term(unsigned char type, unsigned int len, unsigned int pos,
                         unsigned char logType, unsigned char opr, const bytes& value)
    {
        b.push_back(type);
        put16(b, len);
        put16(b, pos);
        b.push_back(logType);
        b.push_back(opr);
        b.insert(b.end(), value.begin(), value.end());
        return *this;
    }
    // Bit 15 of the length word marks a null key, which leaves 15 bits for the length. An empty
    // null key is written as 00 80 and nothing more.
    requestBuilder& key(const bytes& value, bool isNull = false)
    {
        put16(b, (unsigned int)value.size() | (isNull ? 0x8000u : 0));
        b.insert(b.end(), value.begin(), value.end());
        return *this;
    }
    // For each selected range the length comes before the position, the reverse of what a reader
    // may expect. An empty list still writes its count of 0, which makes a count-only request.
    requestBuilder& fields(unsigned int maxRows, std::vector<std::pair<int, int>> lenPos)
    {
        put16(b, maxRows);
        put16(b, (unsigned int)lenPos.size());
        for (auto& f : lenPos)
        {
            put16(b, (unsigned int)f.first);
            put16(b, (unsigned int)f.second);
        }
        return *this;
    }
    // Works on a copy, so the builder's own bytes keep their blank length. The length written
    // includes the four leading bytes themselves.
    bytes done()
    {
        bytes r = b;
        if (server)
        {
            // The server form uses all 32 bits: length in the low part, flags ORed into the high
            // part. The flags must not overlap the length, and the memcpy relies on a
            // little-endian host.
            uint32_t h = (uint32_t)r.size() | flags;
            memcpy(r.data(), &h, 4);
        }
        else
        {
            // The local form has a 16-bit length, so bytes 2 and 3 keep the signature the
            // constructor put there.
            r[0] = (unsigned char)r.size();
            r[1] = (unsigned char)(r.size() >> 8);
        }
        return r;
    }
};

// Takes the low n bytes of v as they lie in memory, so n may be at most 8 and the host must be
// little-endian. le(5, 4) gives 05 00 00 00.
bytes le(long long v, unsigned int n)
{
    bytes r(n);
    memcpy(r.data(), &v, n);
    return r;
}

// One length byte followed by the text: "abc" becomes 03 'a' 'b' 'c'. The result is one byte
// longer than the text, and that full size is what a term has to give as its length. A text above
// 255 characters would wrap the length byte.
bytes varchar1(const std::string& s)
{
    bytes r(s.size() + 1);
    r[0] = (unsigned char)s.size();
    if (!s.empty()) memcpy(r.data() + 1, s.data(), s.size());
    return r;
}

// f0 integer(4) nullable, f1 myVarChar(13) nullable, f2 String(8), f3
// integer(4), f4 unsigned(2), f5 myVarChar(13); MySQL null mode.
struct sample
{
    schemaBlock b{6, 0};

    sample()
    {
        b.field(0, ft_integer, 4, true);
        b.field(1, ft_myvarchar, 13, true);
        b.field(2, ft_string, 8);
        b.field(3, ft_integer, 4);
        b.field(4, ft_uinteger, 2);
        b.field(5, ft_myvarchar, 13);
        // Null mode and fields are set before the record length is calculated; the tests read
        // positions and recordLen after this point.
        b.td().mysqlNullMode = 1;
        b.td().calcReclordlen();
    }
    tabledef& td() { return b.td(); }
    unsigned short pos(int i) { return b.fd(i).pos; }

    // A record image filled by chained setters, each returning the row, with the finished bytes
    // taken from image at the end of the chain. It keeps a reference to the sample, which
    // therefore has to outlive it.
    struct row
    {
        bytes image;
        sample& s;
        // The image starts as zeros: numbers are 0, texts are empty and no field is marked null.
        explicit row(sample& smp) : image(smp.td().recordLen), s(smp) {}
        unsigned char* f(int i) { return fieldImage(image.data(), s.b.fd(i)); }
        // Copies four bytes without looking at the field's width, so it is meant for the 4-byte
        // fields f0 and f3. Writing a value does not clear a null mark.
        row& i32(int i, int v)
        {
            memcpy(f(i), &v, 4);
            return *this;
        }
        row& u16(int i, unsigned v)
        {
            memcpy(f(i), &v, 2);
            return *this;
        }
        // A myVarChar field gets its length byte first; another type gets the plain characters,
        // with the rest of the field left at zero. Nothing is cut, so the text must fit: 12
        // characters for f1 and f5, 8 for f2.
        row& str(int i, const std::string& v)
        {
            if (s.b.fd(i).type == ft_myvarchar)
            {
                f(i)[0] = (unsigned char)v.size();
                memcpy(f(i) + 1, v.data(), v.size());
            }
            else
                memcpy(f(i), v.data(), v.size());
            return *this;
        }
        // Can be called after a value setter to get a field that is null but was given a value, as
        // the range test does.
        row& null(int i)
        {
            setFieldNull(image.data(), s.b.fd(i), true);
            return *this;
        }
    };
    row record() { return row(*this); }
};

// Parses afresh on each call, so no state passes from one check to the next. The parse result is
// required to be 0, because a refused request would otherwise look like a record that merely does
// not match.
bool evaluate(sample& s, const bytes& request, const bytes& image)
{
    extendedRequest rq;
    BOOST_REQUIRE_EQUAL(rq.parse(request.data(), (unsigned)request.size(),
                                 extendedRequest::localForm, s.td(), 36),
                        0);
    return rq.matches(image.data(), (unsigned)image.size());
}

} // namespace

BOOST_AUTO_TEST_SUITE(extended_request)

BOOST_AUTO_TEST_CASE(operator_truth_table)
{
    sample s;
    struct opCase
    {
        unsigned char code;
        int value;
        bool below, equal, above; // the record's 5 against the value 6, 5, 4
    };
    const opCase cases[] = {
        {eEqual, 0, false, true, false},     {eGreater, 0, false, false, true},
        {eLess, 0, true, false, false},      {eNotEq, 0, true, false, true},
        {eGreaterEq, 0, false, true, true},  {eLessEq, 0, true, true, false},
    };
    // The record's value stays at 5 while the operand in the request moves around it.
    auto image = s.record().i32(0, 5).image;
    for (const auto& c : cases)
    {
        BOOST_TEST_CONTEXT("operator " << (int)c.code)
        {
            for (int v : {6, 5, 4})
            {
                // The selection is the same in all of these requests, the whole record from
                // position 0, so operator and operand are what varies.
                bytes rq = requestBuilder(false).head(1, 1)
                               .term(ft_integer, 4, s.pos(0), c.code, 0, le(v, 4))
                               .fields(10, {{s.td().recordLen, 0}}).done();
                // The columns describe the record and not the operand: an operand of 6 puts the
                // record's 5 below it. For eLess that picks below, which is true since 5 < 6.
                bool expected = v == 6 ? c.below : v == 5 ? c.equal : c.above;
                BOOST_TEST(evaluate(s, rq, image) == expected);
            }
        }
    }
}

BOOST_AUTO_TEST_CASE(null_rules)
{
    sample s;
    // This row and the next hold 0 in f0 as far as the setters go and differ by the null mark, so
    // a differing result comes from the mark.
    auto nullRow = s.record().null(0).image;
    auto zeroRow = s.record().image;
    struct nullCase
    {
        unsigned char code;
        bool onNull, onZero;
    };
    // The operand is 0 throughout. Comparing with a null field gives false even for eNotEq, as in
    // SQL, so a null row is found by eIsNull alone among these operators.
    const nullCase cases[] = {
        {eEqual, false, true},     {eNotEq, false, false}, {eLess, false, false},
        {eIsNull, true, false},    {eIsNotNull, false, true},
    };
    for (const auto& c : cases)
    {
        BOOST_TEST_CONTEXT("operator " << (int)c.code)
        {
            bytes rq = requestBuilder(false).head(1, 1)
                           .term(ft_integer, 4, s.pos(0), c.code, 0, le(0, 4))
                           .fields(10, {{s.td().recordLen, 0}}).done();
            BOOST_TEST(evaluate(s, rq, nullRow) == c.onNull);
            BOOST_TEST(evaluate(s, rq, zeroRow) == c.onZero);
        }
    }
    // A field without a null bit is never null.
    bytes rq = requestBuilder(false).head(1, 1)
                   .term(ft_integer, 4, s.pos(3), eIsNull, 0, le(0, 4))
                   .fields(10, {{s.td().recordLen, 0}}).done();
    BOOST_TEST(!evaluate(s, rq, s.record().image));
}

// A term that is a range of a 4-byte signed field answers as matches does
// for every operator that has one, at the ends of the integers too, null
// fields included; other terms have no range.
BOOST_AUTO_TEST_CASE(ranges_of_one_integer_term_agree_with_matches)
{
    sample s;
    // The ends matter because an exclusive bound there has no neighbour: greater than INT32_MAX
    // and less than INT32_MIN are empty ranges, and moving such a bound by one would overflow.
    const int least = INT32_MIN, most = INT32_MAX;
    const int values[] = {least, least + 1, -7, 0, 5, most - 1, most};
    for (unsigned char code : {eEqual, eGreater, eLess, eGreaterEq, eLessEq})
        for (int field : {0, 3})
            for (int v : values)
                BOOST_TEST_CONTEXT("operator " << (int)code << ", field " << field << ", value " << v)
                {
                    const bytes request = requestBuilder(false).head(1, 1)
                                              .term(ft_integer, 4, s.pos(field), code, 0, le(v, 4))
                                              .fields(10, {{s.td().recordLen, 0}}).done();
                    extendedRequest rq;
                    BOOST_REQUIRE_EQUAL(rq.parse(request.data(), (unsigned)request.size(), extendedRequest::localForm,
                                                 s.td(), 36),
                                        0);
                    extendedRequest::intRange range;
                    // The second argument is the image length the range may count on. A true
                    // result is required first, since range is filled by this call.
                    BOOST_REQUIRE(rq.asIntRange(range, s.td().recordLen));
                    for (int x : values)
                    {
                        const bytes image = s.record().i32(field, x).image;
                        // The expected answer is not spelled out: matches is the reference, and
                        // its own truth is covered by operator_truth_table.
                        BOOST_TEST(range.holds(image.data()) == rq.matches(image.data(), s.td().recordLen), "at " << x);
                    }
                    // The field keeps the value v while f0 is marked null. For a term on f0 with
                    // eEqual the value alone would fit, so the range has to look at the null mark
                    // as well; for a term on f3 the mark must make no difference.
                    const bytes nulled = s.record().i32(field, v).null(0).image;
                    BOOST_TEST(range.holds(nulled.data()) == rq.matches(nulled.data(), s.td().recordLen));
                }
    // Not equal, a null test, two terms and an image shorter than the term
    // reads have none.
    const bytes notEqual = requestBuilder(false).head(1, 1)
                               .term(ft_integer, 4, s.pos(3), eNotEq, 0, le(1, 4))
                               .fields(10, {{s.td().recordLen, 0}}).done();
    const bytes isNull = requestBuilder(false).head(1, 1)
                             .term(ft_integer, 4, s.pos(0), eIsNull, 0, le(0, 4))
                             .fields(10, {{s.td().recordLen, 0}}).done();
    // Together the two terms describe the values 2 to 8, yet no range is expected, since a range
    // stands for a single term.
    const bytes two = requestBuilder(false).head(1, 2)
                          .term(ft_integer, 4, s.pos(3), eGreater, 1, le(1, 4))
                          .term(ft_integer, 4, s.pos(3), eLess, 0, le(9, 4))
                          .fields(10, {{s.td().recordLen, 0}}).done();
    for (const bytes* request : {&notEqual, &isNull, &two})
    {
        extendedRequest rq;
        BOOST_REQUIRE_EQUAL(rq.parse(request->data(), (unsigned)request->size(), extendedRequest::localForm, s.td(), 36),
                            0);
        extendedRequest::intRange range;
        BOOST_TEST(!rq.asIntRange(range, s.td().recordLen));
    }
    const bytes one = requestBuilder(false).head(1, 1)
                          .term(ft_integer, 4, s.pos(3), eGreater, 0, le(1, 4))
                          .fields(10, {{s.td().recordLen, 0}}).done();
    extendedRequest rq;
    BOOST_REQUIRE_EQUAL(rq.parse(one.data(), (unsigned)one.size(), extendedRequest::localForm, s.td(), 36), 0);
    extendedRequest::intRange range;
    // The term reads four bytes from the start of f3, so an image of pos + 3 bytes ends one byte
    // too early. The same request does have a range at the full record length.
    BOOST_TEST(!rq.asIntRange(range, s.pos(3) + 3u));
}

BOOST_AUTO_TEST_CASE(texts_whole_prefix_and_case)
{
    sample s;
    auto abc = s.record().str(1, "abc").str(2, "Hello").image;
    struct textCase
    {
        const char* what;
        unsigned char logType;
        std::string value;
        bool expected;
    };
    // Without COMP_WHOLE_VALUE just as many characters are compared as the value has, so "ab"
    // equals the stored "abc"; with the flag the lengths count too and it does not. When the
    // common part is equal the shorter text sorts first, which makes "abc" less than "abcd".
    const textCase cases[] = {
        {"whole equal", eEqual | COMP_WHOLE_VALUE, "abc", true},
        {"whole shorter", eEqual | COMP_WHOLE_VALUE, "ab", false},
        {"prefix", eEqual, "ab", true},
        {"prefix not matching", eEqual, "ac", false},
        {"case differs", eEqual | COMP_WHOLE_VALUE, "ABC", false},
        {"case-insensitive", (unsigned char)(eEqual | COMP_WHOLE_VALUE | COMP_CASE_INSENSITIVE),
         "ABC", true},
        {"whole greater", eGreater | COMP_WHOLE_VALUE, "abb", true},
        {"longer sorts after", eLess | COMP_WHOLE_VALUE, "abcd", true},
    };
    for (const auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.what)
        {
            // The term's length must cover the length byte as well: "ab" is sent as three bytes. A
            // length byte that promises more than the term holds is refused by parse.
            bytes v = varchar1(c.value);
            bytes rq = requestBuilder(false).head(1, 1)
                           .term(ft_myvarchar, (unsigned)v.size(), s.pos(1), c.logType, 0, v)
                           .fields(10, {{s.td().recordLen, 0}}).done();
            BOOST_TEST(evaluate(s, rq, abc) == c.expected);
        }
    }
    // A fixed string compares its compare length: "Hel" as a prefix.
    bytes rq = requestBuilder(false).head(1, 1)
                   .term(ft_string, 3, s.pos(2), eEqual, 0, {'H', 'e', 'l'})
                   .fields(10, {{s.td().recordLen, 0}}).done();
    BOOST_TEST(evaluate(s, rq, abc));
}

BOOST_AUTO_TEST_CASE(bit_tests)
{
    sample s;
    auto row = s.record().u16(4, 0x0B).image; // bits 0, 1, 3
    struct bitCase
    {
        unsigned char code;
        unsigned int mask;
        bool expected;
    };
    // eBitAnd wants all bits of the mask: 0x0B & 0x0C is 0x08, which is not zero but not the whole
    // mask either, so the answer is false. eNotBitAnd is the reverse: bit 0x04 is clear in the row
    // and matches, bit 0x08 is set and does not.
    const bitCase cases[] = {
        {eBitAnd, 0x03, true}, {eBitAnd, 0x04, false}, {eBitAnd, 0x0C, false},
        {eNotBitAnd, 0x04, true}, {eNotBitAnd, 0x08, false},
    };
    for (const auto& c : cases)
    {
        BOOST_TEST_CONTEXT("operator " << (int)c.code << " mask " << c.mask)
        {
            bytes rq = requestBuilder(false).head(1, 1)
                           .term(ft_uinteger, 2, s.pos(4), c.code, 0, le(c.mask, 2))
                           .fields(10, {{s.td().recordLen, 0}}).done();
            BOOST_TEST(evaluate(s, rq, row) == c.expected);
        }
    }
}

BOOST_AUTO_TEST_CASE(field_against_field_compares_whole_values)
{
    sample s;
    auto fieldTerm = [&](int left, int right, unsigned char code) {
        // COMP_FIELD turns the value into the 2-byte position of the right-hand field. The length
        // still describes the left field (4 or 13), so the parser must step over two value bytes
        // here and not over that length, or it would miss the field list behind.
        return requestBuilder(false).head(1, 1)
            .term(s.b.fd(left).type, s.b.fd(left).len, s.pos(left), (unsigned char)(code | COMP_FIELD),
                  0, le(s.pos(right), 2))
            .fields(10, {{s.td().recordLen, 0}}).done();
    };
    BOOST_TEST(evaluate(s, fieldTerm(0, 3, eGreater), s.record().i32(0, 7).i32(3, 5).image));
    // Equal values guard against eGreater being answered as greater or equal.
    BOOST_TEST(!evaluate(s, fieldTerm(0, 3, eGreater), s.record().i32(0, 5).i32(3, 5).image));
    // "ab" is not equal to "abc" although it is its prefix.
    BOOST_TEST(!evaluate(s, fieldTerm(1, 5, eEqual), s.record().str(1, "ab").str(5, "abc").image));
    BOOST_TEST(evaluate(s, fieldTerm(1, 5, eEqual), s.record().str(1, "abc").str(5, "abc").image));
    // The common part "ab" is equal, so the lengths decide and the shorter text is less.
    BOOST_TEST(evaluate(s, fieldTerm(1, 5, eLess), s.record().str(1, "ab").str(5, "abc").image));
}

BOOST_AUTO_TEST_CASE(field_comparisons_stay_inside_both_fields)
{
    // f1, the last field of the record, is shorter than the term and than f0.
    schemaBlock b{2, 0};
    b.field(0, ft_string, 6);
    b.field(1, ft_string, 2);
    b.td().calcReclordlen();
    const unsigned short rl = b.td().recordLen;
    // The term claims 6 bytes on f1, which has 2, and compares it with the 6-byte f0. The
    // comparison has to stop at the shorter field.
    bytes rq = requestBuilder(false).head(1, 1)
                   .term(ft_string, 6, b.fd(1).pos, eEqual | COMP_FIELD, 0, le(b.fd(0).pos, 2))
                   .fields(1, {{rl, 0}}).done();
    extendedRequest r;
    BOOST_REQUIRE(r.parse(rq.data(), (unsigned)rq.size(), extendedRequest::localForm, b.td(), 36) == 0);
    // Bytes behind the image differ from f0's: a read past f1 sees them.
    bytes image = {'a', 'b', 'q', 'q', 'q', 'q', 'a', 'b', 'z', 'z', 'z', 'z'};
    // The record is 8 bytes: f0 is "abqqqq" at 0 to 5 and f1 is "ab" at 6 and 7. The four 'z' lie
    // outside, present in the buffer but not in the length given to matches.
    BOOST_REQUIRE(image.size() == rl + 4u);
    // True because two bytes are compared, "ab" with "ab". Six bytes would set "zzzz" against
    // "qqqq" and give false.
    BOOST_TEST(r.matches(image.data(), rl));
    // Byte 7 is the second byte of f1, so now the difference lies inside the part both fields
    // share.
    image[7] = 'c';
    BOOST_TEST(!r.matches(image.data(), rl));
}

BOOST_AUTO_TEST_CASE(combiners_read_left_to_right)
{
    sample s;
    // a = 1 and b = 2 or c = 3 (a f0, b f3, c f4)
    auto request = [&] {
        // The combiner in a term joins it to the term after it, so the last one carries
        // EXT_OPR_NONE.
        return requestBuilder(false).head(1, 3)
            .term(ft_integer, 4, s.pos(0), eEqual, EXT_OPR_AND, le(1, 4))
            .term(ft_integer, 4, s.pos(3), eEqual, EXT_OPR_OR, le(2, 4))
            .term(ft_uinteger, 2, s.pos(4), eEqual, EXT_OPR_NONE, le(3, 2))
            .fields(10, {{s.td().recordLen, 0}}).done();
    };
    struct combineCase
    {
        int a, b, c;
        bool expected;
    };
    // These are the answers of a and (b or c). The last row tells it apart from the usual
    // precedence: (a and b) or c would be true there because c is 3.
    const combineCase cases[] = {
        {1, 2, 0, true}, {1, 0, 3, true}, {1, 0, 0, false},
        {0, 2, 3, false}, // a false before "and" answers false, whatever c holds
    };
    for (const auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.a << " " << c.b << " " << c.c)
        {
            BOOST_TEST(evaluate(s, request(), s.record().i32(0, c.a).i32(3, c.b).u16(4, c.c).image) ==
                       c.expected);
        }
    }
    // No terms: every record.
    bytes none = requestBuilder(false).head(1, 0).fields(10, {{s.td().recordLen, 0}}).done();
    BOOST_TEST(evaluate(s, none, s.record().image));
}

BOOST_AUTO_TEST_CASE(requests_the_engine_refuses)
{
    sample s;
    const unsigned short rl = s.td().recordLen;
    struct badCase
    {
        const char* what;
        bytes request;
        unsigned int cut; // bytes taken off the given length
    };
    // Each request has one thing wrong and is refused at parse, before a record is looked at. The
    // 40-byte value has just 12 bytes behind the term's head, 4 of its own and 8 of the field
    // list; the long prefix promises 9 characters where 2 follow.
    const badCase cases[] = {
        {"bad signature", requestBuilder(false, "XX").head(1, 0).fields(1, {{rl, 0}}).done(), 0},
        {"shorter than its length", requestBuilder(false).head(1, 0).fields(1, {{rl, 0}}).done(), 1},
        {"no field at the position",
         requestBuilder(false).head(1, 1).term(ft_integer, 4, 1, eEqual, 0, le(0, 4))
             .fields(1, {{rl, 0}}).done(), 0},
        {"unknown operator",
         requestBuilder(false).head(1, 1).term(ft_integer, 4, s.pos(0), 7, 0, le(0, 4))
             .fields(1, {{rl, 0}}).done(), 0},
        {"value past the request",
         requestBuilder(false).head(1, 1).term(ft_integer, 40, s.pos(0), eEqual, 0, le(0, 4))
             .fields(1, {{rl, 0}}).done(), 0},
        {"prefix longer than the term",
         requestBuilder(false).head(1, 1).term(ft_myvarchar, 3, s.pos(1), eEqual, 0, {9, 'a', 'b'})
             .fields(1, {{rl, 0}}).done(), 0},
        {"selection of no field", requestBuilder(false).head(1, 0).fields(1, {{3, 1}}).done(), 0},
        // Its comparison would take the first bytes of the value and of the
        // integer field for lengths.
        {"prefixed type on a field of another type",
         requestBuilder(false).head(1, 1).term(ft_myvarbinary, 2, s.pos(0), eEqual, 0, {0xff, 0xff})
             .fields(1, {{rl, 0}}).done(), 0},
        {"prefixed type compared with a field, on a field of another type",
         requestBuilder(false).head(1, 1)
             .term(ft_myvarchar, 4, s.pos(3), eEqual | COMP_FIELD, 0, le(s.pos(5), 2))
             .fields(1, {{rl, 0}}).done(), 0},
    };
    for (const auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.what)
        {
            extendedRequest rq;
            // With a cut of 1 the parser is told one byte less than the length inside the request
            // says, so the two disagree.
            BOOST_TEST(rq.parse(c.request.data(), (unsigned)c.request.size() - c.cut,
                                extendedRequest::localForm, s.td(), 36) == EXT_STAT_BAD_REQUEST);
        }
    }
    // A prepared read without the request it was prepared from.
    requestBuilder r(true);
    r.flags = EXT_SRV_PREPARED;
    // In a prepared read the word that otherwise holds the reject count holds the id, here 7. No
    // field list follows, since the selection is to come from the prepared request.
    bytes withId = r.head(7, 0).done();
    extendedRequest rq;
    // The id can be read without a full parse, so a caller can find the prepared request first and
    // then pass it to parse. Without it, as below, parse has no selection to take over and
    // refuses.
    BOOST_TEST(extendedRequest::preparedIdOf(withId.data(), (unsigned)withId.size(), extendedRequest::serverForm, 72) == 7);
    BOOST_TEST(rq.parse(withId.data(), (unsigned)withId.size(), extendedRequest::serverForm,
                        s.td(), 72) == EXT_STAT_BAD_REQUEST);
}

BOOST_AUTO_TEST_CASE(server_form_flags_keys_and_prepared_reads)
{
    sample s;
    {
        requestBuilder r(true);
        r.flags = EXT_SRV_KEY_LIST | EXT_SRV_NO_BOOKMARKS;
        // In a key list the count in the head counts keys, not terms. The first key is the 4-byte
        // integer 5, the second is null and has no bytes, and the selection is f3 alone.
        bytes req = r.head(0, 2).key(le(5, 4)).key(bytes{}, true).fields(2, {{4, s.pos(3)}}).done();
        extendedRequest rq;
        BOOST_REQUIRE(rq.parse(req.data(), (unsigned)req.size(), extendedRequest::serverForm, s.td(), 95) == 0);
        BOOST_TEST(rq.isKeyList());
        BOOST_TEST(rq.noBookmarks());
        BOOST_TEST(!rq.keysAreBookmarks());
        BOOST_TEST(rq.reject() == 0);
        BOOST_TEST(rq.maxRows() == 2);
        // Required and not just tested, because the lines below index both keys.
        BOOST_REQUIRE(rq.keyValues().size() == 2u);
        BOOST_TEST(rq.keyValues()[0].len == 4);
        BOOST_TEST(loadLE(rq.keyValues()[0].data, 4) == 5u);
        BOOST_TEST(rq.keyValues()[1].isNull);
        // Four bytes of f3 are less than the record.
        BOOST_TEST(!rq.wholeRecord());
    }
    // Operation 74 with bit 30 prepares a forward read; a read with the id
    // brings new values and keeps the prepared selection.
    requestBuilder p(true);
    p.flags = EXT_SRV_PREPARED;
    // The placeholder mark travels in the combiner byte, and the value 0 merely holds the place of
    // a later one. Reject count 3, 50 rows and the selection of f3 are what the read further down
    // takes over.
    bytes prep = p.head(3, 1).term(ft_integer, 4, s.pos(0), eEqual, EXT_OPR_PLACEHOLDER, le(0, 4))
                     .fields(50, {{4, s.pos(3)}}).done();
    extendedRequest prepared;
    BOOST_REQUIRE(prepared.parse(prep.data(), (unsigned)prep.size(), extendedRequest::serverForm,
                                 s.td(), EXT_OP_PREPARE) == 0);
    BOOST_TEST(prepared.isPrepareRequest());
    BOOST_TEST(prepared.preparedForward());
    // Parsing splits the combiner byte: the placeholder bit becomes a flag of its own and what
    // remains is EXT_OPR_NONE, so a placeholder is not taken for an unknown combiner.
    BOOST_TEST(prepared.conditions()[0].placeholder);
    BOOST_TEST(prepared.conditions()[0].opr == EXT_OPR_NONE);

    requestBuilder r(true);
    r.flags = EXT_SRV_PREPARED;
    // The head says 12 where a plain request has its reject count, and the request ends after its
    // term, without a field list.
    bytes read = r.head(12, 1).term(ft_integer, 4, s.pos(0), eEqual, 0, le(9, 4)).done();
    extendedRequest rq;
    // The prepared request goes in as the last argument; parse takes from it what the read leaves
    // out.
    BOOST_REQUIRE(rq.parse(read.data(), (unsigned)read.size(), extendedRequest::serverForm, s.td(),
                           72, &prepared) == 0);
    BOOST_TEST(rq.preparedId() == 12);
    // Comes from the prepared request, as this read's own word was spent on the id 12. The 50 rows
    // and the single selection below are inherited in the same way.
    BOOST_TEST(rq.reject() == 3);
    BOOST_TEST(rq.maxRows() == 50);
    BOOST_TEST(rq.selections().size() == 1u);
    BOOST_TEST(rq.matches(s.record().i32(0, 9).image.data(), s.td().recordLen));
    // 0 was the value sent when preparing. If it still matched, the new value 9 would not have
    // replaced it.
    BOOST_TEST(!rq.matches(s.record().i32(0, 0).image.data(), s.td().recordLen));
    // The copy survives the bytes it came from.
    extendedRequest copy = rq;
    // Both sources are wiped: the request bytes are zeroed and the parsed original is reset. The
    // copy must then hold its values itself and point neither into the buffer nor into rq.
    read.assign(read.size(), 0);
    rq = extendedRequest();
    BOOST_TEST(copy.matches(s.record().i32(0, 9).image.data(), s.td().recordLen));
}

BOOST_AUTO_TEST_CASE(answer_rows_of_a_field_selection)
{
    sample s;
    // Select f1 (nullable varchar), f3, f0 (nullable): null bytes of the
    // selection count f1 as bit 0 and f0 as bit 1.
    // The server form cuts length-prefixed fields to the bytes they use.
    bytes req = requestBuilder(true).head(1, 0)
                    .fields(3, {{13, s.pos(1)}, {4, s.pos(3)}, {4, s.pos(0)}}).done();
    extendedRequest rq;
    BOOST_REQUIRE(rq.parse(req.data(), (unsigned)req.size(), extendedRequest::serverForm, s.td(), 72) == 0);
    // Two of the three selected fields can be null, and two bits fit in one byte. f3 takes no bit,
    // which is why f0 gets bit 1 and not bit 2.
    BOOST_TEST(rq.selectionNullBytes() == 1u);
    // An upper bound with each field at full length; a row of the server form can be shorter.
    BOOST_TEST(rq.maxRowDataLen() == 1u + 13 + 4 + 4);

    // The filler shows later whether anything was written behind the answer's end.
    bytes buf(200, 0xEE);
    extendedAnswer an;
    // The last argument is the bookmark length; each row then carries that many bytes between its
    // length and its data.
    an.begin(buf.data(), (unsigned)buf.size(), rq, s.td(), 4);
    const unsigned char bm1[4] = {1, 2, 3, 4};
    auto r1 = s.record().str(1, "xy").i32(3, 77).null(0).image;
    BOOST_REQUIRE(an.addRecord(bm1, r1.data(), (unsigned)r1.size()));
    // One row, then its length 12 = 1 null byte + 3 for "xy" with its length byte + 4 for f3 + 4
    // for f0. The bookmark is not counted in it. f0 is null and still takes its four bytes, so the
    // fields behind a null one could be found without looking at the null bits.
    bytes expected = {1, 0, /*L*/ 12, 0, 1, 2, 3, 4, /*nulls*/ 0x02, 2, 'x', 'y', 77, 0, 0, 0, 0, 0, 0, 0};
    BOOST_TEST(bytes(buf.begin(), buf.begin() + (long)expected.size()) == expected,
               boost::test_tools::per_element());
    // 20 bytes: 2 for the row count, 2 for the row length, 4 for the bookmark and 12 of data.
    BOOST_TEST(an.length() == expected.size());

    // maxRows ends the answer; a refused row writes nothing.
    auto r2 = s.record().null(1).image;
    BOOST_TEST(an.addRecord(nullptr, r2.data(), (unsigned)r2.size()));
    BOOST_TEST(an.addRecord(nullptr, r2.data(), (unsigned)r2.size()));
    // The request allows 3 rows, and the first record and these two have used them up.
    BOOST_TEST(an.isFull());
    unsigned int len = an.length();
    BOOST_TEST(!an.addRecord(nullptr, r2.data(), (unsigned)r2.size()));
    // Length, row count and the byte behind the answer must all be unchanged, so that the buffer
    // can be sent as it is after a refusal.
    BOOST_TEST(an.length() == len);
    BOOST_TEST(loadLE(buf.data(), 2) == 3u);
    BOOST_TEST(buf[len] == 0xEE);

    // No room for a row: nothing written.
    bytes small(19);
    // The writer is started again on another buffer with the same request. The first record needs
    // 20 bytes in all, one more than this buffer has.
    an.begin(small.data(), (unsigned)small.size(), rq, s.td(), 4);
    BOOST_TEST(!an.addRecord(bm1, r1.data(), (unsigned)r1.size()));
    BOOST_TEST(an.rows() == 0);
    // An answer without rows still has its 2-byte row count.
    BOOST_TEST(an.length() == 2u);

    // The local form carries every selected field at its full length, and
    // the readers step over it by the same rule.
    bytes local = requestBuilder(false).head(1, 0)
                      .fields(3, {{13, s.pos(1)}, {4, s.pos(3)}, {4, s.pos(0)}}).done();
    // The same request object is parsed again, this time in the local form, and the earlier
    // contents must not show through.
    BOOST_REQUIRE(rq.parse(local.data(), (unsigned)local.size(), extendedRequest::localForm, s.td(), 36) == 0);
    an.begin(buf.data(), (unsigned)buf.size(), rq, s.td(), 4);
    BOOST_REQUIRE(an.addRecord(bm1, r1.data(), (unsigned)r1.size()));
    // 22 bytes, where the server form took 12 for the same record: f1 now fills all 13 bytes
    // although "xy" uses 3.
    BOOST_TEST(loadLE(buf.data() + 2, 2) == 1u + 13 + 4 + 4);
    // Offset 9 is behind the row count (2), the row length (2), the bookmark (4) and the null byte
    // (1). f1 runs to offset 22, where f3 begins.
    bytes field1(buf.begin() + 9, buf.begin() + 9 + 13);
    const unsigned char* stored1 = fieldImage(r1.data(), s.b.fd(1));
    BOOST_TEST(field1 == bytes(stored1, stored1 + 13), boost::test_tools::per_element());
    BOOST_TEST(loadLE(buf.data() + 9 + 13, 4) == 77u);
    // The same bytes are measured by both rules: 13 for the whole field, 3 for the length byte and
    // "xy". A reader using the rule of the wrong form would look for the next field in the wrong
    // place.
    BOOST_TEST(selectedFieldLen(extendedRequest::localForm, s.b.fd(1), buf.data() + 9, 100) == 13u);
    BOOST_TEST(selectedFieldLen(extendedRequest::serverForm, s.b.fd(1), buf.data() + 9, 100) == 3u);
}

BOOST_AUTO_TEST_CASE(answer_rows_of_whole_records_and_counts)
{
    sample s; // variable format (varchar fields, null bytes)
    bytes req = requestBuilder(false).head(1, 0).fields(5, {{s.td().recordLen, 0}}).done();
    extendedRequest rq;
    BOOST_REQUIRE(rq.parse(req.data(), (unsigned)req.size(), extendedRequest::localForm, s.td(), 36) == 0);
    BOOST_TEST(rq.wholeRecord());
    auto r = s.record().str(1, "abc").i32(3, 1).image;
    bytes packed = r;
    // The expected row is made with the table definition's own packing, on a copy because pack
    // works in place. The length goes in without the null bytes and comes back with them, and
    // unPack below follows the same rule.
    unsigned int plen = s.td().pack((char*)packed.data(), s.td().recordLen - s.td().nullByteCount);
    // Makes sure packing did shorten the record; otherwise the comparison below could not tell a
    // packed row from a plain one.
    BOOST_REQUIRE(plen < s.td().recordLen);

    bytes buf(1000);
    extendedAnswer an;
    // With a bookmark length of 0 the data starts at offset 4, right behind the row count and the
    // row length.
    an.begin(buf.data(), (unsigned)buf.size(), rq, s.td(), 0);
    BOOST_REQUIRE(an.addRecord(nullptr, r.data(), (unsigned)r.size()));
    BOOST_TEST(loadLE(buf.data() + 2, 2) == plen);
    BOOST_TEST(bytes(buf.begin() + 4, buf.begin() + 4 + plen) == bytes(packed.begin(), packed.begin() + plen),
               boost::test_tools::per_element());
    // What the client does with it: unpack to the same image.
    bytes back(s.td().recordLen, 0);
    // The rest of the buffer stays zero and is the room unPack needs, since it spreads the fields
    // out in place to the full record length.
    memcpy(back.data(), buf.data() + 4, plen);
    BOOST_TEST(s.td().unPack((char*)back.data(), plen - s.td().nullByteCount) == s.td().recordLen);
    BOOST_TEST(back == r, boost::test_tools::per_element());

    // Count only: rows of bookmarks, no data.
    bytes count = requestBuilder(false).head(1, 0).fields(5, {}).done();
    BOOST_REQUIRE(rq.parse(count.data(), (unsigned)count.size(), extendedRequest::localForm, s.td(), 36) == 0);
    // An empty field list is what makes the request count only.
    BOOST_TEST(rq.countOnly());
    an.begin(buf.data(), (unsigned)buf.size(), rq, s.td(), 2);
    const unsigned char bm[2] = {9, 8};
    BOOST_REQUIRE(an.addRecord(bm, r.data(), (unsigned)r.size()));
    // 2 bytes of row count, a row length of 0 in 2 bytes, and the 2-byte bookmark.
    BOOST_TEST(an.length() == 6u);
    BOOST_TEST(bytes(buf.begin(), buf.begin() + 6) == (bytes{1, 0, 0, 0, 9, 8}), boost::test_tools::per_element());
}

BOOST_AUTO_TEST_CASE(blob_answer_walks_like_the_reader)
{
    schemaBlock b(3, 0);
    b.field(0, ft_integer, 4);
    b.field(1, ft_myblob, 10);
    b.field(2, ft_mytext, 9);
    b.td().optionFlags |= TD_OPT_BLOB;
    b.td().calcReclordlen();
    bytes req = requestBuilder(false).head(1, 0).fields(5, {{b.td().recordLen, 0}}).done();
    extendedRequest rq;
    BOOST_REQUIRE(rq.parse(req.data(), (unsigned)req.size(), extendedRequest::localForm, b.td(), 36) == 0);
    // Field numbers in the order of the definition; the blob answer writes its entries in this
    // order for each row.
    BOOST_TEST(rq.blobFields() == (std::vector<uint16_t>{1, 2}), boost::test_tools::per_element());

    blobSlots slots;
    const char data1[] = "hello", data2[] = "xyz";
    // The blob fields of the image refer to the data, and the slots object is shared by all the
    // setters in this test. The second record is left at zeros to stand for empty blobs.
    bytes image(b.td().recordLen);
    b.fd(1).setBlobData(fieldImage(image.data(), b.fd(1)), data1, 5, slots);
    b.fd(2).setBlobData(fieldImage(image.data(), b.fd(2)), data2, 3, slots);
    bytes empty(b.td().recordLen);

    blobAnswer ba;
    // begin comes once, then one addRecord for each row in the order of the answer's rows. Data
    // and length are read after the last row.
    ba.begin(rq, b.td());
    ba.addRecord(image.data());
    ba.addRecord(empty.data());
    // The walk and the client's reader below use this copy, as the reader changes the header's
    // curRow.
    bytes copy(ba.data(), ba.data() + ba.length());
    blobHeader* h = (blobHeader*)copy.data();
    // Counts blob bytes alone, 5 + 3 + 0 + 0, without headers and entry heads.
    BOOST_TEST(h->totalLength == 8u);
    // The number of fields in a row, not of entries: two rows give four entries.
    BOOST_TEST(h->fieldCount == 2);
    BOOST_TEST(h->curRow == 0);
    const blobEntry* e = h->curEntry();
    BOOST_TEST(e->fieldNum == 1);
    BOOST_TEST(std::string((const char*)e->data(), e->length) == "hello");
    // Entries vary in size, so the next one is found from the length of the one before.
    e = e->next();
    BOOST_TEST(+e->fieldNum == 2);
    BOOST_TEST(std::string((const char*)e->data(), e->length) == "xyz");
    e = e->next();
    // An empty blob has an entry too, with length 0. A reader can therefore count on fieldCount
    // entries for each row.
    BOOST_TEST(+e->length == 0u);
    BOOST_TEST(+e->next()->length == 0u);
    // The fourth entry must end exactly at the last byte, which proves that no padding or extra
    // entry follows.
    BOOST_TEST((const unsigned char*)e->next()->next() == copy.data() + copy.size());

    // The client's reader takes the same bytes.
    bytes row(b.td().recordLen);
    std::vector<unsigned char> to(16);
    // The fields have to be read in answer order, as the position in the blob answer lives in the
    // header and moves on with each call. The second text is placed 5 bytes on, right behind
    // "hello".
    b.fd(1).setBlobFieldPointer(fieldImage(row.data(), b.fd(1)), h, to.data(), 0, slots);
    b.fd(2).setBlobFieldPointer(fieldImage(row.data(), b.fd(2)), h, to.data() + 5, 1, slots);
    // Two fields were read, which is one whole row, so the header now stands at the second.
    BOOST_TEST(h->curRow == 1);
    BOOST_TEST(std::string((const char*)to.data(), 8) == "helloxyz");
}

BOOST_AUTO_TEST_CASE(key_value_segments)
{
    schemaBlock b(2, 1);
    b.field(0, ft_integer, 4, true);
    b.field(1, ft_myvarchar, 13);
    b.td().mysqlNullMode = 1;
    b.td().calcReclordlen();
    keydef& kd = b.kd(0);
    kd.segCount = 2;
    kd.segments[0].fieldNum = 0;
    kd.segments[1].fieldNum = 1;
    // Server form: a null byte before the nullable integer, a 2-byte length
    // and 12 bytes for the varchar.
    BOOST_TEST(keyValueSegments(b.td(), kd, 5, true) == 1u);
    // 19 is 5 for the first segment and 14 for the second, so the value covers both.
    BOOST_TEST(keyValueSegments(b.td(), kd, 19, true) == 2u);
    // 6 bytes end inside the second segment. A value that does not stop at a segment boundary
    // gives 0 and not the number of segments that fit.
    BOOST_TEST(keyValueSegments(b.td(), kd, 6, true) == 0u);
    // Without the server's layout the nullable integer has no null byte in front, so 4 bytes are
    // one whole segment.
    BOOST_TEST(keyValueSegments(b.td(), kd, 4, false) == 1u);
}

BOOST_AUTO_TEST_CASE(stored_lengths_past_their_field_never_match)
{
    sample s;
    // f5 is the last field: a damaged length there would reach past the image.
    bytes v = varchar1("abc");
    // eNotEq is the telling operator here: a comparison with damaged bytes would most likely find
    // a difference and answer true, so false has to come from the length check.
    bytes rq = requestBuilder(false).head(1, 1)
                   .term(ft_myvarchar, (unsigned)v.size(), s.pos(5), eNotEq | COMP_WHOLE_VALUE, 0, v)
                   .fields(10, {{s.td().recordLen, 0}}).done();
    auto good = s.record().str(5, "xyz").image;
    // Shows that the request does match a sound record, so the false below is due to the damaged
    // length.
    BOOST_TEST(evaluate(s, rq, good));
    auto damaged = good;
    fieldImage(damaged.data(), s.b.fd(5))[0] = 200; // more than the 12 bytes the field holds
    BOOST_TEST(!evaluate(s, rq, damaged));
    // The same for the other field of a field comparison.
    bytes withField = requestBuilder(false).head(1, 1)
                          .term(ft_myvarchar, 13, s.pos(1), eNotEq | COMP_FIELD, 0, le(s.pos(5), 2))
                          .fields(10, {{s.td().recordLen, 0}}).done();
    auto pair = s.record().str(1, "ab").str(5, "cd").image;
    BOOST_TEST(evaluate(s, withField, pair));
    // 13 is the smallest length that is too long, one more than the 12 characters that fit behind
    // the length byte. In this term f5 is the right-hand field, so both sides need the check.
    fieldImage(pair.data(), s.b.fd(5))[0] = 13;
    BOOST_TEST(!evaluate(s, withField, pair));
}

/* ----- requests of an engine without field definitions ------------------------------- */

namespace
{

// The untyped counterpart of evaluate: parse gets a record length in place of a table definition.
// The record is matched at its own size, which may differ from recordLen.
bool evaluateUntyped(const bytes& request, const bytes& record, unsigned int recordLen = 32)
{
    extendedRequest rq;
    BOOST_REQUIRE_EQUAL(rq.parseUntyped(request.data(), (unsigned)request.size(),
                                        extendedRequest::localForm, recordLen, 36),
                        0);
    BOOST_TEST(rq.isUntyped());
    return rq.matches(record.data(), (unsigned)record.size());
}

// A record of 32 bytes: an integer at 0, a String(8) at 4, an LString(11)
// at 12, a myVarChar of 300 bytes would not fit, so a 2-byte prefixed
// value is placed at 23 as if its field were longer (the record is cut).
bytes untypedRecord(int n, const std::string& text, const std::string& lstr)
{
    bytes r(32, 0);
    memcpy(r.data(), &n, 4);
    // The text is cut to the 8 bytes of its field. The second text is not cut and has to fit in
    // the 19 bytes from offset 13 to the end.
    memcpy(r.data() + 4, text.data(), std::min<size_t>(text.size(), 8));
    r[12] = (unsigned char)lstr.size();
    memcpy(r.data() + 13, lstr.data(), lstr.size());
    return r;
}

} // namespace

BOOST_AUTO_TEST_CASE(untyped_terms_are_typed_by_their_head)
{
    // Bytes 0 to 3 hold 5, "Hello" starts at 4, and 03 'a' 'b' 'c' starts at 12. The term
    // positions in the cases refer to these.
    auto rec = untypedRecord(5, "Hello", "abc");
    struct untypedCase
    {
        const char* what;
        bytes request;
        bool expected;
    };
    bytes abc = varchar1("abc"), ab = varchar1("ab"), ABC = varchar1("ABC");
    // With no definition, type, length and prefix width come from the term. The 5-byte varchar
    // value 03 00 'a' 'b' 'c' shows a 2-byte prefix, so the record's bytes 03 'a' are read as a
    // length of 0x6103, far past the end, and nothing matches. The field comparison sets the
    // 2-byte 5 at position 0 against the zeros at 30.
    const untypedCase cases[] = {
        {"integer greater", requestBuilder(false).head(1, 1).term(ft_integer, 4, 0, eGreater, 0, le(4, 4))
                                .fields(1, {{32, 0}}).done(), true},
        {"integer equal fails", requestBuilder(false).head(1, 1).term(ft_integer, 4, 0, eEqual, 0, le(4, 4))
                                    .fields(1, {{32, 0}}).done(), false},
        {"string prefix", requestBuilder(false).head(1, 1).term(ft_string, 3, 4, eEqual, 0, {'H', 'e', 'l'})
                              .fields(1, {{32, 0}}).done(), true},
        {"lstring whole", requestBuilder(false).head(1, 1)
                              .term(ft_lstring, 4, 12, eEqual | COMP_WHOLE_VALUE, 0, abc)
                              .fields(1, {{32, 0}}).done(), true},
        {"lstring whole shorter", requestBuilder(false).head(1, 1)
                                      .term(ft_lstring, 3, 12, eEqual | COMP_WHOLE_VALUE, 0, ab)
                                      .fields(1, {{32, 0}}).done(), false},
        {"lstring prefix", requestBuilder(false).head(1, 1).term(ft_lstring, 3, 12, eEqual, 0, ab)
                               .fields(1, {{32, 0}}).done(), true},
        {"lstring case-insensitive", requestBuilder(false).head(1, 1)
                                         .term(ft_lstring, 4, 12,
                                               (unsigned char)(eEqual | COMP_WHOLE_VALUE | COMP_CASE_INSENSITIVE),
                                               0, ABC)
                                         .fields(1, {{32, 0}}).done(), true},
        {"varchar with a 2-byte prefix", requestBuilder(false).head(1, 1)
                                             .term(ft_myvarchar, 5, 12, eEqual | COMP_WHOLE_VALUE, 0,
                                                   {3, 0, 'a', 'b', 'c'})
                                             .fields(1, {{32, 0}}).done(), false},
        {"is null is never met", requestBuilder(false).head(1, 1).term(ft_integer, 4, 0, eIsNull, 0, le(0, 4))
                                     .fields(1, {{32, 0}}).done(), false},
        {"field against field", requestBuilder(false).head(1, 1)
                                    .term(ft_integer, 2, 0, eGreater | COMP_FIELD, 0, le(30, 2))
                                    .fields(1, {{32, 0}}).done(), true},
    };
    for (const auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.what) { BOOST_TEST(evaluateUntyped(c.request, rec) == c.expected); }
    }
    // The record's own 2-byte length is read as such: a value of 300 bytes
    // whose field would pass the end of the record never matches.
    bytes wide = untypedRecord(0, "", "");
    wide[12] = 2;
    wide[13] = 0;
    wide[14] = 'a';
    wide[15] = 'b';
    bytes req = requestBuilder(false).head(1, 1)
                    .term(ft_myvarchar, 4, 12, eEqual | COMP_WHOLE_VALUE, 0, {2, 0, 'a', 'b'})
                    .fields(1, {{32, 0}}).done();
    // Here the record holds 02 00 'a' 'b' at 12, the same layout as the value, so the 2-byte
    // prefix is read correctly and both texts are equal.
    BOOST_TEST(evaluateUntyped(req, wide));
    wide[13] = 1; // 258 bytes
    // The field would end at 12 + 2 + 258 = 272 in a record of 32 bytes.
    BOOST_TEST(!evaluateUntyped(req, wide));
    // A short (variable-length) record does not reach the term's field.
    bytes tail = requestBuilder(false).head(1, 1).term(ft_integer, 4, 30, eEqual, 0, le(0, 4))
                     .fields(1, {{32, 0}}).done();
    // The term reads bytes 30 to 33, so 34 bytes are enough and 33 are not. The request is parsed
    // for a 32-byte record both times, which means the reach of a term is judged against each
    // record and not at parse.
    BOOST_TEST(evaluateUntyped(tail, bytes(34, 0)));
    BOOST_TEST(!evaluateUntyped(tail, bytes(33, 0)));
}

BOOST_AUTO_TEST_CASE(untyped_requests_the_engine_refuses)
{
    struct badCase
    {
        const char* what;
        bytes request;
    };
    // The lstring cases rest on arithmetic: a one-byte prefix plus its text must fill the term.
    // Length 2 in a 4-byte term leaves one byte over, and length 5 in a 3-byte term lacks three.
    // The two ranges of 40000 bytes add up to 80000, more than the 16-bit row length can hold.
    const badCase cases[] = {
        {"blob term", requestBuilder(false).head(1, 1).term(ft_myblob, 3, 0, eEqual, 0, {1, 'a', 'b'})
                          .fields(1, {{32, 0}}).done()},
        {"prefix its bytes do not give", requestBuilder(false).head(1, 1)
                                             .term(ft_lstring, 3, 0, eEqual, 0, {5, 'a', 'b'})
                                             .fields(1, {{32, 0}}).done()},
        {"lstring with a 2-byte prefix", requestBuilder(false).head(1, 1)
                                             .term(ft_lstring, 4, 0, eEqual, 0, {2, 0, 'a', 'b'})
                                             .fields(1, {{32, 0}}).done()},
        {"lvar term", requestBuilder(false).head(1, 1).term(ft_lvar, 6, 0, eEqual, 0, {4, 0, 'a', 'b', 'c', 'd'})
                          .fields(1, {{32, 0}}).done()},
        {"truncated term", requestBuilder(false).head(1, 2).term(ft_integer, 4, 0, eEqual, 1, le(0, 4))
                               .done()},
        {"truncated field list", [] {
             bytes r = requestBuilder(false).head(1, 0).fields(1, {{4, 0}}).done();
             // Offset 10 follows the leading 4 bytes, the reject count, the term count and the
             // maximum rows, 2 bytes each. The list now promises two ranges while one follows.
             r[10] = 2; // fieldCount
             return r;
         }()},
        {"rows longer than a row can say", requestBuilder(false).head(1, 0)
                                               .fields(1, {{40000, 0}, {40000, 100}}).done()},
    };
    for (const auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.what)
        {
            extendedRequest rq;
            BOOST_TEST(rq.parseUntyped(c.request.data(), (unsigned)c.request.size(),
                                       extendedRequest::localForm, 32, 36) == EXT_STAT_BAD_REQUEST);
        }
    }
    // Key lists and prepared forms are the server's.
    requestBuilder r(true);
    // The typed parser accepts a key list of this shape, as
    // server_form_flags_keys_and_prepared_reads shows; the untyped one refuses it even though the
    // bytes are well formed.
    r.flags = EXT_SRV_KEY_LIST;
    bytes keys = r.head(0, 1).key(le(5, 4)).fields(1, {{32, 0}}).done();
    extendedRequest rq;
    BOOST_TEST(rq.parseUntyped(keys.data(), (unsigned)keys.size(), extendedRequest::serverForm, 32, 95) ==
               EXT_STAT_BAD_REQUEST);
}

BOOST_AUTO_TEST_CASE(untyped_answers_carry_ranges_or_the_stored_record)
{
    // Ranges at full length, zeros past a short record, no null bytes.
    bytes req = requestBuilder(false).head(1, 0).fields(4, {{2, 28}, {4, 0}}).done();
    extendedRequest rq;
    BOOST_REQUIRE(rq.parseUntyped(req.data(), (unsigned)req.size(), extendedRequest::localForm, 32, 36) == 0);
    BOOST_TEST(!rq.wholeRecord());
    // The two range lengths, 2 + 4; an untyped row has no null bytes to add.
    BOOST_TEST(rq.maxRowDataLen() == 6u);
    // The record ends at byte 28, so of the range 28 to 29 just the first byte exists.
    bytes rec(29, 0);
    rec[0] = 7;
    rec[28] = 0x55;
    bytes buf(100, 0xEE);
    extendedAnswer an;
    // Without a table definition begin takes one argument less; the last one is still the bookmark
    // length.
    an.begin(buf.data(), (unsigned)buf.size(), rq, 4);
    const unsigned char bm[4] = {1, 0, 0, 0};
    BOOST_REQUIRE(an.addRecord(bm, rec.data(), (unsigned)rec.size()));
    // One row of 6 bytes, the bookmark, then the ranges in the order of the request and not of
    // their positions: 55 from byte 28 with a zero for the missing byte 29, then 07 00 00 00 from
    // byte 0.
    bytes expected = {1, 0, 6, 0, 1, 0, 0, 0, 0x55, 0, 7, 0, 0, 0};
    BOOST_TEST(bytes(buf.begin(), buf.begin() + (long)expected.size()) == expected,
               boost::test_tools::per_element());

    // One range from 0 covering the record's length (or more): the record as
    // stored, of whatever length it has.
    bytes whole = requestBuilder(false).head(1, 0).fields(4, {{40, 0}}).done();
    BOOST_REQUIRE(rq.parseUntyped(whole.data(), (unsigned)whole.size(), extendedRequest::localForm, 32, 36) == 0);
    BOOST_TEST(rq.wholeRecord());
    an.begin(buf.data(), (unsigned)buf.size(), rq, 4);
    // 37 lies between the record length given to parse (32) and the length of the range (40), so
    // the row length checked below can come from neither of them.
    bytes longer(37, 0x33);
    BOOST_REQUIRE(an.addRecord(bm, longer.data(), (unsigned)longer.size()));
    BOOST_TEST(loadLE(buf.data() + 2, 2) == 37u);
    // The row count, then 6 bytes for the row's length and bookmark, then the 37 bytes of the
    // record.
    BOOST_TEST(an.length() == 2u + 6 + 37);
    // A record longer than a row's length can count is refused, not cut.
    bytes huge(70000, 1), big(80000);
    // The buffer has room for the 70000 bytes, so the refusal is due to the 16-bit row length,
    // which ends at 65535.
    an.begin(big.data(), (unsigned)big.size(), rq, 4);
    BOOST_TEST(!an.addRecord(bm, huge.data(), (unsigned)huge.size()));
    BOOST_TEST(an.rows() == 0);
}

BOOST_AUTO_TEST_CASE(request_pieces_write_their_members_in_order)
{
    // Each piece writes its members little-endian and returns the position
    // after them, leaving the bytes behind alone.
    const header head{0x9000002Au, 0x1234, 3};
    const resultDef def{0x0102, 3};
    const resultField field{33, 4};
    // The three pieces are unrelated types, so each is wrapped in a function to let one loop check
    // them all.
    const struct
    {
        const char* piece;
        std::function<unsigned char*(unsigned char*)> write;
        bytes image;
    } cases[] = {
        {"header", [&](unsigned char* p) { return head.writeBuffer(p); }, {0x2A, 0, 0, 0x90, 0x34, 0x12, 3, 0}},
        {"resultDef", [&](unsigned char* p) { return def.writeBuffer(p); }, {2, 1, 3, 0}},
        {"resultField", [&](unsigned char* p) { return field.writeBuffer(p); }, {0x21, 0, 4, 0}},
    };
    for (const auto& c : cases)
    {
        // Two filler bytes behind the piece reveal a write that goes too far.
        bytes out(c.image.size() + 2, 0xEE);
        // The returned position is what lets the pieces be chained, as the next test does.
        BOOST_TEST((c.write(out.data()) == out.data() + c.image.size()), c.piece);
        bytes expected = c.image;
        expected.insert(expected.end(), {0xEE, 0xEE});
        BOOST_TEST(out == expected, c.piece << boost::test_tools::per_element());
    }
}

BOOST_AUTO_TEST_CASE(a_request_of_the_pieces_reads_as_written)
{
    sample s;
    resultField selected{0, 0};
    // Looks the field up by name and takes over its length and position.
    BOOST_TEST(selected.setParam(s.td(), T("f03").c_str()));
    BOOST_TEST((int)selected.len == 4);
    BOOST_TEST((int)selected.pos == (int)s.pos(3));
    // A name the definition lacks keeps what the descriptor held.
    BOOST_TEST(!selected.setParam(s.td(), T("f09").c_str()));
    BOOST_TEST(!selected.setParam(s.td(), nullptr));
    BOOST_TEST((int)selected.len == 4);
    BOOST_TEST((int)selected.pos == (int)s.pos(3));
    // setParam also accepts an object that hands out a definition through tableDef(). This one has
    // none to give, which must end in false and not in a read through the null pointer.
    struct noDefinition
    {
        const tabledef* tableDef() const { return nullptr; }
    } bare;
    BOOST_TEST(!selected.setParam(&bare, T("f03").c_str()));

    // Header, one term (f3 = 7), result definition, one field.
    bytes req(8 + 7 + 4 + 4 + 4);
    // The first 8 bytes are left free for the header, which is written last.
    unsigned char* p = req.data() + 8;
    const logicHeader term{ft_integer, 4, s.pos(3), eEqual, EXT_OPR_NONE};
    // Copied as it lies in memory, so logicHeader has to be exactly the 7 bytes of a term's head
    // with no padding. The value then starts at p + 7.
    memcpy(p, &term, sizeof(term));
    const int seven = 7;
    memcpy(p + 7, &seven, 4);
    // 11 is the term's head of 7 bytes and its 4-byte value. Both writeBuffer calls return the
    // place for the next piece.
    p = resultDef{10, 1}.writeBuffer(p + 11);
    p = selected.writeBuffer(p);
    // 8 + 11 + 4 + 4 = 27 bytes; a piece of another size would leave p short of the end or beyond
    // it.
    BOOST_REQUIRE(p == req.data() + req.size());
    // The length fills the low 16 bits and the signature the two bytes above. Written low byte
    // first this gives 27, 0, 'U', 'C', the same start the builder makes for the local form.
    const uint32_t lenAndSign = (uint32_t)req.size() | ('U' << 16) | ('C' << 24);
    header{lenAndSign, 2, 1}.writeBuffer(req.data());

    extendedRequest rq;
    BOOST_REQUIRE_EQUAL(rq.parse(req.data(), (unsigned)req.size(), extendedRequest::localForm, s.td(), 36), 0);
    BOOST_TEST(rq.reject() == 2);
    BOOST_TEST(rq.includeCurrent());
    BOOST_TEST(rq.conditions().size() == 1u);
    BOOST_TEST(rq.maxRows() == 10);
    BOOST_REQUIRE(rq.resultFields().size() == 1u);
    BOOST_TEST((int)rq.resultFields()[0].len == 4);
    BOOST_TEST((int)rq.resultFields()[0].pos == (int)s.pos(3));
    // The accepted and the refused record differ in f3 alone, so the term written from the raw
    // pieces is shown to reach the right field with the right value.
    BOOST_TEST(rq.matches(s.record().i32(3, 7).image.data(), s.td().recordLen));
    BOOST_TEST(!rq.matches(s.record().i32(3, 8).image.data(), s.td().recordLen));
}

BOOST_AUTO_TEST_SUITE_END()
