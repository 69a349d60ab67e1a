/*
 * Chooses, from a server's version record, the expected binary-log position and whether a conflict
 * routine runs.
 */
#include "versionChoices.h"

namespace qmcheckquery
{

positionRule positionRuleFor(const zelk::db::protocol::vrel::btrVersion& server)
{
    // MariaDB 5.5 fails this test and gets filePosition through its minor version 5.
    if (server.type == 'A' && server.majorVersion > 5) return positionRule::mariaGtid;
    // MySQL 5.7 has minor version 7 and falls through to the either-or rule.
    if (server.minorVersion <= 5) return positionRule::filePosition;
    return positionRule::filePosOrGtidSet;
}

bool microsecTimestampGate(const zelk::db::protocol::vrel::btrVersion& server, const char* routine,
                           FILE* out)
{
    if (!server.isFullLegacyTimeFormat()) return true;
    fprintf(out, "[Warning] Server not support timstamp with microseconds.(%s is passed)\n", routine);
    fflush(out);
    return false;
}

} // namespace qmcheckquery
