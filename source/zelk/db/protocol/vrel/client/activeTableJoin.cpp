// Joins of a record set with the records of an active table's table.
//
// The key values of all rows go to the engine as one key list (operation
// 95), sent with one find and continued by further steps; the answers come
// back in list order and the record set's allocator merges them into the
// rows. With a unique key given in full, rows of equal key value send it
// once: they form a group, and the answer for the n-th value lands in every
// row of the n-th group (the join row map).

#include "activeObject.h"

#include <zelk/db/protocol/vrel/compare.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/strutil.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zelk::db::protocol::vrel::client
{

namespace
{

const int JOIN_MAX_NAMES = 8;
// Room for a fixed value in its segment field's form.
const unsigned int JOIN_FIXED_VALUE_SIZE = 256;
// Room per row for the values converted into their segment fields' form.
const unsigned int JOIN_SCRATCH_SIZE = 1024;
// A value length that tells the key copy to read the field's own length
// prefix.
const unsigned short JOIN_VALUE_BY_PREFIX = 255;

// One key name of a join: a record-set column, or a fixed value.
struct joinKeyField
{
    int column;                                    // -1: a fixed value
    unsigned char value[JOIN_FIXED_VALUE_SIZE];    // the fixed value, in the segment's form
    unsigned short len;
    short convert;                                 // 1: through text into the segment's form,
                                                   // 2: the bytes with the segment's length prefix
    compFunc exact;                                // grouping comparison of the column
};

// The type codes that all count as integers.
bool isIntegerKind(unsigned char type)
{
    switch (type)
    {
    case ft_integer:
    case ft_logical:
    case ft_uinteger:
    case ft_autoinc:
    case ft_bit:
    case ft_autoIncUnsigned:
        return true;
    default:
        return false;
    }
}

bool sameKind(unsigned char a, unsigned char b)
{
    return a == b || (isIntegerKind(a) && isIntegerKind(b));
}

// A definition of fd whose value starts at the first byte of a buffer of
// its own, without null bits.
fielddef standalone(const fielddef& fd)
{
    fielddef d = fd;
    d.pos = 0;
    d.nullByteCount = 0;
    return d;
}

// The segment fields of the names, and whether one key value may match
// several records. Throws for a name the set or the key cannot take.
bool buildKeyFields(client::table& tb, const recordsetImple& rs, const _TCHAR* const* names,
                    int count, std::vector<joinKeyField>& keys, std::vector<fielddef>& segments)
{
    const keydef* kd = tb.currentKeyDef();
    if (!kd || kd->segCount < count)
        rtl::throwMessage(_T("Join key fields are too many.\n Check index number and field count."));
    fielddefs& tfds = *tb.fieldDefs();
    keys.assign((size_t)count, joinKeyField{});
    segments.clear();
    for (int i = 0; i < count; ++i)
    {
        const fielddef& seg = tfds[(int)kd->segments[i].fieldNum];
        segments.push_back(seg);
        joinKeyField& k = keys[(size_t)i];
        const _TCHAR* name = names[i];
        if (name[0] == _T('['))
        {
            k.column = -1;
            if (seg.len > JOIN_FIXED_VALUE_SIZE)
                rtl::throwMessage(
                    _T("Join fixed key field is too long field.\n This field can not use join."));
            const _TCHAR* close = name + 1;
            while (*close && *close != _T(']')) ++close;
            if (!*close)
                rtl::throwMessage(
                    _T("Join fixed key field is invalid format.\n This field can not use join."));
            const _tstring text(name + 1, close);
            const fielddef d = standalone(seg);
            memset(k.value, 0, sizeof(k.value));
            field(k.value, d, &tfds).setFV(text.c_str());
            k.len = seg.isStringType() ? JOIN_VALUE_BY_PREFIX : seg.len;
            k.convert = 0;
            continue;
        }
        k.column = rs.m_fds->indexByName(name);
        if (k.column < 0)
        {
            _TCHAR msg[256];
            rtl::tcsprintf(msg, 256, _T("groupQuery:Invalid key name '%s'."), name);
            rtl::throwMessage(msg);
        }
        const fielddef& col = (*rs.m_fds)[k.column];
        k.exact = getCompFunc(col.type, col.len, (char)(COMP_FIELD | COMP_WHOLE_VALUE),
                              col.varLenBytes() + col.blobLenBytes());
        if (sameKind(col.type, seg.type) && col.varLenBytes() != seg.varLenBytes())
        {
            // The key copy reads a value's length by the segment's prefix.
            k.len = 0;
            k.convert = 2;
        }
        else if (sameKind(col.type, seg.type))
        {
            k.len = col.isStringType() ? JOIN_VALUE_BY_PREFIX : col.len;
            k.convert = 0;
        }
        else
        {
            k.len = 0;
            k.convert = 1;
        }
    }
    return count < kd->segCount || (kd->segments[0].flags & SEG_DUPLICATES);
}

// The key columns of every row, viewed once: the sort compares each row
// many times. Rows in ascending order of their key values (nulls first,
// strings equal only at equal lengths); fixed values are the same for
// every row.
class rowKeys
{
    std::vector<field> m_fields;
    std::vector<compFunc> m_comps;
    size_t m_width;
    // One integer column: its values, read once (null: m_nulls).
    bool m_ints = false;
    bool m_unsigned = false;
    std::vector<long long> m_values;
    std::vector<unsigned char> m_nulls;

    static bool isIntegerType(unsigned char t, bool& isUnsigned)
    {
        isUnsigned = t == ft_uinteger || t == ft_autoIncUnsigned;
        return t == ft_integer || t == ft_autoinc || isUnsigned;
    }

public:
    rowKeys(const recordsetImple& rs, const std::vector<joinKeyField>& keys)
    {
        for (const joinKeyField& k : keys)
            if (k.column >= 0) m_comps.push_back(k.exact);
        m_width = m_comps.size();
        m_fields.reserve(rs.size() * m_width);
        for (size_t r = 0; r < rs.size(); ++r)
            for (const joinKeyField& k : keys)
                if (k.column >= 0) m_fields.push_back(rs.row(r)->fieldUnchecked((short)k.column));
        if (m_width != 1 || m_fields.empty()) return;
        const unsigned short len = m_fields[0].len();
        if (!isIntegerType(m_fields[0].type(), m_unsigned) || !(len == 1 || len == 2 || len == 4 || len == 8)) return;
        m_ints = true;
        m_values.resize(m_fields.size());
        m_nulls.resize(m_fields.size());
        for (size_t r = 0; r < m_fields.size(); ++r)
        {
            m_nulls[r] = m_fields[r].isNull();
            m_values[r] = m_nulls[r] ? 0 : m_fields[r].i64();
        }
    }

    int compare(int a, int b) const
    {
        if (m_ints)
        {
            if (m_nulls[(size_t)a] || m_nulls[(size_t)b]) return (int)m_nulls[(size_t)b] - (int)m_nulls[(size_t)a];
            const long long x = m_values[(size_t)a], y = m_values[(size_t)b];
            if (m_unsigned) return (unsigned long long)x < (unsigned long long)y ? -1 : (unsigned long long)x > (unsigned long long)y;
            return x < y ? -1 : x > y;
        }
        const field* x = m_fields.data() + (size_t)a * m_width;
        const field* y = m_fields.data() + (size_t)b * m_width;
        for (size_t i = 0; i < m_width; ++i)
            if (const int c = x[i].comp(y[i], (char)COMP_WHOLE_VALUE, m_comps[i])) return c;
        return 0;
    }
};

// Sorts words with their row numbers by word, rows of equal words staying
// in the order they come in: for many words whose range is not too wide a
// radix sort of the bits between the least and the greatest, else a sort
// of the pairs (the same order when the rows come in ascending).
void sortWords(std::vector<std::pair<uint64_t, int>>& keyed)
{
    const unsigned int DIGIT_BITS = 11;
    const size_t n = keyed.size();
    uint64_t lo = ~0ull, hi = 0;
    for (const std::pair<uint64_t, int>& k : keyed)
    {
        lo = std::min(lo, k.first);
        hi = std::max(hi, k.first);
    }
    const unsigned int bits = n && hi > lo ? 64u - (unsigned int)__builtin_clzll(hi - lo) : 0u;
    const unsigned int passes = (bits + DIGIT_BITS - 1) / DIGIT_BITS;
    if (n < 1024 || passes > 3)
    {
        std::sort(keyed.begin(), keyed.end());
        return;
    }
    std::vector<std::pair<uint64_t, int>> other(n);
    std::vector<size_t> counts((size_t)1 << DIGIT_BITS);
    for (unsigned int pass = 0; pass < passes; ++pass)
    {
        const unsigned int shift = pass * DIGIT_BITS;
        const uint64_t mask = ((uint64_t)1 << DIGIT_BITS) - 1;
        std::fill(counts.begin(), counts.end(), 0);
        for (const std::pair<uint64_t, int>& k : keyed) ++counts[((k.first - lo) >> shift) & mask];
        size_t at = 0;
        for (size_t& c : counts)
        {
            const size_t here = c;
            c = at;
            at += here;
        }
        for (const std::pair<uint64_t, int>& k : keyed) other[counts[((k.first - lo) >> shift) & mask]++] = k;
        keyed.swap(other);
    }
}

// The groups of a key of one integer column of 1, 2, 4 or 8 bytes, as
// groupRows makes them, from one pass over the rows and one sort of words:
// the null rows first (one group), then the values, signed ones with the
// sign bit flipped so that the words order as the values do, each beside
// its row number (so that equal values keep row order). values receives
// the value bytes of every group (zero-extended; 0 for the null group),
// firstNull whether the first group is the null one. False, nothing
// changed, for other keys and for a set with a row without blocks.
bool integerGroups(const recordsetImple& rs, const std::vector<joinKeyField>& keys,
                   std::vector<std::vector<int>>& groups, std::vector<uint64_t>& values, bool& firstNull)
{
    if (keys.size() != 1 || keys[0].column < 0 || keys[0].convert) return false;
    const int column = keys[0].column;
    const fielddef& fd = (*rs.m_fds)[column];
    const unsigned short len = fd.len;
    const bool isSigned = fd.type == ft_integer || fd.type == ft_autoinc;
    if (!(isSigned || fd.type == ft_uinteger || fd.type == ft_autoIncUnsigned) ||
        !(len == 1 || len == 2 || len == 4 || len == 8))
        return false;
    const size_t n = rs.size();
    std::vector<int> nulls;
    std::vector<std::pair<uint64_t, int>> keyed;
    keyed.reserve(n);
    for (size_t r = 0; r < n; ++r)
    {
        bool null = false;
        const unsigned char* p = rs.row(r)->fieldBytes(column, fd, null);
        if (!p) return false;
        if (null)
        {
            nulls.push_back((int)r);
            continue;
        }
        uint64_t v = 0;
        switch (len)
        {
        case 1: v = *p; break;
        case 2: memcpy(&v, p, 2); break;
        case 4: memcpy(&v, p, 4); break;
        default: memcpy(&v, p, 8); break;
        }
        keyed.emplace_back(v, (int)r);
    }
    // The order word of each value; the bytes are kept beside it.
    const unsigned int bits = len * 8u;
    auto order = [&](uint64_t v) -> uint64_t {
        if (!isSigned) return v;
        if (bits < 64 && ((v >> (bits - 1)) & 1)) v |= ~0ull << bits;
        return v ^ (1ull << 63);
    };
    for (std::pair<uint64_t, int>& k : keyed) k.first = order(k.first);
    sortWords(keyed);
    const uint64_t mask = bits < 64 ? (1ull << bits) - 1 : ~0ull;
    groups.clear();
    values.clear();
    firstNull = !nulls.empty();
    if (firstNull)
    {
        groups.push_back(std::move(nulls));
        values.push_back(0);
    }
    for (size_t i = 0; i < keyed.size(); ++i)
    {
        if (i && keyed[i].first == keyed[i - 1].first)
        {
            groups.back().push_back(keyed[i].second);
            continue;
        }
        groups.emplace_back(1, keyed[i].second);
        uint64_t v = keyed[i].first;
        if (isSigned) v ^= 1ull << 63;
        values.push_back(v & mask);
    }
    return true;
}

// The rows grouped by key value, groups in ascending key order, each
// listing its rows in row order: a stable sort of the row numbers by key
// value, cut where the value changes.
void groupRows(const recordsetImple& rs, const std::vector<joinKeyField>& keys,
               std::vector<std::vector<int>>& groups)
{
    const rowKeys values(rs, keys);
    std::vector<int> order(rs.size());
    for (size_t r = 0; r < order.size(); ++r) order[r] = (int)r;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return values.compare(a, b) < 0; });
    groups.clear();
    for (size_t i = 0; i < order.size(); ++i)
    {
        if (i == 0 || values.compare(order[i - 1], order[i]) != 0) groups.emplace_back();
        groups.back().push_back(order[i]);
    }
}

