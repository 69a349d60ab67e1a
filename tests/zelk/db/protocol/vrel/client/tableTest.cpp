// Checks one table object against a scripted engine: what it does to its buffers, fields, blobs,
// keys and status, and which operations it sends. A test fills a defBlock, makes a schemaTable
// from it, scripts the answers of the operations it needs, clears the call log and then compares
// the calls and the bytes sent. Operations appear as bare numbers, and a plain tableDb stands for
// the local engine while tableDb("server") stands for the server, whose tables behave differently.
// The table reads the definition in the defBlock's own memory, so it must be released before the
// block is rebuilt or destroyed.
#define BOOST_TEST_MODULE table
#include <boost/test/unit_test.hpp>

#include "tableFixture.h"

using namespace clienttest;
using testsupport::U8;

namespace
{

// A null result becomes a visible text, because building a std::string from a null pointer is
// undefined; a getter that fails then shows up as a plain mismatch.
std::string str(const _TCHAR* s) { return s ? U8(s) : std::string("(null)"); }

std::vector<unsigned char> sent(const scripted::engineCall& c)
{
    return std::vector<unsigned char>(c.data.begin(), c.data.end());
}

} // namespace

/* ----- construction and buffers --------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(binding_a_definition_sizes_the_buffers)
{
    tableDb s;
    defBlock d;
    d.field("id", ft_integer, 4).field("name", ft_string, 10).key({{0, 0}});
    schemaTable* t = schemaTable::make(s.db, d);
    BOOST_TEST(t->stat() == 0);
    BOOST_TEST(t->keybuflen() == 1023);
    BOOST_TEST(t->buflen() == 14u);
    // The record takes 4 + 10 = 14 bytes and the buffer gets half as much again, 14 + 7 = 21. The
    // same rule turns the request for 100 below into 150.
    BOOST_TEST(t->dataBufferLen() == 21u); // grown by half again
    BOOST_TEST(d.def()->inUse == 1);
    BOOST_TEST(t->tableDef() == d.def());
    BOOST_TEST(t->fieldDefs()->size() == 2);

    void* p = t->reallocDataBuffer(100);
    BOOST_TEST(t->dataBufferLen() == 150u);
    BOOST_TEST(p == t->data());
    // A smaller request leaves the buffer as it is.
    t->reallocDataBuffer(10);
    BOOST_TEST(t->dataBufferLen() == 150u);

    // a lent buffer, and the table's own back
    unsigned char other[14] = {};
    // The result is the buffer that was in use, here the table's own block.
    BOOST_TEST(t->attachBuffer(other) == p);
    BOOST_TEST(t->data() == (void*)other);
    BOOST_TEST(t->datalen() == 14u);
    unsigned char third[14] = {};
    t->attachBuffer(third);
    // After two lent buffers in a row the table must return to its own block, not to the first
    // lent one. It has to happen before the release as well, since the lent arrays are on the
    // stack and not the table's to free.
    t->dettachBuffer();
    BOOST_TEST(t->data() == p);
    t->release();

    // a definition without a record length
    defBlock empty;
    schemaTable* e = new schemaTable(s.db);
    e->init(empty.slot(), 2, false, false);
    // With no fields the record length is 0: init reports -35 and makes no buffer. Such a table
    // can still be released.
    BOOST_TEST(e->stat() == -35);
    BOOST_TEST(e->data() == nullptr);
    e->release();
}

BOOST_AUTO_TEST_CASE(qmwire_grows_the_buffer_through_the_position_block)
{
    tableDb s("server");
    defBlock d;
    d.field("id", ft_integer, 4);
    schemaTable* t = schemaTable::make(s.db, d);
    unsigned char* pb = t->posblk();
    // The position block carries two handles, the table and its grow function, by which the engine
    // can ask for a larger buffer in the middle of a call.
    BOOST_TEST(resolveBlobHandle(readBlobHandle(pb + POSBLK_GROW_OWNER)) == (const unsigned char*)t);

    // An answer larger than the buffer asks for room during the call.
    s.e.on(12, [](const scripted::engineCall&, void* posblk, void*, unsigned int* len, void*,
                  unsigned char*) -> short {
        unsigned char* b = (unsigned char*)posblk;
        void* owner = (void*)resolveBlobHandle(readBlobHandle(b + POSBLK_GROW_OWNER));
        dataBufferGrowFunc grow =
            (dataBufferGrowFunc)(resolveBlobHandle(readBlobHandle(b + POSBLK_GROW_FUNC)));
        // Growing may move the buffer, so the answer has to be written through the returned
        // pointer and not through the data argument passed to this call.
        unsigned char* data = (unsigned char*)grow(owner, 1000);
        if (!data) return -8;
        memset(data, 7, 1000);
        *len = 4;
        // The block was filled with 1000 bytes of 7 but the record length is given as 4, so the id
        // reads as 0x07070707.
        return 0;
    });
    t->seekFirst();
    BOOST_TEST(t->stat() == 0);
    BOOST_TEST(t->dataBufferLen() >= 1000u);
    BOOST_TEST(t->getFV64((short)0) == 0x07070707);
    t->release();

    // a table on the local engine leaves the words alone
    tableDb l;
    // make rebuilds the block of d and frees the one before, which is possible because t has been
    // released.
    schemaTable* u = schemaTable::make(l.db, d);
    BOOST_TEST(readBlobHandle(u->posblk() + POSBLK_GROW_OWNER) == 0u);
    u->release();
}

/* ----- field access ------------------------------------------------------------------------------ */

