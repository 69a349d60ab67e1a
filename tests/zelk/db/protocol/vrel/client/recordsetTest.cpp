#define BOOST_TEST_MODULE recordset
#include <boost/test/unit_test.hpp>

#include <zelk/db/protocol/vrel/client/fdNmaeAlias.h>
#include <zelk/db/protocol/vrel/client/memoryRecord.h>
#include <zelk/db/protocol/vrel/client/multiRecordAlocator.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/db/protocol/vrel/client/recordsetQuery.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/rtl/exception.h>

#include "../../../../../support/testSupport.h"

#include <string>
#include <vector>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;
using testsupport::T;
using testsupport::U8;

namespace
{

struct col
{
    const char* name;
    unsigned char type;
    unsigned short len;
    bool nullable;
};

fielddef def(const col& c)
{
    fielddef fd;
    fd.setNameA(c.name);
    fd.type = c.type;
    fd.len = c.len;
    fd.schemaCodePage = 65001;
    fd.setCharsetIndex(8);
    fd.setNullable(c.nullable, false);
    return fd;
}

typedef std::vector<const char*> values; // one row as texts; null: a null value

// Fills an empty set the way a table's read does: the definitions laid out
// as one record image, one batch through the allocator, then the values.
void fill(recordset& rs, const std::vector<col>& cols, const std::vector<values>& rows,
          const fdNmaeAlias* aliases = nullptr)
{
    fielddefs* layout = fielddefs::create();
    for (const col& c : cols)
    {
        fielddef fd = def(c);
        layout->push_back(&fd);
    }
    layout->calcFieldPos(0, true);
    fielddefs* fds = const_cast<fielddefs*>(rs.fieldDefs());
    fds->setAliases(aliases);
    for (int i = 0; i < layout->size(); ++i) fds->push_back(&(*layout)[i]);
    const unsigned int len = recordLength(*layout);
    layout->release();
    rs.allocator()->init((int)rows.size(), (int)len, 0, nullptr);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t k = 0; k < cols.size(); ++k)
        {
            field f = rs[(unsigned int)r][(short)k];
            if (rows[r][k])
                f.setFV(T(rows[r][k]).c_str());
            else
                f.setNull(true);
        }
}

std::vector<int> ids(recordset& rs)
{
    std::vector<int> v;
    for (size_t i = 0; i < rs.size(); ++i) v.push_back(rs[(unsigned int)i][(short)0].i());
    return v;
}

template <class F> std::string messageOf(F f)
{
    try
    {
        f();
    }
    catch (const zelk::rtl::exception& e)
    {
        BOOST_TEST(zelk::rtl::exceptionCode(e) == 0);
        return U8(zelk::rtl::exceptionMessage(e));
    }
    return "no exception";
}

const std::vector<col> SCORE_COLS = {{"id", ft_integer, 4, false},
                                     {"grp", ft_integer, 4, true},
                                     {"name", ft_zstring, 10, false},
                                     {"v", ft_integer, 4, true},
                                     {"w", ft_integer, 4, false}};

// id, grp, name, v, w
const std::vector<values> SCORES = {{"1", "2", "ab", "5", "1"},     {"2", nullptr, "abc", "0", "9"},
                                    {"3", "1", "b", nullptr, "0"},   {"4", "2", "abd", "7", "7"},
                                    {"5", "1", "a", "3", "4"},       {"6", nullptr, "zz", "5", "5"}};

} // namespace

BOOST_AUTO_TEST_SUITE(memory_records)

