// Table read benchmark: an in-process engine serves records from memory;
// the same walk runs once as bare engine calls that decode the fields
// themselves and once through a table (call road, unpacking, field views by
// index and by name). Prints nanoseconds per record, the ratio to the bare
// walk and heap allocations per record (best of 5 runs).
//
//   build/bin/bench_table_u [records]

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/engineBinding.h>
#include <zelk/db/protocol/vrel/client/table.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>
#include <zelk/db/protocol/vrel/vrelSchema.h>

#include "../allocationCount.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

namespace
{

// Measures what reading records through a table costs over calling the engine function directly.
// main installs benchEngine as the engine, builds 1000 fixed and 1000 packed records in memory,
// times a bare walk and then reports each table walk against it. Each walk makes g_records steps,
// going round the 1000 records again and again. The values read are summed into g_sink, which is
// printed last so that the reads can't be optimized away.
size_t g_records = 200000;
unsigned long long g_sink = 0;

// The engine: every file holds the same records; the position block keeps
// the current index. Packed images are served for the variable table.
std::vector<std::vector<unsigned char>> g_fixed, g_packed;

// Keeps its state in the caller's position block: the record index in bytes 16 to 19 and the file
// flag in byte 20. Returns 22 with data untouched when the record is longer than *datalen, and 1
// for an op it doesn't serve; after a read *datalen is the record's length.
short benchEngine(unsigned short op, void* posblk, void* data, unsigned int* datalen, void*,
                  unsigned short, char keyNum, unsigned char*)
{
    unsigned char* pb = (unsigned char*)posblk;
    if (!pb) return 0; // calls of the database handle itself
    uint32_t cur;
    memcpy(&cur, pb + 16, 4);
    const std::vector<std::vector<unsigned char>>& recs = pb[20] ? g_packed : g_fixed;
    switch (op)
    {
    case 0:
        // the key number picks the file: 1 the variable one
        pb[20] = keyNum == 1 ? 1 : 0;
        memset(pb + 16, 0, 4);
        return 0;
    case 1: return 0;
    case 33: cur = 0; break;
    // Wraps from index 999 to 0, so a walk of any length meets no end: 200,000 steps are 200
    // rounds.
    case 24: cur = cur + 1 < recs.size() ? cur + 1 : 0; break;
    default: return 1;
    }
    memcpy(pb + 16, &cur, 4);
    const std::vector<unsigned char>& r = recs[cur];
    if (r.size() > *datalen) return 22;
    memcpy(data, r.data(), r.size());
    *datalen = (unsigned int)r.size();
    return 0;
}

using benchsupport::result;
result measure(const std::function<void()>& run) { return benchsupport::measure(run, g_records); }

void report(const char* what, const result& r, const result& base)
{
    printf("%-48s %8.2f ns/record %5.2fx %6.3f allocations/record\n", what, r.ns, r.ns / base.ns,
           r.allocations);
}

// A definition block as the catalogue keeps it.
struct block
{
    // Owned here and freed in the destructor, so a block must not be copied.
    tabledef* td = nullptr;
    block(std::initializer_list<std::pair<unsigned char, unsigned short>> fields, bool varFormat)
    {
        const size_t n = fields.size();
        td = (tabledef*)calloc(1, TABLEDEF_SIZE + FIELDDEF_SIZE * n);
        // calloc gives zeros only; copying a default-built header brings in the values its
        // constructor sets.
        const tabledef head;
        memcpy((void*)td, &head, TABLEDEF_SIZE);
        td->id = 1;
        td->setTableNameA("bench");
        td->fieldCount = (uint16_t)n;
        td->schemaCodePage = 65001;
        if (varFormat) td->optionFlags = TD_OPT_VARFORMAT;
        int i = 0;
        for (auto& f : fields)
        {
            fielddef* fd = td->fieldDefs() + i;
            // Names run f0, f1 and on, which the reads by name depend on; the single digit allows
            // ten fields.
            char name[8] = {'f', (char)('0' + i), 0};
            fd->setNameA(name);
            fd->type = f.first;
            fd->len = f.second;
            fd->schemaCodePage = 65001;
            fd->setCharsetIndex(8);
            ++i;
        }
        td->setFielddefsPtr();
        td->setKeydefsPtr();
    }
    ~block() { free(td); }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) g_records = (size_t)strtoull(argv[1], nullptr, 10);
    // Installed before the database is created, so that its calls go to benchEngine; those without
    // a position block just return 0.
    setBtrvEntryPoint(benchEngine);
    database* db = database::create();
    if (!db)
    {
        fprintf(stderr, "no engine\n");
        return 1;
    }

