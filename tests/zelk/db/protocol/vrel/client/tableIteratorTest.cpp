// Walks tables with iterators and runs database-level work (opening, copying, converting) against
// a scripted engine whose files live in a fileStore, so results can be checked both in the stored
// records and in the engine calls made. The iterator tests share walkTable, one opened table of
// three records; most database tests share schemaDb, whose tables are added through addTable. Both
// fixtures install and fill the store before they open anything, and clear the call log last, so
// that a test counts just its own calls.
#define BOOST_TEST_MODULE table_iterators
#include <boost/test/unit_test.hpp>

#include "fileStore.h"
#include "tableFixture.h"

#include <zelk/db/protocol/vrel/client/tableIterator.h>
#include <zelk/db/protocol/vrel/client/tableOpen.h>

#include <thread>

using namespace clienttest;
using testsupport::T;
using testsupport::U8;

namespace
{

const char* SCHEMA = "btrv:///data/db?dbfile=schema.dat";
const char* ROOT = "btrv:///data/db?dbfile=";

// Builds the name under which the database opens a table's file, which is also its key in
// store.files: ROOT, one backslash, then the file name. A file added under another spelling would
// not be the one that openTable asks for.
std::string pathOf(const char* file) { return std::string(ROOT) + "\\" + file; }

// Packs the two numbers little-endian in two bytes each, the layout of walkTable's fields: rec(1,
// 10) is 01 00 0A 00.
std::vector<unsigned char> rec(unsigned id, unsigned val) { return cat({le(id, 2), le(val, 2)}); }

// A table of three records (id, val) in a file store, opened on "t1.dat".
struct walkTable
{
    tableDb s;
    fileStore store;
    defBlock d;
    schemaTable* t = nullptr;
    walkTable()
    {
        // The store has to answer for the engine before t->open below, and t1.dat has to exist by
        // then, since the table is opened here directly and not created.
        store.install(s.e);
        store.add("t1.dat");
        store.put("t1.dat", rec(1, 10));
        store.put("t1.dat", rec(2, 20));
        store.put("t1.dat", rec(3, 30));
        d.field("id", ft_integer, 2).field("val", ft_integer, 2).key({{0, 0}});
        t = new schemaTable(s.db);
        t->init(d.slot(), 1, false, false);
        t->open(_T("t1.dat"));
        s.db->setLockWaitCount(0);
        s.db->setLockWaitTime(0);
        // Drops the calls made by the open, so that call counts in the tests start at zero.
        s.e.clearCalls();
    }
    // Runs before the members are destroyed, so the table is released while its database and the
    // definition block it is bound to still exist.
    ~walkTable() { t->release(); }
    // Backward steps answer the records from the last one down.
    void scriptBackward(unsigned short op)
    {
        // The count is shared by pointer because the function outlives this call and may be
        // copied; each scripted operation gets a count of its own. It starts at 2 because the walk
        // is taken to stand on the last record already: the answers are (2, 20), (1, 10), then
        // status 9.
        auto left = std::make_shared<int>(2);
        s.e.on(op, [left](const scripted::engineCall&, void*, void* data, unsigned int* len, void*,
                          unsigned char*) -> short {
            if (*left == 0) return 9;
            auto r = rec((unsigned)*left, (unsigned)*left * 10);
            --*left;
            memcpy(data, r.data(), r.size());
            *len = (unsigned int)r.size();
            return 0;
        });
    }
};

// Adds up val from the record the iterator stands on to the end. It does not position the table
// first, so the caller must have read a record or set a status that the iterator accepts; the
// first value added is whatever the record buffer holds.
template <class IT> int walkSum(IT& it)
{
    int sum = 0;
    for (; !it.isEnd(); ++it) sum += (*it)[_T("val")].i();
    return sum;
}

} // namespace

