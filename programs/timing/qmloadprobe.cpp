// Times one query shape on the query test data: a prepared read of 15000
// records of "user" through an active table into a record set, joined with
// "extention" and with "groups", repeated a number of times.
//
//   qmloadprobe_u [rebuild [host [modeBits [loops]]]]
//
// rebuild (default 1) drops and builds the query test data first; 0 keeps a
// complete data set. modeBits (default 15): 1 read user, 2 join extention,
// 4 join groups (both joins only with the read), 8 a dot per loop. loops
// defaults to 100. The database is "querytest" with the schema table
// "test" on the host (default the local host). More than four arguments, or
// one of rebuild, modeBits and loops that is not a whole number, give the
// usage and exit code 1 before any server is asked.

#include "../shared/consoleText.h"
#include "../shared/queryTestData.h"

#include <zelk/db/protocol/vrel/client/activeTable.h>
#include <zelk/db/protocol/vrel/client/filter.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/rtl/exception.h>

#include <boost/bind/bind.hpp>
#include <boost/function.hpp>
#include <boost/timer/timer.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <stdexcept>

using namespace zelk::db::protocol::vrel::client;
using qmtiming::consoleText;

namespace
{

const int RECORDS = 20000;
const int READ_COUNT = 15000;

enum eModeBits
{
    readUser = 1,
    joinExtention = 2,
    joinGroups = 4,
    printDots = 8
};

boost::timer::cpu_timer timer;

void printQueryResult(bool ok, const char* label)
{
    if (!ok)
    {
        std::printf("Erorr %s\n", label);
        return;
    }
    const boost::timer::cpu_times t = timer.elapsed();
    std::printf("%d msec %s\n", (int)(t.wall / 1000000), label);
    std::printf("%s\r\n", boost::timer::format(t).c_str());
}

bool timedQuery(const boost::function<bool()>& run, const char* label)
{
    timer.stop();
    timer.start();
    const bool ok = run();
    printQueryResult(ok, label);
    return ok;
}

bool runQueries(recordset& rs, activeTable& user, activeTable& groups, activeTable& extention,
                int modeBits, int loops)
{
    query q;
    q.select(_T("id"), _T("name"), _T("group"));
    q.addLogic(_T("id"), _T("<="), _T("?"));
    user.alias(_T("名前"), _T("name"));
    filter_ptr users = user.prepare(q, true);
    if (!users) return false;

    q.reset();
    q.select(_T("comment")).optimize(1);
    filter_ptr comments = extention.prepare(q, true);
    if (!comments) return false;

    groups.alias(_T("name"), _T("group_name"));
    q.reset();
    q.select(_T("group_name"));
    filter_ptr groupNames = groups.prepare(q, true);
    if (!groupNames) return false;

    for (int i = 1; i <= loops; ++i)
    {
        rs.clear();
        if (modeBits & readUser)
        {
            supplyValue(users, 0, i + READ_COUNT - 1);
            user.index(0).keyValue(i).read(rs, users);
            if (modeBits & joinExtention) extention.index(0).join(rs, comments, _T("id"));
            if (modeBits & joinGroups) groups.index(0).join(rs, groupNames, _T("group"));
        }
        if (modeBits & printDots)
        {
            std::printf(".");
            std::fflush(stdout);
        }
    }
    if (modeBits & printDots) std::printf("\n");
    return true;
}

void printUsage()
{
    std::printf("usage: qmloadprobe_u [rebuild [host [modeBits [loops]]]]\n"
                "  rebuild   1 (default): build the query test data \"querytest\" again; 0: keep a complete one\n"
                "  host      the server (default localhost, reached through its socket; host:port for a port)\n"
                "  modeBits  (default 15) 1 read user, 2 join extention, 4 join groups, 8 a dot per loop\n"
                "  loops     (default 100) the number of timed loops\n"
                "It logs in as the process's user without a password; MYSQL_UNIX_PORT names the socket of "
                "localhost.\n");
}

// An argument that is a whole decimal number (with a sign) into v.
bool number(const char* text, int& v)
{
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end || errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
    v = (int)n;
    return true;
}

// Names the server a build could not reach (statuses 3103 to 3899: no
// connection, or one lost), and for localhost the socket it tried.
void printUnreachable(short status, const std::string& host)
{
    std::printf("No server answered on %s (status %d)", host.c_str(), (int)status);
    if (host == "localhost")
    {
        const char* socket = std::getenv("MYSQL_UNIX_PORT");
        if (socket && *socket) std::printf(" through the socket %s", socket);
        else std::printf(" through the client library's default socket (MYSQL_UNIX_PORT names another)");
    }
    std::printf(".\n");
}

int run(int argc, char** argv)
{
    int rebuild = 1, modeBits = 15, loops = 100;
    int* const numbers[] = {&rebuild, nullptr, &modeBits, &loops};
    if (argc > 5)
    {
        printUsage();
        return 1;
    }
    for (int i = 1; i < argc; ++i)
        if (numbers[i - 1] && !number(argv[i], *numbers[i - 1]))
        {
            printUsage();
            return 1;
        }
    const std::string hostArg = argc > 2 ? argv[2] : "localhost";
    const _tstring host = qmtiming::argText(hostArg.c_str());

    database_ptr db = createDatabasePtr();
    if (!db) nstable::throwError(_T("Create database : no engine"), 20);
    uriOpenParams param(_T("vrel"), host.c_str(), _T("querytest"), _T("test"), nullptr, nullptr);
    param.mode = OPEN_NORMAL;
    if (querytestdata::buildQueryTestData(db, RECORDS, param, rebuild != 0))
    {
        if (db->stat() >= 3103 && db->stat() <= 3899) printUnreachable(db->stat(), hostArg);
        std::printf("The query data build error.\n");
        return 1;
    }
    activeTable user(db, _T("user"), 0);
    activeTable groups(db, _T("groups"), 0);
    activeTable extention(db, _T("extention"), 0);
    recordset rs;
    const bool ok = timedQuery(boost::bind(runQueries, boost::ref(rs), boost::ref(user), boost::ref(groups),
                                           boost::ref(extention), modeBits, loops),
                               "exec time ");
    // A run that could not prepare its statements measured nothing.
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    try
    {
        std::locale::global(std::locale(""));
    }
    catch (const std::runtime_error&)
    {
        // A locale the environment names but the system lacks: the classic one stays.
    }
    try
    {
        return run(argc, argv);
    }
    catch (zelk::rtl::exception& e)
    {
        std::printf("%s\n", consoleText(zelk::rtl::exceptionMessage(e)).c_str());
        return 1;
    }
}
