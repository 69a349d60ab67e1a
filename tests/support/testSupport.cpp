/*
 * Finds the folders, engine modules and server settings that the tests depend on. Paths come from
 * environment variables read at each call, with a fallback when they are unset or empty.
 * scriptedEngine and scriptedEntry both load their module through openScripted, so for the same
 * folder the script control and the entry point belong to one engine instance.
 */
#include "testSupport.h"

#include <zelk/rtl/codePage.h>
#include <zelk/rtl/platform.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include <dlfcn.h>

namespace testsupport
{

std::string buildDir()
{
    const char* d = getenv("QM_BUILD_DIR");
    return d && *d ? d : ".";
}

std::string sourceDir()
{
    const char* d = getenv("QM_SOURCE_DIR");
    return d && *d ? d : ".";
}

std::vector<std::vector<std::string>> tableFile(const std::string& pathInSource)
{
    const std::string path = sourceDir() + "/" + pathInSource;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);)
    {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> row;
        for (size_t from = 0;;)
        {
            const size_t tab = line.find('\t', from);
            // Empty fields are kept: "a", tab, tab, "b" gives three fields, and a tab at the end
            // of the line adds a last empty one.
            row.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        rows.push_back(row);
    }
    return rows;
}

std::string scriptedEngineDir(const std::string& which)
{
    return buildDir() + "/testengines/" + which;
}

namespace
{
// Opening a file that is already loaded yields the same instance. The handle is never closed, so
// pointers taken from the module stay valid for the rest of the process.
void* openScripted(const std::string& which)
{
    std::string file = which == "server" || which == "bare" ? "libqmwire_32_3_8.so" : "libW3Btrv7.so";
    return dlopen((scriptedEngineDir(which) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
}
} // namespace

scripted::control* scriptedEngine(const std::string& which)
{
    void* h = openScripted(which);
    if (!h) return nullptr;
    scripted::controlFunc f = (scripted::controlFunc)dlsym(h, "scriptedEngineControl");
    return f ? f() : nullptr;
}

zelk::db::protocol::vrel::engineCallFunc scriptedEntry(const std::string& which)
{
    void* h = openScripted(which);
    if (!h) return nullptr;
    return (zelk::db::protocol::vrel::engineCallFunc)dlsym(h, "BTRCALLID");
}

bool testServer(mariadbServer& server, const std::string& name)
{
    // scripts/mariadb writes <instance>/client.env with KEY=value lines.
    const char* env = getenv("QM_TEST_MARIADB_DIR");
    std::string dir = env && *env ? env : buildDir() + "/mariadb";
    server.folder = dir + "/" + name;
    std::ifstream in(server.folder + "/client.env");
    if (!in) return false;
    std::string line;
    while (std::getline(in, line))
    {
        size_t eq = line.find('=');
        // The split is at the first "=", so a value such as a password may contain more of them.
        // Lines without one are skipped.
        if (eq == std::string::npos) continue;
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (k == "HOST") server.host = v;
        else if (k == "PORT") server.port = (unsigned int)std::stoul(v);
        else if (k == "USER") server.user = v;
        else if (k == "PASSWORD") server.password = v;
        else if (k == "SOCKET") server.socket = v;
    }
    // A file that gives no port counts as no server. The folder is filled in even when the result
    // is false.
    return server.port != 0;
}

tempDir::tempDir(const std::string& prefix)
{
    // unique_path replaces each "%" with a random hexadecimal digit, so test processes that run at
    // the same time get folders of their own.
    boost::filesystem::path p = boost::filesystem::temp_directory_path() /
                                boost::filesystem::unique_path(prefix + "-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(p);
    m_path = p.string();
}

tempDir::~tempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    boost::system::error_code ec;
    boost::filesystem::remove_all(m_path, ec);
}

_tstring T(const char* utf8)
{
#ifdef QM_UNICODE
    return zelk::rtl::toUtf16(utf8, zelk::rtl::CP_UTF8);
#else
    return zelk::rtl::convertCodePage(utf8, zelk::rtl::CP_UTF8, zelk::rtl::ansiCodePage());
#endif
}

std::string U8(const _tstring& text)
{
#ifdef QM_UNICODE
    return zelk::rtl::toUtf8(text);
#else
    return zelk::rtl::convertCodePage(text, zelk::rtl::ansiCodePage(), zelk::rtl::CP_UTF8);
#endif
}

} // namespace testsupport
