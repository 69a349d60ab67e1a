#include "blobData.h"
#include "hotPath.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <new>

// The process-wide handle table.
//
// A handle is (generation << 24) | index, index 1 to 2^24 - 1. The entries
// lie in pages that are allocated once and never move, so resolving needs no
// lock: an entry is valid while its stored handle equals the one asked for.
// Freeing an entry clears its handle; reissuing it bumps the generation, so
// an old handle of a reused entry does not match.

namespace zelk::db::protocol::vrel
{

namespace
{

const uint32_t INDEX_BITS = 24;
const uint32_t INDEX_MASK = (1u << INDEX_BITS) - 1;
const uint32_t PAGE_BITS = 12;
const uint32_t PAGE_SIZE = 1u << PAGE_BITS;
const uint32_t PAGE_COUNT = (INDEX_MASK + 1) / PAGE_SIZE;

struct entry
{
    std::atomic<uint32_t> handle{0};
    std::atomic<const void*> data{nullptr};
};

struct handleTable
{
    std::atomic<entry*> pages[PAGE_COUNT] = {};
    std::mutex lock;
    uint32_t nextIndex = 1;
    std::vector<uint32_t> freeHandles; // last handles of free entries

    entry& at(uint32_t index)
    {
        return pages[index >> PAGE_BITS].load(std::memory_order_acquire)[index & (PAGE_SIZE - 1)];
    }

    // An unused handle (the entry not yet published).
    uint32_t take()
    {
        std::lock_guard<std::mutex> g(lock);
        if (!freeHandles.empty())
        {
            uint32_t h = freeHandles.back();
            freeHandles.pop_back();
            return h;
        }
        if (nextIndex > INDEX_MASK) throw std::bad_alloc();
        uint32_t index = nextIndex;
        uint32_t page = index >> PAGE_BITS;
        if (!pages[page].load(std::memory_order_relaxed))
            pages[page].store(new entry[PAGE_SIZE], std::memory_order_release);
        ++nextIndex;
        return index; // generation 0, never handed out before
    }

    void giveBack(const std::vector<uint32_t>& handles)
    {
        std::lock_guard<std::mutex> g(lock);
        freeHandles.insert(freeHandles.end(), handles.begin(), handles.end());
    }
};

VREL_HOT handleTable& table()
{
    // Never destroyed: records may be released during process exit.
    static handleTable* t = new handleTable;
    return *t;
}

uint32_t nextGeneration(uint32_t h)
{
    uint32_t gen = ((h >> INDEX_BITS) + 1) & 0xff;
    return (gen << INDEX_BITS) | (h & INDEX_MASK);
}

void invalidate(handleTable& t, uint32_t h)
{
    entry& e = t.at(h & INDEX_MASK);
    e.handle.store(0, std::memory_order_release);
    e.data.store(nullptr, std::memory_order_relaxed);
}

} // namespace

VREL_HOT const unsigned char* resolveBlobHandle(blobHandle h)
{
    uint32_t index = h & INDEX_MASK;
    if (index == 0) return nullptr;
    handleTable& t = table();
    entry* page = t.pages[index >> PAGE_BITS].load(std::memory_order_acquire);
    if (!page) return nullptr;
    entry& e = page[index & (PAGE_SIZE - 1)];
    if (e.handle.load(std::memory_order_acquire) != h) return nullptr;
    const void* p = e.data.load(std::memory_order_acquire);
    if (e.handle.load(std::memory_order_acquire) != h) return nullptr;
    return (const unsigned char*)p;
}

blobHandle blobSlots::add(const void* data)
{
    if (!data) return 0;
    handleTable& t = table();
    uint32_t h;
    if (!m_spare.empty())
    {
        h = nextGeneration(m_spare.back());
        m_spare.pop_back();
    }
    else
        h = t.take();
    if (m_live.size() == m_live.capacity()) m_live.reserve(m_live.empty() ? 16 : 2 * m_live.size());
    entry& e = t.at(h & INDEX_MASK);
    e.data.store(data, std::memory_order_release);
    e.handle.store(h, std::memory_order_release);
    m_live.push_back(h);
    return h;
}

void blobSlots::clear()
{
    handleTable& t = table();
    for (uint32_t h : m_live) invalidate(t, h);
    m_spare.insert(m_spare.end(), m_live.begin(), m_live.end());
    m_live.clear();
}

void blobSlots::takeFrom(blobSlots& r)
{
    if (&r == this) return;
    m_live.insert(m_live.end(), r.m_live.begin(), r.m_live.end());
    r.m_live.clear();
}

blobSlots::~blobSlots()
{
    handleTable& t = table();
    for (uint32_t h : m_live) invalidate(t, h);
    for (uint32_t& h : m_live) h = nextGeneration(h);
    for (uint32_t& h : m_spare) h = nextGeneration(h);
    t.giveBack(m_live);
    t.giveBack(m_spare);
}

void startBlobAnswer(std::vector<unsigned char>& answer) { answer.assign(sizeof(blobHeader), 0); }

void addBlobEntry(std::vector<unsigned char>& answer, uint16_t fieldNum, const void* data, uint32_t len)
{
    const size_t at = answer.size();
    answer.resize(at + sizeof(blobEntry) + len + 2);
    unsigned char* p = answer.data() + at;
    blobEntry e;
    e.length = len;
    e.fieldNum = fieldNum;
    memcpy(p, &e, sizeof(e));
    if (len) memcpy(p + sizeof(e), data, len);
    p[sizeof(e) + len] = 0;
    p[sizeof(e) + len + 1] = 0;
    uint32_t total;
    memcpy(&total, answer.data(), 4);
    total += len;
    memcpy(answer.data(), &total, 4);
}

void finishBlobAnswer(std::vector<unsigned char>& answer, uint16_t entriesPerRow)
{
    blobHeader* h = (blobHeader*)answer.data();
    h->fieldCount = entriesPerRow;
    h->curRow = 0;
    h->setCurEntry((const blobEntry*)(answer.data() + sizeof(blobHeader)));
}

const unsigned char* resolveClientBlobHandle(blobHandle h)
{
    // Blob handles are process-wide and belong to the client library's
    // handle table; a module's own copy of the value library holds none of
    // the client's handles.
    typedef const unsigned char* (*resolveFunc)(blobHandle);
    static resolveFunc func = [] {
        void* f = dlsym(RTLD_DEFAULT, "_ZN4zelk2db8protocol4vrel17resolveBlobHandleEj");
        return f ? (resolveFunc)f : (resolveFunc)&resolveBlobHandle;
    }();
    return func(h);
}

} // namespace zelk::db::protocol::vrel
