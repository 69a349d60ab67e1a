/*
 * Opens administration connections to replication servers and turns the rows they return into
 * facts the role commands decide from: roles, log positions, channel states and GTID texts. Data
 * flows from a connMgr request into a row list, through recordText or recordNumber, and on into
 * plain strings, numbers and small structs. A manager reuses its row list, so values are copied
 * out before the same manager is asked again. Failures surface in two ways: some readers throw
 * with the manager's status, others return an empty or zero value that the caller has to
 * interpret.
 */
#include "replState.h"

#include <zelk/db/protocol/vrel/client/connMgr.h>
#include <zelk/db/protocol/vrel/client/nstable.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/strutil.h>

#include <cstdlib>
#include <cstring>

namespace replication
{

using zelk::db::protocol::vrel::client::nstable;
namespace connection = zelk::db::quillomar::connection;

// Slave status rows.
const size_t SS_MASTER_HOST = 1;
const size_t SS_MASTER_LOG_FILE = 5;
const size_t SS_READ_MASTER_LOG_POS = 6;
const size_t SS_RELAY_MASTER_LOG_FILE = 9;
const size_t SS_IO_RUNNING = 10;
const size_t SS_SQL_RUNNING = 11;
const size_t SS_EXEC_MASTER_LOG_POS = 21;
const size_t SS_MASTER_PORT = 3;
const size_t SS_LAST_IO_ERRNO = 34;
const size_t SS_LAST_IO_ERROR = 35;
const size_t SS_LAST_SQL_ERRNO = 36;
const size_t SS_LAST_SQL_ERROR = 37;
const size_t SS_MASTER_SERVER_ID = 39;
const size_t SS_MARIA_USING_GTID = 42;
const size_t SS_MARIA_GTID_IO_POS = 43;
const size_t SS_MARIA_GTID_SLAVE_POS = 52;
// Shares index 52 with SS_MARIA_GTID_SLAVE_POS: the row holds the applied position on MariaDB and
// the executed set on MySQL, so a reader has to know which kind of server it talks to.
const size_t SS_MY_EXECUTED_GTID_SET = 52;
const size_t SS_MY_AUTO_POSITION = 53;

// Extended variable rows.
const size_t EV_GTID_MODE = 0;
const size_t EV_BINLOG_FILE = 1;
const size_t EV_BINLOG_POSITION = 2;
const size_t EV_GTID_POSITION = 3;
const size_t EV_GTID_BINLOG_STATE = 4;

// This one row carries two facts: its value is the HA word, and its number1 field is the server id
// that readServerFacts picks up.
const size_t STATUSVAR_HA = 7;
const size_t SYSVAR_PORT = 3;

/* ----- administration connections ---------------------------------------------------------- */

namespace
{
void releaseManager(connMgr* m)
{
    if (m) m->release();
}

// The manager is created on a raw database pointer, and the returned connMgrPtr does not hold the
// databasePtr. Callers keep both and declare the database first, so that the manager is released
// before it. A null database is refused here with status 20.
connMgrPtr newManager(const databasePtr& db)
{
    if (!db) nstable::throwError(_T("connMgr create"), 20);
    return connMgrPtr(connMgr::create(db.get()), releaseManager);
}
} // namespace

connMgrPtr createManager(const databasePtr& db) { return newManager(db); }

_tstring connectFailureCaption(const _TCHAR* caption, const _tstring& host, short status)
{
    _tstring why;
    // 3802 lies inside the range tested next (3103 to 3899), so it has to be tested first, or a
    // refused login would be reported as a host that does not answer.
    if (status == 3802)
        why = _T("the server refused the login (user or password)");
    else if (status >= 3103 && status <= 3899)
        why = _T("nothing answers there (no server at that host and port, or the host is cut off)");
    else
        why = _T("the connection failed");
    return _tstring(caption) + _T(": ") + host + _T(": ") + why;
}

connMgrPtr getMasterMgr(const databasePtr& db, const hostInfo& host)
{
    connMgrPtr mgr = newManager(db);
    // Either sign of failure is enough to throw: connect returning false, or a status that is not
    // 0 after it returned true.
    if (!mgr->connect(serverUri(host.host, _T(""), host.user, host.password).c_str()) || mgr->stat())
        nstable::throwError(connectFailureCaption(_T("getMasterMgr"), host.host, mgr->stat()).c_str(), mgr->stat());
    return mgr;
}

connMgrPtr connectManager(const _tstring& host, const hostInfo& credentials, bool strict,
                          const databasePtr& db)
{
    connMgrPtr mgr = newManager(db);
    // A lenient caller gets the manager back even though connect failed, and has to test it with
    // isManagerOpen or readServerFacts before trusting a value read from it.
    if (!mgr->connect(serverUri(host, _T(""), credentials.user, credentials.password).c_str()) && strict)
        nstable::throwError(connectFailureCaption(_T("connMgr connect"), host, mgr->stat()).c_str(), mgr->stat());
    return mgr;
}

bool serverFacts::masterRole() const { return (ha & connection::HA_MASTER_ROLE) != 0; }
bool serverFacts::failoverEnabled() const { return (ha & connection::HA_FAILOVER_ENABLED) != 0; }
bool serverFacts::readOnly() const { return (ha & connection::HA_READ_ONLY) != 0; }

// The reachable flag is set last, after both requests succeeded. A failure in the second one
// returns reachable false although ha and serverId are already filled, so callers test reachable
// before they use the other fields.
serverFacts readServerFacts(connMgr* mgr)
{
    serverFacts f;
    if (!mgr || !mgr->isOpen()) return f;
    {
        const connRecords& rows = mgr->statusvars();
        if (mgr->stat() || rows.size() <= STATUSVAR_HA) return f;
        f.ha = (uint32_t)recordNumber(rows, STATUSVAR_HA);
        f.serverId = rows[STATUSVAR_HA].number1;
    }
    // This request may refill the list that the block above referred to; its two values are
    // already copied, and the block keeps the old reference from being used by mistake.
    const connRecords& vars = mgr->sysvars();
    if (mgr->stat()) return f;
    f.port = recordNumber(vars, SYSVAR_PORT);
    f.reachable = true;
    return f;
}

void checkManagerStatus(const connMgrPtr& mgr, const _TCHAR* caption)
{
    if (mgr->stat()) nstable::throwError(caption, mgr->stat());
}

bool isManagerOpen(const connMgrPtr& mgr) { return mgr && mgr->isOpen(); }

/* ----- rows ---------------------------------------------------------------------------------- */

std::string recordText(const connRecords& rows, size_t i)
{
    if (i >= rows.size()) return std::string();
    const connection::record& r = rows[i];
    if (r.type == 0) return std::to_string((long long)r.value);
    // A name that fills its whole field may have no terminating zero, so the length is bounded by
    // the field size.
    if (r.type == 1) return std::string(r.name, strnlen(r.name, sizeof(r.name)));
    return r.text();
}

_tstring recordTextWide(const connRecords& rows, size_t i)
{
    _tstring t = fromUtf8(recordText(rows, i));
    // Longer text is cut to 259 characters, which leaves room for the terminator in a
    // 260-character buffer.
    if (t.size() > 259) t.resize(259);
    return t;
}

int64_t recordNumber(const connRecords& rows, size_t i)
{
    if (i >= rows.size()) return 0;
    const connection::record& r = rows[i];
    if (r.type == 0) return r.value;
    // The leading digits of a text row count and the rest is ignored: "12 s" gives 12, and text
    // that does not start with a number gives 0.
    return std::strtoll(recordText(rows, i).c_str(), nullptr, 10);
}

/* ----- readers ------------------------------------------------------------------------------------ */

_tstring slaveHostList(connMgr* mgr)
{
    const connRecords& rows = mgr->slaveHosts();
    if (mgr->stat()) nstable::throwError(_T("slaveHost"), mgr->stat());
    _tstring list;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        _tstring host = recordTextWide(rows, i);
        // A row may carry more columns after the host name: "db2<tab>3306" becomes "db2". A row
        // without a tab is taken whole.
        const size_t tab = host.find(_T('\t'));
        if (tab != _tstring::npos) host.resize(tab);
        if (i) list += _T(",");
        list += host;
    }
    if (list.size() > 4095) list.resize(4095);
    return list;
}

