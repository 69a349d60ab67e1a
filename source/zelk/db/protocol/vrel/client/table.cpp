// The schema-aware table: construction, buffers, field access, the reading
// side, bookmarks and descriptions.

#include "table.h"
#include <zelk/db/protocol/vrel/hotPath.h>
#include "engineBinding.h"
#include "tableImple.h"

#include <zelk/db/protocol/vrel/charsets.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>
#include <zelk/rtl/strutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zelk::db::protocol::vrel::client
{

/* ----- construction -------------------------------------------------------------------- */

table::table(database* pbe)
    : nstable(pbe), m_impl(nullptr), m_fddefs(fielddefs::create()), m_tableDef(nullptr)
{
    m_impl = new tableImple(this, m_fddefs, &table::clearBufferOfView);
    createRecordCache();
    m_keybuflen = TABLE_KEY_BUFFER_SIZE;
    // The key buffer is part of the tableImple, so the base class pointer is valid only as long as
    // m_impl is. The destructor sets m_keybuf to null for that reason.
    m_keybuf = m_impl->keybuf;
    m_pdata = nullptr;
    m_keynum = 0;
    setBufferMovedObserver(&table::recordBufferMoved);

    // qmwire may grow the record buffer while it answers: it finds the
    // table and the growth function through two handles in the position
    // block.
    if (pbe && pbe->isUseQuillomar())
    {
        const blobHandle self = m_impl->engineHandles.add(this);
        const blobHandle grow =
            m_impl->engineHandles.add(reinterpret_cast<const void*>(&table::growForEngine));
        writeBlobHandle(posblk() + POSBLK_GROW_OWNER, self);
        writeBlobHandle(posblk() + POSBLK_GROW_FUNC, grow);
    }
}

// The order matters. The use count is given back while m_impl still holds the flag, the observers
// are removed before the parts they reach, and the data pointer and length are zeroed before the
// buffer is freed. m_impl goes last because the flags and buffer pointers live in it; the base
// destructor then finds null pointers.
table::~table()
{
    if (m_impl->flag(TB_DEF_COUNTED))
    {
        database* d = db();
        tabledef* td = m_tableDef ? *m_tableDef : nullptr;
        // The count is lowered only while the database still has its catalogue, which owns the
        // definition. The zero test keeps it from going below zero.
        if (d && d->dbDef() && td && td->inUse) --td->inUse;
    }
    // The handle's own way out (its close) must not reach this table's parts.
    setReadObserver(nullptr);
    setBufferMovedObserver(nullptr);
    deleteRecordCache();
    m_fddefs->release();
    m_fddefs = nullptr;
    // The close that the handle sends on its way out must not name freed
    // memory.
    void* data = m_impl->dataBak;
    m_pdata = nullptr;
    m_buflen = 0;
    free(data);
    free(m_impl->smartUpdate);
    free(m_impl->bookmarks);
    delete m_impl;
    m_impl = nullptr;
    m_keybuf = nullptr;
}

database* table::db() const { return static_cast<database*>(nsdb()); }

// The TB_DEF_COUNTED flag makes a table count once however often this is called, and tells the
// destructor whether it has a count to give back.
void table::incTabledefRefCount()
{
    tabledef* td = m_tableDef ? *m_tableDef : nullptr;
    if (!td || m_impl->flag(TB_DEF_COUNTED)) return;
    // Only the first user lays the definition out. With two tables the count goes 0 to 1 with a
    // layout, then 1 to 2 without one; after both are gone it is 0 again and the next table lays
    // it out anew.
    if (td->inUse == 0) td->calcReclordlen(false);
    ++td->inUse;
    m_impl->setFlag(TB_DEF_COUNTED, true);
}

void table::doInit(tabledef** def, short tableNumber, bool, bool mysqlNullMode)
{
    m_tableDef = def;
    tabledef* td = def ? *def : nullptr;
    if (!td)
    {
        m_stat = -35;
        return;
    }
    if (!m_impl->flag(TB_DEF_COUNTED))
    {
        // The null mode is set before the count is taken, because taking the first count lays the
        // record out.
        td->mysqlNullMode = mysqlNullMode ? 1 : 0;
        incTabledefRefCount();
    }
    m_fddefs->addAllFields(td);
    m_fddefs->cv()->setFieldCodePage(mysql::codePage(td->charsetIdx));
    // A definition without a record length gives nothing to size a buffer by. On a first init
    // m_pdata is still null here, so validIndex refuses field access afterwards.
    if (td->recordLen == 0)
    {
        m_stat = -35;
        return;
    }
    memset(m_impl->keyNumIndex, 0, sizeof(m_impl->keyNumIndex));
    const bool manual = (td->fileFlags & TD_FILE_KEYNUMS) != 0;
    const keydef* keys = td->keyDefs();
    for (int k = 0; k < td->keyCount; ++k)
    {
        // The map leads from a key number to a position in keyDefs. With TD_FILE_KEYNUMS set and
        // two keys numbered 3 and 7, entry 3 holds 0 and entry 7 holds 1, so currentKeyIndex
        // answers 1 for key number 7. Without the flag number and position are the same.
        const int num = manual ? keys[k].manualKeyNum : k;
        // The map has room for key numbers 0 to 127 only.
        if (num < KEY_NUMBER_MAP_SIZE) m_impl->keyNumIndex[num] = (unsigned char)k;
    }
    // Only a definition with blob fields gets the observer, which voids the handles of the last
    // read. Passing null also removes an observer left from an earlier definition.
    setReadObserver(td->hasBlobField() ? &table::clearReadBlobs : nullptr);
    reallocDataBuffer(td->recordLen);
    // The length given to calls is the record length, not the allocated size: for a record of 200
    // bytes a new buffer has 300 bytes, but m_buflen stays 200.
    m_buflen = td->recordLen;
    m_datalen = td->recordLen;
    setTableid(tableNumber);
}

void table::clearReadBlobs(nstable* tb) { static_cast<table*>(tb)->m_impl->readBlobs.clear(); }

// Keeps the table's own pointers in step when the base handle moves the record buffer. The old
// address comes as an integer because it is only compared, never read through.
void table::recordBufferMoved(nstable* tb, uintptr_t from, void* to, unsigned int size)
{
    tableImple* impl = static_cast<table*>(tb)->m_impl;
    const uintptr_t own = (uintptr_t)impl->dataBak;
    if (from && from == own)
    {
        impl->dataBak = to;
        impl->dataBufferLen = size;
    }
    else if (!from && !impl->attached)
    {
        // The table had no buffer (a failed growth): the new block is its own.
        free(impl->dataBak);
        impl->dataBak = to;
        impl->dataBufferLen = size;
    }
    // While another buffer is lent, the saved pointer is what dettachBuffer puts back, so it has
    // to follow the move as well.
    if (impl->attached && (uintptr_t)impl->savedData == from) impl->savedData = to;
}

// Gives clearBuffer the shape of a plain function pointer, which the constructor hands to
// tableImple.
void table::clearBufferOfView(table* tb) { tb->clearBuffer(defaultNull); }

/* ----- buffers ---------------------------------------------------------------------------- */

void* table::reallocDataBuffer(unsigned int size)
{
    // A buffer that is already large enough is kept, so this can be called freely. After a growth
    // every pointer taken into the old block is void.
    if (!m_impl->dataBak || m_impl->dataBufferLen < size)
    {
        // Half as much again is allocated so that slightly larger requests need no new growth:
        // 1000 gives 1500, and a later request for 1400 is met as it is. The product is taken in
        // 64 bits because a size of 300,000,000 times 15 no longer fits in 32.
        const unsigned long long want = (unsigned long long)size * 15 / 10;
        void* old = m_impl->dataBak;
        // A size of zero still asks for one byte, since realloc with zero may free the block or
        // return null, which would look like a failure here.
        void* p = want <= 0xFFFFFFFFull ? realloc(old, want ? (size_t)want : 1) : nullptr;
        if (!p)
        {
            // A failed realloc leaves the old block allocated. It is freed here, so that the table
            // ends with no buffer and length 0 instead of one too small for what was asked.
            free(old);
            if (m_impl->savedData == old) m_impl->savedData = nullptr;
            m_impl->dataBak = nullptr;
            m_impl->dataBufferLen = 0;
            m_stat = -8;
        }
        else
        {
            // New room reads as zeros, never as old heap contents.
            if (want > m_impl->dataBufferLen)
                memset((char*)p + m_impl->dataBufferLen, 0, (size_t)want - m_impl->dataBufferLen);
            if (m_impl->attached && m_impl->savedData == old) m_impl->savedData = p;
            m_impl->dataBak = p;
            m_impl->dataBufferLen = (unsigned int)want;
        }
    }
    m_pdata = m_impl->dataBak;
    return m_impl->dataBak;
}

unsigned int table::dataBufferLen() const { return m_impl->dataBufferLen; }

void* table::DDBA(table* tb, unsigned int size) { return tb ? tb->doDdba(size) : nullptr; }

// Takes an untyped owner so that its address and the table's can travel as two plain handles. The
// request ends in doDdba, and a null owner gives null.
void* table::growForEngine(void* owner, unsigned int size)
{
    return DDBA(static_cast<table*>(owner), size);
}

void* table::doDdba(unsigned int size)
{
    const tabledef* td = tableDef();
    // With a filter set, one more record length is added to what was asked. A request for 1000
    // with records of 200 becomes 1200, and reallocDataBuffer then allocates 1800 if it has to
    // grow.
    if (m_impl->filter && td) size += td->recordLen;
    return reallocDataBuffer(size);
}

void* table::attachBuffer(void* buf, bool unpack, unsigned int len)
{
    void* prev = m_pdata;
    // Only the first attach saves the pointer. If buffer A is attached and then B without a detach
    // between, the saved pointer is still the one from before A, and a single dettachBuffer
    // returns to it.
    if (!m_impl->attached)
    {
        m_impl->savedData = m_pdata;
        m_impl->attached = true;
    }
    m_pdata = buf;
    const tabledef* td = tableDef();
    if (!td) return prev;
    if (unpack)
    {
        const unsigned int nb = td->nullbytes();
        // unPack counts from behind the null bytes: a length of 120 with 2 null bytes passes 118.
        // A length shorter than the null bytes passes 0, as the unsigned difference would wrap to
        // a huge number.
        m_datalen = td->unPack((char*)buf, len > nb ? len - nb : 0);
    }
    else
        m_datalen = td->recordLen;
    return prev;
}

// The lent buffer stays with its lender and is not freed. Without a matching attach nothing
// happens, so an extra call does no harm to m_pdata. The data length is left as the attach set it.
void table::dettachBuffer()
{
    if (!m_impl->attached) return;
    m_pdata = m_impl->savedData;
    m_impl->savedData = nullptr;
    m_impl->attached = false;
}

unsigned int table::pack(char* image, unsigned int len)
{
    // The flag records which form the image is in. Here and in unPack it is changed before the
    // definition is looked at, so it changes even when there is none.
    m_impl->setFlag(TB_IMAGE_PACKED, true);
    const tabledef* td = tableDef();
    return td ? td->pack(image, len) : 0;
}

unsigned int table::unPack(char* image, unsigned int len)
{
    m_impl->setFlag(TB_IMAGE_PACKED, false);
    const tabledef* td = tableDef();
    return td ? td->unPack(image, len) : 0;
}

// This is the table's own block, whatever m_pdata points at; the two differ while another buffer
// is attached.
unsigned char* table::recordBuffer() const { return (unsigned char*)m_impl->dataBak; }

namespace
{

// Zero bytes encode no decimal number: a cleared record holds the image of
// zero in its decimal fields, so that a field never set reads, sorts and
// filters as zero.
void storeDecimalZeros(const tabledef& td, unsigned char* image, unsigned int len)
{
    const fielddef* fds = td.fieldDefs();
    for (int i = 0; i < td.fieldCount; ++i)
    {
        const fielddef& fd = fds[i];
        if (fd.type != ft_mydecimal) continue;
        // Field positions count from behind the null bytes, while image starts at them. With 1
        // null byte, a field at 10 and 5 bytes of storage, the zero goes to bytes 11 to 15, so the
        // image must be at least 16 long or the field is passed over.
        const unsigned int at = td.nullbytes() + fd.pos;
        const unsigned int n = decimalStorageLen(fd.decimalDigits, fd.decimals);
        if (n && n <= fd.len && at + n <= len) storeDecimalZero(fd.decimalDigits, fd.decimals, image + at);
    }
}

} // namespace

VREL_HOT void table::clearBuffer(eNullReset resetType)
{
    resetRecordCache();
    // The flags are cleared first, as fieldOf would otherwise go on presenting the fields of the
    // new record as null.
    m_impl->fields.setInvalidFlags(0);
    // The clearing below writes to the table's own buffer, so the data pointer returns to it; the
    // setters that follow then fill the same block.
    m_pdata = m_impl->dataBak;
    const tabledef* td = tableDef();
    unsigned char* p = recordBuffer();
    if (!p) return;
    const unsigned int len = std::min(m_buflen, m_impl->dataBufferLen);
    const unsigned char* image = nullptr;
    unsigned short imageLen = 0;
    if (td && td->isMysqlNullMode() && td->defaultImage)
    {
        database* d = db();
        dbdef* def = d ? d->dbDef() : nullptr;
        image = def ? def->defaultImage(tableid(), &imageLen) : nullptr;
        // Only the catalogue's image of this very definition is used.
        if (image && resolveBlobHandle(td->defaultImage) != image) image = nullptr;
    }
    if (image)
    {
        // The image may be shorter than the record: 180 bytes of image for 200 of record leave 20,
        // which are zeroed so that nothing of the last record remains.
        const unsigned int n = std::min<unsigned int>(imageLen, len);
        memcpy(p, image, n);
        if (n < len) memset(p + n, 0, len - n);
        // Zeroing just the null bytes makes every field not null and keeps the default values
        // copied behind them.
        if (resetType == clearNull) memset(p, 0, std::min<unsigned int>(td->nullbytes(), len));
    }
    else
    {
        memset(p, 0, len);
        if (td) storeDecimalZeros(*td, p, len);
    }
    if (td && td->hasBlobField() && !bulkIns()) resetSendBlob();
}

unsigned short table::nullBytes() const
{
    const tabledef* td = tableDef();
    return td && td->isMysqlNullMode() ? td->nullbytes() : 0;
}

void* table::optionalData() const { return m_impl->optionalData; }
void table::setOptionalData(void* v) { m_impl->optionalData = v; }
void table::setOnRecordCount(recordCountFn fn) { m_impl->onRecordCount = fn; }
table::recordCountFn table::onRecordCount() const { return m_impl->onRecordCount; }
void table::setMra(multiRecordAlocator* p, bool byAnswer)
{
    m_impl->mra = p;
    // The by-answer mode exists only together with an allocator, so passing null clears it
    // whatever byAnswer says.
    m_impl->setFlag(TB_MRA_BY_ANSWER, p && byAnswer);
}
multiRecordAlocator* table::mra() const { return m_impl->mra; }
const filter_ptr& table::currentFilter() const { return m_impl->filter; }
bool table::hasFilter() const { return (bool)m_impl->filter; }

/* ----- field access --------------------------------------------------------------------- */

short table::fieldNumByName(const _TCHAR* name) const { return (short)m_fddefs->indexByName(name); }

// The gate in front of field access. A name that no field has arrives here as -1 from
// fieldNumByName, which is how most of the by-name forms come to set status -14. A missing data
// pointer is refused with the same status.
bool table::validIndex(short index)
{
    if (index < 0 || index >= m_fddefs->size() || !m_pdata) [[unlikely]]
    {
        m_stat = -14;
        return false;
    }
    return true;
}

// The view the fields view would make (the record buffer is one block, block
// 0), without its virtual calls: this is every field access of a table.
field table::fieldOf(short index) const
{
    // Nothing is checked here; callers pass validIndex first. The field gets the address behind
    // the null bytes, and its own position counts from there.
    const fielddef& fd = (*m_fddefs)[index];
    const bool forcedNull = (m_impl->fields.invalidFlags() & 2u) != 0;
    return field((unsigned char*)m_pdata + fd.nullByteCount, fd, m_fddefs, forcedNull);
}

bool table::checkIndex(short index) { return validIndex(index); }

void* table::fieldPtr(short index) { return validIndex(index) ? fieldOf(index).ptr() : nullptr; }

client::fields& table::fields() { return m_impl->fields; }

// Makes the setter by index and the one by name for each type. Small integers are widened to long
// long and float to double, so that the field view needs only one setter for each family.
#define QM_SET_BY_INDEX(type, expr)                                                              \
    VREL_HOT void table::setFV(short index, type v)                                          \
    {                                                                                        \
        if (validIndex(index)) fieldOf(index).expr;                                          \
    }                                                                                        \
    void table::setFV(const _TCHAR* name, type v) { setFV(fieldNumByName(name), v); }

QM_SET_BY_INDEX(unsigned char, setFV((long long)v))
QM_SET_BY_INDEX(short, setFV((long long)v))
QM_SET_BY_INDEX(int, setFV((long long)v))
QM_SET_BY_INDEX(long long, setFV(v))
QM_SET_BY_INDEX(float, setFV((double)v))
QM_SET_BY_INDEX(double, setFV(v))
QM_SET_BY_INDEX(const bitset&, setFV(v))
#undef QM_SET_BY_INDEX

void table::setFV(short index, const void* data, unsigned int size)
{
    if (validIndex(index)) fieldOf(index).setFV(data, size);
}
void table::setFV(const _TCHAR* name, const void* data, unsigned int size)
{
    setFV(fieldNumByName(name), data, size);
}
VREL_HOT void table::setFVA(short index, const char* v)
{
    if (validIndex(index)) fieldOf(index).setFVA(v);
}
void table::setFVA(const _TCHAR* name, const char* v) { setFVA(fieldNumByName(name), v); }
void table::setFVW(short index, const char16_t* v)
{
    if (validIndex(index)) fieldOf(index).setFVW(v);
}
void table::setFVW(const _TCHAR* name, const char16_t* v) { setFVW(fieldNumByName(name), v); }

// Makes the getters in pairs. The fail value is what a refused index gives; the status tells it
// apart from a real 0, null or false in the record.
#define QM_GET_BY_INDEX(type, name_, fail, expr)                                                 \
    type table::name_(short index) { return validIndex(index) ? fieldOf(index).expr : fail; } \
    type table::name_(const _TCHAR* name) { return name_(fieldNumByName(name)); }

QM_GET_BY_INDEX(unsigned char, getFVbyt, 0, getFVbyt())
QM_GET_BY_INDEX(short, getFVsht, 0, getFVsht())
// The most common read of all: a 4-byte integer straight from the record.
VREL_HOT int table::getFVint(short index)
{
    if (!validIndex(index)) return 0;
    const fielddef& fd = (*m_fddefs)[index];
    // Both types are stored as a plain 4-byte integer here; other types and lengths go through the
    // field view and its conversions. The value is copied with memcpy because a field may start at
    // an address not aligned for an int.
    if ((fd.type == ft_integer || fd.type == ft_autoinc) && fd.len == 4)
    {
        int v;
        memcpy(&v, (const unsigned char*)m_pdata + fd.nullByteCount + fd.pos, 4);
        return v;
    }
    return fieldOf(index).getFVint();
}
int table::getFVint(const _TCHAR* name) { return getFVint(fieldNumByName(name)); }
QM_GET_BY_INDEX(int, getFVlng, 0, getFVlng())
QM_GET_BY_INDEX(long long, getFV64, 0, getFV64())
QM_GET_BY_INDEX(float, getFVflt, 0.0f, getFVflt())
QM_GET_BY_INDEX(double, getFVdbl, 0.0, getFVdbl())
QM_GET_BY_INDEX(const _TCHAR*, getFVstr, nullptr, getFVstr())
QM_GET_BY_INDEX(const char16_t*, getFVWstr, nullptr, getFVWstr())
QM_GET_BY_INDEX(bitset, getFVbits, bitset(), getBits())
QM_GET_BY_INDEX(bool, getFVNull, false, isNull())
#undef QM_GET_BY_INDEX

const char* table::getFVAstr(short index) { return validIndex(index) ? fieldOf(index).getFVAstr() : nullptr; }

const char* table::getFVAstr(const _TCHAR* name)
{
    // The index is tested before validIndex can see it, so an unknown name leaves the status
    // untouched.
    const short index = fieldNumByName(name);
    return index < 0 ? nullptr : getFVAstr(index);
}

const void* table::getFVbin(short index, unsigned int& size)
{
    if (validIndex(index)) return fieldOf(index).getFVbin(size);
    // The size is cleared too, so a caller that looks only at it reads no bytes.
    size = 0;
    return nullptr;
}

const void* table::getFVbin(const _TCHAR* name, unsigned int& size)
{
    return getFVbin(fieldNumByName(name), size);
}

void table::setFVNull(short index, bool v)
{
    if (validIndex(index)) fieldOf(index).setNull(v);
}
void table::setFVNull(const _TCHAR* name, bool v) { setFVNull(fieldNumByName(name), v); }

void table::setAlias(const _TCHAR* name, const _TCHAR* alias)
{
    const int index = m_fddefs->indexByName(name);
    if (index >= 0) m_fddefs->addAliasName(index, alias);
}

unsigned char table::charset() const
{
    const tabledef* td = tableDef();
    return td ? td->charsetIdx : 0;
}

bool table::myDateTimeValueByBtrv() const { return m_fddefs->myDateTimeValueByBtrv(); }
bool table::logicalToString() const { return m_fddefs->logicalToString(); }
void table::setLogicalToString(bool v) { m_fddefs->setLogicalToString(v); }

/* ----- the reading side ------------------------------------------------------------------ */

VREL_HOT void table::onReadAfter()
{
    // Texts handed out for the last record may be overwritten from here on.
    m_fddefs->strBufs()->clear();
    const tabledef* td = tableDef();
    if (!td || !m_pdata) return;
    const unsigned int nb = td->nullbytes();
    if (td->isVarFormat())
    {
        m_impl->setFlag(TB_IMAGE_PACKED, false);
        // The unpacking comes before the blob step, which writes at the fixed field positions of
        // the unpacked image.
        m_datalen = td->unPack((char*)m_pdata, m_datalen > nb ? m_datalen - nb : 0);
        if (m_datalen == 0) [[unlikely]]
            m_stat = 22;
    }
    if (td->hasBlobField()) [[unlikely]]
        readBlobsOfRecord(nb);
    // An image of 150 bytes for a record of 200 leaves 50 bytes from an earlier record; they are
    // zeroed so that the fields there do not show old values.
    if (m_datalen < td->recordLen)
        memset((char*)m_pdata + m_datalen, 0, td->recordLen - m_datalen);
}

// The engine stores the address of its blob header into the pointer that
// the data points at; the read keeps its own status.
VREL_RARE void table::readBlobsOfRecord(unsigned int nullBytes)
{
    // The pointer, length and status are saved because the call below goes through the same
    // members as the read itself. They must be back before returning, or m_pdata would point at a
    // local variable that no longer exists.
    void* data = m_pdata;
    const unsigned int datalen = m_datalen;
    const short st = m_stat;
    blobHeader* header = nullptr;
    m_pdata = &header;
    m_datalen = sizeof(header);
    vrel(93);
    if (m_stat != 0) header = nullptr;
    m_pdata = data;
    m_datalen = datalen;
    m_stat = st;
    if (header) setBlobFieldPointer((char*)m_pdata + nullBytes, header, nullptr);
}

// Each call uses up one row of the header, so rows must be bound in order and each only once. With
// copyTo, the caller provides room for the data of the whole row, since the lengths are not
// compared with any limit here.
unsigned char* table::setBlobFieldPointer(char* image, blobHeader* header, unsigned char* copyTo,
                                          blobSlots* slots)
{
    if (!header) return copyTo;
    blobSlots& handles = slots ? *slots : m_impl->readBlobs;
    const int count = m_fddefs->size();
    const blobEntry* e = header->curEntry();
    for (int i = 0; i < header->fieldCount; ++i)
    {
        const unsigned int n = e->fieldNum;
        // An entry that names no blob field of this table is passed over.
        if ((int)n < count)
        {
            const fielddef& fd = (*m_fddefs)[(int)n];
            if (fd.isBlob() && fd.len > 8)
            {
                unsigned char* f = (unsigned char*)image + fd.pos;
                // A blob field holds its length first and an 8-byte handle behind it. With a field
                // length of 10, the length takes 2 bytes: 300 is stored as 2C 01, and the handle
                // starts at byte 2.
                const unsigned int lenBytes = fd.len - 8u;
                memset(f, 0, lenBytes);
                storeLE(f, std::min(lenBytes, 4u), e->length);
                const unsigned char* data = nullptr;
                if (e->length)
                {
                    data = e->data();
                    if (copyTo)
                    {
                        memcpy(copyTo, data, e->length);
                        data = copyTo;
                        copyTo += e->length;
                    }
                }
                // An empty value gets handle 0, so that it names no data, not even that of an
                // earlier row.
                writeBlobHandle(f + lenBytes, data ? handles.add(data) : 0);
            }
        }
        // The entries follow one another, so the step is taken for a passed-over entry as well;
        // otherwise the next row would start at the wrong entry.
        e = e->next();
    }
    ++header->curRow;
    header->setCurEntry(e);
    return copyTo;
}

bool table::isUniqeKey(char keynum)
{
    const tabledef* td = tableDef();
    if (!td || keynum < 0 || keynum >= td->keyCount) return false;
    return (td->keyDefs()[(int)keynum].segments[0].flags & SEG_DUPLICATES) == 0;
}

unsigned int table::doRecordCount(bool estimate, bool fromCurrent)
{
    const unsigned int count = m_impl->filter ? doRecordCountByFilter(estimate, fromCurrent)
                                              : nstable::doRecordCount(estimate, fromCurrent);
    // A count that ends with status 9 counts as successful; any other status is left for the
    // caller.
    if (m_stat == 9) m_stat = 0;
    return count;
}

void table::doBtrvErr(HWND hwnd, _TCHAR* retbuf)
{
    const tabledef* td = tableDef();
    nstable::vrelErr(hwnd, m_stat, td ? td->tableName() : nullptr, retbuf);
}

int table::doCommitBulkInsert(bool keepbuf)
{
    const int inserted = nstable::doCommitBulkInsert(keepbuf);
    // A buffer kept is flushed on the way of an insert that has already
    // sent its record's blob data: the engine keeps that for the next
    // request.
    const tabledef* td = tableDef();
    if (!keepbuf && td && td->hasBlobField()) sendBlobReset();
    return inserted;
}

void table::doAbortBulkInsert()
{
    nstable::doAbortBulkInsert();
    const tabledef* td = tableDef();
    if (td && td->hasBlobField()) sendBlobReset();
    // An abort reports success whatever the steps before it left in the status.
    m_stat = 0;
}

void table::onRecordCounting(unsigned int count, bool& cancel)
{
    if (m_impl->onRecordCount) m_impl->onRecordCount(this, (int)count, cancel);
}

void table::setNoUpdateTimeStamp(bool) {}

/* ----- bookmarks ------------------------------------------------------------------------------ */

short table::insertBookmarks(unsigned int start, void* entries, unsigned short count)
{
    // The lock is held to the end because the growth may move the block while another thread is
    // copying a bookmark out of it.
    std::lock_guard<std::mutex> lock(m_impl->bookmarkMutex);
    const size_t entryLen = (size_t)bookmarkLen() + 2;
    if (!m_impl->bookmarks)
    {
        m_impl->bookmarks = (unsigned char*)calloc(BOOKMARK_BUFFER_STEP, 1);
        if (!m_impl->bookmarks) return -8;
        m_impl->bookmarksMemSize = BOOKMARK_BUFFER_STEP;
    }
    // With bookmarks of 4 bytes an entry is 6, so 50 entries from position 100 on need 6 * 150 =
    // 900 bytes. The sum is taken in 64 bits so that large positions do not wrap.
    const unsigned long long need = (unsigned long long)entryLen * ((unsigned long long)start + count);
    if (m_impl->bookmarksMemSize < need)
    {
        const unsigned long long size = need + BOOKMARK_BUFFER_STEP;
        void* p = size <= 0xFFFFFFFFull ? realloc(m_impl->bookmarks, (size_t)size) : nullptr;
        // The old block is still valid after a failed realloc, and neither the pointer nor the
        // count has been changed yet.
        if (!p) return -8;
        memset((unsigned char*)p + m_impl->bookmarksMemSize, 0,
               (size_t)size - m_impl->bookmarksMemSize);
        m_impl->bookmarks = (unsigned char*)p;
        m_impl->bookmarksMemSize = (unsigned int)size;
    }
    if (count && entries) memcpy(m_impl->bookmarks + entryLen * start, entries, entryLen * count);
    // The count is set, not raised: after 150 entries, a call with start 0 and count 20 leaves 20,
    // and the later ones can no longer be reached.
    m_impl->bookmarksCount = start + count;
    return 0;
}

unsigned int table::bookmarksCount() const
{
    std::lock_guard<std::mutex> lock(m_impl->bookmarkMutex);
    return m_impl->bookmarksCount;
}

void table::moveBookmarks(unsigned int index)
{
    BOOKMARK bm = {{}, 1};
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_impl->bookmarkMutex);
        if (index < m_impl->bookmarksCount && m_impl->bookmarks)
        {
            const size_t entryLen = (size_t)bookmarkLen() + 2;
            // The bookmark is copied out under the lock, without the 2 bytes in front of it. The
            // seek runs after the lock is released, so another thread need not wait for a read to
            // finish.
            memcpy(bm.val, m_impl->bookmarks + entryLen * index + 2, bookmarkLen());
            bm.empty = 0;
            found = true;
        }
    }
    seekByBookmark(found ? &bm : nullptr, 0);
}

