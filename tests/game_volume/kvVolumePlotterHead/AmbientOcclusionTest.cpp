// Ambient occlusion over a floor with a wall: the inner corner is occluded,
// the open floor is not, the window reuses more BTs than it loads, and a
// second run after the wall is carved away leaves no old shadow; the kernel
// shells, the downsampling means, and runs without helper slots or disabled.

#include "game_volume/kvVolumePlotterHead/AmbientOcclusion.h"

#include "Support/LoggerFixture.h"
#include "Support/TextSearch.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace ambient_occlusion_test
{
using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::LayerManager;
using ke::database::VLod;

constexpr int kVolume = 0, kAo8 = 15, kSurfMask = 25;

struct AoFixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    AoFixture()
    {
        head.SetLevels(0, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "t");
        EXPECT_EQ(head.PrepareLayers(0), 0);
    }
    ILayer& Layer(int slot) { return *manager->GetLayer(head.slotLayer[size_t(slot)]); }
    // Levels 0 and 1 of "volume" from a predicate on level-0 voxels, and
    // their "surfmask": set voxels with an empty face neighbour.
    void Build(const std::function<bool(int32_t, int32_t, int32_t)>& solid, int32_t n)
    {
        for (uint32_t l : {0u, 1u})
        {
            Layer(kVolume).GetLod(l)->Clear();
            Layer(kSurfMask).GetLod(l)->Clear();
        }
        for (int32_t z = 0; z < n; ++z)
            for (int32_t y = 0; y < n; ++y)
                for (int32_t x = 0; x < n; ++x)
                    if (solid(x, y, z))
                        Layer(kVolume).GetLod(0)->SetVoxel({x, y, z});
        ASSERT_EQ(head.GenLODsInBox(head.slotLayer[kVolume], 0, 1, true, nullptr, false, 0), 0);
        for (uint32_t l : {0u, 1u})
        {
            VLod& v = *Layer(kVolume).GetLod(l);
            const int32_t e = 1 << l;
            for (int32_t z = 0; z < n; z += e)
                for (int32_t y = 0; y < n; y += e)
                    for (int32_t x = 0; x < n; x += e)
                    {
                        if (!v.IsVoxelSet({x, y, z}))
                            continue;
                        bool open = false;
                        for (int axis = 0; axis < 3 && !open; ++axis)
                            for (int sign : {-1, 1})
                            {
                                CellPos q{x, y, z};
                                (axis == 0 ? q.x : axis == 1 ? q.y : q.z) += sign * e;
                                open = open || !v.IsVoxelSet(q);
                            }
                        if (open)
                            Layer(kSurfMask).GetLod(l)->SetVoxel({x, y, z});
                    }
        }
    }
    uint8_t Ao(int32_t x, int32_t y, int32_t z) { return KvGetVoxel8Linear(Layer(kAo8).GetLod(0), {x, y, z}); }
};

// A floor eight voxels thick (thick enough that the blur does not mix its
// top with its bottom) and, optionally, a wall along x = 0..3.
std::function<bool(int32_t, int32_t, int32_t)> FloorWall(bool wall)
{
    return [wall](int32_t x, int32_t y, int32_t) { return y < 8 || (wall && x < 4 && y < 24); };
}

int Stat(const std::string& text, const char* name)
{
    return static_cast<int>(ke::test::NumberAfter(text, std::string(name) + "=").value_or(-1));
}

class AmbientOcclusionTest : public ke::test::LoggerFixture
{
};

TEST_F(AmbientOcclusionTest, TheInnerCornerIsOccludedAndCarvingClearsIt)
{
    AoFixture f;
    f.Build(FloorWall(true), 32);
    kvtest::KvOutCapture capture;
    KvVolumeCalcAO(&f.head, nullptr, true, 2);
    const std::string text = capture.Text();
    // AO voxels are 2 DC: the corner of floor top and wall, and open floor.
    EXPECT_GT(f.Ao(4, 6, 16), 1) << text;
    EXPECT_EQ(f.Ao(26, 6, 16), 0) << text;
    EXPECT_GT(Stat(text, "Reused"), Stat(text, "Loaded")) << text;
    EXPECT_GT(Stat(text, "occluded"), 0) << text;
    // The coarser level is built from it.
    EXPECT_GT(KvGetVoxel8Linear(f.Layer(kAo8).GetLod(1), {4, 4, 16}), 0);

    f.Build(FloorWall(false), 32);
    const AABB3i region{0, 0, 0, 32, 32, 32};
    KvVolumeCalcAO(&f.head, &region, true, 0);
    EXPECT_EQ(f.Ao(4, 6, 16), 0);
}

