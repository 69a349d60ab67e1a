#pragma once
// Sort keys for ordering record sets: an ordered list of (column name,
// ascending) pairs, the first the most significant. Header code, compiled
// into whatever includes it.

#include <zelk/rtl/tchar.h>

#include <vector>

namespace zelk::db::protocol::vrel::client
{

struct sortField
{
    _tstring name;
    bool asc = true;
};

// An ordered vector of sort keys; add appends one with a copy of the name.
class sortFields : public std::vector<sortField>
{
public:
    void add(const _TCHAR* name, bool asc)
    {
        push_back(sortField{name ? _tstring(name) : _tstring(), asc});
    }
};

} // namespace zelk::db::protocol::vrel::client
