#pragma once
// What the failover cases share: the check URIs, the resolver's start, the
// parameter blocks of the role layer, the switchover, the wait for the
// slaves' replication, and the report of a library exception.

#include "failoverSettings.h"

#include <global/replication/replParams.h>

#include <zelk/rtl/exception.h>
#include <zelk/rtl/tchar.h>

#include <string>
#include <vector>

namespace qmcheckfailover
{

// The first, second and third server.
enum server
{
    FIRST = 0,
    SECOND = 1,
    THIRD = 2
};

// Narrow text of the ANSI code page as interface text (at most 1023
// characters).
_tstring toWide(const std::string& text);
// The host text of a server, as interface text.
_tstring hostOf(server s);

// The URI of test_v3 (schema table test) on a host text or logical name,
// with the user and password of the options, in the one buffer the next
// call overwrites.
const _TCHAR* makeTestUri(const _TCHAR* host);

// Starts the resolver for the three servers (master "master", slaves
// "slave1,slave2", the second server probed first), with a port pair for
// every host text that carries a service port, and checks that it found
// master and slave. The start's result.
int startResolver();

// Fills the current-master and the new-master blocks for a move of the
// master from one host to another; the new master's MySQL port comes from
// the port map. False, after a failed check that names the port, when the
// map does not know the new master's service port.
bool fillFailOverParam(replication::failOverParam& param, const _tstring& currentMaster, const _tstring& newMaster);

// A parameter block for a failover away from the first server: the second
// and the third server as its slaves, the port map of the settings, the
// new master made writable.
replication::failOverParam failoverBlock();

// Stops the resolver and moves the master role by a switchover; one check.
// Afterwards waits for the slaves of the new master.
void doSwitchOver(server currentMaster, server newMaster);

// Waits, bounded, until every server of slaves runs both replication
// threads; a failed check names each one that does not.
void waitForSlaves(const std::vector<server>& slaves);
// The other two servers.
std::vector<server> othersThan(server master);

// The server whose host text the resolver reports, or -1.
int serverOfText(const std::string& text);

// Writes a library exception's message to standard output (with the
// passwords of the settings masked, and nothing after a "pwd=").
void printException(const zelk::rtl::exception& e);
// The message as it is printed.
std::string shownMessage(const _tstring& message);

} // namespace qmcheckfailover
