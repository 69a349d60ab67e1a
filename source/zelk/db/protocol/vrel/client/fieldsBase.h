#pragma once
// Record views: the fields of one record reached by index or by name.
//
// fieldsBase is the abstract record. It knows the record's field
// definitions and leaves to its subclasses where the bytes of each field
// lie: a record may be one record image (a table's buffer) or several
// memory blocks, one per table of a joined record. Its invalid flags mark
// the whole record invalid (bit 0) or memory block k invalid (bit k + 1);
// the fields of an invalid block read as null.
//
// fields is the view of a table's record buffer. It reaches its table only
// through what the table gives it at construction: its call road (the data
// pointer and the status) and its buffer reset.
//
// A bad index or a name that no field has throws zelk::rtl::exception with
// status -14 (on a table's record the table's status becomes -14 too);
// fieldUnchecked does no check.

#include "field.h"
#include "fielddefs.h"
#include "refarymem.h"

#include <zelk/rtl/tchar.h>

namespace zelk::db::protocol::vrel::client
{

class autoMemory;
class nstable;
class table;

class fieldsBase : public refarymem
{
protected:
    // The flags first: they fill the tail of the count's word, which keeps a
    // record-set row (a memoryRecord) within 48 bytes.
    unsigned int m_invalidFlags;
    fielddefs* m_fns;

    explicit fieldsBase(fielddefs* fns) : m_invalidFlags(0), m_fns(fns) {}

    // The call road of the table behind the record, or null.
    virtual nstable* callRoad() const { return nullptr; }

public:
    ~fieldsBase() override = default;

    // The start of the record image that holds field n, just past its null
    // bytes; and the start of its null bytes.
    virtual unsigned char* ptr(int n) const = 0;
    virtual unsigned char* nullPtr(int n) const = 0;
    // The memory block of field n, and the block the last ptr call found.
    virtual int memoryBlockIndex(int n) const;
    virtual int memoryBlockIndexCache() const;
    virtual table* tablePtr() const;
    virtual void removeLastMemBlock();
    virtual void setRecordData(autoMemory* block, unsigned char* bytes, unsigned int size,
                               short* endFieldIndex, bool allocate);
    virtual void clear() = 0;

    fielddefs* fieldDefs() const { return m_fns; }
    unsigned int invalidFlags() const { return m_invalidFlags; }
    void setInvalidFlags(unsigned int v) { m_invalidFlags = v; }
    bool isInvalidRecord() const { return (m_invalidFlags & 1) != 0; }

    field fieldUnchecked(short n) const;
    field operator[](short n) const
    {
        if (m_fns->checkIndex(n)) return fieldUnchecked(n);
        throwFieldAccessError(n);
    }
    field operator[](int n) const { return (*this)[(short)n]; }
    field operator[](const _tstring& name) const { return (*this)[(short)m_fns->indexByName(name)]; }
    field operator[](const _TCHAR* name) const { return (*this)[(short)m_fns->indexByName(name)]; }

    [[noreturn]] void throwFieldAccessError(short n) const;
};

class fields : public fieldsBase
{
public:
    // The table's buffer reset to its default record (clearBuffer with
    // defaultNull).
    typedef void (*clearBufferFunc)(table* tb);

private:
    table* m_tb;
    nstable* m_road;
    clearBufferFunc m_clear;

protected:
    nstable* callRoad() const override { return m_road; }

public:
    // The view of a table's record buffer: tb is the table, road the same
    // object as its call road, fns the table's field definitions.
    fields(table* tb, nstable* road, fielddefs* fns, clearBufferFunc clear)
        : fieldsBase(fns), m_tb(tb), m_road(road), m_clear(clear)
    {
    }

    void releaseMemory() override {}
    // The table's current data pointer: the record image being viewed.
    unsigned char* nullPtr(int n) const override;
    unsigned char* ptr(int n) const override
    {
        unsigned char* p = nullPtr(n);
        return p ? p + (*m_fns)[n].nullByteCount : nullptr;
    }
    table* tablePtr() const override { return m_tb; }
    void clear() override;
};

} // namespace zelk::db::protocol::vrel::client
