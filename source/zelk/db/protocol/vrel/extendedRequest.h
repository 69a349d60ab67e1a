#pragma once
// The extended-read request and its answer, as an engine sees them.
//
// A client's filter writes one request at the start of the call's data
// buffer; the engine parses it once per call (extendedRequest), tests each
// record it visits against the request's terms (matches), and writes the
// rows that pass back into the same buffer (extendedAnswer), with the blob
// data of those rows in a separate answer (blobAnswer, operation 93).
//
// Request bytes, little-endian:
//
//   offset size  local form                server form
//   0      2     total length              u32: length in bits 0-27, flags 28-31
//   2      2     "UC" or "EG"              (part of the u32)
//   4      2     reject count              reject count, or the prepared id
//   6      2     term count                term count, or key values in a key list
//   8      ...   terms                     terms, or key values
//   ...    2     maxRows                   maxRows     (absent with a prepared id)
//   ...    2     fieldCount                fieldCount  (absent with a prepared id)
//   ...    4 x n resultField (len, pos)    the same    (absent with a prepared id)
//
//   "UC" starts at the current record, "EG" behind it. Server flags:
//   bit 28 start at the current record; in a key list: the key values are
//          bookmarks
//   bit 29 rows carry no bookmark field
//   bit 30 a read with a prepared id (in a prepare request, operation 74:
//          the filter reads forward)
//   bit 31 key list (operation 95): key values in place of terms
//
//   Term: type u8, len u16, pos u16, logType u8, opr u8, then len value bytes,
//   or 2 bytes (the other field's pos) when logType has 0x40. pos counts from
//   the end of the record's null bytes (from the record's first byte for an
//   engine without field definitions, parseUntyped). opr: 0 last term, 1 and, 2 or; 0x20
//   marks a placeholder in a prepare request. logType: the operator code of
//   fieldTypes.h (1-6, 8-11, 0x80 case-insensitive) with 0x10 for whole
//   values (length-prefixed values then carry their prefix) and 0x40 for a
//   comparison with another field of the record.
//   Key value: u16 length word (bit 15: a segment is null), then the bytes.
//   resultField: the whole record is one entry (recordLen, 0); fieldCount 0
//   asks for rows without data (counting).
//
// Terms are evaluated left to right without precedence: a true term followed
// by "or" answers true, a false term followed by "and" answers false, the last
// term answers. A null field (MySQL null mode) meets no ordinary operator;
// "is null" (10) is met by a null field, "is not null" (11) by any other.
// Comparisons with another field always compare whole values. A record whose
// length-prefixed field claims more bytes than the field (or the record) has
// meets no operator other than the null tests.
//
// Answer bytes: u16 row count n, then n rows of
//
//   u16 L, B bytes of bookmark field, L bytes of data
//
// B is the engine's bookmark length; 0 on the server when the request has
// bit 29; 4 in a key list whose values may match several records (see
// keyValueSegments; the field then holds the u32 index, within this
// request, of the answered key value, and every record a value matches is a
// row of its own, consecutive). A key list otherwise answers each key value
// with exactly one row, in request order. L = 0 marks a key value that was
// not found, and every row of a count. The data is the stored
// (packed) record for a whole-record selection; for a field selection the
// selection's null bytes (bit j % 8 of byte j / 8 for the j-th nullable
// selected field) and then each selected field (selectedFieldLen): on the
// server form in compact form, 10 and 40 to 43 their prefix and the bytes it
// counts, 13 its u16 length and that many bytes, every other type (blobs
// too) its full length; on the local form every field at its full length.
// The local engine keeps no field definitions (parseUntyped) and so cannot
// know which bytes of a field are used; its rows have no null bytes either.
//
// The statuses an engine returns with an answer, and what the client does:
//   0   the answer is full (maxRows rows, or no room for another): reads on
//   9   end of the file (or of the key list): the read ends
//   60  the reject count was reached (reject consecutive records failed the
//       terms): the read ends, unless the reject count is 0 ("no limit";
//       an engine may still pause with 60, and the client reads on)
//   64  a key-list request answered all its key values: the client sends the
//       next part of its list, or ends
// Any other status is an error and the answer is not read.
//
// Usage by an engine, for each extended-read call (op, data, datalen):
//
//   extendedRequest& rq = cursor.request;            // kept: reuses its memory
//   unsigned short id = extendedRequest::preparedIdOf(data, *datalen, extendedRequest::serverForm, op);
//   short st = rq.parse(data, *datalen, extendedRequest::serverForm, td, op,
//                       id ? findPrepared(id) : nullptr);
//   if (st) return st;
//   extendedAnswer& an = cursor.answer;
//   an.begin(data, *datalen, rq, td, bookmarkFieldLen);
//   st = EXT_STAT_END_OF_FILE;
//   for (int rejected = 0; nextRecord(image, bookmark); )   // from where rq says
//   {
//       if (!rq.matches(image, td.recordLen))
//       {
//           if (rq.reject() && ++rejected >= rq.reject()) { st = EXT_STAT_REJECT_LIMIT; break; }
//           continue;
//       }
//       rejected = 0;
//       if (!an.addRecord(bookmark, image, td.recordLen)) { st = 0; unread(); break; }
//       if (td.hasBlobField()) blobs.addRecord(image);  // after blobs.begin(rq, td)
//       if (an.isFull()) { st = 0; break; }
//   }
//   *datalen = an.length();
//   return st;
//
// Nothing here allocates per record; parse and begin reuse the memory of
// earlier calls.

