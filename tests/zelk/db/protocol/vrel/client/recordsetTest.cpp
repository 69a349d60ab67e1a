// Fills record sets in memory, without a database, and checks row access, sorting, matching,
// joins, unions, copies and grouping on them. The fill helper plays the part of a table's read: it
// lays out definitions, has the allocator make a batch of rows and sets each value from text. Most
// cases then run one operation and compare ids or rows rendered as text with a list worked out by
// hand. Joins and groupings of random sets are compared with plain reference versions kept here,
// which have to run before the tested call, since that call changes the set. The constant tables
// are shared by many cases, so a changed value affects expected lists far from it.
#define BOOST_TEST_MODULE recordset
#include <boost/test/unit_test.hpp>

#include <zelk/db/protocol/vrel/blobData.h>
#include <zelk/db/protocol/vrel/client/fdNmaeAlias.h>
#include <zelk/db/protocol/vrel/client/groupQuery.h>
#include <zelk/db/protocol/vrel/client/memoryRecord.h>
#include <zelk/db/protocol/vrel/client/multiRecordAlocator.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/db/protocol/vrel/client/recordsetQuery.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/rtl/exception.h>

#include "../../../../../support/testSupport.h"

#include <deque>
#include <random>
#include <sstream>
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

// Builds one definition from its short form. The position inside the record is not set here;
// calcFieldPos does that for the whole list.
fielddef def(const col& c)
{
    fielddef fd;
    fd.setNameA(c.name);
    fd.type = c.type;
    fd.len = c.len;
    fd.schemaCodePage = 65001;
    fd.setCharsetIndex(8);
    // Nullability has to be set before the layout is computed, as null bytes take room in the
    // record.
    fd.setNullable(c.nullable, false);
    return fd;
}

typedef std::vector<const char*> values; // one row as texts; null: a null value

// Fills an empty set the way a table's read does: the definitions laid out
// as one record image, one batch through the allocator, then the values.
void fill(recordset& rs, const std::vector<col>& cols, const std::vector<values>& rows,
          const fdNmaeAlias* aliases = nullptr)
{
    // Positions are computed on a separate list that still has the real names. The set then gets
    // finished definitions, copied one by one.
    fielddefs* layout = fielddefs::create();
    for (const col& c : cols)
    {
        fielddef fd = def(c);
        layout->push_back(&fd);
    }
    layout->calcFieldPos(0, true);
    // The set hands out its definitions as const; filling them from outside is something a read
    // does, so the test lifts the const here.
    fielddefs* fds = const_cast<fielddefs*>(rs.fieldDefs());
    // Set before the fields are added, so that each one is filed under its alias. After such a
    // fill the original name is no longer found.
    fds->setAliases(aliases);
    for (int i = 0; i < layout->size(); ++i) fds->push_back(&(*layout)[i]);
    // Taken before the list is released in the next statement.
    const unsigned int len = recordLength(*layout);
    layout->release();
    // Adds a batch of rows, all of one record length. With no rows the set still keeps its
    // definitions, which the cases with empty sets depend on.
    rs.allocator()->init((int)rows.size(), (int)len, 0, nullptr);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t k = 0; k < cols.size(); ++k)
        {
            // Addressed by position and not by name, so the values go in whether or not aliases
            // are in force.
            field f = rs[(unsigned int)r][(short)k];
            if (rows[r][k])
                f.setFV(T(rows[r][k]).c_str());
            else
                f.setNull(true);
        }
}

// Reads field 0 of each row as an integer, so a set checked with this has its id in first place.
std::vector<int> ids(recordset& rs)
{
    std::vector<int> v;
    for (size_t i = 0; i < rs.size(); ++i) v.push_back(rs[(unsigned int)i][(short)0].i());
    return v;
}

// Returns the message of the exception f throws and checks that its code is 0. Without an
// exception it returns a text that equals no expected message, so the comparison fails. Errors
// with another code, such as -14, are caught by hand in the cases that expect them.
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

// Texts of generated rows, kept alive for fill.
struct rowTexts
{
    // A deque, because push_back leaves existing elements where they are and the rows keep
    // pointers into these strings. A vector would move its strings when it grows, and the pointers
    // would dangle.
    std::deque<std::string> texts;
    std::vector<values> rows;

    // Both vectors run in parallel and need the same length. The text of a null cell is stored
    // too, but the row gets a null pointer in its place.
    void add(const std::vector<std::string>& cells, const std::vector<bool>& isNull)
    {
        values v;
        for (size_t i = 0; i < cells.size(); ++i)
        {
            texts.push_back(cells[i]);
            v.push_back(isNull[i] ? nullptr : texts.back().c_str());
        }
        rows.push_back(v);
    }
};

// A field of a row as text, "null" for a null one.
std::string text(const fieldsBase& row, const char* name)
{
    // The field is fetched once, and the null test comes first, so the value of a null field is
    // not read.
    const field f = row[T(name).c_str()];
    return f.isNull() ? "null" : U8(f.c_str());
}

// Conditions as tokens: name, operator, value, then combiner, name,
// operator, value ...
void addTokens(recordsetQuery& q, const std::vector<const char*>& t)
{
    // No tokens leave the query without conditions, which is how a case says "no condition".
    if (t.empty()) return;
    q.addLogic(T(t[0]).c_str(), T(t[1]).c_str(), T(t[2]).c_str());
    // Each further condition takes four tokens. With seven tokens the loop runs once, at i = 3; a
    // remainder of fewer than four is ignored.
    for (size_t i = 3; i + 4 <= t.size(); i += 4)
        q.addLogic(T(t[i]).c_str(), T(t[i + 1]).c_str(), T(t[i + 2]).c_str(), T(t[i + 3]).c_str());
}

// grp and v may be null. In the rows below, group null has ids 2 and 6, group 1 has 3 and 5, group
// 2 has 1 and 4. Their sums of v are 5, 3 and 12, which many of the expected lists below rest on;
// id 3 is the one row with v null.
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
    // Each block points to this one end index, 0, so no block claims to reach any field. The
    // lookups below then fall back to block 0.
    short efi = 0;
    for (int i = 0; i < MEMORY_RECORD_MAX_BLOCKS - 1; ++i)
        r->setRecordData(autoMemory::create(), nullptr, 0, &efi, true);
    // One below the limit of 14, so the next block is the last that fits.
    BOOST_TEST(r->memBlockSize() == 13);
    // The fourteenth is accepted, a fifteenth refused and not attached.
    r->setRecordData(autoMemory::create(), nullptr, 0, &efi, true);
    autoMemory* extra = autoMemory::create();
    // Holds a count of its own, so the object survives the refusal and its count can be checked
    // afterwards.
    extra->addref();
    BOOST_TEST(messageOf([&] { r->setRecordData(extra, nullptr, 0, &efi, true); }) ==
               "The number of Join limit has been exceeded.");
    BOOST_TEST(r->memBlockSize() == 14);
    // Still 1, so the record took no reference to the block it refused.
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
    // 42 against 7: the result is positive when the first row holds the larger value.
    BOOST_TEST(compareRowsAtField(r, other, n) == 1);
    // Bit 0 stands for the whole record and bit 1 for block 0, so the value is 2 and not 1.
    r->setInvalidFlags(2); // block 0 invalid: its fields read as null
    BOOST_TEST((*r)[(short)0].isNull());
    // A null sorts before a value, although the bytes under the mark still hold 42. Two nulls
    // compare as equal.
    BOOST_TEST(compareRowsAtField(r, other, n) == -1);
    BOOST_TEST(compareRowsAtField(other, r, n) == 1);
    other->setInvalidFlags(2);
    BOOST_TEST(compareRowsAtField(r, other, n) == 0);

    // A view keeps its bytes through clear; the changed marks go.
    unsigned char bytes[4] = {9, 0, 0, 0};
    memoryRecord* view = memoryRecord::create(*fds);
    view->addref();
    // With false as the last argument the record works on the given bytes and does not own them;
    // clear must therefore leave them alone.
    view->setRecordData(autoMemory::create(), bytes, 0, &efi, false);
    (*view)[(short)0] = 9;
    // The changed mark is kept in the definitions, which all records made from them share, and not
    // in the record.
    BOOST_TEST((*fds)[0].isChanged());
    view->clear();
    BOOST_TEST(bytes[0] == 9);
    BOOST_TEST(!(*fds)[0].isChanged());
    // The last block of a joined row without partner reads null, the row is
    // invalid, the first block reads as before.
    view->setRecordData(autoMemory::create(), nullptr, 0, &efi, true);
    // Marks the block added last, which here is the empty second one.
    view->setInvalidMemblockLast();
    BOOST_TEST(view->isInvalidRecord());
    BOOST_TEST((*view)[(short)0].i() == 9);

    // The records go before the definitions they were created from.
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
    // Both ends fail on an empty set with a message of their own, different from the one for a
    // wrong row index.
    BOOST_TEST(messageOf([&] { rs.first(); }) == "Invalid index of recordset.");
    BOOST_TEST(messageOf([&] { rs.last(); }) == "Invalid index of recordset.");
    fill(rs, SCORE_COLS, SCORES);
    BOOST_TEST(rs.size() == 6u);
    BOOST_TEST(rs.first()[_T("id")].i() == 1);
    BOOST_TEST(rs.last()[_T("name")].c_str() == T("zz"));
    // Six rows have indexes 0 to 5, so 6 is the first wrong one.
    BOOST_TEST(messageOf([&] { rs[6]; }) == "Invalid row index of recordset.");
    BOOST_TEST(messageOf([&] { rs.erase(6u); }) == "Invalid row index of recordset.");
    // Removes the row at index 1, which has id 2; the others keep their order.
    rs.erase(1u);
    BOOST_TEST(ids(rs) == (std::vector<int>{1, 3, 4, 5, 6}), boost::test_tools::per_element());
    rs.reverse();
    BOOST_TEST(ids(rs) == (std::vector<int>{6, 5, 4, 3, 1}), boost::test_tools::per_element());

    recordset out;
    // Copies the first two rows as they stand now, after the reversal, so 6 and 5.
    rs.top(out, 2);
    BOOST_TEST(ids(out) == (std::vector<int>{6, 5}), boost::test_tools::per_element());
    // A count beyond the size takes the rows there are and is no error.
    rs.top(out, 100);
    BOOST_TEST(out.size() == 5u);
    // A cut of no rows still gets the definitions, so out keeps its five fields. The earlier
    // content of out is replaced each time.
    rs.top(out, 0);
    BOOST_TEST(out.size() == 0u);
    BOOST_TEST(out.fieldDefs()->size() == 5);
    // A read into the cut fills the cut, not the set it came from.
    rs.top(out, 2);
    // Adds three rows to the two already cut, giving 5. That rs has five rows as well is a
    // coincidence; its count must merely not have grown.
    out.allocator()->init(3, (int)recordLength(*out.fieldDefs()), 1, nullptr);
    BOOST_TEST(out.size() == 5u);
    BOOST_TEST(rs.size() == 5u);
    rs.clear();
    BOOST_TEST(rs.size() == 0u);
    // On a filled set, clear takes the definitions along with the rows.
    BOOST_TEST(rs.fieldDefs()->size() == 0);
}

