// The whole explosion: eight caches loading and scorching on the workers of
// a pool give the database the same bytes as one thread does, and an
// explosion whose box needs too many caches shrinks or gives up untouched.

#include "game_edit/ProjectileExplosion.h"

#include "Core/Thread/ThreadPool.h"
#include "Support/LoggerFixture.h"
#include "kv_t/ColorWord.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>

namespace
{
using ke::database::LayerManager;
using ke::database::VLod;
using Pen = _KvVPlotterHead::Pen;

struct World
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{3};

    // A 160 x 12 x 160 slab of coloured voxels at voxel shift 0.
    World()
    {
        head.SetLevels(0, 1, 0, -1);
        head.Init(3, &settings, manager.get(), "t");
        EXPECT_EQ(head.PrepareLayers(0), 0);
        head.lodRecordCount = 5;
        Pen& pen = head.levelCaches[0];
        for (int32_t z = -80; z < 80; ++z)
            for (int32_t y = 0; y < 12; ++y)
                for (int32_t x = -80; x < 80; ++x)
                    pen.SetVoxelColor32({x, y, z}, PackVec3_11_11_10({0.3f + float(x & 7) / 20, 0.5f, 0.7f}));
        head.GenLODsInBox(head.slotLayer[0], 0, 4, true, nullptr, false, 0);
    }
    VLod& Colours() { return *head.levelCaches[0].Lod(Pen::kColor32Slot); }
};

bool SameBts(VLod& a, VLod& b)
{
    if (a.GetBtCount() != b.GetBtCount())
        return false;
    ke::database::ReadBtHandle other = b.GetBtForRead({0, 0, 0});
    for (auto it = a.ReadBtIteratorAll(false); it.IsValid(); it.Next())
    {
        other.Seek(it.GetBtPosition());
        if (!other.HasBt() || std::memcmp(other.GetBt(), it.GetBt(), 64) != 0)
            return false;
    }
    return true;
}

class ProjectileExplosionTest : public ke::test::LoggerFixture
{
};

TEST_F(ProjectileExplosionTest, EightCachesOnWorkersWriteWhatOneThreadWrites)
{
    World serial, parallel;
    ke::ThreadPool pool(4, "FramePool");
    pool.Start();
    // A box of 2 x 2 x 2 caches of 64 voxels.
    const KvVec3f centre{1.0f, 6.0f, -2.0f};
    ProjectileExplosion one, many;
    const ExplosionReport a = one.Run(serial.head, centre, 60.0f, {0.1f, 0.05f, 0}, 7, nullptr);
    const ExplosionReport b = many.Run(parallel.head, centre, 60.0f, {0.1f, 0.05f, 0}, 7, &pool);
    pool.Stop(false);
    ASSERT_TRUE(a.done && b.done);
    EXPECT_EQ(a.caches, 8);
    EXPECT_EQ(b.caches, 8);
    EXPECT_TRUE(SameBts(serial.Colours(), parallel.Colours()));
    EXPECT_LT(a.result.boxes[2].minX, a.result.boxes[2].maxX);
    EXPECT_EQ(a.timing.Sum() > 0, true);
}

TEST_F(ProjectileExplosionTest, TooManyCachesShrinkTheRadiusOrLeaveTheWorld)
{
    World w;
    ProjectileExplosion explosion;
    // 600 voxels: 10 caches of 64 per axis; 0.85^2 of it fits in 8.
    const ExplosionReport shrunk = explosion.Run(w.head, {0, 6, 0}, 300.0f, {0, 0, 0}, 1, nullptr);
    ASSERT_TRUE(shrunk.done);
    EXPECT_GT(shrunk.tries, 1);
    EXPECT_LE(shrunk.caches, ProjectileExplosion::kMaxCaches);
    EXPECT_LT(shrunk.radius, 300.0f);

    World untouched;
    const ExplosionReport refused = explosion.Run(untouched.head, {0, 6, 0}, 1e6f, {0, 0, 0}, 1, nullptr);
    EXPECT_FALSE(refused.done);
    EXPECT_EQ(refused.tries, ProjectileExplosion::kMaxRetries + 1);
    World fresh;
    EXPECT_TRUE(SameBts(untouched.Colours(), fresh.Colours()));
}

// A script or a peer can hand any float: the box of a NaN centre or radius
// has no integer corners, so nothing is laid out and nothing changes.
TEST_F(ProjectileExplosionTest, NonFiniteCentreOrRadiusChangesNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        KvVec3f centre;
        float radius;
    } cases[] = {{{nan, 6, 0}, 20.0f}, {{0, 6, nan}, 20.0f}, {{0, 6, 0}, nan}, {{inf, 6, 0}, 20.0f}, {{0, 6, 0}, inf}};
    World fresh;
    for (const auto& c : cases)
    {
        World w;
        ProjectileExplosion explosion;
        const ExplosionReport report = explosion.Run(w.head, c.centre, c.radius, {0, 0, 0}, 1, nullptr);
        EXPECT_FALSE(report.done);
        EXPECT_EQ(report.caches, 0);
        EXPECT_TRUE(SameBts(w.Colours(), fresh.Colours()));
    }
}
} // namespace
