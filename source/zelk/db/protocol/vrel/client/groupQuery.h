#pragma once
// Grouping of record sets and the group functions.
//
// A groupQuery names key fields and holds pointers to group functions it
// does not own. recordset::groupBy turns the set into one row per distinct
// key value, in ascending key order (null first), each the first row of its
// group, keeping only the key fields and the result fields.
//
// A group function is a recordsetQuery: its own condition picks the rows
// that reach it. Its results are kept per group, by the group's place in
// key order, until reset or the next grouping. A result goes into the field
// of the result name, appended when the set has none (the first target's
// name when no result name is given). A group without a value reads its
// result as null, the row then marked invalid.
//
// An unknown key name throws "groupQuery:Invalid key name '%s'." before the
// set changes; an unknown target name the field access error of the row.

#include "recordsetQuery.h"

#include <zelk/rtl/tchar.h>

#include <vector>

namespace zelk::db::protocol::vrel::client
{

class fielddefs;
class fieldsBase;
class field;
class groupFuncBase;
struct groupFuncBaseImple;

// The set a grouping works on, as the set offers it: its fields and rows
// and the few changes a grouping makes to them. The set hands one to the
// grouping it calls; the grouping reaches the set through nothing else.
class groupedSet
{
public:
    virtual fielddefs& fields() = 0;
    // The rows in the set's order, each a memoryRecord.
    virtual const std::vector<fieldsBase*>& rows() const = 0;
    // Appends the field the set defines for these, its bytes not yet
    // attached to the rows.
    virtual void defineField(const _TCHAR* name, int type, short len, unsigned char decimals) = 0;
    // Gives every row zero-filled bytes of each field from `from` on and
    // returns each such field's block, row k's bytes at k times the field's
    // length. mostBlocks: the most blocks a row holds, when the caller knows
    // it (-1 otherwise).
    virtual std::vector<unsigned char*> attachFields(int from, int mostBlocks) = 0;
    // The rows become firsts[order[0]], firsts[order[1]], ..., one reference
    // more on each; the rows listed before are released. Returns the most
    // blocks a kept row holds (-1 for none).
    virtual int keepRows(const std::vector<fieldsBase*>& firsts, const std::vector<int>& order) = 0;
    virtual void removeField(int n) = 0;

protected:
    ~groupedSet() = default;
};

class groupQueryImple : public fieldNames
{
public:
    std::vector<groupFuncBase*> functions;

    ~groupQueryImple() override = default;
    fieldNames& reset() override;
};

class groupQuery
{
    friend class recordset;

    class groupRun;

    groupQueryImple* m_imple;

    void grouping(groupedSet& rs);

public:
    groupQuery();
    groupQuery(const groupQuery& r);
    groupQuery& operator=(const groupQuery& r);
    ~groupQuery();

    static groupQuery* create();
    void release();

    // Replaces the key names, up to the first null.
    groupQuery& keyField(const _TCHAR* name, const _TCHAR* name1 = nullptr, const _TCHAR* name2 = nullptr,
                         const _TCHAR* name3 = nullptr, const _TCHAR* name4 = nullptr,
                         const _TCHAR* name5 = nullptr, const _TCHAR* name6 = nullptr,
                         const _TCHAR* name7 = nullptr, const _TCHAR* name8 = nullptr,
                         const _TCHAR* name9 = nullptr, const _TCHAR* name10 = nullptr);
    // The query does not take the function: it must outlive every grouping.
    groupQuery& addFunction(groupFuncBase* f);
    // The functions (not deleted) and the key names go.
    groupQuery& reset();
    // Not range-checked.
    const groupFuncBase* getFunction(int index) const;
    int functionCount() const;
};

class groupFuncBase : public recordsetQuery
{
    friend class groupQuery;

    groupFuncBaseImple* m_imple;

    // Whether a target or the condition names a field numbered from on.
    bool readsFieldsFrom(const fielddefs& fds, int from) const;

protected:
    // A new group at place index: its result zero, its null mark set.
    virtual void initResultVariable(int index);
    virtual void doCalcEachkey(const field& fd, int index);
    // Every non-null target of the row to doCalcEachkey; the group then has
    // a value.
    virtual void doCalc(fieldsBase* const& row, int index);
    virtual void doReset();
    // Compiles the condition and resolves the target and result names.
    virtual void doInit(const fielddefs* fds);

public:
    virtual double numericResult(int index) const;
    virtual groupFuncBase* clone() = 0;

