#pragma once
// Table definitions and server tables, both ways.
//
// From a definition the engine makes the SQL text of a table: one column
// per field with the column type, charset, nullability and default of the
// field, one index per key, engine tokens (tableShape.h) for what the types
// cannot hold. From the server's catalogue it builds the shape of a table
// and, for tables of fields, the definition: made from the engine's SQL it
// gives back the definition the table was made from; made by plain SQL it
// describes the table as the columns are.
//
// Field types and columns:
//   1/14 Integer/Unsigned, 1-8 bytes    TINYINT..BIGINT [UNSIGNED]
//   15/52 AutoIncrement [Unsigned]      the same with AUTO_INCREMENT
//   7 Logical; 54 Enum, 55 Set (no member list in a definition)
//                                       unsigned integers of the length
//   3, 4 (4 bytes); 19, 20, 30 (8 bytes) INT, BIGINT holding the bytes
//   2 Float 4 / 8                       FLOAT / DOUBLE
//   62 myDecimal                        DECIMAL(digits, decimals)
//   59 myYear                           YEAR
//   46, 47, 48, 49 myDate .. myTimeStamp DATE, TIME(d), DATETIME(d), TIMESTAMP(d)
//   40 myVarChar, 42 myWVarChar         VARCHAR(characters) in the charset (42: utf16le)
//   41, 43 myVarBinary, 10 LString      VARBINARY(bytes)
//   44 myChar, 45 myWChar               CHAR(characters) in the charset
//   0 String and the fixed local types 5, 6, 8, 9, 11, 17, 18, 25, 26, 27
//                                       BINARY(bytes), the bytes as they are
//   50 myText, 51 myBlob (9-12 bytes)   TINYTEXT..LONGTEXT, TINYBLOB..LONGBLOB
//   60 myGeometry, 61 myJson            GEOMETRY, JSON
//   16 Bit                              BIT(8 x bytes)
// Text columns of keys that are not case-insensitive take the charset's
// binary collation, so that the server orders them by their bytes; those
// of case-insensitive keys take the charset's default collation. Note and
// Lvar (12, 13), the engine's Blob (21) and myFixedBinary (53) have no
// column: -42.
//
// Columns made by plain SQL map back the same way: ENUM and SET columns
// read as member numbers and bit masks (54, 55), BIT as 16, BINARY as 0,
// CHAR and VARCHAR as 44/45 and 40/42, VARBINARY as 41.

#include "serverSession.h"
#include "tableShape.h"

#include <string>

namespace qmwire
{

struct shapeOptions
{
    bool mysqlNullMode = true;
    // Binary string columns take the table's charset in the definition
    // (else the charset "binary", 37).
    bool binaryAsTableCharset = false;
    // The definition goes to a client that has none of its own (a schema
    // the server makes, a table opened without a schema): the binary string
    // fields (myVarBinary, myBlob) take the charset of the flag above even
    // where a column comment recorded another. Text fields keep theirs.
    bool binaryCharsetByMode = false;
};

// Reads a table's shape from the server's catalogue (12 without the table,
// 172 without the database, -42 for a column type without a field type).
short loadShape(serverSession& s, const std::string& db, const std::string& table,
                const shapeOptions& opt, tableShape& out);

// The pieces of the CREATE TABLE text of a definition: one clause per
// field (name, type, nullability, default, comment), one per key (in key
// order), and the table options after the closing bracket.
struct definitionSqlParts
{
    std::vector<std::string> columns;
    std::vector<bool> textColumn;   // the column has a charset and collation
    std::vector<std::string> keys;
    int primaryKey = -1;            // the key that became the PRIMARY KEY
    std::string options;
};
short definitionParts(const tabledef* td, unsigned int size, definitionSqlParts& parts);

// The CREATE TABLE text of a definition block of size bytes.
short definitionSql(const tabledef* td, unsigned int size, const std::string& db,
                    const std::string& table, std::string& sql);

// The CREATE TABLE text of a record file from an engine file specification.
short recordFileSql(const unsigned char* fs, unsigned int len, const std::string& db,
                    const std::string& table, std::string& sql);

// Checks a definition block that came from a client: sizes, field and key
// counts, segment field numbers. Returns the block as a copy in the UTF-8
// schema code page, or an empty vector.
std::vector<char> checkedDefinition(const void* data, unsigned int len);

// The definition block of a shape as the engine answers it: table number
// id, pageSize = size - 4 (the form a definition written through the server
// interface has).
std::vector<char> definitionAnswer(const tableShape& shape, unsigned short id);

} // namespace qmwire
