// Taking table URIs and paths apart: directory URIs, file names, and URIs
// fit for messages (no password).

#include "engineText.h"
#include "nsdatabaseImple.h"
#include "nstable.h"
#include "uriParts.h"

#include <zelk/rtl/platform.h>
#include <zelk/rtl/strutil.h>

namespace zelk::db::protocol::vrel::client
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

const size_t URI_NAME_MAX = 128;

_tstring upTo(const _TCHAR* from, _TCHAR stop, size_t max)
{
    _tstring r;
    for (const _TCHAR* p = from; *p && *p != stop && r.size() < max; ++p) r += *p;
    return r;
}

// A URI's query is the text after the first "?" behind "://"; its
// parameters are separated by "&", and a parameter's name ends at its first
// "=". A value may so hold "?" and "=" (a password may) without starting a
// parameter of its own. The qmwire stand-in reads URIs the same way.
// The value of the first parameter whose name and "=" are nameEq, or null.
const _TCHAR* paramValue(const _TCHAR* uri, const _TCHAR* nameEq)
{
    const _TCHAR* sep = rtl::tcsstr(uri, _T("://"));
    if (!sep) return nullptr;
    const _TCHAR* p = rtl::tcschr(sep + 3, (_TCHAR)'?');
    if (!p) return nullptr;
    const size_t n = rtl::tcslen(nameEq);
    for (++p;; ++p)
    {
        if (rtl::tcsncmp(p, nameEq, n) == 0) return p + n;
        p = rtl::tcschr(p, (_TCHAR)'&');
        if (!p) return nullptr;
    }
}

// The directory URI of a "btrv://" or "vrel://" URI: the scheme, the host
// part without its user, the path, and "?dbfile=" with the directory of a
// btrv URI's file (the part up to its last backslash). Every other
// parameter, the password among them, stays out.
_tstring directoryUri(const _TCHAR* uri, bool btrv)
{
    const _TCHAR* sep = rtl::tcsstr(uri, _T("://"));
    const _TCHAR* host = sep + 3;
    _tstring r(uri, (size_t)(host - uri));
    // The at sign of a user part comes before the path; one that comes later
    // belongs to the path or a parameter value.
    const _TCHAR* from = host;
    for (const _TCHAR* p = host; *p && *p != '/' && *p != '?'; ++p)
        if (*p == '@')
        {
            from = p + 1;
            break;
        }
    const _TCHAR* q = rtl::tcschr(from, (_TCHAR)'?');
    r.append(from, q ? (size_t)(q - from) : rtl::tcslen(from));
    r += _T("?dbfile=");
    if (btrv)
        if (const _TCHAR* file = paramValue(uri, _T("dbfile=")))
        {
            const _tstring f = upTo(file, (_TCHAR)'&', MAX_URI_LEN);
            const size_t bs = f.rfind((_TCHAR)'\\');
            if (bs != _tstring::npos) r.append(f, 0, bs);
        }
    return r;
}

} // namespace

