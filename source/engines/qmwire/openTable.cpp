#include "openTable.h"
#include "tableStatements.h"

#include <zelk/db/protocol/vrel/dateTime.h>
#include <zelk/db/protocol/vrel/engineInterface.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/db/protocol/vrel/recordLayout.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>
#include <zelk/rtl/calendar.h>


#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

namespace qmwire
{

using namespace zelk::db::protocol::vrel;

namespace
{

const int JULIAN_1970_01_01 = 2440588;
// A client's bookmark holds at most this many bytes of position data.
const unsigned int BOOKMARK_SIZE_LIMIT = 112;
// Records per statement of a multi-record insert.
const unsigned int INSERT_CHUNK_ROWS = 100;
const unsigned int POW10[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

/* ----- time values -------------------------------------------------------------------- */

void secondsToTime(unsigned long long secs, unsigned int micro, MYSQL_TIME& t)
{
    memset(&t, 0, sizeof(t));
    t.time_type = MYSQL_TIMESTAMP_DATETIME;
    if (secs == 0 && micro == 0) return;
    long long days = (long long)(secs / 86400);
    unsigned int rest = (unsigned int)(secs % 86400);
    int y, m, d;
    zelk::rtl::julianDayToDate((int)(days + JULIAN_1970_01_01), y, m, d);
    t.year = (unsigned int)y;
    t.month = (unsigned int)m;
    t.day = (unsigned int)d;
    t.hour = rest / 3600;
    t.minute = rest / 60 % 60;
    t.second = rest % 60;
    t.second_part = micro;
}

unsigned long long timeToSeconds(const MYSQL_TIME& t)
{
    if (t.year == 0 && t.month == 0 && t.day == 0) return 0;
    long long days = zelk::rtl::julianDayNumber((int)t.year, (int)t.month, (int)t.day) - JULIAN_1970_01_01;
    if (days < 0) return 0;
    return (unsigned long long)days * 86400 + t.hour * 3600ull + t.minute * 60ull + t.second;
}

bool legacyTime(const fielddef& fd) { return (fd.options & FD_OPT_LEGACY_TIME) != 0; }
bool mariaTime(const fielddef& fd) { return (fd.options & FD_OPT_MARIADB_TIME) != 0; }
unsigned int fracDigits(const fielddef& fd) { return legacyTime(fd) ? 0 : std::min<unsigned int>(fd.decimals, 6); }

// The time of day of a time or date-time value with d fraction digits.
template <class V> void clockToTime(const V& x, int d, MYSQL_TIME& t)
{
    t.hour = (unsigned int)x.hour();
    t.minute = (unsigned int)x.minute();
    t.second = (unsigned int)x.second();
    t.second_part = x.fraction() * POW10[6 - d];
}

// A time value of an image as MYSQL_TIME.
void imageToTime(const fielddef& fd, colKind kind, const unsigned char* p, MYSQL_TIME& t)
{
    memset(&t, 0, sizeof(t));
    const int d = (int)fracDigits(fd);
    const bool nf = !legacyTime(fd);
    long long v = readValue64(fd.type, fd.len, p);
    switch (kind)
    {
    case colKind::date:
    {
        t.time_type = MYSQL_TIMESTAMP_DATE;
        myDate x;
        x.setValue((int)v);
        t.year = (unsigned int)x.year();
        t.month = (unsigned int)x.month();
        t.day = (unsigned int)x.day();
        break;
    }
    case colKind::time:
    {
        t.time_type = MYSQL_TIMESTAMP_TIME;
        maTime ma(d, nf);
        myTime my(d, nf);
        myTime& x = mariaTime(fd) ? (myTime&)ma : my;
        x.setValue(v);
        clockToTime(x, d, t);
        break;
    }
    case colKind::dateTime:
    {
        t.time_type = MYSQL_TIMESTAMP_DATETIME;
        maDateTime ma(d, nf);
        myDateTime my(d, nf);
        myDateTime& x = mariaTime(fd) ? (myDateTime&)ma : my;
        x.setValue(v);
        t.year = (unsigned int)x.year();
        t.month = (unsigned int)x.month();
        t.day = (unsigned int)x.day();
        clockToTime(x, d, t);
        break;
    }
    default:
    {
        maTimeStamp ma(d, nf);
        myTimeStamp my(d, nf);
        myTimeStamp& x = mariaTime(fd) ? (myTimeStamp&)ma : my;
        x.setValue(v);
        secondsToTime(x.seconds(), x.fraction() * POW10[6 - d], t);
        t.time_type = MYSQL_TIMESTAMP_DATETIME;
        break;
    }
    }
}

void timeToImage(const fielddef& fd, colKind kind, const MYSQL_TIME& t, unsigned char* p)
{
    const int d = (int)fracDigits(fd);
    const bool nf = !legacyTime(fd);
    const unsigned int frac = (unsigned int)(t.second_part / POW10[6 - d]);
    long long v = 0;
    switch (kind)
    {
    case colKind::date:
    {
        myDate x;
        x.setValue((int)((t.year << 16) | (t.month << 8) | t.day), true);
        v = x.getValue();
        break;
    }
    case colKind::time:
    {
        maTime ma(d, nf);
        myTime my(d, nf);
        myTime& x = mariaTime(fd) ? (myTime&)ma : my;
        x.setParts((int)(t.day * 24 + t.hour), (int)t.minute, (int)t.second, frac);
        v = x.getValue();
        break;
    }
    case colKind::dateTime:
    {
        maDateTime ma(d, nf);
        myDateTime my(d, nf);
        myDateTime& x = mariaTime(fd) ? (myDateTime&)ma : my;
        x.setParts((int)t.year, (int)t.month, (int)t.day, (int)t.hour, (int)t.minute, (int)t.second, frac);
        v = x.getValue();
        break;
    }
    default:
    {
        maTimeStamp ma(d, nf);
        myTimeStamp my(d, nf);
        myTimeStamp& x = mariaTime(fd) ? (myTimeStamp&)ma : my;
        unsigned long long secs = timeToSeconds(t);
        x.setParts((unsigned int)secs, secs ? frac : 0);
        v = x.getValue();
        break;
    }
    }
    storeValue64(fd.type, fd.len, p, v);
}

/* ----- bytes of text columns ------------------------------------------------------- */

// The length of text without its trailing pad characters (blanks and
// zeros, in units of the pad's size).
unsigned int trimmedLength(const unsigned char* p, unsigned int n, const std::string& pad)
{
    const unsigned int u = (unsigned int)std::max<size_t>(pad.size(), 1);
    n -= n % u;
    while (n >= u)
    {
        const unsigned char* c = p + n - u;
        bool blank = memcmp(c, pad.data(), u) == 0;
        bool zero = true;
        for (unsigned int i = 0; i < u; ++i)
            if (c[i]) zero = false;
        if (!blank && !zero) break;
        n -= u;
    }
    return n;
}

} // namespace

/* ----- statements ---------------------------------------------------------------------- */

openTable::openTable() {}
openTable::~openTable() { releaseStatements(); }

void openTable::attach(std::shared_ptr<serverSession> s, tableShape&& sh, const openOptions& opt)
{
    session = std::move(s);
    shape = std::move(sh);
    options = opt;
    size_t n = shape.cols.size();
    m_new.assign(n, valueSlot());
    m_cur.assign(n, valueSlot());
    m_res.assign(n, valueSlot());
    m_resBind.assign(n, MYSQL_BIND());
    m_posNull.assign(n, 0);
    m_rowNull.assign(n, 0);
    m_keyNull.assign(n, 0);
    m_blobCols.clear();
    for (size_t c = 0; c < n; ++c)
    {
        const columnModel& cm = shape.cols[c];
        valueSlot& r = m_res[c];
        MYSQL_BIND& b = m_resBind[c];
        memset(&b, 0, sizeof(b));
        b.is_null = &r.isNull;
        b.error = &r.error;
        b.length = &r.len;
        unsigned int flen = 0;
        if (shape.td() && cm.field >= 0) flen = shape.td()->fieldDefs()[cm.field].len;
        switch (cm.kind)
        {
        case colKind::floatSingle:
            b.buffer_type = MYSQL_TYPE_FLOAT;
            b.buffer = &r.f;
            break;
        case colKind::floatDouble:
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &r.d;
            break;
        case colKind::decimal:
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = r.text;
            b.buffer_length = sizeof(r.text) - 1;
            break;
        case colKind::date: b.buffer_type = MYSQL_TYPE_DATE; b.buffer = &r.t; break;
        case colKind::time: b.buffer_type = MYSQL_TYPE_TIME; b.buffer = &r.t; break;
        case colKind::dateTime: b.buffer_type = MYSQL_TYPE_DATETIME; b.buffer = &r.t; break;
        case colKind::timeStamp: b.buffer_type = MYSQL_TYPE_TIMESTAMP; b.buffer = &r.t; break;
        case colKind::segment:
            if (cm.segType != ft_string)
            {
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &r.i;
                break;
            }
            r.buf.assign(std::max(1u, cm.length), 0);
            b.buffer_type = MYSQL_TYPE_BLOB;
            break;
        case colKind::fixedBinary:
        case colKind::fixedChar:
        case colKind::varBytes:
            r.buf.assign(std::max(1u, flen), 0);
            b.buffer_type = MYSQL_TYPE_BLOB;
            break;
        case colKind::blob:
        case colKind::record:
            r.buf.assign(cm.kind == colKind::record ? 4096 : 1024, 0);
            b.buffer_type = MYSQL_TYPE_BLOB;
            if (cm.kind == colKind::blob) m_blobCols.push_back((int)c);
            break;
        default:
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &r.i;
            b.is_unsigned = isUnsignedKind(cm.kind);
            break;
        }
    }
    m_allCols.resize(n);
    for (size_t c = 0; c < n; ++c) m_allCols[c] = (int)c;
    m_stampCols.clear();
    for (size_t c = 0; c < n && !shape.recordFile; ++c)
        if (shape.cols[c].onUpdateNow) m_stampCols.push_back((int)c);
    m_orderCols.assign(shape.keys.size(), std::vector<int>());
    for (size_t k = 0; k < shape.keys.size(); ++k)
        for (const element& e : keyOrder(shape, shape.keys[k], true)) m_orderCols[k].push_back(e.col);
    m_blobKeys = false;
    for (const keyModel& km : shape.keys)
        for (int c : km.cols)
            if (shape.cols[c].kind == colKind::blob) m_blobKeys = true;
    m_bookmarkKey = -1;
    m_bookmarkLen = 0;
    for (size_t k = 0; k < shape.keys.size() && shape.uniqueIdentity; ++k)
    {
        const keyModel& km = shape.keys[k];
        if (!km.unique || km.cols != shape.identity) continue;
        unsigned int len = 0;
        for (int c : km.cols)
            len += shape.recordFile ? shape.cols[c].length
                                    : shape.td()->fieldDefs()[shape.cols[c].field].keySegmentSize(true);
        if (len == 0 || len > BOOKMARK_SIZE_LIMIT) break;
        m_bookmarkKey = (int)k;
        m_bookmarkLen = len;
        break;
    }
    m_readNulls.assign(n, 0);
    m_image.assign(shape.recordLen(), 0);
    m_pos.assign(shape.recordLen(), 0);
    m_row = m_pos;
    m_hasPos = false;
    m_posGone = false;
}

void openTable::releaseStatements()
{
    m_stmts.clear();
    m_insertStmts.clear();
    m_keyListStmts.clear();
}

void openTable::reshape(tableShape&& sh)
{
    std::vector<unsigned char> pos = m_pos, row = m_row;
    std::vector<my_bool> posNull = m_posNull, rowNull = m_rowNull;
    std::vector<valueSlot> cur = m_cur;
    const bool hasPos = m_hasPos, gone = m_posGone;
    releaseStatements();
    attach(session, std::move(sh), options);
    if (pos.size() != m_pos.size() || posNull.size() != m_posNull.size()) return;
    m_pos = pos;
    m_row = row;
    m_posNull = posNull;
    m_rowNull = rowNull;
    m_cur = cur;
    m_hasPos = hasPos;
    m_posGone = gone;
}

short openTable::status(unsigned int err) { return session->statusOf(err, errDml); }

bool openTable::writeAllowed() const { return !options.readOnly; }

short openTable::ensureStatements()
{
    if (!session->alive()) return session->deadStatus();
    if (m_epoch != session->epoch())
    {
        releaseStatements();
        m_epoch = session->epoch();
    }
    return ST_OK;
}

/* ----- SQL of the statements ------------------------------------------------------------- */

openTable::statement* openTable::stmt(int id)
{
    if ((size_t)id >= m_stmts.size()) m_stmts.resize(id + 1);
    if (m_stmts[id]) return m_stmts[id].get();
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
                b.text += c ? ", ?" : "?";
                b.p(setNew, (int)c);
            }
            b.text += ")";
            break;
        case k_updateCur:
        case k_updateCurStamp:
            b.text = "UPDATE " + quoteName(shape.db, shape.table);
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
            b.text += id == k_lockExclusive ? " FOR UPDATE NOWAIT" : " LOCK IN SHARE MODE NOWAIT";
            s->select = true;
            break;
        case k_lockGapShared:
        {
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
            b.batch(identityOrder(shape), id == k_stepBatchTo || id == k_stepBatchBefore,
                    id == k_stepBatchFrom || id == k_stepBatchTo);
            s->select = true;
            break;
        default:
        {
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
            bool backward = kind == k_lt || kind == k_le || kind == k_last || kind == k_prev;
            switch (kind)
            {
            case k_eq:
                b.text += " WHERE ";
                for (size_t i = 0; i < k.cols.size(); ++i)
                {
                    if (i) b.text += " AND ";
                    b.eq(k.cols[i], setCur);
                }
                break;
            case k_gt: b.expanded(keyOnly, false, false, setCur); break;
            case k_ge: b.expanded(keyOnly, false, true, setCur); break;
            case k_lt: b.expanded(keyOnly, true, false, setCur); break;
            case k_le: b.expanded(keyOnly, true, true, setCur); break;
            case k_next: b.expanded(order, false, false, setCur); break;
            case k_prev: b.expanded(order, true, false, setCur); break;
            default: break;
            }
            b.orderBy(order, backward);
            break;
        }
        }
    }
    s->sql = b.text;
    s->params = b.params;
    s->binds.assign(s->params.size(), MYSQL_BIND());
    m_stmts[id] = std::move(s);
    return m_stmts[id].get();
}

