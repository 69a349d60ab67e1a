#pragma once
// The administration handle of a server: monitoring and control requests.
//
// A connMgr is an nstable bound to a database handle. It connects on a
// connection of its own and sends every request as operation 94, whose key
// number selects the request (see connMgr below); the rows of the answer
// are connection records (connectionRecord.h). Answers of the old form
// (100-byte rows) are converted here, and long texts are copied into a text
// buffer that the rows' list shares with its copies.

#include "nstable.h"

#include <zelk/db/protocol/vrel/connectionRecord.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zelk::db::protocol::vrel::client
{

class database;
class connMgr;

// The rows of one result. Copies share the buffer of the long texts, so a
// copy keeps its texts after the manager's next request.
class connRecords
{
    friend class connMgr;

    std::vector<quillomar::connection::record> m_records;
    std::shared_ptr<std::vector<char>> m_texts;

    void resize(size_t n);
    void erase(size_t index);

public:
    connRecords() = default;
    connRecords(const connRecords& r);
    connRecords& operator=(const connRecords& r);
    ~connRecords() = default;

    static connRecords* create();
    static connRecords* create(const connRecords& r);
    // Deletes a list made by create.
    void release();

    // REQUIRES: index < size().
    const quillomar::connection::record& operator[](size_t index) const { return m_records[index]; }
    quillomar::connection::record& operator[](size_t index) { return m_records[index]; }
    size_t size() const { return m_records.size(); }
    void clear();
};

// Status of a request the server's record service is too old for.
const short STATUS_CONN_VERSION = 41;

class connMgr : public nstable
{
    connRecords m_records;
    int64_t m_key[2];
    database* m_db;
    _tstring m_uri;
    btrVersion m_serverVer;
    btrVersion m_dbServerVer;

    explicit connMgr(database* db);

    // One row request: key number, key bytes (16 of the key buffer unless a
    // name is passed), and whether the rows are tables (for the old form).
    void request(char keynum, const void* name = nullptr, unsigned short namelen = 0, bool tableForm = false);
    // A row request, then its long texts through operation 93.
    void requestWithTexts(char keynum, const void* name = nullptr, unsigned short namelen = 0);
    void takeLongTexts();
    // Tables, views and the long-text requests need service version 3.2 or
    // later (major and minor each at least that).
    bool versionPasses();
    void namedRequest(char keynum, const _TCHAR* dbname, bool gated);
    bool control(char keynum);

protected:
    ~connMgr() override;
    void writeRecordData() override {}
    void onReadAfter() override {}

public:
    static connMgr* create(database* db);
    database* db() const { return m_db; }

    bool connect(const _TCHAR* uri);
    void disconnect();
    // The URI of the connection, password included (it is the URI the
    // connection needs); show it through nstable::maskPassword.
    const _TCHAR* connectedUri() const { return m_uri.c_str(); }
    const btrVersion& serverVersion() const { return m_serverVer; }
    const btrVersion& databaseServerVersion() const { return m_dbServerVer; }

    /* ----- requests (operation 94, key number = request) ------------------------ */

    const connRecords& connections();                                  // 0
    const connRecords& inUseDatabases(int64_t connId);                 // 0
    const connRecords& inUseTables(int64_t connId, int dbId);          // 0
    void postDisconnectOne(int64_t connId);                            // 1
    void postDisconnectAll();                                          // 2
    const connRecords& databases();                                    // 3
    const connRecords& sysvars();                                      // 4
    const connRecords& schemaTables(const _TCHAR* dbname);             // 5
    const connRecords& tables(const _TCHAR* dbname);                   // 6
    const connRecords& views(const _TCHAR* dbname);                    // 7
    const connRecords& slaveStatus(const char* channel);               // 8
#ifdef QM_UNICODE
    const connRecords& slaveStatus(const _TCHAR* channel);
#endif
    const connRecords& statusvars();                                   // 9
    const connRecords& slaveHosts();                                   // 10
    const connRecords& extendedvars();                                 // 11
    const connRecords& channels(bool withValue = false);               // 12, 13
    bool haLock();                                                     // 14
    void haUnlock();                                                   // 15
    // 1 the master role (16), 0 the slave role (17), another value 18.
    bool setRole(int role);
    bool setTrxBlock(bool block);                                      // 19, 20
    bool setEnableFailover(bool enable);                               // 21, 22

    /* ----- names of variable rows (by row index; past the end: "") -------------- */

    static const char* sysvarName(unsigned int index);
    static const char* statusvarName(unsigned int index);
    static const char* extendedVarName(unsigned int index);
    // Depends on the connected server: MariaDB has rows 40-52 of its own.
    const char* slaveStatusName(unsigned int index) const;

    // Removes the rows of the server's own databases (mysql,
    // performance_schema, information_schema, sys).
    static void removeSystemDb(connRecords& records);
};

} // namespace zelk::db::protocol::vrel::client
