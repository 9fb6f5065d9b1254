/*
 * Checks the change detector of the graph renderer at its edges: a query on a bare node, the reset
 * of its statistics, and its lifetime inside the renderer. The query answers through two channels,
 * a return code and a by-reference flag, so the flag is preset to true before each call to prove
 * that the call writes it.
 */
#include "kvRendKEVV/KEVVChangeDetector.h"

#include "kvRendKEVV/KEVVGraphNode.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

namespace KERendVolume
{
namespace
{
TEST(KEVVChangeDetectorTest, WithoutASourceNothingCanBeJudged)
{
    RAtomChangeDetector detector;
    _RendKEVVGraphNode node{};
    const AABB3i region{0, 0, 0, 8, 8, 8};
    bool negligible = true;
    EXPECT_EQ(detector.GetVoxelFromRAtom(node, region, negligible), -1);
    EXPECT_FALSE(negligible);
    const RAtomChangeDetector::Stats& stats = detector.GetStats();
    EXPECT_EQ(stats.encounteredRaCnt, 0);
    EXPECT_EQ(stats.encounteredRaTotal, 0u);
    EXPECT_EQ(stats.fullyTestedRaCnt, 0);
    // The empty range is inverted, minimum 1000 above maximum -1, which marks that no level was
    // met.
    EXPECT_EQ(stats.minEncounteredLodIdx, 1000);
    EXPECT_EQ(stats.maxEncounteredLodIdx, -1);

    // Switched off, the detector returns 0 instead of -1 but clears the flag all the same, so only
    // the return code tells the two cases apart.
    detector.enabled = 0;
    negligible = true;
    EXPECT_EQ(detector.GetVoxelFromRAtom(node, region, negligible), 0);
    EXPECT_FALSE(negligible);
}

TEST(KEVVChangeDetectorTest, ResetStatsStoresTheModeAndPrintsNothingWhenOff)
{
    RAtomChangeDetector detector;
    detector.ResetStats(2, true);
    EXPECT_EQ(detector.GetStats().groupingMode, 2);
    EXPECT_EQ(detector.GetStats().printStats, 1);
    detector.ResetStats(1, false);
    EXPECT_EQ(detector.GetStats().groupingMode, 1);
    EXPECT_EQ(detector.GetStats().printStats, 0);
    EXPECT_EQ(detector.GetStats().minNegligibleLodIdx, 1000);
    EXPECT_EQ(detector.GetStats().maxNegligibleLodIdx, -1);
    kvtest::KvOutCapture out;
    detector.GetStats().Print();
    EXPECT_EQ(out.Text(), "");
}

TEST(KEVVChangeDetectorTest, TheRendererMakesOneInInitAndDropsItInRemoveAll)
{
    _KEVVRenderer renderer;
    EXPECT_EQ(renderer.GetChangeDetector(), nullptr);
    _KEVVRendContext context;
    kvtest::KvOutCapture out;
    renderer.Init(&context);
    ASSERT_NE(renderer.GetChangeDetector(), nullptr);
    EXPECT_EQ(renderer.GetChangeDetector()->enabled, 1);
    renderer.RemoveAll();
    EXPECT_EQ(renderer.GetChangeDetector(), nullptr);
}
} // namespace
} // namespace KERendVolume
