#pragma once
// Field-definition lists.
//
// A fielddefs is an ordered list of fielddef copies with a name index: the
// fields of an open table, of a record set, or the joined fields of several
// tables. Its base fieldShare carries what all field views of one list
// share: the text converter, the text buffer in which values are returned as
// text, the blob buffers that keep converted blob values alive, the blob
// handles of the list's record images, and two option bits.
//
// Lists are made with create and freed with release. They are single-thread
// objects: one list belongs to one table or record set.

#include "fdNmaeAlias.h"
#include "stringConverter.h"

#include <zelk/db/protocol/vrel/blobData.h>
#include <zelk/db/protocol/vrel/schemaRecords.h>
#include <zelk/rtl/stringBuffer.h>
#include <zelk/rtl/tchar.h>

#include <vector>

namespace zelk::db::protocol::vrel::client
{

struct fieldShareImple;
struct fielddefsImple;
class table;

class fieldShare
{
    fieldShareImple* m_imple;
    stringConverter* m_cv;   // the imple's, reached by every text value inline
    unsigned char m_options;

    fieldShare(const fieldShare&) = delete;
    fieldShare& operator=(const fieldShare&) = delete;

protected:
    fieldShare();

public:
    static const unsigned char OPT_MYDATETIME_VALUE_BY_BTRV = 0x1;
    static const unsigned char OPT_LOGICAL_TO_STRING = 0x2;

    virtual ~fieldShare();

    /* for field views and tables */
    stringConverter* cv() const { return m_cv; }
    rtl::stringBuffer* strBufs() const;
    // Takes ownership of p (allocated with new[]) until the entry goes.
    void blobPushBack(char* p);
    void blobClear();
    // Entries beyond n are released, new entries are empty.
    void blobResize(unsigned int n);
    unsigned int blobBufferCount() const;
    // The handles of the blob data that the list's record images name. The
    // owner of the images clears them when the data goes (a table before
    // each read); they die with the list.
    blobSlots& blobHandles() const;

    bool myDateTimeValueByBtrv() const { return (m_options & OPT_MYDATETIME_VALUE_BY_BTRV) != 0; }
    void setMyDateTimeValueByBtrv(bool v);
    bool logicalToString() const { return (m_options & OPT_LOGICAL_TO_STRING) != 0; }
    void setLogicalToString(bool v);
};

class fielddefs : public fieldShare
{
    // In the object itself, so that the field access of every value call
    // is inlined.
    std::vector<fielddef> m_fields;
    fielddefsImple* m_imple;

    fielddefs();
    fielddefs(const fielddefs& r);

    void indexName(const fielddef& fd, int index);

public:
    ~fielddefs() override;
    fielddefs& operator=(const fielddefs& r);

    static fielddefs* create();
    void release();
    fielddefs* clone() const;

    int size() const { return (int)m_fields.size(); }
    bool checkIndex(int i) const { return i >= 0 && i < size(); }
    fielddef& operator[](int i) { return m_fields[(size_t)i]; }
    const fielddef& operator[](int i) const { return m_fields[(size_t)i]; }
    // The position of a name (or alias), or -1.
    int indexByName(const _tstring& name) const;
    int indexByName(const _TCHAR* name) const;
    // The field of a name, or dummyFd() when there is none.
    const fielddef& operator[](const _TCHAR* name) const;
    const fielddef& operator[](const _tstring& name) const;

    void push_back(const fielddef* fd);
    void remove(int index);
    void reserve(unsigned int n);
    void clear();
    void addAllFields(const tabledef* td);
    // Appends the fields the table's current selection returns (every field
    // without a filter), laid out as the rows a read of that selection
    // fills: null bytes, then each field at its full length.
    void addSelectedFields(const table* t);
    void append(const fielddefs* r);
    // Lays out the fields from `from` on as a record image of their own.
    void calcFieldPos(int from, bool mysqlNull);
    void addAliasName(int index, const _TCHAR* alias);
    // The map is not owned; null removes it.
    void setAliases(const fdNmaeAlias* aliases);
    const fdNmaeAlias* aliases() const;
    void aliasing(fielddef* fd) const;
    void resetUpdateIndicator();
    // The record image length of a list laid out by calcFieldPos; the list
    // must not be empty.
    unsigned int totalFieldLen() const;
    bool mysqlnullEnable() const;
    bool canUnion(const fielddefs& r) const;

    // Stands for a field name that does not exist.
    static const fielddef& dummyFd();
};

} // namespace zelk::db::protocol::vrel::client
