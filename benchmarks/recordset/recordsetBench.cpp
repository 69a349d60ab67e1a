// Record-set benchmark: rows of 100 bytes (six fields) filed into a record
// set through its allocator in batches, as a table's extended reads file
// them; then orderBy on two fields and matchBy with a two-term condition,
// each against a hand-written loop over the same row pointers that compares
// the same bytes with the same typed compare functions. Then a join of
// 100,000 rows with 100,000 rows on one integer equality (about three
// partners a row) against a hand-written join through std::unordered_multimap
// that keeps each row's partners in the other set's order, and a groupBy of
// 1,000,000 rows into 100,000 groups with sum, count and avg against a
// hand-written hash aggregation of the same values followed by a sort of the
// groups, and the same of 100,000 rows into 10,000 groups. Prints the heap
// bytes a row takes on the first load and on a later one (which reuses
// blocks the set before gave back), the allocations a row takes, and the
// time ratios (best of 5 each, the two sides taking turns; each side's
// result of a run is freed before its next run, outside the time).
//
//   build/bin/bench_recordset_u [rows]

#include <zelk/db/protocol/vrel/client/fielddefs.h>
#include <zelk/db/protocol/vrel/client/groupQuery.h>
#include <zelk/db/protocol/vrel/client/memoryRecord.h>
#include <zelk/db/protocol/vrel/client/multiRecordAlocator.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/db/protocol/vrel/client/recordsetQuery.h>
#include <zelk/db/protocol/vrel/compare.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>

#include "../allocationCount.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <random>
#include <unordered_map>
#include <vector>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

