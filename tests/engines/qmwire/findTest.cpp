// Filtered reads end to end: filters as text, both directions, limits,
// reject counts and field selections, key-value lists, filters prepared on
// the client and on the server, and counts through a filter; each result
// checked against the same question asked in plain SQL.

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/client/activeTable.h>
#include <zelk/db/protocol/vrel/client/filter.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/recordset.h>

#include <unistd.h>

#include <functional>

using namespace clienttest;
using testsupport::T;

namespace
{

const int RECORDS = 2002;

struct findTable : userTableCase
{
    findTable() : userTableCase("qmc_find", RECORDS) {}
    // The ids a read delivers from the current record on with findNext.
    std::string readOn(int max = 100000)
    {
        std::string r;
        for (int n = 0; tb->stat() == 0 && n < max; ++n, tb->findNext(true))
            r += (r.empty() ? "" : ",") + std::to_string(id());
        return r;
    }
    std::string plainIds(const std::string& where, const std::string& order = "id", int limit = 0)
    {
        return sqlValue("SELECT GROUP_CONCAT(id ORDER BY " + order + ") FROM (SELECT id, grp FROM `" + name +
                        "`.`user` WHERE " + where + " ORDER BY " + order +
                        (limit ? " LIMIT " + std::to_string(limit) : std::string()) + ") x");
    }
    // findNext(true) delivers start, start + 1, ... end - 1, then ends.
    void checkLoop(int start, int end)
    {
        int i = start;
        for (; i < end && tb->stat() == 0; ++i, tb->findNext(true))
            if (id() != i) break;
        BOOST_TEST(i == end);
        BOOST_TEST(tb->stat() != 0);
    }
};

} // namespace

BOOST_FIXTURE_TEST_SUITE(filtered_reads, findTable)

BOOST_AUTO_TEST_CASE(a_filter_text_both_ways)
{
    tb->clearBuffer(defaultNull);
    tb->setKeyNum(10);
    tb->setFilter(_T("id >= 10 and id < 2000"), 1, 0);
    at(10);
    tb->find(table::findForward);
    BOOST_TEST(tb->stat() == 6);
    tb->setKeyNum(0);
    tb->setFilter(_T("id >= 10 and id < 2000"), 1, 0);
    at(10);
    tb->find(table::findForward);
    checkLoop(10, 2000);
    at(1999);
    tb->find(table::findBackward);
    int i = 1999;
    for (; i >= 10 && tb->stat() == 0; --i, tb->findPrev(true))
        if (id() != i) break;
    BOOST_TEST(i == 9);
    at(2000);
    tb->find(table::findForward);
    BOOST_TEST(tb->stat() == 9);
    // Positioned by a seek, the filter goes on after the record sought.
    tb->setFilter(_T("id >= 10 and id < 2000"), 1, 0);
    at(10);
    tb->seekGreater(true);
    BOOST_TEST(id() == 10);
    tb->findNext(true);
    checkLoop(11, 2000);
}

