// Drives kevvrender as a separate process on terrains that kevvtool makes.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "Support/TextSearch.h"

#include "Support/EglEtc2.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <squish.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using ke::test::ShellQuote;

// Runs the kevvrender program through shell commands and judges it from outside, by exit status,
// printed text, pictures and dumped bytes. Google Test builds a new fixture for each test, so the
// 512 terrain is made afresh in that test's own directory before the body runs. Scan and Draw hand
// back the merged output, which Frames and NodeCount turn into numbers that the tests compare
// between runs. Picture leaves a PNG under a chosen name, and Differing later finds two such files
// by their names, so both pictures must be made first. ReadTSegmDump parses a binary dump whose
// texels the last test decodes with other libraries.
class KevvrenderTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test goes on with a terrain
    // that kevvtool failed to make. The tool's own output is thrown away; only the status counts.
    void SetUp() override
    {
        m_terrain = (m_dir / "T.kevv").string();
        ASSERT_EQ(ke::test::RunCommand(fmt::format("{} make-terrain {} --size 512 >/dev/null 2>&1", KE_KEVVTOOL_PATH,
                                                   ShellQuote(m_terrain)))
                      .status,
                  0);
    }
    // The arguments go into the command unquoted so that the shell splits them into separate
    // options; only the path is quoted. Stderr is merged into the output, so tests can match notes
    // and warnings as well as reports. The status is left to the caller, since some tests expect a
    // failure.
    ke::test::CommandResult Scan(const std::string& arguments) const
    {
        return ke::test::RunCommand(fmt::format("ASAN_OPTIONS=detect_leaks=1 {} scan --stream {} {} 2>&1",
                                                KE_KEVVRENDER_PATH, ShellQuote(m_terrain), arguments));
    }
    // Works as Scan does but runs the draw command. No virtual X server is started here; tests
    // that open a GL or Vulkan device wrap the command with CommandUnderXvfb instead.
    ke::test::CommandResult Draw(const std::string& arguments) const
    {
        return ke::test::RunCommand(fmt::format("ASAN_OPTIONS=detect_leaks=1 {} draw --stream {} {} 2>&1",
                                                KE_KEVVRENDER_PATH, ShellQuote(m_terrain), arguments));
    }
    struct Frame
    {
        // The number before the slash after "stream" in the frame's line; it falls to 0 once a
        // still camera has settled.
        int streamRequested;
        // Read from the numbers after "BindMaterial", "gelms" and "RAs" on the same line.
        long binds, gelms, ras;
    };
    // Gives one entry for each matching line, in output order, so the index equals the frame's
    // place in the run and back() is the last frame. Lines of other shapes are skipped.
    static std::vector<Frame> Frames(const std::string& output)
    {
        std::vector<Frame> frames;
        for (const std::string& line : ke::test::Lines(output))
        {
            // The $ ties the match to the end of the line: a frame line with anything added after
            // the RAs number no longer matches and drops out of the result, which the frame count
            // in DrawSettlesForAStillCamera would show.
            const std::vector<std::string> m =
                ke::test::Search(line, "Frame [0-9]+: load db [0-9]+/[0-9]+ stream ([0-9]+)/[0-9]+ limits "
                                       "[0-9]+/[0-9]+ draw BindMaterial ([0-9]+) DrawRange [0-9]+ gelms ([0-9]+) "
                                       "RAs ([0-9]+)$");
            // The captured groups must stand in the order of Frame's fields, because the braces
            // fill them by position.
            if (!m.empty())
                frames.push_back({std::stoi(m[1]), std::stol(m[2]), std::stol(m[3]), std::stol(m[4])});
        }
        return frames;
    }
    // Reads the count after "nodeC:", which is printed with commas between thousands: "1,234"
    // becomes the digits 1234 before std::stoi, which would otherwise stop at the comma and give
    // 1.
    static int NodeCount(const std::string& output)
    {
        const std::vector<std::string> m = ke::test::Search(output, "  nodeC: +([0-9,]+)\n");
        // A missing line gives -1, which no real count can be, so the lower bounds in
        // NodesGrowNearTheCamera fail on it.
        if (m.empty())
            return -1;
        std::string digits;
        for (char c : m[1])
            if (c != ',')
                digits += c;
        return std::stoi(digits);
    }

    // The picture of the last frame on the device (under a virtual X
    // server; Vulkan on lavapipe with its validation layer, which must stay
    // silent) as RGBA bytes, top row first; empty when it is not drawn.
    std::vector<uint8_t> Picture(const std::string& stream, const std::string& device, const std::string& arguments,
                                 const std::string& name) const
    {
        // Vulkan changes two things below: the leak check is turned off and the debug level rises
        // from 1 to 2.
        const bool vulkan = device == "Vulkan";
        // The PNG stays in the directory after the call, since Differing looks it up by the same
        // name. Using a name again replaces the earlier picture.
        const std::string png = (m_dir / (name + ".png")).string();
        // The variables stand before the xvfb wrapper, so kevvrender inherits them through it.
        // VK_ICD_FILENAMES limits the Vulkan loader to lavapipe, so the result doesn't hang on the
        // machine's graphics hardware.
        const ke::test::CommandResult result = ke::test::RunCommand(
            fmt::format("ASAN_OPTIONS=detect_leaks={} VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json ",
                        vulkan ? 0 : 1) +
            ke::test::CommandUnderXvfb(fmt::format("{} draw --stream {} --render-device {} --render-device-dbglvl {} "
                                                   "{} --out {} 2>&1",
                                                   KE_KEVVRENDER_PATH, ShellQuote(stream), device, vulkan ? 2 : 1,
                                                   arguments, ShellQuote(png))));
        // EXPECT rather than ASSERT, because Google Test's fatal checks can only stand in a
        // function that returns void. The status is tested once more below to leave early with an
        // empty picture.
        EXPECT_EQ(result.status, 0) << device << " " << arguments << "\n" << result.output;
        EXPECT_THAT(result.output, Not(ContainsRegex("validation layer: \\[(WARNING|ERROR)\\]"))) << device;
        // ImageMagick's RGBA: output has no header, just four bytes a pixel, so a byte's offset is
        // (y * width + x) * 4 plus its channel.
        const std::string raw = (m_dir / (name + ".rgba")).string();
        if (result.status != 0 ||
            !ke::test::RunTool(fmt::format("convert {} -depth 8 RGBA:{}", ShellQuote(png), ShellQuote(raw))))
            return {};
        // The two iterators select the vector's range constructor, which copies the file byte for
        // byte; the binary mode keeps the stream from translating line ends.
        std::ifstream in(raw, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Pixels of two pictures that differ by more than 2 % (ImageMagick's count).
    long Differing(const std::string& a, const std::string& b) const
    {
        // compare prints its metric on stderr, hence 2>&1, and exits with 1 when the pictures
        // differ, hence the closing "true": a difference is a result here, not a failed tool. The
        // null: output discards the difference image.
        const std::optional<std::string> count =
            ke::test::RunTool(fmt::format("compare -metric AE -fuzz 2% {} {} null: 2>&1; true",
                                          ShellQuote((m_dir / (a + ".png")).string()),
                                          ShellQuote((m_dir / (b + ".png")).string())));
        // strtol leaves end at the start of the text when it finds no number, as with an error
        // message about a missing file. That case and a failed tool give -1, so a failure can't
        // pass as 0 differing pixels.
        char* end = nullptr;
        const long n = count ? std::strtol(count->c_str(), &end, 10) : -1;
        return count && end != count->c_str() ? n : -1;
    }
    // Makes a second terrain beside the fixture's own, level at a height of 10 m, so distances and
    // colours can be worked out by hand. A failed command is recorded as a test failure and the
    // path is returned all the same.
    std::string MakeFlatTerrain() const
    {
        const std::string flat = (m_dir / "flat.kevv").string();
        EXPECT_EQ(ke::test::RunCommand(fmt::format("{} make-terrain {} --size 512 --flat 10 >/dev/null 2>&1",
                                                   KE_KEVVTOOL_PATH, ShellQuote(flat)))
                      .status,
                  0);
        return flat;
    }
    // Missing tools make the test fail instead of being skipped, so a machine without them can't
    // report the picture tests as passed.
    static void RequirePictureTools()
    {
        if (!ke::test::HaveTool("xvfb-run") || !ke::test::HaveTool("convert") || !ke::test::HaveTool("compare"))
            FAIL() << "xvfb-run, convert or compare is missing (packages xvfb, imagemagick)";
    }

    ke::test::TempDir m_dir;
    // Path of the 512 terrain, set by SetUp.
    std::string m_terrain;
};

// One TSegm of a --dump-tsegms file: the stream's bytes and those read back.
struct DumpedTSegm
{
    // Size in texels, then the format codes: the last test expects 0 for the source and 1 (dxt1)
    // or 3 (etc2) for the target.
    uint32_t w, h, sourceFormat, targetFormat;
    // The source holds four bytes a texel; what was read back is block-compressed and holds half a
    // byte a texel in the formats tested here.
    std::vector<uint8_t> source, back;
};
// A record is w, h, the source format, a length and that many source bytes, the target format,
// then a length and the bytes read back. A 4 x 4 dxt1 record thus takes 12 + 4 + 64 + 4 + 4 + 8 =
// 96 bytes. A file that can't be opened gives no records, which the caller's lower bound on their
// number catches.
std::vector<DumpedTSegm> ReadTSegmDump(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<DumpedTSegm> records;
    // The read position, shared by both lambdas; it moves only past what was read in full.
    size_t at = 0;
    // Takes four bytes in the machine's own byte order. With fewer than four left it returns false
    // and leaves the position alone.
    const auto word = [&](uint32_t& out) {
        if (at + 4 > bytes.size())
            return false;
        std::memcpy(&out, &bytes[at], 4);
        at += 4;
        return true;
    };
    // Reads a length and then that many bytes. The length is checked against the file's size
    // before the copy, so a cut file ends the parse instead of reading past the buffer.
    const auto block = [&](std::vector<uint8_t>& out) {
        uint32_t n = 0;
        if (!word(n) || at + n > bytes.size())
            return false;
        out.assign(bytes.begin() + long(at), bytes.begin() + long(at + n));
        at += n;
        return true;
    };
    // One record is reused for the whole file; the loop fills each field before push_back copies
    // it. The && chain keeps the reads in file order and stops at the first one that fails.
    DumpedTSegm r;
    while (word(r.w) && word(r.h) && word(r.sourceFormat) && block(r.source) && word(r.targetFormat) && block(r.back))
        records.push_back(r);
    // At a regular end the read of the next w fails with the position exactly at the file's size;
    // one to three stray bytes would leave it short of that.
    EXPECT_EQ(at, bytes.size()) << "a record is cut short";
    return records;
}

TEST_F(KevvrenderTest, ScanSetsUpAsTheVoxelSceneAndReports)
{
    // The camera is given as x, height, z and two angles, the last being the pitch: -20 looks
    // slightly down, -90 straight down.
    const ke::test::CommandResult result = Scan("--frames 120 --camera 256,40,256,0,-20");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("Note: _KEVVRenderer: Final entity root node size mSDP range hint is 5..10\n"));
    EXPECT_THAT(result.output, HasSubstr("CalculateOptimalVVEntityRootNodeSdp: Optimal entity root node calculated "
                                         "based on AABB as follows:\n    in: geomSize=4194304 RAST-mSDP-range=4..9"));
    // Statistics at frames 60 and 120, then the totals and the list sizes.
    const std::string alloc = "Nodes alloc/alloc_fail=";
    // The second search starts at the end of the first statistics line, so it has to find another
    // line. If the first is missing, npos runs through the later searches and the check below
    // fails as well.
    const size_t firstStats = result.output.find(alloc);
    const size_t secondStats = result.output.find(alloc, result.output.find('\n', firstStats));
    // Also asks for a line end after the second statistics, so a report that breaks off in that
    // line doesn't count.
    EXPECT_EQ(secondStats != std::string::npos && result.output.find('\n', secondStats) != std::string::npos, true);
    EXPECT_THAT(result.output, HasSubstr("Node stats - totals:\n"));
    EXPECT_THAT(result.output, HasSubstr("Usage lists: 0:1 "));
    EXPECT_THAT(result.output, HasSubstr("Camera 0 nodes: "));
    EXPECT_THAT(result.output, Not(HasSubstr("discrepancy between node_man.GetNodeCameraRecord")));
}

TEST_F(KevvrenderTest, NodesGrowNearTheCamera)
{
    // The two runs differ in height and pitch: one camera at 20 m, the other at 20,000 m looking
    // straight down.
    const int nearCount = NodeCount(Scan("--frames 20 --camera 256,20,256,0,-30").output);
    const int farCount = NodeCount(Scan("--frames 20 --camera 256,20000,256,0,-90").output);
    // The 512 root nodes stay; near the ground hundreds more come.
    EXPECT_GT(nearCount, 800);
    // With the far count at its least allowed value of 512, the near one must be above 812.
    EXPECT_LT(farCount + 300, nearCount);
    EXPECT_GE(farCount, 512);
}

TEST_F(KevvrenderTest, ServerCamerasEachHoldTheirNodes)
{
    // With --server the three cameras take slots 1 to 3 and slot 0 stays out of the report,
    // whereas a scan without it lists slot 0, as the first test checks.
    const ke::test::CommandResult result = Scan("--frames 30 --camera 100,30,100,45,-20 --move 2,0,1 --cameras 3 --server");
    ASSERT_EQ(result.status, 0) << result.output;
    for (const char* slot : {"Camera 1 nodes: ", "Camera 2 nodes: ", "Camera 3 nodes: "})
        EXPECT_THAT(result.output, HasSubstr(slot));
    EXPECT_THAT(result.output, Not(HasSubstr("Camera 0 nodes: ")));
    EXPECT_THAT(result.output, Not(HasSubstr("discrepancy between node_man.GetNodeCameraRecord")));
}

TEST_F(KevvrenderTest, BadArgumentsAndMissingStreams)
{
    // In turn: no camera at all, a camera with three numbers instead of five, a frame count that
    // isn't a number, and 64 server cameras. Status 2 stands for refused arguments.
    for (const char* arguments : {"--frames 10", "--frames 10 --camera 1,2,3", "--frames x --camera 1,2,3,4,5",
                                  "--frames 1 --camera 1,2,3,4,5 --cameras 64 --server"})
        EXPECT_EQ(Scan(arguments).status, 2) << arguments;
    // The order of the redirections matters: stderr goes to the captured output first and only
    // then is stdout discarded, so StartsWith sees the error message alone. The arguments are
    // valid here, which is why the status is 1 and not 2.
    const ke::test::CommandResult missing = ke::test::RunCommand(fmt::format(
        "{} scan --stream {} --frames 1 --camera 0,0,0,0,0 2>&1 >/dev/null", KE_KEVVRENDER_PATH,
        ShellQuote((m_dir / "none.kevv").string())));
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.output, ::testing::StartsWith("kevvrender: cannot read "));
}
TEST_F(KevvrenderTest, DrawSettlesForAStillCamera)
{
    // The Null device needs no display, so the streaming is watched without a window.
    const ke::test::CommandResult result = Draw("--frames 120 --camera 256,40,256,0,-20 --render-device Null");
    ASSERT_EQ(result.status, 0) << result.output;
    const std::vector<Frame> frames = Frames(result.output);
    // Must stop the test on a mismatch, since the loops below treat the index as the frame number
    // and back() as frame 119.
    ASSERT_EQ(frames.size(), 120u) << result.output;
    // The first frame has nothing scanned yet; then requests fall to 0.
    size_t settled = 1;
    // Ends up one past the last frame that still requested something: if that is frame 11, settled
    // is 12 and frames 12 to 119 must all be steady. Starting at 1 leaves frame 0 out even when no
    // frame requests anything.
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i].streamRequested > 0)
            settled = i + 1;
    // Leaves at least 61 frames for the comparison below; without a limit a run that settles at
    // the very end would have nothing to compare.
    ASSERT_LT(settled, 60u) << result.output;
    for (size_t i = settled; i < frames.size(); ++i)
    {
        EXPECT_EQ(frames[i].streamRequested, 0) << i;
        EXPECT_EQ(frames[i].ras, frames.back().ras) << i;
        EXPECT_EQ(frames[i].gelms, frames.back().gelms) << i;
    }
    // Equal counts alone would also hold for a run that never draws.
    EXPECT_GT(frames.back().ras, 0);
    EXPECT_THAT(result.output, HasSubstr("Rend passes ENABLED: Col=1@0 Sh=0@-1 Tot=1\n"));
    EXPECT_THAT(result.output, ContainsRegex("TSegm slots [0-9]+/4096 gchunks [0-9]+/4096\n"));
    EXPECT_THAT(result.output, HasSubstr("Node stats - totals:\n"));
}

