// Exercises the client database code against a scripted engine, so no real server or data file is
// needed. Most cases set up a database over an in-memory record store, call it, and then check its
// status together with the engine calls recorded on the way: operation number, key number, key
// bytes and data bytes. The recorded calls accumulate until cleared, so cases clear them after
// set-up and between steps to keep counts meaningful. Other cases test plain helpers directly: URI
// parsing, field maps, record copying and conversion paths. The compatibility mode is static state
// shared by the cases, so whoever changes it has to put it back. BOOST_TEST_MODULE must be defined
// before the Boost header is included.
#define BOOST_TEST_MODULE database
#include <boost/test/unit_test.hpp>

#include "fileStore.h"

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/fielddefs.h>
#include <zelk/db/protocol/vrel/client/tableCopy.h>
#include <zelk/db/protocol/vrel/client/uriParts.h>
#include <zelk/db/protocol/vrel/recordLayout.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>

using namespace clienttest;
using testsupport::T;
using testsupport::U8;

namespace
{

const char* SCHEMA = "btrv:///data/db?dbfile=schema.dat";
const char* ROOT = "btrv:///data/db?dbfile=";

// Cuts the key at its first zero byte, so a terminator and anything after it in the buffer do not
// count. A key without a zero is returned whole. Cases that must prove there is no terminator
// compare the raw bytes instead.
std::string keyText(const scripted::engineCall& c)
{
    return std::string(c.key.begin(), std::find(c.key.begin(), c.key.end(), 0));
}
std::string dataText(const scripted::engineCall& c)
{
    return std::string(c.data.begin(), std::find(c.data.begin(), c.data.end(), 0));
}

// Makes two members public so that cases can call them directly, without a whole open or
// conversion around them.
class testDatabase : public database
{
public:
    using database::buildOpenTablePrams;
    using database::replaceConvertedFile;
};

// Holds a compatibility mode for one scope. The destructor sets the fixed mode
// CMP_MODE_MYSQL_NULL, not the one found on entry, so guards cannot be nested: leaving the inner
// one would also end the outer one's mode. Cases without a guard count on this value.
struct compatMode
{
    explicit compatMode(int m) { database::setCompatibleMode(m); }
    ~compatMode() { database::setCompatibleMode(CMP_MODE_MYSQL_NULL); }
};

// A database with a record store behind the scripted engine of one kind.
struct storeDb
{
    engineScript e;
    fileStore store;
    database* db = nullptr;
    explicit storeDb(const char* kind = "local") : e(kind)
    {
        // The store has to answer for the engine before the database exists, and the log is
        // cleared last so that set-up calls do not appear in a case's counts.
        store.install(e);
        db = database::create();
        e.clearCalls();
    }
    ~storeDb()
    {
        // This body runs before the members are destroyed, so calls sent while the database shuts
        // down still reach a live engine and store.
        if (db) db->release();
    }
    // Returns the latest call with this operation, or null if there was none; the loop runs on
    // after a match so that later calls win. The result is a copy in one static object shared by
    // all instances: it survives clearCalls, but the next successful lookup overwrites what
    // earlier pointers see.
    const scripted::engineCall* last(unsigned short op)
    {
        static scripted::engineCall found;
        bool any = false;
        for (auto& c : e.calls())
            if (c.op == op)
            {
                found = c;
                any = true;
            }
        return any ? &found : nullptr;
    }
    size_t count(unsigned short op)
    {
        auto ops = e.ops();
        return (size_t)std::count(ops.begin(), ops.end(), op);
    }
};

// Opens a local database (schema table held read-only in memory when
// readOnly) and adds tables named t1, t2, ... with the given file names.
void openWithTables(storeDb& s, std::initializer_list<const char*> files, short mode = 0)
{
    // The schema file must be in the store before the open, as a local open of a file that is not
    // there fails with status 12.
    s.store.add(SCHEMA);
    BOOST_REQUIRE(s.db->open(T(SCHEMA).c_str(), 0, mode));
    dbdef* d = s.db->dbDef();
    short n = 1;
    for (const char* f : files)
    {
        tabledef td;
        // Ids follow the order of the list and start at 1, so {"a.dat", "b.dat"} gives t1 with id
        // 1 and t2 with id 2. Cases rely on these ids.
        td.id = (uint16_t)n;
        char name[16];
        snprintf(name, sizeof(name), "t%d", n);
        td.setTableNameA(name);
        td.setFileNameA(f);
        d->insertTable(&td);
        BOOST_REQUIRE(d->stat() == 0);
        fielddef* fd = d->insertField(n, 0);
        fd->setNameA("a");
        fd->type = ft_integer;
        fd->len = 4;
        // The record length comes from the fields, so it is computed after the type and length are
        // set. The single 4-byte integer gives 4, which the table creation case looks for in the
        // data it sends.
        d->tableDefs(n)->calcReclordlen(false);
        ++n;
    }
    // Drops the calls made by the open and the inserts, so a case sees just those it causes
    // itself.
    s.e.clearCalls();
}

} // namespace

