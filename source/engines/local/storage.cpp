// Stores, descriptors, registries, writers and read transactions.

#include "storage.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk::db::localEngine
{

namespace
{

// The store and lock names begin with the reserved prefix, and so do the temporary files of
// writeDescriptor. resolvePath refuses a caller's name that starts with it, so a table can't land
// on the engine's own files; a name like ".qmlocalx" is refused as well.
const char* const STORE_FILE = ".qmlocal";
const char* const WRITER_LOCK_FILE = ".qmlocal-wlock";
const char* const RESERVED_PREFIX = ".qmlocal";
// Counts named databases, not tables: a table uses one for its records, one for blobs if it has
// them and one per key, so a table with blobs and 3 keys takes 5. Past the limit LMDB answers
// MDB_DBS_FULL, which mdbStatus turns into ST_TOO_MANY_FILES.
const unsigned int MAX_DBS = 4096;
const unsigned int MAX_READERS = 2046;
// 32 << 30 is 34,359,738,368 bytes; the cast comes first because the shift would overflow a 32-bit
// int. This is the upper limit of one store, and a write that needs more fails with MDB_MAP_FULL.
const size_t MAP_SIZE = (size_t)32 << 30;

const size_t DESCRIPTOR_SIZE = 48;
const char DESCRIPTOR_MAGIC[8] = {'Q', 'M', 'L', 'D', 'E', 'S', 'C', '1'};
const uint32_t DESCRIPTOR_VERSION = 1;

const uint32_t STORE_MAGIC = 0x56454D51; // "QMEV"
const size_t STORE_INFO_SIZE = 40;
const char STORE_INFO_KEY[] = "E";
const char SLOT_KEY_PREFIX = 'F';

const uint32_t POSBLK_MAGIC = 0x454C4D51; // "QMLE"
// Slots come in chunks made on demand, at most 1024 * 256 = 262,144 files open at once. A chunk
// stays where it is once made, so fileOf can read its entries without the mutex while registerFile
// adds others.
const uint32_t SLOT_CHUNK = 1024;
const uint32_t SLOT_CHUNKS = 256;

// The reflected CRC-32 with polynomial 0xEDB88320, worked out bit by bit; the text "123456789"
// gives 0xCBF43926. The factor 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise,
// so the polynomial is applied without a branch.
uint32_t crc32(const unsigned char* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i)
    {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Each draw fills up to four bytes. The inner bound stops at n, so for n = 6 the second draw gives
// only two bytes and nothing is written past the buffer.
void randomBytes(unsigned char* out, size_t n)
{
    std::random_device rd;
    for (size_t i = 0; i < n; i += 4)
    {
        uint32_t v = rd();
        for (size_t k = 0; k < 4 && i + k < n; ++k) out[i + k] = (unsigned char)(v >> (8 * k));
    }
}

// Both members are atomic because fileOf reads them without engineState::m; writers change them
// while holding it.
struct slotEntry
{
    std::atomic<uint32_t> gen{0};
    std::atomic<openFile*> file{nullptr};
};

// Everything the engine keeps for the process. A forked child starts with a
// fresh one (the parent's stores, locks and threads are not the child's) and
// leaves the inherited one untouched.
struct engineState
{
    std::mutex m;
    std::unordered_map<uint32_t, handleState*> handles;
    std::map<std::string, envState*> envs;

    std::atomic<slotEntry*> chunks[SLOT_CHUNKS] = {};
    std::vector<uint32_t> freeSlots;
    uint32_t slotCount = 0;
    uint32_t genSeed = 0;

    engineState()
    {
        unsigned char b[4];
        randomBytes(b, sizeof(b));
        // A random start makes it unlikely that a position block left over from another process,
        // or from before a fork, matches a generation handed out here. The low bit keeps the seed
        // from being 0.
        genSeed = getU32(b) | 1u;
    }

    // The slot number comes from the caller's position block, so it is checked before it indexes
    // anything, and a chunk not made yet gives null. Slot 2500 lies in chunk 2 at place 452.
    slotEntry* entry(uint32_t slot) const
    {
        if (slot >= SLOT_CHUNK * SLOT_CHUNKS) return nullptr;
        slotEntry* chunk = chunks[slot / SLOT_CHUNK].load(std::memory_order_acquire);
        return chunk ? &chunk[slot % SLOT_CHUNK] : nullptr;
    }
};

std::atomic<engineState*> g_state{nullptr};
std::once_flag g_forkHandler;

void forgetAfterFork() { g_state.store(new engineState(), std::memory_order_release); }

// The first call of the process makes the state; every later one (each
// engine call's file lookup) only reads the pointer.
__attribute__((noinline)) engineState& makeState()
{
    static std::mutex initMutex;
    std::lock_guard<std::mutex> lock(initMutex);
    engineState* s = g_state.load(std::memory_order_acquire);
    if (!s)
    {
        // Fork handlers can't be taken back and are inherited by children, so this one is
        // registered once. It is in place before the state is published: a child made after that
        // starts with its own state.
        std::call_once(g_forkHandler, [] { pthread_atfork(nullptr, nullptr, forgetAfterFork); });
        s = new engineState();
        g_state.store(s, std::memory_order_release);
    }
    return *s;
}

inline engineState& state()
{
    engineState* s = g_state.load(std::memory_order_acquire);
    return s ? *s : makeState();
}

// The key is the prefix and the slot with its highest byte first, nine bytes in all. LMDB's
// default byte order then sorts slots by number and keeps them side by side, which preloadTables
// needs for its scan. Slot 258 ends in the bytes 1 and 2.
std::string slotKey(uint64_t slot)
{
    std::string k(9, '\0');
    k[0] = SLOT_KEY_PREFIX;
    for (int i = 0; i < 8; ++i) k[1 + i] = (char)(slot >> (56 - 8 * i));
    return k;
}

// Only errors with a status of their own are mapped; otherwise is what the caller wants for the
// rest, such as ST_CREATE_ERROR while writing a descriptor. Pass errno before another call can
// change it.
short errnoStatus(int err, short otherwise)
{
    switch (err)
    {
    case ENOENT:
    case ENOTDIR: return ST_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ST_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ST_STORAGE_FULL;
    case ENAMETOOLONG: return ST_INVALID_FILE_NAME;
    case ENOMEM: return ST_IO_ERROR;
    default: return otherwise;
    }
}

} // namespace

// LMDB returns its own negative codes and plain errno values through the same int, so both kinds
// stand in one switch. MDB_NOTFOUND has no case and would become ST_IO_ERROR; callers for whom a
// missing entry means something else test for it first.
short mdbStatus(int rc)
{
    switch (rc)
    {
    case MDB_SUCCESS: return ST_OK;
    case MDB_MAP_FULL:
    case ENOSPC: return ST_STORAGE_FULL;
    case MDB_DBS_FULL:
    case MDB_READERS_FULL:
    case MDB_TLS_FULL: return ST_TOO_MANY_FILES;
    case MDB_INVALID:
    case MDB_VERSION_MISMATCH:
    case MDB_INCOMPATIBLE: return ST_NOT_ENGINE_FILE;
    case EACCES:
    case EPERM:
    case EROFS: return ST_ACCESS_DENIED;
    default: return ST_IO_ERROR;
    }
}

/* ----- cursors -------------------------------------------------------------------------- */

int cursorCache::renewOrOpen(MDB_txn* txn, MDB_dbi dbi, entry* found, uint32_t epoch, MDB_cursor** out)
{
    // A cached cursor still belongs to the earlier use of the read transaction, which was reset
    // since, and must be renewed before it is used. The epoch is updated only after that succeeds,
    // so a failed renewal is tried again by the next call.
    if (found)
    {
        int rc = mdb_cursor_renew(txn, found->cur);
        if (rc) return rc;
        found->epoch = epoch;
        *out = found->cur;
        return MDB_SUCCESS;
    }
    MDB_cursor* c = nullptr;
    int rc = mdb_cursor_open(txn, dbi, &c);
    if (rc) return rc;
    m_entries.push_back(entry{dbi, c, epoch});
    *out = c;
    return MDB_SUCCESS;
}

// For cursors of read transactions, which LMDB does not free with the transaction. Cursors of a
// write transaction are gone when it ends, so forget is used for them; closing them here would
// free them twice.
void cursorCache::closeAll()
{
    for (entry& e : m_entries) mdb_cursor_close(e.cur);
    m_entries.clear();
}

/* ----- handles and slots ------------------------------------------------------------------ */

handleState* handleOf(const unsigned char* clientID)
{
    uint32_t key = handleKeyOf(clientID);
    engineState& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    // The reference is into the map and is valid only under the lock, but the handleState has its
    // own allocation, so the returned pointer survives later growth of the map.
    handleState*& h = s.handles[key];
    if (!h)
    {
        h = new handleState();
        h->key = key;
    }
    return h;
}

// The position block: magic, slot and generation; bytes 12 and 13 stay 0
// (the client reads them as the reopen flag and the reopen block's length).
// A block is valid while its slot holds an open file of the same
// generation that the same handle opened; a freed slot gets a new
// generation, so a stale or copied block never reaches another file.
openFile* fileOf(const void* posblk, uint32_t handleKey)
{
    if (!posblk) return nullptr;
    const unsigned char* p = (const unsigned char*)posblk;
    if (getU32(p) != POSBLK_MAGIC) return nullptr;
    // The checks go from cheap to specific and take no lock. The generation is loaded with acquire
    // before the file: registerFile stores the file first and the generation last, so whoever sees
    // the new generation sees the file too.
    slotEntry* e = state().entry(getU32(p + 4));
    if (!e || e->gen.load(std::memory_order_acquire) != getU32(p + 8)) return nullptr;
    openFile* f = e->file.load(std::memory_order_acquire);
    if (!f || f->handleKey != handleKey) return nullptr;
    return f;
}

// The block must have room for 128 bytes. On false neither the block nor the handle's file list
// has been touched, and the caller still owns f. On success f is listed with its handle until
// unregisterFile, so f->handle must be set beforehand.
bool registerFile(openFile* f, void* posblk)
{
    engineState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.m);
        uint32_t slot;
        if (!s.freeSlots.empty())
        {
            slot = s.freeSlots.back();
            s.freeSlots.pop_back();
        }
        else
        {
            if (s.slotCount >= SLOT_CHUNK * SLOT_CHUNKS) return false;
            slot = s.slotCount++;
            if (!s.chunks[slot / SLOT_CHUNK].load())
            {
                slotEntry* chunk = new slotEntry[SLOT_CHUNK];
                // The generations are set before the chunk pointer is published with release, so a
                // lookup that finds the chunk never sees entries half made.
                for (uint32_t i = 0; i < SLOT_CHUNK; ++i) chunk[i].gen.store(s.genSeed + i * 7919u);
                s.chunks[slot / SLOT_CHUNK].store(chunk, std::memory_order_release);
            }
        }
        slotEntry* e = s.entry(slot);
        f->slot = slot;
        // Opening and closing each move the generation on by one. If an unused slot stands at 100,
        // its first file gets 101, closing leaves 102 and the next file gets 103, so a block
        // holding 101 no longer matches.
        f->gen = e->gen.load() + 1;
        e->file.store(f, std::memory_order_release);
        e->gen.store(f->gen, std::memory_order_release);
        f->handle->files.push_back(f);
    }
    unsigned char* p = (unsigned char*)posblk;
    memset(p, 0, 128);
    putU32(p, POSBLK_MAGIC);
    putU32(p + 4, f->slot);
    putU32(p + 8, f->gen);
    return true;
}