short openTable::prepare(statement& s)
{
    if (s.st) return ST_OK;
    s.st = mysql_stmt_init(session->conn());
    if (!s.st) return session->errorStatus();
    if (mysql_stmt_prepare(s.st, s.sql.data(), (unsigned long)s.sql.size()))
    {
        short st = status(mysql_stmt_errno(s.st));
        mysql_stmt_close(s.st);
        s.st = nullptr;
        return st;
    }
    return ST_OK;
}

short openTable::execute(statement& s)
{
    for (int attempt = 0;; ++attempt)
    {
        short st = prepare(s);
        if (st) return st;
        // Point the parameters at their values.
        for (size_t i = 0; i < s.params.size(); ++i)
        {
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
                m_lockNameLen = (unsigned long)m_lockName.size();
                b.buffer_type = MYSQL_TYPE_BLOB;
                b.buffer = (void*)m_lockName.data();
                b.buffer_length = m_lockNameLen;
                b.length = &m_lockNameLen;
                continue;
            }
            const columnModel& cm = shape.cols[pm.col];
            valueSlot& v = pm.set == setNew ? m_new[pm.col] : pm.set == setCur ? m_cur[pm.col] : m_listSlots[pm.entry][pm.col];
            b.is_null = &v.isNull;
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
                    b.is_unsigned = isUnsignedKind(cm.kind) ||
                                    (cm.kind == colKind::segment &&
                                     (cm.segType == ft_uinteger || cm.segType == ft_autoIncUnsigned));
                }
                break;
            }
        }
        if (!s.binds.empty() && mysql_stmt_bind_param(s.st, s.binds.data()))
            return status(mysql_stmt_errno(s.st));
        if (mysql_stmt_execute(s.st))
        {
            unsigned int err = mysql_stmt_errno(s.st);
            // A table changed under a prepared statement: prepare again once.
            if ((err == 1615 || err == 2057) && attempt == 0)
            {
                mysql_stmt_close(s.st);
                s.st = nullptr;
                continue;
            }
            return status(err);
        }
        return ST_OK;
    }
}

void openTable::pointResults()
{
    for (size_t c = 0; c < m_res.size(); ++c)
        if (bytesColumn(shape.cols[c]))
        {
            m_resBind[c].buffer = m_res[c].buf.data();
            m_resBind[c].buffer_length = m_res[c].buf.size();
        }
}

