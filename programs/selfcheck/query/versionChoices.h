#pragma once
// What the cases after fieldstore decide from the server's version record
// (the second record of database::getBtrVersion), apart from the calls
// that read it, so that the choices for servers other than the one at hand
// can be tried on made-up records.

#include <zelk/db/protocol/vrel/fieldTypes.h>

#include <cstdio>

namespace qmcheckquery
{

// The kind of binary-log position a snapshot is expected to return.
enum class positionRule
{
    mariaGtid,        // kind 1 with a GTID of at least 5 characters
    filePosition,     // kind 2
    filePosOrGtidSet  // kind 2, or 3 with a GTID set of at least 35 characters
};

// MariaDB 10 and later give their GTID; else a minor version of 5 or lower
// (whatever the major: MySQL 8.0 too) file and position; else either.
positionRule positionRuleFor(const zelk::db::protocol::vrel::btrVersion& server);

// Whether an update-conflict routine may run: not on a server of the full
// legacy time format (no time stamps with microseconds), for which it
// prints the warning with the routine's name to out.
bool microsecTimestampGate(const zelk::db::protocol::vrel::btrVersion& server, const char* routine,
                           FILE* out = stdout);

} // namespace qmcheckquery