// The key value of one row into the filter's key list.
bool addRowKey(filter& f, const memoryRecord& row, const std::vector<joinKeyField>& keys,
               const std::vector<fielddef>& segments, fielddefs& tfds, unsigned char* scratch,
               int& index)
{
    const unsigned char* values[JOIN_MAX_NAMES];
    unsigned short lens[JOIN_MAX_NAMES];
    unsigned char* free = scratch;
    bool scratchCleared = false;
    for (size_t i = 0; i < keys.size(); ++i)
    {
        const joinKeyField& k = keys[i];
        if (k.column < 0)
        {
            values[i] = k.value;
            lens[i] = k.len;
            continue;
        }
        const field col = row.fieldUnchecked((short)k.column);
        if (col.isNull())
        {
            values[i] = nullptr;
            lens[i] = 0;
            continue;
        }
        if (!k.convert)
        {
            values[i] = col.ptr();
            lens[i] = k.len;
            continue;
        }
        const fielddef& seg = segments[i];
        // Converted values that do not fit the row's scratch area together
        // go as a null segment: no value is written past it.
        if ((unsigned int)(free - scratch) + seg.len > JOIN_SCRATCH_SIZE)
        {
            values[i] = nullptr;
            lens[i] = 0;
            continue;
        }
        if (!scratchCleared)
        {
            memset(scratch, 0, JOIN_SCRATCH_SIZE);
            scratchCleared = true;
        }
        if (k.convert == 2)
        {
            const fielddef& cd = *col.def();
            const unsigned int w = seg.varLenBytes();
            // A damaged length reads no further than either field.
            const unsigned int n = std::min({cd.keyDataLen(col.ptr()), (unsigned int)cd.len - cd.varLenBytes(),
                                             (unsigned int)seg.len - w});
            for (unsigned int b = 0; b < w; ++b) free[b] = (unsigned char)(n >> (8 * b));
            memcpy(free + w, cd.keyData(col.ptr()), n);
        }
        else
        {
            const _tstring text = col.c_str();
            const fielddef d = standalone(seg);
            field(free, d, &tfds).setFV(text.c_str());
        }
        values[i] = free;
        lens[i] = seg.isStringType() ? JOIN_VALUE_BY_PREFIX : seg.len;
        free += seg.len;
    }
    return f.addKeyValue(values, lens, (int)keys.size(), index);
}

