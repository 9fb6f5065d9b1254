/*
 * Checks the geometry that MeshDataBuilder collects: single vertices and indices, colour bytes,
 * and the meshes made from shape objects. Calls append to the builder's vertices and indices, so
 * several tests use a new builder for each shape or call Clear in between. The topology has to be
 * set before AddShape, since it decides which indices are written. Exact counts pin down how
 * finely a shape is divided, and the signed volume shows whether its triangles face outward.
 */
#include "Scene/MeshDataBuilder.h"

#include "Support/Thrown.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <array>
#include <cmath>
#include <memory>
#include <string>

namespace
{
using ke::scene::MeshDataBuilder;

TEST(MeshDataBuilderTest, VerticesTakeTheirDefaultsAndGrowTheBounds)
{
    MeshDataBuilder builder;
    // AddVertex returns the index of the new vertex, which is what AddIndex expects later.
    EXPECT_EQ(builder.AddVertex({1.0f, 2.0f, 3.0f}), 0u);
    EXPECT_EQ(builder.AddVertex({-1.0f, 5.0f, 0.0f}, (ke::Colorf{0.0f, 1.0f, 0.0f, 1.0f})), 1u);
    EXPECT_EQ(builder.AddVertex({0.0f, 0.0f, 9.0f}, (TVector2<float>{0.25f, 0.75f})), 2u);
    const auto& white = builder.vertices[0];
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(white.uv, (TVector2<float>{0.0f, 0.0f}));
    EXPECT_EQ((std::array<uint8_t, 4>{white.color[0], white.color[1], white.color[2], white.color[3]}),
              (std::array<uint8_t, 4>{255, 255, 255, 255}));
    const auto& green = builder.vertices[1];
    EXPECT_EQ(green.uv, (TVector2<float>{0.0f, 0.0f}));
    EXPECT_EQ(green.color[0], 0);
    EXPECT_EQ(green.color[1], 255);
    EXPECT_EQ(builder.vertices[2].uv, (TVector2<float>{0.25f, 0.75f}));
    for (const auto& vertex : builder.vertices)
        EXPECT_EQ(vertex.normal, (TVector3<float>{0.0f, 1.0f, 0.0f}));
    // The bounds grow separately on each axis, so a corner need not be a vertex: the maximum takes
    // x from the first vertex, y from the second and z from the third.
    EXPECT_EQ(builder.boundsMin, (TVector3<float>{-1.0f, 0.0f, 0.0f}));
    EXPECT_EQ(builder.boundsMax, (TVector3<float>{1.0f, 5.0f, 9.0f}));

    builder.AddIndex(0);
    builder.AddIndex(1, 2);
    builder.AddIndex(2, 1, 7); // unchecked here; the upload refuses it
    EXPECT_EQ(builder.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 7}));
    // A vertex takes 36 bytes and an index 4. This is a lower bound because the vectors may have
    // reserved more than the three vertices and six indices they hold.
    EXPECT_GE(builder.GetMemorySize(), sizeof(MeshDataBuilder) + 36 * 3 + 4 * 6);

    builder.Clear();
    EXPECT_TRUE(builder.vertices.empty());
    EXPECT_TRUE(builder.indices.empty());
    // Empty bounds are inverted, so the first vertex added becomes both minimum and maximum
    // without a special case.
    EXPECT_EQ(builder.boundsMin, (TVector3<float>{FLT_MAX, FLT_MAX, FLT_MAX}));
    EXPECT_EQ(builder.boundsMax, (TVector3<float>{-FLT_MAX, -FLT_MAX, -FLT_MAX}));
    // The size follows the capacity, not the count, so memory that the vectors keep after Clear is
    // still included.
    EXPECT_EQ(builder.GetMemorySize(), sizeof(MeshDataBuilder) + 36 * builder.vertices.capacity() +
                                           4 * builder.indices.capacity());
}

