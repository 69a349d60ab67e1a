/*
 * Splits a connection address into user, host, port, database, file and password, and maps its
 * port to the one to use for MySQL. The parser cuts the text from left to right and marks the
 * result valid only as its last step, so an early return can leave some parts filled in a result
 * it never marked. Explicit ports pass through a map read from the environment once per process,
 * so later changes of the variable have no effect.
 */
#include "vrelUri.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace qmwire
{

namespace
{

std::map<unsigned int, unsigned int> readPortMap()
{
    std::map<unsigned int, unsigned int> m;
    const char* s = getenv("QMWIRE_PORT_MAP");
    if (!s) return m;
    std::string text(s);
    size_t i = 0;
    while (i < text.size())
    {
        size_t comma = text.find(',', i);
        std::string pair = text.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
        size_t colon = pair.find(':');
        if (colon != std::string::npos)
        {
            // A pair that gives no port from 1 to 65535 on either side is skipped and the rest
            // still count: "4000:3307,70000:1" maps only 4000. A repeated source port takes its
            // last target.
            unsigned long from = strtoul(pair.c_str(), nullptr, 10);
            unsigned long to = strtoul(pair.c_str() + colon + 1, nullptr, 10);
            if (from && to && from < 65536 && to < 65536) m[(unsigned int)from] = (unsigned int)to;
        }
        if (comma == std::string::npos) break;
        i = comma + 1;
    }
    return m;
}

// Where the value of the first parameter whose name and "=" are name
// begins, or npos. Parameters begin at the start of the query or after
// "&": a "?" or a parameter's name inside a value (a password may hold
// them) starts none.
size_t paramAt(const std::string& query, const char* name)
{
    size_t n = strlen(name);
    // In "xpwd=1&pwd=2" the hit at 1 follows "x" and is passed over; the one at 7 follows "&", so
    // the value begins at 11.
    for (size_t p = query.find(name); p != std::string::npos; p = query.find(name, p + 1))
        if (p == 0 || query[p - 1] == '&') return p + n;
    return std::string::npos;
}

std::string paramValue(const std::string& query, size_t at)
{
    size_t end = query.find('&', at);
    return query.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

} // namespace

unsigned int mysqlPortOf(unsigned int servicePort)
{
    static std::once_flag once;
    static std::map<unsigned int, unsigned int>* portMap;
    // Concurrent first callers wait here until the map is filled. Afterwards it is only read, so
    // lookups need no lock.
    std::call_once(once, [] { portMap = new std::map<unsigned int, unsigned int>(readPortMap()); });
    auto it = portMap->find(servicePort);
    return it == portMap->end() ? servicePort : it->second;
}

std::string keyText(const void* key, unsigned short keylen)
{
    // The key need not end in a zero byte: keylen bounds the scan.
    if (!key) return std::string();
    const char* k = (const char*)key;
    size_t n = 0;
    while (n < keylen && k[n]) ++n;
    return std::string(k, n);
}

vrelUri vrelUri::parse(const char* text, size_t len)
{
    vrelUri u;
    std::string s(text, strnlen(text, len));
    size_t sep = s.find("://");
    if (sep == std::string::npos) return u;
    size_t a = sep + 3;
    // Cutting at the first "/" or "?" keeps an "@" or ":" in the parameters from being read as
    // part of the user or port.
    size_t authEnd = s.find_first_of("/?", a);
    std::string auth = s.substr(a, authEnd == std::string::npos ? std::string::npos : authEnd - a);
    size_t at = auth.find('@');
    if (at != std::string::npos)
    {
        u.user = auth.substr(0, at);
        auth = auth.substr(at + 1);
    }
    std::string portText;
    if (!auth.empty() && auth[0] == '[')
    {
        // Brackets shield the colons of an IPv6 host: "[::1]:3307" gives host "::1" and port text
        // "3307".
        size_t close = auth.find(']');
        if (close == std::string::npos) return u;
        u.host = auth.substr(1, close - 1);
        if (close + 1 < auth.size() && auth[close + 1] == ':') portText = auth.substr(close + 2);
    }
    else
    {
        size_t colon = auth.rfind(':');
        if (colon != std::string::npos)
        {
            portText = auth.substr(colon + 1);
            u.host = auth.substr(0, colon);
        }
        else
            u.host = auth;
    }
    if (u.host.empty()) return u;
    u.portText = portText;
    if (!portText.empty())
    {
        // strtoul alone would accept a sign, leading blanks or trailing text.
        if (portText.find_first_not_of("0123456789") != std::string::npos) return u;
        unsigned long p = strtoul(portText.c_str(), nullptr, 10);
        if (p == 0 || p > 65535) return u;
        u.port = mysqlPortOf((unsigned int)p);
    }
    else
        u.port = DEFAULT_MYSQL_PORT;

    std::string query;
    if (authEnd != std::string::npos)
    {
        size_t q = s.find('?', authEnd);
        if (s[authEnd] == '/')
        {
            u.database = s.substr(authEnd + 1, q == std::string::npos ? std::string::npos
                                                                    : q - authEnd - 1);
            while (!u.database.empty() && u.database.back() == '/') u.database.pop_back();
        }
        if (q != std::string::npos) query = s.substr(q + 1);
    }
    size_t f = paramAt(query, "dbfile=");
    if (f != std::string::npos)
    {
        u.hasFile = true;
        u.file = paramValue(query, f);
        std::string name = u.file;
        size_t cut = name.find_last_of("\\/");
        if (cut != std::string::npos) name = name.substr(cut + 1);
        size_t dot = name.rfind('.');
        // Only the last extension goes: "data\orders.v2.dat" gives "orders.v2". A leading dot
        // stays, so ".dat" does not become an empty name.
        if (dot != std::string::npos && dot > 0) name.resize(dot);
        u.table = name;
    }
    size_t p = paramAt(query, "pwd=");
    if (p != std::string::npos)
    {
        // Set for an empty "pwd=" too, which keeps it distinct from a missing parameter.
        u.hasPassword = true;
        u.password = paramValue(query, p);
    }
    u.valid = true;
    return u;
}

// Leaves out user, password and file, and shows the port after mapping.
std::string vrelUri::display() const
{
    std::string r = "vrel://";
    r += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    r += ":" + std::to_string(port);
    r += "/" + database;
    return r;
}

} // namespace qmwire
