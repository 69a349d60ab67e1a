// Suite snapshot: a consistent-read snapshot that returns the binary-log
// position, a table close the server refuses inside it, and the view the
// table-list cases expect.

#include "caseSupport.h"
#include "tableOperationCases.h"
#include "versionChoices.h"

#include <boost/test/unit_test.hpp>

#include <cstring>

namespace qmcheckquery
{

void testSnapshotBinlog()
{
    nsdatabase::setCheckTablePtr(true);
    database_ptr db = createDatabasePtr();
    openDb(db, testDbUri(CHECK_DATABASE, CHECK_SCHEMA), 0, -2);
    BOOST_CHECK(db->stat() == 0);

    // The database closes it with itself: its close is refused below.
    table* tb = db->openTable((short)FIELDTEST, -2, true, nullptr, nullptr);
    BOOST_CHECK(db->stat() == 0);

    btrVersions vv;
    memset(&vv, 0, sizeof(vv));
    db->getBtrVersion(&vv);
    BOOST_CHECK(db->stat() == 0);
    const btrVersion server = vv.versions[1];

    // Starts empty, so that the checks below fail cleanly when the server
    // fills nothing.
    binlogPos bpos;
    db->beginSnapshot(4200, &bpos);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "stat = " << db->stat());
    BOOST_CHECK(strnlen(bpos.filename, sizeof(bpos.filename)) >= 5);
    BOOST_CHECK(bpos.pos != 0);
    switch (positionRuleFor(server))
    {
    case positionRule::mariaGtid:
        BOOST_CHECK(bpos.type == binlogPos::typeGtid);
        BOOST_CHECK(strlen(bpos.gtid) >= 5);
        break;
    case positionRule::filePosition:
        BOOST_CHECK(bpos.type == binlogPos::typeFilePos);
        break;
    case positionRule::filePosOrGtidSet:
        BOOST_CHECK(bpos.type == binlogPos::typeFilePos || bpos.type == binlogPos::typeLongGtid);
        if (bpos.type == binlogPos::typeLongGtid) BOOST_CHECK(strlen(bpos.gtid) >= 35);
        break;
    }

    if (tb)
    {
        tb->close();
        BOOST_CHECK(tb->stat() == 204);
    }
    else
        BOOST_CHECK(tb != nullptr);
    db->endSnapshot();

    db->createTable("create view idlessthan5 as select * from scores where id < 5");
    BOOST_CHECK(db->stat() == 0);
}

} // namespace qmcheckquery