TEST_F(KevvrenderTest, DrawOptionsKeepTheGelms)
{
    const std::string still = "--frames 60 --camera 256,40,256,0,-20";
    // The last of 60 frames stands for the settled state. The other runs use the same camera and
    // frame count, so only the added option can shift the numbers.
    const Frame base = Frames(Draw(still).output).back();
    // Sibling grouping binds once per group; the legacy path once per material and buffer.
    const Frame grouped = Frames(Draw(still + " --grouping 1").output).back();
    EXPECT_LT(grouped.binds, base.binds);
    // Sibling encoding splits each of the terrain's faces (bit 62 set) in two.
    EXPECT_EQ(grouped.gelms, 2 * base.gelms);
    // The ranges stay equal although the gelms double: grouping changes how faces are bound and
    // encoded, not which ranges are drawn.
    EXPECT_EQ(grouped.ras, base.ras);
    // Grouping 2 adds the parent's neighbour along x: groups twice as wide,
    // fewer bindings still, and each face split over four siblings.
    const Frame wide = Frames(Draw(still + " --grouping 2").output).back();
    EXPECT_LT(wide.binds, grouped.binds);
    EXPECT_EQ(wide.gelms, 4 * base.gelms);
    EXPECT_EQ(wide.ras, base.ras);
    const Frame legacy = Frames(Draw(still + " --passes 0").output).back();
    EXPECT_EQ(legacy.gelms, base.gelms);
    EXPECT_EQ(legacy.ras, base.ras);
    // The loader transcodes the stream's RGBA TSegms to every target format.
    for (const char* format : {"dxt1", "pbr0", "etc2"})
    {
        // Compares only the counts, which must not depend on the texture format; the texels
        // themselves are checked by the tests that read pictures and dumps.
        const Frame transcoded = Frames(Draw(still + " --target-format " + format).output).back();
        EXPECT_EQ(transcoded.gelms, base.gelms) << format;
        EXPECT_EQ(transcoded.ras, base.ras) << format;
    }
    // Two shadow passes and the colour pass make Tot=3, and the number after the colour's @ goes
    // from 0 without shadow maps to 2.
    const ke::test::CommandResult shadows = Draw(still + " --shadow-maps 2");
    EXPECT_THAT(shadows.output, HasSubstr("Rend passes ENABLED: Col=1@2 Sh=2@0 Tot=3\n"));
    // Each value is added to arguments that are accepted on their own, so the refusal comes from
    // the added option.
    for (const char* bad : {"--grouping 3", "--passes 2", "--render-device Metal", "--tsegms 0", "--frames x",
                            "--target-format bc7"})
        EXPECT_EQ(Draw(still + " " + bad).status, 2) << bad;
}

