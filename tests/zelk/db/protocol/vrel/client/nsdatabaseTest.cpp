// Drives a database handle against scripted engines and compares the recorded calls and the
// handle's status with what is expected. A case names its engines with engines(), queues answers
// or installs handlers through an engineScript, calls the handle held by a handle object, then
// reads back operation, key number, key and data. Automatic reconnection and the table pointer
// check are static settings shared by all cases, so a case that turns one on must leave it off
// again. The first case reads a flag that an ended transaction changes, so it has to stay ahead of
// the others.
#define BOOST_TEST_MODULE nsdatabase
#include <boost/test/unit_test.hpp>

#include "engineScript.h"

#include <zelk/rtl/exception.h>

using namespace clienttest;
using testsupport::T;
using testsupport::U8;

namespace
{

// Operation codes in the order they were sent. A bias is part of the code: begin is 19, so a begin
// with bias 1200 is listed as 1219.
typedef std::vector<unsigned short> ops_t;

const _TCHAR* SERVER_URI = _T("vrel://host/db?dbfile=schema");

// Keeps the static setting from leaking into later cases. The destructor also runs when a
// BOOST_REQUIRE leaves the case early. It sets false and does not restore an earlier value, so two
// of these must not be nested.
struct autoReconnect
{
    explicit autoReconnect(bool on) { nsdatabase::setEnableAutoReconnect(on); }
    ~autoReconnect() { nsdatabase::setEnableAutoReconnect(false); }
};

// A handle that can say it is open.
class openableDb : public testDb
{
public:
    // Set by a case to make connect() see an open database, without opening one.
    bool opened = false;
    bool isOpened() const override { return opened; }
};

struct handle
{
    // Held by reference count, so it is given back with release() and not deleted. Where a case
    // has scripts, the handle is declared after them and therefore goes first, while they still
    // exist.
    openableDb* db;
    handle() : db(new openableDb()) {}
    ~handle() { db->release(); }
};

// Built from the whole byte range, so a terminator that was sent stays in the text. That is why
// expected keys below add '\0' where the call includes it.
std::string keyText(const scripted::engineCall& c) { return std::string(c.key.begin(), c.key.end()); }
std::string dataText(const scripted::engineCall& c) { return std::string(c.data.begin(), c.data.end()); }

} // namespace

// First in this program: no transaction has ended yet in the process.
BOOST_AUTO_TEST_CASE(transaction_flush_wait)
{
    engines({"local"});
    engineScript local("local");
    // Holds only as long as no earlier case in the process has ended a transaction.
    BOOST_TEST(!nsdatabase::trnsactionFlushWaitStatus());
    handle h;
    h.db->beginTrn();
    // An open transaction does not set the flag; the end below does.
    BOOST_TEST(!nsdatabase::trnsactionFlushWaitStatus());
    h.db->endTrn();
    BOOST_TEST(nsdatabase::trnsactionFlushWaitStatus());
}

/* ----- transactions ------------------------------------------------------------------------- */

struct trnCase
{
    const char* name;
    // Gets the script as well as the handle, so that a case can queue an answer before it makes
    // the call.
    std::function<void(engineScript&, openableDb*)> run;
    ops_t expectedOps;
    // The value of enableTrn() after run, which counts the open levels.
    int expectedNesting;
    short expectedStat;
};

