// Tests connMgr against the scripted server engine, without a real server. A case scripts answers
// by operation number, calls the manager, then checks the recorded calls or the returned records
// and stat(). Operation 26 supplies the versions read on connecting, 94 the rows of a list and 93
// the long texts that belong to such rows. Most cases start from the manager fixture, which is
// already connected and has an empty call log.
#define BOOST_TEST_MODULE connMgr
#include <boost/test/unit_test.hpp>

#include "engineScript.h"

#include <zelk/db/protocol/vrel/blobData.h>
#include <zelk/db/protocol/vrel/client/connMgr.h>
#include <zelk/db/protocol/vrel/client/database.h>

using namespace clienttest;
using testsupport::T;
namespace conn = zelk::db::quillomar::connection;

namespace
{

const _TCHAR* URI = _T("vrel://host/?dbfile=");

// A manager over the scripted server engine whose record service reports
// the version major.minor.
struct manager
{
    engineScript server{"server"};
    database* db;
    connMgr* m;

    explicit manager(unsigned short major = 3, unsigned short minor = 8)
    {
        engines({"server"});
        // The versions are captured by value because the handler runs after the constructor's
        // arguments are gone, should the client ask again.
        server.on(26, [major, minor](const scripted::engineCall&, void*, void* data, unsigned int* datalen, void*,
                                      unsigned char*) -> short {
            btrVersions v;
            memset(&v, 0, sizeof(v));
            // Entry 1 is the same in all tests; entry 2 carries the version that the gate test
            // varies. Entry 0 stays zero from the memset.
            v.versions[1] = {10, 11, 'A'};
            v.versions[2] = {major, minor, 'T'};
            memcpy(data, &v, sizeof(v));
            *datalen = sizeof(v);
            return 0;
        });
        db = database::create();
        m = connMgr::create(db);
        BOOST_REQUIRE(m->connect(URI));
        // Drops the calls made while connecting, so that a test counts only its own requests.
        server.clearCalls();
    }
    ~manager()
    {
        // The manager was created on db, so it goes first.
        m->release();
        database::destroy(db);
    }
    size_t calls(unsigned short op)
    {
        size_t n = 0;
        for (const scripted::engineCall& c : server.calls()) n += c.op == op;
        return n;
    }
};

// The whole record is zeroed first because answerRows sends records as raw bytes, and fields not
// set here must have a known value.
conn::record row(long long value, int n1, int n2, int type, const char* name, unsigned char status = 0)
{
    conn::record r;
    memset(&r, 0, sizeof(r));
    r.value = value;
    r.number1 = n1;
    r.number2 = n2;
    r.type = type;
    r.setName(name, strlen(name));
    r.status = status;
    return r;
}

// Operation 94 answers these rows (marked as 88-byte rows in the key).
void answerRows(engineScript& e, std::vector<conn::record> rows)
{
    // The handler owns a copy of the rows, since it runs after the caller's list is gone. The
    // client offers room for 727 rows, so a list must not be longer.
    e.on(94, [rows](const scripted::engineCall&, void*, void* data, unsigned int* datalen, void* key,
                    unsigned char*) -> short {
        memcpy(data, rows.data(), rows.size() * sizeof(conn::record));
        *datalen = (unsigned int)(rows.size() * sizeof(conn::record));
        // The first four key bytes tell the client the row size. Without the mark it reads the
        // answer as old rows of 100 bytes.
        uint32_t mark = 88;
        memcpy(key, &mark, 4);
        return 0;
    });
}

// Operation 93 answers a blob header of texts by row index.
struct textsAnswer
{
    std::vector<unsigned char> bytes;
    textsAnswer(std::initializer_list<std::pair<uint16_t, std::string>> texts)
    {
        startBlobAnswer(bytes);
        for (auto& t : texts) addBlobEntry(bytes, t.first, t.second.data(), (uint32_t)t.second.size());
        finishBlobAnswer(bytes, 1);
    }
};

// The client receives the address of the blob header, not its bytes, so the shared pointer in the
// handler keeps the buffer alive while the script is installed. With a status other than 0 the
// answer is not touched and may be null.
void answerTexts(engineScript& e, std::shared_ptr<textsAnswer> a, short status = 0)
{
    e.on(93, [a, status](const scripted::engineCall&, void*, void* data, unsigned int*, void*, unsigned char*) -> short {
        if (status == 0) *(const void**)data = a->bytes.data();
        return status;
    });
}

} // namespace

