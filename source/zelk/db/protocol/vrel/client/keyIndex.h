#pragma once
// Numbers of distinct keys, found by hash in one probed table.
//
// Joins and groupings look up one key per row; a table of slots in one
// array (linear probing, at most half full) costs one cache line a lookup
// where a node-based map costs several.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelk::db::protocol::vrel::client
{

inline size_t mixHash(uint64_t v)
{
    v = (v ^ (v >> 33)) * 0xFF51AFD7ED558CCDull;
    v = (v ^ (v >> 33)) * 0xC4CEB9FE1A85EC53ull;
    return (size_t)(v ^ (v >> 33));
}

// Key needs operator== and hash().
template <class Key> class keyIndex
{
    struct slot
    {
        Key key;
        int id;
    };
    std::vector<slot> m_slots;
    size_t m_used = 0;

    void grow()
    {
        std::vector<slot> old(m_slots.size() * 2, slot{Key{}, -1});
        old.swap(m_slots);
        const size_t mask = m_slots.size() - 1;
        for (const slot& s : old)
            if (s.id >= 0)
            {
                size_t i = s.key.hash() & mask;
                while (m_slots[i].id >= 0) i = (i + 1) & mask;
                m_slots[i] = s;
            }
    }

public:
    explicit keyIndex(size_t expected = 512)
    {
        size_t n = 1024;
        while (n < expected * 2) n *= 2;
        m_slots.assign(n, slot{Key{}, -1});
    }

    // Brings the slot a hash starts at into the cache: lookups of many rows
    // announce theirs a few rows ahead.
    void prefetch(size_t hash) const { __builtin_prefetch(&m_slots[hash & (m_slots.size() - 1)]); }

    // The number of key, or -1.
    int find(const Key& key) const
    {
        const size_t mask = m_slots.size() - 1;
        for (size_t i = key.hash() & mask; m_slots[i].id >= 0; i = (i + 1) & mask)
            if (m_slots[i].key == key) return m_slots[i].id;
        return -1;
    }

    // The number of key; next, entered, when the key is new.
    int insert(const Key& key, int next, bool& fresh) { return insert(key, key.hash(), next, fresh); }
    int insert(const Key& key, size_t hash, int next, bool& fresh)
    {
        if ((m_used + 1) * 2 > m_slots.size()) grow();
        const size_t mask = m_slots.size() - 1;
        size_t i = hash & mask;
        for (; m_slots[i].id >= 0; i = (i + 1) & mask)
            if (m_slots[i].key == key)
            {
                fresh = false;
                return m_slots[i].id;
            }
        m_slots[i] = slot{key, next};
        ++m_used;
        fresh = true;
        return next;
    }
};

} // namespace zelk::db::protocol::vrel::client
