// Flushing edit caches into the database: a whole explosion against brute
// force over the database before and after, the creation pass, erasing and
// masking by the visibility mask, the 16-bit slot order, the nibbles of the
// material layers, the once-only warnings and the hand-over of the bounds.

#include "game_edit/Explosion.h"
#include "game_edit/ExplosionNoise.h"
#include "game_edit/Flush.h"

#include "Core/System/Log.h"
#include "Support/LoggerFixture.h"
#include "kv_t/ColorWord.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

namespace
{
using ke::database::CellPos;
using ke::database::LayerManager;
using ke::database::VLod;
using Cache = EffectCache<64>;
using Pen = _KvVPlotterHead::Pen;

struct FlushFixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{7};
    std::unique_ptr<Cache> cache = std::make_unique<Cache>();
    EffectCacheBoxes boxes;
    Pen* pen = nullptr;

    // A slab 0 <= y < 16 over x and z in -8 .. 72 voxels at the voxel
    // shift, y from y0 (DC), every voxel coloured with the word when it is
    // not 0; one cache over the voxels (0, 0, 0) .. (64, 64, 64).
    explicit FlushFixture(uint32_t word, int32_t shift = 0, int32_t y0 = 0)
    {
        head.SetLevels(shift, 1, 0, -1);
        head.Init(7, &settings, manager.get(), "t");
        EXPECT_EQ(head.PrepareLayers(0), 0);
        head.lodRecordCount = 6;
        pen = &head.levelCaches[0];
        for (int32_t z = -8; z < 72; ++z)
            for (int32_t y = 0; y < 16; ++y)
                for (int32_t x = -8; x < 72; ++x)
                {
                    const CellPos p{x << shift, y0 + (y << shift), z << shift};
                    pen->Lod(Pen::kVolumeSlot)->SetVoxel(p);
                    if (word != 0)
                        pen->SetColor32(p, word);
                }
        head.GenLODsInBox(head.slotLayer[0], 0, 4, true, nullptr, false, 0);
        EffectCacheLayout layout;
        AABB3i box{0, y0, 0, 64 << shift, y0 + (64 << shift), 64 << shift};
        layout.Build({64, 64, 64}, shift, box, nullptr, 0);
        boxes = layout.CacheBoxes({0, 0, 0});
    }
    VLod& Lod(int slot) { return *pen->Lod(slot); }
    bool Set(int32_t x, int32_t y, int32_t z) { return Lod(Pen::kVolumeSlot).IsVoxelSet({x, y, z}); }
    bool Surface(int32_t x, int32_t y, int32_t z)
    {
        return Set(x, y, z) && (!Set(x - 1, y, z) || !Set(x + 1, y, z) || !Set(x, y - 1, z) || !Set(x, y + 1, z) ||
                                !Set(x, y, z - 1) || !Set(x, y, z + 1));
    }
    void Load(const std::optional<EditSphere>& sphere = std::nullopt)
    {
        ASSERT_EQ(cache->Init(&head, 0, boxes), 0);
        LoadMask(*cache, true, true, {1, std::nullopt, sphere});
    }
    std::map<std::tuple<int, int, int>, uint32_t> Colours()
    {
        std::map<std::tuple<int, int, int>, uint32_t> out;
        for (int z = -8; z < 72; ++z)
            for (int y = 0; y < 20; ++y)
                for (int x = -8; x < 72; ++x)
                    if (const auto [w, present] = Lod(Pen::kColor32Slot).TryGetVoxelAttr32({x, y, z}); present && w)
                        out[{x, y, z}] = w;
        return out;
    }
};

class FlushTest : public ke::test::LoggerFixture
{
};

