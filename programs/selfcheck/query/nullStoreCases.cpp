// The case nullstore of suite test_v3, and the default-value checks that
// timestamp repeats: which fields of a cleared nulltest record are null and
// what defaults they carry, nulls and values stored and read back through a
// table and through a writable record, a definition synchronised with the
// server, and a database opened without a schema table.

#include "caseSupport.h"
#include "queryCases.h"

#include "../support/checkHandles.h"

#include <boost/test/unit_test.hpp>

namespace qmcheckquery
{

namespace
{

const short FD5 = 5, FD6 = 6, FD10 = 10, FD12 = 12;
const int FD5_DEFAULT = -1;
const int FD6_DEFAULT = -123456;

// The default value a cleared record shows: fd5 and fd6 carry theirs.
int defaultOf(short n) { return n == FD5 ? FD5_DEFAULT : n == FD6 ? FD6_DEFAULT : 0; }

// What a cleared record of nulltest holds in not-nullable mode, by field.
enum valueCheck
{
    NONE,
    INT32,
    INT64
};
struct notNullableField
{
    bool null;
    valueCheck check;
};
const notNullableField NOT_NULLABLE[] = {
    {false, NONE},  // id
    {true, INT64},  // fd1
    {true, INT64},  // fd2
    {true, INT64},  // fd3
    {true, INT64},  // fd4
    {false, INT32}, // fd5
    {false, INT32}, // fd6
    {true, INT64},  // fd7
    {false, NONE},  // fd8: a time of its own
    {true, INT64},  // fd9
    {true, INT64},  // fd10
    {false, INT64}, // fd11
    {true, INT32},  // fd12 (64-bit through a writable record)
};
const short NULLTEST_FIELDS = (short)(sizeof(NOT_NULLABLE) / sizeof(NOT_NULLABLE[0]));

// In nullable mode all but id, fd5 and fd6 are null.
bool nullByDefault(short n) { return n != 0 && n != FD5 && n != FD6; }

// The default-value checks over the fields of a cleared record: of a table,
// or of a writable record, whose checks carry messages of their own.
void checkDefaults(const fieldsBase& rec, short count, bool nullable, bool writable)
{
    const char* label = writable ? "testWRDefaultValue" : "testDefaultValue";
    if (nullable)
    {
        for (short n = 0; n < count; ++n)
        {
            BOOST_CHECK_MESSAGE(rec[n].isNull() == nullByDefault(n), label << " isNull field num = " << n);
            BOOST_CHECK_MESSAGE(rec[n].i() == defaultOf(n),
                                label << " defaultValue field num = " << n << " " << rec[n].i());
        }
        return;
    }
    for (short n = 1; n < count && n < NULLTEST_FIELDS; ++n)
    {
        const notNullableField& e = NOT_NULLABLE[n];
        BOOST_CHECK_MESSAGE(rec[n].isNull() == e.null, label << " isNull field num = " << n);
        valueCheck check = e.check;
        if (writable && n == FD12) check = INT64;
        if (check == INT32)
            BOOST_CHECK_MESSAGE(rec[n].i() == defaultOf(n),
                                (writable ? "testWRDefaultValue isNull field num = " : "testDefaultValue i() field num = ")
                                    << n);
        else if (check == INT64)
            BOOST_CHECK_MESSAGE(rec[n].i64() == 0,
                                (writable ? "testWRDefaultValue isNull field num = " : "testDefaultValue i64() field num = ")
                                    << n);
    }
}

// Every field from 1 on set to "123" and then null.
void setAllNull(const fieldsBase& rec, short count)
{
    for (short n = 1; n < count; ++n)
    {
        rec[n] = _T("123");
        rec[n].setNull(true);
    }
}

void checkAllNull(const fieldsBase& rec, short count, const char* label)
{
    for (short n = 1; n < count; ++n) BOOST_CHECK_MESSAGE(rec[n].isNull(), label << " isNull field num = " << n);
}

// After a store with every null flag cleared: nothing null, the defaults
// read back (fd10's value is not compared).
void checkStoredValues(const fieldsBase& rec, short count, const char* label, long long fd1Value)
{
    for (short n = 1; n < count; ++n)
    {
        BOOST_CHECK_MESSAGE(!rec[n].isNull(), label << " isNull field num = " << n);
        if (n == FD10) continue;
        const long long expected = n == 1 ? fd1Value : defaultOf(n);
        BOOST_CHECK_MESSAGE(rec[n].i64() == expected, label << " defaultValue field num = " << n << " " << rec[n].i64());
    }
}

short fieldCount(const table_ptr& tb) { return (short)tb->tableDef()->fieldCount; }

} // namespace

void testDefaultValue(database* db, bool nullable)
{
    QMCHECK_NEED_DATABASE(db);
    try
    {
        table_ptr tb = openTablePtr(db, NULLTEST, OPEN_MYSQL_NULL);
        tb->setKeyNum(0);
        tb->clearBuffer(defaultNull);
        checkDefaults(tb->fields(), fieldCount(tb), nullable, false);
    }
    catch (zelk::rtl::exception& e)
    {
        printError("Error ! %s\n", e);
    }
}

void testWRDefaultValue(database* db, bool nullable)
{
    QMCHECK_NEED_DATABASE(db);
    try
    {
        activeTable at(db, _T("nulltest"), 0);
        writableRecord& wr = at.getWritableRecord();
        wr.clear();
        checkDefaults(wr, (short)wr.fieldDefs()->size(), nullable, true);
    }
    catch (zelk::rtl::exception& e)
    {
        printError("Error ! %s\n", e);
    }
}

void testStore(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    try
    {
        table_ptr tb = openTablePtr(db, NULLTEST, 0);
        tb->setKeyNum(0);
        tb->clearBuffer(defaultNull);
        fields& fds = tb->fields();
        const short count = fieldCount(tb);

        fds[0] = 1;
        setAllNull(fds, count);
        tb->insert(false);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "testStore insert stat = " << tb->stat());

        tb->clearBuffer(defaultNull);
        fds[0] = 1;
        tb->seek();
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "testStore seek stat = " << tb->stat());
        checkAllNull(fds, count, "testStore");

