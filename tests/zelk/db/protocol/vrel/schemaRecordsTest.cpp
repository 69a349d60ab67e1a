/*
 * Pins the byte layout and the behaviour of the table, field and key records of a stored schema.
 * Most cases build records in memory, change them through setters or direct writes, and compare
 * what the getters return with literal values. Cases that need the field and key arrays behind a
 * header take them from schemaBlock, because the accessors find those arrays by position after the
 * header. The cases share no state, so they can run in any order. Many expectations are raw
 * numbers on purpose: a change in a stored bit or offset must fail here.
 */
#include "schemaBlock.h"

#include <zelk/db/protocol/vrel/dateTime.h>
#include <zelk/db/protocol/vrel/schemaRecords.h>
#include <zelk/rtl/codePage.h>
#include <zelk/rtl/platform.h>

#include "../../../../support/testSupport.h"

#include <boost/test/unit_test.hpp>

#include <cstring>
#include <functional>
#include <string>

using namespace zelk::db::protocol::vrel;
using testsupport::schemaBlock;
using testsupport::T;
using testsupport::U8;

namespace
{

// Writes the low width bytes of v into b at off, lowest byte first. It never grows the vector, so
// the caller must size b beforehand; bits of v above the width are dropped.
void putLE(std::vector<char>& b, size_t off, unsigned long long v, int width)
{
    // With v = 0x1234 and width 2, i = 0 stores 0x34 and i = 1 stores 0x12.
    for (int i = 0; i < width; ++i) b[off + i] = (char)(v >> (8 * i));
}

} // namespace

BOOST_AUTO_TEST_SUITE(schema_records)

// A schema record written byte by byte at the documented offsets reads back
// through the records; the arrays are found from the block.
BOOST_AUTO_TEST_CASE(stored_record_offsets)
{
    // The header takes 388 bytes, a field 124 and a key 26, so the fields start at 388 and 512,
    // the key at 636, and the block ends at 662. The sizes are written as literals, so a changed
    // record size cannot move the expectation along with it.
    const size_t F0 = 388, F1 = 388 + 124, K0 = 388 + 2 * 124;
    std::vector<char> b(K0 + 26);
    putLE(b, 0, 0x1234, 2);
    putLE(b, 2, 4096, 2);
    putLE(b, 4, 7, 2);
    putLE(b, 6, 2, 2);
    putLE(b, 8, 1, 1);
    memcpy(&b[9], "file.dat", 8);
    memcpy(&b[275], "orders", 6);
    putLE(b, 309, 22, 1);
    // 0xfffe is -2 in 16 bits, which shows that the member is read as signed.
    putLE(b, 317, 0xfffe, 2);
    putLE(b, 327, 0x401, 2);
    putLE(b, 329, 3, 1);
    putLE(b, 332, 0x0c00, 2);
    putLE(b, 336, 300, 2);
    putLE(b, 342, 302, 2);
    putLE(b, 344, 0x01020304, 4);
    putLE(b, 350, 932, 4);
    putLE(b, 354, 1, 1);
    putLE(b, 355, 0xa0b0c0d0, 4);
    putLE(b, 380, 0xdeadbeef, 4); // a stale pointer from another process
    putLE(b, 384, 0xdeadbeef, 4);
    memcpy(&b[F0], "id", 2);
    putLE(b, F0 + 64, ft_integer, 1);
    putLE(b, F0 + 65, 4, 2);
    putLE(b, F0 + 100, 0, 2);
    memcpy(&b[F1], "name", 4);
    putLE(b, F1 + 64, ft_myvarchar, 1);
    putLE(b, F1 + 65, 301, 2);
    putLE(b, F1 + 67, 2, 1);
    putLE(b, F1 + 87, 0x41, 1);
    putLE(b, F1 + 100, 4, 2);
    putLE(b, F1 + 106, 17, 2);
    putLE(b, F1 + 111, 1, 1);
    putLE(b, F1 + 115, 40, 2);
    putLE(b, F1 + 117, 38, 1);
    putLE(b, F1 + 118, 932, 2);
    // Pad options 5 is 1 (saved) plus 4 (trim). The bit for using the pad character, 2, is left
    // out, so the three getters below must give yes, yes and no.
    putLE(b, F1 + 120, 5, 1);
    putLE(b, F1 + 121, 3, 1);
    putLE(b, F1 + 122, 0x8001, 2);
    putLE(b, K0, 2, 1);
    putLE(b, K0 + 1, 1, 1);
    putLE(b, K0 + 2, 0x0203, 2);
    putLE(b, K0 + 4, 0, 1);
    putLE(b, K0 + 5, 0x0001, 2);
    putLE(b, K0 + 25, 9, 1);

    // The record is laid straight over the bytes without a constructor call, since a constructor
    // would overwrite them with defaults. The vector must not be resized while td, fds or k are in
    // use.
    const tabledef& td = *(const tabledef*)b.data();
    BOOST_TEST(td.id == 0x1234);
    BOOST_TEST(td.pageSize == 4096);
    BOOST_TEST(td.preAlloc == 7);
    BOOST_TEST(td.fieldCount == 2);
    BOOST_TEST(td.keyCount == 1);
    BOOST_TEST(std::string(td.fileNameA()) == "file.dat");
    BOOST_TEST(std::string(td.tableNameA()) == "orders");
    BOOST_TEST(td.charsetIdx == 22);
    // The unary plus makes a temporary copy. This member sits at the odd offset 317, and
    // BOOST_TEST takes its operand by reference, which cannot bind to a misaligned member of a
    // packed record. The other checks with a plus need it for the same reason.
    BOOST_TEST(+td.stampFieldNum == -2);
    BOOST_TEST(+td.fileFlags == 0x401);
    BOOST_TEST(td.primaryKeyNum == 3);
    BOOST_TEST(td.optionFlags == 0x0c00);
    BOOST_TEST(td.recordlen() == 300);
    BOOST_TEST(td.fixedRecordLen == 302);
    BOOST_TEST(td.autoIncSpace == 0x01020304u);
    BOOST_TEST(+td.schemaCodePage == 932u);
    BOOST_TEST(td.formatFlag == 1);
    BOOST_TEST(+td.userLong == 0xa0b0c0d0u);
    // The size follows from the counts: 388 + 2 * 124 + 1 * 26 = 662.
    BOOST_TEST(td.size() == K0 + 26);

    const fielddef* fds = td.fieldDefs();
    // The array must be found at 388 although the pointer slots at 380 and 384 still hold
    // 0xdeadbeef; following a slot would lead outside the block.
    BOOST_TEST((const char*)fds == b.data() + F0);
    BOOST_TEST(std::string(fds[0].nameA()) == "id");
    BOOST_TEST(fds[0].type == ft_integer);
    BOOST_TEST(+fds[0].len == 4);
    const fielddef& f = fds[1];
    BOOST_TEST(std::string(f.nameA()) == "name");
    BOOST_TEST(f.type == ft_myvarchar);
    BOOST_TEST(+f.len == 301);
    BOOST_TEST(f.decimals == 2);
    BOOST_TEST(f.defaultBytes[0] == 'A');
    BOOST_TEST(f.pos == 4);
    BOOST_TEST(f.ddfFieldId == 17);
    BOOST_TEST(f.nullValue == 1);
    BOOST_TEST(f.maxKeylen() == 40u);
    BOOST_TEST(f.charsetIndex() == 38);
    BOOST_TEST(f.schemaCodePage == 932);
    BOOST_TEST(f.isPadCharOptionSaved());
    BOOST_TEST(f.isTrimPadChar());
    BOOST_TEST(!f.isUsePadChar());
    BOOST_TEST(f.isNullable());
    BOOST_TEST(f.isDefaultNull());

    const keydef& k = td.keyDefs()[0];
    BOOST_TEST((const char*)&k == b.data() + K0);
    BOOST_TEST(k.segCount == 2);
    BOOST_TEST(k.segments[0].fieldNum == 1);
    BOOST_TEST(k.segments[0].flags == 0x0203);
    BOOST_TEST(k.flags() == 0x0203);
    BOOST_TEST(+k.segments[1].flags == 0x0001);
    BOOST_TEST(k.manualKeyNum == 9);

    // Recording the array offsets replaces whatever the slots held.
    tabledef& w = *(tabledef*)b.data();
    // These slots take offsets from the start of the block, 388 and 636, not addresses, so the
    // values stay valid when the block is copied elsewhere.
    w.setFielddefsPtr();
    w.setKeydefsPtr();
    BOOST_TEST(w.fieldDefsPtr == 388u);
    BOOST_TEST(w.keyDefsPtr == K0);
}

