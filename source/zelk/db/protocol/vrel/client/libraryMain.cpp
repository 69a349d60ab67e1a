// Start-up and shut-down of the client library.
//
// No engine is loaded here: the first database handle loads them. The
// per-thread text buffers are made on first use and freed at thread exit
// (zelk/rtl/platform.cpp).

#include <zelk/rtl/platform.h>

namespace
{
struct libraryLifetime
{
    ~libraryLifetime() { zelk::rtl::debugOutput("After qmclient DLL_PROCESS_DETACH \n"); }
} g_libraryLifetime;
} // namespace
