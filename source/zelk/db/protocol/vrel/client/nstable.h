#pragma once
// The record call road: the low-level handle of one open table.
//
// An nstable owns the 128-byte position block of one engine file, points at
// the owner's data and key buffers and sends every record operation through
// one routine, vrel(op), which calls the entry point of the owning database
// handle with that handle's client id. Around the call vrel refuses what the
// table may not do (-7 without the read right for codes above 4, -3 when the
// table is not open, -4 for a close inside a transaction), waits and asks
// again while a record or file is locked (84, 85: lockWaitCount + 1 tries,
// lockWaitTime ms apart), and, with automatic reconnection on, reconnects the
// database handle after a lost connection (3103-3899 but 3802) and repeats
// the call (at most MAX_RECONNECTS_PER_CALL reconnections in one call); a
// write is repeated only when the engine never sent it (3110).
//
// Subclasses (the schema-aware table, the schema catalogue, the dictionary
// readers, the connection manager) plug in through the virtual hooks.

#include "nsdatabase.h"

#include <zelk/rtl/platform.h>
#include <zelk/rtl/tchar.h>

#include <cstdint>

// An opaque record position: bookmarkLen() bytes of engine position data
// and a flag byte (1 = empty: no position was obtained).
#pragma pack(push, 1)
struct BOOKMARK
{
    unsigned char val[112];
    unsigned char empty;

    bool isEmpty() const { return empty != 0; }
};
#pragma pack(pop)
static_assert(sizeof(BOOKMARK) == 113, "BOOKMARK is 112 bytes and a flag");

namespace zelk::db::protocol::vrel
{

// The answer of operation 93 (the blob data of the last answer).
struct blobHeader;

namespace client
{

using rtl::HWND;

struct nstableImple;
class bulkInsert;

// Size in interface characters of the buffers the error formatters fill.
const unsigned int ERROR_TEXT_SIZE = 1024;

// Reconnections (made or failed) after which one call gives up and returns
// the connection failure.
const int MAX_RECONNECTS_PER_CALL = 3;

// Open modes of database::open (the schema table's), database::openTable
// and nstable::open. The library adds the server's two itself where they
// are needed.
enum eOpenMode
{
    OPEN_NORMAL = 0,      // read and write, shared with other handles
    // Reads only. A database opened so holds its schema read-only: changing
    // a definition answers 46.
    OPEN_READONLY = -2,
    // No other handle may open the table (or a database's schema table)
    // while it is open: 85 for them on the embedded engine, 88 on the server.
    OPEN_EXCLUSIVE = -4,
    // Server: null values as MySQL keeps them (added under compatible mode
    // bit 0, which is on by default).
    OPEN_MYSQL_NULL = -16,
    // Server: the table's definition comes from the server with the open
    // (added for a table without a definition in a database without a
    // schema table).
    OPEN_GET_SCHEMA = -32,
};

// Whether an open mode carries one of the properties above. A mode is the
// negated sum of the properties it combines (OPEN_READONLY + OPEN_MYSQL_NULL
// is read-only in MySQL null mode); each predicate tests its own bit of the
// magnitude, so that no property hides another.
constexpr int openModeBits(int mode) { return mode < 0 ? -mode : mode; }
constexpr bool IS_MODE_READONLY(int mode) { return (openModeBits(mode) & -OPEN_READONLY) != 0; }
constexpr bool IS_MODE_EXCLUSIVE(int mode) { return (openModeBits(mode) & -OPEN_EXCLUSIVE) != 0; }
constexpr bool IS_MODE_MYSQL_NULL(int mode) { return (openModeBits(mode) & -OPEN_MYSQL_NULL) != 0; }
constexpr bool IS_MODE_GETSCHEMA(int mode) { return (openModeBits(mode) & -OPEN_GET_SCHEMA) != 0; }

class nstable
{
    friend class nsdatabase;
    friend class bulkInsert;

