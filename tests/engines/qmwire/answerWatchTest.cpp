#define BOOST_TEST_MODULE qmwire_watch
#include <boost/test/unit_test.hpp>

// The watch that ends a call whose server stopped answering, on TCP
// connections of the test's own over the loopback: the test plays the
// session (its calls and its socket) and the server (the other end).

#include <engines/qmwire/answerWatch.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using qmwire::answerWatch;
using steadyClock = std::chrono::steady_clock;

namespace
{

// A connected pair over the loopback: the session's end and the server's.
struct tcpPair
{
    int client = -1;
    int server = -1;
    tcpPair()
    {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener < 0 || bind(listener, (sockaddr*)&a, sizeof a) || listen(listener, 1) ||
            getsockname(listener, (sockaddr*)&a, &len))
            throw std::runtime_error("no listening socket");
        client = socket(AF_INET, SOCK_STREAM, 0);
        if (client < 0 || connect(client, (sockaddr*)&a, sizeof a)) throw std::runtime_error("no connection");
        server = accept(listener, nullptr, nullptr);
        ::close(listener);
        if (server < 0) throw std::runtime_error("no accepted connection");
    }
    ~tcpPair()
    {
        if (client >= 0) ::close(client);
        if (server >= 0) ::close(server);
    }
};

// What a receive on fd gives within the time: the bytes, 0 for the end of
// the connection, -1 for an error, -2 when nothing came.
int receiveWithin(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -2;
    char c;
    return (int)recv(fd, &c, 1, 0);
}

// Whether one byte goes from a to b and back.
bool carries(int a, int b)
{
    const char c = 'x';
    if (send(a, &c, 1, MSG_NOSIGNAL) != 1 || receiveWithin(b, 2000) != 1) return false;
    return send(b, &c, 1, MSG_NOSIGNAL) == 1 && receiveWithin(a, 2000) == 1;
}

double secondsSince(steadyClock::time_point t)
{
    return std::chrono::duration<double>(steadyClock::now() - t).count();
}

} // namespace

BOOST_AUTO_TEST_CASE(a_call_that_gets_nothing_for_the_time_out_ends_with_the_connection)
{
    tcpPair c;
    answerWatch w;
    BOOST_REQUIRE(w.watch(c.client, 1));
    BOOST_TEST(answerWatch::running());
    w.callBegins();
    const auto start = steadyClock::now();
    // a blocking receive, as Connector/C waits for an answer
    char b;
    const ssize_t got = recv(c.client, &b, 1, 0);
    const double waited = secondsSince(start);
    w.callEnds();
    BOOST_TEST(got == 0);
    BOOST_TEST(waited >= 0.9);
    BOOST_TEST(waited < 10.0);
    // the server's end sees the connection end
    BOOST_TEST(receiveWithin(c.server, 2000) == 0);
    w.unwatch();
    BOOST_TEST(!answerWatch::running());
}

// What the watch leaves alone: a connection with no call (the session is
// idle, however long nothing comes), a call that keeps getting data, and a
// call that begins after a long quiet and is answered within the time-out.
BOOST_AUTO_TEST_CASE(idle_connections_and_answered_calls_stay)
{
    tcpPair idle, fed, late;
    answerWatch wIdle, wFed, wLate;
    BOOST_REQUIRE(wIdle.watch(idle.client, 1));
    BOOST_REQUIRE(wFed.watch(fed.client, 1));
    BOOST_REQUIRE(wLate.watch(late.client, 1));
    wFed.callBegins();
    const auto start = steadyClock::now();
    int fedBytes = 0;
    while (secondsSince(start) < 1.6)
    {
        const char c = 'd';
        send(fed.server, &c, 1, MSG_NOSIGNAL);
        if (receiveWithin(fed.client, 2000) == 1) ++fedBytes;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    wFed.callEnds();
    // The late call: nothing was received on its connection for longer
    // than the time-out before it began; its answer takes half of it.
    wLate.callBegins();
    std::thread answer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const char c = 'a';
        send(late.server, &c, 1, MSG_NOSIGNAL);
    });
    const int lateGot = receiveWithin(late.client, 5000);
    answer.join();
    wLate.callEnds();
    BOOST_TEST(fedBytes >= 5);
    BOOST_TEST(lateGot == 1);
    BOOST_TEST(carries(idle.client, idle.server));
    BOOST_TEST(carries(fed.client, fed.server));
    BOOST_TEST(carries(late.client, late.server));
}

