#include "proj_demo_interact/PrimVolumeIsectAgent.h"

#include "IsectFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
TEST(PrimVolumeIsectAgentGeometry, SegmentBoxIsTheTruncatedExtentOfBothEnds)
{
    const AABB3i box = _PrimVolumeIsectAgent::SegmentBox({{10.7f, -3.5f, 0}, {-0.6f, 0, 0.8f}, 10.0f});
    EXPECT_EQ(box.minX, 4);
    EXPECT_EQ(box.maxX, 10);
    EXPECT_EQ(box.minY, -3);
    EXPECT_EQ(box.maxY, -3);
    EXPECT_EQ(box.minZ, 0);
    EXPECT_EQ(box.maxZ, 8);
}

TEST(PrimVolumeIsectAgentGeometry, SegmentBoxTest)
{
    // A box of half extent 10 around (0, 0, 0).
    struct Case
    {
        const char* what;
        PrimRay ray;
        int32_t margin;
        bool overlaps;
    };
    const Case cases[] = {
        {"through the middle", {{-50, 0, 0}, {1, 0, 0}, 100}, 0, true},
        {"ends before the face", {{-50, 0, 0}, {1, 0, 0}, 39.9f}, 0, false},
        {"ends on the face", {{-50, 0, 0}, {1, 0, 0}, 40}, 0, true},
        {"runs along a face", {{-50, 10, 0}, {1, 0, 0}, 100}, 0, true},
        {"passes above", {{-50, 11, 0}, {1, 0, 0}, 100}, 0, false},
        {"passes above within the margin", {{-50, 11, 0}, {1, 0, 0}, 100}, 1, true},
        // Only a cross-product axis separates this diagonal segment from the box.
        {"diagonal past an edge", {{-40, 0, -15}, {0.70710678f, 0, 0.70710678f}, 60}, 0, false},
        {"diagonal through the box", {{-30, 0, -20}, {0.70710678f, 0, 0.70710678f}, 60}, 0, true},
        {"diagonal past an edge within the margin", {{-40, 0, -15}, {0.70710678f, 0, 0.70710678f}, 60}, 3, true},
    };
    for (const Case& k : cases)
        EXPECT_EQ(_PrimVolumeIsectAgent::SegmentBoxTest(k.ray, {0, 0, 0}, 10, k.margin), k.overlaps) << k.what;
}

TEST(PrimVolumeIsectAgentGeometry, LodTestAgainstTheThreshold)
{
    _PrimVolumeIsectAgent agent;
    // With threshold 0 every box of non-zero size passes, none of size 0.
    EXPECT_TRUE(agent.LodTest({1e6f, 0, 0}, {0, 0, 0}, 1, 1.0f));
    EXPECT_FALSE(agent.LodTest({1e6f, 0, 0}, {0, 0, 0}, 0, 1.0f));

    agent.lodThreshold = 0.5f;
    // Box [0, 64]^3; the point 128 beyond it on x: 64^2 > 0.25 x 128^2 fails (equal).
    EXPECT_FALSE(agent.LodTest({192, 32, 32}, {0, 0, 0}, 64, 1.0f));
    EXPECT_TRUE(agent.LodTest({191, 32, 32}, {0, 0, 0}, 64, 1.0f));
    // Inside the box the distance is 0.
    EXPECT_TRUE(agent.LodTest({10, 10, 10}, {0, 0, 0}, 64, 0.125f));
    // The factor scales the box size.
    EXPECT_FALSE(agent.LodTest({100, 32, 32}, {0, 0, 0}, 64, 0.125f));
}

