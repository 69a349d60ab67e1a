/*
 * Holds a query as lists of text tokens, writes it as one line of text and reads such a line back.
 * The builder calls and queryString fill the lists in queryBaseImple; toString writes selects,
 * wheres and keyValues with the quotes and escapes that splitting the text needs, while values
 * given by pointer stay out of it. A where list is name, operator, value, then combiner, name,
 * operator, value for each further condition, so a token's place modulo 4 tells its role. The
 * addLogic without a combiner must therefore come first: it drops earlier conditions, and the one
 * with a combiner appends. The class query adds chainable calls on top.
 */
#include "query.h"
#include "nstable.h"

#include <zelk/db/protocol/vrel/fieldTypes.h>

#include <zelk/rtl/exception.h>
#include <zelk/rtl/strutil.h>

#include <boost/tokenizer.hpp>

#include <cstring>
#include <stdexcept>

namespace zelk::db::protocol::vrel::client
{

/* ----- keyValuePtr ------------------------------------------------------------ */

keyValuePtr::keyValuePtr(const void* p, unsigned short l, short t) : ptr(p), len(l), type(t)
{
    // Text is copied, with l counted in characters and a terminator added. For other values only
    // the caller's pointer is kept, so that memory must outlive this object and its copies.
    if (ownsText())
    {
        _TCHAR* copy = new _TCHAR[l + 1];
        // A null text becomes l zero characters, so the block is fully initialised either way.
        if (p) memcpy(copy, p, l * sizeof(_TCHAR));
        else memset(copy, 0, l * sizeof(_TCHAR));
        copy[l] = 0;
        ptr = copy;
    }
}

void keyValuePtr::copyFrom(const keyValuePtr& r)
{
    len = r.len;
    type = r.type;
    ptr = r.ptr;
    if (ownsText())
    {
        _TCHAR* copy = new _TCHAR[len + 1];
        // The extra character is the terminator that the constructor wrote behind the text.
        memcpy(copy, r.ptr, (len + 1) * sizeof(_TCHAR));
        ptr = copy;
    }
}

void keyValuePtr::freeText()
{
    // Deletes only a block this object allocated; a borrowed pointer is simply dropped.
    if (ownsText()) delete[] (const _TCHAR*)ptr;
    ptr = nullptr;
}

keyValuePtr::keyValuePtr(const keyValuePtr& r) : ptr(nullptr), len(0), type(0) { copyFrom(r); }

keyValuePtr& keyValuePtr::operator=(const keyValuePtr& r)
{
    // Without this test a self-assignment would free the text and then copy from it.
    if (this != &r)
    {
        // Must run before copyFrom, which overwrites the pointer and the type and length that
        // belong to it.
        freeText();
        copyFrom(r);
    }
    return *this;
}

keyValuePtr::~keyValuePtr() { freeText(); }

/* ----- queryBase -------------------------------------------------------------- */

namespace
{

// Independent bits of queryBaseImple::options, changed through setOption.
const unsigned char OPT_BOOKMARK_ALSO = 0x01;
const unsigned char OPT_STOP_AT_LIMIT = 0x02;
const unsigned char OPT_SEEK_BY_BOOKMARKS = 0x04;

// The same splitter serves two passes: at spaces for the whole text, and at commas for a select or
// in list. Its arguments are escape, separator and quote character.
typedef boost::escaped_list_separator<_TCHAR> listSeparator;
typedef boost::tokenizer<listSeparator, _tstring::const_iterator, _tstring> listTokenizer;

// A fixed set, independent of the locale. The whole text is trimmed by it, while the tokenizer
// splits at the plain space only.
bool isSpace(_TCHAR c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Only A to Z change, by adding 32: 'Q' (81) becomes 'q' (113). Other characters pass as they are.
_tstring lowered(const _tstring& s)
{
    _tstring r(s);
    for (auto& c : r)
        if (c >= 'A' && c <= 'Z') c = (_TCHAR)(c + 32);
    return r;
}

bool equalsLower(const _tstring& token, const char* word)
{
    // Only the token is lowered, so word must be given in lower case.
    const _tstring l = lowered(token);
    size_t n = strlen(word);
    if (l.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (l[i] != (_TCHAR)word[i]) return false;
    return true;
}

bool isOperatorText(const _tstring& s)
{
    // Lets the parser tell a keyword from a field of the same name: an operator right behind
    // "select" or "in" means that the word is a field name.
    return getFilterLogicTypeCode(s.c_str()) != eUnknownCompType;
}

// Splits a list token by commas; quotes and escapes are read again.
void splitList(const _tstring& s, std::vector<_tstring>& out)
{
    listTokenizer tokens(s, listSeparator(_T('&'), _T(','), _T('\'')));
    for (const auto& t : tokens) out.push_back(t);
}

void appendEscaped(_tstring& out, const _tstring& s)
{
    for (_TCHAR c : s)
    {
        // The text O'Neil & Co becomes O&'Neil && Co.
        if (c == '&' || c == '\'') out += _T('&');
        out += c;
    }
}

bool holdsSpace(const _tstring& s)
{
    for (_TCHAR c : s)
        if (isSpace(c)) return true;
    return false;
}

// A name, operator or combiner token: quoted when it is empty or holds a
// space (the text splits at spaces and loses them at its ends).
void appendToken(_tstring& out, const _tstring& s)
{
    const bool quote = s.empty() || holdsSpace(s);
    if (quote) out += _T('\'');
    appendEscaped(out, s);
    if (quote) out += _T('\'');
}

// A name of the select list, which is read twice like an in list: a name
// the list would split, unescape or lose, or that would make the list an
// operator, is quoted for the list, and that (or a name with a space) is
// quoted again for the text. Plain names stay as they are.
void appendSelectName(_tstring& out, const _tstring& s)
{
    _tstring item;
    if (s.empty() || s.find_first_of(_T(",&'")) != _tstring::npos || isOperatorText(s))
    {
        // The name a,b becomes 'a,b' for the list and then '&'a,b&'' for the text. The first split
        // takes off the outer layer, the second the inner one.
        item = _T("'");
        appendEscaped(item, s);
        item += _T('\'');
    }
    else
        item = s;
    if (item == s && !holdsSpace(s))
    {
        out += s;
        return;
    }
    out += _T('\'');
    appendEscaped(out, item);
    out += _T('\'');
}

// Escapes what a hand-written value would otherwise lose: every "&", and
// every quote that neither opens a value (at the start or after a space) nor
// closes one (at the end or before a space).
void autoEscapeText(_tstring& s)
{
    bool inQuote = false;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const _TCHAR c = s[i];
        if (c == '&')
        {
            // The insertion moves the original character to i + 1. This step and the loop's own
            // pass both, otherwise the same character would be found and escaped again without
            // end.
            s.insert(i, 1, _T('&'));
            ++i;
        }
        else if (c == '\'')
        {
            if (inQuote)
            {
                // In 'O'Neil' the second quote is followed by N, so it is escaped, giving
                // 'O&'Neil'; the last one ends the text and closes the value.
                if (i + 1 == s.size() || s[i + 1] == ' ')
                {
                    inQuote = false;
                    // Skips the space behind the closing quote. The next character then has a
                    // space before it, so a quote there opens a new value.
                    ++i;
                }
                else
                {
                    s.insert(i, 1, _T('&'));
                    ++i;
                }
            }
            else if (i == 0 || s[i - 1] == ' ')
                inQuote = true;
            else
            {
                s.insert(i, 1, _T('&'));
                ++i;
            }
        }
    }
}

} // namespace

struct queryBaseImple
{
    // Buffer behind the pointer that toString returns; mutable because toString is const.
    mutable _tstring text;
    std::vector<_tstring> selects;
    std::vector<_tstring> wheres;
    std::vector<_tstring> keyValues;
    std::vector<keyValuePtr> keyValuesPtr;
    int reject = 1;
    int limit = 0;
    int joinKeySize = 0;
    int optimize = 0;
    int direction = 0;
    // Set for the query "*". toString then writes nothing else, so the calls that add a field or a
    // condition clear it.
    bool all = false;
    unsigned char options = 0;