/* ----- iterators ------------------------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(iterators_accept_found_not_found_and_end)
{
    walkTable w;
    // Not found (4) and end of file (9) are ordinary ends of a walk, so building an iterator on
    // them must not throw; -99999 is what thrownCode gives here when nothing was thrown.
    for (short st : {0, 4, 9})
    {
        w.t->setStat(st);
        BOOST_TEST(thrownCode([&] { tableIterator it(*w.t); }) == -99999);
    }
    _tstring msg;
    w.t->setStat(-3);
    BOOST_TEST(thrownCode([&] { tableIterator it(*w.t); }, &msg) == -3);
    // rfind with position 0 can match at the start alone, so this checks that the message begins
    // with the name of the place that failed.
    BOOST_TEST(U8(msg).rfind("tableIterator\n", 0) == 0u);
}

BOOST_AUTO_TEST_CASE(forward_walks_in_physical_and_key_order)
{
    walkTable w;
    // Key number -1 makes the walk follow the physical order with operation 24, while key number 0
    // below makes it follow the key with operation 6.
    w.t->setKeyNum(-1);
    w.t->stepFirst();
    findIterator it(*w.t);
    BOOST_TEST(walkSum(it) == 60);
    BOOST_TEST(w.t->stat() == 9);
    auto ops = w.s.e.ops();
    // stepFirst has read record 1 by another operation; the three steps are records 2 and 3 and
    // the one that answers 9.
    BOOST_TEST(std::count(ops.begin(), ops.end(), 24) == 3);

    w.t->setKeyNum(0);
    w.t->seekFirst();
    // Cleared after seekFirst, so the three calls counted below are the steps of the walk and
    // nothing else.
    w.s.e.clearCalls();
    findIterator k(*w.t);
    BOOST_TEST(walkSum(k) == 60);
    auto next = w.s.callsOf(6);
    BOOST_REQUIRE(next.size() == 3u);
    BOOST_TEST(next[0].keylen == 1023);
    BOOST_TEST(w.s.e.calls().size() == 3u);
}

BOOST_AUTO_TEST_CASE(backward_walks)
{
    walkTable w;
    w.scriptBackward(35);
    w.scriptBackward(7);
    w.t->setKeyNum(-1);
    // No record is read here. Status 0 makes the iterator take the empty buffer as its first
    // record, so the sum is 0 + 20 + 10 = 30 over three calls, the last of which answers 9.
    w.t->setStat(0);
    findRvIterator it(*w.t);
    BOOST_TEST(walkSum(it) == 30);
    BOOST_TEST(w.s.callsOf(35).size() == 3u);
    w.t->setKeyNum(0);
    // The first walk left a record in the buffer; without clearing it, its value would be counted
    // as the first record of this walk.
    w.t->clearBuffer();
    w.t->setStat(0);
    findRvIterator k(*w.t);
    BOOST_TEST(walkSum(k) == 30);
    BOOST_TEST(w.s.callsOf(7).size() == 3u);
}

BOOST_AUTO_TEST_CASE(a_failed_step_throws)
{
    walkTable w;
    w.t->setKeyNum(-1);
    w.t->stepFirst();
    // Set after stepFirst, so the iterator starts on a good record and the failure meets the first
    // step. Status 84 is no end of the walk, so it has to come out as an exception.
    w.store.failures[{24, "t1.dat"}] = {84};
    findIterator it(*w.t);
    _tstring msg;
    BOOST_TEST(thrownCode([&] { ++it; }, &msg) == 84);
    BOOST_TEST(U8(msg).rfind("Find next\n", 0) == 0u);
}

BOOST_AUTO_TEST_CASE(filtered_walks)
{
    {
        walkTable w;
        w.t->setKeyNum(-1);
        w.t->stepFirst();
        int seen = 0;
        findIterator it(*w.t);
        // The filter's answer steers the walk: 0 keeps the record, 1 passes over it, 2 ends the
        // walk. The constructor already looks for the first record kept, so here it reads through
        // all three records and is at the end before any step is taken.
        filteredFindIterator<findIterator> f(it, [&](const fields&) {
            ++seen;
            return 1;
        });
        BOOST_TEST(f.isEnd());
        BOOST_TEST(seen == 3);
        BOOST_TEST(w.t->stat() == 9); // from the engine
    }
    {
        walkTable w;
        w.t->setKeyNum(-1);
        w.t->stepFirst();
        w.s.e.clearCalls();
        findIterator it(*w.t);
        filteredFindIterator<findIterator> f(it, [](const fields&) { return 2; });
        // The very first record stops the walk, so no call reaches the engine. The status 9 must
        // then come from the filtered iterator itself, unlike in the block above.
        BOOST_TEST(w.t->stat() == 9);
        BOOST_TEST(w.s.e.calls().empty());
    }
    {
        // only even values, and a stop at 30
        walkTable w;
        w.store.put("t1.dat", rec(4, 40));
        // The values are now 10, 25, 30, 40. 10 is kept, 25 is odd and passed over, 30 ends the
        // walk and 40 is not reached, hence the sum of 10.
        w.store.files["t1.dat"].records[2] = rec(2, 25);
        w.t->setKeyNum(-1);
        w.t->stepFirst();
        findIterator it(*w.t);
        filteredFindIterator<findIterator> f(it, [](const fields& r) {
            const int v = r[_T("val")].i();
            // 30 has to be tested first: it is even, and the second test alone would keep it.
            return v == 30 ? 2 : v % 2 ? 1 : 0;
        });
        int sum = 0;
        for (; !f.isEnd(); ++f) sum += (*f)[_T("val")].i();
        BOOST_TEST(sum == 10);
        BOOST_TEST(w.t->stat() == 9);
    }
}

/* ----- databases: opening tables, copies, conversion -------------------------------------------------- */

