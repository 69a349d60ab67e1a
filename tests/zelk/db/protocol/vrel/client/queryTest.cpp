// Checks that a query and its text form carry the same content. The first suite parses texts with
// queryString, prints them with toString and parses the print again, then compares select names,
// where tokens and seek keys of both queries. The second suite builds queries by calls and looks
// at which calls append, which start a list anew and which kinds of content exclude one another.
// Small helpers copy indexed getters into string vectors, so that whole lists compare at once.
// BOOST_TEST_MODULE has to stand before the Boost include, since the header reads it to set up the
// test program.
#define BOOST_TEST_MODULE query
#include <boost/test/unit_test.hpp>

#include "../../../../../support/testSupport.h"

#include <zelk/db/protocol/vrel/client/nstable.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/recordsetQuery.h>

#include <boost/token_functions.hpp>

#include <functional>
#include <stdexcept>
#include <vector>

using namespace zelk::db::protocol::vrel::client;
using testsupport::T;
using testsupport::U8;

namespace
{

// Copies the where tokens out in stored order, names, operators, values and combiners alike.
// Comparing tokens is stricter than comparing prints, because a token is seen here after its
// quotes and escapes were resolved.
std::vector<std::string> wheres(const queryBase& q)
{
    std::vector<std::string> r;
    for (short i = 0; i < q.whereTokens(); ++i) r.push_back(U8(q.getWhereToken(i)));
    return r;
}

std::vector<std::string> selects(const queryBase& q)
{
    std::vector<std::string> r;
    for (short i = 0; i < q.selectCount(); ++i) r.push_back(U8(q.getSelect(i)));
    return r;
}

} // namespace

BOOST_AUTO_TEST_SUITE(query_text)

BOOST_AUTO_TEST_CASE(texts_print_and_read_back)
{
    struct textCase
    {
        const char* in;
        // Handed to queryString as its second argument. With true, a raw & or ' inside a value is
        // taken as it stands and comes back escaped in the print: ab'c is printed as 'ab&'c'. With
        // false, the text has to carry its own escapes.
        bool autoEscape;
        const char* printed;
    };
    // A star or a key list ends the text's meaning: "* id = 1" prints as "*", and "in 1,2 id = 3"
    // keeps the two keys alone. The same words followed by an operator are field names, as in
    // "select = 1" and "in <> 1". In "a  = 1" the double space makes an empty operator, so "="
    // lands in the value's place and is quoted, while 1 lands in the combiner's place and stays
    // bare.
    const textCase cases[] = {
        {"*", false, "*"},
        {"* id = 1", false, "*"},
        {"Select id,name id = 2", false, "select id,name id = '2'"},
        {"select id,name,fc IN '1','2','3'", false, "select id,name,fc in '1','2','3'"},
        {"IN 1,2,3", false, "in '1','2','3'"},
        {"in 1,2 id = 3", false, "in '1','2'"},
        {"select id,name id = 0 AND name = 'Abc&' efg'", false,
         "select id,name id = '0' AND name = 'Abc&' efg'"},
        {"select = 1", false, "select = '1'"},
        {"in <> 1", false, "in <> '1'"},
        {"  id = 1  ", false, "id = '1'"},
        {"code = ab'c", true, "code = 'ab&'c'"},
        {"code = ab&c", true, "code = 'ab&&c'"},
        {"code = abc&&", true, "code = 'abc&&&&'"},
        {"code = abc'", true, "code = 'abc&''"},
        {"code = 'abc''", true, "code = 'abc&''"},
        {"code = &abc", true, "code = '&&abc'"},
        {"code = 'abc", true, "code = 'abc'"},
        {"code && 1", false, "code && '1'"},
        {"code = ''", false, "code = ''"},
        {"a = 1 and", false, "a = '1' and"},
        {"name = 'a b' or x <==> ''", false, "name = 'a b' or x <==> ''"},
        // An incomplete last condition and a lone last name are written as
        // they stand.
        {"id >pos;", false, "id >pos;"},
        {"id", false, "id"},
        {"a = 1 and b", false, "a = '1' and b"},
        {"a = 1 and b <>", false, "a = '1' and b <>"},
        {"select x id", false, "select x id"},
        // Names and combiners the text would split, unescape or lose.
        {"'a b' = 1", false, "'a b' = '1'"},
        {"a&&b = 1", false, "a&&b = '1'"},
        {"a&'b = 1", false, "a&'b = '1'"},
        {"a  = 1", false, "a '' '=' 1"},
        {"'' = 1", false, "'' = '1'"},
        {"a = 1 'x y' b = 2", false, "a = '1' 'x y' b = '2'"},
        {"a = 1 and 'b c'", false, "a = '1' and 'b c'"},
        {"select 'a b',c x = 1", false, "select 'a b',c x = '1'"},
        {"select a&&&&b,c", false, "select '&'a&&&&b&'',c"},
    };
    for (const auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.in)
        {
            query q;
            q.queryString(T(c.in).c_str(), c.autoEscape);
            const _tstring printed = q.toString();
            BOOST_TEST(U8(printed) == c.printed);
            // The printed text reads back to the same query.
            query back;
            // Read without autoEscape, as the print already holds its escapes. With it, the & in
            // 'ab&'c' would be taken for a plain character and doubled.
            back.queryString(printed.c_str());
            // The print is a fixed point: reading it and printing again must give the same text,
            // whatever spelling the input had.
            BOOST_TEST(U8(back.toString()) == c.printed);
            BOOST_TEST(wheres(back) == wheres(q), boost::test_tools::per_element());
            BOOST_TEST(selects(back) == selects(q), boost::test_tools::per_element());
            BOOST_TEST(back.isAll() == q.isAll());
        }
    }
}

