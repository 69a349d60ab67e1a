#include "serverSession.h"
#include "snapshots.h"

#include <errmsg.h>
#include <ma_pvio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace qmwire
{

namespace
{

unsigned int lockWaitTimeout()
{
    const char* s = getenv("QMWIRE_LOCK_WAIT_TIMEOUT");
    long v = s ? strtol(s, nullptr, 10) : 0;
    return v > 0 && v < 86400 ? (unsigned int)v : 5;
}

// The size the network buffers of a session grow to (growNetBuffers).
const unsigned int NET_BUFFER_BYTES = 32 * 1024;

// Seconds a call waits for the server to take a request or to answer it
// (a server stopped, or waiting for disk space for its log): then the
// connection counts as lost. Far beyond what a normal statement takes.
unsigned int ioTimeout()
{
    const char* s = getenv("QMWIRE_IO_TIMEOUT");
    long v = s ? strtol(s, nullptr, 10) : 0;
    return v > 0 && v <= 86400 * 7 ? (unsigned int)v : 3600;
}

// A host that stops answering altogether (cut off, powered off) is noticed
// by the network layer, not by the read time-out, which must stay long for
// healthy calls that take long: the connection probes an idle or waiting
// line after half the limit, once a second, and gives up when nothing at
// all came back for the whole limit, whether it waited for an answer or
// for the acknowledgement of what it sent. A server that answers the
// probes (its host is there) is waited for as long as ioTimeout says.
void watchSilence(MYSQL* m)
{
    const int fd = (int)mysql_get_socket(m);
    if (fd < 0) return;
    const int limit = (int)silenceTimeout();
    int on = 1, idle = limit / 2 > 0 ? limit / 2 : 1, interval = 1, count = limit > 1 ? limit : 1;
    unsigned int userTimeout = (unsigned int)limit * 1000u;
    // a local socket takes none of them, and needs none
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on)) return;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

// Also marks the connection as one of the engine's sessions for the
// administration requests (adminRequests.h), in the same statement.
std::string sessionSettings()
{
    return "SET SESSION sql_mode='NO_ENGINE_SUBSTITUTION', time_zone='+00:00', "
           "character_set_results=binary, lock_wait_timeout=" +
           std::to_string(lockWaitTimeout()) + ", @qmw_session = GET_LOCK(CONCAT('qmwC:', CONNECTION_ID()), 0)";
}

// Reads and frees every result of the last statement text.
unsigned int drainResults(MYSQL* m)
{
    for (;;)
    {
        if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
        else if (mysql_field_count(m) != 0)
            return mysql_errno(m);
        int next = mysql_next_result(m);
        if (next > 0) return mysql_errno(m);
        if (next < 0) return 0;
    }
}

} // namespace

unsigned int silenceTimeout()
{
    const char* s = getenv("QMWIRE_SILENCE_TIMEOUT");
    long v = s ? strtol(s, nullptr, 10) : 0;
    return v > 0 && v <= 3600 ? (unsigned int)v : 10;
}

std::string quoteName(const std::string& name)
{
    std::string r;
    r.reserve(name.size() + 2);
    r.push_back('`');
    for (char c : name)
    {
        if (c == '`') r.push_back('`');
        r.push_back(c);
    }
    r.push_back('`');
    return r;
}

std::string quoteName(const std::string& db, const std::string& table)
{
    return quoteName(db) + "." + quoteName(table);
}

std::string hexLiteral(const std::string& bytes, const char* charset)
{
    static const char* digits = "0123456789ABCDEF";
    std::string r = "_";
    r += charset;
    r += " X'";
    for (unsigned char c : bytes)
    {
        r.push_back(digits[c >> 4]);
        r.push_back(digits[c & 15]);
    }
    r += "'";
    return r;
}

namespace
{
std::atomic<zelk::db::protocol::vrel::hostNameResolveFunc> g_resolver{nullptr};
} // namespace

void setHostNameResolver(zelk::db::protocol::vrel::hostNameResolveFunc f) { g_resolver.store(f); }
bool hasHostNameResolver() { return g_resolver.load() != nullptr; }

