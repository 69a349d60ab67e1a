// Records: every field type stored and read back (and seen through plain
// SQL), navigation in key order, updates and deletes, time stamps, null
// bits, enum/set/bit columns, bulk inserts and SQL texts.

#include "wireFixture.h"

#include <zelk/rtl/calendar.h>

#include <ctime>
#include <thread>

using namespace wiretest;
using testsupport::T;

namespace
{

// Seconds since 1970 of a UTC date and time.
unsigned long long utc(int y, int mo, int d, int h, int mi, int s)
{
    // 2440588 is the Julian day number of 1970-01-01, so the difference counts whole days since
    // then: 1970-01-02 at 00:01:00 gives 1 * 86400 + 60 = 86460. The cast comes before the
    // multiplication so that the product is formed in 64 bits; a date before 1970 would wrap round
    // to a huge number.
    return (unsigned long long)(zelk::rtl::julianDayNumber(y, mo, d) - 2440588) * 86400ull + h * 3600 + mi * 60 + s;
}

// Values of the types table, written through the value codecs.
void fillTypes(wireTable& t, const std::string& big)
{
    // Starts from an empty image. The id of 0 asks the server for an automatic number, and T_UP is
    // left unset on purpose, because the server fills that stamp on insert.
    t.clear();
    t.setInt(T_ID, 0);
    t.setInt(T_I1, -5);
    t.setInt(T_I2, -300);
    t.setInt(T_I3, -70000);
    t.setInt(T_I8, -9223372036854775807LL);
    t.setInt(T_U1, 250);
    t.setInt(T_U4, 4000000000LL);
    // The value is 2^64 - 2, beyond the signed range, so it goes through a cast that keeps the bit
    // pattern; plain SQL has to show it as 18446744073709551614.
    t.setInt(T_U8, (long long)0xFFFFFFFFFFFFFFFEull);
    float f = 1.5f;
    memcpy(t.at(T_F4), &f, 4);
    double d = -2.25;
    memcpy(t.at(T_F8), &d, 8);
    decimalCodec dc;
    dc.init(15, 5);
    dc.fromString("-12345.67891");
    dc.writeStored(t.at(T_DEC));
    // A year is one byte counted from 1900: 1900 + 124 = 2024, which is what the SELECT expects.
    t.at(T_YR)[0] = 124;
    myDate dt;
    // The date is packed as year, month and day in separate bit ranges, here 2020-05-17.
    dt.setValue((2020 << 16) | (5 << 8) | 17, true);
    // The second argument is the stored size, which must fit the column's decimals. A date takes 3
    // bytes; a time takes 3, a datetime 5 and a time stamp 4, plus one byte for every two
    // decimals. Hence 3 + 2 = 5 for the time with three decimals, and 5 + 3 = 8 and 4 + 3 = 7 for
    // the two with six.
    storeValue64(ft_mydate, 3, t.at(T_DT), dt.getValue());
    myTime tm(3, true);
    tm = "12:34:56.789";
    storeValue64(ft_mytime, 5, t.at(T_TM), tm.getValue());
    myDateTime dtm(6, true);
    dtm = "2015-10-10 00:00:12.445566";
    storeValue64(ft_mydatetime, 8, t.at(T_DTM), dtm.getValue());
    myTimeStamp ts(6, true);
    ts.setParts((unsigned int)utc(2010, 10, 10, 0, 0, 0), 123456);
    storeValue64(ft_mytimestamp, 7, t.at(T_TS), ts.getValue());
    t.setBytes(T_VC, "abc");
    t.setBytes(T_VCJ, "\x8a\xbf\x8e\x9a");       // two kanji in cp932
    t.setBytes(T_WVC, std::string("\xe5\x65\x2c\x67", 4)); // two kanji in UTF-16LE
    t.setBytes(T_VB, std::string("\x00\x01\xff", 3));
    // Blanks fill the field to its 12 bytes, because the image holds the padding of a fixed-length
    // column. SQL strips it again on reading, so the check there expects just "ab".
    t.setBytes(T_CH, "ab" + std::string(10, ' '));
    // The literal is split because a hex escape takes in every hex digit that follows: "\x00a"
    // would be a single character. The explicit length 6 keeps the zero bytes, giving 00 61 00 62
    // FF 10.
    t.setBytes(T_BIN, std::string("\x00" "a\x00" "b\xff\x10", 6));
    t.setBlob(T_TXT, "text \xe6\xbc\xa2 text");
    t.setBlob(T_BLB, big);
    // A bit column has its own byte order in the image, so the number is turned round before it is
    // stored. 0x8001 sets the first and the last bit and reads as 32769 in SQL.
    storeLE(t.at(T_BITS), 2, bitFieldByteOrder(2, 0x8001));
    t.setInt(T_LG, 1);
    t.setNull(T_NN, true);
    t.setBytes(T_ND, "xyz");
    t.setBlob(T_JS, "{\"a\": 1}");
}

} // namespace

// Each case drops and creates a database of its own, so the cases do not depend on one another and
// a rerun after a broken run starts afresh. The statuses checked throughout are 4 for a key not
// found, 5 for a duplicate key, 6 for an unusable key number, 8 for no current record, 9 for the
// end of the records and 22 for record data of a wrong length.
BOOST_AUTO_TEST_SUITE(records)

