#pragma once
// The record engine interface.
//
// Both record engines (the local file engine and the qmwire interface
// library that reaches the server) export one call, "BTRCALLID":
//
//   status = BTRCALLID(op, posblk, data, &datalen, key, keylen, keynum, clientID)
//
//   op        operation code plus the caller's lock bias
//   posblk    the 128-byte position block of the open file, kept by the engine
//   data      data buffer; datalen holds its size (or the bytes sent) on the
//             way in and the bytes returned on the way out
//   key       key buffer of keylen bytes; key reads fill it
//   keynum    key number or sub-function
//   clientID  the 16-byte client id of the calling database handle
//
// qmwire also exports "RegisterHaNameResolver" and
// "BeginWinThreadPoolShutdown". The functions are plain C calls here (the
// Windows standard-call convention has no meaning on x86-64).

#include <cstdint>

namespace zelk::db::protocol::vrel
{

const int POS_BLOCK_SIZE = 128;
const int CLIENT_ID_SIZE = 16;

typedef short (*engineCallFunc)(unsigned short op, void* posblk, void* data,
                                unsigned int* datalen, void* keybuf,
                                unsigned short keylen, char keyNum,
                                unsigned char* clientID);

// Percentage positions (operations 44 and 45), in hundredths of a percent
// of the records of an order: a record's percentage is the share of the
// records before it, cut down; a read at a percentage takes the first record
// whose percentage is at least that much, so that a percentage read back
// leads to the record it was taken from. Both engines use these two.
const uint32_t MAX_PERCENTAGE = 10000;
inline uint32_t percentageOfRank(uint64_t rank, uint64_t count)
{
    return count ? (uint32_t)(rank * MAX_PERCENTAGE / count) : 0;
}
// The rank of a percentage among count records (count above 0).
inline uint64_t rankOfPercentage(uint32_t pc, uint64_t count)
{
    if (pc > MAX_PERCENTAGE) pc = MAX_PERCENTAGE;
    const uint64_t r = ((uint64_t)pc * count + MAX_PERCENTAGE - 1) / MAX_PERCENTAGE;
    return r < count ? r : count - 1;
}

// Growth of a table's data buffer during a qmwire call. A table on qmwire
// writes two 32-bit handles (blobData.h, resolveBlobHandle) into its
// position block when it is made: bytes 4 to 7 name the table, bytes 8 to
// 11 a dataBufferGrowFunc. An answer larger than the data length passed in
// may call that function with the table and the size it needs; the result
// is the (possibly moved) data buffer of at least that size, or null when
// no memory could be had.
typedef void* (*dataBufferGrowFunc)(void* owner, unsigned int size);
const int POSBLK_GROW_OWNER = 4;
const int POSBLK_GROW_FUNC = 8;

// The host-name resolver callback that qmwire asks before it connects to a
// host by name: host, port text, a 260-byte output buffer and the flag word.
// The value 8 in the flag word asks for a new resolution first; on return the
// output holds the real host and the low three bits of the flag word are 3
// for a master, 5 for a slave, and unchanged otherwise; bits 16 and 32 below.
const int HA_NAME_BUFFER_SIZE = 260;
const unsigned int HA_RESOLVE_AGAIN = 8;
const unsigned int HA_ROLE_MASK = 7;
const unsigned int HA_ROLE_MASTER = 3;
const unsigned int HA_ROLE_SLAVE = 5;
// Set on return: the host is a logical name of the resolver that names no
// server now (the resolver stopped, or found none). The engine connects
// nowhere, so that the name never reaches the name service (nor the
// password a host of that name).
const unsigned int HA_NAME_UNRESOLVED = 16;
// Set on return: the resolver is stopped and answers names as they stand;
// asking it afresh changes nothing.
const unsigned int HA_RESOLVER_STOPPED = 32;
typedef const char* (*hostNameResolveFunc)(const char* host, const char* port,
                                           char* buf, unsigned int& flags);

// "RegisterHaNameResolver": takes the callback, or null to unregister.
typedef void (*registerHaNameResolverFunc)(hostNameResolveFunc func);

// "BeginWinThreadPoolShutdown": no arguments, no result.
typedef void (*winThreadPoolShutdownFunc)();

// Module names of the two engines, as the client asks for them.
#define VREL_LOCAL_ENGINE_NAME1 "W3Btrv7"
#define VREL_LOCAL_ENGINE_NAME2 "WBtrv32"
#define VREL_SERVER_ENGINE_NAME "qmwire_32_3_8.dll"
#define VREL_ENGINE_ENTRY "BTRCALLID"
#define VREL_HA_RESOLVER_ENTRY "RegisterHaNameResolver"
#define VREL_THREAD_POOL_SHUTDOWN_ENTRY "BeginWinThreadPoolShutdown"

} // namespace zelk::db::protocol::vrel

extern "C" {
// What the engine modules export (declared here so that the stand-ins and the
// scripted test engine are checked against one signature).
short BTRCALLID(unsigned short op, void* posblk, void* data, unsigned int* datalen,
                void* keybuf, unsigned short keylen, char keyNum,
                unsigned char* clientID);
void RegisterHaNameResolver(zelk::db::protocol::vrel::hostNameResolveFunc func);
void BeginWinThreadPoolShutdown();
}
