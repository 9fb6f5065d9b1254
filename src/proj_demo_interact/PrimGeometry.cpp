/*
 * Does the arithmetic for capsules, rays and pen ranges with no state beyond the records
 * themselves. The intersection agent first turns a requested SDP interval into pens, moves a ray
 * into a model's space where needed, then searches. The ray text serves its debug output.
 */
#include "proj_demo_interact/PrimGeometry.h"

#include "kv_t/NumFormat.h"

#include <algorithm>
#include <cmath>

AABB3i BrushCapsule::GetBox() const
{
    const KvVec3f e = End();
    AABB3i box;
    int32_t* mins = &box.minX;
    int32_t* maxs = &box.maxX;
    for (int a = 0; a < 3; ++a)
    {
        mins[a] = int32_t(std::min(origin[a], e[a]) - radius);
        maxs[a] = int32_t(std::max(origin[a], e[a]) + radius);
    }
    return box;
}

bool BrushCapsule::ContainsPoint(const KvVec3f& p) const
{
    float t = KvDot(p - origin, direction);
    // Clamping to the segment gives the nearest point on it and rounds the ends; unclamped, the
    // test would be for an endless cylinder.
    t = t < 0.0f ? 0.0f : std::min(t, length);
    const KvVec3f d = p - (origin + direction * t);
    return radius * radius >= KvDot(d, d);
}

bool BrushCapsule::ContainsBox(const AABB3i& box) const
{
    // A capsule is convex, so eight corners inside put the whole box inside.
    for (int i = 0; i < 8; ++i)
    {
        const KvVec3f corner{float((i & 1) ? box.maxX : box.minX), float((i & 2) ? box.maxY : box.minY),
                             float((i & 4) ? box.maxZ : box.minZ)};
        if (!ContainsPoint(corner))
            return false;
    }
    return true;
}

int PrimIsectParams::SetPenRange(uint64_t requested, uint64_t mask, int32_t pen0Sdp, bool clampLow, bool clampHigh)
{
    const int32_t mlo = PrimSdpLow(mask), mhi = PrimSdpHigh(mask);
    int32_t lo = PrimSdpLow(requested) == -1 ? mlo : PrimSdpLow(requested);
    if (!clampLow && lo > mhi)
        return 1;
    // The inner max keeps the bounds ordered, as std::clamp requires, when the mask's high lies
    // below its low.
    lo = std::clamp(lo, mlo, std::max(mlo, mhi));
    int32_t hi = PrimSdpHigh(requested) == -1 ? mhi : PrimSdpHigh(requested);
    if (!clampHigh && hi < mlo)
        return 1;
    hi = std::clamp(hi, mlo, std::max(mlo, mhi));
    // With mask 13..20, pen-0 SDP 13 and request 10..15, the low end clamps to 13, giving pens
    // 0..2.
    lowestPen = lo - pen0Sdp;
    highestPen = hi - pen0Sdp;
    return 0;
}

// The length passes through unscaled, so _GetIsect normalises a stretched direction and rescales
// the length itself.
PrimRay InverseTransformRay(const KvTransform& transform, const PrimRay& ray, const KvVec3i& offset)
{
    // The point inverse adds its offset argument after undoing the transform.
    return {transform.InvTransformPointRel(ray.origin, offset), transform.InvRotateDir(ray.direction), ray.length};
}

std::string PrimRayText(const PrimRay& ray, float scale)
{
    std::string text = "o(";
    for (int a = 0; a < 3; ++a)
        text.append(kvFloatToStrPrec(ray.origin[a] * scale, 2, false)).append(a < 2 ? "," : ")");
    text.append(",d(");
    // The direction is a ratio, not a distance, so scale does not apply.
    for (int a = 0; a < 3; ++a)
        text.append(kvFloatToStrPrec(ray.direction[a], 2, false)).append(a < 2 ? "," : ")");
    text.append(",L").append(kvFloatToStrPrec(ray.length * scale, 6, false));
    return text;
}
