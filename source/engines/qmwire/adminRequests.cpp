#include "adminRequests.h"
#include "tableShape.h"

#include <zelk/db/protocol/vrel/blobData.h>
#include <zelk/db/protocol/vrel/connectionRecord.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace qmwire
{

using namespace zelk::db::protocol::vrel;
namespace conn = zelk::db::quillomar::connection;

namespace
{

const unsigned char ADMIN_MAGIC[4] = {'Q', 'W', 'A', 0};

const char* const STATE_TABLE = "`qmwire_failover`.`state`";
const char* const STATE_DATABASE = "qmwire_failover";
const char* const HA_LOCK = "'qmwHA'";
const char* const TRX_BLOCK_LOCK = "'qmwTrxBlock'";

// No-op statements that need the privilege of the action they stand for.
const char* const NEED_REPLICATION_ADMIN = "SET GLOBAL slave_net_timeout = @@global.slave_net_timeout";
const char* const NEED_READ_ONLY_ADMIN = "SET GLOBAL read_only = @@global.read_only";

// The stand-in's own sessions on the server, but the caller's.
const char* const OWN_SESSIONS = "IS_USED_LOCK(CONCAT('qmwC:', p.ID)) = p.ID AND p.ID <> CONNECTION_ID()";

/* ----- statement texts ------------------------------------------------------------------------ */

// A text of several statements: the rows of the last result that has rows,
// and on a failure the index of the statement that failed.
struct textRun
{
    std::vector<textRow> rows;
    unsigned int failedAt = 0;
};

// 0 when every statement ran, else the server's error.
unsigned int runText(serverSession& s, const std::string& sql, textRun& r)
{
    return s.runText(sql, r.rows, r.failedAt);
}

bool isMissingState(unsigned int err) { return err == 1146 || err == 1049; }

std::string value(const textRow& row, size_t i) { return i < row.size() && row[i] ? *row[i] : std::string(); }
long long number(const textRow& row, size_t i) { return strtoll(value(row, i).c_str(), nullptr, 10); }

// A text of digits (with a sign) that is a 64-bit number.
bool isNumber(const std::string& t)
{
    if (t.empty() || t.size() > 19) return false;
    size_t i = t[0] == '-' ? 1 : 0;
    if (i == t.size()) return false;
    for (; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

/* ----- rows ------------------------------------------------------------------------------------- */

class rowsOut
{
public:
    std::vector<conn::record> rows;
    std::vector<unsigned char> texts;
    unsigned int textCount = 0;

    conn::record& add()
    {
        conn::record r;
        memset(&r, 0, sizeof(r));
        rows.push_back(r);
        return rows.back();
    }
    conn::record& number(long long v)
    {
        conn::record& r = add();
        r.value = v;
        return r;
    }
    conn::record& text(const std::string& t)
    {
        conn::record& r = add();
        r.type = 1;
        r.setName(t.data(), t.size());
        return r;
    }
    // A text that travels through operation 93; the row's value stays 0.
    conn::record& longText(const std::string& t)
    {
        if (texts.empty()) startBlobAnswer(texts);
        addBlobEntry(texts, (uint16_t)rows.size(), t.data(), (uint32_t)t.size());
        ++textCount;
        conn::record& r = add();
        r.type = 2;
        r.setName(t.data(), t.size());
        return r;
    }
    // A value of a variable row: a number, else a long text.
    conn::record& variable(const std::optional<std::string>& v)
    {
        if (v && isNumber(*v)) return number(strtoll(v->c_str(), nullptr, 10));
        return longText(v ? *v : std::string());
    }
};

short writeRows(serverSession& s, rowsOut& out, void* data, unsigned int* datalen)
{
    unsigned int room = datalen ? *datalen / conn::RECORD_SIZE : 0;
    size_t n = std::min<size_t>(out.rows.size(), room);
    if (n && !data) return ST_DATA_BUFFER_SHORT;
    if (n) memcpy(data, out.rows.data(), n * conn::RECORD_SIZE);
    if (datalen) *datalen = (unsigned int)(n * conn::RECORD_SIZE);
    s.adminTexts.clear();
    if (out.textCount)
    {
        // One row of entries: the entry count is the number of texts.
        finishBlobAnswer(out.texts, (uint16_t)out.textCount);
        s.adminTexts = std::move(out.texts);
    }
    return ST_OK;
}

/* ----- the failover state ---------------------------------------------------------------------- */

struct failoverState
{
    int role = 0;
    bool failover = false;
    bool trxBlock = false;
    bool haLocked = false;
    bool readOnly = false;
    long long serverId = 0;

    uint32_t word() const
    {
        uint32_t w = 0;
        if (role == 1) w |= conn::HA_MASTER_ROLE;
        if (role == 2) w |= conn::HA_THIRD_ROLE;
        if (trxBlock) w |= conn::HA_TRX_BLOCK;
        if (failover) w |= conn::HA_FAILOVER_ENABLED;
        if (haLocked) w |= conn::HA_LOCKED;
        if (readOnly) w |= conn::HA_READ_ONLY;
        return w;
    }
};

short readState(serverSession& s, failoverState& f)
{
    textRun r;
    // The block is a named lock: it ends with its holder's connection.
    std::string server = std::string("SELECT IS_USED_LOCK(") + HA_LOCK + ") IS NOT NULL, IS_USED_LOCK(" +
                         TRX_BLOCK_LOCK + ") IS NOT NULL, @@global.read_only, @@server_id";
    std::string sql = server;
    for (const char* c : {"role", "failover"})
        sql += std::string(", (SELECT ") + c + " FROM " + STATE_TABLE + " WHERE id = 1)";
    unsigned int err = runText(s, sql, r);
    if (err && isMissingState(err)) err = runText(s, server, r);
    if (err) return s.statusOf(err);
    f = failoverState();
    if (r.rows.empty()) return ST_IO_ERROR;
    f.haLocked = number(r.rows[0], 0) != 0;
    f.trxBlock = number(r.rows[0], 1) != 0;
    f.readOnly = number(r.rows[0], 2) != 0;
    f.serverId = number(r.rows[0], 3);
    f.role = (int)number(r.rows[0], 4);
    f.failover = number(r.rows[0], 5) != 0;
    return ST_OK;
}

// Sets one column of the state after the privilege check, with the binary
// log off for the write (and on again whatever happens).
short writeState(serverSession& s, const char* check, const char* column, int v)
{
    const std::string set = std::string("INSERT INTO ") + STATE_TABLE + " (id, " + column + ") VALUES (1, " +
                            std::to_string(v) + ") ON DUPLICATE KEY UPDATE " + column + " = " + std::to_string(v);
    std::string sql = std::string(check) + "; SET SESSION sql_log_bin = 0; " + set + "; SET SESSION sql_log_bin = 1";
    textRun r;
    unsigned int err = runText(s, sql, r);
    if (err && r.failedAt == 2 && isMissingState(err))
    {
        sql = std::string("SET SESSION sql_log_bin = 0; CREATE DATABASE IF NOT EXISTS ") + quoteName(STATE_DATABASE) +
              "; CREATE TABLE IF NOT EXISTS " + STATE_TABLE +
              " (id TINYINT NOT NULL PRIMARY KEY, role TINYINT NOT NULL DEFAULT 0,"
              " failover TINYINT NOT NULL DEFAULT 0, trx_block TINYINT NOT NULL DEFAULT 0) ENGINE=Aria; " +
              set + "; SET SESSION sql_log_bin = 1";
        err = runText(s, sql, r);
        if (!err)
        {
            // Every user's transaction begins read the block (a server that
            // cannot grant it to everyone leaves it to the users' own
            // privileges).
            textRun g;
            if (runText(s, std::string("SET SESSION sql_log_bin = 0; GRANT SELECT ON ") + STATE_TABLE +
                               " TO PUBLIC; SET SESSION sql_log_bin = 1",
                        g) &&
                s.alive())
                s.execute("SET SESSION sql_log_bin = 1", errDml);
        }
    }
    if (err && r.failedAt > 0 && s.alive()) s.execute("SET SESSION sql_log_bin = 1", errDml);
    return err ? s.statusOf(err) : ST_OK;
}

short haLock(serverSession& s, bool take)
{
    textRun r;
    // A session that holds the lock already keeps it once (named locks nest).
    std::string sql = std::string(NEED_REPLICATION_ADMIN) + "; SELECT " +
                      (take ? std::string("IF(IS_USED_LOCK(") + HA_LOCK + ") = CONNECTION_ID(), 1, GET_LOCK(" +
                                  HA_LOCK + ", 0))"
                            : std::string("RELEASE_LOCK(") + HA_LOCK + ")");
    unsigned int err = runText(s, sql, r);
    if (err) return s.statusOf(err);
    if (take && (r.rows.empty() || number(r.rows[0], 0) != 1)) return ST_HA_LOCK_HELD;
    return ST_OK;
}

// Seconds a holder whose connection was made again waits for the server to
// end its former connection, which may still hold the block.
const int FORMER_HOLDER_WAIT_S = 10;

// Requests 19 and 20: the transaction block, taken or lifted by its holder
// after the privilege check.
short transactionBlock(serverSession& s, bool take)
{
    textRun r;
    const std::string former = std::to_string(s.holdsTransactionBlock ? s.transactionBlockThread : 0);
    std::string sql = std::string(NEED_READ_ONLY_ADMIN) + "; SELECT " +
                      (take ? std::string("CASE IS_USED_LOCK(") + TRX_BLOCK_LOCK + ") WHEN CONNECTION_ID() THEN 1 WHEN " +
                                  former + " THEN GET_LOCK(" + TRX_BLOCK_LOCK + ", " +
                                  std::to_string(FORMER_HOLDER_WAIT_S) + ") ELSE GET_LOCK(" + TRX_BLOCK_LOCK +
                                  ", 0) END"
                            : std::string("RELEASE_LOCK(") + TRX_BLOCK_LOCK + ")");
    unsigned int err = runText(s, sql, r);
    if (err) return s.statusOf(err);
    // Lifting a block that is not there (NULL) lifts nothing; 0 is
    // another session's.
    const std::optional<std::string> got = r.rows.empty() || r.rows[0].empty() ? std::nullopt : r.rows[0][0];
    if (got && *got != "1") return ST_HA_LOCK_HELD;
    if (take && !got) return ST_HA_LOCK_HELD;
    s.holdsTransactionBlock = take;
    s.transactionBlockThread = take ? mysql_thread_id(s.conn()) : 0;
    // A list of transactions kept from before the block would miss those
    // that began since: the next request reads it anew.
    s.adminWritingAt = 0;
    return ST_OK;
}

/* ----- requests -------------------------------------------------------------------------------- */

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The server fills information_schema.INNODB_TRX from a copy it takes
// again only when nobody has read it for 100 ms: reads closer together all
// see the first one's list, however old. A list is taken as current only
// when it holds a transaction this session began just before the read.
const long long TRANSACTION_LIST_IDLE_MS = 110;
const int TRANSACTION_LIST_ATTEMPTS = 30;
// How long the list of one request serves the requests after it (a
// switchover's drain reads the sessions, then each one's databases).
const long long TRANSACTION_LIST_KEPT_MS = 2000;

// The connections other than this one with a transaction open that may
// write (snapshots begin read only and are not among them), as current as
// the server lists them: kept from the request before when it is recent and
// reuse is allowed, else read anew. 85 when no current list could be read
// (others read the list so often that it is never taken again).
short writingConnections(serverSession& s, bool reuse, std::vector<long long>& out)
{
    if (reuse && s.adminWritingAt && nowMs() - s.adminWritingAt < TRANSACTION_LIST_KEPT_MS)
    {
        out = s.adminWriting;
        return ST_OK;
    }
    s.adminWritingAt = 0;
    // A session inside a transaction or snapshot of its own cannot begin
    // the one that proves the list current: it takes the list as it is.
    const bool proof = !s.inTransaction && s.snapshotBias < 0;
    const std::string list =
        "SELECT trx_mysql_thread_id FROM information_schema.INNODB_TRX WHERE trx_is_read_only = 0";
    for (int attempt = 0; attempt < TRANSACTION_LIST_ATTEMPTS; ++attempt)
    {
        const long long idle = nowMs() - s.adminTransactionsReadAt;
        if (idle < TRANSACTION_LIST_IDLE_MS)
            std::this_thread::sleep_for(std::chrono::milliseconds(TRANSACTION_LIST_IDLE_MS - idle));
        textRun r;
        unsigned int err =
            runText(s, proof ? "START TRANSACTION WITH CONSISTENT SNAPSHOT; " + list + "; ROLLBACK" : list, r);
        s.adminTransactionsReadAt = nowMs();
        if (err)
        {
            if (proof && s.alive()) s.execute("ROLLBACK", errDml);
            return s.statusOf(err);
        }
        const long long self = (long long)mysql_thread_id(s.conn());
        bool current = !proof;
        out.clear();
        for (const textRow& row : r.rows)
        {
            const long long id = number(row, 0);
            if (id == self)
                current = true;
            else
                out.push_back(id);
        }
        if (!current) continue;
        std::sort(out.begin(), out.end());
        s.adminWriting = out;
        s.adminWritingAt = nowMs();
        return ST_OK;
    }
    return ST_FILE_LOCKED;
}

bool writing(const std::vector<long long>& ids, long long id) { return std::binary_search(ids.begin(), ids.end(), id); }

// Request 0: the sessions, the databases of one session, or its tables of
// one database (the key: the connection id, then -1 or the database id).
short inUse(serverSession& s, const unsigned char* key, unsigned short keylen, rowsOut& out)
{
    int64_t id = 0, second = 0;
    if (key && keylen >= 8) memcpy(&id, key, 8);
    if (key && keylen >= 16) memcpy(&second, key + 8, 8);
    std::vector<textRow> rows;
    std::vector<long long> writers;
    short st;
    if (id == 0)
    {
        st = writingConnections(s, false, writers);
        if (st) return st;
        st = s.queryText(std::string("SELECT p.ID, p.USER, p.HOST, p.TIME, IS_USED_LOCK(") + HA_LOCK +
                             ") <=> p.ID FROM information_schema.PROCESSLIST p WHERE " + OWN_SESSIONS + " ORDER BY p.ID",
                         rows);
        if (st) return st;
        for (const textRow& r : rows)
        {
            const bool inTransaction = writing(writers, number(r, 0));
            conn::record& c = out.number(number(r, 0));
            c.number1 = (int32_t)number(r, 3);
            c.number2 = inTransaction ? 1 : 0;
            std::string who = value(r, 1) + "@" + value(r, 2);
            c.setName(who.data(), who.size());
            c.status = (unsigned char)((inTransaction ? 1 : 0) | (number(r, 4) ? 2 : 0));
        }
        return ST_OK;
    }
    const std::string idText = std::to_string(id);
    const std::string usedBy = "IS_USED_LOCK(CONCAT('qmwU:', " + idText +
                               ", ':', SHA1(CONCAT(TABLE_SCHEMA, CHAR(0), TABLE_NAME)))) = " + idText;
    if (second == -1)
    {
        // The databases of its open tables and its current database; bit 0
        // while the connection has a transaction open.
        st = writingConnections(s, true, writers);
        if (st) return st;
        st = s.queryText("SELECT d.name, CRC32(d.name), SUM(d.tables)"
                         " FROM (SELECT TABLE_SCHEMA AS name, 1 AS tables FROM information_schema.TABLES WHERE " +
                             usedBy +
                             " UNION ALL SELECT p.DB, 0 FROM information_schema.PROCESSLIST p WHERE p.ID = " + idText +
                             " AND p.DB IS NOT NULL AND " + OWN_SESSIONS + ") d GROUP BY d.name ORDER BY d.name",
                         rows);
        if (st) return st;
        for (const textRow& r : rows)
        {
            conn::record& c = out.text(value(r, 0));
            c.value = number(r, 1);
            c.number1 = (int32_t)number(r, 2);
            c.status = writing(writers, id) ? 1 : 0;
        }
        return ST_OK;
    }
    st = s.queryText("SELECT TABLE_NAME FROM information_schema.TABLES WHERE CRC32(TABLE_SCHEMA) = " +
                         std::to_string((uint32_t)second) + " AND " + usedBy + " ORDER BY TABLE_NAME",
                     rows);
    if (st) return st;
    for (const textRow& r : rows) out.text(value(r, 0)).value = (uint32_t)second;
    return ST_OK;
}

// Requests 1 and 2: other users' sessions go first, so that a user who may
// not end them ends none.
short disconnect(serverSession& s, const unsigned char* key, unsigned short keylen, bool all)
{
    int64_t id = 0;
    if (!all && key && keylen >= 8) memcpy(&id, key, 8);
    std::vector<textRow> rows;
    short st = s.queryText(std::string("SELECT p.ID FROM information_schema.PROCESSLIST p WHERE ") + OWN_SESSIONS +
                               (all ? std::string() : " AND p.ID = " + std::to_string(id)) +
                               " ORDER BY p.USER = SUBSTRING_INDEX(CURRENT_USER(), '@', 1), p.ID",
                           rows);
    if (st) return st;
    if (!all && rows.empty()) return MYSQL_ERROR_BASE + 1094; // no such session
    for (const textRow& r : rows)
    {
        textRun run;
        unsigned int err = runText(s, "KILL CONNECTION " + std::to_string(number(r, 0)), run);
        // A session that ended meanwhile needs no ending.
        if (err && err != 1094) return s.statusOf(err);
    }
    return ST_OK;
}

// Requests 5, 6 and 7: the schema tables, the tables (schema tables
// included) and the views of a database.
short tableList(serverSession& s, const std::string& db, char keynum, rowsOut& out)
{
    short st;
    if (!s.databaseExists(db, st)) return st ? st : ST_DATABASE_NOT_FOUND;
    std::vector<textRow> rows;
    st = s.queryRows("SELECT TABLE_NAME, TABLE_COMMENT FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND "
                     "TABLE_TYPE " +
                         std::string(keynum == 7 ? "= 'VIEW'" : "<> 'VIEW'") + " ORDER BY TABLE_NAME",
                     {db}, rows);
    if (st) return st;
    for (const textRow& r : rows)
        if (keynum != 5 || parseTokens(value(r, 1)).count("file")) out.text(value(r, 0));
    return ST_OK;
}

// SHOW ALL SLAVES STATUS: the default channel is the one without a name.
short slaveRows(serverSession& s, std::vector<std::string>& names, std::vector<textRow>& rows)
{
    unsigned int failedAt;
    unsigned int err = s.runText("SHOW ALL SLAVES STATUS", rows, failedAt, &names);
    return err ? s.statusOf(err) : ST_OK;
}

size_t columnOf(const std::vector<std::string>& names, const char* name)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (strcasecmp(names[i].c_str(), name) == 0) return i;
    return names.size();
}

short slaveStatus(serverSession& s, const std::string& channel, rowsOut& out)
{
    std::vector<std::string> names;
    std::vector<textRow> rows;
    short st = slaveRows(s, names, rows);
    if (st) return st;
    size_t nameCol = columnOf(names, "Connection_name");
    for (const textRow& r : rows)
    {
        if (nameCol < names.size() && value(r, nameCol) != channel) continue;
        const bool mariadb = s.isMariaDB();
        for (unsigned int i = 0; i < conn::slaveStatusRows(mariadb); ++i)
        {
            size_t c = columnOf(names, conn::slaveStatusName(i, mariadb));
            out.variable(c < names.size() ? r[c] : std::optional<std::string>());
        }
        break;
    }
    return ST_OK;
}

short channels(serverSession& s, bool asValue, rowsOut& out)
{
    std::vector<std::string> names;
    std::vector<textRow> rows;
    short st = slaveRows(s, names, rows);
    if (st) return st;
    size_t nameCol = columnOf(names, "Connection_name");
    size_t portCol = columnOf(names, "Master_Port");
    for (const textRow& r : rows)
    {
        std::string name = nameCol < names.size() ? value(r, nameCol) : std::string();
        conn::record& c = out.text(name);
        if (asValue)
            c.number1 = (int32_t)(portCol < names.size() ? number(r, portCol) : 0);
        else
        {
            c.type = 0;
            c.value = (int64_t)out.rows.size() - 1;
        }
    }
    return ST_OK;
}

short sysvars(serverSession& s, rowsOut& out)
{
    failoverState f;
    short st = readState(s, f);
    if (st) return st;
    std::vector<textRow> rows;
    st = s.queryText("SELECT @@version, @@bind_address, @@port, @@max_connections, @@lower_case_table_names, "
                     "(SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_VARIABLES WHERE VARIABLE_NAME = "
                     "'THREAD_POOL_SIZE'), @@lock_wait_timeout, @@global.tx_isolation",
                     rows);
    if (st) return st;
    if (rows.empty()) return ST_IO_ERROR;
    const textRow& r = rows[0];
    out.text(value(r, 0));     // database_version
    out.text("3.8");           // quillomar_version (the service version this engine reports)
    out.text(value(r, 1));     // address
    out.number(number(r, 2));  // port
    out.text("");              // hostcheck_username
    out.number(number(r, 3));  // max_tcp_connections
    out.number(number(r, 4));  // table_name_lowercase
    out.number(number(r, 5));  // pool_threads
    out.number(0);             // tcp_server_type
    out.number(number(r, 6));  // lock_wait_timeout
    out.text(value(r, 7));     // transaction_isolation
    out.number(0);             // auth_type
    out.number(0);             // pipe_comm_sharemem_size
    out.number(0);             // max_pipe_connections
    out.number(0);             // use_piped_local
    out.number(0);             // hs_port
    out.number(0);             // use_handlersocket
    out.number(0);             // timestamp_always
    out.number(f.word());      // startup_ha
    return ST_OK;
}

short statusvars(serverSession& s, rowsOut& out)
{
    failoverState f;
    short st = readState(s, f);
    if (st) return st;
    std::vector<textRow> rows;
    st = s.queryText("SELECT SUM(IF(VARIABLE_NAME = 'THREADS_CONNECTED', VARIABLE_VALUE, 0)), "
                     "SUM(IF(VARIABLE_NAME = 'THREADS_CACHED', VARIABLE_VALUE, 0)), "
                     "SUM(IF(VARIABLE_NAME = 'THREADS_RUNNING', VARIABLE_VALUE, 0)), "
                     "SUM(IF(VARIABLE_NAME = 'OPEN_TABLES', VARIABLE_VALUE, 0)) "
                     "FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME IN "
                     "('THREADS_CONNECTED', 'THREADS_CACHED', 'THREADS_RUNNING', 'OPEN_TABLES')",
                     rows);
    if (st) return st;
    if (rows.empty()) return ST_IO_ERROR;
    const textRow& r = rows[0];
    out.number(number(r, 0)); // tcp_connections
    out.number(number(r, 1)); // tcp_wait_threads
    out.number(0);            // tpool_connections
    out.number(number(r, 2)); // tpool_threads
    out.number(0);            // pipe_connections
    out.number(0);            // pipe_wait_threads
    out.number(number(r, 3)); // cur_open_databases
    out.number(f.word()).number1 = (int32_t)f.serverId; // ha, and whose it is
    return ST_OK;
}

// Request 11. MariaDB's GTIDs are always on and are no GTID mode of the
// kind row 0 reports: row 0 is 0 there, row 3 the current GTID position and
// row 4 the binary log's GTID state (the last GTID of every domain and
// server id, which tells whether another server holds all of its
// transactions); MySQL answers its executed set in both.
short extendedvars(serverSession& s, rowsOut& out)
{
    std::vector<textRow> master, gtid;
    short st = s.queryText("SHOW MASTER STATUS", master);
    if (st) return st;
    st = s.queryText(s.isMariaDB() ? "SELECT 0, @@global.gtid_current_pos, @@global.gtid_binlog_state"
                                   : "SELECT @@global.gtid_mode = 'ON', @@global.gtid_executed, @@global.gtid_executed",
                     gtid);
    if (st) return st;
    out.number(gtid.empty() ? 0 : number(gtid[0], 0));
    out.longText(master.empty() ? std::string() : value(master[0], 0));
    out.number(master.empty() ? 0 : number(master[0], 1));
    out.longText(gtid.empty() ? std::string() : value(gtid[0], 1));
    out.longText(gtid.empty() ? std::string() : value(gtid[0], 2));
    return ST_OK;
}

// Request 10: one row per replica, its text the host, a tab and the port.
short slaveHosts(serverSession& s, rowsOut& out)
{
    std::vector<textRow> rows;
    short st = s.queryText("SHOW SLAVE HOSTS", rows);
    if (st) return st;
    for (const textRow& r : rows)
    {
        conn::record& c = out.longText(value(r, 1) + "\t" + value(r, 2));
        c.number1 = (int32_t)number(r, 0); // Server_id
        c.number2 = (int32_t)number(r, 2); // Port
    }
    return ST_OK;
}

// The name of a request key: at most keylen bytes up to a zero.
std::string keyName(const void* key, unsigned short keylen, size_t max)
{
    std::string n = keyText(key, keylen);
    if (n.size() > max) n.resize(max);
    return n;
}

} // namespace

bool isAdminBlock(const void* posblk) { return posblk && memcmp(posblk, ADMIN_MAGIC, 4) == 0; }

short adminRequest(serverSession& s, void* posblk, void* data, unsigned int* datalen, void* key,
                   unsigned short keylen, char keynum)
{
    if (!s.alive()) return s.deadStatus();
    // A block of a table stays a table's.
    if (posblk && memcmp(posblk, "QW1", 4) != 0) memcpy(posblk, ADMIN_MAGIC, 4);
    s.adminTexts.clear();
    unsigned int none = 0;
    if (!datalen) datalen = &none;
    const unsigned char* k = (const unsigned char*)key;
    rowsOut out;
    short st;
    switch (keynum)
    {
    case 0: st = inUse(s, k, keylen, out); break;
    case 1:
    case 2: st = disconnect(s, k, keylen, keynum == 2); break;
    case 3:
    {
        std::vector<textRow> rows;
        st = s.queryRows("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME <> ? "
                         "ORDER BY SCHEMA_NAME",
                         {STATE_DATABASE}, rows);
        for (const textRow& r : rows) out.text(value(r, 0));
        break;
    }
    case 4: st = sysvars(s, out); break;
    case 5:
    case 6:
    case 7: st = tableList(s, keyName(key, keylen, 127), keynum, out); break;
    case 8: st = slaveStatus(s, keyName(key, keylen, 64), out); break;
    case 9: st = statusvars(s, out); break;
    case 10: st = slaveHosts(s, out); break;
    case 11: st = extendedvars(s, out); break;
    case 12:
    case 13: st = channels(s, keynum == 13, out); break;
    case 14:
    case 15: st = haLock(s, keynum == 14); break;
    case 16:
    case 17:
    case 18: st = writeState(s, NEED_READ_ONLY_ADMIN, "role", keynum == 16 ? 1 : keynum == 17 ? 0 : 2); break;
    case 19:
    case 20: st = transactionBlock(s, keynum == 19); break;
    case 21:
    case 22: st = writeState(s, NEED_REPLICATION_ADMIN, "failover", keynum == 21 ? 1 : 0); break;
    default: return ST_INVALID_OPERATION;
    }
    if (st)
    {
        *datalen = 0;
        return st;
    }
    // Answers of this form say so in the key buffer (the client converts
    // the rows of servers that do not).
    if (keynum >= 0 && keynum < 8 && key && keylen >= 4) storeLE((unsigned char*)key, 4, conn::RECORD_SIZE);
    return writeRows(s, out, data, datalen);
}

short adminLongTexts(serverSession& s, void* data)
{
    if (s.adminTexts.empty()) return ST_INVALID_OPERATION;
    if (data) *(const void**)data = s.adminTexts.data();
    return ST_OK;
}

namespace
{
// The session runs read committed; a transaction under another isolation,
// or after anything that may have changed it, sets its own first (for the
// next transaction only, which may then not begin: the session's later
// transactions set theirs too).
QMW_RARE short setIsolation(serverSession& s, bool repeatableRead)
{
    s.isolationMayDiffer = true;
    return s.execute(std::string("SET TRANSACTION ISOLATION LEVEL ") +
                         (repeatableRead ? "REPEATABLE READ" : "READ COMMITTED"),
                     errDml);
}

// The begin on MySQL: a text of two statements.
QMW_RARE short beginOnMySql(serverSession& s)
{
    textRun r;
    unsigned int err = runText(
        s, std::string("START TRANSACTION WITH CONSISTENT SNAPSHOT; SELECT IS_USED_LOCK(") + TRX_BLOCK_LOCK + ") IS NOT NULL",
        r);
    if (!err && !r.rows.empty() && number(r.rows[0], 0) == 0) return ST_OK;
    if (s.alive()) s.execute("ROLLBACK", errDml);
    return err ? s.statusOf(err) : ST_TRANSACTIONS_BLOCKED;
}

// One statement: every statement of a text costs the client a wake-up of
// its own. The block is checked as the value of a setting for the begin
// alone, which the server refuses while the block's lock is taken (and
// then nothing begins).
const std::string BEGIN_UNLESS_BLOCKED = std::string("SET STATEMENT sql_notes = IF(IS_USED_LOCK(") + TRX_BLOCK_LOCK +
                                         ") IS NULL, 'ON', 'qmw_transactions_blocked') FOR START TRANSACTION WITH CONSISTENT SNAPSHOT";
} // namespace

QMW_HOT short beginUnlessBlocked(serverSession& s, bool repeatableRead)
{
    if (!s.alive()) [[unlikely]]
        return s.deadStatus();
    if (repeatableRead || s.isolationMayDiffer) [[unlikely]]
    {
        short st = setIsolation(s, repeatableRead);
        if (st) return st;
    }
    // The begin registers the transaction with InnoDB at once (WITH
    // CONSISTENT SNAPSHOT starts it there; under read committed it takes no
    // snapshot), so that the drain of a switchover sees it from here on.
    if (!s.isMariaDB()) [[unlikely]]
        return beginOnMySql(s);
    const unsigned int err = s.runPrepared(serverSession::PREPARED_BEGIN, BEGIN_UNLESS_BLOCKED.c_str());
    if (err) [[unlikely]]
        return err == 1231 ? ST_TRANSACTIONS_BLOCKED : s.statusOf(err);
    return ST_OK;
}

short retakeTransactionBlock(serverSession& s)
{
    if (!s.holdsTransactionBlock) return ST_OK;
    short st = transactionBlock(s, true);
    if (st) s.holdsTransactionBlock = false;
    return st;
}

} // namespace qmwire
