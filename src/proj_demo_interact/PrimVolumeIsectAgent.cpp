#include "proj_demo_interact/PrimVolumeIsectAgent.h"

#include <algorithm>
#include <cmath>

AABB3i _PrimVolumeIsectAgent::SegmentBox(const PrimRay& ray)
{
    const KvVec3f h = ray.direction * (0.5f * ray.length);
    AABB3i box;
    int32_t* mins = &box.minX;
    int32_t* maxs = &box.maxX;
    for (int a = 0; a < 3; ++a)
    {
        mins[a] = int32_t(ray.origin[a] + h[a] - std::fabs(h[a]));
        maxs[a] = int32_t(ray.origin[a] + h[a] + std::fabs(h[a]));
    }
    return box;
}

bool _PrimVolumeIsectAgent::SegmentBoxTest(const PrimRay& ray, const KvVec3i& centre, int32_t halfExtent,
                                           int32_t margin)
{
    const KvVec3f w = ray.direction * (0.5f * ray.length);
    const KvVec3f e = ray.origin + w - KvVecCast<float>(centre);
    const float f = float(halfExtent + margin);
    const KvVec3f aw{std::fabs(w.x), std::fabs(w.y), std::fabs(w.z)};
    if (std::fabs(e.x) > aw.x + f || std::fabs(e.y) > aw.y + f || std::fabs(e.z) > aw.z + f)
        return false;
    if (std::fabs(e.y * w.z - e.z * w.y) > f * (aw.z + aw.y))
        return false;
    if (std::fabs(e.z * w.x - e.x * w.z) > f * (aw.z + aw.x))
        return false;
    return !(std::fabs(e.x * w.y - e.y * w.x) > f * (aw.y + aw.x));
}

bool _PrimVolumeIsectAgent::SphereTest(PrimRay& ray, const PrimSphere& sphere, int32_t margin)
{
    const KvVec3f c = KvVecCast<float>(sphere.centre);
    const float r = float(sphere.radius), m = float(margin);
    const KvVec3f v = c - ray.origin;
    const float g = KvDot(v, v);
    if (g <= r * r)
    {
        ray.length = 0.0f;
        return true;
    }
    const float reach = ray.length + r + m;
    if (g > reach * reach)
        return false;
    const float t = KvDot(ray.direction, v);
    if (t < -r)
        return false;
    const KvVec3f p = ray.origin + ray.direction * t;
    const KvVec3f pc = p - c;
    const float u = KvLength(pc);
    if (u * u > (r + m) * (r + m))
        return false;
    const float l = std::min(m, u);
    const KvVec3f shifted = ray.origin - pc / std::max(u, 1e-30f) * l;
    const KvVec3f sc = shifted - c;
    if (KvDot(sc, sc) <= r * r)
    {
        ray.length = 0.0f;
        return true;
    }
    if (t < 0.0f)
        return false;
    const float s = t - std::sqrt(std::max(r * r - (u - l) * (u - l), 0.0f));
    if (!(s < ray.length))
        return false;
    ray.length = std::max(s, 0.0f);
    return true;
}

bool _PrimVolumeIsectAgent::LodTest(const KvVec3f& p, const KvVec3i& boxMin, int32_t size, float factor) const
{
    const float m = float(size) * factor;
    float d2 = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        const float lo = float(boxMin[a]), hi = float(boxMin[a] + size);
        const float d = p[a] - std::clamp(p[a], lo, hi);
        d2 += d * d;
    }
    return m * m > lodThreshold * lodThreshold * d2;
}
