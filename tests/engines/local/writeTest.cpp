/*
 * Checks how inserts, updates, deletes and bulk inserts through a table cursor change the records
 * and the keys of a file, and which status a refused write gives. Each case builds its own file in
 * a temporary folder, so no case depends on what another left behind. An update or delete acts on
 * the record the cursor last reached, so the cases position first, then fill the record buffer,
 * write, and read the status. The outcome is then judged from the file itself, by walking a key
 * from end to end, by the record count or by seeking the record again.
 */
#include "localEngineFixture.h"

#include <map>
#include <random>

using namespace localtest;

namespace
{

// Member order matters: the path is built from the folder and the table from the database handle,
// so each must be declared after what it uses. Destruction runs the other way, so the table goes
// before its handle and the handle before the folder.
struct people
{
    testsupport::tempDir dir{"qmlocal"};
    dbHandle db;
    std::string path = dir.path() + "/people.dat";
    tableRef t{db.get(), sizeof(person)};

    people()
    {
        BOOST_REQUIRE_EQUAL(createFile(db.get(), path, peopleSpec()), 0);
        BOOST_REQUIRE_EQUAL(openFile(t.t, path), 0);
        t->setKeyNum(0);
    }
    // Takes the table as an argument so that a cursor of another handle can be positioned too. It
    // leaves the cursor on key 0 and returns the status, 0 when found and 4 when no record has the
    // id.
    short seekId(recTable* tb, int32_t id)
    {
        tb->setKeyNum(0);
        memcpy(tb->key, &id, 4);
        tb->sendKeyLen = 4;
        tb->seek();
        return tb->stat();
    }
    // Walks the whole key with the fixture's own cursor and returns the ids in that key's order.
    // The cursor's place and key number change, so a caller must seek again before it updates or
    // deletes.
    std::vector<int> byKey(int key)
    {
        t->setKeyNum((char)key);
        short end = 0;
        return collect(t.t, [&] { t->seekFirst(); }, [&] { t->seekNext(); }, end);
    }
};

} // namespace

BOOST_AUTO_TEST_SUITE(writes)

BOOST_AUTO_TEST_CASE(update_moves_the_record_in_its_keys)
{
    people p;
    recTable* t = p.t.t;
    BOOST_REQUIRE(insert(t, makePerson(1, "ann", 0, 3)) == 0);
    BOOST_REQUIRE(insert(t, makePerson(2, "ann", 0, 2)) == 0);
    BOOST_REQUIRE(insert(t, makePerson(3, "bob", 0, 1)) == 0);

    // A new id, and a name that joins another's duplicates at their end.
    BOOST_REQUIRE(p.seekId(t, 1) == 0);
    person r = current(t);
    r.id = 9;
    // Four bytes take the terminating zero along, so nothing of the old name is read behind the
    // new one.
    memcpy(r.name, "bob", 4);
    put(t, r);
    t->update();
    BOOST_TEST(t->stat() == 0);
    BOOST_TEST(p.byKey(0) == std::vector<int>({2, 3, 9}), boost::test_tools::per_element());
    // By name this is ann (2), then bob (3, 9): 9 comes after 3 because it joined the bobs later,
    // not because its id is higher.
    BOOST_TEST(p.byKey(1) == std::vector<int>({2, 3, 9}), boost::test_tools::per_element());

    // Refused changes leave everything as it was.
    BOOST_REQUIRE(p.seekId(t, 2) == 0);
    r = current(t);
    r.id = 3;
    put(t, r);
    t->update();
    BOOST_TEST(t->stat() == 5);   // id 3 exists
    r = current(t);
    // The buffer was filled for the refused update, so the record is read afresh before the next
    // change is built on it.
    BOOST_REQUIRE(p.seekId(t, 2) == 0);
    r = current(t);
    r.score = 7;
    put(t, r);
    t->update();
    BOOST_TEST(t->stat() == 10);  // key 3 may not change
    BOOST_REQUIRE(p.seekId(t, 2) == 0);
    // Id 2 was inserted with score 2, so reading 2 and not 7 shows that the refused update stored
    // nothing.
    BOOST_TEST(current(t).score == 2);
    BOOST_TEST(p.byKey(0) == std::vector<int>({2, 3, 9}), boost::test_tools::per_element());
}

