#pragma once
// One server session: a Connector/C connection and what belongs to it.
//
// Client ids whose bytes 0-3 hold the same connection word share one
// session (a handle gets a word when it first connects or opens; an
// associate gets its origin's word). Every engine call on a session holds
// the session's mutex, so one connection never carries two statements at
// once; calls on other sessions go on in parallel.
//
// Session settings (sent again after every reconnection, before any other
// statement):
//   sql_mode NO_ENGINE_SUBSTITUTION  non-strict, so that the SQL texts the
//       applications send and records with values a column cannot take
//       (an enum of 0, for instance) are stored with a warning, not refused;
//   time_zone +00:00          time stamps travel as UTC seconds: their
//       MYSQL_TIME values are UTC, so no daylight-saving hour is ambiguous;
//   character_set_results binary, and every text parameter bound as binary
//       (MYSQL_TYPE_BLOB): text bytes travel unconverted in both directions;
//   lock_wait_timeout         short, so that DDL waiting on a table that
//       another session uses fails in seconds with a file-locked status;
//   innodb_lock_wait_timeout 0 (1 where 0 is refused): a record another
//       connection holds is refused at once (84), the client does the
//       waiting; statements on whole tables wait lock_wait_timeout for
//       InnoDB locks too (execute);
//   isolation read committed (transactions set their own, recordLocks.h).
//
// The password of the URI is kept in memory for reconnections and is never
// put into a message or a log.

#include "answerWatch.h"
#include "statusMap.h"
#include "vrelUri.h"

#include <zelk/db/protocol/vrel/engineInterface.h>

#include <mysql.h>

#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The functions every record call runs: the compiler keeps them side by
// side (in .text.hot), so that a call touches few pages of code. On one CPU
// with the server each page the client touches is one the server finds
// gone again.
#define QMW_HOT __attribute__((hot))
// A way of its own through the engine's dispatch, for an operation made
// per record: kept out of line, so that the dispatch stays a few lines and
// the code of each way lies together.
#define QMW_WAY __attribute__((hot, noinline))
// Requests made once per table, connection or server, never per record:
// kept out of line, so that the dispatch of the record calls stays small.
#define QMW_RARE __attribute__((cold, noinline))

namespace qmwire
{

class sessionLocks; // recordLocks.h

// Where a connection goes: the host and the MySQL port, and whether the
// resolver named it as the group's master.
struct connectTarget
{
    std::string host;
    unsigned int port = 0;
    bool asMaster = false;
    // A logical name the resolver does not resolve now: nothing is reached.
    bool unresolved = false;
    // A resolver in effect answered (one that is stopped does not count):
    // a new answer may name another server.
    bool viaResolver = false;

