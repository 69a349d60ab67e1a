#pragma once
// Field-name aliases: field names of a table and the names under which its
// fields appear in client-side records. Field-definition lists apply the map
// as fields are appended (fielddefs::setAliases).

#include <zelk/rtl/tchar.h>

#include <unordered_map>

namespace zelk::db::protocol::vrel::client
{

class queryBase;

class fdNmaeAlias
{
    std::unordered_map<_tstring, _tstring>* m_map;

public:
    fdNmaeAlias();
    fdNmaeAlias(const fdNmaeAlias& r);
    fdNmaeAlias& operator=(const fdNmaeAlias& r);
    ~fdNmaeAlias();

    // Inserts or replaces the alias of name.
    void set(const _TCHAR* name, const _TCHAR* alias);
    // The alias of name, or the empty text; valid until the entry changes.
    const _TCHAR* get(const _TCHAR* name) const;
    // The name of the first entry whose alias equals alias, or the empty text.
    const _TCHAR* resolv(const _TCHAR* alias) const;
    void clear();
    int size() const;
    // Writes the field's own name wherever q names its alias, for every
    // entry in the map's order.
    void reverseAliasNamesQuery(queryBase& q) const;
};

} // namespace zelk::db::protocol::vrel::client
