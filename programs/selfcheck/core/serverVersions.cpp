/*
 * Decides from a server's version record whether the program supports it and which features a case
 * may expect. The support check joins separate tests of type, major and minor version. The
 * overload that takes a connection fetches the record itself and passes it on.
 */
#include "serverVersions.h"

#include <zelk/db/protocol/vrel/client/database.h>

#include <cstring>

namespace qmcheckcore
{

namespace
{
bool isMysqlOrMariaDB(const btrVersion& v) { return v.type == 'M' || v.type == 'A'; }
} // namespace

bool isSupportedServerType(const btrVersion& server) { return isMysqlOrMariaDB(server); }

bool isSupportedServerMajor(const btrVersion& server) { return server.majorVersion >= 5; }

bool isSupportedServerMinor(const btrVersion& server)
{
    // The minor number counts only within major version 5: 5.5 passes, 5.1 does not, and 10.0
    // passes although its minor is 0.
    return server.majorVersion > 5 || server.minorVersion >= 5;
}

bool isSupportedServer(const btrVersion& server)
{
    return isSupportedServerType(server) && isSupportedServerMajor(server) && isSupportedServerMinor(server);
}

bool isServerAfter55(const btrVersion& server)
{
    if (!isMysqlOrMariaDB(server)) return true;
    return server.majorVersion > 5 || server.minorVersion > 5;
}

bool isServerAfter55(zelk::db::protocol::vrel::client::database* db)
{
    // Records the request leaves unfilled read as an unknown type.
    zelk::db::protocol::vrel::btrVersions v;
    std::memset(&v, 0, sizeof(v));
    db->getBtrVersion(&v);
    return isServerAfter55(v.versions[1]);
}

bool isServer57(const btrVersion& server) { return server.majorVersion == 5 && server.minorVersion == 7; }

} // namespace qmcheckcore
