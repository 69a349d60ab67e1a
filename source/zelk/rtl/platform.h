#pragma once
// The platform layer: the only code that knows the operating system.
//
// It stands in for the services the library once took from the Windows API:
// run-time loading of modules and their entry points, the per-thread text
// buffers, the process's ANSI code page, sleeping and a millisecond tick, a
// debug-output sink, message boxes, path forms and the common application-data
// folder. Every service that reaches outside the process is replaceable or a
// setting, so that tests can stand in for it.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zelk::rtl
{

/* ----- modules ------------------------------------------------------------ */

typedef void* moduleHandle;

// Maps a Windows module name to the shared-library file name of this system:
// a trailing ".dll" is dropped and the rest becomes lib<name>.so, so
// "qmwire_32_3_8.dll" is "libqmwire_32_3_8.so" and "W3Btrv7" is
// "libW3Btrv7.so". A name that already ends in ".so" is kept.
std::string moduleFileName(const char* name);

// Loads a module by its Windows name. By default the folder of the client
// library itself is tried, then the dynamic linker's own search
// (LD_LIBRARY_PATH, the cache); a search path that was set replaces both.
// Returns null when the module cannot be loaded. A module is never unloaded.
moduleHandle loadModule(const char* name);

// The address of an exported symbol, or null.
void* moduleSymbol(moduleHandle module, const char* symbol);

// Sets the folders in which modules are searched, in order, instead of the
// default search. An empty list restores the default.
void setModuleSearchPath(const std::vector<std::string>& dirs);
std::vector<std::string> moduleSearchPath();

// The folder that holds the shared library or program containing this code.
std::string moduleFolder();

/* ----- per-thread text buffers --------------------------------------------- */

const size_t THREAD_TEXT_BUFFER_SIZE = 512;
const size_t THREAD_DATE_BUFFER_SIZE = 90;

// The calling thread's buffers, made on first use and freed at thread exit.
// A pointer returned into one stays valid until the next use of the same
// buffer on the same thread.
char* threadTextBuffer();
char* threadDateBuffer();

/* ----- code page, time ----------------------------------------------------- */

// The process's ANSI code page: 65001 (UTF-8) unless the environment
// variable QMCLIENT_ANSI_CODEPAGE names another at start-up, or a later call
// sets it.
unsigned int ansiCodePage();
void setAnsiCodePage(unsigned int codePage);

void sleepMs(unsigned int milliseconds);

// Milliseconds since an arbitrary start; wraps at 2^32 like the Windows tick.
unsigned int tickCount();
unsigned long long tickCount64();

/* ----- debug output --------------------------------------------------------- */

typedef std::function<void(const char* utf8)> debugSink;

// Debug strings go nowhere until a sink is set; an empty function silences
// them again.
void setDebugOutputSink(debugSink sink);
void debugOutput(const char* utf8);
void debugOutput(const char16_t* text);

/* ----- windows and message boxes -------------------------------------------- */

typedef void* HWND;

const unsigned int MB_OK = 0x0;
const unsigned int MB_ICONERROR = 0x10;
const unsigned int MB_SYSTEMMODAL = 0x1000;
const int IDOK = 1;

// A message box never blocks here: the handler decides what happens to it.
// The default handler shows nothing and answers IDOK.
typedef std::function<int(HWND owner, const char16_t* text,
                          const char16_t* caption, unsigned int type)>
    messageBoxHandler;
void setMessageBoxHandler(messageBoxHandler handler);
int messageBox(HWND owner, const char16_t* text, const char16_t* caption,
               unsigned int type);
int messageBox(HWND owner, const char* text, const char* caption,
               unsigned int type);

/* ----- paths and folders ---------------------------------------------------- */

// The absolute form of a path (no file-system access needed).
std::string fullPathName(const std::string& path);
// Linux has no short names: the path itself.
std::string shortPathName(const std::string& path);
// Linux paths have no drive letters: never a network drive.
bool isNetworkDrive(const std::string& path);
bool fileExists(const std::string& path);

// The common application-data folder (default $XDG_DATA_HOME, else
// ~/.local/share).
std::string commonAppDataFolder();
void setCommonAppDataFolder(const std::string& folder);

} // namespace zelk::rtl
