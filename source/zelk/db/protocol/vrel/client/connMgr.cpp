/*
 * Asks a server about its connections, databases, variables and replication, and sends it control
 * commands. Queries and commands alike become operation 94 in request(), where the key number
 * picks the question and the answer rows land in one record set owned by the manager. The query
 * methods return a reference to that set, so the next request replaces what an earlier one
 * returned; a caller that wants to keep rows copies them. connect() has to come first for the
 * version-gated queries, since the server version they test stays zero until then. Failures show
 * in the status and leave the set empty.
 */
#include "connMgr.h"
#include "database.h"
#include "dbdef.h"

#include <zelk/db/protocol/vrel/blobData.h>
#include <zelk/rtl/codePage.h>

#include <cstring>
#include <string>

namespace zelk::db::protocol::vrel::client
{

using quillomar::connection::record;
using quillomar::connection::RECORD_SIZE;
using quillomar::connection::OLD_RECORD_SIZE;
using quillomar::connection::RECORDS_PER_REQUEST;

/* ----- connRecords ------------------------------------------------------------------------ */

connRecords::connRecords(const connRecords& r) : m_records(r.m_records), m_texts(r.m_texts) {}

// Values of text rows may be addresses inside the block m_texts holds. Copying that shared pointer
// along with the rows keeps the addresses valid in the copy, even after the source is cleared or
// refilled.
connRecords& connRecords::operator=(const connRecords& r)
{
    if (this == &r) return *this;
    m_records = r.m_records;
    m_texts = r.m_texts;
    return *this;
}

connRecords* connRecords::create() { return new connRecords(); }
connRecords* connRecords::create(const connRecords& r) { return new connRecords(r); }
void connRecords::release() { delete this; }

void connRecords::clear()
{
    m_records.clear();
    m_texts.reset();
}

void connRecords::resize(size_t n) { m_records.resize(n); }

// An index past the end is ignored.
void connRecords::erase(size_t index)
{
    if (index < m_records.size()) m_records.erase(m_records.begin() + (ptrdiff_t)index);
}

/* ----- connMgr ------------------------------------------------------------------------------ */

namespace
{

// A name of the request keys in UTF-8, at most max bytes and a zero.
std::string utf8Key(const _TCHAR* text, size_t max)
{
    std::string s;
    if (text)
    {
#ifdef QM_UNICODE
        s = rtl::toUtf8(text);
#else
        s = rtl::convertCodePage(text, rtl::CP_ACP, rtl::CP_UTF8);
#endif
    }
    if (s.size() > max) s.resize(max);
    return s;
}

// Copied bytewise because the fields are read from plain byte buffers, which promise no alignment.
uint32_t u32At(const unsigned char* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

uint16_t u16At(const unsigned char* p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// Converts 100-byte rows into 88-byte rows in place, front to back.
unsigned int convertOldRows(unsigned char* buf, unsigned int datalen, bool tableForm)
{
    // Going front to back is safe because a new row ends before the next old one begins: row 1 is
    // read from bytes 100 to 199 and written to bytes 88 to 175, while row 2 starts at 200.
    if (datalen < OLD_RECORD_SIZE) return 0;
    unsigned int rows = datalen / OLD_RECORD_SIZE;
    unsigned char old[OLD_RECORD_SIZE];
    for (unsigned int i = 0; i < rows; ++i)
    {
        // The row's own bytes overlap the row it becomes.
        memcpy(old, buf + (size_t)i * OLD_RECORD_SIZE, sizeof(old));
        record r;
        memset(&r, 0, sizeof(r));
        // The two old layouts differ outside the name and number1. The table form has number2 at
        // 84, type at 88 and the value at 92; the other starts with the value and packs number2
        // and type as 16-bit words at 12 and 14.
        const unsigned char* valueAt = tableForm ? old + 92 : old;
        r.value = (int64_t)((uint64_t)u32At(valueAt) | ((uint64_t)u32At(valueAt + 4) << 32));
        r.number1 = (int32_t)u32At(old + 8);
        if (tableForm)
        {
            r.number2 = (int32_t)u32At(old + 84);
            r.type = (int32_t)u32At(old + 88);
        }
        else
        {
            r.number2 = u16At(old + 12);
            r.type = u16At(old + 14);
        }
        memcpy(r.name, old + 16, sizeof(r.name));
        r.name[sizeof(r.name) - 1] = 0;
        memcpy(buf + (size_t)i * RECORD_SIZE, &r, sizeof(r));
    }
    // The length is given in new rows so that the caller can divide by RECORD_SIZE. An answer of
    // 250 bytes holds two whole old rows and returns 176; the trailing 50 bytes are dropped.
    return rows * RECORD_SIZE;
}

} // namespace

connMgr::connMgr(database* db) : nstable(db), m_key{0, 0}, m_db(db)
{
    memset(&m_serverVer, 0, sizeof(m_serverVer));
    memset(&m_dbServerVer, 0, sizeof(m_dbServerVer));
    m_keybuf = m_key;
    m_keybuflen = sizeof(m_key);
    m_keylen = sizeof(m_key);
}

connMgr::~connMgr()
{
    // The manager never opened a file: nothing is closed on the server.
    setIsOpen(false);
    m_uri.clear();
    m_records.clear();
}

connMgr* connMgr::create(database* db) { return new connMgr(db); }

bool connMgr::connect(const _TCHAR* uri)
{
    if (!m_db)
    {
        m_stat = -16;
        return false;
    }
    bool ok = m_db->nsdatabase::connect(uri, true);
    m_stat = m_db->stat();
    // On a failed connect the earlier URI and versions stay as they were.
    if (m_stat != 0) return ok;
    setIsOpen(true);
    m_uri = uri ? uri : _T("");
    btrVersions v;
    memset(&v, 0, sizeof(v));
    dbdef* def = m_db->dbDef();
    m_db->nsdatabase::getBtrVersion(&v, def && def->isOpen() ? def->posblk() : nullptr);
    m_serverVer = v.versions[2];
    m_dbServerVer = v.versions[1];
    return ok;
}

// Does nothing while no URI is remembered. The URI is forgotten only on success, so a failed
// disconnect can be tried again.
void connMgr::disconnect()
{
    if (m_uri.empty() || !m_db) return;
    m_db->nsdatabase::disconnect(_T(""));
    m_stat = m_db->stat();
    if (m_stat == 0)
    {
        m_uri.clear();
        setIsOpen(false);
    }
}

// Runs one request and leaves its rows in m_records. Without a name the key is the pair of words
// in m_key, which the caller fills beforehand; with one, the caller's buffer serves as the key for
// this call only. The buffer must be writable and hold at least 4 bytes, because the answer's row
// size is read back from it for key numbers below 8.
void connMgr::request(char keynum, const void* name, unsigned short namelen, bool tableForm)
{
    m_keynum = keynum;
    m_records.m_texts.reset();
    // The full answer area is allocated up front and cut down to the rows received afterwards.
    m_records.m_records.assign(RECORDS_PER_REQUEST, record());
    memset(m_records.m_records.data(), 0, RECORDS_PER_REQUEST * sizeof(record));
    m_pdata = m_records.m_records.data();
    m_buflen = m_datalen = RECORDS_PER_REQUEST * RECORD_SIZE;
    setIsOpen(true);
    if (name)
    {
        m_keybuf = const_cast<void*>(name);
        m_keylen = namelen;
    }
    vrel(94);
    const void* answeredKey = m_keybuf;
    if (keynum < 8 && m_stat == 0)
    {
        // A server of the old form does not mark its rows with their size.
        if (u32At((const unsigned char*)answeredKey) != RECORD_SIZE)
            m_datalen = convertOldRows((unsigned char*)m_pdata, m_datalen, tableForm);
    }
    // The key goes back to m_key, as a name buffer is usually a local array of the caller that is
    // gone after the return.
    m_keybuf = m_key;
    m_keylen = sizeof(m_key);
    // A failed request yields no rows, and the cap keeps an answered length from claiming more
    // rows than the buffer has.
    size_t rows = m_stat ? 0 : std::min<size_t>(m_datalen / RECORD_SIZE, RECORDS_PER_REQUEST);
    m_records.resize(rows);
    // The record set may be resized or refilled later, so no pointer into it is kept.
    m_pdata = nullptr;
    m_buflen = m_datalen = 0;
}

void connMgr::takeLongTexts()
{
    // Values of text rows are addresses in the server's memory until the
    // texts arrive: they are never read as addresses here.
    for (record& r : m_records.m_records)
        if (r.type != 0 && r.type != 1) r.value = 0;
    const blobHeader* h = getBlobHeader();
    if (!h) return;
    const blobEntry* e = h->curEntry();
    // Each text takes its length plus a zero. Texts of 3 and 5 bytes need 4 + 6, with the initial
    // 1 making 11, and start at offsets 0 and 4.
    size_t bytes = 1;
    for (uint16_t i = 0; i < h->fieldCount; ++i, e = e->next()) bytes += e->length + 1;
    auto texts = std::make_shared<std::vector<char>>(bytes, 0);
    char* at = texts->data();
    e = h->curEntry();
    for (uint16_t i = 0; i < h->fieldCount; ++i, e = e->next())
    {
        memcpy(at, e->data(), e->length);
        at[e->length] = 0;
        // An entry's fieldNum is the index of the row it belongs to. A text for a row that does
        // not exist is stored but linked to nothing.
        if (e->fieldNum < m_records.size()) m_records.m_records[e->fieldNum].value = (int64_t)(intptr_t)at;
        at += e->length + 1;
    }
    // Holding the block here keeps the row values valid until the next request or clear() lets go
    // of it.
    m_records.m_texts = texts;
}

void connMgr::requestWithTexts(char keynum, const void* name, unsigned short namelen)
{
    request(keynum, name, namelen);
    if (m_stat == 0 && m_records.size()) takeLongTexts();
}

// When the version does not pass, nothing is sent: the set is emptied and the status tells why, so
// callers can simply return m_records.
bool connMgr::versionPasses()
{
    // Major and minor are each compared on their own.
    if (m_serverVer.majorVersion >= 3 && m_serverVer.minorVersion >= 2) return true;
    m_records.clear();
    m_stat = STATUS_CONN_VERSION;
    return false;
}

// The key is sent at its full 128 bytes, zero-filled behind the name, which is cut to 127 bytes so
// that a zero always remains.
void connMgr::namedRequest(char keynum, const _TCHAR* dbname, bool gated)
{
    if (gated && !versionPasses()) return;
    char key[128] = {};
    std::string name = utf8Key(dbname, sizeof(key) - 1);
    memcpy(key, name.data(), name.size());
    request(keynum, key, sizeof(key));
}

// For commands only the status counts; the rows are thrown away.
bool connMgr::control(char keynum)
{
    request(keynum);
    m_records.clear();
    return m_stat == 0;
}

// Key number 0 serves three questions told apart by the key words: 0 and 0 for connections, an id
// and -1 for its databases, an id and a database id for its tables. Both words are set each time
// because m_key keeps its contents between calls.
const connRecords& connMgr::connections()
{
    m_key[0] = 0;
    m_key[1] = 0;
    request(0);
    return m_records;
}

const connRecords& connMgr::inUseDatabases(int64_t connId)
{
    m_key[0] = connId;
    m_key[1] = -1;
    request(0);
    return m_records;
}

const connRecords& connMgr::inUseTables(int64_t connId, int dbId)
{
    m_key[0] = connId;
    m_key[1] = dbId;
    // Old servers answer this question in the table layout, so the conversion has to be told.
    request(0, nullptr, 0, true);
    return m_records;
}

void connMgr::postDisconnectOne(int64_t connId)
{
    m_key[0] = connId;
    control(1);
}

void connMgr::postDisconnectAll() { control(2); }

const connRecords& connMgr::databases()
{
    request(3);
    return m_records;
}

const connRecords& connMgr::sysvars()
{
    request(4);
    return m_records;
}

const connRecords& connMgr::schemaTables(const _TCHAR* dbname)
{
    namedRequest(5, dbname, false);
    return m_records;
}

const connRecords& connMgr::tables(const _TCHAR* dbname)
{
    namedRequest(6, dbname, true);
    return m_records;
}

const connRecords& connMgr::views(const _TCHAR* dbname)
{
    namedRequest(7, dbname, true);
    return m_records;
}

const connRecords& connMgr::slaveStatus(const char* channel)
{
    if (!versionPasses()) return m_records;
    // The channel takes up to 64 bytes plus a zero; a null channel sends an all-zero key.
    char key[65] = {};
    if (channel) strncpy(key, channel, sizeof(key) - 1);
    requestWithTexts(8, key, sizeof(key));
    return m_records;
}

#ifdef QM_UNICODE
const connRecords& connMgr::slaveStatus(const _TCHAR* channel)
{
    std::string name = utf8Key(channel, 64);
    return slaveStatus(name.c_str());
}
#endif

const connRecords& connMgr::statusvars()
{
    request(9);
    return m_records;
}

const connRecords& connMgr::slaveHosts()
{
    if (versionPasses()) requestWithTexts(10);
    return m_records;
}

const connRecords& connMgr::extendedvars()
{
    if (versionPasses()) requestWithTexts(11);
    return m_records;
}

const connRecords& connMgr::channels(bool withValue)
{
    request(withValue ? 13 : 12);
    return m_records;
}

bool connMgr::haLock() { return control(14); }
void connMgr::haUnlock() { control(15); }
// Roles 1 and 0 have key numbers of their own, 16 and 17; every other value sends 18.
bool connMgr::setRole(int role) { return control(role == 1 ? 16 : role == 0 ? 17 : 18); }
bool connMgr::setTrxBlock(bool block) { return control(block ? 19 : 20); }
bool connMgr::setEnableFailover(bool enable) { return control(enable ? 21 : 22); }

const char* connMgr::sysvarName(unsigned int index) { return quillomar::connection::sysvarName(index); }
const char* connMgr::statusvarName(unsigned int index) { return quillomar::connection::statusvarName(index); }
const char* connMgr::extendedVarName(unsigned int index) { return quillomar::connection::extendedVarName(index); }

// The names depend on the database server's kind, which is known only after a successful
// connect().
const char* connMgr::slaveStatusName(unsigned int index) const
{
    return quillomar::connection::slaveStatusName(index, m_dbServerVer.isMariaDB());
}

// Runs from the last row to the first so that an erase does not shift rows still to be checked.
// Names must match whole, so "sysdata" stays although it begins with "sys".
void connMgr::removeSystemDb(connRecords& records)
{
    static const char* const SYSTEM[] = {"mysql", "performance_schema", "information_schema", "sys"};
    for (size_t i = records.size(); i-- > 0;)
        for (const char* s : SYSTEM)
            if (strncmp(records[i].name, s, sizeof(records[i].name)) == 0)
            {
                records.erase(i);
                // After the erase, index i is another row or past the end, so it must not be
                // compared again.
                break;
            }
}

} // namespace zelk::db::protocol::vrel::client
