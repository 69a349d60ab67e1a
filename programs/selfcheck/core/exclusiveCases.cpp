// The cases MultiDatabase (two database objects on "test" with transactions
// of their own) and Exclusive (open modes of the database and of a table
// against a second database object).

#include "caseSupport.h"
#include "serverVersions.h"

#include <cstring>

namespace qmcheckcore
{

namespace
{

const short TRN_BIAS = 1700;
// The open modes go to database opens and, for NORMAL and WRITE_EXCLUSIVE, to openTable too, so
// testExclusive can put the exclusion on the whole database or on one table.
const short NORMAL = 0;
const short READ_ONLY = -2;
const short WRITE_EXCLUSIVE = -4;
const short READ_EXCLUSIVE = -6;

const _TCHAR* databaseUri() { return testUri(_T("test"), _T("test")); }
const _TCHAR* connectionUri() { return testUri(_T("test"), _T("")); }

void openDatabase(database* db, short mode) { db->open(databaseUri(), 0, mode, nullptr, nullptr); }

// Whether the server is a 5.7 one, as far as the version request tells.
bool readsAsServer57(database* db)
{
    btrVersions v;
    std::memset(&v, 0, sizeof(v));
    db->getBtrVersion(&v);
    // A failed version request also gives false, and testExclusive then expects the normal open to
    // succeed.
    return db->stat() == 0 && isServer57(v.versions[1]);
}

} // namespace

// Runs two transactions at once, one per database object, on different tables: db changes "user"
// and aborts, db2 changes "group" and commits. The old name in "user" shows that the commit of db2
// did not carry db's change with it.
void testMultiDatabase(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    heldDatabase db2;
    QMCHECK_NEED_SECOND(db2);
    openDatabase(db2.get(), READ_ONLY);
    BOOST_CHECK_MESSAGE(db2->stat() == 0, "db2->open");
    // Opened in mode 0 although db2 itself is open with READ_ONLY; the update of this table below
    // is expected to answer 0.
    heldTable tbg2(db2->openTable(_T("group"), 0, true, nullptr, nullptr));
    QMCHECK_NEED(tbg2, "table \"group\" of the second database did not open");

    db->beginTrn(TRN_BIAS);
    db2->beginTrn(TRN_BIAS);
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "seekFirst");
    // fieldText gives a copy, so the old name outlasts the setFV and the reads that follow.
    const _tstring oldName = fieldText(tb.get(), 1);
    tb->setFV((short)1, _T("MultiDatabase"));
    tb->update(nstable::changeCurrent);
    tbg2->seekFirst(0);
    BOOST_CHECK_MESSAGE(tbg2->stat() == 0, "seekFirst");
    tbg2->setFV((short)1, _T("MultiDatabase"));
    tbg2->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tbg2->stat() == 0, "update");
    // db2 commits while db's transaction is still open; the reverse order would not show whether
    // the commit touches it.
    db2->endTrn();
    db->abortTrn();

    // Reads the record again, as the field in memory may still hold the text written before the
    // abort.
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "seekFirst");
    BOOST_CHECK_MESSAGE(fieldText(tb.get(), 1) == oldName, "check value");

    tb.release();
    tbg2.release();
    db2.destroy();
}

