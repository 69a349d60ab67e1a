// The schema-aware database: open, create and drop, the catalogue's
// reference, table files, SQL text, continuous operations and associates.

#include "database.h"
#include <zelk/db/protocol/vrel/hotPath.h>
#include "databaseImple.h"
#include "table.h"
#include "dbdefImple.h"
#include "engineText.h"
#include "fileSpec.h"
#include "nsdatabaseImple.h"
#include "uriParts.h"

#include <zelk/rtl/platform.h>
#include <zelk/rtl/strutil.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

namespace zelk::db::protocol::vrel::client
{

namespace
{

// One setting for the whole process, not one per database. It starts with CMP_MODE_MYSQL_NULL;
// with that bit cleared, open refuses a server URI that names no schema table (status -43).
std::atomic<int> g_compatibleMode{CMP_MODE_MYSQL_NULL};

const int POSITION_AREA = 256;
const int MAX_SHORT_KEY = 255;
const unsigned int MIN_FILE_SPEC_BLOCK = 1024;
// Ten tries with a pause between two of them make nine pauses, so dropTable sleeps for at most
// about 450 ms before it gives up.
const int DROP_TRIES = 10;
const unsigned int DROP_RETRY_MS = 50;

// Built byte by byte, so neither the alignment of p nor the byte order of the machine matters: the
// bytes 34 12 give 0x1234.
inline uint16_t le16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// Text for a key of 8-bit length: its byte length, or -1 when it does not
// fit.
int shortKey(char* out, const _tstring& text, bool server)
{
    // The conversion may write up to MAX_URI_LEN bytes, so out must be that large although a
    // longer result than 255 bytes is refused afterwards.
    int n = convertForEngine(out, MAX_URI_LEN, text.c_str(), server);
    return n < 0 || n > MAX_SHORT_KEY ? -1 : n;
}

// The server's schema-table URI of a database URI.
_tstring serverSchemaKey(const _TCHAR* uri)
{
    // The query is rebuilt rather than edited: the schema table's name replaces the one in the
    // URI, the password is carried over when there is one, and other parameters are left behind.
    _tstring key = uriWithoutQuery(uri);
    key += _T("?dbfile=");
    key += QM_SERVER_SCHEMA_NAME;
    _tstring pwd = uriPassword(uri);
    if (!pwd.empty())
    {
        key += _T("&pwd=");
        key += pwd;
    }
    return key;
}

} // namespace

/* ----- lifecycle ------------------------------------------------------------------------ */

database::database() : nsdatabase(), m_impl(new databaseImple()) {}

database::~database()
{
    // The tables go first, while this database is whole (they reach it as
    // they go), and after its transaction: a close inside one is refused,
    // and the engine would keep the table open.
    dismantle();
    // The pointer is cleared before the catalogue is let go, so a call that reaches this database
    // meanwhile finds no catalogue instead of one half gone.
    if (m_impl->dbDef)
    {
        dbdef* d = m_impl->dbDef;
        m_impl->dbDef = nullptr;
        letGoOfCatalogue(d);
    }
    // The base release runs only while another reference remains, so the last one is never given
    // back from inside the destructor.
    if (m_impl->catalogueRef && refCount() > 1) nsdatabase::release();
    m_impl->catalogueRef = false;
    delete m_impl;
    m_impl = nullptr;
}

database* database::create()
{
    // A failed allocation or an exception from the constructor becomes a null pointer, which clone
    // and createAssociate test for.
    try
    {
        return new database();
    }
    catch (...)
    {
        return nullptr;
    }
}

void database::destroy(database* db) { delete db; }

void database::release()
{
    // Tables that go during dismantle give their references back through here. The object is
    // already being destroyed, so the count is only lowered and no second delete starts.
    if (isDismantling())
    {
        nsdatabase::release();
        return;
    }
    // The catalogue holds a reference of its own to this database, and the database holds the
    // catalogue, so waiting for zero would keep both alive for ever. With a count of 2, one of
    // them the catalogue's, the caller's release leaves 1 and the database is deleted.
    const int after = refCount() - 1;
    if (after <= 0 || (after == 1 && m_impl->dbDef && m_impl->catalogueRef))
    {
        delete this;
        return;
    }
    nsdatabase::release();
}

void database::setCompatibleMode(int mode) { g_compatibleMode.store(mode); }
int database::compatibleMode() { return g_compatibleMode.load(); }

void database::makeCatalogue(short type, short mode)
{
    dbdef* d = new dbdef(this, type, mode);
    m_impl->dbDef = d;
    // The catalogue's table constructor took a reference of this database
    // (unless it found no slot); it is given back when the catalogue goes.
    m_impl->catalogueRef = d->nsdb() != nullptr;
}

void database::giveBackCatalogueReference()
{
    // The flag makes this safe to call twice and goes down before the release, so that the
    // reference is not counted as the catalogue's any more. The base release is called by name to
    // pass by the deleting rule of database::release.
    if (!m_impl->catalogueRef) return;
    m_impl->catalogueRef = false;
    nsdatabase::release();
}

// A clone may still share the catalogue, whose schema table was opened
// through this handle: it keeps its definitions but no longer calls through
// this handle, which may go before the clone does.
void database::letGoOfCatalogue(dbdef* d)
{
    // Only the database through which the catalogue was opened detaches it. A clone that goes
    // first leaves the link alone, as the original still needs it.
    if (d->refCount() > 1 && d->nsdb() == this) d->detachDatabase();
    d->release();
}

// The reference goes back last because that may be the end of this database; a caller must not
// rely on its members afterwards unless it holds a reference itself.
void database::releaseCatalogue()
{
    dbdef* d = m_impl->dbDef;
    m_impl->dbDef = nullptr;
    if (d) letGoOfCatalogue(d);
    giveBackCatalogueReference();
}

/* ----- state ------------------------------------------------------------------------------ */

VREL_HOT dbdef* database::dbDef() const { return m_impl->dbDef; }
void* database::optionalData() const { return m_impl->optionalData; }
void database::setOptionalData(void* v) { m_impl->optionalData = v; }
const _TCHAR* database::rootDir() const { return m_impl->rootDir; }
void database::setRootDir(const _TCHAR* dir) { rtl::tcscpy_s(m_impl->rootDir, MAX_URI_LEN, dir ? dir : _T("")); }
deleteRecordFn database::onDeleteRecord() const { return m_impl->onDeleteRecord; }
void database::setOnDeleteRecord(deleteRecordFn fn) { m_impl->onDeleteRecord = fn; }
copyDataFn database::onCopyData() const { return m_impl->onCopyData; }
void database::setOnCopyData(copyDataFn fn) { m_impl->onCopyData = fn; }
bool database::tableReadOnly() const { return (m_impl->flags & DB_TABLE_READONLY) != 0; }

void database::setTableReadOnly(bool v)
{
    // While the lock is set, calls are ignored in both directions and no status tells of it. The
    // lock therefore freezes whichever read-only state was set before it.
    if (m_impl->flags & DB_LOCK_READONLY) return;
    if (v) m_impl->flags |= DB_TABLE_READONLY;
    else m_impl->flags &= (unsigned char)~DB_TABLE_READONLY;
}

void database::setLockReadOnly(bool v)
{
    if (v) m_impl->flags |= DB_LOCK_READONLY;
    else m_impl->flags &= (unsigned char)~DB_LOCK_READONLY;
}

bool database::autoSchemaUseNullkey() const { return (m_impl->flags & DB_AUTOSCHEMA_NULLKEY) != 0; }

void database::setAutoSchemaUseNullkey(bool v)
{
    if (v) m_impl->flags |= DB_AUTOSCHEMA_NULLKEY;
    else m_impl->flags &= (unsigned char)~DB_AUTOSCHEMA_NULLKEY;
}

const btrVersions& database::versions() const { return m_impl->versions; }
// Without a catalogue there is no open mode to ask for, and 1 is returned.
short database::mode() const { return m_impl->dbDef ? m_impl->dbDef->openMode() : (short)1; }
bool database::isOpened() const { return (m_impl->flags & DB_OPENED) != 0; }

short database::checkOpened() const
{
    // All three are needed: a catalogue can exist before any open (clone makes one), and doClose
    // empties the root directory. The result is returned, not stored as the status.
    return m_impl->dbDef && isOpened() && m_impl->rootDir[0] ? (short)0 : (short)-17;
}

int database::defaultAutoIncSpace() const { return 0; }
table* database::createTableObject() { return new table(this); }
// open takes false as a refusal: it closes the catalogue again and returns false. The default
// accepts.
bool database::onOpenAfter() { return true; }
bool database::onTableOpened(table*, short, short, bool) { return true; }

void database::onCopyDataInternal(table* tb, int total, int done, bool& cancel)
{
    if (m_impl->onCopyData) m_impl->onCopyData(this, tb, total, done, cancel);
}

bool database::doReopenDatabaseSchema()
{
    dbdef* d = m_impl->dbDef;
    // With no schema table open there is nothing to restore, which counts as success.
    if (!d || !d->isOpen()) return true;
    doReconnect(d);
    return stat() == 0;
}

void* database::getExtendBufferForOpen(unsigned int& size)
{
    // The buffer belongs to the catalogue and is only lent. The size stays 0 whenever null is
    // returned, and a nonzero openBufferSize replaces the buffer's own size.
    size = 0;
    if (!m_impl->dbDef) return nullptr;
    unsigned int bufSize = 0;
    void* p = m_impl->dbDef->getBufferPtr(bufSize);
    if (!p) return nullptr;
    size = m_impl->openBufferSize ? m_impl->openBufferSize : bufSize;
    return p;
}

void database::getBtrVersion(btrVersions* v)
{
    nsdatabase::getBtrVersion(v, m_impl->dbDef ? m_impl->dbDef->posblk() : nullptr);
}

/* ----- open and close ---------------------------------------------------------------------- */

bool database::open(const _TCHAR* uri, short type, short mode, const _TCHAR* dir,
                    const _TCHAR* ownerName)
{
    // A closed database gets its URI, root directory and catalogue, then either opens the schema
    // table or, for a server URI without one, just connects. A database that is already open skips
    // all this, ignores the arguments and goes straight to onOpenAfter.
    setStat(0);
    m_impl->flags &= (unsigned char)~DB_NO_SCHEMA;
    if (!isOpened())
    {
        if (!setUri(uri))
        {
            setStat(STATUS_INVALID_NAME);
            goto failed;
        }
        if (dir && dir[0])
            setRootDir(dir);
        else
            nstable::getDirURI(nsdatabase::uri(), m_impl->rootDir);

        if (type == SCHEMA_SOURCE_TABLE && isQuillomarUri(uri))
        {
            // A server URI may name a database and no schema table. The catalogue then starts
            // without definitions, and the flag steers the code below to the branch that connects
            // without opening a schema table.
            if (uriSchemaName(uri).empty())
            {
                m_impl->flags |= DB_NO_SCHEMA;
                type = SCHEMA_SOURCE_NONE;
            }
            if (uriDatabaseName(uri).empty())
            {
                setStat(172);
                goto failed;
            }
        }
        // A catalogue left by clone is kept, so type has a say only when a new one is made.
        if (!m_impl->dbDef) makeCatalogue(type, mode);

        if (!(m_impl->flags & DB_NO_SCHEMA))
        {
            doOpen(uri, type, mode, ownerName);
            if (stat() == 12 && isUseQuillomar() && rtl::tcsstr(uri, QM_SERVER_SCHEMA_NAME))
            {
                // A server database without its schema table gets one,
                // filled from the database's existing tables.
                create(uri, 0);
                // Mode 0 is used while the definitions are filled in. The schema table is then
                // closed and opened again, so that it ends in the mode the caller asked for.
                if (stat() == 0) doOpen(uri, type, 0, ownerName);
                if (stat() == 0)
                {
                    m_impl->dbDef->autoMakeSchema(autoSchemaUseNullkey());
                    m_impl->dbDef->close();
                    doOpen(uri, type, mode, ownerName);
                }
            }
        }
        else
        {
            if (!(compatibleMode() & CMP_MODE_MYSQL_NULL))
            {
                setStat(-43);
                goto failed;
            }
            // Four zero bytes at the start of the client ID are taken to mean that no connection
            // was made yet. An associate works on the connection of another database and does not
            // connect here.
            const unsigned char* id = clientID();
            if (!isAssociate() && id[0] == 0 && id[1] == 0 && id[2] == 0 && id[3] == 0 &&
                !connect(uri, false))
                goto failed;
            // No schema table is opened on this path, so the catalogue's data buffer has to be
            // allocated explicitly; a failure there fails the open.
            m_impl->dbDef->allocDatabuffer();
            setStat(m_impl->dbDef->stat());
            if (stat() == 0)
            {
                // This path returns at once: onOpenAfter is not called for a database without a
                // schema table, and null keys for automatic schemas are switched on.
                m_impl->flags |= DB_OPENED | DB_AUTOSCHEMA_NULLKEY;
                getBtrVersion(&m_impl->versions);
                return true;
            }
            goto failed;
        }
    }
    if (isOpened() && onOpenAfter())
    {
        // Reading the versions can itself change the status, hence the test after it.
        if (isUseQuillomar()) getBtrVersion(&m_impl->versions);
        if (stat() == 0) return true;
    }

failed:
    // An already open database whose onOpenAfter refuses also comes here, and so ends up closed.
    m_impl->flags &= (unsigned char)~DB_OPENED;
    if (m_impl->dbDef) m_impl->dbDef->close();
    // May delete this database when the catalogue's was the last reference.
    releaseCatalogue();
    return false;
}

void database::doOpen(const _TCHAR* uri, short type, short mode, const _TCHAR* ownerName)
{
    setStat(0);
    dbdef* d = m_impl->dbDef;
    d->open(uri, (char)mode, ownerName);
    // The new status is put on the catalogue first and copied from there, so both objects report
    // -19. Other schema types keep 51.
    if (d->stat() == 51 && type == SCHEMA_SOURCE_TABLE) d->setStat(-19);
    setStat(d->stat());
    if (stat() == 0) m_impl->flags |= DB_OPENED;
    else m_impl->flags &= (unsigned char)~DB_OPENED;
}

void database::doClose()
{
    // The reference held for the catalogue is not given back here. close and drop do that after
    // this returns, because it may delete the database while doClose still has members to reset.
    if (m_impl->dbDef)
    {
        // The schema table closes after the snapshot and the transaction.
        resetTables();
        dbdef* d = m_impl->dbDef;
        m_impl->dbDef = nullptr;
        letGoOfCatalogue(d);
        reset();
    }
    // The lock ends with the close, but DB_TABLE_READONLY stays set and applies to the next open,
    // where it can be changed again.
    m_impl->flags &= (unsigned char)~(DB_OPENED | DB_LOCK_READONLY);
    m_impl->rootDir[0] = 0;
    setStat(0);
}

void database::close(bool drop)
{
    // After doClose the catalogue may be gone, so d is then only compared with null. What is
    // needed from it, the key number and the path, is set or copied before.
    dbdef* d = m_impl->dbDef;
    if (d) d->setKeyNum(drop ? (char)-128 : (char)0);
    if (d && drop && !isUseQuillomar())
    {
        _tstring path = d->uri();
        doClose();
        nsdatabase::dropTable(path.c_str());
    }
    else
    {
        doClose();
        if (!d) return;
    }
    giveBackCatalogueReference();
}

/* ----- create and drop --------------------------------------------------------------------- */

void database::create(const _TCHAR* uri, short type)
{
    // Called on a database without a catalogue, this makes one for the call and takes it away at
    // the end. When open calls it, the catalogue exists already and stays for the opens that
    // follow.
    const bool temporary = !m_impl->dbDef;
    if (temporary) makeCatalogue(type, 0);
    if (!uriSchemaName(uri).empty() || !isQuillomarUri(uri))
    {
        m_impl->dbDef->create(uri);
        setStat(m_impl->dbDef->stat());
    }
    else if (!setUseQuillomar())
        setStat(200);
    else
    {
        // The URI names a server database but no schema table, so there is no table for the
        // catalogue to create. The request goes to the server directly, with no data and with the
        // key of the server's own schema table.
        char key[MAX_URI_LEN];
        int n = shortKey(key, serverSchemaKey(uri), true);
        if (n < 0)
            setStat(STATUS_INVALID_NAME);
        else
        {
            unsigned char posblk[POSITION_AREA] = {};
            unsigned int len = 0;
            setStat(vrelEx(14, posblk, nullptr, &len, key, (unsigned short)n, (char)-125));
        }
    }
    if (temporary)
    {
        // Closing and releasing the catalogue can replace the status, so the result of the
        // creation is saved and put back.
        const short st = stat();
        m_impl->dbDef->close();
        releaseCatalogue();
        setStat(st);
    }
}

void database::drop(const _TCHAR* uri)
{
    if (uri && uri[0])
    {
        // With a URI the database need not be open; the one request for its schema table stands
        // for the whole database.
        nsdatabase::dropTable(serverSchemaKey(uri).c_str());
    }
    else
    {
        if (checkOpened())
        {
            setStat(-17);
            return;
        }
        dbdef* d = m_impl->dbDef;
        // The paths are collected first because doClose lets go of the catalogue that knows them.
        // The schema table comes last, so a drop that stops early still leaves the definitions of
        // the remaining tables.
        std::vector<_tstring> paths;
        _tstring schemaUri = d->uri();
        if (schemaUri.empty())
            paths.push_back(_tstring(m_impl->rootDir) + QM_SERVER_SCHEMA_NAME);
        else
        {
            for (int i = 1; i <= d->tableCount(); ++i)
            {
                tabledef* td = d->tableDefs(i);
                _TCHAR path[MAX_URI_LEN];
                if (td && tablePathFromDefinition(path, td)) paths.push_back(path);
            }
            paths.push_back(schemaUri);
        }
        // On the server no close calls go out while the database closes:
        // the files are dropped instead.
        const engineCallFunc entry = btrvFunc();
        const bool server = isUseQuillomar();
        // The entry point is taken away only for the time of the close and must be put back before
        // the drops below, which need it.
        if (server) setBtrvFunc(nullptr);
        d->setKeyNum(0);
        doClose();
        giveBackCatalogueReference();
        setBtrvFunc(entry);
        setStat(0);
        for (const _tstring& p : paths)
        {
            nsdatabase::dropTable(p.c_str());
            // Status 12 (file not found) ends the loop; after other failures the remaining files
            // are still tried.
            if (stat() == 12) break;
        }
    }
    if (stat() == 0) reset();
}

void database::dropTable(const _TCHAR* tableName)
{
    dbdef* d = m_impl->dbDef;
    if (!d || !isOpened() || !m_impl->rootDir[0]) return;
    short n = d->tableNumByName(tableName);
    tabledef* td = n >= 0 ? d->tableDefs(n) : nullptr;
    if (!td)
    {
        setStat(-18);
        return;
    }
    _TCHAR path[MAX_URI_LEN];
    if (!tablePathFromDefinition(path, td)) return;
    for (int i = 0; i < DROP_TRIES; ++i)
    {
        nsdatabase::dropTable(path);
        // Only status 84 is worth another try; success and other failures end the loop at once.
        if (stat() != 84) break;
        if (i + 1 < DROP_TRIES) rtl::sleepMs(DROP_RETRY_MS);
    }
    if (stat() == 0)
    {
        // The definition itself stays in the catalogue, so the table can be created again; just
        // its default image and use count are cleared.
        d->setDefaultImage(n, nullptr, 0);
        td->inUse = 0;
    }
}

/* ----- table paths --------------------------------------------------------------------------- */

bool database::tablePathFromDefinition(_TCHAR* buf, const tabledef* td, bool* fromRoot)
{
    buf[0] = 0;
    const _TCHAR* name = td->fileName();
    if (!isContainedFileName(name))
    {
        setStat(STATUS_INVALID_NAME);
        return false;
    }
    _tstring path = joinTablePath(m_impl->rootDir, name);
    // A path that is too long is refused, since a cut one could name another file. The test is >=
    // because the terminator needs the last place of the buffer.
    if (path.size() >= (size_t)MAX_URI_LEN)
    {
        setStat(STATUS_INVALID_NAME);
        return false;
    }
    rtl::tcscpy_s(buf, MAX_URI_LEN, path.c_str());
    // Written only on success; after a failure the caller's value is unchanged.
    if (fromRoot) *fromRoot = true;
    return true;
}

_TCHAR* database::getTableUri(_TCHAR* buf, short tableNumber)
{
    setStat(0);
    buf[0] = 0;
    tabledef* td = m_impl->dbDef && isOpened() ? m_impl->dbDef->tableDefs(tableNumber) : nullptr;
    if (!td)
    {
        setStat(-17);
        return nullptr;
    }
    return tablePathFromDefinition(buf, td) ? buf : nullptr;
}

_TCHAR* database::getTableUri(_TCHAR* buf, const _TCHAR* fileName)
{
    if (!fileName) fileName = _T("");
    // A name with a backslash anywhere in it is taken as a complete path and not joined to the
    // root directory. Unlike the overload for table numbers, this one needs no open database and
    // leaves the status alone.
    if (rtl::tcschr(fileName, (_TCHAR)'\\'))
        rtl::tcscpy_s(buf, MAX_URI_LEN, fileName);
    else
    {
        _tstring path = joinTablePath(m_impl->rootDir, fileName);
        rtl::tcsncpy_s(buf, MAX_URI_LEN, path.c_str(), MAX_URI_LEN - 1);
    }
    return buf;
}

/* ----- table files ------------------------------------------------------------------------------ */

bool database::createTable(short tableNumber, const _TCHAR* uri)
{
    dbdef* d = m_impl->dbDef;
    tabledef* td = d ? d->tableDefs(tableNumber) : nullptr;
    if (!td || td->fieldCount == 0)
    {
        setStat(65);
        return false;
    }
    if (!isQuillomarUri(uri))
    {
        _TCHAR path[MAX_URI_LEN];
        const _TCHAR* target = uri;
        // A null URI means the table's usual place, taken from its definition and the root
        // directory.
        if (!uri)
        {
            if (!tablePathFromDefinition(path, td)) return false;
            target = path;
        }
        if (td->isVarFormat() || td->hasBlobField())
        {
            // The engine reads packed records and keeps blob data only of a
            // table whose definition it has: the definition goes, as to the
            // server.
            td->setFielddefsPtr();
            td->setKeydefsPtr();
            nsdatabase::createTable((fileSpec*)td, td->size(), target, CREATE_FROM_DEFINITION_KEEP_EXISTING);
            return stat() == 0;
        }
        // Room for every key segment, at least the block the engine expects.
        const unsigned int size = std::max(MIN_FILE_SPEC_BLOCK, d->fileSpecSize(tableNumber));
        std::vector<unsigned char> block;
        try
        {
            // Zero-filled, so whatever getFileSpec does not write reaches the engine as zeros.
            // With a specification of 400 bytes the block has 1024, with one of 1500 it has 1500.
            block.assign(size, 0);
        }
        catch (const std::bad_alloc&)
        {
            setStat(-8);
            return false;
        }
        d->getFileSpec((fileSpec*)block.data(), tableNumber);
        nsdatabase::createTable((fileSpec*)block.data(), size, target, CREATE_FROM_SPEC_KEEP_EXISTING);
    }
    else
    {
        if (!setUseQuillomar()) return false;
        td->calcReclordlen(false);
        td->setFielddefsPtr();
        td->setKeydefsPtr();
        char key[MAX_URI_LEN];
        int n = shortKey(key, uri, true);
        if (n < 0)
        {
            setStat(STATUS_INVALID_NAME);
            return false;
        }
        unsigned char posblk[POSITION_AREA] = {};
        // The whole definition goes, whatever the catalogue read last.
        unsigned int len = td->size();
        setStat(vrelEx(14, posblk, td, &len, key, (unsigned short)n, (char)CREATE_FROM_DEFINITION));
    }
    return stat() == 0;
}

bool database::createTable(const char* sql)
{
    if (!m_impl->dbDef || !isOpened() || !m_impl->rootDir[0]) return false;
    if (!isUseQuillomar())
    {
        setStat(41);
        return false;
    }
    if (!setUseQuillomar())
    {
        setStat(200);
        return false;
    }
    char key[MAX_URI_LEN];
    // The root directory serves as the key, since the statement itself names the table and the
    // server needs to know only the database.
    int n = shortKey(key, m_impl->rootDir, true);
    if (n < 0)
    {
        setStat(STATUS_INVALID_NAME);
        return false;
    }
    unsigned char posblk[POSITION_AREA] = {};
    // The length leaves out the terminating zero. Key number 4 below marks the data as SQL text,
    // where the other overload sends a table definition.
    unsigned int len = sql ? (unsigned int)strlen(sql) : 0;
    setStat(vrelEx(14, posblk, (void*)sql, &len, key, (unsigned short)n, 4));
    return stat() == 0;
}

char* database::getSqlStringForCreateTable(const _TCHAR* tableName, char* buf, unsigned int* size)
{
    if (!buf || !size) return buf;
    if (*size) buf[0] = 0;
    if (checkOpened()) return buf;
    dbdef* d = m_impl->dbDef;
    short n = d->tableNumByName(tableName);
    tabledef* td = n >= 0 ? d->tableDefs(n) : nullptr;
    if (!td || td->fieldCount == 0)
    {
        setStat(65);
        return buf;
    }
    // The buffer is used twice: the definition goes out in it and the statement comes back in it.
    // It must therefore hold the definition even when the expected text is shorter.
    const unsigned int need = td->size();
    if (*size < need)
    {
        setStat(22);
        return buf;
    }
    _TCHAR path[MAX_URI_LEN];
    if (!getTableUri(path, n)) return buf;
    if (!isQuillomarUri(path) || !setUseQuillomar())
    {
        setStat(41);
        return buf;
    }
    memcpy(buf, td, need);
    tabledef* copy = (tabledef*)buf;
    // The byte copy took over the original's pointers, so they are set again to refer to the copy
    // before its record length is worked out.
    copy->setFielddefsPtr();
    copy->setKeydefsPtr();
    copy->calcReclordlen(true);
    char key[MAX_URI_LEN];
    int kn = shortKey(key, path, true);
    if (kn < 0)
    {
        // The buffer already holds the definition's bytes, which must not be read as text by the
        // caller.
        buf[0] = 0;
        setStat(STATUS_INVALID_NAME);
        return buf;
    }
    unsigned char posblk[POSITION_AREA] = {};
    setStat(vrelEx(15, posblk, buf, size, key, (unsigned short)kn, (char)-1));
    return buf;
}

bool database::defaultImageCopy(const void*, short& tableNumber)
{
    dbdef* d = m_impl->dbDef;
    if (!d) return false;
    unsigned int size = 0;
    const unsigned char* p = (const unsigned char*)d->getBufferPtr(size);
    if (!p || size < 4) return false;
    // The image's length a is at byte 2 and the image at byte 4. For a table without a number, a
    // second length c follows at 4 + a and the definition at 6 + a. With a = 10 and c = 100, c is
    // at 14, the definition at 16, and the buffer must hold 116 bytes.
    const unsigned int a = le16(p + 2);
    if (a == 0 || 4 + a > size) return false;
    // A number below 1 means that the catalogue does not know the table yet. Its definition is
    // added first, as the default image needs a table number, and the caller gets the new number
    // even if setting the image then fails.
    if (tableNumber < 1)
    {
        if (6 + a > size) return false;
        const unsigned int c = le16(p + 4 + a);
        if (c == 0 || 6 + a + c > size) return false;
        short n = 0;
        if (!d->addSchemaImage((const tabledef*)(p + 6 + a), (unsigned short)c, n)) return false;
        tableNumber = n;
    }
    return d->setDefaultImage(tableNumber, p + 4, (unsigned short)a);
}

/* ----- server requests ------------------------------------------------------------------------------ */

short database::aclReload()
{
    if (!isOpened()) return -17;
    // The request is accepted only from a handle opened on the mysql database; another one gets
    // -17, the same as a closed one.
    if (uriDatabaseName(m_impl->rootDir) != _T("mysql"))
    {
        setStat(-17);
        return -17;
    }
    unsigned char posblk[POSITION_AREA] = {};
    unsigned int len = 0;
    setStat(vrelEx(96, posblk, nullptr, &len, nullptr, 0, 0));
    return stat();
}

char* database::getContinuousList(int)
{
    // The caller owns the list and frees it with delete[], as continuous does.
    char* list = new (std::nothrow) char[CONTINUOUS_LIST_SIZE];
    if (!list)
    {
        setStat(-8);
        return nullptr;
    }
    size_t used = 0;
    list[0] = 0;
    // A list that would not fit is refused, never cut.
    auto append = [&](const char* s, size_t n) {
        // The 1 is for the terminator, which used does not count, so the list is a valid string
        // after each append.
        if (used + n + 1 > CONTINUOUS_LIST_SIZE) return false;
        memcpy(list + used, s, n);
        used += n;
        list[used] = 0;
        return true;
    };
    dbdef* d = m_impl->dbDef;
    bool ok = true;
    for (int i = 1; d && ok && i <= d->tableCount(); ++i)
    {
        tabledef* td = d->tableDefs(i);
        if (!td) continue;
        _TCHAR path[MAX_URI_LEN];
        if (!tablePathFromDefinition(path, td))
        {
            delete[] list;
            return nullptr;
        }
        char text[MAX_URI_LEN * 3];
        int n = convertForEngine(text, sizeof(text), path, false);
        if (n < 0) n = 0;
        const char* from = text;
        // The server's name is cut from a network path: the search starts behind the two leading
        // backslashes, so \\srv\data\a.dat becomes \data\a.dat.
        if (text[0] == '\\' && text[1] == '\\')
            if (const char* server = strchr(text + 2, '\\')) from = server;
        ok = append(from, strlen(from)) && append(",", 1);
    }
    if (ok)
    {
        char text[MAX_URI_LEN * 3];
        int n = convertForEngine(text, sizeof(text), nsdatabase::uri(), false);
        // Each table's path ends with a comma and the database's URI closes the list, so there is
        // none at the end. Without a catalogue the URI is the whole list.
        ok = append(text, n > 0 ? (size_t)n : 0);
    }
    if (!ok)
    {
        delete[] list;
        setStat(STATUS_LIST_TOO_LONG);
        return nullptr;
    }
    return list;
}

short database::continuous(char op, bool flag)
{
    if (!isOpened()) return -17;
    char* list = getContinuousList(flag ? 1 : 0);
    // getContinuousList has set the status that says why there is no list.
    if (!list) return stat();
    unsigned char posblk[POS_BLOCK_SIZE] = {};
    // Here the terminator is part of the length, unlike the SQL text in createTable.
    unsigned int len = (unsigned int)strlen(list) + 1;
    setStat(vrel(42, posblk, list, &len, nullptr, 0, op));
    delete[] list;
    return stat();
}

database* database::createAssociate()
{
    // Refused while a transaction is running on this database, and then without setting a status.
    if (!isOpened() || enableTrn()) return nullptr;
    database* a = create();
    if (!a) return nullptr;
    a->clientID()[14] = clientID()[14];
    a->clientID()[15] = clientID()[15];
    a->setAssociate();
    // The associate needs the engine entry of this database before its first call, which is the
    // request below.
    a->setBtrvFunc(btrvFunc());
    unsigned int len = 0;
    // The call is made on the associate with this database's client ID as the key, but the status
    // is kept here, because the associate is destroyed on failure and could not report it.
    setStat(a->vrel(78, nullptr, nullptr, &len, clientID(), CLIENT_ID_SIZE, 6));
    if (stat())
    {
        destroy(a);
        return nullptr;
    }
    return a;
}

database* database::clone()
{
    // Even a database that was never opened gets a catalogue first, so that the clone shares one
    // with it.
    if (!m_impl->dbDef) makeCatalogue(SCHEMA_SOURCE_TABLE, 0);
    database* p = create();
    if (!p) return nullptr;
    *p = *this;
    return p;
}

database& database::operator=(const database& r)
{
    if (this == &r) return *this;
    nsdatabase::operator=(r);
    // The old catalogue has to go before the pointer is overwritten, or its reference and the one
    // it holds on this database would be lost.
    if (m_impl->dbDef) releaseCatalogue();
    else giveBackCatalogueReference();
    if (r.m_impl->dbDef)
    {
        // The catalogue is shared; this database holds one more reference
        // of its own for it.
        m_impl->dbDef = r.m_impl->dbDef;
        m_impl->dbDef->addref();
        // This stands for the reference that the catalogue's constructor takes in makeCatalogue,
        // so release and giveBackCatalogueReference count alike for a clone and for the original.
        addref();
        m_impl->catalogueRef = true;
    }
    rtl::tcscpy_s(m_impl->rootDir, MAX_URI_LEN, r.m_impl->rootDir);
    const unsigned char copied =
        DB_OPENED | DB_TABLE_READONLY | DB_LOCK_READONLY | DB_AUTOSCHEMA_NULLKEY | DB_NO_SCHEMA;
    // Bits named in copied are taken from r, set or cleared; the rest keep this database's own
    // value.
    m_impl->flags = (unsigned char)((m_impl->flags & ~copied) | (r.m_impl->flags & copied));
    // Only the pointer is copied, so both databases then refer to the same data.
    m_impl->optionalData = r.m_impl->optionalData;
    m_impl->onDeleteRecord = r.m_impl->onDeleteRecord;
    m_impl->onCopyData = r.m_impl->onCopyData;
    m_impl->versions = r.m_impl->versions;
    return *this;
}

} // namespace zelk::db::protocol::vrel::client
