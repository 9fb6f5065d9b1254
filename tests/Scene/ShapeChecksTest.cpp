// The shapes' geometry checked by other programs: the polyhedron's corners
// against qhalf, the tessellated solids against scipy's ConvexHull (volume
// and outward faces), the polygon triangulation against shapely, and the
// box's rotation taken from a transform against scipy's Rotation. The test
// writes each case as JSON; shape_checks.py prints "ok" or the problems.

#include "Scene/MeshDataBuilder.h"
#include "Scene/Shape.h"
#include "Support/ExternalTool.h"
#include "Support/FileText.h"
#include "Support/TempDir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace
{
using namespace ke::scene;
using Vec3f = TVector3<float>;

class ShapeChecksTest : public ::testing::Test
{
protected:
    // The script's verdict on one JSON file.
    std::string Check(const std::string& kind, const std::string& json)
    {
        // The kind names both the JSON file and the check the script runs. A tool that cannot run
        // yields a text that differs from the expected "ok" line, so the test fails instead of
        // passing unnoticed.
        const std::string path = (m_temp / (kind + ".json")).string();
        ke::test::WriteText(path, json);
        return ke::test::RunTool(ke::test::Python3() + " " + KE_SHAPE_CHECKS + " " + kind + " " + path)
            .value_or("failed to run");
    }

    const ke::test::TempDir m_temp;
};

// Builds a JSON array from items that are already JSON text: a and b give [a,b], and no items give
// [].
std::string Join(const std::vector<std::string>& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + items[i];
    return "[" + out + "]";
}

// The extra text goes in as bare JSON members between two commas: it must hold at least one member
// and no comma at either end.
std::string MeshJson(const char* kind, const MeshDataBuilder& mesh, const std::string& extra)
{
    std::vector<std::string> points;
    for (const MeshVertex& v : mesh.vertices)
        points.push_back(fmt::format("[{},{},{}]", v.position.x, v.position.y, v.position.z));
    std::vector<std::string> triangles;
    // The bound drops an incomplete last triple: seven indices give two triangles.
    for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3)
        triangles.push_back(fmt::format("[{},{},{}]", mesh.indices[i], mesh.indices[i + 1], mesh.indices[i + 2]));
    return fmt::format("{{\"kind\":\"{}\",{},\"points\":{},\"triangles\":{}}}", kind, extra, Join(points),
                       Join(triangles));
}

TEST_F(ShapeChecksTest, PolyhedronCornersMatchQhalf)
{
    // A missing reference fails: a skip would hide a missing install step.
    ASSERT_TRUE(ke::test::HaveTool("qhalf")) << "qhalf is missing: install the package qhull-bin (scripts/install-deps)";
    // The fixed seed repeats the engine's numbers, but the standard leaves the distributions'
    // algorithm open, so the planes may differ between standard libraries.
    std::mt19937 random(11);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> offset(0.5, 2.0);
    std::vector<std::string> sets;
    for (int set = 0; set < 20; ++set)
    {
        PolyhedronShape polyhedron;
        // Runs from 6 to 44 sides, below the 256 that Validate accepts. The loop counts accepted
        // sides, because a rejected draw adds none.
        const int count = 6 + set * 2;
        while (static_cast<int>(polyhedron.sides.size()) < count)
        {
            const double x = normal(random), y = normal(random), z = normal(random);
            const double length = std::sqrt(x * x + y * y + z * z);
            // Three normal deviates, scaled to length 1, give an evenly spread direction; a length
            // near zero would ruin the division. The negative w puts the origin 0.5 to 2 inside
            // the plane, so the half-spaces always share a volume, though a small set may leave it
            // unbounded.
            if (length > 1e-3)
                polyhedron.sides.push_back({x / length, y / length, z / length, -offset(random)});
        }
        std::vector<TVector3<double>> corners;
        const PolyhedronValidation result = polyhedron.Validate(&corners);
        std::vector<std::string> planes, points;
        // 17 significant digits bring a double back exactly, so the script works on the same
        // planes and corners as Validate.
        for (const auto& s : polyhedron.sides)
            planes.push_back(fmt::format("[{:.17g},{:.17g},{:.17g},{:.17g}]", s.x, s.y, s.z, s.w));
        for (const auto& c : corners)
            points.push_back(fmt::format("[{:.17g},{:.17g},{:.17g}]", c.x, c.y, c.z));
        // The message goes in unescaped, so it must not contain a quote or a backslash. Refused
        // sets are sent too, with their verdict, and not just the ones that have corners.
        sets.push_back(fmt::format("{{\"valid\":{},\"message\":\"{}\",\"planes\":{},\"corners\":{}}}",
                                   result.valid ? "true" : "false", result.message, Join(planes), Join(points)));
    }
    EXPECT_EQ(Check("polyhedra", Join(sets)), "ok\n");
}

