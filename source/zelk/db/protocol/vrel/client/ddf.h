#pragma once
// The DDF dictionary files of a local database.
//
// A local database may describe its tables in three engine files instead of
// a schema table: FILE.DDF (one record per table), FIELD.DDF (one per field)
// and INDEX.DDF (one per key segment). A catalogue with the DDF source
// (dbdef) builds its definitions from them when it opens, writes every
// changed definition back and creates empty dictionaries. Each file is
// reached through a small nstable whose members mirror its record:
//
//   FILE.DDF, 97 bytes: id (2), name (20, blank-padded), location (64,
//     blank-padded), flags (2), 9 zero bytes.
//     Keys: 0 id; 1 name.
//   FIELD.DDF, 32 bytes: id (2), file id (2), name (20, blank-padded),
//     type (1), offset (2), size (2), decimals (1), flags (2).
//     Keys: 0 id; 1 file id; 2 name; 3 file id and name; 4 file id, offset
//     and decimals.
//   INDEX.DDF, 10 bytes: file id (2), field id (2), key number (2), segment
//     number (2), segment flags (2).
//     Keys: 0 file id; 1 field id; 2 file id, key number and segment number.
//
// All integers are little-endian.

#include "nstable.h"

#include <zelk/rtl/tchar.h>

#include <cstdint>

namespace zelk::db::protocol::vrel
{

struct fileSpec;

namespace client
{

enum eDdfFile
{
    ddfFileTable = 0,
    ddfFieldTable = 1,
    ddfIndexTable = 2
};

// The owner names the dictionary files are opened with when the catalogue
// holds none (a process setting, empty by default: no owner name). At most
// 10 bytes in the ANSI code page; false leaves the setting unchanged.
bool setDdfOwnerName(eDdfFile file, const _TCHAR* name);
_tstring ddfOwnerName(eDdfFile file);

// The file name and the create specification (FIXED_FILE_SPEC_BUFFER bytes,
// sent with FIXED_FILE_SPEC_LEN) of each dictionary file.
const _TCHAR* ddfFileName(eDdfFile file);
void ddfFileSpec(eDdfFile file, fileSpec* spec);

const unsigned int FILE_DDF_RECORD = 97;
const unsigned int FIELD_DDF_RECORD = 32;
const unsigned int INDEX_DDF_RECORD = 10;
const int DDF_NAME_LEN = 20;
const int DDF_LOCATION_LEN = 64;
const int DDF_KEY_SIZE = 128;

// What the three readers share: the record and key buffers and the open.
class ddfTable : public nstable
{
protected:
    unsigned char m_record[FILE_DDF_RECORD] = {};
    unsigned char m_key[DDF_KEY_SIZE] = {};
    const eDdfFile m_file;
    const unsigned int m_recordLen;

    ddfTable(nsdatabase* db, eDdfFile file, unsigned int recordLen);

    // Opens directory + the file's name.
    void doOpen(const _TCHAR* directory, char mode, const _TCHAR* ownerName) override;
    void writeRecordData() override { toRecord(m_record); }
    void onReadAfter() override { fromRecord(m_record); }

public:
    virtual void toRecord(unsigned char* record) const = 0;
    virtual void fromRecord(const unsigned char* record) = 0;
    unsigned char* record() { return m_record; }
};

class fileDDF : public ddfTable
{
protected:
    unsigned short writeKeyData() override;

public:
    uint16_t id = 0;
    char name[DDF_NAME_LEN + 1] = {};
    char location[DDF_LOCATION_LEN + 1] = {};
    uint16_t flags = 0;

    explicit fileDDF(nsdatabase* db);
    void toRecord(unsigned char* record) const override;
    void fromRecord(const unsigned char* record) override;
};

class fieldDDF : public ddfTable
{
protected:
    unsigned short writeKeyData() override;

public:
    uint16_t id = 0;
    uint16_t fileId = 0;
    char name[DDF_NAME_LEN + 1] = {};
    uint8_t type = 0;
    uint16_t offset = 0;
    uint16_t size = 0;
    uint8_t decimals = 0;
    uint16_t flags = 0;

    explicit fieldDDF(nsdatabase* db);
    void toRecord(unsigned char* record) const override;
    void fromRecord(const unsigned char* record) override;
};

class indexDDF : public ddfTable
{
protected:
    unsigned short writeKeyData() override;

public:
    uint16_t fileId = 0;
    uint16_t fieldId = 0;
    uint16_t keyNum = 0;
    uint16_t segNum = 0;
    uint16_t flags = 0;

    explicit indexDDF(nsdatabase* db);
    void toRecord(unsigned char* record) const override;
    void fromRecord(const unsigned char* record) override;
};

// A dictionary text without its trailing blanks and cut to max bytes
// (never inside a UTF-8 character).
void ddfTrimmedText(const char* text, size_t len, char* out, size_t max);

} // namespace client
} // namespace zelk::db::protocol::vrel