void unregisterFile(openFile* f)
{
    engineState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.m);
        slotEntry* e = s.entry(f->slot);
        if (e && e->file.load() == f)
        {
            // The generation changes before the pointer is cleared and before the slot is offered
            // for reuse, so old blocks stop matching first. The test above keeps a slot that names
            // another file from being freed.
            e->gen.store(f->gen + 1, std::memory_order_release);
            e->file.store(nullptr, std::memory_order_release);
            s.freeSlots.push_back(f->slot);
        }
        std::vector<openFile*>& files = f->handle->files;
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i] == f)
            {
                files.erase(files.begin() + (long)i);
                break;
            }
    }
    // The slot is already released, so new lookups can't find f, and the LMDB cleanup runs without
    // holding up other callers. The caller must see to it that no call still works with f, because
    // it is deleted here.
    f->rcursors.closeAll();
    if (f->rtxn) mdb_txn_abort(f->rtxn);
    delete f;
}

/* ----- paths and descriptors ------------------------------------------------------------- */

short resolvePath(const void* text, size_t len, filePath& out)
{
    if (!text) return ST_INVALID_FILE_NAME;
    const char* t = (const char*)text;
    // The text may end at len without a NUL, so the length is found by hand. Empty names and those
    // of PATH_MAX bytes or more are refused before anything is built from them.
    size_t n = 0;
    while (n < len && t[n]) ++n;
    if (n == 0 || n >= PATH_MAX) return ST_INVALID_FILE_NAME;
    std::string path(t, n);
    for (char& c : path)
        if (c == '\\') c = '/';
    // With /srv as the current directory, "data\cust.qm" has become "data/cust.qm" and now becomes
    // "/srv/data/cust.qm", which splits into "/srv/data" and "cust.qm".
    if (path[0] != '/')
    {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof(cwd))) return ST_FILE_NOT_FOUND;
        path = std::string(cwd) + "/" + path;
    }
    size_t slash = path.find_last_of('/');
    std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
    std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." ||
        name.compare(0, strlen(RESERVED_PREFIX), RESERVED_PREFIX) == 0)
        return ST_INVALID_FILE_NAME;
    char canon[PATH_MAX];
    // Only the folder is resolved, since the file itself may not exist yet. Links and ".."
    // disappear, so different spellings of one folder give one key in engineState::envs, and its
    // store is not opened twice.
    if (!realpath(dir.c_str(), canon)) return errnoStatus(errno, ST_FILE_NOT_FOUND);
    struct stat st;
    if (stat(canon, &st) != 0 || !S_ISDIR(st.st_mode)) return ST_FILE_NOT_FOUND;
    out.dir = canon;
    out.name = name;
    out.full = out.dir == "/" ? "/" + name : out.dir + "/" + name;
    return ST_OK;
}

