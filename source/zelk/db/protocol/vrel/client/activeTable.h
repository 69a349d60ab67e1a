#pragma once
// Active tables: one open table bound to client-side record sets.
//
// An active table reads the records a query (or a prepared filter) selects
// into a record set, continues a read that stopped at its limit, joins the
// rows of a record set with its own records by key lists, and hands out one
// writable record for changing single records. Reads and joins move whole
// answers: the table's result reader files every answer straight into the
// record set's memory through the set's row allocator.
//
// Calling order: choose the key (index) and the start value (keyValue) when
// the query does not position by itself, then read; readMore after a read
// that stopped at its limit; joins after the driving set has been read.
//
//   activeTable users(db, _T("user"));
//   recordset rs;
//   query q;
//   q.select(_T("id"), _T("name")).where(_T("id"), _T("<="), 100);
//   users.index(0).keyValue(1).read(rs, q);
//   activeTable groups(db, _T("groups"));
//   q.reset().select(_T("group_name"));
//   groups.alias(_T("name"), _T("group_name")).index(0).join(rs, q, _T("group"));
//
// Failures throw zelk::rtl::exception. The table is never left bound to a
// record set, also when a read or a join throws. An active table, its table
// and the record sets it fills belong to one thread at a time.

#include "filter.h"
#include "tableIterator.h"
#include "tableOpen.h"

#include <zelk/rtl/tchar.h>

#include <boost/shared_ptr.hpp>

namespace zelk::db::protocol::vrel::client
{

class activeObject;
class idatabaseManager;
class recordset;
class writableRecord;

namespace detail
{
// Segment `segment` of key kd gets v, through the table's setter for v's type.
template <class T> void setKeySegment(client::table& tb, const keydef& kd, int segment, const T v)
{
    tb.setFV((short)kd.segments[segment].fieldNum, v);
}
} // namespace detail

// The start value of a read by key number keyNum: when the table has that
// key, the record buffer is cleared and each segment of the key (at most 8)
// gets the value at its position (a null text makes the field zero, and
// null where it may be); the key number is set in any case. A field value
// the table refuses leaves its status in the table.
template <class T0, class T1 = const _TCHAR*, class T2 = const _TCHAR*, class T3 = const _TCHAR*,
          class T4 = const _TCHAR*, class T5 = const _TCHAR*, class T6 = const _TCHAR*,
          class T7 = const _TCHAR*>
void setKeyValues(const table_ptr& tb, int keyNum, const T0 kv0, const T1 kv1 = nullptr,
                  const T2 kv2 = nullptr, const T3 kv3 = nullptr, const T4 kv4 = nullptr,
                  const T5 kv5 = nullptr, const T6 kv6 = nullptr, const T7 kv7 = nullptr)
{
    const tabledef* td = tb->tableDef();
    if (keyNum >= 0 && td && keyNum < td->keyCount)
    {
        tb->clearBuffer(defaultNull);
        tb->setKeyNum((char)keyNum);
        if (const keydef* kd = tb->currentKeyDef())
        {
            const int n = kd->segCount < 8 ? kd->segCount : 8;
            if (n > 0) detail::setKeySegment(*tb, *kd, 0, kv0);
            if (n > 1) detail::setKeySegment(*tb, *kd, 1, kv1);
            if (n > 2) detail::setKeySegment(*tb, *kd, 2, kv2);
            if (n > 3) detail::setKeySegment(*tb, *kd, 3, kv3);
            if (n > 4) detail::setKeySegment(*tb, *kd, 4, kv4);
            if (n > 5) detail::setKeySegment(*tb, *kd, 5, kv5);
            if (n > 6) detail::setKeySegment(*tb, *kd, 6, kv6);
            if (n > 7) detail::setKeySegment(*tb, *kd, 7, kv7);
        }
    }
    tb->setKeyNum((char)keyNum);
}

class activeTable
{
    activeObject* m_imple;

public:
    // The manager's table of that name; the active table keeps the table,
    // not the manager.
    activeTable(idatabaseManager* mgr, const _TCHAR* tableName);
    activeTable(const boost::shared_ptr<idatabaseManager>& mgr, const _TCHAR* tableName);
    // Opened by name or number (created when missing); a failed open throws
    // "Open table <name>" or "Open table id = <number>" with the status.
    activeTable(const database_ptr& db, const _TCHAR* tableName, short mode = 0);
    activeTable(database* db, const _TCHAR* tableName, short mode = 0);
    activeTable(const database_ptr& db, short tableNumber, short mode = 0);
    activeTable(database* db, short tableNumber, short mode = 0);
    ~activeTable();
    activeTable(const activeTable&) = delete;
    activeTable& operator=(const activeTable&) = delete;

    static activeTable* create(idatabaseManager* mgr, const _TCHAR* tableName);
    static activeTable* create(const boost::shared_ptr<idatabaseManager>& mgr,
                               const _TCHAR* tableName);
    static activeTable* create(const database_ptr& db, const _TCHAR* tableName, short mode = 0);
    static activeTable* create(database* db, const _TCHAR* tableName, short mode = 0);
    static activeTable* create(const database_ptr& db, short tableNumber, short mode = 0);
    static activeTable* create(database* db, short tableNumber, short mode = 0);
    // Deletes an active table made by create.
    void release();

