#pragma once
// Server URIs as the client sends them to the engine (UTF-8):
//
//   vrel://[user@]host[:port]/database[?dbfile=[path\]file[.ext]][&pwd=password]
//
// The query begins at the first "?"; its parameters are separated by "&",
// and a parameter's name ends at its first "=", so that a value may hold
// "?" and "=" (a password may) without starting a parameter. The client
// library reads URIs the same way.
//
// The file part names a table: the text after the last backslash or slash,
// less its last extension ("user.dat" is table user, "a.bdf.bdf" is table
// a.bdf). A host without a port is reached on the MySQL port 3306; a port
// given in the URI is a service port, which the setting QMWIRE_PORT_MAP
// ("service:mysql,service:mysql...") maps to a MySQL port; a port that the
// map does not name is used as it is.

#include <string>

namespace qmwire
{

struct vrelUri
{
    bool valid = false;       // "://" and a host
    std::string user;
    std::string password;     // never shown in any message
    bool hasPassword = false;
    std::string host;         // without brackets for IPv6 literals
    unsigned int port = 0;    // the MySQL port to connect to
    std::string portText;     // the port as the URI gives it (empty: none)
    std::string database;     // empty: the URI names only the server
    bool hasFile = false;     // "dbfile=" given
    std::string file;         // the raw dbfile value
    std::string table;        // the table named by the file part

    static vrelUri parse(const char* text, size_t len);
    static vrelUri parse(const std::string& text) { return parse(text.data(), text.size()); }

    // This URI names the server of r: the same host and port, and the same
    // user when this URI names one (table URIs carry no user).
    bool sameServer(const vrelUri& r) const
    {
        return host == r.host && port == r.port && (user.empty() || user == r.user);
    }
    // "vrel://host[:port]/database" without user or password, for texts the
    // engine gives back.
    std::string display() const;
};

// The port of a host named without one.
const unsigned int DEFAULT_MYSQL_PORT = 3306;

// The MySQL port for a service port (the port map, else the port itself).
unsigned int mysqlPortOf(unsigned int servicePort);

// The text of a NUL-terminated or length-bounded key buffer.
std::string keyText(const void* key, unsigned short keylen);

} // namespace qmwire
