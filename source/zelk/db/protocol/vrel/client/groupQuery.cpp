#include "groupQuery.h"

#include "memoryRecord.h"
#include "recordset.h"
#include "recordsetImple.h"

#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/strutil.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>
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
           fd.len <= 8;
}

// The value of up to two integer keys with their null states: integers of
// one field are equal exactly when their bytes are.
struct integerKey
{
    uint64_t v[2];
    unsigned char nulls;
    bool operator==(const integerKey& r) const { return v[0] == r.v[0] && v[1] == r.v[1] && nulls == r.nulls; }
};

struct integerKeyHash
{
    size_t operator()(const integerKey& k) const
    {
        uint64_t h = k.v[0] * 0x9E3779B97F4A7C15ull;
        h ^= (k.v[1] + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2)) * 0xC2B2AE3D27D4EB4Full;
        return (size_t)(h ^ (h >> 29) ^ k.nulls);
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

void groupQuery::grouping(recordsetImple& rs)
{
    fielddefs& fds = *rs.m_fds;
    const int nk = m_imple->count();
    std::vector<short> keys((size_t)nk);
    for (int i = 0; i < nk; ++i)
    {
        const int k = fds.indexByName(m_imple->getValue(i));
        if (k < 0)
        {
            _TCHAR text[256];
            rtl::tcsprintf(text, 256, _T("groupQuery:Invalid key name '%s'."), m_imple->getValue(i));
            rtl::throwMessage(text);
        }
        keys[(size_t)i] = (short)k;
    }

    std::vector<groupFuncBase*>& funcs = m_imple->functions;
    for (groupFuncBase* f : funcs)
    {
        f->init(&fds);
        const groupFuncBaseImple& fi = *f->m_imple;
        if (fi.resultIndex == fds.size())
            rs.appendField(fi.resultName.c_str(), fi.resultType, (short)fi.resultLen, fi.decimals);
    }

    // Groups by creation number, in the order their first rows come.
    const size_t n = rs.size();
    std::vector<int> groupOf(n);
    std::vector<fieldsBase*> reps;
    std::vector<int> order; // creation numbers in key order
    const bool hashed =
        nk >= 1 && nk <= 2 && std::all_of(keys.begin(), keys.end(), [&](short k) { return isIntegerKey(fds[k]); });
    if (hashed)
    {
        std::unordered_map<integerKey, int, integerKeyHash> ids;
        ids.reserve(std::min<size_t>(n, 1u << 20));
        for (size_t i = 0; i < n; ++i)
        {
            fieldsBase* row = rs.m_recordset[i];
            integerKey key{{0, 0}, 0};
            for (int j = 0; j < nk; ++j)
            {
                const field f = row->fieldUnchecked(keys[(size_t)j]);
                if (f.isNull())
                    key.nulls |= (unsigned char)(1u << j);
                else
                    memcpy(&key.v[j], f.ptr(), f.len());
            }
            auto [it, fresh] = ids.try_emplace(key, (int)reps.size());
            if (fresh) reps.push_back(row);
            groupOf[i] = it->second;
        }
        order.resize(reps.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = (int)i;
        std::sort(order.begin(), order.end(),
                  [&](int a, int b) { return compareKeys(reps[(size_t)a], reps[(size_t)b], keys) < 0; });
    }
    else
    {
        // A search tree of groups ordered by their first rows; -1 stands for
        // the row being placed.
        fieldsBase* probe = nullptr;
        auto rowOf = [&](int id) { return id < 0 ? probe : reps[(size_t)id]; };
        auto less = [&](int a, int b) { return compareKeys(rowOf(a), rowOf(b), keys) < 0; };
        std::set<int, decltype(less)> groups(less);
        for (size_t i = 0; i < n; ++i)
        {
            probe = rs.m_recordset[i];
            auto it = groups.find(-1);
            if (it != groups.end())
            {
                groupOf[i] = *it;
                continue;
            }
            groupOf[i] = (int)reps.size();
            reps.push_back(probe);
            groups.insert(groupOf[i]);
        }
        order.assign(groups.begin(), groups.end());
    }

    // Each function once, even when the query lists it twice.
    std::vector<groupFuncBaseImple*> states;
    std::unordered_set<groupFuncBaseImple*> seen;
    for (groupFuncBase* f : funcs)
        if (seen.insert(f->m_imple).second) states.push_back(f->m_imple);
    for (groupFuncBaseImple* s : states) s->beginGrouping();
    try
    {
        int created = 0;
        for (size_t i = 0; i < n; ++i)
        {
            const bool isNew = groupOf[i] == created;
            if (isNew) ++created;
            for (groupFuncBase* f : funcs) (*f)(rs.m_recordset[i], groupOf[i], isNew);
        }
    }
    catch (...)
    {
        for (groupFuncBaseImple* s : states) s->endGrouping(std::vector<int>());
        throw;
    }
    for (groupFuncBaseImple* s : states) s->endGrouping(order);

    // The sharing copy keeps every row until the groups have their first
    // rows back; the others go with it.
    recordsetImple keep(rs, recordsetImple::sharing{});
    rs.clearRecords();
    rs.m_recordset.reserve(order.size());
    for (size_t place = 0; place < order.size(); ++place)
    {
        memoryRecord* row = static_cast<memoryRecord*>(reps[(size_t)order[place]]);
        for (groupFuncBase* f : funcs)
        {
            const groupFuncBaseImple& fi = *f->m_imple;
            const short ri = (short)fi.resultIndex;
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
                memcpy(to.ptr(), f->stringResult((int)place), std::min(fi.resultLen, to.len()));
        }
        row->addref();
        rs.m_recordset.push_back(row);
    }

    std::vector<bool> results((size_t)fds.size());
    for (groupFuncBase* f : funcs)
        if (fds.checkIndex(f->m_imple->resultIndex)) results[(size_t)f->m_imple->resultIndex] = true;
    for (int i = fds.size() - 1; i >= 0; --i)
    {
        if (results[(size_t)i]) continue;
        const _tstring name = fds[i].name();
        bool isKey = false;
        for (int k = 0; k < nk && !isKey; ++k) isKey = name == m_imple->getValue(k);
        if (!isKey) rs.removeField(i);
    }
}

/* ----- groupFuncBase ------------------------------------------------------------------------ */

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

void sum::doCalcEachkey(const field& fd, int index) { imple().numeric[(size_t)index] += fd.getFVdbl(); }

groupFuncBase* sum::clone() { return new sum(*this); }

sum* sum::create(const fieldNames& targetNames, const _TCHAR* resultName) { return new sum(targetNames, resultName); }

count::count(const _TCHAR* resultName) { setResultName(resultName); }

count::count(const fieldNames& targetNames, const _TCHAR* resultName) : groupFuncBase(targetNames, resultName) {}

void count::initResultVariable(int index)
{
    groupFuncBase::initResultVariable(index);
    imple().nulls[(size_t)index] = 0;
}

void count::doCalcEachkey(const field&, int index) { imple().numeric[(size_t)index] += 1; }

void count::doCalc(fieldsBase* const& row, int index)
{
    if (imple().count() == 0)
        imple().numeric[(size_t)index] += 1;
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
    imple().numeric[(size_t)index] += fd.getFVdbl();
    ++imple().counts[(size_t)index];
}

double avg::numericResult(int index) const
{
    const long long c = imple().counts[(size_t)index];
    return c ? imple().numeric[(size_t)index] / (double)c : 0.0;
}

groupFuncBase* avg::clone() { return new avg(*this); }

avg* avg::create(const fieldNames& targetNames, const _TCHAR* resultName) { return new avg(targetNames, resultName); }

min::min(const fieldNames& targetNames, const _TCHAR* resultName) : groupFuncBase(targetNames, resultName) {}

// The group's first value is the one that comes while its null mark is set.
void min::doCalcEachkey(const field& fd, int index)
{
    const double v = fd.getFVdbl();
    double& r = imple().numeric[(size_t)index];
    if (imple().nulls[(size_t)index] || v < r) r = v;
    clearInsertFlag();
}

groupFuncBase* min::clone() { return new min(*this); }

min* min::create(const fieldNames& targetNames, const _TCHAR* resultName) { return new min(targetNames, resultName); }

max::max(const fieldNames& targetNames, const _TCHAR* resultName) : groupFuncBase(targetNames, resultName) {}

void max::doCalcEachkey(const field& fd, int index)
{
    const double v = fd.getFVdbl();
    double& r = imple().numeric[(size_t)index];
    if (imple().nulls[(size_t)index] || v > r) r = v;
    clearInsertFlag();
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

/* ----- recordset::groupBy --------------------------------------------------------------------- */

recordset& recordset::groupBy(groupQuery& q)
{
    if (size()) q.grouping(*m_imple);
    return *this;
}

} // namespace zelk::db::protocol::vrel::client
