#define BOOST_TEST_MODULE qmwire_engine
#include <boost/test/unit_test.hpp>
