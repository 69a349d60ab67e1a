#pragma once
// Records held in client memory.
//
// autoMemory names one block of bytes: an owner allocated them (size + 1
// bytes) together with its own end-field index; a view (size 0) only points
// at bytes and at the end-field index of another block. The end-field index
// is one past the last field, in the owning record's field definitions,
// whose bytes lie in the block.
//
// A memoryRecord owns no bytes of its own: it reaches its fields through up
// to 14 blocks, in field order. A plain read gives a row one block; every
// join attaches one more, holding the joined table's part of the row.
// A row of a record set's read batch holds no view object for its first
// block: it keeps a reference to the batch's owner block and the byte
// offset of its record in it, and makes the view only when a caller asks
// for the block object (memBlock, memBlockByField); that view keeps the
// owner block too. Either way the row's bytes live as long as the row. Each
// block holds that part's null bytes, then its fields at their positions.
// The field definitions list the fields of block 0, then those of block 1
// and so on; each definition carries the position and null-byte count of
// its own block.
//
// A writableRecord is a memoryRecord over an owned block and field
// definitions of its own, bound to one table: the application fills it and
// reads, inserts, updates, deletes or saves it through the table.
//
// Rows, views and blocks are counted (refarymem) with plain integers: none
// of these objects serves two threads at once.

#include "fieldsBase.h"

#include <zelk/rtl/tchar.h>

struct BOOKMARK;

namespace zelk::db::protocol::vrel::client
{

class fdNmaeAlias;
class table;
class recordsetImple;

// Blocks a record can hold: its own part and 13 joined parts.
const int MEMORY_RECORD_MAX_BLOCKS = 14;

class autoMemory : public refarymem
{
public:
    // The flag and the size first: they fill the word the count leaves.
    bool owner;
    unsigned int size;
    unsigned char* ptr;
    short* endFieldIndex;

    autoMemory();
    ~autoMemory() override;
    autoMemory(const autoMemory&) = delete;
    autoMemory& operator=(const autoMemory&) = delete;

    void releaseMemory() override;
    // Frees what the block owned, then names bytes (a view) or becomes an
    // owner of size + 1 bytes, copied from bytes or zero-filled, with its own
    // end-field index copied from endFieldIndex when that is given.
    void setParam(unsigned char* bytes, unsigned int size, short* endFieldIndex, bool owner);

    // n blocks in one allocation: element 0 heads the array, the others are
    // its children (n at least 1).
    static autoMemory* create(int n);
    // One counted block.
    static autoMemory* create();
    // Arrays of blocks (the views of a join's answer): a large one may take
    // the memory of one an earlier join gave back.
    static void* operator new[](size_t size);
    static void operator delete[](void* p, size_t size);

private:
    friend class memoryRecord;

    // The owner block a view made from a batch row keeps alive, or null.
    autoMemory* m_base;

    // A counted view of the record at offset in owner, holding owner.
    static autoMemory* viewInto(autoMemory* owner, unsigned int offset);

    void freeOwned();
};

// The byte length of a one-block record image over fds: position, length
// and null bytes of its last field (0 without fields).
unsigned int recordLength(const fielddefs& fds);

class memoryRecord : public fieldsBase
{
    friend class recordsetImple;

    // A row of a plain read has one block, and a row joined once two, held
    // in place; a third block moves them to a list of their own (kept until
    // the record goes).
    // With m_inBatch block 0 is a batch's owner block and the record starts
    // m_offset bytes into it (m_offset is 0 otherwise).
    unsigned char m_memblockSize;
    mutable unsigned char m_blockIndexCache;
    bool m_list;
    mutable bool m_inBatch;
    mutable unsigned int m_offset;
    union
    {
        autoMemory* m_inPlace[2];
        autoMemory** m_many;
    };
    autoMemory* const* blocks() const { return m_list ? m_many : m_inPlace; }
    autoMemory** blocks() { return m_list ? m_many : m_inPlace; }
    // The start of block k's record image (its null bytes).
    unsigned char* blockBytes(int k) const { return blocks()[k]->ptr + (k ? 0 : m_offset); }

    void releaseBlocks();
    void shareBlocks(const memoryRecord& r);
    void makeList();
    // Block 0 as a block object: a batch row trades its place in the owner
    // block for a view of its own.
    autoMemory* blockObject(int i) const;
    // Makes the record at offset of a batch's owner block the first block
    // of this record (which holds none), with one reference on owner.
    void attachBatchRecord(autoMemory* owner, unsigned int offset);

