#pragma once
// The checks of case field_comp: the compare functions of getCompFunc on
// prepared value images, type by type, without a server. Each check is a
// non-fatal check of the framework; field_comp (queryCases.h) runs them
// all in the case's order.

#include <zelk/db/protocol/vrel/compare.h>

namespace qmcheckquery
{

using zelk::db::protocol::vrel::compFunc;

// Integer, unsigned, float, bit, set, enum and year fields.
void testCompInt();
void testCompUint();
void testCompFloat();
void testCompBit();
void testCompSet();
void testCompEnum();
void testCompYear();

// Dates, times, date-times and time stamps, MySQL and MariaDB forms.
void testCompDate();
void testCompTime();
void testCompDateTime();
void testCompTimeStamp();
void testCompMaTime();
void testCompMaDateTime();
void testCompMaTimeStamp();

// Texts, wide texts and blobs: thirteen comparisons per type and prefix
// size. A check builds both images of its kind, compares them over the
// compare length (2 bytes, 4 for wide text) and checks the sign (expected
// -1, 0 or 1).
void checkCompStr(const char* l, const char* r, int expected, int prefixSize, compFunc f);
void checkCompWstr(const char16_t* l, const char16_t* r, int expected, int prefixSize, compFunc f);
void checkCompBlob(const char* l, const char* r, int expected, int prefixSize, compFunc f);
void testCompStrType(unsigned char type, int prefixSize);
void testCompWstrType(unsigned char type, int prefixSize);
void testCompBlobType(unsigned char type, int prefixSize);
void testCompString();
void testCompBlob();
void testCompDecimal();

} // namespace qmcheckquery