BOOST_AUTO_TEST_CASE(key_lists_read_back_to_the_same_keys)
{
    typedef std::vector<std::string> list;
    // The key values are internal: read them through a copy in a derived view.
    struct view : query
    {
        // Takes its content through query's copy constructor, so the check also depends on key
        // values being copied.
        explicit view(const query& q) : query(q) {}
        list keys() const
        {
            list r;
            for (const auto& v : getSeekKeyValues()) r.push_back(U8(v));
            return r;
        }
    };
    auto keys = [](const query& q) { return view(q).keys(); };
    // Keys that a bare text would misread: commas that split a list, the escape and quote signs,
    // blanks, empty keys, and operators in first place. Without quotes, the list "<>","1" would
    // look like a condition on a field named "in".
    const list lists[] = {
        {"1", "2", "3"}, {"a,b"}, {"a&b", "c"}, {"it's", "x"}, {""}, {"", ""}, {"a", ""},
        {"="}, {"<>", "1"}, {"&"}, {"a b", "'"}, {"&&,''"},
    };
    for (const list& l : lists)
    {
        query q;
        // The keys go in by call, so no parsing or escaping touches them before toString.
        for (const auto& v : l) q.addSeekKeyValue(T(v.c_str()).c_str());
        const _tstring printed = q.toString();
        BOOST_TEST_CONTEXT(U8(printed))
        {
            query back;
            back.queryString(printed.c_str());
            BOOST_TEST(keys(back) == l, boost::test_tools::per_element());
            // No tokens means that the print was read as a key list and not as a condition on a
            // field called "in".
            BOOST_TEST(back.whereTokens() == 0);
            BOOST_TEST(U8(back.toString()) == U8(printed));
        }
    }
    // A value the text escapes once for the list reads as one key.
    query q;
    // Two levels of escape are undone one after the other: && becomes & when the token is read,
    // and the remaining &, keeps the comma inside the key.
    q.queryString(T("in a&&,b").c_str());
    BOOST_TEST(keys(q) == list{"a,b"}, boost::test_tools::per_element());
}

// Names of the select list and where tokens, printed and read back, are the
// same names and tokens, whatever they hold.
BOOST_AUTO_TEST_CASE(names_and_tokens_read_back_to_the_same)
{
    typedef std::vector<std::string> list;
    // The first and last name of each list are used again below as field name and combiner, so
    // each odd text is tried in several places of the query.
    const list names[] = {{"a b"}, {"a,b", "c"}, {"it's"}, {"a&b"}, {""}, {"x", ""}, {"="}, {"<>", "y"}, {"a\tb"}, {" x"}};
    for (const list& l : names)
    {
        query q;
        for (const auto& n : l) q.addField(T(n.c_str()).c_str());
        q.addLogic(T(l[0].c_str()).c_str(), _T("="), _T("1"));
        // The four-argument form takes the combiner first. For the list "a,b","c" the tokens
        // become a,b = 1 c a,b <> 2, with "c" where "and" would normally stand.
        q.addLogic(T(l.back().c_str()).c_str(), T(l[0].c_str()).c_str(), _T("<>"), _T("2"));
        const _tstring printed = q.toString();
        BOOST_TEST_CONTEXT(U8(printed))
        {
            query back;
            back.queryString(printed.c_str());
            BOOST_TEST(selects(back) == l, boost::test_tools::per_element());
            // Compared with the tokens of q itself, since the print alone would not show a token
            // that had been split or merged.
            BOOST_TEST(wheres(back) == wheres(q), boost::test_tools::per_element());
            BOOST_TEST(U8(back.toString()) == U8(printed));
        }
    }
}

