// Tests haNameResolver against a scripted group of hosts: which servers it picks as master and
// slave, what its name callback answers, and when it starts an external failover program. A test
// describes the hosts in a map, and group turns that into engine answers. A successful connect
// sets the current host, and the record requests that follow are answered from its state. The
// resolver's state outlives a single group, so group resets it at both ends of its life; port maps
// are therefore added after the group is built and before start.
#define BOOST_TEST_MODULE haNameResolver
#include <boost/test/unit_test.hpp>

#include "engineScript.h"

#include <zelk/db/protocol/vrel/client/haNameResolver.h>
#include <zelk/db/protocol/vrel/connectionRecord.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/rtl/platform.h>

#include <boost/algorithm/string/join.hpp>

#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

using namespace clienttest;
namespace conn = zelk::db::quillomar::connection;

namespace
{

// What one host of a scripted group answers the probes.
struct host
{
    bool up = true;
    int channels = 0;      // rows of the channel request
    // Negative leaves the variable out of the answer altogether, which differs from 0, a host that
    // reports having no role.
    int ha = -1;           // the "ha" status variable, or fewer than 8 rows
    bool running = false;  // both replication threads
    std::string masterHost;
    long long masterPort = 3306;
    short refusal = 3103;  // the connect status while down
};

// Makes one answer row. The rows of this test carry a number in value with type 0 and text in the
// name with type 1. The record is zeroed first so that no byte is left undefined.
conn::record row(int type, long long value, const char* name = "")
{
    conn::record r;
    memset(&r, 0, sizeof(r));
    r.type = type;
    r.value = value;
    r.setName(name, strlen(name));
    return r;
}

// The record service of a group of hosts, on the scripted qmwire ("server",
// or "bare" without the resolver export). Connects are logged by host.
struct group
{
    engineScript engine;
    // The handlers look in here on each call, so a test can take a host down or stop a slave after
    // start and the next connect sees it.
    std::map<std::string, host> hosts;
    // The host of the last successful connect; a failed one leaves it as it was.
    std::string current;
    std::vector<std::string> connects;