BOOST_AUTO_TEST_CASE(conditions_limits_rejects_and_selections_match_plain_sql)
{
    // A condition on a field that is not the key, over a secondary key
    // with duplicates and nulls.
    tb->setKeyNum(1);
    tb->setFilter(_T("grp = 3 or grp = 5"), 0, 0);
    tb->clearBuffer(defaultNull);
    tb->setFVNull((short)2, true);
    tb->find(table::findForward);
    BOOST_TEST(readOn() == plainIds("grp = 3 OR grp = 5", "grp, id"));
    tb->setFilter(_T("grp < 2"), 0, 0);
    tb->findLast();
    std::string back;
    for (; tb->stat() == 0; tb->findPrev(true)) back = std::to_string(id()) + (back.empty() ? "" : ",") + back;
    BOOST_TEST(back == plainIds("grp < 2", "grp, id"));

    // A limit of 5 records per request: the read goes on request after
    // request from where the last one stopped.
    tb->setKeyNum(0);
    query q;
    q.queryString(_T("id > 100 and grp = 2")).reject(0).limit(5);
    tb->setQuery(&q);
    BOOST_TEST(tb->stat() == 0);
    at(1);
    tb->find(table::findForward);
    BOOST_TEST(readOn() == plainIds("id > 100 AND grp = 2"));

    // A reject count: the read ends after that many records in a row did
    // not match.
    q.reset();
    q.queryString(_T("grp = 4")).reject(3);
    tb->setQuery(&q);
    at(4);
    tb->find(table::findForward);
    std::string got = readOn();
    BOOST_TEST(got == "4");      // 5, 6 and 7 do not match
    BOOST_TEST(tb->stat() == 9);
    q.reject(0);
    tb->setQuery(&q);
    at(1);
    tb->find(table::findForward);
    BOOST_TEST(readOn() == plainIds("grp = 4"));

    // A limit on the key's field ends the read where no later record can
    // match it (64); with "or" nothing is known, the read goes to the end.
    q.reset();
    q.queryString(_T("id < 20 and grp <> 3")).reject(0);
    tb->setQuery(&q);
    at(1);
    tb->find(table::findForward);
    BOOST_TEST(tb->statReasonOfFind() == 64);
    BOOST_TEST(readOn() == plainIds("id < 20 AND grp <> 3"));
    q.reset();
    q.queryString(_T("id < 20 or id = 1500")).reject(0);
    tb->setQuery(&q);
    at(1);
    tb->find(table::findForward);
    BOOST_TEST(tb->statReasonOfFind() == 9);
    BOOST_TEST(readOn() == plainIds("id < 20 OR id = 1500"));
    // Backward, from a seek, the record sought included.
    tb->setFilter(_T("id > 100 and id <= 110"), 0, 10);
    at(110);
    tb->seekLessThan(true);
    BOOST_TEST(id() == 110);
    std::string down;
    for (tb->findPrev(false); tb->stat() == 0; tb->findPrev(true)) down += (down.empty() ? "" : ",") + std::to_string(id());
    BOOST_TEST(down == "110,109,108,107,106,105,104,103,102,101");

    // A field selection: the other fields come back empty.
    q.reset();
    q.select(_T("id"), _T("grp"));
    q.addLogic(_T("name"), _T("="), _T("velund"));
    tb->setQuery(&q);
    BOOST_TEST(tb->stat() == 0);
    at(1);
    tb->find(table::findForward);
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(id() == 1);
    BOOST_TEST(tb->getFVint((short)2) == 1);
    BOOST_TEST(u8(tb->getFVstr((short)1)) == "");
    tb->findNext(true);
    BOOST_TEST(tb->stat() == 9);

    // A selection with a null field in it.
    q.reset();
    q.select(_T("grp"), _T("id"));
    q.addLogic(_T("id"), _T("<="), _T("22"));
    q.addLogic(_T("and"), _T("id"), _T(">="), _T("21"));
    tb->setQuery(&q);
    at(21);
    tb->find(table::findForward);
    BOOST_TEST(!tb->getFVNull((short)2));
    tb->findNext(true);
    BOOST_TEST(id() == 22);
    BOOST_TEST(tb->getFVNull((short)2));
}

