/*
 * Checks how a directional light divides the view into shadow cascades, with one matrix, texel
 * size and set of planes for each split. Compute runs ComputeCascades on a fixed camera and
 * gathers the results, and the tests check relations between them instead of stored numbers. The
 * split list is both input and output: it goes in as view distances and comes back as device
 * depths.
 */
#include "Renderer/Light.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using ke::renderer::CascadePlanes;
using ke::renderer::DirectionalLight;

struct Cascades
{
    std::vector<float> splits;
    std::vector<TMatrix4<float>> matrices;
    std::vector<float> texelSizes;
    std::vector<CascadePlanes> planes;
};

// Takes splits by value because ComputeCascades overwrites them; the caller reads the device
// depths from the returned record.
Cascades Compute(const TVector3<float>& direction, std::vector<float> splits, float size = 2048.0f)
{
    DirectionalLight light;
    light.direction = direction;
    Cascades out;
    out.splits = std::move(splits);
    const TMatrix4<float> projection = TMatrix4<float>::Perspective(60.0f, 16.0f / 9.0f, 0.5f, 1000.0f);
    // A turned and shifted camera keeps the results from being right merely because the view lines
    // up with the axes.
    const TMatrix4<float> world = TMatrix4<float>::RotationY(0.3f) * TMatrix4<float>::Translation({10, 5, -3});
    light.ComputeCascades(projection, world, out.splits, 100.0f, out.matrices, size, out.texelSizes, out.planes);
    return out;
}

bool Finite(const CascadePlanes& planes)
{
    for (const auto& p : planes)
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(p.w))
            return false;
    return true;
}

TEST(LightTest, TheTwoProcessLightsCarryTheirKindNames)
{
    EXPECT_EQ(ke::renderer::GetDirectionalLight().kindName, "directionallight");
    EXPECT_EQ(ke::renderer::GetPointLight().kindName, "pointlight");
    EXPECT_EQ(ke::renderer::GetPointLight().range, 1000.0f);
    EXPECT_EQ(ke::renderer::GetDirectionalLight().intensity, 1.0f);
}

TEST(LightTest, OneSplitGivesOneCascadeOfWholeExtent)
{
    const Cascades c = Compute({0.6f, -0.8f, 0.0f}, {50.0f});
    ASSERT_EQ(c.matrices.size(), 1u);
    // A texel size is the cascade's extent divided by the map size, so multiplying by 2048
    // restores the extent, which has to be a whole number.
    const float extent = c.texelSizes[0] * 2048.0f;
    EXPECT_FLOAT_EQ(extent, std::round(extent));
    EXPECT_GT(extent, 50.0f);
    EXPECT_GT(c.splits[0], -1.0f);
    EXPECT_LT(c.splits[0], 1.0f);
    EXPECT_TRUE(Finite(c.planes[0]));
}

TEST(LightTest, SplitsBecomeIncreasingDeviceDepthsAndCascadesChain)
{
    const Cascades c = Compute({0.6f, -0.8f, 0.0f}, {10.0f, 100.0f, 200.0f});
    ASSERT_EQ(c.splits.size(), 3u);
    ASSERT_EQ(c.planes.size(), 3u);
    EXPECT_LT(-1.0f, c.splits[0]);
    EXPECT_LT(c.splits[0], c.splits[1]);
    EXPECT_LT(c.splits[1], c.splits[2]);
    EXPECT_LT(c.splits[2], 1.0f);
    // Farther cascades cover more ground per texel.
    EXPECT_LT(c.texelSizes[0], c.texelSizes[1]);
    EXPECT_LT(c.texelSizes[1], c.texelSizes[2]);
    for (size_t i = 0; i < 3; ++i)
    {
        // The planes towards the light and away from it lie h + a and h
        // from the centre, so the box is 2h + a deep.
        const float h = c.texelSizes[i] * 2048.0f / 2.0f;
        // Planes 4 and 5 have opposite normals, so the centre's share cancels in the sum of their
        // distances: (h + a - d) + (h + d) = 2h + a. With h = 60 and a = 100 that is 220.
        EXPECT_NEAR(c.planes[i][4].w + c.planes[i][5].w, 2 * h + 100.0f, 1e-2f);
    }
}

TEST(LightTest, AVerticalLightTurnsTheUpVector)
{
    // With up (0, 1, 0) a light straight down would give no right vector.
    const Cascades c = Compute({0.0f, -1.0f, 0.0f}, {20.0f, 80.0f});
    for (const CascadePlanes& planes : c.planes)
    {
        EXPECT_TRUE(Finite(planes));
        // Plane 0 has the right vector as its normal, which shows that (1, 0, 0) served as up.
        EXPECT_FLOAT_EQ(planes[0].z, 1.0f); // (0,-1,0) x (1,0,0)
    }
}

TEST(LightTest, AnEmptySplitListGivesEmptyOutputs)
{
    DirectionalLight light;
    std::vector<float> splits;
    // The outputs start with two entries each, so empty results prove that they were cleared.
    std::vector<TMatrix4<float>> matrices(2);
    std::vector<float> texels(2);
    std::vector<CascadePlanes> planes(2);
    light.ComputeCascades({}, {}, splits, 100.0f, matrices, 2048.0f, texels, planes);
    EXPECT_TRUE(matrices.empty());
    EXPECT_TRUE(texels.empty());
    EXPECT_TRUE(planes.empty());
}
} // namespace
