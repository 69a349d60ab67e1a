#pragma once
// Typed comparisons of stored field values.
//
// Record matching, sorting, joining and grouping compare the stored bytes of
// a field with the stored bytes of a condition value or of another record's
// field, without converting either. getCompFunc picks the function once per
// condition from the field's type and length, the condition's flags and the
// width of the field's length prefix; each comparison is then one indirect
// call.
//
// Flags (an operator code of fieldTypes.h with these bits):
//   COMP_BIT_TEST (0x08)     0 when every bit set in the right operand is also
//                            set in the left one
//   COMP_WHOLE_VALUE (0x10)  whole values; without it a length-prefixed or
//                            blob value that begins with the whole right value
//                            is equal to it
//   COMP_FIELD (0x40)        the right operand is a field too: a blob's data
//                            then lie at its pointer, not right after its
//                            length bytes
//   COMP_CASE_INSENSITIVE (0x80)  ASCII letters fold; every other byte or
//                            UTF-16 unit compares by its unsigned value
//
// Length-prefixed values (10, 40 to 43) carry a 1-byte (prefix size 1) or
// 2-byte little-endian length in front; the wide types count bytes. Blobs
// (50, 51, 60, 61) carry prefix size (1 to 4) bytes of length and then the
// handle of their data (blobDataPointer, valueCodecs.h).

namespace zelk::db::protocol::vrel
{

// Negative, 0 or positive as left sorts before, equal to or after right. n is
// the byte length that the fixed-length text and byte comparisons use.
typedef int (*compFunc)(const char* left, const char* right, unsigned int n);

// The comparison for a field, or null for types that have none: Decimal,
// Money, Numeric, BFloat, Lvar, the engine's Blob, Guid, DateTime,
// myFixedBinary, and blobs with a prefix size outside 1 to 4. Pure.
// Whether f compares signed integers of 4 bytes (loops that evaluate many
// records compare those in line).
bool isSignedCompare4(compFunc f);

compFunc getCompFunc(unsigned char type, unsigned short len, char flags,
                     unsigned int prefixSize);

} // namespace zelk::db::protocol::vrel
