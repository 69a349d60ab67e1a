// One API on both engines: the same table (a variable-length text field
// before a key field, a text blob), the same records and the same
// operations on the local engine and on the server, with every status and
// every record compared between the two and with what the table expects.

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/client/activeTable.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/recordset.h>

#include <functional>

using namespace clienttest;
using testsupport::T;

namespace
{

// id integer, name variable-length text, grp integer, note text blob;
// key 0 id, key 1 grp with duplicates, key 2 name with duplicates.
void defineMemo(database* db)
{
    dbdef* def = db->dbDef();
    addTable(def, 1, "memo", "memo", 38)->primaryKeyNum = 0;
    addField(def, 1, 0, "id", ft_integer, 4);
    addField(def, 1, 1, "name", ft_myvarchar, 4 * 20 + 1);
    addField(def, 1, 2, "grp", ft_integer, 4);
    addField(def, 1, 3, "note", ft_mytext, 10);
    addKey(def, 1, 0, {{0, 0x0102}});
    addKey(def, 1, 1, {{2, 0x0103}});
    addKey(def, 1, 2, {{1, 0x0103}});
    saveTable(def, 1);
}

const int RECORDS = 30;

std::string nameOf(int id)
{
    if (id == 1) return "velund";
    return (id % 3 ? "n" : "a name of some length ") + std::to_string(id);
}
std::string noteOf(int id)
{
    std::string s;
    for (int i = 0; i < id * 40; ++i) s += (char)('a' + (id + i) % 26);
    return id % 10 ? s : std::string();
}

// A database with the memo table on one engine.
struct engine
{
    const char* label;
    dbPtr db;
    table* tb = nullptr;
    engine(const char* l) : label(l) {}
    virtual ~engine()
    {
        if (tb) tb->release();
    }
    void openMemo()
    {
        defineMemo(db);
        tb = db->openTable((short)1, 0, true);
        BOOST_REQUIRE_MESSAGE(tb, label << ": " << db->stat());
    }
    // The record in the buffer: "id|name|grp|note".
    std::string record()
    {
        return std::to_string(tb->getFVint((short)0)) + "|" + u8(tb->getFVstr((short)1)) + "|" +
               std::to_string(tb->getFVint((short)2)) + "|" + u8(tb->getFVstr((short)3));
    }
    void put(int id, const std::string& name, int grp, const std::string& note)
    {
        tb->clearBuffer(defaultNull);
        tb->setFV((short)0, id);
        tb->setFV((short)1, T(name.c_str()).c_str());
        tb->setFV((short)2, grp);
        tb->setFV((short)3, T(note.c_str()).c_str());
    }
    void at(short keynum, int id)
    {
        tb->clearBuffer(defaultNull);
        tb->setKeyNum(keynum);
        tb->setFV((short)0, id);
    }
};

struct localEngine : engine
{
    testsupport::tempDir dir{"qmboth"};
    localEngine() : engine("local")
    {
        const _tstring schema = T((dir.path() + "/schema.bdf").c_str());
        db->create(schema.c_str());
        BOOST_REQUIRE_EQUAL(db->stat(), 0);
        BOOST_REQUIRE(db->open(schema.c_str(), 0, 0));
        openMemo();
    }
};

struct serverEngine : engine
{
    std::string name = dbName("qmc_both");
    serverEngine() : engine("server")
    {
        createAndOpen(db, name);
        openMemo();
    }
    ~serverEngine() override
    {
        if (tb) tb->release();
        tb = nullptr;
        sql().dropDatabase(name);
    }
};

// The status of a step and what it read: the record for status 0, or a
// list of them for steps that read many.
struct outcome
{
    short stat;
    std::string read;
};

struct step
{
    const char* what;
    std::function<outcome(engine&)> run;
    short expect;
    std::string expectRead;  // empty: not given, the engines are compared only
};

outcome status(engine& e) { return {e.tb->stat(), e.tb->stat() == 0 ? e.record() : std::string()}; }

// Every record in the order of a key, ended by the walk's status.
outcome walk(engine& e, short keynum)
{
    e.tb->setKeyNum(keynum);
    std::string all;
    int n = 0;
    for (e.tb->seekFirst(); e.tb->stat() == 0; e.tb->seekNext(), ++n) all += e.record() + "\n";
    return {e.tb->stat(), std::to_string(n) + " records\n" + all};
}

outcome readId(engine& e, int id)
{
    e.at(0, id);
    e.tb->seek();
    return status(e);
}

// The record id read by key 0, deleted with key k, then next or previous
// on k.
outcome moveAfterDelete(engine& e, int id, short k, bool next)
{
    if (readId(e, id).stat) return status(e);
    e.tb->setKeyNum(k);
    e.tb->del();
    if (e.tb->stat()) return {e.tb->stat(), "delete"};
    if (next) e.tb->seekNext();
    else e.tb->seekPrev();
    return status(e);
}

// A write of the current record after id 8 was read and a read of id 999
// found nothing.
outcome writeAfterMiss(engine& e, bool update)
{
    readId(e, 8);
    if (readId(e, 999).stat != 4) return status(e);
    if (update) e.tb->update();
    else e.tb->del();
    return {e.tb->stat(), ""};
}

const std::vector<step>& steps()
{
    static const std::vector<step> s = {
        {"insert the records, half of them in one bulk request",
         [](engine& e) {
             for (int id = 1; id <= RECORDS / 2; ++id)
             {
                 e.put(id, nameOf(id), id % 4, noteOf(id));
                 if (e.tb->insert() != 1) return outcome{e.tb->stat(), "insert " + std::to_string(id)};
             }
             e.db->beginTrn();
             e.tb->beginBulkInsert(64535);
             for (int id = RECORDS / 2 + 1; id <= RECORDS; ++id)
             {
                 e.put(id, nameOf(id), id % 4, noteOf(id));
                 e.tb->insert();
             }
             e.tb->commitBulkInsert();
             const short st = e.tb->stat();
             e.db->endTrn();
             return outcome{st, ""};
         },
         0, ""},
        {"every record in key 0 with its text and its blob", [](engine& e) { return walk(e, 0); }, 9, ""},
        {"every record in the order of the key after the text field", [](engine& e) { return walk(e, 1); }, 9, ""},
        {"every record in the order of the variable-length key", [](engine& e) { return walk(e, 2); }, 9, ""},
        {"a record found by its id", [](engine& e) { return readId(e, 7); }, 0, "7|n7|3|" + noteOf(7)},
        {"a longer text and a longer blob written over it",
         [](engine& e) {
             e.tb->setFV((short)1, _T("a name longer than it was"));
             e.tb->setFV((short)3, T(noteOf(29).c_str()).c_str());
             e.tb->update();
             if (e.tb->stat()) return status(e);
             return readId(e, 7);
         },
         0, "7|a name longer than it was|3|" + noteOf(29)},
        {"next on another key after a delete by that key", [](engine& e) { return moveAfterDelete(e, 5, 1, true); },
         0, "9|a name of some length 9|1|" + noteOf(9)},
        {"previous on another key after a delete by that key",
         [](engine& e) { return moveAfterDelete(e, 9, 2, false); }, 0, "6|a name of some length 6|2|" + noteOf(6)},
        {"an abort without a transaction",
         [](engine& e) {
             e.db->abortTrn();
             return outcome{e.db->stat(), ""};
         },
         39, ""},
        {"an update after a read that found nothing", [](engine& e) { return writeAfterMiss(e, true); }, 8, ""},
        {"a delete after a read that found nothing", [](engine& e) { return writeAfterMiss(e, false); }, 8, ""},
        {"the record read before the failed read is unchanged", [](engine& e) { return readId(e, 8); }, 0,
         "8|n8|0|" + noteOf(8)},
        {"a read at a percentage and the percentage of that record",
         [](engine& e) {
             e.tb->setKeyNum(0);
             e.tb->seekByPercentage(3333);
             if (e.tb->stat()) return status(e);
             const int first = e.tb->getFVint((short)0);
             const int pc = e.tb->getPercentage();
             e.tb->seekByPercentage(pc);
             return outcome{e.tb->stat(), std::to_string(first) + " at " + std::to_string(pc) + ", back at " +
                                              std::to_string(e.tb->getFVint((short)0))};
         },
         0, "13 at 3571, back at 13"},
        {"a filtered read of whole records and of selected fields",
         [](engine& e) {
             std::string got;
             for (int pass = 0; pass < 2; ++pass)
             {
                 query q;
                 q.queryString(_T("grp = 2")).reject(0).limit(0);
                 if (pass) q.select(_T("id"), _T("note"));
                 e.tb->setKeyNum(0);
                 e.tb->clearBuffer(defaultNull);
                 e.tb->setQuery(&q);
                 for (e.tb->find(table::findForward); e.tb->stat() == 0; e.tb->findNext(true))
                     got += std::to_string(e.tb->getFVint(_T("id"))) + "|" + u8(e.tb->getFVstr(_T("note"))) + "\n";
                 if (e.tb->stat() != 9) return outcome{e.tb->stat(), got};
                 e.tb->setQuery(nullptr);
             }
             return outcome{9, got};
         },
         9, [] {
             std::string both;
             for (int id = 2; id <= RECORDS; id += 4) both += std::to_string(id) + "|" + noteOf(id) + "\n";
             return both + both;
         }()},
        {"a list of key values through the table",
         [](engine& e) {
             queryBase q;
             for (const char* v : {"3", "999", "5", "8"}) q.addSeekKeyValue(T(v).c_str(), v[0] == '3');
             e.tb->setKeyNum(0);
             e.tb->clearBuffer(defaultNull);
             e.tb->setQuery(&q);
             std::string got;
             for (e.tb->find(table::findForward); e.tb->stat() == 0 || e.tb->stat() == 4; e.tb->findNext(true))
                 got += e.tb->stat() ? "4," : std::to_string(e.tb->getFVint((short)0)) + ",";
             const short st = e.tb->stat();
             e.tb->clearBuffer(defaultNull);
             e.tb->setQuery(nullptr);
             return outcome{st, got};
         },
         9, "3,4,4,8,"},
        // Ids 2 to 20 go, leaving 1 and 21 to 30: a percentage is the share
        // of the records before a record, not of the positions between the
        // first and the last, in the order of a key and in physical order.
        {"reads at percentages after deletes, and the percentages of the records read",
         [](engine& e) {
             for (int id = 2; id <= 20; ++id)
             {
                 if (readId(e, id).stat) continue;
                 e.tb->del();
                 if (e.tb->stat()) return outcome{e.tb->stat(), "delete " + std::to_string(id)};
             }
             std::string got;
             for (const short keynum : {0, -1})
             {
                 e.tb->clearBuffer(defaultNull);
                 e.tb->setKeyNum(keynum);
                 e.tb->seekByPercentage(5000);
                 if (e.tb->stat()) return status(e);
                 BOOKMARK bm = e.tb->bookmark();
                 const int pc = keynum < 0 ? e.tb->getPercentage(bm) : e.tb->getPercentage();
                 got += std::to_string(e.tb->getFVint((short)0)) + " at " + std::to_string(pc) + ";";
             }
             return outcome{e.tb->stat(), got};
         },
         0, "26 at 5454;26 at 5454;"},
    };
    return s;
}

} // namespace

