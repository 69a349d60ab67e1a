#pragma once
// What the tests of the qmwire stand-in share: the private server, URIs,
// a plain Connector/C connection for checks, a database handle and a table
// handle over the client library's record call road, and definition
// blocks.

#include <zelk/db/protocol/vrel/client/nsdatabase.h>
#include <zelk/db/protocol/vrel/client/nstable.h>
#include <zelk/db/protocol/vrel/vrelSchema.h>

#include "../../support/testSupport.h"
#include "../../zelk/db/protocol/vrel/schemaBlock.h"

#include <boost/test/unit_test.hpp>

#include <mysql.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace wiretest
{

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

// The private server of the `mariadb` fixture.
const testsupport::mariadbServer& server();

// "vrel://user@host:port/db?dbfile=file&pwd=password" (file and the
// password part left out when empty or not asked for).
std::string uri(const std::string& db, const std::string& file = "", bool withPassword = true);
_tstring turi(const std::string& db, const std::string& file = "", bool withPassword = true);
// The table URI as the client builds it from a directory URI:
// "vrel://host:port/db?dbfile=\file" (no user, no password).
_tstring tableUri(const std::string& db, const std::string& file);

// Plain SQL on a connection of the test's own (utf8mb4, results as bytes).
class sqlConn
{
    MYSQL* m_m;

public:
    sqlConn();
    // A connection to another private server.
    explicit sqlConn(const testsupport::mariadbServer& s);
    ~sqlConn();
    MYSQL* get() { return m_m; }
    void exec(const std::string& sql);
    unsigned int tryExec(const std::string& sql); // the error number, 0 on success
    std::optional<std::string> scalar(const std::string& sql);
    // The first value, "NULL" for a null and "" for no row.
    std::string value(const std::string& sql)
    {
        auto r = rows(sql);
        if (r.empty() || r[0].empty()) return std::string();
        return r[0][0] ? *r[0][0] : std::string("NULL");
    }
    std::vector<std::vector<std::optional<std::string>>> rows(const std::string& sql);
    void dropDatabase(const std::string& db) { exec("DROP DATABASE IF EXISTS `" + db + "`"); }
};
sqlConn& sql();

// A database handle with its raw engine calls open, and a large buffer for
// the answers of table opens.
class wireDb : public nsdatabase
{
public:
    std::vector<unsigned char> openBuffer;
    unsigned int openSize = 0;
    wireDb() : openBuffer(100000, 0) {}
    using nsdatabase::vrel;
    using nsdatabase::vrelEx;
    void* getExtendBufferForOpen(unsigned int& size) override
    {
        if (!openSize) return nullptr;
        size = openSize;
        return openBuffer.data();
    }
    static wireDb* make() { return new wireDb(); }
    uint32_t word() const
    {
        uint32_t w;
        memcpy(&w, clientID(), 4);
        return w;
    }
};

// A database handle made for a test and released with it.
struct dbHandle
{
    wireDb* db = wireDb::make();
    ~dbHandle() { db->release(); }
    wireDb* operator->() { return db; }
};

// A table handle over a definition: it keeps the record as an unpacked
// image and packs it for writes as the schema-aware table does.
class wireTable : public nstable
{
public:
    std::vector<char> def;
    std::vector<unsigned char> image;
    unsigned char key[1023] = {};
    int reads = 0;
    blobSlots slots;

    wireTable(nsdatabase* db, const std::vector<char>& definition, bool mysqlNull = true);
    ~wireTable() override;

    tabledef& td() { return *(tabledef*)def.data(); }
    fielddef& fd(int i) { return td().fieldDefs()[i]; }
    unsigned char* at(int i) { return fieldImage(image.data(), fd(i)); }

    void clear() { std::fill(image.begin(), image.end(), 0); }
    void setInt(int i, long long v)
    {
        storeValue64(fd(i).type, fd(i).len, at(i), v);
        setFieldNull(image.data(), fd(i), false);
    }
    long long getInt(int i) { return readValue64(fd(i).type, fd(i).len, at(i)); }
    void setNull(int i, bool v) { setFieldNull(image.data(), fd(i), v); }
    bool isNull(int i) { return isFieldNull(image.data(), fd(i)); }
    // Variable-length and fixed bytes.
    void setBytes(int i, const std::string& b);
    std::string getBytes(int i);
    // A blob field bound to data that lives as long as the table.
    void setBlob(int i, const std::string& b);
    std::string getBlob(int i);
    std::deque<std::string> blobStore; // addresses stay put

    void call(unsigned short op) { vrel(op); }
    void setDatalen(unsigned int v) { m_datalen = v; }
    unsigned char* data() { return (unsigned char*)m_pdata; }
    // Sends the blob items of the image (operation 92) as the table does.
    void sendBlobs();
    int insertRecord(bool ncc = false)
    {
        sendBlobs();
        return insert(ncc);
    }
    void updateRecord(eUpdateType t = changeCurrent)
    {
        sendBlobs();
        update(t);
    }

protected:
    void writeRecordData() override {}
    void onReadAfter() override;
    unsigned int doGetWriteImageLen() override;
    unsigned short writeKeyData() override;
    bool isUniqeKey(char) override { return true; }

public:
    // The field whose value is the update stamp (its first 8 bytes), -1 none.
    int stampField = -1;
    int64_t getUpdateStampValue() const override
    {
        if (stampField < 0) return 0;
        const fielddef& f = ((const tabledef*)def.data())->fieldDefs()[stampField];
        return (int64_t)loadLE(fieldImage(image.data(), f), std::min<unsigned int>(f.len, 8));
    }
};

// A definition block with its header defaults, ready for fields and keys.
struct defBuilder : testsupport::schemaBlock
{
    defBuilder(const char* name, int fields, int keys, unsigned char charset = 30);
    fielddef& add(int i, const char* name, unsigned char type, unsigned short len);
    void key(int k, std::initializer_list<std::pair<int, unsigned short>> segs);
    // Layout for sending: calcReclordlen as the client does it.
    std::vector<char> done(bool mysqlNull = true);
};

// A definition of nearly every field type (table "types", charset
// utf8mb4): 30 fields, keys on id, (vc, i1) with duplicates, i2
// descending, vcj (cp932) case-insensitive.
std::vector<char> typesDefinition();
enum typesField
{
    T_ID, T_I1, T_I2, T_I3, T_I8, T_U1, T_U4, T_U8, T_F4, T_F8, T_DEC, T_YR, T_DT, T_TM, T_DTM, T_TS,
    T_VC, T_VCJ, T_WVC, T_VB, T_CH, T_BIN, T_TXT, T_BLB, T_BITS, T_LG, T_NN, T_ND, T_UP, T_JS
};

// The definition (and, when asked, the default record) the engine answers
// to a schema-less open of a table in MySQL null mode.
std::vector<char> openDefinition(wireDb* db, const std::string& dbName, const std::string& table,
                                 std::vector<unsigned char>* defaults = nullptr);
// The same for a table URI (of any server).
std::vector<char> openDefinitionAt(wireDb* db, const _tstring& tableUri, std::vector<unsigned char>* defaults = nullptr);

// Creates a database through operation -125 with db (status out).
short createDatabase(wireDb* db, const std::string& name);
// Creates a table from a definition (operation 14, key number 2).
short createTable(wireDb* db, const std::string& dbName, const std::string& file, std::vector<char>& def);

std::string hex(const std::string& bytes);

} // namespace wiretest
