// The XML statement file: a Boost.Serialization XML archive whose element
// names, order, class versions and export keys stay fixed, so that
// documents written by earlier builds load.

#include "queryStatementsImple.h"

#include <zelk/rtl/codePage.h>
#include <zelk/rtl/exception.h>

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/impl/basic_xml_grammar.hpp>
#include <boost/archive/xml_archive_exception.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>
#include <boost/token_functions.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

using namespace zelk::db::protocol::vrel::client;
using boost::serialization::make_nvp;

namespace
{

// Texts longer than this (terminator included) are refused, in both
// directions.
const size_t MAX_TEXT = 2048;

void refuse(const char* what)
{
    boost::serialization::throw_exception(
        boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error, what));
}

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
    if (t.size() >= MAX_TEXT) refuse("a text is too long to load");
    return t;
}

// The input archive with the checks that Boost leaves out or makes
// unsafely. Boost checks the end tag of every element but the outermost,
// and reads the expected name as far as the document's name is long, past
// the end of a shorter one: the archive is opened without that check and
// checkClosed checks every element read instead. Class and object ids are
// taken from the document as they stand and index Boost's tables unchecked,
// and an element without them leaves the id of an earlier element (or, for
// the first, nothing Boost ever set) in place: every id is checked here
// against the classes and objects read so far, and reset once taken so that
// an element without one is refused. A new class must take the next id and
// name a class not read before, a pointer may only name a class of the list
// it is read into (the list releases each item through its own interface),
// and no object may be read twice (the list owns each statement and
// function once), so that a damaged document ends in the archive exception.
// Boost's own archive parses the document's closing tag in its destructor,
// where a failure ends the process: this archive reads the closing tag in
// finish instead.
class statementArchive : public boost::archive::xml_iarchive
{
public:
    // What a class read through a pointer is.
    enum itemKind
    {
        noItem,
        statementItem,
        functionItem
    };

private:
    static constexpr int NO_CLASS_ID = INT_LEAST16_MIN;
    static constexpr unsigned int NO_OBJECT_ID = UINT_LEAST32_MAX;

    // A class id read so far: the kind and name of an item class; noItem
    // and no name for a class only ever read as an object.
    struct classRead
    {
        itemKind kind;
        std::string name;
    };
    std::vector<classRead> m_classes;
    int m_objects = 0;
    bool m_pointerClassPending = false;
    itemKind m_expected = noItem;
    // The item class that a new class read as an object next is (a
    // statement read as the base of another).
    classRead m_objectClass = {noItem, std::string()};
    executable* m_loading = nullptr;

    boost::archive::xml_iarchive& base() { return *this; }

    // A new class read through a pointer is counted here; its name and
    // preamble follow. Any other preamble is a new class read as an object.
    void vload(boost::archive::class_id_type& t) override
    {
        const itemKind kind = m_expected;
        m_expected = noItem;
        base() >> t;
        gimpl->rv.class_id = NO_CLASS_ID;
        const int id = t;
        if (kind == noItem) refuse("a pointer out of place");
        if (t == BOOST_SERIALIZATION_NULL_POINTER_TAG) return;
        if (id < 0 || id > (int)m_classes.size()) refuse("a class id out of order");
        if (id < (int)m_classes.size())
        {
            if (m_classes[(size_t)id].kind != kind) refuse("an item of another list");
            return;
        }
        m_classes.push_back({kind, std::string()});
        m_pointerClassPending = true;
    }
    void vload(boost::archive::class_id_optional_type& t) override
    {
        base() >> t;
        gimpl->rv.class_id = NO_CLASS_ID;
        if (m_pointerClassPending)
            m_pointerClassPending = false;
        else
            m_classes.push_back(m_objectClass);
        m_objectClass = {noItem, std::string()};
    }
    // The name of a new class read through a pointer: one of the list's,
    // not read before.
    void vload(boost::archive::class_name_type& t) override
    {
        base() >> t;
        gimpl->rv.class_name.clear();
        static const char* const statements[] = {"readStatement",    "readHasMany",      "groupByStatement",
                                                  "orderByStatement", "matchByStatement", "reverseOrderStatement"};
        static const char* const functions[] = {"sum", "count", "avg", "min", "max", "first", "last"};
        const std::string name = (const char*)t;
        const bool isStatement =
            std::find(std::begin(statements), std::end(statements), name) != std::end(statements);
        const bool isFunction = std::find(std::begin(functions), std::end(functions), name) != std::end(functions);
        if (m_classes.empty()) refuse("a class name out of place");
        classRead& c = m_classes.back();
        if (!(c.kind == statementItem ? isStatement : c.kind == functionItem && isFunction))
            refuse("an item of another list");
        for (const classRead& r : m_classes)
            if (r.name == name) refuse("a class read twice");
        c.name = name;
    }
    void vload(boost::archive::object_id_type& t) override
    {
        base() >> t;
        gimpl->rv.object_id = NO_OBJECT_ID;
        if ((int)(unsigned int)t != m_objects) refuse("an object read twice");
        ++m_objects;
    }

public:
    explicit statementArchive(std::istream& is)
        : xml_iarchive(is, boost::archive::no_xml_tag_checking | boost::archive::no_header)
    {
        init();
        gimpl->rv.class_id = NO_CLASS_ID;
        gimpl->rv.object_id = NO_OBJECT_ID;
        gimpl->rv.class_name.clear();
    }

