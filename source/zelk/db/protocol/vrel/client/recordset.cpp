#include "recordset.h"

#include "keyIndex.h"
#include "recordsetImple.h"
#include "recordsetQuery.h"

#include <zelk/db/protocol/vrel/blobData.h>
#include <zelk/db/protocol/vrel/charsets.h>
#include <zelk/db/protocol/vrel/compare.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/rtl/exception.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_set>

namespace zelk::db::protocol::vrel::client
{

namespace
{

struct releaseDefs
{
    void operator()(fielddefs* p) const
    {
        if (p) p->release();
    }
};

struct releaseBlock
{
    void operator()(autoMemory* p) const
    {
        if (p) p->release();
    }
};

// Holds one reference on an array of views while rows take theirs, so that
// views no row took go with it, also when attaching throws.
struct viewArray
{
    autoMemory* views;
    explicit viewArray(int n) : views(autoMemory::create(n)) { views->addref(); }
    ~viewArray() { views->release(); }
    viewArray(const viewArray&) = delete;
    viewArray& operator=(const viewArray&) = delete;
};

// The blocks of a list by address, to find the block that holds a byte.
class blockFinder
{
    struct range
    {
        const unsigned char* start;
        const unsigned char* end; // the owner's extra byte included
        size_t index;
    };
    std::vector<range> m_ranges;

public:
    void add(const autoMemory& b, size_t index) { m_ranges.push_back(range{b.ptr, b.ptr + b.size + 1, index}); }
    void sort()
    {
        std::sort(m_ranges.begin(), m_ranges.end(), [](const range& a, const range& b) { return a.start < b.start; });
    }
    // The index of the block holding p, or -1.
    long find(const unsigned char* p) const
    {
        auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), p,
                                   [](const unsigned char* q, const range& r) { return q < r.start; });
        if (it == m_ranges.begin()) return -1;
        --it;
        return p < it->end ? (long)it->index : -1;
    }
};

struct joinKey
{
    uint64_t v;
    bool operator==(const joinKey& r) const { return v == r.v; }
    size_t hash() const { return mixHash(v); }
};

bool hasBlobData(const fielddefs& fds)
{
    for (int i = 0; i < fds.size(); ++i)
        if (isBlob(fds[i].type) && fds[i].len != 8) return true;
    return false;
}

} // namespace

/* ----- the allocator ------------------------------------------------------------------------- */

multiRecordAlocatorImple::multiRecordAlocatorImple(recordsetImple* rs)
    : m_rs(rs), m_joinRowMap(nullptr), m_rowOffset(0), m_joinType(0), m_curFirstField(0)
{
}

template <class F> void multiRecordAlocatorImple::eachTarget(int row, F f)
{
    const size_t at = (size_t)(row + m_rowOffset);
    if (m_joinRowMap)
    {
        if (at >= m_joinRowMap->size()) return;
        for (int r : (*m_joinRowMap)[at])
            if (r >= 0 && (size_t)r < m_rs->size()) f(m_rs->row((size_t)r));
    }
    else if (at < m_rs->size())
        f(m_rs->row(at));
}

void multiRecordAlocatorImple::init(int recordCount, int recordLen, int addType, const table* tb)
{
    if (recordCount < 0 || recordLen <= 0) return;
    m_rs->registerMemoryBlock((unsigned int)recordCount * (unsigned int)recordLen, recordLen,
                              addType | m_joinType, tb);
}

unsigned char* multiRecordAlocatorImple::allocBlobBlock(unsigned int size)
{
    return m_rs->allocBlobBlock(size);
}

unsigned char* multiRecordAlocatorImple::ptr(int row, int stat)
{
    unsigned char* p = nullptr;
    const int fieldIndex = stat == -1 ? m_curFirstField : 0;
    bool first = true;
    eachTarget(row, [&](memoryRecord* r) {
        if (first) p = r->nullPtr(fieldIndex);
        first = false;
    });
    return p;
}

void multiRecordAlocatorImple::setInvalidMemblock(int row, bool joinedPart)
{
    const int fieldIndex = joinedPart ? m_curFirstField : 0;
    eachTarget(row, [&](memoryRecord* r) {
        const int k = r->memoryBlockIndex(fieldIndex);
        r->setInvalidFlags(r->invalidFlags() | (1u << (k + 1)) | 1u);
    });
}

void multiRecordAlocatorImple::duplicateRow(int row, int count) { m_rs->duplicateRow(row, count); }

void multiRecordAlocatorImple::removeLastMemBlock(int row)
{
    if (row >= 0 && (size_t)row < m_rs->size()) m_rs->row((size_t)row)->removeLastMemBlock();
}

blobSlots* multiRecordAlocatorImple::blobHandles() { return &m_rs->m_fds->blobHandles(); }

/* ----- recordsetImple ------------------------------------------------------------------------ */

recordsetImple::recordsetImple()
    : m_fds(fielddefs::create(), releaseDefs()), m_mra(new multiRecordAlocatorImple(this)),
      m_joinRows(0)
{
}

