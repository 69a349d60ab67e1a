#pragma once
// Record sets: the client-side result of reads.
//
// A recordset is an ordered list of rows (memoryRecord) over one shared list
// of field definitions, with the memory blocks that hold the row images.
// Tables fill it through their extended reads, which never see the set
// itself: they make rows through the set's row allocator
// (multiRecordAlocator), set on the table with table::setMra while the read
// runs. The images of one read batch lie once in one block of the set; its
// rows are made in one array and see their images through views, so no
// image is copied on the way in and sorting, matching and reversing move
// row pointers only.
//
// Failures throw zelk::rtl::exception with a message and no status
// ("Invalid row index of recordset.", "orderBy:Invalid field name", ...).
// A record set and everything it shares serve one thread at a time.

#include "fieldsBase.h"
#include "sortFields.h"

#include <zelk/rtl/tchar.h>

#include <vector>

namespace zelk::db::protocol::vrel::client
{

class multiRecordAlocator;
class recordsetImple;
class recordsetQuery;
class groupQuery;

class recordset
{
    recordsetImple* m_imple;

public:
    typedef std::vector<fieldsBase*>::iterator iterator;

    recordset();
    ~recordset();
    // Copies are deep: rows and blocks of their own, which outlive the source.
    recordset(const recordset& r);
    recordset& operator=(const recordset& r);

    static recordset* create();
    // A deep copy on the heap, freed with release.
    recordset* clone() const;
    // Deletes a set made by create (null: nothing).
    void release();

    // The allocator a table's reads fill this set through (table::setMra).
    multiRecordAlocator* allocator() const;
    recordsetImple* imple() const { return m_imple; }

    // Rows, definitions and blocks go; a set without blocks keeps its
    // definitions.
    void clear();
    // Rows go; definitions and blocks stay.
    void clearRecords();
    const fielddefs* fieldDefs() const;

    fieldsBase& operator[](unsigned int index) const;
    fieldsBase& first() const;
    fieldsBase& last() const;
    size_t size() const;
    size_t count() const { return size(); }
    iterator begin();
    iterator end();
    iterator erase(unsigned int index);
    iterator erase(const iterator& it);
    void reserve(unsigned int n);

    void removeField(int index);
    // A field of every row, zero-filled; blob and text fields only as 8-byte
    // fields. The wide string types take the UTF-16 character set.
    void appendField(const _TCHAR* name, int type, short len);
    void appendField(const fielddef& fd);

    // Keeps the rows the query matches, in their order.
    recordset& matchBy(recordsetQuery& q);
    // Ascending by up to 8 fields; null names are skipped.
    recordset& orderBy(const _TCHAR* name1, const _TCHAR* name2 = nullptr,
                       const _TCHAR* name3 = nullptr, const _TCHAR* name4 = nullptr,
                       const _TCHAR* name5 = nullptr, const _TCHAR* name6 = nullptr,
                       const _TCHAR* name7 = nullptr, const _TCHAR* name8 = nullptr);
    recordset& orderBy(const sortFields& keys);
    recordset& reverse();
    // out gets this set's definitions and blocks and its first n rows.
    recordset& top(recordset& out, int n) const;
    // Appends the rows of other, which must have the same layout ("Recordsets
    // are different format"); other is not changed.
    recordset& operator+=(const recordset& other);
    // Each row gains the fields of every row of other that the join
    // conditions of q pair with it (q names this set's fields, its values
    // other's), once per partner in other's row order. The inner join drops
    // rows without a partner; the outer join keeps them invalid, other's
    // fields reading null. other is not changed. A row holds at most 14
    // parts ("The number of Join limit has been exceeded.").
    recordset& join(const recordset& other, recordsetQuery& q);
    recordset& outerJoin(const recordset& other, recordsetQuery& q);
    // One row per distinct value of the query's key fields, in key order,
    // with the results of its group functions.
    recordset& groupBy(groupQuery& q);
};

} // namespace zelk::db::protocol::vrel::client
