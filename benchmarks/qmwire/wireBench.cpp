// qmwire stand-in benchmark: get-equal, get-next, update and insert of one
// record through nstable against the raw prepared statement that does the
// same work, in one process, on one TCP connection type. Best of 5 runs.
//
//   build/bin/bench_qmwire_u [instance folder] [count]
// The instance folder (default build/mariadb/main) holds client.env.

#include <zelk/db/protocol/vrel/client/nsdatabase.h>
#include <zelk/db/protocol/vrel/client/nstable.h>
#include <zelk/db/protocol/vrel/vrelSchema.h>
#include <zelk/rtl/codePage.h>

#include <mysql.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

namespace
{

// Times four record operations twice, as prepared statements on a MYSQL connection and through a
// table object, and prints microseconds per operation with the ratio. main reads the connection
// settings into g_env, fills a scratch database over the raw connection, opens the same table
// through the engine, runs each pair of loops and drops the database. The loops share that one
// table, so each must leave the filled rows in place for the next.
std::map<std::string, std::string> g_env;
int g_count = 3000;
const int ROWS = 10000;

// Returns microseconds per operation from the fastest of five runs. The time is divided by
// g_count, so run must do g_count operations itself: 3000 of them in 150 ms give 150000 / 3000 =
// 50.
double best(const std::function<void()>& run)
{
    double b = 1e30;
    for (int i = 0; i < 5; ++i)
    {
        auto t0 = std::chrono::steady_clock::now();
        run();
        auto t1 = std::chrono::steady_clock::now();
        double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / g_count;
        if (us < b) b = us;
    }
    return b;
}

// exit skips the destructors of main's locals and the final DROP, so a failed run can leave
// qmw_bench on the server; the next run drops it at its start.
void check(bool ok, const char* what)
{
    if (!ok)
    {
        fprintf(stderr, "bench_qmwire: %s failed\n", what);
        exit(1);
    }
}

class db : public nsdatabase
{
public:
    db() {}
};

// A table of two 4-byte integers (id, v), key 0 on id.
class table : public nstable
{
public:
    int rec[2] = {};
    unsigned char key[64] = {};
    explicit table(nsdatabase* d) : nstable(d)
    {
        m_pdata = rec;
        m_buflen = sizeof(rec);
        m_keybuf = key;
        m_keybuflen = sizeof(key);
    }
    // Closes while rec and key still exist, then clears m_pdata, because rec is gone by the time
    // the base destructor runs.
    ~table() override
    {
        if (isOpen()) close();
        m_pdata = nullptr;
    }

protected:
    void writeRecordData() override {}
    void onReadAfter() override {}
    unsigned int doGetWriteImageLen() override { return sizeof(rec); }
    // The key is the four raw bytes of the id, so callers set rec[0] before seek.
    unsigned short writeKeyData() override
    {
        memcpy(key, &rec[0], 4);
        return 4;
    }
};

// A prepared statement whose parameters and results live in pv and rv. The binds hold pointers to
// these members, so an object must stay where it was built.
struct raw
{
    MYSQL* m;
    MYSQL_STMT* st = nullptr;
    MYSQL_BIND p[3];
    MYSQL_BIND r[2];
    long long pv[3] = {};
    long long rv[2] = {};
    raw(MYSQL* conn, const char* sql, int params, bool results) : m(conn)
    {
        st = mysql_stmt_init(m);
        check(mysql_stmt_prepare(st, sql, (unsigned long)strlen(sql)) == 0, sql);
        memset(p, 0, sizeof(p));
        memset(r, 0, sizeof(r));
        for (int i = 0; i < 3; ++i)
        {
            p[i].buffer_type = MYSQL_TYPE_LONGLONG;
            p[i].buffer = &pv[i];
        }
        for (int i = 0; i < 2; ++i)
        {
            r[i].buffer_type = MYSQL_TYPE_LONGLONG;
            r[i].buffer = &rv[i];
        }
        if (params) mysql_stmt_bind_param(st, p);
        if (results) mysql_stmt_bind_result(st, r);
    }
    ~raw() { mysql_stmt_close(st); }
    // Fetches until no row is left, because unread rows would block other commands on the
    // connection. rv keeps the last row's values afterwards, which the get-next loop relies on.
    void run(bool fetch)
    {
        check(mysql_stmt_execute(st) == 0, "raw execute");
        if (fetch)
            while (mysql_stmt_fetch(st) == 0) {}
    }
};

} // namespace

