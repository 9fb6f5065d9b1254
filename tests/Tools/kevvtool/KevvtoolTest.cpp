// Drives kevvtool as a separate process: every placement and encoding reads
// back what was written, and a Python reader written from the file format
// alone walks the same files; state data cut from them decodes with zstd and
// xz.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace
{
using ::testing::HasSubstr;
using ke::test::RunTool;
using ke::test::ShellQuote;

// Runs kevvtool through the shell and compares its printed summaries, exit status and files with
// fixed expectations. Kevvtool and Summary fold a failed run into the text FAILED, so a broken
// command shows up as a mismatch in the caller's expectation. Tests that need the exit status or
// the output of a failing run call RunCommand directly. Files are written first into a temporary
// directory, then read by the tool itself and, in several tests, by the separate Python reader,
// whose JSON Summary evaluates.
std::string Kevvtool(const std::string& arguments)
{
    return RunTool(fmt::format("{} {} 2>&1", KE_KEVVTOOL_PATH, arguments)).value_or("FAILED");
}

// A number of the reader's summary, by a Python expression over it (`s`).
std::string Summary(const std::string& file, const std::string& expression)
{
    // The expression becomes the argument list of print, so several values separated by commas
    // come out on one line with spaces between them.
    const std::string script = "import json,sys; s=json.load(sys.stdin); print(" + expression + ")";
    // If the reader prints no JSON, json.load raises an error and the last command of the pipe
    // fails, which yields FAILED.
    const auto out = RunTool("python3 " + ShellQuote(KE_KEVV_READER) + " " + ShellQuote(file) + " | python3 -c " +
                             ShellQuote(script));
    // Strips the trailing newlines. With nothing else in the output, npos + 1 wraps to 0 and the
    // result is empty.
    return out ? out->substr(0, out->find_last_not_of('\n') + 1) : "FAILED";
}

TEST(KevvtoolTest, EveryPlacementAndEncodingReadsBack)
{
    ke::test::TempDir dir;
    for (const char* placement : {"1", "2", "3"})
        for (const char* encoding : {"raw", "lzma", "zstd"})
        {
            SCOPED_TRACE(std::string(placement) + " " + encoding);
            const std::string file = (dir / (std::string(placement) + encoding + ".kevv")).string();
            // The result of the write is not looked at, since a failed write shows in the read
            // that follows.
            Kevvtool("write " + ShellQuote(file) + " --placement " + placement + " --enc " + encoding);
            const std::string read = Kevvtool("read " + ShellQuote(file));
            EXPECT_THAT(read, HasSubstr("States verified: 60, mismatched: 0"));
            EXPECT_THAT(read, HasSubstr("  corrupt RATLs:0\n"));
            EXPECT_THAT(read, HasSubstr("  Time range:   (0,30)\n"));
            EXPECT_THAT(read, HasSubstr("  mSDP range:   (0,3)\n"));

            // The independent reader agrees on the blocks, counts and offsets.
            const std::string expected = std::string(placement) == "3" ? "3 60 0 0 True True" : std::string(placement) + " 60 24 60 True True";
            // The last two values are conditions that hold trivially where they do not apply: the
            // offsets are compared only if there are index states, and the index position only for
            // placement 2. Sorting makes the offset comparison independent of the order in which
            // states are listed.
            EXPECT_EQ(Summary(file, "s['placement'], len(s['block_states']), len(s['timelines']), len(s['index_states']), "
                                    "not s['index_states'] or sorted(x['offset'] for x in s['index_states']) == "
                                    "sorted(x['offset'] for x in s['block_states']), "
                                    "s['placement'] != 2 or s['index_offset'] == s['first_index_block']"),
                      expected);
        }
}

TEST(KevvtoolTest, IndexFirstOf513TimelinesAnd1000States)
{
    ke::test::TempDir dir;
    const std::string file = (dir / "big.kevv").string();
    // With the index in front, the size of header and index is also where the state blocks start,
    // so the same 62,332 is expected from the write and the read.
    EXPECT_THAT(Kevvtool("write " + ShellQuote(file) + " --placement 1 --enc zstd --timelines 513 --states 1000"),
                HasSubstr("Header and index: 62,332 bytes"));
    const std::string read = Kevvtool("read " + ShellQuote(file));
    EXPECT_THAT(read, HasSubstr("State blocks start at: 62,332"));
    EXPECT_THAT(read, HasSubstr("States verified: 1,000, mismatched: 0"));
    // The 513 timelines need a second index block. Each indexed offset lies strictly beyond 62332,
    // the start of the first state block.
    EXPECT_EQ(Summary(file, "s['index_blocks'], len(s['timelines']), min(x['offset'] for x in s['index_states']) > 62332"),
              "2 513 True");
}

TEST(KevvtoolTest, UntimedStatesCarryNoTimes)
{
    ke::test::TempDir dir;
    const std::string file = (dir / "untimed.kevv").string();
    Kevvtool("write " + ShellQuote(file) + " --placement 1 --enc raw --untimed");
    // 24 states instead of the usual 60 matches one state for each of the 24 default timelines.
    EXPECT_THAT(Kevvtool("read " + ShellQuote(file)), HasSubstr("States verified: 24, mismatched: 0"));
    // The set collapses equal pairs, so a single element proves that all states share the range
    // from 0 to 2^31 - 1.
    EXPECT_EQ(Summary(file, "set((x['from'], x['to']) for x in s['index_states'])"), "{(0, 2147483647)}");
}

TEST(KevvtoolTest, StateDataDecodesWithZstdAndXz)
{
    // A missing decoder fails the test instead of skipping it, and FAIL returns at once.
    if (!ke::test::HaveTool("zstd") || !ke::test::HaveTool("xz"))
        FAIL() << "zstd or xz is missing (packages zstd, xz-utils)";
    ke::test::TempDir dir;
    // Returns the path already quoted, ready to be pasted into a command.
    const auto path = [&](const std::string& name) { return ShellQuote((dir / name).string()); };
    for (const char* encoding : {"raw", "lzma", "zstd"})
        Kevvtool("write " + path(std::string(encoding) + ".kevv") + " --placement 1 --enc " + encoding);
    // Takes the first state, one in between and the last of the default 60.
    for (int state : {0, 17, 59})
    {
        const std::string n = std::to_string(state);
        // The raw extract is the reference for the other two, so all three must exist before the
        // comparisons.
        for (const char* encoding : {"raw", "lzma", "zstd"})
            ASSERT_TRUE(RunTool("python3 " + ShellQuote(KE_KEVV_READER) + " " + path(std::string(encoding) + ".kevv") +
                                " --extract " + n + " " + path(std::string(encoding) + n)));
        // The status of the pipe is that of cmp, which fails on the first differing byte and also
        // when one side is shorter.
        EXPECT_TRUE(RunTool("zstd -q -dc " + path("zstd" + n) + " | cmp - " + path("raw" + n))) << state;
        // The format option makes xz accept the older .lzma container rather than .xz.
        EXPECT_TRUE(RunTool("xz --format=lzma -dc " + path("lzma" + n) + " | cmp - " + path("raw" + n))) << state;
    }
}

// A damaged file fails with one line on stderr naming the reason, and what
// was read of it is freed (the reads run under LeakSanitizer).
TEST(KevvtoolTest, DamagedFilesNameTheirReasonAndLeakNothing)
{
    ke::test::TempDir dir;
    const std::string whole = (dir / "whole.kevv").string();
    Kevvtool("write " + ShellQuote(whole) + " --placement 2 --enc raw --timelines 40 --states 300");
    const auto size = std::filesystem::file_size(whole);
    const std::string header = (dir / "header.kevv").string();
    const std::string cut = (dir / "cut.kevv").string();
    const std::string missing = (dir / "missing.kevv").string();
    // Twenty bytes are too few for the file header, so the read stops at its first step.
    ASSERT_TRUE(RunTool(fmt::format("head -c 20 {} > {}", ShellQuote(whole), ShellQuote(header))));
    // Half the file keeps enough for the read to get past the header and fail later, in the state
    // data.
    ASSERT_TRUE(RunTool(fmt::format("head -c {} {} > {}", size / 2, ShellQuote(whole), ShellQuote(cut))));
    const struct
    {
        // Refers to the path strings above, which outlive the array.
        const std::string& file;
        std::string reason;
    } cases[] = {
        {header, "_PrecompiledRAtomManag::_LoadFileHeader: Failed to read file header of file \"" + header + "\""},
        {cut, "_PrecompiledRAtomManag::_LoadDecodeData: RAtom state data of "},
        {missing, "the file does not open"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        // The order of the redirections matters: stderr is first sent to the captured stdout, and
        // only then is stdout discarded. Swapped, both would be lost.
        const ke::test::CommandResult result = ke::test::RunCommand(
            fmt::format("ASAN_OPTIONS=detect_leaks=1 {} read {} 2>&1 >/dev/null", KE_KEVVTOOL_PATH, ShellQuote(c.file)));
        EXPECT_EQ(result.status, 1);
        // Only the start is compared, which leaves room for details after the reason.
        EXPECT_THAT(result.output, ::testing::StartsWith("kevvtool: cannot read " + c.file + ": " + c.reason));
        // Exactly one newline means one line of error text; a leak report would add more.
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    }
}

// A write that fails names its reason in one line on stderr, leaves no file
// and frees its streams: a folder that does not exist, and a file-size limit
// (its signal ignored) that fails the first block of states.
TEST(KevvtoolTest, FailedWritesNameTheirReasonAndLeaveNoFile)
{
    ke::test::TempDir dir;
    // The folder "none" is never created, so opening the file for writing must fail.
    const std::string missing = (dir / "none" / "out.kevv").string();
    const std::string limited = (dir / "limited.kevv").string();
    const struct
    {
        const std::string& file;
        // Shell text pasted directly before the command, so it must end with its own separator;
        // empty means no limit. Ignoring XFSZ, which the tool inherits, turns a write past the
        // limit into an ordinary error instead of a fatal signal.
        std::string limit;
        std::string reason;
    } cases[] = {
        {missing, "", "the file does not open"},
        {limited, "trap '' XFSZ; ulimit -f 8; ",
         "_PrecompiledRAtomManag::_WriteFileRAtomStatesBlock: Failed to write 16 RAtom states to file \"" + limited +
             "\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const ke::test::CommandResult result = ke::test::RunCommand(
            fmt::format("{}ASAN_OPTIONS=detect_leaks=1 {} write {} --placement 2 --enc raw --timelines 40 --states 300 "
                        "2>&1 >/dev/null",
                        c.limit, KE_KEVVTOOL_PATH, ShellQuote(c.file)));
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.output, ::testing::StartsWith("kevvtool: cannot write " + c.file + ": " + c.reason));
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
        // This matters most for the limited case, where the file was opened and partly written
        // before the failure.
        EXPECT_FALSE(std::filesystem::exists(c.file));
    }
}

TEST(KevvtoolTest, BadArgumentsGiveTheUsage)
{
    // Each entry breaks one rule: no command, a placement outside 1 to 3, an encoding other than
    // raw, lzma or zstd, and a read without a file. The failed run is recognised by the FAILED
    // that Kevvtool returns.
    for (const char* arguments : {"", "write x.kevv --placement 4 --enc raw", "write x.kevv --placement 1 --enc gzip",
                                  "read"})
        EXPECT_THAT(Kevvtool(arguments), HasSubstr("FAILED")) << arguments;
}

} // namespace

