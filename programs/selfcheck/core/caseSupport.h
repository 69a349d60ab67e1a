#pragma once
// What the case bodies of the core program share: the second connection to
// "test" that many of them make, field access that never reads a null text,
// console text for messages, and the texts outside ASCII.

#include "coreCases.h"

#include "../support/checkHandles.h"
#include "../support/checkSettings.h"

#include "../../shared/consoleText.h"

#include <zelk/db/protocol/vrel/client/table.h>
#include <zelk/rtl/codePage.h>
#include <zelk/rtl/platform.h>

#include <boost/test/unit_test.hpp>

#include <string>

namespace qmcheckcore
{

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;
using selfcheck::heldDatabase;
using selfcheck::heldTable;
using selfcheck::testUri;

// Interface text as the log's bytes.
inline std::string shown(const _TCHAR* s) { return qmtiming::consoleText(s); }
inline std::string shown(const _tstring& s) { return qmtiming::consoleText(s); }

// Texts outside ASCII stand in the source once, in UTF-8, and become at run
// time the text the client library reads: wide text in the wide build; in
// the narrow build a name (of a database, table, field or schema table) in
// the ANSI code page and a field value in the execution code page, which
// the cp932 fixture sets. Made at the call, so that a value follows the
// code page the case runs with.
inline std::u16string wideText(const char* utf8) { return zelk::rtl::toUtf16(utf8); }
inline std::string execText(const char* utf8)
{
    return zelk::rtl::convertCodePage(utf8, zelk::rtl::CP_UTF8, nsdatabase::execCodePage());
}
inline _tstring valueText(const char* utf8)
{
#ifdef QM_UNICODE
    return wideText(utf8);
#else
    return execText(utf8);
#endif
}
inline _tstring nameText(const char* utf8)
{
#ifdef QM_UNICODE
    return wideText(utf8);
#else
    return zelk::rtl::convertCodePage(utf8, zelk::rtl::CP_UTF8, zelk::rtl::ansiCodePage());
#endif
}
// A narrow text of the execution code page for the log.
inline std::string execShown(const char* s)
{
    return s ? zelk::rtl::convertCodePage(s, nsdatabase::execCodePage(), zelk::rtl::CP_UTF8) : std::string();
}

// A field read as text; empty where the table gives none.
inline _tstring fieldText(table* tb, short index)
{
    const _TCHAR* s = tb->getFVstr(index);
    return s ? _tstring(s) : _tstring();
}

inline int fieldInt(table* tb, short index) { return tb->getFVint(index); }

// Clears the record and writes the key value into field 0 ("id").
inline void setId(table* tb, int id)
{
    tb->clearBuffer(defaultNull);
    tb->setFV((short)0, id);
}

// Connects db2 with a connection of its own to "test", without a schema
// (check "connect").
void connectSecond(database* db2);

} // namespace qmcheckcore

#define NO_SECOND_DATABASE "no second database object: database::create() gave none"
#define NO_SECOND_TABLE "table \"user\" of the second connection did not open"
#define QMCHECK_NEED_TABLE(tb) QMCHECK_NEED(tb, "table \"user\" did not open")
#define QMCHECK_NEED_SECOND(db2) QMCHECK_NEED(db2, NO_SECOND_DATABASE)
#define QMCHECK_NEED_SECOND_TABLE(tb2) QMCHECK_NEED(tb2, NO_SECOND_TABLE)
