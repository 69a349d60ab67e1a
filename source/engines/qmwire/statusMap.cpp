#include "statusMap.h"

namespace qmwire
{

short statusOfError(unsigned int err, errorContext ctx)
{
    if (isConnectionLoss(err)) return ST_CONNECTION_LOST;
    switch (err)
    {
    case 0: return ST_OK;
    case 1022: // duplicate key on write
    case 1062: // duplicate entry
    case 1586: // duplicate entry for key
        return ST_DUPLICATE_KEY;
    case 1146:                             // no such table
    case 1051:                             // unknown table (drop)
        return ST_FILE_NOT_FOUND;
    case 1008:                             // database to drop does not exist
    case 1049: return ST_DATABASE_NOT_FOUND; // unknown database
    case 1050:                             // table exists
    case 1007:                             // database exists
        return ST_FILE_EXISTS;
    case 1205: // lock wait timeout (MariaDB also for NOWAIT)
    case 3572: // NOWAIT on MySQL 8
        return ctx == errDdl ? ST_FILE_LOCKED : ST_RECORD_LOCKED;
    case 2002:
    case 2003:
    case 2005:
        return ST_CANNOT_CONNECT;
    default: break;
    }
    long v = MYSQL_ERROR_BASE + (long)err;
    return v > 32767 ? (short)32767 : (short)v;
}

short statusOfConnectError(unsigned int err)
{
    switch (err)
    {
    case 1045: // access denied
    case 1698: // access denied (plugin)
    case 1251: // authentication protocol
        return ST_LOGIN_REFUSED;
    case 1049: return ST_DATABASE_NOT_FOUND;
    default: return ST_CANNOT_CONNECT;
    }
}

} // namespace qmwire
