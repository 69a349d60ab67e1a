#pragma once
// The bodies of the failover program's cases, in run order. Each leaves the
// replication group as the next one expects it; the last gives the master
// role back to the first server.

namespace qmcheckfailover
{

// ha_default
void testNameResover();
// SwitchOver
void testSwitch8611();
void testNameResover8611();
void testSwitch8612();
void testSwitch8610();
// FailOver
void testFailOver8611();

} // namespace qmcheckfailover