    // n records over fds in one allocation (n at least 1).
    static memoryRecord* create(fielddefs& fds, int n);
    // n records over fds (n at least 1), record i at i * recordLen in
    // owner, each counted once (as attachBatchRecord and addref do).
    static memoryRecord* createBatch(fielddefs& fds, int n, autoMemory* owner, unsigned int recordLen);
    // n copies of r in one allocation, sharing its blocks and invalid flags.
    static memoryRecord* create(const memoryRecord& r, int n);

protected:
    memoryRecord();
    explicit memoryRecord(fielddefs& fds);

public:
    memoryRecord(const memoryRecord& r);
    memoryRecord& operator=(const memoryRecord& r);
    ~memoryRecord() override;

    // One counted record over fds, without blocks.
    static memoryRecord* create(fielddefs& fds);
    // Arrays of records: a large one may take the memory of one an earlier
    // read gave back.
    static void* operator new[](size_t size);
    static void operator delete[](void* p, size_t size);

    void releaseMemory() override;
    unsigned char* ptr(int n) const override
    {
        if (!m_memblockSize) return nullptr;
        return blockBytes(memoryBlockIndex(n)) + (*m_fns)[n].nullByteCount;
    }
    unsigned char* nullPtr(int n) const override
    {
        return m_memblockSize ? blockBytes(memoryBlockIndex(n)) : nullptr;
    }
    // The first block whose end-field index exceeds n; 0 (the cache left as
    // it was) when none does. The cache is stored only when it changes, so
    // that reading many rows does not write to each of them.
    int memoryBlockIndex(int n) const override
    {
        autoMemory* const* b = blocks();
        for (int i = 0; i < m_memblockSize; ++i)
            if (*b[i]->endFieldIndex > n)
            {
                if (m_blockIndexCache != i) m_blockIndexCache = (unsigned char)i;
                return i;
            }
        return 0;
    }
    int memoryBlockIndexCache() const override { return m_blockIndexCache; }
    // The bytes of field n (fd its definition) and whether it reads null,
    // as fieldUnchecked(n) gives them, for loops over many rows that would
    // pay more for the field object than for the value; null for a record
    // without blocks.
    __attribute__((always_inline)) const unsigned char* fieldBytes(int n, const fielddef& fd, bool& null) const
    {
        if (!m_memblockSize) return nullptr;
        const unsigned char* image = blockBytes(memoryRecord::memoryBlockIndex(n));
        const int k = m_blockIndexCache;
        null = (k < 31 && ((invalidFlags() >> (k + 1)) & 1u)) ||
               (fd.isNullable() && fd.nullByteCount && ((image[fd.nullBitNum / 8] >> (fd.nullBitNum % 8)) & 1u));
        return image + fd.nullByteCount + fd.pos;
    }
    void removeLastMemBlock() override;
    // Attaches block as the next block of the record; size 0 with allocate
    // makes an owned zero-filled block of the record length, and sets the
    // end-field index to the number of fields. A record with 14 blocks
    // throws "The number of Join limit has been exceeded.".
    void setRecordData(autoMemory* block, unsigned char* bytes, unsigned int size,
                       short* endFieldIndex, bool allocate) override;
    // Zero-fills the owned blocks (views keep their bytes) and clears the
    // changed marks of the field definitions.
    void clear() override;

    // Marks the last block and the whole record invalid.
    void setInvalidMemblockLast();
    autoMemory* memBlockByField(int n) const { return blockObject(memoryBlockIndex(n)); }
    autoMemory* memBlock(int i) const { return blockObject(i); }
    int memBlockSize() const { return m_memblockSize; }

    // The table's record buffer into block 0 (the record length of this
    // record's definitions).
    void copyFromBuffer(const table* tb);
    // Block 0 into the table's record buffer; with changedOnly only the
    // fields marked changed, with their null states.
    void copyToBuffer(table* tb, bool changedOnly = false) const;
};

class writableRecord : public memoryRecord
{
    fielddefs* m_fddefs;
    table* m_tb;
    short m_endFieldIndex;

    writableRecord(table* tb, const fdNmaeAlias* aliases);
    void seekOrThrow(const _TCHAR* caption);

public:
    ~writableRecord() override;

    // A record of every field of tb (under the aliases), its image zeroed;
    // drops the table's query. Made by the active table that holds it.
    static writableRecord* create(table* tb, const fdNmaeAlias* aliases);

    // The record whose key equals the key value (from this record unless
    // keyInTable); false for any table status.
    bool read(bool keyInTable = false);
    bool read(BOOKMARK& bm);
    void insert();
    void del(bool noCopy = false, bool noSeek = false);
    void update(bool noCopy = false, bool noSeek = false);
    // Inserts a record whose key is not in the table, else updates it.
    void save();
    // The table's default record.
    void clear() override;
};

// The comparison of field n of two rows as whole values: nulls first, two
// nulls equal. The index is not checked.
int compareRowsAtField(fieldsBase* left, fieldsBase* right, const short& n);

} // namespace zelk::db::protocol::vrel::client
