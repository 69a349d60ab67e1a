// Checks the parts of replication that only turn text into text, so no database server is needed:
// the builders get an empty databasePtr or none. The first suite covers reading host lists, port
// maps and URIs. The second covers the SQL that the builders make for each server kind, the choice
// of builder, and the comparison of log positions and GTID states. Most cases are table rows of
// input and expected text, with node() filling the replNodeInfo the builders read. The module name
// has to be defined before the Boost header, which generates the test program's main from it.
#define BOOST_TEST_MODULE replication_texts
#include <boost/test/unit_test.hpp>

#include "../../support/testSupport.h"

#include <global/replication/replCommand.h>
#include <global/replication/replState.h>

#include <zelk/rtl/exception.h>

using namespace replication;
using testsupport::T;
using testsupport::U8;

namespace
{
// Brackets keep empty parts visible: the parts a, empty, b give "[a][][b]", while a list without
// parts gives "".
std::string joined(const std::vector<_tstring>& parts)
{
    std::string s;
    for (const _tstring& p : parts) s += "[" + U8(p) + "]";
    return s;
}

#ifdef QM_UNICODE
// Needed where _tstring is a wide type of its own; in the other build both overloads would have
// the same signature.
std::string joined(const std::vector<std::string>& parts)
{
    std::string s;
    for (const std::string& p : parts) s += "[" + p + "]";
    return s;
}
#endif

// An empty text stands for a value that is not set. The builders take the address of the returned
// object, so a test has to keep it in a variable that outlives its builder.
replNodeInfo node(const char* host, const char* port, const char* user, const char* password,
                  const char* option, const char* channel, int kind = NODE_KIND_MARIADB)
{
    replNodeInfo n;
    n.target.host = T(host);
    n.target.port = port;
    n.target.replUser = user;
    n.target.replPassword = password;
    n.target.option = option;
    n.target.channel = channel;
    n.kind = kind;
    return n;
}
} // namespace

BOOST_AUTO_TEST_SUITE(parameters)

BOOST_AUTO_TEST_CASE(lists)
{
    // One trailing comma adds no part, but a leading or doubled comma leaves an empty one, and an
    // empty text has no parts at all.
    const std::pair<const char*, const char*> lists[] = {
        {"a,b,", "[a][b]"}, {",a", "[][a]"}, {"a,,b", "[a][][b]"}, {"", ""}, {"h1:8610", "[h1:8610]"},
    };
    for (auto [text, parts] : lists) BOOST_TEST(joined(splitList(T(text))) == parts);
    // a newline right after a comma, as the servers print GTID sets
    BOOST_TEST(joined(splitText("uuidA:1-90,\nuuidB:1-5")) == "[uuidA:1-90][uuidB:1-5]");
    BOOST_TEST(joined(splitText("0-1-90,1-2-50")) == "[0-1-90][1-2-50]");
}

BOOST_AUTO_TEST_CASE(mysql_port_of_a_host)
{
    const char* const map = "8610:3306,8611:3307";
    // The map pairs a service port with a MySQL port. A host without a port, or with one the map
    // lacks, gets 3306: 8612 is in no pair, and 861 must not match as the beginning of 8610.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"host:8611", map, "3307"},
        {"host:8610", map, "3306"},
        {"host", map, "3306"},
        {"host:8612", map, "3306"},
        // whole pairs only: 8611 is not the service port of 18611
        {"host:8611", "18611:4000,8611:3307", "3307"},
        {"host:8611", "18611:4000", "3306"},
        {"host:861", map, "3306"},
        {"host:8611", "", "3306"},
    };
    for (auto [host, portMap, port] : cases)
        BOOST_TEST_CONTEXT(host << " in " << portMap) { BOOST_TEST(lookupMysqlPort(host, portMap) == port); }
}

BOOST_AUTO_TEST_CASE(uri_host_and_port)
{
    // A host is found only between the scheme and a following slash, so the last two rows leave
    // both results empty. A missing port stays empty and gets no default here.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"vrel://admin@db1:8610/mysql?&pwd=x", "db1", "8610"},
        {"vrel://admin@db1/mysql?&pwd=x", "db1", ""},
        {"vrel://db1:8610/mysql?", "db1", "8610"},
        {"vrel://db1", "", ""},
        {"db1:8610/mysql", "", ""},
    };
    for (auto [uri, host, port] : cases)
    {
        // Fresh strings for each row, so a result left by the row before cannot pass for this one.
        _tstring h, p;
        parseUriHostPort(T(uri), h, p);
        BOOST_TEST_CONTEXT(uri)
        {
            BOOST_TEST(U8(h) == host);
            BOOST_TEST(U8(p) == port);
        }
    }
    BOOST_TEST(U8(serverUri(T("db1:8610"), T("mysql"), T("admin"), T("pw"))) == "vrel://admin@db1:8610/mysql?&pwd=pw");
    // Without a user the password is dropped too, although one was passed.
    BOOST_TEST(U8(serverUri(T("db1"), T("mysql"), T(""), T("pw"))) == "vrel://db1/mysql?");
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(statements)

