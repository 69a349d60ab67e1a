// A short run of the client library: binds the record engines that are
// present, makes a database handle and prints what it found.

#include <zelk/db/protocol/vrel/client/nsdatabase.h>
#include <zelk/db/protocol/vrel/client/nstable.h>
#include <zelk/rtl/codePage.h>
#include <zelk/rtl/exception.h>

#include <cstdio>

using namespace zelk::db::protocol::vrel::client;

namespace
{
std::string u8(const _tstring& s)
{
#ifdef QM_UNICODE
    return zelk::rtl::toUtf8(s);
#else
    return s;
#endif
}
} // namespace

int main()
{
    int engines = loadEngines();
    printf("engines: local %s, qmwire %s\n", getBtrvEntryPoint() ? "found" : "missing",
           getQllmrEntryPoint() ? "found" : "missing");
    (void)engines;
    try
    {
        nsdatabase* db = nsdatabase::create();
        printf("database handle: registry number %d, status %d, %s engine\n",
               db->registryNumber(), db->stat(), db->isUseQuillomar() ? "server" : "local");
        db->release();
    }
    catch (zelk::rtl::exception& e)
    {
        printf("no database handle: status %d\n%s", zelk::rtl::exceptionCode(e),
               u8(zelk::rtl::exceptionMessage(e)).c_str());
        return 1;
    }
    return 0;
}