BOOST_AUTO_TEST_CASE(field_access_by_index_and_name)
{
    tableDb s;
    defBlock d;
    // The fields lie at 0, 2 and 6, and the record is 2 + 4 + 11 = 17 bytes long; the offsets and
    // the snapshot below rest on this.
    d.field("small", ft_integer, 2).field("count", ft_integer, 4).field("name", ft_zstring, 11);
    schemaTable* t = schemaTable::make(s.db, d);
    t->clearBuffer();

    // Above 127 on purpose: a value taken as signed would come back as -56.
    t->setFV((short)0, (unsigned char)200);
    BOOST_TEST(t->getFV64((short)0) == 200); // not sign-extended
    t->setFV(_T("count"), 300);
    // 300 is 0x012C, and its low byte 0x2C is 44.
    BOOST_TEST(t->getFVbyt(_T("count")) == 44); // narrowed
    BOOST_TEST(t->getFVint((short)1) == 300);
    t->setFV(_T("name"), _T("hello"));
    BOOST_TEST(str(t->getFVstr(_T("name"))) == "hello");
    BOOST_TEST(std::string(t->getFVAstr((short)2)) == "hello");
    BOOST_TEST(t->fieldPtr((short)2) == (void*)(t->bytes() + 6));
    BOOST_TEST(!t->getFVNull((short)1));
    BOOST_TEST(t->stat() == 0);

    // bad indexes and names: -14, a zero result, nothing written
    const std::vector<unsigned char> before(t->bytes(), t->bytes() + 17);
    for (short bad : {(short)-1, (short)3})
    {
        // A bad access leaves -14 behind, so the status is reset before each call that must set it
        // by itself.
        t->setStat(0);
        BOOST_TEST(t->getFV64(bad) == 0);
        BOOST_TEST(t->stat() == -14);
        t->setStat(0);
        t->setFV(bad, 5);
        BOOST_TEST(t->stat() == -14);
        BOOST_TEST(t->getFVAstr(bad) == (const char*)nullptr);
        BOOST_TEST(!t->checkIndex(bad));
    }
    t->setStat(0);
    t->setFV(_T("nothing"), 5);
    BOOST_TEST(t->stat() == -14);
    BOOST_TEST(t->getFVstr(_T("nothing")) == (const _TCHAR*)nullptr);
    t->setStat(0);
    BOOST_TEST(t->getFVAstr(_T("nothing")) == (const char*)nullptr);
    BOOST_TEST(t->stat() == 0); // the narrow getter by name sets no status
    // The setters with a bad index or name must have left all 17 bytes as they were.
    BOOST_TEST(std::vector<unsigned char>(t->bytes(), t->bytes() + 17) == before);

    t->setAlias(_T("count"), _T("qty"));
    BOOST_TEST(t->fieldNumByName(_T("qty")) == 1);
    // An alias for an unknown field must change nothing.
    t->setAlias(_T("nothing"), _T("x"));
    BOOST_TEST(t->getCurProcFieldCount() == 3);
    BOOST_TEST(t->getCurProcFieldIndex(2) == 2);
    t->release();

    // null bits in MySQL null mode
    tableDb v("server");
    defBlock n;
    n.field("a", ft_integer, 4, true).field("b", ft_integer, 4);
    schemaTable* u = schemaTable::make(v.db, n, true);
    // One nullable field needs one null byte, which stands ahead of the fields. The bit of the
    // first nullable field is bit 0, so a null in a makes this byte 1.
    BOOST_TEST(u->nullBytes() == 1);
    u->clearBuffer(clearNull);
    u->setFVNull((short)0, true);
    BOOST_TEST(u->getFVNull((short)0));
    BOOST_TEST(u->bytes()[0] == 1);
    u->setFVNull((short)1, true); // not nullable: nothing
    BOOST_TEST(!u->getFVNull((short)1));
    u->release();
}

/* ----- the reading side ---------------------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(a_short_record_gets_a_zero_tail)
{
    tableDb s;
    defBlock d;
    d.field("id", ft_integer, 4).field("name", ft_string, 10);
    schemaTable* t = schemaTable::make(s.db, d);
    answerRecord(s.e, 12, cat({le(9, 4), text("ab")}));
    // Filled with 0xFF first, so the zeros found after the read can come from the table alone. The
    // answer has 4 + 2 = 6 bytes, so bytes 6 to 13 are cleared while datalen stays 6.
    memset(t->bytes(), 0xFF, 14);
    t->seekFirst();
    BOOST_TEST(t->stat() == 0);
    BOOST_TEST(t->datalen() == 6u);
    BOOST_TEST(std::vector<unsigned char>(t->bytes() + 6, t->bytes() + 14) ==
               std::vector<unsigned char>(8, 0));
    // a whole record is left as it came
    const std::vector<unsigned char> whole = cat({le(9, 4), text("abcdefghij")});
    answerRecord(s.e, 12, whole);
    t->seekFirst();
    BOOST_TEST(std::vector<unsigned char>(t->bytes(), t->bytes() + 14) == whole);
    t->release();
}

BOOST_AUTO_TEST_CASE(packed_images_are_unpacked_after_a_read)
{
    tableDb s;
    defBlock d;
    d.field("name", ft_myvarchar, 11).field("qty", ft_integer, 4);
    schemaTable* t = schemaTable::make(s.db, d);
    // The name travels as a length byte and its three characters, so 8 bytes arrive. Unpacking
    // restores the field's 11 bytes and gives 11 + 4 = 15.
    answerRecord(s.e, 12, cat({{3, 'a', 'b', 'c'}, le(7, 4)}));
    t->seekFirst();
    BOOST_TEST(t->stat() == 0);
    BOOST_TEST(t->datalen() == 15u);
    BOOST_TEST(str(t->getFVstr((short)0)) == "abc");
    BOOST_TEST(t->getFV64((short)1) == 7);
    // a prefix the field cannot hold
    answerRecord(s.e, 12, cat({{200, 'a'}, le(7, 4)}));
    t->seekFirst();
    // The field has room for 10 bytes after its length byte, so a prefix of 200 must be refused
    // with 22 before anything is copied by it.
    BOOST_TEST(t->stat() == 22);
    t->release();
}

namespace
{
// id, a text blob (2 length bytes), a blob of length 8 (no data), a blob
// with one length byte.
void blobFields(defBlock& d)
{
    // The length prefix of a blob field is what its length has beyond 8 bytes: 10 gives two, 8
    // gives none and 9 gives one.
    d.field("id", ft_integer, 4).field("memo", ft_mytext, 10).field("none", ft_myblob, 8);
    d.field("pic", ft_myblob, 9);
}
} // namespace

BOOST_AUTO_TEST_CASE(blob_fields_name_the_answer_of_operation_93)
{
    tableDb s("server");
    defBlock d;
    blobFields(d);
    schemaTable* t = schemaTable::make(s.db, d, true);
    const unsigned int recLen = t->tableDef()->recordLen;
    answerRecord(s.e, 12, cat({le(1, 4), std::vector<unsigned char>(recLen - 4, 0)}));
    answerRecord(s.e, 6, {}, 9);
    // Three entries make up a row: data for memo, an empty one for pic, and one for field 9, which
    // this definition does not have.
    blobAnswer a(3, {{1, "hello"}, {3, ""}, {9, "bad"}});
    a.install(s.e);

    t->seekFirst();
    BOOST_TEST(t->stat() == 0);
    unsigned int size = 0;
    const void* memo = t->getFVbin((short)1, size);
    BOOST_TEST(size == 5u);
    // The field points straight into the engine's answer, so the pointer is good only until the
    // next read.
    BOOST_TEST(memo == (const void*)a.entryData(0)); // not copied
    BOOST_TEST(t->getFVbin((short)3, size) == nullptr);
    BOOST_TEST(size == 0u);
    BOOST_TEST(t->bytes()[t->fieldDefs()->operator[](3).pos] == 0);
    // the header moved on by one row; the entry naming no field was passed over
    BOOST_TEST(a.header()->curRow == 1);
    // The header now stands just past the last entry: its 3 bytes of data and the 2 bytes that
    // blobAnswer puts after them. The unknown field had to be stepped over too, or the next row
    // would start at the wrong entry.
    BOOST_TEST((const unsigned char*)a.header()->curEntry() == a.entryData(2) + 3 + 2);

    // The next read voids the handles of the last answer, found or not.
    t->seekNext();
    BOOST_TEST(t->stat() == 9);
    // Status 9 brought no new record, yet the old pointer must be gone, since the answer it
    // pointed into no longer counts.
    BOOST_TEST(t->getFVbin((short)1, size) == nullptr);
    t->release();
}

BOOST_AUTO_TEST_CASE(a_failed_blob_header_leaves_the_read_and_the_fields)
{
    tableDb s("server");
    defBlock d;
    blobFields(d);
    schemaTable* t = schemaTable::make(s.db, d, true);
    const unsigned int recLen = t->tableDef()->recordLen;
    std::vector<unsigned char> rec(recLen, 0);
    const unsigned int memoAt = t->fieldDefs()->operator[](1).pos;
    // A made-up length and handle stand in the record. They are compared as bytes only and must
    // not be fetched as blob data.
    rec[memoAt] = 5;
    rec[memoAt + 2] = 0x55;
    answerRecord(s.e, 12, rec);
    s.e.answer(93, {}, 1);
    t->seekFirst();
    // The failure of operation 93 does not turn a good read into a failed one, and the record
    // stays as the engine sent it.
    BOOST_TEST(t->stat() == 0);
    BOOST_TEST(t->bytes()[memoAt] == 5);
    BOOST_TEST(t->bytes()[memoAt + 2] == 0x55);
    t->release();
}

/* ----- the write length and packing ------------------------------------------------------------------ */

