// The whole client stack over the qmwire stand-in (database, catalogue,
// table, query) against the same work done with Connector/C prepared
// statements in this program, on the same server and connection type:
//
//   seek by the primary key      one get-equal      SELECT ... WHERE id = ?
//   next by a secondary key      one get-next       SELECT ... WHERE k > ? OR
//                                                   (k = ? AND id > ?) ORDER BY
//                                                   k, id LIMIT 1
//   insert inside a transaction  one insert         INSERT ... VALUES (?, ...)
//   a transaction of one insert  begin, insert,     START TRANSACTION, the
//                                end                INSERT, COMMIT
//   extended read of 10,000      find and 9,999     SELECT ... WHERE id >= ?
//   records                      findNext           ORDER BY id LIMIT 10000,
//                                                   every row fetched
//   the same into rows           one find into a
//                                record set's rows
//
// Single-record figures are microseconds per operation, the extended read
// milliseconds per 10,000 records; the ratio is stack / raw (time), best of
// 7 runs each; the three extended reads take turns for 21 runs, so that
// other work on the machine meets them alike. Then sysbench's point selects
// and single inserts on the same server (its time a query, from its queries
// per second, when sysbench is installed) beside the stack's seek and insert
// committed on its own. The raw side binds its columns
// with their own types. A round trip dominates single operations, so the
// program pins itself and every thread of the server to one CPU (as taskset
// does) before it measures: the extended reads then count the client's and
// the server's work together.
//
//   build/bin/bench_qmwire_client_u [instance folder] [cpu] [read [rounds [raw|stack|rows]]]
//   build/bin/bench_qmwire_client_u [instance folder] [cpu] [seek|next|insert|trn [rounds [raw|stack]]]
// The instance folder (default build/mariadb/main) holds client.env and
// mariadbd.pid; "read" repeats only the extended reads (for a profiler),
// 300 rounds or as many as given, all three or only the one named; a
// single-record operation's name measures only that operation, best of 10
// runs or as many as given, both sides or only the one named. With one side
// named it also prints the CPU time per operation of this program and of
// the server's threads (/proc), and how often each waited: on one CPU the
// server's share of a difference shows there.

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/dbdef.h>
#include <zelk/db/protocol/vrel/client/multiRecordAlocator.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/table.h>
#include <zelk/db/protocol/vrel/vrelSchema.h>
#include <zelk/rtl/codePage.h>
#include <zelk/rtl/platform.h>

#include <mysql.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

extern char** environ;