BOOST_AUTO_TEST_CASE(blocks_views_and_invalid_parts)
{
    fielddefs* fds = fielddefs::create();
    fielddef a = def({"a", ft_integer, 4, false});
    fds->push_back(&a);
    memoryRecord* r = memoryRecord::create(*fds);
    r->addref();
    short efi = 0;
    for (int i = 0; i < MEMORY_RECORD_MAX_BLOCKS - 1; ++i)
        r->setRecordData(autoMemory::create(), nullptr, 0, &efi, true);
    BOOST_TEST(r->memBlockSize() == 13);
    // The fourteenth is accepted, a fifteenth refused and not attached.
    r->setRecordData(autoMemory::create(), nullptr, 0, &efi, true);
    autoMemory* extra = autoMemory::create();
    extra->addref();
    BOOST_TEST(messageOf([&] { r->setRecordData(extra, nullptr, 0, &efi, true); }) ==
               "The number of Join limit has been exceeded.");
    BOOST_TEST(r->memBlockSize() == 14);
    BOOST_TEST(extra->refCount() == 1);
    extra->release();
    // An index no block reaches finds block 0.
    BOOST_TEST(r->memoryBlockIndex(5) == 0);

    (*r)[(short)0].setFV(42);
    memoryRecord* other = memoryRecord::create(*fds);
    other->addref();
    other->setRecordData(autoMemory::create(), nullptr, 0, &efi, true);
    (*other)[(short)0].setFV(7);
    const short n = 0;
    BOOST_TEST(compareRowsAtField(r, other, n) == 1);
    r->setInvalidFlags(2); // block 0 invalid: its fields read as null
    BOOST_TEST((*r)[(short)0].isNull());
    BOOST_TEST(compareRowsAtField(r, other, n) == -1);
    BOOST_TEST(compareRowsAtField(other, r, n) == 1);
    other->setInvalidFlags(2);
    BOOST_TEST(compareRowsAtField(r, other, n) == 0);

    // A view keeps its bytes through clear; the changed marks go.
    unsigned char bytes[4] = {9, 0, 0, 0};
    memoryRecord* view = memoryRecord::create(*fds);
    view->addref();
    view->setRecordData(autoMemory::create(), bytes, 0, &efi, false);
    (*view)[(short)0] = 9;
    BOOST_TEST((*fds)[0].isChanged());
    view->clear();
    BOOST_TEST(bytes[0] == 9);
    BOOST_TEST(!(*fds)[0].isChanged());
    // The last block of a joined row without partner reads null, the row is
    // invalid, the first block reads as before.
    view->setRecordData(autoMemory::create(), nullptr, 0, &efi, true);
    view->setInvalidMemblockLast();
    BOOST_TEST(view->isInvalidRecord());
    BOOST_TEST((*view)[(short)0].i() == 9);

    view->release();
    other->release();
    r->release();
    fds->release();
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(record_sets)

BOOST_AUTO_TEST_CASE(row_access_and_its_errors)
{
    recordset rs;
    BOOST_TEST(messageOf([&] { rs.first(); }) == "Invalid index of recordset.");
    BOOST_TEST(messageOf([&] { rs.last(); }) == "Invalid index of recordset.");
    fill(rs, SCORE_COLS, SCORES);
    BOOST_TEST(rs.size() == 6u);
    BOOST_TEST(rs.first()[_T("id")].i() == 1);
    BOOST_TEST(rs.last()[_T("name")].c_str() == T("zz"));
    BOOST_TEST(messageOf([&] { rs[6]; }) == "Invalid row index of recordset.");
    BOOST_TEST(messageOf([&] { rs.erase(6u); }) == "Invalid row index of recordset.");
    rs.erase(1u);
    BOOST_TEST(ids(rs) == (std::vector<int>{1, 3, 4, 5, 6}), boost::test_tools::per_element());
    rs.reverse();
    BOOST_TEST(ids(rs) == (std::vector<int>{6, 5, 4, 3, 1}), boost::test_tools::per_element());

    recordset out;
    rs.top(out, 2);
    BOOST_TEST(ids(out) == (std::vector<int>{6, 5}), boost::test_tools::per_element());
    rs.top(out, 100);
    BOOST_TEST(out.size() == 5u);
    rs.top(out, 0);
    BOOST_TEST(out.size() == 0u);
    BOOST_TEST(out.fieldDefs()->size() == 5);
    // A read into the cut fills the cut, not the set it came from.
    rs.top(out, 2);
    out.allocator()->init(3, (int)recordLength(*out.fieldDefs()), 1, nullptr);
    BOOST_TEST(out.size() == 5u);
    BOOST_TEST(rs.size() == 5u);
    rs.clear();
    BOOST_TEST(rs.size() == 0u);
    BOOST_TEST(rs.fieldDefs()->size() == 0);
}

BOOST_AUTO_TEST_CASE(appended_and_removed_fields)
{
    recordset empty;
    empty.appendField(_T("wide"), ft_wstring, 20);
    BOOST_TEST((*empty.fieldDefs())[0].charsetIdx == 33);
    // Definitions without blocks survive clear.
    empty.clear();
    BOOST_TEST(empty.fieldDefs()->size() == 1);

    recordset rs;
    fill(rs, SCORE_COLS, SCORES);
    BOOST_TEST(messageOf([&] { rs.appendField(_T("b"), ft_myblob, 12); }) == "Can not append Blob or Text field.");
    rs.appendField(_T("b"), ft_myblob, 8);
    rs.appendField(_T("extra"), ft_integer, 4);
    BOOST_TEST(rs.fieldDefs()->size() == 7);
    // Every row has its own zero-filled slice for the new field.
    for (size_t i = 0; i < rs.size(); ++i) BOOST_TEST(rs[(unsigned int)i][_T("extra")].i() == 0);
    rs[2][_T("extra")].setFV(33);
    BOOST_TEST(rs[2][_T("extra")].i() == 33);
    BOOST_TEST(rs[3][_T("extra")].i() == 0);
    BOOST_TEST(rs[2][_T("w")].i() == 0);
    BOOST_TEST(rs[3][_T("w")].i() == 7);
    // Removing a field of the first part keeps the later ones where they are.
    rs.removeField(1);
    BOOST_TEST(rs[3][_T("w")].i() == 7);
    BOOST_TEST(rs[2][_T("extra")].i() == 33);
    BOOST_TEST(rs.fieldDefs()->indexByName(_T("grp")) == -1);
}

BOOST_AUTO_TEST_CASE(sorting)
{
    struct sortCase
    {
        const char* name;
        std::vector<std::pair<const char*, bool>> keys;
        std::vector<int> want; // ties broken by id as the last key
    };
    const sortCase cases[] = {
        {"nulls first ascending", {{"grp", true}}, {2, 6, 3, 5, 1, 4}},
        {"nulls last descending", {{"grp", false}}, {1, 4, 3, 5, 2, 6}},
        {"two keys", {{"grp", true}, {"v", false}}, {6, 2, 5, 3, 4, 1}},
        {"text", {{"name", true}}, {5, 1, 2, 4, 3, 6}},
    };
    for (const sortCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            recordset rs;
            fill(rs, SCORE_COLS, SCORES);
            sortFields keys;
            for (const auto& k : c.keys) keys.add(T(k.first).c_str(), k.second);
            keys.add(_T("id"), true);
            rs.orderBy(keys);
            BOOST_TEST(ids(rs) == c.want, boost::test_tools::per_element());
        }
    }

    recordset rs;
    fill(rs, SCORE_COLS, SCORES);
    rs.orderBy(_T("w"));
    BOOST_TEST(ids(rs) == (std::vector<int>{3, 1, 5, 6, 4, 2}), boost::test_tools::per_element());
    BOOST_TEST(messageOf([&] { rs.orderBy(_T("w"), _T("nope")); }) == "orderBy:Invalid field name");
    BOOST_TEST(ids(rs) == (std::vector<int>{3, 1, 5, 6, 4, 2}), boost::test_tools::per_element());
    sortFields nine;
    for (int i = 0; i < 9; ++i) nine.add(_T("id"), true);
    BOOST_TEST(messageOf([&] { rs.orderBy(nine); }) == "orderBy:Too many keys");

    // A set of one row takes any keys.
    recordset one;
    fill(one, SCORE_COLS, {SCORES[0]});
    one.orderBy(_T("nope"));
    one.orderBy(nine);
    BOOST_TEST(one.size() == 1u);
}

