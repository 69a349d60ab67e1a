#pragma once
// The engine-level database handle.
//
// A handle binds one engine entry point, carries the 16-byte client id that
// identifies it to the engine and holds up to 150 open tables. Construction
// picks the engine (the local engine when it is present, else qmwire) and
// takes a slot of the process-wide registry; the slot number + 1 goes into
// bytes 14-15 of the client id, after "GX" in bytes 12-13. The engine may
// fill bytes 0-11; handles whose ids begin with the same 32-bit word share
// one server connection, so a reconnection reopens the tables of all of them.
//
// Database-level calls that can lose the connection end with a reconnection
// check: a failure in 3103-3899 (but 3802) with automatic reconnection on
// reconnects the handle; the call is not repeated and its status stands.
// A handle without an entry point (a failed switch to qmwire) answers 20 to
// every engine call.

#include "engineBinding.h"

#include <zelk/db/protocol/vrel/fieldTypes.h>

#include <zelk/rtl/platform.h>
#include <zelk/rtl/tchar.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zelk::db::protocol::vrel
{

// The engine file specification built by the schema catalogue.
struct fileSpec;

namespace client
{

class nstable;
struct nsdatabaseImple;

// Room for a URI or a path with its terminator.
const int MAX_URI_LEN = 260;

// The status of a name or URI that does not fit the engine's key (the
// engine's status for an unusable file name).
const short STATUS_INVALID_NAME = 11;

// The engine's status for a create of a file that exists already.
const short STATUS_FILE_EXISTS = 59;

// Key numbers of nsdatabase::createTable. The embedded engine replaces a
// file that exists at the path with the first two; the last two keep it and
// answer STATUS_FILE_EXISTS, as the server does with all four. The library
// creates with the last two.
const short CREATE_FROM_SPEC = 0;                   // the data is a file specification
const short CREATE_FROM_DEFINITION = 2;             // the data is a table definition block
const short CREATE_FROM_SPEC_KEEP_EXISTING = -1;
const short CREATE_FROM_DEFINITION_KEEP_EXISTING = -2;

// The wire part of a replication log position (192 bytes).
struct binlogPosData
{
    uint64_t pos;          // position in the log file
    unsigned char type;    // 1 with its GTID inline, 2 file and position only, 3 GTID fetched separately
    char filename[119];
    char gtid_buf[64];
};
static_assert(sizeof(binlogPosData) == 192, "binlogPos travels as 192 bytes");
static_assert(offsetof(binlogPosData, type) == 8, "binlogPos layout");
static_assert(offsetof(binlogPosData, filename) == 9, "binlogPos layout");
static_assert(offsetof(binlogPosData, gtid_buf) == 128, "binlogPos layout");

// The replication log position a snapshot begun with bias 4200 returns.
// gtid points at gtid_buf or at a shared long text.
class binlogPos : public binlogPosData
{
    std::shared_ptr<std::string> m_longGtid;

public:
    // The kinds the server engine sends.
    static constexpr unsigned char typeGtid = 1;      // file, position and the GTID in gtid_buf
    static constexpr unsigned char typeFilePos = 2;   // file and position only
    static constexpr unsigned char typeLongGtid = 3;  // the GTID (a set) is fetched separately

    const char* gtid;

    binlogPos();
    binlogPos(const binlogPos& r);
    binlogPos& operator=(const binlogPos& r);
    // Null empties gtid_buf and points gtid at it; otherwise the text is
    // kept in a new shared string.
    void setGtid(const char* text);
    void setGtid(const char* text, size_t len);
};

class nsdatabase
{
    friend class nstable;

    nsdatabaseImple* m_nsimpl;
    engineCallFunc m_btrcallid;
    short m_stat;

    static unsigned int m_execCodepage;

    bool doReopenTables();
    // Whether reconnect makes its call: on the server, outside a
    // transaction and a snapshot, of this handle and of every other handle
    // on its server connection.
    bool canReconnect() const;
    bool sharesConnectionWith(const nsdatabase* db) const;
    // Keeps the position block of a table that goes inside a transaction or
    // snapshot, and closes it once neither is open any more.
    void closeLater(const unsigned char* posblk);
    void closeWaitingTables();
    void closeTablesKept();

protected:
    nsdatabase();

public:
    // Virtual slots 0 to 6, in this order.
    virtual bool setUri(const _TCHAR* uri);

protected:
    virtual ~nsdatabase();
    virtual bool doReopenDatabaseSchema();
    // A buffer that tables use as data when they open (null: none).
    virtual void* getExtendBufferForOpen(unsigned int& size);

public:
    virtual void release();
    virtual void dropTable(const _TCHAR* uri);
    virtual bool isOpened() const;

    static constexpr int maxtables = 150;

    static nsdatabase* create();

    void addref();
    int refCount() const;

    short stat() const { return m_stat; }
    void setStat(short v) { m_stat = v; }

    // The 16-byte client id passed with every engine call.
    unsigned char* clientID() const;
    short registryNumber() const;
    // The URI the handle was given: it reconnects with it, so it keeps the
    // password of a server URI. Show it through nstable::maskPassword.
    const _TCHAR* uri() const;
    short openTableCount() const;

    engineCallFunc btrvFunc() const { return m_btrcallid; }
    bool isUseQuillomar() const;
    // Switches the handle to qmwire; status 20 and false when it is missing
    // (the handle then has no entry point).
    bool setUseQuillomar();
    static bool isQuillomarUri(const _TCHAR* uri);

    bool uriMode() const;
    bool useLongFilename() const;
    void setUseLongFilename(bool v);
    bool localSharing() const;
    void setLocalSharing(bool v);
    bool isTestPtrIgnore() const;
    void setTestPtrIgnore(bool v);
    bool isReconnected() const;
    bool isAssociate() const;
    void setAssociate();
    // Status 41 and false on an associate.
    bool checkAssociate();

    short lockWaitCount() const;
    void setLockWaitCount(short v);
    short lockWaitTime() const;
    void setLockWaitTime(short v);

    /* ----- connections (operation 78) ------------------------------------------ */

    bool connect(const _TCHAR* uri, bool newConnection = false);
    bool disconnect(const _TCHAR* uri = nullptr);
    bool disconnectForReconnectTest();
    // Reconnects the server connection and reopens every table of every
    // handle on it. Refused (false, no call) inside a transaction or a
    // snapshot and on the local engine.
    bool reconnect();
    static bool enableAutoReconnect();
    static void setEnableAutoReconnect(bool v);
    // Gives qmwire the host-name resolver (null takes it back) and turns
    // automatic reconnection on with a resolver, off without. False when
    // qmwire or its "RegisterHaNameResolver" is missing.
    static bool registerHaNameResolver(hostNameResolveFunc func);

    /* ----- transactions and snapshots ------------------------------------------- */

    void beginTrn(short bias = 0);
    void endTrn();
    void abortTrn();
    int enableTrn() const;
    // True while less than 8 s have passed since the last commit or abort of
    // any handle of the process.
    static bool trnsactionFlushWaitStatus();
    unsigned short trxIsolationServer() const;
    unsigned short trxLockWaitTimeoutServer() const;

    void beginSnapshot(short bias = 0, binlogPos* pos = nullptr);
    void endSnapshot();

    /* ----- versions -------------------------------------------------------------- */

    // Operation 26: the version records of the client, the engine and the
    // server. On a local path the server record is cleared; when the engine
    // gave two records, the server record takes the engine's numbers and the
    // type 'F'.
    void getBtrVersion(btrVersions* versions, unsigned char* posblk = nullptr);

    /* ----- table pointers ---------------------------------------------------------- */

    // With the check on: whether a registered handle holds the table.
    static bool testTablePtr(nstable* table);
    static void setCheckTablePtr(bool v);

    /* ----- files and SQL text ------------------------------------------------------ */

    // Text for the engine: UTF-8 on the server, the ANSI code page otherwise;
    // empty when it does not fit into size bytes. Returns out.
    static char* toServerUri(char* out, int size, const _TCHAR* text, bool server);

    // keynum selects what the data is and how a file that exists already is
    // treated (CREATE_*).
    void createTable(fileSpec* spec, unsigned int len, const _TCHAR* uri, short keynum = 0);
    void swapTablename(const _TCHAR* name1, const _TCHAR* name2);
    void rename(const _TCHAR* oldUri, const _TCHAR* newUri);
    // The engine's current directory, at most size characters with the
    // terminator; empty when the call fails.
    _TCHAR* readDatabaseDirectory(_TCHAR* out, unsigned char size);
    char* getCreateViewSql(const _TCHAR* viewName, char* out, unsigned int* size);

    /* ----- status texts --------------------------------------------------------------- */

    // out holds ERROR_TEXT_SIZE characters.
    short vrelErr(rtl::HWND hwnd, _TCHAR* out);
    _TCHAR* statMsg(_TCHAR* out);

    static void setExecCodePage(unsigned int codepage);
    static unsigned int execCodePage();
    static winThreadPoolShutdownFunc getWinTPoolShutdownFunc();

protected:
    nsdatabase(const nsdatabase&) = delete;
    // Copies the settings, the URI and the entry point (not the registry
    // slot, the client id, tables or transactions).
    nsdatabase& operator=(const nsdatabase& r);
    nsdatabase* clone() const;
    // Replaces the entry point (null withholds every engine call: 20).
    void setBtrvFunc(engineCallFunc func) { m_btrcallid = func; }
    // Ends a snapshot, aborts an unfinished transaction, deletes the tables,
    // sends reset and stop, and goes back to the local engine when present.
    void reset();
    // The first half of reset: ends a snapshot, aborts an unfinished
    // transaction (so that the closes that follow are not refused) and
    // deletes the tables.
    void resetTables();
    // The first step of destruction, taken by the most derived destructor
    // while the whole object exists (the tables reach it as they go): from
    // here on releases only count down, and resetTables runs.
    void dismantle();
    bool isDismantling() const;
    void resetSnapshot();

    nstable** tables() const;
    bool registerTable(nstable* table);
    void unregisterTable(nstable* table);
    bool findTable(nstable* table) const;

    // One engine call with the handle's client id; 20 without an entry point.
    short vrel(unsigned short op, void* posblk, void* data, unsigned int* datalen, void* key,
               unsigned short keylen, char keynum);
    // The same, with the reconnection check.
    short vrelEx(unsigned short op, void* posblk, void* data, unsigned int* datalen, void* key,
                 unsigned short keylen, char keynum);
    // Reconnects when st is a lost connection and automatic reconnection
    // is on; the handle's status is then st again.
    void reconnectCheck(short st);

    // The reopen request of one table on a new connection.
    void doReconnect(nstable* table);
};

} // namespace client
} // namespace zelk::db::protocol::vrel