short openTable::bindRows(statement& s, MYSQL_BIND* rb)
{
    pointResults();
    if (mysql_stmt_bind_result(s.st, rb ? rb : m_resBind.data())) return status(mysql_stmt_errno(s.st));
    return ST_OK;
}

int openTable::fetchRow(statement& s, MYSQL_BIND* bound, unsigned int firstCol, short& st)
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

short openTable::endRows(statement& s, short st)
{
    // What is left of the result is read and thrown away.
    if (!st && mysql_stmt_errno(s.st)) st = status(mysql_stmt_errno(s.st));
    mysql_stmt_free_result(s.st);
    return st;
}

short openTable::run(statement& s, bool, bool& found)
{
    found = false;
    short st = execute(s);
    if (st || !s.select) return st;
    MYSQL_BIND countBind[2];
    unsigned long long count[2] = {};
    MYSQL_BIND* rb = nullptr;
    if (s.countOnly)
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
    st = bindRows(s, rb);
    if (st) return endRows(s, st);
    int r = fetchRow(s, nullptr, 0, st);
    if (r < 0) return endRows(s, st);
    if (r > 0)
    {
        found = true;
        if (rb)
        {
            m_counts[0] = count[0];
            m_counts[1] = count[1];
        }
        // Read to the end of the result (LIMIT 1: no more rows).
        while (mysql_stmt_fetch(s.st) == 0) {}
    }
    return endRows(s, ST_OK);
}

/* ----- images and values ----------------------------------------------------------------- */

short openTable::takeImage(const void* data, unsigned int datalen)
{
    if (shape.recordFile)
    {
        if (!data) return ST_DATA_BUFFER_SHORT;
        m_image.assign((const unsigned char*)data, (const unsigned char*)data + datalen);
        return ST_OK;
    }
    const tabledef* td = shape.td();
    unsigned int rl = td->recordLen;
    m_image.resize(rl);
    std::fill(m_image.begin(), m_image.end(), 0);
    if (!data) return ST_DATA_BUFFER_SHORT;
    if (td->isVarFormat())
    {
        if (datalen < td->nullByteCount || datalen > rl) return ST_DATA_BUFFER_SHORT;
        memcpy(m_image.data(), data, datalen);
        if (!td->unPack((char*)m_image.data(), datalen - td->nullByteCount)) return ST_DATA_BUFFER_SHORT;
    }
    else
        memcpy(m_image.data(), data, std::min(datalen, rl));
    return ST_OK;
}

short openTable::imageToSlots(const unsigned char* image, const my_bool* nulls,
                              std::vector<valueSlot>& set, const std::vector<int>& cols,
                              unsigned int imageLen, int blobRow)
{
    const tabledef* td = shape.td();
    for (int c : cols)
    {
        const columnModel& cm = shape.cols[c];
        valueSlot& v = set[c];
        v.isNull = 0;
        if (shape.recordFile)
        {
            if (cm.kind == colKind::record)
            {
                v.ptr = image;
                v.len = imageLen;
                continue;
            }
            // A segment: its bytes of the record (zeros past a short record).
            unsigned char seg[256] = {};
            if (cm.offset < imageLen)
                memcpy(seg, image + cm.offset, std::min<unsigned int>(cm.length, imageLen - cm.offset));
            if (cm.segType == ft_string)
            {
                v.ptr = image + std::min(cm.offset, imageLen);
                v.len = cm.offset + cm.length <= imageLen ? cm.length : 0;
                if (v.len == 0)
                {
                    v.buf.assign(seg, seg + cm.length);
                    v.ptr = v.buf.data();
                    v.len = cm.length;
                }
            }
            else
                v.i = readValue64(cm.segType == ft_uinteger || cm.segType == ft_autoIncUnsigned ? ft_uinteger : ft_integer,
                                  (unsigned short)cm.length, seg);
            continue;
        }
        const fielddef& fd = td->fieldDefs()[cm.field];
        const unsigned char* p = fieldImage(image, fd);
        bool isNull = nulls ? nulls[c] != 0 : (options.mysqlNullMode && isFieldNull(image, fd));
        if (isNull && cm.nullable)
        {
            v.isNull = 1;
            continue;
        }
        switch (cm.kind)
        {
        case colKind::intSigned: v.i = readValue64(ft_integer, fd.len, p); break;
        case colKind::intUnsigned:
        case colKind::enumIndex:
        case colKind::setBits: v.i = (long long)loadLE(p, std::min<unsigned int>(fd.len, 8)); break;
        case colKind::bitValue:
            v.i = (long long)bitFieldByteOrder(fd.len, loadLE(p, std::min<unsigned int>(fd.len, 8)));
            break;
        case colKind::floatSingle: memcpy(&v.f, p, 4); break;
        case colKind::floatDouble: memcpy(&v.d, p, 8); break;
        case colKind::decimal:
        {
            decimalCodec dc;
            dc.init(fd.decimalDigits, fd.decimals);
            dc.readStored(p);
            v.len = dc.toString(v.text);
            break;
        }
        case colKind::year: v.i = p[0] ? 1900 + p[0] : 0; break;
        case colKind::date:
        case colKind::time:
        case colKind::dateTime:
        case colKind::timeStamp: imageToTime(fd, cm.kind, p, v.t); break;
        case colKind::fixedBinary:
            v.ptr = p;
            v.len = fd.len;
            break;
        case colKind::fixedChar:
            v.ptr = p;
            v.len = trimmedLength(p, fd.len, cm.pad);
            break;
        case colKind::varBytes:
        {
            unsigned int pre = fd.varLenBytes();
            unsigned int n = (unsigned int)loadLE(p, pre);
            v.ptr = p + pre;
            v.len = std::min(n, (unsigned int)fd.len - pre);
            break;
        }
        case colKind::blob:
        {
            v.ptr = nullptr;
            v.len = 0;
            if (&set == &m_cur)
            {
                // Key values of blob segments travel in m_res buffers of
                // the current record (see keyToImage / read).
                v.ptr = v.buf.data();
                v.len = (unsigned long)v.buf.size();
                break;
            }
            if (blobRow >= 0 && (size_t)blobRow < m_blobRows.size())
                for (const pendingBlob& pb : m_blobRows[blobRow])
                    if (pb.field == cm.field)
                    {
                        v.ptr = pb.data;
                        v.len = pb.len;
                    }
            // The image's length and the data sent for the field agree, or
            // the record is refused: nothing is written short.
            unsigned int lenBytes = fd.blobLenBytes();
            unsigned int given = lenBytes ? (unsigned int)loadLE(p, lenBytes) : 0;
            if (given != v.len) return ST_DATA_BUFFER_SHORT;
            break;
        }
        default: break;
        }
    }
    return ST_OK;
}

