#pragma once
// Walking a table record by record.
//
// A tableIterator borrows a positioned table (the table must outlive it)
// and views its current record through a fields view of its own. A
// findIterator steps forward, a findRvIterator backward: in key order by
// the current key, in physical order when the key number is negative, and
// through the table's filter when one is set. A walk is over once the
// table's status is not 0 (4 and 9 end it normally); any other status
// after a step throws (caption "Find next"), as does building an iterator
// over a table whose status is neither 0, 4 nor 9 ("tableIterator").
//
// A filteredFindIterator consults a validation function at the start and
// after every step: 0 accepts the record, 1 passes over it, 2 ends the walk
// (the table's status becomes 9).
//
//   for (findIterator it(tb); tb.stat() == 0; ++it)
//       total += (*it)[_T("amount")].i64();

#include "fieldsBase.h"
#include "table.h"
#include "tableOpen.h"

#include <boost/function.hpp>

namespace zelk::db::protocol::vrel::client
{

class tableIterator
{
    static void clearRecord(table* tb) { tb->clearBuffer(defaultNull); }

protected:
    table* m_tb;
    client::fields m_fds;
    unsigned short m_lockBias;

public:
    explicit tableIterator(table& tb, unsigned short lockBias = 0)
        : m_tb(&tb), m_fds(&tb, &tb, tb.fieldDefs(), &tableIterator::clearRecord),
          m_lockBias(lockBias)
    {
        readStatusCheck(tb.stat(), _T("tableIterator"));
    }

    table& tbl() const { return *m_tb; }
    unsigned short lockBias() const { return m_lockBias; }
    // The table's current record.
    client::fields& operator*() { return m_fds; }
    client::fields* operator->() { return &m_fds; }
    // The walk is over.
    bool isEnd() const { return m_tb->stat() != 0; }
};

class findIterator : public tableIterator
{
public:
    explicit findIterator(table& tb, unsigned short lockBias = 0) : tableIterator(tb, lockBias) {}
    explicit findIterator(const tableIterator& it) : tableIterator(it) {}

    findIterator& operator++()
    {
        m_tb->findNext(true);
        readStatusCheck(m_tb->stat(), _T("Find next"));
        return *this;
    }
};

class findRvIterator : public tableIterator
{
public:
    explicit findRvIterator(table& tb, unsigned short lockBias = 0) : tableIterator(tb, lockBias) {}
    explicit findRvIterator(const tableIterator& it) : tableIterator(it) {}

    findRvIterator& operator++()
    {
        m_tb->findPrev(true);
        readStatusCheck(m_tb->stat(), _T("Find next"));
        return *this;
    }
};

// 0 accepts the record, 1 passes over it, 2 ends the walk.
typedef boost::function<int(const fields&)> validationFunc;

template <class ITERATOR> class filteredFindIterator
{
    ITERATOR* m_it;
    validationFunc m_func;

    // Applies the function to the current record; false when it stops.
    bool check(int& answer)
    {
        answer = m_func(**m_it);
        if (answer == 2)
        {
            m_it->tbl().setStat(9);
            return false;
        }
        return true;
    }

public:
    static const int accept = 0;
    static const int skip = 1;
    static const int stop = 2;

    filteredFindIterator(ITERATOR& it, validationFunc func) : m_it(&it), m_func(func)
    {
        int answer = accept;
        if (m_it->tbl().stat() == 0 && check(answer) && answer == skip) ++(*this);
    }

    filteredFindIterator& operator++()
    {
        int answer;
        do
        {
            ++(*m_it);
            if (m_it->isEnd()) break;
        } while (check(answer) && answer == skip);
        return *this;
    }

    client::fields& operator*() { return **m_it; }
    client::fields* operator->() { return &**m_it; }
    bool isEnd() const { return m_it->isEnd(); }
    table& tbl() const { return m_it->tbl(); }
};

} // namespace zelk::db::protocol::vrel::client
