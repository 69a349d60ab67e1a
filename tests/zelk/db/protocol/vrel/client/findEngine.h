/*
 * Serves the calls of a scripted engine from records held in memory, so that a real table object
 * can be read without a database server. tableFixture lays out the schema, routes the operation
 * codes to findEngine::handle and opens the table. handle sends single reads to giveRecord and
 * extended ones to extended or keyList, which parse the request first. Single and extended reads
 * move the same position, so what a step returns depends on the read before it. Records must be
 * added in ascending key order, because the searches and walks take vector order as key order.
 */
#pragma once
// A small record engine behind the scripted engine for reads through
// filters: records in key order (key 0 on the first field, a 4-byte
// integer), one current record, the single reads a table sends, and the
// extended reads served with the engine-side request parser, evaluator and
// answer writer. Bookmarks are 4-byte record indexes.

#include "../schemaBlock.h"
#include "engineScript.h"

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/table.h>
#include <zelk/db/protocol/vrel/extendedRequest.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace findtest
{

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;
using clienttest::engineScript;

typedef std::vector<unsigned char> bytes;

struct findEngine
{
    // True for server-form requests, which start with a 4-byte length word and may leave bookmarks
    // out of the answer. The local form has a 2-byte length word.
    bool server;
    tabledef* td = nullptr;
    std::vector<bytes> records; // unpacked images in key order
    // Index of the current record. At -1 a forward step gives record 0, and asking for the
    // position answers 8.
    int cur = -1;
    // With reject 0, an extended read pauses with 60 after this many
    // records in a row failed the terms (0: never).
    int pauseAfterRejects = 0;
    std::map<unsigned short, std::unique_ptr<extendedRequest>> prepared;
    // Ids start at 1 because parse takes id 0 as a request that refers to nothing prepared.
    unsigned short nextId = 1;
    extendedRequest rq;
    extendedAnswer an;
    std::vector<bytes> requests; // every extended request as sent
    // Runs parallel to requests: parse adds to both before anything can fail, and prepare adds to
    // neither.
    std::vector<unsigned short> extendedOps;
    // Blob data of the records, and the blob answer of the last read.
    blobSlots slots;
    // A deque leaves its elements in place on push_back, so the text pointers handed to
    // setBlobData still point at the strings after more are added.
    std::deque<std::string> blobStore;
    blobAnswer blobs;
    // Tells operation 93 whether blobs already belongs to the last read or has to be built for the
    // current record.
    bool lastExtended = false;

    explicit findEngine(bool serverForm) : server(serverForm) {}

    // The id lies behind the null bytes of the image, while a key buffer holds the bare value.
    // Both are cast to int, so negative ids order before positive ones.
    int id(int i) const { return (int)loadLE(records[(size_t)i].data() + td->nullbytes(), 4); }
    int keyOf(const unsigned char* key) const { return (int)loadLE(key, 4); }

    // An index outside the records answers 9 and changes nothing: with 3 records and cur 2, a step
    // forward fails and cur stays 2. The buffer must have room for recordLen bytes.
    short giveRecord(int i, void* data, unsigned int* datalen)
    {
        if (i < 0 || i >= (int)records.size()) return 9;
        cur = i;
        lastExtended = false;
        memcpy(data, records[(size_t)i].data(), td->recordLen);
        *datalen = td->recordLen;
        return 0;
    }

    short handle(const scripted::engineCall& c, void* data, unsigned int* datalen, void* key)
    {
        const unsigned char* k = (const unsigned char*)key;
        switch (c.op)
        {
        case 0:
            if (server && data && *datalen >= 2) storeLE(data, 2, 4);
            return 0;
        case 1: return 0;
        case 12: return giveRecord(0, data, datalen);
        case 13: return giveRecord((int)records.size() - 1, data, datalen);
        case 33: return giveRecord(0, data, datalen);
        case 34: return giveRecord((int)records.size() - 1, data, datalen);
        case 6:
        case 24: return giveRecord(cur + 1, data, datalen);
        case 7:
        case 35: return giveRecord(cur - 1, data, datalen);
        case 5:
            // Equal search: the first match wins, and a miss is 4, not the 9 of the range
            // searches.
            for (int i = 0; i < (int)records.size(); ++i)
                if (id(i) == keyOf(k)) return giveRecord(i, data, datalen);
            return 4;
        case 9:
            // With ids 10, 20 and 30, key 15 gives 20 and key 31 gives 9.
            for (int i = 0; i < (int)records.size(); ++i)
                if (id(i) >= keyOf(k)) return giveRecord(i, data, datalen);
            return 9;
        case 11:
            // Searches from the end for the last id not above the key: with ids 10, 20 and 30, key
            // 25 gives 20.
            for (int i = (int)records.size() - 1; i >= 0; --i)
                if (id(i) <= keyOf(k)) return giveRecord(i, data, datalen);
            return 9;
        case 22:
            storeLE(data, 4, (unsigned int)cur);
            *datalen = 4;
            return cur < 0 ? 8 : 0;
        // The index is read as an argument, before giveRecord writes the record over it in the
        // same buffer.
        case 23: return giveRecord((int)loadLE(data, 4), data, datalen);
        case 74: return prepare(data, datalen);
        case 93:
        {
            if (!lastExtended)
            {
                blobs.beginSingle(*td);
                if (cur >= 0) blobs.addRecord(records[(size_t)cur].data());
            }
            // Only the address of the answer goes into the caller's buffer; the bytes stay in
            // blobs.
            const unsigned char* answer = blobs.data();
            memcpy(data, &answer, sizeof(answer));
            return 0;
        }
        case 36:
        case 37:
        case 38:
        case 39:
        case 72:
        case 73: return extended(c.op, data, datalen, k);
        case 95: return keyList(data, datalen);
        default: return 0;
        }
    }

    // Logs a request and parses it into rq, which extended and keyList then work from. An unknown
    // prepared id answers 62, otherwise the parser's status is returned.
    short parse(unsigned short op, void* data, unsigned int* datalen)
    {
        const unsigned char* p = (const unsigned char*)data;
        // The length word is used for the log alone and is capped at the caller's buffer: a word
        // of 200 in a buffer of 100 logs 100 bytes.
        unsigned int len = (unsigned int)loadLE(p, server ? 4 : 2) & (server ? EXT_SRV_LENGTH_MASK : 0xFFFF);
        requests.emplace_back(p, p + std::min(len, *datalen));
        extendedOps.push_back(op);
        const unsigned short idOf = extendedRequest::preparedIdOf(data, *datalen, server ? extendedRequest::serverForm : extendedRequest::localForm, op);
        const extendedRequest* base = nullptr;
        if (idOf)
        {
            auto it = prepared.find(idOf);
            if (it == prepared.end()) return 62;
            base = it->second.get();
        }
        return rq.parse(data, *datalen, server ? extendedRequest::serverForm : extendedRequest::localForm,
                        *td, op, base);
    }

    short prepare(void* data, unsigned int* datalen)
    {
        std::unique_ptr<extendedRequest> r(new extendedRequest);
        short st = r->parse(data, *datalen, extendedRequest::serverForm, *td, 74);
        if (st) return st;
        // The id is taken after a successful parse, so a refused request uses none up.
        const unsigned short n = nextId++;
        prepared[n] = std::move(r);
        storeLE(data, 2, n);
        *datalen = 2;
        return 0;
    }

    // Walks from the start position and collects matching records. Returns 0 when the answer is
    // full, 60 when too many records in a row failed and 9 when the records ran out; records
    // collected so far are in the answer in each case. On entry datalen is the buffer size, on
    // return the answer length.
    short extended(unsigned short op, void* data, unsigned int* datalen, const unsigned char* key)
    {
        short st = parse(op, data, datalen);
        if (st) return st;
        const bool backward = op == 37 || op == 39 || op == 73;
        int i;
        // Start at the first id not below the key, or the last not above it. With no such record
        // the index falls outside the range, the loop is skipped and 9 is returned.
        if (op == 72)
        {
            for (i = 0; i < (int)records.size() && id(i) < keyOf(key); ++i) {}
        }
        else if (op == 73)
        {
            for (i = (int)records.size() - 1; i >= 0 && id(i) > keyOf(key); --i) {}
        }
        else
            i = rq.includeCurrent() ? cur : cur + (backward ? -1 : 1);
        const unsigned int bmLen = server && rq.noBookmarks() ? 0 : 4;
        an.begin(data, *datalen, rq, *td, bmLen);
        blobs.begin(rq, *td);
        lastExtended = true;
        int rejected = 0;
        st = 9;
        for (; i >= 0 && i < (int)records.size(); i += backward ? -1 : 1)
        {
            const bytes& r = records[(size_t)i];
            // Moves on rejected records too, so a read after a pause goes on behind them: if
            // records 1 and 2 fail and the read pauses, the next forward read starts at 3.
            cur = i;
            if (!rq.matches(r.data(), (unsigned)r.size()))
            {
                ++rejected;
                if (rq.reject() && rejected >= rq.reject()) { st = 60; break; }
                if (!rq.reject() && pauseAfterRejects && rejected >= pauseAfterRejects) { st = 60; break; }
                continue;
            }
            rejected = 0;
            const uint32_t bm = (uint32_t)i;
            if (!an.addRecord(&bm, r.data(), (unsigned)r.size()))
            {
                st = 0;
                // The record did not fit, so the position goes one back against the direction and
                // the next read begins with it: at i 5 that is 4 forward and 6 backward.
                cur = i - (backward ? -1 : 1);
                break;
            }
            blobs.addRecord(r.data());
            if (an.isFull())
            {
                st = 0;
                break;
            }
        }
        *datalen = an.length();
        return st;
    }

    // Answers one entry per requested key, in request order. A key without a record gets an empty
    // entry with bookmark 0. The position does not move.
    short keyList(void* data, unsigned int* datalen)
    {
        short st = parse(95, data, datalen);
        if (st) return st;
        std::vector<extendedRequest::keyValue> keys = rq.keyValues();
        std::vector<bytes> copies;
        // Copied before the answer starts, because it is written into the buffer the request came
        // in.
        for (auto& kv : keys) copies.emplace_back(kv.data, kv.data + kv.len);
        an.begin(data, *datalen, rq, *td, rq.noBookmarks() ? 0 : 4);
        blobs.begin(rq, *td);
        lastExtended = true;
        for (size_t j = 0; j < copies.size(); ++j)
        {
            const int want = (int)loadLE(copies[j].data(), 4);
            int found = -1;
            for (int i = 0; i < (int)records.size(); ++i)
                if (id(i) == want) found = i;
            const uint32_t bm = (uint32_t)(found < 0 ? 0 : found);
            if (found < 0) an.addEmpty(&bm);
            else
            {
                an.addRecord(&bm, records[(size_t)found].data(), td->recordLen);
                blobs.addRecord(records[(size_t)found].data());
            }
        }
        *datalen = an.length();
        return 64;
    }
};

// A database on one scripted engine with one open table of a definition.
struct tableFixture
{
    engineScript script;
    testsupport::schemaBlock block;
    // Declared after block, since members are initialised in declaration order and this one takes
    // its address from block.
    tabledef* tdp;
    findEngine engine;
    database* db = nullptr;
    table* tb = nullptr;

    static const char* which(bool server) { return server ? "server" : "local"; }

    // id integer(4), name String(8), score integer(4), and a String of
    // bigLen bytes when bigLen is not 0, or a myBlob "memo" (2 length bytes)
    // with withBlob; key 0 on id.
    tableFixture(bool server, unsigned short bigLen = 0, bool withBlob = false)
        : script(which(server)), block(bigLen || withBlob ? 4 : 3, 1), tdp(&block.td()),
          engine(server)
    {
        clienttest::engines({which(server)});
        block.field(0, ft_integer, 4).setNameA("id");
        block.field(1, ft_string, 8).setNameA("name");
        block.field(2, ft_integer, 4).setNameA("score");
        if (bigLen) block.field(3, ft_string, bigLen).setNameA("big");
        if (withBlob)
        {
            block.field(3, ft_myblob, 10).setNameA("memo");
            block.td().optionFlags |= TD_OPT_BLOB;
        }
        block.kd(0).segCount = 1;
        block.kd(0).segments[0].fieldNum = 0;
        block.td().setTableNameA("t");
        // Must be set before the table is opened and read, since handle takes the record layout
        // from here.
        engine.td = &block.td();
        for (unsigned short op : {0, 1, 5, 6, 7, 9, 11, 12, 13, 22, 23, 24, 33, 34, 35, 36, 37, 38,
                                  39, 72, 73, 74, 93, 95})
            script.on(op, [this](const scripted::engineCall& c, void*, void* data, unsigned int* datalen,
                                 void* key, unsigned char*) { return engine.handle(c, data, datalen, key); });
        db = database::create();
        tb = db->createTableObject();
        tb->init(&tdp, 1, false, false);
        tb->open(_T("t.dat"));
    }
    ~tableFixture()
    {
        // The table goes first, as it was created by the database.
        if (tb) tb->release();
        database::destroy(db);
    }

    // Appends without sorting, so call it with ascending ids. The name is padded with blanks and
    // may have at most 8 bytes, since the score follows at offset 4 + 8 = 12.
    void add(int id, const char* name, int score)
    {
        bytes r(block.td().recordLen, 0);
        memcpy(r.data(), &id, 4);
        memset(r.data() + 4, ' ', 8);
        memcpy(r.data() + 4, name, strlen(name));
        memcpy(r.data() + 12, &score, 4);
        engine.records.push_back(r);
    }
    // Needs a fixture built with withBlob, which makes field 3 the memo.
    void addWithMemo(int id, int score, const std::string& memo)
    {
        add(id, "n", score);
        engine.blobStore.push_back(memo);
        const fielddef& fd = block.fd(3);
        fd.setBlobData(engine.records.back().data() + fd.pos, engine.blobStore.back().data(),
                       (unsigned int)memo.size(), engine.slots);
    }
};

} // namespace findtest