    explicit group(std::map<std::string, host> h, const char* kind = "server") : engine(kind), hosts(std::move(h))
    {
        engines({kind});
        // Clears servers and port maps an earlier test may have left, before this group's own are
        // added.
        resetHaNameResolverForTest();
        engine.on(26, [](const scripted::engineCall&, void*, void* data, unsigned int* datalen, void*,
                         unsigned char*) -> short {
            btrVersions v;
            memset(&v, 0, sizeof(v));
            v.versions[1] = {10, 11, 'A'};
            v.versions[2] = {3, 8, 'T'};
            memcpy(data, &v, sizeof(v));
            *datalen = sizeof(v);
            return 0;
        });
        engine.on(78, [this](const scripted::engineCall& c, void*, void*, unsigned int*, void*, unsigned char*) -> short {
            // With key number 1 the call succeeds without being logged as a connect.
            if (c.keyNum == 1) return 0;
            // The key need not end in a zero byte, so its length is bounded by the size of the
            // buffer.
            std::string uri((const char*)c.key.data(), strnlen((const char*)c.key.data(), c.key.size()));
            std::string rest = uri.substr(strlen("vrel://"));
            rest = rest.substr(0, rest.find('/'));
            if (rest.find('@') != std::string::npos) rest = rest.substr(rest.find('@') + 1);
            // Logged before the lookup, so attempts on unknown hosts and on hosts that are down
            // count as well.
            connects.push_back(rest);
            auto it = hosts.find(rest);
            if (it == hosts.end()) return 3103;
            if (!it->second.up) return it->second.refusal;
            current = rest;
            return 0;
        });
        // Picks the rows by key number: 13 gives the channels, 9 the status variables and 8 the
        // slave status. Any other number gives an empty answer with status 0.
        engine.on(94, [this](const scripted::engineCall& c, void*, void* data, unsigned int* datalen, void* key,
                             unsigned char*) -> short {
            const host& h = hosts[current];
            std::vector<conn::record> rows;
            if (c.keyNum == 13)
                for (int i = 0; i < h.channels; ++i) rows.push_back(row(1, 0, ""));
            else if (c.keyNum == 9)
            {
                // Without the role variable only 3 rows are sent, so there is no row 7 to read it
                // from.
                for (int i = 0; i < (h.ha < 0 ? 3 : 8); ++i) rows.push_back(row(0, 0));
                // Bit 0x100 is set beside the role, so a host without a role sends 0x100 and a
                // master 0x101. A resolver that took any nonzero value for a role would fail these
                // tests.
                if (h.ha >= 0) rows[7].value = 0x100 | h.ha;
            }
            else if (c.keyNum == 8)
            {
                // The slave status is read by position: row 1 is the master's host, row 3 its
                // port, rows 10 and 11 the two threads. A stopped slave sends "No" and
                // "Connecting", and neither may pass for running.
                for (int i = 0; i < 12; ++i) rows.push_back(row(1, 0, ""));
                rows[1] = row(1, 0, h.masterHost.c_str());
                rows[3] = row(0, h.masterPort);
                rows[10] = row(1, 0, h.running ? "Yes" : "No");
                rows[11] = row(1, 0, h.running ? "Yes" : "Connecting");
            }
            if (!rows.empty()) memcpy(data, rows.data(), rows.size() * sizeof(conn::record));
            *datalen = (unsigned int)(rows.size() * sizeof(conn::record));
            uint32_t mark = 88;
            memcpy(key, &mark, 4);
            return 0;
        });
    }
    ~group() { resetHaNameResolverForTest(); }
};

// Has no channels and holds role 1, so it is no slave and counts as the master.
host masterHost() { return host{true, 0, 1}; }
// A host that answers as no slave and holds no role (a master that handed
// its role on).
host formerMaster()
{
    host h = masterHost();
    h.ha = 0;
    return h;
}
// A slave has one channel and no role. With running false it still names its master, but its
// threads do not report "Yes".
host slaveOf(const char* master, long long port = 3306, bool running = true)
{
    host h;
    h.channels = 1;
    h.ha = 0;
    h.running = running;
    h.masterHost = master;
    h.masterPort = port;
    return h;
}

// Calls resolve directly instead of through the engine, and checks that the answer is the caller's
// own buffer. flags goes in as the request and comes back changed. The text is returned as a copy
// because the buffer ends with this function.
std::string callback(const char* name, const char* port, unsigned int& flags)
{
    char out[HA_NAME_BUFFER_SIZE] = {};
    const char* r = haNameResolver::resolve(name, port, out, flags);
    BOOST_TEST(r == out);
    return out;
}

} // namespace