// Rows kept past their set keep their record images (the definitions go
// with the set): the plain row, the row whose block object was asked for,
// and a copy of a row; a set filled afterwards, taking the freed memory,
// changes none of them.
BOOST_AUTO_TEST_CASE(rows_outlive_their_set)
{
    recordset* rs = recordset::create();
    fill(*rs, SCORE_COLS, SCORES);
    // Taken while the definitions exist, since they go with the set and the length is needed
    // afterwards.
    const unsigned int len = recordLength(*rs->fieldDefs());
    rs->allocator()->duplicateRow(4, 1);
    // The rows of a set are memory records; the cast gives access to their blocks.
    memoryRecord* plain = static_cast<memoryRecord*>(&(*rs)[1]);
    memoryRecord* viewed = static_cast<memoryRecord*>(&(*rs)[3]);
    memoryRecord* copy = static_cast<memoryRecord*>(&(*rs)[4]);
    BOOST_TEST((*copy)[_T("id")].i() == 5);

    // The block object of a batch row is a view of its record.
    autoMemory* view = viewed->memBlock(0);
    // Size 0 and no ownership mark the block object as a view: the bytes belong to the batch and
    // must not be freed through it.
    BOOST_TEST(view->size == 0u);
    BOOST_TEST(!view->owner);
    BOOST_TEST(view->ptr == viewed->nullPtr(0));
    // One past the last field: the block holds fields 0 to 4, so field 4 is still found in it
    // below.
    BOOST_TEST(*view->endFieldIndex == 5);
    BOOST_TEST(viewed->memBlockByField(4) == view);
    BOOST_TEST((*viewed)[_T("name")].c_str() == T("abd"));
    // clear leaves a batch row's bytes, and its neighbours', as they were.
    plain->clear();
    // The name read back after clear shows that a batch row's bytes were not wiped, which would
    // have reached into memory shared with other rows.
    BOOST_TEST((*plain)[_T("name")].c_str() == T("abc"));
    BOOST_TEST((*rs)[2][_T("name")].c_str() == T("b"));

    // Copies of the bytes, made while the set is alive, to compare with after it is gone.
    std::vector<std::vector<unsigned char>> images;
    for (memoryRecord* r : {plain, viewed, copy})
    {
        // The count taken here keeps the row, and with it the batch memory, once the set lets go.
        r->addref();
        images.emplace_back(r->nullPtr(0), r->nullPtr(0) + len);
    }
    rs->release();
    recordset again;
    // The same number of rows and the same layout, so that memory freed too early would likely be
    // handed out again and overwritten with these values.
    fill(again, SCORE_COLS, std::vector<values>(SCORES.size(), values{"9", "9", "xxxx", "9", "9"}));
    size_t i = 0;
    for (memoryRecord* r : {plain, viewed, copy})
    {
        BOOST_TEST(r->memBlockSize() == 1);
        // Compared as bytes, because the definitions needed to read fields by name no longer
        // exist.
        BOOST_TEST(std::vector<unsigned char>(r->nullPtr(0), r->nullPtr(0) + len) == images[i++],
                   boost::test_tools::per_element());
        // Gives back the count taken above, which was the last thing keeping this row.
        r->release();
    }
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
    // A blob field of length 12 is refused and one of length 8 is taken; the refusal leaves the
    // set as it was.
    BOOST_TEST(messageOf([&] { rs.appendField(_T("b"), ft_myblob, 12); }) == "Can not append Blob or Text field.");
    rs.appendField(_T("b"), ft_myblob, 8);
    rs.appendField(_T("extra"), ft_integer, 4);
    BOOST_TEST(rs.fieldDefs()->size() == 7);
    // Every row has its own zero-filled slice for the new field.
    for (size_t i = 0; i < rs.size(); ++i) BOOST_TEST(rs[(unsigned int)i][_T("extra")].i() == 0);
    // Writes one row and then reads that row and its neighbour, in the new field and in the last
    // old one. Slices that overlapped would change one of the other three values.
    rs[2][_T("extra")].setFV(33);
    BOOST_TEST(rs[2][_T("extra")].i() == 33);
    BOOST_TEST(rs[3][_T("extra")].i() == 0);
    BOOST_TEST(rs[2][_T("w")].i() == 0);
    BOOST_TEST(rs[3][_T("w")].i() == 7);
    // Removing a field of the first part keeps the later ones where they are.
    rs.removeField(1);
    // w moves from index 4 to 3, but its position in the record stays, so its value must still be
    // found.
    BOOST_TEST(rs[3][_T("w")].i() == 7);
    BOOST_TEST(rs[2][_T("extra")].i() == 33);
    // The name is gone together with the field, and a search for it gives -1.
    BOOST_TEST(rs.fieldDefs()->indexByName(_T("grp")) == -1);
}

BOOST_AUTO_TEST_CASE(sorting)
{
    struct sortCase
    {
        const char* name;
        // Field name and direction, true for ascending, most important key first.
        std::vector<std::pair<const char*, bool>> keys;
        std::vector<int> want; // ties broken by id as the last key
    };
    // Traced for "two keys": the null group comes first and holds v 0 for id 2 and 5 for id 6, so
    // descending gives 6, 2. In group 1, id 3 has a null v and a null goes last when descending,
    // hence 5, 3. Group 2 has 7 for id 4 and 5 for id 1.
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
            // The id makes the order complete. Without it, rows with equal keys could come in any
            // order and the lists would not be fixed.
            keys.add(_T("id"), true);
            rs.orderBy(keys);
            BOOST_TEST(ids(rs) == c.want, boost::test_tools::per_element());
        }
    }

    recordset rs;
    fill(rs, SCORE_COLS, SCORES);
    rs.orderBy(_T("w"));
    BOOST_TEST(ids(rs) == (std::vector<int>{3, 1, 5, 6, 4, 2}), boost::test_tools::per_element());
    // Names are checked before rows move, so the valid first key has no effect and the order from
    // before remains.
    BOOST_TEST(messageOf([&] { rs.orderBy(_T("w"), _T("nope")); }) == "orderBy:Invalid field name");
    BOOST_TEST(ids(rs) == (std::vector<int>{3, 1, 5, 6, 4, 2}), boost::test_tools::per_element());
    sortFields nine;
    // A repeated name counts as a key each time.
    for (int i = 0; i < 9; ++i) nine.add(_T("id"), true);
    BOOST_TEST(messageOf([&] { rs.orderBy(nine); }) == "orderBy:Too many keys");

    // A set of one row takes any keys.
    recordset one;
    fill(one, SCORE_COLS, {SCORES[0]});
    // With fewer than two rows there is nothing to order, and the keys are not examined: neither
    // the unknown name nor the nine keys fail.
    one.orderBy(_T("nope"));
    one.orderBy(nine);
    BOOST_TEST(one.size() == 1u);
}

// Texts of which one starts another sort as whole values, the shorter
// first: the order a plain sort of the strings gives, in both directions,
// for texts with one- and two-byte length prefixes. A prefix that counted
// as equal one way and as less the other would be no order at all.
BOOST_AUTO_TEST_CASE(texts_that_start_one_another_sort_as_whole_values)
{
    // 33 rows, abc for odd ids and ab for even ones.
    {
        rowTexts rows;
        // Both texts are spread evenly through the input, so each part of the sort gets to compare
        // "ab" with "abc".
        for (int id = 1; id <= 33; ++id) rows.add({std::to_string(id), id % 2 ? "abc" : "ab"}, {false, false});
        recordset rs;
        fill(rs, {{"sid", ft_integer, 4, false}, {"sname", ft_myvarchar, 13, false}}, rows.rows);
        rs.orderBy(_T("sname"), _T("sid"));
        std::vector<int> want;
        // The even ids hold "ab", the start of "abc", and come first; within each text the ids
        // rise.
        for (int id = 2; id <= 33; id += 2) want.push_back(id);
        for (int id = 1; id <= 33; id += 2) want.push_back(id);
        BOOST_TEST(ids(rs) == want, boost::test_tools::per_element());
    }
    struct textCase
    {
        unsigned char type;
        unsigned short len;
        size_t rows;
    };
    // The declared lengths 13 and 300 choose the width of the length prefix. The row counts differ
    // widely, so small and large inputs are both sorted.
    const textCase cases[] = {{ft_myvarchar, 13, 40},   {ft_myvarchar, 13, 700},   {ft_myvarbinary, 13, 300},
                              {ft_myvarchar, 300, 300}, {ft_myvarbinary, 300, 90}};
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rnd(37);
    for (const textCase& c : cases)
        for (bool asc : {true, false})
            BOOST_TEST_CONTEXT("type " << +c.type << ", length " << c.len << ", " << c.rows << " rows, ascending "
                                       << asc)
            {
                // Texts of up to four letters of "ab": most share a start with others.
                std::vector<std::pair<std::string, int>> plain;
                rowTexts rows;
                for (int id = 1; id <= (int)c.rows; ++id)
                {
                    std::string s;
                    // Draws 0 to 4 letters, so the empty text occurs as well. There are 1 + 2 + 4
                    // + 8 + 16 = 31 possible texts and at least 40 rows, so some texts must repeat
                    // and the id has to decide.
                    for (int n = (int)(rnd() % 5); n > 0; --n) s += (char)('a' + rnd() % 2);
                    plain.emplace_back(s, id);
                    rows.add({std::to_string(id), s}, {false, false});
                }
                recordset rs;
                fill(rs, {{"sid", ft_integer, 4, false}, {"sname", c.type, c.len, false}}, rows.rows);
                sortFields keys;
                keys.add(_T("sname"), asc);
                // Rises in both directions of the name, as the reference sort below does with
                // equal texts.
                keys.add(_T("sid"), true);
                rs.orderBy(keys);
                // The reference order: whole strings compared by the standard library, then the id
                // ascending whatever asc says.
                std::sort(plain.begin(), plain.end(), [&](const auto& l, const auto& r) {
                    if (l.first != r.first) return asc ? l.first < r.first : l.first > r.first;
                    return l.second < r.second;
                });
                std::vector<int> want;
                for (const auto& p : plain) want.push_back(p.second);
                BOOST_TEST(ids(rs) == want, boost::test_tools::per_element());
            }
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
    // The original name is no field name any more once an alias has taken its place.
    BOOST_TEST(messageOf([&] { rs.orderBy(_T("grp")); }) == "orderBy:Invalid field name");
    recordsetQuery q;
    // The condition uses the alias too, as the set knows the field by that name alone.
    q.addLogic(_T("group_alias"), _T("="), _T("1"));
    rs.matchBy(q);
    BOOST_TEST(ids(rs) == (std::vector<int>{3, 5}), boost::test_tools::per_element());
    // matchBy took the map away: a field appended now keeps its name.
    BOOST_TEST(rs.fieldDefs()->aliases() == nullptr);
    // The map itself gains an entry for the new name, yet the set no longer refers to the map. The
    // field lands at index 5, behind the first five, under its own name.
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
    // "[w]" compares with the row's own field w: id 1 passes with 5 > 1, while id 4 fails with 7 >
    // 7. "&" passes when the bit is set in w, so 1, 9, 7 and 5 do. In "or then and", id 3 is taken
    // at once by w = 0, without its null v being asked. Id 4 needs grp = 2 and v = 7, and id 1
    // meets the first of these but not the second.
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
            addTokens(q, c.tokens);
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
    // The second condition is wrong while the first is fine; the names are resolved before any row
    // is dropped, so all six rows remain.
    BOOST_TEST(messageOf([&] { rs.matchBy(bad); }) == "recordsetQuery:Invalid field name nope");
    BOOST_TEST(rs.size() == 6u);
    // No conditions: no row matches.
    recordsetQuery none;
    // A query without conditions empties the set here, while the same kind of query in a join
    // accepts the row it is given.
    rs.matchBy(none);
    BOOST_TEST(rs.size() == 0u);

    // Without nullable fields no value is null.
    const std::vector<col> plain = {{"id", ft_integer, 4, false}, {"x", ft_integer, 4, false}};
    // The first row has x = 0. Zero is a value, so it passes "is not null" and fails "is null"
    // just like 3.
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
    // Resolves the field names against these definitions. match needs this step, which matchBy
    // takes by itself.
    a->init(s.fieldDefs());
    recordsetQuery* b = new recordsetQuery(*a);
    recordsetQuery c;
    c = *a;
    // Released before the copies are used, and b is deleted before the last use of c, so each
    // holder in turn goes while another still matches.
    a->release();
    // The condition is w > 4: row 1 has 9 and row 3 has 7, while row 0 has 1 and fails.
    BOOST_TEST(b->match(&s[1]));
    BOOST_TEST(!c.match(&s[0]));
    delete b;
    BOOST_TEST(c.match(&s[3]));
}

