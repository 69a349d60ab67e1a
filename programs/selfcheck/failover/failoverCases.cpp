// The name-resolution, switchover and failover cases.

#include "failoverCases.h"
#include "failoverSteps.h"

#include "../support/checkSettings.h"

#include <global/replication/roleCommands.h>

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/haNameResolver.h>
#include <zelk/db/protocol/vrel/client/table.h>

#include <boost/test/unit_test.hpp>

#include <chrono>
#include <memory>
#include <thread>

namespace qmcheckfailover
{

using zelk::db::protocol::vrel::client::database;
using zelk::db::protocol::vrel::client::haNameResolver;
using zelk::db::protocol::vrel::client::nstable;
using zelk::db::protocol::vrel::client::table;

namespace
{

const short SCHEMA_TABLE = 0;
const short OPEN_NORMAL = -2;
// A fixed pause, not a poll: testFailOver8611 spends these ten seconds between enabling failover
// and trying it.
const auto FAILOVER_ENABLE_WAIT = std::chrono::milliseconds(10000);

// Objects from database::create go back through database::destroy and not through delete.
// unique_ptr skips its deleter for null, so the test matters for a direct call alone.
struct destroyDatabase
{
    void operator()(database* db) const
    {
        if (db) database::destroy(db);
    }
};
typedef std::unique_ptr<database, destroyDatabase> databaseHolder;

// The holder can be empty, so each case tests it before use.
databaseHolder makeDatabase() { return databaseHolder(database::create()); }

// The names "master" and "slave1" are looked up by the resolver, so they lead to a server only
// while it runs, after startResolver. On failure the reason is in db->stat().
bool openBy(database* db, const _TCHAR* name) { return db->open(makeTestUri(name), SCHEMA_TABLE, OPEN_NORMAL); }

// Names the first server as master, with the test user's login. An exception becomes a failed
// check and is printed, so the calling case goes on and its later checks show the effect.
void setServerRole()
{
    replication::failOverParam param;
    param.master.host = hostOf(FIRST);
    param.master.user = selfcheck::testUser;
    param.master.password = selfcheck::testPassword;
    try
    {
        replication::setServerRole(param, 1);
        // Records the call that did not throw as a passed check.
        BOOST_CHECK(true);
    }
    catch (const zelk::rtl::exception& e)
    {
        BOOST_CHECK_MESSAGE(false, "setServerRole Error");
        printException(e);
    }
}

// Switches failover on or off for the group. Only the master is named in param, with
// FO_SLAVES_FROM_MASTER set in place of a list of slaves. Errors are reported as in setServerRole
// and do not reach the caller.
void setFailoverEnabled(bool enable)
{
    replication::failOverParam param;
    param.flags = replication::FO_SLAVES_FROM_MASTER;
    param.master.host = hostOf(FIRST);
    param.master.user = selfcheck::testUser;
    param.master.password = selfcheck::testPassword;
    try
    {
        replication::setEnableFailOver(param, enable);
        BOOST_CHECK(true);
    }
    catch (const zelk::rtl::exception& e)
    {
        BOOST_CHECK_MESSAGE(false, "setEnableFailOver Error v = " << (enable ? 1 : 0));
        printException(e);
    }
}

// After stop the master's name reaches no server.
void checkStoppedName(database* db)
{
    // Stops the resolver for whatever follows, so this check comes last in a case. The database
    // has to be closed on entry and is closed on return, even if the open succeeds against
    // expectation.
    haNameResolver::stop();
    const bool opened = openBy(db, _T("master"));
    BOOST_CHECK_MESSAGE(!opened, "open through master after stop, stat = " << db->stat());
    if (opened) db->close(false);
}

} // namespace

// Checks names and access in the first layout: a write through "master" and an open through
// "slave1". The role is set before startResolver because the resolver takes the layout as it finds
// it at its start.
void testNameResover()
{
    // The layout the run starts from: both slaves replicate (a stopped one
    // is named here rather than taken for a missing slave below).
    waitForSlaves({SECOND, THIRD});
    setServerRole();
    startResolver();
    BOOST_CHECK_MESSAGE(haNameResolver::slave() == settings().host[SECOND], haNameResolver::slave());
    BOOST_CHECK_MESSAGE(haNameResolver::master() == settings().host[FIRST], haNameResolver::master());
    databaseHolder db = makeDatabase();
    if (!db) return;
    BOOST_CHECK(openBy(db.get(), _T("master")));
    table* tb = db->openTable(_T("fieldtest"), 0, true);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "openTable fieldtest stat = " << db->stat());
    if (tb)
    {
        // update(changeCurrent) changes the record the cursor stands on, so the seek has to come
        // first.
        tb->seekFirst(0);
        tb->setFV(_T("int_1_byte"), 1);
        tb->update(nstable::changeCurrent);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "update fieldtest stat = " << tb->stat());
        // The table is given back before its database is closed.
        tb->release();
    }
    // One database object serves both names in turn, so it is closed before it opens the next.
    db->close(false);
    BOOST_CHECK_MESSAGE(openBy(db.get(), _T("slave1")), "open through slave1 stat = " << db->stat());
    db->close(false);
    checkStoppedName(db.get());
}

