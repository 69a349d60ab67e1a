#pragma once
// Tables held by shared pointers: opening a table into one, the deleter
// that gives it back, and installing a query or a prepared filter on it.
//
// Every helper reports a failure by throwing zelk::rtl::exception through
// nstable::throwError (the status and "<caption>\n<text>\n"); statuses 0, 4
// and 9 (found, not found, end of file) are no failures.

#include "database.h"
#include "table.h"

#include <zelk/rtl/strutil.h>
#include <zelk/rtl/tchar.h>

#include <boost/shared_ptr.hpp>

namespace zelk::db::protocol::vrel::client
{

typedef boost::shared_ptr<table> table_ptr;
typedef boost::shared_ptr<database> database_ptr;

// Throws with the caption for a status other than 0, 4 and 9.
inline void readStatusCheck(short status, const _TCHAR* caption)
{
    if (status != 0 && status != 4 && status != 9) nstable::throwError(caption, status);
}

// The deleter of shared table pointers: releases a table that a database
// still holds, and leaves anything else alone.
inline void releaseTablePtr(table* tb)
{
    if (tb && nsdatabase::testTablePtr(tb)) tb->release();
}

// The deleter of the pointers the helpers make: releaseTablePtr for the
// very table the pointer was made for. A pointer may outlive its table (the
// database closed it as it went, say the database of a pooled manager that
// the pool let go of), and a table opened later may take the address.
struct tablePtrRelease
{
    unsigned long long serial;
    void operator()(table* tb) const
    {
        if (tb && nstable::serialOf(tb) == serial) releaseTablePtr(tb);
    }
};

// A shared pointer to a table that a database opened.
inline table_ptr sharedTable(table* tb) { return table_ptr(tb, tablePtrRelease{nstable::serialOf(tb)}); }

namespace detail
{
// The pointer is made before the check, so that a failed open releases
// the table while the exception leaves.
inline table_ptr openedTable(database* db, table* tb, short tableNumber)
{
    table_ptr p = sharedTable(tb);
    if (db->stat())
    {
        _TCHAR caption[50];
        rtl::tcsprintf(caption, 50, _T("Open table id = %d"), (int)tableNumber);
        nstable::throwError(caption, db->stat());
    }
    return p;
}

inline table_ptr openedTable(database* db, table* tb, const _TCHAR* name)
{
    table_ptr p = sharedTable(tb);
    if (db->stat())
    {
        _tstring caption = _T("Open table ");
        if (name) caption += name;
        nstable::throwError(caption.c_str(), db->stat());
    }
    return p;
}
} // namespace detail

// Opens table number tableNumber (or the table of that name), by default
// creating its file when it is missing.
inline table_ptr openTablePtr(database* db, short tableNumber, short mode = 0,
                              bool autoCreate = true, const _TCHAR* ownerName = nullptr,
                              const _TCHAR* uri = nullptr)
{
    return detail::openedTable(db, db->openTable(tableNumber, mode, autoCreate, ownerName, uri),
                               tableNumber);
}

inline table_ptr openTablePtr(database* db, const _TCHAR* name, short mode = 0,
                              bool autoCreate = true, const _TCHAR* ownerName = nullptr,
                              const _TCHAR* uri = nullptr)
{
    return detail::openedTable(db, db->openTable(name, mode, autoCreate, ownerName, uri), name);
}

inline table_ptr openTablePtr(const database_ptr& db, short tableNumber, short mode = 0,
                              bool autoCreate = true, const _TCHAR* ownerName = nullptr,
                              const _TCHAR* uri = nullptr)
{
    return openTablePtr(db.get(), tableNumber, mode, autoCreate, ownerName, uri);
}

inline table_ptr openTablePtr(const database_ptr& db, const _TCHAR* name, short mode = 0,
                              bool autoCreate = true, const _TCHAR* ownerName = nullptr,
                              const _TCHAR* uri = nullptr)
{
    return openTablePtr(db.get(), name, mode, autoCreate, ownerName, uri);
}

// Installs the query (compiled here, not prepared on the server) and
// returns its filter.
inline filter_ptr setQuery(table_ptr& tb, const queryBase& q)
{
    filter_ptr f = tb->setQuery(&q, false);
    readStatusCheck(tb->stat(), _T("setQuery"));
    return f;
}

// Installs a filter made earlier; no status check.
inline filter_ptr setPrepare(table_ptr& tb, filter_ptr f)
{
    tb->setPrepare(f);
    return f;
}

} // namespace zelk::db::protocol::vrel::client
