// The record-set self-check program (qmcheck_query_u, narrow build
// qmcheck_query_m): fixed cases against one server through the client
// library, every failed expectation reported. The suites and cases stand
// here in their run order; they depend on what the cases before them leave
// on the server (see query/checkDatabase.h).
//
//   qmcheck_query_u --host=name[:port] [--user=name] [--pwd=password]
//                   [--nullfield=n] [--mysqlnull=n] [framework options]
//
// The cases create, drop and re-create the database test_v3 on that server
// and leave it there.

#include "query/queryCases.h"

#include "support/checkCase.h"
#include "support/checkFixtures.h"
#include "support/checkOptions.h"

namespace selfcheck
{

checkProgram thisProgram = [] {
    checkProgram p;
    p.name = "qmcheck_query";
    // test_v3 with and without its schema table, and the server alone.
    p.uriForms = {{_T("test_v3"), _T("test")}, {_T("test_v3"), _T("")}, {_T(""), _T("")}};
    return p;
}();

} // namespace selfcheck

using namespace qmcheckquery;
using selfcheck::databaseFixture;
using selfcheck::noFixture;

QMCHECK_SUITE(test_v3)
QMCHECK_CASE(noschema, databaseFixture) { testNoSchema(db); }
QMCHECK_CASE(nullbit, databaseFixture)
{
    testNullBit(db);
    testGetFVNull(db);
    testIsNull(db);
}
QMCHECK_CASE(nullstore, nullstoreFixture)
{
    testDefaultValue(db, true);
    testWRDefaultValue(db, true);
    testStore(db);
    testWRStore(db);
    testAutoNotNull(db);
    testSchemaSync(db);
    testUnuseSchema(db);
}
QMCHECK_CASE(timestamp, timestampFixture)
{
    testDefaultValue(db, false);
    testWRDefaultValue(db, false);
    testTimestamp(db);
}
QMCHECK_CASE(dateTimeStore, noFixture)
{
    testIsMode();
    testDateTimeStore();
}
QMCHECK_CASE(fieldstore, fieldstoreFixture) { qmcheckquery::fieldstore(*this); }
QMCHECK_CASE(null_comp, noFixture) { qmcheckquery::null_comp(); }
QMCHECK_CASE(field_comp, noFixture) { qmcheckquery::field_comp(); }
QMCHECK_SUITE_END()