BOOST_AUTO_TEST_CASE(delete_and_go_on)
{
    people p;
    recTable* t = p.t.t;
    for (int id = 1; id <= 5; ++id) BOOST_REQUIRE(insert(t, makePerson(id, "n", 0, (int16_t)id)) == 0);
    BOOST_REQUIRE(p.seekId(t, 3) == 0);
    t->del();
    BOOST_TEST(t->stat() == 0);
    t->seekNext();
    BOOST_TEST(current(t).id == 4);   // next from the deleted record's place
    BOOST_REQUIRE(p.seekId(t, 4) == 0);
    t->del();
    t->seekPrev();
    // Going back from the place of 4 passes over 3, which was deleted before, and lands on 2.
    BOOST_TEST(current(t).id == 2);
    // The first delete removes 2 and leaves the cursor without a record, so the second has nothing
    // to act on.
    t->del();
    t->del();
    BOOST_TEST(t->stat() == 8);       // its record is gone
    t->update();
    BOOST_TEST(t->stat() == 8);
    BOOST_TEST(p.byKey(0) == std::vector<int>({1, 5}), boost::test_tools::per_element());
    BOOST_TEST(t->recordCount() == 2u);
}

BOOST_AUTO_TEST_CASE(a_record_changed_by_another_cursor_conflicts)
{
    people p;
    recTable* t = p.t.t;
    BOOST_REQUIRE(insert(t, makePerson(1, "a", 0, 1)) == 0);
    dbHandle other;
    tableRef u(other.get(), sizeof(person));
    BOOST_REQUIRE(openFile(u.t, p.path) == 0);
    // Both cursors must read the record before either writes; the conflict arises only because t
    // still holds the state from before u's update.
    BOOST_REQUIRE(p.seekId(t, 1) == 0);
    BOOST_REQUIRE(p.seekId(u.t, 1) == 0);
    person r = current(u.t);
    memcpy(r.name, "b", 2);
    put(u.t, r);
    u->update();
    BOOST_REQUIRE(u->stat() == 0);
    put(t, makePerson(1, "c", 0, 1));
    t->update();
    BOOST_TEST(t->stat() == 80);
    // The refused update does not refresh what the cursor has read, so the delete conflicts as
    // well.
    t->del();
    BOOST_TEST(t->stat() == 80);
    BOOST_REQUIRE(p.seekId(t, 1) == 0);   // read again: the change goes through
    memcpy(t->rec() + 4, "c", 2);
    t->update();
    BOOST_TEST(t->stat() == 0);
    // u was the last to write through its own cursor, but t has changed the record since, so now u
    // is the one that is out of date.
    u->del();
    BOOST_TEST(u->stat() == 80);
}

BOOST_AUTO_TEST_CASE(variable_length_records)
{
    testsupport::tempDir dir("qmlocal");
    dbHandle db;
    const std::string path = dir.path() + "/notes.dat";
    // 8 fixed bytes (an id and a length word) and a variable tail.
    std::vector<unsigned char> spec =
        makeSpec({{ft_integer, 4}, {ft_uinteger, 4}}, {{{0, SEG_EXT}}}, TD_FILE_VARLEN);
    BOOST_REQUIRE(createFile(db.get(), path, spec) == 0);
    // The buffer has to hold the longest record written below, 8 + 300 = 308 bytes.
    tableRef t(db.get(), 600);
    BOOST_REQUIRE(openFile(t.t, path) == 0);
    for (uint32_t i = 1; i <= 3; ++i)
    {
        memset(t->rec(), 0, 600);
        memcpy(t->rec(), &i, 4);
        memset(t->rec() + 8, 'a' + (int)i, 100 * i);
        // The length to store is set for each insert: 108, 208 and 308 bytes. The tails are filled
        // with 'b', 'c' and 'd', so length and content both tell the records apart.
        t->writeLen = 8 + 100 * i;
        t->insert();
        BOOST_TEST(t->stat() == 0);
    }
    t->writeLen = 7;
    t->insert();
    BOOST_TEST(t->stat() == 22);      // shorter than the fixed part
    t->setKeyNum(0);
    t->seekLast();
    BOOST_TEST(t->datalen() == 308u);
    BOOST_TEST(t->rec()[307] == 'd');
    unsigned char small[100];
    unsigned int len = sizeof(small);
    unsigned char key[4];
    // The shortest stored record has 108 bytes, so whichever one this call reads cannot fit into
    // 100.
    BOOST_TEST(t->call(12, small, len, key, 4, 0) == 22);
    BOOST_TEST(len == 100u);          // as much as fits
}

