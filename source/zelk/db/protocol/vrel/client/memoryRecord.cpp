/*
 * Keeps the bytes of result rows in reference-counted blocks and carries them to and from a
 * table's record buffer. A memoryRecord points to its blocks, one per record set joined to the
 * row; a batch row instead shares one large block with its neighbours and remembers its offset
 * there. Large blocks and row arrays go through a small per-thread stock, so repeated reads reuse
 * them. A writableRecord adds its own field definitions and one allocated block, and does its work
 * through the table: copy the image into the buffer, seek, write, copy back. Seek and write share
 * that buffer, so the order of the copies matters.
 */
#include "memoryRecord.h"

#include "fdNmaeAlias.h"
#include "filter.h"
#include "table.h"

#include <zelk/rtl/exception.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zelk::db::protocol::vrel::client
{

/* ----- large blocks, kept for the next read ---------------------------------------------- */

namespace
{

// A record set that reads again (a read clears the set first) asks for
// blocks of the sizes it just gave back: the row blocks of its answers and
// the row arrays over them. Returned to the system and taken anew, each of
// their pages would fault in again; a thread keeps a few of them instead.
const size_t KEPT_MIN_BYTES = 64 * 1024;
// Both limits hold per thread, and whichever is reached first sends further blocks back to the
// system: 64 blocks of 64 KiB stop at the count with 4 MiB kept, while 16 blocks of 1 MiB already
// fill the total.
const size_t KEPT_MAX_TOTAL = 16 * 1024 * 1024;
const size_t KEPT_MAX_COUNT = 64;

struct keptBlocks
{
    std::vector<std::pair<void*, size_t>> blocks;
    size_t total = 0;
};

// Plain thread-locals: blocks given back after the thread's cleanup (by
// objects that outlive it) are freed at once.
thread_local keptBlocks* t_kept = nullptr;
// Set once the thread's stock is destroyed; kept() then answers null instead of building a second
// stock that nothing would free.
thread_local bool t_keptGone = false;

struct keptBlocksOwner
{
    ~keptBlocksOwner()
    {
        if (t_kept)
            for (auto& b : t_kept->blocks) ::operator delete(b.first);
        delete t_kept;
        t_kept = nullptr;
        t_keptGone = true;
    }
};

keptBlocks* kept()
{
    if (t_kept || t_keptGone) return t_kept;
    // Constructed on the thread's first pass through here, which registers the destructor that
    // frees the stock at thread exit.
    static thread_local keptBlocksOwner owner;
    t_kept = new keptBlocks();
    // giveBlock adds only while fewer than KEPT_MAX_COUNT blocks are held, so its emplace_back
    // never has to reallocate.
    t_kept->blocks.reserve(KEPT_MAX_COUNT);
    return t_kept;
}

// Only a kept block of exactly the requested size is reused, the most recently added end being
// searched first. The bytes are handed out as they were left, so the caller must initialise them.
void* takeBlock(size_t size)
{
    keptBlocks* kb = size >= KEPT_MIN_BYTES ? kept() : nullptr;
    if (kb)
    {
        keptBlocks& k = *kb;
        for (size_t i = k.blocks.size(); i-- > 0;)
            if (k.blocks[i].second == size)
            {
                void* p = k.blocks[i].first;
                // The last entry fills the gap, as the order of the stock carries no meaning.
                k.blocks[i] = k.blocks.back();
                k.blocks.pop_back();
                k.total -= size;
                return p;
            }
    }
    return ::operator new(size);
}

// The size must be the one passed to takeBlock, since it is the key by which the block is found
// again. A block may be given back on another thread than the one that took it; it then joins that
// thread's stock.
void giveBlock(void* p, size_t size)
{
    if (!p) return;
    keptBlocks* kb = size >= KEPT_MIN_BYTES ? kept() : nullptr;
    if (kb && kb->total + size <= KEPT_MAX_TOTAL && kb->blocks.size() < KEPT_MAX_COUNT)
    {
        keptBlocks& k = *kb;
        k.blocks.emplace_back(p, size);
        k.total += size;
        return;
    }
    ::operator delete(p);
}

} // namespace

/* ----- autoMemory ------------------------------------------------------------------------- */

autoMemory::autoMemory() : owner(false), size(0), ptr(nullptr), endFieldIndex(nullptr), m_base(nullptr) {}

autoMemory::~autoMemory() { freeOwned(); }

void autoMemory::freeOwned()
{
    if (m_base)
    {
        // The view's bytes go with the owner's last reference.
        autoMemory* base = m_base;
        m_base = nullptr;
        base->release();
    }
    if (!owner) return;
    // setParam allocates one byte more than size for a closing zero, so the same sum is given back
    // here.
    giveBlock(ptr, (size_t)size + 1);
    delete endFieldIndex;
    owner = false;
}

void autoMemory::releaseMemory() { releaseAllocation(this); }

// With own set, the block allocates its own memory and copies the bytes, or zeroes it when bytes
// is null, and takes a private copy of the end field index. Otherwise it only points at the
// caller's memory, which must outlive it.
void autoMemory::setParam(unsigned char* bytes, unsigned int sz, short* efi, bool own)
{
    freeOwned();
    owner = own;
    if (!own)
    {
        ptr = bytes;
        size = sz;
        endFieldIndex = efi;
        return;
    }
    ptr = (unsigned char*)takeBlock((size_t)sz + 1);
    if (bytes)
    {
        memcpy(ptr, bytes, sz);
        ptr[sz] = 0;
    }
    else
        memset(ptr, 0, (size_t)sz + 1);
    size = sz;
    endFieldIndex = new short(efi ? *efi : (short)0);
}

// The elements form one allocation: the first is marked as the array and the others name it as
// their parent. At least one element is made, so a[0] exists even for n = 0.
autoMemory* autoMemory::create(int n)
{
    autoMemory* a = new autoMemory[(size_t)std::max(n, 1)];
    a[0].setAllocKind(ALLOC_ARRAY);
    for (int i = 1; i < n; ++i) a[i].setParent(&a[0]);
    return a;
}

void* autoMemory::operator new[](size_t size) { return takeBlock(size); }

// The sized form receives the byte count operator new[] was given, which giveBlock needs.
void autoMemory::operator delete[](void* p, size_t size) { giveBlock(p, size); }

autoMemory* autoMemory::create()
{
    autoMemory* a = new autoMemory();
    a->setAllocKind(ALLOC_SINGLE);
    return a;
}

autoMemory* autoMemory::viewInto(autoMemory* owner, unsigned int offset)
{
    autoMemory* v = create();
    // The size stays 0, which makes memoryRecord::clear pass over a view. m_base is set only after
    // setParam, because setParam starts with freeOwned, which would release it.
    v->setParam(owner->ptr + offset, 0, owner->endFieldIndex, false);
    owner->addref();
    v->m_base = owner;
    return v;
}

// The end of the last field, taken as the end of the record: a last field at position 8 with
// length 4 and one null byte gives 13.
unsigned int recordLength(const fielddefs& fds)
{
    if (fds.size() == 0) return 0;
    const fielddef& fd = fds[fds.size() - 1];
    return (unsigned int)fd.pos + fd.len + fd.nullByteCount;
}

/* ----- memoryRecord ------------------------------------------------------------------------- */

memoryRecord::memoryRecord()
    : fieldsBase(nullptr), m_memblockSize(0), m_blockIndexCache(0), m_list(false), m_inBatch(false),
      m_offset(0), m_inPlace{nullptr, nullptr}
{
}

memoryRecord::memoryRecord(fielddefs& fds)
    : fieldsBase(&fds), m_memblockSize(0), m_blockIndexCache(0), m_list(false), m_inBatch(false),
      m_offset(0), m_inPlace{nullptr, nullptr}
{
}

memoryRecord::memoryRecord(const memoryRecord& r)
    : fieldsBase(r.m_fns), m_memblockSize(0), m_blockIndexCache(r.m_blockIndexCache), m_list(false),
      m_inBatch(false), m_offset(0), m_inPlace{nullptr, nullptr}
{
    shareBlocks(r);
}

memoryRecord& memoryRecord::operator=(const memoryRecord& r)
{
    // Without this check, releaseBlocks would drop the very blocks that are to be shared.
    if (this == &r) return *this;
    releaseBlocks();
    m_fns = r.m_fns;
    m_blockIndexCache = r.m_blockIndexCache;
    shareBlocks(r);
    m_invalidFlags = r.m_invalidFlags;
    return *this;
}

// Must not use m_fns: a writableRecord has already released its definitions when this runs.
memoryRecord::~memoryRecord()
{
    // As releaseBlocks, without writing to the record that goes.
    autoMemory** b = blocks();
    for (int i = 0; i < m_memblockSize; ++i) b[i]->release();
    if (m_list) delete[] m_many;
}

// The first two blocks need no allocation; the list is made for the third and then stays until the
// record is destroyed, even when releaseBlocks empties it.
void memoryRecord::makeList()
{
    if (m_list) return;
    autoMemory** list = new autoMemory*[MEMORY_RECORD_MAX_BLOCKS];
    list[0] = m_inPlace[0];
    list[1] = m_inPlace[1];
    m_many = list;
    m_list = true;
}

// Shares the blocks rather than their bytes, so a write through one record shows in the other. The
// target must hold no blocks, since its entries are overwritten without a release.
void memoryRecord::shareBlocks(const memoryRecord& r)
{
    if (r.m_memblockSize > 2) makeList();
    autoMemory** to = blocks();
    autoMemory* const* from = r.blocks();
    for (int i = 0; i < r.m_memblockSize; ++i)
    {
        to[i] = from[i];
        to[i]->addref();
    }
    m_memblockSize = r.m_memblockSize;
    m_inBatch = r.m_inBatch;
    m_offset = r.m_offset;
}

void memoryRecord::releaseBlocks()
{
    autoMemory** b = blocks();
    for (int i = 0; i < m_memblockSize; ++i) b[i]->release();
    m_memblockSize = 0;
    m_inBatch = false;
    m_offset = 0;
}

// Turns a batch row into one with a block object of its own on first demand, although the method
// is const. The view takes its reference on the owner before the row gives up its own, so the
// owner's count cannot reach zero in between. The caller gets no reference of its own.
autoMemory* memoryRecord::blockObject(int i) const
{
    autoMemory* const* b = blocks();
    if (i || !m_inBatch) return b[i];
    // The row's reference on the owner passes to the view.
    autoMemory* owner = b[0];
    autoMemory* v = autoMemory::viewInto(owner, m_offset);
    v->addref();
    owner->release();
    const_cast<autoMemory**>(b)[0] = v;
    m_inBatch = false;
    m_offset = 0;
    return v;
}

// The record must be empty: entry 0 is overwritten without a release.
void memoryRecord::attachBatchRecord(autoMemory* owner, unsigned int offset)
{
    owner->addref();
    blocks()[0] = owner;
    m_memblockSize = 1;
    m_inBatch = true;
    m_offset = offset;
    m_invalidFlags &= ~1u;
}

memoryRecord* memoryRecord::create(fielddefs& fds)
{
    memoryRecord* r = new memoryRecord(fds);
    r->setAllocKind(ALLOC_SINGLE);
    return r;
}

void* memoryRecord::operator new[](size_t size) { return takeBlock(size); }

void memoryRecord::operator delete[](void* p, size_t size) { giveBlock(p, size); }

memoryRecord* memoryRecord::create(fielddefs& fds, int n)
{
    memoryRecord* a = new memoryRecord[(size_t)std::max(n, 1)];
    a[0].setAllocKind(ALLOC_ARRAY);
    for (int i = 0; i < n; ++i)
    {
        a[i].m_fns = &fds;
        if (i) a[i].setParent(&a[0]);
    }
    return a;
}

// Row i starts at i * recordLen, so a length of 40 gives offsets 0, 40 and 80. n must be at least
// 1, as a[0] is used unconditionally.
memoryRecord* memoryRecord::createBatch(fielddefs& fds, int n, autoMemory* owner, unsigned int recordLen)
{
    memoryRecord* a = new memoryRecord[(size_t)n];
    a[0].setAllocKind(ALLOC_ARRAY);
    unsigned int offset = 0;
    for (int i = 0; i < n; ++i, offset += recordLen)
    {
        memoryRecord& r = a[i];
        r.m_fns = &fds;
        if (i) r.setParent(&a[0]);
        r.m_inPlace[0] = owner;
        r.m_memblockSize = 1;
        r.m_inBatch = true;
        r.m_offset = offset;
    }
    // The references of all rows are taken in one call each, on the block and on the array's first
    // row; the plain create adds none to its first row.
    owner->addref(n);
    a[0].addref(n);
    return a;
}

memoryRecord* memoryRecord::create(const memoryRecord& r, int n)
{
    memoryRecord* a = create(*r.m_fns, n);
    // Each assignment shares the blocks of r, so all n rows see the same bytes.
    for (int i = 0; i < n; ++i) a[i] = r;
    return a;
}

void memoryRecord::releaseMemory() { releaseAllocation(this); }

void memoryRecord::removeLastMemBlock()
{
    if (!m_memblockSize) return;
    blocks()[--m_memblockSize]->release();
    if (!m_memblockSize)
    {
        // A block added later becomes entry 0 and must not be read as a batch row at the old
        // offset.
        m_inBatch = false;
        m_offset = 0;
    }
}

void memoryRecord::setRecordData(autoMemory* block, unsigned char* bytes, unsigned int size,
                                 short* endFieldIndex, bool allocate)
{
    if (m_memblockSize >= MEMORY_RECORD_MAX_BLOCKS)
        rtl::throwMessage(_T("The number of Join limit has been exceeded."));
    // Size 0 with allocate means a full record by the current definitions. The end field index is
    // written before setParam, which copies its value into the block.
    if (size == 0 && allocate)
    {
        size = recordLength(*m_fns);
        if (endFieldIndex) *endFieldIndex = (short)m_fns->size();
    }
    block->setParam(bytes, size, endFieldIndex, allocate);
    block->addref();
    // With two blocks held, the third no longer fits in place.
    if (m_memblockSize >= 2) makeList();
    blocks()[m_memblockSize++] = block;
    m_invalidFlags &= ~1u;
}

void memoryRecord::setInvalidMemblockLast()
{
    // The bit number is the block count: with two blocks, bits 2 and 0 are set, giving 5. Adding a
    // block later clears bit 0 alone, so the other bit remains.
    if (m_memblockSize) m_invalidFlags |= 1u << m_memblockSize;
    m_invalidFlags |= 1u;
}

void memoryRecord::clear()
{
    autoMemory** b = blocks();
    // A batch row sees its record like a view: the owner block is not its own.
    for (int i = m_inBatch ? 1 : 0; i < m_memblockSize; ++i)
        if (b[i]->size) memset(b[i]->ptr, 0, b[i]->size);
    if (m_fns) m_fns->resetUpdateIndicator();
}

// Fills the first block alone, and relies on the table's buffer having the same layout as the
// record's definitions.
void memoryRecord::copyFromBuffer(const table* tb)
{
    if (!m_memblockSize || !tb->data()) return;
    memcpy(blockBytes(0), tb->data(), recordLength(*m_fns));
}

// The whole image is copied as one run of bytes, which needs equal layouts. With changedOnly,
// fields are paired by index and the shorter length limits each copy; an index the table lacks
// sets status -14 and the loop goes on.
void memoryRecord::copyToBuffer(table* tb, bool changedOnly) const
{
    fielddefs& tfds = *tb->fieldDefs();
    if (!changedOnly)
    {
        if (tfds.size() == 0) tb->fields().throwFieldAccessError(0);
        if (m_memblockSize) memcpy(tb->data(), blockBytes(0), recordLength(*m_fns));
        return;
    }
    for (int i = 0; i < m_fns->size(); ++i)
    {
        if (!(*m_fns)[i].isChanged()) continue;
        if (!tfds.checkIndex(i))
        {
            tb->setStat(-14);
            continue;
        }
        const field from = fieldUnchecked((short)i);
        field to = tb->fields().fieldUnchecked((short)i);
        memcpy(to.ptr(), from.ptr(), std::min(from.len(), to.len()));
        // The null state is carried separately from the field's bytes.
        if (to.def()->isNullable() && to.def()->nullByteCount) to.setNull(from.isNull());
    }
}

/* ----- writableRecord ------------------------------------------------------------------------- */

writableRecord::writableRecord(table* tb, const fdNmaeAlias* aliases)
    : memoryRecord(*fielddefs::create()), m_tb(tb), m_endFieldIndex(0)
{
    m_fddefs = m_fns;
    // Without a query the table selects (and reads) every field.
    tb->setQuery(nullptr);
    tb->clearBuffer(defaultNull);
    m_fddefs->clear();
    m_fddefs->setAliases(aliases);
    m_fddefs->addSelectedFields(tb);
    autoMemory* block = autoMemory::create();
    // Must follow addSelectedFields, because size 0 takes the record length from the fields just
    // added.
    setRecordData(block, nullptr, 0, &m_endFieldIndex, true);
}

writableRecord::~writableRecord()
{
    // The definitions go first; the base then releases the block.
    m_fddefs->release();
    m_fddefs = nullptr;
}

writableRecord* writableRecord::create(table* tb, const fdNmaeAlias* aliases)
{
    writableRecord* r = new writableRecord(tb, aliases);
    r->setAllocKind(ALLOC_SINGLE);
    return r;
}

// Not found counts as a failure here too, as update and delete need an existing record.
void writableRecord::seekOrThrow(const _TCHAR* caption)
{
    m_tb->seek();
    if (m_tb->stat()) nstable::throwError(caption, m_tb->stat());
}

// With keyInTable the caller has already set the key values in the table's buffer; otherwise they
// come from this record. On false the record keeps its contents and the table's status tells why.
bool writableRecord::read(bool keyInTable)
{
    if (!keyInTable) copyToBuffer(m_tb, false);
    m_tb->seek();
    if (m_tb->stat()) return false;
    copyFromBuffer(m_tb);
    return true;
}

bool writableRecord::read(BOOKMARK& bm)
{
    m_tb->seekByBookmark(bm, 0);
    if (m_tb->stat()) return false;
    copyFromBuffer(m_tb);
    return true;
}

void writableRecord::insert()
{
    copyToBuffer(m_tb, false);
    m_tb->insert(true);
    if (m_tb->stat()) nstable::throwError(_T("Insert record"), m_tb);
    // Values the server set (auto-increment values, time stamps).
    copyFromBuffer(m_tb);
}

// noSeek requires the table to be positioned on the record already.
void writableRecord::del(bool noCopy, bool noSeek)
{
    if (!noCopy) copyToBuffer(m_tb, false);
    if (!noSeek) seekOrThrow(_T("activeTable delete "));
    // The seek has replaced the buffer with the stored record, so the conflict check needs this
    // record's image put back.
    if (m_tb->updateConflictCheck()) copyToBuffer(m_tb, false);
    m_tb->del(false);
    if (m_tb->stat()) nstable::throwError(_T("Delete record"), m_tb);
}

void writableRecord::update(bool noCopy, bool noSeek)
{
    // This copy supplies the key for the seek; the one after the seek supplies the new values.
    if (!noCopy) copyToBuffer(m_tb, false);
    if (!noSeek) seekOrThrow(_T("activeTable update "));
    // With the conflict check the whole image goes, stamps included, so the
    // engine can tell a change made since this record was read; without it
    // only the changed fields overwrite the record just read.
    copyToBuffer(m_tb, !m_tb->updateConflictCheck());
    m_tb->update(nstable::changeCurrentKeepPosition);
    if (m_tb->stat()) nstable::throwError(_T("Update record"), m_tb);
}

void writableRecord::save()
{
    copyToBuffer(m_tb, false);
    m_tb->seek();
    // Status 4 means no record has this key, so the image still in the buffer is inserted.
    if (m_tb->stat() == 4)
    {
        m_tb->insert(true);
        if (m_tb->stat()) nstable::throwError(_T("Insert record"), m_tb);
        copyFromBuffer(m_tb);
        return;
    }
    // Unlike update, the whole image is written with or without the conflict check, so unchanged
    // fields are overwritten too.
    copyToBuffer(m_tb, false);
    m_tb->update(nstable::changeCurrentKeepPosition);
    if (m_tb->stat()) nstable::throwError(_T("Update record"), m_tb);
}

// The defaults are built in the table's buffer, whose previous contents are lost.
void writableRecord::clear()
{
    m_tb->clearBuffer(defaultNull);
    copyFromBuffer(m_tb);
}

// The index is not checked, so n must be valid in both rows.
int compareRowsAtField(fieldsBase* left, fieldsBase* right, const short& n)
{
    const field l = left->fieldUnchecked(n);
    const field r = right->fieldUnchecked(n);
    return l.comp(r, (char)COMP_WHOLE_VALUE);
}

} // namespace zelk::db::protocol::vrel::client
