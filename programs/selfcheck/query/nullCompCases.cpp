// The case null_comp of suite test_v3.

#include "queryCases.h"

namespace qmcheckquery
{

void null_comp() {}

} // namespace qmcheckquery
