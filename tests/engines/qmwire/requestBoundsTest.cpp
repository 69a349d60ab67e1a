// Extended reads keep to the data length of their call: a request whose
// header claims more bytes than the call carries is refused, and nothing
// past the data length is read or written.

#include "wireFixture.h"

#include <zelk/db/protocol/vrel/extendedRequest.h>

using namespace wiretest;

namespace
{

void put16(std::vector<unsigned char>& b, unsigned int v)
{
    b.push_back((unsigned char)v);
    b.push_back((unsigned char)(v >> 8));
}

} // namespace

BOOST_AUTO_TEST_SUITE(request_bounds)

BOOST_AUTO_TEST_CASE(a_request_is_read_within_the_data_length_of_its_call)
{
    const std::string name = "qmw_bounds";
    sql().dropDatabase(name);
    dbHandle h;
    BOOST_REQUIRE_EQUAL(createDatabase(h.db, name), 0);
    defBuilder b("rows", 2, 1, 38);
    b.add(0, "id", ft_integer, 4);
    b.add(1, "name", ft_myvarbinary, 33);
    b.key(0, {{0, 0x102}});
    std::vector<char> def = b.done();
    BOOST_REQUIRE_EQUAL(createTable(h.db, name, "rows.dat", def), 0);
    wireTable t(h.db, def);
    t.open(tableUri(name, "rows.dat").c_str(), 0);
    BOOST_REQUIRE_EQUAL(t.stat(), 0);
    for (int id = 1; id <= 5; ++id)
    {
        t.clear();
        t.setInt(0, id);
        t.setBytes(1, "r" + std::to_string(id));
        BOOST_REQUIRE_EQUAL(t.insert(), 1);
    }

    // Every record whole, from the current one on: no terms.
    std::vector<unsigned char> rq(4);
    put16(rq, 0);
    put16(rq, 0);
    put16(rq, 10);
    put16(rq, 1);
    put16(rq, t.td().recordLen);
    put16(rq, 0);
    storeLE(rq.data(), 4, (uint32_t)rq.size() | EXT_SRV_INCLUDE_CURRENT | EXT_SRV_NO_BOOKMARKS);

    struct boundCase
    {
        const char* name;
        unsigned int datalen;
        short status;
    } cases[] = {
        {"the whole request", 4096, 9},
        {"a header longer than the call", (unsigned int)rq.size() - 4, EXT_STAT_BAD_REQUEST},
        {"no room for the header", 6, EXT_STAT_BAD_REQUEST},
    };
    for (const boundCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            t.seekFirst();
            BOOST_REQUIRE_EQUAL(t.stat(), 0);
            unsigned char* data = t.data();
            memset(data, 0xA5, 8192);
            memcpy(data, rq.data(), rq.size());
            const std::vector<unsigned char> before(data, data + 8192);
            t.setDatalen(c.datalen);
            t.call(36);
            BOOST_TEST(t.stat() == c.status);
            if (c.status == EXT_STAT_BAD_REQUEST)
                BOOST_TEST(std::equal(before.begin() + c.datalen, before.end(), data + c.datalen));
            else
                BOOST_TEST(loadLE(data, 2) == 5u); // the rows of the answer
        }
    }
    t.close();
    sql().dropDatabase(name);
}

BOOST_AUTO_TEST_SUITE_END()
