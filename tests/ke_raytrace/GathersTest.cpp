/*
 * Checks the diffuse and glossy gathers, which choose directions from the prepared sets, trace
 * each through a callback and average the tinted results. A fake callback returns constant terms
 * and records its calls, so the expected averages follow from the tint alone and the recorded
 * segments show which directions were chosen. The helpers behind the choice, namely the set level,
 * the lobe rotation and the cell hash, are tested on their own.
 */
#include "ke_raytrace/Gathers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
using Path = _KERaytrace::_Path;
using Stats = _KERaytrace::JobStats;

// Unrelaxed sets (the random table's directions) of the sizes the tracer
// builds: what a gather does with them does not depend on their spread.
std::unique_ptr<_KERaytrace::_DirSets> QuickSets()
{
    // Zero trials skip the slow relaxation for the diffuse sets. Each level halves the one before,
    // 1000, 500, 250 and so on, but never below 4. The seed varies with group and level, so the
    // sets start at different places in the random table.
    auto sets = std::make_unique<_KERaytrace::_DirSets>();
    for (int32_t g = 0; g < _KERaytrace::_DirSets::kGroups; ++g)
        for (int32_t k = 0; k < _KERaytrace::_DirSets::kLevels; ++k)
            sets->nset[g][k].Init(std::max(1000 >> k, 4), 179 * g + 29 * k, 0, "", false, {0.0f, 0.0f, 0.0f}, 1.0f);
    sets->InitSpecular(300, 17, 5, "", false);
    return sets;
}