/* ----- URI parts ---------------------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(uri_parts)
{
    // Only the last extension of the dbfile value is removed: "a.b.c" gives "a.b". The order of
    // the query parameters does not matter, a slash before the query is kept, and a URI without a
    // query gives an empty string for the part without it.
    struct
    {
        const char* uri;
        const char* database;
        const char* schema;
        const char* password;
        const char* withoutQuery;
    } cases[] = {
        {"vrel://user@host/db?dbfile=sch.bin&pwd=secret", "db", "sch", "secret", "vrel://user@host/db"},
        {"vrel://host/db/?dbfile=a.b.c", "db", "a.b", "", "vrel://host/db/"},
        {"vrel://host/", "", "", "", ""},
        {"vrel://host", "", "", "", ""},
        {"vrel:///db", "db", "", "", ""},
        {"c:\\data\\x.dat", "", "", "", ""},
        {"vrel://host/db?pwd=p&dbfile=s", "db", "s", "p", "vrel://host/db"},
    };
    for (auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.uri)
        {
            _tstring u = T(c.uri);
            BOOST_TEST(U8(uriDatabaseName(u.c_str())) == c.database);
            BOOST_TEST(U8(uriSchemaName(u.c_str())) == c.schema);
            BOOST_TEST(U8(uriPassword(u.c_str())) == c.password);
            BOOST_TEST(U8(uriWithoutQuery(u.c_str())) == c.withoutQuery);
        }
    }
    // The table the qmwire stand-in's parser reads too.
    for (const auto& row : testsupport::tableFile("tests/zelk/db/protocol/vrel/client/uriCases/parts.txt"))
    {
        BOOST_TEST_CONTEXT(row[0])
        {
            // Stops the case on a malformed row before its later columns are indexed.
            BOOST_REQUIRE(row.size() == 4u);
            const _tstring u = T(row[0].c_str());
            BOOST_TEST(U8(uriDatabaseName(u.c_str())) == row[1]);
            BOOST_TEST(U8(uriSchemaName(u.c_str())) == row[2]);
            BOOST_TEST(U8(uriPassword(u.c_str())) == row[3]);
        }
    }
    // Both slash styles separate components, and a name is judged by where it leads: "a\..\..\t"
    // goes down one level and up two, so it ends above the root. Dots inside a component are
    // harmless, as in "a..b". Absolute paths, drive letters, URIs and the empty name are refused.
    struct
    {
        const char* name;
        bool contained;
    } names[] = {{"t.dat", true},       {"sub\\t.dat", true}, {"sub/t.dat", true},
                 {"..", false},         {"../t.dat", false},  {"a\\..\\..\\t", false},
                 {"/etc/passwd", false}, {"\\\\server\\x", false}, {"c:\\x.dat", false},
                 {"vrel://h/db?dbfile=x", false}, {"", false}, {"a..b", true}};
    for (auto& n : names)
        BOOST_TEST_CONTEXT(n.name) { BOOST_TEST(isContainedFileName(T(n.name).c_str()) == n.contained); }
}

/* ----- open, create and drop ------------------------------------------------------------------ */

BOOST_AUTO_TEST_CASE(server_database_without_a_schema_table)
{
    engines({"server"});
    {
        storeDb s("server");
        BOOST_TEST(s.db->open(_T("vrel://host/db"), 0, 0));
        BOOST_TEST(s.db->isOpened());
        // Without a dbfile the open consists of a connect carrying the URI as its key; the count
        // of operation 0 below shows that no schema table is opened.
        auto* c = s.last(78);
        BOOST_REQUIRE(c);
        BOOST_TEST(keyText(*c) == "vrel://host/db");
        BOOST_TEST(c->keyNum == 0);
        BOOST_TEST(s.count(26) == 1u);
        BOOST_TEST(s.count(0) == 0u);
    }
    {
        // Under the old null mode a database without a schema table is refused before anything is
        // sent, hence the empty call log and the missing catalogue.
        compatMode off(CMP_MODE_OLD_NULL);
        storeDb s("server");
        BOOST_TEST(!s.db->open(_T("vrel://host/db"), 0, 0));
        BOOST_TEST(s.db->stat() == -43);
        BOOST_TEST(!s.db->dbDef());
        BOOST_TEST(s.e.calls().empty());
    }
    {
        storeDb s("server");
        // The URI names a schema but no database, which has its own status, 172.
        BOOST_TEST(!s.db->open(_T("vrel://host/?dbfile=x"), 0, 0));
        BOOST_TEST(s.db->stat() == 172);
    }
}

BOOST_AUTO_TEST_CASE(missing_server_schema_is_made_from_the_tables)
{
    engines({"server"});
    storeDb s("server");
    const char* uri = "vrel://host/db?dbfile=quillomar_schema";
    // The store holds no such schema, yet the open must succeed by making one.
    BOOST_REQUIRE(s.db->open(T(uri).c_str(), 0, 0));
    auto ops = s.e.ops();
    // Only the start of the sequence is fixed. The size check comes first because the comparison
    // below forms an iterator this far into the list.
    std::vector<unsigned short> expectedStart = {0, 14, 0, 29, 1, 0, 13, 90, 1, 0, 13};
    BOOST_REQUIRE(ops.size() >= expectedStart.size());
    BOOST_TEST(std::vector<unsigned short>(ops.begin(), ops.begin() + expectedStart.size()) == expectedStart,
               boost::test_tools::per_element());
    BOOST_TEST(s.store.files[uri].owner == "6.417.30");
    // Key number 0 belongs to the default compatibility mode; the next case expects 2 for the same
    // operation under the binary field mode.
    for (const scripted::engineCall& c : s.e.calls())
        if (c.op == 90) BOOST_TEST(c.keyNum == 0);
}

BOOST_AUTO_TEST_CASE(a_schema_made_under_the_binary_field_mode_asks_for_string_charsets)
{
    engines({"server"});
    // Declared before the database so that the mode is in force when it is created and is put back
    // only after it has been released.
    compatMode mode(CMP_MODE_BINFD_DEFAULT_STR);
    storeDb s("server");
    BOOST_REQUIRE(s.db->open(T("vrel://host/db?dbfile=quillomar_schema").c_str(), 0, 0));
    // Counting the calls keeps the check inside the loop from passing merely because the loop
    // found nothing to check.
    int makes = 0;
    for (const scripted::engineCall& c : s.e.calls())
        if (c.op == 90)
        {
            ++makes;
            BOOST_TEST(c.keyNum == 2);
        }
    BOOST_TEST(makes == 1);
}