// Each case builds its own group, starts the resolver and checks the servers found and the
// registration, then stops it. The result is 0 with a master and a slave, 1 with a master alone
// and 2 when no host answered.
BOOST_AUTO_TEST_CASE(start_finds_the_running_slave_and_its_master)
{
    struct
    {
        const char* name;
        std::map<std::string, host> hosts;
        // Each pair gives the port a slave reports and the port to connect to. In the second case
        // s1 reports 3306: the pair for 3307 does not apply, the first pair for 3306 gives m:8610,
        // and the later {3306, 2} has no effect.
        std::vector<std::pair<unsigned short, unsigned short>> portMap;
        int options;
        int result;
        const char* master;
        const char* slave;
    } cases[] = {
        {"a running slave names the master", {{"m", masterHost()}, {"s1", slaveOf("m")}, {"s2", slaveOf("m")}},
         {}, 0, 0, "m", "s1"},
        {"the port map gives the master's service port",
         {{"m:8610", masterHost()}, {"s1", slaveOf("m")}}, {{3307, 1}, {3306, 8610}, {3306, 2}}, 0, 0, "m:8610", "s1"},
        {"ports above 32767 stay positive", {{"m:50000", masterHost()}, {"s1", slaveOf("m", 40000)}},
         {{40000, 50000}}, 0, 0, "m:50000", "s1"},
        {"a named master without the master role gives way to the host that holds it",
         {{"m", formerMaster()}, {"s1", slaveOf("m")}, {"s2", masterHost()}}, {}, 0, 0, "s2", "s1"},
        {"a named master that does not answer gives way to the host that holds the role",
         {{"s1", slaveOf("m")}, {"s2", masterHost()}}, {}, 0, 0, "s2", "s1"},
        {"without another master by role the named master stays",
         {{"m", formerMaster()}, {"s1", slaveOf("m")}, {"s2", slaveOf("m")}}, {}, 0, 0, "m", "s1"},
        {"stopped slaves leave the master alone",
         {{"m", masterHost()}, {"s1", slaveOf("m", 3306, false)}}, {}, 0, 1, "m", "-"},
        {"option 2: a slave name falls back to the master",
         {{"m", masterHost()}, {"s1", slaveOf("m", 3306, false)}}, {}, 2, 1, "m", "m"},
        {"a slave that holds a role bit is no slave", {{"m", masterHost()}, {"s1", [] {
                                                           // This slave has a channel and running threads, so
                                                           // the role value 2 is the one thing that rules it
                                                           // out.
                                                           host h = slaveOf("m");
                                                           h.ha = 2;
                                                           return h;
                                                       }()}},
         {}, 0, 1, "m", "-"},
        {"a host without the role variable counts as a master", {{"m", host{true, 0, -1}}}, {}, 0, 1, "m", "-"},
        {"nothing answers", {}, {}, 0, 2, "-", "-"},
    };
    for (auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            group g(c.hosts);
            // Empty before any start, while a start that finds nothing leaves "-".
            BOOST_TEST(haNameResolver::master() == "");
            for (auto& p : c.portMap) haNameResolver::addPortMap(p.first, p.second);
            // The preferred index 1 counts from 0 and means s1, which is why s1 is the slave where
            // s2 would do as well.
            BOOST_TEST(haNameResolver::start("rm", "rs1,rs2", "m,s1,s2", 1, "user", "pw", c.options) == c.result);
            BOOST_TEST(haNameResolver::master() == c.master);
            BOOST_TEST(haNameResolver::slave() == c.slave);
            scripted::control* ctl = testsupport::scriptedEngine("server");
            // Finding a master is enough for the callback to be registered and automatic reconnect
            // to be on; a slave is not needed.
            const bool registered = c.result < 2;
            BOOST_TEST((ctl->resolver() == &haNameResolver::resolve) == registered);
            BOOST_TEST(nsdatabase::enableAutoReconnect() == registered);
            haNameResolver::stop();
            // Stopping puts another callback in place instead of clearing it, so the engine can
            // still ask about logical names. The servers found remain readable.
            BOOST_TEST(ctl->resolver() != nullptr);
            BOOST_TEST(ctl->resolver() != &haNameResolver::resolve);
            BOOST_TEST(!nsdatabase::enableAutoReconnect());
            BOOST_TEST(haNameResolver::master() == c.master);
        }
    }
}

// The group has a master and a running slave, so the engine without the export is the only reason
// for start to fail here.
BOOST_AUTO_TEST_CASE(without_the_resolver_export_nothing_is_registered)
{
    group g({{"m", masterHost()}, {"s1", slaveOf("m")}}, "bare");
    BOOST_TEST(haNameResolver::start("rm", "rs1", "m,s1", 1, "", "", 0) == haNameResolver::NO_RESOLVER_ENTRY);
    BOOST_TEST(!nsdatabase::registerHaNameResolver(haNameResolver::resolve));
    BOOST_TEST(!nsdatabase::enableAutoReconnect());
}

