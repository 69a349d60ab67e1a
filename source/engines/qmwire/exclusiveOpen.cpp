#include "exclusiveOpen.h"

#include <boost/uuid/detail/sha1.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace qmwire
{

namespace
{

struct hold
{
    uint32_t word;     // the session's connection word
    std::string hash;  // hex, from the server
    bool exclusive;
    int slot;          // the shared slot
};

std::mutex g_holdsLock;
std::map<const void*, hold>& holds()
{
    // Never destroyed: tables may close during process exit.
    static auto* m = new std::map<const void*, hold>();
    return *m;
}

// The hex SHA-1 of the table's database and name (a lock name holds at
// most 64 characters, and only hex digits go into the statement's text).
std::string tableHash(const std::string& db, const std::string& table)
{
    boost::uuids::detail::sha1 h;
    h.process_bytes(db.data(), db.size());
    h.process_byte(0);
    h.process_bytes(table.data(), table.size());
    boost::uuids::detail::sha1::digest_type d;
    h.get_digest(d);
    char text[41];
    for (int i = 0; i < 5; ++i) snprintf(text + 8 * i, 9, "%08x", (unsigned int)d[i]);
    return std::string(text, 40);
}

std::string lit(const std::string& name) { return "'" + name + "'"; }
std::string exclusiveName(const std::string& hash) { return "qmwX:" + hash; }
std::string sharedName(const std::string& hash, int n) { return "qmwS:" + hash + ":" + std::to_string(n); }
// The connection's own mark of the table, which the administration
// requests look for (adminRequests.h).
std::string usageName(const std::string& hash) { return "CONCAT('qmwU:', CONNECTION_ID(), ':', " + lit(hash) + ")"; }

// The first value of a one-row answer.
short queryValue(serverSession& s, const std::string& sql, std::string& value)
{
    std::vector<textRow> rows;
    short st = s.queryText(sql, rows);
    if (st) return st;
    value = !rows.empty() && !rows[0].empty() && rows[0][0] ? *rows[0][0] : std::string();
    return ST_OK;
}

std::vector<long long> numbers(const std::string& csv)
{
    std::vector<long long> v;
    size_t at = 0;
    while (at <= csv.size())
    {
        size_t end = csv.find(',', at);
        if (end == std::string::npos) end = csv.size();
        v.push_back(strtoll(csv.substr(at, end - at).c_str(), nullptr, 10));
        at = end + 1;
    }
    return v;
}

// Takes the hold on the session's connection; 88 on a conflict.
short take(serverSession& s, hold& h)
{
    std::string answer;
    short st;
    if (h.exclusive)
    {
        // The exclusive lock first, then the shared slots of the others.
        std::string sql = "SELECT CONCAT_WS(',', GET_LOCK(" + lit(exclusiveName(h.hash)) + ", 0), 0";
        for (int n = 0; n < SHARED_SLOTS; ++n)
            sql += " + COALESCE(IS_USED_LOCK(" + lit(sharedName(h.hash, n)) + ") <> CONNECTION_ID(), 0)";
        sql += ", GET_LOCK(" + usageName(h.hash) + ", 0))";
        st = queryValue(s, sql, answer);
        if (st) return st;
        std::vector<long long> v = numbers(answer);
        if (v.size() != 3) return ST_IO_ERROR;
        if (v[0] != 1)
        {
            s.execute("DO RELEASE_LOCK(" + usageName(h.hash) + ")", errDml);
            return ST_OPEN_CONFLICT;
        }
        if (v[1] != 0)
        {
            s.execute("DO RELEASE_LOCK(" + lit(exclusiveName(h.hash)) + "), RELEASE_LOCK(" + usageName(h.hash) + ")",
                      errDml);
            return ST_OPEN_CONFLICT;
        }
        h.slot = -1;
        return ST_OK;
    }
    // A free slot first (the first that this connection can take), then the
    // exclusive lock of another connection.
    std::string sql = "SELECT CONCAT_WS(',', CASE";
    for (int n = 0; n < SHARED_SLOTS; ++n)
        sql += " WHEN GET_LOCK(" + lit(sharedName(h.hash, n)) + ", 0) = 1 THEN " + std::to_string(n);
    sql += " ELSE -1 END, COALESCE(IS_USED_LOCK(" + lit(exclusiveName(h.hash)) + ") <> CONNECTION_ID(), 0), GET_LOCK(" +
           usageName(h.hash) + ", 0))";
    st = queryValue(s, sql, answer);
    if (st) return st;
    std::vector<long long> v = numbers(answer);
    if (v.size() != 3) return ST_IO_ERROR;
    if (v[0] < 0) // every slot is held by another connection
    {
        s.execute("DO RELEASE_LOCK(" + usageName(h.hash) + ")", errDml);
        return ST_OPEN_CONFLICT;
    }
    if (v[1] != 0)
    {
        s.execute("DO RELEASE_LOCK(" + lit(sharedName(h.hash, (int)v[0])) + "), RELEASE_LOCK(" + usageName(h.hash) + ")",
                  errDml);
        return ST_OPEN_CONFLICT;
    }
    h.slot = (int)v[0];
    return ST_OK;
}

void give(serverSession& s, const hold& h)
{
    if (!s.alive()) return; // the server let go of the connection's locks
    s.execute("DO RELEASE_LOCK(" + lit(h.exclusive ? exclusiveName(h.hash) : sharedName(h.hash, h.slot)) +
                  "), RELEASE_LOCK(" + usageName(h.hash) + ")",
              errDml);
}

} // namespace

short takeOpenHold(serverSession& s, const void* t, const std::string& db, const std::string& table,
                   unsigned int modeMagnitude)
{
    if (!s.alive()) return s.deadStatus();
    hold h;
    h.word = s.word;
    h.exclusive = (modeMagnitude & 15) == 4;
    h.slot = -1;
    h.hash = tableHash(db, table);
    short st = take(s, h);
    if (st) return st;
    std::lock_guard<std::mutex> g(g_holdsLock);
    holds()[t] = h;
    return ST_OK;
}

void releaseOpenHold(serverSession& s, const void* t)
{
    hold h;
    {
        std::lock_guard<std::mutex> g(g_holdsLock);
        auto it = holds().find(t);
        if (it == holds().end()) return;
        h = it->second;
        holds().erase(it);
    }
    give(s, h);
}

short restoreOpenHolds(serverSession& s)
{
    std::vector<std::pair<const void*, hold>> mine;
    {
        std::lock_guard<std::mutex> g(g_holdsLock);
        for (auto& kv : holds())
            if (kv.second.word == s.word) mine.push_back(kv);
    }
    short result = ST_OK;
    for (auto& kv : mine)
    {
        short st = take(s, kv.second);
        std::lock_guard<std::mutex> g(g_holdsLock);
        auto it = holds().find(kv.first);
        if (it == holds().end()) continue;
        if (st)
        {
            // The table stays open without its hold; the reconnection says so.
            holds().erase(it);
            if (!result) result = st;
        }
        else
            it->second.slot = kv.second.slot;
    }
    return result;
}

} // namespace qmwire