TEST_F(KevvrenderTest, DrawKeepsSmallVideoMemoryWithinItsBudget)
{
    // 4 m/s at 60 frames a second.
    const ke::test::CommandResult result =
        Draw("--frames 300 --camera 100,40,100,0,-20 --move 0.0667,0,0.0 --tsegms 64 --gchunks 96");
    // Over 300 frames the camera moves 300 * 0.0667, about 20 m along x, so new nodes keep asking
    // for room in a memory too small for them.
    ASSERT_EQ(result.status, 0) << result.output;
    // The limits 64 and 96 are spelled out in the pattern, so the match also shows that the two
    // options reached the renderer.
    const std::vector<std::string> match =
        ke::test::Search(result.output, "TSegm slots ([0-9]+)/64 gchunks ([0-9]+)/96\n");
    ASSERT_FALSE(match.empty()) << result.output;
    EXPECT_LE(std::stoi(match[1]), 64);
    EXPECT_LE(std::stoi(match[2]), 96);
    const std::string warning = "Warning: _KEVVRenderer::_AllocVRAMResource: Failed to allocate VRAM resources (no "
                                "nodes have relatively low priority?).\n";
    // The warning must come, but once for the whole run: the second search starts behind the first
    // hit and has to find nothing.
    const size_t firstWarning = result.output.find(warning);
    EXPECT_NE(firstWarning, std::string::npos);
    EXPECT_EQ(result.output.find(warning, firstWarning + warning.size()), std::string::npos) << "one warning";
    // Running short of memory must not stop the drawing.
    EXPECT_GT(Frames(result.output).back().ras, 0);
}