BOOST_AUTO_TEST_CASE(create_and_drop_a_server_database)
{
    engines({"server"});
    // The schema name is added as the first query parameter, ahead of a password: "?pwd=secret"
    // becomes "?dbfile=quillomar_schema&pwd=secret".
    struct
    {
        const char* uri;
        const char* key;
    } cases[] = {
        {"vrel://u@host/db", "vrel://u@host/db?dbfile=quillomar_schema"},
        {"vrel://u@host/db?pwd=secret", "vrel://u@host/db?dbfile=quillomar_schema&pwd=secret"},
    };
    for (auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.uri)
        {
            storeDb s("server");
            s.db->create(T(c.uri).c_str());
            BOOST_TEST(s.db->stat() == 0);
            auto calls = s.e.calls();
            BOOST_REQUIRE(calls.size() == 1u);
            BOOST_TEST(calls[0].op == 14);
            // Creating and dropping share operation 14 and differ by key number: -125 here, -128
            // for the drop below.
            BOOST_TEST(calls[0].keyNum == -125);
            BOOST_TEST(calls[0].datalen == 0u);
            // Compares every byte of the key, so a trailing zero would fail here. The drop is
            // compared by keyText, which ignores one.
            BOOST_TEST(std::string(calls[0].key.begin(), calls[0].key.end()) == c.key);
            s.e.clearCalls();
            s.db->drop(T(c.uri).c_str());
            auto* d = s.last(14);
            BOOST_REQUIRE(d);
            BOOST_TEST(d->keyNum == -128);
            BOOST_TEST(keyText(*d) == c.key);
        }
    }
}

BOOST_AUTO_TEST_CASE(drop_a_local_database_drops_its_files)
{
    engines({"local"});
    storeDb s;
    openWithTables(s, {"a.dat", "b.dat"});
    // The store needs files under the same names the database builds: the root, a backslash and
    // the file name from the schema.
    s.store.add(std::string(ROOT) + "\\a.dat");
    s.store.add(std::string(ROOT) + "\\b.dat");
    s.db->drop();
    BOOST_TEST(s.db->stat() == 0);
    BOOST_TEST(!s.db->isOpened());
    // The store held the schema and two table files, so being empty proves that the schema file
    // was dropped along with the tables.
    BOOST_TEST(s.store.files.empty());
    // The catalogue's reference to the database has been given back; only the one held by storeDb
    // remains.
    BOOST_TEST(s.db->refCount() == 1);
}

BOOST_AUTO_TEST_CASE(references_of_the_catalogue)
{
    engines({"local"});
    storeDb s;
    s.store.add(SCHEMA);
    BOOST_REQUIRE(s.db->open(T(SCHEMA).c_str()));
    // One reference belongs to the creator and one to the catalogue that the open made. Closing
    // gives back the second.
    BOOST_TEST(s.db->refCount() == 2);
    s.db->close();
    BOOST_TEST(s.db->refCount() == 1);
    BOOST_TEST(!s.db->dbDef());
    BOOST_REQUIRE(s.db->open(T(SCHEMA).c_str()));
    // a clone shares the catalogue
    database* c = s.db->clone();
    BOOST_REQUIRE(c);
    BOOST_TEST(c->dbDef() == s.db->dbDef());
    BOOST_TEST(c->isOpened());
    BOOST_TEST(U8(c->rootDir()) == ROOT);
    c->release();
    // The clone's share of the catalogue is gone after its release, and the catalogue itself is
    // still alive for the first database.
    BOOST_TEST(s.db->dbDef()->refCount() == 1);
    // a failed open leaves no catalogue and no reference
    database* other = database::create();
    BOOST_TEST(!other->open(_T("btrv:///data/none?dbfile=x.dat")));
    BOOST_TEST(other->stat() == 12);
    BOOST_TEST(other->refCount() == 1);
    other->release();
}

/* ----- table files ------------------------------------------------------------------------------ */

BOOST_AUTO_TEST_CASE(create_a_table_from_its_definition)
{
    engines({"local"});
    {
        storeDb s;
        openWithTables(s, {"t1.dat"});
        BOOST_TEST(s.db->createTable(1));
        auto* c = s.last(14);
        BOOST_REQUIRE(c);
        BOOST_TEST(keyText(*c) == std::string(ROOT) + "\\t1.dat");
        BOOST_TEST(c->keyNum == CREATE_FROM_SPEC_KEEP_EXISTING); // a file that exists stays
        // The specification block has a fixed size here, and its first two bytes hold the record
        // length, low byte first: 4 for the one integer field.
        BOOST_TEST(c->datalen == 1024u);
        BOOST_TEST((c->data[0] | c->data[1] << 8) == 4);
        // No table has id 5, so the creation is refused with status 65.
        BOOST_TEST(!s.db->createTable(5));
        BOOST_TEST(s.db->stat() == 65);
    }
    engines({"server"});
    {
        storeDb s("server");
        s.store.add("vrel://host/db?dbfile=schema");
        BOOST_REQUIRE(s.db->open(_T("vrel://host/db?dbfile=schema")));
        dbdef* d = s.db->dbDef();
        tabledef td;
        td.id = 1;
        td.setTableNameA("t");
        td.setFileNameA("t");
        d->insertTable(&td);
        fielddef* fd = d->insertField(1, 0);
        fd->setNameA("a");
        fd->type = ft_integer;
        fd->len = 4;
        fielddef* fb = d->insertField(1, 1);
        fb->setNameA("b");
        fb->type = ft_integer;
        fb->len = 2;
        s.e.clearCalls();
        BOOST_TEST(s.db->createTable(1, _T("vrel://host/db?dbfile=t")));
        auto* c = s.last(14);
        BOOST_REQUIRE(c);
        // A server gets the table definition itself as data, under key number 2, instead of the
        // specification block used locally. The length must match the definition's size with both
        // fields in it.
        BOOST_TEST(c->keyNum == 2);
        BOOST_TEST(c->datalen == d->tableDefs(1)->size());
        BOOST_TEST(std::string(c->key.begin(), c->key.end()) == "vrel://host/db?dbfile=t");
        // SQL text
        s.e.clearCalls();
        // SQL text travels on operation 14 too, under key number 4. The text is sent without a
        // terminator, and the key is the database URI with an empty dbfile. The log was cleared
        // first, so the lookup cannot find the earlier table creation.
        BOOST_TEST(s.db->execSql("create table x (a int)"));
        c = s.last(14);
        BOOST_REQUIRE(c);
        BOOST_TEST(c->keyNum == 4);
        BOOST_TEST(std::string(c->data.begin(), c->data.end()) == "create table x (a int)");
        BOOST_TEST(std::string(c->key.begin(), c->key.end()) == "vrel://host/db?dbfile=");
    }
    engines({"local"});
    {
        storeDb s;
        openWithTables(s, {"t1.dat"});
        // SQL needs a server; the local engine refuses with status 41.
        BOOST_TEST(!s.db->execSql("select 1"));
        BOOST_TEST(s.db->stat() == 41);
    }
}

