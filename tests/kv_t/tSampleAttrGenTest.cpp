/*
 * Checks the generator of the direction set, step by step and as a whole. PrepareSet builds nested
 * levels of 2^pow - 1 unit vectors: the first starts from random directions that are relaxed
 * apart, and later ones add clones of old samples. Within a level the samples are split evenly
 * between the two z halves and then interleaved, so even positions have z < 0. QuantizeFromHelper
 * relies on that order, because a set entry stores x and y and takes the sign of z from its index.
 */
#include "kv_t/tSampleAttrInternal.h"

#include "OutputCapture.h"
#include "tSampleAttrTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace KE_SAMPLE_ATTR;

// A helper holding the given samples (x = a label, z as given).
_DirSetHelper WithSamples(const std::vector<float>& zs)
{
    _DirSetHelper helper;
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_EQ(helper._Alloc(static_cast<int32_t>(zs.size())), 0);
    for (size_t i = 0; i < zs.size(); ++i)
        helper.samples[i] = {static_cast<float>(i), 0.0f, zs[i]};
    return helper;
}

// Reads back the labels in their current order, so a test can see which sample moved where. It
// works only while x still holds the label.
std::vector<int> Labels(const _DirSetHelper& helper)
{
    std::vector<int> labels;
    for (int32_t i = 0; i < helper.count; ++i)
        labels.push_back(static_cast<int>(helper.samples[i].x));
    return labels;
}

// Smallest straight-line distance among the first count samples, so a level can be measured inside
// a larger set. The start value of 4 is above the largest distance between unit vectors, 2. The
// work grows with the square of count.
double MinDistance(const _DirSetHelper& helper, int32_t count)
{
    double best = 4.0;
    for (int32_t a = 0; a < count; ++a)
        for (int32_t b = a + 1; b < count; ++b)
        {
            const auto& p = helper.samples[a];
            const auto& q = helper.samples[b];
            best = std::min(best, std::sqrt(double(p.x - q.x) * (p.x - q.x) + double(p.y - q.y) * (p.y - q.y) +
                                            double(p.z - q.z) * (p.z - q.z)));
        }
    return best;
}

TEST(DirSetHelper, GridResolutionPerLevel)
{
    // The values agree with 2 / (3 * spacing) rounded down, where spacing is sqrt(4 * pi / count):
    // for 255 samples the spacing is 0.222, and 2 / 0.666 gives 3.
    const int32_t expected[9] = {3, 4, 6, 8, 12, 17, 24, 34, 48};
    for (int32_t pow = 8; pow <= 16; ++pow)
    {
        _DirSetHelper helper;
        ASSERT_EQ(helper._Alloc((1 << pow) - 1), 0);
        EXPECT_EQ(helper.res, expected[pow - 8]) << pow;
        EXPECT_EQ(helper.res2, helper.res * helper.res);
    }
}

TEST(DirSetHelper, InterleaveSwapsInEveryLaterMatch)
{
    // Even positions want z < 0. Position 0 collects the last negative sample
    // (5) and the earlier ones move on to the next negative position.
    _DirSetHelper helper = WithSamples({0.5f, 0.5f, -0.5f, 0.5f, -0.5f, -0.5f});
    // Position 0 swaps with 2, 4 and 5 in turn, giving 5 1 0 3 2 4. Position 2 then swaps with 4
    // and 5, giving 5 1 4 3 0 2, and position 4 swaps with 5.
    helper.Interleave(0, 5, 1);
    EXPECT_EQ(Labels(helper), (std::vector<int>{5, 1, 4, 3, 2, 0}));

    // A range starting at an odd index wants z >= 0 there first.
    _DirSetHelper odd = WithSamples({9, -0.5f, -0.5f, 0.5f, 0.5f});
    odd.Interleave(1, 4, 1);
    for (int32_t j = 1; j <= 4; ++j)
        EXPECT_EQ(odd.samples[j].z < 0.0f, j % 2 == 0) << j;
    EXPECT_EQ(odd.samples[0].z, 9.0f) << "outside the range";
}

