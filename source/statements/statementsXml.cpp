// The XML statement file: a Boost.Serialization XML archive whose element
// names, order, class versions and export keys stay fixed, so that
// documents written by earlier builds load.

#include "queryStatementsImple.h"

#include <zelk/rtl/codePage.h>
#include <zelk/rtl/exception.h>

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

using namespace zelk::db::protocol::vrel::client;
using boost::serialization::make_nvp;

namespace
{

// Texts longer than this (terminator included) are refused, in both
// directions.
const size_t MAX_TEXT = 2048;

std::string textOut(const _TCHAR* t)
{
#ifdef QM_UNICODE
    std::string s = zelk::rtl::toUtf8(t ? t : u"");
#else
    std::string s = t ? t : "";
#endif
    if (s.size() >= MAX_TEXT) zelk::rtl::throwMessage(_T("Statement file: a text is too long to save"));
    return s;
}

_tstring textIn(const std::string& s)
{
#ifdef QM_UNICODE
    std::u16string t = zelk::rtl::toUtf16(s);
#else
    std::string t = s;
#endif
    if (t.size() >= MAX_TEXT) zelk::rtl::throwMessage(_T("Statement file: a text is too long to load"));
    return t;
}

template <class Ar> void saveText(Ar& ar, const char* name, const _TCHAR* t)
{
    const std::string s = textOut(t);
    ar << make_nvp(name, s);
}

template <class Ar> _tstring loadText(Ar& ar, const char* name)
{
    std::string s;
    ar >> make_nvp(name, s);
    return textIn(s);
}

template <class Ar> void saveFlag(Ar& ar, const char* name, bool v)
{
    const int i = v ? 1 : 0;
    ar << make_nvp(name, i);
}

template <class Ar> bool loadFlag(Ar& ar, const char* name)
{
    int i = 0;
    ar >> make_nvp(name, i);
    return i != 0;
}

template <class Ar> void saveEnabled(Ar& ar, const executable& e) { saveFlag(ar, "enabled", e.isEnabled()); }

// The statement the archive made last. The archive puts a statement's
// address into the list as it allocates it, as the address of the
// statement's own class, and converts it to the executable part only once
// the statement is read whole: a document that ends inside one leaves in its
// slot an address that is no executable, and only this one names it.
thread_local executable* statementInReading = nullptr;

template <class Ar> void loadEnabled(Ar& ar, executable& e, unsigned int version)
{
    e.setEnabled(version >= 2 ? loadFlag(ar, "enabled") : true);
}

} // namespace

