#define BOOST_TEST_MODULE query_version_choices
#include <boost/test/unit_test.hpp>

// What the record-set self-check program decides from the server's version
// record for servers that cannot run here (MySQL of every version): the
// binary-log position kind its snapshot case expects, and the gate of its
// update-conflict routines with the warning it prints.

#include "../../../programs/selfcheck/query/versionChoices.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace qmcheckquery;
using zelk::db::protocol::vrel::btrVersion;

namespace
{

btrVersion server(char type, unsigned short major, unsigned short minor)
{
    btrVersion v;
    v.majorVersion = major;
    v.minorVersion = minor;
    v.type = (unsigned char)type;
    return v;
}

// What f prints to its stream.
template <class F> std::string printed(F f)
{
    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    BOOST_REQUIRE(out);
    f(out);
    fclose(out);
    std::string s(buf, len);
    free(buf);
    return s;
}

} // namespace

BOOST_AUTO_TEST_CASE(the_position_kind_follows_the_server_and_its_minor_version)
{
    struct item
    {
        const char* what;
        btrVersion v;
        positionRule rule;
    } items[] = {
        {"MariaDB 10.11", server('A', 10, 11), positionRule::mariaGtid},
        {"MariaDB 10.0", server('A', 10, 0), positionRule::mariaGtid},
        {"MariaDB 11.4", server('A', 11, 4), positionRule::mariaGtid},
        {"MariaDB 5.5", server('A', 5, 5), positionRule::filePosition},
        {"MySQL 5.5", server('M', 5, 5), positionRule::filePosition},
        {"MySQL 5.6", server('M', 5, 6), positionRule::filePosOrGtidSet},
        {"MySQL 5.7", server('M', 5, 7), positionRule::filePosOrGtidSet},
        // The minor number alone decides, whatever the major.
        {"MySQL 8.0", server('M', 8, 0), positionRule::filePosition},
        {"MySQL 8.4", server('M', 8, 4), positionRule::filePosition},
        {"MySQL 9.6", server('M', 9, 6), positionRule::filePosOrGtidSet},
    };
    for (const item& i : items) BOOST_TEST((positionRuleFor(i.v) == i.rule), i.what);
}

BOOST_AUTO_TEST_CASE(the_microsecond_gate_passes_mariadb_and_warns_for_legacy_time)
{
    struct item
    {
        const char* what;
        btrVersion v;
        bool runs;
    } items[] = {
        {"MariaDB 10.11", server('A', 10, 11), true},
        {"MariaDB 5.5", server('A', 5, 5), true},
        {"MySQL 5.5", server('M', 5, 5), false},
        {"MySQL 5.6", server('M', 5, 6), true},
        {"MySQL 8.0 (minor 0: the major is not looked at)", server('M', 8, 0), false},
    };
    for (const item& i : items)
    {
        bool runs = !i.runs;
        const std::string out = printed([&](FILE* f) { runs = microsecTimestampGate(i.v, "test_UTCC_wt", f); });
        BOOST_TEST(runs == i.runs, i.what);
        BOOST_TEST(out == (i.runs ? std::string()
                                  : std::string("[Warning] Server not support timstamp with microseconds."
                                                "(test_UTCC_wt is passed)\n")),
                   i.what);
    }
}
