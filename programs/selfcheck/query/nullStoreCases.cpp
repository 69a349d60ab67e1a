// The case nullstore of suite test_v3: default values and nulls of
// nulltest stored and read back, a definition synchronised with the server,
// and a database opened without a schema table.

#include "caseSupport.h"
#include "queryCases.h"

namespace qmcheckquery
{

void testDefaultValue(database*, bool) {}
void testWRDefaultValue(database*, bool) {}
void testStore(database*) {}
void testWRStore(database*) {}
void testAutoNotNull(database*) {}
void testSchemaSync(database*) {}
void testUnuseSchema(database*) {}

} // namespace qmcheckquery
