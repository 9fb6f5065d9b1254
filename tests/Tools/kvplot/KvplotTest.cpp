// Drives kvplot as a separate process over kvtool's files: every fixture,
// colour blocks, the demo sphere and the demo terrain rebuilt and checked level by level
// against the per-voxel references, the slots and render collection of a
// prepared head, a carved sphere, hidden values of a solid cube, and the
// bad inputs.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace
{
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ke::test::CommandResult;

using ke::test::RunProgram;

// Paths inside the arguments must already be quoted by the caller, as the whole string is passed
// on as it is.
CommandResult Kvplot(const std::string& arguments)
{
    return RunProgram(KE_KVPLOT_PATH, arguments);
}

using ke::test::Quoted;

// How often `key` stands in the text with what follows it accepted.
template <typename Accept>
size_t Count(std::string_view text, std::string_view key, Accept accept)
{
    // accept gets everything after the key up to the end of the text, not just the rest of the
    // line, and that may be empty. The search goes on behind the key, so matches do not overlap.
    size_t count = 0;
    for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + key.size()))
        count += accept(text.substr(at + key.size())) ? 1 : 0;
    return count;
}

// An empty text gives false, which lets callers pass whatever follows a key. Raising lowest to '1'
// accepts only numbers that do not begin with 0.
bool StartsWithDigit(std::string_view text, char lowest = '0', char highest = '9')
{
    return !text.empty() && text[0] >= lowest && text[0] <= highest;
}

// The build writes this file, so it has to exist before the tests run. Its name contains a space
// and needs Quoted on a command line.
const fs::path kBuildTerrain = fs::path(KE_BUILD_DATA_FOLDER) / "Sdk/Corvane/Voxels/Terrain/InitScene Terrain.kv";
} // namespace

