/*
 * Checks a transform that is an identity, an integer translation or a 4x4 matrix for row vectors,
 * chosen by its kind. A point is first taken relative to an integer origin and then mapped; the
 * inverse adds the origin back. Integer parts are combined in 32 bits with wrap-around, while
 * float results are truncated and saturated when turned into integers. The setters decide the
 * kind, and the other methods branch on it, so many tests repeat one check for several kinds.
 */
#include "kv_t/Transform.h"

#include "VectorChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Rotation by 90 degrees about z (x -> y, y -> -x for row vectors), scale 2,
// translation (10, 20, 30).
KvTransform Rotated(int32_t id = 7)
{
    const float m[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1};
    KvTransform t;
    t.SetMatrixWithId(id, m);
    return t;
}

// The result has the identity kind when v is zero, so callers that need a translation must pass a
// nonzero component.
KvTransform Translated(const KvVec3i& v, int32_t id = 3)
{
    KvTransform t;
    t.SetIntTranslation(id, v);
    return t;
}

using kvtest::ExpectNear;

TEST(KvTransform, SettersKeepOrChangeTheId)
{
    KvTransform t = Rotated(7);
    EXPECT_EQ(t.kind, kvTransformMatrix);
    EXPECT_EQ(t.id, 7);

    const KvMatrix4 identity = KvMatrix4::Identity();
    t.SetMatrix(identity.m);
    EXPECT_EQ(t.id, 7) << "SetMatrix keeps the id";

    KvTransform copy = Translated({1, 2, 3}, 42);
    copy.Copy(Rotated(9));
    EXPECT_EQ(copy.id, 42) << "Copy keeps the destination's id";
    EXPECT_EQ(copy.kind, kvTransformMatrix);
    EXPECT_TRUE(copy.Equals(Rotated(9)));

    copy.SetIdentity();
    EXPECT_EQ(copy.id, -1);
    EXPECT_EQ(copy.kind, kvTransformIdentity);

    EXPECT_EQ(Translated({0, 0, 0}, 5).kind, kvTransformIdentity) << "a zero translation is the identity";
    EXPECT_EQ(Translated({0, 0, 0}, 5).id, 5);
    EXPECT_EQ(Translated({0, -1, 0}).kind, kvTransformIntTranslation);

    KvPlacedTransform placed;
    placed.Init();
    EXPECT_EQ(placed.tag, 0xFFFFFFu);
    EXPECT_EQ(placed.transform.kind, kvTransformIdentity);
    // Dirties the header and the transform, so that what ResetHeader restores can be told from
    // what it leaves.
    placed.transform = Rotated();
    placed.x = 5;
    placed.tag = 1;
    placed.ResetHeader();
    EXPECT_EQ(placed.x, 0);
    EXPECT_EQ(placed.tag, 0xFFFFFFu);
    EXPECT_EQ(placed.transform.kind, kvTransformMatrix) << "ResetHeader leaves the transform";
}

TEST(KvTransform, MappingsPerKind)
{
    const KvVec3i o{100, -200, 300};
    const KvVec3i p{101, -198, 303}; // p - o = (1, 2, 3)

    KvTransform identity;
    identity.SetIdentity();
    EXPECT_EQ(identity.TransformIntPoint(p, o), (KvVec3i{1, 2, 3}));
    ExpectNear(identity.TransformPointRel({101.5f, -198, 303}, o), {1.5f, 2, 3});
    ExpectNear(identity.RotateDir({1, 2, 3}), {1, 2, 3});

    const KvTransform shift = Translated({3, -4, 5});
    EXPECT_EQ(shift.TransformIntPoint(p, o), (KvVec3i{4, -2, 8}));
    ExpectNear(shift.TransformPointRel({101.5f, -198, 303}, o), {4.5f, -2, 8});
    // A translation does not touch directions, in either sense.
    ExpectNear(shift.InvRotateDir({1, 2, 3}), {1, 2, 3});
    const KvMatrix4 m = shift.GetMatrix();
    // Row vectors put the translation in elements 12 to 14.
    const float expected[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, -4, 5, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.m[i], expected[i]) << i;

    const KvTransform rotated = Rotated();
    // (1, 2, 3)·R + T = (-4, 2, 6) + (10, 20, 30).
    EXPECT_EQ(rotated.TransformIntPoint(p, o), (KvVec3i{6, 22, 36}));
    // The scale of 2 stays in the result; directions are not normalised.
    ExpectNear(rotated.RotateDir({1, 0, 0}), {0, 2, 0});
    // The inverse has to undo the scale too: multiplying by the transposed matrix alone would
    // return four times the input.
    ExpectNear(rotated.InvRotateDir(rotated.RotateDir({0.3f, -0.4f, 0.5f})), {0.3f, -0.4f, 0.5f});

    // An unknown kind maps like an integer translation.
    KvTransform odd = shift;
    odd.kind = 9;
    EXPECT_EQ(odd.TransformIntPoint(p, o), (KvVec3i{4, -2, 8}));
}