connectTarget resolveTarget(const vrelUri& u, bool afterLoss)
{
    connectTarget t;
    t.host = u.host;
    t.port = u.port;
    zelk::db::protocol::vrel::hostNameResolveFunc f = g_resolver.load();
    if (!f || u.host.empty()) return t;
    char out[260] = {};
    unsigned int flags = afterLoss ? zelk::db::protocol::vrel::HA_RESOLVE_AGAIN : 0u;
    const char* r = f(u.host.c_str(), u.portText.c_str(), out, flags);
    t.viaResolver = (flags & zelk::db::protocol::vrel::HA_RESOLVER_STOPPED) == 0;
    if (flags & zelk::db::protocol::vrel::HA_NAME_UNRESOLVED)
    {
        t.unresolved = true;
        return t;
    }
    if (!r) return t;
    const bool asMaster = (flags & zelk::db::protocol::vrel::HA_ROLE_MASK) == zelk::db::protocol::vrel::HA_ROLE_MASTER;
    std::string answer(r, strnlen(r, sizeof(out) - 1));
    if (answer.empty()) return t;
    // "host", "host:port" or "[v6 host]:port".
    std::string host = answer, port;
    if (answer[0] == '[')
    {
        size_t close = answer.find(']');
        if (close == std::string::npos) return t;
        host = answer.substr(1, close - 1);
        if (close + 1 < answer.size() && answer[close + 1] == ':') port = answer.substr(close + 2);
    }
    else if (answer.find(':') != std::string::npos && answer.find(':') == answer.rfind(':'))
    {
        host = answer.substr(0, answer.find(':'));
        port = answer.substr(answer.find(':') + 1);
    }
    if (host.empty() || port.find_first_not_of("0123456789") != std::string::npos) return t;
    t.host = host;
    t.port = port.empty() ? DEFAULT_MYSQL_PORT : mysqlPortOf((unsigned int)strtoul(port.c_str(), nullptr, 10));
    t.asMaster = asMaster;
    return t;
}

short serverSession::connect(const vrelUri& u, const connectTarget& to)
{
    close();
    if (to.unresolved) return ST_CANNOT_CONNECT;
    MYSQL* m = mysql_init(nullptr);
    if (!m) return ST_CANNOT_CONNECT;
    unsigned int timeout = silenceTimeout();
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    unsigned int io = ioTimeout();
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &io);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &io);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    std::string init = sessionSettings();
    mysql_options(m, MYSQL_INIT_COMMAND, init.c_str());
    unsigned int noLocalFiles = 0;
    mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
    // Matched rows, not changed rows, are what an update reports: an update
    // that writes the same values still finds its record.
    unsigned long flags = CLIENT_FOUND_ROWS | CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;
    if (!mysql_real_connect(m, to.host.c_str(), u.user.empty() ? nullptr : u.user.c_str(),
                            u.password.c_str(), nullptr, to.port, nullptr, flags))
    {
        short st = statusOfConnectError(mysql_errno(m));
        mysql_close(m);
        return st;
    }
    watchSilence(m);
    // Row locks never wait in the server (MariaDB takes 0; servers that
    // refuse it take their shortest wait).
    if (mysql_query(m, "SET SESSION innodb_lock_wait_timeout = 0"))
        mysql_query(m, "SET SESSION innodb_lock_wait_timeout = 1");
    // Outside a transaction the connection holds no lock it has moved on
    // from: its isolation is read committed (transactions set their own).
    if (mysql_query(m, "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED"))
    {
        short st = statusOfConnectError(mysql_errno(m));
        mysql_close(m);
        return st;
    }
    m_conn = m;
    m_thread = mysql_thread_id(m);
    m_target = to;
    m_server = u;
    m_server.database.clear();
    m_server.hasFile = false;
    m_server.file.clear();
    m_server.table.clear();
    m_version = mysql_get_server_version(m);
    const char* info = mysql_get_server_info(m);
    m_mariadb = info && strstr(info, "MariaDB") != nullptr;
    m_currentDb.clear();
    m_dropStatus = 0;
    m_dropUnreported = false;
    m_lostInCall = 0;
    isolationMayDiffer = false;
    m_asMaster = to.asMaster;
    ++m_epoch;
    short st = loadTransactionSettings(*this);
    if (!st) st = growNetBuffers();
    if (!st && m_formerThread && m_formerTarget.sameServer(to)) st = awaitFormerThread();
    if (st) close();
    else
    {
        m_formerThread = 0;
        watchAnswers();
    }
    return st;
}

