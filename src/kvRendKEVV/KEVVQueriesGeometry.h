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
// span in the node's unit cube (the same floats), the sizes and the TSegm.
struct KEVVGElmBox
{
    float lo[3], hi[3];
    int32_t width, height, tsegm;
};
// False for the malformed orientation 3, as DecodeGElm.
bool DecodeGElmBox(uint32_t low, uint32_t high, bool encoded, int32_t coderMode, KEVVGElmBox& box);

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