// A terrain covers its size with levels of nodes from size / 32 up to the
// root, one node per column and level.
TEST(KevvtoolTest, MakeTerrainRecordsEveryLevel)
{
    // This test stands outside the unnamed namespace, but the helpers and using-declarations in it
    // remain visible to the rest of the file.
    ke::test::TempDir dir;
    const struct
    {
        const char* options;
        // The upper corner of the bounding box as printed. A flat height of 10 gives 16, the next
        // multiple of the smallest node size, 512 / 32 = 16.
        const char* box;
    } cases[] = {
        {"--size 512", "..(512.000000,96.000000,512.000000)"},
        {"--size 512 --flat 10 --tsegm dxt1", "..(512.000000,16.000000,512.000000)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.options);
        const std::string file = (dir / "T.kevv").string();
        // Levels 4 to 9 are node sizes 2^4 = 16 to 2^9 = 512. The smallest level has 32 * 32 =
        // 1,024 nodes and each level above a quarter of that: 1,024 + 256 + 64 + 16 + 4 + 1 =
        // 1,365.
        EXPECT_THAT(Kevvtool("make-terrain " + ShellQuote(file) + " " + c.options),
                    HasSubstr("Terrain: 1,365 RAtoms over mSDP 4..9\n"));
        // The reader checks the synthetic stream of `write`; a terrain's
        // states differ from it, but its header and index read.
        const std::string read =
            ke::test::RunCommand(fmt::format("{} read {} 2>&1", KE_KEVVTOOL_PATH, ShellQuote(file))).output;
        EXPECT_THAT(read, HasSubstr("  mSDP range:   (4,9)\n"));
        EXPECT_THAT(read, HasSubstr("  corrupt RATLs:0\n"));
        EXPECT_THAT(read, HasSubstr(c.box));
    }
    // A size of 5 must be refused with status 2, unlike the 1 that failed reads and writes give.
    EXPECT_EQ(ke::test::RunCommand(fmt::format("{} make-terrain {} --size 5 2>/dev/null", KE_KEVVTOOL_PATH,
                                               ShellQuote((dir / "x.kevv").string())))
                  .status,
              2);
}
