/*
 * Pins the exact text of the atlas demo's debug output: single formatted matrix rows and the full
 * print of an input record.
 */
#include "game_demo/DemoAtlas.h"

#include "../kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(FormatRow4Test, WritesFourValuesWithTheirDecimals)
{
    const float row[4] = {1.0f, -2.5f, 0.125f, 1000.0f};
    EXPECT_EQ(FormatRow4(row, 2, false), "(1.00,-2.50,0.12,1000.00)");
    // Without decimals -2.5 becomes -2 and 0.125 becomes 0, and the last argument adds the line
    // break. Both -2.5 here and 0.125 at two decimals lie exactly halfway, and both round to the
    // even digit.
    EXPECT_EQ(FormatRow4(row, 0, true), "(1,-2,0,1000)\n");
}

TEST(InputGeometrySpecTest, DebugPrintListsTheRecord)
{
    _DemoDynAtlasAgent::InputGeometrySpec input;
    input.pathname = "data/stream.kevv";
    // Index 12 opens the fourth row of four, so 12.50 is expected first in the last printed row.
    input.geometryTransform[12] = 12.5f;
    input.fileGeometryPoTScale = 3;
    input.startMs = 1234567;
    input.playbackSpeedCf = 0.5f;
    input.enableStreamResourcesRelease = false;
    input.unpackOnLoad = true;
    {
        kvtest::KvOutCapture capture;
        input.DebugPrint();
        EXPECT_EQ(capture.Text(), "LoadKEVVFromDisk:\n  pathname=data/stream.kevv\n  geom TM [m]= \n"
                                  "    (1.00,0.00,0.00,0.00)\n    (0.00,1.00,0.00,0.00)\n"
                                  "    (0.00,0.00,1.00,0.00)\n    (12.50,0.00,0.00,1.00)\n"
                                  "  file geometry PoT scale=3\n  playback speed coef=0.500\n"
                                  "  starting at Ms=1,234,567\n  playback paused=no\n  make file RAM copy=no\n"
                                  "  enable stream resources release=no\n  unpack on load=yes\n");
    }
    // A starting frame wins over the time.
    input.startFrame = 12.25;
    // The first capture has gone out of scope by now, so this one holds the second print alone.
    kvtest::KvOutCapture capture;
    input.DebugPrint();
    EXPECT_NE(capture.Text().find("  starting at frame=12.2500\n"), std::string::npos) << capture.Text();
    EXPECT_EQ(capture.Text().find("starting at Ms"), std::string::npos);
}
} // namespace
