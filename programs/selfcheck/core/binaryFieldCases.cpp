// The case binary of the suite field: binary values stored into and read
// from a field of each type that holds bytes, on client-side objects only;
// and the character set that the definitions from the server give the
// binary string field "name" of groups in "querytest" under the compatible
// modes.

#include "caseSupport.h"

#include <zelk/db/protocol/vrel/charsets.h>
#include <zelk/db/protocol/vrel/client/databaseOpen.h>
#include <zelk/db/protocol/vrel/client/dbdef.h>
#include <zelk/db/protocol/vrel/client/fielddefs.h>
#include <zelk/rtl/platform.h>

#include <cstring>
#include <memory>

namespace qmcheckcore
{

namespace
{

const int SOURCE_SIZE = 255;
const int RECORD_SIZE = 256;
const unsigned short BLOB_LEN = 9;
const unsigned char CHARSET_BINARY = 37;

struct binaryType
{
    unsigned char type;
    bool blob;
};

const binaryType BINARY_TYPES[] = {
    {ft_myvarbinary, false}, {ft_mywvarbinary, false}, {ft_myvarchar, false}, {ft_mywvarchar, false},
    {ft_string, false},      {ft_wstring, false},      {ft_lstring, false},   {ft_lvar, false},
    {ft_myblob, true},       {ft_mytext, true},
};

struct releaseFielddefs
{
    void operator()(fielddefs* fds) const { fds->release(); }
};

unsigned int ansiCharset() { return mysql::charsetIndex(zelk::rtl::ansiCodePage()); }

// Field 1 of groups in the schema the database holds now; null (reported)
// when the schema has no groups.
const fielddef* groupsName(database* db)
{
    const short tbid = db->dbDef()->tableNumByName(_T("groups"));
    BOOST_CHECK_MESSAGE(tbid > 0, "tbid > 0");
    if (tbid <= 0) return nullptr;
    const tabledef* td = db->dbDef()->tableDefs(tbid);
    return td ? &td->fieldDefs()[1] : nullptr;
}

// groups opened on a database without a schema, its definition from the
// server; the field as groupsName gives it.
const fielddef* openedGroupsName(database* db, heldTable& tb)
{
    tb.reset(db->openTable(_T("groups"), 0, true, nullptr, nullptr));
    BOOST_CHECK_MESSAGE(db->stat() == 0, "db->stat() == 0");
    return groupsName(db);
}

} // namespace

void testBinary()
{
    unsigned char source[SOURCE_SIZE];
    for (int k = 0; k < SOURCE_SIZE; ++k) source[k] = (unsigned char)k;

    fielddef fd;
    fd.len = SOURCE_SIZE;
    fd.pos = 0;
    unsigned char record[RECORD_SIZE] = {};
    // A list of no table's fields, which owns the handles of the blob
    // data that the record names.
    std::unique_ptr<fielddefs, releaseFielddefs> handles(fielddefs::create());
    field f(record, fd, handles.get());

    for (int i = 0; i < (int)(sizeof(BINARY_TYPES) / sizeof(BINARY_TYPES[0])); ++i)
    {
        fd.type = BINARY_TYPES[i].type;
        if (BINARY_TYPES[i].blob) fd.len = BLOB_LEN;
        const unsigned int size =
            BINARY_TYPES[i].blob ? (unsigned int)SOURCE_SIZE : fd.len - fd.varLenBytes();
        f.setBin(source, size);
        unsigned int got = 0;
        const void* p = f.getBin(got);
        BOOST_CHECK_MESSAGE(got == size, "binary size type = " << i);
        BOOST_CHECK_MESSAGE(p != nullptr, "binary ret type = " << i);
        BOOST_CHECK_MESSAGE(p && got >= size && std::memcmp(p, source, size) == 0, "binary memcmp type = " << i);
    }
}

void testCharsetIndex()
{
    database_ptr db = createDatabasePtr();
    QMCHECK_NEED_DATABASE(db);
    uriOpenParams schema = selfcheck::testParams(_T("querytest"), QM_SERVER_SCHEMA_NAME);
    schema.mode = 0;

    database::setCompatibleMode(2);
    openDb(db, schema);
    if (const fielddef* fd = groupsName(db.get()))
        BOOST_CHECK_MESSAGE(fd->charsetIndex() == ansiCharset(), "fd->charsetIndex() == mysql::charsetIndex(GetACP())");
    db->close(true);

    database::setCompatibleMode(1);
    openDb(db, schema);
    if (const fielddef* fd = groupsName(db.get()))
        BOOST_CHECK_MESSAGE(fd->charsetIndex() == CHARSET_BINARY, "bad = " << (int)fd->charsetIndex());
    db->close(true);

    uriOpenParams noSchema = selfcheck::testParams(_T("querytest"), _T(""));

    database::setCompatibleMode(3);
    openDb(db, noSchema);
    {
        heldTable tb;
        if (const fielddef* fd = openedGroupsName(db.get(), tb))
            BOOST_CHECK_MESSAGE(fd->charsetIndex() == ansiCharset(), "fd->charsetIndex() == mysql::charsetIndex(GetACP())");
    }
    db->close(true);

    database::setCompatibleMode(1);
    openDb(db, noSchema);
    {
        heldTable tb;
        if (const fielddef* fd = openedGroupsName(db.get(), tb))
            BOOST_CHECK_MESSAGE(fd->charsetIndex() == CHARSET_BINARY, "fd->charsetIndex() == 37");
    }
    db->close(true);
}

} // namespace qmcheckcore
