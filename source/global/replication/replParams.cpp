/*
 * Converts the host, list and port texts of a role command between encodings and into their parts,
 * and opens connections on a server's "mysql" database. openMysqlDatabase builds its address with
 * serverUri and throws nothing for a failed connection itself, so a caller passes the result to
 * checkDatabaseStatus before using it. A compatibleModeGuard should be alive around such an open,
 * because the mode is set on the database class and not on one connection.
 */
#include "replParams.h"

#include <zelk/db/protocol/vrel/client/nstable.h>
#include <zelk/rtl/codePage.h>

#include <cstdlib>

namespace replication
{

using zelk::db::protocol::vrel::client::nstable;

std::string toUtf8(const _tstring& text)
{
#ifdef QM_UNICODE
    return zelk::rtl::toUtf8(text);
#else
    return zelk::rtl::convertCodePage(text, zelk::rtl::CP_ACP, zelk::rtl::CP_UTF8);
#endif
}

_tstring fromUtf8(const std::string& text)
{
#ifdef QM_UNICODE
    return zelk::rtl::toUtf16(text, zelk::rtl::CP_UTF8);
#else
    return zelk::rtl::convertCodePage(text, zelk::rtl::CP_UTF8, zelk::rtl::CP_ACP);
#endif
}

_tstring fromAnsi(const std::string& text)
{
#ifdef QM_UNICODE
    return zelk::rtl::toUtf16(text, zelk::rtl::CP_ACP);
#else
    // In the narrow build interface text is already in the ANSI code page, so no conversion is
    // needed.
    return text;
#endif
}

namespace
{
template <class S> std::vector<S> split(const S& text, bool skipNewline)
{
    std::vector<S> out;
    size_t start = 0;
    for (;;)
    {
        size_t comma = text.find(typename S::value_type(','), start);
        if (comma == S::npos)
        {
            // "a,,b," gives "a", "" and "b"; an empty text gives an empty list.
            if (start < text.size()) out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, comma - start));
        start = comma + 1;
        // In "a,\n" the skip moves start to the end of the text, so the newline does not become a
        // part of its own.
        if (skipNewline && start < text.size() && text[start] == '\n') ++start;
    }
}
} // namespace

std::vector<_tstring> splitList(const _tstring& text) { return split(text, false); }

std::vector<std::string> splitText(const std::string& text) { return split(text, true); }

std::string lookupMysqlPort(const std::string& hostUtf8, const std::string& portMap)
{
    const size_t colon = hostUtf8.find(':');
    if (colon == std::string::npos) return "3306";
    const std::string service = hostUtf8.substr(colon + 1);
    for (const std::string& pair : splitText(portMap))
    {
        const size_t sep = pair.find(':');
        if (sep == std::string::npos || pair.compare(0, sep, service) != 0 || sep != service.size())
            continue;
        // Going through a number drops leading zeros and anything after the digits: "8611:03307"
        // yields "3307" for service 8611.
        return std::to_string(std::strtol(pair.c_str() + sep + 1, nullptr, 10));
    }
    return "3306";
}

void parseUriHostPort(const _tstring& uri, _tstring& host, _tstring& port)
{
    host.clear();
    port.clear();
    size_t start = uri.find(_T('@'));
    if (start != _tstring::npos)
        ++start;
    else
    {
        start = uri.find(_T("://"));
        if (start == _tstring::npos) return;
        start += 3;
    }
    const size_t slash = uri.find(_T('/'), start);
    const size_t colon = uri.find(_T(':'), start);
    if (colon != _tstring::npos && colon != start)
    {
        // the host runs to the ':' whether or not a '/' follows
        host = uri.substr(start, colon - start);
        const size_t portEnd = uri.find(_T('/'), colon + 1);
        if (portEnd != _tstring::npos) port = uri.substr(colon + 1, portEnd - colon - 1);
    }
    else if (slash != _tstring::npos)
        host = uri.substr(start, slash - start);
}

_tstring serverUri(const _tstring& host, const _tstring& dbName, const _tstring& user,
                   const _tstring& password)
{
    return zelk::db::protocol::vrel::client::uriOpenParams(_T("vrel"), host.c_str(), dbName.c_str(), _T(""),
                                                           user.c_str(), password.c_str())
        .uri;
}

databasePtr openMysqlDatabase(const _tstring& host, const _tstring& user, const _tstring& password,
                              bool newConnection)
{
    databasePtr db = createDatabasePtr();
    if (!db) return db;
    const _tstring uri = serverUri(host, _T("mysql"), user, password);
    // Open runs only after a successful connect, so a failed connect's status is still there for
    // checkDatabaseStatus.
    if (db->connect(uri.c_str(), newConnection)) db->open(uri.c_str(), 0, -2, nullptr, nullptr);
    return db;
}

void checkDatabaseStatus(const databasePtr& db, const _TCHAR* caption)
{
    // no database object: no engine could be bound (the status such a handle answers)
    if (!db) nstable::throwError(caption, 20);
    if (db->stat()) nstable::throwError(caption, db->stat());
}

// The old mode is read before the body changes it. Nested guards must end in reverse order, so
// that the outermost restores the original mode last.
compatibleModeGuard::compatibleModeGuard() : m_saved(database::compatibleMode())
{
    database::setCompatibleMode(1);
}

compatibleModeGuard::~compatibleModeGuard() { database::setCompatibleMode(m_saved); }

} // namespace replication