TEST_F(FlushTest, AnExplosionLandsOnTheSurfaceOnlyAndLeavesTheVolume)
{
    const uint32_t before = PackVec3_11_11_10({0.8f, 0.6f, 0.4f});
    FlushFixture f(before);
    const auto colours = f.Colours();
    uint64_t volumeBts = f.Lod(Pen::kVolumeSlot).GetBtCount();
    const EditSphere outer{33.0f, 15.5f, 30.0f, 12.0f};
    EditSphere inner = outer;
    inner.radius = 6.0f;
    f.Load(outer);
    EffectResult result;
    f.cache->ApplyExplosionEffect(result, outer, inner, {3, {0, 0, 0}, &Noise()});
    FlushChangesToDB(*f.cache, result);
    EXPECT_EQ(f.Lod(Pen::kVolumeSlot).GetBtCount(), volumeBts);
    const auto after = f.Colours();
    int changed = 0;
    for (int z = -8; z < 72; ++z)
        for (int y = 0; y < 16; ++y)
            for (int x = -8; x < 72; ++x)
            {
                const auto a = after.find({x, y, z});
                const uint32_t now = a == after.end() ? 0 : a->second;
                const float dx = float(x) + 0.5f - outer.x, dy = float(y) + 0.5f - outer.y,
                            dz = float(z) + 0.5f - outer.z;
                const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
                const bool surface = f.Surface(x, y, z);
                if (now != before)
                {
                    // Off the surface the flush masks colours away only where the
                    // effect reached a cell; on it, black scorches to the word 2.
                    if (surface)
                    {
                        ASSERT_EQ(now, 2u) << x << " " << y << " " << z;
                        ASSERT_LE(d, outer.radius + 1.0f) << x << " " << y << " " << z;
                        ++changed;
                    }
                    else
                    {
                        ASSERT_EQ(now, 0u) << x << " " << y << " " << z;
                    }
                }
                if (surface && d <= inner.radius)
                {
                    ASSERT_EQ(now, 2u) << x << " " << y << " " << z;
                }
            }
    EXPECT_GT(changed, 100);
    EXPECT_EQ(colours.size(), size_t(80 * 80 * 16));
}

TEST_F(FlushTest, TheCreationPassMakesFirstLayerBtsOnly)
{
    FlushFixture f(0);
    EXPECT_EQ(f.Lod(Pen::kColor32Slot).GetBtCount(), 0u);
    const EditSphere outer{32, 16, 32, 6};
    f.Load(outer);
    EffectResult result;
    f.cache->ApplyExplosionEffect(result, outer, {32, 16, 32, 3}, {0, {1, 1, 1}, &Noise()});
    FlushChangesToDB(*f.cache, result);
    EXPECT_GT(f.Lod(Pen::kColor32Slot).GetBtCount(), 0u);
    EXPECT_EQ(f.Lod(3).GetBtCount(), 0u);
    // Scorched but uncoloured: the 0.001 rule, red 2.
    EXPECT_EQ(f.Lod(Pen::kColor32Slot).GetVoxelAttr32({32, 15, 32}, 0), 2u);
    EXPECT_EQ(f.Lod(Pen::kColor32Slot).GetVoxelAttr32({32, 14, 32}, 0), 0u);
}

