// The DDF dictionary files: the three record readers, and the catalogue's
// reading, writing and creation of a dictionary.

#include "ddf.h"
#include "database.h"
#include "dbdef.h"
#include "dbdefImple.h"
#include "engineText.h"
#include "fileSpec.h"
#include "nsdatabaseImple.h"
#include "uriParts.h"

#include <zelk/rtl/strutil.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace zelk::db::protocol::vrel::client
{

namespace
{

// Allocated once and not deleted here, so the mutex can still be locked while other static objects
// are destroyed at process exit. The function-local static also makes the first call from several
// threads create just one.
std::mutex& ownerMutex()
{
    static std::mutex* m = new std::mutex();
    return *m;
}

// Three names indexed by eDdfFile. Callers hold ownerMutex() for as long as they touch the array.
_tstring* ownerNames()
{
    static _tstring* names = new _tstring[3];
    return names;
}

// Both helpers work byte by byte, so the stored order is little-endian on a host of any byte
// order, and p needs no alignment. The bytes 34 12 (hex) read as 0x1234.
inline uint16_t get16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline void put16(unsigned char* p, uint16_t v)
{
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)(v >> 8);
}

// At most width bytes of text, the rest of the width blank.
void putPadded(unsigned char* p, const char* text, size_t width)
{
    // The result carries no terminator: "abc" in a width of 20 gives 3 letters and 17 blanks, and
    // a text of 20 or more bytes fills the width exactly.
    size_t n = strnlen(text, width);
    memcpy(p, text, n);
    memset(p + n, ' ', width - n);
}

// Stored text (at most from bytes) into a member of width + 1 bytes, cut to
// width on a character boundary.
void putMember(char* member, const char* text, size_t from, size_t width)
{
    ddfTrimmedText(text, from, member, width);
}

// One key segment of a create specification. The position counts from 1, so a member at record
// offset 2 has pos 3.
struct segmentRow
{
    uint16_t pos, len, flags;
    uint8_t type;
};

// The count of rows is the number of segments, not of keys: a key with several segments takes
// several consecutive rows. The buffer behind spec must hold FIXED_FILE_SPEC_BUFFER bytes, because
// all of them are cleared first.
void fillSpec(fileSpec* spec, uint16_t recLen, uint16_t keys, const segmentRow* rows, size_t count)
{
    memset(spec, 0, FIXED_FILE_SPEC_BUFFER);
    spec->recLen = recLen;
    spec->pageSize = 4096;
    spec->indexCount = keys;
    for (size_t i = 0; i < count; ++i)
    {
        spec->keySpecs[i].keyPos = rows[i].pos;
        spec->keySpecs[i].keyLen = rows[i].len;
        spec->keySpecs[i].keyFlags = rows[i].flags;
        spec->keySpecs[i].keyType = rows[i].type;
    }
}

// Tells a scan that merely ran out of matching records (4 or 9) from one that failed. The delete
// loops in saveDDF rely on it, since a seek that finds nothing more is how they finish.
inline bool isNormalEnd(short st) { return st == 0 || st == 4 || st == 9; }

} // namespace

/* ----- settings and specifications ------------------------------------------------------ */

bool setDdfOwnerName(eDdfFile file, const _TCHAR* name)
{
    if ((int)file < 0 || (int)file > 2) return false;
    // A null name clears the setting, just as an empty one does.
    if (!name) name = _T("");
    char bytes[64];
    int n = convertForEngine(bytes, sizeof(bytes), name, false);
    // The limit applies to the converted bytes, not to the characters given. The buffer is larger
    // than the limit, so a name of 11 bytes is converted and then refused here.
    if (n < 0 || n > 10) return false;
    std::lock_guard<std::mutex> lock(ownerMutex());
    // The text is kept as given; the converted bytes served only for the length check.
    ownerNames()[file] = name;
    return true;
}

_tstring ddfOwnerName(eDdfFile file)
{
    if ((int)file < 0 || (int)file > 2) return _tstring();
    // The copy is made under the lock, so a concurrent setDdfOwnerName cannot change the string
    // while it is being read.
    std::lock_guard<std::mutex> lock(ownerMutex());
    return ownerNames()[file];
}

