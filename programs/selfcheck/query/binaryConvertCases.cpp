// Suite binaryFieldConvert: when text meets a field's storage through the
// converter, for the code pages 65001, 932 and none. No server.

#include "tableOperationCases.h"

#include <zelk/db/protocol/vrel/client/stringConverter.h>

#include <boost/test/unit_test.hpp>

namespace qmcheckquery
{

using zelk::db::protocol::vrel::client::stringConverter;

void testBinaryFieldConvert()
{
    // The caller's text (first type) and the field's storage (second);
    // wide is the library's UTF-16.
    typedef char16_t wide;
    stringConverter cv(65001, 65001);
    BOOST_CHECK((cv.needsConversion<wide, char>() == true));
    BOOST_CHECK((cv.needsConversion<char, char>() == false));
    cv.setFieldCodePage(932);
    BOOST_CHECK((cv.needsConversion<char, char>() == true));
    cv.setFieldCodePage(0);
    BOOST_CHECK((cv.needsConversion<char, char>() == false));
    BOOST_CHECK((cv.needsConversion<wide, char>() == true));
    cv.setFieldCodePage(65001);
    BOOST_CHECK((cv.needsConversion<wide, wide>() == false));
    BOOST_CHECK((cv.needsConversion<char, wide>() == true));
    cv.setFieldCodePage(932);
    BOOST_CHECK((cv.needsConversion<char, wide>() == true));
    cv.setFieldCodePage(0);
    // Narrow bytes cannot be copied into UTF-16 units: converted whatever
    // the code page.
    BOOST_CHECK((cv.needsConversion<char, wide>() == true));
    BOOST_CHECK((cv.needsConversion<wide, wide>() == false));
}

} // namespace qmcheckquery
