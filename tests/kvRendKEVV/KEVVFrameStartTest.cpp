/*
 * Drives StartFrame and EncodeChildStateCode of a bare renderer with no entities. StartFrame
 * compares the incoming index with the last one plus one, takes it either way and prints a sound
 * or an anomaly line, each under its own rate limit. The limits follow the renderer's clock, which
 * the tests set by hand, not the time passed to StartFrame, so the order of StepUs and StartFrame
 * decides what is printed.
 */
#include "kvRendKEVV/KEVVRenderer.h"

#include "kvRendKEVV/TextCount.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace KERendVolume
{
namespace
{
using kevvtest::CountOf;

const std::string kMismatch = "Possible anomaly detected - incoming rendFrameIdx seems to be wrong";
const std::string kSound = "Later anomaly not detected";

TEST(KEVVFrameStartTest, IndicesInSequenceAndTimes)
{
    _KEVVRenderer renderer;
    renderer.Clock().SetManualUs(0);
    kvtest::KvOutCapture out;
    renderer.StartFrame(0, 1000);
    EXPECT_EQ(out.Text(), "_KEVVRenderer::StartFrame: Early anomaly not detected - kevv_rend.frameInfo was "
                          "initialized correctly to be -1\n"
                          "_KEVVRenderer::StartFrame: Later anomaly not detected - incoming rendFrameIdx seems to be "
                          "correct (0), it was expected to be 0\n");
    EXPECT_EQ(kvOut.GetMsgType(), kvMsgGrey);
    out.Clear();
    // 99 steps of 16 ms move the clock by 1.584 s, far inside the 3,000 s window opened by frame
    // 0.
    for (uint64_t frame = 1; frame < 100; ++frame)
    {
        renderer.Clock().StepUs(16000);
        renderer.StartFrame(frame, 1000 + frame * 16000);
    }
    EXPECT_EQ(out.Text(), "") << "the sound case is reported once in 3,000 s";
    EXPECT_EQ(renderer.GetFrameInfo().lastFrameIndex, 99);
    EXPECT_EQ(renderer.GetFrameInfo().currentFrameTimeUs, 1000u + 99 * 16000);
    EXPECT_EQ(renderer.GetFrameInfo().previousFrameTimeUs, 1000u + 98 * 16000);

    renderer.Clock().StepUs(3000LL * 1000 * 1000);
    renderer.StartFrame(100, 0);
    EXPECT_EQ(CountOf(out.Text(), kSound), 1u);
}

TEST(KEVVFrameStartTest, MismatchesAreReportedTenTimesAMinute)
{
    _KEVVRenderer renderer;
    renderer.Clock().SetManualUs(0);
    renderer.StartFrame(0, 0);
    kvtest::KvOutCapture out;
    // Eleven mismatches within the minute: ten reports.
    for (uint64_t i = 0; i < 11; ++i)
    {
        renderer.Clock().StepUs(1000 * 1000);
        // The indices run 2, 4, up to 22. Each is taken as the last one, so the next call expects
        // one more and gets two more: every call mismatches.
        renderer.StartFrame(1 + 2 * i + 1, 0);
    }
    EXPECT_EQ(CountOf(out.Text(), kMismatch), 10u);
    EXPECT_NE(out.Text().find("it was expected to be 1 but is 2\n"), std::string::npos);
    EXPECT_EQ(renderer.GetFrameInfo().lastFrameIndex, 22) << "the index is taken anyway";

    // A minute after the window opened a new one starts.
    out.Clear();
    renderer.Clock().StepUs(60 * 1000 * 1000);
    renderer.StartFrame(1234567, 0);
    EXPECT_EQ(out.Text(), "_KEVVRenderer::StartFrame: Possible anomaly detected - incoming rendFrameIdx seems to be "
                          "wrong - it was expected to be 23 but is 1,234,567\n");
}

TEST(KEVVFrameStartTest, ChildStateCodes)
{
    struct Case
    {
        uint8_t empty, noGeometry, geometry;
        uint16_t code;
    };
    // Two bits per octant, octant 0 lowest: 1 empty, 2 data without geometry, 3 geometry. The
    // first case gives 1 | 2 << 2 = 9, the third 3 << 14 = 0xC000.
    const Case cases[] = {
        {0x01, 0x02, 0x00, 9},      // octant 0 empty, octant 1 data without geometry
        {0xFF, 0x00, 0x00, 0x5555}, // all empty
        {0x00, 0x00, 0x80, 0xC000}, // octant 7 with geometry
        {0x01, 0x01, 0x01, 3},      // geometry wins
        {0x00, 0x00, 0x00, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_KEVVRenderer::EncodeChildStateCode(c.empty, c.noGeometry, c.geometry), c.code) << c.code;
}
} // namespace
} // namespace KERendVolume
