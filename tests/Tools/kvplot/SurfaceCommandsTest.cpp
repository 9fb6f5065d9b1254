// Drives kvplot's surface subcommands over kvtool's fixtures and a terrain
// at SDP 13: the cube's face, edge and interior normals, outward normals of
// the half-space's coarse levels, content bounds against a brute-force
// scan, the compression, ambient occlusion in the floor-wall's corner, and
// layer copies by a BT, by a voxel, and moved within a box.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace
{
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ke::test::CommandResult;

CommandResult RunTool(const char* tool, const std::string& arguments)
{
    return ke::test::RunCommand(fmt::format("{} {} 2>&1", tool, arguments));
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

fs::path Make(const ke::test::TempDir& dir, const std::string& what, const std::string& name)
{
    const fs::path p = dir / (name + ".kv");
    EXPECT_EQ(RunTool(KE_KVTOOL_PATH, fmt::format("{} {}", what, Quoted(p))).status, 0) << what;
    return p;
}
} // namespace

TEST(SurfaceCommandsTest, NormalsBoundsCompressionAndOcclusion)
{
    ke::test::TempDir dir;
    const fs::path cube = Make(dir, "make-fixture cube", "cube");
    CommandResult r = RunTool(KE_KVPLOT_PATH, "normals " + Quoted(cube) +
                                              " --at 31,16,16 --at 16,16,0 --at 31,31,16 --at 16,16,16");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("normal at 31,16,16: 16511\n"));
    EXPECT_THAT(r.output, HasSubstr("normal at 16,16,0: 49216\n"));
    EXPECT_THAT(r.output, HasSubstr("normal at 31,31,16: 26879\n"));
    EXPECT_THAT(r.output, HasSubstr("normal at 16,16,16: 0\n"));

    r = RunTool(KE_KVPLOT_PATH, "rebuild " + Quoted(Make(dir, "make-fixture half-space", "half")) +
                                " --method gradient --at 0,-1,0");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("level 3 at 0,-1,0: colour"));
    EXPECT_THAT(r.output, HasSubstr("normal 0.0000,1.0000,0.0000\n"));

    const fs::path floorWall = Make(dir, "make-fixture floor-wall", "floor-wall");
    r = RunTool(KE_KVPLOT_PATH, "bounds " + Quoted(floorWall));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("voxel-exact: 0,0,0 .. 64,34,64\n"));
    EXPECT_THAT(r.output, HasSubstr("voxel-exact equals brute force; fast within a BT edge"));

    r = RunTool(KE_KVPLOT_PATH, "compress " + Quoted(cube) + " --empty-source");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("level 0: colours 32768, worst channel error"));
    EXPECT_THAT(r.output, HasSubstr("source BTs left 0\n"));

    r = RunTool(KE_KVPLOT_PATH, "ao " + Quoted(floorWall) + " --stats --at 2,0,32 --at 40,0,32");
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
    CommandResult r = RunTool(KE_KVPLOT_PATH, fmt::format("copy {} --out {} --layer volume --offset 65536,0,0",
                                                      Quoted(terrain), Quoted(out)));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("store_sep:0\n"));
    EXPECT_THAT(r.output, Not(HasSubstr("store_bt_c 0,")));
    r = RunTool(KE_KVPLOT_PATH,
            fmt::format("copy {} --out {} --layer volume --offset 8192,0,0", Quoted(terrain), Quoted(out)));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("store_bt:0 "));
    EXPECT_THAT(r.output, HasSubstr("store_bt_c 0,"));
    // A move keeps in the source what lies outside the box: the rest's
    // finest level holds fewer BTs, but some.
    const auto loaded = [&](const fs::path& from) {
        const CommandResult c = RunTool(KE_KVPLOT_PATH, fmt::format("copy {} --out {} --layer volume", Quoted(from),
                                                                Quoted(dir / "probe.kv")));
        std::smatch m;
        const std::regex re("load_bt:([0-9]+)");
        return std::regex_search(c.output, m, re) ? std::stoll(m[1]) : -1;
    };
    const fs::path rest = dir / "rest.kv";
    r = RunTool(KE_KVPLOT_PATH, fmt::format("copy {} --out {} --layer volume --offset 8192,0,0 --move --box "
                                        "0,0,0,131072,1000000,1000000 --rest {}",
                                        Quoted(terrain), Quoted(out), Quoted(rest)));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, Not(HasSubstr("removed_bt_c 0,")));
    const long long before = loaded(terrain), after = loaded(rest);
    EXPECT_GT(after, 0);
    EXPECT_LT(after, before);
    EXPECT_EQ(RunTool(KE_KVPLOT_PATH, "copy " + Quoted(terrain) + " --layer volume").status, 2);
}