BOOST_AUTO_TEST_CASE(join_conditions)
{
    recordset left, right;
    // The second row has a null key for the null case below, and the blob field is there for the
    // refused key.
    fill(left, {{"id", ft_integer, 4, false}, {"k", ft_integer, 4, true}, {"b", ft_myblob, 10, false}},
         {{"1", "5", nullptr}, {"2", nullptr, nullptr}});
    // Unsigned keys against signed ones compare the converted values.
    fill(right, {{"k", ft_uinteger, 4, false}, {"name", ft_zstring, 8, false}},
         {{"3", "c"}, {"5", "e"}, {"5", "f"}});
    recordsetQuery q;
    q.addLogic(_T("k"), _T("="), _T("k"));
    // The form with two lists looks up the field name in the first and the value, taken as a field
    // name, in the second. Both are "k" here and mean different fields.
    q.init(left.fieldDefs(), right.fieldDefs());
    // Sets the left row whose values the following matchJoin calls compare with. It has to come
    // before them and again for each further left row.
    q.setJoinRow(&left[0]);
    std::vector<bool> got;
    for (unsigned int i = 0; i < right.size(); ++i) got.push_back(q.matchJoin(&right[i]));
    BOOST_TEST(got == (std::vector<bool>{false, true, true}), boost::test_tools::per_element());
    // Status 0 tells the caller to go on with the next right row, 1 that no later row can match
    // and the scan may end.
    BOOST_TEST(q.matchStatus() == 0);
    // A null join value matches nothing and, as the only term, ends the scan.
    q.setJoinRow(&left[1]);
    // The right row holds 5 and so has a value of its own; it is the null on the left that
    // prevents the match.
    BOOST_TEST(!q.matchJoin(&right[1]));
    BOOST_TEST(q.matchStatus() == 1);

    recordsetQuery nullTest;
    // A null test has no field on the other side to compare with, so init refuses it for a join.
    nullTest.whenIsNull(_T("k"));
    BOOST_TEST(messageOf([&] { nullTest.init(left.fieldDefs(), right.fieldDefs()); }) ==
               "recordsetQuery:Join can not use null compare. ");
    recordsetQuery blob;
    blob.addLogic(_T("b"), _T("="), _T("k"));
    BOOST_TEST(messageOf([&] { blob.init(left.fieldDefs(), right.fieldDefs()); }) ==
               "recordsetQuery: BLOB or TEXT can not use for join key field. ");
    recordsetQuery empty;
    empty.init(left.fieldDefs(), right.fieldDefs());
    // Without conditions each pairing is accepted, and no left row has to be set for that.
    BOOST_TEST(empty.matchJoin(&right[0]));
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(names_and_aliases)

BOOST_AUTO_TEST_CASE(field_names_and_values)
{
    fieldNames n;
    // An empty text still counts as one value, the empty one.
    n.addValues(_T(""), _T(","));
    BOOST_TEST(n.count() == 1);
    // Replaces the value from before and stops at the null pointer, so a and b are stored and c is
    // not. This differs from select, which skips a null and goes on.
    n.keyField(_T("a"), _T("b"), nullptr, _T("c"));
    BOOST_TEST(n.count() == 2);
    // Adds to the two names already there. The gap between the commas is an empty value of its
    // own, so the count rises by three to 5.
    n.addValues(_T("a,,b"), _T(","));
    BOOST_TEST(n.count() == 5);
    BOOST_TEST(U8(n[2]) == "a");
    BOOST_TEST(U8(n[3]) == "");
    BOOST_TEST(U8(n.getValue(4)) == "b");
    fieldValues v;
    // The second argument is the null flag. It is kept apart from the text, so an empty text and a
    // null can be told apart.
    v.addValue(_T("1"), false);
    v.addValue(_T(""), true);
    // The flags have to be copied along with the texts.
    fieldValues w(v);
    BOOST_TEST(w.count() == 2);
    BOOST_TEST(!w.isNull(0));
    BOOST_TEST(w.isNull(1));
}

BOOST_AUTO_TEST_CASE(alias_maps)
{
    fdNmaeAlias a;
    a.set(_T("name"), _T("name_alias"));
    // get goes from name to alias and resolv from alias to name. Both give an empty text for an
    // unknown entry and not a null pointer.
    BOOST_TEST(U8(a.get(_T("name"))) == "name_alias");
    BOOST_TEST(U8(a.get(_T("other"))) == "");
    BOOST_TEST(U8(a.resolv(_T("nobody"))) == "");
    BOOST_TEST(U8(a.resolv(_T("name_alias"))) == "name");
    // A query written with the alias reaches the server with the name.
    query q;
    q.addLogic(_T("name_alias"), _T("="), _T("x"));
    q.addField(_T("name_alias"));
    // Changes the query in place: the where token and the select name both turn from the alias
    // into the name.
    a.reverseAliasNamesQuery(q);
    BOOST_TEST(U8(q.getWhereToken(0)) == "name");
    BOOST_TEST(U8(q.getSelect(0)) == "name");
    a.clear();
    BOOST_TEST(a.size() == 0);
}

BOOST_AUTO_TEST_SUITE_END()

namespace
{

// Made to meet the right rows in different ways: key 5 occurs twice here and three times there, 7
// once on each side, 9 has no partner, and both sides have one null key. The texts s and t share a
// and b, for the conditions on a second field.
const std::vector<col> LEFT_COLS = {{"id", ft_integer, 4, false}, {"k", ft_integer, 4, true}, {"s", ft_zstring, 8, false}};
const std::vector<values> LEFT = {{"1", "5", "a"}, {"2", nullptr, "b"}, {"3", "7", "c"}, {"4", "9", "a"}, {"5", "5", "z"}};
const std::vector<col> RIGHT_COLS = {{"rid", ft_integer, 4, false}, {"rk", ft_integer, 4, true}, {"t", ft_zstring, 8, false}};
const std::vector<values> RIGHT = {{"10", "5", "x"}, {"11", nullptr, "y"}, {"12", "7", "a"}, {"13", "5", "a"}, {"14", "5", "b"}};

// The rows of a joined set as (id, rid), rid -1 where it reads null, and
// whether each row is invalid.
struct joinedRow
{
    int id;
    // -1 stands for null, which is unambiguous because the ids in these tables are positive.
    int rid;
    bool invalid;
    bool operator==(const joinedRow& r) const { return id == r.id && rid == r.rid && invalid == r.invalid; }
};
// Needed by the test macros, which print both elements when a comparison by element fails.
std::ostream& operator<<(std::ostream& os, const joinedRow& r)
{
    return os << "(" << r.id << "," << r.rid << (r.invalid ? ",invalid)" : ")");
}

std::vector<joinedRow> joinedRows(recordset& rs, const char* idName = "id", const char* ridName = "rid")
{
    std::vector<joinedRow> v;
    for (size_t i = 0; i < rs.size(); ++i)
    {
        const fieldsBase& row = rs[(unsigned int)i];
        const field rid = row[T(ridName).c_str()];
        // isInvalidRecord is read from the whole row. It can be true although the rid has a value,
        // when a further part of the row is missing.
        v.push_back({row[T(idName).c_str()].i(), rid.isNull() ? -1 : rid.i(), row.isInvalidRecord()});
    }
    return v;
}

// A blob value that lies in a block of the set, as a read files it.
void setBlobInBlock(recordset& rs, unsigned int row, short n, const char* value)
{
    // The length without the closing zero; the blob carries its length with it, so no terminator
    // is stored.
    const unsigned int len = (unsigned int)strlen(value);
    // The memory comes from the set's allocator and not from the field, so it lives as long as the
    // set's blocks do. This is the ownership a copy or a union has to take care of.
    unsigned char* data = rs.allocator()->allocBlobBlock(len);
    memcpy(data, value, len);
    field f = rs[row][n];
    // The row was filled with a null here, and the value would stay hidden behind the null bit.
    f.setNull(false);
    f.def()->setBlobData(f.ptr(), data, len, *rs.allocator()->blobHandles());
}

} // namespace

BOOST_AUTO_TEST_SUITE(copies_and_unions)

BOOST_AUTO_TEST_CASE(deep_copies_outlive_their_source)
{
    const std::vector<col> cols = {{"id", ft_integer, 4, false}, {"b", ft_myblob, 10, true}};
    recordset* src = recordset::create();
    // Three kinds of blob in one set: a value set through the field, a null, and a null that the
    // next statement replaces with a value lying in a block.
    fill(*src, cols, {{"1", "set by text"}, {"2", nullptr}, {"3", nullptr}});
    setBlobInBlock(*src, 2, 1, "read into a block");
    recordset right;
    fill(right, {{"rid", ft_integer, 4, false}}, {{"1"}});
    recordsetQuery q;
    q.addLogic(_T("id"), _T("="), _T("rid"));
    // Gives the rows a second block before copying. Only id 1 finds a partner, so rows 2 and 3 are
    // invalid and the copies have to carry that mark too.
    src->outerJoin(right, q);

    recordset* byClone = src->clone();
    recordset byCtor(*src);
    recordset byAssign;
    // The target already has rows of another layout, which the assignment must replace completely.
    fill(byAssign, SCORE_COLS, SCORES);
    byAssign = *src;
    // Assigning the set to itself must not clear it before it is read.
    byAssign = byAssign;
    // The copies have bytes of their own.
    (*src)[0][_T("id")].setFV(100);
    // From here on the copies stand alone, both for their record bytes and for the two sorts of
    // blob memory.
    src->release();
    for (recordset* c : {byClone, &byCtor, &byAssign})
    {
        // Id 1 and not 100: the value written to the source after copying did not reach the
        // copies.
        BOOST_TEST(ids(*c) == (std::vector<int>{1, 2, 3}), boost::test_tools::per_element());
        BOOST_TEST(text((*c)[0], "b") == "set by text");
        BOOST_TEST(text((*c)[1], "b") == "null");
        BOOST_TEST(text((*c)[2], "b") == "read into a block");
        BOOST_TEST(joinedRows(*c) == (std::vector<joinedRow>{{1, 1, false}, {2, -1, true}, {3, -1, true}}),
                   boost::test_tools::per_element());
    }
    byClone->release();
}

BOOST_AUTO_TEST_CASE(unions)
{
    // An empty other changes nothing.
    recordset rs;
    // Sets of equal layout can be joined end to end, so the two halves of the same table are
    // enough here.
    fill(rs, SCORE_COLS, {SCORES[0], SCORES[1]});
    recordset empty;
    fill(empty, SCORE_COLS, {});
    rs += empty;
    BOOST_TEST(rs.size() == 2u);

    // Into an empty set: a deep copy.
    recordset* other = recordset::create();
    fill(*other, SCORE_COLS, {SCORES[2], SCORES[3]});
    recordset into;
    into += *other;
    // Rows of other appended, other unchanged.
    rs += *other;
    // Adding a set to itself has to work from the row count at the start, 4, and end with 8; a
    // loop that followed the growing size would not end.
    rs += rs;
    BOOST_TEST(ids(*other) == (std::vector<int>{3, 4}), boost::test_tools::per_element());
    other->release();
    // The set that was empty before has the rows of other, although that set has been released.
    BOOST_TEST(ids(into) == (std::vector<int>{3, 4}), boost::test_tools::per_element());
    BOOST_TEST(ids(rs) == (std::vector<int>{1, 2, 3, 4, 1, 2, 3, 4}), boost::test_tools::per_element());
    // Row 6 is the second copy of id 3, whose name is "b".
    BOOST_TEST(text(rs[6], "name") == "b");

    // Other layouts are refused, without change.
    struct layoutCase
    {
        const char* name;
        std::vector<col> cols;
    };
    // Each layout differs from the set in one respect: the number of fields, the type of grp, or
    // whether grp may be null. The names agree, so names alone are not what decides.
    const layoutCase refused[] = {
        {"fewer fields", {{"id", ft_integer, 4, false}}},
        {"another type", {{"id", ft_integer, 4, false}, {"grp", ft_uinteger, 4, true}, {"name", ft_zstring, 10, false},
                          {"v", ft_integer, 4, true}, {"w", ft_integer, 4, false}}},
        {"not nullable", {{"id", ft_integer, 4, false}, {"grp", ft_integer, 4, false}, {"name", ft_zstring, 10, false},
                          {"v", ft_integer, 4, true}, {"w", ft_integer, 4, false}}},
    };
    for (const layoutCase& c : refused)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            recordset o;
            // One row in which each field is "1", a text that all column types used here accept.
            std::vector<values> rows(1, values(c.cols.size(), "1"));
            fill(o, c.cols, rows);
            BOOST_TEST(messageOf([&] { rs += o; }) == "Recordsets are different format");
            // Still 8 rows, so the layout is compared before any row is added.
            BOOST_TEST(rs.size() == 8u);
        }
    }

    // Blob values of the other set stay readable after it goes.
    const std::vector<col> blobCols = {{"id", ft_integer, 4, false}, {"b", ft_myblob, 10, true}};
    recordset withBlobs;
    fill(withBlobs, blobCols, {{"1", "first"}});
    recordset* more = recordset::create();
    fill(*more, blobCols, {{"2", nullptr}});
    setBlobInBlock(*more, 0, 1, "second");
    withBlobs += *more;
    // The second blob lies in a block of this set, and the union has to keep that block alive for
    // the read that follows.
    more->release();
    BOOST_TEST(text(withBlobs[1], "b") == "second");
    // The union outlives the set whose rows it shares.
    recordset* shared = recordset::create();
    fill(*shared, SCORE_COLS, {SCORES[4]});
    recordset keeps;
    fill(keeps, SCORE_COLS, {SCORES[5]});
    keeps += *shared;
    shared->release();
    BOOST_TEST(ids(keeps) == (std::vector<int>{6, 5}), boost::test_tools::per_element());
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(joins)

