// Drives kvphys-probe as a separate process: a file of primitive pairs with
// known answers, printed the same in two runs and hashing to a fixed value
// in every build (the exact floats must not depend on the optimiser);
// malformed lines named with nothing run; the object world filled, moved and
// emptied with every pool back at 0.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "Tools/kvphys-probe/Probe.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace
{
using ::testing::HasSubstr;
using ::testing::Not;
using ke::test::CommandResult;

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// a probe starts. Writing the same name again replaces the file. The path comes back in single
// quotes because callers paste it straight into a command line.
std::string WritePairs(const ke::test::TempDir& dir, const std::string& name, const std::string& text)
{
    const std::string path = (dir / name).string();
    std::ofstream(path) << text;
    return "'" + path + "'";
}
} // namespace

// Runs one file through two processes and compares the whole output. The number before each kind
// in the output is the line in the file, comment lines counted, so adding or removing a line here
// moves every expectation after it.
TEST(KvphysProbeTest, PrimitivePairsGiveTheirKnownAnswersTheSameInEveryRun)
{
    ke::test::TempDir dir;
    // A segment is its origin, direction and length, and a sphere its centre and radius. A capsule
    // is the start of its axis, the axis direction, the length and the radius.
    const std::string pairs = WritePairs(dir, "pairs.txt",
                                         "# segment, sphere, swell, hitT\n"
                                         "seg-sphi 0 0 0  1 0 0 10   5 0 0 1   0 1e38\n"
                                         "seg-sphi 0 0 0  1 0 0 10   5 0 0 1   0 3.5\n"
                                         "seg-sphi 0 0 0  1 0 0 81920   40960 0 0 8192   0 1e38\n"
                                         "sphi-sphi 0 0 0 3   10 0 0 5   2\n"
                                         "sphf-sphi 0 0 0 3   10 0 0 5   2\n"
                                         "caps-caps -5000 0 0 1 0 0 10000 600   0 -5000 1000 0 1 0 10000 600   0\n"
                                         "sphf-box 15.7 0 0 6   0 0 0 10 10 10 0 0 0   0\n"
                                         "list 2 3 5 4 4\n"
                                         "frame 2  0 0 0  0 0 1.5707964  1 0 0\n"
                                         "# every other kind once, rotated boxes included\n"
                                         "point-sphi 1 2 2   0 0 0 4   0\n"
                                         "seg-caps -20 3 0 1 0 0 40   0 -10 0 0 1 0 20 5   0 1e38\n"
                                         "sphf-caps 0 0 7 3   -10 0 0 1 0 0 20 5   0\n"
                                         "sphf-box 3 1 -2 4   0 0 0 10 8 6 0.3 -0.7 1.1   0\n"
                                         "seg-box -50 2 1 1 0 0 100   0 0 0 10 8 6 0.3 -0.7 1.1   0 1e38\n"
                                         "box-box 0 0 0 5 5 5 0 0 0   9 2 0 5 5 5 0.5 0.2 -0.4   0\n");
    const CommandResult first = Probe("prims " + pairs);
    ASSERT_EQ(first.status, 0) << first.output;
    // The segment runs from the origin along +x and the sphere of radius 1 stands at x = 5, so it
    // is entered at 5 - 1 = 4.
    EXPECT_THAT(first.output, HasSubstr("2: seg-sphi pre=1 count=1 depth=0 normal=(1,0,0) side0=(0,0,0) "
                                        "side1=(4,0,0) hitT=4 stats=18:2,19:1\n"));
    // The same pair with its last number lowered to 3.5, short of the hit at 4. pre stays 1 while
    // count drops to 0, so the two are decided separately.
    EXPECT_THAT(first.output, HasSubstr("3: seg-sphi pre=1 count=0"));
    // The same geometry at large coordinates: 40960 - 8192 = 32768, which must print without any
    // rounding.
    EXPECT_THAT(first.output, HasSubstr("4: seg-sphi pre=1 count=1 depth=0 normal=(1,0,0) side0=(0,0,0) "
                                        "side1=(32768,0,0) hitT=32768"));
    // The centres are 10 apart and 3 + 5 + 2 is exactly 10. On this boundary sphi-sphi gives pre=1
    // and sphf-sphi gives pre=0, so changing a strict comparison to a loose one in either shows up
    // here.
    EXPECT_THAT(first.output, HasSubstr("5: sphi-sphi pre=1"));
    EXPECT_THAT(first.output, HasSubstr("6: sphf-sphi pre=0"));
    // The axes cross at right angles, 1000 apart in z, and the radii add up to 1200, which leaves
    // a depth of 200 along z.
    EXPECT_THAT(first.output, HasSubstr("7: caps-caps pre=1 count=1 depth=200 normal=(0,0,1)"));
    EXPECT_THAT(first.output, HasSubstr("8: sphf-box pre=1 count=0"));
    // After the leading 2 come the depths 3, 5, 4 and 4, one flag for each. The first three are
    // added, the second 4 is refused, and the kept depths come out deepest first.
    EXPECT_THAT(first.output, HasSubstr("9: list added=1110 depths=5,4,3\n"));
    // A quarter turn about z takes (1,0,0) to (0,-1,0). The x is not 0 because 1.5707964 as a
    // float lies just above half of pi, and its cosine is -4.37e-08.
    EXPECT_THAT(first.output, HasSubstr("10: frame point=(-4.37113883e-08,-1,0)\n"));
    // The point (1,2,2) is 3 from the centre, inside the radius of 4.
    EXPECT_THAT(first.output, HasSubstr("12: point-sphi pre=1 count=1"));
    // The capsule stands along y from -10 to 10 with radius 5. The segment starts at x = -20 with
    // y = 3 and meets its side at x = -5, after 15.
    EXPECT_THAT(first.output, HasSubstr("13: seg-caps pre=1 count=1 depth=0 normal=(1,0,0) side0=(0,0,0) "
                                        "side1=(-5,3,0) hitT=15 stats=20:2,21:1\n"));
    // The sphere's centre is 7 above the capsule's axis and the radii add up to 3 + 5 = 8, so the
    // depth is 1. The normal points down, from the sphere towards the capsule.
    EXPECT_THAT(first.output, HasSubstr("14: sphf-caps pre=1 count=1 depth=1 normal=(0,0,-1)"));
    EXPECT_THAT(first.output, HasSubstr("15: sphf-box pre=1 count=1"));
    EXPECT_THAT(first.output, HasSubstr("16: seg-box pre=1 count=1"));
    EXPECT_THAT(first.output, HasSubstr("17: box-box pre=1 count=0"));
    // The same in the debug and the optimised builds.
    EXPECT_THAT(first.output, HasSubstr("\nhash=d7397773"));
    // The second process reads the same file, and the comparison covers every line, including
    // those with no expectation of their own above.
    const CommandResult second = Probe("prims " + pairs);
    EXPECT_EQ(second.output, first.output);
}