    nstableImple* m_impl;

protected:
    void* m_pdata;              // data buffer (a C-heap block; a bookmark read may enlarge it)
    void* m_keybuf;             // key buffer
    unsigned int m_buflen;      // size of the data buffer
    unsigned int m_datalen;     // data length passed to the engine by reference
    unsigned short m_op;        // last operation code sent, bias included
    unsigned short m_keybuflen; // size of the key buffer (set by the subclass)
    unsigned short m_keylen;    // key length sent
    short m_stat;               // status of the last call
    char m_keynum;              // current key number
    unsigned char m_accessRights;

public:
    enum eUpdateType
    {
        changeCurrent = 0,
        changeCurrentKeepPosition = 1,
        changeInKey = 2
    };
    enum eFindType
    {
        findForward = 0,
        findBackward = 1,
        findContinue = 2
    };
    static constexpr bool inkey = true;

    typedef void (*readObserverFunc)(nstable* tb);
    // from is the address of the block the read freed (compared, never read).
    typedef void (*bufferMovedFunc)(nstable* tb, uintptr_t from, void* to, unsigned int size);

    // Bits of the access rights.
    static constexpr unsigned char rightRead = 0x01;
    static constexpr unsigned char rightUpdate = 0x02;
    static constexpr unsigned char rightInsert = 0x04;
    static constexpr unsigned char rightDelete = 0x08;

    explicit nstable(nsdatabase* pbe);

protected:
    // Virtual slots, in this order.
    virtual ~nstable();
    virtual bool isUniqeKey(char keynum);
    virtual void writeRecordData() = 0;
    virtual int onInsertBefore();
    virtual void onInsertAfter(int beforeResult);
    virtual bool onUpdateCheck(eUpdateType type);
    virtual int onUpdateBefore();
    virtual void onUpdateAfter(int beforeResult);
    virtual bool onDeleteCheck(bool inkey);

public:
    virtual void doDel(bool inkey);

protected:
    virtual unsigned short writeKeyData();
    virtual void onReadAfter() = 0;
    virtual unsigned int doGetWriteImageLen();
    virtual void doOpen(const _TCHAR* uri, char mode, const _TCHAR* ownerName);
    virtual void doClose();
    // The close of a table that goes: inside its handle's transaction or
    // snapshot, where a close is refused, the handle closes it when that
    // ends; the table counts as closed from now on.
    void closeOnDestruction();
    virtual void doCreateIndex(bool specifyKeyNum);
    virtual unsigned int doRecordCount(bool estimate, bool fromCurrent);
    virtual void doBtrvErr(HWND hwnd, _TCHAR* retbuf);
    virtual int doCommitBulkInsert(bool keepbuf);
    virtual void doAbortBulkInsert();

public:
    virtual int64_t getUpdateStampValue() const;
    virtual bool getUpdateStampEnable() const;

protected:
    // The call road. Every engine call of a table goes through here.
    void vrel(unsigned short op);

private:
    // The parts of the call road that run around few calls, out of line.
    void beforeCall(unsigned short op);
    bool callEngine(unsigned short op, unsigned int sentLen);
    void callAgain(unsigned short op, unsigned int sentLen);
    // A write that was not made ends a transaction its hooks began.
    void abortTrnBegunSince(int trn);

protected:

    void setBookmarkLen(unsigned short len);
    // The engine refused what a write sends ahead of itself (its blob data,
    // while the write asks for its length): the write is not sent and
    // answers st.
    void refuseWrite(short st);

    // A subclass that keeps state derived from the record it read (blob
    // data named by handles) hears of each read before it is sent: every
    // code that fetches a record into the data buffer (5 to 13, 23, 24, 33
    // to 39, 44, 72, 73, 95, each with any lock bias of a multiple of 100).
    void setReadObserver(readObserverFunc f);
    // A read at a bookmark may replace the data buffer by a larger block
    // (the old one is freed); a subclass that owns the buffer hears of it.
    void setBufferMovedObserver(bufferMovedFunc f);
    static bool isRecordRead(unsigned short op);

public:
    void doUpdate(eUpdateType type);
    // 1 on success, 0 otherwise; in bulk mode the records a flush sent.
    int doInsert(bool ncc);

public:
    /* ----- lifecycle -------------------------------------------------------- */

