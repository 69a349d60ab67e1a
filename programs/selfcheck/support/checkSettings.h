#pragma once
// The process-wide settings of a self-check program and the URIs its cases
// reach the server by.
//
// The option scan (checkOptions.h) writes the settings once, before the
// first case; the cases only read them. Every URI a case opens, connects to
// or drops by is built with uriOpenParams from the settings and copied into
// sharedUri, which the next URI overwrites. A URI holds the password when
// the user name is set; output shows URIs only through shownUri.

#include <zelk/db/protocol/vrel/client/databaseOpen.h>
#include <zelk/rtl/tchar.h>

namespace selfcheck
{

using zelk::db::protocol::vrel::client::MAX_URI_LEN;
using zelk::db::protocol::vrel::client::uriOpenParams;

// Capacities with the terminator.
const int HOST_SIZE = 260;
const int USER_SIZE = 17;
const int PASSWORD_SIZE = 260;

extern _TCHAR testHost[HOST_SIZE];
extern _TCHAR testUser[USER_SIZE];
extern _TCHAR testPassword[PASSWORD_SIZE];
// The schema builders declare the fields their cases name nullable.
extern bool nullFieldMode;
// False switches the client library to compatible mode 0 for the run.
extern bool mysqlNullMode;

extern _TCHAR sharedUri[MAX_URI_LEN];

// The connection parameters of a database on the test host: scheme vrel,
// the test user and, unless withPassword is false, the test password
// (without it a URI with a user ends in an empty "pwd="). An empty database
// name names the server alone; an empty schema table leaves "dbfile=" out.
// Type 0, open mode -2.
uriOpenParams testParams(const _TCHAR* dbname, const _TCHAR* schemaTable, bool withPassword = true);

// The URI of the parameters copied into sharedUri; returns sharedUri.
const _TCHAR* shareUri(const uriOpenParams& params);
// testParams copied into sharedUri.
const _TCHAR* testUri(const _TCHAR* dbname, const _TCHAR* schemaTable, bool withPassword = true);

// A URI for output: everything after its "pwd=" cut off.
_tstring shownUri(const _TCHAR* uri);

} // namespace selfcheck
