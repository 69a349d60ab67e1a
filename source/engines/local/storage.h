#pragma once
// Folders, stores, tables, database handles and cursors of the local engine.
//
// On disk. Every folder that holds tables has one LMDB environment, the
// store: the hidden files ".qmlocal" (data) and ".qmlocal-lock" (LMDB's
// reader table), and ".qmlocal-wlock" (the writer lock, below). The file
// that a caller opens is a small descriptor (48 bytes, written once by
// writing a temporary file and renaming it into place) that names the
// store it belongs to and a slot of that store; the store maps the slot to
// the table's meta record, which names the table's databases. So:
//   - create commits the table into the store, then puts the descriptor in
//     place; drop commits the removal, then removes the descriptor;
//   - rename renames the descriptor (one atomic rename); swap exchanges the
//     meta records of two slots in one transaction;
//   - a descriptor whose slot the store does not have (a crash between the
//     two steps) opens as "not found" and may be created anew or dropped.
// A transaction of one database handle covers all tables of one folder and
// commits or aborts as a whole, because they live in one environment.
// Crash safety is LMDB's: a commit is durable when mdb_txn_commit returns
// (MDB_NOMETASYNC: a system crash may lose the last transactions but never
// the store's integrity; a killed process loses nothing committed).
//
// Writers. LMDB has one writer per environment and its writer lock blocks.
// The engine never lets a call wait for it: a handle takes the store's
// writer in this process (envState::writer) and then the advisory lock on
// ".qmlocal-wlock" without waiting, and only then begins the LMDB write
// transaction, so LMDB's own lock is always free when it is asked for. A
// handle that cannot have the writer gets 85 at once; the client waits and
// asks again. Reads never take the writer: outside a transaction they run
// in a read transaction of their cursor, renewed for the call and reset
// after it; inside its own transaction a handle reads through it and sees
// its own writes.
//
// Database handles are identified by bytes 12-15 of the client id; record
// locks, exclusive opens and transactions belong to handles. They are kept
// in this process only (other processes' writers are held off by the writer
// lock, not by record locks).

#include "tableLayout.h"

#include <zelk/db/protocol/vrel/extendedRequest.h>

