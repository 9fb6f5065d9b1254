// Drives kvphys-probe's routine commands as a separate process: the
// polygonised sphere's OBJ file lies on the sphere, mask 1 prints the
// worked cell, the pictures decode with the content they show, the camera
// key blend round-trips, and bad arguments or unwritable files fail.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "Tools/kvphys-probe/Probe.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using ke::test::CommandResult;

// A decoded picture with four bytes per pixel, rows stored one after another from the top.
struct Picture
{
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba;

    // Returns the red byte, which stands for the grey value. In a picture 256 wide, pixel (68,
    // 128) is at byte (128 * 256 + 68) * 4 = 131344. Nothing checks the range here, so callers
    // assert the picture's size first.
    unsigned char Grey(unsigned x, unsigned y) const { return rgba[(size_t(y) * width + x) * 4]; }
};

// A failed decode marks the test as failed but still returns, since a function with a return value
// cannot use ASSERT_EQ. The size assertions in the callers then stop the test before a pixel is
// read.
Picture Decode(const std::string& path)
{
    Picture picture;
    EXPECT_EQ(lodepng::decode(picture.rgba, picture.width, picture.height, path), 0u) << path;
    return picture;
}
} // namespace

// Reads the OBJ file back line by line and checks it against the sphere's equation and the printed
// triangle count, without relying on the order of the triangles.
TEST(KvphysProbeRoutines, APolygonisedSphereLiesOnTheSphere)
{
    ke::test::TempDir dir;
    const std::string obj = (dir / "sphere.obj").string();
    const CommandResult result = Probe(fmt::format("polygonise --field sphere --n 32 '{}'", obj));
    ASSERT_EQ(result.status, 0) << result.output;
    size_t printed = 0;
    ASSERT_EQ(std::sscanf(result.output.c_str(), "polygonise: %zu triangles", &printed), 1) << result.output;

    std::ifstream in(obj);
    std::vector<float> vertices;
    size_t faces = 0;
    for (std::string line; std::getline(in, line);)
    {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        if (tag == "f")
        {
            size_t a = 0, b = 0, c = 0;
            ASSERT_TRUE(fields >> a >> b >> c) << line;
            // OBJ indices start at 1 and each vertex takes three floats. After three vertices the
            // size is 9, so index 3 passes and index 4 fails. A face may therefore refer only to
            // vertices that stand before it in the file.
            for (const size_t index : {a, b, c})
                ASSERT_TRUE(index >= 1 && index * 3 <= vertices.size()) << line;
            ++faces;
            continue;
        }
        // Only "f" and "v" lines are accepted. A comment, a normal or an empty line would fail
        // here.
        ASSERT_EQ(tag, "v") << line;
        float x = 0, y = 0, z = 0;
        ASSERT_TRUE(fields >> x >> y >> z) << line;
        // Centre 16, radius 12.8 on the 32-cell lattice.
        const float distance = std::sqrt((x - 16) * (x - 16) + (y - 16) * (y - 16) + (z - 16) * (z - 16));
        // The vertices may lie up to one cell off the exact radius, as the surface is only
        // approximated on the lattice.
        EXPECT_LT(std::fabs(distance - 12.8f), 1.0f) << line;
        vertices.insert(vertices.end(), {x, y, z});
    }
    EXPECT_EQ(faces, printed);
    // Nine floats per face means three vertices of its own for each triangle, with none shared.
    EXPECT_EQ(vertices.size(), 9 * faces);
    // A sphere of radius 12.8 cells crosses thousands of cells.
    EXPECT_GT(faces, 2000u);
}

// Each record holds two points. The centroid is the mean of the first ones, (0,0,1), (0,1,0) and
// (1,0,0), which is 1/3 on each axis.
TEST(KvphysProbeRoutines, MaskOnePrintsTheWorkedCell)
{
    const CommandResult result = Probe("polygonise --mask 1");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("mask 1 expand 0: n = 3, 3 records\n"
                                         "  (0, 0, 1, 0, 0, 0.5)\n"
                                         "  (0, 1, 0, 0, 0.5, 0)\n"
                                         "  (1, 0, 0, 0.5, 0, 0)\n"
                                         "  centroid (0.333333, 0.333333, 0.333333)\n"));
    // Expanding moves the first point of a record away from the centroid by the given factor: 0 +
    // 0.5 * (0 - 1/3) = -0.1667 and 1 + 0.5 * (1 - 1/3) = 1.3333. The second point stays as it
    // was.
    EXPECT_THAT(result.output, HasSubstr("mask 1 expand 0.5: n = 3, 3 records\n"
                                         "  (-0.166666, -0.166666, 1.33333, 0, 0, 0.5)\n"));
    // A mask with no polygon is a valid request, so the status is 0 and the one line is the whole
    // output.
    const CommandResult empty = Probe("polygonise --mask 0");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.output, "mask 0: no polygon\n");
}

