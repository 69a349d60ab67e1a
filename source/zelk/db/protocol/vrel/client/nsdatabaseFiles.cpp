// File and SQL-text calls of a database handle: create, drop, swap and rename
// files by name, the engine's directory, the SQL text of a server view.
//
// Create, swap and rename send a name with an 8-bit key length: a converted
// name of 256 bytes or more is refused with STATUS_INVALID_NAME and no call.

#include "engineText.h"
#include "nsdatabase.h"
#include "nsdatabaseImple.h"
#include "uriParts.h"

#include <zelk/rtl/strutil.h>

#include <cstring>

namespace zelk::db::protocol::vrel::client
{

namespace
{

const int POSITION_AREA = 256;
const int MAX_SHORT_KEY = 255;

// The engine text of a file path: its local path form, converted for the
// engine after a vrel URI switched the handle to the server. The byte
// length, or -1 with the handle's status set (20 without qmwire,
// STATUS_INVALID_NAME above maxLen bytes).
int filePathText(nsdatabase& db, const _TCHAR* uri, char* out, int maxLen)
{
    _TCHAR path[MAX_URI_LEN];
    localPathForm(path, MAX_URI_LEN, uri, db.useLongFilename());
    if (nsdatabase::isQuillomarUri(path) && !db.setUseQuillomar())
    {
        db.setStat(20);
        return -1;
    }
    int n = convertForEngine(out, MAX_URI_LEN, path, db.isUseQuillomar());
    if (n < 0 || n > maxLen)
    {
        db.setStat(STATUS_INVALID_NAME);
        return -1;
    }
    return n;
}

} // namespace

char* nsdatabase::toServerUri(char* out, int size, const _TCHAR* text, bool server)
{
    convertForEngine(out, size, text, server);
    return out;
}

void nsdatabase::createTable(fileSpec* spec, unsigned int len, const _TCHAR* uri, short keynum)
{
    char key[MAX_URI_LEN];
    int n = filePathText(*this, uri, key, MAX_SHORT_KEY);
    if (n < 0) return;
    unsigned char posblk[POSITION_AREA] = {};
    unsigned int datalen = len;
    m_stat = vrelEx(14, posblk, spec, &datalen, key, (unsigned short)n, (char)keynum);
}

void nsdatabase::dropTable(const _TCHAR* uri)
{
    char key[MAX_URI_LEN];
    int n = filePathText(*this, uri, key, MAX_URI_LEN - 1);
    if (n < 0) return;
    unsigned char posblk[POSITION_AREA] = {};
    unsigned int datalen = 0;
    m_stat = vrelEx(14, posblk, nullptr, &datalen, key, (unsigned short)(n + 1), (char)-128);
}

void nsdatabase::swapTablename(const _TCHAR* name1, const _TCHAR* name2)
{
    bool server = isUseQuillomar();
    char first[MAX_URI_LEN];
    char second[MAX_URI_LEN];
    int n1 = convertForEngine(first, sizeof(first), name1, server);
    int n2 = convertForEngine(second, sizeof(second), name2, server);
    if (n1 < 0 || n2 < 0 || n2 > MAX_SHORT_KEY)
    {
        m_stat = STATUS_INVALID_NAME;
        return;
    }
    unsigned char posblk[POSITION_AREA] = {};
    unsigned int datalen = (unsigned int)n1;
    m_stat = vrelEx(14, posblk, first, &datalen, second, (unsigned short)n2, (char)-126);
}

void nsdatabase::rename(const _TCHAR* oldUri, const _TCHAR* newUri)
{
    char from[MAX_URI_LEN];
    int n1 = filePathText(*this, oldUri, from, MAX_URI_LEN - 1);
    if (n1 < 0) return;
    char to[MAX_URI_LEN];
    int n2 = convertForEngine(to, sizeof(to), newUri, isUseQuillomar());
    if (n2 < 0 || n2 > MAX_SHORT_KEY)
    {
        m_stat = STATUS_INVALID_NAME;
        return;
    }
    unsigned char posblk[POSITION_AREA] = {};
    unsigned int datalen = (unsigned int)n1;
    m_stat = vrelEx(14, posblk, from, &datalen, to, (unsigned short)n2, (char)-127);
}

_TCHAR* nsdatabase::readDatabaseDirectory(_TCHAR* out, unsigned char size)
{
    char key[POS_BLOCK_SIZE + 1] = {};
    unsigned char posblk[POSITION_AREA] = {};
    unsigned int datalen = 0;
    m_stat = vrelEx(18, posblk, nullptr, &datalen, key, POS_BLOCK_SIZE, 0);
    if (!out || size == 0) return out;
    if (m_stat)
    {
        out[0] = 0;
        return out;
    }
    key[POS_BLOCK_SIZE] = 0;
    fromAnsiText(out, size, key);
    return out;
}

char* nsdatabase::getCreateViewSql(const _TCHAR* viewName, char* out, unsigned int* size)
{
    if (!isUseQuillomar())
    {
        m_stat = 41;
        return out;
    }
    _tstring name = uriWithoutQuery(m_nsimpl->uri);
    name += _T("?dbfile=");
    if (viewName) name += viewName;
    char key[MAX_URI_LEN];
    int n = convertForEngine(key, sizeof(key), name.c_str(), true);
    if (n < 0)
    {
        m_stat = STATUS_INVALID_NAME;
        if (out && size && *size) out[0] = 0;
        if (size) *size = 0;
        return out;
    }
    unsigned char posblk[POSITION_AREA] = {};
    unsigned int none = 0;
    unsigned int capacity = size ? *size : 0;
    m_stat = vrelEx(98, posblk, out, size ? size : &none, key, (unsigned short)(n + 1), (char)-2);
    // A failure returns no text, as a table's create statement does: the
    // length must not count bytes that are not there.
    if (m_stat)
    {
        if (out && capacity) out[0] = 0;
        if (size) *size = 0;
    }
    return out;
}

} // namespace zelk::db::protocol::vrel::client
