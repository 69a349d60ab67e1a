// Active tables on both engines: the same tables and records on the local
// engine and on the server, read into record sets (by query, prepared
// filter, key values, with limits and readMore) and joined by key lists
// (unique keys with grouping, keys with duplicates, fixed values, null
// keys, chains), with the key builder's errors; writable records through
// an active table, with the update-conflict check between two handles on
// the server.

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/client/activeTable.h>
#include <zelk/db/protocol/vrel/client/databaseManager.h>
#include <zelk/db/protocol/vrel/client/groupQuery.h>
#include <zelk/db/protocol/vrel/client/memoryRecord.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>
#include <zelk/rtl/exception.h>

#include <functional>
#include <memory>

using namespace clienttest;
using testsupport::T;
using testsupport::thrown;

namespace
{

const int USERS = 20;

// user: id (key 0), name, grp (key 1, duplicates; null for multiples of
// 5), the group code id % 4.
// groups: code (key 0), gname; codes 0 to 2, so users of group 3 find none.
// items: iid (key 0), uid (key 1, duplicates), what; three items of user
// 1, one of 2.
// tagged: kind, code (key 0 of both), tag; kinds 7 and 12, codes 0 to 3.
// wide: name of 300 bytes (key 0).
void defineTables(database* db)
{
    dbdef* def = db->dbDef();
    addTable(def, 1, "user", "user", 38)->primaryKeyNum = 0;
    addField(def, 1, 0, "id", ft_integer, 4);
    addField(def, 1, 1, "name", ft_myvarchar, 4 * 20 + 1);
    addField(def, 1, 2, "grp", ft_integer, 4)->setNullable(true, true);
    addKey(def, 1, 0, {{0, 0x0102}});
    addKey(def, 1, 1, {{2, 0x0103}});
    saveTable(def, 1);

    addTable(def, 2, "groups", "groups", 38)->primaryKeyNum = 0;
    addField(def, 2, 0, "code", ft_integer, 4);
    addField(def, 2, 1, "gname", ft_myvarchar, 4 * 20 + 1);
    addKey(def, 2, 0, {{0, 0x0102}});
    saveTable(def, 2);

    addTable(def, 3, "items", "items", 38)->primaryKeyNum = 0;
    addField(def, 3, 0, "iid", ft_integer, 4);
    addField(def, 3, 1, "uid", ft_integer, 4);
    addField(def, 3, 2, "what", ft_myvarchar, 4 * 20 + 1);
    addKey(def, 3, 0, {{0, 0x0102}});
    addKey(def, 3, 1, {{1, 0x0103}});
    saveTable(def, 3);

    addTable(def, 4, "tagged", "tagged", 38)->primaryKeyNum = 0;
    addField(def, 4, 0, "kind", ft_integer, 4);
    addField(def, 4, 1, "code", ft_integer, 4);
    addField(def, 4, 2, "tag", ft_myvarchar, 4 * 20 + 1);
    addKey(def, 4, 0, {{0, 0x0112}, {1, 0x0102}});
    saveTable(def, 4);

    addTable(def, 5, "wide", "wide", 38)->primaryKeyNum = 0;
    addField(def, 5, 0, "name", ft_myvarbinary, 302);
    addKey(def, 5, 0, {{0, 0x0102}});
    saveTable(def, 5);
}

std::string nameOf(int id) { return "u" + std::to_string(id); }

void fill(database* db)
{
    tablePtr u(db->openTable(_T("user"), 0, true));
    BOOST_REQUIRE(u.tb);
    for (int id = 1; id <= USERS; ++id)
    {
        u->clearBuffer(defaultNull);
        u->setFV((short)0, id);
        u->setFV((short)1, T(nameOf(id).c_str()).c_str());
        if (id % 5) u->setFV((short)2, id % 4);
        BOOST_REQUIRE(u->insert() == 1);
    }
    tablePtr g(db->openTable(_T("groups"), 0, true));
    BOOST_REQUIRE(g.tb);
    for (int code = 0; code < 3; ++code)
    {
        g->clearBuffer(defaultNull);
        g->setFV((short)0, code);
        g->setFV((short)1, T(("g" + std::to_string(code)).c_str()).c_str());
        BOOST_REQUIRE(g->insert() == 1);
    }
    tablePtr it(db->openTable(_T("items"), 0, true));
    BOOST_REQUIRE(it.tb);
    int iid = 0;
    for (const auto& [uid, what] : std::vector<std::pair<int, const char*>>{
             {1, "apple"}, {1, "bread"}, {1, "cheese"}, {2, "dates"}})
    {
        it->clearBuffer(defaultNull);
        it->setFV((short)0, ++iid);
        it->setFV((short)1, uid);
        it->setFV((short)2, T(what).c_str());
        BOOST_REQUIRE(it->insert() == 1);
    }
    tablePtr tg(db->openTable(_T("tagged"), 0, true));
    BOOST_REQUIRE(tg.tb);
    for (int kind : {7, 12})
        for (int code = 0; code < 4; ++code)
        {
            tg->clearBuffer(defaultNull);
            tg->setFV((short)0, kind);
            tg->setFV((short)1, code);
            tg->setFV((short)2, T(("t" + std::to_string(kind) + "-" + std::to_string(code)).c_str()).c_str());
            BOOST_REQUIRE(tg->insert() == 1);
        }
    tablePtr w(db->openTable(_T("wide"), 0, true));
    BOOST_REQUIRE(w.tb);
}

struct engine
{
    const char* label;
    // The local engine keeps no null state: a null field reads as zero.
    bool nulls;
    dbPtr db;
    engine(const char* l, bool n) : label(l), nulls(n) {}
    virtual ~engine() {}
};

struct localEngine : engine
{
    testsupport::tempDir dir{"qmactive"};
    localEngine() : engine("local", false)
    {
        const _tstring schema = T((dir.path() + "/schema.bdf").c_str());
        db->create(schema.c_str());
        BOOST_REQUIRE_EQUAL(db->stat(), 0);
        BOOST_REQUIRE(db->open(schema.c_str(), 0, 0));
        defineTables(db);
        fill(db);
    }
};

struct serverEngine : engine
{
    std::string name = dbName("qmc_active");
    serverEngine() : engine("server", true)
    {
        createAndOpen(db, name);
        defineTables(db);
        fill(db);
    }
    ~serverEngine() override
    {
        db->close();
        sql().dropDatabase(name);
    }
};

// Each case runs on both engines.
template <class F> void onBothEngines(F f)
{
    {
        localEngine e;
        BOOST_TEST_CONTEXT("local engine") { f(e); }
    }
    {
        serverEngine e;
        BOOST_TEST_CONTEXT("server") { f(e); }
    }
}

std::string text(const field& f) { return f.isNull() ? "NULL" : testsupport::U8(f.c_str()); }

// The rows as "v1,v2,...;" with the named columns.
std::string rows(recordset& rs, std::initializer_list<const _TCHAR*> columns)
{
    std::string s;
    for (size_t i = 0; i < rs.size(); ++i)
    {
        fieldsBase& r = rs[(unsigned int)i];
        bool first = true;
        for (const _TCHAR* c : columns)
        {
            if (!first) s += ",";
            first = false;
            s += text(r[c]);
        }
        s += ";";
    }
    return s;
}

// Users read from id `from` while id <= to.
void readUsers(activeTable& at, recordset& rs, int from, int to)
{
    query q;
    q.select(_T("id"), _T("name"), _T("grp")).where(_T("id"), _T("<="), to).reject(0xFFFF);
    at.index(0).keyValue(from).read(rs, q);
}

} // namespace