TEST(PrimVolumeIsectAgentGeometry, SphereTest)
{
    struct Case
    {
        const char* what;
        PrimRay ray;
        PrimSphere sphere;
        int32_t margin;
        bool hit;
        float length;
    };
    const Case cases[] = {
        {"origin inside", {{1, 1, 1}, {1, 0, 0}, 50}, {{0, 0, 0}, 5}, 0, true, 0},
        {"ahead, long enough", {{0, 0, 0}, {1, 0, 0}, 91}, {{100, 0, 0}, 10}, 0, true, 90},
        {"ahead, just too short", {{0, 0, 0}, {1, 0, 0}, 90}, {{100, 0, 0}, 10}, 0, false, 90},
        {"ahead, short", {{0, 0, 0}, {1, 0, 0}, 50}, {{100, 0, 0}, 10}, 0, false, 50},
        {"beside the line", {{0, 0, 0}, {1, 0, 0}, 200}, {{100, 11, 0}, 10}, 0, false, 200},
        {"beside the line, reached by the margin: t - r",
         {{0, 0, 0}, {1, 0, 0}, 200},
         {{100, 11, 0}, 10},
         11,
         true,
         90},
        {"margin reaches a sphere level with the origin", {{0, 0, 0}, {1, 0, 0}, 200}, {{5, 14, 0}, 10}, 20, true, 0},
        {"behind, not reached", {{0, 0, 0}, {1, 0, 0}, 200}, {{-8, 12, 0}, 10}, 1, false, 200},
        {"behind, reached by the margin", {{0, 0, 0}, {1, 0, 0}, 200}, {{-8, 12, 0}, 10}, 12, true, 0},
        {"too far for the length", {{0, 0, 0}, {0, 0, 1}, 10}, {{0, 0, 100}, 5}, 80, false, 10},
    };
    for (const Case& k : cases)
    {
        PrimRay ray = k.ray;
        EXPECT_EQ(_PrimVolumeIsectAgent::SphereTest(ray, k.sphere, k.margin), k.hit) << k.what;
        EXPECT_NEAR(ray.length, k.length, 1e-3f) << k.what;
    }
}

TEST(PrimVolumeIsectAgentGeometry, SphereTestsKeepTheNearestHit)
{
    PrimRay ray{{0, 0, 0}, {0, 1, 0}, 1000};
    EXPECT_TRUE(_PrimVolumeIsectAgent::SphereTest(ray, {{0, 500, 0}, 10}, 0));
    EXPECT_NEAR(ray.length, 490, 1e-3f);
    EXPECT_FALSE(_PrimVolumeIsectAgent::SphereTest(ray, {{0, 700, 0}, 10}, 0));
    EXPECT_TRUE(_PrimVolumeIsectAgent::SphereTest(ray, {{0, 200, 0}, 10}, 0));
    EXPECT_NEAR(ray.length, 190, 1e-3f);
}
} // namespace

