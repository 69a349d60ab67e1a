#pragma once
// The row allocator through which a table's extended reads fill a record
// set.
//
// While a record set reads through a table (table::setMra), every answer of
// an extended read is filed straight into the set's memory: init makes room
// for one batch of rows, ptr names where they go, and the reader copies each
// record there (the whole record image, or a selection's null bytes and its
// fields at full length), the batch's blob data into one block from
// allocBlobBlock. A key value that found nothing becomes a null row
// (setInvalidMemblock); in a join where one key value matches several
// records, duplicateRow makes room for the extra records.

#include <vector>

namespace zelk::db::protocol::vrel
{

class blobSlots;

namespace client
{

class table;

class multiRecordAlocator
{
public:
    // Join types.
    static const int joinTypeInner = 2;
    static const int joinTypeOuter = 4;

    virtual ~multiRecordAlocator() {}
    // Room for recordCount rows of recordLen bytes; addType 0 for the first
    // batch of a read, 1 for every later one.
    virtual void init(int recordCount, int recordLen, int addType, const table* tb) = 0;
    // A block for all blob data of one batch.
    virtual unsigned char* allocBlobBlock(unsigned int size) = 0;
    // Where row `row` of the batch goes (stat -1: the part a join read adds);
    // the rows of a batch follow at recordLen steps.
    virtual unsigned char* ptr(int row, int stat) = 0;
    virtual void setJoinType(int v) = 0;
    virtual void setInvalidMemblock(int row, bool joinedPart) = 0;
    virtual void setJoinRowMap(const std::vector<std::vector<int>>* v) = 0;
    virtual const std::vector<std::vector<int>>* joinRowMap() const = 0;
    virtual void duplicateRow(int row, int count) = 0;
    virtual void removeLastMemBlock(int row) = 0;
    virtual int joinType() const = 0;
    // The handles under which the rows name their blob data; they must live
    // as long as the blob blocks. Null: the table's own handles (which die
    // with the table).
    virtual blobSlots* blobHandles() { return nullptr; }
};

} // namespace client
} // namespace zelk::db::protocol::vrel
