#include "extendedRequest.h"
#include "blobData.h"
#include "fieldTypes.h"
#include "recordLayout.h"
#include "valueCodecs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zelk::db::protocol::vrel
{

namespace
{

inline unsigned int rd16(const unsigned char* p) { return (unsigned int)loadLE(p, 2); }
inline unsigned int rd32(const unsigned char* p) { return (unsigned int)loadLE(p, 4); }
inline void wr16(unsigned char* p, unsigned int v) { storeLE(p, 2, v); }

int bytesCompare(const char* l, const char* r, unsigned int n) { return memcmp(l, r, n); }

// The first field that starts at pos, or null.
const fielddef* fieldAt(const tabledef& td, unsigned int pos)
{
    const fielddef* fds = td.fieldDefs();
    for (int i = 0; i < td.fieldCount; ++i)
        if (fds[i].pos == pos && fds[i].len) return &fds[i];
    return nullptr;
}

int fieldIndexOf(const tabledef& td, unsigned int pos, unsigned int len)
{
    const fielddef* fds = td.fieldDefs();
    for (int i = 0; i < td.fieldCount; ++i)
        if (fds[i].pos == pos && fds[i].len == len) return i;
    return -1;
}

// Width of the length in front of a stored value, as the comparisons take it.
unsigned int comparePrefix(const fielddef& fd)
{
    return fd.varLenBytes() + fd.blobLenBytes();
}

// Types whose stored value starts with its length: 1 or 2 bytes.
bool isLengthPrefixed(unsigned int type)
{
    return type == ft_lstring || (type >= ft_myvarchar && type <= ft_mywvarbinary);
}

// The width of a length-prefixed value's prefix that its own bytes agree
// with: 1 when the first byte counts the rest, 2 when the first two do (both
// at once cannot hold), 0 when neither.
unsigned int valuePrefixWidth(unsigned int type, const unsigned char* v, unsigned int len)
{
    if (len >= 1 && 1u + v[0] == len) return 1;
    if (type != ft_lstring && len >= 2 && 2u + rd16(v) == len) return 2;
    return 0;
}

// Whether a length-prefixed value of the image at offset at keeps inside
// its field (at most max bytes) and inside the image.
inline bool prefixedFits(const unsigned char* image, unsigned int imageLen, unsigned int at,
                         unsigned int width, unsigned int max)
{
    const unsigned int n = width == 1 ? image[at] : rd16(image + at);
    return n <= max && at + width + n <= imageLen;
}

bool isValidTest(unsigned int t)
{
    return (t >= 1 && t <= 6) || (t >= 8 && t <= 11);
}

// The 7-byte head of a term into h and the parts of c it gives; false for a
// head the request cannot hold or an operator or combiner without a meaning.
bool readTermHead(const unsigned char*& p, const unsigned char* end, logicHeader& h,
                  extendedRequest::condition& c)
{
    if (end - p < (long)sizeof(logicHeader)) return false;
    memcpy(&h, p, sizeof(h));
    p += sizeof(h);
    c = extendedRequest::condition();
    c.test = (uint8_t)(h.logType & 0x0F);
    c.type = h.type;
    c.flags = (uint8_t)(h.logType & 0xF0);
    c.opr = (uint8_t)(h.opr & 0x03);
    c.placeholder = (h.opr & EXT_OPR_PLACEHOLDER) != 0;
    c.withField = (h.logType & COMP_FIELD) != 0;
    c.nullBit = -1;
    return isValidTest(c.test) && c.opr != 3;
}

// The comparison of a term; false when a length-prefixed type has none.
bool setComparison(extendedRequest::condition& c, const logicHeader& h, unsigned char flags,
                   unsigned int prefix)
{
    if (c.test == eIsNull || c.test == eIsNotNull) return true;
    c.cmp = getCompFunc(h.type, c.n, (char)flags, prefix);
    // Types without an order of their own compare as bytes (exact for
    // equality).
    if (!c.cmp)
    {
        if (prefix) return false;
        c.cmp = bytesCompare;
    }
    c.signed4 = !c.withField && !prefix && isSignedCompare4(c.cmp);
    return true;
}

inline bool testResult(unsigned int test, int c)
{
    switch (test)
    {
    case eEqual:
    case eBitAnd: return c == 0;
    case eGreater: return c > 0;
    case eLess: return c < 0;
    case eNotEq:
    case eNotBitAnd: return c != 0;
    case eGreaterEq: return c >= 0;
    default: return c <= 0; // eLessEq
    }
}

} // namespace

/* ----- request pieces ---------------------------------------------------------- */

unsigned char* header::writeBuffer(unsigned char* out) const
{
    storeLE(out, 4, len);
    wr16(out + 4, reject);
    wr16(out + 6, count);
    return out + sizeof(header);
}

bool resultField::setParam(const tabledef& td, const _TCHAR* name)
{
    const short n = name ? td.fieldNumByName(name) : (short)-1;
    if (n < 0) return false;
    const fielddef& fd = td.fieldDefs()[n];
    len = fd.len;
    pos = fd.pos;
    return true;
}

unsigned char* resultField::writeBuffer(unsigned char* out) const
{
    wr16(out, len);
    wr16(out + 2, pos);
    return out + sizeof(resultField);
}

unsigned char* resultDef::writeBuffer(unsigned char* out) const
{
    wr16(out, maxRows);
    wr16(out + 2, fieldCount);
    return out + sizeof(resultDef);
}

/* ----- extendedRequest -------------------------------------------------------- */

extendedRequest::extendedRequest(const extendedRequest& r) { *this = r; }

extendedRequest& extendedRequest::operator=(const extendedRequest& r)
{
    if (this == &r) return *this;
    m_bytes = r.m_bytes;
    m_conds = r.m_conds;
    m_sels = r.m_sels;
    m_fields = r.m_fields;
    m_keys = r.m_keys;
    m_blobFields = r.m_blobFields;
    m_form = r.m_form;
    m_length = r.m_length;
    m_minImageLen = r.m_minImageLen;
    m_selNullBytes = r.m_selNullBytes;
    m_maxRowData = r.m_maxRowData;
    m_reject = r.m_reject;
    m_maxRows = r.m_maxRows;
    m_maxRowsAt = r.m_maxRowsAt;
    m_preparedId = r.m_preparedId;
    m_includeCurrent = r.m_includeCurrent;
    m_noBookmarks = r.m_noBookmarks;
    m_keyList = r.m_keyList;
    m_keysAreBookmarks = r.m_keysAreBookmarks;
    m_prepare = r.m_prepare;
    m_preparedForward = r.m_preparedForward;
    m_countOnly = r.m_countOnly;
    m_whole = r.m_whole;
    m_untyped = r.m_untyped;
    rebase(r);
    return *this;
}

// Pointers into the request copy follow the copy.
void extendedRequest::rebase(const extendedRequest& r)
{
    const unsigned char* from = r.m_bytes.data();
    const unsigned char* to = m_bytes.data();
    for (auto& c : m_conds)
        if (c.value) c.value = to + (c.value - from);
    for (auto& k : m_keys)
        if (k.data) k.data = to + (k.data - from);
}

bool extendedRequest::canCompare(unsigned char type, unsigned short len)
{
    const unsigned int prefix = varLenBytes(type, len) + blobLenBytes(type, len);
    return !prefix || getCompFunc(type, len, 0, prefix) != nullptr;
}

short extendedRequest::fail()
{
    m_conds.clear();
    m_sels.clear();
    m_fields.clear();
    m_keys.clear();
    m_blobFields.clear();
    m_length = 0;
    return EXT_STAT_BAD_REQUEST;
}

unsigned short extendedRequest::preparedIdOf(const void* data, unsigned int len, eForm form,
                                            unsigned short op)
{
    if (form != serverForm || !data || len < 8 || op == EXT_OP_PREPARE) return 0;
    const unsigned char* p = (const unsigned char*)data;
    uint32_t head = rd32(p);
    if (!(head & EXT_SRV_PREPARED) || (head & EXT_SRV_KEY_LIST)) return 0;
    return (unsigned short)rd16(p + 4);
}

short extendedRequest::readTerms(const unsigned char*& p, const unsigned char* end,
                                 unsigned int count, const tabledef& td)
{
    const unsigned int nullBytes = td.nullByteCount;
    const unsigned int recordLen = td.recordLen;
    m_conds.resize(count);
    for (unsigned int i = 0; i < count; ++i)
    {
        logicHeader h;
        condition& c = m_conds[i];
        if (!readTermHead(p, end, h, c)) return fail();
        const fielddef* fd = fieldAt(td, h.pos);
        if (!fd) return fail();
        if (fd->nullByteCount && fd->isNullable()) c.nullBit = fd->nullBitNum;
        c.left = nullBytes + h.pos;
        const bool nullTest = c.test == eIsNull || c.test == eIsNotNull;
        // A merged run of equalities is a plain byte string over several
        // fields; a length-prefixed type can only be read on its own field.
        if (h.type != fd->type && isLengthPrefixed(h.type)) return fail();
        const unsigned int prefix = h.type == fd->type ? comparePrefix(*fd) : 0;
        const unsigned int fieldLen = fd->len;
        unsigned char flags = h.logType;
        if (prefix && isLengthPrefixed(h.type))
        {
            c.lenBytes = (uint8_t)prefix;
            c.maxLen = (uint16_t)(fieldLen - prefix);
        }
        if (c.withField)
        {
            if (end - p < 2) return fail();
            const fielddef* other = fieldAt(td, rd16(p));
            p += 2;
            if (!other) return fail();
            const unsigned int otherLen = other->len;
            c.right = nullBytes + other->pos;
            // Neither field is read past its own end.
            c.n = std::min({(unsigned int)h.len, fieldLen, otherLen});
            if (c.lenBytes)
            {
                // The other field is read with the condition field's prefix.
                if (otherLen < prefix) return fail();
                c.rightLenBytes = c.lenBytes;
                c.rightMaxLen = (uint16_t)(otherLen - prefix);
            }
            // Two fields of one record compare as whole values.
            flags = (unsigned char)(flags | COMP_WHOLE_VALUE);
            if (c.left + fieldLen > recordLen || c.right + otherLen > recordLen) return fail();
            unsigned int need = c.left + fieldLen;
            if (c.right + otherLen > need) need = c.right + otherLen;
            if (need > m_minImageLen) m_minImageLen = need;
        }
        else
        {
            if ((unsigned int)(end - p) < h.len) return fail();
            c.value = p;
            c.n = h.len;
            p += h.len;
            // The stored length of a prefixed value stays inside the term.
            if (prefix && !nullTest)
            {
                if (h.len < prefix) return fail();
                if (prefix + loadLE(c.value, prefix) > h.len) return fail();
            }
            const unsigned int extent = prefix ? fieldLen : h.len;
            if (c.left + extent > recordLen) return fail();
            if (c.left + extent > m_minImageLen) m_minImageLen = c.left + extent;
        }
        if (!setComparison(c, h, flags, prefix)) return fail();
    }
    return 0;
}

short extendedRequest::readUntypedTerms(const unsigned char*& p, const unsigned char* end,
                                        unsigned int count)
{
    m_conds.resize(count);
    for (unsigned int i = 0; i < count; ++i)
    {
        logicHeader h;
        condition& c = m_conds[i];
        if (!readTermHead(p, end, h, c) || isBlob(h.type)) return fail();
        c.left = h.pos;
        const bool nullTest = c.test == eIsNull || c.test == eIsNotNull;
        unsigned char flags = h.logType;
        unsigned int prefix = 0;
        unsigned int need;
        if (c.withField)
        {
            // The term's length is the condition field's: both fields are
            // read as that field.
            if (end - p < 2) return fail();
            c.right = rd16(p);
            p += 2;
            c.n = h.len;
            flags = (unsigned char)(flags | COMP_WHOLE_VALUE);
            prefix = varLenBytes(h.type, h.len);
            if (isLengthPrefixed(h.type))
            {
                if (h.len <= prefix) return fail();
                c.lenBytes = c.rightLenBytes = (uint8_t)prefix;
                c.maxLen = c.rightMaxLen = (uint16_t)(h.len - prefix);
                need = (c.left > c.right ? c.left : c.right) + prefix;
            }
            else
                need = (c.left > c.right ? c.left : c.right) + h.len;
        }
        else
        {
            if ((unsigned int)(end - p) < h.len) return fail();
            c.value = p;
            c.n = h.len;
            p += h.len;
            if (isLengthPrefixed(h.type) && !nullTest)
            {
                prefix = valuePrefixWidth(h.type, c.value, h.len);
                if (!prefix) return fail();
                c.lenBytes = (uint8_t)prefix;
                c.maxLen = 0xFFFF;
                need = c.left + prefix;
            }
            else
            {
                prefix = nullTest ? 0 : varLenBytes(h.type, h.len);
                need = c.left + h.len;
            }
        }
        if (need > m_minImageLen) m_minImageLen = need;
        if (!setComparison(c, h, flags, prefix)) return fail();
    }
    return 0;
}

bool extendedRequest::readResultList(const unsigned char*& p, const unsigned char* end)
{
    if (end - p < (long)sizeof(resultDef)) return false;
    resultDef rd;
    memcpy(&rd, p, sizeof(rd));
    m_maxRowsAt = (unsigned int)(p - m_bytes.data());
    p += sizeof(rd);
    m_maxRows = rd.maxRows;
    if ((unsigned int)(end - p) < rd.fieldCount * sizeof(resultField)) return false;
    m_fields.resize(rd.fieldCount);
    if (rd.fieldCount) memcpy(m_fields.data(), p, rd.fieldCount * sizeof(resultField));
    p += rd.fieldCount * sizeof(resultField);
    m_countOnly = rd.fieldCount == 0;
    m_sels.clear();
    m_blobFields.clear();
    m_selNullBytes = 0;
    m_maxRowData = 0;
    return true;
}

short extendedRequest::readRanges(const unsigned char*& p, const unsigned char* end,
                                  unsigned int recordLen)
{
    if (!readResultList(p, end)) return fail();
    const size_t fieldCount = m_fields.size();
    m_whole = fieldCount == 1 && m_fields[0].pos == 0 && m_fields[0].len >= recordLen;
    if (m_countOnly) return 0;
    if (m_whole)
    {
        m_maxRowData = 0xFFFF;
        return 0;
    }
    m_sels.resize(fieldCount);
    for (size_t i = 0; i < fieldCount; ++i)
    {
        selection& s = m_sels[i];
        s.fd = nullptr;
        s.offset = m_fields[i].pos;
        s.len = m_fields[i].len;
        s.prefix = 0;
        s.nullBit = -1;
        s.rowBit = -1;
        m_maxRowData += s.len;
    }
    if (m_maxRowData > 0xFFFF) return fail();
    return 0;
}

short extendedRequest::readFields(const unsigned char*& p, const unsigned char* end,
                                  const tabledef& td)
{
    if (!readResultList(p, end)) return fail();
    const fielddef* fds = td.fieldDefs();
    const unsigned int fieldCount = (unsigned int)m_fields.size();
    m_whole = fieldCount == 1 && m_fields[0].pos == 0 && m_fields[0].len == td.recordLen;
    if (m_countOnly) return 0;
    if (m_whole)
    {
        m_maxRowData = td.recordLen;
        for (int i = 0; i < td.fieldCount; ++i)
            if (fds[i].isBlob()) m_blobFields.push_back((uint16_t)i);
        return 0;
    }
    int nullable = 0;
    m_sels.resize(fieldCount);
    for (unsigned int i = 0; i < fieldCount; ++i)
    {
        const int index = fieldIndexOf(td, m_fields[i].pos, m_fields[i].len);
        if (index < 0) return fail();
        const fielddef& fd = fds[index];
        selection& s = m_sels[i];
        s.fd = &fd;
        s.offset = td.nullByteCount + fd.pos;
        s.len = fd.len;
        s.prefix = (uint8_t)fd.varLenBytes();
        s.nullBit = -1;
        s.rowBit = -1;
        if (fd.isNullable() && td.nullByteCount)
        {
            s.nullBit = fd.nullBitNum;
            s.rowBit = (int16_t)nullable++;
        }
        if (s.offset + s.len > td.recordLen) return fail();
        if (fd.isBlob()) m_blobFields.push_back((uint16_t)index);
        m_maxRowData += fd.len;
    }
    m_selNullBytes = (unsigned int)(nullable + 7) / 8;
    m_maxRowData += m_selNullBytes;
    return 0;
}

short extendedRequest::readHeader(const void* data, unsigned int len, eForm form,
                                  unsigned short op, const extendedRequest* prepared,
                                  bool& withId)
{
    m_conds.clear();
    m_keys.clear();
    m_minImageLen = 0;
    m_form = form;
    m_includeCurrent = m_noBookmarks = m_keyList = m_keysAreBookmarks = false;
    m_prepare = m_preparedForward = false;
    m_preparedId = 0;
    m_maxRowsAt = 0;
    withId = false;
    if (!data || len < 8) return fail();
    const unsigned char* src = (const unsigned char*)data;
    const uint32_t head = rd32(src);
    unsigned int total;
    if (form == localForm)
    {
        total = rd16(src);
        if (src[2] == 'U' && src[3] == 'C') m_includeCurrent = true;
        else if (!(src[2] == 'E' && src[3] == 'G')) return fail();
    }
    else
    {
        total = head & EXT_SRV_LENGTH_MASK;
        m_keyList = (head & EXT_SRV_KEY_LIST) != 0;
        m_noBookmarks = (head & EXT_SRV_NO_BOOKMARKS) != 0;
        if (m_keyList) m_keysAreBookmarks = (head & EXT_SRV_INCLUDE_CURRENT) != 0;
        else m_includeCurrent = (head & EXT_SRV_INCLUDE_CURRENT) != 0;
        m_prepare = op == EXT_OP_PREPARE;
        if (m_prepare) m_preparedForward = (head & EXT_SRV_PREPARED) != 0;
        else withId = (head & EXT_SRV_PREPARED) != 0;
        if (m_prepare && m_keyList) return fail();
        if (withId && (m_keyList || !prepared)) return fail();
    }
    if (total < 8 || total > len) return fail();
    m_length = total;
    m_bytes.assign(src, src + total);
    return 0;
}

short extendedRequest::parse(const void* data, unsigned int len, eForm form, const tabledef& td,
                             unsigned short op, const extendedRequest* prepared)
{
    m_untyped = false;
    bool withId;
    short st = readHeader(data, len, form, op, prepared, withId);
    if (st) return st;
    const unsigned char* p = m_bytes.data();
    const unsigned char* end = p + m_length;
    const unsigned int count = rd16(p + 6);
    p += 8;

    if (withId)
    {
        m_preparedId = (unsigned short)rd16(m_bytes.data() + 4);
        m_reject = prepared->m_reject;
        st = readTerms(p, end, count, td);
        if (st) return st;
        m_maxRows = prepared->m_maxRows;
        m_fields = prepared->m_fields;
        m_sels = prepared->m_sels;
        m_blobFields = prepared->m_blobFields;
        m_selNullBytes = prepared->m_selNullBytes;
        m_maxRowData = prepared->m_maxRowData;
        m_countOnly = prepared->m_countOnly;
        m_whole = prepared->m_whole;
        return 0;
    }
    m_reject = (unsigned short)rd16(m_bytes.data() + 4);
    if (m_keyList)
    {
        m_keys.resize(count);
        for (unsigned int i = 0; i < count; ++i)
        {
            if (end - p < 2) return fail();
            const unsigned int word = rd16(p);
            const unsigned int n = word & EXT_KEY_LENGTH_MASK;
            p += 2;
            if ((unsigned int)(end - p) < n) return fail();
            m_keys[i].data = p;
            m_keys[i].len = (uint16_t)n;
            m_keys[i].isNull = (word & EXT_KEY_NULL) != 0;
            p += n;
        }
    }
    else
    {
        st = readTerms(p, end, count, td);
        if (st) return st;
    }
    return readFields(p, end, td);
}

short extendedRequest::parseUntyped(const void* data, unsigned int len, eForm form,
                                    unsigned int recordLen, unsigned short op)
{
    m_untyped = true;
    bool withId;
    short st = readHeader(data, len, form, op, nullptr, withId);
    if (st) return st;
    // Prepared filters and key lists need the server's definitions.
    if (m_keyList || m_prepare) return fail();
    const unsigned char* p = m_bytes.data();
    const unsigned char* end = p + m_length;
    const unsigned int count = rd16(p + 6);
    p += 8;
    m_reject = (unsigned short)rd16(m_bytes.data() + 4);
    st = readUntypedTerms(p, end, count);
    if (st) return st;
    return readRanges(p, end, recordLen);
}

bool extendedRequest::matches(const unsigned char* image, unsigned int imageLen) const
{
    const condition* c = m_conds.data();
    const condition* const last = c + m_conds.size();
    if (c == last) return true;
    if (imageLen < m_minImageLen) return false;
    for (; c != last; ++c)
    {
        bool r;
        const bool isNull = c->nullBit >= 0 && isNullBitSet(image, (unsigned int)c->nullBit);
        if (c->test == eIsNull) r = isNull;
        else if (c->test == eIsNotNull) r = !isNull;
        else if (isNull) r = false;
        else if (c->lenBytes &&
                 (!prefixedFits(image, imageLen, c->left, c->lenBytes, c->maxLen) ||
                  (c->withField &&
                   !prefixedFits(image, imageLen, c->right, c->rightLenBytes, c->rightMaxLen))))
            r = false;
        else if (c->signed4)
        {
            int a, b;
            memcpy(&a, image + c->left, 4);
            memcpy(&b, c->value, 4);
            r = testResult(c->test, (a > b) - (a < b));
        }
        else
        {
            const char* right = c->withField ? (const char*)image + c->right
                                             : (const char*)c->value;
            r = testResult(c->test, c->cmp((const char*)image + c->left, right, c->n));
        }
        if (c->opr == EXT_OPR_NONE) return r;
        if (r) { if (c->opr == EXT_OPR_OR) return true; }
        else if (c->opr == EXT_OPR_AND) return false;
    }
    return false;
}

bool extendedRequest::asIntRange(intRange& r, unsigned int imageLen) const
{
    if (m_conds.size() != 1 || imageLen < m_minImageLen) return false;
    const condition& c = m_conds[0];
    if (!c.signed4 || c.withField || c.lenBytes || c.opr != EXT_OPR_NONE || c.left + 4 > imageLen) return false;
    int32_t b;
    memcpy(&b, c.value, 4);
    const int32_t least = INT32_MIN, most = INT32_MAX;
    r.at = c.left;
    r.nullBit = c.nullBit;
    r.lo = least;
    r.hi = most;
    // The values v for which testResult(test, compare(v, b)) holds.
    switch (c.test)
    {
    case eEqual:
    case eBitAnd: r.lo = r.hi = b; break;
    case eGreater:
        if (b == most) r.hi = least, r.lo = most; // none
        else r.lo = b + 1;
        break;
    case eLess:
        if (b == least) r.hi = least, r.lo = most;
        else r.hi = b - 1;
        break;
    case eGreaterEq: r.lo = b; break;
    case eLessEq: r.hi = b; break;
    default: return false;
    }
    return true;
}

unsigned int keyValueSegments(const tabledef& td, const keydef& kd, unsigned int valueLen,
                              bool nullableKey)
{
    const fielddef* fds = td.fieldDefs();
    unsigned int at = 0;
    for (unsigned int s = 0; s < kd.segCount && s < (unsigned int)MAX_KEY_SEGMENTS; ++s)
    {
        if (at == valueLen) return s;
        const unsigned int f = kd.segments[s].fieldNum;
        if (f >= td.fieldCount) return 0;
        at += fds[f].keySegmentSize(nullableKey);
        if (at > valueLen) return 0;
    }
    return at == valueLen ? kd.segCount : 0;
}

unsigned int compactFieldLen(const fielddef& fd, const unsigned char* p, unsigned int room)
{
    unsigned int n = fd.len;
    const unsigned int prefix = fd.varLenBytes();
    if (prefix && room >= prefix)
    {
        unsigned int used = (unsigned int)loadLE(p, prefix);
        if (used > (unsigned int)fd.len - prefix) used = fd.len - prefix;
        n = prefix + used;
    }
    return n < room ? n : room;
}

/* ----- extendedAnswer ------------------------------------------------------------ */

void extendedAnswer::begin(void* buf, unsigned int size, const extendedRequest& rq,
                           const tabledef& td, unsigned int bookmarkLen)
{
    m_buf = (unsigned char*)buf;
    m_size = size;
    m_rq = &rq;
    m_td = &td;
    m_bookmarkLen = bookmarkLen;
    m_rows = 0;
    m_maxRows = size >= 2 ? rq.maxRows() : 0;
    m_pos = 0;
    if (size >= 2)
    {
        wr16(m_buf, 0);
        m_pos = 2;
    }
    m_packWhole = rq.wholeRecord() && td.isVarFormat() && !rq.countOnly();
    if (rq.wholeRecord() && td.isVarFormat())
    {
        if (m_scratch.size() < td.recordLen) m_scratch.resize(td.recordLen);
        m_moves.build(td);
    }
}

void extendedAnswer::begin(void* buf, unsigned int size, const extendedRequest& rq,
                           unsigned int bookmarkLen)
{
    m_buf = (unsigned char*)buf;
    m_size = size;
    m_rq = &rq;
    m_td = nullptr;
    m_packWhole = false;
    m_bookmarkLen = bookmarkLen;
    m_rows = 0;
    m_maxRows = size >= 2 ? rq.maxRows() : 0;
    m_pos = 0;
    if (size >= 2)
    {
        wr16(m_buf, 0);
        m_pos = 2;
    }
}

bool extendedAnswer::room(unsigned int dataLen) const
{
    return m_rows < m_maxRows && dataLen <= 0xFFFF &&
           (uint64_t)m_pos + 2 + m_bookmarkLen + dataLen <= m_size;
}

unsigned char* extendedAnswer::startRow(const void* bookmark, unsigned int dataLen)
{
    unsigned char* p = m_buf + m_pos;
    wr16(p, dataLen);
    p += 2;
    if (m_bookmarkLen)
    {
        if (bookmark) memcpy(p, bookmark, m_bookmarkLen);
        else memset(p, 0, m_bookmarkLen);
        p += m_bookmarkLen;
    }
    m_pos += 2 + m_bookmarkLen + dataLen;
    wr16(m_buf, ++m_rows);
    return p;
}

bool extendedAnswer::addEmpty(const void* bookmark)
{
    if (!room(0)) return false;
    startRow(bookmark, 0);
    return true;
}

bool extendedAnswer::addStoredRecord(const void* bookmark, const void* stored,
                                     unsigned int storedLen)
{
    if (m_rq->countOnly()) return addEmpty(bookmark);
    if (!room(storedLen)) return false;
    memcpy(startRow(bookmark, storedLen), stored, storedLen);
    return true;
}

bool extendedAnswer::addRecord(const void* bookmark, const unsigned char* image,
                               unsigned int imageLen)
{
    // The common row: a whole record packed straight into its place (never
    // longer than the record).
    if (m_packWhole && imageLen >= m_td->recordLen && m_rows < m_maxRows &&
        (uint64_t)m_pos + 2 + m_bookmarkLen + m_td->recordLen <= m_size)
    {
        unsigned char* p = m_buf + m_pos;
        unsigned char* at = p + 2 + m_bookmarkLen;
        const unsigned int n = m_moves.pack((const char*)image, (char*)at);
        wr16(p, n);
        if (m_bookmarkLen)
        {
            if (bookmark) memcpy(p + 2, bookmark, m_bookmarkLen);
            else memset(p + 2, 0, m_bookmarkLen);
        }
        m_pos += 2 + m_bookmarkLen + n;
        wr16(m_buf, ++m_rows);
        return true;
    }
    const extendedRequest& rq = *m_rq;
    if (rq.countOnly()) return addEmpty(bookmark);
    if (!m_td) return addRanges(bookmark, image, imageLen);
    const tabledef& td = *m_td;
    if (imageLen < td.recordLen) return false;
    if (rq.wholeRecord())
    {
        if (!td.isVarFormat()) return addStoredRecord(bookmark, image, td.recordLen);
        if (this->room(td.recordLen))
        {
            // Packed straight into its place in the answer (never longer
            // than the record).
            unsigned char* at = m_buf + m_pos + 2 + m_bookmarkLen;
            const unsigned int n = m_moves.pack((const char*)image, (char*)at);
            startRow(bookmark, n);
            return true;
        }
        unsigned int n = m_moves.pack((const char*)image, (char*)m_scratch.data());
        return addStoredRecord(bookmark, m_scratch.data(), n);
    }

    // Field selection: the exact size first, so that a row that does not
    // fit leaves nothing behind.
    const auto& sels = rq.selections();
    unsigned int n = rq.selectionNullBytes();
    for (const auto& s : sels) n += selectedFieldLen(rq.form(), *s.fd, image + s.offset, s.len);
    if (!room(n)) return false;
    unsigned char* out = startRow(bookmark, n);
    unsigned char* nulls = out;
    const unsigned int nb = rq.selectionNullBytes();
    if (nb) memset(nulls, 0, nb);
    out += nb;
    for (const auto& s : sels)
    {
        const unsigned char* f = image + s.offset;
        if (s.rowBit >= 0 && isNullBitSet(image, (unsigned int)s.nullBit))
            setNullBit(nulls, (unsigned int)s.rowBit, true);
        const unsigned int c = selectedFieldLen(rq.form(), *s.fd, f, s.len);
        memcpy(out, f, c);
        // A stored length beyond the field is sent as what is sent.
        if (s.prefix && rq.form() == extendedRequest::serverForm) storeLE(out, s.prefix, c - s.prefix);
        out += c;
    }
    return true;
}

bool extendedAnswer::addRanges(const void* bookmark, const unsigned char* stored,
                               unsigned int storedLen)
{
    const extendedRequest& rq = *m_rq;
    if (rq.wholeRecord()) return addStoredRecord(bookmark, stored, storedLen);
    const unsigned int n = rq.maxRowDataLen();
    if (!room(n)) return false;
    unsigned char* out = startRow(bookmark, n);
    for (const auto& s : rq.selections())
    {
        const unsigned int have = s.offset >= storedLen ? 0 : std::min<unsigned int>(s.len, storedLen - s.offset);
        if (have) memcpy(out, stored + s.offset, have);
        if (have < s.len) memset(out + have, 0, s.len - have);
        out += s.len;
    }
    return true;
}

/* ----- blobAnswer ------------------------------------------------------------------ */

void blobAnswer::begin(const std::vector<uint16_t>& fields)
{
    m_td = nullptr;
    m_fields = fields;
    startBlobAnswer(m_bytes);
}

void blobAnswer::begin(const extendedRequest& rq, const tabledef& td)
{
    begin(rq.blobFields());
    m_td = &td;
}

void blobAnswer::beginSingle(const tabledef& td)
{
    std::vector<uint16_t> fields;
    const fielddef* fds = td.fieldDefs();
    for (int i = 0; i < td.fieldCount; ++i)
        if (fds[i].isBlob()) fields.push_back((uint16_t)i);
    begin(fields);
    m_td = &td;
}

void blobAnswer::addEntry(uint16_t fieldNum, const unsigned char* data, uint32_t len)
{
    addBlobEntry(m_bytes, fieldNum, data, len);
}

void blobAnswer::addRecord(const unsigned char* image)
{
    const fielddef* fds = m_td->fieldDefs();
    for (uint16_t f : m_fields)
    {
        const fielddef& fd = fds[f];
        const unsigned char* p = fieldImage(image, fd);
        const unsigned char* data = fd.blobDataPtr(p);
        addEntry(f, data, data ? fd.blobDataLen(p) : 0);
    }
}

const unsigned char* blobAnswer::data()
{
    finishBlobAnswer(m_bytes, (uint16_t)m_fields.size());
    return m_bytes.data();
}

} // namespace zelk::db::protocol::vrel
