// Creates of what exists already, on both engines: a database, its schema
// table, a table of a file specification and a table of a definition. Each
// answers 59 and leaves the database as it was: its schema, its tables and
// every record still read back.

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/client/databaseOpen.h>

#include <functional>

using namespace clienttest;
using testsupport::T;

namespace
{

const int RECORDS = 5;

// A database on one engine with two tables of RECORDS records each:
// "fixed" (id, amount; created from a file specification on the local
// engine) and "notes" (id, a variable-length text; created from its
// definition).
struct engine
{
    const char* label;
    _tstring uri;
    explicit engine(const char* l) : label(l) {}
    virtual ~engine() = default;

    void fill()
    {
        dbPtr db;
        db->create(uri.c_str());
        BOOST_REQUIRE_EQUAL(db->stat(), 0);
        BOOST_REQUIRE(db->open(uri.c_str(), 0, 0));
        dbdef* def = db->dbDef();
        addTable(def, 1, "fixed", "fixed", 8);
        addField(def, 1, 0, "id", ft_integer, 4);
        addField(def, 1, 1, "amount", ft_integer, 4);
        addKey(def, 1, 0, {{0, SEG_CHANGEABLE | SEG_EXTTYPE}});
        saveTable(def, 1);
        addTable(def, 2, "notes", "notes", 8);
        addField(def, 2, 0, "id", ft_integer, 4);
        addField(def, 2, 1, "text", ft_myvarchar, 41);
        addKey(def, 2, 0, {{0, SEG_CHANGEABLE | SEG_EXTTYPE}});
        saveTable(def, 2);
        for (const char* name : {"fixed", "notes"})
        {
            tablePtr tb(db->openTable(T(name).c_str(), 0, true));
            BOOST_REQUIRE_MESSAGE(tb.tb, label << ": open " << name << ": " << db->stat());
            for (int id = 1; id <= RECORDS; ++id)
            {
                tb->clearBuffer();
                tb->setFV((short)0, id);
                if (name[0] == 'f') tb->setFV((short)1, id * 10);
                else tb->setFV((short)1, T(("note " + std::to_string(id)).c_str()).c_str());
                tb->insert();
                BOOST_REQUIRE_EQUAL(tb->stat(), 0);
            }
        }
    }

    // What a new database object reads: the table count of the schema and
    // every record of both tables by key 0, or the status that stopped it.
    std::string contents()
    {
        dbPtr db;
        if (!db->open(uri.c_str(), 0, -2)) return "open " + std::to_string(db->stat());
        std::string all = std::to_string(db->dbDef()->tableCount()) + " tables\n";
        for (const char* name : {"fixed", "notes"})
        {
            tablePtr tb(db->openTable(T(name).c_str(), -2, false));
            if (!tb.tb) return all + "open " + name + " " + std::to_string(db->stat());
            all += name;
            tb->setKeyNum(0);
            for (tb->seekFirst(); tb->stat() == 0; tb->seekNext())
                all += " " + std::to_string(tb->getFVint((short)0)) + ":" + u8(tb->getFVstr((short)1));
            all += " (" + std::to_string(tb->stat()) + ")\n";
        }
        return all;
    }
};

std::string expectedContents()
{
    std::string fixed = "fixed", notes = "notes";
    for (int id = 1; id <= RECORDS; ++id)
    {
        fixed += " " + std::to_string(id) + ":" + std::to_string(id * 10);
        notes += " " + std::to_string(id) + ":note " + std::to_string(id);
    }
    return "2 tables\n" + fixed + " (9)\n" + notes + " (9)\n";
}

struct localEngine : engine
{
    testsupport::tempDir dir{"qmagain"};
    localEngine() : engine("local") { uri = T((dir.path() + "/schema.bdf").c_str()); }
};

struct serverEngine : engine
{
    std::string name = dbName("qmc_again");
    serverEngine() : engine("server")
    {
        sql().dropDatabase(name);
        uri = dbUri(name, "schema.bdf");
    }
    ~serverEngine() override { sql().dropDatabase(name); }
};

// One create of something that exists; its status.
struct createCase
{
    const char* what;
    std::function<short(engine&)> run;
};

short onOpenDatabase(engine& e, const std::function<void(database*)>& create)
{
    dbPtr db;
    if (!db->open(e.uri.c_str(), 0, 0)) return db->stat();
    create(db);
    return db->stat();
}

const createCase CASES[] = {
    {"the database again",
     [](engine& e) {
         dbPtr db;
         db->create(e.uri.c_str());
         return db->stat();
     }},
    {"the database again through createDb",
     [](engine& e) {
         database_ptr db = createDatabasePtr();
         uriOpenParams param(e.uri.c_str());
         try
         {
             createDb(db, param);
         }
         catch (const zelk::rtl::exception& x)
         {
             return (short)zelk::rtl::exceptionCode(x);
         }
         return (short)0;
     }},
    {"the schema table of the open database",
     [](engine& e) {
         return onOpenDatabase(e, [&](database* db) {
             db->dbDef()->create(e.uri.c_str());
             db->setStat(db->dbDef()->stat());
         });
     }},
    {"the table of a file specification",
     [](engine& e) { return onOpenDatabase(e, [](database* db) { db->createTable(1); }); }},
    {"the table of a definition",
     [](engine& e) { return onOpenDatabase(e, [](database* db) { db->createTable(2); }); }},
};

} // namespace

BOOST_AUTO_TEST_CASE(creates_of_what_exists_answer_59_and_keep_everything)
{
    for (const createCase& c : CASES)
    {
        localEngine local;
        serverEngine server;
        for (engine* e : std::initializer_list<engine*>{&local, &server})
        {
            e->fill();
            BOOST_TEST_REQUIRE(e->contents() == expectedContents(), e->label);
            const short st = c.run(*e);
            BOOST_TEST(st == 59, e->label << ": " << c.what << ": " << st);
            const std::string now = e->contents();
            BOOST_TEST(now == expectedContents(), e->label << ": " << c.what << ":\n" << now);
        }
    }
}
