// What a grouping sees of a record set: its fields and rows, and the few
// changes a grouping makes to them. Kept out of recordset.cpp: there it
// changes how the compiler inlines the set's filtering, which then runs
// slower.

#include "groupQuery.h"
#include "memoryRecord.h"
#include "recordset.h"
#include "recordsetImple.h"

#include <algorithm>

namespace zelk::db::protocol::vrel::client
{

namespace
{

class groupedRecordset final : public groupedSet
{
    recordsetImple& m_rs;

public:
    explicit groupedRecordset(recordsetImple& rs) : m_rs(rs) {}

    fielddefs& fields() override { return *m_rs.m_fds; }
    const std::vector<fieldsBase*>& rows() const override { return m_rs.m_recordset; }

    void defineField(const _TCHAR* name, int type, short len, unsigned char decimals) override
    {
        const fielddef fd = m_rs.fieldOf(name, type, len, decimals);
        m_rs.m_fds->push_back(&fd);
    }

    std::vector<unsigned char*> attachFields(int from, int mostBlocks) override
    {
        m_rs.attachFieldBlocks(from, mostBlocks);
        // The blocks of the fields are the last ones, one each, in order.
        const int count = m_rs.m_fds->size();
        std::vector<unsigned char*> blocks;
        for (int i = from; i < count; ++i)
            blocks.push_back(m_rs.m_memblock[m_rs.m_memblock.size() - (size_t)(count - i)]->ptr);
        return blocks;
    }

    int keepRows(const std::vector<fieldsBase*>& firsts, const std::vector<int>& order) override
    {
        // The old list keeps every row until the kept ones have their
        // reference; the others go with it.
        std::vector<fieldsBase*> kept;
        kept.reserve(order.size());
        kept.swap(m_rs.m_recordset);
        int mostBlocks = -1;
        // The rows lie anywhere: the next ones are fetched meanwhile.
        const size_t ahead = 8;
        for (size_t place = 0; place < order.size(); ++place)
        {
            if (place + ahead < order.size()) __builtin_prefetch(firsts[(size_t)order[place + ahead]]);
            memoryRecord* row = static_cast<memoryRecord*>(firsts[(size_t)order[place]]);
            row->addref();
            mostBlocks = std::max(mostBlocks, row->memBlockSize());
            m_rs.m_recordset.push_back(row);
        }
        for (size_t i = kept.size(); i-- > 0;) kept[i]->release();
        return mostBlocks;
    }

    void removeField(int n) override { m_rs.removeField(n); }
};

} // namespace

recordset& recordset::groupBy(groupQuery& q)
{
    if (size())
    {
        groupedRecordset set(*m_imple);
        q.grouping(set);
    }
    return *this;
}

} // namespace zelk::db::protocol::vrel::client
