/*
 * Compiles the text conditions of a query into items of a compare function and a predicate, and
 * tests rows with them. Conditions come from the base class as a flat list of name, operator,
 * value and combiner. The one-set init prepares match, which filters the rows of one set. The
 * two-set init prepares matchJoin, which tests a left row, handed over by setJoinRow, against
 * right rows. Both forms replace the compiled items and share a temporary record, which holds
 * constants for a filter and converted left values for a join. The name and value lists at the end
 * are plain containers of text entries.
 */
#include "recordsetQuery.h"

#include "memoryRecord.h"

#include <zelk/db/protocol/vrel/compare.h>
#include <zelk/db/protocol/vrel/fieldTypes.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/strutil.h>

#include <algorithm>

namespace zelk::db::protocol::vrel::client
{

namespace
{

// Turns the three-way result of a compare function (below, at or above zero) into yes or no.
typedef bool (*predicate)(int c);

bool isEqual(int c) { return c == 0; }
bool isGreater(int c) { return c > 0; }
bool isLess(int c) { return c < 0; }
bool isNotEqual(int c) { return c != 0; }
bool isGreaterEq(int c) { return c >= 0; }
bool isLessEq(int c) { return c <= 0; }
bool never(int) { return false; }

// Only the low four bits name the operator; the higher ones carry flags such as COMP_FIELD.
// Bit-and shares the test for zero with equality, so its compare function has to return 0 when the
// condition holds.
predicate predicateOf(unsigned char op)
{
    switch (op & 0x0F)
    {
    case eEqual:
    case eBitAnd: return isEqual;
    case eGreater: return isGreater;
    case eLess: return isLess;
    case eNotEq:
    case eNotBitAnd: return isNotEqual;
    case eGreaterEq: return isGreaterEq;
    case eLessEq: return isLessEq;
    // An operator without a predicate of its own makes its condition false instead of leaving a
    // null pointer in the item.
    default: return never;
    }
}

const unsigned char COMBINE_NONE = 0;
const unsigned char COMBINE_AND = 1;
const unsigned char COMBINE_OR = 2;

const unsigned char ITEM_NULL_RULE = 0x01;    // the row field may be null
const unsigned char ITEM_NULL_COMPARE = 0x02; // "<==>" or "<!=>" under null mode
const unsigned char ITEM_INTEGERS = 0x04;     // a join of two integers of one signedness

unsigned char combinerOf(const std::vector<_tstring>& w, size_t at)
{
    // The last condition has no combiner, so an index past the end is normal.
    if (at >= w.size()) return COMBINE_NONE;
    if (w[at] == _T("or")) return COMBINE_OR;
    if (w[at] == _T("and")) return COMBINE_AND;
    return COMBINE_NONE;
}

// Bytes of length in front of a stored value of fd, by its defined length;
// for blobs the length bytes before the data handle.
unsigned int prefixBytes(const fielddef& fd)
{
    return fd.varLenBytes() + fd.blobLenBytes();
}

// The type a comparison of fd uses: time values in the legacy format
// compare as numbers.
unsigned char compareType(const fielddef& fd)
{
    if (fd.isLegacyTimeFormat())
    {
        if (fd.type == ft_mytime) return ft_mytime_num_cmp;
        if (fd.type == ft_mydatetime) return ft_mydatetime_num_cmp;
        if (fd.type == ft_mytimestamp) return ft_mytimestamp_num_cmp;
    }
    return fd.type;
}

// The two integer groups decide how a join compares a pair: within one group directly, across
// groups through a converted copy. Types in neither group are compared directly.
bool isSignedInteger(unsigned char t) { return t == ft_integer || t == ft_autoinc; }

bool isUnsignedInteger(unsigned char t)
{
    return t == ft_logical || t == ft_uinteger || t == ft_bit || t == ft_autoIncUnsigned ||
           t == ft_enum || t == ft_set || t == ft_myyear;
}

bool isNullCompareText(const _tstring& op) { return op == _T("<==>") || op == _T("<!=>"); }

[[noreturn]] void throwInvalidName(const _tstring& name)
{
    rtl::throwMessage(_tstring(_T("recordsetQuery:Invalid field name ")) + name);
}

// Returning only valid indexes lets the matching code use fieldUnchecked, and leaves -1 free to
// mean "no field" in the items.
short lookup(const fielddefs* fds, const _tstring& name)
{
    const int i = fds->indexByName(name);
    if (i < 0) throwInvalidName(name);
    return (short)i;
}

} // namespace

// One compiled condition.
struct compareItem
{
    predicate pred;
    compFunc fn;
    short fieldIndex;
    // Place of the converted left value in the temporary record, or -1 when the row's own bytes
    // are compared.
    short tempIndex;
    // For a filter, another field of the same row, or -1 for a constant; for a join, the field of
    // the right row.
    short comparedIndex;
    unsigned short len;
    unsigned char op;
    unsigned char combine;
    unsigned char flags;
};

struct recordsetQueryImple
{
    memoryRecord* temp = nullptr;
    // Borrowed, not counted: the row must stay alive while matchJoin is called.
    fieldsBase* joinRow = nullptr;
    std::vector<compareItem> items;
    fielddefs* tempDefs = fielddefs::create();
    short endFieldIndex = 0;
    // Written by the const matchJoin, so even const calls on one query change shared state.
    mutable unsigned char joinStatus = 0;
    bool nullMode = false;
    // The compare value of each item in the temporary record (value
    // comparisons), so that matching needs no view of it.
    std::vector<const char*> values;

