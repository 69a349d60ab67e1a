#pragma once
// The schema catalogue of one database.
//
// A dbdef keeps the table definitions (schemaRecords.h) of a database in 513
// numbered slots. Its source is the schema table (an engine file whose
// records are definition images, key 0 the 2-byte table number), the DDF
// dictionary files of a local database, or nothing (definitions held only in
// memory). Definitions are read lazily, slot by slot, validated and written
// back by the edits; slot 512 doubles as the backup slot, so a table numbered
// 512 and a backup exclude each other.
//
// The catalogue is an nstable opened on the schema table. It belongs to its
// database, takes no table slot of it, and never throws: every operation
// leaves its result in stat().
//
// The schema table is opened with an owner name whose last character is the
// schema version digit. The name is a process setting (setSchemaOwnerName,
// default "6.417.30"); stored schema tables rely on its value. An existing
// table may carry the same text with the digit raised to 1 ... 9: the open
// tries each in turn.

#include "nstable.h"

#include <zelk/db/protocol/vrel/schemaRecords.h>
#include <zelk/rtl/tchar.h>

namespace zelk::db::protocol::vrel
{

struct fileSpec;

namespace client
{

class database;
class fileDDF;
class fieldDDF;
class indexDDF;
struct dbdefImple;

// Where a catalogue takes its definitions from.
const short SCHEMA_SOURCE_TABLE = 0;
const short SCHEMA_SOURCE_DDF = 1;
const short SCHEMA_SOURCE_NONE = 2;

// Table numbers 0 to 512; 512 is also the backup slot.
const int MAX_TABLE_NUMBER = 512;
const int BACKUP_SLOT = 512;
const int MAX_FIELDS = 512;

// Data buffer sizes of the catalogue (on the server, on the local engine).
const unsigned int SCHEMA_BUFFER_SERVER = 99207;
const unsigned int SCHEMA_BUFFER_LOCAL = 32384;

// The columns of the field length table.
enum eFieldQuery
{
    eMinlen = 0,
    eMaxlen = 1,
    eDefaultlen = 2,
    eDecimals = 3
};

class dbdef : public nstable
{
    friend class database;

    dbdefImple* m_dimpl;

    dbdef(const dbdef&) = delete;
    dbdef& operator=(const dbdef&) = delete;

protected:
    // Made only by the database (source: SCHEMA_SOURCE_*; mode: the open
    // mode of the schema table).
    dbdef(nsdatabase* db, short source, short mode);
    ~dbdef() override;

    void writeRecordData() override {}
    // The key is the 2-byte table number at the start of the key buffer.
    unsigned short writeKeyData() override { return 2; }
    void onReadAfter() override {}
    void doOpen(const _TCHAR* uri, char mode, const _TCHAR* ownerName) override;
    void doClose() override;

public:
    /* ----- the owner-name setting ------------------------------------------------ */

    // The owner name of schema tables (at most 10 bytes in the ANSI code
    // page, not empty); false leaves the setting unchanged.
    static bool setSchemaOwnerName(const _TCHAR* name);
    static _tstring schemaOwnerName();

    /* ----- accessors ---------------------------------------------------------------- */

    short tableCount() const;
    short openMode() const;
    short source() const;
    // The schema version digit of the open schema table.
    int version() const;
    // Stores v itself as the last character of the version text (callers
    // pass a character code).
    void setVersion(int v);
    void* relateData() const;
    // Frees the previous block and returns a new zeroed one (null when the
    // allocation fails or size is not positive).
    void* allocRelateData(int size);
    void* getBufferPtr(unsigned int& size) const;
    bool testTablePtr(tabledef* td);
    bool isInMemory() const;

    /* ----- lookups ---------------------------------------------------------------------- */

    // The definition of table n (loaded from the schema table on first use),
    // or null. n == 512 gives the backup slot as it is.
    tabledef* tableDefs(int n);
    // The slot of table n after loading it; null for n outside 0 to 512.
    tabledef** tableDefPtr(int n);
    // The number of the table with that name (1 to tableCount), or -1.
    short tableNumByName(const _TCHAR* name);
    short fieldNumByName(short table, const _TCHAR* name);
    short fieldNumByViewNum(short table, short view);
    short findKeynumByFieldNum(short table, short field);
    static unsigned int fieldValidLength(eFieldQuery query, unsigned char type);
    static bool validLen(unsigned char type, unsigned int len);
    static bool isPassKey(unsigned char type);

    /* ----- changes (each sets the status; 0 is success) ---------------------------------- */

    void insertTable(tabledef* td);
    void updateTableDef(short n, bool ddfCompat = false);
    void deleteTable(short n);
    void renumberTable(short from, short to);
    short validateTableDef(short n);
    fielddef* insertField(short table, short index);
    void deleteField(short table, short index);
    keydef* insertKey(short table, short index);
    void deleteKey(short table, short index);

    void pushBackup(short n);
    void popBackup(short n);
    // True when table n differs from the backup (also without a backup).
    bool compAsBackup(short n);

    bool setDefaultImage(short n, const unsigned char* image, unsigned short len);
    // The default record image of table n and its length (null and 0 when
    // there is none). Its handle is the definition's defaultImage.
    const unsigned char* defaultImage(short n, unsigned short* len = nullptr) const;
    bool addSchemaImage(const tabledef* image, unsigned short len, short& n);

    // The engine's file specification of table n into spec, which holds
    // fileSpecSize(n) bytes. Status -21 for a missing table.
    void getFileSpec(fileSpec* spec, short n);
    // Bytes getFileSpec writes for table n (0 for a missing table).
    unsigned int fileSpecSize(short n);
    // The schema table's own create specification (FIXED_FILE_SPEC_BUFFER
    // bytes).
    static void schemaTableSpec(fileSpec* spec);

    void synchronizeSeverSchema(short n);

    /* ----- files and opening ---------------------------------------------------------------- */

    void reopen(char mode);
    void create(const _TCHAR* uri);
    void drop();
    void allocDatabuffer();
    void autoMakeSchema(bool nullKey);
    // Builds a stored image into slot n (see dbdef.cpp); null on failure.
    tabledef* initReadAfter(short n, const tabledef* image, unsigned int len);
    // Reads the stored record of table id into the data buffer (get-equal).
    void moveById(short id);

private:
    database* owner() const;
    bool usesServer() const;
    tabledef*& slot(int n);
    void freeSlot(int n);
    void writeDefinition(tabledef* td);
    void insertHeader(tabledef* td);

    // In-memory edits without validation, layout or write.
    fielddef* rawInsertField(short table, short index);
    keydef* rawInsertKey(short table, short index);
    void rawRemoveField(tabledef* td, short index);
    void renumberFieldNum(short table, short index, int op);
    bool isUsedField(short table, short field);
    bool resizeAt(short table, bool keyOnly);

    /* DDF dictionaries (ddf.cpp) */
    void openDdf(const _TCHAR* directory, short mode, const _TCHAR* ownerName);
    void saveDDF(short table, short op, bool ddfCompat);
    void createDDF(const _TCHAR* uri);
    unsigned short getDDFNewTableIndex();
    unsigned short getDDFNewFieldIndex();
    _tstring ddfDirectory(const _TCHAR* uri) const;
    bool readDdfTable(fileDDF* file, fieldDDF* fields, indexDDF* index, short n);
};

} // namespace client
} // namespace zelk::db::protocol::vrel
