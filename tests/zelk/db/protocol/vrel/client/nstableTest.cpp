// Exercises table and database handles against scripted engines that stand in for the local and
// the server one. A test names the engines present, scripts answers per operation number, drives a
// handle and then compares the status, the handle's state and the recorded engine calls. The
// recording starts afresh after setup where the script's calls are cleared, so expected lists hold
// just the operations under test. Automatic reconnection is a setting shared by all database
// handles, so tests that need it switch it on through a scoped object. Tables hold a reference on
// their database, and tests release tables before databases.
#define BOOST_TEST_MODULE nstable
#include <boost/test/unit_test.hpp>

#include "engineScript.h"

#include <zelk/rtl/codePage.h>
#include <zelk/rtl/exception.h>

#include <chrono>

using namespace clienttest;
using testsupport::T;
using testsupport::U8;

namespace
{

// Shared by the server tests. The vrel scheme is what sends a handle to the server engine; plain
// paths such as /tmp/w.dat go to the local one.
const _TCHAR* SERVER_URI = _T("vrel://host/db?dbfile=t1");

// Turns reconnection on or off for one scope. The destructor switches it off rather than restoring
// an earlier value, so these scopes must not be nested.
struct autoReconnect
{
    explicit autoReconnect(bool on) { nsdatabase::setEnableAutoReconnect(on); }
    // Runs also when a BOOST_REQUIRE ends the test early by throwing, so the setting does not
    // reach the next test.
    ~autoReconnect() { nsdatabase::setEnableAutoReconnect(false); }
};

// Returns the recorded key with its full length, including the closing zero byte. Callers
// therefore compare with the expected text plus '\0'.
std::string keyText(const scripted::engineCall& c)
{
    return std::string(c.key.begin(), c.key.end());
}

} // namespace

/* ----- the call road: refusals, locks, reconnection ---------------------------------- */

struct roadCase
{
    // Given to BOOST_TEST_CONTEXT, so a failed check reports which row it belongs to.
    const char* name;
    unsigned char rights;
    bool open;
    bool inTrn;
    bool reconnectOn;
    // Retries after a locked answer, not total tries: 2 allows three calls and 0 allows one.
    short lockWaitCount;
    // The number handed to call, with any lock bias already added: 205 is operation 5 plus 200.
    unsigned short op;
    std::vector<short> answers; // the operation's answers in turn
    // Keeps a fault going without listing every answer: an empty list with 3103 here fails each
    // call of the operation.
    short thereafter;           // its answer after those
    // Answers to operation 78 in turn. Once they are used up the rows expect 78 to succeed, so an
    // empty list means that the first reconnection works.
    std::vector<short> reconnectAnswers;
    // The complete sequence of engine calls, in order. An empty list means that the call was
    // refused before it reached the engine.
    std::vector<unsigned short> expectedOps;
    short expectedStat;
};