TEST_F(ShapeChecksTest, SolidsEncloseTheirVolumeAndFaceOutwards)
{
    const ke::Colorf white{1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<std::string> meshes;
    MeshDataBuilder sphere;
    sphere.AddShape(std::make_shared<SphereShape>(Vec3f{1.0f, 2.0f, 3.0f}, 0.5f), white);
    // The literal JSON repeats the constructor's numbers, so the two must change together. A
    // sphere has one centre and gives it as both a and b, which keeps the fields alike for all
    // three solids.
    meshes.push_back(MeshJson("sphere", sphere, "\"a\":[1,2,3],\"b\":[1,2,3],\"radius\":0.5"));
    MeshDataBuilder cylinder;
    cylinder.AddShape(std::make_shared<CylinderShape>(Vec3f{0.0f, 0.0f, 0.0f}, Vec3f{0.0f, 2.0f, 0.0f}, 0.5f), white);
    meshes.push_back(MeshJson("cylinder", cylinder, "\"a\":[0,0,0],\"b\":[0,2,0],\"radius\":0.5"));
    MeshDataBuilder capsule;
    capsule.AddShape(std::make_shared<CapsuleShape>(Vec3f{0.0f, 0.0f, 0.0f}, Vec3f{2.0f, 0.0f, 0.0f}, 0.5f), white);
    meshes.push_back(MeshJson("capsule", capsule, "\"a\":[0,0,0],\"b\":[2,0,0],\"radius\":0.5"));
    EXPECT_EQ(Check("solids", Join(meshes)), "ok\n");
}

TEST_F(ShapeChecksTest, PolygonTrianglesCoverThePolygonOnce)
{
    // The first two are one L shape in opposite windings, since the cut must not depend on the
    // direction; the third has its inner corner at (3,1).
    std::vector<std::vector<TVector2<float>>> polygons = {
        {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 3}, {0, 3}},
        {{0, 0}, {0, 3}, {1, 3}, {1, 1}, {2, 1}, {2, 0}},
        {{0, 0}, {4, 0}, {4, 4}, {3, 4}, {3, 1}, {0, 1}},
    };
    // Random star-shaped polygons: simple, and concave at many corners.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> radius(0.3f, 1.0f);
    for (int p = 0; p < 20; ++p)
    {
        const int count = 5 + p;
        std::vector<TVector2<float>> points;
        for (int i = 0; i < count; ++i)
        {
            // The angles rise in equal steps of at most 72 degrees, so the edges cannot cross
            // whatever radii are drawn.
            const float angle = 2.0f * std::numbers::pi_v<float> * float(i) / float(count);
            const float r = radius(random);
            points.push_back({r * std::cos(angle), r * std::sin(angle)});
        }
        polygons.push_back(points);
    }
    std::vector<std::string> cases;
    for (const auto& polygon : polygons)
    {
        std::vector<std::string> triangles, points;
        // The callback gets indices into the polygon, which stay valid in the JSON because the
        // points are written in the same order.
        const bool done = TriangulatePolygon(
            polygon, [&](int a, int b, int c) { triangles.push_back(fmt::format("[{},{},{}]", a, b, c)); });
        for (const auto& v : polygon)
            points.push_back(fmt::format("[{},{}]", v.x, v.y));
        cases.push_back(fmt::format("{{\"done\":{},\"points\":{},\"triangles\":{}}}", done ? "true" : "false",
                                    Join(points), Join(triangles)));
    }
    EXPECT_EQ(Check("polygons", Join(cases)), "ok\n");
}

TEST_F(ShapeChecksTest, ABoxTakesTheTransformsRotation)
{
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
    std::vector<std::string> cases;
    for (int i = 0; i < 50; ++i)
    {
        // Rodrigues' rotation about a random axis, as a row-vector block
        // (p' = p·M): the transpose of the column-vector matrix.
        float ax = normal(random), ay = normal(random), az = normal(random);
        const float length = std::sqrt(ax * ax + ay * ay + az * az);
        ax /= length;
        ay /= length;
        az /= length;
        const float t = angle(random), c = std::cos(t), s = std::sin(t), k = 1.0f - c;
        const float r[3][3] = {{c + ax * ax * k, ax * ay * k - az * s, ax * az * k + ay * s},
                               {ay * ax * k + az * s, c + ay * ay * k, ay * az * k - ax * s},
                               {az * ax * k - ay * s, az * ay * k + ax * s, c + az * az * k}};
        TMatrix4<float> m;
        // Swaps rows and columns. For a turn by t about z, r[1][0] = s lands in m(0,1), so row 0
        // is (c, s, 0), the image of the x axis.
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                m(row, col) = r[col][row];
        // A translation sits in row 3 and must leave the rotation as it is.
        m(3, 0) = 1.0f;
        BoxShape box;
        box.ApplyTransform(m);
        std::vector<std::string> rows;
        for (int row = 0; row < 3; ++row)
            rows.push_back(fmt::format("[{},{},{}]", m(row, 0), m(row, 1), m(row, 2)));
        // Written as x, y, z, w, the scalar-last order scipy's Rotation takes by default.
        cases.push_back(fmt::format("{{\"block\":{},\"quat\":[{},{},{},{}]}}", Join(rows), box.rot.x, box.rot.y,
                                    box.rot.z, box.rot.w));
    }
    EXPECT_EQ(Check("rotations", Join(cases)), "ok\n");
}
} // namespace