// Moves the master role from the first server to the second, the layout that testNameResover8611
// checks.
void testSwitch8611() { doSwitchOver(FIRST, SECOND); }

void testNameResover8611()
{
    startResolver();
    const std::string slave = haNameResolver::slave();
    // Both the first and the third server are slaves now and either may be resolved, while the
    // master can only be the second.
    BOOST_CHECK_MESSAGE(slave == settings().host[FIRST] || slave == settings().host[THIRD], slave);
    BOOST_CHECK_MESSAGE(haNameResolver::master() == settings().host[SECOND], haNameResolver::master());
    databaseHolder db = makeDatabase();
    if (!db) return;
    BOOST_CHECK_MESSAGE(openBy(db.get(), _T("master")), "open through master stat = " << db->stat());
    db->close(false);
    BOOST_CHECK_MESSAGE(openBy(db.get(), _T("slave1")), "open through slave1 stat = " << db->stat());
    db->close(false);
    checkStoppedName(db.get());
}

// Moves the master role from the second server to the third while a client holds two tables open.
// Their cursors are put on the first record before the switchover, and the next seek after it must
// give id 2, which shows that the connection and its positions outlast the change.
void testSwitch8612()
{
    databaseHolder db = makeDatabase();
    if (!db) return;
    try
    {
        startResolver();
        const bool opened = openBy(db.get(), _T("master"));
        BOOST_CHECK_MESSAGE(db->stat() == 0, "open through master stat = " << db->stat());
        table* field = nullptr;
        table* time = nullptr;
        if (opened)
        {
            field = db->openTable(_T("fieldtest"), 0, true);
            BOOST_CHECK_MESSAGE(db->stat() == 0, "openTable fieldtest stat = " << db->stat());
            time = db->openTable(_T("timetest"), 0, true);
            BOOST_CHECK_MESSAGE(db->stat() == 0, "openTable timetest stat = " << db->stat());
        }
        // The cursor checks need both tables. If one is missing they are left out, but the
        // switchover is still made, since testSwitch8610 starts from the third server as master.
        const bool both = field && time;
        if (both)
        {
            field->seekFirst(0);
            time->seekFirst(0);
        }
        replication::failOverParam param;
        param.flags = replication::FO_SLAVES_FROM_MASTER;
        if (fillFailOverParam(param, hostOf(SECOND), hostOf(THIRD)))
        {
            replication::switchOver(param, nullptr);
            BOOST_CHECK(true);
            // The first and the second server have to replicate again before the cursors are used.
            waitForSlaves(othersThan(THIRD));
        }
        if (both)
        {
            field->seekNext(0);
            BOOST_CHECK_MESSAGE(field->stat() == 0, "seekNext fieldtest stat = " << field->stat());
            BOOST_CHECK_EQUAL(field->getFVint(_T("id")), 2);
            time->seekNext(0);
            BOOST_CHECK_MESSAGE(time->stat() == 0, "seekNext timetest stat = " << time->stat());
            BOOST_CHECK_EQUAL(time->getFVint(_T("id")), 2);
        }
        // Each is tested by itself, as one table may have opened without the other.
        if (field) field->release();
        if (time) time->release();
    }
    catch (const zelk::rtl::exception& e)
    {
        BOOST_CHECK(false);
        printException(e);
    }
}

