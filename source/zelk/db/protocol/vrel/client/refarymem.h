#pragma once
// A reference count that the elements of one allocation share.
//
// Records of record sets and their memory blocks are counted objects. They
// are made one by one (allocation kind 1) or as arrays in one allocation
// (kind 2, the first element is the head); the other elements of an array
// are children that name the head, so a reference to any element keeps the
// whole array. releaseMemory, which the subclass gives, frees the object or
// the whole array when the head's count drops to 0. Objects of kind 0 are
// not counted: addref adds nothing, and release only subtracts.
//
// Counts are plain integers: a counted object serves one thread at a time.

namespace zelk::db::protocol::vrel::client
{

class refarymem
{
    // A child names its head by the byte distance back to it rather than by
    // a pointer, so that count, link and flags take one 8-byte word beside
    // the table pointer: a record set holds one counted row per record.
    // Elements of an array lie within 2 GB of its head.
    int m_count;
    int m_parentDistance;    // bytes from the head to this element, in a child
    bool m_child;
    unsigned char m_allocKind;

    const refarymem* head() const
    {
        return m_child ? (const refarymem*)((const char*)this - m_parentDistance) : this;
    }
    refarymem* head() { return const_cast<refarymem*>(static_cast<const refarymem*>(this)->head()); }

protected:
    // Frees p the way it was made: the whole array it heads, or itself.
    template <class T> static void releaseAllocation(T* p)
    {
        if (p->m_allocKind == ALLOC_ARRAY)
            delete[] p;
        else if (p->m_allocKind == ALLOC_SINGLE)
            delete p;
    }

    refarymem() : m_count(0), m_parentDistance(0), m_child(false), m_allocKind(ALLOC_NONE) {}
    // A copy is a new object with its own (empty) count.
    refarymem(const refarymem&) : refarymem() {}
    refarymem& operator=(const refarymem&) { return *this; }

public:
    static const unsigned char ALLOC_NONE = 0;
    static const unsigned char ALLOC_SINGLE = 1;
    static const unsigned char ALLOC_ARRAY = 2;

    virtual void releaseMemory() = 0;
    virtual ~refarymem() = default;

    void addref()
    {
        refarymem* h = head();
        if (h->m_allocKind != ALLOC_NONE) ++h->m_count;
    }
    // n references at once.
    void addref(int n)
    {
        refarymem* h = head();
        if (h->m_allocKind != ALLOC_NONE) h->m_count += n;
    }
    void release()
    {
        refarymem* h = head();
        if (--h->m_count == 0) h->releaseMemory();
    }
    int refCount() const { return head()->m_count; }

    unsigned char allocKind() const { return m_allocKind; }
    void setAllocKind(unsigned char kind) { m_allocKind = kind; }
    bool isChild() const { return m_child; }
    // Makes this object an element of the array that h heads (h before it,
    // in the same allocation).
    void setParent(refarymem* h)
    {
        m_child = h != nullptr && h != this;
        m_parentDistance = m_child ? (int)((const char*)this - (const char*)h) : 0;
    }
};

} // namespace zelk::db::protocol::vrel::client
