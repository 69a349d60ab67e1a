#pragma once
// Blob data behind record images.
//
// A blob field (types 50, 51, 60, 61) of len L takes L bytes in a record
// image: L - 8 bytes of little-endian data length, then a 4-byte slot, then
// 4 bytes nobody reads. The slot holds a 32-bit handle that names the data
// (0: no data); the data itself never lies in the image.
//
// Who owns the data:
//   - single reads of a table: the engine's blob answer (blobHeader memory),
//     valid until the next call on that table; the table's field definitions
//     hold the handles and clear them before each read;
//   - reads into a record set: the record set's blob blocks, copied there by
//     fielddef::setBlobFieldPointer; the handles live with the record set;
//   - text a field view converted for a write: the blob buffers of the field
//     definitions (fieldShare::blobPushBack);
//   - binary values the application writes: the application's own buffer,
//     which must outlive the write.
// The handle table never owns data. Every handle belongs to one blobSlots
// object, and dies with it (or with its clear): an owner keeps its blobSlots
// exactly as long as the data those handles name. A stale handle (of a
// cleared or destroyed blobSlots) resolves to null, never to other data.
//
// Handles are process-wide so that any holder of an image can read its blobs
// without knowing the owner. Issuing and freeing is thread-safe; one blobSlots
// object belongs to one thread at a time, like the records it serves.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zelk::db::protocol::vrel
{

typedef uint32_t blobHandle;

// The data a handle names, or null for 0 and for stale handles.
const unsigned char* resolveBlobHandle(blobHandle h);
// The same for a handle of the client library's table, from a module that
// links a copy of its own (an engine): the client's resolver when the
// client is in the process, else this copy's.
const unsigned char* resolveClientBlobHandle(blobHandle h);

// The handle slot of a blob field's bytes.
inline blobHandle readBlobHandle(const unsigned char* slot)
{
    blobHandle h;
    memcpy(&h, slot, sizeof(h));
    return h;
}
inline void writeBlobHandle(unsigned char* slot, blobHandle h) { memcpy(slot, &h, sizeof(h)); }

// A set of handles with one owner.
class blobSlots
{
    std::vector<blobHandle> m_live;
    std::vector<blobHandle> m_spare; // cleared handles kept for reuse (already invalid)

public:
    blobSlots() = default;
    ~blobSlots();
    blobSlots(const blobSlots&) = delete;
    blobSlots& operator=(const blobSlots&) = delete;

    // A new handle naming data; null data gives 0. Throws std::bad_alloc when
    // the process has run out of handles.
    blobHandle add(const void* data);
    // Invalidates every handle of this set.
    void clear();
    // The handles of r become this set's (r keeps none): the data they name
    // has passed to this set's owner.
    void takeFrom(blobSlots& r);
    size_t size() const { return m_live.size(); }
};

#pragma pack(push, 1)

// One entry of a blob answer: the data follows the 6 bytes of the entry and
// 2 further bytes follow the data.
struct blobEntry
{
    uint32_t length;
    uint16_t fieldNum; // the field's index in the table's field definitions
    const unsigned char* data() const { return (const unsigned char*)this + 6; }
    const blobEntry* next() const { return (const blobEntry*)((const char*)this + length + 8); }
};

// The blob answer of a read: a header followed by rows of entries, one
// entry per blob field of a record. The reader advances the current row and
// entry. The current entry is kept as an offset from the header's start, so
// that the answer holds no pointer.
struct blobHeader
{
    uint32_t totalLength;   // all blob data of the answer
    uint16_t reserved;
    uint16_t fieldCount;    // entries per row
    uint16_t curRow;
    uint32_t curEntryOffset;

    const blobEntry* curEntry() const
    {
        return (const blobEntry*)((const char*)this + curEntryOffset);
    }
    void setCurEntry(const blobEntry* e)
    {
        curEntryOffset = (uint32_t)((const char*)e - (const char*)this);
    }
};

#pragma pack(pop)

// Building a blob answer: the header, then entries in the order of the
// rows; finishBlobAnswer sets the entries per row and the current entry at
// the first. Each entry adds its length to the header's total.
void startBlobAnswer(std::vector<unsigned char>& answer);
void addBlobEntry(std::vector<unsigned char>& answer, uint16_t fieldNum, const void* data, uint32_t len);
void finishBlobAnswer(std::vector<unsigned char>& answer, uint16_t entriesPerRow);

#pragma pack(push, 1)

// One blob handed to the engine ahead of an insert or update (the data of
// operation 92). The handle names the application's data, which stays
// valid until the write is made or the engine is told to forget its items:
// operation 92 with no data forgets them, with key number 131 (and no data)
// it closes the items of one record.
struct blob
{
    uint32_t dataLength;
    uint16_t fieldNum;      // the field's index in the table's field definitions
    blobHandle data;
};

#pragma pack(pop)

// Key number of operation 92 that closes the items of one record.
const char BLOB_END_OF_ROW = (char)131;

static_assert(sizeof(blobEntry) == 6);
static_assert(sizeof(blobHeader) == 14);
static_assert(sizeof(blob) == 10);
static_assert(offsetof(blob, fieldNum) == 4 && offsetof(blob, data) == 6);

} // namespace zelk::db::protocol::vrel
