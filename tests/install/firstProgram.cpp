// A first program: the table "item" of a database, written, read by key,
// walked both ways, changed and deleted. Its one argument names the
// database: the path of a schema table in a folder that exists (the
// embedded engine), or a server URI such as
// "vrel://user@host:3306/shop?dbfile=shop.bdf&pwd=secret". A database that
// is not there yet is created; the next run finds it as this one left it.
#include <zelk/db/protocol/vrel/charsets.h>
#include <zelk/db/protocol/vrel/client/databaseOpen.h>
#include <zelk/db/protocol/vrel/client/dbdef.h>
#include <zelk/rtl/exception.h>

#include <cstdio>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

namespace
{

// A command-line argument as the build's interface text (UTF-16 in the
// wide build).
_tstring interfaceText(const char* text)
{
#ifdef QM_UNICODE
    return zelk::rtl::toUtf16(text);
#else
    return text;
#endif
}

// Table 1 "item": id (a 4-byte integer, the key), name (at most 20
// characters) and amount (a 4-byte integer).
void defineItem(dbdef* def)
{
    tabledef td;
    td.id = 1;
    td.setTableName(_T("item"));
    td.setFileName(_T("item"));
    td.charsetIdx = mysql::CHARSET_UTF8MB4;
    def->insertTable(&td);
    if (def->stat()) nstable::throwError(_T("Insert table item"), def->stat());

    const struct
    {
        const _TCHAR* name;
        unsigned char type;
        unsigned short len;
    } fields[] = {{_T("id"), ft_integer, 4}, {_T("name"), ft_myvarchar, 20}, {_T("amount"), ft_integer, 4}};
    for (short n = 0; n < 3; ++n)
    {
        fielddef* fd = def->insertField(1, n);
        if (!fd) nstable::throwError(_T("Insert field"), def->stat());
        fd->setName(fields[n].name);
        fd->type = fields[n].type;
        if (fd->type == ft_myvarchar)
            fd->setLenByCharnum(fields[n].len); // text lengths count characters
        else
            fd->len = fields[n].len;
    }

    // Key 0 on id: ordered by the field's type (SEG_EXTTYPE), the value may
    // change (SEG_CHANGEABLE), no duplicates (no SEG_DUPLICATES).
    keydef* kd = def->insertKey(1, 0);
    if (!kd) nstable::throwError(_T("Insert key"), def->stat());
    kd->segCount = 1;
    kd->segments[0].fieldNum = 0;
    kd->segments[0].flags = SEG_EXTTYPE | SEG_CHANGEABLE;

    def->updateTableDef(1); // checks the definition and writes it to the schema
    if (def->stat()) nstable::throwError(_T("Write table item"), def->stat());
}

void print(const table_ptr& tb)
{
    std::printf("  %d %s %d\n", tb->getFVint(_T("id")), tb->getFVAstr(_T("name")), tb->getFVint(_T("amount")));
}

// Reads the item of an id by key 0: status 0 found, 4 not there.
short seekItem(const table_ptr& tb, int id)
{
    tb->clearBuffer();
    tb->setKeyNum(0);
    tb->setFV(_T("id"), id);
    tb->seek();
    return tb->stat();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: firstProgram databaseUri\n");
        return 2;
    }
    try
    {
        database_ptr db = createDatabasePtr();
        if (!db) nstable::throwError(_T("No engine"), 20);
        uriOpenParams param(interfaceText(argv[1]).c_str());
        param.mode = OPEN_NORMAL; // the default, OPEN_READONLY, could not define tables
        if (!db->open(param.uri, param.type, param.mode))
        {
            // Not there yet: 11 no file at the path (embedded engine), 12 no
            // schema table in the server database, 172 no such database.
            // Anything else is a failure.
            const short st = db->stat();
            if (st != 11 && st != 12 && st != 172) throwDbError(db, _T("Open database : "), param.uri);
            createDb(db, param);
            openDb(db, param);
        }
        if (db->dbDef()->tableNumByName(_T("item")) < 0) defineItem(db->dbDef());
        table_ptr tb = openTablePtr(db, _T("item")); // makes the table's file when it is missing

        // Writes: 5 is the status of an id that is there already (from an
        // earlier run).
        const struct
        {
            int id;
            const char* name;
            int amount;
        } items[] = {{3, "bolt", 120}, {1, "nut", 300}, {2, "washer", 75}, {300, "hinge", 4}, {-5, "shim", 9}};
        int added = 0;
        for (const auto& item : items)
        {
            tb->clearBuffer();
            tb->setFV(_T("id"), item.id);
            tb->setFVA(_T("name"), item.name); // narrow text: UTF-8 (the ANSI code page) in both builds
            tb->setFV(_T("amount"), item.amount);
            tb->insert();
            if (tb->stat() == 0) ++added;
            else if (tb->stat() != 5) nstable::throwError(_T("Insert item"), tb.get());
        }
        std::printf("items added: %d\n", added);

        // Reads by key.
        if (seekItem(tb, 2) == 0) print(tb);
        std::printf("item 99: status %d\n", seekItem(tb, 99));

        // Walks along key 0; a walk ends with status 9, the end of the file.
        std::printf("forward:\n");
        for (tb->seekFirst(); tb->stat() == 0; tb->seekNext()) print(tb);
        if (tb->stat() != 9) nstable::throwError(_T("Walk forward"), tb.get());
        std::printf("backward:\n");
        for (tb->seekLast(); tb->stat() == 0; tb->seekPrev()) print(tb);
        if (tb->stat() != 9) nstable::throwError(_T("Walk backward"), tb.get());

        // A change and a delete, each of the record read last.
        if (seekItem(tb, 2) == 0)
        {
            tb->setFV(_T("amount"), 80);
            tb->update();
            if (tb->stat()) nstable::throwError(_T("Update item 2"), tb.get());
        }
        if (seekItem(tb, 300) == 0)
        {
            tb->del();
            if (tb->stat()) nstable::throwError(_T("Delete item 300"), tb.get());
        }
        std::printf("after the change and the delete:\n");
        for (tb->seekFirst(); tb->stat() == 0; tb->seekNext()) print(tb);
        if (tb->stat() != 9) nstable::throwError(_T("Walk forward"), tb.get());
        return 0;
    }
    catch (const std::exception& e)
    {
        // The library's exception gives its status and text.
        std::fprintf(stderr, "firstProgram: %s\n", e.what());
        return 1;
    }
}