void loadSlavesFromMaster(failOverParam& param, bool* isMaster)
{
    databasePtr db = createDatabasePtr();
    connMgrPtr mgr = getMasterMgr(db, param.master);
    param.slaves = slaveHostList(mgr.get());
    // haWord sends another request on the same manager. The host list is already a string of its
    // own by now, so the refill cannot change it.
    if (isMaster) *isMaster = (haWord(mgr.get()) & connection::HA_MASTER_ROLE) != 0;
}

int haWord(connMgr* mgr)
{
    const connRecords& rows = mgr->statusvars();
    // The status is not checked here: a missing row gives 0, which callers read as no master role
    // and failover disabled.
    if (rows.size() <= STATUSVAR_HA) return 0;
    return (int)recordNumber(rows, STATUSVAR_HA);
}

void readMasterPosition(connMgr* mgr, binlogPos& pos)
{
    const connRecords& rows = mgr->extendedvars();
    if (mgr->stat()) nstable::throwError(_T("extendedvars"), mgr->stat());
    // A list too short to hold the GTID row leaves pos as the caller passed it, without an error,
    // so pos should be in a defined state beforehand.
    if (rows.size() <= EV_GTID_POSITION) return;
    const std::string file = recordText(rows, EV_BINLOG_FILE);
    // The count is one less than the buffer, which leaves room for the terminating zero.
    zelk::rtl::tcsncpy_s(pos.filename, sizeof(pos.filename), file.c_str(), sizeof(pos.filename) - 1);
    // Only the low 32 bits of the position are kept: 4294967300 would become 4.
    pos.pos = (uint64_t)recordNumber(rows, EV_BINLOG_POSITION) & 0xffffffffull;
    pos.setGtid(recordText(rows, EV_GTID_POSITION).c_str());
}

