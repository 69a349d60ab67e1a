// Statement lists on the local engine: the editing operations of a list and
// lists of reads, has-many reads, group-bys, order-bys, match-bys and
// reverses run against one record set, with parameters and a listener.

#define BOOST_TEST_MODULE local_statements
#include "clientFixture.h"

#include <statements/queryStatements.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/rtl/exception.h>

#include <boost/archive/archive_exception.hpp>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace clientlocal;

namespace
{

// The people table with ids 1 to 11: name by id % 4, grp = id % 3,
// score = 10 - id.
struct people
{
    localDatabase l;
    people()
    {
        BOOST_REQUIRE_EQUAL(l.define(1, "people", PEOPLE_FIELDS, PEOPLE_KEYS), 0);
        tableRef t(l.open("people"));
        const char* names[] = {"ann", "bob", "carl", "dora"};
        for (int id = 1; id <= 11; ++id)
            BOOST_REQUIRE_EQUAL(insertPerson(t.t, {id, names[id % 4], id % 3, 10 - id, "n", "Oslo"}), 0);
    }
};

std::vector<int> column(recordset& rs, const _TCHAR* name)
{
    std::vector<int> v;
    for (size_t i = 0; i < rs.size(); ++i) v.push_back(rs[(unsigned int)i][name].i());
    return v;
}

struct recorder : executeListner
{
    std::vector<int> types;
    void onExecuted(executable* e, recordset&) override { types.push_back(e->typeID()); }
};

std::string messageOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const zelk::rtl::exception& e)
    {
        return testsupport::U8(zelk::rtl::exceptionMessage(e));
    }
    return "";
}

// A read of people from the key value along key 0 with the condition.
readStatement* addPeopleRead(queryStatements& qs, const _TCHAR* key, const _TCHAR* cond)
{
    readStatement* r = qs.addRead(readStatement::opRead);
    r->tableName(_T("people")).index(0);
    r->addValue(key, false);
    r->queryString(cond).reject(0xFFFF);
    return r;
}

} // namespace

BOOST_FIXTURE_TEST_SUITE(local_statements, people)

BOOST_AUTO_TEST_CASE(editing_a_list)
{
    queryStatements qs(l.db);
    qs.id(7).title(_T("t")).description(_T("d"));
    readStatement* a = qs.addRead(readStatement::opJoin);
    readHasMany* b = qs.addHasManyRead();
    groupByStatement* c = qs.addGroupBy();
    orderByStatement* d = qs.addOrderBy();
    matchByStatement* e = qs.addMatchBy();
    reverseOrderStatement* f = qs.addReverseOrder();
    BOOST_TEST(a->getReadType() == readStatement::opJoin);
    BOOST_TEST(b->getReadType() == readStatement::opRead);

    // In list order: read, has-many, group-by, order-by, match-by, reverse.
    const std::vector<int> statementTypes = {1, 2, 3, 4, 5, 6};
    const std::vector<int> typeIDs = {0, 1, 2, 3, 5, 4};
    for (int i = 0; i < qs.size(); ++i)
    {
        BOOST_TEST_CONTEXT("statement " << i)
        {
            BOOST_TEST(qs.statementType(i) == statementTypes[(size_t)i]);
            BOOST_TEST(qs.get(i)->typeID() == typeIDs[(size_t)i]);
        }
    }
    BOOST_TEST(qs.getReadStatement(qs.get(1)) == b);
    BOOST_TEST(qs.getReadHasMany(qs.get(0)) == nullptr);
    BOOST_TEST(qs.getGroupByStatement(qs.get(2)) == c);
    BOOST_TEST(qs.getOrderByStatement(qs.get(2)) == nullptr);
    BOOST_TEST(qs.getMatchByStatement(qs.get(4)) == e);
    BOOST_TEST(qs.getReverseOrderStatement(qs.get(5)) == f);

    // A B C D -> move(0, 2) -> B C A D.
    qs.move(0, 2);
    BOOST_TEST(qs.get(0) == b);
    BOOST_TEST(qs.get(1) == c);
    BOOST_TEST(qs.get(2) == a);
    BOOST_TEST(qs.get(3) == d);

    qs.pop_back();
    BOOST_TEST(qs.size() == 5);
    f->release();

    // A reset read keeps where and how it reads.
    a->databaseUri(_T("x")).tableName(_T("people")).index(2).option(3);
    a->alias(_T("name"), _T("who"));
    a->addValue(_T("1"), false);
    a->queryString(_T("id = 1"));
    a->reset();
    BOOST_TEST(a->aliasCount() == 0);
    BOOST_TEST(a->fieldValues::count() == 0);
    BOOST_TEST(a->whereTokens() == 0);
    BOOST_TEST(testsupport::U8(a->getDatabaseUri()) == "x");
    BOOST_TEST(testsupport::U8(a->getTableName()) == "people");
    BOOST_TEST(a->getIndex() == 2);
    BOOST_TEST(a->getOption() == 3);
    BOOST_TEST(a->getReadType() == readStatement::opJoin);

    fieldNames none;
    groupFuncBase& n = c->addFunction(groupByStatement::fcount, none, _T("n"));
    BOOST_TEST(testsupport::U8(n.resultName()) == "n");
    BOOST_TEST(n.targetNames().count() == 0);
    BOOST_TEST(!messageOf([&] { c->addFunction((groupByStatement::eFunc)7, none, _T("x")); }).empty());
    BOOST_TEST(c->size() == 1);

    qs.clear();
    BOOST_TEST(qs.size() == 0);
    BOOST_TEST(qs.getId() == 0);
    BOOST_TEST(testsupport::U8(qs.getTitle()).empty());
    BOOST_TEST(testsupport::U8(qs.getDescription()).empty());
}