// The searches over collections bound to in-memory layers.
namespace
{
using kvtest::IsectFixture;
using kvtest::kE;

class PrimVolumeIsectAgentSearch : public ::testing::Test
{
protected:
    IsectFixture f;
};

TEST_F(PrimVolumeIsectAgentSearch, TheFixtureHasCoarserPens)
{
    ASSERT_GE(f.Head(0).lodRecordCount, 4);
    EXPECT_EQ(f.Head(0).levelCaches[0].VoxelShift(), IsectFixture::kPen0Sdp);
    EXPECT_EQ(f.Head(0).levelCaches[2].VoxelShift(), IsectFixture::kPen0Sdp + 2);
}

TEST_F(PrimVolumeIsectAgentSearch, ThresholdZeroHitsTheNearestSingleVoxel)
{
    // A column of voxels along y at x = z = 0; the ray comes down from above.
    for (int32_t y = 0; y < 10; ++y)
        f.Set(0, {0, y * kE, 0});
    f.BuildLods(0);
    _PrimVolumeIsectAgent agent(&f.core);
    PrimRay ray{{4, 1000, 4}, {0, -1, 0}, 2000};
    const KESceneIsect::_VolumeIsectInfo info = agent.Intersect(ray, PrimSdpInterval(-1, -1), 0, 2);
    EXPECT_EQ(info.collectionId, 0);
    EXPECT_EQ(info.lodIndex, 0);
    EXPECT_EQ(info.sdpCode, IsectFixture::kPen0Sdp);
    EXPECT_EQ(info.position, (KvVec3i{4, 9 * kE + 4, 4}));
    EXPECT_EQ(info.worldPosition, info.position);
    EXPECT_EQ(info.object, nullptr);
    // Distance to the top voxel's sphere: 1000 - 76 - trunc(0.866 x 8).
    EXPECT_NEAR(ray.length, 1000.0f - float(9 * kE + 4) - 6.0f, 1e-3f);
    EXPECT_EQ(agent.lowestSdp, IsectFixture::kPen0Sdp);
    EXPECT_EQ(agent.highestSdp, IsectFixture::kPen0Sdp + f.Head(0).lodRecordCount - 1);
    EXPECT_GT(agent.counters.voxels, 0);
}

TEST_F(PrimVolumeIsectAgentSearch, KindsAndMisses)
{
    f.Set(0, {0, 0, 0});
    f.BuildLods(0);
    struct Case
    {
        int32_t kind;
        bool hit;
    };
    for (const Case k : {Case{0, true}, Case{1, true}, Case{2, true}, Case{3, false}, Case{4, false}, Case{-1, false}})
    {
        _PrimVolumeIsectAgent agent(&f.core);
        PrimRay ray{{4, 500, 4}, {0, -1, 0}, 1000};
        const KESceneIsect::_VolumeIsectInfo info = agent.Intersect(ray, PrimSdpInterval(-1, -1), 0, k.kind);
        EXPECT_EQ(info.collectionId, k.hit ? 0 : -1) << k.kind;
        EXPECT_EQ(info.lodIndex, k.hit ? 0 : -1) << k.kind;
        EXPECT_EQ(ray.length < 1000.0f, k.hit) << k.kind;
    }
    // A ray that ends short of the voxel, one that passes beside it, a masked collection.
    _PrimVolumeIsectAgent agent(&f.core);
    PrimRay shortRay{{4, 500, 4}, {0, -1, 0}, 400};
    EXPECT_EQ(agent.Intersect(shortRay, PrimSdpInterval(-1, -1), 0, 2).collectionId, -1);
    EXPECT_EQ(shortRay.length, 400.0f);
    PrimRay beside{{40, 500, 4}, {0, -1, 0}, 1000};
    EXPECT_EQ(agent.Intersect(beside, PrimSdpInterval(-1, -1), 0, 2).collectionId, -1);
    PrimRay withMargin{{40, 500, 4}, {0, -1, 0}, 1000};
    EXPECT_EQ(agent.Intersect(withMargin, PrimSdpInterval(-1, -1), 40, 2).collectionId, 0);
    _PrimVolumeIsectAgent masked(&f.core, ~1u);
    PrimRay ray{{4, 500, 4}, {0, -1, 0}, 1000};
    EXPECT_EQ(masked.Intersect(ray, PrimSdpInterval(-1, -1), 0, 2).collectionId, -1);
}

// A ray from a client or a script whose segment leaves the integer range of
// the voxel boxes (finite or not) meets no voxel and is left as it was.
TEST_F(PrimVolumeIsectAgentSearch, ARayBeyondTheIntegerRangeMissesEverything)
{
    f.Set(0, {0, 0, 0});
    f.BuildLods(0);
    const float nan = std::nanf("");
    const PrimRay rays[] = {
        {{1e20f, 500, 4}, {0, -1, 0}, 1000},
        {{4, 500, 4}, {0, -1, 0}, 1e38f},
        {{4, 500, 4}, {0, -1, 0}, std::numeric_limits<float>::infinity()},
        {{4, nan, 4}, {0, -1, 0}, 1000},
        {{4, 500, 4}, {0, -1, 0}, nan},
    };
    for (const PrimRay& given : rays)
    {
        _PrimVolumeIsectAgent agent(&f.core);
        PrimRay ray = given;
        EXPECT_EQ(agent.Intersect(ray, PrimSdpInterval(-1, -1), 0, 0).collectionId, -1)
            << given.origin.x << " " << given.origin.y << " " << given.length;
        EXPECT_EQ(std::memcmp(&ray, &given, sizeof ray), 0);
    }
}

TEST_F(PrimVolumeIsectAgentSearch, InitReadiesAUsedAgentLikeAFreshOne)
{
    f.Set(0, {0, 0, 0});
    f.BuildLods(0);
    _PrimVolumeIsectAgent fresh(&f.core);
    PrimRay freshRay{{4, 500, 4}, {0, -1, 0}, 1000};
    const KESceneIsect::_VolumeIsectInfo expected = fresh.Intersect(freshRay, PrimSdpInterval(-1, -1), 0, 2);
    ASSERT_EQ(expected.collectionId, 0);

    // An agent left masked, with a coarse threshold, its clamps off, a
    // flag of its own and the counts of an earlier query.
    _PrimVolumeIsectAgent used(nullptr, 0);
    used.flags = 0x10;
    used.lodThreshold = 50.0f;
    used.debugLevel = 1;
    used.lowestSdp = 2;
    used.highestSdp = 9;
    used.counters.voxels = 77;
    EXPECT_EQ(_PrimVolumeIsectAgent::Init(&used, &f.core, 0xFFFFFFFFu), &used);
    EXPECT_EQ(used.flags, 0x13u);
    EXPECT_EQ(used.lowestSdp, INT32_MAX);
    EXPECT_EQ(used.highestSdp, -1);
    EXPECT_EQ(used.counters.voxels, 0);
    EXPECT_EQ(used.lodThreshold, 0.0f);
    EXPECT_EQ(used.debugLevel, 0);
    PrimRay ray{{4, 500, 4}, {0, -1, 0}, 1000};
    const KESceneIsect::_VolumeIsectInfo info = used.Intersect(ray, PrimSdpInterval(-1, -1), 0, 2);
    EXPECT_EQ(info.collectionId, expected.collectionId);
    EXPECT_EQ(info.position, expected.position);
    EXPECT_EQ(ray.length, freshRay.length);
}

TEST_F(PrimVolumeIsectAgentSearch, TheNearerOfTwoCollectionsWins)
{
    // Collection 1 holds the nearer voxel on the ray, then collection 0.
    for (const auto& [near, far] : {std::pair{1, 0}, std::pair{0, 1}})
    {
        IsectFixture g;
        g.Set(near, {0, 20 * kE, 0});
        g.Set(far, {0, 0, 0});
        g.BuildLods(0);
        g.BuildLods(1);
        _PrimVolumeIsectAgent agent(&g.core);
        PrimRay ray{{4, 1000, 4}, {0, -1, 0}, 2000};
        const KESceneIsect::_VolumeIsectInfo info = agent.Intersect(ray, PrimSdpInterval(-1, -1), 0, 0);
        EXPECT_EQ(info.collectionId, near);
        EXPECT_EQ(info.position.y, 20 * kE + 4);
    }
}

// The finest BT's counters count what it holds, not only what the ray
// reaches: every non-empty 4x4x4 block of a BT the walk searches, every
// non-empty 2x2x2 block of a 4x4x4 block it enters, every set voxel of a
// 2x2x2 block the segment touches.
TEST_F(PrimVolumeIsectAgentSearch, VoxelCountersCountTheBlocksOfEachSearchedBt)
{
    // One BT of 64 DC: 4x4x4 blocks 0, 1, 2 and 4 hold matter; block 2
    // (y 32..63) two 2x2x2 blocks, of which the ray meets one.
    for (const KvVec3i& p :
         {KvVec3i{0, 0, 0}, KvVec3i{32, 0, 0}, KvVec3i{0, 32, 0}, KvVec3i{0, 0, 32}, KvVec3i{16, 48, 16}})
        f.Set(0, p);
    f.BuildLods(0);
    _PrimVolumeIsectAgent agent(&f.core);
    PrimRay ray{{4, 1000, 4}, {0, -1, 0}, 2000};
    const KESceneIsect::_VolumeIsectInfo info = agent.Intersect(ray, PrimSdpInterval(-1, -1), 0, 2);
    EXPECT_EQ(info.position, (KvVec3i{4, 36, 4}));
    EXPECT_EQ(agent.counters.blocks4, 4);
    EXPECT_EQ(agent.counters.blocks2, 2);
    EXPECT_EQ(agent.counters.voxels, 1);
}

TEST_F(PrimVolumeIsectAgentSearch, LodIntervalsAndThreshold)
{
    f.Set(0, {0, 0, 0});
    f.BuildLods(0);
    const int32_t coarsest = IsectFixture::kPen0Sdp + f.Head(0).lodRecordCount - 1;

    // Entirely above the coarsest SDP: skipped with flag bit 0 clear, else the coarsest pen.
    _PrimVolumeIsectAgent strict(&f.core);
    strict.flags = 0;
    PrimRay ray{{4, 5000, 4}, {0, -1, 0}, 10000};
    EXPECT_EQ(strict.Intersect(ray, PrimSdpInterval(coarsest + 1, -1), 0, 2).collectionId, -1);
    _PrimVolumeIsectAgent clamping(&f.core);
    ray.length = 10000;
    KESceneIsect::_VolumeIsectInfo info = clamping.Intersect(ray, PrimSdpInterval(coarsest + 1, -1), 0, 2);
    EXPECT_EQ(info.collectionId, 0);
    EXPECT_EQ(info.lodIndex, f.Head(0).lodRecordCount - 1);

    // A single requested pen: its voxel's sphere.
    _PrimVolumeIsectAgent pen2(&f.core);
    ray.length = 10000;
    info = pen2.Intersect(ray, PrimSdpInterval(IsectFixture::kPen0Sdp + 2, IsectFixture::kPen0Sdp + 2), 0, 2);
    EXPECT_EQ(info.lodIndex, 2);
    EXPECT_EQ(info.sdpCode, IsectFixture::kPen0Sdp + 2);

    // A large threshold hits far matter as a whole BT of the first pen
    // whose BT is small against its distance (the coarser ones hold the origin).
    _PrimVolumeIsectAgent far(&f.core);
    far.lodThreshold = 100.0f;
    ray.length = 10000;
    info = far.Intersect(ray, PrimSdpInterval(-1, -1), 0, 2);
    EXPECT_EQ(info.collectionId, 0);
    EXPECT_GT(info.lodIndex, 0);
    EXPECT_EQ(info.sdpCode, IsectFixture::kPen0Sdp + info.lodIndex + 3);
    EXPECT_EQ(far.lowestSdp, IsectFixture::kPen0Sdp + info.lodIndex);
}

TEST_F(PrimVolumeIsectAgentSearch, RandomVolumesHitASetVoxelNoFartherThanTheAimedOne)
{
    std::mt19937 rng(69);
    std::uniform_int_distribution<int32_t> cell(-12, 12);
    std::vector<KvVec3i> voxels;
    for (int i = 0; i < 300; ++i)
    {
        const KvVec3i v{cell(rng) * kE, cell(rng) * kE, cell(rng) * kE};
        f.Set(0, v);
        voxels.push_back(v);
    }
    f.BuildLods(0);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int round = 0; round < 200; ++round)
    {
        const KvVec3i aim = voxels[size_t(round) % voxels.size()] + KvVec3i{kE / 2, kE / 2, kE / 2};
        KvVec3f d{unit(rng), unit(rng), unit(rng)};
        if (KvLength(d) < 0.1f)
            continue;
        d = d / KvLength(d);
        const KvVec3f origin = KvVecCast<float>(aim) - d * 400.0f;
        PrimRay ray{origin, d, 800.0f};
        PrimRay aimed = ray;
        ASSERT_TRUE(_PrimVolumeIsectAgent::SphereTest(aimed, {aim, int32_t(0.8660254f * kE)}, 0));
        PrimRay nearest = ray;
        for (const KvVec3i& v : voxels)
            _PrimVolumeIsectAgent::SphereTest(nearest, {v + KvVec3i{kE / 2, kE / 2, kE / 2}, 6}, 0);

        _PrimVolumeIsectAgent agent(&f.core);
        const KESceneIsect::_VolumeIsectInfo info = agent.Intersect(ray, PrimSdpInterval(-1, -1), 0, 2);
        ASSERT_EQ(info.collectionId, 0) << round;
        EXPECT_EQ(info.sdpCode, IsectFixture::kPen0Sdp);
        EXPECT_TRUE(f.Volume(0, 0).IsVoxelSet({info.position.x, info.position.y, info.position.z})) << round;
        EXPECT_LE(ray.length, aimed.length + 1e-3f) << round;
        EXPECT_GE(ray.length, nearest.length - 1e-3f) << round;
    }
}
} // namespace