TEST_F(KevvrenderTest, DrawOnGLAndVulkanPutsEveryTSegmIntoItsSlot)
{
    if (!ke::test::HaveTool("xvfb-run"))
        FAIL() << "xvfb-run is missing (package xvfb)";
    // Vulkan on lavapipe with its validation layer, which must stay silent;
    // its driver's own allocations outlive the process's leak check.
    for (const char* device : {"GL", "Vulkan"})
    {
        const bool vulkan = std::string(device) == "Vulkan";
        // The same surroundings as in Picture, but without a PNG: this test reads the program's
        // own report on the texels.
        const ke::test::CommandResult result = ke::test::RunCommand(
            fmt::format("ASAN_OPTIONS=detect_leaks={} VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json ",
                        vulkan ? 0 : 1) +
            ke::test::CommandUnderXvfb(fmt::format("{} draw --stream {} --frames 40 --camera 256,40,256,0,-20 "
                                                   "--render-device {} --render-device-dbglvl {} 2>&1",
                                                   KE_KEVVRENDER_PATH, ShellQuote(m_terrain), device,
                                                   vulkan ? 2 : 1)));
        ASSERT_EQ(result.status, 0) << device << "\n" << result.output;
        const std::vector<std::string> match =
            ke::test::Search(result.output, "TSegm check: ([0-9]+) of ([0-9]+) equal the stream's texels\n");
        ASSERT_FALSE(match.empty()) << device << "\n" << result.output;
        // Keeps a report of "0 of 0" from passing the equality below.
        EXPECT_GT(std::stoi(match[2]), 100) << device;
        EXPECT_EQ(match[1], match[2]) << device;
        EXPECT_THAT(result.output, Not(ContainsRegex("validation layer: \\[(WARNING|ERROR)\\]"))) << device;
        // The voxel effect reads colours: a device takes no PBR0 target.
        EXPECT_EQ(Draw(fmt::format("--frames 1 --camera 0,0,0,0,0 --render-device {} --target-format pbr0", device))
                      .status,
                  2)
            << device;
    }
}

