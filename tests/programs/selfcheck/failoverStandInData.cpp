// failover_standin_data_<build> --host=<host[:port]> --user=<user>: makes test_v3 on the
// server as the failover cases read it (schema table test; fieldtest with
// id and int_1_byte, timetest with id and a value; three records each, ids
// 1 to 3 in key order), when the record-set self-check program that makes
// it is not part of the build. The password comes from QM_CHECK_PASSWORD.
// Exit code 0 when every step succeeded.

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/databaseOpen.h>
#include <zelk/db/protocol/vrel/client/dbdef.h>
#include <zelk/db/protocol/vrel/client/table.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/rtl/codePage.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

namespace
{

// Converts in the Unicode build and copies otherwise, so the narrow arguments and environment
// value fit the _TCHAR interfaces in both builds.
_tstring text(const char* s)
{
#ifdef QM_UNICODE
    return zelk::rtl::toUtf16(s);
#else
    return s;
#endif
}

// True means the step failed. Callers that have only a null pointer pass -1, so "!failed(step,
// -1)" prints the step and yields false.
bool failed(const char* step, short st)
{
    if (st) std::fprintf(stderr, "failover_standin_data: %s status %d\n", step, (int)st);
    return st != 0;
}

// The table has to be in the schema before fields and the key can be inserted under its id; each
// later change is written with updateTableDef and its status checked before going on.
bool addTable(dbdef* def, short id, const _TCHAR* name, const _TCHAR* second, unsigned short secondLen)
{
    tabledef td;
    td.setTableName(name);
    td.setFileName(name);
    td.id = id;
    def->insertTable(&td);
    if (failed("insertTable", def->stat())) return false;
    const _TCHAR* names[] = {_T("id"), second};
    const unsigned short lens[] = {4, secondLen};
    for (short i = 0; i < 2; ++i)
    {
        fielddef* fd = def->insertField(id, i);
        if (!fd) return !failed("insertField", -1);
        fd->setName(names[i]);
        fd->type = ft_integer;
        fd->len = lens[i];
        def->updateTableDef(id, true);
        if (failed("updateTableDef", def->stat())) return false;
    }
    keydef* kd = def->insertKey(id, 0);
    if (!kd) return !failed("insertKey", -1);
    kd->segCount = 1;
    // Field 0 is "id", the first name inserted above, so the key orders the records by id.
    kd->segments[0].fieldNum = 0;
    kd->segments[0].flags |= 0x0102;
    def->updateTableDef(id, true);
    return !failed("updateTableDef key", def->stat());
}

// Inserts ids 1 to 3 with the values 10, 20 and 30, which also fit the one-byte field of
// fieldtest.
bool fill(database* db, const _TCHAR* name, const _TCHAR* second)
{
    table* tb = db->openTable(name, 0, true);
    // A null table with status 0 would otherwise pass as success, so -1 takes its place.
    if (!tb) return !failed("openTable", db->stat() ? db->stat() : -1);
    bool ok = true;
    for (int id = 1; id <= 3 && ok; ++id)
    {
        tb->clearBuffer();
        tb->setFV(_T("id"), id);
        tb->setFV(second, id * 10);
        tb->insert();
        ok = !failed("insert", tb->stat());
    }
    // Reached after a failed insert too, because the loop ends through ok instead of returning.
    tb->release();
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    std::string hostArg, userArg;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // With position 0, rfind matches at the start only; 7 is the length of either prefix. A
        // repeated option overwrites the earlier value.
        if (a.rfind("--host=", 0) == 0) hostArg = a.substr(7);
        else if (a.rfind("--user=", 0) == 0) userArg = a.substr(7);
    }
    if (hostArg.empty())
    {
        std::fprintf(stderr, "usage: failover_standin_data --host=host[:port] [--user=name]\n");
        return 2;
    }
    const char* pw = std::getenv("QM_CHECK_PASSWORD");
    // getenv gives null for an unset variable, which must not reach a string constructor; an empty
    // password is used then.
    const _tstring host = text(hostArg.c_str()), user = text(userArg.c_str()), password = text(pw ? pw : "");
    const uriOpenParams p(_T("vrel"), host.c_str(), _T("test_v3"), _T("test"), user.c_str(), password.c_str());
    database* db = database::create();
    if (!db) return 1;
    bool ok = true;
    // A failed open is no error here, since on a first run there is nothing to drop; ok stays true
    // and the create decides.
    if (db->open(p.uri, 0, -2))
    {
        db->drop();
        ok = !failed("drop", db->stat());
    }
    if (ok)
    {
        db->create(p.uri, 0);
        ok = !failed("create", db->stat());
    }
    if (ok)
    {
        db->open(p.uri, 0, 0);
        ok = !failed("open", db->stat());
    }
    dbdef* def = ok ? db->dbDef() : nullptr;
    // The && chain stops at the first failure, and both tables are defined before either is
    // filled.
    ok = ok && def && addTable(def, 1, _T("fieldtest"), _T("int_1_byte"), 1) &&
         addTable(def, 2, _T("timetest"), _T("value"), 4) && fill(db, _T("fieldtest"), _T("int_1_byte")) &&
         fill(db, _T("timetest"), _T("value"));
    db->close(false);
    database::destroy(db);
    return ok ? 0 : 1;
}