int main(int argc, char** argv)
{
    std::string dir = argc > 1 ? argv[1] : std::string(getenv("QM_BUILD_DIR") ? getenv("QM_BUILD_DIR") : "build") + "/mariadb/main";
    if (argc > 2) g_count = atoi(argv[2]);
    std::ifstream in(dir + "/client.env");
    check((bool)in, "reading client.env");
    std::string line;
    // Splits at the first '=', so K=a=b gives K the value a=b; lines without one are skipped.
    while (std::getline(in, line))
        if (line.find('=') != std::string::npos) g_env[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    unsigned int port = (unsigned int)atoi(g_env["PORT"].c_str());

    MYSQL* m = mysql_init(nullptr);
    check(mysql_real_connect(m, g_env["HOST"].c_str(), g_env["USER"].c_str(), g_env["PASSWORD"].c_str(), nullptr, port,
                             nullptr, CLIENT_FOUND_ROWS) != nullptr,
          "raw connect");
    mysql_query(m, "DROP DATABASE IF EXISTS qmw_bench");
    check(mysql_query(m, "CREATE DATABASE qmw_bench") == 0, "create database");
    check(mysql_query(m, "CREATE TABLE qmw_bench.t (id INT NOT NULL PRIMARY KEY, v INT NOT NULL)") == 0, "create table");
    std::string ins = "INSERT INTO qmw_bench.t VALUES ";
    // Ids are the even numbers 2 to 20000, with v at half the id: (2,1),(4,2) and so on. Odd ids
    // stay free.
    for (int i = 1; i <= ROWS; ++i) ins += (i > 1 ? ",(" : "(") + std::to_string(i * 2) + "," + std::to_string(i) + ")";
    check(mysql_query(m, ins.c_str()) == 0, "fill");

    std::string uri = "vrel://" + g_env["USER"] + "@" + g_env["HOST"] + ":" + g_env["PORT"] + "/qmw_bench?pwd=" + g_env["PASSWORD"];
    std::string turi = "vrel://" + g_env["HOST"] + ":" + g_env["PORT"] + "/qmw_bench?dbfile=\\t";
    db* d = new db();
    std::u16string wu = zelk::rtl::toUtf16(uri);
    check(d->connect(wu.c_str()), "engine connect");
    table* t = new table(d);
    std::u16string wt = zelk::rtl::toUtf16(turi);
    t->open(wt.c_str(), 0);
    check(t->stat() == 0, "engine open");

    unsigned long long seed = 88172645463325252ull;
    // Draws an id that exists: a remainder of 0 to 9999 plus 1, doubled, so 41 gives 84. The seed
    // must not be zero, or the shifts would keep it there.
    auto next = [&]() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return (int)(seed % ROWS + 1) * 2;
    };

    raw eq(m, "SELECT id, v FROM qmw_bench.t WHERE id = ? ORDER BY id LIMIT 1", 1, true);
    double rawEq = best([&] {
        for (int i = 0; i < g_count; ++i)
        {
            eq.pv[0] = next();
            eq.run(true);
        }
    });
    double engEq = best([&] {
        for (int i = 0; i < g_count; ++i)
        {
            t->rec[0] = next();
            t->seek();
        }
    });
    check(t->stat() == 0, "engine get-equal");

    raw nx(m, "SELECT id, v FROM qmw_bench.t WHERE id > ? ORDER BY id LIMIT 1", 1, true);
    // Each execution passes the id that the one before returned. The start value 0 lies below the
    // lowest id, so the walk gives 2, 4, 6 and on; it needs g_count to be at most ROWS.
    double rawNext = best([&] {
        nx.pv[0] = 0;
        for (int i = 0; i < g_count; ++i)
        {
            nx.run(true);
            nx.pv[0] = nx.rv[0];
        }
    });
    double engNext = best([&] {
        t->seekFirst();
        // Starts at 1 because seekFirst has already read one of the g_count records.
        for (int i = 1; i < g_count; ++i) t->seekNext();
    });
    check(t->stat() == 0, "engine get-next");

    raw up(m, "UPDATE qmw_bench.t SET id = ?, v = ? WHERE id = ?", 3, false);
    double rawUp = best([&] {
        for (int i = 0; i < g_count; ++i)
        {
            up.pv[0] = up.pv[2] = 2 * (i % ROWS + 1);
            up.pv[1] = i;
            up.run(false);
        }
    });
    // The loop reads each record before updating it, so the get-equal time is taken off: 90
    // measured less 40 for a read leaves 50.
    double engUp = best([&] {
        for (int i = 0; i < g_count; ++i)
        {
            t->rec[0] = 2 * (i % ROWS + 1);
            t->seek();
            t->rec[1] = i;
            t->update();
        }
    }) - engEq;
    check(t->stat() == 0, "engine update");

    raw rin(m, "INSERT INTO qmw_bench.t (id, v) VALUES (?, ?)", 2, false);
    int base = 1000000;
    double rawIns = best([&] {
        for (int i = 0; i < g_count; ++i)
        {
            // Odd ids from 2000001 on can't meet the filled rows, and the DELETE below, which
            // takes ids above 100000, removes just these.
            rin.pv[0] = 2 * base + 1 + 2 * i;
            rin.pv[1] = i;
            rin.run(false);
        }
        // Moves past the ids just used: with a count of 3000 the next run starts at 2006001. The
        // DELETE is inside the timed run on both sides.
        base += g_count;
        mysql_query(m, "DELETE FROM qmw_bench.t WHERE id > 100000");
    });
    double engIns = best([&] {
        for (int i = 0; i < g_count; ++i)
        {
            t->rec[0] = 2 * base + 1 + 2 * i;
            t->rec[1] = i;
            t->insert();
        }
        base += g_count;
        mysql_query(m, "DELETE FROM qmw_bench.t WHERE id > 100000");
    });
    check(t->stat() == 0, "engine insert");

    printf("operation      raw us   engine us   ratio\n");
    printf("get-equal    %8.2f    %8.2f   %5.2f\n", rawEq, engEq, engEq / rawEq);
    printf("get-next     %8.2f    %8.2f   %5.2f\n", rawNext, engNext, engNext / rawNext);
    printf("update       %8.2f    %8.2f   %5.2f   (engine: read and update, less a read)\n", rawUp, engUp, engUp / rawUp);
    printf("insert       %8.2f    %8.2f   %5.2f   (autocommit)\n", rawIns, engIns, engIns / rawIns);

    t->release();
    d->release();
    mysql_query(m, "DROP DATABASE qmw_bench");
    mysql_close(m);
    return 0;
}