short readDescriptor(const std::string& path, descriptor& d)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errnoStatus(errno, ST_IO_ERROR);
    // One byte more than a descriptor has, so a longer file shows up as 49 bytes read and is
    // refused rather than accepted for its first 48. The loop collects short reads until the
    // buffer is full or the file ends.
    unsigned char buf[DESCRIPTOR_SIZE + 1];
    size_t got = 0;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (regular && got < sizeof(buf))
    {
        ssize_t r = ::read(fd, buf + got, sizeof(buf) - got);
        if (r < 0)
        {
            if (errno == EINTR) continue;
            ::close(fd);
            return ST_IO_ERROR;
        }
        if (r == 0) break;
        got += (size_t)r;
    }
    ::close(fd);
    // The checksum covers the first 44 bytes and is stored in the last 4. d is filled only after
    // every test has passed, so a failure leaves it unchanged.
    if (!regular || got != DESCRIPTOR_SIZE || memcmp(buf, DESCRIPTOR_MAGIC, 8) != 0 ||
        getU32(buf + 8) != DESCRIPTOR_VERSION || getU32(buf + 44) != crc32(buf, 44))
        return ST_NOT_ENGINE_FILE;
    memcpy(d.storeId, buf + 16, 16);
    d.slot = getU64(buf + 32);
    return ST_OK;
}