// Checks that nesting is counted in the handle: the engine sees the outermost begin and the last
// end, or one abort.
BOOST_AUTO_TEST_CASE(transactions_and_their_biases)
{
    const trnCase cases[] = {
        {"nested begins send one begin with the bias, the last end commits",
         [](engineScript&, openableDb* db) {
             // 19 + 1200 = 1219 goes out. The second begin raises the level to 2 and its bias 1400
             // is sent nowhere.
             db->beginTrn(1200);
             db->beginTrn(1400);
             db->endTrn();
             // The first end takes the level from 2 to 1 without a call; the next one reaches 0
             // and sends 20.
             BOOST_TEST(db->enableTrn() == 1);
             db->endTrn();
         },
         {1219, 20}, 0, 0},
        {"an end without a transaction sends nothing",
         [](engineScript&, openableDb* db) {
             // Ended twice to show that the level does not fall below 0.
             db->endTrn();
             db->endTrn();
         },
         {}, 0, 0},
        {"a failed begin opens nothing",
         [](engineScript& e, openableDb* db) {
             // 1700 + 19 = 1719 is answered with 5. The level stays 0, so no end is owed for this
             // begin.
             e.answer(1719, {5});
             db->beginTrn(1700);
         },
         {1719}, 0, 5},
        {"abort ends every level", [](engineScript&, openableDb* db) {
             // Two levels and a single abort: 21 is sent once in place of 20, and the level drops
             // from 2 straight to 0.
             db->beginTrn(2400);
             db->beginTrn(2400);
             db->abortTrn();
         },
         {2419, 21}, 0, 0},
        {"an associate begins nothing", [](engineScript&, openableDb* db) {
             // An associate is refused in the handle with status 41, before any engine is asked.
             db->setAssociate();
             db->beginTrn(1200);
         },
         {}, 0, 41},
        {"the commit's answer is the status", [](engineScript& e, openableDb* db) {
             // The level returns to 0 even though the commit answers 80, so the caller learns of
             // the failure from the status alone.
             e.answer(20, {80});
             db->beginTrn();
             db->endTrn();
         },
         {19, 20}, 0, 80},
    };
    engines({"local"});
    for (const trnCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            // A new script and a new handle for each row, so that level and status start afresh.
            engineScript local("local");
            handle h;
            // Drops whatever creating the handle may have sent; the comparison is to cover the
            // calls of run alone.
            local.clearCalls();
            c.run(local, h.db);
            BOOST_TEST(local.ops() == c.expectedOps, boost::test_tools::per_element());
            BOOST_TEST(h.db->enableTrn() == c.expectedNesting);
            BOOST_TEST(h.db->stat() == c.expectedStat);
        }
    }
}

// A begin that fails with 3110 is followed by a reconnection, operation 78 with key number 4, but
// the begin itself is not sent again. The status stays 3110 and no transaction is open, so the
// caller has to begin anew; isReconnected() tells it that the connection was renewed.
BOOST_AUTO_TEST_CASE(database_calls_reconnect_but_are_not_repeated)
{
    engines({"server"});
    engineScript server("server");
    autoReconnect ar(true);
    handle h;
    // Needed first, because the reconnection sends this URI as its key.
    BOOST_REQUIRE(h.db->setUri(SERVER_URI));
    server.answer(1219, {3110});
    h.db->beginTrn(1200);
    BOOST_TEST(server.ops() == ops_t({1219, 78}), boost::test_tools::per_element());
    BOOST_TEST(server.calls().back().keyNum == 4);
    BOOST_TEST(keyText(server.calls().back()) == std::string("vrel://host/db?dbfile=schema") + '\0');
    BOOST_TEST(h.db->stat() == 3110);
    BOOST_TEST(h.db->enableTrn() == 0);
    BOOST_TEST(h.db->isReconnected());

    // 3802 makes no reconnection.
    server.clearCalls();
    server.answer(1219, {3802});
    h.db->beginTrn(1200);
    BOOST_TEST(server.ops() == ops_t({1219}), boost::test_tools::per_element());

    // Inside a transaction or a snapshot there is no reconnection.
    h.db->beginTrn();
    // Cleared after the begin, so that an empty list proves that reconnect() itself sent nothing.
    server.clearCalls();
    BOOST_TEST(!h.db->reconnect());
    BOOST_TEST(server.calls().empty());
    // Closed before the snapshot starts, so that the second refusal is due to the snapshot and not
    // to the transaction.
    h.db->abortTrn();
    h.db->beginSnapshot(4000);
    server.clearCalls();
    BOOST_TEST(!h.db->reconnect());
    BOOST_TEST(server.calls().empty());
    h.db->endSnapshot();
}