BOOST_AUTO_TEST_CASE(join_cases)
{
    struct joinCase
    {
        const char* name;
        bool outer;
        bool emptyRight;
        std::vector<const char*> tokens;
        // In the order of the left rows and, within one left row, in the order of the right ones.
        // The join promises this order, so the lists are compared position by position.
        std::vector<joinedRow> want;
    };
    // Left id 1 has k = 5 and meets rids 10, 13 and 14. With k > rk, id 3 (7) passes the three
    // fives and id 4 (9) also the 7, while the null rk meets nobody. With s = t as an alternative,
    // id 1 also gets rid 12 through the text a, and id 2, whose key is null, gets rid 14 through
    // b.
    const joinCase cases[] = {
        {"several matches in the other set's order",
         false,
         false,
         {"k", "=", "rk"},
         {{1, 10, false}, {1, 13, false}, {1, 14, false}, {3, 12, false}, {5, 10, false}, {5, 13, false}, {5, 14, false}}},
        {"outer keeps rows without partner, a null key among them",
         true,
         false,
         {"k", "=", "rk"},
         {{1, 10, false},
          {1, 13, false},
          {1, 14, false},
          {2, -1, true},
          {3, 12, false},
          {4, -1, true},
          {5, 10, false},
          {5, 13, false},
          {5, 14, false}}},
        {"not an equality",
         false,
         false,
         {"k", ">", "rk"},
         {{3, 10, false}, {3, 13, false}, {3, 14, false}, {4, 10, false}, {4, 12, false}, {4, 13, false}, {4, 14, false}}},
        {"equality and another term", false, false, {"k", "=", "rk", "and", "s", "=", "t"}, {{1, 13, false}}},
        // A null left value fails its term only: with another term the
        // scan goes on.
        {"equality or another term",
         true,
         false,
         {"k", "=", "rk", "or", "s", "=", "t"},
         {{1, 10, false},
          {1, 12, false},
          {1, 13, false},
          {1, 14, false},
          {2, 14, false},
          {3, 12, false},
          {4, 12, false},
          {4, 13, false},
          {5, 10, false},
          {5, 13, false},
          {5, 14, false}}},
        {"inner with an empty other", false, true, {"k", "=", "rk"}, {}},
        {"outer with an empty other",
         true,
         true,
         {"k", "=", "rk"},
         {{1, -1, true}, {2, -1, true}, {3, -1, true}, {4, -1, true}, {5, -1, true}}},
    };
    for (const joinCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            recordset left, right;
            fill(left, LEFT_COLS, LEFT);
            fill(right, RIGHT_COLS, c.emptyRight ? std::vector<values>{} : RIGHT);
            recordsetQuery q;
            addTokens(q, c.tokens);
            if (c.outer)
                left.outerJoin(right, q);
            else
                left.join(right, q);
            // Three fields of each side. They are there even when the other set is empty or no row
            // matched.
            BOOST_TEST(left.fieldDefs()->size() == 6);
            BOOST_TEST(joinedRows(left) == c.want, boost::test_tools::per_element());
            // This set's fields read as before, the other's as null without partner.
            for (size_t i = 0; i < left.size(); ++i)
            {
                const fieldsBase& row = left[(unsigned int)i];
                // The ids run from 1, so id - 1 is the row's place in LEFT and index 2 its text s.
                // This finds the source row even when a row was doubled by several partners.
                BOOST_TEST(text(row, "s") == LEFT[(size_t)row[_T("id")].i() - 1][2]);
                if (row.isInvalidRecord()) BOOST_TEST(text(row, "t") == "null");
            }
        }
    }
}

BOOST_AUTO_TEST_CASE(the_other_set_is_never_changed)
{
    const std::vector<col> cols = {{"rid", ft_integer, 4, false}, {"rk", ft_integer, 4, true}, {"note", ft_myblob, 10, true}};
    recordset* right = recordset::create();
    fill(*right, cols, {{"10", "5", "ten"}, {"11", "7", nullptr}});
    setBlobInBlock(*right, 1, 2, "eleven");
    recordset left;
    fill(left, LEFT_COLS, LEFT);
    recordsetQuery q;
    q.addLogic(_T("k"), _T("="), _T("rk"));
    left.join(*right, q);
    // The joined fields are added to left alone; the right set keeps its three.
    BOOST_TEST(right->fieldDefs()->size() == 3);
    BOOST_TEST(joinedRows(*right, "rid", "rk") == (std::vector<joinedRow>{{10, 5, false}, {11, 7, false}}),
               boost::test_tools::per_element());
    BOOST_TEST(text((*right)[1], "note") == "eleven");
    // The joined rows share the record and blob memory of this set, and must keep it alive for the
    // reads below.
    right->release();
    BOOST_TEST(joinedRows(left) == (std::vector<joinedRow>{{1, 10, false}, {3, 11, false}, {5, 10, false}}),
               boost::test_tools::per_element());
    BOOST_TEST(text(left[0], "note") == "ten");
    BOOST_TEST(text(left[1], "note") == "eleven");
    // A joined set joins, sorts and cuts like any other.
    left.orderBy(_T("rid"), _T("id"));
    // rid 10 belongs to ids 1 and 5 and rid 11 to id 3, so a sort by rid and then id pulls 5 in
    // front of 3.
    BOOST_TEST(ids(left) == (std::vector<int>{1, 5, 3}), boost::test_tools::per_element());
}

BOOST_AUTO_TEST_CASE(a_partner_without_its_own_partner_reads_null)
{
    recordset s;
    fill(s, {{"sid", ft_integer, 4, false}, {"sk", ft_integer, 4, false}}, {{"100", "7"}});
    recordset right;
    fill(right, RIGHT_COLS, RIGHT);
    recordsetQuery rq;
    rq.addLogic(_T("rk"), _T("="), _T("sk"));
    // Makes right a set of two parts in which rid 12, with key 7, has a partner. The other four
    // rows are invalid and their sid is null.
    right.outerJoin(s, rq);
    recordset left;
    fill(left, LEFT_COLS, LEFT);
    recordsetQuery q;
    q.addLogic(_T("k"), _T("="), _T("rk"));
    left.join(right, q);
    // Each left row here did find its partner, but the partner's own gap comes along: the row is
    // invalid and sid reads null although rid has a value. The one full row comes from key 7.
    BOOST_TEST(joinedRows(left, "rid", "sid") ==
                   (std::vector<joinedRow>{
                       {10, -1, true}, {13, -1, true}, {14, -1, true}, {12, 100, false}, {10, -1, true}, {13, -1, true}, {14, -1, true}}),
               boost::test_tools::per_element());
}

BOOST_AUTO_TEST_CASE(the_join_limit)
{
    // A row holds at most 14 blocks. The right row brings two, so 12 + 2 just fits and 13 + 2 does
    // not.
    for (int parts : {12, 13})
    {
        BOOST_TEST_CONTEXT(parts << " parts before a join of two")
        {
            recordset left, right;
            fill(left, LEFT_COLS, LEFT);
            // The filled record is the first part, and each appended field adds one more, so the
            // loop starts at 1.
            for (int i = 1; i < parts; ++i) left.appendField(T(("x" + std::to_string(i)).c_str()).c_str(), ft_integer, 4);
            fill(right, RIGHT_COLS, RIGHT);
            right.appendField(_T("y"), ft_integer, 4);
            recordsetQuery q;
            q.addLogic(_T("k"), _T("="), _T("rk"));
            if (parts == 13)
                BOOST_TEST(messageOf([&] { left.join(right, q); }) == "The number of Join limit has been exceeded.");
            else
            {
                left.join(right, q);
                BOOST_TEST(static_cast<memoryRecord&>(left[0]).memBlockSize() == 14);
                // The joined rows are (1,10), (1,13), (1,14), (3,12), so row 3 has rid 12. A join
                // that reaches the limit must still read correctly.
                BOOST_TEST(left[3][_T("rid")].i() == 12);
            }
        }
    }
}

// The join as its rules read: every row of the other set in order, the
// scan of a row ending where a null value under a single term meets no row.
std::vector<std::pair<int, int>> plainJoin(recordset& left, recordset& right, recordsetQuery& q, bool outer)
{
    // Leaves q resolved against the two sets as they are now. The join tested later resolves it
    // again for itself.
    q.init(left.fieldDefs(), right.fieldDefs());
    std::vector<std::pair<int, int>> v;
    for (size_t i = 0; i < left.size(); ++i)
    {
        q.setJoinRow(&left[(unsigned int)i]);
        bool any = false;
        for (size_t j = 0; j < right.size(); ++j)
        {
            if (q.matchJoin(&right[(unsigned int)j]))
            {
                v.push_back({left[(unsigned int)i][(short)0].i(), right[(unsigned int)j][(short)0].i()});
                any = true;
            }
            // Checked after the match, so a row that matched is kept even if the scan then ends.
            if (q.matchStatus() == 1) break;
        }
        // An outer join gives a left row without partner one line, with -1 for the missing rid.
        if (!any && outer) v.push_back({left[(unsigned int)i][(short)0].i(), -1});
    }
    return v;
}

