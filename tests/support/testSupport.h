#pragma once
// Helpers shared by the tests: folders of the build, the scripted engines,
// private MariaDB servers and temporary folders.

#include "scriptedEngine.h"

#include <zelk/rtl/exception.h>
#include <zelk/rtl/tchar.h>

#include <string>
#include <utility>
#include <vector>

namespace testsupport
{

// The build folder (QM_BUILD_DIR, set by CTest) and the source folder.
std::string buildDir();
std::string sourceDir();

// The rows of a table in a text file under the source folder: one row a
// line, its fields separated by tabs; empty lines and lines that begin with
// "#" are left out. Throws std::runtime_error when the file cannot be read.
std::vector<std::vector<std::string>> tableFile(const std::string& pathInSource);

// The folder of a scripted engine module: "local" (libW3Btrv7.so) or
// "server" (libqmwire_32_3_8.so); "none" is a folder without modules.
std::string scriptedEngineDir(const std::string& which);

// Loads the scripted engine of a folder (the same instance the client loads
// from there) and returns its script control, or null.
scripted::control* scriptedEngine(const std::string& which);
zelk::db::protocol::vrel::engineCallFunc scriptedEntry(const std::string& which);

// The private MariaDB server that CTest started for the tests
// (scripts/mariadb): false when none is configured.
struct mariadbServer
{
    std::string host;
    unsigned int port = 0;
    std::string user;
    std::string password;
    std::string socket;
    std::string folder; // the instance's folder (its pid file: mariadbd.pid)
};
bool testServer(mariadbServer& server, const std::string& name = "main");

// A new empty folder under the system's temporary folder, removed with the
// object.
class tempDir
{
    std::string m_path;

public:
    explicit tempDir(const std::string& prefix = "qmtest");
    ~tempDir();
    tempDir(const tempDir&) = delete;
    tempDir& operator=(const tempDir&) = delete;
    const std::string& path() const { return m_path; }
};

// Interface text from UTF-8 literals, and back.
_tstring T(const char* utf8);
std::string U8(const _tstring& text);

// The status of the library exception that f throws (its text into msg),
// or -99999 when it throws none.
template <class F> int thrownCode(F f, _tstring* msg = nullptr)
{
    try
    {
        f();
    }
    catch (zelk::rtl::exception& ex)
    {
        if (msg) *msg = zelk::rtl::exceptionMessage(ex);
        return zelk::rtl::exceptionCode(ex);
    }
    return -99999;
}

// The same as UTF-8 text and status; an empty text and 0 when f throws none.
template <class F> std::pair<std::string, int> thrown(F f)
{
    _tstring msg;
    const int code = thrownCode(f, &msg);
    if (code == -99999) return {std::string(), 0};
    return {U8(msg), code};
}

} // namespace testsupport

// Boost.Test prints UTF-16 values as UTF-8.
#include <zelk/rtl/codePage.h>

#include <boost/test/tools/detail/print_helper.hpp>

namespace boost::test_tools::tt_detail
{
template <> struct print_log_value<char16_t>
{
    void operator()(std::ostream& o, char16_t c)
    {
        char16_t s[2] = {c, 0};
        o << zelk::rtl::toUtf8(s);
    }
};
template <> struct print_log_value<const char16_t*>
{
    void operator()(std::ostream& o, const char16_t* s)
    {
        o << (s ? zelk::rtl::toUtf8(s) : std::string("(null)"));
    }
};
template <> struct print_log_value<char16_t*>
{
    void operator()(std::ostream& o, char16_t* s) { print_log_value<const char16_t*>()(o, s); }
};
template <size_t N> struct print_log_value<char16_t[N]>
{
    void operator()(std::ostream& o, const char16_t (&s)[N])
    {
        print_log_value<const char16_t*>()(o, s);
    }
};
template <> struct print_log_value<std::u16string>
{
    void operator()(std::ostream& o, const std::u16string& s) { o << zelk::rtl::toUtf8(s); }
};
} // namespace boost::test_tools::tt_detail
