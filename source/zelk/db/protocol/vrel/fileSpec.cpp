// The engine file specification of a table definition.

#include "fileSpec.h"

#include <cstring>

namespace zelk
{
namespace db
{
namespace protocol
{
namespace vrel
{

// Two passes run over the keys. The first only counts segments, so the length can be checked
// before anything is written; the second fills them through one pointer that runs on across all
// keys.
unsigned int makeFileSpec(const tabledef& td, void* buf, unsigned int size)
{
    unsigned int segCount = 0;
    const keydef* keys = td.keyDefs();
    for (int k = 0; k < td.keyCount; ++k)
        segCount += keys[k].segCount > MAX_KEY_SEGMENTS ? MAX_KEY_SEGMENTS : keys[k].segCount;
    const unsigned int len = fileSpecLength(segCount);
    // Three segments need 16 + 16 * 3 = 64 bytes, so a size of 63 gives 0 with buf untouched.
    if (!buf || len > size || segCount > (unsigned int)FILESPEC_MAX_SEGMENTS) return 0;
    memset(buf, 0, size);

    fileSpec* spec = (fileSpec*)buf;
    spec->recordLen = td.fixedRecordLen;
    spec->pageSize = td.pageSize;
    spec->keyCount = td.keyCount;
    spec->fileFlags = td.fileFlags;
    spec->preAlloc = td.preAlloc;

    fileSpecSegment* seg = spec->segments();
    const fielddef* fields = td.fieldDefs();
    for (int k = 0; k < td.keyCount; ++k)
    {
        const keydef& kd = keys[k];
        // This must stay the same limit as in the counting pass, or seg would run past the length
        // that was checked.
        const int n = kd.segCount > MAX_KEY_SEGMENTS ? MAX_KEY_SEGMENTS : kd.segCount;
        for (int s = 0; s < n; ++s, ++seg)
        {
            const keySegment& ks = kd.segments[s];
            // Here buf is already zeroed and partly filled, so after a 0 its content is not a
            // usable specification.
            if (ks.fieldNum >= td.fieldCount) return 0;
            const fielddef& fd = fields[ks.fieldNum];
            seg->position = (uint16_t)(fd.pos + 1);
            seg->length = fd.len;
            // The key's segment count is the authority on where it ends.
            seg->flags = (uint16_t)(s + 1 < n ? (ks.flags | FS_SEG_SEGMENTED)
                                              : (ks.flags & ~FS_SEG_SEGMENTED));
            seg->extType = (fd.type == ft_autoinc && n > 1) ? (uint8_t)ft_integer : fd.type;
            seg->nullValue = (ks.flags & SEG_NULLVALUE) ? fd.nullValue : 0;
            if (td.fileFlags & TD_FILE_KEYNUMS) seg->manualKeyNum = kd.manualKeyNum;
        }
    }
    return len;
}

} // namespace vrel
} // namespace protocol
} // namespace db
} // namespace zelk