// The table handles go with their databases at the end (closed ones too).
void testExclusive()
{
    heldDatabase db;
    QMCHECK_NEED(db, "no database object: database::create() gave none");
    heldDatabase db2;
    QMCHECK_NEED_SECOND(db2);

    // db holds the database write exclusive.
    table* tb = openUserTable(db.get(), WRITE_EXCLUSIVE);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "Exclusive opened 1 ");
    QMCHECK_NEED_TABLE(tb);
    // db2 gets a connection of its own, so that the opens meet as two clients; even the read-only
    // one is to be refused with 88 here.
    db2->connect(connectionUri(), true);
    BOOST_CHECK_MESSAGE(db2->stat() == 0, "connect");
    openDatabase(db2.get(), READ_ONLY);
    BOOST_CHECK_MESSAGE(db2->stat() == 88, "open db2->stat = " << db2->stat());
    if (dbdef* def = db->dbDef())
    {
        def->updateTableDef(1, true);
        BOOST_CHECK_MESSAGE(def->stat() == 0, "updateTableDef");
    }
    else
        BOOST_ERROR("updateTableDef: no schema");
    tb->release();
    db->close(false);
    db2->close(false);

    // db holds it read exclusive.
    tb = openUserTable(db.get(), READ_EXCLUSIVE);
    QMCHECK_NEED_TABLE(tb);
    // Asked now, while db is open, because the answer decides the status expected of the normal
    // open below.
    const bool version57 = readsAsServer57(db.get());
    openDatabase(db2.get(), READ_ONLY);
    BOOST_CHECK_MESSAGE(db2->stat() == 0, "read only open " << db2->stat());
    db2->close(false);
    db2->connect(connectionUri(), true);
    openDatabase(db2.get(), NORMAL);
    // Of the four modes this is the one whose result depends on the server: 88 on 5.7, else 0.
    // Read-only and read exclusive opens are to pass and a write exclusive one to get 88 on
    // either.
    BOOST_CHECK_MESSAGE(db2->stat() == (version57 ? 88 : 0), "Normal open");
    db2->close(false);
    openDatabase(db2.get(), WRITE_EXCLUSIVE);
    BOOST_CHECK_MESSAGE(db2->stat() == 88, "Write Exclusive open");
    db2->close(false);
    openDatabase(db2.get(), READ_EXCLUSIVE);
    BOOST_CHECK_MESSAGE(db2->stat() == 0, "Read Exclusive open");
    db2->close(false);
    tb->release();
    db->close(false);

    // db holds the database normally and "group" write exclusive.
    tb = openUserTable(db.get(), NORMAL);
    QMCHECK_NEED_TABLE(tb);
    openDatabase(db2.get(), READ_ONLY);
    BOOST_CHECK_MESSAGE(db2->stat() == 0, "db2 open stat = " << db2->stat());
    // From here the exclusion lies on one table: db2 has the database open and is refused when it
    // opens "group".
    table* tbg = db->openTable(_T("group"), WRITE_EXCLUSIVE, true, nullptr, nullptr);
    QMCHECK_NEED(tbg, "table \"group\" did not open");
    db2->openTable(_T("group"), NORMAL, true, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db2->stat() == 88, "Write Exclusive open" << db2->stat());

    // Keys 2 to 5 make sure that "group" has a second record, which the seekNext in the
    // transaction below needs.
    for (int n = 2; n <= 5; ++n)
    {
        tbg->setFV((short)0, n);
        tbg->setFV((short)1, n);
        tbg->insert(false);
        BOOST_CHECK_MESSAGE(tbg->stat() == 0, "tb2->insert");
    }
    tbg->seekFirst(0);
    BOOST_CHECK_MESSAGE(tbg->stat() == 0, "tb2->seekFirst");
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tbg->seekLast(0);
    BOOST_CHECK_MESSAGE(tbg->stat() == 0, "tb2->seekLast");
    tb->seekLast(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb2->seekLast");
    // Closing and reopening "user" must leave the exclusively held "group" usable; the close of
    // tbg below tries the same the other way round.
    tb->close();
    tbg->seekLast(0);
    BOOST_CHECK_MESSAGE(tbg->stat() == 0, "tb2->seekLast");
    tbg->seekFirst(0);
    BOOST_CHECK_MESSAGE(tbg->stat() == 0, "tb2->seekFirst");
    tb = db->openTable(_T("user"), NORMAL, true, nullptr, nullptr);
    tbg->seekFirst(0);
    BOOST_CHECK_MESSAGE(tbg->stat() == 0, "tb2->seekFirst");
    QMCHECK_NEED_TABLE(tb);
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tbg->seekLast(0);
    BOOST_CHECK_MESSAGE(tbg->stat() == 0, "tb2->seekLast");
    tb->seekLast(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb2->seekLast");
    tbg->close();
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb->seekLast(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb2->seekLast");

    table* tbg3 = db->openTable(_T("group"), WRITE_EXCLUSIVE, true, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "open group stat = " << db->stat());
    db2->openTable(_T("group"), NORMAL, true, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db2->stat() == 88, "Write Exclusive open");
    QMCHECK_NEED(tbg3, "table \"group\" did not open again");

    // One transaction spans a normally opened table and a write exclusive one.
    db->beginTrn(TRN_BIAS);
    tb->seekFirst(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seekFirst");
    tb->setFV((short)1, _T("mix trn"));
    tb->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->update");
    tbg3->seekFirst(0);
    BOOST_CHECK_MESSAGE(tbg3->stat() == 0, "tb2->seekFirst");
    tbg3->setFV((short)1, _T("first mix trn tb2"));
    tbg3->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tbg3->stat() == 0, "tb2->update");
    // Moves on from the record just updated, so the two texts land in two neighbouring records and
    // the reads after endTrn can tell them apart.
    tbg3->seekNext(0);
    tbg3->setFV((short)1, _T("second mix trn tb2"));
    tbg3->update(nstable::changeCurrent);
    BOOST_CHECK_MESSAGE(tbg3->stat() == 0, "tb2->update");
    db->endTrn();

    tbg3->seekFirst(0);
    BOOST_CHECK_MESSAGE(fieldText(tbg3, 1) == _T("first mix trn tb2"), "check first");
    tbg3->seekNext(0);
    BOOST_CHECK_MESSAGE(fieldText(tbg3, 1) == _T("second mix trn tb2"), "check second");

    db.destroy();
    db2.destroy();
}

} // namespace qmcheckcore
