#pragma once

// KEVVDebugDrawSink: where the volume renderer's debug geometry goes. The
// renderer owns one sink (a do-nothing one until the program installs its
// own) and hands it lines, capsules and labels; the base class turns quads,
// boxes and convex volumes into DrawLine calls, so a sink that draws lines,
// capsules and text draws everything. Positions are DC, colours RGBA 0..1;
// the lifetime's unit is the sink's.
//
// Box edges follow one table of corner-code pairs, (0,1) (2,3) (4,5) (6,7)
// (0,4) (1,5) (2,6) (3,7) (0,2) (1,3) (4,6) (5,7): bit k of a code takes
// the maximum on axis k (or adds edge vector k of a shape).
//
// Renderer thread only.

#include "kv_t/Vec3.h"

#include <cstdint>

struct AABB3i;
struct KvCapsule;
struct KvOBB;

namespace KERendVolume
{

// A box as a corner and three edge vectors.
struct DebugBoxShape
{
    KvVec3f origin;
    KvVec3f edges[3];

    KvVec3f Corner(uint32_t code) const;
};

// A box around its centre, each corner mapped by the matrix when given
// (row vectors, translation in the fourth row).
struct DebugCentredBox
{
    float centre[3];
    float halfSizes[3];
    const float* matrix; // 4 x 4, or null
};

class KEVVDebugDrawSink
{
public:
    static constexpr uint8_t kBoxEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 4}, {1, 5},
                                                  {2, 6}, {3, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}};

    virtual ~KEVVDebugDrawSink() = default;

    virtual void DrawLine(const float from[3], const float to[3], const float colourFrom[4], const float colourTo[4],
                          float width, int32_t lifetime);
    // The four points back to back.
    virtual void DrawQuadPoints(const float points[12], int32_t gridOrder, const float colour[4], float width,
                                int32_t lifetime);
    // The outline p0 p1 p3 p2 with gridOrder (2 x 2 grid order), else p0 p1
    // p2 p3.
    virtual void DrawQuad(const float p0[3], const float p1[3], const float p2[3], const float p3[3], bool gridOrder,
                          const float colour[4], float width, int32_t lifetime);
    virtual void DrawBoxI(const AABB3i& box, const float colour[4], float width, int32_t lifetime);
    // corners: min then max.
    virtual void DrawBox(const float corners[6], const float colour[4], float width, int32_t lifetime);
    // The edges of the convex volume of six planes (a, b, c, d; inside when
    // a x + b y + c z + d >= 0): corner pairs that share two planes.
    virtual void DrawConvex(const float planes[6][4], const float colour[4], float width, int32_t lifetime);
    virtual void DrawCapsule(const KvCapsule& capsule, const float colour[4], float width, int32_t lifetime,
                             int32_t detail);
    virtual void DrawText(const float position[3], const char* text, const float colour[3], int32_t reserved,
                          int32_t lifetime, const float background[4]);

protected:
    void DrawEdges(const KvVec3f corners[8], const float colour[4], float width, int32_t lifetime);
};

} // namespace KERendVolume
