/*
 * Supplies what a filter asks of its table, so requests can be compiled and written without an
 * open one. Fields and keys are defined in b, then done is called, and only then is the object
 * ready for a filter, which reads the definitions through the overrides, writes into buf and takes
 * key images built from rec.
 */
#pragma once
// A table stand-in for filters: a definition block, its field list, a data
// buffer and a record buffer, and the key image the table would write.

#include "../schemaBlock.h"

#include <zelk/db/protocol/vrel/client/fielddefs.h>
#include <zelk/db/protocol/vrel/client/filter.h>
#include <zelk/db/protocol/vrel/recordLayout.h>

#include <vector>

namespace filtertest
{

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

struct fakeTable : filterTable
{
    testsupport::schemaBlock b;
    fielddefs* fds = nullptr;
    std::vector<unsigned char> buf;
    std::vector<unsigned char> rec;
    bool server;
    unsigned short bmLen;
    int keyIndex = 0;
    short stat = 0;

    fakeTable(int fields, int keys, bool serverForm, unsigned short bookmarkLen = 4)
        : b(fields, keys), server(serverForm), bmLen(bookmarkLen)
    {
    }
    ~fakeTable() override
    {
        if (fds) fds->release();
    }
    // After the fields are defined.
    void done(bool nullMode = false)
    {
        // The order matters: null mode and fields must be set before the record length is
        // calculated, and rec is sized from that length.
        b.td().mysqlNullMode = nullMode;
        b.td().calcReclordlen();
        fds = fielddefs::create();
        fds->addAllFields(&b.td());
        rec.assign(b.td().recordLen, 0);
    }
    tabledef& td() { return b.td(); }

    const tabledef* filterTableDef() const override { return &const_cast<fakeTable*>(this)->b.td(); }
    fielddefs* filterFields() const override { return fds; }
    unsigned short filterBookmarkLen() const override { return bmLen; }
    bool filterIsServer() const override { return server; }
    unsigned char* filterDataBuffer(unsigned int size) override
    {
        // Grows and never shrinks. Growing may move the buffer, so a pointer from an earlier call
        // is then stale.
        if (buf.size() < size) buf.resize(size);
        return buf.data();
    }
    unsigned char* filterRecord() override { return rec.data(); }
    const keydef* filterCurrentKey() const override
    {
        return keyIndex < const_cast<fakeTable*>(this)->b.td().keyCount
                   ? &const_cast<fakeTable*>(this)->b.kd(keyIndex)
                   : nullptr;
    }
    unsigned short filterWriteKeyData(unsigned char* out, int segments) override
    {
        const keydef* kd = filterCurrentKey();
        if (!kd) return 0;
        unsigned char* p = out;
        // Zero segments means the whole key. Each keyCopy returns the place for the next segment,
        // so p - out is the length written; out must have room for it.
        const int n = segments ? segments : kd->segCount;
        for (int j = 0; j < n; ++j)
        {
            const fielddef& fd = td().fieldDefs()[kd->segments[j].fieldNum];
            p = fd.keyCopy(p, fieldImage(rec.data(), fd), 255, isFieldNull(rec.data(), fd), server);
        }
        return (unsigned short)(p - out);
    }
    void filterSetStat(short s) override { stat = s; }
};

} // namespace filtertest