recordsetImple::~recordsetImple()
{
    releaseLeaving();
    clearRecords();
    m_memblock.clear();
    m_mra.reset();
    m_fds.reset();
}

recordsetImple::recordsetImple(const recordsetImple& r, sharing)
    : m_fds(r.m_fds), m_mra(new multiRecordAlocatorImple(this)), m_recordset(r.m_recordset),
      m_memblock(r.m_memblock), m_joinRows(r.m_joinRows)
{
    for (fieldsBase* row : m_recordset) row->addref();
}

recordsetImple* recordsetImple::clone() const
{
    std::unique_ptr<recordsetImple> c(new recordsetImple());
    *c->m_fds = *m_fds;
    c->m_fds->setMyDateTimeValueByBtrv(m_fds->myDateTimeValueByBtrv());
    c->m_fds->setLogicalToString(m_fds->logicalToString());
    c->m_joinRows = m_joinRows;

    const size_t nb = m_memblock.size();
    autoMemory* copies = nb ? autoMemory::create((int)nb) : nullptr;
    blockFinder sources, targets;
    for (size_t i = 0; i < nb; ++i)
    {
        const autoMemory& src = *m_memblock[i];
        copies[i].setParam(src.ptr, src.size, src.endFieldIndex, true);
        c->addBlock(&copies[i]);
        sources.add(src, i);
        targets.add(copies[i], i);
    }
    sources.sort();
    targets.sort();
    // Bytes that lie in no block of the list stay where they are.
    auto moved = [&](const unsigned char* p) -> unsigned char* {
        const long j = sources.find(p);
        return j < 0 ? const_cast<unsigned char*>(p) : copies[j].ptr + (p - m_memblock[(size_t)j]->ptr);
    };

    const size_t nr = size();
    if (!nr) return c.release();
    size_t nviews = 0;
    for (size_t i = 0; i < nr; ++i) nviews += (size_t)row(i)->memBlockSize();
    memoryRecord* recs = memoryRecord::create(*c->m_fds, (int)nr);
    viewArray views((int)std::max<size_t>(nviews, 1));
    size_t k = 0;
    c->m_recordset.reserve(nr);
    for (size_t i = 0; i < nr; ++i)
    {
        const memoryRecord* src = row(i);
        memoryRecord& dst = recs[i];
        dst.addref();
        c->m_recordset.push_back(&dst);
        for (int b = 0; b < src->memBlockSize(); ++b)
        {
            const autoMemory* v = src->memBlock(b);
            const long j = sources.find(v->ptr);
            dst.setRecordData(&views.views[k++], moved(v->ptr), v->size,
                              j < 0 ? v->endFieldIndex : copies[j].endFieldIndex, v->owner);
        }
        dst.setInvalidFlags(src->invalidFlags());
    }

    // Blob fields name their data by handles of the definitions: the copy
    // names the copied data by handles of its own. Rows may share bytes, so
    // each slot is visited once.
    const fielddefs& fds = *c->m_fds;
    if (!hasBlobData(fds)) return c.release();
    std::unordered_set<const unsigned char*> done;
    for (size_t i = 0; i < nr; ++i)
        for (short n = 0; n < fds.size(); ++n)
        {
            const fielddef& fd = fds[n];
            if (!isBlob(fd.type) || fd.len == 8) continue;
            unsigned char* bytes = c->row(i)->fieldUnchecked(n).ptr();
            unsigned char* slot = bytes + fd.len - 8;
            if (targets.find(slot) < 0 || !done.insert(slot).second) continue;
            const unsigned char* data = resolveBlobHandle(readBlobHandle(slot));
            if (!data) continue;
            unsigned char* to = moved(data);
            if (to == data)
            {
                // Data of no block (a value the application set) is the
                // source's: the copy takes its own.
                uint64_t len = 0;
                memcpy(&len, bytes, std::min<size_t>(fd.len - 8, sizeof(len)));
                to = c->allocBlobBlock((unsigned int)len);
                memcpy(to, data, (size_t)len);
            }
            writeBlobHandle(slot, c->m_fds->blobHandles().add(to));
        }
    return c.release();
}

void recordsetImple::unionWith(const recordsetImple& other)
{
    if (!m_fds->canUnion(*other.m_fds)) rtl::throwMessage(_T("Recordsets are different format"));
    const size_t n = other.size();
    if (!n) return;
    if (&other != this && hasBlobData(*m_fds))
    {
        // Blob data is named by handles of the other set's definitions, which
        // die with it: the rows come from a copy whose handles pass here.
        std::unique_ptr<recordsetImple> copy(other.clone());
        m_fds->blobHandles().takeFrom(copy->m_fds->blobHandles());
        m_memblock.insert(m_memblock.end(), copy->m_memblock.begin(), copy->m_memblock.end());
        m_recordset.reserve(size() + n);
        for (fieldsBase* r : copy->m_recordset)
        {
            static_cast<memoryRecord*>(r)->m_fns = m_fds.get();
            m_recordset.push_back(r);
        }
        copy->m_recordset.clear();
        return;
    }
    memoryRecord* recs = memoryRecord::create(*m_fds, (int)n);
    m_recordset.reserve(size() + n);
    for (size_t i = 0; i < n; ++i)
    {
        recs[i] = *other.row(i);
        recs[i].m_fns = m_fds.get();
        recs[i].addref();
        m_recordset.push_back(&recs[i]);
    }
    if (&other != this)
        m_memblock.insert(m_memblock.end(), other.m_memblock.begin(), other.m_memblock.end());
}