        tb->clearBuffer(defaultNull);
        fds[0] = 2;
        for (short n = 1; n < count; ++n) fds[n].setNull(false);
        tb->insert(false);
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "testStore insert stat = " << tb->stat());

        tb->clearBuffer(defaultNull);
        fds[0] = 2;
        tb->seek();
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "testStore seek stat = " << tb->stat());
        checkStoredValues(fds, count, "testStore", 0);
    }
    catch (zelk::rtl::exception& e)
    {
        printError("Error ! %s\n", e);
    }
}

void testWRStore(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    try
    {
        activeTable at(db, _T("nulltest"), 0);
        writableRecord& wr = at.getWritableRecord();
        const short count = (short)wr.fieldDefs()->size();

        wr.clear();
        wr[0] = 3;
        setAllNull(wr, count);
        wr.save();

        wr.clear();
        wr[0] = 3;
        BOOST_CHECK_MESSAGE(wr.read(false), "testWRStore read ");
        checkAllNull(wr, count, "testWRStore");

        wr.clear();
        wr[0] = 4;
        wr[1] = 2;
        for (short n = 1; n < count; ++n) wr[n].setNull(false);
        wr.save();

        wr.clear();
        wr[0] = 4;
        BOOST_CHECK_MESSAGE(wr.read(false), "testWRStore read");
        checkStoredValues(wr, count, "testWRStore", 2);
    }
    catch (zelk::rtl::exception& e)
    {
        printError("Error ! %s\n", e);
    }
}

void testAutoNotNull(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    activeTable at(db, _T("nulltest"), 0);
    writableRecord& wr = at.getWritableRecord();
    wr.clear();
    wr[0] = 3;
    const short count = (short)wr.fieldDefs()->size();
    for (short n = 1; n < count; ++n)
    {
        wr[n].setNull(true);
        wr[n] = 1;
        BOOST_CHECK_MESSAGE(!wr[n].isNull(), "testAutoNotNull isNull field num = " << n);
    }
}

void testSchemaSync(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    try
    {
        dbdef* def = db->dbDef();
        def->pushBackup(NULLTEST);
        def->deleteField(NULLTEST, FD10);
        saveTableDef(def, NULLTEST);
        syncTableDef(def, NULLTEST);
        // The server's definition brings fd10 back.
        if (def->compAsBackup(NULLTEST)) BOOST_ERROR("testSchemaSync");
    }
    catch (zelk::rtl::exception& e)
    {
        printError("testSchemaSync Error ! %s\n", e);
    }
}

void testUnuseSchema(database* db)
{
    QMCHECK_NEED_DATABASE(db);
    try
    {
        db->close(false);
        const bool opened = db->open(testDbUri(CHECK_DATABASE, _T("")), 0, 0, nullptr, nullptr);
        BOOST_CHECK_MESSAGE(opened, "db open stat = " << db->stat());

        // The definition now comes from the server.
        table_ptr tb = openTablePtr(db, _T("nulltest"), 0, true, nullptr, nullptr);
        const short count = fieldCount(tb);
        tb->setKeyNum(0);
        tb->clearBuffer(defaultNull);
        fields& fds = tb->fields();
        fds[0] = 1;
        tb->seek();
        BOOST_CHECK_MESSAGE(tb->stat() == 0, "UnuseSchema seek stat = " << tb->stat());
        checkAllNull(fds, count, "UnuseSchema");

        table_ptr tb2 = openTablePtr(db, _T("nulltest"), 0, true, nullptr, nullptr);
        BOOST_CHECK_MESSAGE(db->stat() == 0, "UnuseSchema openTable stat = " << db->stat());
        BOOST_CHECK_MESSAGE(db->dbDef()->tableCount() == 1, "tableCount = " << db->dbDef()->tableCount());

        tb2->setKeyNum(0);
        tb2->clearBuffer(defaultNull);
        fields& fds2 = tb2->fields();
        for (short n = 1; n < count; ++n)
        {
            BOOST_CHECK_MESSAGE(fds2[n].isNull() == nullByDefault(n), "defaultValue isNull field num = " << n);
            BOOST_CHECK_MESSAGE(fds2[n].i() == defaultOf(n),
                                "defaultValue defaultValue field num = " << n << " " << fds2[n].i());
        }
        fds2[0] = 1;
        tb2->seek();
        BOOST_CHECK_MESSAGE(tb2->stat() == 0, "UnuseSchema seek stat = " << tb2->stat());
        checkAllNull(fds2, count, "UnuseSchema");

        // Without a schema table nothing can create a missing table.
        selfcheck::heldTable missing(db->openTable(_T("abc"), 0, true, nullptr, nullptr));
        BOOST_CHECK_MESSAGE(db->stat() == 12, "openTable stat = " << db->stat());
    }
    catch (zelk::rtl::exception& e)
    {
        printError("testUnuseSchema Error ! %s\n", e);
    }
}

} // namespace qmcheckquery
