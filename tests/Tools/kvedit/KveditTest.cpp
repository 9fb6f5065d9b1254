// Drives kvedit as a separate process on kvtool's terrain with the
// repository's events: a removal lowers the set voxels, a brush stroke keeps
// them, an explosion removes and erodes three times, a miss changes nothing,
// and the edited scene and a slice are written; bad arguments and malformed
// lines fail.

#include "Support/ExternalTool.h"
#include "Support/FileText.h"
#include "Support/TempDir.h"
#include "Support/TextSearch.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using ke::test::CommandResult;

using ke::test::Quoted;

// Paths inside the arguments have to be passed through Quoted by the caller, as the string reaches
// the shell unchanged.
CommandResult Kvedit(const std::string& arguments)
{
    return ke::test::RunCommand(fmt::format("{} {} 2>&1", KE_KVEDIT_PATH, arguments));
}

// Collects the count from each line of the form "event N: set voxels C", in the order printed, so
// that entry i belongs to the i-th such line. Other lines add nothing, and the caller must check
// the size before indexing.
std::vector<long long> SetVoxels(const std::string& output)
{
    std::vector<long long> counts;
    for (const std::string& line : ke::test::Lines(output))
    {
        const size_t at = line.find("event ");
        long long count = 0;
        // The scan starts at "event ", so a prefix on the line does no harm. %*[0-9] matches the
        // event's number without storing it, which is why one conversion means success.
        if (at != std::string::npos &&
            std::sscanf(line.c_str() + at, "event %*[0-9]: set voxels %lld", &count) == 1)
            counts.push_back(count);
    }
    return counts;
}
} // namespace

TEST(KveditTest, TheRepositorysEventsEditTheTerrain)
{
    ke::test::TempDir dir;
    const auto terrain = dir / "terrain.kv";
    const auto after = dir / "after.kv";
    ASSERT_EQ(ke::test::RunCommand(fmt::format("{} make-terrain {} --size 64x16x64 --sdp 7 --lods 6 >/dev/null 2>&1",
                                               KE_KVTOOL_PATH, Quoted(terrain)))
                  .status,
              0);
    const auto slice = dir / "slice.png";
    const CommandResult run = Kvedit(fmt::format("--scene {} --events {} --out {} --slice y=15 --png {}",
                                                 Quoted(terrain), Quoted(KE_KVEDIT_STROKES), Quoted(after),
                                                 Quoted(slice)));
    ASSERT_EQ(run.status, 0) << run.output;
    const std::vector<long long> counts = SetVoxels(run.output);
    // The comparisons below index entries 0 to 4, so a wrong number of events must end the test
    // here.
    ASSERT_EQ(counts.size(), 5u) << run.output;
    // The slab has 65536 voxels. The two bounds on the first count, below 65386 and above 65136,
    // let the removal sphere take between 151 and 399 of them.
    const long long slab = 64 * 16 * 64;
    EXPECT_LT(counts[0], slab - 150) << "the removal sphere";
    EXPECT_GT(counts[0], slab - 400);
    // The counts are running totals after each event, so each is compared with the one before it
    // and not with the full slab.
    EXPECT_EQ(counts[1], counts[0]) << "the brush keeps the matter";
    EXPECT_EQ(counts[2], counts[0]);
    EXPECT_LT(counts[3], counts[2]) << "the explosion's removal";
    EXPECT_EQ(counts[4], counts[3]) << "the miss";
    EXPECT_THAT(run.output, HasSubstr("EXPLOSION: Removal: 0.05\n"));
    // Both erosion strengths must be reported; their order is not checked.
    EXPECT_EQ(run.output.find("EXPLOSION: Erosion: 0.07\n") != std::string::npos &&
                  run.output.find("EXPLOSION: Erosion: 0.10\n") != std::string::npos,
              true);
    EXPECT_THAT(run.output, HasSubstr("Tool 'Brush' target geometry: Static=Yes Dynamic=Yes\n"));
    // The edited scene is read back by kvtool, a different program from the one that wrote it,
    // which shows that the file stands on its own.
    const CommandResult info =
        ke::test::RunCommand(fmt::format("{} info {} 2>&1", KE_KVTOOL_PATH, Quoted(after)));
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_THAT(info.output, HasSubstr("'volume'"));
    // The eight bytes are the PNG signature. The hex escape ends at 'P', which is not a hex digit,
    // so the first byte is 0x89. The image's content is not compared.
    EXPECT_EQ(ke::test::ReadFile(slice).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(KveditTest, BadArgumentsAndLinesFail)
{
    ke::test::TempDir dir;
    EXPECT_EQ(Kvedit("--scene").status, 2);
    EXPECT_EQ(Kvedit("--events e.txt --out o.kv").status, 2);
    // Status 2 means a bad request, while a scene that cannot be opened gives 1, as the last check
    // of this test shows. The files named here are not created, so 2 also tells that the arguments
    // are judged before the scene is opened.
    EXPECT_EQ(Kvedit("--scene a.kv --events e.txt --out o.kv --slice y=4").status, 2) << "a slice needs --png";
    EXPECT_EQ(Kvedit("--scene a.kv --events e.txt --out o.kv --slice x=4 --png s.png").status, 2);
    const auto terrain = dir / "terrain.kv";
    // The scene has to be real here, so that the failure can only come from the events file.
    ASSERT_EQ(ke::test::RunCommand(fmt::format("{} make-terrain {} --size 16x4x16 --sdp 7 --lods 3 >/dev/null 2>&1",
                                               KE_KVTOOL_PATH, Quoted(terrain)))
                  .status,
              0);
    ke::test::WriteText(dir / "bad.txt", "3 1 2 3 not an event\n");
    const CommandResult bad = Kvedit(fmt::format("--scene {} --events {} --out {}", Quoted(terrain),
                                                 Quoted(dir / "bad.txt"), Quoted(dir / "o.kv")));
    EXPECT_EQ(bad.status, 2);
    EXPECT_THAT(bad.output, HasSubstr("bad.txt:1: not an event"));
    // Both inputs are bad in this run: the scene is missing and the events file is malformed.
    // Status 1 instead of 2 shows that the missing scene decides the outcome.
    const CommandResult missing = Kvedit(fmt::format("--scene {} --events {} --out {}", Quoted(dir / "none.kv"),
                                                     Quoted(dir / "bad.txt"), Quoted(dir / "o.kv")));
    EXPECT_EQ(missing.status, 1);
}
