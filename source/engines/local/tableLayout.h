#pragma once
// What a table of the local engine is: its record length, file flags, owner
// name and keys, as the file specification gave them, and the stored form of
// that description (the table's meta record).
//
// Stored records. A record at physical position p (a 32-bit number, the
// bookmark) is the value of key p in the table's records database:
//
//   [u64 stamp][12-byte sequence per key with duplicates][record bytes]
//
// The record bytes are what the write sent. A table created from a table
// definition (operation 14 with key number 2) keeps that definition: its
// records may be packed images (the record layout of the value library),
// which the engine unpacks wherever it reads their keys or fields, and the
// data of its blob fields lies in the table's blob database under the
// record's position: for every blob field in field order a u32 length and
// the data. The images keep the blob lengths; their handle slots are zero.
//
// The stamp is the id of the transaction that last wrote the record; a
// cursor keeps the stamp of the record it read, and an update or delete
// whose stamp no longer matches answers 80. The sequences order duplicates
// (below); they sit in the order of the duplicate keys in the table's key
// list.
//
// Index entries. Every key has its own database: a key without duplicates
// maps the key value to the 4-byte position; a key with duplicates maps the
// key value followed by a 12-byte sequence (the big-endian id of the writing
// transaction and a big-endian counter within it) to the position, so that
// duplicates stay in the order in which their key value was written. A
// record whose key is null (all segments, or any segment with the any-null
// flag, equal to the segment's null value) has no entry in that key.
//
// Key buffers. Callers write a key value in the key form of the value
// library (fielddef::keyCopy): a variable-length text whose record form has
// a 1-byte length has a 2-byte length there, so that segment is one byte
// longer than in the index. Seeks turn the key buffer into the index form,
// and reads hand the key back in the key form.
//
// Order. Key values are the segments cut out of the record side by side;
// indexCompare orders them segment by segment with the value library's
// typed comparison for the segment's type (whole values; case-insensitive
// with SEG_CASE_INSENSITIVE; reversed with SEG_DESCENDING), so the engine
// and the client agree on every order. LMDB's comparison function has no
// context argument: the index an operation works on is named in a
// thread-local pointer (cmpScope) around every LMDB call on an index.

#include <zelk/db/protocol/vrel/client/fileSpec.h>
#include <zelk/db/protocol/vrel/compare.h>
#include <zelk/db/protocol/vrel/schemaRecords.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>

#include "engineStatus.h"

#include <lmdb.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// The functions every record call runs: the compiler keeps them side by
// side (in .text.hot), so that a call's code spans few lines and pages and
// lands evenly on the sets of the instruction cache, which it shares with
// LMDB's and the client's code.
#define QML_HOT __attribute__((hot))

namespace zelk::db::localEngine
{

namespace vrel = zelk::db::protocol::vrel;

// The file specification (client/fileSpec.h): a 16-byte header and 16
// bytes per key segment. Segment flags beyond the ones the client reads
// (SEG_* of schemaRecords.h):
const unsigned short SEG_BINARY = 0x4;      // without SEG_EXTTYPE: unsigned binary, else text
using vrel::SEG_SEGMENTED;                  // the next segment belongs to the same key
const unsigned short SEG_ALTERNATE = 0x20;  // an alternate collating sequence follows the keys
using vrel::SEG_EXTTYPE;                    // the extended type byte gives the segment's type
const unsigned int SPEC_HEADER_SIZE = 16;
const unsigned int SPEC_SEGMENT_SIZE = 16;
const unsigned int MAX_KEYS = 119;
const unsigned int MAX_SEGMENTS = 119;      // of all keys together
inline unsigned int specLength(unsigned int segCount) { return SPEC_HEADER_SIZE + SPEC_SEGMENT_SIZE * segCount; }

const unsigned int STAMP_SIZE = 8;
const unsigned int SEQ_SIZE = 12;
const unsigned int POSITION_SIZE = 4;
// LMDB keys hold at most 511 bytes: a key value and its sequence.
const unsigned int MAX_KEY_SIZE = 511 - SEQ_SIZE;
const int MAX_KEY_NUMBER = 118;
const unsigned short OWNER_NONE = 0xFFFF;
const unsigned int OWNER_SALT_SIZE = 16;
const unsigned int OWNER_HASH_SIZE = 32;
const unsigned int MAX_OWNER_NAME = 24;

struct segmentDef
{
    uint16_t offset;      // from the start of the record
    uint16_t len;
    uint16_t flags;       // as the specification gave them
    uint8_t type;         // field type code (resolved when the flags give no extended type)
    uint8_t nullValue;
    bool descending = false;
    vrel::compFunc cmp = nullptr;   // null: unsigned bytes
    // A variable-length text with a 1-byte length in the record, whose key
    // form has a 2-byte length.
    bool widerInKey = false;
};

struct indexDef
{
    uint16_t keyNumber = 0;
    uint32_t indexId = 0;     // names the key's database; never reused in a table
    uint16_t keySize = 0;     // sum of the segment lengths
    uint16_t keyFormSize = 0; // the value in a key buffer (keySize and a byte per widerInKey segment)
    bool duplicates = false;
    bool modifiable = false;
    bool nullAll = false;     // null when every segment is null
    bool nullAny = false;     // null when any segment is null
    bool autoIncrement = false;
    int dupSlot = -1;         // place of this key's sequence in a stored record, -1 none
    // Its database's comparison needs no index named (indexComparator):
    // set by tableDef::finish.
    bool ordersItself = false;
    std::vector<segmentDef> segs;
    MDB_dbi dbi = 0;

