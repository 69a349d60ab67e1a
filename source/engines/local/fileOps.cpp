// Files: open and close, create, drop, rename and swap, statistics, owner
// names, indexes, the version and the directory.

#include "operations.h"
#include "sha256.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <climits>
#include <cstdio>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk::db::localEngine
{

namespace
{

// An owner name from a buffer: the bytes up to the first NUL. False when the
// name is longer than MAX_OWNER_NAME bytes.
bool ownerText(const unsigned char* p, unsigned int len, std::string& out)
{
    out.clear();
    // A null buffer counts as an empty name and succeeds, so callers tell "no name given" by
    // `out.empty()`.
    if (!p) return true;
    // Looking one byte past the longest allowed name is enough to detect a name that is too long,
    // and a buffer without a NUL simply ends at len.
    const unsigned int limit = std::min<unsigned int>(len, MAX_OWNER_NAME + 1);
    unsigned int n = 0;
    while (n < limit && p[n]) ++n;
    if (n > MAX_OWNER_NAME) return false;
    out.assign((const char*)p, n);
    return true;
}

// Hashes the salt first and the name after it. Setting and checking an owner both go through here,
// so a change to the order or the lengths would make each stored ownerHash unmatchable. The salt
// gives the same name different digests in different tables.
void ownerDigest(const uint8_t* salt, const std::string& name, uint8_t* out)
{
    sha256 h;
    h.update(salt, OWNER_SALT_SIZE);
    h.update(name.data(), name.size());
    h.final(out);
}

bool ownerMatches(const tableDef& def, const std::string& name)
{
    uint8_t d[OWNER_HASH_SIZE];
    ownerDigest(def.ownerSalt, name, d);
    // The differences of all bytes are collected before the result is judged, so the time taken
    // does not tell how many leading bytes agreed.
    unsigned char diff = 0;
    for (unsigned int i = 0; i < OWNER_HASH_SIZE; ++i) diff |= (unsigned char)(d[i] ^ def.ownerHash[i]);
    return diff == 0;
}

// Whether a table is open in this process.
bool tableInUse(envState& e, uint32_t dataId)
{
    // Takes the store's mutex itself, so a caller must not already hold it: std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(e.m);
    auto it = e.tables.find(dataId);
    // A closed table may stay in the map with a count of zero, so finding an entry does not by
    // itself mean that the table is in use.
    return it != e.tables.end() && it->second->openCount > 0;
}

// Removes a table's databases and its slot inside txn.
short dropTableData(MDB_txn* txn, envState& e, uint64_t slot, const std::string& meta)
{
    tableDef def;
    // Metadata that cannot be decoded names no databases, so then just the slot is removed.
    if (decodeMeta(meta.data(), meta.size(), def))
    {
        short st = openTableDbis(txn, def, false);
        // The handles must be open in this transaction before they can be dropped.
        // ST_NOT_ENGINE_FILE from the opening is tolerated and the slot still goes; another error
        // ends the call with the slot untouched.
        if (st == ST_OK)
        {
            // The last argument 1 deletes the database and closes its handle; 0 would merely empty
            // it.
            int rc = mdb_drop(txn, def.recordsDbi, 1);
            if (!rc && def.hasBlobs()) rc = mdb_drop(txn, def.blobsDbi, 1);
            for (indexDef& ix : def.indexes)
                if (!rc) rc = mdb_drop(txn, ix.dbi, 1);
            if (rc) return mdbStatus(rc);
        }
        else if (st != ST_NOT_ENGINE_FILE)
            return st;
    }
    return deleteSlotMeta(txn, e, slot);
}

// Takes the table out of the map by its dataId. Callers do this after their transaction has
// committed, so that a failed drop leaves the map in step with the store. A tableShared that
// somebody still points to lives on until its last shared_ptr goes.
void forgetTable(envState& e, const std::string& meta)
{
    tableDef def;
    if (!decodeMeta(meta.data(), meta.size(), def)) return;
    std::lock_guard<std::mutex> lock(e.m);
    e.tables.erase(def.dataId);
}

// The table a descriptor names, read in a read transaction: 12 for a
// descriptor whose store or slot is gone, 30 for one of another store.
short lookupSlot(envState& e, const descriptor& d, std::string& meta)
{
    MDB_txn* txn = nullptr;
    int rc = mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn);
    if (rc) return mdbStatus(rc);
    storeInfo info;
    short st = readStoreInfo(txn, e, info);
    if (st == ST_OK && !info.present) st = ST_FILE_NOT_FOUND;
    // The store id is compared before the slot is read, because a slot number means something only
    // within its own store: the same number elsewhere can belong to an unrelated table.
    if (st == ST_OK && memcmp(info.id, d.storeId, sizeof(info.id)) != 0) st = ST_NOT_ENGINE_FILE;
    if (st == ST_OK) st = readSlotMeta(txn, e, d.slot, meta);
    // Aborting is the normal end of a read transaction here; meta is a string of its own and
    // outlives it.
    mdb_txn_abort(txn);
    return st;
}

// The path a caller sent and the descriptor that lies there.
short locateFile(const void* text, size_t len, filePath& p, descriptor& d)
{
    short st = resolvePath(text, len, p);
    return st ? st : readDescriptor(p.full, d);
}

// opCreate chooses among these before their bodies appear. They are defined in later blocks of the
// same unnamed namespace, which all count as one.
short opCreateFile(callArgs& a);
short opDropFile(callArgs& a);
short opRenameFile(callArgs& a);
short opSwapFiles(callArgs& a);

} // namespace

