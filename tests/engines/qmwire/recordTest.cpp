#include "wireFixture.h"
