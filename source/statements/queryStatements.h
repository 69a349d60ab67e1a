#pragma once
// An ordered, editable list of statements bound to one database manager or
// one database: reads of a table into a record set (plain, joined or
// outer-joined), a read repeated for every row of the set, group-by,
// order-by, match-by and reverse. The list runs its statements in order
// against one record set.

#include <zelk/db/protocol/vrel/client/groupQuery.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/recordsetQuery.h>
#include <zelk/db/protocol/vrel/client/sortFields.h>
#include <zelk/rtl/tchar.h>

#include <boost/shared_ptr.hpp>

#include <sstream>
#include <vector>

namespace zelk::db::protocol::vrel::client
{

class database;
class idatabaseManager;
class recordset;
class queryStatementsImple;
struct queryStatementImple;
struct readHasManyImple;

class executable
{
    bool m_enabled = true;

public:
    executable() = default;
    executable(const executable& r) = default;
    executable& operator=(const executable& r) = default;
    virtual ~executable() = default;

    virtual void execute(recordset& rs) = 0;
    virtual int typeID() const = 0;

    void setEnabled(bool v) { m_enabled = v; }
    bool isEnabled() const { return m_enabled; }
    // Deletes the statement (null: nothing).
    void release();
};

struct aliasPair
{
    _tstring first;
    _tstring second;
};

class readStatement : public fieldValues, public query, public executable
{
    friend class queryStatements;
    friend class queryStatementsImple;

    queryStatementImple* m_imple;

protected:
    // Reads into rs as the statement says, with the key values and the
    // condition of this statement.
    void readInto(recordset& rs);

public:
    enum eReadType
    {
        opRead = 0,
        opJoin = 1,
        opOuterJoin = 2
    };

    readStatement();
    ~readStatement() override;
    readStatement(const readStatement&) = delete;
    readStatement& operator=(const readStatement&) = delete;
    static readStatement* create();

    readStatement& databaseUri(const _TCHAR* v);
    const _TCHAR* getDatabaseUri() const;
    readStatement& tableName(const _TCHAR* v);
    const _TCHAR* getTableName() const;
    readStatement& index(int v);
    int getIndex() const;
    readStatement& option(int v);
    int getOption() const;
    readStatement& readType(eReadType v);
    eReadType getReadType() const;
    readStatement& alias(const _TCHAR* from, const _TCHAR* to);
    int aliasCount() const;
    const _TCHAR* getAliasFirst(int index) const;
    const _TCHAR* getAliasSecond(int index) const;

    // Empties the condition, the key values and the aliases; the URI, the
    // table, the index, the option and the read type stay.
    readStatement& reset() override;

    void execute(recordset& rs) override;
    int typeID() const override { return 0; }

    queryStatementImple& imple() const { return *m_imple; }
};

class readHasMany : public readStatement
{
    readHasManyImple* m_hmImple;

public:
    readHasMany();
    ~readHasMany() override;
    static readHasMany* create();

    void addkeyValueColumn(const _TCHAR* name);
    const _TCHAR* getkeyValueColumn(int index) const;
    int keyValueColumns() const;
    // One set per row of rs of the last execution, in row order.
    std::vector<boost::shared_ptr<recordset>>& recordsets();

    readHasMany& reset() override;
    void execute(recordset& rs) override;
    int typeID() const override { return 1; }

    readHasManyImple& hasManyImple() const { return *m_hmImple; }
};

class groupByStatement : public fieldNames, public executable
{
    friend class queryStatements;
    friend class queryStatementsImple;

    queryStatementsImple* m_parent = nullptr;
    std::vector<groupFuncBase*>* m_funcs;

public:
    enum eFunc
    {
        fsum = 0,
        fcount = 1,
        favg = 2,
        fmin = 3,
        fmax = 4,
        ffirst = 5,
        flast = 6
    };

    groupByStatement();
    ~groupByStatement() override;
    groupByStatement(const groupByStatement&) = delete;
    groupByStatement& operator=(const groupByStatement&) = delete;
    static groupByStatement* create();

    // A kind outside sum..last throws the library exception and adds nothing.
    groupFuncBase& addFunction(eFunc func, const fieldNames& targetNames, const _TCHAR* resultName);
    groupFuncBase& function(int index);
    int size() const;

    groupByStatement& reset() override;
    void execute(recordset& rs) override;
    int typeID() const override { return 2; }
};

class orderByStatement : public executable
{
    friend class queryStatementsImple;