    unsigned int entrySize() const { return keySize + (duplicates ? SEQ_SIZE : 0); }
    // Cuts the key value out of a record of len bytes into out (keySize
    // bytes); a segment past the end of the record reads as zero bytes.
    // Returns whether the key is null.
    QML_HOT bool extract(const unsigned char* rec, unsigned int len, unsigned char* out) const;
    // A key buffer's value (keyFormSize bytes) as the index holds it
    // (keySize bytes), and back.
    QML_HOT void fromKeyForm(const unsigned char* key, unsigned char* out) const;
    QML_HOT void toKeyForm(const unsigned char* value, unsigned char* out) const;
};

struct tableDef
{
    uint32_t dataId = 0;       // names the table's databases inside the folder's store
    uint16_t recordLen = 0;    // the fixed part
    uint16_t pageSize = 0;
    uint16_t fileFlags = 0;
    uint16_t ownerMode = OWNER_NONE;
    uint8_t ownerSalt[OWNER_SALT_SIZE] = {};
    uint8_t ownerHash[OWNER_HASH_SIZE] = {};
    uint32_t nextIndexId = 1;
    std::vector<indexDef> indexes;   // in the order of their indexId
    MDB_dbi recordsDbi = 0;
    MDB_dbi blobsDbi = 0;            // with blob fields only
    // The table definition block (vrel::tabledef with its fields and keys)
    // of a table created from one; empty for a file specification.
    std::string layout;

    // Computed by finish().
    int16_t byNumber[MAX_KEY_NUMBER + 1];
    unsigned int dupCount = 0;
    unsigned int maxEntrySize = 0;

