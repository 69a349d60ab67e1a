// Names the Boost.Test module; the define must precede the include.
#define BOOST_TEST_MODULE qmwire_client
#include <boost/test/unit_test.hpp>
