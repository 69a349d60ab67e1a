/*
 * Services the library takes from the operating system, built on dlopen, stat, getenv and the
 * standard thread and clock classes. The module search path, debug sink, message-box handler and
 * data folder are globals behind one mutex. Readers copy what they need under that lock and
 * release it before calling a handler or the dynamic linker, so such a call may come back in here
 * without deadlock. The code page is a separate atomic, filled from the environment on first read,
 * and the text buffers belong to one thread each.
 */
#include "platform.h"
#include "codePage.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk::rtl
{

/* ----- modules ------------------------------------------------------------ */

namespace
{
std::mutex g_settingsMutex;
std::vector<std::string> g_searchPath; // empty: the default
debugSink g_debugSink;
messageBoxHandler g_messageBoxHandler;
std::string g_appDataFolder;
unsigned int initialAnsiCodePage()
{
    // A process may set its ANSI code page before start-up through the
    // environment; a value that is no known code page is ignored.
    const char* v = getenv("QMCLIENT_ANSI_CODEPAGE");
    if (v && *v)
    {
        // strtoul stops at the first non-digit, so "1252x" reads as 1252 and "abc" as 0. Zero
        // never gets out of here, which leaves it free to mean "not read yet" in g_ansiCodePage.
        unsigned int cp = (unsigned int)strtoul(v, nullptr, 10);
        if (cp && isCodePageSupported(cp)) return cp;
    }
    return 65001;
}
// 0 until first read, so that a static initializer of another file that
// asks for it never sees an unset value.
std::atomic<unsigned int> g_ansiCodePage{0};

// Only s is folded, and only A to Z, so tail must be given in lower case: "Foo.DLL" ends with
// ".dll".
bool endsWith(const std::string& s, const char* tail)
{
    size_t n = strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
    {
        char a = s[s.size() - n + i];
        char b = tail[i];
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}
} // namespace

// The folder part is split off and put back untouched, so "/opt/Foo.DLL" gives "/opt/libFoo.so". A
// base that already starts with "lib" gets no second prefix.
std::string moduleFileName(const char* name)
{
    std::string n = name ? name : "";
    size_t slash = n.find_last_of("/\\");
    std::string dir = (slash == std::string::npos) ? "" : n.substr(0, slash + 1);
    std::string base = (slash == std::string::npos) ? n : n.substr(slash + 1);
    if (endsWith(base, ".so")) return dir + base;
    if (endsWith(base, ".dll")) base.resize(base.size() - 4);
    if (base.compare(0, 3, "lib") != 0) base = "lib" + base;
    return dir + base + ".so";
}

std::string moduleFolder()
{
    Dl_info info;
    // dladdr finds the loaded object that holds this very function. The name it reports can be
    // relative, so it is made absolute before the last part is cut off.
    if (dladdr((void*)&moduleFolder, &info) && info.dli_fname)
    {
        std::string path = fullPathName(info.dli_fname);
        size_t slash = path.rfind('/');
        if (slash != std::string::npos) return path.substr(0, slash);
    }
    return ".";
}

void setModuleSearchPath(const std::vector<std::string>& dirs)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_searchPath = dirs;
}

std::vector<std::string> moduleSearchPath()
{
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        if (!g_searchPath.empty()) return g_searchPath;
    }
    return std::vector<std::string>(1, moduleFolder());
}

moduleHandle loadModule(const char* name)
{
    if (!name || !*name) return nullptr;
    std::string file = moduleFileName(name);
    // A name with a folder goes straight to dlopen and ignores the search path.
    if (file.find('/') != std::string::npos)
        return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::vector<std::string> dirs;
    bool own;
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        dirs = g_searchPath;
        own = !dirs.empty();
    }
    if (!own) dirs.push_back(moduleFolder());
    for (const std::string& dir : dirs)
    {
        std::string path = dir + "/" + file;
        if (!fileExists(path)) continue;
        // A file that exists but does not load, for instance for want of a dependency, does not
        // end the search; the next folder is tried.
        if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    }
    // A search path that was set is the whole search.
    if (own) return nullptr;
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* moduleSymbol(moduleHandle module, const char* symbol)
{
    if (!module || !symbol) return nullptr;
    return dlsym(module, symbol);
}

/* ----- per-thread text buffers --------------------------------------------- */