const _TCHAR* ddfFileName(eDdfFile file)
{
    switch (file)
    {
    case ddfFileTable: return _T("FILE.DDF");
    case ddfFieldTable: return _T("FIELD.DDF");
    case ddfIndexTable: return _T("INDEX.DDF");
    }
    return _T("");
}

void ddfFileSpec(eDdfFile file, fileSpec* spec)
{
    static const segmentRow fileKeys[] = {{1, 2, 0x104, 14}, {3, 20, 0x502, 0}};
    // Eight segments make five keys. Flag bit 0x10 is set on each segment that is followed by
    // another of the same key: rows 4 and 5 form key 3 (file id and name), rows 6 to 8 form key 4.
    // The positions must stay in step with fieldDDF::toRecord, where offset 25 appears here as 26.
    static const segmentRow fieldKeys[] = {{1, 2, 0x104, 14},  {3, 2, 0x107, 14},
                                           {5, 20, 0x503, 0},  {3, 2, 0x116, 14},
                                           {5, 20, 0x502, 0},  {3, 2, 0x117, 14},
                                           {26, 2, 0x117, 14}, {30, 1, 0x107, 14}};
    static const segmentRow indexKeys[] = {
        {1, 2, 0x105, 14}, {3, 2, 0x105, 14}, {1, 2, 0x116, 14}, {5, 2, 0x116, 14}, {7, 2, 0x106, 14}};
    switch (file)
    {
    case ddfFileTable: fillSpec(spec, FILE_DDF_RECORD, 2, fileKeys, 2); break;
    case ddfFieldTable: fillSpec(spec, FIELD_DDF_RECORD, 5, fieldKeys, 8); break;
    case ddfIndexTable: fillSpec(spec, INDEX_DDF_RECORD, 3, indexKeys, 5); break;
    }
}

void ddfTrimmedText(const char* text, size_t len, char* out, size_t max)
{
    // The text ends at a zero byte or after len bytes, whichever comes first, so an unterminated
    // record member can be passed. out must have room for max + 1 bytes.
    size_t n = strnlen(text, len);
    while (n && text[n - 1] == ' ') --n;
    if (n > max)
    {
        // text[n] is the first byte dropped. With 19 ASCII bytes, a 2-byte character and max 20,
        // text[20] is a continuation byte, so n goes back to 19 and the whole character is left
        // out.
        n = max;
        // A cut inside a UTF-8 sequence goes back to its lead byte.
        while (n && ((unsigned char)text[n] & 0xC0) == 0x80) --n;
    }
    memcpy(out, text, n);
    out[n] = 0;
}

/* ----- the readers ----------------------------------------------------------------------- */

ddfTable::ddfTable(nsdatabase* db, eDdfFile file, unsigned int recordLen)
    : nstable(db), m_file(file), m_recordLen(recordLen)
{
    // The record and key buffers are members of the reader itself, so they live as long as it
    // does. m_record has the size of the longest of the three records, and m_buflen limits each
    // reader to its own length.
    m_pdata = m_record;
    m_buflen = recordLen;
    m_keybuf = m_key;
    m_keybuflen = DDF_KEY_SIZE;
}

void ddfTable::doOpen(const _TCHAR* directory, char mode, const _TCHAR* ownerName)
{
    _tstring path = joinTablePath(directory, ddfFileName(m_file));
    nstable::doOpen(path.c_str(), mode, ownerName);
    // Set again after the base open, so that whatever that open left in these members, reads and
    // writes go through the reader's own record. Each open also goes back to key 0; callers choose
    // another key afterwards.
    m_pdata = m_record;
    m_buflen = m_recordLen;
    m_datalen = m_recordLen;
    m_keylen = DDF_KEY_SIZE;
    m_keynum = 0;
}

fileDDF::fileDDF(nsdatabase* db) : ddfTable(db, ddfFileTable, FILE_DDF_RECORD) {}

void fileDDF::toRecord(unsigned char* r) const
{
    // Clearing the whole record first gives the 9 bytes after the flags (offsets 88 to 96) their
    // zero value.
    memset(r, 0, FILE_DDF_RECORD);
    put16(r, id);
    putPadded(r + 2, name, DDF_NAME_LEN);
    putPadded(r + 22, location, DDF_LOCATION_LEN);
    put16(r + 86, flags);
}

