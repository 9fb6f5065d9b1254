/*
 * Computes a running CRC-32 in a caller-owned state, eight bytes per step through tables built at
 * compile time and then byte by byte for the tail.
 */
#include "kv_t/Crc32.h"

#include <array>
#include <cstring>

namespace
{
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

// Slicing-by-8: table 0 is the standard byte table; table k advances a byte
// that lies k positions further back.
constexpr CrcTables MakeTables()
{
    CrcTables tables{};
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        tables[0][i] = crc;
    }
    // A separate pass, because the lookup into table 0 can hit any of its 256 entries.
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k)
            tables[k][i] = (tables[k - 1][i] >> 8) ^ tables[0][tables[k - 1][i] & 0xff];
    return tables;
}

constexpr CrcTables kTables = MakeTables();
} // namespace

uint32_t* kvCrc32Init(uint32_t* state)
{
    *state = 0;
    return state;
}

void kvCrc32Update(uint32_t* state, const void* bytes, uint64_t length)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    // Complementing again recovers the raw register, all ones for state 0; a zero length therefore
    // leaves the state unchanged.
    uint32_t crc = ~*state;
    for (; length >= 8; length -= 8, p += 8)
    {
        // Assembled by shifts, so neither host byte order nor the alignment of p matters. p[0] has
        // seven bytes after it, hence table 7.
        const uint32_t low = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
        crc = kTables[7][low & 0xff] ^ kTables[6][(low >> 8) & 0xff] ^ kTables[5][(low >> 16) & 0xff] ^
              kTables[4][low >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
    }
    for (; length > 0; --length, ++p)
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p) & 0xff];
    *state = ~crc;
}

void kvStoreBigEndian32(const uint32_t* value, uint8_t* out)
{
    // 0xCBF43926 is stored as CB F4 39 26 on any host.
    out[0] = uint8_t(*value >> 24);
    out[1] = uint8_t(*value >> 16);
    out[2] = uint8_t(*value >> 8);
    out[3] = uint8_t(*value);
}
