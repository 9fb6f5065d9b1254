// BT extents and BTs per 8-voxel cube by value width, and the y/z exchange
// of the 2-, 16- and 128-bit layers.

#include "game_volume/kvVolumePlotterHead/BrickGeometry.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{
TEST(BrickGeometryTest, ExtentsAndBricksPerCubeByWidth)
{
    const KvVec3i extents[10] = {{8, 8, 8}, {8, 8, 4}, {8, 4, 4}, {4, 4, 4}, {4, 4, 2},
                                 {4, 2, 2}, {2, 2, 2}, {2, 2, 1}, {2, 1, 1}, {1, 1, 1}};
    const KvVec3i perCube[10] = {{1, 1, 1}, {1, 1, 2}, {1, 2, 2}, {2, 2, 2}, {2, 2, 4},
                                 {2, 4, 4}, {4, 4, 4}, {4, 4, 8}, {4, 8, 8}, {8, 8, 8}};
    for (uint32_t k = 0; k < 10; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(KvBrickExtent(k), extents[k]);
        EXPECT_EQ(KvBricksPerCube(k), perCube[k]);
        // Every BT holds 512 bits.
        EXPECT_EQ(extents[k].x * extents[k].y * extents[k].z << k, 512);
    }
    EXPECT_THROW(KvBrickExtent(10), std::invalid_argument);
}

TEST(BrickGeometryTest, VoxelBoxOfABrickWithAndWithoutTheExchange)
{
    const AABB3i own = KvBrickVoxelBox(1, {1, 1, 1}, false);
    EXPECT_EQ((KvVec3i{own.minX, own.minY, own.minZ}), (KvVec3i{8, 8, 4}));
    EXPECT_EQ((KvVec3i{own.maxX, own.maxY, own.maxZ}), (KvVec3i{16, 16, 8}));
    const AABB3i exchanged = KvBrickVoxelBox(1, {1, 1, 1}, true);
    EXPECT_EQ((KvVec3i{exchanged.minX, exchanged.minY, exchanged.minZ}), (KvVec3i{8, 4, 8}));
    EXPECT_EQ((KvVec3i{exchanged.maxX, exchanged.maxY, exchanged.maxZ}), (KvVec3i{16, 8, 16}));
    // Widths that keep their axes ignore the request.
    const AABB3i colour = KvBrickVoxelBox(5, {1, 1, 1}, true);
    EXPECT_EQ((KvVec3i{colour.minX, colour.minY, colour.minZ}), (KvVec3i{4, 2, 2}));
}
} // namespace
