// The case fieldstore of suite test_v3.

#include "queryCases.h"

namespace qmcheckquery
{

void fieldstore(fieldstoreFixture&) {}

} // namespace qmcheckquery
