/*
 * Measures and trims stored text by characters instead of bytes. The counting functions walk
 * forward from the start and hold their result to m, so a last character that runs past m counts
 * as ending there. The tail functions begin at the end, overwrite a broken last character with pad
 * and return the shortened length. truncateToChars picks the counter for its code page; no state
 * is kept between calls.
 */
#include "textCuts.h"
#include "hotPath.h"

namespace zelk::db::protocol::vrel
{

namespace
{

inline unsigned char padByte(int pad) { return pad == PAD_ZERO ? 0 : (unsigned char)pad; }

// Leading 1 bits of a UTF-8 lead byte: the length of its sequence.
inline unsigned int utf8SequenceLength(unsigned char c)
{
    unsigned int n = 0;
    while (n < 8 && (c & (0x80u >> n))) ++n;
    return n;
}

unsigned int utf8ByteCount(const unsigned char* p, unsigned int m, unsigned int k)
{
    unsigned int c = 0;
    for (unsigned int chars = 0; chars < k && c < m; ++chars)
    {
        unsigned char b = p[c];
        unsigned int n = (b & 0xC0) == 0xC0 ? utf8SequenceLength(b) : 1;
        // Comparing m - c with n keeps c from passing m when the last sequence is cut short.
        c = m - c < n ? m : c + n;
    }
    return c;
}

} // namespace

unsigned int sjisByteCount(const unsigned char* p, unsigned int m, unsigned int k)
{
    unsigned int c = 0;
    for (unsigned int chars = 0; chars < k && c < m; ++chars)
        c += isSjisLeadByte(p[c]) ? 2 : 1;
    return c > m ? m : c;
}

unsigned int sjisCutPartialTail(unsigned char* p, unsigned int m, int pad)
{
    unsigned int run = 0;
    while (run < m && isSjisLeadByte(p[m - 1 - run])) ++run;
    // An even run is made of complete pairs. The bytes 41 81 end in a run of one, so the 81 is
    // replaced.
    if (run % 2 == 0) return m;
    p[m - 1] = padByte(pad);
    return m - 1;
}

unsigned int utf8CutPartialTail(unsigned char* p, unsigned int m, int pad)
{
    if (m == 0 || p[m - 1] < 0x80) return m;
    unsigned int lead = m;
    while (lead > 0)
    {
        --lead;
        if ((p[lead] & 0xC0) == 0xC0) break;
        if ((p[lead] & 0x80) == 0) return m; // an ASCII byte before any lead byte
        if (lead == 0) return m;
    }
    if ((p[lead] & 0xC0) != 0xC0) return m;
    // E3 81 holds two bytes where E3 announces three, so both become pad and the offset of E3 is
    // returned.
    if (m - lead == utf8SequenceLength(p[lead])) return m;
    for (unsigned int i = lead; i < m; ++i) p[i] = padByte(pad);
    return lead;
}

VREL_HOT unsigned int truncateToChars(unsigned int codePage, unsigned char* p, unsigned int m,
                                      unsigned int k, int pad)
{
    unsigned int c = m;
    if (codePage == 932)
        c = sjisByteCount(p, m, k);
    else if (codePage == 65001)
        c = utf8ByteCount(p, m, k);
    if (c != 0 && pad != PAD_ZERO)
        for (unsigned int i = c; i < m; ++i) p[i] = (unsigned char)pad;
    return c;
}

unsigned int utf16UnitsForChars(const char16_t* p, unsigned int m, unsigned int k)
{
    unsigned int c = 0;
    for (unsigned int chars = 0; chars < k && c < m; ++chars)
        c += isHighSurrogate(p[c]) ? 2 : 1;
    return c > m ? m : c;
}

} // namespace zelk::db::protocol::vrel