BOOST_AUTO_TEST_CASE(new_header_defaults)
{
    tabledef td;
    BOOST_TEST(td.pageSize == 2048);
    BOOST_TEST(+td.schemaCodePage == 65001u);
    BOOST_TEST(td.formatFlag == 1);
    BOOST_TEST(td.targetIsMariaDB == 1);
    BOOST_TEST(+td.stampFieldNum == -1);
    BOOST_TEST(td.primaryKeyNum == 255);
    BOOST_TEST(td.parentKeyNum == 255);
    BOOST_TEST(td.replicaKeyNum == 255);
    // Everything else is zero.
    tabledef expect;
    // Wipes what the constructor has set, so that the eight members assigned below are the only
    // nonzero ones. The memcmp then covers every byte of the header, and a new member with a
    // nonzero default must be added here as well.
    memset((void*)&expect, 0, sizeof(expect));
    expect.pageSize = 2048;
    expect.schemaCodePage = 65001;
    expect.formatFlag = 1;
    expect.targetIsMariaDB = 1;
    expect.stampFieldNum = -1;
    expect.primaryKeyNum = expect.parentKeyNum = expect.replicaKeyNum = 255;
    BOOST_TEST(memcmp(&td, &expect, sizeof(td)) == 0);

    // One changed member is enough to show that cleanup() brings back the constructed state,
    // nonzero defaults included, and not just zeros.
    td.id = 5;
    td.cleanup();
    BOOST_TEST(memcmp(&td, &expect, sizeof(td)) == 0);
}