void openTable::slotsToImage(std::vector<unsigned char>& image, std::vector<my_bool>& nulls)
{
    if (shape.recordFile)
    {
        for (size_t c = 0; c < shape.cols.size(); ++c)
            if (shape.cols[c].kind == colKind::record)
                image.assign(m_res[c].buf.data(), m_res[c].buf.data() + (m_res[c].isNull ? 0 : m_res[c].len));
        return;
    }
    const tabledef* td = shape.td();
    if (image.size() != td->recordLen) image.assign(td->recordLen, 0);
    // Every field is written whole below (a null one as zeros), so only
    // the null bytes start from zero.
    memset(image.data(), 0, td->nullByteCount);
    const fielddef* fds = td->fieldDefs();
    for (size_t c = 0; c < shape.cols.size(); ++c)
    {
        const columnModel& cm = shape.cols[c];
        const fielddef& fd = fds[cm.field];
        unsigned char* p = fieldImage(image.data(), fd);
        valueSlot& v = m_res[c];
        nulls[c] = v.isNull;
        if (v.isNull)
        {
            memset(p, 0, fd.len);
            setFieldNull(image.data(), fd, true);
            continue;
        }
        switch (cm.kind)
        {
        case colKind::intSigned:
        case colKind::intUnsigned:
        case colKind::enumIndex:
        case colKind::setBits:
            if (fd.len == 4)
            {
                const uint32_t x = (uint32_t)v.i;
                memcpy(p, &x, 4);
            }
            else if (fd.len >= 8)
            {
                memcpy(p, &v.i, 8);
                if (fd.len > 8) memset(p + 8, 0, fd.len - 8u);
            }
            else
                storeLE(p, fd.len, (unsigned long long)v.i);
            break;
        case colKind::bitValue:
            storeLE(p, std::min<unsigned int>(fd.len, 8), bitFieldByteOrder(fd.len, (unsigned long long)v.i));
            break;
        case colKind::floatSingle: memcpy(p, &v.f, 4); break;
        case colKind::floatDouble: memcpy(p, &v.d, 8); break;
        case colKind::decimal:
        {
            char text[sizeof(v.text)];
            size_t n = std::min<size_t>(v.len, sizeof(text) - 1);
            memcpy(text, v.text, n);
            text[n] = 0;
            decimalCodec dc;
            dc.init(fd.decimalDigits, fd.decimals);
            dc.fromString(text);
            dc.writeStored(p);
            break;
        }
        case colKind::year: p[0] = (unsigned char)(v.i > 1900 ? v.i - 1900 : 0); break;
        case colKind::date:
        case colKind::time:
        case colKind::dateTime:
        case colKind::timeStamp: timeToImage(fd, cm.kind, v.t, p); break;
        case colKind::fixedBinary:
        {
            const size_t n = std::min<size_t>(v.len, fd.len);
            memcpy(p, v.buf.data(), n);
            memset(p + n, 0, fd.len - n);
            break;
        }
        case colKind::fixedChar:
        {
            unsigned int n = (unsigned int)std::min<size_t>(v.len, fd.len);
            memcpy(p, v.buf.data(), n);
            const unsigned int u = (unsigned int)std::max<size_t>(cm.pad.size(), 1);
            unsigned int i = n;
            for (; i + u <= fd.len; i += u) memcpy(p + i, cm.pad.data(), u);
            memset(p + i, 0, fd.len - i);
            break;
        }
        case colKind::varBytes:
        {
            unsigned int pre = fd.varLenBytes();
            unsigned int n = (unsigned int)std::min<size_t>(v.len, fd.len - pre);
            storeLE(p, pre, n);
            memcpy(p + pre, v.buf.data(), n);
            memset(p + pre + n, 0, fd.len - pre - n);
            break;
        }
        case colKind::blob:
        {
            memset(p, 0, fd.len);
            unsigned int lenBytes = fd.blobLenBytes();
            if (lenBytes) storeLE(p, lenBytes, v.len);
            break;
        }
        default: memset(p, 0, fd.len); break;
        }
    }
}

short openTable::giveImage(const std::vector<unsigned char>& image, void* data, unsigned int* datalen)
{
    unsigned int room = *datalen;
    if (shape.recordFile)
    {
        unsigned int n = (unsigned int)image.size();
        if (data) memcpy(data, image.data(), std::min(n, room));
        *datalen = std::min(n, room);
        return n > room ? ST_DATA_BUFFER_SHORT : ST_OK;
    }
    const tabledef* td = shape.td();
    unsigned int n = (unsigned int)image.size();
    const unsigned char* from = image.data();
    if (td->isVarFormat())
    {
        const unsigned int len = td->recordLen - td->nullByteCount;
        if (data && room >= td->recordLen)
        {
            // Packed straight into the caller's buffer (never longer than
            // the record).
            *datalen = td->packTo((const char*)image.data(), len, (char*)data);
            return ST_OK;
        }
        m_packBuf.resize(td->recordLen);
        n = td->packTo((const char*)image.data(), len, (char*)m_packBuf.data());
        from = m_packBuf.data();
    }
    if (data) memcpy(data, from, std::min(n, room));
    *datalen = std::min(n, room);
    return n > room ? ST_DATA_BUFFER_SHORT : ST_OK;
}

short openTable::keyToImage(const void* key, unsigned short keylen, const keyModel& k)
{
    const unsigned char* kp = (const unsigned char*)key;
    const unsigned char* end = kp + (key ? keylen : 0);
    std::fill(m_keyNull.begin(), m_keyNull.end(), 0);
    if (shape.recordFile)
    {
        unsigned int size = 0;
        for (int c : k.cols) size = std::max(size, shape.cols[c].offset + shape.cols[c].length);
        m_keyImage.assign(size, 0);
        for (int c : k.cols)
        {
            const columnModel& cm = shape.cols[c];
            unsigned int n = (unsigned int)std::min<ptrdiff_t>(cm.length, std::max<ptrdiff_t>(0, end - kp));
            if (n) memcpy(m_keyImage.data() + cm.offset, kp, n);
            kp += cm.length;
        }
        std::vector<int> cols(k.cols);
        return imageToSlots(m_keyImage.data(), nullptr, m_cur, cols, (unsigned int)m_keyImage.size(), -1);
    }
    const tabledef* td = shape.td();
    m_keyImage.assign(td->recordLen, 0);
    for (int c : k.cols)
    {
        const fielddef& fd = td->fieldDefs()[shape.cols[c].field];
        // The segment as the key buffer holds it, zeros past its end.
        unsigned int segSize = fd.keySegmentSize(true);
        m_seg.assign(segSize + 2, 0);
        unsigned int avail = (unsigned int)std::max<ptrdiff_t>(0, std::min<ptrdiff_t>(end - kp, segSize));
        if (avail) memcpy(m_seg.data(), kp, avail);
        kp += segSize;
        const unsigned char* s = m_seg.data();
        if (fd.isNullable())
        {
            m_keyNull[c] = *s ? 1 : 0;
            ++s;
        }
        unsigned char* p = fieldImage(m_keyImage.data(), fd);
        const unsigned int room = fd.maxKeylen() > fd.varLenByteForKey() ? fd.maxKeylen() - fd.varLenByteForKey() : 0;
        if (fd.isBlob())
        {
            unsigned int n = std::min<unsigned int>((unsigned int)loadLE(s, 2), room);
            m_cur[c].buf.assign(s + 2, s + 2 + n);
        }
        else if (fd.varLenByteForKey())
        {
            unsigned int pre = fd.varLenBytes();
            unsigned int n = std::min<unsigned int>((unsigned int)loadLE(s, 2), std::min(room, (unsigned int)fd.len - pre));
            storeLE(p, pre, n);
            memcpy(p + pre, s + 2, n);
        }
        else
            memcpy(p, s, std::min<unsigned int>(room, fd.len));
    }
    return imageToSlots(m_keyImage.data(), m_keyNull.data(), m_cur, k.cols, td->recordLen, -1);
}

void openTable::imageToKey(const keyModel& k, void* key, unsigned short keylen)
{
    imageToKey(k, key, keylen, m_pos, m_posNull);
}

void openTable::imageToKey(const keyModel& k, void* key, unsigned short keylen,
                           const std::vector<unsigned char>& image, const std::vector<my_bool>& nulls)
{
    if (!key) return;
    unsigned char* out = (unsigned char*)key;
    if (shape.recordFile)
    {
        unsigned int need = 0;
        for (int c : k.cols) need += shape.cols[c].length;
        if (need > keylen) return;
        for (int c : k.cols)
        {
            const columnModel& cm = shape.cols[c];
            memset(out, 0, cm.length);
            if (cm.offset < image.size())
                memcpy(out, image.data() + cm.offset, std::min<size_t>(cm.length, image.size() - cm.offset));
            out += cm.length;
        }
        return;
    }
    const tabledef* td = shape.td();
    unsigned int need = 0;
    for (int c : k.cols) need += td->fieldDefs()[shape.cols[c].field].keySegmentSize(true);
    if (need > keylen) return;
    for (int c : k.cols)
    {
        const fielddef& fd = td->fieldDefs()[shape.cols[c].field];
        const unsigned char* p = fieldImage(image.data(), fd);
        if (fd.isBlob())
        {
            unsigned char* t = out;
            memset(t, 0, fd.keySegmentSize(true));
            if (fd.isNullable()) *t++ = nulls[c] ? 1 : 0;
            const unsigned int room = fd.maxKeylen() > fd.varLenByteForKey() ? fd.maxKeylen() - fd.varLenByteForKey() : 0;
            unsigned int n = nulls[c] ? 0 : std::min<unsigned int>((unsigned int)m_cur[c].buf.size(), room);
            storeLE(t, 2, n);
            memcpy(t + 2, m_cur[c].buf.data(), n);
            out += fd.keySegmentSize(true);
            continue;
        }
        out = fd.keyCopy(out, p, 255, nulls[c] != 0, true);
    }
}

