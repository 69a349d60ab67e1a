// The failover self-check program (qmcheck_failover_u, narrow build
// qmcheck_failover_m): six cases in three suites against the three servers
// of one replication group, in this order; each leaves the group as the
// next one expects it, and a whole run gives the master role back to the
// first server.
//
//   qmcheck_failover_u --host1=host[:service port] --host2=host:service port
//                      --host3=host:service port [--user=name] [--pwd=password]
//                      [--repl_user=name] [--repl_passwd=password]
//                      [--port_map=service:mysql,...] [framework options]
//
// The servers hold test_v3 as the record-set self-check program leaves it.

#include "failover/failoverCases.h"
#include "failover/failoverSettings.h"

#include "support/checkCase.h"
#include "support/checkFixtures.h"

namespace selfcheck
{
checkProgram thisProgram = qmcheckfailover::describeProgram();
} // namespace selfcheck

using namespace qmcheckfailover;
using selfcheck::noFixture;

QMCHECK_SUITE(ha_default)
QMCHECK_CASE(NameResover, noFixture) { testNameResover(); }
QMCHECK_SUITE_END()

QMCHECK_SUITE(SwitchOver)
QMCHECK_CASE(Switch8611, noFixture) { testSwitch8611(); }
QMCHECK_CASE(NameResover8611, noFixture) { testNameResover8611(); }
QMCHECK_CASE(Switch8612, noFixture) { testSwitch8612(); }
QMCHECK_CASE(Switch8610, noFixture) { testSwitch8610(); }
QMCHECK_SUITE_END()

QMCHECK_SUITE(FailOver)
QMCHECK_CASE(FailOver8611, noFixture) { testFailOver8611(); }
QMCHECK_SUITE_END()
