// Names the test module; the macro must precede the Boost.Test include.
#define BOOST_TEST_MODULE vrel
#include <boost/test/unit_test.hpp>