// Runs each row through testTable::call with fresh handles and compares status and engine calls.
// The rows fix three rules: which calls are refused early, how often a lock is asked again, and
// when a lost connection is made again and the operation repeated.
BOOST_AUTO_TEST_CASE(call_road_cases)
{
    const unsigned char all = 0x0F;
    // Clears the lowest bit of the full set, which is the read right, and leaves the other three.
    const unsigned char noRead = 0x0E;
    // Successful reconnection adds 78 to connect and 97 to reopen the table, before any repeat.
    // With 3103 on every try, the first 12 is followed by three rounds of 78, 97, 12, ten calls in
    // all. A lock-wait count of 1 allows two tries: 84, then 3103, then after reconnection 84 and
    // 84 again. Two calls after the reconnection, not one, show that the count began anew.
    const roadCase cases[] = {
        {"read with a bias needs the read right", noRead, true, false, false, 10, 205, {}, 0, {}, {}, -7},
        {"insert needs no read right", nstable::rightInsert, true, false, false, 10, 2, {}, 0, {}, {2}, 0},
        {"a table that is not open", all, false, false, false, 10, 12, {}, 0, {}, {}, -3},
        {"close inside a transaction", all, true, true, false, 10, 1, {}, 0, {}, {}, -4},
        {"3802 comes back unchanged", all, true, false, true, 10, 12, {3802}, 0, {}, {12}, 3802},
        {"3103 without reconnection", all, true, false, false, 10, 12, {3103}, 0, {}, {12}, 3103},
        {"repeat after reconnection", all, true, false, true, 0, 12, {3103}, 0, {}, {12, 78, 97, 12}, 0},
        {"reconnections are bounded", all, true, false, true, 0, 12, {}, 3103, {},
         {12, 78, 97, 12, 78, 97, 12, 78, 97, 12}, 3103},
        // A reconnection whose own connection fails is made again, within
        // the same bound; one refused for good ends the call.
        {"a failed reconnection is made again", all, true, false, true, 0, 12, {3103}, 0, {3105},
         {12, 78, 78, 97, 12}, 0},
        {"failed reconnections are bounded", all, true, false, true, 0, 12, {3103}, 0, {3105, 3106, 3103, 3106},
         {12, 78, 78, 78}, 3103},
        {"a refused reconnection keeps the call's status", all, true, false, true, 0, 12, {3103}, 0, {3802},
         {12, 78}, 3103},
        {"no reconnection inside a transaction", all, true, true, true, 0, 12, {3103}, 0, {}, {12}, 3103},
        // A write lost with its connection may have been stored: the
        // connection is made again, the write is not.
        {"an insert is not repeated", all, true, false, true, 0, 2, {3106}, 0, {}, {2, 78, 97}, 3106},
        {"an update is not repeated", all, true, false, true, 0, 103, {3106}, 0, {}, {103, 78, 97}, 3106},
        {"a delete by key is not repeated", all, true, false, true, 0, 71, {3106}, 0, {}, {71, 78, 97}, 3106},
        {"many records are not sent again", all, true, false, true, 0, 40, {3106}, 0, {}, {40, 78, 97}, 3106},
        // A write the engine had no connection for was not sent: it goes on
        // the new connection (not inside a transaction, which went with the
        // old one).
        {"an insert never sent goes on the new connection", all, true, false, true, 0, 2, {3110}, 0, {},
         {2, 78, 97, 2}, 0},
        {"many records never sent go on the new connection", all, true, false, true, 0, 40, {3110}, 0, {},
         {40, 78, 97, 40}, 0},
        {"a write never sent in a transaction", all, true, true, true, 0, 3, {3110}, 0, {}, {3}, 3110},
        {"an extended read is repeated", all, true, false, true, 0, 36, {3106}, 0, {}, {36, 78, 97, 36}, 0},
        {"a kept lock: lockWaitCount + 1 tries", all, true, false, false, 2, 12, {}, 84, {}, {12, 12, 12}, 84},
        {"a lock that goes away", all, true, false, false, 10, 12, {85, 84}, 0, {}, {12, 12, 12}, 0},
        {"lock-wait count 0 asks once", all, true, false, false, 0, 12, {}, 84, {}, {12}, 84},
        {"a reconnection restarts the lock tries", all, true, false, true, 1, 12, {84, 3103, 84, 84}, 0, {},
         {12, 12, 78, 97, 12, 12}, 84},
    };

    engines({"server"});
    for (const roadCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            engineScript server("server");
            autoReconnect ar(c.reconnectOn);
            testDb* db = testDb::make();
            BOOST_REQUIRE(db->setUri(SERVER_URI));
            testTable* t = new testTable(db);
            // The -3 row skips the open, so its table has a database with a URI but was never
            // opened itself.
            if (c.open)
            {
                t->open(SERVER_URI);
                BOOST_REQUIRE(t->stat() == 0);
            }
            if (c.inTrn)
            {
                // The transaction must be running before the call, because the rows with inTrn
                // expect no reconnection and a refused close.
                db->beginTrn(200);
                BOOST_REQUIRE(db->enableTrn() == 1);
            }
            db->setLockWaitCount(c.lockWaitCount);
            // No pause between lock tries: these rows count the calls, and the waiting time is
            // measured in a test of its own.
            db->setLockWaitTime(0);
            // Reduced only after the open, so the limited rights bear on the tested call alone.
            t->setAccessRights(c.rights);
            server.answer(c.op, c.answers, c.thereafter);
            server.answer(78, c.reconnectAnswers);
            // Drops the open and the start of the transaction from the record; otherwise they
            // would precede the expected operations.
            server.clearCalls();

            t->call(c.op);

            BOOST_TEST(t->stat() == c.expectedStat);
            BOOST_TEST(server.ops() == c.expectedOps, boost::test_tools::per_element());
            // The open state must survive the call whatever its outcome, including a refused close
            // and a reconnection that fails.
            BOOST_TEST(t->isOpen() == c.open);
            for (const scripted::engineCall& call : server.calls())
                if (call.op == 78) BOOST_TEST(call.keyNum == 4);
            // Ends the transaction of the inTrn rows before the table goes, since a close inside a
            // transaction is refused with -4.
            db->abortTrn();
            t->release();
            db->release();
        }
    }
}

// Measures real time with the default settings. Ten waits of 100 ms lie between eleven tries, so a
// lock that stays takes about one second before 84 is returned.
BOOST_AUTO_TEST_CASE(a_kept_lock_waits_about_one_second)
{
    engines({"local"});
    engineScript local("local");
    testDb* db = testDb::make();
    testTable* t = new testTable(db);
    t->open(_T("/tmp/locked.dat"));
    BOOST_REQUIRE(t->stat() == 0);
    // The defaults are required, not just checked, because the call count and the time limits
    // below are derived from them.
    BOOST_REQUIRE(db->lockWaitCount() == 10);
    BOOST_REQUIRE(db->lockWaitTime() == 100);
    // The lock bias is part of the operation number the engine receives, so the script must be set
    // for 212 and not for 12.
    local.answer(12 + 200, {}, 84);
    local.clearCalls();

    // A steady clock cannot be moved by a change of the system time during the wait.
    auto start = std::chrono::steady_clock::now();
    t->seekFirst(200);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    BOOST_TEST(t->stat() == 84);
    BOOST_TEST(local.calls().size() == 11u);
    BOOST_TEST(seconds >= 1.0);
    // The upper limit is loose to allow for a busy machine, yet still catches a wait that is made
    // several times over.
    BOOST_TEST(seconds < 3.0);
    // The read hook must not run when no record was read.
    BOOST_TEST(t->reads == 0);
    t->release();
    db->release();
}

