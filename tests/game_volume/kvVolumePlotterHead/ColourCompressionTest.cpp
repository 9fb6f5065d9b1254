// The compression of 32-bit colour levels into 4-bit blocks: every level's
// colours survive within block precision on FramePool tasks and on the
// calling thread, the box and the emptying of the source, small sources,
// and failed copies that empty nothing.

#include "game_volume/kvVolumePlotterHead/ColorBlocks.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "Core/Thread/ThreadPool.h"
#include "Support/LoggerFixture.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/ColorWord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace colour_compression_test
{
using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::LayerManager;
using ke::database::VLod;

constexpr int kColor4 = 3, kColor32 = 6, kNormals = 11;

struct CompressionFixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    CompressionFixture()
    {
        head.SetLevels(0, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "t");
        EXPECT_EQ(head.PrepareLayers(0), 0);
    }
    int Index(int slot) const { return head.slotLayer[size_t(slot)]; }
    ILayer& Layer(int slot) { return *manager->GetLayer(Index(slot)); }
    // A cube of n voxels from the origin, and its coarser levels: a smooth
    // colour field, or two tones split at x = n / 2, which leaves every
    // block of every level at most two colours.
    void Cube(int32_t n, bool twoTones = false)
    {
        VLod& lod = *Layer(kColor32).GetLod(0);
        for (int32_t z = 0; z < n; ++z)
            for (int32_t y = 0; y < n; ++y)
                for (int32_t x = 0; x < n; ++x)
                    lod.SetVoxelAttr32({x, y, z}, PackVec3_11_11_10(
                                                      twoTones ? (x < n / 2 ? KvVec3f{0.9f, 0.2f, 0.4f}
                                                                            : KvVec3f{0.1f, 0.7f, 0.6f})
                                                               : KvVec3f{0.2f + 0.6f * float(x) / float(n),
                                                                         0.3f + 0.4f * float(y) / float(n),
                                                                         0.8f - 0.5f * float(z) / float(n)}));
        EXPECT_EQ(head.GenLODsInBox(Index(kColor32), 0, 4, true, nullptr, false, 0), 0);
    }
    using Key = std::tuple<uint32_t, int32_t, int32_t, int32_t>;
    // Every non-zero C32 voxel of levels 0..last by (level, x, y, z).
    std::map<Key, uint32_t> Colours(uint32_t last)
    {
        std::map<Key, uint32_t> out;
        for (uint32_t l = 0; l <= last; ++l)
        {
            VLod& lod = *Layer(kColor32).GetLod(l);
            const int32_t v = lod.GetVoxelShift();
            for (auto it = lod.ReadBtIteratorAll(false); it.IsValid(); it.Next())
                for (int n = 0; it.HasBt() && n < 16; ++n)
                    if (const uint32_t w = it.GetBt32()[n])
                    {
                        const CellPos c = it.GetBtPosition();
                        const int32_t x = (c.x * 4 + (n & 1) + ((n >> 2) & 2)) << v;
                        const int32_t y = (c.y * 2 + ((n >> 1) & 1)) << v, z = (c.z * 2 + ((n >> 2) & 1)) << v;
                        out[{l, x, y, z}] = w;
                    }
        }
        return out;
    }
    // The block colour of a voxel: blocks over 4 x 2 x 2 voxels, eight to a
    // 4-bit BT, texel x + 4 y + 8 z.
    uint32_t C4(uint32_t level, int32_t x, int32_t y, int32_t z)
    {
        VLod& lod = *Layer(kColor4).GetLod(level);
        const int32_t v = lod.GetVoxelShift();
        const CellPos s{x >> (v + 2), y >> (v + 1), z >> (v + 1)};
        auto h = lod.GetBtForRead({s.x >> 1, s.y >> 1, s.z >> 1});
        if (!h.HasBt())
            return 0;
        const uint64_t block = h.GetBt64()[(s.x & 1) + 2 * (s.y & 1) + 4 * (s.z & 1)];
        const int texel = ((x >> v) & 3) + 4 * ((y >> v) & 1) + 8 * ((z >> v) & 1);
        return DecodeColorBlock(block)[size_t((block >> (32 + 2 * texel)) & 3)];
    }
    // The largest channel error of the blocks over the expected colours.
    float WorstError(const std::map<Key, uint32_t>& expected)
    {
        float worst = 0.0f;
        for (const auto& [key, word] : expected)
        {
            const auto [l, x, y, z] = key;
            const auto a = UnpackVec3_11_11_10(word), b = UnpackVec3_11_11_10(C4(l, x, y, z));
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(a[size_t(c)] - b[size_t(c)]));
        }
        return worst;
    }
    uint64_t Bts(int slot, uint32_t level) { return Layer(slot).GetLod(level)->GetBtCount(); }
};

class ColourCompressionTest : public ke::test::LoggerFixture
{
};

TEST_F(ColourCompressionTest, EveryLevelKeepsItsColoursOnThePoolAndEmptiesTheSource)
{
    auto* pools = new ke::ThreadPools(false);
    CompressionFixture f;
    f.Cube(32, true);
    const auto expected = f.Colours(4);
    ASSERT_EQ(f.head.CompressC32ToC4(f.Index(kColor32), f.Index(kColor4), 0, 4, true, nullptr), 0);
    pools->StopAll(false);
    pools->Release();
    // Two colours per block: the RGB565 endpoints' precision.
    EXPECT_LT(f.WorstError(expected), 0.025f);
    for (uint32_t l = 0; l <= 4; ++l)
        EXPECT_EQ(f.Bts(kColor32, l), 0u) << l;
}

