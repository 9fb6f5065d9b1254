// The ray tracer over the demo project's collections through the real
// intersection agent: rays at a wall of voxels become hit records with the
// normal pointing back at them, rays into empty space take the sky after one
// query, and rays with a short first segment turn magenta after 17.

#include "proj_demo_interact/TraceQuery.h"

#include "IsectFixture.h"
#include "../kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
using kvtest::IsectFixture;
using kvtest::kE;

class TraceQueryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A wall 32 voxels wide and high and 3 thick, from z = 0.
        for (int32_t x = -16; x < 16; ++x)
            for (int32_t y = -16; y < 16; ++y)
                for (int32_t z = 0; z < 3; ++z)
                    f.Set(0, {x * kE, y * kE, z * kE});
        f.BuildLods(0);
        scene = MakeRaytraceScene(f.core, "", "");
        tracer.Bind(&scene);
        // Small direction sets, so that the batch does not build the full
        // ones; no test here gathers.
        _KERaytrace::_DirSets& sets = tracer.State().dirSets;
        ASSERT_EQ(sets.nset[0][0].Init(4, 1, 1, "", false, {0.0f, 0.0f, 0.0f}, 0.0f), 0);
        ASSERT_EQ(sets.specular.Init(4, 1, 1, "", false, {1.0f, 0.0f, 0.0f}, 4.0f), 0);
    }
    std::vector<KvRayRecord> Rays(const KvVec3f& origin, const KvVec3f& direction, float end, int32_t n)
    {
        return std::vector<KvRayRecord>(size_t(n), KvRayRecord::FromInput({origin, direction, end, 0.0f}));
    }

    IsectFixture f;
    KvVoxelCollectionSet scene;
    _KERaytrace tracer;
    kvtest::KvOutCapture capture;
};

TEST_F(TraceQueryTest, RaysAtAWallHitItFacingBack)
{
    KvTraceParams params = KvTraceParams::Defaults(0);
    params.maxDepth = 0; // no gathers: this is about the hit record
    std::vector<KvRayRecord> rays = Rays({4.0f, 4.0f, -2000.0f}, {0.0f, 0.0f, 1.0f}, 4000.0f, 3);
    ASSERT_EQ(tracer.TraceRays(rays.data(), 3, &params), 0) << capture.Text();
    for (const KvRayRecord& r : rays)
    {
        // The normal (0, 0, -1) in the ray's frame: blue = 127 + 127.
        EXPECT_EQ((r.normalCode >> 16) & 0xFF, 254u) << std::hex << r.normalCode;
        EXPECT_EQ((r.normalCode >> 8) & 0xFF, 127u);
        EXPECT_EQ((r.normalCode >> 24) & 3u, 1u); // estimated: no normal layer data
        EXPECT_EQ(r.detailCode & 31u, uint32_t(IsectFixture::kPen0Sdp));
        EXPECT_EQ(r.queries, 1);
    }
    EXPECT_NE(capture.Text().find("Materials: "), std::string::npos);
}

TEST_F(TraceQueryTest, ADepthOneHitGathersLightFromTheSky)
{
    // Every set small, so that the gathers have directions to draw from.
    _KERaytrace::_DirSets& sets = tracer.State().dirSets;
    for (int32_t g = 0; g < _KERaytrace::_DirSets::kGroups; ++g)
        for (int32_t k = 0; k < _KERaytrace::_DirSets::kLevels; ++k)
            ASSERT_EQ(sets.nset[g][k].Init(16, 179 * g + 29 * k, 1, "", false, {0.0f, 0.0f, 0.0f}, 0.0f), 0);
    KvTraceParams params = KvTraceParams::Defaults(0);
    params.maxDepth = 1;
    params.diffuseSamples = 150;
    params.specularSamples = 150;
    std::vector<KvRayRecord> rays = Rays({4.0f, 4.0f, -2000.0f}, {0.0f, 0.0f, 1.0f}, 4000.0f, 4);
    ASSERT_EQ(tracer.TraceRays(rays.data(), 4, &params), 0);
    for (const KvRayRecord& r : rays)
    {
        // Half the diffuse directions look up into the (fallback) sky.
        for (float c : r.radiance)
            EXPECT_TRUE(std::isfinite(c) && c >= 0.0f) << c;
        EXPECT_GT(r.radiance[0] + r.radiance[1] + r.radiance[2], 0.0f);
        EXPECT_GT(r.queries, 1);
        EXPECT_EQ((r.normalCode >> 16) & 0xFF, 254u);
    }
    EXPECT_GT(tracer.State().stats.samples[2], 0u);
}

