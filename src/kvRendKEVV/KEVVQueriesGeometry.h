#pragma once

// The geometric pieces of ray casts and capsule overlaps against rendered
// volumes: gelms decoded into quads of voxel faces, the solidity of a
// texture-segment (TSegm) sample under a hit, and the segment test against an
// oriented box that steers the node walk. Plain functions; main thread only.
//
// A gelm is 64 bits, read as a low and a high word. Low: bits 0-5, 6-11,
// 12-17 the voxel position x, y, z in the node (0-63); 19-23 width - 1 (only
// 19-22 when both sizes are narrowed); 24-25 orientation (0 normal to z, 1 to
// y, 2 to x; 3 is malformed); 26 facing (1: on the voxel's positive face,
// facing +). High: bits 0-5, 6-11 the sample origin u, v in its TSegm; 12-25
// the TSegm index; 26-30 height - 1 (only 26-29 when narrowed). The encoded
// form (the state's geometry encoding byte's high nibble 4) narrows the
// height in coder mode 1, both sizes in coder mode 2.
//
// CDWithVVTestTSegmSample answers 3 for a solid sample, 0 for a transparent
// one or one whose bytes lie outside the TSegm, -1 for a format it cannot
// read, after "Warning: KEVVRendererWithCD::CDWithVVGElm: CD with " name "
// encoded VV geometry not supported\n" (once per process, also logged).

#include "kv_t/OrientedBox.h"
#include "kv_t/Vec3.h"

#include <cstdint>