TEST(DirSetHelper, DistributeToHalfspacesMovesTheClosestSamples)
{
    kvtest::KvOutCapture out;
    // Six samples all with z >= 0: the three lowest move below the plane.
    _DirSetHelper helper = WithSamples({0.9f, 0.1f, 0.5f, 0.05f, 0.7f, 0.2f});
    for (int32_t i = 0; i < helper.count; ++i)
    {
        auto& s = helper.samples[i];
        // Replaces the label, so that each sample is a unit vector with y = 0 and its length can
        // be checked after the move.
        s.x = std::sqrt(1.0f - s.z * s.z);
    }
    helper.DistributeToHalfspaces(0, 5, kvHUSetVerbose);
    int negatives = 0;
    for (int32_t i = 0; i < helper.count; ++i)
        negatives += helper.samples[i].z < 0.0f;
    EXPECT_EQ(negatives, 3);
    // These hold the lowest z values, 0.1, 0.05 and 0.2. Each ends just below the plane, with x
    // adjusted to keep unit length.
    for (int32_t i : {1, 3, 5})
    {
        const auto& s = helper.samples[i];
        EXPECT_LT(s.z, 0.0f) << i;
        EXPECT_NEAR(s.z, -0.001f, 5e-5f) << i;
        EXPECT_NEAR(std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z), 1.0f, 1e-6f) << i;
    }
    EXPECT_EQ(out.Text(), "Even Z+/- distribution was NOT found, closest candidate had the difference of 3 samples in "
                          "the halfspaces (0 is best), delta was 0.0000dg.\n"
                          "Moving closest 3 samples to the other Z halfspace.\n");

    // An odd count may keep one more on the negative side.
    out.Clear();
    _DirSetHelper balanced = WithSamples({-0.5f, 0.5f, -0.5f});
    // Two negatives and one positive is the split that interleaving needs for three samples, since
    // positions 0 and 2 are the negative ones. Nothing is moved.
    balanced.DistributeToHalfspaces(0, 2, kvHUSetVerbose);
    EXPECT_EQ(balanced.samples[1].z, 0.5f);
    EXPECT_EQ(out.Text(), "Even Z+/- distribution was found after 0 iterations, delta was 0.0000dg.\n");
}

TEST(DirSetHelper, FirstLevelIsEvenAndInterleaved)
{
    kvtest::KvOutCapture out;
    _DirSetHelper helper;
    ASSERT_EQ(helper.PrepareSet(8, 8, kvHUSetVerbose), 0);
    ASSERT_EQ(helper.count, 255);
    for (int32_t i = 0; i < helper.count; ++i)
    {
        const auto& s = helper.samples[i];
        ASSERT_NEAR(std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z), 1.0f, 1e-5f) << i;
        ASSERT_EQ(s.z < 0.0f, i % 2 == 0) << i;
    }
    // Relaxed: no two of the 255 directions closer than half the mean spacing
    // (random directions come far closer).
    EXPECT_GT(MinDistance(helper, 255), 0.5 * std::sqrt(12.566371 / 255));

    const std::string& text = out.Text();
    for (const char* line :
         {"Prepare hyperuniform set for 255 out of 255 samples\n", "    Adding random 255 samples.\n",
          "    _DirSetHelper::_CalcHyperuniformSubset\n", "        Cell res: 3 (total count: 27)\n",
          "        Avg sample spacing: 0.222\n", "        Max sample influence dist: 0.667\n",
          "        _DirSetHelper cell sample counts: SAMPLE_COUNT:CELLS (% of all cells)\n",
          " non-zero influences in the last pass.\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_NE(text.find("Even Z+/- distribution was "), std::string::npos);
}

TEST(DirSetHelper, LaterLevelsKeepEarlierSamples)
{
    _DirSetHelper first, three;
    ASSERT_EQ(first.PrepareSet(8, 8, 0), 0);
    kvtest::KvOutCapture out;
    ASSERT_EQ(three.PrepareSet(8, 10, kvHUSetVerbose), 0);
    ASSERT_EQ(three.count, 1023);
    // The first 255 samples must match byte for byte: generation repeats itself from run to run,
    // the verbose flag does not influence it, and later levels do not move what is already placed.
    EXPECT_EQ(std::memcmp(first.samples.get(), three.samples.get(), 255 * sizeof(_DirSetHelper::Sample)), 0);
    // The levels add 255, 256 and 512 samples, which makes 1023.
    EXPECT_NE(out.Text().find("Adding 512 samples by cloning old samples.\n"), std::string::npos);
    for (int32_t i = 0; i < three.count; ++i)
        ASSERT_EQ(three.samples[i].z < 0.0f, i % 2 == 0) << i;
    EXPECT_GT(MinDistance(three, 511), 0.4 * std::sqrt(12.566371 / 511));
    EXPECT_GT(MinDistance(three, 1023), 0.4 * std::sqrt(12.566371 / 1023));
}

TEST(DirSetHelper, QuantizeKeepsTheHemisphereOfEachSample)
{
    kvtest::HUSetEntriesGuard guard;
    _DirSetHelper helper;
    ASSERT_EQ(helper.PrepareSet(8, 9, 0), 0);
    _HUSet::QuantizeFromHelper(helper);
    EXPECT_EQ(_HUSet::entries[0], 0u);
    for (int32_t i = 0; i < helper.count; ++i)
    {
        // Sample i becomes entry i + 1, since entry 0 is reserved as 0. The even positions, which
        // have z < 0, therefore become the odd entries.
        const auto& s = helper.samples[i];
        const KvVec3f entry = _HUSet::DecodeEntry(i + 1);
        // Codes are 1/32767 apart in x and y; odd entries are the negative
        // hemisphere.
        EXPECT_NEAR(entry.x, s.x, 3.5f / 32767) << i;
        EXPECT_NEAR(entry.y, s.y, 3.5f / 32767) << i;
        EXPECT_EQ((i + 1) % 2 == 1, s.z < 0.0f) << i;
        // z is recomputed from x and y, which magnifies their error near z = 0: one code off at x
        // = 1 already turns z = 0 into about 0.0078.
        EXPECT_LT(std::fabs(entry.z - s.z), 0.01f) << i;
    }
}
} // namespace
