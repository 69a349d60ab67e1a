#include "groupQuery.h"

#include "keyIndex.h"
#include "memoryRecord.h"

#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/strutil.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <typeinfo>
#include <unordered_set>

namespace zelk::db::protocol::vrel::client
{

// The per-group state of a group function. Entries are kept by the group's
// place in key order; while a grouping runs they are kept by the group's
// creation number instead (new groups only ever append), and the grouping
// puts them in key order once its groups are known. That makes a grouping
// linear in its groups, where inserting at places would be quadratic.
struct groupFuncBaseImple : public fieldNames
{
    _tstring resultName;
    std::vector<int> targetIndexes;
    int resultIndex = -1;
    unsigned short resultLen = 8;
    unsigned char resultType = ft_float;
    unsigned char decimals = 0;
    bool insertFlag = false;
    std::vector<double> numeric;
    std::vector<long long> counts;
    std::vector<std::vector<char>> bytes;
    std::vector<char> nulls;

    // What an earlier grouping left, behind the entries of this one.
    struct leftover
    {
        std::vector<double> numeric;
        std::vector<long long> counts;
        std::vector<std::vector<char>> bytes;
        std::vector<char> nulls;
    };
    leftover held;

    template <class V> static void insertAt(V& v, int index, typename V::value_type x)
    {
        const size_t at = std::min((size_t)std::max(index, 0), v.size());
        v.insert(v.begin() + (long)at, std::move(x));
    }

    void beginGrouping()
    {
        held.numeric.swap(numeric);
        held.counts.swap(counts);
        held.bytes.swap(bytes);
        held.nulls.swap(nulls);
        numeric.clear();
        counts.clear();
        bytes.clear();
        nulls.clear();
    }

    // order[place] is the creation number of the group at that place.
    template <class V> static void arrange(V& v, V& rest, const std::vector<int>& order)
    {
        if (v.size() >= order.size())
        {
            V sorted;
            sorted.reserve(v.size() + rest.size());
            for (int id : order) sorted.push_back(std::move(v[(size_t)id]));
            for (size_t i = order.size(); i < v.size(); ++i) sorted.push_back(std::move(v[i]));
            v.swap(sorted);
        }
        v.insert(v.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
        rest.clear();
    }

    void endGrouping(const std::vector<int>& order)
    {
        arrange(numeric, held.numeric, order);
        arrange(counts, held.counts, order);
        arrange(bytes, held.bytes, order);
        arrange(nulls, held.nulls, order);
    }
};

namespace
{

// What the built-in functions do with one value of a group: their
// doCalcEachkey, and the grouping's own loop for them.
enum class accumulation
{
    none,
    sum,
    count,
    mean,
    lower,
    higher
};

void accumulate(groupFuncBaseImple& m, accumulation kind, size_t i, double v)
{
    switch (kind)
    {
    case accumulation::sum: m.numeric[i] += v; break;
    case accumulation::count: m.numeric[i] += 1; break;
    case accumulation::mean:
        m.numeric[i] += v;
        ++m.counts[i];
        break;
    // The group's first value is the one that comes while its null mark
    // is set.
    case accumulation::lower:
        if (m.nulls[i] || v < m.numeric[i]) m.numeric[i] = v;
        m.insertFlag = false;
        break;
    case accumulation::higher:
        if (m.nulls[i] || v > m.numeric[i]) m.numeric[i] = v;
        m.insertFlag = false;
        break;
    case accumulation::none: break;
    }
}

// The accumulation of a function that the grouping may run itself: one of
// the five numeric functions as they are, without a condition, over fields
// that exist.
accumulation accumulationOf(const groupFuncBase& f, const groupFuncBaseImple& m, int fieldCount)
{
    for (int k : m.targetIndexes)
        if (k < 0 || k >= fieldCount) return accumulation::none;
    const std::type_info& t = typeid(f);
    if (t == typeid(sum)) return accumulation::sum;
    if (t == typeid(count)) return accumulation::count;
    if (t == typeid(avg)) return accumulation::mean;
    if (t == typeid(min)) return accumulation::lower;
    if (t == typeid(max)) return accumulation::higher;
    return accumulation::none;
}

} // namespace

/* ----- groupQuery --------------------------------------------------------------------------- */

fieldNames& groupQueryImple::reset()
{
    functions.clear();
    return fieldNames::reset();
}

groupQuery::groupQuery() : m_imple(new groupQueryImple()) {}

groupQuery::groupQuery(const groupQuery& r) : m_imple(new groupQueryImple(*r.m_imple)) {}

groupQuery& groupQuery::operator=(const groupQuery& r)
{
    if (this != &r) *m_imple = *r.m_imple;
    return *this;
}

groupQuery::~groupQuery() { delete m_imple; }

groupQuery* groupQuery::create() { return new groupQuery(); }

void groupQuery::release() { delete this; }

groupQuery& groupQuery::keyField(const _TCHAR* name, const _TCHAR* name1, const _TCHAR* name2,
                                 const _TCHAR* name3, const _TCHAR* name4, const _TCHAR* name5,
                                 const _TCHAR* name6, const _TCHAR* name7, const _TCHAR* name8,
                                 const _TCHAR* name9, const _TCHAR* name10)
{
    m_imple->keyField(name, name1, name2, name3, name4, name5, name6, name7, name8, name9, name10);
    return *this;
}

groupQuery& groupQuery::addFunction(groupFuncBase* f)
{
    m_imple->functions.push_back(f);
    return *this;
}

groupQuery& groupQuery::reset()
{
    m_imple->reset();
    return *this;
}

const groupFuncBase* groupQuery::getFunction(int index) const { return m_imple->functions[(size_t)index]; }

int groupQuery::functionCount() const { return (int)m_imple->functions.size(); }

namespace
{

bool isIntegerKey(const fielddef& fd)
{
    return (fd.type == ft_integer || fd.type == ft_autoinc || fd.type == ft_uinteger ||
            fd.type == ft_autoIncUnsigned) &&
           (fd.len == 1 || fd.len == 2 || fd.len == 4 || fd.len == 8);
}

// The value of up to two integer keys with their null states. Integers of
// one field are equal exactly when their bytes are; the values are kept so
// that they order as the field comparison orders them (null first, then
// signed or unsigned), with the sign bit flipped for signed ones.
struct integerKey
{
    uint64_t v[2];
    unsigned char nulls;
    bool operator==(const integerKey& r) const { return v[0] == r.v[0] && v[1] == r.v[1] && nulls == r.nulls; }
    bool operator<(const integerKey& r) const
    {
        for (int j = 0; j < 2; ++j)
        {
            const bool a = (nulls >> j) & 1, b = (r.nulls >> j) & 1;
            if (a != b) return a;
            if (v[j] != r.v[j]) return v[j] < r.v[j];
        }
        return false;
    }
    // One mixing: the second value and the null states are spread over the
    // word first, so that equal first values with other seconds part.
    size_t hash() const
    {
        const uint64_t second = (v[1] ^ ((uint64_t)nulls << 56)) * 0x9E3779B97F4A7C15ull;
        return mixHash(v[0] ^ ((second << 32) | (second >> 32)));
    }
};

// How one integer key is read from a record's bytes.
struct integerKeyReader
{
    short index;
    const fielddef* fd;
    unsigned int len;
    bool isSigned;