namespace
{
// Connector/C reads a socket without waiting and, when nothing is there
// yet, waits for it in poll and reads again: three system calls for every
// answer that is not there at once, which is nearly every answer of a
// server on the same machine. A watched connection has no read time-out,
// so its reads wait in the receive itself, one call. The watch's shutdown
// of a silent connection ends such a wait as it ends poll's. The socket
// methods are shared by all connections; the copy with this read is made
// once, from the first, and taken only by connections of the same methods.
struct receiveMethods
{
    const PVIO_METHODS* original = nullptr;
    PVIO_METHODS waiting{};
};

// Made once, before any connection takes it.
receiveMethods g_receive;

ssize_t receiveWaiting(MARIADB_PVIO* pvio, uchar* buffer, size_t length)
{
    int fd = -1;
    if (!pvio->methods->get_handle || pvio->methods->get_handle(pvio, &fd) || fd < 0)
        return g_receive.original->read(pvio, buffer, length);
    for (;;)
    {
        const ssize_t r = recv(fd, buffer, length, 0);
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        // a socket that does not wait after all (or has a time-out of its
        // own) goes the usual way
        if (errno == EAGAIN || errno == EWOULDBLOCK) return g_receive.original->read(pvio, buffer, length);
        return r;
    }
}

// A connection of the watch reads this way from now on.
void waitInReceive(MARIADB_PVIO* pvio)
{
    static const bool made = [&] {
        g_receive.original = pvio->methods;
        g_receive.waiting = *pvio->methods;
        g_receive.waiting.read = receiveWaiting;
        return true;
    }();
    (void)made;
    if (pvio->type != PVIO_TYPE_SOCKET || pvio->methods != g_receive.original || !pvio->methods->read) return;
    pvio->methods = &g_receive.waiting;
}
} // namespace

void serverSession::watchAnswers()
{
    // The handshake and the session's settings ran under Connector/C's read
    // time-out; from now on the watch ends a call that waits too long, and
    // Connector/C waits for an answer without a time-out, so that the
    // kernel arms no timer for each wait.
    MARIADB_PVIO* pvio = m_conn->net.pvio;
    if (!pvio || !pvio->methods || !pvio->methods->set_timeout) return;
    const int fd = (int)mysql_get_socket(m_conn);
    if (fd < 0 || !lock.answers.watch(fd, ioTimeout())) return;
    if (pvio->methods->set_timeout(pvio, PVIO_READ_TIMEOUT, 0) || pvio->timeout[PVIO_READ_TIMEOUT] > 0)
    {
        lock.answers.unwatch();
        pvio->methods->set_timeout(pvio, PVIO_READ_TIMEOUT, (int)ioTimeout());
        return;
    }
    waitInReceive(pvio);
}

short serverSession::awaitFormerThread()
{
    // A connection ended from outside (or lost on the way) leaves a server
    // thread that may still be finishing its last statement: a write the
    // client got 3106 for may land a moment after the new connection reads
    // it. A user sees its own threads in the process list. A thread that
    // sits idle carries out nothing more (a transaction it left open can
    // only end rolled back), so only a busy one is waited for; a thread of
    // another connection that took its number (the server restarted) is
    // waited for at most as long.
    const std::string sql = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " +
                            std::to_string(m_formerThread) + " AND COMMAND <> 'Sleep'";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(FORMER_THREAD_WAIT_MS);
    unsigned int pause = 1;
    for (;;)
    {
        std::vector<textRow> rows;
        short st = queryText(sql, rows);
        if (st) return st;
        if (rows.empty() || !rows[0][0] || *rows[0][0] == "0") return ST_OK;
        if (std::chrono::steady_clock::now() >= end) return ST_OK;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        pause = std::min(pause * 2, 50u);
    }
}