TEST_F(KevvrenderTest, DrawServesClientsInfosBeforeNodeData)
{
    const ke::test::CommandResult result = Draw("--frames 30 --camera 256,40,256,0,-20 --server-clients 2");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("((cl#1 -> "));
    EXPECT_THAT(result.output, HasSubstr("((cl#2 -> "));
    EXPECT_THAT(result.output, HasSubstr("DB RAs: "));
    // The space at the end closes the last number, so a list going on with 52 in place of 5
    // wouldn't match.
    for (const char* client : {"Client 1 actions: 1 3 5 ", "Client 2 actions: 1 3 5 "})
        EXPECT_THAT(result.output, HasSubstr(client));
    const std::vector<std::string> match = ke::test::Search(result.output, "first node data at ([0-9]+)\n");
    ASSERT_FALSE(match.empty());
    EXPECT_GT(std::stoi(match[1]), 2);
}

TEST_F(KevvrenderTest, QueriesMeetTheFlatTerrainOnceItsDataIsLoaded)
{
    // The command is run here rather than through MakeFlatTerrain, so ASSERT can end the test
    // before any query on a missing file.
    const std::string flat = (m_dir / "flat.kevv").string();
    ASSERT_EQ(ke::test::RunCommand(fmt::format("{} make-terrain {} --size 512 --flat 10 >/dev/null 2>&1",
                                               KE_KEVVTOOL_PATH, ShellQuote(flat)))
                  .status,
              0);
    struct Case
    {
        const char* arguments;
        // Only the start of the text after "Collision detection: "; what follows on the line is
        // not compared.
        const char* line;
        // The printed query code, not the exit status, which is 0 in each case. In these cases 1
        // goes with a query whose data wasn't loaded, 0 with a loaded miss and 3 with a hit.
        int code;
    };
    // A ray is origin, direction and length; a capsule is two end points and a radius. Straight
    // down from 30 to 10 gives 20 m. The slanted direction has length sqrt(0.01 + 1 + 0.0025) =
    // 1.00623, so 20 m of height make 20.125 m of path. The capsule's axis lies 0.2 m above the
    // plane with a radius of 0.5, hence -0.3.
    const Case cases[] = {
        {"--ray 100,30,100,0,-1,0,100", "result=None  dist=N/A", 1},
        {"--ray 100,30,100,0,-1,0,100 --load", "result=Collision  dist=20.000m  entityId=0  voxelMSDP=-2", 3},
        // Normalised: 20 m down along a slant of 0.1 and 0.05.
        {"--ray 100.3,30,200.7,0.1,-1,0.05,100 --load", "result=Collision  dist=20.125m", 3},
        {"--ray 100,30,100,0,1,0,100 --load", "result=None  dist=N/A", 0},
        {"--capsule 100,10.2,100,110,10.2,100,0.5 --load", "result=Collision  dist=-0.300m", 3},
    };
    for (const Case& c : cases)
    {
        const ke::test::CommandResult result = ke::test::RunCommand(fmt::format(
            "ASAN_OPTIONS=detect_leaks=1 {} query --stream {} {} 2>&1", KE_KEVVRENDER_PATH, ShellQuote(flat),
            c.arguments));
        ASSERT_EQ(result.status, 0) << c.arguments << "\n" << result.output;
        EXPECT_THAT(result.output, HasSubstr(std::string("Collision detection: ") + c.line)) << c.arguments;
        EXPECT_THAT(result.output, HasSubstr(fmt::format("Query code: {}\n", c.code))) << c.arguments;
        EXPECT_THAT(result.output, Not(HasSubstr("not serialized"))) << c.arguments;
    }
    // A 20 x 20 grid from 30 m onto the plane at 10 m, within a voxel (0.25 m) of 20 m.
    const ke::test::CommandResult grid = ke::test::RunCommand(
        fmt::format("ASAN_OPTIONS=detect_leaks=1 {} query --stream {} --ray 90,30,90,0,-1,0,100 --grid 20 --load 2>&1",
                    KE_KEVVRENDER_PATH, ShellQuote(flat)));
    ASSERT_EQ(grid.status, 0) << grid.output;
    // Fixing both numbers at 400 means that a single miss already breaks the match; the groups
    // hold the two ends of the distance range.
    const std::vector<std::string> m =
        ke::test::Search(grid.output, "Grid: 400 rays, 400 hits, distances ([0-9.]+)\\.\\.([0-9.]+) m\n");
    ASSERT_FALSE(m.empty())
        << grid.output;
    EXPECT_NEAR(std::stod(m[1]), 20.0, 0.25);
    EXPECT_NEAR(std::stod(m[2]), 20.0, 0.25);
    // A ray of three numbers instead of seven is refused as a bad argument.
    EXPECT_EQ(ke::test::RunCommand(fmt::format("{} query --stream {} --ray 1,2,3 2>&1", KE_KEVVRENDER_PATH,
                                               ShellQuote(flat)))
                  .status,
              2);
}
TEST_F(KevvrenderTest, LoopbackClientsHoldTheMarksTheServerSentThem)
{
    const std::string dump = (m_dir / "wire.bin").string();
    // The second client joins at frame 60, so it has to catch up on marks the first already holds.
    // The box invalidation makes the server take marks back, which shows in the forgets counted
    // below.
    const ke::test::CommandResult result = ke::test::RunCommand(fmt::format(
        "ASAN_OPTIONS=detect_leaks=1 {} loopback --stream {} --frames 120 --clients 2 --join-late 60 "
        "--invalidate-box 100,0,200,110,100,210 --dump {} 2>&1",
        KE_KEVVRENDER_PATH, ShellQuote(m_terrain), ShellQuote(dump)));
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string& out = result.output;
    const std::string created = "_KEVVRenderer::CreateReceivedEntity:\n";
    const size_t firstCreated = out.find(created);
    // The message must come twice in a run with two clients. The && skips the second search when
    // the first found nothing, so npos is never added to.
    EXPECT_EQ(firstCreated != std::string::npos &&
                  out.find(created, firstCreated + created.size()) != std::string::npos,
              true);
    EXPECT_THAT(out, HasSubstr("ReviewClientsMarksSyncing: Syncing marks to client #2 (GID=1001) from older client "
                               "#1 (GID=1000)\n"));
    // The leading [1-9] rules out a sync that carries 0 marks.
    EXPECT_THAT(out, ContainsRegex("ReviewClientsMarksSyncing: Updating 1 new client\\(s\\) with "
                                   "\\(total\\) [1-9][0-9,]* marks"));
    EXPECT_THAT(out, HasSubstr("Frm 60 Entity #0 node hierarchy stats after invalidate:\n"));
    EXPECT_THAT(out, Not(HasSubstr("doesn't map to any Client-side one")));
    for (const char* client : {"1", "2"})
    {
        // Groups 1 and 2 are the server's picture of the client, 3 and 4 the client's own counts
        // in the same order, and 5 the forgets.
        const std::vector<std::string> m =
            ke::test::Search(out, std::string("Client ") + client +
                                      ": server mirror EMPTY=([0-9]+) NOSURF=([0-9]+), client "
                                      "EMPTY=([0-9]+) NOSURF=([0-9]+), forgets ([0-9]+)\n");
        ASSERT_FALSE(m.empty()) << out;
        EXPECT_EQ(m[1], m[3]) << client;
        EXPECT_EQ(m[2], m[4]) << client;
        // Two empty sides would agree as well, so there must be EMPTY marks. NOSURF has no such
        // bound, as it may be 0.
        EXPECT_GT(std::stoi(m[1]), 0) << client;
        EXPECT_GT(std::stoi(m[5]), 0) << client;
    }
    // A new client in a left client's slot gets the source, the entity and the marks anew.
    const ke::test::CommandResult rejoin = ke::test::RunCommand(
        fmt::format("ASAN_OPTIONS=detect_leaks=1 {} loopback --stream {} --frames 120 --clients 2 --rejoin 80 2>&1",
                    KE_KEVVRENDER_PATH, ShellQuote(m_terrain)));
    ASSERT_EQ(rejoin.status, 0) << rejoin.output;
    EXPECT_THAT(rejoin.output, HasSubstr("Warn: f80: _KEVVRenderer::CreateReceivedEntity: Entity (s: 0 c:0)"));
    // The newcomer in slot 1 now copies from slot 2, the reverse of the first run: which client is
    // older doesn't follow from the slot number.
    EXPECT_THAT(rejoin.output, HasSubstr("Syncing marks to client #1 (GID=2000) from older client #2 (GID=1001)\n"));
    // This run invalidates nothing; the pattern demands NOSURF=0 on the server's side and captures
    // the two EMPTY counts.
    const std::vector<std::string> counts =
        ke::test::Search(rejoin.output, "Client 1: server mirror EMPTY=([0-9]+) NOSURF=0, client EMPTY=([0-9]+)");
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts[1], counts[2]);

    // An independent reader of the wire bytes finds the server's entity info.
    const std::vector<std::string> entity = ke::test::Search(
        out, "Server entity #([0-9]+): source #([0-9]+), root node SDP ([0-9]+), levels (-?[0-9]+)\\.\\.(-?[0-9]+)\n");
    ASSERT_FALSE(entity.empty());
    // Reads records of 89 bytes, little-endian and unpadded: the slot at 0, the kind at 1, the
    // payload from 9, with source and entity 56 bytes into it. The bound len - 88 admits only
    // whole records: 178 bytes give starts 0 and 89, 177 only 0. The set merges repeats. As the
    // script shares no code with kevvrender, a change of the wire layout must be made here too.
    const char* reader = R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
