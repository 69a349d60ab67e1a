// The cases reconnect, createIndex, dropIndex, grantReload and connect:
// record locks across a reconnection, schema changes that build and drop
// indexes, the server's access rights, and connections with and without a
// database, also to a host that does not resolve.

#include "caseSupport.h"

namespace qmcheckcore
{

namespace
{

const unsigned short LOCKING_READ = 200;
const unsigned short DUPLICATES_MODIFIABLE_TYPED = 0x0103;
const unsigned char NEW_KEY_NUMBER = 5;

// A name no name service resolves (a reserved top-level domain). Its URIs
// carry no password: the test password goes to the test host only.
const _TCHAR* const UNRESOLVED_HOST = _T("qmcheck-no-such-host.invalid");

const _TCHAR* unresolvedUri(const _TCHAR* dbname, const _TCHAR* schemaTable)
{
    return selfcheck::shareUri(
        uriOpenParams(_T("vrel"), UNRESOLVED_HOST, dbname, schemaTable, selfcheck::testUser, nullptr));
}

// Either status counts as the failure of a host name that does not resolve; connect and open are
// both held to this pair.
bool isUnreachable(short status) { return status == 171 || status == 3103; }

} // namespace

// Locks record 10 through tb, cuts and restores db's connection, then looks from db2 and from tb
// whether lock and position came back. It passes when 10 is still refused to db2, tb goes on to
// 11, and 11 is free for db2.
void testReconnect(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    heldDatabase db2;
    QMCHECK_NEED_SECOND(db2);
    connectSecond(db2.get());
    db2->open(testUri(_T("test"), _T("test")), 0, -2, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db2->stat() == 0, "db2->open");
    heldTable tb2(db2->openTable(_T("user"), 0, true, nullptr, nullptr));
    QMCHECK_NEED_SECOND_TABLE(tb2);

    tb->setFV((short)0, 10);
    tb->seek(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seek stat = " << tb->stat());
    // tb stays open across the cut and is used again below without a new open or seek, so the
    // reconnection itself has to restore its state.
    db->disconnectForReconnectTest();
    db->reconnect();

    tb2->setFV((short)0, 10);
    tb2->seek(LOCKING_READ);
    // 84 is the wanted result: the lock on 10 taken before the cut still stands against db2.
    BOOST_CHECK_MESSAGE(tb2->stat() == 84, "tb->seek stat = " << tb2->stat());
    // Starts from the position kept on 10, so the next key is 11; the lock argument 0 leaves that
    // record free for db2's locking read below.
    tb->seekNext(0);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "tb->seek stat = " << tb->stat());
    const int v = fieldInt(tb.get(), 0);
    BOOST_CHECK_MESSAGE(v == 11, "getFVint 11 bad = " << v);
    tb2->setFV((short)0, 11);
    tb2->seek(LOCKING_READ);
    BOOST_CHECK_MESSAGE(tb2->stat() == 0, "tb->seek stat = " << tb2->stat());

    tb.release();
    tb2.release();
    db2.destroy();
}

void testCreateIndex(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    if (dbdef* def = db->dbDef())
    {
        // The index equal to keyCount lies one past the last key, so the new key is appended and
        // the existing keys keep their numbers: with 2 keys, 0 and 1, it becomes 2.
        if (keydef* kd = def->insertKey(tb->tableid(), tb->tableDef()->keyCount))
        {
            kd->segCount = 1;
            kd->segments[0].fieldNum = 1;
            kd->segments[0].flags |= DUPLICATES_MODIFIABLE_TYPED;
            kd->manualKeyNum = NEW_KEY_NUMBER;
        }
        def->updateTableDef(1, true);
        BOOST_CHECK_MESSAGE(def->stat() == 0, "CreateIndex updateTableDef stat = " << def->stat());
    }
    // The appended key is now the last one, hence keyCount - 1. It is set before createIndex
    // because that call takes no key number.
    tb->setKeyNum((char)(tb->tableDef()->keyCount - 1));
    tb->createIndex(true);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "CreateIndex");
    tb.release();

    // With "test" open the reload is to be refused with -17; testGrantReload is the counterpart
    // with "mysql" open, where 0 is expected.
    db->aclReload();
    BOOST_CHECK_MESSAGE(db->stat() == -17, "bad grantReload db->stat() = " << db->stat());
}

void testDropIndex(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    heldTable tb(openUserTable(db, 0));
    QMCHECK_NEED_TABLE(tb);
    // No setKeyNum precedes this, so the call acts on the key number that a newly opened table
    // has.
    tb->dropIndex(false);
    BOOST_CHECK_MESSAGE(tb->stat() == 0, "DropIndex stat = " << tb->stat());
}

void testGrantReload(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    db->open(testUri(_T("mysql"), QM_SERVER_SCHEMA_NAME), 0, 0, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "open mysql db->stat() = " << db->stat());
    db->aclReload();
    BOOST_CHECK_MESSAGE(db->stat() == 0, "grantReload db->stat() = " << db->stat());
    // The open made the schema table in the server's own database: it goes.
    if (db->isOpened())
    {
        db->close(true);
        BOOST_CHECK_MESSAGE(db->stat() == 0, "drop quillomar_schema db->stat() = " << db->stat());
    }
}

void testConnect(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    db->connect(testUri(_T(""), _T("")), false);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "connect");
    if (db->stat() == 0)
    {
        heldDatabase db2;
        if (db2)
        {
            // true asks for a connection of its own, beside the one db made with false.
            db2->connect(testUri(_T(""), _T("")), true);
            BOOST_CHECK_MESSAGE(db2->stat() == 0, "new connection connect  db->stat() = " << db2->stat());
        }
        else
            BOOST_ERROR(NO_SECOND_DATABASE);
        db2.destroy();
        db->disconnect(_T(""));
        BOOST_CHECK_MESSAGE(db->stat() == 0, "disconnect  db->stat() = " << db->stat());
    }

    db->connect(unresolvedUri(_T(""), _T("")), false);
    BOOST_CHECK_MESSAGE(isUnreachable(db->stat()), "bad host stat =" << db->stat());
    db->open(unresolvedUri(_T("test"), _T("test")), 0, 0, nullptr, nullptr);
    BOOST_CHECK_MESSAGE(isUnreachable(db->stat()), "bad host stat =" << db->stat());

    createTestDatabase(db);
    db->close(false);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "databese close db->stat() = " << db->stat());
    db->connect(testUri(_T("test"), _T("")), false);
    BOOST_CHECK_MESSAGE(db->stat() == 0, "databese  connect db->stat() = " << db->stat());
    if (db->stat() == 0)
    {
        db->disconnect(_T(""));
        BOOST_CHECK_MESSAGE(db->stat() == 0, "databese disconnect db->stat() = " << db->stat());
    }
    dropTestDatabase(db);
    db->disconnect(_T(""));
    // 1 is the answer expected when there is nothing to disconnect, here after the drop and below
    // after the failed connect.
    BOOST_CHECK_MESSAGE(db->stat() == 1, "databese disconnect db->stat() = " << db->stat());
    db->connect(testUri(_T("test"), _T("")), false);
    // The server can be reached but "test" is gone, so the connect has to fail with 172, apart
    // from the 171 or 3103 of an unresolved host.
    BOOST_CHECK_MESSAGE(db->stat() == 172, "databese connect db->stat() = " << db->stat());
    db->disconnect(_T(""));
    BOOST_CHECK_MESSAGE(db->stat() == 1, "databese disconnect db->stat() = " << db->stat());
}

} // namespace qmcheckcore
