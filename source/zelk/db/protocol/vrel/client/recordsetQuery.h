#pragma once
// Conditions evaluated on rows in memory, and lists of names and values.
//
// A recordsetQuery is a query whose conditions (where tokens: name,
// operator, value, then the combiner to the next condition) are compiled
// against the field definitions of rows into compare items that use the
// typed compare functions of compare.h. The single-set form matches one row
// (recordset::matchBy); the join form pairs a row of one set with rows of
// another, each condition naming a field of this set and, as its value, a
// field of the other.
//
// Evaluation reads left to right with no precedence: "and" stops at the
// first false condition, "or" at the first true one; a, b, c joined by
// "and" then "or" answer false when a is false. Stored statement lists and
// callers rely on this order.
//
// A value "[name]" compares with another field of the same row; a string
// value ending in "*" compares a prefix. Under null mode (the definitions
// hold nullable fields) a null value meets no ordinary operator; "<==>"
// ("is null") and "<!=>" ("is not null") test the null state.
//
// Failures throw zelk::rtl::exception with a message and no status, before
// any item is stored.

#include "query.h"

#include <zelk/rtl/tchar.h>

#include <vector>

namespace zelk::db::protocol::vrel::client
{

class fielddefs;
class fieldsBase;
struct recordsetQueryImple;

class recordsetQuery : public query
{
    recordsetQueryImple* m_imple;

public:
    recordsetQuery();
    recordsetQuery(const recordsetQuery& r);
    recordsetQuery& operator=(const recordsetQuery& r);
    ~recordsetQuery() override;

    static recordsetQuery* create();
    void release();

    // The conditions only; the compiled items stay until the next compile.
    recordsetQuery& reset();
    // The first condition (query::where) and a further one joined by "and"
    // (query::and_, which throws on a query without conditions).
    template <class T> recordsetQuery& when(const _TCHAR* name, const _TCHAR* logic, T value)
    {
        where(name, logic, value);
        return *this;
    }
    template <class T> recordsetQuery& and_(const _TCHAR* name, const _TCHAR* logic, T value)
    {
        query::and_(name, logic, value);
        return *this;
    }
    recordsetQuery& whenIsNull(const _TCHAR* name);
    recordsetQuery& whenIsNotNull(const _TCHAR* name);
    recordsetQuery& andIsNull(const _TCHAR* name);
    recordsetQuery& andIsNotNull(const _TCHAR* name);
    recordsetQuery& orIsNull(const _TCHAR* name);
    recordsetQuery& orIsNotNull(const _TCHAR* name);
    const _TCHAR* toString() const { return queryBase::toString(); }
    query* internalQuery() { return this; }

    // Compiles the conditions against one set's definitions.
    void init(const fielddefs* fds);
    // Compiles join conditions: names of left, values naming fields of right.
    void init(const fielddefs* left, const fielddefs* right);
    bool match(fieldsBase* row) const;
    void setJoinRow(fieldsBase* row);
    bool matchJoin(fieldsBase* rightRow) const;
    // 1 when the last matchJoin met a null join value and there is a single
    // condition: no row of the other set can match.
    int matchStatus() const;
    // The fields and compared width of a first join condition that is an
    // equality of two integers of one signedness, when the conditions after
    // it can only narrow what it matches: rows of the other set whose bytes
    // equal this row's are then the only candidates. only: that condition
    // alone decides.
    bool integerEqualityKey(short& left, short& right, unsigned short& len, bool& only) const;
};

class fieldNames
{
    struct entry
    {
        _tstring text;
        bool isNull;
    };
    std::vector<entry>* m_entries;

protected:
    void doAddValue(const _TCHAR* text, bool isNull);

public:
    fieldNames();
    fieldNames(const fieldNames& r);
    fieldNames& operator=(const fieldNames& r);
    virtual ~fieldNames();

    static fieldNames* create();
    void release();

    virtual fieldNames& reset();
    // Empties the list, then adds the names up to the first null.
    fieldNames& keyField(const _TCHAR* name, const _TCHAR* name1 = nullptr,
                         const _TCHAR* name2 = nullptr, const _TCHAR* name3 = nullptr,
                         const _TCHAR* name4 = nullptr, const _TCHAR* name5 = nullptr,
                         const _TCHAR* name6 = nullptr, const _TCHAR* name7 = nullptr,
                         const _TCHAR* name8 = nullptr, const _TCHAR* name9 = nullptr,
                         const _TCHAR* name10 = nullptr);
    void addValue(const _TCHAR* name);
    // Splits values at every character of delimiters (adjacent delimiters
    // give empty entries, nothing is trimmed) and adds the pieces.
    void addValues(const _TCHAR* values, const _TCHAR* delimiters);
    int count() const;
    // Not range-checked.
    const _TCHAR* getValue(int index) const;
    const _TCHAR* operator[](int index) const { return getValue(index); }

protected:
    bool entryIsNull(int index) const;
};

class fieldValues : public fieldNames
{
public:
    fieldValues() = default;
    fieldValues(const fieldValues& r) = default;
    fieldValues& operator=(const fieldValues& r) = default;
    ~fieldValues() override;

    using fieldNames::addValue;
    void addValue(const _TCHAR* value, bool isNull);
    // Not range-checked.
    bool isNull(int index) const { return entryIsNull(index); }
};

} // namespace zelk::db::protocol::vrel::client