void recordsetImple::matchRows(recordsetImple& right, recordsetQuery& q, std::vector<int>& first,
                               std::vector<int>& matches) const
{
    const size_t n = size();
    const size_t r = right.size();
    first.assign(n + 1, 0);
    matches.clear();
    short li = 0, ri = 0;
    unsigned short len = 0;
    bool only = false;
    if (n && r && q.integerEqualityKey(li, ri, len, only))
    {
        // Equal integers have equal bytes: the rows of right with this row's
        // bytes, in right's row order, are the only candidates.
        // Null for a null value; a record without blocks reads 0.
        auto keyOf = [len](const memoryRecord* row, short n, const fielddef& fd, bool& null) {
            null = false;
            const unsigned char* p = row->fieldBytes(n, fd, null);
            uint64_t k = 0;
            if (p && !null) switch (len)
                {
                case 1: k = *p; break;
                case 2: memcpy(&k, p, 2); break;
                case 4: memcpy(&k, p, 4); break;
                case 8: memcpy(&k, p, 8); break;
                default: memcpy(&k, p, len); break;
                }
            return k;
        };
        const fielddef& leftDef = (*m_fds)[li];
        const fielddef& rightDef = (*right.m_fds)[ri];
        bool null;
        // The values first, in row order (null rows marked): the lookups
        // then announce the slots of the rows a few ahead.
        const size_t AHEAD = 8;
        auto valuesOf = [&](const recordsetImple& set, short field, const fielddef& fd, std::vector<uint64_t>& keys,
                            std::vector<unsigned char>& nulls) {
            const size_t count = set.size();
            keys.resize(count);
            nulls.resize(count);
            for (size_t i = 0; i < count; ++i)
            {
                if (i + AHEAD < count) __builtin_prefetch(set.m_recordset[i + AHEAD]);
                keys[i] = keyOf(static_cast<const memoryRecord*>(set.m_recordset[i]), field, fd, null);
                nulls[i] = null;
            }
        };
        std::vector<uint64_t> keys;
        std::vector<unsigned char> nulls;
        valuesOf(right, ri, rightDef, keys, nulls);
        // Distinct values by number; the rows of right of each value lie
        // together in one list, in right's row order, so that the partners
        // of a row are copied in one go.
        keyIndex<joinKey> byValue(r);
        std::vector<int> idOf(r);
        std::vector<int> start(1, 0);
        for (size_t i = 0; i < r; ++i)
        {
            if (i + AHEAD < r) byValue.prefetch(joinKey{keys[i + AHEAD]}.hash());
            if (nulls[i])
            {
                idOf[i] = -1;
                continue;
            }
            bool fresh;
            const int id = byValue.insert(joinKey{keys[i]}, (int)start.size() - 1, fresh);
            if (fresh) start.push_back(0);
            idOf[i] = id;
            ++start[(size_t)id + 1];
        }
        for (size_t id = 1; id < start.size(); ++id) start[id] += start[id - 1];
        std::vector<int> byId((size_t)start.back());
        {
            std::vector<int> at(start.begin(), start.end() - 1);
            for (size_t i = 0; i < r; ++i)
                if (idOf[i] >= 0) byId[(size_t)at[(size_t)idOf[i]]++] = (int)i;
        }
        valuesOf(*this, li, leftDef, keys, nulls);
        for (size_t k = 0; k < n; ++k)
        {
            if (k + AHEAD < n) byValue.prefetch(joinKey{keys[k + AHEAD]}.hash());
            first[k] = (int)matches.size();
            if (nulls[k]) continue;
            const int id = byValue.find(joinKey{keys[k]});
            if (id < 0) continue;
            const int* from = byId.data() + start[(size_t)id];
            const int* to = byId.data() + start[(size_t)id + 1];
            if (only)
            {
                matches.insert(matches.end(), from, to);
                continue;
            }
            q.setJoinRow(m_recordset[k]);
            for (; from != to; ++from)
                if (q.matchJoin(right.m_recordset[(size_t)*from])) matches.push_back(*from);
        }
        first[n] = (int)matches.size();
        return;
    }
    for (size_t k = 0; k < n; ++k)
    {
        first[k] = (int)matches.size();
        q.setJoinRow(m_recordset[k]);
        for (size_t i = 0; i < r; ++i)
        {
            if (q.matchJoin(right.m_recordset[i])) matches.push_back((int)i);
            // A null join value under a single condition meets no row.
            if (q.matchStatus() == 1) break;
        }
    }
    first[n] = (int)matches.size();
}

