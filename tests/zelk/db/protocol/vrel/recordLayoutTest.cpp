/*
 * Lays out small in-memory table definitions and checks what is derived from them. calcReclordlen
 * turns the field list into positions, null bits and a record length, and the packing tests then
 * move records between the full image and the packed form. Three routes must agree on the bytes:
 * pack and unPack in place, packTo and unPackTo into another buffer, and recordMoves, which is
 * built from a finished layout. Definitions therefore have to be filled in before calcReclordlen,
 * and records touched after it. The later cases take single fields: value lengths, key segments,
 * blob handles and null bits. Filler bytes behind many buffers reveal writes past the end.
 */
#include "schemaBlock.h"

#include <zelk/db/protocol/vrel/recordLayout.h>

#include <boost/test/unit_test.hpp>

#include <cstring>
#include <string>
#include <vector>

using namespace zelk::db::protocol::vrel;
using testsupport::schemaBlock;

namespace
{

typedef std::vector<unsigned char> bytes;

// Low byte first, as the 2-byte prefixes are stored: 300 gives 44, 1.
bytes le16(unsigned int v) { return {(unsigned char)v, (unsigned char)(v >> 8)}; }

// The two vectors must be different objects, since insert may not take a range from the vector it
// is changing.
void append(bytes& b, const bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void append(bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

} // namespace

BOOST_AUTO_TEST_SUITE(record_layout)

BOOST_AUTO_TEST_CASE(null_bits_and_positions)
{
    for (bool nullMode : {true, false})
    {
        BOOST_TEST_CONTEXT("null mode " << nullMode)
        {
            schemaBlock b(10, 0);
            unsigned int sum = 0;
            for (int i = 0; i < 10; ++i)
            {
                // The lengths run 2, 4, 6 and repeat, which adds up to 38 for ten fields. Uneven
                // lengths make a wrong position visible, and fields 1, 3 and 4 are the nullable
                // ones.
                b.field(i, ft_integer, (unsigned short)(2 + i % 3 * 2), i == 1 || i == 3 || i == 4);
                sum += b.fd(i).len;
            }
            b.td().mysqlNullMode = nullMode;
            b.td().calcReclordlen();
            const unsigned int nb = nullMode ? 1 : 0;
            // Three nullable fields need three bits and so one byte. With the null mode off they
            // take no room and their bit numbers stay 0.
            BOOST_TEST(b.td().nullfields() == (nullMode ? 3 : 0));
            BOOST_TEST(b.td().nullbytes() == nb);
            BOOST_TEST(b.td().recordlen() == sum + nb);
            BOOST_TEST(b.fd(1).nullbit() == 0);
            BOOST_TEST(b.fd(3).nullbit() == (nullMode ? 1 : 0));
            BOOST_TEST(b.fd(4).nullbit() == (nullMode ? 2 : 0));
            // Positions count from behind the null bytes, so the first field is at 0 in both
            // modes. Code that wants an address in the image has to add nullbytes itself.
            unsigned int pos = 0;
            for (int i = 0; i < 10; ++i)
            {
                BOOST_TEST(b.fd(i).pos == pos);
                BOOST_TEST(b.fd(i).nullbytes() == nb);
                pos += b.fd(i).len;
            }
            BOOST_TEST(b.td().fixedRecordLen == sum + nb);
        }
    }
}

BOOST_AUTO_TEST_CASE(charsets_and_code_pages)
{
    schemaBlock b(3, 0);
    b.field(0, ft_myvarchar, 21);
    b.field(1, ft_mywvarchar, 41).charsetIdx = 8;
    b.field(2, ft_string, 10).charsetIdx = 8;
    // The code page belongs to the table and is handed on to the fields by calcReclordlen, so it
    // has to be set first.
    b.td().schemaCodePage = 932;
    b.td().calcReclordlen();
    BOOST_TEST(b.td().charsetIdx == 22); // the ANSI code page 65001
    BOOST_TEST(b.fd(0).charsetIdx == 22);
    // The wide field is put on 33 whatever it was given, while the string field keeps the 8 that
    // was set on it. Field 0 was given no charset here and ends up with the table's.
    BOOST_TEST(b.fd(1).charsetIdx == 33);
    BOOST_TEST(b.fd(2).charsetIdx == 8);
    BOOST_TEST(b.fd(2).schemaCodePage == 932);
}

BOOST_AUTO_TEST_CASE(null_keys)
{
    // A single null-key segment over a short integer with null value 0 makes
    // that field nullable; over a longer field it needs a null bit of its own.
    for (bool shortField : {true, false})
    {
        for (bool nullMode : {true, false})
        {
            BOOST_TEST_CONTEXT("short " << shortField << " null mode " << nullMode)
            {
                schemaBlock b(2, 1);
                b.field(0, ft_string, 10);
                if (shortField)
                    b.field(1, ft_integer, 4);
                else
                    b.field(1, ft_string, 12);
                b.kd(0).segCount = 1;
                b.kd(0).segments[0] = {1, SEG_NULLKEY_ANY};
                b.td().mysqlNullMode = nullMode;
                BOOST_TEST(b.td().isNullKey(b.kd(0)));
                BOOST_TEST(b.td().isNULLFieldFirstKeySegField(b.kd(0)) == shortField);
                // The two answers exclude each other: either the field itself can carry the null,
                // or the key needs a bit of its own.
                BOOST_TEST(b.td().isNeedNis(b.kd(0)) == !shortField);
                b.td().calcReclordlen();
                BOOST_TEST(b.fd(1).isNullable() == shortField);
                BOOST_TEST(b.fd(1).isDefaultNull() == shortField);
                // The count is 1 for both kinds of field: the bit belongs to field 1 in the short
                // case and to the key in the long one. With the null mode off neither takes room,
                // although the short field still reports itself nullable.
                BOOST_TEST(b.td().nullfields() == (nullMode ? 1 : 0));
                BOOST_TEST(b.td().nullbytes() == (nullMode ? 1 : 0));
            }
        }
    }
    // A field with its own null value needs nothing; nor does a key without
    // a null-key flag; a segment number past the fields is ignored.
    schemaBlock b(1, 2);
    b.field(0, ft_integer, 4).nullValue = 0xff;
    b.kd(0).segCount = 1;
    b.kd(0).segments[0] = {0, SEG_NULLVALUE};
    b.kd(1).segCount = 2;
    // Segment field 7 does not exist in a table of one field, so the lookup has to check the
    // number before it reaches into the field array.
    b.kd(1).segments[0] = {7, SEG_NULLKEY_ANY};
    b.kd(1).segments[1] = {0, 0};
    // The null mode is on here, so the zero count below comes from the key rules and not from the
    // mode.
    b.td().mysqlNullMode = 1;
    BOOST_TEST(!b.td().isNullKey(b.kd(0)));
    BOOST_TEST(!b.td().isNeedNis(b.kd(1)));
    b.td().calcReclordlen();
    BOOST_TEST(b.td().nullfields() == 0);
    BOOST_TEST(!b.fd(0).isNullable());
}

BOOST_AUTO_TEST_CASE(time_stamps_and_time_formats)
{
    schemaBlock b(4, 0);
    b.field(0, ft_mytimestamp, 4);
    b.field(1, ft_mytimestamp, 7);
    b.field(2, ft_mydatetime, 5);
    b.field(3, ft_mytime, 5);
    b.td().calcReclordlen();
    // The first time stamp receives the default 1 and the on-update mark, and its number is kept
    // in stampFieldNum. The second one gets no default.
    BOOST_TEST(b.fd(0).defaultValue64() == 1);
    BOOST_TEST(b.fd(0).isTimeStampOnUpdate());
    // The plus makes an int copy, so the macro neither binds a reference to the member nor prints
    // a byte-sized one as a character.
    BOOST_TEST(+b.td().stampFieldNum == 0);
    BOOST_TEST(!b.fd(1).hasDefault());
    // The fraction is read off the length: a time stamp has 4 bytes without it and each further
    // byte holds two digits, so 7 bytes give 6 digits. A time starts from 3 bytes, so 5 give 4.
    BOOST_TEST(b.fd(1).decimals == 6);
    BOOST_TEST(b.fd(3).decimals == 4);
    BOOST_TEST(b.fd(0).decimals == 0);

    // MySQL 5.5: date-times become legacy, 8 bytes without fraction.
    schemaBlock m55(1, 0);
    m55.field(0, ft_mydatetime, 5);
    // The first argument tells MariaDB from MySQL; the second is the minor number that goes with
    // targetMajor. Both must be in place before calcReclordlen, which can change field lengths to
    // suit the target: here 5 bytes become 8.
    m55.td().setValidationTarget(false, 5);
    m55.td().targetMajor = 5;
    m55.td().calcReclordlen();
    BOOST_TEST(+m55.fd(0).len == 8);
    BOOST_TEST(m55.fd(0).decimals == 0);
    BOOST_TEST(m55.fd(0).isLegacyTimeFormat());
    BOOST_TEST(m55.td().recordlen() == 8);

    schemaBlock m56(1, 0);
    // The legacy mark is set beforehand to show that calcReclordlen takes it away for a target
    // that has the newer format, and that the length then stays 5.
    m56.field(0, ft_mydatetime, 5).options = FD_OPT_LEGACY_TIME;
    m56.td().setValidationTarget(false, 6);
    m56.td().targetMajor = 5;
    m56.td().calcReclordlen();
    BOOST_TEST(+m56.fd(0).len == 5);
    BOOST_TEST(m56.fd(0).decimals == 0);
    BOOST_TEST(!m56.fd(0).isLegacyTimeFormat());

    // MariaDB keeps the MariaDB time format bit.
    schemaBlock ma(1, 0);
    ma.field(0, ft_mytime, 3);
    ma.td().setValidationTarget(true, 0);
    ma.td().targetMajor = 10;
    ma.td().calcReclordlen();
    BOOST_TEST((ma.fd(0).options & FD_OPT_MARIADB_TIME) != 0);
}

BOOST_AUTO_TEST_CASE(use_count_and_fixed_length)
{
    schemaBlock b(1, 0);
    b.field(0, ft_integer, 4);
    // A definition in use is left alone, so the record length stays 0. Passing true overrides this
    // and also sets the use count back to 0.
    b.td().inUse = 2;
    b.td().calcReclordlen();
    BOOST_TEST(b.td().recordlen() == 0);
    b.td().calcReclordlen(true);
    BOOST_TEST(b.td().recordlen() == 4);
    BOOST_TEST(b.td().inUse == 0);

    // For a file of variable length the fixed part is the caller's to choose, so 100 survives.
    // Once the flag is gone, the computed record length replaces it.
    b.td().fileFlags = TD_FILE_VARLEN;
    b.td().fixedRecordLen = 100;
    b.td().calcReclordlen();
    BOOST_TEST(b.td().fixedRecordLen == 100);
    b.td().fileFlags = 0;
    b.td().calcReclordlen();
    BOOST_TEST(b.td().fixedRecordLen == 4);

    // Switching the null mode recomputes the layout.
    b.fd(0).setNullable(true);
    // No call of calcReclordlen is needed after this one: the 4-byte field gains a null byte at
    // once.
    b.td().setMysqlNullMode(true);
    BOOST_TEST(b.td().recordlen() == 5);
}

// A variable-format definition: every kind of field the packer moves.
struct varTable
{
    schemaBlock b{7, 0};
    // The flags and the charset come before calcReclordlen because the null byte and the field
    // lengths depend on them. The nullable fields are 0, 1 and 5, which receive the bits 0, 1 and
    // 2.
    varTable()
    {
        b.field(0, ft_integer, 4, true);
        b.field(1, ft_myvarchar, 21, true);
        b.field(2, ft_myvarchar, 300);
        b.field(3, ft_lvar, 10);
        // Of these 6 bytes 4 are data. The image holds the bare data with 2 zero bytes behind it;
        // the packed form puts a 2-byte length in front instead.
        b.field(4, ft_myfixedbinary, 6);
        b.field(5, ft_mychar, 5, true);
        b.field(6, ft_lstring, 8);
        b.td().charsetIdx = 1; // one byte per character: the lengths stay as given
        b.td().mysqlNullMode = 1;
        b.td().optionFlags = TD_OPT_VARFORMAT;
        b.td().calcReclordlen();
    }
    tabledef& td() { return b.td(); }
};

struct values
{
    const char* what;
    // The numbers are those of the fields in varTable. The text given for a null field is not
    // used.
    bool null0, null1, null5;
    std::string v1, v2, v3, v4, v6;
};

BOOST_AUTO_TEST_CASE(pack_round_trips)
{
    varTable t;
    tabledef& td = t.td();
    BOOST_TEST(td.nullbytes() == 1);
    BOOST_TEST(td.recordlen() == 4 + 21 + 300 + 10 + 6 + 5 + 8 + 1);
    BOOST_TEST(td.isVarFormat());

    // The full case fills each field to its limit: 21 - 1, 300 - 2, 10 - 2, 4 and 8 - 1 bytes. One
    // byte more would make the record unsound.
    const values cases[] = {
        {"all present", false, false, false, "hello", "a longer text", "xyz", "BIN", "abc"},
        {"nulls", true, true, true, "", "v", "", "", ""},
        {"empty", false, false, false, "", "", "", "", ""},
        {"full", false, false, false, std::string(20, 'q'), std::string(298, 'w'),
         std::string(8, 'e'), "FULL", std::string(7, 'r')},
    };
    for (const values& c : cases)
    {
        BOOST_TEST_CONTEXT(c.what)
        {
            bytes image(td.recordlen(), 0);
            unsigned char* nb = image.data();
            // Offsets into the image, starting behind the null byte: 1, 5, 26, 326, 336, 342 and
            // 347. The last field ends at 355, the record length.
            const int n0 = 1 + 0, n1 = 1 + 4, n2 = n1 + 21, n3 = n2 + 300, n4 = n3 + 10,
                      n5 = n4 + 6, n6 = n5 + 5;
            setNullBit(nb, 0, c.null0);
            setNullBit(nb, 1, c.null1);
            // Bit 2 belongs to field 5, as bits are counted over the nullable fields and not over
            // all of them.
            setNullBit(nb, 2, c.null5);
            // The null byte is copied once its bits are final. A null field adds nothing to the
            // packed form, and its place in the image stays zero, which is what unpacking has to
            // restore.
            bytes packed = {image[0]};
            if (!c.null0)
            {
                memcpy(&image[n0], "\x01\x02\x03\x04", 4);
                append(packed, bytes{1, 2, 3, 4});
            }
            if (!c.null1)
            {
                image[n1] = (unsigned char)c.v1.size();
                memcpy(&image[n1 + 1], c.v1.data(), c.v1.size());
                packed.push_back((unsigned char)c.v1.size());
                append(packed, c.v1);
            }
            append(packed, le16((unsigned int)c.v2.size()));
            append(packed, c.v2);
            memcpy(&image[n2], le16((unsigned int)c.v2.size()).data(), 2);
            memcpy(&image[n2 + 2], c.v2.data(), c.v2.size());
            append(packed, le16((unsigned int)c.v3.size()));
            append(packed, c.v3);
            memcpy(&image[n3], le16((unsigned int)c.v3.size()).data(), 2);
            memcpy(&image[n3 + 2], c.v3.data(), c.v3.size());
            // The packed form carries all 4 data bytes, so a shorter value is filled up with zeros
            // and its length still reads 4.
            std::string fixed4 = c.v4 + std::string(4 - c.v4.size(), '\0');
            memcpy(&image[n4], fixed4.data(), 4); // last 2 bytes stay zero
            append(packed, le16(4));
            append(packed, fixed4);
            if (!c.null5)
            {
                memcpy(&image[n5], "ABCDE", 5);
                append(packed, std::string("ABCDE"));
            }
            image[n6] = (unsigned char)c.v6.size();
            memcpy(&image[n6 + 1], c.v6.data(), c.v6.size());
            packed.push_back((unsigned char)c.v6.size());
            append(packed, c.v6);

            bytes work = image;
            // The length passed in leaves out the null bytes, while the length returned includes
            // them. In the nulls case pack is given 354 and returns 13: the null byte, then 3, 2,
            // 6 and 1 bytes for fields 2, 3, 4 and 6. unPack is then given 12 and returns 355.
            unsigned int plen = td.pack((char*)work.data(), td.recordlen() - td.nullbytes());
            BOOST_TEST(plen == packed.size());
            BOOST_TEST(bytes(work.begin(), work.begin() + plen) == packed,
                       boost::test_tools::per_element());

            // Unpack from a buffer whose tail holds garbage.
            bytes back(td.recordlen(), 0xee);
            memcpy(back.data(), packed.data(), packed.size());
            unsigned int ulen = td.unPack((char*)back.data(), plen - td.nullbytes());
            BOOST_TEST(ulen == td.recordlen());
            BOOST_TEST(back == image, boost::test_tools::per_element());
        }
    }
}

BOOST_AUTO_TEST_CASE(fixed_format_is_unchanged)
{
    schemaBlock b(2, 0);
    b.field(0, ft_integer, 4);
    b.field(1, ft_string, 6);
    b.td().calcReclordlen();
    BOOST_TEST(!b.td().isVarFormat());
    bytes image = {1, 2, 3, 4, 'a', 'b', 'c', 0, 0, 0};
    bytes work = image;
    // Without TD_OPT_VARFORMAT both directions hand back the given length and leave the bytes as
    // they are, so callers need not tell the formats apart.
    BOOST_TEST(b.td().pack((char*)work.data(), 10) == 10u);
    BOOST_TEST(b.td().unPack((char*)work.data(), 10) == 10u);
    BOOST_TEST(work == image, boost::test_tools::per_element());
}

BOOST_AUTO_TEST_CASE(damaged_packed_images)
{
    varTable t;
    tabledef& td = t.td();
    const unsigned int body = td.recordlen() - td.nullbytes();
    // Packed form of: no nulls, "hi", "", "", fixed "", "ABCDE", "".
    bytes packed = {0, 1, 2, 3, 4, 2, 'h', 'i', 0, 0, 0, 0, 4, 0, 0, 0, 0, 0,
                    'A', 'B', 'C', 'D', 'E', 0};
    // 24 bytes less the null byte. The prefix of field 1 is at index 5 and its text starts at 6,
    // which the damage cases below rely on.
    const unsigned int plen = (unsigned int)packed.size() - 1;
    {
        bytes buf(td.recordlen(), 0);
        memcpy(buf.data(), packed.data(), packed.size());
        // The undamaged bytes have to unpack first; otherwise the refusals below would prove
        // nothing.
        BOOST_TEST(td.unPack((char*)buf.data(), plen) == td.recordlen());
    }
    struct damage
    {
        const char* what;
        size_t at;
        unsigned char value;
        unsigned int len;
    };
    // Position 0 means that no byte is changed and the length alone is wrong. A prefix of 40
    // exceeds the 20 bytes that field 1 can hold. A prefix of 19 would fit the field, but from
    // index 6 it reaches index 24, one past the last packed byte.
    const damage cases[] = {
        {"longer than the record", 0, 0, body + 1},
        {"growth past the record", 0, 0, plen + 20},
        {"prefix longer than the field", 5, 40, plen},
        {"prefix past the packed bytes", 5, 19, plen},
    };
    for (const damage& d : cases)
    {
        BOOST_TEST_CONTEXT(d.what)
        {
            bytes buf(td.recordlen() + 16, 0x5a);
            memcpy(buf.data(), packed.data(), packed.size());
            if (d.at) buf[d.at] = d.value;
            BOOST_TEST(td.unPack((char*)buf.data(), d.len) == 0u);
            // Even a refused image must not have been written past the record, so the 16 filler
            // bytes are checked although the result is 0.
            for (size_t i = td.recordlen(); i < buf.size(); ++i) BOOST_TEST(buf[i] == 0x5a);
        }
    }
    // Packing never moves bytes past the record, whatever the prefixes say.
    bytes image(td.recordlen() + 16, 0);
    image[1 + 4] = 200; // damaged prefix of field 1
    for (size_t i = td.recordlen(); i < image.size(); ++i) image[i] = 0x5a;
    // The length claims 50 bytes more than the record has. pack has to limit both this and the
    // prefix of 200 in a field that holds 20.
    unsigned int n = td.pack((char*)image.data(), body + 50);
    BOOST_TEST(n <= td.recordlen());
    for (size_t i = td.recordlen(); i < image.size(); ++i) BOOST_TEST(image[i] == 0x5a);
}

// packTo and unPackTo are pack and unPack with the result elsewhere: the
// same bytes and lengths for sound, short and damaged images.
BOOST_AUTO_TEST_CASE(copying_forms_match_the_in_place_forms)
{
    varTable t;
    tabledef& td = t.td();
    const unsigned int rl = td.recordlen();
    const unsigned int body = rl - td.nullbytes();
    bytes packed = {0, 1, 2, 3, 4, 2, 'h', 'i', 0, 0, 0, 0, 4, 0, 'x', 'y', 0, 0,
                    'A', 'B', 'C', 'D', 'E', 1, 'z'};
    std::vector<bytes> images;
    // Cuts from nothing up to the full 25 bytes, so that the image ends at every possible place:
    // inside a prefix, inside data and between fields. The few steps past the end repeat the whole
    // image.
    for (unsigned int cut = 0; cut <= packed.size() + 3; ++cut)
    {
        bytes p = packed;
        p.resize(std::min<size_t>(cut, p.size()));
        images.push_back(p);
    }
    bytes damaged = packed;
    damaged[5] = 40; // a prefix longer than its field
    images.push_back(damaged);
    damaged = packed;
    damaged[0] = 7; // null bits
    images.push_back(damaged);
    for (size_t i = 0; i < images.size(); ++i)
    {
        const bytes& p = images[i];
        // The lengths are the true one, one that claims more bytes than the image has, and one
        // above the record body, which unPack refuses. An empty image is given 0, as subtracting 1
        // from its size would wrap.
        for (unsigned int len : {(unsigned int)(p.size() > 0 ? p.size() - 1 : 0), (unsigned int)p.size() + 5, body + 1})
        {
            BOOST_TEST_CONTEXT("image " << i << ", packed length " << len)
            {
                bytes inPlace(rl + 8, 0);
                if (!p.empty()) memcpy(inPlace.data(), p.data(), std::min<size_t>(p.size(), rl));
                const unsigned int a = td.unPack((char*)inPlace.data(), len);
                bytes source(p);
                // Zeros are added up to the claimed length, matching the zeros behind the image in
                // inPlace. Without them unPackTo would read past the vector, and the two calls
                // would not see the same input.
                source.resize(std::max<size_t>(p.size(), td.nullbytes() + (size_t)len), 0);
                bytes out(rl + 8, 0xcc);
                const unsigned int b = td.unPackTo((const char*)source.data(), len, (char*)out.data());
                BOOST_TEST(a == b);
                // The contents are compared after success alone; after a refusal the result 0 is
                // all that counts. The 0xcc filling shows a byte that unPackTo failed to write.
                if (a && b) BOOST_TEST(bytes(out.begin(), out.begin() + rl) == bytes(inPlace.begin(), inPlace.begin() + rl),
                                       boost::test_tools::per_element());
                for (size_t k = rl; k < out.size(); ++k) BOOST_TEST(out[k] == 0xcc);
            }
        }
    }
    // Packing elsewhere gives the bytes of packing in place, also for an
    // image that ends inside a field and one with a damaged prefix.
    bytes image(rl, 0);
    // REQUIRE stops the case here, because the packing checks below start from this image.
    BOOST_REQUIRE(td.unPackTo((const char*)packed.data(), (unsigned int)packed.size() - 1, (char*)image.data()) == rl);
    bytes prefixDamaged = image;
    prefixDamaged[1 + 4] = 200;
    for (const bytes& im : {image, prefixDamaged})
        for (unsigned int len : {body, body - 3, 9u, 0u})
        {
            bytes a = im;
            const unsigned int na = td.pack((char*)a.data(), len);
            bytes b(rl, 0xcc);
            const unsigned int nb = td.packTo((const char*)im.data(), len, (char*)b.data());
            BOOST_TEST(na == nb);
            BOOST_TEST(bytes(a.begin(), a.begin() + na) == bytes(b.begin(), b.begin() + nb), boost::test_tools::per_element());
        }
}

// The worked-out moves give the bytes and lengths of packTo and unPackTo:
// sound, cut and damaged records and images, null bits, with and without a
// type 53 field (which the moves leave to the field-by-field forms).
BOOST_AUTO_TEST_CASE(record_moves_match_the_field_by_field_forms)
{
    schemaBlock plain(8, 0);
    plain.field(0, ft_integer, 4);
    plain.field(1, ft_integer, 2);
    plain.field(2, ft_myvarchar, 21, true);
    plain.field(3, ft_myvarchar, 300);
    plain.field(4, ft_integer, 8, true);
    plain.field(5, ft_lvar, 10);
    plain.field(6, ft_mychar, 5);
    plain.field(7, ft_lstring, 8);
    plain.td().charsetIdx = 1;
    plain.td().mysqlNullMode = 1;
    plain.td().optionFlags = TD_OPT_VARFORMAT;
    plain.td().calcReclordlen();
    varTable withFixedBinary;
    // One field of variable length and no null bits: before, between and
    // after fixed fields (the moves take these in one go).
    // The same with bytes behind the fields, and with a null byte that no
    // field's bit uses (bits of keys alone).
    schemaBlock between(4, 0), first(3, 0), last(2, 0), behind(4, 0), keyBits(4, 0);
    for (schemaBlock* b : {&between, &behind, &keyBits})
    {
        b->field(0, ft_integer, 4);
        b->field(1, ft_integer, 4);
        b->field(2, ft_myvarchar, 21);
        b->field(3, ft_integer, 4);
    }
    first.field(0, ft_myvarchar, 300);
    first.field(1, ft_integer, 8);
    first.field(2, ft_mychar, 5);
    last.field(0, ft_integer, 2);
    last.field(1, ft_myvarchar, 21);
    for (schemaBlock* b : {&between, &first, &last, &behind, &keyBits})
    {
        b->td().charsetIdx = 1;
        b->td().optionFlags = TD_OPT_VARFORMAT;
        b->td().calcReclordlen();
    }
    // Both changes are made after calcReclordlen, which would work the lengths out again from the
    // fields. Here the record grows from 33 to 39 bytes, and no field covers the last 6.
    behind.td().recordLen = (uint16_t)(behind.td().recordLen + 6);
    keyBits.td().nullByteCount = 1;
    keyBits.td().recordLen = (uint16_t)(keyBits.td().recordLen + 1);
    // Each field keeps its own copy of the null byte count, so it has to be changed along with the
    // table's or the two would disagree on where the data starts.
    for (int n = 0; n < 4; ++n) keyBits.fd(n).nullByteCount = 1;
    // A fixed start value makes each run produce the same records, so a failure can be repeated.
    // It must not be 0, since the shifts and exclusive-ors below would then give 0 for ever.
    unsigned long long seed = 0x9E3779B97F4A7C15ull;
    auto next = [&]() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return (unsigned int)seed;
    };
    for (tabledef* tdp :
         {&plain.td(), &withFixedBinary.td(), &between.td(), &first.td(), &last.td(), &behind.td(), &keyBits.td()})
    {
        const tabledef& td = *tdp;
        const unsigned int rl = td.recordlen();
        const unsigned int body = rl - td.nullbytes();
        recordMoves moves;
        // Built once the layout is final and then used for all rounds. A later change to the
        // definition would need a new build.
        moves.build(td);
        for (int round = 0; round < 400; ++round)
        {
            // An image with small prefixes (sound) or any bytes (damaged).
            bytes image(rl);
            // Of four rounds two are sound, one has some prefixes slightly too long, and one is
            // left as random bytes throughout.
            const bool sound = round % 2 == 0;
            for (auto& c : image) c = (unsigned char)next();
            // Damaged: some prefixes just past their fields.
            const bool justPast = round % 4 == 1;
            if (sound || justPast)
            {
                // Keeps the two null bits that the plain table uses. In tables without a null byte
                // this changes a data byte or a prefix that is written below, which does no harm
                // as the contents are random.
                image[0] &= 0x3;
                const fielddef* fds = td.fieldDefs();
                for (int n = 0; n < td.fieldCount; ++n)
                {
                    const fielddef& fd = fds[n];
                    unsigned char* f = image.data() + td.nullbytes() + fd.pos;
                    const unsigned int pb = fd.type == ft_lvar ? 2 : fd.varLenBytes();
                    if (pb && fd.len > pb)
                    {
                        // A field of 21 bytes with a 1-byte prefix holds 20, so a sound value is 0
                        // to 20 and one just past it 21 to 23. Values this close to the limit
                        // catch a comparison that is off by one, which random bytes would rarely
                        // hit.
                        const unsigned int v = justPast && next() % 2 ? fd.len - pb + 1 + next() % 3
                                                                      : next() % (fd.len - pb + 1);
                        f[0] = (unsigned char)v;
                        if (pb == 2) f[1] = (unsigned char)(v >> 8);
                    }
                }
            }
            BOOST_TEST_CONTEXT("table " << (tdp == &plain.td() ? "plain" : tdp == &withFixedBinary.td() ? "with type 53" : "one var field " + std::to_string(td.fieldCount)) << ", round " << round)
            {
                bytes a(rl, 0xcc), b(rl, 0xcc);
                const unsigned int na = td.packTo((const char*)image.data(), body, (char*)a.data());
                // recordMoves takes no length for packing: it works on whole records, so packTo is
                // given the full body to match.
                const unsigned int nb = moves.pack((const char*)image.data(), (char*)b.data());
                BOOST_TEST(na == nb);
                BOOST_TEST(bytes(a.begin(), a.begin() + na) == bytes(b.begin(), b.begin() + nb), boost::test_tools::per_element());
                // The packed record unpacked, whole, cut and with trailing bytes.
                bytes source(a.begin(), a.begin() + na);
                // The record is followed by filler, so that the longer lengths below still read
                // inside the vector.
                source.resize(rl + 16, (unsigned char)next());
                // The exact length, 1 to 4 bytes fewer, 1 to 8 bytes more, and a random one. A
                // braced list is evaluated from left to right, so the random sequence does not
                // depend on the compiler.
                for (unsigned int len : {na - td.nullbytes(), na - td.nullbytes() - 1 - next() % 4,
                                         na - td.nullbytes() + 1 + next() % 8, next() % (body + 2)})
                {
                    // Taking bytes from a very short packed record can wrap: 3 - 1 - 3 becomes a
                    // huge unsigned number. It is cut to body + 1, which is still one more than a
                    // record may have.
                    if (len > body + 1) len = body + 1;
                    BOOST_TEST_CONTEXT("packed length " << len)
                    {
                        // The fillings differ on purpose. With the same one, a byte that neither
                        // side writes would compare equal and go unnoticed.
                        bytes x(rl + 8, 0xcc), y(rl + 8, 0xdd);
                        const unsigned int ua = td.unPackTo((const char*)source.data(), len, (char*)x.data());
                        const unsigned int ub = moves.unpack((const char*)source.data(), len, (char*)y.data());
                        BOOST_TEST(ua == ub);
                        if (ua && ub)
                            BOOST_TEST(bytes(x.begin(), x.begin() + rl) == bytes(y.begin(), y.begin() + rl),
                                       boost::test_tools::per_element());
                        for (size_t k = rl; k < y.size(); ++k) BOOST_TEST(y[k] == 0xdd);
                    }
                }
            }
        }
    }
}

BOOST_AUTO_TEST_CASE(field_value_lengths)
{
    fielddef vc;
    vc.type = ft_myvarchar;
    vc.len = 21;
    // The z lies behind the value and must not be counted, as the prefix says 3.
    const unsigned char v[] = {3, 'a', 'b', 'c', 'z'};
    BOOST_TEST(vc.dataLen(v) == 3u);
    BOOST_TEST(vc.keyDataLen(v) == 3u);
    BOOST_TEST(vc.keyData(v) == v + 1);
    unsigned char to[32] = {};
    // The prefix is copied too, so 3 data bytes make 4.
    BOOST_TEST(vc.unPackCopy(to, v) == 4u);
    const unsigned char damaged[32] = {200};
    BOOST_TEST(vc.unPackCopy(to, damaged) == 21u); // never more than the field

    fielddef lv;
    lv.type = ft_lvar;
    lv.len = 10;
    const unsigned char l[] = {2, 0, 'x', 'y'};
    BOOST_TEST(lv.dataLen(l) == 2u);
    BOOST_TEST(lv.keyData(l) == l + 2);

    fielddef s;
    s.type = ft_string;
    s.len = 6;
    // With true, trailing zeros are left out of the length; with false it is the whole field. The
    // longer text below shows that the field's 6 bytes are the limit even when no zero is found.
    BOOST_TEST(s.compDataLen((const unsigned char*)"ab\0\0\0\0", true) == 2u);
    BOOST_TEST(s.compDataLen((const unsigned char*)"abcdefgh", true) == 6u);
    BOOST_TEST(s.compDataLen((const unsigned char*)"ab\0\0\0\0", false) == 6u);
    fielddef w;
    w.type = ft_mywchar;
    w.len = 8;
    // Zeros are dropped by whole 2-byte characters. Counted by single bytes, the zero that
    // completes the b would go too and leave 3.
    BOOST_TEST(w.compDataLen((const unsigned char*)"a\0b\0\0\0\0\0", true) == 4u);
}

struct keyCase
{
    const char* what;
    unsigned char type;
    // A key length of 0 stands for the whole field. One above 0 is given in the field's own terms,
    // prefix included, so 6 on a field with a 1-byte prefix leaves 5 bytes of value.
    unsigned short len, keyLen;
    bool nullable;
    bytes value;          // the value (or the field image with fromLen 255)
    unsigned short fromLen;
    bool isNull, nullableKey;
    bytes expect;         // the whole segment
};

// Joins the parts and fills up with zeros, because the unused rest of a key segment has to be zero
// for equal values to give equal segments.
bytes seg(std::initializer_list<bytes> parts, size_t size)
{
    bytes r;
    for (const bytes& p : parts) append(r, p);
    r.resize(size, 0);
    return r;
}

BOOST_AUTO_TEST_CASE(key_copy)
{
    const bytes ten = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    bytes thirty(30, 'x');
    bytes image10 = {10};
    append(image10, ten);
    bytes imageFull = {20};
    append(imageFull, bytes(20, 'f'));
    // A var segment has a 2-byte length even where the field has 1, so a field of 21 bytes takes
    // 20 + 2, and a field of 300 stays at 300. The indicator byte is present when both the field
    // and the key allow nulls, which makes 23 of the 22. A null writes 1 there and zeros for the
    // rest, whatever value was passed.
    const keyCase cases[] = {
        {"short value", ft_myvarchar, 21, 0, false, ten, 10, false, false,
         seg({le16(10), ten}, 22)},
        {"from the image", ft_myvarchar, 21, 0, false, image10, 255, false, false,
         seg({le16(10), ten}, 22)},
        {"longer than the segment", ft_myvarchar, 21, 0, false, thirty, 30, false, false,
         seg({le16(20), bytes(20, 'x')}, 22)},
        {"full image", ft_myvarchar, 21, 0, false, imageFull, 255, false, false,
         seg({le16(20), bytes(20, 'f')}, 22)},
        {"key shorter than the field", ft_myvarchar, 21, 11, false, ten, 10, false, false,
         seg({le16(10), ten}, 12)},
        {"key cut", ft_myvarchar, 21, 6, false, ten, 10, false, false,
         seg({le16(5), bytes(ten.begin(), ten.begin() + 5)}, 7)},
        {"fixed", ft_integer, 4, 0, false, {1, 2, 3, 4}, 4, false, false, {1, 2, 3, 4}},
        {"fixed short", ft_integer, 4, 0, false, {1, 2}, 2, false, false, {1, 2, 0, 0}},
        {"fixed long", ft_string, 4, 0, false, ten, 10, false, false, {'0', '1', '2', '3'}},
        {"nullable value", ft_integer, 4, 0, true, {9, 0, 0, 0}, 4, false, true, {0, 9, 0, 0, 0}},
        {"nullable null", ft_integer, 4, 0, true, {9, 0, 0, 0}, 4, true, true, {1, 0, 0, 0, 0}},
        {"nullable field, key without nulls", ft_integer, 4, 0, true, {9, 0, 0, 0}, 4, false,
         false, {9, 0, 0, 0}},
        {"null without indicator", ft_integer, 4, 0, false, {9, 0, 0, 0}, 4, true, true,
         {0, 0, 0, 0}},
        {"nullable var null", ft_myvarchar, 21, 0, true, ten, 10, true, true, seg({{1}}, 23)},
        {"nullable var value", ft_myvarchar, 21, 0, true, ten, 10, false, true,
         seg({{0}, le16(10), ten}, 23)},
        {"var null without indicator", ft_myvarchar, 21, 0, false, ten, 10, true, false,
         seg({}, 22)},
        {"two-byte prefix", ft_myvarchar, 300, 0, false, ten, 10, false, false,
         seg({le16(10), ten}, 300)},
    };
    for (const keyCase& c : cases)
    {
        BOOST_TEST_CONTEXT(c.what)
        {
            fielddef fd;
            fd.type = c.type;
            fd.len = c.len;
            fd.keyLen = c.keyLen;
            fd.setNullable(c.nullable);
            BOOST_TEST(fd.keySegmentSize(c.nullableKey) == c.expect.size());
            bytes buf(c.expect.size() + 8, 0xcc);
            unsigned char* end =
                fd.keyCopy(buf.data(), c.value.data(), c.fromLen, c.isNull, c.nullableKey);
            // The returned pointer is where the next segment of a key would start, so it must step
            // over the whole segment and not just the bytes of the value.
            BOOST_TEST((size_t)(end - buf.data()) == c.expect.size());
            BOOST_TEST(bytes(buf.begin(), buf.begin() + c.expect.size()) == c.expect,
                       boost::test_tools::per_element());
            for (size_t i = c.expect.size(); i < buf.size(); ++i) BOOST_TEST(buf[i] == 0xcc);

            // A segment reads back from the key buffer.
            if (!c.nullableKey || !c.nullable)
            {
                const unsigned char* value = nullptr;
                unsigned short size = 0;
                fd.getKeyValueFromKeybuf(buf.data(), &value, size);
                if (fd.isKeyVarType())
                {
                    BOOST_TEST(value == buf.data() + 2);
                    // The low byte of the length is enough, as no value here is longer than 20
                    // bytes.
                    BOOST_TEST(size == buf[0]);
                }
                else
                {
                    BOOST_TEST(value == buf.data());
                    BOOST_TEST(size == fd.maxKeylen());
                }
            }
        }
    }
}

BOOST_AUTO_TEST_CASE(blob_fields)
{
    blobSlots slots;
    fielddef text, blob, tiny;
    text.type = ft_mytext;
    text.len = 9; // 1 length byte
    blob.type = ft_myblob;
    blob.len = 10; // 2 length bytes
    tiny.type = ft_myblob;
    tiny.len = 8; // no length, no data

    // A blob answer of two rows with two entries each.
    bytes answer(sizeof(blobHeader), 0);
    // An entry is a 4-byte size, a 2-byte field number, the data and two zero bytes. The two upper
    // size bytes stay zero, so data must be shorter than 65536 bytes.
    auto entry = [&](uint16_t num, const std::string& data) {
        bytes e = {(unsigned char)data.size(), (unsigned char)(data.size() >> 8), 0, 0};
        append(e, le16(num));
        append(e, data);
        append(e, bytes{0, 0});
        append(answer, e);
    };
    // 300 does not fit in one byte, so both length bytes of the field and of the entry are put to
    // use.
    const std::string big(300, 'b');
    entry(0, "hello");
    entry(1, "");
    entry(0, big);
    entry(1, "seven!!");
    // The pointer is taken after the last entry is added, because appending can move the vector's
    // memory.
    blobHeader* hd = (blobHeader*)answer.data();
    hd->fieldCount = 2;
    hd->curRow = 0;
    hd->curEntryOffset = sizeof(blobHeader);

    // One row is a 10-byte blob field followed by a 9-byte text field, which is why the text field
    // is found at offset 10.
    unsigned char row[2][19] = {};
    std::vector<unsigned char> store(400);
    unsigned char* to = store.data();
    for (int r = 0; r < 2; ++r)
    {
        // The calls must follow the order of the entries, as the header keeps the place of the
        // next one. Each returns the next free byte in store, and the row number moves on after
        // the second field.
        to = blob.setBlobFieldPointer(row[r], hd, to, 0, slots);
        to = text.setBlobFieldPointer(row[r] + 10, hd, to, 1, slots);
        BOOST_TEST(hd->curRow == r + 1);
    }
    // 312 bytes for the four entries, the empty one adding none. The store has to be large enough
    // beforehand and must outlive the fields, which refer to the data inside it.
    BOOST_TEST((size_t)(to - store.data()) == 5 + 300 + 7);
    BOOST_TEST(blob.blobDataLen(row[0]) == 5u);
    BOOST_TEST(std::string((const char*)blob.blobDataPtr(row[0]), 5) == "hello");
    BOOST_TEST(blob.keyData(row[0]) == blob.blobDataPtr(row[0]));
    BOOST_TEST(text.blobDataLen(row[0] + 10) == 0u);
    // An empty value has no data to point at, so callers have to check the length before they use
    // the pointer.
    BOOST_TEST(text.blobDataPtr(row[0] + 10) == nullptr);
    BOOST_TEST(blob.blobDataLen(row[1]) == 300u);
    BOOST_TEST(std::string((const char*)blob.blobDataPtr(row[1]), 300) == big);
    BOOST_TEST(std::string((const char*)text.blobDataPtr(row[1] + 10), 7) == "seven!!");

    // A key over a blob takes the data through its handle.
    fielddef keyed = blob;
    keyed.keyLen = 8; // 6 value bytes
    unsigned char key[8];
    // The source is a field image, as 255 says, so the handle in it is followed: 2 length bytes
    // and the first 6 of the 300 data bytes.
    keyed.keyCopy(key, row[1], 255, false, false);
    BOOST_TEST(bytes(key, key + 8) == seg({le16(6), bytes(6, 'b')}, 8),
               boost::test_tools::per_element());

    // The application's data, then the owner lets go of all of it.
    const char appData[] = "application bytes";
    unsigned char field[10] = {};
    blob.setBlobData(field, appData, 17, slots);
    BOOST_TEST(blob.blobDataLen(field) == 17u);
    // The very address that was passed in comes back: the data is not copied and has to live as
    // long as the field refers to it. The length 17 leaves out the closing zero.
    BOOST_TEST(blob.blobDataPtr(field) == (const unsigned char*)appData);
    tiny.setBlobData(field, appData, 17, slots);
    BOOST_TEST(tiny.blobDataPtr(field) == nullptr);
    // With no length bytes the field has no data, and the answer is the 8 bytes of the field
    // itself. It must not be taken for a size of data behind the null pointer.
    BOOST_TEST(tiny.blobDataLen(field) == 8u);
    slots.clear();
    // The rows still hold their old handles, but these now lead to null and not to an address that
    // may be stale.
    BOOST_TEST(blob.blobDataPtr(field) == nullptr);
    BOOST_TEST(blob.blobDataPtr(row[1]) == nullptr);
}

BOOST_AUTO_TEST_CASE(null_bit_helpers)
{
    unsigned char nb[3] = {};
    setNullBit(nb, 9, true);
    setNullBit(nb, 0, true);
    // Bits count from the lowest one of each byte: 9 is bit 1 of byte 1, which has the value 2.
    BOOST_TEST(nb[1] == 2);
    BOOST_TEST(isNullBitSet(nb, 9));
    BOOST_TEST(!isNullBitSet(nb, 8));
    setNullBit(nb, 9, false);
    BOOST_TEST(nb[1] == 0);

    schemaBlock b(2, 0);
    b.field(0, ft_integer, 4);
    b.field(1, ft_integer, 2, true);
    b.td().mysqlNullMode = 1;
    b.td().calcReclordlen();
    // One null byte, then 4 and 2 bytes of fields.
    unsigned char image[7] = {};
    setFieldNull(image, b.fd(1), true);
    BOOST_TEST(isFieldNull(image, b.fd(1)));
    // The bit just set belongs to field 1. Field 0 is not nullable and must not read as null
    // because of it.
    BOOST_TEST(!isFieldNull(image, b.fd(0)));
    // The null byte is added to the position 4, which gives 5.
    BOOST_TEST(fieldImage(image, b.fd(1)) == image + 5);
}

BOOST_AUTO_TEST_SUITE_END()