namespace
{
// Matter below zero on any axis is found as well as above it.
TEST_F(PrimVolumeIsectAgentSearch, NegativeCoordinates)
{
    for (const KvVec3i v : {KvVec3i{-2000, 0, 0}, KvVec3i{-8, -8, -8}, KvVec3i{5000, -300, -9000}})
    {
        IsectFixture g;
        const KvVec3i cell{(v.x >> IsectFixture::kPen0Sdp) * kE, (v.y >> IsectFixture::kPen0Sdp) * kE,
                           (v.z >> IsectFixture::kPen0Sdp) * kE};
        g.Set(0, cell);
        g.BuildLods(0);
        _PrimVolumeIsectAgent agent(&g.core);
        PrimRay ray{{float(cell.x + 4), 3000.0f, float(cell.z + 4)}, {0, -1, 0}, 20000.0f};
        const KESceneIsect::_VolumeIsectInfo info = agent.Intersect(ray, PrimSdpInterval(-1, -1), 0, 2);
        EXPECT_EQ(info.collectionId, 0) << v.x << "," << v.y << "," << v.z;
        EXPECT_EQ(info.position, (cell + KvVec3i{4, 4, 4})) << v.x << "," << v.y << "," << v.z;
    }
}

// A ray in the plane between BTs (x = 0) finds the voxels beside it.
TEST_F(PrimVolumeIsectAgentSearch, ARayInABtFacePlane)
{
    f.Set(0, {-kE, 0, 0});
    f.Set(0, {0, -kE * 8, 0});
    f.BuildLods(0);
    _PrimVolumeIsectAgent agent(&f.core);
    PrimRay ray{{0, 3000, 4}, {0, -1, 0}, 20000};
    const KESceneIsect::_VolumeIsectInfo info = agent.Intersect(ray, PrimSdpInterval(-1, -1), 0, 2);
    EXPECT_EQ(info.collectionId, 0);
    EXPECT_EQ(info.position, (KvVec3i{-4, 4, 4}));
}
} // namespace