    recordsetQueryImple() = default;
    recordsetQueryImple(const recordsetQueryImple& r) { *this = r; }
    recordsetQueryImple& operator=(const recordsetQueryImple& r)
    {
        if (this == &r) return *this;
        // The new reference is taken before the old one is dropped: two copies may already share
        // one record, and the other order could free it in between.
        if (r.temp) r.temp->addref();
        dropTemp();
        temp = r.temp;
        joinRow = r.joinRow;
        items = r.items;
        *tempDefs = *r.tempDefs;
        endFieldIndex = r.endFieldIndex;
        joinStatus = r.joinStatus;
        nullMode = r.nullMode;
        // These pointers stay valid in the copy because it holds a reference on the same record.
        values = r.values;
        return *this;
    }
    ~recordsetQueryImple()
    {
        dropTemp();
        tempDefs->release();
    }

    void dropTemp()
    {
        if (temp) temp->release();
        temp = nullptr;
    }

    // The values point into the temporary record, so they go together with it.
    void reset(bool mode)
    {
        nullMode = mode;
        dropTemp();
        items.clear();
        values.clear();
        tempDefs->clear();
    }

    void createTempRecord()
    {
        // Positions are computed once over all definitions, so every push_back must come before
        // this call.
        tempDefs->calcFieldPos(0, true);
        temp = memoryRecord::create(*tempDefs);
        // The query's own reference, given back by dropTemp.
        temp->addref();
        temp->setRecordData(autoMemory::create(), nullptr, 0, &endFieldIndex, true);
    }

