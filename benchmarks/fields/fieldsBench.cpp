// Field view benchmark: the typed getters and setters over the records of a
// record set (one record image per row), printing nanoseconds and heap
// allocations per call (best of 5 runs). The text buffer is rewound before
// each row, as tables and record sets do.
//
//   build/bin/bench_fields_u [rows]

#include <zelk/db/protocol/vrel/client/field.h>
#include <zelk/db/protocol/vrel/client/fielddefs.h>
#include <zelk/db/protocol/vrel/vrelSchema.h>
#include <zelk/rtl/codePage.h>

#include "../allocationCount.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

namespace
{

// Number of rows in the image block and also the divisor of every figure. main may replace it from
// the first argument, and does so before the images are sized, since the block and the loops must
// agree on it.
size_t g_rows = 200000;
// Takes in what the getters return, so that the optimizer cannot drop calls whose results are
// otherwise unused.
unsigned long long g_sink = 0;

using benchsupport::result;
// Divides by g_rows whatever the callable does, so a callable has to make one field call per row
// for its figure to mean time per call.
result measure(const std::function<void()>& run) { return benchsupport::measure(run, g_rows); }

void report(const char* what, const result& r)
{
    printf("%-52s %8.2f ns/op %6.3f allocations/op\n", what, r.ns, r.allocations);
}

// Leaves the field's position unset; calcFieldPos works that out once all fields are in the list.
fielddef makeDef(const char* name, unsigned char type, unsigned short len, unsigned char cs)
{
    fielddef fd;
    fd.setNameA(name);
    // 65001 is the UTF-8 code page, so the name given to setNameA is read back as UTF-8.
    fd.schemaCodePage = 65001;
    fd.type = type;
    fd.len = len;
    fd.setCharsetIndex(cs);
    fd.setNullable(true, false);
    return fd;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) g_rows = (size_t)strtoull(argv[1], nullptr, 10);
    fielddefs* fds = fielddefs::create();
    // The order matters: the indexes 4 and 6 below and the second argument of row are positions in
    // this array, so a new field belongs at the end.
    const fielddef defs[] = {
        makeDef("id", ft_integer, 4, 0),
        makeDef("amount", ft_float, 8, 0),
        makeDef("name", ft_myvarchar, 121, mysql::CHARSET_UTF8MB4),
        makeDef("kana", ft_myvarchar, 61, mysql::CHARSET_CP932),
        makeDef("code", ft_mychar, 40, mysql::CHARSET_UTF8MB4),
        makeDef("stamp", ft_mydatetime, 8, 0),
        makeDef("price", ft_mydecimal, 0, 0),
    };
    for (const fielddef& d : defs) fds->push_back(&d);
    (*fds)[6].setDecimalDigits(15, 2);
    (*fds)[4].setPadCharSettings(true, true);
    // Has to follow the last change to a field and precede the reading of the record length, from
    // which the images are sized.
    fds->calcFieldPos(0, true);
    const unsigned int recLen = fds->totalFieldLen();
    const unsigned int nullBytes = (*fds)[0].nullByteCount;
    // One zero-filled block made outside the times. It lives through all the measurements, so each
    // getter reads what the setter before it stored.
    std::vector<unsigned char> images((size_t)recLen * g_rows);
    zelk::rtl::stringBuffer& buf = *fds->strBufs();
    // Makes a temporary field over one column of row i. The pointer skips the null bytes at the
    // start of the image: row 3 begins at 3 * recLen + nullBytes.
    auto row = [&](size_t i, int n) {
        return field(&images[(size_t)recLen * i + nullBytes], (*fds)[n], fds);
    };
    const std::u16string name = u"\u5c71\u7530 \u592a\u90ce Yamada";
    // Converted once here, so the setFVA runs do not pay for it. The 12 UTF-16 units become 20
    // bytes: four characters of 3 bytes and eight of 1.
    const std::string nameA = zelk::rtl::toUtf8(name);

