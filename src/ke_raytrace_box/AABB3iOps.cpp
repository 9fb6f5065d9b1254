/*
 * Computes grown, step-aligned and scaled copies of integer boxes and extends boxes in place.
 * Corners are widened to int64 before the arithmetic and clamped back by Saturate, while the
 * extend functions only compare or merge.
 */
#include "ke_raytrace_box/AABB3iOps.h"

#include <algorithm>
#include <climits>

namespace
{
int32_t Saturate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
} // namespace

AABB3i AABB3iGrown(const AABB3i& b, int32_t margin)
{
    const int64_t m = margin;
    return {Saturate(b.minX - m), Saturate(b.minY - m), Saturate(b.minZ - m),
            Saturate(b.maxX + m), Saturate(b.maxY + m), Saturate(b.maxZ + m)};
}

void AABB3iAlignToStep(AABB3i& b, int32_t step)
{
    // The mask -step works only for powers of two. With step 8, a min of -3 becomes -8 and a max
    // of 9 becomes 16.
    if (step <= 1)
        return;
    const int64_t mask = -int64_t(step);
    auto down = [&](int32_t v) { return Saturate(int64_t(v) & mask); };
    auto up = [&](int32_t v) { return Saturate((int64_t(v) + step - 1) & mask); };
    b = {down(b.minX), down(b.minY), down(b.minZ), up(b.maxX), up(b.maxY), up(b.maxZ)};
}

AABB3i AABB3iScaled(const AABB3i& b, int32_t fx, int32_t fy, int32_t fz)
{
    return {Saturate(int64_t(b.minX) * fx), Saturate(int64_t(b.minY) * fy), Saturate(int64_t(b.minZ) * fz),
            Saturate(int64_t(b.maxX) * fx), Saturate(int64_t(b.maxY) * fy), Saturate(int64_t(b.maxZ) * fz)};
}

void AABB3iExtendByPoint(AABB3i& box, const KvVec3i& p)
{
    box.minX = std::min(box.minX, p.x);
    box.minY = std::min(box.minY, p.y);
    box.minZ = std::min(box.minZ, p.z);
    box.maxX = std::max(box.maxX, p.x);
    box.maxY = std::max(box.maxY, p.y);
    box.maxZ = std::max(box.maxZ, p.z);
}

void AABB3iExtendUnlessEmpty(AABB3i& box, const AABB3i& other, bool skipEmpty)
{
    // Only x decides emptiness, and a box with maxX equal to minX still extends.
    if (skipEmpty && other.maxX < other.minX)
        return;
    box.Extend(other);
}
