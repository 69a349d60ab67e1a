// The case fieldstore of suite test_v3.

#include "nullCompCases.h"
#include "queryCases.h"

namespace qmcheckquery
{

void fieldstore(fieldstoreFixture& f)
{
    testNullKey(f.db);
    testNullValue(f.db);
}

} // namespace qmcheckquery
