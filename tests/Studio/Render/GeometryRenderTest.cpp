/*
 * Checks the shape builder on the CPU first and then the render object that uploads its result.
 * The builder tests need no renderer: they add shapes and read the vertex and index arrays
 * directly, including what is left after a refused add. The render test replaces an empty geometry
 * with the self-test one and looks at the draw count and the memory held.
 */
#include "Studio/Render/GeometryRender.h"

#include "Core/System/KELog.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using ke::studio::GeometryBuilder;
using ke::studio::GeometryRender;
using ke::studio::GeometryVertex;
using V3 = TVector3<float>;

V3 Position(const GeometryVertex& v)
{
    return {v.position[0], v.position[1], v.position[2]};
}

float Length(const float* n)
{
    return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// Every index names a vertex of the builder.
void ExpectIndicesInRange(const GeometryBuilder& builder)
{
    for (const uint16_t index : builder.indices)
        ASSERT_LT(index, builder.vertices.size());
}

TEST(GeometryBuilderTest, ShapesAddTheirVertexAndIndexCounts)
{
    // The counts follow from the segments. A sphere has (16 + 1) * 32 = 544 vertices and 16 * 32 *
    // 6 = 3072 indices. A cylinder has 2 + 4 * 24 = 98 and 12 * 24 = 288, a cone 2 + 2 * 24 = 50
    // and 6 * 24 = 144. With no segments, only the two fixed vertices of the cylinder and cone
    // remain.
    const struct
    {
        const char* shape;
        void (*add)(GeometryBuilder&);
        size_t vertices;
        size_t indices;
    } cases[] = {
        {"box", [](GeometryBuilder& b) { b.AddBox({0, 0, 0}, {2, 2, 2}); }, 24, 36},
        {"sphere 16x32", [](GeometryBuilder& b) { b.AddSphere({0, 0, 0}, {3, 3, 3}, 16, 32); }, 544, 3072},
        {"sphere 0 segments", [](GeometryBuilder& b) { b.AddSphere({0, 0, 0}, {3, 3, 3}, 16, 0); }, 0, 0},
        {"cylinder 24", [](GeometryBuilder& b) { b.AddCylinder({0, 0, 0}, {3, 3, 3}, 24); }, 98, 288},
        {"cylinder 0", [](GeometryBuilder& b) { b.AddCylinder({0, 0, 0}, {3, 3, 3}, 0); }, 2, 0},
        {"cone 24", [](GeometryBuilder& b) { b.AddCone({0, 0, 0}, {3, 3, 3}, 24); }, 50, 144},
        {"cone 0", [](GeometryBuilder& b) { b.AddCone({0, 0, 0}, {3, 3, 3}, 0); }, 2, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.shape);
        GeometryBuilder builder;
        c.add(builder);
        EXPECT_EQ(builder.vertices.size(), c.vertices);
        EXPECT_EQ(builder.indices.size(), c.indices);
        ExpectIndicesInRange(builder);
    }
    const GeometryBuilder selfTest = ke::studio::MakeSelfTestGeometry();
    // The sum of the box, sphere, 24-segment cylinder and 24-segment cone above: 24 + 544 + 98 +
    // 50 = 716, and 36 + 3072 + 288 + 144 = 3540 indices.
    EXPECT_EQ(selfTest.vertices.size(), 716u);
    EXPECT_EQ(selfTest.indices.size(), 3540u);
    ExpectIndicesInRange(selfTest);
}

TEST(GeometryBuilderTest, PlacementIsScaleThenRotationThenMove)
{
    GeometryBuilder box;
    box.AddBox({0, 0, 0}, {2, 2, 2});
    for (const GeometryVertex& v : box.vertices)
        for (const float c : v.position)
            EXPECT_EQ(std::fabs(c), 1.0f) << "a zero rotation is the identity";

    // Scaled by half of (4, 2, 2), turned a quarter about y by the first
    // angle (x goes to -z), moved to (10, 0, 0): the corner (1, 1, 1) of the
    // +x face lands at (11, 1, -2), its normal along -z.
    GeometryBuilder turned;
    turned.angles = {1.5707964f, 0, 0};
    turned.AddBox({10, 0, 0}, {4, 2, 2});
    // Traced through: (1, 1, 1) scales to (2, 1, 1), turns to (1, 1, -2) and moves to (11, 1, -2).
    // The normal (1, 0, 0) scales to (2, 0, 0) and turns to (0, 0, -2); it is not moved.
    const GeometryVertex& first = turned.vertices[0];
    EXPECT_NEAR(first.position[0], 11.0f, 1e-5f);
    EXPECT_NEAR(first.position[1], 1.0f, 1e-5f);
    EXPECT_NEAR(first.position[2], -2.0f, 1e-5f);
    EXPECT_NEAR(first.normal[0], 0.0f, 1e-6f);
    EXPECT_NEAR(first.normal[2], -2.0f, 1e-6f) << "scaled with the box, not renormalised";
    EXPECT_EQ(first.texCoord[0], 1.0f);
    EXPECT_EQ(first.texCoord[1], 0.0f);

    // A second add starts its indices after the vertices already held.
    turned.AddBox({0, 0, 0}, {1, 1, 1});
    // The first box fills indices 0 to 35 and vertices 0 to 23, so entry 36 is the second box's
    // first index, shifted by 24.
    EXPECT_EQ(turned.indices[36], 24);
}

TEST(GeometryBuilderTest, SpheresHaveNoSeamAndConesUnitSideNormals)
{
    GeometryBuilder sphere;
    // Four rings and eight segments give five rows of eight vertices, so the row at 4 * 8 = 32 is
    // the lower pole.
    sphere.AddSphere({0, 0, 0}, {1, 1, 1}, 4, 8);
    EXPECT_NEAR(Position(sphere.vertices[0]).y, 0.5f, 1e-6f) << "ring 0 is the upper pole";
    EXPECT_NEAR(Position(sphere.vertices[4 * 8]).y, -0.5f, 1e-6f);
    for (const GeometryVertex& v : sphere.vertices)
    {
        EXPECT_LT(v.texCoord[0], 1.0f);
        EXPECT_LE(v.texCoord[1], 4.0f / 5.0f);
    }

    GeometryBuilder cone;
    // The uneven scale matters: side normals that were merely scaled would not keep unit length.
    // After the two fixed vertices, each segment adds a side vertex at an even index and a base
    // vertex at the odd one after it.
    cone.AddCone({0, 0, 0}, {3, 5, 3}, 6);
    EXPECT_EQ(cone.vertices[1].normal[1], 0.0000001f) << "the apex normal is untransformed";
    for (size_t i = 2; i < cone.vertices.size(); i += 2)
    {
        EXPECT_NEAR(Length(cone.vertices[i].normal), 1.0f, 1e-6f) << i;
        EXPECT_EQ(cone.vertices[i + 1].normal[1], -1.0f) << "the base normal is fixed";
    }
}

class GeometryBuilderLimitTest : public ke::test::LoggerFixture
{
};

TEST_F(GeometryBuilderLimitTest, AnAddPast65536VerticesIsRefusedWhole)
{
    GeometryBuilder builder;
    // 128 rings x 511 segments = 65,919 vertices: too many at once.
    EXPECT_FALSE(builder.AddSphere({0, 0, 0}, {1, 1, 1}, 128, 511));
    EXPECT_TRUE(builder.vertices.empty());
    EXPECT_TRUE(builder.indices.empty());
    EXPECT_TRUE(Logged("GeometryBuilder::AddSphere: 65919 more vertices would pass the 65536"));

    // 127 x 512 + 512 = 65,536 exactly fits, and then nothing more does.
    ASSERT_TRUE(builder.AddSphere({0, 0, 0}, {1, 1, 1}, 127, 512));
    // The rows count one more than the rings: (127 + 1) * 512 = 65,536. The last vertex is then
    // number 65,535, the largest a 16-bit index can name.
    EXPECT_EQ(builder.vertices.size(), 65536u);
    ExpectIndicesInRange(builder);
    EXPECT_FALSE(builder.AddBox({0, 0, 0}, {1, 1, 1}));
    // Even a cone without segments brings two vertices, so it is refused although it would add no
    // index.
    EXPECT_FALSE(builder.AddCone({0, 0, 0}, {1, 1, 1}, 0));
    EXPECT_EQ(builder.vertices.size(), 65536u);
}

class GeometryRenderTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
    }
};