    integerKeyReader(short n, const fielddef& def)
        : index(n), fd(&def), len(def.len), isSigned(def.type == ft_integer || def.type == ft_autoinc)
    {
    }
};

// The key of a record by its first N keys. A record without blocks reads
// its keys as 0, as its fields read.
template <int N> integerKey integerKeyOf(const memoryRecord* row, const integerKeyReader* keys)
{
    integerKey key{{0, 0}, 0};
    for (int j = 0; j < N; ++j)
    {
        const integerKeyReader& k = keys[j];
        bool null = false;
        const unsigned char* p = row->fieldBytes(k.index, *k.fd, null);
        if (null)
        {
            key.nulls |= (unsigned char)(1u << j);
            continue;
        }
        uint64_t v = 0;
        // Lengths the compiler knows copy without a call.
        if (p) switch (k.len)
            {
            case 1: v = *p; break;
            case 2: memcpy(&v, p, 2); break;
            case 4: memcpy(&v, p, 4); break;
            default: memcpy(&v, p, 8); break;
            }
        if (k.isSigned)
        {
            const unsigned int bits = k.len * 8;
            if (bits < 64 && (v >> (bits - 1)) & 1) v |= ~0ull << bits;
            v ^= 1ull << 63;
        }
        key.v[j] = v;
    }
    return key;
}

// Keys whose values and null states fit one word together: per key, a bit
// that is set for a value, then the value's bits (the sign bit flipped for
// signed ones), the first key highest. The words order as the keys do and
// are equal exactly when the keys are.
struct packedKey
{
    uint64_t v;
    bool operator==(const packedKey& r) const { return v == r.v; }
    size_t hash() const { return mixHash(v); }
};

bool packs(const std::vector<integerKeyReader>& keys)
{
    unsigned int bits = 0;
    for (const integerKeyReader& k : keys) bits += k.len * 8 + 1;
    return bits <= 64;
}

template <int N> packedKey packedKeyOf(const memoryRecord* row, const integerKeyReader* keys)
{
    uint64_t word = 0;
    for (int j = 0; j < N; ++j)
    {
        const integerKeyReader& k = keys[j];
        const unsigned int bits = k.len * 8;
        bool null = false;
        const unsigned char* p = row->fieldBytes(k.index, *k.fd, null);
        uint64_t v = 0;
        if (p && !null) switch (k.len)
            {
            case 1: v = *p; break;
            case 2: memcpy(&v, p, 2); break;
            default: memcpy(&v, p, 4); break;
            }
        if (k.isSigned) v ^= 1ull << (bits - 1);
        word = word << (bits + 1) | (null ? 0 : (1ull << bits | v));
    }
    return packedKey{word};
}

// The creation numbers of distinct keys, in key order. Keys are distinct:
// words that lie close together take their places in a table of the range
// between them; others sort with their numbers beside them, which gives the
// one order without reaching back for each key, fastest as one word each
// (the word above the number) when they lie within 2^32 of each other.
std::vector<int> wordOrder(const std::vector<uint64_t>& words)
{
    uint64_t lo = UINT64_MAX, hi = 0;
    for (uint64_t w : words)
    {
        lo = std::min(lo, w);
        hi = std::max(hi, w);
    }
    std::vector<int> order(words.size());
    if (!words.empty() && hi - lo < 4 * (uint64_t)words.size() + 1024)
    {
        std::vector<int> place((size_t)(hi - lo) + 1, -1);
        for (size_t i = 0; i < words.size(); ++i) place[(size_t)(words[i] - lo)] = (int)i;
        size_t to = 0;
        for (int id : place)
            if (id >= 0) order[to++] = id;
        return order;
    }
    if (hi - lo <= UINT32_MAX)
    {
        std::vector<uint64_t> byKey(words.size());
        for (size_t i = 0; i < byKey.size(); ++i) byKey[i] = (words[i] - lo) << 32 | i;
        std::sort(byKey.begin(), byKey.end());
        for (size_t i = 0; i < order.size(); ++i) order[i] = (int)(uint32_t)byKey[i];
        return order;
    }
    std::vector<std::pair<uint64_t, int>> byKey(words.size());
    for (size_t i = 0; i < byKey.size(); ++i) byKey[i] = {words[i], (int)i};
    std::sort(byKey.begin(), byKey.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < order.size(); ++i) order[i] = byKey[i].second;
    return order;
}

std::vector<int> keyOrder(const std::vector<packedKey>& keys)
{
    std::vector<uint64_t> words(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) words[i] = keys[i].v;
    return wordOrder(words);
}

// Without nulls and second values the first value alone orders the keys.
std::vector<int> keyOrder(const std::vector<integerKey>& keys)
{
    if (std::all_of(keys.begin(), keys.end(), [](const integerKey& k) { return !k.nulls && !k.v[1]; }))
    {
        std::vector<uint64_t> words(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) words[i] = keys[i].v[0];
        return wordOrder(words);
    }
    std::vector<std::pair<integerKey, int>> byKey(keys.size());
    for (size_t i = 0; i < byKey.size(); ++i) byKey[i] = {keys[i], (int)i};
    std::sort(byKey.begin(), byKey.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = byKey[i].second;
    return order;
}

// How a target of the numeric functions is read: straight from the
// record's bytes by the value codecs, as the field's double reading would
// read them, or through the field for the other types.
struct numberReader
{
    enum way : unsigned char
    {
        byField,
        signedInteger,
        unsignedInteger,
        floating
    };
    short index;
    const fielddef* fd;
    way how;

    numberReader(short n, const fielddef& def) : index(n), fd(&def), how(byField)
    {
        const bool plainLen = def.len == 1 || def.len == 2 || def.len == 4 || def.len == 8;
        if ((def.type == ft_integer || def.type == ft_autoinc) && plainLen)
            how = signedInteger;
        else if ((def.type == ft_uinteger || def.type == ft_autoIncUnsigned) && plainLen)
            how = unsignedInteger;
        else if (def.type == ft_float && (def.len == 4 || def.len == 8))
            how = floating;
    }

    __attribute__((noinline)) double readField(const memoryRecord* row, bool& null) const
    {
        const field f = row->fieldUnchecked(index);
        null = f.isNull();
        return null ? 0.0 : f.getFVdbl();
    }

    // The value, 0 when null.
    __attribute__((always_inline)) double read(const memoryRecord* row, bool& null) const
    {
        if (how == byField) return readField(row, null);
        null = false;
        const unsigned char* p = row->fieldBytes(index, *fd, null);
        if (null || !p) return 0.0;
        // The common widths inline; the codecs read the others alike.
        switch (how)
        {
        case signedInteger:
            switch (fd->len)
            {
            case 4: {
                int32_t v;
                memcpy(&v, p, 4);
                return (double)v;
            }
            case 8: {
                int64_t v;
                memcpy(&v, p, 8);
                return (double)v;
            }
            default: return (double)readValue64(fd->type, fd->len, p);
            }
        case unsignedInteger: return (double)(unsigned long long)readValue64(fd->type, fd->len, p);
        default:
            if (fd->len == 8)
            {
                double v;
                memcpy(&v, p, 8);
                return v;
            }
            return readValueDbl(fd->type, fd->len, p);
        }
    }
};

// Negative, 0 or positive: rows a and b by the keys, in order.
int compareKeys(fieldsBase* a, fieldsBase* b, const std::vector<short>& keys)
{
    for (const short& k : keys)
        if (const int c = compareRowsAtField(a, b, k)) return c;
    return 0;
}

} // namespace

// One grouping of one set. Its phases run in the order grouping calls them
// and share what the earlier ones found: the keys, the functions' plan, the
// groups and their order.
class groupQuery::groupRun
{
public:
    groupRun(groupQueryImple& q, groupedSet& rs)
        : m_q(q), m_rs(rs), m_fds(rs.fields()), m_rows(rs.rows()), m_funcs(q.functions), m_n(m_rows.size())
    {
    }