TEST_F(FlushTest, FarFromTheOriginNewBtsLandWhereTheirVoxelsAre)
{
    // Voxels of 512 DC from 2^29 DC up: scaled to the 32-bit layer's data
    // coordinates (y times 4) the positions are past the int range, their
    // BT cells within the database's key range.
    const int32_t s = 9, y0 = 1 << 29;
    FlushFixture f(0, s, y0);
    f.Load();
    // One colour cell on the slab's top face, changed as an effect would.
    const int cell = Cache::ColorCell(32, 14, 32);
    const auto [offset, memory] = f.cache->AllocBrick(64);
    std::fill_n(reinterpret_cast<uint32_t*>(memory), 16, 0x777u);
    f.cache->color.brick[size_t(cell)] = offset;
    f.cache->color.flags[size_t(cell)] = Cache::kMixed | Cache::kPendingFirst | Cache::kPendingSecond;
    EffectResult result;
    result.boxes[2] = {32 << s, y0 + (14 << s), 32 << s, 36 << s, y0 + (16 << s), 33 << s};
    FlushChangesToDB(*f.cache, result);
    VLod& colours = f.Lod(Pen::kColor32Slot);
    EXPECT_EQ(colours.GetBtCount(), 1u);
    for (int32_t x = 32; x < 36; ++x)
    {
        EXPECT_EQ(colours.GetVoxelAttr32({x << s, y0 + (15 << s), 32 << s}, 0), 0x777u) << x;
        EXPECT_EQ(colours.GetVoxelAttr32({x << s, y0 + (14 << s), 32 << s}, 0), 0u) << x;
    }

    // With voxels of 256 DC the same place is past the cells a 32-bit layer
    // keeps, though not a 1-bit one: no BT is made there.
    FlushFixture g(0, 8, y0);
    g.Load();
    const auto [other, bytes] = g.cache->AllocBrick(64);
    std::fill_n(reinterpret_cast<uint32_t*>(bytes), 16, 0x777u);
    g.cache->color.brick[size_t(cell)] = other;
    g.cache->color.flags[size_t(cell)] = Cache::kMixed | Cache::kPendingFirst | Cache::kPendingSecond;
    result.boxes[2] = {32 << 8, y0 + (14 << 8), 32 << 8, 36 << 8, y0 + (16 << 8), 33 << 8};
    FlushChangesToDB(*g.cache, result);
    EXPECT_EQ(g.Lod(Pen::kColor32Slot).GetBtCount(), 0u);

    // Nor is a volume BT made past the cells the 1-bit layer keeps: at voxel
    // shift 0 from 2^23 DC on.
    FlushFixture h(0, 0, 1 << 23);
    h.Load();
    const auto [full, ones] = h.cache->AllocBrick(64);
    std::memset(ones, 0xFF, 64);
    h.cache->volume.brick[0] = full;
    h.cache->volume.flags[0] = Cache::kFull | Cache::kPendingFirst | Cache::kPendingSecond;
    FlushVMaskChangesToDB(*h.cache, {0, 1 << 23, 0, 8, (1 << 23) + 8, 8});
    EXPECT_EQ(h.Lod(Pen::kVolumeSlot).GetBtCount(), 0u);
}

TEST_F(FlushTest, VisibilityErasesAndMasksUnloadedCells)
{
    const uint32_t word = 0x12345;
    FlushFixture f(word);
    f.Load();
    const AABB3i all{0, 0, 0, 64, 64, 64};
    // A visibility cell that became empty erases its colour BT unloaded;
    // mixed cells keep colours on visible voxels only.
    f.cache->visibility.flags[size_t(Cache::MaskCell(40, 8, 40))] = Cache::kEmpty;
    f.cache->FlushLayerListChanges(FlushTable::COLOR, all, f.pen->Lod(Pen::kColor32Slot), f.pen->Lod(3));
    EXPECT_FALSE(f.Lod(Pen::kColor32Slot).TryGetVoxelAttr32({40, 15, 40}).second);
    EXPECT_EQ(f.Lod(Pen::kColor32Slot).GetVoxelAttr32({8, 15, 8}, 0), word);
    EXPECT_EQ(f.Lod(Pen::kColor32Slot).GetVoxelAttr32({8, 14, 8}, 9), 0u);
    // Fully inside the slab nothing is visible: those BTs are gone.
    EXPECT_FALSE(f.Lod(Pen::kColor32Slot).TryGetVoxelAttr32({8, 4, 8}).second);
    EXPECT_EQ(f.Lod(Pen::kVolumeSlot).IsVoxelSet({8, 4, 8}), true);
}

// Voxels of 512 DC from 2^29 DC up: the 32-bit layer's data coordinates
// (y times 4) lie past the int range, and the walk over the box still
// reaches the BTs there.
TEST_F(FlushTest, VisibilityErasesTheBtsPastTheIntRangeOnceScaled)
{
    const int32_t s = 9, y0 = 1 << 29;
    FlushFixture f(0x12345, s, y0);
    f.Load();
    f.cache->visibility.flags[size_t(Cache::MaskCell(40, 8, 40))] = Cache::kEmpty;
    const AABB3i box{0, y0, 0, 64 << s, y0 + (64 << s), 64 << s};
    f.cache->FlushLayerChanges(FlushTable::COLOR, box, f.pen->Lod(Pen::kColor32Slot), 1);
    EXPECT_FALSE(f.Lod(Pen::kColor32Slot).TryGetVoxelAttr32({40 << s, y0 + (15 << s), 40 << s}).second);
    EXPECT_EQ(f.Lod(Pen::kColor32Slot).GetVoxelAttr32({8 << s, y0 + (15 << s), 8 << s}, 0), 0x12345u);
}