BOOST_AUTO_TEST_CASE(write_lengths)
{
    tableDb s;
    {
        defBlock d;
        d.field("id", ft_integer, 4).field("name", ft_string, 10);
        schemaTable* t = schemaTable::make(s.db, d);
        t->clearBuffer();
        s.e.clearCalls();
        t->insert();
        BOOST_TEST(s.e.ops() == std::vector<unsigned short>{2});
        // Without a variable tail the whole record is sent, 4 + 10 bytes, whatever its fields
        // hold.
        BOOST_TEST(s.callsOf(2)[0].datalen == 14u);
        t->release();
    }
    struct
    {
        const char* name;
        unsigned char type;
        std::vector<unsigned char> value;
        unsigned int expected;
    } cases[] = {
        {"note", ft_note, text("abc"), 14},
        {"note filling its field", ft_note, text("xxxxxxxxxxxxxxxxxxxx"), 30},
        {"lvar chunks", ft_lvar, cat({le(3, 2), text("abc"), le(5, 2), text("defgh"), le(0, 2)}), 24},
        {"lvar chunk past the field", ft_lvar, cat({le(3, 2), text("abc"), le(100, 2)}), 30},
        {"lvar without an end", ft_lvar, cat({le(3, 2), text("abc"), le(13, 2), text("1234567890123")}),
         30},
    };
    for (auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            defBlock d;
            d.field("head", ft_string, 10).field("tail", c.type, 20);
            // This flag lets the last field vary, so that the write length follows its content.
            // The head takes 10 bytes and the tail up to 20, which makes 30 the upper limit.
            d.head().fileFlags = TD_FILE_VARLEN;
            schemaTable* t = schemaTable::make(s.db, d);
            // Clearing first leaves zeros behind the copied value; they are the end of the note
            // "abc", which counts as 10 + 3 + 1 = 14.
            t->clearBuffer();
            memcpy(t->bytes() + 10, c.value.data(), c.value.size());
            // The lvar chunks add up to 10 + (2 + 3) + (2 + 5) + 2 = 24. A chunk that claims more
            // than the field holds, or chunks that fill it without a closing zero length (5 + 15 =
            // 20), give the full 30, so the length cannot run past the record.
            BOOST_TEST(t->getWriteImageLen() == c.expected);
            t->release();
        }
    }
    {
        // an lvar at position 0: (3 + 2) + (5 + 2) + 2
        defBlock d;
        d.field("tail", ft_lvar, 20);
        d.head().fileFlags = TD_FILE_VARLEN;
        schemaTable* t = schemaTable::make(s.db, d);
        t->clearBuffer();
        auto v = cat({le(3, 2), text("abc"), le(5, 2), text("defgh"), le(0, 2)});
        memcpy(t->bytes(), v.data(), v.size());
        BOOST_TEST(t->getWriteImageLen() == 14u);
        t->release();
    }
}

BOOST_AUTO_TEST_CASE(a_packed_insert_is_unpacked_again)
{
    tableDb s;
    defBlock d;
    d.field("name", ft_myvarchar, 11).field("qty", ft_integer, 4);
    schemaTable* t = schemaTable::make(s.db, d);
    t->clearBuffer();
    t->setFV((short)0, _T("abc"));
    t->setFV((short)1, 7);
    s.e.clearCalls();
    BOOST_TEST(t->insert() == 1);
    BOOST_TEST(s.e.ops() == (std::vector<unsigned short>{92, 2}));
    BOOST_TEST(!s.callsOf(92)[0].hasData); // no blobs: the reset alone
    // The engine gets the packed image of 1 + 3 + 4 = 8 bytes. Afterwards the buffer is back in
    // its full form of 15 bytes, so the caller can go on using the fields.
    BOOST_TEST(sent(s.callsOf(2)[0]) == cat({{3, 'a', 'b', 'c'}, le(7, 4)}));
    BOOST_TEST(t->datalen() == 15u);
    BOOST_TEST(str(t->getFVstr((short)0)) == "abc");
    BOOST_TEST(t->getFV64((short)1) == 7);
    t->release();
}