BOOST_AUTO_TEST_CASE(server_transaction_settings)
{
    engines({"local", "server"});
    engineScript server("server");
    handle h;
    // Before the handle uses the server engine there is no setting to report, and 0xFFFF stands
    // for that.
    BOOST_TEST(h.db->trxIsolationServer() == 0xFFFF);
    BOOST_TEST(h.db->setUseQuillomar());
    // The getters read the client id bytes: byte 4 gives the isolation 2, byte 6 the lock wait
    // time 50.
    h.db->clientID()[4] = 2;
    h.db->clientID()[6] = 50;
    BOOST_TEST(h.db->trxIsolationServer() == 2);
    BOOST_TEST(h.db->trxLockWaitTimeoutServer() == 50);
}

/* ----- snapshots --------------------------------------------------------------------------- */

namespace
{
// A blob header with one entry holding text, as operation 93 answers it.
std::vector<unsigned char> blobHeaderWith(const std::string& text)
{
    // 14 bytes of header, 6 in front of the text, the text and 2 zero bytes behind it. The 63
    // characters used below make 14 + 6 + 63 + 2 = 85 bytes, with the text at 20 to 82.
    std::vector<unsigned char> b(14 + 6 + text.size() + 2, 0);
    uint32_t total = (uint32_t)text.size();
    memcpy(&b[0], &total, 4);
    b[6] = 1; // entries per row
    // Where the entry starts, counted from the beginning of the header; it must agree with the 14
    // used for the entry's length below.
    uint32_t offset = 14;
    memcpy(&b[10], &offset, 4);
    memcpy(&b[14], &total, 4);
    memcpy(&b[20], text.data(), text.size());
    return b;
}

void answerPosition(engineScript& e, unsigned char type, const char* gtidBuf)
{
    // 4288 is begin snapshot, 88, with bias 4200. The handler stays in place for later begins
    // until another is installed. It keeps the pointer gtidBuf and not the text, so the caller's
    // string must outlive it; the calls below pass literals.
    e.on(4288, [type, gtidBuf](const scripted::engineCall& c, void*, void* data, unsigned int* len,
                               void*, unsigned char*) {
        // The handle must offer room for the whole answer, since the handler writes straight into
        // its buffer.
        BOOST_TEST(c.datalen == 192u);
        binlogPosData* p = (binlogPosData*)data;
        p->pos = 4711;
        p->type = type;
        strcpy(p->filename, "log-bin.000003");
        strcpy(p->gtid_buf, gtidBuf);
        *len = 192;
        return (short)0;
    });
}
} // namespace

