// The case field_comp of suite test_v3.

#include "queryCases.h"

namespace qmcheckquery
{

void field_comp() {}

} // namespace qmcheckquery