BOOST_AUTO_TEST_CASE(file_names_from_the_schema_stay_in_the_root)
{
    engines({"local"});
    // The insert accepts these names, so each later use of the name has to refuse it: building the
    // URI, creating, dropping and starting a continuous operation. The counts of operations 14 and
    // 42 prove that the refusal comes before anything is sent.
    for (const char* bad : {"../other.dat", "/etc/passwd", "c:\\data\\x.dat", "sub\\..\\..\\x",
                            "btrv:///elsewhere?dbfile=x"})
    {
        BOOST_TEST_CONTEXT(bad)
        {
            storeDb s;
            openWithTables(s, {bad});
            _TCHAR buf[260];
            BOOST_TEST(!s.db->getTableUri(buf, 1));
            BOOST_TEST(s.db->stat() == STATUS_INVALID_NAME);
            BOOST_TEST(!s.db->createTable(1));
            s.db->dropTable(_T("t1"));
            BOOST_TEST(s.db->stat() == STATUS_INVALID_NAME);
            BOOST_TEST(s.count(14) == 0u);
            BOOST_TEST(s.db->continuous(1, false) == STATUS_INVALID_NAME);
            BOOST_TEST(s.count(42) == 0u);
        }
    }
    storeDb s;
    openWithTables(s, {"sub\\t.dat"});
    _TCHAR buf[260];
    BOOST_REQUIRE(s.db->getTableUri(buf, 1));
    // Only the separator is added; a subdirectory inside the root is allowed.
    BOOST_TEST(U8(buf) == std::string(ROOT) + "\\sub\\t.dat");
    // a path the caller gives is taken as it is
    BOOST_TEST(U8(s.db->getTableUri(buf, _T("c:\\x\\y.dat"))) == "c:\\x\\y.dat");
}

BOOST_AUTO_TEST_CASE(drop_table_retries_while_locked)
{
    engines({"local"});
    storeDb s;
    openWithTables(s, {"t1.dat"});
    // Answers each attempt with 84, so the drop cannot succeed and the retry limit shows: ten
    // attempts in all, after which 84 is left as the status.
    s.e.on(14, [](const scripted::engineCall&, void*, void*, unsigned int*, void*, unsigned char*) {
        return (short)84;
    });
    s.db->dropTable(_T("t1"));
    BOOST_TEST(s.db->stat() == 84);
    BOOST_TEST(s.count(14) == 10u);
    s.e.clearCalls();
    // An unknown table name fails in the catalogue lookup with -18, so no attempt is sent.
    s.db->dropTable(_T("none"));
    BOOST_TEST(s.db->stat() == -18);
    BOOST_TEST(s.count(14) == 0u);
}

/* ----- continuous operations and server requests ------------------------------------------------- */

BOOST_AUTO_TEST_CASE(continuous_operation_lists)
{
    engines({"local"});
    {
        storeDb s;
        openWithTables(s, {"a.dat", "b.dat"});
        BOOST_TEST(s.db->continuous(2, false) == 0);
        auto* c = s.last(42);
        BOOST_REQUIRE(c);
        BOOST_TEST(c->keyNum == 2);
        // Full paths joined by commas, tables in id order and the schema file last. The
        // terminating zero is part of the data length, which is why one is added to the size
        // below.
        std::string expected = std::string(ROOT) + "\\a.dat," + ROOT + "\\b.dat," + SCHEMA;
        BOOST_TEST(dataText(*c) == expected);
        BOOST_TEST(c->datalen == expected.size() + 1);
    }
    {
        // more paths than the list holds: refused, nothing sent
        storeDb s;
        s.store.add(SCHEMA);
        BOOST_REQUIRE(s.db->open(T(SCHEMA).c_str(), 0, -2));
        dbdef* d = s.db->dbDef();
        // 300 names of 231 to 233 characters make more than 69,000 characters, even before the
        // root and separators are added to each.
        std::string longName(230, 'x');
        for (short n = 1; n <= 300; ++n)
        {
            tabledef td;
            td.id = (uint16_t)n;
            td.setTableNameA(std::to_string(n).c_str());
            td.setFileNameA((longName + std::to_string(n)).c_str());
            d->insertTable(&td);
            BOOST_REQUIRE(d->stat() == 0);
        }
        s.e.clearCalls();
        BOOST_TEST(s.db->continuous(1, false) == STATUS_LIST_TOO_LONG);
        BOOST_TEST(s.count(42) == 0u);
    }
    {
        storeDb s;
        // The database was not opened, which gives -17 here as it does for the other calls that
        // need an open one.
        BOOST_TEST(s.db->continuous(1, false) == -17);
    }
}

