/*
 * Stands in for a record engine: BTRCALLID records a call and answers it from the script that a
 * test has set. The control interface and the exported entry points share one static engine
 * object, so a script set through scriptedEngineControl takes effect on the next call. Under the
 * mutex, call() logs the arguments and chooses the handler or the next queued reply; it runs or
 * applies them after unlocking. The resolver and shutdown exports exist only when
 * SCRIPTED_SERVER_ENGINE is defined.
 */
#include "scriptedEngine.h"

#include <cstring>
#include <deque>
#include <mutex>

namespace
{

// The mutex guards all the other members. Getters return copies, so a test can walk the recorded
// calls while other threads add more.
class engine : public scripted::control
{
    std::mutex m_mutex;
    std::vector<scripted::engineCall> m_calls;
    std::deque<scripted::engineReply> m_replies;
    scripted::engineHandler m_handler;
    zelk::db::protocol::vrel::hostNameResolveFunc m_resolver = nullptr;
    int m_resolverRegistrations = 0;
    int m_shutdowns = 0;

public:
    void reset() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
        m_replies.clear();
        m_handler = nullptr;
        m_resolver = nullptr;
        m_resolverRegistrations = 0;
        m_shutdowns = 0;
    }
    void setHandler(scripted::engineHandler handler) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = std::move(handler);
    }
    void pushReply(const scripted::engineReply& reply) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies.push_back(reply);
    }
    std::vector<scripted::engineCall> calls() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    size_t callCount() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.size();
    }
    void clearCalls() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }
    zelk::db::protocol::vrel::hostNameResolveFunc resolver() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_resolver;
    }
    int resolverRegistrations() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_resolverRegistrations;
    }
    int threadPoolShutdowns() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shutdowns;
    }

    void registerResolver(zelk::db::protocol::vrel::hostNameResolveFunc f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_resolver = f;
        ++m_resolverRegistrations;
    }
    void shutdown()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_shutdowns;
    }

    // A non-null posblk must have 128 readable bytes, clientID 16, key keylen and data *datalen,
    // because they are copied before any reply is chosen.
    short call(unsigned short op, void* posblk, void* data, unsigned int* datalen, void* key,
               unsigned short keylen, char keyNum, unsigned char* clientID)
    {
        scripted::engineCall c;
        c.op = op;
        c.keyNum = keyNum;
        c.keylen = keylen;
        c.datalen = datalen ? *datalen : 0;
        if (posblk)
        {
            c.hasPosblk = true;
            memcpy(c.posblk.data(), posblk, 128);
        }
        if (data)
        {
            c.hasData = true;
            // Only the copied bytes are capped; c.datalen keeps the full length. A 3 MiB buffer is
            // recorded as datalen 3145728 with 1048576 bytes of data.
            unsigned int n = c.datalen > (1u << 20) ? (1u << 20) : c.datalen;
            c.data.assign((unsigned char*)data, (unsigned char*)data + n);
        }
        if (key)
        {
            c.hasKey = true;
            c.key.assign((unsigned char*)key, (unsigned char*)key + keylen);
        }
        if (clientID) memcpy(c.clientID.data(), clientID, 16);

        scripted::engineHandler handler;
        scripted::engineReply reply;
        bool haveReply = false;
        {
            // The lock ends with this block, so a handler can itself use the control interface
            // without deadlocking on the non-recursive mutex. The local copy of the handler stays
            // valid if another thread replaces m_handler meanwhile.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(c);
            handler = m_handler;
            // Queued replies wait while a handler is set; they are used up one per call only
            // without one.
            if (!handler && !m_replies.empty())
            {
                reply = m_replies.front();
                m_replies.pop_front();
                haveReply = true;
            }
        }
        if (handler) return handler(c, posblk, data, datalen, key, keylen, clientID);
        if (!haveReply) return 0;
        if (reply.writeData && data && datalen)
        {
            size_t n = reply.data.size();
            // Without keepDatalen the reply is cut to the caller's buffer: 10 bytes into a buffer
            // of 4 writes 4 and leaves *datalen at 4, while 3 bytes set it to 3.
            if (n > *datalen && !reply.keepDatalen) n = *datalen;
            if (n) memcpy(data, reply.data.data(), n);
            if (!reply.keepDatalen) *datalen = (unsigned int)n;
        }
        if (reply.writeKey && key)
            memcpy(key, reply.key.data(), reply.key.size() < keylen ? reply.key.size() : keylen);
        if (!reply.posblk.empty() && posblk)
            memcpy(posblk, reply.posblk.data(), reply.posblk.size() < 128 ? reply.posblk.size() : 128);
        // Bytes 12 to 15 of the client id are never written here, so they keep what the caller
        // sent.
        if (!reply.clientIDHead.empty() && clientID)
            memcpy(clientID, reply.clientIDHead.data(),
                   reply.clientIDHead.size() < 12 ? reply.clientIDHead.size() : 12);
        return reply.status;
    }
};

// Built on first use and private to the loaded module, so each engine library has a script and
// call log of its own.
engine& theEngine()
{
    static engine e;
    return e;
}

} // namespace

extern "C" {

// C linkage lets dlsym find the plain name. The result points to a static object, so the caller
// must not delete it.
__attribute__((visibility("default"))) scripted::control* scriptedEngineControl()
{
    return &theEngine();
}

__attribute__((visibility("default"))) short BTRCALLID(unsigned short op, void* posblk,
                                                       void* data, unsigned int* datalen,
                                                       void* keybuf, unsigned short keylen,
                                                       char keyNum, unsigned char* clientID)
{
    return theEngine().call(op, posblk, data, datalen, keybuf, keylen, keyNum, clientID);
}

#ifdef SCRIPTED_SERVER_ENGINE
__attribute__((visibility("default"))) void RegisterHaNameResolver(
    zelk::db::protocol::vrel::hostNameResolveFunc func)
{
    theEngine().registerResolver(func);
}

__attribute__((visibility("default"))) void BeginWinThreadPoolShutdown()
{
    theEngine().shutdown();
}
#endif
}