void openTable::fillTimes(bool inserting)
{
    if (shape.recordFile) return;
    const tabledef* td = shape.td();
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    for (size_t c = 0; c < shape.cols.size(); ++c)
    {
        const columnModel& cm = shape.cols[c];
        if (cm.kind != colKind::timeStamp && cm.kind != colKind::dateTime) continue;
        const fielddef& fd = td->fieldDefs()[cm.field];
        unsigned char* p = fieldImage(m_image.data(), fd);
        bool fill;
        if (!m_engineTimes) continue;
        if (inserting)
        {
            if (!cm.defaultNow) continue;
            if (options.mysqlNullMode && isFieldNull(m_image.data(), fd)) continue;
            fill = true;
            for (unsigned int i = 0; i < fd.len; ++i)
                if (p[i]) fill = false;
        }
        else
            fill = cm.onUpdateNow;
        if (!fill) continue;
        // The engine's clock in UTC, cut to the column's fraction digits.
        unsigned int d = fracDigits(fd);
        unsigned int micro = (unsigned int)(ts.tv_nsec / 1000);
        micro = micro / POW10[6 - d] * POW10[6 - d];
        MYSQL_TIME t;
        secondsToTime((unsigned long long)ts.tv_sec, micro, t);
        timeToImage(fd, cm.kind, t, p);
        setFieldNull(m_image.data(), fd, false);
    }
}

void openTable::rowImage(bool blobs)
{
    slotsToImage(m_image, m_readNulls);
    if (!blobs || m_blobCols.empty()) return;
    m_rowBlobs.clear();
    const tabledef* td = shape.td();
    for (int c : m_blobCols)
    {
        const valueSlot& v = m_res[c];
        if (v.isNull || !v.len) continue;
        const fielddef& fd = td->fieldDefs()[shape.cols[c].field];
        fd.setBlobData(fieldImage(m_image.data(), fd), v.buf.data(), (unsigned int)v.len, m_rowBlobs);
    }
}

void openTable::takeBlobHandles(std::vector<blobHandle>& saved)
{
    saved.resize(m_blobCols.size());
    const tabledef* td = shape.td();
    for (size_t i = 0; i < m_blobCols.size(); ++i)
    {
        const fielddef& fd = td->fieldDefs()[shape.cols[m_blobCols[i]].field];
        unsigned char* slot = fieldImage(m_image.data(), fd) + fd.len - 8;
        saved[i] = readBlobHandle(slot);
        writeBlobHandle(slot, 0);
    }
}

void openTable::putBlobHandles(const std::vector<blobHandle>& saved)
{
    const tabledef* td = shape.td();
    for (size_t i = 0; i < m_blobCols.size() && i < saved.size(); ++i)
    {
        const fielddef& fd = td->fieldDefs()[shape.cols[m_blobCols[i]].field];
        writeBlobHandle(fieldImage(m_image.data(), fd) + fd.len - 8, saved[i]);
    }
}

/* ----- operations ------------------------------------------------------------------------------ */

short openTable::insert(void* data, unsigned int* datalen, void* key, unsigned short keylen, int keynum)
{
    if (!writeAllowed()) return ST_ACCESS_DENIED;
    if (keynum >= 0 && !shape.key(keynum)) return ST_INVALID_KEYNUM;
    short st = ensureStatements();
    if (st) return st;
    st = takeImage(data, *datalen);
    if (st) return st;
    fillTimes(true);
    st = imageToSlots(m_image.data(), nullptr, m_new, m_allCols, (unsigned int)m_image.size(), 0);
    if (st) return st;
    bool found;
    st = run(*stmt(k_insert), false, found);
    if (st) return st;
    // An automatic number comes back in the record.
    if (!shape.recordFile)
    {
        my_ulonglong id = mysql_stmt_insert_id(stmt(k_insert)->st);
        const tabledef* td = shape.td();
        for (size_t c = 0; c < shape.cols.size(); ++c)
        {
            const fielddef& fd = td->fieldDefs()[shape.cols[c].field];
            if (id && (fd.type == ft_autoinc || fd.type == ft_autoIncUnsigned))
            {
                unsigned char* p = fieldImage(m_image.data(), fd);
                if (readValue64(ft_uinteger, fd.len, p) == 0) storeValue64(fd.type, fd.len, p, (long long)id);
            }
        }
    }
    m_blobRows.clear();
    if (!shape.recordFile) giveImage(m_image, data, datalen);
    if (keynum >= 0) positionAtWritten(key, keylen, keynum);
    return ST_OK;
}

void openTable::positionAtWritten(void* key, unsigned short keylen, int keynum)
{
    m_pos = m_image;
    for (size_t c = 0; c < shape.cols.size(); ++c) m_posNull[c] = m_new[c].isNull;
    m_row = m_pos;
    m_rowNull = m_posNull;
    m_hasPos = true;
    m_posGone = false;
    imageToKey(*shape.key(keynum), key, keylen);
}

short openTable::update(void* data, unsigned int* datalen, void* key, unsigned short keylen, int keynum,
                        bool byKey, bool stamps)
{
    if (!writeAllowed()) return ST_ACCESS_DENIED;
    short st = ensureStatements();
    if (st) return st;
    const keyModel* k = nullptr;
    if (byKey)
    {
        k = shape.key(keynum);
        if (!k || !k->unique) return ST_INVALID_KEYNUM;
    }
    else
    {
        if (keynum >= 0 && !shape.key(keynum)) return ST_INVALID_KEYNUM;
        if (!m_hasPos || m_posGone) return ST_INVALID_POSITIONING;
    }
    st = takeImage(data, *datalen);
    if (st) return st;
    // The stamps of the last change as the caller holds them in its image,
    // before the engine renews them there. A positional change compares
    // them as well: the image may have been read before the current record
    // (a record kept apart from the table and written back through it).
    std::vector<valueSlot> callerStamps;
    if (stamps)
    {
        st = imageToSlots(m_image.data(), nullptr, m_cur, m_stampCols, (unsigned int)m_image.size(), -1);
        if (st) return st;
        if (!byKey)
            for (int c : m_stampCols) callerStamps.push_back(m_cur[(size_t)c]);
    }
    fillTimes(false);
    st = imageToSlots(m_image.data(), nullptr, m_new, m_allCols, (unsigned int)m_image.size(), 0);
    if (st) return st;
    statement* s;
    if (byKey)
    {
        // The record to change is the one whose key equals the key value.
        st = keyToImage(key, keylen, *k);
        if (st) return st;
        s = stmt(GLOBAL_KINDS + shape.keyIndex[keynum] * KEY_KINDS + (stamps ? k_updateKeyStamp : k_updateKey));
        bool found;
        st = run(*s, false, found);
    }
    else
    {
        // The record is changed only as it was read: a record that another
        // connection or handle changed since is a conflict (and one that
        // another connection holds locked is left alone).
        m_lockName = rowIdentity();
        st = currentRowSlots();
        if (st) return st;
        for (size_t i = 0; i < callerStamps.size(); ++i) m_cur[(size_t)m_stampCols[i]] = callerStamps[i];
        s = stmt(stamps ? k_updateCurStamp : k_updateCur);
        bool found;
        st = run(*s, false, found);
    }
    if (st) return st;
    my_ulonglong rows = mysql_stmt_affected_rows(s->st);
    m_blobRows.clear();
    if (rows == 0) return byKey && !stamps ? ST_KEY_NOT_FOUND : ST_CONFLICT;
    if (!shape.recordFile) giveImage(m_image, data, datalen);
    // The position follows the record unless the caller kept it (-1);
    // the current record is the new one either way.
    if (keynum < 0 && !byKey)
    {
        m_row = m_image;
        for (size_t c = 0; c < shape.cols.size(); ++c) m_rowNull[c] = m_new[c].isNull;
    }
    if (keynum >= 0) positionAtWritten(key, keylen, keynum);
    return ST_OK;
}