TEST_F(AmbientOcclusionTest, ShellsAndDownsampling)
{
    _KvAOGen gen;
    gen.Init(true, 3, 0);
    EXPECT_EQ(gen.ShellCells(3), 90);
    EXPECT_EQ(gen.ShellCells(2), 54);
    EXPECT_EQ(gen.radius, 3);

    AoFixture f;
    gen.head = &f.head;
    gen.aoLayer = &f.Layer(kAo8);
    VLod& fine = *f.Layer(kAo8).GetLod(0);
    // Level 0 voxels are 2 DC: one 2 x 2 x 2 block with 10, 20 and zeros,
    // one all zero in another BT.
    KvSetVoxel8Linear(&fine, {0, 0, 0}, 10);
    KvSetVoxel8Linear(&fine, {2, 2, 2}, 20);
    KvSetVoxel8Linear(&fine, {64, 0, 0}, 0);
    VLod& coarse = *f.Layer(kAo8).GetLod(1);
    KvSetVoxel8Linear(&coarse, {64, 0, 0}, 99);
    gen.DownsampleAOLod(0, nullptr);
    EXPECT_EQ(KvGetVoxel8Linear(&coarse, {0, 0, 0}), 15);
    EXPECT_EQ(KvGetVoxel8Linear(&coarse, {4, 0, 0}), 0);
    // A coarse BT over children without values is removed.
    EXPECT_EQ(coarse.GetBtCount(), 1u);

    // Scaled past an int BT edge (voxel shift 30), the level still keeps
    // its BT at cell 0 and puts the voxels below the origin in cell -1.
    coarse.ShiftLevel(28, 28);
    EXPECT_EQ(KvGetVoxel8Linear(&coarse, {5, 0, 7}), 15);
    KvSetVoxel8Linear(&coarse, {-5, -7, -1}, 42);
    EXPECT_EQ(KvGetVoxel8Linear(&coarse, {-1, -(1 << 29), -(1 << 30)}), 42);
    EXPECT_EQ(KvGetVoxel8Linear(&coarse, {-1, -1, INT32_MIN}), 0);
    EXPECT_EQ(coarse.GetBtCount(), 2u);

    // Both levels scaled until the fine voxels reach the ends of the int
    // range: the region of the whole range, scaled (2, 2, 2) past it, still
    // downsamples them.
    AoFixture ends;
    gen.aoLayer = &ends.Layer(kAo8);
    VLod& fine0 = *ends.Layer(kAo8).GetLod(0);
    VLod& coarse0 = *ends.Layer(kAo8).GetLod(1);
    KvSetVoxel8Linear(&fine0, {-(1 << 11), 0, 0}, 30);
    KvSetVoxel8Linear(&fine0, {0, (1 << 11) - 2, -(1 << 11)}, 40);
    fine0.ShiftLevel(20, 20);
    coarse0.ShiftLevel(20, 20);
    const AABB3i whole{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX};
    gen.DownsampleAOLod(0, &whole);
    EXPECT_EQ(KvGetVoxel8Linear(&coarse0, {INT32_MIN, 0, 0}), 30);
    EXPECT_EQ(KvGetVoxel8Linear(&coarse0, {0, INT32_MAX, INT32_MIN}), 40);
    EXPECT_EQ(coarse0.GetBtCount(), 2u);
}

TEST_F(AmbientOcclusionTest, WithoutHelperSlotsOrDisabledNothingChanges)
{
    AoFixture f;
    f.Build(FloorWall(true), 16);
    const uint64_t layers = f.manager->GetLayerCount();
    kvtest::KvOutCapture capture;
    KvVolumeCalcAO(&f.head, nullptr, false, 2);
    EXPECT_EQ(capture.Text(), "");
    EXPECT_EQ(f.manager->GetLayerCount(), layers);

    KvSetVoxel8Linear(f.Layer(kAo8).GetLod(0), {4, 2, 8}, 77);
    for (int a = 0; a < _KvVPlotterHead::kAuxCount; ++a)
        if (f.head.slotLayer[size_t(_KvVPlotterHead::kFirstAuxSlot + a)] < 0)
            f.head.slotLayer[size_t(_KvVPlotterHead::kFirstAuxSlot + a)] = f.head.slotLayer[kVolume];
    KvVolumeCalcAO(&f.head, nullptr, true, 0);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("ERROR: AO: ao_hlp_aux_lay_i[0] < 0"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: ao_hlp_layer[0] missing!"), std::string::npos) << text;
    EXPECT_EQ(f.Ao(4, 2, 8), 77);
}
} // namespace ambient_occlusion_test
