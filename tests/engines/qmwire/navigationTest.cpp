// Navigation end to end: every key read and step both ways, in the
// server's key order with duplicates and nulls; percentages; bookmarks;
// updates that keep or move the position.

#include "clientFixture.h"

#include <algorithm>
#include <tuple>

using namespace clienttest;
using testsupport::T;

namespace
{

const int RECORDS = 2002;

// Boost builds this anew for each case of the suite. That matters because later cases delete and
// renumber rows, while the first counts on ids from 1 to 2002 without a gap.
struct userTable : userTableCase
{
    userTable() : userTableCase("qmc_nav", RECORDS) {}
};

} // namespace

BOOST_FIXTURE_TEST_SUITE(navigation, userTable)

BOOST_AUTO_TEST_CASE(key_reads_and_steps_both_ways)
{
    // The table has no key 10: the read is refused with status 6, and a valid key number makes the
    // next one work.
    tb->setKeyNum(10);
    tb->seekFirst();
    BOOST_TEST(tb->stat() == 6);
    tb->setKeyNum(0);
    tb->seekFirst();
    BOOST_TEST(u8(tb->getFVstr((short)1)) == "velund");
    tb->seekLast();
    BOOST_TEST(id() == RECORDS);
    at(1500);
    // With true the sought value itself counts, so 1500 finds 1500; with false the read starts
    // beyond it, so 1400 finds 1401 below. seekLessThan mirrors this downwards.
    tb->seekGreater(true);
    BOOST_TEST(id() == 1500);
    tb->seekNext();
    BOOST_TEST(id() == 1501);
    at(1400);
    tb->seekGreater(false);
    BOOST_TEST(id() == 1401);
    tb->seekPrev();
    BOOST_TEST(id() == 1400);
    at(1500);
    tb->seekLessThan(true);
    BOOST_TEST(id() == 1500);
    at(1400);
    tb->seekLessThan(false);
    BOOST_TEST(id() == 1399);
    tb->seekPrev();
    BOOST_TEST(id() == 1398);
    // Past either end no record qualifies, and the status is 9, the same as when a loop of
    // seekNext or seekPrev runs out.
    at(RECORDS + 5);
    tb->seekGreater(true);
    BOOST_TEST(tb->stat() == 9);
    at(0);
    tb->seekLessThan(true);
    BOOST_TEST(tb->stat() == 9);
    at(77);
    tb->seek();
    BOOST_TEST(id() == 77);

    int i = 2;
    at(2);
    // The loop stops at the first id out of sequence as well as at the end. Status 9 together with
    // i == 2003 therefore proves that ids 2 to 2002 came in order with none missing.
    for (tb->seek(); tb->stat() == 0 && id() == i; tb->seekNext()) ++i;
    BOOST_TEST(tb->stat() == 9);
    BOOST_TEST(i == RECORDS + 1);
    i = RECORDS;
    for (tb->seekLast(); tb->stat() == 0 && id() == i; tb->seekPrev()) --i;
    BOOST_TEST(tb->stat() == 9);
    BOOST_TEST(i == 0);
    // Physical order is the order of the primary key.
    i = 1;
    for (tb->stepFirst(); tb->stat() == 0 && id() == i; tb->stepNext()) ++i;
    BOOST_TEST(i == RECORDS + 1);
    i = RECORDS;
    for (tb->stepLast(); tb->stat() == 0 && id() == i; tb->stepPrev()) --i;
    BOOST_TEST(i == 0);
}

BOOST_AUTO_TEST_CASE(percentages_and_bookmarks)
{
    at(RECORDS / 2);
    tb->seek();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    // Percentages are in hundredths of a percent: record 1001 of 2002 is at 5000. One record is
    // worth about 5, so the tolerance allows for an estimate that is a record or so off.
    int pc = tb->getPercentage();
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(std::abs(pc - 5000) < 10);
    tb->setKeyNum(10);
    tb->seekByPercentage(5000);
    BOOST_TEST(tb->stat() == 6);
    tb->setKeyNum(0);
    tb->seekByPercentage(5000);
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(std::abs(id() - RECORDS / 2) < 3);
    // Values outside 0 to 10000 are no error; they land on the first and the last record.
    tb->seekByPercentage(-5);
    BOOST_TEST(id() == 1);
    tb->seekByPercentage(12000);
    BOOST_TEST(id() == RECORDS);

    at(1500);
    tb->seekLessThan(true);
    BOOST_TEST(tb->bookmarkLen() == 4);
    BOOKMARK bm = tb->bookmark();
    BOOST_TEST(tb->stat() == 0);
    // Moves well away from the bookmarked record, so that the return to 1500 below cannot succeed
    // by standing still.
    at(1400);
    tb->seekLessThan(false);
    tb->seekPrev();
    BOOST_TEST(id() == 1398);
    // The percentage is that of the bookmark and not of the current record: 1500 * 10000 / 2002 is
    // 7492, whereas record 1398 would give about 6983.
    BOOST_TEST(std::abs(tb->getPercentage(bm) - 1500 * 10000 / RECORDS) < 10);
    tb->seekByBookmark(bm);
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(id() == 1500);
    tb->seekNext();
    BOOST_TEST(id() == 1501);
    tb->setKeyNum(10);
    tb->seekByBookmark(bm);
    BOOST_TEST(tb->stat() == 6);
    // Back to a valid key, or status 6 would hide the status of the missing record.
    tb->setKeyNum(0);
    // The bookmark of a record deleted since.
    sql().exec("DELETE FROM `" + name + "`.`user` WHERE id = 1500");
    tb->seekByBookmark(bm);
    BOOST_TEST(tb->stat() == 43);
}

