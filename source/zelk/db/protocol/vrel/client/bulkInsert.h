#pragma once
// The bulk insert buffer of one table.
//
// While a table has one, insert adds each record to it instead of sending
// it; a flush sends them all with operation 40 in this request:
//
//   offset 0   u16 record count (written just before sending)
//   offset 2   per record: u16 length, then that many bytes of record image
//
// On success the engine leaves the number of records inserted in the first
// word. The buffer starts at 64535 bytes and grows in steps of 64535 while
// it stays within its limit; past the limit, or at 65532 records, it is
// flushed and emptied before the next record goes in.

#include <vector>

namespace zelk::db::protocol::vrel::client
{

class nstable;

class bulkInsert
{
    std::vector<unsigned char> m_buf; // its size is the capacity
    unsigned int m_used;              // bytes written, count word included
    int m_count;
    int m_limit;

    void grow(unsigned int capacity);

public:
    static constexpr int capacityStep = 64535;
    static constexpr int maxRecords = 65532;

    explicit bulkInsert(int limit);

    int count() const { return m_count; }
    int capacity() const { return (int)m_buf.size(); }
    int limit() const { return m_limit; }
    unsigned int size() const { return m_used; }

    // Writes the record count and returns the request.
    unsigned char* request();
    // No records, the write position after the count word.
    void clear();

    // Adds a record (flushing through the table when it is needed first);
    // returns the records inserted by such a flush. A record longer than
    // 65535 bytes cannot be sent: the table's status becomes -37.
    int add(nstable* table, const void* record, unsigned int len);
};

} // namespace zelk::db::protocol::vrel::client
