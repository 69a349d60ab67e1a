// Reads of a table through a query: installing a query or a prepared
// filter, the find family, the loop of extended reads, the result cache
// that serves their records one at a time, the filing of answers into a
// record set, the local read by a list of keys and the filtered count.
//
// An answer (see extendedRequest.h) is u16 n and n rows of u16 L, the
// bookmark field and L bytes of data. The cache keeps the offsets of the
// rows it checked against the answer's length, so that a damaged answer is
// cut where it stops making sense instead of being read past its end.

#include "fielddefs.h"
#include <zelk/db/protocol/vrel/hotPath.h>
#include "filter.h"
#include "multiRecordAlocator.h"
#include "query.h"
#include "table.h"
#include "tableImple.h"

#include <zelk/db/protocol/vrel/extendedRequest.h>
#include <zelk/db/protocol/vrel/recordLayout.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>
#include <zelk/rtl/platform.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zelk::db::protocol::vrel::client
{

namespace
{

const short STATUS_REQUEST_TOO_LONG = 61;
const short STATUS_KEY_NOT_FOUND = 4;
const short STATUS_EOF = 9;
const short STATUS_REJECT_LIMIT = 60;
const short STATUS_KEYS_ANSWERED = 64;
const short STATUS_DIRECTION = 1;

// The invalid-row mask of a null row: the record and its block 0.
const unsigned int NULL_ROW_MASK = 0x3;

inline unsigned int rd16(const unsigned char* p) { return (unsigned int)loadLE(p, 2); }

inline bool isBackwardOp(unsigned short op) { return op == 37 || op == 39 || op == 73; }

// A read that stops at its limit has read all it may.
inline bool limitReached(const filter* f)
{
    return (f->options() & filter::OPTION_STOP_AT_LIMIT) && f->stopAtLimitTotal() - f->readCount() <= 0;
}

inline bool readOn(short st) { return st == 0 || st == STATUS_EOF || st == STATUS_REJECT_LIMIT || st == STATUS_KEYS_ANSWERED; }

void skipBlobRow(blobHeader* hd)
{
    const blobEntry* e = hd->curEntry();
    for (int i = 0; i < hd->fieldCount; ++i) e = e->next();
    hd->setCurEntry(e);
    ++hd->curRow;
}

} // namespace

/* ----- the result cache ------------------------------------------------------------------ */

class recordCache
{
public:
    explicit recordCache(table* tb) : m_tb(tb) { reset(); }

    void reset()
    {
        m_filter = nullptr;
        m_row = 0;
        m_notFound = 0;
        m_rowCount = 0;
        m_ptr = nullptr;
        m_len = 0;
        m_rowBuffer = nullptr;
        m_append = 0;
        m_rowsAdded = 0;
        m_offsets.clear();
        m_movesTd = nullptr;
        m_plain = false;
    }

    // Takes a new answer: data holds it (returned bytes of it checked), the
    // room where records are rebuilt starts areaLen bytes behind it, and
    // its first key value is number keyBase of the filter's key list.
    void load(filter* f, unsigned char* data, unsigned int returned, unsigned int areaLen,
              blobHeader* hd, unsigned int keyBase)
    {
        m_filter = f;
        m_data = data;
        m_row = 0;
        m_notFound = 0;
        m_hd = hd;
        m_keyBase = keyBase;
        m_rowBuffer = data + areaLen;
        m_strBufs = m_tb->m_fddefs->strBufs();
        m_bookmarkLen = f->bookmarkFieldLen();
        m_offsets.clear();
        const tabledef* td = m_tb->tableDef();
        m_movesTd = f->isWholeRecord() && td->isVarFormat() ? td : nullptr;
        if (m_movesTd)
        {
            m_moves.build(*td);
            m_movesNb = td->nullbytes();
        }
        // Whole records of every row, nothing else to place.
        m_plain = m_movesTd && !hd && !(f->flags() & (filter::FILTER_KEY_LIST | filter::FILTER_COUNT_ONLY));
        const unsigned int limit = std::min(returned, areaLen);
        const unsigned int n = limit >= 2 ? rd16(data) : 0;
        unsigned int pos = 2;
        for (unsigned int i = 0; i < n; ++i)
        {
            if (pos + 2 + m_bookmarkLen > limit) break;
            const unsigned int len = rd16(data + pos);
            if (pos + 2 + m_bookmarkLen + len > limit) break;
            m_offsets.push_back(pos);
            pos += 2 + m_bookmarkLen + len;
        }
        m_rowCount = (unsigned int)m_offsets.size();
        if (m_rowCount) setRow(0);
    }

    // An answer of a key list whose values may match several records that
    // ran full may end inside the records of its last key value. Those rows
    // go, and the key value's index in the request is returned, to be asked
    // again whole; -1 when nothing goes (one key value fills the answer).
    int dropPartialLastKey()
    {
        if (m_bookmarkLen != 4 || m_rowCount < 2) return -1;
        auto indexOf = [&](unsigned int r) {
            return (uint32_t)loadLE(m_data + m_offsets[r] + 2, 4);
        };
        const uint32_t last = indexOf(m_rowCount - 1);
        unsigned int keep = m_rowCount - 1;
        while (keep > 0 && indexOf(keep - 1) == last) --keep;
        if (keep == 0) return -1;
        m_rowCount = keep;
        m_offsets.resize(keep);
        setRow(0);
        return (int)last;
    }

    unsigned int rowCount() const { return m_rowCount; }
    unsigned int row() const { return m_row; }
    bool hasNext() const { return m_row + 1 < m_rowCount; }
    bool isLast() const { return m_rowCount && m_row + 1 == m_rowCount; }
    void setAppend(int v) { m_append = v; }
    short recordStat() const { return m_recordStat; }
    unsigned char* record() const { return m_ptr; }
    unsigned int recordLen() const { return m_len; }
    const unsigned char* bookmark() const { return m_bookmark; }
    unsigned int bookmarkLen() const { return m_bookmarkLen; }
    // The key-list index of the current row's key value.
    unsigned int keyIndex() const
    {
        if (m_filter && (m_filter->flags() & filter::FILTER_KEY_MANY) && m_bookmarkLen == 4)
            return m_keyBase + (unsigned int)loadLE(m_bookmark, 4);
        return m_keyBase + m_row;
    }

    // The current row's packed record unpacked into place (recordLen
    // bytes); 0 for a damaged record.
    unsigned int unpackRecord(const tabledef* td, unsigned char* place) const
    {
        const unsigned int nb = td->nullbytes();
        const unsigned int len = m_dataLen > nb ? m_dataLen - nb : 0;
        if (td != m_movesTd) return td->unPackTo((const char*)m_rec, len, (char*)place);
        return m_moves.unpack((const char*)m_rec, len, (char*)place);
    }

    // Rebuilds row r as a record image of the table (r after the current row).
    void moveTo(unsigned int r)
    {
        // A whole record of an answer of whole records takes the short way
        // (the step of every row of a plain read); a damaged one, and every
        // other answer, the full way.
        setRow(r);
        if (m_plain && m_tb->tableDef() == m_movesTd)
        {
            m_strBufs->clear();
            m_tb->m_impl->fields.setInvalidFlags(0);
            m_len = m_moves.unpack((const char*)m_rec, m_dataLen > m_movesNb ? m_dataLen - m_movesNb : 0,
                                   (char*)m_rowBuffer);
            if (m_len)
            {
                m_recordStat = 0;
                m_ptr = m_rowBuffer;
                return;
            }
        }
        rebuildRow(r);
    }

    // Takes the table to the next row (a step of a read inside its answer).
    void showNext()
    {
        moveTo(m_row + 1);
        m_tb->m_pdata = m_ptr;
        m_tb->m_datalen = m_len;
        m_tb->m_stat = m_recordStat;
    }

private:
    __attribute__((noinline)) void rebuildRow(unsigned int r)
    {
        const tabledef* td = m_tb->tableDef();
        const filter& f = *m_filter;
        const unsigned int nb = td->nullbytes();
        const unsigned int recLen = td->recordLen;
        if (m_hd)
        {
            const unsigned int target = r - m_notFound;
            while (m_hd->curRow < target) skipBlobRow(m_hd);
        }
        m_tb->m_fddefs->strBufs()->clear();
        client::fields& view = m_tb->m_impl->fields;
        const bool keyList = (f.flags() & filter::FILTER_KEY_LIST) != 0;
        const bool counting = (f.flags() & filter::FILTER_COUNT_ONLY) != 0;
        if (m_dataLen == 0 && keyList && f.fieldCount() && !counting)
        {
            ++m_notFound;
            m_recordStat = STATUS_KEY_NOT_FOUND;
            view.setInvalidFlags(NULL_ROW_MASK);
            memset(m_rowBuffer, 0, recLen);
            m_ptr = m_rowBuffer;
            m_len = recLen;
            return;
        }
        m_recordStat = 0;
        view.setInvalidFlags(0);
        if (f.isWholeRecord())
        {
            if (td->isVarFormat())
            {
                m_len = unpackRecord(td, m_rowBuffer);
                if (m_len == 0)
                {
                    // A damaged record: what unpacking it in place leaves.
                    memset(m_rowBuffer, 0, recLen);
                    memcpy(m_rowBuffer, m_rec, std::min(m_dataLen, recLen));
                    td->unPack((char*)m_rowBuffer, m_dataLen > nb ? m_dataLen - nb : 0);
                    m_recordStat = 22;
                }
                m_ptr = m_rowBuffer;
            }
            else if (m_dataLen < recLen)
            {
                memset(m_rowBuffer, 0, recLen);
                memcpy(m_rowBuffer, m_rec, m_dataLen);
                m_len = recLen;
                m_ptr = m_rowBuffer;
            }
            else
            {
                m_ptr = m_rec;
                m_len = recLen;
            }
        }
        else
        {
            memset(m_rowBuffer, 0, recLen);
            const fielddef* fds = td->fieldDefs();
            const unsigned int selNulls = f.nullIndicatorBytes();
            const unsigned char* src = m_rec + std::min(selNulls, m_dataLen);
            const unsigned char* end = m_rec + m_dataLen;
            unsigned int j = 0;
            for (unsigned short num : f.selectedFieldNums())
            {
                const fielddef& fd = fds[num];
                const unsigned int n = selectedFieldLen(f.form(), fd, src, (unsigned int)(end - src));
                memcpy(m_rowBuffer + nb + fd.pos, src, n);
                src += n;
                if (fd.isNullable() && nb)
                {
                    if (j / 8 < selNulls) setNullBit(m_rowBuffer, fd.nullBitNum, isNullBitSet(m_rec, j));
                    ++j;
                }
            }
            m_ptr = m_rowBuffer;
            m_len = recLen;
        }
        if (m_hd && !counting) m_tb->setBlobFieldPointer((char*)m_ptr + nb, m_hd, nullptr);
    }

public:
    // Files every row of the answer into the record set.
    void loadToMra(multiRecordAlocator* mra)
    {
        if (!m_rowCount) return;
        const tabledef* td = m_tb->tableDef();
        const filter& f = *m_filter;
        const unsigned int nb = td->nullbytes();
        const unsigned int recLen = td->recordLen;
        const bool keyList = (f.flags() & filter::FILTER_KEY_LIST) != 0;
        if (!m_append) m_rowsAdded = 0;
        if ((f.flags() & filter::FILTER_KEY_MANY) &&
            (mra->joinType() & (multiRecordAlocator::joinTypeInner | multiRecordAlocator::joinTypeOuter)))
            expandJoin(mra);
        const bool whole = f.isWholeRecord();
        const unsigned int rowLen = whole ? recLen : (unsigned int)f.resultRowLen();
        mra->init((int)m_rowCount, (int)rowLen, m_append, m_tb);
        unsigned char* blobs = m_hd ? mra->allocBlobBlock(m_hd->totalLength) : nullptr;
        blobSlots* slots = mra->blobHandles();
        if (!slots) slots = &m_tb->m_fddefs->blobHandles();
        unsigned char* place = mra->ptr(0, -1);
        const fielddef* fds = td->fieldDefs();
        for (unsigned int i = 0; i < m_rowCount; ++i, place += rowLen)
        {
            setRow(i);
            if (m_dataLen == 0 && keyList && f.fieldCount())
            {
                mra->setInvalidMemblock((int)i, true);
                continue;
            }
            if (whole)
            {
                if (!td->isVarFormat() || !unpackRecord(td, place))
                {
                    memset(place, 0, recLen);
                    memcpy(place, m_rec, std::min(m_dataLen, recLen));
                    if (td->isVarFormat()) td->unPack((char*)place, m_dataLen > nb ? m_dataLen - nb : 0);
                }
                if (m_hd) blobs = m_tb->setBlobFieldPointer((char*)place + nb, m_hd, blobs, slots);
                continue;
            }
            memset(place, 0, rowLen);
            const unsigned int selNulls = std::min<unsigned int>(f.nullIndicatorBytes(), m_dataLen);
            memcpy(place, m_rec, selNulls);
            unsigned char* dst = place + f.nullIndicatorBytes();
            const unsigned char* src = m_rec + selNulls;
            const unsigned char* end = m_rec + m_dataLen;
            int blobIndex = 0;
            for (unsigned short num : f.selectedFieldNums())
            {
                const fielddef& fd = fds[num];
                const unsigned int n = selectedFieldLen(f.form(), fd, src, (unsigned int)(end - src));
                if (fd.isBlob())
                {
                    if (m_hd && blobs) blobs = fd.setBlobFieldPointer(dst, m_hd, blobs, blobIndex, *slots);
                    ++blobIndex;
                }
                else
                    memcpy(dst, src, n);
                src += n;
                dst += fd.len;
            }
        }
        m_append = 1;
    }

private:
    void setRow(unsigned int r)
    {
        m_row = r;
        unsigned char* p = m_data + m_offsets[r];
        m_dataLen = rd16(p);
        m_bookmark = p + 2;
        m_rec = p + 2 + m_bookmarkLen;
    }

    // In a join where a key value may match several records, each run of
    // records answering one key value beyond its first record gets rows of
    // its own, duplicated from the key value's row.
    void expandJoin(multiRecordAlocator* mra)
    {
        unsigned int i = 0;
        while (i < m_rowCount)
        {
            setRow(i);
            if (m_dataLen == 0 || m_bookmarkLen != 4)
            {
                ++i;
                continue;
            }
            const uint32_t index = (uint32_t)loadLE(m_bookmark, 4);
            unsigned int k = 1;
            while (i + k < m_rowCount)
            {
                setRow(i + k);
                if (m_dataLen == 0 || (uint32_t)loadLE(m_bookmark, 4) != index) break;
                ++k;
            }
            if (k >= 2)
            {
                mra->duplicateRow((int)(m_keyBase + index + (unsigned int)m_rowsAdded), (int)k - 1);
                m_rowsAdded += (int)k - 1;
            }
            i += k;
        }
    }

    table* m_tb;
    filter* m_filter;
    unsigned char* m_data = nullptr;
    unsigned int m_row;
    unsigned int m_len;
    unsigned int m_dataLen = 0;
    unsigned int m_rowCount;
    unsigned int m_notFound;
    unsigned int m_bookmarkLen = 0;
    unsigned int m_keyBase = 0;
    const unsigned char* m_bookmark = nullptr;
    unsigned char* m_rec = nullptr;
    unsigned char* m_ptr;
    unsigned char* m_rowBuffer;
    blobHeader* m_hd = nullptr;
    rtl::stringBuffer* m_strBufs = nullptr; // the table's, for the texts of the record shown
    short m_recordStat = 0;
    int m_append;
    int m_rowsAdded;
    std::vector<unsigned int> m_offsets;
    recordMoves m_moves; // of the definition the answer was loaded for
    const tabledef* m_movesTd = nullptr;
    unsigned int m_movesNb = 0; // its null bytes
    bool m_plain = false;
};

void table::createRecordCache() { m_impl->cache = new recordCache(this); }
void table::deleteRecordCache()
{
    delete m_impl->cache;
    m_impl->cache = nullptr;
}
VREL_HOT void table::resetRecordCache()
{
    if (m_impl && m_impl->cache) m_impl->cache->reset();
}

/* ----- installing a query ------------------------------------------------------------------- */

filter_ptr table::setQuery(const queryBase* query, bool serverPrepare)
{
    m_stat = 0;
    resetRecordCache();
    m_impl->setFlag(TB_COUNTING, false);
    {
        std::lock_guard<std::mutex> lock(m_impl->bookmarkMutex);
        m_impl->bookmarksCount = 0;
    }
    m_impl->filter.reset();
    if (!query) return m_impl->filter;
    if (!tableDef())
    {
        m_stat = STATUS_FILTER_ERROR;
        return m_impl->filter;
    }
    filter_ptr f(new filter(this));
    bool ok;
    try
    {
        ok = f->setQuery(query);
    }
    catch (...)
    {
        ok = false;
    }
    if (!ok)
    {
        m_stat = STATUS_FILTER_ERROR;
        return m_impl->filter;
    }
    m_impl->filter = f;
    if (serverPrepare && isUseQuillomar() && !doPrepare()) m_impl->filter.reset();
    return m_impl->filter;
}

void table::setFilter(const _TCHAR* text, unsigned short rejectCount, unsigned short limit,
                      bool autoEscape)
{
    if (!text || !text[0])
    {
        setQuery(nullptr);
        return;
    }
    query q;
    try
    {
        q.queryString(text, autoEscape);
    }
    catch (...)
    {
        setQuery(nullptr);
        m_stat = STATUS_FILTER_ERROR;
        return;
    }
    q.bookmarkAlso(true).reject(rejectCount).limit(limit);
    setQuery(&q, false);
}

void table::setPrepare(const filter_ptr& f)
{
    m_stat = 0;
    if (!f)
    {
        m_stat = STATUS_FILTER_ERROR;
        return;
    }
    resetRecordCache();
    m_impl->setFlag(TB_COUNTING, false);
    {
        std::lock_guard<std::mutex> lock(m_impl->bookmarkMutex);
        m_impl->bookmarksCount = 0;
    }
    m_impl->filter = f;
    f->setReadCount(0);
    // After a reconnection the server no longer knows the prepared id.
    if (nsdb() && nsdb()->isReconnected()) f->setPreparedId(0);
}

bool table::doPrepare()
{
    m_stat = 0;
    filter* f = m_impl->filter.get();
    if (!f)
    {
        m_stat = STATUS_FILTER_ERROR;
        return false;
    }
    f->addFlags(filter::FILTER_PREPARING);
    f->setPositionType(false);
    if (!f->writeBuffer())
    {
        if (m_stat != -8) m_stat = STATUS_REQUEST_TOO_LONG;
        f->clearFlags(filter::FILTER_PREPARING);
        return false;
    }
    m_datalen = (unsigned int)f->resultBufferLen();
    vrel(74);
    f->clearFlags(filter::FILTER_PREPARING);
    if (m_stat) return false;
    f->setPreparedId((unsigned short)rd16((const unsigned char*)m_pdata));
    return true;
}

/* ----- the find family ------------------------------------------------------------------------ */

void table::find(eFindType type)
{
    filter* f = m_impl->filter.get();
    if (!f)
    {
        m_stat = STATUS_FILTER_ERROR;
        return;
    }
    const bool keyList = (f->flags() & filter::FILTER_KEY_LIST) != 0;
    unsigned short op;
    if (type == findContinue)
    {
        op = f->direction() == findBackward ? 37 : 36;
        f->setReadCount(0);
        m_stat = 0;
    }
    else
        op = type == findBackward ? 73 : 72;
    if (keyList)
    {
        f->setKeyCursor(0);
        op = 95;
    }
    resetRecordCache();
    if (isUseQuillomar())
    {
        doFind(op, true);
        return;
    }
    if (op == 95)
    {
        if (m_impl->mra) btrvSeekMulti();
        else seekKeyListNext(true);
        return;
    }
    bool backward = type == findBackward;
    if (type == findContinue)
        backward = f->direction() == findBackward;
    else
    {
        writeKeyData();
        m_keylen = m_keybuflen;
        reallocDataBuffer(tableDef()->recordLen);
        m_datalen = m_buflen;
        vrel(backward ? 11 : 9);
        if (m_stat) return;
        onReadAfter();
    }
    // A fresh find starts at the record it positioned on; a continued one
    // after the record it stopped at.
    const bool afterCurrent = type == findContinue;
    if (m_keynum >= 0) doFind(backward ? 37 : 36, afterCurrent);
    else doFind(backward ? 39 : 38, afterCurrent);
}

void table::readRecord(unsigned short physicalOp, unsigned short keyOp)
{
    m_datalen = m_buflen;
    if (m_keynum < 0)
        vrel(physicalOp);
    else
    {
        m_keylen = m_keybuflen;
        vrel(keyOp);
    }
    if (m_stat == 0) onReadAfter();
}

// The first (last) record, then with a filter the records that follow it
// and pass, starting at that record.
void table::findFirst()
{
    reallocDataBuffer(tableDef() ? tableDef()->recordLen : 0);
    readRecord(33, 12);
    if (m_impl->filter && m_stat == 0)
    {
        resetRecordCache();
        m_impl->filter->setPositionType(true);
        m_impl->filter->setReadCount(0);
        getRecords(m_keynum < 0 ? 38 : 36);
    }
}

void table::findLast()
{
    reallocDataBuffer(tableDef() ? tableDef()->recordLen : 0);
    readRecord(34, 13);
    if (m_impl->filter && m_stat == 0)
    {
        resetRecordCache();
        m_impl->filter->setPositionType(true);
        m_impl->filter->setReadCount(0);
        getRecords(m_keynum < 0 ? 39 : 37);
    }
}

void table::findNext(bool notIncCurrent)
{
    filter* const f = m_impl->filter.get();
    // A read by a list of key values goes through the checks below; every
    // other read steps in its answer or asks the engine.
    if (f && !(f->flags() & filter::FILTER_KEY_LIST))
    {
        // Most calls of a read take its answer's next row.
        recordCache* c = m_impl->cache;
        if (c->hasNext() && f->direction() == findForward && !m_impl->flag(TB_COUNTING)) c->showNext();
        else doFind(m_keynum < 0 ? 38 : 36, notIncCurrent);
        return;
    }
    if (isLocalKeyListRead())
    {
        seekKeyListNext(false);
        return;
    }
    if (f)
    {
        if (m_keynum < 0) doFind(38, notIncCurrent);
        else doFind(95, notIncCurrent);
    }
    else if (notIncCurrent)
        readRecord(24, 6);
}

void table::findPrev(bool notIncCurrent)
{
    if (m_impl->filter)
        doFind(m_keynum < 0 ? 39 : 37, notIncCurrent);
    else if (notIncCurrent)
        readRecord(35, 7);
}

short table::statReasonOfFind() const
{
    return m_impl->filter ? m_impl->filter->findStat() : m_stat;
}

nstable::eFindType table::lastFindDirection() const
{
    return m_impl->filter ? (eFindType)m_impl->filter->direction() : findForward;
}

BOOKMARK table::bookmarkFindCurrent() const
{
    BOOKMARK bm;
    memset(&bm, 0, sizeof(bm));
    bm.empty = 1;
    const recordCache* c = m_impl->cache;
    if (!c || !c->rowCount() || c->row() >= c->rowCount()) return bm;
    const unsigned int n = std::min<unsigned int>(bookmarkLen(), c->bookmarkLen());
    memcpy(bm.val, c->bookmark(), std::min<unsigned int>(n, sizeof(bm.val)));
    bm.empty = 0;
    return bm;
}

short table::getCurProcFieldCount() const
{
    const filter* f = m_impl->filter.get();
    if (!f || f->isWholeRecord() || f->selectedFieldNums().empty()) return (short)m_fddefs->size();
    return (short)f->selectedFieldNums().size();
}

short table::getCurProcFieldIndex(short i) const
{
    const filter* f = m_impl->filter.get();
    if (!f || f->isWholeRecord() || f->selectedFieldNums().empty()) return i;
    if (i < 0 || (size_t)i >= f->selectedFieldNums().size()) return -1;
    return (short)f->selectedFieldNums()[(size_t)i];
}

/* ----- extended reads -------------------------------------------------------------------------- */

namespace
{
const unsigned short ROWS_PER_SET_ANSWER = 8192;
}

void table::btrvGetExtend(unsigned short op)
{
    filter* f = m_impl->filter.get();
    const tabledef* td = tableDef();
    if (!f || !td)
    {
        m_stat = STATUS_FILTER_ERROR;
        return;
    }
    const int direction = isBackwardOp(op) ? findBackward : findForward;
    if (!f->preparedId())
        f->setDirection(direction);
    else if (f->direction() != direction)
    {
        m_stat = STATUS_DIRECTION;
        return;
    }
    // The key value comes from the current record, where the application
    // set it.
    if (op >= 72) m_keylen = writeKeyData();
    const unsigned int keyBase = f->keyCursor();
    m_stat = 0;
    // Rows filed into a record set come in answers of a moderate size: the
    // set files one while the server already sends the next, and its row
    // blocks stay small enough to be kept for the next read. A read that
    // stops at its limit asks for the rest of it at once: the server reads
    // no row it cannot use.
    const unsigned short rows = f->maxRows();
    const bool capped = m_impl->mra && !(f->flags() & filter::FILTER_KEY_LIST) &&
                        !(f->options() & filter::OPTION_STOP_AT_LIMIT) && (rows == 0 || rows > ROWS_PER_SET_ANSWER);
    if (capped) f->setMaxRows(ROWS_PER_SET_ANSWER);
    const bool written = f->writeBuffer();
    if (capped) f->setMaxRows(rows);
    if (!written)
    {
        if (m_stat != -8) m_stat = STATUS_REQUEST_TOO_LONG;
        f->setFindStat(m_stat);
        return;
    }
    const unsigned int area = (unsigned int)f->resultBufferLen();
    m_datalen = area;
    vrel(op);
    short st = m_stat;
    if (!readOn(st))
    {
        f->setFindStat(st);
        return;
    }
    if ((f->flags() & filter::FILTER_KEY_LIST) && st == STATUS_KEYS_ANSWERED && !f->allKeysSent())
        st = STATUS_REJECT_LIMIT;
    unsigned char* data = (unsigned char*)m_pdata;
    const unsigned int returned = m_datalen;
    blobHeader* hd = nullptr;
    if (td->hasBlobField() && !(f->flags() & filter::FILTER_COUNT_ONLY) && data && returned >= 2 &&
        rd16(data))
    {
        hd = const_cast<blobHeader*>(getBlobHeader());
        m_pdata = data;
    }
    recordCache* c = m_impl->cache;
    if (data) c->load(f, data, returned, area, hd, keyBase);
    else c->reset();
    if (data && st == 0 && (f->flags() & filter::FILTER_KEY_LIST) && (f->flags() & filter::FILTER_KEY_MANY))
    {
        const int resume = c->dropPartialLastKey();
        if (resume >= 0) f->setKeyCursor(keyBase + (unsigned int)resume);
    }
    // Every answer counts towards the limit, whichever road reads on.
    if (f->options() & filter::OPTION_STOP_AT_LIMIT) f->setReadCount(f->readCount() + (int)c->rowCount());
    m_datalen = returned;
    m_stat = st;
    f->setFindStat(st);
    if (m_impl->mra)
    {
        // Filing walks the blob entries; the record shown next starts over.
        const uint16_t blobRow = hd ? hd->curRow : 0;
        const uint32_t blobEntry = hd ? hd->curEntryOffset : 0;
        c->loadToMra(m_impl->mra);
        if (!m_impl->flag(TB_MRA_BY_ANSWER)) return;
        if (hd)
        {
            hd->curRow = blobRow;
            hd->curEntryOffset = blobEntry;
        }
    }
    if (c->rowCount() && !m_impl->flag(TB_COUNTING))
    {
        c->moveTo(0);
        m_pdata = c->record();
        m_datalen = c->recordLen();
        m_stat = c->recordStat();
    }
    else if (st != 0 && !(st == STATUS_REJECT_LIMIT && f->reject() == 0))
        m_stat = STATUS_EOF;
}

bool table::isReadContinue(unsigned short& op)
{
    filter* f = m_impl->filter.get();
    if (!f) return false;
    f->setPositionType(false);
    const bool more = m_stat == STATUS_REJECT_LIMIT && f->reject() == 0;
    if (!m_impl->mra || m_impl->flag(TB_MRA_BY_ANSWER))
    {
        if (!more) return false;
    }
    else if (!more)
    {
        const short kept = f->findStat();
        if (kept != 0 && !(kept == STATUS_REJECT_LIMIT && f->reject() == 0))
        {
            m_stat = (kept == STATUS_REJECT_LIMIT || kept == STATUS_KEYS_ANSWERED) ? STATUS_EOF : kept;
            return false;
        }
        // A full answer without rows would read the same nothing forever.
        if (!m_impl->cache->rowCount())
        {
            m_stat = STATUS_EOF;
            return false;
        }
    }
    if (limitReached(f))
    {
        m_stat = STATUS_REJECT_LIMIT;
        return false;
    }
    if (f->flags() & filter::FILTER_KEY_LIST)
        op = 95;
    else
        op = f->direction() == findBackward ? 37 : 36;
    if (m_keynum < 0)
    {
        if (op == 36) op = 38;
        else if (op == 37) op = 39;
    }
    return true;
}

void table::getRecords(unsigned short op)
{
    do
        btrvGetExtend(op);
    while (isReadContinue(op));
    if (m_stat == STATUS_REJECT_LIMIT || m_stat == STATUS_KEYS_ANSWERED) m_stat = STATUS_EOF;
}

void table::doFind(unsigned short op, bool notIncCurrent)
{
    m_stat = 0;
    filter* f = m_impl->filter.get();
    if (!f)
    {
        m_stat = STATUS_FILTER_ERROR;
        return;
    }
    recordCache* c = m_impl->cache;
    const int direction = isBackwardOp(op) ? findBackward : findForward;
    const bool counting = m_impl->flag(TB_COUNTING);
    if (c->hasNext() && !counting)
    {
        if (direction != f->direction())
        {
            m_stat = STATUS_DIRECTION;
            return;
        }
        c->showNext();
        if (m_stat && (f->flags() & filter::FILTER_KEY_LIST)) setSeekValueField((int)c->keyIndex());
        return;
    }
    if (c->isLast())
    {
        if (direction != f->direction())
        {
            m_stat = STATUS_DIRECTION;
            return;
        }
        const short kept = f->findStat();
        if (limitReached(f))
        {
            m_stat = STATUS_EOF;
            f->setFindStat(0);
        }
        else if (kept == 0 || (kept == STATUS_REJECT_LIMIT && f->reject() == 0))
        {
            c->setAppend(1);
            getRecords(op);
        }
        else
        {
            m_stat = (kept == STATUS_REJECT_LIMIT || kept == STATUS_KEYS_ANSWERED) ? STATUS_EOF : kept;
            f->setFindStat(0);
        }
        return;
    }
    f->setPositionType(!notIncCurrent);
    f->setReadCount(0);
    do
        btrvGetExtend(op);
    while (isReadContinue(op));
    if (m_stat == STATUS_REJECT_LIMIT || m_stat == STATUS_KEYS_ANSWERED) m_stat = STATUS_EOF;
}

// The key fields of a key value that was not found get the asked value; the
// value's segments lie in key format (fielddef::keyCopy), each taking its
// segment's full size.
bool table::setSeekValueField(int index)
{
    filter* f = m_impl->filter.get();
    const tabledef* td = tableDef();
    const int k = currentKeyIndex();
    if (!f || !td || k < 0 || (f->options() & filter::OPTION_SEEK_BY_BOOKMARKS)) return false;
    const keydef& kd = td->keyDefs()[k];
    const auto& keys = f->keyValues();
    if (!kd.segCount || keys.size() % kd.segCount) return false;
    if (index < 0 || (size_t)index >= keys.size()) return false;
    if (kd.segments[0].flags & SEG_DUPLICATES) return false;
    const filter::keyValue& kv = keys[(size_t)index];
    const unsigned int total = kv.lenWord & EXT_KEY_LENGTH_MASK;
    if (!total) return false;
    client::fields& view = m_impl->fields;
    view.setInvalidFlags(0);
    const bool server = isUseQuillomar();
    const unsigned char* p = f->keyData(kv);
    const unsigned char* const end = p + total;
    unsigned char* image = (unsigned char*)m_pdata + td->nullbytes();
    for (int s = 0; s < kd.segCount && s < MAX_KEY_SEGMENTS; ++s)
    {
        const unsigned int num = kd.segments[s].fieldNum;
        if (num >= (unsigned int)m_fddefs->size()) break;
        const fielddef& fd = (*m_fddefs)[(int)num];
        const unsigned int size = fd.keySegmentSize(server);
        if (p + size > end) break;
        const unsigned char* v = p + (server && fd.isNullable() ? 1 : 0);
        if (fd.varLenByteForKey())
        {
            unsigned int n = (unsigned int)loadLE(v, 2);
            const unsigned int room = size - (unsigned int)(v - p) - 2;
            if (n > room) n = room;
            if (fd.maxVarDatalen()) fieldOf((short)num).setFV(v + 2, n);
        }
        else
        {
            const unsigned int n = std::min<unsigned int>(fd.maxKeylen(), fd.len);
            if (fd.maxVarDatalen()) fieldOf((short)num).setFV(v, n);
            else memcpy(image + fd.pos, v, n);
        }
        p += size;
    }
    view.setInvalidFlags(NULL_ROW_MASK);
    return true;
}

/* ----- reads by a list of keys on the local engine ----------------------------------------------- */

void table::btrvSeekMulti()
{
    filter* f = m_impl->filter.get();
    multiRecordAlocator* mra = m_impl->mra;
    const tabledef* td = tableDef();
    if (!f || !mra || !td)
    {
        m_stat = STATUS_FILTER_ERROR;
        return;
    }
    resetRecordCache();
    reallocDataBuffer(td->recordLen);
    const unsigned int rowLen = f->isWholeRecord() ? td->recordLen : (unsigned int)f->resultRowLen();
    const auto& keys = f->keyValues();
    const bool bookmarks = (f->options() & filter::OPTION_SEEK_BY_BOOKMARKS) != 0;
    unsigned char* keybuf = (unsigned char*)m_keybuf;
    auto putKey = [&](const filter::keyValue& kv) {
        memset(keybuf, 0, TABLE_KEY_BUFFER_SIZE);
        const unsigned int n = std::min<unsigned int>(kv.lenWord & EXT_KEY_LENGTH_MASK, TABLE_KEY_BUFFER_SIZE);
        memcpy(keybuf, f->keyData(kv), n);
        return n;
    };
    m_keylen = m_keybuflen;
    if (!(f->flags() & filter::FILTER_KEY_MANY))
    {
        mra->init((int)keys.size(), (int)rowLen, 0, this);
        for (size_t j = 0; j < keys.size(); ++j)
        {
            putKey(keys[j]);
            m_pdata = m_impl->dataBak;
            m_datalen = m_buflen;
            // A key value with a null segment equals no record.
            if (!bookmarks && (keys[j].lenWord & EXT_KEY_NULL))
                m_stat = STATUS_KEY_NOT_FOUND;
            else if (bookmarks)
            {
                memcpy(m_pdata, f->keyData(keys[j]), std::min<unsigned int>(bookmarkLen(), m_buflen));
                vrel(23);
            }
            else
                vrel(5);
            if (!doSeekMultiAfter((int)j)) return;
        }
    }
    else
    {
        int append = 0;
        int added = 0;
        std::vector<unsigned char> asked;
        for (size_t j = 0; j < keys.size(); ++j)
        {
            mra->init(1, (int)rowLen, append, this);
            append = 1;
            const unsigned int n = putKey(keys[j]);
            if (keys[j].lenWord & EXT_KEY_NULL)
            {
                mra->setInvalidMemblock(0, true);
                continue;
            }
            asked.assign(keybuf, keybuf + n);
            m_pdata = m_impl->dataBak;
            m_datalen = m_buflen;
            vrel(9);
            if (m_stat != 0 && m_stat != STATUS_KEY_NOT_FOUND && m_stat != STATUS_EOF) return;
            // A read that found nothing leaves no key to compare.
            if (m_stat != 0 || !readKeyEquals(asked.data(), n))
            {
                mra->setInvalidMemblock(0, true);
                continue;
            }
            doSeekMultiAfter(0);
            while (m_stat == 0)
            {
                m_pdata = m_impl->dataBak;
                m_datalen = m_buflen;
                vrel(6);
                if (m_stat != 0 && m_stat != STATUS_KEY_NOT_FOUND && m_stat != STATUS_EOF) return;
                if (m_stat != 0 || !readKeyEquals(asked.data(), n)) break;
                // A join gives its driving row a copy for every further
                // record of the value; a read takes a row of its own.
                if (mra->joinType())
                {
                    const int r = (int)j + added;
                    mra->duplicateRow(r, 1);
                    ++added;
                    mra->removeLastMemBlock(r + 1);
                }
                mra->init(1, (int)rowLen, 1, this);
                doSeekMultiAfter(0);
            }
        }
    }
    m_stat = STATUS_EOF;
}

// A key value is compared segment by segment with the segment's own
// comparison, as the engine's seek found the record: a case-insensitive
// segment holds every case of its value as one value. The asked value
// holds the first segments of the current key in the form the table writes
// into the key buffer.
bool table::readKeyEquals(const unsigned char* asked, unsigned int n) const
{
    const unsigned char* got = (const unsigned char*)m_keybuf;
    const int k = currentKeyIndex();
    const tabledef* td = tableDef();
    if (k < 0 || !td) return memcmp(got, asked, n) == 0;
    const keydef& kd = td->keyDefs()[k];
    unsigned int at = 0;
    for (int s = 0; s < kd.segCount && s < MAX_KEY_SEGMENTS && at < n; ++s)
    {
        const keySegment& seg = kd.segments[s];
        if (seg.fieldNum >= m_fddefs->size()) break;
        const fielddef& fd = (*m_fddefs)[seg.fieldNum];
        const unsigned int size = fd.keySegmentSize(false);
        if (at + size > n) break;
        // Blob segments carry their bytes in the key, not behind a handle.
        const compFunc cmp =
            fd.isBlob() ? nullptr
                        : getCompFunc(fd.type, (unsigned short)size,
                                      (char)(COMP_WHOLE_VALUE |
                                             ((seg.flags & SEG_CASE_INSENSITIVE) ? COMP_CASE_INSENSITIVE : 0)),
                                      fd.varLenByteForKey() ? 2 : 0);
        const int r = cmp ? cmp((const char*)got + at, (const char*)asked + at, size) : memcmp(got + at, asked + at, size);
        if (r) return false;
        at += size;
    }
    return at >= n || memcmp(got + at, asked + at, n - at) == 0;
}

bool table::isLocalKeyListRead() const
{
    const filter* f = m_impl->filter.get();
    return f && (f->flags() & filter::FILTER_KEY_LIST) && !m_impl->mra && !isUseQuillomar();
}

// The read by a list of key values through the table itself on the local
// engine, one record per call, made of single reads as the server serves it
// from its answer: the records of the key values in list order; a value that
// is not there answers 4 with the asked value in the key fields; after the
// last value 9. In the several-records-per-key mode every record of a value
// comes, in key order.
void table::seekKeyListNext(bool first)
{
    filter* f = m_impl->filter.get();
    const tabledef* td = tableDef();
    if (!f || !td)
    {
        m_stat = STATUS_FILTER_ERROR;
        return;
    }
    if (first)
    {
        m_impl->keyListAt = 0;
        m_impl->keyListInRun = false;
    }
    const auto& keys = f->keyValues();
    const bool many = (f->flags() & filter::FILTER_KEY_MANY) != 0;
    const bool bookmarks = (f->options() & filter::OPTION_SEEK_BY_BOOKMARKS) != 0;
    reallocDataBuffer(td->recordLen);
    unsigned char* keybuf = (unsigned char*)m_keybuf;
    m_keylen = m_keybuflen;
    const auto asked = [&](size_t j) {
        return std::min<unsigned int>(keys[j].lenWord & EXT_KEY_LENGTH_MASK, TABLE_KEY_BUFFER_SIZE);
    };
    const auto ended = [&] { return m_stat != 0 && m_stat != STATUS_KEY_NOT_FOUND && m_stat != STATUS_EOF; };
    unsigned int& at = m_impl->keyListAt;
    if (m_impl->keyListInRun)
    {
        // The next record of the same value.
        m_datalen = m_buflen;
        vrel(6);
        if (ended()) return;
        if (m_stat == 0 && readKeyEquals(f->keyData(keys[at]), asked(at)))
        {
            m_impl->fields.setInvalidFlags(0);
            onReadAfter();
            return;
        }
        m_impl->keyListInRun = false;
        ++at;
    }
    if (at >= keys.size())
    {
        m_stat = STATUS_EOF;
        return;
    }
    memset(keybuf, 0, TABLE_KEY_BUFFER_SIZE);
    memcpy(keybuf, f->keyData(keys[at]), asked(at));
    m_datalen = m_buflen;
    if (bookmarks && !many)
    {
        memcpy(m_pdata, f->keyData(keys[at]), std::min<unsigned int>(bookmarkLen(), m_buflen));
        vrel(23);
    }
    else
        vrel(many ? 9 : 5);
    if (ended()) return;
    if (m_stat == 0 && (!many || readKeyEquals(f->keyData(keys[at]), asked(at))))
    {
        if (many) m_impl->keyListInRun = true;
        else ++at;
        m_impl->fields.setInvalidFlags(0);
        onReadAfter();
        return;
    }
    // A value that is not there: a null row holding the asked value.
    memset(m_pdata, 0, td->recordLen);
    m_stat = STATUS_KEY_NOT_FOUND;
    setSeekValueField((int)at++);
}

// Files the record of one single read into row `row`, laid out as the
// loader of extended answers lays it out.
bool table::doSeekMultiAfter(int row)
{
    multiRecordAlocator* mra = m_impl->mra;
    filter* f = m_impl->filter.get();
    const tabledef* td = tableDef();
    if (m_stat == 0)
    {
        onReadAfter();
        if (m_stat == 0)
        {
            unsigned char* place = mra->ptr(row, -1);
            const unsigned char* image = (const unsigned char*)m_pdata;
            const unsigned int nb = td->nullbytes();
            blobSlots* slots = mra->blobHandles();
            if (!slots) slots = &m_fddefs->blobHandles();
            const fielddef* fds = td->fieldDefs();
            auto keepBlob = [&](const fielddef& fd, unsigned char* at) {
                // The engine's blob data lasts until the next read: the row
                // gets a copy.
                const unsigned char* data = fd.blobDataPtr(at);
                const unsigned int n = data ? fd.blobDataLen(at) : 0;
                unsigned char* copy = n ? mra->allocBlobBlock(n) : nullptr;
                if (copy) memcpy(copy, data, n);
                fd.setBlobData(at, copy, copy ? n : 0, *slots);
            };
            if (f->isWholeRecord())
            {
                memcpy(place, image, td->recordLen);
                if (td->hasBlobField())
                    for (int i = 0; i < td->fieldCount; ++i)
                        if (fds[i].isBlob()) keepBlob(fds[i], place + nb + fds[i].pos);
                return true;
            }
            memset(place, 0, (size_t)f->resultRowLen());
            unsigned char* nulls = place;
            unsigned char* dst = place + f->nullIndicatorBytes();
            unsigned int j = 0;
            for (unsigned short num : f->selectedFieldNums())
            {
                const fielddef& fd = fds[num];
                const unsigned char* src = image + nb + fd.pos;
                memcpy(dst, src, compactFieldLen(fd, src, fd.len));
                if (fd.isBlob()) keepBlob(fd, dst);
                if (fd.isNullable() && nb)
                {
                    if (isNullBitSet(image, fd.nullBitNum)) setNullBit(nulls, j, true);
                    ++j;
                }
                dst += fd.len;
            }
            return true;
        }
    }
    if (m_stat == STATUS_KEY_NOT_FOUND || m_stat == STATUS_EOF)
    {
        mra->setInvalidMemblock(row, true);
        return true;
    }
    return false;
}

/* ----- counting through the filter ------------------------------------------------------------------ */

unsigned int table::doRecordCountByFilter(bool, bool fromCurrent)
{
    filter* f = m_impl->filter.get();
    const tabledef* td = tableDef();
    if (!f || !td) return 0;
    const unsigned short savedId = f->preparedId();
    f->setPreparedId(0);
    const bool backward = f->direction() == findBackward;
    unsigned short op = td->keyCount ? (backward ? 37 : 36) : (backward ? 39 : 38);

    const short kept = m_stat;
    m_impl->setFlag(TB_COUNTING, true);
    void* data = m_pdata;
    BOOKMARK position = bookmark();
    m_pdata = data;

    const unsigned short reject = f->reject();
    const unsigned short savedRows = f->maxRows();
    f->addFlags(filter::FILTER_COUNT_ONLY);
    const unsigned char flags = f->flags();
    {
        std::lock_guard<std::mutex> lock(m_impl->bookmarkMutex);
        m_impl->bookmarksCount = 0;
    }
    if (!fromCurrent)
    {
        switch (op)
        {
        case 36:
            reallocDataBuffer(td->recordLen);
            m_keylen = m_keybuflen;
            m_datalen = m_buflen;
            vrel(12);
            if (m_stat == 0) onReadAfter();
            break;
        case 37: seekLast(0); break;
        case 38: stepFirst(0); break;
        default: stepLast(0); break;
        }
    }
    else
        m_stat = kept;

    unsigned int total = 0;
    f->setMaxRows(100);
    resetRecordCache();
    if (m_stat == 0)
    {
        f->setPositionType(true);
        unsigned int start = rtl::tickCount();
        for (;;)
        {
            btrvGetExtend(op);
            const unsigned int elapsed = rtl::tickCount() - start;
            if (!readOn(m_stat)) break;
            bool stop = false;
            if (m_stat == STATUS_EOF || m_stat == STATUS_KEYS_ANSWERED)
            {
                m_stat = STATUS_EOF;
                stop = true;
            }
            else if (m_stat == STATUS_REJECT_LIMIT)
            {
                if (reject == 1)
                {
                    m_stat = STATUS_EOF;
                    stop = true;
                }
                else if (reject > 1)
                    stop = true;
            }
            // Aim at about 100 ms per request.
            const unsigned int n = f->maxRows();
            unsigned int next = elapsed == 0 ? 2 * n : (unsigned int)(100.0f / (float)elapsed * (float)n);
            next = std::max(1u, std::min(next, 9500u));
            f->setMaxRows((unsigned short)next);
            const recordCache* c = m_impl->cache;
            const unsigned int count = c->rowCount();
            total += count;
            if ((flags & filter::FILTER_BOOKMARKS) && count && c->bookmarkLen() == bookmarkLen())
            {
                if (short st = insertBookmarks(bookmarksCount(), (unsigned char*)m_pdata + 2, (unsigned short)count))
                    m_stat = st;
            }
            onRecordCounting(total, stop);
            if (stop) break;
            start = rtl::tickCount();
            f->setPositionType(false);
            op = f->direction() == findBackward ? (td->keyCount ? 37 : 39) : (td->keyCount ? 36 : 38);
        }
    }
    f->clearFlags(filter::FILTER_COUNT_ONLY);
    f->setMaxRows(savedRows);
    if (!position.isEmpty())
    {
        const short st = m_stat;
        seekByBookmark(position, 0);
        m_stat = st;
    }
    resetRecordCache();
    m_impl->setFlag(TB_COUNTING, false);
    f->setPreparedId(savedId);
    return total;
}

} // namespace zelk::db::protocol::vrel::client