// Rows tested while they go into the answer: the fields the terms read
// (a null one among them, one behind the variable-length name) and the
// fields they do not read come back as plain SQL has them, for answers
// that end full, at a reject count or at the end, and the read goes on
// from the last row examined, rejected or not.
BOOST_AUTO_TEST_CASE(tested_rows_keep_every_field_and_null)
{
    const struct
    {
        const char* what;
        std::function<void(query&)> terms;
        std::string where;
        unsigned short reject;
        unsigned short limit;
        int from = 1;
    } cases[] = {
        {"a null test", [](query& q) { q.whereIsNull(_T("grp")); }, "grp IS NULL", 0, 0},
        {"a null test or a value", [](query& q) { q.whereIsNull(_T("grp")).or_(_T("grp"), _T("="), 3); },
         "grp IS NULL OR grp = 3", 0, 7},
        {"a value behind the name", [](query& q) { q.where(_T("grp"), _T("<"), 2); }, "grp < 2", 0, 5},
        {"the name", [](query& q) { q.where(_T("name"), _T(">="), _T("1990")); }, "name >= '1990'", 0, 3},
        {"not null and a key range", [](query& q) { q.whereIsNotNull(_T("grp")).and_(_T("id"), _T("<="), 40); },
         "grp IS NOT NULL AND id <= 40", 0, 4},
        {"a reject count", [](query& q) { q.where(_T("grp"), _T("="), 4); }, "", 2, 0, 4},
    };
    tb->setKeyNum(0);
    for (const auto& c : cases)
        BOOST_TEST_CONTEXT(c.what)
        {
            query q;
            c.terms(q);
            q.reject(c.reject);
            if (c.limit) q.limit(c.limit);
            tb->setQuery(&q);
            BOOST_REQUIRE(tb->stat() == 0);
            at(c.from);
            tb->find(table::findForward);
            std::string got;
            for (; tb->stat() == 0; tb->findNext(true))
                got += (got.empty() ? "" : ",") + std::to_string(id()) + ":" + u8(tb->getFVstr((short)1)) + ":" +
                       (tb->getFVNull((short)2) ? std::string("N") : std::to_string(tb->getFVint((short)2)));
            // With a reject count of 2 the read from 4 ends at 5 and 6,
            // behind its first match.
            const std::string want =
                c.where.empty() ? std::string("4:4:4")
                                : sqlValue("SELECT GROUP_CONCAT(CONCAT(id, ':', name, ':', IFNULL(grp, 'N')) ORDER BY id) "
                                           "FROM `" + name + "`.`user` WHERE " + c.where);
            BOOST_TEST(got == want);
        }
}

// A read that goes on gets the rows behind each answer sent ahead by the
// server, with a filter and without one (whose rows go straight into the
// answer), in small answers and in answers large enough that the rows after
// the first one are asked for before the client asks (the second time, the
// first statement of the read takes them with its own). Work on the same
// connection between two answers (a write and a read through another
// handle, a transaction) goes first, and the read goes on where it was,
// seeing what was written.
BOOST_AUTO_TEST_CASE(a_read_goes_on_after_other_work_between_its_answers)
{
    tablePtr other(db->openTable(_T("user"), 0, true));
    BOOST_REQUIRE(other.tb);
    auto insert = [&](int v) {
        other->clearBuffer(defaultNull);
        other->setFV((short)0, v);
        other->insert();
        BOOST_TEST(other->stat() == 0);
    };
    int added = 5000;
    for (const int answer : {50, 1200, 1200})
    {
        for (const bool filtered : {true, false})
        {
            BOOST_TEST_CONTEXT("filtered " << filtered << ", answers of " << answer)
            {
                added += 1000;
                query q;
                if (filtered) q.queryString(_T("id > 0"));
                else q.all();
                q.reject(0).limit((unsigned short)answer);
                tb->setQuery(&q);
                at(1);
                tb->find(table::findForward);
                std::vector<int> ids;
                while (tb->stat() == 0 && ids.size() < 3000)
                {
                    ids.push_back(id());
                    if (ids.size() == 160) insert(added);
                    if (ids.size() == 260)
                    {
                        other->clearBuffer(defaultNull);
                        other->setFV((short)0, 7);
                        other->seek();
                        BOOST_TEST(other->stat() == 0);
                        BOOST_TEST(other->getFVint((short)2) == 0);
                    }
                    if (ids.size() == 420)
                    {
                        db->beginTrn();
                        insert(added + 1);
                        db->endTrn();
                        BOOST_TEST(db->stat() == 0);
                    }
                    tb->findNext(true);
                }
                BOOST_TEST(tb->stat() == 9);
                std::vector<int> expected;
                for (int i = 1; i <= RECORDS; ++i) expected.push_back(i);
                // The records the earlier passes added.
                for (int a = 6000; a < added; a += 1000)
                {
                    expected.push_back(a);
                    expected.push_back(a + 1);
                }
                expected.push_back(added);
                expected.push_back(added + 1);
                BOOST_TEST(ids == expected, boost::test_tools::per_element());
            }
        }
    }
}

