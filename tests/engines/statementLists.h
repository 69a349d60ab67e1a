#pragma once
// Statement lists run against the same query data on either engine: the
// tables as a description that each engine side defines with its own schema
// helpers, the records, and a table of lists with the rows each leaves in
// the record set. Every list also runs again after a save and a load, and
// must leave the same rows.

#include <statements/queryStatements.h>
#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/db/protocol/vrel/client/table.h>

#include "../support/testSupport.h"

#include <boost/test/unit_test.hpp>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace statementtest
{

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

/* ----- the query data ------------------------------------------------------------ */

struct columnDesc
{
    const char* name;
    unsigned char type;
    unsigned short len;
};
struct keyDesc
{
    std::vector<int> columns;
    bool duplicates;
};
struct tableDesc
{
    short number;
    const char* name;
    std::vector<columnDesc> columns;
    std::vector<keyDesc> keys;
};

// people: id (key 0), name, grp (key 1, duplicates), score; ids 1 to 11 with
// the name by id % 4, grp = id % 3 and score = 10 - id.
// teams: code (key 0), tname; codes 0 and 1 only, so that the people of
// group 2 have no team.
inline const std::vector<tableDesc>& queryTables()
{
    static const std::vector<tableDesc> tables = {
        {1, "people",
         {{"id", ft_integer, 4}, {"name", ft_myvarchar, 4 * 12 + 1}, {"grp", ft_integer, 4}, {"score", ft_integer, 4}},
         {{{0}, false}, {{2}, true}}},
        {2, "teams", {{"code", ft_integer, 4}, {"tname", ft_myvarchar, 4 * 12 + 1}}, {{{0}, false}}},
    };
    return tables;
}

// The records, into the tables the engine side has defined.
inline void fillQueryData(database* db)
{
    table* people = db->openTable(_T("people"), 0, true);
    BOOST_REQUIRE_MESSAGE(people, "people: " << db->stat());
    const char* names[] = {"ann", "bob", "carl", "dora"};
    for (int id = 1; id <= 11; ++id)
    {
        people->clearBuffer(defaultNull);
        people->setFV(_T("id"), id);
        people->setFV(_T("name"), testsupport::T(names[id % 4]).c_str());
        people->setFV(_T("grp"), id % 3);
        people->setFV(_T("score"), 10 - id);
        people->insert();
        BOOST_REQUIRE_EQUAL(people->stat(), 0);
    }
    people->release();
    table* teams = db->openTable(_T("teams"), 0, true);
    BOOST_REQUIRE_MESSAGE(teams, "teams: " << db->stat());
    for (int code = 0; code < 2; ++code)
    {
        teams->clearBuffer(defaultNull);
        teams->setFV(_T("code"), code);
        teams->setFV(_T("tname"), testsupport::T(("t" + std::to_string(code)).c_str()).c_str());
        teams->insert();
        BOOST_REQUIRE_EQUAL(teams->stat(), 0);
    }
    teams->release();
}

/* ----- reading what a list left -------------------------------------------------- */

// The rows as "v1,v2,...;" with the named columns, "NULL" for a null field.
inline std::string rows(recordset& rs, const std::vector<const _TCHAR*>& columns)
{
    std::string s;
    for (size_t i = 0; i < rs.size(); ++i)
    {
        fieldsBase& r = rs[(unsigned int)i];
        for (size_t c = 0; c < columns.size(); ++c)
        {
            field f = r[columns[c]];
            s += (c ? "," : "") + (f.isNull() ? std::string("NULL") : testsupport::U8(f.c_str()));
        }
        s += ";";
    }
    return s;
}

// The ids of every child record set of the list's has-many reads, a set
// ended by "|".
inline std::string childIds(queryStatements& qs)
{
    std::string s;
    for (int i = 0; i < qs.size(); ++i)
        if (readHasMany* h = qs.getReadHasMany(qs.get(i)))
            for (auto& child : h->recordsets()) s += rows(*child, {_T("id")}) + "|";
    return s;
}

struct recorder : executeListner
{
    std::vector<int> types;
    void onExecuted(executable* e, recordset&) override { types.push_back(e->typeID()); }
};

/* ----- the lists ----------------------------------------------------------------- */

// A read of people from the key value along key 0 with the condition.
inline readStatement* addPeopleRead(queryStatements& qs, const _TCHAR* key, const _TCHAR* cond)
{
    readStatement* r = qs.addRead(readStatement::opRead);
    r->tableName(_T("people")).index(0);
    r->addValue(key, false);
    r->queryString(cond).reject(0xFFFF);
    return r;
}

// The team of each row, joined through its group.
inline readStatement* addTeamJoin(queryStatements& qs, readStatement::eReadType type)
{
    readStatement* r = qs.addRead(type);
    r->tableName(_T("teams")).index(0);
    r->addValue(_T("grp"), false);
    r->select(_T("tname"));
    return r;
}

// A group-by on grp with the sum of the scores as "total" and the count of
// the rows as "n".
inline groupByStatement* addScoreGroupBy(queryStatements& qs)
{
    groupByStatement* g = qs.addGroupBy();
    g->keyField(_T("grp"));
    fieldNames scores;
    scores.addValue(_T("score"));
    g->addFunction(groupByStatement::fsum, scores, _T("total"));
    g->addFunction(groupByStatement::fcount, fieldNames(), _T("n"));
    return g;
}

struct listCase
{
    const char* what;
    std::function<void(queryStatements&)> build;
    std::vector<_tstring> params;
    std::vector<const _TCHAR*> columns;
    std::string expected;
    std::vector<int> reported; // the typeIDs the listener saw
    std::string children = {}; // childIds after the run
};

inline const std::vector<listCase>& listCases()
{
    static const std::vector<listCase> cases = {
        {"plain read from a key value",
         [](queryStatements& qs) { addPeopleRead(qs, _T("8"), _T("id > 0")); },
         {}, {_T("id")}, "8;9;10;11;", {0}},
        {"parameters in list order: key value, then condition",
         [](queryStatements& qs) { addPeopleRead(qs, _T("?"), _T("score > ?")); },
         {_T("3"), _T("5")}, {_T("id")}, "3;4;", {0}},
        {"join: rows without a team are dropped",
         [](queryStatements& qs) {
             addPeopleRead(qs, _T("1"), _T("id < 7"));
             addTeamJoin(qs, readStatement::opJoin);
         },
         {}, {_T("id"), _T("tname")}, "1,t1;3,t0;4,t1;6,t0;", {0, 0}},
        {"outer join: rows without a team stay, their team null",
         [](queryStatements& qs) {
             addPeopleRead(qs, _T("1"), _T("id < 7"));
             addTeamJoin(qs, readStatement::opOuterJoin);
         },
         {}, {_T("id"), _T("tname")}, "1,t1;2,NULL;3,t0;4,t1;5,NULL;6,t0;", {0, 0}},
        {"has-many: one child set per row, read by its group",
         [](queryStatements& qs) {
             addPeopleRead(qs, _T("1"), _T("id < 4"));
             readHasMany* h = qs.addHasManyRead();
             h->tableName(_T("people")).index(1);
             h->reject(0xFFFF);
             h->addkeyValueColumn(_T("grp"));
         },
         {}, {_T("id")}, "1;2;3;", {0, 1}, "1;4;7;10;|2;5;8;11;|3;6;9;|"},
        {"order-by then reverse",
         [](queryStatements& qs) {
             addPeopleRead(qs, _T("1"), _T("grp = 1"));
             qs.addOrderBy()->add(_T("name"), true);
             qs.addReverseOrder();
         },
         {}, {_T("id")}, "7;10;1;4;", {0, 3, 4}},
        {"match-by takes the parameter after the read's",
         [](queryStatements& qs) {
             addPeopleRead(qs, _T("?"), _T("id > 0"));
             qs.addMatchBy()->queryString(_T("grp = ?"));
         },
         {_T("5"), _T("2")}, {_T("id")}, "5;8;11;", {0, 5}},
        {"a disabled statement neither runs nor reports",
         [](queryStatements& qs) {
             addPeopleRead(qs, _T("9"), _T("id > 0"));
             qs.addReverseOrder()->setEnabled(false);
         },
         {}, {_T("id")}, "9;10;11;", {0}},
        {"group-by with a sum and a conditional count",
         [](queryStatements& qs) {
             addPeopleRead(qs, _T("1"), _T("id > 0"));
             addScoreGroupBy(qs)->function(1).queryString(_T("score < ?"));
         },
         {_T("5")}, {_T("grp"), _T("total"), _T("n")}, "0,12,2;1,18,2;2,14,2;", {0, 2}},
    };
    return cases;
}

// Runs every list of the table on db twice (nothing may keep state between
// runs), then once more after a save and a load into a new list.
inline void runListCases(database* db)
{
    for (const listCase& c : listCases())
    {
        BOOST_TEST_CONTEXT(c.what)
        {
            queryStatements qs(db);
            c.build(qs);
            for (int run = 0; run < 2; ++run)
            {
                recordset rs;
                recorder rec;
                qs.execute(rs, &c.params, &rec);
                BOOST_TEST(rows(rs, c.columns) == c.expected, "run " << run);
                BOOST_TEST(rec.types == c.reported, boost::test_tools::per_element());
                BOOST_TEST(childIds(qs) == c.children);
            }

            std::stringstream doc;
            qs.save(doc);
            queryStatements loaded(db);
            std::stringstream in(doc.str());
            loaded.load(in);
            BOOST_TEST(loaded.size() == qs.size());
            recordset rs;
            loaded.execute(rs, &c.params);
            BOOST_TEST(rows(rs, c.columns) == c.expected, "after loading");
            BOOST_TEST(childIds(loaded) == c.children);
            std::stringstream again;
            loaded.save(again);
            BOOST_TEST(again.str() == doc.str());
        }
    }
}

} // namespace statementtest
