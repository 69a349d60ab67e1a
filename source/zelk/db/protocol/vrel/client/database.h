#pragma once
// The schema-aware database.
//
// A database is a database handle (nsdatabase) with its schema catalogue
// (dbdef) and a root directory from which table paths are built. It opens a
// database by URI (a schema table on the server, a schema table or DDF
// dictionary files on the local engine, or no schema), creates and drops
// databases, opens tables by name or number (creating missing files from
// their definitions), creates tables from definitions or SQL text, copies
// and converts tables and transfers whole schemas.
//
// Objects come from create and go through destroy or the reference count.
// The count includes one reference for the catalogue and one for every open
// table; release deletes the database when the count falls to 0, or when
// the only reference left is the catalogue's.
//
// File names taken from schema records are joined to the root directory and
// must stay inside it (isContainedFileName): a definition whose file name is
// absolute, a URI or has a ".." part gets no path (STATUS_INVALID_NAME).
// Paths the caller gives are used as they are.

#include "dbdef.h"
#include "nsdatabase.h"

#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/rtl/tchar.h>

namespace zelk::db::protocol::vrel::client
{

class table;
class database;
struct databaseImple;

// Process-wide compatible modes.
const int CMP_MODE_OLD_NULL = 0;
const int CMP_MODE_MYSQL_NULL = 1;
const int CMP_MODE_OLD_ALL = 2;
const int CMP_MODE_BINFD_DEFAULT_STR = 2;
const int CMP_MODE_OLD_BIN = 3;

// The schema table a server database gets when none is named otherwise.
#define QM_SERVER_SCHEMA_NAME _T("quillomar_schema")

// The status of a table-path list too long for one request.
const short STATUS_LIST_TOO_LONG = 22;

// Capacity of the table-path list of continuous operations.
const unsigned int CONTINUOUS_LIST_SIZE = 64000;

// Called before a record is deleted (kept for the table layer).
typedef bool (*deleteRecordFn)(database* db, table* tb, bool inkey);
// Called during copies; setting cancel stops the copy.
typedef void (*copyDataFn)(database* db, table* tb, int total, int done, bool& cancel);

// The parameters of one table open.
struct openTablePrams
{
    tabledef* td = nullptr;
    _TCHAR uri[260] = {};
    short mode = 0;
    bool mysqlNullMode = false;
    bool pathFromRoot = false;
    bool autoCreate = false;
    bool getSchema = false;
    bool getDefaultImage = false;
    bool isServer = false;
};

// One source field of a copy: the destination field of the same name and
// whether the value is converted.
struct fieldChnageInfo
{
    short destIndex = -1;
    unsigned char convert = 0;
};

// Size of the field map of a copy (one entry per source field).
const int COPY_FIELD_MAP_SIZE = 256;

class database : public nsdatabase
{
    databaseImple* m_impl;

    friend class dbdef;

public:
    using nsdatabase::createTable;

protected:
    database();
    database(const database&) = delete;
    // Virtual slot 1.
    ~database() override;
    // Slots 2 and 3.
    bool doReopenDatabaseSchema() override;
    void* getExtendBufferForOpen(unsigned int& size) override;

public:
    // Slots 4 to 6.
    void release() override;
    // Drops the file of the table with that name.
    void dropTable(const _TCHAR* tableName) override;
    bool isOpened() const override;

    // Slot 7: a new table object on this database.
    virtual table* createTableObject();
    // Slot 8.
    virtual void doClose();

protected:
    // Slots 9 to 15.
    virtual void doOpen(const _TCHAR* uri, short type, short mode, const _TCHAR* ownerName);
    virtual bool onOpenAfter();
    virtual bool onTableOpened(table* tb, short tableNumber, short mode, bool created);
    // The table paths of the schema for a continuous operation, allocated
    // with new[] (freed by continuous), or null with the status set.
    virtual char* getContinuousList(int option);
    virtual void onCopyDataInternal(table* tb, int total, int done, bool& cancel);
    virtual void doConvertTable(short tableNumber, bool turbo, const _TCHAR* ownerName);

public:
    virtual int defaultAutoIncSpace() const;

    /* ----- creation ---------------------------------------------------------------- */

    // Null when no engine is present.
    static database* create();
    static void destroy(database* db);

    static void setCompatibleMode(int mode);
    static int compatibleMode();

    /* ----- state -------------------------------------------------------------------- */