// Converts a field from the older record layout and checks that name, type, length, position and
// attributes arrive in the current one.
BOOST_AUTO_TEST_CASE(old_field_layout)
{
    fielddefOld old;
    memset((void*)&old, 0, sizeof(old));
    // Copies exactly 20 characters and no terminator; the converted name must still end right
    // after them.
    memcpy(old.nameText, "twenty_byte_name_xyz", 20);
    old.type = ft_myvarchar;
    old.len = 33;
    old.pos = 12;
    // Sets the highest and the lowest bit, so a conversion that narrowed the 16-bit flags would be
    // noticed.
    old.attrFlags = 0x8001;
    fielddef fd;
    convertOldFieldLayout(old, fd);
    BOOST_TEST(std::string(fd.nameA()) == "twenty_byte_name_xyz");
    BOOST_TEST(fd.type == ft_myvarchar);
    BOOST_TEST(+fd.len == 33);
    BOOST_TEST(fd.pos == 12);
    BOOST_TEST(fd.attrFlags == 0x8001);
}

BOOST_AUTO_TEST_CASE(names_in_code_pages)
{
    schemaBlock b(2, 0);
    tabledef& td = b.td();

    // Wide names become schema code page bytes and back.
    b.fd(0).schemaCodePage = 65001;
    // The field's code page has to be set before the name, because setName() encodes into it and
    // name() decodes from it.
    b.fd(0).setName(T("\xe6\xb3\xa8\xe6\x96\x87").c_str());     // 注文
    BOOST_TEST(std::string(b.fd(0).nameA()) == "\xe6\xb3\xa8\xe6\x96\x87");
    BOOST_TEST(U8(b.fd(0).name()) == "\xe6\xb3\xa8\xe6\x96\x87");
    BOOST_TEST(td.fieldNumByName(T("\xe6\xb3\xa8\xe6\x96\x87").c_str()) == 0);
    BOOST_TEST(td.fieldNumByName(T("missing").c_str()) == -1);

    // A name too long for 64 bytes is cut on a character boundary.
    std::string longName;
    for (int i = 0; i < 30; ++i) longName += "\xe6\xb3\xa8"; // 90 bytes
    b.fd(1).schemaCodePage = 65001;
    b.fd(1).setName(T(longName.c_str()).c_str());
    // One of the 64 bytes goes to the terminator. The remaining 63 hold 21 characters of 3 bytes
    // each, so 9 of the 30 characters are lost.
    BOOST_TEST(strlen(b.fd(1).nameA()) == 63u);                   // 21 characters
    BOOST_TEST(U8(b.fd(1).name()) == longName.substr(0, 63));

    // Changing the code page does not by itself re-encode a stored name, so the name is set again.
    // The character that took 3 bytes in UTF-8 now takes 2.
    b.fd(1).schemaCodePage = 932;
    b.fd(1).setName(T("\xe6\xb3\xa8").c_str());
    BOOST_TEST(std::string(b.fd(1).nameA()) == "\x92\x8d");        // cp932 bytes
    BOOST_TEST(U8(b.fd(1).name()) == "\xe6\xb3\xa8");

    // Narrow setters copy and truncate.
    td.setTableNameA("0123456789012345678901234567890123456789");
    // 40 characters go in and 31 stay, which leaves room for the terminator in 32 bytes.
    BOOST_TEST(strlen(td.tableNameA()) == 31u);
    std::string longFile(300, 'x');
    td.setFileName(T(longFile.c_str()).c_str());
    // The file name starts at offset 9 and the table name at 275, which gives 266 bytes: 265
    // characters and the terminator. A longer copy would run into the table name.
    BOOST_TEST(strlen(td.fileNameA()) == 265u);
    BOOST_TEST(U8(td.fileName()) == std::string(265, 'x'));

    // The chain character.
    b.fd(0).setChainChar(T("#").c_str());
    BOOST_TEST(U8(b.fd(0).chainChar()) == "#");
}

BOOST_AUTO_TEST_CASE(convert_to_utf8_schema)
{
    schemaBlock b(1, 0);
    tabledef& td = b.td();
    // Only the header is marked as 932 by this test. The narrow setters then store the bytes as
    // given, and convertToUtf8Schema() has to re-encode the table, file and field names and switch
    // the header's code page along with them.
    td.schemaCodePage = 932;
    td.setTableNameA("\x92\x8d\x95\xb6");   // 注文
    td.setFileNameA("\x92\x8d.dat");
    b.fd(0).setNameA("\x92\x8d");
    td.convertToUtf8Schema();
    BOOST_TEST(+td.schemaCodePage == 65001u);
    BOOST_TEST(std::string(td.tableNameA()) == "\xe6\xb3\xa8\xe6\x96\x87");
    BOOST_TEST(std::string(td.fileNameA()) == "\xe6\xb3\xa8.dat");
    BOOST_TEST(std::string(b.fd(0).nameA()) == "\xe6\xb3\xa8");
}

