// Drives kvdemo as a separate process: the six demo vehicles built and
// listed, a vehicle driven round a closed path, and a path's samples in
// every loop mode and kind against scipy's splines (paths_check.py), and
// the ASE lists of a hand-written fixture against assimp (ase_check.py),
// and a voxelised wheel's radius maps written as grey BMPs.

#include "Support/ExternalTool.h"
#include "Support/FileText.h"
#include "Support/TempDir.h"
#include "Support/TextSearch.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using ke::test::CommandResult;

// Standard error is folded into the captured text, so error messages and the usage can be matched
// in the output as well as normal results. The arguments go to the shell as they stand, so a
// caller must quote whatever the shell would split or expand.
CommandResult Demo(const std::string& arguments)
{
    return ke::test::RunCommand(fmt::format("{} {} 2>&1", KE_KVDEMO_PATH, arguments));
}
} // namespace

TEST(KvdemoTest, VehiclesListTheirWheelsPartsAndLimits)
{
    const CommandResult result = Demo("vehicles");
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string& out = result.output;
    EXPECT_THAT(out, HasSubstr("turret \"v\": bound=(0, 0, 0) r=28623.36 wheels=4 articulations=2 "));
    // The entry number equals the wheel's index, and the steer sign splits the axles: wheels 0 and
    // 1 print 1, wheels 2 and 3 print -1. Each line is looked for on its own, so the order of the
    // wheels is not checked here.
    for (int i = 0; i < 4; ++i)
        EXPECT_THAT(out, HasSubstr(fmt::format("  wheel \"v/wheel{}\": entry={} steer={} damper=(-532.48, 0, "
                                               "3354.624) suspension=(0, 0, 1, 0)\n",
                                               i, i, i <= 1 ? 1 : -1)));
    EXPECT_THAT(out, HasSubstr("  part \"v/turret\"\n  part \"v/cannon\"\n"));
    EXPECT_THAT(out, HasSubstr("sixwheel \"six\": bound=(0, 0, 0) r=39712.26 wheels=6 articulations=0 "));
    EXPECT_THAT(out, HasSubstr("  wheel \"six/wheel5\": entry=5 steer=-1 damper=(-634.88, 0, 3999.744) "
                               "suspension=(0, 0, 0.6666667, 0)\n"));
    // For these builders only the heading is pinned, with its bound at the origin; the radius
    // after "r=" is left open.
    for (const char* builder : {"compact \"compact\"", "medium \"medium\"", "large \"large\"", "small \"small\""})
        EXPECT_THAT(out, HasSubstr(fmt::format("{}: bound=(0, 0, 0) r=", builder)));
}

TEST(KvdemoTest, DriveGoesRoundThePathOnItsInputs)
{
    const CommandResult result = Demo("drive");
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string& out = result.output;
    const std::string noise = "_KvProjCore::_VehicleMan::GetPathLeftRightOffset: noise range was calculated as ";
    ASSERT_NE(out.find(noise), std::string::npos) << out;
    // The second search starts one character past the first hit, so it fails if the message is
    // printed twice: the noise range has to be worked out once per run, not once per step.
    EXPECT_EQ(out.find(noise, out.find(noise) + 1), std::string::npos);
    int steps = 0;
    float accelerated = 0.0f;
    for (const std::string& line : ke::test::Lines(out))
    {
        int step = 0;
        float accelerate = 0.0f, decelerate = 0.0f, steer = 0.0f, param = 0.0f;
        int end = 0;
        // %n stores how many characters were consumed and does not add to the return value, hence
        // 5 and not 6. Comparing it with the line's length rejects a step line with trailing text.
        // Lines that do not fit are skipped rather than failed, so a malformed step shows up as a
        // wrong number or a wrong total below.
        if (std::sscanf(line.c_str(), "step %d: accelerate=%f decelerate=%f steer=%f param=%f%n", &step, &accelerate,
                        &decelerate, &steer, &param, &end) != 5 ||
            end != static_cast<int>(line.size()))
            continue;
        // The count of accepted lines doubles as the expected number, so a missing, repeated or
        // reordered step fails here.
        EXPECT_EQ(step, steps);
        EXPECT_GE(accelerate, 0.0f);
        EXPECT_LE(accelerate, 1.0f);
        EXPECT_GE(decelerate, 0.0f);
        EXPECT_LE(decelerate, 1.0f);
        EXPECT_LE(std::fabs(steer), 2.0f);
        EXPECT_GE(param, 0.0f);
        // The path is closed, so its parameter stays in [0, 1): the end of one lap is reported as
        // 0 of the next.
        EXPECT_LT(param, 1.0f);
        accelerated += accelerate;
        ++steps;
    }
    EXPECT_EQ(steps, 600);
    // All the range checks above would pass for a vehicle that never accelerates. A sum above 100
    // over 600 steps asks for an average input of more than 1/6.
    EXPECT_GT(accelerated, 100.0f);
    // The newlines on both sides make this match a whole line, so "laps=10" would not pass.
    EXPECT_THAT(out, HasSubstr("\nlaps=1\n"));
}