BOOST_AUTO_TEST_CASE(updates_keep_or_move_the_position)
{
    db->beginTrn(1700);
    at(5);
    tb->seek();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    // Record 5 becomes 30000 but the position stays where 5 was, so the next record is 6 and not
    // the end of the key.
    tb->setFV((short)0, 30000);
    tb->update(nstable::changeCurrentKeepPosition);
    BOOST_TEST(tb->stat() == 0);
    tb->seekNext();
    BOOST_TEST(id() == 6);
    tb->setFV((short)0, 1999);
    tb->seek();
    BOOST_TEST(id() == 1999);
    // Id 5 is free since the first update. With changeCurrent the position follows the record from
    // 1999 to 5, and the next record is again 6.
    tb->setFV((short)0, 5);
    tb->update(nstable::changeCurrent);
    BOOST_TEST(tb->stat() == 0);
    tb->seekNext();
    BOOST_TEST(id() == 6);
    // The current record is 6 and takes the id 1999 just given up; the position moves along, so
    // the one before it is 1998.
    tb->setFV((short)0, 1999);
    tb->update(nstable::changeCurrent);
    tb->seekPrev();
    BOOST_TEST(id() == 1998);
    db->endTrn();
    // changeInKey picks the record by the key value in the buffer: the current record is 1998, yet
    // the row with id 8 is changed.
    tb->setFV((short)0, 8);
    tb->setFV((short)1, _T("ABC"));
    tb->update(nstable::changeInKey);
    BOOST_TEST(tb->stat() == 0);
    at(8);
    tb->seek();
    BOOST_TEST(u8(tb->getFVstr((short)1)) == "ABC");
    // The net effect of the three renumberings: 5 went to 30000, 1999 to 5 and 6 to 1999, which
    // leaves no 6.
    BOOST_TEST(sqlValue("SELECT GROUP_CONCAT(id ORDER BY id) FROM `" + name + "`.`user` WHERE id IN (5, 6, 1999, 30000)") ==
               "5,1999,30000");
}

BOOST_AUTO_TEST_SUITE_END()