// Covers settings whose result depends on the field type or on another flag: the character set,
// nullability and the on-update mark.
BOOST_AUTO_TEST_CASE(charset_and_options)
{
    fielddef fd;
    fd.type = ft_mywchar;
    // For ft_mywchar a request for 8 reads back as 33, while ft_string below keeps the 8 it was
    // given.
    fd.setCharsetIndex(8);
    BOOST_TEST(fd.charsetIndex() == 33);
    fd.type = ft_string;
    fd.setCharsetIndex(8);
    BOOST_TEST(fd.charsetIndex() == 8);
    BOOST_TEST(fd.codePage() == 20107u);
    // Index 41 has no code page, and codePage() reports that as 0.
    fd.setCharsetIndex(41);
    BOOST_TEST(fd.codePage() == 0u);

    fd.setNullable(true, true);
    BOOST_TEST(fd.isNullable());
    BOOST_TEST(fd.isDefaultNull());
    fd.setNullable(true, false);
    BOOST_TEST(!fd.isDefaultNull());
    // Sets the flag by hand so that its removal can be seen: a field that cannot be null must not
    // keep null as its default.
    fd.attrFlags |= FD_ATTR_DEFAULT_NULL;
    fd.setNullable(false);
    BOOST_TEST(!fd.isNullable());
    BOOST_TEST(!fd.isDefaultNull());

    fd.type = ft_mytimestamp;
    fd.setTimeStampOnUpdate(true);
    BOOST_TEST(fd.isTimeStampOnUpdate());
    // The on-update mark lives in the last of the eight default bytes. Setters for time stamp
    // defaults must therefore leave that byte alone.
    BOOST_TEST(fd.defaultBytes[7] == 1);
    // The byte is still 1 after the type change, yet the getter answers no, because the mark
    // counts only for types that support it.
    fd.type = ft_integer;
    BOOST_TEST(!fd.isTimeStampOnUpdate());
}

BOOST_AUTO_TEST_CASE(pad_char_settings)
{
    struct row
    {
        unsigned char type;
        bool usePad, trim;
        unsigned char explicitSet; // setPadCharSettings
        unsigned char fromNothing; // setPadCharDefaultSettings on 0
    };
    // The bits are 1 for saved, 2 for use and 4 for trim. ft_string with both wishes gives 1 + 2 +
    // 4 = 7. The fixed MySQL types get the 2 even when usePad is false, so ft_mychar ends at 3.
    // ft_myvarchar keeps only the saved bit. Defaults never add the 1, hence 6 or 0.
    const row rows[] = {
        {ft_string, true, true, 7, 6},   {ft_string, false, false, 1, 6},
        {ft_wstring, true, false, 3, 6}, {ft_mychar, false, false, 3, 6},
        {ft_mywchar, false, true, 7, 6}, {ft_myvarchar, true, true, 1, 0},
    };
    for (const row& r : rows)
    {
        BOOST_TEST_CONTEXT("type " << (int)r.type)
        {
            fielddef fd;
            fd.type = r.type;
            fd.setPadCharSettings(r.usePad, r.trim);
            BOOST_TEST(fd.padCharOptions == r.explicitSet);
            // Needs a new field: fd already carries the saved bit, and with that bit set the
            // defaults would keep the earlier choice.
            fielddef fresh;
            fresh.type = r.type;
            fresh.setPadCharDefaultSettings();
            BOOST_TEST(fresh.padCharOptions == r.fromNothing);
        }
    }
    // Saved options keep their choice; fixed MySQL chars always pad.
    fielddef fd;
    fd.type = ft_mychar;
    fd.padCharOptions = FD_PAD_SAVED;
    fd.setPadCharDefaultSettings();
    BOOST_TEST(fd.padCharOptions == (FD_PAD_SAVED | FD_PAD_USE));
    fd.type = ft_string;
    fd.padCharOptions = FD_PAD_SAVED;
    fd.setPadCharDefaultSettings();
    BOOST_TEST(fd.padCharOptions == FD_PAD_SAVED);
}

BOOST_AUTO_TEST_CASE(decimal_digits)
{
    fielddef fd;
    fd.type = ft_mydecimal;
    // MySQL packs 9 digits into 4 bytes and uses fewer bytes for a remainder. Of 10 digits with 2
    // decimals, 8 are integer digits and take 4 bytes, and the 2 decimals take 1, so the length is
    // 5.
    fd.setDecimalDigits(10, 2);
    BOOST_TEST(+fd.len == 5);
    BOOST_TEST(fd.decimalDigits == 10);
    BOOST_TEST(fd.decimals == 2);
    fd.setDecimalDigits(65, 30); // 35 integer digits: 4*3 + 4*3 + t[8] + t[3]
    // 35 integer digits are three groups of 9 and 8 left over, 12 + 4 bytes; 30 decimals are three
    // groups and 3 left over, 12 + 2 bytes. That makes 30 bytes.
    BOOST_TEST(+fd.len == 4 * 3 + 4 * 3 + 4 + 2);
    fielddef other;
    other.type = ft_decimal;
    other.len = 7;
    // For ft_decimal the call changes nothing: the length stays 7 and the decimals stay 0.
    other.setDecimalDigits(10, 2);
    BOOST_TEST(+other.len == 7);
    BOOST_TEST(other.decimals == 0);
}