// Builds text such as "binlog.000003:154 0-1-7". A null gtid counts as empty text, so the blank
// after the position stays.
std::string positionText(const binlogPos& pos)
{
    std::string t = std::string(pos.filename) + ":" + std::to_string((unsigned long long)pos.pos) + " " +
                    (pos.gtid ? pos.gtid : "");
    if (t.size() > 1023) t.resize(1023);
    return t;
}

void notifyPosition(haNotify* notify, int code, const binlogPos& pos)
{
    if (notify) notify->onUpdate(code, fromAnsi(positionText(pos)).c_str());
}

bool isMariadb(const databasePtr& db)
{
    zelk::db::protocol::vrel::btrVersions vers{};
    db->getBtrVersion(&vers);
    if (db->stat()) nstable::throwError(_T("isMariadb"), db->stat());
    // The second version entry tells the server kind; type 'A' is what marks MariaDB here.
    return vers.versions[1].type == 'A';
}

namespace
{
// The channel names (the name of each row; the value is its index), copied:
// each request refills the manager's rows.
std::vector<std::string> channelNames(const connRecords& rows)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < rows.size(); ++i) names.emplace_back(rows[i].name, strnlen(rows[i].name, sizeof(rows[i].name)));
    return names;
}
} // namespace

// Asks for the status of one channel after another until Master_Host matches. The names are copied
// first because each slaveStatus call refills the list they came from. An empty result means no
// match, but it is also what a match on a channel with an empty name returns.
std::string channelOfMaster(connMgr* mgr, const _tstring& host)
{
    for (const std::string& ch : channelNames(mgr->channels(false)))
    {
        const connRecords& st = mgr->slaveStatus(ch.c_str());
        // Row 1 has to exist before it is compared; otherwise an empty host argument would match a
        // channel that has no status.
        if (st.size() > 1 && zelk::rtl::tcsicmp(recordTextWide(st, SS_MASTER_HOST).c_str(), host.c_str()) == 0)
            return ch;
    }
    return std::string();
}