BOOST_AUTO_TEST_CASE(requests_send_their_key_numbers_and_keys)
{
    manager t;
    // All these requests are operation 94 and differ in key number and key. The key is two
    // little-endian 64-bit numbers, connection and database: inUseTables(7, 3) sends 7 and 3,
    // while inUseDatabases(7) fills the second with FF bytes, which is -1. An empty key in the
    // table means that the key is not compared.
    struct
    {
        const char* name;
        std::function<void(connMgr*)> call;
        char keyNum;
        std::vector<unsigned char> key;
    } cases[] = {
        {"connections", [](connMgr* m) { m->connections(); }, 0, std::vector<unsigned char>(16, 0)},
        {"databases of a connection", [](connMgr* m) { m->inUseDatabases(7); }, 0,
         {7, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"tables of a database", [](connMgr* m) { m->inUseTables(7, 3); }, 0,
         {7, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}},
        {"master role", [](connMgr* m) { BOOST_TEST(m->setRole(1)); }, 16, {}},
        {"slave role", [](connMgr* m) { m->setRole(0); }, 17, {}},
        {"third role", [](connMgr* m) { m->setRole(2); }, 18, {}},
        {"block", [](connMgr* m) { m->setTrxBlock(true); }, 19, {}},
        {"unblock", [](connMgr* m) { m->setTrxBlock(false); }, 20, {}},
        {"failover on", [](connMgr* m) { m->setEnableFailover(true); }, 21, {}},
        {"failover off", [](connMgr* m) { m->setEnableFailover(false); }, 22, {}},
        {"HA lock", [](connMgr* m) { BOOST_TEST(m->haLock()); }, 14, {}},
        {"channels", [](connMgr* m) { m->channels(false); }, 12, {}},
        {"channels as values", [](connMgr* m) { m->channels(true); }, 13, {}},
    };
    for (auto& c : cases)
        BOOST_TEST_CONTEXT(c.name)
        {
            t.server.clearCalls();
            c.call(t.m);
            auto calls = t.server.calls();
            BOOST_REQUIRE(calls.size() == 1u);
            BOOST_TEST(calls[0].op == 94);
            BOOST_TEST((int)calls[0].keyNum == (int)c.keyNum);
            // The data length offers the full row buffer: 727 rows of 88 bytes, 63976 bytes.
            BOOST_TEST(calls[0].datalen == 727u * 88u);
            if (!c.key.empty()) BOOST_TEST(calls[0].key == c.key, boost::test_tools::per_element());
        }
    t.server.clearCalls();
    // The database name travels as UTF-8 in a fixed key of 128 bytes, whichever text type the
    // build uses, and ends at a zero byte.
    t.m->tables(T("caf\xC3\xA9").c_str());
    auto calls = t.server.calls();
    BOOST_REQUIRE(calls.size() == 1u);
    BOOST_TEST(calls[0].keylen == 128);
    BOOST_TEST(std::string((const char*)calls[0].key.data()) == "caf\xC3\xA9");
}

BOOST_AUTO_TEST_CASE(rows_come_back_and_failures_give_none)
{
    manager t;
    answerRows(t.server, {row(1, 0, 0, 1, "app"), row(2, 0, 0, 1, "mysql")});
    const connRecords& r = t.m->databases();
    BOOST_TEST(t.m->stat() == 0);
    BOOST_REQUIRE(r.size() == 2u);
    BOOST_TEST(std::string(r[0].name) == "app");
    BOOST_TEST(std::string(r[1].text()) == "mysql");

    // The failing answer still claims a length of one row, so the empty result shows that the
    // manager goes by the status and not by the length.
    t.server.on(94, [](const scripted::engineCall&, void*, void*, unsigned int* datalen, void*, unsigned char*) -> short {
        *datalen = 88;
        return 3106;
    });
    BOOST_TEST(t.m->databases().size() == 0u);
    BOOST_TEST(t.m->stat() == 3106);
}

BOOST_AUTO_TEST_CASE(old_rows_of_100_bytes_are_converted)
{
    manager t;
    // Two old rows; the key is not marked with 88.
    std::vector<unsigned char> old(200, 0);
    for (int i = 0; i < 2; ++i)
    {
        unsigned char* r = old.data() + i * 100;
        // Every field gets a different number, so that a read from the wrong offset shows up. The
        // high half of 1 makes the first value exceed 32 bits: for row 1 it is 4294967296 + 11 =
        // 4294967307.
        uint32_t lo = 10 + i, hi = 1, n8 = 20 + i, t84 = 40 + i, t88 = 1, tlo = 50 + i, thi = 0;
        uint16_t n12 = 30 + i, type = 1;
        memcpy(r, &lo, 4);
        memcpy(r + 4, &hi, 4);
        memcpy(r + 8, &n8, 4);
        memcpy(r + 12, &n12, 2);
        memcpy(r + 14, &type, 2);
        memcpy(r + 16, i ? "second" : "first", i ? 6 : 5);
        memcpy(r + 84, &t84, 4);
        memcpy(r + 88, &t88, 4);
        memcpy(r + 92, &tlo, 4);
        memcpy(r + 96, &thi, 4);
    }
    t.server.on(94, [old](const scripted::engineCall&, void*, void* data, unsigned int* datalen, void*,
                          unsigned char*) -> short {
        memcpy(data, old.data(), old.size());
        *datalen = (unsigned int)old.size();
        return 0;
    });
    // The same bytes are read in two ways. For row 1, inUseDatabases takes the value from offset 0
    // and number2 from the 16-bit field at 12, which is 31; inUseTables below takes the value 51
    // from offset 92 and number2, 41, from offset 84. Both take number1, 21, from offset 8.
    connRecords rows = t.m->inUseDatabases(5);
    BOOST_REQUIRE(rows.size() == 2u);
    for (int i = 0; i < 2; ++i)
        BOOST_TEST_CONTEXT("row " << i)
        {
            BOOST_TEST(rows[i].value == (int64_t)((1ull << 32) | (unsigned)(10 + i)));
            BOOST_TEST(rows[i].number1 == 20 + i);
            BOOST_TEST(rows[i].number2 == 30 + i);
            BOOST_TEST(rows[i].type == 1);
            BOOST_TEST(std::string(rows[i].name) == (i ? "second" : "first"));
        }
    const connRecords& tables = t.m->inUseTables(5, 1);
    BOOST_REQUIRE(tables.size() == 2u);
    BOOST_TEST(tables[1].value == 51);
    BOOST_TEST(tables[1].number1 == 21);
    BOOST_TEST(tables[1].number2 == 41);
    BOOST_TEST(tables[1].type == 1);
    BOOST_TEST(std::string(tables[1].name) == "second");
}

BOOST_AUTO_TEST_CASE(the_version_gate_compares_major_and_minor_each)
{
    // Major must be at least 3 and minor at least 2, each on its own. So 4.0 and 4.1 fail although
    // they are later than 3.2, which passes.
    struct
    {
        unsigned short major, minor;
        bool passes;
    } versions[] = {{3, 1, false}, {4, 0, false}, {4, 1, false}, {2, 9, false}, {3, 2, true}, {3, 9, true}, {4, 2, true}};
    for (auto& v : versions)
        BOOST_TEST_CONTEXT(v.major << "." << v.minor)
        {
            manager t(v.major, v.minor);
            answerRows(t.server, {row(0, 0, 0, 1, "t1")});
            // The lambdas spell out their return type because a deduced one would be a copy, and
            // the std::function would then return a reference to a dead temporary.
            const std::function<const connRecords&(connMgr*)> gated[] = {
                [](connMgr* m) -> const connRecords& { return m->tables(_T("db")); },
                [](connMgr* m) -> const connRecords& { return m->views(_T("db")); },
                [](connMgr* m) -> const connRecords& { return m->slaveStatus((const char*)nullptr); },
                [](connMgr* m) -> const connRecords& { return m->slaveHosts(); },
                [](connMgr* m) -> const connRecords& { return m->extendedvars(); },
            };
            for (auto& g : gated)
            {
                size_t rows = g(t.m).size();
                BOOST_TEST(t.m->stat() == (v.passes ? 0 : 41));
                BOOST_TEST(rows == (v.passes ? 1u : 0u));
            }
            // A refused method sets status 41 without asking the server; otherwise each of the
            // five methods sends one request.
            BOOST_TEST(t.calls(94) == (v.passes ? 5u : 0u));
            // The schema table list has no gate.
            BOOST_TEST(t.m->schemaTables(_T("db")).size() == 1u);
        }
}

BOOST_AUTO_TEST_CASE(long_texts_are_shared_by_copies)
{
    manager t;
    // Only the row of type 2 takes its text from operation 93, where index 1 is its position in
    // this list. One such request serves the whole list.
    answerRows(t.server, {row(0, 0, 0, 1, "short"), row(0x7fff1234, 0, 0, 2, ""), row(9, 0, 0, 0, "")});
    answerTexts(t.server, std::make_shared<textsAnswer>(textsAnswer{{1, std::string(300, 'g')}}));
    connRecords* copy = connRecords::create(t.m->extendedvars());
    BOOST_TEST(t.calls(93) == 1u);
    BOOST_REQUIRE(copy->size() == 3u);
    BOOST_TEST(std::string((*copy)[1].text()) == std::string(300, 'g'));

    // The manager's next texts replace its own buffer, not the copy's.
    answerTexts(t.server, std::make_shared<textsAnswer>(textsAnswer{{1, "other"}}));
    t.m->slaveHosts();
    BOOST_TEST(std::string(t.m->slaveHosts()[1].text()) == "other");
    BOOST_TEST(std::string((*copy)[1].text()) == std::string(300, 'g'));
    connRecords assigned;
    assigned = *copy;
    // Self-assignment must not drop the texts. After copy is released, assigned alone has to keep
    // them alive.
    assigned = assigned;
    copy->release();
    BOOST_TEST(std::string(assigned[1].text()) == std::string(300, 'g'));
    assigned.clear();
    BOOST_TEST(assigned.size() == 0u);
}

BOOST_AUTO_TEST_CASE(a_failed_long_text_answer_leaves_empty_texts)
{
    manager t;
    // The server wrote an address of its own into the text row.
    answerRows(t.server, {row(0x7fff1234, 0, 0, 2, "")});
    // The row's value looks like a pointer, but text() must not follow it when the text request
    // fails. The status stays 0 because the rows themselves did arrive.
    answerTexts(t.server, nullptr, 1);
    const connRecords& r = t.m->slaveHosts();
    BOOST_TEST(t.m->stat() == 0);
    BOOST_REQUIRE(r.size() == 1u);
    BOOST_TEST(std::string(r[0].text()).empty());
}

BOOST_AUTO_TEST_CASE(names_of_variable_rows)
{
    manager t; // a MariaDB server
    struct
    {
        unsigned int index;
        const char* mariadb;
    } cases[] = {{0, "Slave_IO_State"}, {39, "Master_Server_Id"}, {43, "Gtid_IO_Pos"},
                 {44, "Replicate_Do_Domain_Ids"}, {52, "Gtid_Slave_Pos"}, {53, ""}, {56, ""}};
    for (auto& c : cases) BOOST_TEST(std::string(t.m->slaveStatusName(c.index)) == c.mariadb);
    // With false the names follow another list from the one for MariaDB: index 44 names a
    // different column, and 53 still has a name where the MariaDB list has ended. An index past
    // the end gives an empty name.
    BOOST_TEST(std::string(conn::slaveStatusName(44, false)) == "Slave_SQL_Running_State");
    BOOST_TEST(std::string(conn::slaveStatusName(53, false)) == "Auto_Position");
    BOOST_TEST(std::string(conn::slaveStatusName(56, false)) == "");
    BOOST_TEST(std::string(connMgr::sysvarName(18)) == "startup_ha");
    BOOST_TEST(std::string(connMgr::sysvarName(19)) == "");
    BOOST_TEST(std::string(connMgr::statusvarName(7)) == "ha");
    BOOST_TEST(std::string(connMgr::extendedVarName(3)) == "Executed_Gtid_Set/Gtid_Cur_Pos");
}

BOOST_AUTO_TEST_CASE(system_databases_are_removed)
{
    manager t;
    answerRows(t.server, {row(0, 0, 0, 1, "mysql"), row(0, 0, 0, 1, "app"), row(0, 0, 0, 1, "sys"),
                          row(0, 0, 0, 1, "information_schema"), row(0, 0, 0, 1, "performance_schema")});
    // A copy is needed because removeSystemDb changes the list. The two schema databases stand
    // next to each other at the end, which would expose a removal loop that skips the row after an
    // erased one.
    connRecords r = t.m->databases();
    connMgr::removeSystemDb(r);
    BOOST_REQUIRE(r.size() == 1u);
    BOOST_TEST(std::string(r[0].name) == "app");
}

BOOST_AUTO_TEST_CASE(connect_and_disconnect)
{
    engines({"server"});
    engineScript server("server");
    database* db = database::create();
    connMgr* m = connMgr::create(db);
    // The fixture cannot be used here, as it requires a successful connect. The refused attempt
    // must leave no URI behind, and the same manager must be able to connect afterwards.
    server.answer(78, {3103});
    BOOST_TEST(!m->connect(URI));
    BOOST_TEST(m->stat() == 3103);
    BOOST_TEST(!m->isOpen());
    BOOST_TEST(std::string(testsupport::U8(m->connectedUri())).empty());
    server.answer(78, {0});
    server.clearCalls();
    BOOST_TEST(m->connect(URI));
    BOOST_TEST(m->isOpen());
    // Connecting sends operation 78 with key number 3 first, and the version request only after
    // that has succeeded.
    auto calls = server.calls();
    BOOST_REQUIRE(calls.size() >= 2u);
    BOOST_TEST(calls[0].op == 78);
    BOOST_TEST(calls[0].keyNum == 3);
    BOOST_TEST(calls[1].op == 26);
    server.clearCalls();
    m->disconnect();
    BOOST_TEST(m->stat() == 0);
    BOOST_TEST(!m->isOpen());
    m->disconnect(); // nothing stored: nothing sent
    // The single call comes from the first disconnect.
    BOOST_TEST(server.calls().size() == 1u);
    m->release();
    database::destroy(db);
}
