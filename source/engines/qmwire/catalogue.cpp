/*
 * Translates between the server's catalogue and table definitions, in both directions. Reading
 * starts in loadShape, which queries information_schema for the table, its columns and its
 * indexes, maps the columns before the keys because key flags depend on the column models, and
 * then builds a definition block for tables of fields. Writing starts in definitionSql or
 * recordFileSql, which turn a definition or a record file description into CREATE TABLE text. What
 * SQL cannot express travels as "qmwire:" tokens in the comments of the table, columns and
 * indexes, so a token written by one direction has to be understood by the other. Definitions that
 * come from outside pass through checkedDefinition, and those handed out are copies made by
 * definitionAnswer.
 */
#include "catalogue.h"

#include <zelk/db/protocol/vrel/charsets.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/rtl/codePage.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qmwire
{

namespace vrel = zelk::db::protocol::vrel;
namespace mysqlcs = zelk::db::protocol::vrel::mysql;
using namespace zelk::db::protocol::vrel;

/* ----- engine tokens ----------------------------------------------------------------- */

std::map<std::string, std::string> parseTokens(const std::string& comment, std::string* rest)
{
    // The tokens stand between the prefix and ";;", and the user's own comment follows. For
    // example "qmwire:k=3;f=0112;;stock list" gives k=3 and f=0112 with "stock list" as the rest.
    std::map<std::string, std::string> t;
    const std::string prefix = "qmwire:";
    if (comment.compare(0, prefix.size(), prefix) != 0)
    {
        // Without the prefix the whole comment is the user's text and there are no tokens.
        if (rest) *rest = comment;
        return t;
    }
    // The search starts behind the prefix, so a comment with no tokens before ";;" gives an empty
    // body and no wrong match.
    size_t end = comment.find(";;", prefix.size());
    std::string body = comment.substr(prefix.size(), end == std::string::npos ? std::string::npos
                                                                             : end - prefix.size());
    // Without ";;" everything is tokens and the user's comment is empty.
    if (rest) *rest = end == std::string::npos ? std::string() : comment.substr(end + 2);
    size_t i = 0;
    while (i <= body.size())
    {
        size_t semi = body.find(';', i);
        std::string pair = body.substr(i, semi == std::string::npos ? std::string::npos : semi - i);
        size_t eq = pair.find('=');
        // A token without "=" is kept with an empty value, so callers can test for its presence
        // alone. Empty pairs are skipped, and a repeated name keeps its last value.
        if (!pair.empty()) t[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        if (semi == std::string::npos) break;
        i = semi + 1;
    }
    return t;
}

// The inverse of parseTokens, in the order of the names. Nothing is escaped, so a value must not
// contain ";". A token with an empty value is written as its bare name, and no tokens at all give
// an empty string, which lets a caller leave out the COMMENT clause.
std::string formatTokens(const std::map<std::string, std::string>& tokens)
{
    if (tokens.empty()) return std::string();
    std::string r = "qmwire:";
    bool first = true;
    for (const auto& kv : tokens)
    {
        if (!first) r += ";";
        first = false;
        r += kv.first;
        if (!kv.second.empty()) r += "=" + kv.second;
    }
    return r;
}

namespace
{

/* ----- charsets -------------------------------------------------------------------- */

// The charset index of a server charset name (utf8mb3 is utf8), 0 unknown.
unsigned int charsetOfName(const std::string& name)
{
    std::string n = name == "utf8mb3" ? "utf8" : name;
    unsigned int i = mysqlcs::charsetIndex(n.c_str());
    // Zero is what callers test to fall back to the table's charset.
    return i == mysqlcs::CHARSET_NOT_FOUND ? 0 : i;
}

// The charset is the part before the first underscore: "utf8mb4_general_ci" gives "utf8mb4".
std::string charsetOfCollation(const std::string& coll)
{
    if (coll == "binary") return "binary";
    size_t u = coll.find('_');
    return u == std::string::npos ? coll : coll.substr(0, u);
}

// One blank in a charset.
std::string blankOf(unsigned int cs)
{
    switch (cs)
    {
    // The explicit lengths are needed because these blanks contain zero bytes: built from the
    // plain literal, the string would end at the first zero, and the big-endian forms would be
    // empty.
    case mysqlcs::CHARSET_UTF16LE: return std::string(" \0", 2);
    case mysqlcs::CHARSET_UCS2:
    case mysqlcs::CHARSET_UTF16: return std::string("\0 ", 2);
    case mysqlcs::CHARSET_UTF32: return std::string("\0\0\0 ", 4);
    default: return " ";
    }
}

// The index is checked before the lookup, so that 0 (unknown charset) and numbers beyond the table
// give code page 0, which callers read as "do not convert".
unsigned int codePageOfCharset(unsigned int cs)
{
    return cs >= 1 && cs <= (unsigned int)mysqlcs::MAX_CHARSET_INDEX ? mysqlcs::codePage((unsigned short)cs) : 0;
}

// Text that does not start with a number gives 0, so a malformed token reads as zero and raises no
// error.
long long toNumber(const std::string& s) { return strtoll(s.c_str(), nullptr, 10); }

// The mask keeps the result at four digits, which fits the buffer. segmentFlags reads these
// numbers back in base 16.
std::string hex4(unsigned int v)
{
    char b[8];
    snprintf(b, sizeof(b), "%04X", v & 0xFFFF);
    return b;
}

// Cuts UTF-8 text to at most n bytes on a character boundary.
std::string cutUtf8(const std::string& s, size_t n)
{
    if (s.size() <= n) return s;
    // Byte n is the first one cut off. If it continues a character, the cut moves back to that
    // character's first byte: "aé" takes three bytes, and cut to two it gives "a", not half of the
    // second character.
    size_t i = n;
    while (i > 0 && ((unsigned char)s[i] & 0xC0) == 0x80) --i;
    return s.substr(0, i);
}

/* ----- catalogue rows ------------------------------------------------------------ */

struct colInfo
{
    std::string name;
    // Empty when the catalogue has a NULL here, which is different from the text NULL; readDefault
    // handles both.
    std::optional<std::string> dflt;
    bool nullable = false;
    std::string dataType;
    std::string columnType;
    // A count of characters for text columns and of bytes for binary ones.
    unsigned long long charMax = 0;
    unsigned long long numPrec = 0;
    unsigned long long numScale = 0;
    unsigned int dtPrec = 0;
    std::string charset;
    std::string collation;
    // Lowercased when it is read, because later searches for "auto_increment" and "on update" are
    // case-sensitive.
    std::string extra;
    std::string comment;
    // Set by readColumns for a LONGTEXT that the server checks as JSON.
    bool json = false;
};

// Changes ASCII letters only, so the bytes of UTF-8 characters stay as they are.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

std::string valueOr(const std::optional<std::string>& v, const char* d = "")
{
    return v ? *v : std::string(d);
}

// The members of an enum('a','b') or set(...) column type.
std::vector<std::string> members(const std::string& columnType)
{
    // Walks the quoted list and undoes its quoting: enum('a','it''s') gives a and it's. The order
    // is kept because enum numbers and set bits are counted from it. A type without a parenthesis
    // has no members.
    std::vector<std::string> r;
    size_t i = columnType.find('(');
    if (i == std::string::npos) return r;
    ++i;
    while (i < columnType.size())
    {
        while (i < columnType.size() && (columnType[i] == ',' || columnType[i] == ' ')) ++i;
        // Anything other than an opening quote, normally the closing parenthesis, ends the list.
        if (i >= columnType.size() || columnType[i] != '\'') break;
        ++i;
        std::string m;
        while (i < columnType.size())
        {
            // The doubled quote has to be tested before the single one, or a member with a quote
            // in it would end too early.
            if (columnType[i] == '\'' && i + 1 < columnType.size() && columnType[i + 1] == '\'')
            {
                m.push_back('\'');
                i += 2;
                continue;
            }
            if (columnType[i] == '\'') break;
            if (columnType[i] == '\\' && i + 1 < columnType.size())
            {
                m.push_back(columnType[i + 1]);
                i += 2;
                continue;
            }
            m.push_back(columnType[i++]);
        }
        // Steps over the closing quote. In a text cut short this moves past the end, and the outer
        // loop stops.
        ++i;
        r.push_back(m);
    }
    return r;
}

// A default as the catalogue shows it: quoted literals (MariaDB from
// 10.2.7) or raw values (MySQL), NULL, or an expression.
struct defaultValue
{
    bool none = true;       // no default
    bool isNull = false;    // DEFAULT NULL
    bool now = false;       // CURRENT_TIMESTAMP
    std::string literal;    // the value's bytes otherwise
};

defaultValue readDefault(const colInfo& c, bool quotedForm)
{
    defaultValue d;
    if (!c.dflt)
    {
        // Without a default in the catalogue, a nullable column still defaults to NULL, and only a
        // NOT NULL column has no default at all.
        d.none = !c.nullable;
        d.isNull = c.nullable;
        return d;
    }
    std::string v = *c.dflt;
    d.none = false;
    std::string lv = lower(v);
    // In the quoted form a default of the text null arrives with quotes around it, so it does not
    // match here.
    if (lv == "null")
    {
        d.isNull = true;
        return d;
    }
    // Only the start is compared, so forms with a precision such as current_timestamp(3) match as
    // well.
    if (lv.compare(0, 17, "current_timestamp") == 0 || lv.compare(0, 5, "now()") == 0)
    {
        d.now = true;
        return d;
    }
    if (quotedForm && v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
    {
        std::string s;
        // The loop leaves out both outer quotes, and looking one character ahead reaches the
        // closing quote at most.
        for (size_t i = 1; i + 1 < v.size(); ++i)
        {
            char ch = v[i];
            if (ch == '\'' && v[i + 1] == '\'')
            {
                s.push_back('\'');
                ++i;
            }
            else if (ch == '\\' && i + 2 < v.size())
            {
                // The condition above keeps the closing quote from being taken as the escaped
                // character. Letters with a special meaning become their control bytes, and other
                // characters stand for themselves.
                char e = v[++i];
                switch (e)
                {
                case '0': s.push_back('\0'); break;
                case 'n': s.push_back('\n'); break;
                case 'r': s.push_back('\r'); break;
                case 't': s.push_back('\t'); break;
                case 'Z': s.push_back('\x1a'); break;
                default: s.push_back(e); break;
                }
            }
            else
                s.push_back(ch);
        }
        d.literal = s;
    }
    else
        d.literal = v;
    return d;
}

unsigned long long bitLiteral(const std::string& s)
{
    // b'101' or a number
    if (s.size() >= 3 && (s[0] == 'b' || s[0] == 'B') && s[1] == '\'')
    {
        // Each digit doubles the value and adds itself: b'101' goes 1, 2, 5. The closing quote
        // ends the loop.
        unsigned long long v = 0;
        for (size_t i = 2; i < s.size() && (s[i] == '0' || s[i] == '1'); ++i) v = v * 2 + (s[i] - '0');
        return v;
    }
    return strtoull(s.c_str(), nullptr, 10);
}

void setDefaultBytesInt(fielddef& fd, long long v)
{
    memcpy(fd.defaultBytes, &v, 8);
    // A field with a stored default must not be marked as defaulting to NULL at the same time.
    fd.attrFlags &= (uint16_t)~FD_ATTR_DEFAULT_NULL;
}

/* ----- one column ---------------------------------------------------------------- */

// The byte length of an integer type, 0 for other types.
int intLength(const std::string& t)
{
    if (t == "tinyint") return 1;
    if (t == "smallint") return 2;
    if (t == "mediumint") return 3;
    if (t == "int" || t == "integer") return 4;
    if (t == "bigint") return 8;
    return 0;
}

// What the column's catalogue type gives the field: its type, length and
// charset, and how the column is read. False for a type with no field.
bool mapColumnType(const colInfo& c, unsigned int cs, unsigned int binaryCs, bool autoInc,
                   fielddef& fd, columnModel& cm)
{
    const std::string& dt = c.dataType;
    // The search covers the whole column type, so an enum member of that name would match too; the
    // result is used for integer columns only.
    const bool isUnsigned = c.columnType.find("unsigned") != std::string::npos;
    // The length doubles as the test: 0 means the type is not an integer, and the chain goes on.
    if (int n = intLength(dt))
    {
        fd.len = (uint16_t)n;
        fd.type = isUnsigned ? (autoInc ? ft_autoIncUnsigned : ft_uinteger)
                             : (autoInc ? ft_autoinc : ft_integer);
        cm.kind = isUnsigned ? colKind::intUnsigned : colKind::intSigned;
        // A one-byte column does not take an auto-increment field type, so it gets the plain
        // integer type of the same sign.
        if (autoInc && n == 1) fd.type = isUnsigned ? ft_uinteger : ft_integer;
    }
    else if (dt == "float" || dt == "double" || dt == "real")
    {
        fd.type = ft_float;
        fd.len = dt == "float" ? 4 : 8;
        // The field keeps its decimals in one byte.
        fd.decimals = (uint8_t)std::min<unsigned long long>(c.numScale, 255);
        cm.kind = fd.len == 4 ? colKind::floatSingle : colKind::floatDouble;
    }
    else if (dt == "decimal" || dt == "numeric")
    {
        fd.type = ft_mydecimal;
        fd.setDecimalDigits((int)c.numPrec, (int)c.numScale);
        cm.kind = colKind::decimal;
    }
    else if (dt == "year")
    {
        fd.type = ft_myyear;
        fd.len = 1;
        cm.kind = colKind::year;
    }
    else if (dt == "date")
    {
        fd.type = ft_mydate;
        fd.len = 3;
        cm.kind = colKind::date;
    }
    else if (dt == "time" || dt == "datetime" || dt == "timestamp")
    {
        unsigned int d = std::min(c.dtPrec, 6u);
        fd.decimals = (uint8_t)d;
        // The fraction takes one byte for two digits, rounded up: 3 digits take 2 bytes and 6 take
        // 3. DATETIME(3) is thus 5 + 2 = 7 bytes long.
        unsigned int fracBytes = (d + 1) / 2;
        if (dt == "time")
        {
            fd.type = ft_mytime;
            fd.len = (uint16_t)(3 + fracBytes);
            cm.kind = colKind::time;
        }
        else if (dt == "datetime")
        {
            fd.type = ft_mydatetime;
            fd.len = (uint16_t)(5 + fracBytes);
            cm.kind = colKind::dateTime;
        }
        else
        {
            fd.type = ft_mytimestamp;
            fd.len = (uint16_t)(4 + fracBytes);
            cm.kind = colKind::timeStamp;
        }
        cm.decimals = (int)d;
    }
    else if (dt == "binary")
    {
        fd.type = ft_string;
        fd.len = (uint16_t)std::min<unsigned long long>(c.charMax, 255);
        fd.charsetIdx = (uint8_t)binaryCs;
        cm.kind = colKind::fixedBinary;
    }
    else if (dt == "char")
    {
        if (cs == (unsigned int)mysqlcs::CHARSET_UTF16LE)
            fd.type = ft_mywchar;
        else
            fd.type = ft_mychar;
        fd.charsetIdx = (uint8_t)cs;
        unsigned int w = (unsigned int)mysqlcs::charsize(fd.type == ft_mywchar ? mysqlcs::CHARSET_UTF16LE : (int)cs);
        // The catalogue counts characters and the field counts bytes. With a character size of 4,
        // CHAR(10) gets a length of 40.
        fd.len = (uint16_t)std::min<unsigned long long>(c.charMax * w, 65535);
        cm.kind = colKind::fixedChar;
        cm.isText = true;
        cm.pad = blankOf(cs);
    }
    else if (dt == "varbinary")
    {
        fd.type = ft_myvarbinary;
        unsigned long long n = c.charMax;
        // The length includes its own prefix, one byte while the total stays below 256 and two
        // otherwise: 254 bytes give 255, and 255 bytes give 257.
        fd.len = (uint16_t)std::min<unsigned long long>(n + (n + 1 < 256 ? 1 : 2), 65535);
        fd.charsetIdx = (uint8_t)binaryCs;
        cm.kind = colKind::varBytes;
    }
    else if (dt == "varchar")
    {
        fd.type = cs == (unsigned int)mysqlcs::CHARSET_UTF16LE ? ft_mywvarchar : ft_myvarchar;
        fd.charsetIdx = (uint8_t)cs;
        // Takes a count of characters, capped to what the 16-bit parameter holds; the length it
        // returns is in bytes.
        fd.len = lenByCharnum(fd.type, (unsigned char)cs, (unsigned short)std::min<unsigned long long>(c.charMax, 65535));
        cm.kind = colKind::varBytes;
        cm.isText = true;
    }
    else if (dt == "tinytext" || dt == "text" || dt == "mediumtext" || dt == "longtext" ||
             dt == "tinyblob" || dt == "blob" || dt == "mediumblob" || dt == "longblob" || dt == "json")
    {
        bool text = dt.find("text") != std::string::npos || dt == "json";
        fd.type = text ? ft_mytext : ft_myblob;
        // Four lengths tell the four sizes of blob apart. blobTypeName maps the same numbers back
        // to SQL types, so the two must agree.
        fd.len = dt.compare(0, 4, "tiny") == 0 ? 9 : dt.compare(0, 6, "medium") == 0 ? 11
                 : dt.compare(0, 4, "long") == 0 || dt == "json"                  ? 12
                                                                                   : 10;
        // Covers both ways a JSON column shows up: as its own type, or as a LONGTEXT that
        // readColumns marked.
        if (c.json || dt == "json") fd.type = ft_myjson;
        if (!text) fd.charsetIdx = (uint8_t)binaryCs;
        cm.kind = colKind::blob;
        cm.isText = text;
    }
    else if (dt == "geometry" || dt == "point" || dt == "linestring" || dt == "polygon" ||
             dt == "multipoint" || dt == "multilinestring" || dt == "multipolygon" ||
             dt == "geometrycollection")
    {
        fd.type = ft_mygeometry;
        fd.len = 12;
        fd.charsetIdx = (uint8_t)binaryCs;
        cm.kind = colKind::blob;
    }
    else if (dt == "enum")
    {
        fd.type = ft_enum;
        // The server numbers members from 1 and keeps the number in one byte up to 255 members, in
        // two beyond that.
        fd.len = members(c.columnType).size() > 255 ? 2 : 1;
        cm.kind = colKind::enumIndex;
        // Adding zero makes the server return the member's number instead of its label, which is
        // what this kind of column holds.
        cm.selectExpr += "+0";
    }
    else if (dt == "set")
    {
        size_t m = members(c.columnType).size();
        fd.type = ft_set;
        // One bit for a member: 20 members take 3 bytes, while 33 take 8, as there is no size
        // between 4 and 8.
        fd.len = m <= 8 ? 1 : m <= 16 ? 2 : m <= 24 ? 3 : m <= 32 ? 4 : 8;
        cm.kind = colKind::setBits;
        // As with enums, the query then returns the set as a number, not as a list of labels.
        cm.selectExpr += "+0";
    }
    else if (dt == "bit")
    {
        fd.type = ft_bit;
        // Bits are rounded up to whole bytes: BIT(10) gives 2.
        fd.len = (uint16_t)std::max<unsigned long long>(1, (c.numPrec + 7) / 8);
        cm.kind = colKind::bitValue;
        cm.selectExpr += "+0";
    }
    else
        return false;
    return true;
}

// What the column type could not hold, from the column comment's tokens.
void applyColumnTokens(const std::map<std::string, std::string>& tok, const shapeOptions& opt, fielddef& fd)
{
    auto tokType = tok.find("t");
    // The type comes first, because the charset rules below depend on the final one.
    if (tokType != tok.end()) fd.type = (uint8_t)toNumber(tokType->second);
    // Taken after the "t" token, so that a column whose token names another type is judged by that
    // type and not by its SQL type.
    const bool binaryString = fd.type == ft_myvarbinary || fd.type == ft_myblob;
    auto tokCs = tok.find("cs");
    // When the option is on, binary strings and blobs keep the charset that mapColumnType gave
    // them, and their token is ignored.
    if (tokCs != tok.end() && !(opt.binaryCharsetByMode && binaryString))
        fd.charsetIdx = (uint8_t)toNumber(tokCs->second);
    // A wide type has one possible charset. This comes after the "cs" token so that the token
    // cannot change it.
    if (isWideCharType(fd.type)) fd.charsetIdx = mysqlcs::CHARSET_UTF16LE;
    auto nv = tok.find("nv");
    if (nv != tok.end()) fd.nullValue = (uint8_t)toNumber(nv->second);
    auto kl = tok.find("kl");
    if (kl != tok.end()) fd.keyLen = (uint16_t)toNumber(kl->second);
    auto p = tok.find("p");
    if (p != tok.end()) fd.padCharOptions = (uint8_t)toNumber(p->second);
}

// The bits of the members a set literal ('a,c') names; unknown members add none.
unsigned long long setMemberBits(const std::vector<std::string>& m, const std::string& lit)
{
    unsigned long long v = 0;
    size_t i = 0;
    // An empty literal is a set with no members and gives 0.
    while (i <= lit.size() && !lit.empty())
    {
        size_t comma = lit.find(',', i);
        std::string one = lit.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
        auto it = std::find(m.begin(), m.end(), one);
        // The first member is bit 0: with members a, b and c the literal "a,c" gives 1 + 4 = 5.
        if (it != m.end()) v |= 1ull << (it - m.begin());
        if (comma == std::string::npos) break;
        i = comma + 1;
    }
    return v;
}

// Stores a literal default in the field as the column's kind holds it
// (member numbers, bits, text in the field's charset); blobs keep none.
void setLiteralDefault(const colInfo& c, const std::string& lit, fielddef& fd, const columnModel& cm)
{
    switch (cm.kind)
    {
    case colKind::enumIndex:
    {
        std::vector<std::string> m = members(c.columnType);
        auto it = std::find(m.begin(), m.end(), lit);
        // Enum numbers start at 1. A literal that is not among the members is stored as 0.
        setDefaultBytesInt(fd, it == m.end() ? 0 : (long long)(it - m.begin()) + 1);
        break;
    }
    case colKind::setBits: setDefaultBytesInt(fd, (long long)setMemberBits(members(c.columnType), lit)); break;
    case colKind::bitValue: setDefaultBytesInt(fd, (long long)bitLiteral(lit)); break;
    case colKind::blob: break;
    default:
        if (cm.isText)
        {
            unsigned int cp = codePageOfCharset(fd.charsetIdx);
            // The literal is handled as UTF-8 and converted only when the field's charset has
            // another known code page.
            std::string bytes = cp && cp != zelk::rtl::CP_UTF8 ? zelk::rtl::convertCodePage(lit, zelk::rtl::CP_UTF8, cp) : lit;
            fd.setDefaultValue(bytes.c_str());
        }
        else
            fd.setDefaultValue(lit.c_str());
        break;
    }
}

// Nullability, the default and ON UPDATE CURRENT_TIMESTAMP, once the
// field's type is final.
void mapColumnDefault(const colInfo& c, bool quotedDefaults, bool autoInc, fielddef& fd, columnModel& cm)
{
    // Nullability is set before the default is stored, since storing a number clears the mark for
    // a null default.
    cm.nullable = c.nullable;
    defaultValue d = readDefault(c, quotedDefaults);
    fd.setNullable(c.nullable, c.nullable && d.isNull);
    cm.onUpdateNow = c.extra.find("on update") != std::string::npos;
    // A default of NULL counts here, also the implied one of a nullable column. The current time
    // and auto-increment values do not, because the server makes those.
    cm.hasDefault = !d.none && !d.now && !autoInc;
    if (d.now && (fd.type == ft_mydatetime || fd.type == ft_mytimestamp))
    {
        cm.defaultNow = true;
        // The number 1 in the default bytes marks the current time, and defaultSql recognises it
        // when the definition is turned back into SQL.
        setDefaultBytesInt(fd, 1);
    }
    else if (!d.none && !d.isNull && !autoInc)
        setLiteralDefault(c, d.literal, fd, cm);
    if (cm.onUpdateNow) fd.setTimeStampOnUpdate(true);
}

short mapColumn(const colInfo& c, const std::map<std::string, std::string>& tok,
                unsigned int tableCs, const shapeOptions& opt, bool quotedDefaults,
                fielddef& fd, columnModel& cm)
{
    // Decides the field type and also suppresses the default, since the server supplies the value.
    const bool autoInc = c.extra.find("auto_increment") != std::string::npos;
    unsigned int cs = charsetOfName(c.charset);
    // Binary columns carry either the binary charset or the table's, as the caller's options ask.
    unsigned int binaryCs = opt.binaryAsTableCharset ? tableCs : (unsigned int)mysqlcs::CHARSET_BINARY;
    cm.name = c.name;
    cm.selectExpr = quoteName(c.name);
    // A preset for columns without a charset of their own, such as numbers. The branches for text
    // and binary types replace it.
    fd.charsetIdx = (uint8_t)(cs ? cs : tableCs);
    if (!mapColumnType(c, cs, binaryCs, autoInc, fd, cm)) return ST_NOT_SUPPORTED_TYPE;
    // The tokens go between type and default: they correct what the SQL type suggested, and a
    // literal default is converted with the corrected type and charset.
    applyColumnTokens(tok, opt, fd);
    mapColumnDefault(c, quotedDefaults, autoInc, fd, cm);
    return ST_OK;
}

/* ----- record file columns ---------------------------------------------------------- */

void mapRecordFileColumn(const colInfo& c, const std::map<std::string, std::string>& tok, columnModel& cm)
{
    cm.name = c.name;
    cm.selectExpr = quoteName(c.name);
    // One column of a record file holds the whole record. The others are copies of key segments,
    // described by their tokens: "o=4;l=10" means 10 bytes from offset 4 of the record.
    if (tok.count("record"))
    {
        cm.kind = colKind::record;
        return;
    }
    cm.kind = colKind::segment;
    auto o = tok.find("o");
    auto l = tok.find("l");
    auto x = tok.find("x");
    long long off = o == tok.end() ? 0 : toNumber(o->second);
    // An offset that is negative or above 0xFFFFFF is replaced by 0.
    cm.offset = off < 0 || off > 0xFFFFFF ? 0 : (unsigned int)off;
    // Segments are at most 255 bytes (what the engine makes); a comment
    // that says more is not believed.
    long long n = l == tok.end() ? 0 : toNumber(l->second);
    cm.length = n < 0 ? 0 : n > 255 ? 255 : (unsigned int)n;
    // The segment's field type as recordFileSql wrote it.
    cm.segType = x == tok.end() ? 0 : (unsigned char)toNumber(x->second);
}

} // namespace

/* ----- loading a shape ---------------------------------------------------------------- */

namespace
{

// Reads the owner token (mode:salt:hash); a malformed one is no owner.
void readOwner(tableShape& out)
{
    if (!out.tableTokens.count("own")) return;
    const std::string& v = out.tableTokens["own"];
    size_t a = v.find(':');
    // Without a first colon there is no second to look for, and the token is left as malformed.
    size_t b = a == std::string::npos ? a : v.find(':', a + 1);
    if (b != std::string::npos)
    {
        out.hasOwner = true;
        // The first two colons split the token: "1:ab:cd" gives mode 1, salt ab and hash cd.
        // Further colons stay in the hash.
        out.ownerMode = (unsigned int)toNumber(v.substr(0, a));
        out.ownerSalt = v.substr(a + 1, b - a - 1);
        out.ownerHash = v.substr(b + 1);
    }
}

// The table's catalogue row: its kind, tokens, owner and charset (the
// "cs" token before the collation's). A missing table is 12, or 172 when
// its database is missing too.
short readTableEntry(serverSession& s, const std::string& db, const std::string& table,
                     tableShape& out, unsigned int& tableCs)
{
    std::vector<textRow> rows;
    short st = s.queryRows("SELECT TABLE_TYPE, TABLE_COMMENT, TABLE_COLLATION FROM "
                           "information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?",
                           {db, table}, rows);
    if (st) return st;
    if (rows.empty())
    {
        // The database is asked about only when the table was not found, so the normal case costs
        // one query.
        bool exists = s.databaseExists(db, st);
        if (st) return st;
        return exists ? ST_FILE_NOT_FOUND : ST_DATABASE_NOT_FOUND;
    }
    out.isView = valueOr(rows[0][0]) == "VIEW";
    out.tableTokens = parseTokens(valueOr(rows[0][1]), &out.userComment);
    // The tokens "file" and "def" tell how the table was created: by recordFileSql, or from a
    // definition by definitionParts. A table with neither was made by other means or has lost its
    // comment.
    out.recordFile = out.tableTokens.count("file") != 0;
    out.fromDefinition = out.tableTokens.count("def") != 0;
    readOwner(out);
    tableCs = charsetOfName(charsetOfCollation(valueOr(rows[0][2])));
    // definitionParts writes this token when the table's charset could not go into DEFAULT
    // CHARSET, so the collation would give a different one.
    if (out.tableTokens.count("cs")) tableCs = (unsigned int)toNumber(out.tableTokens["cs"]);
    return ST_OK;
}

// The table's columns in their order. A LONGTEXT with a binary utf8mb4
// collation may be JSON: MariaDB tells by the column's json_valid check.
short readColumns(serverSession& s, const std::string& db, const std::string& table,
                  std::vector<colInfo>& cols)
{
    std::vector<textRow> rows;
    short st = s.queryRows("SELECT COLUMN_NAME, COLUMN_DEFAULT, IS_NULLABLE, DATA_TYPE, COLUMN_TYPE, "
                           "CHARACTER_MAXIMUM_LENGTH, NUMERIC_PRECISION, NUMERIC_SCALE, DATETIME_PRECISION, "
                           "CHARACTER_SET_NAME, COLLATION_NAME, EXTRA, COLUMN_COMMENT FROM "
                           "information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? "
                           "ORDER BY ORDINAL_POSITION",
                           {db, table}, rows);
    if (st) return st;
    // Remembers whether the second query is needed, which spares most tables a read of the check
    // constraints.
    bool jsonCandidates = false;
    for (const textRow& r : rows)
    {
        colInfo c;
        c.name = valueOr(r[0]);
        c.dflt = r[1];
        c.nullable = valueOr(r[2]) == "YES";
        c.dataType = lower(valueOr(r[3]));
        c.columnType = valueOr(r[4]);
        // Numbers that do not apply to a column's type are NULL in the catalogue and become 0.
        c.charMax = strtoull(valueOr(r[5], "0").c_str(), nullptr, 10);
        c.numPrec = strtoull(valueOr(r[6], "0").c_str(), nullptr, 10);
        c.numScale = strtoull(valueOr(r[7], "0").c_str(), nullptr, 10);
        c.dtPrec = (unsigned int)strtoul(valueOr(r[8], "0").c_str(), nullptr, 10);
        c.charset = valueOr(r[9]);
        c.collation = valueOr(r[10]);
        c.extra = lower(valueOr(r[11]));
        c.comment = valueOr(r[12]);
        if (c.dataType == "longtext" && c.collation == "utf8mb4_bin") jsonCandidates = true;
        cols.push_back(c);
    }
    if (jsonCandidates && s.isMariaDB())
    {
        st = s.queryRows("SELECT CONSTRAINT_NAME, CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS "
                         "WHERE CONSTRAINT_SCHEMA = ? AND TABLE_NAME = ?",
                         {db, table}, rows);
        if (st) return st;
        // MariaDB names a check written with a column after that column. Both the name and the
        // exact clause must match, so another check that happens to use json_valid does not turn a
        // text column into JSON.
        for (const textRow& r : rows)
            for (colInfo& c : cols)
                if (valueOr(r[0]) == c.name && valueOr(r[1]) == "json_valid(" + quoteName(c.name) + ")")
                    c.json = true;
    }
    return ST_OK;
}

// The columns' models and, for tables of fields, their fields (fds has one
// per column then, none for record files).
short mapColumns(const std::vector<colInfo>& cols, unsigned int tableCs, const shapeOptions& opt,
                 bool quotedDefaults, tableShape& out, std::vector<fielddef>& fds)
{
    // The models stay parallel to the catalogue's columns, so one number serves for both; key
    // columns and the row identity rely on that.
    out.cols.resize(cols.size());
    for (size_t i = 0; i < cols.size(); ++i)
    {
        std::map<std::string, std::string> tok = parseTokens(cols[i].comment);
        if (out.recordFile)
        {
            // Record file columns have no fields, and fds is empty for them, so the loop must not
            // go on to the code below.
            mapRecordFileColumn(cols[i], tok, out.cols[i]);
            continue;
        }
        short st = mapColumn(cols[i], tok, tableCs, opt, quotedDefaults, fds[i], out.cols[i]);
        if (st) return st;
        out.cols[i].field = (int)i;
        // One byte is left for the terminating zero, and the cut does not split a character.
        fds[i].setNameA(cutUtf8(cols[i].name, FIELD_NAME_SIZE - 1).c_str());
        // A missing "p" token means different things. addColumnSql leaves it out when the options
        // are saved and trim, so a table made from a definition gets exactly these; other tables
        // take the general defaults.
        if (!tok.count("p") && !out.fromDefinition) fds[i].setPadCharDefaultSettings();
        if (!tok.count("p") && out.fromDefinition) fds[i].padCharOptions = FD_PAD_SAVED | FD_PAD_TRIM;
    }
    return ST_OK;
}

// The keys from the catalogue's index rows, the primary key first, each
// with the tokens of its index comment. An index over an expression is -42.
short readKeys(const std::vector<textRow>& rows, const std::vector<colInfo>& cols,
               std::vector<keyModel>& keys, std::vector<std::map<std::string, std::string>>& keyTokens)
{
    // Finds a column by its exact name; -1 also covers an index row that has no column name.
    auto colNumber = [&](const std::string& name) -> int {
        for (size_t i = 0; i < cols.size(); ++i)
            if (cols[i].name == name) return (int)i;
        return -1;
    };
    for (const textRow& r : rows)
    {
        std::string name = valueOr(r[0]);
        // Consecutive rows with one index name form one key, and each row adds a column to the key
        // begun last.
        if (keys.empty() || keys.back().indexName != name)
        {
            keyModel k;
            k.indexName = name;
            k.unique = valueOr(r[1]) == "0";
            k.primary = name == "PRIMARY";
            keys.push_back(k);
            keyTokens.push_back(parseTokens(valueOr(r[5])));
        }
        int c = colNumber(valueOr(r[2]));
        if (c < 0) return ST_NOT_SUPPORTED_TYPE; // an index over an expression
        keys.back().cols.push_back(c);
        // The catalogue marks a descending column with D and an ascending one with A.
        keys.back().desc.push_back(valueOr(r[3]) == "D");
    }
    // A stable sort, so the other keys keep the catalogue's order, from which keyNumbers gives out
    // the free numbers.
    std::stable_sort(keys.begin(), keys.end(), [](const keyModel& a, const keyModel& b) {
        return a.primary && !b.primary;
    });
    {
        // The tokens follow the keys in their new order.
        std::vector<std::map<std::string, std::string>> t2;
        for (const keyModel& k : keys)
        {
            for (const textRow& r : rows)
                if (valueOr(r[0]) == k.indexName)
                {
                    // The index comment is repeated on each row of the index, so its first row is
                    // enough.
                    t2.push_back(parseTokens(valueOr(r[5])));
                    break;
                }
        }
        keyTokens.swap(t2);
    }
    return ST_OK;
}

// Key numbers: the engine's own from the index comments ("k"); the others
// take the free numbers from 0 up, in the keys' order.
std::vector<int> keyNumbers(const std::vector<std::map<std::string, std::string>>& keyTokens)
{
    bool used[128] = {};
    std::vector<int> defIndex(keyTokens.size(), -1);
    // The numbers from the tokens are reserved in a first pass, so that a key without one cannot
    // take a number that a later key claims.
    for (size_t i = 0; i < keyTokens.size(); ++i)
    {
        auto k = keyTokens[i].find("k");
        if (k == keyTokens[i].end()) continue;
        long n = toNumber(k->second);
        // A number out of range or already taken is ignored, and that key is numbered like one
        // without a token.
        if (n >= 0 && n < 128 && !used[n])
        {
            used[n] = true;
            defIndex[i] = (int)n;
        }
    }
    for (size_t i = 0; i < keyTokens.size(); ++i)
    {
        if (defIndex[i] >= 0) continue;
        // Takes the lowest free number: with k=1 on the first of three keys, the others get 0 and
        // 2. placeKeys allows fewer keys than there are slots, so the search finds one.
        int n = 0;
        while (used[n]) ++n;
        used[n] = true;
        defIndex[i] = n;
    }
    return defIndex;
}

// A key's segment flags: the engine's own ("f", hex numbers joined by
// dots), else as the index is.
std::vector<unsigned short> segmentFlags(const keyModel& k, const std::map<std::string, std::string>& tok,
                                         const std::vector<colInfo>& cols, const std::vector<columnModel>& models)
{
    std::vector<unsigned short> given;
    auto f = tok.find("f");
    if (f != tok.end())
    {
        const std::string& v = f->second;
        size_t a = 0;
        while (a < v.size())
        {
            size_t dot = v.find('.', a);
            // One number per segment in base 16: "0112.0102" gives 0x0112 and 0x0102.
            given.push_back((unsigned short)strtoul(v.substr(a, dot == std::string::npos ? std::string::npos : dot - a).c_str(), nullptr, 16));
            if (dot == std::string::npos) break;
            a = dot + 1;
        }
    }
    std::vector<unsigned short> flags;
    for (size_t sgi = 0; sgi < k.cols.size(); ++sgi)
    {
        unsigned short fl;
        // The choice is made per segment, so a token with too few numbers still leaves flags for
        // the remaining segments, derived from the index.
        if (sgi < given.size())
            fl = given[sgi];
        else
        {
            fl = SEG_EXTTYPE | SEG_CHANGEABLE;
            if (!k.unique) fl |= SEG_DUPLICATES;
            // Marks that another segment follows; the last one goes without it.
            if (sgi + 1 < k.cols.size()) fl |= SEG_SEGMENTED;
            if (k.desc[sgi]) fl |= SEG_DESCENDING;
            const colInfo& c = cols[k.cols[sgi]];
            // Text compares without regard to case unless its collation is binary:
            // utf8mb4_general_ci sets the flag and utf8mb4_bin does not. The length test keeps the
            // start of the comparison inside the string.
            if (models[k.cols[sgi]].isText && !c.collation.empty() && c.collation != "binary" &&
                c.collation.size() > 4 && c.collation.compare(c.collation.size() - 4, 4, "_bin") != 0)
                fl |= SEG_CASE_INSENSITIVE;
        }
        flags.push_back(fl);
    }
    return flags;
}

// What placing the keys tells the definition block.
struct keyPlacement
{
    unsigned short fileFlags = 0; // the "ff" token
    bool numberGaps = false;      // a key's number is not its place
    // 255 means no primary key, and definitionParts reads it that way.
    int primaryNum = 255;         // the primary key's place, or the "pk" token
};

// Puts the keys in the order of their numbers into out.keys, with the
// client's key numbers and segment flags. A number may be missing (an index
// dropped from a table made from a definition): the others keep theirs,
// and the definition made here then gives them explicitly. -42 for more
// keys than a definition holds or two keys of one number.
short placeKeys(const std::vector<textRow>& indexRows, const std::vector<colInfo>& cols, tableShape& out,
                keyPlacement& placed)
{
    std::vector<keyModel> keys;
    std::vector<std::map<std::string, std::string>> keyTokens;
    short st = readKeys(indexRows, cols, keys, keyTokens);
    if (st) return st;
    // Checked before the numbering, which has 128 slots and would find no free one for a longer
    // list.
    if (keys.size() > 119) return ST_NOT_SUPPORTED_TYPE;
    std::vector<int> defIndex = keyNumbers(keyTokens);
    // Sorts positions instead of the keys, because keys, tokens and numbers are separate lists
    // that must be moved alike.
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return defIndex[a] < defIndex[b]; });
    out.keys.assign(keys.size(), keyModel());
    std::vector<std::map<std::string, std::string>> tokByDef(keys.size());
    std::vector<int> numberAt(keys.size());
    for (size_t p = 0; p < order.size(); ++p)
    {
        out.keys[p] = keys[order[p]];
        tokByDef[p] = keyTokens[order[p]];
        numberAt[p] = defIndex[order[p]];
    }
    placed.fileFlags = out.tableTokens.count("ff") ? (unsigned short)toNumber(out.tableTokens["ff"]) : 0;
    for (size_t i = 0; i < out.keys.size(); ++i)
    {
        keyModel& k = out.keys[i];
        auto m = tokByDef[i].find("m");
        // The client sees the manual number when the file flag asks for one and the index has it;
        // otherwise it sees the engine's number.
        k.number = (placed.fileFlags & TD_FILE_KEYNUMS) && m != tokByDef[i].end() ? (int)toNumber(m->second) : numberAt[i];
        // With the numbers 0, 2 and 3, the keys in places 1 and 2 no longer match their numbers,
        // so the definition has to state them.
        if (numberAt[i] != (int)i) placed.numberGaps = true;
        // keyIndex finds a key by the client's number, so a number must be within its range and
        // not yet taken.
        if (k.number < 0 || k.number > 127 || out.keyIndex[k.number] >= 0) return ST_NOT_SUPPORTED_TYPE;
        out.keyIndex[k.number] = (int)i;
        if (k.primary) placed.primaryNum = (int)i;
        // Needs the finished column models, which is why mapColumns runs before this.
        k.flags = segmentFlags(k, tokByDef[i], cols, out.cols);
    }
    // The token wins over the index found: it records a primary key of the definition that could
    // not become the table's PRIMARY KEY.
    if (out.tableTokens.count("pk")) placed.primaryNum = (int)toNumber(out.tableTokens["pk"]);
    return ST_OK;
}

// The row identity: the primary key, else the first unique key of NOT NULL
// comparable columns, else every comparable column.
void chooseIdentity(const std::vector<colInfo>& cols, tableShape& out)
{
    for (const keyModel& k : out.keys)
        if (k.primary) out.identity = k.cols;
    if (out.identity.empty())
        for (const keyModel& k : out.keys)
        {
            if (!k.unique) continue;
            bool ok = true;
            // A unique index accepts several NULLs, so a nullable column would not single out a
            // row. Blobs and the record column are not compared.
            for (int c : k.cols)
                if (cols[c].nullable || out.cols[c].kind == colKind::blob || out.cols[c].kind == colKind::record) ok = false;
            if (ok)
            {
                out.identity = k.cols;
                break;
            }
        }
    // Taken before the fallback below, which can match more than one equal row. Callers can tell
    // the two cases apart by it.
    out.uniqueIdentity = !out.identity.empty();
    if (out.identity.empty())
        for (size_t i = 0; i < out.cols.size(); ++i)
            if (out.cols[i].kind != colKind::blob && out.cols[i].kind != colKind::record) out.identity.push_back((int)i);
}

// The definition block of a table of fields from its fields and placed
// keys; -42 for more fields than a definition holds.
short buildDefinition(serverSession& s, const std::string& table, const shapeOptions& opt, unsigned int tableCs,
                      const std::vector<fielddef>& fds, const keyPlacement& placed, tableShape& out)
{
    // The block is one piece of memory: the header, then the fields, then the keys.
    size_t size = TABLEDEF_SIZE + FIELDDEF_SIZE * fds.size() + KEYDEF_SIZE * out.keys.size();
    if (fds.size() > 512) return ST_NOT_SUPPORTED_TYPE;
    out.def.assign(size, 0);
    // Constructs the header in place, so it starts with its own initial values and not just with
    // zeros.
    tabledef* td = new (out.def.data()) tabledef();
    td->fieldCount = (uint16_t)fds.size();
    td->keyCount = (uint8_t)out.keys.size();
    std::string tname = cutUtf8(table, TABLE_NAME_SIZE - 1);
    td->setTableNameA(tname.c_str());
    td->setFileNameA(cutUtf8(table, FILE_NAME_SIZE - 1).c_str());
    td->charsetIdx = (uint8_t)tableCs;
    td->primaryKeyNum = (uint8_t)placed.primaryNum;
    unsigned short fileFlags = placed.fileFlags;
    // Without this flag the keys would be numbered by their places, and keys behind a gap would
    // change their numbers for the client.
    if (placed.numberGaps) fileFlags |= TD_FILE_KEYNUMS;
    td->fileFlags = fileFlags;
    td->mysqlNullMode = opt.mysqlNullMode ? 1 : 0;
    td->targetIsMariaDB = s.isMariaDB() ? 1 : 0;
    td->targetMajor = (uint8_t)s.majorVersion();
    td->targetMinor = (uint8_t)s.minorVersion();
    fielddef* f = td->fieldDefs();
    for (size_t i = 0; i < fds.size(); ++i)
    {
        // Copies the field's bytes as they are, because the block is raw memory without
        // constructed fields.
        memcpy((void*)&f[i], &fds[i], FIELDDEF_SIZE);
        if (f[i].type >= ft_myvarchar && f[i].type <= ft_mywvarbinary) td->optionFlags |= TD_OPT_VARFORMAT;
        if (isBlob(f[i].type)) td->optionFlags |= TD_OPT_BLOB;
    }
    keydef* kd = td->keyDefs();
    for (size_t i = 0; i < out.keys.size(); ++i)
    {
        const keyModel& k = out.keys[i];
        // A key in the block has room for MAX_KEY_SEGMENTS segments, so the loop must not go
        // beyond that.
        size_t n = std::min<size_t>(k.cols.size(), MAX_KEY_SEGMENTS);
        kd[i].segCount = (uint8_t)n;
        for (size_t j = 0; j < n; ++j)
        {
            kd[i].segments[j].fieldNum = (uint8_t)k.cols[j];
            kd[i].segments[j].flags = k.flags[j];
        }
        // Filled only when the file flag says the numbers are explicit, and 0 otherwise.
        kd[i].manualKeyNum = (fileFlags & TD_FILE_KEYNUMS) ? (uint8_t)k.number : 0;
    }
    td->setFielddefsPtr();
    td->setKeydefsPtr();
    // Runs once the fields are in place, since the record length comes from them.
    td->calcReclordlen(true);
    td->pageSize = (uint16_t)(td->size() - 4);
    // The layout rules may have changed what a column takes (a time stamp
    // in the legacy format, a repaired character count): the fields say.
    for (size_t i = 0; i < out.cols.size(); ++i)
        out.cols[i].decimals = f[i].decimals;
    return ST_OK;
}

} // namespace

short loadShape(serverSession& s, const std::string& db, const std::string& table,
                const shapeOptions& opt, tableShape& out)
{
    // Clears what an earlier load left behind, above all the key index, in which placeKeys would
    // otherwise find numbers already taken. After an error the shape is only partly filled.
    out = tableShape();
    out.db = db;
    out.table = table;
    unsigned int tableCs = 0;
    // Comes first because its tokens decide how the columns are read: as fields, or as the
    // segments of a record file.
    short st = readTableEntry(s, db, table, out, tableCs);
    if (st) return st;
    std::vector<colInfo> cols;
    st = readColumns(s, db, table, cols);
    if (st) return st;
    std::vector<textRow> indexRows;
    st = s.queryRows("SELECT INDEX_NAME, NON_UNIQUE, COLUMN_NAME, COLLATION, SUB_PART, INDEX_COMMENT "
                     "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?",
                     {db, table}, indexRows);
    if (st) return st;

    // The version is one number with two digits each for minor and patch, so 100207 is 10.2.7.
    const bool quotedDefaults = s.isMariaDB() && s.version() >= 100207;
    // Has to be sized before mapColumns, which writes into it by column number.
    std::vector<fielddef> fds(out.recordFile ? 0 : cols.size());
    st = mapColumns(cols, tableCs, opt, quotedDefaults, out, fds);
    if (st) return st;
    keyPlacement placed;
    st = placeKeys(indexRows, cols, out, placed);
    if (st) return st;
    chooseIdentity(cols, out);
    // A record file has no definition block. Its def stays empty, and definitionAnswer then
    // returns an empty answer.
    if (out.recordFile) return ST_OK;
    return buildDefinition(s, table, opt, tableCs, fds, placed, out);
}

/* ----- definitions to SQL ---------------------------------------------------------------- */

namespace
{

// Accepts only characters that can stand between single quotes without escaping. An empty text
// passes, so the caller tests for that itself.
bool plainDefaultText(const char* s)
{
    for (; *s; ++s)
        if (!((*s >= '0' && *s <= '9') || *s == '-' || *s == ':' || *s == ' ' || *s == '.')) return false;
    return true;
}

// Null means that no integer type has this length. sqlTypeOf refuses the field then, while
// recordFileSql falls back to BINARY.
const char* intTypeName(unsigned int len)
{
    switch (len)
    {
    case 1: return "TINYINT";
    case 2: return "SMALLINT";
    case 3: return "MEDIUMINT";
    case 4: return "INT";
    case 8: return "BIGINT";
    default: return nullptr;
    }
}

// The reverse of the lengths that mapColumnType gives to text and blob columns.
const char* blobTypeName(unsigned int len, bool text)
{
    switch (len)
    {
    case 9: return text ? "TINYTEXT" : "TINYBLOB";
    case 10: return text ? "TEXT" : "BLOB";
    case 11: return text ? "MEDIUMTEXT" : "MEDIUMBLOB";
    case 12: return text ? "LONGTEXT" : "LONGBLOB";
    default: return nullptr;
    }
}

// Empty for binary and for charsets the server has no name for, so an empty result also tells
// addColumnSql that a column holds no text. Otherwise it reads like " CHARACTER SET utf8mb4
// COLLATE utf8mb4_bin".
std::string charsetClause(unsigned int cs, bool binaryCollation)
{
    const char* name = mysqlcs::charsetName((int)cs);
    if (!name || !*name || cs == (unsigned int)mysqlcs::CHARSET_BINARY) return std::string();
    std::string r = std::string(" CHARACTER SET ") + name;
    if (binaryCollation) r += std::string(" COLLATE ") + name + "_bin";
    return r;
}

// Per field, what its keys ask of the collation: 0 not keyed, 1 in a
// case-sensitive segment, 2 only in case-insensitive ones. A segment of a
// field the definition does not have is invalid.
short keyedCaseModes(const tabledef* td, std::vector<int>& caseMode)
{
    const keydef* kd = td->keyDefs();
    const int nf = td->fieldCount;
    caseMode.assign(nf, 0);
    for (int k = 0; k < td->keyCount; ++k)
        for (int s = 0; s < kd[k].segCount && s < MAX_KEY_SEGMENTS; ++s)
        {
            int fn = kd[k].segments[s].fieldNum;
            // This check comes before any SQL is made, and addKeySql relies on it when it looks up
            // fields by number.
            if (fn >= nf) return ST_INVALID_OPERATION;
            bool ci = (kd[k].segments[s].flags & SEG_CASE_INSENSITIVE) != 0;
            // A case-sensitive segment wins regardless of order: a field in one key of each sort
            // ends at 1 and takes a binary collation. A case-insensitive segment counts only while
            // nothing else was noted.
            if (!ci) caseMode[fn] = 1;
            else if (caseMode[fn] == 0) caseMode[fn] = 2;
        }
    return ST_OK;
}

// A field's SQL type and how its default is written.
struct columnSqlType
{
    std::string type;            // as CREATE TABLE takes it
    unsigned int cs = 0;         // the charset of the column's text
    bool isUnsignedInt = false;
    bool numericDefault = false; // a number
    bool textDefault = false;    // bytes, as a hex literal
    bool timeDefault = false;    // a date or time text
};

// Maps a field to its SQL type; the tokens get what the type cannot hold.
// binColl: text takes a binary collation.
short sqlTypeOf(const fielddef& fd, unsigned int tableCs, bool binColl, columnSqlType& ct,
                std::map<std::string, std::string>& tok)
{
    std::string& type = ct.type;
    unsigned int& cs = ct.cs;
    // A field without a charset uses the table's.
    cs = fd.charsetIdx ? fd.charsetIdx : tableCs;
    switch (fd.type)
    {
    case ft_integer:
    case ft_autoinc:
    case ft_uinteger:
    case ft_autoIncUnsigned:
    {
        const char* t = intTypeName(fd.len);
        if (!t) return ST_NOT_SUPPORTED_TYPE;
        ct.isUnsignedInt = fd.type == ft_uinteger || fd.type == ft_autoIncUnsigned;
        type = std::string(t) + (ct.isUnsignedInt ? " UNSIGNED" : "");
        // An auto-increment column gets no DEFAULT, which the server would refuse.
        if (fd.type == ft_autoinc || fd.type == ft_autoIncUnsigned) type += " AUTO_INCREMENT";
        else ct.numericDefault = true;
        break;
    }
    case ft_logical:
    case ft_enum:
    case ft_set:
    {
        const char* t = intTypeName(fd.len);
        if (!t) return ST_NOT_SUPPORTED_TYPE;
        // These types are stored as unsigned integers, and the "t" token brings the field type
        // back when the table is loaded.
        type = std::string(t) + " UNSIGNED";
        ct.isUnsignedInt = true;
        ct.numericDefault = true;
        tok["t"] = std::to_string(fd.type);
        break;
    }
    case ft_date:
    case ft_time:
    case ft_currency:
    case ft_timestamp:
    case ft_datetime:
    {
        unsigned int want = (fd.type == ft_date || fd.type == ft_time) ? 4 : 8;
        if (fd.len != want) return ST_NOT_SUPPORTED_TYPE;
        // None of the default kinds is set for these types, so defaultSql writes no value for
        // them, at most DEFAULT NULL.
        type = want == 4 ? "INT" : "BIGINT";
        tok["t"] = std::to_string(fd.type);
        break;
    }
    case ft_float:
        if (fd.len != 4 && fd.len != 8) return ST_NOT_SUPPORTED_TYPE;
        type = fd.len == 4 ? "FLOAT" : "DOUBLE";
        ct.numericDefault = true;
        break;
    case ft_mydecimal:
    {
        unsigned int p = fd.decimalDigits, s = fd.decimals;
        // The limits of the server's DECIMAL: up to 65 digits, up to 30 of them decimals, and no
        // more decimals than digits.
        if (p < 1 || p > 65 || s > 30 || s > p) return ST_NOT_SUPPORTED_TYPE;
        type = "DECIMAL(" + std::to_string(p) + "," + std::to_string(s) + ")";
        ct.numericDefault = true;
        break;
    }
    case ft_myyear:
        type = "YEAR";
        ct.numericDefault = true;
        break;
    case ft_mydate:
        type = "DATE";
        ct.timeDefault = true;
        break;
    case ft_mytime:
    case ft_mydatetime:
    case ft_mytimestamp:
    {
        // The legacy format has no fraction digits, whatever the field's decimals say.
        unsigned int d = fd.isLegacyTimeFormat() ? 0 : std::min<unsigned int>(fd.decimals, 6);
        const char* base = fd.type == ft_mytime ? "TIME" : fd.type == ft_mydatetime ? "DATETIME" : "TIMESTAMP";
        type = std::string(base) + (d ? "(" + std::to_string(d) + ")" : std::string());
        ct.timeDefault = true;
        break;
    }
    case ft_string:
    case ft_decimal:
    case ft_money:
    case ft_numeric:
    case ft_bfloat:
    case ft_zstring:
    case ft_numericsts:
    case ft_numericsa:
    case ft_wstring:
    case ft_wzstring:
    case ft_guid:
        if (fd.len < 1 || fd.len > 255) return ST_NOT_SUPPORTED_TYPE;
        type = "BINARY(" + std::to_string(fd.len) + ")";
        if (fd.type != ft_string) tok["t"] = std::to_string(fd.type);
        // BINARY has no charset of its own, so the field's goes into a token.
        tok["cs"] = std::to_string(fd.charsetIdx);
        ct.textDefault = fd.type == ft_string || fd.type == ft_zstring;
        break;
    case ft_lstring:
    case ft_myvarbinary:
    case ft_mywvarbinary:
    {
        // The field's length includes the prefix and VARBINARY's does not: a length of 11 with a
        // one-byte prefix becomes VARBINARY(10).
        unsigned int pre = fd.varLenBytes();
        if (fd.len <= pre) return ST_NOT_SUPPORTED_TYPE;
        type = "VARBINARY(" + std::to_string(fd.len - pre) + ")";
        if (fd.type != ft_myvarbinary) tok["t"] = std::to_string(fd.type);
        tok["cs"] = std::to_string(fd.charsetIdx);
        ct.textDefault = true;
        break;
    }
    case ft_myvarchar:
    case ft_mywvarchar:
    {
        unsigned int chars = fd.charNum();
        if (chars == 0) return ST_NOT_SUPPORTED_TYPE;
        if (fd.type == ft_mywvarchar) cs = mysqlcs::CHARSET_UTF16LE;
        // A charset the server cannot name is stored as plain bytes of the same length, and the
        // tokens keep the type and charset. The same applies to CHAR below.
        if (cs == (unsigned int)mysqlcs::CHARSET_BINARY || !*mysqlcs::charsetName((int)cs))
        {
            type = "VARBINARY(" + std::to_string(fd.len - fd.varLenBytes()) + ")";
            tok["t"] = std::to_string(fd.type);
            tok["cs"] = std::to_string(fd.charsetIdx);
        }
        else
            type = "VARCHAR(" + std::to_string(chars) + ")" + charsetClause(cs, binColl);
        ct.textDefault = true;
        break;
    }
    case ft_mychar:
    case ft_mywchar:
    {
        unsigned int chars = fd.charNum();
        if (chars == 0 || chars > 255) return ST_NOT_SUPPORTED_TYPE;
        if (fd.type == ft_mywchar) cs = mysqlcs::CHARSET_UTF16LE;
        if (cs == (unsigned int)mysqlcs::CHARSET_BINARY || !*mysqlcs::charsetName((int)cs))
        {
            // The limit of 255 was checked in characters above. As BINARY the column is measured
            // in bytes, which can be more.
            if (fd.len > 255) return ST_NOT_SUPPORTED_TYPE;
            type = "BINARY(" + std::to_string(fd.len) + ")";
            tok["t"] = std::to_string(fd.type);
            tok["cs"] = std::to_string(fd.charsetIdx);
        }
        else
            type = "CHAR(" + std::to_string(chars) + ")" + charsetClause(cs, binColl);
        ct.textDefault = true;
        break;
    }
    case ft_mytext:
    case ft_myblob:
    {
        // Text needs a charset the server knows. Otherwise the column becomes a blob of the same
        // size, with its type in a token.
        bool text = fd.type == ft_mytext && cs != (unsigned int)mysqlcs::CHARSET_BINARY && *mysqlcs::charsetName((int)cs);
        const char* t = blobTypeName(fd.len, text);
        if (!t) return ST_NOT_SUPPORTED_TYPE;
        type = t;
        if (text) type += charsetClause(cs, binColl);
        else if (fd.type == ft_mytext) tok["t"] = std::to_string(fd.type);
        if (!text) tok["cs"] = std::to_string(fd.charsetIdx);
        break;
    }
    case ft_mygeometry:
        if (fd.len != 12) return ST_NOT_SUPPORTED_TYPE;
        type = "GEOMETRY";
        break;
    case ft_myjson:
        if (fd.len != 12) return ST_NOT_SUPPORTED_TYPE;
        type = "JSON";
        break;
    case ft_bit:
        if (fd.len < 1 || fd.len > 8) return ST_NOT_SUPPORTED_TYPE;
        // The field knows whole bytes only, so a length of 2 gives BIT(16).
        type = "BIT(" + std::to_string(fd.len * 8) + ")";
        ct.numericDefault = true;
        break;
    default: return ST_NOT_SUPPORTED_TYPE;
    }
    return ST_OK;
}

// CURRENT_TIMESTAMP with the field's fraction digits.
std::string currentTimestampSql(const fielddef& fd)
{
    // The server wants the same number of digits here as in the column's type: a DATETIME(3) needs
    // CURRENT_TIMESTAMP(3).
    unsigned int d = fd.isLegacyTimeFormat() ? 0 : std::min<unsigned int>(fd.decimals, 6);
    return "CURRENT_TIMESTAMP" + (d ? "(" + std::to_string(d) + ")" : std::string());
}

// The DEFAULT clause of a field ("" for none). A nullable field without a
// null default gets the type's zero, what its default record holds.
std::string defaultSql(const fielddef& fd, const columnSqlType& ct)
{
    const bool isTs = fd.type == ft_mydatetime || fd.type == ft_mytimestamp;
    long long marker = 0;
    // Seven bytes are compared with the marker, and the eighth stays zero from the initialisation.
    memcpy(&marker, fd.defaultBytes, 7);
    // The null default is tested first, so the default bytes do not matter for such a field.
    if (fd.isNullable() && fd.isDefaultNull()) return " DEFAULT NULL";
    if (isTs && marker == 1) return " DEFAULT " + currentTimestampSql(fd);
    if (fd.hasDefault() && !isBlob(fd.type))
    {
        char buf[80];
        if (ct.numericDefault && fd.isIntegerType())
        {
            long long v = fd.defaultValue64();
            // Printed without a sign, or large unsigned values would come out negative and the
            // server would refuse them.
            if (ct.isUnsignedInt || fd.type == ft_bit || fd.type == ft_myyear)
                snprintf(buf, sizeof(buf), "%llu", (unsigned long long)v);
            else
                snprintf(buf, sizeof(buf), "%lld", v);
            return std::string(" DEFAULT ") + buf;
        }
        if (ct.numericDefault)
        {
            snprintf(buf, sizeof(buf), "%.*f", std::min<int>(fd.decimals, 30), fd.defaultValue());
            return std::string(" DEFAULT ") + buf;
        }
        if (ct.timeDefault)
        {
            fd.defaultValue_strA(buf, sizeof(buf));
            // Only a plain text goes between the quotes. Anything else leaves the column without a
            // DEFAULT clause.
            if (buf[0] && plainDefaultText(buf)) return std::string(" DEFAULT '") + buf + "'";
            return std::string();
        }
        if (ct.textDefault)
        {
            // A text default ends at the first zero byte and has at most 7 bytes.
            std::string bytes(fd.defaultBytes, strnlen(fd.defaultBytes, 7));
            const char* csName = (ct.type.compare(0, 6, "BINARY") == 0 || ct.type.compare(0, 9, "VARBINARY") == 0)
                                     ? "binary"
                                     : mysqlcs::charsetName((int)ct.cs);
            // A hex literal passes the bytes unchanged and needs no quoting. Its charset name has
            // to match the column, which is binary for the byte types.
            return " DEFAULT " + hexLiteral(bytes, csName);
        }
        return std::string();
    }
    // Without a clause the server would give a nullable column NULL, which is not what the
    // definition says, so the zero is written out.
    if (fd.isNullable() && !isBlob(fd.type) && fd.type != ft_autoinc && fd.type != ft_autoIncUnsigned)
    {
        if (ct.numericDefault) return " DEFAULT 0";
        if (ct.textDefault) return " DEFAULT ''";
        if (fd.type == ft_mydate) return " DEFAULT '0000-00-00'";
        if (fd.type == ft_mytime) return " DEFAULT '00:00:00'";
        if (isTs) return " DEFAULT '0000-00-00 00:00:00'";
    }
    return std::string();
}

// Adds the column clause of a field to parts.
short addColumnSql(const fielddef& fd, unsigned int tableCs, bool binColl, definitionSqlParts& parts)
{
    // A name that fills its whole space has no terminating zero, hence the bounded length.
    std::string name(fd.nameText, strnlen(fd.nameText, FIELD_NAME_SIZE));
    if (name.empty()) return ST_INVALID_OPERATION;
    columnSqlType ct;
    std::map<std::string, std::string> tok;
    short st = sqlTypeOf(fd, tableCs, binColl, ct, tok);
    if (st) return st;
    // Written only where the field differs from what loading assumes without the token, which
    // keeps ordinary columns free of comments.
    if (fd.nullValue) tok["nv"] = std::to_string(fd.nullValue);
    if (fd.keyLen) tok["kl"] = std::to_string(fd.keyLen);
    if (fd.padCharOptions != (FD_PAD_SAVED | FD_PAD_TRIM)) tok["p"] = std::to_string(fd.padCharOptions);

    std::string out = quoteName(name) + " " + ct.type;
    out += fd.isNullable() ? " NULL" : " NOT NULL";
    out += defaultSql(fd, ct);
    const bool isTs = fd.type == ft_mydatetime || fd.type == ft_mytimestamp;
    if (isTs && fd.isTimeStampOnUpdate()) out += " ON UPDATE " + currentTimestampSql(fd);
    std::string comment = formatTokens(tok);
    // Needs no escaping, because the tokens are fixed names with decimal numbers.
    if (!comment.empty()) out += " COMMENT '" + comment + "'";
    parts.columns.push_back(out);
    const std::string& type = ct.type;
    // One entry per column, parallel to parts.columns. The type has to be tested too, since
    // numeric fields also carry a charset number, inherited from the table.
    parts.textColumn.push_back(!charsetClause(ct.cs, false).empty() &&
                               (type.compare(0, 4, "CHAR") == 0 || type.compare(0, 7, "VARCHAR") == 0 ||
                                type.find("TEXT") != std::string::npos));
    return ST_OK;
}

// Whether the definition's primary key can be the PRIMARY KEY: a key with
// no duplicates and no nullable or blob field.
bool primaryKeyUsable(const tabledef* td, int pk)
{
    // This also answers for 255, the number that means no primary key, as the count fits in one
    // byte.
    if (pk >= td->keyCount) return false;
    const fielddef* f = td->fieldDefs();
    const keydef& key = td->keyDefs()[pk];
    for (int s = 0; s < key.segCount; ++s)
    {
        const fielddef& fd = f[key.segments[s].fieldNum];
        // The server does not take nullable columns in a PRIMARY KEY, and a blob could be keyed
        // only by a prefix.
        if ((key.segments[s].flags & SEG_DUPLICATES) || fd.isNullable() || isBlob(fd.type)) return false;
    }
    return true;
}

// Adds the index clause of key k to parts; its comment keeps the key's
// number and segment flags (and its manual number where the file says so).
short addKeySql(const tabledef* td, int k, bool asPrimary, definitionSqlParts& parts)
{
    const fielddef* f = td->fieldDefs();
    const keydef& key = td->keyDefs()[k];
    if (key.segCount == 0 || key.segCount > MAX_KEY_SEGMENTS) return ST_INVALID_OPERATION;
    std::string cols;
    std::string flags;
    bool dup = false;
    for (int s = 0; s < key.segCount; ++s)
    {
        const keySegment& seg = key.segments[s];
        const fielddef& fd = f[seg.fieldNum];
        std::string name(fd.nameText, strnlen(fd.nameText, FIELD_NAME_SIZE));
        cols += s ? ", " : "";
        cols += quoteName(name);
        if (isBlob(fd.type))
        {
            // The server indexes a blob only with a prefix length. It is the field's key length
            // without the length bytes, kept between 1 and 255: 400 becomes 255, and 0 becomes 1.
            unsigned int room = fd.maxKeylen() > fd.varLenByteForKey() ? fd.maxKeylen() - fd.varLenByteForKey() : 0;
            cols += "(" + std::to_string(std::max(1u, std::min(room, 255u))) + ")";
        }
        if (seg.flags & SEG_DESCENDING) cols += " DESC";
        // One segment that allows duplicates makes the whole index non-unique.
        if (seg.flags & SEG_DUPLICATES) dup = true;
        flags += (s ? "." : "") + hex4(seg.flags);
    }
    // keyNumbers and segmentFlags read these tokens back, so a reloaded key keeps its number and
    // flags whatever order the server lists the indexes in.
    std::string comment = "qmwire:k=" + std::to_string(k) + ";f=" + flags;
    if (td->fileFlags & TD_FILE_KEYNUMS) comment += ";m=" + std::to_string(key.manualKeyNum);
    std::string out;
    if (asPrimary)
    {
        out = "PRIMARY KEY (" + cols + ")";
        parts.primaryKey = k;
    }
    else
        out = std::string(dup ? "KEY " : "UNIQUE KEY ") + quoteName("key" + std::to_string(k)) + " (" + cols + ")";
    out += " COMMENT '" + comment + "'";
    parts.keys.push_back(out);
    return ST_OK;
}

} // namespace

short definitionParts(const tabledef* td, unsigned int size, definitionSqlParts& parts)
{
    parts = definitionSqlParts();
    // The given size must cover what the header claims before fields and keys are read.
    if (!td || size < td->size() || td->fieldCount == 0) return ST_INVALID_OPERATION;

    // Collations: binary for text in keys that are not case-insensitive.
    std::vector<int> caseMode;
    short st = keyedCaseModes(td, caseMode);
    if (st) return st;
    const unsigned int tableCs = td->charsetIdx;
    const fielddef* f = td->fieldDefs();
    for (int i = 0; i < td->fieldCount; ++i)
    {
        // Text gets a binary collation unless its keys ask only for case-insensitive comparison. A
        // field without a key is binary too.
        st = addColumnSql(f[i], tableCs, caseMode[i] != 2, parts);
        if (st) return st;
    }

    // Keys. The primary key number that cannot make a PRIMARY KEY travels
    // as a token.
    std::map<std::string, std::string> ttok;
    // Marks the table as made from a definition. On loading, mapColumns then knows what a missing
    // pad token means.
    ttok["def"] = "";
    const int pk = td->primaryKeyNum;
    const bool pkUsable = primaryKeyUsable(td, pk);
    // The key itself is still created as an ordinary index. The token keeps its role for the
    // definition that loadShape builds.
    if (pk != 255 && !pkUsable) ttok["pk"] = std::to_string(pk);
    if (td->fileFlags) ttok["ff"] = std::to_string(td->fileFlags);
    for (int k = 0; k < td->keyCount; ++k)
    {
        st = addKeySql(td, k, k == pk && pkUsable, parts);
        if (st) return st;
    }

    const char* tcs = mysqlcs::charsetName((int)tableCs);
    // The charset goes into SQL when the server has a name for it; binary and unnamed ones travel
    // as a token, and 0 is left out.
    if (tableCs && tableCs != (unsigned int)mysqlcs::CHARSET_BINARY && tcs && *tcs)
        parts.options = std::string(" DEFAULT CHARSET=") + tcs;
    else if (tableCs)
        ttok["cs"] = std::to_string(tableCs);
    parts.options += " COMMENT='" + formatTokens(ttok) + "'";
    return ST_OK;
}

short definitionSql(const tabledef* td, unsigned int size, const std::string& db,
                    const std::string& table, std::string& sql)
{
    definitionSqlParts parts;
    short st = definitionParts(td, size, parts);
    if (st) return st;
    // An empty database name leaves the table unqualified, so it is created in the connection's
    // current database.
    sql = "CREATE TABLE " + (db.empty() ? quoteName(table) : quoteName(db, table)) + " (";
    for (size_t i = 0; i < parts.columns.size(); ++i) sql += (i ? ", " : "") + parts.columns[i];
    for (const std::string& k : parts.keys) sql += ", " + k;
    sql += ") ENGINE=InnoDB" + parts.options;
    return ST_OK;
}

short recordFileSql(const unsigned char* fs, unsigned int len, const std::string& db,
                    const std::string& table, std::string& sql)
{
    // The description is a header of 16 bytes followed by entries of 16 bytes, one for each key
    // segment.
    if (!fs || len < 16) return ST_INVALID_OPERATION;
    // Numbers are read byte by byte, low byte first, which works on any processor and alignment.
    unsigned int keys = fs[4] | (fs[5] << 8);
    if (keys == 0 || keys > 119) return ST_INVALID_OPERATION;
    std::string cols;
    std::string idx;
    // Counts the entries over all keys, since the segments of the keys follow one another without
    // a gap.
    unsigned int entry = 0;
    for (unsigned int k = 0; k < keys; ++k)
    {
        std::string parts;
        std::string flags;
        bool dup = false;
        for (unsigned int s = 0;; ++s, ++entry)
        {
            // Entry 3 starts at 16 + 48 = 64. The check below refuses a description that ends
            // before its last segment does.
            unsigned int at = 16 + 16 * entry;
            if (at + 16 > len || s >= MAX_KEY_SEGMENTS) return ST_INVALID_OPERATION;
            const unsigned char* e = fs + at;
            unsigned int pos = e[0] | (e[1] << 8);
            unsigned int l = e[2] | (e[3] << 8);
            unsigned short fl = (unsigned short)(e[4] | (e[5] << 8));
            unsigned char x = e[10];
            // Positions start at 1, so 0 is invalid, and BINARY columns hold at most 255 bytes.
            if (pos == 0 || l == 0 || l > 255) return ST_INVALID_OPERATION;
            std::string name = "k" + std::to_string(k) + "s" + std::to_string(s);
            std::string type;
            bool intType = x == ft_integer || x == ft_autoinc || x == ft_uinteger || x == ft_autoIncUnsigned;
            // An integer segment becomes a real integer column, so the index sorts it by value.
            // Other segments, and integers of an odd length, are kept as bytes.
            if (intType && intTypeName(l))
                type = std::string(intTypeName(l)) + ((x == ft_uinteger || x == ft_autoIncUnsigned) ? " UNSIGNED" : "");
            else
            {
                type = "BINARY(" + std::to_string(l) + ")";
                // The token has to name the type the column really has, since loading takes the
                // segment's type from it.
                x = ft_string;
            }
            // The offset token counts from 0, so position 5 is written as o=4. The trailing comma
            // is completed by the record column, which follows the segments.
            cols += quoteName(name) + " " + type + " NOT NULL COMMENT 'qmwire:o=" + std::to_string(pos - 1) +
                    ";l=" + std::to_string(l) + ";x=" + std::to_string(x) + "', ";
            parts += (s ? ", " : "") + quoteName(name) + ((fl & SEG_DESCENDING) ? " DESC" : "");
            flags += (s ? "." : "") + hex4(fl);
            if (fl & SEG_DUPLICATES) dup = true;
            // Bit 0x10 says that the key has another segment in the next entry.
            if (!(fl & 0x10)) break;
        }
        // The break skips the step in the loop's header, so the key's last entry is passed here.
        // Without this the next key would start on it again.
        ++entry;
        std::string comment = " COMMENT 'qmwire:k=" + std::to_string(k) + ";f=" + flags + "'";
        // Only key 0 can become the PRIMARY KEY, and only without duplicates; the columns are NOT
        // NULL already.
        if (k == 0 && !dup) idx += ", PRIMARY KEY (" + parts + ")" + comment;
        else idx += std::string(", ") + (dup ? "KEY " : "UNIQUE KEY ") + quoteName("key" + std::to_string(k)) + " (" + parts + ")" + comment;
    }
    sql = "CREATE TABLE " + quoteName(db, table) + " (" + cols +
          "`record` LONGBLOB NOT NULL COMMENT 'qmwire:record'" + idx +
          ") ENGINE=InnoDB DEFAULT CHARSET=binary COMMENT='qmwire:file'";
    return ST_OK;
}

std::vector<char> checkedDefinition(const void* data, unsigned int len)
{
    std::vector<char> r;
    // The header must be there in full before its fields are read. An empty result means the
    // definition was refused.
    if (!data || len < (unsigned int)TABLEDEF_SIZE) return r;
    const tabledef* in = (const tabledef*)data;
    if (in->formatFlag != 1 || in->fieldCount == 0 || in->fieldCount > 512) return r;
    unsigned int size = in->size();
    // The size follows from the definition's own counts, so it is compared with what was really
    // handed over before anything is copied.
    if (size > len) return r;
    // The work goes on in a copy: the caller's data stays unchanged, and bytes behind the
    // definition are dropped.
    r.assign((const char*)data, (const char*)data + size);
    tabledef* td = (tabledef*)r.data();
    td->setFielddefsPtr();
    td->setKeydefsPtr();
    const keydef* kd = td->keyDefs();
    for (int k = 0; k < td->keyCount; ++k)
    {
        // The number of segments is checked before the loop that reads them, because the key has
        // room for MAX_KEY_SEGMENTS only.
        if (kd[k].segCount > MAX_KEY_SEGMENTS) return std::vector<char>();
        for (int s = 0; s < kd[k].segCount; ++s)
            if (kd[k].segments[s].fieldNum >= td->fieldCount) return std::vector<char>();
    }
    // Comes last, when the counts and field numbers are known to fit the block.
    td->convertToUtf8Schema();
    return r;
}

std::vector<char> definitionAnswer(const tableShape& shape, unsigned short id)
{
    // A copy, so that the id and the values cleared below do not get into the shape's own block.
    std::vector<char> r = shape.def;
    if (r.empty()) return r;
    tabledef* td = (tabledef*)r.data();
    td->id = id;
    td->inUse = 0;
    td->defaultImage = 0;
    td->pageSize = (uint16_t)(td->size() - 4);
    return r;
}

} // namespace qmwire
