// Active tables over the qmwire stand-in against the same work in raw
// Connector/C prepared statements, on the same server:
//
//   read 100,000 records        activeTable::read       SELECT ... WHERE id >= ?
//   into a record set           from key value 1 into   ORDER BY id (the same
//                               a record set            request), every row
//                                                       fetched into memory; the
//                                                       same without the bound
//   join 10,000 rows by a       activeTable::join       SELECT ... FROM d JOIN t
//   unique key                  of the rows of d        ON t.id = d.tid, fetched
//   join 10,000 rows by a key   activeTable::join on    SELECT ... FROM d JOIN t
//   with duplicates (10 each)   the key of t.k          ON t.k = d.tk, fetched
//
// Times are milliseconds, best of 5 runs each, raw and stack runs taking
// turns; the read's figure is the throughput ratio raw time / stack time,
// the joins' the ratio stack time / raw time (the driving record set is read
// before the clock starts), of the best times and as the median of the
// turns.
//
//   build/bin/bench_activetable_u [instance folder] [read|join|all [rounds]]
// The instance folder (default build/mariadb/main) holds client.env; "read"
// or "join" repeats only the active table's read or unique-key join (for a
// profiler), "raw" the raw reads, 100 rounds or as many as given; "all" measures everything as
// without arguments, best of as many runs as given.

#include <zelk/db/protocol/vrel/client/activeTable.h>
#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/rtl/codePage.h>

#include <mysql.h>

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