BOOST_AUTO_TEST_SUITE(active_tables)

BOOST_AUTO_TEST_CASE(reads_into_record_sets)
{
    onBothEngines([](engine& e) {
        activeTable users(e.db, _T("user"));
        recordset rs;

        // By query, from the key value, the columns under their aliases; a
        // second read replaces rows and columns.
        users.alias(_T("name"), _T("uname"));
        query q;
        q.select(_T("id"), _T("uname")).where(_T("id"), _T("<="), 8).and_(_T("id"), _T("<>"), 5).reject(0xFFFF);
        users.index(0).keyValue(3).read(rs, q);
        BOOST_TEST(rows(rs, {_T("id"), _T("uname")}) == "3,u3;4,u4;6,u6;7,u7;8,u8;");
        BOOST_TEST(rs.fieldDefs()->size() == 2);
        q.reset().select(_T("grp")).where(_T("id"), _T("<="), 2).reject(0xFFFF);
        users.index(0).keyValue(1).read(rs, q);
        BOOST_TEST(rows(rs, {_T("grp")}) == "1;2;");
        BOOST_TEST(rs.fieldDefs()->size() == 1);
        users.resetAlias();

        // Backward on the key with duplicates, from group 2 down.
        q.reset().select(_T("id")).where(_T("grp"), _T("<="), 2).reject(0xFFFF).direction(table::findBackward);
        users.index(1).keyValue(2).read(rs, q);
        BOOST_TEST(rs.size() == (e.nulls ? 12u : 16u));
        BOOST_TEST(rs[0][_T("id")].i() == 18);

        // A limit that stops the read, and readMore until nothing is left.
        q.reset().where(_T("id"), _T(">"), 0).reject(0xFFFF).limit(7).stopAtLimit(true);
        users.index(0).keyValue(1).read(rs, q);
        std::string pages = std::to_string(rs.size());
        for (int i = 0; i < 3; ++i)
        {
            users.readMore(rs);
            pages += "," + rows(rs, {_T("id")});
        }
        BOOST_TEST(pages == "7,8;9;10;11;12;13;14;,15;16;17;18;19;20;,");

        // Prepared with a placeholder, locally and on the server.
        for (bool server : {false, true})
        {
            query p;
            p.select(_T("id")).where(_T("id"), _T("<"), _T("?")).reject(0xFFFF);
            filter_ptr f = users.prepare(p, server);
            BOOST_REQUIRE(f);
            supplyValues(f, 5);
            users.index(0).keyValue(2).read(rs, f);
            BOOST_TEST(rows(rs, {_T("id")}) == "2;3;4;", "server prepared " << server);
            BOOST_TEST(thrown([&] { supplyValues(f, 1, 2); }).first == "Prepared query : supply value error.");
        }

        // By key values: one row a value, in their order; a value without a
        // record gives an invalid row.
        q.reset().select(_T("id"), _T("name"));
        for (const char* v : {"9", "99", "2"}) q.addSeekKeyValue(T(v).c_str());
        users.index(0).read(rs, q);
        BOOST_REQUIRE(rs.size() == 3u);
        BOOST_TEST(rows(rs, {_T("name")}) == "u9;NULL;u2;");
        BOOST_TEST(rs[1].isInvalidRecord());

        // A validation function sees every record the walk reaches, in
        // answers of 5: passing over a record (1) goes on, stopping (2) ends
        // the read with status 9 and reads no further answer; the rows of the
        // answers read are in the set, also those passed over.
        struct validationCase
        {
            int skipEvery, stopAt, lastSeen;
            size_t rows;
        };
        for (const validationCase& c : std::vector<validationCase>{
                 {0, 0, USERS, (size_t)USERS},
                 {0, 1, 1, 5},
                 {0, 7, 7, 10},
                 {2, 12, 12, 15},
                 {3, 20, USERS, (size_t)USERS}})
        {
            q.reset().select(_T("id")).where(_T("id"), _T(">"), 0).reject(0xFFFF).limit(5);
            int last = 0;
            bool inOrder = true;
            users.index(0).keyValue(1).read(rs, q, [&](const fields& r) {
                const int id = r[_T("id")].i();
                inOrder = inOrder && id == last + 1;
                last = id;
                if (id == c.stopAt) return 2;
                return c.skipEvery && id % c.skipEvery == 0 ? 1 : 0;
            });
            BOOST_TEST_CONTEXT("stop at " << c.stopAt << ", pass over every " << c.skipEvery)
            {
                BOOST_TEST(inOrder);
                BOOST_TEST(last == c.lastSeen);
                BOOST_TEST(rs.size() == c.rows);
                BOOST_TEST(users.table()->stat() == 9);
                BOOST_TEST(users.table()->mra() == nullptr);
            }
        }

        // A query the table refuses: the set is emptied all the same.
        users.index(0).keyValue(1).read(rs, query().all().reject(0xFFFF));
        BOOST_REQUIRE(rs.size() > 0);
        q.reset().where(_T("nosuch"), _T("="), 1);
        auto failed = thrown([&] { users.read(rs, q); });
        BOOST_TEST(failed.second == -24);
        BOOST_TEST(failed.first.find("[Query is inaccurate]") == 0);
        BOOST_TEST(rs.size() == 0u);
        BOOST_TEST(rs.fieldDefs()->size() == 0u);
        failed = thrown([&] { users.read(rs, filter_ptr()); });
        BOOST_TEST(failed.second == -24);
        BOOST_TEST(users.table()->mra() == nullptr);

        // Without its table an active table refuses reads.
        users.releaseTable();
        BOOST_TEST(!users.table());
        BOOST_TEST(!thrown([&] { users.readMore(rs); }).first.empty());
    });
}

