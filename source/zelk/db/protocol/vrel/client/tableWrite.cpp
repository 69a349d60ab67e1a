// The writing side of a table: blob sending, the write length and packing,
// the update and delete checks, the update stamp, key values and index
// specifications.

#include "table.h"
#include <zelk/db/protocol/vrel/hotPath.h>
#include "tableImple.h"

#include <zelk/db/protocol/vrel/valueCodecs.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zelk::db::protocol::vrel::client
{

/* ----- blob sending (operation 92) ---------------------------------------------------------- */

// The caller sees neither its data pointer nor its status change. An item
// or the end of a row that the engine refuses refuses the write they go
// ahead of: sent without them, it would store another request's blob data
// or none.
void table::sendBlobCall(const blob* item, char keyNum)
{
    void* data = m_pdata;
    const unsigned int datalen = m_datalen;
    const short st = m_stat;
    const char keynum = m_keynum;
    blob copy;
    if (item) copy = *item;
    m_pdata = item ? &copy : nullptr;
    m_datalen = item ? (unsigned int)sizeof(blob) : 0;
    m_keynum = keyNum;
    vrel(92);
    const short sent = m_stat;
    m_pdata = data;
    m_datalen = datalen;
    m_stat = st;
    m_keynum = keynum;
    if (sent && (item || keyNum == BLOB_END_OF_ROW)) refuseWrite(sent);
}

void table::sendBlobReset() { sendBlobCall(nullptr, m_keynum); }
void table::addSendBlob(const blob* item) { sendBlobCall(item, m_keynum); }
void table::addBlobEndRow() { sendBlobCall(nullptr, BLOB_END_OF_ROW); }

void table::resetSendBlob()
{
    sendBlobReset();
    // The converted blob values go; so do the handles that named them or
    // the application's data in the image just cleared.
    m_fddefs->blobClear();
    m_fddefs->blobHandles().clear();
}

/* ----- the write length ---------------------------------------------------------------------- */

unsigned int table::lastFieldWriteLen(const tabledef* td)
{
    const int last = td->fieldCount - 1;
    if (last < 0 || last >= m_fddefs->size())
    {
        m_stat = -14;
        return 0;
    }
    const fielddef& fd = (*m_fddefs)[last];
    const unsigned char* p = (const unsigned char*)m_pdata + td->nullbytes() + fd.pos;
    const unsigned int room = fd.len;
    if (fd.type == ft_note)
    {
        // The text and its terminator; a text that fills the field has none.
        const unsigned int n = (unsigned int)strnlen((const char*)p, room);
        return fd.pos + std::min(n + 1, room);
    }
    if (fd.type == ft_lvar)
    {
        // Chunks of a u16 length and that many bytes, ended by a length 0;
        // the walk never leaves the field.
        unsigned int off = 0;
        bool ended = false;
        while (off + 2 <= room)
        {
            const unsigned int chunk = (unsigned int)loadLE(p + off, 2);
            off += 2;
            if (chunk == 0)
            {
                ended = true;
                break;
            }
            if (chunk > room - off) break;
            off += chunk;
        }
        return fd.pos + (ended ? off : room);
    }
    return fd.pos + fd.len;
}

VREL_HOT unsigned int table::doGetWriteImageLen()
{
    const tabledef* td = tableDef();
    if (!td || !m_pdata) return m_buflen;
    const bool blobs = td->hasBlobField();
    if (!blobs && !(td->optionFlags & TD_OPT_VARFORMAT) && !td->nullbytes() &&
        !(td->fileFlags & TD_FILE_VARLEN))
        return td->recordLen;

    if (blobs) [[unlikely]]
        sendBlobsOfRecord(td);
    else
        sendBlobReset();

    if (td->isVarFormat())
    {
        m_impl->setFlag(TB_IMAGE_PACKED, true);
        char* image = (char*)m_pdata;
        return td->packTo(image, td->recordLen - td->nullbytes(), image);
    }
    return lastFieldWriteLen(td);
}

// The blob fields' data goes ahead of the write, ended by the end of the row.
VREL_RARE void table::sendBlobsOfRecord(const tabledef* td)
{
    const unsigned char* image = (const unsigned char*)m_pdata + td->nullbytes();
    const int count = std::min<int>(td->fieldCount, m_fddefs->size());
    for (int i = 0; i < count; ++i)
    {
        const fielddef& fd = (*m_fddefs)[i];
        if (!fd.isBlob() || fd.len <= 8) continue;
        const unsigned char* f = image + fd.pos;
        blob item;
        item.dataLength = (uint32_t)loadLE(f, std::min(fd.len - 8u, 4u));
        item.fieldNum = (uint16_t)i;
        item.data = readBlobHandle(f + fd.len - 8);
        addSendBlob(&item);
    }
    addBlobEndRow();
}

/* ----- after a write ------------------------------------------------------------------------- */

// The image packed for the write goes back to its fixed form.
VREL_HOT void table::unpackAfterWrite(const tabledef* td)
{
    if (!td->isVarFormat() || !m_impl->flag(TB_IMAGE_PACKED) || !m_pdata) return;
    m_impl->setFlag(TB_IMAGE_PACKED, false);
    const unsigned int nb = td->nullbytes();
    m_datalen = td->unPack((char*)m_pdata, m_datalen > nb ? m_datalen - nb : 0);
}

VREL_HOT void table::onInsertAfter(int)
{
    const tabledef* td = tableDef();
    if (!td) return;
    unpackAfterWrite(td);
    if (td->hasBlobField() && !bulkIns()) sendBlobReset();
}

void table::onUpdateAfter(int)
{
    const tabledef* td = tableDef();
    if (!td) return;
    if (td->hasBlobField()) sendBlobReset();
    unpackAfterWrite(td);
}

/* ----- smart update and the update check ------------------------------------------------------- */

void table::smartUpdate()
{
    const tabledef* td = tableDef();
    if (!td || !m_pdata)
    {
        m_impl->setFlag(TB_SMART_UPDATE_VALID, false);
        return;
    }
    if (!m_impl->smartUpdate)
        m_impl->smartUpdate = (unsigned char*)malloc(td->recordLen ? td->recordLen : 1);
    if (!m_impl->smartUpdate)
    {
        m_impl->setFlag(TB_SMART_UPDATE_VALID, false);
        return;
    }
    memcpy(m_impl->smartUpdate, m_pdata, td->recordLen);
    m_impl->setFlag(TB_SMART_UPDATE_VALID, true);
}

bool table::onUpdateCheck(eUpdateType type)
{
    const tabledef* td = tableDef();
    if (!td || !m_pdata) return true;
    if (type == changeInKey)
    {
        if (!isUniqeKey(m_keynum))
        {
            m_stat = 6;
            return false;
        }
        // The server finds the record by its key itself.
        if (isUseQuillomar()) return true;

        const int64_t stamp = updateConflictCheck() ? getUpdateStampValue() : 0;
        smartUpdate();
        if (!m_impl->flag(TB_SMART_UPDATE_VALID))
        {
            m_stat = -8;
            return false;
        }
        m_keylen = writeKeyData();
        m_datalen = m_buflen;
        vrel(5);
        if (m_stat == 0) onReadAfter();
        m_impl->setFlag(TB_SMART_UPDATE_VALID, false);
        if (m_stat) return false;
        if (stamp && getUpdateStampValue() != stamp)
        {
            m_stat = 80;
            return false;
        }
        memcpy(m_pdata, m_impl->smartUpdate, std::min<unsigned int>(m_datalen, td->recordLen));
        return true;
    }
    if (!m_impl->flag(TB_SMART_UPDATE_VALID)) return true;
    m_stat = 0;
    if (memcmp(m_pdata, m_impl->smartUpdate, td->recordLen) == 0)
    {
        m_impl->setFlag(TB_SMART_UPDATE_VALID, false);
        return false;
    }
    return true;
}

bool table::onDeleteCheck(bool inkey)
{
    database* d = db();
    deleteRecordFn fn = d ? d->onDeleteRecord() : nullptr;
    if (fn && fn(d, this, inkey))
    {
        m_stat = -33;
        return false;
    }
    return true;
}

/* ----- the update stamp ------------------------------------------------------------------------ */

int64_t table::getUpdateStampValue() const
{
    const tabledef* td = tableDef();
    table* self = const_cast<table*>(this);
    if (!td || td->stampFieldNum < 0 || td->stampFieldNum >= m_fddefs->size() || !m_pdata)
    {
        self->m_stat = -14;
        return 0;
    }
    const fielddef& fd = (*m_fddefs)[td->stampFieldNum];
    const unsigned char* p = (const unsigned char*)m_pdata + td->nullbytes() + fd.pos;
    return (int64_t)loadLE(p, std::min<unsigned int>(fd.len, 8));
}

bool table::getUpdateStampEnable() const
{
    const tabledef* td = tableDef();
    return td && td->stampFieldNum != -1;
}

/* ----- key values and key specifications ---------------------------------------------------------- */

VREL_HOT unsigned short table::writeKeyData() { return writeKeyDataTo(m_impl->keybuf, 0); }

VREL_HOT unsigned short table::writeKeyDataTo(unsigned char* out, int segments, unsigned int room)
{
    const int k = currentKeyIndex();
    const tabledef* td = tableDef();
    if (k < 0 || !td || !m_pdata) [[unlikely]]
        return 0;
    const keydef& kd = td->keyDefs()[k];
    const int segCount = std::min<int>(kd.segCount, MAX_KEY_SEGMENTS);
    const int n = segments == 0 ? segCount : std::min(segments, segCount);
    const unsigned char* image = (const unsigned char*)m_pdata + td->nullbytes();
    unsigned char* to = out;
    int server = -1; // asked for by the first segment that needs it
    for (int s = 0; s < n; ++s)
    {
        const keySegment& seg = kd.segments[s];
        if (seg.fieldNum >= m_fddefs->size()) [[unlikely]]
        {
            m_stat = -14;
            break;
        }
        const fielddef& fd = (*m_fddefs)[seg.fieldNum];
        // A field that is never null and has no length prefix is its bytes
        // (the common key: every seek writes it); its segment is its key
        // length on either engine.
        if (!fd.isNullable() && fd.varLenByteForKey() == 0) [[likely]]
        {
            const unsigned int size = fd.maxKeylen();
            if ((unsigned int)(to - out) + size > room) [[unlikely]]
                break;
            if (size <= fd.len && size <= 255) [[likely]]
            {
                memcpy(to, image + fd.pos, size);
                to += size;
                continue;
            }
        }
        if (!writeKeySegment(to, out, room, seg, fd, image, server)) break;
    }
    return (unsigned short)(to - out);
}

// A segment in the engine's own form (a null, a length prefix): false when
// it does not fit in the room left.
VREL_RARE bool table::writeKeySegment(unsigned char*& to, const unsigned char* out, unsigned int room,
                                      const keySegment& seg, const fielddef& fd, const unsigned char* image,
                                      int& server)
{
    if (server < 0) server = isUseQuillomar() ? 1 : 0;
    const unsigned int size = fd.keySegmentSize(server != 0);
    if ((unsigned int)(to - out) + size > room) return false;
    bool isNull = fd.isNullable() && getFVNull((short)seg.fieldNum);
    if (server && (seg.flags & (SEG_NULLVALUE | SEG_NULLKEY_ANY))) isNull = false;
    to = fd.keyCopy(to, image + fd.pos, 255, isNull, server != 0);
    return true;
}

void table::getKeySpec(keySpec* out, bool withKeyNumber)
{
    const tabledef* td = tableDef();
    if (!td || !out || m_keynum < 0 || m_keynum >= td->keyCount) return;
    const keydef& kd = td->keyDefs()[(int)m_keynum];
    const fielddef* fds = td->fieldDefs();
    for (int s = 0; s < kd.segCount && s < MAX_KEY_SEGMENTS; ++s)
    {
        const keySegment& seg = kd.segments[s];
        keySpec& e = out[s];
        memset(&e, 0, sizeof(e));
        if (seg.fieldNum >= td->fieldCount) continue;
        const fielddef& fd = fds[seg.fieldNum];
        e.keyPos = (uint16_t)(fd.pos + 1);
        e.keyLen = fd.len;
        e.keyFlag = seg.flags;
        e.keyType = fd.type;
        e.nullValue = (seg.flags & SEG_NULLVALUE) ? fd.nullValue : 0;
        e.keyNo = withKeyNumber ? (uint8_t)m_keynum : 0;
    }
}

void table::doCreateIndex(bool)
{
    const tabledef* td = tableDef();
    if (!td) return;
    if (isUseQuillomar())
    {
        const unsigned int datalen = m_datalen;
        m_pdata = (void*)td;
        m_datalen = td->size();
        vrel(31);
        m_pdata = m_impl->dataBak;
        m_datalen = datalen;
        return;
    }
    const int segs = m_keynum >= 0 && m_keynum < td->keyCount
                         ? std::min<int>(td->keyDefs()[(int)m_keynum].segCount, MAX_KEY_SEGMENTS)
                         : 0;
    keySpec spec[MAX_KEY_SEGMENTS] = {};
    getKeySpec(spec, false);
    m_pdata = spec;
    m_datalen = (unsigned int)(sizeof(keySpec) * segs);
    vrel(31);
    m_pdata = m_impl->dataBak;
}

} // namespace zelk::db::protocol::vrel::client
