#pragma once
// One row of an administration answer (operation 94), 88 bytes, as the
// server writes it into the data buffer:
//
//    0  int64    the value: a number, or the address of a long text
//    8  int32    a number whose meaning depends on the request
//   12  int32    a second such number
//   16  int32    type of a variable row: 0 the value is the number at 0, 1
//                the value is the text in name, any other: the long text at
//                the address held at 0
//   20  char[67] name: a name or short text, UTF-8, null-terminated
//   87  byte     status flags (bit 0 of a database row: a transaction is
//                open on it)
//
// The server marks an answer of this form by writing the u32 88 at the
// start of the key buffer (requests 0 to 7); servers of an older form send
// 100-byte rows. Long texts travel separately, as the blob answer of
// operation 93 whose entry numbers are row indexes (blobData.h); the server
// leaves 0 in the value of such rows, and the client puts the address of
// its copy of the text there.

#include <cstdint>
#include <cstring>

namespace zelk::db::quillomar::connection
{

#pragma pack(push, 1)
struct record
{
    int64_t value;
    int32_t number1;
    int32_t number2;
    int32_t type;
    char name[67];
    unsigned char status;

    // The row's text: name for type 1, the long text for types other than
    // 0 and 1 (empty when none arrived), empty for numbers.
    const char* text() const
    {
        if (type == 1) return name;
        if (type == 0 || value == 0) return "";
        return (const char*)(intptr_t)value;
    }
    // Sets name to at most 66 bytes of text.
    void setName(const char* text, size_t len)
    {
        if (len > sizeof(name) - 1) len = sizeof(name) - 1;
        memcpy(name, text, len);
        name[len] = 0;
    }
};
#pragma pack(pop)
static_assert(sizeof(record) == 88, "a connection row is 88 bytes");

const unsigned int RECORD_SIZE = 88;
const unsigned int OLD_RECORD_SIZE = 100;
// Rows of one request buffer (63976 bytes).
const unsigned int RECORDS_PER_REQUEST = 727;

// Bits of the server's failover word (status variable "ha", row 7; the
// row's number1 carries the server's id, so that a caller can tell which
// server a host text reached).
const uint32_t HA_MASTER_ROLE = 1;
const uint32_t HA_THIRD_ROLE = 2;
const uint32_t HA_TRX_BLOCK = 4;
const uint32_t HA_FAILOVER_ENABLED = 8;
const uint32_t HA_LOCKED = 16;
// The server refuses the writes of ordinary users (read_only).
const uint32_t HA_READ_ONLY = 32;

// Names of the variable rows, by row index ("" past the end): server
// variables (request 4, 19 rows), status variables (request 9, 8 rows),
// extended variables (request 11, 5 rows; the fifth, the GTID state of the
// server's binary log, every GTID's last number per domain and server) and
// the replication status
// (request 8: 40 rows for both kinds of server, then 13 of MariaDB or 16 of
// MySQL).
const char* sysvarName(unsigned int index);
const char* statusvarName(unsigned int index);
const char* extendedVarName(unsigned int index);
const char* slaveStatusName(unsigned int index, bool mariadb);
unsigned int slaveStatusRows(bool mariadb);

} // namespace zelk::db::quillomar::connection
