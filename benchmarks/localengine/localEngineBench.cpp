// The local engine through the whole client stack (database, schema table,
// table, query, filter and the table's result cache, the call road, the
// engine) against the same work
// done directly on LMDB, with the engine's environment flags and the same
// transactions: one read transaction per call (the engine renews its reader
// for every call), the inserts in one write transaction, and, for single
// committed inserts, one write transaction per record. Prints nanoseconds
// per record and the ratios (best of several runs). Tables are made
// outside the times.
//
//   build/bin/bench_localengine_u [records [phase]]   (default 10000, all phases)
//
// A phase (insert, seek, next, filter, commit) runs that phase alone, for
// profiling (valgrind --tool=callgrind).
//
// Record: id integer(4) (key 0, unique), grp integer(4), value integer(4),
// name ZString(20), pad String(32): 64 bytes. The filtered read selects
// value >= the median (half the records) and reads the value of each.

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/dbdef.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/table.h>
#include <zelk/db/protocol/vrel/charsets.h>
#include <zelk/db/protocol/vrel/schemaRecords.h>

#include <boost/filesystem.hpp>
#include <lmdb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

namespace
{

const unsigned int RECORD_LEN = 64;
const unsigned int OFF_ID = 0, OFF_GRP = 4, OFF_VALUE = 8, OFF_NAME = 12, OFF_PAD = 32;
const unsigned int STAMP = 8;                  // the engine's record header without duplicate keys
const unsigned int MAX_REQUEST = 57000;        // the local engine's largest request

unsigned int g_records = 10000;
volatile long long g_sink = 0;

double nowNs()
{
    return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Best times in nanoseconds of runs calls of each side, taken in turns so
// that both meet the same load of the machine; each side's prepare (a fresh
// table, say) runs before its call, outside the time.
std::pair<double, double> best(int runs, const std::function<void()>& client, const std::function<void()>& raw,
                               const std::function<void()>& clientPrepare = {},
                               const std::function<void()>& rawPrepare = {})
{
    double c = 1e300, r = 1e300;
    for (int i = 0; i < runs; ++i)
    {
        if (clientPrepare) clientPrepare();
        double t0 = nowNs();
        client();
        c = std::min(c, nowNs() - t0);
        if (rawPrepare) rawPrepare();
        t0 = nowNs();
        raw();
        r = std::min(r, nowNs() - t0);
    }
    return {c, r};
}

void fail(const char* what, int status)
{
    std::fprintf(stderr, "failed: %s (status %d)\n", what, status);
    std::exit(1);
}

// A permutation of the ids (7919 is prime, the count no multiple of it):
// half the records have a value of at least the median. The product needs
// 64 bits above 542,353 records.
int valueOf(int id) { return (int)(((uint64_t)(uint32_t)id * 7919u) % g_records); }

_tstring tx(const std::string& s) { return _tstring(s.begin(), s.end()); }

/* ----- the client side ------------------------------------------------------------------ */

struct clientSide
{
    database* db = database::create();
    table* t = nullptr;
    short tables = 0;

    explicit clientSide(const boost::filesystem::path& dir)
    {
        const _tstring schema = tx((dir / "bench.bdf").string());
        db->create(schema.c_str());
        if (db->stat()) fail("create the database", db->stat());
        if (!db->open(schema.c_str())) fail("open the database", db->stat());
    }
    ~clientSide()
    {
        if (t) t->release();
        db->release();
    }

    // A fresh table "b<n>".
    void newTable()
    {
        if (t) t->release();
        dbdef* def = db->dbDef();
        const short n = ++tables;
        tabledef td;
        td.id = (uint16_t)n;
        const std::string name = "b" + std::to_string(n);
        td.setTableNameA(name.c_str());
        td.setFileNameA((name + ".dat").c_str());
        td.pageSize = 4096;
        td.charsetIdx = mysql::CHARSET_UTF8;
        def->insertTable(&td);
        const struct
        {
            const char* name;
            unsigned char type;
            unsigned short len;
        } fields[] = {{"id", ft_integer, 4}, {"grp", ft_integer, 4}, {"value", ft_integer, 4},
                      {"name", ft_zstring, 20}, {"pad", ft_string, 32}};
        for (const auto& f : fields)
        {
            fielddef* fd = def->insertField(n, (short)def->tableDefs(n)->fieldCount);
            fd->setNameA(f.name);
            fd->type = f.type;
            fd->len = f.len;
        }
        keydef* kd = def->insertKey(n, 0);
        kd->segCount = 1;
        kd->segments[0] = {0, (uint16_t)(0x100 | SEG_CHANGEABLE)};
        def->updateTableDef(n);
        if (def->stat()) fail("define a table", def->stat());
        db->createTable(n);
        if (db->stat()) fail("create a table", db->stat());
        t = db->openTable(tx(name).c_str());
        if (!t) fail("open a table", db->stat());
        t->setKeyNum(0);
    }

    void insertAll(const std::vector<int>& ids, bool oneTransaction)
    {
        if (oneTransaction) db->beginTrn();
        for (int id : ids)
        {
            t->clearBuffer();
            t->setFV((short)0, id);
            t->setFV((short)1, id % 10);
            t->setFV((short)2, valueOf(id));
            t->setFV((short)3, "name of the record");
            t->setFV((short)4, "padding");
            t->insert();
            if (t->stat()) fail("insert", t->stat());
        }
        if (oneTransaction) db->endTrn();
        if (db->stat()) fail("commit", db->stat());
    }

    void seekAll(const std::vector<int>& ids)
    {
        long long sum = 0;
        for (int id : ids)
        {
            t->setFV((short)0, id);
            t->seek();
            if (t->stat()) fail("seek", t->stat());
            sum += t->getFVint((short)2);
        }
        g_sink = g_sink + sum;
    }

    void nextAll()
    {
        long long sum = 0;
        unsigned int n = 0;
        for (t->seekFirst(); t->stat() == 0; t->seekNext())
        {
            sum += t->getFVint((short)2);
            ++n;
        }
        if (t->stat() != 9 || n != g_records) fail("read by next", t->stat());
        g_sink = g_sink + sum;
    }

    unsigned int filtered(int from)
    {
        query q;
        q.addLogic(_T("value"), _T(">="), tx(std::to_string(from)).c_str());
        q.reject(0);
        t->setQuery(&q);
        if (t->stat()) fail("install the query", t->stat());
        long long sum = 0;
        unsigned int n = 0;
        for (t->findFirst(); t->stat() == 0; t->findNext())
        {
            sum += t->getFVint((short)2);
            ++n;
        }
        if (t->stat() != 9) fail("filtered read", t->stat());
        t->setQuery(nullptr);
        g_sink = g_sink + sum;
        return n;
    }
};

/* ----- the same work on LMDB ------------------------------------------------------------------ */

int compareInt32(const MDB_val* a, const MDB_val* b)
{
    int32_t x, y;
    memcpy(&x, a->mv_data, 4);
    memcpy(&y, b->mv_data, 4);
    return x < y ? -1 : x > y ? 1 : 0;
}

struct rawSide
{
    MDB_env* env = nullptr;
    MDB_dbi records = 0, index = 0;
    MDB_txn* reader = nullptr;
    MDB_cursor* ircur = nullptr;
    int tables = 0;
    unsigned char record[RECORD_LEN];
    std::vector<unsigned char> answer;

    explicit rawSide(const boost::filesystem::path& dir)
    {
        mdb_env_create(&env);
        mdb_env_set_maxdbs(env, 4096);
        mdb_env_set_maxreaders(env, 2046);
        mdb_env_set_mapsize(env, (size_t)32 << 30);
        const std::string path = (dir / "raw.mdb").string();
        if (mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS | MDB_NOMETASYNC, 0644))
            fail("open the LMDB environment", 0);
        answer.resize(MAX_REQUEST + RECORD_LEN);
    }
    ~rawSide()
    {
        if (ircur) mdb_cursor_close(ircur);
        if (reader) mdb_txn_abort(reader);
        mdb_env_close(env);
    }

    void newTable()
    {
        if (ircur) mdb_cursor_close(ircur);
        if (reader) mdb_txn_abort(reader);
        ircur = nullptr;
        reader = nullptr;
        ++tables;
        MDB_txn* txn;
        mdb_txn_begin(env, nullptr, 0, &txn);
        mdb_dbi_open(txn, ("r" + std::to_string(tables)).c_str(), MDB_INTEGERKEY | MDB_CREATE, &records);
        mdb_dbi_open(txn, ("i" + std::to_string(tables)).c_str(), MDB_CREATE, &index);
        mdb_set_compare(txn, index, compareInt32);
        if (mdb_txn_commit(txn)) fail("create the raw databases", 0);
        mdb_txn_begin(env, nullptr, MDB_RDONLY, &reader);
        mdb_cursor_open(reader, index, &ircur);
        mdb_txn_reset(reader);
    }

    void makeRecord(int id)
    {
        memset(record, 0, sizeof(record));
        const int grp = id % 10, value = valueOf(id);
        memcpy(record + OFF_ID, &id, 4);
        memcpy(record + OFF_GRP, &grp, 4);
        memcpy(record + OFF_VALUE, &value, 4);
        memcpy(record + OFF_NAME, "name of the record", 18);
        memset(record + OFF_PAD, ' ', 32);
        memcpy(record + OFF_PAD, "padding", 7);
    }

    // One insert: the position after the last, the unique index entry, the
    // record behind its stamp.
    void insertOne(MDB_txn* txn, MDB_cursor* rc, int id)
    {
        makeRecord(id);
        MDB_val k, v;
        uint32_t pos = 1;
        if (mdb_cursor_get(rc, &k, &v, MDB_LAST) == 0)
        {
            memcpy(&pos, k.mv_data, 4);
            ++pos;
        }
        MDB_val ik = {4, record + OFF_ID}, iv = {4, &pos};
        if (mdb_put(txn, index, &ik, &iv, MDB_NOOVERWRITE)) fail("raw index put", 0);
        MDB_val rk = {4, &pos}, rv = {STAMP + RECORD_LEN, nullptr};
        if (mdb_put(txn, records, &rk, &rv, MDB_RESERVE | MDB_APPEND)) fail("raw record put", 0);
        const uint64_t stamp = mdb_txn_id(txn);
        memcpy(rv.mv_data, &stamp, STAMP);
        memcpy((unsigned char*)rv.mv_data + STAMP, record, RECORD_LEN);
    }

    void insertAll(const std::vector<int>& ids, bool oneTransaction)
    {
        MDB_txn* txn = nullptr;
        MDB_cursor* rc = nullptr;
        for (size_t i = 0; i < ids.size(); ++i)
        {
            if (!txn)
            {
                mdb_txn_begin(env, nullptr, 0, &txn);
                mdb_cursor_open(txn, records, &rc);
            }
            insertOne(txn, rc, ids[i]);
            if (!oneTransaction || i + 1 == ids.size())
            {
                mdb_cursor_close(rc);
                if (mdb_txn_commit(txn)) fail("raw commit", 0);
                txn = nullptr;
            }
        }
    }

    // A read transaction for one call, as the engine has for each.
    void begin()
    {
        mdb_txn_renew(reader);
        mdb_cursor_renew(reader, ircur);
    }
    void end() { mdb_txn_reset(reader); }

    // The first entry of a call: the first of the index, or the one after
    // the key where the last call stood (a new transaction has no cursor
    // position of its own).
    int resume(bool first, int32_t& at, MDB_val& k, MDB_val& v)
    {
        if (first) return mdb_cursor_get(ircur, &k, &v, MDB_FIRST);
        k = {4, &at};
        int rc = mdb_cursor_get(ircur, &k, &v, MDB_SET_RANGE);
        return rc ? rc : mdb_cursor_get(ircur, &k, &v, MDB_NEXT);
    }

    // The record an index entry names, copied out as a read delivers it.
    void deliver(const MDB_val& iv)
    {
        uint32_t pos;
        memcpy(&pos, iv.mv_data, 4);
        MDB_val rk = {4, &pos}, rv;
        if (mdb_get(reader, records, &rk, &rv)) fail("raw record get", 0);
        memcpy(record, (const unsigned char*)rv.mv_data + STAMP, RECORD_LEN);
    }

    void seekAll(const std::vector<int>& ids)
    {
        long long sum = 0;
        for (int id : ids)
        {
            begin();
            MDB_val k = {4, &id}, v;
            if (mdb_cursor_get(ircur, &k, &v, MDB_SET_KEY)) fail("raw seek", 0);
            deliver(v);
            end();
            int value;
            memcpy(&value, record + OFF_VALUE, 4);
            sum += value;
        }
        g_sink = g_sink + sum;
    }

    void nextAll()
    {
        long long sum = 0;
        unsigned int n = 0;
        int32_t at = 0;
        for (bool first = true;; first = false)
        {
            begin();
            MDB_val k, v;
            const int rc = resume(first, at, k, v);
            if (rc)
            {
                end();
                break;
            }
            memcpy(&at, k.mv_data, 4);
            deliver(v);
            end();
            int value;
            memcpy(&value, record + OFF_VALUE, 4);
            sum += value;
            ++n;
        }
        if (n != g_records) fail("raw next", (int)n);
        g_sink = g_sink + sum;
    }

    // Batches of as many rows as one answer of the engine holds: each in
    // one read transaction, the matching records copied into an answer of
    // rows (length, position, record), then the rows read.
    unsigned int filtered(int from)
    {
        const unsigned int rowLen = 2 + 4 + RECORD_LEN;
        const unsigned int maxRows = MAX_REQUEST / rowLen;
        long long sum = 0;
        unsigned int total = 0;
        int32_t at = 0;
        for (bool first = true;; first = false)
        {
            begin();
            MDB_val k, v;
            int rc = resume(first, at, k, v);
            unsigned int rows = 0;
            unsigned char* out = answer.data() + 2;
            for (; rc == 0; rc = mdb_cursor_get(ircur, &k, &v, MDB_NEXT))
            {
                memcpy(&at, k.mv_data, 4);
                uint32_t pos;
                memcpy(&pos, v.mv_data, 4);
                MDB_val rk = {4, &pos}, rv;
                if (mdb_get(reader, records, &rk, &rv)) fail("raw record get", 0);
                const unsigned char* rec = (const unsigned char*)rv.mv_data + STAMP;
                int value;
                memcpy(&value, rec + OFF_VALUE, 4);
                if (value < from) continue;
                const uint16_t len = RECORD_LEN;
                memcpy(out, &len, 2);
                memcpy(out + 2, &pos, 4);
                memcpy(out + 6, rec, RECORD_LEN);
                out += rowLen;
                if (++rows == maxRows) break;
            }
            end();
            const uint16_t n = (uint16_t)rows;
            memcpy(answer.data(), &n, 2);
            const unsigned char* p = answer.data() + 2;
            for (unsigned int i = 0; i < rows; ++i, p += rowLen)
            {
                int value;
                memcpy(&value, p + 6 + OFF_VALUE, 4);
                sum += value;
            }
            total += rows;
            if (rc) break;
        }
        g_sink = g_sink + sum;
        return total;
    }
};

void report(const char* what, unsigned int count, double client, double raw, double target)
{
    const double ratio = client / raw;
    std::printf("%-34s %9.0f ns %9.0f ns %7.2fx  (target %.1fx) %s\n", what, client / count, raw / count,
                ratio, target, ratio <= target ? "ok" : "MISSED");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) g_records = (unsigned int)std::max(100, atoi(argv[1]));
    const std::string phase = argc > 2 ? argv[2] : "";
    auto runs = [&](const char* name) { return phase.empty() || phase == name; };
    const boost::filesystem::path dir =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("qmbench-%%%%-%%%%");
    boost::filesystem::create_directories(dir);
    std::vector<int> ids(g_records);
    for (unsigned int i = 0; i < g_records; ++i) ids[i] = (int)i;
    std::mt19937 rng(42);
    std::vector<int> inOrder = ids;
    std::shuffle(ids.begin(), ids.end(), rng);
    {
        clientSide c(dir / "");
        rawSide r(dir);
        std::printf("%u records of %u bytes; per record: client stack, raw LMDB, ratio\n", g_records, RECORD_LEN);

        // Inserts in one transaction (a fresh table each run, made before
        // the time starts); the other phases read the last table.
        // Short runs meet the machine's other work more: more of them.
        const int insertRuns = std::max(5, (int)(200000 / g_records));
        auto in = best(insertRuns, [&] { c.insertAll(ids, true); }, [&] { r.insertAll(ids, true); }, [&] { c.newTable(); },
                       [&] { r.newTable(); });
        if (runs("insert")) report("insert (one transaction)", g_records, in.first, in.second, 1.5);
        if (runs("seek"))
        {
            auto t = best(9, [&] { c.seekAll(ids); }, [&] { r.seekAll(ids); });
            report("seek by key (random order)", g_records, t.first, t.second, 1.5);
        }
        if (runs("next"))
        {
            auto t = best(9, [&] { c.nextAll(); }, [&] { r.nextAll(); });
            report("next by key", g_records, t.first, t.second, 2.0);
        }
        if (runs("filter"))
        {
            const int median = (int)(g_records / 2);
            unsigned int cm = 0, rm = 0;
            auto t = best(15, [&] { cm = c.filtered(median); }, [&] { rm = r.filtered(median); });
            if (cm != rm || cm != g_records - (unsigned)median) fail("the filtered reads disagree", (int)cm);
            report("filtered extended read", g_records, t.first, t.second, 1.3);
        }
        if (runs("commit"))
        {
            // Single inserts, each committed (durable) on its own.
            const unsigned int single = std::min(g_records, 300u);
            std::vector<int> few(ids.begin(), ids.begin() + single);
            auto t = best(2, [&] { c.insertAll(few, false); }, [&] { r.insertAll(few, false); },
                          [&] { c.newTable(); }, [&] { r.newTable(); });
            report("insert (each committed)", single, t.first, t.second, 2.0);
        }
    }
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
    return 0;
}
