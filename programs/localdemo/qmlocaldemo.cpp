// The main job on the embedded local engine: makes a database with a schema
// table in a temporary folder, defines a table and creates its file, writes
// records, reads them by key and through queries (a field selection, a
// limit, a reject count), prints what it did and removes the folder.
//
//   qmlocaldemo_u [folder]    (the folder is made inside the given one, or
//                              inside the system's temporary folder)

#include "../support/filteredReader.h"

#include <zelk/db/protocol/vrel/client/dbdef.h>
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

std::string u8(const _TCHAR* s)
{
#ifdef QM_UNICODE
    return zelk::rtl::toUtf8(std::u16string(s ? s : u""));
#else
    return s ? s : "";
#endif
}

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
const unsigned short SEG_NEXT_SEGMENT = 0x10;
const unsigned short SEG_TYPED = 0x100;

struct column
{
    const char* name;
    unsigned char type;
    unsigned short len;
};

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

const person PEOPLE[] = {
    {1, "Ada", "London", 1915, 1},     {2, "Alan", "London", 1912, 2},
    {3, "Grace", "New York", 1906, 1}, {4, "Edsger", "Rotterdam", 1930, 3},
    {5, "Barbara", "Oslo", 1939, 2},   {6, "Donald", "Milwaukee", 1938, 3},
    {7, "Ken", "New Orleans", 1943, 1}, {8, "Dennis", "Bronxville", 1941, 1},
    {9, "Niklaus", "Winterthur", 1934, 2}, {10, "Frances", "Oslo", 1932, 3},
    {11, "John", "Cleveland", 1927, 2}, {12, "Ole-Johan", "Oslo", 1931, 2},
};

void check(bool ok, const char* what, short status)
{
    if (ok) return;
    std::printf("FAILED: %s (status %d)\n", what, status);
    throw 1;
}

void printRecord(table* t, const char* indent = "  ", bool all = true)
{
    std::printf("%s%2d  %-10s %-12s", indent, t->getFVint(_T("id")), u8(t->getFVstr(_T("name"))).c_str(),
                u8(t->getFVstr(_T("city"))).c_str());
    if (all) std::printf(" %d  team %d", t->getFVint(_T("born")), t->getFVint(_T("team")));
    std::printf("\n");
}

// Prints the records a query finds from the table's current record on.
void printQuery(qmprog::readerTable* t, query& q, const char* what)
{
    std::printf("%s\n  query: %s (reject %d, limit %d)\n", what, u8(q.toString()).c_str(),
                q.getReject(), q.getLimit());
    qmprog::filteredReader r(t, q);
    int n = 0;
    for (bool ok = r.first(); ok; ok = r.next())
    {
        ++n;
        printRecord(t, "    ", q.selectCount() == 0);
    }
    check(r.status() == 9 || r.status() == 60, "a filtered read", r.status());
    std::printf("  %d record%s in %u extended read%s, ended by %s\n", n, n == 1 ? "" : "s", r.calls(),
                r.calls() == 1 ? "" : "s",
                r.status() == 60 ? "the reject count (status 60)" : "the end of the file or the limit (status 9)");
}

int run(const boost::filesystem::path& base)
{
    const boost::filesystem::path folder =
        base / boost::filesystem::unique_path("qmlocaldemo-%%%%-%%%%");
    boost::filesystem::create_directories(folder);
    std::printf("folder %s\n", folder.string().c_str());
    int result = 0;
    qmprog::readerDatabase* db = qmprog::readerDatabase::make();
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
        td.id = 1;
        td.setTableNameA("people");
        td.setFileNameA("people.dat");
        td.pageSize = 4096;
        td.charsetIdx = mysql::CHARSET_UTF8;
        def->insertTable(&td);
        check(def->stat() == 0, "add the table definition", def->stat());
        for (const column& c : COLUMNS)
        {
            fielddef* fd = def->insertField(1, (short)def->tableDefs(1)->fieldCount);
            check(fd != nullptr, "add a field", def->stat());
            fd->setNameA(c.name);
            fd->type = c.type;
            fd->len = c.len;
        }
        keydef* k0 = def->insertKey(1, 0);
        k0->segCount = 1;
        k0->segments[0] = {0, (uint16_t)(SEG_TYPED | SEG_CHANGEABLE)};
        keydef* k1 = def->insertKey(1, 1);
        k1->segCount = 2;
        k1->segments[0] = {4, (uint16_t)(SEG_TYPED | SEG_DUPLICATES_ | SEG_CHANGEABLE | SEG_NEXT_SEGMENT)};
        k1->segments[1] = {3, (uint16_t)(SEG_TYPED | SEG_DUPLICATES_ | SEG_CHANGEABLE)};
        def->updateTableDef(1);
        check(def->stat() == 0, "write the table definition", def->stat());
        db->createTable(1);
        check(db->stat() == 0, "create the table's file", db->stat());
        std::printf("defined table \"people\" (%d fields, record length %d, %d keys) and created people.dat\n",
                    def->tableDefs(1)->fieldCount, def->tableDefs(1)->recordLen, def->tableDefs(1)->keyCount);

        table* opened = db->openTable(_T("people"));
        check(opened != nullptr, "open the table", db->stat());
        qmprog::readerTable* t = static_cast<qmprog::readerTable*>(opened);

        // Records.
        for (const person& p : PEOPLE)
        {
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
        for (t->seekGreater(true); t->stat() == 0 && t->getFVint(_T("team")) == 2; t->seekNext())
            printRecord(t);

        // Queries, from the first record by id.
        t->setKeyNum(0);
        t->seekFirst();
        query sel;
        sel.queryString(_T("select id,name,city city = 'Oslo' or born < 1920"));
        sel.reject(0);
        printQuery(t, sel, "fields selected, every record looked at:");

        t->seekFirst();
        query lim;
        lim.queryString(_T("team = 2"));
        lim.reject(0).limit(2).stopAtLimit(true);
        printQuery(t, lim, "at most two records:");

        t->seekFirst();
        query rej;
        rej.queryString(_T("born < 1935"));
        rej.reject(1);
        printQuery(t, rej, "stopped by the first record that fails (reject count 1):");

        t->release();
    }
    catch (int)
    {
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
    if (ec) base = "/tmp";
    std::printf("qmlocaldemo: the client library on the embedded local engine\n");
    return run(base);
}