seen = set()
for at in range(0, len(data) - 88, 89):
    slot, kind = data[at], struct.unpack_from('<i', data, at + 1)[0]
    if kind == 3:
        flags, bias, root, detail, tint, lo, hi = struct.unpack_from('<BBBbIbb', data, at + 9)
        source, entity = struct.unpack_from('<ii', data, at + 9 + 56)
        seen.add('entity %d source %d root %d levels %d..%d slot %d' % (entity, source, root, lo, hi, slot))
print('\n'.join(sorted(seen)))
)";
    const std::string script = (m_dir / "reader.py").string();
    std::FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(reader, f);
    // Closing writes out the buffered text; Python must not start before that.
    std::fclose(f);
    const ke::test::CommandResult decoded =
        ke::test::RunCommand(fmt::format("python3 {} {}", ShellQuote(script), ShellQuote(dump)));
    ASSERT_EQ(decoded.status, 0) << decoded.output;
    // Both slots must have been sent the entity. The newline in the pattern closes the slot
    // number, so slot 1 isn't found in a line about slot 10; print supplies it for the last line
    // too.
    for (const char* slot : {"1", "2"})
        EXPECT_THAT(decoded.output, HasSubstr(fmt::format("entity {} source {} root {} levels {}..{} slot {}\n",
                                                          entity[1], entity[2], entity[3], entity[4], entity[5],
                                                          slot)));
}