BOOST_AUTO_TEST_CASE(every_field_type_is_stored_and_read_back)
{
    sql().dropDatabase("qmw_types");
    dbHandle h;
    BOOST_REQUIRE_EQUAL(createDatabase(h.db, "qmw_types"), 0);
    std::vector<char> def = typesDefinition();
    BOOST_REQUIRE_EQUAL(createTable(h.db, "qmw_types", "types", def), 0);
    wireTable t(h.db, def);
    t.open(tableUri("qmw_types", "types").c_str(), (char)-16);
    BOOST_REQUIRE_EQUAL(t.stat(), 0);

    std::string big(70000, '\0');
    // The factor 7 is odd, so the pattern runs through all 256 byte values, zero included, before
    // it repeats. At 70000 bytes the blob is also longer than a 16-bit length can express.
    for (size_t i = 0; i < big.size(); ++i) big[i] = (char)(i * 7 + 3);
    fillTypes(t, big);
    // The copy is taken before the insert, which writes the automatic number and the stamp into
    // t.image; later seeks overwrite the image altogether. It is the reference for both
    // comparisons further down.
    std::vector<unsigned char> written = t.image;
    time_t before = time(nullptr);
    BOOST_TEST(t.insertRecord() == 1);
    BOOST_REQUIRE_EQUAL(t.stat(), 0);
    // The automatic number comes back in the record; so does the time
    // stamp filled on insert.
    long long id = t.getInt(T_ID);
    BOOST_TEST(id > 0);
    myTimeStamp up(0, true);
    up.setValue(readValue64(ft_mytimestamp, 4, t.at(T_UP)));
    // The stamp has whole seconds only and comes from the server, so both bounds allow two seconds
    // of rounding and clock difference.
    BOOST_TEST(up.seconds() + 2 >= (unsigned long long)before);
    BOOST_TEST(up.seconds() <= (unsigned long long)time(nullptr) + 2);

    // Plain SQL sees the values the image held.
    auto r = sql().rows("SELECT i1, i2, i3, i8, u1, u4, u8, f4, f8, `dec`, yr, dt, tm, dtm, ts, vc, HEX(vcj), CHAR_LENGTH(vcj), "
                        "HEX(wvc), CHAR_LENGTH(wvc), HEX(vb), ch, HEX(bin), txt, LENGTH(blb), MD5(blb), bits+0, lg, nn, nd, "
                        "UNIX_TIMESTAMP(up), js, UNIX_TIMESTAMP(ts) FROM qmw_types.types WHERE id = " + std::to_string(id));
    BOOST_REQUIRE_EQUAL(r.size(), 1u);
    std::vector<std::string> expect = {"-5", "-300", "-70000", "-9223372036854775807", "250", "4000000000",
                                       "18446744073709551614", "1.5", "-2.25", "-12345.67891", "2024", "2020-05-17",
                                       "12:34:56.789", "2015-10-10 00:00:12.445566", "2010-10-10 00:00:00.123456",
                                       "abc", "8ABF8E9A", "2", "E5652C67", "2", "0001FF", "ab", "00610062FF10",
                                       "text \xe6\xbc\xa2 text", "70000"};
    // The list covers result columns 0 to 24; the ones from 25 on depend on values computed at run
    // time or on NULL and are checked singly below. A NULL shows up as the text "NULL" and so
    // fails against the expected value.
    for (size_t i = 0; i < expect.size(); ++i) BOOST_TEST(r[0][i].value_or("NULL") == expect[i], "column " << i);
    // The server hashes the same bytes, sent as a hex literal, so a single changed byte in the
    // stored blob shows without fetching all 70000.
    std::string md5 = sql().value("SELECT MD5(" + std::string("X'") + hex(big) + "')");
    BOOST_TEST(r[0][25].value_or("") == md5);
    BOOST_TEST(r[0][26].value_or("") == "32769");
    BOOST_TEST(r[0][27].value_or("") == "1");
    BOOST_TEST(!r[0][28]);
    BOOST_TEST(r[0][29].value_or("") == "xyz");
    BOOST_TEST(r[0][30].value_or("") == std::to_string(up.seconds()));
    BOOST_TEST(r[0][31].value_or("") == "{\"a\": 1}");
    // Time stamps travel as UTC seconds: the stored instant is the image's.
    BOOST_TEST(r[0][32].value_or("") == std::to_string(utc(2010, 10, 10, 0, 0, 0)) + ".123456");

    // Read back by key: the image is the one written.
    t.clear();
    // The key number outlasts clear(), so the later seeks by id in this case rely on this call.
    t.setKeyNum(0);
    t.setInt(T_ID, id);
    t.seek();
    BOOST_REQUIRE_EQUAL(t.stat(), 0);
    for (int i = 0; i < t.td().fieldCount; ++i)
    {
        // The id and the T_UP stamp were filled by the server and differ from the copy. Blobs are
        // compared by content after the loop instead of through their image bytes.
        if (i == T_ID || i == T_UP || t.fd(i).isBlob()) continue;
        fielddef& f = t.fd(i);
        BOOST_TEST(memcmp(t.at(i), fieldImage(written.data(), f), f.len) == 0, "field " << f.nameA());
        // The null bit is compared apart from the field bytes, as the bytes alone do not tell a
        // null from a zero value.
        BOOST_TEST(t.isNull(i) == isFieldNull(written.data(), f), "null of " << f.nameA());
    }
    BOOST_TEST(t.getBlob(T_TXT) == "text \xe6\xbc\xa2 text");
    BOOST_TEST(t.getBlob(T_BLB) == big);
    BOOST_TEST(t.getBlob(T_JS) == "{\"a\": 1}");
    // The key buffer holds the key of the record read.
    BOOST_TEST(loadLE(t.key, 4) == (unsigned long long)id);

    // The other way: a row written by plain SQL reads as the same image.
    sql().exec("INSERT INTO qmw_types.types (id, i1, i2, i3, i8, u1, u4, u8, f4, f8, `dec`, yr, dt, tm, dtm, ts, vc, vcj, wvc, "
               "vb, ch, bin, txt, blb, bits, lg, nn, nd, js) VALUES (100, -5, -301, -70000, -9223372036854775807, 250, "
               "4000000000, 18446744073709551614, 1.5, -2.25, -12345.67891, 2024, '2020-05-17', '12:34:56.789', "
               "'2015-10-10 00:00:12.445566', '2010-10-10 00:00:00.123456', 'abc', X'8ABF', X'E5652C67', X'0001FF', "
               "'ab', X'00610062FF10', 'text \xe6\xbc\xa2 text', X'" + hex(big) + "', 32769, 1, NULL, 'xyz', '{\"a\": 1}')");
    t.clear();
    t.setInt(T_ID, 100);
    t.seek();
    BOOST_REQUIRE_EQUAL(t.stat(), 0);
    for (int i = 0; i < t.td().fieldCount; ++i)
    {
        // The unique keys i2 and vcj hold other values in this row.
        if (i == T_ID || i == T_UP || i == T_I2 || i == T_VCJ || t.fd(i).isBlob()) continue;
        fielddef& f = t.fd(i);
        BOOST_TEST(memcmp(t.at(i), fieldImage(written.data(), f), f.len) == 0, "SQL row, field " << f.nameA());
    }
    BOOST_TEST(t.getInt(T_I2) == -301);
    BOOST_TEST(t.getBytes(T_VCJ) == "\x8a\xbf");
    BOOST_TEST(t.getBlob(T_BLB) == big);
    BOOST_TEST(t.getBlob(T_TXT) == "text \xe6\xbc\xa2 text");
    t.clear();
    t.setInt(T_ID, id);
    t.seek();
    BOOST_REQUIRE_EQUAL(t.stat(), 0);

    // An update writes every field, blobs included; the time stamp is
    // renewed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The old stamp is taken from the record just read, before the update. The pause above makes
    // sure that the renewed one differs in its six decimals.
    myTimeStamp tsBefore(6, true);
    tsBefore.setValue(readValue64(ft_mytimestamp, 7, t.at(T_TS)));
    t.setBytes(T_VC, "xyzzy");
    t.setBlob(T_BLB, "short");
    t.setBlob(T_TXT, "");
    t.updateRecord();
    BOOST_TEST(t.stat() == 0);
    // CONCAT gives NULL as soon as one part is NULL, so this also proves that the emptied text was
    // stored as an empty string and not as a null.
    BOOST_TEST(sql().value("SELECT CONCAT(vc, '/', blb, '/', txt = '') FROM qmw_types.types WHERE id = " + std::to_string(id)) ==
               "xyzzy/short/1");
    t.clear();
    t.setInt(T_ID, id);
    t.seek();
    BOOST_TEST(t.stat() == 0);
    myTimeStamp tsAfter(6, true);
    tsAfter.setValue(readValue64(ft_mytimestamp, 7, t.at(T_TS)));
    BOOST_TEST(tsAfter.getValue() != tsBefore.getValue());
    BOOST_TEST(t.getBlob(T_TXT) == "");
    BOOST_TEST(t.getBlob(T_BLB) == "short");

    // A record whose blob length has no data sent with it is refused.
    fillTypes(t, big);
    t.insert();
    // The first row still holds the same values in the unique keys i2 and vcj, yet the status is
    // 22 and not the 5 of a duplicate. The count stays at two: the row inserted through the table
    // and the one with id 100.
    BOOST_TEST(t.stat() == 22);
    BOOST_TEST(sql().value("SELECT COUNT(*) FROM qmw_types.types") == "2");

    t.close();
    sql().dropDatabase("qmw_types");
}

