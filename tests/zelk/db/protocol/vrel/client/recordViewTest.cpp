/*
 * Reads and writes fields through record views and checks where the bytes land, how null bits and
 * invalid blocks are reported, and how a wrong index or name fails. One view sits on a table's
 * buffer; the other, defined here, spreads three fields over two memory blocks, and both take
 * their definitions from joinedDefs. The cases with a view keep it in an inner scope, so that it
 * is gone before the definitions, the table and the database are released. The last case stands
 * apart and follows reference counts shared by the items of an array.
 */
#include <boost/test/unit_test.hpp>

#include "engineScript.h"
#include "fieldRecord.h"

#include <zelk/db/protocol/vrel/client/fieldsBase.h>
#include <zelk/rtl/exception.h>

using namespace fieldtest;

namespace
{

// A record of two memory blocks, each with its own null bytes, as a joined
// record holds them: fields 0 and 1 in block 0, field 2 in block 1.
class twoBlockRecord : public fieldsBase
{
    std::vector<unsigned char> m_block[2];
    // Block of the field asked for last. It is mutable because nullPtr is const and still has to
    // record it.
    mutable int m_cache = 0;

public:
    explicit twoBlockRecord(fielddefs* fds) : fieldsBase(fds)
    {
        // Zeroed blocks mean no null bit set and a value of 0 in each field, which the check of
        // fieldUnchecked relies on.
        m_block[0].assign(16, 0);
        m_block[1].assign(16, 0);
    }
    void releaseMemory() override {}
    int memoryBlockIndex(int n) const override { return n < 2 ? 0 : 1; }
    int memoryBlockIndexCache() const override { return m_cache; }
    unsigned char* nullPtr(int n) const override
    {
        // Sets the cache before using it, so memoryBlockIndexCache answers for the field whose
        // pointer was fetched last.
        m_cache = memoryBlockIndex(n);
        return (unsigned char*)m_block[m_cache].data();
    }
    // Gives the start of the data behind the block's null bytes. The field's own position within
    // the block is not added here.
    unsigned char* ptr(int n) const override { return nullPtr(n) + (*m_fns)[n].nullByteCount; }
    void clear() override {}
};

// Two nullable integers, then a nullable integer laid out as its own block.
fielddefs* joinedDefs()
{
    // The caller owns the result and has to release it. The three definitions are locals, so the
    // list must hold copies of them.
    fielddefs* fds = fielddefs::create();
    fielddef a = def(ft_integer, 4, 0, 0, true), b = def(ft_integer, 4, 0, 0, true),
             c = def(ft_integer, 4, 0, 0, true);
    a.setNameA("a");
    b.setNameA("b");
    c.setNameA("c");
    fds->push_back(&a);
    fds->push_back(&b);
    // Lays out a and b as one block. The second call starts at index 2, which gives c positions
    // and null bytes of its own and leaves the first two as they are.
    fds->calcFieldPos(0, true);
    fds->push_back(&c);
    fds->calcFieldPos(2, true);
    return fds;
}

struct counted : refarymem
{
    // releaseMemory writes through this pointer, so an object needs a counter before its last
    // release.
    int* freed;
    explicit counted(int* f = nullptr) : freed(f) {}
    // Counts instead of freeing, which lets the objects live on the stack.
    void releaseMemory() override { ++*freed; }
};

int g_cleared = 0;
void clearBuffer(table*) { ++g_cleared; }

} // namespace

BOOST_AUTO_TEST_SUITE(record_views)

BOOST_AUTO_TEST_CASE(fields_of_a_table_buffer)
{
    clienttest::engines({"local"});
    clienttest::testDb* db = clienttest::testDb::make();
    clienttest::testTable* tb = new clienttest::testTable(db, 64);
    fielddefs* fds = joinedDefs();
    {
        fields rec(nullptr, tb, fds, clearBuffer);
        // The view follows the table's current data pointer.
        rec[0].setFV(11LL);
        rec[_T("b")].setFV(22LL);
        // Byte 0 holds the null bits, so the first integer fills bytes 1 to 4 and the second bytes
        // 5 to 8.
        BOOST_TEST(loadLE(tb->bytes() + 1, 4) == 11u);
        BOOST_TEST(loadLE(tb->bytes() + 5, 4) == 22u);
        rec[1].setNull(true);
        // Field 1 owns the second bit: 1 << 1 is 2.
        BOOST_TEST(tb->bytes()[0] == 2);
        BOOST_TEST(rec[_tstring(_T("b"))].isNull());
        // The view hands the clearing to the function given at construction, here the counter.
        rec.clear();
        BOOST_TEST(g_cleared == 1);
        BOOST_TEST(rec.tablePtr() == nullptr);

        // Reset so that the -14 read after the failure must come from this access.
        tb->setStat(0);
        try
        {
            (void)rec[(short)fds->size()];
            BOOST_FAIL("no exception");
        }
        catch (const zelk::rtl::exception& e)
        {
            BOOST_TEST(zelk::rtl::exceptionCode(e) == -14);
            // rfind with position 0 can match at the start alone, so this tests for a prefix.
            BOOST_TEST(U8(zelk::rtl::exceptionMessage(e)).rfind("[field access]", 0) == 0u);
        }
        // With a table behind the view, the error is left in the table's status besides being
        // thrown.
        BOOST_TEST(tb->stat() == -14);
        tb->setStat(0);
        try
        {
            (void)rec[_T("nothing")];
            BOOST_FAIL("no exception");
        }
        catch (const zelk::rtl::exception& e)
        {
            BOOST_TEST(zelk::rtl::exceptionCode(e) == -14);
        }
        BOOST_TEST(tb->stat() == -14);
    }
    fds->release();
    tb->release();
    db->release();
}

