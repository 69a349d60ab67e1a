#pragma once
// Applications' patterns from several threads at once through the client
// library, the same on both engines:
//   - workers, each with a database object of its own on one table, write,
//     read and delete records of their own, some in transactions;
//   - a churn thread makes and destroys database objects while the others
//     work: destroyed with tables open, with a transaction open, with a table
//     released inside a transaction, disconnected with tables open, and
//     logins the engine refuses;
//   - the owner of a table counts through a filter (which collects its
//     bookmarks) while a reader thread reads the table's bookmark buffer;
//   - workers that start on a new database open a table whose file is not
//     made yet, each asking for it to be made, all at once.
// Threads report what went wrong as texts; the test checks them afterwards
// on its own thread (the test framework is not for other threads). Run the
// test program under ThreadSanitizer to see the races themselves
// (docs/threads.md).

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/table.h>

#include <atomic>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace threadtest
{

using namespace zelk::db::protocol::vrel::client;

// What an engine gives the workload. The table holds the records 1 to
// seeded; its field 0 is an integer id with the unique key 0.
struct engineSide
{
    // A new database object, open in the mode (-4: exclusive); null when
    // that failed.
    std::function<database*(short mode)> open;
    // Tries a login the engine must refuse; true when it was refused. Empty
    // where the engine has no logins.
    std::function<bool()> refusedLogin;
    // Whether disconnect() means something on the engine.
    bool disconnects = false;
    const _TCHAR* table = nullptr;
    int seeded = 0;
    // A table of the schema whose file is not made yet, of the same layout
    // as far as field 0 and key 0.
    const _TCHAR* missing = nullptr;
};

struct workload
{
    static const int WORKERS = 4;
    static const int RECORDS_PER_WORKER = 60;
    static const int CHURN_CYCLES = 40;
    static const int COUNTS = 60;
    // Ids of records inserted in transactions that are never committed.
    static const int ABORTED_BASE = 900000;

    const engineSide& side;
    std::mutex m;
    std::vector<std::string> faults;
    std::atomic<bool> ownerDone{false};

    explicit workload(const engineSide& s) : side(s) {}

    void fault(const std::string& what, short st)
    {
        std::lock_guard<std::mutex> g(m);
        faults.push_back(what + " (status " + std::to_string(st) + ")");
    }

    table* openTable(database* db, short mode = 0)
    {
        table* t = db->openTable(side.table, mode);
        if (!t) fault("open table", db->stat());
        return t;
    }

    void put(table* t, int id)
    {
        t->clearBuffer();
        t->setFV((short)0, id);
    }

    void worker(int k)
    {
        database* db = side.open(0);
        if (!db) return fault("worker open", -1);
        table* t = openTable(db);
        const int base = 100000 * (k + 1);
        for (int i = 0; t && i < RECORDS_PER_WORKER; ++i)
        {
            const bool inTrn = i % 3 == 0;
            if (inTrn)
            {
                db->beginTrn();
                if (db->stat()) fault("begin transaction", db->stat());
            }
            put(t, base + i);
            t->insert();
            if (t->stat()) fault("insert", t->stat());
            put(t, base + i);
            t->seek();
            if (t->stat() || t->getFVint((short)0) != base + i) fault("seek own record", t->stat());
            else if (i % 2) t->del();
            if (t->stat()) fault("delete", t->stat());
            if (inTrn)
            {
                db->endTrn();
                if (db->stat()) fault("commit", db->stat());
            }
        }
        if (t) t->release();
        database::destroy(db);
    }

    void churn()
    {
        for (int c = 0; c < CHURN_CYCLES; ++c)
        {
            if (c % 5 == 4)
            {
                if (side.refusedLogin && !side.refusedLogin()) fault("a wrong login was accepted", 0);
                continue;
            }
            database* db = side.open(0);
            if (!db)
            {
                fault("churn open", -1);
                continue;
            }
            table* t = openTable(db);
            if (!t)
            {
                database::destroy(db);
                continue;
            }
            switch (c % 5)
            {
            case 0: break; // destroyed with the table open
            case 1:        // destroyed inside a transaction that wrote
                db->beginTrn();
                put(t, ABORTED_BASE + c);
                t->insert();
                if (t->stat()) fault("insert in the transaction", t->stat());
                break;
            case 2: // the table goes inside a transaction
                db->beginTrn();
                t->release();
                db->endTrn();
                if (db->stat()) fault("commit after the table went", db->stat());
                break;
            case 3:
                if (side.disconnects) db->disconnect();
                break;
            }
            database::destroy(db);
        }
    }

    // The owner of the shared table: every filtered count of the seeded
    // records must give their number with status 0.
    void owner(table* t)
    {
        for (int i = 0; i < COUNTS; ++i)
        {
            t->setKeyNum(0);
            t->setFilter(_T("id <= 20"), 0, 0);
            if (t->stat()) fault("set a filter", t->stat());
            const unsigned int n = t->recordCount(false);
            if (t->stat() || n != 20u) fault("filtered count " + std::to_string(n), t->stat());
        }
        ownerDone = true;
    }

    // Reads the bookmarks the owner's counts collect, and some past them.
    void bookmarkReader(table* t)
    {
        while (!ownerDone)
        {
            const unsigned int n = t->bookmarksCount();
            for (unsigned int i = 0; i < n + 3; ++i) t->bookmarks(i);
            std::this_thread::yield();
        }
    }

    void run()
    {
        database* ownerDb = side.open(0);
        if (!ownerDb) return fault("owner open", -1);
        table* shared = openTable(ownerDb);
        std::vector<std::thread> threads;
        for (int k = 0; k < WORKERS; ++k) threads.emplace_back([this, k] { worker(k); });
        threads.emplace_back([this] { churn(); });
        if (shared)
        {
            threads.emplace_back([this, shared] { owner(shared); });
            threads.emplace_back([this, shared] { bookmarkReader(shared); });
        }
        for (std::thread& th : threads) th.join();
        if (shared) shared->release();
        database::destroy(ownerDb);
    }

    // After the run: nothing is left open anywhere (an exclusive open of the
    // table succeeds), no aborted record is there, and the workers' records
    // are as they left them.
    void check()
    {
        database* db = side.open(0);
        if (!db) return fault("check open", -1);
        table* t = openTable(db, -4);
        if (t)
        {
            for (int c = 1; c < CHURN_CYCLES; c += 5)
            {
                put(t, ABORTED_BASE + c);
                t->seek();
                if (t->stat() != 4) fault("a record of an aborted transaction", t->stat());
            }
            unsigned int kept = 0;
            for (int k = 0; k < WORKERS; ++k)
                for (int i = 0; i < RECORDS_PER_WORKER; ++i)
                {
                    put(t, 100000 * (k + 1) + i);
                    t->seek();
                    if (t->stat() == 0) ++kept;
                }
            if (kept != WORKERS * (RECORDS_PER_WORKER / 2)) fault("workers' records " + std::to_string(kept), 0);
            t->release();
        }
        database::destroy(db);
    }
};

// Each way a database object or a table goes, on one thread; after each,
// another database object opens the database (unless the first one stays)
// and the table exclusively, which only succeeds when nothing of the first
// is left open. What failed, as texts.
inline std::vector<std::string> goingAwayFaults(const engineSide& side)
{
    struct way
    {
        const char* name;
        std::function<void(database*, table*)> go;
        bool databaseStays;
    };
    const std::vector<way> ways = {
        {"destroyed with a table open", [](database*, table*) {}, false},
        {"destroyed with a table open in a transaction", [](database* db, table*) { db->beginTrn(); }, false},
        {"destroyed in a transaction after its tables",
         [](database* db, table* t) {
             t->release();
             db->beginTrn();
         },
         false},
        {"a table released in a transaction",
         [](database* db, table* t) {
             db->beginTrn();
             t->release();
             db->endTrn();
         },
         true},
        {"disconnected with a table open",
         [&side](database* db, table*) {
             if (side.disconnects) db->disconnect();
         },
         false},
    };
    std::vector<std::string> faults;
    for (const way& w : ways)
    {
        database* db = side.open(0);
        table* t = db ? db->openTable(side.table) : nullptr;
        if (!t)
        {
            faults.push_back(std::string(w.name) + ": no table");
            if (db) database::destroy(db);
            continue;
        }
        w.go(db, t);
        if (!w.databaseStays) database::destroy(db);
        database* other = side.open(w.databaseStays ? 0 : -4);
        table* alone = other ? other->openTable(side.table, -4) : nullptr;
        if (!other) faults.push_back(std::string(w.name) + ": the database is still held");
        else if (!alone)
            faults.push_back(std::string(w.name) + ": the table is still held (status " +
                             std::to_string(other->stat()) + ")");
        if (alone) alone->release();
        if (other) database::destroy(other);
        if (w.databaseStays) database::destroy(db);
    }
    return faults;
}

// Threads that each open the missing table with its creation at the same
// moment: every one gets the table, whichever of them makes the file, and
// the record each writes through it is there afterwards. What failed, as
// texts.
inline std::vector<std::string> createAtOnceFaults(const engineSide& side)
{
    const int THREADS = 8;
    std::mutex m;
    std::vector<std::string> faults;
    auto fault = [&](const std::string& what, short st) {
        std::lock_guard<std::mutex> g(m);
        faults.push_back(what + " (status " + std::to_string(st) + ")");
    };
    std::latch start(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&, i] {
            database* db = side.open(0);
            start.arrive_and_wait();
            if (!db) return fault("thread " + std::to_string(i) + ": open database", -1);
            table* t = db->openTable(side.missing, 0, true);
            if (!t)
                fault("thread " + std::to_string(i) + ": open table with its creation", db->stat());
            else
            {
                t->clearBuffer();
                t->setFV((short)0, i + 1);
                t->insert();
                if (t->stat()) fault("thread " + std::to_string(i) + ": insert", t->stat());
                t->release();
            }
            database::destroy(db);
        });
    for (std::thread& t : threads) t.join();
    database* db = side.open(0);
    table* t = db ? db->openTable(side.missing, 0, false) : nullptr;
    if (!t) faults.push_back("the table afterwards: not there");
    else
    {
        int n = 0;
        for (t->seekFirst(); t->stat() == 0; t->seekNext()) ++n;
        if (n != THREADS) faults.push_back("the table afterwards holds " + std::to_string(n) + " records");
        t->release();
    }
    if (db) database::destroy(db);
    return faults;
}

} // namespace threadtest