// The preferred index counts from 0. The other hosts follow in list order and the preferred one is
// not tried twice; an index outside the list, such as 3, 7 or -1, leaves the order as written. The
// trailing comma in the last case adds no empty host.
BOOST_AUTO_TEST_CASE(the_preferred_slave_is_probed_first_then_the_list_in_order)
{
    struct
    {
        const char* hosts;
        short preferred;
        std::vector<std::string> order;
    } cases[] = {
        {"h1,h2,h3", 1, {"h2", "h1", "h3"}},
        {"h1,h2,h3", 0, {"h1", "h2", "h3"}},
        {"h1,h2,h3", 2, {"h3", "h1", "h2"}},
        {"h1,h2,h3", 3, {"h1", "h2", "h3"}},
        {"h1,h2,h3", -1, {"h1", "h2", "h3"}},
        {"h1,h2,h3,", 7, {"h1", "h2", "h3"}},
    };
    for (auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.hosts << " preferring " << c.preferred)
        {
            // An empty group refuses each connect, so start has to go through the whole list and
            // the log shows the full order.
            group g({});
            BOOST_TEST(haNameResolver::start("rm", "rs", c.hosts, c.preferred, "", "", 0) == 2);
            BOOST_TEST(g.connects == c.order, boost::test_tools::per_element());
        }
    }
}

// A logical name is answered with its server and ignores the port passed in, while another name
// keeps it, as in other:4711. Names are compared with case, so "RM" is not "rm". The role in flags
// is replaced and bit 0x10 kept: rm turns 0x15 into 0x13, and rs1 turns 0x13 into 0x15.
BOOST_AUTO_TEST_CASE(the_callback_answers_by_logical_name)
{
    group g({{"m:8610", masterHost()}, {"s1", slaveOf("m")}});
    // The slave reports port 3306 and the group knows the master only as m:8610, so without this
    // pair the master would not be reached.
    haNameResolver::addPortMap(3306, 8610);
    BOOST_REQUIRE(haNameResolver::start("rm", "rs1,rs2", "m,s1", 1, "", "", 0) == 0);
    struct
    {
        const char* name;
        const char* port;
        unsigned int flags;
        const char* answer;
        unsigned int flagsAfter;
    } cases[] = {
        {"rm", "", 0, "m:8610", HA_ROLE_MASTER},
        {"rm", "4711", 0x15, "m:8610", 0x13},
        {"rs2", "4711", 0, "s1", HA_ROLE_SLAVE},
        {"rs1", "", 0x13, "s1", 0x15},
        {"other", "4711", 0x12, "other:4711", 0x12},
        {"other", "", 0, "other", 0},
        {"RM", "", 0, "RM", 0},
    };
    for (auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name << ":" << c.port)
        {
            unsigned int flags = c.flags;
            BOOST_TEST(callback(c.name, c.port, flags) == c.answer);
            BOOST_TEST(flags == c.flagsAfter);
        }
    }
}