BOOST_AUTO_TEST_CASE(navigation_in_key_order)
{
    sql().dropDatabase("qmw_nav");
    sql().exec("CREATE DATABASE qmw_nav");
    sql().exec("CREATE TABLE qmw_nav.n (id INT NOT NULL PRIMARY KEY, k INT NULL, s VARCHAR(10) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL, "
               "KEY kk (k), KEY ks (s)) DEFAULT CHARSET=utf8mb4");
    sql().exec("INSERT INTO qmw_nav.n VALUES (1,NULL,'b'),(2,5,'a'),(3,5,'B'),(4,NULL,'a'),(5,3,'c'),(6,5,'b')");
    dbHandle h;
    h->setUri(turi("qmw_nav").c_str());
    BOOST_REQUIRE(h->connect(turi("qmw_nav").c_str()));
    std::vector<char> def = openDefinition(h.db, "qmw_nav", "n");
    wireTable t(h.db, def);
    t.open(tableUri("qmw_nav", "n").c_str(), (char)-16);
    BOOST_REQUIRE_EQUAL(t.stat(), 0);
    BOOST_REQUIRE_EQUAL(t.td().keyCount, 3);
    // The server may list the two secondary keys in either order, so the key on k is found by its
    // first field. The numbers left are 1 and 2, which makes the other one 3 - kk.
    int kk = t.td().keyDefs()[1].segments[0].fieldNum == 1 ? 1 : 2;
    int ks = 3 - kk;

    // Walks from one end of the current key and collects the ids until a call returns a status
    // other than 0. That status must be 9, so a walk cut short by an error fails here and does not
    // pass for a short list.
    auto ids = [&](std::function<void()> first, std::function<void()> step) {
        std::vector<long long> r;
        first();
        while (t.stat() == 0)
        {
            r.push_back(t.getInt(0));
            step();
        }
        BOOST_TEST(t.stat() == 9);
        return r;
    };
    // NULL first, ties in primary-key order; backwards the mirror.
    t.setKeyNum((char)kk);
    // The rows sort as (NULL,1), (NULL,4), (3,5), (5,2), (5,3), (5,6), each pair being k and id.
    BOOST_TEST(ids([&] { t.seekFirst(); }, [&] { t.seekNext(); }) == (std::vector<long long>{1, 4, 5, 2, 3, 6}));
    BOOST_TEST(ids([&] { t.seekLast(); }, [&] { t.seekPrev(); }) == (std::vector<long long>{6, 3, 2, 5, 4, 1}));
    // Binary collation: byte order.
    t.setKeyNum((char)ks);
    // 'B' is 0x42 and comes before 'a' at 0x61, so id 3 leads; the ties 'a' (2, 4) and 'b' (1, 6)
    // again follow the id.
    BOOST_TEST(ids([&] { t.seekFirst(); }, [&] { t.seekNext(); }) == (std::vector<long long>{3, 2, 4, 1, 6, 5}));
    // Physical order: the primary key.
    BOOST_TEST(ids([&] { t.stepFirst(); }, [&] { t.stepNext(); }) == (std::vector<long long>{1, 2, 3, 4, 5, 6}));
    BOOST_TEST(ids([&] { t.stepLast(); }, [&] { t.stepPrev(); }) == (std::vector<long long>{6, 5, 4, 3, 2, 1}));

    // Seeks by the key value in the buffer.
    struct seekCase
    {
        const char* what;
        std::function<void()> seek;
        // An empty value makes the loop set the null bit instead of a number. The expected id
        // counts only where the status is 0.
        std::optional<long long> k; // none: NULL
        short status;
        long long id;
    } cases[] = {
        {"equal 5", [&] { t.seek(); }, 5, 0, 2},
        {"equal 4", [&] { t.seek(); }, 4, 4, 0},
        {"equal NULL", [&] { t.seek(); }, std::nullopt, 0, 1},
        {"greater or equal 4", [&] { t.seekGreater(true); }, 4, 0, 2},
        {"greater 3", [&] { t.seekGreater(false); }, 3, 0, 2},
        {"greater 5", [&] { t.seekGreater(false); }, 5, 9, 0},
        {"less or equal 4", [&] { t.seekLessThan(true); }, 4, 0, 5},
        {"less 3", [&] { t.seekLessThan(false); }, 3, 0, 4},
        {"less or equal 5", [&] { t.seekLessThan(true); }, 5, 0, 6},
        {"greater NULL", [&] { t.seekGreater(false); }, std::nullopt, 0, 5},
    };
    // Among equal keys an upward seek lands on the first tie and a downward one on the last:
    // "equal 5" finds id 2, "less or equal 5" finds id 6. Nulls are ordinary lowest keys, so "less
    // 3" stops on id 4, the last null row, and "greater NULL" on id 5.
    t.setKeyNum((char)kk);
    for (auto& c : cases)
    {
        t.clear();
        if (c.k) t.setInt(1, *c.k);
        else t.setNull(1, true);
        c.seek();
        BOOST_TEST(t.stat() == c.status, c.what);
        if (c.status == 0) BOOST_TEST(t.getInt(0) == c.id, c.what);
    }
    // Stepping on from a seek goes through the ties one by one: from (5,2) the next is (5,3), not
    // the next higher k.
    t.clear();
    t.setInt(1, 5);
    t.seekGreater(true);
    t.seekNext();
    BOOST_TEST(t.getInt(0) == 3);
    // The table has three keys, numbered 0 to 2.
    t.setKeyNum(7);
    t.seekFirst();
    BOOST_TEST(t.stat() == 6);

    // Delete the current record: the next one is the one after it.
    t.setKeyNum((char)kk);
    t.clear();
    t.setInt(1, 5);
    t.seek();
    BOOST_REQUIRE_EQUAL(t.getInt(0), 2);
    t.del();
    BOOST_TEST(t.stat() == 0);
    // The first delete leaves no current record, hence status 8, but the place in the key order is
    // kept, so seekNext goes on to (5,3).
    t.del();
    BOOST_TEST(t.stat() == 8);
    t.seekNext();
    BOOST_TEST(t.getInt(0) == 3);
    // Update the current record: the position follows its new key.
    t.setInt(1, 1);
    t.update();
    BOOST_TEST(t.stat() == 0);
    // With k changed to 1 the record now lies at (1,3), between (NULL,4) and (3,5). One step back
    // gives id 4, and two steps forward pass id 3 again and reach id 5.
    t.seekPrev();
    BOOST_TEST(t.getInt(0) == 4);
    t.seekNext();
    t.seekNext();
    BOOST_TEST(t.getInt(0) == 5);

    // An update that keeps the position: the next record is the one after
    // the old key; the current record is the changed one.
    t.clear();
    t.setInt(1, 3);
    t.seek();
    BOOST_REQUIRE_EQUAL(t.getInt(0), 5);
    t.setInt(1, 8);
    t.update(nstable::changeCurrentKeepPosition);
    BOOST_TEST(t.stat() == 0);
    BOOST_TEST(t.keyNum() == kk);
    t.setBytes(2, "kept");
    // A second update without a new seek still hits id 5, although its k has already moved from 3
    // to 8. This shows that the current record and the kept position are two separate things.
    t.update(nstable::changeCurrentKeepPosition);
    BOOST_TEST(t.stat() == 0);
    BOOST_TEST(sql().value("SELECT CONCAT(k, s) FROM qmw_nav.n WHERE id = 5") == "8kept");
    // Had the position followed the record to (8,5), this step would have met the end of the key
    // instead of id 6.
    t.seekNext();
    BOOST_TEST(t.getInt(0) == 6); // after (3, 5): (5, 6); the new 8 lies further on

    // By key, without reading first (the primary key is unique).
    t.setKeyNum(0);
    t.clear();
    t.setInt(0, 6);
    t.setInt(1, 9);
    t.setBytes(2, "zz");
    // The record to change is found by the id in the buffer and not by the position, which is why
    // all fields are set first.
    t.update(nstable::changeInKey);
    BOOST_TEST(t.stat() == 0);
    BOOST_TEST(sql().value("SELECT CONCAT(k, s) FROM qmw_nav.n WHERE id = 6") == "9zz");
    t.clear();
    t.setInt(0, 4);
    t.del(nstable::inkey);
    BOOST_TEST(t.stat() == 0);
    // The buffer still holds id 4, so the seek and the delete after it both look for the row just
    // removed.
    t.seek();
    BOOST_TEST(t.stat() == 4);
    t.del(nstable::inkey);
    BOOST_TEST(t.stat() == 4);
    t.setKeyNum((char)kk);
    // Changing or deleting by key needs a key that names one record; kk allows duplicates, so the
    // key number is refused with 6.
    t.del(nstable::inkey);
    BOOST_TEST(t.stat() == 6);

    // Inserts: a duplicate key, a key number the table lacks.
    t.setKeyNum(0);
    t.clear();
    t.setInt(0, 1);
    t.setBytes(2, "dup");
    t.insert();
    BOOST_TEST(t.stat() == 5);
    t.setKeyNum(10);
    t.setInt(0, 10);
    // Id 10 is free, so the refusal comes from the key number alone.
    t.insert();
    BOOST_TEST(t.stat() == 6);
    t.setKeyNum(0);
    // Six rows less the deleted ids 2 and 4; the two refused inserts added nothing.
    BOOST_TEST(t.recordCount(false) == 4u);
    t.close();
    sql().dropDatabase("qmw_nav");
}