    // The element just read must be the one expected.
    void checkClosed(const char* name)
    {
        if (gimpl->rv.object_name != name)
            boost::serialization::throw_exception(boost::archive::xml_archive_exception(
                boost::archive::xml_archive_exception::xml_archive_tag_mismatch, name));
    }

    // The next pointer read is an item of a list of that kind.
    void expectItem(itemKind kind) { m_expected = kind; }
    // A new class read as an object next is the item class named (a
    // statement read as the base part of another), which later items may
    // name; nothing else (noItem).
    void nextObjectClass(itemKind kind, const char* name) { m_objectClass = {kind, name ? name : ""}; }

    // Boost reads a statement through a pointer as the address of the
    // whole object and turns it into the pointer's type only when the
    // statement is complete: after a failure inside a statement the pointer
    // holds an address the list cannot delete through. The statement being
    // read is kept here as its executable part until the list takes it
    // (takeStatement), also when it failed after its content was read.
    executable* loading() const { return m_loading; }
    void beginStatement(executable& e)
    {
        if (!m_loading) m_loading = &e;
        // Its class and preamble have been read.
        m_objectClass = {noItem, std::string()};
    }
    void takeStatement() { m_loading = nullptr; }

    void load(zelk::db::protocol::vrel::client::queryStatementsImple& list)
    {
        const char* name = "queryStatements";
        *this >> boost::serialization::make_nvp(name, list);
        checkClosed(name);
    }

    // Reads the document's closing tag.
    void finish()
    {
        if (!gimpl->windup(get_is())) refuse("the document's end is damaged");
    }
};

template <class Ar> statementArchive* statementArchiveOf(Ar& ar)
{
    if constexpr (Ar::is_loading::value)
        return dynamic_cast<statementArchive*>(&ar);
    else
        return nullptr;
}

// A statement's load begins with this, so that the list can delete a
// statement read in part.
template <class Ar> void beginStatement(Ar& ar, executable& e)
{
    if (statementArchive* s = statementArchiveOf(ar)) s->beginStatement(e);
}

// After an element of a class serialized both ways has been read.
template <class Ar> void closed(Ar& ar, const char* name)
{
    if (statementArchive* s = statementArchiveOf(ar)) s->checkClosed(name);
}

// Reads one element and checks its name.
template <class Ar, class T> void readElement(Ar& ar, const char* name, T& value)
{
    ar >> make_nvp(name, value);
    closed(ar, name);
}

template <class Ar> void saveText(Ar& ar, const char* name, const _TCHAR* t)
{
    const std::string s = textOut(t);
    ar << make_nvp(name, s);
}

template <class Ar> _tstring loadText(Ar& ar, const char* name)
{
    std::string s;
    readElement(ar, name, s);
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
    readElement(ar, name, i);
    return i != 0;
}

template <class Ar> void saveEnabled(Ar& ar, const executable& e) { saveFlag(ar, "enabled", e.isEnabled()); }

template <class Ar> void loadEnabled(Ar& ar, executable& e, unsigned int version)
{
    e.setEnabled(version >= 2 ? loadFlag(ar, "enabled") : true);
}