BOOST_AUTO_TEST_CASE(default_values)
{
    char buf[64];
    fielddef fd;
    fd.type = ft_string;
    // Starts with null as the default, to show that storing a real default clears this flag.
    fd.attrFlags = FD_ATTR_DEFAULT_NULL;
    // Of the ten characters the first seven are kept; the eighth default byte is not used for
    // text.
    fd.setDefaultValue("qrstuvwxyz");
    BOOST_TEST(std::string(fd.defaultValue_strA(buf, sizeof(buf))) == "qrstuvw");
    BOOST_TEST(!fd.isDefaultNull());
    BOOST_TEST(U8(fd.defaultValue_str()) == "qrstuvw");

    fd.type = ft_mytimestamp;
    fd.len = 4;
    // Removes the text left by the string case, so the checks below see only what the numeric
    // setter stores.
    memset(fd.defaultBytes, 0, 8);
    fd.setDefaultValue(1.0);
    BOOST_TEST(std::string(fd.defaultValue_strA(buf, sizeof(buf))) == "1");
    BOOST_TEST(fd.defaultValue64() == 1);

    struct row
    {
        unsigned char type;
        const char* in;
        const char* out;
        long long asInt;
    };
    // The last column is the same default read as a signed 64-bit number. The largest unsigned
    // value has all 64 bits set and so reads as -1; 2.5 and -12.25 lose their fraction towards
    // zero; text is parsed, which gives 12 for "12" and 0 for "abc".
    const row rows[] = {
        {ft_integer, "-42", "-42", -42},
        {ft_uinteger, "18446744073709551615", "18446744073709551615", -1},
        {ft_myyear, "2024", "2024", 2024},
        {ft_float, "2.5", "2.50", 2},  // decimals 2
        {ft_mydecimal, "-12.25", "-12.25", -12},
        {ft_myvarchar, "abc", "abc", 0},
        {ft_mychar, "12", "12", 12},
    };
    for (const row& r : rows)
    {
        BOOST_TEST_CONTEXT("type " << (int)r.type << " " << r.in)
        {
            fielddef f;
            f.type = r.type;
            // Must be set before the default is read as text, since ft_float prints with this many
            // decimals: 2.5 becomes "2.50".
            f.decimals = 2;
            f.len = 8;
            f.setDefaultValue(r.in);
            BOOST_TEST(std::string(f.defaultValue_strA(buf, sizeof(buf))) == r.out);
            BOOST_TEST(f.defaultValue64() == r.asInt);
        }
    }

    // Blob fields have no default; no bytes mean no default.
    fielddef blob;
    blob.type = ft_myblob;
    blob.attrFlags = FD_ATTR_DEFAULT_NULL;
    // The call is ignored for a blob, so the null flag set above survives, unlike in the string
    // case at the start.
    blob.setDefaultValue("xyz");
    BOOST_TEST(!blob.hasDefault());
    BOOST_TEST(blob.isDefaultNull());
    BOOST_TEST(std::string(blob.defaultValue_strA(buf, sizeof(buf))) == "");
}

BOOST_AUTO_TEST_CASE(date_and_time_defaults_round_trip)
{
    struct row
    {
        unsigned char type;
        const char* in;
        const char* out;
    };
    // Time types print four fraction digits even when the input has none, and ".5" is filled up to
    // ".5000". Pure dates have no time part. The rows include both ends of the MySQL date range.
    const row rows[] = {
        {ft_date, "2020-05-17", "2020-05-17"},
        {ft_mydate, "2020-05-17", "2020-05-17"},
        {ft_mydate, "9999-12-31", "9999-12-31"},
        {ft_mydate, "1000-01-01", "1000-01-01"},
        {ft_datetime, "2020-05-17 10:20:30", "2020-05-17 10:20:30.0000"},
        {ft_timestamp, "2038-01-19 03:14:07", "2038-01-19 03:14:07.0000"},
        {ft_mydatetime, "9999-12-31 23:59:59.9999", "9999-12-31 23:59:59.9999"},
        {ft_mydatetime, "2020-05-17 10:20:30.5", "2020-05-17 10:20:30.5000"},
        {ft_mytimestamp, "1970-01-01 00:00:01", "1970-01-01 00:00:01.0000"},
        {ft_time, "10:20:30", "10:20:30.0000"},
        {ft_mytime, "23:59:59.1234", "23:59:59.1234"},
    };
    char buf[64];
    for (const row& r : rows)
    {
        for (bool onUpdate : {false, true})
        {
            BOOST_TEST_CONTEXT("type " << (int)r.type << " " << r.in << " on update " << onUpdate)
            {
                fielddef f;
                f.type = r.type;
                f.decimals = 4;
                // The mark is requested for every type and before the default is stored, so the
                // loop shows both that unsupported types refuse it and that setDefaultValue() does
                // not wipe it.
                f.setTimeStampOnUpdate(onUpdate);
                f.setDefaultValue(r.in);
                BOOST_TEST(std::string(f.defaultValue_strA(buf, sizeof(buf))) == r.out);
                BOOST_TEST(U8(f.defaultValue_str()) == r.out);
                // The default stays in the low 56 bits: the on-update flag is kept.
                const bool flagged = onUpdate && (r.type == ft_mydatetime || r.type == ft_mytimestamp);
                BOOST_TEST(f.isTimeStampOnUpdate() == flagged);
                // The number form round-trips as well, in both directions.
                const long long packed = f.defaultValue64();
                // The getter leaves out the top byte, so the number is the same with and without
                // the on-update mark.
                BOOST_TEST((packed >> 56) == 0);
                // A value of up to 56 bits may not fit the 53-bit precision of a double, so the
                // expected side goes through the same conversion.
                BOOST_TEST(f.defaultValue() == (double)packed);
                // The second field gets neither decimals nor the on-update mark. It must still
                // print the same text, so the packed number alone carries the whole date and time.
                fielddef g;
                g.type = r.type;
                g.setDefaultValue(packed);
                BOOST_TEST(std::string(g.defaultValue_strA(buf, sizeof(buf))) == r.out);
                g.setDefaultValue(std::u16string(u"").c_str());
                // The UTF-16 overload has to parse to the same packed number as the narrow text
                // given to f.
                g.setDefaultValue(zelk::rtl::toUtf16(r.in).c_str());
                BOOST_TEST(g.defaultValue64() == packed);
            }
        }
    }
    // The marker of the current time stamp.
    fielddef ts;
    ts.type = ft_mytimestamp;
    ts.setTimeStampOnUpdate(true);
    // The value 1 is not a date: it reads back as the plain text "1" and lives beside the
    // on-update mark in the top byte.
    ts.setDefaultValue(1.0);
    BOOST_TEST(std::string(ts.defaultValue_strA(buf, sizeof(buf))) == "1");
    BOOST_TEST(ts.isTimeStampOnUpdate());
    ts.setDefaultValue(bitset(1));
    BOOST_TEST(ts.defaultValue64() == 1);
}