BOOST_AUTO_TEST_CASE(server_requests)
{
    engines({"server"});
    storeDb s("server");
    s.store.add("vrel://host/db?dbfile=schema");
    BOOST_REQUIRE(s.db->open(_T("vrel://host/db?dbfile=schema")));
    // The reload is refused for a database named "db" without asking the server. The next case
    // opens one named "mysql", where the same call is sent.
    BOOST_TEST(s.db->aclReload() == -17);
    BOOST_TEST(s.count(96) == 0u);
    // associates
    s.db->beginTrn();
    // An associate cannot be made while a transaction is running, so this returns null; after
    // endTrn the same call succeeds.
    BOOST_TEST(!s.db->createAssociate());
    s.db->endTrn();
    s.e.clearCalls();
    database* a = s.db->createAssociate();
    BOOST_REQUIRE(a);
    auto* c = s.last(78);
    BOOST_REQUIRE(c);
    // The parent's 16-byte client id is sent as the key, so the server can tie the new connection
    // to the parent's.
    BOOST_TEST(c->keyNum == 6);
    BOOST_TEST(c->keylen == 16);
    BOOST_TEST(std::vector<unsigned char>(c->key.begin(), c->key.end()) ==
               std::vector<unsigned char>(s.db->clientID(), s.db->clientID() + 16));
    BOOST_TEST(a->clientID()[14] == s.db->clientID()[14]);
    BOOST_TEST(a->isAssociate());
    database::destroy(a);
    // When the server rejects the connect, the caller gets null rather than a half-made database.
    s.e.answer(78, {3106});
    BOOST_TEST(!s.db->createAssociate());
}

BOOST_AUTO_TEST_CASE(access_rights_reload)
{
    engines({"server"});
    storeDb m("server");
    m.store.add("vrel://host/mysql?dbfile=schema");
    BOOST_REQUIRE(m.db->open(_T("vrel://host/mysql?dbfile=schema")));
    BOOST_TEST(m.db->aclReload() == 0);
    BOOST_TEST(m.count(96) == 1u);
}

BOOST_AUTO_TEST_CASE(open_parameters)
{
    engines({"server"});
    engineScript e("server");
    testDatabase* db = new testDatabase();
    tabledef td;
    // Each row gives the compatibility mode, the read-only flag and the requested open mode, then
    // what they turn into. A mode of -16 already asks for the null mode, so it becomes -80 even
    // under the old setting, while -2 stays -2 when read-only is applied again.
    struct
    {
        const char* name;
        int compat;
        bool readOnly;
        short mode;
        bool withDef;
        short expectedMode;
        bool nullMode;
        bool defaultImage;
    } cases[] = {
        {"MySQL null mode asks for the default image", 1, false, 0, true, -80, true, true},
        {"old null mode", 0, false, 0, true, 0, false, false},
        {"mode already in null mode", 0, false, -16, true, -80, true, true},
        {"read-only tables", 0, true, 0, true, -2, false, false},
        {"read-only mode stays", 0, true, -2, true, -2, false, false},
    };
    for (auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            compatMode m(c.compat);
            db->setTableReadOnly(c.readOnly);
            openTablePrams p;
            // The definition is reused by all rows, and one in use cannot change its null mode.
            // Clearing the flag lets each row set its own.
            td.inUse = 0;
            BOOST_TEST(db->buildOpenTablePrams(&p, c.withDef ? &td : nullptr, c.mode, true) == 0);
            BOOST_TEST(p.mode == c.expectedMode);
            BOOST_TEST(p.mysqlNullMode == c.nullMode);
            BOOST_TEST(p.getDefaultImage == c.defaultImage);
            BOOST_TEST(p.isServer);
            BOOST_TEST((td.mysqlNullMode != 0) == c.nullMode);
        }
    }
    // a definition in use in the other null mode
    db->setTableReadOnly(false);
    // The guards above left the MySQL null mode in force. The definition is marked in use in the
    // old one, and the conflict gives -43 instead of changing it under its user.
    td.mysqlNullMode = 0;
    td.inUse = 1;
    openTablePrams p;
    BOOST_TEST(db->buildOpenTablePrams(&p, &td, 0, true) == -43);
    td.inUse = 0;
    db->release();
}

BOOST_AUTO_TEST_CASE(open_table_refusals)
{
    engines({"local"});
    storeDb s;
    // Nothing is open yet, so the status is -17. After the open, an unknown name gives -18 and an
    // unknown id gives -21.
    BOOST_TEST(!s.db->openTable(_T("t1")));
    BOOST_TEST(s.db->stat() == -17);
    openWithTables(s, {"t1.dat"});
    BOOST_TEST(!s.db->openTable(_T("nothing")));
    BOOST_TEST(s.db->stat() == -18);
    // The cast picks the overload that takes a table id.
    BOOST_TEST(!s.db->openTable((short)9));
    BOOST_TEST(s.db->stat() == -21);
    // the file test opens read-only and releases the handle
    s.store.add(std::string(ROOT) + "\\t1.dat");
    BOOST_TEST(s.db->existsTableFile(1));
    auto* c = s.last(0);
    BOOST_REQUIRE(c);
    BOOST_TEST(c->keyNum == -2);
    BOOST_TEST(s.db->stat() == 0);
    // With the file gone from the store the same test must fail, so its answer comes from the
    // engine and not from the definition still in the schema.
    s.store.files.erase(std::string(ROOT) + "\\t1.dat");
    BOOST_TEST(!s.db->existsTableFile(1));
}