// Syncing a file does not make its directory entry durable; a rename or an unlink survives a
// system crash only once the folder itself is synced.
short syncFolder(const std::string& dir)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errnoStatus(errno, ST_IO_ERROR);
    int rc = fsync(fd);
    ::close(fd);
    return rc == 0 ? ST_OK : ST_IO_ERROR;
}

short writeDescriptor(const filePath& p, const descriptor& d, bool replace)
{
    // Layout: magic at 0, version at 8, store id at 16, slot at 32, checksum at 44. Bytes 12 to 15
    // and 40 to 43 stay 0 and count in the checksum, so it must be computed last.
    unsigned char buf[DESCRIPTOR_SIZE] = {};
    memcpy(buf, DESCRIPTOR_MAGIC, 8);
    putU32(buf + 8, DESCRIPTOR_VERSION);
    memcpy(buf + 16, d.storeId, 16);
    putU64(buf + 32, d.slot);
    putU32(buf + 44, crc32(buf, 44));

    // The temporary file is made in the target folder because a rename can't cross file systems.
    std::string tmp = p.dir + "/" + RESERVED_PREFIX + "-tmp-XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errnoStatus(errno, ST_CREATE_ERROR);
    // mkostemp makes the file readable by its owner alone, hence the fchmod. The content is synced
    // before the rename, so that after a crash the final name can't stand for an unfinished
    // descriptor.
    bool ok = ::write(fd, buf, sizeof(buf)) == (ssize_t)sizeof(buf) && fchmod(fd, 0644) == 0 &&
              fsync(fd) == 0;
    // Kept before close and unlink can overwrite errno.
    int err = errno;
    ok = ::close(fd) == 0 && ok;
    if (ok)
    {
        // RENAME_NOREPLACE makes the test for an existing file and the rename one step; a separate
        // test would let another process create the file in between. EEXIST then becomes
        // ST_FILE_EXISTS.
        int rc = replace ? ::rename(name.data(), p.full.c_str())
                         : renameat2(AT_FDCWD, name.data(), AT_FDCWD, p.full.c_str(), RENAME_NOREPLACE);
        err = errno;
        ok = rc == 0;
    }
    if (!ok)
    {
        ::unlink(name.data());
        return err == EEXIST ? ST_FILE_EXISTS : errnoStatus(err, ST_CREATE_ERROR);
    }
    return syncFolder(p.dir);
}

short removeDescriptor(const filePath& p)
{
    // A file that is already gone counts as removed, so a drop can be repeated; the folder is
    // synced in that case too.
    if (::unlink(p.full.c_str()) != 0 && errno != ENOENT) return errnoStatus(errno, ST_IO_ERROR);
    return syncFolder(p.dir);
}

/* ----- stores ------------------------------------------------------------------------------ */

std::string recordsDbName(uint32_t dataId)
{
    char name[32];
    snprintf(name, sizeof(name), "r%08x", dataId);
    return name;
}

std::string blobsDbName(uint32_t dataId)
{
    char name[32];
    snprintf(name, sizeof(name), "b%08x", dataId);
    return name;
}

// Both ids are in hexadecimal: data id 26 with index id 11 gives "k0000001a.b". The first letter
// keeps records, blobs and keys of the same data id apart.
std::string indexDbName(uint32_t dataId, uint32_t indexId)
{
    char name[32];
    snprintf(name, sizeof(name), "k%08x.%x", dataId, indexId);
    return name;
}