    groupFuncBase();
    // The result name is the first target's when null or empty.
    groupFuncBase(const fieldNames& targetNames, const _TCHAR* resultName = nullptr);
    groupFuncBase(const groupFuncBase& r);
    groupFuncBase& operator=(const groupFuncBase& r);
    ~groupFuncBase() override;

    fieldNames& targetNames() const;
    const _TCHAR* resultName() const;
    void setResultName(const _TCHAR* v);
    int resultKey() const;
    bool isNull(int group) const;
    unsigned char decimals() const;
    // A fresh empty condition, and no results.
    void reset();

protected:
    void init(const fielddefs* fds);
    bool insertFlag() const;
    void clearInsertFlag();
    // The step of one row: a new group's result first, then the row when the
    // condition is empty or matches it.
    void operator()(fieldsBase* const& row, int index, bool isNewGroup);
    const char* stringResult(int group) const;
    unsigned short resultLen() const;
    unsigned char resultType() const;
    // The per-group state sits where only these functions need it.
    groupFuncBaseImple& imple() const { return *m_imple; }
};

class sum : public groupFuncBase
{
protected:
    void doCalcEachkey(const field& fd, int index) override;

public:
    sum() = default;
    sum(const fieldNames& targetNames, const _TCHAR* resultName = nullptr);
    sum(const sum& r) = default;
    sum& operator=(const sum& r) = default;
    groupFuncBase* clone() override;
    static sum* create(const fieldNames& targetNames, const _TCHAR* resultName = nullptr);
};

class count : public groupFuncBase
{
protected:
    void initResultVariable(int index) override;
    void doCalcEachkey(const field& fd, int index) override;
    void doCalc(fieldsBase* const& row, int index) override;

public:
    count() = default;
    // Rows, without targets.
    explicit count(const _TCHAR* resultName);
    count(const fieldNames& targetNames, const _TCHAR* resultName = nullptr);
    count(const count& r) = default;
    count& operator=(const count& r) = default;
    groupFuncBase* clone() override;
    static count* create(const _TCHAR* resultName);
    static count* create(const fieldNames& targetNames, const _TCHAR* resultName = nullptr);
};

class avg : public groupFuncBase
{
protected:
    void initResultVariable(int index) override;
    void doCalcEachkey(const field& fd, int index) override;

public:
    avg();
    avg(const fieldNames& targetNames, const _TCHAR* resultName = nullptr);
    avg(const avg& r) = default;
    avg& operator=(const avg& r) = default;
    double numericResult(int index) const override;
    groupFuncBase* clone() override;
    static avg* create(const fieldNames& targetNames, const _TCHAR* resultName = nullptr);
};

class min : public groupFuncBase
{
protected:
    void doCalcEachkey(const field& fd, int index) override;
    min& operator=(const min& r) = default;

public:
    min() = default;
    min(const fieldNames& targetNames, const _TCHAR* resultName = nullptr);
    min(const min& r) = default;
    groupFuncBase* clone() override;
    static min* create(const fieldNames& targetNames, const _TCHAR* resultName = nullptr);
};

class max : public groupFuncBase
{
    max& operator=(const max& r) = default;

protected:
    void doCalcEachkey(const field& fd, int index) override;

public:
    max() = default;
    max(const fieldNames& targetNames, const _TCHAR* resultName = nullptr);
    max(const max& r) = default;
    groupFuncBase* clone() override;
    static max* create(const fieldNames& targetNames, const _TCHAR* resultName = nullptr);
};

class last : public groupFuncBase
{
protected:
    void doInit(const fielddefs* fds) override;
    void doCalc(fieldsBase* const& row, int index) override;
    // The first target of the row, when not null, becomes the group's value.
    void storeValue(fieldsBase* const& row, int index);

public:
    last() = default;
    last(const fieldNames& targetNames, const _TCHAR* resultName = nullptr);
    last(const last& r) = default;
    last& operator=(const last& r) = default;
    groupFuncBase* clone() override;
    static last* create(const fieldNames& targetNames, const _TCHAR* resultName = nullptr);
};

class first : public last
{
protected:
    void doCalc(fieldsBase* const& row, int index) override;
    first& operator=(const first& r) = default;

public:
    first() = default;
    first(const fieldNames& targetNames, const _TCHAR* resultName = nullptr);
    first(const first& r) = default;
    groupFuncBase* clone() override;
    static first* create(const fieldNames& targetNames, const _TCHAR* resultName = nullptr);
};

} // namespace zelk::db::protocol::vrel::client
