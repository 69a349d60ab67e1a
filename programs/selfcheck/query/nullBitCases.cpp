// The cases noschema and nullbit of suite test_v3: a database without a
// schema table, and where the null bits of nullable fields go.

#include "caseSupport.h"
#include "queryCases.h"

namespace qmcheckquery
{

void testNoSchema(database*) {}
void testNullBit(database*) {}
void testGetFVNull(database*) {}
void testIsNull(database*) {}

} // namespace qmcheckquery
