#pragma once
// The role commands: switchover, failover, demotion of a master, the
// failover switch of the slaves, the role of one server and the health
// check. Each reports its steps through the notifier (may be null) and every
// failure as the library's exception; what the objects of replGroup.h undo
// is undone on every way out.

#include "haNotify.h"
#include "replParams.h"
#include "replState.h"

namespace replication
{

// Moves the master role from the living current master to newMaster.host.
void switchOver(failOverParam& param, haNotify* notify);
// The switchover (flags without FO_FAILOVER) and the failover procedure.
void failOver(failOverParam& param, haNotify* notify);
// Turns the current master into a slave of the new master.
void demoteToSlave(failOverParam& param, haNotify* notify);
// Enables or disables failover on every slave.
void setEnableFailOver(failOverParam& param, bool enable);
// Gives the current master the role value (1 master, 0 slave, other: the third).
void setServerRole(failOverParam& param, int role);
// Whether the server's HA lock can be taken (it is released at once).
bool probeHaLock(const connMgrPtr& mgr, haNotify* notify);
// The number of problems found in the group of the current master.
int healthCheck(failOverParam& param, haNotify* notify);
// After a failover: makes every host it could not reach (param.unreachable
// but the new master) read only, and gives it the slave role, as soon as it
// answers again, trying once a second for at most seconds. An old master
// that comes back so takes no write as a second master.
void fenceUnreachable(const failOverParam& param, haNotify* notify, unsigned int seconds);

} // namespace replication
