// The SQL text and the parameters of each prepared statement of an open
// table.

#include "openTable.h"
#include "tableStatements.h"

#include <zelk/db/protocol/vrel/dateTime.h>
#include <zelk/db/protocol/vrel/engineInterface.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/db/protocol/vrel/recordLayout.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

namespace qmwire
{

using namespace zelk::db::protocol::vrel;

// Gives the statement of a kind from the cache and builds it through makeStmt on first use. The
// cache holds owning pointers, so a statement already handed out keeps its address when the list
// grows.
QMW_HOT openTable::statement* openTable::stmt(int id)
{
    if ((size_t)id < m_stmts.size() && m_stmts[id]) return m_stmts[id].get();
    return makeStmt(id);
}

// Builds the SQL text and the parameter list only; the server sees nothing before prepare runs.
// Ids below GLOBAL_KINDS belong to the table as a whole, the others to one kind of access on one
// key.
openTable::statement* openTable::makeStmt(int id)
{
    if ((size_t)id >= m_stmts.size()) m_stmts.resize(id + 1);
    std::unique_ptr<statement> s(new statement());
    sqlBuilder b(shape);
    if (id < GLOBAL_KINDS)
    {
        switch (id)
        {
        case k_insert:
            b.text = "INSERT INTO " + quoteName(shape.db, shape.table) + " (";
            for (size_t c = 0; c < shape.cols.size(); ++c)
                b.text += (c ? ", " : "") + quoteName(shape.cols[c].name);
            b.text += ") VALUES (";
            for (size_t c = 0; c < shape.cols.size(); ++c)
            {
                // Each question mark is recorded with its source in the same pass. The server
                // matches parameters by position alone, so text and list must grow in step.
                b.text += c ? ", ?" : "?";
                b.p(setNew, (int)c);
            }
            b.text += ")";
            break;
        case k_updateCur:
        case k_updateCurStamp:
            b.text = "UPDATE " + quoteName(shape.db, shape.table);
            // The assignments are built before the match because their question marks come first
            // in the UPDATE, and the parameters are bound in that order.
            b.setAll();
            b.rowMatch(setCur, id == k_updateCurStamp);
            break;
        case k_deleteCur:
        case k_deleteCurStamp:
            b.text = "DELETE FROM " + quoteName(shape.db, shape.table);
            b.rowMatch(setCur, id == k_deleteCurStamp);
            break;
        case k_lockExclusive:
        case k_lockShared:
            b.selectFrom();
            b.identityMatch(setCur);
            // NOWAIT makes the server answer with an error at once when another connection holds
            // the row, where the read would otherwise wait for the lock timeout.
            b.text += id == k_lockExclusive ? " FOR UPDATE NOWAIT" : " LOCK IN SHARE MODE NOWAIT";
            s->select = true;
            break;
        case k_lockGapShared:
        {
            // The same search as k_stepNext, the first row past the current one in identity order,
            // with a shared lock added.
            std::vector<element> el = identityOrder(shape);
            b.selectFrom();
            b.expanded(el, false, false, setCur);
            b.orderBy(el, false);
            b.text += " LOCK IN SHARE MODE NOWAIT";
            s->select = true;
            break;
        }
        case k_count:
            b.text = "SELECT COUNT(*) FROM " + quoteName(shape.db, shape.table);
            s->select = true;
            // The answer is a number and not a row of the table, so run binds its own two
            // integers. COUNT(*) fills the first; the second stays 0.
            s->countOnly = true;
            break;
        case k_stepPercentRead:
        case k_stepPercentBefore:
            percentSql(b, identityOrder(shape), id == k_stepPercentRead);
            s->select = true;
            s->countOnly = id == k_stepPercentBefore;
            break;
        case k_stepBatchFrom:
        case k_stepBatchAfter:
        case k_stepBatchTo:
        case k_stepBatchBefore:
            // Two flags tell the four kinds apart: From passes false and true, After false and
            // false, To true and true, Before true and false.
            b.batch(identityOrder(shape), id == k_stepBatchTo || id == k_stepBatchBefore,
                    id == k_stepBatchFrom || id == k_stepBatchTo);
            s->select = true;
            break;
        default:
        {
            // Only k_stepNext and k_stepPrev compare with the current row, strictly, so that row
            // is not found again. The other kinds have no condition: the order alone decides, and
            // k_stepLast gets the last row by reading backward.
            std::vector<element> el = identityOrder(shape);
            b.selectFrom();
            bool backward = id == k_stepLast || id == k_stepPrev;
            if (id == k_stepNext || id == k_stepPrev) b.expanded(el, backward, false, setCur);
            b.orderBy(el, backward);
            s->select = true;
            break;
        }
        }
    }
    else
    {
        // A key id is GLOBAL_KINDS + key index * KEY_KINDS + kind. For example, GLOBAL_KINDS + 2 *
        // KEY_KINDS + 1 gives key index 2 and kind 1. The index is used unchecked, so the id must
        // come from a key the table has.
        int kindex = (id - GLOBAL_KINDS) / KEY_KINDS;
        int kind = (id - GLOBAL_KINDS) % KEY_KINDS;
        const keyModel& k = shape.keys[kindex];
        switch (kind)
        {
        case k_updateKey:
            b.text = "UPDATE " + quoteName(shape.db, shape.table);
            b.setAll();
            b.keyMatch(k, setCur);
            break;
        case k_updateKeyStamp:
            b.text = "UPDATE " + quoteName(shape.db, shape.table);
            b.setAll();
            b.keyStampMatch(k, setCur);
            break;
        case k_deleteKey:
            b.text = "DELETE FROM " + quoteName(shape.db, shape.table);
            b.keyMatch(k, setCur);
            break;
        case k_deleteKeyStamp:
            b.text = "DELETE FROM " + quoteName(shape.db, shape.table);
            b.keyStampMatch(k, setCur, true);
            break;
        case k_percentRead:
        case k_percentBefore:
            percentSql(b, keyOrder(shape, k, true), kind == k_percentRead);
            s->select = true;
            s->countOnly = kind == k_percentBefore;
            break;
        case k_batchGe:
        case k_batchLe:
            b.selectFrom();
            // The condition compares the key columns alone and includes equal values, while the
            // rows come in the full key order, the one k_next and k_prev walk.
            b.expanded(keyOrder(shape, k, false), kind == k_batchLe, true, setCur);
            b.orderBy(keyOrder(shape, k, true), kind == k_batchLe, true);
            s->select = true;
            break;
        case k_batchFrom:
        case k_batchAfter:
        case k_batchTo:
        case k_batchBefore:
            b.batch(keyOrder(shape, k, true), kind == k_batchTo || kind == k_batchBefore,
                    kind == k_batchFrom || kind == k_batchTo);
            s->select = true;
            break;

        default:
        {
            s->select = true;
            b.selectFrom();
            std::vector<element> order = keyOrder(shape, k, true);
            std::vector<element> keyOnly = keyOrder(shape, k, false);
            // These kinds want the nearest row below, or the last one, so the order is reversed.
            // With ascending keys 3, 5 and 8, k_lt from 8 must meet 5 first; a forward read would
            // give 3.
            bool backward = kind == k_lt || kind == k_le || kind == k_last || kind == k_prev;
            bool single = false;
            switch (kind)
            {
            case k_eq:
                b.text += " WHERE ";
                for (size_t i = 0; i < k.cols.size(); ++i)
                {
                    if (i) b.text += " AND ";
                    b.eq(k.cols[i], setCur);
                }
                // A unique key of NOT NULL columns finds at most one row:
                // the server would resolve the ORDER BY and LIMIT on every
                // execution only to drop them.
                single = k.unique && std::none_of(k.cols.begin(), k.cols.end(),
                                                  [&](int c) { return shape.cols[c].nullable; });
                break;
            // The searches by value compare only the key columns, so k_gt passes over every
            // duplicate of the value. k_next and k_prev compare the whole order and go on from the
            // exact place of the current row, even among duplicates.
            case k_gt: b.expanded(keyOnly, false, false, setCur); break;
            case k_ge: b.expanded(keyOnly, false, true, setCur); break;
            case k_lt: b.expanded(keyOnly, true, false, setCur); break;
            case k_le: b.expanded(keyOnly, true, true, setCur); break;
            case k_next: b.expanded(order, false, false, setCur); break;
            case k_prev: b.expanded(order, true, false, setCur); break;
            default: break;
            }
            // Only k_eq can set single. A unique index admits several rows with NULL, so a unique
            // key with a nullable column keeps its ORDER BY, as a key with duplicates does.
            if (!single) b.orderBy(order, backward);
            break;
        }
        }
    }
    s->sql = b.text;
    s->params = b.params;
    // params, binds and, later, boundTo share one index per question mark. The binds stay empty
    // until bindParams fills them.
    s->binds.assign(s->params.size(), MYSQL_BIND());
    m_stmts[id] = std::move(s);
    return m_stmts[id].get();
}

// Makes sure the statement has a server handle. It does nothing more than settle the session when
// one exists, so execute can call it on every attempt.
QMW_HOT short openTable::prepare(statement& s)
{
    session->settle();
    if (s.st) [[likely]]
        return ST_OK;
    // A new handle knows no parameters and no result buffers. Without this reset, execute and run
    // would take the bindings of the former handle as still in force and skip them.
    s.bound = false;
    s.resultsBound = nullptr;
    s.st = mysql_stmt_init(session->conn());
    if (!s.st) return session->errorStatus();
    if (mysql_stmt_prepare(s.st, s.sql.data(), (unsigned long)s.sql.size()))
    {
        // The error number is read before the close frees the handle. The null pointer lets a
        // later call prepare afresh.
        short st = status(mysql_stmt_errno(s.st));
        mysql_stmt_close(s.st);
        s.st = nullptr;
        return st;
    }
    return ST_OK;
}

// Gives the address a parameter reads from. execute compares it with the one remembered at the
// last bind to see whether a value moved. It relies on the bytes flag that bindParams sets, so it
// is of use for comparing only after a bind.
QMW_HOT const void* openTable::paramSource(const statement& s, size_t i)
{
    const statement::param& pm = s.params[i];
    switch (pm.set)
    {
    case setScalar: return &m_scalars[pm.entry];
    case setLockName: return m_lockName.data();
    default: break;
    }
    const valueSlot& v = pm.set == setNew ? m_new[pm.col] : pm.set == setCur ? m_cur[pm.col] : m_listSlots[pm.entry][pm.col];
    // Values of bytes are read from where they lie now; numbers from their
    // slot.
    return pm.bytes ? (const void*)(v.ptr ? v.ptr : v.text) : (const void*)&v;
}

// Points the parameters of s at their values and binds them (execute,
// when they moved or were never bound).
short openTable::bindParams(statement& s)
{
    // Cleared first, so that a bind that fails is done again at the next execution.
    s.bound = false;
    s.boundTo.resize(s.params.size());
    // Point the parameters at their values.
    for (size_t i = 0; i < s.params.size(); ++i)
    {
        statement::param& bp = s.params[i];
        // The flag must be set before paramSource is asked just below, since it chooses between
        // the address of the bytes and that of the slot.
        if (bp.set != setScalar && bp.set != setLockName)
            bp.bytes = bp.text || bytesColumn(shape.cols[bp.col]) || shape.cols[bp.col].kind == colKind::decimal;
        s.boundTo[i] = paramSource(s, i);
        MYSQL_BIND& b = s.binds[i];
        memset(&b, 0, sizeof(b));
        const statement::param& pm = s.params[i];
        if (pm.set == setScalar)
        {
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &m_scalars[pm.entry];
            b.is_null = &m_scalarNull[pm.entry];
            continue;
        }
        if (pm.set == setLockName)
        {
            // The bind keeps a pointer to this length, so it lives in a member and not in a local
            // variable.
            m_lockNameLen = (unsigned long)m_lockName.size();
            b.buffer_type = MYSQL_TYPE_BLOB;
            b.buffer = (void*)m_lockName.data();
            b.buffer_length = m_lockNameLen;
            b.length = &m_lockNameLen;
            continue;
        }
        const columnModel& cm = shape.cols[pm.col];
        valueSlot& v = pm.set == setNew ? m_new[pm.col] : pm.set == setCur ? m_cur[pm.col] : m_listSlots[pm.entry][pm.col];
        // Null flag and, for bytes, length are bound by address. A new value in the same place
        // therefore needs no new bind, even if it is longer or becomes null.
        b.is_null = &v.isNull;
        // A text parameter goes as a string whatever the kind of its column, so this comes before
        // the choice by kind.
        if (pm.text)
        {
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = (void*)(v.ptr ? v.ptr : "");
            b.buffer_length = v.len;
            b.length = &v.len;
            continue;
        }
        switch (cm.kind)
        {
        case colKind::floatSingle: b.buffer_type = MYSQL_TYPE_FLOAT; b.buffer = &v.f; break;
        case colKind::floatDouble: b.buffer_type = MYSQL_TYPE_DOUBLE; b.buffer = &v.d; break;
        case colKind::decimal:
            b.buffer_type = MYSQL_TYPE_NEWDECIMAL;
            b.buffer = v.text;
            b.buffer_length = v.len;
            b.length = &v.len;
            break;
        case colKind::date: b.buffer_type = MYSQL_TYPE_DATE; b.buffer = &v.t; break;
        case colKind::time: b.buffer_type = MYSQL_TYPE_TIME; b.buffer = &v.t; break;
        case colKind::dateTime: b.buffer_type = MYSQL_TYPE_DATETIME; b.buffer = &v.t; break;
        case colKind::timeStamp: b.buffer_type = MYSQL_TYPE_TIMESTAMP; b.buffer = &v.t; break;
        default:
            if (bytesColumn(cm))
            {
                // Binary parameters: the server takes the bytes as they
                // are, whatever the column's charset.
                b.buffer_type = MYSQL_TYPE_BLOB;
                b.buffer = (void*)(v.ptr ? v.ptr : "");
                b.buffer_length = v.len;
                b.length = &v.len;
            }
            else
            {
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &v.i;
                // The sign flag settles how the 64 bits are read: 18446744073709551615 has the
                // same bits as -1, and the server would take it as -1 without the flag.
                b.is_unsigned = isUnsignedKind(cm.kind) ||
                                (cm.kind == colKind::segment &&
                                 (cm.segType == ft_uinteger || cm.segType == ft_autoIncUnsigned));
            }
            break;
        }
    }
    if (!s.binds.empty() && mysql_stmt_bind_param(s.st, s.binds.data())) return status(mysql_stmt_errno(s.st));
    s.bound = true;
    return ST_OK;
}

// Prepares if needed, binds if a value moved, then executes. When nothing moved, as in repeated
// reads, only the execute call goes out.
QMW_HOT short openTable::execute(statement& s)
{
    for (int attempt = 0;; ++attempt)
    {
        short st = prepare(s);
        if (st) [[unlikely]]
            return st;
        // A name rewritten in the same buffer keeps its address, so the comparison below misses a
        // change from 12 to 8 bytes. The bound length is therefore brought up to date here.
        if (!s.params.empty() && m_lockNameLen != (unsigned long)m_lockName.size())
            m_lockNameLen = (unsigned long)m_lockName.size();
        bool same = s.bound && s.boundTo.size() == s.params.size();
        for (size_t i = 0; same && i < s.params.size(); ++i) same = s.boundTo[i] == paramSource(s, i);
        // A table changed under the prepared statement: prepare again once.
        bool again = false;
        auto run = [&]() -> short {
            if (!mysql_stmt_execute(s.st)) [[likely]]
                return ST_OK;
            unsigned int err = mysql_stmt_errno(s.st);
            // 1615 is the server's demand to prepare again, 2057 the client library's notice that
            // the result columns changed. Only the first attempt retries; a second such error goes
            // to the caller.
            if ((err == 1615 || err == 2057) && attempt == 0)
            {
                mysql_stmt_close(s.st);
                s.st = nullptr;
                s.bound = false;
                again = true;
                return ST_OK;
            }
            return status(err);
        };
        if (!same) [[unlikely]]
        {
            st = bindParams(s);
            if (st) return st;
        }
        st = run();
        // Tested before st is returned, because run answers ST_OK for a statement it has just
        // closed.
        if (again) continue;
        return st;
    }
}

// Brings the shared result binds up to date with byte buffers that were reallocated. The counter
// tells statements bound earlier that their copy is stale: one bound at count 3 binds again once
// it reads 4.
QMW_HOT void openTable::pointResults()
{
    for (int c : m_bytesCols)
        if (m_resBind[c].buffer != m_res[c].buf.data() || m_resBind[c].buffer_length != m_res[c].buf.size())
        {
            m_resBind[c].buffer = m_res[c].buf.data();
            m_resBind[c].buffer_length = m_res[c].buf.size();
            ++m_resultMoves;
        }
}

QMW_HOT short openTable::bindRows(statement& s, MYSQL_BIND* rb)
{
    pointResults();
    // Forgotten before the call, so a failed bind is not taken for a good one. Binds passed in by
    // the caller are never remembered, since they may not outlive the call.
    s.resultsBound = nullptr;
    if (mysql_stmt_bind_result(s.st, rb ? rb : m_resBind.data())) return status(mysql_stmt_errno(s.st));
    if (!rb)
    {
        s.resultsBound = m_resBind.data();
        s.resultsMoves = m_resultMoves;
    }
    return ST_OK;
}

// Answers 1 for a row, 0 at the end and -1 on an error; st is written only with -1. firstCol is
// the place of the table's first column in the result, for results with other columns before it.
QMW_HOT int openTable::fetchRow(statement& s, MYSQL_BIND* bound, unsigned int firstCol, short& st)
{
    int r = mysql_stmt_fetch(s.st);
    if (r == MYSQL_NO_DATA) return 0;
    if (r == 1)
    {
        st = status(mysql_stmt_errno(s.st));
        return -1;
    }
    if (r == MYSQL_DATA_TRUNCATED)
        for (size_t c = 0; c < m_res.size(); ++c)
        {
            // A value longer than its buffer: the buffer grows (and stays
            // grown for the next rows) and the column is fetched again.
            valueSlot& v = m_res[c];
            // The length tells the full size even when the value was cut: with a buffer of 256
            // bytes and a length of 1000, the buffer grows to 1000 and the column is read again
            // from offset 0. Nulls and values that fit are passed over.
            if (!bytesColumn(shape.cols[c]) || v.isNull || v.len <= v.buf.size()) continue;
            v.buf.resize(v.len);
            MYSQL_BIND one;
            memset(&one, 0, sizeof(one));
            one.buffer_type = MYSQL_TYPE_BLOB;
            one.buffer = v.buf.data();
            one.buffer_length = v.buf.size();
            unsigned long l = 0;
            one.length = &l;
            if (mysql_stmt_fetch_column(s.st, &one, (unsigned int)(c + firstCol), 0))
            {
                st = status(mysql_stmt_errno(s.st));
                return -1;
            }
            m_resBind[c].buffer = v.buf.data();
            m_resBind[c].buffer_length = v.buf.size();
            // Other statements may still be bound to the old address; the count makes each bind
            // again before it next reads through run. With no bound array given, this statement
            // also waits until then.
            ++m_resultMoves;
            // The bound array has the old buffer: the next rows go into the
            // grown one.
            if (bound)
            {
                bound[c + firstCol].buffer = v.buf.data();
                bound[c + firstCol].buffer_length = v.buf.size();
                if (mysql_stmt_bind_result(s.st, bound))
                {
                    st = status(mysql_stmt_errno(s.st));
                    return -1;
                }
            }
        }
    return 1;
}

// An error already in st is kept; otherwise one left on the statement is reported. The result must
// be freed in either case, as the connection takes no other command while rows are unread.
QMW_HOT short openTable::endRows(statement& s, short st)
{
    // What is left of the result is read and thrown away.
    if (!st && mysql_stmt_errno(s.st)) st = status(mysql_stmt_errno(s.st));
    mysql_stmt_free_result(s.st);
    return st;
}

// Executes a statement and reads its first row into the result slots, or into m_counts for a
// count. No row is not an error: the answer is ST_OK with found false, as it also is for a
// statement that is not a select.
QMW_HOT short openTable::run(statement& s, bool, bool& found)
{
    found = false;
    short st = execute(s);
    if (st || !s.select) [[unlikely]]
        return st;
    MYSQL_BIND countBind[2];
    unsigned long long count[2] = {};
    MYSQL_BIND* rb = nullptr;
    if (s.countOnly) [[unlikely]]
    {
        memset(countBind, 0, sizeof(countBind));
        for (int i = 0; i < 2; ++i)
        {
            countBind[i].buffer_type = MYSQL_TYPE_LONGLONG;
            countBind[i].buffer = &count[i];
            countBind[i].is_unsigned = 1;
        }
        rb = countBind;
    }
    // The binds stay with the statement across executions.
    if (!rb)
    {
        // Comes before the comparison because it may raise the counter itself when a buffer has
        // moved.
        pointResults();
        if (s.resultsBound != m_resBind.data() || s.resultsMoves != m_resultMoves) st = bindRows(s, nullptr);
    }
    else
        st = bindRows(s, rb);
    if (st) [[unlikely]]
        return endRows(s, st);
    int r = fetchRow(s, nullptr, 0, st);
    if (r < 0) [[unlikely]]
        return endRows(s, st);
    // Starts as the end of the data, so an empty result takes the short way out below as well.
    int last = MYSQL_NO_DATA;
    if (r > 0)
    {
        found = true;
        if (rb) [[unlikely]]
        {
            // Written only when a row came; otherwise the counts of an earlier call remain, so
            // found must be looked at first.
            m_counts[0] = count[0];
            m_counts[1] = count[1];
        }
        // Read to the end of the result (LIMIT 1: no more rows).
        while ((last = mysql_stmt_fetch(s.st)) == 0) {}
    }
    // A result read to its end has nothing left to throw away: the next
    // execution starts from the statement as it is.
    if (last == MYSQL_NO_DATA) return ST_OK;
    // Reached when the reading stopped before the end. endRows takes the error from the statement
    // itself, so ST_OK here does not hide it.
    return endRows(s, ST_OK);
}

} // namespace qmwire