namespace
{

// A local database with a schema table in a file store, and tables t1, t2,
// ... added to its catalogue.
struct schemaDb
{
    engineScript e;
    fileStore store;
    database* db = nullptr;
    explicit schemaDb(database* made = nullptr) : e("local")
    {
        engines({"local"});
        store.install(e);
        // A database passed in becomes this struct's own and is released by its destructor, so the
        // caller must not release it.
        db = made ? made : database::create();
        store.add(SCHEMA);
        BOOST_REQUIRE(db->open(T(SCHEMA).c_str()));
        e.clearCalls();
    }
    ~schemaDb() { db->release(); }
    // Adds table n with fields of (name, type, len); key 0 on the first field.
    void addTable(short n, const char* file, std::vector<std::tuple<const char*, int, int>> fields)
    {
        dbdef* d = db->dbDef();
        tabledef td;
        td.id = (uint16_t)n;
        char name[8];
        snprintf(name, sizeof(name), "t%d", n);
        td.setTableNameA(name);
        td.setFileNameA(file);
        d->insertTable(&td);
        BOOST_REQUIRE(d->stat() == 0);
        short i = 0;
        for (auto& f : fields)
        {
            // The definition is filled in place through the returned pointer; the status is
            // checked after updateTableDef, which closes the change. Fields go in by rising index,
            // so their order in the list is their order in the record.
            fielddef* fd = d->insertField(n, i++);
            fd->setNameA(std::get<0>(f));
            fd->type = (uint8_t)std::get<1>(f);
            fd->len = (uint16_t)std::get<2>(f);
        }
        keydef* kd = d->insertKey(n, 0);
        kd->segCount = 1;
        kd->segments[0].fieldNum = 0;
        d->updateTableDef(n);
        BOOST_REQUIRE(d->stat() == 0);
    }
    // Counts by key number as well, because the variants of operation 14 (create, rename, delete)
    // differ in that number alone.
    size_t count(unsigned short op, char keyNum)
    {
        size_t n = 0;
        for (auto& c : e.calls())
            if (c.op == op && c.keyNum == keyNum) ++n;
        return n;
    }
};

class watchDb : public database
{
public:
    bool created = false;
    int opened = 0;

protected:
    // The last argument tells whether the open had to create the file; the test reads it back
    // through created.
    bool onTableOpened(table*, short, short, bool c) override
    {
        created = c;
        ++opened;
        return true;
    }
};

} // namespace

BOOST_AUTO_TEST_CASE(a_database_opens_its_tables)
{
    // Needed here because the database is made before schemaDb's constructor makes its own call.
    engines({"local"});
    watchDb* w = new watchDb();
    schemaDb s(w);
    s.addTable(1, "t1.dat", {{"id", ft_integer, 2}, {"val", ft_integer, 4}});
    s.store.add(pathOf("t1.dat"));
    tabledef* td = s.db->dbDef()->tableDefs(1);

    table* t = s.db->openTable(_T("t1"));
    BOOST_REQUIRE(t);
    BOOST_TEST(t->tableDef() == td);
    BOOST_TEST(t->tableid() == 1);
    BOOST_TEST(td->inUse == 1);
    BOOST_TEST(t->buflen() == 6u);
    BOOST_TEST(!w->created);
    t->clearBuffer();
    t->setFV((short)0, 7);
    t->setFV((short)1, 70);
    t->insert();
    BOOST_TEST(t->stat() == 0);
    BOOST_TEST(s.store.files[pathOf("t1.dat")].records.size() == 1u);
    t->release();
    BOOST_TEST(td->inUse == 0);

    // a missing file: created when asked to, else its status
    s.store.files.erase(pathOf("t1.dat"));
    // With creation off, a failed open gives no table, and its status 12 is found on the database,
    // there being no table to ask.
    BOOST_TEST(!s.db->openTable((short)1, 0, false));
    BOOST_TEST(s.db->stat() == 12);
    s.e.clearCalls();
    t = s.db->openTable((short)1);
    BOOST_REQUIRE(t);
    BOOST_TEST(w->created);
    // The key number asks to keep an existing file, so a file that appeared between the failed
    // open and the create would not be overwritten.
    BOOST_TEST(s.count(14, CREATE_FROM_SPEC_KEEP_EXISTING) == 1u);
    BOOST_TEST(s.store.files.count(pathOf("t1.dat")) == 1u);
    t->release();
}

