// The level-0 normals: codes of faces, edges and cancelling neighbours over
// a coloured cube, the y/z exchange of the stored code, each fallback source
// testing presence in itself, the box limit and the missing layers.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "Support/LayerDigest.h"
#include "Support/LoggerFixture.h"
#include "kvRendScene/kvRendVolumeSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>

namespace normals_test
{
using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::LayerManager;
using ke::database::MortonSlotTable;
using ke::database::VLod;

constexpr int kVolume = 0, kColor8 = 4, kColor16 = 5, kColor32 = 6, kNormals = 11;

struct NormalsFixture
{
    std::unique_ptr<LayerManager> manager = LayerManager::CreateInMemory(13);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    NormalsFixture()
    {
        head.SetLevels(0, 1, 0, -1);
        head.Init(0, &settings, manager.get(), "t");
        EXPECT_EQ(head.PrepareLayers(0), 0);
    }
    VLod& Lod(int slot, uint32_t level = 0) { return *manager->GetLayer(head.slotLayer[size_t(slot)])->GetLod(level); }
    // The voxels of the box set in "volume" and given a value in the slot's
    // layer (none for the volume itself).
    void Fill(const AABB3i& b, int slot)
    {
        for (int32_t z = b.minZ; z < b.maxZ; ++z)
            for (int32_t y = b.minY; y < b.maxY; ++y)
                for (int32_t x = b.minX; x < b.maxX; ++x)
                {
                    Lod(kVolume).SetVoxel({x, y, z});
                    if (slot == kColor32)
                        Lod(slot).SetVoxelAttr32({x, y, z}, 0x12345);
                    else if (slot == kColor16)
                        Lod(slot).SetVoxelAttr16({x, z, y}, 0x1234);
                    else if (slot == kColor8)
                    {
                        // 4 x 4 x 4 bytes per BT, Morton-ordered.
                        auto handle = Lod(slot).GetBtForWrite({x >> 2, y >> 2, z >> 2});
                        handle.GetBtForWrite()[MortonSlotTable[size_t(x & 3)] + MortonSlotTable[64 + size_t(y & 3)] +
                           MortonSlotTable[128 + size_t(z & 3)]] = 7;
                    }
                }
    }
    uint16_t Normal(int32_t x, int32_t y, int32_t z) { return Lod(kNormals).GetVoxelAttr16({x, z, y}, 0); }
};

class NormalsTest : public ke::test::LoggerFixture
{
};

TEST_F(NormalsTest, ACubeGetsFaceAndEdgeCodesAndNoInteriorNormal)
{
    NormalsFixture f;
    f.Fill({0, 0, 0, 16, 16, 16}, kColor32);
    AABB3i written{};
    ASSERT_TRUE(f.head.GenNormals(nullptr, false, &written));
    struct Case
    {
        CellPos p;
        uint16_t code;
    };
    const Case cases[] = {
        {{15, 8, 8}, 16511}, // +x face
        {{8, 8, 0}, 49216},  // -z face
        {{8, 15, 8}, 32704}, // +y face
        {{8, 0, 8}, 192},    // -y face
        {{15, 15, 8}, 26879}, // +x/+y edge
        {{8, 8, 8}, 0},      // interior
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.Normal(c.p.x, c.p.y, c.p.z), c.code) << c.p.x << "," << c.p.y << "," << c.p.z;
    // Stored with y and z exchanged: world (8, 4, 0) on the -z face sits at
    // (8, 0, 4), where world (8, 0, 4) of the -y face would read 192.
    EXPECT_EQ(f.Lod(kNormals).GetVoxelAttr16({8, 0, 4}, 0), 49216);
    EXPECT_EQ(written.minX, 0);
    EXPECT_EQ(written.maxX, 16);
    EXPECT_EQ(written.maxZ, 16);
}

TEST_F(NormalsTest, NeighboursThatCancelGiveNoNormal)
{
    // A plate one voxel thick in x: its inner voxels see -x and +x empty.
    NormalsFixture f;
    f.Fill({4, 0, 0, 5, 16, 16}, kColor32);
    ASSERT_TRUE(f.head.GenNormals(nullptr, false, nullptr));
    EXPECT_EQ(f.Normal(4, 8, 8), 0);
    EXPECT_EQ(f.Normal(4, 15, 8), 32704);
}

TEST_F(NormalsTest, EachFallbackSourceTestsPresenceInItself)
{
    // A box longer in y than in z: walking the 16-bit source without the
    // exchange would visit (x, z, y) and miss (7, 6, 2).
    for (int slot : {kColor16, kColor8, kVolume})
    {
        NormalsFixture f;
        f.Fill({0, 0, 0, 8, 8, 4}, slot);
        ASSERT_TRUE(f.head.GenNormals(nullptr, false, nullptr)) << slot;
        EXPECT_EQ(f.Normal(7, 6, 2), 16511) << slot;
        EXPECT_EQ(f.Normal(3, 3, 3), 16448) << slot; // +z face
    }
}

TEST_F(NormalsTest, ABoxLimitsTheVoxelsAndTheLevelsFollow)
{
    NormalsFixture f;
    f.Fill({0, 0, 0, 32, 16, 16}, kColor32);
    const AABB3i box{16, 0, 0, 32, 16, 16};
    AABB3i written{};
    ASSERT_TRUE(f.head.GenNormals(&box, true, &written));
    EXPECT_EQ(f.Normal(31, 8, 8), 16511);
    EXPECT_EQ(f.Normal(0, 8, 8), 0);
    EXPECT_EQ(written.minX, 16);
    EXPECT_EQ(written.maxX, 32);
    EXPECT_GT(f.manager->GetLayer(f.head.slotLayer[kNormals])->GetLodCount(), 1u);

    // A box that cuts BTs takes in every voxel of the BTs it meets: x 16 of
    // the C32 BTs of x 16..19, and y 0..1 too of the volume BT of x 16..23.
    for (int slot : {kColor32, kVolume})
    {
        NormalsFixture g;
        g.Fill({0, 0, 0, 32, 16, 16}, slot);
        const AABB3i cut{17, 2, 0, 32, 16, 16};
        ASSERT_TRUE(g.head.GenNormals(&cut, false, &written)) << slot;
        EXPECT_EQ(g.Normal(16, 15, 8), 32704) << slot;
        EXPECT_EQ(g.Normal(16, 0, 8), slot == kVolume ? 192 : 0) << slot;
        EXPECT_EQ(g.Normal(12, 15, 8), 0) << slot;
        EXPECT_EQ(written.minX, 16) << slot;
    }
}

TEST_F(NormalsTest, BoxesInvertedPastTheVolumeOrOfAllSpace)
{
    struct Case
    {
        const char* what;
        AABB3i box;
        bool normals;
    };
    const Case cases[] = {
        {"inverted", {32, 16, 16, 0, 0, 0}, false},
        {"inverted on y only", {0, 16, 0, 32, 0, 16}, false},
        {"past the volume", {1 << 30, 1 << 30, 1 << 30, INT32_MAX, INT32_MAX, INT32_MAX}, false},
        {"below the volume", {INT32_MIN, INT32_MIN, INT32_MIN, -(1 << 30), -(1 << 30), -(1 << 30)}, false},
        {"all space", {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX}, true},
    };
    for (int slot : {kColor32, kColor16, kVolume})
    {
        NormalsFixture whole;
        whole.Fill({0, 0, 0, 32, 16, 16}, slot);
        AABB3i all{};
        ASSERT_TRUE(whole.head.GenNormals(nullptr, true, &all));
        for (const Case& c : cases)
        {
            NormalsFixture f;
            f.Fill({0, 0, 0, 32, 16, 16}, slot);
            AABB3i written{};
            ASSERT_TRUE(f.head.GenNormals(&c.box, true, &written)) << c.what;
            for (const CellPos& p : {CellPos{31, 8, 8}, CellPos{0, 8, 8}, CellPos{5, 15, 0}})
                EXPECT_EQ(f.Normal(p.x, p.y, p.z), c.normals ? whole.Normal(p.x, p.y, p.z) : 0)
                    << c.what << " slot " << slot;
            EXPECT_EQ(written.IsValid(true), c.normals) << c.what << " slot " << slot;
            if (c.normals)
            {
                EXPECT_EQ(written, all) << c.what << " slot " << slot;
            }
            EXPECT_EQ(f.Lod(kNormals).GetBtCount(), c.normals ? whole.Lod(kNormals).GetBtCount() : 0u)
                << c.what << " slot " << slot;
        }
    }
}

// A cube around the origin, its levels scaled until it spans half the int
// range: the box of all space, scaled (2, 4, 4) for the 32-bit source past
// that range, gives the normals of the walk over all the source's BTs.
TEST_F(NormalsTest, AllSpaceReachesASourceScaledToTheEndsOfTheIntRange)
{
    const AABB3i all{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX};
    NormalsFixture walked, boxed;
    for (NormalsFixture* f : {&walked, &boxed})
    {
        f->Fill({-4, -4, -4, 4, 4, 4}, kColor32);
        for (int slot : {kVolume, kColor32, kNormals})
            f->Lod(slot).ShiftLevel(28, 28);
        // The pen's voxels follow the level it draws on.
        f->head.levelCaches[0].slots[kVolume].voxelSdp += 28;
    }
    AABB3i written{}, boxWritten{};
    ASSERT_TRUE(walked.head.GenNormals(nullptr, false, &written));
    ASSERT_TRUE(boxed.head.GenNormals(&all, false, &boxWritten));
    EXPECT_EQ(boxWritten, written);
    EXPECT_TRUE(written.IsValid(true));
    EXPECT_GT(walked.Lod(kNormals).GetBtCount(), 0u);
    EXPECT_EQ(boxed.Lod(kNormals).GetBtCount(), walked.Lod(kNormals).GetBtCount());
}

TEST_F(NormalsTest, MissingLayersChangeNothing)
{
    {
        NormalsFixture f;
        f.Fill({0, 0, 0, 8, 8, 8}, kColor32);
        f.head.slotLayer[kNormals] = -1;
        EXPECT_FALSE(f.head.GenNormals(nullptr, false, nullptr));
        EXPECT_TRUE(Logged("N16 layer not initialized"));
    }
    NormalsFixture f;
    AABB3i written{1, 1, 1, 2, 2, 2};
    EXPECT_FALSE(f.head.GenNormals(nullptr, false, &written));
    EXPECT_EQ(f.Lod(kNormals).GetBtCount(), 0u);
}

// A seeded rough terrain of columns with overhangs and holes, from the
// volume alone and from colours under a box that ends inside BTs, against
// the digests and boxes the voxel-by-voxel estimate gave (the boxed one
// over every voxel of the BTs the box meets).
TEST_F(NormalsTest, TerrainsKeepTheNormalsOfTheVoxelByVoxelEstimate)
{
    struct Case
    {
        int source;
        bool boxed;
        AABB3i written;
        uint64_t digest;
    };
    for (const Case& c : {Case{kVolume, false, {-16, -8, -8, 24, 16, 32}, 11605238655099769098ull},
                          Case{kColor32, true, {-8, 0, -8, 16, 16, 24}, 5823538033577190482ull},
                          Case{kColor16, false, {-16, -8, -8, 24, 16, 32}, 2616854327931657852ull}})
    {
        SCOPED_TRACE(c.source);
        NormalsFixture f;
        std::mt19937 rng(31);
        for (int32_t z = -5; z < 27; ++z)
            for (int32_t x = -9; x < 21; ++x)
            {
                const int32_t height = int32_t(rng() % 14);
                for (int32_t y = -3; y < height; ++y)
                {
                    if (rng() % 9 == 0)
                        continue;
                    f.Lod(kVolume).SetVoxel({x, y, z});
                    if (c.source == kColor32)
                        f.Lod(kColor32).SetVoxelAttr32({x, y, z}, 0x10 + uint32_t(y));
                    else if (c.source == kColor16 && rng() % 3 != 0)
                        f.Lod(kColor16).SetVoxelAttr16({x, z, y}, 0x20);
                }
            }
        const AABB3i box{-3, 1, -2, 13, 9, 17};
        AABB3i written{};
        ASSERT_TRUE(f.head.GenNormals(c.boxed ? &box : nullptr, c.boxed, &written));
        EXPECT_EQ(ke::test::LayerDigest(*f.manager), c.digest);
        EXPECT_EQ(std::memcmp(&written, &c.written, sizeof written), 0);
    }
}
} // namespace normals_test
