#pragma once
// Bytes of text columns.

#include <string>

namespace qmwire
{

// The length of text without its trailing pad characters (blanks and
// zeros, in units of the pad's size).
unsigned int trimmedLength(const unsigned char* p, unsigned int n, const std::string& pad);

} // namespace qmwire