/* ----- open and close ----------------------------------------------------------------------------- */

short opOpen(callArgs& a)
{
    // The path leads to a descriptor, the descriptor to a store and slot, and the slot's metadata
    // to the tableShared that all cursors on the table use. The shared counts change only near the
    // end, so an early return has nothing to undo.
    if (!a.posblk) return ST_NOT_OPEN;
    filePath p;
    descriptor d;
    short st = locateFile(a.key, a.keylen, p, d);
    if (st) return st;
    envState* e = nullptr;
    st = openEnv(p.dir, false, &e);
    if (st) return st;
    settleDeadWriter(*e);
    std::string meta;
    st = lookupSlot(*e, d, meta);
    if (st) return st;
    std::shared_ptr<tableShared> t;
    st = acquireTable(*e, meta, t);
    if (st) return st;

    // Mode: the magnitude of a negative key number; bit 2 read-only, bit 4
    // exclusive (64 marks local sharing, the other bits are the server's).
    int mag = a.keynum < 0 ? -a.keynum : 0;
    // For example, -66 gives 66, then 2: read-only. -4 asks for exclusive use and -6 for both,
    // while zero or a positive key number gives a normal open.
    if (mag >= 64) mag -= 64;
    bool readOnly = (mag & 2) != 0;
    const bool exclusive = (mag & 4) != 0;
    std::string owner;
    if (!ownerText(a.data, a.dataSize(), owner)) return ST_OWNER_NAME;

    // The unique_ptr owns the new file until registerFile has accepted it.
    std::unique_ptr<openFile> f(new openFile());
    bool wasExclusive = false;
    {
        // One hold of the mutex covers the owner check, the sharing checks and the counting. If it
        // were released in between, two exclusive opens could both pass, or a key change could
        // start after its flag was tested.
        std::lock_guard<std::mutex> lock(e->m);
        const tableDef& def = t->def;
        if (def.ownerMode != OWNER_NONE)
        {
            // A name that is given must match, even where the mode would allow reading without
            // one. With no name, modes 1 and 3 (see opSetOwner) turn the open into a read-only
            // one, and modes 0 and 2 refuse it.
            if (!owner.empty())
            {
                if (!ownerMatches(def, owner)) return ST_OWNER_NAME;
            }
            else if (def.ownerMode & 1)
                readOnly = true;   // reading without the owner name is allowed
            else
                return ST_OWNER_NAME;
        }
        if (t->keysChanging) return ST_FILE_LOCKED;
        // Exclusive use belongs to a handle, not to a single cursor: the handle that holds it may
        // open the table again, and other handles may not.
        if (t->exclusive && t->exclusiveHandle != a.handle->key) return ST_FILE_LOCKED;
        if (exclusive)
            for (const auto& o : t->openByHandle)
                if (o.first != a.handle->key && o.second > 0) return ST_FILE_LOCKED;
        // The read transaction is begun once and reset at once. A reset transaction keeps its
        // object for a later renewal but gives up its snapshot, so an idle cursor does not keep
        // old pages from being reused. A failure here returns before any count has changed.
        int rc = mdb_txn_begin(e->env, nullptr, MDB_RDONLY, &f->rtxn);
        if (rc) return mdbStatus(rc);
        mdb_txn_reset(f->rtxn);
        ++t->openCount;
        ++t->openByHandle[a.handle->key];
        // Remembered for the failure path below, since this handle may already hold the table
        // exclusively through another cursor.
        wasExclusive = t->exclusive;
        if (exclusive)
        {
            t->exclusive = true;
            t->exclusiveHandle = a.handle->key;
        }
    }
    f->handleKey = a.handle->key;
    f->handle = a.handle;
    f->env = e;
    f->table = t;
    f->nameSlot = d.slot;
    f->readOnly = readOnly;
    f->exclusive = exclusive;
    f->rcursors.reserve(t->def.indexes.size() + 1);
    f->sizeScratch();
    if (registerFile(f.get(), a.posblk))
    {
        // From here the registered file belongs to the registry, until opClose calls
        // unregisterFile.
        f.release();
        return ST_OK;
    }
    // Registration failed, so the counting is undone. exclusiveHandle needs no restoring: if the
    // table was exclusive before, the check above has already shown that the holder was this same
    // handle.
    std::lock_guard<std::mutex> lock(e->m);
    --t->openCount;
    if (--t->openByHandle[a.handle->key] <= 0) t->openByHandle.erase(a.handle->key);
    t->exclusive = wasExclusive;
    mdb_txn_abort(f->rtxn);
    return ST_TOO_MANY_FILES;
}

short opClose(callArgs& a, openFile& f)
{
    releaseAllLocks(f);
    {
        std::lock_guard<std::mutex> lock(f.env->m);
        tableShared& t = *f.table;
        --t.openCount;
        // Entries that reach zero are erased, so the map lists just the handles that have the
        // table open.
        if (--t.openByHandle[f.handleKey] <= 0) t.openByHandle.erase(f.handleKey);
        if (f.exclusive)
        {
            // The exclusive flag falls only with the handle's last exclusive cursor on this table.
            // With two such cursors, closing the first finds the second in the handle's file list
            // and leaves the flag set.
            bool still = false;
            for (openFile* o : f.handle->files)
                if (o != &f && o->table == f.table && o->exclusive) still = true;
            if (!still) t.exclusive = false;
        }
    }
    // Comes last, after the mutex has been released, because f must not be used once it is
    // unregistered.
    unregisterFile(&f);
    return ST_OK;
}