// The flat plane at 10 m seen from 60 m straight down, the camera 30 m from
// the terrain's edge at x = 0: the picture's left 40 columns (x below 0)
// show the clear colour, the rest the plane's TSegm colour, exactly in rgba
// and within BC1's error (half a 5-bit step) in dxt1. The Null device
// neither clears nor draws: its picture stays zero.
TEST_F(KevvrenderTest, DrawPicturesTheFlatPlaneInItsTSegmColour)
{
    RequirePictureTools();
    const std::string flat = MakeFlatTerrain();
    // kevvtool's colour of a height h under a top of size * 3 / 16 + h.
    const double t = 10.0 / (512.0 * 3 / 16 + 10);
    // The casts cut off the fraction: 60.28, 168.96 and 78.40 become 60, 168 and 78. Rounding
    // would give 169 for green and fail the exact rgba cases.
    const int plane[3] = {int(40 + 215 * t), int(160 + 95 * t), int(60 + 195 * t)};
    // The clear colour 0.2, 0.4, 0.6 in bytes.
    const int clear[3] = {51, 102, 153};
    const int nothing[3] = {0, 0, 0};
    struct Case
    {
        const char* device;
        const char* format;
        // Largest difference allowed in one channel on the plane. A 5-bit step is 255 / 31 = 8.2,
        // half of it about 4.
        int error;
        // False for the Null device, whose picture must be zero everywhere.
        bool drawn;
    };
    for (const Case& c : {Case{"GL", "rgba", 0, true}, Case{"GL", "dxt1", 4, true}, Case{"Vulkan", "rgba", 0, true},
                          Case{"Vulkan", "dxt1", 4, true}, Case{"Null", "rgba", 0, false}})
    {
        const std::string name = std::string(c.device) + "-" + c.format;
        const std::vector<uint8_t> picture = Picture(
            flat, c.device, std::string("--frames 60 --camera 30,60,30,0,-90 --target-format ") + c.format, name);
        // 82,944 bytes. A picture that wasn't drawn comes back empty and must stop here, before
        // the loops index into it.
        ASSERT_EQ(picture.size(), 192u * 108 * 4) << name;
        int wrong = 0;
        for (int y = 0; y < 108; ++y)
            for (int x = 0; x < 192; ++x)
            {
                // The plane's edge falls between columns 39 and 41.
                if (x >= 38 && x <= 42)
                    continue;
                // Right of the skipped columns lies the plane, left of them the cleared
                // background.
                const int* expected = !c.drawn ? nothing : x > 42 ? plane : clear;
                // Only the plane's colour passes through the texture format, so the background and
                // the Null picture must match exactly even in the dxt1 cases.
                const int error = c.drawn && x > 42 ? c.error : 0;
                // Counts channels rather than pixels, and leaves alpha out. One total per case is
                // checked afterwards instead of a report for each pixel.
                for (int k = 0; k < 3; ++k)
                    wrong += std::abs(int(picture[size_t(y * 192 + x) * 4 + k]) - expected[k]) > error;
            }
        EXPECT_EQ(wrong, 0) << name;
    }
}