BOOST_AUTO_TEST_CASE(one_table_of_operations_on_both_engines)
{
    localEngine local;
    serverEngine server;
    for (const step& s : steps())
    {
        const outcome l = s.run(local);
        const outcome r = s.run(server);
        BOOST_TEST(l.stat == r.stat, s.what << ": local " << l.stat << ", server " << r.stat);
        BOOST_TEST(l.read == r.read, s.what << ":\nlocal\n" << l.read << "\nserver\n" << r.read);
        BOOST_TEST(l.stat == s.expect, s.what << ": local " << l.stat);
        BOOST_TEST(r.stat == s.expect, s.what << ": server " << r.stat);
        if (!s.expectRead.empty()) BOOST_TEST(r.read == s.expectRead, s.what << ": " << r.read);
    }
}

// A key that ignores case, with duplicates: ALPHA, alpha and Alpha are
// equal under it. A list of key values finds all three for "alpha", on
// both engines, through the table and into a record set alike (one row a
// record).
BOOST_AUTO_TEST_CASE(a_key_value_list_on_a_case_insensitive_key)
{
    auto define = [](engine& e) {
        dbdef* def = e.db->dbDef();
        addTable(def, 2, "code", "code", 38)->primaryKeyNum = 0;
        addField(def, 2, 0, "id", ft_integer, 4);
        addField(def, 2, 1, "code", ft_mychar, 20);
        addKey(def, 2, 0, {{0, 0x0102}});
        addKey(def, 2, 1, {{1, 0x0103 | SEG_CASE_INSENSITIVE}});
        saveTable(def, 2);
        tablePtr tb(e.db->openTable((short)2, 0, true));
        BOOST_REQUIRE_MESSAGE(tb.tb, e.label << ": " << e.db->stat());
        int id = 0;
        for (const char* c : {"ALPHA", "beta", "alpha", "Alpha", "Gamma", "BETA"})
        {
            tb->clearBuffer(defaultNull);
            tb->setFV((short)0, ++id);
            tb->setFV((short)1, c);
            BOOST_REQUIRE_EQUAL(tb->insert(), 1);
        }
        return tb.take();
    };
    auto readList = [](engine& e, table* tb) {
        std::string got;
        queryBase q;
        bool first = true;
        for (const char* v : {"alpha", "delta", "GAMMA", "Beta"})
        {
            q.addSeekKeyValue(T(v).c_str(), first);
            first = false;
        }
        tb->setKeyNum(1);
        tb->clearBuffer(defaultNull);
        tb->setQuery(&q);
        for (tb->find(table::findForward); tb->stat() == 0 || tb->stat() == 4; tb->findNext(true))
            got += tb->stat() ? "-," : std::to_string(tb->getFVint((short)0)) + ",";
        got += " " + std::to_string(tb->stat()) + "; ";
        tb->setQuery(nullptr);
        activeTable at(e.db, _T("code"));
        recordset rs;
        query rq;
        rq.select(_T("id"));
        for (const char* v : {"alpha", "delta", "GAMMA", "Beta"}) rq.addSeekKeyValue(T(v).c_str());
        at.index(1).read(rs, rq);
        for (size_t i = 0; i < rs.size(); ++i)
            got += rs[i].isInvalidRecord() ? "-," : std::to_string(rs[i][_T("id")].i()) + ",";
        return got;
    };
    localEngine local;
    serverEngine server;
    tablePtr lt(define(local)), st(define(server));
    const std::string l = readList(local, lt), r = readList(server, st);
    BOOST_TEST(l == r);
    BOOST_TEST(l == "1,3,4,-,5,2,6, 9; 1,3,4,-,5,2,6,");
}

