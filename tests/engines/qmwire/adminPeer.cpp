// A second process for the administration tests: it does one thing on the
// server named by QM_PEER_URI (kept out of the arguments, as it holds a
// password) and prints "stat=<status>".
//   begin    connects and begins a transaction (aborted again)
//   halock   takes the HA lock through an administration handle and holds
//            it until its standard input closes
#include <zelk/db/protocol/vrel/client/connMgr.h>
#include <zelk/db/protocol/vrel/client/database.h>

#include "../../support/testSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace zelk::db::protocol::vrel::client;

int main(int argc, char** argv)
{
    const char* uri = getenv("QM_PEER_URI");
    if (argc < 2 || !uri) return 2;
    _tstring u = testsupport::T(uri);
    database* db = database::create();
    short st;
    if (strcmp(argv[1], "begin") == 0)
    {
        db->connect(u.c_str(), true);
        st = db->stat();
        if (st == 0)
        {
            db->beginTrn();
            st = db->stat();
            if (st == 0) db->abortTrn();
        }
        printf("stat=%d\n", st);
    }
    else
    {
        connMgr* m = connMgr::create(db);
        m->connect(u.c_str());
        st = m->stat();
        if (st == 0)
        {
            m->haLock();
            st = m->stat();
        }
        printf("stat=%d\n", st);
        fflush(stdout);
        char line[64];
        while (fgets(line, sizeof(line), stdin)) {}
        m->release();
    }
    fflush(stdout);
    database::destroy(db);
    return 0;
}