namespace boost::serialization
{

/* ----- queryBase, query, recordsetQuery -------------------------------------------- */

template <class Ar> void save(Ar& ar, const queryBase& q, unsigned int)
{
    saveText(ar, "queryString", q.toString());
    const int reject = q.getReject(), limit = q.getLimit(), optimize = q.getOptimize(),
              direction = q.getDirection();
    ar << make_nvp("reject", reject) << make_nvp("limit", limit) << make_nvp("optimize", optimize);
    saveFlag(ar, "boolmarkAlso", q.isBookmarkAlso());
    ar << make_nvp("direction", direction);
    saveFlag(ar, "stopAtLimit", q.isStopAtLimit());
    saveFlag(ar, "isAll", q.isAll());
}

template <class Ar> void load(Ar& ar, queryBase& q, unsigned int version)
{
    q.reset();
    const _tstring text = loadText(ar, "queryString");
    q.queryString(text.c_str(), false);
    int reject = 0, limit = 0, optimize = 0, bookmark = 0;
    ar >> make_nvp("reject", reject) >> make_nvp("limit", limit) >> make_nvp("optimize", optimize) >>
        make_nvp("boolmarkAlso", bookmark);
    q.reject(reject).limit(limit).optimize(optimize).bookmarkAlso(bookmark != 0);
    if (version >= 1)
    {
        int direction = 0, stop = 0;
        ar >> make_nvp("direction", direction) >> make_nvp("stopAtLimit", stop);
        q.direction(direction).stopAtLimit(stop == 1);
    }
    if (loadFlag(ar, "isAll")) q.all();
}

template <class Ar> void serialize(Ar& ar, query& q, unsigned int)
{
    ar& make_nvp("readQuery", static_cast<queryBase&>(q));
}

template <class Ar> void serialize(Ar& ar, recordsetQuery& q, unsigned int)
{
    ar& make_nvp("recordsetQuery", static_cast<queryBase&>(q));
}

/* ----- fieldNames, fieldValues, sortFields, aliasPair ------------------------------ */

template <class Ar> void save(Ar& ar, const fieldNames& f, unsigned int)
{
    const int n = f.count();
    ar << make_nvp("count", n);
    for (int i = 0; i < n; ++i) saveText(ar, "value", f.getValue(i));
}

template <class Ar> void load(Ar& ar, fieldNames& f, unsigned int)
{
    int n = 0;
    ar >> make_nvp("count", n);
    for (int i = 0; i < n; ++i) f.addValue(loadText(ar, "value").c_str());
}

template <class Ar> void save(Ar& ar, const fieldValues& f, unsigned int)
{
    const int n = f.count();
    ar << make_nvp("count", n);
    for (int i = 0; i < n; ++i)
    {
        saveText(ar, "value", f.getValue(i));
        saveFlag(ar, "isNull", f.isNull(i));
    }
}

template <class Ar> void load(Ar& ar, fieldValues& f, unsigned int)
{
    int n = 0;
    ar >> make_nvp("count", n);
    for (int i = 0; i < n; ++i)
    {
        const _tstring v = loadText(ar, "value");
        f.addValue(v.c_str(), loadFlag(ar, "isNull"));
    }
}

template <class Ar> void save(Ar& ar, const sortField& f, unsigned int)
{
    saveText(ar, "name", f.name.c_str());
    saveFlag(ar, "asc", f.asc);
}

template <class Ar> void load(Ar& ar, sortField& f, unsigned int)
{
    f.name = loadText(ar, "name");
    f.asc = loadFlag(ar, "asc");
}

template <class Ar> void save(Ar& ar, const sortFields& f, unsigned int)
{
    const int n = (int)f.size();
    ar << make_nvp("count", n);
    for (const sortField& s : f) ar << make_nvp("field", s);
}

template <class Ar> void load(Ar& ar, sortFields& f, unsigned int)
{
    int n = 0;
    ar >> make_nvp("count", n);
    for (int i = 0; i < n; ++i)
    {
        sortField s;
        ar >> make_nvp("field", s);
        f.push_back(s);
    }
}

template <class Ar> void save(Ar& ar, const aliasPair& a, unsigned int)
{
    saveText(ar, "first", a.first.c_str());
    saveText(ar, "second", a.second.c_str());
}

template <class Ar> void load(Ar& ar, aliasPair& a, unsigned int)
{
    a.first = loadText(ar, "first");
    a.second = loadText(ar, "second");
}

/* ----- the read records ------------------------------------------------------------ */

template <class Ar> void save(Ar& ar, const queryStatementImple& m, unsigned int)
{
    const int type = (int)m.readType, count = (int)m.aliases.size();
    ar << make_nvp("readType", type);
    saveText(ar, "database", m.databaseUri.c_str());
    saveText(ar, "table", m.tableName.c_str());
    ar << make_nvp("index", m.index) << make_nvp("alias_count", count);
    for (const aliasPair& a : m.aliases) ar << make_nvp("alias", a);
}

template <class Ar> void load(Ar& ar, queryStatementImple& m, unsigned int)
{
    int type = 0, count = 0;
    ar >> make_nvp("readType", type);
    m.readType = (readStatement::eReadType)type;
    m.databaseUri = loadText(ar, "database");
    m.tableName = loadText(ar, "table");
    ar >> make_nvp("index", m.index) >> make_nvp("alias_count", count);
    m.aliases.clear();
    for (int i = 0; i < count; ++i)
    {
        aliasPair a;
        ar >> make_nvp("alias", a);
        m.aliases.push_back(a);
    }
}

template <class Ar> void save(Ar& ar, const readStatement& r, unsigned int)
{
    saveEnabled(ar, r);
    ar << make_nvp("keyValues", static_cast<const fieldValues&>(r));
    ar << make_nvp("query", static_cast<const query&>(r));
    ar << make_nvp("params", r.imple());
}

template <class Ar> void load(Ar& ar, readStatement& r, unsigned int version)
{
    loadEnabled(ar, r, version);
    if (version >= 1)
        ar >> make_nvp("keyValues", static_cast<fieldValues&>(r));
    else
    {
        fieldNames keys;
        ar >> make_nvp("keyFields", keys);
        for (int i = 0; i < keys.count(); ++i) r.fieldValues::addValue(keys.getValue(i), false);
    }
    ar >> make_nvp("query", static_cast<query&>(r));
    ar >> make_nvp("params", r.imple());
}

template <class Ar> void save(Ar& ar, const readHasManyImple& m, unsigned int)
{
    ar << make_nvp("columns", static_cast<const fieldNames&>(m));
}

template <class Ar> void load(Ar& ar, readHasManyImple& m, unsigned int)
{
    ar >> make_nvp("columns", static_cast<fieldNames&>(m));
}

template <class Ar> void serialize(Ar& ar, readHasMany& r, unsigned int)
{
    ar& make_nvp("readStatement", base_object<readStatement>(r));
    ar& make_nvp("params", r.hasManyImple());
}

/* ----- group functions ------------------------------------------------------------- */

template <class Ar> void save(Ar& ar, const groupFuncBase& f, unsigned int)
{
    ar << make_nvp("query", static_cast<const recordsetQuery&>(f));
    ar << make_nvp("targetNames", f.targetNames());
    saveText(ar, "resultName", f.resultName());
}

template <class Ar> void load(Ar& ar, groupFuncBase& f, unsigned int version)
{
    ar >> make_nvp("query", static_cast<recordsetQuery&>(f));
    f.targetNames().reset();
    if (version >= 1)
        ar >> make_nvp("targetNames", f.targetNames());
    else
        f.targetNames().addValue(loadText(ar, "targetName").c_str());
    f.setResultName(loadText(ar, "resultName").c_str());
}

#define QM_GROUP_FUNCTION(T)                                                                 \
    template <class Ar> void serialize(Ar& ar, T& f, unsigned int)                            \
    {                                                                                         \
        ar& make_nvp("param", base_object<groupFuncBase>(f));                                \
    }
QM_GROUP_FUNCTION(zelk::db::protocol::vrel::client::sum)
QM_GROUP_FUNCTION(zelk::db::protocol::vrel::client::count)
QM_GROUP_FUNCTION(zelk::db::protocol::vrel::client::avg)
QM_GROUP_FUNCTION(zelk::db::protocol::vrel::client::min)
QM_GROUP_FUNCTION(zelk::db::protocol::vrel::client::max)
QM_GROUP_FUNCTION(zelk::db::protocol::vrel::client::last)
#undef QM_GROUP_FUNCTION

// first derives from last, but its document holds the group function base
// directly.
template <class Ar> void serialize(Ar& ar, zelk::db::protocol::vrel::client::first& f, unsigned int)
{
    void_cast_register<zelk::db::protocol::vrel::client::first, groupFuncBase>();
    ar& make_nvp("param", static_cast<groupFuncBase&>(f));
}

/* ----- the other statements -------------------------------------------------------- */

template <class Ar> void save(Ar& ar, const groupByStatement& g, unsigned int)
{
    saveEnabled(ar, g);
    ar << make_nvp("keyFields", static_cast<const fieldNames&>(g));
    const std::vector<groupFuncBase*>& funcs = queryStatementsImple::functionsOf(g);
    ar << make_nvp("functions", funcs);
}

template <class Ar> void load(Ar& ar, groupByStatement& g, unsigned int version)
{
    loadEnabled(ar, g, version);
    ar >> make_nvp("keyFields", static_cast<fieldNames&>(g));
    std::vector<groupFuncBase*>& funcs = queryStatementsImple::functionsOf(g);
    try
    {
        ar >> make_nvp("functions", funcs);
    }
    catch (...)
    {
        // The slots after the one the document ends in stay empty; that one
        // holds its function (each derives from groupFuncBase alone, so its
        // address is the same in either form).
        funcs.erase(std::remove(funcs.begin(), funcs.end(), nullptr), funcs.end());
        throw;
    }
}

template <class Ar> void save(Ar& ar, const orderByStatement& o, unsigned int)
{
    saveEnabled(ar, o);
    ar << make_nvp("sortFields", queryStatementsImple::sortFieldsOf(o));
}

template <class Ar> void load(Ar& ar, orderByStatement& o, unsigned int version)
{
    loadEnabled(ar, o, version);
    ar >> make_nvp("sortFields", queryStatementsImple::sortFieldsOf(o));
}

template <class Ar> void save(Ar& ar, const matchByStatement& m, unsigned int)
{
    saveEnabled(ar, m);
    ar << make_nvp("matchByStatement", static_cast<const recordsetQuery&>(m));
}

template <class Ar> void load(Ar& ar, matchByStatement& m, unsigned int version)
{
    loadEnabled(ar, m, version);
    ar >> make_nvp("matchByStatement", static_cast<recordsetQuery&>(m));
}

template <class Ar> void save(Ar& ar, const reverseOrderStatement& r, unsigned int)
{
    saveEnabled(ar, r);
}

template <class Ar> void load(Ar& ar, reverseOrderStatement& r, unsigned int version)
{
    loadEnabled(ar, r, version);
}

/* ----- the list -------------------------------------------------------------------- */

// The archive makes each statement of the list here, in the place it
// allocated.
#define QM_STATEMENT_CONSTRUCT(T)                                                             \
    template <class Ar> void load_construct_data(Ar&, T* t, unsigned int)                     \
    {                                                                                         \
        statementInReading = ::new (t) T();                                                   \
    }
QM_STATEMENT_CONSTRUCT(zelk::db::protocol::vrel::client::readStatement)
QM_STATEMENT_CONSTRUCT(zelk::db::protocol::vrel::client::readHasMany)
QM_STATEMENT_CONSTRUCT(zelk::db::protocol::vrel::client::groupByStatement)
QM_STATEMENT_CONSTRUCT(zelk::db::protocol::vrel::client::orderByStatement)
QM_STATEMENT_CONSTRUCT(zelk::db::protocol::vrel::client::matchByStatement)
QM_STATEMENT_CONSTRUCT(zelk::db::protocol::vrel::client::reverseOrderStatement)
#undef QM_STATEMENT_CONSTRUCT

template <class Ar> void save(Ar& ar, const queryStatementsImple& l, unsigned int)
{
    ar << make_nvp("id", l.id);
    saveText(ar, "title", l.title.c_str());
    saveText(ar, "description", l.description.c_str());
    ar << make_nvp("items", l.items);
}

template <class Ar> void load(Ar& ar, queryStatementsImple& l, unsigned int)
{
    ar >> make_nvp("id", l.id);
    l.title = loadText(ar, "title");
    l.description = loadText(ar, "description");
    ar >> make_nvp("items", l.items);
}

} // namespace boost::serialization

