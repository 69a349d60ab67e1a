#pragma once
// Tables over the scripted engine: definitions built field by field, a
// table class with its protected parts opened, blob answers of operation 93
// and a database whose tables are made and opened directly.

#include "engineScript.h"

#include <zelk/db/protocol/vrel/blobData.h>
#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/table.h>
#include <zelk/db/protocol/vrel/recordLayout.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>
#include <zelk/rtl/exception.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace clienttest
{

// One key segment: the field number and the segment flags.
struct segDef
{
    int field;
    unsigned short flags;
};

// A definition block (header, fields, keys) in one malloc'd block, the way
// a catalogue keeps it; the table reads it through slot().
class defBlock
{
    tabledef m_head;
    std::vector<fielddef> m_fields;
    std::vector<keydef> m_keys;
    tabledef* m_block = nullptr;

public:
    explicit defBlock(const char* name = "t1")
    {
        m_head.id = 1;
        m_head.setTableNameA(name);
        m_head.setFileNameA((std::string(name) + ".dat").c_str());
        m_head.schemaCodePage = 65001;
    }
    ~defBlock() { free(m_block); }
    defBlock(const defBlock&) = delete;
    defBlock& operator=(const defBlock&) = delete;

    defBlock& field(const char* name, unsigned char type, unsigned short len, bool nullable = false)
    {
        fielddef fd;
        fd.setNameA(name);
        fd.type = type;
        fd.len = len;
        fd.schemaCodePage = 65001;
        // latin1: one byte a character, so that lengths stay as given
        fd.setCharsetIndex(8);
        fd.setNullable(nullable, false);
        m_fields.push_back(fd);
        if (type >= ft_myvarchar && type <= ft_mywvarbinary) m_head.optionFlags |= TD_OPT_VARFORMAT;
        if (type == ft_myfixedbinary) m_head.optionFlags |= TD_OPT_VARFORMAT;
        if (fd.isBlob()) m_head.optionFlags |= TD_OPT_BLOB;
        return *this;
    }
    defBlock& key(std::vector<segDef> segs, unsigned char manualKeyNum = 0)
    {
        keydef kd;
        memset((void*)&kd, 0, sizeof(kd));
        kd.segCount = (uint8_t)segs.size();
        for (size_t i = 0; i < segs.size(); ++i)
        {
            kd.segments[i].fieldNum = (uint8_t)segs[i].field;
            kd.segments[i].flags = segs[i].flags;
        }
        kd.manualKeyNum = manualKeyNum;
        m_keys.push_back(kd);
        return *this;
    }
    tabledef& head() { return m_head; }
    fielddef& fd(int i) { return m_fields[(size_t)i]; }

    // Builds the block (the table lays it out when it binds it).
    tabledef** slot()
    {
        free(m_block);
        m_head.fieldCount = (uint16_t)m_fields.size();
        m_head.keyCount = (uint8_t)m_keys.size();
        size_t size = m_head.size();
        m_block = (tabledef*)calloc(1, size);
        memcpy((void*)m_block, &m_head, TABLEDEF_SIZE);
        if (!m_fields.empty())
            memcpy((void*)m_block->fieldDefs(), m_fields.data(), FIELDDEF_SIZE * m_fields.size());
        if (!m_keys.empty())
            memcpy((void*)m_block->keyDefs(), m_keys.data(), KEYDEF_SIZE * m_keys.size());
        m_block->setFielddefsPtr();
        m_block->setKeydefsPtr();
        return &m_block;
    }
    tabledef* def() { return m_block; }
};

// A table with its protected parts opened.
class schemaTable : public table
{
public:
    explicit schemaTable(database* db) : table(db) {}
    using nstable::vrel;
    using table::doGetWriteImageLen;
    using table::isUniqeKey;
    using table::onReadAfter;
    using table::onUpdateCheck;
    using table::writeKeyData;

    void setDatalen(unsigned int v) { m_datalen = v; }
    unsigned char* bytes() { return (unsigned char*)m_pdata; }
    unsigned char* key() { return (unsigned char*)m_keybuf; }

    // Made, bound to the definition and opened (operation 0 answers 0).
    static schemaTable* make(database* db, defBlock& d, bool nullMode = false)
    {
        schemaTable* t = new schemaTable(db);
        t->init(d.slot(), 1, false, nullMode);
        t->open(_T("t1.dat"));
        return t;
    }
};

// A database over the scripted engine of one kind (opened on no file).
struct tableDb
{
    engineScript e;
    database* db = nullptr;
    explicit tableDb(const char* kind = "local") : e(kind)
    {
        engines({"local", "server"});
        db = database::create();
        if (std::string(kind) == "server") db->setUseQuillomar();
        e.clearCalls();
    }
    ~tableDb()
    {
        if (db) db->release();
    }
    std::vector<scripted::engineCall> callsOf(unsigned short op)
    {
        std::vector<scripted::engineCall> r;
        for (const scripted::engineCall& c : e.calls())
            if (c.op == op) r.push_back(c);
        return r;
    }
};

// An answer of operation 93: rows of entries (field number and data).
class blobAnswer
{
    std::vector<unsigned char> m_bytes;

public:
    blobAnswer(unsigned short perRow, std::vector<std::pair<int, std::string>> entries)
    {
        m_bytes.assign(sizeof(blobHeader), 0);
        for (auto& e : entries)
        {
            size_t at = m_bytes.size();
            m_bytes.resize(at + 6 + e.second.size() + 2, 0);
            storeLE(&m_bytes[at], 4, e.second.size());
            storeLE(&m_bytes[at + 4], 2, (unsigned)e.first);
            memcpy(&m_bytes[at + 6], e.second.data(), e.second.size());
        }
        blobHeader* h = header();
        h->totalLength = (uint32_t)(m_bytes.size() - sizeof(blobHeader));
        h->fieldCount = perRow;
        h->curRow = 0;
        h->curEntryOffset = sizeof(blobHeader);
    }
    blobHeader* header() { return (blobHeader*)m_bytes.data(); }
    // The data of entry i (in answer order).
    const unsigned char* entryData(int i)
    {
        const blobEntry* e = (const blobEntry*)(m_bytes.data() + sizeof(blobHeader));
        for (int k = 0; k < i; ++k) e = e->next();
        return e->data();
    }
    // Answers operation 93 with this header from now on.
    void install(engineScript& e)
    {
        e.on(93, [this](const scripted::engineCall&, void*, void* data, unsigned int*, void*,
                        unsigned char*) -> short {
            *(blobHeader**)data = header();
            return 0;
        });
    }
};

// Operation op answers with these record bytes.
inline void answerRecord(engineScript& e, unsigned short op, std::vector<unsigned char> rec,
                         short status = 0)
{
    e.on(op, [rec, status](const scripted::engineCall&, void*, void* data, unsigned int* len,
                           void*, unsigned char*) -> short {
        if (status) return status;
        memcpy(data, rec.data(), rec.size());
        *len = (unsigned int)rec.size();
        return 0;
    });
}

inline std::vector<unsigned char> le(unsigned long long v, unsigned int n)
{
    std::vector<unsigned char> b(n);
    storeLE(b.data(), n, v);
    return b;
}

inline std::vector<unsigned char> cat(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> r;
    for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
    return r;
}

inline std::vector<unsigned char> text(const char* s, size_t n = 0)
{
    std::vector<unsigned char> r(s, s + strlen(s));
    if (n > r.size()) r.resize(n, 0);
    return r;
}

using testsupport::thrownCode;

} // namespace clienttest
