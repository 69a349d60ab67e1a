/*
 * Builds a zeroed record from a list of field definitions and hands out field views on it. def()
 * makes a definition, testRecord copies and names it, lets the field set compute the positions,
 * and sizes its memory from the last field. Views made for the same index share bytes, null bit
 * and definition, so a write through one is seen through the next. The small string functions at
 * the end prepare expected values.
 */
#pragma once
// A record image for field-view tests: field definitions laid out as one
// record (null bytes first), with guard bytes on both sides so that a test
// sees any write outside the record.

#include <zelk/db/protocol/vrel/client/field.h>
#include <zelk/db/protocol/vrel/client/fielddefs.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>
#include <zelk/rtl/codePage.h>
#include <zelk/rtl/strutil.h>

#include "../../../../../support/testSupport.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace fieldtest
{

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;
namespace rtl = zelk::rtl;
using testsupport::U8;

const unsigned int GUARD = 32;
// Differs from the zeros of a fresh record, so that stray zeros show up as well as stray data.
const unsigned char GUARD_BYTE = 0xA5;

// A field definition; charset 0 takes the process's ANSI code page.
inline fielddef def(unsigned char type, unsigned short len, unsigned char decimals = 0,
                    unsigned char charset = 0, bool nullable = false)
{
    fielddef fd;
    fd.setNameA("f");
    // Code page 65001 is UTF-8.
    fd.schemaCodePage = 65001;
    fd.type = type;
    fd.len = len;
    fd.decimals = decimals;
    fd.setCharsetIndex(charset);
    fd.setNullable(nullable, false);
    return fd;
}

// Owns the field set and one block of memory: guard, null bytes, fields, guard. With 1 null byte
// and 4 field bytes the block has 32 + 1 + 4 + 32 = 69 bytes, and record() points to offset 33.
class testRecord
{
    fielddefs* m_fds;
    std::vector<unsigned char> m_mem;
    unsigned int m_nullBytes = 0;
    unsigned int m_len = 0;

public:
    explicit testRecord(const std::vector<fielddef>& defs, bool nullMode = true)
        : m_fds(fielddefs::create())
    {
        for (size_t i = 0; i < defs.size(); ++i)
        {
            // Works on a copy, so the caller's definition keeps its name. Names follow the index:
            // 0 gives f00, 12 gives f12.
            fielddef fd = defs[i];
            char name[8] = {'f', (char)('0' + i / 10), (char)('0' + i % 10), 0};
            fd.setNameA(name);
            m_fds->push_back(&fd);
        }
        // Must come after the last push_back and before pos and nullByteCount are read.
        m_fds->calcFieldPos(0, nullMode);
        // Needs at least one definition. The last field ends the record, so its position plus its
        // length is the record length without the null bytes.
        const fielddef& last = (*m_fds)[m_fds->size() - 1];
        m_nullBytes = last.nullByteCount;
        m_len = last.pos + last.len;
        m_mem.assign(GUARD + m_nullBytes + m_len + GUARD, 0);
        memset(m_mem.data(), GUARD_BYTE, GUARD);
        memset(m_mem.data() + GUARD + m_nullBytes + m_len, GUARD_BYTE, GUARD);
    }
    // Copying is disabled below because a copy would release the same field set again.
    ~testRecord() { m_fds->release(); }
    testRecord(const testRecord&) = delete;
    testRecord& operator=(const testRecord&) = delete;

    fielddefs& fds() { return *m_fds; }
    fielddef& fd(int i) { return (*m_fds)[i]; }
    unsigned char* record() { return m_mem.data() + GUARD + m_nullBytes; }
    unsigned char* nullBytes() { return m_mem.data() + GUARD; }
    unsigned char* bytes(int i) { return record() + fd(i).pos; }
    std::vector<unsigned char> fieldBytes(int i)
    {
        return std::vector<unsigned char>(bytes(i), bytes(i) + fd(i).len);
    }
    field operator[](int i) { return field(record(), fd(i), m_fds); }
    // The fourth argument makes a view that reads as null whatever the null bit says.
    field forcedNull(int i) { return field(record(), fd(i), m_fds, true); }
    void setTextCodePage(unsigned int cp) { m_fds->cv()->setTextCodePage(cp); }
    void fill(int i, unsigned char b) { memset(bytes(i), b, fd(i).len); }

    bool guardsIntact() const
    {
        // Walks both guards at once: i = 0 compares the first and the last byte of the block, i =
        // 31 the innermost byte on each side.
        for (unsigned int i = 0; i < GUARD; ++i)
            if (m_mem[i] != GUARD_BYTE || m_mem[m_mem.size() - 1 - i] != GUARD_BYTE) return false;
        return true;
    }
};

inline std::u16string W(const char* utf8) { return zelk::rtl::toUtf16(utf8, 65001); }
// UTF-8 text in another code page.
inline std::string inCodePage(const char* utf8, unsigned int cp)
{
    // Goes through UTF-16, so the result is the same text in the encoding of cp.
    return zelk::rtl::fromUtf16(W(utf8), cp);
}
// Takes the length from the string object, so embedded zero bytes are kept.
inline std::vector<unsigned char> B(const std::string& s)
{
    return std::vector<unsigned char>(s.begin(), s.end());
}

} // namespace fieldtest
