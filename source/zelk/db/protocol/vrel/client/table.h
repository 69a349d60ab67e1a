#pragma once
// The schema-aware table.
//
// A table is an nstable bound to the definition of its table (tabledef) and
// owning a record buffer laid out as that definition's record image. On top
// of the record call road it adds:
//   - field access by index or name through a fields view of the buffer;
//   - the unpacking of each record read (packed images, blob data, a short
//     image's zero tail) and the packing and blob sending before each write;
//   - the update-stamp check, the smart update that skips an unchanged
//     record, the delete check of the database's callback;
//   - the key value of the current key written from the record, and the key
//     specification of a new index;
//   - a buffer of bookmarks guarded by the table's own mutex, the one part
//     of a table that another thread may use at the same time.
// Reads through a query (the filter, the find family, the result cache and
// the record allocator of a record set) use the same members.
//
// A database makes tables (createTableObject, then init) and opens them;
// they go back through nstable::release. The definition belongs to the
// database's catalogue, which may replace it: the table always reads it
// through the catalogue's slot (tableDefPtr).
//
// Blob data of a single read stays with the engine until the next read on
// the table; the record image names it by handles that the table makes
// void before every read. A blob value the application writes names the
// application's memory, which must live until the record is written.

#include "database.h"
#include "fieldsBase.h"
#include "nstable.h"

