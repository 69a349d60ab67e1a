#pragma once
// The prepared statements of an open table: their kinds, their parameters
// and the builder of their SQL text (shared by the record operations and
// the extended reads of openTable).
//
// Kinds: the global kinds first, then KEY_KINDS kinds per key; a
// statement's number is its kind, or GLOBAL_KINDS + key index x KEY_KINDS
// + its key kind. Parameters name a slot set and a column; every value
// lives in the table and is only pointed at before each execution.

#include "openTable.h"

#include <zelk/db/protocol/vrel/fieldTypes.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qmwire
{

using zelk::db::protocol::vrel::ft_string;
using zelk::db::protocol::vrel::ft_uinteger;
using zelk::db::protocol::vrel::ft_autoIncUnsigned;

struct sqlBuilder;

enum stmtKind
{
    k_insert,
    k_updateCur,
    k_deleteCur,
    k_count,
    k_stepFirst,
    k_stepLast,
    k_stepNext,
    k_stepPrev,
    k_stepPercentRead,   // the record at an offset in physical order
    k_stepPercentBefore, // records before the position, and all records
    // batches of rows in physical order: from the position, after it, up
    // to it, before it
    k_stepBatchFrom,
    k_stepBatchAfter,
    k_stepBatchTo,
    k_stepBatchBefore,
    // the current record as it was read, stamps of the last change
    // compared too (the caller's update-conflict check)
    k_updateCurStamp,
    k_deleteCurStamp,
    // the current record locked in the server's row locks, at once or not
    // at all: exclusive, shared, and shared with the gap after it
    k_lockExclusive,
    k_lockShared,
    k_lockGapShared,
    GLOBAL_KINDS,
    // per key
    k_updateKey = 0,
    k_deleteKey,
    k_eq,
    k_gt,
    k_ge,
    k_lt,
    k_le,
    k_first,
    k_last,
    k_next,
    k_prev,
    k_percentRead,
    k_percentBefore,
    // batches of rows in key order: from a key value on or down, from the
    // position, after it, up to it, before it
    k_batchGe,
    k_batchLe,
    k_batchFrom,
    k_batchAfter,
    k_batchTo,
    k_batchBefore,
    k_updateKeyStamp, // by key, with the stamps of the record as it was read
    k_deleteKeyStamp, // by key, with the first stamp as it was read
    KEY_KINDS
};

// Key values per execution of a key-list statement; the most values of a
// unique key of one integer column in one statement by IN, and the least
// it takes whatever room the answer has left; the longest text of such a
// statement.
const unsigned int KEY_LIST_CHUNK = 128;
const unsigned int KEY_VALUE_MOST = 16384;
const unsigned int KEY_VALUE_LEAST = 1024;
const size_t KEY_VALUE_TEXT_MOST = 256 * 1024;

// The statement of KEY_LIST_CHUNK values of the first segments of key k
// (extendedReads.cpp).
void keyListSql(sqlBuilder& b, const keyModel& k, unsigned int segments);
// The start of a statement that finds the records of values of a key of
// one column by IN, in no particular order: the values follow, then ")".
void keyValueInSql(sqlBuilder& b, const keyModel& k);

enum slotSet : unsigned char
{
    setNew,
    setCur,
    setScalar, // a number of the statement's own (an offset, a limit)
    setList,   // the key value of one entry of a key-list statement
    setLockName // the current record's identity, which names its record lock
};

struct element
{
    int col;
    bool desc;
};

// The order of a key: its segments, then the identity columns it lacks
// when it can hold ties (duplicates allowed or a nullable column).
inline std::vector<element> keyOrder(const tableShape& s, const keyModel& k, bool withTies)
{
    std::vector<element> el;
    bool ties = !k.unique;
    for (size_t i = 0; i < k.cols.size(); ++i)
    {
        el.push_back({k.cols[i], k.desc[i]});
        if (s.cols[k.cols[i]].nullable) ties = true;
    }
    if (withTies && ties)
        for (int c : s.identity)
            if (std::find(k.cols.begin(), k.cols.end(), c) == k.cols.end()) el.push_back({c, false});
    return el;
}

inline std::vector<element> identityOrder(const tableShape& s)
{
    std::vector<element> el;
    for (int c : s.identity) el.push_back({c, false});
    return el;
}

inline bool isBytesKind(colKind k)
{
    return k == colKind::fixedBinary || k == colKind::fixedChar || k == colKind::varBytes ||
           k == colKind::blob || k == colKind::segment || k == colKind::record;
}

// Columns whose values travel as bytes (integer segments of record files
// travel as numbers).
inline bool bytesColumn(const columnModel& c)
{
    return isBytesKind(c.kind) && !(c.kind == colKind::segment && c.segType != ft_string);
}

inline bool isUnsignedKind(colKind k)
{
    return k == colKind::intUnsigned || k == colKind::enumIndex || k == colKind::setBits ||
           k == colKind::bitValue;
}

struct openTable::statement
{
    std::string sql;
    MYSQL_STMT* st = nullptr;
    struct param
    {
        slotSet set;
        int col;
        bool text = false;  // the value is text the server converts
        unsigned short entry = 0; // setScalar: its number; setList: the entry
        bool bytes = false; // read from where its bytes lie (set when bound)
    };
    std::vector<param> params;
    std::vector<MYSQL_BIND> binds;
    // What the parameters were last bound to on st (execute binds again
    // only when a value moved: a bind sends the types with the next
    // execution, which the server then reads again).
    std::vector<const void*> boundTo;
    bool bound = false;
    // The result binds st was last given (the table's, at the table's
    // count of their moves; null: others or none): a fetch needs them
    // given again only after a buffer moved.
    const MYSQL_BIND* resultsBound = nullptr;
    unsigned int resultsMoves = 0;
    bool select = false;
    bool countOnly = false;  // one unsigned number
    bool handedOver = false; // its last rows went to directValue or directPack

    ~statement()
    {
        if (st) mysql_stmt_close(st);
    }
};

struct sqlBuilder
{
    const tableShape& shape;
    std::string text;
    std::vector<openTable::statement::param> params;

    explicit sqlBuilder(const tableShape& s) : shape(s) {}

    const std::string& name(int c) const { return shape.cols[c].name; }
    bool nullable(int c) const { return shape.cols[c].nullable; }
    void p(slotSet set, int c, unsigned short entry = 0) { params.push_back({set, c, false, entry}); }

    void selectFrom()
    {
        text = "SELECT ";
        for (size_t c = 0; c < shape.cols.size(); ++c)
            text += (c ? ", " : "") + shape.cols[c].selectExpr;
        text += " FROM " + quoteName(shape.db, shape.table);
    }
    void eq(int c, slotSet set)
    {
        text += quoteName(name(c)) + (nullable(c) ? " <=> ?" : " = ?");
        p(set, c);
    }
    // c after v in ascending order (NULL first) when !before, else c before v.
    void cmp(int c, bool before, slotSet set)
    {
        std::string n = quoteName(name(c));
        if (!nullable(c))
        {
            text += n + (before ? " < ?" : " > ?");
            p(set, c);
        }
        else if (!before)
        {
            text += "((? IS NULL AND " + n + " IS NOT NULL) OR " + n + " > ?)";
            p(set, c);
            p(set, c);
        }
        else
        {
            text += "(? IS NOT NULL AND (" + n + " IS NULL OR " + n + " < ?))";
            p(set, c);
            p(set, c);
        }
    }
    // c at or after v in ascending order (NULL first) when !before, else c
    // at or before v: one comparison, which the server turns into a range
    // and checks once per row (not as "c > v OR c = v").
    void cmpOrEqual(int c, bool before, slotSet set)
    {
        std::string n = quoteName(name(c));
        if (!nullable(c))
        {
            text += n + (before ? " <= ?" : " >= ?");
            p(set, c);
        }
        else if (!before)
        {
            text += "(? IS NULL OR " + n + " >= ?)";
            p(set, c);
            p(set, c);
        }
        else
        {
            text += "(" + n + " IS NULL OR (? IS NOT NULL AND " + n + " <= ?))";
            p(set, c);
            p(set, c);
        }
    }
    // The expanded comparison over elements: strictly after (or before) the
    // values, or also equal to them (the last element's comparison then
    // takes the equal value too).
    void expanded(const std::vector<element>& el, bool before, bool orEqual, slotSet set)
    {
        text += " WHERE (";
        for (size_t i = 0; i < el.size(); ++i)
        {
            text += i ? " OR (" : "(";
            for (size_t j = 0; j < i; ++j)
            {
                eq(el[j].col, set);
                text += " AND ";
            }
            if (orEqual && i + 1 == el.size()) cmpOrEqual(el[i].col, before != el[i].desc, set);
            else cmp(el[i].col, before != el[i].desc, set);
            text += ")";
        }
        text += ")";
    }
    // ORDER BY the elements, LIMIT 1 (or LIMIT ?, the statement's first
    // number, for batches of rows).
    void orderBy(const std::vector<element>& el, bool backward, bool batch = false)
    {
        text += " ORDER BY ";
        for (size_t i = 0; i < el.size(); ++i)
            text += (i ? ", " : "") + quoteName(name(el[i].col)) + ((el[i].desc != backward) ? " DESC" : "");
        if (!batch)
        {
            text += " LIMIT 1";
            return;
        }
        text += " LIMIT ?";
        p(setScalar, 0, 0);
    }
    // A batch of rows in an order: from the values (orEqual) or strictly
    // after them (before: in the other direction).
    void batch(const std::vector<element>& el, bool before, bool orEqual)
    {
        selectFrom();
        expanded(el, before, orEqual, setCur);
        orderBy(el, before, true);
    }
    // " WHERE" and the identity columns equal to their slots.
    void identityTerms(slotSet set)
    {
        text += " WHERE ";
        for (size_t i = 0; i < shape.identity.size(); ++i)
        {
            if (i) text += " AND ";
            int c = shape.identity[i];
            text += quoteName(name(c)) + (shape.uniqueIdentity ? " = ?" : " <=> ?");
            p(set, c);
        }
    }
    void identityMatch(slotSet set)
    {
        identityTerms(set);
        if (!shape.uniqueIdentity) text += " LIMIT 1";
    }
    // The current record as it was read: its identity and every other
    // column that compares; the stamps of the last change (ON UPDATE
    // columns) only when asked, since every update renews them.
    void rowMatch(slotSet set, bool stamps)
    {
        identityTerms(set);
        if (!shape.recordFile)
            for (size_t c = 0; c < shape.cols.size(); ++c)
            {
                const columnModel& cm = shape.cols[c];
                if (!comparedColumn(cm, stamps)) continue;
                if (std::find(shape.identity.begin(), shape.identity.end(), (int)c) != shape.identity.end()) continue;
                text += " AND " + quoteName(cm.name) + " <=> ?";
                p(set, (int)c);
            }
        // Nor does another connection hold its record lock (recordLocks.h).
        text += " AND COALESCE(IS_USED_LOCK(CONCAT('qmrl', MD5(?))) = CONNECTION_ID(), 1)";
        p(setLockName, 0);
        if (!shape.uniqueIdentity) text += " LIMIT 1";
    }
    static bool comparedColumn(const columnModel& cm, bool stamps)
    {
        if (cm.kind == colKind::blob || cm.kind == colKind::record) return false;
        return stamps || !cm.onUpdateNow;
    }
    // The key value, and the stamps of the last change as the record image
    // carries them.
    void keyStampMatch(const keyModel& k, slotSet set, bool firstOnly = false)
    {
        text += " WHERE ";
        for (size_t i = 0; i < k.cols.size(); ++i)
        {
            if (i) text += " AND ";
            text += quoteName(name(k.cols[i])) + " <=> ?";
            p(set, k.cols[i]);
        }
        for (size_t c = 0; c < shape.cols.size(); ++c)
            if (shape.cols[c].onUpdateNow && !shape.recordFile)
            {
                text += " AND " + quoteName(name((int)c)) + " <=> ?";
                p(set, (int)c);
                if (firstOnly) break;
            }
        text += " LIMIT 1";
    }
    void keyMatch(const keyModel& k, slotSet set)
    {
        text += " WHERE ";
        for (size_t i = 0; i < k.cols.size(); ++i)
        {
            if (i) text += " AND ";
            text += quoteName(name(k.cols[i])) + " <=> ?";
            p(set, k.cols[i]);
        }
        text += " LIMIT 1";
    }
    void setAll()
    {
        text += " SET ";
        for (size_t c = 0; c < shape.cols.size(); ++c)
        {
            text += (c ? ", " : "") + quoteName(name((int)c)) + " = ?";
            p(setNew, (int)c);
        }
    }
};

// The statements of percentage positions in an order: the record at an
// offset (read), or the number of records before the position and the
// number of all records (before).
inline void percentSql(sqlBuilder& b, const std::vector<element>& order, bool read)
{
    if (read)
    {
        b.selectFrom();
        b.orderBy(order, false);
        b.text += " OFFSET ?";
        b.p(setScalar, 0);
        return;
    }
    const std::string table = quoteName(b.shape.db, b.shape.table);
    b.text = "SELECT (SELECT COUNT(*) FROM " + table;
    sqlBuilder where(b.shape);
    where.expanded(order, true, false, setCur);
    b.text += where.text + "), (SELECT COUNT(*) FROM " + table + ")";
    b.params = where.params;
}


} // namespace qmwire
