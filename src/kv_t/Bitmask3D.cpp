/*
 * Packs one bit per cell of a box into 64-bit words. Alloc sets the box and swaps in cleared
 * words; Test and Set then turn a cell into a bit number through BitIndex. Its -1 outside the box
 * keeps them off the words, so an empty box reads false and ignores sets without having any words.
 */
#include "kv_t/Bitmask3D.h"

#include "kv_t/PrintStream.h"

#include <cstdlib>

Bitmask3D::~Bitmask3D()
{
    std::free(m_bits);
}

int Bitmask3D::Alloc(int32_t minX, int32_t minY, int32_t minZ, int32_t sizeX, int32_t sizeY, int32_t sizeZ)
{
    // A negative size is refused like an oversized box; the product of the
    // three sizes is checked for overflow rather than left to wrap.
    uint64_t bitCount = 0;
    const bool negative = sizeX < 0 || sizeY < 0 || sizeZ < 0;
    // A product of two 32-bit factors fits 64 bits, so only the multiplication by sizeZ needs the
    // check.
    const bool overflow = __builtin_mul_overflow(uint64_t(uint32_t(sizeX)) * uint64_t(uint32_t(sizeY)),
                                                 uint64_t(uint32_t(sizeZ)), &bitCount);
    if (negative || overflow || bitCount > kMaxBits)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: Bitmask3D::Alloc: segment mask too large - seems like the populated scene is humonguous?\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    // Rounds up to whole words: 65 bits take 2, an empty box none.
    const uint64_t wordCount = (bitCount + 63) / 64;
    // calloc: a fresh zeroed mapping for large masks, touched only where set.
    auto* bits = wordCount ? static_cast<uint64_t*>(std::calloc(wordCount, sizeof(uint64_t))) : nullptr;
    if (wordCount && !bits)
        return -1;
    // Freed only once the new words exist, so a failed call keeps the old mask.
    std::free(m_bits);
    m_bits = bits;
    const int32_t min[3] = {minX, minY, minZ};
    const int32_t size[3] = {sizeX, sizeY, sizeZ};
    for (int axis = 0; axis < 3; ++axis)
    {
        m_min[axis] = min[axis];
        m_end[axis] = int32_t(uint32_t(min[axis]) + uint32_t(size[axis]));
    }
    return 0;
}

int64_t Bitmask3D::BitIndex(int32_t x, int32_t y, int32_t z) const
{
    if (x < m_min[0] || y < m_min[1] || z < m_min[2] || x >= m_end[0] || y >= m_end[1] || z >= m_end[2])
        return -1;
    const int64_t sx = int64_t(m_end[0]) - m_min[0];
    const int64_t sy = int64_t(m_end[1]) - m_min[1];
    // In a 4 x 3 x 2 box at the origin, (1, 2, 1) is bit 4 * (3 * 1 + 2) + 1 = 21.
    return sx * (sy * (int64_t(z) - m_min[2]) + (int64_t(y) - m_min[1])) + (int64_t(x) - m_min[0]);
}

bool Bitmask3D::Test(int32_t x, int32_t y, int32_t z) const
{
    const int64_t bit = BitIndex(x, y, z);
    return bit >= 0 && (m_bits[bit / 64] >> (bit % 64)) & 1;
}

void Bitmask3D::Set(int32_t x, int32_t y, int32_t z)
{
    const int64_t bit = BitIndex(x, y, z);
    if (bit >= 0)
        m_bits[bit / 64] |= uint64_t(1) << (bit % 64);
}
