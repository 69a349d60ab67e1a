// Table definitions: file specifications, the stored meta record and the
// order of index entries.

#include "tableLayout.h"

#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/db/protocol/vrel/recordLayout.h>

#include <algorithm>

namespace zelk::db::localEngine
{

namespace
{

// Stored little-endian, so a meta record begins with the bytes Q, M, T, B in that order.
const uint32_t META_MAGIC = 0x42544D51; // "QMTB"
const uint16_t META_VERSION = 1;
// The last header field, nextIndexId, ends at byte 72; bytes 72 to 75 stay zero. The keys start at
// this offset, so a changed size would make stored metas unreadable under the same version.
const size_t META_HEADER_SIZE = 76;
// Key number (2 bytes), segment count (2) and indexId (4), in front of each key's segment entries.
const size_t META_KEY_HEADER_SIZE = 8;

// Per thread, so that naming an index here cannot change the order another thread's LMDB call is
// using.
thread_local const indexDef* t_cmpIndex = nullptr;

// The length prefix the typed comparison reads in front of a value.
unsigned int prefixSize(unsigned char type, unsigned int len)
{
    // A variable-length segment of 21 bytes gives 1, one of 300 bytes gives 2. readSpecKeys uses
    // the result both to pick the comparison and to set widerInKey.
    switch (type)
    {
    case vrel::ft_lstring:
    case vrel::ft_myvarchar:
    case vrel::ft_myvarbinary:
    case vrel::ft_mywvarchar:
    case vrel::ft_mywvarbinary: return len < 256 ? 1 : 2;
    default: return 0;
    }
}

int memcmpVals(const MDB_val* a, const MDB_val* b)
{
    // The common length is compared first and a tie goes to the shorter entry: "ab" sorts before
    // "abc". With an empty entry memcmp is skipped, since its pointer need not be valid.
    size_t n = a->mv_size < b->mv_size ? a->mv_size : b->mv_size;
    int r = n ? memcmp(a->mv_data, b->mv_data, n) : 0;
    if (r) return r;
    return a->mv_size < b->mv_size ? -1 : a->mv_size > b->mv_size ? 1 : 0;
}

bool segmentIsNull(const segmentDef& s, const unsigned char* value)
{
    // A segment is null when each of its bytes equals the null value: with null value 0x20, a text
    // of blanks alone is null.
    for (unsigned int i = 0; i < s.len; ++i)
        if (value[i] != s.nullValue) return false;
    return true;
}

} // namespace

/* ----- keys ------------------------------------------------------------------------ */

bool indexDef::extract(const unsigned char* rec, unsigned int len, unsigned char* out) const
{
    bool allNull = true;
    bool anyNull = false;
    unsigned char* p = out;
    for (const segmentDef& s : segs)
    {
        unsigned int n = 0;
        // The test comes before the subtraction, which would wrap for a segment that starts past
        // the record's end. With offset 6, length 4 and a record of 8 bytes, two bytes are copied
        // and two are zeroed.
        if (s.offset < len) n = std::min<unsigned int>(s.len, len - s.offset);
        if (n) copySmall(p, rec + s.offset, n);
        if (n < s.len) memset(p + n, 0, s.len - n);
        if (nullAll || nullAny)
        {
            // Tested on the copy in out, after the zero padding: a segment missing from a short
            // record counts as null when its null value is 0.
            bool isNull = segmentIsNull(s, p);
            allNull = allNull && isNull;
            anyNull = anyNull || isNull;
        }
        p += s.len;
    }
    // readSpecKeys never sets both flags, so one rule at most applies. The key bytes in out are
    // complete even when the result is true.
    return (nullAny && anyNull) || (nullAll && allNull);
}

void indexDef::fromKeyForm(const unsigned char* key, unsigned char* out) const
{
    // Equal sizes mean that no segment is widerInKey, so both forms are the same bytes and the
    // walk over the segments is not needed.
    if (keyFormSize == keySize)
    {
        memcpy(out, key, keySize);
        return;
    }
    for (const segmentDef& s : segs)
    {
        // A segment of 21 bytes is a 1-byte length and 20 bytes of text in the index, but a 2-byte
        // length and the same 20 bytes in the key form. A key buffer length of 300 is cut to 20
        // here, which also makes it fit the single byte.
        if (s.widerInKey)
        {
            // A longer length than the segment holds can come from no record.
            *out = (unsigned char)std::min<unsigned int>(getU16(key), s.len - 1u);
            memcpy(out + 1, key + 2, s.len - 1u);
            // The key form moves on by one byte more than the index form; the two pointers drift
            // apart by one with every such segment.
            key += s.len + 1u;
        }
        else
        {
            memcpy(out, key, s.len);
            key += s.len;
        }
        out += s.len;
    }
}

void indexDef::toKeyForm(const unsigned char* value, unsigned char* out) const
{
    if (keyFormSize == keySize)
    {
        copySmall(out, value, keySize);
        return;
    }
    for (const segmentDef& s : segs)
    {
        if (s.widerInKey)
        {
            // The bytes past the text are zeros, as the key form writes them.
            const unsigned int n = std::min<unsigned int>(*value, s.len - 1u);
            // The length is written as capped, so it never claims more text than the segment has
            // room for. For a segment of 21 bytes holding "abc", the output is length 3 in two
            // bytes, the text, then 17 zeros.
            putU16(out, (uint16_t)n);
            memcpy(out + 2, value + 1, n);
            memset(out + 2 + n, 0, s.len - 1u - n);
            out += s.len + 1u;
        }
        else
        {
            memcpy(out, value, s.len);
            out += s.len;
        }
        value += s.len;
    }
}

short tableDef::finish()
{
    // The map holds places in the indexes vector, so finish must run again after a key is added,
    // removed or moved.
    for (int i = 0; i <= MAX_KEY_NUMBER; ++i) byNumber[i] = -1;
    dupCount = 0;
    maxEntrySize = 0;
    for (size_t i = 0; i < indexes.size(); ++i)
    {
        indexDef& ix = indexes[i];
        // The range test comes first because it guards the array access after it.
        if (ix.keyNumber > MAX_KEY_NUMBER || byNumber[ix.keyNumber] >= 0) return ST_KEY_FLAGS;
        byNumber[ix.keyNumber] = (int16_t)i;
        // Slots count the duplicate keys alone: a duplicate key, a unique key and another
        // duplicate key get 0, -1 and 1. They fix where each sequence lies in stored records, so
        // the order of the keys matters to data already written.
        ix.dupSlot = ix.duplicates ? (int)dupCount++ : -1;
        // Compares function pointers: any result other than indexCompare reads nothing from the
        // thread's mark, which lets a cmpScope for lmdbOnly skip naming the index.
        ix.ordersItself = indexComparator(ix) != indexCompare;
        maxEntrySize = std::max(maxEntrySize, ix.entrySize());
    }
    return ST_OK;
}

short readSpecKeys(const unsigned char* segs, unsigned int avail, unsigned int keyCount,
                   uint16_t recordLen, uint16_t fileFlags, int firstNumber,
                   std::vector<indexDef>& out, unsigned int* usedOut)
{
    if (keyCount > (unsigned int)MAX_KEYS) return ST_KEY_COUNT;
    unsigned int used = 0;
    for (unsigned int k = 0; k < keyCount; ++k)
    {
        indexDef ix;
        // One pass per segment; the key ends at the first entry without SEG_SEGMENTED. used runs
        // on across the keys, since their entries lie back to back.
        for (;;)
        {
            if (used >= (unsigned int)MAX_SEGMENTS) return ST_KEY_COUNT;
            // Checked before the entry is read, so flags that chain past the end of the block end
            // in a status and not in a read outside it.
            if ((used + 1) * SPEC_SEGMENT_SIZE > avail) return ST_DATA_BUFFER_SHORT;
            vrel::keySpec e;
            memcpy(&e, segs + used * SPEC_SEGMENT_SIZE, sizeof(e));
            ++used;

            segmentDef s;
            // Positions count from 1. In a record of 8 bytes, position 5 with length 4 just fits
            // (4 + 4 = 8) and position 6 is refused. The sum is taken as unsigned int, so it
            // cannot wrap at 16 bits.
            if (e.keyPos < 1 || e.keyLen < 1 || (unsigned int)e.keyPos - 1 + e.keyLen > recordLen)
                return ST_KEY_POSITION;
            s.offset = (uint16_t)(e.keyPos - 1);
            s.len = e.keyLen;
            s.flags = e.keyFlags;
            if (e.keyFlags & SEG_EXTTYPE)
                s.type = e.keyType;
            else
                s.type = (e.keyFlags & SEG_BINARY) ? vrel::ft_uinteger : vrel::ft_string;
            if (s.type > vrel::ft_mydecimal || vrel::isBlob(s.type)) return ST_KEY_TYPE;
            s.nullValue = e.nullValue;
            s.descending = (e.keyFlags & vrel::SEG_DESCENDING) != 0;
            // Whole values are compared, so a text segment is not cut to the length of a shorter
            // search value.
            char cmpFlags = (char)(vrel::COMP_WHOLE_VALUE |
                                   ((e.keyFlags & vrel::SEG_CASE_INSENSITIVE) ? vrel::COMP_CASE_INSENSITIVE : 0));
            s.cmp = vrel::getCompFunc(s.type, s.len, cmpFlags, prefixSize(s.type, s.len));
            s.widerInKey = prefixSize(s.type, s.len) == 1;

            if (ix.segs.empty())
            {
                // The key's properties come from its first segment. Later segments must repeat the
                // duplicates and changeable flags, while their null flags are not looked at.
                ix.duplicates = (e.keyFlags & vrel::SEG_DUPLICATES) != 0;
                ix.modifiable = (e.keyFlags & vrel::SEG_CHANGEABLE) != 0;
                ix.nullAny = (e.keyFlags & vrel::SEG_NULLKEY_ANY) != 0;
                ix.nullAll = !ix.nullAny && (e.keyFlags & vrel::SEG_NULLVALUE) != 0;
                ix.keyNumber = (fileFlags & vrel::TD_FILE_KEYNUMS) ? e.keyNo
                                                                   : (uint16_t)(firstNumber + (int)k);
            }
            else if (ix.duplicates != ((e.keyFlags & vrel::SEG_DUPLICATES) != 0) ||
                     ix.modifiable != ((e.keyFlags & vrel::SEG_CHANGEABLE) != 0))
                return ST_KEY_FLAGS;
            // The limit of 499 bytes leaves room for the 12-byte sequence within LMDB's 511, and
            // it applies to unique keys too. Testing before the addition keeps the 16-bit keySize
            // from overflowing.
            if ((unsigned int)ix.keySize + s.len > MAX_KEY_SIZE) return ST_KEY_LENGTH;
            ix.keySize = (uint16_t)(ix.keySize + s.len);
            ix.keyFormSize = (uint16_t)(ix.keyFormSize + s.len + (s.widerInKey ? 1 : 0));
            ix.segs.push_back(s);
            if (!(e.keyFlags & SEG_SEGMENTED)) break;
        }
        // Key numbers index byNumber, which ends at MAX_KEY_NUMBER; a number from the entry or one
        // counted from firstNumber can pass it.
        if (ix.keyNumber > MAX_KEY_NUMBER) return ST_KEY_FLAGS;
        // A lone integer segment of an auto-increment type numbers new records.
        const segmentDef& s0 = ix.segs[0];
        // The 8-byte bound keeps the value within a 64-bit integer.
        ix.autoIncrement = ix.segs.size() == 1 &&
                           (s0.type == vrel::ft_autoinc || s0.type == vrel::ft_autoIncUnsigned) &&
                           s0.len <= 8;
        out.push_back(std::move(ix));
    }
    if (usedOut) *usedOut = used;
    return ST_OK;
}

short defFromSpec(const unsigned char* data, unsigned int len, tableDef& out)
{
    if (!data || len < (unsigned int)SPEC_HEADER_SIZE) return ST_DATA_BUFFER_SHORT;
    // The header fields of the specification (client/fileSpec.h).
    const uint16_t recordLen = getU16(data + offsetof(vrel::fileSpec, recLen));
    const uint16_t pageSize = getU16(data + offsetof(vrel::fileSpec, pageSize));
    const uint16_t keyCount = getU16(data + offsetof(vrel::fileSpec, indexCount));
    const uint16_t fileFlags = getU16(data + offsetof(vrel::fileSpec, fileFlag));
    if (recordLen < 1) return ST_RECORD_LENGTH;
    // Multiples of 512 from 512 to 16384 pass: 1536 is accepted, 1000 is not.
    if (pageSize < 512 || pageSize > 16384 || pageSize % 512) return ST_PAGE_SIZE;
    out.recordLen = recordLen;
    out.pageSize = pageSize;
    out.fileFlags = fileFlags;
    out.indexes.clear();
    unsigned int used = 0;
    const unsigned int avail = len - SPEC_HEADER_SIZE;
    short st = readSpecKeys(data + SPEC_HEADER_SIZE, avail, keyCount, recordLen, fileFlags, 0,
                            out.indexes, &used);
    if (st) return st;
    // Specifications come in zeroed blocks: a segment entry after the last
    // key means that the keys' segment flags do not say where the keys end
    // (unless an alternate collating sequence follows them).
    bool alternate = false;
    for (const indexDef& ix : out.indexes)
        for (const segmentDef& sg : ix.segs) alternate = alternate || (sg.flags & SEG_ALTERNATE);
    // Looks at the one entry after the last key used, and only if a full entry is left. With an
    // alternate collating sequence those bytes are not a segment entry, so the test is skipped.
    if (!alternate && (used + 1) * SPEC_SEGMENT_SIZE <= avail)
    {
        vrel::keySpec next;
        memcpy(&next, data + SPEC_HEADER_SIZE + used * SPEC_SEGMENT_SIZE, sizeof(next));
        if (next.keyPos || next.keyLen) return ST_KEY_FLAGS;
    }
    return out.finish();
}

/* ----- the meta record ---------------------------------------------------------------- */

void writeSpecSegment(const indexDef& ix, size_t segIndex, vrel::keySpec& e)
{
    const segmentDef& s = ix.segs[segIndex];
    // Clears the fields not set below, so that the same definition always encodes to the same
    // bytes.
    memset(&e, 0, sizeof(e));
    e.keyPos = (uint16_t)(s.offset + 1);
    e.keyLen = s.len;
    // The type was resolved when the specification was read, so the entry now states it outright.
    // A segment that came as SEG_BINARY without an extended type reads back as the same unsigned
    // integer.
    e.keyFlags = (uint16_t)(s.flags | SEG_EXTTYPE);
    // The chain flag is set from the segment's place and not from the stored flags, so that
    // readSpecKeys ends the key at its last segment.
    if (segIndex + 1 < ix.segs.size())
        e.keyFlags |= SEG_SEGMENTED;
    else
        e.keyFlags &= (uint16_t)~SEG_SEGMENTED;
    e.keyType = s.type;
    e.nullValue = s.nullValue;
    e.keyNo = (uint8_t)ix.keyNumber;
}

const unsigned char* tableDef::fixedImage(const unsigned char* rec, unsigned int len,
                                          std::vector<unsigned char>& out, unsigned int& fixedLen) const
{
    // For records that are not packed nothing is copied: the result points into rec and out stays
    // untouched. Otherwise it points into out, so it holds only until out is changed or destroyed.
    fixedLen = len;
    if (!packed()) return rec;
    const vrel::tabledef& td = *layoutDef();
    const unsigned int nb = td.nullbytes();
    // The lower bound also keeps len - nb below from wrapping.
    if (len < nb || len > td.recordLen) return nullptr;
    out.resize(td.recordLen);
    const unsigned int n = td.unPackTo((const char*)rec, len - nb, (char*)out.data());
    if (n == 0) return nullptr;
    // Key positions of the specification count from after the null bytes.
    fixedLen = n - nb;
    return out.data() + nb;
}

bool tableDef::extractKey(const indexDef& ix, const unsigned char* rec, unsigned int len,
                          unsigned char* out) const
{
    if (!packed()) return ix.extract(rec, len, out);
    // Kept per thread so that its memory is reused from one record to the next; the image is
    // needed only until extract has copied the key out of it.
    thread_local std::vector<unsigned char> image;
    unsigned int n = 0;
    const unsigned char* fixed = fixedImage(rec, len, image, n);
    // Answering "null key" makes the caller treat the record as having no entry in this index; out
    // is not written in this case.
    if (!fixed) return true;
    return ix.extract(fixed, n, out);
}

short defFromDefinition(const unsigned char* data, unsigned int len, tableDef& out)
{
    if (!data || len < vrel::TABLEDEF_SIZE) return ST_DATA_BUFFER_SHORT;
    std::string block((const char*)data, len);
    const vrel::tabledef& td = *(const vrel::tabledef*)block.data();
    if (td.size() > len) return ST_DATA_BUFFER_SHORT;
    // Drops bytes after the definition, because decodeMeta demands that the kept layout is exactly
    // as long as its own size says. The resize may move the data, so the pointer is taken afresh
    // below.
    block.resize(td.size());
    const vrel::tabledef& kept = *(const vrel::tabledef*)block.data();
    const unsigned int nb = kept.nullbytes();
    if (kept.fieldCount == 0 || kept.recordLen < nb) return ST_RECORD_LENGTH;
    const vrel::fielddef* fds = kept.fieldDefs();
    // Field positions count from after the null bytes, so the room for fields is recordLen - nb.
    // With a record of 101 bytes and 1 null byte, a field may end at 100 at most.
    for (int i = 0; i < kept.fieldCount; ++i)
        if ((unsigned int)fds[i].pos + fds[i].len > (unsigned int)kept.recordLen - nb) return ST_RECORD_LENGTH;
    // Checked before writeFileSpec, which gets the keys with their field numbers and must not meet
    // a field that does not exist.
    for (int k = 0; k < kept.keyCount; ++k)
        for (int j = 0; j < kept.keyDefs()[k].segCount; ++j)
            if (kept.keyDefs()[k].segments[j].fieldNum >= kept.fieldCount) return ST_KEY_POSITION;
    std::vector<unsigned char> spec(std::max<size_t>(vrel::fileSpecSizeOf(kept), SPEC_HEADER_SIZE), 0);
    vrel::writeFileSpec(kept, (vrel::fileSpec*)spec.data());
    short st = defFromSpec(spec.data(), (unsigned int)spec.size(), out);
    if (st) return st;
    // Moved last, after the final use of kept, which points into this block.
    out.layout = std::move(block);
    return ST_OK;
}

void encodeMeta(const tableDef& def, std::string& out)
{
    // The full size is worked out first, so the string is allocated once and the pointers into it
    // stay valid. One key of two segments without a layout takes 76 + 8 + 2 * 16 = 116 bytes.
    size_t size = META_HEADER_SIZE;
    for (const indexDef& ix : def.indexes)
        size += META_KEY_HEADER_SIZE + ix.segs.size() * SPEC_SEGMENT_SIZE;
    // The layout follows the keys (metas written before have none).
    const size_t keysEnd = size;
    if (!def.layout.empty()) size += 4 + def.layout.size();
    out.assign(size, '\0');
    if (!def.layout.empty())
    {
        putU32((unsigned char*)&out[keysEnd], (uint32_t)def.layout.size());
        memcpy(&out[keysEnd + 4], def.layout.data(), def.layout.size());
    }
    unsigned char* p = (unsigned char*)&out[0];
    putU32(p, META_MAGIC);
    putU16(p + 4, META_VERSION);
    putU16(p + 6, (uint16_t)def.indexes.size());
    putU32(p + 8, def.dataId);
    putU16(p + 12, def.recordLen);
    putU16(p + 14, def.pageSize);
    putU16(p + 16, def.fileFlags);
    putU16(p + 18, def.ownerMode);
    memcpy(p + 20, def.ownerSalt, OWNER_SALT_SIZE);
    memcpy(p + 36, def.ownerHash, OWNER_HASH_SIZE);
    putU32(p + 68, def.nextIndexId);
    unsigned char* q = p + META_HEADER_SIZE;
    for (const indexDef& ix : def.indexes)
    {
        putU16(q, ix.keyNumber);
        putU16(q + 2, (uint16_t)ix.segs.size());
        putU32(q + 4, ix.indexId);
        q += META_KEY_HEADER_SIZE;
        for (size_t s = 0; s < ix.segs.size(); ++s)
        {
            vrel::keySpec e;
            writeSpecSegment(ix, s, e);
            memcpy(q, &e, sizeof(e));
            q += sizeof(e);
        }
    }
}

bool decodeMeta(const void* data, size_t len, tableDef& out)
{
    const unsigned char* p = (const unsigned char*)data;
    // The length is tested before the magic and version are read. On any false return out may be
    // partly filled and must not be used.
    if (!p || len < META_HEADER_SIZE || getU32(p) != META_MAGIC || getU16(p + 4) != META_VERSION)
        return false;
    const unsigned int keyCount = getU16(p + 6);
    out.dataId = getU32(p + 8);
    out.recordLen = getU16(p + 12);
    out.pageSize = getU16(p + 14);
    // TD_FILE_KEYNUMS is switched on for the loop below, so that readSpecKeys takes each key's
    // number from its entries. Without it every key would get number 0, as the keys are read one
    // at a time. The stored flags are put back after the loop.
    out.fileFlags = (uint16_t)(getU16(p + 16) | vrel::TD_FILE_KEYNUMS);
    out.ownerMode = getU16(p + 18);
    memcpy(out.ownerSalt, p + 20, OWNER_SALT_SIZE);
    memcpy(out.ownerHash, p + 36, OWNER_HASH_SIZE);
    out.nextIndexId = getU32(p + 68);
    if (out.recordLen < 1 || keyCount > (unsigned int)MAX_KEYS) return false;
    out.indexes.clear();
    size_t at = META_HEADER_SIZE;
    for (unsigned int k = 0; k < keyCount; ++k)
    {
        if (at + META_KEY_HEADER_SIZE > len) return false;
        const unsigned int segCount = getU16(p + at + 2);
        const uint32_t indexId = getU32(p + at + 4);
        at += META_KEY_HEADER_SIZE;
        size_t segBytes = (size_t)segCount * SPEC_SEGMENT_SIZE;
        // Ids are handed out below nextIndexId and start at 1, so one outside that range marks a
        // damaged record.
        if (segCount == 0 || at + segBytes > len || indexId == 0 || indexId >= out.nextIndexId)
            return false;
        // The stored entries carry the key's number in every segment.
        std::vector<indexDef> one;
        // The count in the key header and the chain of SEG_SEGMENTED flags must agree; a chain
        // that ends early would leave entries unread.
        if (readSpecKeys(p + at, (unsigned int)segBytes, 1, out.recordLen, out.fileFlags, 0, one) ||
            one[0].segs.size() != segCount)
            return false;
        one[0].indexId = indexId;
        out.indexes.push_back(std::move(one[0]));
        at += segBytes;
    }
    out.fileFlags = getU16(p + 16);
    out.layout.clear();
    if (at < len)
    {
        if (at + 4 > len) return false;
        const size_t n = getU32(p + at);
        at += 4;
        // The layout must fill the rest of the record exactly, and at least a definition header
        // must be there before layoutDef reads its size.
        if (n < vrel::TABLEDEF_SIZE || n != len - at) return false;
        out.layout.assign((const char*)p + at, n);
        if (out.layoutDef()->size() != n) return false;
        at += n;
    }
    // finish computes what the record does not store (number map, duplicate slots, entry sizes)
    // and refuses a key number used twice.
    return at == len && out.finish() == ST_OK;
}

/* ----- order ------------------------------------------------------------------------ */

const indexDef* cmpScope::exchange(const indexDef* ix)
{
    // Handing back the previous index lets scopes nest: the inner cmpScope restores the outer
    // one's index when it ends.
    const indexDef* prev = t_cmpIndex;
    t_cmpIndex = ix;
    return prev;
}

int compareKeyValues(const indexDef& ix, const unsigned char* a, const unsigned char* b)
{
    for (const segmentDef& s : ix.segs)
    {
        int r = s.cmp ? s.cmp((const char*)a, (const char*)b, s.len) : memcmp(a, b, s.len);
        // The result is brought to -1 or 1 and turned around for a descending segment alone, so
        // one key can mix both directions.
        if (r) return s.descending ? (r < 0 ? 1 : -1) : (r < 0 ? -1 : 1);
        a += s.len;
        b += s.len;
    }
    return 0;
}

namespace
{

// The order of a key of one ascending integer segment (the commonest key),
// without the index lookup: the same order as the typed comparison gives.
// Equal values, or an entry too short for one: the bytes after the value
// (or all bytes) decide. Kept out of line, so that the common case of two
// different values runs without a stack frame.
template <class T> __attribute__((noinline, cold)) int integerKeyTail(const MDB_val* a, const MDB_val* b)
{
    // Entries too short for a value are ordered by plain bytes, as indexCompare does; this keeps
    // damaged entries from being read past their end.
    if (a->mv_size < sizeof(T) || b->mv_size < sizeof(T)) return memcmpVals(a, b);
    MDB_val ta = {a->mv_size - sizeof(T), (unsigned char*)a->mv_data + sizeof(T)};
    MDB_val tb = {b->mv_size - sizeof(T), (unsigned char*)b->mv_data + sizeof(T)};
    return memcmpVals(&ta, &tb);
}

template <class T> QML_HOT int integerKeyCompare(const MDB_val* a, const MDB_val* b)
{
    // Values go through memcpy because LMDB's key data need not be aligned for T. Comparing x and
    // y directly avoids the overflow a subtraction could give. Two duplicates of value 5 are equal
    // here, so integerKeyTail orders them by their 12-byte sequences.
    if (__builtin_expect(a->mv_size >= sizeof(T) && b->mv_size >= sizeof(T), 1))
    {
        T x, y;
        memcpy(&x, a->mv_data, sizeof(T));
        memcpy(&y, b->mv_data, sizeof(T));
        if (x != y) return x < y ? -1 : 1;
        // The entries of a key without duplicates are the value alone.
        if (a->mv_size == sizeof(T) && b->mv_size == sizeof(T)) return 0;
    }
    return integerKeyTail<T>(a, b);
}

template <class S, class U> MDB_cmp_func* integerComparator(const segmentDef& s)
{
    // The choice rests on the comparison function itself and not on the type code, so a segment
    // takes the fast path only if the value library would compare it as this plain integer.
    // Anything else falls back to indexCompare.
    if (s.cmp == vrel::getCompFunc(vrel::ft_integer, sizeof(S), 0, 0)) return integerKeyCompare<S>;
    if (s.cmp == vrel::getCompFunc(vrel::ft_uinteger, sizeof(U), 0, 0)) return integerKeyCompare<U>;
    return nullptr;
}

} // namespace

MDB_cmp_func* indexComparator(const indexDef& ix)
{
    // Several segments, a descending one or one compared as bytes need the index's definition,
    // which only indexCompare looks up.
    if (ix.segs.size() != 1 || ix.segs[0].descending || !ix.segs[0].cmp) return indexCompare;
    const segmentDef& s = ix.segs[0];
    MDB_cmp_func* f = nullptr;
    switch (s.len)
    {
    case 1: f = integerComparator<int8_t, uint8_t>(s); break;
    case 2: f = integerComparator<int16_t, uint16_t>(s); break;
    case 4: f = integerComparator<int32_t, uint32_t>(s); break;
    case 8: f = integerComparator<int64_t, uint64_t>(s); break;
    default: break;
    }
    return f ? f : indexCompare;
}

int indexCompare(const MDB_val* a, const MDB_val* b)
{
    const indexDef* ix = t_cmpIndex;
    // Without an index named, or for an entry too short to hold a key value
    // (a damaged store), bytes decide: the order stays total and nothing is
    // read past an entry.
    if (!ix || a->mv_size < ix->keySize || b->mv_size < ix->keySize) return memcmpVals(a, b);
    const unsigned char* pa = (const unsigned char*)a->mv_data;
    const unsigned char* pb = (const unsigned char*)b->mv_data;
    int r = compareKeyValues(*ix, pa, pb);
    if (r) return r;
    // With equal key values the rest decides: for duplicates the big-endian sequence, whose byte
    // order is the order of writing. Unique keys have nothing left and compare equal.
    MDB_val ta = {a->mv_size - ix->keySize, (void*)(pa + ix->keySize)};
    MDB_val tb = {b->mv_size - ix->keySize, (void*)(pb + ix->keySize)};
    return memcmpVals(&ta, &tb);
}

} // namespace zelk::db::localEngine
