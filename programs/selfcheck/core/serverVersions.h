#pragma once
// What the core cases decide from the database server's version record
// (the second record of database::getBtrVersion: 'M' MySQL, 'A' MariaDB).

#include <zelk/db/protocol/vrel/fieldTypes.h>

namespace zelk::db::protocol::vrel::client
{
class database;
}

namespace qmcheckcore
{

using zelk::db::protocol::vrel::btrVersion;

// A server the program runs against: MySQL or MariaDB of version 5.5 or
// later. The three parts are checked one by one.
bool isSupportedServerType(const btrVersion& server);
bool isSupportedServerMajor(const btrVersion& server);
bool isSupportedServerMinor(const btrVersion& server);
bool isSupportedServer(const btrVersion& server);

// False for MySQL or MariaDB 5.5 and older: no wide varchar column. Servers
// of other types, and a version request that failed, give true.
bool isServerAfter55(const btrVersion& server);
bool isServerAfter55(zelk::db::protocol::vrel::client::database* db);

// A 5.7 server refuses a normal open beside a read-exclusive one (88).
bool isServer57(const btrVersion& server);

} // namespace qmcheckcore