/* ----- create, drop, rename, swap ----------------------------------------------------------------- */

short opCreate(callArgs& a)
{
    // The key number selects the function. Drop, rename and swap have values of their own;
    // whatever is not below CREATE_FROM_DEFINITION_NO_REPLACE goes to opCreateFile, which reads
    // the replace choice and the kind of input from the same number.
    switch (a.keynum)
    {
    case CREATE_DROP: return opDropFile(a);
    case CREATE_RENAME: return opRenameFile(a);
    case CREATE_SWAP: return opSwapFiles(a);
    default: break;
    }
    if (a.keynum < CREATE_FROM_DEFINITION_NO_REPLACE) return ST_INVALID_OPERATION;
    return opCreateFile(a);
}

namespace
{

// Parses the definition and the path before touching the store. One write transaction then drops a
// replaced table, allots the numbers and creates the databases. The descriptor is written after
// the commit, so it cannot name a slot that was rolled back.
short opCreateFile(callArgs& a)
{
    const bool replace = a.keynum >= 0;
    const bool fromDefinition =
        a.keynum == CREATE_FROM_DEFINITION || a.keynum == CREATE_FROM_DEFINITION_NO_REPLACE;
    tableDef def;
    short st = fromDefinition ? defFromDefinition(a.data, a.dataSize(), def) : defFromSpec(a.data, a.dataSize(), def);
    if (st) return st;
    filePath p;
    st = resolvePath(a.key, a.keylen, p);
    if (st) return st;

    // An existing file is replaced only when it is a descriptor.
    descriptor old;
    bool hasOld = false;
    struct stat sb;
    // lstat looks at a symbolic link itself, so even a link that points nowhere counts as an
    // existing file. ENOENT is the one error that means the name is free.
    if (::lstat(p.full.c_str(), &sb) == 0)
    {
        if (!replace) return ST_FILE_EXISTS;
        st = readDescriptor(p.full, old);
        if (st == ST_NOT_ENGINE_FILE) return ST_FILE_EXISTS;
        if (st) return st;
        hasOld = true;
    }
    else if (errno != ENOENT)
        return ST_IO_ERROR;

    envState* e = nullptr;
    st = openEnv(p.dir, true, &e);
    if (st) return st;
    writeScope w;
    st = w.beginOwn(*e, *a.handle);
    if (st) return st;
    MDB_txn* txn = w.view.txn;

    storeInfo info;
    st = readStoreInfo(txn, *e, info);
    if (st == ST_OK && !info.present)
    {
        // A store without an id gets a random one, four bytes at a time, so the size of the id
        // must be a multiple of 4 or the last copy would run past it. It is saved by
        // writeStoreInfo in the same transaction.
        std::random_device rd;
        for (unsigned int i = 0; i < sizeof(info.id); i += 4)
        {
            uint32_t r = rd();
            memcpy(info.id + i, &r, 4);
        }
        info.present = true;
    }
    std::string oldMeta;
    // The old slot is used only when the old descriptor belongs to this store. Otherwise its
    // number could name somebody else's table here, so nothing is dropped and just the descriptor
    // file is replaced.
    if (st == ST_OK && hasOld && memcmp(old.storeId, info.id, sizeof(info.id)) == 0)
    {
        short found = readSlotMeta(txn, *e, old.slot, oldMeta);
        // A slot that is already gone leaves nothing to drop, and the creation goes on.
        if (found == ST_OK)
        {
            tableDef od;
            if (decodeMeta(oldMeta.data(), oldMeta.size(), od) && tableInUse(*e, od.dataId))
                st = ST_FILE_LOCKED;
            else
                st = dropTableData(txn, *e, old.slot, oldMeta);
        }
        else if (found != ST_FILE_NOT_FOUND)
            st = found;
    }
    uint64_t slot = 0;
    std::string meta;
    if (st == ST_OK)
    {
        // With nextSlot 5 and nextDataId 9 the table gets slot 5 and data id 9, and the store info
        // goes back with 6 and 10. The numbers must be set before encodeMeta, which stores them,
        // and before openTableDbis, since database names are built from them.
        slot = info.nextSlot++;
        def.dataId = info.nextDataId++;
        for (indexDef& ix : def.indexes) ix.indexId = def.nextIndexId++;
        encodeMeta(def, meta);
        st = writeSlotMeta(txn, *e, slot, meta);
    }
    if (st == ST_OK) st = openTableDbis(txn, def, true);
    if (st == ST_OK) st = writeStoreInfo(txn, *e, info);
    st = w.finish(st);
    if (st) return st;

    // The map changes only after the commit: the old table is forgotten first, then the new one is
    // entered. LMDB handles opened inside a write transaction are not for other transactions until
    // it has committed, so the new def must not be shared earlier.
    if (!oldMeta.empty()) forgetTable(*e, oldMeta);
    {
        auto t = std::make_shared<tableShared>();
        t->def = def;
        t->metaBytes = meta;
        std::lock_guard<std::mutex> lock(e->m);
        e->tables[def.dataId] = t;
    }
    descriptor d;
    memcpy(d.storeId, info.id, sizeof(d.storeId));
    d.slot = slot;
    return writeDescriptor(p, d, replace);
}

// Drops the table in a transaction and removes the descriptor file afterwards, so a failed drop
// leaves the file in place to try again. A dangling descriptor, whose store or slot is gone or
// whose store id differs, loses just its file.
short opDropFile(callArgs& a)
{
    filePath p;
    descriptor d;
    short st = locateFile(a.key, a.keylen, p, d);
    if (st) return st;
    envState* e = nullptr;
    st = openEnv(p.dir, false, &e);
    if (st == ST_FILE_NOT_FOUND) return removeDescriptor(p);
    if (st) return st;

    writeScope w;
    st = w.beginOwn(*e, *a.handle);
    if (st) return st;
    MDB_txn* txn = w.view.txn;
    storeInfo info;
    std::string meta;
    st = readStoreInfo(txn, *e, info);
    bool dangling = false;
    if (st == ST_OK)
    {
        if (!info.present || memcmp(info.id, d.storeId, sizeof(info.id)) != 0)
            dangling = true;
        else
        {
            st = readSlotMeta(txn, *e, d.slot, meta);
            if (st == ST_FILE_NOT_FOUND)
            {
                dangling = true;
                st = ST_OK;
            }
        }
    }
    if (st == ST_OK && !dangling)
    {
        tableDef def;
        if (decodeMeta(meta.data(), meta.size(), def) && tableInUse(*e, def.dataId))
            st = ST_FILE_LOCKED;
        else
            st = dropTableData(txn, *e, d.slot, meta);
    }
    // Nothing was changed for a dangling descriptor, so finish gets an error status to keep it
    // from committing; the next line turns the result back into success.
    st = w.finish(dangling ? ST_IO_ERROR : st);
    if (dangling) st = ST_OK;
    if (st) return st;
    if (!meta.empty()) forgetTable(*e, meta);
    return removeDescriptor(p);
}

// The two paths of a rename or swap: the data buffer's (datalen bytes) and
// the key buffer's; one folder for both.
short twoPaths(callArgs& a, filePath& first, filePath& second)
{
    short st = resolvePath(a.data, a.dataSize(), first);
    if (st) return st;
    st = resolvePath(a.key, a.keylen, second);
    if (st) return st;
    // Each folder has its own store, and a descriptor's slot number is valid only there. In
    // another folder it would point to nothing or to the wrong store.
    return first.dir == second.dir ? ST_OK : ST_NOT_ALLOWED;
}

// Whether the table of a descriptor is open in this process.
bool descriptorInUse(const filePath& p, const descriptor& d)
{
    // A store or slot that cannot be reached counts as not in use. This lets a rename move a
    // descriptor whose table is gone.
    envState* e = nullptr;
    if (openEnv(p.dir, false, &e)) return false;
    std::string meta;
    if (lookupSlot(*e, d, meta)) return false;
    tableDef def;
    return decodeMeta(meta.data(), meta.size(), def) && tableInUse(*e, def.dataId);
}

short opRenameFile(callArgs& a)
{
    filePath from, to;
    short st = twoPaths(a, from, to);
    if (st) return st;
    descriptor d;
    st = readDescriptor(from.full, d);
    if (st) return st;
    // Tested after the descriptor was read, so a name that is no descriptor still fails. Without
    // this line, renaming a file to itself would end in ST_FILE_EXISTS, because RENAME_NOREPLACE
    // refuses an existing target.
    if (from.full == to.full) return ST_OK;
    if (descriptorInUse(from, d)) return ST_FILE_LOCKED;
    // The descriptor carries the table: one rename moves it whole.
    if (renameat2(AT_FDCWD, from.full.c_str(), AT_FDCWD, to.full.c_str(), RENAME_NOREPLACE) != 0)
        return errno == EEXIST ? ST_FILE_EXISTS : ST_IO_ERROR;
    return syncFolder(from.dir);
}

// If the first descriptor names slot 3 with table X and the second slot 8 with table Y, then
// afterwards slot 3 holds Y's metadata and slot 8 holds X's. No records are copied, since the
// metadata carries the data id that leads to the databases.
short opSwapFiles(callArgs& a)
{
    filePath first, second;
    short st = twoPaths(a, first, second);
    if (st) return st;
    descriptor d1, d2;
    st = readDescriptor(first.full, d1);
    if (!st) st = readDescriptor(second.full, d2);
    if (st) return st;
    if (first.full == second.full) return ST_OK;
    if (memcmp(d1.storeId, d2.storeId, sizeof(d1.storeId)) != 0) return ST_NOT_ENGINE_FILE;
    envState* e = nullptr;
    st = openEnv(first.dir, false, &e);
    if (st) return st;
    std::string m1, m2;
    st = lookupSlot(*e, d1, m1);
    if (!st) st = lookupSlot(*e, d2, m2);
    if (st) return st;
    tableDef t1, t2;
    if (!decodeMeta(m1.data(), m1.size(), t1) || !decodeMeta(m2.data(), m2.size(), t2))
        return ST_NOT_ENGINE_FILE;
    if (tableInUse(*e, t1.dataId) || tableInUse(*e, t2.dataId)) return ST_FILE_LOCKED;
    // The slots exchange their tables in one transaction; the descriptors
    // stay as they are.
    writeScope w;
    st = w.beginOwn(*e, *a.handle);
    if (st) return st;
    MDB_txn* txn = w.view.txn;
    // The metadata was first read in separate read transactions, and another process may have
    // written in between. It is read again under the write transaction, and a difference ends the
    // swap with ST_FILE_LOCKED.
    std::string c1, c2;
    st = readSlotMeta(txn, *e, d1.slot, c1);
    if (!st) st = readSlotMeta(txn, *e, d2.slot, c2);
    if (!st && (c1 != m1 || c2 != m2)) st = ST_FILE_LOCKED;
    if (!st) st = writeSlotMeta(txn, *e, d1.slot, m2);
    if (!st) st = writeSlotMeta(txn, *e, d2.slot, m1);
    // Both slots change or neither does. The table map needs no update: it is keyed by data id,
    // and the ids travel with the metadata.
    return w.finish(st);
}

} // namespace

