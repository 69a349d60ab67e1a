// Runs database handles against scripted engine modules to check which module a handle binds to,
// what it reports when none can be loaded, and how handles occupy the registry. Each case calls
// engines() before it makes a handle, because that call sets the module search path and resets the
// binding. Replies are queued on an engine's control ahead of the call meant to use them, and the
// recorded calls are read afterwards. Handles live in small scopes, so that release frees their
// registry slots before the next step counts them.
#define BOOST_TEST_MODULE engine_binding
#include <boost/test/unit_test.hpp>

#include <zelk/db/protocol/vrel/client/nsdatabase.h>
#include <zelk/rtl/exception.h>

#include "../../../../../support/testSupport.h"

#include <memory>
#include <vector>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;
using testsupport::scriptedEngineDir;

namespace
{

// Chooses which engine modules exist for the handles made next.
void engines(std::initializer_list<const char*> kinds)
{
    std::vector<std::string> dirs;
    for (const char* k : kinds) dirs.push_back(scriptedEngineDir(k));
    // An empty list still sets a search path: the "none" directory, where neither engine is found.
    if (dirs.empty()) dirs.push_back(scriptedEngineDir("none"));
    zelk::rtl::setModuleSearchPath(dirs);
    resetEngineBindingForTest();
}

// Ties a database handle to a scope: made by the constructor, released by the destructor. The
// braces in the tests therefore decide when a registry slot becomes free.
struct handle
{
    nsdatabase* db;
    handle() : db(nsdatabase::create()) {}
    ~handle() { db->release(); }
};

} // namespace

BOOST_AUTO_TEST_CASE(neither_engine_throws_200)
{
    engines({});
    try
    {
        // create() throws inside the constructor, so ~handle does not run and there is nothing to
        // release.
        handle h;
        BOOST_FAIL("a handle without an engine");
    }
    catch (zelk::rtl::exception& e)
    {
        BOOST_TEST(zelk::rtl::exceptionCode(e) == 200);
        // A find result of 0 means the message starts with this text; what follows it is left
        // open.
        BOOST_TEST(testsupport::U8(zelk::rtl::exceptionMessage(e)).find(
                       "Can't load C Interface library") == 0u);
    }
    BOOST_TEST(nsdatabase::getWinTPoolShutdownFunc() == nullptr);
}

BOOST_AUTO_TEST_CASE(engine_choice)
{
    scripted::control* local = testsupport::scriptedEngine("local");
    scripted::control* server = testsupport::scriptedEngine("server");
    // Stops the case here if either module is missing, since the pointers are used below.
    BOOST_REQUIRE(local && server);

    // Only qmwire: the handle is on the server, with long file names.
    engines({"server"});
    {
        handle h;
        BOOST_TEST(h.db->btrvFunc() == testsupport::scriptedEntry("server"));
        BOOST_TEST(h.db->isUseQuillomar());
        BOOST_TEST(h.db->useLongFilename());
        BOOST_TEST(nsdatabase::getWinTPoolShutdownFunc() != nullptr);
    }

    // Both: the local engine first; a switch to qmwire takes its entry.
    engines({"local", "server"});
    {
        handle h;
        BOOST_TEST(h.db->btrvFunc() == testsupport::scriptedEntry("local"));
        BOOST_TEST(!h.db->isUseQuillomar());
        // The switch happens on the living handle: btrvFunc() changes from the local entry to the
        // server entry without a new handle.
        BOOST_TEST(h.db->setUseQuillomar());
        BOOST_TEST(h.db->btrvFunc() == testsupport::scriptedEntry("server"));
        BOOST_TEST(h.db->lockWaitCount() == 0);
        BOOST_TEST(h.db->lockWaitTime() == 0);
    }

    // Only the local engine: the version records decide on long file names
    // (operation 26, 20 bytes, a zeroed client id), and a switch to the
    // server fails with 20.
    engines({"local"});
    // The reply must be queued before the handle is made, so that it is there when the version
    // question is asked.
    local->reset();
    scripted::engineReply v;
    v.writeData = true;
    // Two records of 5 bytes: a 16-bit major, a 16-bit minor and a letter. Here they are 6, 15, N
    // and 9, 5, W.
    v.data = {6, 0, 15, 0, 'N', 9, 0, 5, 0, 'W'}; // second record: major 9
    local->pushReply(v);
    {
        handle h;
        BOOST_TEST(h.db->btrvFunc() == testsupport::scriptedEntry("local"));
        BOOST_TEST(h.db->useLongFilename());
        std::vector<scripted::engineCall> calls = local->calls();
        // One call in total, although the handle was made and useLongFilename() was asked; the
        // check also guards the indexing below.
        BOOST_REQUIRE(calls.size() == 1u);
        BOOST_TEST(calls[0].op == 26);
        BOOST_TEST(calls[0].datalen == 20u);
        for (unsigned char b : calls[0].clientID) BOOST_TEST(b == 0);
        BOOST_TEST(h.db->lockWaitCount() == 10);
        BOOST_TEST(h.db->lockWaitTime() == 100);
        // A refused switch leaves the handle bound to the local engine; only the status changes.
        BOOST_TEST(!h.db->setUseQuillomar());
        BOOST_TEST(h.db->stat() == 20);
        BOOST_TEST(!h.db->isUseQuillomar());
    }
    local->reset();
    // The first record stays as it was and only the second major drops from 9 to 8, which is
    // enough to turn long file names off.
    v.data = {6, 0, 15, 0, 'N', 8, 0, 5, 0, 'W'};
    local->pushReply(v);
    {
        handle h;
        BOOST_TEST(!h.db->useLongFilename());
    }
}

