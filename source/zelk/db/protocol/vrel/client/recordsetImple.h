#pragma once
// The implementation of a record set and its row allocator (private to the
// library).
//
// Storage: one read batch of N records of L bytes is one owner block of
// N * L bytes (plus one) in the block list; its N rows are one
// memoryRecord array and see their records through one array of N views
// sharing the block's end-field index. Blob data of a batch lies in a block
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

    // Shares the definitions, blocks and rows of r (one more reference on
    // each row); the rows listed before are released.
    void sharingAssign(const recordsetImple& r);

    // A new owner block of size zero bytes (and one more) for a batch of
    // records of recordLen bytes, and the rows or joined parts that see them.
    void registerMemoryBlock(unsigned int size, int recordLen, int addType, const table* tb);
    unsigned char* allocBlobBlock(unsigned int size);
    // count copies of row, inserted before it.
    void duplicateRow(int row, int count);
    void clearRecords();
    void appendField(const fielddef& fd);
    void appendField(const _TCHAR* name, int type, short len);
    void removeField(int n);

    // Throws "orderBy:Invalid field name" for a name the definitions lack.
    sortKey sortKeyOf(const _TCHAR* name, bool asc) const;
    void sort(const sortKey* keys, int n);
    void matchBy(recordsetQuery& q);

    size_t size() const { return m_recordset.size(); }
    memoryRecord* row(size_t i) const { return static_cast<memoryRecord*>(m_recordset[i]); }

private:
    void addBlock(autoMemory* a);
};

} // namespace zelk::db::protocol::vrel::client