BOOST_AUTO_TEST_CASE(fixed_records_need_their_length)
{
    people p;
    recTable* t = p.t.t;
    // One byte short of the fixed length is enough for a refusal, and the count below shows that
    // no shortened record was stored.
    t->writeLen = sizeof(person) - 1;
    put(t, makePerson(1, "a", 0, 1));
    t->insert();
    BOOST_TEST(t->stat() == 22);
    BOOST_TEST(t->recordCount() == 0u);
}

BOOST_AUTO_TEST_CASE(auto_increment_and_null_keys)
{
    testsupport::tempDir dir("qmlocal");
    dbHandle db;
    const std::string path = dir.path() + "/auto.dat";
    // key 0 numbers records; key 1 (two segments, any-null) leaves out records
    // whose first or second part is blank.
    std::vector<unsigned char> spec = makeSpec(
        {{ft_autoinc, 4}, {ft_string, 4, ' '}, {ft_string, 4, ' '}},
        {{{0, SEG_EXT}},
         {{1, SEG_EXT | SEG_DUPLICATES | SEG_NULLKEY_ANY | SEG_NULLVALUE | SEG_SEGMENTED},
          {2, SEG_EXT | SEG_DUPLICATES | SEG_NULLKEY_ANY | SEG_NULLVALUE}}});
    BOOST_REQUIRE(createFile(db.get(), path, spec) == 0);
    tableRef t(db.get(), 12);
    BOOST_REQUIRE(openFile(t.t, path) == 0);
    // Copies exactly four bytes of each string, so callers must pass at least four characters. The
    // id is read back from the buffer after the insert, which is where the engine puts the number
    // it gave out.
    auto add = [&](int32_t id, const char* a, const char* b) {
        memcpy(t->rec(), &id, 4);
        memcpy(t->rec() + 4, a, 4);
        memcpy(t->rec() + 8, b, 4);
        t->insert();
        BOOST_TEST(t->stat() == 0);
        int32_t got;
        memcpy(&got, t->rec(), 4);
        return got;
    };
    BOOST_TEST(add(0, "aaaa", "bbbb") == 1);
    BOOST_TEST(add(0, "    ", "bbbb") == 2);
    // An id of 0 asks for the next number, while 10 is taken as it stands and moves the count on,
    // so the following 0 becomes 11 and not 3.
    BOOST_TEST(add(10, "cccc", "    ") == 10);
    BOOST_TEST(add(0, "dddd", "eeee") == 11);
    t->setKeyNum(1);
    short end = 0;
    std::vector<int> ids;
    for (t->seekFirst(); t->stat() == 0; t->seekNext())
    {
        int32_t id;
        memcpy(&id, t->rec(), 4);
        ids.push_back(id);
    }
    // Record 2 has a blank first part and record 10 a blank second part, so both are missing here;
    // aaaa (1) sorts before dddd (11).
    BOOST_TEST(ids == std::vector<int>({1, 11}), boost::test_tools::per_element());
    (void)end;
}

BOOST_AUTO_TEST_CASE(bulk_insert_whole_or_nothing)
{
    people p;
    recTable* t = p.t.t;
    t->beginBulkInsert(200000);
    // The results of the single inserts are not looked at, since the batch is judged as a whole:
    // the commit returns how many records went in, or 0 with the reason in the status.
    for (int id = 1; id <= 100; ++id) insert(t, makePerson(id, "bulk", 1, 1));
    BOOST_TEST(t->commitBulkInsert() == 100);
    BOOST_TEST(t->recordCount() == 100u);

    // One duplicate among them: none goes in.
    t->beginBulkInsert(200000);
    for (int id = 101; id <= 110; ++id) insert(t, makePerson(id, "bulk", 1, 1));
    // Id 50 is in the file from the first batch. It comes last, after ten good records, so those
    // would show in the count if the batch were stored in part.
    insert(t, makePerson(50, "dup", 1, 1));
    BOOST_TEST(t->commitBulkInsert() == 0);
    BOOST_TEST(t->stat() == 5);
    BOOST_TEST(t->recordCount() == 100u);

    // The same inside a transaction: the transaction lives on.
    p.db->beginTrn();
    BOOST_REQUIRE(insert(t, makePerson(200, "in", 1, 1)) == 0);
    t->beginBulkInsert(200000);
    insert(t, makePerson(201, "in", 1, 1));
    // Id 200 collides with the insert made just before in the same transaction, which is not
    // committed yet.
    insert(t, makePerson(200, "in", 1, 1));
    BOOST_TEST(t->commitBulkInsert() == 0);
    t->beginBulkInsert(200000);
    insert(t, makePerson(202, "in", 1, 1));
    BOOST_TEST(t->commitBulkInsert() == 1);
    p.db->endTrn();
    BOOST_TEST(p.db->stat() == 0);
    // 100 from the first batch plus 200 and 202; 201 went with its refused batch.
    BOOST_TEST(p.byKey(0).size() == 102u);
    BOOST_TEST(p.seekId(t, 201) == 4);
}