BOOST_AUTO_TEST_CASE(sorting_and_matching_by_aliases)
{
    fdNmaeAlias aliases;
    aliases.set(_T("grp"), _T("team"));
    aliases.set(_T("grp"), _T("group_alias")); // the second alias holds
    recordset rs;
    fill(rs, SCORE_COLS, SCORES, &aliases);
    BOOST_TEST(rs.fieldDefs()->indexByName(_T("grp")) == -1);
    rs.orderBy(_T("group_alias"), _T("id"));
    BOOST_TEST(ids(rs) == (std::vector<int>{2, 6, 3, 5, 1, 4}), boost::test_tools::per_element());
    BOOST_TEST(messageOf([&] { rs.orderBy(_T("grp")); }) == "orderBy:Invalid field name");
    recordsetQuery q;
    q.addLogic(_T("group_alias"), _T("="), _T("1"));
    rs.matchBy(q);
    BOOST_TEST(ids(rs) == (std::vector<int>{3, 5}), boost::test_tools::per_element());
    // matchBy took the map away: a field appended now keeps its name.
    BOOST_TEST(rs.fieldDefs()->aliases() == nullptr);
    aliases.set(_T("later"), _T("later_alias"));
    rs.appendField(_T("later"), ft_integer, 4);
    BOOST_TEST(rs.fieldDefs()->indexByName(_T("later")) == 5);
}

