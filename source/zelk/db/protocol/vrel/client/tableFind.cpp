// Reads of a table through a query: installing a query or a prepared
// filter, the find family and the result cache.
//
// The filter compiler and the extended reads are not part of the library
// yet: a query does not compile (-24), so no filter is ever set and the
// find family reads record by record with the plain operations.

#include "table.h"
#include "tableImple.h"

namespace zelk
{
namespace db
{
namespace protocol
{
namespace vrel
{
namespace client
{

namespace
{
const short STATUS_FILTER_ERROR = -24;
} // namespace

/* ----- the result cache ------------------------------------------------------------------ */

void table::createRecordCache() {}
void table::deleteRecordCache() {}
void table::resetRecordCache() {}

/* ----- installing a query ------------------------------------------------------------------- */

filter_ptr table::setQuery(const queryBase* query, bool)
{
    m_stat = 0;
    resetRecordCache();
    m_impl->setFlag(TB_COUNTING, false);
    {
        std::lock_guard<std::mutex> lock(m_impl->bookmarkMutex);
        m_impl->bookmarksCount = 0;
    }
    m_impl->filter.reset();
    if (query) m_stat = STATUS_FILTER_ERROR;
    return m_impl->filter;
}

void table::setFilter(const _TCHAR* text, unsigned short, unsigned short, bool)
{
    setQuery(nullptr);
    if (text && text[0]) m_stat = STATUS_FILTER_ERROR;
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
}

bool table::doPrepare()
{
    m_stat = STATUS_FILTER_ERROR;
    return false;
}

/* ----- the find family ------------------------------------------------------------------------ */

void table::find(eFindType)
{
    // Every find reads through a filter.
    m_stat = STATUS_FILTER_ERROR;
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

void table::findFirst()
{
    readRecord(33, 12);
    if (m_impl->filter && m_stat == 0) getRecords(m_keynum < 0 ? 38 : 36);
}

void table::findLast()
{
    readRecord(34, 13);
    if (m_impl->filter && m_stat == 0) getRecords(m_keynum < 0 ? 39 : 37);
}

void table::findNext(bool notIncCurrent)
{
    if (m_impl->filter)
        doFind(m_keynum < 0 ? 38 : 36, notIncCurrent);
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

short table::statReasonOfFind() const { return m_stat; }
nstable::eFindType table::lastFindDirection() const { return findForward; }

BOOKMARK table::bookmarkFindCurrent() const
{
    BOOKMARK bm = {{}, 1};
    return bm;
}

short table::getCurProcFieldCount() const { return (short)m_fddefs->size(); }
short table::getCurProcFieldIndex(short i) const { return i; }

/* ----- extended reads -------------------------------------------------------------------------- */

void table::doFind(unsigned short, bool) { m_stat = STATUS_FILTER_ERROR; }
void table::btrvGetExtend(unsigned short) { m_stat = STATUS_FILTER_ERROR; }
bool table::isReadContinue(unsigned short&) { return false; }
void table::getRecords(unsigned short) { m_stat = STATUS_FILTER_ERROR; }
bool table::setSeekValueField(int) { return false; }
void table::btrvSeekMulti() { m_stat = STATUS_FILTER_ERROR; }
bool table::doSeekMultiAfter(int) { return false; }

unsigned int table::doRecordCountByFilter(bool, bool)
{
    m_stat = STATUS_FILTER_ERROR;
    return 0;
}

} // namespace client
} // namespace vrel
} // namespace protocol
} // namespace db
} // namespace zelk