short serverSession::growNetBuffers()
{
    // The server writes a result in pieces the size of the connection's
    // buffer, which starts at net_buffer_length (16 KB) and grows to the
    // largest packet the server has received, as the client's buffer does
    // to the largest it has sent. One packet of NET_BUFFER_BYTES sent now
    // makes both take rows in pieces of that size: a read of many rows
    // takes half the system calls on both ends. Larger pieces keep the
    // client waiting for the first rows of each answer of a join longer,
    // and much larger ones stop the server while the client reads each
    // piece. A server whose packets may not be that large is left as it is
    // (its limit comes with the transaction settings).
    if (maxPacket < 4 * (unsigned long long)NET_BUFFER_BYTES) return ST_OK;
    return execute("DO 0 /*" + std::string(NET_BUFFER_BYTES, ' ') + "*/", errDml);
}

short serverSession::reconnect(const vrelUri* u, const connectTarget& to)
{
    vrelUri target = m_server;
    if (u && u->valid && u->sameServer(m_server))
    {
        target.password = u->password;
        target.hasPassword = u->hasPassword;
    }
    inTransaction = false;
    return connect(target, to);
}

void serverSession::close()
{
    settle();
    // The first connection that went is the one whose thread the next
    // connection waits for (those made meanwhile never got a call).
    if (m_conn && !m_formerThread)
    {
        m_formerThread = m_thread;
        m_formerTarget = m_target;
    }
    // The watch's own descriptor of the socket goes first, so that the
    // connection's end reaches the server when Connector/C closes it.
    lock.answers.unwatch();
    closePrepared();
    if (m_conn) mysql_close(m_conn);
    m_conn = nullptr;
    m_currentDb.clear();
    inTransaction = false;
    snapshotBias = -1;
}

void serverSession::endKeptRead()
{
    std::function<void()> end = std::move(keptRead);
    keptRead = nullptr;
    end();
}

namespace
{
std::atomic<unsigned long long> g_calls{0};
thread_local unsigned long long t_call = 0;
} // namespace

QMW_HOT engineCallScope::engineCallScope() : m_call(&t_call), m_outer(t_call) { t_call = ++g_calls; }

void serverSession::dropConnection()
{
    close();
    m_dropStatus = ST_CONNECTION_LOST;
    m_dropUnreported = true;
}

short serverSession::deadStatus()
{
    if (m_dropUnreported)
    {
        m_dropUnreported = false;
        m_lostInCall = t_call;
    }
    return m_lostInCall && m_lostInCall == t_call ? ST_CONNECTION_LOST : ST_NOT_CONNECTED;
}

bool serverSession::refusedAsNoMaster(unsigned int err) const
{
    // 1290: an option of the server refuses the statement; for the writes
    // and transactions of a session that option is read_only
    return err == 1290 && m_asMaster;
}

bool serverSession::lacksMasterRole()
{
    std::vector<textRow> rows;
    unsigned int failedAt;
    // A server without the state (never given a role) names none.
    if (runText("SELECT role FROM `qmwire_failover`.`state` WHERE id = 1", rows, failedAt)) return false;
    return !rows.empty() && !rows[0].empty() && rows[0][0] && *rows[0][0] != "1";
}

short serverSession::statusOf(unsigned int err, errorContext ctx)
{
    const bool refused = refusedAsNoMaster(err);
    if (isConnectionLoss(err) || refused)
    {
        close();
        m_dropStatus = ST_CONNECTION_LOST;
        m_dropUnreported = false;
        m_lostInCall = t_call;
    }
    return refused ? ST_CONNECTION_LOST : statusOfError(err, ctx);
}

short serverSession::errorStatus(errorContext ctx)
{
    if (!m_conn) return deadStatus();
    return statusOf(mysql_errno(m_conn), ctx);
}

