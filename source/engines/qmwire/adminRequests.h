#pragma once
// Administration requests (operation 94, the key number selects the
// request) and their long texts (operation 93 on the same block), answered
// from the server the session is connected to. The answers are connection
// records (connectionRecord.h).
//
// The stand-in's own sessions are known on the server by named locks, so
// that every process sees every other's:
//   "qmwC:<connection id>"           held by each session's connection from
//                                    its connect on (serverSession.cpp);
//   "qmwU:<connection id>:<hash>"    one per table the connection has open
//                                    (exclusiveOpen.cpp; the hash as there);
//   "qmwHA"                          the HA lock, held by the session that
//                                    took it until it frees it or ends;
//   "qmwTrxBlock"                    the transaction block, held alike by
//                                    the session that set it.
// A session has a transaction open while the server lists an InnoDB
// transaction of its connection that may write (information_schema
// .INNODB_TRX, which needs PROCESS): a begin registers it there at once,
// and nothing marks it apart, so that the begin and the end are one
// statement each. Snapshots begin read only and are not counted. The
// server renews that list only after 100 ms without a reader: a request
// that reports transactions waits for a list that shows one it began
// itself just before (about 110 ms at most when nobody else reads it), and
// the databases of a session then take the list of the request before
// within 2 s (a drain reads all sessions, then each one's databases).
// Other programs' connections, replication threads and the caller's own
// connection are never listed and never ended here.
//
// The failover state of a server (role, failover enabled) is the one row
// of `qmwire_failover`.`state`, an Aria table made on first use (its
// trx_block column is no longer used). It is written with the binary log
// off, so it lives on that server only, never reaches its slaves and
// outlasts connections and processes; a server without the table has the
// first state: the slave role, failover disabled. Every user may read the
// table (it is granted to PUBLIC when it is made).
//
// The transaction block is the named lock above: every begin of every user
// sees it without a read of a table (a begin checks it in its own
// statement), and it ends with the session that set it, so that a role
// manager that dies leaves no master refusing transactions. Only its holder
// lifts it; another session's request to set or lift it answers
// ST_HA_LOCK_HELD. A holder whose connection is made again takes it again.
//
// Privileges: the server's own rules decide, by a statement that needs
// the same privilege as the action and changes nothing, sent ahead of the
// action in the same text:
//   14, 15, 21, 22 (HA lock, failover)   REPLICATION SLAVE ADMIN
//   16 to 20 (role, transaction block)   READ_ONLY ADMIN
// and writing the state needs BINLOG ADMIN (the binary log is switched off
// for it). Ending connections (1, 2) is KILL, which needs CONNECTION ADMIN
// for other users' connections; the replication status and the replica
// hosts need SLAVE MONITOR and REPLICATION MASTER ADMIN. A refusal is the
// server's error (25000 + 1227) and nothing changes.

#include "serverSession.h"

namespace qmwire
{

// A transaction begin refused while the server's transaction block is on.
constexpr short ST_TRANSACTIONS_BLOCKED = 206;
// The HA lock (or the transaction block) is held by another session.
constexpr short ST_HA_LOCK_HELD = 207;

// Whether a position block belongs to an administration handle (marked by
// its first request).
bool isAdminBlock(const void* posblk);

// Operation 94 on the session (locked by the caller).
short adminRequest(serverSession& s, void* posblk, void* data, unsigned int* datalen, void* key,
                   unsigned short keylen, char keynum);
// Operation 93 after a request with long texts: the address of the blob
// answer goes into the pointer slot at data.
short adminLongTexts(serverSession& s, void* data);

// Starts a transaction unless the server's transaction block is on
// (ST_TRANSACTIONS_BLOCKED, nothing started), under repeatable read or the
// session's read committed.
short beginUnlessBlocked(serverSession& s, bool repeatableRead);
// After a reconnection: the transaction block a session held is taken
// again (ST_HA_LOCK_HELD when another session took it meanwhile).
short retakeTransactionBlock(serverSession& s);

} // namespace qmwire
