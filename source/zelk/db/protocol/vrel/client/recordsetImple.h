#pragma once
// The implementation of a record set and its row allocator (private to the
// library).
//
// Storage: one read batch of N records of L bytes is one owner block of
// N * L bytes (plus one) in the block list; its N rows are one
// memoryRecord array, each row seeing its record at its own offset in that
// block (a view is made only for a caller that asks for the block object).
// Blob data of a batch lies in a block
// of its own, named by handles of the set's field definitions. A join adds
// one more view per row on a block of the joined records.

#include "memoryRecord.h"
#include "multiRecordAlocator.h"

#include <boost/shared_ptr.hpp>

#include <vector>

namespace zelk::db::protocol::vrel::client
{

class recordsetImple;
class recordsetQuery;

// One key of a sort.
struct sortKey
{
    short index;
    bool asc;
};
// Keys a sort takes at most.
const int RECORDSET_MAX_SORT_KEYS = 8;

class multiRecordAlocatorImple : public multiRecordAlocator
{
    recordsetImple* m_rs;
    const std::vector<std::vector<int>>* m_joinRowMap;
    int m_rowOffset;
    int m_joinType;
    int m_curFirstField;

    friend class recordsetImple;

    // Calls f for every row that row `row` of the current batch goes to.
    template <class F> void eachTarget(int row, F f);

public:
    explicit multiRecordAlocatorImple(recordsetImple* rs);

    void init(int recordCount, int recordLen, int addType, const table* tb) override;
    unsigned char* allocBlobBlock(unsigned int size) override;
    unsigned char* ptr(int row, int stat) override;
    void setJoinType(int v) override { m_joinType = v; }
    void setInvalidMemblock(int row, bool joinedPart) override;
    void setJoinRowMap(const std::vector<std::vector<int>>* v) override { m_joinRowMap = v; }
    const std::vector<std::vector<int>>* joinRowMap() const override { return m_joinRowMap; }
    void duplicateRow(int row, int count) override;
    void removeLastMemBlock(int row) override;
    int joinType() const override { return m_joinType; }
    blobSlots* blobHandles() override;
};

class recordsetImple
{
public:
    boost::shared_ptr<fielddefs> m_fds;
    boost::shared_ptr<multiRecordAlocatorImple> m_mra;
    std::vector<fieldsBase*> m_recordset;
    std::vector<boost::shared_ptr<autoMemory>> m_memblock;
    int m_joinRows;

    recordsetImple();
    ~recordsetImple();
    recordsetImple(const recordsetImple&) = delete;
    recordsetImple& operator=(const recordsetImple&) = delete;

    struct sharing
    {
    };
    // The sharing copy: r's definitions and blocks, and its rows with one
    // more reference each; the allocator is this set's own.
    recordsetImple(const recordsetImple& r, sharing);
    // Shares the definitions, blocks and rows of r (one more reference on
    // each row); the rows listed before are released.
    void sharingAssign(const recordsetImple& r);
    // The deep copy: new blocks with the bytes of these, new rows over them
    // in the same order, blob data named anew; this set is not changed.
    recordsetImple* clone() const;
    // Appends the rows of other (the same layout), sharing their blocks.
    // Throws "Recordsets are different format" without change otherwise.
    void unionWith(const recordsetImple& other);

    // Each row gains the fields of its partners in right under the join
    // conditions of q, once per partner in right's row order; inner drops
    // rows without one, else they keep a null part. right is consumed:
    // its blocks pass to this set.
    void join(recordsetImple& right, recordsetQuery& q, bool inner);
    // Attaches to row k views on the blocks of right's row joinedRows[k]
    // (-1: a null part).
    void mergeRecordset(recordsetImple& right, const std::vector<int>& joinedRows);

    // A new owner block of size zero bytes (and one more) for a batch of
    // records of recordLen bytes, and the rows or joined parts that see them.
    void registerMemoryBlock(unsigned int size, int recordLen, int addType, const table* tb);
    unsigned char* allocBlobBlock(unsigned int size);
    // count copies of row, inserted before it.
    void duplicateRow(int row, int count);
    void clearRecords();
    // What a read does first: the set gives up its rows, columns and
    // blocks. They are released while the read's answers come in, as many
    // rows with each answer as it files (the server sends the next answer
    // meanwhile), and what is left when the read ends (releaseLeaving).
    void emptyForRead();
    void releaseLeaving();
    void releaseLeavingPart(size_t rows);
    std::vector<fieldsBase*> m_leaving;
    std::vector<boost::shared_ptr<autoMemory>> m_leavingBlocks;
    void appendField(const fielddef& fd);
    void appendField(const _TCHAR* name, int type, short len, unsigned char decimals = 0);
    // The definition appendField gives a new field.
    fielddef fieldOf(const _TCHAR* name, int type, short len, unsigned char decimals) const;
    // Every row gets a zero-filled slice of a block of its own for field n,
    // the last field that block holds.
    void attachFieldBlock(int n);
    // attachFieldBlock for each field from `from` to the last, in order.
    // mostBlocks: the most blocks a row holds, when the caller knows it
    // (-1 otherwise).
    void attachFieldBlocks(int from, int mostBlocks = -1);
    void removeField(int n);

    // Throws "orderBy:Invalid field name" for a name the definitions lack.
    sortKey sortKeyOf(const _TCHAR* name, bool asc) const;
    void sort(const sortKey* keys, int n);
    void matchBy(recordsetQuery& q);

    size_t size() const { return m_recordset.size(); }
    memoryRecord* row(size_t i) const { return static_cast<memoryRecord*>(m_recordset[i]); }

private:
    void addBlock(autoMemory* a);
    // The partners of every row, in right's row order: matches[first[n]] ..
    // matches[first[n + 1] - 1] for row n.
    void matchRows(recordsetImple& right, recordsetQuery& q, std::vector<int>& first,
                   std::vector<int>& matches) const;
};

} // namespace zelk::db::protocol::vrel::client
