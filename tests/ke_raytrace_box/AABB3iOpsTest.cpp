// The integer box helpers: growing and aligning on ordinary and negative
// corners, and saturation at the int32 extremes instead of wrapping.

#include "ke_raytrace_box/AABB3iOps.h"

#include <gtest/gtest.h>

#include <climits>

namespace
{
// Compares corner by corner, so a failure names the coordinate that is off.
void ExpectBox(const AABB3i& b, const AABB3i& want)
{
    EXPECT_EQ(b.minX, want.minX);
    EXPECT_EQ(b.minY, want.minY);
    EXPECT_EQ(b.minZ, want.minZ);
    EXPECT_EQ(b.maxX, want.maxX);
    EXPECT_EQ(b.maxY, want.maxY);
    EXPECT_EQ(b.maxZ, want.maxZ);
}

TEST(AABB3iOpsTest, AlignToStep)
{
    struct Case
    {
        AABB3i box;
        int32_t step;
        AABB3i want;
    };
    // The minimum rounds down and the maximum up, also below zero: at step 16 a box from -1 to -1
    // becomes -16 to 0. In the last row the minimum drops to INT_MAX - 7, a multiple of 8, while
    // the maximum would need 2^31 and stops at INT_MAX.
    const Case cases[] = {
        {{3, -3, 8, 9, 15, 16}, 8, {0, -8, 8, 16, 16, 16}},
        // Already on the grid: unchanged.
        {{-16, 0, 32, 8, 24, 40}, 8, {-16, 0, 32, 8, 24, 40}},
        {{-1, -9, -17, -1, -9, -17}, 16, {-16, -16, -32, 0, 0, -16}},
        {{5, 6, 7, 8, 9, 10}, 1, {5, 6, 7, 8, 9, 10}},
        // The whole space stays the whole space.
        {{INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX}, 1 << 20,
         {INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX}},
        {{INT_MAX - 3, 0, 0, INT_MAX - 2, 1, 1}, 8, {INT_MAX - 7, 0, 0, INT_MAX, 8, 8}},
    };
    for (const Case& c : cases)
    {
        AABB3i b = c.box;
        AABB3iAlignToStep(b, c.step);
        // Failures are reported from inside ExpectBox, so the trace is what tells which case they
        // belong to.
        SCOPED_TRACE(testing::Message() << "step " << c.step << " min x " << c.box.minX);
        ExpectBox(b, c.want);
    }
}

TEST(AABB3iOpsTest, GrownAndScaledSaturate)
{
    ExpectBox(AABB3iGrown({0, 0, 0, 8, 8, 8}, 4), {-4, -4, -4, 12, 12, 12});
    // A negative amount shrinks the box from both sides.
    ExpectBox(AABB3iGrown({0, 0, 0, 8, 8, 8}, -2), {2, 2, 2, 6, 6, 6});
    ExpectBox(AABB3iGrown({INT_MIN + 1, 0, 0, INT_MAX - 1, 1, 1}, 8), {INT_MIN, -8, -8, INT_MAX, 9, 9});
    ExpectBox(AABB3iScaled({1, -2, 3, 4, 5, 6}, 2, 4, 8), {2, -8, 24, 8, 20, 48});
    // Each axis has its own factor. INT_MIN / 2 times 8 leaves the int32 range and stops at
    // INT_MIN.
    ExpectBox(AABB3iScaled({INT_MIN, 0, INT_MIN / 2, INT_MAX, 1, INT_MAX / 2}, 4, 4, 8),
              {INT_MIN, 0, INT_MIN, INT_MAX, 4, INT_MAX});
}
TEST(AABB3iOpsTest, ExtendByPointAndUnlessEmpty)
{
    // The empty box is inside out, so the first point added becomes both of its corners.
    AABB3i box{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    const AABB3i empty = box;
    AABB3iExtendUnlessEmpty(box, empty, true);
    EXPECT_EQ(box.minX, INT32_MAX);
    AABB3iExtendByPoint(box, {1, 2, 3});
    EXPECT_TRUE(box.minX == 1 && box.maxX == 1 && box.minZ == 3 && box.maxZ == 3);
    AABB3iExtendByPoint(box, {-1, 5, 0});
    EXPECT_EQ(box.minX, -1);
    EXPECT_EQ(box.maxY, 5);
    AABB3iExtendUnlessEmpty(box, {10, 10, 10, 20, 20, 20}, true);
    EXPECT_EQ(box.maxZ, 20);
    // Still the 0 of the second point, since the added box starts at 10.
    EXPECT_EQ(box.minZ, 0);
}
} // namespace
