// The engine call: every operation of the record engine protocol that the
// stand-in serves, on sessions and open tables.
//
// Client id. Bytes 0-3 hold the connection word of the handle's session,
// written when the handle first connects or opens (0: none); bytes 4-5 and
// 6-7 the session's transaction isolation and lock-wait timeout
// (snapshots.h), written with every call that reaches the session; bytes
// 12-15 are the client's own ("GX" and its registry number).
//
// Position block (128 bytes, the client keeps it between calls):
//    0-3   "QW1" and 0: a block of this engine
//    4-11  the client's (its table writes its address and a growth
//          function there); never read or written here
//   12     0: a reopen after a reconnection is sent as operation 97
//   13     10: the length of the block that follows, which the client
//          sends back with a reopen
//   14-15  the table slot
//   16-19  the slot's generation when the table was opened
//   20-23  the connection word of the table's session
// Every call that names a table checks the magic, the slot, the generation
// and the session word (a block of a closed table, of another process's
// engine or of another session answers 3), so a stale or copied block never
// reaches another table.

#include "adminRequests.h"
#include "catalogue.h"
#include "exclusiveOpen.h"
#include "openTable.h"
#include "recordLocks.h"
#include "serverSession.h"
#include "snapshots.h"
#include "statusMap.h"
#include "vrelUri.h"

#include <zelk/db/protocol/vrel/engineInterface.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_map>

namespace qmwire
{

using namespace zelk::db::protocol::vrel;

namespace
{

const unsigned char POS_MAGIC[4] = {'Q', 'W', '1', 0};
const unsigned int SLOT_LIMIT = 65535;

struct tableSlot
{
    uint32_t generation = 1;
    std::unique_ptr<openTable> table;
    uint32_t word = 0;
};

struct engineState
{
    std::mutex m;
    std::unordered_map<uint32_t, std::shared_ptr<serverSession>> sessions;
    uint32_t nextWord = 1;
    std::vector<tableSlot> slots;   // used under the lock only, so it may move as it grows
    std::vector<uint16_t> freeSlots;
};

QMW_HOT engineState& engine()
{
    // Never destroyed: engine calls may come during process exit.
    static engineState* e = new engineState();
    return *e;
}

uint32_t wordOf(const unsigned char* cid) { return cid ? (uint32_t)loadLE(cid, 4) : 0; }
void setWord(unsigned char* cid, uint32_t w)
{
    if (cid) storeLE(cid, 4, w);
}

QMW_HOT std::shared_ptr<serverSession> findSession(uint32_t word)
{
    if (!word) [[unlikely]]
        return nullptr;
    engineState& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    auto it = e.sessions.find(word);
    return it == e.sessions.end() ? nullptr : it->second;
}

std::shared_ptr<serverSession> newSession()
{
    engineState& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    uint32_t w;
    do
    {
        w = e.nextWord++;
    } while (w == 0 || e.sessions.count(w));
    auto s = std::make_shared<serverSession>(w);
    e.sessions[w] = s;
    return s;
}

// A session with its lock held. The session is the first member, so it
// goes last: the mutex lives in the session, and the session's entry in the
// engine's map may be gone (dropIfUnused) while the lock is still held.
struct heldSession
{
    std::shared_ptr<serverSession> session;
    std::unique_lock<sessionMutex> lock;