// Moves the master role from the third server to the first, where testFailOver8611 expects it. The
// resolver starts before the switchover, so the open at the end shows that the name leads to a
// server, not that it leads to the new master.
void testSwitch8610()
{
    try
    {
        databaseHolder db = makeDatabase();
        if (!db) return;
        startResolver();
        replication::failOverParam param;
        param.flags = replication::FO_SLAVES_FROM_MASTER;
        if (fillFailOverParam(param, hostOf(THIRD), hostOf(FIRST)))
        {
            replication::switchOver(param, nullptr);
            waitForSlaves(othersThan(FIRST));
        }
        const bool opened = openBy(db.get(), _T("master"));
        BOOST_CHECK_MESSAGE(opened && db->stat() == 0, "open through master stat = " << db->stat());
    }
    catch (const zelk::rtl::exception& e)
    {
        BOOST_CHECK(false);
        printException(e);
    }
}

// Runs numbered steps that build on each other: failover is refused, then allowed and carried out,
// the first server is made a slave, and the master role returns to it.
void testFailOver8611()
{
    // 1, 2: refused while the slaves have failover disabled
    setFailoverEnabled(false);
    startResolver();
    try
    {
        replication::failOverParam param = failoverBlock();
        replication::failOver(param, nullptr);
        // Reached only when failOver did not throw: here the missing exception is the failure.
        BOOST_CHECK_MESSAGE(false, "failorver not block");
    }
    catch (const zelk::rtl::exception&)
    {
        BOOST_CHECK(true);
    }

    // 3 to 5: enabled, the first server taken for lost
    setFailoverEnabled(true);
    std::this_thread::sleep_for(FAILOVER_ENABLE_WAIT);
    {
        databaseHolder db = makeDatabase();
        if (db)
        {
            startResolver();
            try
            {
                replication::failOverParam param = failoverBlock();
                replication::failOver(param, nullptr);
                // Read after the call, because failOver leaves the server it chose in param. With
                // a negative number there is no server to derive the slaves from, and the wait is
                // skipped.
                const int chosen = serverOfText(replication::toUtf8(param.newMaster.host));
                if (chosen >= 0)
                {
                    std::vector<server> slaves;
                    // The first server is taken for lost and is not waited for. With the second
                    // chosen, the others are the first and the third, and only the third is kept.
                    for (server s : othersThan((server)chosen))
                        if (s != FIRST) slaves.push_back(s);
                    waitForSlaves(slaves);
                }
                // The resolver resolved before the failover: this reaches
                // the old master whatever the failover did.
                const bool opened = openBy(db.get(), _T("master"));
                BOOST_CHECK_MESSAGE(opened && db->stat() == 0, "fail orver");
            }
            catch (const zelk::rtl::exception& e)
            {
                BOOST_CHECK_MESSAGE(false, "fail orver");
                printException(e);
            }
        }
    }

    // What a fresh resolution says of the failover; demoting the first
    // server to a slave of its own slave would make a replication cycle.
    startResolver();
    const std::string master = haNameResolver::master();
    const bool secondIsMaster = master == settings().host[SECOND];
    BOOST_CHECK_MESSAGE(secondIsMaster, "master after the failover = " << master);
    if (!secondIsMaster)
    {
        haNameResolver::stop();
        // The two steps left out are recorded as failures, so a run cannot pass without them.
        BOOST_CHECK_MESSAGE(false, "demoteToSlave not run: the second server is not master");
        BOOST_CHECK_MESSAGE(false, "switchover to the first server not run: the second server is not master");
        return;
    }

    // 6: the first server becomes a slave of the second
    {
        databaseHolder db = makeDatabase();
        if (db)
        {
            startResolver();
            replication::failOverParam param;
            // The server to demote comes first, its new master second. Afterwards the wait covers
            // the first and the third server, both now slaves of the second.
            if (fillFailOverParam(param, hostOf(FIRST), hostOf(SECOND)))
            {
                try
                {
                    replication::demoteToSlave(param, nullptr);
                    waitForSlaves(othersThan(SECOND));
                    const bool opened = openBy(db.get(), _T("master"));
                    BOOST_CHECK_MESSAGE(opened && db->stat() == 0, "open through master stat = " << db->stat());
                }
                catch (const zelk::rtl::exception& e)
                {
                    BOOST_CHECK(false);
                    printException(e);
                }
            }
        }
    }

    // 7: the master role back to the first server
    doSwitchOver(SECOND, FIRST);
}

} // namespace qmcheckfailover