// The bounce trace of the scene, replaced by constant terms; the calls are
// recorded.
struct FakeBounce
{
    // The three values differ so that a mix-up shows. With the tint (0.5, 1, 2) the diffuse term
    // becomes (0.5, 1, 2), the specular (0.5, 0, 0) and the total (1, 2, 4).
    KvTraceTerms terms{{1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {2.0f, 2.0f, 2.0f}};
    std::vector<std::pair<_KERaytrace::_Segment, Path>> calls;

    // The callback holds a pointer to this object, which must outlive the gather.
    KvBounceFn Fn()
    {
        return [this](const _KERaytrace::_Segment& child, const Path& path) {
            calls.emplace_back(child, path);
            return terms;
        };
    }
};

// The direction +y is the mirror direction, the axis of the glossy lobe.
const _KERaytrace::_Segment kBounce{{1234.0f, 567.0f, 89.0f}, {0.0f, 1.0f, 0.0f}, 0.0f};
const KvVec3f kUp{0.0f, 1.0f, 0.0f};
const KvVec3f kTint{0.5f, 1.0f, 2.0f};

TEST(GathersTest, TheDiffuseSetLevelHoldsAboutTheSamplesAskedFor)
{
    struct Case
    {
        int32_t n0, c, level;
    };
    // About half of a set lies above the surface, and the chosen level is the first whose half
    // does not exceed the request. For 150 that is level 2 with 125; for 100 level 2 is too large,
    // so level 3. A request for 1 stops at level 7.
    for (const Case c : {Case{1000, 150, 2}, Case{1000, 100, 3}, Case{1000, 1, 7}, Case{1000, 1000, 0},
                         Case{1000, 600, 0}, Case{1000, 400, 1}})
        EXPECT_EQ(KvDiffuseSetLevel(c.n0, c.c), c.level) << c.c;
}

TEST(GathersTest, TheRotationTakesXToTheMirrorDirection)
{
    for (const KvVec3f m : {KvVec3f{1.0f, 0.0f, 0.0f}, KvVec3f{0.0f, 1.0f, 0.0f}, KvVec3f{0.0f, 0.0f, -1.0f},
                            KvVec3f{0.48f, 0.6f, 0.64f}})
    {
        // For a mirror direction straight up both arguments are 0 and atan2 gives 0, so the
        // azimuth stays defined.
        const float azimuth = std::atan2(m.z, m.x);
        const float elevation = std::atan2(m.y, std::sqrt(m.x * m.x + m.z * m.z));
        const TMatrix3<float> r = KvRotationFromAngles(0.0f, azimuth, -elevation);
        // The image of the x axis is the first row of the matrix, not the first column.
        EXPECT_NEAR(r(0, 0), m.x, 1e-5f);
        EXPECT_NEAR(r(0, 1), m.y, 1e-5f);
        EXPECT_NEAR(r(0, 2), m.z, 1e-5f);
    }
}

TEST(GathersTest, ADiffuseGatherAveragesTintedSamplesOverTheHemisphere)
{
    const auto sets = QuickSets();
    FakeBounce bounce;
    Stats stats;
    const KvTraceTerms terms =
        _KERaytrace::GatherDiffuse(*sets, 150, 4, kBounce, kUp, kTint, Path{0, 1.0f, 1.0f, false}, stats, bounce.Fn());
    EXPECT_NEAR(terms.diffuse.x, 0.5f, 1e-5f);
    EXPECT_NEAR(terms.diffuse.z, 2.0f, 1e-5f);
    EXPECT_EQ(terms.specular, (KvVec3f{0.0f, 0.0f, 0.0f}));
    EXPECT_NEAR(terms.total.y, 2.0f, 1e-5f);
    // Level 2 holds 250 directions, about half of them above the surface.
    ASSERT_GT(bounce.calls.size(), 90u);
    ASSERT_LE(bounce.calls.size(), 150u);
    float shares = 0.0f;
    for (const auto& [child, path] : bounce.calls)
    {
        EXPECT_EQ(child.start, kBounce.start);
        EXPECT_EQ(child.length, 819200.0f);
        EXPECT_GE(KvDot(child.direction, kUp), 0.0f);
        // Each traced path carries its share of the parent's w2, which is 1 here, so the shares
        // must add up to 1.
        shares += path.w2;
    }
    EXPECT_NEAR(shares, 1.0f, 1e-4f);
    // Entry 2 counts gathers that got as far as sampling, entry 3 those that ended with zero
    // terms.
    EXPECT_EQ(stats.samples[2], 1u);
    EXPECT_EQ(stats.samples[3], 0u);
    EXPECT_GE(stats.samples[0], bounce.calls.size());
}

TEST(GathersTest, AGlossyGatherStaysInItsLobe)
{
    const auto sets = QuickSets();
    FakeBounce bounce;
    Stats stats;
    const float exponent = 20.0f;
    const KvTraceTerms terms = _KERaytrace::GatherGlossy(*sets, 150, 4, kBounce, kUp, kTint, exponent,
                                                         Path{0, 1.0f, 1.0f, false}, stats, bounce.Fn());
    EXPECT_NEAR(terms.specular.x, 0.5f, 1e-5f);
    EXPECT_EQ(terms.specular.y, 0.0f);
    EXPECT_EQ(terms.diffuse, (KvVec3f{0.0f, 0.0f, 0.0f}));
    EXPECT_NEAR(terms.total.z, 4.0f, 1e-4f);
    ASSERT_EQ(bounce.calls.size(), 150u); // the same direction may come twice
    // The lobe ends where x^e falls below 0.01.
    const float edge = std::pow(0.01f, 1.0f / exponent);
    for (const auto& [child, path] : bounce.calls)
        EXPECT_GE(KvDot(child.direction, kUp), edge - 0.02f);
}

TEST(GathersTest, NoBudgetOrNoUsableDirectionGivesZeroTerms)
{
    const auto sets = QuickSets();
    struct Case
    {
        const char* what;
        int32_t samples;
        float w2;
        KvVec3f diffuseNormal, glossyNormal;
        uint64_t runs;
    };
    // No direction counts: a zero normal weights every diffuse one 0, and
    // a normal against the mirror direction is behind the whole lobe.
    const Case cases[] = {
        {"w2 0", 150, 0.0f, kUp, kUp, 0},
        {"no samples asked for", 0, 1.0f, kUp, kUp, 0},
        {"a negative count", -150, 1.0f, kUp, kUp, 0},
        {"w2 NaN", 150, NAN, kUp, kUp, 0},
        {"no usable direction", 150, 1.0f, {0.0f, 0.0f, 0.0f}, {0.0f, -1.0f, 0.0f}, 1},
    };
    for (const Case& c : cases)
        for (bool glossy : {false, true})
        {
            FakeBounce bounce;
            Stats stats;
            const Path path{0, 1.0f, c.w2, false};
            const KvTraceTerms terms = glossy
                                           ? _KERaytrace::GatherGlossy(*sets, c.samples, 4, kBounce, c.glossyNormal,
                                                                       kTint, 1.0f, path, stats, bounce.Fn())
                                           : _KERaytrace::GatherDiffuse(*sets, c.samples, 4, kBounce, c.diffuseNormal,
                                                                        kTint, path, stats, bounce.Fn());
            // Without any accepted weight the average would divide zero by zero; the result must
            // be plain zeros instead.
            EXPECT_EQ(terms.total, (KvVec3f{0.0f, 0.0f, 0.0f})) << c.what;
            EXPECT_TRUE(bounce.calls.empty()) << c.what;
            EXPECT_EQ(stats.samples[2], c.runs) << c.what << (glossy ? " glossy" : " diffuse");
            EXPECT_EQ(stats.samples[3], 1u) << c.what;
        }
}

TEST(GathersTest, AHugeBudgetTracesAsManyAsTheLargestOne)
{
    // The count times w2 past the int range (INT_MAX, or an infinite w2) is
    // the budget of 1000 samples.
    const auto sets = QuickSets();
    for (bool glossy : {false, true})
    {
        size_t traced[3] = {};
        // Converting a float beyond the int range is undefined in C++, so the budget has to be
        // limited before the conversion. 150 times infinity must end at the same limit as
        // INT32_MAX.
        const std::pair<int32_t, float> budgets[3] = {{1000, 1.0f}, {INT32_MAX, 1.0f}, {150, INFINITY}};
        for (int b = 0; b < 3; ++b)
        {
            FakeBounce bounce;
            Stats stats;
            const Path path{0, 1.0f, budgets[b].second, false};
            if (glossy)
                _KERaytrace::GatherGlossy(*sets, budgets[b].first, 4, kBounce, kUp, kTint, 1.0f, path, stats,
                                          bounce.Fn());
            else
                _KERaytrace::GatherDiffuse(*sets, budgets[b].first, 4, kBounce, kUp, kTint, path, stats, bounce.Fn());
            traced[b] = bounce.calls.size();
        }
        EXPECT_GT(traced[0], 0u) << glossy;
        EXPECT_EQ(traced[1], traced[0]) << glossy;
        EXPECT_EQ(traced[2], traced[0]) << glossy;
    }
}

TEST(GathersTest, TheHashSpreadsNeighbouringCells)
{
    // Voxels of one cell share the hash; neighbouring cells mostly differ.
    EXPECT_EQ(KvGatherHash({16.0f, 0.0f, 0.0f}, 4), KvGatherHash({31.9f, 15.0f, 15.0f}, 4));
    int distinct = 0;
    for (int x = 0; x < 16; ++x)
        distinct += KvGatherHash({float(x * 16), 0.0f, 0.0f}, 4) != KvGatherHash({float(x * 16 + 16), 0.0f, 0.0f}, 4);
    // Of the 16 neighbouring pairs one may collide, since a hash cannot promise distinct values.
    EXPECT_GE(distinct, 15);
}
} // namespace
