// Drives kvtool as a separate process: a demo sphere through every encoding
// and small blocks back to identical content, a different file found
// different, and the paged stress run under a small load.

#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace
{
using ::testing::HasSubstr;

struct Outcome
{
    int status = -1;
    std::string out;
};

Outcome Kvtool(const std::string& arguments)
{
    Outcome outcome;
    FILE* pipe = popen((std::string(KE_KVTOOL_PATH) + " " + arguments + " 2>&1").c_str(), "r");
    if (!pipe)
        return outcome;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        outcome.out.append(buffer, n);
    const int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
} // namespace

TEST(KvtoolTest, TheDemoSurvivesEveryEncodingAndSmallBlocks)
{
    ke::test::TempDir dir;
    const auto demo = dir / "demo.kv";
    ASSERT_EQ(Kvtool("make-demo " + Quoted(demo) + " --radius 20").status, 0);
    const Outcome info = Kvtool("info " + Quoted(demo));
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_THAT(info.out, HasSubstr("layers: 3"));
    EXPECT_THAT(info.out, HasSubstr("layer 0 'solid': 1 bits per voxel"));
    EXPECT_THAT(info.out, HasSubstr("layer 2 'normal': 16 bits per voxel"));
    EXPECT_THAT(info.out, HasSubstr("LOD 3: voxel shift 3"));
    for (const char* encoding : {"none", "lzma", "zstd"})
        for (const char* block : {"1048576", "600"})
        {
            const auto out = dir / (std::string(encoding) + block + ".kv");
            ASSERT_EQ(Kvtool("convert " + Quoted(demo) + " " + Quoted(out) + " --encoding " + encoding +
                             " --block-size " + block)
                          .status,
                      0);
            const Outcome verify = Kvtool("verify " + Quoted(demo) + " " + Quoted(out));
            EXPECT_EQ(verify.status, 0) << encoding << block << verify.out;
            EXPECT_THAT(verify.out, HasSubstr("identical: 3 layers"));
        }
    const auto other = dir / "other.kv";
    ASSERT_EQ(Kvtool("make-demo " + Quoted(other) + " --radius 19").status, 0);
    const Outcome differ = Kvtool("verify " + Quoted(demo) + " " + Quoted(other));
    EXPECT_EQ(differ.status, 1);
    EXPECT_THAT(differ.out, HasSubstr("differ: "));
    EXPECT_EQ(Kvtool("convert " + Quoted(demo) + " x.kv --encoding gzip").status, 2);
}

TEST(KvtoolTest, StressEvictsUnderTheLimitAndReadsEverythingBack)
{
    ke::test::TempDir dir;
    const Outcome stress =
        Kvtool("stress --swap-dir " + Quoted(dir.Path()) + " --preferred-load 512KiB --threads 8 --bts 2000");
    ASSERT_EQ(stress.status, 0) << stress.out;
    EXPECT_THAT(stress.out, HasSubstr("read back equal"));
    EXPECT_THAT(stress.out, ::testing::ContainsRegex("pageEvictCount [1-9]"));
}