// The tasks cover what the finer levels hold, not only the cells of the
// coarser levels' BTs: a colour added at level 0 after its levels were
// built, under no BT of theirs, is compressed before its source goes, over
// all space and in a box.
TEST_F(ColourCompressionTest, TasksCoverContentTheCoarserLevelsDoNotYetHold)
{
    auto* pools = new ke::ThreadPools(false);
    const AABB3i box{-1024, 0, 0, 64, 64, 64};
    for (const AABB3i* region : {static_cast<const AABB3i*>(nullptr), &box})
    {
        SCOPED_TRACE(region ? "box" : "all space");
        CompressionFixture f;
        f.Cube(32, true);
        f.Layer(kColor32).GetLod(0)->SetVoxelAttr32({-1000, 4, 4}, PackVec3_11_11_10({0.5f, 0.25f, 1.0f}));
        const auto expected = f.Colours(4);
        ASSERT_EQ(f.head.CompressC32ToC4(f.Index(kColor32), f.Index(kColor4), 0, 4, true, region), 0);
        EXPECT_NE(f.C4(0, -1000, 4, 4), 0u);
        EXPECT_LT(f.WorstError(expected), 0.025f);
        EXPECT_EQ(f.Bts(kColor32, 0), 0u);
    }
    pools->StopAll(false);
    pools->Release();
}

TEST_F(ColourCompressionTest, ABoxCopiesAndEmptiesOnlyItsBts)
{
    CompressionFixture f;
    f.Cube(32);
    const auto before = f.Colours(0);
    const AABB3i box{0, 0, 0, 16, 32, 32};
    ASSERT_EQ(f.head.CompressC32ToC4(f.Index(kColor32), f.Index(kColor4), 0, 0, true, &box), 0);
    std::map<CompressionFixture::Key, uint32_t> inside;
    for (const auto& [key, word] : before)
        if (std::get<1>(key) < 16)
            inside[key] = word;
    // RGB565 endpoints and a four-entry palette over a smooth field.
    EXPECT_LT(f.WorstError(inside), 0.05f);
    EXPECT_EQ(f.C4(0, 16, 0, 0), 0u);
    // The source keeps every voxel outside the box.
    const auto after = f.Colours(0);
    EXPECT_EQ(after.size(), before.size() - inside.size());
    for (const auto& [key, word] : after)
        EXPECT_GE(std::get<1>(key), 16);
}

TEST_F(ColourCompressionTest, ASmallSourceIsCopiedInOnePass)
{
    auto* pools = new ke::ThreadPools(false);
    CompressionFixture f;
    f.Layer(kColor32).GetLod(0)->SetVoxelAttr32({5, 1, 1}, PackVec3_11_11_10({0.5f, 0.25f, 1.0f}));
    const int result = f.head.CompressC32ToC4(f.Index(kColor32), f.Index(kColor4), 0, 0, false, nullptr);
    pools->StopAll(false);
    pools->Release();
    ASSERT_EQ(result, 0);
    const auto c = UnpackVec3_11_11_10(f.C4(0, 5, 1, 1));
    EXPECT_NEAR(c[0], 0.5f, 0.02f);
    EXPECT_NEAR(c[2], 1.0f, 0.02f);
    EXPECT_EQ(f.Bts(kColor32, 0), 1u);
}

// Levels scaled until their voxels reach both ends of the int range: the
// box of the whole range, scaled (2, 4, 4) past it, compresses and empties
// the BTs at both ends as the walk over all space does.
TEST_F(ColourCompressionTest, BoxesReachTheBtsPastTheIntRangeOnceScaled)
{
    constexpr int32_t kStep = 1 << 27;
    // Each the first voxel of its 4 x 2 x 2 block: the fixture's pen was
    // bound to the levels before they were scaled.
    const CellPos voxels[] = {{0, 0, 0}, {-16, -16, -16}, {12, 14, 14}, {-16, 14, 0}};
    const AABB3i whole{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX};
    for (const AABB3i* box : {static_cast<const AABB3i*>(nullptr), &whole})
    {
        SCOPED_TRACE(box ? "whole range" : "all space");
        CompressionFixture f;
        for (int slot : {kColor32, kColor4})
            for (uint32_t l = 0; l < f.Layer(slot).GetLodCount(); ++l)
                f.Layer(slot).GetLod(l)->ShiftLevel(27, 27);
        for (const CellPos& p : voxels)
            f.Layer(kColor32).GetLod(0)->SetVoxelAttr32({p.x * kStep, p.y * kStep, p.z * kStep},
                                                        PackVec3_11_11_10({0.5f, 0.25f, 1.0f}));
        ASSERT_EQ(f.head.CompressC32ToC4(f.Index(kColor32), f.Index(kColor4), 0, 0, true, box), 0);
        EXPECT_EQ(f.Bts(kColor32, 0), 0u);
        for (const CellPos& p : voxels)
            EXPECT_NE(f.C4(0, p.x * kStep, p.y * kStep, p.z * kStep), 0u) << p.x << " " << p.y << " " << p.z;
    }
}

TEST_F(ColourCompressionTest, AFailedCopyEmptiesNothing)
{
    CompressionFixture f;
    f.Cube(16);
    const uint64_t bts = f.Bts(kColor32, 0);
    struct Case
    {
        int source, target;
    };
    // A missing target, a 32-bit level into a 16-bit one, a missing source.
    const Case cases[] = {{kColor32, -5}, {kColor32, kNormals}, {-5, kColor4}};
    for (const Case& c : cases)
    {
        const int source = c.source < 0 ? 999 : f.Index(c.source), target = c.target < 0 ? 999 : f.Index(c.target);
        EXPECT_EQ(f.head.CompressC32ToC4(source, target, 0, 2, true, nullptr), -1) << c.source << "," << c.target;
        EXPECT_EQ(f.Bts(kColor32, 0), bts);
    }
}
} // namespace colour_compression_test
