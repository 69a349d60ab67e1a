// Table copy, conversion and schema transfer.

#include "database.h"
#include "databaseImple.h"
#include "nsdatabaseImple.h"
#include "field.h"
#include "fielddefs.h"
#include "table.h"
#include "tableCopy.h"

#include <zelk/db/protocol/vrel/recordLayout.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>
#include <zelk/rtl/strutil.h>

#include <algorithm>
#include <cstring>

namespace zelk::db::protocol::vrel::client
{

namespace
{

// These types are flagged for conversion even when both definitions agree on type and length, so
// buildFieldMap never lets them take the plain byte copy on that ground.
bool convertsByValue(unsigned char type)
{
    return type == ft_mytime || type == ft_mydatetime || type == ft_mytimestamp || type == ft_mytext ||
           type == ft_myblob || type == ft_mygeometry || type == ft_myjson;
}

// A subset of convertsByValue without the three time types. A match on one of these in the
// destination makes copyTableData insert record by record instead of in bulk.
bool isBlobType(unsigned char type)
{
    return type == ft_mytext || type == ft_myblob || type == ft_mygeometry || type == ft_myjson;
}

} // namespace

/* ----- field maps and field copies ------------------------------------------------------- */

bool buildFieldMap(const tabledef& dest, const tabledef& src, fieldChnageInfo* map)
{
    // The result is true as soon as one mapped destination field is a blob type; blob fields of
    // the destination that no source field feeds do not count.
    bool blob = false;
    // Source fields past the map's capacity are never mapped, so a copy leaves them out.
    // copyFieldImages applies the same limit, which keeps both loops inside the array.
    const int count = std::min<int>(src.fieldCount, COPY_FIELD_MAP_SIZE);
    for (int i = 0; i < COPY_FIELD_MAP_SIZE; ++i) map[i] = fieldChnageInfo();
    for (int i = 0; i < count; ++i)
    {
        const fielddef& s = src.fieldDefs()[i];
        for (int j = 0; j < dest.fieldCount; ++j)
        {
            const fielddef& d = dest.fieldDefs()[j];
            // The whole fixed-size name buffer is compared, so a match is case-sensitive and also
            // depends on the bytes after the terminator.
            if (memcmp(s.nameText, d.nameText, FIELD_NAME_SIZE) != 0) continue;
            map[i].destIndex = (short)j;
            // Bytes may be copied unchanged only for equal type and equal length: an integer
            // widened from 2 to 4 bytes gets 1, the same integer at 4 bytes on both sides gets 0.
            map[i].convert = (s.type == d.type && s.len == d.len && !convertsByValue(s.type) &&
                              !convertsByValue(d.type))
                                 ? 0
                                 : 1;
            if (isBlobType(d.type)) blob = true;
            break;
        }
    }
    return blob;
}

// Moves one record from the source image to the destination image, driven by the map of
// buildFieldMap. Destination fields without a source keep what the buffer already holds, which is
// why copyRecords calls clearDest before it.
void copyFieldImages(const tabledef& dest, unsigned char* destImage, const fielddefs* destFds,
                     const tabledef& src, const unsigned char* srcImage, const fielddefs* srcFds,
                     const fieldChnageInfo* map)
{
    const int count = std::min<int>(src.fieldCount, COPY_FIELD_MAP_SIZE);
    unsigned char* srcRecord = const_cast<unsigned char*>(srcImage);
    for (int i = 0; i < count; ++i)
    {
        if (map[i].destIndex < 0 || map[i].destIndex >= dest.fieldCount) continue;
        const fielddef& s = src.fieldDefs()[i];
        const fielddef& d = dest.fieldDefs()[map[i].destIndex];
        // A fixed binary destination takes raw bytes even when the map asks for conversion. The
        // shorter of the two lengths limits the copy, so neither field is overrun: 10 bytes into a
        // field of 6 keep the first 6.
        if (map[i].convert == 0 || d.type == ft_myfixedbinary)
            memcpy(fieldImage(destImage, d), fieldImage(srcImage, s),
                   std::min<unsigned int>(s.len, d.len));
        else
        {
            // The field views address the value, so the image pointers are moved past each
            // definition's null bytes first; source and destination may differ in that count.
            const field from(srcRecord + s.nullByteCount, s, srcFds);
            field to(destImage + d.nullByteCount, d, destFds);
            // When both sides are variable-length, the value travels as binary with its size, cut
            // to the destination's maximum. Other pairs go through text, which lets differing
            // types meet, such as a number and a string.
            if (s.maxVarDatalen() && d.maxVarDatalen())
            {
                unsigned int size = 0;
                const void* data = from.getFVbin(size);
                to.setFV(data, std::min(size, d.maxVarDatalen()));
            }
            else
                to.setFVW(from.getFVWstr());
        }
        // Writes through a view clear the null bit: the flag comes last.
        setFieldNull(destImage, d, isFieldNull(srcImage, s));
    }
}

/* ----- the copy loop ----------------------------------------------------------------------- */

int countFromEnd(nstable* src)
{
    // Walks backwards from the last record until a read fails, then goes back to the last bookmark
    // that worked. The caller gets the number of records reachable from the end and a source
    // positioned at the earliest of them; 0 means that not even the last one could be used.
    src->stepLast();
    if (src->stat()) return 0;
    int count = 0;
    BOOKMARK last = {{}, 1};
    for (;;)
    {
        BOOKMARK bm = src->bookmark();
        if (src->stat()) break;
        last = bm;
        ++count;
        src->stepPrev();
        if (src->stat()) break;
    }
    if (count == 0) return 0;
    src->seekByBookmark(last, 0);
    return count;
}

// Expects both tables open and the callbacks it needs filled in; empty callbacks are skipped or
// replaced by the plain table calls. Returns 0 at the normal end of the source, -1 when the
// progress callback cancels, -8 for a record too long for the turbo copy, else the status that
// stopped it.
short copyRecords(const recordCopy& c)
{
    nstable* src = c.src;
    nstable* dest = c.dest;
    const int total = (int)src->recordCount(true, false);

    // Must follow the same order as the positioning below: key order for keyNum from 0 up,
    // physical order for -1, the filter callback for other values. Without that callback the
    // source's current key decides, where 128 and above (negative as a signed char) means physical
    // order.
    auto next = [&]() {
        if (c.keyNum >= 0)
            src->seekNext();
        else if (c.keyNum == -1)
            src->stepNext();
        else if (c.nextFiltered)
            c.nextFiltered();
        else if ((unsigned char)src->keyNum() >= 128)
            src->stepNext();
        else
            src->seekNext();
    };

    // A keyNum of -3 does no positioning at all: the copy starts at the record the caller has
    // already made current.
    if (c.keyNum >= 0)
    {
        src->setKeyNum((char)c.keyNum);
        src->seekFirst();
    }
    else if (c.keyNum == -1)
        src->stepFirst();
    else if (c.keyNum != -3 && c.firstFiltered)
        c.firstFiltered();
    dest->setKeyNum(-1);

    if (c.bulk) dest->beginBulkInsert(55535);
    // A result decided before the end drops what the bulk buffer holds.
    auto fail = [&](short result) {
        if (dest->bulkIns()) dest->abortBulkInsert();
        return result;
    };

    int inserted = 0;
    int skipped = 0;
    for (;;)
    {
        // Only maxSkip -1 steps over unreadable source records. With any other value the first
        // read error falls through to the end handling and becomes the result. Status 9, the end
        // of the file, always leaves this loop.
        while (src->stat() != 0 && src->stat() != 9 && c.maxSkip == -1)
        {
            if (inserted + skipped > total && src->stat() == 2)
            {
                int readable = countFromEnd(src);
                if (readable == 0) break;
                skipped = total - readable - inserted;
            }
            next();
            ++skipped;
            if (src->stat() == 0 || src->stat() == 9) break;
        }
        if (src->stat())
        {
            // Reaching the end counts as success, while any other read status is passed on. The
            // destination's status is looked at after the bulk commit and wins over the source's,
            // since buffered rows may be refused only when they are sent.
            short result = src->stat() == 9 ? 0 : src->stat();
            if (dest->stat() == 0 && dest->bulkIns()) dest->commitBulkInsert();
            if (dest->stat()) result = dest->stat();
            if (dest->bulkIns()) dest->abortBulkInsert();
            if (skipped && c.maxSkip == -1 && c.progress)
            {
                bool cancel = false;
                // A total of -1 tells the callback that records were skipped. The bulk rows have
                // been dealt with by now, so cancelling here changes the result but takes back no
                // insert.
                c.progress(-1, inserted, cancel);
                if (cancel) return -1;
            }
            return result;
        }

        if (c.clearDest) c.clearDest();
        if (c.turbo)
        {
            // The turbo copy takes the record image without the field map, so it suits only tables
            // with the same layout. The length test comes first because memcpy would otherwise
            // write past the destination buffer.
            if (src->datalen() > dest->buflen()) return fail(-8);
            memcpy(dest->data(), src->data(), src->datalen());
        }
        else if (c.copyFields)
            c.copyFields();

        if (c.insert) c.insert();
        else dest->insert(true);

        if (dest->stat())
        {
            const short st = dest->stat();
            // Only -37 and 5 (duplicate key) can be skipped, and only until the allowance is used
            // up. With maxSkip 2 the first two refusals raise skipped to 2 and the third ends the
            // copy; with 0 the first one does. With -1 the count never matches, so there is no
            // limit.
            if (skipped == c.maxSkip || (st != -37 && st != 5)) return fail(st);
            ++skipped;
        }
        else
            ++inserted;

        if (c.progress)
        {
            bool cancel = false;
            c.progress(total, inserted, cancel);
            if (cancel) return fail(-1);
        }
        next();
    }
}

/* ----- conversion ------------------------------------------------------------------------------ */

_tstring convertDestPath(const _TCHAR* tablePath)
{
    _tstring path = tablePath ? tablePath : _T("");
    // The extension of the file's own name: after "dbfile=", and never in
    // a folder name of a local path.
    size_t from = path.find(_T("dbfile="));
    from = from == _tstring::npos ? 0 : from + 7;
    size_t sep = path.find_last_of(_T("\\/"));
    if (sep != _tstring::npos && sep + 1 > from) from = sep + 1;
    size_t dot = path.find((_TCHAR)'.', from);
    if (dot != _tstring::npos) path.erase(dot);
    return path + _T("_conv_dest_tmp");
}

// Unlike convertDestPath this cuts at the last dot, so "user.a.dat" becomes "user.a_conv_src.tmp".
// The suffix differs too, because the old file and the converted one exist side by side during the
// swap.
_tstring convertSourcePath(const _TCHAR* tablePath)
{
    _tstring path = tablePath ? tablePath : _T("");
    size_t sep = path.find_last_of(_T("\\/="));
    size_t dot = path.rfind((_TCHAR)'.');
    if (dot != _tstring::npos && (sep == _tstring::npos || dot > sep)) path.erase(dot);
    return path + _T("_conv_src.tmp");
}

uint16_t convertPreAlloc(unsigned int records, const tabledef& td)
{
    const unsigned int page = td.pageSize ? td.pageSize : 4096;
    // The product is formed in 64 bits so that large tables do not overflow, then rounded up to
    // whole pages: 1000 records of 100 bytes are 100000 bytes, which gives 25 pages of 4096. The
    // limits keep the result between 1 and what 16 bits can hold.
    const unsigned long long bytes = (unsigned long long)records * td.recordLen;
    unsigned long long pages = (bytes + page - 1) / page;
    if (pages < 1) pages = 1;
    if (pages > 65535) pages = 65535;
    return (uint16_t)pages;
}

bool database::replaceConvertedFile(const _TCHAR* tablePath, const _TCHAR* tempPath)
{
    if (isUseQuillomar())
    {
        swapTablename(tempPath, tablePath);
        return stat() == 0;
    }
    const _tstring aside = convertSourcePath(tablePath);
    rename(tablePath, aside.c_str());
    if (stat()) return false;
    rename(tempPath, tablePath);
    if (stat())
    {
        // The rename back overwrites the status, so the reason for the failure is saved first and
        // restored afterwards.
        const short st = stat();
        rename(aside.c_str(), tablePath);
        setStat(st);
        return false;
    }
    // The base class version is called because it takes a path, while the override in this class
    // takes a table name. If the drop fails the result is false although the new file is already
    // in place.
    nsdatabase::dropTable(aside.c_str());
    return stat() == 0;
}

void database::doConvertTable(short tableNumber, bool turbo, const _TCHAR* ownerName)
{
    dbdef* d = m_impl->dbDef;
    // The backup slot has to hold the definition the existing file was written with, while
    // tableNumber holds the new one. The caller fills the slot beforehand; without it nothing is
    // opened and the status is -28.
    tabledef* bk = d ? d->tableDefs(BACKUP_SLOT) : nullptr;
    if (!bk)
    {
        setStat(-28);
        return;
    }
    bk->setFielddefsPtr();
    bk->setKeydefsPtr();
    const uint16_t id = bk->id;
    // The backup definition carries the id of its original table. It is given the slot's number
    // just for the open and gets its own id back at once, also when the open fails.
    bk->id = BACKUP_SLOT;
    const short mode = isUseQuillomar() ? -20 : -4;
    table* src = openTable((short)BACKUP_SLOT, mode, false, ownerName);
    bk->id = id;
    if (!src) return;

    tabledef* td = d->tableDefs(tableNumber);
    _TCHAR path[MAX_URI_LEN];
    if (!td || !getTableUri(path, tableNumber))
    {
        if (!td) setStat(-21);
        src->release();
        return;
    }
    // The size estimate goes into the catalogue's definition before createTable builds the file
    // from it, so the new file starts with room for the records about to be copied.
    td->fileFlags |= TD_FILE_PREALLOC;
    td->preAlloc = convertPreAlloc(src->recordCount(true, false), *td);
    src->setStat(0);

    const _tstring temp = convertDestPath(path);
    table* dest = createTable(tableNumber, temp.c_str())
                      ? openTable(tableNumber, mode, true, nullptr, temp.c_str())
                      : nullptr;
    if (!dest)
    {
        src->release();
        return;
    }
    beginTrn(1700);
    short result = stat();
    if (result == 0)
    {
        dest->setNoUpdateTimeStamp(true);
        // An empty source needs no copy, but a count of 0 may also come from a failed call, so the
        // source's status becomes the result in that case.
        if (src->recordCount(false, false) != 0) result = copyTableData(dest, src, turbo, -1, -1);
        else result = src->stat();
        if (result)
            abortTrn();
        else
        {
            endTrn();
            result = stat();
        }
    }
    // Both tables are released before the files change names, and the status is set after that, so
    // that the caller sees the outcome of the copy. The original file is replaced only when this
    // is 0.
    dest->release();
    src->release();
    setStat(result);
    if (result == 0) replaceConvertedFile(path, temp.c_str());
}

/* ----- table copies ------------------------------------------------------------------------------ */

namespace
{

// The primary key, else the first key whose first segment allows no
// duplicates, else 255 (no key).
char firstUniqueKeyNum(const tabledef& td)
{
    if (td.primaryKeyNum != 255 && td.primaryKeyNum < td.keyCount) return (char)td.primaryKeyNum;
    for (int k = 0; k < td.keyCount; ++k)
        if (!(td.keyDefs()[k].segments[0].flags & SEG_DUPLICATES)) return (char)k;
    // As a signed char this is -1, and copyRecords treats it as physical order through its test
    // for 128 and above.
    return (char)255;
}

} // namespace

short database::copyTableData(table* dest, table* src, bool turbo, short keyNum, int maxSkip)
{
    const tabledef* destTd = dest ? dest->tableDef() : nullptr;
    const tabledef* srcTd = src ? src->tableDef() : nullptr;
    if (!destTd || !srcTd) return -35;

    fieldChnageInfo map[COPY_FIELD_MAP_SIZE];
    const bool blob = buildFieldMap(*destTd, *srcTd, map);
    // A replication file takes the record as it was read, past the hooks.
    const bool raw = strstr(destTd->fileNameA(), "rep.dat") != nullptr;

    recordCopy c;
    c.dest = dest;
    c.src = src;
    c.turbo = turbo;
    c.keyNum = keyNum;
    c.maxSkip = maxSkip;
    // Bulk insert is used only against a server and only when no blob field is being filled.
    c.bulk = dest->isUseQuillomar() && !blob;
    c.clearDest = [dest]() { dest->clearBuffer(); };
    c.copyFields = [&]() {
        copyFieldImages(*dest->tableDef(), (unsigned char*)dest->data(), dest->fieldDefs(),
                        *src->tableDef(), (const unsigned char*)src->data(), src->fieldDefs(), map);
    };
    // Sends the insert operation directly with the source's record length, in place of the table's
    // own insert method.
    if (raw)
        c.insert = [dest, src]() {
            dest->m_datalen = src->datalen();
            dest->vrel(2);
        };
    c.firstFiltered = [src]() {
        src->setKeyNum(firstUniqueKeyNum(*src->tableDef()));
        src->findFirst();
    };
    c.nextFiltered = [src]() { src->findNext(true); };
    c.progress = [this, dest](int total, int done, bool& cancel) {
        onCopyDataInternal(dest, total, done, cancel);
    };
    return copyRecords(c);
}

/* ----- schema transfer --------------------------------------------------------------------------- */

short database::assignSchemaData(const dbdef* source)
{
    dbdef* mine = m_impl->dbDef;
    if (!mine || !source) return -17;
    dbdef* from = const_cast<dbdef*>(source);
    // All tables are transferred in one transaction: an error or a cancel at any table undoes
    // those already written.
    beginTrn(1700);
    if (stat()) return stat();
    const short count = from->tableCount();
    for (short n = 1; n <= count; ++n)
    {
        const tabledef* s = from->tableDefs(n);
        if (s)
        {
            tabledef header;
            // Only the fixed header is copied, with its counts at zero, because insertField and
            // insertKey below add the entries one by one in index order. Each new entry is then
            // overwritten with the source's, and updateTableDef follows once they are all in.
            memcpy((void*)&header, s, TABLEDEF_SIZE);
            header.fieldCount = 0;
            header.keyCount = 0;
            header.inUse = 0;
            mine->insertTable(&header);
            const short id = (short)header.id;
            for (int i = 0; mine->stat() == 0 && i < s->fieldCount; ++i)
            {
                fielddef* f = mine->insertField(id, (short)i);
                if (f) memcpy((void*)f, s->fieldDefs() + i, sizeof(fielddef));
            }
            for (int k = 0; mine->stat() == 0 && k < s->keyCount; ++k)
            {
                keydef* kd = mine->insertKey(id, (short)k);
                if (kd) memcpy((void*)kd, s->keyDefs() + k, sizeof(keydef));
            }
            if (mine->stat() == 0) mine->updateTableDef(id, true);
        }
        if (mine->stat()) break;
        bool cancel = false;
        // Numbers without a definition are reported as well, so the progress runs evenly up to the
        // source's table count.
        onCopyDataInternal(nullptr, count, n, cancel);
        if (cancel)
        {
            abortTrn();
            return -1;
        }
    }
    const short srcStat = from->stat();
    // Statuses 4 (key not found) and 9 (end of file) can remain from looking up the source's
    // definitions and do not count as failures. The source's status is saved before the abort and
    // takes precedence over this catalogue's.
    const bool srcError = srcStat != 0 && srcStat != 4 && srcStat != 9;
    if (srcError || mine->stat())
    {
        abortTrn();
        return srcError ? srcStat : mine->stat();
    }
    endTrn();
    return 0;
}

} // namespace zelk::db::protocol::vrel::client
