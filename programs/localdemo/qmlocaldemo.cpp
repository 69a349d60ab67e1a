// The main job on the embedded local engine: makes a database with a schema
// table in a temporary folder, defines a table and creates its file, writes
// records, reads them by key and through queries (a field selection, a
// limit, a reject count), prints what it did and removes the folder.
//
//   qmlocaldemo_u [folder]    (the folder is made inside the given one, or
//                              inside the system's temporary folder)

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/dbdef.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/table.h>
#include <zelk/db/protocol/vrel/charsets.h>
#include <zelk/rtl/codePage.h>
#include <zelk/rtl/exception.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <string>
#include <vector>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

namespace
{

// Gives text from the client library as UTF-8 for printf in both the Unicode and the narrow build.
// A null pointer becomes an empty string.
std::string u8(const _TCHAR* s)
{
#ifdef QM_UNICODE
    return zelk::rtl::toUtf8(std::u16string(s ? s : u""));
#else
    return s ? s : "";
#endif
}

// The way back from u8. The result is a temporary at most calls, so a c_str() taken from it is
// valid only until the end of that statement.
_tstring tx(const std::string& s)
{
#ifdef QM_UNICODE
    return zelk::rtl::toUtf16(s);
#else
    return s;
#endif
}

// Key-segment flags of the file specification.
const unsigned short SEG_DUPLICATES_ = SEG_DUPLICATES;
// Set on a segment that is followed by another one of the same key: in key 1 team carries it and
// born, the last segment, does not.
const unsigned short SEG_NEXT_SEGMENT = 0x10;
const unsigned short SEG_TYPED = 0x100;

struct column
{
    const char* name;
    unsigned char type;
    unsigned short len;
};

// The order fixes the field numbers, from 0 for id to 4 for team. The key segments in run name
// their fields by these numbers, so moving a line here means changing them too.
const column COLUMNS[] = {
    {"id", ft_integer, 4},    {"name", ft_zstring, 20}, {"city", ft_lstring, 16},
    {"born", ft_integer, 2},  {"team", ft_uinteger, 1},
};

struct person
{
    int id;
    const char* name;
    const char* city;
    int born;
    int team;
};

// The results of the reads in run follow from these rows. They are written in the order of id,
// while key 1 delivers them by team and then born.
const person PEOPLE[] = {
    {1, "Ada", "London", 1915, 1},     {2, "Alan", "London", 1912, 2},
    {3, "Grace", "New York", 1906, 1}, {4, "Edsger", "Rotterdam", 1930, 3},
    {5, "Barbara", "Oslo", 1939, 2},   {6, "Donald", "Milwaukee", 1938, 3},
    {7, "Ken", "New Orleans", 1943, 1}, {8, "Dennis", "Bronxville", 1941, 1},
    {9, "Niklaus", "Winterthur", 1934, 2}, {10, "Frances", "Oslo", 1932, 3},
    {11, "John", "Cleveland", 1927, 2}, {12, "Ole-Johan", "Oslo", 1931, 2},
};

// Prints the failure itself and then throws an int, which run catches to go on to its clean-up.
// The thrown value carries no information.
void check(bool ok, const char* what, short status)
{
    if (ok) return;
    std::printf("FAILED: %s (status %d)\n", what, status);
    throw 1;
}

// Prints the table's current record. With all set to false it leaves out born and team, which a
// query with a field selection need not deliver.
void printRecord(table* t, const char* indent = "  ", bool all = true)
{
    std::printf("%s%2d  %-10s %-12s", indent, t->getFVint(_T("id")), u8(t->getFVstr(_T("name"))).c_str(),
                u8(t->getFVstr(_T("city"))).c_str());
    if (all) std::printf(" %d  team %d", t->getFVint(_T("born")), t->getFVint(_T("team")));
    std::printf("\n");
}

// Prints the records the table's find family delivers for a query, from
// the first record by the table's key on.
void printQuery(table* t, query& q, const char* what)
{
    std::printf("%s\n  query: %s (reject %d, limit %d)\n", what, u8(q.toString()).c_str(),
                q.getReject(), q.getLimit());
    t->setQuery(&q);
    check(t->stat() == 0, "install the query", t->stat());
    int n = 0;
    // The loop ends on any status other than 0, so the check behind it has to tell the normal end,
    // status 9, from a read that failed.
    for (t->findFirst(); t->stat() == 0; t->findNext())
    {
        ++n;
        // A query without a field selection has a selectCount of 0, and then all columns are
        // printed.
        printRecord(t, "    ", q.selectCount() == 0);
    }
    check(t->stat() == 9, "a filtered read", t->stat());
    const unsigned int counted = t->recordCount(false);
    std::printf("  %d record%s; counted through the filter: %u\n", n, n == 1 ? "" : "s", counted);
    // The query is taken off only after the count, which is meant to go through the filter. Left
    // in place, it would still be installed for whatever uses the table next.
    t->setQuery(nullptr);
}

// Does the whole job in a folder of its own and returns the exit code. Failures reported by check
// and exceptions of the library both end in a handler that sets the result to 1, so releasing the
// database and removing the folder happen in those cases too.
int run(const boost::filesystem::path& base)
{
    // unique_path replaces each % with a random hexadecimal digit, so two runs at the same time
    // get different folders.
    const boost::filesystem::path folder =
        base / boost::filesystem::unique_path("qmlocaldemo-%%%%-%%%%");
    boost::filesystem::create_directories(folder);
    std::printf("folder %s\n", folder.string().c_str());
    int result = 0;
    database* db = database::create();
    try
    {
        // The database: its schema table.
        const _tstring schema = tx((folder / "demo.bdf").string());
        db->create(schema.c_str());
        check(db->stat() == 0, "create the database", db->stat());
        check(db->open(schema.c_str()), "open the database", db->stat());
        std::printf("created the database with its schema table demo.bdf\n");

        // A table from a definition: fields, a unique key on id and a key of
        // two segments (team, born) with duplicates.
        dbdef* def = db->dbDef();
        tabledef td;
        // This id names the table in the calls that follow: insertField, insertKey, updateTableDef
        // and createTable all take 1.
        td.id = 1;
        td.setTableNameA("people");
        td.setFileNameA("people.dat");
        td.pageSize = 4096;
        td.charsetIdx = mysql::CHARSET_UTF8;
        def->insertTable(&td);
        check(def->stat() == 0, "add the table definition", def->stat());
        for (const column& c : COLUMNS)
        {
            // The present number of fields is the position of the next one, so each field is
            // appended: id at 0 up to team at 4.
            fielddef* fd = def->insertField(1, (short)def->tableDefs(1)->fieldCount);
            check(fd != nullptr, "add a field", def->stat());
            fd->setNameA(c.name);
            fd->type = c.type;
            fd->len = c.len;
        }
        keydef* k0 = def->insertKey(1, 0);
        k0->segCount = 1;
        // A segment is a field number and its flags. Without the duplicates flag, key 0 accepts
        // each id once.
        k0->segments[0] = {0, (uint16_t)(SEG_TYPED | SEG_CHANGEABLE)};
        keydef* k1 = def->insertKey(1, 1);
        k1->segCount = 2;
        // Field 4 is team and field 3 is born, so the entries are sorted by team first and by year
        // within a team.
        k1->segments[0] = {4, (uint16_t)(SEG_TYPED | SEG_DUPLICATES_ | SEG_CHANGEABLE | SEG_NEXT_SEGMENT)};
        k1->segments[1] = {3, (uint16_t)(SEG_TYPED | SEG_DUPLICATES_ | SEG_CHANGEABLE)};
        // Comes after all fields and keys are in place and before createTable, which makes the
        // file from this definition.
        def->updateTableDef(1);
        check(def->stat() == 0, "write the table definition", def->stat());
        db->createTable(1);
        check(db->stat() == 0, "create the table's file", db->stat());
        std::printf("defined table \"people\" (%d fields, record length %d, %d keys) and created people.dat\n",
                    def->tableDefs(1)->fieldCount, def->tableDefs(1)->recordLen, def->tableDefs(1)->keyCount);

        table* t = db->openTable(_T("people"));
        check(t != nullptr, "open the table", db->stat());

        // Records.
        for (const person& p : PEOPLE)
        {
            // Empties the buffer so that nothing of the record before it remains in the new one.
            t->clearBuffer();
            t->setFV(_T("id"), p.id);
            t->setFV(_T("name"), tx(p.name).c_str());
            t->setFV(_T("city"), tx(p.city).c_str());
            t->setFV(_T("born"), p.born);
            t->setFV(_T("team"), p.team);
            t->insert();
            check(t->stat() == 0, "insert a record", t->stat());
        }
        std::printf("wrote %u records\n", t->recordCount());

        // Reads by key.
        t->setKeyNum(0);
        t->clearBuffer();
        t->setFV(_T("id"), 7);
        t->seek();
        check(t->stat() == 0, "read id 7", t->stat());
        std::printf("read by key 0, id = 7:\n");
        printRecord(t);
        std::printf("read by key 1 (team, born), team 2 from 1930 on:\n");
        t->setKeyNum(1);
        t->clearBuffer();
        t->setFV(_T("team"), 2);
        t->setFV(_T("born"), 1930);
        // With true the search also accepts an equal key. The loop has to test team itself, since
        // the key runs on into the next team: after ids 12, 9 and 5 (1931, 1934, 1939) comes id 4
        // of team 3.
        for (t->seekGreater(true); t->stat() == 0 && t->getFVint(_T("team")) == 2; t->seekNext())
            printRecord(t);

        // Queries, in the order of key 0 (id).
        t->setKeyNum(0);
        query sel;
        // Six rows meet the condition: ids 1, 2 and 3 by year and ids 5, 10 and 12 by city.
        sel.queryString(_T("select id,name,city city = 'Oslo' or born < 1920"));
        sel.reject(0);
        printQuery(t, sel, "fields selected, every record looked at:");

        query lim;
        lim.queryString(_T("team = 2"));
        lim.reject(0).limit(2);
        printQuery(t, lim, "two records per extended read:");

        query rej;
        // In the order of id, rows 1 to 4 match and row 5, born 1939, is the first that fails.
        // Rows 9 to 12 would match as well but lie behind it.
        rej.queryString(_T("born < 1935"));
        rej.reject(1);
        printQuery(t, rej, "stopped by the first record that fails (reject count 1):");

        t->release();
    }
    catch (int)
    {
        // check has already printed what failed, so only the result is left to set.
        result = 1;
    }
    catch (zelk::rtl::exception& e)
    {
        std::printf("FAILED: %s (status %d)\n", u8(zelk::rtl::exceptionMessage(e).c_str()).c_str(),
                    zelk::rtl::exceptionCode(e));
        result = 1;
    }
    db->release();
    boost::system::error_code ec;
    // Runs after the database is released, as its files lie in this folder. The overload with an
    // error code reports a failure instead of throwing.
    boost::filesystem::remove_all(folder, ec);
    std::printf("removed the folder%s\n", ec ? " (failed)" : "");
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    boost::system::error_code ec;
    boost::filesystem::path base = argc > 1 ? boost::filesystem::path(argv[1])
                                            : boost::filesystem::temp_directory_path(ec);
    // ec can be set only by the lookup of the temporary folder; with a folder on the command line
    // it stays clear.
    if (ec) base = "/tmp";
    std::printf("qmlocaldemo: the client library on the embedded local engine\n");
    return run(base);
}