/* ----- statistics ------------------------------------------------------------------------------------- */

short opStat(callArgs& a, openFile& f)
{
    const tableDef& def = f.table->def;
    size_t segCount = 0;
    for (const indexDef& ix : def.indexes) segCount += ix.segs.size();
    // The whole answer is sized first, one entry for each key segment, so a buffer that is too
    // short is refused before a byte of it is written.
    const unsigned int need = specLength((unsigned int)segCount);
    if (!a.data || a.dataSize() < need) return ST_DATA_BUFFER_SHORT;
    readScope scope;
    short st = scope.begin(f);
    if (st) return st;
    // LMDB keeps the entry count with the database, so no records are walked. The answer field has
    // 32 bits, and a larger count is reported as UINT32_MAX.
    MDB_stat ms;
    int rc = mdb_stat(scope.view.txn, def.recordsDbi, &ms);
    if (rc) return mdbStatus(rc);

    memset(a.data, 0, need);
    putU16(a.data + offsetof(vrel::fileSpec, recLen), def.recordLen);
    putU16(a.data + offsetof(vrel::fileSpec, pageSize), def.pageSize);
    putU16(a.data + offsetof(vrel::fileSpec, indexCount), (uint16_t)def.indexes.size());
    // The field that is 0 in a specification holds the number of records.
    putU32(a.data + offsetof(vrel::fileSpec, reserved1), (uint32_t)std::min<size_t>(ms.ms_entries, UINT32_MAX));
    putU16(a.data + offsetof(vrel::fileSpec, fileFlag), def.fileFlags);
    unsigned char* out = a.data + SPEC_HEADER_SIZE;
    // Keys are written in the order of their numbers, not of their places in def.indexes, and gaps
    // are skipped. Key 0 with two segments and key 2 with one give three entries: 0, 0, 2.
    for (int number = 0; number <= MAX_KEY_NUMBER; ++number)
    {
        const indexDef* ix = def.byKeyNumber(number);
        if (!ix) continue;
        for (size_t s = 0; s < ix->segs.size(); ++s)
        {
            vrel::keySpec e;
            writeSpecSegment(*ix, s, e);
            // Key numbers are reported only for files that carry the TD_FILE_KEYNUMS flag.
            if (!(def.fileFlags & vrel::TD_FILE_KEYNUMS)) e.keyNo = 0;
            // The entry is built in a local struct and copied, because its place in the caller's
            // buffer need not be aligned.
            memcpy(out, &e, sizeof(e));
            out += sizeof(e);
        }
    }
    a.setDatalen(need);
    return ST_OK;
}