BOOST_AUTO_TEST_CASE(lists_of_key_values)
{
    queryBase q;
    q.addSeekKeyValue(_T("10"), true);
    tb->clearBuffer(defaultNull);
    tb->setQuery(&q);
    BOOST_TEST(tb->stat() == 0);
    tb->setKeyNum(10);
    tb->find(table::findForward);
    BOOST_TEST(tb->stat() == 6);
    tb->setKeyNum(0);
    q.reset();
    for (const char* v : {"10", "300000", "50", "-1", "80", "1500"}) q.addSeekKeyValue(T(v).c_str());
    tb->setQuery(&q);
    BOOST_TEST(tb->stat() == 0);
    tb->find(table::findForward);
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(id() == 10);
    tb->findNext(true);
    BOOST_TEST(tb->stat() == 4);
    BOOST_TEST(tb->fields().isInvalidRecord());
    _TCHAR text[1024];
    tb->keyValueDescription(text, 1024);
    BOOST_TEST(u8(text) == "table:user\nstat:4\nid = 300000\n");
    tb->findNext(true);
    BOOST_TEST(id() == 50);
    tb->findNext(true);
    BOOST_TEST(tb->stat() == 4);
    tb->findNext(true);
    BOOST_TEST(id() == 80);
    tb->findNext(true);
    BOOST_TEST(id() == 1500);
    tb->findNext(true);
    BOOST_TEST(tb->stat() == 9);

    // A long list keeps its order, with every field and with one.
    q.reset();
    for (int i = 1000; i >= 1; --i) q.addSeekKeyValue(T(std::to_string(i).c_str()).c_str(), i == 1000);
    for (int pass = 0; pass < 2; ++pass)
    {
        if (pass) q.addField(_T("id"));
        tb->setQuery(&q);
        int n = 0;
        for (tb->find(table::findForward); tb->stat() == 0; tb->findNext(true))
        {
            if (id() != 1000 - n) break;
            ++n;
        }
        BOOST_TEST(n == 1000);
        BOOST_TEST(tb->stat() == 9);
    }

    // A key with duplicates: every record of each value, in key order.
    tb->setKeyNum(1);
    q.reset();
    q.addSeekKeyValue(_T("6"), true);
    q.addSeekKeyValue(_T("100"));
    q.addSeekKeyValue(_T("2"));
    tb->setQuery(&q);
    std::string got;
    int missing = 0;
    for (tb->find(table::findForward); tb->stat() == 0 || tb->stat() == 4; tb->findNext(true))
        if (tb->stat() == 4) ++missing;
        else got += (got.empty() ? "" : ",") + std::to_string(id());
    BOOST_TEST(got == plainIds("grp = 6", "id") + "," + plainIds("grp = 2", "id"));
    BOOST_TEST(missing == 1);
}

