// The voxel statistics of physics objects: per-level counts against a
// brute-force count through single-voxel reads, the masks and the rock rule,
// and the template counts of crafted BTs.

#include "game_core/kvStreamingVoxelStats.h"

#include "Database/BtHandle.h"
#include "Database/Layer.h"
#include "Database/VLod.h"
#include "game_core/kvStreamingInterfaces.h"
#include "kvRendScene/kvRendVolumeVideo/PrintCapture.h"
#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>

namespace ke::kvstreaming
{
namespace
{
using kvtest::Capture;
using kvtest::g_printed;
using namespace ke::database;

// A 1-bit layer of three levels: voxels of 16, 32 and 64 DC, or of
// 2^voxelShift DC and up.
ILayer* AddLayer(LayerManager& manager, const char* name, int32_t voxelShift = 4)
{
    ILayer* layer = manager.GetLayer(int32_t(manager.CreateLayer()));
    layer->SetLodGenMethod(10, true);
    layer->name = name;
    layer->AddLod(3, voxelShift);
    layer->AddNextLod();
    layer->AddNextLod();
    return layer;
}

class OneObjectScene : public IVoxelScene
{
public:
    explicit OneObjectScene(ILayerManager* voxels) : m_voxels(voxels) {}
    int32_t PhysObjCount() override { return 1; }
    const char* PhysObjName(int32_t) override { return "rocks"; }
    ILayerManager* PhysObjVoxels(int32_t) override { return m_voxels; }

private:
    ILayerManager* m_voxels;
};

class VoxelStatsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = LayerManager::CreateInMemory(13);
        g_printed.clear();
        kvOut.SetOutputCallback(&Capture);
    }
    void TearDown() override { kvOut.SetOutputCallback(nullptr); }

    std::unique_ptr<LayerManager> manager;
};

TEST_F(VoxelStatsTest, LevelCountsEqualSingleVoxelReadsOutsideFinerBts)
{
    ILayer* layer = AddLayer(*manager, "volume");
    std::mt19937 random(7);
    // Random voxels on every level in a box of 32 voxels across, so that
    // coarse octants both over and beside finer BTs hold voxels.
    constexpr int32_t across = 32;
    for (uint32_t level = 0; level < 3; ++level)
    {
        VLod* lod = layer->GetLod(level);
        const int32_t edge = 16 << level;
        for (int i = 0; i < 300; ++i)
            lod->SetVoxel({int32_t(random() % uint32_t(across)) * edge, int32_t(random() % uint32_t(across)) * edge,
                           int32_t(random() % uint32_t(across)) * edge});
    }
    VoxelStats stats;
    CountVoxelsByLevel(*manager, stats, "volume");
    ASSERT_EQ(stats.levelCount, 3);
    double volume = 0.0;
    for (uint32_t level = 0; level < 3; ++level)
    {
        VLod* lod = layer->GetLod(level);
        const int32_t edge = 16 << level;
        uint64_t expected = 0;
        for (int32_t z = 0; z < across * edge; z += edge)
            for (int32_t y = 0; y < across * edge; y += edge)
                for (int32_t x = 0; x < across * edge; x += edge)
                {
                    const CellPos p{x, y, z};
                    const bool covered = level > 0 && layer->GetLod(level - 1)
                                                          ->GetBtForRead(layer->GetLod(level - 1)->CellOf(p))
                                                          .HasBt();
                    expected += lod->IsVoxelSet(p) && !covered ? 1 : 0;
                }
        EXPECT_EQ(stats.counts[level], expected) << "level " << level;
        EXPECT_GT(expected, 0u);
        const double metres = edge / 8192.0;
        EXPECT_DOUBLE_EQ(stats.voxelVolume[level], metres * metres * metres);
        volume += double(expected) * metres * metres * metres;
    }
    EXPECT_DOUBLE_EQ(GetVoxelVolume(stats), volume);

    VoxelStats missing;
    CountVoxelsByLevel(*manager, missing, "no such layer");
    EXPECT_EQ(missing.levelCount, 0);
    EXPECT_EQ(GetVoxelVolume(missing), 0.0);
}