    // Drops the conditions of all three kinds together and leaves the selected fields and limits
    // alone.
    void clearConditions()
    {
        wheres.clear();
        keyValues.clear();
        keyValuesPtr.clear();
    }
    void setOption(unsigned char bit, bool v)
    {
        // With options 0x05, clearing bit 0x04 leaves 0x01; the other bits are not touched.
        options = (unsigned char)(v ? (options | bit) : (options & ~bit));
    }
};

queryBase::queryBase() : m_impl(new queryBaseImple) {}

// Copies the whole record, so the two objects share no lists. A text value in keyValuesPtr is
// duplicated by its copy constructor.
queryBase::queryBase(const queryBase& r) : m_impl(new queryBaseImple(*r.m_impl)) {}

queryBase& queryBase::operator=(const queryBase& r)
{
    if (this != &r) *m_impl = *r.m_impl;
    return *this;
}

queryBase::~queryBase() { delete m_impl; }

queryBase* queryBase::create() { return new queryBase(); }

// Deletes the object itself, so it is only for objects made with new, as create() does.
void queryBase::release() { delete this; }

void queryBase::reset()
{
    // A fresh record brings every setting back to its default. References and pointers obtained
    // from the getters or toString are invalid afterwards.
    delete m_impl;
    m_impl = new queryBaseImple;
}

const std::vector<_tstring>& queryBase::getSelects() const { return m_impl->selects; }
const std::vector<_tstring>& queryBase::getWheres() const { return m_impl->wheres; }
const std::vector<_tstring>& queryBase::getSeekKeyValues() const { return m_impl->keyValues; }
const std::vector<keyValuePtr>& queryBase::getSeekValuesPtr() const
{
    return m_impl->keyValuesPtr;
}

void queryBase::addField(const _TCHAR* name)
{
    // A null name is stored as an empty string, because a _tstring cannot be built from a null
    // pointer.
    m_impl->selects.push_back(name ? name : _T(""));
    m_impl->all = false;
}

void queryBase::clearSelectFields() { m_impl->selects.clear(); }

void queryBase::addLogic(const _TCHAR* name, const _TCHAR* logic, const _TCHAR* value)
{
    // Starts a new condition list: earlier conditions and seek values go, the selected fields
    // stay.
    m_impl->clearConditions();
    m_impl->wheres.push_back(name ? name : _T(""));
    m_impl->wheres.push_back(logic ? logic : _T(""));
    m_impl->wheres.push_back(value ? value : _T(""));
    m_impl->all = false;
}

void queryBase::addLogic(const _TCHAR* combine, const _TCHAR* name, const _TCHAR* logic,
                         const _TCHAR* value)
{
    // The combiner comes first. After a first condition at places 0 to 2 it lands on 3 and the new
    // name on 4, so names stay at multiples of 4.
    m_impl->wheres.push_back(combine ? combine : _T(""));
    m_impl->wheres.push_back(name ? name : _T(""));
    m_impl->wheres.push_back(logic ? logic : _T(""));
    m_impl->wheres.push_back(value ? value : _T(""));
    m_impl->all = false;
}

void queryBase::addSeekKeyValue(const _TCHAR* value, bool reset)
{
    // With reset the value starts a new list and where conditions go too; without it the value is
    // appended.
    if (reset) m_impl->clearConditions();
    m_impl->keyValues.push_back(value ? value : _T(""));
    m_impl->all = false;
    m_impl->setOption(OPT_SEEK_BY_BOOKMARKS, false);
}

void queryBase::addSeekKeyValuePtr(const void* value, unsigned short len, short type, bool reset)
{
    if (reset) m_impl->clearConditions();
    m_impl->keyValuesPtr.emplace_back(value, len, type);
    m_impl->all = false;
    m_impl->setOption(OPT_SEEK_BY_BOOKMARKS, false);
}

void queryBase::addSeekBookmark(const BOOKMARK& bm, unsigned short len, bool reset)
{
    addSeekKeyValuePtr(&bm, len, 0, reset);
    // Must follow the call above, which switches this option off for ordinary key values.
    m_impl->setOption(OPT_SEEK_BY_BOOKMARKS, true);
}

void queryBase::clearSeekKeyValues()
{
    m_impl->keyValues.clear();
    m_impl->keyValuesPtr.clear();
}

void queryBase::reserveSeekKeyValueSize(size_t v)
{
    if (v > m_impl->keyValues.max_size()) throw std::length_error("vector<T> too long");
    m_impl->keyValues.reserve(v);
}

void queryBase::reserveSeekKeyValuePtrSize(size_t v)
{
    if (v > m_impl->keyValuesPtr.max_size()) throw std::length_error("vector<T> too long");
    m_impl->keyValuesPtr.reserve(v);
}

void queryBase::setWhereToken(short index, const _TCHAR* v)
{
    // The index is not checked, so it must be below whereTokens().
    m_impl->wheres[index] = v ? v : _T("");
}

void queryBase::reverseAliasName(const _TCHAR* alias, const _TCHAR* src)
{
    if (!alias || !src) return;
    auto& w = m_impl->wheres;
    // Steps of 4 visit only the names (0, 4, 8 and so on), so a value that happens to equal the
    // alias is not replaced.
    for (size_t i = 0; i < w.size(); i += 4)
        if (w[i] == alias) w[i] = src;
    for (auto& s : m_impl->selects)
        if (s == alias) s = src;
}

queryBase& queryBase::queryString(const _TCHAR* str, bool autoEscape)
{
    queryBaseImple& q = *m_impl;
    // The old lists go before str is looked at, so a null or empty text leaves no fields or where
    // conditions. Reject, limit and the other settings stay.
    q.selects.clear();
    q.wheres.clear();
    q.keyValues.clear();
    q.all = false;
    if (!str || !*str) return *this;

    _tstring s(str);
    // Trimming matters because the tokenizer would turn a space at either end into an extra empty
    // token.
    size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b])) ++b;
    while (e > b && isSpace(s[e - 1])) --e;
    s = s.substr(b, e - b);
    // Done after trimming, since the quote rules look at the start and end of the text.
    if (autoEscape) autoEscapeText(s);

    std::vector<_tstring> tokens;
    {
        // The tokenizer throws when "&" stands before anything but "n", a space, a quote or
        // another "&". autoEscape prevents this by doubling each "&".
        listTokenizer tk(s, listSeparator(_T('&'), _T(' '), _T('\'')));
        for (const auto& t : tk) tokens.push_back(t);
    }
    if (tokens.empty()) return *this;
    // Anything that follows a leading "*" is ignored.
    if (tokens[0] == _T("*"))
    {
        q.all = true;
        return *this;
    }
    size_t i = 0;
    // For the text select id,name code = '5' the tokens are select / id,name / code / = / 5. The
    // second is split into two fields, and the last three become the where list.
    if (equalsLower(tokens[i], "select") && i + 1 < tokens.size() &&
        !isOperatorText(tokens[i + 1]))
    {
        splitList(tokens[i + 1], q.selects);
        i += 2;
    }
    if (i >= tokens.size()) return *this;
    if (equalsLower(tokens[i], "in") && i + 1 < tokens.size() && !isOperatorText(tokens[i + 1]))
    {
        // The token behind "in" is the whole list: in '1,2' gives the key values 1 and 2. Tokens
        // after it are not read.
        splitList(tokens[i + 1], q.keyValues);
        return *this;
    }
    // The remaining tokens are taken over as they stand; nothing checks here that they form
    // complete conditions.
    q.wheres.assign(tokens.begin() + (long)i, tokens.end());
    return *this;
}

