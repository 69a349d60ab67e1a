/*
 * Keeps the settings in fixed, zero-initialised arrays and turns them into URIs. testUri builds
 * the parameters with testParams and passes them to shareUri, which copies the text out, so the
 * parameters may be temporary.
 */
#include "checkSettings.h"

#include <zelk/db/protocol/vrel/client/nstable.h>
#include <zelk/rtl/strutil.h>

namespace selfcheck
{

using zelk::db::protocol::vrel::client::nstable;

_TCHAR testHost[HOST_SIZE] = {};
_TCHAR testUser[USER_SIZE] = {};
_TCHAR testPassword[PASSWORD_SIZE] = {};
bool nullFieldMode = true;
bool mysqlNullMode = true;

_TCHAR sharedUri[MAX_URI_LEN] = {};

uriOpenParams testParams(const _TCHAR* dbname, const _TCHAR* schemaTable, bool withPassword)
{
    return uriOpenParams(_T("vrel"), testHost, dbname, schemaTable, testUser,
                         withPassword ? testPassword : nullptr);
}

const _TCHAR* shareUri(const uriOpenParams& params)
{
    zelk::rtl::tcscpy_s(sharedUri, MAX_URI_LEN, params.uri);
    return sharedUri;
}

const _TCHAR* testUri(const _TCHAR* dbname, const _TCHAR* schemaTable, bool withPassword)
{
    return shareUri(testParams(dbname, schemaTable, withPassword));
}

_tstring shownUri(const _TCHAR* uri)
{
    // The cut is made in a local copy, so a URI lying in sharedUri can still be used to connect.
    _TCHAR masked[MAX_URI_LEN];
    nstable::maskPassword(uri, masked, MAX_URI_LEN);
    return masked;
}

} // namespace selfcheck