TEST_F(TraceQueryTest, GatherRaysAreQueriedAtTheHitLevelsSdp)
{
    _KERaytrace::_DirSets& sets = tracer.State().dirSets;
    for (int32_t g = 0; g < _KERaytrace::_DirSets::kGroups; ++g)
        ASSERT_EQ(sets.nset[g][0].Init(16, 179 * g, 1, "", false, {0.0f, 0.0f, 0.0f}, 0.0f), 0);
    // The agent names a voxel coarser than its level: the mirror ray takes
    // that voxel's size, the gathers' rays the level's SDP.
    std::vector<int32_t> gatherSdps;
    const KvTraceQueryFn agent = scene.query;
    scene.query = [&](const _KERaytrace::_Segment& segment, int32_t sdp, int32_t margin, float threshold,
                      int32_t& work)
    {
        if (threshold == 0.0f)
        {
            KvIsectHit hit = agent(segment, sdp, margin, threshold, work);
            hit.voxelSdp = int8_t(IsectFixture::kPen0Sdp + 2);
            return hit;
        }
        gatherSdps.push_back(sdp);
        return KvIsectHit{};
    };
    tracer.Bind(&scene);
    KvTraceParams params = KvTraceParams::Defaults(0);
    params.lumMix = 0.0f; // the full sample count: set 0 of 16 directions
    params.diffuseSamples = 12;
    std::vector<KvRayRecord> rays = Rays({4.0f, 4.0f, -2000.0f}, {0.0f, 0.0f, 1.0f}, 4000.0f, 1);
    ASSERT_EQ(tracer.TraceRays(rays.data(), 1, &params), 0);
    ASSERT_FALSE(gatherSdps.empty());
    for (const int32_t sdp : gatherSdps)
        EXPECT_EQ(sdp, IsectFixture::kPen0Sdp);
}

TEST_F(TraceQueryTest, RaysIntoEmptySpaceTakeTheSkyOrTurnMagenta)
{
    // Far above the wall and its coarsest levels (voxels of up to 2^17 DC).
    // A 40 m first segment, the default maximum: one query, then the sky.
    const KvVec3f origin{0.0f, 3000000.0f, 0.0f};
    std::vector<KvRayRecord> sky = Rays(origin, {0.0f, 1.0f, 0.0f}, 327680.0f, 2);
    ASSERT_EQ(tracer.TraceRays(sky.data(), 2, nullptr), 0);
    EXPECT_EQ(sky[0].queries, 1);
    EXPECT_EQ(sky[0].normalCode, 31u << 26);
    // A 2 DC first segment doubles 16 times and still ends short of 40 m.
    std::vector<KvRayRecord> lost = Rays(origin, {0.0f, 1.0f, 0.0f}, 2.0f, 2);
    ASSERT_EQ(tracer.TraceRays(lost.data(), 2, nullptr), 0);
    EXPECT_EQ(lost[1].queries, 17);
    EXPECT_EQ(lost[1].radiance[0], 1.0f);
    EXPECT_EQ(lost[1].radiance[1], 0.0f);
    EXPECT_EQ(lost[1].radiance[2], 1.0f);
    EXPECT_EQ(tracer.State().stats.records, 2u);
}

// One query kept over edits of the volume and over its levels destroyed
// and made anew: each call answers from the volume as it stands then, none
// from a level or a BT that an earlier call read.
TEST(TraceQueryKept, EachCallAnswersFromTheVolumeAsItStands)
{
    IsectFixture f;
    const KvTraceQueryFn query = MakeTraceQuery(f.core);
    // The centre height of the first voxel straight down at column x, -1
    // for none.
    const auto firstDown = [&](int32_t x) {
        int32_t work = 0;
        const KvIsectHit hit = query({{float(x * kE + 4), 1000.0f, 4.0f}, {0.0f, -1.0f, 0.0f}, 2000.0f},
                                     IsectFixture::kPen0Sdp, 0, 0.0f, work);
        return hit.collection < 0 ? -1 : hit.voxel.y;
    };
    const auto set = [&](int32_t x, int32_t y) {
        f.Set(0, {x * kE, y * kE, 0});
        f.BuildLods(0);
    };
    // The old manager goes first, and every level of the old volume with
    // it: the new levels may then take the old ones' addresses.
    const auto replaceLevels = [&] {
        f.managers[0].reset();
        f.managers[0] = ke::database::LayerManager::CreateInMemory(13);
        _KvVPlotterHead& head = f.Head(0);
        head.Init(0, nullptr, f.managers[0].get(), "t");
        ASSERT_EQ(head.PrepareLayers(0), 0);
    };
    const auto clearLevels = [&] {
        for (int32_t pen = 0; pen < f.Head(0).lodRecordCount; ++pen)
            f.Volume(0, pen).Clear();
    };
    struct Step
    {
        const char* what;
        std::function<void()> change;
        int32_t column;
        int32_t expected;
    };
    const Step steps[] = {
        {"empty", [] {}, 0, -1},
        {"a voxel", [&] { set(0, 0); }, 0, 4},
        {"one above it", [&] { set(0, 10); }, 0, 10 * kE + 4},
        {"another column", [&] { set(5, 3); }, 5, 3 * kE + 4},
        {"the first column again", [] {}, 0, 10 * kE + 4},
        {"every level cleared", clearLevels, 0, -1},
        {"set after the clear", [&] { set(0, 7); }, 0, 7 * kE + 4},
        {"levels replaced", replaceLevels, 0, -1},
        {"set in the new levels", [&] { set(0, 2); }, 0, 2 * kE + 4},
        {"replaced once more", replaceLevels, 5, -1},
        {"set in those", [&] { set(5, 6); }, 5, 6 * kE + 4},
    };
    for (const Step& step : steps)
    {
        step.change();
        EXPECT_EQ(firstDown(step.column), step.expected) << step.what;
    }
}
} // namespace