BOOST_AUTO_TEST_CASE(integer_defaults)
{
    fielddef num;
    num.type = ft_integer;
    // Needs more than 32 bits but fewer than 53, so both the integer and the double form must
    // return it exactly.
    num.setDefaultValue(1234567890123LL);
    BOOST_TEST(num.defaultValue64() == 1234567890123LL);
    BOOST_TEST(num.defaultValue() == 1234567890123.0);
    bitset bits;
    bits.set(0, true);
    // For an integer field all 64 bits belong to the value. The top bit has to come back, where
    // the time types would keep the top byte apart.
    bits.set(63, true);
    num.setDefaultValue(bits);
    BOOST_TEST(num.defaultValue64() == (long long)0x8000000000000001ull);
}

BOOST_AUTO_TEST_CASE(field_equality)
{
    // Builds fields that differ only in type and character set. The index is written directly, so
    // no type-dependent adjustment by setCharsetIndex() gets into the comparison.
    auto make = [](unsigned char type, unsigned char cs) {
        fielddef f;
        f.setNameA("code");
        f.schemaCodePage = 65001;
        f.type = type;
        f.len = 21;
        f.charsetIdx = cs;
        return f;
    };
    // A charset difference alone does not count.
    BOOST_TEST((make(ft_myvarchar, 8) == make(ft_myvarchar, 22)));
    // A padded type with another charset and other trim bits does.
    fielddef a = make(ft_string, 8), b = make(ft_string, 22);
    a.padCharOptions = FD_PAD_SAVED | FD_PAD_TRIM;
    b.padCharOptions = FD_PAD_SAVED;
    BOOST_TEST(!(a == b));
    b.charsetIdx = 8;
    BOOST_TEST((a == b)); // same charset: the pad options are not compared

    struct change
    {
        const char* what;
        std::function<void(fielddef&)> apply;
        bool equal;
    };
    // Each entry changes one thing in one of two equal fields. The entries marked true are what
    // the comparison skips: one option bit, the second chain byte and the field's code page.
    const change changes[] = {
        {"name", [](fielddef& f) { f.setNameA("other"); }, false},
        {"len", [](fielddef& f) { f.len = 22; }, false},
        {"decimals", [](fielddef& f) { f.decimals = 1; }, false},
        {"default", [](fielddef& f) { f.setDefaultValue("x"); }, false},
        {"userReal2", [](fielddef& f) { f.userReal2 = 0.5; }, false},
        {"nullable", [](fielddef& f) { f.options |= FD_OPT_NULLABLE; }, false},
        {"maria time bit", [](fielddef& f) { f.options |= FD_OPT_MARIADB_TIME; }, true},
        {"changed mark", [](fielddef& f) { f.setChanged(true); }, false},
        {"second chain byte", [](fielddef& f) { f.chainBytes[1] = 'x'; }, true},
        {"code page only", [](fielddef& f) { f.schemaCodePage = 932; }, true},
    };
    for (const change& c : changes)
    {
        BOOST_TEST_CONTEXT(c.what)
        {
            fielddef x = make(ft_myvarchar, 8), y = make(ft_myvarchar, 8);
            c.apply(y);
            BOOST_TEST((x == y) == c.equal);
        }
    }
    // Float fields ignore their decimals.
    fielddef f1 = make(ft_float, 0), f2 = make(ft_float, 0);
    // The same difference in decimals makes two ft_myvarchar fields unequal in the table above.
    f1.len = f2.len = 8;
    f2.decimals = 3;
    BOOST_TEST((f1 == f2));
}

