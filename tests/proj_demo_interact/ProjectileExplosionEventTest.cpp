/*
 * These tests run explosions on a small voxel slab and judge them by two things: a checksum or
 * voxel count taken before and after, and the captured text of the report. Some call the explosion
 * effect directly with a hit made by hand; one sends a whole client event, which goes through the
 * ray, the removal and the erosion. The thread pool tests create the pools before the explosion
 * and stop them before releasing them.
 */
#include "proj_demo_interact/ProjectileExplosionEvent.h"

#include "proj_demo_interact/ClientInteractEvent.h"
#include "proj_demo_interact/ProjCore.h"

#include "EventFixture.h"

#include "../kv_t/OutputCapture.h"
#include "Core/Thread/ThreadPool.h"

#include <gtest/gtest.h>

namespace
{
using kvtest::Down;
using kvtest::EventFixture;
using kvtest::kClient;
using kvtest::kE;

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(ProjectileExplosionEvent, RadiiFallFastFromTheMaximum)
{
    // Index 0 gives the maximum and index 20 the minimum. The first step loses 315 and the second
    // only 163, so the fall is steepest at the start.
    const std::pair<int32_t, int32_t> cases[] = {{0, 2000}, {1, 1685}, {2, 1522}, {20, 100}};
    for (const auto& [i, radius] : cases)
        EXPECT_EQ(DemoExplosionRadius(i, 100, 2000), radius) << i;
    // Starts at 1 because each radius is compared with the one before; two equal neighbours would
    // fail.
    for (int32_t i = 1; i <= 20; ++i)
        EXPECT_LT(DemoExplosionRadius(i, 100, 2000), DemoExplosionRadius(i - 1, 100, 2000)) << i;
}

// The top layer of the slab carries a colour for the scorch to change.
struct ColouredSlab : EventFixture
{
    ColouredSlab()
    {
        ke::database::VLod& colours = *Head(0).levelCaches[0].Lod(_KvVPlotterHead::Pen::kColor32Slot);
        for (int32_t x = 0; x < 512; x += kE)
            for (int32_t z = 0; z < 512; z += kE)
                colours.SetVoxelAttr32({x, kTop - kE, z}, 0xFFFFFFFFu);
    }
    // Stands in for a ray trace. Both positions are the same point, so local and world coordinates
    // agree for this slab.
    KESceneIsect::_VolumeIsectInfo Hit() const
    {
        KESceneIsect::_VolumeIsectInfo hit;
        hit.collectionId = 0;
        hit.lodIndex = 0;
        hit.position = hit.worldPosition = {260, 124, 260};
        return hit;
    }
};

TEST(ProjectileExplosionEvent, ReportsAndChangesTheSphereOnlyWhenItsRadiusReachesAVoxel)
{
    const float colour[3] = {0.2f, 0.2f, 0.2f};
    struct Case
    {
        int32_t lo, hi;
        bool runs;
    };
    // The second case has a maximum one unit short of a voxel's edge, so nothing may change and
    // nothing may be printed.
    for (const Case k : {Case{10, 200, true}, Case{1, kE - 1, false}})
    {
        ColouredSlab f;
        // Taken after the slab is coloured, so only the explosion can make a difference.
        const uint64_t before = f.Checksum();
        kvtest::KvOutCapture capture;
        ClientInteractEventExec(f.core, 0).ProjectileExplosionEvent(f.Hit(), k.lo, k.hi, colour);
        const std::string text = capture.Text();
        EXPECT_EQ(f.Checksum() != before, k.runs) << k.hi;
        EXPECT_EQ(text.find("Effect total cost benchmark (multi-threaded):") != std::string::npos, k.runs) << k.hi;
        if (k.runs)
        {
            // The range is printed with the maximum first. 200 units show as 0.02m, while 10 units
            // are too small for two decimals and show as 0.00m.
            EXPECT_NE(text.find("Radius: 0.02m (100.0% of max from range 0.02m .. 0.00m)"), std::string::npos) << text;
            // The effect recolours voxels and takes none away, so the checksum changes although
            // the removed count is 0.
            EXPECT_NE(text.find("Removed 0 voxels\n"), std::string::npos) << text;
            EXPECT_NE(text.find("Average ST cost:0.00ms\n"), std::string::npos);
            EXPECT_NE(text.find("MT speedup=0.00\n"), std::string::npos);
        }
        else
        {
            EXPECT_EQ(text, "");
        }
    }
}

// A frame pool that has stopped drops the chunks: nothing of them is written,
// and the explosion says so.
TEST(ProjectileExplosionEvent, AStoppedFramePoolWritesNoCache)
{
    const float colour[3] = {0.2f, 0.2f, 0.2f};
    ColouredSlab f;
    {
        // A run that sets the caches up, then one on the stopped pool.
        auto* pools = new ke::ThreadPools(false);
        ClientInteractEventExec(f.core, 0).ProjectileExplosionEvent(f.Hit(), 10, 200, colour);
        // Taken after the first run, whose own changes must not count against the second.
        const uint64_t before = f.Checksum();
        pools->GetPool(false).Stop(false);
        kvtest::KvOutCapture capture;
        KESceneIsect::_VolumeIsectInfo elsewhere = f.Hit();
        // The centres lie 160 apart on both x and z, about 226 in all, so with a radius of 200 the
        // second sphere covers voxels the first did not reach. An unchanged checksum then means
        // that nothing was written.
        elsewhere.position = elsewhere.worldPosition = {100, 124, 100};
        ClientInteractEventExec(f.core, 0).ProjectileExplosionEvent(elsewhere, 10, 200, colour);
        EXPECT_EQ(f.Checksum(), before);
        EXPECT_NE(capture.Text().find("effect chunks were dropped; their caches are not written.\n"),
                  std::string::npos);
        pools->StopAll(false);
        pools->Release();
    }
}

TEST(ProjectileExplosionEvent, AnExplosionRemovesThenErodesThreeTimes)
{
    EventFixture f;
    const int64_t before = f.Count();
    kvtest::KvOutCapture capture;
    ClientInteractEvent e = Down(TOOL_EXPLOSION, 260, 260, 40);
    e.radius[1] = 120;
    DemoExecuteClientInteractEvent(f.core, kClient, e);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("EXPLOSION: Removal: 0.00\n"), std::string::npos);
    EXPECT_NE(text.find("EXPLOSION: Erosion: 0.01\n"), std::string::npos);
    EXPECT_NE(text.find("EXPLOSION: Erosion: 0.02\n"), std::string::npos);
    // Counts the prefix without its number, so a fourth erosion would fail whatever value it
    // printed.
    EXPECT_EQ(Occurrences(text, "EXPLOSION: Erosion: "), 3u);
    EXPECT_EQ(Occurrences(text, "Removed "), 3u);
    // Compares the voxel count, not the checksum, since recolouring alone must not pass.
    EXPECT_LT(f.Count(), before);
    // Without a hit no erosion follows.
    capture.Clear();
    ClientInteractEvent miss = e;
    // Starts the ray at x 3000, far past the slab, so it hits nothing.
    miss.rayOrigin[0] = 3000;
    DemoExecuteClientInteractEvent(f.core, kClient, miss);
    EXPECT_EQ(capture.Text().find("EXPLOSION: Erosion"), std::string::npos);
}
} // namespace

namespace
{
// Repeated explosions on a running frame pool: each changes the slab and
// runs its caches on the pool's workers (ThreadSanitizer's case).
TEST(ProjectileExplosionEvent, RepeatedExplosionsOnTheFramePool)
{
    const float colour[3] = {0.3f, 0.1f, 0.1f};
    ColouredSlab f;
    auto* pools = new ke::ThreadPools(false);
    // The third point repeats the first, so an explosion on voxels already scorched must still
    // change them.
    for (const KvVec3i at : {KvVec3i{260, 124, 260}, KvVec3i{120, 124, 380}, KvVec3i{260, 124, 260}})
    {
        KESceneIsect::_VolumeIsectInfo hit = f.Hit();
        hit.position = hit.worldPosition = at;
        // Taken anew in each round, so every explosion has to make a change of its own.
        const uint64_t before = f.Checksum();
        ClientInteractEventExec(f.core, 0).ProjectileExplosionEvent(hit, 10, 200, colour);
        EXPECT_NE(f.Checksum(), before) << at.x;
    }
    pools->StopAll(false);
    pools->Release();
}
} // namespace
