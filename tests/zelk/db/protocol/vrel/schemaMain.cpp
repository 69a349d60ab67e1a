// Supplies the Boost.Test entry point; the macro must precede the include.
#define BOOST_TEST_MODULE vrel_schema
#include <boost/test/unit_test.hpp>