// Keys with duplicates, nulls, descending and text segments read in both
// directions match the server's own order (nulls first, ties in primary-key
// order, text keys by their bytes).
BOOST_AUTO_TEST_CASE(every_key_in_both_directions_matches_plain_sql)
{
    const std::string name = dbName("qmc_keys");
    dbPtr db;
    createAndOpen(db, name);
    dbdef* def = db->dbDef();
    addTable(def, 1, "k", "k", 30)->primaryKeyNum = 0;
    addField(def, 1, 0, "id", ft_autoinc, 4);
    addField(def, 1, 1, "grp", ft_integer, 4)->setNullable(true, true);
    addField(def, 1, 2, "sub", ft_integer, 4)->setNullable(true, true);
    addField(def, 1, 3, "name", ft_myvarchar, 41)->setNullable(true, true);
    addKey(def, 1, 0, {{0, 0x0102}});
    addKey(def, 1, 1, {{1, 0x010B}});                 // nullable, duplicates
    addKey(def, 1, 2, {{1, 0x0113}, {2, 0x0103}});    // two segments, duplicates
    // Differs from the plain duplicate flags 0x0103 by 0x40, the descending order.
    addKey(def, 1, 3, {{2, 0x0143}});                 // descending, duplicates
    addKey(def, 1, 4, {{3, 0x0103}});                 // text by its bytes
    saveTable(def, 1);
    tablePtr tb(db->openTable((short)1, 0, true));
    BOOST_REQUIRE(tb.tb);
    // Upper and lower case, a prefix, a two-byte character, a null and a repeated value: by bytes
    // A and B come before a, which a case-insensitive order would mix.
    const char* names[] = {"b", "B", "a", "ab", "\xc3\xa9", "A", nullptr, "a"};
    for (int i = 0; i < 40; ++i)
    {
        tb->clearBuffer(defaultNull);
        // The moduli 7 and 4 spread the nulls independently; i = 17 is the one row where grp and
        // sub are both null.
        if (i % 7 != 3) tb->setFV((short)1, i % 5);
        if (i % 4 != 1) tb->setFV((short)2, (i * 7) % 6);
        if (names[i % 8]) tb->setFV((short)3, T(names[i % 8]).c_str());
        BOOST_REQUIRE_EQUAL(tb->insert(), 1);
    }
    // Indexed by key number. A false condition sorts before a true one, so "IS NOT NULL" puts
    // nulls first and "IS NULL" puts them last. The closing id settles ties, ascending in the
    // descending key too.
    const char* orders[] = {"id", "grp IS NOT NULL, grp, id", "grp IS NOT NULL, grp, sub IS NOT NULL, sub, id",
                            "sub IS NULL, sub DESC, id", "name IS NOT NULL, CAST(name AS BINARY), id"};
    for (char k = 0; k < 5; ++k)
    {
        std::string want = sqlValue("SELECT GROUP_CONCAT(id ORDER BY " + std::string(orders[(int)k]) + ") FROM `" + name + "`.k");
        tb->setKeyNum(k);
        std::string forward, backward;
        for (tb->seekFirst(); tb->stat() == 0; tb->seekNext())
            forward += (forward.empty() ? "" : ",") + std::to_string(tb->getFVint((short)0));
        // Status 9 shows that the loop ended at the end of the key and not on an error.
        BOOST_TEST(tb->stat() == 9);
        std::vector<std::string> back;
        for (tb->seekLast(); tb->stat() == 0; tb->seekPrev()) back.push_back(std::to_string(tb->getFVint((short)0)));
        // Turned round so that both directions compare with the same list from the server.
        std::reverse(back.begin(), back.end());
        for (const std::string& v : back) backward += (backward.empty() ? "" : ",") + v;
        BOOST_TEST(forward == want, "key " << (int)k);
        BOOST_TEST(backward == want, "key " << (int)k);
    }
    // A duplicate value sought finds the first of its records.
    tb->setKeyNum(1);
    tb->clearBuffer(defaultNull);
    tb->setFV((short)1, 2);
    tb->seek();
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(std::to_string(tb->getFVint((short)0)) ==
               sqlValue("SELECT MIN(id) FROM `" + name + "`.k WHERE grp = 2"));
    // Null key values sought find the first record with those nulls (a
    // segment with the null-value flag never carries a null).
    tb->setKeyNum(2);
    tb->clearBuffer(defaultNull);
    tb->setFVNull((short)1, true);
    tb->setFVNull((short)2, true);
    tb->seek();
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(tb->getFVNull((short)1));
    BOOST_TEST(std::to_string(tb->getFVint((short)0)) ==
               sqlValue("SELECT MIN(id) FROM `" + name + "`.k WHERE grp IS NULL AND sub IS NULL"));
    // Reads at or after (before) a value on nullable keys: nulls come
    // first in an ascending key, last in a descending one.
    const struct
    {
        char key;
        short field;
        // The rows hold 0 to 4 in grp and 0 to 5 in sub, so -100 cannot be mistaken for a value.
        int value; // -100: null
        // Before and after follow the key's order, not the size of the value: in the descending
        // key 3, at or before 3 means sub >= 3.
        bool orLess;
        const char* want;
    } around[] = {
        {1, 1, -1, true, "grp IS NULL ORDER BY id DESC"},
        {1, 1, 2, true, "grp <= 2 ORDER BY grp DESC, id DESC"},
        {1, 1, 5, false, "FALSE"},
        {3, 2, 3, true, "sub >= 3 ORDER BY sub, id DESC"},
        {3, 2, 9, false, "sub IS NOT NULL ORDER BY sub DESC, id"},
        {3, 2, -100, false, "sub IS NULL ORDER BY id"},
        {3, 2, -100, true, "sub IS NULL ORDER BY id DESC"},
    };
    for (const auto& c : around)
    {
        tb->setKeyNum(c.key);
        tb->clearBuffer(defaultNull);
        if (c.value == -100) tb->setFVNull(c.field, true);
        else tb->setFV(c.field, c.value);
        if (c.orLess) tb->seekLessThan(true);
        else tb->seekGreater(true);
        const std::string want = sqlValue("SELECT id FROM `" + name + "`.k WHERE " + c.want + " LIMIT 1");
        // An empty string stands for no record found, which is what the case with "FALSE" expects,
        // as 5 lies above the highest grp.
        const std::string got = tb->stat() == 0 ? std::to_string(tb->getFVint((short)0)) : "";
        BOOST_TEST(got == want, "key " << (int)c.key << " value " << c.value << " got " << got << " want " << want);
    }
    // The table is released by hand before its database is dropped, and the pointer cleared so
    // that the holder does not keep a released table.
    tb.tb->release();
    tb.tb = nullptr;
    sql().dropDatabase(name);
}
