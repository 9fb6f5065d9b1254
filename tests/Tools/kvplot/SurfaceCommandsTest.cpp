// Drives kvplot's surface subcommands over kvtool's fixtures and a terrain
// at SDP 13: the face, edge and interior normals of the 32^3 and 16^3
// cubes (the small one's levels against their reference), the plate's
// coarse colours kept on its bright side by both weighted rebuilds,
// outward normals of the half-space's coarse levels, content bounds
// against a brute-force scan, the compression, ambient occlusion in the
// floor-wall's corner, and layer copies by a BT, by a voxel, and moved
// within a box.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "Support/TextSearch.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <cstdio>
#include <string>

namespace
{
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ke::test::CommandResult;

using ke::test::RunProgram;

using ke::test::Quoted;

fs::path Make(const ke::test::TempDir& dir, const std::string& what, const std::string& name)
{
    const fs::path p = dir / (name + ".kv");
    EXPECT_EQ(RunProgram(KE_KVTOOL_PATH, fmt::format("{} {}", what, Quoted(p))).status, 0) << what;
    return p;
}

// The colour or normal the rebuild reports for level l at a point.
std::array<float, 3> Reported(const std::string& output, int l, const char* point, const char* what)
{
    // The line's last "<what> x,y,z" after the level's "level l at point: ".
    const std::string prefix = fmt::format("level {} at {}: ", l, point);
    const std::string key = std::string(what) + " ";
    for (const std::string& line : ke::test::Lines(output))
    {
        const size_t at = line.find(prefix);
        if (at == std::string::npos)
            continue;
        for (size_t k = line.rfind(key); k != std::string::npos && k >= at + prefix.size();
             k = k == 0 ? std::string::npos : line.rfind(key, k - 1))
        {
            const std::string value = ke::test::RunOf(line, k + key.size(), "-0123456789.,");
            std::array<float, 3> v{};
            int end = 0;
            if (std::sscanf(value.c_str(), "%f,%f,%f%n", &v[0], &v[1], &v[2], &end) == 3 &&
                end == static_cast<int>(value.size()))
                return v;
        }
    }
    ADD_FAILURE() << "level " << l << " " << what;
    return {};
}
} // namespace

TEST(SurfaceCommandsTest, WeightedRebuildsKeepTheBrightSideAndFaceUp)
{
    ke::test::TempDir dir;
    const fs::path plate = Make(dir, "make-fixture plate", "plate");
    const fs::path half = Make(dir, "make-fixture half-space", "half");
    // The plate is bright (0.9, 0.8, 0.7) above and dark (0.1) below: a
    // plain average would give its coarse voxels a mid grey.
    const float bright[3] = {0.9f, 0.8f, 0.7f};
    for (const char* method : {"brightness", "gradient"})
    {
        SCOPED_TRACE(method);
        const CommandResult r = RunProgram(KE_KVPLOT_PATH, fmt::format("rebuild {} --method {} --at 32,-1,32",
                                                                    Quoted(plate), method));
        ASSERT_EQ(r.status, 0) << r.output;
        // Levels 2 to 4 merge both sides, away from the plate's rim.
        for (int l = 2; l <= 4; ++l)
        {
            const auto rgb = Reported(r.output, l, "32,-1,32", "colour");
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(rgb[size_t(k)], bright[k], 0.01f * bright[k]) << "level " << l;
        }
    }
    // The half-space's coarse normals follow the occupancy gradient up.
    const CommandResult h = RunProgram(KE_KVPLOT_PATH, "rebuild " + Quoted(half) + " --method gradient --at 0,-1,0");
    ASSERT_EQ(h.status, 0) << h.output;
    for (int l = 1; l <= 5; ++l)
        EXPECT_GT(Reported(h.output, l, "0,-1,0", "normal")[1], 0.95f) << "level " << l;
}

TEST(SurfaceCommandsTest, SmallCubeNormalsAndTheirLevels)
{
    ke::test::TempDir dir;
    const fs::path cube = dir / "cube.kv", normals = dir / "normals.kv", levels = dir / "levels.kv";
    ASSERT_EQ(RunProgram(KE_KVTOOL_PATH, "make-fixture cube " + Quoted(cube) + " --size 16").status, 0);
    CommandResult r = RunProgram(KE_KVPLOT_PATH, fmt::format("normals {} --at 15,8,8 --at 8,8,0 --at 15,15,8 --at 8,8,8 "
                                                          "--out {}",
                                                          Quoted(cube), Quoted(normals)));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("normals written in: 0,0,0 .. 16,16,16\n"));
    EXPECT_THAT(r.output, HasSubstr("normal at 15,8,8: 16511\n"));
    EXPECT_THAT(r.output, HasSubstr("normal at 8,8,0: 49216\n"));
    EXPECT_THAT(r.output, HasSubstr("normal at 15,15,8: 26879\n"));
    EXPECT_THAT(r.output, HasSubstr("normal at 8,8,8: 0\n"));
    // The generated codes' coarser levels match the per-voxel reference.
    r = RunProgram(KE_KVPLOT_PATH, fmt::format("lods {} --layer rend/n16 --out {}", Quoted(normals), Quoted(levels)));
    ASSERT_EQ(r.status, 0) << r.output;
    r = RunProgram(KE_KVPLOT_PATH, "verify " + Quoted(levels));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("layer 3 'rend/n16' LOD 1: BTs 16, set voxels 296, mismatches 0"));
    EXPECT_THAT(r.output, Not(::testing::ContainsRegex("mismatches [1-9]")));
    // The size is the cube's alone.
    EXPECT_EQ(RunProgram(KE_KVTOOL_PATH, "make-fixture plate " + Quoted(dir / "p.kv") + " --size 16").status, 2);
    EXPECT_EQ(RunProgram(KE_KVTOOL_PATH, "make-fixture cube " + Quoted(dir / "c.kv") + " --size 0").status, 2);
}