// The parts share one handle and two scripts. Each part ends its snapshot, and a handler left from
// an earlier part has to be removed before a queued answer can count.
BOOST_AUTO_TEST_CASE(snapshots_and_log_positions)
{
    engines({"local", "server"});
    engineScript local("local");
    engineScript server("server");
    handle h;

    // On the local engine a snapshot is nothing at all.
    local.clearCalls();
    // A value that no engine gives here: if it is still 9 afterwards, neither begin nor end has
    // touched the status.
    h.db->setStat(9);
    h.db->beginSnapshot(4000);
    h.db->endSnapshot();
    BOOST_TEST(local.calls().empty());
    BOOST_TEST(h.db->stat() == 9);

    // Nesting: one begin with the bias, one end at the last level.
    BOOST_REQUIRE(h.db->setUseQuillomar());
    // Leaves out anything that switching to the server engine may have sent.
    server.clearCalls();
    h.db->beginSnapshot(4000);
    h.db->beginSnapshot(4000);
    h.db->endSnapshot();
    h.db->endSnapshot();
    // One end more than there were begins. It sends nothing, so the list holds 4000 + 88 = 4088
    // and a single 89.
    h.db->endSnapshot();
    BOOST_TEST(server.ops() == ops_t({4088, 89}), boost::test_tools::per_element());
    // Bias 4000 asks for no position, so no data buffer goes along.
    BOOST_TEST(server.calls()[0].datalen == 0u);

    // The kinds as the server engine sends them.
    BOOST_TEST(binlogPos::typeGtid == 1);
    BOOST_TEST(binlogPos::typeFilePos == 2);
    BOOST_TEST(binlogPos::typeLongGtid == 3);

    // Bias 4200 returns the position: file, position and the GTID inline.
    binlogPos pos;
    answerPosition(server, binlogPos::typeGtid, "");
    h.db->beginSnapshot(4200, &pos);
    BOOST_TEST(h.db->stat() == 0);
    BOOST_TEST(pos.pos == 4711u);
    BOOST_TEST(std::string(pos.filename) == "log-bin.000003");
    // A short GTID lives inside the object, and the pointer must lead to this object's own buffer.
    BOOST_TEST(pos.gtid == pos.gtid_buf);
    BOOST_TEST(std::string(pos.gtid) == "");
    h.db->endSnapshot();

    // A long GTID comes through the blob header.
    const std::string longGtid = "0-1-100,1-2-200,2-3-300,3-4-400,4-5-500,5-6-600,6-7-700,7-8-800";
    // Static, so that the handler can use it without a capture and the pointer it hands out stays
    // valid after the call.
    static std::vector<unsigned char> header;
    header = blobHeaderWith(longGtid);
    answerPosition(server, binlogPos::typeLongGtid, "");
    // The position answer carries just the kind 3; the text is fetched with a second call, 93.
    // That call writes a pointer to the header into the data buffer, not the header's bytes.
    server.on(93, [](const scripted::engineCall&, void*, void* data, unsigned int*, void*, unsigned char*) {
        *(const unsigned char**)data = header.data();
        return (short)0;
    });
    h.db->beginSnapshot(4200, &pos);
    BOOST_TEST(pos.type == binlogPos::typeLongGtid);
    BOOST_TEST(std::string(pos.gtid) == longGtid);
    // The copy constructor must keep a long text long: the pointer may not fall back to the inline
    // buffer.
    binlogPos copy(pos);
    BOOST_TEST(copy.gtid != copy.gtid_buf);
    BOOST_TEST(std::string(copy.gtid) == longGtid);
    h.db->endSnapshot();

    // ... and when that fails the position is the file and position alone.
    server.on(93, opHandler());
    // With the handler taken away above, this queued 9 is what 93 returns.
    server.answer(93, {9});
    h.db->beginSnapshot(4200, &pos);
    // The begin still answers with kind 3. The handle lowers it to 2, so that a caller does not
    // look for a GTID that was never fetched.
    BOOST_TEST(pos.type == binlogPos::typeFilePos);
    h.db->endSnapshot();

    // A copy of an inline GTID points at its own buffer.
    binlogPos inlinePos;
    strcpy(inlinePos.gtid_buf, "0-1-5");
    binlogPos inlineCopy;
    // Assignment to an existing object, beside the copy constructor tried above. Copying the
    // pointer as it is would leave it aimed at the buffer of inlinePos.
    inlineCopy = inlinePos;
    BOOST_TEST(inlineCopy.gtid == inlineCopy.gtid_buf);
    BOOST_TEST(std::string(inlineCopy.gtid) == "0-1-5");
    // Null means an empty text: the pointer goes to the own, emptied buffer and can still be read
    // as a string.
    inlineCopy.setGtid(nullptr);
    BOOST_TEST(inlineCopy.gtid == inlineCopy.gtid_buf);
    BOOST_TEST(inlineCopy.gtid_buf[0] == 0);

    // A failed begin opens no snapshot.
    server.on(4288, opHandler());
    // Queued for 4088, since the begin below has bias 4000 and no position.
    server.answer(4088, {3});
    server.clearCalls();
    h.db->beginSnapshot(4000);
    BOOST_TEST(h.db->stat() == 3);
    // No snapshot was opened, so this must not send an 89.
    h.db->endSnapshot();
    BOOST_TEST(server.ops() == ops_t({4088}), boost::test_tools::per_element());

    // An associate: 41.
    h.db->setAssociate();
    // Comes last because nothing in this case takes the associate mark off the handle.
    h.db->beginSnapshot(4000);
    BOOST_TEST(h.db->stat() == 41);
}