BOOST_AUTO_TEST_CASE(a_repeated_call_sends_its_original_request)
{
    // The engine writes its answer over the request, then loses the
    // connection: the call that follows the reconnection carries the
    // request and the data length the caller gave, and the key it sent.
    engines({"server"});
    engineScript server("server");
    autoReconnect ar(true);
    testDb* db = testDb::make();
    BOOST_REQUIRE(db->setUri(SERVER_URI));
    // The 64-byte buffer is larger than the 40-byte request, so a repeat that sent the buffer's
    // size instead of the caller's length would be noticed.
    testTable* t = new testTable(db, 64);
    t->open(SERVER_URI);
    BOOST_REQUIRE(t->stat() == 0);
    for (unsigned short op : {36, 72, 23, 9})
    {
        BOOST_TEST_CONTEXT("operation " << op)
        {
            std::vector<unsigned char> request(40);
            // Gives neighbouring bytes different values, so shifted or overwritten data shows up.
            // The cast keeps the low byte: index 39 gives 274, stored as 18.
            for (size_t i = 0; i < request.size(); ++i) request[i] = (unsigned char)(i * 7 + 1);
            memcpy(t->bytes(), request.data(), request.size());
            memset(t->key, 0x5A, 8);
            t->setKeylen(8);
            t->setDatalen((unsigned int)request.size());
            // Captured by reference in the handler below, so the handler must not be called once
            // this block has ended.
            int answered = 0;
            server.on(op, [&](const scripted::engineCall&, void*, void* data, unsigned int* datalen, void* key,
                                  unsigned char*) -> short {
                // The first call spoils the buffers and loses the connection; the repeat finds a
                // count above zero and succeeds.
                if (answered++) return 0;
                // Data, key and length are all overwritten before the failure. A repeat that
                // reused the buffers as they stand would send 0xEE bytes and a length of 1000000.
                memset(data, 0xEE, *datalen);
                memset(key, 0xEE, 8);
                *datalen = 1000000;
                return 3106;
            });
            server.clearCalls();
            t->call(op);
            BOOST_TEST(t->stat() == 0);
            std::vector<scripted::engineCall> calls = server.calls();
            // The four calls are the operation, 78, 97 and the operation again. The count is
            // required because index 3 is read next.
            BOOST_REQUIRE(calls.size() == 4u);
            BOOST_TEST(calls[3].op == op);
            BOOST_TEST(calls[3].datalen == request.size());
            // For operation 9 the key and the length are compared, but not the data.
            if (op != 9) BOOST_TEST(calls[3].data == request, boost::test_tools::per_element());
            BOOST_TEST(calls[3].key == std::vector<unsigned char>(8, 0x5A), boost::test_tools::per_element());
        }
    }

    // A write the engine had no connection for (3110) goes again as it was,
    // not with the request of the read before it.
    std::vector<unsigned char> record(40);
    // Differs from the earlier request pattern: byte 1 is 5 here and was 8 there. A request saved
    // from the preceding read would therefore be recognised in the repeat.
    for (size_t i = 0; i < record.size(); ++i) record[i] = (unsigned char)(i * 3 + 2);
    memcpy(t->bytes(), record.data(), record.size());
    memset(t->key, 0x33, 8);
    t->setKeylen(8);
    t->setDatalen((unsigned int)record.size());
    server.answer(2, {3110});
    server.clearCalls();
    t->call(2);
    BOOST_TEST(t->stat() == 0);
    std::vector<scripted::engineCall> calls = server.calls();
    BOOST_REQUIRE(calls.size() == 4u);
    BOOST_TEST(calls[3].op == 2);
    BOOST_TEST(calls[3].datalen == record.size());
    BOOST_TEST(calls[3].data == record, boost::test_tools::per_element());
    BOOST_TEST(calls[3].key == std::vector<unsigned char>(8, 0x33), boost::test_tools::per_element());
    t->release();
    db->release();
}

/* ----- reconnection reopens every table on the connection ------------------------------- */