// The change master clause quotes and escapes every value; the option text
// is the user's own SQL and stays as it is.
BOOST_AUTO_TEST_CASE(master_clause)
{
    BOOST_TEST(masterClause(node("db2:8611", "3307", "", "", "MASTER_CONNECT_RETRY=30", "")) ==
               "change master to master_host='db2', master_port=3307,MASTER_CONNECT_RETRY=30");
    // Leaving out the user omits the password as well (the case above), but a user with an empty
    // password still writes master_password=''.
    BOOST_TEST(masterClause(node("db2", "", "repl", "", "", "")) ==
               "change master to master_host='db2', master_user='repl', master_password=''");
    // The password is the four characters p\'w; backslash and quote are each doubled, giving
    // p\\''w, so the value cannot end its own literal.
    BOOST_TEST(masterClause(node("d'b", "", "r'; drop table x; --", "p\\'w", "", "")) ==
               "change master to master_host='d''b', master_user='r''; drop table x; --', master_password='p\\\\''w'");
    // The port is written without quotes, so a text that is more than a number must throw, or it
    // would add clauses of its own.
    BOOST_CHECK_THROW(masterClause(node("db2", "3307, master_user='x'", "", "", "", "")), zelk::rtl::exception);
    // The length is given because a plain C string would end at the zero byte and arrive as "a".
    BOOST_CHECK_THROW(sqlString(std::string("a\0b", 3)), zelk::rtl::exception);
}

BOOST_AUTO_TEST_CASE(texts_per_kind)
{
    // Holds both a file position and a GTID; the two statements built from it below use the file
    // position.
    binlogPos pos;
    strcpy(pos.filename, "mysql-bin.000002");
    pos.pos = 1234;
    pos.setGtid("0-101-20");

    replNodeInfo n57 = node("db2:8611", "3307", "", "", "", "ch1", NODE_KIND_MYSQL);
    replImplMy57 my57(&n57);
    BOOST_TEST(my57.stopSlave() == "stop slave for channel 'ch1'");
    BOOST_TEST(my57.stopAllSlaves() == "stop slave");
    BOOST_TEST(my57.startAllSlaves() == "start slave");
    BOOST_TEST(my57.resetSlaveAll() == "reset slave all for channel 'ch1'");
    BOOST_TEST(my57.switchMaster(true) ==
               "change master to master_host='db2', master_port=3307, master_auto_position=1 for channel 'ch1'");
    BOOST_TEST(my57.startSlaveUntil(&pos) ==
               "start slave until master_log_file='mysql-bin.000002', master_log_pos=1234 for channel 'ch1'");
    // The builder reads the node through its pointer, so a change made after construction shows in
    // the next text.
    n57.target.channel = "";
    // The empty channel is still named: without the clause MySQL would stop the slaves of all
    // channels.
    BOOST_TEST(my57.stopSlave() == "stop slave for channel ''");
    n57.target.channel = "c'h";
    BOOST_TEST(my57.startSlave() == "start slave for channel 'c''h'");

    replNodeInfo classic = node("db2", "", "", "", "", "", NODE_KIND_MYSQL);
    replImpl impl(&classic);
    BOOST_TEST(impl.changeMaster(&pos, nullptr) ==
               "change master to master_host='db2', master_log_file='mysql-bin.000002', master_log_pos=1234");
    // The classic statement needs a log file and position, and switchMaster is given neither.
    BOOST_CHECK_THROW(impl.switchMaster(false), zelk::rtl::exception);
    BOOST_TEST(impl.isIgnoreError(26617) == false);

    replNodeInfo maria = node("127.0.0.1:15014", "15011", "repl", "pw", "", "", NODE_KIND_MARIADB);
    replImplMaria m(&maria, databasePtr());
    BOOST_TEST(m.stopAllSlaves() == "stop all slaves");
    BOOST_TEST(m.startAllSlaves() == "start all slaves");
    BOOST_TEST(m.stopSlave() == "stop slave");
    BOOST_TEST(m.switchMaster(false) == "change master to master_host='127.0.0.1', master_port=15011, "
                                        "master_user='repl', master_password='pw', master_use_gtid=slave_pos");
    // In MariaDB current_pos also counts transactions in the server's own binary log, slave_pos
    // just the replicated ones.
    BOOST_TEST(m.switchMaster(true).find(", master_use_gtid=current_pos") != std::string::npos);
    BOOST_TEST(m.isIgnoreError(26617));
}