BOOST_AUTO_TEST_CASE(default_image_from_an_open_answer)
{
    engines({"local"});
    storeDb s;
    openWithTables(s, {"t1.dat"});
    dbdef* d = s.db->dbDef();
    unsigned int size = 0;
    // The answer is read from the catalogue's own buffer, so the case writes it there by hand
    // before asking for the copy.
    unsigned char* buf = (unsigned char*)d->getBufferPtr(size);
    BOOST_REQUIRE(buf);
    // [2 bytes][image length 3][image][definition length][definition]
    tabledef def;
    def.setTableNameA("srv");
    def.formatFlag = 1;
    // Lengths are stored low byte first. The image length is at offset 2 and its three bytes at 4
    // to 6; the definition length is at 7 and 8, and the definition starts at 9.
    buf[2] = 3;
    buf[3] = 0;
    buf[4] = 7;
    buf[5] = 8;
    buf[6] = 9;
    buf[7] = (unsigned char)(TABLEDEF_SIZE & 0xFF);
    buf[8] = (unsigned char)(TABLEDEF_SIZE >> 8);
    memcpy(buf + 9, &def, TABLEDEF_SIZE);
    // With 0 the copy picks a free id and hands it back. Table t1 has id 1, so the new definition
    // gets 2.
    short n = 0;
    BOOST_TEST(s.db->defaultImageCopy(nullptr, n));
    BOOST_TEST(n == 2);
    BOOST_TEST(std::string(d->tableDefs(2)->tableNameA()) == "srv");
    unsigned short len = 0;
    const unsigned char* img = d->defaultImage(2, &len);
    BOOST_REQUIRE(img);
    BOOST_TEST(len == 3);
    BOOST_TEST(img[2] == 9);
    // The definition holds a handle instead of a pointer; resolving it must lead to the very image
    // the catalogue returns.
    BOOST_TEST(resolveBlobHandle(d->tableDefs(2)->defaultImage) == img);
    // an image length past the buffer is refused
    buf[2] = 0xFF;
    buf[3] = 0xFF;
    n = 1;
    BOOST_TEST(!s.db->defaultImageCopy(nullptr, n));
}

/* ----- copies between definitions ------------------------------------------------------------------ */

namespace
{

// A definition block built in memory.
struct defBlock
{
    // Owns the header, the fields and room for one key in one piece. Pointers from td() and
    // fieldDefs() lead into it, so it must not be resized after construction.
    std::vector<unsigned char> bytes;
    tabledef* td() { return (tabledef*)bytes.data(); }
    defBlock(std::initializer_list<std::tuple<const char*, unsigned char, unsigned short>> fields)
    {
        bytes.resize(TABLEDEF_SIZE + FIELDDEF_SIZE * fields.size() + KEYDEF_SIZE);
        tabledef h;
        memcpy(bytes.data(), &h, TABLEDEF_SIZE);
        int i = 0;
        for (auto& f : fields)
        {
            fielddef fd;
            fd.setNameA(std::get<0>(f));
            fd.type = std::get<1>(f);
            fd.len = std::get<2>(f);
            // Fields lie back to back behind the header: field i starts at TABLEDEF_SIZE +
            // FIELDDEF_SIZE * i.
            memcpy(bytes.data() + TABLEDEF_SIZE + FIELDDEF_SIZE * i++, &fd, FIELDDEF_SIZE);
        }
        td()->fieldCount = (uint16_t)fields.size();
        // The field count has to be in the header before the record length is worked out from the
        // fields.
        td()->calcReclordlen(false);
    }
};

// A table handle over a record image of a definition.
class imageTable : public nstable
{
public:
    // The base class keeps a raw pointer to these bytes, so the vector may be refilled but not
    // resized while the table lives.
    std::vector<unsigned char> image;
    explicit imageTable(nsdatabase* db, unsigned int len) : nstable(db), image(len)
    {
        m_pdata = image.data();
        m_buflen = len;
        m_keybuf = key;
        m_keybuflen = sizeof(key);
    }
    // The close that ~nstable would send passes the data buffer, which is
    // gone by then.
    ~imageTable() override
    {
        if (isOpen()) close();
    }
    unsigned char key[64] = {};

protected:
    // Cases write and read the image directly, so there is nothing to convert before a write or
    // after a read.
    void writeRecordData() override {}
    void onReadAfter() override {}
};

// Builds a record for the five-field source definition. Field 3 stays zero, as no destination
// takes it. The name is one length byte followed by the text, so it must fit the field: 20
// characters for a length of 21. The last field is 77 plus qty, which lets a check trace it to its
// record.
std::vector<unsigned char> srcRecord(defBlock& def, short id, const char* name, short qty)
{
    std::vector<unsigned char> r(def.td()->recordLen, 0);
    const fielddef* f = def.td()->fieldDefs();
    storeValue64(f[0].type, f[0].len, fieldImage(r.data(), f[0]), id);
    unsigned char* n = fieldImage(r.data(), f[1]);
    n[0] = (unsigned char)strlen(name);
    memcpy(n + 1, name, strlen(name));
    storeValue64(f[2].type, f[2].len, fieldImage(r.data(), f[2]), qty);
    storeValue64(f[4].type, f[4].len, fieldImage(r.data(), f[4]), 77 + qty);
    return r;
}

} // namespace

BOOST_AUTO_TEST_CASE(field_map_between_definitions)
{
    defBlock src({{"id", ft_integer, 2}, {"name", ft_myvarchar, 21}, {"qty", ft_integer, 2},
                  {"when", ft_mydatetime, 5}, {"gone", ft_integer, 4}});
    defBlock dest({{"id", ft_integer, 2}, {"qty", ft_integer, 4}, {"name", ft_myvarchar, 6},
                   {"when", ft_mydatetime, 5}, {"extra", ft_integer, 4}});
    fieldChnageInfo map[COPY_FIELD_MAP_SIZE];
    BOOST_TEST(!buildFieldMap(*dest.td(), *src.td(), map));
    // Entries are in source order and name the destination position: "name" goes to 2, "qty" to 1,
    // and "gone" has no match, so -1.
    const short index[] = {0, 2, 1, 3, -1};
    // "id" has the same type and length on both sides and can be copied as bytes. "name" and "qty"
    // change length. "when" is marked for conversion although its type and length are equal.
    const unsigned char convert[] = {0, 1, 1, 1, 0};
    for (int i = 0; i < 5; ++i)
    {
        BOOST_TEST(map[i].destIndex == index[i]);
        BOOST_TEST(map[i].convert == convert[i]);
    }
    defBlock blob({{"name", ft_myblob, 10}});
    // A blob on one side changes the result to true; without one it was false.
    BOOST_TEST(buildFieldMap(*blob.td(), *src.td(), map));
}