BOOST_AUTO_TEST_CASE(filters_prepared_on_the_client_and_on_the_server)
{
    query q;
    q.queryString(_T("id >= ? and id < ?")).reject(1).limit(0);
    filter_ptr stmt = tb->prepare(&q, false);
    BOOST_REQUIRE(stmt);
    const _TCHAR* values[11];
    int n = makeSupplyValues(values, 2, _T("10"), _T("200"));
    BOOST_TEST(!supplyValues(stmt, values, n - 1));
    BOOST_TEST(supplyValues(stmt, values, n));
    at(10);
    tb->find(table::findForward);
    checkLoop(10, 200);
    n = makeSupplyValues(values, 2, _T("100"), _T("1000"));
    supplyValues(stmt, values, n);
    tb->setPrepare(stmt);
    at(100);
    tb->find(table::findForward);
    checkLoop(100, 1000);

    // On the server.
    q.reset();
    q.queryString(_T("id >= ? and id < ?")).reject(0xFFFF).limit(0);
    tb->setKeyNum(10);
    tb->clearBuffer(defaultNull);
    filter_ptr bad = tb->prepare(&q, true);
    BOOST_TEST(tb->stat() == 6);
    tb->setKeyNum(0);
    filter_ptr srv = tb->prepare(&q, true);
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    BOOST_REQUIRE(srv);
    n = makeSupplyValues(values, 2, _T("10"), _T("200"));
    BOOST_TEST(supplyValues(srv, values, n));
    tb->setPrepare(srv);
    BOOST_TEST(tb->stat() == 0);
    at(10);
    tb->find(table::findBackward);
    BOOST_TEST(tb->stat() == 1);
    tb->find(table::findForward);
    checkLoop(10, 200);
    n = makeSupplyValues(values, 2, _T("50"), _T("100"));
    supplyValues(srv, values, n);
    tb->setPrepare(srv);
    at(50);
    tb->seek();
    BOOST_TEST(tb->stat() == 0);
    tb->findNext(false);
    checkLoop(50, 100);
    tb->setPrepare(srv);
    BOOST_TEST(tb->recordCount(false) == 50u);
    q.reset();
    q.queryString(_T("id < ?")).reject(0xFFFF).limit(0);
    filter_ptr srv2 = tb->prepare(&q, true);
    BOOST_REQUIRE(srv2);
    n = makeSupplyValues(values, 1, _T("50"));
    BOOST_TEST(supplyValues(srv2, values, n));
    tb->setPrepare(srv2);
    at(1);
    tb->find(table::findForward);
    checkLoop(1, 50);
    n = makeSupplyValues(values, 2, _T("100"), _T("300"));
    supplyValues(srv, values, n);
    tb->setPrepare(srv);
    at(100);
    tb->find(table::findForward);
    checkLoop(100, 300);
}

BOOST_AUTO_TEST_SUITE_END()

// Null key segments: key lists through a key with the null-key flag, reads
// from a key value whose later segments are null, values that cover only
// the first segment of a key.
BOOST_AUTO_TEST_CASE(null_keys_in_lists_and_ranges)
{
    const std::string name = dbName("qmc_nullkey");
    dbPtr db;
    createAndOpen(db, name);
    dbdef* def = db->dbDef();
    addTable(def, 4, "nullkey", "nullkey", 22)->primaryKeyNum = 0;
    addField(def, 4, 0, "id", ft_autoinc, 4);
    addField(def, 4, 1, "id2", ft_integer, 4)->setNullable(true, true);
    addField(def, 4, 2, "id3", ft_integer, 4)->setNullable(true, true);
    addField(def, 4, 3, "name", ft_myvarchar, 151)->setNullable(true, true);
    addKey(def, 4, 0, {{0, 0x0102}});
    addKey(def, 4, 1, {{1, 0x010B}});
    addKey(def, 4, 2, {{1, 0x0103}, {2, 0x0103}});
    saveTable(def, 4);
    tablePtr tb(db->openTable((short)4, 0, true));
    BOOST_REQUIRE(tb.tb);
    const struct
    {
        int id2, id3;
        const char* name;
    } rows[] = {{1, 1, "test"}, {-1, 2, "test2"}, {3, -1, ""}, {4, -1, "test4"}, {4, 5, nullptr}, {-1, -1, nullptr}};
    for (const auto& r : rows)
    {
        tb->clearBuffer(defaultNull);
        if (r.id2 >= 0) tb->setFV((short)1, r.id2);
        if (r.id3 >= 0) tb->setFV((short)2, r.id3);
        if (r.name) tb->setFV((short)3, T(r.name).c_str());
        BOOST_REQUIRE_EQUAL(tb->insert(), 1);
    }
    auto ids = [&]() {
        std::string r;
        for (; tb->stat() == 0 || tb->stat() == 4; tb->findNext(true))
            r += (r.empty() ? "" : ",") + (tb->stat() == 4 ? std::string("-") : std::to_string(tb->getFVint((short)0)));
        return r;
    };
    // A list through key 1: one row per value, a missing one marked.
    tb->setKeyNum(1);
    query q;
    q.addSeekKeyValue(_T("1"), true);
    q.addSeekKeyValue(_T("2"));
    q.addSeekKeyValue(_T("3"));
    tb->setQuery(&q);
    tb->find(table::findForward);
    BOOST_TEST(ids() == "1,-,3");
    // From (0, null) on key 2: the records whose first segment is null
    // stay out; from (null, null) all come.
    query all;
    all.all().reject(0);
    tb->setQuery(&all);
    tb->setKeyNum(2);
    tb->clearBuffer(defaultNull);
    tb->setFV((short)1, 0);
    tb->setFVNull((short)2, true);
    tb->find(table::findForward);
    BOOST_TEST(ids() == "1,3,4,5");
    tb->clearBuffer(defaultNull);
    tb->setFVNull((short)1, true);
    tb->setFVNull((short)2, true);
    tb->find(table::findForward);
    BOOST_TEST(ids() == "6,2,1,3,4,5");
    // A value that covers the first segment only matches every record with
    // that first segment.
    q.reset();
    q.segmentsForInValue(1);
    q.addSeekKeyValue(_T("4"), true);
    tb->setQuery(&q);
    tb->find(table::findForward);
    BOOST_TEST(ids() == "4,5");
    tb.tb->release();
    tb.tb = nullptr;
    sql().dropDatabase(name);
}