void fileDDF::fromRecord(const unsigned char* r)
{
    id = get16(r);
    // The trailing blanks stay in the members; code that needs the plain text passes them through
    // ddfTrimmedText. Writing such a member back gives the same bytes.
    memcpy(name, r + 2, DDF_NAME_LEN);
    name[DDF_NAME_LEN] = 0;
    memcpy(location, r + 22, DDF_LOCATION_LEN);
    location[DDF_LOCATION_LEN] = 0;
    flags = get16(r + 86);
}

unsigned short fileDDF::writeKeyData()
{
    if (m_keynum == 1)
    {
        // The stored names are blank-padded, so the search key must be padded to the full 20 bytes
        // as well to compare equal.
        putPadded(m_key, name, DDF_NAME_LEN);
        return DDF_NAME_LEN;
    }
    put16(m_key, id);
    return 2;
}

fieldDDF::fieldDDF(nsdatabase* db) : ddfTable(db, ddfFieldTable, FIELD_DDF_RECORD) {}

void fieldDDF::toRecord(unsigned char* r) const
{
    memset(r, 0, FIELD_DDF_RECORD);
    put16(r, id);
    put16(r + 2, fileId);
    putPadded(r + 4, name, DDF_NAME_LEN);
    r[24] = type;
    put16(r + 25, offset);
    put16(r + 27, size);
    r[29] = decimals;
    put16(r + 30, flags);
}

void fieldDDF::fromRecord(const unsigned char* r)
{
    id = get16(r);
    fileId = get16(r + 2);
    memcpy(name, r + 4, DDF_NAME_LEN);
    name[DDF_NAME_LEN] = 0;
    type = r[24];
    offset = get16(r + 25);
    size = get16(r + 27);
    decimals = r[29];
    flags = get16(r + 30);
}

unsigned short fieldDDF::writeKeyData()
{
    switch (m_keynum)
    {
    case 1: put16(m_key, fileId); return 2;
    case 2: putPadded(m_key, name, DDF_NAME_LEN); return DDF_NAME_LEN;
    case 3:
        // The two segments follow each other without a gap: 2 bytes of file id, then the 20 bytes
        // of the padded name, 22 in all.
        put16(m_key, fileId);
        putPadded(m_key + 2, name, DDF_NAME_LEN);
        return 2 + DDF_NAME_LEN;
    default: put16(m_key, id); return 2;
    }
}

indexDDF::indexDDF(nsdatabase* db) : ddfTable(db, ddfIndexTable, INDEX_DDF_RECORD) {}

void indexDDF::toRecord(unsigned char* r) const
{
    // The five values cover all 10 bytes of the record, so nothing has to be cleared beforehand.
    put16(r, fileId);
    put16(r + 2, fieldId);
    put16(r + 4, keyNum);
    put16(r + 6, segNum);
    put16(r + 8, flags);
}

void indexDDF::fromRecord(const unsigned char* r)
{
    fileId = get16(r);
    fieldId = get16(r + 2);
    keyNum = get16(r + 4);
    segNum = get16(r + 6);
    flags = get16(r + 8);
}

unsigned short indexDDF::writeKeyData()
{
    // Key 1 searches by field id; with another key number the file id is sent, which is the whole
    // of key 0.
    put16(m_key, m_keynum == 1 ? fieldId : fileId);
    return 2;
}

/* ----- the catalogue's dictionary --------------------------------------------------------- */

namespace
{

// The three readers of one dictionary, released together.
struct ddfSet
{
    // The set owns its readers and gives them up through release() in its destructor, so each
    // early return in openDdf and saveDDF lets go of all three.
    fileDDF* file;
    fieldDDF* field;
    indexDDF* index;
    explicit ddfSet(nsdatabase* db)
        : file(new fileDDF(db)), field(new fieldDDF(db)), index(new indexDDF(db))
    {
    }
    ~ddfSet()
    {
        index->release();
        field->release();
        file->release();
    }
    // Opens the three files in turn; the first failing status, or 0.
    short open(const _TCHAR* dir, short mode, const _TCHAR* owner)
    {
        ddfTable* t[] = {file, field, index};
        for (int i = 0; i < 3; ++i)
        {
            // An owner name passed in applies to all three files; without one, each file uses its
            // own process setting.
            _tstring name = owner && owner[0] ? _tstring(owner) : ddfOwnerName((eDdfFile)i);
            t[i]->open(dir, (char)mode, name.c_str());
            if (t[i]->stat()) return t[i]->stat();
        }
        return 0;
    }
};

} // namespace

