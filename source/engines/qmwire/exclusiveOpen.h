#pragma once
// Open modes held between connections, also of other processes: a table
// opened exclusively (mode -4) is open on no other connection, and a table
// open on one connection in any mode cannot be opened exclusively by
// another. Every other mode (normal, read only, read exclusive, ...) is
// shared. A database is opened as its schema table, so the same rule holds
// for databases. A refused open answers 88.
//
// The holds are the server's named locks, so they end when the connection
// does (also when the process dies) and are seen by every client of the
// server. Per table (a SHA-1 of its database and name):
//   "qmwX:<hash>"            held by the connection of the exclusive open;
//   "qmwS:<hash>:<n>"        one of SHARED_SLOTS locks, one held by each
//                            connection that has the table open shared
//                            (named locks nest: a second open of the same
//                            table on a connection takes its lock again);
//   "qmwU:<connection id>:<hash>"  held by every connection that has the
//                            table open, in any mode (taken in the same
//                            statement as the hold); the administration
//                            requests read from it which tables a session
//                            uses.
// A shared open takes a free slot and then looks at the exclusive lock; an
// exclusive open takes the exclusive lock and then looks at the slots. Each
// gives back what it took when it sees the other, so two opens that race
// can both be refused, never both admitted. Nothing waits (timeout 0).
//
// After a reconnection the holds of the session's open tables are taken
// again on the new connection.

#include "serverSession.h"

#include <string>

namespace qmwire
{

constexpr short ST_OPEN_CONFLICT = 88;

// Connections that can hold one table open shared at the same time.
constexpr int SHARED_SLOTS = 128;

// Takes the hold of an open of db.table in the open mode's magnitude (its
// low 4 bits: 4 exclusive, anything else shared) for the table object t.
short takeOpenHold(serverSession& s, const void* t, const std::string& db, const std::string& table,
                   unsigned int modeMagnitude);
// Gives the hold of t back (a table closes, or an open fails after its hold
// was taken). Nothing is sent when the connection is gone.
void releaseOpenHold(serverSession& s, const void* t);
// Takes every hold of the session's tables again (after a reconnection);
// 88 when another connection took a conflicting one meanwhile.
short restoreOpenHolds(serverSession& s);

} // namespace qmwire
