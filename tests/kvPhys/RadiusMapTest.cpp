#include "kvPhys/RadiusMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Four levels of 32 x 8, 16 x 4, 8 x 2 and 4 x 1 pixels, each followed by its
// two summary rows; level 0's rows 8 to 15 double as its dilation scratch.
struct RadiusMapFixture
{
    std::vector<uint8_t> image = std::vector<uint8_t>(64 * 40, 0);
    KvRadiusMap map{64, image.data(), {{0, 0, 32, 8}, {0, 16, 16, 4}, {0, 24, 8, 2}, {0, 30, 4, 1}}, 10.0f, 80.0f};

    uint8_t At(int32_t row, int32_t column) const { return image[static_cast<size_t>(row) * 64 + column]; }
    uint8_t& At(int32_t row, int32_t column) { return image[static_cast<size_t>(row) * 64 + column]; }
    int Nonzero() const
    {
        int n = 0;
        for (uint8_t v : image)
            n += v != 0;
        return n;
    }
};

const KvVec3i kCentre{1000, 2000, 3000};

TEST(KvRadiusMap, PlotPointPlacesAndKeepsTheLargestDistance)
{
    const struct
    {
        KvVec3i offset;
        int32_t row, column;
        uint8_t value;
    } cases[] = {
        {{4, 0, 0}, 4, 24, 1},          // 0.4 units: at least 1; +x is a quarter turn from +y
        {{3000, 0, 0}, 4, 24, 255},     // 300 units: capped
        {{0, 55, 0}, 4, 16, 5},         // +y: angle 0, the middle column
        {{0, -50, 0}, 4, 31, 5},        // angle pi: the last column
        {{-30, 40, -40}, 0, 12, 5},     // dz = -heightUnit / 2: row 0
        {{30, 40, 1000}, 7, 19, 5},     // far above: the last row
        {{30, 40, -1000}, 0, 19, 5},    // far below: row 0
    };
    for (const auto& c : cases)
    {
        RadiusMapFixture f;
        f.map.PlotPoint(kCentre + c.offset, kCentre, 0);
        EXPECT_EQ(f.At(c.row, c.column), c.value) << c.offset.x << ", " << c.offset.y << ", " << c.offset.z;
        EXPECT_EQ(f.Nonzero(), 1);
    }

    RadiusMapFixture f;
    f.map.PlotPoint(kCentre + KvVec3i{0, 0, 50}, kCentre, 0);
    EXPECT_EQ(f.Nonzero(), 0) << "straight above the centre";
    f.map.PlotPoint(kCentre + KvVec3i{0, 90, 0}, kCentre, 0);
    f.map.PlotPoint(kCentre + KvVec3i{0, 20, 0}, kCentre, 0);
    EXPECT_EQ(f.At(4, 16), 9) << "a nearer point leaves the farther value";
    f.map.PlotPoint(kCentre + KvVec3i{0, 20, 0}, kCentre, 7);
    f.map.PlotPoint(kCentre + KvVec3i{0, 20, 0}, kCentre, -1);
    EXPECT_EQ(f.Nonzero(), 1) << "levels outside 0 to 3 change nothing";
}

TEST(KvRadiusMap, OddUnitsAndPointsStayInsideTheLevel)
{
    for (const float heightUnit : {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 1e-30f})
        for (const float radiusUnit : {0.0f, std::numeric_limits<float>::quiet_NaN(), 1e30f})
        {
            RadiusMapFixture f;
            f.map.heightUnit = heightUnit;
            f.map.radiusUnit = radiusUnit;
            f.map.PlotPoint(KvVec3i{INT32_MAX, INT32_MIN, INT32_MAX}, KvVec3i{INT32_MIN, INT32_MAX, INT32_MIN}, 0);
            f.map.PlotPoint(KvVec3i{5, 0, 0}, KvVec3i{0, 0, 0}, 0);
            for (int32_t row = 8; row < 40; ++row)
                for (int32_t column = 0; column < 64; ++column)
                    ASSERT_EQ(f.At(row, column), 0) << row << ", " << column;
            for (int32_t row = 0; row < 8; ++row)
                for (int32_t column = 32; column < 64; ++column)
                    ASSERT_EQ(f.At(row, column), 0) << row << ", " << column;
        }
}