_tstring dbdef::ddfDirectory(const _TCHAR* uri) const
{
    database* db = owner();
    // The database's root directory wins over the directory of uri, and the directory remembered
    // from the last open or create comes last. saveDDF passes null and so skips the middle choice.
    if (db && db->rootDir()[0]) return db->rootDir();
    if (uri && uri[0])
    {
        _TCHAR dir[MAX_URI_LEN];
        return nstable::getDirURI(uri, dir);
    }
    return m_dimpl->ddfDirectory;
}

void dbdef::openDdf(const _TCHAR* directory, short mode, const _TCHAR* ownerName)
{
    m_stat = 0;
    nsdatabase* db = nsdb();
    if (!db)
    {
        m_stat = -16;
        return;
    }
    // The owner name and the directory are remembered because saveDDF opens the dictionary anew
    // for each change and takes both from here.
    if (ownerName && ownerName[0])
        rtl::tcscpy_s(m_dimpl->ddfOwnerName, DDF_OWNER_NAME_SIZE, ownerName);
    else
        m_dimpl->ddfOwnerName[0] = 0;
    m_dimpl->ddfDirectory = directory ? directory : _T("");

    ddfSet set(db);
    short st = set.open(directory, mode, m_dimpl->ddfOwnerName);
    if (st)
    {
        m_stat = st;
        return;
    }
    fileDDF* file = set.file;
    file->setKeyNum(0);
    file->seekFirst();
    // Slots are numbered from 1 in the order of the file ids, not by the ids themselves: ids 3 and
    // 7 become tables 1 and 2. The id is kept in ddfFileId, which saveDDF uses to find the records
    // again.
    short n = 1;
    st = 0;
    while (file->stat() == 0)
    {
        // The nested scans run on the field and index readers, so the position in FILE.DDF is
        // still valid for seekNext.
        if (!readDdfTable(file, set.field, set.index, n))
        {
            // A reader that gave up without setting a status must not look like success, hence
            // -21.
            st = m_stat ? m_stat : (short)-21;
            break;
        }
        ++n;
        file->seekNext();
    }
    // The reading ends normally at the end of FILE.DDF; any other failure,
    // of the engine or of a definition, is the status.
    if (st == 0 && !isNormalEnd(file->stat())) st = file->stat();
    m_stat = st;
}

