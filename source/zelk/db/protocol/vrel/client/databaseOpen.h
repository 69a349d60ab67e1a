#pragma once
// Databases held by shared pointers: the connection parameters that build a
// database URI from its parts, connecting, opening, creating and dropping in
// one call each, and the guard that aborts a transaction left open. Header
// code, compiled into whatever includes it.
//
// Every helper reports a failure by throwing zelk::rtl::exception with the
// database's status and the caption followed by the URI, cut right after
// "pwd=" so that no message shows a password.

#include "database.h"
#include "nstable.h"
#include "tableOpen.h"

#include <zelk/rtl/codePage.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/strutil.h>
#include <zelk/rtl/tchar.h>

#include <boost/noncopyable.hpp>

namespace zelk::db::protocol::vrel::client
{

// Throws with the caption followed by the URI without its password, and the
// status.
[[noreturn]] inline void throwUriError(short status, const _TCHAR* caption, const _TCHAR* uri)
{
    _TCHAR masked[MAX_URI_LEN];
    nstable::maskPassword(uri, masked, MAX_URI_LEN);
    _tstring msg = caption ? caption : _T("");
    msg += masked;
    nstable::throwError(msg.c_str(), status);
}

[[noreturn]] inline void throwDbError(database* db, const _TCHAR* caption, const _TCHAR* uri)
{
    throwUriError(db->stat(), caption, uri);
}

[[noreturn]] inline void throwDbError(const database_ptr& db, const _TCHAR* caption,
                                      const _TCHAR* uri)
{
    throwDbError(db.get(), caption, uri);
}

// The parameters of a database open: the URI, the schema type (0 a schema
// table, 1 DDF dictionary files) and the open mode given to database::open
// (eOpenMode). The mode starts read-only: a program that defines tables
// sets OPEN_NORMAL.
struct uriOpenParams
{
    // The URI a connection needs: it holds the password.
    _TCHAR uri[MAX_URI_LEN] = {};
    short type = 0;
    char mode = OPEN_READONLY;

    // Builds "protocol://user@host/dbname?query&pwd=passwd" (without a user
    // name "protocol://host/dbname?query", and no password). The query is
    // "dbfile=" with the schema table's name and ".bdf" (the server's own
    // schema table keeps its bare name), or empty without a schema table.
    // A null host or database name leaves the URI empty.
    //
    // A part holding what would move where the URI's parts begin (a part's
    // separator, or "pwd=" or "dbfile=" ahead of the query), or a URI longer
    // than MAX_URI_LEN - 1 characters, throws zelk::rtl::exception with
    // STATUS_INVALID_NAME: such parts would reach another database or log
    // in with another password. Inside the query only "&" separates (see
    // uriParts.h), so the schema table and the password may hold "?", and
    // the password "=", as they stand.
    uriOpenParams(const _TCHAR* protocol, const _TCHAR* host, const _TCHAR* dbname,
                  const _TCHAR* schemaTable, const _TCHAR* user = nullptr,
                  const _TCHAR* passwd = nullptr)
    {
        if (!host || !dbname) return;
        checkPart(protocol, _T("protocol"), _T(":/?@&="), false);
        checkPart(user, _T("user name"), _T("@/?&\\"), true);
        checkPart(host, _T("host"), _T("@/?&\\="), false);
        checkPart(dbname, _T("database name"), _T("/?&\\"), true);
        checkPart(schemaTable, _T("schema table name"), _T("/&\\="), false);
        const bool withUser = user && user[0];
        if (withUser) checkPart(passwd, _T("password"), _T("&"), false);

        _tstring u = protocol ? protocol : _T("");
        u += _T("://");
        if (withUser)
        {
            u += user;
            u += _T("@");
        }
        u += host;
        u += _T("/");
        u += dbname;
        u += _T("?");
        if (schemaTable && schemaTable[0])
        {
            u += _T("dbfile=");
            u += schemaTable;
            if (rtl::tcscmp(schemaTable, QM_SERVER_SCHEMA_NAME) != 0) u += _T(".bdf");
        }
        if (withUser)
        {
            u += _T("&pwd=");
            if (passwd) u += passwd;
        }
        setUri(u.c_str());
    }

