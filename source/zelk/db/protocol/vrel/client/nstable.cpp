// The record call road and the lifecycle of a table handle.

#include "nstable.h"
#include <zelk/db/protocol/vrel/hotPath.h>
#include "bulkInsert.h"
#include "engineText.h"
#include "nsdatabaseImple.h"
#include "nstableImple.h"

#include <zelk/rtl/strutil.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <unordered_map>

namespace zelk::db::protocol::vrel::client
{

namespace
{

// The table objects that exist, each with its serial number (one of its
// own for the process's life: a later table may take a destroyed one's
// address, never its number), so that test() can answer for a pointer to a
// destroyed table without reading its memory. Never freed: tables held by
// static objects may go after the end of main.
std::mutex& liveTablesMutex()
{
    static std::mutex* m = new std::mutex();
    return *m;
}
std::unordered_map<const nstable*, unsigned long long>& liveTables()
{
    static auto* s = new std::unordered_map<const nstable*, unsigned long long>();
    return *s;
}
unsigned long long g_lastTableSerial = 0;

// The data of an open without an extended buffer.
const int OWNER_NAME_BUFFER = 12;

// What the call road needs to know of an operation (op % 100), looked up
// once per call.
enum : unsigned char
{
    OP_RECORD_READ = 1,
    // Besides the record reads, the operations whose outcome cannot have
    // changed data: after a reconnection they are sent again. A write lost
    // with its connection may have been stored all the same, so it is never
    // sent twice; its caller gets the connection failure. A write the
    // engine had no connection for (3110) was not sent at all, and goes
    // again.
    OP_CHANGES_NO_DATA = 2,
    // Repeatable operations whose data buffer carries a request in; the
    // others only receive their answer there.
    OP_CARRIES_REQUEST = 4,
};

// The operations of a kind as bits of two words (operations 0-63 and
// 64-99): looking a kind up reads no table from memory.
struct opSet
{
    uint64_t low = 0, high = 0;
    constexpr opSet(std::initializer_list<int> ops)
    {
        for (int b : ops)
        {
            if (b < 64) low |= 1ull << b;
            else high |= 1ull << (b - 64);
        }
    }
    constexpr bool has(unsigned int b) const { return ((b < 64 ? low >> b : high >> (b - 64)) & 1) != 0; }
};

constexpr opSet READS{5, 6, 7, 8, 9, 10, 11, 12, 13, 23, 24, 33, 34, 35, 36, 37, 38, 39, 44, 72, 73, 95};
// open, close, statistics, position, version, percentage of a position,
// prepare a filter, blob header of the last answer, SQL text
constexpr opSet NO_DATA_CHANGES{0, 1, 15, 22, 26, 45, 74, 93, 98};
constexpr opSet CARRY_REQUESTS{0, 15, 23, 36, 37, 38, 39, 44, 45, 72, 73, 74, 95};

inline unsigned char opKind(unsigned short op)
{
    const unsigned int b = op % 100;
    return (unsigned char)((READS.has(b) ? OP_RECORD_READ : 0) | (NO_DATA_CHANGES.has(b) ? OP_CHANGES_NO_DATA : 0) |
                           (CARRY_REQUESTS.has(b) ? OP_CARRIES_REQUEST : 0));
}

} // namespace

/* ----- lifecycle --------------------------------------------------------------- */

nstable::nstable(nsdatabase* pbe)
    : m_impl(new nstableImple()), m_pdata(nullptr), m_keybuf(nullptr), m_buflen(0), m_datalen(0),
      m_op(0), m_keybuflen(0), m_keylen(0), m_stat(0), m_keynum(0),
      m_accessRights(rightRead | rightUpdate | rightInsert | rightDelete)
{
    {
        std::lock_guard<std::mutex> lock(liveTablesMutex());
        liveTables()[this] = ++g_lastTableSerial;
    }
    // A table that finds no free slot keeps no reference to the handle; its
    // open answers -16.
    if (pbe && pbe->registerTable(this))
    {
        m_impl->database = pbe;
        pbe->addref();
    }
    else
        m_stat = -16;
}

nstable::~nstable()
{
    delete m_impl->bulk;
    m_impl->bulk = nullptr;
    closeOnDestruction();
    nsdatabase* db = m_impl->database;
    if (db && !m_impl->shared)
    {
        db->unregisterTable(this);
        db->release();
    }
    {
        std::lock_guard<std::mutex> lock(liveTablesMutex());
        liveTables().erase(this);
    }
    delete m_impl;
    m_impl = nullptr;
}

void nstable::detachDatabase()
{
    if (!m_impl->shared) return;
    nstable::doClose();
    m_impl->open = false;
    m_impl->database = nullptr;
}

bool nstable::test(nstable* table)
{
    const void* impl = nullptr;
    bool live;
    {
        std::lock_guard<std::mutex> lock(liveTablesMutex());
        live = table && liveTables().count(table) != 0;
        if (live) impl = table->m_impl;
    }
    char text[64];
    snprintf(text, sizeof(text), "test(%p) = %p\n", (const void*)table, impl);
    rtl::debugOutput(text);
    return live;
}

unsigned long long nstable::serialOf(const nstable* table)
{
    std::lock_guard<std::mutex> lock(liveTablesMutex());
    const auto it = table ? liveTables().find(table) : liveTables().end();
    return it == liveTables().end() ? 0 : it->second;
}

void nstable::addref() { ++m_impl->refCount; }

void nstable::release()
{
    if (!test(this)) return;
    try
    {
        if (--m_impl->refCount == 0) delete this;
    }
    catch (...)
    {
    }
}

int nstable::refCount() const { return m_impl->refCount; }

void nstable::destroy()
{
    if (!test(this)) return;
    if (!m_impl->shared) delete this;
}

void nstable::setShared()
{
    if (m_impl->shared) return;
    m_impl->shared = true;
    if (m_impl->database) m_impl->database->unregisterTable(this);
}

bool nstable::isShared() const { return m_impl->shared; }

/* ----- accessors ----------------------------------------------------------------- */

const _TCHAR* nstable::uri() const { return m_impl->uri; }
unsigned char* nstable::posblk() const { return m_impl->posblk; }
VREL_HOT nsdatabase* nstable::nsdb() const { return m_impl->database; }

VREL_HOT bool nstable::isUseQuillomar() const
{
    return m_impl->database && m_impl->database->isUseQuillomar();
}

VREL_HOT short nstable::tableid() const { return m_impl->tableid; }
void nstable::setTableid(short v) { m_impl->tableid = v; }
char nstable::mode() const { return m_impl->mode; }
void nstable::setMode(char v) { m_impl->mode = v; }
bool nstable::isOpen() const { return m_impl->open; }
void nstable::setIsOpen(bool v) { m_impl->open = v; }

bool nstable::setUpdateConflictCheck(bool v)
{
    m_impl->conflictCheck = v;
    return getUpdateStampEnable();
}

bool nstable::updateConflictCheck() const { return m_impl->conflictCheck; }
unsigned short nstable::bookmarkLen() const { return m_impl->bookmarkLen; }

void nstable::setBookmarkLen(unsigned short len)
{
    m_impl->bookmarkLen = len > sizeof(BOOKMARK::val) ? (unsigned short)sizeof(BOOKMARK::val) : len;
}

void nstable::refuseWrite(short st)
{
    if (!m_impl->writeRefused) m_impl->writeRefused = st;
}

bulkInsert* nstable::bulkIns() const { return m_impl->bulk; }

void nstable::setReadObserver(readObserverFunc f) { m_impl->readObserver = f; }
void nstable::setBufferMovedObserver(bufferMovedFunc f) { m_impl->bufferMoved = f; }

VREL_HOT bool nstable::isRecordRead(unsigned short op) { return (opKind(op) & OP_RECORD_READ) != 0; }

/* ----- default hooks --------------------------------------------------------------- */

// The record tables override the hooks a record call runs; the defaults
// serve the catalogue and the administration tables. Kept cold, so that a
// hot caller's guess at them (a compare and a direct call) stays out of
// its common path.

bool nstable::isUniqeKey(char) { return false; }

VREL_RARE int nstable::onInsertBefore()
{
    writeRecordData();
    return 0;
}

VREL_RARE void nstable::onInsertAfter(int)
{
    if (m_stat == 0) onReadAfter();
}

bool nstable::onUpdateCheck(eUpdateType) { return true; }

int nstable::onUpdateBefore()
{
    writeRecordData();
    return 0;
}

void nstable::onUpdateAfter(int) {}
bool nstable::onDeleteCheck(bool) { return true; }
VREL_RARE unsigned short nstable::writeKeyData() { return 0; }
VREL_RARE unsigned int nstable::doGetWriteImageLen() { return m_buflen; }
int64_t nstable::getUpdateStampValue() const { return 0; }
bool nstable::getUpdateStampEnable() const { return false; }

/* ----- the call road ------------------------------------------------------------------ */

// One attempt of the call; false (the status set) when it cannot be made.
inline __attribute__((always_inline)) bool nstable::callEngine(unsigned short op, unsigned int sentLen)
{
    nsdatabase* db = m_impl->database;
    nsdatabaseImple* dbi = db->m_nsimpl;
    if (op != 0 && !m_impl->open) [[unlikely]]
    {
        m_stat = -3;
        return false;
    }
    if (op == 1 && dbi->trnCount > 0) [[unlikely]]
    {
        m_stat = -4;
        return false;
    }
    engineCallFunc call = db->m_btrcallid;
    if (!call) [[unlikely]]
    {
        m_stat = 20;
        return false;
    }
    if (dbi->registryNumber == 0) [[unlikely]]
    {
        m_stat = -1;
        return false;
    }
    m_datalen = sentLen;
    m_stat = call(op, m_impl->posblk, m_pdata, &m_datalen, m_keybuf, m_keylen, m_keynum, dbi->clientID);
    return true;
}

VREL_HOT void nstable::vrel(unsigned short op)
{
    m_op = op;
    if (op > 4 && !(m_accessRights & rightRead)) [[unlikely]]
    {
        m_stat = -7;
        return;
    }
    if (!m_impl->database) [[unlikely]]
    {
        m_stat = -16;
        return;
    }
    if (m_impl->readObserver || g_enableAutoReconnect) [[unlikely]]
        beforeCall(op);
    const unsigned int sentLen = m_datalen;
    if (!callEngine(op, sentLen)) return;
    if (m_stat == 84 || m_stat == 85 || (g_enableAutoReconnect && isLostConnection(m_stat))) [[unlikely]]
        callAgain(op, sentLen);
}

VREL_RARE void nstable::beforeCall(unsigned short op)
{
    const unsigned char kind = opKind(op);
    if (m_impl->readObserver && (kind & OP_RECORD_READ)) m_impl->readObserver(this);
    // What is sent again after a reconnection: the engine may have written
    // its answer (or part of it) over the request before it lost the
    // connection.
    const bool repeatable = (kind & (OP_RECORD_READ | OP_CHANGES_NO_DATA)) != 0;
    if (repeatable && g_enableAutoReconnect)
    {
        const unsigned char* d = (const unsigned char*)m_pdata;
        if (d && (kind & OP_CARRIES_REQUEST)) m_impl->sentData.assign(d, d + m_datalen);
        else m_impl->sentData.clear();
        const unsigned char* k = (const unsigned char*)m_keybuf;
        if (k) m_impl->sentKey.assign(k, k + m_keylen);
        else m_impl->sentKey.clear();
    }
}

// The engine asked for a wait (a lock) or lost its connection: the call is
// made again, as often as the handle allows.
VREL_RARE void nstable::callAgain(unsigned short op, unsigned int sentLen)
{
    nsdatabase* db = m_impl->database;
    nsdatabaseImple* dbi = db->m_nsimpl;
    const bool repeatable = (opKind(op) & (OP_RECORD_READ | OP_CHANGES_NO_DATA)) != 0;
    int reconnects = 0;
    for (int i = 0;; ++i)
    {
        if (m_stat == 84 || m_stat == 85)
        {
            // The wait time is read anew: a handle may be changed meanwhile.
            if (dbi->lockWaitTime > 0) rtl::sleepMs((unsigned int)dbi->lockWaitTime);
        }
        else if (!g_enableAutoReconnect || !isLostConnection(m_stat))
            return;
        else
        {
            // A server that keeps failing after a few reconnections gets no
            // more: the connection failure is the answer. A reconnection
            // whose own connection fails (not made, or ended from outside as
            // well) counts as one and is made again.
            if (reconnects == MAX_RECONNECTS_PER_CALL) return;
            ++reconnects;
            const short lost = m_stat;
            bool made = db->reconnect();
            while (!made && reconnects < MAX_RECONNECTS_PER_CALL && db->canReconnect() &&
                   isLostConnection(db->stat()))
            {
                ++reconnects;
                made = db->reconnect();
            }
            if (!made) return;
            // The connection is made again, so that the application can go
            // on. A write the engine never sent goes on the new connection;
            // one that may have been stored is never sent twice.
            if (!repeatable && !isNeverSent(lost))
            {
                m_stat = lost;
                return;
            }
            // A write the engine never sent left its buffers alone.
            if (repeatable)
            {
                if (!m_impl->sentData.empty()) memcpy(m_pdata, m_impl->sentData.data(), m_impl->sentData.size());
                if (!m_impl->sentKey.empty()) memcpy(m_keybuf, m_impl->sentKey.data(), m_impl->sentKey.size());
            }
            m_stat = 3800;
            i = -1;
        }
        if (i >= 0 && i >= dbi->lockWaitCount) return;
        if (!callEngine(op, sentLen)) return;
    }
}

/* ----- reads ------------------------------------------------------------------------------ */

#define READ_WITH_KEYBUF(name, code)                                                            \
    VREL_HOT void nstable::name(unsigned short lockBias)                                        \
    {                                                                                           \
        m_datalen = m_buflen;                                                                   \
        m_keylen = m_keybuflen;                                                                 \
        vrel((unsigned short)(code + lockBias));                                                \
        if (m_stat == 0) onReadAfter();                                                         \
    }

#define READ_STEP(name, code)                                                                   \
    VREL_HOT void nstable::name(unsigned short lockBias)                                        \
    {                                                                                           \
        m_datalen = m_buflen;                                                                   \
        vrel((unsigned short)(code + lockBias));                                                \
        if (m_stat == 0) onReadAfter();                                                         \
    }

READ_WITH_KEYBUF(seekFirst, 12)
READ_WITH_KEYBUF(seekLast, 13)
READ_WITH_KEYBUF(seekNext, 6)
READ_WITH_KEYBUF(seekPrev, 7)
READ_STEP(stepFirst, 33)
READ_STEP(stepLast, 34)
READ_STEP(stepNext, 24)
READ_STEP(stepPrev, 35)

#undef READ_WITH_KEYBUF
#undef READ_STEP

VREL_HOT void nstable::seek(unsigned short lockBias)
{
    m_datalen = m_buflen;
    m_keylen = writeKeyData();
    vrel((unsigned short)(5 + lockBias));
    if (m_stat == 0) onReadAfter();
}

void nstable::seekGreater(bool orEqual, unsigned short lockBias)
{
    m_datalen = m_buflen;
    m_keylen = writeKeyData();
    vrel((unsigned short)((orEqual ? 9 : 8) + lockBias));
    if (m_stat == 0) onReadAfter();
}

void nstable::seekLessThan(bool orEqual, unsigned short lockBias)
{
    m_datalen = m_buflen;
    m_keylen = writeKeyData();
    vrel((unsigned short)((orEqual ? 11 : 10) + lockBias));
    if (m_stat == 0) onReadAfter();
}

/* ----- open and close --------------------------------------------------------------------- */

void nstable::doOpen(const _TCHAR* uri, char mode, const _TCHAR* ownerName)
{
    nsdatabase* db = m_impl->database;
    if (!db)
    {
        m_stat = -16;
        return;
    }
    if (!uri) uri = _T("");
    if (rtl::tcslen(uri) >= (size_t)MAX_URI_LEN)
    {
        m_stat = STATUS_INVALID_NAME;
        return;
    }
    if (db->useLongFilename() || !rtl::tcschr(uri, (_TCHAR)' '))
    {
        if (rtl::tcscmp(uri, m_impl->uri) != 0) rtl::tcscpy_s(m_impl->uri, MAX_URI_LEN, uri);
    }
    else
        localPathForm(m_impl->uri, MAX_URI_LEN, uri, false);

    if (rtl::tcsstr(m_impl->uri, _T("vrel://")) && !db->setUseQuillomar())
    {
        m_stat = 20;
        return;
    }

    const bool server = db->isUseQuillomar();
    char key[MAX_URI_LEN];
    int keyBytes = convertForEngine(key, sizeof(key), m_impl->uri, server);
    if (keyBytes < 0)
    {
        m_stat = STATUS_INVALID_NAME;
        return;
    }

    void* savedKeybuf = m_keybuf;
    unsigned short savedKeylen = m_keylen;
    char savedKeynum = m_keynum;
    void* savedData = m_pdata;
    auto restore = [&]() {
        m_keybuf = savedKeybuf;
        m_keylen = savedKeylen;
        m_keynum = savedKeynum;
        m_pdata = savedData;
    };

    m_keybuf = key;
    m_keylen = (unsigned short)(keyBytes + 1);
    m_keynum = db->localSharing() ? (char)(mode - 64) : mode;

    unsigned int extendSize = 0;
    unsigned char localData[OWNER_NAME_BUFFER] = {};
    void* extend = db->getExtendBufferForOpen(extendSize);
    unsigned char* data = extend ? (unsigned char*)extend : localData;
    m_pdata = data;

    if (ownerName && ownerName[0])
    {
        char owner[64];
        int n = convertForEngine(owner, sizeof(owner), ownerName, false);
        if (n < 0 || n > MAX_OWNER_NAME)
        {
            m_stat = -32;
            restore();
            return;
        }
        memcpy(data, owner, (size_t)n + 1);
        m_datalen = (unsigned int)n + 1;
        if (m_datalen < 2) m_datalen = 2;
    }
    else
    {
        m_impl->bookmarkLen = 0;
        data[0] = 0;
        data[1] = 0;
        m_datalen = 2;
    }
    if (extend && extendSize) m_datalen = extendSize;

    vrel(0);

    if (m_stat == 0)
    {
        m_impl->open = true;
        m_impl->mode = mode;
        if (server)
        {
            // The server reports its bookmark length in the first word:
            // 0 means the default of 4, 0xFFFF means no bookmarks.
            unsigned short w = (unsigned short)(data[0] | (data[1] << 8));
            setBookmarkLen(w == 0 ? 4 : w == 0xFFFF ? 0 : w);
        }
        else
            m_impl->bookmarkLen = 4;
    }
    restore();
}

void nstable::doClose()
{
    if (!test(this) || !m_impl->open) return;
    nsdatabase* db = m_impl->database;
    if (db && db->btrvFunc())
    {
        vrel(1);
        if (m_stat == 0) m_impl->open = false;
    }
    else if (m_stat == 0)
        m_impl->open = false;
}

void nstable::closeOnDestruction()
{
    if (!m_impl->open) return;
    nsdatabase* db = m_impl->database;
    if (db && db->btrvFunc() && (db->m_nsimpl->trnCount > 0 || db->m_nsimpl->snapShotCount > 0))
    {
        db->closeLater(m_impl->posblk);
        m_impl->open = false;
        return;
    }
    nstable::doClose();
}

/* ----- writes ---------------------------------------------------------------------------------- */

VREL_HOT int nstable::doInsert(bool ncc)
{
    nsdatabase* db = m_impl->database;
    // The transactions open before the write: one its hooks began is ended
    // again when the write is not made.
    const int trn = db ? db->m_nsimpl->trnCount : 0;
    if (!canInsert()) [[unlikely]]
    {
        m_stat = -6;
        return 0;
    }
    m_stat = 0;
    int r = onInsertBefore();
    if (m_stat) [[unlikely]]
    {
        abortTrnBegunSince(trn);
        return 0;
    }
    char keynum = m_keynum;
    m_keylen = m_keybuflen;
    if (m_datalen > m_buflen) [[unlikely]]
        m_stat = -37;
    m_impl->writeRefused = 0;
    m_datalen = doGetWriteImageLen();

    int result;
    if (m_impl->writeRefused) [[unlikely]]
    {
        m_stat = m_impl->writeRefused;
        result = 0;
    }
    else if (m_impl->bulk) [[unlikely]]
        result = m_impl->bulk->add(this, m_pdata, m_datalen);
    else
    {
        if (ncc) m_keynum = -1;
        vrel(2);
        result = m_stat == 0 ? 1 : 0;
    }
    m_keynum = keynum;
    onInsertAfter(r);
    return result;
}

VREL_RARE void nstable::abortTrnBegunSince(int trn)
{
    nsdatabase* db = m_impl->database;
    if (db && db->enableTrn() > trn) db->abortTrn();
}

void nstable::doUpdate(eUpdateType type)
{
    nsdatabase* db = m_impl->database;
    const int trn = db ? db->enableTrn() : 0;
    if (!canWrite())
    {
        m_stat = -5;
        return;
    }
    if (!onUpdateCheck(type)) return;
    m_stat = 0;
    int r = onUpdateBefore();
    if (m_stat)
    {
        abortTrnBegunSince(trn);
        return;
    }
    char keynum = m_keynum;
    m_keylen = m_keybuflen;
    if (type == changeCurrentKeepPosition) m_keynum = -1;
    else m_keylen = writeKeyData();
    m_impl->writeRefused = 0;
    m_datalen = doGetWriteImageLen();

    unsigned short code = (isUseQuillomar() && type == changeInKey) ? 70 : 3;
    if (m_impl->conflictCheck) code += 100;
    if (m_impl->writeRefused) m_stat = m_impl->writeRefused;
    else vrel(code);
    m_keynum = keynum;
    onUpdateAfter(r);
}

void nstable::doDel(bool inKey)
{
    if (!canDelete())
    {
        m_stat = -5;
        return;
    }
    if (!onDeleteCheck(inKey)) return;
    m_datalen = m_buflen;
    if (inKey && !isUniqeKey(m_keynum))
    {
        m_stat = 6;
        return;
    }
    int64_t stamp = 0;
    unsigned short bias = 0;
    if (m_impl->conflictCheck)
    {
        stamp = getUpdateStampValue();
        if (stamp) bias = 100;
    }

    if (isUseQuillomar())
    {
        if (!inKey)
        {
            vrel((unsigned short)(4 + bias));
            return;
        }
        m_keylen = writeKeyData();
        void* data = m_pdata;
        int64_t sent = stamp;
        if (stamp)
        {
            m_pdata = &sent;
            m_datalen = sizeof(sent);
        }
        vrel((unsigned short)(71 + bias));
        m_pdata = data;
        m_datalen = m_buflen;
        return;
    }

    if (inKey)
    {
        m_keylen = writeKeyData();
        seek(0);
        if (m_stat) return;
        if (stamp && getUpdateStampValue() != stamp)
        {
            m_stat = 80;
            return;
        }
    }
    vrel((unsigned short)(4 + bias));
}

} // namespace zelk::db::protocol::vrel::client