short openTable::remove(void* key, unsigned short keylen, int keynum, bool byKey, bool stamps,
                        const void* stampData, unsigned int stampLen)
{
    if (!writeAllowed()) return ST_ACCESS_DENIED;
    short st = ensureStatements();
    if (st) return st;
    statement* s;
    if (byKey)
    {
        const keyModel* k = shape.key(keynum);
        if (!k || !k->unique) return ST_INVALID_KEYNUM;
        st = keyToImage(key, keylen, *k);
        if (st) return st;
        // The first stamp's value as the caller read it: the first (up to
        // eight) bytes of the field, little-endian.
        stamps = stamps && !m_stampCols.empty() && stampData && stampLen >= 8;
        if (stamps)
        {
            const fielddef& fd = shape.td()->fieldDefs()[shape.cols[m_stampCols[0]].field];
            std::vector<unsigned char> image(shape.recordLen(), 0);
            unsigned int n = std::min<unsigned int>(fd.len, 8);
            storeLE(fieldImage(image.data(), fd), n, (unsigned long long)loadLE(stampData, n));
            std::vector<int> first(1, m_stampCols[0]);
            std::vector<my_bool> nulls(shape.cols.size(), 0);
            st = imageToSlots(image.data(), nulls.data(), m_cur, first, (unsigned int)image.size(), -1);
            if (st) return st;
        }
        s = stmt(GLOBAL_KINDS + shape.keyIndex[keynum] * KEY_KINDS + (stamps ? k_deleteKeyStamp : k_deleteKey));
    }
    else
    {
        if (!m_hasPos || m_posGone) return ST_INVALID_POSITIONING;
        m_lockName = rowIdentity();
        st = currentRowSlots();
        if (st) return st;
        // With the check, the stamps the caller's record image holds (as
        // for a positional change): the image may be older than the row.
        if (stamps && stampData && stampLen >= shape.recordLen())
        {
            st = imageToSlots((const unsigned char*)stampData, nullptr, m_cur, m_stampCols, shape.recordLen(), -1);
            if (st) return st;
        }
        s = stmt(stamps ? k_deleteCurStamp : k_deleteCur);
    }
    bool found;
    st = run(*s, false, found);
    if (st) return st;
    if (mysql_stmt_affected_rows(s->st) == 0) return byKey && !stamps ? ST_KEY_NOT_FOUND : ST_CONFLICT;
    // The record's values stay the position from which next and previous
    // continue.
    if (!byKey) m_posGone = true;
    return ST_OK;
}

short openTable::read(int op, void* data, unsigned int* datalen, void* key, unsigned short keylen,
                      int keynum)
{
    short st = ensureStatements();
    if (st) return st;
    const bool step = op == 24 || op == 33 || op == 34 || op == 35;
    const keyModel* k = nullptr;
    int id;
    if (step)
    {
        if (shape.identity.empty()) return ST_INVALID_OPERATION;
        id = op == 33 ? k_stepFirst : op == 34 ? k_stepLast : op == 24 ? k_stepNext : k_stepPrev;
        if (op == 24 || op == 35)
        {
            if (!m_hasPos) return ST_INVALID_POSITIONING;
            st = imageToSlots(m_pos.data(), m_posNull.data(), m_cur, shape.identity, (unsigned int)m_pos.size(), -1);
            if (st) return st;
        }
    }
    else
    {
        k = shape.key(keynum);
        if (!k) return ST_INVALID_KEYNUM;
        int kind;
        switch (op)
        {
        case 5: kind = k_eq; break;
        case 6: kind = k_next; break;
        case 7: kind = k_prev; break;
        case 8: kind = k_gt; break;
        case 9: kind = k_ge; break;
        case 10: kind = k_lt; break;
        case 11: kind = k_le; break;
        case 12: kind = k_first; break;
        default: kind = k_last; break;
        }
        id = GLOBAL_KINDS + shape.keyIndex[keynum] * KEY_KINDS + kind;
        if (kind == k_next || kind == k_prev)
        {
            if (!m_hasPos) return ST_INVALID_POSITIONING;
            st = imageToSlots(m_pos.data(), m_posNull.data(), m_cur, m_orderCols[shape.keyIndex[keynum]],
                              (unsigned int)m_pos.size(), -1);
            if (st) return st;
        }
        else if (kind != k_first && kind != k_last)
        {
            st = keyToImage(key, keylen, *k);
            if (st) return st;
        }
    }
    bool found;
    st = run(*stmt(id), true, found);
    if (st) return st;
    if (!found)
    {
        m_blobReady = false;
        // A read that found nothing leaves no record to change, while next
        // and previous still go on from the position.
        if (m_hasPos) m_posGone = true;
        // Nothing equal: key not found; nothing further in the key's order
        // (or in physical order): end of file.
        return op == 5 ? ST_KEY_NOT_FOUND : ST_END_OF_FILE;
    }
    return takeRow(k, data, datalen, key, keylen);
}

short openTable::takeRow(const keyModel* k, void* data, unsigned int* datalen, void* key, unsigned short keylen)
{
    m_blobReady = false;
    if (!m_blobCols.empty())
    {
        // A single read answers every blob field of the record; the image
        // the client gets names no blob data of the engine's.
        rowImage(true);
        m_blobs.beginSingle(*shape.td());
        m_blobs.addRecord(m_image.data());
        m_blobReady = true;
        std::vector<blobHandle> none;
        takeBlobHandles(none);
    }
    else
        rowImage(false);
    short st = giveImage(m_image, data, datalen);
    positionAtRow();
    if (k) imageToKey(*k, key, keylen);
    return st;
}

void openTable::positionAtRow()
{
    m_pos = m_image;
    m_posNull = m_readNulls;
    m_row = m_pos;
    m_rowNull = m_posNull;
    m_hasPos = true;
    m_posGone = false;
    // Blob key values of the current record (for the next move).
    if (m_blobKeys)
        for (const keyModel& km : shape.keys)
            for (int c : km.cols)
                if (shape.cols[c].kind == colKind::blob)
                    m_cur[c].buf.assign(m_res[c].buf.data(), m_res[c].buf.data() + (m_res[c].isNull ? 0 : m_res[c].len));
}

short openTable::currentRowSlots()
{
    return imageToSlots(m_row.data(), m_rowNull.data(), m_cur, shape.recordFile ? shape.identity : m_allCols,
                        (unsigned int)m_row.size(), -1);
}

/* ----- record locks ---------------------------------------------------------------------- */

std::string openTable::rowIdentity()
{
    if (!m_hasPos || m_posGone) return std::string();
    return identityOf(m_row, m_rowNull);
}

std::string openTable::examinedIdentity() { return identityOf(m_image, m_readNulls); }

std::string openTable::identityOf(const std::vector<unsigned char>& image, const std::vector<my_bool>& nulls)
{
    if (shape.identity.empty()) return std::string();
    std::string r = shape.db;
    r.push_back('\0');
    r += shape.table;
    r.push_back('\0');
    if (imageToSlots(image.data(), nulls.data(), m_cur, shape.identity, (unsigned int)image.size(), -1))
        return std::string();
    auto put = [&r](const void* p, size_t n) { r.append((const char*)p, n); };
    for (int c : shape.identity)
    {
        const valueSlot& v = m_cur[c];
        r.push_back(v.isNull ? 1 : 0);
        if (v.isNull) continue;
        switch (shape.cols[c].kind)
        {
        case colKind::floatSingle: put(&v.f, sizeof(v.f)); break;
        case colKind::floatDouble: put(&v.d, sizeof(v.d)); break;
        case colKind::decimal: put(v.text, v.len); break;
        case colKind::date:
        case colKind::time:
        case colKind::dateTime:
        case colKind::timeStamp:
        {
            unsigned long parts[8] = {v.t.year, v.t.month, v.t.day, v.t.hour, v.t.minute, v.t.second,
                                      v.t.second_part, (unsigned long)v.t.neg};
            put(parts, sizeof(parts));
            break;
        }
        default:
            if (bytesColumn(shape.cols[c]))
            {
                uint32_t n = (uint32_t)v.len;
                put(&n, sizeof(n));
                if (v.ptr) put(v.ptr, v.len);
            }
            else
                put(&v.i, sizeof(v.i));
            break;
        }
    }
    return r;
}

short openTable::lockCurrentRow(rowLock how)
{
    short st = ensureStatements();
    if (st) return st;
    if (!m_hasPos || m_posGone) return ST_INVALID_POSITIONING;
    st = imageToSlots(m_row.data(), m_rowNull.data(), m_cur, shape.identity, (unsigned int)m_row.size(), -1);
    if (st) return st;
    int id = how == rowLock::exclusive ? k_lockExclusive : how == rowLock::shared ? k_lockShared : k_lockGapShared;
    bool found;
    st = run(*stmt(id), true, found);
    if (st) return st;
    // The gap after the last record has no record of its own.
    return found || how == rowLock::sharedGapAfter ? ST_OK : ST_KEY_NOT_FOUND;
}

void openTable::savePosition(savedPosition& p) const
{
    p.pos = m_pos;
    p.posNull = m_posNull;
    p.row = m_row;
    p.rowNull = m_rowNull;
    p.hasPos = m_hasPos;
    p.posGone = m_posGone;
}

