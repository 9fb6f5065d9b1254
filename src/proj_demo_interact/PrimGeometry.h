#pragma once

// The small shape records of the demo tools and of the intersection agent,
// with their fixed formulas: the brush capsule, the ray, the agent's
// per-search parameters and hit, and the debug text of a ray.
//
// Positions and lengths are DC (2^-13 m); arithmetic is single precision and
// "truncated" means converted toward zero. Boxes are AABB3i, empty as min
// INT_MAX and max INT_MIN. Nothing here allocates, locks or reports.

#include "kv_t/Geometry.h"
#include "kv_t/Transform.h"
#include "kv_t/Vec3.h"

#include <cstdint>
#include <string>

class _KvVPlotterHead;

// Every point within radius of the segment from origin to origin + length x
// direction (direction of unit length).
struct BrushCapsule
{
    KvVec3f origin;
    KvVec3f direction;
    float length;
    float radius;

    KvVec3f End() const { return origin + direction * length; }
    // Per axis trunc(min(origin, end) - r) .. trunc(max(origin, end) + r).
    AABB3i GetBox() const;
    // The surface counts as inside.
    bool ContainsPoint(const KvVec3f& p) const;
    // All eight corners inside, the max corners taken as they are.
    bool ContainsBox(const AABB3i& box) const;
};
static_assert(sizeof(BrushCapsule) == 32);

// The first seven floats of a capsule: the searches shorten only the length.
struct PrimRay
{
    KvVec3f origin;
    KvVec3f direction;
    float length;
};
static_assert(sizeof(PrimRay) == 28);

// A sphere of the thick-ray test, integer centre and radius.
struct PrimSphere
{
    KvVec3i centre;
    int32_t radius;
};

// One collection's or object's search of the intersection agent.
struct PrimIsectParams
{
    int32_t margin; // set by every caller: added to each box, the ray's radius
    int32_t collectionId = -1;
    _KvVPlotterHead* collection = nullptr;
    int32_t lowestPen = 0;
    int32_t highestPen = 0;
    AABB3i searchBox{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    const KvTransform* transform = nullptr;

    // SDP intervals are two i32 packed in 64 bits, the lower SDP in the low
    // half; -1 in a half of the request means open on that side. pen0Sdp is
    // the collection's pen-0 voxel SDP. 0: matched and the pens set; 1: no
    // match, nothing changed.
    int SetPenRange(uint64_t requested, uint64_t mask, int32_t pen0Sdp, bool clampLow, bool clampHigh);
};

// The 64-bit interval of two SDPs, lo in the low half.
constexpr uint64_t PrimSdpInterval(int32_t lo, int32_t hi)
{
    return uint64_t(uint32_t(lo)) | (uint64_t(uint32_t(hi)) << 32);
}
constexpr int32_t PrimSdpLow(uint64_t interval) { return int32_t(uint32_t(interval)); }
constexpr int32_t PrimSdpHigh(uint64_t interval) { return int32_t(uint32_t(interval >> 32)); }

// The atlas element of a dynamic hit (kind 0 and an empty box for static
// hits).
struct PrimAtlasElement
{
    uint8_t kind = 0;
    int8_t sdp = 0;
    int8_t terminal = 0;
    uint8_t lowestMaskLod = 0;
    AABB3i box{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
};

// What a query has hit so far: the centre of the hit cell in the target's
// coordinates, its pen (255 none) and its SDP code.
struct PrimIsectHit
{
    KvVec3i position{0, 0, 0};
    uint8_t pen = 255;
    uint8_t sdpCode = 0;
    PrimAtlasElement element;

    // The element back to kind 0 and an empty box; the rest stays.
    void ResetElement() { element = PrimAtlasElement{}; }
};

// The ray in the transform's local space, shifted by offset; the length
// stays. Kind 0: origin + offset; kind 1: the origin through the inverse
// matrix plus offset, the direction through the inverse 3x3 part (not
// renormalised); kind 2: origin - translation + offset.
PrimRay InverseTransformRay(const KvTransform& transform, const PrimRay& ray, const KvVec3i& offset);

// "o(x,y,z),d(x,y,z),Ll": origin and length times scale, origin and direction
// with 2 decimals, the length with 6.
std::string PrimRayText(const PrimRay& ray, float scale);