/* ----- blobs on writes -------------------------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(blobs_go_ahead_of_inserts_and_updates)
{
    tableDb s("server");
    defBlock d;
    blobFields(d);
    schemaTable* t = schemaTable::make(s.db, d);
    t->clearBuffer();
    // Static, because setting a blob field stores a pointer and not the bytes; the data must stay
    // where it is until the write has gone, and the addresses are compared below.
    static const char memo[] = "hello";
    static const char pic[] = "xyz";
    t->setFV((short)0, 1);
    t->setFV((short)1, memo, 5);
    t->setFV((short)3, pic, 3);
    // the engine's answers to a reset never reach the caller
    s.e.on(92, [](const scripted::engineCall& c, void*, void*, unsigned int*, void*, unsigned char*) -> short {
        // Just the reset is answered with 1, a call with neither data nor the end-of-row key
        // number. Items and the end of the row answer 0, because a refusal of those would stop the
        // write.
        return !c.hasData && c.keyNum != BLOB_END_OF_ROW ? 1 : 0;
    });

    for (int round = 0; round < 2; ++round)
    {
        BOOST_TEST_CONTEXT((round == 0 ? "insert" : "update"))
        {
            s.e.clearCalls();
            const unsigned short op = round == 0 ? 2 : 3;
            if (round == 0)
                BOOST_TEST(t->insert() == 1);
            else
                t->update();
            BOOST_TEST(t->stat() == 0);
            // The order matters: the items for memo and pic, the end of the row, then the write
            // that uses them, then the reset that drops them.
            BOOST_TEST(s.e.ops() == (std::vector<unsigned short>{92, 92, 92, op, 92}));
            auto calls = s.e.calls();
            // The logged data is the blob item itself, so its length, field number and handle can
            // be read from it.
            const blob* first = (const blob*)calls[0].data.data();
            BOOST_REQUIRE(calls[0].datalen == sizeof(blob));
            BOOST_TEST(first->dataLength == 5u);
            BOOST_TEST(first->fieldNum == 1);
            BOOST_TEST(resolveBlobHandle(first->data) == (const unsigned char*)memo);
            const blob* second = (const blob*)calls[1].data.data();
            BOOST_TEST(second->dataLength == 3u);
            BOOST_TEST(second->fieldNum == 3); // the field of length 8 is not sent
            BOOST_TEST(resolveBlobHandle(second->data) == (const unsigned char*)pic);
            BOOST_TEST(calls[2].keyNum == BLOB_END_OF_ROW);
            BOOST_TEST(!calls[2].hasData);
            BOOST_TEST(calls[3].datalen == (unsigned)t->tableDef()->recordLen);
            // The reset and the end of the row both come without data; the key number tells them
            // apart.
            BOOST_TEST(!calls[4].hasData);
            BOOST_TEST(calls[4].keyNum == 0);
        }
    }
    // a delete sends no blobs
    s.e.clearCalls();
    t->del();
    BOOST_TEST(s.e.ops() == std::vector<unsigned short>{4});

    // clearing the buffer tells the engine to forget its items
    s.e.clearCalls();
    t->clearBuffer();
    BOOST_TEST(s.e.ops() == std::vector<unsigned short>{92});
    unsigned int size = 0;
    BOOST_TEST(t->getFVbin((short)1, size) == nullptr);

    // bulk inserts: no reset per record, one after the commit
    t->beginBulkInsert(60000);
    // Cleared after the bulk insert has begun, because beginning one sends a reset of its own.
    s.e.clearCalls();
    t->clearBuffer();
    t->setFV((short)1, memo, 5);
    t->insert();
    // There is no operation 2: the record waits in the table for the commit, while its blob data
    // goes ahead at once.
    BOOST_TEST(s.e.ops() == (std::vector<unsigned short>{92, 92, 92}));
    s.e.clearCalls();
    t->commitBulkInsert();
    // Operation 40 carries the collected records, and the reset has to follow it, as the blob data
    // sent ahead is needed until then.
    BOOST_TEST(s.e.ops() == (std::vector<unsigned short>{40, 92}));
    BOOST_TEST(t->stat() == 0);
    t->release();
}

// The engine refuses the blob data of a write (its transaction is gone,
// say): the write is not sent and answers the refusal; in a bulk insert the
// record is not added.
BOOST_AUTO_TEST_CASE(a_refused_blob_item_refuses_its_write)
{
    struct writeCase
    {
        const char* name;
        int write; // 0 insert, 1 update, 2 bulk insert
        bool refuseEndOfRow; // the end of the row, not the item
        std::vector<unsigned short> ops;
    };
    const writeCase cases[] = {
        {"insert", 0, false, {92, 92, 92, 92}},
        {"insert, the end of the row refused", 0, true, {92, 92, 92, 92}},
        {"update", 1, false, {92, 92, 92, 92}},
        {"bulk insert", 2, false, {92, 92, 92}},
    };
    for (const writeCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            tableDb s("server");
            defBlock d;
            blobFields(d);
            schemaTable* t = schemaTable::make(s.db, d);
            // Bulk mode has to be on before the record is filled and inserted, or the insert would
            // be sent alone.
            if (c.write == 2) t->beginBulkInsert(60000);
            t->clearBuffer();
            static const char memo[] = "hello";
            t->setFV((short)0, 1);
            t->setFV((short)1, memo, 5);
            t->setFV((short)3, memo, 3);
            const bool endOfRow = c.refuseEndOfRow;
            s.e.on(92, [endOfRow](const scripted::engineCall& k, void*, void*, unsigned int*, void*,
                                  unsigned char*) -> short {
                const bool isEnd = k.keyNum == BLOB_END_OF_ROW;
                // Refuses either the end of the row or the calls with data. The reset matches
                // neither, so it answers 0 in every case.
                return (endOfRow ? isEnd : k.hasData) ? 3106 : 0;
            });
            s.e.clearCalls();
            // Clears what earlier calls left, so that 3106 can come from this write alone.
            t->setStat(0);
            if (c.write == 1) t->update();
            else BOOST_TEST(t->insert() == 0);
            BOOST_TEST(t->stat() == 3106);
            // None of the lists has a 2 or a 3, so the write itself did not go. Outside a bulk
            // insert the fourth call is the reset that forgets the items sent; in a bulk insert it
            // is left out, since records waiting there may still need theirs.
            BOOST_TEST(s.e.ops() == c.ops, boost::test_tools::per_element());
            if (c.write == 2)
            {
                // Nothing was added: the commit has nothing to send.
                s.e.clearCalls();
                BOOST_TEST(t->commitBulkInsert() == 0);
                BOOST_TEST(s.e.ops() == std::vector<unsigned short>{92});
                // Leaves bulk mode, so that the insert below is sent by itself like the other
                // cases.
                t->abortBulkInsert();
            }
            // The next write goes as before.
            s.e.on(92, [](const scripted::engineCall&, void*, void*, unsigned int*, void*, unsigned char*) -> short {
                return 0;
            });
            s.e.clearCalls();
            // The buffer was not filled again: a refused write must leave the fields and their
            // blob pointers ready for another try.
            BOOST_TEST(t->insert() == 1);
            BOOST_TEST(t->stat() == 0);
            BOOST_TEST(s.e.ops() == (std::vector<unsigned short>{92, 92, 92, 2, 92}));
            t->release();
        }
    }
}

// A bulk insert begun anew tells the engine to forget the blob data sent
// ahead of records that never went.
BOOST_AUTO_TEST_CASE(a_bulk_insert_begins_by_forgetting_blob_data_sent_ahead)
{
    tableDb s("server");
    defBlock d;
    blobFields(d);
    schemaTable* t = schemaTable::make(s.db, d);
    s.e.clearCalls();
    t->beginBulkInsert(60000);
    BOOST_REQUIRE(s.e.ops() == std::vector<unsigned short>{92});
    BOOST_TEST(!s.callsOf(92)[0].hasData);
    // No data and not the end of a row: this is the reset and no blob item.
    BOOST_TEST(s.callsOf(92)[0].keyNum != BLOB_END_OF_ROW);
    t->abortBulkInsert();

    // Without blob fields nothing is sent.
    defBlock plain;
    plain.field("id", ft_integer, 4);
    schemaTable* u = schemaTable::make(s.db, plain);
    s.e.clearCalls();
    u->beginBulkInsert(60000);
    BOOST_TEST(s.e.ops().empty());
    u->abortBulkInsert();
    u->release();
    t->release();
}

/* ----- updates ------------------------------------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(smart_update_skips_an_unchanged_record)
{
    tableDb s;
    defBlock d;
    d.field("id", ft_integer, 4).field("qty", ft_integer, 4);
    schemaTable* t = schemaTable::make(s.db, d);
    t->clearBuffer();
    t->setFV((short)0, 1);
    // Keeps a copy of the record for the next update to compare with.
    t->smartUpdate();
    s.e.clearCalls();
    // A leftover status, set to show that the skipped update reports success itself and does not
    // just leave the status alone.
    t->setStat(3);
    t->update();
    BOOST_TEST(t->stat() == 0);
    BOOST_TEST(s.e.calls().empty());
    // With the copy gone there is nothing to compare, so an unchanged record is sent again.
    t->update(); // the copy was used up
    BOOST_TEST(s.e.ops() == std::vector<unsigned short>{3});
    t->smartUpdate();
    t->setFV((short)1, 2);
    s.e.clearCalls();
    t->update();
    BOOST_TEST(s.e.ops() == std::vector<unsigned short>{3});
    t->release();
}

namespace
{
// id (key 0, unique), qty, a time stamp that the server updates.
void stampFields(defBlock& d, unsigned short keyFlags = 0)
{
    // The offsets are 0, 4 and 8 in a record of 12 bytes; the tests write the stamp straight to
    // byte 8.
    d.field("id", ft_integer, 4).field("qty", ft_integer, 4).field("stamp", ft_mytimestamp, 4);
    d.key({{0, keyFlags}});
}
} // namespace

BOOST_AUTO_TEST_CASE(update_stamps_and_conflict_codes)
{
    struct
    {
        const char* name;
        const char* engine;
        bool check;
        int action; // 0 update, 1 update in key, 2 delete, 3 delete in key
        long long stamp;
        unsigned short op;
    } cases[] = {
        {"update", "local", true, 0, 5, 103},
        {"update without the check", "local", false, 0, 5, 3},
        {"update in key on the server", "server", true, 1, 5, 170},
        {"update in key on the server without the check", "server", false, 1, 5, 70},
        {"delete", "local", true, 2, 5, 104},
        {"delete without a stamp", "local", true, 2, 0, 4},
        {"delete in key on the server", "server", true, 3, 5, 171},
        {"delete in key on the server without a stamp", "server", true, 3, 0, 71},
    };
    for (auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            tableDb s(c.engine);
            defBlock d;
            stampFields(d);
            schemaTable* t = schemaTable::make(s.db, d);
            BOOST_TEST(t->getUpdateStampEnable());
            BOOST_TEST(t->setUpdateConflictCheck(c.check));
            t->clearBuffer();
            t->setFV((short)0, 1);
            // Put in as raw bytes, so the value does not pass through the conversion of the time
            // stamp type.
            memcpy(t->bytes() + 8, le((unsigned long long)c.stamp, 4).data(), 4);
            BOOST_TEST(t->getUpdateStampValue() == c.stamp);
            s.e.clearCalls();
            switch (c.action)
            {
            case 0: t->update(); break;
            case 1: t->update(nstable::changeInKey); break;
            case 2: t->del(); break;
            case 3: t->del(true); break;
            }
            BOOST_TEST(t->stat() == 0);
            auto ops = s.e.ops();
            BOOST_REQUIRE(!ops.empty());
            BOOST_TEST(ops.back() == c.op);
            if (c.op == 171)
            {
                // This delete sends no record: its data is the stamp alone, widened to 8 bytes,
                // for the server to compare.
                BOOST_TEST(sent(s.e.calls().back()) == le(5, 8));
            }
            t->release();
        }
    }
    // 0x44332211 read little-endian; no stamp field: -14
    tableDb s;
    defBlock d;
    stampFields(d);
    schemaTable* t = schemaTable::make(s.db, d);
    t->clearBuffer();
    memcpy(t->bytes() + 8, "\x11\x22\x33\x44", 4);
    BOOST_TEST(t->getUpdateStampValue() == 0x44332211);
    t->release();
    defBlock n;
    n.field("id", ft_integer, 4);
    t = schemaTable::make(s.db, n);
    BOOST_TEST(!t->getUpdateStampEnable());
    BOOST_TEST(t->getUpdateStampValue() == 0);
    // The 0 alone would look like an empty stamp; the status tells that there is no stamp field.
    BOOST_TEST(t->stat() == -14);
    t->release();
}

BOOST_AUTO_TEST_CASE(update_in_key_on_the_local_engine)
{
    tableDb s;
    defBlock d;
    stampFields(d);
    schemaTable* t = schemaTable::make(s.db, d);
    t->setUpdateConflictCheck(true);
    const std::vector<unsigned char> mine = cat({le(1, 4), le(50, 4), le(5, 4)});

    // Read by key: the record still carries the stamp the application saw.
    answerRecord(s.e, 5, cat({le(1, 4), le(10, 4), le(5, 4)}));
    memcpy(t->bytes(), mine.data(), mine.size());
    s.e.clearCalls();
    t->update(nstable::changeInKey);
    BOOST_TEST(t->stat() == 0);
    BOOST_TEST(s.e.ops() == (std::vector<unsigned short>{5, 103}));
    BOOST_TEST(sent(s.callsOf(5)[0]).size() == 12u);
    BOOST_TEST(s.callsOf(5)[0].key == le(1, 4));
    // The read brought qty 10, yet qty 50 is sent: the application's record has to be kept aside
    // during the read and put back before the update.
    BOOST_TEST(sent(s.callsOf(103)[0]) == mine);

    // Changed by another user meanwhile: 80, the buffer holds what was read.
    const std::vector<unsigned char> theirs = cat({le(1, 4), le(11, 4), le(6, 4)});
    answerRecord(s.e, 5, theirs);
    memcpy(t->bytes(), mine.data(), mine.size());
    s.e.clearCalls();
    t->update(nstable::changeInKey);
    // The stored stamp is 6 and the application saw 5, so the update stops after the read. The
    // buffer is left with the other user's record, from which the caller can start again.
    BOOST_TEST(t->stat() == 80);
    BOOST_TEST(s.e.ops() == std::vector<unsigned short>{5});
    BOOST_TEST(std::vector<unsigned char>(t->bytes(), t->bytes() + 12) == theirs);

    // The record is gone: its status, no update.
    answerRecord(s.e, 5, {}, 4);
    s.e.clearCalls();
    t->update(nstable::changeInKey);
    BOOST_TEST(t->stat() == 4);
    BOOST_TEST(s.e.ops() == std::vector<unsigned short>{5});
    t->release();

    // a key that allows duplicates
    defBlock dup;
    // A key value that several records may share does not name one record, so the update ends with
    // status 6 before any call is made.
    stampFields(dup, SEG_DUPLICATES);
    t = schemaTable::make(s.db, dup);
    s.e.clearCalls();
    t->update(nstable::changeInKey);
    BOOST_TEST(t->stat() == 6);
    BOOST_TEST(s.e.calls().empty());
    t->release();
}

namespace
{
// True means that the delete is refused; the table then answers -33 and sends nothing.
bool refuseDelete(database*, table*, bool) { return true; }
} // namespace

BOOST_AUTO_TEST_CASE(the_database_may_refuse_a_delete)
{
    tableDb s;
    defBlock d;
    d.field("id", ft_integer, 4);
    schemaTable* t = schemaTable::make(s.db, d);
    s.db->setOnDeleteRecord(refuseDelete);
    s.e.clearCalls();
    t->del();
    BOOST_TEST(t->stat() == -33);
    BOOST_TEST(s.e.calls().empty());
    s.db->setOnDeleteRecord(nullptr);
    t->del();
    BOOST_TEST(s.e.ops() == std::vector<unsigned short>{4});
    t->release();
}

/* ----- key values and key specifications ----------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(key_images_by_segment_type)
{
    tableDb s("server");
    defBlock d;
    // In null mode the record starts with one null byte, so id lies at 1, code at 5 and name at
    // 13.
    d.field("id", ft_integer, 4).field("code", ft_string, 8).field("name", ft_myvarchar, 21);
    d.field("opt", ft_integer, 4, true);
    d.key({{0, 0}}).key({{1, 0}}).key({{2, 0}}).key({{3, 0}}).key({{3, SEG_NULLVALUE}});
    d.key({{0, 0}, {1, 0}, {2, 0}});
    schemaTable* t = schemaTable::make(s.db, d, true);
    t->clearBuffer(clearNull);
    t->setFV((short)0, 1234);
    t->setFV((short)1, _T("ab"));
    t->setFV((short)2, _T("0123456789"));
    t->setFVNull((short)3, true);

    const std::vector<unsigned char> code(t->bytes() + 1 + 4, t->bytes() + 1 + 12);
    BOOST_TEST(code[0] == 'a');
    // In a key, varying text has a two-byte length and then its full room: 2 + 10 + 10 = 22 bytes,
    // although the record field has one length byte and takes 21.
    const std::vector<unsigned char> name =
        cat({le(10, 2), text("0123456789"), std::vector<unsigned char>(10, 0)});
    struct
    {
        const char* name;
        char key;
        int segments;
        std::vector<unsigned char> image;
    } cases[] = {
        {"integer", 0, 0, le(1234, 4)},
        {"string", 1, 0, code},
        {"varying text", 2, 0, name},
        {"null in a nullable key", 3, 0, {1, 0, 0, 0, 0}},
        {"a segment with its own null value", 4, 0, {0, 0, 0, 0, 0}},
        {"first two segments", 5, 2, cat({le(1234, 4), code})},
        {"all segments", 5, 0, cat({le(1234, 4), code, name})},
    };
    for (auto& c : cases)
    {
        BOOST_TEST_CONTEXT(c.name)
        {
            // A nullable segment is led by one indicator byte. For key 3 it is 1 and the value
            // zero; the SEG_NULLVALUE flag of key 4 turns it to 0, although the field is null in
            // both cases.
            t->setKeyNum(c.key);
            unsigned char out[64];
            // The filling marks the bytes not written, so that the check on out[n] below catches
            // an image longer than the returned length.
            memset(out, 0xEE, sizeof(out));
            unsigned short n = t->writeKeyDataTo(out, c.segments);
            BOOST_TEST(std::vector<unsigned char>(out, out + n) == c.image);
            BOOST_TEST(out[n] == 0xEE);
        }
    }
    t->setKeyNum(0);
    BOOST_TEST(t->writeKeyData() == 4);
    BOOST_TEST(std::vector<unsigned char>(t->key(), t->key() + 4) == le(1234, 4));
    t->setKeyNum(-1);
    // Key number -1 stands for no key, so there is nothing to write.
    BOOST_TEST(t->writeKeyData() == 0);
    // a segment that would pass the room is not written
    t->setKeyNum(5);
    // The segments take 4, 8 and 22 bytes. Two of them make 12; the third would reach 34 and pass
    // the room of 20, so it is left out whole and not cut.
    BOOST_TEST(t->writeKeyDataTo(t->key(), 0, 20) == 12);
    t->release();

    // on the local engine a key holds no null indicators
    tableDb l;
    defBlock ld;
    ld.field("opt", ft_integer, 4, true).key({{0, 0}});
    t = schemaTable::make(l.db, ld);
    t->clearBuffer();
    t->setFV((short)0, 3);
    // Four bytes and not five: the field is nullable, but no indicator is written here.
    BOOST_TEST(t->writeKeyData() == 4);
    t->release();
}

BOOST_AUTO_TEST_CASE(key_numbers_from_the_key_definitions)
{
    tableDb s;
    defBlock d;
    d.field("a", ft_integer, 4).field("b", ft_integer, 2);
    d.key({{0, 0}}, 5).key({{1, 0}}, 2);
    // With this flag a key is found by its manual number and not by its place. 5 is the first key,
    // with the four-byte field, and 2 the second, with the two-byte field.
    d.head().fileFlags = TD_FILE_KEYNUMS;
    schemaTable* t = schemaTable::make(s.db, d);
    t->clearBuffer();
    t->setFV((short)0, 1);
    t->setFV((short)1, 2);
    t->setKeyNum(5);
    BOOST_TEST(t->writeKeyData() == 4);
    t->setKeyNum(2);
    BOOST_TEST(t->writeKeyData() == 2);
    t->release();
}

BOOST_AUTO_TEST_CASE(index_specifications)
{
    tableDb s;
    defBlock d;
    d.field("a", ft_integer, 4).field("b", ft_string, 6).field("c", ft_integer, 2);
    d.fd(0).nullValue = 0x20;
    d.key({{2, 0}}).key({{0, SEG_NULLVALUE}, {1, SEG_DUPLICATES}});
    schemaTable* t = schemaTable::make(s.db, d);
    t->setKeyNum(1);
    keySpec spec[2];
    t->getKeySpec(spec, true);
    // Positions in a specification count from 1, so the field at offset 0 gets 1 and the one at
    // offset 4 gets 5.
    BOOST_TEST(spec[0].keyPos == 1);
    BOOST_TEST(spec[0].keyLen == 4);
    BOOST_TEST(spec[0].keyFlag == SEG_NULLVALUE);
    BOOST_TEST(spec[0].keyType == ft_integer);
    BOOST_TEST(spec[0].nullValue == 0x20);
    BOOST_TEST(spec[0].keyNo == 1);
    BOOST_TEST(spec[1].keyPos == 5);
    BOOST_TEST(spec[1].keyLen == 6);
    BOOST_TEST(spec[1].nullValue == 0);

    s.e.clearCalls();
    t->createIndex();
    auto c = s.callsOf(31);
    BOOST_REQUIRE(c.size() == 1u);
    // Two segments of 16 bytes each.
    BOOST_TEST(c[0].datalen == 32u);
    BOOST_TEST(c[0].keyNum == 1);
    t->getKeySpec(spec, false);
    BOOST_TEST(sent(c[0]) == std::vector<unsigned char>((unsigned char*)spec, (unsigned char*)spec + 32));
    // The specification was sent as the call's data, but the record buffer must be the table's
    // data again afterwards.
    BOOST_TEST(t->data() == (void*)t->bytes());
    t->release();

    // on the server the definition itself
    tableDb v("server");
    t = schemaTable::make(v.db, d);
    v.e.clearCalls();
    const unsigned int datalen = t->datalen();
    t->createIndex();
    c = v.callsOf(31);
    BOOST_REQUIRE(c.size() == 1u);
    BOOST_TEST(c[0].datalen == t->tableDef()->size());
    BOOST_TEST(memcmp(c[0].data.data(), t->tableDef(), TABLEDEF_SIZE) == 0);
    // The definition went out in place of the record; the data length of the record has to be
    // restored after it.
    BOOST_TEST(t->datalen() == datalen);
    BOOST_TEST(t->isUniqeKey(0));
    // Key 1 counts as unique although its second segment has SEG_DUPLICATES. Numbers outside the
    // two keys, 2 and -1, answer false.
    BOOST_TEST(t->isUniqeKey(1));
    BOOST_TEST(!t->isUniqeKey(2));
    BOOST_TEST(!t->isUniqeKey(-1));
    t->release();
}

/* ----- descriptions and hashes ---------------------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(key_value_descriptions)
{
    tableDb s;
    defBlock d("items");
    d.field("id", ft_integer, 4).field("name", ft_zstring, 10).key({{0, 0}}).key({{1, 0}});
    schemaTable* t = schemaTable::make(s.db, d);
    t->clearBuffer();
    t->setFV((short)0, 7);
    t->setFV((short)1, _T("ab"));
    _TCHAR out[256];

    // Status 5 reports a duplicate, which may be in any key, so each key is listed under its own
    // heading; with status 0 the current key's fields are enough.
    t->setStat(5);
    t->keyValueDescription(out, 256);
    BOOST_TEST(str(out) == "table:items\nstat:5\n[key0]\nid = 7\n[key1]\nname = ab\n");
    t->setStat(0);
    t->setKeyNum(1);
    t->keyValueDescription(out, 256);
    BOOST_TEST(str(out) == "table:items\nstat:0\nname = ab\n");
    // the current record is a null row: its key values, and status 4
    t->fields().setInvalidFlags(3);
    t->keyValueDescription(out, 256);
    BOOST_TEST(str(out) == "table:items\nstat:4\nname = ab\n");
    BOOST_TEST(t->fields().invalidFlags() == 3u);
    t->fields().setInvalidFlags(0);
    t->setStat(84);
    t->keyValueDescription(out, 256);
    BOOST_TEST(str(out) == "table:items\nstat:84\n");
    t->keyValueDescription(out, 8);
    // The size counts the terminator, so 8 leaves room for seven characters.
    BOOST_TEST(str(out) == "table:i");
    t->release();
}

BOOST_AUTO_TEST_CASE(record_hashes)
{
    tableDb s;
    defBlock d;
    d.field("s", ft_string, 3);
    schemaTable* t = schemaTable::make(s.db, d);
    memcpy(t->bytes(), "abc", 3);
    // The bytes were put in by hand and not read, so the data length has to be set by hand too.
    t->setDatalen(3);
    BOOST_TEST(t->getRecordHash() == 117u);
    t->release();
    // the null bytes count in the data length, the hash covers the fields
    tableDb v("server");
    defBlock n;
    n.field("s", ft_string, 3, true);
    t = schemaTable::make(v.db, n, true);
    // One null byte, then the same three characters. The hash must equal the one above, so the
    // null byte is left out of it.
    memcpy(t->bytes(), "\0abc", 4);
    t->setDatalen(4);
    BOOST_TEST(t->getRecordHash() == 117u);
    t->release();
    defBlock none;
    t = new schemaTable(s.db);
    t->init(none.slot(), 1, false, false);
    t->getRecordHash();
    BOOST_TEST(t->stat() == -14);
    t->release();
}

/* ----- bookmarks and counts --------------------------------------------------------------------------------- */

