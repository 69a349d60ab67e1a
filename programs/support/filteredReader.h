#pragma once
// Filtered reads for the programs, until tables serve them through their own
// find family: the client's filter compiles a query for a table and writes
// each request into the table's data buffer, the table's call road sends the
// extended read, and the records of each answer are served one at a time in
// the table's record buffer, where the table's field getters read them.
//
// Answers (little-endian): u16 row count, then rows of u16 data length, the
// bookmark field (the table's bookmark length) and the data: the record as
// stored for a whole-record selection, else the selected fields. On the
// local engine, which keeps no field definitions, the selected fields come
// each at its full length; the reader puts them back at their positions.
//
// Tables that read this way come from a readerDatabase.

#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/filter.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/table.h>

namespace qmprog
{

namespace vc = zelk::db::protocol::vrel::client;

// A table whose extended reads the reader may send.
class readerTable : public vc::table
{
public:
    explicit readerTable(vc::database* db) : vc::table(db) {}
    // Sends an extended read with the data buffer as the filter left it.
    short extendedRead(unsigned short op, unsigned int dataLen);
};

// A database whose tables are readerTables.
class readerDatabase : public vc::database
{
public:
    static readerDatabase* make() { return new readerDatabase(); }
    vc::table* createTableObject() override { return new readerTable(this); }
};

class filteredReader : private vc::filterTable
{
public:
    // Compiles the query for the table; status() is -24 when it does not fit.
    filteredReader(readerTable* tb, const vc::queryBase& q);
    ~filteredReader() override;
    filteredReader(const filteredReader&) = delete;
    filteredReader& operator=(const filteredReader&) = delete;

    // The first record that meets the query from the table's current record
    // on (the table has been positioned by a read); false when there is
    // none or the read failed (status() tells).
    bool first();
    // The next one.
    bool next();
    // 0 while a record is served; then 9 (the end of the file, or the
    // query's limit with stopAtLimit), 60 (the reject count was reached) or
    // the failure.
    short status() const { return m_stat; }
    // Extended reads sent so far.
    unsigned int calls() const { return m_calls; }
    // The bookmark of the record served (bookmark length bytes).
    const unsigned char* bookmark() const { return m_bookmark; }

private:
    bool batch(bool includeCurrent);
    bool serve();
    unsigned short operation() const;

    /* filterTable */
    const zelk::db::protocol::vrel::tabledef* filterTableDef() const override;
    vc::fielddefs* filterFields() const override;
    unsigned short filterBookmarkLen() const override;
    bool filterIsServer() const override;
    unsigned char* filterDataBuffer(unsigned int size) override;
    unsigned char* filterRecord() override;
    const zelk::db::protocol::vrel::keydef* filterCurrentKey() const override;
    unsigned short filterWriteKeyData(unsigned char* out, int segments) override;
    void filterSetStat(short stat) override;

    readerTable* m_tb;
    vc::filter m_filter;
    unsigned char* m_record = nullptr;     // where selected fields are put back
    const unsigned char* m_at = nullptr;   // the next row of the answer
    const unsigned char* m_bookmark = nullptr;
    unsigned int m_rowsLeft = 0;
    unsigned int m_calls = 0;
    short m_stat = 0;
    short m_endStat = 0;                   // the status that ended the last batch
    bool m_whole = false;
};

} // namespace qmprog
