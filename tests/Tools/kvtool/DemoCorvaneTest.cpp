// The demo Corvane: kvtool's terrain slab (and the same slab with the layers
// of the editing tools), the landscape and the sky the build wrote into the
// build tree's data folder (not into the repository), and the shipped
// scripts and files that luac and xmllint accept.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ke::test::CommandResult;

CommandResult Shell(const std::string& command)
{
    return ke::test::RunCommand(command + " 2>&1");
}

using ke::test::Quoted;

const fs::path kRepoCorvane = fs::path(KE_DATA_FOLDER) / "Sdk/Corvane";
const fs::path kBuildTerrain = fs::path(KE_BUILD_DATA_FOLDER) / "Sdk/Corvane/Voxels/Terrain/InitScene Terrain.kv";
} // namespace

TEST(DemoCorvaneTest, TheTerrainIsASlabInTheBareLayers)
{
    ke::test::TempDir dir;
    const fs::path terrain = dir / "t.kv";
    ASSERT_EQ(Shell(fmt::format("{} make-terrain {}", KE_KVTOOL_PATH, Quoted(terrain))).status, 0);
    const CommandResult info = Shell(fmt::format("{} info {}", KE_KVTOOL_PATH, Quoted(terrain)));
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_THAT(info.output, HasSubstr("layers: 3"));
    // 32 x 4 x 32 voxels of 1 m: 16 BTs of 8^3 bits, 256 of 4 x 2 x 2
    // colours, 128 of 4 x 4 x 2 normals; one BT at the coarsest LOD.
    EXPECT_THAT(info.output, HasSubstr("layer 0 'volume': 1 bits per voxel, method 1, content 4, 6 LODs\n"
                                    "  LOD 0: voxel shift 13, 16 BTs"));
    EXPECT_THAT(info.output, HasSubstr("layer 1 'rend/color32': 32 bits per voxel, method 15, content 4, 6 LODs\n"
                                    "  LOD 0: voxel shift 13, 256 BTs"));
    EXPECT_THAT(info.output, HasSubstr("layer 2 'rend/n16': 16 bits per voxel, method 22, content 4, 6 LODs\n"
                                    "  LOD 0: voxel shift 13, 128 BTs"));
    EXPECT_THAT(info.output, HasSubstr("LOD 5: voxel shift 18, 4 BTs"));
    EXPECT_THAT(info.output, HasSubstr("  LOD 0: voxel shift 13, 16 BTs (16 dictionary), 4096 set voxels, bounds"));
    EXPECT_EQ(Shell(fmt::format("{} make-terrain", KE_KVTOOL_PATH)).status, 2);
}

// The build writes the landscape and the default sky into its own data
// folder, none of them into the repository.
TEST(DemoCorvaneTest, TheBuildWritesTheLandscapeAndTheSky)
{
    ke::test::TempDir dir;
    const fs::path terrain = dir / "t.kv";
    ASSERT_EQ(Shell(fmt::format("{} make-landscape {}", KE_KVTOOL_PATH, Quoted(terrain))).status, 0);
    ASSERT_TRUE(fs::is_regular_file(kBuildTerrain));
    const CommandResult verify = Shell(fmt::format("{} verify {} {}", KE_KVTOOL_PATH, Quoted(terrain), Quoted(kBuildTerrain)));
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_FALSE(fs::is_symlink(kBuildTerrain.parent_path()));
    EXPECT_FALSE(fs::exists(kRepoCorvane / "Voxels/Terrain/InitScene Terrain.kv"));
    EXPECT_TRUE(fs::exists(kBuildTerrain.string() + ".zma"));
    EXPECT_TRUE(fs::exists(fs::path(KE_BUILD_DATA_FOLDER) / "Sdk/Corvane/Scripts/demo.lua"));

    const fs::path sky = fs::path(KE_BUILD_DATA_FOLDER) / "Sdk/Assets/Textures/skybox/day_lightflow.jpg";
    EXPECT_THAT(Shell("file -b " + Quoted(sky)).output, HasSubstr("JPEG image data"));
    EXPECT_THAT(Shell("file -b " + Quoted(sky)).output, HasSubstr("1024x512"));
    EXPECT_FALSE(fs::exists(fs::path(KE_DATA_FOLDER) / "Sdk/Assets/Textures/skybox/day_lightflow.jpg"));
    EXPECT_TRUE(fs::exists(sky.string() + ".zma"));
    // The build's data folder is a copy: what the programs write there never reaches the repository.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(KE_BUILD_DATA_FOLDER))
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
}