void recordsetImple::join(recordsetImple& right, recordsetQuery& q, bool inner)
{
    q.init(m_fds.get(), right.m_fds.get());
    std::vector<int> first, matches;
    matchRows(right, q, first, matches);

    // A row with c partners becomes c - 1 copies of itself followed by the
    // row, which take the partners in order.
    std::vector<fieldsBase*> rows;
    std::vector<int> joined;
    rows.reserve(std::max(size(), matches.size()));
    joined.reserve(rows.capacity());
    // The copies of all rows in one allocation.
    size_t copyCount = 0;
    for (size_t k = 0; k < size(); ++k) copyCount += (size_t)std::max(first[k + 1] - first[k] - 1, 0);
    memoryRecord* copies = copyCount ? memoryRecord::create(*m_fds, (int)copyCount) : nullptr;
    size_t nextCopy = 0;
    for (size_t k = 0; k < size(); ++k)
    {
        memoryRecord* r = row(k);
        const int c = first[k + 1] - first[k];
        if (!c)
        {
            if (inner)
                r->release();
            else
            {
                rows.push_back(r);
                joined.push_back(-1);
            }
            continue;
        }
        for (int i = 0; i < c - 1; ++i)
        {
            memoryRecord& copy = copies[nextCopy++];
            copy = *r;
            copy.addref();
            rows.push_back(&copy);
        }
        rows.push_back(r);
        joined.insert(joined.end(), matches.begin() + first[k], matches.begin() + first[k + 1]);
    }
    m_recordset.swap(rows);
    mergeRecordset(right, joined);
}

void recordsetImple::mergeRecordset(recordsetImple& right, const std::vector<int>& joinedRows)
{
    const short f0 = (short)m_fds->size();
    m_fds->append(right.m_fds.get());
    m_fds->blobHandles().takeFrom(right.m_fds->blobHandles());
    for (const auto& b : right.m_memblock)
    {
        if (b->endFieldIndex) *b->endFieldIndex = (short)(*b->endFieldIndex + f0);
        m_memblock.push_back(b);
    }
    const size_t n = size();
    if (!n) return;

    const int parts = right.size() ? std::max(right.row(0)->memBlockSize(), 1) : 1;
    autoMemory* nullBlock = nullptr;
    auto nullPart = [&]() {
        if (nullBlock) return nullBlock;
        // Long enough for every field of the other set where its own block
        // would hold it.
        unsigned int len = 0;
        const fielddefs& rf = *right.m_fds;
        for (int i = 0; i < rf.size(); ++i)
            len = std::max(len, (unsigned int)rf[i].pos + rf[i].len + rf[i].nullByteCount);
        short total = (short)m_fds->size();
        nullBlock = autoMemory::create();
        nullBlock->setParam(nullptr, len, &total, true);
        addBlock(nullBlock);
        return nullBlock;
    };
    viewArray views(parts * (int)n);
    // Partners lie anywhere in right: their places in right's row list,
    // their rows, then their first blocks, are fetched a few rows ahead.
    const size_t ahead = 8;
    auto partner = [&](size_t k) -> const memoryRecord* {
        const int j = k < joinedRows.size() ? joinedRows[k] : -1;
        return j < 0 ? nullptr : right.row((size_t)j);
    };
    for (size_t k = 0; k < n; ++k)
    {
        if (k + 3 * ahead < joinedRows.size() && joinedRows[k + 3 * ahead] >= 0)
            __builtin_prefetch(&right.m_recordset[(size_t)joinedRows[k + 3 * ahead]]);
        if (const memoryRecord* p = partner(k + 2 * ahead)) __builtin_prefetch(p);
        if (const memoryRecord* p = partner(k + ahead))
            if (p->memBlockSize()) __builtin_prefetch(p->memBlock(0));
        memoryRecord* r = row(k);
        autoMemory* v = &views.views[(size_t)parts * k];
        const int j = k < joinedRows.size() ? joinedRows[k] : -1;
        if (j < 0)
        {
            autoMemory* nb = nullPart();
            for (int b = 0; b < parts; ++b)
            {
                r->setRecordData(&v[b], nb->ptr, 0, nb->endFieldIndex, false);
                r->setInvalidMemblockLast();
            }
            continue;
        }
        const memoryRecord* p = right.row((size_t)j);
        const int before = r->memBlockSize();
        const int m = std::min(parts, p->memBlockSize());
        for (int b = 0; b < m; ++b)
        {
            const autoMemory* s = p->memBlock(b);
            r->setRecordData(&v[b], s->ptr, 0, s->endFieldIndex, false);
        }
        // Parts of the partner that read null (an earlier outer join) read
        // null here too.
        const unsigned int flags = p->invalidFlags();
        if (flags) r->setInvalidFlags(r->invalidFlags() | (flags & 1u) | ((flags >> 1) << (before + 1)));
    }
}

