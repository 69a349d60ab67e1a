/*
 * Builds the field view for an index from the pointer its record class supplies, with defaults
 * that suit a record held in one memory block.
 */
#include "fieldsBase.h"

#include "nstable.h"

#include <zelk/rtl/strutil.h>

namespace zelk::db::protocol::vrel::client
{

int fieldsBase::memoryBlockIndex(int) const { return 0; }
int fieldsBase::memoryBlockIndexCache() const { return 0; }
table* fieldsBase::tablePtr() const { return nullptr; }
void fieldsBase::removeLastMemBlock() {}
void fieldsBase::setRecordData(autoMemory*, unsigned char*, unsigned int, short*, bool) {}

field fieldsBase::fieldUnchecked(short n) const
{
    // Must run before memoryBlockIndexCache, which reports the block that the last ptr call found.
    unsigned char* p = ptr(n);
    const int k = memoryBlockIndexCache();
    // Bit 0 belongs to the whole record, so block k uses bit k + 1; stopping at k = 30 keeps the
    // shift within 32 bits.
    const bool blockInvalid = k >= 0 && k < 31 && ((m_invalidFlags >> (k + 1)) & 1u) != 0;
    return field(p, (*m_fns)[n], m_fns, blockInvalid);
}

void fieldsBase::throwFieldAccessError(short n) const
{
    if (nstable* tb = callRoad())
    {
        tb->setStat(-14);
        nstable::throwError(_T("field access"), tb);
    }
    _TCHAR caption[101];
    rtl::tcsprintf(caption, 101, _T("field access index %d of %s"), (int)n, _T(""));
    nstable::throwError(caption, -14);
}

unsigned char* fields::nullPtr(int) const
{
    return m_road ? (unsigned char*)m_road->data() : nullptr;
}

void fields::clear()
{
    if (m_clear) m_clear(m_tb);
}

} // namespace zelk::db::protocol::vrel::client