// Builds table n from the current FILE.DDF record: the header goes in first, then the fields
// sorted by offset, each with the key segments that refer to it, then the null indicators, and the
// record length last because it depends on all of these. False means failure; the slot may then
// hold a partly built definition.
bool dbdef::readDdfTable(fileDDF* file, fieldDDF* fld, indexDDF* idx, short n)
{
    tabledef td;
    char text[FILE_NAME_SIZE];
    ddfTrimmedText(file->name, DDF_NAME_LEN, text, TABLE_NAME_SIZE - 1);
    td.setTableNameA(text);
    ddfTrimmedText(file->location, DDF_LOCATION_LEN, text, FILE_NAME_SIZE - 1);
    td.setFileNameA(text);
    td.fileFlags = file->flags;
    td.id = (uint16_t)n;
    td.ddfFileId = file->id;
    // 255 means no such key. The index loop below accepts only key numbers under 255, so it cannot
    // clash with a real one.
    td.primaryKeyNum = td.parentKeyNum = td.replicaKeyNum = 255;
    insertTable(&td);
    if (m_stat) return false;

    const uint16_t fileId = file->id;
    fld->fileId = fileId;
    fld->setKeyNum(1);
    fld->seekGreater(true);
    // A change of file id ends the scan with status 0, the end of the file with a status
    // isNormalEnd accepts; both count as complete.
    while (fld->stat() == 0 && fld->fileId == fileId)
    {
        // Null indicators are not taken from the dictionary; they are derived from the gaps
        // between the fields further down.
        if (fld->type != ft_nullindicator)
        {
            tabledef* t = slot(n);
            // Finds the place behind every field that starts at or before this offset. With fields
            // at 0 and 4, one at offset 2 goes to index 1.
            short at = 0;
            while (at < t->fieldCount && t->fieldDefs()[at].pos <= fld->offset) ++at;
            // The insert may move the definition block, so t must not be used after it; the code
            // below asks slot(n) again each time.
            fielddef* fd = rawInsertField(n, at);
            if (!fd) return false;
            fd->ddfFieldId = fld->id;
            ddfTrimmedText(fld->name, DDF_NAME_LEN, text, FIELD_NAME_SIZE - 1);
            fd->setNameA(text);
            fd->type = fld->type;
            fd->pos = fld->offset;
            fd->len = fld->size;
            fd->decimals = fld->decimals;

            idx->fieldId = fld->id;
            idx->setKeyNum(1);
            idx->seek();
            while (idx->stat() == 0 && idx->fieldId == fld->id)
            {
                // A key number past what a definition can hold is no key.
                if (idx->keyNum < 255)
                {
                    // Segments arrive in field order, not key order, so a key can turn up before
                    // the ones below it. Key number 2 met while there are no keys adds keys 0, 1
                    // and 2, and the empty ones are filled when their segments are read.
                    while (slot(n)->keyCount <= idx->keyNum)
                        if (!rawInsertKey(n, slot(n)->keyCount)) return false;
                    if (idx->segNum < MAX_KEY_SEGMENTS)
                    {
                        keydef& kd = slot(n)->keyDefs()[idx->keyNum];
                        // The count follows the highest segment seen. If segment 1 comes first the
                        // count becomes 2, and segment 0 arriving later leaves it at 2.
                        if (kd.segCount <= idx->segNum) kd.segCount = (uint8_t)(idx->segNum + 1);
                        kd.segments[idx->segNum].fieldNum = (uint8_t)at;
                        kd.segments[idx->segNum].flags = idx->flags;
                    }
                }
                idx->seekNext();
            }
            if (!isNormalEnd(idx->stat()))
            {
                m_stat = idx->stat();
                return false;
            }
        }
        fld->seekNext();
    }
    if (!isNormalEnd(fld->stat()))
    {
        m_stat = fld->stat();
        return false;
    }

    // Fields of the extended types go to the end; one a key uses stays
    // where it is as well.
    for (int i = slot(n)->fieldCount - 1; i >= 0; --i)
    {
        if (slot(n)->fieldDefs()[i].type < 227) continue;
        const int last = slot(n)->fieldCount;
        fielddef* copy = rawInsertField(n, (short)last);
        if (!copy) return false;
        // The source address is taken after the insert, since that may have moved the block.
        // Running from the end downwards keeps the appended copies out of the part still to be
        // visited.
        memcpy((void*)copy, slot(n)->fieldDefs() + i, sizeof(fielddef));
        if (!isUsedField(n, (short)i)) rawRemoveField(slot(n), (short)i);
    }
    // A column's null indicator is the byte in front of it: a field that
    // does not start where the one before it ends gets one.
    for (int i = slot(n)->fieldCount - 1; i >= 0; --i)
    {
        const fielddef* fds = slot(n)->fieldDefs();
        if (fds[i].len == 0) continue;
        unsigned int start = i == 0 ? 0 : (unsigned int)fds[i - 1].pos + fds[i - 1].len;
        // With a first field at 0 of length 4 and a second at 5, the expected start is 4, so an
        // indicator named NIS2 is inserted at position 4. A first field at 1 gets NIS1 at 0.
        if (fds[i].pos == start) continue;
        // Copied out before the insert, after which fds may point into a block that has moved.
        const uint16_t pos = fds[i].pos;
        fielddef* nis = rawInsertField(n, (short)i);
        if (!nis) return false;
        char name[FIELD_NAME_SIZE];
        snprintf(name, sizeof(name), "NIS%d", i + 1);
        nis->setNameA(name);
        nis->type = ft_nullindicator;
        nis->len = 1;
        nis->decimals = 0;
        nis->pos = (uint16_t)(pos - 1);
        nis->ddfFieldId = 0;
    }
    tabledef* t = slot(n);
    t->calcReclordlen(false);
    t->fixedRecordLen = t->recordLen;
    t->primaryKeyNum = t->parentKeyNum = t->replicaKeyNum = 255;
    m_stat = 0;
    return true;
}

