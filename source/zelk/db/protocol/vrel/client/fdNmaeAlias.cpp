/*
 * Holds a map from field names to aliases on the heap, owned by one object and copied in depth.
 * Lookup by name uses the hash, while lookup by alias walks the entries.
 */
#include "fdNmaeAlias.h"

#include "query.h"

namespace zelk::db::protocol::vrel::client
{

fdNmaeAlias::fdNmaeAlias() : m_map(new std::unordered_map<_tstring, _tstring>) {}

fdNmaeAlias::fdNmaeAlias(const fdNmaeAlias& r)
    : m_map(new std::unordered_map<_tstring, _tstring>(*r.m_map))
{
}

fdNmaeAlias& fdNmaeAlias::operator=(const fdNmaeAlias& r)
{
    if (this != &r) *m_map = *r.m_map;
    return *this;
}

fdNmaeAlias::~fdNmaeAlias() { delete m_map; }

void fdNmaeAlias::set(const _TCHAR* name, const _TCHAR* alias)
{
    (*m_map)[name ? name : _T("")] = alias ? alias : _T("");
}

const _TCHAR* fdNmaeAlias::get(const _TCHAR* name) const
{
    if (!m_map || !name) return _T("");
    auto it = m_map->find(name);
    return it == m_map->end() ? _T("") : it->second.c_str();
}

const _TCHAR* fdNmaeAlias::resolv(const _TCHAR* alias) const
{
    if (!m_map || !alias) return _T("");
    // The map is keyed by name, so this direction is a linear scan. If two names share an alias,
    // the unspecified order of the hash map decides which one is returned.
    for (const auto& e : *m_map)
        if (e.second == alias) return e.first.c_str();
    return _T("");
}

void fdNmaeAlias::clear() { m_map->clear(); }

int fdNmaeAlias::size() const { return (int)m_map->size(); }

void fdNmaeAlias::reverseAliasNamesQuery(queryBase& q) const
{
    if (!m_map) return;
    for (const auto& e : *m_map) q.reverseAliasName(e.second.c_str(), e.first.c_str());
}

} // namespace zelk::db::protocol::vrel::client