TEST_F(GeometryRenderTest, GeometryIsUploadedOnceAndDrawnWithItsIndexCount)
{
    GeometryRender object;
    EXPECT_EQ(object.name, "GeometryRender");
    ke::renderer::VertexBufferView* view = object.GetVertexBuffer();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(object.drawParams.count, 0) << "an empty builder";
    EXPECT_EQ(view->topology, ke::graphics::PrimitiveTopology::Triangles);
    EXPECT_TRUE(view->cullBackFaces);
    ASSERT_EQ(view->dataBindings.size(), 1u);
    // Eight floats a vertex, three for position, three for normal and two for texture coordinates,
    // make 32 bytes.
    EXPECT_EQ(view->dataBindings[0]->layout.stride, 32u);

    object.SetGeometry(ke::studio::MakeSelfTestGeometry());
    ke::graphics::DrawCommand params;
    object.GetDrawParams(*view, params);
    EXPECT_EQ(params.count, 3540);
    EXPECT_EQ(params.instanceCount, 0);
    // The two terms equal 10,000 vertices of 32 bytes and 10,000 indices of 2 bytes; the self-test
    // needs only 716 and 3540.
    EXPECT_GE(object.GetMemoryUsage(), 320000u + 20000u) << "the self-test fits the first capacity";
}
} // namespace