BOOST_AUTO_TEST_CASE(joins_on_random_sets_match_the_plain_join)
{
    std::mt19937 rng(11);
    struct randomCase
    {
        const char* name;
        // The right key is 4 bytes wide, so 8 here makes a pair of keys of different widths.
        unsigned short leftKeyLen;
        std::vector<const char*> tokens;
    };
    const randomCase cases[] = {
        {"one equality", 4, {"k", "=", "rk"}},
        {"equality of a wider key", 8, {"k", "=", "rk"}},
        {"equality and a comparison", 4, {"k", "=", "rk", "and", "v", "<", "rv"}},
        {"a comparison", 4, {"k", ">=", "rk"}},
    };
    // Inner and outer run on freshly drawn rows. The generator goes on between cases, so changing
    // one case changes the rows of those after it.
    for (const randomCase& c : cases)
        for (bool outer : {false, true})
        {
            BOOST_TEST_CONTEXT(c.name << (outer ? ", outer" : ", inner"))
            {
                // Draws the null flag and then the value, about one null in eight. A range of 40
                // gives -13 to 26 and one of 100 gives -33 to 66, so both signs occur and keys
                // repeat often.
                auto cell = [&](int range, std::vector<bool>& nulls) {
                    nulls.push_back(rng() % 8 == 0);
                    return std::to_string((int)(rng() % (unsigned)range) - range / 3);
                };
                rowTexts l, r;
                for (int i = 0; i < 300; ++i)
                {
                    // Starts with the flag of the id, which is not nullable. cell appends one flag
                    // for each value, which keeps both vectors at one length.
                    std::vector<bool> nulls{false};
                    std::vector<std::string> cells{std::to_string(i)};
                    cells.push_back(cell(40, nulls));
                    cells.push_back(cell(100, nulls));
                    l.add(cells, nulls);
                }
                for (int i = 0; i < 200; ++i)
                {
                    std::vector<bool> nulls{false};
                    // Ids from 1000 up, so a right id cannot be mistaken for a left one or for the
                    // -1 of a missing partner.
                    std::vector<std::string> cells{std::to_string(1000 + i)};
                    cells.push_back(cell(40, nulls));
                    cells.push_back(cell(100, nulls));
                    r.add(cells, nulls);
                }
                recordset left, right;
                fill(left, {{"id", ft_integer, 4, false}, {"k", ft_integer, c.leftKeyLen, true}, {"v", ft_integer, 4, true}},
                     l.rows);
                fill(right, {{"rid", ft_integer, 4, false}, {"rk", ft_integer, 4, true}, {"rv", ft_integer, 4, true}},
                     r.rows);
                recordsetQuery q;
                addTokens(q, c.tokens);
                // Worked out before the join, which replaces the rows of left.
                const std::vector<std::pair<int, int>> want = plainJoin(left, right, q, outer);
                if (outer)
                    left.outerJoin(right, q);
                else
                    left.join(right, q);
                std::vector<std::pair<int, int>> got;
                for (const joinedRow& j : joinedRows(left)) got.push_back({j.id, j.rid});
                BOOST_TEST(got.size() == want.size());
                // The extra parentheses reduce this to a plain bool, because std::pair has no
                // output operator for the macro to print. The sizes are compared first to give a
                // readable failure.
                BOOST_TEST((got == want));
            }
        }
}

BOOST_AUTO_TEST_SUITE_END()

namespace
{

// The users and scores of the null-value checks.
const std::vector<col> USER_COLS = {{"id", ft_integer, 4, false}, {"group", ft_integer, 4, true}, {"class", ft_integer, 4, true}};
// Group null has ids 3 and 5, group 1 has 1 and 10, group 2 has 2, 4 and 7, group 3 has 8 and 11,
// and group 4 has 6 and 9. Nulls in class occur in groups 2 and 3, which gives a null as the
// second key behind a value.
const std::vector<values> USERS = {{"1", "1", "3"},       {"2", "2", nullptr}, {"3", nullptr, "3"}, {"4", "2", "1"},
                                   {"5", nullptr, "2"},   {"6", "4", "3"},     {"7", "2", nullptr}, {"8", "3", "1"},
                                   {"9", "4", "3"},       {"10", "1", "1"},    {"11", "3", nullptr}};
const std::vector<col> SCORE_TABLE_COLS = {{"id", ft_integer, 4, false}, {"subject", ft_integer, 4, false}, {"score", ft_integer, 4, true}};
// Of 13 scores one is null, that of id 4, and one is 0, that of id 12. The zero counts as a value
// and becomes the minimum. The sums by subject are 260, 262 and 290, together 812.
const std::vector<values> SCORE_TABLE = {{"1", "1", "80"},  {"2", "1", "70"},  {"3", "1", "50"},  {"4", "1", nullptr}, {"5", "1", "60"},
                                         {"6", "2", "90"},  {"7", "2", "85"},  {"8", "2", "87"},  {"9", "3", "80"},     {"10", "3", "70"},
                                         {"11", "3", "50"}, {"12", "3", "0"},  {"13", "3", "90"}};

// Every row as the texts of the named fields, joined by commas.
std::vector<std::string> rowsAsText(recordset& rs, const std::vector<const char*>& names)
{
    std::vector<std::string> v;
    for (size_t i = 0; i < rs.size(); ++i)
    {
        std::string line;
        for (const char* n : names) line += (line.empty() ? "" : ",") + text(rs[(unsigned int)i], n);
        v.push_back(line);
    }
    return v;
}

// Without b the null pointer ends the list after the first name.
fieldNames names(const char* a, const char* b = nullptr)
{
    fieldNames n;
    n.keyField(T(a).c_str(), b ? T(b).c_str() : nullptr);
    return n;
}

} // namespace

BOOST_AUTO_TEST_SUITE(grouping)

BOOST_AUTO_TEST_CASE(nulls_form_a_group_of_their_own_and_come_first)
{
    // Made once and used by several cases; the query keeps a pointer to the function, so the
    // function has to live until the last groupBy.
    count rows(_T("row_count"));
    struct groupCase
    {
        std::vector<const char*> keys;
        bool counted;
        std::vector<std::string> want;
    };
    // The counts tell whether nulls are grouped: "null,2" is one group of two rows, not two groups
    // of one. With two keys, "2,null,2" shows the same for the second key, and a null class stands
    // before class 1 of the same group.
    const groupCase cases[] = {
        {{"group"}, false, {"null", "1", "2", "3", "4"}},
        {{"group"}, true, {"null,2", "1,2", "2,3", "3,2", "4,2"}},
        {{"group", "class"},
         true,
         {"null,2,1", "null,3,1", "1,1,1", "1,3,1", "2,null,2", "2,1,1", "3,null,1", "3,1,1", "4,3,2"}},
    };
    groupQuery gq;
    for (const groupCase& c : cases)
    {
        recordset rs;
        fill(rs, USER_COLS, USERS);
        // Drops the keys and functions of the case before. Without it the keys would be right, but
        // an added count would remain.
        gq.reset();
        gq.keyField(T(c.keys[0]).c_str(), c.keys.size() > 1 ? T(c.keys[1]).c_str() : nullptr);
        if (c.counted) gq.addFunction(&rows);
        rs.groupBy(gq);
        std::vector<const char*> shown = c.keys;
        if (c.counted) shown.push_back("row_count");
        BOOST_TEST(rowsAsText(rs, shown) == c.want, boost::test_tools::per_element());
        // Only the keys and the results stay.
        BOOST_TEST(rs.fieldDefs()->size() == (int)shown.size());
    }
}

BOOST_AUTO_TEST_CASE(group_functions_over_null_scores)
{
    const fieldNames score = names("score");
    count rows(_T("row_count"));
    // With a target the function counts values that are not null; without one, as in the line
    // before, it counts rows. Over the whole table this gives 12 and 13.
    count valid(score, _T("valid_row"));
    sum total(score, _T("sum"));
    avg mean(score, _T("avg"));
    min lowest(score, _T("min"));
    max highest(score, _T("max"));
    groupQuery gq;
    const std::vector<const char*> shown = {"row_count", "valid_row", "sum", "avg", "min", "max"};
    // The same functions serve both groupings, nothing carried over.
    for (bool bySubject : {false, true})
    {
        recordset rs;
        fill(rs, SCORE_TABLE_COLS, SCORE_TABLE);
        gq.reset();
        // The order of the functions is the order of their result fields, and getFunction(3) below
        // refers to it.
        for (groupFuncBase* f : std::vector<groupFuncBase*>{&rows, &valid, &total, &mean, &lowest, &highest})
            gq.addFunction(f);
        if (bySubject) gq.keyField(_T("subject"));
        rs.groupBy(gq);
        if (!bySubject)
        {
            // The average divides by the 12 values and not by the 13 rows: 812 / 12 is 67.6667
            // with four decimals.
            BOOST_TEST(rowsAsText(rs, shown) == (std::vector<std::string>{"13,12,812,67.6667,0,90"}),
                       boost::test_tools::per_element());
            // Compared with an integer the field gives 67, the fraction being cut and not rounded
            // up to 68.
            BOOST_TEST((rs[0][_T("avg")] == 67));
        }
        else
            BOOST_TEST(rowsAsText(rs, shown) == (std::vector<std::string>{"5,4,260,65.0000,50,80", "3,3,262,87.3333,85,90",
                                                                     "5,5,290,58.0000,0,90"}),
                       boost::test_tools::per_element());
    }
    BOOST_TEST(gq.functionCount() == 6);
    // The query holds the function given to it and no copy, so results can be read from the
    // caller's object.
    BOOST_TEST(gq.getFunction(3) == &mean);
    BOOST_TEST(mean.decimals() == 4);
}