/* ----- connections ---------------------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(connections)
{
    engines({"local", "server"});
    engineScript local("local");
    engineScript server("server");
    {
        handle h;
        local.clearCalls();
        // A plain local path needs no connection: success without a call.
        BOOST_TEST(h.db->connect(_T("/data/db")));
        BOOST_TEST(h.db->stat() == 0);
        BOOST_TEST(local.calls().empty());

        // This scheme stays with the local engine and does make a call, 78 with key number 0.
        BOOST_TEST(h.db->connect(_T("btrv://host/db")));
        BOOST_TEST(local.calls().at(0).op == 78);
        BOOST_TEST(local.calls().at(0).keyNum == 0);

        // An open database may not change its connection: -17. The flag is reset below so that the
        // next connects get through.
        h.db->opened = true;
        BOOST_TEST(!h.db->connect(SERVER_URI));
        BOOST_TEST(h.db->stat() == -17);
        h.db->opened = false;

        // Contains the two UTF-8 bytes C3 A9. The key must carry exactly these bytes, whatever
        // type _TCHAR is.
        _tstring uri = T("vrel://host/caf\xC3\xA9?dbfile=s");
        // The URI alone moves the handle from the local to the server engine. The key number tells
        // the kinds of request apart: 3 for a connect with true, 0 with false, 1 for a disconnect,
        // 4 for a reconnect and 5 for the reconnect test.
        BOOST_TEST(h.db->connect(uri.c_str(), true));
        BOOST_TEST(h.db->isUseQuillomar());
        scripted::engineCall c = server.calls().at(0);
        BOOST_TEST(c.keyNum == 3);
        BOOST_TEST(keyText(c) == std::string("vrel://host/caf\xC3\xA9?dbfile=s") + '\0');
        BOOST_TEST(!c.hasPosblk);
        BOOST_TEST(c.datalen == 0u);
        BOOST_TEST(h.db->connect(uri.c_str(), false));
        BOOST_TEST(server.calls().back().keyNum == 0);
        server.answer(78, {3106});
        BOOST_TEST(!h.db->connect(uri.c_str()));
        BOOST_TEST(h.db->stat() == 3106);

        server.clearCalls();
        // Without a URI the key is a single byte.
        BOOST_TEST(h.db->disconnect());
        c = server.calls().at(0);
        BOOST_TEST(c.keyNum == 1);
        BOOST_TEST(c.keylen == 1);

        BOOST_TEST(h.db->disconnectForReconnectTest());
        BOOST_TEST(server.calls().back().keyNum == 5);
        BOOST_TEST(!server.calls().back().hasKey);
    }
    {
        // A new handle, because the first one has moved to the server engine. Here no URI is set,
        // so both calls fail without reaching an engine.
        handle h;
        local.clearCalls();
        BOOST_TEST(!h.db->disconnectForReconnectTest());
        BOOST_TEST(!h.db->reconnect());
        BOOST_TEST(local.calls().empty());
        h.db->setAssociate();
        BOOST_TEST(!h.db->connect(SERVER_URI));
        BOOST_TEST(h.db->stat() == 41);
        BOOST_TEST(!h.db->disconnect(SERVER_URI));
        BOOST_TEST(h.db->stat() == 41);
        // False means that the handle is an associate and the action must not go on.
        BOOST_TEST(!h.db->checkAssociate());
    }
}

/* ----- handles and tables ------------------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(table_pointer_test)
{
    engines({"local"});
    engineScript local("local");
    handle h;
    // Created for this handle's database, which makes its address one that the check accepts.
    testTable* t = new testTable(h.db);
    int notATable = 0;
    BOOST_TEST(nsdatabase::testTablePtr((nstable*)&notATable)); // the check is off
    nsdatabase::setCheckTablePtr(true);
    BOOST_TEST(nsdatabase::testTablePtr(t));
    BOOST_TEST(!nsdatabase::testTablePtr((nstable*)&notATable));
    // Good for one check: the next one fails even for a real table, and the one after it succeeds
    // again.
    h.db->setTestPtrIgnore(true);
    BOOST_TEST(!nsdatabase::testTablePtr(t));
    BOOST_TEST(nsdatabase::testTablePtr(t));
    // Static, like the reconnect setting, and restored by hand. Later cases expect the check to be
    // off.
    nsdatabase::setCheckTablePtr(false);
    t->release();
}

BOOST_AUTO_TEST_CASE(copies_and_uris)
{
    engines({"local", "server"});
    engineScript local("local");
    handle h;
    h.db->setLockWaitCount(3);
    h.db->setLockWaitTime(25);
    BOOST_TEST(h.db->setUri(SERVER_URI));
    BOOST_TEST(h.db->uriMode());
    // Set before the clone is made, so that the copy can be seen to take over this mark too.
    h.db->setAssociate();
    nsdatabase* copy = h.db->clone();
    BOOST_TEST(copy->lockWaitCount() == 3);
    BOOST_TEST(copy->lockWaitTime() == 25);
    BOOST_TEST(copy->uriMode());
    BOOST_TEST(copy->isAssociate());
    BOOST_TEST(U8(copy->uri()) == U8(SERVER_URI));
    BOOST_TEST(copy->btrvFunc() == h.db->btrvFunc());
    // Settings and engine are shared with the copy, but the registry number belongs to one handle
    // alone.
    BOOST_TEST(copy->registryNumber() != h.db->registryNumber());
    copy->release();

    // Without long file names a local path must exist.
    engines({"local"});
    handle local2;
    // The path check below applies in this mode only, so the case makes sure of it first.
    BOOST_REQUIRE(!local2.db->useLongFilename());
    testsupport::tempDir dir;
    BOOST_TEST(local2.db->setUri(T(dir.path().c_str()).c_str()));
    BOOST_TEST(!local2.db->uriMode());
    BOOST_TEST(!local2.db->setUri(T((dir.path() + "/missing").c_str()).c_str()));
}

BOOST_AUTO_TEST_CASE(engine_versions)
{
    engines({"local"});
    engineScript local("local");
    handle h;
    // Client 7.0 'N', engine 9.5 'W', server 5.7 'M'.
    local.data(26, {7, 0, 0, 0, 'N', 9, 0, 5, 0, 'W', 5, 0, 7, 0, 'M'});
    testsupport::tempDir dir;
    BOOST_REQUIRE(h.db->setUri(T(dir.path().c_str()).c_str()));
    btrVersions v = {};
    // Filled with 0x11 to tell a block that was passed on from the zeros sent when none is given.
    unsigned char posblk[POS_BLOCK_SIZE];
    memset(posblk, 0x11, sizeof(posblk));
    h.db->getBtrVersion(&v, posblk);
    scripted::engineCall c = local.calls().back();
    BOOST_TEST(c.op == 26);
    // Five bytes a record: two for the major and two for the minor version, low byte first, then
    // the type letter. 20 bytes hold four records, of which the script fills three.
    BOOST_TEST(c.datalen == 20u);
    BOOST_TEST(c.posblk[0] == 0x11);
    BOOST_TEST(+v.versions[1].majorVersion == 9);
    // The engine did answer 5.7 'M' in the third record; for a local path the handle clears it.
    BOOST_TEST(v.versions[2].majorVersion == 0); // a local path: no server
    BOOST_TEST(v.versions[2].type == 0);

    // With a URI: two records only make the engine's the server's, type 'F'.
    BOOST_REQUIRE(h.db->setUri(_T("btrv://host/db")));
    local.data(26, {7, 0, 0, 0, 'N', 9, 0, 5, 0, 'W'});
    // Zeroed, so that nothing from the first call can satisfy the checks below.
    v = {};
    h.db->getBtrVersion(&v);
    BOOST_TEST(local.calls().back().posblk[0] == 0);
    // Copied from the engine's record, 9.5, while its 'W' becomes 'F'.
    BOOST_TEST(v.versions[2].majorVersion == 9);
    BOOST_TEST(v.versions[2].minorVersion == 5);
    BOOST_TEST(v.versions[2].type == 'F');
}

BOOST_AUTO_TEST_CASE(handle_texts)
{
    engines({"local"});
    handle h;
    h.db->setStat(-17);
    _TCHAR out[ERROR_TEXT_SIZE];
    // The whole text is compared, so its spelling and the blank before the line break are part of
    // the check. No table is involved and the name stays empty.
    BOOST_TEST(U8(h.db->statMsg(out)) == "table_name:Engin \nThis database has not been opened yet");
    BOOST_TEST(h.db->vrelErr(nullptr, out) == -17);
}

/* ----- files and SQL text -------------------------------------------------------------------------- */