// Inside one transaction of the handle the engine writes through the
// cursors of that transaction, which live across its calls. Thousands of
// inserts in random order (many page splits in every key), the last record
// deleted again and again (its position is given out anew), updates that
// move records in two keys, bulk inserts in a nested transaction and one
// refused in the middle: every key keeps its order and every record its
// contents, before and after the commit.
BOOST_AUTO_TEST_CASE(many_writes_in_one_transaction_keep_positions_and_keys)
{
    people p;
    recTable* t = p.t.t;
    // The expected contents of the file, updated alongside each write that succeeds. A map sorted
    // by id yields the ids in the order key 0 must give.
    std::map<int32_t, person> want;
    // Only seven names for thousands of records, so the name key is made of long runs of
    // duplicates.
    auto nameOf = [](int id) { return std::string("n") + std::to_string(id % 7); };
    // Compares the full order for key 0 but only the number of entries for keys 1 and 2, then the
    // bytes of the first, middle and last record. It needs at least one expected record and moves
    // the cursor, so it runs where no later step relies on the position.
    auto check = [&](const char* when) {
        BOOST_TEST_CONTEXT(when)
        {
            std::vector<int> ids;
            for (const auto& w : want) ids.push_back(w.first);
            BOOST_TEST(p.byKey(0) == ids, boost::test_tools::per_element());
            BOOST_TEST(p.byKey(1).size() == want.size());
            BOOST_TEST(p.byKey(2).size() == want.size());
            BOOST_TEST(t->recordCount() == want.size());
            for (int id : {ids.front(), ids[ids.size() / 2], ids.back()})
            {
                BOOST_REQUIRE(p.seekId(t, id) == 0);
                BOOST_TEST(memcmp(t->rec(), &want[id], sizeof(person)) == 0);
            }
        }
    };
    std::vector<int> ids(3000);
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = (int)i + 1;
    // A fixed seed keeps the order the same from run to run, so a failure can be repeated.
    std::shuffle(ids.begin(), ids.end(), std::mt19937(7));

    p.db->beginTrn();
    BOOST_REQUIRE_EQUAL(p.db->stat(), 0);
    int n = 0;
    for (int id : ids)
    {
        const person r = makePerson(id, nameOf(id).c_str(), (uint16_t)(id % 5), (int16_t)(id % 11));
        BOOST_REQUIRE_EQUAL(insert(t, r), 0);
        want[id] = r;
        ++n;
        if (n % 97 == 0)
        {
            // The newest record is the last: deleted, its position comes again.
            const BOOKMARK was = t->bookmark();
            // Relies on the insert having left the cursor on the new record, as there is no seek
            // in between.
            t->del();
            BOOST_REQUIRE_EQUAL(t->stat(), 0);
            want.erase(id);
            // The added offsets keep the ids apart: 1 to 3000 for plain inserts, from 10001 here,
            // from 20001 for moved records, from 30600 for bulk ones. No insert therefore hits a
            // taken id by accident.
            const person again = makePerson(id + 10000, "again", 1, 1);
            BOOST_REQUIRE_EQUAL(insert(t, again), 0);
            want[id + 10000] = again;
            const BOOKMARK now = t->bookmark();
            BOOST_TEST(memcmp(was.val, now.val, t->bookmarkLen()) == 0);
        }
        if (n % 89 == 0)
        {
            // An earlier record moves in the id and name keys.
            const int old = want.begin()->first;
            BOOST_REQUIRE(p.seekId(t, old) == 0);
            person r2 = want[old];
            r2.id = old + 20000;
            memcpy(r2.name, "moved", 6);
            put(t, r2);
            t->update();
            BOOST_REQUIRE_EQUAL(t->stat(), 0);
            want.erase(old);
            want[r2.id] = r2;
        }
        if (n % 600 == 0)
        {
            t->beginBulkInsert(200000);
            for (int b = 0; b < 20; ++b) insert(t, makePerson(30000 + n + b, "bulk", 2, 2));
            BOOST_REQUIRE_EQUAL(t->commitBulkInsert(), 20);
            for (int b = 0; b < 20; ++b) want[30000 + n + b] = makePerson(30000 + n + b, "bulk", 2, 2);
            // One taken id refuses its whole batch.
            t->beginBulkInsert(200000);
            insert(t, makePerson(40000 + n, "bulk", 2, 2));
            // This id was stored by the batch just committed. The record before it is free and is
            // deliberately not added to the expected contents, so a check would find it if it
            // stayed.
            insert(t, makePerson(30000 + n, "bulk", 2, 2));
            BOOST_TEST(t->commitBulkInsert() == 0);
        }
        if (n % 1000 == 0) check("in the transaction");
    }
    p.db->endTrn();
    BOOST_REQUIRE_EQUAL(p.db->stat(), 0);
    // By now 3100 records are expected: 3000 from the loop and five batches of 20. The replaced
    // and moved records do not change the number.
    check("after the commit");
}

