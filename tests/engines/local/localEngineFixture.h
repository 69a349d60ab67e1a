#pragma once
// Helpers of the local engine's tests: database handles and tables of the
// client library on the real engine, file specifications made from schema
// records, a small "people" table, and the engine's entry point for calls
// that the client never makes.

#include <zelk/db/protocol/vrel/client/fileSpec.h>
#include <zelk/db/protocol/vrel/client/nsdatabase.h>
#include <zelk/db/protocol/vrel/client/nstable.h>
#include <zelk/db/protocol/vrel/engineInterface.h>
#include <zelk/rtl/platform.h>

#include "../../support/testSupport.h"
#include "../../zelk/db/protocol/vrel/schemaBlock.h"

#include <boost/test/unit_test.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace localtest
{

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;
using testsupport::T;

// The engine's entry point, loaded the way the client loads it.
inline engineCallFunc engineEntry()
{
    static engineCallFunc f = [] {
        zelk::rtl::moduleHandle m = zelk::rtl::loadModule(VREL_LOCAL_ENGINE_NAME1);
        if (!m) throw std::runtime_error("the local engine module is not beside the client library");
        return (engineCallFunc)zelk::rtl::moduleSymbol(m, VREL_ENGINE_ENTRY);
    }();
    return f;
}

// A database handle on the local engine that asks once for a lock (no
// waiting), released at the end.
class dbHandle
{
    nsdatabase* m_db;

public:
    dbHandle() : m_db(nsdatabase::create())
    {
        BOOST_REQUIRE(m_db->btrvFunc() == engineEntry());
        m_db->setLockWaitCount(0);
        m_db->setLockWaitTime(0);
    }
    ~dbHandle() { m_db->release(); }
    dbHandle(const dbHandle&) = delete;
    dbHandle& operator=(const dbHandle&) = delete;
    nsdatabase* operator->() const { return m_db; }
    nsdatabase* get() const { return m_db; }
    unsigned char* id() const { return m_db->clientID(); }
};

// A table over a record buffer of recordLen bytes and a 255-byte key buffer.
class recTable : public nstable
{
public:
    unsigned char key[255] = {};
    unsigned short sendKeyLen = 0;
    unsigned int writeLen = 0;   // 0: the buffer length

    recTable(nsdatabase* db, unsigned int recordLen) : nstable(db)
    {
        m_pdata = calloc(recordLen ? recordLen : 1, 1);
        m_buflen = recordLen;
        m_keybuf = key;
        m_keybuflen = sizeof(key);
    }
    ~recTable() override
    {
        free(m_pdata);
        m_pdata = nullptr;
    }
    void writeRecordData() override {}
    void onReadAfter() override {}
    unsigned short writeKeyData() override { return sendKeyLen; }
    unsigned int doGetWriteImageLen() override { return writeLen ? writeLen : m_buflen; }

    unsigned char* rec() { return (unsigned char*)m_pdata; }
    // One raw call with the table's position block and the given buffers.
    short call(unsigned short op, void* data, unsigned int& len, void* keybuf,
               unsigned short keylen, char keynum)
    {
        void* d = m_pdata;
        void* k = m_keybuf;
        unsigned short kl = m_keylen;
        char kn = m_keynum;
        m_pdata = data;
        m_datalen = len;
        m_keybuf = keybuf;
        m_keylen = keylen;
        m_keynum = keynum;
        vrel(op);
        len = m_datalen;
        m_pdata = d;
        m_keybuf = k;
        m_keylen = kl;
        m_keynum = kn;
        return m_stat;
    }
    using nstable::vrel;
};

// Tables are released (never deleted directly).
struct tableRef
{
    recTable* t;
    tableRef(nsdatabase* db, unsigned int recordLen) : t(new recTable(db, recordLen)) {}
    ~tableRef() { t->release(); }
    tableRef(const tableRef&) = delete;
    tableRef& operator=(const tableRef&) = delete;
    recTable* operator->() const { return t; }
};

/* ----- file specifications --------------------------------------------------------- */

struct fieldSpec
{
    unsigned char type;
    unsigned short len;
    unsigned char nullValue = 0;
};
struct segSpec
{
    int field;
    unsigned short flags;
};
typedef std::vector<segSpec> keyDesc;

// The extended type gives the segment's type (SEG_SEGMENTED: the next
// segment belongs to the same key).
const unsigned short SEG_EXT = SEG_EXTTYPE;

// The file specification of a definition with these fields and keys, laid
// out as the schema catalogue lays it out (each key's segment flags as they
// stand, so a key of several segments carries SEG_SEGMENTED itself).
inline std::vector<unsigned char> makeSpec(const std::vector<fieldSpec>& fields,
                                           const std::vector<keyDesc>& keys,
                                           unsigned short fileFlags = 0)
{
    testsupport::schemaBlock b((int)fields.size(), (int)keys.size());
    for (size_t i = 0; i < fields.size(); ++i)
    {
        b.field((int)i, fields[i].type, fields[i].len);
        b.fd((int)i).nullValue = fields[i].nullValue;
    }
    size_t segCount = 0;
    for (size_t k = 0; k < keys.size(); ++k)
    {
        keydef& kd = b.kd((int)k);
        kd.segCount = (uint8_t)keys[k].size();
        for (size_t s = 0; s < keys[k].size(); ++s)
        {
            kd.segments[s].fieldNum = (uint8_t)keys[k][s].field;
            kd.segments[s].flags = keys[k][s].flags;
        }
        segCount += keys[k].size();
    }
    tabledef& td = b.td();
    td.fileFlags = fileFlags;
    td.pageSize = 4096;
    td.calcReclordlen();
    std::vector<unsigned char> spec(fileSpec::sizeFor((unsigned int)segCount));
    fileSpec* fs = (fileSpec*)spec.data();
    fs->recLen = td.fixedRecordLen;
    fs->pageSize = td.pageSize;
    fs->indexCount = td.keyCount;
    fs->fileFlag = td.fileFlags;
    keySpec* ks = fs->keySpecs;
    for (int k = 0; k < td.keyCount; ++k)
        for (int s = 0; s < td.keyDefs()[k].segCount; ++s, ++ks)
        {
            const keySegment& seg = td.keyDefs()[k].segments[s];
            const fielddef& fd = td.fieldDefs()[seg.fieldNum];
            ks->keyPos = (uint16_t)(fd.pos + 1);
            ks->keyLen = fd.len;
            ks->keyFlags = seg.flags;
            ks->keyType = fd.type;
            ks->nullValue = (seg.flags & SEG_NULLVALUE) ? fd.nullValue : 0;
        }
    return spec;
}

inline short createFile(nsdatabase* db, const std::string& path, std::vector<unsigned char> spec,
                        short keynum = 0)
{
    db->createTable((fileSpec*)spec.data(), (unsigned int)spec.size(), T(path.c_str()).c_str(), keynum);
    return db->stat();
}

/* ----- the people table --------------------------------------------------------------- */

#pragma pack(push, 1)
struct person
{
    int32_t id;
    char name[16];
    uint16_t grp;
    int16_t score;
};
#pragma pack(pop)
static_assert(sizeof(person) == 24);

// key 0: id, unique, modifiable
// key 1: name, duplicates, case-insensitive
// key 2: grp ascending and score descending, duplicates
// key 3: score, duplicates, null when 0, not modifiable
inline std::vector<unsigned char> peopleSpec()
{
    return makeSpec({{ft_integer, 4}, {ft_string, 16}, {ft_uinteger, 2}, {ft_integer, 2}},
                    {{{0, SEG_EXT | SEG_CHANGEABLE}},
                     {{1, SEG_EXT | SEG_CHANGEABLE | SEG_DUPLICATES | SEG_CASE_INSENSITIVE}},
                     {{2, SEG_EXT | SEG_CHANGEABLE | SEG_DUPLICATES | SEG_SEGMENTED},
                      {3, SEG_EXT | SEG_CHANGEABLE | SEG_DUPLICATES | SEG_DESCENDING}},
                     {{3, SEG_EXT | SEG_DUPLICATES | SEG_NULLVALUE}}});
}

inline person makePerson(int32_t id, const char* name, uint16_t grp, int16_t score)
{
    person p;
    memset(&p, 0, sizeof(p));
    p.id = id;
    memcpy(p.name, name, std::min(strlen(name), sizeof(p.name)));
    p.grp = grp;
    p.score = score;
    return p;
}

inline person current(recTable* t)
{
    person p;
    memcpy(&p, t->rec(), sizeof(p));
    return p;
}

inline void put(recTable* t, const person& p) { memcpy(t->rec(), &p, sizeof(p)); }

inline short insert(recTable* t, const person& p)
{
    put(t, p);
    t->insert();
    return t->stat();
}

// Opens a file in a table object; the status of the open.
inline short openFile(recTable* t, const std::string& path, char mode = 0, const char* owner = nullptr)
{
    _tstring o = owner ? T(owner) : _tstring();
    t->open(T(path.c_str()).c_str(), mode, owner ? o.c_str() : nullptr);
    return t->stat();
}

// The ids of the records a read loop delivers, until a non-zero status.
template <class First, class Next>
std::vector<int> collect(recTable* t, First first, Next next, short& endStatus)
{
    std::vector<int> ids;
    for (first(); t->stat() == 0; next()) ids.push_back(current(t).id);
    endStatus = t->stat();
    return ids;
}

} // namespace localtest