#include <zelk/db/protocol/vrel/bitset.h>
#include <zelk/db/protocol/vrel/blobData.h>
#include <zelk/db/protocol/vrel/schemaRecords.h>
#include <zelk/rtl/tchar.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace zelk::db::protocol::vrel::client
{

class filter;
class queryBase;
class recordCache;
class multiRecordAlocator;
struct tableImple;

typedef boost::shared_ptr<filter> filter_ptr;

// The key buffer of a table: no key value is longer.
const unsigned short TABLE_KEY_BUFFER_SIZE = 1023;

// How clearBuffer treats the null bits of the default record.
enum eNullReset
{
    clearNull = 0,  // every field not null
    defaultNull = 1 // the null bits of the default image
};

#pragma pack(push, 1)
// One segment of a new index on the local engine (the data of operation 31).
struct keySpec
{
    uint16_t keyPos;     // field position + 1
    uint16_t keyLen;     // field length
    uint16_t keyFlag;    // segment flags
    uint32_t keyCount;   // 0
    uint8_t keyType;     // field type
    uint8_t nullValue;   // the field's null value when the flags have 0x008
    uint16_t reserve2;   // 0
    uint8_t keyNo;       // the key number when asked for, else 0
    uint8_t acsNo;       // 0
};
#pragma pack(pop)
static_assert(sizeof(keySpec) == 16, "a key specification entry is 16 bytes");
static_assert(offsetof(keySpec, keyType) == 10 && offsetof(keySpec, keyNo) == 14,
              "key specification layout");

class table : public nstable
{
    friend class database;
    friend class recordCache;
    friend class filter;

    tableImple* m_impl;
    fielddefs* m_fddefs;
    tabledef** m_tableDef;

    table(const table&) = delete;
    table& operator=(const table&) = delete;

public:
    // The record-count callback: called while a count runs; setting cancel
    // stops it.
    typedef void (*recordCountFn)(table* tb, int count, bool& cancel);

protected:
    explicit table(database* pbe);

    /* ----- virtual slots, in order after nstable's ----------------------------- */

    ~table() override;
    bool isUniqeKey(char keynum) override;
    void writeRecordData() override {}
    int onInsertBefore() override { return 0; }
    void onInsertAfter(int beforeResult) override;
    bool onUpdateCheck(eUpdateType type) override;
    int onUpdateBefore() override { return 0; }
    void onUpdateAfter(int beforeResult) override;
    bool onDeleteCheck(bool inkey) override;
    unsigned short writeKeyData() override;
    void onReadAfter() override;
    unsigned int doGetWriteImageLen() override;
    void doCreateIndex(bool specifyKeyNum) override;
    unsigned int doRecordCount(bool estimate, bool fromCurrent) override;
    void doBtrvErr(HWND hwnd, _TCHAR* retbuf) override;
    int doCommitBulkInsert(bool keepbuf) override;
    void doAbortBulkInsert() override;

public:
    int64_t getUpdateStampValue() const override;
    bool getUpdateStampEnable() const override;

protected:
    // Binds the definition (the catalogue's slot), lays it out on first use,
    // fills the field definitions and the key-number map and sizes the
    // record buffer. The third argument is not used.
    virtual void doInit(tabledef** def, short tableNumber, bool fromRoot, bool mysqlNullMode);
    virtual void onRecordCounting(unsigned int count, bool& cancel);

public:
    virtual void setNoUpdateTimeStamp(bool v);

    /* ----- set-up --------------------------------------------------------------- */

    void init(tabledef** def, short tableNumber, bool fromRoot, bool mysqlNullMode)
    {
        doInit(def, tableNumber, fromRoot, mysqlNullMode);
    }
    // Adds this table to the definition's use count (once).
    void incTabledefRefCount();
    tabledef** tableDefPtr() const { return m_tableDef; }
    const tabledef* tableDef() const { return m_tableDef ? *m_tableDef : nullptr; }
    fielddefs* fieldDefs() const { return m_fddefs; }
    database* db() const;

    /* ----- buffers ---------------------------------------------------------------- */

    // Grows the record buffer to hold size bytes (to size * 1.5); the data
    // pointer is set to the record buffer, which is returned (null with
    // status -8 when no memory could be had).
    void* reallocDataBuffer(unsigned int size);
    unsigned int dataBufferLen() const;
    // The growth the engine asks for during a call (see engineInterface.h).
    static void* DDBA(table* tb, unsigned int size);
    void* doDdba(unsigned int size);
    // Lends the table another buffer: the data pointer points at buf, the
    // data length is the unpacked length of len bytes (unpack) or the record
    // length. Returns the previous data pointer. dettachBuffer gives the
    // table its own buffer back.
    void* attachBuffer(void* buf, bool unpack = false, unsigned int len = 0);
    void dettachBuffer();
    // In place; len counts the bytes after the null bytes.
    unsigned int pack(char* image, unsigned int len);
    unsigned int unPack(char* image, unsigned int len);
    // The default record (or zeros), a fresh result cache and no blobs sent.
    void clearBuffer(eNullReset resetType = defaultNull);
    unsigned short nullBytes() const;
    void* optionalData() const;
    void setOptionalData(void* v);
    void setOnRecordCount(recordCountFn fn);
    recordCountFn onRecordCount() const;

    /* ----- field access ------------------------------------------------------------ */

    // Every form checks the index (or finds the name) first: a bad one sets
    // status -14 and gives 0, null or false, writing nothing.
    // -1 for a name no field has (no status).
    short fieldNumByName(const _TCHAR* name) const;
    bool checkIndex(short index);
    void* fieldPtr(short index);
    client::fields& fields();

    void setFV(short index, unsigned char v);
    void setFV(short index, short v);
    void setFV(short index, int v);
    void setFV(short index, long long v);
    void setFV(short index, float v);
    void setFV(short index, double v);
    void setFV(short index, const void* data, unsigned int size);
    void setFVA(short index, const char* v);
    void setFVW(short index, const char16_t* v);
    void setFV(short index, const char* v) { setFVA(index, v); }
    void setFV(short index, const char16_t* v) { setFVW(index, v); }
    void setFV(short index, const bitset& v);

    void setFV(const _TCHAR* name, unsigned char v);
    void setFV(const _TCHAR* name, short v);
    void setFV(const _TCHAR* name, int v);
    void setFV(const _TCHAR* name, long long v);
    void setFV(const _TCHAR* name, float v);
    void setFV(const _TCHAR* name, double v);
    void setFV(const _TCHAR* name, const void* data, unsigned int size);
    void setFVA(const _TCHAR* name, const char* v);
    void setFVW(const _TCHAR* name, const char16_t* v);
    void setFV(const _TCHAR* name, const char* v) { setFVA(name, v); }
    void setFV(const _TCHAR* name, const char16_t* v) { setFVW(name, v); }
    void setFV(const _TCHAR* name, const bitset& v);

    unsigned char getFVbyt(short index);
    short getFVsht(short index);
    int getFVint(short index);
    int getFVlng(short index);
    long long getFV64(short index);
    float getFVflt(short index);
    double getFVdbl(short index);
    const _TCHAR* getFVstr(short index);
    const char16_t* getFVWstr(short index);
    const char* getFVAstr(short index);
    const void* getFVbin(short index, unsigned int& size);
    bitset getFVbits(short index);
    bool getFVNull(short index);
    void setFVNull(short index, bool v);

    unsigned char getFVbyt(const _TCHAR* name);
    short getFVsht(const _TCHAR* name);
    int getFVint(const _TCHAR* name);
    int getFVlng(const _TCHAR* name);
    long long getFV64(const _TCHAR* name);
    float getFVflt(const _TCHAR* name);
    double getFVdbl(const _TCHAR* name);
    const _TCHAR* getFVstr(const _TCHAR* name);
    const char16_t* getFVWstr(const _TCHAR* name);
    // Null for a name no field has, without a status.
    const char* getFVAstr(const _TCHAR* name);
    const void* getFVbin(const _TCHAR* name, unsigned int& size);
    bitset getFVbits(const _TCHAR* name);
    bool getFVNull(const _TCHAR* name);
    void setFVNull(const _TCHAR* name, bool v);

    // Gives a field an alias, which names it beside its own name in reads by
    // name and in the select lists and conditions of setQuery; a name no
    // field has is ignored.
    void setAlias(const _TCHAR* name, const _TCHAR* alias);
    // The fields the current filter returns (all of them without one).
    short getCurProcFieldCount() const;
    short getCurProcFieldIndex(short i) const;
    unsigned char charset() const;
    bool myDateTimeValueByBtrv() const;
    bool logicalToString() const;
    void setLogicalToString(bool v);

    /* ----- keys, stamps and updates ---------------------------------------------------- */

    // Saves the current record; an update of it unchanged is then skipped.
    void smartUpdate();
    // The current key's value from the record: segments 0 means all of them.
    // Only whole segments that fit into room bytes are written.
    unsigned short writeKeyDataTo(unsigned char* out, int segments,
                                  unsigned int room = TABLE_KEY_BUFFER_SIZE);
    // The definition of the current key number, or null (physical order, or
    // a number the table does not have).
    const keydef* currentKeyDef() const;
    // One entry per segment of key number keyNum() (an index into the
    // definition's keys); out holds 16 bytes per segment.
    void getKeySpec(keySpec* out, bool withKeyNumber = false);

    /* ----- bookmarks --------------------------------------------------------------------- */

    // Another thread may call insertBookmarks, bookmarksCount and bookmarks
    // while the owner works: they answer through their results and leave
    // the table's status alone.
    //
    // Entries are 2 bytes and a bookmark of bookmarkLen() bytes. Returns 0
    // or -8 (the bookmarks collected so far stay).
    short insertBookmarks(unsigned int start, void* entries, unsigned short count);
    unsigned int bookmarksCount() const;
    // Reads at bookmark index (status 43 for an index out of range); the
    // read is the owner's.
    void moveBookmarks(unsigned int index);
    // A copy of bookmark index; empty for an index out of range.
    BOOKMARK bookmarks(unsigned int index);

    /* ----- descriptions -------------------------------------------------------------------- */

    // "table:<name>\nstat:<status>\n" and, for status 0 and 4 the current
    // key's values, for 5 every key's values; at most size characters.
    void keyValueDescription(_TCHAR* out, int size);
    // A hash of the current record's bytes (status -14 without fields).
    unsigned int getRecordHash();

    /* ----- reads through a query ------------------------------------------------------------- */

    filter_ptr setQuery(const queryBase* query, bool serverPrepare = false);
    filter_ptr prepare(const queryBase* query, bool serverPrepare = false)
    {
        return setQuery(query, serverPrepare);
    }
    void setFilter(const _TCHAR* text, unsigned short rejectCount, unsigned short limit,
                   bool autoEscape = true);
    void setPrepare(const filter_ptr& f);
    const filter_ptr& currentFilter() const;
    bool hasFilter() const;
    void find(eFindType type = findForward);
    void findFirst();
    void findLast();
    void findNext(bool notIncCurrent = true);
    void findPrev(bool notIncCurrent = true);
    short statReasonOfFind() const;
    eFindType lastFindDirection() const;
    BOOKMARK bookmarkFindCurrent() const;
    // Reads file their answers into the allocator. A find then reads every
    // answer at once, unless byAnswer: it reads one answer, positions on its
    // first record as a find without an allocator does, and each step past
    // the answer's last record reads (and files) the next one.
    void setMra(multiRecordAlocator* p, bool byAnswer = false);
    multiRecordAlocator* mra() const;

    /* ----- blob data of a read ----------------------------------------------------------------- */

    // Binds the blob fields of the image (the bytes after its null bytes) to
    // the entries of the header's current row and advances the header.
    // Without copyTo the fields name the entries' data; with it the data is
    // copied there first and copyTo advances. Handles go into slots (the
    // table's own read handles when null). Returns copyTo.
    unsigned char* setBlobFieldPointer(char* image, blobHeader* header, unsigned char* copyTo,
                                       blobSlots* slots = nullptr);

private:
    /* reads through a query */
    void doFind(unsigned short op, bool notIncCurrent);
    void btrvGetExtend(unsigned short op);
    bool isReadContinue(unsigned short& op);
    void getRecords(unsigned short op);
    bool setSeekValueField(int row);
    bool doPrepare();
    void btrvSeekMulti();
    bool doSeekMultiAfter(int row);
    void seekKeyListNext(bool first);
    bool isLocalKeyListRead() const;
    // Whether the key value of the record just read (as the local engine
    // left it in the key buffer) equals the asked value of n bytes.
    bool readKeyEquals(const unsigned char* asked, unsigned int n) const;
    unsigned int doRecordCountByFilter(bool estimate, bool fromCurrent);
    void resetRecordCache();
    void createRecordCache();
    void deleteRecordCache();

    /* blob sending (operation 92) */
    void sendBlobCall(const blob* item, char keyNum);
    void addSendBlob(const blob* item);
    void addBlobEndRow();
    void sendBlobsOfRecord(const tabledef* td);
    void resetSendBlob();
    void sendBlobReset();

    // The definition's key index of the current key number, or -1.
    int currentKeyIndex() const;
    bool writeKeySegment(unsigned char*& to, const unsigned char* out, unsigned int room, const keySegment& seg,
                         const fielddef& fd, const unsigned char* image, int& server);
    unsigned int lastFieldWriteLen(const tabledef* td);
    void unpackAfterWrite(const tabledef* td);
    // The blob header of the record just read, attached to its blob fields.
    void readBlobsOfRecord(unsigned int nullBytes);
    // One read of the plain operations: physicalOp in physical order (a
    // negative key number), keyOp by the current key.
    void readRecord(unsigned short physicalOp, unsigned short keyOp);
    unsigned char* recordBuffer() const;
    void appendKeyText(_tstring& text, const keydef& kd);
    static void clearReadBlobs(nstable* tb);
    static void recordBufferMoved(nstable* tb, uintptr_t from, void* to, unsigned int size);
    static void clearBufferOfView(table* tb);
    static void* growForEngine(void* owner, unsigned int size);

    // True for a valid index; else status -14.
    bool validIndex(short index);
    field fieldOf(short index) const;
};

} // namespace zelk::db::protocol::vrel::client