namespace
{

typedef std::vector<unsigned char> image;

// Every record in key order, once by single steps and once by an extended
// read with findNext.
std::pair<std::vector<image>, std::vector<image>> bothRoads(table* tb)
{
    const unsigned int len = tb->tableDef()->recordLen;
    std::pair<std::vector<image>, std::vector<image>> r;
    tb->setKeyNum(0);
    for (tb->seekFirst(); tb->stat() == 0; tb->seekNext())
        r.first.emplace_back((unsigned char*)tb->data(), (unsigned char*)tb->data() + len);
    query q;
    q.all();
    tb->setQuery(&q);
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    tb->seekFirst();
    tb->find(table::findForward);
    for (; tb->stat() == 0; tb->findNext(true))
        r.second.emplace_back((unsigned char*)tb->data(), (unsigned char*)tb->data() + len);
    tb->setQuery(nullptr);
    return r;
}

void checkSame(const std::pair<std::vector<image>, std::vector<image>>& r, size_t rows)
{
    BOOST_REQUIRE_EQUAL(r.first.size(), rows);
    BOOST_REQUIRE_EQUAL(r.second.size(), rows);
    for (size_t i = 0; i < rows; ++i)
        BOOST_TEST(r.first[i] == r.second[i], boost::test_tools::per_element());
}

} // namespace