namespace
{

const int ROWS = 50000;
const int OPS = 4000;
const int READ_ROWS = 10000;
const int RUNS = 7;
const int READ_RUNS = 21;
const char* DB = "qmw_client_bench";

std::map<std::string, std::string> g_env;

void check(bool ok, const char* what)
{
    if (!ok)
    {
        fprintf(stderr, "bench_qmwire_client: %s failed\n", what);
        exit(1);
    }
}

std::string g_serverPid;

// The CPU time the server's threads have taken so far, in nanoseconds,
// and how often they waited (switches counts them).
double serverCpuNs(double* switches = nullptr)
{
    double ns = 0;
    if (switches) *switches = 0;
    const std::string dir = "/proc/" + g_serverPid + "/task";
    DIR* d = g_serverPid.empty() ? nullptr : opendir(dir.c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
        {
            std::ifstream in(dir + "/" + e->d_name + "/schedstat");
            double run = 0;
            if (in >> run) ns += run;
            std::ifstream status(dir + "/" + e->d_name + "/status");
            std::string line;
            while (switches && std::getline(status, line))
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0) *switches += atof(line.c_str() + 24);
        }
    closedir(d);
    return ns;
}

double threadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// The CPU time per unit of the measured runs, this program's and the
// server's (the mean over the runs), when asked for.
bool g_countCpu = false;
double g_clientNs = 0, g_serverNs = 0, g_waits = 0, g_preempted = 0, g_serverWaits = 0;

// This thread's switches away: waits (it blocked) and preemptions.
void switches(double& waits, double& preempted)
{
    rusage u;
    getrusage(RUSAGE_THREAD, &u);
    waits = (double)u.ru_nvcsw;
    preempted = (double)u.ru_nivcsw;
}

// Best time of the runs, in microseconds per unit.
double best(int units, const std::function<void()>& run, int runs = RUNS)
{
    double b = 1e30;
    double sw0 = 0;
    const double c0 = g_countCpu ? threadCpuNs() : 0, s0 = g_countCpu ? serverCpuNs(&sw0) : 0;
    double w0 = 0, p0 = 0;
    switches(w0, p0);
    for (int i = 0; i < runs; ++i)
    {
        auto t0 = std::chrono::steady_clock::now();
        run();
        auto t1 = std::chrono::steady_clock::now();
        double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / units;
        if (us < b) b = us;
    }
    if (g_countCpu)
    {
        g_clientNs = (threadCpuNs() - c0) / ((double)units * runs);
        double sw1 = 0;
        g_serverNs = (serverCpuNs(&sw1) - s0) / ((double)units * runs);
        g_serverWaits = (sw1 - sw0) / ((double)units * runs);
        double w1 = 0, p1 = 0;
        switches(w1, p1);
        g_waits = (w1 - w0) / ((double)units * runs);
        g_preempted = (p1 - p0) / ((double)units * runs);
    }
    return b;
}

void pin(int cpu, const std::string& pidFile)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    check(sched_setaffinity(0, sizeof(set), &set) == 0, "pinning this program");
    std::ifstream in(pidFile);
    std::string pid;
    if (!(in >> pid))
    {
        fprintf(stderr, "bench_qmwire_client: no server pid in %s; the server is not pinned\n", pidFile.c_str());
        return;
    }
    g_serverPid = pid;
    std::string dir = "/proc/" + pid + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') sched_setaffinity(atoi(e->d_name), sizeof(set), &set);
    closedir(d);
}

_tstring T(const std::string& s)
{
#ifdef QM_UNICODE
    return zelk::rtl::toUtf16(s);
#else
    return s;
#endif
}

// A raw prepared statement with integer parameters and the row (id, k,
// name, v) as its result.
struct raw
{
    MYSQL_STMT* st;
    MYSQL_BIND p[4];
    MYSQL_BIND r[4];
    long long pv[4] = {};
    int id = 0, k = 0, v = 0; // INT columns, bound as such
    char name[32] = {};
    unsigned long nameLen = 0;
    unsigned long pLen = 0;
    char pName[32] = {};
    raw(MYSQL* m, const char* sql, int params, bool textParam = false)
    {
        st = mysql_stmt_init(m);
        check(mysql_stmt_prepare(st, sql, (unsigned long)strlen(sql)) == 0, sql);
        memset(p, 0, sizeof(p));
        memset(r, 0, sizeof(r));
        for (int i = 0; i < 4; ++i)
        {
            p[i].buffer_type = MYSQL_TYPE_LONGLONG;
            p[i].buffer = &pv[i];
        }
        if (textParam)
        {
            p[2].buffer_type = MYSQL_TYPE_STRING;
            p[2].buffer = pName;
            p[2].length = &pLen;
        }
        int* ints[4] = {&id, &k, nullptr, &v};
        for (int i = 0; i < 4; ++i)
        {
            r[i].buffer_type = MYSQL_TYPE_LONG;
            r[i].buffer = ints[i];
        }
        r[2].buffer_type = MYSQL_TYPE_STRING;
        r[2].buffer = name;
        r[2].buffer_length = sizeof(name);
        r[2].length = &nameLen;
        if (params) check(mysql_stmt_bind_param(st, p) == 0, "bind");
        check(mysql_stmt_bind_result(st, r) == 0 || mysql_stmt_field_count(st) == 0, "bind result");
    }
    ~raw() { mysql_stmt_close(st); }
    int run()
    {
        check(mysql_stmt_execute(st) == 0, mysql_stmt_error(st));
        int rows = 0;
        if (mysql_stmt_field_count(st))
            while (mysql_stmt_fetch(st) == 0) ++rows;
        return rows;
    }
};