void recordsetImple::sharingAssign(const recordsetImple& r)
{
    if (this == &r) return;
    clearRecords();
    m_fds = r.m_fds;
    // The allocator stays this set's own: it files rows into the set that
    // owns it, and a shared one would outlive that set in the other.
    m_memblock = r.m_memblock;
    m_recordset = r.m_recordset;
    for (fieldsBase* row : m_recordset) row->addref();
    m_joinRows = r.m_joinRows;
}

void recordsetImple::addBlock(autoMemory* a)
{
    a->addref();
    m_memblock.push_back(boost::shared_ptr<autoMemory>(a, releaseBlock()));
}

void recordsetImple::registerMemoryBlock(unsigned int bytes, int recordLen, int addType, const table* tb)
{
    // The rows of the set's last read go a share with each answer, so that
    // no answer waits for all of them (the server stops sending while its
    // output waits to be read).
    releaseLeavingPart(recordLen > 0 ? std::max<size_t>(bytes / (unsigned int)recordLen, 1) : m_leaving.size());
    autoMemory* a = autoMemory::create();
    a->setParam(nullptr, bytes, nullptr, true);
    addBlock(a);
    multiRecordAlocatorImple& mra = *m_mra;
    if (addType & 1)
        mra.m_rowOffset = addType == 1 ? (int)m_recordset.size() : m_joinRows;
    else
    {
        m_joinRows = 0;
        mra.m_rowOffset = 0;
        mra.m_curFirstField = m_fds->size();
        if (tb) m_fds->addSelectedFields(tb);
    }
    *a->endFieldIndex = (short)m_fds->size();
    const int n = recordLen > 0 ? (int)(bytes / (unsigned int)recordLen) : 0;
    if (n <= 0) return;

    if (addType & (multiRecordAlocator::joinTypeInner | multiRecordAlocator::joinTypeOuter))
    {
        // Views no row took go with the last reference to the array, also
        // when a row refuses one past the join limit and the loop throws.
        viewArray hold(n);
        autoMemory* views = hold.views;
        const std::vector<std::vector<int>>* map = mra.m_joinRowMap;
        for (int i = 0; i < n; ++i)
        {
            unsigned char* rec = a->ptr + (size_t)i * (size_t)recordLen;
            const size_t at = (size_t)(m_joinRows + i);
            if (map)
            {
                // The groups lie in key order, their rows anywhere: the
                // lists and rows of the next ones are fetched meanwhile.
                if (at + 16 < map->size()) __builtin_prefetch((*map)[at + 16].data());
                if (at + 8 < map->size() && !(*map)[at + 8].empty() && (size_t)(*map)[at + 8][0] < size())
                    __builtin_prefetch(m_recordset[(size_t)(*map)[at + 8][0]]);
                if (at < map->size())
                    for (int r : (*map)[at])
                        if (r >= 0 && (size_t)r < size())
                            row((size_t)r)->setRecordData(&views[i], rec, 0, a->endFieldIndex, false);
            }
            else if (at < size())
            {
                // Rows lie anywhere (a grouping's stay in key order): the
                // next ones are fetched meanwhile.
                if (at + 8 < size()) __builtin_prefetch(m_recordset[at + 8]);
                row(at)->setRecordData(&views[i], rec, 0, a->endFieldIndex, false);
            }
        }
        m_joinRows += n;
        return;
    }
    // Batches come one by one: growing by exactly one batch would copy the
    // row list again for every batch.
    if (m_recordset.capacity() < m_recordset.size() + (size_t)n)
        m_recordset.reserve(std::max(m_recordset.size() + (size_t)n, 2 * m_recordset.capacity()));
    // The rows see their records in the owner block itself, each with one
    // reference on it, so a row that outlives the set keeps its bytes.
    memoryRecord* recs = memoryRecord::createBatch(*m_fds, n, a, (unsigned int)recordLen);
    const size_t at = m_recordset.size();
    m_recordset.resize(at + (size_t)n);
    fieldsBase** to = m_recordset.data() + at;
    for (int i = 0; i < n; ++i) to[i] = &recs[i];
}

unsigned char* recordsetImple::allocBlobBlock(unsigned int size)
{
    autoMemory* a = autoMemory::create();
    a->setParam(nullptr, size, nullptr, true);
    addBlock(a);
    return a->ptr;
}

void recordsetImple::duplicateRow(int r, int count)
{
    if (count <= 0 || r < 0 || (size_t)r >= size()) return;
    memoryRecord* copies = memoryRecord::create(*row((size_t)r), count);
    std::vector<fieldsBase*> add((size_t)count);
    for (int i = 0; i < count; ++i)
    {
        copies[i].addref();
        add[(size_t)i] = &copies[i];
    }
    m_recordset.insert(m_recordset.begin() + r, add.begin(), add.end());
}

namespace
{

// Releases the last rows of the list, at most the given number of them.
void releaseRows(std::vector<fieldsBase*>& list, size_t most = SIZE_MAX)
{
    // The rows are far from the cache by now: the ones released next are
    // fetched meanwhile.
    fieldsBase* const* rows = list.data();
    const size_t end = list.size() - std::min(most, list.size());
    for (size_t i = list.size(); i-- > end;)
    {
        if (i >= end + 16) __builtin_prefetch(rows[i - 16]);
        rows[i]->release();
    }
    list.resize(end);
}

} // namespace

