// Names the test module and has Boost.Test supply its start-up code.
#define BOOST_TEST_MODULE rtl
#include <boost/test/unit_test.hpp>