void openTable::restorePosition(const savedPosition& p)
{
    m_pos = p.pos;
    m_posNull = p.posNull;
    m_row = p.row;
    m_rowNull = p.rowNull;
    m_hasPos = p.hasPos;
    m_posGone = p.posGone;
    m_blobReady = false;
}

/* ----- positions ------------------------------------------------------------------------ */

short openTable::getPosition(void* data, unsigned int* datalen)
{
    if (!m_bookmarkLen) return ST_INVALID_OPERATION;
    if (!m_hasPos) return ST_INVALID_POSITIONING;
    if (!data || *datalen < m_bookmarkLen) return ST_DATA_BUFFER_SHORT;
    imageToKey(shape.keys[m_bookmarkKey], data, (unsigned short)m_bookmarkLen, m_row, m_rowNull);
    *datalen = m_bookmarkLen;
    return ST_OK;
}

short openTable::readAtPosition(void* data, unsigned int* datalen, void* key, unsigned short keylen, int keynum)
{
    short st = ensureStatements();
    if (st) return st;
    const keyModel* k = keynum >= 0 ? shape.key(keynum) : nullptr;
    if (keynum >= 0 && !k) return ST_INVALID_KEYNUM;
    if (!m_bookmarkLen) return ST_INVALID_OPERATION;
    if (!data || *datalen < m_bookmarkLen) return ST_DATA_BUFFER_SHORT;
    st = keyToImage(data, (unsigned short)m_bookmarkLen, shape.keys[m_bookmarkKey]);
    if (st) return st;
    bool found;
    st = run(*stmt(GLOBAL_KINDS + m_bookmarkKey * KEY_KINDS + k_eq), true, found);
    if (st) return st;
    if (!found)
    {
        m_blobReady = false;
        return ST_INVALID_RECORD_ADDRESS;
    }
    return takeRow(k, data, datalen, key, keylen);
}

short openTable::readAtPercentage(void* data, unsigned int* datalen, void* key, unsigned short keylen, int keynum)
{
    short st = ensureStatements();
    if (st) return st;
    const keyModel* k = keynum >= 0 ? shape.key(keynum) : nullptr;
    if (keynum >= 0 && !k) return ST_INVALID_KEYNUM;
    if (keynum < 0 && shape.identity.empty()) return ST_INVALID_OPERATION;
    if (!data || *datalen < 4) return ST_DATA_BUFFER_SHORT;
    const uint32_t pc = (uint32_t)std::min<long long>(std::max<long long>((int32_t)loadLE(data, 4), 0), MAX_PERCENTAGE);
    unsigned long long count = 0;
    st = recordCount(false, count);
    if (st) return st;
    if (count == 0) return ST_END_OF_FILE;
    m_scalars[0] = (long long)rankOfPercentage(pc, count);
    int id = k ? GLOBAL_KINDS + shape.keyIndex[keynum] * KEY_KINDS + k_percentRead : k_stepPercentRead;
    bool found;
    st = run(*stmt(id), true, found);
    if (st) return st;
    if (!found) return ST_END_OF_FILE;
    return takeRow(k, data, datalen, key, keylen);
}

short openTable::getPercentage(void* data, unsigned int* datalen, int keynum)
{
    short st = ensureStatements();
    if (st) return st;
    if (!data || *datalen < 4) return ST_DATA_BUFFER_SHORT;
    int id;
    if (keynum < 0)
    {
        // The position of a bookmark, in physical order.
        if (!m_bookmarkLen) return ST_INVALID_OPERATION;
        if (*datalen < m_bookmarkLen) return ST_DATA_BUFFER_SHORT;
        st = keyToImage(data, (unsigned short)m_bookmarkLen, shape.keys[m_bookmarkKey]);
        if (st) return st;
        id = k_stepPercentBefore;
    }
    else
    {
        const keyModel* k = shape.key(keynum);
        if (!k) return ST_INVALID_KEYNUM;
        if (!m_hasPos) return ST_INVALID_POSITIONING;
        st = imageToSlots(m_pos.data(), m_posNull.data(), m_cur, m_orderCols[shape.keyIndex[keynum]],
                          (unsigned int)m_pos.size(), -1);
        if (st) return st;
        id = GLOBAL_KINDS + shape.keyIndex[keynum] * KEY_KINDS + k_percentBefore;
    }
    bool found;
    st = run(*stmt(id), true, found);
    if (st) return st;
    const unsigned long long before = m_counts[0], all = m_counts[1];
    const uint32_t pc = std::min(percentageOfRank(before, all), MAX_PERCENTAGE);
    storeLE(data, 4, pc);
    *datalen = 4;
    return ST_OK;
}

short openTable::recordCount(bool, unsigned long long& count)
{
    count = 0;
    short st = ensureStatements();
    if (st) return st;
    statement* s = stmt(k_count);
    bool found;
    st = run(*s, true, found);
    if (st) return st;
    count = found ? m_counts[0] : 0;
    return ST_OK;
}

short openTable::insertMany(void* data, unsigned int* datalen)
{
    if (!writeAllowed()) return ST_ACCESS_DENIED;
    if (!data || *datalen < 2) return ST_DATA_BUFFER_SHORT;
    unsigned char* p = (unsigned char*)data;
    const unsigned int count = (unsigned int)loadLE(p, 2);
    // The blob items sent so far belong to the request's records in turn,
    // one row of items each; rows beyond them belong to records that the
    // client has not sent yet (it sends a record's items before it knows
    // that the record starts a new request) and wait for the next request.
    std::vector<std::vector<pendingBlob>> blobRows, laterRows;
    blobRows.swap(m_blobRows);
    if (blobRows.size() > count)
    {
        laterRows.assign(blobRows.begin() + count, blobRows.end());
        blobRows.resize(count);
    }
    // The answer is the number of records inserted, whatever the status.
    unsigned int done = 0;
    auto answer = [&](short st) {
        m_blobRows.swap(laterRows);
        storeLE(p, 2, done);
        *datalen = 2;
        return st;
    };
    short st = ensureStatements();
    if (st) return answer(st);
    // The records, checked against the buffer before anything is written.
    std::vector<std::pair<unsigned int, unsigned int>> recs;
    unsigned int at = 2;
    short bad = ST_OK;
    for (unsigned int i = 0; i < count; ++i)
    {
        if (at + 2 > *datalen)
        {
            bad = ST_DATA_BUFFER_SHORT;
            break;
        }
        unsigned int len = (unsigned int)loadLE(p + at, 2);
        at += 2;
        if (at + len > *datalen)
        {
            bad = ST_DATA_BUFFER_SHORT;
            break;
        }
        recs.push_back({at, len});
        at += len;
    }
    // Rows per statement: many, within the server's limit of parameters.
    const unsigned int chunk =
        std::max(1u, std::min<unsigned int>(INSERT_CHUNK_ROWS, 60000u / (unsigned int)std::max<size_t>(1, shape.cols.size())));
    if (m_listSlots.size() < chunk) m_listSlots.resize(chunk, std::vector<valueSlot>(shape.cols.size()));
    m_chunkImages.resize(chunk);
    while (done < recs.size() && st == ST_OK)
    {
        const unsigned int n = std::min<unsigned int>(chunk, (unsigned int)recs.size() - done);
        for (unsigned int r = 0; r < n && st == ST_OK; ++r)
        {
            const auto& rec = recs[done + r];
            m_blobRows.clear();
            if (done + r < blobRows.size()) m_blobRows.push_back(blobRows[done + r]);
            st = takeImage(p + rec.first, rec.second);
            if (st) break;
            fillTimes(true);
            m_chunkImages[r].swap(m_image);
            st = imageToSlots(m_chunkImages[r].data(), nullptr, m_listSlots[r], m_allCols,
                              (unsigned int)m_chunkImages[r].size(), 0);
        }
        if (st) break;
        std::unique_ptr<statement>& s = m_insertStmts[n];
        if (!s)
        {
            s.reset(new statement());
            sqlBuilder b(shape);
            b.text = "INSERT INTO " + quoteName(shape.db, shape.table) + " (";
            for (size_t c = 0; c < shape.cols.size(); ++c) b.text += (c ? ", " : "") + quoteName(shape.cols[c].name);
            b.text += ") VALUES ";
            for (unsigned int r = 0; r < n; ++r)
            {
                b.text += r ? ", (" : "(";
                for (size_t c = 0; c < shape.cols.size(); ++c)
                {
                    b.text += c ? ", ?" : "?";
                    b.p(setList, (int)c, (unsigned short)r);
                }
                b.text += ")";
            }
            s->sql = b.text;
            s->params = b.params;
            s->binds.assign(s->params.size(), MYSQL_BIND());
        }
        bool found;
        st = run(*s, false, found);
        if (st == ST_DUPLICATE_KEY && n > 1)
        {
            // The records before the one refused still go in, one by one.
            st = ST_OK;
            for (unsigned int r = 0; r < n; ++r)
            {
                const auto& rec = recs[done];
                m_blobRows.clear();
                if (done < blobRows.size()) m_blobRows.push_back(blobRows[done]);
                unsigned int l = rec.second;
                st = insert(p + rec.first, &l, nullptr, 0, -1);
                if (st) break;
                ++done;
            }
            break;
        }
        if (st) break;
        done += n;
    }
    if (!st) st = bad;
    return answer(st);
}

