// Opening tables of a database: the open parameters, the path, the server's
// checks, and the test whether a table's file exists.

#include "database.h"
#include "databaseImple.h"
#include "engineText.h"
#include "nsdatabaseImple.h"
#include "table.h"
#include "uriParts.h"

#include <zelk/rtl/platform.h>
#include <zelk/rtl/strutil.h>

#include <algorithm>

namespace zelk::db::protocol::vrel::client
{

namespace
{

// A handle that only opens a file to see whether it is there.
class probeTable : public nstable
{
public:
    explicit probeTable(nsdatabase* db) : nstable(db) {}

protected:
    void writeRecordData() override {}
    void onReadAfter() override {}
};

} // namespace

// Works out the final mode and the flags that tell doOpenTable what the server's answer must
// bring. It also switches the definition to the null mode wanted, so td can change even when the
// open fails later.
short database::buildOpenTablePrams(openTablePrams* p, tabledef* td, short mode, bool autoCreate)
{
    p->td = td;
    p->autoCreate = autoCreate;
    p->isServer = isUseQuillomar();
    int m = mode;
    const int cmp = compatibleMode();
    if (p->isServer)
    {
        if (IS_MODE_MYSQL_NULL(m))
            p->mysqlNullMode = true;
        else if (cmp & CMP_MODE_MYSQL_NULL)
        {
            m += OPEN_MYSQL_NULL;
            p->mysqlNullMode = true;
        }
        // Skipped once setDefaultImage has given the definition its image.
        if (p->mysqlNullMode && (!td || !td->defaultImage))
        {
            m -= 64;
            p->getDefaultImage = true;
        }
        // Without a schema the definition comes with the open itself, and with none to build a
        // file from, automatic creation is turned off.
        if (!td && (m_impl->flags & DB_NO_SCHEMA))
        {
            m += OPEN_GET_SCHEMA;
            p->autoCreate = false;
            p->getSchema = true;
            if (cmp & 2) m -= 128;
        }
    }
    // Modes are added up as numbers, so a mode that is read-only already must not get
    // OPEN_READONLY a second time.
    if (tableReadOnly() && !IS_MODE_READONLY(m)) m += OPEN_READONLY;
    p->mode = (short)m;
    if (td)
    {
        const bool current = td->mysqlNullMode != 0;
        // Open tables share this definition and its record length is worked out again for the null
        // mode, so the mode may change only while no table uses it; otherwise the answer is -43.
        if (td->inUse && current != p->mysqlNullMode) return -43;
        if (!td->inUse && current != p->mysqlNullMode)
        {
            td->mysqlNullMode = p->mysqlNullMode ? 1 : 0;
            td->calcReclordlen(false);
        }
    }
    return 0;
}

bool database::openTablePath(openTablePrams* p, const _TCHAR* name, const _TCHAR* uri)
{
    // An explicit URI wins over the path from the definition. Without a definition the name is
    // taken as a URI or turned into one, and a null name leaves the path empty and still succeeds.
    p->uri[0] = 0;
    if (p->td)
    {
        if (uri && uri[0])
        {
            rtl::tcscpy_s(p->uri, MAX_URI_LEN, uri);
            return true;
        }
        return tablePathFromDefinition(p->uri, p->td, &p->pathFromRoot);
    }
    if (!name) return true;
    if (isUriText(name))
        rtl::tcscpy_s(p->uri, MAX_URI_LEN, name);
    else
        getTableUri(p->uri, name);
    return true;
}

table* database::openTable(const _TCHAR* name, short mode, bool autoCreate, const _TCHAR* ownerName,
                           const _TCHAR* uri)
{
    setStat(checkOpened());
    if (stat()) return nullptr;
    // A definition the lookup could not read (the connection ended, say)
    // leaves its status, which stands: the table may well be there.
    dbdef* d = m_impl->dbDef;
    // Cleared so that a status found after the lookup comes from the lookup itself.
    d->setStat(0);
    short n = d->tableNumByName(name);
    // Statuses 4 and 9 count as a plain miss. The open then goes on without a definition, which
    // doOpenTable accepts only under DB_NO_SCHEMA.
    if (n < 0 && d->stat() != 0 && d->stat() != 4 && d->stat() != 9)
    {
        setStat(d->stat());
        return nullptr;
    }
    tabledef* td = n >= 0 ? d->tableDefs(n) : nullptr;
    openTablePrams p;
    short st = buildOpenTablePrams(&p, td, mode, autoCreate);
    if (st)
    {
        setStat(st);
        return nullptr;
    }
    if (!openTablePath(&p, name, uri)) return nullptr;
    return doOpenTable(&p, ownerName);
}

table* database::openTable(short tableNumber, short mode, bool autoCreate, const _TCHAR* ownerName,
                           const _TCHAR* uri)
{
    setStat(checkOpened());
    if (stat()) return nullptr;
    tabledef* td = m_impl->dbDef->tableDefs(tableNumber);
    if (!td)
    {
        setStat(-21);
        return nullptr;
    }
    openTablePrams p;
    short st = buildOpenTablePrams(&p, td, mode, autoCreate);
    if (st)
    {
        setStat(st);
        return nullptr;
    }
    if (!openTablePath(&p, nullptr, uri)) return nullptr;
    return doOpenTable(&p, ownerName);
}

table* database::doOpenTable(openTablePrams* p, const _TCHAR* ownerName)
{
    // The caller gets the table with its reference; each path that fails after the table object is
    // made releases it and returns null.
    tabledef* td = p->td;
    if (p->isServer)
    {
        if (stat()) return nullptr;
        const btrVersions& v = m_impl->versions;
        if ((compatibleMode() & CMP_MODE_MYSQL_NULL) && v.versions[2].majorVersion < 3)
        {
            setStat(-43);
            return nullptr;
        }
        // Lengths are worked out again for the server's kind and version, but not while open
        // tables rely on the present ones.
        if (td && !td->inUse)
        {
            td->targetIsMariaDB = v.versions[1].type == 'A' ? 1 : 0;
            td->targetMajor = (uint8_t)(v.versions[1].majorVersion & 0xFF);
            td->targetMinor = (uint8_t)(v.versions[1].minorVersion & 0xFF);
            td->calcReclordlen(false);
        }
    }
    short tableNumber = td ? (short)td->id : (short)-1;
    if (!td && !(m_impl->flags & DB_NO_SCHEMA))
    {
        setStat(-18);
        return nullptr;
    }
    table* tb = createTableObject();
    if (!tb)
    {
        setStat(-8);
        return nullptr;
    }
    // Record length plus 4 bytes: a record of 100 gives 104. Without a definition the length is
    // unknown and 0 is set.
    if (p->mysqlNullMode) m_impl->openBufferSize = td ? td->recordLen + 4u : 0u;
    const char mode = (char)(p->mode & 0xFF);
    tb->open(p->uri, mode, ownerName);

    bool created = false;
    if (tb->stat() == 12 || tb->stat() == 176)
    {
        if (!p->autoCreate)
        {
            setStat(tb->stat());
            tb->release();
            return nullptr;
        }
        // Another handle may make the same file between the open above and
        // the create: the create then answers 59 (the file is there now) or,
        // on the embedded engine, 84 or 85 (the other handle is still writing
        // it). The file is then opened as one that was there, after a wait
        // for the writer as a table call waits for a locked file.
        for (int attempt = 0;; ++attempt)
        {
            if (createTable(tableNumber, p->uri))
            {
                // A file just made has no owner name yet, so it is opened without one and gets the
                // name afterwards.
                tb->open(p->uri, mode, nullptr);
                if (tb->stat() == 0 && ownerName && ownerName[0]) tb->setOwnerName(ownerName, 0);
                created = true;
                break;
            }
            const short st = stat();
            const bool locked = st == 84 || st == 85;
            // With a lockWaitCount of 3 the attempts run from 0 to 4: five creates at most, with
            // four reopens between them. The last create's status stays for the caller.
            if ((st != 59 && !locked) || attempt > lockWaitCount())
            {
                tb->release();
                return nullptr;
            }
            if (locked) rtl::sleepMs((unsigned int)std::max<short>(lockWaitTime(), 0));
            // The status of the failed create must go, or the final check would refuse a table
            // that opened well.
            setStat(0);
            tb->open(p->uri, mode, ownerName);
            if (tb->stat() != 12 && tb->stat() != 176) break;
        }
    }

    if (tb->stat() == 0)
    {
        dbdef* d = m_impl->dbDef;
        // The server's answer to the open lies in the catalogue's buffer and is copied from there;
        // no answer or a failed copy is -35.
        if (p->getDefaultImage || p->getSchema)
        {
            unsigned int size = 0;
            const void* answer = d ? d->getBufferPtr(size) : nullptr;
            if (!answer || !defaultImageCopy(answer, tableNumber)) tb->setStat(-35);
        }
        if (tb->stat() == 0)
            tb->init(d ? d->tableDefPtr(tableNumber) : nullptr, tableNumber, p->pathFromRoot,
                     p->mysqlNullMode);
    }

    if (stat() == 0 && tb->stat() == 0 && onTableOpened(tb, tableNumber, p->mode, created))
        return tb;
    if (tb->stat()) setStat(tb->stat());
    tb->release();
    return nullptr;
}

// Only the two early checks leave a status; after them it is cleared, since a missing file is an
// answer and no error.
bool database::existsTableFile(short tableNumber, const _TCHAR* ownerName)
{
    if (checkOpened())
    {
        setStat(-17);
        return false;
    }
    tabledef* td = m_impl->dbDef->tableDefs(tableNumber);
    if (!td)
    {
        setStat(-21);
        return false;
    }
    td->setFielddefsPtr();
    td->setKeydefsPtr();
    openTablePrams p;
    short st = buildOpenTablePrams(&p, td, -2, false);
    if (st == 0 && !openTablePath(&p, nullptr, nullptr)) st = stat();
    short answer = st;
    if (st == 0)
    {
        probeTable* t = new probeTable(this);
        t->open(p.uri, (char)(p.mode & 0xFF), ownerName);
        answer = t->stat();
        t->release();
    }
    setStat(0);
    // Status 51, a refused owner name, also proves that the file is there.
    return answer == 0 || answer == 51;
}

} // namespace zelk::db::protocol::vrel::client