#include <lmdb.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zelk::db::localEngine
{

struct handleState;
struct openFile;

// LMDB failures as statuses.
short mdbStatus(int rc);

/* ----- cursors and transactions ------------------------------------------------ */

// The cursors an owner opened, by database. Cursors of a read transaction
// are renewed once per call (epoch); those of a write transaction are freed
// by LMDB when it ends, and forgotten here.
class cursorCache
{
    struct entry
    {
        MDB_dbi dbi;
        MDB_cursor* cur;
        uint32_t epoch;
    };
    std::vector<entry> m_entries;

    QML_HOT int renewOrOpen(MDB_txn* txn, MDB_dbi dbi, entry* found, uint32_t epoch, MDB_cursor** out);

public:
    // Every record call asks for a cursor or two that it has already: that
    // way runs inline, a cursor to renew or to open out of line.
    int get(MDB_txn* txn, MDB_dbi dbi, bool readOnly, uint32_t epoch, MDB_cursor** out)
    {
        for (entry& e : m_entries)
            if (e.dbi == dbi)
            {
                if (readOnly && e.epoch != epoch) return renewOrOpen(txn, dbi, &e, epoch, out);
                *out = e.cur;
                return MDB_SUCCESS;
            }
        return renewOrOpen(txn, dbi, nullptr, epoch, out);
    }
    void closeAll();
    void forget() { m_entries.clear(); }
    void reserve(size_t n) { m_entries.reserve(n); }
};

// The transaction an operation works in.
struct txnView
{
    MDB_txn* txn = nullptr;
    uint64_t id = 0;            // the stamp of what a write transaction writes
    uint32_t* seq = nullptr;    // duplicate sequences given out in this write transaction
    cursorCache* cursors = nullptr;
    bool* broken = nullptr;     // set when a write failed half-way
    uint32_t epoch = 0;
    bool write = false;

    int cursor(MDB_dbi dbi, MDB_cursor** out) { return cursors->get(txn, dbi, !write, epoch, out); }
    // A failed LMDB write: the transaction may hold part of the operation.
    short failed(int rc)
    {
        if (broken) *broken = true;
        return mdbStatus(rc);
    }
};

/* ----- tables --------------------------------------------------------------------- */

struct lockEntry
{
    uint32_t handleKey;
    uint16_t holders;  // cursors of that handle that hold the lock
};

// One table as this process uses it, shared by its cursors (guarded by the
// store's mutex, except def, which changes only while one cursor alone has
// the table open).
struct tableShared
{
    tableDef def;
    std::string metaBytes;
    int openCount = 0;
    std::unordered_map<uint32_t, int> openByHandle;
    uint32_t exclusiveHandle = 0;
    bool exclusive = false;
    bool keysChanging = false;   // a key is being made or dropped: no new cursor
    std::unordered_map<uint32_t, lockEntry> locks;   // by position
};

struct envState
{
    std::string dir;
    MDB_env* env = nullptr;
    MDB_dbi mainDbi = 0;
    int lockFd = -1;
    std::mutex m;
    handleState* writer = nullptr;                          // the handle that has the writer
    std::map<uint32_t, std::shared_ptr<tableShared>> tables; // by data id
};

/* ----- handles and cursors --------------------------------------------------------- */

struct trnState
{
    bool active = false;
    envState* env = nullptr;      // the folder it writes to, once it has written
    MDB_txn* txn = nullptr;
    std::thread::id thread;       // LMDB's writer lock belongs to this thread
    cursorCache cursors;
    uint32_t seq = 0;
    bool broken = false;          // a write failed: only abort remains
    uint64_t serial = 0;          // of txn, unique in the process
    uint64_t id = 0;              // LMDB's id of txn: the stamp of its writes
};

// The view of a handle's own write transaction.
inline void viewOf(trnState& trn, txnView& view)
{
    view.txn = trn.txn;
    view.write = true;
    view.id = trn.id;
    view.seq = &trn.seq;
    view.cursors = &trn.cursors;
    view.broken = &trn.broken;
}

struct handleState
{
    uint32_t key = 0;
    trnState trn;
    std::vector<openFile*> files;
};

// Where a cursor stands. Index currency is the entry of the current key
// (entry bytes kept, so that next and previous find their neighbours even
// when the entry is gone); physical currency is the record's position.
struct currency
{
    bool havePos = false;
    uint32_t pos = 0;
    uint64_t stamp = 0;       // of the record as this cursor read or wrote it
    bool deleted = false;     // the cursor deleted its current record
    bool missed = false;      // the last read found nothing: no record to write
    int index = -1;           // place in def.indexes of the key path
    bool haveEntry = false;
    unsigned int entryLen = 0;
    unsigned char entry[MAX_KEY_SIZE + SEQ_SIZE];
};

struct openFile
{
    uint32_t slot = 0;
    uint32_t gen = 0;
    uint32_t handleKey = 0;
    handleState* handle = nullptr;
    envState* env = nullptr;
    std::shared_ptr<tableShared> table;
    uint64_t nameSlot = 0;     // the store slot the descriptor names
    bool readOnly = false;     // opened read-only, or without the owner name
    bool exclusive = false;

    MDB_txn* rtxn = nullptr;
    cursorCache rcursors;
    uint32_t epoch = 0;
    // Where the table's definition was last found unchanged
    // (checkDefinition): a call that sees the same state of the store has
    // nothing new to look at.
    uint64_t definitionSeenIn = 0;

    currency cur;
    // The stored bytes of the record the cursor deleted: next and previous
    // on any key go on from that record's place in the key.
    std::vector<unsigned char> deletedRecord;

    bool hasSingleLock = false;
    uint32_t singleLock = 0;
    std::vector<uint32_t> multiLocks;

    // The last extended read's request and answer, kept for their memory.
    vrel::extendedRequest request;
    vrel::extendedAnswer answer;

    // Blob data handed over ahead of a write (operation 92): the items of
    // one record per row, the application's memory until the write.
    struct sentBlob
    {
        uint16_t field;
        uint32_t len;
        const unsigned char* data;
    };
    std::vector<std::vector<sentBlob>> blobRows;
    // The blob answer of the last read (operation 93), while blobReady.
    vrel::blobAnswer blobs;
    bool blobReady = false;

    // Key scratch: old and new key values of every index, and a search key.
    std::vector<unsigned char> scratch;
    unsigned char* oldKeys() { return scratch.data(); }
    unsigned char* newKeys() { return scratch.data() + table->def.maxEntrySize * table->def.indexes.size(); }
    unsigned char* searchKey() { return scratch.data() + 2 * table->def.maxEntrySize * table->def.indexes.size(); }
    void sizeScratch()
    {
        scratch.assign(table->def.maxEntrySize * (2 * table->def.indexes.size() + 1) + 1, 0);
    }
};

/* ----- the engine's registries ------------------------------------------------------- */

// The handle of a client id (bytes 12-15), made on first use.
handleState* handleOf(const unsigned char* clientID);

// The key of a client id: bytes 12-15 (0 without an id).
inline uint32_t handleKeyOf(const unsigned char* clientID) { return clientID ? getU32(clientID + 12) : 0; }
// The open file a position block names for the handle of this key, or null.
QML_HOT openFile* fileOf(const void* posblk, uint32_t handleKey);
// Gives an open file a slot and writes its position block; false when
// every slot is taken.
bool registerFile(openFile* f, void* posblk);
// Frees the slot (the position block goes stale) and deletes the file.
void unregisterFile(openFile* f);

/* ----- paths and descriptors -------------------------------------------------------- */

struct filePath
{
    std::string dir;   // canonical folder
    std::string name;
    std::string full;
};

// A file name as the caller sent it (len bytes, up to a NUL): backslashes
// count as slashes, a relative name is taken from the current directory.
// 11 for an unusable name, 12 for a missing folder.
short resolvePath(const void* text, size_t len, filePath& out);

struct descriptor
{
    uint8_t storeId[16];
    uint64_t slot;
};
// 12 missing, 30 not a descriptor, 2 unreadable.
short readDescriptor(const std::string& path, descriptor& d);
// Writes the descriptor in place atomically; with replace false an existing
// file gives 59.
short writeDescriptor(const filePath& p, const descriptor& d, bool replace);
// Removes a file and makes the removal durable.
short removeDescriptor(const filePath& p);
short syncFolder(const std::string& dir);

/* ----- stores ------------------------------------------------------------------------ */

// The store of a folder, opened once per process; with create false a
// folder without a store gives 12.
short openEnv(const std::string& dir, bool create, envState** out);

struct storeInfo
{
    bool present = false;
    uint8_t id[16] = {};
    uint64_t nextSlot = 1;
    uint32_t nextDataId = 1;
};
short readStoreInfo(MDB_txn* txn, envState& e, storeInfo& info);
short writeStoreInfo(MDB_txn* txn, envState& e, const storeInfo& info);
// The meta record of a slot: 12 when the store has none.
short readSlotMeta(MDB_txn* txn, envState& e, uint64_t slot, std::string& meta);
short writeSlotMeta(MDB_txn* txn, envState& e, uint64_t slot, const std::string& meta);
short deleteSlotMeta(MDB_txn* txn, envState& e, uint64_t slot);

// Opens (or with create makes) the databases of a table inside txn and
// gives them their comparisons.
short openTableDbis(MDB_txn* txn, tableDef& def, bool create);
// The name of the records or of one key's database.
std::string recordsDbName(uint32_t dataId);
std::string indexDbName(uint32_t dataId, uint32_t indexId);
std::string blobsDbName(uint32_t dataId);

// The table a meta record describes, loaded for this process. Loading
// opens its databases, which LMDB allows only while no write transaction of
// this process is running in the store: 85 then.
short acquireTable(envState& e, const std::string& meta, std::shared_ptr<tableShared>& out);

/* ----- writing ----------------------------------------------------------------------------- */

// A read transaction's id names one committed state of the store; a write
// transaction's does not (an aborted one's id comes again), so a handle's
// transaction is named by its serial, apart from those ids.
const uint64_t TRN_STATE = 1ull << 63;

// The write transaction of one operation: the handle's own transaction
// (which takes the store's writer on its first write and keeps it to its
// end), or a transaction of its own, committed by finish. Every write
// makes one, so it holds only what finish needs besides the view.
class writeScope
{
    envState* m_env = nullptr;
    cursorCache m_cursors;
    uint32_t m_seq = 0;
    bool m_own = false;      // a transaction of its own is open: view.txn
    bool m_broken = false;

public:
    txnView view;

    writeScope() = default;
    writeScope(const writeScope&) = delete;
    writeScope& operator=(const writeScope&) = delete;
    ~writeScope();

    // 85 when another handle has the writer, 41 when the handle's
    // transaction writes to another folder or runs on another thread.
    short begin(envState& e, handleState& h);
    // begin for a write to f's table, which must still have the
    // definition this process loaded. The common case, one more write of
    // the handle's transaction to a table it has written to already, runs
    // inline.
    short begin(openFile& f)
    {
        trnState& trn = f.handle->trn;
        if (trn.active && trn.env == f.env && !trn.broken && f.definitionSeenIn == (TRN_STATE | trn.serial) &&
            trn.thread == std::this_thread::get_id())
        {
            m_env = f.env;
            viewOf(trn, view);
            return ST_OK;
        }
        return beginChecked(f);
    }
    // A transaction of its own even while the handle has one open (changes
    // of files and keys, which the handle's transaction could not undo):
    // 41 when the handle's transaction writes to the same folder.
    short beginOwn(envState& e, handleState& h);
    // Commits or aborts a transaction of its own (st 0: commit) and returns
    // the final status; inside the handle's transaction only notes a
    // half-done write.
    QML_HOT short finish(short st);
    bool ownTransaction() const { return m_own; }

private:
    short beginChecked(openFile& f);
};

// Whether the definition that the store holds for f's table is the one
// this process loaded (and f works with): 56 when another process changed
// or dropped it since. Key changes in another process are not seen by the
// open count that guards them here, so every read and write asks.
// state names what the transaction sees when that cannot change: a read
// transaction's committed state or one write transaction of a handle's
// own (its serial); 0 asks every time.
QML_HOT short checkDefinition(MDB_txn* txn, openFile& f, uint64_t state);

// Takes the writer and begins an LMDB write transaction (the caller holds
// e.m); releaseWriter gives it back.
short takeWriter(envState& e, handleState* h, MDB_txn** txn);
void releaseWriter(envState& e);
// Lets LMDB repair what a writer that died in its commit left (see
// storage.cpp), when nobody writes in the folder now.
void settleDeadWriter(envState& e);

/* ----- reading ----------------------------------------------------------------------------- */

// The transaction a read of f works in: the handle's transaction when it
// writes to f's folder, else f's read transaction, renewed now and reset
// when the scope ends.
class readScope
{
    openFile* m_file = nullptr;
    bool m_renewed = false;

public:
    txnView view;

    readScope() = default;
    readScope(const readScope&) = delete;
    readScope& operator=(const readScope&) = delete;
    QML_HOT ~readScope();
    QML_HOT short begin(openFile& f);
};

} // namespace zelk::db::localEngine
