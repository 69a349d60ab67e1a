// A program built against an installed qmclient: it creates a database on
// the embedded engine in the folder it is given, writes a record and reads
// it back by key. It ends with exit code 0 only when the record came back.
#include <zelk/db/protocol/vrel/client/databaseOpen.h>
#include <zelk/db/protocol/vrel/client/dbdef.h>
#include <zelk/db/protocol/vrel/client/iterationGuards.h>
#include <zelk/db/protocol/vrel/client/tableOpen.h>
#include <zelk/rtl/exception.h>

#include <cstdio>
#include <string>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

namespace
{

// Defines table 1 in the order its parts depend on: table, fields, key, then the update. The
// database must already be open. The status is tested after each step, and a failure leaves by
// exception, so main never opens a half-defined table.
void createSchema(const database_ptr& db)
{
    dbdef* def = db->dbDef();
    tabledef td;
    td.id = 1;
    td.setTableName(_T("item"));
    td.setFileName(_T("item"));
    td.charsetIdx = 1;
    def->insertTable(&td);
    if (def->stat()) nstable::throwError(_T("Insert tabledef"), def->stat());
    // The position here becomes the field number: id is 0 and amount is 1, the numbers main uses
    // to write and read.
    const struct { const _TCHAR* name; unsigned char type; unsigned short len; } fields[] = {
        {_T("id"), ft_integer, 4}, {_T("amount"), ft_integer, 4}};
    for (short n = 0; n < 2; ++n)
    {
        fielddef* fd = def->insertField(1, n);
        if (def->stat() || !fd) nstable::throwError(_T("Insert fielddef"), def->stat());
        fd->setName(fields[n].name);
        fd->type = fields[n].type;
        fd->len = fields[n].len;
    }
    keydef* kd = def->insertKey(1, 0);
    if (def->stat() || !kd) nstable::throwError(_T("Insert keydef"), def->stat());
    kd->segCount = 1;
    // The single segment points at field 0, so key 0 looks records up by id.
    kd->segments[0].fieldNum = 0;
    kd->segments[0].flags |= 0x102;
    def->updateTableDef(1, true);
    if (def->stat()) nstable::throwError(_T("Update tabledef"), def->stat());
}

} // namespace

// Exit code 2 means wrong arguments, 1 a failure or a wrong value, 0 success.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: consumer folder\n");
        return 2;
    }
    try
    {
        const std::string path = std::string(argv[1]) + "/consumer.bdf";
        _tstring uri(path.begin(), path.end());
        uriOpenParams param(uri.c_str());
        param.mode = -4;
        database_ptr db = createDatabasePtr();
        if (!db) nstable::throwError(_T("Create database : no engine"), 20);
        // The order is fixed: create, open, then define the schema, since the table can be opened
        // by name only once it is defined.
        createDb(db, param);
        openDb(db, param);
        createSchema(db);

        table_ptr tb = openTablePtr(db, _T("item"), 0, true, nullptr, nullptr);
        tb->fields()[(short)0] = 42;
        tb->fields()[(short)1] = 1234;
        tb->insert(true);
        if (tb->stat()) nstable::throwError(_T("Insert record"), tb.get());

        // Clears the values just written; otherwise 1234 could still be in the buffer and the
        // comparison would prove nothing about the read.
        tb->clearBuffer();
        // Looks up the value 42 in key 0, the id written above.
        readIndex(tb, 0, 42, readEqual);
        // A failed read is reported here as an error, before the field is used.
        readStatusCheck(tb->stat(), _T("Read record"));
        const int amount = tb->fields()[(short)1].i();
        if (amount != 1234)
        {
            std::fprintf(stderr, "read back %d, wrote 1234\n", amount);
            return 1;
        }
        std::printf("consumer: wrote and read back record 42\n");
        return 0;
    }
    catch (const boost::exception& e)
    {
        // Both handlers only print and then fall through to the final return, so an exception ends
        // with exit code 1.
        std::fprintf(stderr, "consumer: failed with status %d\n", zelk::rtl::exceptionCode(e));
    }
    catch (...)
    {
        std::fprintf(stderr, "consumer: failed\n");
    }
    return 1;
}