void recordsetImple::clearRecords() { releaseRows(m_recordset); }

void recordsetImple::emptyForRead()
{
    releaseLeaving();
    if (m_memblock.empty()) return;
    m_leaving.swap(m_recordset);
    m_leavingBlocks.swap(m_memblock);
    if (m_fds.use_count() > 1)
    {
        // Another set shares the columns (top, a grouping): they stay its
        // own, as do the rows and blocks it shares; this set takes new ones
        // with the same settings.
        boost::shared_ptr<fielddefs> fresh(fielddefs::create(), releaseDefs());
        fresh->setMyDateTimeValueByBtrv(m_fds->myDateTimeValueByBtrv());
        fresh->setLogicalToString(m_fds->logicalToString());
        m_fds = fresh;
        return;
    }
    m_fds->clear();
    // The handles name data of the blocks that go.
    m_fds->blobHandles().clear();
}

void recordsetImple::releaseLeaving() { releaseLeavingPart(m_leaving.size()); }

void recordsetImple::releaseLeavingPart(size_t rows)
{
    // The rows hold their blocks: a block goes with its last row.
    m_leavingBlocks.clear();
    releaseRows(m_leaving, rows);
}

void recordsetImple::appendField(const fielddef& fd)
{
    if (isBlob(fd.type) && fd.len != 8)
        rtl::throwMessage(_T("Can not append Blob or Text field."));
    m_fds->push_back(&fd);
    if (size()) attachFieldBlock(m_fds->size() - 1);
}

void recordsetImple::attachFieldBlock(int n)
{
    const unsigned short len = (*m_fds)[n].len;
    registerMemoryBlock((unsigned int)size() * len, len, multiRecordAlocator::joinTypeOuter, nullptr);
    *m_memblock.back()->endFieldIndex = (short)(n + 1);
}

void recordsetImple::attachFieldBlocks(int from, int mostBlocks)
{
    const int k = m_fds->size() - from;
    const size_t n = size();
    bool room = k > 1 && !m_mra->m_joinRowMap;
    for (int i = from; i < m_fds->size() && room; ++i) room = (*m_fds)[i].len > 0;
    // A row the blocks would take past the join limit throws part way:
    // the blocks field by field leave the rows as that expects.
    for (size_t r = 0; r < n && room && mostBlocks < 0; ++r)
        room = row(r)->memBlockSize() + k <= MEMORY_RECORD_MAX_BLOCKS;
    room = room && mostBlocks + k <= MEMORY_RECORD_MAX_BLOCKS;
    if (!room)
    {
        for (int i = from; i < m_fds->size(); ++i) attachFieldBlock(i);
        return;
    }
    // The blocks as attachFieldBlock makes them, one field after the other;
    // each row takes all of its views in one visit.
    std::vector<autoMemory*> owners((size_t)k);
    for (int i = 0; i < k; ++i)
    {
        autoMemory* a = autoMemory::create();
        a->setParam(nullptr, (unsigned int)n * (*m_fds)[from + i].len, nullptr, true);
        addBlock(a);
        *a->endFieldIndex = (short)(from + i + 1);
        owners[(size_t)i] = a;
    }
    m_mra->m_rowOffset = 0;
    m_mra->m_curFirstField = m_fds->size();
    m_joinRows = (int)n;
    if (!n) return;
    viewArray views(k * (int)n);
    for (size_t r = 0; r < n; ++r)
    {
        // Rows lie anywhere (a grouping's stay in key order): the next ones
        // are fetched meanwhile.
        if (r + 8 < n) __builtin_prefetch(m_recordset[r + 8]);
        memoryRecord* to = row(r);
        for (int i = 0; i < k; ++i)
        {
            autoMemory* a = owners[(size_t)i];
            to->setRecordData(&views.views[r * (size_t)k + (size_t)i], a->ptr + r * (*m_fds)[from + i].len, 0,
                              a->endFieldIndex, false);
        }
    }
}

void recordsetImple::appendField(const _TCHAR* name, int type, short len, unsigned char decimals)
{
    appendField(fieldOf(name, type, len, decimals));
}

fielddef recordsetImple::fieldOf(const _TCHAR* name, int type, short len, unsigned char decimals) const
{
    fielddef fd;
    fd.type = (uint8_t)type;
    fd.decimals = decimals;
    fd.len = (uint16_t)len;
    fd.setName(name ? name : _T(""));
    fd.charsetIdx = m_fds->size() ? (*m_fds)[0].charsetIdx : (uint8_t)0;
    if (type == ft_wstring || type == ft_wzstring || type == ft_mywvarchar ||
        type == ft_mywvarbinary || type == ft_mywchar)
        fd.charsetIdx = (uint8_t)mysql::CHARSET_UTF16LE;
    return fd;
}