// A table's aliases name its field in a select list and in conditions, as
// they do in reads by name, on both engines; a name that is neither a field
// name nor an alias still makes the query fail.
BOOST_AUTO_TEST_CASE(select_lists_and_conditions_take_the_table_s_aliases)
{
    struct aliasCase
    {
        const char* what;
        std::vector<const _TCHAR*> select;
        const _TCHAR* where;
        short setQueryStat;  // 0: the reads follow
        std::string read;    // "id|name via name_alias2|name via name" for each record, then the end status
    };
    const std::vector<aliasCase> cases = {
        {"select by the second alias", {_T("name_alias2")}, _T(""), 0,
         [] {
             std::string s;
             for (int id = 1; id <= 6; ++id) s += "0|" + nameOf(id) + "|" + nameOf(id) + "\n";
             return s + "9";
         }()},
        {"select by the first alias and the id, condition on the field's own name",
         {_T("id"), _T("name_alias")}, _T("name = 'n4'"), 0, "4|n4|n4\n9"},
        {"condition on an alias", {}, _T("name_alias2 = 'velund'"), 0, "1|velund|velund\n9"},
        {"condition comparing an alias with another field",
         {_T("id"), _T("name_alias2")}, _T("name_alias <> [name] or id = 2"), 0, "2|n2|n2\n9"},
        {"select a name that is neither", {_T("name_alias2_")}, _T(""), STATUS_FILTER_ERROR, ""},
        {"condition on a name that is neither", {}, _T("name_alias3 = 'n4'"), STATUS_FILTER_ERROR, ""},
    };
    auto run = [&](engine& e, const aliasCase& c) {
        query q;
        // A query text replaces the select list: the names follow it.
        if (c.where[0]) q.queryString(c.where);
        for (const _TCHAR* name : c.select) q.addField(name);
        q.reject(0).limit(0);
        e.tb->setKeyNum(0);
        e.tb->clearBuffer(defaultNull);
        e.tb->setQuery(&q);
        const short st = e.tb->stat();
        BOOST_TEST(st == c.setQueryStat, e.label << ", " << c.what << ": setQuery " << st);
        std::string got;
        if (st == 0)
        {
            for (e.tb->find(table::findForward); e.tb->stat() == 0; e.tb->findNext(true))
                got += std::to_string(e.tb->getFVint(_T("id"))) + "|" + u8(e.tb->getFVstr(_T("name_alias2"))) +
                       "|" + u8(e.tb->getFVstr(_T("name"))) + "\n";
            got += std::to_string(e.tb->stat());
        }
        e.tb->setQuery(nullptr);
        BOOST_TEST(got == c.read, e.label << ", " << c.what << ":\n" << got);
    };
    localEngine local;
    serverEngine server;
    for (engine* e : {(engine*)&local, (engine*)&server})
    {
        for (int id = 1; id <= 6; ++id)
        {
            e->put(id, nameOf(id), id % 4, "");
            BOOST_REQUIRE_EQUAL(e->tb->insert(), 1);
        }
        e->tb->setAlias(_T("name"), _T("name_alias"));
        e->tb->setAlias(_T("name"), _T("name_alias2"));
        for (const aliasCase& c : cases) run(*e, c);
    }
}
