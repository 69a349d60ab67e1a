/*
 * Checks the platform layer: module file names and loading, per-thread buffers, and services whose
 * behaviour a caller can replace. The replaced settings outlive a single call, so the cases put
 * back the search path, debug sink, message box handler and data folder after use.
 */
#include <zelk/rtl/platform.h>

#include <boost/test/unit_test.hpp>

#include <cstring>
#include <thread>

using namespace zelk::rtl;

BOOST_AUTO_TEST_SUITE(platform)

BOOST_AUTO_TEST_CASE(module_names)
{
    BOOST_TEST(moduleFileName("qmwire_32_3_8.dll") == "libqmwire_32_3_8.so");
    BOOST_TEST(moduleFileName("W3Btrv7") == "libW3Btrv7.so");
    BOOST_TEST(moduleFileName("WBtrv32.DLL") == "libWBtrv32.so");
    BOOST_TEST(moduleFileName("libx.so") == "libx.so");
    BOOST_TEST(moduleFileName("/opt/e/W3Btrv7") == "/opt/e/libW3Btrv7.so");
    setModuleSearchPath({"/nonexistent-folder"});
    BOOST_TEST(loadModule("W3Btrv7") == nullptr); // a set search path is the whole search
    setModuleSearchPath({});
    BOOST_TEST(loadModule("no_such_module_anywhere") == nullptr);
}

BOOST_AUTO_TEST_CASE(thread_buffers_are_per_thread)
{
    char* mine = threadTextBuffer();
    BOOST_TEST((const void*)mine == (const void*)threadTextBuffer());
    strcpy(mine, "main");
    char* other = nullptr;
    std::thread t([&] {
        other = threadTextBuffer();
        strcpy(other, "worker");
        BOOST_TEST(threadDateBuffer() != nullptr);
    });
    t.join();
    // Only the address is compared, since the worker has ended and its buffer may have gone with
    // it.
    BOOST_TEST((const void*)other != (const void*)mine);
    BOOST_TEST(std::string(mine) == "main");
}

BOOST_AUTO_TEST_CASE(replaceable_services)
{
    std::string seen;
    setDebugOutputSink([&](const char* s) { seen += s; });
    debugOutput(u"\u6f22\n");
    // The sink refers to the local string, so it must be removed before that goes out of scope;
    // later output no longer reaches it.
    setDebugOutputSink(nullptr);
    debugOutput("silent");
    BOOST_TEST(seen == "\xe6\xbc\xa2\n");

    BOOST_TEST(messageBox(nullptr, u"text", u"caption", MB_OK) == IDOK); // never blocks
    std::u16string caption;
    setMessageBoxHandler([&](HWND, const char16_t*, const char16_t* c, unsigned int) {
        caption = c;
        return 7;
    });
    // Narrow text arrives at the handler as UTF-16, with the bytes c3 a9 read as one UTF-8
    // character, and the handler's 7 is passed back.
    BOOST_TEST(messageBox((HWND)1, "t", "c\xc3\xa9", MB_ICONERROR) == 7);
    BOOST_CHECK(caption == u"c\u00e9");
    setMessageBoxHandler(nullptr);

    setCommonAppDataFolder("/tmp/qm-appdata");
    BOOST_TEST(commonAppDataFolder() == "/tmp/qm-appdata");
    setCommonAppDataFolder("");
    BOOST_TEST(!commonAppDataFolder().empty());

    unsigned int t0 = tickCount();
    sleepMs(20);
    // Unsigned subtraction stays right if the counter wraps between the two readings.
    BOOST_TEST(tickCount() - t0 >= 19u);
    BOOST_TEST(ansiCodePage() == 65001u);
}

BOOST_AUTO_TEST_SUITE_END()