TEST_F(VoxelStatsTest, MergeAddsCountsAndKeepsTheLargerVoxel)
{
    VoxelStats a;
    a.levelCount = 1;
    a.counts[0] = 5;
    a.voxelVolume[0] = 2.0;
    VoxelStats b;
    b.levelCount = 2;
    b.counts[0] = 7;
    b.counts[1] = 1;
    b.voxelVolume[0] = 1.0;
    b.voxelVolume[1] = 8.0;
    const VoxelStats merged = MergeVoxelStats(a, b);
    EXPECT_EQ(merged.levelCount, 2);
    EXPECT_EQ(merged.counts[0], 12u);
    EXPECT_EQ(merged.counts[1], 1u);
    EXPECT_EQ(merged.voxelVolume[0], 2.0);
    EXPECT_EQ(GetVoxelVolume(merged), 12 * 2.0 + 8.0);
}

// Four children under elements of one coarse BT: one marked full, one with
// every bit set, one that repeats its element bit by byte, one that differs.
TEST_F(VoxelStatsTest, TemplateCountsOfCraftedBts)
{
    ILayer* layer = AddLayer(*manager, "volume");
    // A BT of set bits stays a BT of its own instead of the full one.
    layer->SetDeduplication(false);
    auto fill = [&](uint32_t lod, CellPos cell, uint8_t value)
    {
        BtHandle handle = layer->GetBtForWrite(lod, cell);
        uint8_t* bytes = handle.GetBtForWrite();
        std::fill(bytes, bytes + 64, value);
        return handle;
    };
    {
        BtHandle coarse = fill(1, {0, 0, 0}, 0);
        uint8_t* bytes = coarse.GetBtForWrite();
        std::fill(bytes, bytes + 16, uint8_t(0xFF)); // elements 0 and 1 all set
        bytes[16] = 0xA5;                           // element 2: some voxels
        bytes[24] = 0x01;                           // element 3
    }
    {
        bool created = false;
        BtHandle full = layer->GetBtForWrite(0, {0, 0, 0});
        layer->SetBtId(full, kFullBtId, false, created);
    }
    fill(0, {1, 0, 0}, 0xFF);
    {
        BtHandle repeat = fill(0, {0, 1, 0}, 0);
        uint8_t* bytes = repeat.GetBtForWrite();
        for (int bit = 0; bit < 8; ++bit)
            bytes[bit] = (0xA5 >> bit & 1) ? 0xFF : 0x00;
    }
    {
        BtHandle other = fill(0, {1, 1, 0}, 0);
        other.GetBtForWrite()[5] = 1;
    }

    OneObjectScene scene(manager.get());
    DebugPrintPhysObjVoxelStats(scene, 0, 0);
    EXPECT_NE(g_printed.find("Generating stats for ph[0]='rocks' ..\n"), std::string::npos) << g_printed;
    // a: one marked full; b: it and the one with all bits; c: both full ones
    // (their elements are all set) and the repeat; d: the two of those not
    // marked full.
    EXPECT_NE(g_printed.find("Full templ BT elms: 1 out of 2 full elms.\n"), std::string::npos) << g_printed;
    EXPECT_NE(g_printed.find("downsamplable elms: 3\n"), std::string::npos) << g_printed;
    EXPECT_NE(g_printed.find("downsamplable BTs: 2 (128B)\n"), std::string::npos) << g_printed;

    g_printed.clear();
    DebugPrintPhysObjVoxelStats(scene, 1, 0);
    DebugPrintPhysObjVoxelStats(scene, -1, 0);
    EXPECT_EQ(g_printed, "");
}

// Voxels of 1 m: eight in all, two of them sand, no rock mask; rock is the
// six that no mask claims.
TEST_F(VoxelStatsTest, MaskLinesAndRockAsWhatNoMaskClaims)
{
    ILayer* all = AddLayer(*manager, "volume", 13);
    for (int32_t x = 0; x < 8; ++x)
        all->GetLod(0)->SetVoxel({x * 8192, 0, 0});
    ILayer* sand = AddLayer(*manager, "sand mask", 13);
    sand->GetLod(0)->SetVoxel({0, 0, 0});
    sand->GetLod(0)->SetVoxel({8192, 0, 0});

    OneObjectScene scene(manager.get());
    DebugPrintPhysObjVoxelStats(scene, 0, 0);
    const std::string none = ": 0.00M voxels; 0.00m^3\n";
    const std::string expected = "all: 0.00M voxels; 8.00m^3\nSAND: 0.00M voxels; 2.00m^3\nROCK" + none + "STONE" +
                                 none + "MORTAR" + none + "BRICK" + none + "PLASTER" + none + "CONCRETE" + none +
                                 "ROCK: 0.00M voxels; 6.00m^3\n";
    EXPECT_NE(g_printed.find(expected), std::string::npos) << g_printed;
}
} // namespace
} // namespace ke::kvstreaming
