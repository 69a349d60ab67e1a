#pragma once
// The end of a call whose server stopped answering.
//
// A call that waits for the server's answer longer than the I/O time-out
// (QMWIRE_IO_TIMEOUT) with nothing received ends with the connection lost.
// Connector/C's read time-out would do it, but then every wait for an
// answer arms a timer of the kernel's, which a round trip of a few tens of
// microseconds feels. So once a TCP connection is made (its handshake and
// first statements run under that time-out), one thread of the
// process looks at the busy connections about once a second instead: a
// connection busy with one call for the time-out that received no data for
// as long, and has none waiting to be read, is shut down, so that the
// waiting receive returns and Connector/C reports the connection lost.
//
// The thread holds a descriptor of its own of every socket it watches, so
// that it never reaches a descriptor number that Connector/C closed and
// something else took meanwhile; the socket's end goes out to the server
// once both are closed (the session lets go of its watch before it closes
// the connection). The thread runs while a connection is watched, and stops
// (joined) when the last one goes or the module is unloaded. A connection
// the thread cannot judge (a local socket has no TCP state) keeps its read
// time-out.

#include <atomic>
#include <mutex>

namespace qmwire
{

class answerWatch
{
public:
    answerWatch() = default;
    ~answerWatch() { unwatch(); }
    answerWatch(const answerWatch&) = delete;
    answerWatch& operator=(const answerWatch&) = delete;

    // A call begins and ends (the holder of the session's lock): the count
    // is odd while a call runs.
    void callBegins() { m_calls.store(m_calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    void callEnds() { m_calls.store(m_calls.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

    // Watches the connection of the socket with a time-out in seconds (an
    // earlier watch of this one goes first): true when it is watched, and
    // the caller may take the connection's own read time-out away; false
    // for a socket without TCP state, or when no watch can run.
    bool watch(int socket, unsigned int seconds);
    // Lets go of the socket; before the connection closes.
    void unwatch();
    bool watched() const;
    // Whether the thread of the watch runs (tests).
    static bool running();

    // The thread's own, under the watch's lock.
    void look(long long nowMs);
    int m_fd = -1;
    unsigned int m_limitMs = 0;
    unsigned long m_seen = 0;
    long long m_seenAt = 0;
    bool m_cut = false;
    answerWatch* m_prev = nullptr;
    answerWatch* m_next = nullptr;

private:
    std::atomic<unsigned long> m_calls{0};
};

// A session's lock: a call holds it, and the watch sees the call.
class sessionMutex
{
    std::mutex m_m;

public:
    answerWatch answers;

    void lock()
    {
        m_m.lock();
        answers.callBegins();
    }
    bool try_lock()
    {
        if (!m_m.try_lock()) return false;
        answers.callBegins();
        return true;
    }
    void unlock()
    {
        answers.callEnds();
        m_m.unlock();
    }
};

} // namespace qmwire