namespace
{

size_t g_rows = 1000000;
const int BATCH = 1000;
const int ROW_BYTES = 100;

fielddef makeDef(const char* name, unsigned char type, unsigned short len, bool nullable)
{
    fielddef fd;
    fd.setNameA(name);
    fd.schemaCodePage = 65001;
    fd.type = type;
    fd.len = len;
    fd.setCharsetIndex(8);
    fd.setNullable(nullable, false);
    return fd;
}

double seconds(const std::function<void()>& f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The best of five runs of each side, taking turns, so that the machine's
// other work meets both alike.
void bestInTurns(const std::function<void()>& prepareOurs, const std::function<void()>& ours,
                 const std::function<void()>& prepareHand, const std::function<void()>& hand, double& oursBest,
                 double& handBest)
{
    oursBest = handBest = 1e30;
    for (int i = 0; i < 5; ++i)
    {
        prepareOurs();
        oursBest = std::min(oursBest, seconds(ours));
        prepareHand();
        handBest = std::min(handBest, seconds(hand));
    }
}

size_t heapInUse() { return mallinfo2().uordblks; }

// A set of rows of two 4-byte integers (no null byte), filed in batches.
recordset* intPairs(const char* a, const char* b, const std::vector<int>& first, const std::vector<int>& second)
{
    recordset* rs = recordset::create();
    fielddefs* fds = const_cast<fielddefs*>(rs->fieldDefs());
    const fielddef defs[] = {makeDef(a, ft_integer, 4, false), makeDef(b, ft_integer, 4, false)};
    for (const fielddef& fd : defs) fds->push_back(&fd);
    (*fds)[1].pos = 4;
    multiRecordAlocator* mra = rs->allocator();
    const size_t n = first.size();
    for (size_t done = 0; done < n; done += BATCH)
    {
        const int k = (int)std::min<size_t>(BATCH, n - done);
        mra->init(k, 8, done ? 1 : 0, nullptr);
        unsigned char* p = mra->ptr(0, -1);
        for (int i = 0; i < k; ++i)
        {
            memcpy(p + 8 * i, &first[done + i], 4);
            memcpy(p + 8 * i + 4, &second[done + i], 4);
        }
    }
    return rs;
}

// The join: left rows of (id, k) with right rows of (rid, rk) where k = rk.
int benchJoin(std::mt19937& rng, double& ratio, double& ours, double& hand, size_t& pairs)
{
    const size_t n = 100000;
    const int keys = (int)(n / 3);
    std::vector<int> lid(n), lk(n), rid(n), rk(n);
    for (size_t i = 0; i < n; ++i)
    {
        lid[i] = (int)i;
        lk[i] = (int)(rng() % (unsigned)keys);
        rid[i] = (int)i;
        rk[i] = (int)(rng() % (unsigned)keys);
    }
    recordset* right = intPairs("rid", "rk", rid, rk);
    recordset* left = nullptr;
    recordsetQuery q;
    q.addLogic(_T("k"), _T("="), _T("rk"));
    // Each side's result of the run before goes before the next run, outside
    // the time: the join's rows, the hand-written join's pairs.
    std::vector<std::pair<int, int>> out;
    bestInTurns(
        [&] {
            if (left) left->release();
            left = intPairs("id", "k", lid, lk);
        },
        [&] { left->join(*right, q); }, [&] { std::vector<std::pair<int, int>>().swap(out); },
        [&] {
            std::unordered_multimap<int, int> byKey;
            byKey.reserve(n);
            for (size_t i = 0; i < n; ++i) byKey.emplace(rk[i], (int)i);
            out.reserve(n * 4);
            std::vector<int> partners;
            for (size_t i = 0; i < n; ++i)
            {
                partners.clear();
                auto range = byKey.equal_range(lk[i]);
                for (auto it = range.first; it != range.second; ++it) partners.push_back(it->second);
                std::sort(partners.begin(), partners.end());
                for (int p : partners) out.emplace_back((int)i, p);
            }
        },
        ours, hand);
    ratio = ours / hand;
    pairs = out.size();
    int rc = 0;
    if (left->size() != out.size())
        rc = 1;
    else
        for (size_t i = 0; i < out.size(); ++i)
        {
            fieldsBase& row = (*left)[(unsigned int)i];
            if (row[(short)0].i() != out[i].first || row[(short)2].i() != out[i].second)
            {
                rc = 1;
                break;
            }
        }
    if (rc) fprintf(stderr, "join and the hand-written join differ\n");
    left->release();
    right->release();
    return rc;
}

// The grouping: n rows of (g, v) into n / 10 groups of g with sum, count and
// avg of v.
int benchGroupBy(std::mt19937& rng, size_t n, double& ratio, double& ours, double& hand, size_t& groups)
{
    const int keys = (int)(n / 10);
    std::vector<int> g(n), v(n);
    for (size_t i = 0; i < n; ++i)
    {
        g[i] = (int)(rng() % (unsigned)keys);
        v[i] = (int)(rng() % 1000);
    }
    recordset* rs = nullptr;
    const fieldNames targets = [] {
        fieldNames t;
        t.keyField(_T("v"));
        return t;
    }();
    sum s(targets, _T("sum"));
    count c(_T("count"));
    avg a(targets, _T("avg"));
    groupQuery gq;
    gq.keyField(_T("g")).addFunction(&s).addFunction(&c).addFunction(&a);
    const auto oursRun = [&] { rs->groupBy(gq); };
    const auto oursPrepare = [&] {
        if (rs) rs->release();
        rs = intPairs("g", "v", g, v);
    };

    struct totals
    {
        double sum = 0;
        double count = 0;
        long long values = 0;
    };
    std::vector<std::pair<int, totals>> sorted;
    bestInTurns(
        oursPrepare, oursRun, [&] { std::vector<std::pair<int, totals>>().swap(sorted); },
        [&] {
            std::unordered_map<int, totals> byKey;
            byKey.reserve((size_t)keys);
            for (size_t i = 0; i < n; ++i)
            {
                totals& t = byKey[g[i]];
                t.sum += v[i];
                t.count += 1;
                ++t.values;
            }
            sorted.assign(byKey.begin(), byKey.end());
            std::sort(sorted.begin(), sorted.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
        },
        ours, hand);
    ratio = ours / hand;
    groups = sorted.size();
    int rc = 0;
    if (rs->size() != sorted.size())
        rc = 1;
    else
        for (size_t i = 0; i < sorted.size(); ++i)
        {
            fieldsBase& row = (*rs)[(unsigned int)i];
            const totals& t = sorted[i].second;
            if (row[_T("g")].i() != sorted[i].first || row[_T("sum")].d() != t.sum ||
                row[_T("count")].d() != t.count || row[_T("avg")].d() != t.sum / (double)t.values)
            {
                rc = 1;
                break;
            }
        }
    if (rc) fprintf(stderr, "groupBy and the hand-written aggregation differ\n");
    rs->release();
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) g_rows = (size_t)strtoull(argv[1], nullptr, 10);

    // One null byte and six fields: 100 bytes a row.
    fielddefs* layout = fielddefs::create();
    const fielddef defs[] = {makeDef("id", ft_integer, 4, false),    makeDef("grp", ft_integer, 4, true),
                             makeDef("score", ft_integer, 8, false), makeDef("amount", ft_float, 8, false),
                             makeDef("name", ft_zstring, 40, false), makeDef("city", ft_zstring, 35, false)};
    for (const fielddef& fd : defs) layout->push_back(&fd);
    layout->calcFieldPos(0, true);
    if (recordLength(*layout) != (unsigned int)ROW_BYTES)
    {
        fprintf(stderr, "row length %u\n", recordLength(*layout));
        return 1;
    }
    const fielddef& grp = (*layout)[1];
    const fielddef& score = (*layout)[2];

    // The images of the rows, as an answer would hold them.
    std::mt19937 rng(7);
    std::vector<unsigned char> images(g_rows * ROW_BYTES);
    for (size_t i = 0; i < g_rows; ++i)
    {
        unsigned char* p = &images[i * ROW_BYTES];
        const int id = (int)i;
        const int g = (int)(rng() % 50);
        const long long s = (long long)(rng() % 100000) - 50000;
        const double a = (double)(rng() % 1000) / 8;
        p[0] = (rng() % 20 == 0) ? (unsigned char)(1 << grp.nullBitNum) : 0;
        memcpy(p + 1 + (*layout)[0].pos, &id, 4);
        memcpy(p + 1 + grp.pos, &g, 4);
        memcpy(p + 1 + score.pos, &s, 8);
        memcpy(p + 1 + (*layout)[3].pos, &a, 8);
        snprintf((char*)p + 1 + (*layout)[4].pos, 40, "name %u", (unsigned)rng());
        snprintf((char*)p + 1 + (*layout)[5].pos, 35, "city %u", (unsigned)(rng() % 300));
    }

    /* ----- loading ---------------------------------------------------------------------- */
    recordset* rs = nullptr;
    size_t bytes = 0, firstBytes = 0;
    unsigned long long allocations = 0;
    double loadSeconds = 1e30;
    for (int run = 0; run < 5; ++run)
    {
        if (rs) rs->release();
        const size_t h0 = heapInUse();
        const unsigned long long a0 = benchsupport::g_allocations;
        double t = seconds([&] {
            rs = recordset::create();
            fielddefs* fds = const_cast<fielddefs*>(rs->fieldDefs());
            for (int i = 0; i < layout->size(); ++i) fds->push_back(&(*layout)[i]);
            multiRecordAlocator* mra = rs->allocator();
            for (size_t done = 0; done < g_rows; done += BATCH)
            {
                const int n = (int)std::min<size_t>(BATCH, g_rows - done);
                mra->init(n, ROW_BYTES, done ? 1 : 0, nullptr);
                memcpy(mra->ptr(0, -1), &images[done * ROW_BYTES], (size_t)n * ROW_BYTES);
            }
        });
        loadSeconds = std::min(loadSeconds, t);
        bytes = heapInUse() - h0;
        if (run == 0) firstBytes = bytes;
        allocations = benchsupport::g_allocations - a0;
    }
    if (rs->size() != g_rows) return 1;
    // The first load finds no blocks kept from an earlier set; the later
    // ones reuse them.
    const double perRow = (double)bytes / (double)g_rows;
    const double firstPerRow = (double)firstBytes / (double)g_rows;

    /* ----- orderBy on two fields -------------------------------------------------------- */
    const std::vector<fieldsBase*> loaded(rs->begin(), rs->end());
    std::vector<fieldsBase*> hand;
    const compFunc grpFn = getCompFunc(grp.type, grp.len, (char)COMP_FIELD, 0);
    const compFunc scoreFn = getCompFunc(score.type, score.len, (char)COMP_FIELD, 0);
    const unsigned char grpMask = (unsigned char)(1 << (grp.nullBitNum & 7));
    auto bytesOf = [](fieldsBase* r, const fielddef& fd) { return (const char*)r->ptr(0) + fd.pos; };
    auto grpNull = [&](fieldsBase* r) { return (r->nullPtr(0)[grp.nullBitNum / 8] & grpMask) != 0; };
    double sortRecordset, sortHand;
    bestInTurns([&] { std::copy(loaded.begin(), loaded.end(), rs->begin()); },
                [&] { rs->orderBy(_T("grp"), _T("score")); }, [&] { hand = loaded; },
                [&] {
                    std::sort(hand.begin(), hand.end(), [&](fieldsBase* l, fieldsBase* r) {
                        const bool ln = grpNull(l), rn = grpNull(r);
                        int c = ln || rn ? (ln == rn ? 0 : (ln ? -1 : 1))
                                         : grpFn(bytesOf(l, grp), bytesOf(r, grp), grp.len);
                        if (c) return c < 0;
                        c = scoreFn(bytesOf(l, score), bytesOf(r, score), score.len);
                        return c < 0;
                    });
                },
                sortRecordset, sortHand);
    // Rows equal on both keys may come in any order: the keys must agree.
    for (size_t i = 0; i < g_rows; ++i)
    {
        fieldsBase* a = *(rs->begin() + (long)i);
        fieldsBase* b = hand[i];
        if (grpNull(a) != grpNull(b) || (!grpNull(a) && memcmp(bytesOf(a, grp), bytesOf(b, grp), 4)) ||
            memcmp(bytesOf(a, score), bytesOf(b, score), 8))
        {
            fprintf(stderr, "orderBy and the hand-written sort differ at row %zu\n", i);
            return 1;
        }
    }

    /* ----- matchBy with two terms ------------------------------------------------------- */
    // Both visit the rows in the order they were loaded.
    std::copy(loaded.begin(), loaded.end(), rs->begin());
    recordsetQuery q;
    q.addLogic(_T("grp"), _T("<"), _T("25"));
    q.addLogic(_T("and"), _T("score"), _T(">"), _T("0"));
    recordset out;
    const int limitGrp = 25;
    const long long limitScore = 0;
    size_t matched = 0, handMatched = 0;
    const compFunc grpValueFn = getCompFunc(grp.type, grp.len, (char)COMP_WHOLE_VALUE, 0);
    const compFunc scoreValueFn = getCompFunc(score.type, score.len, (char)COMP_WHOLE_VALUE, 0);
    std::vector<fieldsBase*> kept;
    double matchRecordset, matchHand;
    bestInTurns([&] { rs->top(out, (int)g_rows); },
                [&] {
                    out.matchBy(q);
                    matched = out.size();
                },
                [&] {
                    kept.clear();
                    kept.reserve(g_rows);
                },
                [&] {
                    for (fieldsBase* r : loaded)
                    {
                        if (grpNull(r)) continue;
                        if (!(grpValueFn(bytesOf(r, grp), (const char*)&limitGrp, 4) < 0)) continue;
                        if (!(scoreValueFn(bytesOf(r, score), (const char*)&limitScore, 8) > 0)) continue;
                        kept.push_back(r);
                    }
                    handMatched = kept.size();
                },
                matchRecordset, matchHand);
    if (matched != handMatched) fprintf(stderr, "matchBy kept %zu rows, the loop %zu\n", matched, handMatched);

    printf("rows                                  %zu of %d bytes, batches of %d\n", g_rows, ROW_BYTES, BATCH);
    printf("load                                  %8.1f ns/row\n", loadSeconds * 1e9 / (double)g_rows);
    printf("heap per row, first load              %8.1f bytes (%.1f beyond the row's %d; target <= 64)\n",
           firstPerRow, firstPerRow - ROW_BYTES, ROW_BYTES);
    printf("heap per row, a later load            %8.1f bytes (%.1f beyond the row's %d)\n", perRow,
           perRow - ROW_BYTES, ROW_BYTES);
    printf("allocations per row                   %8.4f\n", (double)allocations / (double)g_rows);
    printf("orderBy (2 keys) / hand-written sort  %8.2f  (%.0f ms / %.0f ms; target <= 2)\n", sortRecordset / sortHand,
           sortRecordset * 1e3, sortHand * 1e3);
    printf("matchBy (2 terms) / hand-written loop %8.2f  (%.1f ms / %.1f ms, %zu rows kept)\n",
           matchRecordset / matchHand, matchRecordset * 1e3, matchHand * 1e3, matched);
    rs->release();
    layout->release();

    double joinRatio, joinOurs, joinHand;
    size_t pairs;
    int rc = benchJoin(rng, joinRatio, joinOurs, joinHand, pairs);
    printf("join 100k x 100k / unordered_multimap %8.2f  (%.1f ms / %.1f ms, %zu rows; target <= 2.5)\n", joinRatio,
           joinOurs * 1e3, joinHand * 1e3, pairs);
    for (const size_t n : {(size_t)100000, (size_t)1000000})
    {
        double groupRatio, groupOurs, groupHand;
        size_t groups;
        rc |= benchGroupBy(rng, n, groupRatio, groupOurs, groupHand, groups);
        printf("groupBy %7zu rows / hash aggregation %7.2f  (%.1f ms / %.1f ms, %zu groups; target <= 2.5)\n", n,
               groupRatio, groupOurs * 1e3, groupHand * 1e3, groups);
    }
    return rc;
}
