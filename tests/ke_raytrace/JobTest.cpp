/*
 * Pins the job's start values and the geometry of its camera rays by literal numbers, so a changed
 * default or sign shows up here first. Both tests begin from InitTemplate and build the job
 * afresh, sharing no state.
 */
#include "ke_raytrace/Job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using Job = _KERaytrace::_Job;

TEST(JobTest, TheTemplateAndTheBatchDefaults)
{
    auto job = std::make_unique<Job>();
    job->InitTemplate();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(job->cameraMatrix[4 * r + c], r == c ? 1.0f : 0.0f);
    EXPECT_EQ(job->params.maxDistance, 3276800.0f);
    EXPECT_EQ(job->params.maxDepth, 2);
    EXPECT_EQ(job->params.lumMix, 1.0f);
    EXPECT_EQ(job->params.diffuseSamples, 150);
    EXPECT_EQ(job->params.specularSamples, 150);
    EXPECT_EQ(job->rayCount, 0);
    EXPECT_EQ(job->stats.records, 0u);

    // The argument comes back as minTermSdp. The batch defaults are not the template's: the
    // distance is a tenth of it, and no diffuse or specular samples are asked for.
    const KvTraceParams batch = KvTraceParams::Defaults(6);
    EXPECT_EQ(batch.maxDistance, 327680.0f);
    EXPECT_EQ(batch.skyOnly, 0);
    EXPECT_EQ(batch.maxDepth, 1);
    EXPECT_EQ(batch.minTermSdp, 6);
    EXPECT_EQ(batch.diffuseSamples, 0);
    EXPECT_EQ(batch.specularSamples, 0);
}

TEST(JobTest, PixelRaysSpanTheFieldOfView)
{
    auto job = std::make_unique<Job>();
    job->InitTemplate();
    // The x axis points along -x, so a pixel right of the centre gets a negative direction.x.
    const float forward[3] = {0.0f, 0.0f, 1.0f}, xAxis[3] = {-1.0f, 0.0f, 0.0f}, up[3] = {0.0f, 1.0f, 0.0f};
    std::copy(forward, forward + 3, job->forward);
    std::copy(xAxis, xAxis + 3, job->xAxis);
    std::copy(up, up + 3, job->up);
    job->width = 4;
    job->height = 2;
    job->invSize[0] = 0.25f;
    job->invSize[1] = 0.5f;
    job->tanHalf[0] = 1.0f; // 90 degrees across
    job->tanHalf[1] = 0.5f;
    // Pixel (3, 1): a = (3.5 / 4 - 0.5) x 2 = 0.75, b = (1.5 / 2 - 0.5) x 1 = 0.25.
    const _KERaytrace::_PixelRay ray = _KERaytrace::_PixelRayAt(*job, 3, 1);
    // The ray before normalising is (-0.75, 0.25, 1), of length sqrt(1.625) = 1.2748. Its forward
    // part is 1, so the same length is also one over the cosine to the view axis, expected in
    // invCos.
    const float length = std::sqrt(1.0f + 0.75f * 0.75f + 0.25f * 0.25f);
    EXPECT_EQ(ray.x, 3);
    EXPECT_EQ(ray.y, 1);
    EXPECT_NEAR(ray.direction.x, -0.75f / length, 1e-6f);
    EXPECT_NEAR(ray.direction.y, 0.25f / length, 1e-6f);
    EXPECT_NEAR(ray.direction.z, 1.0f / length, 1e-6f);
    EXPECT_NEAR(ray.invCos, length, 1e-5f);
}
} // namespace
