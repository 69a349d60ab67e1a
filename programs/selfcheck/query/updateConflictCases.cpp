// Suite table_utcc: update-conflict detection on users id 1, first between
// two table handles of one database object (status 80), then between the
// writable records of two active tables (the library exception with code
// 80). Every change is made inside a transaction that is aborted, so users
// keeps its rows for the join case.

#include "caseSupport.h"
#include "tableOperationCases.h"
#include "versionChoices.h"

#include <zelk/db/protocol/vrel/client/memoryRecord.h>

#include <boost/test/unit_test.hpp>

#include <cstring>

namespace qmcheckquery
{

namespace
{

const short LOCK_BIAS = 1700;

// Whether the routine may run on the database's server (time stamps with
// microseconds).
bool checkMicrosecTimestamp(database_ptr db, const char* routine)
{
    btrVersions vv;
    memset(&vv, 0, sizeof(vv));
    db->getBtrVersion(&vv);
    return microsecTimestampGate(vv.versions[1], routine);
}

database_ptr openCheckDatabase()
{
    database_ptr db = createDatabasePtr();
    openDb(db, testDbUri(CHECK_DATABASE, CHECK_SCHEMA), 0, -2);
    return db;
}

struct handlePass
{
    bool conflictCheck;
    bool inKey;  // changeInKey for an update, a delete by key
    short expect;
};

const handlePass HANDLE_PASSES[] = {
    {true, false, 80},
    {false, false, 0},
    {true, true, 80},
    {false, true, 0},
};

// The four passes on two handles: the first writes "John" to id 1, then the
// second, which read the record before that write, updates or deletes it.
void runHandlePasses(const char* routine, bool deleting)
{
    database_ptr db = openCheckDatabase();
    if (!checkMicrosecTimestamp(db, routine)) return;
    table_ptr tb = openTablePtr(db, _T("users"), 0, true, nullptr, nullptr);
    table_ptr tb2 = openTablePtr(db, _T("users"), 0, true, nullptr, nullptr);

    db->beginTrn(LOCK_BIAS);
    bool first = true;
    for (const handlePass& p : HANDLE_PASSES)
    {
        if (!first)
        {
            db->abortTrn();
            db->beginTrn(LOCK_BIAS);
        }
        first = false;
        tb->seekFirst(0);
        BOOST_CHECK(tb->stat() == 0);
        tb2->seekFirst(0);
        BOOST_CHECK(tb2->stat() == 0);
        tb->setFV(_T("name"), _T("John"));
        tb->update(nstable::changeCurrent);
        BOOST_CHECK(tb->stat() == 0);

        if (!deleting) tb2->setFV(_T("name"), _T("mike"));
        tb2->setUpdateConflictCheck(p.conflictCheck);
        if (deleting)
            tb2->del(p.inKey);
        else
            tb2->update(p.inKey ? nstable::changeInKey : nstable::changeCurrent);
        BOOST_CHECK_MESSAGE(tb2->stat() == p.expect, routine << " pass with check " << p.conflictCheck
                                                             << (p.inKey ? ", in key" : "") << ": stat = "
                                                             << tb2->stat());
    }
    db->abortTrn();
}

void test_UTCC() { runHandlePasses("test_UTCC", false); }
void test_UTCC_delete() { runHandlePasses("test_UTCC_delete", true); }

enum class recordWrite
{
    update,
    save,
    del
};

// A call on the second record that must throw the library exception with
// code 80.
template <class F> void expectConflict(F call)
{
    try
    {
        call();
        BOOST_CHECK_MESSAGE(false, "no exception");
    }
    catch (zelk::rtl::exception& e)
    {
        const int* code = zelk::rtl::getCode(e);
        BOOST_CHECK_MESSAGE(code && *code == 80, "code = " << (code ? std::to_string(*code) : "none"));
    }
}

// A call on the second record that must return.
template <class F> void expectWrite(F call)
{
    try
    {
        call();
        BOOST_CHECK(true);
    }
    catch (zelk::rtl::exception& e)
    {
        BOOST_CHECK_MESSAGE(false, "Error! " << shown(zelk::rtl::exceptionMessage(e)));
    }
}

// The two passes on the writable records of two active tables: check on
// (every guarded call throws code 80), then off (the call returns).
void runRecordPasses(const char* routine, recordWrite w)
{
    database_ptr db = openCheckDatabase();
    if (!checkMicrosecTimestamp(db, routine)) return;
    {
        activeTable at1(db, _T("users"), 0);
        activeTable at2(db, _T("users"), 0);
        writableRecord& r1 = at1.getWritableRecord();
        writableRecord& r2 = at2.getWritableRecord();

        db->beginTrn(LOCK_BIAS);
        for (int pass = 1; pass <= 2; ++pass)
        {
            if (pass == 2)
            {
                db->abortTrn();
                db->beginTrn(LOCK_BIAS);
            }
            r1[_T("id")] = 1;
            BOOST_CHECK(r1.read(false));
            r2[_T("id")] = 1;
            BOOST_CHECK(r2.read(false));

            r1[_T("name")] = _T("John");
            if (w == recordWrite::save)
                r1.save();
            else
                r1.update(false, false);
            if (w != recordWrite::del) r2[_T("name")] = _T("mike");
            at2.table()->setUpdateConflictCheck(pass == 1);

            if (pass == 1)
            {
                switch (w)
                {
                case recordWrite::update:
                    expectConflict([&] { r2.update(true, true); });
                    expectConflict([&] { r2.update(false, false); });
                    break;
                case recordWrite::save:
                    expectConflict([&] { r2.save(); });
                    break;
                case recordWrite::del:
                    expectConflict([&] { r2.del(false, false); });
                    break;
                }
            }
            else
            {
                switch (w)
                {
                case recordWrite::update:
                    expectWrite([&] { r2.update(false, false); });
                    break;
                case recordWrite::save:
                    expectWrite([&] { r2.save(); });
                    break;
                case recordWrite::del:
                    expectWrite([&] { r2.del(false, false); });
                    break;
                }
            }
        }
        db->abortTrn();
    }
}

void test_UTCC_wt() { runRecordPasses("test_UTCC_wt", recordWrite::update); }
void test_UTCC_wt_save() { runRecordPasses("test_UTCC_wt_save", recordWrite::save); }
void test_UTCC_wt_delete() { runRecordPasses("test_UTCC_wt_delete", recordWrite::del); }

} // namespace

void testUpdateConflicts()
{
    test_UTCC();
    test_UTCC_delete();
    test_UTCC_wt();
    test_UTCC_wt_save();
    test_UTCC_wt_delete();
}

} // namespace qmcheckquery
