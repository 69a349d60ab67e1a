#pragma once
// Cutting stored text at character boundaries.
//
// A text longer than its field is cut to the field's room; these functions
// keep the cut from splitting a character. They know Shift-JIS (code page
// 932), UTF-8 (65001) and UTF-16; text of other multi-byte code pages is
// neither counted in characters nor cut back to a whole character.
//
// A pad of PAD_ZERO (-1) writes 0 bytes where the cut removes a partial
// character; truncateToChars then writes nothing after the kept characters.

namespace zelk::db::protocol::vrel
{

const int PAD_ZERO = -1;

inline bool isSjisLeadByte(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Bytes that the first k characters of Shift-JIS text take within m bytes.
unsigned int sjisByteCount(const unsigned char* p, unsigned int m, unsigned int k);

// When the last of the m bytes is a lead byte without its second byte, it
// becomes pad and m - 1 is returned; otherwise m. The run of lead-range
// bytes at the end starts on a character boundary, so an odd run ends in a
// lone lead byte.
unsigned int sjisCutPartialTail(unsigned char* p, unsigned int m, int pad);

// When the last UTF-8 sequence of the m bytes is incomplete (or has stray
// continuation bytes after it), its bytes become pad and the offset of its
// lead byte is returned; otherwise m. Without a lead byte nothing is cut.
unsigned int utf8CutPartialTail(unsigned char* p, unsigned int m, int pad);

// The byte count c of the first k characters (Shift-JIS for 932, UTF-8 for
// 65001, c = m for other code pages), never beyond m. Unless c is 0 or pad is
// PAD_ZERO, bytes c to m - 1 become pad. Returns c.
unsigned int truncateToChars(unsigned int codePage, unsigned char* p, unsigned int m,
                             unsigned int k, int pad);

// The units the first k characters take within m UTF-16 units; a high
// surrogate starts a two-unit character.
unsigned int utf16UnitsForChars(const char16_t* p, unsigned int m, unsigned int k);

inline bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

} // namespace zelk::db::protocol::vrel