BOOST_AUTO_TEST_CASE(open_table_pointers)
{
    schemaDb s;
    s.addTable(1, "t1.dat", {{"id", ft_integer, 2}});
    s.store.add(pathOf("t1.dat"));
    {
        table_ptr p = openTablePtr(s.db, (short)1);
        BOOST_REQUIRE(p);
        BOOST_TEST(s.db->openTableCount() == 1);
    }
    BOOST_TEST(s.db->openTableCount() == 0);

    _tstring msg;
    BOOST_TEST(thrownCode([&] { openTablePtr(s.db, (short)99); }, &msg) == -21);
    BOOST_TEST(U8(msg).rfind("Open table id = 99\n", 0) == 0u);
    BOOST_TEST(thrownCode([&] { openTablePtr(s.db, _T("nothing")); }, &msg) == -18);
    BOOST_TEST(U8(msg).rfind("Open table nothing\n", 0) == 0u);

    // schemaDb owns the database, so this shared pointer gets a deleter that does nothing; an
    // ordinary one would release it twice.
    database_ptr shared(s.db, [](database*) {});
    s.store.files.erase(pathOf("t1.dat"));
    // The exception must not leave a half-opened table behind, which the count on the next line
    // checks.
    BOOST_TEST(thrownCode([&] { openTablePtr(shared, (short)1, 0, false); }) == 12);
    BOOST_TEST(s.db->openTableCount() == 0);
    table_ptr q = openTablePtr(shared, _T("t1"), 0, true);
    BOOST_TEST(q->stat() == 0);
    q.reset();

    // the deleter leaves pointers alone that no database holds
    nsdatabase::setCheckTablePtr(true);
    // An address that is certainly no table. With checking on, the deleter must tell this without
    // using the memory as a table. The setting is static, so it is switched off again for the
    // tests that follow.
    table* stray = (table*)&s;
    releaseTablePtr(stray);
    releaseTablePtr(nullptr);
    nsdatabase::setCheckTablePtr(false);
}

// A pointer that outlives its table (its database closed the table as it
// went): the table's address may go to a table opened later, which the
// pointer's deleter must leave alone.
BOOST_AUTO_TEST_CASE(a_pointer_that_outlives_its_table_releases_no_table_in_its_place)
{
    schemaDb s;
    s.addTable(1, "t1.dat", {{"id", ft_integer, 2}});
    s.store.add(pathOf("t1.dat"));
    s.store.put(pathOf("t1.dat"), le(1, 2));
    // Whether a new table takes the address is the allocator's choice (the
    // sanitizers' never gives it at once). The plain one gives a thread
    // back what it just freed: a thread of its own starts with nothing kept.
    std::vector<table*> opened;
    bool taken = false;
    int count = -1;
    std::thread([&] {
        table_ptr stale = openTablePtr(s.db, (short)1);
        // Kept for comparison only; the table behind it goes with the close below.
        const void* place = stale.get();
        s.db->close();
        // A plain return, not BOOST_REQUIRE, which would throw: an exception leaving the thread's
        // function ends the whole program. The empty list is then caught after the join.
        if (!s.db->open(T(SCHEMA).c_str())) return;
        for (int i = 0; i < 20 && !taken; ++i)
        {
            table* t = s.db->openTable((short)1);
            if (!t) break;
            // The tables stay open, so each further one must get a different address and the
            // search moves on.
            opened.push_back(t);
            taken = (const void*)t == place;
        }
        // Counted before the stale pointer goes; if its deleter closed a table at the reused
        // address, the later count would be one lower.
        count = s.db->openTableCount();
        stale.reset();
    }).join();
    BOOST_TEST_MESSAGE("the address was taken again: " << taken);
    BOOST_REQUIRE(!opened.empty());
    BOOST_TEST(s.db->openTableCount() == count);
    BOOST_TEST(count == (int)opened.size());
    for (table* t : opened)
    {
        BOOST_TEST(nstable::test(t));
        t->seekFirst();
        BOOST_TEST(t->stat() == 0);
        t->release();
    }
    BOOST_TEST(s.db->openTableCount() == 0);
}