// The search against a plain voxel walk over the same fixture: a 3-D DDA
// through pen 0's cells that, next to each cell it crosses, tests the sphere
// (radius trunc(0.866 e)) of every set voxel whose 2x2x2 block the segment
// touches, the rule the search's finest box test sets, and keeps the
// nearest. A sphere reaches out of its voxel by less than a voxel, so the
// cells around the walk hold every voxel the rule admits. The agent must
// find the same distance (1e-3 DC) and report a set voxel at that distance,
// for random rays (also with the search started at pen 0 or 1), rays along
// each axis (on and off the cell lattice), rays through BT corners, rays that
// start inside solid matter and rays that miss.
namespace
{
class PrimVolumeIsectAgentAgainstDda : public PrimVolumeIsectAgentSearch
{
protected:
    static constexpr int32_t kRadius = int32_t(0.8660254f * kE);

    // Cells -24 to 23 on each axis, as a plain array next to the layer.
    static constexpr int32_t kReach = 24;
    std::vector<uint8_t> occupied = std::vector<uint8_t>(size_t(8 * kReach * kReach * kReach));

    static size_t Index(const KvVec3i& c)
    {
        return size_t(((c.z + kReach) * 2 * kReach + c.y + kReach) * 2 * kReach + c.x + kReach);
    }
    void Set(const KvVec3i& cell)
    {
        f.Set(0, cell * kE);
        occupied[Index(cell)] = 1;
    }
    bool IsSet(const KvVec3i& c) const
    {
        const auto in = [](int32_t v) { return v >= -kReach && v < kReach; };
        return in(c.x) && in(c.y) && in(c.z) && occupied[Index(c)];
    }
    static KvVec3i Centre(const KvVec3i& cell) { return cell * kE + KvVec3i{kE / 2, kE / 2, kE / 2}; }
    static bool InTouchedPair(const PrimRay& ray, const KvVec3i& cell)
    {
        const KvVec3i pair{cell.x >> 1, cell.y >> 1, cell.z >> 1};
        return _PrimVolumeIsectAgent::SegmentBoxTest(ray, pair * (2 * kE) + KvVec3i{kE, kE, kE}, kE, 0);
    }

