// Drives kvphys-probe's scene queries as a separate process: a picking ray
// among spheres in any file order, an object tested by its declared
// volumes with its reports rate-limited, the same output in two runs, a
// sphere pushed into the kvtool make-demo sphere's voxels, and
// malformed scene lines named with nothing run; and the hashes of primitive
// pairs and scene queries pinned, so that every build (Debug with
// sanitizers, optimised) prints the same exact values.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "Support/TextSearch.h"
#include "Tools/kvphys-probe/Probe.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace
{
using ::testing::HasSubstr;
using ke::test::CommandResult;

// Writes the text over any earlier file of that name and returns the path in single quotes, ready
// for a command line. The temporary stream is destroyed at the end of its statement, which flushes
// and closes the file before the probe opens it. The path itself must not contain a single quote.
std::string WriteScene(const ke::test::TempDir& dir, const std::string& name, const std::string& text)
{
    const std::string path = (dir / name).string();
    std::ofstream(path) << text;
    return "'" + path + "'";
}

using ke::test::Occurrences;
} // namespace

TEST(KvphysProbeSceneTest, APickingRayHitsTheNearestSphereWhateverTheFileOrder)
{
    ke::test::TempDir dir;
    // All three spheres lie on the ray along +x, so each of them is a possible hit; lines[0] is
    // the nearest. The first number after the kind is the object's class.
    const std::string lines[] = {"sphere 1 81920 0 0 4096\n", "sphere 1 163840 0 0 4096\n",
                                 "sphere 1 245760 0 0 4096\n"};
    const int orders[][3] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
    for (const auto& order : orders)
    {
        const std::string scene =
            WriteScene(dir, "spheres.txt", lines[order[0]] + lines[order[1]] + lines[order[2]]);
        // Objects are named o0, o1 and so on by their place in the file, so the expected name is
        // the slot where lines[0] ended up: slot 0 for {0, 1, 2}, slot 2 for {2, 1, 0} and {1, 2,
        // 0}.
        const int nearestSlot = order[0] == 0 ? 0 : order[1] == 0 ? 1 : 2;
        const CommandResult first = Probe("scene " + scene + " raycast 0 0 0 1 0 0 1638400");
        ASSERT_EQ(first.status, 0) << first.output;
        // The ray meets the near side of the sphere: 81920 - 4096 = 77824.
        EXPECT_THAT(first.output, HasSubstr(fmt::format("raycast count=1 object=o{} t=77824.0000 "
                                                        "point=(77824.0000,0.0000,0.0000)\nhash=",
                                                        nearestSlot)));
        // A second run must print the same bytes, hash included.
        EXPECT_EQ(Probe("scene " + scene + " raycast 0 0 0 1 0 0 1638400").output, first.output);
    }
    const std::string scene = WriteScene(dir, "miss.txt", lines[0]);
    EXPECT_THAT(Probe("scene " + scene + " raycast 0 0 0 0 1 0 1638400").output,
                HasSubstr("raycast count=0 object=none\nhash="));
    // This ray would hit the sphere; it misses only because the sphere is of class 1 and the query
    // asks for class 2.
    EXPECT_THAT(Probe("scene " + scene + " raycast 0 0 0 1 0 0 1638400 --class 2").output,
                HasSubstr("raycast count=0 object=none\nhash="));
}