// A read gives the set's rows up as its answers come in; rows another set
// shares keep their records and columns.
BOOST_AUTO_TEST_CASE(rows_shared_with_another_set_outlive_the_next_read)
{
    onBothEngines([](engine& e) {
        activeTable users(e.db, _T("user"));
        recordset rs, kept;
        query q;
        q.select(_T("id"), _T("name")).where(_T("id"), _T(">"), 0).reject(0xFFFF).limit(5);
        users.index(0).keyValue(1).read(rs, q);
        rs.top(kept, USERS);
        std::string all;
        for (int id = 1; id <= USERS; ++id) all += std::to_string(id) + "," + nameOf(id) + ";";
        BOOST_TEST(rows(kept, {_T("id"), _T("name")}) == all);
        q.reset().select(_T("grp")).where(_T("id"), _T("<="), 12).reject(0xFFFF).limit(5);
        users.index(0).keyValue(1).read(rs, q);
        BOOST_TEST(rs.size() == 12u);
        BOOST_TEST(rs.fieldDefs()->size() == 1u);
        BOOST_TEST(rows(kept, {_T("id"), _T("name")}) == all);
        BOOST_TEST(kept.fieldDefs()->size() == 2u);
    });
}

BOOST_AUTO_TEST_CASE(joins_by_key_lists)
{
    onBothEngines([](engine& e) {
        activeTable users(e.db, _T("user"));
        activeTable groups(e.db, _T("groups"));
        activeTable items(e.db, _T("items"));
        activeTable tagged(e.db, _T("tagged"));
        recordset rs;
        query q;

        // An empty set stays as it is.
        q.select(_T("gname"));
        groups.index(0).join(rs, q, _T("grp"));
        BOOST_TEST(rs.fieldDefs()->size() == 0);

        // A unique key: rows of equal group send their value once and share
        // the joined record; rows of group 3 and rows without a group find
        // nothing.
        for (bool perRow : {false, true})
        {
            BOOST_TEST_CONTEXT("one key value per row " << perRow)
            {
                readUsers(users, rs, 1, 10);
                q.reset().select(_T("gname")).optimize(perRow ? queryBase::joinKeyPerRow : queryBase::none);
                groups.index(0).outerJoin(rs, q, _T("grp"));
                BOOST_TEST(rows(rs, {_T("id"), _T("grp"), _T("gname")}) ==
                           (e.nulls ? "1,1,g1;2,2,g2;3,3,NULL;4,0,g0;5,NULL,NULL;6,2,g2;7,3,NULL;8,0,g0;9,1,g1;10,NULL,NULL;"
                                    : "1,1,g1;2,2,g2;3,3,NULL;4,0,g0;5,0,g0;6,2,g2;7,3,NULL;8,0,g0;9,1,g1;10,0,g0;"));
                BOOST_TEST(rs[2].isInvalidRecord());
                BOOST_TEST(!rs[1].isInvalidRecord());
                // Groups: null, 0, 1, 2, 3.
                BOOST_TEST(groups.table()->currentFilter()->keyValues().size() == (perRow ? 10u : e.nulls ? 5u : 4u));
                BOOST_TEST((rs[1][_T("gname")].ptr() == rs[5][_T("gname")].ptr()) == !perRow);
                // An inner join afterwards also drops the rows the outer join
                // left without a partner.
                q.reset().select(_T("code"));
                groups.index(0).join(rs, q, _T("grp"));
                BOOST_TEST(rows(rs, {_T("id"), _T("code")}) ==
                           (e.nulls ? "1,1;2,2;4,0;6,2;8,0;9,1;" : "1,1;2,2;4,0;5,0;6,2;8,0;9,1;10,0;"));
            }
        }

        // A key with duplicates: a row for every record, in succession.
        for (bool inner : {true, false})
        {
            readUsers(users, rs, 1, 4);
            q.reset().select(_T("what"));
            if (inner) items.index(1).join(rs, q, _T("id"));
            else items.index(1).outerJoin(rs, q, _T("id"));
            BOOST_TEST(rows(rs, {_T("id"), _T("what")}) ==
                           (inner ? "1,apple;1,bread;1,cheese;2,dates;"
                                  : "1,apple;1,bread;1,cheese;2,dates;3,NULL;4,NULL;"),
                       "inner " << inner);
        }

        // A fixed first segment and a column for the second; then a chain:
        // the same rows joined with a second table through the alias of a
        // joined column.
        readUsers(users, rs, 1, 6);
        q.reset().select(_T("tag"), _T("code"));
        tagged.alias(_T("code"), _T("tcode")).index(0).join(rs, q, _T("[12]"), _T("grp"));
        BOOST_TEST(rows(rs, {_T("id"), _T("tag")}) ==
                   (e.nulls ? "1,t12-1;2,t12-2;3,t12-3;4,t12-0;6,t12-2;" : "1,t12-1;2,t12-2;3,t12-3;4,t12-0;5,t12-0;6,t12-2;"));
        q.reset().select(_T("gname"));
        groups.index(0).join(rs, q, _T("tcode"));
        BOOST_TEST(rows(rs, {_T("id"), _T("tag"), _T("gname")}) ==
                   (e.nulls ? "1,t12-1,g1;2,t12-2,g2;4,t12-0,g0;6,t12-2,g2;"
                            : "1,t12-1,g1;2,t12-2,g2;4,t12-0,g0;5,t12-0,g0;6,t12-2,g2;"));
        BOOST_TEST(rs.fieldDefs()->size() == 6);

        // The terms of a join's query are not applied: the key values take
        // their place in the request.
        readUsers(users, rs, 1, 4);
        q.reset().select(_T("gname")).where(_T("code"), _T("="), 1).reject(0xFFFF);
        groups.index(0).join(rs, q, _T("grp"));
        BOOST_TEST(rows(rs, {_T("id"), _T("gname")}) == "1,g1;2,g2;4,g0;");

        // A prepared filter joins as a query does.
        readUsers(users, rs, 1, 3);
        q.reset().select(_T("gname"));
        filter_ptr f = groups.prepare(q, false);
        groups.index(0).join(rs, f, _T("grp"));
        BOOST_TEST(rows(rs, {_T("id"), _T("gname")}) == "1,g1;2,g2;");

        // The key builder's errors leave the set as it was.
        activeTable wide(e.db, _T("wide"));
        struct errorCase
        {
            activeTable* at;
            std::vector<const _TCHAR*> names;
            const char* message;
        };
        const std::vector<errorCase> errors = {
            {&groups, {_T("grp"), _T("id")}, "Join key fields are too many.\n Check index number and field count."},
            {&groups, {_T("nosuch")}, "groupQuery:Invalid key name 'nosuch'."},
            {&tagged, {_T("[12"), _T("grp")}, "Join fixed key field is invalid format.\n This field can not use join."},
            {&wide, {_T("[x]")}, "Join fixed key field is too long field.\n This field can not use join."},
        };
        readUsers(users, rs, 1, 3);
        for (const errorCase& c : errors)
        {
            q.reset();
            auto failed = thrown([&] {
                c.names.size() == 1 ? c.at->index(0).join(rs, q, c.names[0])
                                    : c.at->index(0).join(rs, q, c.names[0], c.names[1]);
            });
            BOOST_TEST(failed.first == c.message);
            BOOST_TEST(rs.size() == 3u);
            BOOST_TEST(rs.fieldDefs()->size() == 3);
        }
        BOOST_TEST(thrown([&] { groups.join(rs, filter_ptr(), _T("grp")); }).first ==
                   "Invalid query or prepqredQuery.\n ");
    });
}

