/*
 * Builds a solid sphere of one-bit voxels in an in-memory layer and compares the result of
 * _SurfStats with counts taken straight from the sphere's formula. Requests that have nothing to
 * count must come back as zeros. The same sphere then serves a cache window that edits one voxel
 * in each BT, and a new read of the layer shows whether those edits arrived.
 */
#include "Database/Private/SurfaceStats.h"

#include "Database/BtWindow.h"

#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ke::database
{
TEST(SurfaceStatsTest, TheSphereMatchesABruteForceCountAndEveryEditIsWrittenBack)
{
    auto m = LayerManager::CreateInMemory(13);
    ILayer* layer = m->GetLayer(int32_t(m->CreateLayer()));
    layer->SetLodGenMethod(10, true);
    layer->AddLod(3, 0);
    VLod* lod = layer->GetLod(0);
    // The radius leaves full BTs in the middle: the BT at x -16..-9, y and z -8..-1 has its
    // farthest voxel at 256 + 64 + 64 = 384, within 441.
    constexpr int r = 21;
    const auto inside = [](int x, int y, int z) { return x * x + y * y + z * z <= r * r; };
    for (int z = -r; z <= r; ++z)
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (inside(x, y, z))
                    lod->SetVoxel({x, y, z});
    uint64_t total = 0, surface = 0;
    for (int z = -r; z <= r; ++z)
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (inside(x, y, z))
                {
                    ++total;
                    surface += !inside(x - 1, y, z) || !inside(x + 1, y, z) || !inside(x, y - 1, z) ||
                               !inside(x, y + 1, z) || !inside(x, y, z - 1) || !inside(x, y, z + 1);
                }
    const SurfaceStats stats = _QvVolumeSurfaceUtil::_SurfStats(*m, 0, nullptr, 0, false, false);
    EXPECT_EQ(stats.btCount, layer->GetBtCount(0));
    EXPECT_EQ(stats.totalVoxelCount, total);
    EXPECT_EQ(stats.surfaceVoxelCount, surface);
    EXPECT_GT(stats.surfaceBtCount, 0u);
    EXPECT_LT(stats.surfaceBtCount, stats.btCount); // the core BTs touch only full neighbours

    {
        kvtest::KvOutCapture out;
        const SurfaceStats none = _QvVolumeSurfaceUtil::_SurfStats(*m, 5, nullptr, 0, false, true);
        EXPECT_EQ(none.btCount + none.totalVoxelCount, 0u);
        // Packs 3 into the low and 4 into the high 32 bits; the layer has only level 0, so nothing
        // is counted.
        const SurfaceStats beyond = _QvVolumeSurfaceUtil::_SurfStats(*m, 0, nullptr, 3 | (uint64_t(4) << 32), false, false);
        EXPECT_EQ(beyond.btCount, 0u);
        // A layer of 16-bit values holds no occupancy bits to count.
        ILayer* values = m->GetLayer(int32_t(m->CreateLayer()));
        values->SetLodGenMethod(14, true);
        values->AddLod(3, 0);
        // Fills a whole BT with set bits, so the zeros expected below cannot come from an empty
        // layer.
        std::memset(values->GetBtForWrite(0, {0, 0, 0}).GetBtForWrite(), 0xFF, 64);
        const SurfaceStats wide = _QvVolumeSurfaceUtil::_SurfStats(*m, 1, nullptr, 0, false, false);
        EXPECT_EQ(wide.btCount + wide.surfaceBtCount + wide.surfaceVoxelCount + wide.totalVoxelCount, 0u);
    }

    // Walk the sphere with a 4 x 4 x 4 window, setting the first voxel of
    // every BT through it.
    {
        _KvVBTCache<4> window;
        window.Bind(layer, 0, false);
        for (ReadBtIterator it = layer->ReadBtIteratorAll(0, false); it.IsValid(); it.Next())
        {
            window.SetCentre(it.GetBtPosition(), true);
            window.LookupForWrite({0, 0, 0})[0] |= 1;
        }
        // BTs still inside the window after the last move are written here; without this,
        // writtenBack could lag behind modified.
        window.FlushModified();
        EXPECT_EQ(window.GetCounters().writtenBack, window.GetCounters().modified);
        EXPECT_EQ(window.GetCounters().modified, layer->GetBtCount(0));
    }
    for (ReadBtIterator it = layer->ReadBtIteratorAll(0, false); it.IsValid(); it.Next())
        EXPECT_EQ(it.GetBt()[0] & 1, 1);
}
} // namespace ke::database
