#pragma once
// Operation codes and statuses of the local record engine.
//
// An operation code is a base code (below 100) plus a bias: for reads the
// lock bias (hundreds 1 to 4 of the bias: 100 single lock with wait, 200
// single lock without wait, 300 multiple locks with wait, 400 multiple locks
// without wait; the thousands are ignored), for update and delete the
// conflict-check bias 100 (the engine checks for conflicts always), for
// begin-transaction the transaction kind (ignored: every transaction is
// atomic over the tables of one folder). The engine never waits for a lock:
// the wait biases answer like the no-wait ones and the caller retries.
//
// Statuses:
//   0  success
//   1  operation not known or not supported here
//   2  I/O error, damaged storage or no memory
//   3  the position block names no file open for this caller
//   4  key value not found (get equal)
//   5  duplicate key value in a key without duplicates
//   6  key number not valid for the file
//   8  no current record (update, delete, get position, get next/previous
//      on a key that the current record is not in)
//   9  end of file
//   10 a key that is not modifiable would change
//   11 file name not usable (empty, reserved, too long)
//   12 file or folder not found
//   18 storage full
//   21 key buffer shorter than the key
//   22 data buffer too short (an extended read: not even one row fits), or a
//      record length that does not fit the file
//   24 page size not a multiple of 512 between 512 and 16384
//   25 the file could not be created
//   26 number of keys or segments out of range
//   27 key position outside the record
//   28 record length out of range
//   29 key length out of range
//   30 not a file of this engine (damaged or foreign descriptor or store)
//   37 begin-transaction while a transaction is open
//   39 end or abort without a transaction
//   41 not allowed: a write to a table of another folder than the one the
//      open transaction writes to, a file or index change inside an open
//      transaction that writes to the same folder, a rename to another
//      folder, a transaction used from another thread than the one it writes
//      on
//   43 bookmark that names no record
//   45 inconsistent key flags or key numbers
//   46 access denied: read-only open, owner-name read-only access, a folder
//      without write permission
//   49 key segment of a type that cannot be indexed (blobs)
//   50 the file has an owner name already
//   51 owner name not valid or wrong
//   56 the table's definition (its keys or owner) was changed by another
//      process since this one loaded it: close the table and open it again
//   59 file exists already
//   60 extended read: the reject count was reached
//   62 extended read: a request the engine cannot read (damaged, a term on
//      a blob type, a key list or prepared form, no rows asked for)
//   80 the record was changed or deleted by another cursor since it was read
//   84 record locked by another database handle
//   85 file locked: another handle writes (a transaction or a single write)
//      in the same folder, or an exclusive open stands against the open
//   86 too many files open in one folder
//   93 single and multiple record locks mixed on one cursor

