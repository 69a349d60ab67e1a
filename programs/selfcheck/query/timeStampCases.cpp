// The cases timestamp and dateTimeStore of suite test_v3: automatic time
// stamps of nulltest, the open-mode predicates, and time values stored in a
// field without a server.

#include "caseSupport.h"
#include "queryCases.h"

namespace qmcheckquery
{

void testTimestamp(database*) {}
void testIsMode() {}
void testDateTimeStore() {}

} // namespace qmcheckquery