BOOST_AUTO_TEST_CASE(an_invalid_block_reads_null)
{
    fielddefs* fds = joinedDefs();
    {
        twoBlockRecord rec(fds);
        rec[2].setFV(5LL);
        rec[0].setFV(7LL);
        // Bit 0 marks the whole record and bit k + 1 marks block k, so 1 << 2 leaves block 0 and
        // the record itself valid.
        rec.setInvalidFlags(1u << 2); // block 1
        BOOST_TEST(!rec.isInvalidRecord());
        BOOST_TEST(!rec[0].isNull());
        BOOST_TEST(rec[0].getFV64() == 7);
        BOOST_TEST(rec[2].isNull());
        // The invalid mark outranks the field's own null bit, so clearing that bit has no visible
        // effect.
        rec[2].setNull(false);
        BOOST_TEST(rec[2].isNull());
        // The mark hides the value without touching its bytes, so the 5 written earlier is back.
        rec.setInvalidFlags(0);
        BOOST_TEST(!rec[2].isNull());
        BOOST_TEST(rec[2].getFV64() == 5);
        rec.setInvalidFlags(1);
        BOOST_TEST(rec.isInvalidRecord());
    }
    fds->release();
}

BOOST_AUTO_TEST_CASE(field_access_errors_without_a_table)
{
    fielddefs* fds = joinedDefs();
    {
        twoBlockRecord rec(fds);
        // A name that is not found goes on as index -1, so it fails with the same text as a wrong
        // index.
        const struct
        {
            std::function<void()> access;
            const char* begins;
        } cases[] = {
            {[&] { (void)rec[3]; }, "field access index 3"},
            {[&] { (void)rec[-1]; }, "field access index -1"},
            {[&] { (void)rec[_T("nothing")]; }, "field access index -1"},
        };
        for (const auto& c : cases)
        {
            BOOST_TEST_CONTEXT(c.begins)
            {
                try
                {
                    c.access();
                    BOOST_FAIL("no exception");
                }
                catch (const zelk::rtl::exception& e)
                {
                    BOOST_TEST(zelk::rtl::exceptionCode(e) == -14);
                    BOOST_TEST(U8(zelk::rtl::exceptionMessage(e)).rfind(c.begins, 0) == 0u);
                }
            }
        }
        BOOST_TEST(rec.fieldUnchecked(1).getFV64() == 0);
    }
    fds->release();
}

BOOST_AUTO_TEST_CASE(shared_reference_counts)
{
    int freed = 0;
    counted items[3] = {counted(&freed), counted(&freed), counted(&freed)};
    items[0].setAllocKind(refarymem::ALLOC_ARRAY);
    // Items 1 and 2 pass their counting to the parent, so both addrefs add up there and each item
    // reports the same 2.
    items[1].setParent(&items[0]);
    items[2].setParent(&items[0]);
    items[1].addref();
    items[2].addref();
    BOOST_TEST(items[0].refCount() == 2);
    BOOST_TEST(items[2].refCount() == 2);
    items[1].release();
    BOOST_TEST(freed == 0);
    // The shared count falls from 1 to 0 here, and the array is freed once, not once per item.
    items[2].release();
    BOOST_TEST(freed == 1);

    // Not counted: addref adds nothing, release only subtracts.
    counted plain(&freed);
    plain.addref();
    BOOST_TEST(plain.refCount() == 0);
    plain.release();
    BOOST_TEST(plain.refCount() == -1);
    BOOST_TEST(freed == 1);
}

BOOST_AUTO_TEST_SUITE_END()