// The records of an extended read are the ones single reads give, byte for
// byte, for the columns an extended read takes from the result as they come:
// integers of every size, signed and not, also in fields longer or shorter
// than their columns; floats; fixed and varying text and binary values, cut
// to their fields, longer, shorter and null one after another, of more than
// 250 bytes (a longer length in the row); whole rows of nulls, and nulls
// between values and last, in both bytes of a row's null bits.
BOOST_AUTO_TEST_CASE(extended_reads_give_the_records_of_single_reads)
{
    const std::string name = dbName("qmc_rows");
    dbPtr db;
    createAndOpen(db, name);
    const std::string t = "`" + name + "`.`mixed`";
    sql().exec("CREATE TABLE " + t +
               " (id INT NOT NULL PRIMARY KEY, a TINYINT, b SMALLINT UNSIGNED, c MEDIUMINT, d BIGINT UNSIGNED,"
               " e FLOAT, f DOUBLE, g CHAR(5) CHARACTER SET latin1, h BINARY(4), i VARCHAR(10) CHARACTER SET latin1,"
               " j VARBINARY(300), k CHAR(3) CHARACTER SET utf8mb4) ENGINE=InnoDB");
    sql().exec("INSERT INTO " + t + " VALUES"
               " (1, -128, 65535, -8388608, 18446744073709551615, -1.5, 2.25, 'ab', 'xy', 'a long one', REPEAT('z', 299), 'é'),"
               " (2, 127, 0, 8388607, 0, 0, -1e300, 'abcde', 'wxyz', 'short', 'q', 'abc'),"
               " (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
               " (4, -1, 1, -1, 1, 3.5, 0.125, '', '', '', '', ''),"
               " (5, 5, 5, 5, 5, 5, 5, 'x', 'x', 'longer one', REPEAT('y', 260), 'x'),"
               // Nulls between values, in the first and the second byte of
               // a row's null bits, and last.
               " (6, NULL, 6, 6, 6, 6, 6, 'six', 'six!', 'six', 'six', 'six'),"
               " (7, 7, 7, 7, 7, 7, 7, NULL, 'sv', 'seven', REPEAT('s', 255), 's'),"
               " (8, 8, NULL, 8, NULL, 8, NULL, 'e', NULL, 'eight', NULL, 'e'),"
               " (9, 9, 9, 9, 9, 9, 9, 'n', 'n', NULL, 'nine', NULL)");
    db->close();
    BOOST_REQUIRE(db->open(dbUri(name, "").c_str(), 0, 0));
    {
        tablePtr tb(db->openTable(_T("mixed"), 0, true));
        BOOST_REQUIRE(tb.tb);
        checkSame(bothRoads(tb), 9);
        // A column changed on the server under the open table comes as
        // another type: the values still arrive the same.
        sql().exec("ALTER TABLE " + t + " MODIFY a DECIMAL(4,0), MODIFY e DOUBLE");
        checkSame(bothRoads(tb), 9);
    }

    // Members of enumerations and sets arrive as numbers wider than their
    // fields.
    std::string members;
    for (int m = 1; m <= 20; ++m) members += (m > 1 ? ",'m" : "'m") + std::to_string(m) + "'";
    const std::string e = "`" + name + "`.`members`";
    sql().exec("CREATE TABLE " + e + " (id INT NOT NULL PRIMARY KEY, en ENUM('a','b','c'), st SET(" + members +
               ")) ENGINE=InnoDB");
    sql().exec("INSERT INTO " + e + " VALUES (1, 'c', 'm1,m20'), (2, NULL, NULL), (3, 'a', 'm9,m17'), (4, 'b', '')");
    tablePtr tb(db->openTable(_T("members"), 0, true));
    BOOST_REQUIRE(tb.tb);
    BOOST_TEST(+tb->tableDef()->fieldDefs()[2].len == 3);
    checkSame(bothRoads(tb), 4);
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, 1);
    tb->seek();
    BOOST_TEST(tb->getFV64((short)2) == (1 | (1 << 19)));
    tb.take()->release();

    // Nulls in the first column, the bit of the row's null bits behind the
    // two the protocol keeps; the last row's bytes, read with that column
    // taken as a value, would still fill the row.
    const std::string f = "`" + name + "`.`nullfirst`";
    sql().exec("CREATE TABLE " + f + " (n INT NULL, id INT NOT NULL PRIMARY KEY, s VARCHAR(5) CHARACTER SET latin1 NULL,"
               " z INT NULL) ENGINE=InnoDB");
    sql().exec("INSERT INTO " + f + " VALUES (NULL, 1, 'one', 1), (2, 2, NULL, NULL), (NULL, 3, NULL, 3), "
               "(4, 4, 'four', 4), (NULL, 5, CONCAT('abc', CHAR(1), 'e'), 7)");
    tablePtr first(db->openTable(_T("nullfirst"), 0, true));
    BOOST_REQUIRE(first.tb);
    checkSame(bothRoads(first), 5);
    first.take()->release();
    sql().dropDatabase(name);
}

