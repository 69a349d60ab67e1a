#include "columnText.h"

#include <algorithm>
#include <cstring>

namespace qmwire
{

// The length of text without its trailing pad characters (blanks and
// zeros, in units of the pad's size).
unsigned int trimmedLength(const unsigned char* p, unsigned int n, const std::string& pad)
{
    const unsigned int u = (unsigned int)std::max<size_t>(pad.size(), 1);
    n -= n % u;
    while (n >= u)
    {
        const unsigned char* c = p + n - u;
        bool blank = memcmp(c, pad.data(), u) == 0;
        bool zero = true;
        for (unsigned int i = 0; i < u; ++i)
            if (c[i]) zero = false;
        if (!blank && !zero) break;
        n -= u;
    }
    return n;
}

} // namespace qmwire