// 16 x 8 x 16 voxels of 8 DC and a 2 x 4 x 8 wall on them: every layer's
// finest level holds the voxels its rule gives, and the volume is the slab's
// and the wall's.
TEST(DemoCorvaneTest, TheToolLayersHoldSandOverStoneAndABrickWall)
{
    ke::test::TempDir dir;
    const fs::path terrain = dir / "t.kv";
    // The path may follow the options.
    ASSERT_EQ(Shell(fmt::format("{} make-terrain --tool-layers --size 16x8x16 --sdp 3 --lods 3 {}", KE_KVTOOL_PATH,
                                Quoted(terrain)))
                  .status,
              0);
    const CommandResult info = Shell(fmt::format("{} info {}", KE_KVTOOL_PATH, Quoted(terrain)));
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_THAT(info.output, HasSubstr("layers: 9"));
    struct Case
    {
        const char* layer;
        const char* lod0;
    };
    // The surface: the slab's 2048 - 14 x 6 x 14 = 872 outer voxels less the
    // 16 under the wall, and all 64 of the wall (2 thick). "rend/ao8" has
    // voxels of twice the edge: 8 x 4 x 8 and 1 x 2 x 4 of the wall. Sand is
    // the top 8 / 4 = 2 rows, stone the 6 below.
    const Case cases[] = {
        {"layer 0 'volume': 1 bits per voxel, method 1, content 4, 3 LODs",
         "LOD 0: voxel shift 3, 6 BTs (6 dictionary), 2112 set voxels"},
        {"layer 3 'surfmask': 1 bits per voxel, method 0, content 4, 3 LODs",
         "LOD 0: voxel shift 3, 6 BTs (2 dictionary), 920 set voxels"},
        {"layer 4 'modBT': 1 bits per voxel, method 1, content 4, 3 LODs",
         "LOD 0: voxel shift 6, 0 BTs (0 dictionary), 0 set voxels"},
        {"layer 5 'rend/ao8': 8 bits per voxel, method 29, content 4, 3 LODs",
         "LOD 0: voxel shift 4, 6 BTs (6 dictionary), 264 set voxels"},
        {"layer 6 'sand mask': 1 bits per voxel, method 1, content 4, 3 LODs",
         "LOD 0: voxel shift 3, 4 BTs (4 dictionary), 512 set voxels"},
        {"layer 7 'stone mask': 1 bits per voxel, method 1, content 4, 3 LODs",
         "LOD 0: voxel shift 3, 4 BTs (4 dictionary), 1536 set voxels"},
        {"layer 8 'brick mask': 1 bits per voxel, method 1, content 4, 3 LODs",
         "LOD 0: voxel shift 3, 2 BTs (2 dictionary), 64 set voxels"},
    };
    for (const Case& c : cases)
        EXPECT_THAT(info.output, HasSubstr(std::string(c.layer) + "\n  " + c.lod0)) << c.layer;
    EXPECT_EQ(Shell(fmt::format("{} make-terrain {} --tool-layers --sdp", KE_KVTOOL_PATH, Quoted(terrain))).status, 2);
    EXPECT_EQ(Shell(fmt::format("{} make-terrain {} {}", KE_KVTOOL_PATH, Quoted(terrain), Quoted(terrain))).status, 2);
}

TEST(DemoCorvaneTest, ShippedScriptsAndFilesParse)
{
    const fs::path scripts[] = {fs::path(KE_DATA_FOLDER) / "Studio/Script/ke/errorHandler.lua",
                                fs::path(KE_DATA_FOLDER) / "Studio/Script/ke/bootstrap.lua",
                                kRepoCorvane / "Scripts/demo.lua"};
    for (const fs::path& script : scripts)
    {
        const CommandResult run = Shell(fmt::format("{} -p {}", KE_LUAC, Quoted(script)));
        EXPECT_EQ(run.status, 0) << script << run.output;
    }
    const fs::path files[] = {kRepoCorvane / "Scenes/InitScene.keScene", kRepoCorvane / "Scenes/InitScene.keScene.zma",
                              kRepoCorvane / "Scripts/demo.lua.zma",
                              kRepoCorvane / "Voxels/Terrain/InitScene Terrain.kv.zma"};
    for (const fs::path& file : files)
    {
        const CommandResult run = Shell("xmllint --noout " + Quoted(file));
        EXPECT_EQ(run.status, 0) << file << run.output;
    }
    const CommandResult demo = Shell("grep -c 'demo: ' " + Quoted(kRepoCorvane / "Scripts/demo.lua"));
    EXPECT_EQ(demo.output, "2\n");
}
