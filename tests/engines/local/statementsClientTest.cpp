// Statement lists on the local engine: the editing operations of a list,
// the table of lists shared with the server's tests (statementLists.h),
// parameters, and the XML document: saving, loading, earlier class versions
// and damaged documents.

#define BOOST_TEST_MODULE local_statements
#include "clientFixture.h"

#include "../statementLists.h"

#include <zelk/rtl/exception.h>
#include <zelk/rtl/platform.h>

#include <boost/archive/archive_exception.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace clientlocal;
using namespace statementtest;

namespace
{

// The query data on the local engine.
struct people
{
    localDatabase l;
    people()
    {
        for (const tableDesc& t : queryTables())
        {
            std::vector<fieldDesc> fields;
            for (const columnDesc& c : t.columns) fields.push_back({c.name, c.type, c.len});
            std::vector<clientlocal::keyDesc> keys;
            for (const statementtest::keyDesc& k : t.keys)
                keys.push_back({k.columns, (unsigned short)(SEG_CHANGEABLE | (k.duplicates ? SEG_DUPLICATES : 0))});
            BOOST_REQUIRE_EQUAL(l.define(t.number, t.name, fields, keys), 0);
        }
        fillQueryData(l.db);
    }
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

} // namespace

BOOST_FIXTURE_TEST_SUITE(local_statements, people)

BOOST_AUTO_TEST_CASE(lists_run_against_one_record_set) { runListCases(l.db); }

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

// A list of every kind, saved and loaded, runs as before.
BOOST_AUTO_TEST_CASE(saved_and_loaded_lists_run_the_same)
{
    queryStatements qs(l.db);
    qs.id(4).title(_T("t\u00e9tel")).description(_T("d"));
    readStatement* r = addPeopleRead(qs, _T("?"), _T("score > ?"));
    r->alias(_T("name"), _T("who"));
    r->addValue(_T("x"), true);
    qs.addMatchBy()->queryString(_T("grp = ?"));
    addScoreGroupBy(qs);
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
    BOOST_TEST(rows(after, {_T("grp"), _T("total"), _T("n")}) == rows(before, {_T("grp"), _T("total"), _T("n")}));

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

// A file name reaches the file system in the process's ANSI code page in
// both builds, so that both open the same file for the same name.
BOOST_AUTO_TEST_CASE(file_names_in_the_ansi_code_page)
{
    struct nameCase
    {
        unsigned int codePage;
        const char* utf8;
        std::string bytes; // of the file's name
    };
    const std::vector<nameCase> cases = {
        {65001, "liste caf\xC3\xA9", "liste caf\xC3\xA9"},
        {1252, "liste caf\xC3\xA9", "liste caf\xE9"},
        {932, "\xE4\xB8\x80\xE8\xA6\xA7", "\x88\xEA\x97\x97"},
    };
    queryStatements qs(l.db);
    qs.title(_T("named"));
    addPeopleRead(qs, _T("1"), _T("id > 0"));
    const unsigned int saved = zelk::rtl::ansiCodePage();
    testsupport::tempDir dir{"qmstmt"};
    for (const nameCase& c : cases)
    {
        BOOST_TEST_CONTEXT("code page " << c.codePage)
        {
            zelk::rtl::setAnsiCodePage(c.codePage);
            const _tstring name = T((dir.path() + "/").c_str()) + T(c.utf8) + _T(".xml");
            qs.save(name.c_str());
            const std::string onDisk = dir.path() + "/" + c.bytes + ".xml";
            struct stat st;
            BOOST_TEST(::stat(onDisk.c_str(), &st) == 0);
            queryStatements loaded(l.db);
            loaded.load(name.c_str());
            BOOST_TEST(testsupport::U8(loaded.getTitle()) == "named");
            ::unlink(onDisk.c_str());
        }
    }
    zelk::rtl::setAnsiCodePage(saved);

    std::string tooLong(300, 'x');
    BOOST_TEST(!messageOf([&] { qs.save(T(tooLong.c_str()).c_str()); }).empty());
}

// The list of the hand-written documents in statementDocuments/, as this
// build makes it; at version 0 a key value has no null flag.
void buildEarlierList(queryStatements& qs, bool nullKeyValue)
{
    qs.id(12).title(_T("Scores by team")).description(_T("an earlier list"));
    readStatement* r = addPeopleRead(qs, _T("1"), _T("id < 7"));
    if (nullKeyValue) r->addValue(_T("x"), true);
    addTeamJoin(qs, readStatement::opOuterJoin)->alias(_T("tname"), _T("team"));
    readHasMany* h = qs.addHasManyRead();
    h->tableName(_T("people")).index(1);
    h->reject(0xFFFF);
    h->addkeyValueColumn(_T("grp"));
    groupByStatement* g = qs.addGroupBy();
    g->keyField(_T("grp"));
    fieldNames scores, ids;
    scores.addValue(_T("score"));
    ids.addValue(_T("id"));
    g->addFunction(groupByStatement::fsum, scores, _T("total"));
    g->addFunction(groupByStatement::fcount, ids, _T("n")).queryString(_T("score < 5"));
    qs.addOrderBy()->add(_T("total"), false);
    qs.addMatchBy()->queryString(_T("total > 11"));
    qs.addReverseOrder();
}

std::string fileText(const std::string& path)
{
    std::ifstream f(path);
    BOOST_REQUIRE_MESSAGE(f, "cannot read " << path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Documents of earlier class versions: statements without "enabled" load
// enabled; at version 0 a read's "keyFields" become key values that are not
// null, a group function's "targetName" its only target, and a query has no
// direction or stop-at-limit. The version-0 document also carries an older
// archive version in its framing.
BOOST_AUTO_TEST_CASE(documents_of_earlier_versions_load)
{
    const std::string dir = testsupport::sourceDir() + "/tests/engines/local/statementDocuments/";
    struct versionCase
    {
        const char* file;
        bool nullKeyValue;
    };
    for (const versionCase& c : std::vector<versionCase>{{"version1.xml", true}, {"version0.xml", false}})
    {
        BOOST_TEST_CONTEXT(c.file)
        {
            queryStatements expected(l.db);
            buildEarlierList(expected, c.nullKeyValue);
            std::stringstream expectedDoc;
            expected.save(expectedDoc);

            queryStatements loaded(l.db);
            std::stringstream in(fileText(dir + c.file));
            loaded.load(in);
            BOOST_REQUIRE(loaded.size() == 7);
            for (int i = 0; i < loaded.size(); ++i) BOOST_TEST(loaded.get(i)->isEnabled(), "statement " << i);
            // Written again, the list is the one this build makes.
            std::stringstream again;
            loaded.save(again);
            BOOST_TEST(again.str() == expectedDoc.str());

            recordset rs;
            loaded.execute(rs);
            BOOST_TEST(rows(rs, {_T("grp"), _T("total"), _T("n")}) == "2,13,0;1,15,0;");
            BOOST_TEST(loaded.getReadHasMany(loaded.get(2))->recordsets().size() == 6u);
        }
    }
}

// Damaged documents end in the archive exception, with the statements read
// so far deleted; never in a crash, also where Boost itself checks nothing
// (the outermost element's name, class and object ids, null items).
BOOST_AUTO_TEST_CASE(damaged_documents_leave_the_list_empty)
{
    queryStatements qs(l.db);
    qs.title(_T("t")).description(_T("d"));
    addPeopleRead(qs, _T("1"), _T("id > 0"));
    addScoreGroupBy(qs);
    qs.addOrderBy()->add(_T("total"), true);
    qs.addReverseOrder();
    std::stringstream ss;
    qs.save(ss);
    const std::string doc = ss.str();
    auto replaced = [&](const std::string& from, const std::string& to) {
        return std::regex_replace(doc, std::regex(from), to);
    };
    const std::string itemOf = "<item class_id=\"\\d+\" class_name=\"";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"cut short", doc.substr(0, doc.size() / 2)},
        {"cut short in a group's functions", doc.substr(0, doc.find("class_name=\"count\""))},
        {"wrong class name", replaced("\"orderByStatement\"", "\"sortStatement\"")},
        {"an element missing", replaced("<id>0</id>", "")},
        {"elements out of order", replaced("(<title>t</title>)(\\s*)(<description>d</description>)", "$3$2$1")},
        {"an element renamed", replaced("<title>t</title>", "<name>t</name>")},
        {"the list's element renamed", replaced("queryStatements", "statementList")},
        {"a class id out of order", replaced(itemOf + "orderByStatement", "<item class_id=\"99\" class_name=\"orderByStatement")},
        {"an object read twice", replaced("object_id=\"_[1-9]\\d*\">\\s*<enabled>1</enabled>\\s*</item>\\s*</items>",
                                          "object_id_reference=\"_0\"></item></items>")},
        {"a null statement", replaced(itemOf + "reverseOrderStatement[^>]*>[\\s\\S]*?</item>", "<item class_id=\"-1\"></item>")},
        {"a null group function", replaced(itemOf + "count\"[^>]*>[\\s\\S]*?</param>\\s*</item>", "<item class_id=\"-1\"></item>")},
        {"not a document", "garbage"},
    };
    for (const auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.first)
        {
            BOOST_REQUIRE(c.second != doc);
            queryStatements target(l.db);
            target.addReverseOrder();
            std::stringstream in(c.second);
            BOOST_CHECK_THROW(target.load(in), boost::archive::archive_exception);
            BOOST_TEST(target.size() == 0);
        }
    }
}

// The smallest documents of faults found by feeding damaged documents to
// the loader (statementDocuments/damaged/): each ends in the archive
// exception with the list empty; never in a crash, an abort, a leak or an
// object released through the interface of another class (the sanitized
// build shows the last two).
BOOST_AUTO_TEST_CASE(damaged_document_files_leave_the_list_empty)
{
    const std::string dir = testsupport::sourceDir() + "/tests/engines/local/statementDocuments/damaged/";
    const char* const files[] = {
        "noClassIds.xml",              // no element carries a class id
        "closingTagCut.xml",           // the document's closing tag cut short
        "statementEndTagMisspelt.xml", // a statement read whole, its end tag misspelt
        "functionInStatementList.xml", // a group function as a statement
        "statementInFunctionList.xml", // a statement as a group function
        "conditionDoesNotParse.xml",   // a condition with an unknown escape
        "readTypeOutOfRange.xml",      // read type 4
        "classNamedTwice.xml",         // a new class id for a class read before
    };
    for (const char* file : files)
    {
        BOOST_TEST_CONTEXT(file)
        {
            queryStatements target(l.db);
            target.id(5).title(_T("t"));
            target.addReverseOrder();
            const std::string path = dir + file;
            BOOST_CHECK_THROW(target.load(T(path.c_str()).c_str()), boost::archive::archive_exception);
            BOOST_TEST(target.size() == 0);
            BOOST_TEST(target.getId() == 0);
        }
    }
}

// A has-many read ahead of a plain read: the document names the plain
// read's class first as the has-many read's base part, and the plain read
// refers to it there. Such a document loads.
BOOST_AUTO_TEST_CASE(a_class_read_first_as_a_base_part)
{
    queryStatements qs(l.db);
    readHasMany* h = qs.addHasManyRead();
    h->tableName(_T("people")).alias(_T("name"), _T("who"));
    h->addkeyValueColumn(_T("grp"));
    addPeopleRead(qs, _T("1"), _T("id > 0"));
    std::stringstream ss;
    qs.save(ss);
    const std::string doc = ss.str();
    BOOST_REQUIRE(doc.find("<item class_id_reference=") != std::string::npos);

    queryStatements loaded(l.db);
    std::stringstream in(doc);
    loaded.load(in);
    BOOST_TEST(loaded.statementType(0) == 2);
    BOOST_TEST(loaded.statementType(1) == 1);
    std::stringstream again;
    loaded.save(again);
    BOOST_TEST(again.str() == doc);
}

// Conditions that end in an incomplete condition or a lone name are saved
// as they were given: saving a loaded document gives the same document.
BOOST_AUTO_TEST_CASE(incomplete_conditions_save_as_they_were_given)
{
    const std::string doc = fileText(testsupport::sourceDir() + "/tests/engines/local/statementDocuments/incompleteConditions.xml");
    queryStatements qs(l.db);
    std::stringstream in(doc);
    qs.load(in);
    BOOST_REQUIRE(qs.size() == 2);
    const matchByStatement* m = qs.getMatchByStatement(qs.get(0));
    BOOST_REQUIRE(m);
    BOOST_TEST(m->whereTokens() == 2);
    BOOST_TEST(testsupport::U8(m->getWhereToken(1)) == ">pos;");
    BOOST_TEST(qs.getMatchByStatement(qs.get(1))->whereTokens() == 5);
    for (int turn = 0; turn < 2; ++turn)
    {
        std::stringstream out;
        qs.save(out);
        BOOST_TEST(out.str() == doc, "save " << turn);
        std::stringstream again(out.str());
        qs.load(again);
    }
}

BOOST_AUTO_TEST_SUITE_END()