// The handles put into def can be used by later transactions only if txn commits; an abort closes
// the ones it opened. Without create, a missing database means that the meta record and the store
// disagree, hence ST_NOT_ENGINE_FILE rather than "not found".
short openTableDbis(MDB_txn* txn, tableDef& def, bool create)
{
    unsigned int flags = create ? MDB_CREATE : 0;
    int rc = mdb_dbi_open(txn, recordsDbName(def.dataId).c_str(), MDB_INTEGERKEY | flags, &def.recordsDbi);
    if (rc) return rc == MDB_NOTFOUND ? ST_NOT_ENGINE_FILE : mdbStatus(rc);
    if (def.hasBlobs())
    {
        rc = mdb_dbi_open(txn, blobsDbName(def.dataId).c_str(), MDB_INTEGERKEY | flags, &def.blobsDbi);
        if (rc) return rc == MDB_NOTFOUND ? ST_NOT_ENGINE_FILE : mdbStatus(rc);
    }
    for (indexDef& ix : def.indexes)
    {
        rc = mdb_dbi_open(txn, indexDbName(def.dataId, ix.indexId).c_str(), flags, &ix.dbi);
        if (rc) return rc == MDB_NOTFOUND ? ST_NOT_ENGINE_FILE : mdbStatus(rc);
        // The comparison is not stored in the file, so it has to be set in each process before the
        // first access to the database. Searching or inserting with another order would miss
        // entries and damage the tree.
        rc = mdb_set_compare(txn, ix.dbi, indexComparator(ix));
        if (rc) return mdbStatus(rc);
    }
    return ST_OK;
}

short readStoreInfo(MDB_txn* txn, envState& e, storeInfo& info)
{
    MDB_val k = {1, (void*)STORE_INFO_KEY};
    MDB_val v;
    int rc = mdb_get(txn, e.mainDbi, &k, &v);
    if (rc == MDB_NOTFOUND)
    {
        // A store without the record is new and gets the defaults: not present, with slot and data
        // id both counting from 1.
        info = storeInfo();
        return ST_OK;
    }
    if (rc) return mdbStatus(rc);
    const unsigned char* p = (const unsigned char*)v.mv_data;
    if (v.mv_size != STORE_INFO_SIZE || getU32(p) != STORE_MAGIC) return ST_NOT_ENGINE_FILE;
    info.present = true;
    memcpy(info.id, p + 8, 16);
    info.nextSlot = getU64(p + 24);
    info.nextDataId = getU32(p + 32);
    return ST_OK;
}

// Offsets must match readStoreInfo: magic at 0, id at 8, next slot at 24, next data id at 32. The
// record is replaced as a whole and takes effect when the caller commits txn.
short writeStoreInfo(MDB_txn* txn, envState& e, const storeInfo& info)
{
    unsigned char buf[STORE_INFO_SIZE] = {};
    putU32(buf, STORE_MAGIC);
    putU16(buf + 4, 1);
    memcpy(buf + 8, info.id, 16);
    putU64(buf + 24, info.nextSlot);
    putU32(buf + 32, info.nextDataId);
    MDB_val k = {1, (void*)STORE_INFO_KEY};
    MDB_val v = {sizeof(buf), buf};
    return mdbStatus(mdb_put(txn, e.mainDbi, &k, &v, 0));
}

short readSlotMeta(MDB_txn* txn, envState& e, uint64_t slot, std::string& meta)
{
    std::string key = slotKey(slot);
    MDB_val k = {key.size(), &key[0]};
    MDB_val v;
    int rc = mdb_get(txn, e.mainDbi, &k, &v);
    if (rc == MDB_NOTFOUND) return ST_FILE_NOT_FOUND;
    if (rc) return mdbStatus(rc);
    // The bytes are copied because LMDB's pointer into the map is good only until the transaction
    // ends or writes again.
    meta.assign((const char*)v.mv_data, v.mv_size);
    return ST_OK;
}

namespace
{
std::atomic<uint64_t> g_trnSerial{0};
} // namespace

short checkDefinition(MDB_txn* txn, openFile& f, uint64_t state)
{
    // If a read at transaction id 57 found the definition unchanged, the next read at 57 returns
    // here; after a commit the id is 58 and the bytes are compared again. State 0 never takes this
    // way, and storing it below makes the next call compare too.
    if (state && state == f.definitionSeenIn) return ST_OK;
    std::string key = slotKey(f.nameSlot);
    MDB_val k = {key.size(), &key[0]};
    MDB_val v;
    int rc = mdb_get(txn, f.env->mainDbi, &k, &v);
    if (rc == MDB_NOTFOUND) return ST_DEFINITION_CHANGED;
    if (rc) return mdbStatus(rc);
    // metaBytes belongs to the shared table and is guarded by the store's mutex, so the caller
    // must not hold that mutex already.
    std::lock_guard<std::mutex> lock(f.env->m);
    const std::string& loaded = f.table->metaBytes;
    if (loaded.size() != v.mv_size || memcmp(loaded.data(), v.mv_data, v.mv_size) != 0) return ST_DEFINITION_CHANGED;
    f.definitionSeenIn = state;
    return ST_OK;
}

