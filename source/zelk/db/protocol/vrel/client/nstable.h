#pragma once
// The record call road: the low-level handle of one open table.

#include "nsdatabase.h"

#include <zelk/rtl/platform.h>
#include <zelk/rtl/tchar.h>

namespace zelk
{
namespace db
{
namespace protocol
{
namespace vrel
{
namespace client
{

using rtl::HWND;

// Size in interface characters of the buffers the error formatters fill.
const unsigned int ERROR_TEXT_SIZE = 1024;

class nstable
{
public:
    // The fixed text of a status, cut to size - 1 characters and terminated.
    // A zero size leaves the buffer untouched.
    static _TCHAR* getErrorMessage(int errorCode, _TCHAR* buf, unsigned int size);

    // 0 for the statuses 0, 4 and 9, which are no errors. Otherwise writes
    // "table_name:<name> \n<text>" (or the text alone without a name) into
    // out (at most outSize characters), shows the text in a message box when
    // a window is given, and returns the status.
    static short vrelErr(HWND hwnd, short statusCode, const _TCHAR* name, _TCHAR* out,
                         unsigned int outSize = ERROR_TEXT_SIZE);

    // Throw the library exception with the status and "<caption>\n<text>\n".
    [[noreturn]] static void throwError(const _TCHAR* caption, short statusCode);
};

} // namespace client
} // namespace vrel
} // namespace protocol
} // namespace db
} // namespace zelk