BOOST_AUTO_TEST_CASE(time_stamps_nulls_and_the_old_null_mode)
{
    sql().dropDatabase("qmw_nulls");
    dbHandle h;
    BOOST_REQUIRE_EQUAL(createDatabase(h.db, "qmw_nulls"), 0);
    defBuilder b("nt", 5, 1, 22);
    b.add(0, "id", ft_integer, 4);
    // The second flag makes null the default. fd5 below passes false there and gets -1 as its
    // default, so the default record has one column of each kind.
    b.add(1, "fd1", ft_integer, 4).setNullable(true, true);
    fielddef& fd5 = b.add(2, "fd5", ft_integer, 4);
    fd5.setNullable(true, false);
    fd5.setDefaultValue((long long)-1);
    b.add(3, "fd8", ft_mytimestamp, 7).decimals = 6;
    fielddef& fd10 = b.add(4, "fd10", ft_mytimestamp, 7);
    fd10.decimals = 6;
    fd10.setNullable(true, true);
    b.key(0, {{0, 0x102}});
    std::vector<char> def = b.done();
    BOOST_REQUIRE_EQUAL(createTable(h.db, "qmw_nulls", "nt", def), 0);

    // The default record of the server: null where the default is null,
    // the default value otherwise, no time for the time stamp.
    std::vector<unsigned char> defaults;
    openDefinition(h.db, "qmw_nulls", "nt", &defaults);
    wireTable t(h.db, def);
    // The default record is copied over the image as a whole, so both must have the same layout
    // size before any field can be read from it.
    BOOST_REQUIRE_EQUAL(defaults.size(), t.image.size());
    t.image = defaults;
    BOOST_TEST(t.isNull(1));
    BOOST_TEST(!t.isNull(2));
    BOOST_TEST(t.getInt(2) == -1);
    BOOST_TEST(t.getInt(3) == 0);
    BOOST_TEST(t.isNull(4));

    t.open(tableUri("qmw_nulls", "nt").c_str(), (char)-16);
    BOOST_REQUIRE_EQUAL(t.stat(), 0);
    t.image = defaults;
    t.setInt(0, 1);
    t.insert();
    BOOST_TEST(t.stat() == 0);
    auto row = sql().rows("SELECT fd1, fd5, UNIX_TIMESTAMP(fd8), fd10 FROM qmw_nulls.nt WHERE id = 1")[0];
    BOOST_TEST(!row[0]);
    BOOST_TEST(row[1].value_or("") == "-1");
    BOOST_TEST(std::stod(row[2].value_or("0")) + 5 > (double)time(nullptr));
    BOOST_TEST(!row[3]);
    t.clear();
    t.setInt(0, 1);
    t.seek();
    BOOST_TEST(t.stat() == 0);
    myTimeStamp first(6, true);
    first.setValue(readValue64(ft_mytimestamp, 7, t.at(3)));
    BOOST_TEST(first.seconds() != 0u);
    BOOST_TEST(t.isNull(1));
    BOOST_TEST(t.isNull(4));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // No field is changed, yet the write renews fd8. fd10 stays null, because a nullable stamp
    // that holds null is written as null and not filled with the time.
    t.update();
    BOOST_TEST(t.stat() == 0);
    t.seek();
    myTimeStamp second(6, true);
    second.setValue(readValue64(ft_mytimestamp, 7, t.at(3)));
    BOOST_TEST(second.getValue() != first.getValue());
    BOOST_TEST(t.isNull(4));
    t.close();

    // The old null mode: no null bytes; a null column reads as zeros.
    wireTable old(h.db, def, false);
    // With the last constructor argument false the table works without null bytes, so the image
    // cannot say that a column is null.
    BOOST_TEST(old.td().nullByteCount == 0);
    old.open(tableUri("qmw_nulls", "nt").c_str(), 0);
    BOOST_REQUIRE_EQUAL(old.stat(), 0);
    old.setInt(0, 1);
    old.seek();
    BOOST_TEST(old.stat() == 0);
    BOOST_TEST(old.getInt(1) == 0);
    BOOST_TEST(old.getInt(2) == -1);
    old.setInt(0, 2);
    old.setInt(1, 7);
    // The image still holds the record just read, so fd5 goes back as -1. The zeros of fd10 are
    // stored as a value, since no null bit can mark them: "fd10 IS NULL" gives 0 here, while the
    // same column in row 1 is null.
    old.insert();
    BOOST_TEST(old.stat() == 0);
    BOOST_TEST(sql().value("SELECT CONCAT(fd1, ',', fd5, ',', fd10 IS NULL) FROM qmw_nulls.nt WHERE id = 2") == "7,-1,0");
    old.close();
    sql().dropDatabase("qmw_nulls");
}