short serverSession::execute(const std::string& sql, errorContext ctx)
{
    settle();
    if (!m_conn) return deadStatus();
    // A statement on whole tables takes InnoDB locks of its own besides the
    // table's metadata lock, some of them also held for a moment by the
    // server's background work (the statistics of a table just written). The
    // session refuses a record lock at once; such a statement waits as long
    // as it waits for a metadata lock instead of failing now and then.
    const std::string waiting = ctx == errDdl && m_mariadb ? "SET STATEMENT innodb_lock_wait_timeout=" +
                                                                 std::to_string(lockWaitTimeout()) + " FOR " + sql
                                                           : std::string();
    const std::string& text = waiting.empty() ? sql : waiting;
    if (mysql_real_query(m_conn, text.data(), (unsigned long)text.size())) return errorStatus(ctx);
    unsigned int err = drainResults(m_conn);
    return err ? statusOf(err, ctx) : ST_OK;
}

void readTextRows(MYSQL_RES* r, std::vector<textRow>& rows, std::vector<std::string>* names)
{
    rows.clear();
    unsigned int n = mysql_num_fields(r);
    if (names)
    {
        names->clear();
        MYSQL_FIELD* f = mysql_fetch_fields(r);
        for (unsigned int i = 0; i < n; ++i) names->push_back(f[i].name);
    }
    while (MYSQL_ROW row = mysql_fetch_row(r))
    {
        unsigned long* len = mysql_fetch_lengths(r);
        textRow tr(n);
        for (unsigned int i = 0; i < n; ++i)
            if (row[i]) tr[i] = std::string(row[i], len[i]);
        rows.push_back(std::move(tr));
    }
}

unsigned int serverSession::runText(const std::string& sql, std::vector<textRow>& rows, unsigned int& failedAt,
                                    std::vector<std::string>* names)
{
    settle();
    rows.clear();
    failedAt = 0;
    if (!m_conn) return CR_SERVER_GONE_ERROR;
    if (mysql_real_query(m_conn, sql.data(), (unsigned long)sql.size())) return mysql_errno(m_conn);
    for (;;)
    {
        if (MYSQL_RES* r = mysql_store_result(m_conn))
        {
            readTextRows(r, rows, names);
            mysql_free_result(r);
        }
        else if (mysql_field_count(m_conn) != 0)
            return mysql_errno(m_conn);
        int next = mysql_next_result(m_conn);
        if (next < 0) return 0;
        ++failedAt;
        if (next > 0) return mysql_errno(m_conn);
    }
}

short serverSession::queryText(const std::string& sql, std::vector<textRow>& rows, errorContext ctx)
{
    rows.clear();
    if (!m_conn) return deadStatus();
    unsigned int failedAt;
    unsigned int err = runText(sql, rows, failedAt);
    return err ? statusOf(err, ctx) : ST_OK;
}

short serverSession::executeText(const char* sql, size_t len)
{
    settle();
    if (!m_conn) return deadStatus();
    // The text may change the current database, and the isolation.
    m_currentDb.clear();
    isolationMayDiffer = true;
    if (mysql_real_query(m_conn, sql, (unsigned long)len)) return errorStatus(errDml);
    unsigned int err = drainResults(m_conn);
    return err ? statusOf(err, errDml) : ST_OK;
}

short serverSession::useDatabase(const std::string& db)
{
    settle();
    if (!m_conn) return deadStatus();
    // Always asked of the server: a dropped database is no current
    // database any more, whatever was selected before.
    if (mysql_select_db(m_conn, db.c_str()))
    {
        m_currentDb.clear();
        return errorStatus(errDml);
    }
    m_currentDb = db;
    return ST_OK;
}

bool serverSession::databaseExists(const std::string& db, short& st)
{
    std::vector<textRow> rows;
    st = queryRows("SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = ?", {db}, rows);
    return st == ST_OK && !rows.empty();
}

