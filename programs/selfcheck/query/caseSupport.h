#pragma once
// What the cases of the record-set self-check program share: the open
// functions that throw the library exception with a fixed text, the
// connection manager in a shared pointer, the null-comparison rule, and the
// output of a caught exception. Field access by number and field assignment
// that marks the field changed are the client library's (fieldsBase,
// field), as are the query templates (query::in, where, and_;
// recordsetQuery::when, and_), setKeyValues, activeTable::keyValue and
// sortFields.
//
// A failed open throws the library exception with the database's status;
// an open whose URI holds a password names it only up to "pwd=".

#include "checkDatabase.h"

#include "../support/checkSettings.h"

#include "../../shared/consoleText.h"

#include <zelk/db/protocol/vrel/client/activeTable.h>
#include <zelk/db/protocol/vrel/client/connMgr.h>
#include <zelk/db/protocol/vrel/client/database.h>
#include <zelk/db/protocol/vrel/client/databaseOpen.h>
#include <zelk/db/protocol/vrel/client/fielddefs.h>
#include <zelk/db/protocol/vrel/client/memoryRecord.h>
#include <zelk/db/protocol/vrel/client/query.h>
#include <zelk/db/protocol/vrel/client/recordset.h>
#include <zelk/db/protocol/vrel/client/recordsetQuery.h>
#include <zelk/db/protocol/vrel/client/sortFields.h>
#include <zelk/db/protocol/vrel/client/table.h>
#include <zelk/db/protocol/vrel/client/tableOpen.h>
#include <zelk/rtl/exception.h>
#include <zelk/rtl/tchar.h>

#include <boost/shared_ptr.hpp>

#include <string>

namespace qmcheckquery
{

using namespace zelk::db::protocol::vrel;
using namespace zelk::db::protocol::vrel::client;

typedef boost::shared_ptr<connMgr> connMgr_ptr;

/* ----- opening ---------------------------------------------------------------------- */

// database::open with schema type 0, open mode 0; throws "Open database : "
// and the URI cut after "pwd=".
void openDb(database* db, const _TCHAR* uri);
void openDb(const database_ptr& db, const _TCHAR* uri, short type, short mode, const _TCHAR* dir = nullptr,
            const _TCHAR* ownerName = nullptr);

// Tables by number or name: the client library's openTablePtr (create when
// missing; "Open table id = %d" or "Open table <name>"). This one opens
// nulltest with mode 0.
table_ptr openTablePtr(database* db);
using client::openTablePtr;

// The deleter of connMgr_ptr.
void releaseConnMgrPtr(connMgr* mgr);
// connMgr::create on db, not connected.
connMgr_ptr createConnMgrPtr(database* db);

// A field list (fielddefs::create) released with its scope, also when a
// check throws.
struct heldFielddefs
{
    fielddefs* fds = fielddefs::create();
    heldFielddefs() = default;
    heldFielddefs(const heldFielddefs&) = delete;
    heldFielddefs& operator=(const heldFielddefs&) = delete;
    ~heldFielddefs() { fds->release(); }
};

/* ----- null comparison ------------------------------------------------------------ */

// The outcome of a comparison when a side is null: -1 the left side ranks
// lower, 0 equal or matching, 1 higher; 2 when neither side is null and the
// values decide. Only eIsNull makes two nulls equal.
int nullComp(bool leftNull, bool rightNull, unsigned char logicType);

/* ----- automatic time stamps ---------------------------------------------------- */

// Whether the local date of a time stamp (a myTimeStamp internal value) is
// one of two dates of getNowDate: the one taken before the update that
// stamped it, or the one taken after it was read back. Taking both lets a
// run that crosses local midnight pass.
bool isStampDate(long long stamp, int dateBefore, int dateAfter);

// The checks of an update's automatic time stamp: the value changed, and
// its date is today's (taken before the update, or now).
void checkAutoTimeStamp(long long oldValue, long long newValue, int dateBeforeUpdate);

/* ----- output --------------------------------------------------------------------- */

// Interface text as the log's bytes.
inline std::string shown(const _TCHAR* s) { return qmtiming::consoleText(s); }
inline std::string shown(const _tstring& s) { return qmtiming::consoleText(s); }

// Prints format (with one %s) filled with the exception's message to
// standard output.
void printError(const char* format, const zelk::rtl::exception& e);

} // namespace qmcheckquery