    bool sameServer(const connectTarget& o) const { return host == o.host && port == o.port; }
};

// The longest a connection made again waits for the server's thread of the
// one before it to end.
const unsigned int FORMER_THREAD_WAIT_MS = 10000;

// Seconds a server's host may stay silent (no answer at all, not even the
// network's acknowledgement of what was sent) before its connection counts
// as lost (QMWIRE_SILENCE_TIMEOUT, default 10); also the connect time-out.
unsigned int silenceTimeout();

// The host-name resolver the client registers ("RegisterHaNameResolver",
// null to unregister).
void setHostNameResolver(zelk::db::protocol::vrel::hostNameResolveFunc f);
bool hasHostNameResolver();
// Where a URI's host is reached: asked of the resolver when one is
// registered (afresh, flag 8, after a lost connection), else the URI's own
// host and port. The resolver's answer is a host with an optional
// ":service port". Called with no lock of the engine held: the resolver
// may itself connect through the engine.
connectTarget resolveTarget(const vrelUri& u, bool afterLoss);

// Closes the connection of every session (the engine's thread-pool
// shutdown entry).
void closeAllSessions();

// One engine call (made at the entry point; calls made inside it, through
// the resolver, have their own): a session tells a connection lost during
// the call from one lost before it.
class engineCallScope
{
    // The thread's number of its call, found once (the scope ends on the
    // thread it began on).
    unsigned long long* m_call;
    unsigned long long m_outer;

public:
    engineCallScope();
    ~engineCallScope() { *m_call = m_outer; }
    engineCallScope(const engineCallScope&) = delete;
    engineCallScope& operator=(const engineCallScope&) = delete;
};

// Result rows of a small query: each value a byte string or none (NULL).
typedef std::vector<std::optional<std::string>> textRow;

class serverSession
{
    MYSQL* m_conn = nullptr;
    vrelUri m_server;
    unsigned long m_version = 0;
    bool m_mariadb = false;
    unsigned int m_epoch = 0;
    std::string m_currentDb;
    short m_dropStatus = 0;
    // The call during which the connection was lost (0: none), and whether
    // a dropped connection has yet to be reported as the server would.
    unsigned long long m_lostInCall = 0;
    bool m_dropUnreported = false;
    // The server's thread of the connection, and of the last one that went
    // (0: none to wait for) with where it went to.
    unsigned long m_thread = 0;
    connectTarget m_target;
    unsigned long m_formerThread = 0;
    connectTarget m_formerTarget;
    // Grows the buffers of a new connection on both ends (connect).
    short growNetBuffers();
    // Waits until the former connection's thread has ended (connect).
    short awaitFormerThread();
    // Hands the wait for answers of a new connection to the watch
    // (answerWatch.h) where it can judge the socket (connect).
    void watchAnswers();
    bool m_asMaster = false;
    // Whether a failed statement is the read-only refusal of a server that
    // was reached as the master (see asMaster).
    bool refusedAsNoMaster(unsigned int err) const;

public:
    const uint32_t word;
    // Held by every call on the session (answerWatch.h sees the calls).
    sessionMutex lock;
    int attached = 0;      // client ids that carry the word
    int openTables = 0;    // tables open on the session
    bool inTransaction = false;
    // The isolation the next transaction would take may differ from read
    // committed (an SQL text of the application ran, or a begin that set
    // another failed before it started): transactions set theirs.
    bool isolationMayDiffer = false;
    std::shared_ptr<sessionLocks> recordLocks; // record locks and the transaction (recordLocks.cpp)
    // Snapshots and transaction settings (snapshots.h): the bias of the open
    // snapshot (-1: none), the blob answer of its long GTID text, and the
    // isolation and lock-wait timeout the client id reports.
    int snapshotBias = -1;
    std::vector<unsigned char> snapshotGtid;
    uint16_t isolationCode = 0xFFFF;
    uint16_t lockWaitSeconds = 0xFFFF;
    // The server's max_allowed_packet (0: not known), read with them.
    unsigned long long maxPacket = 0;
    // The blob answer of the long texts of the last administration request
    // (adminRequests.h), and whether the session holds the transaction
    // block (taken again after a reconnection).
    std::vector<unsigned char> adminTexts;
    bool holdsTransactionBlock = false;
    unsigned long transactionBlockThread = 0; // the server thread that took it
    // The connections with a transaction open that may write, as the
    // server listed them for this session's last administration request
    // that read them, and when (steady milliseconds; 0: none kept); and
    // when the session last read the server's list of transactions.
    std::vector<long long> adminWriting;
    long long adminWritingAt = 0;
    long long adminTransactionsReadAt = 0;

    // Ends a read whose rows still come from the server (openTable's kept
    // batch) before the connection is used for anything else.
    std::function<void()> keptRead;
    void settle()
    {
        if (keptRead) [[unlikely]]
            endKeptRead();
    }
    QMW_RARE void endKeptRead();

    explicit serverSession(uint32_t w) : word(w) {}
    ~serverSession() { close(); }
    serverSession(const serverSession&) = delete;
    serverSession& operator=(const serverSession&) = delete;

    // Connects to the server of u (a database in u is not selected) at the
    // target (resolveTarget of u). A connection made again to the same
    // target answers once the server's thread of the one before has ended
    // or has nothing left to do (at most FORMER_THREAD_WAIT_MS): whatever
    // that one still wrote shows to the first call, so that reading the
    // data again tells what became of a call that answered 3106.
    short connect(const vrelUri& u, const connectTarget& to);
    // Connects again to the same server, at the target; with u, also takes
    // its credentials when it names the same server.
    short reconnect(const vrelUri* u, const connectTarget& to);
    // What a reconnection asks the resolver: the server's URI, and whether
    // the connection was lost.
    bool lost() const { return m_dropStatus != 0 || (!m_conn && m_epoch > 0); }
    void close();
    // The connection is dropped as the server would drop it (the
    // reconnection test, the thread-pool shutdown); calls answer 3106 until
    // the client reconnects.
    void dropConnection();