short serverSession::queryRows(const std::string& sql, const std::vector<std::string>& params,
                               std::vector<textRow>& rows, errorContext ctx)
{
    settle();
    rows.clear();
    if (!m_conn) return deadStatus();
    MYSQL_STMT* s = mysql_stmt_init(m_conn);
    if (!s) return errorStatus(ctx);
    struct guard
    {
        MYSQL_STMT* s;
        ~guard() { mysql_stmt_close(s); }
    } g{s};
    if (mysql_stmt_prepare(s, sql.data(), (unsigned long)sql.size()))
        return statusOf(mysql_stmt_errno(s), ctx);
    std::vector<MYSQL_BIND> pb(params.size());
    std::vector<unsigned long> plen(params.size());
    for (size_t i = 0; i < params.size(); ++i)
    {
        memset(&pb[i], 0, sizeof(MYSQL_BIND));
        plen[i] = (unsigned long)params[i].size();
        pb[i].buffer_type = MYSQL_TYPE_BLOB;
        pb[i].buffer = (void*)params[i].data();
        pb[i].buffer_length = plen[i];
        pb[i].length = &plen[i];
    }
    if (!pb.empty() && mysql_stmt_bind_param(s, pb.data())) return statusOf(mysql_stmt_errno(s), ctx);
    if (mysql_stmt_execute(s)) return statusOf(mysql_stmt_errno(s), ctx);
    unsigned int n = mysql_stmt_field_count(s);
    if (n == 0) return ST_OK;
    std::vector<MYSQL_BIND> rb(n);
    std::vector<unsigned long> rlen(n);
    std::vector<my_bool> rnull(n);
    std::vector<std::string> buf(n, std::string(256, '\0'));
    for (unsigned int i = 0; i < n; ++i)
    {
        memset(&rb[i], 0, sizeof(MYSQL_BIND));
        rb[i].buffer_type = MYSQL_TYPE_STRING;
        rb[i].buffer = &buf[i][0];
        rb[i].buffer_length = buf[i].size();
        rb[i].length = &rlen[i];
        rb[i].is_null = &rnull[i];
    }
    if (mysql_stmt_bind_result(s, rb.data())) return statusOf(mysql_stmt_errno(s), ctx);
    for (;;)
    {
        int r = mysql_stmt_fetch(s);
        if (r == MYSQL_NO_DATA) break;
        if (r == 1) return statusOf(mysql_stmt_errno(s), ctx);
        textRow row(n);
        for (unsigned int i = 0; i < n; ++i)
        {
            if (rnull[i]) continue;
            if (rlen[i] > buf[i].size())
            {
                std::string big(rlen[i], '\0');
                MYSQL_BIND one;
                memset(&one, 0, sizeof(one));
                one.buffer_type = MYSQL_TYPE_STRING;
                one.buffer = &big[0];
                one.buffer_length = big.size();
                unsigned long l = 0;
                one.length = &l;
                if (mysql_stmt_fetch_column(s, &one, i, 0)) return statusOf(mysql_stmt_errno(s), ctx);
                row[i] = big;
            }
            else
                row[i] = std::string(buf[i].data(), rlen[i]);
        }
        rows.push_back(std::move(row));
    }
    return ST_OK;
}

QMW_HOT unsigned int serverSession::runPrepared(preparedSlot slot, const char* sql)
{
    settle();
    if (!m_conn) return CR_SERVER_GONE_ERROR;
    MYSQL_STMT*& st = m_prepared[slot];
    if (!st)
    {
        st = mysql_stmt_init(m_conn);
        if (!st) return mysql_errno(m_conn);
        if (mysql_stmt_prepare(st, sql, (unsigned long)strlen(sql)))
        {
            const unsigned int err = mysql_stmt_errno(st);
            mysql_stmt_close(st);
            st = nullptr;
            return err;
        }
    }
    return mysql_stmt_execute(st) ? mysql_stmt_errno(st) : 0;
}

void serverSession::closePrepared()
{
    for (MYSQL_STMT*& st : m_prepared)
    {
        if (st) mysql_stmt_close(st);
        st = nullptr;
    }
}

} // namespace qmwire