    void addref();
    // Lowers the reference count and deletes the table at 0; a table that
    // was destroyed already is left alone.
    void release();
    int refCount() const;
    // Deletes the table unless it is shared.
    void destroy();
    // The table no longer occupies a slot of its database handle; its owner
    // deletes it.
    void setShared();
    // A shared table whose database handle goes while others still hold the
    // table: the file is closed and every later call answers -16 instead of
    // reaching the freed handle.
    void detachDatabase();
    bool isShared() const;

    /* ----- buffers and state ------------------------------------------------- */

    void* data() const { return m_pdata; }
    void setData(void* v) { m_pdata = v; }
    void* keybuf() const { return m_keybuf; }
    void setKeybuf(void* v) { m_keybuf = v; }
    unsigned int buflen() const { return m_buflen; }
    void setBuflen(unsigned int v) { m_buflen = v; }
    unsigned int datalen() const { return m_datalen; }
    unsigned short op() const { return m_op; }
    unsigned short keybuflen() const { return m_keybuflen; }
    unsigned short keylen() const { return m_keylen; }
    short stat() const { return m_stat; }
    void setStat(short v) { m_stat = v; }
    char keyNum() const { return m_keynum; }
    void setKeyNum(char v) { m_keynum = v; }

    bool canRead() const { return (m_accessRights & rightRead) != 0; }
    bool canWrite() const { return (m_accessRights & rightUpdate) != 0; }
    bool canInsert() const { return (m_accessRights & rightInsert) != 0; }
    bool canDelete() const { return (m_accessRights & rightDelete) != 0; }
    void setAccessRights(unsigned char rights) { m_accessRights = rights; }
    unsigned char accessRights() const { return m_accessRights; }

    // The path or URI the table was opened with. A schema table's URI is its
    // database's, with the password when that has one (the open connects
    // with it); tables opened through the database's root directory carry
    // none. Show it through maskPassword.
    const _TCHAR* uri() const;
    unsigned char* posblk() const;
    nsdatabase* nsdb() const;
    bool isUseQuillomar() const;

    short tableid() const;
    void setTableid(short v);
    char mode() const;
    void setMode(char v);
    bool isOpen() const;
    void setIsOpen(bool v);
    bool setUpdateConflictCheck(bool v);
    bool updateConflictCheck() const;
    unsigned short bookmarkLen() const;

    /* ----- forwarding members ------------------------------------------------ */

    void open(const _TCHAR* uri, char mode = 0, const _TCHAR* ownerName = nullptr)
    {
        doOpen(uri, mode, ownerName);
    }
    void close() { doClose(); }
    void update(eUpdateType type = changeCurrent) { doUpdate(type); }
    // 1 on success, 0 otherwise; in bulk mode the records a flush sent.
    int insert(bool ncc = false) { return doInsert(ncc); }
    void del(bool inKey = false) { doDel(inKey); }
    void createIndex(bool specifyKeyNum = false) { doCreateIndex(specifyKeyNum); }
    unsigned int recordCount(bool estimate = true, bool fromCurrent = false)
    {
        return doRecordCount(estimate, fromCurrent);
    }
    int commitBulkInsert(bool keepbuf = false) { return doCommitBulkInsert(keepbuf); }
    void abortBulkInsert() { doAbortBulkInsert(); }
    unsigned int getWriteImageLen() { return doGetWriteImageLen(); }

    /* ----- reads --------------------------------------------------------------- */

    void seekFirst(unsigned short lockBias = 0);
    void seekLast(unsigned short lockBias = 0);
    void seekNext(unsigned short lockBias = 0);
    void seekPrev(unsigned short lockBias = 0);
    void seek(unsigned short lockBias = 0);
    void seekGreater(bool orEqual, unsigned short lockBias = 0);
    void seekLessThan(bool orEqual, unsigned short lockBias = 0);
    void stepFirst(unsigned short lockBias = 0);
    void stepLast(unsigned short lockBias = 0);
    void stepNext(unsigned short lockBias = 0);
    void stepPrev(unsigned short lockBias = 0);