BOOST_AUTO_TEST_CASE(matching)
{
    struct matchCase
    {
        const char* name;
        std::vector<const char*> tokens; // name, operator, value, then combiner, name, operator, value ...
        std::vector<int> want;
    };
    const matchCase cases[] = {
        {"equal", {"w", "=", "7"}, {4}},
        {"greater", {"w", ">", "4"}, {2, 4, 6}},
        {"less", {"w", "<", "4"}, {1, 3}},
        {"not equal", {"w", "<>", "7"}, {1, 2, 3, 5, 6}},
        {"greater or equal", {"w", ">=", "5"}, {2, 4, 6}},
        {"less or equal", {"w", "<=", "1"}, {1, 3}},
        {"bits set", {"w", "&", "1"}, {1, 2, 4, 6}},
        {"bits not set", {"w", "!&", "1"}, {3, 5}},
        {"prefix", {"name", "=", "ab*"}, {1, 2, 4}},
        {"whole text", {"name", "=", "ab"}, {1}},
        {"with another field", {"v", ">", "[w]"}, {1}},
        {"a null meets no value", {"v", "=", "0"}, {2}},
        {"is null", {"v", "<==>", ""}, {3}},
        {"is not null", {"v", "<!=>", ""}, {1, 2, 4, 5, 6}},
        // Left to right without precedence: a false first term of "and"
        // ends the chain, whatever the "or" after it holds.
        {"and then or", {"id", "=", "1", "and", "w", "=", "1", "or", "name", "=", "zz"}, {1}},
        {"or then and", {"w", "=", "0", "or", "grp", "=", "2", "and", "v", "=", "7"}, {3, 4}},
    };
    for (const matchCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            recordset rs;
            fill(rs, SCORE_COLS, SCORES);
            recordsetQuery q;
            const auto& t = c.tokens;
            q.addLogic(T(t[0]).c_str(), T(t[1]).c_str(), T(t[2]).c_str());
            for (size_t i = 3; i + 4 <= t.size(); i += 4)
                q.addLogic(T(t[i]).c_str(), T(t[i + 1]).c_str(), T(t[i + 2]).c_str(), T(t[i + 3]).c_str());
            rs.matchBy(q);
            BOOST_TEST(ids(rs) == c.want, boost::test_tools::per_element());
        }
    }
}

BOOST_AUTO_TEST_CASE(matching_edges)
{
    recordset rs;
    fill(rs, SCORE_COLS, SCORES);
    recordsetQuery bad;
    bad.addLogic(_T("w"), _T("="), _T("1"));
    bad.addLogic(_T("and"), _T("nope"), _T("="), _T("1"));
    BOOST_TEST(messageOf([&] { rs.matchBy(bad); }) == "recordsetQuery:Invalid field name nope");
    BOOST_TEST(rs.size() == 6u);
    // No conditions: no row matches.
    recordsetQuery none;
    rs.matchBy(none);
    BOOST_TEST(rs.size() == 0u);

    // Without nullable fields no value is null.
    const std::vector<col> plain = {{"id", ft_integer, 4, false}, {"x", ft_integer, 4, false}};
    for (bool isNull : {true, false})
    {
        recordset p;
        fill(p, plain, {{"1", "0"}, {"2", "3"}});
        recordsetQuery q;
        if (isNull)
            q.whenIsNull(_T("x"));
        else
            q.whenIsNotNull(_T("x"));
        p.matchBy(q);
        BOOST_TEST(p.size() == (isNull ? 0u : 2u));
    }

    // A copied query shares the compiled record; both go without harm.
    recordsetQuery* a = recordsetQuery::create();
    a->addLogic(_T("w"), _T(">"), _T("4"));
    recordset s;
    fill(s, SCORE_COLS, SCORES);
    a->init(s.fieldDefs());
    recordsetQuery* b = new recordsetQuery(*a);
    recordsetQuery c;
    c = *a;
    a->release();
    BOOST_TEST(b->match(&s[1]));
    BOOST_TEST(!c.match(&s[0]));
    delete b;
    BOOST_TEST(c.match(&s[3]));
}

