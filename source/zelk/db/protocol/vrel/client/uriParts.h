#pragma once
// Parts of database URIs and the paths of table files.
//
// A database URI looks like
//   vrel://user@host/database?dbfile=schema.ext&pwd=password
// Its query begins at the first "?" behind "://"; the query's parameters
// are separated by "&", and a parameter's name ends at its first "=", so
// that a value may hold "?" and "=" without starting a parameter (the
// qmwire stand-in reads URIs the same way). The functions take interface
// text and never fail: a missing part is an empty text.

#include <zelk/rtl/tchar.h>

namespace zelk::db::protocol::vrel::client
{

// The text after the first "/" that follows "://", up to the "?" or the
// end, without a trailing "/" (at most 128 characters).
_tstring uriDatabaseName(const _TCHAR* uri);
// The value of the parameter "dbfile", its extension (from the last ".")
// removed (at most 128 characters).
_tstring uriSchemaName(const _TCHAR* uri);
// The value of the parameter "pwd".
_tstring uriPassword(const _TCHAR* uri);
// The URI up to its "?" when it names a database ("://", a host part, "/"
// and at least one character of a name); otherwise empty.
_tstring uriWithoutQuery(const _TCHAR* uri);

// Whether two URIs reach the same database with the same login: the
// scheme and the host part (with its port) compared without regard to
// letter case, the user, the database and the query (password included)
// exactly. Texts without "://" are compared exactly.
bool uriSameConnection(const _TCHAR* a, const _TCHAR* b);

// A table file's path from a root directory and a file name: joined with a
// backslash under a URI root (the engines split there), with "/" under a
// local directory.
_tstring joinTablePath(const _TCHAR* root, const _TCHAR* name);

// Whether a file name taken from a schema record stays inside the root
// directory it is joined to: not empty, no URI, not absolute (no leading
// separator, no drive letter) and no ".." part.
bool isContainedFileName(const _TCHAR* name);

} // namespace zelk::db::protocol::vrel::client
