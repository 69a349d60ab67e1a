// qmrolectl32: changes the roles of the servers of one replication group
// (switchover, failover, demotion, failover switch, server role, health
// check). One command per process; see commandLine.h for the output and the
// exit codes.

#include "commandLine.h"

#include <global/replication/roleCommands.h>

#include <zelk/rtl/process.h>

#include <cstdlib>
#include <iostream>

namespace
{

// The fence of a failover, in a process of its own that outlives the
// program (QM_ROLECTL_FENCE_SECONDS, default 600, bounds it; 0 leaves it
// out); its lines go to the program's output when that is a file.
void fenceInBackground(const replication::failOverParam& param, std::ostream& out)
{
    const std::string limit = getenv("QM_ROLECTL_FENCE_SECONDS") ? getenv("QM_ROLECTL_FENCE_SECONDS") : "";
    const unsigned long seconds = limit.empty() ? 600 : std::strtoul(limit.c_str(), nullptr, 10);
    if (!seconds) return;
    std::string hosts;
    for (const _tstring& h : param.unreachable)
        if (h != param.newMaster.host) hosts += (hosts.empty() ? "" : ",") + replication::toUtf8(h);
    if (hosts.empty()) return;
    out.flush();
    const int pid = zelk::rtl::startInBackground([&param, &out, seconds] {
        rolemanager::qmrolectlNotify notify(out);
        replication::fenceUnreachable(param, &notify, (unsigned int)seconds);
        out.flush();
    });
    if (pid < 0)
        rolemanager::printLine(out, "Not reached: " + hosts + "; make them read only before they take writes again");
    else
        rolemanager::printLine(out, "Not reached: " + hosts + "; made read only as soon as they answer (process " +
                           std::to_string(pid) + ", " + std::to_string(seconds) + " s at most)");
}

} // namespace

int main(int argc, char** argv)
{
    rolemanager::roleCommands commands;
    commands.switchOver = replication::switchOver;
    commands.failOver = replication::failOver;
    commands.demoteToSlave = replication::demoteToSlave;
    commands.setEnableFailOver = replication::setEnableFailOver;
    commands.setServerRole = replication::setServerRole;
    commands.healthCheck = replication::healthCheck;
    commands.fenceUnreachable = fenceInBackground;
    return rolemanager::runRoleManager(argc, argv, std::cout, commands);
}
