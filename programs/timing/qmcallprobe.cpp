// Times basic record operations on the table "user" of one database:
// inserts (plain, in transactions, in bulk), reads by key (with and without
// a snapshot), filtered range reads (with and without a snapshot) and
// updates (plain and in transactions).
//
//   qmcallprobe_u databaseUri processNumber functionNumber [keepIds]
//
// Each run works on the 20000 ids of its process number only (p * 20000 + 1
// to p * 20000 + 20000), so that several runs with different numbers share
// one table. The database and the table are made when the database cannot
// be opened.

#include "../shared/consoleText.h"

#include <zelk/db/protocol/vrel/client/databaseOpen.h>
#include <zelk/db/protocol/vrel/client/dbdef.h>
#include <zelk/db/protocol/vrel/client/iterationGuards.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/strutil.h>

#include <boost/bind/bind.hpp>
#include <boost/function.hpp>
#include <boost/timer/timer.hpp>
#include <boost/version.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;
using qmtiming::consoleText;

namespace
{

// Measures how long single record operations take on a server or local table, one numbered
// function at a time. The run opens or creates the database, then binds each operation to one open
// table and the id range of its process number. The chosen operations pass through one wrapper
// that restarts a shared timer, runs the operation and prints the elapsed time. Reads and updates
// need the records an earlier insert left, so the inserts come first in the table of functions. A
// failed status or a wrong record throws, which ends the run before that operation prints a time.
const int ITEMS = 20000;
const short TRN_BIAS = 1700;
const short SNAPSHOT_BIAS = 4000;
// Gives 20000 / 20 = 1000 groups, the figure the labels and the usage text state. The limit in
// readRange is a literal 20 of its own and does not follow a change made here.
const int GROUP = 20;

enum eInsertMode
{
    insertPlain = 0,
    insertInTransaction = 1,
    insertInBulk = 2
};

// Shared by timedRun, which restarts it, and printElapsed, which reads it while it is still
// running.
boost::timer::cpu_timer timer;

void printUsage()
{
    std::printf("usage: qmcallprobe_bcb32(64) databaseUri processNumber functionNumber\n"
                " \t --- Below is list of functionNumber  ---\n"
                "\t-1: all function\n"
                "\t 0: Insert\n"
                "\t 1: Insert in transaction. 20rec x 1000times\n"
                "\t 2: Insert by bulkmode. 20rec x 1000times\n"
                "\t 3: read each record\n"
                "\t 4: read each record with snapshpot\n"
                "\t 5: read range. 20rec x 1000times\n"
                "\t 6: read range with snapshpot. 20rec x 1000times\n"
                "\t 7: update\n"
                "\t 8: update in transaction. 20rec x 1000times\n"
                "exsample : qmcallprobe_bcb32(64) \"vrel://localhost/test?dbfile=test.bdf\" 0 -1\n");
}

// The URI with its password cut off, as every message shows it.
void printHeader(const _TCHAR* uri)
{
    _TCHAR masked[MAX_URI_LEN];
    nstable::maskPassword(uri, masked, MAX_URI_LEN);
    const time_t now = std::time(nullptr);
    std::printf("Start Bench mark Insert Items = %d\r\n", ITEMS);
    // The text from ctime ends with a newline already, so the format adds none.
    std::printf("%s", std::ctime(&now));
    std::printf("%s\r\n", consoleText(masked).c_str());
    std::printf("BOOST_VERSION = %s\r\n", BOOST_LIB_VERSION);
    std::printf("----------------------------------------\r\n");
}

void printElapsed(const char* label)
{
    const boost::timer::cpu_times t = timer.elapsed();
    // The wall time is in nanoseconds: 1234567890 prints as 1234 msec, the rest being cut off.
    std::printf("%d msec %s\n", (int)(t.wall / 1000000), label);
    std::printf("%s\r\n", boost::timer::format(t).c_str());
}

void timedRun(const char* label, const boost::function<void()>& operation)
{
    timer.stop();
    // Starting sets the elapsed time back to zero, so no time of an earlier operation is carried
    // into this one.
    timer.start();
    operation();
    printElapsed(label);
}

/* ----- the schema ------------------------------------------------------------------ */

void createUserTableDef(dbdef* def)
{
    tabledef td;
    // The field, key and update steps below all address the table by this id, 1.
    td.id = 1;
    td.setTableName(_T("user"));
    td.setFileName(_T("user"));
    td.charsetIdx = 1; // latin1
    def->insertTable(&td);
    if (def->stat()) nstable::throwError(_T("Insert tabledef user"), def->stat());
}

void insertFieldDef(dbdef* def, short number, const _TCHAR* name, unsigned char type,
                    unsigned short len)
{
    fielddef* fd = def->insertField(1, number);
    if (def->stat() || !fd)
    {
        // The caption takes in the field name, so that the message tells which of the insertions
        // failed.
        _tstring caption = _T("Insert fielddef ");
        caption += name;
        nstable::throwError(caption.c_str(), def->stat());
    }
    fd->setName(name);
    fd->type = type;
    fd->len = len;
}

void insertKeyDef(dbdef* def)
{
    // Key 0 of table 1, with field 0 (the id) as its single segment. The reads, the range search
    // and the updates all name key 0.
    keydef* kd = def->insertKey(1, 0);
    if (def->stat() || !kd) nstable::throwError(_T("Insert keydef "), def->stat());
    kd->segCount = 1;
    kd->segments[0].fieldNum = 0;
    kd->segments[0].flags |= SEG_CHANGEABLE | SEG_EXTTYPE; // no duplicates
}

void updateUserTableDef(dbdef* def)
{
    def->updateTableDef(1, true);
    if (def->stat())
    {
        _tstring caption = _T("Update tabledef ");
        if (const tabledef* td = def->tableDefs(1)) caption += td->tableName();
        nstable::throwError(caption.c_str(), def->stat());
    }
}

// The order matters: the fields and the key are added to table 1, which must exist first, and the
// update comes last, when the definition is complete.
void createUserSchema(const database_ptr& db)
{
    dbdef* def = db->dbDef();
    createUserTableDef(def);
    insertFieldDef(def, 0, _T("id"), ft_integer, 4);
    insertFieldDef(def, 1, _T("name"), ft_myvarchar, 99);
    insertKeyDef(def);
    updateUserTableDef(def);
}

// The exclusive open (the schema can be written) stays in the parameters
// for the rest of the run.
void createTimingDatabase(const database_ptr& db, uriOpenParams& param)
{
    param.mode = OPEN_EXCLUSIVE;
    createDb(db, param);
    openDb(db, param);
    createUserSchema(db);
}

/* ----- the operations -------------------------------------------------------------- */

bool deleteRange(const database_ptr& db, const table_ptr& tb, int start, int end)
{
    transactionGuard trn(db, TRN_BIAS);
    trn.begin();
    for (int id = start; id < end; ++id)
    {
        // Positions the table for the delete below. An id that is not there gives a nonzero status
        // and is passed over, so an empty or half-filled range is no error.
        readIndex(tb, 0, id, readEqual);
        if (tb->stat() == 0)
        {
            tb->del(false);
            if (tb->stat()) nstable::throwError(_T("Delete record"), tb.get());
        }
    }
    trn.commit();
    return true;
}

void insertRecords(const table_ptr& tb, int first, int end)
{
    client::fields& fds = tb->fields();
    for (int id = first; id < end; ++id)
    {
        // One field buffer serves all the records, so it is emptied before each.
        fds.clear();
        fds[(short)0] = id;
        fds[(short)1] = id;
        tb->insert(true);
        if (tb->stat()) nstable::throwError(_T("Insert record"), tb.get());
    }
}

void timedInsert(const database_ptr& db, const table_ptr& tb, int start, int end, int mode, int group)
{
    for (int i = start; i < end; i += group)
    {
        // The last group is cut at the end of the range. From start 1 in groups of 20, the first
        // covers ids 1 to 20 and the last 19981 to 20000.
        const int last = i + group < end ? i + group : end;
        if (mode == insertInTransaction)
        {
            // Guard, begin and commit lie inside the loop, so the timing includes one transaction
            // for each group.
            transactionGuard trn(db, TRN_BIAS);
            trn.begin();
            insertRecords(tb, i, last);
            trn.commit();
        }
        else if (mode == insertInBulk)
        {
            bulkInsertGuard bulk(tb);
            insertRecords(tb, i, last);
            // Records join the buffer without a status of their own: a
            // refused batch shows only here.
            bulk.commit();
            if (tb->stat()) nstable::throwError(_T("Insert record"), tb.get());
        }
        else
            insertRecords(tb, i, last);
    }
}

void verifyRecord(int id, tableIterator& it)
{
    // Checks the id as well as the status: a read that succeeds on another record would otherwise
    // be timed as a good one.
    if (it.tbl().stat() == 0 && (*it)[(short)0].i() == id) return;
    _TCHAR msg[256];
    zelk::rtl::tcsprintf(msg, 256, _T("read error.Can not found value %d = %d\r\n"), id,
                         (*it)[(short)0].i());
    zelk::rtl::throwMessage(msg);
}

void readEach(const table_ptr& tb, int start, int end)
{
    for (int id = start; id < end; ++id)
    {
        tableIterator it = readIndex(tb, 0, id, readEqual);
        verifyRecord(id, it);
    }
}

void timedRead(const database_ptr& db, const table_ptr& tb, int start, int end, int flag)
{
    if (flag == 4)
    {
        // One snapshot spans all the reads of the range. The flag 4 only selects this branch and
        // is not a function number.
        snapshotGuard snapshot(db, SNAPSHOT_BIAS);
        readEach(tb, start, end);
    }
    else
        readEach(tb, start, end);
}

void readRange(const table_ptr& tb, int start, int end, int group)
{
    query q;
    q.all().reject(2).limit(20);
    // The only search by key: the groups below do not search again but go on from this position,
    // so the ids must follow each other without a gap.
    tableIterator it = findByQuery(tb, 0, q, start);
    for (int i = start; i < end; i += group)
    {
        const int last = i + group < end ? i + group : end;
        for (int id = i; id < last; ++id)
        {
            verifyRecord(id, it);
            // Moves the table that the iterator reads from. The step after the last id leaves the
            // range, onto another process's record or the end of the file, and nothing verifies
            // what it finds.
            tb->findNext(true);
            readStatusCheck(tb->stat(), _T("Find next"));
        }
    }
}

void timedReadRange(const database_ptr& db, const table_ptr& tb, int start, int end, int group,
                    int flag)
{
    if (flag == 4)
    {
        snapshotGuard snapshot(db, SNAPSHOT_BIAS);
        readRange(tb, start, end, group);
    }
    else
        readRange(tb, start, end, group);
}

// No read comes before the update: the id put into field 0, with key 0 set, tells which record to
// change.
void updateRecords(const table_ptr& tb, int trnFlag, int first, int end)
{
    for (int id = first; id < end; ++id)
    {
        client::fields& fds = tb->fields();
        fds[(short)0] = id;
        _TCHAR text[30];
        // Insert stores the id itself as the name, the plain update id + 1 and the one in
        // transactions id + 2. For id 5 that is 5, 6 and 7, so functions run in order each change
        // the value.
        zelk::rtl::tcsprintf(text, 30, _T("%d"), id + 1 + trnFlag);
        fds[(short)1] = text;
        tb->setKeyNum(0);
        tb->update(nstable::changeInKey);
        if (tb->stat()) nstable::throwError(_T("Update record"), tb.get());
    }
}

void timedUpdate(const database_ptr& db, const table_ptr& tb, int start, int end, int mode, int group)
{
    for (int i = start; i < end; i += group)
    {
        const int last = i + group < end ? i + group : end;
        if (mode == 1)
        {
            transactionGuard trn(db, TRN_BIAS);
            trn.begin();
            updateRecords(tb, 1, i, last);
            trn.commit();
        }
        else
            updateRecords(tb, 0, i, last);
    }
}

/* ----- the run --------------------------------------------------------------------- */

struct function
{
    const char* label;
    bool needsSnapshot;
};

// The index is the function number, so the order must match the bodies in run and the usage text.
const function FUNCTIONS[] = {
    {": Insert", false},
    {": Insert in transaction. 20rec x 1000times.", false},
    {": Insert by bulkmode. 20rec x 1000times.", false},
    {": read each record.", false},
    {": read each record with snapshpot.", true},
    {": read range. 20rec x 1000times.", false},
    {": read range with snapshot. 20rec x 1000times.", true},
    {": update.", false},
    {": update in transaction. 20rec x 1000times.", false},
};

int run(const char* uriArg, int processNumber, int functionNumber, bool keepIds)
{
    // Process number 2 gives 40001 up to, but not including, 60001; the next number begins there,
    // so ranges do not overlap.
    const int start = processNumber * ITEMS + 1;
    const int end = start + ITEMS;
    database_ptr db = createDatabasePtr();
    if (!db) nstable::throwError(_T("Create database : no engine"), 20);
    const _tstring uri = qmtiming::argText(uriArg);
    uriOpenParams param(uri.c_str());

    if (!db->open(param.uri, param.type, param.mode, nullptr, nullptr))
        createTimingDatabase(db, param);
    printHeader(param.uri);
    // Reached on both paths, with the mode the parameters hold by then: exclusive after a
    // creation, else as the URI gave it.
    openDb(db, param);
    table_ptr tb = openTablePtr(db, _T("user"), 0, true, nullptr, nullptr);

    // Binding runs nothing yet; each body holds its own copies of the database and table pointers
    // until timedRun calls it.
    const boost::function<void()> bodies[] = {
        boost::bind(timedInsert, db, tb, start, end, insertPlain, 1),
        boost::bind(timedInsert, db, tb, start, end, insertInTransaction, GROUP),
        boost::bind(timedInsert, db, tb, start, end, insertInBulk, GROUP),
        boost::bind(timedRead, db, tb, start, end, 0),
        boost::bind(timedRead, db, tb, start, end, 4),
        boost::bind(timedReadRange, db, tb, start, end, GROUP, 0),
        boost::bind(timedReadRange, db, tb, start, end, GROUP, 4),
        boost::bind(timedUpdate, db, tb, start, end, 0, 1),
        boost::bind(timedUpdate, db, tb, start, end, 1, GROUP),
    };
    // 9 is the length of both arrays and must grow with them.
    for (int n = 0; n < 9; ++n)
    {
        // A number outside -1 to 8 matches nothing: only the header and the closing line are
        // printed.
        if (functionNumber != -1 && functionNumber != n) continue;
        // A snapshot exists on the server interface only: a timing without
        // one would be mistaken for it.
        if (FUNCTIONS[n].needsSnapshot && !db->isUseQuillomar())
        {
            std::printf("skipped %s (this engine has no snapshots)\n", FUNCTIONS[n].label);
            continue;
        }
        // Key 0 takes no duplicates, so the ids must be free before each insert. Deleting here,
        // outside timedRun, keeps it out of the measured time. With -1 the records of the bulk
        // insert stay for the reads and updates.
        if (n <= 2 && !keepIds) deleteRange(db, tb, start, end);
        timedRun(FUNCTIONS[n].label, bodies[n]);
    }
    std::printf("----------------------------------------\r\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The program name counts as one, so three arguments are required and the fourth is optional.
    if (argc < 4)
    {
        printUsage();
        return 0;
    }
    try
    {
        // Text that is not a number counts as 0 in atoi, which for the fourth argument means the
        // ids are deleted as usual.
        return run(argv[1], std::atoi(argv[2]), std::atoi(argv[3]), argc > 4 && std::atoi(argv[4]) != 0);
    }
    catch (zelk::rtl::exception& e)
    {
        std::printf("Error ! %s\n", consoleText(zelk::rtl::exceptionMessage(e)).c_str());
        return 1;
    }
}