// Versions compare as (major, minor) pairs: a MySQL 8.0 server with GTID
// mode on is a server with channels.
BOOST_AUTO_TEST_CASE(builder_per_server_version)
{
    struct item
    {
        unsigned short major, minor;
        char type;
        bool gtid;
        const char* kind;
    };
    // In {4, 9} the minor number alone would pass for a GTID server, in {8, 0} it alone would
    // fail. Type 'A' gives the MariaDB builder even with gtid false.
    const item cases[] = {
        {5, 5, 'M', true, "classic"}, {5, 6, 'M', false, "classic"}, {5, 6, 'M', true, "gtid"},
        {5, 7, 'M', true, "channels"}, {8, 0, 'M', true, "channels"}, {8, 0, 'M', false, "classic"},
        {10, 11, 'A', false, "mariadb"}, {4, 9, 'M', true, "classic"},
    };
    for (const item& c : cases)
    {
        // The node says MySQL in every row, the MariaDB one included, so the choice has to come
        // from the version, type and GTID arguments.
        replNodeInfo n = node("db2", "", "", "", "", "", NODE_KIND_MYSQL);
        std::unique_ptr<replImpl> b = makeReplImpl(n, databasePtr(), c.major, c.minor, c.type, c.gtid);
        // A cast to a base class also succeeds for a derived object, so the most specific type is
        // asked for first.
        const char* kind = dynamic_cast<replImplMy57*>(b.get())    ? "channels"
                           : dynamic_cast<replImplMy*>(b.get())    ? "gtid"
                           : dynamic_cast<replImplMaria*>(b.get()) ? "mariadb"
                                                                   : "classic";
        BOOST_TEST_CONTEXT(c.major << "." << c.minor << c.type) { BOOST_TEST(std::string(kind) == c.kind); }
    }
}

// The caption ends right after the quote that opens the password, so the clauses behind it are
// lost too; a statement without a password stays whole.
BOOST_AUTO_TEST_CASE(failed_statement_shows_no_password)
{
    BOOST_TEST(U8(statementCaption("change master to master_host='db2', master_user='repl', master_password='s3cret'"
                                   ", master_use_gtid=slave_pos")) ==
               "change master to master_host='db2', master_user='repl', master_password='");
    BOOST_TEST(U8(statementCaption("stop all slaves")) == "stop all slaves");
}

BOOST_AUTO_TEST_CASE(log_positions)
{
    // reaching or passing a position counts; a later file is past every
    // position of an earlier one
    BOOST_TEST(logAtOrPast("mysql-bin.000002", 500, "mysql-bin.000002", 500));
    BOOST_TEST(logAtOrPast("mysql-bin.000002", 501, "mysql-bin.000002", 500));
    BOOST_TEST(!logAtOrPast("mysql-bin.000002", 499, "mysql-bin.000002", 500));
    BOOST_TEST(logAtOrPast("mysql-bin.000010", 4, "mysql-bin.000009", 90000));
    BOOST_TEST(!logAtOrPast("mysql-bin.000001", 90000, "mysql-bin.000002", 4));
    // A MySQL set has the UUID before a colon; MariaDB's domain-server-sequence form has none and
    // gives "".
    BOOST_TEST(gtidUuid("uuidA:1-100") == "uuidA");
    BOOST_TEST(gtidUuid("0-1-100") == "");
}

// What a server (its binary log's GTID state) holds that another lacks.
BOOST_AUTO_TEST_CASE(transactions_another_server_lacks)
{
    // Sequence numbers are compared within a domain and per server: against 0-101-6,0-102-7 the
    // holder's 0-101-9 lacks 7 to 9, as the other's 7 came from server 102. With nothing known of
    // a domain, the range starts at 1.
    struct
    {
        const char* holder;
        const char* other;
        // A single GTID, or the first and last joined by two dots.
        const char* missing;
    } cases[] = {
        {"0-101-3", "0-101-3", ""},
        {"0-101-3", "0-101-3,0-102-8", ""},             // the other is ahead
        {"0-102-4,0-101-5", "0-101-3,0-102-5", "0-101-5"}, // seq 4 was the other server's, shared
        {"0-101-9", "0-101-6,0-102-7", "0-101-7..0-101-9"}, // the other wrote 7 after it parted
        {"0-101-9", "0-101-3", "0-101-4..0-101-9"},
        {"0-101-3,1-101-5", "0-101-3", "1-101-1..1-101-5"}, // a domain the other never saw
        {"", "0-101-3", ""},
        {"0-101-3", "", "0-101-1..0-101-3"},
    };
    for (auto& c : cases)
        BOOST_TEST_CONTEXT(c.holder << " against " << c.other)
        BOOST_TEST(missingTransactions(c.holder, c.other) == c.missing);
}

BOOST_AUTO_TEST_SUITE_END()
