/*
 * Computes the 27 colours of an RA in stages that write into the same arrays. Occluder shading
 * first rejects the whole cube with a bounding-sphere test and only then samples the 27 points.
 * The LOD and tint stage and the bucket palette fill a set with one colour, so they replace the
 * shading instead of blending with it. The caller must therefore initialise the arrays and call
 * the stages in that order.
 */
#include "kvRendKEVV/KEVVDrawColours.h"

#include "kvRendKEVV/KEVVGeometry.h"

#include <algorithm>
#include <cmath>

namespace KERendVolume
{
namespace
{
// Distance from p to the occluder's segment.
float SegmentDistance(const LightOccluder& o, const KvVec3f& p)
{
    const KvVec3f start = KvVecOf(o.start), dir = KvVecOf(o.direction);
    // The dot product is a distance along the segment only when direction has unit length.
    // Clamping it makes points beyond an end measure to that end.
    const float t = std::clamp(KvDot(p - start, dir), 0.0f, o.length);
    return KvLength(p - (start + dir * t));
}

void Fill(uint32_t colours[kRAColours], uint32_t value)
{
    std::fill(colours, colours + kRAColours, value);
}
} // namespace

uint32_t PackColorRGBA8(float r, float g, float b)
{
    // Clamped in float before the conversion: a colour amount from the
    // settings can make a channel infinite or NaN (max with 0 first turns
    // NaN into 0).
    const auto channel = [](float x) {
        return static_cast<uint32_t>(std::min(std::max(0.0f, x * 255.0f + 0.5f), 255.0f));
    };
    // Tested before rounding: a channel of 0.001 packs to 0 but still gives alpha 255.
    const uint32_t alpha = std::max({r, g, b}) > 0.0f ? 255u : 0u;
    return channel(r) | channel(g) << 8 | channel(b) << 16 | alpha << 24;
}

bool LightOccluderParams::TouchesSphere(const LightOccluder* occluders, size_t count, const KvVec3f& centre,
                                        float radius)
{
    for (size_t i = 0; i < count; ++i)
    {
        const LightOccluder& o = occluders[i];
        // The occluder's radius loses its fraction before the sphere's is added, so 2.9 counts as
        // 2.
        const float reach = std::trunc(o.radius) + radius;
        const KvVec3f start = KvVecOf(o.start), dir = KvVecOf(o.direction);
        const KvVec3f d = centre - start;
        const float along = KvDot(d, dir);
        // By Pythagoras this is the squared distance to the endless line, a cheap rejection before
        // the closest point is worked out.
        if (KvDot(d, d) - along * along > reach * reach)
            continue;
        if (along < -reach || along > o.length + reach)
            continue;
        const KvVec3f closest = start + dir * std::clamp(along, 0.0f, o.length);
        const KvVec3f off = centre - closest;
        if (KvDot(off, off) <= reach * reach)
            return true;
    }
    return false;
}

void LightOccluderParams::ShadeRA(const LightOccluder* occluders, size_t count, const int32_t position[3], int32_t edge,
                                  uint32_t colours[kRAColours], const KvTransform* transform) const
{
    const float d = static_cast<float>(edge);
    const KvVec3f p{float(position[0]), float(position[1]), float(position[2])};
    KvVec3f centre = p + KvVec3f{d / 2, d / 2, d / 2};
    if (transform && transform->kind != kvTransformIdentity)
        centre = transform->TransformPointRel(centre, {0, 0, 0});
    // 0.8660254 is half the square root of 3, so the sphere reaches the corners of a cube of edge
    // d. Without a touch the colours stay as the caller set them.
    if (!TouchesSphere(occluders, count, centre, 0.8660254f * d))
        return;
    const float maxShade = drawParams[1], falloffConst = drawParams[2], falloffPerRadius = drawParams[3];
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
            {
                const KvVec3f sample = p + KvVec3f{float(i), float(j), float(k)} * (d / 2);
                float s = 0.0f;
                for (size_t o = 0; o < count; ++o)
                {
                    const LightOccluder& occluder = occluders[o];
                    // Shade grows from 0 at the occluder's radius to 1 further in, and the
                    // strongest occluder wins instead of the sum. With radius 10, distance 8.5,
                    // falloffPerRadius 0.2 and falloffConst 1 it is 1.5 / 3 = 0.5, which gives
                    // grey 255 - 127 = 128 if maxShade allows it.
                    const float v = std::min(1.0f, (occluder.radius - SegmentDistance(occluder, sample)) /
                                                       (falloffPerRadius * occluder.radius + falloffConst));
                    s = std::max(s, v);
                }
                const auto grey = static_cast<uint32_t>(255 - int(std::min(s, maxShade) * 254.0f));
                colours[k * 9 + j * 3 + i] = grey | grey << 8 | grey << 16 | 0xFF000000u;
            }
}

void ApplyLodAndTint(const RAColourSettings& settings, uint32_t& word0, bool decrementCountdown, uint32_t tint,
                     uint32_t multiplicative[kRAColours], uint32_t additive[kRAColours])
{
    float a = settings.lodDebugMode != 0 ? settings.lodDebugColAmount : 0.0f;
    const uint32_t tintAlpha = tint >> 24;
    // Written as a negated comparison so that a NaN amount counts as invisible. Returning here
    // leaves the countdown alone too.
    if (!(a > 0.003921569f) && tintAlpha == 0)
        return;
    const float* h = settings.lodDebugColors[word0 & 15];
    // Read before the decrement, so this draw is coloured with the old count, 0 to 7.
    const uint32_t n = word0 >> 29;
    if (decrementCountdown && n > 0)
        word0 = (word0 & 0x1FFFFFFFu) | (n - 1) << 29;
    const float x = (settings.lodDebugMode & 2) ? float(n) * a : 0.0f;
    // The tint fades while the countdown runs. In mode 2 with amount 0.25, count 2 and an opaque
    // tint, x and f are both 0.5, so half the original colour remains and the added part is an
    // even mix of tint and LOD colour.
    const float f = std::max(0.0f, 1.0f - x) * float(tintAlpha) / 255.0f;
    // Cleared only now because x needs the amount even when bit 0 is off.
    if (!(settings.lodDebugMode & 1))
        a = 0.0f;
    const float g = (1.0f - f) * (1.0f - a);
    Fill(multiplicative, PackColorRGBA8(g, g, g));
    const float mix = std::min(a + x, 1.0f);
    const float s = a + x + f * (1.0f - a);
    float rgb[3];
    for (int c = 0; c < 3; ++c)
        rgb[c] = s * (float(tint >> (8 * c) & 0xFF) / 255.0f * (1.0f - mix) + h[c] * mix);
    Fill(additive, PackColorRGBA8(rgb[0], rgb[1], rgb[2]));
}

void ApplyBucketAffinityColour(int32_t bucket, uint32_t multiplicative[kRAColours])
{
    static const float kPalette[8][3] = {{1, 0, 0},   {1, 0.5f, 0}, {0.5f, 1, 0}, {0, 1, 0},
                                         {0, 1, 0.5f}, {0, 0.5f, 1}, {0, 0, 1},    {0.5f, 0, 1}};
    // The palette repeats after eight buckets, so bucket 8 looks like bucket 0.
    const float* c = kPalette[bucket & 7];
    Fill(multiplicative, PackColorRGBA8(c[0], c[1], c[2]));
}

} // namespace KERendVolume