BOOKMARK table::bookmarks(unsigned int index)
{
    BOOKMARK bm = {{}, 1};
    std::lock_guard<std::mutex> lock(m_impl->bookmarkMutex);
    if (index < m_impl->bookmarksCount && m_impl->bookmarks)
    {
        const size_t entryLen = (size_t)bookmarkLen() + 2;
        memcpy(bm.val, m_impl->bookmarks + entryLen * index + 2, bookmarkLen());
        bm.empty = 0;
    }
    return bm;
}

/* ----- descriptions ------------------------------------------------------------------------------ */

VREL_HOT int table::currentKeyIndex() const
{
    const tabledef* td = tableDef();
    // A negative key number stands for physical order, which has no key definition.
    if (!td || td->keyCount == 0 || m_keynum < 0) return -1;
    const int index = m_impl->keyNumIndex[(int)m_keynum];
    return index < td->keyCount ? index : -1;
}

const keydef* table::currentKeyDef() const
{
    const int k = currentKeyIndex();
    return k < 0 ? nullptr : &tableDef()->keyDefs()[k];
}

void table::appendKeyText(_tstring& text, const keydef& kd)
{
    _TCHAR name[FIELD_NAME_BUFFER_UNITS];
    for (int s = 0; s < kd.segCount && s < MAX_KEY_SEGMENTS; ++s)
    {
        const short n = kd.segments[s].fieldNum;
        if (n < m_fddefs->size()) text += (*m_fddefs)[n].name(name);
        text += _T(" = ");
        // The text is appended at once, before the next segment is fetched. A null value leaves
        // the line as the name and the equals sign.
        const _TCHAR* value = getFVstr(n);
        if (value) text += value;
        text += _T("\n");
    }
}

