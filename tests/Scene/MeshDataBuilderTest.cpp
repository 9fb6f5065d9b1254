#include "Scene/MeshDataBuilder.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <array>
#include <cmath>

namespace
{
using ke::scene::MeshDataBuilder;

TEST(MeshDataBuilderTest, VerticesTakeTheirDefaultsAndGrowTheBounds)
{
    MeshDataBuilder builder;
    EXPECT_EQ(builder.AddVertex({1.0f, 2.0f, 3.0f}), 0u);
    EXPECT_EQ(builder.AddVertex({-1.0f, 5.0f, 0.0f}, ke::Colorf(0.0f, 1.0f, 0.0f, 1.0f)), 1u);
    EXPECT_EQ(builder.AddVertex({0.0f, 0.0f, 9.0f}, TVector2<float>(0.25f, 0.75f)), 2u);
    const auto& white = builder.vertices[0];
    EXPECT_EQ(white.uv, TVector2<float>(0.0f, 0.0f));
    EXPECT_EQ((std::array<uint8_t, 4>{white.color[0], white.color[1], white.color[2], white.color[3]}),
              (std::array<uint8_t, 4>{255, 255, 255, 255}));
    const auto& green = builder.vertices[1];
    EXPECT_EQ(green.uv, TVector2<float>(0.0f, 0.0f));
    EXPECT_EQ(green.color[0], 0);
    EXPECT_EQ(green.color[1], 255);
    EXPECT_EQ(builder.vertices[2].uv, TVector2<float>(0.25f, 0.75f));
    for (const auto& vertex : builder.vertices)
        EXPECT_EQ(vertex.normal, TVector3<float>(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(builder.boundsMin, TVector3<float>(-1.0f, 0.0f, 0.0f));
    EXPECT_EQ(builder.boundsMax, TVector3<float>(1.0f, 5.0f, 9.0f));

    builder.AddIndex(0);
    builder.AddIndex(1, 2);
    builder.AddIndex(2, 1, 7); // unchecked here; the upload refuses it
    EXPECT_EQ(builder.indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 7}));
    EXPECT_GE(builder.GetMemorySize(), sizeof(MeshDataBuilder) + 36 * 3 + 4 * 6);

    builder.Clear();
    EXPECT_TRUE(builder.vertices.empty());
    EXPECT_TRUE(builder.indices.empty());
    EXPECT_EQ(builder.boundsMin, TVector3<float>(FLT_MAX, FLT_MAX, FLT_MAX));
    EXPECT_EQ(builder.boundsMax, TVector3<float>(-FLT_MAX, -FLT_MAX, -FLT_MAX));
    EXPECT_EQ(builder.GetMemorySize(), sizeof(MeshDataBuilder) + 36 * builder.vertices.capacity() +
                                           4 * builder.indices.capacity());
}

TEST(MeshDataBuilderTest, ColourBytesWrapAndRefuseWhatCannotConvert)
{
    struct Case
    {
        float channel;
        uint8_t expected;
    };
    const Case cases[] = {
        {0.0f, 0},     {1.0f, 255},        {0.5f, 127},        {1.5f, 126},         {-0.2f, 205},
        {2.0f, 254},   {std::nanf(""), 0}, {INFINITY, 0},      {-INFINITY, 0},      {1e10f, 0},
        {-1e10f, 0},   {8421504.0f, 128},  {8421505.0f, 0},     {-8421505.0f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeshDataBuilder::ColorByte(c.channel), c.expected) << c.channel;
}
} // namespace
