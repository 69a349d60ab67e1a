// The case fieldstore of suite test_v3.

#include "nullCompCases.h"
#include "queryCases.h"

#include "../support/checkHandles.h"

namespace qmcheckquery
{

// The null-key and null-value steps come after the null flag step and
// before the set, enum and bit step.
void fieldstore(fieldstoreFixture& fixture)
{
    database* db = fixture.db;
    QMCHECK_NEED_DATABASE(db);
    testNullKey(db);
    testNullValue(db);
}

} // namespace qmcheckquery