namespace
{
// Copies the columns out of the list, so the result outlives the manager's next request. A row
// past the end reads as "" or 0, so a short list still gives a usable state; callers that need
// certain columns check the rows count.
slaveState slaveStateOf(const connRecords& rows)
{
    slaveState s;
    s.rows = rows.size();
    if (!rows.size()) return s;
    s.present = true;
    s.masterHost = recordText(rows, SS_MASTER_HOST);
    s.readFile = recordText(rows, SS_MASTER_LOG_FILE);
    s.readPos = (uint64_t)recordNumber(rows, SS_READ_MASTER_LOG_POS);
    s.execFile = recordText(rows, SS_RELAY_MASTER_LOG_FILE);
    s.execPos = (uint64_t)recordNumber(rows, SS_EXEC_MASTER_LOG_POS);
    s.ioRunning = recordText(rows, SS_IO_RUNNING) == "Yes";
    s.sqlRunning = recordText(rows, SS_SQL_RUNNING) == "Yes";
    // Kept beside the exact comparison above: "YES" sets this flag but leaves ioRunning false, so
    // the two can differ for the same row.
    s.ioRunningAnyCase = zelk::rtl::tcsicmp(recordText(rows, SS_IO_RUNNING).c_str(), "yes") == 0;
    s.sqlRunningAnyCase = zelk::rtl::tcsicmp(recordText(rows, SS_SQL_RUNNING).c_str(), "yes") == 0;
    s.lastIoErrno = recordNumber(rows, SS_LAST_IO_ERRNO);
    s.lastSqlErrno = recordNumber(rows, SS_LAST_SQL_ERRNO);
    if (rows.size() > SS_MARIA_GTID_IO_POS)
    {
        s.gtidIoPos = recordText(rows, SS_MARIA_GTID_IO_POS);
        // MariaDB's Using_Gtid (the same row of MySQL holds a number)
        const std::string mode = recordText(rows, SS_MARIA_USING_GTID);
        // Both GTID modes count as using GTID; any other text, such as "No" or a number, leaves
        // the flag false.
        s.usingGtid = zelk::rtl::tcsicmp(mode.c_str(), "Slave_Pos") == 0 || zelk::rtl::tcsicmp(mode.c_str(), "Current_Pos") == 0;
    }
    // Filled by index alone, whatever the server kind: on MySQL row 52 is the executed set, so
    // this field means the applied position on MariaDB only.
    if (rows.size() > SS_MARIA_GTID_SLAVE_POS) s.gtidSlavePos = recordText(rows, SS_MARIA_GTID_SLAVE_POS);
    if (rows.size() > SS_MY_AUTO_POSITION) s.autoPosition = recordNumber(rows, SS_MY_AUTO_POSITION) != 0;
    s.masterPort = recordNumber(rows, SS_MASTER_PORT);
    s.masterServerId = recordNumber(rows, SS_MASTER_SERVER_ID);
    s.lastIoError = recordText(rows, SS_LAST_IO_ERROR);
    s.lastSqlError = recordText(rows, SS_LAST_SQL_ERROR);
    return s;
}
} // namespace

slaveState readSlaveState(connMgr* mgr, const std::string& channel, const _TCHAR* caption)
{
    const connRecords& rows = mgr->slaveStatus(channel.c_str());
    if (mgr->stat()) nstable::throwError(caption, mgr->stat());
    return slaveStateOf(rows);
}