BOOST_AUTO_TEST_CASE(enum_set_and_bit_columns_made_by_sql)
{
    sql().dropDatabase("qmw_seb");
    dbHandle h;
    BOOST_REQUIRE_EQUAL(createDatabase(h.db, "qmw_seb"), 0);
    h->setUri(turi("qmw_seb").c_str());
    // SQL text runs in the database of the directory, in a mode that takes
    // a non-member of an enum.
    std::string create =
        "CREATE TABLE `setenumbit` (`id` int(11) NOT NULL AUTO_INCREMENT,`set5` set('A','B','C','D','E') DEFAULT '',"
        "`set64` set('a0','a1','a2','a3','a4','a5','a6','a7','a8','a9','b0','b1','b2','b3','b4','b5','b6','b7','b8','b9',"
        "'c0','c1','c2','c3','c4','c5','c6','c7','c8','c9','d0','d1','d2','d3','d4','d5','d6','d7','d8','d9','e0','e1','e2',"
        "'e3','e4','e5','e6','e7','e8','e9','f0','f1','f2','f3','f4','f5','f6','f7','f8','f9','g0','g1','g2','g3') DEFAULT '',"
        "`enum2` enum('Y','N') DEFAULT 'N',`bit1` bit(1) DEFAULT b'0',`bit64` bit(64) DEFAULT b'0',PRIMARY KEY (`id`) ) "
        "ENGINE=InnoDB DEFAULT CHARSET=utf8;";
    std::string insert =
        "INSERT INTO `setenumbit` (`id`, `set5`, `set64`, `enum2`, `bit1`, `bit64`) VALUES(1, 'A', 'a0', 'N', b'1', b'1'),"
        "(2, 'A,B,C,D,E', 'a0,g3', 'Y', 1, b'1111111111111111111111111111111111111111111111111111111111111111'),"
        "(3, '', '', '0', b'0', b'0'),(4, NULL, NULL, NULL, NULL, NULL);";
    _tstring dir = turi("qmw_seb", "", false) + _T("?dbfile=");
    // The same call that creates a table from a definition takes SQL text here; the cast only
    // satisfies the parameter type, and the size tells where the text ends. The second call sends
    // an INSERT the same way.
    h->createTable((fileSpec*)create.data(), (unsigned int)create.size(), dir.c_str(), 4);
    BOOST_REQUIRE_EQUAL(h->stat(), 0);
    h->createTable((fileSpec*)insert.data(), (unsigned int)insert.size(), dir.c_str(), 4);
    BOOST_REQUIRE_EQUAL(h->stat(), 0);

    std::vector<char> def = openDefinition(h.db, "qmw_seb", "setenumbit");
    wireTable t(h.db, def);
    BOOST_TEST(t.fd(1).type == ft_set);
    // Sixty-four members need one bit each, which makes 8 bytes.
    BOOST_TEST(+t.fd(2).len == 8);
    BOOST_TEST(t.fd(3).type == ft_enum);
    BOOST_TEST(t.fd(5).type == ft_bit);
    t.open(tableUri("qmw_seb", "setenumbit").c_str(), (char)-16);
    BOOST_REQUIRE_EQUAL(t.stat(), 0);
    auto bits = [&](int i) { return bitFieldByteOrder(t.fd(i).len, (unsigned long long)t.getInt(i)); };
    // The columns are set5, set64, enum2, bit1 and bit64. A set is a mask with its first member in
    // bit 0: A to E give 1+2+4+8+16 = 31, and a0 with g3 gives bits 0 and 63. An enum counts from
    // 1, so 'N' is 2, and the non-member '0' is kept as 0.
    unsigned long long expect[3][5] = {{1, 1, 2, 1, 1},
                                       {31, 0x8000000000000001ull, 1, 1, 0xFFFFFFFFFFFFFFFFull},
                                       {0, 0, 0, 0, 0}};
    t.stepFirst();
    for (int r = 0; r < 3; ++r)
    {
        BOOST_REQUIRE_EQUAL(t.stat(), 0);
        BOOST_TEST(t.getInt(0) == r + 1);
        BOOST_TEST((unsigned long long)t.getInt(1) == expect[r][0]);
        BOOST_TEST((unsigned long long)t.getInt(2) == expect[r][1]);
        BOOST_TEST((unsigned long long)t.getInt(3) == expect[r][2]);
        BOOST_TEST(bits(4) == expect[r][3]);
        BOOST_TEST(bits(5) == expect[r][4]);
        t.stepNext();
    }
    // The last stepNext of the loop has moved on to row 4, in which every column but the id is
    // null.
    for (int i = 1; i <= 5; ++i) BOOST_TEST(t.isNull(i));
    // Written back as numbers: member positions and masks.
    t.setInt(0, 5);
    // 6 is 2 + 4, the members B and C; the enum value 1 set next is 'Y'.
    t.setInt(1, 6);
    t.setInt(3, 1);
    // Eight different bytes make any mix-up of the byte order visible. HEX leaves out the leading
    // zero, hence 102030405060708.
    storeLE(t.at(5), 8, bitFieldByteOrder(8, 0x0102030405060708ull));
    // The image still carries the null bits of row 4. storeLE writes only the value bytes, so
    // without clearing the bit by hand the new bit64 would be stored as null.
    t.setNull(4, false);
    t.setNull(5, false);
    t.insert();
    BOOST_TEST(t.stat() == 0);
    BOOST_TEST(sql().value("SELECT CONCAT(set5, '/', enum2, '/', HEX(bit64)) FROM qmw_seb.setenumbit WHERE id = 5") ==
               "B,C/Y/102030405060708");
    t.close();
    sql().dropDatabase("qmw_seb");
}

