#pragma once
// Record images.
//
// The fixed (unpacked) image of a record is
//
//   [nullByteCount bytes of null bits][field 0][field 1]...
//
// with field n at nullByteCount + pos and len bytes long; recordLen bytes in
// all. A field whose nullBitNum is k is null when bit k % 8 of null byte
// k / 8 is set. Null bits exist only in MySQL null mode; then every nullable
// field has one, and keys that hold nulls in fields without their own null
// value may add further bits behind the fields' bits.
//
// Field contents as the layout moves them:
//   - 10, 40 to 43: a 1-byte (len < 256) or 2-byte length prefix, then data;
//   - 13: a 2-byte length, then data;
//   - 50, 51, 60, 61 (blobs): len - 8 length bytes, then a 4-byte handle of
//     the data (blobData.h);
//   - 53: data from the start, the last 2 bytes zero (packed: a 2-byte
//     length len - 2 and the first len - 2 data bytes);
//   - all others: len fixed bytes.
// The packed image (tabledef::pack) drops the unused bytes of varying fields
// and the whole of null fields. The layout itself is computed by
// tabledef::calcReclordlen; the functions live with the schema records
// (schemaRecords.h) and are implemented in recordLayout.cpp.

#include "blobData.h"
#include "schemaRecords.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace zelk::db::protocol::vrel
{

inline bool isNullBitSet(const unsigned char* nullBytes, unsigned int bit)
{
    return (nullBytes[bit / 8] & (1u << (bit % 8))) != 0;
}

inline void setNullBit(unsigned char* nullBytes, unsigned int bit, bool isNull)
{
    unsigned char m = (unsigned char)(1u << (bit % 8));
    if (isNull)
        nullBytes[bit / 8] |= m;
    else
        nullBytes[bit / 8] &= (unsigned char)~m;
}

inline void zero16(unsigned char* d)
{
    static const unsigned char zeros[16] = {};
    memcpy(d, zeros, 16);
}

// Clears n bytes. Up to 128 bytes in a few overlapping stores of 16 and no
// loop (a loop of stores is turned into a string instruction whose start
// costs more than the stores).
inline void zeroBytes(unsigned char* d, size_t n)
{
    if (n > 16)
    {
        if (n > 128)
        {
            memset(d, 0, n);
            return;
        }
        if (n > 64)
        {
            zero16(d);
            zero16(d + 16);
            zero16(d + 32);
            zero16(d + 48);
            d += n - 64;
            zero16(d);
            zero16(d + 16);
            zero16(d + 32);
            zero16(d + 48);
        }
        else if (n > 32)
        {
            zero16(d);
            zero16(d + 16);
            zero16(d + n - 32);
            zero16(d + n - 16);
        }
        else
        {
            zero16(d);
            zero16(d + n - 16);
        }
        return;
    }
    const uint64_t z = 0;
    if (n >= 8)
    {
        memcpy(d, &z, 8);
        memcpy(d + n - 8, &z, 8);
    }
    else if (n >= 4)
    {
        memcpy(d, &z, 4);
        memcpy(d + n - 4, &z, 4);
    }
    else if (n)
    {
        d[0] = 0;
        d[n / 2] = 0;
        d[n - 1] = 0;
    }
}

// Moves n bytes from s to d, which may overlap: every byte is read before
// any is written; moves of up to 16 bytes take no call.
inline void moveBytes(unsigned char* d, const unsigned char* s, size_t n)
{
    if (n > 16)
    {
        memmove(d, s, n);
        return;
    }
    if (n >= 8)
    {
        uint64_t a, b;
        memcpy(&a, s, 8);
        memcpy(&b, s + n - 8, 8);
        memcpy(d, &a, 8);
        memcpy(d + n - 8, &b, 8);
    }
    else if (n >= 4)
    {
        uint32_t a, b;
        memcpy(&a, s, 4);
        memcpy(&b, s + n - 4, 4);
        memcpy(d, &a, 4);
        memcpy(d + n - 4, &b, 4);
    }
    else if (n)
    {
        const unsigned char a = s[0], b = s[n / 2], c = s[n - 1];
        d[0] = a;
        d[n / 2] = b;
        d[n - 1] = c;
    }
}

// The field's bytes in an image that starts with its null bytes.
inline unsigned char* fieldImage(unsigned char* image, const fielddef& fd)
{
    return image + fd.nullByteCount + fd.pos;
}
inline const unsigned char* fieldImage(const unsigned char* image, const fielddef& fd)
{
    return image + fd.nullByteCount + fd.pos;
}

// Whether the field is null in an image that starts with its null bytes.
inline bool isFieldNull(const unsigned char* image, const fielddef& fd)
{
    return fd.nullByteCount && fd.isNullable() && isNullBitSet(image, fd.nullBitNum);
}
inline void setFieldNull(unsigned char* image, const fielddef& fd, bool isNull)
{
    if (fd.nullByteCount && fd.isNullable()) setNullBit(image, fd.nullBitNum, isNull);
}

// The length prefix bytes a field's value has in the packed image (0: the
// field packs whole, unless null).
unsigned int packedPrefixBytes(const fielddef& fd);
// Whether the packed image holds every field whole or by its prefix, with
// the nullable fields' null bits in field order (what recordMoves packs
// directly, field by field).
bool packsFieldByField(const tabledef& td);

// The packing of one definition's records worked out once, for the loops
// that move many records (extended reads): fields of fixed length that
// follow each other move as one run, and each other field by its length
// prefix or null bit. The results are those of tabledef::packTo (of a whole
// image) and tabledef::unPackTo; what its moves do not cover (type 53,
// fields past the record, short or damaged packed records) goes to those.
// The definition must stay as it was while the moves are used.
class recordMoves
{
public:
    void build(const tabledef& td);
    // td.packTo(image, recordLen - nullByteCount, out); out is not image.
    unsigned int pack(const char* image, char* out) const;
    // td.unPackTo(packed, packedLen, out).
    unsigned int unpack(const char* packed, unsigned int packedLen, char* out) const
    {
        return m_oneVar ? unpackOneVar(packed, packedLen, out) : unpackSteps(packed, packedLen, out);
    }

private:
    struct step
    {
        unsigned short len;   // bytes in the image
        unsigned char prefix; // length prefix bytes; 0: fixed bytes
        short nullBit;        // the field's bit in the null cursor's order, -1 none
    };
    const tabledef* m_td = nullptr;
    std::vector<step> m_steps;
    bool m_direct = false;
    // Records without null bits and with one field of variable length:
    // fixed bytes (m_head), that field, fixed bytes (m_tail).
    bool m_oneVar = false;
    unsigned int m_head = 0, m_tail = 0, m_varLen = 0, m_varPrefix = 0;
    unsigned int m_slack = 0; // image bytes behind the fields
    unsigned int m_nb = 0, m_recordLen = 0;
    unsigned int unpackOneVar(const char* packed, unsigned int packedLen, char* out) const;
    unsigned int unpackSteps(const char* packed, unsigned int packedLen, char* out) const;
};

inline unsigned int recordMoves::unpackOneVar(const char* packed, unsigned int packedLen, char* out) const
{
    // The checks of the loop in unpackSteps, in one go: the packed record
    // holds the fixed bytes, the field's used bytes (at most the field) and
    // no more than the bytes behind the fields. The layout is read into
    // locals first: out may alias this object as far as the compiler knows,
    // so each store into it would read the members again.
    const unsigned int nb = m_nb, head = m_head, tail = m_tail, varLen = m_varLen, prefix = m_varPrefix;
    const unsigned int slack = m_slack;
    const unsigned char* const src = (const unsigned char*)packed + nb;
    if (packedLen < head + prefix) return unpackSteps(packed, packedLen, out);
    const unsigned char* const v = src + head;
    const unsigned int used = prefix + (prefix == 1 ? v[0] : (unsigned int)v[0] | (unsigned int)v[1] << 8);
    // Below the fixed bytes and the used ones, the difference wraps.
    const size_t over = (size_t)packedLen - ((size_t)head + used + tail);
    if (used > varLen || over > slack) return unpackSteps(packed, packedLen, out);
    unsigned char* const start = (unsigned char*)out;
    unsigned char* const dst = start + nb;
    if (nb) moveBytes(start, (const unsigned char*)packed, nb);
    moveBytes(dst, src, head);
    moveBytes(dst + head, v, used);
    zeroBytes(dst + head + used, varLen - used);
    moveBytes(dst + head + varLen, v + used, tail);
    const unsigned int end = head + varLen + tail;
    if (slack) zeroBytes(dst + end, slack);
    return nb + end;
}

} // namespace zelk::db::protocol::vrel