TEST(KvdemoTest, PathSamplesMatchScipysSplines)
{
    // A shell pipeline gives the status of its last command, so the status tested is the
    // checker's. The number of values in the message below guards against samples that agree but
    // are too few.
    const CommandResult result = ke::test::RunCommand(
        fmt::format("{} paths | /usr/bin/python3 {} 2>&1", KE_KVDEMO_PATH, KE_KVDEMO_PATHS_CHECK));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("paths agree (16000 values)"));
}

TEST(KvdemoTest, AseListsMatchAssimpsReading)
{
    ke::test::TempDir dir;
    const std::string ours = (dir / "ours.txt").string(), obj = (dir / "wedge.obj").string(),
                      info = (dir / "info.txt").string();
    // The && chain stops at the first command that fails and returns its status. Since assimp's
    // own output goes to /dev/null or to the info file, a failure there shows as a status with
    // little text. The numbered fields let the fixture path {1} be used three times.
    const CommandResult result = ke::test::RunCommand(fmt::format(
        "{0} ase '{1}' > '{2}' && cd '{5}' && assimp export '{1}' '{3}' > /dev/null 2>&1 && assimp info '{1}' > "
        "'{4}' 2>&1 && /usr/bin/python3 {6} '{2}' '{3}' '{4}' 2>&1",
        KE_KVDEMO_PATH, KE_KVDEMO_ASE_FIXTURE, ours, obj, info, dir.Path().string(), KE_KVDEMO_ASE_CHECK));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("ase agrees (6 vertices, 8 faces, 6 texture vertices, 8 face normals)"));
    // An input that cannot be opened ends with 2, the same status as an unknown command.
    EXPECT_EQ(Demo("ase /nonexistent.ase").status, 2);
}

TEST(KvdemoTest, UnknownCommandsGiveTheUsage)
{
    const CommandResult result = Demo("lorries");
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.output, HasSubstr("usage: kvdemo"));
}

TEST(KvdemoTest, WheelShapesAreWrittenAsGreyBmpsAtVerbosityFour)
{
    ke::test::TempDir dir;
    // The images are written below the working directory, hence the cd into the temporary
    // directory first. The tool's path is resolved after that cd, so it has to be absolute.
    const CommandResult result = ke::test::RunCommand(
        fmt::format("cd '{}' && {} wheel --verbosity 4 2>&1", dir.Path().string(), KE_KVDEMO_PATH));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("Wheel #0:'small/wheel0' -> shape -> ptr -> elm -> dlod=0 -> plot: "));
    EXPECT_THAT(result.output, HasSubstr("map=128x64 valid=1\n"));
    const size_t at = result.output.find("level0 maxima:");
    ASSERT_NE(at, std::string::npos) << result.output;
    std::vector<int> maxima;
    // The label "level0 maxima:" is 14 characters long; the numbers run from there to the end of
    // the line.
    std::istringstream fields(result.output.substr(at + 14, result.output.find('\n', at) - at - 14));
    for (int value = 0; fields >> value;)
        maxima.push_back(value);
    // This has to stop the test, because the pixel loop below indexes maxima with columns 0 to
    // 127.
    ASSERT_EQ(maxima.size(), 128u);
    for (const char* name : {"00_raw.bmp", "00_fixed.bmp"})
    {
        const std::string bytes = ke::test::ReadFile(dir.Path() / "data/temp/wheel_shape" / name);
        // char may be signed; without the cast to uint8_t a byte of 255 would widen to 4294967295.
        const auto u8 = [&](size_t i) { return unsigned(uint8_t(bytes[i])); };
        const auto u32 = [&](size_t i) { return u8(i) | u8(i + 1) << 8 | u8(i + 2) << 16 | u8(i + 3) << 24; };
        // 54 bytes of headers, 256 palette entries of 4 bytes and 128 * 64 pixels make 9270 bytes.
        // A row of 128 bytes is already a multiple of four, so BMP adds no row padding. The fixed
        // offsets read below rely on this size.
        ASSERT_EQ(bytes.size(), 54u + 1024u + 128u * 64u) << name;
        EXPECT_EQ(u8(28), 8u) << name;
        EXPECT_EQ(u32(18), 128u) << name;
        EXPECT_EQ(u32(22), 64u) << name; // positive: rows bottom-up
        // Palette entry n must be the grey n with a zero fourth byte: entry 128 lies at 54 + 512 =
        // 566 and reads as 0x808080. Pixel bytes can then be compared directly with the printed
        // maxima.
        for (unsigned grey : {0u, 1u, 128u, 255u})
            EXPECT_EQ(u32(54 + 4 * grey), grey | grey << 8 | grey << 16) << name;
        // Image row 32 is level 0's per-direction maximum: filled once the
        // map is finished, still clear in the raw map.
        const size_t row = u32(10) + size_t(63 - 32) * 128;
        for (size_t column = 0; column < 128; ++column)
            EXPECT_EQ(int(u8(row + column)), std::string(name) == "00_raw.bmp" ? 0 : maxima[column])
                << name << " " << column;
    }
}