    sortFields* m_sortFields;

public:
    orderByStatement();
    ~orderByStatement() override;
    orderByStatement(const orderByStatement&) = delete;
    orderByStatement& operator=(const orderByStatement&) = delete;
    static orderByStatement* create();

    void add(const _TCHAR* name, bool asc);
    int size() const;
    const sortField& get(int index) const;
    void reset();

    void execute(recordset& rs) override;
    int typeID() const override { return 3; }
};

class reverseOrderStatement : public executable
{
public:
    reverseOrderStatement() = default;
    reverseOrderStatement(const reverseOrderStatement& r) = default;
    reverseOrderStatement& operator=(const reverseOrderStatement& r) = default;
    static reverseOrderStatement* create();

    void execute(recordset& rs) override;
    int typeID() const override { return 4; }
};

class matchByStatement : public recordsetQuery, public executable
{
    friend class queryStatements;
    friend class queryStatementsImple;

    queryStatementsImple* m_parent = nullptr;

public:
    matchByStatement() = default;
    matchByStatement(const matchByStatement& r) = default;
    matchByStatement& operator=(const matchByStatement& r) = default;
    ~matchByStatement() override = default;
    static matchByStatement* create();

    void execute(recordset& rs) override;
    int typeID() const override { return 5; }
};

class executeListner
{
public:
    virtual ~executeListner() = default;
    virtual void onExecuted(executable* statement, recordset& rs) = 0;
};

class queryStatements
{
    queryStatementsImple* m_impl;

public:
    explicit queryStatements(idatabaseManager& mgr);
    explicit queryStatements(database* db);
    ~queryStatements();
    queryStatements(const queryStatements&) = delete;
    queryStatements& operator=(const queryStatements&) = delete;
    static queryStatements* create(idatabaseManager& mgr);
    static queryStatements* create(database* db);
    // Deletes the list with all its statements (null: nothing).
    void release();

    queryStatements& id(int v);
    int getId() const;
    queryStatements& title(const _TCHAR* v);
    const _TCHAR* getTitle() const;
    queryStatements& description(const _TCHAR* v);
    const _TCHAR* getDescription() const;

    readStatement* addRead(readStatement::eReadType type);
    readHasMany* addHasManyRead();
    groupByStatement* addGroupBy();
    orderByStatement* addOrderBy();
    matchByStatement* addMatchBy();
    reverseOrderStatement* addReverseOrder();

    executable* get(int index);
    int size() const;
    // Takes the last statement off the list without deleting it.
    void pop_back();
    // Deletes every statement; the id, title and description are emptied.
    void clear();
    // Takes the statement at from off the list and inserts it at position
    // to of the shortened list.
    void move(int from, int to);

    // 1 read, 2 has-many read, 3 group-by, 4 order-by, 5 match-by,
    // 6 reverse, 0 anything else.
    int statementType(int index);
    readStatement* getReadStatement(executable* e);
    readHasMany* getReadHasMany(executable* e);
    groupByStatement* getGroupByStatement(executable* e);
    orderByStatement* getOrderByStatement(executable* e);
    matchByStatement* getMatchByStatement(executable* e);
    reverseOrderStatement* getReverseOrderStatement(executable* e);
    const readStatement* getReadStatement(const executable* e) const;
    const readHasMany* getReadHasMany(const executable* e) const;
    const groupByStatement* getGroupByStatement(const executable* e) const;
    const orderByStatement* getOrderByStatement(const executable* e) const;
    const matchByStatement* getMatchByStatement(const executable* e) const;
    const reverseOrderStatement* getReverseOrderStatement(const executable* e) const;

    // Runs the enabled statements in order against rs; "?" texts take the
    // parameters in order across the whole list.
    void execute(recordset& rs, const std::vector<_tstring>* params = nullptr,
                 executeListner* listener = nullptr);

    // The list as an XML document; the manager or database it is bound to is
    // not part of it. A saved file is readable by its owner only, as the
    // reads' URIs may hold passwords.
    void save(const _TCHAR* path);
    void save(std::stringstream& ss);
    // Clears the list, then reads it; errors of the document end in the
    // archive's exception and leave the list empty.
    void load(const _TCHAR* path);
    void load(std::stringstream& ss);
};

} // namespace zelk::db::protocol::vrel::client