// The session's descriptor closes while a call waits (Connector/C closes
// its socket on an error) and an unrelated socket takes its number: the
// watch ends the connection it watches and never the new descriptor, and
// the connection's end reaches the server once the watch lets go.
BOOST_AUTO_TEST_CASE(a_descriptor_number_taken_again_is_never_touched)
{
    for (bool cut : {true, false})
    {
        BOOST_TEST_CONTEXT((cut ? "the watch ends it" : "the session lets go first"))
        {
            tcpPair c;
            answerWatch w;
            BOOST_REQUIRE(w.watch(c.client, 1));
            w.callBegins();
            const int number = c.client;
            ::close(c.client);
            c.client = -1;
            tcpPair other;
            // the new connection takes the number just closed
            BOOST_REQUIRE(dup2(other.client, number) == number);
            ::close(other.client);
            other.client = number;
            if (cut)
            {
                // the watch ends the watched connection itself
                BOOST_TEST(receiveWithin(c.server, 5000) == 0);
            }
            else
            {
                // no end goes out while the watch holds the socket
                BOOST_TEST(receiveWithin(c.server, 300) == -2);
            }
            w.callEnds();
            w.unwatch();
            if (!cut) BOOST_TEST(receiveWithin(c.server, 2000) == 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            BOOST_TEST(carries(other.client, other.server));
        }
    }
}

// Sessions connect, make calls and close on many threads while the watch
// ends a stalled call: every connection that got its answers works to its
// end, the stalled one ends, and the watch stops with the last connection.
BOOST_AUTO_TEST_CASE(connections_that_come_and_go_meanwhile_stay_whole)
{
    tcpPair stalled;
    answerWatch wStalled;
    BOOST_REQUIRE(wStalled.watch(stalled.client, 1));
    wStalled.callBegins();
    std::atomic<int> broken{0}, made{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            // at most a few hundred connections (each leaves its port
            // waiting for a while), spread over the wait
            for (int n = 0; n < 200 && !stop; ++n)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                tcpPair c;
                answerWatch w;
                if (!w.watch(c.client, 1))
                {
                    ++broken;
                    continue;
                }
                for (int i = 0; i < 3; ++i)
                {
                    w.callBegins();
                    if (!carries(c.client, c.server)) ++broken;
                    w.callEnds();
                }
                w.unwatch();
                if (!carries(c.client, c.server)) ++broken;
                ++made;
            }
        });
    const int stalledGot = receiveWithin(stalled.client, 10000);
    wStalled.callEnds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    for (std::thread& t : threads) t.join();
    wStalled.unwatch();
    BOOST_TEST(stalledGot == 0);
    BOOST_TEST(broken == 0);
    BOOST_TEST(made > 0);
    BOOST_TEST(!answerWatch::running());
}

BOOST_AUTO_TEST_CASE(a_local_socket_keeps_its_own_time_out)
{
    int pair[2];
    BOOST_REQUIRE(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
    answerWatch w;
    BOOST_TEST(!w.watch(pair[0], 1));
    BOOST_TEST(!w.watched());
    ::close(pair[0]);
    ::close(pair[1]);
}

// A child of fork has no thread of the parent's: its own calls are watched
// by a thread of its own, and the parent's connections stay whole.
BOOST_AUTO_TEST_CASE(a_child_of_fork_watches_its_own_calls)
{
    tcpPair parent;
    answerWatch w;
    BOOST_REQUIRE(w.watch(parent.client, 1));
    const pid_t pid = fork();
    if (pid == 0)
    {
        alarm(20);
        tcpPair c;
        answerWatch cw;
        int code = 1;
        if (cw.watch(c.client, 1))
        {
            cw.callBegins();
            char b;
            code = recv(c.client, &b, 1, 0) == 0 ? 0 : 2;
            cw.callEnds();
            cw.unwatch();
        }
        _exit(code);
    }
    BOOST_REQUIRE(pid > 0);
    int status = 0;
    BOOST_REQUIRE(waitpid(pid, &status, 0) == pid);
    BOOST_TEST(WIFEXITED(status));
    BOOST_TEST(WEXITSTATUS(status) == 0);
    BOOST_TEST(carries(parent.client, parent.server));
    w.unwatch();
    BOOST_TEST(!answerWatch::running());
}
