// Tables the local engine creates from their definition: packed records of
// variable-length fields and blob data that outlive the database object
// that wrote them, and the writes that such a table (or one created from a
// file specification) cannot keep, refused instead of stored short.

#include "clientFixture.h"

#include <zelk/db/protocol/vrel/blobData.h>

using namespace clientlocal;

namespace
{

// id integer, name variable-length text, grp integer (behind the text),
// note text blob; key 0 id, key 1 grp with duplicates.
const std::vector<fieldDesc> MEMO_FIELDS = {
    {"id", ft_integer, 4}, {"name", ft_myvarchar, 91}, {"grp", ft_integer, 4}, {"note", ft_mytext, 10}};
const std::vector<keyDesc> MEMO_KEYS = {{{0}, SEG_CHANGEABLE}, {{2}, SEG_CHANGEABLE | SEG_DUPLICATES}};

std::string memoRecord(table* t)
{
    return std::to_string(t->getFVint((short)0)) + "|" + U8(t->getFVstr((short)1)) + "|" +
           std::to_string(t->getFVint((short)2)) + "|" + U8(t->getFVstr((short)3));
}

// Sends one blob item (data of len bytes for field) ahead of a write.
short sendBlob(callTable* t, uint16_t field, const void* data, uint32_t len, blobSlots& slots)
{
    blob item;
    item.dataLength = len;
    item.fieldNum = field;
    item.data = slots.add(data);
    void* keep = t->data();
    t->setData(&item);
    t->setDatalen(sizeof(item));
    t->vrel(92);
    t->setData(keep);
    return t->stat();
}

// Operation 92 without data: the engine forgets the items sent.
void forgetBlobs(callTable* t)
{
    void* keep = t->data();
    t->setData(nullptr);
    t->vrel(92);
    t->setData(keep);
}

// Inserts the record buffer as it stands, without the table's hooks.
short rawInsert(callTable* t, unsigned int len)
{
    t->setDatalen(len);
    t->setKeylen(255);
    t->vrel(2);
    return t->stat();
}

} // namespace

BOOST_AUTO_TEST_SUITE(tables_from_definitions)

BOOST_AUTO_TEST_CASE(packed_records_and_blobs_outlive_their_writer)
{
    localDatabase l;
    BOOST_REQUIRE_EQUAL(l.define(1, "memo", MEMO_FIELDS, MEMO_KEYS), 0);
    const std::string big(60000, 'q');
    const std::vector<std::string> want = {"1|ann|2|" + big, "2|a longer name than the first|1|", "3||1|x"};
    {
        tableRef t(l.open("memo"));
        const char* names[] = {"ann", "a longer name than the first", ""};
        const std::string notes[] = {big, "", "x"};
        for (int i = 0; i < 3; ++i)
        {
            t->clearBuffer();
            t->setFV((short)0, i + 1);
            t->setFV((short)1, T(names[i]).c_str());
            t->setFV((short)2, i ? 1 : 2);
            t->setFV((short)3, T(notes[i].c_str()).c_str());
            BOOST_TEST(t->insert() == 1, "record " << i + 1 << ": " << t->stat());
        }
    }
    l.db->close();
    BOOST_REQUIRE(l.db->open(T(l.schemaPath.c_str()).c_str()));
    tableRef t(l.open("memo"));
    std::vector<std::string> got;
    for (t->seekFirst(); t->stat() == 0; t->seekNext()) got.push_back(memoRecord(t.t));
    BOOST_TEST(got == want, boost::test_tools::per_element());
    // The key behind the text field orders by the unpacked value.
    t->setKeyNum(1);
    t->seekFirst();
    BOOST_TEST(t->getFVint((short)0) == 2);
}

BOOST_AUTO_TEST_CASE(a_file_of_variable_length_records_keeps_packed_ones)
{
    localDatabase l;
    const std::vector<fieldDesc> fields = {
        {"id", ft_integer, 4}, {"name", ft_myvarchar, 91}, {"grp", ft_integer, 4}, {"data", ft_myvarbinary, 201}};
    BOOST_REQUIRE_EQUAL(l.define(1, "vardata", fields, MEMO_KEYS, false), 0);
    l.def()->tableDefs(1)->fileFlags |= TD_FILE_VARLEN;
    l.def()->updateTableDef(1);
    BOOST_REQUIRE_EQUAL(l.def()->stat(), 0);
    l.db->createTable(1);
    BOOST_REQUIRE_EQUAL(l.db->stat(), 0);
    tableRef t(l.open("vardata"));
    for (int id = 1; id <= 3; ++id)
    {
        t->clearBuffer();
        t->setFV((short)0, id);
        t->setFV((short)1, T(std::string(id * 5, 'n').c_str()).c_str());
        t->setFV((short)2, 4 - id);
        t->setFV((short)3, T(std::string(id * 50, 'd').c_str()).c_str());
        BOOST_TEST(t->insert() == 1, "record " << id << ": " << t->stat());
    }
    t->setKeyNum(1);
    std::string got;
    for (t->seekFirst(); t->stat() == 0; t->seekNext())
        got += std::to_string(t->getFVint((short)0)) + ":" + std::to_string(U8(t->getFVstr((short)1)).size()) +
               "," + std::to_string(U8(t->getFVstr((short)3)).size()) + " ";
    BOOST_TEST(got == "3:15,150 2:10,100 1:5,50 ");
}

BOOST_AUTO_TEST_CASE(writes_that_could_not_be_kept_are_refused)
{
    localDatabase l;
    BOOST_REQUIRE_EQUAL(l.define(1, "memo", MEMO_FIELDS, MEMO_KEYS), 0);
    BOOST_REQUIRE_EQUAL(l.define(2, "plain", {{"id", ft_integer, 4}, {"n", ft_integer, 4}}, {{{0}, SEG_CHANGEABLE}}), 0);
    tableRef memo(l.open("memo"));
    tableRef plain(l.open("plain"));
    blobSlots slots;
    const char data[] = "four";
    const unsigned int memoLen = memo->tableDef()->recordLen;

    struct refusal
    {
        const char* what;
        callTable* t;
        bool blobItem;            // a blob item of 4 bytes for field 3 goes ahead
        unsigned char namePrefix; // the text field's length byte in the packed image
    };
    const refusal cases[] = {
        {"blob data for a table created from a file specification", plain.t, true, 0},
        {"blob data that the image's blob length does not announce", memo.t, true, 0},
        {"a packed record that does not unpack", memo.t, false, 200},
    };
    int id = 10;
    for (const refusal& c : cases)
    {
        c.t->clearBuffer();
        c.t->setFV((short)0, ++id);
        unsigned int len = c.t->tableDef()->recordLen;
        if (c.t == memo.t)
        {
            len = c.t->tableDef()->pack((char*)c.t->data(), memoLen);
            ((unsigned char*)c.t->data())[4] = c.namePrefix;
        }
        if (c.blobItem) BOOST_REQUIRE_EQUAL(sendBlob(c.t, 3, data, 4, slots), 0);
        const short st = rawInsert(c.t, len);
        BOOST_TEST(st == 22, c.what << ": " << st);
        forgetBlobs(c.t);
        c.t->clearBuffer();
        c.t->setFV((short)0, id);
        c.t->seek();
        BOOST_TEST(c.t->stat() == 4, c.what << ": nothing was stored");
    }
}

BOOST_AUTO_TEST_SUITE_END()