    void hold(std::shared_ptr<serverSession> s)
    {
        release();
        session = std::move(s);
        if (session) lock = std::unique_lock<sessionMutex>(session->lock);
    }
    void release()
    {
        lock = std::unique_lock<sessionMutex>();
        session.reset();
    }
    serverSession* operator->() const { return session.get(); }
    serverSession& operator*() const { return *session; }
    explicit operator bool() const { return session != nullptr; }
};

void closeTablesOf(const std::shared_ptr<serverSession>& s);

// Forgets a session that no client id carries any more. No call can reach
// its tables then (every call names the session's word), so tables still
// open on it (its last client id disconnected or went to another
// connection with them) close with it. The caller holds the session's lock.
void dropIfUnused(const std::shared_ptr<serverSession>& s)
{
    if (s->attached > 0) return;
    if (s->openTables > 0) closeTablesOf(s);
    s->close();
    engineState& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    e.sessions.erase(s->word);
}

// Whether a failed connect is tried once more on a new answer of the
// resolver: only when one in effect gave the target and the server was not
// reached.
bool retriesOnNewAnswer(short st, const connectTarget& to)
{
    return (st == ST_CANNOT_CONNECT || st == ST_CONNECTION_LOST) && to.viaResolver;
}

// Under the master's logical name a connection must reach the master: a
// server whose failover state names another role (the role moved, or is
// moving right now) sends the resolver to look again, and its new answer is
// taken when it names another server.
bool wantsNewAnswer(serverSession& s, const connectTarget& to)
{
    return to.asMaster && s.alive() && s.lacksMasterRole();
}

// A new session held in h, connected to the server of u. The resolver is
// asked before the session exists, so no lock is held; its answer may name
// a master that is gone, so a failed connect asks it afresh (it may fail
// over meanwhile) and tries its new answer once.
short connectNewSession(const vrelUri& u, heldSession& h)
{
    connectTarget to = resolveTarget(u, false);
    h.hold(newSession());
    short st = h->connect(u, to);
    if (retriesOnNewAnswer(st, to))
    {
        to = resolveTarget(u, true);
        st = h->connect(u, to);
    }
    else if (wantsNewAnswer(*h, to))
    {
        // No client id carries the new session yet: no other call waits
        // for its lock meanwhile.
        const connectTarget again = resolveTarget(u, true);
        if (!again.sameServer(to)) st = h->connect(u, again);
    }
    return st;
}

// The session of a client id, or a new one connected to the server of uri
// (written into the client id) when allowed, held in h. The status when
// there is none; a session that lost its connection is held with its dead
// status.
QMW_HOT short sessionFor(unsigned char* cid, const vrelUri* uri, bool connect, heldSession& h)
{
    h.hold(findSession(wordOf(cid)));
    if (h)
    {
        if (!h->alive()) return h->deadStatus();
        stampClientId(cid, *h);
        if (uri && uri->valid && !uri->sameServer(h->server())) return ST_LOGIN_REFUSED;
        return ST_OK;
    }
    if (!connect || !uri || !uri->valid) return ST_NOT_CONNECTED;
    short st = connectNewSession(*uri, h);
    if (st)
    {
        // A refused login: the session goes, and the lock on it before it.
        dropIfUnused(h.session);
        h.release();
        return st;
    }
    h->attached++;
    setWord(cid, h->word);
    stampClientId(cid, *h);
    return ST_OK;
}

/* ----- position blocks -------------------------------------------------------------------- */

void writePosblk(unsigned char* pb, uint16_t slot, uint32_t gen, uint32_t word)
{
    memcpy(pb, POS_MAGIC, 4);
    pb[12] = 0;
    pb[13] = 10;
    storeLE(pb + 14, 2, slot);
    storeLE(pb + 16, 4, gen);
    storeLE(pb + 20, 4, word);
}

// The open table a position block names, with its session locked (the
// session outlives the lock: members go in reverse order).
struct tableRef
{
    std::shared_ptr<serverSession> session;
    std::unique_lock<sessionMutex> lock;
    openTable* table = nullptr;
    uint16_t slot = 0;
    ~tableRef();
};

// Every record call ends with one.
QMW_HOT tableRef::~tableRef() = default;

// The slot, generation and word a position block of the caller names
// (false: no block of this engine's, or another caller's).
inline bool namedSlot(void* posblk, const unsigned char* cid, uint16_t& slot, uint32_t& gen, uint32_t& word)
{
    const unsigned char* pb = (const unsigned char*)posblk;
    if (!pb || memcmp(pb, POS_MAGIC, 4) != 0) return false;
    slot = (uint16_t)loadLE(pb + 14, 2);
    gen = (uint32_t)loadLE(pb + 16, 4);
    word = (uint32_t)loadLE(pb + 20, 4);
    return word == wordOf(cid);
}

// The slot that still holds the table the block was given for, or null
// (under the engine's lock).
inline const tableSlot* heldSlot(const engineState& e, uint16_t slot, uint32_t gen, uint32_t word)
{
    if (slot >= e.slots.size()) return nullptr;
    const tableSlot& s = e.slots[slot];
    return s.generation == gen && s.table && s.word == word ? &s : nullptr;
}

QMW_HOT short tableOf(void* posblk, const unsigned char* cid, tableRef& ref)
{
    uint16_t slot;
    uint32_t gen, word;
    if (!namedSlot(posblk, cid, slot, gen, word)) return ST_NOT_OPEN;
    engineState& e = engine();
    {
        std::lock_guard<std::mutex> g(e.m);
        const tableSlot* held = heldSlot(e, slot, gen, word);
        if (!held) return ST_NOT_OPEN;
        ref.session = held->table->session;
    }
    ref.lock = std::unique_lock<sessionMutex>(ref.session->lock);
    // Closing a table takes the session's lock, so the slot holds still now.
    std::lock_guard<std::mutex> g(e.m);
    if (e.slots[slot].generation != gen || !e.slots[slot].table) return ST_NOT_OPEN;
    ref.table = e.slots[slot].table.get();
    ref.slot = slot;
    if (cid) stampClientId(const_cast<unsigned char*>(cid), *ref.session);
    return ST_OK;
}

// The table of a record call, with its session locked. The session's lock
// is tried while the engine's lock is held, which never waits there
// (closing a table takes the session's lock before the engine's): with it
// the table stays open until the call ends, and the open table keeps its
// session. A session busy with another call is waited for as tableOf
// waits (awaitSession).
struct recordRef
{
    serverSession* session = nullptr; // locked while set
    openTable* table = nullptr;
    ~recordRef()
    {
        if (session) session->lock.unlock();
    }
};

// The session of t was busy with another call (g holds the engine's lock):
// waits for it, holding the session meanwhile, and looks for the table
// again, since it may have closed.
QMW_RARE short awaitSession(std::unique_lock<std::mutex>& g, uint16_t slot, uint32_t gen, const openTable& t,
                            recordRef& ref)
{
    const std::shared_ptr<serverSession> held = t.session;
    g.unlock();
    held->lock.lock();
    g.lock();
    const engineState& e = engine();
    if (e.slots[slot].generation != gen || !e.slots[slot].table)
    {
        held->lock.unlock();
        return ST_NOT_OPEN;
    }
    ref.session = held.get();
    ref.table = e.slots[slot].table.get();
    return ST_OK;
}

QMW_HOT short recordTableOf(void* posblk, const unsigned char* cid, recordRef& ref)
{
    uint16_t slot;
    uint32_t gen, word;
    if (!namedSlot(posblk, cid, slot, gen, word)) [[unlikely]]
        return ST_NOT_OPEN;
    engineState& e = engine();
    {
        std::unique_lock<std::mutex> g(e.m);
        const tableSlot* held = heldSlot(e, slot, gen, word);
        if (!held) [[unlikely]]
            return ST_NOT_OPEN;
        openTable* t = held->table.get();
        if (!t->session->lock.try_lock()) [[unlikely]]
        {
            if (short st = awaitSession(g, slot, gen, *t, ref)) return st;
        }
        else
        {
            ref.session = t->session.get();
            ref.table = t;
        }
    }
    if (cid) stampClientId(const_cast<unsigned char*>(cid), *ref.session);
    return ST_OK;
}

uint16_t takeSlot(std::unique_ptr<openTable> t, uint32_t word, uint32_t& gen)
{
    engineState& e = engine();
    std::lock_guard<std::mutex> g(e.m);
    uint16_t n;
    if (!e.freeSlots.empty())
    {
        n = e.freeSlots.back();
        e.freeSlots.pop_back();
    }
    else
    {
        if (e.slots.size() >= SLOT_LIMIT) return 0xFFFF;
        e.slots.emplace_back();
        n = (uint16_t)(e.slots.size() - 1);
    }
    tableSlot& s = e.slots[n];
    s.table = std::move(t);
    s.word = word;
    gen = s.generation;
    return n;
}

void freeSlot(uint16_t n)
{
    engineState& e = engine();
    std::unique_ptr<openTable> t;
    {
        std::lock_guard<std::mutex> g(e.m);
        tableSlot& s = e.slots[n];
        t = std::move(s.table);
        s.generation++;
        s.word = 0;
        e.freeSlots.push_back(n);
    }
    // The statements close outside the engine lock.
    t.reset();
}

// Closes an open table: its open hold and locks go, then its statements
// and its slot. The caller holds the session's lock.
void closeSlot(serverSession& s, openTable* t, uint16_t slot)
{
    releaseOpenHold(s, t);
    tableClosing(*t);
    t->releaseStatements();
    s.openTables--;
    freeSlot(slot);
}

void closeTablesOf(const std::shared_ptr<serverSession>& s)
{
    engineState& e = engine();
    std::vector<std::pair<openTable*, uint16_t>> open;
    {
        std::lock_guard<std::mutex> g(e.m);
        for (size_t n = 0; n < e.slots.size(); ++n)
            if (e.slots[n].table && e.slots[n].table->session == s)
                open.emplace_back(e.slots[n].table.get(), (uint16_t)n);
    }
    // Closing takes the session's lock, which the caller holds: the slots
    // found stay as they are.
    for (auto& [t, slot] : open) closeSlot(*s, t, slot);
}

/* ----- opening ---------------------------------------------------------------------------- */

// The open mode byte: the client subtracts option values from the base
// mode (0 normal, -2 read only, -4 exclusive ...); only its low byte
// travels, so the options are read from its magnitude modulo 256.
struct modeBits
{
    unsigned int mag;
    // -2 read only, -6 read only and exclusive (-1 accelerated, -3 verify
    // and -4 exclusive write).
    bool readOnly() const { return (mag & 15) == 2 || (mag & 15) == 6; }
    bool mysqlNull() const { return (mag & 16) != 0; }
    bool wantDefinition() const { return (mag & 32) != 0; }
    bool wantDefaultImage() const { return (mag & 64) != 0; }
    bool binaryAsTableCharset() const { return (mag & 128) != 0; }
};

modeBits modeOf(char keynum) { return modeBits{(256u - (unsigned char)keynum) & 0xFF}; }

std::string ownerText(const void* data, unsigned int datalen)
{
    if (!data) return std::string();
    const char* p = (const char*)data;
    size_t n = 0;
    size_t limit = std::min<unsigned int>(datalen, 256);
    while (n < limit && p[n]) ++n;
    return std::string(p, n);
}

short ownerHash(serverSession& s, const std::string& salt, const std::string& owner, std::string& hash)
{
    std::vector<textRow> rows;
    short st = s.queryRows("SELECT SHA2(CONCAT(?, ?), 256)", {salt, owner}, rows);
    if (st) return st;
    hash = rows.empty() || !rows[0][0] ? std::string() : *rows[0][0];
    return ST_OK;
}

QMW_RARE short openOp(void* posblk, void* data, unsigned int* datalen, void* key, unsigned short keylen, char keynum,
                      unsigned char* cid)
{
    vrelUri u = vrelUri::parse(keyText(key, keylen));
    if (!u.valid || !posblk) return 11;
    if (u.database.empty()) return ST_DATABASE_NOT_FOUND;
    if (u.table.empty()) return 11;
    // A block of a table still open is closed first.
    {
        tableRef old;
        if (tableOf(posblk, cid, old) == ST_OK) closeSlot(*old.session, old.table, old.slot);
    }
    heldSession s;
    short st = sessionFor(cid, &u, true, s);
    if (st) return st;
    modeBits mode = modeOf(keynum);
    shapeOptions so;
    so.mysqlNullMode = mode.mysqlNull();
    so.binaryAsTableCharset = mode.binaryAsTableCharset();
    so.binaryCharsetByMode = mode.wantDefinition();
    tableShape shape;
    st = loadShape(*s, u.database, u.table, so, shape);
    if (st) return st;
    openOptions oo;
    oo.mysqlNullMode = mode.mysqlNull();
    oo.readOnly = mode.readOnly() || shape.isView;
    oo.wantDefaultImage = mode.wantDefaultImage();
    oo.wantDefinition = mode.wantDefinition();
    oo.binaryAsTableCharset = mode.binaryAsTableCharset();
    if (shape.hasOwner)
    {
        std::string given = ownerText(data, datalen ? *datalen : 0);
        std::string hash;
        if (!given.empty())
        {
            st = ownerHash(*s, shape.ownerSalt, given, hash);
            if (st) return st;
        }
        if (given.empty() || hash != shape.ownerHash)
        {
            // Access mode 1 and 3 let a reader in without the owner name.
            if (!(shape.ownerMode & 1)) return ST_INVALID_OWNER;
            oo.readOnly = true;
        }
    }
    std::unique_ptr<openTable> t(new openTable());
    t->openerRegistry = cid ? (uint16_t)loadLE(cid + 14, 2) : 0;
    t->attach(s.session, std::move(shape), oo);

    // The answer: the bookmark length (0xFFFF: no bookmarks), then the
    // default record image and the definition when they were asked for.
    std::vector<unsigned char> answer(2, 0xFF);
    if (t->bookmarkLen()) storeLE(answer.data(), 2, t->bookmarkLen());
    if (oo.wantDefaultImage || oo.wantDefinition)
    {
        std::vector<unsigned char> image;
        if (oo.wantDefaultImage)
        {
            st = t->defaultImage(image);
            if (st) return st;
        }
        storeLE(&*answer.insert(answer.end(), 2, 0), 2, image.size());
        answer.insert(answer.end(), image.begin(), image.end());
        if (oo.wantDefinition)
        {
            std::vector<char> def = definitionAnswer(t->shape, 0);
            if (def.empty()) return ST_NOT_SUPPORTED_TYPE;
            size_t at = answer.size();
            answer.resize(at + 2);
            storeLE(answer.data() + at, 2, def.size());
            answer.insert(answer.end(), def.begin(), def.end());
        }
    }
    unsigned int room = datalen ? *datalen : 0;
    if (!data || room < 2) return ST_DATA_BUFFER_SHORT;
    if (answer.size() > room && answer.size() > 2) return ST_DATA_BUFFER_SHORT;
    memcpy(data, answer.data(), std::min<size_t>(answer.size(), room));
    *datalen = (unsigned int)std::min<size_t>(answer.size(), room);

    // The open mode is held against other connections before the open
    // counts.
    const openTable* held = t.get();
    st = takeOpenHold(*s, held, t->shape.db, t->shape.table, mode.mag);
    if (st) return st;
    uint32_t gen = 0;
    uint16_t slot = takeSlot(std::move(t), s->word, gen);
    if (slot == 0xFFFF)
    {
        releaseOpenHold(*s, held);
        return ST_INVALID_OPERATION;
    }
    s->openTables++;
    writePosblk((unsigned char*)posblk, slot, gen, s->word);
    return ST_OK;
}

QMW_RARE short closeOp(void* posblk, char keynum, unsigned char* cid)
{
    tableRef ref;
    short st = tableOf(posblk, cid, ref);
    if (st) return st;
    // A snapshot keeps its tables open until it ends.
    if (ref.session->snapshotBias >= 0) return ST_INSIDE_SNAPSHOT;
    std::string db = ref.table->shape.db;
    std::string table = ref.table->shape.table;
    closeSlot(*ref.session, ref.table, ref.slot);
    memset(posblk, 0, 4);
    // Key number -128: the table is dropped as it is closed (a drop that
    // cannot be sent is no success).
    if (keynum == -128)
        st = ref.session->alive() ? ref.session->execute("DROP TABLE " + quoteName(db, table))
                                  : ref.session->deadStatus();
    dropIfUnused(ref.session);
    return st;
}

/* ----- files and databases (operation 14) --------------------------------------------------- */

QMW_RARE short createOp(void* data, unsigned int* datalen, void* key, unsigned short keylen, char keynum,
                        unsigned char* cid)
{
    vrelUri u = vrelUri::parse(keyText(key, keylen));
    short st;
    switch (keynum)
    {
    case 4: // SQL text, run in the database of the root directory
    {
        heldSession s;
        st = sessionFor(cid, &u, true, s);
        if (st) return st;
        if (!data || !datalen) return ST_INVALID_OPERATION;
        if (!u.database.empty())
        {
            st = s->useDatabase(u.database);
            if (st) return st;
        }
        return s->executeText((const char*)data, *datalen);
    }
    case -125: // a database
    {
        if (!u.valid || u.database.empty()) return 11;
        heldSession s;
        st = sessionFor(cid, &u, true, s);
        if (st) return st;
        return s->execute("CREATE DATABASE " + quoteName(u.database));
    }
    case -128: // drop a table, or a database by its schema table
    {
        if (!u.valid || u.database.empty()) return 11;
        heldSession s;
        st = sessionFor(cid, &u, true, s);
        if (st) return st;
        bool wholeDatabase = u.table == "quillomar_schema";
        if (!wholeDatabase)
        {
            std::vector<textRow> rows;
            st = s->queryRows("SELECT TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? "
                              "AND TABLE_NAME = ?",
                              {u.database, u.table}, rows);
            if (st) return st;
            if (rows.empty())
            {
                // A table that was never made (a definition not yet opened)
                // is gone already: the drop has nothing to do.
                bool exists = s->databaseExists(u.database, st);
                if (st) return st;
                return exists ? ST_OK : ST_DATABASE_NOT_FOUND;
            }
            // A schema table stands for its database: dropping it drops
            // every table of the database with it.
            wholeDatabase = rows[0][0] && parseTokens(*rows[0][0]).count("file");
        }
        if (wholeDatabase) return s->execute("DROP DATABASE " + quoteName(u.database));
        return s->execute("DROP TABLE " + quoteName(u.database, u.table));
    }
    case -127: // rename: data is the old path, key the new
    case -126: // swap the names of two tables
    {
        vrelUri from = vrelUri::parse(std::string(data ? (const char*)data : "", data && datalen ? *datalen : 0));
        heldSession s;
        st = sessionFor(cid, from.valid ? &from : &u, true, s);
        if (st) return st;
        auto nameOf = [&](const vrelUri& x, const std::string& raw, std::string& db, std::string& t) {
            if (x.valid)
            {
                db = x.database;
                t = x.table;
            }
            else
            {
                db = s->currentDatabase();
                t = raw;
            }
            return !db.empty() && !t.empty();
        };
        std::string db1, t1, db2, t2;
        std::string raw1(data ? (const char*)data : "", data && datalen ? strnlen((const char*)data, *datalen) : 0);
        if (!nameOf(from, raw1, db1, t1) || !nameOf(u, keyText(key, keylen), db2, t2)) return 11;
        if (keynum == -127) return s->execute("RENAME TABLE " + quoteName(db1, t1) + " TO " + quoteName(db2, t2));
        std::string tmp = t1 + "_qmwire_swap";
        return s->execute("RENAME TABLE " + quoteName(db1, t1) + " TO " + quoteName(db1, tmp) + ", " +
                          quoteName(db2, t2) + " TO " + quoteName(db1, t1) + ", " + quoteName(db1, tmp) +
                          " TO " + quoteName(db2, t2));
    }
    // The server never replaces a table: CREATE TABLE of one that exists
    // fails (59) whichever form asks for it.
    case 0:  // a record file from a file specification (the schema tables)
    case -1: // the same, keeping a file that exists
    case 2:  // a table from its definition
    case -2: // the same, keeping a table that exists
    {
        if (!u.valid || u.database.empty() || u.table.empty()) return 11;
        heldSession s;
        st = sessionFor(cid, &u, true, s);
        if (st) return st;
        std::string sql;
        if (keynum == 0 || keynum == -1)
        {
            st = recordFileSql((const unsigned char*)data, datalen ? *datalen : 0, u.database, u.table, sql);
            if (st) return st;
            // The schema table comes first in a database: the database is
            // made with it when it is missing.
            bool exists = s->databaseExists(u.database, st);
            if (st) return st;
            if (!exists)
            {
                st = s->execute("CREATE DATABASE " + quoteName(u.database));
                if (st && st != ST_FILE_EXISTS) return st;
            }
        }
        else
        {
            std::vector<char> def = checkedDefinition(data, datalen ? *datalen : 0);
            if (def.empty()) return ST_INVALID_OPERATION;
            st = definitionSql((const tabledef*)def.data(), (unsigned int)def.size(), u.database, u.table, sql);
            if (st) return st;
        }
        return s->execute(sql);
    }
    default: return ST_INVALID_OPERATION;
    }
}

/* ----- texts and definitions -------------------------------------------------------------- */

short giveText(const std::string& text, void* data, unsigned int* datalen)
{
    if (!data || !datalen) return ST_DATA_BUFFER_SHORT;
    if (text.size() + 1 > *datalen)
    {
        if (*datalen) ((char*)data)[0] = 0;
        *datalen = 0;
        return ST_DATA_BUFFER_SHORT;
    }
    memcpy(data, text.c_str(), text.size() + 1);
    *datalen = (unsigned int)text.size();
    return ST_OK;
}

// Operation 98: the SQL text of a table (-1) or a view (-2), or the
// server's definition of a table (0, the table number in the first two
// bytes of the data).
QMW_RARE short sqlTextOp(void* posblk, void* data, unsigned int* datalen, void* key, unsigned short keylen, char keynum,
                         unsigned char* cid)
{
    vrelUri u = vrelUri::parse(keyText(key, keylen));
    // Sent on the block of an open table (the schema table asks for the
    // definitions of its database), the database is that table's: the key
    // only names the table.
    {
        tableRef ref;
        if (tableOf(posblk, cid, ref) == ST_OK) u.database = ref.table->shape.db;
    }
    if (!u.valid || u.database.empty() || u.table.empty()) return 11;
    heldSession s;
    short st = sessionFor(cid, nullptr, false, s);
    if (st) return st;
    if (keynum == 0)
    {
        if (!data || !datalen || *datalen < 2) return ST_DATA_BUFFER_SHORT;
        unsigned short id = (unsigned short)loadLE(data, 2);
        tableShape shape;
        st = loadShape(*s, u.database, u.table, shapeOptions(), shape);
        if (st) return st;
        std::vector<char> def = definitionAnswer(shape, id);
        if (def.empty()) return ST_NOT_SUPPORTED_TYPE;
        if (def.size() > *datalen) return ST_DATA_BUFFER_SHORT;
        memcpy(data, def.data(), def.size());
        *datalen = (unsigned int)def.size();
        return ST_OK;
    }
    std::vector<textRow> rows;
    const char* sql = keynum == -2 ? "SELECT VIEW_DEFINITION FROM information_schema.VIEWS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?"
                                   : nullptr;
    if (sql)
    {
        // The view's statement as the server keeps it.
        st = s->queryRows(sql, {u.database, u.table}, rows);
        if (st) return st;
        if (rows.empty()) return ST_FILE_NOT_FOUND;
        std::string text = "CREATE VIEW " + quoteName(u.table) + " AS " + (rows[0][0] ? *rows[0][0] : "");
        return giveText(text, data, datalen);
    }
    st = s->queryRows("SHOW CREATE TABLE " + quoteName(u.database, u.table), {}, rows);
    if (st) return st;
    if (rows.empty() || rows[0].size() < 2 || !rows[0][1]) return ST_FILE_NOT_FOUND;
    return giveText(*rows[0][1], data, datalen);
}

// Operation 15: statistics of an open table, or (key number -1, no table)
// the SQL text of a definition.
QMW_RARE short statOp(void* posblk, void* data, unsigned int* datalen, void* key, unsigned short keylen, char keynum,
                      unsigned char* cid)
{
    if (keynum == -1)
    {
        vrelUri u = vrelUri::parse(keyText(key, keylen));
        std::vector<char> def = checkedDefinition(data, datalen ? *datalen : 0);
        if (def.empty()) return ST_INVALID_OPERATION;
        std::string name = u.valid && !u.table.empty()
                               ? u.table
                               : std::string(((const tabledef*)def.data())->tableNameText,
                                             strnlen(((const tabledef*)def.data())->tableNameText, TABLE_NAME_SIZE));
        std::string sql;
        short st = definitionSql((const tabledef*)def.data(), (unsigned int)def.size(), std::string(), name, sql);
        if (st) return st;
        return giveText(sql, data, datalen);
    }
    tableRef ref;
    short st = tableOf(posblk, cid, ref);
    if (st) return st;
    unsigned long long count = 0;
    st = ref.table->recordCount(keynum == 1, count);
    if (st) return st;
    unsigned char stat[16] = {};
    storeLE(stat, 2, ref.table->shape.recordLen());
    storeLE(stat + 2, 2, 4096);
    stat[4] = (unsigned char)ref.table->shape.keys.size();
    storeLE(stat + 6, 4, count > 0xFFFFFFFFull ? 0xFFFFFFFFull : count);
    if (const tabledef* td = ref.table->shape.td()) storeLE(stat + 10, 2, td->fileFlags);
    if (!data || !datalen || *datalen < 10) return ST_DATA_BUFFER_SHORT;
    unsigned int n = std::min<unsigned int>(*datalen, sizeof(stat));
    memcpy(data, stat, n);
    *datalen = n;
    return ST_OK;
}

// The table of a position block for a change of its definition or owner:
// on a live connection, not opened read only.
short changeableTableOf(void* posblk, const unsigned char* cid, tableRef& ref)
{
    short st = tableOf(posblk, cid, ref);
    if (st) return st;
    if (!ref.session->alive()) return ref.session->deadStatus();
    return ref.table->options.readOnly ? ST_ACCESS_DENIED : ST_OK;
}

/* ----- indexes (operations 31, 32) -------------------------------------------------------- */

// Operation 31 on the server: data is the table's definition, the key
// number (less the 0x80 mark) the number of the key to build. A key put in
// before others moves them up one number: their indexes are made again
// with the numbers they now have. Operation 32 drops the index of a key.
QMW_RARE short indexOp(bool create, void* posblk, void* data, unsigned int* datalen, char keynum, unsigned char* cid)
{
    tableRef ref;
    short st = changeableTableOf(posblk, cid, ref);
    if (st) return st;
    openTable& t = *ref.table;
    serverSession& s = *ref.session;
    if (t.shape.recordFile) return ST_INVALID_OPERATION;
    const int k = (unsigned char)keynum & 0x7F;
    std::string alter = "ALTER TABLE " + quoteName(t.shape.db, t.shape.table) + " ";
    auto dropClause = [](const keyModel& km) {
        return km.primary ? std::string("DROP PRIMARY KEY") : "DROP INDEX " + quoteName(km.indexName);
    };
    if (create)
    {
        std::vector<char> def = checkedDefinition(data, datalen ? *datalen : 0);
        if (def.empty()) return ST_INVALID_OPERATION;
        const tabledef* td = (const tabledef*)def.data();
        if (k >= td->keyCount) return ST_INVALID_KEYNUM;
        definitionSqlParts parts;
        st = definitionParts(td, (unsigned int)def.size(), parts);
        if (st) return st;
        std::string clauses = "ADD " + parts.keys[k];
        // Text columns of the key take the collation the key needs.
        const keydef& kd = td->keyDefs()[k];
        for (int i = 0; i < kd.segCount; ++i)
        {
            int fn = kd.segments[i].fieldNum;
            if (parts.textColumn[fn]) clauses += ", MODIFY " + parts.columns[fn];
        }
        if (!(td->fileFlags & TD_FILE_KEYNUMS))
            for (const keyModel& km : t.shape.keys)
                if (km.number >= k && km.number + 1 < (int)parts.keys.size())
                    clauses += ", " + dropClause(km) + ", ADD " + parts.keys[km.number + 1];
        st = s.execute(alter + clauses);
    }
    else
    {
        const keyModel* km = t.shape.key(k);
        if (!km) return ST_INVALID_KEYNUM;
        st = s.execute(alter + dropClause(*km));
    }
    if (st) return st;
    shapeOptions so;
    so.mysqlNullMode = t.options.mysqlNullMode;
    so.binaryAsTableCharset = t.options.binaryAsTableCharset;
    tableShape shape;
    st = loadShape(s, t.shape.db, t.shape.table, so, shape);
    if (st) return st;
    t.reshape(std::move(shape));
    return ST_OK;
}

/* ----- the schema made from the server's tables (operation 90) ----------------------------- */

QMW_RARE short makeSchemaOp(void* posblk, char keynum, unsigned char* cid)
{
    tableRef ref;
    short st = tableOf(posblk, cid, ref);
    if (st) return st;
    openTable& schema = *ref.table;
    if (!schema.shape.recordFile) return ST_INVALID_OPERATION;
    serverSession& s = *ref.session;
    const std::string& db = schema.shape.db;
    std::vector<textRow> rows;
    // What the schema holds already: its highest table number and names.
    int recordCol = -1;
    for (size_t c = 0; c < schema.shape.cols.size(); ++c)
        if (schema.shape.cols[c].kind == colKind::record) recordCol = (int)c;
    if (recordCol < 0) return ST_INVALID_OPERATION;
    st = s.queryRows("SELECT " + quoteName(schema.shape.cols[recordCol].name) + " FROM " +
                         quoteName(db, schema.shape.table),
                     {}, rows);
    if (st) return st;
    unsigned int nextId = 1;
    std::vector<std::string> known;
    for (const textRow& r : rows)
    {
        if (!r[0] || r[0]->size() < (size_t)TABLEDEF_SIZE) continue;
        const tabledef* td = (const tabledef*)r[0]->data();
        nextId = std::max<unsigned int>(nextId, td->id + 1u);
        known.push_back(std::string(td->tableNameText, strnlen(td->tableNameText, TABLE_NAME_SIZE)));
    }
    st = s.queryRows("SELECT TABLE_NAME, TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? "
                     "AND TABLE_TYPE = 'BASE TABLE' ORDER BY TABLE_NAME",
                     {db}, rows);
    if (st) return st;
    shapeOptions so;
    so.mysqlNullMode = false;
    so.binaryAsTableCharset = (keynum & 2) != 0;
    so.binaryCharsetByMode = true;
    for (const textRow& r : rows)
    {
        std::string name = r[0] ? *r[0] : std::string();
        if (name.empty() || (r[1] && parseTokens(*r[1]).count("file"))) continue;
        if (std::find(known.begin(), known.end(), name.substr(0, TABLE_NAME_SIZE - 1)) != known.end()) continue;
        if (nextId > 511) break;
        tableShape shape;
        if (loadShape(s, db, name, so, shape) != ST_OK) continue; // tables without a definition stay out
        std::vector<char> def = definitionAnswer(shape, (unsigned short)nextId);
        unsigned int len = (unsigned int)def.size();
        st = schema.insert(def.data(), &len, nullptr, 0, -1);
        if (st) return st;
        ++nextId;
    }
    return ST_OK;
}

/* ----- owner names (operations 29, 30) ----------------------------------------------------- */

std::string randomSalt()
{
    std::random_device rd;
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; ++i) s.push_back(digits[rd() & 15]);
    return s;
}

QMW_RARE short ownerOp(bool set, void* posblk, void* data, unsigned int* datalen, char keynum, unsigned char* cid)
{
    tableRef ref;
    short st = changeableTableOf(posblk, cid, ref);
    if (st) return st;
    openTable& t = *ref.table;
    serverSession& s = *ref.session;
    std::map<std::string, std::string> tokens = t.shape.tableTokens;
    if (set)
    {
        std::string owner = ownerText(data, datalen ? *datalen : 0);
        if (owner.empty()) return ST_INVALID_OWNER;
        std::string salt = randomSalt();
        std::string hash;
        st = ownerHash(s, salt, owner, hash);
        if (st) return st;
        // Only a salted hash of the owner name is kept, never the name.
        tokens["own"] = std::to_string((unsigned char)keynum & 3) + ":" + salt + ":" + hash;
    }
    else
        tokens.erase("own");
    std::string comment = formatTokens(tokens);
    if (!t.shape.userComment.empty()) comment += (comment.empty() ? "" : ";;") + t.shape.userComment;
    std::string escaped(comment.size() * 2 + 1, '\0');
    escaped.resize(mysql_real_escape_string(s.conn(), &escaped[0], comment.data(), (unsigned long)comment.size()));
    st = s.execute("ALTER TABLE " + quoteName(t.shape.db, t.shape.table) + " COMMENT = '" + escaped + "'");
    if (st) return st;
    t.shape.tableTokens = tokens;
    return ST_OK;
}

/* ----- connections (operation 78) ------------------------------------------------------------ */

void detach(const std::shared_ptr<serverSession>& s, unsigned char* cid)
{
    if (s->attached > 0) s->attached--;
    setWord(cid, 0);
    dropIfUnused(s);
}

QMW_RARE short connectionOp(void* key, unsigned short keylen, char keynum, unsigned char* cid)
{
    short st;
    switch (keynum)
    {
    case 0: // connect
    case 3: // connect on a connection of its own
    {
        vrelUri u = vrelUri::parse(keyText(key, keylen));
        if (!u.valid) return 11;
        heldSession s;
        s.hold(findSession(wordOf(cid)));
        if (s && (keynum == 3 || !s->alive() || !u.sameServer(s->server())))
        {
            detach(s.session, cid);
            s.release();
        }
        bool fresh = !s;
        if (fresh)
        {
            st = connectNewSession(u, s);
            if (st)
            {
                dropIfUnused(s.session);
                return st;
            }
        }
        if (!u.database.empty())
        {
            st = s->useDatabase(u.database);
            if (st)
            {
                if (fresh) dropIfUnused(s.session);
                return st;
            }
        }
        if (fresh)
        {
            s->attached++;
            setWord(cid, s->word);
        }
        stampClientId(cid, *s);
        return ST_OK;
    }
    case 1: // disconnect
    {
        heldSession s;
        s.hold(findSession(wordOf(cid)));
        if (!s) return ST_INVALID_OPERATION;
        detach(s.session, cid);
        return ST_OK;
    }
    case 4: // reconnect: a new connection for the same word
    {
        vrelUri u = vrelUri::parse(keyText(key, keylen));
        heldSession s;
        s.hold(findSession(wordOf(cid)));
        if (!s) return sessionFor(cid, &u, true, s);
        // The resolver is asked (afresh after a lost connection) with no
        // lock held; then the session connects again.
        vrelUri server = s->server();
        const bool lost = s->lost();
        s.lock.unlock();
        connectTarget to = resolveTarget(server, lost);
        s.lock.lock();
        // The tables of the session prepare their statements again on the
        // new connection (its epoch changes); the holds of their open modes
        // and the record lock it held are taken again.
        st = s->reconnect(&u, to);
        if (retriesOnNewAnswer(st, to))
        {
            s.lock.unlock();
            to = resolveTarget(server, true);
            s.lock.lock();
            st = s->reconnect(&u, to);
        }
        else if (wantsNewAnswer(*s, to))
        {
            s.lock.unlock();
            const connectTarget again = resolveTarget(server, true);
            s.lock.lock();
            if (!again.sameServer(to)) st = s->reconnect(&u, again);
        }
        if (st) return st;
        stampClientId(cid, *s);
        st = restoreOpenHolds(*s);
        return st ? st : retakeLocks(*s);
    }
    case 5: // the reconnection test: the server drops the connection
    {
        heldSession s;
        s.hold(findSession(wordOf(cid)));
        if (!s) return ST_NOT_CONNECTED;
        s->dropConnection();
        return ST_OK;
    }
    case 6: // an associate takes the connection of the client id in the key
    {
        if (!key || keylen < 4) return ST_INVALID_OPERATION;
        heldSession s;
        s.hold(findSession(wordOf((const unsigned char*)key)));
        if (!s) return ST_NOT_CONNECTED;
        s->attached++;
        setWord(cid, s->word);
        stampClientId(cid, *s);
        return ST_OK;
    }
    default: return ST_INVALID_OPERATION;
    }
}

/* ----- versions, directory, transactions ----------------------------------------------------- */

QMW_RARE short versionOp(void* data, unsigned int* datalen, unsigned char* cid)
{
    btrVersions v;
    memset(&v, 0, sizeof(v));
    v.versions[0].majorVersion = 3;
    v.versions[0].minorVersion = 8;
    v.versions[0].type = 'N';
    v.versions[2].majorVersion = 3;
    v.versions[2].minorVersion = 8;
    v.versions[2].type = 'T';
    if (std::shared_ptr<serverSession> s = findSession(wordOf(cid)))
    {
        std::lock_guard<sessionMutex> g(s->lock);
        if (s->alive())
        {
            v.versions[1].majorVersion = (unsigned short)s->majorVersion();
            v.versions[1].minorVersion = (unsigned short)s->minorVersion();
            v.versions[1].type = s->isMariaDB() ? 'A' : 'M';
        }
    }
    if (!data || !datalen || *datalen < 3 * sizeof(btrVersion)) return ST_DATA_BUFFER_SHORT;
    unsigned int n = std::min<unsigned int>(*datalen, sizeof(v));
    memcpy(data, &v, n);
    *datalen = n;
    return ST_OK;
}

QMW_RARE short directoryOp(void* key, unsigned short keylen, unsigned char* cid)
{
    std::shared_ptr<serverSession> s = findSession(wordOf(cid));
    if (!s) return ST_NOT_CONNECTED;
    std::lock_guard<sessionMutex> g(s->lock);
    if (!s->alive()) return s->deadStatus();
    vrelUri u = s->server();
    u.database = s->currentDatabase();
    std::string text = u.display();
    if (!key || keylen == 0) return ST_DATA_BUFFER_SHORT;
    size_t n = std::min<size_t>(text.size(), keylen - 1u);
    memcpy(key, text.data(), n);
    ((char*)key)[n] = 0;
    return ST_OK;
}

// Operations 19 (with the transaction's bias), 20 and 21 (recordLocks.h).
QMW_WAY short transactionOp(int base, int bias, unsigned char* cid)
{
    std::shared_ptr<serverSession> s = findSession(wordOf(cid));
    if (!s) [[unlikely]]
        return ST_NOT_CONNECTED;
    std::lock_guard<sessionMutex> g(s->lock);
    // A snapshot is a transaction of its own: no transaction begins, commits
    // or aborts inside it.
    if (s->snapshotBias >= 0) [[unlikely]]
        return ST_INSIDE_SNAPSHOT;
    if (base == 19)
    {
        if (!s->alive()) [[unlikely]]
            return s->deadStatus();
        return beginTransaction(*s, bias);
    }
    return endTransaction(*s, base == 20);
}

QMW_RARE short stopOp(unsigned char* cid, bool reset)
{
    std::shared_ptr<serverSession> s = findSession(wordOf(cid));
    if (!s) return reset ? ST_OK : ST_NOT_CONNECTED;
    std::unique_lock<sessionMutex> lock(s->lock);
    if (reset)
    {
        // A transaction left open by the handle ends without its changes,
        // and its record locks go; so does an open snapshot. Associates
        // share them with the session: while another client id carries the
        // session, they stay for it.
        if (s->attached > 1) return ST_OK;
        resetLocks(*s);
        abandonSnapshot(*s);
        return ST_OK;
    }
    detach(s, cid);
    return ST_OK;
}

// Operation 96: the server reads its access rights again.
QMW_RARE short aclReloadOp(unsigned char* cid)
{
    std::shared_ptr<serverSession> s = findSession(wordOf(cid));
    if (!s) return ST_NOT_CONNECTED;
    std::lock_guard<sessionMutex> g(s->lock);
    if (!s->alive()) return s->deadStatus();
    return s->execute("FLUSH PRIVILEGES");
}

/* ----- snapshots (operations 88, 89, 93 without a table) ----------------------------------- */

QMW_RARE short snapshotOp(int bias, bool begin, void* data, unsigned int* datalen, unsigned char* cid)
{
    std::shared_ptr<serverSession> s = findSession(wordOf(cid));
    if (!s) return ST_NOT_CONNECTED;
    std::lock_guard<sessionMutex> g(s->lock);
    stampClientId(cid, *s);
    if (!s->alive()) return s->deadStatus();
    return begin ? beginSnapshot(*s, bias, data, datalen) : endSnapshot(*s);
}

QMW_RARE short snapshotGtidOp(void* data, unsigned char* cid)
{
    std::shared_ptr<serverSession> s = findSession(wordOf(cid));
    if (!s) return ST_NOT_CONNECTED;
    std::lock_guard<sessionMutex> g(s->lock);
    const void* a = snapshotGtidAnswer(*s);
    if (!a) return ST_INVALID_OPERATION;
    if (data) *(const void**)data = a;
    return ST_OK;
}

// Calls that change tables or run texts wait for the end of a snapshot.
bool insideSnapshot(unsigned char* cid)
{
    std::shared_ptr<serverSession> s = findSession(wordOf(cid));
    if (!s) return false;
    std::lock_guard<sessionMutex> g(s->lock);
    return s->snapshotBias >= 0;
}

/* ----- administration (operations 94 and 93 on its block) ---------------------------------- */

short adminOp(int op, void* posblk, void* data, unsigned int* datalen, void* key, unsigned short keylen,
              char keynum, unsigned char* cid)
{
    std::shared_ptr<serverSession> s = findSession(wordOf(cid));
    if (!s) return ST_NOT_CONNECTED;
    std::lock_guard<sessionMutex> g(s->lock);
    stampClientId(cid, *s);
    if (op == 93) return adminLongTexts(*s, data);
    return adminRequest(*s, posblk, data, datalen, key, keylen, keynum);
}

/* ----- the call ---------------------------------------------------------------------------- */

// The reads of one record by key or in physical order (get equal, next,
// previous, greater, less, first, last; step first, next, last, previous).
constexpr uint64_t RECORD_READS = 0x3FE0ull | 1ull << 24 | 1ull << 33 | 1ull << 34 | 1ull << 35;

// The table of a single-record call, with its session locked and any kept
// batch of an extended read ended.
inline short settledTableOf(void* posblk, const unsigned char* cid, recordRef& ref)
{
    const short st = recordTableOf(posblk, cid, ref);
    if (st == ST_OK) ref.session->settle();
    return st;
}

// A record read, the call made most often, takes a way of its own: the
// steps the operations on an open table below take for it, with nothing
// of the others' in its code.
QMW_HOT short recordRead(int base, int bias, void* posblk, void* data, unsigned int* datalen, void* key,
                         unsigned short keylen, char keynum, unsigned char* cid)
{
    recordRef ref;
    short st = settledTableOf(posblk, cid, ref);
    if (st) return st;
    openTable& t = *ref.table;
    unsigned int none = 0;
    if (!datalen) datalen = &none;
    // A transaction the server ended on its own answers every call until
    // the client ends it: the locked read asks that first.
    return lockedRead(t, bias, data, datalen, key, keylen,
                      [&] { return t.read(base, data, datalen, key, keylen, keynum); });
}

// An insert, made as often as reads when a table is filled, takes a way of
// its own as well, with the steps of the writes below.
QMW_WAY short recordInsert(void* posblk, void* data, unsigned int* datalen, void* key, unsigned short keylen,
                           char keynum, unsigned char* cid)
{
    recordRef ref;
    short st = settledTableOf(posblk, cid, ref);
    if (st) return st;
    openTable& t = *ref.table;
    unsigned int none = 0;
    if (!datalen) datalen = &none;
    if (ref.session->snapshotBias >= 0) return ST_SNAPSHOT_READ_ONLY;
    // A transaction the server ended on its own answers every call until
    // the client ends it: beforeWrite asks that first.
    st = beforeWrite(t, false);
    if (st) return st;
    return afterWrite(t, false, true, t.insert(data, datalen, key, keylen, keynum));
}

// The operations on an open table other than record reads and inserts.
QMW_WAY short tableOp(int base, int bias, void* posblk, void* data, unsigned int* datalen, void* key,
                      unsigned short keylen, char keynum, unsigned char* cid);

// Operations that open, close or make tables, or reach the session or the
// server, and the administration: each made once in a while. Any other
// operation is one on an open table.
QMW_RARE short sessionOp(unsigned short op, int base, int bias, void* posblk, void* data, unsigned int* datalen,
                         void* key, unsigned short keylen, char keynum, unsigned char* cid)
{
    switch (base)
    {
    case 0: return openOp(posblk, data, datalen, key, keylen, keynum, cid);
    case 1: return closeOp(posblk, keynum, cid);
    case 14: return insideSnapshot(cid) ? ST_SNAPSHOT_READ_ONLY : createOp(data, datalen, key, keylen, keynum, cid);
    case 15: return statOp(posblk, data, datalen, key, keylen, keynum, cid);
    case 18: return directoryOp(key, keylen, cid);
    case 25: return stopOp(cid, false);
    case 26: return versionOp(data, datalen, cid);
    case 28: return stopOp(cid, true);
    case 31:
    case 32:
        if (insideSnapshot(cid)) return ST_SNAPSHOT_READ_ONLY;
        return indexOp(base == 31, posblk, data, datalen, keynum, cid);
    case 96: return aclReloadOp(cid);
    case 29:
    case 30:
        if (insideSnapshot(cid)) return ST_SNAPSHOT_READ_ONLY;
        return ownerOp(base == 29, posblk, data, datalen, keynum, cid);
    case 78: return connectionOp(key, keylen, keynum, cid);
    case 90: return insideSnapshot(cid) ? ST_SNAPSHOT_READ_ONLY : makeSchemaOp(posblk, keynum, cid);
    case 88:
    case 89: return snapshotOp(op - base, base == 88, data, datalen, cid);
    case 93:
        if (!posblk) return snapshotGtidOp(data, cid);
        if (isAdminBlock(posblk)) return adminOp(93, posblk, data, datalen, key, keylen, keynum, cid);
        break;
    case 94: return adminOp(94, posblk, data, datalen, key, keylen, keynum, cid);
    case 97: // reopen after a reconnection: the table's statements follow the
             // session to its new connection by themselves
    {
        tableRef ref;
        short st = tableOf(posblk, cid, ref);
        if (st == ST_OK) return ref.session->alive() ? ST_OK : ref.session->deadStatus();
        // The engine no longer knows the table: open it anew (without its
        // position).
        unsigned char answer[2] = {};
        unsigned int len = sizeof(answer);
        return openOp(posblk, answer, &len, key, keylen, keynum, cid);
    }
    case 98: return sqlTextOp(posblk, data, datalen, key, keylen, keynum, cid);
    default: break;
    }
    return tableOp(base, bias, posblk, data, datalen, key, keylen, keynum, cid);
}

// The bits of the operation codes in ops from from to from + 63.
constexpr uint64_t opBits(std::initializer_list<int> ops, int from)
{
    uint64_t bits = 0;
    for (int o : ops)
        if (o >= from && o < from + 64) bits |= 1ull << (o - from);
    return bits;
}

// The operations on an open table, which go to tableOp at once. Any other
// operation passes sessionOp first, which hands what it does not serve on
// to tableOp: a code missing here only takes the longer way. (93 serves
// both and goes through sessionOp.)
constexpr std::initializer_list<int> TABLE_OPS = {3,  4,  22, 23, 27, 36, 37, 38, 39, 40, 44,
                                                  45, 70, 71, 72, 73, 74, 79, 80, 92, 95};
constexpr uint64_t TABLE_OPS_LOW = opBits(TABLE_OPS, 0);
constexpr uint64_t TABLE_OPS_HIGH = opBits(TABLE_OPS, 64);

QMW_HOT short dispatch(unsigned short op, void* posblk, void* data, unsigned int* datalen, void* key,
                       unsigned short keylen, char keynum, unsigned char* cid)
{
    // Lock biases (multiples of 100) ride on the operation code
    // (recordLocks.h).
    const int base = op % 100;
    const int bias = op - base;
    if (base < 64 && (RECORD_READS >> base & 1)) [[likely]]
        return recordRead(base, bias, posblk, data, datalen, key, keylen, keynum, cid);
    if (base == 2) return recordInsert(posblk, data, datalen, key, keylen, keynum, cid);
    if (base >= 19 && base <= 21) return transactionOp(base, bias, cid);
    if (base < 64 ? TABLE_OPS_LOW >> base & 1 : TABLE_OPS_HIGH >> (base - 64) & 1) [[likely]]
        return tableOp(base, bias, posblk, data, datalen, key, keylen, keynum, cid);
    return sessionOp(op, base, bias, posblk, data, datalen, key, keylen, keynum, cid);
}

QMW_WAY short tableOp(int base, int bias, void* posblk, void* data, unsigned int* datalen, void* key,
                      unsigned short keylen, char keynum, unsigned char* cid)
{
    recordRef ref;
    short st = recordTableOf(posblk, cid, ref);
    if (st) return st;
    openTable& t = *ref.table;
    // Only an extended read may go on with the rows of a kept batch.
    if (base < 36 || base > 39) ref.session->settle();
    unsigned int none = 0;
    if (!datalen) datalen = &none;
    // Record writes: update, delete (by position or key), many records,
    // field texts (inserts took their own way).
    const bool writing = base == 3 || base == 4 || base == 70 || base == 71 || base == 40 || base == 79;
    // A multi-record request refused here is done with: the blob data its
    // records sent ahead must not reach the next request.
    auto refused = [&](short rs) {
        if (base == 40) t.dropRequestBlobRows(data, *datalen);
        return rs;
    };
    if (writing && ref.session->snapshotBias >= 0) return refused(ST_SNAPSHOT_READ_ONLY);
    // A transaction the server ended on its own answers every call until
    // the client ends it. A blob reset only drops what was sent ahead, and
    // the blob answer of the last read belongs to an answer the client was
    // given: they go through.
    const bool blobReset = base == 92 && !data && (unsigned char)keynum != 131;
    st = blobReset || base == 93 ? ST_OK : transactionGone(*ref.session);
    if (st) return refused(st);
    // Bias 100 on a write: the caller's update-conflict check (the stamps
    // of the record's last change are compared too).
    const bool stamps = bias == 100;
    auto write = [&](bool current, auto&& doWrite) {
        short ws = beforeWrite(t, current);
        return ws ? refused(ws) : afterWrite(t, current, false, doWrite());
    };
    switch (base)
    {
    case 3: return write(true, [&] { return t.update(data, datalen, key, keylen, keynum, false, stamps); });
    case 4: return write(true, [&] { return t.remove(key, keylen, keynum, false, stamps, data, *datalen); });
    case 70: return write(false, [&] { return t.update(data, datalen, key, keylen, keynum, true, stamps); });
    case 71: return write(false, [&] { return t.remove(key, keylen, keynum, true, stamps, data, *datalen); });
    case 27: return unlockTable(t);
    case 22: return t.getPosition(data, datalen);
    case 23:
        return lockedRead(t, bias, data, datalen, key, keylen,
                          [&] { return t.readAtPosition(data, datalen, key, keylen, keynum); });
    case 44: return t.readAtPercentage(data, datalen, key, keylen, keynum);
    case 45: return t.getPercentage(data, datalen, keynum);
    case 36:
    case 37:
    case 38:
    case 39:
    case 72:
    case 73:
        return lockedExtendedRead(t, [&] { return t.extendedRead(base, data, datalen, key, keylen, keynum); });
    case 74: return t.prepareRequest(data, datalen, keynum);
    case 95: return t.keyListRead(data, datalen, keynum);
    case 40: return write(false, [&] { return t.insertMany(data, datalen); });
    case 79: return t.storeTexts((const char*)data, *datalen);
    case 80: t.setTimestampMode((unsigned char)keynum); return ST_OK;
    case 92: return t.blobSend(data, *datalen, (unsigned char)keynum == 131);
    case 93:
    {
        const void* a = t.blobReply();
        if (!a) return ST_INVALID_OPERATION;
        if (data) *(const void**)data = a;
        return ST_OK;
    }
    default: return ST_INVALID_OPERATION;
    }
}

} // namespace

