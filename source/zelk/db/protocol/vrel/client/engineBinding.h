#pragma once
// Binding of the two record engines and the process-wide database registry.
//
// The local engine ("W3Btrv7", else "WBtrv32") and qmwire
// ("qmwire_32_3_8.dll") are loaded on first need and never unloaded. Each
// database handle takes the first free slot of a registry of 2000 entries;
// its slot number + 1 is written into its client id.

#include <zelk/db/protocol/vrel/engineInterface.h>

#include <boost/thread/mutex.hpp>

namespace zelk::db::protocol::vrel::client
{

class nsdatabase;

const int MAX_DATABASE_REGISTRY = 2000;

// Automatic reconnection of database handles (off at load).
extern bool g_enableAutoReconnect;

typedef nsdatabase** (*databaseRegistryFunc)();

// The library's own registry array.
nsdatabase** defaultDatabaseRegistry();

// Makes a host-supplied array of at least 2000 null entries the registry.
void registEnginsPtr(databaseRegistryFunc func);

void setQllmrEntryPoint(engineCallFunc func);
void setBtrvEntryPoint(engineCallFunc func);

// The qmwire entry; loads qmwire on first need (a failed load is tried again
// on the next call). Null when qmwire or its export is missing.
engineCallFunc getQllmrEntryPoint();

// The qmwire entry as far as it is known now, without trying to load qmwire
// (for checks on every call: a handle whose entry is not null can only equal
// a server entry that was already found).
engineCallFunc peekQllmrEntryPoint();

// The local engine entry; loads the engines when the local engine module is
// not loaded yet. Null when it is missing.
engineCallFunc getBtrvEntryPoint();

// Loads what is missing: 2 when the qmwire entry is known, else 1 when the
// local engine entry is known, else 0.
int loadEngines();

bool isLocalEngineLoaded();

// qmwire's "RegisterHaNameResolver" and "BeginWinThreadPoolShutdown", or
// null (loads qmwire when needed).
registerHaNameResolverFunc getRegisterHaNameResolverFunc();
winThreadPoolShutdownFunc getWinThreadPoolShutdownFunc();

// The registry array, its mutex and its high-water mark (the highest slot
// index ever taken, -1 before the first).
nsdatabase** databaseRegistry();
boost::mutex& registryMutex();
int registryHighWater();
// The same for a caller that holds registryMutex().
int registryHighWaterLocked();

// Takes the first free slot for a handle; returns the registry number
// (slot + 1), or 0 when all slots are taken. Releases a slot by number.
short registerDatabase(nsdatabase* db);
void unregisterDatabase(short registryNumber);

// Forgets the engines that were found, so that the next use searches again
// (tests of the binding use it between cases).
void resetEngineBindingForTest();

} // namespace zelk::db::protocol::vrel::client