TEST(KvphysProbeSceneTest, ContactsOfAnObjectByItsDeclaredVolumesWithReportsRateLimited)
{
    ke::test::TempDir dir;
    // Object o0 reaches 4000 from the origin and capsule o1 has radius 3000 round an axis passing
    // through (6000, 0, 0), so they overlap by 4000 + 3000 - 6000 = 1000 along +x. Sphere o2
    // overlaps o0 just as deeply on the other side. A declare line applies to the object above it
    // and takes no number of its own, so the last capsule is o3.
    const std::string scene = WriteScene(dir, "scene.txt",
                                         "sphi 1 0 0 0 4000\n"
                                         "capsule 1 6000 0 -4000 0 0 1 8000 3000\n"
                                         "sphere 1 -6000 0 0 3000\n"
                                         "declare 0 6\n"
                                         "capsule 1 0 20000 0 1 0 0 1000 500\n"
                                         "declare 1 0\n");
    const CommandResult first = Probe("scene " + scene + " contacts 0 --repeat 100");
    ASSERT_EQ(first.status, 0) << first.output;
    // The count is 1 because o2's declared volume types do not resolve: it is reported as an error
    // instead of adding a second contact.
    EXPECT_THAT(first.output, HasSubstr("contacts o0 count=1 depth=1000.0000 normal=(1.0000,0.0000,0.0000) "
                                        "bestCollidee=o1\ncache stores=0 misses=0 collisions=0 hits=0 hit%=0.0\nhash="));
    // The query runs 100 times, yet the report must appear exactly once; a plain substring match
    // would not notice the repeats.
    EXPECT_EQ(Occurrences(first.output, "Error: _KvCD: CD volume type(s) error around line 565: "
                                        "cldee-simple=V_SCENE_SPHERE cldee-complex=invalid vs-simple=bad-vs "
                                        "(ptr:nullptr) vs-complex=bad-vs (ptr:nullptr) cldee-name=o2 "
                                        "cldee-path=/scene/o2\n"),
              1)
        << first.output;
    // The queried object turns up among its own candidates and is skipped with this report, which
    // is also limited to one in 100. The text stops at "was there", so whatever follows it is not
    // compared.
    EXPECT_EQ(Occurrences(first.output, "Error: _KvCD: attempt to self-collide with oidx=0 (\"o0\", "
                                        "path=/scene/o0) at (0.00,0.00,0.00)m - was there"),
              1)
        << first.output;
    EXPECT_EQ(Probe("scene " + scene + " contacts 0 --repeat 100").output, first.output);

    // A code-1 object whose structure holds a capsule: one report in 100.
    const CommandResult misdeclared = Probe("scene " + scene + " contacts 3 --repeat 100");
    ASSERT_EQ(misdeclared.status, 0) << misdeclared.output;
    EXPECT_EQ(Occurrences(misdeclared.output, "Error: _KvCD: CD volume type(s) error around line 709: "
                                              "cldr-simple=V_BSPHERE_COMBI cldr-complex=V_COMPLEX_NONE "
                                              "vs-simple=3 (ptr:valid) vs-complex=0 (ptr:nullptr) "
                                              "cldr-name=o3 cldr-path=/scene/o3\n"),
              1)
        << misdeclared.output;
    // With no usable volume the query finds nothing, and the contacts line then has no depth or
    // normal field.
    EXPECT_THAT(misdeclared.output, HasSubstr("contacts o3 count=0 bestCollidee=none\n"));
}

TEST(KvphysProbeSceneTest, BodiesLoweredIntoAVoxelFloorGoDeeperAndASecondQueryHitsTheCache)
{
    ke::test::TempDir dir;
    // A query without contact prints no depth, and the -1 returned for it fails the comparison
    // with previous, which starts at 0. The label with its leading space is 7 characters long, and
    // stod stops at the blank after the number.
    const auto depthOf = [](const std::string& output) {
        const size_t at = output.find(" depth=");
        return at == std::string::npos ? -1.0 : std::stod(output.substr(at + 7));
    };
    // One depth per body, kept from one height to the next. The zeros demand that each body
    // already touches the floor at the first height.
    double previous[3] = {0, 0, 0};
    // Five heights, 170 down to 130. The sphere's radius is 40, so its lowest point goes from 130
    // to 90, and each step must give a strictly greater depth.
    for (int z = 170; z >= 130; z -= 10)
    {
        // The floor is o0 and the bodies are o1 to o3, which is why the loop below counts from 1.
        // They stand apart along x, at 128, 500 and 900, so that the deepest contact is with the
        // floor and not with a neighbour.
        const std::string scene = WriteScene(dir, "floor.txt",
                                             fmt::format("floor 1 4 2\n"
                                                         "sphi 1 128 256 {0} 40\n"
                                                         "capsule 1 500 256 {0} 1 0 0 112 40\n"
                                                         "tree 1 900 256 {0} 40\n",
                                                         z));
        for (int body = 1; body <= 3; ++body)
        {
            const CommandResult result = Probe(fmt::format("scene {} contacts {} --repeat 2", scene, body));
            ASSERT_EQ(result.status, 0) << result.output;
            EXPECT_THAT(result.output, HasSubstr("bestCollidee=o0\n")) << z << " " << body;
            const double depth = depthOf(result.output);
            EXPECT_GT(depth, previous[body - 1]) << z << " " << body << "\n" << result.output;
            previous[body - 1] = depth;
            // The hierarchy reads its bricks through the cache: the second
            // query of the step finds what the first stored.
            if (body == 3)
            {
                // The first query misses 8 times and stores 8 bricks, the second finds those 8: 8
                // hits in 16 lookups are the 50.0 per cent. Without --repeat 2 there would be no
                // second query to show this.
                EXPECT_THAT(result.output, HasSubstr("cache stores=8 misses=8 collisions=0 hits=8 hit%=50.0\n"));
            }
        }
    }
}