TEST(KvTransform, InverseMappingUndoesTheMapping)
{
    const KvVec3i o{1 << 20, -(1 << 19), 12345};
    // Relative to o this is (4.5, 7.75, -5). Floats near 2^20 are 0.125 apart, so the tolerance of
    // 0.1 does not let x be off by even one step.
    const KvVec3f p{1048580.5f, -524280.25f, 12340.0f};
    KvTransform transforms[3];
    transforms[0].SetIdentity();
    transforms[1] = Translated({-7, 8, 1 << 15});
    transforms[2] = Rotated();
    for (const KvTransform& t : transforms)
        ExpectNear(t.InvTransformPointRel(t.TransformPointRel(p, o), o), p, 0.1f);
    const KvTransform shift = Translated({-7, 8, 1 << 15});
    // The values on the way are multiples of 0.25 below 2^21, which a float holds without
    // rounding, so the comparison can be exact.
    EXPECT_EQ(shift.InvTransformPointRel(shift.TransformPointRel({0.5f, 0.25f, 2}, o), o), (KvVec3f{0.5f, 0.25f, 2}))
        << "exact for integer translations";
}

TEST(KvTransform, TransformIntPointTruncatesTowardZero)
{
    // Scale 0.5 maps 1 to 0.5 and -1 to -0.5: both truncate to 0.
    const float m[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1};
    KvTransform t;
    t.SetMatrix(m);
    // -3 maps to -1.5 and gives -1, where rounding down would give -2.
    EXPECT_EQ(t.TransformIntPoint({-1, 1, -3}, {0, 0, 0}), (KvVec3i{0, 0, -1}));
}

// Points, origins and transforms come from peers: coordinates far apart
// wrap around the 32-bit range instead of overflowing, and a float result
// that no integer holds saturates (NaN gives 0).
TEST(KvTransform, ExtremeCoordinatesWrapAndSaturate)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    KvTransform identity;
    identity.SetIdentity();
    // kMax - (-1) wraps to kMin, and kMin - 1 wraps to kMax.
    EXPECT_EQ(identity.TransformIntPoint({kMax, 0, kMin}, {-1, 0, 1}), (KvVec3i{kMin, 0, kMax}));
    const KvTransform far = Translated({kMax, kMin, 0});
    EXPECT_EQ(far.TransformIntPoint({1, -1, 0}, {0, 0, 0}), (KvVec3i{kMin, kMax, 0}));
    // The translation and the origin are combined as integers before the conversion to float: kMax
    // - (-1) wraps to kMin. Adding them as floats would give the opposite signs.
    EXPECT_EQ(far.TransformPointRel({0, 0, 0}, {-1, 1, 0}), (KvVec3f{float(kMin), float(kMax), 0}));
    // Here the translation is subtracted: 0 - kMax fits, but 0 - kMin wraps back to kMin.
    EXPECT_EQ(far.InvTransformPointRel({0, 0, 0}, {0, 0, 0}), (KvVec3f{float(-kMax), float(kMin), 0}));

    KvTransform negated;
    negated.SetIdentity();
    // kMin has no positive counterpart in 32 bits, so its negation is kMin again.
    negated.TranslateLocalNeg({kMin, 0, 0});
    EXPECT_EQ(negated.GetIntTranslation(), (KvVec3i{kMin, 0, 0}));
    KvTransform shifted = Translated({kMin, 0, 0});
    shifted.TranslateLocalNeg({1, 0, 0});
    EXPECT_EQ(shifted.GetIntTranslation(), (KvVec3i{kMax, 0, 0}));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1e20f, -1e20f, nan, 1};
    KvTransform wild;
    wild.SetMatrix(m);
    EXPECT_EQ(wild.TransformIntPoint({0, 0, 0}, {0, 0, 0}), (KvVec3i{kMax, kMin, 0}));
    KvTransform wildF;
    wildF.SetIdentity();
    // Each component becomes an integer first and is subtracted afterwards: 3e9 saturates to kMax
    // and gives -kMax, and -3e9 saturates to kMin, whose negation wraps to kMin. Negating the
    // floats first would give kMin and kMax.
    wildF.TranslateLocalNegF({nan, 3e9f, -3e9f});
    EXPECT_EQ(wildF.GetIntTranslation(), (KvVec3i{0, -kMax, kMin}));
}

