// Taking table URIs and paths apart: directory URIs, file names, and URIs
// fit for messages (no password).

#include "engineText.h"
#include "nsdatabaseImple.h"
#include "nstable.h"

#include <zelk/rtl/platform.h>
#include <zelk/rtl/strutil.h>

namespace zelk
{
namespace db
{
namespace protocol
{
namespace vrel
{
namespace client
{

namespace
{

inline _TCHAR* findLast(_TCHAR* s, _TCHAR c) { return (_TCHAR*)rtl::tcsrchr((const _TCHAR*)s, c); }
inline _TCHAR* findFirst(_TCHAR* s, _TCHAR c) { return (_TCHAR*)rtl::tcschr((const _TCHAR*)s, c); }
inline _TCHAR* findText(_TCHAR* s, const _TCHAR* t) { return (_TCHAR*)rtl::tcsstr((const _TCHAR*)s, t); }

// The later of the last backslash and the last slash.
_TCHAR* lastSeparator(_TCHAR* s)
{
    _TCHAR* b = findLast(s, (_TCHAR)'\\');
    _TCHAR* f = findLast(s, (_TCHAR)'/');
    return b > f ? b : f;
}

// Removes the user part (from after "://" to the at sign of the host part)
// and the password parameter of a URI. A URI without a user part is left as
// it is.
void stripUserAndPassword(const _TCHAR* uri, _TCHAR* out)
{
    rtl::tcscpy_s(out, MAX_URI_LEN, uri);
    _TCHAR* sep = findText(out, _T("://"));
    if (!sep) return;
    _TCHAR* host = sep + 3;
    // The at sign of a user part comes before the path; one that comes later
    // belongs to a parameter value.
    _TCHAR* at = nullptr;
    for (_TCHAR* p = host; *p && *p != '/' && *p != '?'; ++p)
        if (*p == '@')
        {
            at = p;
            break;
        }
    if (!at) return;
    _TCHAR* src = at + 1;
    _TCHAR* dst = host;
    while ((*dst++ = *src++)) {}
    if (_TCHAR* amp = findText(out, _T("&pwd="))) *amp = 0;
    else if (_TCHAR* q = findText(out, _T("?pwd="))) q[1] = 0;
}

} // namespace

_TCHAR* nstable::getDirURI(const _TCHAR* uri, _TCHAR* out)
{
    if (!out) return out;
    if (!uri) uri = _T("");
    const bool btrv = rtl::tcsstr(uri, _T("btrv://")) != nullptr;
    const bool server = rtl::tcsstr(uri, _T("vrel://")) != nullptr;
    const bool isUri = btrv || server;
    if (isUri)
        stripUserAndPassword(uri, out);
    else
    {
        _tstring full = fromPlatformPath(rtl::fullPathName(platformPath(uri)));
        rtl::tcscpy_s(out, MAX_URI_LEN, full.c_str());
    }

    _TCHAR* eq = findLast(out, (_TCHAR)'=');
    if (btrv)
    {
        if (eq)
        {
            _TCHAR* bs = findLast(out, (_TCHAR)'\\');
            if (bs && bs > eq) *bs = 0;
            else eq[1] = 0;
        }
        else if (_TCHAR* q = findFirst(out, (_TCHAR)'?'))
            *q = 0;
    }
    else if (eq)
        eq[1] = 0;
    else if (_TCHAR* q = findFirst(out, (_TCHAR)'?'))
        *q = 0;
    else if (!isUri)
    {
        if (_TCHAR* sep = lastSeparator(out)) *sep = 0;
        return out;
    }

    if (isUri && !rtl::tcsstr((const _TCHAR*)out, _T("dbfile=")))
        rtl::tcscat_s(out, MAX_URI_LEN, findFirst(out, (_TCHAR)'?') ? _T("dbfile=") : _T("?dbfile="));
    return out;
}

_TCHAR* nstable::getFileName(const _TCHAR* path, _TCHAR* out)
{
    if (!out) return out;
    if (!path) path = _T("");
    const _TCHAR* b = rtl::tcsrchr(path, (_TCHAR)'\\');
    const _TCHAR* e = rtl::tcsrchr(path, (_TCHAR)'=');
    const _TCHAR* cut = b > e ? b : e;
    // A plain path of this platform separates its folders with slashes.
    if (!isUriText(path))
    {
        const _TCHAR* f = rtl::tcsrchr(path, (_TCHAR)'/');
        if (f > cut) cut = f;
    }
    rtl::tcscpy_s(out, MAX_URI_LEN, cut ? cut + 1 : path);
    return out;
}

bool nstable::existsFile(const _TCHAR* path)
{
    return path && rtl::fileExists(platformPath(path));
}

_TCHAR* nstable::maskPassword(const _TCHAR* uri, _TCHAR* out, size_t size)
{
    if (!out || size == 0) return out;
    rtl::tcscpy_s(out, size, uri ? uri : _T(""));
    if (_TCHAR* sep = findText(out, _T("://")))
        if (_TCHAR* pwd = findText(sep, _T("pwd="))) pwd[4] = 0;
    return out;
}

} // namespace client
} // namespace vrel
} // namespace protocol
} // namespace db
} // namespace zelk