slaveState readSlaveStateQuiet(connMgr* mgr, const std::string& channel)
{
    const connRecords& rows = mgr->slaveStatus(channel.c_str());
    // A failed request gives the default state, with present false and rows 0, which the caller
    // cannot tell from a server that does not replicate.
    if (mgr->stat()) return slaveState();
    return slaveStateOf(rows);
}

bool recordInTransaction(const connRecords& rows, size_t i)
{
    // Bit 0 of the row's status marks the open transaction; an index past the end counts as none.
    return i < rows.size() && (rows[i].status & 1) != 0;
}

// The file name decides first and the position counts only within the same file: binlog.000004 at
// 100 is past binlog.000003 at 900.
bool logAtOrPast(const std::string& fileA, uint64_t posA, const std::string& fileB, uint64_t posB)
{
    const int c = fileA.compare(fileB);
    return c > 0 || (c == 0 && posA >= posB);
}

bool appliedAllReceived(const slaveState& s)
{
    // The files must be equal before the positions mean anything: while the SQL thread is still in
    // an earlier file, a larger execPos there does not prove that it caught up.
    return s.execFile == s.readFile && s.execPos >= s.readPos;
}

bool mysqlGtidMode(connMgr* mgr)
{
    const connRecords& rows = mgr->extendedvars();
    return rows.size() > EV_GTID_MODE && recordNumber(rows, EV_GTID_MODE) != 0;
}

std::string gtidBinlogState(connMgr* mgr)
{
    const connRecords& rows = mgr->extendedvars();
    if (mgr->stat()) nstable::throwError(_T("extendedvars"), mgr->stat());
    return recordText(rows, EV_GTID_BINLOG_STATE);
}

namespace
{
// domain-server-sequence
struct gtid
{
    unsigned long long domain = 0, server = 0, sequence = 0;
};

// Accepts exactly three numbers joined by '-', such as 0-101-6. An empty part, a missing '-' or
// text after the third number makes it return false; g may be partly filled by then and must not
// be used.
bool parseGtid(const std::string& text, gtid& g)
{
    char* end = nullptr;
    const char* p = text.c_str();
    g.domain = std::strtoull(p, &end, 10);
    if (end == p || *end != '-') return false;
    p = end + 1;
    g.server = std::strtoull(p, &end, 10);
    if (end == p || *end != '-') return false;
    p = end + 1;
    g.sequence = std::strtoull(p, &end, 10);
    return end != p && *end == '\0';
}

std::string gtidText(unsigned long long d, unsigned long long s, unsigned long long n)
{
    return std::to_string(d) + "-" + std::to_string(s) + "-" + std::to_string(n);
}
} // namespace

// Compares the last sequence number of each domain and server pair on both sides and reports the
// gap. With "0-101-6" against "0-101-3" the result is "0-101-4..0-101-6"; against "0-101-5" it is
// just "0-101-6".
std::string missingTransactions(const std::string& holder, const std::string& other)
{
    // Within a domain the sequence numbers only grow, and a server holds
    // every transaction of a domain and server id up to the last it has:
    // what lies beyond the other's last of the same pair is missing there.
    auto parsed = [](const std::string& text) {
        std::vector<gtid> out;
        for (const std::string& e : splitText(text))
        {
            gtid g;
            // An entry that is not a domain-server-sequence triple is dropped, so it is neither
            // reported as missing nor counted as held.
            if (parseGtid(e, g)) out.push_back(g);
        }
        return out;
    };
    const std::vector<gtid> mine = parsed(holder), theirs = parsed(other);
    std::string missing;
    for (const gtid& g : mine)
    {
        // Stays 0 when the other side has no entry for the pair, so the gap then starts at 1
        // unless the loop below raises it.
        unsigned long long held = 0;
        for (const gtid& t : theirs)
            if (t.domain == g.domain && t.server == g.server) held = t.sequence;
        if (held >= g.sequence) continue;
        // The first number it may lack: beyond what the other holds of that
        // server, and beyond the numbers of the domain that other servers'
        // transactions took in the holder's own history.
        unsigned long long from = held + 1;
        // Example: the holder has 0-100-5 and 0-101-7, the other has 0-100-5 and 0-101-4. The
        // start would be 5, but server 100 took number 5, so it moves to 6 and the text is
        // "0-101-6..0-101-7".
        for (const gtid& h : mine)
            if (h.domain == g.domain && h.server != g.server && h.sequence < g.sequence && h.sequence + 1 > from)
                from = h.sequence + 1;
        if (!missing.empty()) missing += ",";
        missing += from >= g.sequence ? gtidText(g.domain, g.server, g.sequence)
                                      : gtidText(g.domain, g.server, from) + ".." +
                                            gtidText(g.domain, g.server, g.sequence);
    }
    return missing;
}

