/*
 * Finds the call entries of the local and server engine modules on first need and keeps the
 * process-wide table of database handles. Module loading runs under g_loadMutex, and what it finds
 * is published in atomics that callers read without the lock. The handle table has a mutex of its
 * own and sits in whatever array g_registryFunc returns. A handle's number is its slot index plus
 * one, which leaves 0 free to mean that no slot was taken.
 */
#include "engineBinding.h"
#include <zelk/db/protocol/vrel/hotPath.h>

#include <zelk/rtl/platform.h>

#include <atomic>
#include <mutex>

namespace zelk::db::protocol::vrel::client
{

bool g_enableAutoReconnect = false;

namespace
{

// Loading is serialized so that concurrent first uses do not race; the
// entries are atomics so that readers need no lock.
std::mutex g_loadMutex;
rtl::moduleHandle g_localModule = nullptr;
rtl::moduleHandle g_serverModule = nullptr;
std::atomic<engineCallFunc> g_localEntry{nullptr};
std::atomic<engineCallFunc> g_serverEntry{nullptr};
std::atomic<bool> g_localLoaded{false};

nsdatabase* g_registry[MAX_DATABASE_REGISTRY];
std::atomic<databaseRegistryFunc> g_registryFunc{&defaultDatabaseRegistry};
int g_highWater = -1;

// Never destroyed: databases held by other static objects (a program's
// connection pool) leave the registry while the process ends.
boost::mutex& theRegistryMutex()
{
    static boost::mutex* m = new boost::mutex();
    return *m;
}

// Requires g_loadMutex.
void lookupServerLocked()
{
    // An entry installed through setQllmrEntryPoint counts as found, so no module is loaded for
    // it.
    if (g_serverEntry.load()) return;
    if (!g_serverModule) g_serverModule = rtl::loadModule(VREL_SERVER_ENGINE_NAME);
    if (g_serverModule)
        g_serverEntry.store((engineCallFunc)rtl::moduleSymbol(g_serverModule, VREL_ENGINE_ENTRY));
}

} // namespace

nsdatabase** defaultDatabaseRegistry() { return g_registry; }

void registEnginsPtr(databaseRegistryFunc func)
{
    g_registryFunc.store(func ? func : &defaultDatabaseRegistry);
}

void setQllmrEntryPoint(engineCallFunc func) { g_serverEntry.store(func); }
void setBtrvEntryPoint(engineCallFunc func) { g_localEntry.store(func); }

engineCallFunc getQllmrEntryPoint()
{
    engineCallFunc f = g_serverEntry.load();
    if (f) return f;
    // The unlocked read above is the usual path. lookupServerLocked tests the entry again under
    // the lock, so threads that arrive together do not repeat a finished lookup.
    std::lock_guard<std::mutex> lock(g_loadMutex);
    lookupServerLocked();
    return g_serverEntry.load();
}

VREL_HOT engineCallFunc peekQllmrEntryPoint() { return g_serverEntry.load(); }

int loadEngines()
{
    std::lock_guard<std::mutex> lock(g_loadMutex);
    if (!g_localModule)
    {
        g_localModule = rtl::loadModule(VREL_LOCAL_ENGINE_NAME1);
        if (!g_localModule) g_localModule = rtl::loadModule(VREL_LOCAL_ENGINE_NAME2);
    }
    if (g_localModule)
    {
        // The flag follows the module, not its export: once a module is loaded, getBtrvEntryPoint
        // stops calling loadEngines even if the symbol was not found. Until then it tries again on
        // each call.
        g_localLoaded.store(true);
        if (engineCallFunc f = (engineCallFunc)rtl::moduleSymbol(g_localModule, VREL_ENGINE_ENTRY))
            g_localEntry.store(f);
    }
    lookupServerLocked();
    if (g_serverEntry.load()) return 2;
    if (g_localEntry.load()) return 1;
    return 0;
}

engineCallFunc getBtrvEntryPoint()
{
    if (!g_localLoaded.load()) loadEngines();
    return g_localEntry.load();
}

bool isLocalEngineLoaded() { return g_localLoaded.load(); }

registerHaNameResolverFunc getRegisterHaNameResolverFunc()
{
    std::lock_guard<std::mutex> lock(g_loadMutex);
    if (!g_serverModule) g_serverModule = rtl::loadModule(VREL_SERVER_ENGINE_NAME);
    return (registerHaNameResolverFunc)rtl::moduleSymbol(g_serverModule, VREL_HA_RESOLVER_ENTRY);
}

winThreadPoolShutdownFunc getWinThreadPoolShutdownFunc()
{
    std::lock_guard<std::mutex> lock(g_loadMutex);
    if (!g_serverModule) g_serverModule = rtl::loadModule(VREL_SERVER_ENGINE_NAME);
    return (winThreadPoolShutdownFunc)rtl::moduleSymbol(g_serverModule,
                                                        VREL_THREAD_POOL_SHUTDOWN_ENTRY);
}

nsdatabase** databaseRegistry() { return g_registryFunc.load()(); }

boost::mutex& registryMutex() { return theRegistryMutex(); }

int registryHighWater()
{
    // boost::mutex is not recursive, so a caller that already holds registryMutex() would block
    // here and has to use registryHighWaterLocked.
    boost::mutex::scoped_lock lock(theRegistryMutex());
    return g_highWater;
}

int registryHighWaterLocked() { return g_highWater; }

short registerDatabase(nsdatabase* db)
{
    boost::mutex::scoped_lock lock(theRegistryMutex());
    nsdatabase** slots = databaseRegistry();
    for (int i = 0; i < MAX_DATABASE_REGISTRY; ++i)
    {
        if (slots[i]) continue;
        slots[i] = db;
        // The mark only rises; unregisterDatabase leaves it alone. After slots 0 and 1 are taken
        // and slot 1 is freed it stays 1, so a scan up to it still covers the slots handed out
        // here.
        if (i > g_highWater) g_highWater = i;
        return (short)(i + 1);
    }
    return 0;
}

void unregisterDatabase(short registryNumber)
{
    // Drops the 0 that registerDatabase returns for a full table. Number 1 maps to slot 0 and
    // number 2000 to slot 1999.
    if (registryNumber <= 0 || registryNumber > MAX_DATABASE_REGISTRY) return;
    boost::mutex::scoped_lock lock(theRegistryMutex());
    databaseRegistry()[registryNumber - 1] = nullptr;
}

void resetEngineBindingForTest()
{
    std::lock_guard<std::mutex> lock(g_loadMutex);
    // The module handles are forgotten, not unloaded. The registry, its function and its
    // high-water mark keep their state.
    g_localModule = nullptr;
    g_serverModule = nullptr;
    g_localEntry.store(nullptr);
    g_serverEntry.store(nullptr);
    g_localLoaded.store(false);
}

} // namespace zelk::db::protocol::vrel::client