queryBase& queryBase::all()
{
    m_impl->selects.clear();
    m_impl->wheres.clear();
    m_impl->keyValues.clear();
    m_impl->all = true;
    return *this;
}

queryBase& queryBase::reject(int v)
{
    m_impl->reject = v;
    return *this;
}

queryBase& queryBase::limit(int v)
{
    m_impl->limit = v;
    return *this;
}

queryBase& queryBase::direction(int v)
{
    m_impl->direction = v;
    return *this;
}

queryBase& queryBase::joinKeySize(int v)
{
    m_impl->joinKeySize = v;
    return *this;
}

queryBase& queryBase::optimize(int v)
{
    m_impl->optimize = v;
    return *this;
}

queryBase& queryBase::bookmarkAlso(bool v)
{
    m_impl->setOption(OPT_BOOKMARK_ALSO, v);
    return *this;
}

queryBase& queryBase::stopAtLimit(bool v)
{
    m_impl->setOption(OPT_STOP_AT_LIMIT, v);
    return *this;
}

const _TCHAR* queryBase::toString() const
{
    const queryBaseImple& q = *m_impl;
    _tstring& t = q.text;
    // The result points into this one buffer, so it holds until the next toString, reset or the
    // end of the object. Copy it to keep it longer.
    t.clear();
    if (q.all)
    {
        t = _T("*");
        return t.c_str();
    }
    // Tokens are written one space apart, so that the text splits into
    // them again; a token the split would change is quoted.
    auto next = [&t] {
        if (!t.empty()) t += _T(' ');
    };
    if (!q.selects.empty())
    {
        t += _T("select ");
        bool first = true;
        for (const auto& s : q.selects)
        {
            if (!first) t += _T(',');
            first = false;
            appendSelectName(t, s);
        }
    }
    const auto& w = q.wheres;
    for (size_t i = 0; i < w.size(); ++i)
    {
        next();
        // Places 2, 6, 10 and so on are values and are always quoted, so an empty value or one
        // with spaces survives the split.
        if (i % 4 == 2)
        {
            t += _T('\'');
            appendEscaped(t, w[i]);
            t += _T('\'');
        }
        else
            appendToken(t, w[i]);
    }
    if (!q.keyValues.empty())
    {
        // The list is read twice (the text, then the list), so a value the
        // list would split, unescape or lose, or that would make the list
        // an operator, is quoted for the list first.
        next();
        t += _T("in ");
        for (const auto& v : q.keyValues)
        {
            // The value 5 is written as '5', and a,b as '&'a,b&''. No space stands outside the
            // quotes, so the text split sees the entire list as one token.
            t += _T('\'');
            if (v.empty() || v.find_first_of(_T(",&'")) != _tstring::npos || isOperatorText(v))
            {
                _tstring quoted(1, _T('\''));
                appendEscaped(quoted, v);
                quoted += _T('\'');
                appendEscaped(t, quoted);
            }
            else
                appendEscaped(t, v);
            t += _T("',");
        }
        // Removes the comma behind the last value; the list is not empty here, so there is one.
        t.pop_back();
    }
    return t.c_str();
}