TEST_F(FlushTest, AColourCellMaskedToNothingErasesBothLayers)
{
    FlushFixture f(0x777);
    // A "rend/color4" BT whose origin (0, 12, 0) lies in the colour cell
    // of the voxels (0 .. 4, 12 .. 14, 0 .. 2), below the surface.
    std::memset(f.Lod(3).GetBtForWrite({0, 3, 0}).GetBtForWrite(), 0x11, 64);
    f.Load();
    const int cell = Cache::ColorCell(0, 12, 0);
    const auto [offset, memory] = f.cache->AllocBrick(64);
    std::memset(memory, 0, 64);
    f.cache->color.brick[size_t(cell)] = offset;
    f.cache->color.flags[size_t(cell)] = Cache::kMixed | Cache::kPendingFirst | Cache::kPendingSecond;
    const AABB3i box{0, 12, 0, 4, 14, 2};
    f.cache->FlushLayerChanges(FlushTable::COLOR, box, f.pen->Lod(Pen::kColor32Slot), 1);
    EXPECT_FALSE(f.Lod(Pen::kColor32Slot).TryGetVoxelAttr32({0, 12, 0}).second);
    EXPECT_EQ(f.cache->color.flags[size_t(cell)], Cache::kEmpty | Cache::kPendingSecond);
    f.cache->FlushLayerChanges(FlushTable::COLOR, box, f.pen->Lod(3), 2);
    EXPECT_FALSE(f.Lod(3).GetBtForRead({0, 3, 0}).HasBt());
    EXPECT_EQ(f.cache->color.flags[size_t(cell)], Cache::kEmpty);
}

TEST_F(FlushTest, SixteenBitBtsExchangeYAndZ)
{
    uint16_t cell[32];
    for (int i = 0; i < 32; ++i)
        cell[i] = uint16_t(100 + i);
    uint8_t visible[64];
    std::memset(visible, 0xFF, 64);
    uint16_t bt[32];
    EXPECT_FALSE(BtFromCell16(cell, visible, {0, 0, 0}, bt));
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
            {
                const int slot = (x & 1) | (z & 1) << 1 | (y & 1) << 2 | (x >> 1) << 3 | (z >> 1) << 4;
                EXPECT_EQ(bt[slot], 100 + x + 4 * y + 8 * z) << x << y << z;
            }
    // Masked by the visibility bit of the voxel at the corner plus its offset.
    std::memset(visible, 0, 64);
    visible[0] = 1; // voxel (0, 0, 0) only
    EXPECT_FALSE(BtFromCell16(cell, visible, {0, 0, 0}, bt));
    EXPECT_EQ(bt[0], 100);
    EXPECT_TRUE(std::all_of(bt + 1, bt + 32, [](uint16_t v) { return v == 0; }));
    EXPECT_TRUE(BtFromCell16(cell, visible, {4, 0, 0}, bt));
    uint16_t values[32];
    std::fill(std::begin(values), std::end(values), uint16_t(5));
    EXPECT_FALSE(MaskBt16(values, visible, {0, 0, 0}));
    EXPECT_EQ(values[0], 5);
    EXPECT_EQ(values[2], 0);
    // 32-bit: slot m holds the voxel (m & 1) + 2 ((m >> 3) & 1), (m >> 1) & 1, (m >> 2) & 1.
    uint32_t words[16], out[16];
    for (int i = 0; i < 16; ++i)
        words[i] = uint32_t(i + 1);
    std::memset(visible, 0xFF, 64);
    EXPECT_FALSE(BtFromCell32(words, visible, {4, 2, 6}, out));
    EXPECT_EQ(out[8], uint32_t(2 + 1));
    EXPECT_EQ(out[2], uint32_t(4 + 1));
    EXPECT_EQ(out[4], uint32_t(8 + 1));
}