// The rows of a record set, as an active table's record set takes them:
// one block per batch.
class rowBlock : public multiRecordAlocator
{
public:
    std::vector<unsigned char> block;
    int len = 0;
    int rows = 0;
    void init(int recordCount, int recordLen, int addType, const table*) override
    {
        if (!(addType & 1)) rows = 0;
        len = recordLen;
        block.resize((size_t)(rows + recordCount) * (size_t)recordLen);
        base = rows;
        rows += recordCount;
    }
    unsigned char* allocBlobBlock(unsigned int) override { return nullptr; }
    unsigned char* ptr(int row, int) override { return block.data() + (size_t)(base + row) * (size_t)len; }
    const unsigned char* row(int i) const { return block.data() + (size_t)i * (size_t)len; }
    void setJoinType(int) override {}
    void setInvalidMemblock(int, bool) override {}
    void setJoinRowMap(const std::vector<std::vector<int>>*) override {}
    const std::vector<std::vector<int>>* joinRowMap() const override { return nullptr; }
    void duplicateRow(int, int) override {}
    void removeLastMemBlock(int) override {}
    int joinType() const override { return 0; }

private:
    int base = 0;
};

// One sysbench command (no shell; the connection settings, the password
// among them, go through a configuration file of mode 0600, never the
// command line); its standard output, or empty when it could not run.
std::string runSysbench(const std::string& config, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"sysbench", "--config-file=" + config};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds)) return std::string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, "sysbench", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string out;
    if (rc == 0)
    {
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, (size_t)n);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.clear();
    }
    close(fds[0]);
    return out;
}

// The time of one query of a sysbench run in microseconds, from its
// queries per second (0 when the output holds none).
double sysbenchQueryUs(const std::string& out)
{
    const size_t at = out.find("queries:");
    const size_t open = at == std::string::npos ? at : out.find('(', at);
    if (open == std::string::npos) return 0;
    const double perSecond = strtod(out.c_str() + open + 1, nullptr);
    return perSecond > 0 ? 1e6 / perSecond : 0;
}

} // namespace

// The server's count of changes not purged yet (0 when it cannot say).
long long historyLength(MYSQL* m)
{
    long long n = 0;
    if (mysql_query(m, "SHOW GLOBAL STATUS LIKE 'Innodb_history_list_length'")) return 0;
    if (MYSQL_RES* r = mysql_store_result(m))
    {
        if (MYSQL_ROW row = mysql_fetch_row(r))
            if (row[1]) n = atoll(row[1]);
        mysql_free_result(r);
    }
    return n;
}

