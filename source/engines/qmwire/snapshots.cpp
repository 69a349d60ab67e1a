#include "snapshots.h"

#include "recordLocks.h"

#include <zelk/db/protocol/vrel/blobData.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace qmwire
{

namespace
{

const char* const ISOLATION_NAMES[] = {"READ-UNCOMMITTED", "READ-COMMITTED", "REPEATABLE-READ", "SERIALIZABLE"};

int isolationCode(const std::string& name)
{
    for (int i = 0; i < 4; ++i)
        if (strcasecmp(name.c_str(), ISOLATION_NAMES[i]) == 0) return i;
    return -1;
}


// A GTID position with its domains in ascending order, as the server shows
// its own binary-log position (the position function answers them in no
// fixed order).
std::string sortedGtid(const std::string& gtid)
{
    std::vector<std::pair<unsigned long long, std::string>> parts;
    size_t at = 0;
    while (at < gtid.size())
    {
        size_t end = gtid.find(',', at);
        if (end == std::string::npos) end = gtid.size();
        std::string part = gtid.substr(at, end - at);
        if (!part.empty()) parts.emplace_back(strtoull(part.c_str(), nullptr, 10), part);
        at = end + 1;
    }
    std::stable_sort(parts.begin(), parts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string r;
    for (const auto& p : parts) r += (r.empty() ? "" : ",") + p.second;
    return r;
}

// The blob answer of one GTID text: the header and one entry.
void gtidAnswer(std::vector<unsigned char>& out, const std::string& gtid)
{
    using namespace zelk::db::protocol::vrel;
    startBlobAnswer(out);
    addBlobEntry(out, 0, gtid.data(), (uint32_t)gtid.size());
    finishBlobAnswer(out, 1);
}

// The binary-log file, position and GTID of the snapshot just begun (the
// server keeps the snapshot's own values while the log moves on).
const char* const POSITION_QUERY =
    "SELECT f.VARIABLE_VALUE, p.VARIABLE_VALUE, BINLOG_GTID_POS(f.VARIABLE_VALUE, p.VARIABLE_VALUE) "
    "FROM information_schema.SESSION_STATUS f, information_schema.SESSION_STATUS p "
    "WHERE f.VARIABLE_NAME = 'BINLOG_SNAPSHOT_FILE' AND p.VARIABLE_NAME = 'BINLOG_SNAPSHOT_POSITION'";

// The position record from the answer of POSITION_QUERY.
short readPosition(serverSession& s, const std::vector<textRow>& rows, snapshotPosition& p)
{
    memset(&p, 0, sizeof(p));
    s.snapshotGtid.clear();
    if (rows.empty() || rows[0].size() < 3 || !rows[0][0] || rows[0][0]->empty() || !rows[0][1])
        return ST_NO_BINARY_LOG; // the server keeps no binary log
    const std::string& file = *rows[0][0];
    if (file.size() >= sizeof(p.filename)) return ST_NO_BINARY_LOG;
    memcpy(p.filename, file.data(), file.size());
    p.pos = strtoull(rows[0][1]->c_str(), nullptr, 10);
    std::string gtid = rows[0][2] ? sortedGtid(*rows[0][2]) : std::string();
    if (gtid.empty())
        p.type = POSITION_FILE_ONLY;
    else if (gtid.size() < sizeof(p.gtid))
    {
        p.type = POSITION_WITH_GTID;
        memcpy(p.gtid, gtid.data(), gtid.size());
    }
    else
    {
        // Too long for the record: the client fetches it with operation 93.
        p.type = POSITION_LONG_GTID;
        gtidAnswer(s.snapshotGtid, gtid);
    }
    return ST_OK;
}

} // namespace

short beginSnapshot(serverSession& s, int bias, void* data, unsigned int* datalen)
{
    if (!s.alive()) return s.deadStatus();
    if (s.inTransaction) return ST_INSIDE_TRANSACTION;
    if (s.snapshotBias >= 0) return ST_INSIDE_SNAPSHOT;
    const bool withPosition = bias == 4200;
    if (bias != 0 && bias != 2000 && bias != 4000 && !withPosition) return ST_INVALID_OPERATION;
    if (withPosition && (!data || !datalen || *datalen < sizeof(snapshotPosition))) return ST_DATA_BUFFER_SHORT;
    // The binary-log position of a snapshot is kept by MariaDB servers only.
    if (withPosition && !s.isMariaDB()) return ST_NO_BINARY_LOG;
    // The single record lock of a 200 read goes when a snapshot begins.
    short st = releaseSingleLock(s);
    if (st) return st;
    const bool consistent = bias >= 4000;
    std::string sql = consistent ? "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ; "
                                   "START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY"
                                 : "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE; "
                                   "START TRANSACTION READ ONLY";
    // The position is read in the same round trip, right after the start.
    if (withPosition) sql += std::string("; ") + POSITION_QUERY;
    std::vector<textRow> rows;
    st = s.queryText(sql, rows);
    if (st)
    {
        // A start that went through ends again.
        s.snapshotBias = bias;
        abandonSnapshot(s);
        return st;
    }
    s.snapshotBias = bias;
    if (withPosition)
    {
        snapshotPosition p;
        st = readPosition(s, rows, p);
        if (st)
        {
            // No snapshot without its position.
            abandonSnapshot(s);
            return st;
        }
        memcpy(data, &p, sizeof(p));
        *datalen = sizeof(p);
    }
    else if (datalen)
        *datalen = 0;
    return ST_OK;
}

short endSnapshot(serverSession& s)
{
    if (s.snapshotBias < 0) return ST_OK;
    s.snapshotBias = -1;
    if (!s.alive()) return s.deadStatus();
    return s.execute("COMMIT", errDml);
}

void abandonSnapshot(serverSession& s)
{
    if (s.snapshotBias < 0) return;
    s.snapshotBias = -1;
    if (s.alive()) s.execute("ROLLBACK", errDml);
}

const void* snapshotGtidAnswer(serverSession& s)
{
    return s.snapshotGtid.empty() ? nullptr : s.snapshotGtid.data();
}

short loadTransactionSettings(serverSession& s)
{
    const bool oldName = s.isMariaDB() || s.version() < 50720;
    std::string sql = std::string("SELECT ") +
                      (oldName ? "@@SESSION.tx_isolation" : "@@SESSION.transaction_isolation") +
                      ", @@SESSION.lock_wait_timeout, @@max_allowed_packet";
    std::vector<textRow> rows;
    short st = s.queryText(sql, rows);
    if (st) return st;
    s.isolationCode = 0xFFFF;
    s.lockWaitSeconds = 0xFFFF;
    s.maxPacket = 0;
    if (rows.empty() || rows[0].size() < 3) return ST_OK;
    if (rows[0][2]) s.maxPacket = strtoull(rows[0][2]->c_str(), nullptr, 10);
    if (rows[0][0])
    {
        int code = isolationCode(*rows[0][0]);
        if (code >= 0) s.isolationCode = (uint16_t)code;
    }
    if (rows[0][1])
    {
        unsigned long v = strtoul(rows[0][1]->c_str(), nullptr, 10);
        s.lockWaitSeconds = (uint16_t)std::min<unsigned long>(v, 0xFFFF);
    }
    return ST_OK;
}

QMW_HOT void stampClientId(unsigned char* cid, const serverSession& s)
{
    if (!cid) return;
    cid[4] = (unsigned char)(s.isolationCode & 0xFF);
    cid[5] = (unsigned char)(s.isolationCode >> 8);
    cid[6] = (unsigned char)(s.lockWaitSeconds & 0xFF);
    cid[7] = (unsigned char)(s.lockWaitSeconds >> 8);
}

} // namespace qmwire
