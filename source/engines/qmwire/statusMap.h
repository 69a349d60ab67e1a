#pragma once
// The statuses the stand-in answers, and how server errors become statuses.
//
// Record statuses follow the record engine protocol (0 success, 4 key not
// found, 9 end of file, ...). Connection statuses lie in 3103 to 3899, the
// range in which the client reconnects (all but 3802):
//
//   3103  no connection could be made (unknown host, refused, unreachable,
//         too many connections)
//   3106  the connection was lost during a call (server gone, killed, shut
//         down, or dropped on purpose by the reconnection test)
//   3110  the client id names no server connection (never connected, or
//         stopped/disconnected)
//   3802  the server refused the login (wrong user or password) or the
//         handle's connection belongs to another server: reconnecting would
//         not help, so the client does not try
//
// Any other server error is 25000 plus the MySQL error number. A few server
// errors have protocol statuses of their own (duplicate key 5, missing
// table 12, existing table or database 59, lock wait 84/85, missing
// database 172).

#include <mysql.h>

namespace qmwire
{

constexpr short ST_OK = 0;
constexpr short ST_INVALID_OPERATION = 1;
constexpr short ST_IO_ERROR = 2;
constexpr short ST_NOT_OPEN = 3;
constexpr short ST_KEY_NOT_FOUND = 4;
constexpr short ST_DUPLICATE_KEY = 5;
constexpr short ST_INVALID_KEYNUM = 6;
constexpr short ST_DIFFERENT_KEYNUM = 7;
constexpr short ST_INVALID_POSITIONING = 8;
constexpr short ST_END_OF_FILE = 9;
constexpr short ST_FILE_NOT_FOUND = 12;
constexpr short ST_DATA_BUFFER_SHORT = 22;
constexpr short ST_INVALID_RECORD_ADDRESS = 43;
constexpr short ST_ACCESS_DENIED = 46;
constexpr short ST_INVALID_OWNER = 51;
constexpr short ST_FILE_EXISTS = 59;
constexpr short ST_CONFLICT = 80;
constexpr short ST_RECORD_LOCKED = 84;
constexpr short ST_FILE_LOCKED = 85;
constexpr short ST_DATABASE_NOT_FOUND = 172;
constexpr short ST_NOT_SUPPORTED_TYPE = -42;
constexpr short ST_CANNOT_CONNECT = 3103;
constexpr short ST_CONNECTION_LOST = 3106;
constexpr short ST_NOT_CONNECTED = 3110;
constexpr short ST_LOGIN_REFUSED = 3802;

const short MYSQL_ERROR_BASE = 25000;

// What a failed statement means: dml for record writes and reads (a lock
// wait is a record lock), ddl for statements on whole tables (a lock wait is
// a file lock).
enum errorContext
{
    errDml,
    errDdl
};

// The status of a server or client library error number.
short statusOfError(unsigned int err, errorContext ctx = errDml);

// The status of a failed connection attempt.
short statusOfConnectError(unsigned int err);

inline bool isConnectionLoss(unsigned int err)
{
    return err == 2006 || err == 2013 || err == 2055 || err == 1053 || err == 1927 ||
           err == 4031;
}

} // namespace qmwire
