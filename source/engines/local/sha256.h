#pragma once
// SHA-256 (FIPS 180-4), for the salted hashes of owner names: a file keeps
// no owner name in the clear.

#include <cstddef>
#include <cstdint>

namespace zelk::db::localEngine
{

const size_t SHA256_SIZE = 32;

class sha256
{
    uint32_t m_state[8];
    uint64_t m_bytes;
    unsigned char m_block[64];
    size_t m_fill;

    void compress(const unsigned char* block);

public:
    sha256();
    void update(const void* data, size_t len);
    void final(unsigned char out[SHA256_SIZE]);
};

} // namespace zelk::db::localEngine