short openTable::blobSend(const void* item, unsigned int len, bool endOfRow)
{
    if (endOfRow)
    {
        if (m_blobRows.empty()) m_blobRows.emplace_back();
        m_blobRows.emplace_back();
        return ST_OK;
    }
    if (!item)
    {
        m_blobRows.clear();
        return ST_OK;
    }
    if (len < 10) return ST_DATA_BUFFER_SHORT;
    const unsigned char* b = (const unsigned char*)item;
    pendingBlob pb;
    pb.len = (unsigned int)loadLE(b, 4);
    pb.field = (unsigned short)loadLE(b + 4, 2);
    blobHandle h = (blobHandle)loadLE(b + 6, 4);
    pb.data = resolveClientBlobHandle(h);
    if (pb.len && !pb.data) return ST_DATA_BUFFER_SHORT;
    if (m_blobRows.empty()) m_blobRows.emplace_back();
    m_blobRows.back().push_back(pb);
    return ST_OK;
}

short openTable::storeTexts(const char* text, unsigned int len)
{
    if (!writeAllowed()) return ST_ACCESS_DENIED;
    if (shape.recordFile || !text) return ST_INVALID_OPERATION;
    short st = ensureStatements();
    if (st) return st;
    if (!m_hasPos || m_posGone) return ST_INVALID_POSITIONING;
    len = (unsigned int)strnlen(text, len);
    // Pairs of a field number and its text, every item ended by a tab.
    std::vector<std::pair<int, std::string>> items;
    size_t at = 0;
    while (at < len)
    {
        size_t tab = std::string(text + at, len - at).find('\t');
        std::string number(text + at, tab == std::string::npos ? len - at : tab);
        if (tab == std::string::npos) return ST_INVALID_OPERATION;
        at += tab + 1;
        size_t end = std::string(text + at, len - at).find('\t');
        std::string value(text + at, end == std::string::npos ? len - at : end);
        at = end == std::string::npos ? len : at + end + 1;
        char* stop = nullptr;
        long n = strtol(number.c_str(), &stop, 10);
        int col = -1;
        for (size_t c = 0; c < shape.cols.size(); ++c)
            if (shape.cols[c].field == n) col = (int)c;
        if (number.empty() || *stop || col < 0) return ST_INVALID_OPERATION;
        items.push_back({col, value});
    }
    if (items.empty()) return ST_OK;

    statement s;
    s.sql = "UPDATE " + quoteName(shape.db, shape.table) + " SET ";
    std::vector<bool> named(shape.cols.size(), false);
    const tabledef* td = shape.td();
    for (size_t i = 0; i < items.size(); ++i)
    {
        int c = items[i].first;
        const columnModel& cm = shape.cols[c];
        valueSlot& v = m_new[c];
        v.isNull = 0;
        s.sql += (i ? ", " : "") + quoteName(cm.name) + " = ?";
        if (cm.kind == colKind::timeStamp)
        {
            // Time-stamp texts are local times, as the client's values
            // read them; the session holds time stamps in UTC.
            const fielddef& fd = td->fieldDefs()[cm.field];
            myTimeStamp ts((int)fracDigits(fd), !legacyTime(fd));
            ts = items[i].second.c_str();
            secondsToTime(ts.seconds(), ts.fraction() * POW10[6 - fracDigits(fd)], v.t);
            s.params.push_back({setNew, c, false});
        }
        else
        {
            v.ptr = items[i].second.data();
            v.len = (unsigned long)items[i].second.size();
            s.params.push_back({setNew, c, true});
        }
        named[c] = true;
    }
    // Columns stamped on every update that the text does not name.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    for (size_t c = 0; c < shape.cols.size(); ++c)
    {
        const columnModel& cm = shape.cols[c];
        if (named[c] || !m_engineTimes || !cm.onUpdateNow) continue;
        const fielddef& fd = td->fieldDefs()[cm.field];
        unsigned int d = fracDigits(fd);
        unsigned int micro = (unsigned int)(now.tv_nsec / 1000) / POW10[6 - d] * POW10[6 - d];
        secondsToTime((unsigned long long)now.tv_sec, micro, m_new[c].t);
        m_new[c].isNull = 0;
        s.sql += ", " + quoteName(cm.name) + " = ?";
        s.params.push_back({setNew, (int)c, false});
    }
    st = imageToSlots(m_row.data(), m_rowNull.data(), m_cur, shape.identity, (unsigned int)m_row.size(), -1);
    if (st) return st;
    sqlBuilder b(shape);
    b.identityMatch(setCur);
    s.sql += b.text;
    s.params.insert(s.params.end(), b.params.begin(), b.params.end());
    s.binds.assign(s.params.size(), MYSQL_BIND());
    bool found;
    st = run(s, false, found);
    if (st) return st;
    return mysql_stmt_affected_rows(s.st) == 0 ? ST_CONFLICT : ST_OK;
}

short openTable::defaultImage(std::vector<unsigned char>& image)
{
    image.clear();
    if (shape.recordFile) return ST_OK;
    short st = ensureStatements();
    if (st) return st;
    // The server computes the defaults: a row of them is inserted into a
    // temporary copy of the table and read back (DEFAULT(c) needs a row of
    // the table itself; over a NULL-extended row it gives NULL). The copy
    // lives only for this call, on this session.
    // A view has no defaults of its own: its default record is zeros.
    const std::string copy = quoteName(shape.db, "qmwire_default_row");
    bool found = false;
    if (!shape.isView) st = session->execute("CREATE TEMPORARY TABLE " + copy + " LIKE " + quoteName(shape.db, shape.table));
    if (st) return st;
    if (!shape.isView) st = session->execute("INSERT INTO " + copy + " () VALUES ()", errDml);
    if (!st && !shape.isView)
    {
        std::string sql = "SELECT ";
        for (size_t c = 0; c < shape.cols.size(); ++c)
        {
            const columnModel& cm = shape.cols[c];
            sql += (c ? ", " : "") + (cm.hasDefault ? cm.selectExpr : std::string("NULL"));
        }
        statement s;
        s.sql = sql + " FROM " + copy;
        s.select = true;
        st = run(s, true, found);
    }
    short dropped = session->alive() && !shape.isView ? session->execute("DROP TEMPORARY TABLE " + copy) : ST_OK;
    if (st) return st;
    if (dropped) return dropped;
    std::vector<my_bool> nulls(shape.cols.size(), 0);
    if (found) slotsToImage(image, nulls);
    else image.assign(shape.recordLen(), 0);
    const tabledef* td = shape.td();
    for (size_t c = 0; c < shape.cols.size(); ++c)
    {
        const columnModel& cm = shape.cols[c];
        const fielddef& fd = td->fieldDefs()[cm.field];
        // No value to give: zero bytes, null when the column may be null
        // and has no other default. A nullable column whose default is
        // the current time stands as null too: its value comes when the
        // record is written.
        bool isNull = cm.nullable && (!cm.hasDefault || nulls[c] || cm.defaultNow);
        if (!cm.hasDefault || cm.defaultNow || nulls[c])
        {
            memset(fieldImage(image.data(), fd), 0, fd.len);
            if (cm.kind == colKind::fixedChar)
            {
                unsigned char* p = fieldImage(image.data(), fd);
                const unsigned int u = (unsigned int)std::max<size_t>(cm.pad.size(), 1);
                for (unsigned int i = 0; i + u <= fd.len; i += u) memcpy(p + i, cm.pad.data(), u);
            }
        }
        setFieldNull(image.data(), fd, options.mysqlNullMode && isNull);
    }
    return ST_OK;
}

} // namespace qmwire