TEST(KvTransform, LocalTranslations)
{
    KvTransform t;
    t.SetIdentity();
    t.TranslateLocalNeg({1, -2, 3});
    EXPECT_EQ(t.kind, kvTransformIntTranslation);
    EXPECT_EQ(t.GetIntTranslation(), (KvVec3i{-1, 2, -3}));
    t.TranslateLocalNeg({-1, 2, -3});
    EXPECT_EQ(t.kind, kvTransformIntTranslation) << "does not fall back to the identity";
    EXPECT_EQ(t.GetIntTranslation(), (KvVec3i{0, 0, 0}));

    KvTransform f;
    f.SetIdentity();
    // Truncation comes before the subtraction: -0.7 counts as 0, 1.9 as 1 and 2.0 as 2.
    f.TranslateLocalNegF({-0.7f, 1.9f, 2.0f});
    EXPECT_EQ(f.GetIntTranslation(), (KvVec3i{0, -1, -2}));

    // Kind 1: afterwards p maps to what p - v mapped to before.
    const KvTransform before = Rotated();
    KvTransform after = before;
    // (1, 1, 1) - (4, 5, 6) = (-3, -4, -5), the point given to the unchanged transform.
    after.TranslateLocalNeg({4, 5, 6});
    ExpectNear(after.TransformPointRel({1, 1, 1}, {0, 0, 0}), before.TransformPointRel({-3, -4, -5}, {0, 0, 0}));
    KvTransform afterF = before;
    // A matrix keeps the fraction of the shift, unlike an integer translation, which truncates it.
    afterF.TranslateLocalNegF({0.5f, 0, 0});
    ExpectNear(afterF.TransformPointRel({1, 1, 1}, {0, 0, 0}), before.TransformPointRel({0.5f, 1, 1}, {0, 0, 0}));

    KvTransform unknown = Translated({1, 1, 1});
    unknown.kind = 5;
    unknown.TranslateLocalNeg({1, 1, 1});
    EXPECT_EQ(unknown.GetIntTranslation(), (KvVec3i{1, 1, 1})) << "unknown kinds are left untouched";
}

TEST(KvTransform, Equality)
{
    KvTransform identity;
    identity.SetIdentity();
    KvTransform other = Translated({0, 0, 0});
    other.matrix[0] = 99; // never read in kind 0
    EXPECT_TRUE(identity.Equals(other));

    // Maps points exactly as the identity does but keeps the translation kind, and Equals compares
    // kinds first-hand rather than effects.
    KvTransform zeroShift = Translated({1, 0, 0});
    zeroShift.TranslateLocalNeg({1, 0, 0});
    EXPECT_FALSE(identity.Equals(zeroShift)) << "kinds differ";
    EXPECT_TRUE(Translated({1, 2, 3}, 1).Equals(Translated({1, 2, 3}, 2))) << "the id is not compared";
    EXPECT_FALSE(Translated({1, 2, 3}).Equals(Translated({1, 2, 4})));

    KvTransform withNan = Rotated();
    // Elements are compared as floats, not as bytes, so a NaN makes a transform unequal even to
    // itself. Element 15 shows that the last column takes part.
    withNan.matrix[15] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(withNan.Equals(withNan));
    EXPECT_TRUE(Rotated(1).Equals(Rotated(2)));
}
} // namespace
