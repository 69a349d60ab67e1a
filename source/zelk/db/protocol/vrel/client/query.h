#pragma once
// Query objects: what one filtered read asks for, before any table sees it.
//
// A query holds the fields to return (select names; none = all fields), the
// conditions as a flat list of where tokens, or a list of key values to seek
// (texts, or raw key segment values and bookmarks), and how the read is
// paced (reject count, limit, direction, options). Queries never talk to an
// engine: a table compiles one into a filter (filter.h), record-set matching
// evaluates one on rows in memory.
//
// Where tokens come in groups: the first condition is three tokens (field
// name, operator text, value), each further one four (combiner "and"/"or",
// field name, operator text, value). A value "[name]" compares with another
// field; a value that is exactly "?" is a placeholder of a prepared filter.
//
// Text form (queryString / toString):
//   "*"                             every record, every field
//   [select a,b,...] in 'v1','v2'   key values to seek
//   [select a,b,...] a = '1' and b > 'x' ...
// Tokens are separated by single spaces; "'" quotes; "&" escapes ("&&" "&",
// "&'" "'", "& " a space, "&n" a line feed). Keywords are matched in any
// case; a keyword followed by an operator text is a field name.

#include <zelk/rtl/tchar.h>

#include <vector>

struct BOOKMARK;

namespace zelk::db::protocol::vrel::client
{

// One seek key value given as bytes (or a bookmark). With type bit
// KEYVALUE_OWNED_TEXT the entry owns a copy of len interface characters and
// a terminator; otherwise it keeps the caller's pointer, which must stay
// valid until the read has been compiled.
struct keyValuePtr
{
    static const short KEYVALUE_OWNED_TEXT = 2;

    const void* ptr;
    unsigned short len;
    short type;

    keyValuePtr(const void* p, unsigned short l, short t);
    keyValuePtr(const keyValuePtr& r);
    keyValuePtr& operator=(const keyValuePtr& r);
    ~keyValuePtr();
    bool ownsText() const { return (type & KEYVALUE_OWNED_TEXT) != 0; }

private:
    void copyFrom(const keyValuePtr& r);
    void freeText();
};

// The text of a condition or key value: an integer in base 10, a text as it
// is. A null text throws the library exception (status -24, "Invalid the
// value, The value is NULL.").
_tstring valueToString(int v);
_tstring valueToString(const _TCHAR* v);

struct queryBaseImple;

class queryBase
{
    friend class filter;

    queryBaseImple* m_impl;

protected:
    const std::vector<_tstring>& getSelects() const;
    const std::vector<_tstring>& getWheres() const;
    const std::vector<_tstring>& getSeekKeyValues() const;
    const std::vector<keyValuePtr>& getSeekValuesPtr() const;

public:
    enum eOptimize
    {
        none = 0,
        joinKeyPerRow = 1,
        mergeEqualConditions = 2
    };

    queryBase();
    queryBase(const queryBase& r);
    queryBase& operator=(const queryBase& r);
    virtual ~queryBase();

    static queryBase* create();
    void release();
    void reset();

    /* ----- building ------------------------------------------------------- */

    void addField(const _TCHAR* name);
    void clearSelectFields();
    void addLogic(const _TCHAR* name, const _TCHAR* logic, const _TCHAR* value);
    void addLogic(const _TCHAR* combine, const _TCHAR* name, const _TCHAR* logic,
                  const _TCHAR* value);
    void addSeekKeyValue(const _TCHAR* value, bool reset = false);
    void addSeekKeyValuePtr(const void* value, unsigned short len, short type,
                            bool reset = false);
    void addSeekBookmark(const BOOKMARK& bm, unsigned short len, bool reset = false);
    void clearSeekKeyValues();
    void reserveSeekKeyValueSize(size_t v);
    void reserveSeekKeyValuePtrSize(size_t v);
    void setWhereToken(short index, const _TCHAR* v);
    void reverseAliasName(const _TCHAR* alias, const _TCHAR* src);

    // Replaces selects, conditions and seek key values by those of a query
    // text; everything else stays. A bad escape throws
    // boost::escaped_list_error.
    queryBase& queryString(const _TCHAR* str, bool autoEscape = false);
    queryBase& all();
    queryBase& reject(int v);
    queryBase& limit(int v);
    queryBase& direction(int v);
    queryBase& joinKeySize(int v);
    queryBase& optimize(int v);
    queryBase& bookmarkAlso(bool v);
    queryBase& stopAtLimit(bool v);

    /* ----- reading ------------------------------------------------------------ */

    // The text form; valid until the next toString or change of the query.
    const _TCHAR* toString() const;
    int getReject() const;
    int getLimit() const;
    int getDirection() const;
    int getJoinKeySize() const;
    int getOptimize() const;
    bool isAll() const;
    bool isBookmarkAlso() const;
    bool isStopAtLimit() const;
    bool isSeekByBookmarks() const;
    short selectCount() const;
    const _TCHAR* getSelect(short index) const;
    short whereTokens() const;
    const _TCHAR* getWhereToken(short index) const;

};

class query : public queryBase
{
public:
    query() = default;
    query(const query& r) = default;
    query& operator=(const query& r) = default;
    ~query() override;

    static query* create();
    query& reset();

    // "*" as the first name selects every field; other null names are skipped.
    query& select(const _TCHAR* name, const _TCHAR* name1 = nullptr,
                  const _TCHAR* name2 = nullptr, const _TCHAR* name3 = nullptr,
                  const _TCHAR* name4 = nullptr, const _TCHAR* name5 = nullptr,
                  const _TCHAR* name6 = nullptr, const _TCHAR* name7 = nullptr,
                  const _TCHAR* name8 = nullptr, const _TCHAR* name9 = nullptr,
                  const _TCHAR* name10 = nullptr);
    query& whereIsNull(const _TCHAR* name);
    query& whereIsNotNull(const _TCHAR* name);
    query& andIsNull(const _TCHAR* name);
    query& andIsNotNull(const _TCHAR* name);
    query& orIsNull(const _TCHAR* name);
    query& orIsNotNull(const _TCHAR* name);
    query& segmentsForInValue(int v)
    {
        joinKeySize(v);
        return *this;
    }

    // Conditions with native values, written as their text (valueToString).
    // where starts the conditions anew (earlier conditions and seek values
    // go); and_ and or_ add one, and throw the library exception (status
    // -24, "Invalid function call.") on a query without conditions.
    template <class T> query& where(const _TCHAR* name, const _TCHAR* logic, T value)
    {
        addLogic(name, logic, valueToString(value).c_str());
        return *this;
    }
    // Seek key values, one for each argument in order (integers or texts,
    // written as their text), added to those already there.
    template <class... T> query& in(const T... values)
    {
        (addSeekKeyValue(valueToString(values).c_str(), false), ...);
        return *this;
    }
    template <class T> query& and_(const _TCHAR* name, const _TCHAR* logic, T value)
    {
        return addFurther(_T("and"), name, logic, valueToString(value));
    }
    template <class T> query& or_(const _TCHAR* name, const _TCHAR* logic, T value)
    {
        return addFurther(_T("or"), name, logic, valueToString(value));
    }

private:
    query& addFurther(const _TCHAR* combine, const _TCHAR* name, const _TCHAR* logic,
                      const _tstring& value);
};

} // namespace zelk::db::protocol::vrel::client