// Drops, from the last row to the first, every row with a part that found
// no record, in this join or an earlier one: the mark of a part stays with
// the row, while the whole record's mark goes when a later join attaches a
// part.
void removeInvalidRows(recordsetImple& rs)
{
    std::vector<fieldsBase*>& rows = rs.m_recordset;
    for (size_t i = rows.size(); i-- > 0;)
        if (rows[i]->invalidFlags() & ((2u << rs.row(i)->memBlockSize()) - 1u))
        {
            rows[i]->release();
            rows[i] = nullptr;
        }
    rows.erase(std::remove(rows.begin(), rows.end(), nullptr), rows.end());
}

int countNames(const _TCHAR* const* names)
{
    int n = 0;
    while (n < JOIN_MAX_NAMES && names[n] && names[n][0]) ++n;
    return n;
}

} // namespace

recordset& activeObject::join(recordset& rs, queryBase& q, const _TCHAR* const* names, bool inner)
{
    client::table& tb = tbl();
    m_alias.reverseAliasNamesQuery(q);
    const int count = countNames(names);
    q.joinKeySize(count);
    tb.setQuery(&q, false);
    readStatusCheck(tb.stat(), _T("setQuery"));
    if (!tb.currentFilter()) rtl::throwMessage(_T("Invalid query or prepqredQuery.\n "));
    joinEngine(rs, names, count, inner);
    return rs;
}

