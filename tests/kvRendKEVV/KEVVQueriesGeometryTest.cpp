/*
 * Checks the geometry helpers behind the ray and capsule queries: unpacking a 64-bit gelm into a
 * quad, testing one texel for solidity and testing a segment against an oriented box. The gelm can
 * be decoded in one go or through a span and its box, and random inputs hold both routes to
 * bit-identical results. The box test is likewise compared with a reference that tries every axis.
 * Texel tests use small hand-made buffers and DXT1 blocks, and tell solid (3), not solid (0) and
 * unsupported (-1) apart.
 */
#include "kvRendKEVV/KEVVQueriesGeometry.h"

#include "kv_t/Geometry.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace KERendVolume
{
namespace
{
// Packs the lower word: three 6-bit positions, the width less one from bit 19, the orientation at
// bits 24 and 25 and the facing at bit 26. Nothing is masked, so a value that is too large spills
// into the next field.
uint32_t Low(int32_t x, int32_t y, int32_t z, int32_t widthBits, int32_t orientation, int32_t facing)
{
    return uint32_t(x) | uint32_t(y) << 6 | uint32_t(z) << 12 | uint32_t(widthBits) << 19 |
           uint32_t(orientation) << 24 | uint32_t(facing) << 26;
}

// Packs the upper word: u and v with 6 bits each, the TSegm index in bits 12 to 25 and the height
// less one from bit 26.
uint32_t High(int32_t u, int32_t v, int32_t tsegm, int32_t heightBits)
{
    return uint32_t(u) | uint32_t(v) << 6 | uint32_t(tsegm) << 12 | uint32_t(heightBits) << 26;
}

TEST(KEVVQueriesGeometryTest, GElmFieldsAndNarrowedSizes)
{
    KEVVGElmQuad quad{};
    // Width field 0x1F and height field 0x1F: bit 23 and bit 30 are renderer flags when narrowed.
    const uint32_t low = Low(5, 6, 7, 0x1F, 0, 1), high = High(9, 10, 12345, 0x1F);
    struct Case
    {
        bool encoded;
        int32_t coderMode, width, height;
    };
    // A full field gives 0x1F + 1 = 32, and without its top bit 0xF + 1 = 16. Mode 1 narrows the
    // height, mode 2 the width as well. The first case shows that the mode has no effect on data
    // that is not encoded.
    const Case cases[] = {{false, 2, 32, 32}, {true, 0, 32, 32}, {true, 1, 32, 16}, {true, 2, 16, 16}};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(DecodeGElm(low, high, c.encoded, c.coderMode, quad));
        EXPECT_EQ(quad.width, c.width) << c.encoded << " " << c.coderMode;
        EXPECT_EQ(quad.height, c.height) << c.encoded << " " << c.coderMode;
    }
    // The quad still holds the last case, mode 2, so these checks also show that narrowing leaves
    // the other fields alone.
    EXPECT_EQ(quad.pos[0], 5);
    EXPECT_EQ(quad.pos[1], 6);
    EXPECT_EQ(quad.pos[2], 7);
    EXPECT_EQ(quad.u0, 9);
    EXPECT_EQ(quad.v0, 10);
    EXPECT_EQ(quad.tsegm, 12345);
    // The two orientation bits can hold 3, but there are just three axes, so the decode must
    // refuse it.
    EXPECT_FALSE(DecodeGElm(Low(0, 0, 0, 0, 3, 0), 0, false, 0, quad));
}

TEST(KEVVQueriesGeometryTest, QuadCornersFaceOutwardInEveryOrientation)
{
    for (int32_t orientation = 0; orientation < 3; ++orientation)
        for (int32_t facing = 0; facing < 2; ++facing)
        {
            KEVVGElmQuad quad{};
            ASSERT_TRUE(DecodeGElm(Low(8, 16, 24, 3, orientation, facing), High(0, 0, 0, 1), false, 0, quad));
            // Orientation 0 has its normal along z, 1 along y and 2 along x.
            const int32_t normalAxis = 2 - orientation;
            // The base corner lies on the voxel's face of its facing.
            EXPECT_FLOAT_EQ(quad.corner[0][normalAxis], (quad.pos[normalAxis] + facing) / 64.0f);
            EXPECT_FLOAT_EQ(quad.normal[normalAxis], facing ? 1.0f : -1.0f);
            // With flip set the triangle is 1, 0, 3 instead of 0, 1, 2. The order matters because
            // the cross product below has to point along the stored normal.
            const KvVec3f& a = quad.corner[quad.flip ? 1 : 0];
            const KvVec3f& b = quad.corner[quad.flip ? 0 : 1];
            const KvVec3f& c = quad.corner[quad.flip ? 3 : 2];
            const KvVec3f n = KvCross(b - a, c - a);
            EXPECT_GT(KvDot(n, quad.normal), 0.0f) << orientation << " " << facing;
            // Width 4 along u, height 2 along v.
            const KvVec3f span = quad.corner[3] - quad.corner[0];
            // The stored sizes 3 and 1 mean 4 and 2 voxels. The diagonal has no part along the
            // normal, so the sum of its components is (4 + 2) / 64 whichever axes u and v use.
            EXPECT_FLOAT_EQ(span.x + span.y + span.z, 6.0f / 64.0f) << orientation << " " << facing;
        }
}

// The box a ray is tested against before the decode is the box of the
// decoded corners, bit for bit, in every orientation, facing and coder mode.
TEST(KEVVQueriesGeometryTest, AGElmBoxIsTheBoxOfItsDecodedCorners)
{
    // The fixed seed repeats the same words in every run, so the index in a failure message is
    // enough to find the case again.
    std::mt19937 rng(125);
    for (int i = 0; i < 4000; ++i)
    {
        const uint32_t low = uint32_t(rng()), high = uint32_t(rng());
        const bool encoded = i % 2 == 1;
        // Together with the parity of i this runs through all six pairs of encoding and mode every
        // six rounds.
        const int32_t coderMode = i / 2 % 3;
        KEVVGElmQuad quad{};
        KEVVGElmSpan span{};
        const bool decoded = DecodeGElm(low, high, encoded, coderMode, quad);
        // Both decoders must also agree on what they refuse. Random words hold the invalid
        // orientation 3 about a quarter of the time.
        ASSERT_EQ(DecodeGElmSpan(low, high, encoded, coderMode, span), decoded) << i;
        if (!decoded)
            continue;
        const KEVVGElmBox box = GElmBoxOfSpan(span);
        EXPECT_EQ(box.width, quad.width) << i;
        EXPECT_EQ(box.height, quad.height) << i;
        EXPECT_EQ(box.tsegm, quad.tsegm) << i;
        for (int a = 0; a < 3; ++a)
        {
            float lo = quad.corner[0][a], hi = quad.corner[0][a];
            for (const KvVec3f& corner : quad.corner)
            {
                lo = std::min(lo, corner[a]);
                hi = std::max(hi, corner[a]);
            }
            // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
            EXPECT_EQ(std::memcmp(&box.lo[a], &lo, sizeof lo), 0) << i << " axis " << a;
            EXPECT_EQ(std::memcmp(&box.hi[a], &hi, sizeof hi), 0) << i << " axis " << a;
        }
    }
}

// The quad a ray takes from a gelm's box is the decoded quad, bit for bit,
// in every orientation, facing and coder mode.
TEST(KEVVQueriesGeometryTest, AQuadOfItsBoxIsTheDecodedQuad)
{
    std::mt19937 rng(126);
    for (int i = 0; i < 4000; ++i)
    {
        const uint32_t low = uint32_t(rng()), high = uint32_t(rng());
        const bool encoded = i % 2 == 1;
        const int32_t coderMode = i / 2 % 3;
        KEVVGElmQuad decoded{};
        KEVVGElmSpan span{};
        if (!DecodeGElmSpan(low, high, encoded, coderMode, span))
            continue;
        ASSERT_TRUE(DecodeGElm(low, high, encoded, coderMode, decoded)) << i;
        // This call gets neither the encoding nor the mode. The narrowed width and height have to
        // come in through the box, while the rest is read from the two words.
        const KEVVGElmQuad quad = DecodeGElmOfBox(low, high, GElmBoxOfSpan(span));
        const int32_t ints[][2] = {{quad.pos[0], decoded.pos[0]}, {quad.pos[1], decoded.pos[1]},
                                   {quad.pos[2], decoded.pos[2]}, {quad.width, decoded.width},
                                   {quad.height, decoded.height}, {quad.orientation, decoded.orientation},
                                   {quad.facing, decoded.facing}, {quad.u0, decoded.u0},
                                   {quad.v0, decoded.v0},         {quad.tsegm, decoded.tsegm}};
        for (const auto& pair : ints)
            EXPECT_EQ(pair[0], pair[1]) << i;
        EXPECT_EQ(quad.flip, decoded.flip) << i;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(std::memcmp(&quad.corner[k], &decoded.corner[k], sizeof(KvVec3f)), 0) << i << " corner " << k;
        EXPECT_EQ(std::memcmp(&quad.normal, &decoded.normal, sizeof(KvVec3f)), 0) << i;
    }
}

// Builds a block with the two colours in the low 32 bits and the selectors above them, two bits
// per texel starting from the lowest. Reading it as bytes later relies on a little-endian machine.
uint64_t Dxt1(uint16_t colour0, uint16_t colour1, uint32_t selectors)
{
    return uint64_t{colour0} | uint64_t{colour1} << 16 | uint64_t{selectors} << 32;
}

TEST(KEVVQueriesGeometryTest, SampleSolidityByFormat)
{
    // Just one texel, (5, 3), is not zero, and its value of 1 in the top byte is the smallest that
    // byte can have above zero.
    std::vector<uint32_t> rgba(8 * 8, 0);
    rgba[3 * 8 + 5] = 0x01000000u;
    const auto* bytes = reinterpret_cast<const uint8_t*>(rgba.data());
    const int32_t size = int32_t(rgba.size() * 4);
    EXPECT_EQ(CDWithVVTestTSegmSample(0, bytes, size, 8, 5, 3), 3);
    EXPECT_EQ(CDWithVVTestTSegmSample(1, bytes, size, 8, 5, 3), 3);
    EXPECT_EQ(CDWithVVTestTSegmSample(0, bytes, size, 8, 4, 3), 0);
    // Outside the TSegm nothing is read: not solid.
    EXPECT_EQ(CDWithVVTestTSegmSample(0, bytes, size, 8, 5, 8), 0);
    EXPECT_EQ(CDWithVVTestTSegmSample(0, bytes, size, 8, 8, 0), 0);
    EXPECT_EQ(CDWithVVTestTSegmSample(0, bytes, size, 8, -1, 0), 0);

    // Two 4 x 4 blocks side by side: selector 3 at texel (1, 2) of each.
    const uint32_t selectors = 3u << (2 * (4 * 2 + 1));
    // The selector bits are 18 and 19, for index 4 * 2 + 1 = 9 in a block. Swapping the colours
    // changes the mode: the first block has three colours plus transparent, the second has four.
    // Texel x = 5 is column 1 of the second block.
    const uint64_t blocks[2] = {Dxt1(0x0001, 0xFFFF, selectors), Dxt1(0xFFFF, 0x0001, selectors)};
    const auto* dxt = reinterpret_cast<const uint8_t*>(blocks);
    EXPECT_EQ(CDWithVVTestTSegmSample(2, dxt, 16, 8, 1, 2), 0); // colour 0 <= colour 1: transparent
    EXPECT_EQ(CDWithVVTestTSegmSample(2, dxt, 16, 8, 0, 2), 3);
    EXPECT_EQ(CDWithVVTestTSegmSample(2, dxt, 16, 8, 5, 2), 3); // colour 0 > colour 1: the fourth colour
    // By the plain DXT1 rules selector 0 picks colour 0, which is opaque. A block of zeros is
    // nevertheless expected to count as not solid.
    const uint64_t empty = 0;
    EXPECT_EQ(CDWithVVTestTSegmSample(2, reinterpret_cast<const uint8_t*>(&empty), 8, 4, 0, 0), 0);
    EXPECT_EQ(CDWithVVTestTSegmSample(2, dxt, 16, 8, 1, 4), 0); // a block past the table

    // The warning is printed once, for the two calls below together. Without the reset, an earlier
    // use in the same process could already have spent it and the captured text would be empty.
    ResetQueryWarningsForTest();
    kvtest::KvOutCapture out;
    EXPECT_EQ(CDWithVVTestTSegmSample(4, dxt, 16, 8, 0, 0), -1);
    EXPECT_EQ(CDWithVVTestTSegmSample(5, dxt, 16, 8, 0, 0), -1);
    EXPECT_EQ(out.Text(),
              "Warning: KEVVRendererWithCD::CDWithVVGElm: CD with DXT5 encoded VV geometry not supported\n");
}

TEST(KEVVQueriesGeometryTest, SegmentAgainstARotatedBox)
{
    // A unit cube turned 45 degrees about z, centred at the origin.
    const float s = 0.70710678f;
    const KvVec3f axes[3] = {{s, s, 0}, {-s, s, 0}, {0, 0, 1}};
    KvOBB box;
    // Set takes a corner, not the centre. Adding half of each axis to (0, -s, -0.5) gives (0, 0,
    // 0).
    box.Set(KvVec3f{0, -s, -0.5f}, axes, {1, 1, 1});
    struct Case
    {
        KvVec3f c, t;
        float h, margin;
        bool overlaps;
    };
    // c is the middle of the segment and h half its length, so the first case reaches down to 3 -
    // 2.6 = 0.4, below the top face at 0.5, and the second only to 0.6. For the side face, 0.6 *
    // 2s - 0.5 is about 0.35, which lies between the margins 0.3 and 0.4.
    const Case cases[] = {
        {{0, 0, 3}, {0, 0, 1}, 2.6f, 0, true},          // reaches the top face
        {{0, 0, 3}, {0, 0, 1}, 2.4f, 0, false},         // stops short of it
        {{0.6f, 0.6f, 0}, {1, -1, 0}, 0.1f, 0, false},    // 0.35 outside a side face
        {{0.6f, 0.6f, 0}, {1, -1, 0}, 0.1f, 0.4f, true},  // the margin reaches it
        {{0.6f, 0.6f, 0}, {1, -1, 0}, 0.1f, 0.3f, false},
        {{0.75f, 0, 0}, {0, 1, 0}, 1.0f, 0, false},     // past the corner at x = 0.707
        {{0.7f, 0, 0}, {0, 1, 0}, 1.0f, 0, true},
    };
    for (const Case& c : cases)
    {
        KvVec3f t = c.t;
        // h is measured along a unit vector, and (1, -1, 0) has a length of 1.41.
        KvNormalize3(t);
        EXPECT_EQ(KEVVSegmentOverlapsOBB(c.c, t, c.h, box, c.margin), c.overlaps)
            << c.c.x << "," << c.c.y << "," << c.c.z << " h " << c.h << " margin " << c.margin;
    }
}

// An unrotated box takes the short road; it must answer as every axis does,
// on boxes and segments of small integers and halves (exact ties on the
// faces and edges), axis-aligned directions, negative margins and values
// that are not finite.
TEST(KEVVQueriesGeometryTest, UnrotatedBoxesAnswerAsTheFullTest)
{
    std::mt19937 rng(126);
    std::uniform_int_distribution<int> small(-8, 8), size(0, 8);
    const KvVec3f identity[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    int overlapping = 0;
    for (int i = 0; i < 200000; ++i)
    {
        KvOBB box;
        // Sizes start at 0, so flat boxes and boxes shrunk to a point occur too.
        box.Set(KvVec3f{small(rng) * 0.5f, small(rng) * 0.5f, small(rng) * 0.5f}, identity,
                {size(rng) * 0.5f, size(rng) * 0.5f, size(rng) * 0.5f});
        const KvVec3f c{small(rng) * 0.5f, small(rng) * 0.5f, small(rng) * 0.5f};
        KvVec3f t{float(small(rng)), float(small(rng)), float(small(rng))};
        if (i % 4 == 0)
            t[i / 4 % 3] = 0.0f;
        // Every eighth round replaces the direction by a coordinate axis, pointing backwards when
        // i is a multiple of 16.
        if (i % 8 == 0)
            t = identity[i / 8 % 3] * (i % 16 ? 1.0f : -1.0f);
        // Three zeros can be drawn, and such a direction cannot be normalised.
        if (KvDot(t, t) == 0.0f)
            continue;
        KvNormalize3(t);
        const float h = size(rng) * 0.5f, margin = small(rng) * 0.125f;
        // The reference answer, worked out without the shortcut for unrotated boxes.
        const bool full = KEVVSegmentOverlapsOBBOnEveryAxis(c, t, h, box, margin);
        ASSERT_EQ(KEVVSegmentOverlapsOBB(c, t, h, box, margin), full)
            << i << ": " << c.x << "," << c.y << "," << c.z << " t " << t.x << "," << t.y << "," << t.z;
        overlapping += full;
    }
    // Guards against an empty success: two functions that both always said no would agree in every
    // round.
    EXPECT_GT(overlapping, 5000);
    KvOBB box;
    box.Set(KvVec3f{0, 0, 0}, identity, {1, 1, 1});
    // No fixed answer is expected for these values, just the same one from both functions, first
    // with the odd value in the centre and then as the half length.
    for (const float odd : {inf, -inf, nan})
    {
        const KvVec3f c{0.5f, odd, 0.5f}, t{0, 0, 1};
        EXPECT_EQ(KEVVSegmentOverlapsOBB(c, t, 1.0f, box, 0.0f), KEVVSegmentOverlapsOBBOnEveryAxis(c, t, 1.0f, box, 0.0f));
        EXPECT_EQ(KEVVSegmentOverlapsOBB({0.5f, 0.5f, 0.5f}, t, odd, box, 0.0f),
                  KEVVSegmentOverlapsOBBOnEveryAxis({0.5f, 0.5f, 0.5f}, t, odd, box, 0.0f));
    }
}
} // namespace
} // namespace KERendVolume
