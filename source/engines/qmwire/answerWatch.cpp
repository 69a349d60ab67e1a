#include "answerWatch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qmwire
{

namespace
{

// Plain statically initialised state: sessions may let go of their watch
// while the module's objects are being destroyed, after the thread stopped.
pthread_mutex_t g_m = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_wake = PTHREAD_COND_INITIALIZER;
answerWatch* g_list = nullptr;
pthread_t g_thread;
bool g_hasThread = false;
// A thread runs while the generation it was started with is the current
// one: a new generation stops it.
unsigned long g_generation = 0;
bool g_closed = false;
pthread_once_t g_forkHandlers = PTHREAD_ONCE_INIT;

long long nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Takes the thread's handle for joining; the caller holds g_m and joins
// after letting it go.
bool stopThread(pthread_t& t)
{
    ++g_generation;
    pthread_cond_broadcast(&g_wake);
    if (!g_hasThread) return false;
    t = g_thread;
    g_hasThread = false;
    return true;
}

void* run(void* arg)
{
    const unsigned long generation = (unsigned long)(uintptr_t)arg;
    pthread_mutex_lock(&g_m);
    while (generation == g_generation && !g_closed)
    {
        const long long now = nowMs();
        // A quarter of the shortest time-out, at most a second: a call ends
        // at most that much after its time-out.
        long long tick = 1000;
        for (answerWatch* w = g_list; w; w = w->m_next)
        {
            w->look(now);
            tick = std::min(tick, std::max(100LL, (long long)w->m_limitMs / 4));
        }
        const long long until = now + tick;
        timespec at{(time_t)(until / 1000), (long)(until % 1000) * 1000000};
        pthread_cond_clockwait(&g_wake, &g_m, CLOCK_MONOTONIC, &at);
    }
    pthread_mutex_unlock(&g_m);
    return nullptr;
}

// A child of fork has no thread of the watch, and a waiter of the
// parent's that never leaves may hold the condition: both start afresh.
// The descriptors of the watch close on exec.
void beforeFork() { pthread_mutex_lock(&g_m); }
void afterForkParent() { pthread_mutex_unlock(&g_m); }
void afterForkChild()
{
    static const pthread_mutex_t freshMutex = PTHREAD_MUTEX_INITIALIZER;
    static const pthread_cond_t freshCond = PTHREAD_COND_INITIALIZER;
    memcpy(&g_m, &freshMutex, sizeof g_m);
    memcpy(&g_wake, &freshCond, sizeof g_wake);
    g_hasThread = false;
    ++g_generation;
}
void registerForkHandlers() { pthread_atfork(beforeFork, afterForkParent, afterForkChild); }

// Stops the thread when the module is unloaded or the process ends.
struct watchEnd
{
    ~watchEnd()
    {
        pthread_t t;
        pthread_mutex_lock(&g_m);
        g_closed = true;
        const bool join = stopThread(t);
        pthread_mutex_unlock(&g_m);
        if (join) pthread_join(t, nullptr);
    }
} g_end;

} // namespace

bool answerWatch::watch(int socket, unsigned int seconds)
{
    unwatch();
    tcp_info info;
    socklen_t len = sizeof info;
    if (socket < 0 || getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
    const int fd = fcntl(socket, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    pthread_once(&g_forkHandlers, registerForkHandlers);
    pthread_mutex_lock(&g_m);
    bool ok = !g_closed;
    if (ok && !g_hasThread)
    {
        // The application's signals are for its own threads.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        ok = pthread_create(&g_thread, nullptr, run, (void*)(uintptr_t)g_generation) == 0;
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        g_hasThread = ok;
    }
    if (ok)
    {
        m_fd = fd;
        m_limitMs = seconds * 1000u;
        m_seen = 0;
        m_seenAt = 0;
        m_cut = false;
        m_prev = nullptr;
        m_next = g_list;
        if (g_list) g_list->m_prev = this;
        g_list = this;
        // the thread's tick may have to be shorter now
        pthread_cond_broadcast(&g_wake);
    }
    pthread_mutex_unlock(&g_m);
    if (!ok) ::close(fd);
    return ok;
}

void answerWatch::unwatch()
{
    pthread_t t;
    bool join = false;
    pthread_mutex_lock(&g_m);
    const int fd = m_fd;
    if (fd >= 0)
    {
        if (m_prev) m_prev->m_next = m_next;
        else g_list = m_next;
        if (m_next) m_next->m_prev = m_prev;
        m_prev = m_next = nullptr;
        m_fd = -1;
        if (!g_list) join = stopThread(t);
    }
    pthread_mutex_unlock(&g_m);
    if (fd >= 0) ::close(fd);
    if (join) pthread_join(t, nullptr);
}

bool answerWatch::watched() const
{
    pthread_mutex_lock(&g_m);
    const bool w = m_fd >= 0;
    pthread_mutex_unlock(&g_m);
    return w;
}

bool answerWatch::running()
{
    pthread_mutex_lock(&g_m);
    const bool r = g_hasThread;
    pthread_mutex_unlock(&g_m);
    return r;
}

void answerWatch::look(long long now)
{
    const unsigned long calls = m_calls.load(std::memory_order_relaxed);
    if (!(calls & 1))
    {
        m_seen = 0;
        return;
    }
    // The call's time counts from when it was first seen: a call that
    // begins after a long quiet is no call that waited.
    if (calls != m_seen)
    {
        m_seen = calls;
        m_seenAt = now;
        return;
    }
    if (m_cut || now - m_seenAt < (long long)m_limitMs) return;
    tcp_info info;
    socklen_t len = sizeof info;
    if (getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 || info.tcpi_last_data_recv < m_limitMs) return;
    // Data not yet read: the call is not waiting for the server.
    int unread = 0;
    if (ioctl(m_fd, FIONREAD, &unread) == 0 && unread > 0) return;
    if (m_calls.load(std::memory_order_relaxed) != calls) return;
    shutdown(m_fd, SHUT_RDWR);
    m_cut = true;
}

} // namespace qmwire
