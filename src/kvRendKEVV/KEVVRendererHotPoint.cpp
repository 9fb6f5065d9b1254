// The hot point: where the view camera is heading, worked out at the start
// of every scan for the voxel scene object to read.

#include "kvRendKEVV/KEVVRenderer.h"

#include "kvRendKEVV/KEVVRendContext.h"

#include "kvPhys/PhysMath.h"

#include <algorithm>
#include <cmath>

namespace KERendVolume
{

void _KEVVRenderer::UpdateHotPoint(float dt, const ViewAheadSettings& ahead, float aheadCap)
{
    m_viewAhead = ahead;
    float p[3] = {0.0f, 0.0f, 0.0f};
    float z[3] = {0.0f, 0.0f, 1.0f};
    if (m_context)
    {
        const float* pose = m_context->GetViewCamera().pose;
        for (int a = 0; a < 3; ++a)
        {
            z[a] = pose[8 + a];
            p[a] = pose[12 + a];
        }
    }
    HotPoint hot;
    for (int a = 0; a < 3; ++a)
        hot.centre[a] = p[a];
    if (m_viewAhead.aheadEnabled != 0)
    {
        float v = m_viewAhead.aheadSpeed * dt;
        if (aheadCap >= 0.0f)
            v = std::min(v, aheadCap);
        const float d = v * 8192.0f;
        // The camera looks along minus z.
        const float m = 1.05f / (m_viewAhead.aheadBlend + 0.05f);
        float squared = 0.0f;
        for (int a = 0; a < 3; ++a)
        {
            const float q = p[a] - d * z[a];
            hot.centre[a] = q + m * (p[a] - q);
            squared += (q - hot.centre[a]) * (q - hot.centre[a]);
        }
        hot.radius = std::sqrt(squared);
    }
    // A blend near -0.05 or a camera beyond the integer range gives
    // infinite or NaN values: saturate them rather than convert blindly.
    for (int a = 0; a < 3; ++a)
        hot.centreInt[a] = kvphys::TruncToInt(hot.centre[a]);
    hot.radiusInt = kvphys::TruncToInt(hot.radius);
    m_hotPoint = hot;
}

} // namespace KERendVolume
