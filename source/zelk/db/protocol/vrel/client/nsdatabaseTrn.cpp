// Transactions, snapshots and engine versions of a database handle.

#include "nsdatabase.h"
#include <zelk/db/protocol/vrel/hotPath.h>
#include "nsdatabaseImple.h"

#include <zelk/rtl/platform.h>

#include <atomic>
#include <cstring>

namespace zelk::db::protocol::vrel::client
{

namespace
{

// The tick of the last commit at level 0 or abort of any handle.
std::atomic<unsigned int> g_lastTrnEndTick{0};
std::atomic<bool> g_trnEnded{false};

const unsigned int TRN_FLUSH_WAIT_MS = 8000;

VREL_HOT void noteTrnEnd()
{
    g_lastTrnEndTick.store(rtl::tickCount());
    g_trnEnded.store(true);
}

// The data of the current entry of a blob header (the answer of operation
// 93): the 4-byte slot at byte 10 holds the entry's offset from the start of
// the header; an entry is a u32 data length, a u16 number and the data.
const unsigned char* blobEntryData(const unsigned char* header, uint32_t& len)
{
    uint32_t offset;
    memcpy(&offset, header + 10, 4);
    const unsigned char* entry = header + offset;
    memcpy(&len, entry, 4);
    return entry + 6;
}

} // namespace

/* ----- transactions ---------------------------------------------------------------- */

VREL_HOT void nsdatabase::beginTrn(short bias)
{
    if (!checkAssociate()) return;
    if (m_nsimpl->trnCount > 0)
    {
        ++m_nsimpl->trnCount;
        return;
    }
    unsigned int len = 0;
    m_stat = vrelEx((unsigned short)(19 + bias), nullptr, nullptr, &len, nullptr, 0, 0);
    if (m_stat == 0) m_nsimpl->trnCount = 1;
}

VREL_HOT void nsdatabase::endTrn()
{
    --m_nsimpl->trnCount;
    if (m_nsimpl->trnCount == 0)
    {
        unsigned int len = 0;
        m_stat = vrel(20, nullptr, nullptr, &len, nullptr, 0, 0);
        noteTrnEnd();
        closeWaitingTables();
    }
    else if (m_nsimpl->trnCount < 0)
        m_nsimpl->trnCount = 0;
}

void nsdatabase::abortTrn()
{
    unsigned int len = 0;
    m_stat = vrel(21, nullptr, nullptr, &len, nullptr, 0, 0);
    m_nsimpl->trnCount = 0;
    noteTrnEnd();
    closeWaitingTables();
}

VREL_HOT int nsdatabase::enableTrn() const { return m_nsimpl->trnCount; }

bool nsdatabase::trnsactionFlushWaitStatus()
{
    if (!g_trnEnded.load()) return false;
    return (unsigned int)(rtl::tickCount() - g_lastTrnEndTick.load()) < TRN_FLUSH_WAIT_MS;
}

unsigned short nsdatabase::trxIsolationServer() const
{
    if (!isUseQuillomar()) return 0xFFFF;
    return (unsigned short)(m_nsimpl->clientID[4] | (m_nsimpl->clientID[5] << 8));
}

unsigned short nsdatabase::trxLockWaitTimeoutServer() const
{
    if (!isUseQuillomar()) return 0xFFFF;
    return (unsigned short)(m_nsimpl->clientID[6] | (m_nsimpl->clientID[7] << 8));
}

/* ----- snapshots ------------------------------------------------------------------------ */

void nsdatabase::beginSnapshot(short bias, binlogPos* pos)
{
    if (!isUseQuillomar()) return;
    if (!checkAssociate()) return;
    if (m_nsimpl->snapShotCount > 0)
    {
        ++m_nsimpl->snapShotCount;
        return;
    }
    const bool withPos = bias == 4200 && pos;
    unsigned int len = withPos ? (unsigned int)sizeof(binlogPosData) : 0;
    void* data = withPos ? static_cast<binlogPosData*>(pos) : nullptr;
    m_stat = vrelEx((unsigned short)(88 + bias), nullptr, data, &len, nullptr, 0, 0);
    if (m_stat) return;

    if (withPos)
    {
        if (pos->type == binlogPos::typeGtid)
            pos->gtid = pos->gtid_buf;
        else if (pos->type == binlogPos::typeLongGtid)
        {
            // The GTID did not fit: it comes as the first entry of the blob
            // header of the answer.
            const unsigned char* header = nullptr;
            unsigned int hl = sizeof(header);
            short st = vrel(93, nullptr, &header, &hl, nullptr, 0, 0);
            if (st == 0 && header)
            {
                uint32_t n = 0;
                const unsigned char* text = blobEntryData(header, n);
                pos->setGtid((const char*)text, n);
            }
            else
                pos->type = binlogPos::typeFilePos;
        }
    }
    m_nsimpl->snapShotCount = 1;
}

void nsdatabase::endSnapshot()
{
    if (!isUseQuillomar()) return;
    --m_nsimpl->snapShotCount;
    if (m_nsimpl->snapShotCount == 0)
    {
        unsigned int len = 0;
        m_stat = vrel(89, nullptr, nullptr, &len, nullptr, 0, 0);
        closeWaitingTables();
    }
    else if (m_nsimpl->snapShotCount < 0)
        m_nsimpl->snapShotCount = 0;
}

void nsdatabase::resetSnapshot()
{
    if (m_nsimpl->snapShotCount == 0) return;
    m_nsimpl->snapShotCount = 1;
    endSnapshot();
}

/* ----- versions ----------------------------------------------------------------------------- */

void nsdatabase::getBtrVersion(btrVersions* versions, unsigned char* posblk)
{
    unsigned char zeroBlock[POS_BLOCK_SIZE] = {};
    unsigned int len = sizeof(btrVersions);
    m_stat = vrelEx(26, posblk ? posblk : zeroBlock, versions, &len, nullptr, 0, 0);
    if (!versions) return;
    btrVersion& server = versions->versions[2];

    // A local path that is not on a network share: there is no server.
    const _TCHAR* u = m_nsimpl->uri;
    if (!uriMode() && !(u[0] == '\\' && u[1] == '\\'))
    {
        std::string drive;
        if (u[0]) drive.push_back((char)u[0]);
        if (u[0] && u[1]) drive.push_back((char)u[1]);
        if (!rtl::isNetworkDrive(drive))
        {
            memset(&server, 0, sizeof(server));
            return;
        }
    }
    // Two records only: the server's is the engine's, type 'F'.
    if (len == 2 * sizeof(btrVersion))
    {
        server.majorVersion = versions->versions[1].majorVersion;
        server.minorVersion = versions->versions[1].minorVersion;
        server.type = 'F';
    }
}

} // namespace zelk::db::protocol::vrel::client