BOOST_AUTO_TEST_CASE(writable_records_and_key_values)
{
    onBothEngines([](engine& e) {
        activeTable users(e.db, _T("user"));
        users.alias(_T("name"), _T("uname"));
        writableRecord& r = users.getWritableRecord();
        BOOST_TEST(&r == &users.getWritableRecord());
        users.index(0);
        r.clear();
        r[_T("id")] = 100;
        r[_T("uname")] = _T("new");
        r.insert();
        r.clear();
        r[_T("id")] = 100;
        BOOST_REQUIRE(r.read());
        BOOST_TEST(text(r[_T("uname")]) == "new");
        r[_T("grp")] = 9;
        r.update();
        r.clear();
        r[_T("id")] = 101;
        r[_T("uname")] = _T("saved");
        r.save();
        r[_T("uname")] = _T("saved again");
        r.save();
        recordset rs;
        readUsers(users, rs, 100, 200);
        BOOST_TEST(rows(rs, {_T("id"), _T("uname"), _T("grp")}) ==
                   (e.nulls ? "100,new,9;101,saved again,NULL;" : "100,new,9;101,saved again,0;"));
        r.clear();
        r[_T("id")] = 100;
        r.del();
        readUsers(users, rs, 100, 200);
        BOOST_TEST(rows(rs, {_T("id")}) == "101;");

        // A key value sets the first segment and makes the others null;
        // a key the table does not have leaves the cleared buffer.
        activeTable tagged(e.db, _T("tagged"));
        table_ptr tb = tagged.table();
        tb->setFV((short)1, 55);
        tagged.index(0).keyValue(12);
        BOOST_TEST(tb->getFVint((short)0) == 12);
        BOOST_TEST(tb->getFVint((short)1) == 0);
        tb->setFV((short)0, 33);
        tagged.index(5).keyValue(12);
        BOOST_TEST(tb->getFVint((short)0) == 0);
        BOOST_TEST(tb->keyNum() == 5);
        tagged.index(0).keyValue(7, 2);
        BOOST_TEST(tb->getFVint((short)1) == 2);
    });
}

BOOST_AUTO_TEST_CASE(update_conflicts_between_two_handles)
{
    const std::string name = dbName("qmc_activew");
    sql().dropDatabase(name);
    sql().exec("CREATE DATABASE `" + name + "`");
    sql().exec("CREATE TABLE `" + name +
               "`.w (id INT NOT NULL PRIMARY KEY, x INT, ts TIMESTAMP(6) NOT NULL DEFAULT "
               "CURRENT_TIMESTAMP(6) ON UPDATE CURRENT_TIMESTAMP(6)) ENGINE=InnoDB");
    sql().exec("INSERT INTO `" + name + "`.w (id, x) VALUES (1, 10)");
    {
        dbPtr dbA, dbB;
        BOOST_REQUIRE(dbA->open(dbUri(name, "").c_str(), 0, 0));
        BOOST_REQUIRE(dbB->open(dbUri(name, "").c_str(), 0, 0));
        activeTable a(dbA, _T("w")), b(dbB, _T("w"));
        a.table()->setUpdateConflictCheck(true);
        writableRecord& ra = a.index(0).getWritableRecord();
        writableRecord& rb = b.index(0).getWritableRecord();
        for (writableRecord* r : {&ra, &rb})
        {
            (*r)[_T("id")] = 1;
            BOOST_REQUIRE(r->read());
        }
        rb[_T("x")] = 20;
        rb.update();
        ra[_T("x")] = 30;
        auto failed = thrown([&] { ra.update(); });
        BOOST_TEST(failed.second == 80);
        BOOST_TEST(sqlValue("SELECT x FROM `" + name + "`.w WHERE id = 1") == "20");
        BOOST_REQUIRE(ra.read());
        ra[_T("x")] = 30;
        ra.update();
        BOOST_TEST(sqlValue("SELECT x FROM `" + name + "`.w WHERE id = 1") == "30");
    }
    sql().dropDatabase(name);
}