TEST_F(FlushTest, MaterialNibblesStandForTheDefault)
{
    FlushFixture f(0);
    f.Load();
    const int cell = Cache::MaterialCell(0, 0, 0);
    const auto [offset, memory] = f.cache->AllocBrick(128);
    std::memset(memory, 0x50, 128);
    memory[0] = 0x00;    // voxel (0, 0, 0): explicit 0 against the default 5
    memory[1] = 0x70;    // voxel (1, 0, 0): value 7
    memory[8] = 0x5F;    // voxel (0, 1, 0): the default, low nibble ignored
    f.cache->roughness.brick[size_t(cell)] = offset;
    f.cache->roughness.flags[size_t(cell)] = Cache::kMixed | Cache::kPendingFirst;
    f.cache->FlushAuxLayerChanges({0, 0, 0, 8, 4, 4}, false, f.pen->Lod(34), 5);
    VLod& rough = f.Lod(34);
    EXPECT_EQ(rough.GetVoxelAttr4({0, 0, 0}, 9), 1u);
    EXPECT_EQ(rough.GetVoxelAttr4({1, 0, 0}, 9), 7u);
    EXPECT_EQ(rough.GetVoxelAttr4({0, 1, 0}, 9), 0u);
    EXPECT_EQ(rough.GetVoxelAttr4({3, 2, 1}, 9), 0u);
    // All defaults: the BT goes.
    std::memset(memory, 0x50, 128);
    f.cache->FlushAuxLayerChanges({0, 0, 0, 8, 4, 4}, false, f.pen->Lod(34), 5);
    EXPECT_EQ(rough.GetBtCount(), 0u);
}

TEST_F(FlushTest, BadBoxesWarnOncePerInstanceAndEmptyBoxesDoNothing)
{
    FlushFixture f(0x99);
    f.Load();
    const uint64_t bts = f.Lod(Pen::kColor32Slot).GetBtCount();
    const std::string text = "EffectCache<64>::FlushLayerChanges called with modifAABWc that is not a valid volume";
    f.cache->FlushLayerChanges(FlushTable::COLOR, {4, 0, 0, 4, 8, 8}, f.pen->Lod(Pen::kColor32Slot), 1);
    f.cache->FlushLayerChanges(FlushTable::COLOR, {9, 0, 0, 2, 8, 8}, f.pen->Lod(Pen::kColor32Slot), 1);
    EXPECT_EQ(CountLogged(text), 1u);
    // Another instance (16-bit table) warns for itself (after another line:
    // the logger folds repeats).
    KE_LOG_INFO("next instance");
    f.cache->FlushLayerChanges(FlushTable::NORMAL, {4, 0, 0, 4, 8, 8}, f.pen->Lod(Pen::kNormal16Slot), 1);
    EXPECT_EQ(CountLogged(text), 2u);
    // Through the list and the whole flush such boxes do nothing, silently.
    EffectResult empty;
    FlushChangesToDB(*f.cache, empty, {true, true, true, {}});
    EXPECT_EQ(CountLogged(text), 2u);
    EXPECT_EQ(f.Lod(Pen::kColor32Slot).GetBtCount(), bts);
}

TEST_F(FlushTest, PublishingHandsTheMergedBoxesToTheLevelRebuild)
{
    FlushFixture f(0x4321);
    // A voxel removed from LOD 0 inside the cache's volume mask.
    f.Load();
    const int cell = Cache::MaskCell(16, 0, 16);
    const auto [offset, memory] = f.cache->AllocBrick(64);
    std::memset(memory, 0, 64);
    f.cache->volume.brick[size_t(cell)] = offset;
    f.cache->volume.flags[size_t(cell)] = Cache::kMixed | Cache::kPendingFirst;
    EffectResult result;
    result.boxes[1] = {16, 0, 16, 24, 8, 24};
    result.removedVoxels = 512;
    FlushChangesToDB(*f.cache, result);
    EXPECT_FALSE(f.Set(17, 3, 17));
    EXPECT_TRUE(f.Lod(Pen::kVolumeSlot).GetBtForRead({2, 0, 2}).HasBt() == false);
    // LOD 1 still has the old voxel until the bounds are published.
    VLod& lod1 = *f.head.levelCaches[1].Lod(Pen::kVolumeSlot);
    EXPECT_TRUE(lod1.IsVoxelSet({16, 0, 16}));
    EffectResult merged;
    merged.Merge(result);
    f.cache->PublishEditBounds(merged);
    EXPECT_FALSE(lod1.IsVoxelSet({16, 0, 16}));
    EXPECT_TRUE(lod1.IsVoxelSet({24, 0, 16}));
}
} // namespace