BOOST_AUTO_TEST_CASE(lists_run_against_one_record_set)
{
    typedef std::function<void(queryStatements&)> builder;
    struct listCase
    {
        const char* what;
        builder build;
        std::vector<_tstring> params;
        const _TCHAR* column;
        std::vector<int> expected;
        std::vector<int> reported; // the typeIDs the listener saw
    };
    const std::vector<listCase> cases = {
        {"plain read from a key value",
         [](queryStatements& qs) { addPeopleRead(qs, _T("8"), _T("id > 0")); },
         {}, _T("id"), {8, 9, 10, 11}, {0}},
        {"parameters in list order: key value, then condition",
         [](queryStatements& qs) { addPeopleRead(qs, _T("?"), _T("score > ?")); },
         {_T("3"), _T("5")}, _T("id"), {3, 4}, {0}},
        {"order-by then reverse",
         [](queryStatements& qs) {
             addPeopleRead(qs, _T("1"), _T("grp = 1"));
             qs.addOrderBy()->add(_T("name"), true);
             qs.addReverseOrder();
         },
         {}, _T("id"), {7, 10, 1, 4}, {0, 3, 4}},
        {"match-by takes the parameter after the read's",
         [](queryStatements& qs) {
             addPeopleRead(qs, _T("?"), _T("id > 0"));
             qs.addMatchBy()->queryString(_T("grp = ?"));
         },
         {_T("5"), _T("2")}, _T("id"), {5, 8, 11}, {0, 5}},
        {"a disabled statement neither runs nor reports",
         [](queryStatements& qs) {
             addPeopleRead(qs, _T("9"), _T("id > 0"));
             qs.addReverseOrder()->setEnabled(false);
         },
         {}, _T("id"), {9, 10, 11}, {0}},
        {"group-by with a conditional count",
         [](queryStatements& qs) {
             addPeopleRead(qs, _T("1"), _T("id > 0"));
             groupByStatement* g = qs.addGroupBy();
             g->keyField(_T("grp"));
             fieldNames none;
             g->addFunction(groupByStatement::fcount, none, _T("n")).queryString(_T("score < ?"));
         },
         {_T("5")}, _T("n"), {2, 2, 2}, {0, 2}},
    };
    for (const listCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.what)
        {
            queryStatements qs(l.db);
            c.build(qs);
            recordset rs;
            recorder rec;
            qs.execute(rs, &c.params, &rec);
            BOOST_TEST(column(rs, c.column) == c.expected, boost::test_tools::per_element());
            BOOST_TEST(rec.types == c.reported, boost::test_tools::per_element());
            // A second run gives the same: nothing keeps state between runs.
            recordset again;
            qs.execute(again, &c.params, nullptr);
            BOOST_TEST(column(again, c.column) == c.expected, boost::test_tools::per_element());
        }
    }
}

BOOST_AUTO_TEST_CASE(too_few_parameters_and_too_many_keys)
{
    queryStatements qs(l.db);
    addPeopleRead(qs, _T("?"), _T("score > ?"));
    qs.addMatchBy()->queryString(_T("grp = ?"));
    recordset rs;
    const std::vector<_tstring> two = {_T("1"), _T("2")};
    BOOST_TEST(messageOf([&] { qs.execute(rs, &two); }) == "Too few values for prepair.");
    BOOST_TEST(messageOf([&] { qs.execute(rs, nullptr); }) == "Too few values for prepair.");

    queryStatements nine(l.db);
    readStatement* r = addPeopleRead(nine, _T("1"), _T("id > 0"));
    for (int i = 0; i < 8; ++i) r->addValue(_T("1"), false);
    BOOST_TEST(!messageOf([&] { nine.execute(rs); }).empty());

    queryStatements sorts(l.db);
    orderByStatement* o = sorts.addOrderBy();
    for (int i = 0; i < 9; ++i) o->add(_T("id"), true);
    BOOST_TEST(messageOf([&] { sorts.execute(rs); }) == "orderBy:Too many keys");
}