unsigned short dbdef::getDDFNewTableIndex()
{
    // Works from the definitions in memory, leaving out the backup slot, whose copy is no table of
    // its own. Ids 3 and 7 give 8; without any table the first id is 1.
    unsigned int high = 0;
    for (int i = 0; i <= m_dimpl->tableCount && i < BACKUP_SLOT; ++i)
        if (slot(i)) high = std::max<unsigned int>(high, slot(i)->ddfFileId);
    return (unsigned short)(high + 1);
}

unsigned short dbdef::getDDFNewFieldIndex()
{
    // Zero means that the ids have not been scanned yet. The first call finds the highest one, and
    // later calls only count up: with 7 as the highest, the results are 8, 9 and so on. An id
    // given out is therefore not repeated, even if its field is deleted in between.
    if (m_dimpl->ddfFieldIndex == 0)
    {
        unsigned int high = 0;
        for (int i = 0; i <= m_dimpl->tableCount && i < BACKUP_SLOT; ++i)
        {
            const tabledef* td = slot(i);
            if (!td) continue;
            for (int f = 0; f < td->fieldCount; ++f)
                high = std::max<unsigned int>(high, td->fieldDefs()[f].ddfFieldId);
        }
        m_dimpl->ddfFieldIndex = (short)high;
    }
    return (unsigned short)++m_dimpl->ddfFieldIndex;
}