short writeSlotMeta(MDB_txn* txn, envState& e, uint64_t slot, const std::string& meta)
{
    std::string key = slotKey(slot);
    MDB_val k = {key.size(), &key[0]};
    MDB_val v = {meta.size(), (void*)meta.data()};
    return mdbStatus(mdb_put(txn, e.mainDbi, &k, &v, 0));
}

short deleteSlotMeta(MDB_txn* txn, envState& e, uint64_t slot)
{
    std::string key = slotKey(slot);
    MDB_val k = {key.size(), &key[0]};
    int rc = mdb_del(txn, e.mainDbi, &k, nullptr);
    // A slot without a record is already in the wanted state, so deleting twice is no error.
    return rc == MDB_NOTFOUND ? ST_OK : mdbStatus(rc);
}

namespace
{

// Loads every table of a new store, so that the databases of the tables
// that exist are open before any write transaction of this process begins.
void preloadTables(envState& e, MDB_txn* txn)
{
    MDB_cursor* c = nullptr;
    if (mdb_cursor_open(txn, e.mainDbi, &c)) return;
    char first = SLOT_KEY_PREFIX;
    MDB_val k = {1, &first};
    MDB_val v;
    // The scan starts at the first key not below "F" and ends at the first that is not a slot key.
    // A table that can't be decoded or opened is skipped, so that it doesn't block the others;
    // when the database limit is reached, going on is pointless.
    for (int rc = mdb_cursor_get(c, &k, &v, MDB_SET_RANGE); rc == 0;
         rc = mdb_cursor_get(c, &k, &v, MDB_NEXT))
    {
        if (k.mv_size != 9 || *(const char*)k.mv_data != SLOT_KEY_PREFIX) break;
        auto t = std::make_shared<tableShared>();
        t->metaBytes.assign((const char*)v.mv_data, v.mv_size);
        if (!decodeMeta(v.mv_data, v.mv_size, t->def)) continue;
        if (e.tables.count(t->def.dataId)) continue;
        short st = openTableDbis(txn, t->def, false);
        if (st == ST_TOO_MANY_FILES) break;
        if (st) continue;
        e.tables[t->def.dataId] = t;
    }
    mdb_cursor_close(c);
}

// Whether the store file holds every page up to the last one in use.
bool storeIsWhole(MDB_env* env)
{
    MDB_envinfo info;
    MDB_stat ms;
    mdb_filehandle_t fd;
    struct stat st;
    if (mdb_env_info(env, &info) || mdb_env_stat(env, &ms) || mdb_env_get_fd(env, &fd) ||
        ::fstat(fd, &st) != 0)
        return false;
    // Page numbers start at 0, hence the + 1: with last page 9 and pages of 4096 bytes the file
    // needs at least 40,960 bytes. If any of the figures can't be had, the store counts as not
    // whole.
    return (unsigned long long)st.st_size >= ((unsigned long long)info.me_last_pgno + 1) * ms.ms_psize;
}

} // namespace