BOOST_AUTO_TEST_CASE(tables_of_a_database_manager)
{
    serverEngine e;
    dbmanager_ptr mgr = databaseManager::create();
    uriOpenParams p(dbUri(e.name).c_str());
    p.mode = 0;
    mgr->use(&p);
    const boost::shared_ptr<idatabaseManager> shared = mgr;
    activeTable a(shared, _T("groups"));
    BOOST_TEST(a.table() == mgr->table(_T("groups")));
    activeTable* b = activeTable::create(mgr.get(), _T("groups"));
    BOOST_TEST(b->table() == a.table());
    recordset rs;
    query q;
    q.all();
    b->index(0).keyValue(0).read(rs, q);
    BOOST_TEST(rows(rs, {_T("code"), _T("gname")}) == "0,g0;1,g1;2,g2;");
    b->release();
    auto failed = thrown([&] { activeTable(e.db, _T("nosuch"), 0); });
    BOOST_TEST(failed.first.find("Open table nosuch") == 0);
    BOOST_TEST(failed.second != 0);
}

// A null key value finds no record, also where the joined table's key is
// nullable and holds records whose key is null (users 5, 10, 15 and 20 on
// the server; the local engine reads their null as zero).
BOOST_AUTO_TEST_CASE(a_null_key_value_joins_no_record_of_a_null_key)
{
    onBothEngines([](engine& e) {
        activeTable users(e.db, _T("user"));
        activeTable mates(e.db, _T("user"));
        mates.alias(_T("name"), _T("mate"));
        recordset rs;
        query q;
        // Group 0 on the local engine: the users of code 0 and those whose
        // null reads as zero.
        auto group0 = [](int id) {
            std::string r;
            for (int mate : {4, 5, 8, 10, 12, 15, 16, 20}) r += std::to_string(id) + ",u" + std::to_string(mate) + ";";
            return r;
        };
        for (bool inner : {false, true})
        {
            readUsers(users, rs, 4, 5);
            q.reset().select(_T("name"));
            if (inner) mates.index(1).join(rs, q, _T("grp"));
            else mates.index(1).outerJoin(rs, q, _T("grp"));
            BOOST_TEST(rows(rs, {_T("id"), _T("mate")}) ==
                           (e.nulls ? (inner ? "4,u4;4,u8;4,u12;4,u16;" : "4,u4;4,u8;4,u12;4,u16;5,NULL;")
                                    : group0(4) + group0(5)),
                       "inner " << inner);
            if (e.nulls && !inner) BOOST_TEST(rs[4].isInvalidRecord());
        }
    });
}

// More joined records than one answer takes (65535 rows): an answer that
// runs full inside the records of a key value leaves them all to the next.
BOOST_AUTO_TEST_CASE(a_join_of_more_records_than_an_answer_holds)
{
    const std::string name = dbName("qmc_activebig");
    const int DRIVING = 22000;
    sql().dropDatabase(name);
    sql().exec("CREATE DATABASE `" + name + "`");
    sql().exec("CREATE TABLE `" + name + "`.d (id INT NOT NULL PRIMARY KEY, tk INT NOT NULL) ENGINE=InnoDB");
    sql().exec("INSERT INTO `" + name + "`.d SELECT seq, 1 FROM `" + name + "`.seq_1_to_" + std::to_string(DRIVING));
    sql().exec("CREATE TABLE `" + name +
               "`.t (id INT NOT NULL PRIMARY KEY, k INT NOT NULL, KEY(k)) ENGINE=InnoDB");
    sql().exec("INSERT INTO `" + name + "`.t VALUES (1, 1), (2, 1), (3, 1)");
    {
        dbPtr db;
        BOOST_REQUIRE(db->open(dbUri(name, "").c_str(), 0, 0));
        activeTable d(db, _T("d")), t(db, _T("t"));
        recordset rs;
        query q;
        q.all().reject(0xFFFF);
        d.index(0).keyValue(1).read(rs, q);
        BOOST_REQUIRE(rs.size() == (size_t)DRIVING);
        q.reset().select(_T("id"));
        t.alias(_T("id"), _T("tid")).index(1).join(rs, q, _T("tk"));
        BOOST_REQUIRE(rs.size() == (size_t)DRIVING * 3);
        int wrong = 0;
        for (size_t i = 0; i < rs.size(); ++i)
            if (rs[(unsigned int)i][_T("id")].i() != (int)(i / 3) + 1 || rs[(unsigned int)i][_T("tid")].i() != (int)(i % 3) + 1)
                ++wrong;
        BOOST_TEST(wrong == 0);
    }
    sql().dropDatabase(name);
}

// A join by a unique key over more key values than one statement takes,
// in no order, with repeats (one value per row), values without a record
// and null values: every row gets its own partner.
BOOST_AUTO_TEST_CASE(a_join_by_a_unique_key_of_many_values)
{
    const std::string name = dbName("qmc_activeuniq");
    const int DRIVING = 2500, RECORDS = 1000;
    auto partnerOf = [](int id) { return id % 97 ? (id * 7) % 1300 + 1 : 0; };
    sql().dropDatabase(name);
    sql().exec("CREATE DATABASE `" + name + "`");
    sql().exec("CREATE TABLE `" + name + "`.d (id INT NOT NULL PRIMARY KEY, tid INT NULL) ENGINE=InnoDB");
    sql().exec("INSERT INTO `" + name + "`.d SELECT seq, IF(seq % 97, (seq * 7) % 1300 + 1, NULL) FROM `" + name +
               "`.seq_1_to_" + std::to_string(DRIVING));
    sql().exec("CREATE TABLE `" + name + "`.t (id INT NOT NULL PRIMARY KEY, v INT NOT NULL) ENGINE=InnoDB");
    sql().exec("INSERT INTO `" + name + "`.t SELECT seq, seq * 3 FROM `" + name + "`.seq_1_to_" +
               std::to_string(RECORDS));
    {
        dbPtr db;
        BOOST_REQUIRE(db->open(dbUri(name, "").c_str(), 0, 0));
        activeTable d(db, _T("d")), t(db, _T("t"));
        recordset rs;
        for (bool inner : {false, true})
            for (bool perRow : {false, true})
            {
                query q;
                q.all().reject(0xFFFF);
                d.index(0).keyValue(1).read(rs, q);
                BOOST_REQUIRE(rs.size() == (size_t)DRIVING);
                q.reset().select(_T("v")).optimize(perRow ? queryBase::joinKeyPerRow : queryBase::none);
                if (inner) t.index(0).join(rs, q, _T("tid"));
                else t.index(0).outerJoin(rs, q, _T("tid"));
                std::string wrong;
                size_t at = 0;
                for (int id = 1; id <= DRIVING; ++id)
                {
                    const int p = partnerOf(id);
                    const bool found = p && p <= RECORDS;
                    if (inner && !found) continue;
                    if (at >= rs.size()) break;
                    fieldsBase& r = rs[(unsigned int)at++];
                    const bool ok = r[_T("id")].i() == id &&
                                    (found ? r[_T("v")].i() == p * 3 : r.isInvalidRecord() && r[_T("v")].isNull());
                    if (!ok && wrong.empty()) wrong = "row of id " + std::to_string(id);
                }
                BOOST_TEST_CONTEXT("inner " << inner << ", one key value per row " << perRow)
                {
                    BOOST_TEST(wrong == "");
                    BOOST_TEST(at == rs.size());
                }
            }
    }
    sql().dropDatabase(name);
}