BOOST_AUTO_TEST_CASE(key_equality)
{
    // Zero-initialised, so the segments and members not set below cannot cause a difference.
    keydef a = {}, b = {};
    a.segCount = b.segCount = 2;
    a.segments[0] = {1, 0x0003};
    b.segments[0] = {4, 0x1003}; // field numbers and uncompared bits differ
    a.segments[1] = {2, 0x0200};
    b.segments[1] = {2, 0x0200};
    BOOST_TEST((a == b));
    // Bit 0x0008 takes part in the comparison, unlike 0x1000 in the first segment.
    b.segments[1].flags = 0x0208;
    BOOST_TEST(!(a == b));
    // Restores equality first, so that the key number alone decides the next check.
    b.segments[1].flags = 0x0200;
    b.manualKeyNum = 1;
    BOOST_TEST(!(a == b));
}

BOOST_AUTO_TEST_CASE(table_equality)
{
    tabledef a, b;
    a.setFileNameA("a.dat");
    // File names compare without regard to case, and a name without an extension matches "a.dat".
    // A different extension, as in "a.bin" below, does not match.
    b.setFileNameA("A");
    BOOST_TEST((a == b));
    b.setFileNameA("a.bin");
    BOOST_TEST(!(a == b));
    b.setFileNameA("A.DAT");
    BOOST_TEST((a == b));
    b.setTableNameA("t");
    BOOST_TEST(!(a == b));
    b.setTableNameA("");
    b.optionFlags = 1;
    BOOST_TEST(!(a == b));
    b.optionFlags = 0;
    b.autoIncSpace = 9; // not compared
    b.inUse = 2;
    BOOST_TEST((a == b));
}

// The server field is the target and is changed in place; the local field supplies what the server
// cannot report. Types, lengths and application attributes are each checked.
BOOST_AUTO_TEST_CASE(field_synchronize)
{
    struct row
    {
        unsigned char serverType;
        unsigned short serverLen;
        unsigned char localType;
        unsigned short localLen;
        unsigned char localCharset;
        unsigned char resultType;
        unsigned short resultLen;
    };
    // A local type is taken over only where it fits the server's storage. An 8-byte integer may
    // become ft_timestamp, a 4-byte one may not. Some string types also depend on the character
    // set: ft_zstring is accepted with 8 but not with 33. A refused row keeps the server's type
    // and length. In the last row the length comes along too, 12 becoming 10.
    const row rows[] = {
        {ft_integer, 4, ft_date, 4, 0, ft_date, 4},
        {ft_integer, 8, ft_timestamp, 8, 0, ft_timestamp, 8},
        {ft_integer, 4, ft_timestamp, 4, 0, ft_integer, 4},
        {ft_uinteger, 2, ft_logical, 2, 0, ft_logical, 2},
        {ft_uinteger, 4, ft_logical, 4, 0, ft_uinteger, 4},
        {ft_uinteger, 8, ft_set, 8, 0, ft_set, 8},
        {ft_myvarbinary, 30, ft_lvar, 30, 0, ft_lvar, 30},
        {ft_myvarbinary, 30, ft_mywvarbinary, 30, 33, ft_mywvarbinary, 30},
        {ft_myvarbinary, 30, ft_mywvarbinary, 30, 8, ft_myvarbinary, 30},
        {ft_string, 10, ft_zstring, 10, 8, ft_zstring, 10},
        {ft_string, 10, ft_zstring, 10, 33, ft_string, 10},
        {ft_string, 10, ft_wstring, 10, 33, ft_wstring, 10},
        {ft_string, 10, ft_guid, 12, 0, ft_string, 10},
        {ft_myvarbinary, 12, ft_myfixedbinary, 10, 0, ft_myfixedbinary, 10},
    };
    for (const row& r : rows)
    {
        BOOST_TEST_CONTEXT("server " << (int)r.serverType << " local " << (int)r.localType)
        {
            fielddef server, local;
            server.type = r.serverType;
            server.len = r.serverLen;
            local.type = r.localType;
            local.len = r.localLen;
            local.charsetIdx = r.localCharset;
            BOOST_TEST(server.synchronize(&local) == 0);
            BOOST_TEST(server.type == r.resultType);
            BOOST_TEST(+server.len == r.resultLen);
        }
    }

    // Application attributes come from the local field; nullability and the
    // default-null flag stay the server's.
    fielddef server, local;
    // Type and length agree here, so only the attributes can change.
    server.type = local.type = ft_string;
    server.len = local.len = 10;
    server.options = FD_OPT_NULLABLE;
    server.attrFlags = FD_ATTR_DEFAULT_NULL;
    // Each side gets different bits, so the combined results below show which side every bit came
    // from.
    local.options = FD_OPT_LEGACY_TIME;
    local.attrFlags = FD_ATTR_VISIBLE;
    local.userReal1 = 1.5;
    local.userWord4 = 77;
    local.viewNum = 3;
    local.chainBytes[0] = '*';
    local.padCharOptions = FD_PAD_SAVED | FD_PAD_TRIM;
    server.synchronize(&local);
    BOOST_TEST(server.options == (FD_OPT_NULLABLE | FD_OPT_LEGACY_TIME));
    BOOST_TEST(server.attrFlags == (FD_ATTR_DEFAULT_NULL | FD_ATTR_VISIBLE));
    BOOST_TEST(+server.userReal1 == 1.5);
    BOOST_TEST(server.userWord4 == 77);
    BOOST_TEST(server.viewNum == 3);
    BOOST_TEST(server.chainBytes[0] == '*');
    BOOST_TEST(server.padCharOptions == (FD_PAD_SAVED | FD_PAD_TRIM));

    // Back to Float: the local decimals.
    fielddef sf, lf;
    sf.type = ft_float;
    lf.type = ft_float;
    sf.len = lf.len = 8;
    lf.decimals = 4;
    sf.synchronize(&lf);
    BOOST_TEST(sf.decimals == 4);
}