BOOST_AUTO_TEST_CASE(reconnection_reopens_tables_of_every_handle_on_the_connection)
{
    engines({"local", "server"});
    engineScript server("server");
    engineScript local("local");
    autoReconnect ar(true);

    testDb* db1 = testDb::make();
    testDb* db2 = testDb::make();
    testDb* other = testDb::make(); // another connection
    testDb* onLocal = testDb::make(); // the local engine: never reopened
    BOOST_REQUIRE(db1->setUri(SERVER_URI));
    BOOST_REQUIRE(db2->setUri(SERVER_URI));
    testTable* t1 = new testTable(db1, 32);
    testTable* t2 = new testTable(db2, 200);
    testTable* t3 = new testTable(other);
    // Never opened: it shares the lost connection but must add no reopen call to the record.
    testTable* closed = new testTable(db1);
    testTable* t4 = new testTable(onLocal);
    t1->open(_T("vrel://host/db?dbfile=t1"), 2);
    // Belongs to another database handle with the same client id, which is what brings it into
    // t1's reconnection.
    t2->open(_T("vrel://host/db?dbfile=t2"), 0);
    // The other connection: a different first word of its client id.
    other->clientID()[0] = 7;
    t3->open(_T("vrel://host/db?dbfile=t3"));
    t4->open(_T("/tmp/local.dat"));
    BOOST_REQUIRE(t1->stat() == 0 && t2->stat() == 0 && t3->stat() == 0 && t4->stat() == 0);

    // t1's position block: byte 12 set (the 297 form), byte 13 a length that
    // reaches past the block; t2's: a block of 3 bytes.
    memset(t1->posblk(), 0xAB, POS_BLOCK_SIZE);
    t1->posblk()[12] = 1;
    t1->posblk()[13] = 200;
    // The reopen data begins with the current key number, so t1 and t2 get different ones that
    // also differ from their open modes.
    t1->setKeyNum(3);
    // The length byte counts the bytes after it: 2 covers x and y, which makes three bytes with
    // the length itself.
    t2->posblk()[13] = 2;
    t2->posblk()[14] = 'x';
    t2->posblk()[15] = 'y';
    t2->setKeyNum(1);

    server.answer(12, {3110});
    server.clearCalls();
    local.clearCalls();
    t1->seekFirst();

    BOOST_TEST(t1->stat() == 0);
    BOOST_TEST(t1->reads == 1);
    BOOST_TEST(db1->isReconnected());
    BOOST_TEST(db2->isReconnected());
    BOOST_TEST(!other->isReconnected());
    BOOST_TEST(local.calls().empty());
    std::vector<scripted::engineCall> calls = server.calls();
    // One failed seek, one 78, one reopen each for t1 and t2, and the repeated seek. A call for t3
    // or the closed table would raise the count.
    BOOST_REQUIRE(calls.size() == 5u);
    BOOST_TEST(calls[0].op == 12);
    BOOST_TEST(calls[1].op == 78);
    BOOST_TEST(calls[1].keyNum == 4);
    BOOST_TEST(keyText(calls[1]) == std::string("vrel://host/db?dbfile=t1") + '\0');

    const scripted::engineCall& r1 = calls[2];
    BOOST_TEST(r1.op == 297);
    BOOST_TEST(r1.keyNum == 2); // the open mode
    BOOST_TEST(keyText(r1) == std::string("vrel://host/db?dbfile=t1") + '\0');
    // Byte 13 claims 200 bytes, but only bytes 13 to 127 of the block exist, which is 115; the key
    // number in front makes 116.
    BOOST_TEST(r1.datalen == 1u + 115u); // never more than the block holds
    BOOST_REQUIRE(r1.data.size() == 116u);
    BOOST_TEST(r1.data[0] == 3);
    BOOST_TEST(r1.data[1] == 200);
    // The last byte sent is byte 127 of the block, still holding the fill value.
    BOOST_TEST(r1.data[115] == 0xAB);

    const scripted::engineCall& r2 = calls[3];
    BOOST_TEST(r2.op == 97);
    // In the 97 form the length is that of the whole buffer, although only four bytes carry
    // information; the byte after them is zero.
    BOOST_TEST(r2.datalen == 200u); // the table's buffer length
    BOOST_TEST(r2.data[0] == 1);
    BOOST_TEST(r2.data[1] == 2);
    BOOST_TEST(r2.data[2] == 'x');
    BOOST_TEST(r2.data[3] == 'y');
    BOOST_TEST(r2.data[4] == 0);
    BOOST_TEST(calls[4].op == 12);

    // A failing reopen ends the reconnection: the call keeps its status.
    server.answer(12, {3110});
    // This 12 is the status that 297 returns, not the operation of the same number. It is not a
    // lost connection, so t2 is not reopened and the seek is not repeated.
    server.answer(297, {12});
    server.clearCalls();
    t1->seekFirst();
    BOOST_TEST(t1->stat() == 3110);
    BOOST_TEST(server.ops() == std::vector<unsigned short>({12, 78, 297}), boost::test_tools::per_element());
    // One that finds the new connection lost as well makes it again.
    server.answer(12, {3110});
    // 3106 during the reopen starts over from 78. Both tables are then reopened, and the seek goes
    // out last.
    server.answer(297, {3106});
    server.clearCalls();
    t1->seekFirst();
    BOOST_TEST(t1->stat() == 0);
    BOOST_TEST(server.ops() == std::vector<unsigned short>({12, 78, 297, 78, 297, 97, 12}),
               boost::test_tools::per_element());

    closed->release();
    for (testTable* t : {t1, t2, t3, t4}) t->release();
    for (testDb* d : {db1, db2, other, onLocal}) d->release();
}

