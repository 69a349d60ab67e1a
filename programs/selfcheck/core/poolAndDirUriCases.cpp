// The cases pool (suite dbPool) and getDirUri (suite static_function): the
// process's connection pool behind the pooled database manager, on the
// query test data, and the directory form of table URIs and paths.

#include "caseSupport.h"

#include <zelk/db/protocol/vrel/client/connectionPool.h>
#include <zelk/db/protocol/vrel/client/nstable.h>
#include <zelk/db/protocol/vrel/client/tableOpen.h>
#include <zelk/rtl/strutil.h>

#include <string>

namespace qmcheckcore
{

namespace
{

const int POOL_MAX = 4;
const short SNAPSHOT_BIAS = 2000;
const unsigned short LOCKING_READ = 200;

// The source form of an expected text as a wide string literal.
std::string wideLiteral(const _TCHAR* text)
{
    std::string s = "L\"";
    for (char c : shown(text))
    {
        if (c == '\\' || c == '"') s += '\\';
        s += c;
    }
    return s + "\"";
}

struct dirUriRow
{
    const _TCHAR* input;
    const _TCHAR* expected;
};

// The host is the local host by name; the password of the second row is
// a fixed text of the URI, nobody's.
const dirUriRow DIR_URI_ROWS[] = {
    {_T("vrel://localhost/db?dbfile=test.bdf"), _T("vrel://localhost/db?dbfile=")},
    {_T("vrel://root@localhost/db?dbfile=test.bdf&pwd=") _T("5716"), _T("vrel://localhost/db?dbfile=")},
    {_T("vrel://localhost/db"), _T("vrel://localhost/db?dbfile=")},
    {_T("vrel://root@localhost/db"), _T("vrel://localhost/db?dbfile=")},
    {_T("vrel://root@localhost/"), _T("vrel://localhost/?dbfile=")},
    {_T("btrv://root@localhost/db"), _T("btrv://localhost/db?dbfile=")},
    {_T("btrv://root@localhost/db?dbfile=..\\system\\test.bdf"), _T("btrv://localhost/db?dbfile=..\\system")},
    {_T("/temp/abc/abc.def"), _T("/temp/abc")},
};

} // namespace

void testPool()
{
    pooledDbManager mgr;
    cpool.setMaxConnections(POOL_MAX);
    uriOpenParams params = selfcheck::testParams(_T("querytest"), _T("test"));

    for (int n = 1; n <= 3; ++n)
    {
        mgr.use(&params);
        BOOST_CHECK_MESSAGE(cpool.usingCount() == n, "usingCount " << n);
    }
    mgr.unUse();
    BOOST_CHECK_MESSAGE(cpool.usingCount() == 0, "usingCount 0");

    mgr.use(&params);
    table_ptr tb2 = openTablePtr(mgr.db(), _T("user"));
    mgr.use(&params);
    table_ptr tb = openTablePtr(mgr.db(), _T("user"));

    mgr.beginSnapshot(SNAPSHOT_BIAS, nullptr);
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb2->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "tb2->seekFirst tb2 stat = " << tb2->stat());
    mgr.endSnapshot();
    tb2->seekFirst(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb2->seekFirst");

    tb.reset();
    tb2.reset();
    mgr.endSnapshot();
}

void testGetDirUri()
{
    for (const dirUriRow& row : DIR_URI_ROWS)
    {
        _TCHAR retbuf[MAX_URI_LEN] = {};
        nstable::getDirURI(row.input, retbuf);
        BOOST_CHECK_MESSAGE(zelk::rtl::tcscmp(row.expected, retbuf) == 0,
                            "wcscmp(" << wideLiteral(row.expected) << ", retbuf) == 0");
    }
}

} // namespace qmcheckcore