// The heightfield from the same camera: GL and lavapipe's Vulkan agree but
// for rasterisation at the tiles' edges; the legacy path and both sibling
// groupings draw the same picture as the pass path.
TEST_F(KevvrenderTest, DrawPicturesAgreeOverDevicesPathsAndGroupings)
{
    RequirePictureTools();
    // The space at the end separates the view from the variant appended to it below.
    const std::string view = "--frames 60 --camera 256,40,256,0,-20 ";
    ASSERT_FALSE(Picture(m_terrain, "GL", view, "gl").empty());
    ASSERT_FALSE(Picture(m_terrain, "Vulkan", view, "vulkan").empty());
    // At most 1 % of the 20,736 pixels.
    const long devices = Differing("gl", "vulkan");
    // Catches the -1 of a failed comparison, which the upper limit alone would let through.
    EXPECT_GE(devices, 0);
    EXPECT_LE(devices, 207);
    for (const char* variant : {"--passes 0", "--grouping 1", "--grouping 2"})
    {
        // variant.png is overwritten on each turn, so the comparison has to follow at once; gl.png
        // from above remains the reference.
        ASSERT_FALSE(Picture(m_terrain, "GL", view + variant, "variant").empty()) << variant;
        EXPECT_EQ(Differing("gl", "variant"), 0) << variant;
    }
}

// The TSegms read back from the texture, decoded by others: libsquish's
// BC1 decoder gives the stream's texels within half a 5-bit step, Mesa's
// ETC2 decoder (llvmpipe through EGL) within the ETC2 encoder's error.
TEST_F(KevvrenderTest, DrawReadsBackTSegmsThatOtherDecodersTurnIntoTheStreamsTexels)
{
    if (!ke::test::HaveTool("xvfb-run"))
        FAIL() << "xvfb-run is missing (package xvfb)";
    // Set up once, before the loop. Only the etc2 case decodes with it, yet the whole test needs
    // it to be ready.
    const ke::test::EglEtc2Decoder mesa;
    if (!mesa.Ready())
        FAIL() << "needs EGL surfaceless with Mesa's llvmpipe (packages libegl-dev, libgl-dev)";
    struct Case
    {
        const char* format;
        // The target format code that the dump must carry for this format.
        uint32_t code;
        int error;
    };
    for (const Case& c : {Case{"dxt1", 1, 4}, Case{"etc2", 3, 8}})
    {
        const std::string dump = (m_dir / (std::string(c.format) + ".tsegms")).string();
        const ke::test::CommandResult result = ke::test::RunCommand(
            "ASAN_OPTIONS=detect_leaks=1 " +
            ke::test::CommandUnderXvfb(fmt::format("{} draw --stream {} --frames 40 --camera 256,40,256,0,-20 "
                                                   "--render-device GL --target-format {} --dump-tsegms {} 2>&1",
                                                   KE_KEVVRENDER_PATH, ShellQuote(m_terrain), c.format,
                                                   ShellQuote(dump))));
        ASSERT_EQ(result.status, 0) << c.format << "\n" << result.output;
        const std::vector<DumpedTSegm> tsegms = ReadTSegmDump(dump);
        // Without this lower bound an empty dump would pass, as the largest error would stay 0.
        EXPECT_GT(tsegms.size(), 100u) << c.format;
        int worst = 0;
        for (const DumpedTSegm& r : tsegms)
        {
            ASSERT_EQ(r.sourceFormat, 0u);
            ASSERT_EQ(r.targetFormat, c.code);
            // Both formats store a 4 x 4 block in 8 bytes, half a byte a texel. The two size
            // checks must hold before the offsets below are used.
            ASSERT_EQ(r.source.size(), size_t(r.w) * r.h * 4);
            ASSERT_EQ(r.back.size(), size_t(r.w) * r.h / 2);
            // Every decoder's texels in rows of the TSegm.
            std::vector<uint8_t> decoded(r.source.size());
            if (c.code == 1)
                for (uint32_t b = 0; b < r.w / 4 * (r.h / 4); ++b)
                {
                    uint8_t block[64];
                    squish::Decompress(block, &r.back[b * 8], squish::kDxt1);
                    // The block's top left texel. With w = 16 there are 4 blocks a row, so block 6
                    // starts at x = 8, y = 4; its texel 7 lands at x = 11, y = 5, byte (5 * 16 +
                    // 11) * 4 = 364.
                    const uint32_t bx = b % (r.w / 4) * 4, by = b / (r.w / 4) * 4;
                    for (uint32_t i = 0; i < 16; ++i)
                        std::memcpy(&decoded[((by + i / 4) * r.w + bx + i % 4) * 4], &block[i * 4], 4);
                }
            else
            {
                // Decodes the whole TSegm at once, so no blocks need to be put in place as in the
                // dxt1 branch.
                const auto gl = mesa.Decode(r.back, int(r.w), int(r.h));
                ASSERT_TRUE(gl.has_value());
                decoded = *gl;
            }
            for (size_t i = 0; i < decoded.size(); i += 4)
            {
                // The encoders make texels of alpha below 0x77 transparent.
                ASSERT_EQ(decoded[i + 3], r.source[i + 3] >= 0x77 ? 255 : 0) << c.format << " " << i;
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(int(decoded[i + k]) - int(r.source[i + k])));
            }
        }
        // A single channel of a single texel over the limit fails the format.
        EXPECT_LE(worst, c.error) << c.format;
        // Printed on success too, so an error creeping towards its limit shows in the log before
        // the test fails.
        std::printf("%s: %zu TSegms, largest texel error %d\n", c.format, tsegms.size(), worst);
    }
}

} // namespace
