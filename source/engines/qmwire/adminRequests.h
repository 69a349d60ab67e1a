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
//   "qmwT:<connection id>"           held while the session has a
//                                    transaction open (taken and given back
//                                    in the texts that begin and end it);
//   "qmwHA"                          the HA lock, held by the session that
//                                    took it until it frees it or ends.
// Other programs' connections, replication threads and the caller's own
// connection are never listed and never ended here.
//
// The failover state of a server (role, failover enabled, transaction
// block) is the one row of `qmwire_failover`.`state`, an Aria table made on
// first use. It is written with the binary log off, so it lives on that
// server only, never reaches its slaves and outlasts connections and
// processes; a server without the table has the first state: the slave
// role, failover disabled, no block. Every user may read the table (it is
// granted to PUBLIC when it is made), so that the block holds for the
// transactions of all users. Reading the non-transactional table
// inside a transaction takes no InnoDB snapshot.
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
// The HA lock is held by another session.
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

// Starts a transaction with the begin statements given, marking it and
// checking the server's transaction block in the same round trip; a
// blocked begin is rolled back and answers ST_TRANSACTIONS_BLOCKED.
short beginUnlessBlocked(serverSession& s, const std::vector<std::string>& begin);
// Sent with the statement that ends a transaction (and alone when that
// statement failed).
constexpr const char* TRANSACTION_BEGIN_MARK = "DO GET_LOCK(CONCAT('qmwT:', CONNECTION_ID()), 0)";
constexpr const char* TRANSACTION_END_MARK = "DO RELEASE_LOCK(CONCAT('qmwT:', CONNECTION_ID()))";

} // namespace qmwire