    report("setFV(int64) Integer 4", measure([&] {
               for (size_t i = 0; i < g_rows; ++i) row(i, 0).setFV((long long)i);
           }));
    // Sums in 64 bits: with 200,000 rows the ids add up to 19,999,900,000, beyond a 32-bit
    // integer.
    report("getFV64 Integer 4", measure([&] {
               long long s = 0;
               for (size_t i = 0; i < g_rows; ++i) s += row(i, 0).getFV64();
               g_sink += (unsigned long long)s;
           }));
    report("setFV(double) Float 8", measure([&] {
               for (size_t i = 0; i < g_rows; ++i) row(i, 1).setFV(i * 0.25);
           }));
    report("getFVAstr Integer 4 (number text)", measure([&] {
               for (size_t i = 0; i < g_rows; ++i)
               {
                   // The clear is inside the timed loop, so its cost is part of the figure. The
                   // returned text is used before the next clear.
                   buf.clear();
                   g_sink += (unsigned char)row(i, 0).getFVAstr()[0];
               }
           }));
    report("setFVW myVarChar utf8mb4", measure([&] {
               for (size_t i = 0; i < g_rows; ++i) row(i, 2).setFVW(name.c_str());
           }));
    report("getFVWstr myVarChar utf8mb4", measure([&] {
               for (size_t i = 0; i < g_rows; ++i)
               {
                   buf.clear();
                   g_sink += row(i, 2).getFVWstr()[0];
               }
           }));
    report("setFVA myVarChar utf8mb4 (copied)", measure([&] {
               for (size_t i = 0; i < g_rows; ++i) row(i, 2).setFVA(nameA.c_str());
           }));
    report("getFVAstr myVarChar utf8mb4 (copied)", measure([&] {
               for (size_t i = 0; i < g_rows; ++i)
               {
                   buf.clear();
                   g_sink += (unsigned char)row(i, 2).getFVAstr()[0];
               }
           }));
    // The source is the same UTF-8 text as above, but this column is CP932, so the 20 bytes have
    // to be converted to 16.
    report("setFVA myVarChar cp932 (converted)", measure([&] {
               for (size_t i = 0; i < g_rows; ++i) row(i, 3).setFVA(nameA.c_str());
           }));
    report("getFVAstr myVarChar cp932 (converted)", measure([&] {
               for (size_t i = 0; i < g_rows; ++i)
               {
                   buf.clear();
                   g_sink += (unsigned char)row(i, 3).getFVAstr()[0];
               }
           }));
    // Seven characters in a 40-byte fixed-length column, which leaves a tail to pad on writing and
    // to trim in the next measurement.
    report("setFVW myChar utf8mb4 (padded)", measure([&] {
               for (size_t i = 0; i < g_rows; ++i) row(i, 4).setFVW(u"ABC-123");
           }));
    report("getFVWstr myChar utf8mb4 (trimmed)", measure([&] {
               for (size_t i = 0; i < g_rows; ++i)
               {
                   buf.clear();
                   g_sink += row(i, 4).getFVWstr()[0];
               }
           }));
    report("setFVA myDateTime", measure([&] {
               for (size_t i = 0; i < g_rows; ++i) row(i, 5).setFVA("2024-02-29 12:34:56");
           }));
    report("getFVAstr myDateTime", measure([&] {
               for (size_t i = 0; i < g_rows; ++i)
               {
                   buf.clear();
                   g_sink += (unsigned char)row(i, 5).getFVAstr()[0];
               }
           }));
    report("setFVA myDecimal(15,2)", measure([&] {
               for (size_t i = 0; i < g_rows; ++i) row(i, 6).setFVA("-12345.67");
           }));
    report("getFVdbl myDecimal(15,2)", measure([&] {
               double s = 0;
               for (size_t i = 0; i < g_rows; ++i) s += row(i, 6).getFVdbl();
               g_sink += (unsigned long long)s;
           }));
    report("isNull + comp myVarChar (field to field)", measure([&] {
               long long s = 0;
               // Starts at 1 because each row is compared with the one before it; with 200,000
               // rows that makes 199,999 comparisons. All rows hold the same name, so no
               // comparison can end early at a difference.
               for (size_t i = 1; i < g_rows; ++i)
                   s += row(i, 2).comp(row(i - 1, 2), eEqual | COMP_WHOLE_VALUE);
               g_sink += (unsigned long long)s;
           }));
    // Printing even one bit makes the sum observable, which keeps the work that fed it.
    printf("(sink %llu)\n", g_sink & 1);
    fds->release();
    return 0;
}