    // fixed: int 4, int 4, zstring 20, float 8 (36 bytes)
    block fixed({{ft_integer, 4}, {ft_integer, 4}, {ft_zstring, 20}, {ft_float, 8}}, false);
    // variable: int 4, varchar 41, int 4 (served packed)
    block var({{ft_integer, 4}, {ft_myvarchar, 41}, {ft_integer, 4}}, true);
    // The fixed offsets are 0, 4, 8 and 28; for i = 7 they hold 7, 21, "name 7" and 3.5. The
    // packed record is then 4 + 1 + 6 + 4 = 15 bytes: 7, the length byte 6, "item 7", and 49 at
    // offset 11.
    for (int i = 0; i < 1000; ++i)
    {
        std::vector<unsigned char> r(36, 0);
        storeLE(&r[0], 4, (unsigned)i);
        storeLE(&r[4], 4, (unsigned)(i * 3));
        snprintf((char*)&r[8], 20, "name %d", i);
        const double d = i * 0.5;
        memcpy(&r[28], &d, 8);
        g_fixed.push_back(r);
        std::vector<unsigned char> p;
        char text[16];
        const int n = snprintf(text, sizeof(text), "item %d", i);
        p.resize(4 + 1 + n + 4);
        storeLE(&p[0], 4, (unsigned)i);
        p[4] = (unsigned char)n;
        memcpy(&p[5], text, (size_t)n);
        storeLE(&p[5 + n], 4, (unsigned)(i * 7));
        g_packed.push_back(p);
    }

    unsigned char posblk[POS_BLOCK_SIZE] = {};
    unsigned char cid[CLIENT_ID_SIZE] = {};
    unsigned char buf[64];
    unsigned int len = 0;
    unsigned char key[255];
    // Op 0 with key number 0 picks the fixed records and sets the index to 0, so the first step
    // below reads record 1.
    benchEngine(0, posblk, buf, &len, key, 0, 0, cid);

    const result bare = measure([&] {
        long long s = 0;
        for (size_t i = 0; i < g_records; ++i)
        {
            // Goes in as the buffer's size and comes back as the record's length, 36, so it is set
            // again before each call.
            len = sizeof(buf);
            benchEngine(24, posblk, buf, &len, key, 0, -1, cid);
            s += (int32_t)loadLE(buf, 4) + (int32_t)loadLE(buf + 4, 4) + buf[8];
            double d;
            memcpy(&d, buf + 28, 8);
            s += (long long)d;
        }
        g_sink += (unsigned long long)s;
    });
    printf("%-48s %8.2f ns/record\n", "bare engine call, fields decoded by hand", bare.ns);

    table* t = db->createTableObject();
    t->init(&fixed.td, 1, false, false);
    t->open(_T("fixed"), 0);
    t->setKeyNum(-1);
    // Positions the table outside the timing; each later walk goes on from where the one before
    // stopped.
    t->stepFirst();
    report("table: stepNext, 4 fields by index", measure([&] {
               long long s = 0;
               for (size_t i = 0; i < g_records; ++i)
               {
                   t->stepNext();
                   s += t->getFV64((short)0) + t->getFV64((short)1) +
                        (unsigned char)t->getFVAstr((short)2)[0] + (long long)t->getFVdbl((short)3);
               }
               g_sink += (unsigned long long)s;
           }),
           bare);
    // The same four reads as by index, so the difference between the two results is the cost of
    // finding fields by name.
    report("table: stepNext, 4 fields by name", measure([&] {
               long long s = 0;
               for (size_t i = 0; i < g_records; ++i)
               {
                   t->stepNext();
                   s += t->getFV64(_T("f0")) + t->getFV64(_T("f1")) +
                        (unsigned char)t->getFVAstr(_T("f2"))[0] + (long long)t->getFVdbl(_T("f3"));
               }
               g_sink += (unsigned long long)s;
           }),
           bare);
    const char* names[] = {"getFV64 Integer", "getFV64 Integer", "getFVAstr ZString latin1", "getFVdbl Float"};
    for (short f = 0; f < 4; ++f)
    {
        char what[64];
        snprintf(what, sizeof(what), "table: stepNext, %s", names[f]);
        report(what, measure([&] {
                   long long s = 0;
                   for (size_t i = 0; i < g_records; ++i)
                   {
                       t->stepNext();
                       s += f == 2 ? (long long)(unsigned char)t->getFVAstr(f)[0]
                            : f == 3 ? (long long)t->getFVdbl(f)
                                     : t->getFV64(f);
                   }
                   g_sink += (unsigned long long)s;
               }),
               bare);
    }
    // Reads no field, so taking this figure from the others shows what the field reads cost.
    report("table: stepNext alone", measure([&] {
               for (size_t i = 0; i < g_records; ++i) t->stepNext();
               g_sink += (unsigned long long)t->stat();
           }),
           bare);

    table* v = db->createTableObject();
    v->init(&var.td, 2, false, false);
    v->open(_T("var"), 1);
    v->setKeyNum(-1);
    v->stepFirst();
    // The text length moves the third field, from offset 11 for "item 7" to 12 for "item 10", so
    // it can't be read at a fixed place in the packed image. The ratio is still to the bare walk
    // over fixed records.
    report("table: packed record unpacked, 3 fields by index", measure([&] {
               long long s = 0;
               for (size_t i = 0; i < g_records; ++i)
               {
                   v->stepNext();
                   unsigned int size = 0;
                   v->getFVbin((short)1, size);
                   s += v->getFV64((short)0) + v->getFV64((short)2) + size;
               }
               g_sink += (unsigned long long)s;
           }),
           bare);

    // The tables go before their database, and fixed and var, whose blocks they were given, are
    // freed only when main returns.
    t->release();
    v->release();
    db->release();
    printf("(checksum %llu)\n", g_sink);
    return 0;
}