/* ----- owner names ------------------------------------------------------------------------------------ */

namespace
{

// Writes the owner of f's table into its slot and, once that is committed,
// into the table f and its fellow cursors share (which read the owner
// fields only under the store's mutex; the keys stay untouched, since other
// cursors read them without it).
short storeOwner(callArgs& a, openFile& f, const tableDef& def)
{
    std::string meta;
    encodeMeta(def, meta);
    writeScope w;
    short st = w.beginOwn(*f.env, *a.handle);
    if (st) return st;
    MDB_txn* txn = w.view.txn;
    std::string current;
    st = readSlotMeta(txn, *f.env, f.nameSlot, current);
    // Compares the slot with the bytes this table was loaded from. If they differ, the slot was
    // changed elsewhere, and writing would overwrite that change with an older key list.
    if (st == ST_OK && current != f.table->metaBytes) st = ST_FILE_LOCKED;
    if (st == ST_OK) st = writeSlotMeta(txn, *f.env, f.nameSlot, meta);
    st = w.finish(st);
    if (st) return st;
    std::lock_guard<std::mutex> lock(f.env->m);
    tableDef& shared = f.table->def;
    shared.ownerMode = def.ownerMode;
    memcpy(shared.ownerSalt, def.ownerSalt, OWNER_SALT_SIZE);
    memcpy(shared.ownerHash, def.ownerHash, OWNER_HASH_SIZE);
    // Must follow the slot, or the comparison above would refuse the next owner change.
    f.table->metaBytes = meta;
    return ST_OK;
}

} // namespace