#define QM_SPLIT(T) BOOST_SERIALIZATION_SPLIT_FREE(T)
QM_SPLIT(zelk::db::protocol::vrel::client::queryBase)
QM_SPLIT(zelk::db::protocol::vrel::client::fieldNames)
QM_SPLIT(zelk::db::protocol::vrel::client::fieldValues)
QM_SPLIT(zelk::db::protocol::vrel::client::sortField)
QM_SPLIT(zelk::db::protocol::vrel::client::sortFields)
QM_SPLIT(zelk::db::protocol::vrel::client::aliasPair)
QM_SPLIT(zelk::db::protocol::vrel::client::queryStatementImple)
QM_SPLIT(zelk::db::protocol::vrel::client::readStatement)
QM_SPLIT(zelk::db::protocol::vrel::client::readHasManyImple)
QM_SPLIT(zelk::db::protocol::vrel::client::groupFuncBase)
QM_SPLIT(zelk::db::protocol::vrel::client::groupByStatement)
QM_SPLIT(zelk::db::protocol::vrel::client::orderByStatement)
QM_SPLIT(zelk::db::protocol::vrel::client::matchByStatement)
QM_SPLIT(zelk::db::protocol::vrel::client::reverseOrderStatement)
QM_SPLIT(zelk::db::protocol::vrel::client::queryStatementsImple)
#undef QM_SPLIT