TEST(SurfaceCommandsTest, NormalsBoundsCompressionAndOcclusion)
{
    ke::test::TempDir dir;
    const fs::path cube = Make(dir, "make-fixture cube", "cube");
    CommandResult r = RunProgram(KE_KVPLOT_PATH, "normals " + Quoted(cube) +
                                              " --at 31,16,16 --at 16,16,0 --at 31,31,16 --at 16,16,16");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("normal at 31,16,16: 16511\n"));
    EXPECT_THAT(r.output, HasSubstr("normal at 16,16,0: 49216\n"));
    EXPECT_THAT(r.output, HasSubstr("normal at 31,31,16: 26879\n"));
    EXPECT_THAT(r.output, HasSubstr("normal at 16,16,16: 0\n"));

    r = RunProgram(KE_KVPLOT_PATH, "rebuild " + Quoted(Make(dir, "make-fixture half-space", "half")) +
                                " --method gradient --at 0,-1,0");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("level 3 at 0,-1,0: colour"));
    EXPECT_THAT(r.output, HasSubstr("normal 0.0000,1.0000,0.0000\n"));

    const fs::path floorWall = Make(dir, "make-fixture floor-wall", "floor-wall");
    r = RunProgram(KE_KVPLOT_PATH, "bounds " + Quoted(floorWall));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("voxel-exact: 0,0,0 .. 64,34,64\n"));
    EXPECT_THAT(r.output, HasSubstr("voxel-exact equals brute force; fast within a BT edge"));

    r = RunProgram(KE_KVPLOT_PATH, "compress " + Quoted(cube) + " --empty-source");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("level 0: colours 32768, worst channel error"));
    EXPECT_THAT(r.output, HasSubstr("source BTs left 0\n"));

    r = RunProgram(KE_KVPLOT_PATH, "ao " + Quoted(floorWall) + " --stats --at 2,0,32 --at 40,0,32");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, Not(HasSubstr("ao at 2,0,32: 0\n")));
    EXPECT_THAT(r.output, HasSubstr("ao at 40,0,32: 0\n"));
    EXPECT_THAT(r.output, HasSubstr("BTs Stats: Loaded="));
}

TEST(SurfaceCommandsTest, CopiesByABtByAVoxelAndMoved)
{
    ke::test::TempDir dir;
    const fs::path terrain = Make(dir, "make-terrain", "terrain");
    const fs::path out = dir / "out.kv";
    // One BT at SDP 13 but half of one at SDP 14: one SDP of whole BTs.
    CommandResult r = RunProgram(KE_KVPLOT_PATH, fmt::format("copy {} --out {} --layer volume --offset 65536,0,0",
                                                      Quoted(terrain), Quoted(out)));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("store_sep:0\n"));
    EXPECT_THAT(r.output, Not(HasSubstr("store_bt_c 0,")));
    r = RunProgram(KE_KVPLOT_PATH,
            fmt::format("copy {} --out {} --layer volume --offset 8192,0,0", Quoted(terrain), Quoted(out)));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("store_bt:0 "));
    EXPECT_THAT(r.output, HasSubstr("store_bt_c 0,"));
    // A move keeps in the source what lies outside the box: the rest's
    // finest level holds fewer BTs, but some.
    const auto loaded = [&](const fs::path& from) {
        const CommandResult c = RunProgram(KE_KVPLOT_PATH, fmt::format("copy {} --out {} --layer volume", Quoted(from),
                                                                Quoted(dir / "probe.kv")));
        return ke::test::NumberAfter(c.output, "load_bt:").value_or(-1);
    };
    const fs::path rest = dir / "rest.kv";
    r = RunProgram(KE_KVPLOT_PATH, fmt::format("copy {} --out {} --layer volume --offset 8192,0,0 --move --box "
                                        "0,0,0,131072,1000000,1000000 --rest {}",
                                        Quoted(terrain), Quoted(out), Quoted(rest)));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, Not(HasSubstr("removed_bt_c 0,")));
    const long long before = loaded(terrain), after = loaded(rest);
    EXPECT_GT(after, 0);
    EXPECT_LT(after, before);
    EXPECT_EQ(RunProgram(KE_KVPLOT_PATH, "copy " + Quoted(terrain) + " --layer volume").status, 2);
}