    // Empty after releaseTable.
    table_ptr table() const;
    // Reads, joins, prepares and the writable record name the field by the
    // alias.
    activeTable& alias(const _TCHAR* name, const _TCHAR* alias);
    activeTable& resetAlias();
    // Made on the first call over the table and the aliases; the same
    // record afterwards.
    writableRecord& getWritableRecord();
    // Clears the record buffer and selects the key (128 and above: physical
    // order).
    activeTable& index(int keyNum);
    // Handed to every read; no read depends on it.
    activeTable& option(int v);
    int getOption() const;

    // The start value of the next read on the current key, segment by
    // segment; segments not given are null.
    template <class T0, class T1 = const _TCHAR*, class T2 = const _TCHAR*,
              class T3 = const _TCHAR*, class T4 = const _TCHAR*, class T5 = const _TCHAR*,
              class T6 = const _TCHAR*, class T7 = const _TCHAR*>
    activeTable& keyValue(const T0 kv0, const T1 kv1 = nullptr, const T2 kv2 = nullptr,
                          const T3 kv3 = nullptr, const T4 kv4 = nullptr,
                          const T5 kv5 = nullptr, const T6 kv6 = nullptr,
                          const T7 kv7 = nullptr)
    {
        table_ptr tb = table();
        setKeyValues(tb, (int)tb->keyNum(), kv0, kv1, kv2, kv3, kv4, kv5, kv6, kv7);
        return *this;
    }

    // The query with its alias names turned back into field names, compiled
    // for the table (and prepared by the server as well with serverPrepare
    // on the server interface); values for "?" are supplied to the filter
    // afterwards. A query the table refuses gives an empty pointer and
    // leaves its status in the table.
    filter_ptr prepare(queryBase& q, bool serverPrepare = false);

    // The rows the query selects, from the key value in the record buffer
    // along the current key in the query's direction; the set's rows and
    // columns before are gone. A query the table refuses throws "Query is
    // inaccurate".
    recordset& read(recordset& rs, queryBase& q);
    recordset& read(recordset& rs, const filter_ptr& f);
    // The function sees every record the walk steps over: 0 goes on, 1
    // passes over it, 2 ends the read (status 9). The rows of an answer are
    // in the set before the function sees them.
    recordset& read(recordset& rs, queryBase& q, validationFunc func);
    recordset& read(recordset& rs, const filter_ptr& f, validationFunc func);
    // The rows after those of the last read that stopped at its limit, with
    // its filter; an exhausted read leaves the set empty.
    recordset& readMore(recordset& rs);

    // Adds to every row of rs the columns of the record of the current key
    // whose value the named columns give (a name in square brackets is a
    // fixed value of its segment): the first name is segment 1 and so on,
    // up to the first null or empty name. A key value with several records
    // repeats its row once for each; join drops the rows without a record
    // (also those an earlier outerJoin left without one), outerJoin keeps
    // them with the joined columns null.
    //
    // The query (or filter) gives the columns to add and its optimize
    // setting; its conditions are not applied. The key values of the rows
    // take the place of the conditions in the request, so every record of
    // a key value joins: to keep some, match the set afterwards (matchBy) on
    // the joined columns.
    recordset& join(recordset& rs, queryBase& q, const _TCHAR* name1,
                    const _TCHAR* name2 = nullptr, const _TCHAR* name3 = nullptr,
                    const _TCHAR* name4 = nullptr, const _TCHAR* name5 = nullptr,
                    const _TCHAR* name6 = nullptr, const _TCHAR* name7 = nullptr,
                    const _TCHAR* name8 = nullptr);
    recordset& join(recordset& rs, const filter_ptr& f, const _TCHAR* name1,
                    const _TCHAR* name2 = nullptr, const _TCHAR* name3 = nullptr,
                    const _TCHAR* name4 = nullptr, const _TCHAR* name5 = nullptr,
                    const _TCHAR* name6 = nullptr, const _TCHAR* name7 = nullptr,
                    const _TCHAR* name8 = nullptr);
    recordset& outerJoin(recordset& rs, queryBase& q, const _TCHAR* name1,
                         const _TCHAR* name2 = nullptr, const _TCHAR* name3 = nullptr,
                         const _TCHAR* name4 = nullptr, const _TCHAR* name5 = nullptr,
                         const _TCHAR* name6 = nullptr, const _TCHAR* name7 = nullptr,
                         const _TCHAR* name8 = nullptr);
    recordset& outerJoin(recordset& rs, const filter_ptr& f, const _TCHAR* name1,
                         const _TCHAR* name2 = nullptr, const _TCHAR* name3 = nullptr,
                         const _TCHAR* name4 = nullptr, const _TCHAR* name5 = nullptr,
                         const _TCHAR* name6 = nullptr, const _TCHAR* name7 = nullptr,
                         const _TCHAR* name8 = nullptr);

    // Drops this active table's reference to the table: reads and joins are
    // not available afterwards.
    void releaseTable();
};

} // namespace zelk::db::protocol::vrel::client
