#pragma once
// Handles a case makes and gives back in every outcome, also when a failed
// require or an exception ends the case early. A case releases them in its
// own order; what is still held goes when the holder goes. Declare a
// database holder before the holders of its tables, so that the tables go
// first.
//
// A case whose database or table is missing reports it and ends: it never
// calls through a null object.

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/table.h>

#include <boost/test/unit_test.hpp>

namespace selfcheck
{

using zelk::db::protocol::vrel::client::database;
using zelk::db::protocol::vrel::client::table;

class heldTable
{
    table* m_tb;

public:
    explicit heldTable(table* tb = nullptr) : m_tb(tb) {}
    ~heldTable() { release(); }
    heldTable(const heldTable&) = delete;
    heldTable& operator=(const heldTable&) = delete;

    void reset(table* tb)
    {
        release();
        m_tb = tb;
    }
    void release()
    {
        if (m_tb) m_tb->release();
        m_tb = nullptr;
    }
    table* get() const { return m_tb; }
    table* operator->() const { return m_tb; }
    explicit operator bool() const { return m_tb != nullptr; }
};

// A second database object of a case, made by database::create.
class heldDatabase
{
    database* m_db;

public:
    heldDatabase() : m_db(database::create()) {}
    ~heldDatabase() { destroy(); }
    heldDatabase(const heldDatabase&) = delete;
    heldDatabase& operator=(const heldDatabase&) = delete;

    void destroy()
    {
        database::destroy(m_db);
        m_db = nullptr;
    }
    database* get() const { return m_db; }
    database* operator->() const { return m_db; }
    explicit operator bool() const { return m_db != nullptr; }
};

} // namespace selfcheck

// Ends the case with a failure when the object is missing.
#define QMCHECK_NEED(object, what)                                                                  \
    do                                                                                              \
    {                                                                                               \
        if (!(object))                                                                              \
        {                                                                                           \
            BOOST_ERROR(what);                                                                      \
            return;                                                                                 \
        }                                                                                           \
    } while (0)

#define QMCHECK_NEED_DATABASE(db) QMCHECK_NEED(db, "no database object: database::create() gave none")
