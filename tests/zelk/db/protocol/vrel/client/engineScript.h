/*
 * Installs one handler in a scripted engine's control and lets a test steer it through tables
 * keyed by operation code. For each call the handler looks up a function, a status and data bytes
 * under a lock, then either hands the call to the function or copies the bytes and returns the
 * status. The usual order is to choose the modules with engines(), build an engineScript, fill it,
 * and then make a testDb and a testTable whose calls arrive at the handler. The script resets the
 * control when it is built and when it is destroyed.
 */
#pragma once
// A script for a scripted engine, by operation code: the statuses each
// operation answers in turn, the bytes it writes into the data buffer, or a
// function of its own. Operations without a script answer 0. Also test
// subclasses of the two handle classes that open their protected parts.

#include <zelk/db/protocol/vrel/client/nsdatabase.h>
#include <zelk/db/protocol/vrel/client/nstable.h>

#include "../../../../../support/testSupport.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace clienttest
{

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

// Gets the recorded call together with the caller's own pointers, so it can write results
// directly; its return value becomes the status of the call.
typedef std::function<short(const scripted::engineCall& c, void* posblk, void* data,
                            unsigned int* datalen, void* key, unsigned char* clientID)>
    opHandler;

// Both the constructor and the destructor reset the named engine's control, so use one script per
// engine at a time.
class engineScript
{
    // Owned jointly by the script and the installed handler, so the tables stay valid for as long
    // as the handler exists.
    struct state
    {
        std::mutex m;
        std::map<unsigned short, std::deque<short>> answers;
        // Status used once the queue in answers is empty.
        std::map<unsigned short, short> then;
        std::map<unsigned short, std::vector<unsigned char>> data;
        std::map<unsigned short, opHandler> handlers;
    };
    scripted::control* m_control;
    std::shared_ptr<state> m_state;

public:
    explicit engineScript(const char* which) : m_control(testsupport::scriptedEngine(which)),
                                               m_state(std::make_shared<state>())
    {
        if (!m_control)
            throw std::runtime_error(std::string("no scripted engine in ") +
                                     testsupport::scriptedEngineDir(which) + " (set QM_BUILD_DIR)");
        // Clears what an earlier test left in the control before the new handler goes in.
        m_control->reset();
        std::shared_ptr<state> s = m_state;
        // Captures the shared state and not this, so the handler does not depend on the address or
        // lifetime of the script object.
        m_control->setHandler([s](const scripted::engineCall& c, void* posblk, void* data,
                                  unsigned int* datalen, void* key, unsigned short,
                                  unsigned char* clientID) -> short {
            opHandler h;
            short st = 0;
            const std::vector<unsigned char>* bytes = nullptr;
            {
                // The lock ends before a scripted function runs. The mutex is not recursive, so a
                // function that calls answer(), data() or on() would otherwise block itself.
                std::lock_guard<std::mutex> lock(s->m);
                auto hi = s->handlers.find(c.op);
                if (hi != s->handlers.end()) h = hi->second;
                // This step also runs for an operation that has a function, so a queued status is
                // used up even though the function's result is returned.
                auto ai = s->answers.find(c.op);
                if (ai != s->answers.end() && !ai->second.empty())
                {
                    st = ai->second.front();
                    ai->second.pop_front();
                }
                else if (s->then.count(c.op))
                    st = s->then[c.op];
                auto di = s->data.find(c.op);
                if (di != s->data.end()) bytes = &di->second;
            }
            // A function replaces the whole reply: neither the scripted bytes nor the status
            // looked up above is applied.
            if (h) return h(c, posblk, data, datalen, key, clientID);
            if (bytes && data && datalen)
            {
                // Never writes more than the caller's buffer holds. Ten scripted bytes with a data
                // length of 4 write 4 and report 4; with 64 they write 10 and report 10. The
                // status is not changed by the cut, and bytes are written for error statuses too.
                size_t n = bytes->size() < *datalen ? bytes->size() : *datalen;
                // An empty vector may return a null pointer, which memcpy must not be given.
                if (n) memcpy(data, bytes->data(), n);
                *datalen = (unsigned int)n;
            }
            return st;
        });
    }
    ~engineScript() { m_control->reset(); }

    // op answers the statuses in turn, then `then`.
    void answer(unsigned short op, std::vector<short> statuses, short then = 0)
    {
        std::lock_guard<std::mutex> lock(m_state->m);
        // Replaces the queue and does not add to it. After answer(5, {4, 0}, 9) operation 5
        // returns 4, then 0, then 9 from there on.
        m_state->answers[op] = std::deque<short>(statuses.begin(), statuses.end());
        m_state->then[op] = then;
    }
    void data(unsigned short op, std::vector<unsigned char> bytes)
    {
        std::lock_guard<std::mutex> lock(m_state->m);
        // The bytes serve each later call of op. An empty vector sets the data length to 0, while
        // an operation without an entry leaves the length as it came in.
        m_state->data[op] = std::move(bytes);
    }
    void on(unsigned short op, opHandler h)
    {
        std::lock_guard<std::mutex> lock(m_state->m);
        m_state->handlers[op] = std::move(h);
    }
    std::vector<scripted::engineCall> calls() { return m_control->calls(); }
    std::vector<unsigned short> ops()
    {
        std::vector<unsigned short> r;
        for (const scripted::engineCall& c : m_control->calls()) r.push_back(c.op);
        return r;
    }
    // Forgets the recorded calls only; the scripted answers, bytes and functions remain.
    void clearCalls() { m_control->clearCalls(); }
};

// Chooses which engine modules exist for the handles made next.
inline void engines(std::initializer_list<const char*> kinds)
{
    std::vector<std::string> dirs;
    for (const char* k : kinds) dirs.push_back(testsupport::scriptedEngineDir(k));
    if (dirs.empty()) dirs.push_back(testsupport::scriptedEngineDir("none"));
    zelk::rtl::setModuleSearchPath(dirs);
    resetEngineBindingForTest();
}

// A database handle with its protected parts opened.
class testDb : public nsdatabase
{
public:
    testDb() {}
    using nsdatabase::clone;
    using nsdatabase::reset;
    using nsdatabase::tables;
    using nsdatabase::vrel;
    using nsdatabase::vrelEx;
    using nsdatabase::operator=;
    // Allocated with new, so the caller has to end the object's life.
    static testDb* make() { return new testDb(); }
};

// A table over a C-heap data buffer and a key buffer of 64 bytes.
class testTable : public nstable
{
public:
    // The hooks below count their calls here or return these values, so a test sets the values
    // before the operation and reads the counters after it.
    int reads = 0;
    int writes = 0;
    unsigned short keyLen = 0;
    bool unique = true;
    int64_t stamp = 0;
    unsigned char key[64] = {};

    explicit testTable(nsdatabase* db, unsigned int buflen = 64) : nstable(db)
    {
        // Allocates at least one byte, so a length of 0 still gives a real pointer, while m_buflen
        // keeps the requested 0.
        m_pdata = calloc(buflen ? buflen : 1, 1);
        m_buflen = buflen;
        m_keybuf = key;
        m_keybuflen = sizeof(key);
    }
    ~testTable() override
    {
        // Matches the calloc in the constructor; the pointer is cleared so that the base
        // destructor, which runs next, does not see freed memory.
        free(m_pdata);
        m_pdata = nullptr;
    }

    void writeRecordData() override { ++writes; }
    void onReadAfter() override { ++reads; }
    unsigned short writeKeyData() override { return keyLen; }
    bool isUniqeKey(char) override { return unique; }
    int64_t getUpdateStampValue() const override { return stamp; }

    void call(unsigned short op) { vrel(op); }
    void setDatalen(unsigned int v) { m_datalen = v; }
    void setKeylen(unsigned short v) { m_keylen = v; }
    unsigned char* bytes() { return (unsigned char*)m_pdata; }
};

} // namespace clienttest