/* ----- open ------------------------------------------------------------------------------------ */

struct openCase
{
    const char* name;
    bool server;
    const char* owner;
    // Two bytes, low byte first, are read as the bookmark length: 0x2C, 0x01 is 300, which is cut
    // to 112.
    std::vector<unsigned char> answer; // what the engine leaves in the data buffer
    short expectedStat;
    // What the open must send: the owner name with its closing zero, padded to at least two bytes.
    std::vector<unsigned char> expectedData;
    unsigned short expectedBookmarkLen;
};

// Opens a new table per row and checks both sides of the call: the data, key and mode that go out,
// and the bookmark length taken from the answer.
BOOST_AUTO_TEST_CASE(open_cases)
{
    const openCase cases[] = {
        {"no owner name: two zero bytes", false, nullptr, {}, 0, {0, 0}, 4},
        {"an empty owner name: two zero bytes", false, "", {}, 0, {0, 0}, 4},
        {"a one-byte owner name still sends two bytes", false, "a", {}, 0, {'a', 0}, 4},
        {"a 10-byte owner name", false, "0123456789", {}, 0,
         {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0}, 4},
        {"an 11-byte owner name is refused", false, "0123456789A", {}, -32, {}, 0},
        {"server: bookmark length 0 reads as 4", true, nullptr, {0, 0}, 0, {0, 0}, 4},
        {"server: bookmark length 0xFFFF reads as 0", true, nullptr, {0xFF, 0xFF}, 0, {0, 0}, 0},
        {"server: the reported bookmark length", true, nullptr, {8, 0}, 0, {0, 0}, 8},
        {"server: never longer than a bookmark", true, nullptr, {0x2C, 0x01}, 0, {0, 0}, 112},
    };
    for (const openCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            engines({"local", "server"});
            engineScript server("server");
            engineScript local("local");
            engineScript& engine = c.server ? server : local;
            engine.data(0, c.answer);
            testDb* db = testDb::make();
            testTable* t = new testTable(db);
            // Open passes its mode in the key number argument. The value 5 shows that the table's
            // own key number is left as it was.
            t->setKeyNum(5);
            const _TCHAR* uri = c.server ? SERVER_URI : _T("/tmp/open case.dat");
            _tstring owner = c.owner ? T(c.owner) : _tstring();
            t->open(uri, -2, c.owner ? owner.c_str() : nullptr);

            BOOST_TEST(t->stat() == c.expectedStat);
            BOOST_TEST(t->keyNum() == 5);
            BOOST_TEST(t->keybuf() == (void*)t->key);
            BOOST_TEST(t->isUseQuillomar() == c.server);
            std::vector<scripted::engineCall> calls = engine.calls();
            if (c.expectedStat)
            {
                // The owner name is checked before the engine is called, so a refusal leaves no
                // trace there.
                BOOST_TEST(calls.empty());
                BOOST_TEST(!t->isOpen());
            }
            else
            {
                BOOST_REQUIRE(calls.size() == 1u);
                BOOST_TEST(calls[0].op == 0);
                BOOST_TEST(calls[0].keyNum == -2);
                BOOST_TEST(keyText(calls[0]) == U8(uri) + '\0');
                BOOST_TEST(calls[0].data == c.expectedData, boost::test_tools::per_element());
                BOOST_TEST(t->isOpen());
                BOOST_TEST(t->mode() == -2);
                BOOST_TEST(t->bookmarkLen() == c.expectedBookmarkLen);
                BOOST_TEST(U8(t->uri()) == U8(uri));
            }
            t->release();
            db->release();
        }
    }
}