BOOST_AUTO_TEST_CASE(tokens_of_texts)
{
    query q;
    q.queryString(T("select id,name id = 0 AND name = 'Abc&' efg'").c_str());
    BOOST_TEST(q.selectCount() == 2);
    BOOST_TEST(U8(q.getSelect(1)) == "name");
    // The value is one token although it holds a blank: the outer quotes go and &' becomes a plain
    // quote.
    BOOST_TEST(wheres(q) == (std::vector<std::string>{"id", "=", "0", "AND", "name", "=", "Abc' efg"}),
               boost::test_tools::per_element());
    // Two spaces give an empty token; "&" as an operator reads back from "&&".
    q.queryString(T("a  = 1").c_str());
    BOOST_TEST(wheres(q) == (std::vector<std::string>{"a", "", "=", "1"}), boost::test_tools::per_element());
    q.queryString(T("a && 1").c_str());
    BOOST_TEST(wheres(q) == (std::vector<std::string>{"a", "&", "1"}), boost::test_tools::per_element());
    // An & followed by n is the newline escape of the Boost tokenizer, so the value is one control
    // character and not the letter n.
    q.queryString(T("a = &n").c_str());
    BOOST_TEST(wheres(q)[2] == "\n");
}

BOOST_AUTO_TEST_CASE(bad_escapes_reach_the_caller)
{
    query q;
    // The query is given a select name, a condition and a reject count first, so that the checks
    // at the end can tell old content from content left by the failed reads.
    q.select(_T("x")).addLogic(_T("a"), _T("="), _T("1"));
    q.reject(5);
    // The Boost tokenizer knows the escape character, the quote, the separators and n after an
    // escape; x is none of these. The next text ends right after its &, which leaves the escape
    // without a character.
    BOOST_CHECK_THROW(q.queryString(_T("a = &x")), boost::escaped_list_error);
    BOOST_CHECK_THROW(q.queryString(_T("a = 1&")), boost::escaped_list_error);
    // A failed read leaves no names and no tokens, neither the earlier ones nor part of the new
    // text, while settings such as reject stay.
    BOOST_TEST(q.selectCount() == 0);
    BOOST_TEST(q.whereTokens() == 0);
    BOOST_TEST(q.getReject() == 5);
}

