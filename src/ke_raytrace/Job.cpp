/*
 * Fills a job's template settings and turns a pixel position into a viewing ray from the camera
 * fields the job carries.
 */
#include "ke_raytrace/Job.h"

#include <cstring>

KvTraceParams KvTraceParams::Defaults(int32_t minTermSdp)
{
    KvTraceParams params;
    params.minTermSdp = minTermSdp;
    return params;
}

void _KERaytrace::_Job::InitTemplate()
{
    // This also wipes member defaults such as maxDepth 1, so it has to come before the assignments
    // below.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    for (int i = 0; i < 4; ++i)
        cameraMatrix[5 * i] = 1.0f;
    params.maxDistance = 3276800.0f;
    params.maxDepth = 2;
    params.lumMix = 1.0f;
    params.diffuseSamples = 150;
    params.specularSamples = 150;
}

_KERaytrace::_PixelRay _KERaytrace::_PixelRayAt(const _KERaytrace::_Job& job, int32_t x, int32_t y)
{
    const KvVec3f forward{job.forward[0], job.forward[1], job.forward[2]};
    const KvVec3f xAxis{job.xAxis[0], job.xAxis[1], job.xAxis[2]};
    const KvVec3f up{job.up[0], job.up[1], job.up[2]};
    // Adding half a pixel aims at the centre: x = 0 with invSize 0.25 gives -0.75 times the
    // horizontal tangent.
    const float a = ((static_cast<float>(x) + 0.5f) * job.invSize[0] - 0.5f) * 2.0f * job.tanHalf[0];
    const float b = ((static_cast<float>(y) + 0.5f) * job.invSize[1] - 0.5f) * 2.0f * job.tanHalf[1];
    const KvVec3f v = forward + xAxis * a + up * b;
    _KERaytrace::_PixelRay ray;
    ray.x = x;
    ray.y = y;
    ray.direction = v / KvLength(v);
    ray.invCos = 1.0f / KvDot(ray.direction, forward);
    return ray;
}