BOOST_AUTO_TEST_CASE(copy_records_between_definitions)
{
    engines({"local"});
    defBlock src({{"id", ft_integer, 2}, {"name", ft_myvarbinary, 21}, {"qty", ft_integer, 2},
                  {"gone", ft_integer, 4}, {"code", ft_integer, 4}});
    defBlock dest({{"id", ft_integer, 2}, {"qty", ft_integer, 4}, {"name", ft_myvarbinary, 6},
                   {"extra", ft_integer, 4}, {"code", ft_string, 8}});
    fielddefs* srcFds = fielddefs::create();
    fielddefs* destFds = fielddefs::create();
    fieldChnageInfo map[COPY_FIELD_MAP_SIZE];
    buildFieldMap(*dest.td(), *src.td(), map);

    // Four records are offered and the third repeats id 2. Allowing one skip leaves 3 records;
    // allowing none stops there with status 5 and 2 records. Cancelling on the second progress
    // call returns -1 and keeps the 2 already written.
    struct
    {
        const char* name;
        int maxSkip;
        int cancelAt;
        short result;
        size_t inserted;
    } cases[] = {
        {"duplicates skipped", 1, 0, 0, 3},
        {"duplicates beyond the limit", 0, 0, 5, 2},
        {"cancelled", 1, 2, -1, 2},
    };
    for (auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            storeDb s;
            s.store.add("src.dat");
            s.store.add("dest.dat");
            s.store.put("src.dat", srcRecord(src, 1, "apple", 10));
            s.store.put("src.dat", srcRecord(src, 2, "banana split", -3));
            s.store.put("src.dat", srcRecord(src, 2, "again", 4));
            s.store.put("src.dat", srcRecord(src, 3, "cherry", 300));
            imageTable* in = new imageTable(s.db, src.td()->recordLen);
            imageTable* out = new imageTable(s.db, dest.td()->recordLen);
            in->open(_T("src.dat"));
            out->open(_T("dest.dat"));
            BOOST_REQUIRE(in->stat() == 0 && out->stat() == 0);
            int calls = 0;
            recordCopy rc;
            rc.src = in;
            rc.dest = out;
            rc.maxSkip = c.maxSkip;
            // The destination image is reused for each record, and "extra" has no source field to
            // overwrite it. Clearing is what makes it 0 in the check below.
            rc.clearDest = [&] { std::fill(out->image.begin(), out->image.end(), 0); };
            rc.copyFields = [&] {
                copyFieldImages(*dest.td(), out->image.data(), destFds, *src.td(), in->image.data(),
                                srcFds, map);
            };
            rc.progress = [&](int total, int, bool& cancel) {
                BOOST_TEST(total == 4);
                ++calls;
                if (calls == c.cancelAt) cancel = true;
            };
            BOOST_TEST(copyRecords(rc) == c.result);
            auto& recs = s.store.files["dest.dat"].records;
            BOOST_TEST(recs.size() == c.inserted);
            // Progress is reported for the skipped duplicate as well, so four calls go with three
            // inserted records.
            if (c.result == 0) BOOST_TEST(calls == 4);
            const fielddef* f = dest.td()->fieldDefs();
            // Each row leaves at least two records, which the step to the second one depends on.
            auto it = recs.begin();
            const unsigned char* r = it->second.data();
            BOOST_TEST(readValue64(f[0].type, f[0].len, fieldImage(r, f[0])) == 1);
            BOOST_TEST(readValue64(f[1].type, f[1].len, fieldImage(r, f[1])) == 10);
            ++it;
            r = it->second.data();
            // the varying field is cut to what the destination holds
            const unsigned char* name = fieldImage(r, f[2]);
            // The destination length 6 includes the length byte, leaving 5 characters: "banana
            // split" becomes "banan", and the stored length is cut with it.
            BOOST_TEST(name[0] == 5);
            BOOST_TEST(std::string((const char*)name + 1, 5) == "banan");
            BOOST_TEST(readValue64(f[1].type, f[1].len, fieldImage(r, f[1])) == -3);
            BOOST_TEST(readValue64(f[3].type, f[3].len, fieldImage(r, f[3])) == 0);
            // an integer copied into a text field through its text
            BOOST_TEST(std::string((const char*)fieldImage(r, f[4]), 2) == "74");
            in->release();
            out->release();
        }
    }
    srcFds->release();
    destFds->release();
}

BOOST_AUTO_TEST_CASE(turbo_copy_and_bulk_insert)
{
    engines({"local"});
    storeDb s;
    s.store.add("src.dat");
    s.store.add("dest.dat");
    s.store.put("src.dat", std::vector<unsigned char>(8, 1));
    s.store.put("src.dat", std::vector<unsigned char>(8, 2));
    imageTable* in = new imageTable(s.db, 16);
    imageTable* out = new imageTable(s.db, 8);
    in->open(_T("src.dat"));
    out->open(_T("dest.dat"));
    // No callbacks are set: in turbo mode the records go over as they are, without field copying.
    recordCopy rc;
    rc.src = in;
    rc.dest = out;
    rc.turbo = true;
    rc.bulk = true;
    s.e.clearCalls();
    BOOST_TEST(copyRecords(rc) == 0);
    // Both records travel in one operation 40, and the single-record insert, operation 2, is not
    // used.
    BOOST_TEST(s.count(2) == 0u);
    BOOST_TEST(s.count(40) == 1u);
    // a record longer than the destination's buffer
    s.store.put("src.dat", std::vector<unsigned char>(12, 3));
    imageTable* small = new imageTable(s.db, 8);
    small->open(_T("dest.dat"));
    rc.dest = small;
    rc.bulk = false;
    BOOST_TEST(copyRecords(rc) == -8);
    small->release();
    in->release();
    out->release();
}