short openEnv(const std::string& dir, bool create, envState** out)
{
    engineState& s = state();
    // Held for the whole opening, because LMDB must not have the same environment open twice in
    // one process. A second thread waits here and then finds the first one's entry.
    std::lock_guard<std::mutex> lock(s.m);
    auto it = s.envs.find(dir);
    if (it != s.envs.end())
    {
        *out = it->second;
        return ST_OK;
    }
    const std::string path = dir + "/" + STORE_FILE;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
    {
        if (errno != ENOENT) return errnoStatus(errno, ST_IO_ERROR);
        if (!create) return ST_FILE_NOT_FOUND;
    }
    else if (!S_ISREG(st.st_mode))
        return ST_NOT_ENGINE_FILE;

    MDB_env* env = nullptr;
    int rc = mdb_env_create(&env);
    if (rc) return mdbStatus(rc);
    mdb_env_set_maxdbs(env, MAX_DBS);
    mdb_env_set_maxreaders(env, MAX_READERS);
    mdb_env_set_mapsize(env, MAP_SIZE);
    // MDB_NOSUBDIR makes the path the data file itself. MDB_NOTLS ties a reader slot to its
    // transaction instead of the thread, so one thread can keep a read transaction for each open
    // file.
    rc = mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS | MDB_NOMETASYNC, 0644);
    if (rc)
    {
        mdb_env_close(env);
        return mdbStatus(rc);
    }
    // LMDB reads its pages through the map: a store cut short behind its
    // last used page would end the first read past the end with SIGBUS.
    if (!storeIsWhole(env))
    {
        mdb_env_close(env);
        return ST_NOT_ENGINE_FILE;
    }
    // Reader slots of processes that died are given back.
    int dead = 0;
    mdb_reader_check(env, &dead);

    // The pointer frees only the envState, not the LMDB environment or the lock file in it, so
    // every failure below closes those itself.
    std::unique_ptr<envState> e(new envState());
    e->dir = dir;
    e->env = env;
    e->lockFd = ::open((dir + "/" + WRITER_LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (e->lockFd < 0)
    {
        short status = errnoStatus(errno, ST_IO_ERROR);
        mdb_env_close(env);
        return status;
    }
    MDB_txn* txn = nullptr;
    rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
    if (!rc) rc = mdb_dbi_open(txn, nullptr, 0, &e->mainDbi);
    if (!rc)
    {
        preloadTables(*e, txn);
        // Committed although it only read: that keeps the database handles open for later
        // transactions, where an abort would close them.
        rc = mdb_txn_commit(txn);
        txn = nullptr;
    }
    if (rc)
    {
        if (txn) mdb_txn_abort(txn);
        ::close(e->lockFd);
        mdb_env_close(env);
        return mdbStatus(rc);
    }
    *out = e.get();
    // Entered only when everything is open, so a failed attempt leaves nothing behind and the next
    // call starts anew.
    s.envs[dir] = e.release();
    return ST_OK;
}

short acquireTable(envState& e, const std::string& meta, std::shared_ptr<tableShared>& out)
{
    auto t = std::make_shared<tableShared>();
    if (!decodeMeta(meta.data(), meta.size(), t->def)) return ST_NOT_ENGINE_FILE;
    std::lock_guard<std::mutex> lock(e.m);
    auto it = e.tables.find(t->def.dataId);
    // A table open here keeps the definition it was opened with.
    if (it != e.tables.end() && (it->second->metaBytes == meta || it->second->openCount > 0))
    {
        out = it->second;
        return ST_OK;
    }
    // takeWriter also needs e.m, so no write transaction of this process can begin between this
    // test and the commit below.
    if (e.writer) return ST_FILE_LOCKED;
    MDB_txn* txn = nullptr;
    int rc = mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn);
    if (rc) return mdbStatus(rc);
    short st = openTableDbis(txn, t->def, false);
    if (st)
    {
        mdb_txn_abort(txn);
        return st;
    }
    rc = mdb_txn_commit(txn);
    if (rc) return mdbStatus(rc);
    t->metaBytes = meta;
    e.tables[t->def.dataId] = t;
    out = t;
    return ST_OK;
}

/* ----- writers ------------------------------------------------------------------------------- */

// A writer killed inside its commit may have written the store's newest
// meta page without publishing it to readers (LMDB's lock file still names
// the transaction before); LMDB repairs that when the next writer takes its
// lock. Until then readers would see the older state and a later writer the
// newer one. So an open, when nobody writes, takes the writer for a moment.
void settleDeadWriter(envState& e)
{
    std::lock_guard<std::mutex> lock(e.m);
    // This must be tested before flock: the process has one descriptor for the lock file, so flock
    // would succeed again while a handle here writes, and the LOCK_UN below would give away that
    // handle's lock.
    if (e.writer) return;
    // Another process that writes has repaired it when it took the lock.
    if (flock(e.lockFd, LOCK_EX | LOCK_NB) != 0) return;
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(e.env, nullptr, 0, &txn) == 0) mdb_txn_abort(txn);
    flock(e.lockFd, LOCK_UN);
}

short takeWriter(envState& e, handleState* h, MDB_txn** txn)
{
    // flock can't tell two handles of this process apart because they share lockFd; this field
    // does. It is set last, so on a failure there is no writer to give back.
    if (e.writer) return ST_FILE_LOCKED;
    // Another process writing holds this lock; LMDB's lock is then never
    // asked for, so the call does not wait.
    if (flock(e.lockFd, LOCK_EX | LOCK_NB) != 0) return ST_FILE_LOCKED;
    int rc = mdb_txn_begin(e.env, nullptr, 0, txn);
    if (rc)
    {
        flock(e.lockFd, LOCK_UN);
        return mdbStatus(rc);
    }
    e.writer = h;
    return ST_OK;
}

// Call it after the LMDB transaction has ended. Released earlier, the next writer would pass both
// tests and then wait for LMDB's own lock.
void releaseWriter(envState& e)
{
    std::lock_guard<std::mutex> lock(e.m);
    e.writer = nullptr;
    flock(e.lockFd, LOCK_UN);
}

