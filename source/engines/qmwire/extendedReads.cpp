// Extended reads: the records of a table that meet a client's request,
// many in one call, and the records of a list of key values.
//
// The request is read, evaluated and answered by the value library
// (extendedRequest.h), so that a filter means on the server what it means
// on the client. The engine only feeds it records: in key order (or
// physical order) from a position, fetched from the server in batches of
// rows (one round trip each, ORDER BY the key LIMIT n, the position in the
// expanded comparison form), turned into record images and offered one by
// one (rows of tables of numbers and bytes go straight into the answer as
// they are fetched, with only the fields the terms read in an image; the
// engine's own step in its connections' methods takes each such row from
// the connector's packet whole). The terms are never sent to the server:
// the evaluator decides, and the reject count counts what it rejected.
//
// A batch asks for as many rows as the answer still takes (more, growing,
// after batches whose rows were rejected): no row is asked for that the
// request cannot use, none past its limit or its stopping condition. Where
// a read stops inside a batch the rest of the batch is kept; the position
// is the last record examined (the one the answer had no room for is not
// examined), so that the next read of the client (operations 36 to 39,
// after or with the current record) goes on exactly there. A read whose
// rows go from the result straight into its image (no blobs, no row locks
// watching) keeps the rest of its batch open for the next call of the same
// read, also when that asks for fewer rows (the last answer of a read with
// a total limit): no row is fetched twice. A read that goes on with the
// same request after a full answer, asking for fewer rows than a request
// holds, has shown that it reads on and has no total limit: its batches
// then take twice as many rows again as it answered so far, and after a
// full answer that ends a batch it asks for the next one before returning
// (the server sends the rows while the client files the answer). The first
// answer of a read asks for nothing ahead. Any other use of the connection
// ends a kept batch first.
//
// Key lists: KEY_LIST_CHUNK key values per statement, joined to the table
// as a derived table of the values with their entry numbers (a value
// without a record gives one row of NULLs), in entry order. A unique key of
// one integer column takes its values by IN, written into the statement as
// numbers (a long list of numbers the server answers like a join, which
// it does not for as many parameters), as many as the answer may still
// take and the server's packet limit allows; the rows are put in entry
// order here.

#include "openTable.h"
#include "tableStatements.h"

