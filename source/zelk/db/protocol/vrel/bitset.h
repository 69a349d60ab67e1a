#pragma once
// A set of 64 bits, the value form of Bit, Set and bit-test fields.

namespace zelk::db::protocol::vrel
{

class bitset
{
    unsigned long long m_value;

public:
    bitset() : m_value(0) {}
    explicit bitset(long long value) : m_value((unsigned long long)value) {}

    // Bits 0 to 63; other numbers read false and are not set.
    bool get(int bit) const { return bit >= 0 && bit < 64 && ((m_value >> bit) & 1u); }
    void set(int bit, bool on)
    {
        if (bit < 0 || bit >= 64) return;
        if (on)
            m_value |= 1ull << bit;
        else
            m_value &= ~(1ull << bit);
    }
    bool operator[](int bit) const { return get(bit); }

    long long internalValue() const { return (long long)m_value; }
    bool operator==(const bitset& r) const { return m_value == r.m_value; }
    bool operator!=(const bitset& r) const { return m_value != r.m_value; }
};

} // namespace zelk::db::protocol::vrel