void recordsetImple::removeField(int n)
{
    m_fds->remove(n);
    for (const auto& b : m_memblock)
        if (b->endFieldIndex && *b->endFieldIndex > n) --*b->endFieldIndex;
}

sortKey recordsetImple::sortKeyOf(const _TCHAR* name, bool asc) const
{
    const int i = m_fds->indexByName(name);
    if (i < 0) rtl::throwMessage(_T("orderBy:Invalid field name"));
    return sortKey{(short)i, asc};
}

namespace
{

// One key of a sort with its comparison chosen once.
struct preparedKey
{
    short index;
    bool asc;
    compFunc fn;
    unsigned short len;
    bool fixed; // no length prefix: the field's bytes compare as they lie
};

} // namespace

// Keys compare whole values (a text that starts a longer one sorts first):
// the prefix rule of conditions answers "equal" one way round and "less"
// the other, which is no order, and std::sort runs off the rows on it.
void recordsetImple::sort(const sortKey* keys, int n)
{
    preparedKey prepared[RECORDSET_MAX_SORT_KEYS];
    bool allFixed = true;
    for (int i = 0; i < n; ++i)
    {
        if (!m_fds->checkIndex(keys[i].index)) m_recordset[0]->throwFieldAccessError(keys[i].index);
        const fielddef& fd = (*m_fds)[keys[i].index];
        const unsigned int prefix = fd.varLenBytes() + fd.blobLenBytes();
        prepared[i] = preparedKey{keys[i].index, keys[i].asc,
                                  getCompFunc(fd.type, fd.len, (char)(COMP_FIELD | COMP_WHOLE_VALUE), prefix), fd.len,
                                  prefix == 0};
        allFixed = allFixed && prepared[i].fixed;
    }
    const size_t rows = m_recordset.size();
    if (allFixed && rows > 1 && rows < 0xFFFFFFFFu)
    {
        // Keys of fixed length: each row's key bytes and null flags are
        // looked up once, and the rows are sorted by them (as field::comp
        // compares: a null before any value, a record without bytes equal to
        // all).
        const size_t k = (size_t)n;
        std::vector<const char*> bytes(rows * k);
        std::vector<unsigned char> nulls(rows);
        for (size_t i = 0; i < rows; ++i)
        {
            if (i + 8 < rows) __builtin_prefetch(m_recordset[i + 8]);
            for (size_t j = 0; j < k; ++j)
            {
                const field f = m_recordset[i]->fieldUnchecked(prepared[j].index);
                bytes[i * k + j] = (const char*)f.ptr();
                if (f.isNull()) nulls[i] |= (unsigned char)(1u << j);
            }
        }
        std::vector<uint32_t> order(rows);
        for (size_t i = 0; i < rows; ++i) order[i] = (uint32_t)i;
        std::sort(order.begin(), order.end(), [&](uint32_t l, uint32_t r) {
            for (size_t j = 0; j < k; ++j)
            {
                const preparedKey& key = prepared[j];
                const bool a = (nulls[l] >> j) & 1, b = (nulls[r] >> j) & 1;
                int c;
                if (a || b)
                    c = a == b ? 0 : (a ? -1 : 1);
                else
                {
                    const char* pl = bytes[l * k + j];
                    const char* pr = bytes[r * k + j];
                    c = pl && pr && key.fn ? key.fn(pl, pr, key.len) : 0;
                }
                if (c) return key.asc ? c < 0 : c > 0;
            }
            return false;
        });
        std::vector<fieldsBase*> sorted(rows);
        for (size_t i = 0; i < rows; ++i) sorted[i] = m_recordset[order[i]];
        m_recordset.swap(sorted);
        return;
    }
    std::sort(m_recordset.begin(), m_recordset.end(), [&](fieldsBase* l, fieldsBase* r) {
        for (int i = 0; i < n; ++i)
        {
            const preparedKey& k = prepared[i];
            const int c = l->fieldUnchecked(k.index).comp(r->fieldUnchecked(k.index), 0, k.fn);
            if (c) return k.asc ? c < 0 : c > 0;
        }
        return false;
    });
}

void recordsetImple::matchBy(recordsetQuery& q)
{
    m_fds->setAliases(nullptr);
    if (m_recordset.empty()) return;
    q.init(m_fds.get());
    // Visited from the last row to the first; the kept rows keep their order.
    std::vector<char> keep(m_recordset.size());
    for (size_t i = m_recordset.size(); i-- > 0;)
    {
        keep[i] = q.match(m_recordset[i]) ? 1 : 0;
        if (!keep[i]) m_recordset[i]->release();
    }
    size_t to = 0;
    for (size_t i = 0; i < m_recordset.size(); ++i)
        if (keep[i]) m_recordset[to++] = m_recordset[i];
    m_recordset.resize(to);
}

/* ----- recordset -------------------------------------------------------------------------------- */

recordset::recordset() : m_imple(new recordsetImple()) {}

recordset::~recordset() { delete m_imple; }

recordset::recordset(const recordset& r) : m_imple(r.m_imple->clone()) {}

