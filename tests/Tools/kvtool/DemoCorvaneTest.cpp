// The demo Corvane: kvtool's terrain slab, the copy the build wrote into the
// build tree's data folder (not into the repository), and the shipped scripts
// and files that luac and xmllint accept.

#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
namespace fs = std::filesystem;
using ::testing::HasSubstr;

struct Outcome
{
    int status = -1;
    std::string out;
};

Outcome Shell(const std::string& command)
{
    Outcome run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

const fs::path kRepoCorvane = fs::path(KE_DATA_FOLDER) / "Sdk/Corvane";
const fs::path kBuildTerrain = fs::path(KE_BUILD_DATA_FOLDER) / "Sdk/Corvane/Voxels/Terrain/InitScene Terrain.kv";
} // namespace

TEST(DemoCorvaneTest, TheTerrainIsASlabInTheBareLayers)
{
    ke::test::TempDir dir;
    const fs::path terrain = dir / "t.kv";
    ASSERT_EQ(Shell(std::string(KE_KVTOOL_PATH) + " make-terrain " + Quoted(terrain)).status, 0);
    const Outcome info = Shell(std::string(KE_KVTOOL_PATH) + " info " + Quoted(terrain));
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_THAT(info.out, HasSubstr("layers: 3"));
    // 32 x 4 x 32 voxels of 1 m: 16 BTs of 8^3 bits, 256 of 4 x 2 x 2
    // colours, 128 of 4 x 4 x 2 normals; one BT at the coarsest LOD.
    EXPECT_THAT(info.out, HasSubstr("layer 0 'volume': 1 bits per voxel, method 1, content 4, 6 LODs\n"
                                    "  LOD 0: voxel shift 13, 16 BTs"));
    EXPECT_THAT(info.out, HasSubstr("layer 1 'rend/color32': 32 bits per voxel, method 15, content 4, 6 LODs\n"
                                    "  LOD 0: voxel shift 13, 256 BTs"));
    EXPECT_THAT(info.out, HasSubstr("layer 2 'rend/n16': 16 bits per voxel, method 22, content 4, 6 LODs\n"
                                    "  LOD 0: voxel shift 13, 128 BTs"));
    EXPECT_THAT(info.out, HasSubstr("LOD 5: voxel shift 18, 4 BTs"));
    EXPECT_EQ(Shell(std::string(KE_KVTOOL_PATH) + " make-terrain").status, 2);

    // The build's copy is the same terrain, in a real folder of the build tree.
    ASSERT_TRUE(fs::is_regular_file(kBuildTerrain));
    const Outcome verify = Shell(std::string(KE_KVTOOL_PATH) + " verify " + Quoted(terrain) + " " + Quoted(kBuildTerrain));
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_FALSE(fs::is_symlink(kBuildTerrain.parent_path()));
    EXPECT_FALSE(fs::exists(kRepoCorvane / "Voxels/Terrain/InitScene Terrain.kv"));
    EXPECT_TRUE(fs::exists(kBuildTerrain.string() + ".zma"));
    EXPECT_TRUE(fs::exists(fs::path(KE_BUILD_DATA_FOLDER) / "Sdk/Corvane/Scripts/demo.lua"));
}

TEST(DemoCorvaneTest, ShippedScriptsAndFilesParse)
{
    const fs::path scripts[] = {fs::path(KE_DATA_FOLDER) / "Studio/Script/ke/errorHandler.lua",
                                fs::path(KE_DATA_FOLDER) / "Studio/Script/ke/bootstrap.lua",
                                kRepoCorvane / "Scripts/demo.lua"};
    for (const fs::path& script : scripts)
    {
        const Outcome run = Shell(std::string(KE_LUAC) + " -p " + Quoted(script));
        EXPECT_EQ(run.status, 0) << script << run.out;
    }
    const fs::path files[] = {kRepoCorvane / "Scenes/InitScene.keScene", kRepoCorvane / "Scenes/InitScene.keScene.zma",
                              kRepoCorvane / "Scripts/demo.lua.zma",
                              kRepoCorvane / "Voxels/Terrain/InitScene Terrain.kv.zma"};
    for (const fs::path& file : files)
    {
        const Outcome run = Shell("xmllint --noout " + Quoted(file));
        EXPECT_EQ(run.status, 0) << file << run.out;
    }
    const Outcome demo = Shell("grep -c 'demo: ' " + Quoted(kRepoCorvane / "Scripts/demo.lua"));
    EXPECT_EQ(demo.out, "2\n");
}