void closeAllSessions()
{
    engineState& e = engine();
    std::vector<std::shared_ptr<serverSession>> sessions;
    std::vector<openTable*> tables;
    {
        std::lock_guard<std::mutex> g(e.m);
        for (auto& kv : e.sessions) sessions.push_back(kv.second);
    }
    for (const std::shared_ptr<serverSession>& s : sessions)
    {
        std::lock_guard<sessionMutex> sg(s->lock);
        {
            // A table's statements go before its connection.
            std::lock_guard<std::mutex> g(e.m);
            for (tableSlot& slot : e.slots)
                if (slot.table && slot.table->session == s) slot.table->releaseStatements();
        }
        if (s->alive()) s->dropConnection();
    }
}

} // namespace qmwire

extern "C" {

__attribute__((visibility("default"), hot)) short BTRCALLID(unsigned short op, void* posblk, void* data,
                                                           unsigned int* datalen, void* keybuf,
                                                           unsigned short keylen, char keyNum,
                                                           unsigned char* clientID)
{
    try
    {
        qmwire::engineCallScope call;
        return qmwire::dispatch(op, posblk, data, datalen, keybuf, keylen, keyNum, clientID);
    }
    catch (...)
    {
        // Nothing may leave the engine call; the operation did not happen.
        return qmwire::ST_IO_ERROR;
    }
}

__attribute__((visibility("default"))) void RegisterHaNameResolver(
    zelk::db::protocol::vrel::hostNameResolveFunc func)
{
    qmwire::setHostNameResolver(func);
}

// The process shuts its pools down: every connection of the engine is
// closed (the sessions' calls answer 3106 from then on, and a reconnection
// opens them again).
__attribute__((visibility("default"))) void BeginWinThreadPoolShutdown()
{
    try
    {
        qmwire::closeAllSessions();
    }
    catch (...)
    {
    }
}
}