BOOST_AUTO_TEST_CASE(open_details)
{
    engines({"local", "server"});
    engineScript local("local");
    engineScript server("server");
    testDb* db = testDb::make();

    // Local sharing takes 64 off the mode sent; the mode kept is the caller's.
    db->setLocalSharing(true);
    testTable* t = new testTable(db);
    t->open(_T("/tmp/shared.dat"), 3);
    // Sends -61 for mode 3, while mode() still reports 3.
    BOOST_TEST(local.calls().at(0).keyNum == 3 - 64);
    BOOST_TEST(t->mode() == 3);
    t->release();
    db->setLocalSharing(false);

    // The local engine gets the ANSI code page, the server UTF-8.
    unsigned int acp = zelk::rtl::ansiCodePage();
    zelk::rtl::setAnsiCodePage(1252);
    local.clearCalls();
    t = new testTable(db);
    t->open(T("/tmp/caf\xC3\xA9.dat").c_str());
    // The two UTF-8 bytes C3 A9 become the single byte E9 in code page 1252.
    BOOST_TEST(keyText(local.calls().at(0)) == std::string("/tmp/caf\xE9.dat") + '\0');
    t->release();
    zelk::rtl::setAnsiCodePage(acp);
    t = new testTable(db);
    _tstring serverName = T("vrel://host/db?dbfile=caf\xC3\xA9");
    t->open(serverName.c_str());
    BOOST_TEST(keyText(server.calls().at(0)) == std::string("vrel://host/db?dbfile=caf\xC3\xA9") + '\0');
    t->release();

    // A URI that the key cannot hold is refused before any call.
    server.clearCalls();
    t = new testTable(db);
    // The prefix has 22 characters, so the whole URI has 322.
    _tstring longUri = _T("vrel://host/db?dbfile=") + _tstring(300, (_TCHAR)'x');
    t->open(longUri.c_str());
    BOOST_TEST(t->stat() == STATUS_INVALID_NAME);
    BOOST_TEST(server.calls().empty());
    t->release();
    db->release();

    // Without qmwire a vrel URI cannot be opened: 20, and the handle,
    // left without an entry point, answers 20 to every later call.
    engines({"local"});
    engineScript localOnly("local");
    db = testDb::make();
    t = new testTable(db);
    t->open(SERVER_URI);
    BOOST_TEST(t->stat() == 20);
    BOOST_TEST(db->btrvFunc() == nullptr);
    // Forced, because the failed open left the table closed and a seek would stop at -3 before the
    // missing entry point mattered.
    t->setIsOpen(true);
    t->seekFirst();
    BOOST_TEST(t->stat() == 20);
    BOOST_TEST(t->insert() == 0);
    BOOST_TEST(t->stat() == 20);
    db->beginTrn();
    BOOST_TEST(db->stat() == 20);
    BOOST_TEST(db->enableTrn() == 0);
    BOOST_TEST(!db->connect(_T("btrv://host/db")));
    BOOST_TEST(db->stat() == 20);
    db->dropTable(_T("/tmp/x.dat"));
    BOOST_TEST(db->stat() == 20);
    // Undoes the forced flag before release, since no engine ever opened this table.
    t->setIsOpen(false);
    t->release();
    db->release();
}