    // Takes a whole URI; one ending in ".ddf" (any case, after at least two
    // characters) names DDF dictionary files.
    explicit uriOpenParams(const _TCHAR* wholeUri)
    {
        if (!wholeUri) return;
        setUri(wholeUri);
        const size_t n = rtl::tcslen(uri);
        if (n > 5 && rtl::tcsicmp(uri + n - 4, _T(".DDF")) == 0) type = 1;
    }

private:
    void setUri(const _TCHAR* text)
    {
        if (rtl::tcslen(text) >= (size_t)MAX_URI_LEN)
            throwUriError(STATUS_INVALID_NAME, _T("Connection parameters : the URI is too long : "),
                          text);
        rtl::tcscpy_s(uri, MAX_URI_LEN, text);
    }

    // A "pwd=" or a "dbfile=" ahead of the query would be read as the
    // password or the schema table (the first of each counts).
    static void checkPart(const _TCHAR* part, const _TCHAR* what, const _TCHAR* refused,
                          bool aheadOfQuery)
    {
        if (!part) return;
        _tstring held;
        // Narrow text is in the ANSI code page: the second byte of a
        // double-byte character (0x5C in many of code page 932's) is no
        // character of its own.
        for (const _TCHAR* c = part; *c && held.empty(); ++c)
        {
            if (rtl::tcschr(refused, *c)) held = _tstring(_T("'")) + *c + _T("'");
            else if (aheadOfQuery)
                for (const _TCHAR* name : {_T("pwd="), _T("dbfile=")})
                    if (held.empty() && rtl::tcsncmp(c, name, rtl::tcslen(name)) == 0)
                        held = _tstring(_T("\"")) + name + _T("\"");
#ifndef QM_UNICODE
            if (c[1] && rtl::isDbcsLeadByte(rtl::CP_ACP, (unsigned char)*c)) ++c;
#endif
        }
        if (held.empty()) return;
        _tstring msg = _T("Connection parameters : the ");
        msg += what;
        msg += _T(" cannot hold ");
        msg += held;
        nstable::throwError(msg.c_str(), STATUS_INVALID_NAME);
    }
};

// A new database held by a shared pointer that destroys it; empty when no
// engine is present.
inline database_ptr createDatabasePtr()
{
    database* db = database::create();
    if (!db) return database_ptr();
    return database_ptr(db, &database::destroy);
}

inline void openDb(database* db, const uriOpenParams& param)
{
    db->open(param.uri, param.type, param.mode, nullptr, nullptr);
    if (db->stat()) throwDbError(db, _T("Open database : "), param.uri);
}

inline void openDb(const database_ptr& db, const uriOpenParams& param) { openDb(db.get(), param); }

// Opens with the parameters; with newConnection it first connects on a
// connection of its own.
inline void connectOpenDb(database* db, const uriOpenParams* param, bool newConnection)
{
    if (newConnection)
    {
        db->connect(param->uri, true);
        if (db->stat()) throwDbError(db, _T("Connect database : "), param->uri);
    }
    openDb(db, *param);
}

inline void connectOpenDb(const database_ptr& db, const uriOpenParams* param, bool newConnection)
{
    connectOpenDb(db.get(), param, newConnection);
}

inline void createDb(const database_ptr& db, const uriOpenParams& param)
{
    db->create(param.uri, param.type);
    if (db->stat()) throwDbError(db, _T("Create database : "), param.uri);
}

// Status 172 (no such database) is no failure; the status is returned.
inline short dropDb(const database_ptr& db, const _TCHAR* uri = nullptr)
{
    db->drop(uri);
    const short st = db->stat();
    if (st && st != 172) throwDbError(db, _T("Drop database : "), uri ? uri : _T(""));
    return st;
}

// Aborts, on destruction, a transaction of the database that is still open
// (nothing was committed when the scope is left early, also by an
// exception). Programs use the lock bias 1700.
class transactionGuard : private boost::noncopyable
{
    database_ptr m_db;
    short m_bias;

public:
    transactionGuard(database_ptr db, short bias) : m_db(std::move(db)), m_bias(bias) {}
    ~transactionGuard()
    {
        if (m_db && m_db->enableTrn() > 0) m_db->abortTrn();
    }
    void begin() { m_db->beginTrn(m_bias); }
    void commit() { m_db->endTrn(); }
};

} // namespace zelk::db::protocol::vrel::client
