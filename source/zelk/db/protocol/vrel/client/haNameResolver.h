#pragma once
// Logical host names for a replication group, and automatic failover.
//
// The application names the group's master and slaves by logical names.
// start probes the real hosts through a connection manager: the first
// running slave found (the preferred one first) is the current slave, and
// its replication status names the current master. The resolver then
// registers a callback with qmwire, which asks it for the real host of every
// host name before it connects; the master name answers the current master,
// a slave name the current slave, any other name itself. When qmwire asks
// again after a failed or lost connection, the resolver resolves afresh and,
// when the master is gone, runs the role manager program (qmrolectl32) to
// make a slave the master; its output is appended to the error log. A
// failover that fails is final for the process.
//
// All state is process-wide and guarded by one mutex. Texts are UTF-8, lists
// comma-separated, hosts "host" or "host:service port".

#include <zelk/db/protocol/vrel/engineInterface.h>

#include <string>

namespace zelk::db::protocol::vrel::client
{

class haNameResolver
{
public:
    // Results of start.
    static constexpr int FOUND_SLAVE = 0;       // a running slave, and its master
    static constexpr int FOUND_MASTER_ONLY = 1; // no running slave, a master
    static constexpr int FOUND_NONE = 2;        // neither: nothing registered
    static constexpr int NO_RESOLVER_ENTRY = 3; // qmwire or its export is missing

    // Option bits of start.
    static constexpr int NO_AUTO_FAILOVER = 1;
    static constexpr int SLAVE_FALLS_BACK_TO_MASTER = 2;
    static constexpr int NO_READ_ONLY_SWITCH = 4;

    // A second start adds its slave names and hosts to those of the first.
    // A preferred slave outside the host list probes the list in order.
    static int start(const char* masterName, const char* slaveNames, const char* hosts, short preferredSlave,
                     const char* user, const char* password, int options = 0);
    // Replaces the callback by one that answers every host as it stands
    // but a logical name of any start with no server (the engine then
    // connects nowhere: the name never goes to the name service) and turns
    // automatic reconnection off; the stored names and results stay. Until
    // a start has found master or slave, and after one that found neither,
    // the names answer so too; a logical name the last resolution did not
    // resolve answers so while the resolver runs.
    static void stop();

    // A master's MySQL port, as a slave's replication status names it, and
    // the service port that reaches that host.
    static void addPortMap(unsigned short mysqlPort, unsigned short servicePort);
    static void clearPortMap();

    // The current master and slave: host or host:port, "-" when the last
    // resolution found none, empty before the first.
    static std::string master();
    static std::string slave();

    // The callback qmwire is given (host, port text, 260-byte output, flag
    // word): with HA_RESOLVE_AGAIN in the flags it resolves again first.
    static const char* resolve(const char* host, const char* port, char* out, unsigned int& flags);

    // The error log the role manager's output is appended to, under the
    // common application-data folder.
    static std::string errorLogPath();
};

// Forgets every name, host, result and the failed-failover mark, for tests
// that start the resolver afresh in one process.
void resetHaNameResolverForTest();

} // namespace zelk::db::protocol::vrel::client