recordset& activeObject::join(recordset& rs, const filter_ptr& f, const _TCHAR* const* names,
                              bool inner)
{
    client::table& tb = tbl();
    const int count = countNames(names);
    tb.setPrepare(f);
    // A missing filter leaves the table's last one in place.
    if (!f || !tb.currentFilter()) rtl::throwMessage(_T("Invalid query or prepqredQuery.\n "));
    joinEngine(rs, names, count, inner);
    return rs;
}

void activeObject::joinEngine(recordset& rs, const _TCHAR* const* names, int nameCount, bool inner)
{
    recordsetImple& imple = *rs.imple();
    if (imple.size() == 0) return;
    client::table& tb = tbl();
    filter& f = *tb.currentFilter();
    std::vector<joinKeyField> keys;
    std::vector<fielddef> segments;
    const bool many = buildKeyFields(tb, imple, names, nameCount, keys, segments);

    std::vector<std::vector<int>> groups;
    // With one integer column the groups' values are kept: the key list
    // takes them from here, not from rows spread over memory.
    std::vector<uint64_t> groupValues;
    bool firstNull = false;
    const bool grouped = !many && !(f.optimize() & queryBase::joinKeyPerRow);
    const bool byValue = grouped && integerGroups(imple, keys, groups, groupValues, firstNull);
    if (grouped && !byValue) groupRows(imple, keys, groups);
    const size_t values = grouped ? groups.size() : imple.size();

    int segmentCount = nameCount;
    unsigned char* writePos = nullptr;
    if (!f.setKeyValueList(tb.currentKeyDef(), (int)values * nameCount, segmentCount, writePos))
        tb.setStat(STATUS_FILTER_ERROR);
    m_joinKeyCount = 0;
    if (tb.stat() == 0)
    {
        unsigned char scratch[JOIN_SCRATCH_SIZE];
        fielddefs& tfds = *tb.fieldDefs();
        // The value words' low bytes are the values (little-endian).
        for (size_t v = 0; v < values && byValue; ++v)
        {
            const unsigned char* value =
                v == 0 && firstNull ? nullptr : (const unsigned char*)&groupValues[v];
            if (!f.addKeyValue(&value, &keys[0].len, 1, m_joinKeyCount))
            {
                tb.setStat(STATUS_FILTER_ERROR);
                break;
            }
        }
        for (size_t v = 0; v < values && !byValue; ++v)
        {
            const int r = grouped ? groups[v].front() : (int)v;
            if (!addRowKey(f, *imple.row((size_t)r), keys, segments, tfds, scratch, m_joinKeyCount))
            {
                tb.setStat(STATUS_FILTER_ERROR);
                break;
            }
        }
    }
    if (tb.stat()) nstable::throwError(_T("activeObject Join Query"), &tb);

    mdlsHandler handler(tb, rs, m_option, m_alias);
    multiRecordAlocator* mra = rs.allocator();
    mra->setJoinType(inner ? multiRecordAlocator::joinTypeInner : multiRecordAlocator::joinTypeOuter);
    if (grouped) mra->setJoinRowMap(&groups);
    tb.find(nstable::findForward);
    while (tb.stat() == 0 || tb.stat() == 4) tb.findNext(true);
    readStatusCheck(tb.stat(), _T("join"));
    mra->setJoinRowMap(nullptr);
    if (inner) removeInvalidRows(imple);
}

} // namespace zelk::db::protocol::vrel::client
