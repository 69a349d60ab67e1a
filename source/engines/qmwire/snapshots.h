#pragma once
// Consistent-read snapshots of a session (operations 88 + bias and 89), and
// the transaction settings a session reports in bytes 4 to 7 of the client
// id.
//
// A snapshot is a read-only transaction on the session's connection:
//   bias 4000  a consistent read (REPEATABLE READ, WITH CONSISTENT
//              SNAPSHOT): every table of the server is read as it was when
//              the snapshot began; nothing is locked;
//   bias 4200  the same, and the answer carries the binary-log file,
//              position and GTID of that moment (the 192-byte position
//              record: position, type, file name, GTID text);
//   bias 0     a locking read (SERIALIZABLE): every record read is held
//              with a shared lock until the snapshot ends, so no other
//              connection can lock or change it;
//   bias 2000  the same; the shared locks cover the ranges read as well
//              (the gap after the last record too), so another connection
//              cannot insert into them.
// Other connections that meet those locks get 84 at once (the sessions do
// not wait on record locks; the client repeats the call).
//
// While a snapshot is open the session refuses writes (83), a transaction
// begin, commit or abort (204) and the close of a table (204); a snapshot
// cannot begin inside a transaction (205). A snapshot ends with operation
// 89, a stop of the handle, or the loss of the connection.

#include "serverSession.h"

#include <cstdint>

namespace qmwire
{

constexpr short ST_SNAPSHOT_READ_ONLY = 83;
constexpr short ST_INSIDE_SNAPSHOT = 204;
constexpr short ST_INSIDE_TRANSACTION = 205;
// A position was asked of a server that keeps no binary log (its error 1381).
constexpr short ST_NO_BINARY_LOG = MYSQL_ERROR_BASE + 1381;

// The position record of a 4200 snapshot.
#pragma pack(push, 1)
struct snapshotPosition
{
    uint64_t pos;
    unsigned char type;     // 1 file, position and GTID; 2 file and position; 3 GTID too long
    char filename[119];
    char gtid[64];
};
#pragma pack(pop)
static_assert(sizeof(snapshotPosition) == 192, "the position record travels as 192 bytes");

constexpr unsigned char POSITION_WITH_GTID = 1;
constexpr unsigned char POSITION_FILE_ONLY = 2;
constexpr unsigned char POSITION_LONG_GTID = 3;

// Operation 88 + bias. data receives the position record for bias 4200.
short beginSnapshot(serverSession& s, int bias, void* data, unsigned int* datalen);
// Operation 89; 0 also when no snapshot is open.
short endSnapshot(serverSession& s);
// Ends an open snapshot without an answer (a stop of the handle).
void abandonSnapshot(serverSession& s);

// Operation 93 without a table: the blob answer that holds the GTID text of
// the last 4200 snapshot whose GTID did not fit the position record (its
// first entry). Null when there is none. Valid until the next snapshot.
const void* snapshotGtidAnswer(serverSession& s);

// Reads back what the session runs with: its isolation (0 read uncommitted, 1 read committed, 2 repeatable read, 3
// serializable) and its lock-wait timeout for tables in seconds; in the same round trip the largest packet the
// server takes (serverSession::maxPacket).
short loadTransactionSettings(serverSession& s);
// Bytes 4-5 and 6-7 of the client id: the session's isolation and
// lock-wait timeout.
void stampClientId(unsigned char* cid, const serverSession& s);

} // namespace qmwire
