#pragma once
// The case bodies of the record-set self-check program. qmcheck_query.cpp
// registers them in run order; each case's body lives in a file of its own
// (named beside it), with what it alone uses.

#include "checkDatabase.h"

namespace qmcheckquery
{

/* ----- suite test_v3 ------------------------------------------------------------------ */

// noschema, nullbit (nullBitCases.cpp)
void testNoSchema(database* db);
void testNullBit(database* db);
void testGetFVNull(database* db);
void testIsNull(database* db);

// nullstore, and the first two steps of timestamp (nullStoreCases.cpp):
// nullable says how createTestTable made nulltest.
void testDefaultValue(database* db, bool nullable);
void testWRDefaultValue(database* db, bool nullable);
void testStore(database* db);
void testWRStore(database* db);
void testAutoNotNull(database* db);
void testSchemaSync(database* db);
void testUnuseSchema(database* db);

// timestamp, dateTimeStore (timeStampCases.cpp)
void testTimestamp(database* db);
void testIsMode();
void testDateTimeStore();

// fieldstore (fieldStoreCases.cpp): the field value, time value, null flag,
// null key, null value and set, enum and bit checks on the database the
// fixture built, with the server version it recorded.
void fieldstore(fieldstoreFixture& fixture);

// null_comp (nullCompCases.cpp)
void null_comp();

// field_comp (fieldCompCases.cpp)
void field_comp();

} // namespace qmcheckquery