// Every record of d, from key value 1 on by key 0, into rs.
void readAllFrom(activeTable& d, recordset& rs)
{
    query q;
    q.all().reject(0xFFFF);
    d.index(0).keyValue(1).read(rs, q);
}

// A join by a unique key of one integer column of each width and sign,
// with the extreme values of the type: equal values form one group, groups
// go in the order of the values (unsigned ones above the signed range
// after the others), and every row gets the partner of its own value; a
// null value and a value without a record get none.
BOOST_AUTO_TEST_CASE(a_join_by_integer_keys_of_every_width_and_sign)
{
    struct keyType
    {
        const char* sql;
        std::vector<const char*> values; // the records' keys; partner v = position + 1
    };
    const std::vector<keyType> types = {
        {"TINYINT", {"-128", "-1", "0", "1", "127", "-100", "50"}},
        {"SMALLINT", {"-32768", "-300", "-1", "0", "2", "32767"}},
        {"INT UNSIGNED", {"0", "1", "2147483647", "2147483648", "4294967295"}},
        {"BIGINT", {"-9223372036854775808", "-5", "0", "7", "9223372036854775807", "4294967296"}},
        {"BIGINT UNSIGNED", {"0", "9", "9223372036854775807", "9223372036854775808", "18446744073709551615"}},
    };
    const int DRIVING = 1200;
    const std::string name = dbName("qmc_activeints");
    for (const keyType& type : types)
        BOOST_TEST_CONTEXT("key " << type.sql)
        {
            const int count = (int)type.values.size();
            // Row i: null every 50th, the missing value 3 after it, else
            // value (i * 7) % count.
            auto valueOf = [&](int i) { return i % 50 == 0 ? -2 : i % 50 == 1 ? -1 : (i * 7) % count; };
            sql().dropDatabase(name);
            sql().exec("CREATE DATABASE `" + name + "`");
            sql().exec("CREATE TABLE `" + name + "`.t (id " + type.sql + " NOT NULL PRIMARY KEY, v INT NOT NULL)");
            sql().exec("CREATE TABLE `" + name + "`.d (id INT NOT NULL PRIMARY KEY, tid " + type.sql + " NULL)");
            std::string fill;
            for (int i = 0; i < count; ++i)
                fill += (i ? ", (" : "(") + std::string(type.values[(size_t)i]) + ", " + std::to_string(i + 1) + ")";
            sql().exec("INSERT INTO `" + name + "`.t VALUES " + fill);
            fill.clear();
            for (int i = 1; i <= DRIVING; ++i)
            {
                const int at = valueOf(i);
                fill += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " +
                        (at == -2 ? "NULL" : at == -1 ? "3" : type.values[(size_t)at]) + ")";
            }
            sql().exec("INSERT INTO `" + name + "`.d VALUES " + fill);
            {
                dbPtr db;
                BOOST_REQUIRE(db->open(dbUri(name, "").c_str(), 0, 0));
                activeTable d(db, _T("d")), t(db, _T("t"));
                recordset rs;
                readAllFrom(d, rs);
                BOOST_REQUIRE(rs.size() == (size_t)DRIVING);
                query q;
                q.select(_T("v"));
                t.index(0).outerJoin(rs, q, _T("tid"));
                BOOST_REQUIRE(rs.size() == (size_t)DRIVING);
                std::string wrong;
                for (int i = 1; i <= DRIVING && wrong.empty(); ++i)
                {
                    fieldsBase& r = rs[(unsigned int)(i - 1)];
                    const int at = valueOf(i);
                    const bool ok = r[_T("id")].i() == i &&
                                    (at < 0 ? r.isInvalidRecord() && r[_T("v")].isNull() : r[_T("v")].i() == at + 1);
                    if (!ok) wrong = "row of id " + std::to_string(i);
                }
                BOOST_TEST(wrong == "");
            }
            sql().dropDatabase(name);
        }
}

// Rows of texts of which one starts the other, sorted by text and id: the
// shorter text first, on what each engine reads back.
BOOST_AUTO_TEST_CASE(a_sort_of_texts_that_start_one_another)
{
    onBothEngines([](engine& e) {
        dbdef* def = e.db->dbDef();
        addTable(def, 6, "named", "named", 38)->primaryKeyNum = 0;
        addField(def, 6, 0, "sid", ft_integer, 4);
        addField(def, 6, 1, "sname", ft_myvarchar, 4 * 12 + 1);
        addKey(def, 6, 0, {{0, 0x0102}});
        saveTable(def, 6);
        {
            tablePtr t(e.db->openTable(_T("named"), 0, true));
            BOOST_REQUIRE(t.tb);
            for (int sid = 1; sid <= 33; ++sid)
            {
                t->clearBuffer(defaultNull);
                t->setFV((short)0, sid);
                t->setFV((short)1, sid % 2 ? _T("abc") : _T("ab"));
                BOOST_REQUIRE(t->insert() == 1);
            }
        }
        activeTable named(e.db, _T("named"));
        recordset rs;
        query q;
        q.all().reject(0xFFFF);
        named.index(0).keyValue(1).read(rs, q);
        BOOST_REQUIRE(rs.size() == 33u);
        rs.orderBy(_T("sname"), _T("sid"));
        std::string want;
        for (int sid = 2; sid <= 33; sid += 2) want += std::to_string(sid) + ",ab;";
        for (int sid = 1; sid <= 33; sid += 2) want += std::to_string(sid) + ",abc;";
        BOOST_TEST(rows(rs, {_T("sid"), _T("sname")}) == want);
    });
}