    void resolveKeys();
    void defineResults();
    void planAccumulation();
    void findGroupsByHash();
    void findGroupsBySearch();
    void accumulateGroups();
    void keepFirstRows();
    void writeResults();
    void dropOtherFields();

    // Keys of one or two integer fields are found in a hash table, others
    // in a search tree.
    bool hashed() const { return m_hashed; }

private:
    // The steps of one row of a totalling pass: value is the read target,
    // or -1 for a count of rows.
    struct step
    {
        size_t at;
        long value;
    };

    template <class KeyOf> void hashPass(KeyOf keyOf, const std::vector<integerKeyReader>& keyReaders);
    void total(size_t id, const double* values, const char* nulls);
    void accumulateFromTotals();
    void accumulateByRows(std::vector<char>& prefilled, int& created);
    void attachResults();
    memoryRecord* row(size_t i) const { return static_cast<memoryRecord*>(m_rows[i]); }

    groupQueryImple& m_q;
    groupedSet& m_rs;
    fielddefs& m_fds;
    // The set's rows: all of them until keepFirstRows, the kept ones after.
    const std::vector<fieldsBase*>& m_rows;
    std::vector<groupFuncBase*>& m_funcs;
    const size_t m_n;

    std::vector<short> m_keys;
    int m_ownFields = 0;
    // The block of each result field, its row k's bytes at k times its
    // length.
    std::vector<unsigned char*> m_resultBlocks;
    int m_mostBlocks = -1;
    bool m_resultsRead = false;

    // Per function: what the grouping runs itself (none: the function's own
    // step), and which of the read targets it takes.
    std::vector<accumulation> m_kinds;
    std::vector<numberReader> m_read;
    std::vector<std::vector<size_t>> m_readOf;
    std::vector<char> m_single;
    bool m_hashed = false;
    bool m_totalled = false;
    std::vector<step> m_steps;
    std::vector<size_t> m_base;
    size_t m_stride = 0;
    std::vector<double> m_totals;