// Each case must end with status 2 and a message that gives the line and the offending word or the
// count of numbers.
TEST(KvphysProbeTest, AMalformedLineIsNamedAndNothingRuns)
{
    ke::test::TempDir dir;
    struct Case
    {
        const char* text;
        const char* message;
    } const cases[] = {
        {"seg-sphi 0 0 0 1 0 0 10 5 0 0 1 0 1e38\nseg-sphi 0 0 0 1 0\n", ":2: malformed: seg-sphi with 5 numbers"},
        {"sphi-sphi 1 2 x 3 4 5 6 7 8\n", ":1: malformed: 'x' is not a number"},
        {"cube 1 2 3\n", ":1: malformed: cube with 3 numbers"},
        {"list 2.5 1\n", ":1: malformed: list with 2 numbers"},
        {"seg-sphi nan 0 0 1 0 0 10 5 0 0 1 0 1e99\n", ":1: malformed: '1e99' is not a number"},
    };
    for (const Case& c : cases)
    {
        // Each case overwrites bad.txt, so the probe has to finish before the next one is written.
        const CommandResult result = Probe("prims " + WritePairs(dir, "bad.txt", c.text));
        EXPECT_EQ(result.status, 2) << c.text;
        EXPECT_THAT(result.output, HasSubstr(c.message));
        // The first case opens with a good seg-sphi line and breaks on the second. No result for
        // the good one means the whole file is parsed before any pair is run.
        EXPECT_THAT(result.output, Not(HasSubstr("seg-sphi pre=")));
    }
    // A missing file name and a negative count end with the same status as a malformed file.
    EXPECT_EQ(Probe("prims").status, 2);
    EXPECT_EQ(Probe("objects --count -1").status, 2);
}