// An inner join after an outer join also drops the rows the outer join
// left without a partner, where the inner join finds a partner for them.
BOOST_AUTO_TEST_CASE(an_inner_join_after_an_outer_join_keeps_no_row_without_a_partner)
{
    onBothEngines([](engine& e) {
        activeTable users(e.db, _T("user"));
        activeTable groups(e.db, _T("groups"));
        activeTable mates(e.db, _T("user"));
        mates.alias(_T("name"), _T("mate"));
        recordset rs;
        query q;
        for (bool outerAgain : {false, true})
            BOOST_TEST_CONTEXT("outer join, " << (outerAgain ? "outer join, " : "") << "inner join")
            {
                readUsers(users, rs, 1, 10);
                q.reset().select(_T("gname"));
                groups.index(0).outerJoin(rs, q, _T("grp"));
                q.reset().select(_T("mate"));
                if (outerAgain)
                {
                    mates.index(0).outerJoin(rs, q, _T("id"));
                    BOOST_TEST(rs.size() == 10u);
                }
                // Every user is its own mate: only the group decides.
                mates.index(0).join(rs, q, _T("id"));
                BOOST_TEST(rows(rs, {_T("id"), _T("gname"), _T("mate")}) ==
                           (e.nulls ? "1,g1,u1;2,g2,u2;4,g0,u4;6,g2,u6;8,g0,u8;9,g1,u9;"
                                    : "1,g1,u1;2,g2,u2;4,g0,u4;5,g0,u5;6,g2,u6;8,g0,u8;9,g1,u9;10,g0,u10;"));
                for (size_t i = 0; i < rs.size(); ++i) BOOST_TEST(!rs[(unsigned int)i].isInvalidRecord());
            }
    });
}

// Seeks and joins by keys of variable-length texts: one of one segment with
// a one-byte length in the record, one of such a text and an integer, one
// of a text with a two-byte length.
BOOST_AUTO_TEST_CASE(seeks_and_joins_by_keys_of_variable_length_texts)
{
    onBothEngines([](engine& e) {
        dbdef* def = e.db->dbDef();
        addTable(def, 7, "labels", "labels", 38)->primaryKeyNum = 0;
        addField(def, 7, 0, "lid", ft_integer, 4);
        addField(def, 7, 1, "label", ft_myvarchar, 4 * 8 + 1);
        addKey(def, 7, 0, {{0, 0x0102}});
        addKey(def, 7, 1, {{1, 0x0102}});
        addKey(def, 7, 2, {{1, 0x0113}, {0, 0x0103}});
        saveTable(def, 7);
        const std::vector<std::pair<int, const char*>> labels = {
            {1, "ab"}, {2, "abc"}, {3, "b"}, {4, "u1"}, {5, "u12"}, {6, "u3"}, {7, "u20"}, {8, ""}};
        {
            tablePtr t(e.db->openTable(_T("labels"), 0, true));
            BOOST_REQUIRE(t.tb);
            for (const auto& [lid, label] : labels)
            {
                t->clearBuffer(defaultNull);
                t->setFV((short)0, lid);
                t->setFV((short)1, T(label).c_str());
                BOOST_REQUIRE(t->insert() == 1);
            }
            // By the text alone, and by text and id.
            struct seekCase
            {
                short key;
                const char* label;
                int lid;
                short stat;
            };
            const seekCase seeks[] = {{1, "ab", 0, 0}, {1, "abc", 0, 0}, {1, "", 0, 0},    {1, "a", 0, 4},
                                      {1, "abcd", 0, 4}, {2, "ab", 1, 0}, {2, "u12", 5, 0}, {2, "ab", 2, 4}};
            for (const seekCase& c : seeks)
            {
                t->clearBuffer(defaultNull);
                t->setKeyNum(c.key);
                t->setFV((short)1, T(c.label).c_str());
                t->setFV((short)0, c.lid);
                t->seek();
                BOOST_TEST(t->stat() == c.stat, "key " << c.key << " '" << c.label << "'");
                if (!t->stat() && !c.stat) BOOST_TEST(u8(t->getFVstr((short)1)) == c.label);
            }
            // Greater and less go by whole texts, the shorter first.
            t->clearBuffer(defaultNull);
            t->setKeyNum(1);
            t->setFV((short)1, _T("ab"));
            t->seekGreater(false);
            BOOST_TEST(t->stat() == 0);
            BOOST_TEST(u8(t->getFVstr((short)1)) == "abc");
            t->setFV((short)1, _T("b"));
            t->seekLessThan(false);
            BOOST_TEST(t->stat() == 0);
            BOOST_TEST(u8(t->getFVstr((short)1)) == "abc");
            t->setFV((short)1, _T("a"));
            t->seekGreater(true);
            BOOST_TEST(u8(t->getFVstr((short)1)) == "ab");
            t->seekNext();
            BOOST_TEST(u8(t->getFVstr((short)1)) == "abc");

            tablePtr w(e.db->openTable(_T("wide"), 0, true));
            BOOST_REQUIRE(w.tb);
            for (const char* name : {"x", "xy"})
            {
                w->clearBuffer(defaultNull);
                w->setFV((short)0, T(name).c_str());
                BOOST_REQUIRE(w->insert() == 1);
            }
            w->clearBuffer(defaultNull);
            w->setKeyNum(0);
            w->setFV((short)0, _T("x"));
            w->seek();
            BOOST_TEST(w->stat() == 0);
            w->seekNext();
            BOOST_TEST(u8(w->getFVstr((short)0)) == "xy");
        }

        // The users whose names are labels: by the unique key, and by the
        // first segment of the other, which may match several records.
        activeTable users(e.db, _T("user"));
        activeTable byLabel(e.db, _T("labels"));
        recordset rs;
        query q;
        for (short key : {1, 2})
            for (bool inner : {true, false})
                BOOST_TEST_CONTEXT("key " << key << ", inner " << inner)
                {
                    readUsers(users, rs, 1, 20);
                    q.reset().select(_T("lid"));
                    if (inner) byLabel.index(key).join(rs, q, _T("name"));
                    else byLabel.index(key).outerJoin(rs, q, _T("name"));
                    std::string got;
                    for (size_t i = 0; i < rs.size(); ++i)
                        if (!rs[(unsigned int)i].isInvalidRecord())
                            got += text(rs[(unsigned int)i][_T("name")]) + "," + text(rs[(unsigned int)i][_T("lid")]) + ";";
                    BOOST_TEST(got == "u1,4;u3,6;u12,5;u20,7;");
                    BOOST_TEST(rs.size() == (inner ? 4u : 20u));
                }

        // A column with a one-byte length joined with a key of the same type
        // with a two-byte length.
        addTable(def, 9, "longlabels", "longlabels", 38)->primaryKeyNum = 0;
        addField(def, 9, 0, "lid", ft_integer, 4);
        addField(def, 9, 1, "label", ft_myvarchar, 4 * 75 + 2);
        addKey(def, 9, 0, {{0, 0x0102}});
        addKey(def, 9, 1, {{1, 0x0102}});
        saveTable(def, 9);
        {
            tablePtr t(e.db->openTable(_T("longlabels"), 0, true));
            BOOST_REQUIRE(t.tb);
            for (const auto& [lid, label] : std::vector<std::pair<int, const char*>>{{1, "u2"}, {2, "u7"}, {3, "u"}})
            {
                t->clearBuffer(defaultNull);
                t->setFV((short)0, lid);
                t->setFV((short)1, T(label).c_str());
                BOOST_REQUIRE(t->insert() == 1);
            }
        }
        activeTable byLongLabel(e.db, _T("longlabels"));
        readUsers(users, rs, 1, 20);
        q.reset().select(_T("lid"));
        byLongLabel.index(1).join(rs, q, _T("name"));
        BOOST_TEST(rows(rs, {_T("name"), _T("lid")}) == "u2,1;u7,2;");
    });
}