// The engine may have accepted a record in one key before another refuses it, so the case looks
// for leftovers in each key and not only in the count.
BOOST_AUTO_TEST_CASE(an_insert_refused_by_a_later_key_leaves_nothing)
{
    // Two unique keys (id, then name) and one with duplicates (grp).
    testsupport::tempDir dir{"qmlocal"};
    dbHandle db;
    const std::string path = dir.path() + "/two.dat";
    // The records written are person structs, so the fields must follow that layout: a 4-byte id,
    // a 16-byte name and two 2-byte numbers.
    BOOST_REQUIRE_EQUAL(createFile(db.get(), path,
                                   makeSpec({{ft_integer, 4}, {ft_string, 16}, {ft_uinteger, 2}, {ft_integer, 2}},
                                            {{{0, SEG_EXT | SEG_CHANGEABLE}},
                                             {{1, SEG_EXT | SEG_CHANGEABLE}},
                                             {{2, SEG_EXT | SEG_CHANGEABLE | SEG_DUPLICATES}}})),
                        0);
    tableRef t(db.get(), sizeof(person));
    BOOST_REQUIRE_EQUAL(openFile(t.t, path), 0);
    BOOST_REQUIRE_EQUAL(insert(t.t, makePerson(1, "ann", 0, 0)), 0);
    // Both rounds must start with only record 1 in the file, so each one takes back its successful
    // insert of id 2: the first by deleting it, the second by aborting.
    for (bool inTransaction : {false, true})
    {
        BOOST_TEST_CONTEXT("in a transaction " << inTransaction)
        {
            if (inTransaction) db->beginTrn();
            // id 2 is free, the name is not: nothing of the record stays.
            BOOST_TEST(insert(t.t, makePerson(2, "ann", 0, 0)) == 5);
            // The reverse case: the id is taken and the name is free, so bob must not remain in
            // the name key either.
            BOOST_TEST(insert(t.t, makePerson(1, "bob", 0, 0)) == 5);
            BOOST_TEST(t->recordCount() == 1u);
            for (int key = 0; key < 3; ++key)
            {
                t->setKeyNum((char)key);
                short end = 0;
                auto ids = collect(t.t, [&] { t->seekFirst(); }, [&] { t->seekNext(); }, end);
                BOOST_TEST(ids == std::vector<int>{1}, boost::test_tools::per_element());
            }
            // Both values are free for a record that takes neither's place.
            BOOST_TEST(insert(t.t, makePerson(2, "bob", 0, 0)) == 0);
            BOOST_TEST(t->recordCount() == 2u);
            if (inTransaction) db->abortTrn();
            else
            {
                t->setKeyNum(0);
                // The key is id 2 as a 4-byte integer with its lowest byte first.
                memcpy(t->key, "\x02\0\0\0", 4);
                t->sendKeyLen = 4;
                t->seek();
                BOOST_REQUIRE_EQUAL(t->stat(), 0);
                t->del();
                BOOST_REQUIRE_EQUAL(t->stat(), 0);
            }
        }
    }
}

BOOST_AUTO_TEST_SUITE_END()