// A channel is multiplied by 255, cut to an integer and reduced to its low byte, without clamping.
// So 0.5 gives 127, 1.5 gives 382 - 256 = 126, and -0.2 gives -51, which wraps to 205.
TEST(MeshDataBuilderTest, ColourBytesWrapAndRefuseWhatCannotConvert)
{
    struct Case
    {
        float channel;
        uint8_t expected;
    };
    // The large values sit at the edge of a 32-bit integer: 8421504 * 255 = 2147483520 still fits
    // and has the low byte 128, while one step further no longer fits and gives 0. NaN and the
    // infinities give 0 as well.
    const Case cases[] = {
        {0.0f, 0},     {1.0f, 255},        {0.5f, 127},        {1.5f, 126},         {-0.2f, 205},
        {2.0f, 254},   {std::nanf(""), 0}, {INFINITY, 0},      {-INFINITY, 0},      {1e10f, 0},
        {-1e10f, 0},   {8421504.0f, 128},  {8421505.0f, 0},     {-8421505.0f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeshDataBuilder::ColorByte(c.channel), c.expected) << c.channel;
}

using namespace ke::scene;
using ke::graphics::PrimitiveTopology;
const ke::Colorf kRed{1.0f, 0.0f, 0.0f, 1.0f};

float Length(const TVector3<float>& v)
{
    return std::sqrt(ke::math::Dot(v, v));
}

// Vertex and index counts of one shape under one topology.
std::pair<size_t, size_t> Counts(const ShapePtr& shape, PrimitiveTopology topology = PrimitiveTopology::Triangles)
{
    // A new builder for each call, so the counts belong to this one shape.
    MeshDataBuilder builder;
    builder.topology = topology;
    builder.AddShape(shape, kRed);
    return {builder.vertices.size(), builder.indices.size()};
}

// Six planes, each 0.5 from the origin with its normal pointing outward, enclose a unit cube.
std::shared_ptr<PolyhedronShape> Cube()
{
    auto cube = std::make_shared<PolyhedronShape>();
    cube->sides = {{1, 0, 0, -0.5}, {-1, 0, 0, -0.5}, {0, 1, 0, -0.5}, {0, -1, 0, -0.5}, {0, 0, 1, -0.5}, {0, 0, -1, -0.5}};
    return cube;
}

// The signed volume of the triangles seen from the centre: positive when
// every triangle winds counter-clockwise seen from outside.
double SignedVolume(const MeshDataBuilder& builder, const TVector3<float>& centre)
{
    double volume = 0;
    // Takes the indices in threes, so it is meaningful only for the triangle topology; an
    // incomplete group at the end is skipped.
    for (size_t i = 0; i + 2 < builder.indices.size(); i += 3)
    {
        // Each triangle spans a tetrahedron with the centre, whose signed volume is a · (b × c) /
        // 6. Over a closed surface these add up to the enclosed volume, while a triangle wound the
        // wrong way subtracts its part.
        const auto p = [&](size_t k) { return builder.vertices[builder.indices[i + k]].position - centre; };
        volume += ke::math::Dot(p(0), ke::math::Cross(p(1), p(2))) / 6.0;
    }
    return volume;
}

// The counts follow from the number of segments n. A sphere has n * 2 * (n + 2) vertices and n * n
// * 6 indices: 12 segments at radius 0.5 give 336 and 864, and 48 at radius 10 give 4800 and
// 13824.
TEST(MeshDataBuilderTest, ShapeVertexAndIndexCounts)
{
    struct Case
    {
        const char* name;
        ShapePtr shape;
        PrimitiveTopology topology;
        size_t vertices;
        size_t indices;
    };
    // A box has four vertices for each of its 6 faces, with 6 indices a face as triangles and 8 as
    // lines, two for each edge. The polyhedron shares its 8 corners and writes 12 indices a face.
    // Points need no indices at all, and a null shape adds nothing.
    const Case cases[] = {
        {"sphere 0.5", std::make_shared<SphereShape>(), PrimitiveTopology::Triangles, 336, 864},
        {"sphere 10", std::make_shared<SphereShape>(TVector3<float>{}, 10.0f), PrimitiveTopology::Triangles,
         48 * 2 * 50, 48 * 2 * 24 * 6},
        {"capsule", std::make_shared<CapsuleShape>(), PrimitiveTopology::Triangles, 672, 12 * 25 * 6},
        {"capsule as lines", std::make_shared<CapsuleShape>(), PrimitiveTopology::Lines, 672, 12 * 25 * 8},
        {"cube polyhedron", Cube(), PrimitiveTopology::Triangles, 8, 72},
        {"cube polyhedron as lines", Cube(), PrimitiveTopology::Lines, 8, 72},
        {"box", std::make_shared<BoxShape>(), PrimitiveTopology::Triangles, 24, 36},
        {"box as lines", std::make_shared<BoxShape>(), PrimitiveTopology::Lines, 24, 48},
        {"box as points", std::make_shared<BoxShape>(), PrimitiveTopology::Points, 24, 0},
        {"cylinder", std::make_shared<CylinderShape>(), PrimitiveTopology::Triangles, 12 * 3 * 4, 12 * 3 * 6},
        {"null", nullptr, PrimitiveTopology::Triangles, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Counts(c.shape, c.topology), std::make_pair(c.vertices, c.indices)) << c.name;
}

TEST(MeshDataBuilderTest, RevolvedShapesFaceOutwardAndFlipWithANegativeRadius)
{
    const double pi = 3.14159265358979;
    struct Case
    {
        const char* name;
        ShapePtr shape;
        TVector3<float> centre;
        double volume;
        double tolerance;
    };
    // The expected volumes are those of the exact solids; a mesh of flat faces falls a little
    // short, hence the tolerances. A volume of 0, as for the round cone, means that only the sign
    // is checked.
    const Case cases[] = {
        // 48 segments come within 2 % of the solid; 12 within 7 %.
        {"sphere", std::make_shared<SphereShape>(TVector3<float>{1, 2, 3}, 4.0f), {1, 2, 3}, 4.0 / 3.0 * pi * 64, 0.02},
        {"cylinder", std::make_shared<CylinderShape>(TVector3<float>{0, 0, 0}, TVector3<float>{0, 0, 2}, 0.5f),
         {0, 0, 1}, pi * 0.25 * 2, 0.07},
        {"capsule", std::make_shared<CapsuleShape>(), {1, 0, 0}, pi * 0.25 * 2 + 4.0 / 3.0 * pi * 0.125, 0.07},
        {"round cone", std::make_shared<CapsuleShape>(TVector3<float>{0, 0, 0}, TVector3<float>{0, 2, 0}, 0.2f, 1.0f),
         {0, 1, 0}, 0, 1},
    };
    for (const Case& c : cases)
    {
        MeshDataBuilder builder;
        builder.AddShape(c.shape, kRed);
        // The centre lies inside the shape, away from the origin where the shape is, so the
        // positions have to be placed correctly as well.
        const double volume = SignedVolume(builder, c.centre);
        EXPECT_GT(volume, 0) << c.name;
        if (c.volume > 0)
        {
            EXPECT_NEAR(volume / c.volume, 1.0, c.tolerance) << c.name;
        }
        // Guards against a division by zero at poles and cap ends. It asserts, so one bad vertex
        // does not flood the log.
        for (const MeshVertex& v : builder.vertices)
            ASSERT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y) && std::isfinite(v.position.z))
                << c.name;
    }
    MeshDataBuilder inside;
    // The positions match those of the positive radius one by one, so the negative volume comes
    // from the order of the indices alone.
    inside.AddShape(std::make_shared<SphereShape>(TVector3<float>{}, -1.0f), kRed);
    EXPECT_LT(SignedVolume(inside, {}), 0);
    MeshDataBuilder outside;
    outside.AddShape(std::make_shared<SphereShape>(TVector3<float>{}, 1.0f), kRed);
    // Must hold before the loop, which uses the same index for both builders.
    ASSERT_EQ(inside.vertices.size(), outside.vertices.size());
    for (size_t i = 0; i < inside.vertices.size(); ++i)
        EXPECT_EQ(inside.vertices[i].position, outside.vertices[i].position);
    // The radial normals have no y even at the poles.
    for (const MeshVertex& v : outside.vertices)
        EXPECT_NEAR(v.normal.y, 0.0f, 1e-6f);
}