struct fileCase
{
    const char* name;
    // Set on the handle before run; the drop rows show that it does not change what is sent.
    bool longNames;
    std::function<void(openableDb*)> run;
    unsigned short op;   // 0: no call expected
    // The file calls share operation 14 and differ in this number: -128 drops, -127 renames, -126
    // swaps, and a create passes its own last argument.
    char keyNum;
    std::string key;
    std::string data;
    // Also queued as the engine's answer. In rows without a call it comes from the handle itself.
    short expectedStat;
};

BOOST_AUTO_TEST_CASE(file_calls)
{
    // 1 + 254 = 255 characters, the most an unsigned 8-bit key length can state. With 256 the
    // length would wrap to 0, so that name is refused before a call.
    const std::string name255 = "/" + std::string(254, 'n');
    const std::string name256 = "/" + std::string(255, 'n');
    const fileCase cases[] = {
        {"create sends the path with an 8-bit length", false,
         [](openableDb* db) {
             // Four letters and eight zero bytes; all twelve must arrive, since the data goes by
             // the given length and not as a string.
             char spec[12] = "spec";
             db->createTable((fileSpec*)spec, 12, _T("/data/t.dat"), -1);
         },
         14, -1, "/data/t.dat", std::string("spec") + std::string(8, '\0'), 0},
        {"a 255-byte name is sent", false,
         [name255](openableDb* db) { db->createTable(nullptr, 0, T(name255.c_str()).c_str(), 0); },
         14, 0, name255, "", 0},
        {"a 256-byte name is refused", false,
         [name256](openableDb* db) { db->createTable(nullptr, 0, T(name256.c_str()).c_str(), 0); },
         0, 0, "", "", STATUS_INVALID_NAME},
        {"drop sends the path and its terminator", false,
         [](openableDb* db) { db->dropTable(_T("/data/my table.dat")); },
         14, -128, std::string("/data/my table.dat") + '\0', "", 0},
        {"drop with long file names", true,
         [](openableDb* db) { db->dropTable(_T("/data/my table.dat")); },
         14, -128, std::string("/data/my table.dat") + '\0', "", 0},
        {"swap sends two names", false,
         [](openableDb* db) { db->swapTablename(_T("first"), _T("second")); },
         14, -126, "second", "first", 0},
        {"rename sends the old name as data", false,
         [](openableDb* db) { db->rename(_T("/data/old.dat"), _T("/data/new.dat")); },
         14, -127, "/data/new.dat", "/data/old.dat", 0},
        {"rename to a 256-byte name is refused", false,
         [name256](openableDb* db) { db->rename(_T("/data/old.dat"), T(name256.c_str()).c_str()); },
         0, 0, "", "", STATUS_INVALID_NAME},
        {"the engine answers", false,
         [](openableDb* db) { db->swapTablename(_T("a"), _T("b")); },
         14, -126, "b", "a", 5},
    };
    engines({"local"});
    for (const fileCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            engineScript local("local");
            local.answer(14, {c.expectedStat});
            handle h;
            h.db->setUseLongFilename(c.longNames);
            local.clearCalls();
            c.run(h.db);
            BOOST_TEST(h.db->stat() == c.expectedStat);
            std::vector<scripted::engineCall> calls = local.calls();
            if (!c.op)
            {
                BOOST_TEST(calls.empty());
                // Nothing was sent, so there is no call to look at.
                continue;
            }
            BOOST_REQUIRE(calls.size() == 1u);
            BOOST_TEST(calls[0].op == c.op);
            BOOST_TEST(calls[0].keyNum == c.keyNum);
            BOOST_TEST(keyText(calls[0]) == c.key);
            BOOST_TEST(dataText(calls[0]) == c.data);
            // File calls work without an open table and send an all-zero position block. The check
            // stops at the first wrong byte instead of reporting up to a whole block.
            for (unsigned char b : calls[0].posblk) BOOST_TEST_REQUIRE(b == 0);
        }
    }
}