// A decimal without a value (a null on the server; on the local engine,
// which keeps no nulls, the zero of the type) reads back as a value of its
// column, and sorts and groups as that value.
BOOST_AUTO_TEST_CASE(decimals_without_a_value)
{
    onBothEngines([](engine& e) {
        dbdef* def = e.db->dbDef();
        addTable(def, 8, "prices", "prices", 38)->primaryKeyNum = 0;
        addField(def, 8, 0, "pid", ft_integer, 4);
        fielddef* price = addField(def, 8, 1, "price", ft_mydecimal, 1);
        price->setDecimalDigits(10, 3);
        price->setNullable(true, true);
        addField(def, 8, 2, "g", ft_integer, 4);
        addKey(def, 8, 0, {{0, 0x0102}});
        saveTable(def, 8);
        // Prices of pid 2 and 4 never set, of 3 set to null.
        const std::vector<const _TCHAR*> prices = {_T("12.5"), nullptr, nullptr, nullptr, _T("-3.25")};
        {
            tablePtr t(e.db->openTable(_T("prices"), 0, true));
            BOOST_REQUIRE(t.tb);
            for (int pid = 1; pid <= 5; ++pid)
            {
                t->clearBuffer(defaultNull);
                t->setFV((short)0, pid);
                if (prices[(size_t)pid - 1]) t->setFV((short)1, prices[(size_t)pid - 1]);
                if (pid == 3) t->setFVNull((short)1, true);
                t->setFV((short)2, pid % 2);
                BOOST_REQUIRE(t->insert() == 1);
            }
        }
        activeTable at(e.db, _T("prices"));
        recordset rs;
        query q;
        q.all().reject(0xFFFF);
        at.index(0).keyValue(1).read(rs, q);
        BOOST_TEST(rows(rs, {_T("pid"), _T("price")}) ==
                   (e.nulls ? "1,12.500;2,NULL;3,NULL;4,NULL;5,-3.250;" : "1,12.500;2,0.000;3,0.000;4,0.000;5,-3.250;"));
        rs.orderBy(_T("price"), _T("pid"));
        BOOST_TEST(rows(rs, {_T("pid")}) == (e.nulls ? "2;3;4;5;1;" : "5;2;3;4;1;"));
        // The engine's own filter compares the stored values.
        q.reset().where(_T("price"), _T("<"), _T("0")).reject(0xFFFF);
        at.index(0).keyValue(1).read(rs, q);
        BOOST_TEST(rows(rs, {_T("pid")}) == "5;");
        at.index(0).keyValue(1).read(rs, query().all().reject(0xFFFF));
        sum total(fieldNames().keyField(_T("price")), _T("total"));
        min lowest(fieldNames().keyField(_T("price")), _T("lowest"));
        max highest(fieldNames().keyField(_T("price")), _T("highest"));
        groupQuery gq;
        gq.keyField(_T("g")).addFunction(&total).addFunction(&lowest).addFunction(&highest);
        rs.groupBy(gq);
        BOOST_TEST(rows(rs, {_T("g"), _T("total"), _T("lowest"), _T("highest")}) ==
                   (e.nulls ? "0,NULL,NULL,NULL;1,9.250,-3.250,12.500;" : "0,0.000,0.000,0.000;1,9.250,-3.250,12.500;"));

        // Zero bytes, as the local engine kept for a decimal without a value
        // before, encode no number: they read as zero.
        {
            tablePtr t(e.db->openTable(_T("prices"), 0, true));
            BOOST_REQUIRE(t.tb);
            t->clearBuffer(defaultNull);
            t->setFV((short)0, 6);
            const unsigned char zeros[8] = {};
            t->setFV((short)1, zeros, decimalStorageLen(10, 3));
            BOOST_REQUIRE(t->insert() == 1);
        }
        at.index(0).keyValue(6).read(rs, query().all().reject(0xFFFF));
        BOOST_TEST(rows(rs, {_T("pid"), _T("price")}) == "6,0.000;");
        BOOST_TEST(rs[0][_T("price")].d() == 0.0);
    });
}

BOOST_AUTO_TEST_SUITE_END()