BOOST_AUTO_TEST_CASE(calls_reach_the_module_by_name)
{
    engines({"local"});
    scripted::control* local = testsupport::scriptedEngine("local");
    local->reset();
    handle h;
    scripted::engineReply r;
    r.status = 4;
    // Queued after the handle exists, so a call made during its construction cannot use up this
    // status.
    local->pushReply(r);
    unsigned int len = 0;
    char key[4] = {'k', 'e', 'y', 0};
    short st = h.db->btrvFunc()(5, nullptr, nullptr, &len, key, 4, 2, h.db->clientID());
    BOOST_TEST(st == 4);
    std::vector<scripted::engineCall> calls = local->calls();
    BOOST_REQUIRE(!calls.empty());
    // The last call is the one made above; earlier entries may come from setting up the handle.
    const scripted::engineCall& c = calls.back();
    BOOST_TEST(c.op == 5);
    BOOST_TEST(c.keyNum == 2);
    // Four key bytes were passed; the last one, the terminating zero, is left out of the
    // comparison.
    BOOST_TEST(std::string(c.key.begin(), c.key.end() - 1) == "key");
    BOOST_TEST(c.clientID[12] == 'G');
}

BOOST_AUTO_TEST_CASE(registry_slots_and_client_ids)
{
    engines({"server"});
    int highBefore = registryHighWater();
    {
        handle first;
        BOOST_TEST(first.db->registryNumber() == 1);
        // Layout of the 16 bytes: twelve zeros, G, X, then the registry number with its low byte
        // first. The number is the slot index plus one, so slot 0 gives 1, 0.
        const unsigned char* id = first.db->clientID();
        for (int i = 0; i < 12; ++i) BOOST_TEST(id[i] == 0);
        BOOST_TEST(id[12] == 'G');
        BOOST_TEST(id[13] == 'X');
        BOOST_TEST(id[14] == 1);
        BOOST_TEST(id[15] == 0);
        handle second;
        BOOST_TEST(second.db->registryNumber() == 2);
        BOOST_TEST(second.db->clientID()[14] == 2);
    }
    BOOST_TEST(registryHighWater() >= highBefore);
    {
        handle again; // slot 0 is free again
        BOOST_TEST(again.db->registryNumber() == 1);
    }

    // 2000 live handles fill the registry; the next one gets no slot.
    std::vector<std::unique_ptr<handle>> all;
    // Held through pointers, so that a growing vector moves pointers and does not copy handles,
    // whose destructor releases the database.
    for (int i = 0; i < MAX_DATABASE_REGISTRY; ++i) all.emplace_back(new handle());
    BOOST_TEST(all.back()->db->registryNumber() == 2000);
    // 2000 is 0x07D0, so byte 14 holds 0xD0 and byte 15 holds 7.
    BOOST_TEST(all.back()->db->clientID()[14] == (2000 & 0xFF));
    BOOST_TEST(all.back()->db->clientID()[15] == (2000 >> 8));
    BOOST_TEST(registryHighWater() == 1999);
    {
        // A full registry does not make construction throw: the handle exists with status -1 and
        // number 0, which stands for no slot.
        handle extra;
        BOOST_TEST(extra.db->stat() == -1);
        BOOST_TEST(extra.db->registryNumber() == 0);
    }
    // Destroying the extra handle left every slot to its owner.
    nsdatabase** slots = databaseRegistry();
    // Slots were filled in order of creation, so slot i belongs to handle i. The first mismatch
    // ends the case instead of reporting up to 2000 failures.
    for (int i = 0; i < MAX_DATABASE_REGISTRY; ++i) BOOST_TEST_REQUIRE(slots[i] == all[i]->db);
    all.clear();
    BOOST_TEST(registryHighWater() == 1999); // never lowered
}

BOOST_AUTO_TEST_CASE(host_supplied_registry)
{
    // Static storage starts out as null pointers and lets the lambda return the array without a
    // capture, so it can convert to a plain function pointer.
    static nsdatabase* hostArray[MAX_DATABASE_REGISTRY];
    registEnginsPtr([]() { return hostArray; });
    engines({"server"});
    {
        handle h;
        BOOST_TEST(hostArray[0] == h.db);
    }
    BOOST_TEST(hostArray[0] == nullptr);
    // Takes the host function out again, so that it does not stay registered after this case.
    registEnginsPtr(nullptr);
}