/* ----- writes ------------------------------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(insert_update_delete)
{
    engines({"local", "server"});
    engineScript local("local");
    engineScript server("server");
    testDb* db = testDb::make();
    testTable* t = new testTable(db, 40);
    t->open(_T("/tmp/w.dat"));
    t->setKeyNum(2);
    // Differs from the 64 bytes of the whole key buffer, so keylen tells whether a call sent the
    // built key or the full buffer.
    t->keyLen = 6;

    // Insert: the write hook runs, the whole key buffer goes, a read hook
    // follows on success; ncc sends key number -1 and keeps the key number.
    local.clearCalls();
    BOOST_TEST(t->insert(true) == 1);
    scripted::engineCall c = local.calls().at(0);
    BOOST_TEST(c.op == 2);
    BOOST_TEST(c.keyNum == -1);
    BOOST_TEST(c.keylen == 64);
    BOOST_TEST(c.datalen == 40u);
    BOOST_TEST(t->keyNum() == 2);
    BOOST_TEST(t->writes == 1);
    BOOST_TEST(t->reads == 1);
    local.answer(2, {5});
    BOOST_TEST(t->insert() == 0);
    BOOST_TEST(t->stat() == 5);
    t->setAccessRights(nstable::rightRead);
    BOOST_TEST(t->insert() == 0);
    // A missing right gives insert its own status, -6, whereas update and delete give -5.
    BOOST_TEST(t->stat() == -6);
    t->update();
    BOOST_TEST(t->stat() == -5);
    t->del();
    BOOST_TEST(t->stat() == -5);
    t->setAccessRights(0x0F);

    // Update: keep-position sends key number -1 and restores it; otherwise
    // the key from writeKeyData; the conflict check adds 100.
    struct updateCase
    {
        nstable::eUpdateType type;
        bool conflict;
        unsigned short op;
        char keyNum;
        unsigned short keylen;
    };
    // With the conflict check on, operation 3 becomes 103. Only the keep-position row sends -1 and
    // the whole 64-byte key buffer.
    const updateCase updates[] = {
        {nstable::changeCurrent, false, 3, 2, 6},
        {nstable::changeCurrentKeepPosition, false, 3, -1, 64},
        {nstable::changeInKey, false, 3, 2, 6},
        {nstable::changeCurrent, true, 103, 2, 6},
    };
    for (const updateCase& u : updates)
    {
        local.clearCalls();
        t->setUpdateConflictCheck(u.conflict);
        t->update(u.type);
        c = local.calls().at(0);
        BOOST_TEST(c.op == u.op);
        BOOST_TEST(c.keyNum == u.keyNum);
        BOOST_TEST(c.keylen == u.keylen);
        // Checked after every row, because keep-position replaces the key number just for the
        // duration of the call.
        BOOST_TEST(t->keyNum() == 2);
    }
    t->setUpdateConflictCheck(false);

    // Delete by key on the local engine: a seek first, then delete; a
    // non-unique key is refused with 6; a changed stamp gives 80.
    local.clearCalls();
    t->del(nstable::inkey);
    BOOST_TEST(local.ops() == std::vector<unsigned short>({5, 4}), boost::test_tools::per_element());
    t->unique = false;
    local.clearCalls();
    t->del(nstable::inkey);
    BOOST_TEST(t->stat() == 6);
    BOOST_TEST(local.calls().empty());
    t->unique = true;
    t->setUpdateConflictCheck(true);
    t->stamp = 77;
    // Runs during the seek, between the stamp the caller held and the delete that would follow.
    // The change from 77 to 78 makes del stop with 80 before sending operation 4.
    local.on(5, [&](const scripted::engineCall&, void*, void*, unsigned int*, void*, unsigned char*) {
        t->stamp = 78; // someone else changed the record
        return (short)0;
    });
    local.clearCalls();
    t->del(nstable::inkey);
    BOOST_TEST(t->stat() == 80);
    BOOST_TEST(local.ops() == std::vector<unsigned short>({5}), boost::test_tools::per_element());
    t->release();

    // On the server: an update in key is 70; a delete by key is 71, with the
    // 8-byte stamp as data and 100 added under the conflict check.
    t = new testTable(db, 40);
    t->open(SERVER_URI);
    t->keyLen = 6;
    server.clearCalls();
    t->update(nstable::changeInKey);
    BOOST_TEST(server.calls().at(0).op == 70);
    server.clearCalls();
    t->del(nstable::inkey);
    t->setUpdateConflictCheck(true);
    // Every byte differs, so the byte order can be checked: the low byte 8 is sent first.
    t->stamp = 0x0102030405060708LL;
    t->del(nstable::inkey);
    t->del();
    std::vector<scripted::engineCall> calls = server.calls();
    BOOST_REQUIRE(calls.size() == 3u);
    BOOST_TEST(calls[0].op == 71);
    BOOST_TEST(calls[0].datalen == 40u);
    BOOST_TEST(calls[0].keylen == 6);
    BOOST_TEST(calls[1].op == 171);
    BOOST_TEST(calls[1].datalen == 8u);
    BOOST_TEST(calls[1].data == std::vector<unsigned char>({8, 7, 6, 5, 4, 3, 2, 1}),
               boost::test_tools::per_element());
    BOOST_TEST(calls[2].op == 104);
    // The keyed delete lowers the data length to 8 for its stamp; the table must have its 40 bytes
    // back afterwards.
    BOOST_TEST(t->datalen() == 40u);
    t->release();
    db->release();
}

/* ----- lifecycle --------------------------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(table_slots_references_and_test)
{
    engines({"local"});
    engineScript local("local");
    testDb* db = testDb::make();
    std::vector<testTable*> all;
    for (int i = 0; i < nsdatabase::maxtables; ++i) all.push_back(new testTable(db));
    BOOST_TEST(db->openTableCount() == 150);
    // One reference for the handle's creator and one for each of the 150 tables.
    BOOST_TEST(db->refCount() == 151);

    // The 151st table gets no slot, takes no reference and cannot open.
    testTable* extra = new testTable(db);
    BOOST_TEST(extra->stat() == -16);
    BOOST_TEST(extra->nsdb() == nullptr);
    BOOST_TEST(db->refCount() == 151);
    extra->open(_T("/tmp/x.dat"));
    BOOST_TEST(extra->stat() == -16);
    extra->release();
    // The extra table never took a reference, so its release must not lower the count.
    BOOST_TEST(db->refCount() == 151);

    for (testTable* t : all) t->release();
    BOOST_TEST(db->openTableCount() == 0);
    BOOST_TEST(db->refCount() == 1);

    // A released table is no longer a table.
    testTable* t = new testTable(db);
    // The second reference means that the first release leaves the table alive and only the next
    // one frees it.
    t->addref();
    t->release();
    BOOST_TEST(nstable::test(t));
    t->release();
    BOOST_TEST(!nstable::test(t));

    // A shared table leaves its slot; destroy leaves it alone.
    t = new testTable(db);
    t->setShared();
    BOOST_TEST(db->openTableCount() == 0);
    t->destroy();
    BOOST_TEST(nstable::test(t));
    t->setShared(); // its owner frees it: here by the reference count
    t->release();
    BOOST_TEST(db->refCount() == 2); // the shared table's reference stays with its owner
    // Two releases are needed: one for the reference the shared table left behind, one for the
    // handle itself.
    db->release();
    db->release();
}

BOOST_AUTO_TEST_CASE(a_handle_reset_or_destroyed_in_a_transaction_aborts_it)
{
    engines({"local"});
    engineScript local("local");
    testDb* db = testDb::make();
    testTable* t = new testTable(db);
    t->open(_T("/tmp/trn.dat"));
    db->beginTrn(1200);
    db->beginTrn(1200);
    // The lock bias is added to the begin operation as well: 1200 plus 19 is 1219.
    BOOST_TEST(local.calls().back().op == 1219);
    t->insert();
    t->close();
    BOOST_TEST(t->stat() == -4);
    BOOST_TEST(t->isOpen());

    // A reset (as when the database closes) rolls the work back, then closes
    // and frees the tables; it never commits.
    local.clearCalls();
    db->reset();
    // One 21 ends the work although beginTrn was called twice, and it must precede the close (1),
    // which is refused inside a transaction.
    BOOST_TEST(local.ops() == std::vector<unsigned short>({21, 1, 28, 25}),
               boost::test_tools::per_element());
    BOOST_TEST(!nstable::test(t));
    BOOST_TEST(db->enableTrn() == 0);
    BOOST_TEST(db->refCount() == 1);

    // The same when the handle itself goes inside a transaction.
    db->beginTrn();
    local.clearCalls();
    db->release();
    // No close appears this time, because the reset has already freed the handle's only table.
    BOOST_TEST(local.ops() == std::vector<unsigned short>({21, 28, 25}),
               boost::test_tools::per_element());
}

/* ----- status texts of a table ------------------------------------------------------------------------ */

