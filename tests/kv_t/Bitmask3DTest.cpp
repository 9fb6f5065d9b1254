/*
 * Checks a bit mask over a box of integer cells, given by its lowest corner and its size. Alloc
 * sets the box and clears the bits, Set and Test then take world coordinates, and cells outside
 * the box are ignored or read as false. The fixture captures the output stream, since a refused
 * Alloc must report an error and leave the earlier mask in use.
 */
#include "kv_t/Bitmask3D.h"

#include "OutputCapture.h"
#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class Bitmask3DTest : public ::testing::Test
{
protected:
    kvtest::KvOutCapture output{kvtest::KvOutCapture::kResetStream};
    Bitmask3D mask;
};

constexpr const char* kTooLarge =
    "Error: Bitmask3D::Alloc: segment mask too large - seems like the populated scene is humonguous?\n";

TEST_F(Bitmask3DTest, CellsMapToBitsXFastestThenYThenZ)
{
    ASSERT_EQ(mask.Alloc(-2, 0, 5, 4, 3, 2), 0);
    mask.Set(1, 2, 6); // bit 4 * (3 * 1 + 2) + 3 = 23
    EXPECT_TRUE(mask.Test(1, 2, 6));
    int setCells = 0;
    for (int z = 5; z < 7; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = -2; x < 2; ++x)
                setCells += mask.Test(x, y, z);
    EXPECT_EQ(setCells, 1);

    // Without a range check, x = 2 would fall on bit 4, which belongs to cell (-2, 1, 5).
    mask.Set(2, 0, 5);
    mask.Set(-3, 0, 5);
    mask.Set(0, 0, 7);
    EXPECT_FALSE(mask.Test(2, 0, 5)) << "the end is exclusive";
    EXPECT_FALSE(mask.Test(-3, 0, 5));
    EXPECT_FALSE(mask.Test(0, 0, 7));
    EXPECT_FALSE(mask.Test(0, -1, 5));
}

TEST_F(Bitmask3DTest, EveryCellOfABoxHasItsOwnBit)
{
    ASSERT_EQ(mask.Alloc(10, -20, 30, 9, 7, 5), 0);
    for (int z = 30; z < 35; ++z)
        for (int y = -20; y < -13; ++y)
            for (int x = 10; x < 19; ++x)
            {
                // Testing before setting catches two cells that share a bit: the second would
                // already read as true.
                ASSERT_FALSE(mask.Test(x, y, z)) << x << "," << y << "," << z;
                mask.Set(x, y, z);
                ASSERT_TRUE(mask.Test(x, y, z));
            }
}

TEST_F(Bitmask3DTest, ReallocClearsEveryBit)
{
    ASSERT_EQ(mask.Alloc(0, 0, 0, 64, 64, 64), 0);
    for (int i = 0; i < 64; ++i)
        mask.Set(i, i, i);
    ASSERT_EQ(mask.Alloc(0, 0, 0, 8, 8, 8), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(mask.Test(i, i, i));
    EXPECT_TRUE(output.Text().empty());
}

TEST_F(Bitmask3DTest, OversizedOrNegativeBoxesAreRefusedAndTheMaskKept)
{
    ASSERT_EQ(mask.Alloc(0, 0, 0, 4, 4, 4), 0);
    mask.Set(3, 3, 3);
    // The first size is 2^34 + 2^20 cells, just over the limit. The last has two negative sides
    // whose product is positive and within it, so each side needs its own sign check. The
    // INT32_MAX cube would overflow a 64-bit product.
    const int sizes[][3] = {{1024, 1024, 16385}, {-4, 4, 4}, {0, -1, 5}, {INT32_MAX, INT32_MAX, INT32_MAX},
                            {-65536, -65536, 2}};
    for (const auto& size : sizes)
    {
        output.Clear();
        EXPECT_EQ(mask.Alloc(0, 0, 0, size[0], size[1], size[2]), -1);
        EXPECT_EQ(output.Text(), kTooLarge);
        EXPECT_EQ(kvOut.GetMsgType(), kvMsgGrey);
        // The old box and bits stay together: no cell of the refused box
        // reads past the old bits.
        EXPECT_TRUE(mask.Test(3, 3, 3));
        EXPECT_FALSE(mask.Test(1000, 1000, 1000));
    }
}

TEST_F(Bitmask3DTest, TheLargestBoxIsAccepted)
{
    // 2^34 bits: 2 GiB of zeroed pages, touched only where a bit is set.
    ASSERT_EQ(mask.Alloc(0, 0, 0, 1024, 1024, 16384), 0);
    // This is bit 2^34 - 1, so a 32-bit index would wrap onto another cell.
    mask.Set(1023, 1023, 16383);
    EXPECT_TRUE(mask.Test(1023, 1023, 16383));
    EXPECT_FALSE(mask.Test(1022, 1023, 16383));
    EXPECT_TRUE(output.Text().empty());
}
} // namespace