namespace
{

const int ROWS = 100000;
const int DRIVING_ROWS = 10000;
// Runs of each figure (best of); the third argument may give another number.
int RUNS = 5;
const char* DB = "qmw_active_bench";

void check(bool ok, const char* what)
{
    if (!ok)
    {
        fprintf(stderr, "bench_activetable: %s failed\n", what);
        exit(1);
    }
}

// The time of one run, in milliseconds.
double best(const std::function<void()>& run)
{
    auto t0 = std::chrono::steady_clock::now();
    run();
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

_tstring T(const std::string& s)
{
#ifdef QM_UNICODE
    return zelk::rtl::toUtf16(s);
#else
    return s;
#endif
}

void exec(MYSQL* m, const std::string& sql) { check(mysql_query(m, sql.c_str()) == 0, sql.c_str()); }

// One row of the raw side, as a record set would hold it.
struct rawRow
{
    int a, b, c;
    char name[32];
    unsigned long nameLen;
};

// A prepared statement whose result is three INT columns and a text, each
// row copied into memory; its "?" markers (INT values) take the values given.
class rawQuery
{
    MYSQL_STMT* m_st;
    rawRow m_cur{};
    MYSQL_BIND m_r[4];
    std::vector<int> m_params;
    std::vector<MYSQL_BIND> m_p;
    size_t m_expect;
    std::vector<rawRow> m_rows;

public:
    rawQuery(MYSQL* m, const std::string& sql, size_t expect, std::vector<int> params = {})
        : m_st(mysql_stmt_init(m)), m_params(std::move(params)), m_p(m_params.size()), m_expect(expect)
    {
        check(mysql_stmt_prepare(m_st, sql.c_str(), (unsigned long)sql.size()) == 0, sql.c_str());
        check(mysql_stmt_param_count(m_st) == m_params.size(), "parameter count");
        for (size_t i = 0; i < m_params.size(); ++i)
        {
            memset(&m_p[i], 0, sizeof(MYSQL_BIND));
            m_p[i].buffer_type = MYSQL_TYPE_LONG;
            m_p[i].buffer = &m_params[i];
        }
        if (!m_p.empty()) check(mysql_stmt_bind_param(m_st, m_p.data()) == 0, "bind parameters");
        memset(m_r, 0, sizeof(m_r));
        int* ints[3] = {&m_cur.a, &m_cur.b, &m_cur.c};
        for (int i = 0; i < 3; ++i)
        {
            m_r[i].buffer_type = MYSQL_TYPE_LONG;
            m_r[i].buffer = ints[i];
        }
        m_r[3].buffer_type = MYSQL_TYPE_STRING;
        m_r[3].buffer = m_cur.name;
        m_r[3].buffer_length = sizeof(m_cur.name);
        m_r[3].length = &m_cur.nameLen;
        check(mysql_stmt_bind_result(m_st, m_r) == 0, "bind result");
    }
    ~rawQuery() { mysql_stmt_close(m_st); }

    void run()
    {
        m_rows.clear();
        check(mysql_stmt_execute(m_st) == 0, mysql_stmt_error(m_st));
        while (mysql_stmt_fetch(m_st) == 0) m_rows.push_back(m_cur);
        check(m_rows.size() == m_expect, "raw rows");
    }
};

// The best times of the raw work and of the stack's, their runs taking
// turns, so that a change in the machine's speed (other work on it) meets
// both alike; and the median of the turns' ratios stack time / raw time,
// which a short slow spell on one side of a turn moves less. A stack run
// reports the milliseconds it timed itself.
struct turns
{
    double raw, stack, medianRatio;
};

turns bestInTurns(rawQuery& raw, const std::function<double()>& stack)
{
    double r = 1e30, s = 1e30;
    std::vector<double> ratios;
    for (int i = 0; i < RUNS; ++i)
    {
        const double rt = best([&] { raw.run(); });
        const double st = stack();
        r = std::min(r, rt);
        s = std::min(s, st);
        ratios.push_back(st / rt);
    }
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    return {r, s, median};
}

} // namespace

int main(int argc, char** argv)
{
    const std::string dir = argc > 1 ? argv[1] : std::string("build/mariadb/main");
    const std::string only = argc > 2 ? argv[2] : std::string();
    const int rounds = argc > 3 ? atoi(argv[3]) : 100;
    if (only == "all" && rounds > 0) RUNS = rounds;
    std::map<std::string, std::string> env;
    std::ifstream in(dir + "/client.env");
    check((bool)in, "reading client.env");
    std::string line;
    while (std::getline(in, line))
        if (line.find('=') != std::string::npos) env[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    const unsigned int port = (unsigned int)atoi(env["PORT"].c_str());

    MYSQL* m = mysql_init(nullptr);
    check(mysql_real_connect(m, env["HOST"].c_str(), env["USER"].c_str(), env["PASSWORD"].c_str(), nullptr, port,
                             nullptr, 0) != nullptr,
          "raw connect");
    exec(m, std::string("DROP DATABASE IF EXISTS `") + DB + "`");
    exec(m, std::string("CREATE DATABASE `") + DB + "`");
    exec(m, std::string("CREATE TABLE `") + DB +
                "`.t (id INT NOT NULL PRIMARY KEY, k INT NOT NULL, name VARCHAR(20) NOT NULL, v INT NOT NULL, "
                "KEY(k)) ENGINE=InnoDB");
    exec(m, std::string("CREATE TABLE `") + DB +
                "`.d (id INT NOT NULL PRIMARY KEY, tid INT NOT NULL, tk INT NOT NULL) ENGINE=InnoDB");
    std::string fill;
    for (int i = 1; i <= ROWS; ++i)
    {
        fill += (fill.empty() ? std::string("INSERT INTO `") + DB + "`.t VALUES " : std::string(",")) + "(" +
                std::to_string(i) + "," + std::to_string(i / 10) + ",'name " + std::to_string(i) + "'," +
                std::to_string(i * 3) + ")";
        if (i % 5000 == 0)
        {
            exec(m, fill);
            fill.clear();
        }
    }
    for (int i = 1; i <= DRIVING_ROWS; ++i)
    {
        fill += (fill.empty() ? std::string("INSERT INTO `") + DB + "`.d VALUES " : std::string(",")) + "(" +
                std::to_string(i) + "," + std::to_string((i * 7919) % ROWS + 1) + "," +
                std::to_string(i % (ROWS / 10)) + ")";
        if (i % 5000 == 0)
        {
            exec(m, fill);
            fill.clear();
        }
    }

    const std::string uri = "vrel://" + env["USER"] + "@" + env["HOST"] + ":" + env["PORT"] + "/" + DB +
                            "?pwd=" + env["PASSWORD"];
    database* db = database::create();
    check(db != nullptr, "database::create");
    check(db->open(T(uri).c_str(), 0, 0), "database open");
    {
        activeTable t(db, _T("t"));
        activeTable d(db, _T("d"));
        recordset rs;

        /* read 100,000 records */
        // The read asks for the records from key value 1 on, in key order:
        // the raw side makes the same request, and a scan of the whole table
        // without the bound is timed beside it.
        rawQuery rawAll(m, std::string("SELECT id, k, v, name FROM `") + DB + "`.t WHERE id >= ? ORDER BY id",
                        (size_t)ROWS, {1});
        rawQuery rawScan(m, std::string("SELECT id, k, v, name FROM `") + DB + "`.t ORDER BY id", (size_t)ROWS);
        query all;
        all.all().reject(0xFFFF);
        query drive;
        drive.all().reject(0xFFFF);
        query joined;
        joined.select(_T("name"), _T("v"));
        if (only == "raw")
        {
            double b = 1e30;
            double c = 1e30;
            for (int i = 0; i < rounds; ++i)
            {
                b = std::min(b, best([&] { rawAll.run(); }));
                c = std::min(c, best([&] { rawScan.run(); }));
            }
            printf("raw read: best of %d rounds %.2f ms (whole table %.2f ms)\n", rounds, b, c);
            database::destroy(db);
            exec(m, std::string("DROP DATABASE `") + DB + "`");
            mysql_close(m);
            return 0;
        }
        if (only == "read" || only == "join")
        {
            double b = 1e30;
            for (int i = 0; i < rounds; ++i)
                b = std::min(b, best([&] {
                    if (only == "read")
                    {
                        t.index(0).keyValue(1).read(rs, all);
                        check(rs.size() == (size_t)ROWS, "record set rows");
                    }
                    else
                    {
                        d.index(0).keyValue(1).read(rs, drive);
                        t.index(0).join(rs, joined, _T("tid"));
                        check(rs.size() == (size_t)DRIVING_ROWS, "joined rows");
                    }
                }));
            printf("%s: best of %d rounds %.2f ms\n", only.c_str(), rounds, b);
            database::destroy(db);
            exec(m, std::string("DROP DATABASE `") + DB + "`");
            mysql_close(m);
            return 0;
        }
        double rawWhole = 1e30;
        const turns read = bestInTurns(rawAll, [&] {
            rawWhole = std::min(rawWhole, best([&] { rawScan.run(); }));
            return best([&] {
                t.index(0).keyValue(1).read(rs, all);
                check(rs.size() == (size_t)ROWS, "record set rows");
            });
        });

        /* joins of 10,000 rows */
        // The join alone: the driving rows are read again before each run.
        auto timedJoin = [&](int keyNum, const _TCHAR* column, size_t expect) {
            d.index(0).keyValue(1).read(rs, drive);
            const double ms = best([&] { t.index(keyNum).join(rs, joined, column); });
            if (rs.size() != expect) fprintf(stderr, "%zu rows, not %zu\n", rs.size(), expect);
            check(rs.size() == expect, "joined rows");
            return ms;
        };
        rawQuery rawJoinUnique(m,
                               std::string("SELECT d.id, d.tid, t.v, t.name FROM `") + DB + "`.d JOIN `" + DB +
                                   "`.t ON t.id = d.tid",
                               (size_t)DRIVING_ROWS);
        const turns unique =
            bestInTurns(rawJoinUnique, [&] { return timedJoin(0, _T("tid"), (size_t)DRIVING_ROWS); });
        rawQuery rawJoinDup(m,
                            std::string("SELECT d.id, d.tk, t.v, t.name FROM `") + DB + "`.d JOIN `" + DB +
                                "`.t ON t.k = d.tk",
                            (size_t)DRIVING_ROWS * 10 - 1);
        const turns dup =
            bestInTurns(rawJoinDup, [&] { return timedJoin(1, _T("tk"), (size_t)DRIVING_ROWS * 10 - 1); });

        printf("read 100,000 records     raw %8.1f ms  active table %8.1f ms  throughput ratio %.2f (target >= 0.9), "
               "median of turns %.2f\n",
               read.raw, read.stack, read.raw / read.stack, 1 / read.medianRatio);
        printf("  the whole table raw    %8.1f ms without the key bound: ratio %.2f\n", rawWhole, rawWhole / read.stack);
        printf("join 10,000, unique key  raw %8.1f ms  active table %8.1f ms  time ratio %.2f (target <= 1.5), "
               "median of turns %.2f\n",
               unique.raw, unique.stack, unique.stack / unique.raw, unique.medianRatio);
        printf("join 10,000, duplicates  raw %8.1f ms  active table %8.1f ms  time ratio %.2f, median of turns %.2f\n",
               dup.raw, dup.stack, dup.stack / dup.raw, dup.medianRatio);
    }
    database::destroy(db);
    exec(m, std::string("DROP DATABASE `") + DB + "`");
    mysql_close(m);
    return 0;
}