BOOST_AUTO_TEST_CASE(table_texts_show_no_password)
{
    engines({"server"});
    engineScript server("server");
    testDb* db = testDb::make();
    testTable* t = new testTable(db);
    const _TCHAR* uri = _T("vrel://user@host/db?dbfile=t1&pwd=secret");
    // Fails the open, so the texts are built for a table that was never open but has already kept
    // its URI.
    server.answer(0, {-14});
    t->open(uri);
    BOOST_TEST(t->stat() == -14);
    BOOST_TEST(U8(t->uri()) == U8(uri));

    _TCHAR out[ERROR_TEXT_SIZE];
    BOOST_TEST(U8(t->statMsg(out)) ==
               "table_name:vrel://user@host/db?dbfile=t1&pwd= \nThe field index is out of range");
    BOOST_TEST(t->vrelErr(nullptr, out) == -14);
    try
    {
        nstable::throwError(_T("Open table"), t);
        // Reached only if nothing was thrown. What BOOST_FAIL throws is not a zelk exception, so
        // the handler below does not swallow it.
        BOOST_FAIL("no exception");
    }
    catch (zelk::rtl::exception& e)
    {
        BOOST_TEST(zelk::rtl::exceptionCode(e) == -14);
        BOOST_TEST(U8(zelk::rtl::exceptionMessage(e)) ==
                   "[Open table]\ntable_name:vrel://user@host/db?dbfile=t1&pwd= \n"
                   "The field index is out of range\n");
    }
    // Status 0 gives an empty text.
    t->setStat(0);
    BOOST_TEST(U8(t->statMsg(out)) == "");
    t->release();
    db->release();
}

/* ----- open modes ------------------------------------------------------------------------ */

BOOST_AUTO_TEST_CASE(open_mode_predicates_see_each_property_alone)
{
    struct modeCase
    {
        int mode;
        bool readOnly, exclusive, mysqlNull, getSchema;
    };
    // The single modes come first, then sums. A predicate that compared the whole mode for
    // equality would pass the single rows and fail on OPEN_READONLY + OPEN_EXCLUSIVE. The row with
    // 64 taken off shows that the shift hides neither property.
    const modeCase cases[] = {
        {OPEN_NORMAL, false, false, false, false},
        {OPEN_READONLY, true, false, false, false},
        {OPEN_EXCLUSIVE, false, true, false, false},
        {OPEN_MYSQL_NULL, false, false, true, false},
        {OPEN_GET_SCHEMA, false, false, false, true},
        {OPEN_READONLY + OPEN_EXCLUSIVE, true, true, false, false},
        {OPEN_READONLY + OPEN_MYSQL_NULL, true, false, true, false},
        {OPEN_MYSQL_NULL + OPEN_GET_SCHEMA, false, false, true, true},
        // what the client sends for a table without a definition in a
        // database without a schema table: the default image asked as well
        {OPEN_MYSQL_NULL + OPEN_GET_SCHEMA - 64, false, false, true, true},
        {OPEN_READONLY + OPEN_EXCLUSIVE + OPEN_MYSQL_NULL + OPEN_GET_SCHEMA, true, true, true, true},
    };
    for (const modeCase& c : cases)
    {
        // The mode value is added to the message because these rows have no name to report.
        BOOST_TEST(IS_MODE_READONLY(c.mode) == c.readOnly, "mode " << c.mode);
        BOOST_TEST(IS_MODE_EXCLUSIVE(c.mode) == c.exclusive, "mode " << c.mode);
        BOOST_TEST(IS_MODE_MYSQL_NULL(c.mode) == c.mysqlNull, "mode " << c.mode);
        BOOST_TEST(IS_MODE_GETSCHEMA(c.mode) == c.getSchema, "mode " << c.mode);
    }
    // Evaluated by the compiler, so a predicate that stops being a constant expression breaks the
    // build rather than a test run.
    static_assert(IS_MODE_READONLY(OPEN_READONLY) && !IS_MODE_READONLY(OPEN_NORMAL), "usable in constants");
}