int queryBase::getReject() const { return m_impl->reject; }
int queryBase::getLimit() const { return m_impl->limit; }
int queryBase::getDirection() const { return m_impl->direction; }
int queryBase::getJoinKeySize() const { return m_impl->joinKeySize; }
int queryBase::getOptimize() const { return m_impl->optimize; }
bool queryBase::isAll() const { return m_impl->all; }
bool queryBase::isBookmarkAlso() const { return (m_impl->options & OPT_BOOKMARK_ALSO) != 0; }
bool queryBase::isStopAtLimit() const { return (m_impl->options & OPT_STOP_AT_LIMIT) != 0; }
bool queryBase::isSeekByBookmarks() const
{
    return (m_impl->options & OPT_SEEK_BY_BOOKMARKS) != 0;
}
short queryBase::selectCount() const { return (short)m_impl->selects.size(); }
const _TCHAR* queryBase::getSelect(short index) const { return m_impl->selects[index].c_str(); }
short queryBase::whereTokens() const { return (short)m_impl->wheres.size(); }
const _TCHAR* queryBase::getWhereToken(short index) const
{
    // The index is not checked, and the pointer holds only while that token is unchanged and in
    // the list.
    return m_impl->wheres[index].c_str();
}

/* ----- query -------------------------------------------------------------------- */