// The items of a vector of pointers in the form Boost writes them ("count",
// "item_version", one "item" each), read one by one so that the vector
// holds only complete items. A group function read in part is deleted
// here; a statement read in part, or read whole but closed wrongly, is
// deleted by the list (see statementArchive::loading).
template <class Ar, class T> void loadPointers(Ar& ar, std::vector<T*>& v)
{
    constexpr bool statements = std::is_same_v<T, executable>;
    statementArchive* s = statementArchiveOf(ar);
    unsigned int count = 0, itemVersion = 0;
    readElement(ar, "count", count);
    if (boost::archive::library_version_type(3) < ar.get_library_version()) readElement(ar, "item_version", itemVersion);
    for (unsigned int i = 0; i < count; ++i)
    {
        T* p = nullptr;
        if (s) s->expectItem(statements ? statementArchive::statementItem : statementArchive::functionItem);
        try
        {
            readElement(ar, "item", p);
        }
        catch (...)
        {
            if constexpr (!statements)
                if (p) p->release();
            throw;
        }
        if (!p) refuse("an item is missing");
        v.push_back(p);
        if constexpr (statements)
            if (s) s->takeStatement();
    }
}

} // namespace

namespace zelk::db::protocol::vrel::client
{

// Found by argument-dependent lookup ahead of Boost's vector loader.
template <class Ar> void load(Ar& ar, std::vector<executable*>& v, const unsigned int) { loadPointers(ar, v); }
template <class Ar> void load(Ar& ar, std::vector<groupFuncBase*>& v, const unsigned int) { loadPointers(ar, v); }

} // namespace zelk::db::protocol::vrel::client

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
    try
    {
        q.queryString(text.c_str(), false);
    }
    catch (const boost::escaped_list_error&)
    {
        refuse("a condition that does not parse");
    }
    int reject = 0, limit = 0, optimize = 0, bookmark = 0;
    readElement(ar, "reject", reject);
    readElement(ar, "limit", limit);
    readElement(ar, "optimize", optimize);
    readElement(ar, "boolmarkAlso", bookmark);
    q.reject(reject).limit(limit).optimize(optimize).bookmarkAlso(bookmark != 0);
    if (version >= 1)
    {
        int direction = 0, stop = 0;
        readElement(ar, "direction", direction);
        readElement(ar, "stopAtLimit", stop);
        q.direction(direction).stopAtLimit(stop == 1);
    }
    if (loadFlag(ar, "isAll")) q.all();
}

template <class Ar> void serialize(Ar& ar, query& q, unsigned int)
{
    ar& make_nvp("readQuery", static_cast<queryBase&>(q));
    closed(ar, "readQuery");
}