BOOST_AUTO_TEST_CASE(each_function_with_and_without_its_condition)
{
    const std::vector<col> cols = {{"id", ft_integer, 4, false},
                                   {"g", ft_integer, 4, true},
                                   {"v", ft_integer, 4, true},
                                   {"name", ft_myvarchar, 11, true}};
    // Groups by g: null (4), 1 (1, 3, 5), 2 (2, 6).
    const std::vector<values> rows = {{"1", "1", "4", "d"},          {"2", "2", nullptr, "b"}, {"3", "1", "1", nullptr},
                                      {"4", nullptr, "7", "x"},      {"5", "1", nullptr, "a"}, {"6", "2", nullptr, nullptr}};
    const fieldNames v = names("v");
    const fieldNames name = names("name");
    struct functionCase
    {
        const char* name;
        groupFuncBase* f;
        // Conditions of the function itself. They choose which rows it takes in, not which groups
        // exist.
        std::vector<const char*> condition;
        std::vector<std::string> want; // groups null, 1, 2
    };
    // In group 1 the values of v are 4, 1 and null, so avg is 5 / 2 = 2.5. With id > 1 the sum is
    // left with 1. The first name with id > 2 passes over the null of id 3 and finds "a" in id 5.
    // Group 2 has no v at all, so sum, avg, min and max are null there, while a count gives 0.
    const functionCase cases[] = {
        {"sum", sum::create(v, _T("r")), {}, {"7", "5", "null"}},
        {"sum of some rows", sum::create(v, _T("r")), {"id", ">", "1"}, {"7", "1", "null"}},
        {"count of rows", count::create(_T("r")), {}, {"1", "3", "2"}},
        {"count of some rows, never null", count::create(_T("r")), {"id", "=", "4"}, {"1", "0", "0"}},
        {"count of values", count::create(v, _T("r")), {}, {"1", "2", "0"}},
        {"avg", avg::create(v, _T("r")), {}, {"7.0000", "2.5000", "null"}},
        {"avg of some rows", avg::create(v, _T("r")), {"id", "<", "3"}, {"null", "4.0000", "null"}},
        {"min", min::create(v, _T("r")), {}, {"7", "1", "null"}},
        {"min of some rows", min::create(v, _T("r")), {"id", "<", "3"}, {"null", "4", "null"}},
        {"max", max::create(v, _T("r")), {}, {"7", "4", "null"}},
        {"max of some rows", max::create(v, _T("r")), {"id", ">", "1"}, {"7", "1", "null"}},
        {"first text", first::create(name, _T("r")), {}, {"x", "d", "b"}},
        {"first text of some rows", first::create(name, _T("r")), {"id", ">", "2"}, {"x", "a", "null"}},
        {"last text", last::create(name, _T("r")), {}, {"x", "a", "b"}},
        {"last text of some rows", last::create(name, _T("r")), {"id", "<", "5"}, {"x", "d", "b"}},
        {"first number", first::create(v, _T("r")), {}, {"7", "4", "null"}},
        {"last number", last::create(v, _T("r")), {}, {"7", "1", "null"}},
    };
    for (const functionCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            recordset rs;
            fill(rs, cols, rows);
            // A group function takes conditions like any record set query, so the same helper
            // serves both.
            addTokens(*c.f, c.condition);
            groupQuery gq;
            gq.keyField(_T("g")).addFunction(c.f);
            rs.groupBy(gq);
            BOOST_TEST(rowsAsText(rs, {"g", "r"}) == (std::vector<std::string>{"null," + c.want[0], "1," + c.want[1], "2," + c.want[2]}),
                       boost::test_tools::per_element());
            // A group without a value reads null on an invalid row.
            for (size_t i = 0; i < 3; ++i) BOOST_TEST(rs[(unsigned int)i].isInvalidRecord() == (c.want[i] == "null"));
            // The function can be asked for the null state by group number, and it has to agree
            // with what the row shows.
            for (size_t i = 0; i < 3; ++i) BOOST_TEST(c.f->isNull((int)i) == (c.want[i] == "null"));
            const fielddef& r = (*rs.fieldDefs())[1];
            // A count of rows has no target, so the number of targets is tested before the first
            // is read.
            const bool text = c.f->targetNames().count() && c.f->targetNames()[0] == _tstring(_T("name"));
            // first and last of a text take the type and length of their target. The numeric
            // functions write an 8-byte float, and so do first and last of a number.
            BOOST_TEST((int)r.type == (text ? ft_myvarchar : ft_float));
            BOOST_TEST(+r.len == (text ? 11 : 8));
            // create gave this object to the test, so it is released here, after the query's last
            // use and the checks on it.
            c.f->release();
        }
    }
}

BOOST_AUTO_TEST_CASE(grouping_edges)
{
    const fieldNames v = names("v");
    // An empty set stays as it is.
    {
        recordset rs;
        fill(rs, SCORE_COLS, {});
        sum s(v, _T("total"));
        groupQuery gq;
        gq.keyField(_T("grp")).addFunction(&s);
        rs.groupBy(gq);
        // The result field is not appended either when there are no rows to group.
        BOOST_TEST(rs.fieldDefs()->size() == 5);
    }
    // No keys: one row, the first, with the results only; no functions
    // either: no field.
    {
        recordset rs;
        fill(rs, SCORE_COLS, SCORES);
        // Kept to show that the row left over is the same object and not a new one made for the
        // result.
        fieldsBase* firstRow = &rs[0];
        count c(_T("n"));
        groupQuery gq;
        gq.addFunction(&c);
        rs.groupBy(gq);
        BOOST_TEST(rowsAsText(rs, {"n"}) == (std::vector<std::string>{"6"}), boost::test_tools::per_element());
        BOOST_TEST(&rs[0] == firstRow);
        BOOST_TEST(rs.fieldDefs()->size() == 1);
        recordset bare;
        fill(bare, SCORE_COLS, SCORES);
        groupQuery none;
        bare.groupBy(none);
        BOOST_TEST(bare.size() == 1u);
        // With no key and no function there is nothing to keep, so the one row has no fields.
        BOOST_TEST(bare.fieldDefs()->size() == 0);
    }
    // Without a result name the result goes into the target's field; two
    // functions of one name share a field, the later winning; a count of
    // two targets counts the values of both.
    {
        recordset rs;
        fill(rs, SCORE_COLS, SCORES);
        // Constructed without a result name, so the sum is written over v itself.
        sum s(v);
        sum s2(names("w"), _T("shared"));
        max m2(names("w"), _T("shared"));
        count both(names("v", "grp"), _T("values"));
        groupQuery gq;
        gq.keyField(_T("grp")).addFunction(&s).addFunction(&s2).addFunction(&m2).addFunction(&both);
        rs.groupBy(gq);
        BOOST_TEST(U8(s.resultName()) == "v");
        // In group 1, w holds 0 and 4: the sum and the maximum are both 4, so this group does not
        // tell them apart. Group 2 does, with 7 against 8. The count of both targets gives 1 + 2 =
        // 3 for group 1, since one v is null, and 0 + 2 for group null, whose keys do not count.
        BOOST_TEST(rowsAsText(rs, {"grp", "v", "shared", "values"}) ==
                       (std::vector<std::string>{"null,5,9,2", "1,3,4,3", "2,12,7,4"}),
                   boost::test_tools::per_element());
        BOOST_TEST(rs.fieldDefs()->size() == 4);
    }
    // A function may read the result of an earlier one: all rows have it,
    // zero while the groups form.
    {
        recordset rs;
        fill(rs, SCORE_COLS, SCORES);
        sum s(v, _T("total"));
        // Its target is the field the sum creates, so the order of the two addFunction calls
        // matters.
        max m(names("total"), _T("highest"));
        groupQuery gq;
        gq.keyField(_T("grp")).addFunction(&s).addFunction(&m);
        rs.groupBy(gq);
        BOOST_TEST(rowsAsText(rs, {"grp", "total", "highest"}) ==
                       (std::vector<std::string>{"null,5,0", "1,3,0", "2,12,0"}),
                   boost::test_tools::per_element());
    }
    // A result without a value in a field of the set's own part reads null
    // alone: the key beside it keeps its value.
    {
        recordset rs;
        // Group 1 gets id 3 alone, whose v is null, so its sum has no value.
        fill(rs, SCORE_COLS, {SCORES[2], SCORES[0]});
        sum s(v);
        groupQuery gq;
        gq.keyField(_T("grp")).addFunction(&s);
        rs.groupBy(gq);
        BOOST_TEST(rowsAsText(rs, {"grp", "v"}) == (std::vector<std::string>{"1,null", "2,5"}),
                   boost::test_tools::per_element());
        // The row counts as invalid because one result is missing, even though the key can still
        // be read.
        BOOST_TEST(rs[0].isInvalidRecord());
    }
    // An unknown key changes nothing; an unknown target fails at the first row.
    {
        recordset rs;
        fill(rs, SCORE_COLS, SCORES);
        sum s(v, _T("total"));
        groupQuery gq;
        gq.keyField(_T("grp"), _T("nope")).addFunction(&s);
        // Keys are looked up before anything is changed, so rows and fields stay as they were.
        BOOST_TEST(messageOf([&] { rs.groupBy(gq); }) == "groupQuery:Invalid key name 'nope'.");
        BOOST_TEST(rs.size() == 6u);
        BOOST_TEST(rs.fieldDefs()->size() == 5);
        sum bad(names("nope"), _T("total"));
        gq.reset();
        gq.keyField(_T("grp")).addFunction(&bad);
        // Caught by hand, as messageOf expects code 0 and this failure comes from the field access
        // with -14.
        try
        {
            rs.groupBy(gq);
            BOOST_ERROR("no exception");
        }
        catch (const zelk::rtl::exception& e)
        {
            BOOST_TEST(zelk::rtl::exceptionCode(e) == -14);
            BOOST_TEST(U8(zelk::rtl::exceptionMessage(e)).rfind("field access index -1 of ", 0) == 0u);
        }
        // The rows survive the failure. The number of fields is not checked, because the target is
        // looked up after the grouping has begun.
        BOOST_TEST(rs.size() == 6u);
    }
    // One query over two sets.
    {
        sum s(v, _T("total"));
        groupQuery gq;
        gq.keyField(_T("grp")).addFunction(&s);
        recordset a, b;
        fill(a, SCORE_COLS, SCORES);
        fill(b, SCORE_COLS, {SCORES[0], SCORES[1]});
        // The results of the first set must not be added to those of the second: b gives 5 for
        // group 2, not 12 + 5.
        a.groupBy(gq);
        b.groupBy(gq);
        BOOST_TEST(rowsAsText(a, {"grp", "total"}) == (std::vector<std::string>{"null,5", "1,3", "2,12"}),
                   boost::test_tools::per_element());
        BOOST_TEST(rowsAsText(b, {"grp", "total"}) == (std::vector<std::string>{"null,0", "2,5"}),
                   boost::test_tools::per_element());
    }
}

// Functions writing one field: the one listed last decides what the field
// holds, value or null, whatever the earlier ones left; a result written
// into a field of the set's own part takes the place of a null the group's
// first row held there.
BOOST_AUTO_TEST_CASE(the_later_function_of_a_shared_field_wins)
{
    struct sharedCase
    {
        const char* name;
        std::vector<const char*> condition; // of the first function
        bool sumFirst;
        std::vector<std::string> want;      // groups null, 1, 2; the field has the decimals of the first
        std::vector<bool> invalid;
    };
    // No v exceeds 32767, so the average there is null in each group. With v > 4, group null
    // averages 5 alone, group 1 has nothing left, and group 2 gives (5 + 7) / 2 = 6. A value such
    // as "5.0000" is the sum written into a field that the average, listed first, created with
    // four decimals.
    const sharedCase cases[] = {
        {"a result after a null one", {"v", ">", "32767"}, false, {"null,5.0000", "1,3.0000", "2,12.0000"},
         {false, false, false}},
        {"a null result after a value", {"v", ">", "32767"}, true, {"null,null", "1,null", "2,null"}, {true, true, true}},
        {"a result after a null one in some groups", {"v", ">", "4"}, false, {"null,5.0000", "1,3.0000", "2,12.0000"},
         {false, false, false}},
        {"a null result in some groups after a value", {"v", ">", "4"}, true, {"null,5", "1,null", "2,6"},
         {false, true, false}},
    };
    for (const sharedCase& c : cases)
        BOOST_TEST_CONTEXT(c.name)
        {
            recordset rs;
            fill(rs, SCORE_COLS, SCORES);
            avg a(names("v"), _T("r"));
            addTokens(a, c.condition);
            sum s(names("v"), _T("r"));
            groupQuery gq;
            gq.keyField(_T("grp"));
            // The query runs the functions in the order they were added, so this choice decides
            // which of the two writes last.
            if (c.sumFirst)
                gq.addFunction(&s).addFunction(&a);
            else
                gq.addFunction(&a).addFunction(&s);
            rs.groupBy(gq);
            BOOST_TEST(rowsAsText(rs, {"grp", "r"}) == c.want, boost::test_tools::per_element());
            for (size_t i = 0; i < rs.size(); ++i)
                BOOST_TEST(rs[(unsigned int)i].isInvalidRecord() == c.invalid[i], "group " << i);
            BOOST_TEST(rs.fieldDefs()->size() == 2);
        }

    // first and last of a text into the text's own field: group 1 comes
    // with the text null in its first row.
    const std::vector<col> cols = {{"id", ft_integer, 4, false}, {"g", ft_integer, 4, false}, {"name", ft_myvarchar, 11, true}};
    // Group 1 begins with a null and group 2 has one in the middle, so first and last both have to
    // pass over a null to reach "ab", "c" and "d".
    const std::vector<values> rows = {{"1", "1", nullptr}, {"2", "1", "ab"}, {"3", "2", "c"}, {"4", "2", nullptr}, {"5", "2", "d"}};
    for (bool firstValue : {true, false})
        BOOST_TEST_CONTEXT((firstValue ? "first" : "last") << " into the target's own field")
        {
            recordset rs;
            fill(rs, cols, rows);
            // A null result name sends the result into the target's field. The casts give both
            // branches of the conditional one type.
            groupFuncBase* f = firstValue ? (groupFuncBase*)first::create(names("name"), nullptr)
                                          : (groupFuncBase*)last::create(names("name"), nullptr);
            groupQuery gq;
            gq.keyField(_T("g")).addFunction(f);
            rs.groupBy(gq);
            BOOST_TEST(rowsAsText(rs, {"g", "name"}) == (std::vector<std::string>{"1,ab", firstValue ? "2,c" : "2,d"}),
                       boost::test_tools::per_element());
            // The null of the group's first row must not remain once a value has been written
            // there.
            BOOST_TEST(!rs[0].isInvalidRecord());
            f->release();
        }
}

