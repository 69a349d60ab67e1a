#define BOOST_TEST_MODULE qmwire_engine
#include <boost/test/unit_test.hpp>

#include "wireFixture.h"

#include <cstdlib>
#include <string>

// The port map is a setting the engine reads once: service port 18610
// stands for the private server's MySQL port.
struct portMapSetting
{
    portMapSetting()
    {
        std::string map = "18610:" + std::to_string(wiretest::server().port) + ",18611:1";
        setenv("QMWIRE_PORT_MAP", map.c_str(), 1);
    }
};
BOOST_TEST_GLOBAL_FIXTURE(portMapSetting);
