/*
 * Serves engine calls from memory for client code under test. install hooks call into the script,
 * and call then works on a 4-byte handle at the start of the position block and the current
 * record's id in the 4 bytes behind it. Since the position lives in the caller's block and not
 * here, two opens of one path move independently over the same records. Key reads sort the record
 * ids afresh, while ops 24 and 33 follow the map in id order.
 */
#pragma once
// A tiny record store behind a scripted engine: files by path, records in
// key order, one current record per open file. Enough of an engine for the
// schema table and the dictionary files: open (with owner names), close,
// insert, update, delete, get-equal, greater-or-equal, next, first, last,
// create and drop, owner names, stat and transactions (not rolled back).

#include "engineScript.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace clienttest
{

struct keySeg
{
    int offset;
    int len;
    bool number; // a little-endian unsigned number
};
typedef std::vector<keySeg> keyDef;

struct storedFile
{
    std::vector<keyDef> keys;
    std::map<unsigned int, std::vector<unsigned char>> records; // by record id
    // Starts at 1 because a position of 0 means no current record. Ids only grow, so a deleted id
    // is not given out again.
    unsigned int nextId = 1;
    std::string owner;
};

class fileStore
{
public:
    std::map<std::string, storedFile> files;
    // A handle is the index here plus 1, so 0 is invalid. Entries stay after a close, which keeps
    // the other handle numbers stable.
    std::vector<std::string> handles;
    // Statuses an operation answers once for a file whose path ends so.
    std::map<std::pair<unsigned short, std::string>, std::vector<short>> failures;

    // The ending of the path picks the keys, with case respected. Key 3 of FIELD.DDF joins the
    // number at offset 2 with the 20 bytes at offset 4.
    static std::vector<keyDef> keysFor(const std::string& path)
    {
        auto ends = [&](const char* s) {
            size_t n = strlen(s);
            return path.size() >= n && path.compare(path.size() - n, n, s) == 0;
        };
        if (ends("FILE.DDF")) return {{{0, 2, true}}, {{2, 20, false}}};
        if (ends("FIELD.DDF"))
            return {{{0, 2, true}}, {{2, 2, true}}, {{4, 20, false}}, {{2, 2, true}, {4, 20, false}}};
        if (ends("INDEX.DDF")) return {{{0, 2, true}}, {{2, 2, true}}};
        return {{{0, 2, true}}};
    }

    // For a known path this resets keys and owner but leaves records and nextId as they are.
    storedFile& add(const std::string& path, const std::string& owner = std::string())
    {
        storedFile& f = files[path];
        f.keys = keysFor(path);
        f.owner = owner;
        return f;
    }
    // Stores without a duplicate check. A path not added first gets an entry with no keys, so its
    // key reads answer 6.
    void put(const std::string& path, std::vector<unsigned char> rec)
    {
        storedFile& f = files[path];
        f.records[f.nextId++] = std::move(rec);
    }

    // The handlers capture this, so the store must outlive their use by the script.
    void install(engineScript& e)
    {
        for (unsigned short op : {0, 1, 2, 3, 4, 5, 6, 9, 12, 13, 14, 15, 24, 29, 33})
            e.on(op, [this](const scripted::engineCall& c, void* pb, void* data, unsigned int* len,
                            void* key, unsigned char*) { return call(c, (unsigned char*)pb,
                                                                     (unsigned char*)data, len,
                                                                     (unsigned char*)key); });
    }

private:
    // Works from the highest byte down: bytes 2, 1 give 1, then 1 * 256 + 2 = 258. More than 4
    // bytes would lose the upper ones.
    static unsigned int le(const unsigned char* p, int n)
    {
        unsigned int v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
        return v;
    }
    // <0, 0, >0 comparing a record's key with key bytes (as long as the key).
    static int compare(const keyDef& kd, const std::vector<unsigned char>& rec, const unsigned char* key)
    {
        int at = 0;
        for (const keySeg& s : kd)
        {
            // A record too short for the segment is read as if zeros followed it.
            std::vector<unsigned char> field(s.len, 0);
            for (int i = 0; i < s.len && s.offset + i < (int)rec.size(); ++i) field[i] = rec[s.offset + i];
            int r;
            if (s.number)
            {
                // memcmp would order numbers wrongly: 256 is stored as 0, 1 and would sort before
                // 1, stored as 1, 0.
                unsigned int a = le(field.data(), s.len), b = le(key + at, s.len);
                r = a < b ? -1 : a > b ? 1 : 0;
            }
            else
                r = memcmp(field.data(), key + at, s.len);
            if (r) return r;
            at += s.len;
        }
        return 0;
    }
    // The ids leave the map in ascending order and the sort is stable, so records with equal keys
    // keep their insertion order. A keynum out of range gives plain id order.
    std::vector<unsigned int> order(storedFile& f, int keynum)
    {
        std::vector<unsigned int> ids;
        for (auto& r : f.records) ids.push_back(r.first);
        if (keynum < 0 || keynum >= (int)f.keys.size()) return ids;
        const keyDef& kd = f.keys[keynum];
        std::stable_sort(ids.begin(), ids.end(), [&](unsigned int a, unsigned int b) {
            std::vector<unsigned char> kb;
            const std::vector<unsigned char>& rb = f.records[b];
            for (const keySeg& s : kd)
                for (int i = 0; i < s.len; ++i)
                    kb.push_back(s.offset + i < (int)rb.size() ? rb[s.offset + i] : 0);
            return compare(kd, f.records[a], kb.data()) < 0;
        });
        return ids;
    }
    static int keyLength(const keyDef& kd)
    {
        int n = 0;
        for (const keySeg& s : kd) n += s.len;
        return n;
    }
    short give(storedFile& f, unsigned int id, unsigned char* pb, unsigned char* data, unsigned int* len)
    {
        const std::vector<unsigned char>& rec = f.records[id];
        // The position moves before the length check, so after a 22 the record is current although
        // its bytes were not delivered.
        memcpy(pb + 4, &id, 4);
        if (rec.size() > *len) return 22;
        memcpy(data, rec.data(), rec.size());
        *len = (unsigned int)rec.size();
        return 0;
    }

    short call(const scripted::engineCall& c, unsigned char* pb, unsigned char* data, unsigned int* len,
               unsigned char* key)
    {
        const unsigned short op = c.op % 100 == 19 ? 19 : c.op;
        std::string keyText(c.key.begin(), std::find(c.key.begin(), c.key.end(), 0));
        if (op == 14)
        {
            if (c.keyNum == -128)
                return files.erase(keyText) ? 0 : 12;
            // The two forms that keep a file that exists.
            if ((c.keyNum == -1 || c.keyNum == -2) && files.count(keyText)) return 59;
            add(keyText);
            return 0;
        }
        if (op == 0)
        {
            auto it = files.find(keyText);
            if (it == files.end()) return 12;
            std::string owner(c.data.begin(), std::find(c.data.begin(), c.data.end(), 0));
            if (!it->second.owner.empty() && it->second.owner != owner) return 51;
            handles.push_back(keyText);
            unsigned int h = (unsigned int)handles.size();
            memcpy(pb, &h, 4);
            // Position 0 means no current record: op 24 then starts at the first record and op 6
            // answers 9. A delete puts the position back to this state.
            memset(pb + 4, 0, 4);
            return 0;
        }
        unsigned int h = 0;
        memcpy(&h, pb, 4);
        if (h == 0 || h > handles.size()) return 3;
        const std::string path = handles[h - 1];
        // Scripted statuses come ahead of the operation and leave the file untouched. Each is used
        // up once, in order. Open, create and drop have returned already, so they are not
        // affected.
        for (auto& fl : failures)
        {
            const std::string& sfx = fl.first.second;
            if (fl.first.first == op && !fl.second.empty() && path.size() >= sfx.size() &&
                path.compare(path.size() - sfx.size(), sfx.size(), sfx) == 0)
            {
                short st = fl.second.front();
                fl.second.erase(fl.second.begin());
                return st;
            }
        }
        auto fit = files.find(path);
        if (fit == files.end()) return 12;
        storedFile& f = fit->second;
        unsigned int cur = 0;
        memcpy(&cur, pb + 4, 4);
        switch (op)
        {
        case 1: return 0;
        case 29:
            f.owner = std::string(c.data.begin(), std::find(c.data.begin(), c.data.end(), 0));
            return 0;
        // The record count sits at offset 6 and needs a buffer of 10 bytes; a shorter one gets
        // status 0 and no count.
        case 15:
            if (*len >= 10)
            {
                unsigned int n = (unsigned int)f.records.size();
                memcpy(data + 6, &n, 4);
            }
            return 0;
        case 33:
            return f.records.empty() ? 9 : give(f, f.records.begin()->first, pb, data, len);
        // Steps by id, not by key, and the current record need not exist any more: with ids 1 and
        // 5 left, position 3 moves on to 5.
        case 24:
        {
            auto it = f.records.upper_bound(cur);
            return it == f.records.end() ? 9 : give(f, it->first, pb, data, len);
        }
        case 2:
        {
            std::vector<unsigned char> rec(c.data.begin(), c.data.end());
            if (!f.keys.empty())
            {
                std::vector<unsigned char> kb;
                for (const keySeg& s : f.keys[0])
                    for (int i = 0; i < s.len; ++i) kb.push_back(s.offset + i < (int)rec.size() ? rec[s.offset + i] : 0);
                // Key 0 must be unique except in .DDF files other than FILE.DDF, where records may
                // share it. The check comes before an id is taken, so a 5 changes nothing.
                if (path.find(".DDF") == std::string::npos || path.find("FILE.DDF") != std::string::npos)
                    for (auto& r : f.records)
                        if (compare(f.keys[0], r.second, kb.data()) == 0) return 5;
            }
            unsigned int id = f.nextId++;
            f.records[id] = rec;
            memcpy(pb + 4, &id, 4);
            return 0;
        }
        case 3:
            if (!f.records.count(cur)) return 8;
            f.records[cur].assign(c.data.begin(), c.data.end());
            return 0;
        case 4:
            if (!f.records.count(cur)) return 8;
            f.records.erase(cur);
            memset(pb + 4, 0, 4);
            return 0;
        }
        // The cast turns negative key numbers into large ones: -1 becomes 255 and is refused with
        // 6.
        const int keynum = (unsigned char)c.keyNum;
        if (keynum >= (int)f.keys.size()) return 6;
        std::vector<unsigned int> ids = order(f, keynum);
        const keyDef& kd = f.keys[keynum];
        std::vector<unsigned char> kb(c.key.begin(), c.key.end());
        // compare reads the full length of the key, so a shorter one from the caller is filled
        // with zeros.
        kb.resize(std::max<size_t>(kb.size(), (size_t)keyLength(kd)), 0);
        switch (op)
        {
        case 5:
            for (unsigned int id : ids)
                if (compare(kd, f.records[id], kb.data()) == 0) return give(f, id, pb, data, len);
            return 4;
        case 9:
            for (unsigned int id : ids)
                if (compare(kd, f.records[id], kb.data()) >= 0) return give(f, id, pb, data, len);
            return 9;
        case 12: return ids.empty() ? 9 : give(f, ids.front(), pb, data, len);
        case 13: return ids.empty() ? 9 : give(f, ids.back(), pb, data, len);
        // A current record that was deleted or not yet set is missing from ids, and the last one
        // has no successor; both answer 9.
        case 6:
        {
            auto it = std::find(ids.begin(), ids.end(), cur);
            if (it == ids.end() || ++it == ids.end()) return 9;
            return give(f, *it, pb, data, len);
        }
        }
        (void)key;
        return 1;
    }
};

} // namespace clienttest