// The expected groups by the rules as they read: a sorted list of first
// rows searched by bisection, each group's rows in input order.
struct plainGroup
{
    // The row that opened the group; grouping must later keep this very object, so it is held by
    // pointer.
    fieldsBase* rep;
    std::vector<fieldsBase*> rows;
};

// Finds each row's group by bisection in a list kept in key order. The pointers refer to rows of
// rs, so the result can be used only until the set is changed.
std::vector<plainGroup> plainGrouping(recordset& rs, const std::vector<short>& keys)
{
    std::vector<plainGroup> groups;
    for (size_t i = 0; i < rs.size(); ++i)
    {
        fieldsBase* row = &rs[(unsigned int)i];
        size_t lo = 0, hi = groups.size();
        bool found = false;
        while (lo < hi)
        {
            const size_t mid = (lo + hi) / 2;
            int c = 0;
            // Stops at the first key that differs, which makes earlier keys weigh more than later
            // ones. c stays 0 if all keys agree, and nulls take part as values of their own.
            for (short k : keys)
                if ((c = compareRowsAtField(groups[mid].rep, row, k))) break;
            if (!c)
            {
                // Appended at the end, so a group's rows keep the input order that first and last
                // depend on.
                groups[mid].rows.push_back(row);
                found = true;
                break;
            }
            // Negative means that the group found sorts before the row, so the search goes on to
            // the right of it.
            if (c < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        // lo is now the place between the smaller and the larger groups, so inserting there keeps
        // the list sorted. The new group has the row both as its first row and as its one member.
        if (!found) groups.insert(groups.begin() + (long)lo, plainGroup{row, {row}});
    }
    return groups;
}

BOOST_AUTO_TEST_CASE(grouping_random_sets_matches_the_plain_grouping)
{
    // Each key case with the values of another type; with sum, count and
    // avg alone the grouping totals them in the pass that finds the groups.
    // Spread keys are few values far apart, keys without nulls are never
    // null: keys close together and keys far apart are put in order apart.
    struct keyCase
    {
        const char* name;
        std::vector<col> keyCols;
        col value;
        // Uses sum, the two counts and avg alone. One function of another kind in the list would
        // move the grouping off the path that totals while it finds the groups.
        bool totalsOnly;
        bool spread = false;
        // False gives a nullable key field in which no null occurs, which is different from a
        // field that cannot hold one.
        bool keyNulls = true;
    };
    // The cases come in pairs of a kind: similar key types appear with all functions and with
    // totals alone, so both ways of grouping see narrow, wide, signed, unsigned, text and spread
    // keys.
    const keyCase cases[] = {
        {"one integer", {{"g", ft_integer, 4, true}}, {"v", ft_integer, 4, true}, false},
        {"two integers of other widths", {{"g", ft_integer, 8, true}, {"h", ft_integer, 2, true}}, {"v", ft_integer, 8, true}, false},
        {"unsigned integers", {{"g", ft_uinteger, 4, true}}, {"v", ft_uinteger, 2, true}, false},
        {"text", {{"g", ft_zstring, 6, true}}, {"v", ft_float, 8, true}, false},
        {"spread integers", {{"g", ft_integer, 4, true}}, {"v", ft_integer, 4, true}, false, true},
        {"totals of one integer", {{"g", ft_integer, 4, true}}, {"v", ft_integer, 4, true}, true},
        {"totals of two integers, wide values", {{"g", ft_integer, 8, true}, {"h", ft_integer, 2, true}}, {"v", ft_integer, 8, true}, true},
        {"totals of two short integers", {{"g", ft_integer, 4, true}, {"h", ft_integer, 2, true}}, {"v", ft_integer, 4, true}, true},
        {"totals of unsigned integers, short values", {{"g", ft_uinteger, 4, true}}, {"v", ft_uinteger, 2, true}, true},
        {"totals of fractions", {{"g", ft_integer, 2, true}}, {"v", ft_float, 8, true}, true},
        {"totals of single floats", {{"g", ft_integer, 1, true}}, {"v", ft_float, 4, true}, true},
        {"totals of text keys", {{"g", ft_zstring, 6, true}}, {"v", ft_integer, 4, true}, true},
        {"totals of spread integers", {{"g", ft_integer, 4, true}}, {"v", ft_integer, 4, true}, true, true, false},
        {"totals of spread integers with nulls", {{"g", ft_integer, 4, true}}, {"v", ft_integer, 4, true}, true, true},
        {"totals of a wide integer without nulls", {{"g", ft_integer, 8, true}}, {"v", ft_integer, 4, true}, true, false, false},
        {"totals of spread wide integers", {{"g", ft_integer, 8, true}}, {"v", ft_integer, 4, true}, true, true, false},
    };
    std::mt19937 rng(5);
    for (const keyCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            // v is field 1, w field 2 and name field 3; the keys follow from field 4. The
            // reference code below addresses the fields by these positions.
            std::vector<col> cols = {{"id", ft_integer, 4, false}, c.value, {"w", ft_integer, 4, false},
                                     {"name", ft_myvarchar, 9, true}};
            cols.insert(cols.end(), c.keyCols.begin(), c.keyCols.end());
            rowTexts rows;
            for (int i = 0; i < 2000; ++i)
            {
                // From -50 to 50, or 0 to 100 for an unsigned value. The .375 added for floats is
                // 3/8, which binary floats hold exactly, so these sums do not depend on the order
                // of adding.
                const int value = (int)(rng() % 101) - (c.value.type == ft_uinteger ? 0 : 50);
                std::vector<std::string> cells{std::to_string(i),
                                               std::to_string(value) + (c.value.type == ft_float ? ".375" : ""),
                                               std::to_string(rng() % 100), "n" + std::to_string(rng() % 1000)};
                std::vector<bool> nulls{false, rng() % 6 == 0, false, rng() % 5 == 0};
                for (const col& k : c.keyCols)
                {
                    // Few enough keys for 2000 rows to form groups of many rows: 60 values for one
                    // key, or 7 for each of two, besides the nulls.
                    const int range = c.keyCols.size() > 1 ? 7 : 60;
                    // Signed keys lie around zero, -30 to 29 or -3 to 3. For unsigned keys the
                    // value is added to 2147483620, so from 28 on the sum reaches 2147483648 and
                    // sets the top bit.
                    const int value = (int)(rng() % (unsigned)range) - (k.type == ft_integer ? range / 2 : 0);
                    // Unsigned values on both sides of the sign bit of a signed reading.
                    if (k.type == ft_uinteger)
                        cells.push_back(std::to_string(2147483620ull + (unsigned)value));
                    else if (c.spread)
                    {
                        // Of the whole width, both signs.
                        const long long step = k.len == 8 ? 150000000000000000ll : 70000000ll;
                        // For 4 bytes the outermost key is -30 * 70000001 = -2100000030, still
                        // within the type; for 8 bytes it is about -4.5e18. Adding value once more
                        // makes the low digits differ between keys too.
                        cells.push_back(std::to_string(step * value + value));
                    }
                    else
                        cells.push_back(k.type == ft_zstring ? "c" + std::to_string(value) : std::to_string(value));
                    nulls.push_back(c.keyNulls && rng() % 10 == 0);
                }
                rows.add(cells, nulls);
            }
            recordset rs;
            fill(rs, cols, rows.rows);
            // Positions of the key fields, which begin after the four fixed columns.
            std::vector<short> keys;
            for (size_t k = 0; k < c.keyCols.size(); ++k) keys.push_back((short)(4 + k));

            // What each group must read.
            std::vector<fieldsBase*> reps;
            std::vector<std::string> want;
            // Has to be done before groupBy, as this drops rows and fields from rs.
            for (const plainGroup& g : plainGrouping(rs, keys))
            {
                reps.push_back(g.rep);
                double total = 0, conditioned = 0, lo = 0, hi = 0;
                int values = 0, conditionedValues = 0;
                std::string firstName = "null", lastName = "null";
                for (fieldsBase* r : g.rows)
                {
                    const field v = (*r)[(short)1];
                    if (!v.isNull())
                    {
                        const double d = v.getFVdbl();
                        total += d;
                        // The first value of a group sets both bounds; starting from 0 would be
                        // wrong for a group with only positive or only negative values.
                        lo = values ? std::min(lo, d) : d;
                        hi = values ? std::max(hi, d) : d;
                        ++values;
                        // The same condition as the one given to sc below, w > 50. Rows with a
                        // null v do not get here and do not count.
                        if ((*r)[(short)2].i() > 50)
                        {
                            conditioned += d;
                            ++conditionedValues;
                        }
                    }
                    const std::string name = text(*r, "name");
                    if (name != "null")
                    {
                        // Set once, at the first name that is not null, while lastName is
                        // overwritten by each later one.
                        if (firstName == "null") firstName = name;
                        lastName = name;
                    }
                }
                // 17 digits are enough to tell any two different doubles apart, so comparing these
                // texts is as strict as comparing the numbers.
                auto num = [](bool has, double d) {
                    std::ostringstream os;
                    os.precision(17);
                    if (has)
                        os << d;
                    else
                        os << "null";
                    return os.str();
                };
                // Order of the parts: sum, rows, values, average, lowest, highest, first, last,
                // conditioned sum. The lines built from the grouped set follow the same order.
                want.push_back(num(values, total) + "," + std::to_string(g.rows.size()) + "," + std::to_string(values) +
                               "," + num(values, values ? total / values : 0) + "," + num(values, lo) + "," +
                               num(values, hi) + "," + firstName + "," + lastName + "," +
                               num(conditionedValues, conditioned));
            }

            const fieldNames v = names("v");
            const fieldNames name = names("name");
            sum s(v, _T("s"));
            count n(_T("n"));
            count nv(v, _T("nv"));
            avg a(v, _T("a"));
            min lo(v, _T("lo"));
            max hi(v, _T("hi"));
            first f(name, _T("f"));
            last l(name, _T("l"));
            sum sc(v, _T("sc"));
            sc.addLogic(_T("w"), _T(">"), _T("50"));
            groupQuery gq;
            gq.keyField(T(c.keyCols[0].name).c_str(), c.keyCols.size() > 1 ? T(c.keyCols[1].name).c_str() : nullptr);
            // The functions of the short list are the first four parts of the expected line, which
            // the cut further down relies on.
            const std::vector<groupFuncBase*> fns = c.totalsOnly ? std::vector<groupFuncBase*>{&s, &n, &nv, &a}
                                                                 : std::vector<groupFuncBase*>{&s, &n, &nv, &a, &lo, &hi, &f, &l, &sc};
            for (groupFuncBase* fn : fns) gq.addFunction(fn);
            rs.groupBy(gq);

            BOOST_TEST(rs.size() == reps.size());
            std::vector<std::string> got;
            for (size_t i = 0; i < rs.size() && i < reps.size(); ++i)
            {
                const fieldsBase& row = rs[(unsigned int)i];
                // The grouped set keeps the first row of each group as the same object, in key
                // order.
                BOOST_TEST(&row == reps[i]);
                auto num = [&](const char* n) {
                    const field fd = row[T(n).c_str()];
                    if (fd.isNull()) return std::string("null");
                    std::ostringstream os;
                    os.precision(17);
                    os << fd.getFVdbl();
                    return os.str();
                };
                got.push_back(num("s") + "," + num("n") + "," + num("nv") + "," + num("a"));
                if (!c.totalsOnly)
                    got.back() += "," + num("lo") + "," + num("hi") + "," + text(row, "f") + "," + text(row, "l") + "," +
                                  num("sc");
                // What the functions themselves hold for the group.
                BOOST_TEST(s.isNull((int)i) == (num("s") == "null"));
                // For a null average the function reports 0; otherwise it holds the very number
                // stored in the row.
                BOOST_TEST(a.numericResult((int)i) == (a.isNull((int)i) ? 0.0 : row[_T("a")].d()));
            }
            // Cuts each expected line at its fourth comma, as the totals alone give sum, rows,
            // values and average. In "10,4,3,2.5,1,6,..." what remains is "10,4,3,2.5".
            if (c.totalsOnly)
                for (std::string& w : want)
                    for (int cut = 0, at = 0; at < (int)w.size(); ++at)
                        if (w[(size_t)at] == ',' && ++cut == 4)
                        {
                            w.resize((size_t)at);
                            break;
                        }
            BOOST_TEST(got == want, boost::test_tools::per_element());
        }
    }
}

// Runs one set of rows through both ways of grouping and asks for identical results, down to the
// last bit of the doubles.
BOOST_AUTO_TEST_CASE(totals_of_several_targets_match_the_functions_own_sums)
{
    // Fractions whose sums round by the order they are added in; the same
    // functions once alone (totalled while the groups are found) and once
    // beside a max (each function adding its own values, row by row).
    const std::vector<col> cols = {{"g", ft_integer, 4, true}, {"v", ft_float, 8, true}, {"w", ft_float, 8, true}};
    std::mt19937 rng(11);
    rowTexts rows;
    for (int i = 0; i < 3000; ++i)
    {
        // Sevenths have no exact binary form, and the two factors put the sizes a million times
        // apart, so adding in another order would show in the last digits.
        auto fraction = [&] { return std::to_string((double)(rng() % 100000) / 7.0 * (rng() % 2 ? 1e-3 : 1e3)); };
        rows.add({std::to_string(rng() % 40), fraction(), fraction()}, {rng() % 15 == 0, rng() % 4 == 0, rng() % 3 == 0});
    }
    const fieldNames both = names("v", "w");
    struct results
    {
        std::vector<std::string> texts;
        std::vector<double> numbers;
        std::vector<bool> nulls;
    };
    // Groups fresh copies of the same rows. The functions are made anew in each run, so nothing is
    // carried from one run to the other.
    auto run = [&](bool alone) {
        recordset rs;
        fill(rs, cols, rows.rows);
        sum s(both, _T("s"));
        avg a(both, _T("a"));
        count n(both, _T("n"));
        sum sv(names("v"), _T("sv"));
        avg av(names("v"), _T("av"));
        count rowsOf(_T("rows"));
        max m(names("v"), _T("m"));
        groupQuery gq;
        gq.keyField(_T("g")).addFunction(&s).addFunction(&a).addFunction(&n).addFunction(&sv).addFunction(&av).addFunction(
            &rowsOf);
        // Its result is not among those returned; it is there to switch the grouping to adding row
        // by row.
        if (!alone) gq.addFunction(&m);
        rs.groupBy(gq);
        results r;
        r.texts = rowsAsText(rs, {"g", "s", "a", "n", "sv", "av", "rows"});
        for (size_t i = 0; i < rs.size(); ++i)
            for (const groupFuncBase* f : std::vector<const groupFuncBase*>{&s, &a, &n, &sv, &av, &rowsOf})
            {
                // The numbers are compared besides the texts, because the texts are cut to a few
                // decimals and could hide a difference.
                r.numbers.push_back(f->isNull((int)i) ? 0.0 : rs[(unsigned int)i][f->resultName()].d());
                r.nulls.push_back(f->isNull((int)i));
            }
        return r;
    };
    const results totalled = run(true), plain = run(false);
    BOOST_TEST(totalled.texts == plain.texts, boost::test_tools::per_element());
    // Exact equality without a tolerance: both ways have to add the same values in the same order.
    BOOST_TEST(totalled.numbers == plain.numbers, boost::test_tools::per_element());
    BOOST_TEST(totalled.nulls == plain.nulls, boost::test_tools::per_element());
    // Makes sure that the comparison ran on real values, since two null results would agree
    // whatever the sums were.
    BOOST_TEST(std::count(plain.nulls.begin(), plain.nulls.end(), true) == 0);
}

BOOST_AUTO_TEST_CASE(a_null_key_and_the_lowest_value_part)
{
    // The lowest value of each width and kind beside nulls, alone and as
    // the second key after a value.
    struct widthCase
    {
        unsigned char type;
        unsigned short len;
        const char* lowest;
    };
    // If nulls were put in order by a number standing in for them, it would most likely meet the
    // lowest value of the type. Each case therefore has both in one column.
    const widthCase cases[] = {{ft_integer, 1, "-128"},
                               {ft_integer, 2, "-32768"},
                               {ft_integer, 4, "-2147483648"},
                               {ft_uinteger, 4, "0"},
                               {ft_integer, 8, "-9223372036854775808"},
                               {ft_uinteger, 8, "0"}};
    for (const widthCase& c : cases)
    {
        BOOST_TEST_CONTEXT(+c.type << " of " << c.len)
        {
            // As the second key, k comes after a constant a, so the groups differ in k alone and
            // the expected rows are the same.
            for (bool second : {false, true})
            {
                recordset rs;
                fill(rs, {{"a", ft_integer, 2, false}, {"k", c.type, c.len, true}},
                     {{"1", c.lowest}, {"1", nullptr}, {"1", c.lowest}, {"1", nullptr}, {"1", nullptr}});
                count n(_T("n"));
                groupQuery gq;
                if (second)
                    gq.keyField(_T("a"), _T("k"));
                else
                    gq.keyField(_T("k"));
                gq.addFunction(&n);
                rs.groupBy(gq);
                // Three nulls and two lowest values have to stay two groups, with the null group
                // first.
                BOOST_TEST(rowsAsText(rs, {"k", "n"}) == (std::vector<std::string>{"null,3", std::string(c.lowest) + ",2"}),
                           boost::test_tools::per_element());
            }
        }
    }
}

BOOST_AUTO_TEST_CASE(grouped_rows_keep_their_results)
{
    // Totals into appended fields, read after a sort and an outer join.
    recordset rs;
    fill(rs, SCORE_COLS, SCORES);
    sum s(names("v"), _T("total"));
    count n(_T("n"));
    avg a(names("v"), _T("mean"));
    groupQuery gq;
    gq.keyField(_T("grp")).addFunction(&s).addFunction(&n).addFunction(&a);
    rs.groupBy(gq);
    // Sorts by a result field, so 3, 5, 12 puts group 1 before the null group.
    rs.orderBy(_T("total"));
    BOOST_TEST(rowsAsText(rs, {"grp", "total", "n", "mean"}) ==
                   (std::vector<std::string>{"1,3,2,3.0000", "null,5,2,2.5000", "2,12,2,6.0000"}),
               boost::test_tools::per_element());
    recordset labels;
    fill(labels, {{"k", ft_integer, 4, false}, {"label", ft_zstring, 8, false}}, {{"2", "two"}, {"1", "one"}});
    recordsetQuery q;
    q.addLogic(_T("grp"), _T("="), _T("k"));
    rs.outerJoin(labels, q);
    // The null group finds no label and its row becomes invalid, yet its totals still read as
    // before: the mark covers the missing part and not the result blocks.
    BOOST_TEST(rowsAsText(rs, {"grp", "total", "n", "mean", "label"}) ==
                   (std::vector<std::string>{"1,3,2,3.0000,one", "null,5,2,2.5000,null", "2,12,2,6.0000,two"}),
               boost::test_tools::per_element());
}

BOOST_AUTO_TEST_CASE(result_fields_and_the_join_limit)
{
    // Rows of 11 blocks take the three result blocks; rows of 12 fail at
    // the third, every row holding the first two as the limit leaves them.
    for (int parts : {11, 12})
    {
        BOOST_TEST_CONTEXT(parts << " parts")
        {
            recordset rs;
            fill(rs, SCORE_COLS, SCORES);
            // Brings each row to the given number of blocks, counting the filled record as the
            // first.
            for (int i = 1; i < parts; ++i) rs.appendField(T(("x" + std::to_string(i)).c_str()).c_str(), ft_integer, 4);
            sum s(names("v"), _T("total"));
            count n(_T("n"));
            avg a(names("v"), _T("mean"));
            groupQuery gq;
            gq.keyField(_T("grp")).addFunction(&s).addFunction(&n).addFunction(&a);
            if (parts == 12)
            {
                BOOST_TEST(messageOf([&] { rs.groupBy(gq); }) == "The number of Join limit has been exceeded.");
                // Two of the three results fit, 12 + 2 = 14, and they stay attached after the
                // failure.
                for (size_t i = 0; i < rs.size(); ++i)
                    BOOST_TEST(static_cast<memoryRecord&>(rs[(unsigned int)i]).memBlockSize() == 14);
                continue;
            }
            rs.groupBy(gq);
            // 11 + 3 fills the limit exactly, and the results below must still be readable.
            BOOST_TEST(static_cast<memoryRecord&>(rs[0]).memBlockSize() == 14);
            BOOST_TEST(rowsAsText(rs, {"grp", "total", "n", "mean"}) ==
                           (std::vector<std::string>{"null,5,2,2.5000", "1,3,2,3.0000", "2,12,2,6.0000"}),
                       boost::test_tools::per_element());
        }
    }
}

BOOST_AUTO_TEST_CASE(copies_of_queries_and_functions)
{
    sum s(names("v"), _T("total"));
    s.addLogic(_T("w"), _T(">"), _T("4"));
    // The clone carries the condition and the result name and is released by the test at the end.
    groupFuncBase* c = s.clone();
    BOOST_TEST(U8(c->resultName()) == "total");
    groupQuery gq;
    gq.keyField(_T("grp")).addFunction(c);
    groupQuery copy(gq);
    groupQuery assigned;
    assigned = copy;
    recordset rs;
    fill(rs, SCORE_COLS, SCORES);
    rs.groupBy(assigned);
    // w > 4 leaves ids 2, 4 and 6. Group null sums 0 + 5, group 2 keeps 7, and group 1 has no row
    // left and reads null, although its rows did form a group.
    BOOST_TEST(rowsAsText(rs, {"grp", "total"}) == (std::vector<std::string>{"null,5", "1,null", "2,7"}),
               boost::test_tools::per_element());
    // reset drops the condition and the results.
    c->reset();
    recordset again;
    fill(again, SCORE_COLS, SCORES);
    // The query points to c itself, so it sees the reset: without the condition group 1 gets its 3
    // and group 2 the full 12.
    again.groupBy(gq);
    BOOST_TEST(rowsAsText(again, {"grp", "total"}) == (std::vector<std::string>{"null,5", "1,3", "2,12"}),
               boost::test_tools::per_element());
    // Released after the last groupBy, since the queries refer to this object.
    c->release();
}

BOOST_AUTO_TEST_SUITE_END()