TEST(MeshDataBuilderTest, CapsuleCases)
{
    // Ends closer than 5 mm give the larger sphere.
    EXPECT_EQ(Counts(std::make_shared<CapsuleShape>(TVector3<float>{}, TVector3<float>{}, 0.3f, 0.5f)),
              Counts(std::make_shared<SphereShape>(TVector3<float>{}, 0.5f)));
    // Radii 0.2 and 1 over 2 m snap: caps of 13 points at most, a side of 18.
    MeshDataBuilder cone;
    // The vertex limits below count 12 segments, two columns of vertices for each, times the
    // points along the outline: at most 24 * 44 = 1056 and at least 24 * 20 = 480.
    cone.AddShape(std::make_shared<CapsuleShape>(TVector3<float>{}, TVector3<float>{2, 0, 0}, 0.2f, 1.0f), kRed);
    EXPECT_LE(cone.vertices.size(), 12u * 2 * (13 + 13 + 18));
    EXPECT_GE(cone.vertices.size(), 12u * 2 * (18 + 2));
    // Shell positions 1 m apart with radius 0.75 make a sphere of 0.5 about the middle.
    auto shell = std::make_shared<CapsuleShape>(TVector3<float>{0, 0, 0}, TVector3<float>{1, 0, 0}, 0.75f);
    // With this flag the end positions lie on the surface instead of at the cap centres. A radius
    // of 0.75 would put the centres at 0.75 and 0.25, past each other, so the radius is held to
    // half the distance.
    shell->useShellPositions = true;
    MeshDataBuilder ball;
    ball.AddShape(shell, kRed);
    for (const MeshVertex& v : ball.vertices)
        EXPECT_NEAR(Length(v.position - TVector3<float>{0.5f, 0, 0}), 0.5f, 1e-5f);
}