// Brings the three files in line with the definition in slot table: op 4 removes its records, any
// other value writes them. Field and index records are deleted and inserted anew rather than
// compared. With ddfCompat the file flags are written as 0 and logical fields as unsigned
// integers.
void dbdef::saveDDF(short table, short op, bool ddfCompat)
{
    tabledef* td = table >= 0 && table < BACKUP_SLOT ? slot(table) : nullptr;
    nsdatabase* db = nsdb();
    if (!td || !db)
    {
        m_stat = td ? -16 : -21;
        return;
    }
    ddfSet set(db);
    _tstring dir = ddfDirectory(nullptr);
    if (set.open(dir.c_str(), 0, m_dimpl->ddfOwnerName))
    {
        // Whichever file failed to open and for whatever reason, the caller sees 51.
        m_stat = 51;
        return;
    }
    db->beginTrn(200);
    // Each stage below runs only while st is 0, so a transaction that did not start skips them all
    // and ends in the failure branch.
    short st = db->stat();

    const uint16_t fileId = td->ddfFileId;
    fileDDF* file = set.file;
    if (st == 0)
    {
        file->id = fileId;
        file->setKeyNum(0);
        file->seek();
        const short found = file->stat();
        // A successful seek loads the stored record into the members, so all of them are set again
        // before the update.
        file->id = fileId;
        putMember(file->name, td->tableNameText, TABLE_NAME_SIZE, DDF_NAME_LEN);
        putMember(file->location, td->fileNameText, FILE_NAME_SIZE, DDF_LOCATION_LEN);
        file->flags = ddfCompat ? 0 : td->fileFlags;
        if (found == 0)
        {
            if (op == 4) file->del(false);
            else file->update();
            st = file->stat();
        }
        else if (found == 4)
        {
            // Nothing to delete is no error for op 4; for the other operations a missing record
            // means an insert.
            if (op != 4)
            {
                file->insert();
                st = file->stat();
            }
        }
        else
            st = found;
    }

    fieldDDF* fld = set.field;
    if (st == 0)
    {
        fld->setKeyNum(1);
        for (;;)
        {
            // Each pass looks up the first remaining record of the file id and deletes it, until
            // the seek finds none. The id is set every time because a read overwrites the members.
            fld->fileId = fileId;
            fld->seek();
            if (fld->stat()) break;
            fld->del(false);
            if (fld->stat()) break;
        }
        st = isNormalEnd(fld->stat()) ? 0 : fld->stat();
    }
    if (st == 0 && op != 4)
    {
        // Offsets are summed from the lengths instead of being taken from pos: lengths 4, 1 and 4
        // give 0, 4 and 5. Null indicators are fields here too and count with their byte.
        uint16_t offset = 0;
        for (int i = 0; i < td->fieldCount && st == 0; ++i)
        {
            fielddef& fd = td->fieldDefs()[i];
            // The new id is stored in the definition as well, because the index records written
            // further down refer to the fields by it. The fields must therefore be written before
            // the keys.
            if (fd.ddfFieldId == 0) fd.ddfFieldId = getDDFNewFieldIndex();
            fld->id = fd.ddfFieldId;
            fld->fileId = fileId;
            putMember(fld->name, fd.nameText, FIELD_NAME_SIZE, DDF_NAME_LEN);
            fld->type = (ddfCompat && fd.type == ft_logical) ? (uint8_t)ft_uinteger : fd.type;
            fld->offset = offset;
            fld->size = fd.len;
            fld->decimals = fd.decimals;
            fld->flags = 0;
            fld->setKeyNum(0);
            fld->insert();
            st = fld->stat();
            offset = (uint16_t)(offset + fd.len);
        }
    }

    indexDDF* idx = set.index;
    if (st == 0)
    {
        idx->setKeyNum(0);
        for (;;)
        {
            idx->fileId = fileId;
            idx->seek();
            if (idx->stat()) break;
            idx->del(false);
            if (idx->stat()) break;
        }
        st = isNormalEnd(idx->stat()) ? 0 : idx->stat();
    }
    if (st == 0 && op != 4)
    {
        const keydef* kds = td->keyDefs();
        for (int k = 0; k < td->keyCount && st == 0; ++k)
        {
            int segs = std::min<int>(kds[k].segCount, MAX_KEY_SEGMENTS);
            for (int j = 0; j < segs && st == 0; ++j)
            {
                const keySegment& seg = kds[k].segments[j];
                idx->fileId = fileId;
                // A segment that names a field outside the definition is written with field id 0
                // instead of reading past the field array.
                idx->fieldId = seg.fieldNum < td->fieldCount ? td->fieldDefs()[seg.fieldNum].ddfFieldId : 0;
                idx->keyNum = (uint16_t)k;
                idx->segNum = (uint16_t)j;
                idx->flags = seg.flags;
                idx->setKeyNum(0);
                idx->insert();
                st = idx->stat();
            }
        }
    }

    // The first failure is the answer; the changes made so far roll back.
    if (st == 0)
    {
        db->endTrn();
        m_stat = 0;
    }
    else
    {
        // This branch is also reached when beginTrn itself failed, so the abort depends on
        // enableTrn().
        if (db->enableTrn()) db->abortTrn();
        m_stat = st;
    }
}

void dbdef::createDDF(const _TCHAR* uri)
{
    nsdatabase* db = nsdb();
    if (!db)
    {
        m_stat = -16;
        return;
    }
    _TCHAR dir[MAX_URI_LEN];
    nstable::getDirURI(uri, dir);
    m_dimpl->ddfDirectory = dir;
    // A dictionary is made whole or not at all: a file that exists already
    // is kept (59), and the files made before it are dropped again.
    _tstring made[3];
    short st = 0;
    for (int i = 0; i < 3 && st == 0; ++i)
    {
        unsigned char spec[FIXED_FILE_SPEC_BUFFER];
        ddfFileSpec((eDdfFile)i, (fileSpec*)spec);
        _tstring path = joinTablePath(dir, ddfFileName((eDdfFile)i));
        db->createTable((fileSpec*)spec, FIXED_FILE_SPEC_LEN, path.c_str(), CREATE_FROM_SPEC_KEEP_EXISTING);
        st = db->stat();
        // Only files created by this call are noted. If the second one fails, just the first is
        // dropped, and a file that was there before is left alone.
        if (st == 0) made[i] = path;
    }
    // The qualified call runs nsdatabase's own dropTable, bypassing any override in the derived
    // database class.
    if (st)
        for (const _tstring& path : made)
            if (!path.empty()) db->nsdatabase::dropTable(path.c_str());
    // The drops leave their own status in the database, so the first failure is put back for the
    // caller.
    db->setStat(st);
    m_stat = st;
}

} // namespace zelk::db::protocol::vrel::client