template <class Ar> void serialize(Ar& ar, recordsetQuery& q, unsigned int)
{
    ar& make_nvp("recordsetQuery", static_cast<queryBase&>(q));
    closed(ar, "recordsetQuery");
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
    readElement(ar, "count", n);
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
    readElement(ar, "count", n);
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
    readElement(ar, "count", n);
    for (int i = 0; i < n; ++i)
    {
        sortField s;
        readElement(ar, "field", s);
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
    readElement(ar, "readType", type);
    if (type < readStatement::opRead || type > readStatement::opOuterJoin) refuse("a read type out of range");
    m.readType = (readStatement::eReadType)type;
    m.databaseUri = loadText(ar, "database");
    m.tableName = loadText(ar, "table");
    readElement(ar, "index", m.index);
    readElement(ar, "alias_count", count);
    m.aliases.clear();
    for (int i = 0; i < count; ++i)
    {
        aliasPair a;
        readElement(ar, "alias", a);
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
    beginStatement(ar, r);
    loadEnabled(ar, r, version);
    if (version >= 1)
        readElement(ar, "keyValues", static_cast<fieldValues&>(r));
    else
    {
        fieldNames keys;
        readElement(ar, "keyFields", keys);
        for (int i = 0; i < keys.count(); ++i) r.fieldValues::addValue(keys.getValue(i), false);
    }
    readElement(ar, "query", static_cast<query&>(r));
    readElement(ar, "params", r.imple());
}

template <class Ar> void save(Ar& ar, const readHasManyImple& m, unsigned int)
{
    ar << make_nvp("columns", static_cast<const fieldNames&>(m));
}

template <class Ar> void load(Ar& ar, readHasManyImple& m, unsigned int)
{
    readElement(ar, "columns", static_cast<fieldNames&>(m));
}

template <class Ar> void serialize(Ar& ar, readHasMany& r, unsigned int)
{
    beginStatement(ar, r);
    statementArchive* s = statementArchiveOf(ar);
    if (s) s->nextObjectClass(statementArchive::statementItem, "readStatement");
    ar& make_nvp("readStatement", base_object<readStatement>(r));
    if (s) s->nextObjectClass(statementArchive::noItem, nullptr);
    closed(ar, "readStatement");
    ar& make_nvp("params", r.hasManyImple());
    closed(ar, "params");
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
    readElement(ar, "query", static_cast<recordsetQuery&>(f));
    f.targetNames().reset();
    if (version >= 1)
        readElement(ar, "targetNames", f.targetNames());
    else
        f.targetNames().addValue(loadText(ar, "targetName").c_str());
    f.setResultName(loadText(ar, "resultName").c_str());
}

#define QM_GROUP_FUNCTION(T)                                                                 \
    template <class Ar> void serialize(Ar& ar, T& f, unsigned int)                            \
    {                                                                                         \
        ar& make_nvp("param", base_object<groupFuncBase>(f));                                \
        closed(ar, "param");                                                                  \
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
    closed(ar, "param");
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
    beginStatement(ar, g);
    loadEnabled(ar, g, version);
    readElement(ar, "keyFields", static_cast<fieldNames&>(g));
    readElement(ar, "functions", queryStatementsImple::functionsOf(g));
}

template <class Ar> void save(Ar& ar, const orderByStatement& o, unsigned int)
{
    saveEnabled(ar, o);
    ar << make_nvp("sortFields", queryStatementsImple::sortFieldsOf(o));
}

template <class Ar> void load(Ar& ar, orderByStatement& o, unsigned int version)
{
    beginStatement(ar, o);
    loadEnabled(ar, o, version);
    readElement(ar, "sortFields", queryStatementsImple::sortFieldsOf(o));
}

template <class Ar> void save(Ar& ar, const matchByStatement& m, unsigned int)
{
    saveEnabled(ar, m);
    ar << make_nvp("matchByStatement", static_cast<const recordsetQuery&>(m));
}

template <class Ar> void load(Ar& ar, matchByStatement& m, unsigned int version)
{
    beginStatement(ar, m);
    loadEnabled(ar, m, version);
    readElement(ar, "matchByStatement", static_cast<recordsetQuery&>(m));
}

template <class Ar> void save(Ar& ar, const reverseOrderStatement& r, unsigned int)
{
    saveEnabled(ar, r);
}

template <class Ar> void load(Ar& ar, reverseOrderStatement& r, unsigned int version)
{
    beginStatement(ar, r);
    loadEnabled(ar, r, version);
}

/* ----- the list -------------------------------------------------------------------- */

template <class Ar> void save(Ar& ar, const queryStatementsImple& l, unsigned int)
{
    ar << make_nvp("id", l.id);
    saveText(ar, "title", l.title.c_str());
    saveText(ar, "description", l.description.c_str());
    ar << make_nvp("items", l.items);
}

template <class Ar> void load(Ar& ar, queryStatementsImple& l, unsigned int)
{
    readElement(ar, "id", l.id);
    l.title = loadText(ar, "title");
    l.description = loadText(ar, "description");
    readElement(ar, "items", l.items);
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

// The file name in the process's ANSI code page, as the narrow build gets
// it, so that both builds open the same file for the same name.
std::string narrowPath(const _TCHAR* path)
{
    const size_t MAX_PATH_BYTES = 260; // terminator included
#ifdef QM_UNICODE
    char buf[MAX_PATH_BYTES];
    const int n = rtl::wideToMb(rtl::CP_ACP, path ? path : u"", -1, buf, (int)sizeof(buf));
    if (n <= 0) rtl::throwMessage(_T("Statement file: the path is too long"));
    std::string p(buf, (size_t)n - 1);
#else
    std::string p = path ? path : "";
    if (p.size() >= MAX_PATH_BYTES) rtl::throwMessage(_T("Statement file: the path is too long"));
#endif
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
    executable* partial = nullptr;
    try
    {
        statementArchive ar(is);
        try
        {
            ar.load(*this);
            ar.finish();
        }
        catch (...)
        {
            partial = ar.loading();
            throw;
        }
    }
    catch (...)
    {
        if (partial) partial->release();
        clear();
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