writeScope::~writeScope()
{
    // A scope left without finish, for example on an early return, aborts its own transaction and
    // gives the writer back. After finish m_own is false and nothing happens.
    if (m_own) finish(ST_IO_ERROR);
}

short writeScope::begin(envState& e, handleState& h)
{
    trnState& trn = h.trn;
    if (!trn.active) return beginOwn(e, h);
    m_env = &e;
    // The transaction has already written, so it is bound to one store and to the thread that
    // began it. After a failed write further ones are refused, since it may hold half an
    // operation.
    if (trn.env)
    {
        if (trn.env != &e) return ST_NOT_ALLOWED;
        if (trn.thread != std::this_thread::get_id()) return ST_NOT_ALLOWED;
        if (trn.broken) return ST_IO_ERROR;
        viewOf(trn, view);
        return ST_OK;
    }
    // The handle's transaction writes here from now on.
    MDB_txn* txn = nullptr;
    {
        std::lock_guard<std::mutex> lock(e.m);
        short st = takeWriter(e, &h, &txn);
        if (st) return st;
    }
    trn.env = &e;
    trn.txn = txn;
    trn.id = mdb_txn_id(txn);
    // The serial names this transaction for checkDefinition, because LMDB hands out the id of an
    // aborted write transaction again. m_own stays false, so finish leaves the transaction open.
    trn.serial = ++g_trnSerial;
    trn.thread = std::this_thread::get_id();
    trn.seq = 0;
    trn.broken = false;
    // These cursors came from the handle's previous write transaction and were freed with it;
    // using one now would touch freed memory.
    trn.cursors.forget();
    viewOf(trn, view);
    return ST_OK;
}

short writeScope::beginChecked(openFile& f)
{
    short st = begin(*f.env, *f.handle);
    if (st) return st;
    // Nobody else writes while the handle's transaction holds the writer.
    return checkDefinition(view.txn, f, m_own ? 0 : TRN_STATE | f.handle->trn.serial);
}

short writeScope::beginOwn(envState& e, handleState& h)
{
    // The handle already holds this store's writer, so a second write transaction could never
    // begin beside it. One in another folder is possible.
    if (h.trn.active && h.trn.env == &e) return ST_NOT_ALLOWED;
    m_env = &e;
    MDB_txn* txn = nullptr;
    {
        std::lock_guard<std::mutex> lock(e.m);
        short st = takeWriter(e, &h, &txn);
        if (st) return st;
    }
    m_own = true;
    view.txn = txn;
    view.write = true;
    view.id = mdb_txn_id(txn);
    view.seq = &m_seq;
    view.cursors = &m_cursors;
    view.broken = &m_broken;
    return ST_OK;
}

short writeScope::finish(short st)
{
    if (!m_own) return st;
    MDB_txn* txn = view.txn;
    // Cleared first so that the destructor can't end the transaction again. LMDB frees it even
    // when the commit fails, so no abort follows; the failure only changes the status.
    m_own = false;
    if (st == ST_OK)
    {
        int rc = mdb_txn_commit(txn);
        if (rc) st = mdbStatus(rc);
    }
    else
        mdb_txn_abort(txn);
    m_cursors.forget();
    // Last, after the commit or abort has given up LMDB's lock.
    releaseWriter(*m_env);
    return st;
}

/* ----- reads ---------------------------------------------------------------------------------- */

readScope::~readScope()
{
    // Reset gives up the snapshot, so old pages can be reused by writers, but keeps the
    // transaction and its reader slot for a cheap renewal. A read through the handle's own
    // transaction leaves m_renewed false and is not touched.
    if (m_renewed) mdb_txn_reset(m_file->rtxn);
}

short readScope::begin(openFile& f)
{
    m_file = &f;
    trnState& trn = f.handle->trn;
    // Before its first write the handle's transaction has no LMDB transaction, and for another
    // folder it has none that fits; both cases read from the file's own snapshot below.
    if (trn.active && trn.env == f.env && trn.txn)
    {
        if (trn.thread != std::this_thread::get_id()) return ST_NOT_ALLOWED;
        if (trn.broken) return ST_IO_ERROR;
        viewOf(trn, view);
        return checkDefinition(view.txn, f, TRN_STATE | trn.serial);
    }
    int rc = mdb_txn_renew(f.rtxn);
    if (rc) return mdbStatus(rc);
    // Noted before the definition check, so that the snapshot is also given up when that check
    // fails.
    m_renewed = true;
    view.txn = f.rtxn;
    view.write = false;
    view.cursors = &f.rcursors;
    // A new epoch makes each cached cursor of this file renew once, at its first use in this call;
    // later uses in the same call find the epochs equal and take it as it is.
    view.epoch = ++f.epoch;
    return checkDefinition(view.txn, f, mdb_txn_id(view.txn));
}

} // namespace zelk::db::localEngine
