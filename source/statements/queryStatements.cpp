/*
 * Builds lists of data statements and runs them in order against one record set. The add functions
 * create a statement, hand it to the list, which deletes it later, and give those that need it a
 * pointer to the list's shared record. Through that record a read reaches the manager or database,
 * and reads, group-bys and match-bys draw their "?" parameters from one common counter.
 * Substitution works on copies of conditions and functions, so a list keeps its "?" texts and can
 * be run again with other values. Execution has to start at the list, as that is where the
 * parameters are set and the counter returns to zero.
 */
#include "queryStatementsImple.h"

#include <zelk/db/protocol/vrel/client/activeTable.h>
#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/databaseOpen.h>
#include <zelk/db/protocol/vrel/client/idatabaseManager.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/rtl/exception.h>

#include <memory>

namespace zelk::db::protocol::vrel::client
{

// The most key values a read and the most key names a group-by pass on.
static const int MAX_STATEMENT_KEYS = 8;


/* ----- executable ------------------------------------------------------------------ */

void executable::release() { delete this; }

/* ----- readStatement --------------------------------------------------------------- */

readStatement::readStatement() : m_imple(new queryStatementImple)
{
    // Both pointers lead back into this object, condition to its query base, so the statement has
    // to stay at its address; that fits with its copying being deleted.
    m_imple->owner = this;
    m_imple->condition = this;
}

readStatement::~readStatement() { delete m_imple; }

readStatement* readStatement::create() { return new readStatement(); }

// Null is stored as empty. An empty URI has a meaning in readInto: the manager is used without
// open parameters, and a plain database is taken as it is, without an open.
readStatement& readStatement::databaseUri(const _TCHAR* v)
{
    m_imple->databaseUri = v ? v : _T("");
    return *this;
}

const _TCHAR* readStatement::getDatabaseUri() const { return m_imple->databaseUri.c_str(); }

readStatement& readStatement::tableName(const _TCHAR* v)
{
    m_imple->tableName = v ? v : _T("");
    return *this;
}

const _TCHAR* readStatement::getTableName() const { return m_imple->tableName.c_str(); }

readStatement& readStatement::index(int v)
{
    // Kept as a short, so the number has to fit in that range.
    m_imple->index = (short)v;
    return *this;
}

int readStatement::getIndex() const { return m_imple->index; }

readStatement& readStatement::option(int v)
{
    m_imple->option = v;
    return *this;
}

int readStatement::getOption() const { return m_imple->option; }

readStatement& readStatement::readType(eReadType v)
{
    m_imple->readType = v;
    return *this;
}

readStatement::eReadType readStatement::getReadType() const { return m_imple->readType; }

readStatement& readStatement::alias(const _TCHAR* from, const _TCHAR* to)
{
    m_imple->aliases.push_back(aliasPair{from ? from : _T(""), to ? to : _T("")});
    return *this;
}

int readStatement::aliasCount() const { return (int)m_imple->aliases.size(); }

// The index is not checked; it must lie between 0 and aliasCount() - 1. The pointer lasts until
// the aliases are changed or the statement is deleted.
const _TCHAR* readStatement::getAliasFirst(int index) const
{
    return m_imple->aliases[(size_t)index].first.c_str();
}

const _TCHAR* readStatement::getAliasSecond(int index) const
{
    return m_imple->aliases[(size_t)index].second.c_str();
}

readStatement& readStatement::reset()
{
    // The condition and the key values live in two separate bases, so each one is emptied by its
    // qualified name.
    queryBase::reset();
    fieldNames::reset();
    m_imple->aliases.clear();
    return *this;
}

// Resolves the parameters first, then picks the connection, then reads. A statement in no list, or
// in a list with neither manager nor database, returns at once and leaves rs as it was.
void readStatement::readInto(recordset& rs)
{
    queryStatementsImple* list = m_imple->parent;
    if (!list || (!list->mgr && !list->db)) return;

    const int n = fieldValues::count();
    if (n > MAX_STATEMENT_KEYS)
        rtl::throwMessage(_T("readStatement: a read takes at most 8 key values"));
    // The array owns the resolved texts, because keys holds only pointers into them; it has to
    // live until the read is done. Slots from n on stay null, which is how the calls below get
    // fewer than 8 keys.
    _tstring values[MAX_STATEMENT_KEYS];
    const _TCHAR* keys[MAX_STATEMENT_KEYS] = {};
    // Key values take their parameters before the condition does. With a "?" key, a "?" in the
    // condition and the parameters 10 and A, the key becomes 10 and the condition gets A.
    for (int i = 0; i < n; ++i) values[i] = list->take(getValue(i));
    for (int i = 0; i < n; ++i)
        if (!isNull(i)) keys[i] = values[i].c_str();

    // Only the query part of the statement is copied, and "?" is replaced in the copy. Writing
    // into the statement itself would lose the "?" and freeze the first run's value for later
    // runs.
    query substituted;
    queryBase* cond = this;
    if (whereTokens())
    {
        substituted = *this;
        list->substituteWhereTokens(substituted);
        cond = &substituted;
    }

    const _tstring& uri = m_imple->databaseUri;
    activeTable* at = nullptr;
    // The manager is asked for its database on every read, so reads of one list may name different
    // URIs.
    if (list->mgr)
    {
        if (uri.empty())
            list->mgr->use();
        else
        {
            uriOpenParams p(uri.c_str());
            list->mgr->use(&p);
        }
        at = activeTable::create(list->mgr, m_imple->tableName.c_str());
    }
    else
    {
        // The URI counts only while the database is closed. Once it is open, by the caller or by
        // an earlier read, later reads use it as it stands, whatever URI they carry.
        if (!uri.empty() && !list->db->isOpened())
        {
            uriOpenParams p(uri.c_str());
            list->db->open(p.uri, p.type, (short)p.mode, nullptr, nullptr);
            if (list->db->stat()) throwDbError(list->db, _T("Open database : "), p.uri);
        }
        at = activeTable::create(list->db, m_imple->tableName.c_str(), 0);
    }
    // Hands the table back through release() on every way out, also when a join or read throws.
    std::unique_ptr<activeTable, void (*)(activeTable*)> guard(at, [](activeTable* a) { a->release(); });
    at->index(m_imple->index).option(m_imple->option);
    for (const aliasPair& a : m_imple->aliases) at->alias(a.first.c_str(), a.second.c_str());

    // The joins take the keys as arguments, while a plain read needs them set on the table
    // beforehand. A read type outside the three known ones leaves rs untouched.
    switch (m_imple->readType)
    {
    case opJoin:
        at->join(rs, *cond, keys[0], keys[1], keys[2], keys[3], keys[4], keys[5], keys[6], keys[7]);
        break;
    case opOuterJoin:
        at->outerJoin(rs, *cond, keys[0], keys[1], keys[2], keys[3], keys[4], keys[5], keys[6],
                      keys[7]);
        break;
    case opRead:
    {
        // read() has no key arguments, so the values go into the fields of the table's current key
        // first; this has to come after index() above.
        table_ptr tb = at->table();
        setKeyValues(tb, (int)tb->keyNum(), keys[0], keys[1], keys[2], keys[3], keys[4], keys[5],
                     keys[6], keys[7]);
        at->read(rs, *cond);
        break;
    }
    default:
        break;
    }
}

void readStatement::execute(recordset& rs) { readInto(rs); }

/* ----- readHasMany ----------------------------------------------------------------- */

readHasMany::readHasMany() : m_hmImple(new readHasManyImple) {}

readHasMany::~readHasMany() { delete m_hmImple; }

readHasMany* readHasMany::create() { return new readHasMany(); }

// The column names are kept in m_hmImple, apart from the statement's own key values, which execute
// rewrites for every row.
void readHasMany::addkeyValueColumn(const _TCHAR* name) { m_hmImple->addValue(name); }

const _TCHAR* readHasMany::getkeyValueColumn(int index) const { return m_hmImple->getValue(index); }

int readHasMany::keyValueColumns() const { return m_hmImple->count(); }

std::vector<boost::shared_ptr<recordset>>& readHasMany::recordsets() { return m_hmImple->recordsets; }

// Drops the column names and the results as well. A record set whose shared pointer the caller has
// copied lives on.
readHasMany& readHasMany::reset()
{
    readStatement::reset();
    m_hmImple->recordsets.clear();
    m_hmImple->reset();
    return *this;
}

// Runs the inherited read once per row of rs, each into a set of its own; rs itself is only looked
// at. Three rows with the key column id holding 1, 2 and 3 give three reads, with id = 1, id = 2
// and id = 3, and recordsets()[1] belongs to the second row.
void readHasMany::execute(recordset& rs)
{
    m_hmImple->recordsets.clear();
    const fielddefs* fds = rs.fieldDefs();
    const int cols = m_hmImple->count();
    std::vector<short> nums((size_t)cols);
    // The column positions are the same for every row, so the names are looked up once before the
    // loop.
    for (int c = 0; c < cols; ++c) nums[(size_t)c] = (short)fds->indexByName(m_hmImple->getValue(c));

    for (size_t r = 0; r < rs.size(); ++r)
    {
        // Without this the key values of the earlier rows would pile up and soon pass the limit of
        // 8 in readInto.
        fieldNames::reset();
        for (int c = 0; c < cols; ++c)
        {
            field f = rs[(unsigned int)r][nums[(size_t)c]];
            const _tstring text = f.c_str();
            // The column serves twice: as a key value, with its null state, and as a term of the
            // condition. The first column starts the condition and the others are joined to it
            // with "and".
            fieldValues::addValue(text.c_str(), f.isNull());
            const _TCHAR* name = m_hmImple->getValue(c);
            if (c == 0)
                addLogic(name, _T("="), text.c_str());
            else
                addLogic(_T("and"), name, _T("="), text.c_str());
        }
        // The set is released through its own release(), not by delete. It is listed before the
        // read, so if the read throws, the last entry belongs to the row that failed.
        boost::shared_ptr<recordset> child(recordset::create(), [](recordset* p) { p->release(); });
        m_hmImple->recordsets.push_back(child);
        readInto(*child);
    }
}

/* ----- groupByStatement ------------------------------------------------------------ */

groupByStatement::groupByStatement() : m_funcs(new std::vector<groupFuncBase*>) {}

groupByStatement::~groupByStatement()
{
    for (groupFuncBase* f : *m_funcs) f->release();
    delete m_funcs;
}

groupByStatement* groupByStatement::create() { return new groupByStatement(); }

// The statement owns the new function; the reference is good until reset() or the statement's end.
groupFuncBase& groupByStatement::addFunction(eFunc func, const fieldNames& targetNames,
                                             const _TCHAR* resultName)
{
    groupFuncBase* f = nullptr;
    switch (func)
    {
    case fsum: f = sum::create(targetNames, resultName); break;
    case fcount:
        // Without target names the form of count that takes only a result name is chosen. The
        // qualified name is needed because the inherited member count() would hide the class here.
        f = targetNames.count() ? client::count::create(targetNames, resultName)
                                : client::count::create(resultName);
        break;
    case favg: f = avg::create(targetNames, resultName); break;
    case fmin: f = min::create(targetNames, resultName); break;
    case fmax: f = max::create(targetNames, resultName); break;
    case ffirst: f = first::create(targetNames, resultName); break;
    case flast: f = last::create(targetNames, resultName); break;
    default:
        // Thrown before the list of functions is touched, so a failed call changes nothing.
        rtl::throwMessage(_T("groupByStatement::addFunction: unknown function kind"));
    }
    m_funcs->push_back(f);
    return *f;
}

groupFuncBase& groupByStatement::function(int index) { return *(*m_funcs)[(size_t)index]; }

int groupByStatement::size() const { return (int)m_funcs->size(); }

groupByStatement& groupByStatement::reset()
{
    for (groupFuncBase* f : *m_funcs) f->release();
    m_funcs->clear();
    fieldNames::reset();
    return *this;
}

// Key names are passed as they are, so a "?" has a meaning only in the functions' conditions.
// These take their parameters in the order the functions were added.
void groupByStatement::execute(recordset& rs)
{
    const int n = fieldNames::count();
    if (n > MAX_STATEMENT_KEYS)
        rtl::throwMessage(_T("groupByStatement: a group-by takes at most 8 key names"));
    const _TCHAR* names[MAX_STATEMENT_KEYS] = {};
    for (int i = 0; i < n; ++i) names[i] = getValue(i);
    groupQuery gq;
    if (n) gq.keyField(names[0], names[1], names[2], names[3], names[4], names[5], names[6], names[7]);

    // The clones carry the replaced values and the stored functions keep their "?". gq gets plain
    // pointers, which stay valid while the vector grows, since only the owning pointers move;
    // copies must outlive the groupBy call.
    std::vector<std::unique_ptr<groupFuncBase, void (*)(groupFuncBase*)>> copies;
    for (groupFuncBase* f : *m_funcs)
    {
        copies.emplace_back(f->clone(), [](groupFuncBase* p) { p->release(); });
        substituteWhereTokens(m_parent, *copies.back());
        gq.addFunction(copies.back().get());
    }
    rs.groupBy(gq);
}

/* ----- orderByStatement, reverseOrderStatement, matchByStatement ------------------- */

orderByStatement::orderByStatement() : m_sortFields(new sortFields) {}

orderByStatement::~orderByStatement() { delete m_sortFields; }

orderByStatement* orderByStatement::create() { return new orderByStatement(); }

void orderByStatement::add(const _TCHAR* name, bool asc) { m_sortFields->add(name, asc); }

int orderByStatement::size() const { return (int)m_sortFields->size(); }

const sortField& orderByStatement::get(int index) const { return (*m_sortFields)[(size_t)index]; }

void orderByStatement::reset() { m_sortFields->clear(); }

// Sort fields hold no values to replace, which is why this statement needs no pointer to the list
// and uses up no parameter.
void orderByStatement::execute(recordset& rs) { rs.orderBy(*m_sortFields); }

reverseOrderStatement* reverseOrderStatement::create() { return new reverseOrderStatement(); }

void reverseOrderStatement::execute(recordset& rs) { rs.reverse(); }

matchByStatement* matchByStatement::create() { return new matchByStatement(); }

// A condition without tokens is passed directly. Otherwise a copy takes the parameters, and a
// statement in no list throws on its first "?".
void matchByStatement::execute(recordset& rs)
{
    if (!whereTokens())
    {
        rs.matchBy(*this);
        return;
    }
    recordsetQuery q(*this);
    substituteWhereTokens(m_parent, q);
    rs.matchBy(q);
}

/* ----- queryStatements ------------------------------------------------------------- */

queryStatements::queryStatements(idatabaseManager& mgr) : m_impl(new queryStatementsImple)
{
    // Just one of mgr and db is set by the constructors, and reads choose their way by it. Neither
    // is owned: it must live as long as the list is executed.
    m_impl->mgr = &mgr;
}

queryStatements::queryStatements(database* db) : m_impl(new queryStatementsImple) { m_impl->db = db; }

// Deleting the record also releases the statements still in the list.
queryStatements::~queryStatements() { delete m_impl; }

queryStatements* queryStatements::create(idatabaseManager& mgr) { return new queryStatements(mgr); }

queryStatements* queryStatements::create(database* db) { return new queryStatements(db); }

// Deletes the object itself, so it suits only lists made by create() or new.
void queryStatements::release() { delete this; }

queryStatements& queryStatements::id(int v)
{
    m_impl->id = v;
    return *this;
}

int queryStatements::getId() const { return m_impl->id; }

queryStatements& queryStatements::title(const _TCHAR* v)
{
    m_impl->title = v ? v : _T("");
    return *this;
}

const _TCHAR* queryStatements::getTitle() const { return m_impl->title.c_str(); }

queryStatements& queryStatements::description(const _TCHAR* v)
{
    m_impl->description = v ? v : _T("");
    return *this;
}

const _TCHAR* queryStatements::getDescription() const { return m_impl->description.c_str(); }

// The list keeps ownership of the returned statement. The parent pointer is what lets readInto
// find the connection and the parameters.
readStatement* queryStatements::addRead(readStatement::eReadType type)
{
    readStatement* p = readStatement::create();
    p->imple().parent = m_impl;
    p->readType(type);
    m_impl->items.push_back(p);
    return p;
}

readHasMany* queryStatements::addHasManyRead()
{
    readHasMany* p = readHasMany::create();
    p->imple().parent = m_impl;
    m_impl->items.push_back(p);
    return p;
}

groupByStatement* queryStatements::addGroupBy()
{
    groupByStatement* p = groupByStatement::create();
    p->m_parent = m_impl;
    m_impl->items.push_back(p);
    return p;
}

orderByStatement* queryStatements::addOrderBy()
{
    orderByStatement* p = orderByStatement::create();
    m_impl->items.push_back(p);
    return p;
}

matchByStatement* queryStatements::addMatchBy()
{
    matchByStatement* p = matchByStatement::create();
    p->m_parent = m_impl;
    m_impl->items.push_back(p);
    return p;
}

reverseOrderStatement* queryStatements::addReverseOrder()
{
    reverseOrderStatement* p = reverseOrderStatement::create();
    m_impl->items.push_back(p);
    return p;
}

// The index is not checked and must lie between 0 and size() - 1.
executable* queryStatements::get(int index) { return m_impl->items[(size_t)index]; }

int queryStatements::size() const { return (int)m_impl->items.size(); }

// The caller takes over the statement and should fetch it with get() beforehand. A read, group-by
// or match-by taken off keeps its pointer to this list's record, so it must not be executed after
// the list is gone.
void queryStatements::pop_back()
{
    if (!m_impl->items.empty()) m_impl->items.pop_back();
}

void queryStatements::clear() { m_impl->clear(); }

// Both positions run from 0 to size() - 1 and are not checked. With A, B, C, D, move(0, 2) first
// leaves B, C, D and then gives B, C, A, D.
void queryStatements::move(int from, int to)
{
    std::vector<executable*>& v = m_impl->items;
    executable* e = v[(size_t)from];
    v.erase(v.begin() + from);
    v.insert(v.begin() + to, e);
}

// The numbers differ from typeID() and do not follow its order: reverse is 6 here and 4 there,
// match-by is 5 in both.
int queryStatements::statementType(int index)
{
    executable* e = get(index);
    // Has to be tested before readStatement, its base class, or every has-many read would be
    // reported as 1.
    if (dynamic_cast<readHasMany*>(e)) return 2;
    if (dynamic_cast<readStatement*>(e)) return 1;
    if (dynamic_cast<groupByStatement*>(e)) return 3;
    if (dynamic_cast<orderByStatement*>(e)) return 4;
    if (dynamic_cast<matchByStatement*>(e)) return 5;
    if (dynamic_cast<reverseOrderStatement*>(e)) return 6;
    return 0;
}

// These casts give null for a statement of another kind. A has-many read passes as a read
// statement too, so ask for the has-many type first where the two must be told apart.
readStatement* queryStatements::getReadStatement(executable* e) { return dynamic_cast<readStatement*>(e); }
readHasMany* queryStatements::getReadHasMany(executable* e) { return dynamic_cast<readHasMany*>(e); }
groupByStatement* queryStatements::getGroupByStatement(executable* e)
{
    return dynamic_cast<groupByStatement*>(e);
}
orderByStatement* queryStatements::getOrderByStatement(executable* e)
{
    return dynamic_cast<orderByStatement*>(e);
}
matchByStatement* queryStatements::getMatchByStatement(executable* e)
{
    return dynamic_cast<matchByStatement*>(e);
}
reverseOrderStatement* queryStatements::getReverseOrderStatement(executable* e)
{
    return dynamic_cast<reverseOrderStatement*>(e);
}
const readStatement* queryStatements::getReadStatement(const executable* e) const
{
    return dynamic_cast<const readStatement*>(e);
}
const readHasMany* queryStatements::getReadHasMany(const executable* e) const
{
    return dynamic_cast<const readHasMany*>(e);
}
const groupByStatement* queryStatements::getGroupByStatement(const executable* e) const
{
    return dynamic_cast<const groupByStatement*>(e);
}
const orderByStatement* queryStatements::getOrderByStatement(const executable* e) const
{
    return dynamic_cast<const orderByStatement*>(e);
}
const matchByStatement* queryStatements::getMatchByStatement(const executable* e) const
{
    return dynamic_cast<const matchByStatement*>(e);
}
const reverseOrderStatement* queryStatements::getReverseOrderStatement(const executable* e) const
{
    return dynamic_cast<const reverseOrderStatement*>(e);
}

// Two reads with one "?" key each and the parameters 5 and 7 get 5 and 7 in list order. An
// exception from a statement ends the run: the listener is not told of that statement and the
// later ones do not start.
void queryStatements::execute(recordset& rs, const std::vector<_tstring>* params,
                              executeListner* listener)
{
    // Only the pointer is kept, so the caller's vector must stay alive and unchanged during the
    // run.
    m_impl->params = params;
    m_impl->nextParam = 0;
    // The size is read again on each pass, so statements that a listener appends are run as well.
    for (size_t i = 0; i < m_impl->items.size(); ++i)
    {
        executable* e = m_impl->items[i];
        // A disabled statement takes no parameters, so the next enabled one gets the values it
        // would have used.
        if (!e->isEnabled()) continue;
        e->execute(rs);
        if (listener) listener->onExecuted(e, rs);
    }
}

} // namespace zelk::db::protocol::vrel::client
