#pragma once
// What the field view's two source files share (not part of the interface):
// the string type groups of the conversion rules and the empty text results.

#include <zelk/db/protocol/vrel/fieldTypes.h>

namespace zelk::db::protocol::vrel::client::fieldKinds
{

// Narrow text in the field's code page.
inline bool isNarrowString(unsigned char t)
{
    switch (t)
    {
    case ft_string: case ft_lstring: case ft_zstring: case ft_note: case ft_myvarchar:
    case ft_myvarbinary: case ft_mychar: case ft_mytext: case ft_myblob:
        return true;
    default: return false;
    }
}

// UTF-16 text.
inline bool isWideString(unsigned char t)
{
    switch (t)
    {
    case ft_wstring: case ft_wzstring: case ft_mywvarchar: case ft_mywvarbinary: case ft_mywchar:
        return true;
    default: return false;
    }
}

template <class R> const R* emptyText()
{
    static const R empty[1] = {0};
    return empty;
}

} // namespace zelk::db::protocol::vrel::client::fieldKinds
