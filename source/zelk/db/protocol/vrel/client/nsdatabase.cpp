/*
 * Runs a database handle: it picks an engine entry point, gives the handle a registry number and a
 * client id built from it, and passes the engine calls of its tables on with that id. The
 * constructor must find an entry and a registry slot before vrel() can send anything; vrelEx()
 * adds a reconnect when a call reports a lost connection. Tables sit in a fixed array of slots,
 * which teardown, pointer checks and reopening walk through. Handles on one server connection find
 * each other through the process-wide registry under its mutex, so that a reconnect by one reopens
 * the tables of all. Results are mostly left in m_stat.
 */
#include "nsdatabase.h"
#include <zelk/db/protocol/vrel/hotPath.h>
#include "engineText.h"
#include "nsdatabaseImple.h"
#include "nstable.h"
#include "nstableImple.h"

#include <zelk/rtl/codePage.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/strutil.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace zelk::db::protocol::vrel::client
{

unsigned int nsdatabase::m_execCodepage = rtl::ansiCodePage();

namespace
{

// While this is off, testTablePtr() accepts every pointer without looking at the registry.
std::atomic<bool> g_checkTablePtr{false};

} // namespace

/* ----- binlogPos --------------------------------------------------------------- */

binlogPos::binlogPos() : binlogPosData(), gtid(gtid_buf) {}

// gtid points at this object's own buffer before the assignment runs, so it is never left unset.
binlogPos::binlogPos(const binlogPos& r) : binlogPosData(), gtid(gtid_buf) { *this = r; }

binlogPos& binlogPos::operator=(const binlogPos& r)
{
    if (this == &r) return *this;
    pos = r.pos;
    type = r.type;
    memcpy(filename, r.filename, sizeof(filename));
    memcpy(gtid_buf, r.gtid_buf, sizeof(gtid_buf));
    m_longGtid = r.m_longGtid;
    // gtid is a pointer into the object itself or into the shared string, so it can't simply be
    // copied: r's address would dangle once r is gone. The long text may be pointed at directly,
    // because m_longGtid now holds it too.
    if (r.gtid == r.gtid_buf || !m_longGtid) gtid = gtid_buf;
    else gtid = m_longGtid->c_str();
    return *this;
}

// Null goes back to the empty built-in buffer and drops this object's share of the long text.
void binlogPos::setGtid(const char* text)
{
    if (!text)
    {
        gtid_buf[0] = 0;
        m_longGtid.reset();
        gtid = gtid_buf;
        return;
    }
    setGtid(text, strlen(text));
}

void binlogPos::setGtid(const char* text, size_t len)
{
    // A new string is made each time instead of changing the old one, since copies of this
    // position may still share that and point into it. The new text is complete before the old one
    // is let go, so text may even come from the current gtid.
    m_longGtid = std::make_shared<std::string>(text, len);
    gtid = m_longGtid->c_str();
}

/* ----- lifecycle ----------------------------------------------------------------- */

nsdatabase::nsdatabase() : m_nsimpl(nullptr), m_btrcallid(nullptr), m_stat(0)
{
    // Stays -1 when the local engine was loaded already; then the server entry or the version call
    // below decides about long file names.
    int loaded = -1;
    if (!isLocalEngineLoaded()) loaded = loadEngines();

    engineCallFunc local = getBtrvEntryPoint();
    m_btrcallid = local ? local : getQllmrEntryPoint();
    // Thrown before m_nsimpl is allocated: the destructor does not run for a constructor that
    // throws, so nothing may be owned yet.
    if (!m_btrcallid)
        nstable::throwError(_T("Can't load C Interface library"), 200);

    m_nsimpl = new nsdatabaseImple();

    if (loaded == 2 || getQllmrEntryPoint())
        m_nsimpl->flags |= DBFLAG_LONG_FILENAME;
    else
    {
        // Two or more version records; a major version of 9 or more on the
        // first or the second one means the engine takes long file names.
        // The client id is not written yet: the call goes with a zeroed one.
        btrVersions versions = {};
        unsigned char posblk[POS_BLOCK_SIZE] = {};
        unsigned char zeroId[CLIENT_ID_SIZE] = {};
        unsigned int len = sizeof(versions);
        short st = m_btrcallid(26, posblk, &versions, &len, nullptr, 0, 0, zeroId);
        // Versions 8 and 9 in the two records set the flag, 8 and 8 do not; a failed call leaves
        // it off.
        if (st == 0 && (versions.versions[0].majorVersion >= 9 ||
                        versions.versions[1].majorVersion >= 9))
            m_nsimpl->flags |= DBFLAG_LONG_FILENAME;
    }

    // Number 0 means no slot was given. The object still comes into being, with m_stat -1, and
    // vrel() answers -1 for it, so a creator has to look at the status.
    short number = registerDatabase(this);
    if (number == 0)
    {
        m_stat = -1;
        return;
    }
    m_nsimpl->registryNumber = number;
    m_nsimpl->registryNumberCopy = number;
    // The first four bytes stay zero until the handle is connected; canReconnect() relies on that.
    memset(m_nsimpl->clientID, 0, 12);
    m_nsimpl->clientID[12] = 'G';
    m_nsimpl->clientID[13] = 'X';
    m_nsimpl->clientID[14] = (unsigned char)(number & 0xFF);
    // The registry number goes in low byte first and makes the id differ between handles: number
    // 300 (0x012C) gives 0x2C here and 0x01 in the next byte.
    m_nsimpl->clientID[15] = (unsigned char)((number >> 8) & 0xFF);
    m_nsimpl->uri[0] = 0;
}

// The tables go first, while the handle can still make engine calls, then the engine is told, then
// the registry slot is given up. reset() runs resetTables() a second time, which finds the slots
// already empty. m_nsimpl is needed by all of these steps and goes last.
nsdatabase::~nsdatabase()
{
    if (m_nsimpl)
    {
        dismantle();
        reset();
        unregisterDatabase(m_nsimpl->registryNumberCopy);
    }
    delete m_nsimpl;
    rtl::debugOutput("delete database\n");
}

nsdatabase* nsdatabase::create() { return new nsdatabase(); }

void nsdatabase::addref() { ++m_nsimpl->refCount; }

void nsdatabase::release()
{
    // Tables release the handle while its destructor deletes them. Only the count may fall then;
    // reaching 0 would otherwise delete the object a second time.
    if (m_nsimpl->destroying)
    {
        --m_nsimpl->refCount;
        return;
    }
    if (--m_nsimpl->refCount == 0) delete this;
}

int nsdatabase::refCount() const { return m_nsimpl->refCount; }

// Takes over settings only: tables, client id, registry number and open transactions stay those of
// this handle.
nsdatabase& nsdatabase::operator=(const nsdatabase& r)
{
    if (this == &r) return *this;
    const unsigned char copied = DBFLAG_URI_MODE | DBFLAG_LONG_FILENAME | DBFLAG_ASSOCIATE;
    // The three bits are cleared before they are merged, so a bit that is off in r goes off here
    // too. This comes before setUri(), which reads the long-file-name bit to decide whether a path
    // is shortened.
    m_nsimpl->flags = (unsigned char)((m_nsimpl->flags & ~copied) | (r.m_nsimpl->flags & copied));
    if (r.m_nsimpl->uri[0]) setUri(r.m_nsimpl->uri);
    else m_nsimpl->uri[0] = 0;
    m_btrcallid = r.m_btrcallid;
    m_nsimpl->lockWaitCount = r.m_nsimpl->lockWaitCount;
    m_nsimpl->lockWaitTime = r.m_nsimpl->lockWaitTime;
    return *this;
}

nsdatabase* nsdatabase::clone() const
{
    // The constructor gives the clone a registry number and client id of its own; it starts
    // without tables.
    nsdatabase* p = new nsdatabase();
    *p = *this;
    return p;
}

void nsdatabase::dismantle()
{
    m_nsimpl->destroying = true;
    resetTables();
}

bool nsdatabase::isDismantling() const { return m_nsimpl->destroying; }

void nsdatabase::resetTables()
{
    if (m_nsimpl->snapShotCount)
    {
        // The count is cut to 1 so that this single call meets the last level, however deep the
        // snapshots were nested.
        m_nsimpl->snapShotCount = 1;
        endSnapshot();
    }
    // Work that was never committed is rolled back, not committed.
    if (m_nsimpl->trnCount > 0) abortTrn();

    // The tables release this handle as they go; the extra reference keeps
    // it alive until the loop is done.
    ++m_nsimpl->refCount;
    for (int i = 0; i < maxtables; ++i)
    {
        nstable* t = m_nsimpl->tables[i];
        if (!t) continue;
        // The slot is emptied before the table goes, so an unregisterTable() for it finds nothing
        // and does not lower openTableCount; reset() zeroes that count. A shared table only loses
        // its slot here and is not deleted.
        m_nsimpl->tables[i] = nullptr;
        if (!t->isShared()) delete t;
    }
    // Lowered directly, not through release(), which could delete the handle in the middle of this
    // method.
    --m_nsimpl->refCount;
}

// Brings the handle back to its starting settings after closing its tables. m_stat takes the
// result of the second engine call only, with 3110 counted as success.
void nsdatabase::reset()
{
    resetTables();
    m_nsimpl->lockWaitCount = 10;
    m_nsimpl->lockWaitTime = 100;
    m_nsimpl->openTableCount = 0;
    m_nsimpl->uri[0] = 0;
    if (m_btrcallid && m_nsimpl->registryNumber)
    {
        unsigned int len = 0;
        vrel(28, nullptr, nullptr, &len, nullptr, 0, 0);
        len = 0;
        short st = vrel(25, nullptr, nullptr, &len, nullptr, 0, 0);
        m_stat = st == 3110 ? 0 : st;
    }
    // Only after the two calls above, which must reach the engine the handle was using; a handle
    // that had switched to the server entry returns to the local one if there is one.
    if (engineCallFunc local = getBtrvEntryPoint()) m_btrcallid = local;
}

/* ----- identity and settings -------------------------------------------------------- */

unsigned char* nsdatabase::clientID() const { return m_nsimpl->clientID; }

short nsdatabase::registryNumber() const { return m_nsimpl->registryNumber; }

const _TCHAR* nsdatabase::uri() const { return m_nsimpl->uri; }

short nsdatabase::openTableCount() const { return m_nsimpl->openTableCount; }

// Stores the name in either case; false says only that it is a plain path and no such file exists.
// Null counts as an empty name.
bool nsdatabase::setUri(const _TCHAR* uri)
{
    if (!uri) uri = _T("");
    // A URI, or a path for an engine that takes long names, is kept as given. Other paths are made
    // absolute and then short.
    if (useLongFilename() || isUriText(uri))
        rtl::tcscpy_s(m_nsimpl->uri, MAX_URI_LEN, uri);
    else
    {
        _tstring full = fromPlatformPath(rtl::shortPathName(rtl::fullPathName(platformPath(uri))));
        rtl::tcscpy_s(m_nsimpl->uri, MAX_URI_LEN, full.c_str());
    }
    if (rtl::tcsstr(m_nsimpl->uri, _T("btrv://")) || rtl::tcsstr(m_nsimpl->uri, _T("vrel://")))
        m_nsimpl->flags |= DBFLAG_URI_MODE;
    else if (!rtl::fileExists(platformPath(m_nsimpl->uri)))
        return false;
    return true;
}

bool nsdatabase::isQuillomarUri(const _TCHAR* uri)
{
    return uri && rtl::tcsstr(uri, _T("vrel://")) != nullptr;
}

VREL_HOT bool nsdatabase::isUseQuillomar() const
{
    // A handle's entry can only equal a server entry that was already found,
    // so no load is tried here (this runs on every update and delete).
    return m_btrcallid != nullptr && m_btrcallid == peekQllmrEntryPoint();
}

// Moves the handle to the server entry and turns its lock waits off. When there is no such entry
// the handle is left with none, so later vrel() calls give 20 as well.
bool nsdatabase::setUseQuillomar()
{
    m_btrcallid = getQllmrEntryPoint();
    if (!m_btrcallid)
    {
        m_stat = 20;
        return false;
    }
    m_nsimpl->flags |= DBFLAG_URI_MODE;
    m_nsimpl->lockWaitCount = 0;
    m_nsimpl->lockWaitTime = 0;
    return true;
}

namespace
{
inline void setFlag(unsigned char& flags, unsigned char bit, bool v)
{
    // The cast is needed because ~ works on an int: flags 0x0B without bit 0x02 becomes 0x09.
    if (v) flags |= bit;
    else flags &= (unsigned char)~bit;
}
} // namespace

bool nsdatabase::uriMode() const { return (m_nsimpl->flags & DBFLAG_URI_MODE) != 0; }
bool nsdatabase::useLongFilename() const { return (m_nsimpl->flags & DBFLAG_LONG_FILENAME) != 0; }
void nsdatabase::setUseLongFilename(bool v) { setFlag(m_nsimpl->flags, DBFLAG_LONG_FILENAME, v); }
bool nsdatabase::localSharing() const { return (m_nsimpl->flags & DBFLAG_LOCAL_SHARING) != 0; }
void nsdatabase::setLocalSharing(bool v) { setFlag(m_nsimpl->flags, DBFLAG_LOCAL_SHARING, v); }
bool nsdatabase::isTestPtrIgnore() const { return (m_nsimpl->flags & DBFLAG_IGNORE_TESTPTR) != 0; }
// Works once: testTablePtr() clears the mark when it meets it.
void nsdatabase::setTestPtrIgnore(bool v) { setFlag(m_nsimpl->flags, DBFLAG_IGNORE_TESTPTR, v); }
bool nsdatabase::isReconnected() const { return (m_nsimpl->flags & DBFLAG_RECONNECTED) != 0; }
bool nsdatabase::isAssociate() const { return (m_nsimpl->flags & DBFLAG_ASSOCIATE) != 0; }
void nsdatabase::setAssociate() { m_nsimpl->flags |= DBFLAG_ASSOCIATE; }

// connect() and disconnect() ask this first, so an associate handle gets status 41 and leaves the
// connection it shares alone.
VREL_HOT bool nsdatabase::checkAssociate()
{
    if (!isAssociate()) return true;
    m_stat = 41;
    return false;
}

short nsdatabase::lockWaitCount() const { return m_nsimpl->lockWaitCount; }
void nsdatabase::setLockWaitCount(short v) { m_nsimpl->lockWaitCount = v; }
short nsdatabase::lockWaitTime() const { return m_nsimpl->lockWaitTime; }
void nsdatabase::setLockWaitTime(short v) { m_nsimpl->lockWaitTime = v; }

void nsdatabase::setExecCodePage(unsigned int codepage) { m_execCodepage = codepage; }
unsigned int nsdatabase::execCodePage() { return m_execCodepage; }

winThreadPoolShutdownFunc nsdatabase::getWinTPoolShutdownFunc()
{
    return getWinThreadPoolShutdownFunc();
}

bool nsdatabase::enableAutoReconnect() { return g_enableAutoReconnect; }
void nsdatabase::setEnableAutoReconnect(bool v) { g_enableAutoReconnect = v; }

// Also sets automatic reconnecting for the whole process: on with a function, off with null.
// Without the library entry nothing changes.
bool nsdatabase::registerHaNameResolver(hostNameResolveFunc func)
{
    registerHaNameResolverFunc reg = getRegisterHaNameResolverFunc();
    if (!reg) return false;
    reg(func);
    g_enableAutoReconnect = func != nullptr;
    return true;
}

/* ----- default virtual operations ------------------------------------------------------ */

bool nsdatabase::doReopenDatabaseSchema() { return true; }

void* nsdatabase::getExtendBufferForOpen(unsigned int& size)
{
    size = 0;
    return nullptr;
}

bool nsdatabase::isOpened() const { return false; }

/* ----- table slots ----------------------------------------------------------------------- */

nstable** nsdatabase::tables() const { return m_nsimpl->tables; }

// Takes the first free slot; false, with the count unchanged, when all are taken. A table should
// be registered once, since unregisterTable() frees just the first slot that holds it.
bool nsdatabase::registerTable(nstable* table)
{
    for (int i = 0; i < maxtables; ++i)
    {
        if (m_nsimpl->tables[i]) continue;
        m_nsimpl->tables[i] = table;
        ++m_nsimpl->openTableCount;
        return true;
    }
    return false;
}

// Copies the position block, because the table that owned it may be gone when the close is finally
// sent.
void nsdatabase::closeLater(const unsigned char* posblk)
{
    std::array<unsigned char, POS_BLOCK_SIZE> block;
    memcpy(block.data(), posblk, POS_BLOCK_SIZE);
    m_nsimpl->closeLater.push_back(block);
}

VREL_HOT void nsdatabase::closeWaitingTables()
{
    if (m_nsimpl->trnCount > 0 || m_nsimpl->snapShotCount > 0 || m_nsimpl->closeLater.empty()) [[likely]]
        return;
    closeTablesKept();
}

VREL_RARE void nsdatabase::closeTablesKept()
{
    std::vector<std::array<unsigned char, POS_BLOCK_SIZE>> blocks;
    // The list is emptied before the calls go out, so each block is closed once.
    blocks.swap(m_nsimpl->closeLater);
    // The handle's status stays the one of the call that ended the
    // transaction or snapshot.
    for (auto& b : blocks)
    {
        unsigned int len = 0;
        // The result is dropped on purpose and m_stat is not touched.
        vrel(1, b.data(), nullptr, &len, nullptr, 0, 0);
    }
}

void nsdatabase::unregisterTable(nstable* table)
{
    for (int i = 0; i < maxtables; ++i)
    {
        if (m_nsimpl->tables[i] != table) continue;
        m_nsimpl->tables[i] = nullptr;
        --m_nsimpl->openTableCount;
        return;
    }
}

// Compares addresses and never follows the pointer, so it can be asked about a table that has been
// deleted.
bool nsdatabase::findTable(nstable* table) const
{
    for (int i = 0; i < maxtables; ++i)
        if (m_nsimpl->tables[i] == table) return true;
    return false;
}

void nsdatabase::setCheckTablePtr(bool v) { g_checkTablePtr.store(v); }

// Searches the slots of every registered handle, under the registry lock so that handles can't
// come or go meanwhile.
bool nsdatabase::testTablePtr(nstable* table)
{
    if (!g_checkTablePtr.load()) return true;
    boost::mutex::scoped_lock lock(registryMutex());
    nsdatabase** slots = databaseRegistry();
    int high = registryHighWaterLocked();
    for (int i = 0; i <= high && i < MAX_DATABASE_REGISTRY; ++i)
    {
        nsdatabase* db = slots[i];
        if (!db || !db->findTable(table)) continue;
        // The owner asked for one refusal: the table exists, but this test fails and the next one
        // is normal again.
        if (db->isTestPtrIgnore())
        {
            db->setTestPtrIgnore(false);
            return false;
        }
        return true;
    }
    return false;
}

/* ----- raw engine calls ---------------------------------------------------------------------- */

VREL_HOT short nsdatabase::vrel(unsigned short op, void* posblk, void* data, unsigned int* datalen,
                                void* key, unsigned short keylen, char keynum)
{
    if (!m_btrcallid) return 20;
    // A handle without a registry slot has no client id to send.
    if (m_nsimpl->registryNumber == 0) return -1;
    // Stands in for a missing length, so the engine gets a valid pointer to 0 instead of null.
    unsigned int none = 0;
    return m_btrcallid(op, posblk, data, datalen ? datalen : &none, key, keylen, keynum,
                       m_nsimpl->clientID);
}

// Returns the status of the first call even when the reconnect succeeded: the operation is not
// repeated, so the caller has to do that.
VREL_HOT short nsdatabase::vrelEx(unsigned short op, void* posblk, void* data, unsigned int* datalen,
                                  void* key, unsigned short keylen, char keynum)
{
    short st = vrel(op, posblk, data, datalen, key, keylen, keynum);
    if (st != 0) [[unlikely]]
        reconnectCheck(st);
    return st;
}

VREL_RARE void nsdatabase::reconnectCheck(short st)
{
    if (st == 0 || !g_enableAutoReconnect || !isLostConnection(st)) return;
    reconnect();
    // reconnect() writes its own result to m_stat; the lost-connection status is put back so that
    // the caller still sees why its call failed.
    m_stat = st;
}

/* ----- connections ------------------------------------------------------------------------------ */

bool nsdatabase::connect(const _TCHAR* uri, bool newConnection)
{
    if (!checkAssociate()) return false;
    if (isOpened())
    {
        m_stat = -17;
        return false;
    }
    if (isQuillomarUri(uri))
    {
        if (!setUseQuillomar()) return false;
    }
    else if (!isUriText(uri))
    {
        m_stat = 0;
        return true;
    }
    // Asked only now, since setUseQuillomar() above may have changed the entry; it decides the
    // text conversion and whether a new connection can be requested.
    bool server = isUseQuillomar();
    char key[MAX_URI_LEN];
    int n = convertForEngine(key, sizeof(key), uri, server);
    if (n < 0)
    {
        m_stat = STATUS_INVALID_NAME;
        return false;
    }
    unsigned int len = 0;
    // The key length counts the closing zero: a converted URI of 20 bytes is sent with 21.
    m_stat = vrel(78, nullptr, nullptr, &len, key, (unsigned short)(n + 1),
                  (char)(server && newConnection ? 3 : 0));
    return m_stat == 0;
}

bool nsdatabase::disconnect(const _TCHAR* uri)
{
    if (!checkAssociate()) return false;
    if (!uri) uri = _T("");
    if (!uri[0] || isQuillomarUri(uri))
        if (!setUseQuillomar()) return false;
    // The key is the URI as the interface holds it, with its length in
    // characters.
    size_t chars = rtl::tcslen(uri) + 1;
    unsigned int len = 0;
    // The length is capped because it travels as 16 bits: 70000 would otherwise wrap round to
    // 4464.
    m_stat = vrel(78, nullptr, nullptr, &len, (void*)uri,
                  (unsigned short)std::min<size_t>(chars, 0xFFFF), 1);
    return m_stat == 0;
}

bool nsdatabase::disconnectForReconnectTest()
{
    if (!isUseQuillomar()) return false;
    unsigned int len = 0;
    m_stat = vrel(78, nullptr, nullptr, &len, nullptr, 0, 5);
    return m_stat == 0;
}

// The handles on one server connection: the same engine and the same first
// word of the client id (this handle among them).
bool nsdatabase::sharesConnectionWith(const nsdatabase* db) const
{
    // Only four bytes are compared, as the last two hold each handle's own registry number and
    // would make every pair differ.
    return db && db->m_btrcallid == m_btrcallid && memcmp(db->m_nsimpl->clientID, m_nsimpl->clientID, 4) == 0;
}

bool nsdatabase::canReconnect() const
{
    if (!isUseQuillomar() || m_nsimpl->trnCount > 0 || m_nsimpl->snapShotCount > 0) return false;
    // The handles on this server connection (its associates) share its
    // transaction and snapshot. While one of them has one open, the
    // connection is not made again: that one's transaction or snapshot went
    // with the connection, and its calls would go on outside it.
    static const unsigned char unconnected[4] = {};
    // The ids of all unconnected handles start with the same zeros, so the search below would take
    // strangers for associates.
    if (memcmp(m_nsimpl->clientID, unconnected, 4) == 0) return true;
    boost::mutex::scoped_lock lock(registryMutex());
    nsdatabase** slots = databaseRegistry();
    const int high = registryHighWaterLocked();
    for (int i = 0; i <= high && i < MAX_DATABASE_REGISTRY; ++i)
    {
        const nsdatabase* db = slots[i];
        if (db == this || !sharesConnectionWith(db)) continue;
        if (db->m_nsimpl->trnCount > 0 || db->m_nsimpl->snapShotCount > 0) return false;
    }
    return true;
}

// Connects again with the stored URI, then reopens tables for this handle and its associates. It
// stops at the first handle that fails; that failure's status is in that handle's own m_stat.
bool nsdatabase::reconnect()
{
    if (!canReconnect()) return false;
    char key[MAX_URI_LEN];
    int n = convertForEngine(key, sizeof(key), m_nsimpl->uri, true);
    if (n < 0)
    {
        m_stat = STATUS_INVALID_NAME;
        return false;
    }
    unsigned int len = 0;
    m_stat = vrel(78, nullptr, nullptr, &len, key, (unsigned short)(n + 1), 4);
    if (m_stat) return false;

    // Every handle on this server connection reopens its tables.
    boost::mutex::scoped_lock lock(registryMutex());
    nsdatabase** slots = databaseRegistry();
    for (int i = 0; i < MAX_DATABASE_REGISTRY; ++i)
    {
        nsdatabase* db = slots[i];
        if (!sharesConnectionWith(db)) continue;
        if (!db->doReopenTables()) return false;
    }
    return true;
}

// The schema comes before the tables. m_stat is cleared first because doReconnect() reports
// through it, and the first failure ends the loop with the remaining tables not reopened.
bool nsdatabase::doReopenTables()
{
    m_nsimpl->flags |= DBFLAG_RECONNECTED;
    m_stat = 0;
    if (!doReopenDatabaseSchema()) return false;
    for (int i = 0; i < maxtables; ++i)
    {
        nstable* t = m_nsimpl->tables[i];
        if (!t || !t->isOpen()) continue;
        doReconnect(t);
        if (m_stat) return false;
    }
    return m_stat == 0;
}

// Reopens one table in its existing position block, so the table object stays valid for its users.
// It calls vrel() and not vrelEx(), whose reconnect check could come back to the registry mutex
// that reconnect() holds.
void nsdatabase::doReconnect(nstable* t)
{
    nstableImple* ti = t->m_impl;
    unsigned char* pb = ti->posblk;

    // Byte 0: the current key number; then the length-prefixed block the
    // engine keeps at byte 13 of the position block, never read past the
    // end of the block.
    const size_t blockAt = 13;
    // The length byte itself is counted too: a stored length of 20 means 21 bytes to copy.
    size_t n = (size_t)pb[blockAt] + 1;
    if (n > POS_BLOCK_SIZE - blockAt) n = POS_BLOCK_SIZE - blockAt;
    // At least the table's record buffer length, and more if the key number and the block need it.
    size_t size = std::max<size_t>(t->m_buflen, 1 + n);
    std::vector<unsigned char> buf(size, 0);
    buf[0] = (unsigned char)t->m_keynum;
    memcpy(buf.data() + 1, pb + blockAt, n);

    char key[MAX_URI_LEN];
    int kl = convertForEngine(key, sizeof(key), ti->uri, true);
    if (kl < 0)
    {
        m_stat = STATUS_INVALID_NAME;
        return;
    }
    unsigned int len = (unsigned int)size;
    // Byte 12 of the position block chooses between the two open operations; zero takes 97.
    m_stat = vrel(pb[12] ? 297 : 97, pb, buf.data(), &len, key, (unsigned short)(kl + 1),
                  ti->mode);
}

/* ----- status texts --------------------------------------------------------------------------------- */

short nsdatabase::vrelErr(rtl::HWND hwnd, _TCHAR* out)
{
    return nstable::vrelErr(hwnd, m_stat, _T("Engin"), out);
}

_TCHAR* nsdatabase::statMsg(_TCHAR* out)
{
    // Emptied first, so the caller never reads old text should no message be written.
    if (out) out[0] = 0;
    nstable::vrelErr(nullptr, m_stat, _T("Engin"), out);
    return out;
}

} // namespace zelk::db::protocol::vrel::client