namespace zelk::db::localEngine
{

enum opCode : unsigned short
{
    OP_OPEN = 0,
    OP_CLOSE = 1,
    OP_INSERT = 2,
    OP_UPDATE = 3,
    OP_DELETE = 4,
    OP_GET_EQUAL = 5,
    OP_GET_NEXT = 6,
    OP_GET_PREV = 7,
    OP_GET_GREATER = 8,
    OP_GET_GE = 9,
    OP_GET_LESS = 10,
    OP_GET_LE = 11,
    OP_GET_FIRST = 12,
    OP_GET_LAST = 13,
    OP_CREATE = 14,
    OP_STAT = 15,
    OP_GET_DIRECTORY = 18,
    OP_BEGIN_TRN = 19,
    OP_END_TRN = 20,
    OP_ABORT_TRN = 21,
    OP_GET_POSITION = 22,
    OP_GET_DIRECT = 23,
    OP_STEP_NEXT = 24,
    OP_STOP = 25,
    OP_VERSION = 26,
    OP_UNLOCK = 27,
    OP_RESET = 28,
    OP_SET_OWNER = 29,
    OP_CLEAR_OWNER = 30,
    OP_CREATE_INDEX = 31,
    OP_DROP_INDEX = 32,
    OP_STEP_FIRST = 33,
    OP_STEP_LAST = 34,
    OP_STEP_PREV = 35,
    OP_GET_NEXT_EXTENDED = 36,
    OP_GET_PREV_EXTENDED = 37,
    OP_STEP_NEXT_EXTENDED = 38,
    OP_STEP_PREV_EXTENDED = 39,
    OP_INSERT_EXTENDED = 40,
    OP_GET_BY_PERCENTAGE = 44,
    OP_FIND_PERCENTAGE = 45,
    OP_SEND_BLOB = 92,
    OP_BLOB_ANSWER = 93
};

// Key numbers of operation 14 that select a variant. A create replaces a
// table that exists at its path, unless its key number is one of the two
// that keep it (and answer 59).
const int CREATE_NO_REPLACE = -1;
const int CREATE_FROM_DEFINITION = 2;   // the data is a table definition block
const int CREATE_FROM_DEFINITION_NO_REPLACE = -2;
const int CREATE_SWAP = -126;
const int CREATE_RENAME = -127;
const int CREATE_DROP = -128;

// Key numbers of operation 27.
const int UNLOCK_ONE_MULTIPLE = -1;

// The mark in the key number of operations 31 and 32: the low 7 bits are the
// key number to create (31), or the remaining keys keep their numbers (32).
const int INDEX_KEYNUM_GIVEN = 0x80;

constexpr short ST_OK = 0;
constexpr short ST_INVALID_OPERATION = 1;
constexpr short ST_IO_ERROR = 2;
constexpr short ST_NOT_OPEN = 3;
constexpr short ST_KEY_NOT_FOUND = 4;
constexpr short ST_DUPLICATE_KEY = 5;
constexpr short ST_INVALID_KEY_NUMBER = 6;
constexpr short ST_NO_CURRENT = 8;
constexpr short ST_END_OF_FILE = 9;
constexpr short ST_KEY_NOT_MODIFIABLE = 10;
constexpr short ST_INVALID_FILE_NAME = 11;
constexpr short ST_FILE_NOT_FOUND = 12;
constexpr short ST_STORAGE_FULL = 18;
constexpr short ST_KEY_BUFFER_SHORT = 21;
constexpr short ST_DATA_BUFFER_SHORT = 22;
constexpr short ST_PAGE_SIZE = 24;
constexpr short ST_CREATE_ERROR = 25;
constexpr short ST_KEY_COUNT = 26;
constexpr short ST_KEY_POSITION = 27;
constexpr short ST_RECORD_LENGTH = 28;
constexpr short ST_KEY_LENGTH = 29;
constexpr short ST_NOT_ENGINE_FILE = 30;
constexpr short ST_TRANSACTION_ACTIVE = 37;
constexpr short ST_NO_TRANSACTION = 39;
constexpr short ST_NOT_ALLOWED = 41;
constexpr short ST_INVALID_BOOKMARK = 43;
constexpr short ST_KEY_FLAGS = 45;
constexpr short ST_ACCESS_DENIED = 46;
constexpr short ST_KEY_TYPE = 49;
constexpr short ST_OWNER_SET = 50;
constexpr short ST_OWNER_NAME = 51;
constexpr short ST_DEFINITION_CHANGED = 56;
constexpr short ST_FILE_EXISTS = 59;
constexpr short ST_CONFLICT = 80;
constexpr short ST_RECORD_LOCKED = 84;
constexpr short ST_FILE_LOCKED = 85;
constexpr short ST_TOO_MANY_FILES = 86;
constexpr short ST_LOCK_TYPE = 93;

// The version records operation 26 answers: the interface and the engine.
const unsigned short ENGINE_MAJOR_VERSION = 9;
const unsigned short ENGINE_MINOR_VERSION = 0;
const unsigned char ENGINE_REQUESTER_TYPE = 'N';
const unsigned char ENGINE_TYPE = '3';

} // namespace zelk::db::localEngine
