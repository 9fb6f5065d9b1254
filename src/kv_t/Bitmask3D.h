#pragma once

// A dense bit per integer cell of an axis-aligned box. Cell (x, y, z) is bit
// sx * (sy * (z - minZ) + (y - minY)) + (x - minX): x runs fastest, then y,
// then z.

#include <cstdint>

class Bitmask3D
{
public:
    // At most 2^34 bits (2 GiB of words).
    static constexpr uint64_t kMaxBits = uint64_t(1) << 34;

    Bitmask3D() = default;
    ~Bitmask3D();
    Bitmask3D(const Bitmask3D&) = delete;
    Bitmask3D& operator=(const Bitmask3D&) = delete;

    // Re-sizes the mask to the box [min, min + size) with every bit clear.
    // A mask above kMaxBits (a negative size included) or one that cannot be
    // allocated returns -1 and leaves the mask as it was; never throws.
    int Alloc(int32_t minX, int32_t minY, int32_t minZ, int32_t sizeX, int32_t sizeY, int32_t sizeZ);

    // False outside the box.
    bool Test(int32_t x, int32_t y, int32_t z) const;
    // Nothing outside the box.
    void Set(int32_t x, int32_t y, int32_t z);

private:
    // Bit index of a cell, or -1 outside the box.
    int64_t BitIndex(int32_t x, int32_t y, int32_t z) const;

    int32_t m_min[3] = {0, 0, 0};
    int32_t m_end[3] = {0, 0, 0}; // exclusive
    uint64_t* m_bits = nullptr;
};
