// qmrolectl32: changes the roles of the servers of one replication group
// (switchover, failover, demotion, failover switch, server role, health
// check). One command per process; see commandLine.h for the output and the
// exit codes.

#include "commandLine.h"

#include <global/replication/roleCommands.h>

#include <iostream>

int main(int argc, char** argv)
{
    rolemanager::roleCommands commands;
    commands.switchOver = replication::switchOver;
    commands.failOver = replication::failOver;
    commands.demoteToSlave = replication::demoteToSlave;
    commands.setEnableFailOver = replication::setEnableFailOver;
    commands.setServerRole = replication::setServerRole;
    commands.healthCheck = replication::healthCheck;
    return rolemanager::runRoleManager(argc, argv, std::cout, commands);
}
