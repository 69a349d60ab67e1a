/*
 * Opens databases for the record-set cases, turning a bad status into an exception, and judges
 * null comparisons and automatic time stamps. A stamp's date is compared as text, so both the
 * stamp and the getNowDate values are formatted first. No state is kept between calls.
 */
#include "caseSupport.h"

#include <zelk/db/protocol/vrel/dateTime.h>

#include <boost/test/unit_test.hpp>

#include <cstdio>

namespace qmcheckquery
{

void openDb(database* db, const _TCHAR* uri)
{
    db->open(uri, 0, 0, nullptr, nullptr);
    if (db->stat()) throwDbError(db, _T("Open database : "), uri);
}

void openDb(const database_ptr& db, const _TCHAR* uri, short type, short mode, const _TCHAR* dir,
            const _TCHAR* ownerName)
{
    db->open(uri, type, mode, dir, ownerName);
    if (db->stat()) throwDbError(db, _T("Open database : "), uri);
}

table_ptr openTablePtr(database* db) { return client::openTablePtr(db, _T("nulltest"), 0, true, nullptr, nullptr); }

void releaseConnMgrPtr(connMgr* mgr)
{
    if (mgr) mgr->release();
}

connMgr_ptr createConnMgrPtr(database* db) { return connMgr_ptr(connMgr::create(db), releaseConnMgrPtr); }

int nullComp(bool leftNull, bool rightNull, unsigned char logicType)
{
    // The left side is tested first, so two nulls give 0 for eIsNull and -1 for another type. A
    // value against a null gives 1 for eIsNull, else 0.
    if (leftNull) return logicType == eIsNull ? 0 : -1;
    if (rightNull) return logicType == eIsNull ? 1 : 0;
    return 2;
}

namespace
{
_tstring stampDate(long long stamp)
{
    myTimeStamp ts(0, false);
    ts.setInternalValue(stamp);
    _TCHAR buf[70];
    return ts.dateStr(buf, 70);
}

_tstring isoDate(int date)
{
    btrDate d;
    d.i = date;
    _TCHAR buf[20];
    return btrdtoa(d, buf, true);
}
} // namespace

bool isStampDate(long long stamp, int dateBefore, int dateAfter)
{
    const _tstring date = stampDate(stamp);
    return date == isoDate(dateBefore) || date == isoDate(dateAfter);
}

void checkAutoTimeStamp(long long oldValue, long long newValue, int dateBeforeUpdate)
{
    BOOST_CHECK_MESSAGE(oldValue != newValue, "checkAutoTimeStamp old and new value = " << newValue);
    // getNowDate is called only now, so a record stamped at 23:59 and checked at 00:01 still
    // matches dateBeforeUpdate.
    BOOST_CHECK_MESSAGE(isStampDate(newValue, dateBeforeUpdate, getNowDate()),
                        "checkAutoTimeStamp date = " << shown(stampDate(newValue)));
}

void printError(const char* format, const zelk::rtl::exception& e)
{
    std::printf(format, shown(zelk::rtl::exceptionMessage(e)).c_str());
    std::fflush(stdout);
}

} // namespace qmcheckquery