BOOST_AUTO_TEST_CASE(query_text_keeps_the_other_settings)
{
    query q;
    static BOOKMARK bm{};
    // The values differ from the defaults where these are known from the tests below, such as
    // reject 1 and limit 0, so a setting that was reset by the text would show.
    q.reject(0).limit(7).direction(1).joinKeySize(2).optimize(queryBase::mergeEqualConditions)
        .bookmarkAlso(true).stopAtLimit(true);
    q.addSeekBookmark(bm, 8);
    q.queryString(_T("a = 1"));
    BOOST_TEST(q.getReject() == 0);
    BOOST_TEST(q.getLimit() == 7);
    BOOST_TEST(q.getDirection() == 1);
    BOOST_TEST(q.getJoinKeySize() == 2);
    BOOST_TEST(q.getOptimize() == 2);
    BOOST_TEST(q.isBookmarkAlso());
    BOOST_TEST(q.isStopAtLimit());
    // Reading a condition text does not turn off the seek by bookmarks.
    BOOST_TEST(q.isSeekByBookmarks());
    BOOST_TEST(wheres(q).size() == 3u);
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(query_building)

BOOST_AUTO_TEST_CASE(defaults_and_condition_building)
{
    query q;
    BOOST_TEST(q.getReject() == 1);
    BOOST_TEST(q.getLimit() == 0);
    BOOST_TEST(!q.isAll());
    BOOST_TEST(!q.isBookmarkAlso());
    BOOST_TEST(U8(q.toString()) == "");

    q.all();
    BOOST_TEST(U8(q.toString()) == "*");
    // A null pointer between names is skipped, so two names are stored. Naming fields also ends
    // the state set by all().
    q.select(_T("id"), nullptr, _T("name"));
    BOOST_TEST(!q.isAll());
    BOOST_TEST(q.selectCount() == 2);
    // A star as the single name empties the list instead of adding a field called "*".
    q.select(_T("*"));
    BOOST_TEST(q.selectCount() == 0);

    // The null tests are stored as ordinary conditions with the operators <==> and <!=> and an
    // empty value, which is why they print with ''.
    q.whereIsNull(_T("a")).andIsNotNull(_T("b")).orIsNull(_T("c"));
    BOOST_TEST(U8(q.toString()) == "a <==> '' and b <!=> '' or c <==> ''");
    // Key values and conditions exclude one another. Once a key is present, the next addLogic
    // starts from nothing, so the three null tests above are gone as well.
    q.addSeekKeyValue(_T("9"));
    q.addLogic(_T("x"), _T(">"), _T("1")); // a new condition list drops the key values
    BOOST_TEST(U8(q.toString()) == "x > '1'");
    // With true the key replaces what is there, so the condition on x disappears and the query
    // prints as a key list.
    q.addSeekKeyValue(_T("5"), true);
    BOOST_TEST(U8(q.toString()) == "in '5'");
    q.setWhereToken(0, _T("y"));

    q.reset();
    q.select(_T("f"));
    q.addLogic(_T("f"), _T("="), _T("1"));
    q.addLogic(_T("and"), _T("g"), _T("="), _T("2"));
    // Replaces the name in the select list and in the where tokens alike; g has no entry and
    // stays.
    q.reverseAliasName(_T("f"), _T("field_f"));
    BOOST_TEST(U8(q.toString()) == "select field_f field_f = '1' and g = '2'");
}

BOOST_AUTO_TEST_CASE(seek_values_bookmarks_and_copies)
{
    BOOKMARK bm{};
    query q;
    // Bookmarks and key values are two kinds of seek, and the one added last decides which kind is
    // in force.
    q.addSeekBookmark(bm, 6);
    BOOST_TEST(q.isSeekByBookmarks());
    q.addSeekKeyValue(_T("1"));
    BOOST_TEST(!q.isSeekByBookmarks());
    q.addSeekBookmark(bm, 6);
    // Clearing the key values must not end a seek by bookmarks.
    q.clearSeekKeyValues();
    BOOST_TEST(q.isSeekByBookmarks());

    // An owned text is copied with the query and outlives its source.
    query* src = query::create();
    {
        // The string lives in this block alone. The query has to hold a text of its own by the
        // time the block ends, or the copies made below would read freed memory.
        _tstring text = _T("owned");
        src->addSeekKeyValuePtr(text.c_str(), (unsigned short)text.size(),
                                keyValuePtr::KEYVALUE_OWNED_TEXT);
    }
    query copy(*src);
    query assigned;
    assigned = *src;
    // Released before the copies are read, so a copy that merely shared the source's text would
    // show here.
    src->release();
    // Both copies still read their own text (the vector is internal; read it
    // back through a derived view).
    struct view : query
    {
        explicit view(const query& q) : query(q) {}
        const _TCHAR* text() const { return (const _TCHAR*)getSeekValuesPtr()[0].ptr; }
    };
    BOOST_TEST(U8(view(copy).text()) == "owned");
    BOOST_TEST(U8(view(assigned).text()) == "owned");
    // Self-assignment must not free the owned text before copying it.
    assigned = assigned;
    BOOST_TEST(U8(view(assigned).text()) == "owned");

    // A size no vector can hold; the std::length_error of the container reaches the caller
    // unchanged.
    BOOST_CHECK_THROW(q.reserveSeekKeyValueSize((size_t)-1), std::length_error);
    BOOST_CHECK_THROW(q.reserveSeekKeyValuePtrSize((size_t)-1), std::length_error);
}

BOOST_AUTO_TEST_CASE(conditions_with_native_values)
{
    // The same conditions as the text calls; where starts them anew.
    query q, byText;
    // This key has to vanish with the call to where, or the tokens would not match those of
    // byText.
    q.addSeekKeyValue(_T("3"));
    // Numbers are stored as their decimal texts, so 5 and "5" give the same token.
    q.where(_T("id"), _T(">"), 5).and_(_T("id"), _T("<>"), 13).or_(_T("name"), _T("="), _T("a*"));
    byText.addLogic(_T("id"), _T(">"), _T("5"));
    byText.addLogic(_T("and"), _T("id"), _T("<>"), _T("13"));
    byText.addLogic(_T("or"), _T("name"), _T("="), _T("a*"));
    BOOST_TEST(wheres(q) == wheres(byText), boost::test_tools::per_element());
    BOOST_TEST(U8(q.toString()) == U8(byText.toString()));
    // A second where replaces the three conditions and does not append; the sign of the number is
    // kept.
    q.where(_T("id"), _T("="), -7);
    BOOST_TEST(wheres(q) == (std::vector<std::string>{"id", "=", "-7"}), boost::test_tools::per_element());

    struct misuse
    {
        std::function<void()> call;
        const char* message;
    };
    // and_ and or_ need a condition to follow, so they fail on a new query. A null text is refused
    // by where before it becomes a token.
    const misuse cases[] = {
        {[] { query().and_(_T("id"), _T("="), 1); }, "Invalid function call."},
        {[] { query().or_(_T("id"), _T("="), _T("x")); }, "Invalid function call."},
        {[] { query().where(_T("id"), _T("="), (const _TCHAR*)nullptr); }, "Invalid the value, The value is NULL."},
    };
    for (const misuse& m : cases)
    {
        // The pair holds the message first and the error code second.
        const auto failed = testsupport::thrown(m.call);
        BOOST_TEST(failed.first == m.message);
        BOOST_TEST(failed.second == -24);
    }
}

BOOST_AUTO_TEST_CASE(in_adds_seek_values_in_order)
{
    query q;
    q.in(1, 2, 3);
    BOOST_TEST(U8(q.toString()) == "in '1','2','3'");
    // Added to the values already there; texts as they stand.
    q.in(4).in(-1, _T("x"), 50000);
    BOOST_TEST(U8(q.toString()) == "in '1','2','3','4','-1','x','50000'");
    q.reset();
    q.select(_T("id")).in(1, 2, -1, 3, 4, 50000);
    BOOST_TEST(U8(q.toString()) == "select id in '1','2','-1','3','4','50000'");
    // A null pointer is refused with the same message and code as in where.
    const auto failed = testsupport::thrown([] { query().in((const _TCHAR*)nullptr); });
    BOOST_TEST(failed.first == "Invalid the value, The value is NULL.");
    BOOST_TEST(failed.second == -24);
}

BOOST_AUTO_TEST_CASE(record_set_conditions_when_and)
{
    recordsetQuery rq;
    query q;
    rq.when(_T("id2"), _T("<>"), 1).and_(_T("group"), _T("="), _T("id"));
    // The same calls on a plain query serve as the expected result, so when and where are held to
    // one token layout.
    q.where(_T("id2"), _T("<>"), 1).and_(_T("group"), _T("="), _T("id"));
    BOOST_TEST(wheres(rq) == wheres(q), boost::test_tools::per_element());
    BOOST_TEST(wheres(rq) == (std::vector<std::string>{"id2", "<>", "1", "and", "group", "=", "id"}),
               boost::test_tools::per_element());
    // when starts the conditions anew.
    rq.when(_T("name"), _T("="), _T("a"));
    BOOST_TEST(wheres(rq) == (std::vector<std::string>{"name", "=", "a"}), boost::test_tools::per_element());

    struct misuse
    {
        std::function<void()> call;
        const char* message;
    };
    const misuse cases[] = {
        {[] { recordsetQuery().and_(_T("group"), _T("="), _T("id")); }, "Invalid function call."},
        {[] { recordsetQuery().when(_T("id"), _T("="), (const _TCHAR*)nullptr); },
         "Invalid the value, The value is NULL."},
    };
    for (const misuse& m : cases)
    {
        const auto failed = testsupport::thrown(m.call);
        BOOST_TEST(failed.first == m.message);
        BOOST_TEST(failed.second == -24);
    }
}

BOOST_AUTO_TEST_SUITE_END()