BOOST_AUTO_TEST_CASE(an_insert_gives_back_the_record_it_wrote_or_refuses_it)
{
    // The record travels packed (one field of variable length between two
    // integers); the engine gives it back with the automatic number filled
    // in, and the key of the record in the key buffer.
    const std::string name = "qmw_given";
    sql().dropDatabase(name);
    dbHandle h;
    BOOST_REQUIRE_EQUAL(createDatabase(h.db, name), 0);
    defBuilder b("rows", 3, 1, 38);
    b.add(0, "id", ft_autoinc, 4);
    // The 33 bytes are one length byte and up to 32 bytes of data, which is why 32 characters fit
    // below and 33 are refused.
    b.add(1, "name", ft_myvarbinary, 33);
    b.add(2, "v", ft_integer, 4);
    b.key(0, {{0, 0x102}});
    std::vector<char> def = b.done();
    BOOST_REQUIRE_EQUAL(createTable(h.db, name, "rows.dat", def), 0);
    wireTable t(h.db, def);
    t.open(tableUri(name, "rows.dat").c_str(), 0);
    BOOST_REQUIRE_EQUAL(t.stat(), 0);

    // Builds the packed form: four bytes of id, one length byte, just the used bytes of the text,
    // then v as given. The caller passes v as raw bytes so that it can be cut short.
    auto packed = [](uint32_t id, const std::string& text, const std::string& v) {
        std::string r(4, '\0');
        storeLE(r.data(), 4, id);
        return r + (char)text.size() + text + v;
    };
    const std::string seven("\x07\0\0\0", 4);
    struct insertCase
    {
        const char* name;
        std::string sent;
        short status;
        // The expected numbers depend on the order of the cases: the first insert gets 1, the
        // second brings its own 100, and the automatic numbers then go on with 101 and 102.
        std::string given;  // with the number the server gives in place of 0
        std::string stored; // name and v as SQL reads them, "" none
    } cases[] = {
        {"an automatic number", packed(0, "abc", seven), 0, packed(1, "abc", seven), "abc/7"},
        {"a number of its own", packed(100, "", seven), 0, packed(100, "", seven), "/7"},
        {"the whole field", packed(0, std::string(32, 'x'), seven), 0, packed(101, std::string(32, 'x'), seven),
         std::string(32, 'x') + "/7"},
        // Zeros stand for what is missing of the last field.
        {"a record short of its last field", packed(0, "ab", "\x05\x01"), 0, packed(102, "ab", "\x05\x01"), "ab/261"},
        {"a length past the field", packed(0, std::string(33, 'y'), seven), 22, "", ""},
        {"bytes behind the fields", packed(0, "abc", seven) + "zz", 22, "", ""},
    };
    for (const insertCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            const std::string before = sql().value("SELECT COUNT(*) FROM " + name + ".rows");
            // A read sends the whole key buffer; the insert then gives the
            // key back in it.
            t.seekFirst();
            unsigned char* data = t.data();
            // The filler makes stray writes visible: the byte right behind the sent data must
            // still be 0xA5 after the call. The key buffer is zeroed for a like reason, so that an
            // id found in it can only come from this insert.
            memset(data, 0xA5, 256);
            memcpy(data, c.sent.data(), c.sent.size());
            memset(t.key, 0, 8);
            t.setKeyNum(0);
            // The length is set by hand and the operation called directly, so that the bytes
            // travel exactly as built, wrong lengths included.
            t.setDatalen((unsigned int)c.sent.size());
            t.call(2);
            BOOST_TEST(t.stat() == c.status);
            if (c.status)
            {
                BOOST_TEST(sql().value("SELECT COUNT(*) FROM " + name + ".rows") == before);
                continue;
            }
            // Never more than the call's data length comes back.
            const std::string want = c.given.substr(0, c.sent.size());
            BOOST_TEST(t.datalen() == want.size());
            BOOST_TEST(std::string((const char*)data, t.datalen()) == want);
            BOOST_TEST(data[c.sent.size()] == 0xA5);
            const uint32_t id = (uint32_t)loadLE(data, 4);
            BOOST_TEST(loadLE(t.key, 4) == id);
            // For the record cut short, the bytes 05 01 are the low half of v and the missing two
            // count as zero: 5 + 256 = 261.
            BOOST_TEST(sql().value("SELECT CONCAT(name, '/', v) FROM " + name + ".rows WHERE id = " + std::to_string(id)) ==
                       c.stored);
        }
    }
    t.close();
    sql().dropDatabase(name);
}

