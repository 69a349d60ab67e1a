#pragma once
// The engine-level database handle.
//
// A handle binds one engine entry point, carries the 16-byte client id that
// identifies it to the engine and holds up to 150 open tables. Construction
// picks the engine (the local engine when it is present, else qmwire) and
// takes a slot of the process-wide registry; the slot number + 1 goes into
// bytes 14-15 of the client id, after "GX" in bytes 12-13.

#include "engineBinding.h"

#include <zelk/rtl/platform.h>
#include <zelk/rtl/tchar.h>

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

class nstable;
struct nsdatabaseImple;

class nsdatabase
{
    friend class nstable;

    nsdatabaseImple* m_nsimpl;
    engineCallFunc m_btrcallid;
    short m_stat;

    static unsigned int m_execCodepage;

protected:
    nsdatabase();
    virtual ~nsdatabase();

public:
    static const int maxtables = 150;

    static nsdatabase* create();

    void addref();
    virtual void release();
    int refCount() const;

    short stat() const { return m_stat; }
    void setStat(short v) { m_stat = v; }

    // The 16-byte client id passed with every engine call.
    unsigned char* clientID() const;
    short registryNumber() const;

    engineCallFunc btrvFunc() const { return m_btrcallid; }
    bool isUseQuillomar() const;
    // Switches the handle to qmwire; status 20 and false when it is missing.
    bool setUseQuillomar();

    bool useLongFilename() const;
    void setUseLongFilename(bool v);
    bool uriMode() const;

    short lockWaitCount() const;
    void setLockWaitCount(short v);
    short lockWaitTime() const;
    void setLockWaitTime(short v);

    static void setExecCodePage(unsigned int codepage);
    static unsigned int execCodePage();
    static winThreadPoolShutdownFunc getWinTPoolShutdownFunc();
    static bool enableAutoReconnect();
    static void setEnableAutoReconnect(bool v);
};

} // namespace client
} // namespace vrel
} // namespace protocol
} // namespace db
} // namespace zelk
