#pragma once
// The records behind a statement list and its reads, shared by the list's
// execution and its XML document.

#include "queryStatements.h"

#include <zelk/rtl/exception.h>

#include <istream>
#include <ostream>

namespace zelk::db::protocol::vrel::client
{

class queryStatementsImple
{
public:
    idatabaseManager* mgr = nullptr;
    database* db = nullptr;
    int id = 0;
    _tstring title;
    _tstring description;
    std::vector<executable*> items;
    const std::vector<_tstring>* params = nullptr;
    int nextParam = 0;

    ~queryStatementsImple() { clear(); }

    void saveTo(std::ostream& os) const;
    // Reads the list's record; on a failure the statements read so far are
    // deleted and the list stays empty.
    void loadFrom(std::istream& is);

    static std::vector<groupFuncBase*>& functionsOf(groupByStatement& g) { return *g.m_funcs; }
    static const std::vector<groupFuncBase*>& functionsOf(const groupByStatement& g) { return *g.m_funcs; }
    static sortFields& sortFieldsOf(orderByStatement& o) { return *o.m_sortFields; }
    static const sortFields& sortFieldsOf(const orderByStatement& o) { return *o.m_sortFields; }

    void clear()
    {
        for (executable* e : items) e->release();
        items.clear();
        id = 0;
        title.clear();
        description.clear();
    }

    // A text that is exactly "?" takes the next parameter of the running
    // execution; any other text stays.
    _tstring take(const _TCHAR* text)
    {
        _tstring v = text ? text : _T("");
        if (v != _T("?")) return v;
        if (!params || nextParam >= (int)params->size())
            rtl::throwMessage(_T("Too few values for prepair."));
        return (*params)[(size_t)nextParam++];
    }

    void substituteWhereTokens(queryBase& q)
    {
        for (short i = 0; i < q.whereTokens(); ++i)
        {
            const _TCHAR* t = q.getWhereToken(i);
            if (t && _tstring(t) == _T("?")) q.setWhereToken(i, take(t).c_str());
        }
    }
};

// A "?" of a statement in no list finds no parameter.
inline _tstring takeParam(queryStatementsImple* list, const _TCHAR* text)
{
    if (list) return list->take(text);
    _tstring v = text ? text : _T("");
    if (v == _T("?")) rtl::throwMessage(_T("Too few values for prepair."));
    return v;
}

inline void substituteWhereTokens(queryStatementsImple* list, queryBase& q)
{
    if (list)
    {
        list->substituteWhereTokens(q);
        return;
    }
    for (short i = 0; i < q.whereTokens(); ++i)
        takeParam(nullptr, q.getWhereToken(i));
}

struct queryStatementImple
{
    queryStatementsImple* parent = nullptr;
    _tstring databaseUri;
    _tstring tableName;
    int option = 0;
    readStatement* owner = nullptr;
    query* condition = nullptr;
    readStatement::eReadType readType = readStatement::opRead;
    short index = 0;
    std::vector<aliasPair> aliases;
};

struct readHasManyImple : public fieldNames
{
    std::vector<boost::shared_ptr<recordset>> recordsets;
};

} // namespace zelk::db::protocol::vrel::client