recordset& recordset::operator=(const recordset& r)
{
    if (this == &r) return *this;
    recordsetImple* c = r.m_imple->clone();
    delete m_imple;
    m_imple = c;
    return *this;
}

recordset* recordset::clone() const { return new recordset(*this); }

recordset* recordset::create() { return new recordset(); }

void recordset::release() { delete this; }

multiRecordAlocator* recordset::allocator() const { return m_imple->m_mra.get(); }

void recordset::clear()
{
    m_imple->emptyForRead();
    m_imple->releaseLeaving();
}

void recordset::clearRecords() { m_imple->clearRecords(); }

const fielddefs* recordset::fieldDefs() const { return m_imple->m_fds.get(); }

fieldsBase& recordset::operator[](unsigned int index) const
{
    if (index >= m_imple->size()) rtl::throwMessage(_T("Invalid row index of recordset."));
    m_imple->m_fds->strBufs()->clear();
    return *m_imple->m_recordset[index];
}

fieldsBase& recordset::first() const
{
    if (m_imple->m_recordset.empty()) rtl::throwMessage(_T("Invalid index of recordset."));
    return *m_imple->m_recordset.front();
}

fieldsBase& recordset::last() const
{
    if (m_imple->m_recordset.empty()) rtl::throwMessage(_T("Invalid index of recordset."));
    return *m_imple->m_recordset.back();
}

size_t recordset::size() const { return m_imple->size(); }

recordset::iterator recordset::begin() { return m_imple->m_recordset.begin(); }

recordset::iterator recordset::end() { return m_imple->m_recordset.end(); }

recordset::iterator recordset::erase(unsigned int index)
{
    if (index >= m_imple->size()) rtl::throwMessage(_T("Invalid row index of recordset."));
    return erase(begin() + index);
}

recordset::iterator recordset::erase(const iterator& it)
{
    (*it)->release();
    return m_imple->m_recordset.erase(it);
}

void recordset::reserve(unsigned int n) { m_imple->m_recordset.reserve(n); }

void recordset::removeField(int index) { m_imple->removeField(index); }

void recordset::appendField(const _TCHAR* name, int type, short len) { m_imple->appendField(name, type, len); }

void recordset::appendField(const fielddef& fd) { m_imple->appendField(fd); }

recordset& recordset::matchBy(recordsetQuery& q)
{
    m_imple->matchBy(q);
    return *this;
}

recordset& recordset::orderBy(const _TCHAR* name1, const _TCHAR* name2, const _TCHAR* name3,
                              const _TCHAR* name4, const _TCHAR* name5, const _TCHAR* name6,
                              const _TCHAR* name7, const _TCHAR* name8)
{
    if (size() < 2) return *this;
    const _TCHAR* names[RECORDSET_MAX_SORT_KEYS] = {name1, name2, name3, name4, name5, name6, name7, name8};
    sortKey keys[RECORDSET_MAX_SORT_KEYS];
    int n = 0;
    for (const _TCHAR* name : names)
        if (name) keys[n++] = m_imple->sortKeyOf(name, true);
    m_imple->sort(keys, n);
    return *this;
}

recordset& recordset::orderBy(const sortFields& fields)
{
    if (size() < 2) return *this;
    if (fields.size() > (size_t)RECORDSET_MAX_SORT_KEYS) rtl::throwMessage(_T("orderBy:Too many keys"));
    sortKey keys[RECORDSET_MAX_SORT_KEYS];
    int n = 0;
    for (const sortField& f : fields) keys[n++] = m_imple->sortKeyOf(f.name.c_str(), f.asc);
    m_imple->sort(keys, n);
    return *this;
}

recordset& recordset::reverse()
{
    std::reverse(m_imple->m_recordset.begin(), m_imple->m_recordset.end());
    return *this;
}

recordset& recordset::operator+=(const recordset& other)
{
    if (other.size() == 0) return *this;
    if (size() == 0)
    {
        recordsetImple* c = other.m_imple->clone();
        delete m_imple;
        m_imple = c;
        return *this;
    }
    m_imple->unionWith(*other.m_imple);
    return *this;
}

recordset& recordset::join(const recordset& other, recordsetQuery& q)
{
    std::unique_ptr<recordsetImple> copy(other.m_imple->clone());
    m_imple->join(*copy, q, true);
    return *this;
}

recordset& recordset::outerJoin(const recordset& other, recordsetQuery& q)
{
    std::unique_ptr<recordsetImple> copy(other.m_imple->clone());
    m_imple->join(*copy, q, false);
    return *this;
}

recordset& recordset::top(recordset& out, int n) const
{
    out.m_imple->sharingAssign(*m_imple);
    out.m_imple->clearRecords();
    const size_t k = n <= 0 ? 0 : std::min((size_t)n, size());
    out.m_imple->m_recordset.reserve(k);
    for (size_t i = 0; i < k; ++i)
    {
        fieldsBase* row = m_imple->m_recordset[i];
        row->addref();
        out.m_imple->m_recordset.push_back(row);
    }
    return out;
}

} // namespace zelk::db::protocol::vrel::client
