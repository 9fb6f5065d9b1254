// Drives kvtrace as a separate process over kvtool's floor-wall fixture:
// rays at the wall hit it with the normal pointing back, rays into empty
// space take the sky after one query or turn magenta after 17, a sky-only
// batch matches the level-0 sky sample exactly, and bad arguments or scenes
// are refused.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
using ::testing::HasSubstr;
using ke::test::CommandResult;

CommandResult RunTool(const std::string& tool, const std::string& arguments)
{
    return ke::test::RunCommand(fmt::format("{} {} 2>&1", tool, arguments));
}

// One scene and one data folder for the suite: the first batch that is not
// sky only computes the 137 direction sets into it (slow under the
// sanitizers), every later one loads them.
class KvtraceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new ke::test::TempDir;
        s_scene = (s_dir->Path() / "floor-wall.kv").string();
        s_data = (s_dir->Path() / "data").string();
        std::filesystem::create_directories(s_data);
        ASSERT_EQ(RunTool(KE_KVTOOL_PATH, fmt::format("make-fixture floor-wall '{}'", s_scene)).status, 0);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static CommandResult Trace(const std::string& arguments)
    {
        return RunTool(KE_KVTRACE_PATH, fmt::format("--kv '{}' --data '{}' {}", s_scene, s_data, arguments));
    }
    static int SampleFiles()
    {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(s_data))
            n += entry.path().filename().string().starts_with("ray_dir_data_cnt") ? 1 : 0;
        return n;
    }
    static inline ke::test::TempDir* s_dir = nullptr;
    static inline std::string s_scene, s_data;
};

TEST_F(KvtraceTest, RaysAtTheWallHitItFacingBackAndTheSetsAreKept)
{
    // The wall fills x < 2 voxels; rays along +x from x = -40. The fixture's
    // normals point away from its box centre, so out of this face.
    const std::string rays = "--rays 8 --depth 0 --origin -40.5,16.5,32.5 --dir 1,0,0";
    const CommandResult first = Trace(rays);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_THAT(first.output, HasSubstr("Initializing nset.. "));
    EXPECT_EQ(SampleFiles(), 137);
    const CommandResult r = Trace(rays);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Dir data loaded.."));
    EXPECT_THAT(r.output, ::testing::Not(HasSubstr("Dir data calculated")));
    EXPECT_THAT(r.output, HasSubstr("rays=8 hits=8 sky=0 unresolved=0 queries=1..1\n"));
    const size_t at = r.output.find("first hit: normal=(");
    ASSERT_NE(at, std::string::npos) << r.output;
    unsigned red = 0, green = 0, blue = 0, source = 0, sdp = 99;
    ASSERT_EQ(std::sscanf(r.output.c_str() + at, "first hit: normal=(%u, %u, %u) source=%u minSdp=%u", &red, &green,
                          &blue, &source, &sdp),
              5);
    EXPECT_GE(blue, 250u);
    EXPECT_EQ(source, 2u);
    EXPECT_EQ(sdp, 0u);
    EXPECT_THAT(r.output, HasSubstr("work histogram:"));
}

TEST_F(KvtraceTest, EmptySpaceGivesTheSkyOrMagenta)
{
    const CommandResult sky = Trace("--rays 4 --depth 0 --origin 32,5000000,32 --dir 0,1,0");
    ASSERT_EQ(sky.status, 0) << sky.output;
    EXPECT_THAT(sky.output, HasSubstr("rays=4 hits=0 sky=4 unresolved=0 queries=1..1\n"));
    const CommandResult lost = Trace("--rays 4 --depth 0 --origin 32,5000000,32 --dir 0,1,0 --first 2");
    ASSERT_EQ(lost.status, 0) << lost.output;
    EXPECT_THAT(lost.output, HasSubstr("rays=4 hits=0 sky=0 unresolved=4 queries=17..17\n"));
}

TEST_F(KvtraceTest, SkyOnlyMatchesTheLevelZeroSample)
{
    const CommandResult r = Trace("--rays 64 --sky-only");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("rays=64 hits=0 sky=64 unresolved=0 queries=0..0\n"));
    EXPECT_THAT(r.output, HasSubstr("sky-only maximum deviation 0\n"));
    EXPECT_THAT(r.output, ::testing::Not(HasSubstr("Materials: ")));
}

TEST_F(KvtraceTest, BadArgumentsAndScenesAreRefused)
{
    for (const char* arguments : {"--rays 0", "--rays 1025", "--dir 0,0,0", "--origin 1,2", "--bogus 1"})
        EXPECT_EQ(RunTool(KE_KVTRACE_PATH, fmt::format("--kv x.kv {}", arguments)).status, 2) << arguments;
    EXPECT_EQ(RunTool(KE_KVTRACE_PATH, "--rays 4").status, 2);
    const CommandResult missing =
        RunTool(KE_KVTRACE_PATH, fmt::format("--kv '{}'", (s_dir->Path() / "none.kv").string()));
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.output, HasSubstr("is not a readable .kv scene"));
}
} // namespace