TEST(KvphysProbeSceneTest, ASpherePushedIntoTheDemoSphereIsPushedBackTowardsItsCentre)
{
    ke::test::TempDir dir;
    const std::string demo = (dir / "demo.kv").string();
    ASSERT_EQ(ke::test::RunCommand(fmt::format("{} make-demo '{}' >/dev/null 2>&1", KE_KVTOOL_PATH, demo)).status, 0);
    // A sphere of radius 40 DC whose centre lies 94 DC from the demo
    // sphere's (radius 60 DC, 2-DC voxels at the LOD read), in several
    // directions.
    const double directions[][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {1, 1, 0}, {-1, 1, -1}, {43, 54, 64}, {-3, 7, 2}};
    for (const auto& d : directions)
    {
        const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        double centre[3];
        for (int a = 0; a < 3; ++a)
            centre[a] = std::round(d[a] / n * 94.0);
        // The sphere comes first in the file and is therefore o0, the object that is queried; the
        // demo volume sits at the origin as o1.
        const std::string scene = WriteScene(
            dir, "demo.txt", fmt::format("sphere 1 {} {} {} 40\ndemo 1\n", centre[0], centre[1], centre[2]));
        const CommandResult result = Probe("scene " + scene + " contacts 0 --demo '" + demo + "'");
        ASSERT_EQ(result.status, 0) << result.output;
        int count = 0;
        float depth = 0, normal[3] = {};
        const size_t at = result.output.find("contacts o0 count=");
        ASSERT_NE(at, std::string::npos) << result.output;
        // Without a contact the line has no depth, so fewer than 5 values are read and the test
        // stops here instead of judging zeros.
        ASSERT_EQ(std::sscanf(result.output.c_str() + at, "contacts o0 count=%d depth=%f normal=(%f,%f,%f)", &count,
                              &depth, &normal[0], &normal[1], &normal[2]),
                  5)
            << result.output;
        // The radii add up to 100 and the centres are about 94 apart, so the overlap is near 6;
        // the limit of 4 leaves room for rounding and for the voxels' size.
        EXPECT_GT(depth, 4.0f) << result.output;
        const double length = std::sqrt(centre[0] * centre[0] + centre[1] * centre[1] + centre[2] * centre[2]);
        // The cosine of the angle between the normal and the direction from the sphere back to the
        // origin, where the demo's centre is. The minus sign turns the centre's own direction
        // round, and the length is that of the rounded centre.
        double cosine = 0;
        for (int a = 0; a < 3; ++a)
            cosine -= normal[a] * centre[a] / length;
        // The normal runs from the sphere's centre to the deepest voxel's,
        // (40 + its 1-DC bound - depth) away, which may sit beside the line
        // to the demo's centre by up to one 2-DC voxel's diagonal: the
        // angle that voxel spans seen from there.
        const double voxelAngle = std::atan(2.0 * std::sqrt(3.0) / (41.0 - depth));
        EXPECT_GE(cosine, std::cos(voxelAngle)) << result.output;
    }
}

