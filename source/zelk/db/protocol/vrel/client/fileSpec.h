#pragma once
// The engine's file specification: what operation 14 takes to create a file.
//
//   offset  bytes  content
//   0       2      record length
//   2       2      page size
//   4       2      number of keys
//   6       4      0
//   10      2      file flags
//   12      2      0
//   14      2      preallocated pages
//   16+16s  16     one entry per key segment, all keys' segments in key order
//
// A segment entry: position (1-based), length, flags, 4 zero bytes, the
// extended type, the null value, 2 zero bytes, the manual key number, 1 zero
// byte. All integers are little-endian.

#include <cstddef>
#include <cstdint>

namespace zelk::db::protocol::vrel
{

#pragma pack(push, 1)

struct keySpec
{
    uint16_t keyPos;      // 1-based position of the segment in the record
    uint16_t keyLen;
    uint16_t keyFlags;
    uint32_t reserved1;
    uint8_t keyType;      // the extended type
    uint8_t nullValue;
    uint16_t reserved2;
    uint8_t keyNo;        // the manual key number
    uint8_t reserved3;
};

struct fileSpec
{
    uint16_t recLen;
    uint16_t pageSize;
    uint16_t indexCount;
    uint32_t reserved1;
    uint16_t fileFlag;
    uint16_t reserved2;
    uint16_t preAlloc;
    keySpec keySpecs[1];  // as many as the keys have segments

    // Bytes a specification with segCount segments takes.
    static size_t sizeFor(unsigned int segCount) { return 16 + 16 * (size_t)segCount; }
};

#pragma pack(pop)

static_assert(sizeof(keySpec) == 16);
static_assert(offsetof(keySpec, keyType) == 10 && offsetof(keySpec, keyNo) == 14);
static_assert(offsetof(fileSpec, fileFlag) == 10 && offsetof(fileSpec, preAlloc) == 14);
static_assert(offsetof(fileSpec, keySpecs) == 16);

struct tabledef;

// The specification of a table definition's file: fileSpecSizeOf(td) bytes
// (the segments of every key, at most MAX_KEY_SEGMENTS per key).
unsigned int fileSpecSizeOf(const tabledef& td);
void writeFileSpec(const tabledef& td, fileSpec* spec);

// The data length the create buffers of the fixed engine files (the schema
// table and the dictionary files) are sent with, and their size.
const unsigned int FIXED_FILE_SPEC_LEN = 412;
const unsigned int FIXED_FILE_SPEC_BUFFER = 512;

} // namespace zelk::db::protocol::vrel