    dbdef* dbDef() const;
    void* optionalData() const;
    void setOptionalData(void* v);
    // The base of table paths: for a URI its directory URI
    // (nstable::getDirURI), which holds no user or password.
    const _TCHAR* rootDir() const;
    void setRootDir(const _TCHAR* dir);
    void setDir(const _TCHAR* dir) { setRootDir(dir); }
    deleteRecordFn onDeleteRecord() const;
    void setOnDeleteRecord(deleteRecordFn fn);
    copyDataFn onCopyData() const;
    void setOnCopyData(copyDataFn fn);
    bool tableReadOnly() const;
    void setTableReadOnly(bool v);
    void setLockReadOnly(bool v);
    bool autoSchemaUseNullkey() const;
    void setAutoSchemaUseNullkey(bool v);
    const btrVersions& versions() const;
    // The open mode of the schema table.
    short mode() const;
    // 0 when a catalogue exists, the database is open and the root directory
    // is set; else -17.
    short checkOpened() const;

    /* ----- open, create, drop -------------------------------------------------------- */

    // type: 0 schema table, 1 DDF dictionary, 2 no schema.
    bool open(const _TCHAR* uri, short type = 0, short mode = 0, const _TCHAR* dir = nullptr,
              const _TCHAR* ownerName = nullptr);
    void close(bool drop = false);
    void create(const _TCHAR* uri, short type = 0);
    void drop(const _TCHAR* uri = nullptr);

    /* ----- tables ------------------------------------------------------------------------ */

    table* openTable(const _TCHAR* name, short mode = 0, bool autoCreate = true,
                     const _TCHAR* ownerName = nullptr, const _TCHAR* uri = nullptr);
    table* openTable(short tableNumber, short mode = 0, bool autoCreate = true,
                     const _TCHAR* ownerName = nullptr, const _TCHAR* uri = nullptr);
    // Creates the file of a table from its definition, at uri (a path, a
    // vrel URI, or null for the definition's own file).
    bool createTable(short tableNumber, const _TCHAR* uri = nullptr);
    // Runs SQL text in the server database.
    bool createTable(const char* sql);
    bool execSql(const char* sql) { return createTable(sql); }
    char* getSqlStringForCreateTable(const _TCHAR* tableName, char* buf, unsigned int* size);
    bool existsTableFile(short tableNumber, const _TCHAR* ownerName = nullptr);
    // The path of table n's file into buf (260 characters), or null with
    // status -17 (no definition) or STATUS_INVALID_NAME (a file name that
    // would leave the root directory).
    _TCHAR* getTableUri(_TCHAR* buf, short tableNumber);
    // A name with a backslash as it is, else the root directory and the name.
    _TCHAR* getTableUri(_TCHAR* buf, const _TCHAR* fileName);
    // Stores the default image of a server's open answer (in the catalogue's
    // data buffer); a table number below 1 also reads the definition.
    bool defaultImageCopy(const void* answer, short& tableNumber);

    /* ----- server requests ------------------------------------------------------------------ */

    short aclReload();
    short continuous(char op, bool flag);
    database* createAssociate();
    database* clone();
    database& operator=(const database& r);
    void getBtrVersion(btrVersions* versions);

    /* ----- copies, conversion, schema transfer ------------------------------------------------- */

    // Copies every record of src into dest, matching fields by name (see
    // copyRecords of tableCopy.h for keyNum, maxSkip and the result).
    short copyTableData(table* dest, table* src, bool turbo, short keyNum = -1, int maxSkip = -1);
    void convertTable(short tableNumber, bool turbo, const _TCHAR* ownerName = nullptr)
    {
        doConvertTable(tableNumber, turbo, ownerName);
    }
    short assignSchemaData(const dbdef* source);

protected:
    // Fills the open parameters of a definition (or none); the status a
    // refused open gets, or 0.
    short buildOpenTablePrams(openTablePrams* prams, tabledef* td, short mode, bool autoCreate);
    // The path of an open: the caller's uri, else the definition's file
    // under the root directory, else the name given. False with the status
    // set when a definition's file name would leave the root directory.
    bool openTablePath(openTablePrams* prams, const _TCHAR* name, const _TCHAR* uri);
    // The path of a definition's file: joined to the root directory when it
    // stays inside it. False (status STATUS_INVALID_NAME) otherwise.
    bool tablePathFromDefinition(_TCHAR* buf, const tabledef* td, bool* fromRoot = nullptr);
    table* doOpenTable(openTablePrams* prams, const _TCHAR* ownerName);
    // Releases the catalogue and gives its reference back (which may delete
    // this database: callers touch nothing afterwards).
    void releaseCatalogue();
    void letGoOfCatalogue(dbdef* d);
    void giveBackCatalogueReference();
    void makeCatalogue(short type, short mode);
    // Puts a converted file in place of the table's file: the server swaps
    // the two names; the local engine renames the old file aside, the new
    // one to the table's path, and drops the old one (putting it back when
    // the second rename fails). False with the status of the failed step.
    bool replaceConvertedFile(const _TCHAR* tablePath, const _TCHAR* tempPath);
};

} // namespace zelk::db::protocol::vrel::client
