#include "recordset.h"

#include "recordsetImple.h"
#include "recordsetQuery.h"

#include <zelk/db/protocol/vrel/charsets.h>
#include <zelk/db/protocol/vrel/compare.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/rtl/exception.h>

#include <algorithm>
#include <cstring>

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
    clearRecords();
    m_memblock.clear();
    m_mra.reset();
    m_fds.reset();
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

    autoMemory* views = autoMemory::create(n);
    if (addType & (multiRecordAlocator::joinTypeInner | multiRecordAlocator::joinTypeOuter))
    {
        const std::vector<std::vector<int>>* map = mra.m_joinRowMap;
        for (int i = 0; i < n; ++i)
        {
            unsigned char* rec = a->ptr + (size_t)i * (size_t)recordLen;
            const size_t at = (size_t)(m_joinRows + i);
            if (map)
            {
                if (at < map->size())
                    for (int r : (*map)[at])
                        if (r >= 0 && (size_t)r < size())
                            row((size_t)r)->setRecordData(&views[i], rec, 0, a->endFieldIndex, false);
            }
            else if (at < size())
                row(at)->setRecordData(&views[i], rec, 0, a->endFieldIndex, false);
        }
        m_joinRows += n;
        // Views no row took go with the last reference to the array.
        views->addref();
        views->release();
        return;
    }
    m_recordset.reserve(m_recordset.size() + (size_t)n);
    memoryRecord* recs = memoryRecord::create(*m_fds, n);
    for (int i = 0; i < n; ++i)
    {
        recs[i].setRecordData(&views[i], a->ptr + (size_t)i * (size_t)recordLen, 0, a->endFieldIndex, false);
        recs[i].addref();
        m_recordset.push_back(&recs[i]);
    }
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

void recordsetImple::clearRecords()
{
    for (size_t i = m_recordset.size(); i-- > 0;) m_recordset[i]->release();
    m_recordset.clear();
}

void recordsetImple::appendField(const fielddef& fd)
{
    if (isBlob(fd.type) && fd.len != 8)
        rtl::throwMessage(_T("Can not append Blob or Text field."));
    m_fds->push_back(&fd);
    if (size())
        registerMemoryBlock((unsigned int)size() * fd.len, fd.len, multiRecordAlocator::joinTypeOuter,
                            nullptr);
}

void recordsetImple::appendField(const _TCHAR* name, int type, short len)
{
    fielddef fd;
    fd.type = (uint8_t)type;
    fd.len = (uint16_t)len;
    fd.setName(name ? name : _T(""));
    fd.charsetIdx = m_fds->size() ? (*m_fds)[0].charsetIdx : (uint8_t)0;
    if (type == ft_wstring || type == ft_wzstring || type == ft_mywvarchar ||
        type == ft_mywvarbinary || type == ft_mywchar)
        fd.charsetIdx = (uint8_t)mysql::CHARSET_UTF16LE;
    appendField(fd);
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
};

} // namespace

void recordsetImple::sort(const sortKey* keys, int n)
{
    preparedKey prepared[RECORDSET_MAX_SORT_KEYS];
    for (int i = 0; i < n; ++i)
    {
        if (!m_fds->checkIndex(keys[i].index)) m_recordset[0]->throwFieldAccessError(keys[i].index);
        const fielddef& fd = (*m_fds)[keys[i].index];
        prepared[i] = preparedKey{keys[i].index, keys[i].asc,
                                  getCompFunc(fd.type, fd.len, (char)COMP_FIELD,
                                              fd.varLenBytes() + fd.blobLenBytes())};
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

recordset* recordset::create() { return new recordset(); }

void recordset::release() { delete this; }

multiRecordAlocator* recordset::allocator() const { return m_imple->m_mra.get(); }

void recordset::clear()
{
    if (m_imple->m_memblock.empty()) return;
    m_imple->clearRecords();
    m_imple->m_fds->clear();
    // The handles name data of the blocks that go now.
    m_imple->m_fds->blobHandles().clear();
    m_imple->m_memblock.clear();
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