BOOST_AUTO_TEST_CASE(join_conditions)
{
    recordset left, right;
    fill(left, {{"id", ft_integer, 4, false}, {"k", ft_integer, 4, true}, {"b", ft_myblob, 10, false}},
         {{"1", "5", nullptr}, {"2", nullptr, nullptr}});
    // Unsigned keys against signed ones compare the converted values.
    fill(right, {{"k", ft_uinteger, 4, false}, {"name", ft_zstring, 8, false}},
         {{"3", "c"}, {"5", "e"}, {"5", "f"}});
    recordsetQuery q;
    q.addLogic(_T("k"), _T("="), _T("k"));
    q.init(left.fieldDefs(), right.fieldDefs());
    q.setJoinRow(&left[0]);
    std::vector<bool> got;
    for (unsigned int i = 0; i < right.size(); ++i) got.push_back(q.matchJoin(&right[i]));
    BOOST_TEST(got == (std::vector<bool>{false, true, true}), boost::test_tools::per_element());
    BOOST_TEST(q.matchStatus() == 0);
    // A null join value matches nothing and, as the only term, ends the scan.
    q.setJoinRow(&left[1]);
    BOOST_TEST(!q.matchJoin(&right[1]));
    BOOST_TEST(q.matchStatus() == 1);

    recordsetQuery nullTest;
    nullTest.whenIsNull(_T("k"));
    BOOST_TEST(messageOf([&] { nullTest.init(left.fieldDefs(), right.fieldDefs()); }) ==
               "recordsetQuery:Join can not use null compare. ");
    recordsetQuery blob;
    blob.addLogic(_T("b"), _T("="), _T("k"));
    BOOST_TEST(messageOf([&] { blob.init(left.fieldDefs(), right.fieldDefs()); }) ==
               "recordsetQuery: BLOB or TEXT can not use for join key field. ");
    recordsetQuery empty;
    empty.init(left.fieldDefs(), right.fieldDefs());
    BOOST_TEST(empty.matchJoin(&right[0]));
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(names_and_aliases)

BOOST_AUTO_TEST_CASE(field_names_and_values)
{
    fieldNames n;
    n.addValues(_T(""), _T(","));
    BOOST_TEST(n.count() == 1);
    n.keyField(_T("a"), _T("b"), nullptr, _T("c"));
    BOOST_TEST(n.count() == 2);
    n.addValues(_T("a,,b"), _T(","));
    BOOST_TEST(n.count() == 5);
    BOOST_TEST(U8(n[2]) == "a");
    BOOST_TEST(U8(n[3]) == "");
    BOOST_TEST(U8(n.getValue(4)) == "b");
    fieldValues v;
    v.addValue(_T("1"), false);
    v.addValue(_T(""), true);
    fieldValues w(v);
    BOOST_TEST(w.count() == 2);
    BOOST_TEST(!w.isNull(0));
    BOOST_TEST(w.isNull(1));
}

BOOST_AUTO_TEST_CASE(alias_maps)
{
    fdNmaeAlias a;
    a.set(_T("name"), _T("name_alias"));
    BOOST_TEST(U8(a.get(_T("name"))) == "name_alias");
    BOOST_TEST(U8(a.get(_T("other"))) == "");
    BOOST_TEST(U8(a.resolv(_T("nobody"))) == "");
    BOOST_TEST(U8(a.resolv(_T("name_alias"))) == "name");
    // A query written with the alias reaches the server with the name.
    query q;
    q.addLogic(_T("name_alias"), _T("="), _T("x"));
    q.addField(_T("name_alias"));
    a.reverseAliasNamesQuery(q);
    BOOST_TEST(U8(q.getWhereToken(0)) == "name");
    BOOST_TEST(U8(q.getSelect(0)) == "name");
    a.clear();
    BOOST_TEST(a.size() == 0);
}

BOOST_AUTO_TEST_SUITE_END()