BOOST_SERIALIZATION_ASSUME_ABSTRACT(zelk::db::protocol::vrel::client::executable)
BOOST_SERIALIZATION_ASSUME_ABSTRACT(zelk::db::protocol::vrel::client::groupFuncBase)

BOOST_CLASS_VERSION(zelk::db::protocol::vrel::client::readStatement, 2)
BOOST_CLASS_VERSION(zelk::db::protocol::vrel::client::groupByStatement, 2)
BOOST_CLASS_VERSION(zelk::db::protocol::vrel::client::orderByStatement, 2)
BOOST_CLASS_VERSION(zelk::db::protocol::vrel::client::matchByStatement, 2)
BOOST_CLASS_VERSION(zelk::db::protocol::vrel::client::reverseOrderStatement, 2)
BOOST_CLASS_VERSION(zelk::db::protocol::vrel::client::readHasMany, 1)
BOOST_CLASS_VERSION(zelk::db::protocol::vrel::client::groupFuncBase, 1)
BOOST_CLASS_VERSION(zelk::db::protocol::vrel::client::queryBase, 1)

BOOST_CLASS_EXPORT_KEY2(zelk::db::protocol::vrel::client::readStatement, "readStatement")
BOOST_CLASS_EXPORT_KEY2(zelk::db::protocol::vrel::client::readHasMany, "readHasMany")
BOOST_CLASS_EXPORT_KEY2(zelk::db::protocol::vrel::client::groupByStatement, "groupByStatement")
BOOST_CLASS_EXPORT_KEY2(zelk::db::protocol::vrel::client::orderByStatement, "orderByStatement")
BOOST_CLASS_EXPORT_KEY2(zelk::db::protocol::vrel::client::matchByStatement, "matchByStatement")
BOOST_CLASS_EXPORT_KEY2(zelk::db::protocol::vrel::client::reverseOrderStatement, "reverseOrderStatement")
BOOST_CLASS_EXPORT_KEY2(zelk::db::protocol::vrel::client::sum, "sum")
BOOST_CLASS_EXPORT_KEY2(zelk::db::protocol::vrel::client::count, "count")
BOOST_CLASS_EXPORT_KEY2(zelk::db::protocol::vrel::client::avg, "avg")
BOOST_CLASS_EXPORT_KEY2(zelk::db::protocol::vrel::client::min, "min")
BOOST_CLASS_EXPORT_KEY2(zelk::db::protocol::vrel::client::max, "max")
BOOST_CLASS_EXPORT_KEY2(zelk::db::protocol::vrel::client::first, "first")
BOOST_CLASS_EXPORT_KEY2(zelk::db::protocol::vrel::client::last, "last")

