/*
 * Computes the byte layout of a table's records and converts records between the full image, where
 * a field takes its whole length, and the packed form, where a null field takes no bytes and a
 * field with a length prefix only its used ones. calcReclordlen has to run first, since it sets
 * the positions, null bits and record length the other code reads. Packing and unpacking exist as
 * a walk over the fields and as steps that recordMoves::build prepares; the steps hand over to the
 * walk when a table or record does not suit them. Further methods read and write single values in
 * images and key buffers, and writeFileSpec describes the finished layout to the engine.
 */
#include "recordLayout.h"
#include "hotPath.h"
#include "client/fileSpec.h"

#include "charsets.h"
#include "fieldTypes.h"

#include <zelk/rtl/platform.h>

#include <algorithm>
#include <cstring>

namespace zelk::db::protocol::vrel
{

namespace
{

// At most four bytes are read even if more are asked for, and 0 bytes give 0. The bytes 0x2C 0x01
// read as 300.
unsigned int readLE(const unsigned char* p, unsigned int bytes)
{
    unsigned int v = 0;
    for (unsigned int i = 0; i < bytes && i < 4; ++i) v |= (unsigned int)p[i] << (8 * i);
    return v;
}

void writeLE(unsigned char* p, unsigned int v, unsigned int bytes)
{
    for (unsigned int i = 0; i < bytes && i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

// The value of a length prefix of 1 or 2 bytes.
inline unsigned int prefixValue(const unsigned char* p, unsigned int bytes)
{
    // Any count other than 1 reads two bytes, so callers rule out a prefix of 0 first.
    return bytes == 1 ? p[0] : (unsigned int)p[0] | (unsigned int)p[1] << 8;
}

// The length prefix of a field's value (varLenBytes, here where records
// are packed and unpacked field by field).
inline unsigned int prefixBytes(const fielddef& fd) { return varLenBytes(fd.type, fd.len); }

// The bytes a field uses in its packed form (types other than 53), at most
// len; a length larger than the field marks a damaged image.
unsigned int usedBytes(const fielddef& fd, const unsigned char* p, bool isNull)
{
    if (isNull) return 0;
    const unsigned int prefix = prefixBytes(fd);
    // The prefix counts as used: a 1-byte prefix holding 5 gives 6. The sum is not cut to the
    // field's length here; unPack rejects a larger one and unPackCopy cuts it.
    return prefix ? prefix + prefixValue(p, prefix) : fd.len;
}

// Walks the null bits of the nullable fields in field order.
struct nullBitCursor
{
    // The null bits start at the first byte of the image, lowest bit first. Without null bytes the
    // cursor is inactive and this pointer is not read.
    const unsigned char* byte;
    unsigned char bit = 1;
    bool active;

    nullBitCursor(const char* image, const tabledef& td)
        : byte((const unsigned char*)image), active(td.nullByteCount != 0)
    {
    }
    bool next(const fielddef& fd)
    {
        // A field that is not nullable owns no bit and must not move the cursor. Callers therefore
        // call this once for each field in field order, even for fields they then treat specially.
        if (!active || !fd.isNullable()) return false;
        bool isNull = (*byte & bit) != 0;
        // After the eighth nullable field the cursor steps to the next byte, so the ninth is read
        // from bit 1 of the second byte.
        if (bit == 0x80)
        {
            bit = 1;
            ++byte;
        }
        else
            bit = (unsigned char)(bit << 1);
        return isNull;
    }
};

const fielddef* keyField(const tabledef& td, const keySegment& seg)
{
    return seg.fieldNum < td.fieldCount ? &td.fieldDefs()[seg.fieldNum] : nullptr;
}

int segmentCount(const keydef& kd)
{
    return kd.segCount < MAX_KEY_SEGMENTS ? kd.segCount : MAX_KEY_SEGMENTS;
}

bool hasNullValueSegment(const tabledef& td, const keydef& kd)
{
    // One field with a null value of 0 is enough. A segment that names a field outside the
    // definition is passed over.
    for (int j = 0; j < segmentCount(kd); ++j)
    {
        const fielddef* fd = keyField(td, kd.segments[j]);
        if (fd && fd->nullValue == 0) return true;
    }
    return false;
}

} // namespace

/* ----- keys and null bits --------------------------------------------------- */

bool tabledef::isNullKey(const keydef& kd) const
{
    return (kd.segments[0].flags & SEG_NULLKEY) && hasNullValueSegment(*this, kd);
}

bool tabledef::isNULLFieldFirstKeySegField(const keydef& kd) const
{
    if (!(kd.segments[0].flags & SEG_NULLKEY) || kd.segCount != 1) return false;
    const fielddef* fd = keyField(*this, kd.segments[0]);
    return fd && fd->isNullKeysegType();
}

bool tabledef::isNeedNis(const keydef& kd) const
{
    // A key of one segment whose field has a null key type needs no extra bit, because
    // calcReclordlen makes that field itself nullable when its null value is 0.
    if (!(kd.segments[0].flags & SEG_NULLKEY) || isNULLFieldFirstKeySegField(kd)) return false;
    return hasNullValueSegment(*this, kd);
}

void tabledef::calcReclordlen(bool force)
{
    // A definition in use keeps its layout unless the caller forces the change; a forced run also
    // clears the use count.
    if (inUse)
    {
        if (!force) return;
        inUse = 0;
    }
    if (charsetIdx == 0)
    {
        unsigned int cs = mysql::charsetIndex((unsigned short)rtl::ansiCodePage());
        if (cs >= 1 && cs <= 40) charsetIdx = (uint8_t)cs;
    }
    nullFieldCount = 0;
    nullByteCount = 0;
    recordLen = 0;
    unsigned int extraNullBits = 0;
    bool firstStamp = true;

    fielddef* fds = fieldDefs();
    keydef* kds = keyDefs();
    // This pass must come before the field loop, because setNullable decides which fields get a
    // null bit there.
    for (int k = 0; k < keyCount; ++k)
    {
        const keydef& kd = kds[k];
        if (!(kd.segments[0].flags & SEG_NULLKEY)) continue;
        for (int j = 0; j < segmentCount(kd); ++j)
        {
            if (kd.segments[j].fieldNum >= fieldCount) continue;
            fielddef& fd = fds[kd.segments[j].fieldNum];
            // The search ends at the key's first field with a null value of 0, so a key adds at
            // most one extra null bit however many such fields it has.
            if (fd.nullValue != 0) continue;
            if (mysqlNullMode && isNeedNis(kd)) ++extraNullBits;
            if (kd.segCount == 1 && fd.isNullKeysegType()) fd.setNullable(true, true);
            break;
        }
    }

    const bool maria = targetIsMariaDB != 0;
    for (int n = 0; n < fieldCount; ++n)
    {
        fielddef& fd = fds[n];
        if (fd.charsetIdx == 0) fd.charsetIdx = charsetIdx;
        if (fd.isWideCharType()) fd.charsetIdx = mysql::CHARSET_UTF16LE;
        fd.setSchemaCodePage(schemaCodePage);
        fd.nullBitNum = 0;
        fd.nullByteCount = 0;
        if (fd.isNullable())
        {
            // The number is taken before the count moves on, so the first nullable field gets bit
            // 0. Outside mysqlNullMode the count stays 0 and the record has no null bytes.
            fd.nullBitNum = nullFieldCount;
            if (mysqlNullMode) ++nullFieldCount;
        }
        // Only the first timestamp that is not nullable and has a default of 0 or 1 is given the
        // default 1 and the on-update mark. One with another default does not use up the turn.
        if (fd.type == ft_mytimestamp && !fd.isNullable() && firstStamp)
        {
            double d = fd.defaultValue();
            if (d == 0 || d == 1)
            {
                fd.setDefaultValue(1LL);
                fd.defaultBytes[FD_ONUPDATE_BYTE] = 1;
                firstStamp = false;
            }
        }
        if (fd.type == ft_mytime || fd.type == ft_mydatetime || fd.type == ft_mytimestamp)
        {
            if (isMariaTimeFormat())
                fd.options |= FD_OPT_MARIADB_TIME;
            else
                fd.options &= (uint8_t)~FD_OPT_MARIADB_TIME;
            if (fd.decimals == 0)
            {
                // Fraction digits from the length; a length too short for
                // the type keeps 0 digits.
                int d = -1;
                // Each two fraction digits take one byte beyond the base length of 4, 3 or 5
                // bytes. A timestamp of 7 bytes gives 2 * 7 - 8 = 6 digits, and one of 4 bytes
                // gives 0.
                if (fd.type == ft_mytimestamp) d = 2 * fd.len - 8;
                else if (fd.type == ft_mytime) d = 2 * fd.len - 6;
                else if ((!maria && targetMinor >= 6) ||
                         (maria && targetMinor != 5 && targetMinor != 0))
                    d = 2 * fd.len - 10;
                if (d > 0) fd.decimals = (uint8_t)d;
            }
        }
        if (fd.isBlob() && fd.defaultValue() != 0) memset(fd.defaultBytes, 0, sizeof(fd.defaultBytes));
        // The first field with the on-update mark wins. The test has to follow the timestamp step
        // above, which may just have set that mark.
        if (stampFieldNum == -1 && (fd.type == ft_mydatetime || fd.type == ft_mytimestamp) &&
            fd.defaultBytes[FD_ONUPDATE_BYTE] == 1)
            stampFieldNum = (int16_t)n;
        bool legacy = false;
        // With a targetMajor of 0 the legacy option, the digits and the length all stay as the
        // definition has them.
        if (targetMajor != 0)
        {
            if (fd.type == ft_mytime || fd.type == ft_mydatetime || fd.type == ft_mytimestamp)
                legacy = (!maria && targetMinor < 6) ||
                         (maria && fd.decimals == 0 && (targetMinor == 5 || targetMinor == 0));
            if (legacy)
            {
                fd.options |= FD_OPT_LEGACY_TIME;
                fd.decimals = 0;
                // The older forms have fixed lengths without fraction digits. The length has to
                // change before it is added to recordLen below, or the following fields would get
                // wrong positions.
                fd.len = fd.type == ft_mytime ? 3 : (fd.type == ft_mydatetime ? 8 : 4);
            }
            else
                fd.options &= (uint8_t)~FD_OPT_LEGACY_TIME;
        }
        // The position is the sum of the earlier lengths: fields of 4, 10 and 2 bytes get 0, 4 and
        // 14. It leaves out the null bytes, which are added to the record length only after the
        // loop.
        fd.pos = recordLen;
        fd.fixCharnum_bug();
        recordLen = (uint16_t)(recordLen + fd.len);
    }

    nullFieldCount = (uint8_t)(nullFieldCount + extraNullBits);
    if (nullFieldCount)
    {
        // Rounded up to whole bytes: 8 null bits take one byte, 9 take two.
        nullByteCount = (uint8_t)((nullFieldCount + 7) / 8);
        for (int n = 0; n < fieldCount; ++n) fds[n].nullByteCount = nullByteCount;
    }
    recordLen = (uint16_t)(recordLen + nullByteCount);
    // A fixed length already set for a file with variable-length records is kept; otherwise it
    // follows the computed record length.
    if (!(fixedRecordLen && (fileFlags & TD_FILE_VARLEN))) fixedRecordLen = recordLen;
}

/* ----- packing ------------------------------------------------------------- */

VREL_HOT unsigned int tabledef::unPack(char* image, unsigned int packedLen) const
{
    // Unpacking is done in place, front to back. image needs room for recordLen bytes, and
    // packedLen counts the packed bytes after the null bytes. Each field that uses less than its
    // length pushes the packed bytes behind it towards the end.
    unsigned char* const start = (unsigned char*)image;
    unsigned char* cursor = start + nullByteCount;
    unsigned char* const limit = start + recordLen;
    if (cursor + packedLen > limit) [[unlikely]]
        return 0;
    unsigned char* usedEnd = cursor + packedLen;
    nullBitCursor nulls(image, *this);
    const fielddef* fds = fieldDefs();
    for (int n = 0; n < fieldCount; ++n)
    {
        const fielddef& fd = fds[n];
        bool isNull = nulls.next(fd);
        if (cursor + fd.len > limit) [[unlikely]]
            return 0;
        if (fd.type == ft_myfixedbinary) [[unlikely]]
        {
            if (fd.len >= 2)
            {
                unsigned int stored = readLE(cursor, 2);
                // The stored length is cut to the room behind the two length bytes, so a damaged
                // one cannot move bytes from beyond the field.
                if (stored > fd.len - 2u) stored = fd.len - 2u;
                memmove(cursor, cursor + 2, stored);
                cursor[fd.len - 2] = 0;
                cursor[fd.len - 1] = 0;
            }
            cursor += fd.len;
            continue;
        }
        unsigned int used = usedBytes(fd, cursor, isNull);
        if (used > fd.len) [[unlikely]]
            return 0;
        if (used < fd.len)
        {
            if (cursor + used > usedEnd) [[unlikely]]
                return 0;
            unsigned int diff = fd.len - used;
            if (usedEnd + diff > limit) [[unlikely]]
                return 0;
            // A 10-byte field with a 1-byte prefix of 3 uses 4 bytes, so the rest moves up by 6
            // and those 6 bytes are zeroed. The ranges can overlap, hence memmove, and the move
            // must come before the memset.
            memmove(cursor + fd.len, cursor + used, (size_t)(usedEnd - (cursor + used)));
            memset(cursor + used, 0, diff);
            usedEnd += diff;
        }
        cursor += fd.len;
    }
    // The result counts the null bytes and every field at its full length; 0 stands for an image
    // that does not fit.
    return (unsigned int)(cursor - start);
}

VREL_HOT unsigned int tabledef::pack(char* image, unsigned int len) const { return packTo(image, len, image); }

// Records are packed and unpacked once per record an extended read moves,
// so the loops below stay free of calls for the common fields: whole fields
// of fixed length that follow each other move as one run, and small copies
// are made inline.

VREL_HOT unsigned int tabledef::packTo(const char* image, unsigned int len, char* out) const
{
    // Front to back: every field's used bytes follow the previous field's,
    // so the packed form never passes the bytes still to be read and out
    // may be the image itself. A run moves before the next field does; the
    // used bytes of a field with a length prefix end the run they follow.
    const unsigned char* const start = (const unsigned char*)image;
    const unsigned char* src = start + nullByteCount;
    const unsigned char* end = src + len;
    // len counts the bytes after the null bytes; one that reaches past the record is cut to the
    // record's end.
    if (end > start + recordLen) end = start + recordLen;
    unsigned char* const to = (unsigned char*)out;
    if (to != start) [[unlikely]]
        memcpy(to, start, nullByteCount);
    unsigned char* dst = to + nullByteCount;
    nullBitCursor nulls(image, *this);
    const fielddef* fds = fieldDefs();
    // A run is a stretch of bytes already passed but not yet moved: it starts at runFrom, belongs
    // at runTo and is as long as dst - runTo.
    const unsigned char* runFrom = src;
    unsigned char* runTo = dst;
    for (int n = 0; n < fieldCount && src < end; ++n)
    {
        const fielddef& fd = fds[n];
        const bool isNull = nulls.next(fd);
        const unsigned int room = (unsigned int)(end - src);
        const unsigned int pb = prefixBytes(fd);
        // The common field only advances both pointers; its bytes move later, together with the
        // run.
        if (!pb && !isNull && fd.len <= room && fd.type != ft_myfixedbinary) [[likely]]
        {
            src += fd.len;
            dst += fd.len;
            continue;
        }
        // The image may end inside its last field.
        const unsigned int flen = fd.len < room ? fd.len : room;
        if (fd.type == ft_myfixedbinary) [[unlikely]]
        {
            // The waiting run goes first. When packing in place, writing this field at dst could
            // overwrite bytes of the run that have not moved yet.
            if (runTo != runFrom) moveBytes(runTo, runFrom, (size_t)(dst - runTo));
            if (fd.len >= 2 && fd.len <= room)
            {
                // The value moves before the length is written, since in place the length would
                // land on the value's first bytes. A 10-byte field is packed as the length 8 and
                // its first 8 bytes, so it still takes 10.
                moveBytes(dst + 2, src, fd.len - 2u);
                writeLE(dst, fd.len - 2u, 2);
            }
            else if (dst != src)
                moveBytes(dst, src, flen);
            dst += flen;
            src += flen;
        }
        else
        {
            unsigned int used = isNull ? 0 : pb ? pb + prefixValue(src, pb) : fd.len;
            if (used > flen) [[unlikely]]
                used = flen; // a damaged prefix keeps the field whole
            dst += used;
            src += used;
            // dst already includes the used bytes, so they move with the run: a 4-byte field
            // followed by a field using 4 of its 10 bytes becomes one move of 8.
            if (runTo != runFrom) moveBytes(runTo, runFrom, (size_t)(dst - runTo));
            // The unused rest of the field is skipped in the image only, which is where the packed
            // form gets shorter.
            src += flen - used;
        }
        runFrom = src;
        runTo = dst;
    }
    if (runTo != runFrom) moveBytes(runTo, runFrom, (size_t)(dst - runTo));
    return (unsigned int)(dst - to);
}

unsigned int tabledef::unPackTo(const char* packed, unsigned int packedLen, char* out) const
{
    // The same as zeroing out, copying the packed image into it and
    // unpacking it in place, with each field copied once: a field's bytes
    // are taken whole (zeros past the packed bytes) and its used part kept.
    // Out is not the packed image, so a run may be copied after the fields
    // that follow it were checked.
    const unsigned char* const from = (const unsigned char*)packed;
    unsigned char* const start = (unsigned char*)out;
    unsigned char* const limit = start + recordLen;
    // Checked before out is touched. Later failures also return 0, but by then out may be partly
    // written.
    if (nullByteCount + (size_t)packedLen > recordLen) return 0;
    memcpy(start, from, nullByteCount);
    const unsigned char* src = from + nullByteCount;
    const unsigned char* const srcEnd = src + packedLen;
    unsigned char* dst = start + nullByteCount;
    // The cursor reads the null bits from out, so the copy of the null bytes has to come first.
    nullBitCursor nulls(out, *this);
    const fielddef* fds = fieldDefs();
    const unsigned char* runFrom = src;
    unsigned char* runTo = dst;
    for (int n = 0; n < fieldCount; ++n)
    {
        const fielddef& fd = fds[n];
        const bool isNull = nulls.next(fd);
        if (dst + fd.len > limit) return 0;
        // src can already lie past srcEnd, because a field cut short still advances it by the full
        // length. The comparison keeps the difference from going negative.
        const unsigned int have = src >= srcEnd ? 0 : (unsigned int)std::min<size_t>(fd.len, (size_t)(srcEnd - src));
        const unsigned int pb = prefixBytes(fd);
        if (!pb && !isNull && have == fd.len && fd.type != ft_myfixedbinary)
        {
            // A field of fixed length, whole in the packed bytes: it joins
            // the run.
            dst += fd.len;
            src += fd.len;
            continue;
        }
        // The run ends before this field and has to be written before runFrom and runTo are set
        // anew.
        if (dst != runTo) moveBytes(runTo, runFrom, (size_t)(dst - runTo));
        if (fd.type == ft_myfixedbinary)
        {
            moveBytes(dst, src, have);
            zeroBytes(dst + have, fd.len - have);
            if (fd.len >= 2)
            {
                unsigned int stored = readLE(dst, 2);
                if (stored > fd.len - 2u) stored = fd.len - 2u;
                memmove(dst, dst + 2, stored);
                dst[fd.len - 2] = 0;
                dst[fd.len - 1] = 0;
            }
            dst += fd.len;
            src += fd.len;
        }
        else
        {
            // The prefix as the in-place form reads it: zeros past the
            // packed bytes.
            unsigned char prefix[2] = {};
            if (have >= pb) moveBytes(prefix, src, pb);
            else moveBytes(prefix, src, have);
            const unsigned int used = isNull ? 0 : pb ? pb + prefixValue(prefix, pb) : fd.len;
            if (used > fd.len) return 0;
            moveBytes(dst, src, std::min(used, have));
            if (used < fd.len)
            {
                // A field that uses less than its length must have its used bytes complete. Only a
                // field using its full length may run out of packed bytes and be filled with
                // zeros.
                if (src + used > srcEnd) return 0;
                // Where the in-place form's packed bytes would end after
                // this field grew: past the record, the image is damaged.
                const size_t grown = nullByteCount + (size_t)packedLen + (size_t)(dst - start - nullByteCount) -
                                     (size_t)(src - from - nullByteCount) + (fd.len - used);
                // With a record of 20 bytes, no null bytes and 16 packed bytes, a first field that
                // grows by 6 gives 22, and the image is rejected.
                if (grown > recordLen) return 0;
                zeroBytes(dst + used, fd.len - used);
                src += used;
            }
            else
            {
                zeroBytes(dst + have, fd.len - have);
                src += fd.len;
            }
            dst += fd.len;
        }
        runFrom = src;
        runTo = dst;
    }
    if (dst != runTo) moveBytes(runTo, runFrom, (size_t)(dst - runTo));
    // Bytes between the last field and the record's end are cleared, so nothing of out's former
    // content remains there.
    zeroBytes(dst, (size_t)(limit - dst));
    return (unsigned int)(dst - start);
}

/* ----- field values in images and keys ------------------------------------- */

unsigned int fielddef::dataLen(const unsigned char* p) const
{
    // The result is the length of the value alone, without its prefix; a field without a prefix
    // gives its whole length.
    if (type == ft_lvar) return readLE(p, 2);
    unsigned int prefix = varLenBytes();
    return prefix ? readLE(p, prefix) : len;
}

unsigned int fielddef::blobDataLen(const unsigned char* p) const
{
    // A blob field ends in an 8-byte handle, and the bytes before it hold the length: a field of
    // 10 bytes has a 2-byte length and its handle at offset 2.
    if (isBlob() && len != 8) return readLE(p, len - 8u);
    return len;
}

const unsigned char* fielddef::blobDataPtr(const unsigned char* p) const
{
    if (isBlob() && len != 8) return resolveBlobHandle(readBlobHandle(p + len - 8));
    return nullptr;
}

const unsigned char* fielddef::keyData(const unsigned char* p) const
{
    if (isBlob()) return blobDataPtr(p);
    if (type == ft_lvar) return p + 2;
    return p + varLenBytes();
}

unsigned int fielddef::keyDataLen(const unsigned char* p) const
{
    if (isBlob()) return blobDataLen(p);
    return dataLen(p);
}

unsigned int fielddef::compDataLen(const unsigned char* p, bool asText) const
{
    if (asText)
    {
        // Bounded by the field: a full fixed field has no terminator.
        if (type == ft_string || type == ft_zstring || type == ft_note || type == ft_mychar)
            return (unsigned int)strnlen((const char*)p, len);
        if (type == ft_wstring || type == ft_wzstring || type == ft_mywchar)
        {
            // Counts 2-byte units up to the first zero unit. The bound keeps both bytes of a unit
            // inside the field, and the result is in bytes: three characters give 6.
            unsigned int n = 0;
            while (2 * n + 1 < len && (p[2 * n] || p[2 * n + 1])) ++n;
            return 2 * n;
        }
    }
    return keyDataLen(p);
}

unsigned int fielddef::unPackCopy(unsigned char* to, const unsigned char* from) const
{
    // The prefix is copied along with the value, and a damaged prefix copies no more than the
    // field. Bytes of the target beyond the result are left as they were.
    unsigned int n = usedBytes(*this, from, false);
    if (n > len) n = len;
    memcpy(to, from, n);
    return n;
}

VREL_HOT unsigned int fielddef::keySegmentSize(bool nullableKey) const
{
    unsigned int s = maxKeylen();
    unsigned int p = varLenByteForKey();
    unsigned int value = s > p ? s - p : 0;
    // A key segment holds an optional null byte, a 2-byte length if the field has a prefix in
    // keys, and the value's room. A key length of 22 with a prefix of 2 gives 1 + 2 + 20 = 23 for
    // a nullable field in a nullable key.
    return (nullableKey && isNullable() ? 1 : 0) + (p ? 2 : 0) + value;
}

unsigned char* fielddef::keyCopy(unsigned char* to, const unsigned char* from,
                                 unsigned short fromLen, bool isNull, bool nullableKey) const
{
    const unsigned int s = maxKeylen();
    const unsigned int p = varLenByteForKey();
    // Room for the value bytes: the key length less the field's own prefix.
    const unsigned int room = s > p ? s - p : 0;
    // The whole segment is zeroed first, so a null or short value is already padded and the early
    // returns need only step over the rest.
    memset(to, 0, keySegmentSize(nullableKey));
    if (nullableKey && isNullable())
    {
        *to++ = isNull ? 1 : 0;
        if (isNull) return to + (p ? 2 : 0) + room;
    }
    else if (isNull)
        return to + (p ? 2 : 0) + room;
    unsigned int c = fromLen < room ? fromLen : room;
    if (p)
    {
        // For a field with a prefix, a fromLen of 255 says that from points to the field as stored
        // in a record, so the length and the start of the value are taken from there. Other
        // lengths describe plain value bytes.
        if (fromLen == 255 && from)
        {
            unsigned int n = keyDataLen(from);
            c = n < room ? n : room;
            from = keyData(from);
        }
        writeLE(to, c, 2);
        to += 2;
    }
    if (from && c) memcpy(to, from, c);
    // The result points past the full room, not past the copied bytes, so the next segment starts
    // at the same offset whatever the value's length.
    return to + room;
}

const unsigned char* fielddef::getKeyValueFromKeybuf(const unsigned char* keybuf,
                                                     const unsigned char** value,
                                                     unsigned short& size) const
{
    if (isKeyVarType() || type == ft_lstring)
    {
        size = (unsigned short)readLE(keybuf, 2);
        *value = keybuf + 2;
    }
    else
    {
        size = (unsigned short)maxKeylen();
        *value = keybuf;
    }
    // For a field with a length this is the end of the value itself; padding that keyCopy left
    // behind a shorter value is not skipped.
    return *value + size;
}

unsigned char* fielddef::setBlobFieldPointer(unsigned char* field, blobHeader* hd,
                                             unsigned char* to, int fieldNum,
                                             blobSlots& slots) const
{
    const blobEntry* e = hd->curEntry();
    const unsigned int n = e->length;
    if (n) memcpy(to, e->data(), n);
    if (len > 8)
    {
        writeLE(field, n, len - 8u);
        // The handle stands for the copy at to, not for the entry's own data. An empty value gets
        // the handle 0 and takes no slot.
        writeBlobHandle(field + len - 8, n ? slots.add(to) : 0);
    }
    // Each call consumes one entry, so the blob fields of a row have to be set in the order of the
    // entries. The last field of the row also moves the row on.
    hd->setCurEntry(e->next());
    if (fieldNum + 1 == hd->fieldCount) ++hd->curRow;
    return to + n;
}

void fielddef::setBlobData(unsigned char* p, const void* data, unsigned int size,
                           blobSlots& slots) const
{
    if (!isBlob() || len <= 8) return;
    // Without data the size is taken as 0, so the stored length and the handle 0 agree.
    if (!data) size = 0;
    writeLE(p, size, len - 8u);
    writeBlobHandle(p + len - 8, size ? slots.add(data) : 0);
}

/* ----- recordMoves ------------------------------------------------------------- */

unsigned int packedPrefixBytes(const fielddef& fd) { return prefixBytes(fd); }

bool packsFieldByField(const tabledef& td)
{
    const fielddef* fds = td.fieldDefs();
    unsigned int total = 0;
    unsigned int bit = 0;
    for (int n = 0; n < td.fieldCount; ++n)
    {
        const fielddef& fd = fds[n];
        if (fd.type == ft_myfixedbinary) return false;
        total += fd.len;
        if (td.nullByteCount && fd.isNullable())
        {
            // nullBitCursor counts the bits in field order, so a definition that numbers them
            // differently does not qualify.
            if (fd.nullBitNum != bit) return false;
            ++bit;
        }
    }
    return total + td.nullByteCount <= td.recordLen;
}

void recordMoves::build(const tabledef& td)
{
    // Only the pointer is kept, and pack and unpackSteps read the definition through it. It must
    // outlive this object, and a changed layout needs a new build.
    m_td = &td;
    m_nb = td.nullByteCount;
    m_recordLen = td.recordLen;
    m_steps.clear();
    m_direct = false;
    m_oneVar = false;
    const fielddef* fds = td.fieldDefs();
    const bool nullBits = td.nullByteCount != 0;
    unsigned int total = 0;
    short bit = 0;
    for (int n = 0; n < td.fieldCount; ++n)
    {
        const fielddef& fd = fds[n];
        // m_direct is still false here, so both pack and unpackSteps leave such a table to the
        // walk over its fields.
        if (fd.type == ft_myfixedbinary) return;
        total += fd.len;
        const bool nullable = nullBits && fd.isNullable();
        const unsigned char pb = (unsigned char)prefixBytes(fd);
        // Neighbouring fixed fields that cannot be null join into one step: lengths 4, 8 and 2
        // become a single move of 14 bytes. The limit keeps the sum within the step's 16-bit
        // length.
        if (!pb && !nullable && !m_steps.empty() && !m_steps.back().prefix && m_steps.back().nullBit < 0 &&
            m_steps.back().len + fd.len <= 0xFFFF)
        {
            m_steps.back().len = (unsigned short)(m_steps.back().len + fd.len);
            continue;
        }
        m_steps.push_back({(unsigned short)fd.len, pb, nullable ? bit : (short)-1});
        if (nullable) ++bit;
    }
    // Every field whole inside the record: no field is cut by its end.
    m_direct = total + td.nullByteCount <= td.recordLen;
    // var is the index of the one step with a prefix; the step count stands for none found. A step
    // with a null bit or a second prefix ends the search with m_oneVar still false.
    size_t var = m_steps.size();
    for (size_t i = 0; i < m_steps.size(); ++i)
    {
        if (m_steps[i].nullBit >= 0) return;
        if (m_steps[i].prefix)
        {
            if (var != m_steps.size()) return;
            var = i;
        }
    }
    // Runs of fixed fields were joined: a fixed run, the field, a fixed run.
    if (var == m_steps.size() || m_steps.size() > 3 || var > 1 || m_steps.size() - var > 2) return;
    m_head = var ? m_steps[0].len : 0;
    m_tail = var + 1 < m_steps.size() ? m_steps[var + 1].len : 0;
    m_varLen = m_steps[var].len;
    m_varPrefix = m_steps[var].prefix;
    m_oneVar = m_direct;
    // The slack is the part of the record no field covers: a record of 40 bytes with 1 null byte
    // and fields of 36 bytes in total leaves 3.
    if (m_oneVar) m_slack = td.recordLen - td.nullByteCount - total;
}

VREL_HOT unsigned int recordMoves::pack(const char* image, char* out) const
{
    const tabledef& td = *m_td;
    if (!m_direct) return td.packTo(image, td.recordLen - td.nullByteCount, out);
    const unsigned char* const start = (const unsigned char*)image;
    const unsigned char* src = start + td.nullByteCount;
    unsigned char* const to = (unsigned char*)out;
    unsigned char* dst = to + td.nullByteCount;
    moveBytes(to, start, td.nullByteCount);
    for (const step& s : m_steps)
    {
        unsigned int used = s.len;
        if (s.prefix)
        {
            used = s.prefix + prefixValue(src, s.prefix);
            if (used > s.len) used = s.len; // a damaged prefix keeps the field whole
        }
        // A null field adds nothing to the packed form, whatever its prefix says, while src still
        // passes its full length.
        if (s.nullBit >= 0 && isNullBitSet(start, (unsigned int)s.nullBit)) used = 0;
        moveBytes(dst, src, used);
        dst += used;
        src += s.len;
    }
    return (unsigned int)(dst - to);
}

unsigned int recordMoves::unpackSteps(const char* packed, unsigned int packedLen, char* out) const
{
    const tabledef& td = *m_td;
    if (!m_direct || td.nullByteCount + (size_t)packedLen > td.recordLen) return td.unPackTo(packed, packedLen, out);
    // Sound records only; at the first doubt the field-by-field form
    // decides (and writes out again from the start). A field that grows
    // may not push the rest of the packed bytes past the record (as
    // unpacking in place would): the growth so far stays within slack.
    const unsigned int nb = td.nullByteCount;
    const unsigned char* src = (const unsigned char*)packed + nb;
    const unsigned char* const srcEnd = src + packedLen;
    unsigned char* const start = (unsigned char*)out;
    unsigned char* dst = start + nb;
    // The packed bytes may grow by this much in all. A record of 50 bytes with 2 null bytes and 40
    // packed ones leaves 8, so two fields growing by 5 each go to the walk instead.
    const size_t slack = td.recordLen - nb - (size_t)packedLen;
    size_t grown = 0;
    // The null bits are tested in out below, so they have to be copied before the first step.
    moveBytes(start, (const unsigned char*)packed, nb);
    for (const step& s : m_steps)
    {
        unsigned int used;
        if (s.nullBit >= 0 && isNullBitSet(start, (unsigned int)s.nullBit))
            used = 0;
        else if (!s.prefix)
        {
            if (s.len > (size_t)(srcEnd - src)) return td.unPackTo(packed, packedLen, out);
            moveBytes(dst, src, s.len);
            dst += s.len;
            src += s.len;
            continue;
        }
        else
        {
            // The prefix has to be complete before it is read, and the used bytes it gives must
            // fit both the field and what is left of the packed bytes.
            if ((size_t)(srcEnd - src) < s.prefix) return td.unPackTo(packed, packedLen, out);
            used = s.prefix + prefixValue(src, s.prefix);
            if (used > s.len || used > (size_t)(srcEnd - src)) return td.unPackTo(packed, packedLen, out);
        }
        grown += s.len - used;
        if (grown > slack) return td.unPackTo(packed, packedLen, out);
        moveBytes(dst, src, used);
        zeroBytes(dst + used, s.len - used);
        dst += s.len;
        src += used;
    }
    zeroBytes(dst, (size_t)(start + td.recordLen - dst));
    return (unsigned int)(dst - start);
}

/* ----- the file specification ------------------------------------------------- */

unsigned int fileSpecSizeOf(const tabledef& td)
{
    // Segments are counted with the same limit that writeFileSpec uses, so the size matches the
    // number of entries it writes.
    unsigned int segs = 0;
    for (int k = 0; k < td.keyCount; ++k)
        segs += (unsigned int)std::min<int>(td.keyDefs()[k].segCount, MAX_KEY_SEGMENTS);
    return (unsigned int)fileSpec::sizeFor(segs);
}

// The size of spec is not checked here: the caller provides room for all segments as
// fileSpecSizeOf counts them. Unlike makeFileSpec, this copies the segment flags unchanged and
// reports no failure.
void writeFileSpec(const tabledef& td, fileSpec* spec)
{
    spec->recLen = td.fixedRecordLen;
    spec->pageSize = td.pageSize;
    spec->indexCount = td.keyCount;
    spec->reserved1 = 0;
    spec->fileFlag = td.fileFlags;
    spec->reserved2 = 0;
    spec->preAlloc = td.preAlloc;
    const fielddef* fds = td.fieldDefs();
    const keydef* kds = td.keyDefs();
    keySpec* ks = spec->keySpecs;
    for (int k = 0; k < td.keyCount; ++k)
    {
        const keydef& kd = kds[k];
        int segs = std::min<int>(kd.segCount, MAX_KEY_SEGMENTS);
        for (int j = 0; j < segs; ++j, ++ks)
        {
            memset(ks, 0, sizeof(keySpec));
            const keySegment& seg = kd.segments[j];
            ks->keyFlags = seg.flags;
            if (td.fileFlags & TD_FILE_KEYNUMS) ks->keyNo = kd.manualKeyNum;
            // A segment naming a field outside the definition keeps its flags and key number,
            // while position, length and type stay 0. ks still moves on, so later segments keep
            // their places.
            if (seg.fieldNum >= td.fieldCount) continue;
            const fielddef& fd = fds[seg.fieldNum];
            ks->keyPos = (uint16_t)(fd.pos + 1);
            ks->keyLen = fd.len;
            // Only an auto-increment field in a key of several segments changes its type; as the
            // sole segment it keeps its own.
            ks->keyType = (fd.type == ft_autoinc && kd.segCount > 1) ? (uint8_t)ft_integer : fd.type;
            ks->nullValue = (seg.flags & SEG_NULLVALUE) ? fd.nullValue : 0;
        }
    }
}

} // namespace zelk::db::protocol::vrel