    // The nearest sphere hit along the ray: its length (the ray's own when
    // nothing is hit).
    float DdaNearest(const PrimRay& ray)
    {
        const KvVec3f o = ray.origin / float(kE);
        KvVec3i cell{int32_t(std::floor(o.x)), int32_t(std::floor(o.y)), int32_t(std::floor(o.z))};
        KvVec3i step{};
        KvVec3f next{}, delta{};
        for (int a = 0; a < 3; ++a)
        {
            const float d = ray.direction[a];
            step[a] = d > 0.0f ? 1 : -1;
            delta[a] = d != 0.0f ? std::fabs(1.0f / d) : 1e30f;
            const float boundary = d > 0.0f ? float(cell[a] + 1) - o[a] : o[a] - float(cell[a]);
            next[a] = d != 0.0f ? boundary * delta[a] : 1e30f;
        }
        PrimRay best = ray;
        for (float travelled = 0.0f; travelled * float(kE) <= ray.length + 2.0f * float(kE);)
        {
            for (int32_t dz = -1; dz <= 1; ++dz)
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx)
                        if (const KvVec3i v = cell + KvVec3i{dx, dy, dz}; IsSet(v) && InTouchedPair(ray, v))
                            _PrimVolumeIsectAgent::SphereTest(best, {Centre(v), kRadius}, 0);
            const int a = next.x < next.y ? (next.x < next.z ? 0 : 2) : (next.y < next.z ? 1 : 2);
            travelled = next[a];
            next[a] += delta[a];
            cell[a] += step[a];
        }
        return best.length;
    }