    bool variable() const { return (fileFlags & vrel::TD_FILE_VARLEN) != 0; }
    const vrel::tabledef* layoutDef() const
    {
        return layout.empty() ? nullptr : (const vrel::tabledef*)layout.data();
    }
    bool packed() const { return layoutDef() && layoutDef()->isVarFormat(); }
    bool hasBlobs() const { return layoutDef() && layoutDef()->hasBlobField(); }
    // The shortest record a write stores: a packed one holds at least its
    // null bytes, any other its fixed part. A shorter one is damaged.
    unsigned int shortestRecord() const { return packed() ? layoutDef()->nullbytes() : recordLen; }
    // The fixed image of a record as written or stored (len bytes at rec):
    // rec itself, or for packed records the image unpacked into out. Null
    // for a packed record that does not unpack.
    const unsigned char* fixedImage(const unsigned char* rec, unsigned int len,
                                    std::vector<unsigned char>& out, unsigned int& fixedLen) const;
    // ix.extract on the fixed image of a record as written or stored; a
    // record that does not unpack has no entries.
    bool extractKey(const indexDef& ix, const unsigned char* rec, unsigned int len, unsigned char* out) const;
    unsigned int headerSize() const { return STAMP_SIZE + SEQ_SIZE * dupCount; }
    const indexDef* byKeyNumber(int keynum) const
    {
        if (keynum < 0 || keynum > MAX_KEY_NUMBER || byNumber[keynum] < 0) return nullptr;
        return &indexes[(size_t)byNumber[keynum]];
    }
    // Key-number map, duplicate slots and sizes; ST_KEY_FLAGS for a key
    // number used twice.
    short finish();
};

// Reads the keys of a specification: keyCount keys from the segment entries
// at segs (avail bytes). Key numbers are the keys' places, counting from
// firstNumber, or with TD_FILE_KEYNUMS the numbers the entries give.
// Statuses 22, 26, 27, 29, 45, 49.
short readSpecKeys(const unsigned char* segs, unsigned int avail, unsigned int keyCount,
                   uint16_t recordLen, uint16_t fileFlags, int firstNumber,
                   std::vector<indexDef>& out, unsigned int* usedSegments = nullptr);

// A table definition from a file specification of len bytes (indexIds and
// dataId left to the caller). Statuses as readSpecKeys and 24, 26, 28; 45
// when a segment entry follows the last key.
short defFromSpec(const unsigned char* data, unsigned int len, tableDef& out);

// A table definition from a table definition block of len bytes: its file
// specification, and the block kept as the layout. 22 for a block shorter
// than it says, 28 for fields that leave the record, 27 for a key over a
// field it does not have; else as defFromSpec.
short defFromDefinition(const unsigned char* data, unsigned int len, tableDef& out);

// The stored form of a definition, and back (false for a damaged one).
void encodeMeta(const tableDef& def, std::string& out);
bool decodeMeta(const void* data, size_t len, tableDef& out);

// The specification entry of a segment, as the statistics call answers it.
void writeSpecSegment(const indexDef& ix, size_t segIndex, vrel::keySpec& out);

/* ----- order -------------------------------------------------------------- */

// The LMDB comparison of index entries; the index is the one cmpScope names.
QML_HOT int indexCompare(const MDB_val* a, const MDB_val* b);

// The comparison an index's database uses: indexCompare, or for a key of
// one ascending integer segment one that needs no index named and orders
// the same way.
MDB_cmp_func* indexComparator(const indexDef& ix);

// Compares two key values (keySize bytes each) of an index.
QML_HOT int compareKeyValues(const indexDef& ix, const unsigned char* a, const unsigned char* b);

// Names the index the comparison works for while an LMDB call runs, and
// for the calls of indexCompare in the scope.
class cmpScope
{
    const indexDef* m_prev = nullptr;
    bool m_named;

    // Names ix and returns the index named before.
    static const indexDef* exchange(const indexDef* ix);

public:
    // lmdbOnly: the scope's only comparisons are LMDB's on ix's database,
    // so that an index that orders itself needs no name (the writes of
    // every insert leave the thread's mark alone).
    enum class compares { any, lmdbOnly };

    explicit cmpScope(const indexDef* ix, compares c = compares::any)
        : m_named(c == compares::any || !ix || !ix->ordersItself)
    {
        if (m_named) m_prev = exchange(ix);
    }
    ~cmpScope()
    {
        if (m_named) exchange(m_prev);
    }
    cmpScope(const cmpScope&) = delete;
    cmpScope& operator=(const cmpScope&) = delete;
};

/* ----- little-endian helpers ------------------------------------------------- */

// Copies n bytes of a key or header: the common sizes move in one load and
// store instead of a call (every insert copies a few of them).
inline void copySmall(unsigned char* to, const unsigned char* from, unsigned int n)
{
    if (n == 4)
        memcpy(to, from, 4);
    else if (n == 8)
        memcpy(to, from, 8);
    else
        memcpy(to, from, n);
}

// Stored numbers are little-endian, as the hosts this runs on (the value
// library reads record images the same way): one load or store each.
inline uint16_t getU16(const unsigned char* p) { return (uint16_t)vrel::loadLE(p, 2); }
inline uint32_t getU32(const unsigned char* p) { return (uint32_t)vrel::loadLE(p, 4); }
inline uint64_t getU64(const unsigned char* p) { return vrel::loadLE(p, 8); }
inline void putU16(unsigned char* p, uint16_t v) { vrel::storeLE(p, 2, v); }
inline void putU32(unsigned char* p, uint32_t v) { vrel::storeLE(p, 4, v); }
inline void putU64(unsigned char* p, uint64_t v) { vrel::storeLE(p, 8, v); }

} // namespace zelk::db::localEngine