BOOST_AUTO_TEST_CASE(file_calls_switch_to_the_server)
{
    engines({"local", "server"});
    engineScript local("local");
    engineScript server("server");
    handle h;
    // No setUri() before it: the URI in the argument is enough to change engines, and the local
    // engine is never asked.
    h.db->dropTable(_T("vrel://host/db?dbfile=t1"));
    BOOST_TEST(h.db->isUseQuillomar());
    BOOST_TEST(server.calls().at(0).keyNum == -128);
    BOOST_TEST(local.calls().empty());

    engines({"local"});
    handle noServer;
    // The same kind of URI with no server engine to load gives status 20.
    noServer.db->rename(_T("vrel://host/db?dbfile=a"), _T("b"));
    BOOST_TEST(noServer.db->stat() == 20);
}

BOOST_AUTO_TEST_CASE(directory_and_view_sql)
{
    engines({"local", "server"});
    engineScript local("local");
    engineScript server("server");
    handle h;

    // The engine writes the directory into the key buffer, for which the handle provides 128
    // bytes.
    local.on(18, [](const scripted::engineCall& c, void*, void*, unsigned int*, void* key, unsigned char*) {
        BOOST_TEST(c.keylen == 128);
        strcpy((char*)key, "/data/databases/current");
        return (short)0;
    });
    _TCHAR dir[64];
    // The size counts the terminator: 10 leaves room for the nine characters "/data/dat".
    BOOST_TEST(U8(h.db->readDatabaseDirectory(dir, 10)) == "/data/dat");
    BOOST_TEST(U8(h.db->readDatabaseDirectory(dir, 64)) == "/data/databases/current");
    local.on(18, opHandler());
    // The buffer still holds the directory from the call before; a failure must empty it.
    local.answer(18, {3});
    BOOST_TEST(U8(h.db->readDatabaseDirectory(dir, 64)) == "");
    BOOST_TEST(h.db->stat() == 3);

    // A known text, to show that the refusal with 41 on the local engine leaves the caller's
    // buffer alone.
    char sql[64] = "keep";
    unsigned int size = sizeof(sql);
    h.db->getCreateViewSql(_T("v1"), sql, &size);
    BOOST_TEST(h.db->stat() == 41);
    BOOST_TEST(std::string(sql) == "keep");

    // Each pair is the handle's URI and the key expected for view v1. With a database in the URI
    // the view replaces everything from dbfile= on, so the password goes as well. Without one the
    // key is just the query part.
    const std::pair<const char*, const char*> keys[] = {
        {"vrel://user@host/db?dbfile=schema&pwd=x", "vrel://user@host/db?dbfile=v1"},
        {"vrel://host/?dbfile=schema", "?dbfile=v1"},
        {"vrel://host", "?dbfile=v1"},
    };
    for (auto& k : keys)
    {
        BOOST_REQUIRE(h.db->setUri(T(k.first).c_str()));
        BOOST_REQUIRE(h.db->setUseQuillomar());
        server.clearCalls();
        // Set again for each call, because size is also an output and may have been changed.
        size = sizeof(sql);
        h.db->getCreateViewSql(_T("v1"), sql, &size);
        scripted::engineCall c = server.calls().at(0);
        BOOST_TEST(c.op == 98);
        BOOST_TEST(c.keyNum == -2);
        BOOST_TEST(c.datalen == 64u);
        // The URI is the message, so a failure shows which pair was being tried.
        BOOST_TEST(keyText(c) == std::string(k.second) + '\0', k.first);
    }
    server.answer(98, {1146});
    size = sizeof(sql);
    h.db->getCreateViewSql(_T("v1"), sql, &size);
    BOOST_TEST(sql[0] == 0);
    BOOST_TEST(size == 0u); // no text, no length
    BOOST_TEST(h.db->stat() == 1146);
}
