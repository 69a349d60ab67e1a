#pragma once
// What the cases on the query test data share: the name of user's second
// field and comparisons of record-set fields that never read a null text.

#include <zelk/db/protocol/vrel/client/field.h>
#include <zelk/rtl/tchar.h>

#include <string>

namespace qmcheckcore
{

// The second field of user, which the cases read as "name".
const _TCHAR* const USER_NAME_FIELD = _T("名前");

// The field's text is the whole of expected.
inline bool textIs(const zelk::db::protocol::vrel::client::field& f, const _TCHAR* expected)
{
    const _TCHAR* s = f.c_str();
    return s && _tstring(s) == expected;
}

// The field's narrow text for a message.
inline std::string narrowText(const zelk::db::protocol::vrel::client::field& f)
{
    const char* s = f.a_str();
    return s ? s : "";
}

} // namespace qmcheckcore
