#pragma once
// The engine file specification: what a local engine file is created from
// (operation 14) and what the statistics call (operation 15) answers.
//
// All integers little-endian, packed:
//
//   0   u16  record length (the fixed part of variable-length records)
//   2   u16  page size
//   4   u16  number of keys
//   6   u32  0 (the statistics answer: number of records)
//   10  u16  file flags (TD_FILE_VARLEN, TD_FILE_KEYNUMS, ...)
//   12  u16  0
//   14  u16  preallocated pages
//   16  16 bytes per key segment, all segments of all keys in key order:
//         0  u16  position of the segment in the record, counted from 1
//         2  u16  length
//         4  u16  segment flags (SEG_* of schemaRecords.h and FS_SEG_*)
//         6  u32  0
//         10 u8   extended type (a field type code)
//         11 u8   null value (with SEG_NULLVALUE)
//         12 u16  0
//         14 u8   key number (with TD_FILE_KEYNUMS; the engine reads a key's first segment)
//         15 u8   0
//
// A key's segments follow each other; every segment but a key's last one
// carries FS_SEG_SEGMENTED, which is how the engine finds where a key ends.

#include "schemaRecords.h"

#include <cstddef>
#include <cstdint>

namespace zelk
{
namespace db
{
namespace protocol
{
namespace vrel
{

// Segment flags that only the engine reads.
const unsigned short FS_SEG_BINARY = 0x4;       // without FS_SEG_EXTTYPE: unsigned binary, else text
const unsigned short FS_SEG_SEGMENTED = 0x10;   // another segment of the same key follows
const unsigned short FS_SEG_EXTTYPE = 0x100;    // the extended type byte gives the type

const int FILESPEC_HEADER_SIZE = 16;
const int FILESPEC_SEGMENT_SIZE = 16;
// The most key segments of one file (all keys together) and the most keys.
const int FILESPEC_MAX_SEGMENTS = 119;
const int FILESPEC_MAX_KEYS = 119;

#pragma pack(push, 1)

struct fileSpecSegment
{
    uint16_t position;   // counted from 1
    uint16_t length;
    uint16_t flags;
    uint32_t reserved1;  // the statistics answer leaves it 0
    uint8_t extType;
    uint8_t nullValue;
    uint16_t reserved2;
    uint8_t manualKeyNum;
    uint8_t reserved3;
};

struct fileSpec
{
    uint16_t recordLen;
    uint16_t pageSize;
    uint16_t keyCount;
    uint32_t recordCount; // 0 in a specification; the count in a statistics answer
    uint16_t fileFlags;
    uint16_t reserved;
    uint16_t preAlloc;

    fileSpecSegment* segments() { return (fileSpecSegment*)((char*)this + FILESPEC_HEADER_SIZE); }
    const fileSpecSegment* segments() const
    {
        return (const fileSpecSegment*)((const char*)this + FILESPEC_HEADER_SIZE);
    }
};

#pragma pack(pop)

static_assert(sizeof(fileSpecSegment) == FILESPEC_SEGMENT_SIZE);
static_assert(offsetof(fileSpecSegment, flags) == 4);
static_assert(offsetof(fileSpecSegment, extType) == 10);
static_assert(offsetof(fileSpecSegment, nullValue) == 11);
static_assert(offsetof(fileSpecSegment, manualKeyNum) == 14);
static_assert(sizeof(fileSpec) == FILESPEC_HEADER_SIZE);
static_assert(offsetof(fileSpec, recordCount) == 6);
static_assert(offsetof(fileSpec, fileFlags) == 10);
static_assert(offsetof(fileSpec, preAlloc) == 14);

// The bytes of a specification with segCount segments.
inline unsigned int fileSpecLength(unsigned int segCount)
{
    return FILESPEC_HEADER_SIZE + FILESPEC_SEGMENT_SIZE * segCount;
}

// Fills buf (size bytes, zeroed first) with the specification of a table
// definition whose layout is computed: record length fixedRecordLen, and per
// key segment the field's position + 1, its length, the segment's flags,
// the field's type (AutoIncrement in a key of several segments as Integer),
// the field's null value when the segment has SEG_NULLVALUE, and the key's
// manualKeyNum when the file flags have TD_FILE_KEYNUMS. FS_SEG_SEGMENTED is
// set on every segment but a key's last, as the key's segment count says.
// Returns the specification's length, or 0 when it does not fit into size
// bytes or a segment names a field the definition does not have.
unsigned int makeFileSpec(const tabledef& td, void* buf, unsigned int size);

} // namespace vrel
} // namespace protocol
} // namespace db
} // namespace zelk
