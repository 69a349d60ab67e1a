#pragma once
// A table definition block for tests: header, fields and keys in one piece
// of memory, as the schema table stores them.

#include <zelk/db/protocol/vrel/schemaRecords.h>

#include <new>
#include <vector>

namespace testsupport
{

struct schemaBlock
{
    std::vector<char> mem;

    schemaBlock(int fields, int keys)
        : mem(zelk::db::protocol::vrel::TABLEDEF_SIZE +
              zelk::db::protocol::vrel::FIELDDEF_SIZE * fields +
              zelk::db::protocol::vrel::KEYDEF_SIZE * keys)
    {
        using namespace zelk::db::protocol::vrel;
        tabledef* t = new (mem.data()) tabledef();
        t->fieldCount = (uint16_t)fields;
        t->keyCount = (uint8_t)keys;
        t->setFielddefsPtr();
        t->setKeydefsPtr();
        for (int i = 0; i < fields; ++i) new (&t->fieldDefs()[i]) fielddef();
    }
    zelk::db::protocol::vrel::tabledef& td() { return *(zelk::db::protocol::vrel::tabledef*)mem.data(); }
    zelk::db::protocol::vrel::fielddef& fd(int i) { return td().fieldDefs()[i]; }
    zelk::db::protocol::vrel::keydef& kd(int i) { return td().keyDefs()[i]; }

    // A field of a type and length, named "f<i>".
    zelk::db::protocol::vrel::fielddef& field(int i, unsigned char type, unsigned short len,
                                               bool nullable = false)
    {
        zelk::db::protocol::vrel::fielddef& f = fd(i);
        char name[8] = {'f', (char)('0' + i / 10), (char)('0' + i % 10), 0};
        f.setNameA(name);
        f.type = type;
        f.len = len;
        f.setNullable(nullable, false);
        f.schemaCodePage = 65001;
        return f;
    }
};

} // namespace testsupport