TEST(KvphysProbeSceneTest, AMalformedSceneLineIsNamedAndNothingRuns)
{
    ke::test::TempDir dir;
    // Each message begins with the number of the bad line, as the path before it changes with the
    // temporary directory. The first case puts a good line ahead of the bad one, to show that
    // valid objects before an error do not make the query run.
    struct Case
    {
        const char* text;
        const char* message;
    } const cases[] = {
        {"sphere 1 0 0 0 10\nsphere 1 0 0\n", ":2: malformed: sphere takes a class and 4 numbers"},
        {"sphere 1 0.5 0 0 10\n", ":1: malformed: a position is not an integer inside the world"},
        {"sphere 1 33554432 0 0 10\n", ":1: malformed: a position is not an integer inside the world"},
        {"sphi 1 0 0 0 -3\n", ":1: malformed: a size is negative"},
        {"capsule 1 0 0 0 0 0 0 10 1\n", ":1: malformed: the capsule has no direction"},
        {"box 1 0 0 0 nan 1 1\n", ":1: malformed: \"nan\" is not a finite number"},
        {"declare 1 0\n", ":1: malformed: declare takes"},
        {"matrix 1 1 0 1\n", ":1: malformed: the bytes are not whole rows"},
        {"cube 1 2 3\n", ":1: malformed: unknown kind \"cube\""},
        {"floor 1 5 1\n", ":1: malformed: a floor takes 1 to 4 cells per axis"},
    };
    for (const Case& c : cases)
    {
        const std::string scene = WriteScene(dir, "bad.txt", c.text);
        const CommandResult result = Probe("scene " + scene + " raycast 0 0 0 1 0 0 100");
        EXPECT_EQ(result.status, 2) << c.text;
        EXPECT_THAT(result.output, HasSubstr(c.message)) << c.text;
        // A query that ran would print a line starting with "raycast", even for a miss, so the
        // word must be absent.
        EXPECT_THAT(result.output, ::testing::Not(HasSubstr("raycast"))) << c.text;
    }
    const std::string scene = WriteScene(dir, "one.txt", "sphere 1 0 0 0 10\n");
    // The scene is well formed here and the query is at fault: the file holds only o0, and the
    // second ray has no direction. Both end with the same status as a malformed line.
    EXPECT_EQ(Probe("scene " + scene + " contacts 1").status, 2);
    EXPECT_EQ(Probe("scene " + scene + " raycast 0 0 0 0 0 0 100").status, 2);
}

TEST(KvphysProbeSceneTest, HashesAreTheSameInEveryBuild)
{
    ke::test::TempDir dir;
    // The input text and the hash below belong together: changing a number, adding a line or
    // altering the arithmetic behind a result calls for a new hash. A mismatch does not say which
    // pair moved, so the printed results of two builds have to be compared to find it.
    const std::string pairs = WriteScene(dir, "pairs.txt",
                                         "seg-sphi 0 0 0  1 0 0 10   5 0 0 1   0 1e38\n"
                                         "seg-sphi 0 0 0  1 0 0 81920   40960 0 0 8192   0 1e38\n"
                                         "sphf-sphi 0 0 0 3   10 0 0 5   2\n"
                                         "caps-caps -5000 0 0 1 0 0 10000 600   0 -5000 1000 0 1 0 10000 600   0\n"
                                         "sphf-box 12 3 1 6   0 0 0 10 10 10 0.3 0.2 0.1   0\n"
                                         "box-box 0 0 0 5 5 5 0.1 0.2 0.3  8 1 0 4 4 4 0.5 0 0  0\n"
                                         "seg-box -20 1 1 1 0 0 40  0 0 0 5 5 5 0.2 0.1 0  0 1e38\n"
                                         "frame 5  1 2 3  0.3 0.7 1.1  4 5 6\n");
    EXPECT_THAT(Probe("prims " + pairs).output, HasSubstr("hash=8f17c584\n"));
    const std::string scene = WriteScene(dir, "scene.txt",
                                         "sphi 1 0 0 0 4000\n"
                                         "capsule 1 6000 0 -4000 0.2 0.1 1 8000 3000\n"
                                         "box 1 -5000 1000 0 2000 1500 1000\n"
                                         "tree 1 0 -6500 0 3000\n");
    // The contacts and the ray share one scene of four kinds of object but have separate hashes,
    // so a failure tells which of the two queries changed.
    EXPECT_THAT(Probe("scene " + scene + " contacts 0 --repeat 3").output, HasSubstr("hash=a6c04116\n"));
    // The direction is not of unit length, so its normalisation is part of the arithmetic that has
    // to agree between builds.
    EXPECT_THAT(Probe("scene " + scene + " raycast -40000 1000 300 1 0.01 0.002 1638400").output,
                HasSubstr("hash=9e8f719e\n"));
}