// These lines are well formed, so they must run to the end with status 0. The square of 1e30 is
// beyond the range of a float and becomes infinity, and 2147483647 is the largest 32-bit int,
// where adding 1 would overflow.
TEST(KvphysProbeTest, NonFiniteInputsRunWithoutASanitizerReport)
{
    ke::test::TempDir dir;
    const CommandResult result = Probe("prims " + WritePairs(dir, "odd.txt",
                                                             "seg-sphi nan 0 0 1 0 0 10 5 0 0 1 0 1e38\n"
                                                             "seg-caps 1e30 0 0 1 0 0 1e30 0 0 0 1 0 0 1e30 1e30 0 1e38\n"
                                                             "sphi-sphi 1e30 0 0 1e30 -1e30 0 0 1e30 2147483647\n"
                                                             "sphf-box nan nan 0 1 0 0 0 1 1 1 0 0 0 0\n"
                                                             "box-box 0 0 0 1e30 1 1 0 0 0 nan 0 0 1 1 1 0 0 0 0\n"));
    EXPECT_EQ(result.status, 0) << result.output;
    // Every ordered comparison with NaN is false, and the pair has to come out as no contact.
    EXPECT_THAT(result.output, HasSubstr("1: seg-sphi pre=0 count=0"));
    // "runtime error" is the wording of the undefined behaviour sanitizer. By default it reports
    // and carries on, so the exit status alone would not show it. In a build without the sanitizer
    // this line has nothing to find.
    EXPECT_THAT(result.output, Not(HasSubstr("runtime error")));
}

TEST(KvphysProbeTest, ObjectsAreBuiltMovedAndDestroyedWithEveryPoolEmptied)
{
    const CommandResult result = Probe("objects --count 3000");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("objects=3000 radius0=26624\n"));
    EXPECT_THAT(result.output, HasSubstr("pool QvObj2 used 0\n"));
    EXPECT_THAT(result.output, HasSubstr("pool QvvHierarchyElm used 0\n"));
    // Matches any pool whose count starts with 1, such as 1, 12 or 1500, so it also covers pools
    // that are not named above.
    EXPECT_THAT(result.output, Not(HasSubstr("used 1")));
}

// The expected values are those of a sphere of radius 1 at 1000 kg/m3. Its mass is 4/3 pi x 1000 =
// 4188.8, and its moment of inertia is 2/5 of that, 1675.5.
TEST(KvphysProbeTest, MassPropertiesOfASphereAreReportedNearTheirClosedForms)
{
    const CommandResult result = Probe("massprops --budget 1000000");
    ASSERT_EQ(result.status, 0) << result.output;
    // The budget of 1000000 samples is spread evenly over three axes, 100 x 100 x 100.
    EXPECT_THAT(result.output, HasSubstr("KvPhysGenCalcMassProps:  scanning with samples_res=(100,100,100)"));
    EXPECT_THAT(result.output, HasSubstr("mat=probe density=1000.0kg/m3"));
    // Starts at "(added" so that an earlier "mass=" is not picked up. If "(added" is absent the
    // inner find gives npos, the outer search from there gives npos too, and the assertion below
    // stops the test.
    const size_t at = result.output.find("mass=", result.output.find("(added"));
    ASSERT_NE(at, std::string::npos) << result.output;
    double mass = 0, ixx = 0;
    ASSERT_EQ(std::sscanf(result.output.c_str() + at, "mass=%lf ixx=%lf", &mass, &ixx), 2) << result.output;
    // Sampling only approximates the sphere, so the mass may be off by 1% and the inertia by 2%.
    EXPECT_NEAR(mass, 4188.8, 41.9);
    EXPECT_NEAR(ixx, 1675.5, 33.5);
}