// The rows the server sends for extended reads (counted for a user of
// their own in the server's user statistics): a read asks for no row it
// cannot use, never past its limit, and fetches no row twice.
BOOST_AUTO_TEST_CASE(extended_reads_fetch_only_rows_they_use)
{
    userTableCase data("qmc_rows", 1);
    const int records = 30000;
    sql().exec("INSERT INTO `" + data.name + "`.`user` (id, name, grp) SELECT seq, seq, seq % 7 FROM `" + data.name +
               "`.seq_2_to_" + std::to_string(records));
    const std::string user = std::string("qmc_rows") + buildSuffix();
    const std::string password = "Rows-" + std::to_string(getpid());
    for (const char* host : {"127.0.0.1", "localhost"})
        sql().exec("DROP USER IF EXISTS '" + user + "'@'" + host + "'; CREATE USER '" + user + "'@'" + host +
                   "' IDENTIFIED BY '" + password + "'; GRANT SELECT, CREATE TEMPORARY TABLES, INSERT, DELETE ON `" +
                   data.name + "`.* TO '" + user + "'@'" + host + "'");
    const std::string userStats = sql().value("SELECT @@global.userstat");
    sql().exec("SET GLOBAL userstat = ON");
    {
        const testsupport::mariadbServer& s = wiretest::server();
        const std::string uri = "vrel://" + user + "@" + s.host + ":" + std::to_string(s.port) + "/" + data.name +
                                "?dbfile=test.bdf&pwd=" + password;
        dbPtr db;
        BOOST_REQUIRE(db->open(T(uri.c_str()).c_str(), 0, 0));
        tablePtr tb(db->openTable(_T("user"), 0, true));
        BOOST_REQUIRE(tb.tb);
        tb->setKeyNum(0);
        // The rows sent so far, once whatever the session still reads has
        // ended (a transaction without statements of rows uses the
        // connection).
        auto sent = [&] {
            db->beginTrn();
            db->abortTrn();
            return std::stoll(sql().value("SELECT ROWS_SENT FROM information_schema.USER_STATISTICS WHERE USER = '" +
                                          user + "'"));
        };
        auto readOn = [&](int count) {
            int n = 0;
            for (; tb->stat() == 0 && n < count; ++n)
                if (n + 1 < count) tb->findNext(true);
            return n;
        };

        BOOST_TEST_CONTEXT("find and findNext up to the limit of the first answer, then no more")
        {
            query q;
            q.queryString(_T("id > 0")).reject(0).limit(3000);
            tb->setQuery(&q);
            const long long before = sent();
            tb->clearBuffer(defaultNull);
            tb->setFV((short)0, 1);
            tb->find(table::findForward);
            BOOST_TEST(readOn(3000) == 3000);
            BOOST_TEST(sent() - before == 3000);
        }
        BOOST_TEST_CONTEXT("a read into a record set that stops at its limit")
        {
            activeTable at(db.db, _T("user"));
            recordset rs;
            query q;
            q.all().reject(0xFFFF).limit(10000).stopAtLimit(true);
            const long long before = sent();
            at.index(0).keyValue(1).read(rs, q);
            BOOST_TEST(rs.size() == 10000u);
            BOOST_TEST(sent() - before == 10000);
        }
        BOOST_TEST_CONTEXT("a read that goes on from answer to answer to the end")
        {
            query q;
            q.queryString(_T("id > 0")).reject(0).limit(2000);
            tb->setQuery(&q);
            const long long before = sent();
            tb->clearBuffer(defaultNull);
            tb->setFV((short)0, 1);
            tb->find(table::findForward);
            BOOST_TEST(readOn(records + 1) == records);
            BOOST_TEST(tb->stat() == 9);
            BOOST_TEST(sent() - before == records);
        }
        tb->setQuery(nullptr);
    }
    sql().exec("SET GLOBAL userstat = " + userStats);
    for (const char* host : {"127.0.0.1", "localhost"}) sql().exec("DROP USER '" + user + "'@'" + host + "'");
}