// Checks each picture at a few pixels whose values follow from its geometry, so the PNG bytes
// themselves may change with the encoder.
TEST(KvphysProbeRoutines, PicturesShowTheirRoutines)
{
    ke::test::TempDir dir;
    const std::string csg = (dir / "csg.png").string();
    const CommandResult slice = Probe(fmt::format("csg-slice '{}'", csg));
    ASSERT_EQ(slice.status, 0) << slice.output;
    EXPECT_THAT(slice.output, HasSubstr("dispatch index 116"));
    const Picture box = Decode(csg);
    ASSERT_EQ(box.width, 256u);
    ASSERT_EQ(box.height, 256u);
    // Pixel (128 + x, 128 - y) is the point (x, y): (-60, 0) lies in the box
    // and off the cylinder, the origin in the cylinder's hole, a corner
    // outside the box.
    EXPECT_EQ(box.Grey(68, 128), 255);
    EXPECT_EQ(box.Grey(128, 128), 0);
    EXPECT_EQ(box.Grey(0, 0), 0);

    const std::string radius = (dir / "radius.png").string();
    const CommandResult wheel = Probe(fmt::format("radiusmap '{}'", radius));
    ASSERT_EQ(wheel.status, 0) << wheel.output;
    // A 3,000 DC tyre in units of 32 DC: 93 around it, 92 on the flat spot's
    // filtered profile.
    EXPECT_THAT(wheel.output, HasSubstr("level 0 profile column 0 = 93, flat spot column 19 = 92"));
    // 3000 / 32 is 93.75 and is kept as 93. The picture has to show the same number the command
    // printed.
    const Picture map = Decode(radius);
    // At 4 x 4 pixels per value, 512 x 256 pixels show 128 x 64 values.
    ASSERT_EQ(map.width, 512u);
    ASSERT_EQ(map.height, 256u);
    // Row 33 of the map (the filtered profile) at 4 x 4 pixels per value.
    EXPECT_EQ(map.Grey(0, 33 * 4), 93);

    const std::string noise = (dir / "noise.png").string();
    const CommandResult turbulence = Probe(fmt::format("turbulence '{}'", noise));
    ASSERT_EQ(turbulence.status, 0) << turbulence.output;
    const Picture texture = Decode(noise);
    ASSERT_EQ(texture.width, 256u);
    ASSERT_EQ(texture.height, 256u);
    // Starting from the opposite ends lets the first pixel set both. The step of 4 reads only the
    // red byte of each pixel.
    unsigned char low = 255, high = 0;
    for (size_t i = 0; i < texture.rgba.size(); i += 4)
    {
        low = std::min(low, texture.rgba[i]);
        high = std::max(high, texture.rgba[i]);
    }
    // Both ends of the range are needed: an evenly grey picture of, say, 100 would fail both
    // limits.
    EXPECT_LT(low, 16);
    EXPECT_GT(high, 200);
}

// Each row holds an index, a value and the same value after the blend and back. Lines that do not
// scan as three numbers are headings or summaries and are skipped.
TEST(KvphysProbeRoutines, CameraKeyBlendRoundTrips)
{
    const CommandResult result = Probe("camkey");
    ASSERT_EQ(result.status, 0) << result.output;
    std::istringstream lines(result.output);
    int rows = 0;
    for (std::string line; std::getline(lines, line);)
    {
        int index = 0;
        float b = 0, blended = 0;
        if (std::sscanf(line.c_str(), "%d %f %f", &index, &b, &blended) != 3)
            continue;
        EXPECT_EQ(index, rows);
        // The tolerance is relative above 1 and absolute below it: a value of 50 may be off by
        // 5e-5, a value of 0.1 by 1e-6.
        EXPECT_NEAR(blended, b, 1e-6f * std::max(1.0f, std::fabs(b))) << line;
        ++rows;
    }
    // Without this count the loop would also pass on output that had no rows at all.
    EXPECT_EQ(rows, 23);
    // 0.29452431 is half of the fovY checked below, and 1.7777778 is 16:9. The tangent of the half
    // angle is scaled and turned back into an angle, about 0.989. It is computed in float because
    // eight decimals are compared as text.
    const float fovX = 2.0f * std::atan(std::tan(0.29452431f) * 1.7777778f);
    EXPECT_THAT(result.output, HasSubstr(fmt::format("default fovX {:.8f}, ", fovX)));
    EXPECT_THAT(result.output, HasSubstr("fovY 0.58904862"));
}

// Status 2 means the arguments were refused and the usage printed. Status 1 means they were
// accepted but the file could not be written.
TEST(KvphysProbeRoutines, BadArgumentsAndUnwritableFilesFail)
{
    // The numbers sit just past the limits: a mask has eight bits, so 256 is the first one too
    // large, and a lattice of 1 is too small. --mask and --n are each valid but not together.
    const struct
    {
        const char* arguments;
        int status;
        const char* message;
    } cases[] = {
        {"polygonise --field cube --n 32 out.obj", 2, "usage:"},
        {"polygonise --field sphere --n 1 out.obj", 2, "usage:"},
        {"polygonise --mask 256", 2, "usage:"},
        {"polygonise --mask 1 --n 4", 2, "usage:"},
        {"radiusmap", 2, "usage:"},
        {"camkey extra", 2, "usage:"},
        {"csg-slice /nonexistent-dir/out.png", 1, "cannot write /nonexistent-dir/out.png"},
        {"polygonise --field sphere --n 4 /nonexistent-dir/out.obj", 1, "cannot write /nonexistent-dir/out.obj"},
    };
    for (const auto& c : cases)
    {
        const CommandResult result = Probe(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments << "\n" << result.output;
        EXPECT_THAT(result.output, HasSubstr(c.message)) << c.arguments;
    }
}