    // The view of temporary field k through this query's own definitions
    // (a copied query shares the record, not the definitions).
    field tempField(int k) const
    {
        const fielddef& fd = (*tempDefs)[k];
        // The base is moved past the null bytes that the definition reports.
        return field(temp->memBlock(0)->ptr + fd.nullByteCount, fd, tempDefs);
    }
};

/* ----- recordsetQuery ------------------------------------------------------------------------ */

recordsetQuery::recordsetQuery() : m_imple(new recordsetQueryImple()) {}

recordsetQuery::recordsetQuery(const recordsetQuery& r)
    : query(r), m_imple(new recordsetQueryImple(*r.m_imple))
{
}

recordsetQuery& recordsetQuery::operator=(const recordsetQuery& r)
{
    if (this == &r) return *this;
    // The base holds the conditions as text and m_imple their compiled form; copying both lets the
    // copy match without another init.
    query::operator=(r);
    *m_imple = *r.m_imple;
    return *this;
}

recordsetQuery::~recordsetQuery() { delete m_imple; }

recordsetQuery* recordsetQuery::create() { return new recordsetQuery(); }

// Only for a query made by create, since it deletes the object.
void recordsetQuery::release() { delete this; }

// Only the base is reset here; the compiled items are replaced at the next init.
recordsetQuery& recordsetQuery::reset()
{
    query::reset();
    return *this;
}

// This and the five methods below forward to the base and return the derived type, so that calls
// can be chained.
recordsetQuery& recordsetQuery::whenIsNull(const _TCHAR* name)
{
    whereIsNull(name);
    return *this;
}

recordsetQuery& recordsetQuery::whenIsNotNull(const _TCHAR* name)
{
    whereIsNotNull(name);
    return *this;
}

recordsetQuery& recordsetQuery::andIsNull(const _TCHAR* name)
{
    query::andIsNull(name);
    return *this;
}

recordsetQuery& recordsetQuery::andIsNotNull(const _TCHAR* name)
{
    query::andIsNotNull(name);
    return *this;
}

recordsetQuery& recordsetQuery::orIsNull(const _TCHAR* name)
{
    query::orIsNull(name);
    return *this;
}

recordsetQuery& recordsetQuery::orIsNotNull(const _TCHAR* name)
{
    query::orIsNotNull(name);
    return *this;
}

void recordsetQuery::init(const fielddefs* fds)
{
    const std::vector<_tstring>& w = getWheres();
    // The last condition lacks its combiner, hence the added one: 3 entries give 4 / 4 = 1
    // condition, 7 give 8 / 4 = 2, and none give 1 / 4 = 0.
    const size_t n = (w.size() + 1) / 4;
    // Every name is checked before anything is stored.
    std::vector<short> index(n), compared(n, -1);
    for (size_t i = 0; i < n; ++i)
    {
        index[i] = lookup(fds, w[i * 4]);
        const _tstring& value = w[i * 4 + 2];
        // A value in brackets names another field of the same row: "[id]" has size 4, and
        // substr(1, 2) yields "id". Otherwise compared stays -1 and the value is a constant.
        if (!value.empty() && value[0] == _T('['))
            compared[i] = lookup(fds, value.size() >= 2 ? value.substr(1, value.size() - 2) : _tstring());
    }

    recordsetQueryImple& m = *m_imple;
    m.reset(fds->mysqlnullEnable());
    for (size_t i = 0; i < n; ++i)
    {
        const fielddef& fd = (*fds)[index[i]];
        compareItem it{};
        it.fieldIndex = index[i];
        it.tempIndex = -1;
        it.comparedIndex = compared[i];
        it.len = fd.len;
        it.flags = (m.nullMode && fd.isNullable()) ? ITEM_NULL_RULE : 0;
        m.items.push_back(it);
        // One temporary field per condition, at the same index, so a field tested twice has room
        // for two values.
        m.tempDefs->push_back(&fd);
    }
    m.createTempRecord();
    m.values.assign(n, nullptr);
    for (size_t i = 0; i < n; ++i)
    {
        compareItem& it = m.items[i];
        fielddef& tfd = (*m.tempDefs)[(int)i];
        const unsigned int prefix = prefixBytes(tfd);
        field tf = m.tempField((int)i);
        const bool withField = it.comparedIndex >= 0;
        if (!withField)
        {
            tf.setFV(w[i * 4 + 2].c_str());
            tfd.setChanged(true);
        }
        // Asked after the value is set, because the answer and the length taken below depend on
        // it.
        const bool partial = tf.isCompPartAndMakeValue();
        unsigned char op = getFilterLogicTypeCode(w[i * 4 + 1].c_str());
        if (withField) op |= COMP_FIELD;
        if (!partial) op |= COMP_WHOLE_VALUE;
        it.op = op;
        const unsigned char low = (unsigned char)(op & 0x0F);
        if (m.nullMode && (low == eIsNull || low == eIsNotNull)) it.flags |= ITEM_NULL_COMPARE;
        const unsigned short len = (unsigned short)tfd.compDataLen(tf.ptr(), partial);
        // The length changes after the layout was computed; positions are not computed again, so
        // the stored values stay where they are.
        tfd.len = len;
        it.fn = getCompFunc(compareType(tfd), len, (char)op, prefix);
        it.pred = predicateOf(op);
        it.combine = combinerOf(w, i * 4 + 3);
        const unsigned short comparedLen = withField ? (*fds)[it.comparedIndex].len : len;
        // Two fields are compared over the shorter length, so that neither is read past its end:
        // 20 against a field of 8 gives 8.
        it.len = std::min(len, comparedLen);
        m.values[i] = (const char*)tf.ptr();
    }
}

// The row must have the layout given to init, as its fields are read unchecked. Items run left to
// right and stop early, so a combiner covers everything after it: "a or b and c" means a or (b and
// c), while "a and b or c" means a and (b or c), where a false a ends the test at once.
bool recordsetQuery::match(fieldsBase* row) const
{
    const recordsetQueryImple& m = *m_imple;
    const size_t n = m.items.size();
    // A filter without conditions keeps no row; matchJoin, by contrast, accepts every pair.
    if (!n) return false;
    for (size_t i = 0; i < n; ++i)
    {
        const compareItem& it = m.items[i];
        const field v = row->fieldUnchecked(it.fieldIndex);
        const unsigned char low = (unsigned char)(it.op & 0x0F);
        bool result;
        // 2 means that nulls do not settle the condition and the values must be compared; it is
        // the start value so that fields without a null rule skip nullComp.
        int nc = 2;
        if ((it.flags & (ITEM_NULL_RULE | ITEM_NULL_COMPARE)) || low == eIsNull || low == eIsNotNull)
            nc = v.nullComp((char)low);
        if (nc != 2)
            result = nc == 0;
        else if (!it.fn)
            result = false;
        else
        {
            const char* right = it.comparedIndex >= 0
                                    ? (const char*)row->fieldUnchecked(it.comparedIndex).ptr()
                                    : m.values[i];
            result = it.pred(it.fn((const char*)v.ptr(), right, it.len));
        }
        if (it.combine == COMBINE_NONE) return result;
        if (it.combine == COMBINE_OR && result) return true;
        if (it.combine == COMBINE_AND && !result) return false;
    }
    return false;
}

// All names, operators and types are checked before the reset, so a throw leaves the earlier
// compiled state intact.
void recordsetQuery::init(const fielddefs* left, const fielddefs* right)
{
    const std::vector<_tstring>& w = getWheres();
    const size_t n = (w.size() + 1) / 4;
    std::vector<short> li(n), ri(n);
    for (size_t i = 0; i < n; ++i)
    {
        li[i] = lookup(left, w[i * 4]);
        // Before the value: a null test has no field of the other set.
        if (isNullCompareText(w[i * 4 + 1]))
            rtl::throwMessage(_T("recordsetQuery:Join can not use null compare. "));
        ri[i] = lookup(right, w[i * 4 + 2]);
        if (isBlob((*left)[li[i]].type) || isBlob((*right)[ri[i]].type))
            rtl::throwMessage(_T("recordsetQuery: BLOB or TEXT can not use for join key field. "));
    }

    recordsetQueryImple& m = *m_imple;
    m.reset(left->mysqlnullEnable());
    bool anyTemp = false;
    for (size_t i = 0; i < n; ++i)
    {
        const fielddef& l = (*left)[li[i]];
        const fielddef& r = (*right)[ri[i]];
        compareItem it{};
        it.fieldIndex = li[i];
        it.comparedIndex = ri[i];
        it.op = (unsigned char)(getFilterLogicTypeCode(w[i * 4 + 1].c_str()) | COMP_FIELD | COMP_WHOLE_VALUE);
        it.flags = ITEM_NULL_RULE;
        if ((isSignedInteger(l.type) && isSignedInteger(r.type)) ||
            (isUnsignedInteger(l.type) && isUnsignedInteger(r.type)))
            it.flags |= ITEM_INTEGERS;
        // The same bytes mean different numbers here: one byte FF is -1 signed and 255 unsigned,
        // so no single compare function fits both sides.
        const bool mixedSign = (isSignedInteger(l.type) && isUnsignedInteger(r.type)) ||
                               (isUnsignedInteger(l.type) && isSignedInteger(r.type));
        if (!mixedSign)
        {
            const fielddef& shorter = l.len < r.len ? l : r;
            it.len = shorter.len;
            it.fn = getCompFunc(compareType(shorter), shorter.len, (char)it.op, prefixBytes(shorter));
            it.tempIndex = -1;
        }
        else
        {
            // The left value is converted into a copy of the right field.
            m.tempDefs->push_back(&r);
            fielddef& copy = (*m.tempDefs)[m.tempDefs->size() - 1];
            // Lets the copy carry a null of the left field even where the right field does not
            // allow one.
            if (l.isNullable()) copy.setNullable(true, l.isDefaultNull());
            // Not the number of the condition, as only mixed pairs add a field: if condition 0 is
            // direct and condition 1 mixed, condition 1 gets index 0.
            it.tempIndex = (short)(m.tempDefs->size() - 1);
            it.len = r.len;
            it.fn = getCompFunc(compareType(r), r.len, (char)it.op, prefixBytes(r));
            anyTemp = true;
        }
        it.pred = predicateOf(it.op);
        it.combine = combinerOf(w, i * 4 + 3);
        m.items.push_back(it);
    }
    // Without mixed pairs temp stays null; setJoinRow and matchJoin check tempIndex before they
    // touch it.
    if (anyTemp) m.createTempRecord();
}

// To be called for each left row before matchJoin. The conversions are done here once per left
// row, not once per pair.
void recordsetQuery::setJoinRow(fieldsBase* row)
{
    recordsetQueryImple& m = *m_imple;
    m.joinRow = row;
    for (const compareItem& it : m.items)
    {
        if (it.tempIndex < 0) continue;
        const field src = row->fieldUnchecked(it.fieldIndex);
        field dst = m.tempField(it.tempIndex);
        fielddef& tfd = (*m.tempDefs)[it.tempIndex];
        if (src.isNull())
        {
            if (tfd.isNullable() && tfd.nullByteCount) dst.setNull(true);
        }
        else
            dst.setFVW(src.getFVWstr());
        tfd.setChanged(true);
    }
}

bool recordsetQuery::matchJoin(fieldsBase* rightRow) const
{
    const recordsetQueryImple& m = *m_imple;
    m.joinStatus = 0;
    if (m.items.empty()) return true;
    for (const compareItem& it : m.items)
    {
        const field left = it.tempIndex >= 0 ? m.tempField(it.tempIndex) : m.joinRow->fieldUnchecked(it.fieldIndex);
        const field right = rightRow->fieldUnchecked(it.comparedIndex);
        bool result;
        // A null on either side never pairs, not even with another null. Only a null on the left
        // is noted in joinStatus, because it holds for every right row.
        if (left.isNull())
        {
            result = false;
            m.joinStatus = 1;
        }
        else if (right.isNull() || !it.fn)
            result = false;
        else
            result = it.pred(it.fn((const char*)left.ptr(), (const char*)right.ptr(), it.len));
        if (it.combine == COMBINE_NONE) return result;
        if (it.combine == COMBINE_OR && result) return true;
        if (it.combine == COMBINE_AND && !result) return false;
    }
    return true;
}

// 1 says that the last matchJoin met a null left value in the only condition, so no right row can
// pair with this left row. With several conditions it stays 0, since after an "or" another one may
// still hold.
int recordsetQuery::matchStatus() const
{
    return (m_imple->joinStatus & 1) && m_imple->items.size() == 1 ? 1 : 0;
}

// Offers the first condition as a lookup key if it is an equality of integers of one signedness,
// at most 8 bytes long. A following "or" rules this out, because rows that fail the key could
// still pair through the next condition. On false the outputs are left untouched.
bool recordsetQuery::integerEqualityKey(short& left, short& right, unsigned short& len, bool& only) const
{
    const recordsetQueryImple& m = *m_imple;
    if (m.items.empty()) return false;
    const compareItem& it = m.items[0];
    // Integers of one width are equal exactly when their bytes are.
    if (!(it.flags & ITEM_INTEGERS) || it.tempIndex >= 0 || (it.op & 0x0F) != eEqual || !it.fn ||
        it.len > 8 || it.combine == COMBINE_OR)
        return false;
    left = it.fieldIndex;
    right = it.comparedIndex;
    len = it.len;
    // False when an "and" follows: "a = x and b = y" yields the key a, x, and rows found by it
    // must still pass matchJoin.
    only = it.combine == COMBINE_NONE;
    return true;
}

/* ----- fieldNames, fieldValues ----------------------------------------------------------------- */

fieldNames::fieldNames() : m_entries(new std::vector<entry>) {}

// Each object owns its vector, so copies are independent and the destructor can delete it.
fieldNames::fieldNames(const fieldNames& r) : m_entries(new std::vector<entry>(*r.m_entries)) {}

fieldNames& fieldNames::operator=(const fieldNames& r)
{
    if (this != &r) *m_entries = *r.m_entries;
    return *this;
}

fieldNames::~fieldNames() { delete m_entries; }

fieldNames* fieldNames::create() { return new fieldNames(); }

void fieldNames::release() { delete this; }

fieldNames& fieldNames::reset()
{
    m_entries->clear();
    return *this;
}

// Replaces the earlier entries and stops at the first null, so names after a gap are ignored: "a",
// null, "b" stores only "a".
fieldNames& fieldNames::keyField(const _TCHAR* name, const _TCHAR* name1, const _TCHAR* name2,
                                 const _TCHAR* name3, const _TCHAR* name4, const _TCHAR* name5,
                                 const _TCHAR* name6, const _TCHAR* name7, const _TCHAR* name8,
                                 const _TCHAR* name9, const _TCHAR* name10)
{
    m_entries->clear();
    const _TCHAR* names[] = {name, name1, name2, name3, name4, name5, name6, name7, name8, name9, name10};
    for (const _TCHAR* p : names)
    {
        if (!p) break;
        doAddValue(p, false);
    }
    return *this;
}

void fieldNames::doAddValue(const _TCHAR* text, bool isNull)
{
    // Null text is stored as an empty string; whether the entry counts as null is told by the flag
    // alone.
    m_entries->push_back(entry{text ? _tstring(text) : _tstring(), isNull});
}

void fieldNames::addValue(const _TCHAR* name) { doAddValue(name, false); }

// Every character of delimiters separates on its own, and empty pieces are kept: "a,,b" split at
// "," gives "a", "" and "b". Empty or null values still add one empty entry.
void fieldNames::addValues(const _TCHAR* values, const _TCHAR* delimiters)
{
    const _tstring text = values ? values : _T("");
    const _tstring delims = delimiters ? delimiters : _T("");
    size_t start = 0;
    for (;;)
    {
        const size_t at = text.find_first_of(delims, start);
        if (at == _tstring::npos || delims.empty())
        {
            doAddValue(text.substr(start).c_str(), false);
            return;
        }
        doAddValue(text.substr(start, at - start).c_str(), false);
        start = at + 1;
    }
}

int fieldNames::count() const { return (int)m_entries->size(); }

// The index is not checked and must lie between 0 and count() - 1. The pointer belongs to the
// entry and is valid only until the list changes.
const _TCHAR* fieldNames::getValue(int index) const { return (*m_entries)[(size_t)index].text.c_str(); }

bool fieldNames::entryIsNull(int index) const { return (*m_entries)[(size_t)index].isNull; }

fieldValues::~fieldValues() = default;

void fieldValues::addValue(const _TCHAR* value, bool isNull) { doAddValue(value, isNull); }

} // namespace zelk::db::protocol::vrel::client
