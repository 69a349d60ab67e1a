/*
 * Moves the master role between the servers for the failover cases and checks the result. Hosts,
 * users and ports are read from settings() at the time of each call, so the option scan must have
 * filled it first. A switchover stops the resolver, fills a parameter block, hands it to the role
 * layer, then polls the slaves over fresh connections until their replication threads run. It
 * leaves the resolver stopped, so a case that needs logical names afterwards must call
 * startResolver again.
 */
#include "failoverSteps.h"

#include "../support/checkSettings.h"
#include "../../shared/consoleText.h"

#include <global/replication/roleCommands.h>

#include <zelk/db/protocol/vrel/client/connMgr.h>
#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/haNameResolver.h>
#include <zelk/rtl/codePage.h>

#include <boost/test/unit_test.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace qmcheckfailover
{

using zelk::db::protocol::vrel::client::connMgr;
using zelk::db::protocol::vrel::client::connRecords;
using zelk::db::protocol::vrel::client::database;
using zelk::db::protocol::vrel::client::haNameResolver;

namespace
{

const size_t MAX_WIDE = 1023;
const size_t MAX_HOST_LIST = 511;
const size_t MAX_CREDENTIAL = 259;
const char* const MASTER_NAME = "master";
const char* const SLAVE_NAMES = "slave1,slave2";
const short FIRST_PROBED = 1;
// START SLAVE returns while the receiver still connects; a loaded machine
// may take seconds more.
const auto REPLICATION_WAIT = std::chrono::seconds(30);
const auto REPLICATION_POLL = std::chrono::milliseconds(100);
// Positions, counted from 0, of Slave_IO_Running and Slave_SQL_Running in the columns of SHOW
// SLAVE STATUS.
const size_t SLAVE_IO_RUNNING_ROW = 10;
const size_t SLAVE_SQL_RUNNING_ROW = 11;

std::string credential(const _TCHAR* text)
{
    std::string s = replication::toUtf8(text);
    if (s.size() > MAX_CREDENTIAL) s.resize(MAX_CREDENTIAL);
    return s;
}

// Whether the server replicates with both threads running (false when it
// cannot be reached or is no slave).
bool replicates(const _tstring& host)
{
    database* db = database::create();
    if (!db) return false;
    bool running = false;
    connMgr* mgr = connMgr::create(db);
    if (mgr)
    {
        const _tstring uri = replication::serverUri(host, _T(""), selfcheck::testUser, selfcheck::testPassword);
        if (mgr->connect(uri.c_str()) && mgr->stat() == 0)
        {
            const connRecords& rows = mgr->slaveStatus((const char*)nullptr);
            // More than 11 rows must be there before rows 10 and 11 are read. The comparison with
            // "Yes" is exact, so a receiver still in the state "Connecting" counts as not running
            // and the caller polls again.
            running = mgr->stat() == 0 && rows.size() > SLAVE_SQL_RUNNING_ROW &&
                      std::strcmp(rows[SLAVE_IO_RUNNING_ROW].text(), "Yes") == 0 &&
                      std::strcmp(rows[SLAVE_SQL_RUNNING_ROW].text(), "Yes") == 0;
        }
        mgr->disconnect();
        mgr->release();
    }
    database::destroy(db);
    return running;
}

void replaceAll(std::string& text, const std::string& what, const std::string& with)
{
    // An empty search text would match at each position and the loop would never end; a single
    // character would be masked inside ordinary words. The search resumes behind the inserted
    // text, so the replacement is not itself searched.
    if (what.size() < 2) return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

_tstring toWide(const std::string& text)
{
    _tstring w = replication::fromAnsi(text);
    if (w.size() > MAX_WIDE) w.resize(MAX_WIDE);
    return w;
}

_tstring hostOf(server s) { return toWide(settings().host[s]); }

const _TCHAR* makeTestUri(const _TCHAR* host)
{
    return selfcheck::shareUri(
        selfcheck::uriOpenParams(_T("vrel"), host, _T("test_v3"), _T("test"), selfcheck::testUser, selfcheck::testPassword));
}

int startResolver()
{
    const failoverSettings& s = settings();
    std::string hosts = s.host[FIRST] + "," + s.host[SECOND] + "," + s.host[THIRD];
    if (hosts.size() > MAX_HOST_LIST) hosts.resize(MAX_HOST_LIST);
    // Every server reached by a service port is reported under it: the
    // map names its MySQL port, which a slave's replication status shows.
    for (const std::string& host : s.host)
    {
        // Both 0 (no colon) and -1 (no port number) skip the host without a check. With the
        // default map, a host text ending in ":8611" gives "3307", and the pair is added as 3307,
        // 8611: MySQL port first.
        const int service = servicePortOf(host);
        if (service <= 0) continue;
        const std::string mysql = mysqlPortOf(host, s.portMap);
        BOOST_CHECK_MESSAGE(!mysql.empty(), "service port outside the port map = " << service);
        if (!mysql.empty()) haNameResolver::addPortMap((unsigned short)std::stoul(mysql), (unsigned short)service);
    }
    const int ret = haNameResolver::start(MASTER_NAME, SLAVE_NAMES, hosts.c_str(), FIRST_PROBED,
                                          credential(selfcheck::testUser).c_str(),
                                          credential(selfcheck::testPassword).c_str(), 0);
    BOOST_CHECK_MESSAGE(ret == 0, "startResolver ret = " << ret);
    return ret;
}

bool fillFailOverParam(replication::failOverParam& param, const _tstring& currentMaster, const _tstring& newMaster)
{
    param.master.host = currentMaster;
    param.master.user = selfcheck::testUser;
    param.master.password = selfcheck::testPassword;
    param.newMaster.host = newMaster;
    // A host text without a service port gets DEFAULT_MYSQL_PORT and passes; one whose port the
    // map lacks leaves this empty, which fails the check below. The flags are not touched here, so
    // the caller sets them.
    param.newMaster.port = mysqlPortOf(replication::toUtf8(newMaster), settings().portMap);
    param.newMaster.replUser = settings().replUser;
    param.newMaster.replPassword = settings().replPassword;
    BOOST_CHECK_MESSAGE(!param.newMaster.port.empty(),
                        "no MySQL port for the new master = " << qmtiming::consoleText(newMaster));
    return !param.newMaster.port.empty();
}

// The master's host and the whole newMaster block stay unset here; only the account for the
// current master is filled in.
replication::failOverParam failoverBlock()
{
    const failoverSettings& s = settings();
    replication::failOverParam param;
    // The new master takes writes: otherwise it keeps the read_only of a
    // slave, and the switchover that gives the first server its role back
    // hands that on, leaving a group that refuses every write.
    param.flags = replication::FO_FAILOVER | replication::FO_READ_ONLY;
    std::string slaves = s.host[SECOND] + "," + s.host[THIRD];
    if (slaves.size() > MAX_HOST_LIST) slaves.resize(MAX_HOST_LIST);
    param.slaves = toWide(slaves);
    param.master.user = selfcheck::testUser;
    param.master.password = selfcheck::testPassword;
    param.portMap = s.portMapText;
    return param;
}

void doSwitchOver(server currentMaster, server newMaster)
{
    // Stopped before the roles move; the switchover itself works with the host texts of the
    // settings, not with logical names.
    haNameResolver::stop();
    replication::failOverParam param;
    param.flags = replication::FO_SLAVES_FROM_MASTER;
    // The failed check is already recorded inside the call, so returning here leaves the roles
    // untouched without a second report.
    if (!fillFailOverParam(param, hostOf(currentMaster), hostOf(newMaster))) return;
    try
    {
        replication::switchOver(param, nullptr);
        BOOST_CHECK(true);
    }
    catch (const zelk::rtl::exception& e)
    {
        BOOST_CHECK(false);
        printException(e);
        // After a failed switchover the slaves are not waited for, which spares the run up to 30
        // seconds of polling.
        return;
    }
    // The old master is expected among the slaves now: after a move from FIRST to SECOND the wait
    // covers FIRST and THIRD.
    waitForSlaves(othersThan(newMaster));
}

void waitForSlaves(const std::vector<server>& slaves)
{
    // One deadline covers the whole list, not 30 seconds for each server. If the first slave uses
    // it up, the next is still probed once before its check.
    const auto until = std::chrono::steady_clock::now() + REPLICATION_WAIT;
    for (server s : slaves)
    {
        bool running = replicates(hostOf(s));
        while (!running && std::chrono::steady_clock::now() < until)
        {
            std::this_thread::sleep_for(REPLICATION_POLL);
            running = replicates(hostOf(s));
        }
        BOOST_CHECK_MESSAGE(running, "replication threads not running on = " << settings().host[s]);
    }
}

std::vector<server> othersThan(server master)
{
    std::vector<server> r;
    for (server s : {FIRST, SECOND, THIRD})
        if (s != master) r.push_back(s);
    return r;
}

int serverOfText(const std::string& text)
{
    // The match is on the exact text, so another spelling of the same machine gives -1. If two
    // hosts are given alike, the lower index is returned.
    for (int i = 0; i < SERVERS; ++i)
        if (settings().host[i] == text) return i;
    return -1;
}

std::string shownMessage(const _tstring& message)
{
    std::string m = qmtiming::consoleText(message);
    const size_t pwd = m.find("pwd=");
    // Keeps the four characters of "pwd=" and drops all that follows, including any later part of
    // the message. The masking below then covers passwords that stand before it or in a message
    // without it.
    if (pwd != std::string::npos) m.resize(pwd + 4);
    replaceAll(m, credential(selfcheck::testPassword), "****");
    replaceAll(m, settings().replPassword, "****");
    return m;
}

void printException(const zelk::rtl::exception& e)
{
    // The message goes through "%s" because a percent sign in it would otherwise be read as a
    // format.
    std::printf("%s", shownMessage(zelk::rtl::exceptionMessage(e)).c_str());
    std::fflush(stdout);
}

} // namespace qmcheckfailover