void table::keyValueDescription(_TCHAR* out, int size)
{
    if (!out || size <= 0) return;
    _tstring text;
    // The status is copied first because the field reads below can change m_stat, and the text has
    // to show the one being described.
    short st = m_stat;
    const tabledef* td = tableDef();
    if (td && (st == 0 || st == 4))
    {
        const unsigned int mask = m_impl->fields.invalidFlags();
        m_impl->fields.setInvalidFlags(0);
        const int k = currentKeyIndex();
        if (k >= 0) appendKeyText(text, td->keyDefs()[k]);
        if (mask & 1)
        {
            m_impl->fields.setInvalidFlags(mask);
            st = 4;
        }
    }
    else if (td && st == 5)
    {
        for (int k = 0; k < td->keyCount; ++k)
        {
            _TCHAR head[32];
            rtl::tcsprintf(head, 32, _T("[key%d]\n"), k);
            text += head;
            appendKeyText(text, td->keyDefs()[k]);
        }
    }
    rtl::tcsprintf(out, (size_t)size, _T("table:%s\nstat:%d\n%s"), td ? td->tableName() : _T(""),
                   (int)st, text.c_str());
}

unsigned int table::getRecordHash()
{
    const tabledef* td = tableDef();
    if (!td || m_fddefs->size() == 0 || !m_pdata)
    {
        m_stat = -14;
        return 0;
    }
    // The data length counts the whole image: the hash covers it from the
    // first field on, never past its end.
    const unsigned int start = td->nullbytes() + (*m_fddefs)[0].pos;
    // A record that ends before the first field gives length 0, and so hash 0.
    const unsigned int n = m_datalen > start ? m_datalen - start : 0;
    const unsigned char* p = (const unsigned char*)m_pdata + start;
    uint32_t h = 0;
    // Each byte is taken as signed, so FF counts as -1, and the sum wraps in 32 bits. Bytes 01 02
    // give 1 * 137 + 2 = 139. The result lies between 0 and 1986, so different records can share a
    // hash.
    for (unsigned int i = 0; i < n; ++i) h = h * 137u + (uint32_t)(int32_t)(signed char)p[i];
    return (unsigned int)(h % 1987u);
}

} // namespace zelk::db::protocol::vrel::client
