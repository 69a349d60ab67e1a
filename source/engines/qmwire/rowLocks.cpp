// The identity of the current row and its record lock.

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

// Names the current row (m_row), not the position in m_pos that next and previous continue from.
// The result is empty without a position, and after a delete or a read that found nothing set
// m_posGone.
std::string openTable::rowIdentity()
{
    if (!m_hasPos || m_posGone) return std::string();
    return identityOf(m_row, m_rowNull);
}

// Reads m_image and m_readNulls, which positionAtRow later copies into the position, so a fetched
// row can be named before it becomes the current one.
std::string openTable::examinedIdentity() { return identityOf(m_image, m_readNulls); }

// Builds a binary key from database, table and identity values. It overwrites the identity slots
// of m_cur, so update and remove call currentRowSlots only after it.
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
        // The flag byte keeps a NULL apart from a zero or empty value.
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
            // Copying single members keeps the struct's padding and its other members out of the
            // key.
            unsigned long parts[8] = {v.t.year, v.t.month, v.t.day, v.t.hour, v.t.minute, v.t.second,
                                      v.t.second_part, (unsigned long)v.t.neg};
            put(parts, sizeof(parts));
            break;
        }
        default:
            if (bytesColumn(shape.cols[c]))
            {
                // The length in front keeps neighbouring values apart: "ab", "c" gives lengths 2
                // and 1, "a", "bc" gives 1 and 2.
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

// Selects the row by the identity values in m_row; a row that is gone gives ST_KEY_NOT_FOUND.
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

// Position and current row are saved separately because they can differ: an update with keynum -1
// renews m_row and leaves m_pos.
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
    // The blobs collected by a read since the save belong to another row.
    m_blobReady = false;
}

} // namespace qmwire
