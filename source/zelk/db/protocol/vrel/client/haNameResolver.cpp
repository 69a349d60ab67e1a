#include "haNameResolver.h"
#include "connMgr.h"
#include "database.h"
#include "nsdatabase.h"

#include <zelk/rtl/codePage.h>
#include <zelk/rtl/platform.h>
#include <zelk/rtl/process.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zelk::db::protocol::vrel::client
{

namespace
{

namespace conn = zelk::db::quillomar::connection;

const char* const NONE = "-";
const char* const ROLE_MANAGER = "qmrolectl32";
// The role manager takes the password from here when -p is not given, so
// that it never shows on a command line.
const char* const ROLE_MANAGER_PASSWORD_VARIABLE = "QM_ROLECTL_PASSWORD";
// The hosts this failover found unreachable: the role manager does not wait
// on them again.
const char* const ROLE_MANAGER_UNREACHABLE_VARIABLE = "QM_ROLECTL_UNREACHABLE";
const size_t MAX_PROBE_URI = 1023;
const size_t MAX_ROW_TEXT = 259;
const size_t MAX_CHANNEL_NAME = 64;
// Connect statuses that mean the server is not there (the range a lost or
// refused connection answers in); others mean it is there but refused us.
const short FIRST_UNREACHABLE_STATUS = 3103;
const short LAST_UNREACHABLE_STATUS = 3800;
// Role bits of the "ha" status variable (row 7).
const unsigned int ROLE_MASTER = 1;
const unsigned int ROLE_NOT_SLAVE = 1 | 2;
const size_t HA_STATUS_ROW = 7;
const size_t MASTER_HOST_ROW = 1;
const size_t MASTER_PORT_ROW = 3;
const size_t SLAVE_IO_RUNNING_ROW = 10;
const size_t SLAVE_SQL_RUNNING_ROW = 11;

struct resolverState
{
    // Recursive: a resolution started by the callback connects through
    // qmwire, which asks the callback (on the same thread) for the probed
    // hosts' names.
    std::recursive_mutex lock;
    std::string masterName;
    std::vector<std::string> slaveNames;
    std::vector<std::string> hosts;
    short preferredSlave = 0;
    std::string user;
    std::string password;
    std::string currentMaster;
    std::string currentSlave;
    std::vector<std::pair<unsigned short, unsigned short>> portMap; // MySQL port, service port
    connRecords rows;
    size_t probeIndex = 0;
    bool autoFailover = true;
    bool omitReadOnlySwitch = false;
    bool failoverRequested = false;
    bool failoverFailed = false;
    // Hosts that did not answer during the present failover loop (a pass
    // waits on each dead host once), and whether the current master
    // answered the pass's probe.
    std::vector<std::string> unreachable;
    bool inFailoverLoop = false;
    bool masterUnreachable = false;
    // What each host of the pass said: answered, and its role bits.
    std::vector<std::pair<std::string, unsigned int>> roles;
};

resolverState& state()
{
    static resolverState* s = new resolverState();
    return *s;
}

// The logical names of every start, apart from the resolver's state: the
// stopped callback answers by them while a resolution holds the state's
// lock on another thread (the probes of a failover).
struct logicalNames
{
    std::mutex lock;
    std::vector<std::string> names;
};

logicalNames& reservedNames()
{
    static logicalNames* n = new logicalNames();
    return *n;
}

bool isLogicalName(const std::string& name)
{
    logicalNames& n = reservedNames();
    std::lock_guard<std::mutex> g(n.lock);
    return std::find(n.names.begin(), n.names.end(), name) != n.names.end();
}

void reserveNames(const std::string& master, const std::vector<std::string>& slaves)
{
    logicalNames& n = reservedNames();
    std::lock_guard<std::mutex> g(n.lock);
    auto add = [&n](const std::string& name) {
        if (!name.empty() && std::find(n.names.begin(), n.names.end(), name) == n.names.end())
            n.names.push_back(name);
    };
    add(master);
    for (const std::string& name : slaves) add(name);
}

// Empty items stay, except one after a closing comma.
void appendList(std::vector<std::string>& to, const char* list)
{
    if (!list || !*list) return;
    std::string text(list);
    size_t begin = 0;
    for (;;)
    {
        size_t comma = text.find(',', begin);
        if (comma == std::string::npos)
        {
            if (begin < text.size()) to.push_back(text.substr(begin));
            return;
        }
        to.push_back(text.substr(begin, comma - begin));
        begin = comma + 1;
    }
}

std::string joined(const std::vector<std::string>& items)
{
    std::string r;
    for (size_t i = 0; i < items.size(); ++i) r += (i ? "," : "") + items[i];
    return r;
}

std::string rowText(const conn::record& r)
{
    std::string t = r.type == 0 ? std::to_string(r.value) : std::string(r.text());
    if (t.size() > MAX_ROW_TEXT) t.resize(MAX_ROW_TEXT);
    return t;
}

_tstring probeUri(const resolverState& s, const std::string& host)
{
    std::string u = "vrel://";
    if (!s.user.empty()) u += s.user + "@";
    u += host + "/";
    if (!s.user.empty()) u += "?pwd=" + s.password;
    if (u.size() > MAX_PROBE_URI) u.resize(MAX_PROBE_URI);
#ifdef QM_UNICODE
    return rtl::toUtf16(u);
#else
    return u;
#endif
}

// One probe connection: a database and a manager on it.
struct probe
{
    database* db = database::create();
    connMgr* mgr = connMgr::create(db);

    ~probe()
    {
        drop();
        database::destroy(db);
    }
    void drop()
    {
        if (!mgr) return;
        mgr->disconnect();
        mgr->release();
        mgr = nullptr;
    }
    // After a host that is no running slave: a fresh manager for the next.
    void renew()
    {
        drop();
        db->close(false);
        mgr = connMgr::create(db);
    }
};

bool slaveRunning(resolverState& s, connMgr& m, const std::string& channel)
{
    s.rows = m.slaveStatus(channel.c_str());
    return s.rows.size() > SLAVE_SQL_RUNNING_ROW && strcmp(s.rows[SLAVE_IO_RUNNING_ROW].name, "Yes") == 0 &&
           strcmp(s.rows[SLAVE_SQL_RUNNING_ROW].name, "Yes") == 0;
}

unsigned int roleBits(const connRecords& rows, unsigned int fallback)
{
    return rows.size() > HA_STATUS_ROW ? (unsigned int)(rows[HA_STATUS_ROW].value & 0xFF) : fallback;
}

bool isUnreachable(short st) { return st >= FIRST_UNREACHABLE_STATUS && st <= LAST_UNREACHABLE_STATUS; }

bool knownUnreachable(const resolverState& s, const std::string& host)
{
    return std::find(s.unreachable.begin(), s.unreachable.end(), host) != s.unreachable.end();
}

// Connects the probe to the host, once per failover loop for a host that
// does not answer.
bool connectProbe(resolverState& s, probe& p, const std::string& host)
{
    if (knownUnreachable(s, host)) return false;
    if (p.mgr->connect(probeUri(s, host).c_str()) && p.mgr->stat() == 0) return true;
    if (isUnreachable(p.mgr->stat())) s.unreachable.push_back(host);
    return false;
}

// Whether the host is a running slave (its connection then stays open); a
// host that says it is the master becomes the current master.
bool probeHost(resolverState& s, probe& p, const std::string& host)
{
    if (connectProbe(s, p, host))
    {
        s.rows = p.mgr->channels(true);
        if (s.rows.size() > 0)
        {
            std::string channel = rowText(s.rows[0]);
            if (channel.size() > MAX_CHANNEL_NAME) channel.resize(MAX_CHANNEL_NAME);
            s.rows = p.mgr->statusvars();
            s.roles.emplace_back(host, roleBits(s.rows, 0));
            if ((roleBits(s.rows, 0) & ROLE_NOT_SLAVE) == 0 && slaveRunning(s, *p.mgr, channel)) return true;
        }
        else
        {
            s.rows = p.mgr->statusvars();
            s.roles.emplace_back(host, roleBits(s.rows, ROLE_MASTER));
            if (roleBits(s.rows, ROLE_MASTER) & ROLE_MASTER) s.currentMaster = host;
        }
    }
    p.renew();
    return false;
}

bool scan(resolverState& s, probe& p)
{
    if (s.preferredSlave >= 0 && (size_t)s.preferredSlave < s.hosts.size())
    {
        s.probeIndex = (size_t)s.preferredSlave;
        if (probeHost(s, p, s.hosts[s.probeIndex])) return true;
    }
    for (size_t i = 0; i < s.hosts.size(); ++i)
    {
        if (s.preferredSlave >= 0 && i == (size_t)s.preferredSlave) continue;
        s.probeIndex = i;
        if (probeHost(s, p, s.hosts[i])) return true;
    }
    p.drop();
    return false;
}

// The role bits of a host, probed unless the pass has them: -1 when it
// cannot tell (no answer, or a refusal).
int roleOf(resolverState& s, const std::string& host)
{
    for (const auto& r : s.roles)
        if (r.first == host) return (int)r.second;
    if (knownUnreachable(s, host)) return -1;
    probe p;
    if (!connectProbe(s, p, host)) return -1;
    const unsigned int bits = roleBits(p.mgr->statusvars(), 0);
    s.roles.emplace_back(host, bits);
    return (int)bits;
}

// The master a slave names may have handed its role on (a switchover
// under way, or a slave not yet pointed at the new master): a host of the
// group that holds the master role is the master then.
void settleOnMasterByRole(resolverState& s)
{
    const int named = roleOf(s, s.currentMaster);
    s.masterUnreachable = knownUnreachable(s, s.currentMaster);
    if (named >= 0 && (named & ROLE_MASTER)) return;
    if (named < 0 && !s.masterUnreachable) return; // it refused the probe: it is there
    for (const std::string& host : s.hosts)
    {
        if (host == s.currentMaster || host == s.currentSlave) continue;
        const int bits = roleOf(s, host);
        if (bits >= 0 && (bits & ROLE_MASTER))
        {
            s.currentMaster = host;
            s.masterUnreachable = false;
            return;
        }
    }
}

// The master the found slave replicates from, by its service port when the
// port map knows its MySQL port.
void masterFromStatus(resolverState& s)
{
    s.currentMaster = rowText(s.rows[MASTER_HOST_ROW]);
    unsigned long port = strtoul(rowText(s.rows[MASTER_PORT_ROW]).c_str(), nullptr, 10);
    for (const auto& pair : s.portMap)
        if (pair.first == port)
        {
            s.currentMaster += ":" + std::to_string(pair.second);
            break;
        }
}

int resolutionPass(resolverState& s)
{
    s.currentMaster = NONE;
    s.currentSlave = NONE;
    if (!s.inFailoverLoop) s.unreachable.clear();
    s.roles.clear();
    s.masterUnreachable = false;
    bool found;
    {
        probe p;
        found = scan(s, p);
        if (found)
        {
            masterFromStatus(s);
            s.currentSlave = s.hosts[s.probeIndex];
        }
    }
    if (found)
    {
        settleOnMasterByRole(s);
        return haNameResolver::FOUND_SLAVE;
    }
    return s.currentMaster != NONE ? haNameResolver::FOUND_MASTER_ONLY : haNameResolver::FOUND_NONE;
}

bool known(const std::string& current) { return !current.empty() && current[0] != '-'; }

int runRoleManager(const resolverState& s)
{
    std::vector<std::string> args = {"-c", "failover", "-s", joined(s.hosts), "-u", s.user};
    if (!s.portMap.empty())
    {
        std::vector<std::string> pairs;
        for (const auto& pair : s.portMap)
            pairs.push_back(std::to_string(pair.second) + ":" + std::to_string(pair.first));
        args.push_back("-a");
        args.push_back(joined(pairs));
    }
    if (!s.omitReadOnlySwitch) args.push_back("-R1");
    return rtl::runProgram(ROLE_MANAGER, args,
                           {std::string(ROLE_MANAGER_PASSWORD_VARIABLE) + "=" + s.password,
                            std::string(ROLE_MANAGER_UNREACHABLE_VARIABLE) + "=" + joined(s.unreachable)},
                           haNameResolver::errorLogPath());
}

// Whether the master answers a connect; a refusal for another reason than
// its absence (a login, say) counts as there. The pass has asked it
// already unless no slave named it.
bool masterAnswers(resolverState& s)
{
    if (s.masterUnreachable || knownUnreachable(s, s.currentMaster)) return false;
    for (const auto& r : s.roles)
        if (r.first == s.currentMaster) return true;
    probe p;
    bool ok = p.mgr->connect(probeUri(s, s.currentMaster).c_str());
    short st = p.mgr->stat();
    if (ok && st == 0) return true;
    if (!isUnreachable(st)) return true;
    s.unreachable.push_back(s.currentMaster);
    return false;
}

int failoverLoop(resolverState& s)
{
    // What did not answer may answer the next time the resolver is asked.
    struct forget
    {
        resolverState& s;
        ~forget()
        {
            s.unreachable.clear();
            s.inFailoverLoop = false;
        }
    } forgetUnreachable{s};
    s.unreachable.clear();
    s.inFailoverLoop = true;
    for (;;)
    {
        int result = resolutionPass(s);
        if (!s.failoverRequested || s.failoverFailed) return result;
        s.failoverRequested = false;
        if (s.currentMaster != NONE && masterAnswers(s)) return result;
        if (runRoleManager(s) != 0)
        {
            s.failoverFailed = true;
            return result;
        }
    }
}

const char* answer(char* out, const std::string& text)
{
    size_t n = std::min(text.size(), (size_t)HA_NAME_BUFFER_SIZE - 1);
    memcpy(out, text.data(), n);
    out[n] = 0;
    return out;
}

const char* hostAsItStands(const std::string& name, const char* port, char* out)
{
    std::string text = name;
    if (port && *port) text += std::string(":") + port;
    return answer(out, text);
}

// The callback while the resolver is stopped (or found nothing, or runs a
// failover's probes): hosts as they stand, but a logical name reaches no
// server, so that it never goes to the name service and the user's
// password never to a host that happens to bear the name.
const char* answerStopped(const char* host, const char* port, char* out, unsigned int& flags)
{
    const std::string name = host ? host : "";
    flags |= HA_RESOLVER_STOPPED;
    if (isLogicalName(name)) flags |= HA_NAME_UNRESOLVED;
    return hostAsItStands(name, port, out);
}

// Registers the stopped callback; automatic reconnection is off.
void registerStopped()
{
    nsdatabase::registerHaNameResolver(answerStopped);
    nsdatabase::setEnableAutoReconnect(false);
}

void reresolve(resolverState& s)
{
    std::lock_guard<std::recursive_mutex> g(s.lock);
    if (s.failoverFailed) return;
    registerStopped();
    s.failoverRequested = s.autoFailover;
    // The probes run on a thread of their own, with the resolver's
    // callback off: no probe of the pass meets the resolver.
    std::thread t([&s] { failoverLoop(s); });
    t.join();
    s.failoverRequested = false;
    nsdatabase::registerHaNameResolver(haNameResolver::resolve);
}


} // namespace

int haNameResolver::start(const char* masterName, const char* slaveNames, const char* hosts, short preferredSlave,
                          const char* user, const char* password, int options)
{
    resolverState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.autoFailover = (options & NO_AUTO_FAILOVER) == 0;
    s.omitReadOnlySwitch = (options & NO_READ_ONLY_SWITCH) != 0;
    s.masterName = masterName ? masterName : "";
    appendList(s.slaveNames, slaveNames);
    reserveNames(s.masterName, s.slaveNames);
    // Until it has found the group (and for good when it finds nothing)
    // the names reach no server.
    const bool registers = nsdatabase::registerHaNameResolver(answerStopped);
    nsdatabase::setEnableAutoReconnect(false);
    appendList(s.hosts, hosts);
    s.preferredSlave = preferredSlave;
    s.user = user ? user : "";
    s.password = password ? password : "";
    int result = resolutionPass(s);
    if (result == FOUND_SLAVE || result == FOUND_MASTER_ONLY)
    {
        if (!registers || !nsdatabase::registerHaNameResolver(resolve)) return NO_RESOLVER_ENTRY;
        if (s.currentSlave == NONE && (options & SLAVE_FALLS_BACK_TO_MASTER)) s.currentSlave = s.currentMaster;
    }
    return result;
}

void haNameResolver::stop()
{
    resolverState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    registerStopped();
}

void haNameResolver::addPortMap(unsigned short mysqlPort, unsigned short servicePort)
{
    resolverState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.portMap.emplace_back(mysqlPort, servicePort);
}

void haNameResolver::clearPortMap()
{
    resolverState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.portMap.clear();
}

std::string haNameResolver::master()
{
    resolverState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.currentMaster;
}

std::string haNameResolver::slave()
{
    resolverState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    return s.currentSlave;
}

const char* haNameResolver::resolve(const char* host, const char* port, char* out, unsigned int& flags)
{
    resolverState& s = state();
    if (flags & HA_RESOLVE_AGAIN) reresolve(s);
    std::lock_guard<std::recursive_mutex> g(s.lock);
    const std::string name = host ? host : "";
    if (name == s.masterName)
    {
        if (s.currentMaster.empty()) resolutionPass(s);
        if (known(s.currentMaster))
        {
            flags = (flags & ~HA_ROLE_MASK) | HA_ROLE_MASTER;
            return answer(out, s.currentMaster);
        }
        flags |= HA_NAME_UNRESOLVED;
    }
    else if (std::find(s.slaveNames.begin(), s.slaveNames.end(), name) != s.slaveNames.end())
    {
        if (s.currentSlave.empty()) resolutionPass(s);
        if (known(s.currentSlave))
        {
            flags = (flags & ~HA_ROLE_MASK) | HA_ROLE_SLAVE;
            return answer(out, s.currentSlave);
        }
        flags |= HA_NAME_UNRESOLVED;
    }
    // The name of an earlier start that this one did not repeat.
    else if (isLogicalName(name))
        flags |= HA_NAME_UNRESOLVED;
    return hostAsItStands(name, port, out);
}

void resetHaNameResolverForTest()
{
    resolverState& s = state();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    nsdatabase::registerHaNameResolver(nullptr);
    {
        logicalNames& n = reservedNames();
        std::lock_guard<std::mutex> ng(n.lock);
        n.names.clear();
    }
    s.masterName.clear();
    s.slaveNames.clear();
    s.hosts.clear();
    s.preferredSlave = 0;
    s.user.clear();
    s.password.clear();
    s.currentMaster.clear();
    s.currentSlave.clear();
    s.portMap.clear();
    s.rows.clear();
    s.autoFailover = true;
    s.omitReadOnlySwitch = false;
    s.failoverRequested = false;
    s.failoverFailed = false;
    s.unreachable.clear();
    s.inFailoverLoop = false;
    s.roles.clear();
    s.masterUnreachable = false;
}

std::string haNameResolver::errorLogPath()
{
    std::filesystem::path dir = std::filesystem::path(rtl::commonAppDataFolder()) / "Harrowmeld" / "Quillomar";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return (dir / "quillomar_clinet_err.log").string();
}

} // namespace zelk::db::protocol::vrel::client
