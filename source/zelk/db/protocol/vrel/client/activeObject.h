#pragma once
// The implementation of an active table (private to the library): the
// table, the read option, the alias map, the writable record and the key
// count of the running join; and the read handler that binds a record set
// to the table for the length of one read or join.

#include "activeTable.h"
#include "fdNmaeAlias.h"
#include "memoryRecord.h"
#include "multiRecordAlocator.h"
#include "recordset.h"
#include "recordsetImple.h"

namespace zelk::db::protocol::vrel::client
{

class activeObject
{
public:
    table_ptr m_tb;
    int m_option;
    fdNmaeAlias m_alias;
    writableRecord* m_record;
    int m_joinKeyCount;

    explicit activeObject(const table_ptr& tb);
    ~activeObject();
    activeObject(const activeObject&) = delete;
    activeObject& operator=(const activeObject&) = delete;

    // The table; throws when releaseTable dropped it.
    client::table& tbl() const;

    recordset& read(recordset& rs, queryBase& q, const validationFunc* func);
    recordset& read(recordset& rs, const filter_ptr& f, const validationFunc* func);
    recordset& readMore(recordset& rs);
    recordset& join(recordset& rs, queryBase& q, const _TCHAR* const* names, bool inner);
    recordset& join(recordset& rs, const filter_ptr& f, const _TCHAR* const* names, bool inner);

private:
    // After the filter is in place: the find and the walk over its records.
    void readFound(recordset& rs, nstable::eFindType direction, const validationFunc* func);
    void joinEngine(recordset& rs, const _TCHAR* const* names, int nameCount, bool inner);
};

// Binds a record set to the table while it lives: the table's reads file
// their answers into the set through its allocator, and the columns they
// append carry the aliases. The destructor unbinds, also when a read
// throws. With byAnswer the reads file one answer per step (see
// table::setMra), so that a walk that stops early reads no further.
class mdlsHandler
{
    client::table& m_tb;
    recordsetImple* m_rs;
    int m_option;

public:
    mdlsHandler(client::table& tb, recordset& rs, int option, const fdNmaeAlias& aliases,
                bool byAnswer = false)
        : m_tb(tb), m_rs(rs.imple()), m_option(option)
    {
        m_rs->m_fds->setAliases(&aliases);
        m_tb.setMra(rs.allocator(), byAnswer);
    }
    ~mdlsHandler()
    {
        if (multiRecordAlocator* mra = m_tb.mra())
        {
            mra->setJoinType(0);
            mra->setJoinRowMap(nullptr);
        }
        m_tb.setMra(nullptr);
        // The map belongs to the active table, which may go before the set.
        m_rs->m_fds->setAliases(nullptr);
    }
    mdlsHandler(const mdlsHandler&) = delete;
    mdlsHandler& operator=(const mdlsHandler&) = delete;

    int option() const { return m_option; }
};

} // namespace zelk::db::protocol::vrel::client
