// Makes Boost.Test generate the program's main function here, once.
#define BOOST_TEST_MODULE field_views
#include <boost/test/unit_test.hpp>
