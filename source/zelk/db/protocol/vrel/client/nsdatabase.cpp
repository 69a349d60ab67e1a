#include "nsdatabase.h"
#include "nsdatabaseImple.h"
#include "nstable.h"

#include <zelk/rtl/codePage.h>
#include <zelk/rtl/exception.h>

#include <cstring>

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

unsigned int nsdatabase::m_execCodepage = rtl::ansiCodePage();

nsdatabase::nsdatabase() : m_nsimpl(nullptr), m_btrcallid(nullptr), m_stat(0)
{
    int loaded = -1;
    if (!isLocalEngineLoaded()) loaded = loadEngines();

    engineCallFunc local = getBtrvEntryPoint();
    m_btrcallid = local ? local : getQllmrEntryPoint();
    if (!m_btrcallid)
        nstable::throwError(_T("Can't load C Interface library"), 200);

    m_nsimpl = new nsdatabaseImple();

    if (loaded == 2 || getQllmrEntryPoint())
        m_nsimpl->flags |= DBFLAG_LONG_FILENAME;
    else
    {
        // Two or more version records; a major version of 9 or more on the
        // first or the second one means the engine takes long file names.
        unsigned char versions[20] = {};
        unsigned char posblk[POS_BLOCK_SIZE] = {};
        unsigned char zeroId[CLIENT_ID_SIZE] = {};
        unsigned int len = sizeof(versions);
        short st = m_btrcallid(26, posblk, versions, &len, nullptr, 0, 0, zeroId);
        if (st == 0)
        {
            unsigned short major1 = (unsigned short)(versions[0] | (versions[1] << 8));
            unsigned short major2 = (unsigned short)(versions[5] | (versions[6] << 8));
            if (major1 >= 9 || major2 >= 9) m_nsimpl->flags |= DBFLAG_LONG_FILENAME;
        }
    }

    short number = registerDatabase(this);
    if (number == 0)
    {
        m_stat = -1;
        return;
    }
    m_nsimpl->registryNumber = number;
    m_nsimpl->registryNumberCopy = number;
    memset(m_nsimpl->clientID, 0, 12);
    m_nsimpl->clientID[12] = 'G';
    m_nsimpl->clientID[13] = 'X';
    m_nsimpl->clientID[14] = (unsigned char)(number & 0xFF);
    m_nsimpl->clientID[15] = (unsigned char)((number >> 8) & 0xFF);
    m_nsimpl->uri[0] = 0;
}

nsdatabase::~nsdatabase()
{
    if (m_nsimpl) unregisterDatabase(m_nsimpl->registryNumberCopy);
    delete m_nsimpl;
    rtl::debugOutput("delete database\n");
}

nsdatabase* nsdatabase::create() { return new nsdatabase(); }

void nsdatabase::addref() { ++m_nsimpl->refCount; }

void nsdatabase::release()
{
    if (--m_nsimpl->refCount == 0) delete this;
}

int nsdatabase::refCount() const { return m_nsimpl->refCount; }

unsigned char* nsdatabase::clientID() const { return m_nsimpl->clientID; }

short nsdatabase::registryNumber() const { return m_nsimpl->registryNumber; }

bool nsdatabase::isUseQuillomar() const
{
    return m_btrcallid != nullptr && m_btrcallid == getQllmrEntryPoint();
}

bool nsdatabase::setUseQuillomar()
{
    m_btrcallid = getQllmrEntryPoint();
    if (!m_btrcallid)
    {
        m_stat = 20;
        return false;
    }
    m_nsimpl->flags |= DBFLAG_URI_MODE;
    m_nsimpl->lockWaitCount = 0;
    m_nsimpl->lockWaitTime = 0;
    return true;
}

bool nsdatabase::useLongFilename() const { return (m_nsimpl->flags & DBFLAG_LONG_FILENAME) != 0; }

void nsdatabase::setUseLongFilename(bool v)
{
    if (v) m_nsimpl->flags |= DBFLAG_LONG_FILENAME;
    else m_nsimpl->flags &= (unsigned char)~DBFLAG_LONG_FILENAME;
}

bool nsdatabase::uriMode() const { return (m_nsimpl->flags & DBFLAG_URI_MODE) != 0; }

short nsdatabase::lockWaitCount() const { return m_nsimpl->lockWaitCount; }
void nsdatabase::setLockWaitCount(short v) { m_nsimpl->lockWaitCount = v; }
short nsdatabase::lockWaitTime() const { return m_nsimpl->lockWaitTime; }
void nsdatabase::setLockWaitTime(short v) { m_nsimpl->lockWaitTime = v; }

void nsdatabase::setExecCodePage(unsigned int codepage) { m_execCodepage = codepage; }
unsigned int nsdatabase::execCodePage() { return m_execCodepage; }

winThreadPoolShutdownFunc nsdatabase::getWinTPoolShutdownFunc()
{
    return getWinThreadPoolShutdownFunc();
}

bool nsdatabase::enableAutoReconnect() { return g_enableAutoReconnect; }
void nsdatabase::setEnableAutoReconnect(bool v) { g_enableAutoReconnect = v; }

} // namespace client
} // namespace vrel
} // namespace protocol
} // namespace db
} // namespace zelk
