/*
 * Unpacks gelm words into quads, tells whether a texture sample under a hit is solid, and tests a
 * segment against an oriented box by looking for a separating axis. The three parts do not call
 * each other: a caller takes the TSegm index and sample origin from a decoded quad to find the
 * sample it wants tested. The only state kept between calls is the flag of the format warning.
 */
#include "kvRendKEVV/KEVVQueriesGeometry.h"

#include "Core/System/Log.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/Geometry.h"
#include "kv_t/PrintStream.h"

#include <cmath>
#include <cstring>

namespace KERendVolume
{
namespace
{
using TSegmData = _PrecompiledRAtomManag::_RAtomStateRec::_TSegmData;

bool g_formatWarned = false;

// u, v and the normal axis of each orientation.
constexpr int32_t kAxes[3][3] = {{0, 1, 2}, {2, 0, 1}, {2, 1, 0}};

// Leaves out untouched when any byte of the range falls outside the samples. The 64-bit offset
// keeps the sum from overflowing, and memcpy allows an unaligned source.
bool ReadAt(const uint8_t* samples, int32_t bytes, int64_t offset, int32_t size, void* out)
{
    if (offset < 0 || offset + size > bytes)
        return false;
    std::memcpy(out, samples + offset, static_cast<size_t>(size));
    return true;
}
} // namespace

bool DecodeGElm(uint32_t low, uint32_t high, bool encoded, int32_t coderMode, KEVVGElmQuad& quad)
{
    // The coder mode counts only for encoded gelms: mode 2 with encoded false still reads five-bit
    // sizes.
    const bool narrowHeight = encoded && (coderMode == 1 || coderMode == 2);
    const bool narrowWidth = encoded && coderMode == 2;
    quad.pos[0] = static_cast<int32_t>(low & 63);
    quad.pos[1] = static_cast<int32_t>((low >> 6) & 63);
    quad.pos[2] = static_cast<int32_t>((low >> 12) & 63);
    // Sizes are stored less one, so five bits give 1 to 32 and four bits 1 to 16; no quad is
    // empty.
    quad.width = static_cast<int32_t>((low >> 19) & (narrowWidth ? 15u : 31u)) + 1;
    quad.orientation = static_cast<int32_t>((low >> 24) & 3);
    quad.facing = static_cast<int32_t>((low >> 26) & 1);
    quad.u0 = static_cast<int32_t>(high & 63);
    quad.v0 = static_cast<int32_t>((high >> 6) & 63);
    quad.tsegm = static_cast<int32_t>((high >> 12) & 0x3FFF);
    quad.height = static_cast<int32_t>((high >> 26) & (narrowHeight ? 15u : 31u)) + 1;
    // Must come before the axis lookup, which has rows for 0 to 2 only. The integer fields are
    // already written by then, but corners, normal and flip are not.
    if (quad.orientation == 3)
        return false;
    const int32_t* axes = kAxes[quad.orientation];
    KvVec3f base{static_cast<float>(quad.pos[0]), static_cast<float>(quad.pos[1]), static_cast<float>(quad.pos[2])};
    // Moves the base to the voxel's far face when facing is 1. Voxel (3, 5, 7) with orientation 0,
    // facing 1, width 4 and height 2 has its base at (3, 5, 8) / 64 and its opposite corner at (7,
    // 7, 8) / 64.
    base[axes[2]] += static_cast<float>(quad.facing);
    base = base / 64.0f;
    KvVec3f u{}, v{};
    u[axes[0]] = static_cast<float>(quad.width) / 64.0f;
    v[axes[1]] = static_cast<float>(quad.height) / 64.0f;
    quad.corner[0] = base;
    quad.corner[1] = base + u;
    quad.corner[2] = base + v;
    quad.corner[3] = base + u + v;
    quad.normal = {};
    quad.normal[axes[2]] = quad.facing ? 1.0f : -1.0f;
    // u x v points to +z and +y for orientations 0 and 1, but z x y is -x for orientation 2, hence
    // the reversed condition there.
    quad.flip = quad.orientation == 2 ? quad.facing == 1 : quad.facing == 0;
    return true;
}

int32_t CDWithVVTestTSegmSample(uint8_t format, const uint8_t* samples, int32_t bytes, int32_t width, int32_t column,
                                int32_t row)
{
    // A column past the width would read a sample of the next row, so it is refused here; a row
    // too far down is caught by the byte range in ReadAt.
    if (column < 0 || row < 0 || column >= width)
        return 0;
    switch (format)
    {
    case TSegmData::FORMAT_R8G8B8A8:
    case TSegmData::FORMAT_KE_ENCODED:
    {
        uint32_t sample = 0;
        if (!ReadAt(samples, bytes, (int64_t{row} * width + column) * 4, 4, &sample))
            return 0;
        return sample != 0 ? 3 : 0;
    }
    case TSegmData::FORMAT_S3TC_DXT1:
    {
        uint64_t block = 0;
        // Blocks are 4 x 4 samples in 8 bytes. With width 16, column 6 and row 5 fall in block 1 *
        // 4 + 1 = 5, at byte 40, and the selector starts at bit 32 + 2 * (4 * 1 + 2) = 44.
        const int64_t index = int64_t{row / 4} * (width / 4) + column / 4;
        // An all-zero block has selector 0 throughout and would pass as solid below, so it is
        // taken as transparent first.
        if (!ReadAt(samples, bytes, index * 8, 8, &block) || block == 0)
            return 0;
        const auto selector = static_cast<uint32_t>(block >> (32 + 2 * (4 * (row % 4) + column % 4))) & 3;
        const auto colour0 = static_cast<uint32_t>(block & 0xFFFF);
        const auto colour1 = static_cast<uint32_t>((block >> 16) & 0xFFFF);
        // BC1: selector 3 is transparent when colour 0 <= colour 1.
        return selector != 3 || colour0 > colour1 ? 3 : 0;
    }
    default:
        // One flag serves all formats: after the first warning a different unreadable format also
        // returns -1 silently.
        if (!g_formatWarned)
        {
            g_formatWarned = true;
            const char* name = GetTSegmSampleFormatName(format, true);
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Warning: KEVVRendererWithCD::CDWithVVGElm: CD with ")
                .WriteStr(name)
                .WriteStr(" encoded VV geometry not supported\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_WARN("KEVVRendererWithCD::CDWithVVGElm: CD with {} encoded VV geometry not supported", name);
        }
        return -1;
    }
}

// Each comparison is strict, so touching counts as overlap. A value that is not a number fails
// every comparison it enters and therefore cannot reject the box.
bool KEVVSegmentOverlapsOBBOnEveryAxis(const KvVec3f& c, const KvVec3f& t, float h, const KvOBB& box, float margin)
{
    const KvVec3f d = c - box.GetCentre();
    float e[3];
    for (int32_t k = 0; k < 3; ++k)
        e[k] = box.edges[k] / 2.0f + margin;
    for (int32_t k = 0; k < 3; ++k)
        if (std::fabs(KvDot(d, box.axis[k])) > h * std::fabs(KvDot(t, box.axis[k])) + e[k])
            return false;
    for (int32_t k = 0; k < 3; ++k)
    {
        // t has no extent along an axis perpendicular to it, so h drops out here. If t is parallel
        // to the box axis, the product is zero and 0 > 0 rejects nothing.
        const KvVec3f l = KvCross(t, box.axis[k]);
        float reach = 0.0f;
        for (int32_t j = 0; j < 3; ++j)
            reach += e[j] * std::fabs(KvDot(box.axis[j], l));
        if (std::fabs(KvDot(d, l)) > reach)
            return false;
    }
    return true;
}

namespace
{
bool Finite(const KvVec3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Whether the box's axes are the identity's, bit for bit.
bool Unrotated(const KvOBB& box)
{
    static constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return std::memcmp(&box.axis[0], kIdentity, 3 * sizeof(float)) == 0 &&
           std::memcmp(&box.axis[1], kIdentity + 3, 3 * sizeof(float)) == 0 &&
           std::memcmp(&box.axis[2], kIdentity + 6, 3 * sizeof(float)) == 0;
}
} // namespace

bool KEVVSegmentOverlapsOBB(const KvVec3f& c, const KvVec3f& t, float h, const KvOBB& box, float margin)
{
    // Infinite or undefined values take the full test, because zero times infinity is not a number
    // and leaving those terms out could change the answer.
    if (!Unrotated(box) || !Finite(c) || !Finite(t) || !Finite(box.origin) || !Finite(box.edges) ||
        !std::isfinite(h) || !std::isfinite(margin))
        return KEVVSegmentOverlapsOBBOnEveryAxis(c, t, h, box, margin);
    // The same sums with the identity's zero terms left out: a finite value
    // plus or times zero is itself or zero, so every term that is kept comes
    // out bit for bit, and a zero's sign never reaches a comparison.
    float e[3], d[3];
    for (int32_t k = 0; k < 3; ++k)
    {
        e[k] = box.edges[k] / 2.0f + margin;
        d[k] = c[k] - (box.origin[k] + box.edges[k] * 0.5f);
    }
    for (int32_t k = 0; k < 3; ++k)
        if (std::fabs(d[k]) > h * std::fabs(t[k]) + e[k])
            return false;
    // Against t x x, t x y, t x z: (0, t.z, -t.y), (-t.z, 0, t.x), (t.y, -t.x, 0).
    if (std::fabs(d[1] * t.z + d[2] * -t.y) > e[1] * std::fabs(t.z) + e[2] * std::fabs(t.y))
        return false;
    if (std::fabs(d[0] * -t.z + d[2] * t.x) > e[0] * std::fabs(t.z) + e[2] * std::fabs(t.x))
        return false;
    // This axis catches what the face axes miss. For a box from 0 to 2, margin 0, c = (2.5, 2.5,
    // 1), t = (0.707, -0.707, 0) and h = 2, d is (1.5, 1.5, 0): x gives 1.5 against 2.41 and
    // passes, but here 2.12 exceeds 1.41, so there is no overlap.
    return !(std::fabs(d[0] * t.y + d[1] * -t.x) > e[0] * std::fabs(t.y) + e[1] * std::fabs(t.x));
}

void ResetQueryWarningsForTest()
{
    g_formatWarned = false;
}

} // namespace KERendVolume
