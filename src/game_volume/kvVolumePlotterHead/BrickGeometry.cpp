/*
 * Derives BT sizes from the value width code, with each function building on KvBrickExtent so that
 * its range check covers them all.
 */
#include "game_volume/kvVolumePlotterHead/BrickGeometry.h"

#include <stdexcept>
#include <string>
#include <utility>

KvVec3i KvBrickExtent(uint32_t k)
{
    if (k > 9)
        throw std::invalid_argument("KvBrickExtent: value width code " + std::to_string(k) + " is above 9");
    return {8 >> (k / 3), 8 >> ((k + 1) / 3), 8 >> ((k + 2) / 3)};
}

KvVec3i KvBricksPerCube(uint32_t k)
{
    const KvVec3i e = KvBrickExtent(k);
    return {8 / e.x, 8 / e.y, 8 / e.z};
}

AABB3i KvBrickVoxelBox(uint32_t k, const KvVec3i& cell, bool exchangeYZ)
{
    KvVec3i e = KvBrickExtent(k);
    // Only codes 1, 4 and 7 have unequal y and z extents: code 4 gives 4 x 4 x 2, exchanged 4 x 2
    // x 4.
    const bool exchanged = exchangeYZ && (k == 1 || k == 4 || k == 7);
    if (exchanged)
        std::swap(e.y, e.z);
    return {cell.x * e.x, cell.y * e.y, cell.z * e.z, (cell.x + 1) * e.x, (cell.y + 1) * e.y, (cell.z + 1) * e.z};
}