// Builds the levels with kvplot lods, then has kvplot verify compare each level with its
// reference.
TEST(KvplotTest, EveryLevelOfEveryFileMatchesItsReference)
{
    ke::test::TempDir dir;
    struct Case
    {
        // level1 is the text verify must print for one layer. The cases that stop after "LOD 1:"
        // only require that the level is listed and leave its counts to the mismatch check.
        std::string name;
        std::string make;
        const char* level1;
    } cases[] = {
        {"cube", "make-fixture cube", "layer 1 'rend/color32' LOD 1: BTs 256, set voxels 4096, mismatches 0"},
        {"plate", "make-fixture plate", "layer 0 'volume' LOD 1: BTs 16, set voxels 2048, mismatches 0"},
        {"floor-wall", "make-fixture floor-wall", "layer 3 'rend/n16' LOD 1:"},
        {"half-space", "make-fixture half-space", "layer 4 'metallicity4' LOD 1:"},
        {"skinned", "make-fixture skinned", "layer 5 'skin128' LOD 1: BTs 128, set voxels 512, mismatches 0"},
        {"demo", "make-demo", "layer 2 'normal' LOD 1:"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path a = dir / (c.name + ".kv"), b = dir / (c.name + "-lods.kv");
        ASSERT_EQ(RunProgram(KE_KVTOOL_PATH, fmt::format("{} {}", c.make, Quoted(a))).status, 0);
        const CommandResult lods = Kvplot(fmt::format("lods {} --out {}", Quoted(a), Quoted(b)));
        ASSERT_EQ(lods.status, 0) << lods.output;
        const CommandResult verify = Kvplot("verify " + Quoted(b));
        EXPECT_EQ(verify.status, 0) << verify.output;
        EXPECT_THAT(verify.output, HasSubstr(c.level1));
        // Finds a mismatch count that starts with 1 to 9, so "mismatches 0" is not counted. It is
        // checked beside the exit status so that a failure prints the full report.
        const auto some = [](std::string_view rest) { return StartsWithDigit(rest, '1'); };
        EXPECT_EQ(Count(verify.output, "mismatches ", some), 0u) << verify.output;
    }
    // 4-bit colour blocks compressed from the cube's colours.
    const fs::path blocks = dir / "blocks.kv", blockLods = dir / "blocks-lods.kv";
    // Uses the cube.kv that the first case of the loop left in the folder, so the cube has to stay
    // in the list.
    ASSERT_EQ(RunProgram(KE_KVTOOL_PATH, fmt::format("compress {} {}", Quoted(dir / "cube.kv"), Quoted(blocks))).status, 0);
    ASSERT_EQ(Kvplot(fmt::format("lods {} --out {}", Quoted(blocks), Quoted(blockLods))).status, 0);
    const CommandResult verify = Kvplot("verify " + Quoted(blockLods));
    EXPECT_EQ(verify.status, 0) << verify.output;
    // Halving a cube of 32 voxels a side leaves 16 x 16 x 16 = 4096 at level 1. The colour4 layer
    // holds them in 32 BTs of 128 voxels, where color32 needs 256 BTs of 16.
    EXPECT_THAT(verify.output, HasSubstr("'rend/color4' LOD 1: BTs 32, set voxels 4096, mismatches 0"));

    // The terrain the build writes already holds the levels the rules make.
    const CommandResult terrain = Kvplot("verify " + Quoted(kBuildTerrain));
    EXPECT_EQ(terrain.status, 0) << terrain.output;
    EXPECT_THAT(terrain.output, HasSubstr("layer 2 'rend/n16' LOD 5: BTs 4, set voxels 68, mismatches 0"));
}

// Takes one cube through preparing, editing and hidden-value clearing. The uncarved file with
// levels is kept, and both edits start from it.
TEST(KvplotTest, PrepareEditAndHidden)
{
    ke::test::TempDir dir;
    const fs::path a = dir / "cube.kv", b = dir / "lods.kv", c = dir / "carved.kv";
    ASSERT_EQ(RunProgram(KE_KVTOOL_PATH, "make-fixture cube " + Quoted(a)).status, 0);

    const CommandResult prepare = Kvplot("prepare " + Quoted(a));
    ASSERT_EQ(prepare.status, 0) << prepare.output;
    // Slot numbers are padded to two places, as in "slot  0", so the spaces are skipped before the
    // digit is tested. Slots 0 to 91 make the 92 expected below.
    const auto slotNumber = [](std::string_view rest) {
        const size_t digit = rest.find_first_not_of(' ');
        return digit != std::string_view::npos && StartsWithDigit(rest.substr(digit));
    };
    EXPECT_EQ(Count(prepare.output, "\nslot ", slotNumber), 92u);
    EXPECT_THAT(prepare.output, HasSubstr("slot  0 'volume': layer 0, kind 1, LOD-0 SDP 0, LODs 0\n"));
    EXPECT_THAT(prepare.output, HasSubstr("slot 42 '/rend/color_BT8/16': layer 42, kind 17, LOD-0 SDP 3, LODs -1\n"));
    EXPECT_THAT(prepare.output, HasSubstr("slot 91: empty"));
    // The mask has one bit per slot of the group: first 1 and span 3 give bits 1 to 3, which is
    // 0x0e.
    EXPECT_THAT(prepare.output, HasSubstr("group  1: first 1, span 3, mask 0x0000000e 'rend/color32' 'rend/color16' "
                                          "'rend/color4'"));
    // First 5 and span 9 give bits 5 to 13, which is 0x3fe0.
    EXPECT_THAT(prepare.output, HasSubstr("group  4: first 5, span 9, mask 0x00003fe0 'sand mask'"));

    ASSERT_EQ(Kvplot(fmt::format("lods {} --out {}", Quoted(a), Quoted(b))).status, 0);
    // One voxel: one BT rewritten per level, the caches told of its box.
    CommandResult edit = Kvplot(fmt::format("edit {} --carve-sphere 31,31,31,0 --out {}", Quoted(b), Quoted(c)));
    ASSERT_EQ(edit.status, 0) << edit.output;
    EXPECT_THAT(edit.output, HasSubstr("carved 1 voxels"));
    // Accepts a level digit from 0 to 7 followed by exactly one rewritten BT, so "10 BTs" does not
    // match. The digit test comes first and rules out an empty text, for which substr(1) would
    // throw.
    const auto oneRewritten = [](std::string_view rest) {
        return StartsWithDigit(rest, '0', '7') && rest.substr(1).starts_with(": 1 BTs rewritten");
    };
    EXPECT_EQ(Count(edit.output, "LOD ", oneRewritten), 8u) << edit.output;
    // The carved voxel is (31, 31, 31), and the box's upper corner lies one past it on each axis.
    EXPECT_THAT(edit.output, HasSubstr("physics: mask 0x1, kind 3, box (31, 31, 31)..(32, 32, 32)"));
    EXPECT_THAT(edit.output, HasSubstr("renderer: mask 0x1, kind 2, box (31, 31, 31)..(32, 32, 32)"));
    EXPECT_EQ(Kvplot("verify " + Quoted(c)).status, 0);
    // A sphere across BTs keeps every level right too.
    edit = Kvplot(fmt::format("edit {} --carve-sphere 16,16,32,6 --out {}", Quoted(b), Quoted(c)));
    ASSERT_EQ(edit.status, 0) << edit.output;
    EXPECT_THAT(edit.output, HasSubstr("LOD 0: 4 BTs rewritten"));
    const CommandResult verify = Kvplot("verify " + Quoted(c));
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_THAT(verify.output, HasSubstr("layer 1 'rend/color32' LOD 1:"));

    const CommandResult hidden = Kvplot("hidden " + Quoted(a));
    ASSERT_EQ(hidden.status, 0) << hidden.output;
    // Clears the values of the 30 x 30 x 30 = 27000 voxels inside the cube and keeps the outer
    // layer, one voxel thick: 32768 - 27000 = 5768.
    EXPECT_THAT(hidden.output, HasSubstr("layer 'rend/color32': 27000 values cleared, 5768 kept"));
    EXPECT_THAT(hidden.output, HasSubstr("layer 'rend/n16': 27000 values cleared, 5768 kept"));
}

// Status 2 stands for arguments that are refused, status 1 for a command that was understood but
// failed. The order matters: out must not exist until the first lods that succeeds, because the
// checks before it look for its absence.
TEST(KvplotTest, BadInputs)
{
    ke::test::TempDir dir;
    const fs::path a = dir / "cube.kv", out = dir / "out.kv";
    ASSERT_EQ(RunProgram(KE_KVTOOL_PATH, "make-fixture cube " + Quoted(a)).status, 0);
    // There is no fixture called sphere, so kvtool refuses the name and writes no file.
    ASSERT_EQ(RunProgram(KE_KVTOOL_PATH, "make-fixture sphere " + Quoted(out)).status, 2);
    EXPECT_FALSE(fs::exists(out));

    // A missing layer: -3, nothing written.
    CommandResult r = Kvplot(fmt::format("lods {} --layer nothing --out {}", Quoted(a), Quoted(out)));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.output, HasSubstr("GenLODs of layer 'nothing': -3"));
    EXPECT_FALSE(fs::exists(out));

    // An inverted box creates the levels and leaves them empty.
    r = Kvplot(fmt::format("lods {} --layer rend/color32 --levels 3 --box 10,10,10,0,0,0 --out {}", Quoted(a),
                           Quoted(out)));
    // An empty box is not an error for lods; the missing voxels only show when verify compares the
    // levels.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("layer 1 'rend/color32': kind 15, 3 LODs"));
    r = Kvplot("verify " + Quoted(out));
    EXPECT_EQ(r.status, 1);
    // The level exists but holds nothing, so all 4096 voxels the reference expects count as
    // mismatches. The volume is unaffected, as the box was given for the colour layer only.
    EXPECT_THAT(r.output, HasSubstr("layer 1 'rend/color32' LOD 1: BTs 0, set voxels 0, mismatches 4096"));
    EXPECT_THAT(r.output, HasSubstr("layer 0 'volume' LOD 2: BTs 1, set voxels 512, mismatches 0"));

    // A box at the integer extremes is the whole level.
    r = Kvplot(fmt::format("lods {} --box -2147483648,-2147483648,-2147483648,2147483647,2147483647,2147483647 "
                           "--out {}",
                           Quoted(a), Quoted(out)));
    // The width of this box is 4294967295, too large for a signed 32-bit int, and the levels must
    // still come out complete.
    ASSERT_EQ(r.status, 0) << r.output;
    r = Kvplot("verify " + Quoted(out));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("layer 1 'rend/color32' LOD 1: BTs 256, set voxels 4096, mismatches 0"));

    // Missing --out, a missing file, a sphere of two numbers and zero levels. The bare "verify" is
    // wrapped in std::string because all elements of a braced list in a range-for must have the
    // same type.
    for (const std::string& arguments :
         {"lods " + Quoted(a), std::string("verify"), "edit " + Quoted(a) + " --carve-sphere 1,2 --out x.kv",
          "lods " + Quoted(a) + " --levels 0 --out x.kv"})
        EXPECT_EQ(Kvplot(arguments).status, 2) << arguments;
    // The command itself is well formed and only the file is absent, so the status is 1 and not 2.
    r = Kvplot("verify " + Quoted(dir / "missing.kv"));
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.output, HasSubstr("kvplot: cannot load"));
}