#include "compare.h"
#include "recordLayout.h"
#include "schemaRecords.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace zelk::db::protocol::vrel
{

/* ----- wire constants ------------------------------------------------------ */

const unsigned int EXT_MAX_REQUEST_LOCAL = 57000;
const unsigned int EXT_MAX_REQUEST_SERVER = 6 * 1048576;

const uint32_t EXT_SRV_LENGTH_MASK = 0x0FFFFFFFu;
const uint32_t EXT_SRV_INCLUDE_CURRENT = 0x10000000u; // key list: values are bookmarks
const uint32_t EXT_SRV_NO_BOOKMARKS = 0x20000000u;
const uint32_t EXT_SRV_PREPARED = 0x40000000u;        // op 74: reads forward
const uint32_t EXT_SRV_KEY_LIST = 0x80000000u;

const unsigned char EXT_OPR_NONE = 0;
const unsigned char EXT_OPR_AND = 1;
const unsigned char EXT_OPR_OR = 2;
const unsigned char EXT_OPR_PLACEHOLDER = 0x20;

const unsigned short EXT_KEY_NULL = 0x8000;      // bit of a key value's length word
const unsigned short EXT_KEY_LENGTH_MASK = 0x7FFF;

const unsigned short EXT_OP_PREPARE = 74;

// Statuses of extended reads.
const short EXT_STAT_END_OF_FILE = 9;
const short EXT_STAT_REJECT_LIMIT = 60;
const short EXT_STAT_BAD_REQUEST = 62;           // a request the engine cannot read
const short EXT_STAT_KEYS_ANSWERED = 64;

#pragma pack(push, 1)

// The 7-byte head of a term on the wire.
struct logicHeader
{
    uint8_t type;
    uint16_t len;
    uint16_t pos;
    uint8_t logType;
    uint8_t opr;
};

// The first 8 bytes of a request.
struct header
{
    uint32_t len;    // the length and the signature (local) or the flags (server)
    uint16_t reject; // the reject count, or the prepared id
    uint16_t count;  // terms, or key values in a key list

    // Writes the 8 bytes at out; returns the position after them.
    unsigned char* writeBuffer(unsigned char* out) const;
};

// One selected field of a request: its length and its position.
struct resultField
{
    uint16_t len;
    uint16_t pos;

    // The length and position of the definition's field of that name;
    // false, and both kept, when it has none.
    bool setParam(const tabledef& td, const _TCHAR* name);
    // The same for a table of the client library (anything with a
    // tableDef()); false without a definition.
    template <class T> bool setParam(const T* tb, const _TCHAR* name)
    {
        const tabledef* td = tb ? tb->tableDef() : nullptr;
        return td && setParam(*td, name);
    }
    // Writes the 4 bytes at out; returns the position after them.
    unsigned char* writeBuffer(unsigned char* out) const;
};

// Rows per request and the number of result fields.
struct resultDef
{
    uint16_t maxRows;
    uint16_t fieldCount;

    // Writes the 4 bytes at out; returns the position after them.
    unsigned char* writeBuffer(unsigned char* out) const;
};

#pragma pack(pop)

static_assert(sizeof(logicHeader) == 7);
static_assert(sizeof(header) == 8);
static_assert(sizeof(resultField) == 4);
static_assert(sizeof(resultDef) == 4);

/* ----- the request ---------------------------------------------------------- */

class extendedRequest
{
public:
    enum eForm
    {
        localForm = 0,
        serverForm = 1
    };

    // One term, compiled for the record images of the definition.
    struct condition
    {
        compFunc cmp;
        const unsigned char* value; // into the request copy; null for a field comparison
        uint32_t left;              // offset of the field in the image
        uint32_t right;             // offset of the other field in the image
        uint16_t n;                 // compare length
        int16_t nullBit;            // the left field's null bit, -1 when it has none
        uint8_t test;               // the operator code's low four bits
        uint8_t opr;                // EXT_OPR_NONE, _AND or _OR
        uint8_t type;               // the term's field type code
        uint8_t flags;              // the operator code's flags (COMP_*)
        bool withField;
        bool placeholder;
        bool signed4 = false;       // cmp compares 4-byte signed integers with the value
        // Length-prefixed fields (10, 40 to 43): the width of the stored
        // length in the image and the most it may count, for the left field
        // and for the other field of a field comparison (0: no prefix).
        uint8_t lenBytes;
        uint8_t rightLenBytes;
        uint16_t maxLen;
        uint16_t rightMaxLen;
    };

    // One selected field, resolved in the definition.
    struct selection
    {
        const fielddef* fd;
        uint32_t offset;  // of the field in the image
        uint16_t len;
        uint8_t prefix;   // 1 or 2 for 10 and 40 to 43, 2 for 13, else 0
        int16_t nullBit;  // the field's null bit in the image, -1 when it has no flag
        int16_t rowBit;   // its null flag among the row's null bytes
    };

    struct keyValue
    {
        const unsigned char* data; // into the request copy
        uint16_t len;
        bool isNull;
    };

    extendedRequest() = default;
    extendedRequest(const extendedRequest& r);
    extendedRequest& operator=(const extendedRequest& r);

    // Reads a request of the definition td (records in its unpacked image
    // form). op is the operation code without lock bias (74 marks a prepare
    // request). A read with a prepared id takes its reject count, rows per
    // request and result fields from prepared, the request that operation 74
    // made (null: status 62). Returns 0 or EXT_STAT_BAD_REQUEST; the request
    // bytes are copied, so the answer may overwrite them. The parsed request
    // refers to td, which must live as long as it is used.
    short parse(const void* data, unsigned int len, eForm form, const tabledef& td,
                unsigned short op, const extendedRequest* prepared = nullptr);

    // Reads a request for an engine that keeps no field definitions (the
    // local engine, which knows only its records' length and its keys):
    //   - every term is typed by its own head; positions count from the
    //     first byte of the record as stored; the width of a length-prefixed
    //     value's prefix (10, 40 to 43) is the one that its own length bytes
    //     agree with (1 or 2; the two never both fit); no field is null;
    //     blob terms, which name data outside the record, are refused (62);
    //   - a field selection is a list of byte ranges that every row carries
    //     at full length (bytes past the end of a shorter record read as
    //     zeros) without null bytes; a single range at position 0 of at least
    //     recordLen bytes selects the whole record, which rows carry as
    //     stored.
    // The answer of such a request is begun with the begin overload that
    // takes no definition. Returns 0 or EXT_STAT_BAD_REQUEST.
    short parseUntyped(const void* data, unsigned int len, eForm form, unsigned int recordLen,
                       unsigned short op);
    // Whether a term other than a null test can stand on a field of this type
    // and length: a type with a length in front of its value needs an order
    // of its own, which Lvar lacks. Both parse forms refuse the others (62);
    // a client refuses them before it sends them.
    static bool canCompare(unsigned char type, unsigned short len);
    bool isUntyped() const { return m_untyped; }

    // The prepared id of a read, or 0 when it has none (always for the
    // local form, which has no prepared reads).
    static unsigned short preparedIdOf(const void* data, unsigned int len, eForm form,
                                       unsigned short op);

    // Whether the unpacked image (imageLen bytes) meets the terms; true when
    // there are none, false for an image shorter than the terms read.
    bool matches(const unsigned char* image, unsigned int imageLen) const;
    // Terms that come down to one range of a 4-byte signed field (one term
    // =, <, >, <= or >= against a value), worked out once for the loops
    // that test many images of imageLen bytes: holds(image) is
    // matches(image, imageLen).
    struct intRange
    {
        unsigned int at = 0;
        int nullBit = -1;
        int32_t lo = 0, hi = -1;
        bool holds(const unsigned char* image) const
        {
            if (nullBit >= 0 && isNullBitSet(image, (unsigned int)nullBit)) return false;
            int32_t v;
            memcpy(&v, image + at, 4);
            return v >= lo && v <= hi;
        }
    };
    // false where the terms are no such range.
    bool asIntRange(intRange& r, unsigned int imageLen) const;

    /* what the request asks for */
    eForm form() const { return m_form; }
    unsigned int length() const { return m_length; }
    bool includeCurrent() const { return m_includeCurrent; }
    bool noBookmarks() const { return m_noBookmarks; }
    bool isKeyList() const { return m_keyList; }
    bool keysAreBookmarks() const { return m_keysAreBookmarks; }
    bool isPrepareRequest() const { return m_prepare; }
    // Of a prepare request: whether the filter reads forward.
    bool preparedForward() const { return m_preparedForward; }
    unsigned short preparedId() const { return m_preparedId; }
    unsigned short reject() const { return m_reject; }
    unsigned short maxRows() const { return m_maxRows; }
    // Where maxRows lies in the request bytes (0 when the request has none:
    // a read with a prepared id).
    unsigned int maxRowsAt() const { return m_maxRowsAt; }
    bool countOnly() const { return m_countOnly; }
    bool wholeRecord() const { return m_whole; }
    const std::vector<condition>& conditions() const { return m_conds; }
    const std::vector<selection>& selections() const { return m_sels; }
    const std::vector<resultField>& resultFields() const { return m_fields; }
    const std::vector<keyValue>& keyValues() const { return m_keys; }
    // Null bytes at the start of a selection row.
    unsigned int selectionNullBytes() const { return m_selNullBytes; }
    // The largest data part one row of the answer can take.
    unsigned int maxRowDataLen() const { return m_maxRowData; }
    // The blob fields a row's blob entries cover, in entry order.
    const std::vector<uint16_t>& blobFields() const { return m_blobFields; }

private:
    short fail();
    short readHeader(const void* data, unsigned int len, eForm form, unsigned short op,
                     const extendedRequest* prepared, bool& withId);
    short readTerms(const unsigned char*& p, const unsigned char* end, unsigned int count,
                    const tabledef& td);
    short readUntypedTerms(const unsigned char*& p, const unsigned char* end, unsigned int count);
    bool readResultList(const unsigned char*& p, const unsigned char* end);
    short readFields(const unsigned char*& p, const unsigned char* end, const tabledef& td);
    short readRanges(const unsigned char*& p, const unsigned char* end, unsigned int recordLen);
    void rebase(const extendedRequest& r);

    std::vector<unsigned char> m_bytes;
    std::vector<condition> m_conds;
    std::vector<selection> m_sels;
    std::vector<resultField> m_fields;
    std::vector<keyValue> m_keys;
    std::vector<uint16_t> m_blobFields;
    eForm m_form = localForm;
    unsigned int m_length = 0;
    unsigned int m_minImageLen = 0;
    unsigned int m_selNullBytes = 0;
    unsigned int m_maxRowData = 0;
    unsigned short m_reject = 0;
    unsigned short m_maxRows = 0;
    unsigned int m_maxRowsAt = 0;
    unsigned short m_preparedId = 0;
    bool m_includeCurrent = false;
    bool m_noBookmarks = false;
    bool m_keyList = false;
    bool m_keysAreBookmarks = false;
    bool m_prepare = false;
    bool m_preparedForward = false;
    bool m_countOnly = false;
    bool m_whole = false;
    bool m_untyped = false;
};

// The key segments a key-list value covers when its segments were written in
// key format (fielddef::keyCopy with nullableKey): 0 when the value does not
// end on a segment boundary. A value covering fewer segments than the key
// has, or a value of a key that allows duplicates, may match several
// records: the answer then carries the 4-byte key index as bookmark field.
unsigned int keyValueSegments(const tabledef& td, const keydef& kd, unsigned int valueLen,
                              bool nullableKey);

// The bytes of a field's compact form (as a selection row carries it) at p,
// at most room: the length prefix and the bytes it counts for 10, 13 and 40
// to 43, the full field length for every other type.
unsigned int compactFieldLen(const fielddef& fd, const unsigned char* p, unsigned int room);

// The bytes a selected field takes in an answer row of the given form at p,
// at most room: its compact form on the server form, its full length on the
// local form.
inline unsigned int selectedFieldLen(extendedRequest::eForm form, const fielddef& fd,
                                     const unsigned char* p, unsigned int room)
{
    if (form == extendedRequest::serverForm) return compactFieldLen(fd, p, room);
    return fd.len < room ? fd.len : room;
}

/* ----- the answer ------------------------------------------------------------- */

class extendedAnswer
{
public:
    // Starts an answer in buf (size bytes, normally the call's data length)
    // for a parsed request; bookmarkLen is B above. A buffer of less than 2
    // bytes takes no rows.
    void begin(void* buf, unsigned int size, const extendedRequest& rq, const tabledef& td,
               unsigned int bookmarkLen);
    // The same for a request read by parseUntyped.
    void begin(void* buf, unsigned int size, const extendedRequest& rq, unsigned int bookmarkLen);

    // Appends a record that met the terms: image is the unpacked image
    // (imageLen bytes, at least the record length; for an untyped request
    // the record as stored, of any length); whole-record rows are packed for
    // a variable-format definition. False, and nothing written, when the
    // row does not fit, maxRows rows are there or its data would pass the
    // 65535 bytes that a row's length counts.
    bool addRecord(const void* bookmark, const unsigned char* image, unsigned int imageLen);
    // The same for a whole-record selection with the record as stored
    // (packed) already; a field selection needs addRecord.
    bool addStoredRecord(const void* bookmark, const void* stored, unsigned int storedLen);
    // Whether a row of dataLen bytes would still fit.
    bool room(unsigned int dataLen) const;
    // A row without data: a key value that was not found, or a counted record.
    bool addEmpty(const void* bookmark);

    // Where a whole record may be packed in place (its null bytes first),
    // when the answer packs whole records and has room for one more of the
    // record's full length; else null. commitWholeRecord ends that row with
    // the n bytes written there.
    unsigned char* wholeRecordPlace() const
    {
        if (!m_packWhole || m_rows >= m_maxRows || (uint64_t)m_pos + 2 + m_bookmarkLen + m_td->recordLen > m_size)
            return nullptr;
        return m_buf + m_pos + 2 + m_bookmarkLen;
    }
    void commitWholeRecord(const void* bookmark, unsigned int n)
    {
        unsigned char* p = m_buf + m_pos;
        p[0] = (unsigned char)n;
        p[1] = (unsigned char)(n >> 8);
        if (m_bookmarkLen)
        {
            if (bookmark) memcpy(p + 2, bookmark, m_bookmarkLen);
            else memset(p + 2, 0, m_bookmarkLen);
        }
        m_pos += 2 + m_bookmarkLen + n;
        ++m_rows;
        m_buf[0] = (unsigned char)m_rows;
        m_buf[1] = (unsigned char)(m_rows >> 8);
    }

    bool isFull() const { return m_rows >= m_maxRows; }
    unsigned int rowsLeft() const { return m_rows < m_maxRows ? (unsigned int)(m_maxRows - m_rows) : 0u; }
    unsigned short rows() const { return m_rows; }
    // Bytes written so far (the data length to return).
    unsigned int length() const { return m_pos; }

private:
    bool addRanges(const void* bookmark, const unsigned char* stored, unsigned int storedLen);
    unsigned char* startRow(const void* bookmark, unsigned int dataLen);

    unsigned char* m_buf = nullptr;
    unsigned int m_size = 0;
    unsigned int m_pos = 0;
    unsigned int m_bookmarkLen = 0;
    unsigned short m_rows = 0;
    unsigned short m_maxRows = 0;
    const extendedRequest* m_rq = nullptr;
    const tabledef* m_td = nullptr;
    std::vector<unsigned char> m_scratch;
    recordMoves m_moves; // whole records of a variable-format definition
    bool m_packWhole = false;
};

/* ----- the blob answer of operation 93 --------------------------------------- */

// Builds the blob header (blobData.h) of the rows of one answer: for every
// row with data, one entry per blob field the request covers (all blob
// fields of a whole-record selection, the selected ones otherwise), in
// field or selection order. The memory is the object's own and stays valid
// until the next begin; an engine hands out data() as the answer.
class blobAnswer
{
public:
    void begin(const extendedRequest& rq, const tabledef& td);
    // A single read: every blob field of the definition.
    void beginSingle(const tabledef& td);
    // Rows with entries of these fields, added with addEntry.
    void begin(const std::vector<uint16_t>& fields);
    // The blob entries of one row, from the unpacked image.
    void addRecord(const unsigned char* image);
    // The header with its current entry at the first entry.
    const unsigned char* data();
    unsigned int length() const { return (unsigned int)m_bytes.size(); }
    // One entry of a row, for an engine that holds the data itself; a row
    // takes one entry per blob field, in field order.
    void addEntry(uint16_t fieldNum, const unsigned char* data, uint32_t len);

private:

    std::vector<unsigned char> m_bytes;
    std::vector<uint16_t> m_fields;
    const tabledef* m_td = nullptr;
};

} // namespace zelk::db::protocol::vrel
