#pragma once
// Filters: a query compiled for one table, written as the extended-read
// request before every call.
//
// A filter holds the compiled conditions (logic terms), the fields to return
// (resultField entries), the records per request and the start mode, or a
// list of key values for a read by a list of keys. writeBuffer rebuilds the
// whole request in the table's data buffer (the byte layout is described in
// extendedRequest.h, where the engines read it); the table's record cache
// reads the answer. A filter prepared on the server is afterwards read by
// its id, with the placeholder values supplied before each read.
//
// Sizing. One answer row is 2 bytes of length, the bookmark field (the
// table's bookmark length; 4 in a key list whose values may match several
// records; none on the server when bookmarks were not asked for) and the
// row's data (the whole record, or the selection's null bytes and fields).
// A request asks for as many rows as fit the largest request (57000 bytes
// locally, 6 MiB on the server), at least one, or for the query's limit.
//
// The filter talks to its table through filterTable: the definition, the
// field list (for value conversion), the bookmark length, the data buffer
// and the key image of the record buffer.

#include "query.h"

#include <zelk/db/protocol/vrel/extendedRequest.h>
#include <zelk/db/protocol/vrel/schemaRecords.h>
#include <zelk/rtl/tchar.h>

#include <boost/shared_ptr.hpp>

#include <vector>

namespace zelk::db::protocol::vrel::client
{

class fielddefs;
class table;

// What a filter needs of the table it belongs to.
class filterTable
{
public:
    virtual ~filterTable() {}
    virtual const tabledef* filterTableDef() const = 0;
    virtual fielddefs* filterFields() const = 0;
    virtual unsigned short filterBookmarkLen() const = 0;
    // Whether the table is on the server interface.
    virtual bool filterIsServer() const = 0;
    // Grows the data buffer to at least size bytes and returns it (null when
    // it cannot; the table's status then tells why).
    virtual unsigned char* filterDataBuffer(unsigned int size) = 0;
    // The record buffer: the record image, null bytes first.
    virtual unsigned char* filterRecord() = 0;
    // The key definition of the current key number, or null.
    virtual const keydef* filterCurrentKey() const = 0;
    // Writes the first segments (0: all) of the current key from the record
    // buffer in key format; returns the length.
    virtual unsigned short filterWriteKeyData(unsigned char* out, int segments) = 0;
    virtual void filterSetStat(short stat) = 0;
};

// A table of the client library as a filter sees it. A filter of a table
// holds one; a term filled from a table on its own makes one for the call.
class tableFilterHost : public filterTable
{
    table* m_tb;

public:
    explicit tableFilterHost(table* tb) : m_tb(tb) {}
    const tabledef* filterTableDef() const override;
    fielddefs* filterFields() const override;
    unsigned short filterBookmarkLen() const override;
    bool filterIsServer() const override;
    unsigned char* filterDataBuffer(unsigned int size) override;
    unsigned char* filterRecord() override;
    const keydef* filterCurrentKey() const override;
    unsigned short filterWriteKeyData(unsigned char* out, int segments) override;
    void filterSetStat(short stat) override;
};

// The status of a query or filter that does not fit its table.
const short STATUS_FILTER_ERROR = -24;

/* ----- one condition term ------------------------------------------------------ */

// A condition as it goes on the wire: the 7-byte head (logicHeader), then the
// value bytes (len of them), or the other field's position for a comparison
// with a field (logType 0x40). Moving a term hands its value buffer over.
struct logic : logicHeader
{
    unsigned char* data;
    unsigned int capacity;
    short fieldIndex;
    bool placeholder;

    logic();
    logic(logic&& r) noexcept;
    logic& operator=(logic&& r) noexcept;
    logic(const logic&) = delete;
    logic& operator=(const logic&) = delete;
    ~logic();

    // Compiles one condition on the table's field name with the operator
    // text and the value text; combiner 0 none, 1 and, 2 or.
    bool setParam(filterTable* tb, const _TCHAR* name, const _TCHAR* type, const _TCHAR* value,
                  char combine, bool compField = false);
    bool setCompFiled(filterTable* tb, const _TCHAR* name);
    // The same on a table: the term reads it as a filter of the table
    // would. False for a table without a definition.
    bool setParam(table* tb, const _TCHAR* name, const _TCHAR* type, const _TCHAR* value, char combine,
                  bool compField = false);
    void setFieldParam(const fielddef* fd);
    int size() const { return (logType & COMP_FIELD) ? 9 : 7 + len; }
    int getDatalen() const { return (logType & COMP_FIELD) ? 2 : len; }
    unsigned char* allocBuffer(unsigned int n);
    static unsigned int valueLen(const _TCHAR* text, unsigned int n);
    unsigned char* writeBuffer(unsigned char* out, bool last, bool preparing) const;
    bool canJoin(bool needAnd) const;
    bool isNextFiled(const logic* next) const;
    void joinAfter(logic* next);