BOOST_CLASS_EXPORT_IMPLEMENT(zelk::db::protocol::vrel::client::readStatement)
BOOST_CLASS_EXPORT_IMPLEMENT(zelk::db::protocol::vrel::client::readHasMany)
BOOST_CLASS_EXPORT_IMPLEMENT(zelk::db::protocol::vrel::client::groupByStatement)
BOOST_CLASS_EXPORT_IMPLEMENT(zelk::db::protocol::vrel::client::orderByStatement)
BOOST_CLASS_EXPORT_IMPLEMENT(zelk::db::protocol::vrel::client::matchByStatement)
BOOST_CLASS_EXPORT_IMPLEMENT(zelk::db::protocol::vrel::client::reverseOrderStatement)
BOOST_CLASS_EXPORT_IMPLEMENT(zelk::db::protocol::vrel::client::sum)
BOOST_CLASS_EXPORT_IMPLEMENT(zelk::db::protocol::vrel::client::count)
BOOST_CLASS_EXPORT_IMPLEMENT(zelk::db::protocol::vrel::client::avg)
BOOST_CLASS_EXPORT_IMPLEMENT(zelk::db::protocol::vrel::client::min)
BOOST_CLASS_EXPORT_IMPLEMENT(zelk::db::protocol::vrel::client::max)
BOOST_CLASS_EXPORT_IMPLEMENT(zelk::db::protocol::vrel::client::first)
BOOST_CLASS_EXPORT_IMPLEMENT(zelk::db::protocol::vrel::client::last)