BOOST_AUTO_TEST_CASE(conversion_paths)
{
    // The file name is cut at its first dot, so "t.x.y" leaves "t". Dots in a directory such as
    // "db.x" must not count, even when the file itself has no extension.
    BOOST_TEST(U8(convertDestPath(_T("vrel://h/db?dbfile=t.x.y"))) == "vrel://h/db?dbfile=t_conv_dest_tmp");
    BOOST_TEST(U8(convertDestPath(_T("/data/db/t.dat"))) == "/data/db/t_conv_dest_tmp");
    BOOST_TEST(U8(convertDestPath(_T("/data/db.x/t.dat"))) == "/data/db.x/t_conv_dest_tmp");
    BOOST_TEST(U8(convertSourcePath(_T("/data/db.x/t.dat"))) == "/data/db.x/t_conv_src.tmp");
    BOOST_TEST(U8(convertSourcePath(_T("/data/db.x/t"))) == "/data/db.x/t_conv_src.tmp");
    tabledef td;
    td.pageSize = 4096;
    td.recordLen = 100;
    // The result is in pages and is at least 1. 1000 records of 100 bytes fill 24.4 pages of 4096
    // bytes and give 25; 100,000,000 records would need over two million and are held at 65535.
    BOOST_TEST(convertPreAlloc(0, td) == 1);
    BOOST_TEST(convertPreAlloc(1000, td) == 25);
    BOOST_TEST(convertPreAlloc(100000000, td) == 65535);

    engines({"local"});
    engineScript e("local");
    testDatabase* db = new testDatabase();
    e.clearCalls();
    // Replacing takes three steps: the old file is renamed out of the way, the converted one takes
    // its name, and the old one is deleted last. Until then the old data can be brought back. In a
    // rename the data holds the present name and the key the new one.
    BOOST_TEST(db->replaceConvertedFile(_T("/d/t.dat"), _T("/d/t_conv_dest_tmp")));
    auto calls = e.calls();
    BOOST_REQUIRE(calls.size() == 3u);
    BOOST_TEST(calls[0].keyNum == -127);
    BOOST_TEST(std::string(calls[0].data.begin(), calls[0].data.end()) == "/d/t.dat");
    BOOST_TEST(std::string(calls[0].key.begin(), calls[0].key.end()) == "/d/t_conv_src.tmp");
    BOOST_TEST(calls[1].keyNum == -127);
    BOOST_TEST(calls[2].keyNum == -128);
    // the second rename fails: the old file gets its name back
    e.clearCalls();
    // The first rename succeeds and the second fails with 18. The third call is then the way back
    // instead of the delete, and the status must still be the 18 that caused it.
    e.answer(14, {0, 18});
    BOOST_TEST(!db->replaceConvertedFile(_T("/d/t.dat"), _T("/d/t_conv_dest_tmp")));
    BOOST_TEST(db->stat() == 18);
    calls = e.calls();
    BOOST_REQUIRE(calls.size() == 3u);
    BOOST_TEST(std::string(calls[2].data.begin(), calls[2].data.end()) == "/d/t_conv_src.tmp");
    BOOST_TEST(std::string(calls[2].key.begin(), calls[2].key.end()) == "/d/t.dat");
    // without a backup definition there is nothing to convert
    db->convertTable(1, false);
    BOOST_TEST(db->stat() == -28);
    db->release();
}

/* ----- schema transfer ------------------------------------------------------------------------------- */

namespace
{

// The callback is passed as a plain function and cannot carry state of its own, so its counter and
// limit live here and must be set before each transfer.
int g_progress = 0;
int g_cancelAt = 0;
void copyProgress(database*, table*, int, int, bool& cancel)
{
    ++g_progress;
    // The counter is at least 1 by now, so a limit of 0 means the transfer is not cancelled.
    if (g_progress == g_cancelAt) cancel = true;
}

} // namespace

BOOST_AUTO_TEST_CASE(schema_transfer)
{
    engines({"local"});
    for (int cancelAt : {0, 1})
    {
        BOOST_TEST_CONTEXT("cancel at " << cancelAt)
        {
            storeDb from;
            openWithTables(from, {"a.dat", "b.dat"}, -2);
            dbdef* d = from.db->dbDef();
            // Only the second table gets a key, so the checks on table 2 show that keys are
            // transferred along with fields.
            keydef* kd = d->insertKey(2, 0);
            kd->segCount = 1;
            const char* other = "btrv:///data/db2?dbfile=schema.dat";
            // Both schema files live in the one store, so a single log records the calls of both
            // databases.
            from.store.add(other);
            // Releases the second database even when a required check ends the case early, and
            // does so while the engine, declared before it, still exists.
            struct target
            {
                database* db = database::create();
                ~target() { db->release(); }
            } to;
            BOOST_REQUIRE(to.db->open(T(other).c_str()));
            // Makes the first recorded operation the one that begins the transfer.
            from.e.clearCalls();
            g_progress = 0;
            g_cancelAt = cancelAt;
            to.db->setOnCopyData(copyProgress);
            short r = to.db->assignSchemaData(d);
            auto ops = from.e.ops();
            BOOST_TEST(ops.front() == 1719);
            if (cancelAt)
            {
                BOOST_TEST(r == -1);
                // A cancelled transfer ends with operation 21 where a complete one ends with 20,
                // and enableTrn is back at 0 afterwards.
                BOOST_TEST(ops.back() == 21);
                BOOST_TEST(to.db->enableTrn() == 0);
            }
            else
            {
                BOOST_TEST(r == 0);
                BOOST_TEST(ops.back() == 20);
                // One progress call and one schema record for each of the two tables.
                BOOST_TEST(g_progress == 2);
                tabledef* t = to.db->dbDef()->tableDefs(2);
                BOOST_REQUIRE(t);
                BOOST_TEST(t->fieldCount == 1);
                BOOST_TEST(t->keyCount == 1);
                BOOST_TEST(std::string(t->fileNameA()) == "b.dat");
                BOOST_TEST(from.store.files[other].records.size() == 2u);
            }
        }
    }
}