// A logical name of the resolver never goes out as a host: after stop,
// after a start that found nothing, and while the resolver runs but knows
// no server for it, the callback marks it unresolved (the engine then
// connects nowhere). Other hosts answer as they stand.
BOOST_AUTO_TEST_CASE(a_logical_name_is_never_answered_as_a_host)
{
    struct answerCase
    {
        const char* name;
        const char* port;
        const char* answer;
        unsigned int flagsAfter;
    };
    const unsigned int STOPPED = HA_RESOLVER_STOPPED;
    // A logical name gets both bits while the resolver is stopped; any other host gets the stopped
    // bit alone.
    const unsigned int NONE = HA_RESOLVER_STOPPED | HA_NAME_UNRESOLVED;
    struct
    {
        const char* name;
        std::map<std::string, host> hosts;
        bool stop;
        std::vector<answerCase> answers;
    } cases[] = {
        {"stopped", {{"m", masterHost()}, {"s1", slaveOf("m")}}, true,
         {{"rm", "", "rm", NONE}, {"rs1", "4711", "rs1:4711", NONE}, {"rs2", "", "rs2", NONE},
          {"m", "", "m", STOPPED}, {"other", "4711", "other:4711", STOPPED}, {"RM", "", "RM", STOPPED}}},
        {"nothing found", {}, false,
         {{"rm", "", "rm", NONE}, {"rs1", "", "rs1", NONE}, {"other", "", "other", STOPPED}}},
        {"running without a slave", {{"m", masterHost()}, {"s1", slaveOf("m", 3306, false)}}, false,
         {{"rm", "", "m", HA_ROLE_MASTER}, {"rs1", "", "rs1", HA_NAME_UNRESOLVED}, {"other", "", "other", 0}}},
    };
    for (auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            group g(c.hosts);
            // The result is not checked because it differs between the cases: 0, 2 and 1 in this
            // order.
            haNameResolver::start("rm", "rs1,rs2", "m,s1", 1, "user", "pw", 0);
            if (c.stop) haNameResolver::stop();
            scripted::control* ctl = testsupport::scriptedEngine("server");
            BOOST_REQUIRE(ctl->resolver());
            for (const answerCase& a : c.answers)
            {
                BOOST_TEST_CONTEXT(a.name << ":" << a.port)
                {
                    char out[HA_NAME_BUFFER_SIZE] = {};
                    unsigned int flags = 0;
                    // Goes through the pointer the engine holds, since after a stop that is no
                    // longer haNameResolver::resolve.
                    BOOST_TEST(std::string(ctl->resolver()(a.name, a.port, out, flags)) == a.answer);
                    BOOST_TEST(flags == a.flagsAfter);
                }
            }
            // Automatic reconnect is on exactly while the resolver's own callback is registered,
            // which here is the last case.
            BOOST_TEST(nsdatabase::enableAutoReconnect() == (ctl->resolver() == &haNameResolver::resolve));
        }
    }
}

namespace
{

// A role manager on PATH that logs its arguments and the password it was
// handed, and exits with the given code.
struct fakeRoleManager
{
    testsupport::tempDir dir{"qmrolemgr"};
    // Both old settings are taken by the member initialisers, before the constructor body changes
    // them.
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    std::string oldAppData = zelk::rtl::commonAppDataFolder();

