/*
 * Keeps an ordered vector of field definition copies beside a hash index that maps a name to its
 * position. Fields are added one at a time through push_back, which copies the definition,
 * normalises its name, applies an alias and then indexes the result; the bulk loaders go the same
 * way. Index values are positions in the vector, so removing a field also renumbers the index.
 * Record offsets are a separate step: calcFieldPos lays out a run of fields after they are added.
 * The base class owns the converter, the text buffer and the blob buffers on behalf of the field
 * views.
 */
#include "fielddefs.h"
#include <zelk/db/protocol/vrel/hotPath.h>

#include "filter.h"
#include "nsdatabase.h"
#include "table.h"

#include <zelk/db/protocol/vrel/charsets.h>

#include <zelk/db/protocol/vrel/schemaText.h>
#include <zelk/rtl/codePage.h>
#include <zelk/rtl/platform.h>

#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zelk::db::protocol::vrel::client
{

/* ----- fieldShare ----------------------------------------------------------- */

struct fieldShareImple
{
    stringConverter cv;
    rtl::stringBuffer strBufs;
    std::vector<std::shared_ptr<char>> blobs;
    blobSlots handles;

    fieldShareImple()
        : cv(nsdatabase::execCodePage(), nsdatabase::execCodePage()), strBufs(4096)
    {
    }
};

// The initialiser of m_cv reads m_imple, so m_imple must stay declared before m_cv in the class;
// members are initialised in declaration order.
fieldShare::fieldShare()
    : m_imple(new fieldShareImple), m_cv(&m_imple->cv), m_options(OPT_MYDATETIME_VALUE_BY_BTRV)
{
}

fieldShare::~fieldShare() { delete m_imple; }

VREL_HOT rtl::stringBuffer* fieldShare::strBufs() const { return &m_imple->strBufs; }

void fieldShare::blobPushBack(char* p)
{
    // The array deleter is given explicitly because a plain shared_ptr<char> would free memory
    // from new[] with the non-array delete.
    m_imple->blobs.push_back(std::shared_ptr<char>(p, std::default_delete<char[]>()));
}

void fieldShare::blobClear() { m_imple->blobs.clear(); }

void fieldShare::blobResize(unsigned int n) { m_imple->blobs.resize(n); }

unsigned int fieldShare::blobBufferCount() const { return (unsigned int)m_imple->blobs.size(); }

blobSlots& fieldShare::blobHandles() const { return m_imple->handles; }

void fieldShare::setMyDateTimeValueByBtrv(bool v)
{
    m_options = (unsigned char)(v ? (m_options | OPT_MYDATETIME_VALUE_BY_BTRV)
                                  : (m_options & ~OPT_MYDATETIME_VALUE_BY_BTRV));
}

void fieldShare::setLogicalToString(bool v)
{
    m_options = (unsigned char)(v ? (m_options | OPT_LOGICAL_TO_STRING)
                                  : (m_options & ~OPT_LOGICAL_TO_STRING));
}

/* ----- fielddefs ----------------------------------------------------------- */

// Names are looked up by pointer without building a string.
struct nameHash
{
    // This typedef, together with std::equal_to<>, lets find take a string view. Without both of
    // them each lookup by pointer would have to build a _tstring key first.
    typedef void is_transparent;
    size_t operator()(std::basic_string_view<_TCHAR> s) const
    {
        return std::hash<std::basic_string_view<_TCHAR>>()(s);
    }
};

struct fielddefsImple
{
    std::unordered_map<_tstring, int, nameHash, std::equal_to<>> index;
    // Not owned. Copying a list copies this pointer, so a clone uses the same alias map, which
    // must outlive both lists.
    const fdNmaeAlias* aliases = nullptr;
    int nullableCount = 0;
};

fielddefs::fielddefs() : m_imple(new fielddefsImple) {}

// The base is default-constructed, so a clone starts with its own converter, empty blob buffers
// and default options; it takes over just the fields, the name index, the alias pointer and the
// nullable count.
fielddefs::fielddefs(const fielddefs& r)
    : fieldShare(), m_fields(r.m_fields), m_imple(new fielddefsImple(*r.m_imple))
{
}

fielddefs::~fielddefs() { delete m_imple; }

// The base part is left alone: the target keeps its own converter, buffers and option bits.
fielddefs& fielddefs::operator=(const fielddefs& r)
{
    if (this != &r)
    {
        m_fields = r.m_fields;
        *m_imple = *r.m_imple;
    }
    return *this;
}

fielddefs* fielddefs::create() { return new fielddefs(); }

void fielddefs::release() { delete this; }

fielddefs* fielddefs::clone() const { return new fielddefs(*this); }

int fielddefs::indexByName(const _tstring& name) const
{
    auto it = m_imple->index.find(name);
    return it == m_imple->index.end() ? -1 : it->second;
}

int fielddefs::indexByName(const _TCHAR* name) const
{
    if (!name) return -1;
    auto it = m_imple->index.find(std::basic_string_view<_TCHAR>(name));
    return it == m_imple->index.end() ? -1 : it->second;
}

const fielddef& fielddefs::operator[](const _tstring& name) const
{
    int i = indexByName(name);
    return i < 0 ? dummyFd() : m_fields[(size_t)i];
}

const fielddef& fielddefs::operator[](const _TCHAR* name) const
{
    int i = indexByName(name);
    return i < 0 ? dummyFd() : m_fields[(size_t)i];
}

// Assignment through operator[] replaces an existing entry, so with duplicate names the later
// field wins: after adding "id" at 0 and again at 5, a lookup of "id" gives 5.
void fielddefs::indexName(const fielddef& fd, int index)
{
    _TCHAR buf[rtl::THREAD_TEXT_BUFFER_SIZE];
    m_imple->index[_tstring(fd.name(buf))] = index;
}

void fielddefs::push_back(const fielddef* fd)
{
    m_fields.push_back(*fd);
    fielddef& copy = m_fields.back();
    // Normalise the stored name: cut on a character boundary of its code page.
    schemaText::fromWide(copy.schemaCodePage,
                         schemaText::toWide(copy.schemaCodePage, copy.nameText, FIELD_NAME_SIZE),
                         copy.nameText, FIELD_NAME_SIZE);
    // Tests the null byte count that came with the source definition, so a nullable field from a
    // layout without null bytes is not counted.
    if (copy.isNullable() && copy.nullByteCount) ++m_imple->nullableCount;
    copy.setChanged(false);
    // The alias has to be in place before indexing, because indexName takes the key from the
    // copy's current name.
    aliasing(&copy);
    indexName(copy, size() - 1);
}

// Index positions above n move down by one to follow the vector. With a=0, b=1, c=2, remove(1)
// erases b and turns c into 1. An index out of range is ignored.
void fielddefs::remove(int n)
{
    if (!checkIndex(n)) return;
    m_fields.erase(m_fields.begin() + n);
    for (auto it = m_imple->index.begin(); it != m_imple->index.end();)
    {
        if (it->second == n)
            it = m_imple->index.erase(it);
        else
        {
            if (it->second > n) --it->second;
            ++it;
        }
    }
}

void fielddefs::reserve(unsigned int n) { m_fields.reserve(n); }

void fielddefs::clear()
{
    m_fields.clear();
    m_imple->index.clear();
    m_imple->nullableCount = 0;
}

void fielddefs::addAllFields(const tabledef* td)
{
    // The name index keeps its entries: the appended names overwrite them.
    m_fields.clear();
    m_imple->nullableCount = 0;
    m_fields.reserve(td->fieldCount);
    const fielddef* fds = td->fieldDefs();
    unsigned int blobs = 0;
    for (int i = 0; i < td->fieldCount; ++i)
    {
        push_back(&fds[i]);
        m_fields.back().setPadCharDefaultSettings();
        if (fds[i].isBlob()) ++blobs;
    }
    // Leaves one blob buffer entry per blob field of the table; surplus entries are released.
    blobResize(blobs);
}

void fielddefs::addSelectedFields(const table* t)
{
    const tabledef* td = t->tableDef();
    if (!td) return;
    const int from = size();
    const fielddef* fds = td->fieldDefs();
    const filter* f = t->currentFilter().get();
    // A filter made by selectAll has an empty list of field numbers, so the whole-record case must
    // be caught here; the other branch would append nothing.
    if (!f || f->isWholeRecord())
    {
        reserve((unsigned int)(from + td->fieldCount));
        for (int i = 0; i < td->fieldCount; ++i) push_back(&fds[i]);
    }
    else
    {
        const std::vector<unsigned short>& nums = f->selectedFieldNums();
        reserve((unsigned int)(from + nums.size()));
        for (unsigned short num : nums) push_back(&fds[num]);
    }
    calcFieldPos(from, td->nullFieldCount != 0);
    // The converter belongs to the whole list, so when several tables are added the last call
    // decides the field code page.
    cv()->setFieldCodePage(mysql::codePage(td->charsetIdx));
}

void fielddefs::append(const fielddefs* r)
{
    reserve((unsigned int)(size() + r->size()));
    for (int i = 0; i < r->size(); ++i) push_back(&(*r)[i]);
}

// Offsets count data bytes from 0 at the first field and leave out the null bytes. Lengths 4, 10
// and 2 with the first and third nullable give positions 0, 4 and 14, null bits 0 and 1, and a
// null byte count of 1.
void fielddefs::calcFieldPos(int from, bool mysqlNull)
{
    if (from < 0 || from >= size()) return;
    unsigned int pos = 0;
    unsigned int nullBits = 0;
    for (int i = from; i < size(); ++i)
    {
        fielddef& fd = m_fields[(size_t)i];
        fd.pos = (uint16_t)pos;
        pos += fd.len;
        fd.nullBitNum = 0;
        fd.nullByteCount = 0;
        if (fd.isNullable())
        {
            // Without null bits in the image there is nowhere to record a null, so the copy stops
            // being nullable.
            if (mysqlNull)
                fd.nullBitNum = (uint8_t)nullBits++;
            else
                fd.setNullable(false);
        }
    }
    if (nullBits)
    {
        // Rounds up to whole bytes: 8 bits take 1 byte, 9 bits take 2. The count goes to
        // non-nullable fields as well, since their data also starts behind the null bytes, and it
        // is known only after the first pass.
        uint8_t bytes = (uint8_t)((nullBits + 7) / 8);
        for (int i = from; i < size(); ++i) m_fields[(size_t)i].nullByteCount = bytes;
    }
}

// Renames the field but leaves the index entry of its former name, so both names find it.
void fielddefs::addAliasName(int index, const _TCHAR* alias)
{
    if (!checkIndex(index) || !alias) return;
    m_fields[(size_t)index].setName(alias);
    m_imple->index[_tstring(alias)] = index;
}

void fielddefs::setAliases(const fdNmaeAlias* aliases) { m_imple->aliases = aliases; }

const fdNmaeAlias* fielddefs::aliases() const { return m_imple->aliases; }

void fielddefs::aliasing(fielddef* fd) const
{
    if (!m_imple->aliases) return;
    _TCHAR buf[rtl::THREAD_TEXT_BUFFER_SIZE];
    const _TCHAR* alias = m_imple->aliases->get(fd->name(buf));
    if (alias && alias[0]) fd->setName(alias);
}

void fielddefs::resetUpdateIndicator()
{
    for (fielddef& fd : m_fields) fd.setChanged(false);
}

// The last field ends the data, and the null bytes come on top: position 14, length 2 and 1 null
// byte make 17.
unsigned int fielddefs::totalFieldLen() const
{
    const fielddef& fd = m_fields.back();
    return fd.pos + fd.nullByteCount + fd.len;
}

bool fielddefs::mysqlnullEnable() const { return m_imple->nullableCount != 0; }

// Compares layout and type field by field in order. Names are not compared, so lists with
// different column names can match.
bool fielddefs::canUnion(const fielddefs& r) const
{
    if (size() != r.size()) return false;
    for (int i = 0; i < size(); ++i)
    {
        const fielddef& a = (*this)[i];
        const fielddef& b = r[i];
        if (a.pos != b.pos || a.len != b.len || a.type != b.type ||
            a.charsetIdx != b.charsetIdx || a.isNullable() != b.isNullable())
            return false;
    }
    return true;
}

// Built once on first use and shared by later failed lookups; the reference stays valid until the
// program ends.
const fielddef& fielddefs::dummyFd()
{
    static const fielddef fd = [] {
        fielddef d;
        d.setNameA("Invalid filed");
        d.type = ft_integer;
        d.len = 2;
        d.pos = 0;
        d.schemaCodePage = rtl::CP_UTF8;
        return d;
    }();
    return fd;
}

} // namespace zelk::db::protocol::vrel::client