    // The value of the term as the condition field stores it; a text ending
    // in "*" compares a prefix. A comparison with a field keeps its field.
    void setValue(filterTable* tb, const _TCHAR* value);
    void setValue(filterTable* tb, short value);
    void setValue(filterTable* tb, int value);
    void setValue(filterTable* tb, long long value);
    void setValue(filterTable* tb, float value);
    void setValue(filterTable* tb, double value);
    // The same on a table (nothing for a table without a definition).
    void setValue(table* tb, const _TCHAR* value);
    void setValue(table* tb, short value);
    void setValue(table* tb, int value);
    void setValue(table* tb, long long value);
    void setValue(table* tb, float value);
    void setValue(table* tb, double value);

private:
    template <class F> void storeValue(filterTable* tb, F store);
    template <class V> void setValueOf(table* tb, V value);
    void freeBuffer();
};

/* ----- the filter ------------------------------------------------------------------ */

class filter
{
public:
    // Flag bits.
    static const unsigned char FILTER_COUNT_ONLY = 0x01;
    static const unsigned char FILTER_KEY_LIST = 0x02;
    static const unsigned char FILTER_MERGE = 0x04;
    static const unsigned char FILTER_BOOKMARKS = 0x08;
    static const unsigned char FILTER_SERVER = 0x10;
    static const unsigned char FILTER_KEY_MANY = 0x20;
    static const unsigned char FILTER_PREPARING = 0x40;
    static const unsigned char FILTER_SERVER_BUFFER = 0x80;
    // Option bits.
    static const unsigned char OPTION_STOP_AT_LIMIT = 0x01;
    static const unsigned char OPTION_SEEK_BY_BOOKMARKS = 0x02;

    // One composite key value of a key list: its bytes in the key data
    // buffer and the length word (bit 15: a segment is null).
    struct keyValue
    {
        unsigned int offset;
        unsigned short lenWord;
    };

    explicit filter(filterTable* tb);
    // A filter of a table: the filter reaches it through an adapter of its own.
    explicit filter(table* tb);
    ~filter();
    filter(const filter&) = delete;
    filter& operator=(const filter&) = delete;

    // Compiles a query; false (and an empty filter) when it does not fit the
    // table.
    bool setQuery(const queryBase& q);
    bool setQuery(const queryBase* q) { return q ? setQuery(*q) : (cleanup(), false); }
    // Writes the request for the next call at the start of the data buffer;
    // false when it does not fit the largest request.
    bool writeBuffer();
    void setPositionType(bool includeCurrent);
    // The data length to pass with the call: the answer's area (at least the
    // request's own length).
    int resultBufferLen() const { return m_resultAreaLen; }
    // One row image of a field selection: its null bytes and fields.
    int resultRowLen() const { return m_selectedDataBytes + m_nullIndicatorBytes; }

    /* key-value lists */
    bool setKeyValueList(const keydef* kd, int valueCount, int& segments,
                         unsigned char*& writePos);
    bool addKeyValue(const unsigned char* const* values, const unsigned short* lens, int count,
                     int& index);

    /* placeholders */
    int placeholderCount() const { return (int)m_placeholders.size(); }
    logic& placeholderTerm(int i) { return m_terms[m_placeholders[i]]; }
    // Keeps the term bytes in step with a term whose value changes.
    void termChanged(int oldSize, int newSize) { m_termBytes += newSize - oldSize; }
    filterTable* host() const { return m_tb; }