short opSetOwner(callArgs& a, openFile& f)
{
    if (f.readOnly) return ST_ACCESS_DENIED;
    tableDef def;
    {
        // The copy is made under the mutex because storeOwner may be changing the owner fields for
        // another cursor at the same time.
        std::lock_guard<std::mutex> lock(f.env->m);
        def = f.table->def;
    }
    std::string fromData, fromKey;
    // The name must arrive twice, in the data and the key buffer, and be the same: "abc" with
    // "abd" is refused, as are an empty name and a mode outside 0 to 3.
    if (!ownerText(a.data, a.dataSize(), fromData) || !ownerText(a.key, a.keylen, fromKey) ||
        fromData.empty() || fromData != fromKey || a.keynum < 0 || a.keynum > 3)
        return ST_OWNER_NAME;
    // An owner is not replaced in place; it has to be cleared first.
    if (def.ownerMode != OWNER_NONE) return ST_OWNER_SET;
    std::random_device rd;
    // Filled four bytes at a time, so OWNER_SALT_SIZE must be a multiple of 4. The salt has to be
    // complete before the digest is taken from it.
    for (unsigned int i = 0; i < OWNER_SALT_SIZE; i += 4)
    {
        uint32_t r = rd();
        memcpy(def.ownerSalt + i, &r, 4);
    }
    ownerDigest(def.ownerSalt, fromData, def.ownerHash);
    def.ownerMode = (uint16_t)a.keynum;
    return storeOwner(a, f, def);
}

short opClearOwner(callArgs& a, openFile& f)
{
    tableDef def;
    {
        std::lock_guard<std::mutex> lock(f.env->m);
        def = f.table->def;
    }
    // Clearing an owner that is not set succeeds, even for a read-only cursor.
    if (def.ownerMode == OWNER_NONE) return ST_OK;
    // Only a cursor opened with the owner name may remove it.
    if (f.readOnly) return ST_OWNER_NAME;
    def.ownerMode = OWNER_NONE;
    memset(def.ownerSalt, 0, OWNER_SALT_SIZE);
    memset(def.ownerHash, 0, OWNER_HASH_SIZE);
    return storeOwner(a, f, def);
}

/* ----- indexes --------------------------------------------------------------------------------------- */

namespace
{

// Keys change only under a cursor that has the table to itself: while the
// change runs no other cursor may open it (the others read the key list
// without the store's mutex).
class keyChange
{
    openFile& m_file;
    bool m_held = false;

public:
    explicit keyChange(openFile& f) : m_file(f)
    {
        std::lock_guard<std::mutex> lock(f.env->m);
        // The caller's own cursor counts as one, so a count above 1 means that somebody else has
        // the table open. Test and flag share one hold of the mutex, and opOpen tests the flag
        // under the same mutex, so no open can slip in between.
        if (f.table->openCount > 1 || f.table->keysChanging) return;
        f.table->keysChanging = true;
        m_held = true;
    }
    ~keyChange()
    {
        // An object that failed to get the table must not clear the flag, which may belong to
        // another change.
        if (!m_held) return;
        std::lock_guard<std::mutex> lock(m_file.env->m);
        m_file.table->keysChanging = false;
    }
    bool held() const { return m_held; }
};

// Rewrites every stored record with a new header: the sequence of a new key
// with duplicates inserted at slot, or the one at slot removed.
short rewriteHeaders(MDB_txn* txn, const tableDef& before, unsigned int slot, bool insert,
                     uint64_t txnid, uint32_t& seqCounter, const indexDef* added,
                     unsigned char* entry)
{
    MDB_cursor* c = nullptr;
    int rc = mdb_cursor_open(txn, before.recordsDbi, &c);
    if (rc) return mdbStatus(rc);
    std::vector<unsigned char> buf;
    MDB_val k, v;
    const unsigned int hs = before.headerSize();
    for (rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT))
    {
        // Checked before the sizes are used: a record shorter than its header would make the
        // subtractions below wrap around.
        if (v.mv_size < hs || k.mv_size != sizeof(uint32_t))
        {
            mdb_cursor_close(c);
            return ST_IO_ERROR;
        }
        // Copied out of LMDB's memory, which is valid only until the next write in this
        // transaction.
        uint32_t pos;
        memcpy(&pos, k.mv_data, sizeof(pos));
        MDB_val key = {sizeof(pos), &pos};
        const unsigned char* old = (const unsigned char*)v.mv_data;
        // A stored header is the stamp followed by one sequence for each key with duplicates. For
        // slot 1, cut lies behind the stamp and the first sequence: an insertion pushes a former
        // second sequence to slot 2, and a removal closes the gap.
        const size_t cut = STAMP_SIZE + SEQ_SIZE * (size_t)slot;
        if (insert)
        {
            buf.resize(v.mv_size + SEQ_SIZE);
            memcpy(buf.data(), old, cut);
            unsigned char* seq = buf.data() + cut;
            // The sequence is the transaction id in eight bytes and a counter in four, high byte
            // first, so that comparing bytes compares numbers. Transaction 258 and counter 1 end
            // in 01 02 and 00 00 00 01. The counter rises along the walk, so existing duplicates
            // are numbered in the order of the records database.
            for (int i = 0; i < 8; ++i) seq[i] = (unsigned char)(txnid >> (56 - 8 * i));
            const uint32_t n = seqCounter++;
            for (int i = 0; i < 4; ++i) seq[8 + i] = (unsigned char)(n >> (24 - 8 * i));
            memcpy(buf.data() + cut + SEQ_SIZE, old + cut, v.mv_size - cut);
        }
        else
        {
            buf.resize(v.mv_size - SEQ_SIZE);
            memcpy(buf.data(), old, cut);
            memcpy(buf.data() + cut, old + cut + SEQ_SIZE, v.mv_size - cut - SEQ_SIZE);
        }
        MDB_val nv = {buf.size(), buf.data()};
        // MDB_CURRENT replaces the record under the cursor and needs the same key; the cursor
        // stays there, so MDB_NEXT goes on with the following record.
        rc = mdb_cursor_put(c, &key, &nv, MDB_CURRENT);
        if (rc) break;
        if (added)
        {
            // The new key's entry of this record.
            const unsigned int header = hs + (insert ? SEQ_SIZE : 0);
            if (!before.extractKey(*added, buf.data() + header, (unsigned int)(buf.size() - header), entry))
            {
                // The entry is the key value followed by the very sequence just put into the
                // record's header, so the entry can be rebuilt from the record. This relies on
                // insert being true whenever added is given: after a removal, other bytes would
                // lie at cut.
                memcpy(entry + added->keySize, buf.data() + cut, SEQ_SIZE);
                cmpScope order(added);
                MDB_val ek = {added->entrySize(), entry};
                MDB_val ev = {sizeof(pos), &pos};
                rc = mdb_put(txn, added->dbi, &ek, &ev, 0);
                if (rc) break;
            }
        }
    }
    mdb_cursor_close(c);
    // MDB_NOTFOUND is the normal end of the walk, and also the result for an empty table.
    return rc == MDB_NOTFOUND || rc == 0 ? ST_OK : mdbStatus(rc);
}