#include <zelk/db/protocol/vrel/recordLayout.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace qmwire
{

using namespace zelk::db::protocol::vrel;

namespace
{

// Rows examined in one call of a read without a reject count before it
// pauses (status 60, the client asks again).
const unsigned int PAUSE_AFTER_ROWS = 200000;
const unsigned int BATCH_MIN = 16;
// The largest first batch of a call with terms; every batch read to its end
// doubles the cap, up to BATCH_MAX. A call that streams many rows takes them
// in few statements, one that stops early throws away at most as many rows
// as it has read. Without terms every row goes into the answer, which asks
// for no more than it takes: one batch serves it.
const unsigned int BATCH_FIRST_MAX = 10000;
const unsigned int BATCH_MAX = 80000;

bool isBackward(int op) { return op == 37 || op == 39 || op == 73; }

// The terms of a request that bound a read in key order: a term on the
// first field of the key (an equality, a prefix, or a limit in the read's
// direction) joined to all others by "and". Once a record is past such a
// term in the server's key order, no later record can meet it, nor the
// request: the read ends with 64.
struct keyBound
{
    const extendedRequest::condition* c;
    unsigned int prefix;  // length bytes of the field's value
    unsigned int unit;    // 1 narrow text, 2 wide text, 0 not text
    unsigned int len;     // the field's length
    bool strict;          // the term fails on an equal value too
};

bool isTextType(unsigned char t)
{
    return t == ft_string || t == ft_zstring || t == ft_mychar || t == ft_myvarchar || t == ft_myvarbinary ||
           t == ft_lstring;
}
bool isWideTextType(unsigned char t)
{
    return t == ft_wstring || t == ft_wzstring || t == ft_mywchar || t == ft_mywvarchar || t == ft_mywvarbinary;
}
bool isOrderedNumberType(unsigned char t)
{
    return t == ft_integer || t == ft_uinteger || t == ft_autoinc || t == ft_autoIncUnsigned || t == ft_float ||
           t == ft_mydate || t == ft_mytime || t == ft_mydatetime || t == ft_mytimestamp || t == ft_myyear;
}

// Whether a term of this type compares the key field's own bytes: its own
// type, or for the fixed-length char types the form a client gives their
// prefixes (String and WString, which leave the field's padding out of the
// comparison).
bool termOfField(unsigned char termType, unsigned char fieldType)
{
    if (termType == fieldType) return true;
    return (fieldType == ft_mychar && termType == ft_string) || (fieldType == ft_mywchar && termType == ft_wstring);
}

// Whether text a is past text b in the direction of a read (forward: a
// after b), where the server's binary collations and the evaluator's bytes
// are sure to agree: they differ at a unit inside both, and on a forward
// read a has no unit at or below a blank up to there (a shorter record,
// padded with blanks by the server, then sorts before a); wide text holds
// no surrogates up to there (the server orders code points).
bool textPast(const unsigned char* a, unsigned int la, const unsigned char* b, unsigned int lb, unsigned int unit,
              bool forward)
{
    const unsigned int n = std::min(la, lb) / unit * unit;
    for (unsigned int i = 0; i < n; i += unit)
    {
        const unsigned int x = unit == 1 ? a[i] : (unsigned int)loadLE(a + i, 2);
        const unsigned int y = unit == 1 ? b[i] : (unsigned int)loadLE(b + i, 2);
        if (unit == 2 && ((x >= 0xD800 && x < 0xE000) || (y >= 0xD800 && y < 0xE000))) return false;
        if (x == y)
        {
            if (forward && x < 0x20) return false;
            continue;
        }
        return forward ? x > y && x > 0x20 : x < y;
    }
    return false;
}

// Whether a record that failed the terms is past one of the bounds.
bool pastBound(const std::vector<keyBound>& bounds, const unsigned char* image, bool upward)
{
    for (const keyBound& b : bounds)
    {
        const extendedRequest::condition& c = *b.c;
        if (c.nullBit >= 0 && isNullBitSet(image, (unsigned int)c.nullBit)) continue;
        const unsigned char* f = image + c.left;
        if (!b.unit)
        {
            const int r = c.cmp((const char*)f, (const char*)c.value, c.n);
            if (upward ? (b.strict ? r >= 0 : r > 0) : (b.strict ? r <= 0 : r < 0)) return true;
            continue;
        }
        // Text: the value bytes of the record and of the term.
        unsigned int lf = b.len, lv = c.n;
        const unsigned char* v = c.value;
        if (b.prefix)
        {
            lf = std::min<unsigned int>((unsigned int)loadLE(f, b.prefix), b.len - b.prefix);
            f += b.prefix;
            lv = std::min<unsigned int>((unsigned int)loadLE(v, b.prefix), c.n - b.prefix);
            v += b.prefix;
        }
        if (textPast(f, lf, v, lv, b.unit, upward)) return true;
    }
    return false;
}

} // namespace

void keyListSql(sqlBuilder& b, const keyModel& k, unsigned int segments)
{
    const tableShape& shape = b.shape;
    // A column that is never NULL in a row that exists tells a missing
    // key value (LEFT JOIN NULLs) from a record.
    int probe = -1;
    for (int c : shape.identity)
        if (!shape.cols[c].nullable) probe = c;
    for (size_t c = 0; c < shape.cols.size() && probe < 0; ++c)
        if (!shape.cols[c].nullable) probe = (int)c;
    if (probe < 0) probe = k.cols.empty() ? 0 : k.cols[0];
    b.text = "SELECT q.n, t." + quoteName(shape.cols[probe].name) + " IS NOT NULL";
    for (size_t c = 0; c < shape.cols.size(); ++c) b.text += ", t." + shape.cols[c].selectExpr;
    b.text += " FROM (";
    for (unsigned int e = 0; e < KEY_LIST_CHUNK; ++e)
    {
        b.text += e ? " UNION ALL SELECT ?" : "SELECT ? AS n";
        b.p(setScalar, 0, (unsigned short)(e + 1));
        for (size_t i = 0; i < segments; ++i)
        {
            b.text += e ? ", ?" : ", ? AS v" + std::to_string(i);
            b.p(setList, k.cols[i], (unsigned short)e);
        }
    }
    // A key value with a null segment comes with every segment null, and
    // equals no record: "=" never matches a null, not even a record whose
    // key is null.
    b.text += ") AS q LEFT JOIN " + quoteName(shape.db, shape.table) + " AS t ON q.n IS NOT NULL";
    for (size_t i = 0; i < segments; ++i)
        b.text += " AND t." + quoteName(shape.cols[k.cols[i]].name) + " = q.v" + std::to_string(i);
    b.text += " ORDER BY q.n";
    for (const element& e : keyOrder(shape, k, true))
        b.text += ", t." + quoteName(shape.cols[e.col].name) + (e.desc ? " DESC" : "");
}

void keyValueInSql(sqlBuilder& b, const keyModel& k)
{
    const tableShape& shape = b.shape;
    b.text = "SELECT ";
    for (size_t c = 0; c < shape.cols.size(); ++c) b.text += (c ? ", t." : "t.") + shape.cols[c].selectExpr;
    b.text += " FROM " + quoteName(shape.db, shape.table) + " AS t WHERE t." + quoteName(shape.cols[k.cols[0]].name) +
              " IN (";
}

/* ----- rows fetched into the image ------------------------------------------------ */

// Tables whose columns hold integers, floats, text or binary values take
// the rows of an extended read straight from the result packets into their
// fields (the connector hands each column's bytes to directValue), with the
// bytes slotsToImage writes: integers as the low bytes of the column's value
// (a batch with a column narrower than its field, or of another type, goes
// through the slots), floats as they come, text and binary values cut to
// the field, with their length prefix, zeros or padding behind them. This
// saves the connector's conversions and a second copy of every value.
bool openTable::prepareDirectRows()
{
    m_directCols.clear();
    const tabledef* td = shape.td();
    if (shape.recordFile || !td || td->hasBlobField()) return false;
    const size_t n = shape.cols.size();
    m_directImage.assign(td->recordLen, 0);
    m_directNull.assign(n, 0);
    m_directNullBits = true;
    m_directPacks = n == (size_t)td->fieldCount && packsFieldByField(*td);
    const fielddef* fds = td->fieldDefs();
    for (size_t c = 0; c < n; ++c)
    {
        const columnModel& cm = shape.cols[c];
        if (cm.field < 0 || cm.field >= td->fieldCount) return false;
        const fielddef& fd = fds[cm.field];
        directColumn d{(unsigned int)(fieldImage(m_directImage.data(), fd) - m_directImage.data()), fd.len, 0, cm.kind,
                       fd.nullByteCount && fd.isNullable() ? (int)fd.nullBitNum : -1, 0, 0, 0,
                       (unsigned char)packedPrefixBytes(fd), false};
        if (d.at + d.len > td->recordLen) return false;
        if (cm.field != (int)c || (d.nullBit >= 0) != (td->nullByteCount && fd.isNullable()) ||
            d.packPrefix != (cm.kind == colKind::varBytes ? fd.varLenBytes() : 0u))
            m_directPacks = false;
        if (cm.nullable && d.nullBit < 0) m_directNullBits = false;
        switch (cm.kind)
        {
        case colKind::intSigned:
        case colKind::intUnsigned:
        case colKind::enumIndex:
        case colKind::setBits:
        case colKind::fixedBinary:
        case colKind::fixedChar: break;
        case colKind::floatSingle:
            if (fd.len != 4) return false;
            break;
        case colKind::floatDouble:
            if (fd.len != 8) return false;
            break;
        case colKind::varBytes:
            d.prefix = (unsigned char)fd.varLenBytes();
            if (fd.len <= d.prefix) return false;
            break;
        default: return false;
        }
        m_directCols.push_back(d);
    }
    return true;
}

namespace
{

bool isBytesWire(enum_field_types t)
{
    return t == MYSQL_TYPE_VARCHAR || t == MYSQL_TYPE_VAR_STRING || t == MYSQL_TYPE_STRING ||
           t == MYSQL_TYPE_TINY_BLOB || t == MYSQL_TYPE_MEDIUM_BLOB || t == MYSQL_TYPE_LONG_BLOB ||
           t == MYSQL_TYPE_BLOB;
}

unsigned int intWireBytes(enum_field_types t)
{
    switch (t)
    {
    case MYSQL_TYPE_TINY: return 1;
    case MYSQL_TYPE_SHORT: return 2;
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG: return 4;
    case MYSQL_TYPE_LONGLONG: return 8;
    default: return 0;
    }
}

// How directValue moves a column's value (set by startDirectRows).
enum directOp : unsigned char
{
    op_copy1, // a number: its first bytes, as many as the field has
    op_copy2,
    op_copy4,
    op_copy8,
    op_cut,   // the same for other field lengths
    op_bytes  // a length and bytes
};

// A length-encoded number of the binary protocol.
inline unsigned long long wireLength(const unsigned char*& p)
{
    const unsigned char b = *p++;
    if (b < 251) return b;
    unsigned int n = b == 252 ? 2 : b == 253 ? 3 : 8;
    unsigned long long v = 0;
    for (unsigned int i = 0; i < n; ++i) v |= (unsigned long long)p[i] << (8 * i);
    p += n;
    return v;
}

} // namespace

bool openTable::startDirectRows(statement& s)
{
    s.handedOver = handOver(s);
    return s.handedOver;
}

bool openTable::handOver(statement& s)
{
    // Only a statement whose results were never bound hands the columns
    // over; every column's result type must be one taken here.
    const MYSQL_FIELD* f = s.st->fields;
    if (s.st->bind_result_done || !f || s.st->field_count != m_directCols.size()) return false;
    for (size_t c = 0; c < m_directCols.size(); ++c)
    {
        directColumn& d = m_directCols[c];
        const enum_field_types t = f[c].type;
        switch (d.kind)
        {
        case colKind::floatSingle:
            if (t != MYSQL_TYPE_FLOAT) return false;
            d.wire = 4;
            break;
        case colKind::floatDouble:
            if (t != MYSQL_TYPE_DOUBLE) return false;
            d.wire = 8;
            break;
        case colKind::varBytes:
        case colKind::fixedBinary:
        case colKind::fixedChar:
            if (!isBytesWire(t)) return false;
            d.wire = 0;
            d.op = op_bytes;
            continue;
        default:
            // Numbers as wide as their fields or wider (their low bytes).
            d.wire = (unsigned char)intWireBytes(t);
            if (!d.wire || d.len > d.wire) return false;
            break;
        }
        d.op = d.len == 1 ? op_copy1 : d.len == 2 ? op_copy2 : d.len == 4 ? op_copy4 : d.len == 8 ? op_copy8 : op_cut;
    }
    mysql_stmt_attr_set(s.st, STMT_ATTR_CB_USER_DATA, this);
    mysql_stmt_attr_set(s.st, STMT_ATTR_CB_RESULT,
                        m_packOnly ? (const void*)&openTable::directPack : (const void*)&openTable::directValue);
    m_wholeRows = checkedAsConnector(f, m_directCols) && takeRowStep(s.st->mysql);
    return true;
}

void openTable::endDirectRows(statement& s)
{
    mysql_stmt_attr_set(s.st, STMT_ATTR_CB_RESULT, nullptr);
    mysql_stmt_attr_set(s.st, STMT_ATTR_CB_USER_DATA, nullptr);
}

namespace
{

// The padding of a fixed text field behind its first n bytes (whole pad
// units, then zeros).
inline void padField(unsigned char* p, unsigned int n, unsigned int len, const std::string& pad)
{
    const unsigned int u = (unsigned int)std::max<size_t>(pad.size(), 1);
    unsigned int i = n;
    for (; i + u <= len; i += u) memcpy(p + i, pad.data(), u);
    memset(p + i, 0, len - i);
}

} // namespace

// Text and binary values: cut to the field, with their length prefix, and
// zeros or padding behind them. The value's bytes are at *v, n of them.
void openTable::directBytes(directColumn& d, unsigned char* p, const std::string& pad, const unsigned char* v,
                            unsigned int n)
{
    unsigned char* to = p + d.prefix;
    moveBytes(to, v, n);
    if (d.kind == colKind::fixedChar)
    {
        padField(p, n, d.len, pad);
        return;
    }
    if (d.prefix == 1) p[0] = (unsigned char)n;
    else if (d.prefix) storeLE(p, d.prefix, n);
    if (d.dirty > n) memset(to + n, 0, d.dirty - n);
    d.dirty = n;
}

namespace
{

// The bytes of a text or binary value in the result (*row, moved past it),
// as many as the field takes.
inline const unsigned char* wireBytes(unsigned char** row, unsigned int room, unsigned int& n)
{
    const unsigned char* v = *row;
    const unsigned long long len = wireLength(v);
    *row = (unsigned char*)v + len;
    n = len < room ? (unsigned int)len : room;
    return v;
}

} // namespace

// A text or binary value as the packed record holds it (n bytes at v,
// packed as the field of d, pad: the column's blank), at to; the end of it.
inline unsigned char* openTable::packBytes(unsigned char* to, const directColumn& d, const unsigned char* v,
                                           unsigned int n, const std::string& pad)
{
    if (d.packPrefix)
    {
        if (d.packPrefix == 1) to[0] = (unsigned char)n;
        else storeLE(to, d.packPrefix, n);
        moveBytes(to + d.packPrefix, v, n);
        return to + d.packPrefix + n;
    }
    moveBytes(to, v, n);
    if (d.kind == colKind::fixedChar) padField(to, n, d.len, pad);
    else memset(to + n, 0, d.len - n);
    return to + d.len;
}

// The field's value as the packed record holds it, behind the packed bytes
// so far.
inline void packField(unsigned char*& to, const unsigned char* p, unsigned int len, unsigned int prefix)
{
    unsigned int n = len;
    if (prefix)
    {
        n = prefix + (prefix == 1 ? p[0] : (unsigned int)loadLE(p, prefix));
        if (n > len) n = len;
    }
    moveBytes(to, p, n);
    to += n;
}

// Nulls and text or binary values (kept out of directValue, which then
// needs no registers saved for numbers). The packed copy of a value is
// written from the result, not read back from the image: a read of bytes
// just stored in pieces waits for the stores.
__attribute__((noinline)) void openTable::directOther(openTable& t, directColumn& d, unsigned int column,
                                                      unsigned char** row)
{
    unsigned char* const p = t.m_directImage.data() + d.at;
    if (!row)
    {
        memset(p, 0, d.len);
        d.dirty = 0;
        t.m_directNull[column] = 1;
        if (d.nullBit >= 0) setNullBit(t.m_directImage.data(), (unsigned int)d.nullBit, true);
        else if (t.m_packTo) packField(t.m_packTo, p, d.len, d.packPrefix);
        return;
    }
    t.m_directNull[column] = 0;
    if (d.op == op_cut)
    {
        memcpy(p, *row, d.len);
        if (t.m_packTo)
        {
            memcpy(t.m_packTo, *row, d.len);
            t.m_packTo += d.len;
        }
        *row += d.wire;
        return;
    }
    unsigned int n;
    const unsigned char* v = wireBytes(row, d.len - d.prefix, n);
    const std::string& pad = t.shape.cols[column].pad;
    directBytes(d, p, pad, v, n);
    if (t.m_packTo) t.m_packTo = packBytes(t.m_packTo, d, v, n, pad);
}

__attribute__((always_inline)) inline void openTable::directValue(void* self, unsigned int column, unsigned char** row)
{
    // The fields hold zeros past the bytes of the last value written there
    // (the image is the read's own), so only those bytes are cleared.
    // Numbers of 1, 2, 4 or 8 bytes take the short way, the rest goes to
    // directOther.
    openTable& t = *(openTable*)self;
    directColumn& d = t.m_directCols.data()[column];
    if (!row || d.op >= op_cut) return directOther(t, d, column, row);
    unsigned char* const p = t.m_directImage.data() + d.at;
    t.m_directNull[column] = 0;
    const unsigned char* v = *row;
    unsigned char* const to = t.m_packTo;
    switch (d.op)
    {
    case op_copy1:
        p[0] = v[0];
        if (to) to[0] = v[0];
        break;
    case op_copy2:
        memcpy(p, v, 2);
        if (to) memcpy(to, v, 2);
        break;
    case op_copy4:
        memcpy(p, v, 4);
        if (to) memcpy(to, v, 4);
        break;
    default:
        memcpy(p, v, 8);
        if (to) memcpy(to, v, 8);
        break;
    }
    if (to) t.m_packTo = to + d.len;
    *row += d.wire;
}

// A number of 1, 2, 4 or 8 bytes into the answer at to; the end of it.
inline unsigned char* openTable::packedNumber(unsigned char* to, const directColumn& d, unsigned char** row)
{
    const unsigned char* v = *row;
    switch (d.op)
    {
    case op_copy1: to[0] = v[0]; break;
    case op_copy2: memcpy(to, v, 2); break;
    case op_copy4: memcpy(to, v, 4); break;
    default: memcpy(to, v, 8); break;
    }
    *row += d.wire;
    return to + d.len;
}

// A value that is not null into the answer at to, as packField would pack
// the field directValue writes; the end of it.
inline unsigned char* openTable::packedValue(unsigned char* to, const directColumn& d, unsigned int column,
                                             unsigned char** row) const
{
    if (d.op < op_cut) return packedNumber(to, d, row);
    if (d.op == op_cut)
    {
        memcpy(to, *row, d.len);
        *row += d.wire;
        return to + d.len;
    }
    unsigned int n;
    const unsigned char* v = wireBytes(row, d.len - d.prefix, n);
    return packBytes(to, d, v, n, shape.cols[column].pad);
}

// A value written only into the answer (a null field with a null bit
// packs nothing, its bit goes into the record's null bytes). Numbers take
// the short way; nulls, text and binary values go to directPackOther;
// fields the terms read go to directValue, into the image as well
// (packRows puts their null bits into the answer).
void openTable::directPack(void* self, unsigned int column, unsigned char** row)
{
    openTable& t = *(openTable*)self;
    const directColumn& d = t.m_directCols.data()[column];
    if (d.inTerms) return directValue(self, column, row);
    if (!row || d.op >= op_cut) return directPackOther(t, d, column, row);
    t.m_packTo = packedNumber(t.m_packTo, d, row);
}

__attribute__((noinline)) void openTable::directPackOther(openTable& t, const directColumn& d, unsigned int column,
                                                          unsigned char** row)
{
    unsigned char* const to = t.m_packTo;
    if (!row)
    {
        if (d.nullBit >= 0) setNullBit(t.m_packPlace, (unsigned int)d.nullBit, true);
        else
        {
            const unsigned int n = d.packPrefix ? d.packPrefix : d.len;
            memset(to, 0, n);
            t.m_packTo = to + n;
        }
        return;
    }
    t.m_packTo = t.packedValue(to, d, column, row);
}

namespace
{

// The connector's step from a fetched row to its columns, replaced on the
// connections of the engine (takeRowStep): these methods are the
// connector's own but for that step.
const st_mariadb_methods* g_connectorMethods = nullptr;
st_mariadb_methods g_rowMethods;

} // namespace

// Whether the connector's checks of each value of a row are the ones
// wholeRow makes: a value of a fixed length (its type's, as the columns
// take it), or a length and bytes; integers whose width it takes.
bool openTable::checkedAsConnector(const MYSQL_FIELD* f, const std::vector<directColumn>& cols)
{
    for (size_t c = 0; c < cols.size(); ++c)
    {
        const unsigned int t = f[c].type;
        if (t > MYSQL_TYPE_GEOMETRY || !mysql_ps_fetch_functions[t].func) return false;
        const int packLen = mysql_ps_fetch_functions[t].pack_len;
        if (cols[c].op == op_bytes ? packLen >= 0 : packLen != (int)cols[c].wire) return false;
        // The connector refuses rows of integers shown wider than 255.
        if (intWireBytes((enum_field_types)t) && f[c].length > 255) return false;
    }
    return true;
}

// The connection takes the engine's row step (false: its methods are not
// the connector's, nothing changes). The methods are the same for every
// connection the connector makes; the first one handed over copies them.
bool openTable::takeRowStep(MYSQL* m)
{
    static const st_mariadb_methods* const connector = [m] {
        if (!m->methods) return (const st_mariadb_methods*)nullptr;
        g_rowMethods = *m->methods;
        g_rowMethods.db_stmt_fetch_to_bind = &openTable::rowStep;
        g_connectorMethods = m->methods;
        return g_connectorMethods;
    }();
    if (m->methods == &g_rowMethods) return true;
    if (!connector || m->methods != connector) return false;
    m->methods = &g_rowMethods;
    return true;
}

int openTable::rowStep(MYSQL_STMT* st, unsigned char* row, unsigned long len)
{
    openTable* t = (openTable*)st->user_data;
    const ps_result_callback cb = st->result_callback;
    if (t && t->m_wholeRows && st->field_count == t->m_directCols.size())
    {
        if (cb == &openTable::directPack && t->wholeRow<true>(row, len)) return 0;
        if (cb == &openTable::directValue && t->wholeRow<false>(row, len)) return 0;
    }
    return g_connectorMethods->db_stmt_fetch_to_bind(st, row, len);
}

// The columns of a row of the binary protocol (its header byte, the null
// bits from bit 2 on, the values) to the batch's callback, as the connector
// hands them: a null as none, a value after the checks the connector makes
// of its length. false where a check fails or a length is not one of the
// short forms: nothing of the row is kept (the connector's own step takes
// it from the start, and fails where it fails). The connector's positions
// of the columns in the row (for mysql_stmt_fetch_column, which no handed
// batch uses) are left as they were.
template <bool pack> bool openTable::wholeRow(unsigned char* row, unsigned long len)
{
    const unsigned int n = (unsigned int)m_directCols.size();
    const unsigned char* const end = row + len;
    const unsigned char* const nulls = row + 1;
    const unsigned int nullBytes = (n + 9) / 8;
    unsigned char* p = row + 1 + nullBytes;
    if (p > end) return false;
    // A row without nulls tests no column's bit.
    bool anyNull = (nulls[0] & 0xFC) != 0;
    for (unsigned int i = 1; i < nullBytes; ++i) anyNull |= nulls[i] != 0;
    // Values packed here go to the answer at to (m_packTo once the row is
    // done, and around the calls that move it themselves).
    unsigned char* const packFrom = m_packTo;
    unsigned char* to = packFrom;
    const directColumn* const cols = m_directCols.data();
    for (unsigned int c = 0; c < n; ++c)
    {
        const directColumn& d = cols[c];
        if (anyNull && (nulls[(c + 2) >> 3] & (1u << ((c + 2) & 7))))
        {
            if (pack)
            {
                m_packTo = to;
                directPack(this, c, nullptr);
                to = m_packTo;
            }
            else
                directValue(this, c, nullptr);
            continue;
        }
        const size_t room = (size_t)(end - p);
        if (d.op == op_bytes)
        {
            // A length of one or three bytes and as many bytes behind it.
            if (!room) goto refused;
            const unsigned char b = p[0];
            size_t head = 1, v = b;
            if (b >= 251)
            {
                if (b != 252 || room < 3) goto refused;
                head = 3;
                v = (size_t)p[1] | (size_t)p[2] << 8;
            }
            if (room - head < v) goto refused;
        }
        else if (room < d.wire)
            goto refused;
        if (!pack) directValue(this, c, &p);
        else if (d.inTerms)
        {
            m_packTo = to;
            directValue(this, c, &p);
            to = m_packTo;
        }
        else
            to = packedValue(to, d, c, &p);
    }
    if (pack) m_packTo = to;
    return true;
refused:
    m_packTo = packFrom;
    return false;
}

short openTable::parseRequest(int op, void* data, unsigned int len, bool& forward)
{
    const tabledef* td = shape.td();
    if (!td) return ST_INVALID_OPERATION;
    // The request lies within the data length of the call (the client
    // widens the answer's room to the request's length): a header that
    // claims more is refused, never read past.
    const unsigned short id = extendedRequest::preparedIdOf(data, len, extendedRequest::serverForm, (unsigned short)op);
    const extendedRequest* base = nullptr;
    forward = true;
    if (id)
    {
        auto it = m_prepared.find(id);
        if (it == m_prepared.end()) return EXT_STAT_BAD_REQUEST;
        base = &it->second->rq;
        forward = it->second->forward;
    }
    return m_rq.parse(data, len, extendedRequest::serverForm, *td, (unsigned short)op, base);
}

short openTable::prepareRequest(void* data, unsigned int* datalen, int keynum)
{
    const tabledef* td = shape.td();
    if (!td) return ST_INVALID_OPERATION;
    if (keynum >= 0 && !shape.key(keynum)) return ST_INVALID_KEYNUM;
    std::unique_ptr<preparedRequest> p(new preparedRequest());
    short st = p->rq.parse(data, *datalen, extendedRequest::serverForm, *td, EXT_OP_PREPARE);
    if (st) return st;
    p->forward = p->rq.preparedForward();
    if (!data || *datalen < 2) return ST_DATA_BUFFER_SHORT;
    unsigned short id = m_nextPrepared;
    while (id == 0 || m_prepared.count(id)) ++id;
    m_nextPrepared = (unsigned short)(id + 1);
    m_prepared[id] = std::move(p);
    storeLE(data, 2, id);
    *datalen = 2;
    return ST_OK;
}

short openTable::answeredOrBack(short st)
{
    // An answer the call returns goes to the client (with 9, 60 and 64 as
    // well); any other status throws it away.
    if (st != ST_OK && st != ST_END_OF_FILE && st != EXT_STAT_REJECT_LIMIT && st != EXT_STAT_KEYS_ANSWERED)
        restorePosition(m_answered);
    return st;
}

short openTable::extendedRead(int op, void* data, unsigned int* datalen, void* key, unsigned short keylen,
                              int keynum)
{
    savePosition(m_answered);
    return answeredOrBack(readRows(op, data, datalen, key, keylen, keynum));
}

short openTable::keyListRead(void* data, unsigned int* datalen, int keynum)
{
    savePosition(m_answered);
    return answeredOrBack(readKeyList(data, datalen, keynum));
}

namespace
{

// The terms of the request that bound a read of key kindex in key order
// (see keyBound); the result tells whether the read goes from small to
// large values of the key's first field.
bool keyBounds(const extendedRequest& rq, const tabledef& td, int kindex, bool backward,
               std::vector<keyBound>& bounds)
{
    bool allAnd = true;
    for (const auto& c : rq.conditions())
        if (c.opr == EXT_OPR_OR) allAnd = false;
    const keydef& kd = td.keyDefs()[kindex];
    const unsigned short segFlags = kd.segments[0].flags;
    const fielddef& fd = td.fieldDefs()[kd.segments[0].fieldNum];
    // Ascending segments read forward (descending ones backward) from
    // small to large values.
    const bool upward = backward == ((segFlags & SEG_DESCENDING) != 0);
    if (allAnd && !(segFlags & SEG_CASE_INSENSITIVE))
        for (const auto& c : rq.conditions())
        {
            if (c.withField || !termOfField(c.type, fd.type) || (c.flags & COMP_CASE_INSENSITIVE) ||
                c.left != td.nullByteCount + fd.pos)
                continue;
            const bool text = isTextType(fd.type), wide = isWideTextType(fd.type);
            if (!text && !wide && !isOrderedNumberType(fd.type)) continue;
            bool strict;
            if (c.test == eEqual) strict = false;
            else if (c.test == (upward ? eLess : eGreater)) strict = true;
            else if (c.test == (upward ? eLessEq : eGreaterEq)) strict = false;
            else continue;
            // Text limits other than equalities stay out: where text
            // ends in blanks the orders may differ on equal prefixes.
            if ((text || wide) && c.test != eEqual) continue;
            bounds.push_back({&c, fd.varLenBytes(), text ? 1u : wide ? 2u : 0u, fd.len, strict});
        }
    return upward;
}

} // namespace

// One call of an extended read between its phases: what it reads, how its
// rows come, how far it got, and the batch it is reading.
struct openTable::rowRead
{
    static const unsigned int NO_ROW = ~0u;

    // The call.
    bool backward = false;
    bool physical = false;
    int keynum = 0;
    const keyModel* k = nullptr; // none for a read in physical order
    const tabledef* td = nullptr;
    void* data = nullptr;        // the answer
    const std::vector<int>* orderCols = nullptr;
    int id = 0;                  // the statement of the next batch
    int next = 0;                // the statement of the batches after the first

    // The request.
    bool continuing = false; // the same request again after a full answer
    bool readsAhead = false;
    bool terms = false;
    bool blobs = false;
    unsigned int bookmarkLen = 0;
    std::vector<keyBound> bounds;
    bool boundUpward = true;

    // How the rows come: fetched into m_directImage (direct) or through
    // the slots into m_image; taken back from the answer for the position
    // (fromAnswer); packed into the answer as they are fetched (packing).
    bool blobKeys = false;
    bool direct = false;
    bool fromAnswer = false;
    bool packing = false;
    bool keepable = false; // batches may go on past a full answer
    const std::vector<unsigned char>* image = nullptr;
    const std::vector<my_bool>* imageNulls = nullptr;
    unsigned int nb = 0; // null bytes of a record
    std::vector<blobHandle> handles;

    // How far it got.
    unsigned int batchCap = 0;
    unsigned int examined = 0;
    unsigned int rejected = 0;
    unsigned int batchRows = 0;
    short result = ST_END_OF_FILE;
    // A row examined since the position was last settled; where it went
    // into the answer whole, its place there (else NO_ROW: m_pos holds it).
    bool consumed = false;
    unsigned int posInAnswer = NO_ROW;

    // The batch being read.
    statement* s = nullptr;
    unsigned int limit = 0;
    unsigned int got = 0;
    bool handed = false;  // its columns go to directValue or directPack
    bool ended = false;   // its rows ran out
    bool stopped = false; // the read ends in it, with result
    bool kept = false;    // it stays open for the next call
};

short openTable::readRows(int op, void* data, unsigned int* datalen, void* key, unsigned short keylen, int keynum)
{
    rowRead r;
    short st = startRowRead(op, data, *datalen, keynum, r);
    if (st) return st;
    std::vector<unsigned char>& request = m_requestScratch;
    r.continuing = readGoesOn(op, data, *datalen, r, request);
    r.orderCols = r.physical ? &shape.identity : &m_orderCols[shape.keyIndex[keynum]];
    if (!r.physical) r.boundUpward = keyBounds(m_rq, *r.td, shape.keyIndex[keynum], r.backward, r.bounds);
    st = firstBatchAt(op, key, keylen, r);
    if (st) return st;
    beginRowAnswer(*datalen, r);
    if (!readBatches(r, st)) return st;
    m_blobReady = r.blobs;
    *datalen = m_an.length();
    if (r.result == ST_OK)
    {
        m_lastRequest.swap(request);
        m_readRun += m_an.rows();
    }
    return r.result;
}

// The checks of the call and its request, parsed into m_rq.
short openTable::startRowRead(int op, void* data, unsigned int len, int keynum, rowRead& r)
{
    short st = ensureStatements();
    if (st) return st;
    const tabledef* td = shape.td();
    if (!td) return ST_INVALID_OPERATION;
    r.td = td;
    r.keynum = keynum;
    r.data = data;
    r.backward = isBackward(op);
    r.physical = op == 38 || op == 39;
    r.k = r.physical ? nullptr : shape.key(keynum);
    if (!r.physical && !r.k) return ST_INVALID_KEYNUM;
    if (r.physical && shape.identity.empty()) return ST_INVALID_OPERATION;
    if (!data) return ST_DATA_BUFFER_SHORT;
    bool forward;
    st = parseRequest(op, data, len, forward);
    if (st) return st;
    if (m_rq.isKeyList() || m_rq.isPrepareRequest()) return EXT_STAT_BAD_REQUEST;
    // A filter prepared for one direction reads only in that one.
    if (m_rq.preparedId() && forward == r.backward) return ST_INVALID_OPERATION;
    return ST_OK;
}

// Whether the call goes on with the read of the last one: the same request
// again, behind the current record, after a full answer (from the kept
// batch, if there is one). One that differs only in the rows it asks for
// goes on with the same read: its kept batch stays. Any other read ends a
// kept batch and starts a run of its own. request takes the call's
// request (requestKey); the last one is forgotten until this one answers
// full.
bool openTable::readGoesOn(int op, const void* data, unsigned int len, const rowRead& r,
                           std::vector<unsigned char>& request)
{
    requestKey(data, len, request);
    const bool goesOn = op >= 36 && op <= 39 && !m_rq.includeCurrent() && request.size() == m_lastRequest.size();
    const bool continuing = goesOn && request == m_lastRequest;
    bool sameRead = continuing;
    if (goesOn && !continuing && m_rq.maxRowsAt() && m_rq.maxRowsAt() + 2 <= request.size())
    {
        const unsigned int at = m_rq.maxRowsAt();
        sameRead = memcmp(request.data(), m_lastRequest.data(), at) == 0 &&
                   memcmp(request.data() + at + 2, m_lastRequest.data() + at + 2, request.size() - at - 2) == 0;
    }
    if (m_kept.s && !(sameRead && m_kept.keynum == r.keynum && m_kept.backward == r.backward &&
                      m_kept.physical == r.physical))
        session->settle();
    if (!continuing) m_readRun = 0;
    m_lastRequest.clear();
    return continuing;
}

// The statement of the first batch (from the key of the call, or from the
// position, with or without the current record) and of those after it,
// with the first one's start in the slots.
short openTable::firstBatchAt(int op, void* key, unsigned short keylen, rowRead& r)
{
    const int base = r.physical ? 0 : GLOBAL_KINDS + shape.keyIndex[r.keynum] * KEY_KINDS;
    if (op == 72 || op == 73)
    {
        const short st = keyToImage(key, keylen, *r.k);
        if (st) return st;
        r.id = base + (op == 72 ? k_batchGe : k_batchLe);
    }
    else
    {
        if (!m_hasPos) return ST_INVALID_POSITIONING;
        const short st =
            imageToSlots(m_pos.data(), m_posNull.data(), m_cur, *r.orderCols, (unsigned int)m_pos.size(), -1);
        if (st) return st;
        const bool with = m_rq.includeCurrent();
        if (r.physical)
            r.id = r.backward ? (with ? k_stepBatchTo : k_stepBatchBefore)
                              : (with ? k_stepBatchFrom : k_stepBatchAfter);
        else
            r.id = base + (r.backward ? (with ? k_batchTo : k_batchBefore) : (with ? k_batchFrom : k_batchAfter));
    }
    r.next = r.physical ? (r.backward ? k_stepBatchBefore : k_stepBatchAfter)
                        : base + (r.backward ? k_batchBefore : k_batchAfter);
    return ST_OK;
}

// The answer begun in r.data (len bytes of room), and the way the rows
// come into it.
void openTable::beginRowAnswer(unsigned int len, rowRead& r)
{
    const tabledef* td = r.td;
    r.blobs = td->hasBlobField();
    r.bookmarkLen = m_rq.noBookmarks() ? 0 : m_bookmarkLen;
    m_an.begin(r.data, len, m_rq, *td, r.bookmarkLen);
    m_blobReady = false;
    if (r.blobs) m_blobs.begin(m_rq, *td);
    m_bookmarkBuf.resize(m_bookmarkLen ? m_bookmarkLen : 1);
    r.terms = !m_rq.conditions().empty();
    r.batchCap = r.terms ? BATCH_FIRST_MAX : BATCH_MAX;
    // A read that goes on with the same request, asking for fewer rows than
    // a request can hold, has no total limit (a read that stops at one asks
    // for all the rest of it, or for as many as a request holds): what it
    // reads ahead it asks for next. (The room is reckoned a little short, so
    // that no request of as many rows as the client's reckoning lets pass.)
    const unsigned int rowRoom = 2 + r.bookmarkLen + m_rq.maxRowDataLen() + 64;
    r.readsAhead =
        r.continuing && m_rq.maxRows() != 0xFFFF &&
        (unsigned long long)(m_rq.maxRows() + 1u) * rowRoom <= (unsigned long long)EXT_MAX_REQUEST_SERVER;
    // The position follows the rows examined: the row's image is swapped
    // into the position (its buffers take the next row), and the current
    // record is set once at the end. Blob key values come from the fetched
    // row, so a key over a blob takes the full step per row.
    r.blobKeys = m_blobKeys;
    // Rows fetched into the image (tables without blobs) are copied into
    // the position instead.
    // A read whose rows are watched (the record locks of a transaction)
    // takes every row through the slots, where the watcher reads them.
    r.direct = !r.blobs && !rowObserver && prepareDirectRows();
    r.image = r.direct ? &m_directImage : &m_image;
    r.imageNulls = r.direct ? &m_directNull : &m_readNulls;
    // A whole record that went into the answer is taken back from there
    // when the position is needed (the answer holds it as the image was).
    r.fromAnswer = r.direct && m_directNullBits && m_rq.wholeRecord() && !m_rq.countOnly();
    // Whole records of such tables are packed into the answer as they are
    // fetched (no second pass over the image); a row that fails the terms
    // is left where it was written, behind the answer's end.
    r.packing = r.fromAnswer && m_directPacks;
    // Rows nobody looks at before they go into the answer skip the image,
    // but for the fields the terms read.
    m_packOnly = r.packing && !r.bookmarkLen;
    if (m_packOnly && r.terms) markTermColumns();
    r.nb = td->nullByteCount;
    // Batches that go on past a full answer: rows fetched straight into
    // the answer, nobody watching them.
    r.keepable = r.direct && !rowObserver;
}

// The columns whose bytes or null bits the terms read (the bytes a term
// compares, at most the field's length for a value with a length prefix;
// the other field of a term that compares two).
void openTable::markTermColumns()
{
    auto mark = [&](unsigned int at, unsigned int n, int nullBit) {
        for (directColumn& d : m_directCols)
            if ((at < d.at + d.len && d.at < at + std::max(n, 1u)) || (nullBit >= 0 && d.nullBit == nullBit))
                d.inTerms = true;
    };
    for (const extendedRequest::condition& c : m_rq.conditions())
    {
        mark(c.left, std::max<unsigned int>(c.n, c.lenBytes + c.maxLen), c.nullBit);
        if (c.withField) mark(c.right, std::max<unsigned int>(c.n, c.rightLenBytes + c.rightMaxLen), -1);
    }
}

// The row just examined becomes the position (answerAt: where it went into
// the answer, or NO_ROW); the current record follows at settleRowPosition.
inline void openTable::rowExamined(rowRead& r, unsigned int answerAt)
{
    if (r.direct)
    {
        r.posInAnswer = r.fromAnswer ? answerAt : rowRead::NO_ROW;
        if (r.posInAnswer == rowRead::NO_ROW)
        {
            m_pos.assign(m_directImage.begin(), m_directImage.end());
            m_posNull.assign(m_directNull.begin(), m_directNull.end());
        }
        r.consumed = true;
        return;
    }
    if (r.blobKeys)
    {
        positionAtRow();
        return;
    }
    std::swap(m_image, m_pos);
    std::swap(m_readNulls, m_posNull);
    r.consumed = true;
}

// A packed record of a direct read (len bytes at record, its null bytes
// first) becomes the position.
void openTable::positionFromPacked(const unsigned char* record, unsigned int len)
{
    const tabledef* td = shape.td();
    const unsigned int nb = td->nullByteCount;
    m_pos.resize(td->recordLen);
    if (td->isVarFormat()) td->unPackTo((const char*)record, len > nb ? len - nb : 0, (char*)m_pos.data());
    else memcpy(m_pos.data(), record, td->recordLen);
    m_posNull.resize(m_directCols.size());
    for (size_t c = 0; c < m_directCols.size(); ++c)
        m_posNull[c] = m_directCols[c].nullBit >= 0 && isNullBitSet(m_pos.data(), (unsigned int)m_directCols[c].nullBit);
}

// The last row examined becomes the current record and the position.
void openTable::settleRowPosition(rowRead& r)
{
    if (!r.consumed) return;
    if (r.posInAnswer != rowRead::NO_ROW)
    {
        const unsigned char* row = (const unsigned char*)r.data + r.posInAnswer;
        positionFromPacked(row + 2 + r.bookmarkLen, (unsigned int)loadLE(row, 2));
        r.posInAnswer = rowRead::NO_ROW;
    }
    m_row = m_pos;
    m_rowNull = m_posNull;
    m_hasPos = true;
    m_posGone = false;
    r.consumed = false;
}

// The batches of the read, one after the other, until the answer is full,
// the read stops or the order ends. true: the read is done, its status in
// r.result; false: it failed with st.
bool openTable::readBatches(rowRead& r, short& st)
{
    if (m_an.isFull())
    {
        r.result = ST_OK;
        return true;
    }
    for (;;)
    {
        st = m_kept.s ? resumeKeptBatch(r) : executeBatch(r);
        if (st) return false;
        // Rows that go straight into the answer take the short way while
        // the answer has room for a whole record (examineRows takes the
        // rest).
        bool fetched = true;
        if (r.handed && m_packOnly) fetched = packRows(r, st);
        if (fetched && !r.ended && !r.stopped) fetched = examineRows(r, st);
        if (!fetched)
        {
            settleRowPosition(r);
            st = endBatch(r, st);
            return false;
        }
        if (r.kept)
        {
            settleRowPosition(r);
            keepBatch(*r.s, r.id, r.limit, r.got, r.batchCap, r.keynum, r.backward, r.physical);
            return true;
        }
        st = endBatch(r, ST_OK);
        settleRowPosition(r);
        if (st) return false;
        if (r.stopped)
        {
            // A batch that ended with a full answer of a read that went on
            // with the same request: the next batch starts now, as large as
            // in executeBatch, so that the server sends its rows while the
            // client files this answer.
            if (r.result == ST_OK && r.keepable && r.handed && r.got == r.limit && r.readsAhead)
                startNextBatch(r.next, *r.orderCols, m_rq.maxRows() + 2 * (m_readRun + m_an.rows()),
                               std::min(r.batchCap * 2, BATCH_MAX), r.keynum, r.backward, r.physical);
            return true;
        }
        if (r.got < r.limit) return true; // the end of the order
        r.batchCap = std::min(r.batchCap * 2, BATCH_MAX);
        // The next batch goes on after the last row examined.
        st = imageToSlots(m_pos.data(), m_posNull.data(), m_cur, *r.orderCols, (unsigned int)m_pos.size(), -1);
        if (st) return false;
        r.id = r.next;
    }
}

// The two ways to a batch: the kept batch's rows, where the last call
// stopped, or a new batch executed from the slots.
short openTable::resumeKeptBatch(rowRead& r)
{
    r.s = m_kept.s;
    r.id = m_kept.id;
    r.limit = m_kept.limit;
    r.got = m_kept.got;
    r.batchCap = m_kept.cap;
    r.batchRows = r.limit;
    r.ended = r.stopped = r.kept = false;
    m_kept = keptBatch();
    session->keptRead = nullptr;
    r.handed = startDirectRows(*r.s);
    if (!r.handed)
    {
        endRows(*r.s, ST_OK);
        endDirectRows(*r.s);
        return ST_INVALID_OPERATION;
    }
    return ST_OK;
}

short openTable::executeBatch(rowRead& r)
{
    // As many rows as the answer still takes; after a batch in which
    // rows were rejected, twice as many as the last batch. A read
    // that went on with the same request takes twice as many rows
    // again as it answered so far, for its next calls: the server
    // sends them while the client files this answer, and a read that
    // stops there throws away at most twice as many as it read.
    const unsigned int want = (unsigned int)(m_rq.maxRows() - m_an.rows());
    unsigned int limit = want;
    if (r.terms && r.batchRows) limit = std::max(limit, std::max(r.batchRows * 2, BATCH_MIN));
    if (r.readsAhead && r.keepable) limit = std::max(limit, want + 2 * m_readRun);
    r.s = stmt(r.id);
    limit = std::min(std::max(limit, 1u), r.batchCap);
    r.limit = limit;
    r.got = 0;
    r.ended = r.stopped = r.kept = false;
    r.batchRows = limit;
    m_scalars[0] = (long long)limit;
    short st = execute(*r.s);
    if (st) return st;
    // A table read into the image whose statement cannot hand its
    // columns over reads this batch through the slots.
    r.handed = r.direct && startDirectRows(*r.s);
    if (!r.handed)
    {
        st = bindRows(*r.s, nullptr);
        if (st) return endRows(*r.s, st);
    }
    return ST_OK;
}

short openTable::endBatch(rowRead& r, short st)
{
    st = endRows(*r.s, st);
    if (r.handed) endDirectRows(*r.s);
    return st;
}

// The rows of the batch, two ways. packRows is the short way of rows that
// go into the answer as they are fetched (m_packOnly): directPack writes
// each one into the answer's next whole record, and the fields the terms
// read into the image as well, where the row is tested. It stops where the
// answer has no room for a whole record (examineRows takes the rest), at
// the end of the batch (r.ended) or where the read stops (r.stopped, with
// r.result). examineRows takes each row into the image, tests it against
// the terms and puts it into the answer; it stops at the end of the batch,
// or where the read stops. Both are false when a fetch failed (st).
bool openTable::packRows(rowRead& r, short& st)
{
    statement& s = *r.s;
    const unsigned int nb = r.nb;
    const bool terms = r.terms;
    unsigned char* const image = m_directImage.data();
    const unsigned int recordLen = r.td->recordLen;
    extendedRequest::intRange range;
    const bool ranged = terms && m_rq.asIntRange(range, recordLen);
    // The counters stay in registers across the fetches.
    unsigned int got = r.got, examined = r.examined;
    bool fetched = true;
    for (;;)
    {
        unsigned char* const place = m_an.wholeRecordPlace();
        if (!place) break;
        m_packTo = place + nb;
        m_packPlace = place;
        if (nb)
        {
            memset(place, 0, nb);
            if (terms) memset(image, 0, nb);
        }
        const int f = mysql_stmt_fetch(s.st);
        const unsigned int packedLen = (unsigned int)(m_packTo - place);
        m_packTo = nullptr;
        if (f == MYSQL_NO_DATA)
        {
            r.ended = true;
            break;
        }
        if (f != 0)
        {
            st = status(mysql_stmt_errno(s.st));
            fetched = false;
            break;
        }
        ++got;
        ++examined;
        if (terms)
        {
            if (ranged ? !range.holds(image) : !m_rq.matches(image, recordLen))
            {
                r.got = got;
                r.examined = examined;
                if (rowRejected(r, place, packedLen))
                {
                    r.stopped = true;
                    return true;
                }
                continue;
            }
            r.rejected = 0;
            // The null bits of the fields the terms read are in the image.
            for (unsigned int i = 0; i < nb; ++i) place[i] |= image[i];
        }
        const unsigned int rowAt = m_an.length();
        m_an.commitWholeRecord(nullptr, packedLen);
        rowExamined(r, rowAt);
        if (m_an.isFull())
        {
            r.result = ST_OK;
            r.stopped = true;
            r.kept = r.keepable && got < r.limit;
            break;
        }
    }
    r.got = got;
    r.examined = examined;
    return fetched;
}

bool openTable::examineRows(rowRead& r, short& st)
{
    const tabledef* td = r.td;
    const std::vector<unsigned char>& image = *r.image;
    for (;;)
    {
        // place: the row packed into the answer as well, packedLen bytes.
        unsigned char* place = nullptr;
        unsigned int packedLen = 0;
        const int f = fetchExamined(r, place, packedLen, st);
        if (f < 0) return false;
        if (f == 0) return true;
        ++r.got;
        ++r.examined;
        if (!m_rq.matches(image.data(), td->recordLen))
        {
            if (rowRejected(r))
            {
                r.stopped = true;
                return true;
            }
            continue;
        }
        r.rejected = 0;
        if (!answerRow(r, place, packedLen))
        {
            r.result = ST_OK;
            r.stopped = true;
            return true;
        }
        if (m_an.isFull())
        {
            r.result = ST_OK;
            r.stopped = true;
            r.kept = r.keepable && r.handed && r.got < r.limit;
            return true;
        }
    }
}

// The batch's next row in the image of the read: handed columns through
// directValue (and where the read packs, into the answer's next whole
// record as well: place, packedLen), the others through the slots. 1: a
// row; 0: the batch has no more; -1: the fetch failed (st).
inline int openTable::fetchExamined(rowRead& r, unsigned char*& place, unsigned int& packedLen, short& st)
{
    statement& s = *r.s;
    const unsigned int nb = r.nb;
    if (!r.handed)
    {
        const int f = fetchRow(s, m_resBind.data(), 0, st);
        if (f <= 0) return f;
        rowImage(r.blobs);
        if (r.direct)
        {
            // The image of the slots becomes the read's own.
            std::copy(m_image.begin(), m_image.end(), m_directImage.begin());
            std::copy(m_readNulls.begin(), m_readNulls.begin() + (long)m_directNull.size(), m_directNull.begin());
            for (directColumn& d : m_directCols) d.dirty = d.len;
        }
        return 1;
    }
    if (m_packOnly)
    {
        // packRows found no room for a whole record: this row, and any
        // after it in this call, go through the image.
        m_packOnly = false;
        mysql_stmt_attr_set(s.st, STMT_ATTR_CB_RESULT, (const void*)&openTable::directValue);
    }
    if (nb) memset(m_directImage.data(), 0, nb);
    if (r.packing && (place = m_an.wholeRecordPlace()) != nullptr) m_packTo = place + nb;
    const int f = mysql_stmt_fetch(s.st);
    if (place)
    {
        packedLen = (unsigned int)(m_packTo - place);
        m_packTo = nullptr;
    }
    if (f == 0) return 1;
    if (f == MYSQL_NO_DATA) return 0;
    st = status(mysql_stmt_errno(s.st));
    return -1;
}

// A row that failed the terms; true: the read stops there (r.result), past
// a bound of the request, at its reject count, or at a pause.
bool openTable::rowRejected(rowRead& r, const unsigned char* packed, unsigned int packedLen)
{
    if (rowObserver) rowObserver(false);
    const bool past = !r.bounds.empty() && pastBound(r.bounds, r.image->data(), r.boundUpward);
    if (packed)
    {
        // Only the answer holds the whole row, where the next one goes.
        positionFromPacked(packed, packedLen);
        r.posInAnswer = rowRead::NO_ROW;
        r.consumed = true;
    }
    else
        rowExamined(r, rowRead::NO_ROW);
    if (past)
    {
        r.result = EXT_STAT_KEYS_ANSWERED;
        return true;
    }
    ++r.rejected;
    if (m_rq.reject() && r.rejected >= m_rq.reject())
    {
        r.result = EXT_STAT_REJECT_LIMIT;
        return true;
    }
    if (!m_rq.reject() && r.examined >= PAUSE_AFTER_ROWS)
    {
        r.result = EXT_STAT_REJECT_LIMIT;
        return true;
    }
    return false;
}

// A row that met the terms goes into the answer (where it was packed
// there already, place, only its null bytes and bookmark); false: the
// answer has no room for it.
inline bool openTable::answerRow(rowRead& r, unsigned char* place, unsigned int packedLen)
{
    const tabledef* td = r.td;
    const std::vector<unsigned char>& image = *r.image;
    if (r.bookmarkLen)
        imageToKey(shape.keys[m_bookmarkKey], m_bookmarkBuf.data(), (unsigned short)m_bookmarkLen, image,
                   *r.imageNulls);
    // The answer names no blob data of the engine's; the blob
    // answer takes the data of the rows that went in.
    if (r.blobs) takeBlobHandles(r.handles);
    const unsigned int rowAt = m_an.length();
    if (place)
    {
        if (r.nb) memcpy(place, image.data(), r.nb);
        m_an.commitWholeRecord(m_bookmarkBuf.data(), packedLen);
    }
    else if (!m_an.addRecord(m_bookmarkBuf.data(), image.data(), td->recordLen))
        return false;
    if (r.blobs)
    {
        putBlobHandles(r.handles);
        m_blobs.addRecord(m_image.data());
    }
    if (rowObserver) rowObserver(true);
    rowExamined(r, rowAt);
    return true;
}

void openTable::startNextBatch(int id, const std::vector<int>& orderCols, unsigned int limit, unsigned int cap,
                               int keynum, bool backward, bool physical)
{
    // Nothing is lost when this fails: the next call makes the batch itself.
    limit = std::min(std::max(limit, 1u), cap);
    if (imageToSlots(m_pos.data(), m_posNull.data(), m_cur, orderCols, (unsigned int)m_pos.size(), -1)) return;
    m_scalars[0] = (long long)limit;
    statement& s = *stmt(id);
    if (execute(s)) return;
    if (!startDirectRows(s))
    {
        endRows(s, ST_OK);
        return;
    }
    keepBatch(s, id, limit, 0, cap, keynum, backward, physical);
}

void openTable::keepBatch(statement& s, int id, unsigned int limit, unsigned int got, unsigned int cap, int keynum,
                          bool backward, bool physical)
{
    m_kept.s = &s;
    m_kept.id = id;
    m_kept.limit = limit;
    m_kept.got = got;
    m_kept.cap = cap;
    m_kept.keynum = keynum;
    m_kept.backward = backward;
    m_kept.physical = physical;
    session->keptRead = [this] { endKeptBatch(); };
}

void openTable::requestKey(const void* data, unsigned int len, std::vector<unsigned char>& key)
{
    // The length and flags word without the start mode, then the rest.
    key.clear();
    if (!data || len < 4) return;
    const unsigned char* p = (const unsigned char*)data;
    const uint32_t head = (uint32_t)loadLE(p, 4);
    const unsigned int n = std::min<unsigned int>(head & EXT_SRV_LENGTH_MASK, len);
    if (n < 4) return;
    const uint32_t word = head & ~EXT_SRV_INCLUDE_CURRENT;
    key.resize(n);
    storeLE(key.data(), 4, word);
    memcpy(key.data() + 4, p + 4, n - 4);
}

void openTable::endKeptBatch()
{
    if (!m_kept.s) return;
    statement& s = *m_kept.s;
    m_kept = keptBatch();
    if (session && session->keptRead) session->keptRead = nullptr;
    endRows(s, ST_OK);
    endDirectRows(s);
}

short openTable::keyIntValue(const unsigned char* key, size_t len, const keyModel& k, long long& v, my_bool& null)
{
    const int c = k.cols[0];
    const columnModel& cm = shape.cols[c];
    const tabledef* td = shape.td();
    const fielddef* fd = shape.recordFile || !td ? nullptr : &td->fieldDefs()[cm.field];
    // The segment as keyToImage reads it: an optional null byte, then the
    // field's bytes, zeros past the end of the value.
    if (fd && fd->len <= 8 && !fd->isBlob() && !fd->varLenByteForKey())
    {
        const unsigned int segSize = fd->keySegmentSize(true);
        unsigned char seg[16] = {};
        if (segSize <= sizeof(seg))
        {
            memcpy(seg, key, std::min<size_t>(len, segSize));
            const unsigned char* p = seg;
            null = 0;
            if (fd->isNullable())
            {
                null = *p && cm.nullable ? 1 : 0;
                ++p;
            }
            unsigned char field[8] = {};
            memcpy(field, p, std::min<unsigned int>(fd->maxKeylen(), fd->len));
            v = cm.kind == colKind::intSigned ? readValue64(ft_integer, fd->len, field)
                                              : (long long)loadLE(field, fd->len);
            return ST_OK;
        }
    }
    short st = keyToImage(key, (unsigned short)len, k);
    if (st) return st;
    v = m_cur[c].i;
    null = m_cur[c].isNull;
    return ST_OK;
}

// The records of the key values of the request (copies, value i at
// copyAt[i]) for a unique key of one integer column, by statements of
// keyValueInSql with the values written in as numbers: as many values a
// statement as the answer may still take (at least KEY_VALUE_LEAST, at
// most KEY_VALUE_MOST) and the text limit allows. The numbers are the
// engine's own, decoded from the key values: no text of the request goes
// into a statement. Null values find nothing and are not written.
short openTable::keyValueRead(statement& s, const keyModel& k, const unsigned char* copies,
                              const std::vector<size_t>& copyAt, unsigned int bookmarkLen, bool& full)
{
    const std::vector<extendedRequest::keyValue>& values = m_rq.keyValues();
    const int column = k.cols[0];
    const bool isUnsigned = isUnsignedKind(shape.cols[column].kind);
    sqlBuilder b(shape);
    keyValueInSql(b, k);
    // The text stays well inside the server's packet limit.
    const unsigned long long packet = session->maxPacket;
    const size_t textMost = std::min<size_t>(KEY_VALUE_TEXT_MOST, packet > 4096 ? (size_t)(packet - 1024) : 3072);
    const size_t count = values.size();
    size_t at = 0;
    while (at < count && !full)
    {
        const size_t most = std::min<size_t>(
            {(size_t)KEY_VALUE_MOST, std::max<size_t>(KEY_VALUE_LEAST, m_an.rowsLeft()), count - at});
        if (m_keyInts.size() < most)
        {
            m_keyInts.resize(most, 0);
            m_keyIntNull.resize(most, 1);
        }
        std::string& text = s.sql;
        text = b.text;
        size_t n = 0, listed = 0;
        for (; n < most; ++n)
        {
            const size_t i = at + n;
            short st = keyIntValue(copies + copyAt[i], copyAt[i + 1] - copyAt[i], k, m_keyInts[n], m_keyIntNull[n]);
            if (st) return st;
            // A key value with a null segment equals no record.
            if (values[i].isNull) m_keyIntNull[n] = 1;
            if (m_keyIntNull[n]) continue;
            char number[24];
            const std::to_chars_result r =
                isUnsigned ? std::to_chars(number, number + sizeof(number), (unsigned long long)m_keyInts[n])
                           : std::to_chars(number, number + sizeof(number), m_keyInts[n]);
            const size_t len = (size_t)(r.ptr - number);
            if (listed && text.size() + len + 3 > textMost) break;
            if (listed) text += ", ";
            text.append(number, len);
            ++listed;
        }
        at += n;
        if (!listed)
        {
            // Only null values: every one finds nothing.
            memset(m_bookmarkBuf.data(), 0, m_bookmarkBuf.size());
            for (size_t e = 0; e < n && !full; ++e) full = !m_an.addEmpty(m_bookmarkBuf.data());
            continue;
        }
        text += ")";
        // Each statement has a text of its own. A read kept open on the
        // connection ends first: nothing goes to the server before it.
        session->settle();
        if (s.st)
        {
            mysql_stmt_close(s.st);
            s.st = nullptr;
        }
        short st = execute(s);
        if (st) return st;
        st = keyValueRows(s, column, n, bookmarkLen, full);
        if (st) return st;
    }
    return ST_OK;
}

// The rows of a chunk found by keyValueInSql, put into the answer in the
// order of the chunk's n values of the key column (a value without a
// record, or a null one, gives an empty row).
short openTable::keyValueRows(statement& s, int column, size_t n, unsigned int bookmarkLen, bool& full)
{
    const tabledef* td = shape.td();
    short st = bindRows(s, nullptr);
    if (st) return endRows(s, st);
    // The rows side by side in one buffer each for images and nulls, found
    // by value in a sorted index: nothing is allocated per row.
    m_valueRows.clear();
    m_valueImages.clear();
    m_valueNulls.clear();
    size_t imageLen = 0, nullsLen = 0;
    for (;;)
    {
        const int r = fetchRow(s, m_resBind.data(), 0, st);
        if (r < 0) return endRows(s, st);
        if (r == 0) break;
        if (m_res[column].isNull) continue;
        rowImage(false);
        imageLen = m_image.size();
        nullsLen = m_readNulls.size();
        m_valueRows.emplace_back(m_res[column].i, (uint32_t)m_valueRows.size());
        m_valueImages.insert(m_valueImages.end(), m_image.begin(), m_image.end());
        m_valueNulls.insert(m_valueNulls.end(), m_readNulls.begin(), m_readNulls.end());
    }
    st = endRows(s, ST_OK);
    if (st) return st;
    std::sort(m_valueRows.begin(), m_valueRows.end());
    long last = -1;
    // Entries mostly come in ascending order (a join sends its values so):
    // the search goes on from the last one found.
    auto from = m_valueRows.begin();
    long long previous = 0;
    bool any = false;
    for (size_t e = 0; e < n; ++e)
    {
        auto it = m_valueRows.end();
        if (!m_keyIntNull[e])
        {
            const long long v = m_keyInts[e];
            if (!any || v < previous)
                from = std::lower_bound(m_valueRows.begin(), m_valueRows.end(), std::pair<long long, uint32_t>(v, 0));
            else
                while (from != m_valueRows.end() && from->first < v) ++from;
            previous = v;
            any = true;
            if (from != m_valueRows.end() && from->first == v) it = from;
        }
        if (it == m_valueRows.end())
        {
            memset(m_bookmarkBuf.data(), 0, m_bookmarkBuf.size());
            if (!m_an.addEmpty(m_bookmarkBuf.data()))
            {
                full = true;
                break;
            }
            continue;
        }
        const unsigned char* image = m_valueImages.data() + it->second * imageLen;
        if (bookmarkLen)
        {
            m_image.assign(image, image + imageLen);
            m_readNulls.assign(m_valueNulls.begin() + (long)(it->second * nullsLen),
                               m_valueNulls.begin() + (long)((it->second + 1) * nullsLen));
            imageToKey(shape.keys[m_bookmarkKey], m_bookmarkBuf.data(), (unsigned short)m_bookmarkLen, m_image,
                       m_readNulls);
        }
        if (!m_an.addRecord(m_bookmarkBuf.data(), image, td->recordLen))
        {
            full = true;
            break;
        }
        last = (long)it->second;
    }
    // The last row that went in is the position.
    if (last >= 0)
    {
        const unsigned char* image = m_valueImages.data() + (size_t)last * imageLen;
        m_image.assign(image, image + imageLen);
        m_readNulls.assign(m_valueNulls.begin() + (long)((size_t)last * nullsLen),
                           m_valueNulls.begin() + (long)((size_t)(last + 1) * nullsLen));
        positionAtRow();
    }
    return ST_OK;
}

short openTable::readKeyList(void* data, unsigned int* datalen, int keynum)
{
    short st = ensureStatements();
    if (st) return st;
    const tabledef* td = shape.td();
    if (!td) return ST_INVALID_OPERATION;
    if (!data) return ST_DATA_BUFFER_SHORT;
    bool forward;
    st = parseRequest(95, data, *datalen, forward);
    if (st) return st;
    if (!m_rq.isKeyList()) return EXT_STAT_BAD_REQUEST;
    int kindex;
    bool many;
    unsigned int segments;
    st = keyListKey(keynum, kindex, many, segments);
    if (st) return st;
    const keyModel& k = shape.keys[kindex];
    const unsigned int bookmarkLen = many ? 4 : (m_rq.noBookmarks() ? 0 : m_bookmarkLen);
    const bool blobs = td->hasBlobField();
    m_an.begin(data, *datalen, m_rq, *td, bookmarkLen);
    m_blobReady = false;
    if (blobs) m_blobs.begin(m_rq, *td);
    m_bookmarkBuf.resize(std::max(m_bookmarkLen, 4u));

    // A unique key of one integer column: the records of a chunk are found
    // by IN on the key, which the server answers from the index without a
    // derived table of the values, and go into the answer in list order
    // here.
    const colKind kcol = shape.cols[k.cols[0]].kind;
    const bool byValue = !many && k.unique && segments == 1 && k.cols.size() == 1 && !blobs &&
                         (kcol == colKind::intSigned || kcol == colKind::intUnsigned);
    statement& s = keyListStatement(k, kindex, segments, byValue);
    // The values are copied: the answer overwrites the request. One buffer
    // for all of them, value i at copyAt[i].
    const std::vector<extendedRequest::keyValue>& values = m_rq.keyValues();
    const size_t count = values.size();
    std::vector<size_t> copyAt(count + 1, 0);
    for (size_t i = 0; i < count; ++i) copyAt[i + 1] = copyAt[i] + values[i].len;
    std::vector<unsigned char> copies(copyAt[count] + 1);
    for (size_t i = 0; i < count; ++i)
        if (values[i].len) memcpy(copies.data() + copyAt[i], values[i].data, values[i].len);
    bool full = false;
    st = byValue ? keyValueRead(s, k, copies.data(), copyAt, bookmarkLen, full)
                 : keyListChunks(s, k, segments, many, copies.data(), copyAt, bookmarkLen, full);
    if (st) return st;
    // Rows that had no room are lost to this request: the answer is full.
    const short result = full ? ST_OK : EXT_STAT_KEYS_ANSWERED;
    m_blobReady = blobs;
    *datalen = m_an.length();
    return result;
}

// The key of a key list (kindex): the bookmark's for a list of bookmarks,
// else the current one; the segments its values cover, and whether a value
// may match several records (many): values of fewer segments than the key
// has, or of a key with duplicates. Every record is a row then, with the
// value's index in the request as bookmark field.
short openTable::keyListKey(int keynum, int& kindex, bool& many, unsigned int& segments)
{
    const tabledef* td = shape.td();
    if (m_rq.keysAreBookmarks())
    {
        if (!m_bookmarkLen) return ST_INVALID_OPERATION;
        kindex = m_bookmarkKey;
    }
    else
    {
        if (!shape.key(keynum)) return ST_INVALID_KEYNUM;
        kindex = shape.keyIndex[keynum];
    }
    const keyModel& k = shape.keys[kindex];
    const keydef& kd = td->keyDefs()[kindex];
    const std::vector<extendedRequest::keyValue>& values = m_rq.keyValues();
    many = false;
    segments = (unsigned int)k.cols.size();
    if (!m_rq.keysAreBookmarks())
    {
        many = (kd.segments[0].flags & SEG_DUPLICATES) != 0;
        // Every value of a request covers the same segments.
        for (size_t i = 0; i < values.size(); ++i)
        {
            const unsigned int n = keyValueSegments(*td, kd, values[i].len, true);
            if (n == 0 || (i && n != segments)) return EXT_STAT_BAD_REQUEST;
            segments = n;
        }
        if (segments != kd.segCount) many = true;
    }
    return ST_OK;
}

// The statement of a key list of key kindex and segments, made once: by
// value (keyValueRead writes its text each time), or keyListSql's with the
// parameters of a chunk.
openTable::statement& openTable::keyListStatement(const keyModel& k, int kindex, unsigned int segments, bool byValue)
{
    std::unique_ptr<statement>& listStmt =
        m_keyListStmts[byValue ? -1 - kindex : kindex * (MAX_KEY_SEGMENTS + 1) + (int)segments];
    const unsigned int chunk = KEY_LIST_CHUNK;
    if (!byValue && m_scalars.size() < chunk + 1)
    {
        m_scalars.resize(chunk + 1, 0);
        m_scalarNull.resize(chunk + 1, 0);
    }
    if (!byValue && m_listSlots.size() < chunk) m_listSlots.resize(chunk, std::vector<valueSlot>(shape.cols.size()));
    if (!listStmt)
    {
        listStmt.reset(new statement());
        listStmt->select = true;
        if (!byValue)
        {
            sqlBuilder b(shape);
            keyListSql(b, k, segments);
            listStmt->sql = b.text;
            listStmt->params = b.params;
            listStmt->binds.assign(listStmt->params.size(), MYSQL_BIND());
        }
    }
    return *listStmt;
}

// The records of the key values (copies, value i at copyAt[i]) by
// keyListSql's statement s, KEY_LIST_CHUNK values a statement, until the
// answer is full.
short openTable::keyListChunks(statement& s, const keyModel& k, unsigned int segments, bool many,
                               const unsigned char* copies, const std::vector<size_t>& copyAt,
                               unsigned int bookmarkLen, bool& full)
{
    const size_t count = copyAt.size() - 1;
    const unsigned int chunk = KEY_LIST_CHUNK;
    std::vector<blobHandle> handles;
    for (size_t at = 0; at < count && !full; at += chunk)
    {
        short st = keyChunkToSlots(k, segments, copies, copyAt, at);
        if (st) return st;
        st = execute(s);
        if (st) return st;
        st = keyChunkRows(s, many, bookmarkLen, handles, full);
        if (st) return st;
    }
    return ST_OK;
}

// The entry numbers and key values of the chunk from value at into the
// parameter slots of keyListSql's statement; entries past the values are
// null.
short openTable::keyChunkToSlots(const keyModel& k, unsigned int segments, const unsigned char* copies,
                                 const std::vector<size_t>& copyAt, size_t at)
{
    const std::vector<extendedRequest::keyValue>& values = m_rq.keyValues();
    const size_t count = copyAt.size() - 1;
    const unsigned int chunk = KEY_LIST_CHUNK;
    const size_t n = std::min<size_t>(chunk, count - at);
    for (unsigned int e = 0; e < chunk; ++e)
    {
        m_scalars[e + 1] = (long long)(at + e);
        m_scalarNull[e + 1] = e >= n;
        std::vector<valueSlot>& slots = m_listSlots[e];
        if (e >= n)
        {
            for (unsigned int i = 0; i < segments; ++i) slots[k.cols[i]].isNull = 1;
            continue;
        }
        short st = keyToImage(copies + copyAt[at + e], (unsigned short)(copyAt[at + e + 1] - copyAt[at + e]), k);
        if (st) return st;
        for (unsigned int i = 0; i < segments; ++i)
        {
            const int c = k.cols[i];
            // The slot keeps its own copy of the bytes (the key image
            // is the next value's).
            valueSlot& to = slots[c];
            const valueSlot& from = m_cur[c];
            to.i = from.i;
            to.d = from.d;
            to.f = from.f;
            to.t = from.t;
            memcpy(to.text, from.text, sizeof(to.text));
            to.len = from.len;
            to.isNull = from.isNull;
            if (from.ptr && from.len) to.buf.assign((const unsigned char*)from.ptr, (const unsigned char*)from.ptr + from.len);
            else to.buf.clear();
            to.ptr = to.buf.data();
        }
        // A key value with a null segment equals no record.
        if (values[at + e].isNull)
            for (unsigned int i = 0; i < segments; ++i) slots[k.cols[i]].isNull = 1;
    }
    return ST_OK;
}

// The rows of an executed chunk into the answer: an empty row for a value
// without a record, else the record (many: with the entry number as its
// bookmark). full: the answer had no room for a row.
short openTable::keyChunkRows(statement& s, bool many, unsigned int bookmarkLen, std::vector<blobHandle>& handles,
                              bool& full)
{
    const tabledef* td = shape.td();
    const bool blobs = td->hasBlobField();
    // Entry number, found, then the table's columns.
    pointResults();
    m_listBind.resize(m_resBind.size() + 2);
    memset(m_listBind.data(), 0, 2 * sizeof(MYSQL_BIND));
    m_listBind[0].buffer_type = MYSQL_TYPE_LONGLONG;
    m_listBind[0].buffer = &m_listEntry;
    m_listBind[0].is_null = &m_listEntryNull;
    m_listBind[1].buffer_type = MYSQL_TYPE_LONGLONG;
    m_listBind[1].buffer = &m_listHit;
    memcpy(m_listBind.data() + 2, m_resBind.data(), m_resBind.size() * sizeof(MYSQL_BIND));
    s.resultsBound = nullptr;
    if (mysql_stmt_bind_result(s.st, m_listBind.data())) return endRows(s, status(mysql_stmt_errno(s.st)));
    short st = ST_OK;
    for (;;)
    {
        int r = fetchRow(s, m_listBind.data(), 2, st);
        if (r < 0) return endRows(s, st);
        if (r == 0) break;
        if (m_listEntryNull) continue; // an entry of no value
        const uint32_t index = (uint32_t)m_listEntry;
        if (!m_listHit)
        {
            if (many) storeLE(m_bookmarkBuf.data(), 4, index);
            else memset(m_bookmarkBuf.data(), 0, m_bookmarkBuf.size());
            if (!m_an.addEmpty(m_bookmarkBuf.data()))
            {
                full = true;
                break;
            }
            continue;
        }
        rowImage(blobs);
        if (many)
            storeLE(m_bookmarkBuf.data(), 4, index);
        else if (bookmarkLen)
            imageToKey(shape.keys[m_bookmarkKey], m_bookmarkBuf.data(), (unsigned short)m_bookmarkLen, m_image,
                       m_readNulls);
        if (blobs) takeBlobHandles(handles);
        if (!m_an.addRecord(m_bookmarkBuf.data(), m_image.data(), td->recordLen))
        {
            full = true;
            break;
        }
        if (blobs)
        {
            putBlobHandles(handles);
            m_blobs.addRecord(m_image.data());
        }
        positionAtRow();
    }
    return endRows(s, ST_OK);
}

} // namespace qmwire
