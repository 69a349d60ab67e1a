#pragma once
// The scripted test engine.
//
// A shared library that exports "BTRCALLID" like a real record engine,
// records every call it gets and answers from a script that the test sets:
// a handler function, or else a queue of canned replies, or else status 0.
// It is built twice, as the local engine module (libW3Btrv7.so) and as the
// qmwire module (libqmwire_32_3_8.so), each in a folder of its own, so that a
// test can make either engine present or absent through the module search
// path.
//
// The test reaches the engine's script through "scriptedEngineControl",
// exported by the module; scriptedEngine::open() below loads it.

#include <zelk/db/protocol/vrel/engineInterface.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace scripted
{

// One recorded call: what the caller sent.
struct engineCall
{
    unsigned short op = 0;
    char keyNum = 0;
    unsigned short keylen = 0;
    unsigned int datalen = 0;         // data length passed in
    bool hasPosblk = false;
    bool hasData = false;
    bool hasKey = false;
    std::array<unsigned char, 128> posblk{};
    std::vector<unsigned char> data;  // the first datalen bytes sent (at most 1 MiB)
    std::vector<unsigned char> key;   // the keylen bytes sent
    std::array<unsigned char, 16> clientID{};
};

// What a canned reply does: the status, the bytes written into the data
// buffer (datalen is set to their count unless keepDatalen), and optionally
// the key buffer, the position block and bytes 0-11 of the client id.
struct engineReply
{
    short status = 0;
    std::vector<unsigned char> data;
    bool writeData = false;
    bool keepDatalen = false;
    std::vector<unsigned char> key;
    bool writeKey = false;
    std::vector<unsigned char> posblk;
    std::vector<unsigned char> clientIDHead;
};

// A handler sees the raw arguments after the call was recorded.
typedef std::function<short(const engineCall& call, void* posblk, void* data,
                            unsigned int* datalen, void* key, unsigned short keylen,
                            unsigned char* clientID)>
    engineHandler;

class control
{
public:
    virtual ~control() {}
    // Forgets calls, replies, the handler and the resolver.
    virtual void reset() = 0;
    virtual void setHandler(engineHandler handler) = 0;
    virtual void pushReply(const engineReply& reply) = 0;
    virtual std::vector<engineCall> calls() = 0;
    virtual size_t callCount() = 0;
    virtual void clearCalls() = 0;
    // What "RegisterHaNameResolver" last got, and how often it was called.
    virtual zelk::db::protocol::vrel::hostNameResolveFunc resolver() = 0;
    virtual int resolverRegistrations() = 0;
    virtual int threadPoolShutdowns() = 0;
};

typedef control* (*controlFunc)();

} // namespace scripted