namespace
{
struct threadBuffers
{
    std::unique_ptr<char[]> text;
    std::unique_ptr<char[]> date;
};
thread_local threadBuffers t_buffers;
} // namespace

char* threadTextBuffer()
{
    // Zeroed when made, so a first reader finds an empty string; later calls return the same
    // memory with whatever was left in it.
    if (!t_buffers.text)
    {
        t_buffers.text.reset(new char[THREAD_TEXT_BUFFER_SIZE]);
        memset(t_buffers.text.get(), 0, THREAD_TEXT_BUFFER_SIZE);
    }
    return t_buffers.text.get();
}

char* threadDateBuffer()
{
    if (!t_buffers.date)
    {
        t_buffers.date.reset(new char[THREAD_DATE_BUFFER_SIZE]);
        memset(t_buffers.date.get(), 0, THREAD_DATE_BUFFER_SIZE);
    }
    return t_buffers.date.get();
}

/* ----- code page, time ----------------------------------------------------- */

unsigned int ansiCodePage()
{
    unsigned int cp = g_ansiCodePage.load(std::memory_order_relaxed);
    if (cp) return cp;
    unsigned int expected = 0;
    // The exchange succeeds only while the value is still 0, so a page set by another thread in
    // the meantime survives; the reload returns whichever value won.
    g_ansiCodePage.compare_exchange_strong(expected, initialAnsiCodePage());
    return g_ansiCodePage.load(std::memory_order_relaxed);
}

void setAnsiCodePage(unsigned int codePage)
{
    if (codePage != 0) g_ansiCodePage.store(codePage, std::memory_order_relaxed);
}

void sleepMs(unsigned int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

unsigned long long tickCount64()
{
    using namespace std::chrono;
    return (unsigned long long)duration_cast<milliseconds>(
               steady_clock::now().time_since_epoch()).count();
}

// Keeps the low 32 bits. Unsigned differences stay right across the wrap: from 0xFFFFFFFB to 5 is
// 10 ms.
unsigned int tickCount() { return (unsigned int)tickCount64(); }

/* ----- debug output --------------------------------------------------------- */

void setDebugOutputSink(debugSink sink)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_debugSink = std::move(sink);
}

void debugOutput(const char* utf8)
{
    debugSink sink;
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        sink = g_debugSink;
    }
    if (sink && utf8) sink(utf8);
}

void debugOutput(const char16_t* text)
{
    if (!text) return;
    // The converted string lives only until this call returns, so a sink that keeps the text must
    // copy it.
    debugOutput(toUtf8(text).c_str());
}

/* ----- message boxes --------------------------------------------------------- */

void setMessageBoxHandler(messageBoxHandler handler)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_messageBoxHandler = std::move(handler);
}

int messageBox(HWND owner, const char16_t* text, const char16_t* caption,
               unsigned int type)
{
    messageBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        handler = g_messageBoxHandler;
    }
    if (!handler) return IDOK;
    return handler(owner, text ? text : u"", caption ? caption : u"", type);
}

int messageBox(HWND owner, const char* text, const char* caption,
               unsigned int type)
{
    std::u16string t = toUtf16(text ? text : "", ansiCodePage());
    std::u16string c = toUtf16(caption ? caption : "", ansiCodePage());
    return messageBox(owner, t.c_str(), c.c_str(), type);
}

/* ----- paths and folders ---------------------------------------------------- */

std::string fullPathName(const std::string& path)
{
    // Paths are joined, not normalized: "../x" in /a/b gives "/a/b/../x".
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof(cwd))) return path;
    std::string base(cwd);
    if (path.empty()) return base;
    return base + "/" + path;
}

std::string shortPathName(const std::string& path) { return path; }

bool isNetworkDrive(const std::string&) { return false; }

bool fileExists(const std::string& path)
{
    struct stat st;
    // stat follows links and also succeeds for folders, so true does not mean a regular file.
    return stat(path.c_str(), &st) == 0;
}

std::string commonAppDataFolder()
{
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        // An empty setting counts as none, so setting "" brings back the environment's default.
        if (!g_appDataFolder.empty()) return g_appDataFolder;
    }
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return xdg;
    const char* home = getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share";
}

void setCommonAppDataFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_appDataFolder = folder;
}

} // namespace zelk::rtl
