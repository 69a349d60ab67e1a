/*
 * Turns status codes into readable messages and delivers them to a buffer, a message box or an
 * exception. The table lookup comes first; a code without an entry gets a sentence with its
 * number. The vrelErr overload that takes a status code is the common step: the throwing functions
 * call it for their text, and the member functions reach it through doBtrvErr with the table's own
 * status and masked URI. It treats 0, 4 and 9 as no error and then leaves the output buffer
 * untouched, so callers that read the buffer afterwards must empty it first.
 */
#include "nsdatabaseImple.h"
#include "nstable.h"

#include <zelk/rtl/exception.h>
#include <zelk/rtl/strutil.h>

namespace zelk::db::protocol::vrel::client
{

namespace
{

struct statusText
{
    short code;
    const _TCHAR* text;
};

// Searched from the top, so order is free, but of two entries with one code only the first would
// be found. A code absent here, such as -31, gets the numeric sentence of getErrorMessage.
const statusText g_statusTexts[] = {
    {5, _T("Illegal duplicate key value")},
    {20, _T("Client database engine cannot be loaded")},
    {25, _T("Cannot create databse. Please check the database exists already.")},
    {46, _T("Does not have access rights of changes\nThe table is opened read-only or its password is not right. ")},
    {56, _T("The definition of this table was changed by another process. Close the table and open it again")},
    {80, _T("Change of this record is conflicted with other user's")},
    {84, _T("This record is locked already by other user")},
    {85, _T("This record is locked already by other user")},
    {88, _T("This record is locked already by other user")},
    {-3, _T("This table has not been opened yet")},
    {-4, _T("This table is still during a transaction.It cannot close")},
    {-5, _T("Does not have access rights of Updates or Deletes")},
    {-6, _T("Does not have access rights of Inserts")},
    {-7, _T("Does not have access rights of Reads")},
    {-8, _T("Memory was not able to be allocated")},
    {-9, _T("This field is used by the key,that  cannot be deleted")},
    {-10, _T("There are too many tables")},
    {-11, _T("Primarykey number is invalid")},
    {-12, _T("Parentkey number is invalid")},
    {-13, _T("Replicakey number is invalid")},
    {-14, _T("The field index is out of range")},
    {-15, _T("This item is deleted already")},
    {-16, _T("It is over the maximum of the table which can be opened")},
    {-17, _T("This database has not been opened yet")},
    {-18, _T("The specified table name is not found")},
    {-19, _T("The database version was different or it has damaged")},
    {-20, _T("Illegal duplicate field name")},
    {-21, _T("The table index is out of range")},
    {-22, _T("The user name or The password is invalid.")},
    {-23, _T("There are too many fields")},
    {-24, _T("The filter character string has an error")},
    {-25, _T("Field length is out of range")},
    {-26, _T("The specified key type cannot be used")},
    {-27, _T("If Note or a Lvar type is not the last of a record, it will not become")},
    {-28, _T("There is no definition of the origin to convert")},
    {-29, _T("A variable-length table needs to be specified")},
    {-30, _T("A Note Lvar or Varbinary type is required for the field of the last of a variable-length table.")},
    {-32, _T("The owner name is too long")},
    {-33, _T("It cannot delete because of relationship")},
    {-34, _T("There is no space of the auto increment number")},
    {-35, _T("It is not opened table or invalid the record length definition")},
    {-36, _T("The field value is not right")},
    {-37, _T("The length of the variable-length record is over buffer size.")},
    {-42, _T("this field type is not supported.")},
    {-45, _T("Sql perse error.")},
};

const _TCHAR* fixedText(int code)
{
    // A linear scan is enough for a list this short. The result points to a literal, so it stays
    // valid and must not be freed.
    for (const statusText& s : g_statusTexts)
        if (s.code == code) return s.text;
    return nullptr;
}

} // namespace

// Returns buf itself, so the call can stand inside an expression. A null buf or a size of 0 is
// handed back with nothing written.
_TCHAR* nstable::getErrorMessage(int errorCode, _TCHAR* buf, unsigned int size)
{
    if (!buf || size == 0) return buf;
    if (const _TCHAR* text = fixedText(errorCode))
    {
        rtl::tcscpy_s(buf, size, text);
        return buf;
    }
    // Codes above 25000 carry a MySQL error number plus 25000: 26062 is reported as 1062 "of mysql
    // error codes". Exactly 25000 still takes the plain branch. A short ends at 32767, so through
    // vrelErr the largest MySQL number that can arrive is 7767.
    if (errorCode > 25000)
        rtl::tcsprintf(buf, size,
                       _T("The error occurred by database operation. \nThe error code is %d%s.\nProcessing is stopped."),
                       errorCode - 25000, _T(" of mysql error codes"));
    else
        rtl::tcsprintf(buf, size,
                       _T("The error occurred by database operation. \nThe error code is %d%s.\nProcessing is stopped."),
                       errorCode, _T(""));
    return buf;
}

short nstable::vrelErr(HWND hwnd, short statusCode, const _TCHAR* name, _TCHAR* out,
                       unsigned int outSize)
{
    // Leaves before out is written or a box is shown, so text from an earlier call would survive
    // in out.
    if (statusCode == 0 || statusCode == 4 || statusCode == 9) return 0;
    _TCHAR text[512];
    getErrorMessage(statusCode, text, 512);
    if (out && outSize)
    {
        // The buffer gets the table name ahead of the message, while the box below shows the
        // message alone and uses the name as its caption. An empty name drops the "table_name:"
        // line here but still counts as a caption there.
        if (name && name[0])
            rtl::tcsprintf(out, outSize, _T("table_name:%s \n%s"), name, text);
        else
            rtl::tcsprintf(out, outSize, _T("%s"), text);
    }
    if (hwnd)
    {
        rtl::messageBox(hwnd, text, name ? name : _T("vrelErr"),
                        rtl::MB_ICONERROR | rtl::MB_SYSTEMMODAL);
    }
    return statusCode;
}

// Throws whatever the status is. For 0, 4 or 9 the message holds the caption and an empty line,
// which is why text starts out zeroed: vrelErr does not write it then.
void nstable::throwError(const _TCHAR* caption, short statusCode)
{
    _TCHAR text[ERROR_TEXT_SIZE] = {};
    vrelErr(nullptr, statusCode, nullptr, text, ERROR_TEXT_SIZE);
    _TCHAR msg[ERROR_TEXT_SIZE];
    rtl::tcsprintf(msg, ERROR_TEXT_SIZE, _T("%s\n%s\n"), caption ? caption : _T(""), text);
    rtl::throwException(statusCode, msg);
}

// Differs from the overload above in taking the status from the table, adding its masked URI to
// the text and putting the caption in brackets. A null table is accepted and throws with status 0
// and no message text.
void nstable::throwError(const _TCHAR* caption, nstable* table)
{
    short statusCode = table ? table->stat() : 0;
    _TCHAR name[MAX_URI_LEN] = {};
    if (table) maskPassword(table->uri(), name, MAX_URI_LEN);
    _TCHAR text[ERROR_TEXT_SIZE] = {};
    vrelErr(nullptr, statusCode, name, text, ERROR_TEXT_SIZE);
    _TCHAR msg[ERROR_TEXT_SIZE];
    rtl::tcsprintf(msg, ERROR_TEXT_SIZE, _T("[%s]\n%s\n"), caption ? caption : _T(""), text);
    rtl::throwException(statusCode, msg);
}

// Reports the current m_stat without changing it, so it has to run before another operation
// replaces that status.
void nstable::doBtrvErr(HWND hwnd, _TCHAR* retbuf)
{
    // The URI names the table; its password stays out of the text.
    _TCHAR name[MAX_URI_LEN];
    maskPassword(uri(), name, MAX_URI_LEN);
    vrelErr(hwnd, m_stat, name, retbuf);
}

short nstable::vrelErr(HWND hwnd, _TCHAR* out)
{
    doBtrvErr(hwnd, out);
    // Repeats the no-error test of the static form because doBtrvErr returns nothing; the two
    // lists of codes must stay the same.
    return (m_stat == 0 || m_stat == 4 || m_stat == 9) ? 0 : m_stat;
}

_TCHAR* nstable::statMsg(_TCHAR* out)
{
    // Ensures an empty string, not old content, when the status is 0, 4 or 9.
    if (out) out[0] = 0;
    doBtrvErr(nullptr, out);
    return out;
}

} // namespace zelk::db::protocol::vrel::client