    // The search starts at the coarsest pen, or at the given one: a start
    // at pen 0 or 1 takes the segment's many BTs through the iterator.
    void ExpectSameAsDda(const PrimRay& input, const char* kind, int index, int32_t startPen = -1)
    {
        const float expected = DdaNearest(input);
        PrimRay ray = input;
        _PrimVolumeIsectAgent agent(&f.core);
        const int32_t highest = startPen < 0 ? -1 : IsectFixture::kPen0Sdp + startPen;
        const KESceneIsect::_VolumeIsectInfo info = agent.Intersect(ray, PrimSdpInterval(-1, highest), 0, 2);
        ASSERT_NEAR(ray.length, expected, 1e-3f) << kind << " " << index;
        if (expected == input.length)
        {
            EXPECT_EQ(info.collectionId, -1) << kind << " " << index;
            return;
        }
        ASSERT_EQ(info.collectionId, 0) << kind << " " << index;
        EXPECT_EQ(info.sdpCode, IsectFixture::kPen0Sdp) << kind << " " << index;
        const KvVec3i cell{(info.position.x - kE / 2) / kE, (info.position.y - kE / 2) / kE,
                           (info.position.z - kE / 2) / kE};
        EXPECT_EQ(info.position, Centre(cell)) << kind << " " << index;
        EXPECT_TRUE(IsSet(cell)) << kind << " " << index;
        EXPECT_TRUE(f.Volume(0, 0).IsVoxelSet({cell.x * kE, cell.y * kE, cell.z * kE})) << kind << " " << index;
        PrimRay own = input;
        EXPECT_TRUE(_PrimVolumeIsectAgent::SphereTest(own, {info.position, kRadius}, 0)) << kind << " " << index;
        EXPECT_NEAR(own.length, expected, 1e-3f) << kind << " " << index;
    }
};