int main(int argc, char** argv)
{
    std::string dir = argc > 1 ? argv[1]
                               : std::string(getenv("QM_BUILD_DIR") ? getenv("QM_BUILD_DIR") : "build") + "/mariadb/main";
    const int cpu = argc > 2 ? atoi(argv[2]) : 2;
    const bool onlyRead = argc > 3 && std::string(argv[3]) == "read";
    const int readRounds = onlyRead && argc > 4 ? std::max(1, atoi(argv[4])) : 300;
    const std::string onlyOne = onlyRead && argc > 5 ? argv[5] : "";
    // One single-record operation alone, for a profiler.
    const std::string single = argc > 3 && !onlyRead ? argv[3] : "";
    check(single.empty() || single == "seek" || single == "next" || single == "insert" || single == "trn",
          "naming the operation (read, seek, next, insert or trn)");
    const int singleRuns = !single.empty() && argc > 4 ? std::max(1, atoi(argv[4])) : 10;
    const std::string singleSide = !single.empty() && argc > 5 ? argv[5] : "";
    const int runs = single.empty() ? RUNS : singleRuns;
    // Only one side of one operation is measured: its CPU time is counted too.
    g_countCpu = !singleSide.empty();
    // Whether the operation named op is measured on the side named (raw or stack).
    auto measures = [&](const char* op, const char* side) {
        return single.empty() || (single == op && (singleSide.empty() || singleSide == side));
    };
    std::ifstream in(dir + "/client.env");
    check((bool)in, "reading client.env");
    std::string line;
    while (std::getline(in, line))
        if (line.find('=') != std::string::npos) g_env[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    pin(cpu, dir + "/mariadbd.pid");
    const unsigned int port = (unsigned int)atoi(g_env["PORT"].c_str());

    MYSQL* m = mysql_init(nullptr);
    check(mysql_real_connect(m, g_env["HOST"].c_str(), g_env["USER"].c_str(), g_env["PASSWORD"].c_str(), nullptr, port,
                             nullptr, CLIENT_FOUND_ROWS) != nullptr,
          "raw connect");
    // The server sends a connection's results in pieces as large as the
    // largest packet it received on it; the engine's sessions grow theirs
    // with one packet of 32 KB, and so does the raw side.
    check(mysql_query(m, ("DO 0 /*" + std::string(32 * 1024, ' ') + "*/").c_str()) == 0, "raw buffers");
    mysql_query(m, (std::string("DROP DATABASE IF EXISTS ") + DB).c_str());

    // The database and its table through the client library.
    const std::string uri = "vrel://" + g_env["USER"] + "@" + g_env["HOST"] + ":" + g_env["PORT"] + "/" + DB +
                            "?dbfile=test.bdf&pwd=" + g_env["PASSWORD"];
    database* db = database::create();
    check(db != nullptr, "database::create");
    db->create(T(uri).c_str());
    check(db->stat() == 0, "database create");
    check(db->open(T(uri).c_str(), 0, 0), "database open");
    dbdef* def = db->dbDef();
    tabledef td;
    td.setTableName(T("t").c_str());
    td.setFileName(T("t").c_str());
    td.charsetIdx = 30;
    td.id = 1;
    def->insertTable(&td);
    const struct
    {
        const char* name;
        unsigned char type;
        unsigned short len;
    } fields[] = {{"id", ft_integer, 4}, {"k", ft_integer, 4}, {"name", ft_myvarchar, 81}, {"v", ft_integer, 4}};
    for (short i = 0; i < 4; ++i)
    {
        fielddef* fd = def->insertField(1, i);
        fd->setName(T(fields[i].name).c_str());
        fd->type = fields[i].type;
        fd->len = fields[i].len;
    }
    keydef* k0 = def->insertKey(1, 0);
    k0->segCount = 1;
    k0->segments[0].fieldNum = 0;
    k0->segments[0].flags = 0x0102;
    keydef* k1 = def->insertKey(1, 1);
    k1->segCount = 1;
    k1->segments[0].fieldNum = 1;
    k1->segments[0].flags = 0x0103;
    def->tableDefs(1)->primaryKeyNum = 0;
    def->updateTableDef(1, true);
    check(def->stat() == 0, "table definition");
    table* tb = db->openTable((short)1, 0, true);
    check(tb != nullptr, "table open");

    // The rows: ids 2, 4, ... (odd ids stay free for the inserts), k in
    // blocks of 10. They go through a connection of their own, so that the
    // raw side's pieces stay the size of the stack's.
    MYSQL* filler = mysql_init(nullptr);
    check(mysql_real_connect(filler, g_env["HOST"].c_str(), g_env["USER"].c_str(), g_env["PASSWORD"].c_str(), nullptr,
                             port, nullptr, 0) != nullptr,
          "fill connect");
    std::string fill;
    for (int i = 1; i <= ROWS; ++i)
    {
        if (fill.empty()) fill = std::string("INSERT INTO ") + DB + ".t (id, k, name, v) VALUES ";
        else fill += ",";
        fill += "(" + std::to_string(2 * i) + "," + std::to_string(i / 10) + ",'name " + std::to_string(i) + "'," +
                std::to_string(i) + ")";
        if (i % 5000 == 0)
        {
            check(mysql_query(filler, fill.c_str()) == 0, "fill");
            fill.clear();
        }
    }
    mysql_close(filler);

    // Closes the table and the database and drops what the program made.
    auto finish = [&] {
        tb->release();
        db->close();
        database::destroy(db);
        mysql_query(m, (std::string("DROP DATABASE ") + DB).c_str());
        mysql_close(m);
        return 0;
    };

    unsigned long long seed = 88172645463325252ull;
    auto nextId = [&]() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return (int)(seed % ROWS + 1) * 2;
    };
    long long sink = 0;

    double rawSeek = 0, stackSeek = 0, rawNext = 0, stackNext = 0, rawIns = 0, stackIns = 0, rawTrn = 0, stackTrn = 0;
    double stackAutoIns = 0;
    if (!onlyRead)
    {
    /* seek by the primary key */
    std::string q = std::string("SELECT id, k, name, v FROM ") + DB + ".t WHERE id = ?";
    raw eq(m, q.c_str(), 1);
    if (measures("seek", "raw"))
    rawSeek = best(OPS, [&] {
        for (int i = 0; i < OPS; ++i)
        {
            eq.pv[0] = nextId();
            sink += eq.run();
        }
    }, runs);
    tb->setKeyNum(0);
    if (measures("seek", "stack"))
    stackSeek = best(OPS, [&] {
        for (int i = 0; i < OPS; ++i)
        {
            tb->clearBuffer();
            tb->setFV((short)0, nextId());
            tb->seek();
            sink += tb->getFVint((short)3);
        }
    }, runs);
    check(tb->stat() == 0, "seek");

    /* next by a secondary key */
    q = std::string("SELECT id, k, name, v FROM ") + DB + ".t WHERE (k > ? OR (k = ? AND id > ?)) ORDER BY k, id LIMIT 1";
    raw nx(m, q.c_str(), 3);
    if (measures("next", "raw"))
    rawNext = best(OPS, [&] {
        nx.pv[0] = nx.pv[1] = -1;
        nx.pv[2] = 0;
        for (int i = 0; i < OPS; ++i)
        {
            nx.run();
            nx.pv[0] = nx.pv[1] = nx.k;
            nx.pv[2] = nx.id;
            sink += nx.v;
        }
    }, runs);
    tb->setKeyNum(1);
    if (measures("next", "stack"))
    stackNext = best(OPS, [&] {
        tb->seekFirst();
        for (int i = 1; i < OPS; ++i)
        {
            tb->seekNext();
            sink += tb->getFVint((short)3);
        }
    }, runs);
    check(tb->stat() == 0, "next");

    /* insert inside a transaction */
    q = std::string("INSERT INTO ") + DB + ".t (id, k, name, v) VALUES (?, ?, ?, ?)";
    raw ins(m, q.c_str(), 4, true);
    int base = 0;
    // The i-th record of a run from base, raw and through the stack.
    auto rawInsert = [&](int i) {
        ins.pv[0] = 2 * (base + i) + 1;
        ins.pv[1] = i;
        ins.pLen = (unsigned long)snprintf(ins.pName, sizeof(ins.pName), "insert %d", i);
        ins.pv[3] = i;
        ins.run();
    };
    char text[32];
    auto stackInsert = [&](int i) {
        tb->clearBuffer();
        tb->setFV((short)0, 2 * (base + i) + 1);
        tb->setFV((short)1, i);
        snprintf(text, sizeof(text), "insert %d", i);
        tb->setFVA((short)2, text);
        tb->setFV((short)3, i);
        tb->insert();
    };
    if (measures("insert", "raw"))
    rawIns = best(OPS, [&] {
        check(mysql_query(m, "START TRANSACTION") == 0, "begin");
        for (int i = 0; i < OPS; ++i) rawInsert(i);
        check(mysql_query(m, "COMMIT") == 0, "commit");
        base += OPS;
    }, runs);
    if (measures("insert", "stack"))
    stackIns = best(OPS, [&] {
        db->beginTrn();
        check(db->stat() == 0, "begin");
        for (int i = 0; i < OPS; ++i) stackInsert(i);
        db->endTrn();
        check(db->stat() == 0, "commit");
        base += OPS;
    }, runs);
    check(tb->stat() == 0, "insert");

    /* one insert per transaction: what a transaction's begin and end cost */
    const int TRNS = OPS / 4;
    if (measures("trn", "raw"))
    rawTrn = best(TRNS, [&] {
        for (int i = 0; i < TRNS; ++i)
        {
            check(mysql_query(m, "START TRANSACTION") == 0, "begin");
            rawInsert(i);
            check(mysql_query(m, "COMMIT") == 0, "commit");
        }
        base += TRNS;
    }, runs);
    if (measures("trn", "stack"))
    stackTrn = best(TRNS, [&] {
        // A begin or commit that failed would be timed as if it had run.
        for (int i = 0; i < TRNS; ++i)
        {
            db->beginTrn();
            check(db->stat() == 0, "begin");
            stackInsert(i);
            db->endTrn();
            check(db->stat() == 0, "commit");
        }
        base += TRNS;
    }, runs);
    check(tb->stat() == 0, "insert per transaction");
    /* inserts each committed on its own, for the figure beside sysbench */
    if (single.empty())
    stackAutoIns = best(TRNS, [&] {
        for (int i = 0; i < TRNS; ++i) stackInsert(i);
        base += TRNS;
    });
    check(tb->stat() == 0, "insert committed on its own");
    check(mysql_query(m, (std::string("DELETE FROM ") + DB + ".t WHERE id % 2 = 1").c_str()) == 0, "cleanup");
    // The server purges the deleted rows in the background, on the same CPU:
    // the reads wait until it is done (at most 30 s), so that neither side
    // meets it.
    for (int waited = 0; waited < 300 && historyLength(m) > 0; ++waited) zelk::rtl::sleepMs(100);
    }
    if (!single.empty())
    {
        const double r = single == "seek" ? rawSeek : single == "next" ? rawNext : single == "insert" ? rawIns : rawTrn;
        const double t = single == "seek" ? stackSeek : single == "next" ? stackNext : single == "insert" ? stackIns : stackTrn;
        printf("pinned to cpu %d; %s, best of %d runs: raw %.2f us, stack %.2f us\n", cpu, single.c_str(), runs, r, t);
        if (g_countCpu)
            printf("CPU per operation (mean of the runs): this program %.2f us, the server %.2f us; this program "
                   "waited %.2f and was preempted %.2f times, the server waited %.2f times\n",
                   g_clientNs / 1000, g_serverNs / 1000, g_waits, g_preempted, g_serverWaits);
        return finish();
    }

    /* extended read of 10,000 records */
    std::string q = std::string("SELECT id, k, name, v FROM ") + DB + ".t WHERE id >= ? ORDER BY id LIMIT " + std::to_string(READ_ROWS);
    raw batch(m, q.c_str(), 1);
    auto rawOnce = [&] {
        batch.pv[0] = 2;
        int n = 0;
        check(mysql_stmt_execute(batch.st) == 0, "batch");
        while (mysql_stmt_fetch(batch.st) == 0)
        {
            sink += batch.v;
            ++n;
        }
        check(n == READ_ROWS, "batch rows");
    };
    tb->setKeyNum(0);
    query all;
    all.queryString(_T("v >= 0")).reject(0).limit(READ_ROWS);
    tb->setQuery(&all);
    check(tb->stat() == 0, "query");
    auto stackOnce = [&] {
        tb->clearBuffer();
        tb->setFV((short)0, 2);
        int n = 0;
        tb->find(table::findForward);
        while (tb->stat() == 0)
        {
            sink += tb->getFVint((short)3);
            if (++n == READ_ROWS) break;
            tb->findNext(true);
        }
        if (n != READ_ROWS) fprintf(stderr, "bench_qmwire_client: the read ended at row %d with status %d\n", n, tb->stat());
        check(n == READ_ROWS, "extended read rows");
    };

    // The same read into the rows of a record set, through a second open
    // table with a query of its own.
    table* tr = db->openTable((short)1, 0, true);
    check(tr != nullptr, "second table open");
    tr->setKeyNum(0);
    rowBlock rows;
    query limited;
    limited.queryString(_T("v >= 0")).reject(0).limit(READ_ROWS).stopAtLimit(true);
    const unsigned int vAt = tr->tableDef()->nullbytes() + tr->tableDef()->fieldDefs()[3].pos;
    auto rowsOnce = [&] {
        // A read with a limit counts its records from the query's setting.
        tr->setQuery(&limited);
        rows.rows = 0;
        tr->clearBuffer();
        tr->setFV((short)0, 2);
        tr->setMra(&rows);
        tr->find(table::findForward);
        tr->setMra(nullptr);
        check(rows.rows == READ_ROWS, "rows read");
        for (int i = 0; i < rows.rows; ++i)
        {
            int v;
            memcpy(&v, rows.row(i) + vAt, 4);
            sink += v;
        }
    };
    // The three reads take turns, so that a change in the machine's speed
    // (other work on it) meets them alike; each figure is the best of its
    // runs.
    double rawRead = 1e30, stackRead = 1e30, stackRows = 1e30;
    for (int run = 0; run < (onlyRead ? readRounds : READ_RUNS); ++run)
    {
        if (onlyOne.empty() || onlyOne == "raw") rawRead = std::min(rawRead, best(1, rawOnce, 1));
        if (onlyOne.empty() || onlyOne == "stack") stackRead = std::min(stackRead, best(1, stackOnce, 1));
        if (onlyOne.empty() || onlyOne == "rows") stackRows = std::min(stackRows, best(1, rowsOnce, 1));
    }

    if (!onlyOne.empty())
    {
        const double b = onlyOne == "raw" ? rawRead : onlyOne == "stack" ? stackRead : stackRows;
        printf("pinned to cpu %d; extended read of %d rows, %s only: best of %d rounds %.3f ms\n", cpu, READ_ROWS,
               onlyOne.c_str(), readRounds, b / 1000);
    }
    else
    {
        printf("pinned to cpu %d; %d rows; best of %d runs (extended reads: %d, taking turns)\n", cpu, ROWS, RUNS,
               READ_RUNS);
        printf("operation                      raw        stack      ratio (stack/raw)\n");
        printf("seek by primary key        %7.2f us   %7.2f us   %5.2f\n", rawSeek, stackSeek, stackSeek / rawSeek);
        printf("next by secondary key      %7.2f us   %7.2f us   %5.2f\n", rawNext, stackNext, stackNext / rawNext);
        printf("insert in a transaction    %7.2f us   %7.2f us   %5.2f\n", rawIns, stackIns, stackIns / rawIns);
        printf("a transaction of 1 insert  %7.2f us   %7.2f us   %5.2f\n", rawTrn, stackTrn, stackTrn / rawTrn);
        printf("extended read, %d rows %7.2f ms   %7.2f ms   %5.2f   (throughput %.2f of raw)\n", READ_ROWS,
               rawRead / 1000, stackRead / 1000, stackRead / rawRead, rawRead / stackRead);
        printf("the same into rows         %7.2f ms   %7.2f ms   %5.2f   (throughput %.2f of raw)\n", rawRead / 1000,
               stackRows / 1000, stackRows / rawRead, rawRead / stackRows);

        // sysbench's point selects and inserts on the same server, one
        // thread, pinned as this program (it inherits the CPU); not beside
        // the extended reads alone, which measured no seek or insert.
        char config[] = "/tmp/qmbench-sysbench-XXXXXX";
        const int fd = onlyRead ? -1 : mkstemp(config);
        if (fd >= 0)
        {
            const std::string text = "db-driver=mysql\nmysql-host=" + g_env["HOST"] + "\nmysql-port=" + g_env["PORT"] +
                                     "\nmysql-user=" + g_env["USER"] + "\nmysql-password=" + g_env["PASSWORD"] +
                                     "\nmysql-db=qmw_sysbench\ntables=1\ntable-size=50000\nthreads=1\ntime=3\n"
                                     "histogram=off\n";
            const bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
            close(fd);
            mysql_query(m, "DROP DATABASE IF EXISTS qmw_sysbench");
            double point = 0, insert = 0;
            if (written && mysql_query(m, "CREATE DATABASE qmw_sysbench") == 0 &&
                !runSysbench(config, {"oltp_point_select", "prepare"}).empty())
            {
                point = sysbenchQueryUs(runSysbench(config, {"oltp_point_select", "run"}));
                insert = sysbenchQueryUs(runSysbench(config, {"oltp_insert", "run"}));
            }
            mysql_query(m, "DROP DATABASE IF EXISTS qmw_sysbench");
            unlink(config);
            if (point > 0 && insert > 0)
            {
                printf("beside sysbench (its time a query / the stack's; above 1: the stack is faster)\n");
                printf("point select / seek        %7.2f us   %7.2f us   %5.2f\n", point, stackSeek, point / stackSeek);
                printf("insert / insert committed  %7.2f us   %7.2f us   %5.2f\n", insert, stackAutoIns,
                       insert / stackAutoIns);
            }
            else
                printf("beside sysbench: sysbench did not run (scripts/install-deps installs it)\n");
        }
    }
    if (sink == 42) printf("\n");

    tr->release();
    return finish();
}