std::string gtidUuid(const std::string& entry)
{
    const size_t colon = entry.find(':');
    return colon == std::string::npos ? std::string() : entry.substr(0, colon);
}

// Starts from the master's whole set and appends entries whose UUID it does not contain. Master
// "A:1-10" and executed "A:1-8,B:1-5" give "A:1-10,B:1-5": for a UUID on both sides the master's
// range wins.
std::string mysqlGtidSet(const std::string& masterSet, const std::string& ownChannel, connMgr* mgr)
{
    std::string result = masterSet;
    std::vector<std::string> uuids;
    for (const std::string& e : splitText(masterSet.substr(0, 4095))) uuids.push_back(gtidUuid(e));
    const std::vector<std::string> names = channelNames(mgr->channels(false));
    if (mgr->stat()) nstable::throwError(_T("channels"), mgr->stat());
    for (const std::string& ch : names)
    {
        // The channel being set up is skipped, since its history is what the master's set
        // replaces.
        if (ch == ownChannel) continue;
        const connRecords& st = mgr->slaveStatus(ch.c_str());
        if (mgr->stat()) nstable::throwError(_T("Gtids slaveStatus"), mgr->stat());
        if (st.size() <= SS_MY_EXECUTED_GTID_SET) continue;
        std::string executed = recordText(st, SS_MY_EXECUTED_GTID_SET);
        if (executed.size() > 4095) executed.resize(4095);
        for (const std::string& e : splitText(executed))
        {
            bool known = false;
            for (const std::string& u : uuids) known = known || u == gtidUuid(e);
            if (!known) result += "," + e;
        }
        // One channel is enough: MySQL reports the executed set of the server as a whole, not of a
        // single channel. The break is reached only once a status long enough to hold that row was
        // found.
        break;
    }
    return result;
}

std::string mariaGtidPosition(const binlogPos* pos, connMgr* mgr)
{
    std::string result = pos && pos->gtid ? pos->gtid : "";
    // Parsing stops at the first '-', so "0-1-100" gives domain 0.
    const long domain = std::strtol(result.c_str(), nullptr, 10);
    const std::vector<std::string> names = channelNames(mgr->channels(false));
    if (mgr->stat()) nstable::throwError(_T("channels"), mgr->stat());
    if (names.empty()) return result;
    // The first channel serves as the source for the domains the slave holds; without channels the
    // master's text is returned unchanged.
    const connRecords& st = mgr->slaveStatus(names[0].c_str());
    if (mgr->stat()) nstable::throwError(_T("Gtids slaveStatus"), mgr->stat());
    if (st.size() <= SS_MARIA_GTID_IO_POS) return result;
    std::string held = recordText(st, SS_MARIA_GTID_IO_POS);
    if (held.size() > 255) held.resize(255);
    // Example: master "0-1-100" and held "0-1-90,1-2-50" give "0-1-100,1-2-50". The held entry of
    // the master's own domain is dropped, because one domain must not appear with two positions.
    for (const std::string& e : splitText(held))
        if (std::strtol(e.c_str(), nullptr, 10) != domain) result += "," + e;
    return result;
}

} // namespace replication