BOOST_AUTO_TEST_CASE(the_bookmark_buffer)
{
    tableDb s;
    defBlock d;
    d.field("id", ft_integer, 4);
    schemaTable* t = schemaTable::make(s.db, d);
    BOOST_REQUIRE(t->bookmarkLen() == 4);
    auto entries = [](std::initializer_list<unsigned int> marks) {
        std::vector<unsigned char> r;
        for (unsigned int m : marks)
        {
            // An entry has 6 bytes: two ahead of the bookmark, then the bookmark itself in
            // bookmarkLen() = 4 bytes.
            auto e = cat({le(0, 2), le(m, 4)});
            r.insert(r.end(), e.begin(), e.end());
        }
        return r;
    };
    // Another thread may use the buffer while the owner works: its calls
    // answer through their results and leave the owner's status as it is.
    t->setStat(9);
    auto a = entries({10, 11, 12});
    BOOST_TEST(t->insertBookmarks(0, a.data(), 3) == 0);
    auto b = entries({20, 21});
    // Inserting at 2 writes over what is there: 10, 11, 12 becomes 10, 11, 20, 21, so the count is
    // 4 and not 5.
    BOOST_TEST(t->insertBookmarks(2, b.data(), 2) == 0);
    BOOST_TEST(t->bookmarksCount() == 4u);
    const BOOKMARK third = t->bookmarks(2);
    BOOST_TEST(std::vector<unsigned char>(third.val, third.val + 4) == le(20, 4));
    BOOST_TEST(!t->bookmarks(1).isEmpty());
    BOOST_TEST(t->bookmarks(4).isEmpty());
    BOOST_TEST(t->stat() == 9);

    s.e.clearCalls();
    t->moveBookmarks(9);
    // Index 9 lies past the four entries: the table answers 43 itself and does not ask the engine.
    BOOST_TEST(t->stat() == 43);
    BOOST_TEST(s.e.calls().empty());
    t->moveBookmarks(1);
    auto c = s.callsOf(23);
    BOOST_REQUIRE(c.size() == 1u);
    BOOST_TEST(std::vector<unsigned char>(c[0].data.begin(), c[0].data.begin() + 4) == le(11, 4));

    // past the first 40960 bytes
    std::vector<unsigned char> many(6 * 10000, 1);
    BOOST_TEST(t->insertBookmarks(0, many.data(), 10000) == 0);
    BOOST_TEST(t->bookmarksCount() == 10000u);
    BOOST_TEST(!t->bookmarks(9999).isEmpty());
    // installing a query empties it
    t->setQuery(nullptr);
    BOOST_TEST(t->bookmarksCount() == 0u);
    t->release();
}

