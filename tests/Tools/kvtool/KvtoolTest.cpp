// Drives kvtool as a separate process: a demo sphere through every encoding
// and small blocks back to identical content, a different file found
// different, the paged stress run under a small load, and files that do not
// load.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "Tools/kvtool/Kvtool.h"

#include "Database/KvScene.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
using ::testing::HasSubstr;
using ke::test::CommandResult;
using ke::test::Quoted;
} // namespace

// Six copies come out of one source, three encodings times two block sizes, and each is compared
// with that source, not with another copy. The exit statuses tell outcomes apart: 0 for identical
// content, 1 for a difference, 2 for arguments that kvtool refuses.
TEST(KvtoolTest, TheDemoSurvivesEveryEncodingAndSmallBlocks)
{
    ke::test::TempDir dir;
    const auto demo = dir / "demo.kv";
    ASSERT_EQ(Kvtool("make-demo " + Quoted(demo) + " --radius 20").status, 0);
    const CommandResult info = Kvtool("info " + Quoted(demo));
    ASSERT_EQ(info.status, 0) << info.output;
    EXPECT_THAT(info.output, HasSubstr("layers: 3"));
    EXPECT_THAT(info.output, HasSubstr("layer 0 'solid': 1 bits per voxel"));
    EXPECT_THAT(info.output, HasSubstr("layer 2 'normal': 16 bits per voxel"));
    EXPECT_THAT(info.output, HasSubstr("LOD 3: voxel shift 3"));
    for (const char* encoding : {"none", "lzma", "zstd"})
        for (const char* block : {"1048576", "600"})
        {
            // The name carries both settings, as in "lzma600.kv", so no combination writes over
            // another's file.
            const auto out = dir / (std::string(encoding) + block + ".kv");
            ASSERT_EQ(Kvtool("convert " + Quoted(demo) + " " + Quoted(out) + " --encoding " + encoding +
                             " --block-size " + block)
                          .status,
                      0);
            const CommandResult verify = Kvtool("verify " + Quoted(demo) + " " + Quoted(out));
            EXPECT_EQ(verify.status, 0) << encoding << block << verify.output;
            EXPECT_THAT(verify.output, HasSubstr("identical: 3 layers"));
        }
    // The negative control: a verify that called any two files identical would pass the whole loop
    // above, and fails here.
    const auto other = dir / "other.kv";
    ASSERT_EQ(Kvtool("make-demo " + Quoted(other) + " --radius 19").status, 0);
    const CommandResult differ = Kvtool("verify " + Quoted(demo) + " " + Quoted(other));
    EXPECT_EQ(differ.status, 1);
    EXPECT_THAT(differ.output, HasSubstr("differ: "));
    EXPECT_EQ(Kvtool("convert " + Quoted(demo) + " x.kv --encoding gzip").status, 2);
}

TEST(KvtoolTest, StressEvictsUnderTheLimitAndReadsEverythingBack)
{
    ke::test::TempDir dir;
    const CommandResult stress =
        Kvtool("stress --swap-dir " + Quoted(dir.Path()) + " --preferred-load 512KiB --threads 8 --bts 2000");
    ASSERT_EQ(stress.status, 0) << stress.output;
    EXPECT_THAT(stress.output, HasSubstr("read back equal"));
    // The first digit must be 1 to 9, so a count of 0 fails. Without an eviction, reading
    // everything back equal would say nothing about pages that went through the swap directory.
    EXPECT_THAT(stress.output, ::testing::ContainsRegex("pageEvictCount [1-9]"));
}

// The bounds that info gives reach the cells a key holds at their ends,
// whose corners pass the int range: on 1 m voxels and on the coarsest level.
TEST(KvtoolTest, InfoGivesTheBoundsOfTheFarthestCells)
{
    using namespace ke::database;
    ke::test::TempDir dir;
    auto m = LayerManager::CreateInMemory(13);
    ILayer* layer = m->GetLayer(int32_t(m->CreateLayer()));
    layer->name = "far";
    layer->contentType = 4;
    layer->AddLod(3, 13);
    layer->AddLod(3, kLargestVoxelShift);
    // A BT of this layer is 8 voxels wide, so at shift 13 its edge is 8 x 8192 = 65536 data units.
    // The cell kBtCellLimit - 1 ends at kBtCellLimit x 65536 = 68719476736, the upper x bound
    // expected below. The same cell gives the lowest y, and the next one the lowest z.
    layer->GetBtForWrite(0, {kBtCellLimit - 1, -kBtCellLimit, 0}).GetBtForWrite()[0] = 1;
    layer->GetBtForWrite(0, {0, 0, -kBtCellLimit}).GetBtForWrite()[0] = 1;
    // At shift 30 the edge is 8 x 2^30 = 8589934592, so even cell -1, next to the origin, starts
    // below the int range and ends at 0.
    layer->GetBtForWrite(1, {-1, 0, 0}).GetBtForWrite()[0] = 1;
    const auto path = dir / "far.kv";
    ASSERT_TRUE(ExportKvScene(*m, path.string(), nullptr, nullptr));
    const CommandResult info = Kvtool("info " + Quoted(path));
    ASSERT_EQ(info.status, 0) << info.output;
    // The bounds enclose whole BTs, not the single voxel set in each: y and z end at 65536, the
    // far edge of cell 0, not at 8192.
    EXPECT_THAT(info.output, HasSubstr("LOD 0: voxel shift 13, 2 BTs (0 dictionary), 2 set voxels, bounds "
                                       "(0, -68719476736, -68719476736)..(68719476736, 65536, 65536) "
                                       "data units"));
    EXPECT_THAT(info.output, HasSubstr("LOD 1: voxel shift 30, 1 BTs (0 dictionary), 1 set voxels, bounds "
                                       "(-8589934592, 0, 0)..(0, 8589934592, 8589934592) data units"));
}

// A file that does not load ends with one line on stderr naming the reason.
TEST(KvtoolTest, FilesThatDoNotLoadNameTheirReason)
{
    ke::test::TempDir dir;
    const auto demo = dir / "demo.kv";
    ASSERT_EQ(Kvtool("make-demo " + Quoted(demo) + " --radius 8").status, 0);
    // The demo has to be longer than 3000 bytes, or the cut would leave it whole and the load
    // would succeed.
    ASSERT_EQ(ke::test::RunCommand(fmt::format("head -c 3000 {} > {}", Quoted(demo), Quoted(dir / "cut.kv"))).status, 0);
    const struct
    {
        const char* file;
        const char* reason;
    } cases[] = {
        {"cut.kv", "Error: _KvEncImporter::ReadDecodeDataBlocksAhead: Failed to load data block, code=-2"},
        {"missing.kv", "Failed to open .kv file "},
    };
    for (const auto& c : cases)
    {
        const auto path = dir / c.file;
        // The order of the redirections matters: stderr takes over the captured pipe first, then
        // stdout alone is dropped. The other way round both would go to /dev/null and the output
        // would be empty.
        const CommandResult result = ke::test::RunCommand(fmt::format("{} info {} 2>&1 >/dev/null", KE_KVTOOL_PATH, Quoted(path)));
        EXPECT_EQ(result.status, 1) << c.file;
        EXPECT_THAT(result.output, ::testing::StartsWith("kvtool: cannot load " + path.string() + ": " + c.reason));
        // Exactly one newline: a second message fails, and so does a line left unterminated.
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    }
}
