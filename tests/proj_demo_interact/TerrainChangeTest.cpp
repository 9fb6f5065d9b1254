// The terrain-change update: the union of a region's non-empty boxes.

#include "proj_demo_interact/TerrainChange.h"

#include <gtest/gtest.h>

#include <tuple>

namespace
{
TEST(TerrainChangeTest, TheRegionsNonEmptyBoxesAreJoined)
{
    TerrainChangeRegion region;
    EXPECT_EQ(region.objectIndex, -1);
    EXPECT_EQ(region.flag, 1);
    EXPECT_FALSE(DemoTerrainChangeUpdate(region, nullptr, 0).IsValid(true)) << "every box empty";
    // Boxes 0 and 2 stay empty, so the union has to skip them. In x it runs from min(3, -20) = -20
    // to max(9, -10) = 9, which also covers the gap between the two boxes.
    region.boxes[1] = {3, 5, 7, 9, 17, 18};
    region.boxes[3] = {-20, 0, 0, -10, 1, 1};
    const AABB3i box = DemoTerrainChangeUpdate(region, nullptr, 0);
    const AABB3i expected{-20, 0, 0, 9, 17, 18};
    EXPECT_EQ(std::tie(box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ),
              std::tie(expected.minX, expected.minY, expected.minZ, expected.maxX, expected.maxY, expected.maxZ));
}
} // namespace
