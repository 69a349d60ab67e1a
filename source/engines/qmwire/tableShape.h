#pragma once
// What the engine knows of one server table: its columns, how each column
// stands in a record image, its keys, its row identity and, for tables of
// fields, the table definition (the schema records of the value library)
// that lays out the record image.
//
// Two kinds of tables:
//   - tables of fields: one column per field of the definition; the record
//     image is laid out by the definition (tabledef::calcReclordlen in the
//     open's null mode), and images travel packed when the definition says
//     so (tabledef::pack/unPack);
//   - record files (the schema tables): the record image is kept whole in
//     the column `record`, and every key segment is a column of its own
//     that holds the segment's bytes of the image.
//
// Engine tokens. The engine keeps what a column type cannot say in the
// comments of the tables it makes: "qmwire:" followed by key=value pairs
// separated by ';' (a table comment may go on after ";;" with text of its
// own). Table: def (made from a definition), file (a record file), pk
// (primary key number when no PRIMARY KEY stands for it), own (owner name:
// access mode, salt and salted hash). Column: t (field type code), cs
// (charset index), nv (null value), kl (key length), p (pad options), o/l/x
// (record file segment: offset, length, type). Index: k (key number), f
// (segment flags, hex, '.' between segments), m (key number given to the
// engine). Together with the column types they give back the definition the
// table was made from, byte for byte where the schema records compare.

#include <zelk/db/protocol/vrel/schemaRecords.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qmwire
{

using zelk::db::protocol::vrel::fielddef;
using zelk::db::protocol::vrel::keydef;
using zelk::db::protocol::vrel::tabledef;

// How a column's value stands in a record image.
enum class colKind : uint8_t
{
    intSigned,   // little-endian integer of the field's length
    intUnsigned,
    floatSingle, // IEEE float
    floatDouble,
    decimal,     // MySQL binary DECIMAL (decimalCodec)
    year,        // one byte: year - 1900, 0 for 0
    date,        // MySQL DATE (myDate)
    time,        // MySQL or MariaDB TIME, or the legacy form
    dateTime,
    timeStamp,   // UTC seconds and fraction
    fixedBinary, // all of the field's bytes
    fixedChar,   // text padded with blanks of the column's charset
    varBytes,    // a 1- or 2-byte length, then the bytes
    blob,        // length bytes and a handle; the data travel beside the image
    enumIndex,   // 1-based member number, little-endian
    setBits,     // member k in bit k - 1
    bitValue,    // big-endian value of the field's length
    segment,     // record file: bytes [offset, offset + length) of the image
    record       // record file: the whole image
};

struct columnModel
{
    std::string name;          // UTF-8
    colKind kind = colKind::fixedBinary;
    int field = -1;            // tables of fields: the field number
    unsigned int offset = 0;   // record files: segment bytes in the image
    unsigned int length = 0;
    unsigned char segType = 0; // record files: the segment's type code
    bool nullable = false;
    bool defaultNow = false;   // DEFAULT CURRENT_TIMESTAMP
    bool onUpdateNow = false;  // ON UPDATE CURRENT_TIMESTAMP
    bool hasDefault = false;   // DEFAULT(c) can be asked for
    bool isText = false;       // a text column (not binary)
    int decimals = 0;          // fraction digits of time columns
    std::string pad;           // one blank in the column's charset (fixedChar)
    std::string selectExpr;    // how the column is read
};

struct keyModel
{
    int number = 0;                 // the key number the client sends
    bool unique = true;
    bool primary = false;
    std::string indexName;
    std::vector<int> cols;          // column numbers, segment order
    std::vector<bool> desc;         // descending segments
    std::vector<unsigned short> flags;
};

struct tableShape
{
    std::string db;
    std::string table;
    bool recordFile = false;
    bool isView = false;
    bool fromDefinition = false;   // the table comment carries "def"
    std::vector<char> def;         // tables of fields: the definition block
    std::vector<columnModel> cols;
    std::vector<keyModel> keys;
    int keyIndex[128];             // key number -> index in keys, -1 none
    // The columns that tell rows apart: a primary key, else a unique key of
    // NOT NULL columns; else every column that can be compared (then
    // uniqueIdentity is false and rows equal in all of them stay apart
    // only in count).
    std::vector<int> identity;
    bool uniqueIdentity = false;
    // Owner name.
    bool hasOwner = false;
    unsigned int ownerMode = 0;
    std::string ownerSalt;
    std::string ownerHash;
    std::map<std::string, std::string> tableTokens;
    std::string userComment;       // the table comment's own text

    tableShape()
    {
        for (int& k : keyIndex) k = -1;
    }
    tabledef* td() { return def.empty() ? nullptr : (tabledef*)def.data(); }
    const tabledef* td() const { return def.empty() ? nullptr : (const tabledef*)def.data(); }
    const keyModel* key(int number) const
    {
        return number >= 0 && number < 128 && keyIndex[number] >= 0 ? &keys[keyIndex[number]]
                                                                     : nullptr;
    }
    // The record length of an image (the definition's; 0 for record files).
    unsigned int recordLen() const { return td() ? td()->recordLen : 0; }
};

// Engine tokens of a comment: the pairs, and the text after them.
std::map<std::string, std::string> parseTokens(const std::string& comment, std::string* rest = nullptr);
std::string formatTokens(const std::map<std::string, std::string>& tokens);

} // namespace qmwire
