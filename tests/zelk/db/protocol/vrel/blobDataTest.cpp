/*
 * Tests that a handle from blobSlots resolves to its data only while its owner holds it. One case
 * follows a single owner through adding, clearing, adding again and destruction. The other repeats
 * adding and clearing on several threads at once, where the handles of different owners must not
 * mix.
 */
#include <zelk/db/protocol/vrel/blobData.h>

#include <boost/test/unit_test.hpp>

#include <set>
#include <thread>
#include <vector>

using namespace zelk::db::protocol::vrel;

BOOST_AUTO_TEST_SUITE(blob_handles)

BOOST_AUTO_TEST_CASE(handles_name_data_until_their_owner_lets_go)
{
    const char a[] = "a", b[] = "b";
    blobHandle ha, hb;
    {
        blobSlots slots;
        // Null data gets handle 0, which resolves to null like a stale handle.
        BOOST_TEST(slots.add(nullptr) == 0u);
        BOOST_TEST(resolveBlobHandle(0) == nullptr);
        ha = slots.add(a);
        hb = slots.add(b);
        BOOST_TEST(ha != hb);
        BOOST_TEST(resolveBlobHandle(ha) == (const unsigned char*)a);
        BOOST_TEST(resolveBlobHandle(hb) == (const unsigned char*)b);
        BOOST_TEST(slots.size() == 2u);

        // Cleared handles are stale; their entries come back under new
        // handles that the old ones do not match.
        slots.clear();
        BOOST_TEST(resolveBlobHandle(ha) == nullptr);
        blobHandle again = slots.add(b);
        BOOST_TEST(again != ha);
        BOOST_TEST(again != hb);
        BOOST_TEST(resolveBlobHandle(again) == (const unsigned char*)b);
        BOOST_TEST(resolveBlobHandle(ha) == nullptr);
        BOOST_TEST(resolveBlobHandle(hb) == nullptr);
        // Keeps the one handle that is still live when slots is destroyed. The older ones are
        // stale since clear(), so they could not show that the destructor invalidates handles too.
        ha = again;
    }
    BOOST_TEST(resolveBlobHandle(ha) == nullptr);
    BOOST_TEST(resolveBlobHandle(0xffffffffu) == nullptr);
}

BOOST_AUTO_TEST_CASE(owners_on_several_threads)
{
    // Each thread owns its handles; no handle resolves to another's data.
    const int threads = 4, rounds = 50, perRound = 200;
    std::vector<std::thread> workers;
    // Each thread counts into its own element, and the counts are checked after join, because
    // Boost.Test assertions are not thread-safe.
    std::vector<int> failures(threads, 0);
    std::vector<std::vector<char>> data(threads, std::vector<char>(perRound));
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            blobSlots slots;
            std::vector<blobHandle> hs(perRound);
            for (int r = 0; r < rounds; ++r)
            {
                for (int i = 0; i < perRound; ++i) hs[i] = slots.add(&data[t][i]);
                for (int i = 0; i < perRound; ++i)
                    if (resolveBlobHandle(hs[i]) != (const unsigned char*)&data[t][i]) ++failures[t];
                slots.clear();
                for (int i = 0; i < perRound; ++i)
                    if (resolveBlobHandle(hs[i]) != nullptr) ++failures[t];
            }
        });
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < threads; ++t) BOOST_TEST(failures[t] == 0);
}

BOOST_AUTO_TEST_SUITE_END()