query::~query() {}

query* query::create() { return new query(); }

_tstring valueToString(int v)
{
    _TCHAR buf[256];
    rtl::tcsprintf(buf, 256, _T("%d"), v);
    return buf;
}

_tstring valueToString(const _TCHAR* v)
{
    // A null pointer must be caught here, since building the _tstring from it would be undefined.
    if (!v) rtl::throwException(-24, _T("Invalid the value, The value is NULL."));
    return v;
}

query& query::addFurther(const _TCHAR* combine, const _TCHAR* name, const _TCHAR* logic,
                         const _tstring& value)
{
    // A further condition needs a first one. Otherwise its combiner would land on place 0, where a
    // name is expected.
    if (whereTokens() == 0) rtl::throwException(-24, _T("Invalid function call."));
    addLogic(combine, name, logic, value.c_str());
    return *this;
}

query& query::reset()
{
    // Does the same work as the base method but returns query&, so that the chain can go on with
    // the methods of this class.
    queryBase::reset();
    return *this;
}

query& query::select(const _TCHAR* name, const _TCHAR* name1, const _TCHAR* name2,
                     const _TCHAR* name3, const _TCHAR* name4, const _TCHAR* name5,
                     const _TCHAR* name6, const _TCHAR* name7, const _TCHAR* name8,
                     const _TCHAR* name9, const _TCHAR* name10)
{
    // A lone "*" means all fields, which is expressed by an empty select list; the other arguments
    // are then ignored.
    if (name && name[0] == '*' && name[1] == 0)
    {
        clearSelectFields();
        return *this;
    }
    const _TCHAR* names[] = {name, name1, name2, name3, name4, name5,
                             name6, name7, name8, name9, name10};
    // Null arguments are skipped, and the names are added to those of earlier calls.
    for (const _TCHAR* n : names)
        if (n) addField(n);
    return *this;
}

query& query::whereIsNull(const _TCHAR* name)
{
    // The operator alone carries the null test. The empty value is still stored, so that a
    // following combiner falls on place 3.
    addLogic(name, _T("<==>"), _T(""));
    return *this;
}

query& query::whereIsNotNull(const _TCHAR* name)
{
    addLogic(name, _T("<!=>"), _T(""));
    return *this;
}

query& query::andIsNull(const _TCHAR* name)
{
    addLogic(_T("and"), name, _T("<==>"), _T(""));
    return *this;
}

query& query::andIsNotNull(const _TCHAR* name)
{
    addLogic(_T("and"), name, _T("<!=>"), _T(""));
    return *this;
}

query& query::orIsNull(const _TCHAR* name)
{
    addLogic(_T("or"), name, _T("<==>"), _T(""));
    return *this;
}

query& query::orIsNotNull(const _TCHAR* name)
{
    // Four tokens again, with an empty value as the last, which keeps the next condition in step.
    addLogic(_T("or"), name, _T("<!=>"), _T(""));
    return *this;
}

} // namespace zelk::db::protocol::vrel::client
