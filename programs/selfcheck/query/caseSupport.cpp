#include "caseSupport.h"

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
    if (leftNull) return logicType == eIsNull ? 0 : -1;
    if (rightNull) return logicType == eIsNull ? 1 : 0;
    return 2;
}

void printError(const char* format, const zelk::rtl::exception& e)
{
    std::printf(format, shown(zelk::rtl::exceptionMessage(e)).c_str());
    std::fflush(stdout);
}

} // namespace qmcheckquery