    /* state the read loop uses */
    table* tb() const { return m_table; }
    unsigned int header() const { return m_header; }
    unsigned char flags() const { return m_flags; }
    // The request form the filter writes, which also decides the answer's.
    extendedRequest::eForm form() const
    {
        return (m_flags & FILTER_SERVER) ? extendedRequest::serverForm : extendedRequest::localForm;
    }
    void setFlags(unsigned char v) { m_flags = v; }
    void addFlags(unsigned char v) { m_flags |= v; }
    void clearFlags(unsigned char v) { m_flags = (unsigned char)(m_flags & ~v); }
    unsigned char options() const { return m_options; }
    unsigned short reject() const { return m_reject; }
    unsigned short termCount() const { return (unsigned short)m_terms.size(); }
    const std::vector<logic>& terms() const { return m_terms; }
    unsigned short maxRows() const { return m_resultDef.maxRows; }
    void setMaxRows(unsigned short v) { m_resultDef.maxRows = v; }
    unsigned short fieldCount() const { return (unsigned short)m_fields.size(); }
    const std::vector<resultField>& resultFields() const { return m_fields; }
    const std::vector<unsigned short>& selectedFieldNums() const { return m_selectedNums; }
    bool isWholeRecord() const;
    unsigned short nullIndicatorBytes() const { return (unsigned short)m_nullIndicatorBytes; }
    const std::vector<keyValue>& keyValues() const { return m_keys; }
    const unsigned char* keyData(const keyValue& k) const { return m_keyData.data() + k.offset; }
    unsigned int keyCursor() const { return m_keyCursor; }
    void setKeyCursor(unsigned int v) { m_keyCursor = v; }
    unsigned int keyEnd() const { return m_keyEnd; }
    int keyBytes() const { return m_keyBytes; }
    void setKeyBytes(int v) { m_keyBytes = v; }
    bool allKeysSent() const { return m_keyCursor >= m_keys.size(); }
    int stopAtLimitTotal() const { return m_stopAtLimit; }
    int readCount() const { return m_readCount; }
    void setReadCount(int v) { m_readCount = v; }
    short findStat() const { return m_findStat; }
    void setFindStat(short v) { m_findStat = v; }
    unsigned short preparedId() const { return m_preparedId; }
    void setPreparedId(unsigned short v) { m_preparedId = v; }
    // The id a request names: none for a list of key values.
    unsigned short sentPreparedId() const;
    int direction() const { return m_direction; }
    void setDirection(int v) { m_direction = v; }
    int optimize() const { return m_optimize; }
    int termBytes() const { return m_termBytes; }
    // The bookmark field of one answer row.
    unsigned int bookmarkFieldLen() const;
    // The largest request of the table's engine.
    unsigned int maxRequestLen() const;

private:
    void init();
    void cleanup();
    void selectAll();
    bool selectFields(const std::vector<_tstring>& names);
    bool buildTerms(const std::vector<_tstring>& tokens);
    bool keysFromValues(const queryBase& q);
    bool keysFromPointers(const queryBase& q);
    void mergeTerms();
    unsigned int rowLen() const;
    unsigned int recordsPerRequest() const;
    unsigned int requestLen();

    filterTable* m_tb;
    tableFilterHost* m_ownHost; // the adapter of a table, owned
    table* m_table;
    unsigned int m_header;
    unsigned short m_reject;
    resultDef m_resultDef;
    std::vector<resultField> m_fields;
    std::vector<unsigned short> m_selectedNums;
    std::vector<logic> m_terms;
    std::vector<keyValue> m_keys;
    std::vector<unsigned char> m_keyData;
    unsigned int m_keyWrite;
    const keydef* m_keydef;
    std::vector<unsigned short> m_placeholders;
    unsigned int m_keyCursor;
    unsigned int m_keyEnd;
    int m_resultAreaLen;
    int m_resultBufferLen;
    int m_stopAtLimit;
    int m_readCount;
    short m_findStat;
    unsigned short m_preparedId;
    int m_direction;
    int m_optimize;
    unsigned char m_flags;
    unsigned char m_options;
    int m_termBytes;
    int m_keyBytes;
    int m_fieldListBytes;
    int m_selectedDataBytes;
    short m_nullableSelected;
    short m_nullIndicatorBytes;
};

typedef boost::shared_ptr<filter> filter_ptr;

/* ----- supplied values ------------------------------------------------------------- */

bool supplyValues(filter_ptr& filter, const _TCHAR* values[], int count);
bool supplyValue(filter_ptr& filter, short index, const _TCHAR* value);
bool supplyValue(filter_ptr& filter, short index, short value);
bool supplyValue(filter_ptr& filter, short index, int value);
bool supplyValue(filter_ptr& filter, short index, long long value);
bool supplyValue(filter_ptr& filter, short index, float value);
bool supplyValue(filter_ptr& filter, short index, double value);
// Native values to the placeholders, the first to placeholder 0 and so on;
// a value the filter refuses throws the library exception ("Prepared query
// : supply value error.").
void throwSupplyValueError();
template <class T, class... R> void supplyValues(filter_ptr& filter, T value, R... rest)
{
    short index = 0;
    auto one = [&](auto v) {
        if (!supplyValue(filter, index++, v)) throwSupplyValueError();
    };
    one(value);
    (one(rest), ...);
}

int makeSupplyValues(const _TCHAR* values[], int size, const _TCHAR* value,
                     const _TCHAR* value1 = nullptr, const _TCHAR* value2 = nullptr,
                     const _TCHAR* value3 = nullptr, const _TCHAR* value4 = nullptr,
                     const _TCHAR* value5 = nullptr, const _TCHAR* value6 = nullptr,
                     const _TCHAR* value7 = nullptr, const _TCHAR* value8 = nullptr,
                     const _TCHAR* value9 = nullptr, const _TCHAR* value10 = nullptr);

} // namespace zelk::db::protocol::vrel::client