TEST(MeshDataBuilderTest, BoxFacesTurnWithTheBox)
{
    MeshDataBuilder builder;
    // The sine and cosine of 45 degrees, half the turn, as a quaternion needs them.
    const float s = std::sqrt(0.5f);
    builder.AddShape(std::make_shared<BoxShape>(TVector3<float>{}, ke::Quatf{0, s, 0, s}, TVector3<float>{1, 1, 1}),
                     kRed);
    // Face 1's normal (1, 0, 0) turned 90 degrees about y.
    EXPECT_NEAR(builder.vertices[0].normal.z, -1.0f, 1e-6f);
    // The unit box keeps its volume of about 1 with a positive sign, so the turn has not changed
    // the winding.
    EXPECT_GT(SignedVolume(builder, {}), 0.99);
    EXPECT_EQ(builder.vertices[0].color[0], 255);
    EXPECT_EQ(builder.vertices[0].color[1], 0);
}

// Different shapes fail at different points. The cylinder is refused before anything is added,
// while the polygon below has already added its vertices.
TEST(MeshDataBuilderTest, ShapeErrors)
{
    MeshDataBuilder builder;
    EXPECT_EQ(ke::test::ThrownMessage([&] { builder.AddShape(std::make_shared<CylinderShape>(TVector3<float>{1, 1, 1},
                                                                                            TVector3<float>{1, 1, 1}),
                                                             kRed); }),
              "AddCylinder : direction error, pos equals pos2");
    EXPECT_TRUE(builder.vertices.empty());

    auto two = std::make_shared<PolygonShape>();
    two->points = {{0, 0, 0}, {1, 0, 0}};
    EXPECT_EQ(ke::test::ThrownMessage([&] { builder.AddShape(two, kRed); }), "AddPolygon : not enough vertices");
    // The two points stay behind without indices, which is why Clear comes before the next step.
    EXPECT_EQ(builder.vertices.size(), 2u);
    EXPECT_TRUE(builder.indices.empty());
    builder.Clear();
    builder.topology = PrimitiveTopology::Lines;
    builder.AddShape(two, kRed);
    // As lines two points are enough. The outline is closed, so the edge goes there and back.
    EXPECT_EQ(builder.indices, (std::vector<uint32_t>{0, 1, 1, 0}));

    auto bent = std::make_shared<PolygonShape>();
    // The last corner is lifted 0.5 out of the plane of the other three, so the normals at the
    // corners disagree.
    bent->points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.5f}};
    builder.topology = PrimitiveTopology::Triangles;
    EXPECT_EQ(ke::test::ThrownMessage([&] { builder.AddShape(bent, kRed); }), "AddPolygon : large normal differences");
    auto repeated = std::make_shared<PolygonShape>();
    // The first two points coincide, which leaves an edge without a direction.
    repeated->points = {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}};
    EXPECT_EQ(ke::test::ThrownMessage([&] { builder.AddShape(repeated, kRed); }), "AddPolygon : zero edge found");

    auto open = std::make_shared<PolyhedronShape>();
    // The refused polygons may have left vertices, and the check after the polyhedron needs an
    // empty builder.
    builder.Clear();
    EXPECT_EQ(ke::test::ThrownMessage([&] { builder.AddShape(open, kRed); }),
              "AddPolyhedron : invalid polyhedron - Too few planes (need at least 4)");
    EXPECT_TRUE(builder.vertices.empty());

    auto quad = std::make_shared<PolygonShape>();
    quad->points = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}};
    builder.AddShape(quad, kRed);
    EXPECT_EQ(builder.vertices.size(), 4u);
    // Twelve indices are four triangles, twice the two that would cover the quad once.
    EXPECT_EQ(builder.indices.size(), 12u);
}
} // namespace
