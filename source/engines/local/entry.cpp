// The engine's one exported call.
//
// Every call is answered with a status: an operation the engine does not
// know gives 1, a position block that names no file open for the calling
// handle gives 3, and nothing that goes wrong inside (no memory included)
// escapes as an exception.

#include "operations.h"

#include <zelk/db/protocol/vrel/engineInterface.h>

#include <new>

using namespace zelk::db::localEngine;

namespace
{

QML_HOT short dispatchOnFile(callArgs& a, openFile* f);

// Reads of one record: by key, by position, by percentage, in steps.
bool isRecordRead(unsigned short base)
{
    return (base >= OP_GET_EQUAL && base <= OP_GET_LAST) || base == OP_GET_DIRECT ||
           base == OP_STEP_NEXT || base == OP_STEP_PREV || base == OP_STEP_FIRST ||
           base == OP_STEP_LAST || base == OP_GET_BY_PERCENTAGE;
}

QML_HOT short dispatch(callArgs& a)
{
    // Calls without a file find their handle in the registry; calls on a
    // file take it from the file, whose position block is checked against
    // the caller's client id. One switch sorts the operations.
    switch (a.base)
    {
    case OP_OPEN: a.handle = handleOf(a.clientID); return opOpen(a);
    case OP_CREATE: a.handle = handleOf(a.clientID); return opCreate(a);
    case OP_GET_DIRECTORY: a.handle = handleOf(a.clientID); return opGetDirectory(a);
    case OP_BEGIN_TRN: a.handle = handleOf(a.clientID); return opBeginTrn(a);
    case OP_END_TRN: a.handle = handleOf(a.clientID); return opEndTrn(a);
    case OP_ABORT_TRN: a.handle = handleOf(a.clientID); return opAbortTrn(a);
    case OP_STOP:
    case OP_RESET: a.handle = handleOf(a.clientID); return opResetHandle(a);
    case OP_VERSION: a.handle = handleOf(a.clientID); return opVersion(a);
    case OP_CLOSE:
    case OP_INSERT:
    case OP_UPDATE:
    case OP_DELETE:
    case OP_GET_EQUAL:
    case OP_GET_NEXT:
    case OP_GET_PREV:
    case OP_GET_GREATER:
    case OP_GET_GE:
    case OP_GET_LESS:
    case OP_GET_LE:
    case OP_GET_FIRST:
    case OP_GET_LAST:
    case OP_STAT:
    case OP_GET_POSITION:
    case OP_GET_DIRECT:
    case OP_STEP_NEXT:
    case OP_STEP_PREV:
    case OP_STEP_FIRST:
    case OP_STEP_LAST:
    case OP_UNLOCK:
    case OP_SET_OWNER:
    case OP_CLEAR_OWNER:
    case OP_CREATE_INDEX:
    case OP_DROP_INDEX:
    case OP_GET_NEXT_EXTENDED:
    case OP_GET_PREV_EXTENDED:
    case OP_STEP_NEXT_EXTENDED:
    case OP_STEP_PREV_EXTENDED:
    case OP_INSERT_EXTENDED:
    case OP_GET_BY_PERCENTAGE:
    case OP_FIND_PERCENTAGE:
    case OP_SEND_BLOB:
    case OP_BLOB_ANSWER: break;
    default: return ST_INVALID_OPERATION;
    }

    openFile* f = fileOf(a.posblk, handleKeyOf(a.clientID));
    if (!f) return ST_NOT_OPEN;
    a.handle = f->handle;
    // The blob answer belongs to the last read alone.
    if (a.base != OP_BLOB_ANSWER && a.base != OP_SEND_BLOB) f->blobReady = false;
    const short st = dispatchOnFile(a, f);
    // A record read that finds nothing leaves no record for the writes of
    // the current record, while next and previous still go on from the
    // position.
    if ((st == ST_KEY_NOT_FOUND || st == ST_END_OF_FILE) && isRecordRead(a.base) && f->cur.havePos)
        f->cur.missed = true;
    return st;
}

short dispatchOnFile(callArgs& a, openFile* f)
{
    switch (a.base)
    {
    case OP_CLOSE: return opClose(a, *f);
    case OP_INSERT: return opInsert(a, *f);
    case OP_UPDATE: return opUpdate(a, *f);
    case OP_DELETE: return opDelete(a, *f);
    case OP_STAT: return opStat(a, *f);
    case OP_GET_POSITION: return opGetPosition(a, *f);
    case OP_GET_DIRECT: return opGetDirect(a, *f);
    case OP_STEP_NEXT:
    case OP_STEP_PREV:
    case OP_STEP_FIRST:
    case OP_STEP_LAST: return opStep(a, *f);
    case OP_UNLOCK: return opUnlock(a, *f);
    case OP_SET_OWNER: return opSetOwner(a, *f);
    case OP_CLEAR_OWNER: return opClearOwner(a, *f);
    case OP_CREATE_INDEX: return opCreateIndex(a, *f);
    case OP_DROP_INDEX: return opDropIndex(a, *f);
    case OP_GET_NEXT_EXTENDED:
    case OP_GET_PREV_EXTENDED:
    case OP_STEP_NEXT_EXTENDED:
    case OP_STEP_PREV_EXTENDED: return opExtendedRead(a, *f);
    case OP_INSERT_EXTENDED: return opInsertExtended(a, *f);
    case OP_GET_BY_PERCENTAGE: return opGetByPercentage(a, *f);
    case OP_FIND_PERCENTAGE: return opFindPercentage(a, *f);
    case OP_SEND_BLOB: return opSendBlob(a, *f);
    case OP_BLOB_ANSWER: return opBlobAnswer(a, *f);
    default: return opKeyRead(a, *f);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) QML_HOT short BTRCALLID(unsigned short op, void* posblk,
                                                                          void* data, unsigned int* datalen,
                                                                          void* keybuf, unsigned short keylen,
                                                                          char keyNum, unsigned char* clientID)
{
    try
    {
        callArgs a;
        a.op = op;
        a.base = (unsigned short)(op % 100);
        a.bias = (unsigned short)(op - a.base);
        a.posblk = posblk;
        a.data = (unsigned char*)data;
        a.datalen = datalen;
        a.key = (unsigned char*)keybuf;
        a.keylen = keybuf ? keylen : 0;
        a.keynum = (signed char)keyNum;
        a.clientID = clientID;
        return dispatch(a);
    }
    catch (...)
    {
        return ST_IO_ERROR;
    }
}
