// Record images and the values of the statements' slots: the client's
// image into parameters and result rows back into the image, keys, time
// stamps and blob handles.

#include "openTable.h"
#include "columnText.h"
#include "columnTimes.h"
#include "tableStatements.h"

#include <zelk/db/protocol/vrel/dateTime.h>
#include <zelk/db/protocol/vrel/engineInterface.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/db/protocol/vrel/recordLayout.h>
#include <zelk/db/protocol/vrel/valueCodecs.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

namespace qmwire
{

using namespace zelk::db::protocol::vrel;

namespace
{
// A signed integer of len bytes; the common 4 bytes without the call.
inline long long signedValue(const unsigned char* p, unsigned int len)
{
    if (len == 4)
    {
        // memcpy because p may be unaligned inside a record. The return widens with the sign, so
        // bytes FF FF FF FF come back as -1.
        int32_t x;
        memcpy(&x, p, 4);
        return x;
    }
    return readValue64(ft_integer, (unsigned short)len, p);
}
} // namespace

// takeImage of a record without the shape's moves (or of a length they do
// not take): field by field, into an image of zeros.
short openTable::takeImageByFields(const void* data, unsigned int datalen)
{
    const tabledef* td = shape.td();
    unsigned int rl = td->recordLen;
    // Cleared before the checks, so a refused call leaves zeros rather than the previous record. A
    // fixed-format record shorter than recordLen keeps these zeros past datalen.
    std::fill(m_image.begin(), m_image.end(), 0);
    if (!data) return ST_DATA_BUFFER_SHORT;
    if (td->isVarFormat())
    {
        // The lower bound keeps the subtraction passed to unPack from wrapping below zero. The
        // upper one keeps the copy inside m_image, which takeImage has sized to recordLen.
        if (datalen < td->nullByteCount || datalen > rl) return ST_DATA_BUFFER_SHORT;
        memcpy(m_image.data(), data, datalen);
        if (!td->unPack((char*)m_image.data(), datalen - td->nullByteCount)) return ST_DATA_BUFFER_SHORT;
    }
    else
        memcpy(m_image.data(), data, std::min(datalen, rl));
    return ST_OK;
}

// Here m_image takes the length the client sent, not a record length from the shape, so its size
// is what later tells how long the record is. Empty data with a valid pointer gives an empty
// image.
QMW_RARE short openTable::takeRecordFileImage(const void* data, unsigned int datalen)
{
    if (!data) return ST_DATA_BUFFER_SHORT;
    m_image.assign((const unsigned char*)data, (const unsigned char*)data + datalen);
    return ST_OK;
}

// Brings the client's record into m_image. A record file takes the bytes as they are; a shape with
// moves unpacks in one step; everything else, including null data and lengths outside the record,
// goes to takeImageByFields, which decides the status.
QMW_HOT short openTable::takeImage(const void* data, unsigned int datalen)
{
    if (shape.recordFile) [[unlikely]]
        return takeRecordFileImage(data, datalen);
    const tabledef* td = shape.td();
    unsigned int rl = td->recordLen;
    // Both ways below write into m_image without growing it, so its size has to be right before
    // they run.
    if (m_image.size() != rl) [[unlikely]]
        m_image.resize(rl);
    if (data && m_packByMoves && datalen >= td->nullByteCount && datalen <= rl) [[likely]]
    {
        // Unpacked straight into the image, which it fills whole (zeros
        // past the fields' used bytes).
        if (m_packMoves.unpack((const char*)data, datalen - td->nullByteCount, (char*)m_image.data())) [[likely]]
            return ST_OK;
        // Whatever unpack wrote before it failed is wiped, so a refused record does not stay half
        // in the image.
        std::fill(m_image.begin(), m_image.end(), 0);
        return ST_DATA_BUFFER_SHORT;
    }
    return takeImageByFields(data, datalen);
}

// Fills the slots of a record file. The record column and whole string segments point into image,
// so image must stay in place and unchanged while the slots are in use.
QMW_RARE short openTable::recordFileSlots(const unsigned char* image, std::vector<valueSlot>& set,
                                          const std::vector<int>& cols, unsigned int imageLen)
{
    for (int c : cols)
    {
        const columnModel& cm = shape.cols[c];
        valueSlot& v = set[c];
        v.isNull = 0;
        if (cm.kind == colKind::record)
        {
            v.ptr = image;
            v.len = imageLen;
            continue;
        }
        // A segment: its bytes of the record (zeros past a short record).
        unsigned char seg[256] = {};
        // Copies the part of the segment the record has. With offset 10, length 4 and a record of
        // 12 bytes, two bytes are copied and two stay zero; an offset at or past the end copies
        // nothing.
        if (cm.offset < imageLen)
            memcpy(seg, image + cm.offset, std::min<unsigned int>(cm.length, imageLen - cm.offset));
        if (cm.segType == ft_string)
        {
            v.ptr = image + std::min(cm.offset, imageLen);
            // A string segment wholly inside the record is used in place. Otherwise the length 0
            // sends it to the copy below.
            v.len = cm.offset + cm.length <= imageLen ? cm.length : 0;
            if (v.len == 0)
            {
                // seg lives for one pass of the loop, so the padded bytes move into the slot's own
                // buffer before ptr is set to them.
                v.buf.assign(seg, seg + cm.length);
                v.ptr = v.buf.data();
                v.len = cm.length;
            }
        }
        else
            v.i = readValue64(cm.segType == ft_uinteger || cm.segType == ft_autoIncUnsigned ? ft_uinteger : ft_integer,
                              (unsigned short)cm.length, seg);
    }
    return ST_OK;
}

// A column of a kind other than integers and variable bytes (imageToSlots).
[[gnu::noinline]] short openTable::kindToSlot(const columnModel& cm, const fielddef& fd, const unsigned char* p, valueSlot& v,
                            bool current, int blobRow)
{
    switch (cm.kind)
    {
    // slotToImage applies the same bitFieldByteOrder on the way back, so the two places must
    // change together. No more than 8 bytes are loaded, the width of v.i.
    case colKind::bitValue: v.i = (long long)bitFieldByteOrder(fd.len, loadLE(p, std::min<unsigned int>(fd.len, 8))); break;
    case colKind::floatSingle: memcpy(&v.f, p, 4); break;
    case colKind::floatDouble: memcpy(&v.d, p, 8); break;
    case colKind::decimal:
    {
        // A decimal travels as text: the digits and decimals of the field decide how the stored
        // bytes are read, and the slot gets the text with its length.
        decimalCodec dc;
        dc.init(fd.decimalDigits, fd.decimals);
        dc.readStored(p);
        v.len = dc.toString(v.text);
        break;
    }
    // The byte counts years from 1900, and 0 stands for the year 0: 124 gives 2024, 0 gives 0 and
    // not 1900.
    case colKind::year: v.i = p[0] ? 1900 + p[0] : 0; break;
    case colKind::date:
    case colKind::time:
    case colKind::dateTime:
    case colKind::timeStamp: imageToTime(fd, cm.kind, p, v.t); break;
    case colKind::fixedBinary:
        v.ptr = p;
        v.len = fd.len;
        break;
    case colKind::fixedChar:
        v.ptr = p;
        v.len = trimmedLength(p, fd.len, cm.pad);
        break;
    case colKind::blob:
    {
        // Starts empty, so a blob field without pending data passes the check at the end only when
        // the image also gives length 0.
        v.ptr = nullptr;
        v.len = 0;
        // current is true when imageToSlots fills m_cur. The bytes are then those that
        // keyFieldsToImage placed in this slot's buf, and the image's length is not compared.
        if (current)
        {
            // Key values of blob segments travel in m_res buffers of
            // the current record (see keyToImage / read).
            v.ptr = v.buf.data();
            v.len = (unsigned long)v.buf.size();
            break;
        }
        // A blobRow of -1, as the key methods pass, means there is no row of pending blobs to
        // search.
        if (blobRow >= 0 && (size_t)blobRow < m_blobRows.size())
            for (const pendingBlob& pb : m_blobRows[blobRow])
                if (pb.field == cm.field)
                {
                    // The slot borrows the pending data, which must outlive its use. If a field
                    // appears twice in the row, the later entry wins because the search goes on.
                    v.ptr = pb.data;
                    v.len = pb.len;
                }
        // The image's length and the data sent for the field agree, or
        // the record is refused: nothing is written short.
        unsigned int lenBytes = fd.blobLenBytes();
        unsigned int given = lenBytes ? (unsigned int)loadLE(p, lenBytes) : 0;
        // An image that says 5000 bytes while 4096 were sent is refused here, and imageToSlots
        // stops at this column with the earlier slots already filled.
        if (given != v.len) return ST_DATA_BUFFER_SHORT;
        break;
    }
    default: break;
    }
    return ST_OK;
}

// Fills set[c] for the columns listed in cols, so set is indexed by column and not by place in the
// list. Character, binary and variable values point into image, which must therefore outlive the
// use of the slots.
QMW_HOT short openTable::imageToSlots(const unsigned char* image, const my_bool* nulls,
                                      std::vector<valueSlot>& set, const std::vector<int>& cols,
                                      unsigned int imageLen, int blobRow)
{
    if (shape.recordFile) [[unlikely]]
        return recordFileSlots(image, set, cols, imageLen);
    const tabledef* td = shape.td();
    for (int c : cols)
    {
        const columnModel& cm = shape.cols[c];
        valueSlot& v = set[c];
        v.isNull = 0;
        const fielddef& fd = td->fieldDefs()[cm.field];
        const unsigned char* p = fieldImage(image, fd);
        // A caller's nulls array, also indexed by column, overrides the image. Without one, the
        // image's null flags count only in mysqlNullMode.
        bool isNull = nulls ? nulls[c] != 0 : (options.mysqlNullMode && isFieldNull(image, fd));
        // A null flag on a column that cannot be null is ignored, and the field's bytes are read
        // as a value.
        if (isNull && cm.nullable) [[unlikely]]
        {
            v.isNull = 1;
            continue;
        }
        // Integers and variable bytes, the most common columns, here; the
        // other kinds out of the loop's way.
        if (cm.kind == colKind::intSigned)
            v.i = signedValue(p, fd.len);
        else if (cm.kind == colKind::intUnsigned || cm.kind == colKind::enumIndex || cm.kind == colKind::setBits)
            v.i = (long long)loadLE(p, std::min<unsigned int>(fd.len, 8));
        else if (cm.kind == colKind::varBytes)
        {
            unsigned int pre = fd.varLenBytes();
            unsigned int n = (unsigned int)loadLE(p, pre);
            v.ptr = p + pre;
            // The stored length is held to the field's room, so a bad prefix cannot reach past the
            // field: with fd.len 22 and a 2-byte prefix, a length of 50 becomes 20.
            v.len = std::min(n, (unsigned int)fd.len - pre);
        }
        else if (short st = kindToSlot(cm, fd, p, v, &set == &m_cur, blobRow))
            return st;
    }
    return ST_OK;
}

namespace
{
// A column of a kind other than integers and variable bytes (slotsToImage).
[[gnu::noinline]] void slotToImage(const columnModel& cm, const fielddef& fd, const valueSlot& v, unsigned char* p)
{
    switch (cm.kind)
    {
    case colKind::bitValue:
        storeLE(p, std::min<unsigned int>(fd.len, 8), bitFieldByteOrder(fd.len, (unsigned long long)v.i));
        break;
    case colKind::floatSingle: memcpy(p, &v.f, 4); break;
    case colKind::floatDouble: memcpy(p, &v.d, 8); break;
    case colKind::decimal:
    {
        // fromString gets no length, so the text is copied and ended with a zero first. One byte
        // of the buffer is kept free for it.
        char text[sizeof(v.text)];
        size_t n = std::min<size_t>(v.len, sizeof(text) - 1);
        memcpy(text, v.text, n);
        text[n] = 0;
        decimalCodec dc;
        dc.init(fd.decimalDigits, fd.decimals);
        dc.fromString(text);
        dc.writeStored(p);
        break;
    }
    // The reverse of kindToSlot: 2024 is stored as 124, and 1900 or anything below it as 0.
    case colKind::year: p[0] = (unsigned char)(v.i > 1900 ? v.i - 1900 : 0); break;
    case colKind::date:
    case colKind::time:
    case colKind::dateTime:
    case colKind::timeStamp: timeToImage(fd, cm.kind, v.t, p); break;
    case colKind::fixedBinary:
    {
        // Result bytes are taken from buf, not ptr. A value longer than the field is cut, and a
        // shorter one is filled with zeros so nothing of the previous row remains.
        const size_t n = std::min<size_t>(v.len, fd.len);
        memcpy(p, v.buf.data(), n);
        memset(p + n, 0, fd.len - n);
        break;
    }
    case colKind::fixedChar:
    {
        unsigned int n = (unsigned int)std::min<size_t>(v.len, fd.len);
        memcpy(p, v.buf.data(), n);
        // At least 1, since a step of 0 would keep the padding loop from ending.
        const unsigned int u = (unsigned int)std::max<size_t>(cm.pad.size(), 1);
        unsigned int i = n;
        // Pads in whole units and zeroes what is left. With fd.len 7, 2 bytes of value and a
        // 2-byte pad, units go to offsets 2 and 4, and byte 6 becomes zero.
        for (; i + u <= fd.len; i += u) memcpy(p + i, cm.pad.data(), u);
        memset(p + i, 0, fd.len - i);
        break;
    }
    case colKind::blob:
    {
        // Just the length goes in here, the rest of the field stays zero. rowBlobImages adds the
        // data afterwards, when rowImage is asked for blobs.
        memset(p, 0, fd.len);
        unsigned int lenBytes = fd.blobLenBytes();
        if (lenBytes) storeLE(p, lenBytes, v.len);
        break;
    }
    // An unlisted kind is zeroed too, because slotsToImage counts on the whole field being
    // written.
    default: memset(p, 0, fd.len); break;
    }
}
} // namespace

QMW_RARE void openTable::recordFileImage(std::vector<unsigned char>& image)
{
    // The image shrinks or grows to the record's own length, and a null record makes it empty.
    for (size_t c = 0; c < shape.cols.size(); ++c)
        if (shape.cols[c].kind == colKind::record)
            image.assign(m_res[c].buf.data(), m_res[c].buf.data() + (m_res[c].isNull ? 0 : m_res[c].len));
}

// Turns the result row in m_res into a record image. nulls must already have room for one entry
// per column of the shape; it is written by index and not resized here.
QMW_HOT void openTable::slotsToImage(std::vector<unsigned char>& image, std::vector<my_bool>& nulls)
{
    if (shape.recordFile) [[unlikely]]
        return recordFileImage(image);
    const tabledef* td = shape.td();
    if (image.size() != td->recordLen) [[unlikely]]
        image.assign(td->recordLen, 0);
    // Every field is written whole below (a null one as zeros), so only
    // the null bytes start from zero.
    memset(image.data(), 0, td->nullByteCount);
    const fielddef* fds = td->fieldDefs();
    for (size_t c = 0; c < shape.cols.size(); ++c)
    {
        const columnModel& cm = shape.cols[c];
        const fielddef& fd = fds[cm.field];
        unsigned char* p = fieldImage(image.data(), fd);
        valueSlot& v = m_res[c];
        // The null state is kept twice: by column here, the form imageToKey takes, and in the
        // image's null bytes through setFieldNull.
        nulls[c] = v.isNull;
        if (v.isNull) [[unlikely]]
        {
            memset(p, 0, fd.len);
            setFieldNull(image.data(), fd, true);
            continue;
        }
        // Integers and variable bytes, the most common columns, here; the
        // other kinds out of the loop's way.
        if (cm.kind == colKind::intSigned || cm.kind == colKind::intUnsigned || cm.kind == colKind::enumIndex ||
            cm.kind == colKind::setBits)
        {
            // Signed and unsigned values share these stores, since the low bytes are the same
            // either way: -1 in a 4-byte field becomes FF FF FF FF. The plain copies match storeLE
            // on a little-endian host.
            if (fd.len == 4)
            {
                const uint32_t x = (uint32_t)v.i;
                memcpy(p, &x, 4);
            }
            else if (fd.len >= 8)
            {
                memcpy(p, &v.i, 8);
                if (fd.len > 8) memset(p + 8, 0, fd.len - 8u);
            }
            else
                storeLE(p, fd.len, (unsigned long long)v.i);
        }
        else if (cm.kind == colKind::varBytes)
        {
            unsigned int pre = fd.varLenBytes();
            // Cut to the room after the prefix, before the prefix is stored, so the stored length
            // and the bytes agree. The rest of the field is zeroed to remove the previous row's
            // bytes.
            unsigned int n = (unsigned int)std::min<size_t>(v.len, fd.len - pre);
            storeLE(p, pre, n);
            memcpy(p + pre, v.buf.data(), n);
            memset(p + pre + n, 0, fd.len - pre - n);
        }
        else
            slotToImage(cm, fd, v, p);
    }
}

// The image packed into out by the shape's moves when it is whole, else
// field by field; its length.
unsigned int openTable::packImage(const std::vector<unsigned char>& image, char* out)
{
    const tabledef* td = shape.td();
    // The moves read the image up to recordLen, hence the size check. Either way out needs room
    // for recordLen bytes, which giveImage provides.
    return m_packByMoves && image.size() >= td->recordLen
               ? m_packMoves.pack((const char*)image.data(), out)
               : td->packTo((const char*)image.data(), td->recordLen - td->nullByteCount, out);
}

// Hands an image to the caller. On entry *datalen is the room in data, on return the number of
// bytes given, so the room is saved first.
QMW_HOT short openTable::giveImage(const std::vector<unsigned char>& image, void* data, unsigned int* datalen)
{
    unsigned int room = *datalen;
    unsigned int n = (unsigned int)image.size();
    const unsigned char* from = image.data();
    // A record file's image goes as it is.
    if (!shape.recordFile && shape.td()->isVarFormat()) [[likely]]
    {
        const unsigned int recordLen = shape.td()->recordLen;
        // The packed length is not known beforehand, so packing in place needs room for a full
        // record. With less, the record is packed into m_packBuf and as much as fits is copied,
        // even though the packed form may turn out to fit.
        if (data && room >= recordLen) [[likely]]
        {
            // Packed straight into the caller's buffer (never longer than
            // the record).
            *datalen = packImage(image, (char*)data);
            return ST_OK;
        }
        m_packBuf.resize(recordLen);
        n = packImage(image, (char*)m_packBuf.data());
        from = m_packBuf.data();
    }
    if (data) memcpy(data, from, std::min(n, room));
    *datalen = std::min(n, room);
    // A 120-byte image with room for 100 gives 100 bytes, sets *datalen to 100 and reports
    // ST_DATA_BUFFER_SHORT.
    return n > room ? ST_DATA_BUFFER_SHORT : ST_OK;
}

// keyToImage of a record file: the segments' bytes at their offsets.
QMW_RARE short openTable::recordFileKeyToImage(const unsigned char* kp, const unsigned char* end, const keyModel& k)
{
    unsigned int size = 0;
    // Reaches to the end of the furthest segment: segments at offset 0 with length 4 and at offset
    // 10 with length 6 need 16 bytes.
    for (int c : k.cols) size = std::max(size, shape.cols[c].offset + shape.cols[c].length);
    m_keyImage.assign(size, 0);
    for (int c : k.cols)
    {
        const columnModel& cm = shape.cols[c];
        // A key that ends early fills what it can and leaves zeros. Once kp has passed end, the
        // remaining count is negative and is taken as 0.
        unsigned int n = (unsigned int)std::min<ptrdiff_t>(cm.length, std::max<ptrdiff_t>(0, end - kp));
        if (n) memcpy(m_keyImage.data() + cm.offset, kp, n);
        kp += cm.length;
    }
    std::vector<int> cols(k.cols);
    // The slots of m_cur may now point into m_keyImage, so it must not be rebuilt while they are
    // in use.
    return imageToSlots(m_keyImage.data(), nullptr, m_cur, cols, (unsigned int)m_keyImage.size(), -1);
}

// keyToImage of a key with segments other than integers: field by field
// into the key image.
short openTable::keyFieldsToImage(const unsigned char* kp, const unsigned char* end, const keyModel& k)
{
    const tabledef* td = shape.td();
    m_keyImage.assign(td->recordLen, 0);
    for (int c : k.cols)
    {
        const fielddef& fd = td->fieldDefs()[shape.cols[c].field];
        // The segment as the key buffer holds it, zeros past its end.
        unsigned int segSize = fd.keySegmentSize(true);
        // The two extra zero bytes keep the 2-byte length read below inside m_seg, even for a very
        // small segment.
        m_seg.assign(segSize + 2, 0);
        unsigned int avail = (unsigned int)std::max<ptrdiff_t>(0, std::min<ptrdiff_t>(end - kp, segSize));
        if (avail) memcpy(m_seg.data(), kp, avail);
        kp += segSize;
        const unsigned char* s = m_seg.data();
        if (fd.isNullable())
        {
            // The null flag leads the segment and is kept by column. It reaches imageToSlots
            // through m_keyNull, not through the null bytes of the key image.
            m_keyNull[c] = *s ? 1 : 0;
            ++s;
        }
        unsigned char* p = fieldImage(m_keyImage.data(), fd);
        // The bytes left for data after the key's length prefix. The comparison keeps the unsigned
        // subtraction from wrapping.
        const unsigned int room = fd.maxKeylen() > fd.varLenByteForKey() ? fd.maxKeylen() - fd.varLenByteForKey() : 0;
        if (fd.isBlob())
        {
            // Blob bytes do not go into the key image. They wait in the slot's buf, where
            // kindToSlot finds them for m_cur.
            unsigned int n = std::min<unsigned int>((unsigned int)loadLE(s, 2), room);
            m_cur[c].buf.assign(s + 2, s + 2 + n);
        }
        else if (fd.varLenByteForKey())
        {
            unsigned int pre = fd.varLenBytes();
            // A key segment has a 2-byte length whatever the field's own prefix is, so the length
            // is read as 2 bytes, held to both the key's and the field's room, and stored again in
            // pre bytes.
            unsigned int n = std::min<unsigned int>((unsigned int)loadLE(s, 2), std::min(room, (unsigned int)fd.len - pre));
            storeLE(p, pre, n);
            memcpy(p + pre, s + 2, n);
        }
        else
            memcpy(p, s, std::min<unsigned int>(room, fd.len));
    }
    return imageToSlots(m_keyImage.data(), m_keyNull.data(), m_cur, k.cols, td->recordLen, -1);
}

// Puts the caller's key values into the slots of m_cur. Integer keys go straight there; other keys
// are first laid out as a record image and read by imageToSlots.
QMW_HOT short openTable::keyToImage(const void* key, unsigned short keylen, const keyModel& k)
{
    const unsigned char* kp = (const unsigned char*)key;
    const unsigned char* end = kp + (key ? keylen : 0);
    // Flags of the previous key must go, since keyFieldsToImage sets them just for nullable
    // columns.
    std::fill(m_keyNull.begin(), m_keyNull.end(), 0);
    if (shape.recordFile) [[unlikely]]
        return recordFileKeyToImage(kp, end, k);
    const std::vector<intSegment>& ints = intKey(k);
    if (ints.empty()) return keyFieldsToImage(kp, end, k);
    // As imageToSlots reads these fields: the key's bytes, zeros past its
    // end.
    for (const intSegment& g : ints)
    {
        unsigned char bytes[8] = {};
        // With two 4-byte segments and a keylen of 6, the second takes 2 bytes and keeps 2 zeros.
        // A null key has end equal to kp, so its segments read as 0.
        const ptrdiff_t avail = std::max<ptrdiff_t>(0, std::min<ptrdiff_t>(end - kp, g.len));
        if (avail) memcpy(bytes, kp, (size_t)avail);
        kp += g.len;
        valueSlot& v = m_cur[g.col];
        v.isNull = 0;
        v.i = g.isSigned ? signedValue(bytes, g.len) : (long long)loadLE(bytes, g.len);
    }
    return ST_OK;
}

QMW_HOT void openTable::imageToKey(const keyModel& k, void* key, unsigned short keylen)
{
    imageToKey(k, key, keylen, m_pos, m_posNull);
}

// imageToKey of a record file: the segments' bytes from their offsets.
QMW_RARE void openTable::recordFileImageToKey(const keyModel& k, unsigned char* out, unsigned short keylen,
                                              const std::vector<unsigned char>& image)
{
    unsigned int need = 0;
    for (int c : k.cols) need += shape.cols[c].length;
    // A buffer too small for the whole key is left untouched, with no status to tell the caller.
    if (need > keylen) return;
    for (int c : k.cols)
    {
        const columnModel& cm = shape.cols[c];
        memset(out, 0, cm.length);
        if (cm.offset < image.size())
            memcpy(out, image.data() + cm.offset, std::min<size_t>(cm.length, image.size() - cm.offset));
        out += cm.length;
    }
}

// imageToKey of a key with segments other than integers: field by field.
void openTable::imageToKeyFields(const keyModel& k, unsigned char* out, unsigned short keylen,
                                 const std::vector<unsigned char>& image, const std::vector<my_bool>& nulls)
{
    const tabledef* td = shape.td();
    unsigned int need = 0;
    // keySegmentSize(true) must be used here as in keyFieldsToImage, so that a key written by one
    // is laid out as the other reads it.
    for (int c : k.cols) need += td->fieldDefs()[shape.cols[c].field].keySegmentSize(true);
    if (need > keylen) return;
    for (int c : k.cols)
    {
        const fielddef& fd = td->fieldDefs()[shape.cols[c].field];
        const unsigned char* p = fieldImage(image.data(), fd);
        if (fd.isBlob())
        {
            unsigned char* t = out;
            memset(t, 0, fd.keySegmentSize(true));
            if (fd.isNullable()) *t++ = nulls[c] ? 1 : 0;
            const unsigned int room = fd.maxKeylen() > fd.varLenByteForKey() ? fd.maxKeylen() - fd.varLenByteForKey() : 0;
            // The bytes of a blob segment come from m_cur, not from the image argument, so m_cur
            // must hold the values of the same record. A null blob gets length 0 over the zeros
            // already set.
            unsigned int n = nulls[c] ? 0 : std::min<unsigned int>((unsigned int)m_cur[c].buf.size(), room);
            storeLE(t, 2, n);
            memcpy(t + 2, m_cur[c].buf.data(), n);
            out += fd.keySegmentSize(true);
            continue;
        }
        out = fd.keyCopy(out, p, 255, nulls[c] != 0, true);
    }
}

QMW_HOT void openTable::imageToKey(const keyModel& k, void* key, unsigned short keylen,
                                   const std::vector<unsigned char>& image, const std::vector<my_bool>& nulls)
{
    if (!key) [[unlikely]]
        return;
    unsigned char* out = (unsigned char*)key;
    if (shape.recordFile) [[unlikely]]
        return recordFileImageToKey(k, out, keylen, image);
    const std::vector<intSegment>& ints = intKey(k);
    if (ints.empty()) return imageToKeyFields(k, out, keylen, image, nulls);
    unsigned int need = 0;
    for (const intSegment& g : ints) need += g.len;
    if (need > keylen) [[unlikely]]
        return;
    for (const intSegment& g : ints)
    {
        // Integer segments carry no null byte, so a null is written as zeros of the same width and
        // the following segments keep their places.
        if (nulls[g.col]) [[unlikely]]
            memset(out, 0, g.len);
        else
            memcpy(out, image.data() + g.at, g.len);
        out += g.len;
    }
}

QMW_HOT void openTable::fillTimes(bool inserting)
{
    if (shape.recordFile || !m_filledTimes) return;
    const tabledef* td = shape.td();
    struct timespec ts;
    // Read once before the loop, so the columns filled in one call get the same moment.
    clock_gettime(CLOCK_REALTIME, &ts);
    for (size_t c = 0; c < shape.cols.size(); ++c)
    {
        const columnModel& cm = shape.cols[c];
        if (cm.kind != colKind::timeStamp && cm.kind != colKind::dateTime) continue;
        const fielddef& fd = td->fieldDefs()[cm.field];
        unsigned char* p = fieldImage(m_image.data(), fd);
        bool fill;
        if (!m_engineTimes) continue;
        if (inserting)
        {
            if (!cm.defaultNow) continue;
            // In mysqlNullMode a null sent by the client stays null and does not take the default.
            if (options.mysqlNullMode && isFieldNull(m_image.data(), fd)) continue;
            fill = true;
            // On insert a column is filled only if its bytes are zero throughout; a time the
            // client gave is kept. On update onUpdateNow replaces what the client sent.
            for (unsigned int i = 0; i < fd.len; ++i)
                if (p[i]) fill = false;
        }
        else
            fill = cm.onUpdateNow;
        if (!fill) continue;
        // The engine's clock in UTC, cut to the column's fraction digits.
        unsigned int d = fracDigits(fd);
        unsigned int micro = (unsigned int)(ts.tv_nsec / 1000);
        // Integer division drops the digits the column cannot hold: 123456 microseconds become
        // 123000 with 3 digits and 0 with none. d must lie between 0 and 6.
        micro = micro / POW10[6 - d] * POW10[6 - d];
        MYSQL_TIME t;
        secondsToTime((unsigned long long)ts.tv_sec, micro, t);
        timeToImage(fd, cm.kind, t, p);
        // Without this, a field that was flagged null would still read as null despite the time
        // just written.
        setFieldNull(m_image.data(), fd, false);
    }
}

QMW_HOT void openTable::rowImage(bool blobs)
{
    // Must run before rowBlobImages: it zeroes the blob fields and writes their lengths, and would
    // wipe blob data set earlier.
    slotsToImage(m_image, m_readNulls);
    if (blobs && !m_blobCols.empty()) rowBlobImages();
}

// The blob fields of the row's image name the row's blob data (rowImage).
void openTable::rowBlobImages()
{
    m_rowBlobs.clear();
    const tabledef* td = shape.td();
    for (int c : m_blobCols)
    {
        const valueSlot& v = m_res[c];
        // A null or empty blob keeps the field as slotsToImage left it.
        if (v.isNull || !v.len) continue;
        const fielddef& fd = td->fieldDefs()[shape.cols[c].field];
        fd.setBlobData(fieldImage(m_image.data(), fd), v.buf.data(), (unsigned int)v.len, m_rowBlobs);
    }
}

// Moves the handles out of the blob fields of m_image, leaving 0 in their place. saved follows the
// order of m_blobCols, which putBlobHandles relies on to put them back.
void openTable::takeBlobHandles(std::vector<blobHandle>& saved)
{
    saved.resize(m_blobCols.size());
    const tabledef* td = shape.td();
    for (size_t i = 0; i < m_blobCols.size(); ++i)
    {
        const fielddef& fd = td->fieldDefs()[shape.cols[m_blobCols[i]].field];
        // The handle occupies the last 8 bytes of the field, so a blob field must be at least that
        // long; putBlobHandles uses the same place.
        unsigned char* slot = fieldImage(m_image.data(), fd) + fd.len - 8;
        saved[i] = readBlobHandle(slot);
        writeBlobHandle(slot, 0);
    }
}

void openTable::putBlobHandles(const std::vector<blobHandle>& saved)
{
    const tabledef* td = shape.td();
    // Bounded by both sizes, so an empty or shorter list restores what it has and leaves the other
    // fields alone.
    for (size_t i = 0; i < m_blobCols.size() && i < saved.size(); ++i)
    {
        const fielddef& fd = td->fieldDefs()[shape.cols[m_blobCols[i]].field];
        writeBlobHandle(fieldImage(m_image.data(), fd) + fd.len - 8, saved[i]);
    }
}

} // namespace qmwire