BOOST_AUTO_TEST_CASE(counts_end_without_an_end_of_file)
{
    tableDb s;
    defBlock d;
    d.field("id", ft_integer, 4);
    schemaTable* t = schemaTable::make(s.db, d);
    s.e.on(15, [](const scripted::engineCall&, void*, void* data, unsigned int*, void*,
                  unsigned char*) -> short {
        // The number of records is taken from the four bytes at offset 6 of the answer to
        // operation 15.
        storeLE((unsigned char*)data + 6, 4, 42);
        return 0;
    });
    BOOST_TEST(t->recordCount() == 42u);
    s.e.answer(15, {}, 9);
    s.e.on(15, nullptr);
    BOOST_TEST(t->recordCount() == 0u);
    // Status 9 in a count means that there is nothing to count, so the result is 0 and the status
    // is cleared.
    BOOST_TEST(t->stat() == 0);
    t->release();
}

BOOST_AUTO_TEST_CASE(a_bookmark_read_that_grows_the_buffer_keeps_it_the_tables)
{
    tableDb s;
    defBlock d;
    d.field("id", ft_integer, 4).field("name", ft_string, 4);
    schemaTable* t = schemaTable::make(s.db, d);
    // The first call answers 22, the buffer being too short, and the next one 0, so the read
    // succeeds after growing the buffer.
    s.e.answer(23, {22}, 0);
    BOOKMARK bm = {{1, 0, 0, 0}, 0};
    t->seekByBookmark(bm);
    BOOST_TEST(t->stat() == 0);
    // Twice the record's 4 + 4 = 8 bytes.
    BOOST_TEST(t->buflen() == 16u);
    // the moved block is the record buffer now: cleared, written, freed once
    t->clearBuffer();
    BOOST_TEST(t->dataBufferLen() == 16u);
    t->setFV((short)0, 5);
    BOOST_TEST(t->getFV64((short)0) == 5);
    // 10 bytes fit in the 16 there are, so the same block must come back.
    BOOST_TEST(t->reallocDataBuffer(10) == t->data());
    t->release();
}