TEST_F(PrimVolumeIsectAgentAgainstDda, TheSameNearestHitAsAPlainVoxelWalk)
{
    // Scattered voxels over several BTs on both sides of zero, and a solid
    // block of 6 x 6 x 6 voxels.
    std::mt19937 rng(111);
    std::uniform_int_distribution<int32_t> scatter(-20, 20);
    for (int i = 0; i < 400; ++i)
        Set({scatter(rng), scatter(rng), scatter(rng)});
    for (int32_t z = 2; z < 8; ++z)
        for (int32_t y = -3; y < 3; ++y)
            for (int32_t x = -9; x < -3; ++x)
                Set({x, y, z});
    f.BuildLods(0);

    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const auto direction = [&] {
        for (;;)
            if (const KvVec3f d{unit(rng), unit(rng), unit(rng)}; KvLength(d) > 0.1f)
                return d / KvLength(d);
    };
    for (int i = 0; i < 300; ++i)
        ExpectSameAsDda({KvVec3f{unit(rng), unit(rng), unit(rng)} * 250.0f, direction(), 600.0f}, "random", i);
    for (int i = 0; i < 60; ++i)
        ExpectSameAsDda({KvVec3f{unit(rng), unit(rng), unit(rng)} * 250.0f, direction(), 600.0f}, "started low", i,
                        i % 2);
    for (int i = 0; i < 60; ++i)
    {
        KvVec3f d{0, 0, 0};
        d[i % 3] = (i / 3) % 2 ? 1.0f : -1.0f;
        // Half of them on cell faces and the lattice, half off it.
        const float s = i % 4 < 2 ? 1.0f : 8.0f * float(kE);
        KvVec3f o{std::round(unit(rng) * 20.0f) * s, std::round(unit(rng) * 20.0f) * s,
                  std::round(unit(rng) * 20.0f) * s};
        if (i % 4 >= 2)
            o = o / 8.0f;
        o[i % 3] = -d[i % 3] * 250.0f;
        ExpectSameAsDda({o, d, 600.0f}, "axis", i);
    }
    // Through BT corners (pen 0's BTs are 64 DC): along an axis in the
    // planes of two BT faces, and diagonally.
    int corner = 0;
    for (const float c : {0.0f, -64.0f, 64.0f})
        for (int a = 0; a < 3; ++a)
        {
            KvVec3f o{c, c, c}, d{0, 0, 0};
            o[a] = -250.0f;
            d[a] = 1.0f;
            ExpectSameAsDda({o, d, 600.0f}, "corner", corner++);
            const KvVec3f diagonal = KvVec3f{1.0f, a == 1 ? -1.0f : 1.0f, a == 2 ? -1.0f : 1.0f} / std::sqrt(3.0f);
            ExpectSameAsDda({KvVec3f{c, c, c} - diagonal * 200.0f, diagonal, 500.0f}, "corner", corner++);
        }
    for (int i = 0; i < 40; ++i)
    {
        const KvVec3f inside{(-6.0f + 2.5f * unit(rng)) * kE, 2.5f * unit(rng) * kE, (5.0f + 2.5f * unit(rng)) * kE};
        ExpectSameAsDda({inside, direction(), 300.0f}, "inside", i);
    }
    for (int i = 0; i < 40; ++i)
    {
        // From outside the matter's box, pointing away from it.
        const KvVec3f d = direction();
        ExpectSameAsDda({d * 400.0f, d, 300.0f}, "miss", i);
    }
}
} // namespace

// Margins and rays at the ends of the integer range: no overflow in the
// walk's boxes, and what is hit is a voxel that is set.
TEST_F(PrimVolumeIsectAgentSearch, ExtremeMarginsAndRaysAtTheEdgeOfTheRange)
{
    f.Set(0, {0, 0, 0});
    f.BuildLods(0);
    struct Case
    {
        const char* what;
        PrimRay ray;
        int32_t margin;
        bool hits;
    };
    const Case cases[] = {
        {"largest margin", {{4, 500, 4}, {0, -1, 0}, 1000}, INT32_MAX, true},
        {"smallest margin", {{4, 500, 4}, {0, -1, 0}, 1000}, INT32_MIN, true},
        {"negative margin", {{4, 500, 4}, {0, -1, 0}, 1000}, -100, true},
        {"near the top of the range", {{2147483000.0f, 4, 4}, {1, 0, 0}, 500}, 1000, false},
        {"near the bottom of the range", {{-2147483000.0f, 4, 4}, {-1, 0, 0}, 500}, 1000, false},
        {"from far off", {{-1e9f, 4, 4}, {1, 0, 0}, 1.1e9f}, 0, true},
        {"from far off with a huge margin", {{1e9f, 4, 4}, {-1, 0, 0}, 1.05e9f}, 2000000000, true},
    };
    for (const Case& k : cases)
        for (const int32_t kind : {0, 2})
        {
            _PrimVolumeIsectAgent agent(&f.core);
            PrimRay ray = k.ray;
            const KESceneIsect::_VolumeIsectInfo info = agent.Intersect(ray, PrimSdpInterval(-1, -1), k.margin, kind);
            EXPECT_EQ(info.collectionId, k.hits ? 0 : -1) << k.what << " kind " << kind;
            if (k.hits)
            {
                EXPECT_EQ(info.position, (KvVec3i{4, 4, 4})) << k.what << " kind " << kind;
            }
        }
}