BOOST_AUTO_TEST_CASE(has_many_reads_one_set_per_row)
{
    queryStatements qs(l.db);
    addPeopleRead(qs, _T("1"), _T("id < 4"));
    readHasMany* h = qs.addHasManyRead();
    h->tableName(_T("people")).index(2);
    h->reject(0xFFFF);
    h->addkeyValueColumn(_T("grp"));
    recordset rs;
    qs.execute(rs);
    BOOST_TEST(column(rs, _T("id")) == (std::vector<int>{1, 2, 3}), boost::test_tools::per_element());
    BOOST_REQUIRE(h->recordsets().size() == 3);
    const std::vector<int> grps = {1, 2, 0};
    for (size_t i = 0; i < 3; ++i)
    {
        recordset& child = *h->recordsets()[i];
        BOOST_TEST_CONTEXT("row " << i)
        {
            BOOST_TEST(child.size() > 0);
            for (int g : column(child, _T("grp"))) BOOST_TEST(g == grps[i]);
        }
    }
}

// A list of every kind, saved and loaded, runs as before.
BOOST_AUTO_TEST_CASE(saved_and_loaded_lists_run_the_same)
{
    queryStatements qs(l.db);
    qs.id(4).title(_T("t\u00e9tel")).description(_T("d"));
    readStatement* r = addPeopleRead(qs, _T("?"), _T("score > ?"));
    r->alias(_T("name"), _T("who"));
    r->addValue(_T("x"), true);
    qs.addMatchBy()->queryString(_T("grp = ?"));
    groupByStatement* g = qs.addGroupBy();
    g->keyField(_T("grp"));
    fieldNames targets;
    targets.addValue(_T("score"));
    g->addFunction(groupByStatement::fsum, targets, _T("total"));
    g->addFunction(groupByStatement::fcount, fieldNames(), _T("n"));
    qs.addOrderBy()->add(_T("total"), false);
    qs.addReverseOrder()->setEnabled(false);

    std::stringstream ss;
    qs.save(ss);
    const std::string doc = ss.str();
    for (const char* key : {"\"readStatement\"", "\"groupByStatement\"", "\"sum\"", "\"count\"",
                            "<keyValues", "<alias_count>1</alias_count>", "t\xc3\xa9tel"})
        BOOST_TEST_CONTEXT(key) { BOOST_TEST(doc.find(key) != std::string::npos); }

    const std::vector<_tstring> params = {_T("1"), _T("9"), _T("0")};
    recordset before;
    qs.execute(before, &params);

    queryStatements loaded(l.db);
    loaded.addReverseOrder();
    std::stringstream in(doc);
    loaded.load(in);
    BOOST_TEST(loaded.size() == 5);
    BOOST_TEST(loaded.getId() == 4);
    BOOST_TEST(testsupport::U8(loaded.getTitle()) == "t\xc3\xa9tel");
    BOOST_TEST(!loaded.get(4)->isEnabled());
    const readStatement* lr = loaded.getReadStatement(loaded.get(0));
    BOOST_REQUIRE(lr);
    BOOST_TEST(lr->aliasCount() == 1);
    BOOST_TEST(lr->fieldValues::count() == 2);
    BOOST_TEST(lr->isNull(1));
    recordset after;
    loaded.execute(after, &params);
    BOOST_TEST(column(after, _T("total")) == column(before, _T("total")), boost::test_tools::per_element());
    BOOST_TEST(column(after, _T("n")) == column(before, _T("n")), boost::test_tools::per_element());

    std::stringstream again;
    loaded.save(again);
    BOOST_TEST(again.str() == doc);

    // A file is the owner's only.
    testsupport::tempDir dir{"qmstmt"};
    const std::string path = dir.path() + "/list.xml";
    qs.save(T(path.c_str()).c_str());
    struct stat st;
    BOOST_REQUIRE(::stat(path.c_str(), &st) == 0);
    BOOST_TEST((st.st_mode & 0777) == 0600);
    queryStatements fromFile(l.db);
    fromFile.load(T(path.c_str()).c_str());
    std::stringstream third;
    fromFile.save(third);
    BOOST_TEST(third.str() == doc);
}

BOOST_AUTO_TEST_CASE(damaged_documents_leave_the_list_empty)
{
    queryStatements qs(l.db);
    addPeopleRead(qs, _T("1"), _T("id > 0"));
    qs.addOrderBy()->add(_T("id"), true);
    groupByStatement* g = qs.addGroupBy();
    g->keyField(_T("grp"));
    fieldNames none;
    g->addFunction(groupByStatement::fcount, none, _T("n"));
    g->addFunction(groupByStatement::fcount, none, _T("m"));
    std::stringstream ss;
    qs.save(ss);
    const std::string doc = ss.str();
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string d = doc;
        d.replace(d.find(from), from.size(), to);
        return d;
    };
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"cut short", doc.substr(0, doc.size() / 2)},
        {"cut inside a read", doc.substr(0, doc.find("<query"))},
        {"cut inside a group function", doc.substr(0, doc.find("<resultName>"))},
        {"wrong class name", replaced("\"orderByStatement\"", "\"sortStatement\"")},
        {"an element missing", replaced("<id>0</id>", "")},
        {"not a document", "garbage"},
    };
    for (const auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.first)
        {
            queryStatements target(l.db);
            target.addReverseOrder();
            std::stringstream in(c.second);
            BOOST_CHECK_THROW(target.load(in), boost::archive::archive_exception);
            BOOST_TEST(target.size() == 0);
        }
    }
}

BOOST_AUTO_TEST_SUITE_END()