BOOST_AUTO_TEST_CASE(bulk_insert_in_a_transaction)
{
    sql().dropDatabase("qmw_bulk");
    dbHandle h;
    BOOST_REQUIRE_EQUAL(createDatabase(h.db, "qmw_bulk"), 0);
    defBuilder b("user", 2, 1, 38);
    b.add(0, "id", ft_integer, 4);
    b.add(1, "name", ft_myvarbinary, 33);
    b.key(0, {{0, 0x102}});
    std::vector<char> def = b.done();
    BOOST_REQUIRE_EQUAL(createTable(h.db, "qmw_bulk", "user.dat", def), 0);
    // The table was created as "user.dat" but is named "user" on the server: the extension is
    // dropped. Opening by the name with the extension still finds it.
    BOOST_TEST(sql().value("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='qmw_bulk' AND TABLE_NAME='user'") == "1");
    wireTable t(h.db, def);
    t.open(tableUri("qmw_bulk", "user.dat").c_str(), (char)-16);
    BOOST_REQUIRE_EQUAL(t.stat(), 0);
    h->beginTrn(1700);
    BOOST_TEST(h->stat() == 0);
    t.beginBulkInsert(64535);
    for (int id = 1; id <= 3000; ++id)
    {
        t.clear();
        t.setInt(0, id);
        t.setBytes(1, std::to_string(id));
        t.insert();
    }
    // The status is checked once, after the commit of the bulk insert, and not for each of the
    // 3000 inserts.
    t.commitBulkInsert();
    BOOST_TEST(t.stat() == 0);
    // Not yet visible to others; then committed.
    BOOST_TEST(sql().value("SELECT COUNT(*) FROM qmw_bulk.user") == "0");
    // sql() works on another connection and therefore counts 0 rows until this call commits; the
    // same query then gives 3000.
    h->endTrn();
    BOOST_TEST(h->stat() == 0);
    BOOST_TEST(sql().value("SELECT COUNT(*) FROM qmw_bulk.user") == "3000");
    BOOST_TEST(t.recordCount(false) == 3000u);
    t.seekLast();
    BOOST_TEST(t.getInt(0) == 3000);
    BOOST_TEST(t.getBytes(1) == "3000");
    // An aborted transaction leaves nothing.
    h->beginTrn();
    t.clear();
    t.setInt(0, 4000);
    t.insert();
    h->abortTrn();
    // The count is back at 3000, so the row with id 4000 went with the aborted transaction.
    BOOST_TEST(t.recordCount(false) == 3000u);
    t.close();
    sql().dropDatabase("qmw_bulk");
}

BOOST_AUTO_TEST_SUITE_END()
