/*
 * Carries out the reads of an active table and passes its public calls on to the implementation
 * object, which holds the table, aliases, option and writable record. A read empties the record
 * set, puts a filter in place, binds the set to the table and steps through the found records. The
 * stepping copies nothing itself: the answers reach the set through its allocator. Guard objects
 * unbind the table and let go of the set's former contents on normal return and on exceptions
 * alike.
 */
#include "activeTable.h"

#include "activeObject.h"
#include "idatabaseManager.h"

#include <zelk/rtl/exception.h>

namespace zelk::db::protocol::vrel::client
{

/* ----- the implementation object ------------------------------------------------------------ */

activeObject::activeObject(const table_ptr& tb)
    : m_tb(tb), m_option(0), m_record(nullptr), m_joinKeyCount(0)
{
}

activeObject::~activeObject()
{
    // The record names the table: it goes first.
    if (m_record) m_record->release();
    m_record = nullptr;
    m_tb.reset();
}

client::table& activeObject::tbl() const
{
    // Turns a use after releaseTable into an exception instead of a dereference of an empty
    // pointer. The returned reference adds no count, so it must not be kept beyond the table's
    // life.
    if (!m_tb) rtl::throwMessage(_T("activeTable: The table has been released."));
    return *m_tb;
}

namespace
{

// Walks the found records to the end of the read; every step past the
// result cache asks for the next answer, which the allocator files.
template <class ITERATOR> void walk(client::table& tb, const validationFunc* func)
{
    ITERATOR it(tb);
    if (func)
    {
        // The loop body is empty because stepping is what fetches. The function steers the walk
        // only: a record it passes over stays in the set, since its answer was filed before.
        filteredFindIterator<ITERATOR> f(it, *func);
        while (!f.isEnd()) ++f;
    }
    else
        while (!it.isEnd()) ++it;
}

// Empties the set for a read; what it held goes at the latest when the
// read ends, also by an exception.
class emptiedForRead
{
    recordsetImple* m_rs;

public:
    explicit emptiedForRead(recordset& rs) : m_rs(rs.imple()) { m_rs->emptyForRead(); }
    ~emptiedForRead() { m_rs->releaseLeaving(); }
    emptiedForRead(const emptiedForRead&) = delete;
    emptiedForRead& operator=(const emptiedForRead&) = delete;
};

} // namespace

void activeObject::readFound(recordset& rs, nstable::eFindType direction,
                             const validationFunc* func)
{
    client::table& tb = tbl();
    // Without a function the walk runs to the end, so answers need not be filed one per step. The
    // handler must exist before find, whose answer already goes to the set.
    mdlsHandler handler(tb, rs, m_option, m_alias, func != nullptr);
    tb.find(direction);
    // findContinue tells find to resume but names no walking direction, so that comes from the
    // filter the table still holds. After a backward read that stopped at its limit, readMore
    // therefore walks with findRvIterator; without a filter the walk goes forward.
    if (direction == nstable::findContinue)
    {
        const filter_ptr& f = tb.currentFilter();
        direction = (f && f->direction() != nstable::findForward) ? nstable::findBackward
                                                                  : nstable::findForward;
    }
    if (direction == nstable::findForward)
        walk<findIterator>(tb, func);
    else
        walk<findRvIterator>(tb, func);
}

recordset& activeObject::read(recordset& rs, queryBase& q, const validationFunc* func)
{
    // Fetched before the set is emptied, so a released table throws while the set still has its
    // rows.
    client::table& tb = tbl();
    // Declared ahead of the handler inside readFound, so the table is unbound before the former
    // contents are released. A refused query also passes through this guard.
    emptiedForRead emptied(rs);
    // Must come before prepare, because the table knows its fields by their own names and not by
    // the aliases.
    m_alias.reverseAliasNamesQuery(q);
    tb.prepare(&q, false);
    // The filter pointer returned by prepare is not looked at; the table's status decides whether
    // the query was accepted.
    if (tb.stat()) nstable::throwError(_T("Query is inaccurate"), &tb);
    // Any direction other than findBackward is read forward, so findContinue gets to readFound
    // through readMore alone.
    readFound(rs, q.getDirection() == nstable::findBackward ? nstable::findBackward
                                                            : nstable::findForward,
              func);
    return rs;
}

// The filter must not be empty, since its direction is read below. There is no alias step here:
// activeTable::prepare has already turned the aliases into field names.
recordset& activeObject::read(recordset& rs, const filter_ptr& f, const validationFunc* func)
{
    client::table& tb = tbl();
    emptiedForRead emptied(rs);
    tb.setPrepare(f);
    if (tb.stat()) nstable::throwError(_T("Query is inaccurate"), &tb);
    readFound(rs, f->direction() == nstable::findBackward ? nstable::findBackward
                                                          : nstable::findForward,
              func);
    return rs;
}

recordset& activeObject::readMore(recordset& rs)
{
    // Called for its check alone, so that a released table throws before the set loses its rows.
    tbl();
    emptiedForRead emptied(rs);
    // The new rows replace those of the earlier read. A validation function given to that read is
    // not remembered, so the remaining records are walked without one.
    readFound(rs, nstable::findContinue, nullptr);
    return rs;
}

/* ----- activeTable ---------------------------------------------------------------------------- */

activeTable::activeTable(idatabaseManager* mgr, const _TCHAR* tableName)
    : m_imple(new activeObject(mgr->table(tableName)))
{
}

activeTable::activeTable(const boost::shared_ptr<idatabaseManager>& mgr, const _TCHAR* tableName)
    : activeTable(mgr.get(), tableName)
{
}

activeTable::activeTable(const database_ptr& db, const _TCHAR* tableName, short mode)
    : activeTable(db.get(), tableName, mode)
{
}

// When the open throws, no implementation object exists and the destructor does not run, so there
// is nothing to undo.
activeTable::activeTable(database* db, const _TCHAR* tableName, short mode)
    : m_imple(new activeObject(openTablePtr(db, tableName, mode)))
{
}

activeTable::activeTable(const database_ptr& db, short tableNumber, short mode)
    : activeTable(db.get(), tableNumber, mode)
{
}

activeTable::activeTable(database* db, short tableNumber, short mode)
    : m_imple(new activeObject(openTablePtr(db, tableNumber, mode)))
{
}

activeTable::~activeTable() { delete m_imple; }

activeTable* activeTable::create(idatabaseManager* mgr, const _TCHAR* tableName)
{
    return new activeTable(mgr, tableName);
}

activeTable* activeTable::create(const boost::shared_ptr<idatabaseManager>& mgr,
                                 const _TCHAR* tableName)
{
    return new activeTable(mgr, tableName);
}

activeTable* activeTable::create(const database_ptr& db, const _TCHAR* tableName, short mode)
{
    return new activeTable(db, tableName, mode);
}

activeTable* activeTable::create(database* db, const _TCHAR* tableName, short mode)
{
    return new activeTable(db, tableName, mode);
}

activeTable* activeTable::create(const database_ptr& db, short tableNumber, short mode)
{
    return new activeTable(db, tableNumber, mode);
}

activeTable* activeTable::create(database* db, short tableNumber, short mode)
{
    return new activeTable(db, tableNumber, mode);
}

// Not for an active table declared as a local variable, whose destructor would then run a second
// time.
void activeTable::release() { delete this; }

table_ptr activeTable::table() const { return m_imple->m_tb; }

activeTable& activeTable::alias(const _TCHAR* name, const _TCHAR* alias)
{
    m_imple->m_alias.set(name, alias);
    return *this;
}

activeTable& activeTable::resetAlias()
{
    m_imple->m_alias.clear();
    return *this;
}

writableRecord& activeTable::getWritableRecord()
{
    // releaseTable sets the record back to null, so a later call comes through here again and
    // throws in tbl().
    if (!m_imple->m_record)
    {
        writableRecord* r = writableRecord::create(&m_imple->tbl(), &m_imple->m_alias);
        // This reference belongs to the active table; releaseTable or the destructor of the
        // implementation object gives it back.
        r->addref();
        m_imple->m_record = r;
    }
    return *m_imple->m_record;
}

activeTable& activeTable::index(int keyNum)
{
    client::table& tb = m_imple->tbl();
    // Wipes any start value set before, so index has to come ahead of keyValue in a call chain.
    tb.clearBuffer(defaultNull);
    tb.setKeyNum((char)keyNum);
    return *this;
}

activeTable& activeTable::option(int v)
{
    m_imple->m_option = v;
    return *this;
}

int activeTable::getOption() const { return m_imple->m_option; }

filter_ptr activeTable::prepare(queryBase& q, bool serverPrepare)
{
    m_imple->m_alias.reverseAliasNamesQuery(q);
    // A refused query does not throw here, unlike in read: the caller has to check the pointer or
    // the table's status.
    return m_imple->tbl().prepare(&q, serverPrepare);
}

recordset& activeTable::read(recordset& rs, queryBase& q) { return m_imple->read(rs, q, nullptr); }

recordset& activeTable::read(recordset& rs, const filter_ptr& f)
{
    return m_imple->read(rs, f, nullptr);
}

recordset& activeTable::read(recordset& rs, queryBase& q, validationFunc func)
{
    // Passing the parameter's address is enough because the walk ends before this call returns.
    // The overloads without a function pass null, which selects the plain walk.
    return m_imple->read(rs, q, &func);
}

recordset& activeTable::read(recordset& rs, const filter_ptr& f, validationFunc func)
{
    return m_imple->read(rs, f, &func);
}

recordset& activeTable::readMore(recordset& rs) { return m_imple->readMore(rs); }

recordset& activeTable::join(recordset& rs, queryBase& q, const _TCHAR* name1,
                             const _TCHAR* name2, const _TCHAR* name3, const _TCHAR* name4,
                             const _TCHAR* name5, const _TCHAR* name6, const _TCHAR* name7,
                             const _TCHAR* name8)
{
    // Names not given stay null and end the key: a join on _T("group") alone passes that name and
    // seven nulls, so one segment is used.
    const _TCHAR* names[8] = {name1, name2, name3, name4, name5, name6, name7, name8};
    return m_imple->join(rs, q, names, true);
}

recordset& activeTable::join(recordset& rs, const filter_ptr& f, const _TCHAR* name1,
                             const _TCHAR* name2, const _TCHAR* name3, const _TCHAR* name4,
                             const _TCHAR* name5, const _TCHAR* name6, const _TCHAR* name7,
                             const _TCHAR* name8)
{
    const _TCHAR* names[8] = {name1, name2, name3, name4, name5, name6, name7, name8};
    return m_imple->join(rs, f, names, true);
}

recordset& activeTable::outerJoin(recordset& rs, queryBase& q, const _TCHAR* name1,
                                  const _TCHAR* name2, const _TCHAR* name3, const _TCHAR* name4,
                                  const _TCHAR* name5, const _TCHAR* name6, const _TCHAR* name7,
                                  const _TCHAR* name8)
{
    const _TCHAR* names[8] = {name1, name2, name3, name4, name5, name6, name7, name8};
    // The final false is the whole difference from join: rows without a matching record are kept.
    return m_imple->join(rs, q, names, false);
}

recordset& activeTable::outerJoin(recordset& rs, const filter_ptr& f, const _TCHAR* name1,
                                  const _TCHAR* name2, const _TCHAR* name3, const _TCHAR* name4,
                                  const _TCHAR* name5, const _TCHAR* name6, const _TCHAR* name7,
                                  const _TCHAR* name8)
{
    const _TCHAR* names[8] = {name1, name2, name3, name4, name5, name6, name7, name8};
    return m_imple->join(rs, f, names, false);
}

void activeTable::releaseTable()
{
    // The writable record names the table it was made over.
    if (m_imple->m_record) m_imple->m_record->release();
    // Keeps the destructor from releasing the same record again.
    m_imple->m_record = nullptr;
    // Drops one reference only; a table_ptr obtained earlier from table() still holds the table.
    m_imple->m_tb.reset();
}

} // namespace zelk::db::protocol::vrel::client