    explicit fakeRoleManager(int exitCode)
    {
        std::string program = dir.path() + "/qmrolectl32";
        std::ofstream f(program);
        // The script appends to its files, so they gather the output of all runs. Arguments are
        // written one per line, while the password and the unreachable hosts come from environment
        // variables.
        f << "#!/bin/sh\n"
             "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
          << dir.path() << "/args'\n"
          << "printf '%s\\n' \"$QM_ROLECTL_PASSWORD\" >> '" << dir.path() << "/password'\n"
          << "printf '%s\\n' \"$QM_ROLECTL_UNREACHABLE\" >> '" << dir.path() << "/unreachable'\n"
          << "echo 'Starting fail over...'\n"
          << "exit " << exitCode << "\n";
        // Closed before use, so that the text is on disk and the system does not refuse to run a
        // file still open for writing.
        f.close();
        chmod(program.c_str(), 0700);
        // The directory goes in front of the old path, so this program is found before an
        // installed one of the same name.
        setenv("PATH", (dir.path() + ":" + oldPath).c_str(), 1);
        zelk::rtl::setCommonAppDataFolder(dir.path() + "/appdata");
    }
    // PATH and the data folder hold for the whole process and would otherwise reach into later
    // tests.
    ~fakeRoleManager()
    {
        setenv("PATH", oldPath.c_str(), 1);
        zelk::rtl::setCommonAppDataFolder(oldAppData);
    }
    // A missing file reads as an empty string, which is what the cases without a run expect.
    std::string file(const std::string& name) const
    {
        std::ifstream f(dir.path() + "/" + name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Each run adds one line to the password file whatever its arguments, so the line count is the
    // number of runs. This needs a password without a line break.
    size_t runs() const
    {
        std::string p = file("password");
        return (size_t)std::count(p.begin(), p.end(), '\n');
    }
};

} // namespace

// Starts with all hosts up, then takes the master away and asks for a new resolution through
// HA_RESOLVE_AGAIN. A refused login (3802) still counts as an answer and must not start a
// failover, while a lost connection must.
BOOST_AUTO_TEST_CASE(a_new_resolution_fails_over_only_when_the_master_is_gone)
{
    // One argument per line, as the script logs them. The port pair appears turned round:
    // addPortMap(3306, 8610) is passed on as 8610:3306.
    const char* FAILOVER = "-c\nfailover\n-s\nm,s1\n-u\nuser\n-a\n8610:3306\n-R1\n";
    struct
    {
        const char* name;
        int options;
        bool slaveRunning; // the slave still names the master (m:8610)
        short masterStatus; // what a connect to m:8610 answers
        int exitCode;
        size_t runs;
        const char* args;
        const char* unreachable; // what the role manager is told not to wait on
    } cases[] = {
        {"the master still answers", 0, true, 0, 0, 0, "", ""},
        {"the master refuses the login", 0, true, 3802, 0, 0, "", ""},
        {"the master is lost", 0, true, 3106, 0, 1, FAILOVER, "m:8610,m\n"},
        {"no master is found", 0, false, 3103, 0, 1, FAILOVER, "m\n"},
        {"option 4 leaves the read-only switch out", 4, true, 3103, 0, 1,
         "-c\nfailover\n-s\nm,s1\n-u\nuser\n-a\n8610:3306\n", "m:8610,m\n"},
        {"option 1: never automatically", 1, true, 3103, 0, 0, "", ""},
        {"a failed failover", 0, true, 3103, 1, 1, FAILOVER, "m:8610,m\n"},
    };
    for (auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            fakeRoleManager rm(c.exitCode);
            // The master is listed twice because it is reached under two names: "m" from the host
            // list, and "m:8610" from the slave's report and the port map.
            group g({{"m", masterHost()}, {"s1", slaveOf("m")}, {"m:8610", masterHost()}});
            haNameResolver::addPortMap(3306, 8610);
            BOOST_REQUIRE(haNameResolver::start("rm", "rs", "m,s1", 1, "user", "secret pw", c.options) == 0);
            g.hosts["m"].up = false;
            g.hosts["m:8610"].up = c.masterStatus == 0;
            g.hosts["m:8610"].refusal = c.masterStatus;
            // A stopped slave no longer leads to m:8610, so "m" alone is reported as unreachable
            // in that case.
            g.hosts["s1"].running = c.slaveRunning;
            unsigned int flags = HA_RESOLVE_AGAIN;
            // Drops the connects made by start, so that the count below covers the new resolution
            // alone.
            g.connects.clear();
            callback("rm", "", flags);
            BOOST_TEST(rm.runs() == c.runs);
            BOOST_TEST(rm.file("args") == c.args);
            BOOST_TEST(rm.file("unreachable") == c.unreachable);
            // A host that does not answer is waited on once in a failover.
            if (c.masterStatus >= 3103 && c.masterStatus <= 3800)
                BOOST_TEST(std::count(g.connects.begin(), g.connects.end(), "m:8610") <= 1,
                           boost::algorithm::join(g.connects, ","));
            if (c.runs)
            {
                BOOST_TEST(rm.file("password") == "secret pw\n");
                // The log begins with the line the script printed, which shows that the program's
                // output is written there.
                std::ifstream log(haNameResolver::errorLogPath());
                std::string first;
                std::getline(log, first);
                BOOST_TEST(first == "Starting fail over...");
                BOOST_TEST(haNameResolver::errorLogPath() ==
                           rm.dir.path() + "/appdata/Harrowmeld/Quillomar/quillomar_clinet_err.log");
            }
            // The callback is registered again after the new resolution.
            BOOST_TEST(testsupport::scriptedEngine("server")->resolver() == &haNameResolver::resolve);
            // Once failed, no later request fails over again.
            flags = HA_RESOLVE_AGAIN;
            callback("rm", "", flags);
            // The script changes no host, so after a successful run the master is still gone and
            // the second request makes 1 run into 2. After exit code 1 the count stays at 1, and
            // cases without a failover stay at 0.
            BOOST_TEST(rm.runs() == (c.exitCode ? 1u : c.runs * 2));
        }
    }
}