    /* ----- positions and bookmarks -------------------------------------------- */

    BOOKMARK bookmark();
    void seekByBookmark(BOOKMARK* bm, unsigned short lockBias = 0);
    void seekByBookmark(BOOKMARK& bm, unsigned short lockBias = 0) { seekByBookmark(&bm, lockBias); }
    // Reads at the table's own last bookmark.
    void seekByBookmark();
    void unlock();
    void unlock(BOOKMARK& bm);
    int getPercentage();
    int getPercentage(BOOKMARK& bm);
    void seekByPercentage(int pc);
    void seekByPercentage();

    /* ----- bulk insert -------------------------------------------------------- */

    void beginBulkInsert(int maxBuflen);
    bulkInsert* bulkIns() const;

    /* ----- statistics and administration ---------------------------------------- */

    void stats(void* buf, unsigned int len, bool keyNum);
    unsigned int recordLength();
    void dropIndex(bool specifyKeyNum = false);
    void setOwnerName(const _TCHAR* name, char accessMode = 0);
    void clearOwnerName();
    char* getCreateSql(char* retbuf, unsigned int* size);
    void test_store(const char* text);
    void setTimestampMode(int mode);
    // The blob header of the last read, or null; the status is kept.
    const blobHeader* getBlobHeader();

    /* ----- status texts -------------------------------------------------------- */

    // The fixed text of a status, cut to size - 1 characters and terminated.
    // A zero size leaves the buffer untouched.
    static _TCHAR* getErrorMessage(int errorCode, _TCHAR* buf, unsigned int size);

    // 0 for the statuses 0, 4 and 9, which are no errors. Otherwise writes
    // "table_name:<name> \n<text>" (or the text alone without a name) into
    // out (at most outSize characters), shows the text in a message box when
    // a window is given, and returns the status.
    static short vrelErr(HWND hwnd, short statusCode, const _TCHAR* name, _TCHAR* out,
                         unsigned int outSize = ERROR_TEXT_SIZE);

    // The table's own status text (through doBtrvErr); out holds
    // ERROR_TEXT_SIZE characters.
    short vrelErr(HWND hwnd, _TCHAR* out);
    _TCHAR* statMsg(_TCHAR* out);

    // Throw the library exception with the status and "<caption>\n<text>\n".
    [[noreturn]] static void throwError(const _TCHAR* caption, short statusCode);
    // The same with the table's status and its URI (password cut off) as
    // name: "[<caption>]\n<text>\n".
    [[noreturn]] static void throwError(const _TCHAR* caption, nstable* table);

    /* ----- URIs and paths ------------------------------------------------------ */

    // The directory URI of a database URI: its scheme, host and path, then
    // "?dbfile=" with the directory part of a btrv URI's file; the user, the
    // password and every other parameter are left out. Of a path: its
    // directory.
    static _TCHAR* getDirURI(const _TCHAR* uri, _TCHAR* out);
    // The text after the last backslash or "=" (on a plain path also "/").
    static _TCHAR* getFileName(const _TCHAR* path, _TCHAR* out);
    static bool existsFile(const _TCHAR* path);
    // A URI for messages: when it has "://", it ends right after the first
    // "pwd=" that follows, so that no password is shown. out holds size
    // characters.
    static _TCHAR* maskPassword(const _TCHAR* uri, _TCHAR* out, size_t size);

    // Whether the table object has not been destroyed (never reads freed
    // memory). Writes "test(%p) = %p\n" to the debug output.
    static bool test(nstable* table);
    // The serial number of a table object that exists (each has one of its
    // own, never taken again), 0 for a destroyed one; never reads freed
    // memory.
    static unsigned long long serialOf(const nstable* table);
};

} // namespace client
} // namespace zelk::db::protocol::vrel