BOOST_AUTO_TEST_CASE(copying_tables_matches_fields_by_name)
{
    schemaDb s;
    s.addTable(1, "t1.dat", {{"id", ft_integer, 2}, {"name", ft_zstring, 8}, {"qty", ft_integer, 2}});
    s.addTable(2, "t2.dat", {{"qty", ft_integer, 4}, {"id", ft_integer, 2}, {"note", ft_zstring, 4}});
    s.store.add(pathOf("t1.dat"));
    s.store.add(pathOf("t2.dat"));
    s.store.put(pathOf("t1.dat"), cat({le(1, 2), text("apple", 8), le(5, 2)}));
    s.store.put(pathOf("t1.dat"), cat({le(2, 2), text("pear", 8), le((unsigned short)-3, 2)}));
    table* src = s.db->openTable((short)1);
    table* dest = s.db->openTable((short)2);
    BOOST_REQUIRE(src && dest);

    for (short keyNum : {(short)-1, (short)0, (short)-2})
    {
        BOOST_TEST_CONTEXT("key number " << keyNum)
        {
            s.store.files[pathOf("t2.dat")].records.clear();
            BOOST_TEST(s.db->copyTableData(dest, src, false, keyNum) == 0);
            auto& out = s.store.files[pathOf("t2.dat")].records;
            BOOST_REQUIRE(out.size() == 2u);
            auto it = out.begin();
            // qty 5 widens from two to four bytes, id is copied, and note stays zero because the
            // source has no field of that name; name has no place to go.
            BOOST_TEST(it->second == cat({le(5, 4), le(1, 2), le(0, 4)}));
            ++it;
            // The two stored bytes of -3 are FD FF; widening must keep the sign and give FD FF FF
            // FF.
            BOOST_TEST(it->second == cat({le((unsigned)-3, 4), le(2, 2), le(0, 4)}));
        }
    }
    src->release();
    dest->release();
}

BOOST_AUTO_TEST_CASE(converting_a_table_to_a_changed_definition)
{
    schemaDb s;
    s.addTable(1, "t1.dat", {{"id", ft_integer, 2}, {"qty", ft_integer, 2}});
    s.store.add(pathOf("t1.dat"));
    s.store.put(pathOf("t1.dat"), cat({le(1, 2), le(10, 2)}));
    s.store.put(pathOf("t1.dat"), cat({le(2, 2), le(20, 2)}));
    dbdef* d = s.db->dbDef();
    // Taken before the definition changes, so that the two-field layout of the stored records is
    // kept for the conversion.
    d->pushBackup(1);
    BOOST_REQUIRE(d->stat() == 0);
    fielddef* fd = d->insertField(1, 1);
    fd->setNameA("extra");
    fd->type = ft_integer;
    fd->len = 4;
    d->updateTableDef(1);
    BOOST_REQUIRE(d->stat() == 0);
    s.e.clearCalls();

    s.db->convertTable(1, false);
    BOOST_TEST(s.db->stat() == 0);
    const std::string temp = std::string(ROOT) + "\\t1_conv_dest_tmp";
    // The records are still found under the temporary name, so the renames show in the counted
    // calls and not in the store.
    auto& out = s.store.files[temp].records;
    BOOST_REQUIRE(out.size() == 2u);
    // Fields are matched by name across the inserted one: id 1, four zero bytes for extra, then
    // qty 10.
    BOOST_TEST(out.begin()->second == cat({le(1, 2), le(0, 4), le(10, 2)}));
    BOOST_TEST(+s.db->dbDef()->tableDefs(1)->fileFlags & TD_FILE_PREALLOC);
    // the new file takes the old one's name, the old one goes
    BOOST_TEST(s.count(14, -127) == 2u);
    BOOST_TEST(s.count(14, -128) == 1u);
    BOOST_TEST(s.db->enableTrn() == 0);
    BOOST_TEST(s.db->openTableCount() == 0);
}
