#pragma once
// Helpers of the end-to-end tests: a database with a schema table in a
// temporary folder on the real local engine, tables defined through the
// schema catalogue and created from their definitions, and extended reads
// driven by the client's filter through the table's call road.

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/dbdef.h>
#include <zelk/db/protocol/vrel/client/filter.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/table.h>
#include <zelk/db/protocol/vrel/extendedRequest.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>

#include "../../support/testSupport.h"

#include <boost/test/unit_test.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace clientlocal
{

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;
using testsupport::T;
using testsupport::U8;

// Segment flags of the file specification: the next segment belongs to the
// same key; the segment's type is the field's.
const unsigned short SEG_NEXT_SEGMENT = SEG_SEGMENTED;
const unsigned short SEG_TYPED = SEG_EXTTYPE;

// A table whose call road tests may use directly (extended reads, which
// the table sends only through the find family).
class callTable : public table
{
public:
    explicit callTable(database* db) : table(db) {}
    using nstable::vrel;
    void setDatalen(unsigned int n) { m_datalen = n; }
    void setKeylen(unsigned short n) { m_keylen = n; }
};

class testDatabase : public database
{
public:
    table* createTableObject() override { return new callTable(this); }
    static testDatabase* make()
    {
        testDatabase* db = new testDatabase();
        return db;
    }
};

struct fieldDesc
{
    const char* name;
    unsigned char type;
    unsigned short len;
};
struct keyDesc
{
    std::vector<int> fields;
    unsigned short flags;  // of every segment (SEG_TYPED and SEG_NEXT_SEGMENT are added)
};

// A database with a schema table in a temporary folder.
struct localDatabase
{
    testsupport::tempDir dir{"qmclient"};
    testDatabase* db = testDatabase::make();
    std::string schemaPath = dir.path() + "/schema.dat";

    localDatabase()
    {
        db->setLockWaitCount(0);
        db->setLockWaitTime(0);
        db->create(T(schemaPath.c_str()).c_str());
        BOOST_REQUIRE_EQUAL(db->stat(), 0);
        BOOST_REQUIRE(db->open(T(schemaPath.c_str()).c_str()));
    }
    ~localDatabase()
    {
        if (db) db->release();
    }
    localDatabase(const localDatabase&) = delete;
    localDatabase& operator=(const localDatabase&) = delete;

    dbdef* def() const { return db->dbDef(); }

    // Adds a table definition to the schema table and creates its file.
    short define(short id, const char* name, const std::vector<fieldDesc>& fields,
                 const std::vector<keyDesc>& keys, bool createFile = true)
    {
        dbdef* d = def();
        tabledef td;
        td.id = (uint16_t)id;
        td.setTableNameA(name);
        td.setFileNameA((std::string(name) + ".dat").c_str());
        td.pageSize = 4096;
        td.charsetIdx = mysql::CHARSET_UTF8;
        d->insertTable(&td);
        BOOST_REQUIRE_EQUAL(d->stat(), 0);
        for (const auto& f : fields)
        {
            fielddef* fd = d->insertField(id, (short)d->tableDefs(id)->fieldCount);
            BOOST_REQUIRE(fd);
            fd->setNameA(f.name);
            fd->type = f.type;
            fd->len = f.len;
        }
        for (const auto& k : keys)
        {
            keydef* kd = d->insertKey(id, (short)d->tableDefs(id)->keyCount);
            BOOST_REQUIRE(kd);
            kd->segCount = (uint8_t)k.fields.size();
            for (size_t j = 0; j < k.fields.size(); ++j)
            {
                kd->segments[j].fieldNum = (uint8_t)k.fields[j];
                kd->segments[j].flags = (uint16_t)(k.flags | SEG_TYPED |
                                                   (j + 1 < k.fields.size() ? SEG_NEXT_SEGMENT : 0));
            }
        }
        d->updateTableDef(id);
        BOOST_REQUIRE_EQUAL(d->stat(), 0);
        if (createFile)
        {
            db->createTable(id);
            return db->stat();
        }
        return 0;
    }

    callTable* open(const char* name, short mode = 0)
    {
        table* tb = db->openTable(T(name).c_str(), mode);
        BOOST_REQUIRE_MESSAGE(tb, "callTable " << name << " status " << db->stat());
        return static_cast<callTable*>(tb);
    }
};

// Releases a table at the end of a scope.
struct tableRef
{
    callTable* t;
    explicit tableRef(callTable* tb) : t(tb) {}
    ~tableRef()
    {
        if (t) t->release();
    }
    tableRef(const tableRef&) = delete;
    tableRef& operator=(const tableRef&) = delete;
    callTable* operator->() const { return t; }
};

/* ----- the people table ----------------------------------------------------------- */

// id integer, name String(16), grp unsigned(2), score integer(2),
// note LString(21), city ZString(12).
// key 0: id unique; key 1: name, duplicates, case-insensitive;
// key 2: grp + score, duplicates; key 3: city, duplicates.
const std::vector<fieldDesc> PEOPLE_FIELDS = {
    {"id", ft_integer, 4},   {"name", ft_string, 16}, {"grp", ft_uinteger, 2},
    {"score", ft_integer, 2}, {"note", ft_lstring, 21}, {"city", ft_zstring, 12}};
const std::vector<keyDesc> PEOPLE_KEYS = {
    {{0}, SEG_CHANGEABLE},
    {{1}, SEG_CHANGEABLE | SEG_DUPLICATES | SEG_CASE_INSENSITIVE},
    {{2, 3}, SEG_CHANGEABLE | SEG_DUPLICATES},
    {{5}, SEG_CHANGEABLE | SEG_DUPLICATES}};

struct person
{
    int id;
    std::string name;
    int grp;
    int score;
    std::string note;
    std::string city;
};

inline void putPerson(table* t, const person& p)
{
    t->clearBuffer();
    t->setFV(_T("id"), p.id);
    t->setFV(_T("name"), T(p.name.c_str()).c_str());
    t->setFV(_T("grp"), p.grp);
    t->setFV(_T("score"), p.score);
    t->setFV(_T("note"), T(p.note.c_str()).c_str());
    t->setFV(_T("city"), T(p.city.c_str()).c_str());
}

inline short insertPerson(table* t, const person& p)
{
    putPerson(t, p);
    t->insert();
    return t->stat();
}

inline person readPerson(table* t)
{
    person p;
    p.id = t->getFVint(_T("id"));
    p.name = U8(t->getFVstr(_T("name")));
    p.grp = t->getFVint(_T("grp"));
    p.score = t->getFVint(_T("score"));
    p.note = U8(t->getFVstr(_T("note")));
    p.city = U8(t->getFVstr(_T("city")));
    return p;
}

// The ids a read loop delivers until a non-zero status.
template <class First, class Next> std::vector<int> ids(table* t, First first, Next next, short& end)
{
    std::vector<int> v;
    for (first(); t->stat() == 0; next()) v.push_back(t->getFVint(_T("id")));
    end = t->stat();
    return v;
}

/* ----- filtered reads ---------------------------------------------------------------- */

// What a filter needs of a table, taken from the table itself.
class tableHost : public filterTable
{
    callTable* m_tb;

public:
    explicit tableHost(callTable* tb) : m_tb(tb) {}
    const tabledef* filterTableDef() const override { return m_tb->tableDef(); }
    fielddefs* filterFields() const override { return m_tb->fieldDefs(); }
    unsigned short filterBookmarkLen() const override { return m_tb->bookmarkLen(); }
    bool filterIsServer() const override { return m_tb->isUseQuillomar(); }
    unsigned char* filterDataBuffer(unsigned int size) override
    {
        return (unsigned char*)m_tb->reallocDataBuffer(size);
    }
    unsigned char* filterRecord() override { return (unsigned char*)m_tb->data(); }
    const keydef* filterCurrentKey() const override
    {
        const tabledef* td = m_tb->tableDef();
        const int k = m_tb->keyNum();
        return k >= 0 && k < td->keyCount ? &td->keyDefs()[k] : nullptr;
    }
    unsigned short filterWriteKeyData(unsigned char* out, int segments) override
    {
        return m_tb->writeKeyDataTo(out, segments);
    }
    void filterSetStat(short s) override { m_tb->setStat(s); }
};

// One row of an answer: the record position and the row's data.
struct answerRow
{
    uint32_t position;
    std::vector<unsigned char> data;
};

// Reads the rows of an extended-read answer of the local engine (u16 count,
// then rows of u16 length, 4-byte position, data).
inline std::vector<answerRow> answerRows(const unsigned char* p, unsigned int len)
{
    std::vector<answerRow> rows;
    BOOST_REQUIRE(len >= 2);
    const unsigned int n = (unsigned int)loadLE(p, 2);
    unsigned int at = 2;
    for (unsigned int i = 0; i < n; ++i)
    {
        BOOST_REQUIRE(at + 6 <= len);
        const unsigned int l = (unsigned int)loadLE(p + at, 2);
        answerRow r;
        r.position = (uint32_t)loadLE(p + at + 2, 4);
        BOOST_REQUIRE(at + 6 + l <= len);
        r.data.assign(p + at + 6, p + at + 6 + l);
        rows.push_back(r);
        at += 6 + l;
    }
    BOOST_REQUIRE_EQUAL(at, len);
    return rows;
}

// A filtered read: a query compiled by the client's filter for a table,
// each batch written as the request into the table's data buffer and sent
// with the extended operation the direction and key order give. The first
// batch starts at the record the table stands on.
struct filteredRead
{
    callTable* tb;
    tableHost host;
    filter f;
    std::vector<answerRow> rows;   // of every batch
    std::vector<short> statuses;   // the status of each batch
    int calls = 0;

    filteredRead(callTable* t, const queryBase& q) : tb(t), host(t), f(&host)
    {
        BOOST_REQUIRE(f.setQuery(&q));
    }

    unsigned short operation() const
    {
        const bool backward = f.direction() == nstable::findBackward;
        if (tb->keyNum() < 0) return backward ? 39 : 38;
        return backward ? 37 : 36;
    }

    // One extended read; the status of the call.
    short batch(bool includeCurrent)
    {
        f.setPositionType(includeCurrent);
        BOOST_REQUIRE(f.writeBuffer());
        tb->setData(tb->reallocDataBuffer(tb->dataBufferLen()));
        tb->setDatalen((unsigned int)f.resultBufferLen());
        tb->setKeylen(tb->keybuflen());
        tb->vrel(operation());
        ++calls;
        const short st = tb->stat();
        statuses.push_back(st);
        if (st == 0 || st == 9 || st == 60)
        {
            auto got = answerRows((const unsigned char*)tb->data(), tb->datalen());
            rows.insert(rows.end(), got.begin(), got.end());
            f.setReadCount(f.readCount() + (int)got.size());
        }
        return st;
    }

    // Reads on while the engine says more may follow (status 0, or 60 with
    // a reject count of 0) and the stop-at-limit total is not reached; the
    // final status.
    short all()
    {
        short st = batch(true);
        while (st == 0 || (st == 60 && f.reject() == 0))
        {
            if (f.stopAtLimitTotal() && f.readCount() >= f.stopAtLimitTotal()) return 60;
            st = batch(false);
        }
        return st;
    }

    // The field values of the rows, read by placing each row's record (a
    // whole-record selection) into the table's record buffer.
    std::vector<int> idsOfWholeRecords()
    {
        std::vector<int> v;
        for (const auto& r : rows)
        {
            memcpy(tb->data(), r.data.data(), r.data.size());
            v.push_back(tb->getFVint(_T("id")));
        }
        return v;
    }
};

} // namespace clientlocal