namespace KERendVolume
{

struct KEVVGElmQuad
{
    int32_t pos[3]; // voxel in the node
    int32_t width, height;
    int32_t orientation, facing;
    int32_t u0, v0, tsegm;
    // In the node's unit cube: c0 the base corner, c1 along u, c2 along v, c3 both.
    KvVec3f corner[4];
    KvVec3f normal; // outward
    // Give a sample's corners as c1, c0, c3, c2, so that (second - first) x
    // (third - first) points along the outward normal.
    bool flip;
};

// False for the malformed orientation 3.
bool DecodeGElm(uint32_t low, uint32_t high, bool encoded, int32_t coderMode, KEVVGElmQuad& quad);

// What a ray needs to pass over a quad: the box that DecodeGElm's corners
// span in the node's unit cube, its ends in whole 64ths of the node's edge
// (the corners are those 64ths as floats, exact below 2), the sizes and the
// TSegm.
struct KEVVGElmSpan
{
    int32_t lo[3], hi[3];
    int32_t width, height, tsegm;
};
// False for the malformed orientation 3, as DecodeGElm. Inline: a ray
// passes over most of a node's quads on this span alone.
inline bool DecodeGElmSpan(uint32_t low, uint32_t high, bool encoded, int32_t coderMode, KEVVGElmSpan& span)
{
    const int32_t orientation = static_cast<int32_t>((low >> 24) & 3);
    if (orientation == 3)
        return false;
    const bool narrowHeight = encoded && (coderMode == 1 || coderMode == 2);
    const bool narrowWidth = encoded && coderMode == 2;
    const int32_t width = static_cast<int32_t>((low >> 19) & (narrowWidth ? 15u : 31u)) + 1;
    const int32_t height = static_cast<int32_t>((high >> 26) & (narrowHeight ? 15u : 31u)) + 1;
    span.width = width;
    span.height = height;
    span.tsegm = static_cast<int32_t>((high >> 12) & 0x3FFF);
    // u, v and the normal are x, y, z for orientation 0, z, x, y for 1 and
    // z, y, x for 2; the voxel's face on the + side is one further out.
    const auto facing = static_cast<int32_t>((low >> 26) & 1);
    span.lo[0] = static_cast<int32_t>(low & 63) + (orientation == 2 ? facing : 0);
    span.lo[1] = static_cast<int32_t>((low >> 6) & 63) + (orientation == 1 ? facing : 0);
    span.lo[2] = static_cast<int32_t>((low >> 12) & 63) + (orientation == 0 ? facing : 0);
    span.hi[0] = span.lo[0] + (orientation == 0 ? width : orientation == 1 ? height : 0);
    span.hi[1] = span.lo[1] + (orientation == 1 ? 0 : height);
    span.hi[2] = span.lo[2] + (orientation == 0 ? 0 : width);
    return true;
}

// The span as DecodeGElm's floats: each end converted once.
struct KEVVGElmBox
{
    float lo[3], hi[3];
    int32_t width, height, tsegm;
};
inline KEVVGElmBox GElmBoxOfSpan(const KEVVGElmSpan& span)
{
    KEVVGElmBox box;
    for (int32_t a = 0; a < 3; ++a)
    {
        box.lo[a] = static_cast<float>(span.lo[a]) / 64.0f;
        box.hi[a] = static_cast<float>(span.hi[a]) / 64.0f;
    }
    box.width = span.width;
    box.height = span.height;
    box.tsegm = span.tsegm;
    return box;
}
// The quad of the words whose span DecodeGElmSpan gave, as its box: what DecodeGElm gives
// them, bit for bit, with the corners taken from the box's ends rather than
// found again. Inline: a ray decodes each quad it passes no further.
inline KEVVGElmQuad DecodeGElmOfBox(uint32_t low, uint32_t high, const KEVVGElmBox& box)
{
    KEVVGElmQuad quad;
    quad.pos[0] = static_cast<int32_t>(low & 63);
    quad.pos[1] = static_cast<int32_t>((low >> 6) & 63);
    quad.pos[2] = static_cast<int32_t>((low >> 12) & 63);
    quad.width = box.width;
    quad.height = box.height;
    quad.orientation = static_cast<int32_t>((low >> 24) & 3);
    quad.facing = static_cast<int32_t>((low >> 26) & 1);
    quad.u0 = static_cast<int32_t>(high & 63);
    quad.v0 = static_cast<int32_t>((high >> 6) & 63);
    quad.tsegm = box.tsegm;
    // u, v and the normal axis, as DecodeGElm reads them.
    const int32_t u = quad.orientation == 0 ? 0 : 2;
    const int32_t v = quad.orientation == 1 ? 0 : 1;
    const int32_t n = 2 - quad.orientation;
    // The base corner is the box's low end, the one across it the high end;
    // the corners along u and v take the high end on their axis alone.
    for (int32_t a = 0; a < 3; ++a)
    {
        quad.corner[0][a] = box.lo[a];
        quad.corner[1][a] = a == u ? box.hi[a] : box.lo[a];
        quad.corner[2][a] = a == v ? box.hi[a] : box.lo[a];
        quad.corner[3][a] = box.hi[a];
        quad.normal[a] = a != n ? 0.0f : quad.facing ? 1.0f : -1.0f;
    }
    quad.flip = quad.orientation == 2 ? quad.facing == 1 : quad.facing == 0;
    return quad;
}

// bytes: the size of the TSegm at samples; width its samples per row.
int32_t CDWithVVTestTSegmSample(uint8_t format, const uint8_t* samples, int32_t bytes, int32_t width, int32_t column,
                                int32_t row);

// The segment (centre c, unit direction t, half length h) against the box
// grown by margin on every side: separating axes are the box's three and
// their three cross products with t.
bool KEVVSegmentOverlapsOBB(const KvVec3f& c, const KvVec3f& t, float h, const KvOBB& box, float margin);
// The same test on all six axes whatever the box: KEVVSegmentOverlapsOBB
// takes a shorter road to the same answer for an unrotated box and finite
// values, and this is what it must agree with.
bool KEVVSegmentOverlapsOBBOnEveryAxis(const KvVec3f& c, const KvVec3f& t, float h, const KvOBB& box, float margin);

// The process-wide once-only warning prints again (tests only).
void ResetQueryWarningsForTest();

} // namespace KERendVolume