// Fills the entries of a new key without duplicates; 5 for a value that two
// records share.
short fillUniqueKey(MDB_txn* txn, const tableDef& def, const indexDef& ix, unsigned char* entry)
{
    MDB_cursor* c = nullptr;
    int rc = mdb_cursor_open(txn, def.recordsDbi, &c);
    if (rc) return mdbStatus(rc);
    const unsigned int hs = def.headerSize();
    MDB_val k, v;
    short st = ST_OK;
    for (rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0 && st == ST_OK;
         rc = mdb_cursor_get(c, &k, &v, MDB_NEXT))
    {
        if (v.mv_size < hs)
        {
            st = ST_IO_ERROR;
            break;
        }
        // A nonzero result means that this record gets no entry in the key; it is passed over
        // without an error.
        if (def.extractKey(ix, (const unsigned char*)v.mv_data + hs, (unsigned int)(v.mv_size - hs), entry))
            continue;
        uint32_t pos;
        memcpy(&pos, k.mv_data, sizeof(pos));
        cmpScope order(&ix);
        // Without a sequence the entry is the bare key value, so two records with equal values
        // collide.
        MDB_val ek = {ix.keySize, entry};
        MDB_val ev = {sizeof(pos), &pos};
        // MDB_NOOVERWRITE reports the collision; a plain put would silently replace the first
        // record's entry. Entries already written go away when the caller finishes the transaction
        // with the error.
        int prc = mdb_put(txn, ix.dbi, &ek, &ev, MDB_NOOVERWRITE);
        if (prc == MDB_KEYEXIST)
            st = ST_DUPLICATE_KEY;
        else if (prc)
            st = mdbStatus(prc);
    }
    mdb_cursor_close(c);
    // Judged before rc, because the loop has stepped the cursor once more after the error was set.
    if (st) return st;
    return rc == MDB_NOTFOUND || rc == 0 ? ST_OK : mdbStatus(rc);
}

// Writes the changed key list of f's table into its slot, commits, and
// then gives it to the table (f's alone while the keyChange holds).
short commitKeys(writeScope& w, openFile& f, const tableDef& def, short st)
{
    // Takes the status of the steps before it, so callers need no exit of their own: on an error
    // the slot is not written, and the shared table keeps its old keys.
    std::string meta;
    encodeMeta(def, meta);
    if (st == ST_OK) st = writeSlotMeta(w.view.txn, *f.env, f.nameSlot, meta);
    st = w.finish(st);
    if (st) return st;
    std::lock_guard<std::mutex> lock(f.env->m);
    f.table->def = def;
    f.table->metaBytes = meta;
    // The cursor's buffers were sized for the old key list and must fit the new one before the
    // next call.
    f.sizeScratch();
    return ST_OK;
}

} // namespace