_TCHAR* nstable::getDirURI(const _TCHAR* uri, _TCHAR* out)
{
    if (!out) return out;
    if (!uri) uri = _T("");
    const bool btrv = rtl::tcsstr(uri, _T("btrv://")) != nullptr;
    if (btrv || rtl::tcsstr(uri, _T("vrel://")))
    {
        rtl::tcscpy_s(out, MAX_URI_LEN, directoryUri(uri, btrv).c_str());
        return out;
    }
    _tstring full = fromPlatformPath(rtl::fullPathName(platformPath(uri)));
    rtl::tcscpy_s(out, MAX_URI_LEN, full.c_str());
    if (_TCHAR* eq = findLast(out, (_TCHAR)'='))
        eq[1] = 0;
    else if (_TCHAR* q = findFirst(out, (_TCHAR)'?'))
        *q = 0;
    else if (_TCHAR* sep = lastSeparator(out))
        *sep = 0;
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

/* ----- URI parts --------------------------------------------------------------------------- */

_tstring uriDatabaseName(const _TCHAR* uri)
{
    if (!uri) return _tstring();
    const _TCHAR* sep = rtl::tcsstr(uri, _T("://"));
    if (!sep) return _tstring();
    const _TCHAR* slash = rtl::tcschr(sep + 3, (_TCHAR)'/');
    if (!slash) return _tstring();
    _tstring r = upTo(slash + 1, (_TCHAR)'?', URI_NAME_MAX);
    if (!r.empty() && r.back() == '/') r.pop_back();
    return r;
}

_tstring uriSchemaName(const _TCHAR* uri)
{
    if (!uri) return _tstring();
    const _TCHAR* p = paramValue(uri, _T("dbfile="));
    if (!p) return _tstring();
    _tstring r = upTo(p, (_TCHAR)'&', URI_NAME_MAX);
    size_t dot = r.rfind((_TCHAR)'.');
    if (dot != _tstring::npos) r.erase(dot);
    return r;
}

_tstring uriPassword(const _TCHAR* uri)
{
    if (!uri) return _tstring();
    const _TCHAR* p = paramValue(uri, _T("pwd="));
    if (!p) return _tstring();
    return upTo(p, (_TCHAR)'&', MAX_URI_LEN);
}

_tstring uriWithoutQuery(const _TCHAR* uri)
{
    if (!uri) return _tstring();
    const _TCHAR* sep = rtl::tcsstr(uri, _T("://"));
    if (!sep) return _tstring();
    const _TCHAR* slash = rtl::tcschr(sep + 3, (_TCHAR)'/');
    if (!slash || slash == sep + 3 || !slash[1] || slash[1] == '?') return _tstring();
    const _TCHAR* q = rtl::tcschr(slash, (_TCHAR)'?');
    return q ? _tstring(uri, (size_t)(q - uri)) : _tstring(uri);
}

namespace
{

// Where the scheme ends (at "://") and where the host part begins and ends
// (after the at sign of a user part, up to the path or the query).
struct connectionParts
{
    size_t schemeEnd = 0;
    size_t hostBegin = 0;
    size_t hostEnd = 0;
};

bool splitConnection(const _TCHAR* uri, connectionParts& parts)
{
    const _TCHAR* sep = rtl::tcsstr(uri, _T("://"));
    if (!sep) return false;
    parts.schemeEnd = (size_t)(sep - uri);
    parts.hostBegin = parts.schemeEnd + 3;
    size_t i = parts.hostBegin;
    size_t at = 0;
    for (; uri[i] && uri[i] != '/' && uri[i] != '?'; ++i)
        if (uri[i] == '@' && !at) at = i;
    if (at) parts.hostBegin = at + 1;
    parts.hostEnd = i;
    return true;
}

} // namespace

bool uriSameConnection(const _TCHAR* a, const _TCHAR* b)
{
    if (!a) a = _T("");
    if (!b) b = _T("");
    connectionParts pa, pb;
    const bool ua = splitConnection(a, pa);
    const bool ub = splitConnection(b, pb);
    if (!ua || !ub) return ua == ub && rtl::tcscmp(a, b) == 0;
    if (pa.schemeEnd != pb.schemeEnd || pa.hostBegin - pa.schemeEnd != pb.hostBegin - pb.schemeEnd ||
        pa.hostEnd - pa.hostBegin != pb.hostEnd - pb.hostBegin)
        return false;
    return rtl::tcsnicmp(a, b, pa.schemeEnd) == 0 &&
           rtl::tcsncmp(a + pa.schemeEnd, b + pb.schemeEnd, pa.hostBegin - pa.schemeEnd) == 0 &&
           rtl::tcsnicmp(a + pa.hostBegin, b + pb.hostBegin, pa.hostEnd - pa.hostBegin) == 0 &&
           rtl::tcscmp(a + pa.hostEnd, b + pb.hostEnd) == 0;
}

_tstring joinTablePath(const _TCHAR* root, const _TCHAR* name)
{
    _tstring r = root ? root : _T("");
    const _TCHAR sep = isUriText(root) ? (_TCHAR)'\\' : (_TCHAR)'/';
    if (!r.empty() && r.back() != sep) r += sep;
    if (name) r += name;
    return r;
}

bool isContainedFileName(const _TCHAR* name)
{
    if (!name || !name[0] || isUriText(name)) return false;
    if (name[0] == '\\' || name[0] == '/') return false;
    if (name[1] == ':') return false;
    // No part between separators may be "..".
    const _TCHAR* part = name;
    for (const _TCHAR* p = name;; ++p)
    {
        if (*p == 0 || *p == '\\' || *p == '/')
        {
            if (p - part == 2 && part[0] == '.' && part[1] == '.') return false;
            if (*p == 0) break;
            part = p + 1;
        }
    }
    return true;
}

} // namespace zelk::db::protocol::vrel::client