TEST(KvRadiusMap, BoxGridPlotsAPlaneFacingTheCentre)
{
    RadiusMapFixture f;
    // A box 200 DC wide straight along +y: its grid runs along x, so its
    // points fall into several columns around the middle one.
    const AABB3i box{kCentre.x - 100, kCentre.y + 400, kCentre.z - 100, kCentre.x + 100, kCentre.y + 600,
                     kCentre.z + 100};
    f.map.PlotBoxGrid(box, kCentre, 1, 0);
    EXPECT_EQ(f.At(4, 16), 50) << "count 1 plots the box centre";
    EXPECT_EQ(f.Nonzero(), 1);

    static int boxes;
    boxes = 0;
    kvRadiusMapDebugBox = [](const AABB3f& b) {
        ++boxes;
        EXPECT_NEAR(b.maxX - b.minX, 0.3f * 50.0f, 1e-3f);
    };
    RadiusMapFixture g;
    g.map.PlotBoxGridDebug(box, kCentre, 4, 0);
    kvRadiusMapDebugBox = nullptr;
    EXPECT_EQ(boxes, 16);
    // Spacing 50: x at -75, -25, 25, 75 from the centre, z likewise.
    int plotted = 0;
    for (int32_t row = 0; row < 8; ++row)
        for (int32_t column = 0; column < 32; ++column)
            plotted += g.At(row, column) != 0;
    EXPECT_EQ(plotted, g.Nonzero());
    EXPECT_GE(plotted, 4);
    // z at -25 and +25 fall into rows 1 and 6, x at +-25 into columns 16
    // and 15: sqrt(25^2 + 500^2) / 10.
    for (const int32_t row : {1, 6})
        for (const int32_t column : {15, 16})
            EXPECT_EQ(g.At(row, column), 50) << row << ", " << column;
    RadiusMapFixture h;
    h.map.PlotBoxGrid(box, kCentre, 4, 0);
    EXPECT_EQ(h.image, g.image) << "the debug twin plots the same";
}

TEST(KvRadiusMap, ReduceAndColumnMax)
{
    RadiusMapFixture f;
    f.At(2, 6) = 9;
    f.At(3, 7) = 12;
    f.At(7, 31) = 4;
    f.map.ReduceLevel(1);
    EXPECT_EQ(f.At(16 + 1, 3), 12);
    EXPECT_EQ(f.At(16 + 3, 15), 4);
    f.map.ReduceLevel(2);
    f.map.ReduceLevel(3);
    EXPECT_EQ(f.At(30, 0), 12);
    EXPECT_EQ(f.At(30, 3), 4);
    f.map.ReduceLevel(0);

    // A 1 x 1 source copies its pixel.
    f.map.levels[2] = {40, 0, 1, 1};
    f.map.levels[3] = {50, 0, 1, 1};
    f.At(0, 40) = 77;
    f.map.ReduceLevel(3);
    EXPECT_EQ(f.At(0, 50), 77);

    f.map.ColumnMax(0);
    EXPECT_EQ(f.At(8, 7), 12);
    EXPECT_EQ(f.At(8, 6), 9);
    EXPECT_EQ(f.At(8, 0), 1) << "at least 1";
}

TEST(KvRadiusMap, AngularFilterWeighsAQuarterTurnEitherSide)
{
    RadiusMapFixture f;
    f.At(8, 10) = 200; // level 0's per-direction maximum
    f.map.AngularFilter(0, 1000); // every coarser level too narrow: level 0 itself
    const float step = 1.5707964f / 8.5f;
    EXPECT_EQ(f.At(9, 10), 200);
    EXPECT_EQ(f.At(9, 14), static_cast<uint8_t>(200.0f * std::cos(4.0f * step)));
    EXPECT_EQ(f.At(9, 2), static_cast<uint8_t>(200.0f * std::cos(8.0f * step)));
    EXPECT_EQ(f.At(9, 19), 0) << "beyond a quarter turn";

    RadiusMapFixture w;
    w.At(8, 0) = 200;
    w.map.AngularFilter(0, 1000);
    EXPECT_EQ(w.At(9, 31), static_cast<uint8_t>(200.0f * std::cos(step))) << "columns wrap";

    // Level 3 (width 4) is wide enough for width 3: its maximum row 31,
    // spread over level 0's 32 columns.
    RadiusMapFixture g;
    g.At(31, 0) = 100;
    g.map.AngularFilter(0, 3);
    EXPECT_EQ(g.At(9, 0), 100);
    EXPECT_EQ(g.At(9, 4), static_cast<uint8_t>(100.0f * std::cos(0.5f * (1.5707964f / 1.5f))));
    EXPECT_EQ(g.At(9, 16), 0);
}

TEST(KvRadiusMap, DilateSpreadsCrossWiseAndWrapsColumns)
{
    RadiusMapFixture f;
    f.At(3, 0) = 50;
    f.map.Dilate(1, 0);
    for (const auto& [row, column] : {std::pair{3, 0}, {2, 0}, {4, 0}, {3, 1}, {3, 31}})
        EXPECT_EQ(f.At(row, column), 50) << row << ", " << column;
    EXPECT_EQ(f.At(2, 1), 0) << "no diagonal in one iteration";
    f.map.Dilate(1, 0);
    EXPECT_EQ(f.At(2, 1), 50);
    EXPECT_EQ(f.At(3, 30), 50);

    RadiusMapFixture g;
    g.At(16, 0) = 40; // level 1's top row: the row above is clamped
    g.map.Dilate(2, 1);
    EXPECT_EQ(g.At(16, 14), 40);
    EXPECT_EQ(g.At(18, 0), 40);
    EXPECT_EQ(g.At(19, 0), 0);
    EXPECT_EQ(g.At(20, 0), 0) << "the summary rows stay";
}
} // namespace