short opCreateIndex(callArgs& a, openFile& f)
{
    if (f.readOnly) return ST_ACCESS_DENIED;
    keyChange change(f);
    if (!change.held()) return ST_FILE_LOCKED;
    tableDef def = f.table->def;
    const unsigned int k = (unsigned char)a.keynum;
    // With INDEX_KEYNUM_GIVEN the low seven bits are the number. Otherwise the lowest free one is
    // taken: with 0, 1 and 3 in use, the new key becomes 2.
    int number = 0;
    if (k & INDEX_KEYNUM_GIVEN)
        number = (int)(k & 0x7F);
    else
        while (number <= MAX_KEY_NUMBER && def.byNumber[number] >= 0) ++number;
    // When all numbers are taken, the search ends at MAX_KEY_NUMBER + 1. The range test must come
    // first, since byNumber has no such place.
    if (number > MAX_KEY_NUMBER || def.byNumber[number] >= 0) return ST_INVALID_KEY_NUMBER;
    if (def.indexes.size() >= (size_t)MAX_KEYS) return ST_KEY_COUNT;
    std::vector<indexDef> added;
    short st = readSpecKeys(a.data, a.data ? a.dataSize() : 0, 1, def.recordLen,
                            (uint16_t)(def.fileFlags & ~vrel::TD_FILE_KEYNUMS), number, added);
    if (st) return st;
    size_t segCount = added[0].segs.size();
    for (const indexDef& ix : def.indexes) segCount += ix.segs.size();
    if (segCount > (size_t)MAX_SEGMENTS) return ST_KEY_COUNT;
    // The stored records still have the old header. The fill functions need this copy to find
    // where the record data begins, as def.finish() works on the list with the new key.
    const tableDef before = def;
    // Ids are counted upwards and not given back when a key is dropped, so the new database name
    // cannot meet one from an earlier key.
    added[0].indexId = def.nextIndexId++;
    def.indexes.push_back(added[0]);
    st = def.finish();
    if (st) return st;

    writeScope w;
    st = w.beginOwn(*f.env, *a.handle);
    if (st) return st;
    MDB_txn* txn = w.view.txn;
    // A reference, so that the handle opened below lands in def and reaches the shared table
    // through commitKeys.
    indexDef& ix = def.indexes.back();
    int rc = mdb_dbi_open(txn, indexDbName(def.dataId, ix.indexId).c_str(), MDB_CREATE, &ix.dbi);
    // LMDB requires the comparison function to be set before any data in the database is accessed;
    // entries put in under another order could not be found again.
    if (!rc) rc = mdb_set_compare(txn, ix.dbi, indexComparator(ix));
    st = mdbStatus(rc);
    std::vector<unsigned char> entry(ix.entrySize());
    if (st == ST_OK)
    {
        // Only keys with duplicates own a sequence in the record header, so only they force every
        // record to be rewritten. A unique key leaves the records as they are.
        if (ix.duplicates)
        {
            uint32_t seq = 0;
            st = rewriteHeaders(txn, before, (unsigned int)ix.dupSlot, true, mdb_txn_id(txn), seq, &ix,
                                entry.data());
        }
        else
            st = fillUniqueKey(txn, before, ix, entry.data());
    }
    // The new key comes last in the key list: the cursor's key path keeps
    // its place (record stamps are carried over by the header rewrite).
    return commitKeys(w, f, def, st);
}

short opDropIndex(callArgs& a, openFile& f)
{
    if (f.readOnly) return ST_ACCESS_DENIED;
    keyChange change(f);
    if (!change.held()) return ST_FILE_LOCKED;
    tableDef def = f.table->def;
    const unsigned int k = (unsigned char)a.keynum;
    const int number = (int)(k & 0x7F);
    const indexDef* ixp = def.byKeyNumber(number);
    if (!ixp) return ST_INVALID_KEY_NUMBER;
    const size_t place = (size_t)def.byNumber[number];
    // A copy, because ixp points into def.indexes and the erase below invalidates it.
    const indexDef gone = *ixp;
    const tableDef before = def;
    def.indexes.erase(def.indexes.begin() + (long)place);
    // Without INDEX_KEYNUM_GIVEN the higher numbers move down by one: dropping 1 from 0, 1, 2, 5
    // leaves 0, 1, 4. With it, the gap stays.
    if (!(k & INDEX_KEYNUM_GIVEN))
        for (indexDef& ix : def.indexes)
            if (ix.keyNumber > number) --ix.keyNumber;
    short st = def.finish();
    if (st) return st;

    writeScope w;
    st = w.beginOwn(*f.env, *a.handle);
    if (st) return st;
    MDB_txn* txn = w.view.txn;
    int rc = mdb_drop(txn, gone.dbi, 1);
    st = mdbStatus(rc);
    // The dropped key's sequence still sits in each record header and must come out in the same
    // transaction, or the new header size would not fit the stored records. The transaction id and
    // counter are unused in a removal.
    if (st == ST_OK && gone.duplicates)
    {
        uint32_t seq = 0;
        st = rewriteHeaders(txn, before, (unsigned int)gone.dupSlot, false, 0, seq, nullptr, nullptr);
    }
    st = commitKeys(w, f, def, st);
    if (st) return st;
    // The dropped key's database handle may be given to another database.
    f.rcursors.closeAll();
    // cur.index is a place in the key list, not a key number. After place 1 is dropped, a cursor
    // on place 3 moves to 2 and one on place 0 stays. One on place 1 loses its key path but keeps
    // its record position.
    if (f.cur.index == (int)place)
    {
        f.cur.index = -1;
        f.cur.haveEntry = false;
    }
    else if (f.cur.index > (int)place)
        --f.cur.index;
    return ST_OK;
}

/* ----- version and directory ---------------------------------------------------------------------------- */

short opVersion(callArgs& a)
{
    // Two entries of five bytes: major and minor version with two bytes each, then a type byte.
    // The requester's entry starts at 0 and the engine's at 5, both with the same version.
    const unsigned int need = 10;
    if (!a.data || a.dataSize() < need) return ST_DATA_BUFFER_SHORT;
    unsigned char* p = a.data;
    putU16(p, ENGINE_MAJOR_VERSION);
    putU16(p + 2, ENGINE_MINOR_VERSION);
    p[4] = ENGINE_REQUESTER_TYPE;
    putU16(p + 5, ENGINE_MAJOR_VERSION);
    putU16(p + 7, ENGINE_MINOR_VERSION);
    p[9] = ENGINE_TYPE;
    a.setDatalen(need);
    return ST_OK;
}

short opGetDirectory(callArgs& a)
{
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd))) return ST_IO_ERROR;
    // The terminating NUL is counted and copied: a path of 20 characters needs a key buffer of at
    // least 21 bytes, and a shorter one is left untouched.
    const size_t n = strlen(cwd) + 1;
    if (!a.key || a.keylen < n) return ST_KEY_BUFFER_SHORT;
    memcpy(a.key, cwd, n);
    return ST_OK;
}

} // namespace zelk::db::localEngine