    // A session reached under the master's logical name: a server that
    // holds the master role by its failover state, or none that says
    // otherwise. Its refusal for read-only counts as a lost connection, so
    // that the reconnection asks the resolver afresh.
    bool asMaster() const { return m_asMaster; }
    // The server's failover state names another role than the master's.
    bool lacksMasterRole();

    bool alive() const { return m_conn != nullptr; }
    // The answer of a call that finds no connection: 3106 while the call
    // that lost it goes on (what it sent may have been carried out), and
    // once after a drop (as the server's end of the connection would show
    // at the next statement); else 3110: nothing was sent.
    short deadStatus();
    MYSQL* conn() const { return m_conn; }
    const vrelUri& server() const { return m_server; }
    const std::string& currentDatabase() const { return m_currentDb; }
    unsigned int epoch() const { return m_epoch; }
    bool isMariaDB() const { return m_mariadb; }
    unsigned long version() const { return m_version; }
    unsigned int majorVersion() const { return (unsigned int)(m_version / 10000); }
    unsigned int minorVersion() const { return (unsigned int)(m_version / 100 % 100); }

    // The status of the connection's last error; a lost connection closes
    // the session's connection.
    short errorStatus(errorContext ctx = errDml);
    short statusOf(unsigned int err, errorContext ctx = errDml);

    // Runs statements of the engine's own (identifiers quoted, no values);
    // every result is read and thrown away.
    short execute(const std::string& sql, errorContext ctx = errDdl);
    // Runs a text that may hold several statements (SQL text of the
    // application), reading all results.
    short executeText(const char* sql, size_t len);
    // Makes db the current database (172 when it does not exist).
    // currentDatabase() is the last one made current here (for texts only).
    short useDatabase(const std::string& db);
    bool databaseExists(const std::string& db, short& st);

    // Statements of the engine's own without parameters, sent as one text
    // (one round trip); the rows of the last result are read as text.
    short queryText(const std::string& sql, std::vector<textRow>& rows, errorContext ctx = errDml);
    // The same, answering the server's error and the index of the statement
    // that failed (without a connection: CR_SERVER_GONE_ERROR); names gets
    // the columns of the rows.
    unsigned int runText(const std::string& sql, std::vector<textRow>& rows, unsigned int& failedAt,
                         std::vector<std::string>* names = nullptr);
    // A prepared query with text parameters whose results are read as text.
    short queryRows(const std::string& sql, const std::vector<std::string>& params,
                    std::vector<textRow>& rows, errorContext ctx = errDml);

    // Statements of the engine's own without parameters or rows that a
    // session sends often (a transaction's begin and end): each is prepared
    // once per connection, so the server parses it once. The slot names the
    // statement; the same slot always takes the same text.
    enum preparedSlot
    {
        PREPARED_BEGIN,
        PREPARED_COMMIT,
        PREPARED_ROLLBACK,
        PREPARED_SLOTS
    };
    // 0 when the statement ran, else the server's error (without a
    // connection: CR_SERVER_GONE_ERROR).
    unsigned int runPrepared(preparedSlot slot, const char* sql);

private:
    MYSQL_STMT* m_prepared[PREPARED_SLOTS] = {};
    void closePrepared();
};

// The rows of a result as text, and the names of its columns.
void readTextRows(MYSQL_RES* r, std::vector<textRow>& rows, std::vector<std::string>* names = nullptr);

// Double backticks inside a backtick-quoted identifier.
std::string quoteName(const std::string& name);
std::string quoteName(const std::string& db, const std::string& table);
// A string literal in a character set, as a hex literal with an introducer
// (exact bytes, nothing to escape).
std::string hexLiteral(const std::string& bytes, const char* charset = "binary");

} // namespace qmwire