namespace zelk::db::protocol::vrel::client
{

namespace
{

// The statements are tied to the executable part for pointers through the
// list.
void registerCasts()
{
    using boost::serialization::void_cast_register;
    void_cast_register<readStatement, executable>();
    void_cast_register<groupByStatement, executable>();
    void_cast_register<orderByStatement, executable>();
    void_cast_register<matchByStatement, executable>();
    void_cast_register<reverseOrderStatement, executable>();
}

std::string narrowPath(const _TCHAR* path)
{
#ifdef QM_UNICODE
    std::string p = rtl::toUtf8(path ? path : u"");
#else
    std::string p = path ? path : "";
#endif
    if (p.size() > 259) rtl::throwMessage(_T("Statement file: the path is too long"));
    return p;
}

} // namespace

void queryStatementsImple::saveTo(std::ostream& os) const
{
    registerCasts();
    boost::archive::xml_oarchive ar(os, 0);
    ar << boost::serialization::make_nvp("queryStatements", *this);
}

void queryStatementsImple::loadFrom(std::istream& is)
{
    registerCasts();
    statementInReading = nullptr;
    try
    {
        boost::archive::xml_iarchive ar(is, 0);
        ar >> boost::serialization::make_nvp("queryStatements", *this);
    }
    catch (...)
    {
        // Slots past the one the document ends in stay empty; that last one
        // holds the statement made last, maybe by its own class's address.
        while (!items.empty() && !items.back()) items.pop_back();
        if (!items.empty() && statementInReading) items.back() = statementInReading;
        statementInReading = nullptr;
        for (executable* e : items) e->release();
        items.clear();
        id = 0;
        title.clear();
        description.clear();
        throw;
    }
    for (executable* e : items)
    {
        if (readStatement* r = dynamic_cast<readStatement*>(e)) r->imple().parent = this;
        if (groupByStatement* g = dynamic_cast<groupByStatement*>(e)) g->m_parent = this;
        if (matchByStatement* m = dynamic_cast<matchByStatement*>(e)) m->m_parent = this;
    }
}

void queryStatements::save(const _TCHAR* path)
{
    const std::string p = narrowPath(path);
    // The document holds each read's database URI, which may hold a
    // password: only the owner may read it.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) rtl::throwMessage(_T("Statement file: cannot create the file"));
    ::fchmod(fd, 0600);
    ::close(fd);
    std::ofstream os(p, std::ios::out | std::ios::trunc);
    if (!os) rtl::throwMessage(_T("Statement file: cannot create the file"));
    m_impl->saveTo(os);
}

void queryStatements::save(std::stringstream& ss) { m_impl->saveTo(ss); }

void queryStatements::load(const _TCHAR* path)
{
    const std::string p = narrowPath(path);
    clear();
    std::ifstream is(p);
    if (!is) rtl::throwMessage(_T("Statement file: cannot open the file"));
    m_impl->loadFrom(is);
}

void queryStatements::load(std::stringstream& ss)
{
    clear();
    m_impl->loadFrom(ss);
}

} // namespace zelk::db::protocol::vrel::client
