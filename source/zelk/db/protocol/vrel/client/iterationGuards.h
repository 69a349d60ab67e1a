#pragma once
// Positioning a table by key and viewing the record it landed on, starting a
// filtered read from a key value, and the guards that end a bulk insert or a
// snapshot when their scope is left. Header code, compiled into whatever
// includes it.
//
// Statuses 0, 4 and 9 (found, not found, end of file) are no failures: the
// caller tells them apart by the table's status. Any other status throws
// zelk::rtl::exception through nstable::throwError with a caption
// ("readIndex", "tableIterator", "setQuery").
//
//   table_ptr tb = openTablePtr(db, _T("user"));
//   tableIterator it = readIndex(tb, 0, 42, readEqual);
//   if (tb->stat() == 0) use((*it)[_T("name")].c_str());

#include "activeTable.h"
#include "database.h"
#include "tableIterator.h"
#include "tableOpen.h"

#include <boost/noncopyable.hpp>

namespace zelk::db::protocol::vrel::client
{

// The seeks of readIndex; any other mode reads nothing.
enum eReadIndexMode
{
    readEqual = 0,
    readFirst = 1,
    readGreaterOrEqual = 3,
    readGreater = 4
};

// The iterator views the table, which the caller keeps.
inline tableIterator readIndex(const table_ptr& tb, int mode, unsigned short lockBias = 0)
{
    switch (mode)
    {
    case readEqual:
        tb->seek(lockBias);
        break;
    case readFirst:
        tb->seekFirst(lockBias);
        break;
    case readGreaterOrEqual:
        tb->seekGreater(true, lockBias);
        break;
    case readGreater:
        tb->seekGreater(false, lockBias);
        break;
    default:
        readStatusCheck(tb->stat(), _T("readIndex"));
    }
    return tableIterator(*tb, lockBias);
}

// The one value goes into the first segment of key keyNum, the further
// segments are zero.
template <class T>
tableIterator readIndex(const table_ptr& tb, int keyNum, const T keyValue, int mode)
{
    setKeyValues(tb, keyNum, keyValue);
    return readIndex(tb, mode, 0);
}

// The first record from the key value on, forward along key keyNum, that
// the query selects (status 9 when there is none).
template <class T>
tableIterator findByQuery(const table_ptr& tb, int keyNum, const queryBase& q, const T keyValue)
{
    table_ptr t = tb;
    setQuery(t, q);
    setKeyValues(tb, keyNum, keyValue);
    tb->find(nstable::findForward);
    return tableIterator(*tb, 0);
}

// Begins a bulk insert on the table. The buffered records are sent once:
// by commit, or on leaving the scope when commit was not called (also when
// an exception leaves it).
class bulkInsertGuard : private boost::noncopyable
{
    table_ptr m_tb;
    bool m_open;

public:
    static const int bufferSize = 64535;

    explicit bulkInsertGuard(table_ptr tb) : m_tb(std::move(tb)), m_open(true)
    {
        m_tb->beginBulkInsert(bufferSize);
    }
    ~bulkInsertGuard()
    {
        if (m_open) m_tb->commitBulkInsert(false);
    }
    // The number of records the engine took; the status is the table's.
    int commit()
    {
        m_open = false;
        return m_tb->commitBulkInsert(false);
    }
};

// Begins a snapshot and ends it on leaving the scope. A refused begin is not
// looked at, so that the end is sent all the same and the database's
// snapshot level stays even.
class snapshotGuard : private boost::noncopyable
{
    database_ptr m_db;
    bool m_active;

public:
    snapshotGuard(database_ptr db, short bias, binlogPos* pos = nullptr)
        : m_db(std::move(db)), m_active(false)
    {
        m_db->beginSnapshot(bias, pos);
        m_active = true;
    }
    ~snapshotGuard()
    {
        if (m_active) m_db->endSnapshot();
        m_active = false;
    }
};

} // namespace zelk::db::protocol::vrel::client