    // Groups by creation number, in the order their first rows come.
    std::vector<int> m_groupOf;
    std::vector<fieldsBase*> m_reps;
    std::vector<int> m_order; // creation numbers in key order
};

void groupQuery::groupRun::resolveKeys()
{
    const int nk = m_q.count();
    m_keys.resize((size_t)nk);
    for (int i = 0; i < nk; ++i)
    {
        const int k = m_fds.indexByName(m_q.getValue(i));
        if (k < 0)
        {
            _TCHAR text[256];
            rtl::tcsprintf(text, 256, _T("groupQuery:Invalid key name '%s'."), m_q.getValue(i));
            rtl::throwMessage(text);
        }
        m_keys[(size_t)i] = (short)k;
    }
}

// Result fields are defined at once, so that the next function finds them.
// Their bytes are wanted only in the rows that stay: unless a function reads
// them, those rows alone get them, after the groups are made.
void groupQuery::groupRun::defineResults()
{
    m_ownFields = m_fds.size();
    for (groupFuncBase* f : m_funcs)
    {
        f->init(&m_fds);
        const groupFuncBaseImple& fi = *f->m_imple;
        if (fi.resultIndex == m_fds.size())
        {
            m_rs.defineField(fi.resultName.c_str(), fi.resultType, (short)fi.resultLen, fi.decimals);
        }
    }
    m_resultsRead = std::any_of(m_funcs.begin(), m_funcs.end(),
                                [&](groupFuncBase* f) { return f->readsFieldsFrom(m_fds, m_ownFields); });
    if (m_resultsRead) attachResults();
}

void groupQuery::groupRun::attachResults()
{
    m_resultBlocks = m_rs.attachFields(m_ownFields, m_mostBlocks);
}

// The five numeric functions without a condition are run by the grouping:
// each target is read once a row, whichever of them wants it. When sum,
// count and avg alone are asked for, the pass that finds the groups totals
// them too, all totals of a group side by side. A total is a pair, the sum
// of the values and their number, or a count of rows: m_base[j] names
// function j's. Functions of one target share the pair of that target (each
// adds the same values in the same order); a function of several targets
// keeps a pair of its own, which adds them row by row as the function would.
void groupQuery::groupRun::planAccumulation()
{
    for (groupFuncBase* f : m_funcs)
    {
        const groupFuncBaseImple& fi = *f->m_imple;
        m_kinds.push_back(f->getWheres().empty() ? accumulationOf(*f, fi, m_fds.size()) : accumulation::none);
        m_readOf.emplace_back();
        if (m_kinds.back() == accumulation::none) continue;
        for (int k : fi.targetIndexes)
        {
            const size_t at = (size_t)(std::find_if(m_read.begin(), m_read.end(),
                                                    [&](const numberReader& r) { return r.index == k; }) -
                                       m_read.begin());
            if (at == m_read.size()) m_read.emplace_back((short)k, m_fds[k]);
            m_readOf.back().push_back(at);
        }
    }
    // Whether a function is the only one of its state, so that its entries
    // may be made for all groups at once.
    m_single.resize(m_funcs.size());
    for (size_t j = 0; j < m_funcs.size(); ++j)
        m_single[j] = std::count_if(m_funcs.begin(), m_funcs.end(),
                                    [&](groupFuncBase* f) { return f->m_imple == m_funcs[j]->m_imple; }) == 1;

    const size_t nk = m_keys.size();
    m_hashed = nk >= 1 && nk <= 2 &&
               std::all_of(m_keys.begin(), m_keys.end(), [&](short k) { return isIntegerKey(m_fds[k]); });
    m_totalled = m_hashed && !m_funcs.empty();
    for (size_t j = 0; j < m_funcs.size() && m_totalled; ++j)
    {
        const accumulation k = m_kinds[j];
        m_totalled = m_single[j] && (k == accumulation::sum || k == accumulation::count || k == accumulation::mean);
    }
    m_base.resize(m_funcs.size());
    std::vector<size_t> pairOf(m_read.size(), SIZE_MAX);
    size_t rows = SIZE_MAX;
    for (size_t j = 0; j < m_funcs.size() && m_totalled; ++j)
    {
        const std::vector<size_t>& r = m_readOf[j];
        size_t* shared = m_kinds[j] == accumulation::count && r.empty() ? &rows
                         : r.size() == 1                               ? &pairOf[r[0]]
                                                                       : nullptr;
        if (shared && *shared != SIZE_MAX)
        {
            m_base[j] = *shared;
            continue;
        }
        m_base[j] = m_stride;
        if (shared) *shared = m_stride;
        if (shared == &rows)
        {
            m_steps.push_back(step{m_stride, -1});
            m_stride += 1;
            continue;
        }
        for (size_t v : r) m_steps.push_back(step{m_stride, (long)v});
        m_stride += 2;
    }
    // A pass that totals needs each row's group only a few rows on.
    m_groupOf.resize(m_totalled ? 0 : m_n);
}

// Adds one row's values to the totals of group id.
inline void groupQuery::groupRun::total(size_t id, const double* values, const char* nulls)
{
    // Without totals there is no entry to index.
    if (m_steps.empty()) return;
    double* t = &m_totals[id * m_stride];
    for (const step& s : m_steps)
    {
        double* own = t + s.at;
        if (s.value < 0)
            *own += 1;
        else if (!nulls[s.value])
        {
            own[0] += values[s.value];
            own[1] += 1;
        }
    }
}

// The groups of one or two integer keys through a hash table, each key read
// as one word where the keys fit one, as one or two values otherwise. When
// the plan totals, this pass also adds up the totals that
// accumulateFromTotals hands to the functions.
void groupQuery::groupRun::findGroupsByHash()
{
    std::vector<integerKeyReader> keyReaders;
    for (short k : m_keys) keyReaders.emplace_back(k, m_fds[k]);
    const size_t nk = m_keys.size();
    typedef const integerKeyReader* readers;
    if (packs(keyReaders) && nk == 1)
        hashPass([](const memoryRecord* row, readers k) { return packedKeyOf<1>(row, k); }, keyReaders);
    else if (packs(keyReaders))
        hashPass([](const memoryRecord* row, readers k) { return packedKeyOf<2>(row, k); }, keyReaders);
    else if (nk == 1)
        hashPass([](const memoryRecord* row, readers k) { return integerKeyOf<1>(row, k); }, keyReaders);
    else
        hashPass([](const memoryRecord* row, readers k) { return integerKeyOf<2>(row, k); }, keyReaders);
}

// The pass over the rows with keys of one kind: each row's group, or, when
// the pass totals, its values added to its group's totals.
template <class KeyOf>
void groupQuery::groupRun::hashPass(KeyOf keyOf, const std::vector<integerKeyReader>& keyReaders)
{
    const std::vector<fieldsBase*>& rows = m_rows;
    const size_t n = m_n;
    const bool totalled = m_totalled;
    const size_t stride = m_stride;
    std::vector<fieldsBase*>& reps = m_reps;
    std::vector<int>& groupOf = m_groupOf;
    std::vector<double>& totals = m_totals;
    const std::vector<numberReader>& read = m_read;

    using key = decltype(keyOf(row(0), keyReaders.data()));
    // Room for one group in eight rows from the start: growing the table
    // step by step rehashes it and fills fresh memory each time, which costs
    // more than filling this once.
    const size_t expected = std::max<size_t>(n / 8, 1);
    keyIndex<key> ids(expected);
    std::vector<key> groupKeys;
    groupKeys.reserve(expected);
    reps.reserve(expected);
    totals.reserve(expected * stride);
    // Keys a little ahead of their lookups, whose slots are fetched
    // meanwhile; totals a little after, their group's fetched meanwhile.
    const size_t ahead = 16, after = totalled ? 8 : 0, span = 32;
    std::vector<key> window(ahead);
    std::vector<size_t> hashes(ahead);
    const size_t nr = totalled ? read.size() : 0;
    std::vector<double> values(span * nr);
    std::vector<char> nulls(span * nr);
    std::vector<int> pending(span);
    for (size_t i = 0; i < n + ahead + after; ++i)
    {
        if (i >= ahead + after)
        {
            const size_t at = (i - ahead - after) % span;
            total((size_t)pending[at], values.data() + at * nr, nulls.data() + at * nr);
        }
        // Row i - ahead leaves the slot of the window that row i takes.
        const size_t w = i % ahead;
        if (i >= ahead && i - ahead < n)
        {
            const size_t at = i - ahead;
            bool fresh;
            const int id = ids.insert(window[w], hashes[w], (int)reps.size(), fresh);
            if (totalled)
                pending[at % span] = id;
            else
                groupOf[at] = id;
            if (fresh)
            {
                reps.push_back(rows[at]);
                groupKeys.push_back(window[w]);
                if (totalled) totals.resize(totals.size() + stride, 0.0);
            }
            else if (totalled)
            {
                // A group's totals may cross a cache line.
                __builtin_prefetch(&totals[(size_t)id * stride]);
                __builtin_prefetch(&totals[(size_t)id * stride + stride - 1]);
            }
        }
        if (i < n)
        {
            if (i + 2 * ahead < n) __builtin_prefetch(rows[i + 2 * ahead]);
            const memoryRecord* row = static_cast<const memoryRecord*>(rows[i]);
            window[w] = keyOf(row, keyReaders.data());
            hashes[w] = window[w].hash();
            ids.prefetch(hashes[w]);
            for (size_t r = 0; r < nr; ++r)
            {
                bool null;
                values[(i % span) * nr + r] = read[r].read(row, null);
                nulls[(i % span) * nr + r] = null;
            }
        }
    }
    m_order = keyOrder(groupKeys);
}

// A search tree of groups ordered by their first rows; -1 stands for the row
// being placed.
void groupQuery::groupRun::findGroupsBySearch()
{
    fieldsBase* probe = nullptr;
    auto rowOf = [&](int id) { return id < 0 ? probe : m_reps[(size_t)id]; };
    auto less = [&](int a, int b) { return compareKeys(rowOf(a), rowOf(b), m_keys) < 0; };
    std::set<int, decltype(less)> groups(less);
    for (size_t i = 0; i < m_n; ++i)
    {
        probe = m_rows[i];
        auto it = groups.find(-1);
        if (it != groups.end())
        {
            m_groupOf[i] = *it;
            continue;
        }
        m_groupOf[i] = (int)m_reps.size();
        m_reps.push_back(probe);
        groups.insert(m_groupOf[i]);
    }
    m_order.assign(groups.begin(), groups.end());
}

// The functions' results of every group, by creation number, then put in
// key order. A function that throws leaves each state as if the groups not
// yet reached had never been made, and the result fields attached.
void groupQuery::groupRun::accumulateGroups()
{
    // Each function once, even when the query lists it twice.
    std::vector<groupFuncBaseImple*> states;
    std::unordered_set<groupFuncBaseImple*> seen;
    for (groupFuncBase* f : m_funcs)
        if (seen.insert(f->m_imple).second) states.push_back(f->m_imple);
    for (groupFuncBaseImple* s : states) s->beginGrouping();
    int created = 0;
    std::vector<char> prefilled(m_funcs.size());
    try
    {
        if (m_totalled)
        {
            accumulateFromTotals();
            created = (int)m_reps.size();
        }
        else
            accumulateByRows(prefilled, created);
    }
    catch (...)
    {
        // Entries of groups not yet reached go, as if never made.
        for (size_t j = 0; j < m_funcs.size(); ++j)
            if (prefilled[j])
            {
                groupFuncBaseImple& fi = *m_funcs[j]->m_imple;
                fi.numeric.resize(std::min(fi.numeric.size(), (size_t)created));
                fi.nulls.resize(std::min(fi.nulls.size(), (size_t)created));
                fi.counts.resize(std::min(fi.counts.size(), (size_t)created));
            }
        for (groupFuncBaseImple* s : states) s->endGrouping(std::vector<int>());
        if (!m_resultsRead) attachResults();
        throw;
    }
    for (groupFuncBaseImple* s : states) s->endGrouping(m_order);
}

// The fast accumulation: the pass that found the groups totalled them; each
// function takes its entries from the totals.
void groupQuery::groupRun::accumulateFromTotals()
{
    const size_t groupCount = m_reps.size();
    for (size_t j = 0; j < m_funcs.size(); ++j)
    {
        groupFuncBaseImple& fi = *m_funcs[j]->m_imple;
        fi.numeric.resize(groupCount);
        fi.nulls.assign(groupCount, 0);
        if (m_kinds[j] == accumulation::mean) fi.counts.resize(groupCount);
        const bool rows = m_kinds[j] == accumulation::count && m_readOf[j].empty();
        for (size_t g = 0; g < groupCount; ++g)
        {
            const double* t = &m_totals[g * m_stride + m_base[j]];
            if (rows)
                fi.numeric[g] = t[0];
            else if (m_kinds[j] == accumulation::count)
                fi.numeric[g] = t[1];
            else
            {
                fi.numeric[g] = t[0];
                fi.nulls[g] = t[1] == 0;
                if (m_kinds[j] == accumulation::mean) fi.counts[g] = (long long)t[1];
            }
        }
        fi.insertFlag = true;
    }
}

// The plain accumulation: a pass over the rows in their order, each function
// given the row for its group. prefilled marks the functions whose entries
// were made for all groups at once; created counts the groups reached.
void groupQuery::groupRun::accumulateByRows(std::vector<char>& prefilled, int& created)
{
    const std::vector<groupFuncBase*>& funcs = m_funcs;
    const std::vector<accumulation>& kinds = m_kinds;
    const std::vector<std::vector<size_t>>& readOf = m_readOf;
    const std::vector<numberReader>& read = m_read;
    const std::vector<int>& groupOf = m_groupOf;
    const size_t n = m_n;

    // The groups are known: a function the query lists once starts with the
    // entries of all of them, as making each group in turn would leave them
    // (a function listed twice makes its entries twice).
    const size_t groupCount = m_reps.size();
    for (size_t j = 0; j < funcs.size(); ++j)
    {
        groupFuncBaseImple& fi = *funcs[j]->m_imple;
        if (kinds[j] == accumulation::none || !m_single[j]) continue;
        prefilled[j] = 1;
        fi.numeric.assign(groupCount, 0.0);
        fi.nulls.assign(groupCount, kinds[j] == accumulation::count ? 0 : 1);
        if (kinds[j] == accumulation::mean) fi.counts.assign(groupCount, 0);
    }
    std::vector<double> values(read.size());
    std::vector<char> nulls(read.size());
    const size_t ahead = 8;
    for (size_t i = 0; i < n; ++i)
    {
        // The results of a group lie anywhere in their vectors: those of a
        // row a little ahead are fetched meanwhile (a group not yet made lies
        // past the end, which prefetching does not mind).
        if (i + ahead < n)
        {
            const size_t g = (size_t)groupOf[i + ahead];
            for (size_t j = 0; j < funcs.size(); ++j)
                if (kinds[j] != accumulation::none && g < funcs[j]->m_imple->numeric.size())
                {
                    __builtin_prefetch(&funcs[j]->m_imple->numeric[g]);
                    if (kinds[j] == accumulation::mean) __builtin_prefetch(&funcs[j]->m_imple->counts[g]);
                }
        }
        memoryRecord* row = this->row(i);
        const int group = groupOf[i];
        const bool isNew = group == created;
        if (isNew) ++created;
        for (size_t r = 0; r < read.size(); ++r)
        {
            bool null;
            values[r] = read[r].read(row, null);
            nulls[r] = null;
        }
        for (size_t j = 0; j < funcs.size(); ++j)
        {
            groupFuncBase* f = funcs[j];
            if (kinds[j] == accumulation::none)
            {
                fieldsBase* const r = row;
                (*f)(r, group, isNew);
                continue;
            }
            groupFuncBaseImple& fi = *f->m_imple;
            if (isNew)
            {
                if (prefilled[j])
                    fi.insertFlag = true;
                else
                    f->initResultVariable(group);
            }
            if (readOf[j].empty() && kinds[j] == accumulation::count)
                accumulate(fi, accumulation::count, (size_t)group, 0.0);
            for (size_t r : readOf[j])
                if (!nulls[r])
                {
                    accumulate(fi, kinds[j], (size_t)group, values[r]);
                    fi.nulls[(size_t)group] = 0;
                }
        }
    }
}

// The set keeps the first row of each group, in key order, and releases
// the others. The blocks the kept rows hold are counted for the result
// blocks.
void groupQuery::groupRun::keepFirstRows()
{
    m_mostBlocks = std::max(m_mostBlocks, m_rs.keepRows(m_reps, m_order));
}

// Each kept row gets its group's results.
void groupQuery::groupRun::writeResults()
{
    if (!m_resultsRead) attachResults();
    fielddefs& fds = m_fds;
    const std::vector<groupFuncBase*>& funcs = m_funcs;
    // Float results into fields appended for the rows that stay are stored
    // straight into their blocks, as the field's double assignment would.
    std::vector<unsigned char*> direct;
    for (groupFuncBase* f : funcs)
    {
        const int ri = f->m_imple->resultIndex;
        const bool straight = !m_resultsRead && ri >= m_ownFields && fds.checkIndex(ri) &&
                              f->m_imple->resultType == ft_float && fds[ri].type == ft_float && fds[ri].len == 8;
        direct.push_back(straight ? m_resultBlocks[(size_t)(ri - m_ownFields)] : nullptr);
    }
    // Of the functions writing one field the one listed last decides it,
    // value or null: an earlier one's null mark would hide a later value.
    std::vector<char> decides(funcs.size(), 1);
    for (size_t j = 0; j < funcs.size(); ++j)
        for (size_t k = j + 1; k < funcs.size() && decides[j]; ++k)
            decides[j] = funcs[k]->m_imple->resultIndex != funcs[j]->m_imple->resultIndex;
    for (size_t place = 0; place < m_order.size(); ++place)
    {
        fieldsBase* row = m_rows[place];
        for (size_t j = 0; j < funcs.size(); ++j)
        {
            if (!decides[j]) continue;
            groupFuncBase* f = funcs[j];
            const groupFuncBaseImple& fi = *f->m_imple;
            const short ri = (short)fi.resultIndex;
            if (direct[j] && !f->isNull((int)place))
            {
                const double d = f->numericResult((int)place);
                memcpy(direct[j] + place * 8, &d, 8);
                fds[ri].setChanged(true);
                continue;
            }
            if (!fds.checkIndex(ri)) continue;
            field to = row->fieldUnchecked(ri);
            if (f->isNull((int)place))
            {
                // A field with a null bit of its own reads null by it; the
                // block of a field without one is marked, which would take
                // every other field of that block along.
                if (to.def()->isNullable() && to.def()->nullByteCount)
                    to.setNull(true);
                else
                    row->setInvalidFlags(row->invalidFlags() | (1u << (row->memoryBlockIndex(ri) + 1)));
                row->setInvalidFlags(row->invalidFlags() | 1u);
            }
            else if (fi.resultType == ft_float)
                to = f->numericResult((int)place);
            else
            {
                // The group's first row may hold a null there.
                to.setNull(false);
                memcpy(to.ptr(), f->stringResult((int)place), std::min(fi.resultLen, to.len()));
            }
        }
    }
}

// The set keeps the key fields and the result fields.
void groupQuery::groupRun::dropOtherFields()
{
    std::vector<bool> results((size_t)m_fds.size());
    for (groupFuncBase* f : m_funcs)
        if (m_fds.checkIndex(f->m_imple->resultIndex)) results[(size_t)f->m_imple->resultIndex] = true;
    const int nk = (int)m_keys.size();
    for (int i = m_fds.size() - 1; i >= 0; --i)
    {
        if (results[(size_t)i]) continue;
        const _tstring name = m_fds[i].name();
        bool isKey = false;
        for (int k = 0; k < nk && !isKey; ++k) isKey = name == m_q.getValue(k);
        if (!isKey) m_rs.removeField(i);
    }
}

void groupQuery::grouping(groupedSet& rs)
{
    groupRun run(*m_imple, rs);
    run.resolveKeys();
    run.defineResults();
    run.planAccumulation();
    if (run.hashed())
        run.findGroupsByHash();
    else
        run.findGroupsBySearch();
    run.accumulateGroups();
    run.keepFirstRows();
    run.writeResults();
    run.dropOtherFields();
}

/* ----- groupFuncBase ------------------------------------------------------------------------ */

bool groupFuncBase::readsFieldsFrom(const fielddefs& fds, int from) const
{
    for (int k : m_imple->targetIndexes)
        if (k >= from) return true;
    const std::vector<_tstring>& w = getWheres();
    for (size_t i = 0; i < w.size(); i += 4)
    {
        if (fds.indexByName(w[i]) >= from) return true;
        // A value "[name]" names a field too.
        if (i + 2 < w.size() && w[i + 2].size() >= 2 && w[i + 2][0] == _T('['))
            if (fds.indexByName(w[i + 2].substr(1, w[i + 2].size() - 2)) >= from) return true;
    }
    return false;
}

groupFuncBase::groupFuncBase() : m_imple(new groupFuncBaseImple()) {}

groupFuncBase::groupFuncBase(const fieldNames& targetNames, const _TCHAR* resultName)
    : m_imple(new groupFuncBaseImple())
{
    static_cast<fieldNames&>(*m_imple) = targetNames;
    setResultName(resultName);
    if (m_imple->resultName.empty() && m_imple->count()) m_imple->resultName = m_imple->getValue(0);
}

groupFuncBase::groupFuncBase(const groupFuncBase& r) : recordsetQuery(r), m_imple(new groupFuncBaseImple(*r.m_imple))
{
    m_imple->targetIndexes.clear();
}

groupFuncBase& groupFuncBase::operator=(const groupFuncBase& r)
{
    if (this == &r) return *this;
    recordsetQuery::operator=(r);
    *m_imple = *r.m_imple;
    m_imple->targetIndexes.clear();
    return *this;
}

groupFuncBase::~groupFuncBase() { delete m_imple; }

fieldNames& groupFuncBase::targetNames() const { return *m_imple; }

const _TCHAR* groupFuncBase::resultName() const { return m_imple->resultName.c_str(); }

void groupFuncBase::setResultName(const _TCHAR* v) { m_imple->resultName = v ? v : _T(""); }

int groupFuncBase::resultKey() const { return m_imple->resultIndex; }

bool groupFuncBase::isNull(int group) const
{
    return group >= 0 && (size_t)group < m_imple->nulls.size() && m_imple->nulls[(size_t)group];
}

unsigned char groupFuncBase::decimals() const { return m_imple->decimals; }

void groupFuncBase::reset()
{
    recordsetQuery::operator=(recordsetQuery());
    doReset();
}

void groupFuncBase::init(const fielddefs* fds) { doInit(fds); }

bool groupFuncBase::insertFlag() const { return m_imple->insertFlag; }

void groupFuncBase::clearInsertFlag() { m_imple->insertFlag = false; }

void groupFuncBase::operator()(fieldsBase* const& row, int index, bool isNewGroup)
{
    if (isNewGroup) initResultVariable(index);
    if (getWheres().empty() || match(row)) doCalc(row, index);
}

const char* groupFuncBase::stringResult(int group) const { return m_imple->bytes[(size_t)group].data(); }

unsigned short groupFuncBase::resultLen() const { return m_imple->resultLen; }

unsigned char groupFuncBase::resultType() const { return m_imple->resultType; }

void groupFuncBase::initResultVariable(int index)
{
    groupFuncBaseImple& m = *m_imple;
    if (m.resultType == ft_float)
        m.insertAt(m.numeric, index, 0.0);
    else
        m.insertAt(m.bytes, index, std::vector<char>(m.resultLen, 0));
    m.insertAt(m.nulls, index, (char)1);
    m.insertFlag = true;
}

void groupFuncBase::doCalcEachkey(const field&, int) {}

void groupFuncBase::doCalc(fieldsBase* const& row, int index)
{
    for (int k : m_imple->targetIndexes)
    {
        const field f = (*row)[(short)k];
        if (f.isNull()) continue;
        doCalcEachkey(f, index);
        m_imple->nulls[(size_t)index] = 0;
    }
}

void groupFuncBase::doReset()
{
    m_imple->numeric.clear();
    m_imple->counts.clear();
    m_imple->bytes.clear();
}

void groupFuncBase::doInit(const fielddefs* fds)
{
    groupFuncBaseImple& m = *m_imple;
    if (!getWheres().empty()) recordsetQuery::init(fds);
    m.targetIndexes.clear();
    for (int i = 0; i < m.count(); ++i)
    {
        const _TCHAR* name = m.getValue(i);
        const int k = name[0] ? fds->indexByName(name) : -1;
        m.targetIndexes.push_back(k);
        if (k >= 0) m.decimals = std::max(m.decimals, (*fds)[k].decimals);
    }
    const int r = fds->indexByName(m.resultName);
    m.resultIndex = r < 0 ? fds->size() : r;
}

double groupFuncBase::numericResult(int index) const { return m_imple->numeric[(size_t)index]; }

/* ----- the seven functions -------------------------------------------------------------------- */

sum::sum(const fieldNames& targetNames, const _TCHAR* resultName) : groupFuncBase(targetNames, resultName) {}

void sum::doCalcEachkey(const field& fd, int index)
{
    accumulate(imple(), accumulation::sum, (size_t)index, fd.getFVdbl());
}

groupFuncBase* sum::clone() { return new sum(*this); }

sum* sum::create(const fieldNames& targetNames, const _TCHAR* resultName) { return new sum(targetNames, resultName); }

count::count(const _TCHAR* resultName) { setResultName(resultName); }

count::count(const fieldNames& targetNames, const _TCHAR* resultName) : groupFuncBase(targetNames, resultName) {}

void count::initResultVariable(int index)
{
    groupFuncBase::initResultVariable(index);
    imple().nulls[(size_t)index] = 0;
}

void count::doCalcEachkey(const field&, int index) { accumulate(imple(), accumulation::count, (size_t)index, 0.0); }

void count::doCalc(fieldsBase* const& row, int index)
{
    if (imple().count() == 0)
        accumulate(imple(), accumulation::count, (size_t)index, 0.0);
    else
        groupFuncBase::doCalc(row, index);
}

groupFuncBase* count::clone() { return new count(*this); }

count* count::create(const _TCHAR* resultName) { return new count(resultName); }

count* count::create(const fieldNames& targetNames, const _TCHAR* resultName)
{
    return new count(targetNames, resultName);
}

avg::avg() { imple().decimals = 4; }

avg::avg(const fieldNames& targetNames, const _TCHAR* resultName) : groupFuncBase(targetNames, resultName)
{
    imple().decimals = 4;
}

void avg::initResultVariable(int index)
{
    groupFuncBase::initResultVariable(index);
    imple().insertAt(imple().counts, index, 0LL);
}

void avg::doCalcEachkey(const field& fd, int index)
{
    accumulate(imple(), accumulation::mean, (size_t)index, fd.getFVdbl());
}

double avg::numericResult(int index) const
{
    const long long c = imple().counts[(size_t)index];
    return c ? imple().numeric[(size_t)index] / (double)c : 0.0;
}

groupFuncBase* avg::clone() { return new avg(*this); }

avg* avg::create(const fieldNames& targetNames, const _TCHAR* resultName) { return new avg(targetNames, resultName); }

min::min(const fieldNames& targetNames, const _TCHAR* resultName) : groupFuncBase(targetNames, resultName) {}

void min::doCalcEachkey(const field& fd, int index)
{
    accumulate(imple(), accumulation::lower, (size_t)index, fd.getFVdbl());
}

groupFuncBase* min::clone() { return new min(*this); }

min* min::create(const fieldNames& targetNames, const _TCHAR* resultName) { return new min(targetNames, resultName); }

max::max(const fieldNames& targetNames, const _TCHAR* resultName) : groupFuncBase(targetNames, resultName) {}

void max::doCalcEachkey(const field& fd, int index)
{
    accumulate(imple(), accumulation::higher, (size_t)index, fd.getFVdbl());
}

groupFuncBase* max::clone() { return new max(*this); }

max* max::create(const fieldNames& targetNames, const _TCHAR* resultName) { return new max(targetNames, resultName); }

last::last(const fieldNames& targetNames, const _TCHAR* resultName) : groupFuncBase(targetNames, resultName) {}

namespace
{

// String types whose stored bytes a first or last value keeps as they are.
bool keepsStoredBytes(unsigned char t)
{
    switch (t)
    {
    case ft_string:
    case ft_lstring:
    case ft_zstring:
    case ft_note:
    case ft_wstring:
    case ft_wzstring:
    case ft_myvarchar:
    case ft_myvarbinary:
    case ft_mywvarchar:
    case ft_mywvarbinary:
    case ft_mychar:
    case ft_mywchar: return true;
    default: return false;
    }
}

} // namespace

void last::doInit(const fielddefs* fds)
{
    groupFuncBase::doInit(fds);
    groupFuncBaseImple& m = imple();
    const int k = m.targetIndexes.empty() ? -1 : m.targetIndexes[0];
    if (k >= 0 && keepsStoredBytes((*fds)[k].type))
    {
        m.resultType = (*fds)[k].type;
        m.resultLen = (*fds)[k].len;
    }
    else
    {
        m.resultType = ft_float;
        m.resultLen = 8;
    }
}

void last::storeValue(fieldsBase* const& row, int index)
{
    groupFuncBaseImple& m = imple();
    const field f = (*row)[(short)m.targetIndexes[0]];
    if (f.isNull()) return;
    if (m.resultType == ft_float)
        m.numeric[(size_t)index] = f.getFVdbl();
    else
    {
        std::vector<char>& to = m.bytes[(size_t)index];
        memcpy(to.data(), f.ptr(), std::min<size_t>(to.size(), f.len()));
    }
    m.nulls[(size_t)index] = 0;
    clearInsertFlag();
}

void last::doCalc(fieldsBase* const& row, int index)
{
    if (!imple().targetIndexes.empty()) storeValue(row, index);
}

groupFuncBase* last::clone() { return new last(*this); }

last* last::create(const fieldNames& targetNames, const _TCHAR* resultName) { return new last(targetNames, resultName); }

first::first(const fieldNames& targetNames, const _TCHAR* resultName) : last(targetNames, resultName) {}

void first::doCalc(fieldsBase* const& row, int index)
{
    if (!imple().targetIndexes.empty() && imple().nulls[(size_t)index]) storeValue(row, index);
}

groupFuncBase* first::clone() { return new first(*this); }

first* first::create(const fieldNames& targetNames, const _TCHAR* resultName) { return new first(targetNames, resultName); }

} // namespace zelk::db::protocol::vrel::client
