// The schema catalogue: slots, lazy reads, validation, edits, the backup
// slot, file specifications and the schema table itself.

#include "dbdef.h"
#include <zelk/db/protocol/vrel/hotPath.h>
#include "database.h"
#include "dbdefImple.h"
#include "engineText.h"
#include "fileSpec.h"
#include "nstableImple.h"

#include <zelk/db/protocol/vrel/charsets.h>
#include <zelk/db/protocol/vrel/schemaText.h>
#include <zelk/rtl/codePage.h>
#include <zelk/rtl/platform.h>
#include <zelk/rtl/strutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zelk::db::protocol::vrel::client
{

namespace
{

/* ----- the owner-name setting ------------------------------------------------------- */

std::mutex& settingMutex()
{
    // Made on the heap and not deleted, so the mutex, like the setting below, stays usable while
    // other static objects are destroyed at exit.
    static std::mutex* m = new std::mutex();
    return *m;
}

_tstring& ownerSetting()
{
    static _tstring* s = new _tstring(_T("6.417.30"));
    return *s;
}

inline uint16_t le16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// Low byte first, the order le16 reads: number 258 becomes the bytes 2 and 1.
inline void setKeyNumber(unsigned char* key, short n)
{
    key[0] = (unsigned char)(n & 0xFF);
    key[1] = (unsigned char)((n >> 8) & 0xFF);
}

// Whether an image read as a header at offset o declares exactly the bytes
// that follow o.
bool imageSizeMatches(const unsigned char* p, unsigned int len, unsigned int o)
{
    // The length check comes first, so that the counts and the format flag read below lie inside
    // the image. The flag decides whether field entries have the current or the old size.
    if (len < o + TABLEDEF_SIZE) return false;
    unsigned int fields = le16(p + 6 + o);
    unsigned int keys = p[8 + o];
    unsigned int fieldSize = p[offsetof(tabledef, formatFlag) + o] ? FIELDDEF_SIZE : FIELDDEF_OLD_SIZE;
    return TABLEDEF_SIZE + fieldSize * fields + KEYDEF_SIZE * keys == len - o;
}

// A definition read through the server may carry an extra 2-byte length
// after its id: then the value at 2 is the image length - 4 and the value at
// 4 (the page size of the shifted header) is a multiple of 512, or the field
// or key count read as they stand are implausible. A current image written
// through the server has the same length mark (its page size holds the
// length - 4) and may well have 512 or 1024 preallocated pages at 4, so an
// image that declares its own length exactly as it stands, and not when
// shifted, is never taken for the old layout.
bool isShiftedImage(const unsigned char* p, unsigned int len)
{
    if (len < 10) return false;
    // An image of 1004 bytes must hold 1000 here, whether the mark was put in as extra bytes or
    // stands in the page size.
    if (le16(p + 2) != len - 4) return false;
    unsigned int at4 = le16(p + 4);
    unsigned int fields = le16(p + 6);
    unsigned int keys = p[8];
    if (at4 == 0) return false;
    if (!(at4 % 512 == 0 || fields > 255 || keys > 127 || fields == 0)) return false;
    if (imageSizeMatches(p, len, 0) && !imageSizeMatches(p, len, 2)) return false;
    return true;
}

// A handle that opens a new schema table once to give it its owner name.
class ownerNameSetter : public nstable
{
public:
    explicit ownerNameSetter(nsdatabase* db) : nstable(db) {}

protected:
    void writeRecordData() override {}
    void onReadAfter() override {}
};

// An index outside the range of known character sets gives 0, the value pushBackup treats as not
// set.
unsigned int ansiCharset()
{
    unsigned int cs = mysql::charsetIndex(rtl::ansiCodePage());
    return cs >= 1 && cs <= (unsigned int)mysql::MAX_CHARSET_INDEX ? cs : 0;
}

} // namespace

// Reaches catalogues made or opened from now on; one already open keeps its own copy. A name that
// is empty, too long in engine bytes or too long for the version text is refused and the setting
// stays.
bool dbdef::setSchemaOwnerName(const _TCHAR* name)
{
    if (!name || !name[0]) return false;
    char bytes[64];
    int n = convertForEngine(bytes, sizeof(bytes), name, false);
    if (n <= 0 || n > MAX_OWNER_NAME || rtl::tcslen(name) >= (size_t)VERSION_TEXT_SIZE) return false;
    std::lock_guard<std::mutex> lock(settingMutex());
    ownerSetting() = name;
    return true;
}

_tstring dbdef::schemaOwnerName()
{
    std::lock_guard<std::mutex> lock(settingMutex());
    return ownerSetting();
}

/* ----- lifecycle ----------------------------------------------------------------------- */

dbdef::dbdef(nsdatabase* db, short source, short mode) : nstable(db), m_dimpl(new dbdefImple())
{
    // Only a catalogue without a source lives in memory from the start; for the others doOpen
    // decides.
    m_dimpl->source = source;
    m_dimpl->inMemory = source == SCHEMA_SOURCE_NONE;
    rtl::tcscpy_s(m_dimpl->version, VERSION_TEXT_SIZE, schemaOwnerName().c_str());
    m_keybuf = m_dimpl->keybuf;
    m_keybuflen = SCHEMA_KEY_SIZE;
    setShared();
    setMode((char)mode);
}

dbdef::~dbdef()
{
    // The schema table closes while its buffers still exist.
    closeOnDestruction();
    for (int i = 0; i < SCHEMA_SLOTS; ++i)
    {
        free(m_dimpl->slots[i]);
        m_dimpl->slots[i] = nullptr;
    }
    free(m_dimpl->data);
    free(m_dimpl->relateData);
    // The base destructor still runs after this and must not find pointers into freed memory.
    m_pdata = nullptr;
    m_keybuf = nullptr;
    delete m_dimpl;
    m_dimpl = nullptr;
}

// Null when the database behind the handle is not of the derived class; initReadAfter allows for
// that.
database* dbdef::owner() const { return dynamic_cast<database*>(nsdb()); }
bool dbdef::usesServer() const { return isUseQuillomar(); }
tabledef*& dbdef::slot(int n) { return m_dimpl->slots[n]; }

// The default image goes with its definition, or a later table with the same number would inherit
// it.
void dbdef::freeSlot(int n)
{
    free(m_dimpl->slots[n]);
    m_dimpl->slots[n] = nullptr;
    m_dimpl->images[n].reset();
}

/* ----- accessors ------------------------------------------------------------------------- */

short dbdef::tableCount() const { return m_dimpl->tableCount; }
short dbdef::openMode() const { return m_dimpl->openMode; }
short dbdef::source() const { return m_dimpl->source; }
bool dbdef::isInMemory() const { return m_dimpl->inMemory; }

// The last character of the version text as a digit: 6.417.30 gives 0, and 1 once doOpen has
// stepped it up to 6.417.31. An empty text gives 0.
int dbdef::version() const
{
    size_t n = rtl::tcslen(m_dimpl->version);
    return n ? (int)m_dimpl->version[n - 1] - '0' : 0;
}

void dbdef::setVersion(int v)
{
    size_t n = rtl::tcslen(m_dimpl->version);
    if (n) m_dimpl->version[n - 1] = (_TCHAR)v;
}

void* dbdef::relateData() const { return m_dimpl->relateData; }

// The new block is zeroed and the old one is gone, so pointers from an earlier call end here. A
// size of 0 or less only frees.
void* dbdef::allocRelateData(int size)
{
    free(m_dimpl->relateData);
    m_dimpl->relateData = size > 0 ? calloc((size_t)size, 1) : nullptr;
    return m_dimpl->relateData;
}

void* dbdef::getBufferPtr(unsigned int& size) const
{
    // dataSize keeps its value after doClose has freed the buffer, hence the test of the pointer.
    size = m_dimpl->data ? m_dimpl->dataSize : 0;
    return m_dimpl->data;
}

bool dbdef::testTablePtr(tabledef* td)
{
    if (td) return true;
    m_stat = -21;
    return false;
}

/* ----- lookups ------------------------------------------------------------------------------ */

tabledef* dbdef::tableDefs(int n)
{
    // Definitions are read on first use and then served from their slot. A record that does not
    // exist gives null with status 0; a failed read gives null and leaves its own status, which
    // callers can test.
    if (n < 0 || n > MAX_TABLE_NUMBER) return nullptr;
    if (n == BACKUP_SLOT) return slot(n);
    if (n > m_dimpl->tableCount) return nullptr;
    if (slot(n)) return slot(n);
    // Only the schema table can be read one record at a time; for other sources an empty slot is
    // final.
    if (m_dimpl->source != SCHEMA_SOURCE_TABLE || !isOpen()) return nullptr;
    moveById((short)n);
    if (m_stat == 4)
    {
        m_stat = 0;
        return nullptr;
    }
    if (m_stat) return nullptr;
    // The length passed is that of the record just read, since the buffer is larger and may hold
    // remains of an earlier one.
    return initReadAfter((short)n, (const tabledef*)m_dimpl->data, m_datalen);
}

tabledef** dbdef::tableDefPtr(int n)
{
    if (n < 0 || n > MAX_TABLE_NUMBER) return nullptr;
    // The call is made for its effect: it loads the slot if it can. The slot's address comes back
    // either way, so the pointer in it may be null.
    tableDefs(n);
    return &slot(n);
}

short dbdef::tableNumByName(const _TCHAR* name)
{
    // Names are compared in the schema's code page. The conversion is done once, with the code
    // page of the first definition found, and used for the rest of the search. The scan loads the
    // definitions up to the match.
    if (!name) return -1;
    char text[74] = {};
    bool converted = false;
    for (int i = 1; i <= m_dimpl->tableCount; ++i)
    {
        tabledef* td = tableDefs(i);
        if (!td) continue;
        if (!converted)
        {
            schemaText::fromInterface(td->schemaCodePage, name, text, sizeof(text));
            converted = true;
        }
        // A name with no room for its terminator is refused, as strncmp could match it on its
        // first TABLE_NAME_SIZE bytes alone.
        if (strncmp(td->tableNameText, text, TABLE_NAME_SIZE) == 0 && strlen(text) < (size_t)TABLE_NAME_SIZE)
            return (short)i;
    }
    return -1;
}

short dbdef::fieldNumByName(short table, const _TCHAR* name)
{
    tabledef* td = tableDefs(table);
    return td ? td->fieldNumByName(name) : (short)-1;
}

short dbdef::fieldNumByViewNum(short table, short view)
{
    // View numbers count only for fields marked visible; a hidden field with the same number is
    // passed over.
    tabledef* td = tableDefs(table);
    if (!td) return -1;
    const fielddef* fds = td->fieldDefs();
    for (int i = 0; i < td->fieldCount; ++i)
        if (fds[i].viewNum == view && (fds[i].attrFlags & FD_ATTR_VISIBLE)) return (short)i;
    return -1;
}

short dbdef::findKeynumByFieldNum(short table, short field)
{
    tabledef* td = tableDefs(table);
    return td ? td->findKeynumByFieldNum(field) : (short)-1;
}

// The rows hold the least, greatest and default length, then the decimals. A type without decimals
// has -1, which eDecimals returns as the largest unsigned value, so callers must turn it back to a
// signed one. ft_money gives 1, 10, 6 and 2.
unsigned int dbdef::fieldValidLength(eFieldQuery query, unsigned char type)
{
    struct row
    {
        unsigned int min, max, def;
        int decimals;
    };
    row r = {0, 0, 0, -1};
    switch (type)
    {
    case ft_string: case ft_mychar: r = {1, 255, 1, -1}; break;
    case ft_integer: case ft_uinteger: r = {1, 8, 2, -1}; break;
    case ft_float: case ft_bfloat: r = {4, 8, 4, -1}; break;
    case ft_date: case ft_time: r = {4, 4, 4, -1}; break;
    case ft_decimal: r = {1, 10, 6, 0}; break;
    case ft_money: r = {1, 10, 6, 2}; break;
    case ft_logical: r = {1, 2, 2, -1}; break;
    case ft_numeric: case ft_numericsa: r = {1, 15, 6, 0}; break;
    case ft_numericsts: r = {2, 15, 6, 0}; break;
    case ft_lstring: case ft_zstring: case ft_wstring: case ft_mywchar: r = {2, 255, 2, -1}; break;
    case ft_note: r = {2, 32761, 2, -1}; break;
    case ft_lvar: r = {5, 32761, 5, -1}; break;
    case ft_autoinc: case ft_autoIncUnsigned: r = {2, 8, 4, -1}; break;
    case ft_bit: case ft_set: r = {1, 8, 1, -1}; break;
    case ft_currency: case ft_timestamp: r = {8, 8, 8, -1}; break;
    case ft_wzstring: r = {3, 255, 2, -1}; break;
    case ft_myvarchar: case ft_myvarbinary: r = {1, 65535, 2, -1}; break;
    case ft_mywvarchar: case ft_mywvarbinary: r = {1, 65535, 3, -1}; break;
    case ft_mydate: r = {3, 3, 3, -1}; break;
    case ft_mytime: r = {3, 6, 4, -1}; break;
    case ft_mydatetime: r = {5, 8, 5, -1}; break;
    case ft_mytimestamp: r = {4, 7, 7, -1}; break;
    case ft_mytext: case ft_myblob: r = {9, 12, 9, -1}; break;
    case ft_myfixedbinary: r = {3, 60000, 1024, -1}; break;
    case ft_enum: r = {1, 2, 1, -1}; break;
    case ft_myyear: r = {1, 1, 1, -1}; break;
    case ft_mygeometry: case ft_myjson: r = {12, 12, 12, -1}; break;
    case ft_mydecimal: r = {1, 32, 5, 0}; break;
    default: break;
    }
    switch (query)
    {
    case eMinlen: return r.min;
    case eMaxlen: return r.max;
    case eDefaultlen: return r.def;
    case eDecimals: return (unsigned int)r.decimals;
    }
    return 0;
}

bool dbdef::validLen(unsigned char type, unsigned int len)
{
    unsigned int max = fieldValidLength(eMaxlen, type);
    // A type without a length rule is not checked here.
    if (max == 0) return true;
    // The range alone is too wide for types with fixed sizes: an integer of 5 bytes lies within 1
    // to 8 but is refused by the switch.
    if (len < fieldValidLength(eMinlen, type) || len > max) return false;
    switch (type)
    {
    case ft_integer:
    case ft_uinteger: return len == 1 || len == 2 || len == 3 || len == 4 || len == 8;
    case ft_autoinc:
    case ft_autoIncUnsigned: return len == 2 || len == 3 || len == 4 || len == 8;
    case ft_float:
    case ft_bfloat: return len == 4 || len == 8;
    default: return true;
    }
}

// False for the types that cannot form a key segment, for which validateTableDef answers -26.
bool dbdef::isPassKey(unsigned char type)
{
    return type != ft_note && type != ft_lvar && type != ft_bit && type != ft_myfixedbinary;
}

/* ----- reading definitions -------------------------------------------------------------------- */

void dbdef::moveById(short id)
{
    // doClose frees the buffer, so it may have to be made again. If that fails, m_stat is already
    // -8.
    if (!m_dimpl->data)
    {
        allocDatabuffer();
        if (!m_dimpl->data) return;
    }
    // Pointer and size are set afresh each time, since other calls repoint them. A successful seek
    // brings the record into m_dimpl->data and puts the position on it, which update and del
    // depend on.
    m_pdata = m_dimpl->data;
    m_buflen = m_dimpl->dataSize;
    setKeyNumber(m_dimpl->keybuf, id);
    m_keynum = 0;
    seek();
}

tabledef* dbdef::initReadAfter(short n, const tabledef* image, unsigned int len)
{
    // Turns a stored image into a definition block of the current layout and puts it into slot n.
    // A block already in the slot is not freed: synchronizeSeverSchema still needs it.
    if (n < 0 || n > MAX_TABLE_NUMBER || !image)
    {
        m_stat = -21;
        return nullptr;
    }
    const unsigned char* src = (const unsigned char*)image;
    std::vector<unsigned char> unshifted;
    if (usesServer() && isShiftedImage(src, len))
    {
        // Keeps the two bytes of the id and leaves out the two of the length mark, so 1004 bytes
        // become 1002.
        unshifted.assign(src, src + 2);
        unshifted.insert(unshifted.end(), src + 4, src + len);
        src = unshifted.data();
        len -= 2;
    }

    // Copied into zeroed memory so that an image shorter than a header reads as zeros instead of
    // running past its end.
    unsigned char header[TABLEDEF_SIZE] = {};
    memcpy(header, src, std::min<unsigned int>(len, TABLEDEF_SIZE));
    const tabledef& h = *(const tabledef*)header;
    const unsigned int fields = h.fieldCount;
    const unsigned int keys = h.keyCount;
    // Sized for current field entries even when the image has old ones, because they are converted
    // below.
    const unsigned int size = TABLEDEF_SIZE + FIELDDEF_SIZE * fields + KEYDEF_SIZE * keys;

    // Zeroed, so entries that a cut image lacks read as zeros; the spare bytes cover the one byte
    // more than size that the copy may take.
    unsigned char* block = (unsigned char*)calloc(size + 11, 1);
    if (!block)
    {
        m_stat = -8;
        return nullptr;
    }
    if (h.formatFlag == 1)
        memcpy(block, src, std::min(len, size + 1));
    else
    {
        memcpy(block, header, TABLEDEF_SIZE);
        for (unsigned int i = 0; i < fields; ++i)
        {
            size_t from = TABLEDEF_SIZE + (size_t)FIELDDEF_OLD_SIZE * i;
            // A cut image ends the loop, and the fields left keep their zeros.
            if (from + FIELDDEF_OLD_SIZE > len) break;
            convertOldFieldLayout(*(const fielddefOld*)(src + from),
                                  *(fielddef*)(block + TABLEDEF_SIZE + FIELDDEF_SIZE * i));
        }
        // In the image the keys start after old-size fields, in the block after current ones, so
        // they are copied on their own.
        size_t keysFrom = TABLEDEF_SIZE + (size_t)FIELDDEF_OLD_SIZE * fields;
        if (keysFrom < len)
            memcpy(block + TABLEDEF_SIZE + FIELDDEF_SIZE * fields, src + keysFrom,
                   std::min<size_t>(KEYDEF_SIZE * keys, len - keysFrom));
        ((tabledef*)block)->formatFlag = 1;
    }

    tabledef* td = (tabledef*)block;
    slot(n) = td;
    // The block has a new address, so its inner pointers are set before its fields and keys are
    // read.
    td->setFielddefsPtr();
    td->setKeydefsPtr();
    database* db = owner();
    td->autoIncSpace = db ? (uint32_t)db->defaultAutoIncSpace() : 0;
    td->convertToUtf8Schema();
    // A stored image may have been written while tables used it; no table
    // of this process uses it yet.
    td->inUse = 0;
    td->calcReclordlen(false);
    // The slot number wins over the id in the image; addSchemaImage gives images numbers of its
    // own.
    td->id = (uint16_t)n;
    if (td->fieldCount && td->fieldDefs()[td->fieldCount - 1].type == ft_myfixedbinary)
        td->optionFlags |= TD_OPT_FIXEDBINARY;
    else
        td->optionFlags &= (uint16_t)~TD_OPT_FIXEDBINARY;
    // A handle stored with the image means nothing here: default images live in this catalogue's
    // memory only.
    td->defaultImage = 0;
    // Without the server, pages have 512 to 4096 bytes in steps of 512; a length mark such as 996
    // becomes 2048. With the server the field may hold that mark and is left alone.
    if (!usesServer() && (td->pageSize < 512 || td->pageSize > 4096 || td->pageSize % 512))
        td->pageSize = 2048;
    return td;
}

/* ----- validation ---------------------------------------------------------------------------- */

short dbdef::validateTableDef(short n)
{
    // Besides checking, this rebuilds option and padding flags from the fields, and stops at the
    // first fault with its status both returned and in m_stat. A failed check can therefore leave
    // the flags partly rebuilt.
    m_stat = 0;
    tabledef* td = tableDefs(n);
    if (!td)
    {
        if (m_stat == 0) m_stat = -21;
        return m_stat;
    }
    td->optionFlags &= (uint16_t) ~(TD_OPT_VARFORMAT | TD_OPT_BLOB);

    fielddef* fds = td->fieldDefs();
    const int count = td->fieldCount;
    for (int i = 0; i < count; ++i)
    {
        fielddef& fd = fds[i];
        for (int j = 0; j < i; ++j)
            if (strncmp(fds[j].nameText, fd.nameText, FIELD_NAME_SIZE) == 0) return m_stat = -20;

        // ft_mychar is limited in characters, not bytes, since a character may take several bytes.
        unsigned int len = fd.type == ft_mychar ? fd.charNum() : fd.len;
        fd.setChanged(false);
        if (!validLen(fd.type, len)) return m_stat = -25;
        if (!fd.isValidCharNum()) return m_stat = -25;
        // The length of these two can vary from record to record, so they are accepted only as the
        // last field.
        if ((fd.type == ft_note || fd.type == ft_lvar) && i != count - 1) return m_stat = -27;
        // A file with variable records needs a last field that can take up the varying part.
        if ((td->fileFlags & TD_FILE_VARLEN) && i == count - 1 &&
            fd.type != ft_myvarbinary && fd.type != ft_mywvarbinary && fd.type != ft_note &&
            fd.type != ft_lvar)
            return m_stat = -30;
        // The range test depends on the type numbers from ft_myvarchar to ft_mywvarbinary standing
        // for variable types without a gap.
        if ((fd.type >= ft_myvarchar && fd.type <= ft_mywvarbinary) || fd.type == ft_myfixedbinary)
            td->optionFlags |= TD_OPT_VARFORMAT;
        if (fd.type == ft_mytext || fd.type == ft_myblob || fd.type == ft_mygeometry ||
            fd.type == ft_myjson)
            td->optionFlags |= TD_OPT_BLOB;
        if (fd.type == ft_myfixedbinary) td->optionFlags |= TD_OPT_FIXEDBINARY;
        if (fd.type == ft_mychar || fd.type == ft_mywchar) fd.padCharOptions |= FD_PAD_USE;
        if (fd.decimals && (fd.type == ft_mytime || fd.type == ft_mydatetime || fd.type == ft_mytimestamp))
        {
            // Each byte beyond the base length stores two digits of the fraction: a ft_mytime of 6
            // bytes gives 2 * 6 - 6 = 6, so 6 or 5 decimals pass. An odd last digit takes a whole
            // byte too.
            int f = fd.type == ft_mytimestamp ? 2 * fd.len - 8
                    : fd.type == ft_mytime  ? 2 * fd.len - 6
                                            : 2 * fd.len - 10;
            if (fd.decimals != f && fd.decimals != f - 1) return m_stat = -25;
        }
    }
    const keydef* kds = td->keyDefs();
    for (int k = 0; k < td->keyCount; ++k)
    {
        int segs = std::min<int>(kds[k].segCount, MAX_KEY_SEGMENTS);
        for (int j = 0; j < segs; ++j)
        {
            int f = kds[k].segments[j].fieldNum;
            if (f < count && !isPassKey(fds[f].type)) return m_stat = -26;
        }
    }
    // This loads the other definitions too, so the first check of a large schema may read many
    // records.
    for (int i = 1; i <= m_dimpl->tableCount; ++i)
    {
        if (i == n) continue;
        tabledef* other = tableDefs(i);
        if (!other) continue;
        if (strncmp(other->tableNameText, td->tableNameText, TABLE_NAME_SIZE) == 0)
            return m_stat = 5;
    }
    // The loads above may have left a status of their own; the definition itself has passed.
    m_stat = 0;
    // Open tables depend on the record length, so it stays while the definition is in use.
    if (!td->inUse) td->calcReclordlen(false);
    return 0;
}

/* ----- writing definitions ------------------------------------------------------------------- */

void dbdef::writeDefinition(tabledef* td)
{
    // The caller must have put the position on the record, as moveById does, because update
    // rewrites the current one. The buffers are borrowed and handed back, so that later reads do
    // not land in the definition.
    void* data = m_pdata;
    unsigned int buflen = m_buflen;
    td->formatFlag = 1;
    td->setFielddefsPtr();
    td->setKeydefsPtr();
    // For the server the page size holds the length less 4, the mark isShiftedImage looks for: 996
    // for 1000 bytes. The definition in memory keeps this value.
    if (usesServer()) td->pageSize = (uint16_t)(td->size() - 4);
    m_pdata = td;
    m_buflen = td->size();
    m_datalen = m_buflen;
    m_keynum = 0;
    update(changeCurrent);
    m_pdata = data;
    m_buflen = buflen;
}

void dbdef::insertHeader(tabledef* td)
{
    // Stores the header alone; fields and keys follow with the next updateTableDef.
    void* data = m_pdata;
    unsigned int buflen = m_buflen;
    setKeyNumber(m_dimpl->keybuf, (short)td->id);
    m_pdata = td;
    m_buflen = TABLEDEF_SIZE;
    m_datalen = TABLEDEF_SIZE;
    m_keynum = 0;
    insert();
    m_pdata = data;
    m_buflen = buflen;
}

void dbdef::updateTableDef(short n, bool ddfCompat)
{
    // Nothing is written for a faulty definition, but the edit in memory stays, and m_stat tells
    // why.
    if (validateTableDef(n)) return;
    tabledef* td = slot(n);
    // Without a source there is nothing to write and that is success. A schema table opened with
    // mode -2 stays in memory too, but there the write fails with 46.
    if (m_dimpl->inMemory)
    {
        m_stat = m_dimpl->source == SCHEMA_SOURCE_NONE ? 0 : 46;
        return;
    }
    if (m_dimpl->source == SCHEMA_SOURCE_DDF)
    {
        saveDDF(n, 3, ddfCompat);
        return;
    }
    // Puts the position on the stored record. It reads into the shared buffer and leaves the
    // edited definition in the slot untouched.
    moveById(n);
    if (m_stat) return;
    writeDefinition(td);
    if (m_stat == 0)
    {
        // The image belongs to the former definition. With the handle at 0, the next server open
        // in null mode asks for a new one.
        m_dimpl->images[n].reset();
        td->defaultImage = 0;
    }
}

void dbdef::insertTable(tabledef* td)
{
    // Works on a copy, so td stays the caller's. Fields and keys are not taken over: the header is
    // copied and the rest starts as zeros.
    if (!td)
    {
        m_stat = -21;
        return;
    }
    if (td->id > MAX_TABLE_NUMBER)
    {
        m_stat = -10;
        return;
    }
    m_stat = 0;
    if (tableDefs(td->id))
    {
        m_stat = 5;
        return;
    }
    for (int i = 1; i <= m_dimpl->tableCount; ++i)
    {
        tabledef* other = tableDefs(i);
        if (other && strncmp(other->tableNameText, td->tableNameText, TABLE_NAME_SIZE) == 0)
        {
            m_stat = 5;
            return;
        }
    }
    if (td->fieldCount > MAX_FIELDS)
    {
        m_stat = -23;
        return;
    }
    const int n = td->id;
    size_t blockSize = std::max<size_t>(65535, td->size());
    tabledef* block = (tabledef*)calloc(blockSize, 1);
    if (!block)
    {
        m_stat = -8;
        return;
    }
    memcpy((void*)block, td, TABLEDEF_SIZE);
    if (m_dimpl->source == SCHEMA_SOURCE_DDF && block->ddfFileId == 0)
        block->ddfFileId = getDDFNewTableIndex();
    block->defaultImage = 0;
    block->setFielddefsPtr();
    block->setKeydefsPtr();
    // The slot is filled before the store is written, because saveDDF gets only the number; a
    // failed write empties it again.
    slot(n) = block;
    if (!m_dimpl->inMemory)
    {
        td->formatFlag = 1;
        block->formatFlag = 1;
        if (m_dimpl->source == SCHEMA_SOURCE_DDF)
            saveDDF((short)n, 2, false);
        else
            insertHeader(block);
        if (m_stat)
        {
            freeSlot(n);
            return;
        }
    }
    m_stat = 0;
    // tableCount is the highest number given, not a count: adding table 7 to tables 1 to 3 makes
    // it 7, and 4 to 6 read as gaps.
    if (m_dimpl->tableCount < n) m_dimpl->tableCount = (short)n;
}

void dbdef::deleteTable(short n)
{
    tabledef* td = tableDefs(n);
    if (!td || n == BACKUP_SLOT)
    {
        m_stat = -21;
        return;
    }
    m_stat = 0;
    if (!m_dimpl->inMemory)
    {
        if (m_dimpl->source == SCHEMA_SOURCE_DDF)
            saveDDF(n, 4, false);
        else
        {
            // del removes the current record, so the seek has to succeed first.
            moveById(n);
            if (m_stat == 0) del(false);
        }
    }
    // The definition goes only once the store has dropped it. tableCount stays, and the number
    // becomes a gap.
    if (m_stat == 0) freeSlot(n);
}

void dbdef::renumberTable(short from, short to)
{
    if (to < 0 || to > MAX_TABLE_NUMBER)
    {
        m_stat = -10;
        return;
    }
    tabledef* td = tableDefs(from);
    if (!td || from == BACKUP_SLOT)
    {
        m_stat = -21;
        return;
    }
    if (tableDefs(to))
    {
        m_stat = 5;
        return;
    }
    m_stat = 0;
    // The stored record is found under the old number and rewritten with the new one inside; if
    // that fails, the old id comes back and the slots have not moved.
    td->id = (uint16_t)to;
    if (!m_dimpl->inMemory && m_dimpl->source == SCHEMA_SOURCE_TABLE)
    {
        moveById(from);
        if (m_stat == 0) writeDefinition(td);
        if (m_stat)
        {
            td->id = (uint16_t)from;
            return;
        }
    }
    // The block changes slots without being copied, so pointers to the definition hold, but a slot
    // address from tableDefPtr does not follow it.
    slot(to) = td;
    slot(from) = nullptr;
    m_dimpl->images[to] = std::move(m_dimpl->images[from]);
    if (m_dimpl->tableCount < to) m_dimpl->tableCount = to;
}

/* ----- fields and keys ------------------------------------------------------------------------ */

void dbdef::renumberFieldNum(short table, short index, int op)
{
    // After an insert at 2, a segment on field 2 moves to 3 and one on field 1 stays. After a
    // removal at 2, a segment on field 3 moves to 2.
    tabledef* td = slot(table);
    keydef* kds = td->keyDefs();
    for (int k = 0; k < td->keyCount; ++k)
    {
        int segs = std::min<int>(kds[k].segCount, MAX_KEY_SEGMENTS);
        for (int j = 0; j < segs; ++j)
        {
            uint8_t& f = kds[k].segments[j].fieldNum;
            if (op > 0 && f >= index) ++f;
            else if (op < 0 && f > index) --f;
        }
    }
}

bool dbdef::isUsedField(short table, short field)
{
    tabledef* td = slot(table);
    const keydef* kds = td->keyDefs();
    for (int k = 0; k < td->keyCount; ++k)
    {
        int segs = std::min<int>(kds[k].segCount, MAX_KEY_SEGMENTS);
        for (int j = 0; j < segs; ++j)
            if (kds[k].segments[j].fieldNum == field) return true;
    }
    return false;
}

bool dbdef::resizeAt(short table, bool keyOnly)
{
    // Makes room for one more entry. realloc may move the block, so pointers taken before the call
    // are void and callers fetch the slot again.
    tabledef* td = tableDefs(table);
    if (!td)
    {
        m_stat = -21;
        return false;
    }
    // This refusal sets no status. A new key is allowed while tables are open because it adds no
    // field to the record.
    if (td->inUse && !keyOnly) return false;
    tabledef* grown = (tabledef*)realloc(td, td->size() + (keyOnly ? KEYDEF_SIZE : FIELDDEF_SIZE));
    if (!grown)
    {
        m_stat = -8;
        return false;
    }
    slot(table) = grown;
    grown->setFielddefsPtr();
    grown->setKeydefsPtr();
    return true;
}

fielddef* dbdef::rawInsertField(short table, short index)
{
    tabledef* td = slot(table);
    const unsigned int size = td->size();
    if (index < 0) index = 0;
    if (index > td->fieldCount) index = (short)td->fieldCount;
    if (!resizeAt(table, false)) return nullptr;
    td = slot(table);
    char* base = (char*)td;
    size_t at = TABLEDEF_SIZE + (size_t)FIELDDEF_SIZE * index;
    // Moves the later fields and the keys behind them. With 3 fields and 2 keys, an insert at 1
    // moves 2 field entries and both keys.
    memmove(base + at + FIELDDEF_SIZE, base + at, size - at);
    ++td->fieldCount;
    renumberFieldNum(table, index, 1);
    fielddef* fd = td->fieldDefs() + index;
    // The place may still hold the entry that was moved up, so it is cleared before the defaults
    // go in.
    memset((void*)fd, 0, sizeof(fielddef));
    fd->charsetIdx = td->charsetIdx;
    fd->setSchemaCodePage(td->schemaCodePage);
    fd->padCharOptions = 5;
    td->setFielddefsPtr();
    td->setKeydefsPtr();
    m_stat = 0;
    return fd;
}

fielddef* dbdef::insertField(short table, short index)
{
    // The new field is only in memory and has no name or type yet. It reaches the store when
    // updateTableDef is called after the caller has filled it in.
    tabledef* td = tableDefs(table);
    if (!td || table == BACKUP_SLOT)
    {
        m_stat = -21;
        return nullptr;
    }
    if (td->inUse) return nullptr;
    return rawInsertField(table, index);
}

keydef* dbdef::rawInsertKey(short table, short index)
{
    tabledef* td = slot(table);
    const unsigned int size = td->size();
    if (index < 0) index = 0;
    if (index > td->keyCount) index = td->keyCount;
    if (!resizeAt(table, true)) return nullptr;
    td = slot(table);
    char* base = (char*)td;
    // Keys lie behind the fields, so the offset passes over the whole field array first.
    size_t at = TABLEDEF_SIZE + (size_t)FIELDDEF_SIZE * td->fieldCount + (size_t)KEYDEF_SIZE * index;
    memmove(base + at + KEYDEF_SIZE, base + at, size - at);
    ++td->keyCount;
    keydef* kd = td->keyDefs() + index;
    memset((void*)kd, 0, sizeof(keydef));
    td->setKeydefsPtr();
    m_stat = 0;
    return kd;
}

keydef* dbdef::insertKey(short table, short index)
{
    tabledef* td = tableDefs(table);
    if (!td || table == BACKUP_SLOT)
    {
        m_stat = -21;
        return nullptr;
    }
    // Clamped here as well as in the raw insert, because the index is used again for the pointer
    // returned.
    if (index < 0) index = 0;
    if (index > td->keyCount) index = td->keyCount;
    if (!rawInsertKey(table, index)) return nullptr;
    td = slot(table);
    // A stored schema table gets the still blank key at once. The status of that write is left in
    // m_stat, and the key is returned either way.
    if (m_dimpl->inMemory || m_dimpl->source == SCHEMA_SOURCE_DDF)
        td->calcReclordlen(false);
    else
        updateTableDef(table, true);
    return slot(table)->keyDefs() + index;
}

void dbdef::rawRemoveField(tabledef* td, short index)
{
    // The field must not be part of a key: a segment on it would keep its number and then mean the
    // field that moves into its place. deleteField checks this first.
    keydef* kds = td->keyDefs();
    for (int k = 0; k < td->keyCount; ++k)
    {
        int segs = std::min<int>(kds[k].segCount, MAX_KEY_SEGMENTS);
        for (int j = 0; j < segs; ++j)
            if (kds[k].segments[j].fieldNum > index) --kds[k].segments[j].fieldNum;
    }
    char* base = (char*)td;
    // Taken before the count drops, or the move would leave out the last bytes of the block.
    const unsigned int size = td->size();
    size_t at = TABLEDEF_SIZE + (size_t)FIELDDEF_SIZE * index;
    memmove(base + at, base + at + FIELDDEF_SIZE, size - at - FIELDDEF_SIZE);
    --td->fieldCount;
    td->setFielddefsPtr();
    td->setKeydefsPtr();
}

void dbdef::deleteField(short table, short index)
{
    tabledef* td = tableDefs(table);
    if (!td || table == BACKUP_SLOT || index < 0 || index >= td->fieldCount)
    {
        m_stat = -21;
        return;
    }
    if (isUsedField(table, index))
    {
        m_stat = -9;
        return;
    }
    rawRemoveField(td, index);
    updateTableDef(table, true);
}

void dbdef::deleteKey(short table, short index)
{
    tabledef* td = tableDefs(table);
    if (!td || table == BACKUP_SLOT || index < 0 || index >= td->keyCount)
    {
        m_stat = -21;
        return;
    }
    char* base = (char*)td;
    const unsigned int size = td->size();
    size_t at = TABLEDEF_SIZE + (size_t)FIELDDEF_SIZE * td->fieldCount + (size_t)KEYDEF_SIZE * index;
    // Moves only the keys behind it. The block is not made smaller; the tail is just no longer
    // counted in its size.
    memmove(base + at, base + at + KEYDEF_SIZE, size - at - KEYDEF_SIZE);
    --td->keyCount;
    uint8_t* nums[] = {&td->primaryKeyNum, &td->parentKeyNum, &td->replicaKeyNum};
    for (uint8_t* k : nums)
        if (*k == index || *k >= td->keyCount) *k = 255;
    updateTableDef(table, true);
}

/* ----- the backup slot ------------------------------------------------------------------------ */

void dbdef::pushBackup(short n)
{
    tabledef* td = n >= 0 && n < BACKUP_SLOT ? tableDefs(n) : nullptr;
    if (!td)
    {
        m_stat = -21;
        return;
    }
    const unsigned int acs = ansiCharset();
    // Missing character sets are filled in on the live definition too, so that compAsBackup finds
    // no difference caused by the backup itself.
    if (td->charsetIdx == 0) td->charsetIdx = (uint8_t)acs;
    fielddef* fds = td->fieldDefs();
    for (int i = 0; i < td->fieldCount; ++i)
        if (fds[i].charsetIdx == 0)
            fds[i].charsetIdx = (uint8_t)(fds[i].isWideCharType() ? mysql::CHARSET_UTF16LE : acs);
    const unsigned int size = td->size();
    tabledef* copy = (tabledef*)malloc(size);
    if (!copy)
    {
        m_stat = -8;
        return;
    }
    memcpy((void*)copy, td, size);
    copy->inUse = 0;
    copy->setFielddefsPtr();
    copy->setKeydefsPtr();
    // The former backup is dropped only after the new copy exists, so it survives a lack of
    // memory.
    freeSlot(BACKUP_SLOT);
    slot(BACKUP_SLOT) = copy;
    m_stat = 0;
}

void dbdef::popBackup(short n)
{
    // Without a backup or a table it returns with nothing changed in the slots. The backup stays
    // in its own slot and can be brought back again.
    tabledef* bk = slot(BACKUP_SLOT);
    tabledef* td = n >= 0 && n < BACKUP_SLOT ? tableDefs(n) : nullptr;
    if (!bk || !td) return;
    const unsigned int size = bk->size();
    tabledef* copy = (tabledef*)malloc(size);
    if (!copy)
    {
        m_stat = -8;
        return;
    }
    memcpy((void*)copy, bk, size);
    // The slot keeps what belongs to the live definition: its number, the
    // count of the tables that use it and its default image.
    copy->id = (uint16_t)n;
    copy->inUse = td->inUse;
    copy->defaultImage = td->defaultImage;
    copy->setFielddefsPtr();
    copy->setKeydefsPtr();
    // Pointers to the old block end here; the slot holds the new one before updateTableDef checks
    // and stores it.
    free(td);
    slot(n) = copy;
    updateTableDef(n, true);
}

bool dbdef::compAsBackup(short n)
{
    // True means different. A missing backup or definition counts as different, a number beyond
    // the last table does not.
    if (n > m_dimpl->tableCount) return false;
    tabledef* bk = slot(BACKUP_SLOT);
    if (!bk) return true;
    tabledef* td = tableDefs(n);
    if (!td) return true;
    if (td->size() != bk->size() || !(*td == *bk)) return true;
    const fielddef* a = td->fieldDefs();
    const fielddef* b = bk->fieldDefs();
    for (int i = 0; i < td->fieldCount; ++i)
        if (!(a[i] == b[i])) return true;
    const keydef* ka = td->keyDefs();
    const keydef* kb = bk->keyDefs();
    for (int k = 0; k < td->keyCount; ++k)
        if (!(ka[k] == kb[k])) return true;
    return false;
}

/* ----- default images and schema images ------------------------------------------------------- */

bool dbdef::setDefaultImage(short n, const unsigned char* image, unsigned short len)
{
    // Works only on a definition already in its slot; nothing is read for it. Without an image or
    // a length it just removes the old one and reports success.
    if (n < 0 || n > MAX_TABLE_NUMBER || !slot(n)) return false;
    tabledef* td = slot(n);
    m_dimpl->images[n].reset();
    td->defaultImage = 0;
    if (image && len)
    {
        std::unique_ptr<defaultImageHolder> holder;
        try
        {
            holder.reset(new defaultImageHolder());
            holder->bytes.assign(image, image + len);
            // The handle is made for the address of these bytes. They belong to the holder, so
            // moving the holder into images leaves the address as it is.
            td->defaultImage = holder->handles.add(holder->bytes.data());
        }
        catch (...)
        {
            td->defaultImage = 0;
            return false;
        }
        m_dimpl->images[n] = std::move(holder);
    }
    return true;
}

VREL_HOT const unsigned char* dbdef::defaultImage(short n, unsigned short* len) const
{
    // The pointer stays good until the image is replaced or dropped. An image came in with a
    // 16-bit length, so the cast loses nothing.
    const defaultImageHolder* h =
        n >= 0 && n <= MAX_TABLE_NUMBER ? m_dimpl->images[n].get() : nullptr;
    if (len) *len = h ? (unsigned short)h->bytes.size() : 0;
    return h ? h->bytes.data() : nullptr;
}

bool dbdef::addSchemaImage(const tabledef* image, unsigned short len, short& n)
{
    if (m_dimpl->tableCount >= MAX_TABLE_NUMBER)
    {
        m_stat = -10;
        return false;
    }
    n = (short)(m_dimpl->tableCount + 1);
    m_dimpl->tableCount = n;
    return initReadAfter(n, image, len) != nullptr;
}

/* ----- file specifications --------------------------------------------------------------------- */

unsigned int dbdef::fileSpecSize(short n)
{
    tabledef* td = tableDefs(n);
    // This many bytes must be ready for getFileSpec, which is given no buffer size.
    return td ? fileSpecSizeOf(*td) : 0;
}

void dbdef::getFileSpec(fileSpec* spec, short n)
{
    tabledef* td = tableDefs(n);
    if (!td)
    {
        m_stat = -21;
        return;
    }
    writeFileSpec(*td, spec);
    m_stat = 0;
}

void dbdef::schemaTableSpec(fileSpec* spec)
{
    // The whole buffer is cleared, not just the structure, so the caller must supply
    // FIXED_FILE_SPEC_BUFFER bytes.
    memset(spec, 0, FIXED_FILE_SPEC_BUFFER);
    spec->recLen = TABLEDEF_SIZE;
    spec->pageSize = 4096;
    spec->indexCount = 1;
    spec->fileFlag = TD_FILE_VARLEN;
    spec->preAlloc = 10;
    // Positions count from 1, so this is the id in the first two bytes, the key setKeyNumber
    // writes.
    spec->keySpecs[0].keyPos = 1;
    spec->keySpecs[0].keyLen = 2;
    spec->keySpecs[0].keyFlags = 0x102;
    spec->keySpecs[0].keyType = ft_integer;
}

/* ----- the server's definition ------------------------------------------------------------------- */

void dbdef::synchronizeSeverSchema(short n)
{
    // Fetches the server's definition of the table and puts it in place of the local one, after
    // synchronize has worked on both. Pointers to the old definition are void after that.
    if (!usesServer())
    {
        m_stat = 41;
        return;
    }
    tabledef* local = n >= 0 && n < BACKUP_SLOT ? tableDefs(n) : nullptr;
    if (!local)
    {
        m_stat = -21;
        return;
    }
    if (!m_dimpl->data)
    {
        allocDatabuffer();
        if (!m_dimpl->data) return;
    }
    _tstring name = _T("vrel://srv/db?dbfile=");
    name += local->fileName();
    char key[MAX_URI_LEN];
    int len = convertForEngine(key, sizeof(key), name.c_str(), true);
    if (len < 0)
    {
        m_stat = STATUS_INVALID_NAME;
        return;
    }
    // key is a local array, so the members that point at it have to be put back before the method
    // ends, whatever the call answers.
    void* keybuf = m_keybuf;
    unsigned short keylen = m_keylen;
    char keynum = m_keynum;
    m_keybuf = key;
    m_keylen = (unsigned short)(len + 1);
    m_keynum = 0;
    m_pdata = m_dimpl->data;
    m_buflen = m_dimpl->dataSize;
    m_datalen = m_buflen;
    // The buffer carries the table number to the server and brings the definition back.
    setKeyNumber((unsigned char*)m_dimpl->data, n);
    vrel(98);
    m_keybuf = keybuf;
    m_keylen = keylen;
    m_keynum = keynum;
    if (m_stat || m_datalen == 0) return;

    ((tabledef*)m_dimpl->data)->mysqlNullMode = local->mysqlNullMode;
    // The old block is still alive after this, because initReadAfter does not free it, and
    // synchronize needs both.
    tabledef* fresh = initReadAfter(n, (const tabledef*)m_dimpl->data, m_datalen);
    if (!fresh)
    {
        slot(n) = local;
        return;
    }
    m_stat = (short)fresh->synchronize(local);
    free(local);
}

/* ----- opening and closing ------------------------------------------------------------------------- */

void dbdef::allocDatabuffer()
{
    if (m_dimpl->data) return;
    const unsigned int size = usesServer() ? SCHEMA_BUFFER_SERVER : SCHEMA_BUFFER_LOCAL;
    m_dimpl->data = calloc(size, 1);
    if (!m_dimpl->data)
    {
        m_stat = -8;
        return;
    }
    m_dimpl->dataSize = size;
    m_pdata = m_dimpl->data;
    m_buflen = size;
}

void dbdef::doOpen(const _TCHAR* uri, char mode, const _TCHAR* ownerName)
{
    // Stays true until the open has gone through, so updateTableDef does not write to a schema
    // table that failed to open.
    m_dimpl->inMemory = true;
    if (m_dimpl->source == SCHEMA_SOURCE_DDF)
    {
        openDdf(ddfDirectory(uri).c_str(), mode, ownerName);
        if (mode != -2) m_dimpl->inMemory = false;
        return;
    }
    // The owner name passed in is not used for the schema table: the setting gives it.
    rtl::tcscpy_s(m_dimpl->version, VERSION_TEXT_SIZE, schemaOwnerName().c_str());
    nstable::doOpen(uri, mode, m_dimpl->version);
    // A schema table of a later version carries a higher last digit.
    const size_t last = rtl::tcslen(m_dimpl->version) - 1;
    // Status 51 refuses the owner name. From 6.417.30 the last digit goes up to 9 at most, ten
    // opens in all, and the one that fits stays as the version. A name that does not end in a
    // digit is tried once.
    while (m_stat == 51 && m_dimpl->version[last] >= '0' && m_dimpl->version[last] < '9')
    {
        ++m_dimpl->version[last];
        nstable::doOpen(uri, mode, m_dimpl->version);
    }
    if (m_stat) return;

    allocDatabuffer();
    if (m_stat) return;
    m_pdata = m_dimpl->data;
    m_buflen = m_dimpl->dataSize;
    m_datalen = m_buflen;
    m_keylen = SCHEMA_KEY_SIZE;
    m_keynum = 0;
    // The answer begins with the highest table number, which becomes tableCount after a cut to
    // MAX_TABLE_NUMBER. Status 9 means a schema without records and is no failure.
    vrel(13);
    if (m_stat == 0)
        m_dimpl->tableCount =
            (short)std::min<int>(le16((const unsigned char*)m_dimpl->data), MAX_TABLE_NUMBER);
    else if (m_stat == 9)
        m_stat = 0;
    if (m_stat) return;
    if (mode != -2) m_dimpl->inMemory = false;
    m_dimpl->openMode = mode;
}

void dbdef::doClose()
{
    nsdatabase* db = nsdb();
    // Definitions already read keep their slots and can still be looked up after the close; only
    // the read buffer goes.
    if (isOpen() && db && db->btrvFunc()) nstable::doClose();
    free(m_dimpl->data);
    m_dimpl->data = nullptr;
    m_pdata = nullptr;
    m_buflen = 0;
    m_dimpl->openMode = 1;
}

void dbdef::reopen(char mode)
{
    // Copied first, because the URI belongs to the handle that is closed next.
    _tstring u = uri();
    doClose();
    doOpen(u.c_str(), mode, nullptr);
}

void dbdef::create(const _TCHAR* uri)
{
    if (m_dimpl->source == SCHEMA_SOURCE_DDF)
    {
        createDDF(uri);
        return;
    }
    nsdatabase* db = nsdb();
    if (!db)
    {
        m_stat = -16;
        return;
    }
    unsigned char spec[FIXED_FILE_SPEC_BUFFER];
    schemaTableSpec((fileSpec*)spec);
    // A schema table that exists already stays as it is, with the tables
    // it describes.
    db->createTable((fileSpec*)spec, FIXED_FILE_SPEC_LEN, uri, CREATE_FROM_SPEC_KEEP_EXISTING);
    // Saved before the owner name is set: that step works through another handle, and its outcome
    // is not reported.
    const short st = db->stat();
    if (st == 0)
    {
        ownerNameSetter* t = new ownerNameSetter(db);
        t->open(uri, 0, nullptr);
        if (t->stat() == 0) t->setOwnerName(schemaOwnerName().c_str(), 0);
        t->release();
    }
    m_stat = st;
}

void dbdef::drop()
{
    nsdatabase* db = nsdb();
    if (!db)
    {
        m_stat = -16;
        return;
    }
    _tstring u = uri();
    // The qualified call goes past any override in a derived class and uses the base class's own
    // drop for the schema table.
    db->nsdatabase::dropTable(u.c_str());
    m_stat = db->stat();
}

void dbdef::autoMakeSchema(bool nullKey)
{
    // m_keynum carries flags for this call: 1 for null keys, 2 for binary fields, 3 for both. The
    // key number and data pointer are put back afterwards, and the outcome is in m_stat.
    char keynum = m_keynum;
    void* data = m_pdata;
    // The binary-field flag of the compatible mode (CMP_MODE_BINFD_DEFAULT_STR)
    // asks the server to give binary string fields the table's charset.
    m_keynum = (char)((nullKey ? 1 : 0) + ((database::compatibleMode() & CMP_MODE_BINFD_DEFAULT_STR) ? 2 : 0));
    m_datalen = 0;
    m_keylen = 0;
    vrel(90);
    m_keynum = keynum;
    m_pdata = data;
}

} // namespace zelk::db::protocol::vrel::client