// Synchronizes whole tables whose code pages, field counts and field order differ, so matching by
// position or copying raw name bytes would fail.
BOOST_AUTO_TEST_CASE(table_synchronize)
{
    schemaBlock server(2, 1), local(3, 1);
    server.td().schemaCodePage = 65001;
    local.td().schemaCodePage = 932;
    server.field(0, ft_integer, 4);
    server.field(1, ft_uinteger, 2);
    local.field(0, ft_integer, 4).schemaCodePage = 932;
    local.field(1, ft_date, 4).schemaCodePage = 932; // no such field on the server
    local.field(2, ft_logical, 2).schemaCodePage = 932;
    local.fd(1).setNameA("zz");
    // The helper had named this field "f02". Renamed, it pairs local field 2 with server field 1,
    // which then turns from ft_uinteger into ft_logical, both 2 bytes long.
    local.fd(2).setNameA("f01");                    // the server's second field
    local.td().id = 12;
    // These are cp932 bytes; the server's header is UTF-8, so the name has to arrive as three
    // bytes instead of two.
    local.td().setTableNameA("\x92\x8d");
    local.td().fileFlags = TD_FILE_KEYNUMS;
    local.td().userLong = 99;
    server.kd(0).segCount = 2;
    server.kd(0).segments[0] = {0, 0x0001 | 0x1000};
    server.kd(0).segments[1] = {1, 0x0000};
    local.kd(0).segCount = 2;
    // The server's own bits 0x0001 and 0x1000 survive and the local ones are added: 0x1001 |
    // 0x038e = 0x138f.
    local.kd(0).segments[0] = {0, 0x038e};
    local.kd(0).segments[1] = {2, 0x0002}; // another field: flags stay
    local.kd(0).manualKeyNum = 5;

    BOOST_TEST(server.td().synchronize(&local.td()) == 0);
    BOOST_TEST(server.td().id == 12);
    BOOST_TEST(std::string(server.td().tableNameA()) == "\xe6\xb3\xa8");
    BOOST_TEST(+server.td().fileFlags == TD_FILE_KEYNUMS);
    BOOST_TEST(+server.td().userLong == 99u);
    BOOST_TEST(server.fd(1).type == ft_logical); // synchronized by name
    BOOST_TEST(server.kd(0).segments[0].flags == (0x038e | 0x1001));
    BOOST_TEST(+server.kd(0).segments[1].flags == 0);
    BOOST_TEST(server.kd(0).manualKeyNum == 5);
}

BOOST_AUTO_TEST_CASE(lookups_and_targets)
{
    schemaBlock b(3, 2);
    b.field(0, ft_integer, 4);
    b.field(1, ft_myvarchar, 21);
    b.field(2, ft_mydatetime, 5);
    b.kd(0).segCount = 1;
    // Key 0 covers field 1 and key 1 covers field 2. Field 0 is in no key, so its lookup has to
    // give -1.
    b.kd(0).segments[0] = {1, 0};
    b.kd(1).segCount = 1;
    b.kd(1).segments[0] = {2, 0};
    BOOST_TEST(b.td().findKeynumByFieldNum(2) == 1);
    BOOST_TEST(b.td().findKeynumByFieldNum(0) == -1);
    BOOST_TEST(b.td().fieldNumByName(T("f02").c_str()) == 2);

    tabledef& td = b.td();
    struct row
    {
        bool maria;
        unsigned char major, minor, decimals;
        bool mariaFormat, legacy;
    };
    // Legacy time format depends on server, version and decimals together: MySQL has it at 5.5 but
    // not at 5.6, and MariaDB 10.0 has it with 0 decimals but not with 2. The MariaDB format
    // itself ignores the decimals and is off at 10.3.
    const row rows[] = {
        {false, 5, 5, 0, false, true},  {false, 5, 6, 0, false, false},
        {true, 5, 5, 0, true, true},    {true, 10, 0, 0, true, true},
        {true, 10, 0, 2, true, false},  {true, 10, 3, 0, false, false},
    };
    for (const row& r : rows)
    {
        BOOST_TEST_CONTEXT((r.maria ? "MariaDB " : "MySQL ") << (int)r.major << "." << (int)r.minor)
        {
            // This call takes no major version, so targetMajor is written separately. Both must be
            // in place before the checks. Every row sets all four inputs again, because the block
            // is shared by the whole loop.
            td.setValidationTarget(r.maria, r.minor);
            td.targetMajor = r.major;
            b.fd(2).decimals = r.decimals;
            BOOST_TEST(td.isMariaTimeFormat() == r.mariaFormat);
            BOOST_TEST(td.isLegacyTimeFormat(b.fd(2)) == r.legacy);
            // Field 0 is an integer, so no target may ever report a time format for it.
            BOOST_TEST(!td.isLegacyTimeFormat(b.fd(0)));
        }
    }
}

BOOST_AUTO_TEST_SUITE_END()
