// An open table: its session, its shape and its prepared statements
// (made, run and read).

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

namespace
{
// A client's bookmark holds at most this many bytes of position data.
const unsigned int BOOKMARK_SIZE_LIMIT = 112;
} // namespace

openTable::openTable() {}
openTable::~openTable() { releaseStatements(); }

// Rebuilds everything derived from the shape, so it may run again on a table already in use, as
// reshape does. It does not drop prepared statements: a caller with old ones must release them
// first. Afterwards the table has no current record.
void openTable::attach(std::shared_ptr<serverSession> s, tableShape&& sh, const openOptions& opt)
{
    session = std::move(s);
    shape = std::move(sh);
    options = opt;
    // The vectors sized by n run parallel to shape.cols: index c means the same column in each.
    size_t n = shape.cols.size();
    m_new.assign(n, valueSlot());
    m_cur.assign(n, valueSlot());
    m_res.assign(n, valueSlot());
    // The binds filled in below hold addresses inside the elements of m_res, so m_res must not be
    // resized while they are in use.
    m_resBind.assign(n, MYSQL_BIND());
    m_posNull.assign(n, 0);
    m_rowNull.assign(n, 0);
    m_keyNull.assign(n, 0);
    m_blobCols.clear();
    m_bytesCols.clear();
    for (size_t c = 0; c < n; ++c)
        if (bytesColumn(shape.cols[c])) m_bytesCols.push_back((int)c);
    m_packByMoves = !shape.recordFile && shape.td() && shape.td()->isVarFormat();
    if (m_packByMoves) m_packMoves.build(*shape.td());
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
        // A column without a field keeps length 0; the byte kinds below then still get a buffer of
        // one byte.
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
            // One byte less than the array is offered, so 99 of its 100 bytes can be filled and
            // the last stays free for a terminating zero.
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
            // Buffer address and length stay zero from the memset for the byte kinds; pointResults
            // fills them in from the slot's buffer.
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
            // Starting sizes, not limits: fetchRow rebinds a value that is longer than its buffer.
            r.buf.assign(cm.kind == colKind::record ? 4096 : 1024, 0);
            b.buffer_type = MYSQL_TYPE_BLOB;
            if (cm.kind == colKind::blob) m_blobCols.push_back((int)c);
            break;
        default:
            // Integer columns of every width are fetched as 64 bits, so one slot member serves
            // them all; only the sign has to be told apart.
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
    m_autoCols.clear();
    for (size_t c = 0; c < n && !shape.recordFile && shape.td(); ++c)
    {
        const unsigned char t = shape.td()->fieldDefs()[shape.cols[c].field].type;
        if (t == ft_autoinc || t == ft_autoIncUnsigned) m_autoCols.push_back((int)c);
    }
    m_orderCols.assign(shape.keys.size(), std::vector<int>());
    for (size_t k = 0; k < shape.keys.size(); ++k)
        for (const element& e : keyOrder(shape, shape.keys[k], true)) m_orderCols[k].push_back(e.col);
    m_blobKeys = false;
    for (const keyModel& km : shape.keys)
        for (int c : km.cols)
            if (shape.cols[c].kind == colKind::blob) m_blobKeys = true;
    // Looks for the unique key whose columns equal the identity in the same order: identity (1, 2)
    // matches a key on (1, 2), not one on (2, 1). Without a match the index stays -1 and the
    // length 0, which means no bookmarks.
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
        // The sum depends only on the columns, so another key on the same ones would fail alike
        // and the search can stop. Two segments of 8 bytes give a bookmark of 16; a single one of
        // 120 exceeds the limit of 112 and gives none.
        if (len == 0 || len > BOOKMARK_SIZE_LIMIT) break;
        m_bookmarkKey = (int)k;
        m_bookmarkLen = len;
        break;
    }
    planIntKeys();
    m_filledTimes = false;
    for (const columnModel& cm : shape.cols)
        if ((cm.kind == colKind::timeStamp || cm.kind == colKind::dateTime) && (cm.defaultNow || cm.onUpdateNow))
            m_filledTimes = true;
    m_readNulls.assign(n, 0);
    m_image.assign(shape.recordLen(), 0);
    m_pos.assign(shape.recordLen(), 0);
    // Both images are only zero bytes of the right length here; m_hasPos tells that they hold no
    // record yet.
    m_row = m_pos;
    m_hasPos = false;
    m_posGone = false;
}

// The plan is all or nothing for each key: one unsuitable column empties it, and an empty plan
// marks a key whose values need the general conversion.
void openTable::planIntKeys()
{
    // Sized before the early return, so that every key index has an entry even when no key can be
    // planned.
    m_intKeys.assign(shape.keys.size(), std::vector<intSegment>());
    if (shape.recordFile || !shape.td()) return;
    const fielddef* fds = shape.td()->fieldDefs();
    for (size_t k = 0; k < shape.keys.size(); ++k)
    {
        std::vector<intSegment> segs;
        for (int c : shape.keys[k].cols)
        {
            const columnModel& cm = shape.cols[c];
            const fielddef& fd = fds[cm.field];
            const bool isInt = cm.kind == colKind::intSigned || cm.kind == colKind::intUnsigned;
            // Key bytes can stand for field bytes only if both have the same length and no null is
            // possible. A 4-byte integer passes when its key length and segment size are 4 too; a
            // segment size of 5 would rule out the whole key.
            if (!isInt || cm.nullable || fd.isNullable() || fd.isBlob() || fd.varLenByteForKey() || fd.len == 0 ||
                fd.len > 8 || fd.maxKeylen() != fd.len || fd.keySegmentSize(true) != fd.len)
            {
                segs.clear();
                break;
            }
            segs.push_back({c, (unsigned int)(fieldImage((const unsigned char*)nullptr, fd) - (const unsigned char*)nullptr),
                            fd.len, cm.kind == colKind::intSigned});
        }
        m_intKeys[k] = std::move(segs);
    }
}

// Also runs from the destructor, where a table that was never attached has no session.
void openTable::releaseStatements()
{
    // Closing a statement reads what is left of the connection's result.
    if (session) session->settle();
    // m_kept holds a plain pointer to a statement, so it is ended before the containers below
    // destroy what they own.
    endKeptBatch();
    m_stmts.clear();
    m_insertStmts.clear();
    m_keyListStmts.clear();
}

// attach resets the position, so the values that make it up are copied out first and put back
// afterwards.
void openTable::reshape(tableShape&& sh)
{
    std::vector<unsigned char> pos = m_pos, row = m_row;
    std::vector<my_bool> posNull = m_posNull, rowNull = m_rowNull;
    std::vector<valueSlot> cur = m_cur;
    const bool hasPos = m_hasPos, gone = m_posGone;
    // Must come before attach, which replaces the result slots and the columns these statements
    // were made for.
    releaseStatements();
    attach(session, std::move(sh), options);
    // Only sizes are compared. With a different record length or column count the old bytes would
    // not fit the new layout, and the table stays as attach left it, without a current record.
    // Equal sizes are taken to mean an unchanged layout, which the caller must ensure.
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

// Prepares nothing itself; it only drops statements that belong to an earlier connection. With
// m_epoch 3 and a session at 4, the statements go and 4 is noted, so the next call leaves the new
// ones alone. A dead session is answered first, before its epoch is looked at.
QMW_HOT short openTable::ensureStatements()
{
    if (!session->alive()) return session->deadStatus();
    if (m_epoch != session->epoch())
    {
        releaseStatements();
        m_epoch = session->epoch();
    }
    return ST_OK;
}

} // namespace qmwire
