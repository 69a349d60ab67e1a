/*
 * Turns a query into the bytes of a filtered read request. setQuery resets the filter, records the
 * selected fields and then builds either condition terms or a list of key values. writeBuffer
 * merges terms where it may, has requestLen decide how many keys or rows fit, and writes header,
 * terms or keys, and the result layout into the host's data buffer. Byte totals are kept while the
 * parts are built, so a term that changes size must report it. A cursor over the key list lets
 * successive writeBuffer calls send the next keys. The table is reached through a host interface.
 */
#include "filter.h"
#include "field.h"
#include "fielddefs.h"
#include "table.h"
#include "tableImple.h"

#include <zelk/db/protocol/vrel/valueCodecs.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/strutil.h>

#include <algorithm>
#include <cstring>

namespace zelk::db::protocol::vrel::client
{

namespace
{

inline void wr16(unsigned char* p, unsigned int v) { storeLE(p, 2, v); }

// The range test relies on the type codes from ft_myvarchar to ft_mywvarbinary being consecutive.
bool isVarCharType(unsigned char t) { return t == ft_lstring || (t >= ft_myvarchar && t <= ft_mywvarbinary); }

// Bytes of the length a term value carries in front of its data.
unsigned int valuePrefixBytes(const fielddef& fd)
{
    // A variable-length field of length 255 has a 1-byte prefix and one of 256 has 2. For a blob
    // the prefix is what remains after 8 bytes of the field length, so a length of 10 gives 2.
    if (isVarCharType(fd.type)) return fd.len < 256 ? 1 : 2;
    if (fd.isBlob()) return fd.len - 8u;
    return 0;
}

// Row counts are 16 bits wide in the request. Without the cap 65536 would wrap to 0; here it
// becomes 65535.
unsigned short capRows(unsigned int v) { return v >= 65536 ? 0xFFFF : (unsigned short)v; }

// Folds only ASCII capitals of s, so word must be given in lower case.
bool equalsLower(const _tstring& s, const char* word)
{
    size_t n = strlen(word);
    if (s.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
    {
        _TCHAR c = s[i];
        if (c >= 'A' && c <= 'Z') c = (_TCHAR)(c + 32);
        if (c != (_TCHAR)word[i]) return false;
    }
    return true;
}

// The field number of a name in a condition or a select list: a field name
// of the definition, or else an alias the table gives a field
// (table::setAlias), so that a filter takes the names that reads by name
// take; -1 for neither.
short fieldNumOf(filterTable* tb, const _TCHAR* name)
{
    const tabledef* td = tb->filterTableDef();
    const short n = td->fieldNumByName(name);
    if (n >= 0 || !name) return n;
    const fielddefs* fds = tb->filterFields();
    const int i = fds ? fds->indexByName(name) : -1;
    // The position in the field list is used as a field number of the table, so it counts only
    // below the table's field count.
    return i >= 0 && i < td->fieldCount ? (short)i : (short)-1;
}

} // namespace

/* ----- logic ----------------------------------------------------------------------- */

logic::logic() : data(nullptr), capacity(0), fieldIndex(-1), placeholder(false)
{
    // A fresh item has fieldIndex -1, which makes storeValue ignore values until setParam has tied
    // it to a field.
    type = 0;
    len = 0;
    pos = 0;
    logType = 0;
    opr = 0;
}

logic::logic(logic&& r) noexcept
    : logicHeader(r), data(r.data), capacity(r.capacity), fieldIndex(r.fieldIndex),
      placeholder(r.placeholder)
{
    // Ownership of the buffer moves with the item; clearing the source keeps its destructor from
    // freeing the same memory. The vector of terms depends on this when it erases or grows.
    r.data = nullptr;
    r.capacity = 0;
}

logic& logic::operator=(logic&& r) noexcept
{
    // Assigning an item to itself would otherwise free the buffer that is about to be taken over.
    if (this != &r)
    {
        freeBuffer();
        static_cast<logicHeader&>(*this) = r;
        data = r.data;
        capacity = r.capacity;
        fieldIndex = r.fieldIndex;
        placeholder = r.placeholder;
        r.data = nullptr;
        r.capacity = 0;
    }
    return *this;
}

logic::~logic() { freeBuffer(); }

void logic::freeBuffer()
{
    delete[] data;
    data = nullptr;
    capacity = 0;
}

// Gives room for n bytes plus two zero bytes behind them. A buffer that is large enough is used
// again, and it is cleared over its full capacity so that nothing of a longer earlier value
// remains.
unsigned char* logic::allocBuffer(unsigned int n)
{
    if (!data || capacity < n + 2)
    {
        freeBuffer();
        data = new unsigned char[n + 2];
        capacity = n + 2;
    }
    memset(data, 0, capacity);
    return data;
}

// Counts characters up to the first zero, but at most n, so the text need not be terminated within
// n.
unsigned int logic::valueLen(const _TCHAR* text, unsigned int n)
{
    if (!text) return 0;
    unsigned int i = 0;
    while (i < n && text[i]) ++i;
    return i;
}

void logic::setFieldParam(const fielddef* fd)
{
    type = fd->type;
    len = fd->len;
    pos = fd->pos;
}

bool logic::setParam(filterTable* tb, const _TCHAR* name, const _TCHAR* typeText,
                     const _TCHAR* value, char combine, bool compField)
{
    // Members are filled in as the checks proceed, so after a false result the item is partly set
    // and should be discarded; setQuery does this through cleanup.
    const tabledef* td = tb->filterTableDef();
    logType = getFilterLogicTypeCode(typeText ? typeText : _T(""));
    opr = (unsigned char)combine;
    fieldIndex = fieldNumOf(tb, name);
    placeholder = false;
    if (logType == eUnknownCompType || fieldIndex < 0) return false;
    setFieldParam(&td->fieldDefs()[fieldIndex]);
    // A condition no engine can evaluate fails here, not at every read.
    const unsigned int test = logType & 0x0F;
    // The two null tests are exempt from the type check because they compare no value. The mask
    // removes option bits from the comparison code.
    if (test != eIsNull && test != eIsNotNull && !extendedRequest::canCompare(type, len))
        return false;
    if (compField) return setCompFiled(tb, value);
    // Only the exact text "?" marks a placeholder; "?a" is an ordinary value. The "?" is still
    // stored below like any value, so the term has a size before a real value is supplied.
    placeholder = value && value[0] == '?' && value[1] == 0;
    setValue(tb, value);
    return true;
}

// For a comparison between two fields the data is the other field's 2-byte record position instead
// of a value. The flag is set last, and from then on storeValue leaves the data alone.
bool logic::setCompFiled(filterTable* tb, const _TCHAR* name)
{
    const tabledef* td = tb->filterTableDef();
    short other = fieldNumOf(tb, name);
    if (other < 0) return false;
    allocBuffer(2);
    wr16(data, td->fieldDefs()[other].pos);
    logType |= COMP_FIELD;
    return true;
}

// Common path of the typed setters: store performs the conversion through a temporary field view,
// and the rest works out length, prefix and flags from the bytes it left.
template <class F> void logic::storeValue(filterTable* tb, F store)
{
    // The data holds a field position here, which a value would overwrite.
    if (logType & COMP_FIELD) return;
    const fielddefs* fds = tb->filterFields();
    // An item that setParam has not tied to a field has no value to take.
    if (!fds || fieldIndex < 0 || fieldIndex >= fds->size()) return;
    // The value is stored as the condition field would store it, in a
    // buffer of its own that the view sees as a record of that one field.
    fielddef fd = (*fds)[fieldIndex];
    // The buffer holds just this field, so the copied definition is moved to offset 0, without
    // null bytes and not nullable. The list's own definition stays unchanged.
    fd.pos = 0;
    fd.nullByteCount = 0;
    fd.options = (unsigned char)(fd.options & ~FD_OPT_NULLABLE);
    allocBuffer(fd.len);
    field f(data, fd, fds);
    store(f);
    const bool partial = f.isCompPartAndMakeValue();
    type = fd.type;
    const unsigned int p = valuePrefixBytes(fd);
    // The prefix counts towards the term length. If the prefix is 1 byte and compDataLen gives 3,
    // len becomes 4.
    len = (unsigned short)(p + fd.compDataLen(data, partial));
    // A blob's value does not follow its prefix in data but is reached through keyData. Prefix and
    // value are joined into one block here, since writeBuffer copies a term's data in a single
    // piece.
    if (fd.isBlob() && p)
    {
        const unsigned char* value = fd.keyData(data);
        const unsigned int n = len - p;
        unsigned char* copy = new unsigned char[len + 2];
        memcpy(copy, data, p);
        if (n && value) memcpy(copy + p, value, n);
        else memset(copy + p, 0, n);
        copy[len] = copy[len + 1] = 0;
        // The old buffer may go only now, because the prefix was copied from it.
        freeBuffer();
        data = copy;
        capacity = len + 2u;
    }
    const bool whole = isVarCharType(fd.type) || fd.type == ft_lvar || (fd.isBlob() && p);
    // The flag is recomputed on each store, as a placeholder term can get a partial value after a
    // whole one, or the reverse.
    if (!partial && whole) logType |= COMP_WHOLE_VALUE;
    else logType = (unsigned char)(logType & ~COMP_WHOLE_VALUE);
}

void logic::setValue(filterTable* tb, const _TCHAR* value)
{
    storeValue(tb, [value](field& f) { f.setFV(value); });
}
void logic::setValue(filterTable* tb, short value)
{
    // Short and int are widened to long long, and float to double, so that the numeric overloads
    // share two conversions.
    storeValue(tb, [value](field& f) { f.setFV((long long)value); });
}
void logic::setValue(filterTable* tb, int value)
{
    storeValue(tb, [value](field& f) { f.setFV((long long)value); });
}
void logic::setValue(filterTable* tb, long long value)
{
    storeValue(tb, [value](field& f) { f.setFV(value); });
}
void logic::setValue(filterTable* tb, float value)
{
    storeValue(tb, [value](field& f) { f.setFV((double)value); });
}
void logic::setValue(filterTable* tb, double value)
{
    storeValue(tb, [value](field& f) { f.setFV(value); });
}

bool logic::setParam(table* tb, const _TCHAR* name, const _TCHAR* typeText, const _TCHAR* value,
                     char combine, bool compField)
{
    if (!tb || !tb->tableDef() || !tb->fieldDefs()) return false;
    // The host lives only for this call; the item keeps no pointer to it.
    tableFilterHost host(tb);
    return setParam(&host, name, typeText, value, combine, compField);
}

template <class V> void logic::setValueOf(table* tb, V value)
{
    if (!tb || !tb->tableDef() || !tb->fieldDefs()) return;
    tableFilterHost host(tb);
    setValue(&host, value);
}

void logic::setValue(table* tb, const _TCHAR* value) { setValueOf(tb, value); }
void logic::setValue(table* tb, short value) { setValueOf(tb, value); }
void logic::setValue(table* tb, int value) { setValueOf(tb, value); }
void logic::setValue(table* tb, long long value) { setValueOf(tb, value); }
void logic::setValue(table* tb, float value) { setValueOf(tb, value); }
void logic::setValue(table* tb, double value) { setValueOf(tb, value); }

unsigned char* logic::writeBuffer(unsigned char* out, bool last, bool preparing) const
{
    logicHeader h = *this;
    // The last term closes the chain whatever connective it was built with. The change is made on
    // a copy of the header, so the term itself can be written again.
    h.opr = last ? EXT_OPR_NONE : opr;
    // The mark goes out only while the statement is being prepared; the same term written later
    // with a supplied value does not carry it.
    if (preparing && placeholder) h.opr |= EXT_OPR_PLACEHOLDER;
    memcpy(out, &h, sizeof(h));
    out += sizeof(h);
    const int n = getDatalen();
    if (n)
    {
        // An item without a buffer sends zeros, so the bytes written still agree with the
        // announced length.
        if (data) memcpy(out, data, (size_t)n);
        else memset(out, 0, (size_t)n);
    }
    return out + n;
}

// The comparison type must equal eEqual exactly, so a term with an option bit such as COMP_FIELD
// or COMP_WHOLE_VALUE is not joined. Types whose stored length varies are ruled out too.
bool logic::canJoin(bool needAnd) const
{
    return logType == eEqual && (!needAnd || opr == EXT_OPR_AND) && !isVarCharType(type) &&
           type != ft_zstring;
}

// True when next starts where this field ends: position 4 with length 4 is followed by position 8.
bool logic::isNextFiled(const logic* next) const { return pos + len == next->pos; }

// Afterwards this term covers both fields as one ft_string and takes next's connective, because it
// now stands before whatever followed next. next loses its buffer and must be removed by the
// caller.
void logic::joinAfter(logic* next)
{
    const unsigned int n = (unsigned int)len + next->len;
    unsigned char* joined = new unsigned char[n + 2];
    if (len) memcpy(joined, data, len);
    if (next->len) memcpy(joined + len, next->data, next->len);
    joined[n] = joined[n + 1] = 0;
    freeBuffer();
    data = joined;
    capacity = n + 2;
    len = (unsigned short)n;
    type = ft_string;
    opr = next->opr;
    next->freeBuffer();
}

/* ----- a table as a filter's host --------------------------------------------------- */

const tabledef* tableFilterHost::filterTableDef() const { return m_tb->tableDef(); }
fielddefs* tableFilterHost::filterFields() const { return m_tb->fieldDefs(); }
unsigned short tableFilterHost::filterBookmarkLen() const { return m_tb->bookmarkLen(); }
bool tableFilterHost::filterIsServer() const { return m_tb->isUseQuillomar(); }
unsigned char* tableFilterHost::filterDataBuffer(unsigned int size)
{
    return (unsigned char*)m_tb->reallocDataBuffer(size);
}
unsigned char* tableFilterHost::filterRecord()
{
    const tabledef* td = m_tb->tableDef();
    return (unsigned char*)m_tb->reallocDataBuffer(td ? td->recordLen : 0);
}
const keydef* tableFilterHost::filterCurrentKey() const { return m_tb->currentKeyDef(); }
unsigned short tableFilterHost::filterWriteKeyData(unsigned char* out, int segments)
{
    return m_tb->writeKeyDataTo(out, segments);
}
void tableFilterHost::filterSetStat(short stat) { m_tb->setStat(stat); }

/* ----- filter ------------------------------------------------------------------------ */

filter::filter(filterTable* tb) : m_tb(tb), m_ownHost(nullptr), m_table(nullptr) { init(); }

filter::filter(table* tb) : m_tb(nullptr), m_ownHost(new tableFilterHost(tb)), m_table(tb)
{
    // init asks the host whether it is a server, so m_tb has to be set first.
    m_tb = m_ownHost;
    init();
}

// m_ownHost is null when the caller passed a host of its own, and that host is not freed here.
filter::~filter() { delete m_ownHost; }

void filter::init()
{
    m_header = 0;
    m_reject = 1;
    m_resultDef = resultDef{0, 0};
    m_keyWrite = 0;
    m_keydef = nullptr;
    m_keyCursor = m_keyEnd = 0;
    m_resultAreaLen = m_resultBufferLen = 0;
    m_stopAtLimit = m_readCount = 0;
    m_findStat = 0;
    m_preparedId = 0;
    m_direction = 0;
    m_optimize = 0;
    m_options = 0;
    m_termBytes = m_keyBytes = m_fieldListBytes = m_selectedDataBytes = 0;
    m_nullableSelected = m_nullIndicatorBytes = 0;
    m_flags = FILTER_MERGE | FILTER_BOOKMARKS;
    if (m_tb->filterIsServer()) m_flags |= FILTER_SERVER | FILTER_SERVER_BUFFER;
}

// Returns the filter to an empty query while the server and bookmark flags stay. Merging is
// switched back on and the remaining flags are dropped. The key buffer keeps its memory for the
// next list.
void filter::cleanup()
{
    m_findStat = 0;
    m_fields.clear();
    m_selectedNums.clear();
    m_terms.clear();
    m_keys.clear();
    m_placeholders.clear();
    m_keydef = nullptr;
    m_keyWrite = 0;
    m_header = 0;
    m_reject = 1;
    m_resultDef = resultDef{0, 0};
    m_keyCursor = m_keyEnd = 0;
    m_preparedId = 0;
    m_stopAtLimit = m_readCount = 0;
    m_termBytes = m_keyBytes = m_fieldListBytes = m_selectedDataBytes = 0;
    m_nullableSelected = m_nullIndicatorBytes = 0;
    m_resultAreaLen = m_resultBufferLen = 0;
    m_flags = (unsigned char)((m_flags & (FILTER_BOOKMARKS | FILTER_SERVER | FILTER_SERVER_BUFFER)) |
                              FILTER_MERGE);
}

unsigned int filter::maxRequestLen() const
{
    return (m_flags & FILTER_SERVER_BUFFER) ? EXT_MAX_REQUEST_SERVER : EXT_MAX_REQUEST_LOCAL;
}

// Recognises a selection by its shape: one result field that starts at 0 and spans the record
// length.
bool filter::isWholeRecord() const
{
    return m_fields.size() == 1 && m_fields[0].pos == 0 &&
           m_fields[0].len == m_tb->filterTableDef()->recordLen;
}

void filter::selectAll()
{
    const tabledef* td = m_tb->filterTableDef();
    // The whole record travels as a single result field, so the list costs one 4-byte entry
    // however many columns the table has. The number list stays empty, and readers test
    // isWholeRecord first.
    m_fields.assign(1, resultField{td->recordLen, 0});
    m_selectedNums.clear();
    m_fieldListBytes = 4;
    m_selectedDataBytes = td->recordLen;
    m_nullableSelected = td->nullfields();
    m_nullIndicatorBytes = td->nullbytes();
}

// An empty list selects the whole record. An unknown name returns false with the earlier names
// already added; setQuery then clears them.
bool filter::selectFields(const std::vector<_tstring>& names)
{
    if (names.empty())
    {
        selectAll();
        return true;
    }
    const tabledef* td = m_tb->filterTableDef();
    for (const auto& name : names)
    {
        short index = fieldNumOf(m_tb, name.c_str());
        if (index < 0) return false;
        const fielddef& fd = td->fieldDefs()[index];
        m_fields.push_back(resultField{fd.len, fd.pos});
        m_selectedNums.push_back((unsigned short)index);
        m_fieldListBytes += 4;
        m_selectedDataBytes += fd.len;
        if (fd.isNullable() && td->nullbytes())
        {
            ++m_nullableSelected;
            // One bit per selected nullable field, rounded up: the ninth such field raises the
            // count from 1 byte to 2.
            m_nullIndicatorBytes = (short)((m_nullableSelected + 7) / 8);
        }
    }
    return true;
}

// Tokens come in groups of four: name, comparison, value, connective. The last group needs no
// connective, so 7 tokens make (7 + 1) / 4 = 2 terms.
bool filter::buildTerms(const std::vector<_tstring>& tokens)
{
    const size_t n = tokens.size();
    if (n == 0) return true;
    if (n < 3) return false;
    m_terms.resize((n + 1) / 4);
    for (size_t i = 0, k = 0;; i += 4, ++k)
    {
        // Also guards the access to m_terms below: 5 tokens give room for 1 term, and the second
        // round stops here before it reaches m_terms[1].
        if (i + 2 >= n) return false;
        _tstring value = tokens[i + 2];
        bool compField = false;
        // A value in square brackets names another field: "[price]" becomes price and the term
        // compares two fields.
        if (!value.empty() && value[0] == '[')
        {
            value = value.size() >= 2 ? value.substr(1, value.size() - 2) : _tstring();
            compField = true;
        }
        char combine = 0;
        if (i + 3 < n)
        {
            if (equalsLower(tokens[i + 3], "or")) combine = EXT_OPR_OR;
            else if (equalsLower(tokens[i + 3], "and")) combine = EXT_OPR_AND;
            else return false;
        }
        logic& t = m_terms[k];
        if (!t.setParam(m_tb, tokens[i].c_str(), tokens[i + 1].c_str(), value.c_str(), combine,
                        compField))
            return false;
        // Stores the term's position, which stays valid only as long as terms are not merged.
        if (t.placeholder) m_placeholders.push_back((unsigned short)k);
        m_termBytes += t.size();
        if (i + 4 >= n) break;
    }
    return true;
}

bool filter::setQuery(const queryBase& query)
{
    const queryBase* q = &query;
    // Has to come first: the byte totals and lists below are added to, not replaced.
    cleanup();
    m_reject = (unsigned short)q->getReject();
    m_resultDef.maxRows = (unsigned short)q->getLimit();
    m_direction = q->getDirection();
    m_optimize = q->getOptimize();
    if (m_optimize & queryBase::mergeEqualConditions) addFlags(FILTER_MERGE);
    else clearFlags(FILTER_MERGE);
    if (q->isBookmarkAlso()) addFlags(FILTER_BOOKMARKS);
    else clearFlags(FILTER_BOOKMARKS);
    m_options = (unsigned char)((q->isStopAtLimit() ? OPTION_STOP_AT_LIMIT : 0) |
                                (q->isSeekByBookmarks() ? OPTION_SEEK_BY_BOOKMARKS : 0));
    // This limit covers the whole read over several requests; requestLen subtracts the rows
    // already counted in m_readCount.
    m_stopAtLimit = q->isStopAtLimit() ? q->getLimit() : 0;

    bool ok = true;
    try
    {
        // Whole-table queries end here, after flags and limits are taken over but before
        // conditions or key values are looked at.
        if (q->isAll())
        {
            selectAll();
            return true;
        }
        if (!selectFields(q->getSelects())) ok = false;
        else if (!q->getSeekKeyValues().empty() && !q->getWheres().empty()) ok = false;
        else if (!q->getSeekKeyValues().empty()) ok = keysFromValues(*q);
        else if (!q->getSeekValuesPtr().empty()) ok = keysFromPointers(*q);
        else if (!q->getWheres().empty()) ok = buildTerms(q->getWheres());
    }
    catch (...)
    {
        // A conversion that throws while terms or keys are built is reported as a plain false.
        ok = false;
    }
    // Placeholders take their values term by term; merged terms have none.
    if (ok && !m_placeholders.empty() && (m_flags & FILTER_MERGE))
    {
        clearFlags(FILTER_MERGE);
        ok = false;
    }
    // A refused query leaves an empty filter, not a half-built one.
    if (!ok) cleanup();
    return ok;
}

/* ----- key-value lists ------------------------------------------------------------- */

bool filter::setKeyValueList(const keydef* kd, int valueCount, int& segments,
                             unsigned char*& writePos)
{
    // Checks the shape of a key list and reserves its storage without filling in any key. segments
    // is both input and output: 0 asks for the full key, and the number in use is returned.
    // writePos points into m_keyData.
    const tabledef* td = m_tb->filterTableDef();
    const bool server = (m_flags & FILTER_SERVER) != 0;
    unsigned int bytesPerValue = 0;
    int entries;
    if (valueCount < 0) return false;
    if (m_options & OPTION_SEEK_BY_BOOKMARKS)
    {
        // Each value is a bookmark and forms an entry of its own, so no key definition is needed
        // in this mode.
        bytesPerValue = m_tb->filterBookmarkLen();
        clearFlags(FILTER_KEY_MANY);
        segments = 1;
        entries = valueCount;
    }
    else
    {
        if (!kd) return false;
        const int spv = segments ? segments : kd->segCount;
        if (spv <= 0 || spv > kd->segCount || spv > MAX_KEY_SEGMENTS) return false;
        // Values must make complete keys: with 2 segments, 6 values give 3 entries and 5 are
        // refused.
        if (valueCount % spv) return false;
        // A key prefix or a key that permits duplicates can match several rows per value, so rows
        // are not limited to one per key and bookmarks are turned on.
        if (spv != kd->segCount || (kd->segments[0].flags & SEG_DUPLICATES))
            addFlags(FILTER_KEY_MANY | FILTER_BOOKMARKS);
        else
            clearFlags(FILTER_KEY_MANY);
        entries = valueCount / spv;
        for (int j = 0; j < spv; ++j)
        {
            const unsigned int f = kd->segments[j].fieldNum;
            if (f >= td->fieldCount) return false;
            const fielddef& fd = td->fieldDefs()[f];
            // Reserves the larger of the two forms for each segment, as the keys are written later
            // without growing the buffer.
            bytesPerValue += std::max(fd.len + 2u, fd.keySegmentSize(server));
        }
        segments = spv;
    }
    m_keydef = kd;
    const size_t need = (size_t)bytesPerValue * (size_t)entries;
    // The buffer only grows. Entries hold offsets, not pointers, so they do not depend on where
    // the buffer lies.
    if (m_keyData.size() < need) m_keyData.resize(need);
    m_keys.assign((size_t)entries, keyValue{0, 0});
    m_keyWrite = 0;
    writePos = m_keyData.data();
    addFlags(FILTER_KEY_LIST);
    // Replaces the reject count that setQuery took from the query.
    m_reject = 0;
    m_keyCursor = 0;
    m_keyEnd = 0;
    return true;
}

bool filter::keysFromValues(const queryBase& q)
{
    const keydef* kd = m_tb->filterCurrentKey();
    const std::vector<_tstring>& values = q.getSeekKeyValues();
    int spv = q.getJoinKeySize();
    unsigned char* wp;
    if (!setKeyValueList(kd, (int)values.size(), spv, wp)) return false;
    // setKeyValueList accepts a null key when seeking by bookmarks, but text values can only be
    // converted through key segments.
    if (!kd) return false;
    const tabledef* td = m_tb->filterTableDef();
    fielddefs* fds = m_tb->filterFields();
    unsigned char* rec = m_tb->filterRecord();
    const bool server = (m_flags & FILTER_SERVER) != 0;
    // The key image is built from the record buffer, which gets its own
    // contents back afterwards, also when a conversion throws.
    std::vector<unsigned char> saved(rec, rec + td->recordLen);
    // The destructor copies the saved bytes back on each way out of the function, including an
    // exception from setFV.
    struct restore
    {
        unsigned char* to;
        std::vector<unsigned char>& from;
        ~restore() { memcpy(to, from.data(), from.size()); }
    } guard{rec, saved};
    for (size_t e = 0; e < m_keys.size(); ++e)
    {
        for (int j = 0; j < spv; ++j)
        {
            const unsigned int f = kd->segments[j].fieldNum;
            if (f >= (unsigned int)fds->size())
            {
                m_tb->filterSetStat(-14);
                continue;
            }
            // Field positions start behind the null bytes, hence the offset. Values lie key after
            // key: with 2 segments, entry 1 takes values 2 and 3.
            field(rec + td->nullbytes(), (*fds)[(int)f], fds).setFV(values[e * spv + j].c_str());
        }
        const unsigned short n = m_tb->filterWriteKeyData(m_keyData.data() + m_keyWrite, spv);
        m_keys[e] = keyValue{m_keyWrite, (unsigned short)(n & EXT_KEY_LENGTH_MASK)};
        m_keyBytes += n + (server ? 2 : 0);
        m_keyWrite += n;
    }
    return true;
}

// Builds keys from raw field bytes without text conversion and without touching the record buffer.
bool filter::keysFromPointers(const queryBase& q)
{
    const std::vector<keyValuePtr>& ptrs = q.getSeekValuesPtr();
    const keydef* kd = m_tb->filterCurrentKey();
    int spv = q.getJoinKeySize();
    unsigned char* wp;
    if (!setKeyValueList(kd, (int)ptrs.size(), spv, wp)) return false;
    const tabledef* td = m_tb->filterTableDef();
    const bool server = (m_flags & FILTER_SERVER) != 0;
    const bool bookmarks = (m_options & OPTION_SEEK_BY_BOOKMARKS) != 0;
    const unsigned int bmLen = m_tb->filterBookmarkLen();
    for (size_t e = 0; e < m_keys.size(); ++e)
    {
        unsigned char* start = m_keyData.data() + m_keyWrite;
        unsigned int n;
        bool anyNull = false;
        if (bookmarks)
        {
            const keyValuePtr& v = ptrs[e];
            // A bookmark longer than the table's bookmark length is cut to fit the space reserved
            // for it.
            n = std::min<unsigned int>(v.len, bmLen);
            if (v.ptr && n) memcpy(start, v.ptr, n);
        }
        else
        {
            unsigned char* p = start;
            for (int j = 0; j < spv; ++j)
            {
                const keyValuePtr& v = ptrs[e * spv + j];
                // The field number was checked against the field count in setKeyValueList.
                const fielddef& fd = td->fieldDefs()[kd->segments[j].fieldNum];
                p = fd.keyCopy(p, (const unsigned char*)v.ptr, v.len, v.ptr == nullptr, server);
                // One null segment marks the whole key: EXT_KEY_NULL is set beside the length in
                // its length word.
                anyNull |= v.ptr == nullptr;
            }
            n = (unsigned int)(p - start);
        }
        m_keys[e] = keyValue{m_keyWrite, (unsigned short)((n & EXT_KEY_LENGTH_MASK) |
                                                          (anyNull ? EXT_KEY_NULL : 0))};
        m_keyBytes += (int)n + (server ? 2 : 0);
        m_keyWrite += n;
    }
    return true;
}

bool filter::addKeyValue(const unsigned char* const* values, const unsigned short* lens, int count,
                         int& index)
{
    // Fills one of the entries that setKeyValueList reserved and then advances index, so a caller
    // can pass the same variable for key after key. count may be less than the key's segment
    // count.
    const keydef* kd = m_keydef;
    if (!kd || index < 0 || (size_t)index >= m_keys.size() || count < 0 || count > kd->segCount)
        return false;
    const tabledef* td = m_tb->filterTableDef();
    const bool server = (m_flags & FILTER_SERVER) != 0;
    unsigned int need = 0;
    for (int j = 0; j < count; ++j)
        need += td->fieldDefs()[kd->segments[j].fieldNum].keySegmentSize(server);
    // Room is checked before a byte is written, so a false result leaves keys, totals and index as
    // they were.
    if (m_keyWrite + need > m_keyData.size()) return false;
    unsigned char* const start = m_keyData.data() + m_keyWrite;
    unsigned char* p = start;
    bool anyNull = false;
    for (int j = 0; j < count; ++j)
    {
        const fielddef& fd = td->fieldDefs()[kd->segments[j].fieldNum];
        p = fd.keyCopy(p, values[j], lens[j], values[j] == nullptr, server);
        anyNull |= values[j] == nullptr;
    }
    const unsigned int n = (unsigned int)(p - start);
    m_keys[(size_t)index] =
        keyValue{m_keyWrite, (unsigned short)((n & EXT_KEY_LENGTH_MASK) | (anyNull ? EXT_KEY_NULL : 0))};
    m_keyBytes += (int)n + (server ? 2 : 0);
    m_keyWrite += n;
    ++index;
    return true;
}

/* ----- writing the request ------------------------------------------------------------ */

void filter::mergeTerms()
{
    // Works from the back so that a run collapses into its first term. Equal terms of length 4 at
    // positions 0, 4 and 8 first become 4 and 8 joined, then one term at 0 with length 12. The
    // signed counter ends the loop at once for fewer than two terms.
    for (int k = (int)m_terms.size() - 2; k >= 0; --k)
    {
        logic& a = m_terms[(size_t)k];
        logic& b = m_terms[(size_t)k + 1];
        if (b.logType == eEqual && !isVarCharType(b.type) && b.type != ft_zstring &&
            a.canJoin(true) && a.isNextFiled(&b))
        {
            // Taken before the join, which changes both sizes; the difference then corrects the
            // running total.
            const int before = a.size() + b.size();
            a.joinAfter(&b);
            m_terms.erase(m_terms.begin() + k + 1);
            m_termBytes += a.size() - before;
        }
    }
}

// Bookmark bytes can be left out only with a server. A local engine's row has them even when
// FILTER_BOOKMARKS is clear.
unsigned int filter::bookmarkFieldLen() const
{
    if ((m_flags & FILTER_SERVER) && !(m_flags & FILTER_BOOKMARKS)) return 0;
    if ((m_flags & FILTER_KEY_LIST) && (m_flags & FILTER_KEY_MANY)) return 4;
    return m_tb->filterBookmarkLen();
}

unsigned int filter::rowLen() const
{
    const unsigned int b = bookmarkFieldLen();
    if (m_flags & FILTER_COUNT_ONLY) return b + 2;
    // A 4-byte bookmark, 30 data bytes and 1 null byte make a row of 37 with the 2 extra bytes.
    // Those 2 bytes also keep the length above zero for the division in recordsPerRequest.
    return b + (unsigned int)m_selectedDataBytes + (unsigned int)m_nullIndicatorBytes + 2;
}

// At least one record per request, even when one row is longer than the
// largest request.
unsigned int filter::recordsPerRequest() const
{
    const unsigned int n = maxRequestLen() / rowLen();
    return n ? n : 1;
}

// A list of key values travels in the whole form even for a filter the
// server prepared: the prepared form carries conditions only, and the engine
// refuses a key list under a prepared id (a join through a prepared filter).
unsigned short filter::sentPreparedId() const
{
    return (m_flags & FILTER_KEY_LIST) ? 0 : m_preparedId;
}

// Besides returning the length it settles m_keyEnd, the row limit and the result sizes, so it must
// run before the header and result definition are written.
unsigned int filter::requestLen()
{
    const unsigned int largest = maxRequestLen();
    const bool countOnly = (m_flags & FILTER_COUNT_ONLY) != 0;
    unsigned int len = 8;
    // A prepared filter is sent without result definition and field list. A count-only request
    // keeps the 4-byte definition but has no field entries.
    if (!sentPreparedId()) len += 4 + (countOnly ? 0 : (unsigned int)m_fieldListBytes);
    const unsigned int rpr = recordsPerRequest();
    const unsigned int row = rowLen();
    if (m_flags & FILTER_KEY_LIST)
    {
        const unsigned int start = m_keyCursor;
        // Takes at most as many keys as rows fit into one answer. Of 250 keys with room for 100
        // rows, three calls send 100, 100 and 50, provided the keys themselves fit.
        unsigned int end = std::min<unsigned int>((unsigned int)m_keys.size(), start + rpr);
        if (end < start) end = start;
        for (unsigned int k = start; k < end; ++k) len += (m_keys[k].lenWord & EXT_KEY_LENGTH_MASK) + 2u;
        if (len > largest)
            while (len > largest - 2 && end - start > 1)
            {
                // Keys are dropped from the end and wait for the next request. One key stays even
                // if it is too long, and writeBuffer then refuses the request.
                --end;
                len -= (m_keys[end].lenWord & EXT_KEY_LENGTH_MASK) + 2u;
            }
        m_keyEnd = end;
        // A unique key returns at most one row, so the number of keys is enough as a limit;
        // otherwise the answer may use its full row capacity.
        m_resultDef.maxRows = (m_flags & FILTER_KEY_MANY) ? capRows(rpr) : (unsigned short)(end - start);
    }
    else
    {
        len += (unsigned int)m_termBytes;
        // No limit, or one whose answer would exceed the largest size, is replaced by what fits.
        // The product is formed in 64 bits so that it cannot wrap.
        if (m_resultDef.maxRows == 0 || (unsigned long long)row * m_resultDef.maxRows + 2 > largest)
            m_resultDef.maxRows = capRows(rpr);
        if (m_options & OPTION_STOP_AT_LIMIT)
        {
            // With a limit of 100 and 90 rows read, the next request asks for at most 10. Once the
            // limit is reached the count is 0, not negative.
            const int rest = m_stopAtLimit - m_readCount;
            if (rest < (int)m_resultDef.maxRows) m_resultDef.maxRows = (unsigned short)(rest > 0 ? rest : 0);
        }
    }
    m_resultAreaLen = (int)(row * m_resultDef.maxRows + 2);
    const tabledef* td = m_tb->filterTableDef();
    m_resultBufferLen = m_resultAreaLen;
    // Whole records of fixed length can be used where they lie; other rows need an extra record
    // length behind the answer.
    if (!(isWholeRecord() && !td->isVarFormat())) m_resultBufferLen += td->recordLen;
    return len;
}

void filter::setPositionType(bool includeCurrent)
{
    if (!(m_flags & FILTER_SERVER))
    {
        // A local engine gets two letters in the upper half of the header word, the first letter
        // in the lower byte: UC when the current record is included, EG when not.
        const unsigned int sig = includeCurrent ? ('U' | ('C' << 8)) : ('E' | ('G' << 8));
        m_header = (m_header & 0xFFFF) | (sig << 16);
        return;
    }
    uint32_t bits = 0;
    if (m_flags & FILTER_KEY_LIST)
    {
        // For a key list the includeCurrent argument has no influence; the start bit depends on
        // seeking by bookmarks.
        if (m_options & OPTION_SEEK_BY_BOOKMARKS) bits |= EXT_SRV_INCLUDE_CURRENT;
        bits |= EXT_SRV_KEY_LIST;
    }
    else if (includeCurrent)
        bits |= EXT_SRV_INCLUDE_CURRENT;
    if (!(m_flags & FILTER_BOOKMARKS)) bits |= EXT_SRV_NO_BOOKMARKS;
    if (sentPreparedId() || ((m_flags & FILTER_PREPARING) && m_direction == 0)) bits |= EXT_SRV_PREPARED;
    // Keeps just the length bits, so state bits from an earlier request do not carry over.
    m_header = (m_header & EXT_SRV_LENGTH_MASK) | bits;
}

bool filter::writeBuffer()
{
    // Only conditions can be prepared, so preparing a key list is refused before anything is
    // changed.
    if ((m_flags & FILTER_PREPARING) && (m_flags & FILTER_KEY_LIST)) return false;
    const bool server = (m_flags & FILTER_SERVER) != 0;
    if (!server) clearFlags(FILTER_PREPARING);
    // Merging changes the term total, so it comes before requestLen. A prepared filter is left
    // unmerged because its terms must go on matching the statement behind the id.
    if (!(m_flags & FILTER_KEY_LIST) && (m_flags & FILTER_MERGE) && !m_preparedId) mergeTerms();
    const unsigned int len = requestLen();
    if (len > maxRequestLen()) return false;
    // The data length of the call is both the size of the request sent and
    // the room for the answer: a request longer than the answer's area
    // (many terms, a small limit) widens the area to its own length.
    if (len > (unsigned int)m_resultAreaLen)
    {
        // Both sizes grow by the same amount, which preserves the extra room behind the area: with
        // a request of 300, an area of 120 and a buffer of 170 become 300 and 350.
        m_resultBufferLen += (int)len - m_resultAreaLen;
        m_resultAreaLen = (int)len;
    }
    // The buffer also holds the answer and, behind it, the room where the
    // record cache rebuilds a record.
    const unsigned int room = (unsigned int)m_resultAreaLen + m_tb->filterTableDef()->recordLen;
    unsigned char* buf = m_tb->filterDataBuffer(std::max(len, std::max(room, (unsigned int)m_resultBufferLen)));
    if (!buf) return false;

    if (server)
    {
        // Bits 29 to 31 follow the filter's state; bit 28 is the start mode.
        const uint32_t start = m_header & EXT_SRV_INCLUDE_CURRENT;
        setPositionType(false);
        if (!(m_flags & FILTER_KEY_LIST)) m_header = (m_header & ~EXT_SRV_INCLUDE_CURRENT) | start;
        m_header = (m_header & ~EXT_SRV_LENGTH_MASK) | len;
    }
    else
        m_header = (m_header & 0xFFFF0000u) | len;

    const bool keyList = (m_flags & FILTER_KEY_LIST) != 0;
    const unsigned short preparedId = sentPreparedId();
    // The second header word has two uses: the prepared id if one is sent, otherwise the reject
    // count. The third gives the number of keys or terms that follow.
    vrel::header head{m_header, preparedId ? preparedId : m_reject,
                      (uint16_t)(keyList ? m_keyEnd - m_keyCursor : m_terms.size())};
    unsigned char* p = head.writeBuffer(buf);
    if (keyList)
    {
        for (unsigned int k = m_keyCursor; k < m_keyEnd; ++k)
        {
            const keyValue& kv = m_keys[k];
            const unsigned int n = kv.lenWord & EXT_KEY_LENGTH_MASK;
            wr16(p, kv.lenWord);
            memcpy(p + 2, m_keyData.data() + kv.offset, n);
            p += 2 + n;
        }
        // Marks these keys as sent, so the next call continues behind them.
        m_keyCursor = m_keyEnd;
    }
    else
    {
        const bool preparing = (m_flags & FILTER_PREPARING) != 0;
        for (size_t i = 0; i < m_terms.size(); ++i)
            p = m_terms[i].writeBuffer(p, i + 1 == m_terms.size(), preparing);
    }
    if (!preparedId)
    {
        const bool countOnly = (m_flags & FILTER_COUNT_ONLY) != 0;
        // Must agree with requestLen, which counts no field entries for a count-only request.
        m_resultDef.fieldCount = countOnly ? 0 : (unsigned short)m_fields.size();
        p = m_resultDef.writeBuffer(p);
        if (!countOnly)
            for (const resultField& f : m_fields) p = f.writeBuffer(p);
    }
    return p > buf;
}

/* ----- supplied values ------------------------------------------------------------------- */

namespace
{

// index counts placeholders, not terms. The size before and after goes to termChanged, because a
// new value can change the term's length and with it the request length.
template <class V> bool supplyOne(filter_ptr& f, short index, V value)
{
    if (!f || index < 0 || index >= f->placeholderCount()) return false;
    logic& t = f->placeholderTerm(index);
    const int before = t.size();
    t.setValue(f->host(), value);
    f->termChanged(before, t.size());
    return true;
}

} // namespace

bool supplyValues(filter_ptr& f, const _TCHAR* values[], int count)
{
    // The number of values must match the placeholders exactly; otherwise no term is changed.
    if (!f || count != f->placeholderCount()) return false;
    for (int i = 0; i < count; ++i)
    {
        logic& t = f->placeholderTerm(i);
        const int before = t.size();
        t.setValue(f->host(), values[i]);
        f->termChanged(before, t.size());
    }
    return true;
}

bool supplyValue(filter_ptr& f, short index, const _TCHAR* value)
{
    // The index is checked first, so a bad index returns false even when the value is null, which
    // would otherwise throw.
    if (!f || index < 0 || index >= f->placeholderCount()) return false;
    if (!value)
        rtl::throwException(-24, _T("Invalid the supplyValue, The supplyValue is NULL."));
    return supplyOne(f, index, value);
}
bool supplyValue(filter_ptr& f, short index, short value) { return supplyOne(f, index, value); }
bool supplyValue(filter_ptr& f, short index, int value) { return supplyOne(f, index, value); }
bool supplyValue(filter_ptr& f, short index, long long value) { return supplyOne(f, index, value); }
bool supplyValue(filter_ptr& f, short index, float value) { return supplyOne(f, index, value); }
bool supplyValue(filter_ptr& f, short index, double value) { return supplyOne(f, index, value); }

void throwSupplyValueError()
{
    rtl::throwMessage(_T("Prepared query : supply value error."));
}

int makeSupplyValues(const _TCHAR* values[], int size, const _TCHAR* value, const _TCHAR* value1,
                     const _TCHAR* value2, const _TCHAR* value3, const _TCHAR* value4,
                     const _TCHAR* value5, const _TCHAR* value6, const _TCHAR* value7,
                     const _TCHAR* value8, const _TCHAR* value9, const _TCHAR* value10)
{
    // Without room for a value the result is 0, and this is decided before a null first value can
    // throw.
    if (size <= 0) return 0;
    // Clears the whole array so that slots beyond the returned count are null.
    for (int i = 0; i < size; ++i) values[i] = nullptr;
    if (!value) rtl::throwException(-24, _T("Invalid the value, The value is NULL."));
    const _TCHAR* in[] = {value, value1, value2, value3, value4, value5,
                          value6, value7, value8, value9, value10};
    int n = 0;
    for (const _TCHAR* v : in)
    {
        // The list ends at the first null, so a value after a gap is dropped: "1", "2", null, "4"
        // gives 2. Values beyond size are left out as well.
        if (!v || n >= size) break;
        values[n++] = v;
    }
    return n;
}

} // namespace zelk::db::protocol::vrel::client
