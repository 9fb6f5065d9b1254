// kvtool's generated terrains read back from the files it writes: the
// checker plane voxel by voxel at its finest level and at the level whose
// voxels are as large as its squares, and the demo landscape's footprint,
// heights and surface colours.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include "Database/KvScene.h"
#include "Database/Layer.h"
#include "Tools/kvtool/Kvtool.h"
#include "kv_t/ColorWord.h"
#include "kv_t/tSampleAttr.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace
{
namespace fs = std::filesystem;
using ke::database::CellPos;
using ke::database::LayerManager;
using ke::database::VLod;
using ke::test::Quoted;

constexpr int32_t kMetre = 8192;

std::unique_ptr<LayerManager> ReadTerrain(const fs::path& path)
{
    auto m = LayerManager::CreateInMemory(13);
    EXPECT_TRUE(ke::database::ImportKvScene(*m, path.string(), nullptr, nullptr)) << path;
    return m;
}

VLod& LevelOf(LayerManager& m, const char* layer, uint32_t lod)
{
    return *m.GetLayer(int32_t(m.FindLayerIndex(layer, 0)))->GetLod(lod);
}

CellPos Metres(int32_t x, int32_t y, int32_t z) { return {x * kMetre, y * kMetre, z * kMetre}; }
} // namespace

TEST(TerrainCommandsTest, TheCheckerPlaneHoldsItsSquaresAndTheBlock)
{
    ke::test::TempDir dir;
    const auto path = dir / "checker.kv";
    ASSERT_EQ(Kvtool("make-checker " + Quoted(path)).status, 0);
    auto m = ReadTerrain(path);
    ASSERT_EQ(m->GetLayerCount(), 3u);
    VLod& volume = LevelOf(*m, "volume", 0);
    VLod& colour = LevelOf(*m, "rend/color32", 0);
    VLod& normal = LevelOf(*m, "rend/n16", 0);
    const uint32_t light = PackVec3_11_11_10({0.85f, 0.82f, 0.75f});
    const uint32_t dark = PackVec3_11_11_10({0.10f, 0.20f, 0.45f});
    const uint32_t block = PackVec3_11_11_10({0.75f, 0.15f, 0.10f});

    // Every voxel of the box around the plane and the block, by colour.
    std::map<uint32_t, int> voxels;
    int unset = 0;
    for (int32_t z = -33; z < 33; ++z)
        for (int32_t y = -3; y < 10; ++y)
            for (int32_t x = -33; x < 33; ++x)
            {
                const bool set = volume.IsVoxelSet(Metres(x, y, z));
                const uint32_t word = colour.GetVoxelAttr32(Metres(x, y, z), 0);
                ++voxels[set ? word : 0];
                unset += !set && word != 0;
            }
    EXPECT_EQ(unset, 0) << "colours on empty voxels";
    // 32 light and 32 dark squares of 8 x 2 x 8 voxels and the 8^3 block.
    EXPECT_EQ(voxels[light], 32 * 128);
    EXPECT_EQ(voxels[dark], 32 * 128);
    EXPECT_EQ(voxels[block], 512);
    EXPECT_EQ(voxels.size(), 4u);

    // Each square's centre at the top voxel, at the finest level and at the
    // level of 8 m voxels; the block covers the light square at the origin.
    VLod& coarse = LevelOf(*m, "rend/color32", 3);
    ASSERT_EQ(coarse.GetVoxelShift(), 16);
    for (int32_t j = 0; j < 8; ++j)
        for (int32_t i = 0; i < 8; ++i)
        {
            const int32_t x = 8 * i - 28, z = 8 * j - 28;
            const uint32_t expected = (i + j) % 2 == 0 ? light : dark;
            EXPECT_EQ(colour.GetVoxelAttr32(Metres(x, -1, z), 0), expected) << i << ", " << j;
            EXPECT_EQ(coarse.GetVoxelAttr32(Metres(x, -1, z), 0), expected) << i << ", " << j;
            EXPECT_EQ(volume.IsVoxelSet(Metres(x, 0, z)), i == 4 && j == 4) << i << ", " << j;
        }
    EXPECT_EQ(coarse.GetVoxelAttr32(Metres(4, 4, 4), 0), block);
    EXPECT_FALSE(volume.IsVoxelSet(Metres(4, 8, 4)));

    // Normals point out of the surface: up on the squares and the block's
    // top, sideways on its walls, down under the plane; none inside.
    using KE_SAMPLE_ATTR::_N16Sample;
    struct Case
    {
        int32_t x, y, z;
        KvVec3f outward;
    };
    for (const Case& c : {Case{-20, -1, 12, {0, 1, 0}}, Case{4, 7, 4, {0, 1, 0}}, Case{7, 4, 4, {1, 0, 0}},
                          Case{4, 4, 0, {0, 0, -1}}, Case{-20, -2, 12, {0, -1, 0}}})
        EXPECT_EQ(normal.GetVoxelAttr16({c.x * kMetre, c.z * kMetre, c.y * kMetre}, 0),
                  _N16Sample::EncodeNormal(c.outward))
            << c.x << ", " << c.y << ", " << c.z;
    EXPECT_EQ(normal.GetVoxelAttr16({4 * kMetre, 4 * kMetre, 4 * kMetre}, 0), 0);

    EXPECT_EQ(Kvtool("make-checker").status, 2);
    EXPECT_EQ(Kvtool("make-checker " + Quoted(path) + " --size 8x8").status, 2);
}

// The build's copy, which the demo Corvane's test finds equal to a new one.
TEST(TerrainCommandsTest, TheLandscapeRollsOver256MetresInManyColours)
{
    auto m = ReadTerrain(fs::path(KE_BUILD_DATA_FOLDER) / "Sdk/Corvane/Voxels/Terrain/InitScene Terrain.kv");
    VLod& volume = LevelOf(*m, "volume", 0);
    VLod& colour = LevelOf(*m, "rend/color32", 0);
    // The columns every 4 m: their tops and the colours there.
    std::set<uint32_t> surface;
    int32_t lowest = 1000, highest = 0;
    for (int32_t z = -128; z < 128; z += 4)
        for (int32_t x = -128; x < 128; x += 4)
        {
            int32_t top = 64;
            while (top > 0 && !volume.IsVoxelSet(Metres(x, top - 1, z)))
                --top;
            ASSERT_GT(top, 0) << x << ", " << z;
            lowest = std::min(lowest, top);
            highest = std::max(highest, top);
            surface.insert(colour.GetVoxelAttr32(Metres(x, top - 1, z), 0));
        }
    EXPECT_LE(lowest, 8);
    EXPECT_GE(highest, 35);
    // Grass and meadow, sand, water, rock, snow, sandstone and the pillars'.
    EXPECT_GE(surface.size(), 7u);
    EXPECT_EQ(surface.count(0), 0u);
    // Nothing beyond the 256 m square.
    for (const CellPos p :
         {Metres(128, 0, 0), Metres(-129, 0, 0), Metres(0, 0, 128), Metres(0, 0, -129), Metres(0, -1, 0)})
        EXPECT_FALSE(volume.IsVoxelSet(p)) << p.x << ", " << p.y << ", " << p.z;

    ke::test::TempDir dir;
    const auto path = dir / "landscape.kv";
    EXPECT_EQ(Kvtool("make-landscape " + Quoted(path) + " --size 4x4").status, 2);
    EXPECT_EQ(Kvtool("make-landscape " + Quoted(path) + " " + Quoted(path)).status, 2);
    EXPECT_FALSE(fs::exists(path));
}
