/*
 * Checks quaternion arithmetic, conversions and interpolation against GLM and against rotations
 * that are easy to picture, then the serial forms. Products keep GLM's factor order and apply the
 * right factor first, the opposite of the matrices here. A quaternion and its negative describe
 * the same rotation, so checks that go through a matrix or an interpolation accept either sign.
 * The remaining cases fix what happens where a formula has no answer of its own, such as opposite
 * vectors, zero lengths and missing axes.
 */
#include "Core/Math/Quaternion.h"

#include "Core/File/XFile.h"
#include "Core/Math/Angle.h"
#include "Core/XNode/XNode.h"
#include "GlmOracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace
{
using ke::Quatf;
using ke::XFile;
using ke::math::detail::Vec3;
using ke::test::MatrixNearUlps;
using ke::test::NearUlps;
using ke::test::QuatNearUlps;
using ke::test::ToGlm;
using ke::test::VecNearUlps;

using ke::kDegToRad;

::testing::AssertionResult QuatNear(const Quatf& actual, const Quatf& expected, float tolerance = 1e-6f)
{
    // The tolerance is absolute and applies to each component, so q and -q count as different
    // here. A NaN fails the comparison, because no ordering with NaN is true.
    if (std::fabs(actual.x - expected.x) <= tolerance && std::fabs(actual.y - expected.y) <= tolerance &&
        std::fabs(actual.z - expected.z) <= tolerance && std::fabs(actual.w - expected.w) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ", " << actual.w
                                         << ") is not (" << expected.x << ", " << expected.y << ", " << expected.z
                                         << ", " << expected.w << ")";
}

::testing::AssertionResult VecNear(const TVector3<float>& actual, const TVector3<float>& expected,
                                   float tolerance = 1e-6f)
{
    if (std::fabs(actual.x - expected.x) <= tolerance && std::fabs(actual.y - expected.y) <= tolerance &&
        std::fabs(actual.z - expected.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") is not ("
                                         << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

TEST(QuaternionTest, ProductRotationAndMatricesAgreeWithGlm)
{
    ke::test::Inputs inputs;
    for (int i = 0; i < ke::test::kSamples; ++i)
    {
        const Quatf a = inputs.Rotation();
        const Quatf b = inputs.Rotation();
        // The factors stay in the same order on both sides, whereas a matrix product has to be
        // swapped for GLM.
        ASSERT_TRUE(QuatNearUlps(a * b, ToGlm(a) * ToGlm(b), 2)) << i;

        const TVector3<float> v = inputs.Vector(-4, 4);
        ASSERT_TRUE(VecNearUlps(ke::QuatRotateVector(a, v), ToGlm(a) * ToGlm(v), 4, 4)) << i;
        // a·b rotates by b first.
        ASSERT_TRUE(
            VecNear(ke::QuatRotateVector(a * b, v), ke::QuatRotateVector(a, ke::QuatRotateVector(b, v)), 1e-5f));

        // The matrix's rows are the images of the axes, so v·M rotates v.
        const TMatrix3<float> m = ke::QuatToMatrix3(a);
        ASSERT_TRUE(MatrixNearUlps(m, glm::mat3_cast(ToGlm(a)), 2)) << i;
        ASSERT_TRUE(MatrixNearUlps(ke::QuatToMatrix4(a), glm::mat4_cast(ToGlm(a)), 2)) << i;
        ASSERT_TRUE(VecNear(v * m, ke::QuatRotateVector(a, v), 1e-5f)) << i;
        ASSERT_TRUE(QuatNearUlps(ke::QuatFromMatrix3(m), glm::quat_cast(ToGlm(m)), 2)) << i;
        const Quatf back = ke::QuatFromMatrix3(m);
        // The matrix is built from products of two components, so the sign of the quaternion is
        // lost and may come back either way.
        ASSERT_TRUE(QuatNear(back, a, 2e-6f) || QuatNear(back, -a, 2e-6f)) << i;
    }
}

TEST(QuaternionTest, EulerAnglesAgreeWithGlm)
{
    ke::test::Inputs inputs;
    for (int i = 0; i < ke::test::kSamples; ++i)
    {
        // The middle angle stays below pi/2, about 1.571, and the outer ones below pi. Within
        // these ranges a rotation has one set of angles, so QuatToEuler below must return the very
        // ones put in.
        const TVector3<float> angles = Vec3(inputs.Uniform(-3, 3), inputs.Uniform(-1.5f, 1.5f), inputs.Uniform(-3, 3));
        const Quatf q = ke::QuatFromEuler(angles);
        ASSERT_TRUE(QuatNearUlps(q, glm::quat(ToGlm(angles)), 2)) << i;
        // pitch about x first, roll about z last
        ASSERT_TRUE(QuatNear(q,
                             ke::QuatFromAngleAxis(angles.z, Vec3(0.0f, 0.0f, 1.0f)) *
                                 ke::QuatFromAngleAxis(angles.y, Vec3(0.0f, 1.0f, 0.0f)) *
                                 ke::QuatFromAngleAxis(angles.x, Vec3(1.0f, 0.0f, 0.0f)),
                             2e-6f));

        const Quatf r = inputs.Rotation();
        const glm::quat g = ToGlm(r);
        ASSERT_TRUE(NearUlps(ke::QuatPitch(r), glm::pitch(g), 4, 1)) << i;
        ASSERT_TRUE(NearUlps(ke::QuatYaw(r), glm::yaw(g), 4, 1)) << i;
        ASSERT_TRUE(NearUlps(ke::QuatRoll(r), glm::roll(g), 4, 1)) << i;
        ASSERT_TRUE(VecNear(ke::QuatToEuler(q), angles, 2e-5f)) << i;
    }
    // Pitch of a quaternion whose pitch terms both vanish comes from x and w.
    const Quatf degenerate{0.5f, 0.5f, -0.5f, 0.5f};
    EXPECT_FLOAT_EQ(ke::QuatPitch(degenerate), 2.0f * std::atan2(0.5f, 0.5f));
    EXPECT_FLOAT_EQ(ke::QuatPitch(degenerate), glm::pitch(ToGlm(degenerate)));
}

TEST(QuaternionTest, SlerpAgreesWithGlmAndTakesTheShortArc)
{
    ke::test::Inputs inputs;
    for (int i = 0; i < ke::test::kSamples; ++i)
    {
        const Quatf a = inputs.Rotation();
        Quatf b = inputs.Rotation();
        // Negating every second b keeps its rotation but moves it to the other side of the sphere,
        // so the sign handling is exercised as well.
        if (i % 2)
            b = -b;
        const float t = inputs.Uniform(0, 1);
        ASSERT_TRUE(QuatNearUlps(ke::QuatSlerp(a, b, t), glm::slerp(ToGlm(a), ToGlm(b), t), 16)) << i;
    }
    const Quatf a = ke::Quatf{0.1f, 0.2f, 0.3f, 0.9f}.GetNormalized();
    // The two ends are the same rotation with opposite signs. Unless one is flipped first, their
    // halfway blend would cancel out to zero.
    EXPECT_TRUE(QuatNear(ke::QuatSlerp(a, -a, 0.5f), a));
    // Equal ends have no angle between them, and the spherical weights would divide by its sine.
    // Exact equality shows that the linear blend takes over.
    EXPECT_EQ(ke::QuatSlerp(a, a, 0.25f), ke::QuatLerp(a, a, 0.25f));
    // The linear blend is not normalised.
    const Quatf b{a.x, a.y, a.z, a.w * 1.00000012f};
    EXPECT_EQ(ke::QuatSlerp(a, b, 0.5f), ke::QuatLerp(a, b, 0.5f));
}

TEST(QuaternionTest, AxisAngleAxesLookAtAndPower)
{
    // This is both the sine and the cosine of 45 degrees, since a quaternion stores half the
    // turning angle.
    const float half = std::sqrt(0.5f);
    const Quatf quarterTurnZ = ke::QuatFromAngleAxis(90 * kDegToRad, Vec3(0.0f, 0.0f, 1.0f));
    EXPECT_TRUE(QuatNear(quarterTurnZ, Quatf{0.0f, 0.0f, half, half}));
    EXPECT_TRUE(VecNear(ke::QuatRotateVector(quarterTurnZ, Vec3(1.0f, 0.0f, 0.0f)), Vec3(0.0f, 1.0f, 0.0f)));
    EXPECT_TRUE(
        VecNear(ke::QuatRotateVector(ke::QuatFromEuler(Vec3(0.0f, 90 * kDegToRad, 0.0f)), Vec3(1.0f, 0.0f, 0.0f)),
                Vec3(0.0f, 0.0f, -1.0f)));
    // The axis is used as it is.
    EXPECT_FLOAT_EQ(ke::QuatFromAngleAxis(90 * kDegToRad, Vec3(0.0f, 0.0f, 2.0f)).z, 2.0f * std::sin(45 * kDegToRad));

    // The identity has no vector part to normalise, so +z is returned as the axis.
    EXPECT_EQ(Quatf{}.GetAxis(), Vec3(0.0f, 0.0f, 1.0f));
    EXPECT_TRUE(VecNear(quarterTurnZ.GetAxis(), Vec3(0.0f, 0.0f, 1.0f)));

    // Opposite vectors have a zero cross product and so give no axis, and a perpendicular one has
    // to be chosen. A half turn has w = 0, and the expected axis is +y here and -y for the next
    // pair.
    EXPECT_TRUE(
        QuatNear(ke::QuatFromTo(Vec3(1.0f, 0.0f, 0.0f), Vec3(-1.0f, 0.0f, 0.0f)), Quatf{0.0f, 1.0f, 0.0f, 0.0f}));
    // The inputs have lengths 3 and 1, yet the result is a unit quaternion, so only their
    // directions count.
    EXPECT_TRUE(
        QuatNear(ke::QuatFromTo(Vec3(0.0f, 0.0f, 3.0f), Vec3(0.0f, 0.0f, -1.0f)), Quatf{0.0f, -1.0f, 0.0f, 0.0f}));
    ke::test::Inputs inputs;
    for (int i = 0; i < 100; ++i)
    {
        const TVector3<float> u = inputs.Vector(-2, 2);
        const TVector3<float> v = inputs.Vector(-2, 2);
        const Quatf q = ke::QuatFromTo(u, v);
        // The rotation keeps the length of u, so both sides are reduced to unit length before they
        // are compared.
        ASSERT_TRUE(VecNear(ke::math::detail::DivideByLength(ke::QuatRotateVector(q, u)),
                            ke::math::detail::DivideByLength(v), 1e-5f))
            << i;
        ASSERT_TRUE(QuatNearUlps(q, glm::rotation(glm::normalize(ToGlm(u)), glm::normalize(ToGlm(v))), 64)) << i;

        // -z turns to the direction, +y leans toward up.
        const TVector3<float> dir = inputs.Vector(-2, 2);
        const Quatf look = ke::QuatLookAt(dir, Vec3(0.0f, 1.0f, 0.0f));
        ASSERT_TRUE(
            VecNear(ke::QuatRotateVector(look, Vec3(0.0f, 0.0f, -1.0f)), ke::math::detail::DivideByLength(dir), 1e-5f));
        // The rotated +y cannot match up exactly unless the direction is level, so only its
        // leaning is checked.
        ASSERT_GE(ke::QuatRotateVector(look, Vec3(0.0f, 1.0f, 0.0f)).y, 0.0f);
        // GLM expects a normalised direction, while QuatLookAt accepts one of any length.
        ASSERT_TRUE(QuatNearUlps(look, glm::quatLookAtRH(glm::normalize(ToGlm(dir)), glm::vec3(0, 1, 0)), 64)) << i;
    }
    // Parallel to the default up: up falls back to +x.
    const Quatf upward = ke::QuatLookAt(Vec3(0.0f, 1.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f));
    EXPECT_TRUE(VecNear(ke::QuatRotateVector(upward, Vec3(0.0f, 0.0f, -1.0f)), Vec3(0.0f, 1.0f, 0.0f)));
    // A zero direction gives nothing to look at, and the result is the identity, not NaN.
    EXPECT_EQ(ke::QuatLookAt(Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f)), Quatf{});

    // The squared length is 0.09 + 0.04 + 0.25 + 0.36 = 0.74, so this is not a unit quaternion.
    // QuatPow therefore has to raise the length as well as scale the angle to match q * q.
    const Quatf q = ke::Quatf{0.3f, -0.2f, 0.5f, 0.6f};
    EXPECT_EQ(ke::QuatPow(q, 0.0f), Quatf{});
    // The identity has no axis to divide out, so its powers need a path of their own, even for an
    // exponent like 3.5.
    EXPECT_EQ(ke::QuatPow(Quatf{}, 3.5f), Quatf{});
    EXPECT_TRUE(QuatNear(ke::QuatPow(q, 1.0f), q));
    EXPECT_TRUE(QuatNear(ke::QuatPow(q, 2.0f), q * q, 2e-6f));
    EXPECT_TRUE(QuatNearUlps(ke::QuatPow(q, 0.37f), glm::pow(ToGlm(q), 0.37f), 16));
}

TEST(QuaternionTest, SwingTwistInterpolationEndsAtItsEndsAndStaysPutBetweenEqualRotations)
{
    const TVector3<float> up = Vec3(0.0f, 1.0f, 0.0f);
    ke::test::Inputs inputs;
    for (int i = 0; i < 100; ++i)
    {
        const Quatf a = inputs.Rotation();
        const Quatf b = inputs.Rotation();
        const Quatf start = ke::QuatSterp(a, b, 0.0f, up);
        const Quatf end = ke::QuatSterp(a, b, 1.0f, up);
        // At either end the swing and twist are put together again, which may give the negated
        // quaternion, so both signs pass.
        ASSERT_TRUE(QuatNear(start, a, 1e-5f) || QuatNear(start, -a, 1e-5f)) << i;
        ASSERT_TRUE(QuatNear(end, b, 1e-5f) || QuatNear(end, -b, 1e-5f)) << i;

        // The parts multiply back to the rotation, the twist about the axis.
        const ke::QuatSwingTwist parts = ke::QuatDecomposeSwingTwist(a, up);
        // The twist is the right factor and so turns first, and swapping the two would in general
        // give another rotation.
        ASSERT_TRUE(QuatNear(parts.swing * parts.twist, a, 1e-5f)) << i;
        ASSERT_NEAR(parts.twist.x, 0.0f, 1e-6f);
        ASSERT_NEAR(parts.twist.z, 0.0f, 1e-6f);

        // Between a rotation and itself nothing turns.
        for (float t : {0.0f, 0.5f, 1.0f})
        {
            const Quatf same = ke::QuatSterp(a, a, t, up);
            ASSERT_TRUE(QuatNear(same, a, 1e-5f) || QuatNear(same, -a, 1e-5f)) << i << " " << t;
        }
    }
    // A pure twist decomposes into itself.
    const Quatf twist = ke::QuatFromAngleAxis(1.0f, up);
    const ke::QuatSwingTwist parts = ke::QuatDecomposeSwingTwist(twist, up);
    EXPECT_TRUE(QuatNear(parts.twist, twist));
    EXPECT_TRUE(QuatNear(parts.swing, Quatf{}));
}

TEST(QuaternionTest, MembersAndUnguardedDivisions)
{
    const Quatf q{1.0f, 2.0f, 3.0f, 4.0f};
    EXPECT_EQ(q.SqrLength(), 30.0f);
    EXPECT_FLOAT_EQ(q.Length(), std::sqrt(30.0f));
    EXPECT_EQ(q.Dot(Quatf{1.0f, 1.0f, 1.0f, 1.0f}), 10.0f);
    EXPECT_EQ(q.GetConjugate(), (Quatf{-1.0f, -2.0f, -3.0f, 4.0f}));
    // q has squared length 30, so its conjugate alone would give 30 instead of 1 in w. The inverse
    // has to divide by that square.
    EXPECT_TRUE(QuatNear(q * q.GetInversed(), Quatf{}));
    Quatf inverted = q;
    inverted.Invert();
    EXPECT_EQ(inverted, q.GetInversed());

    Quatf zero{0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_TRUE(zero.IsZero());
    // Normalize leaves a zero quaternion unchanged, whereas GetInversed below divides 0 by 0 and
    // yields NaN.
    zero.Normalize();
    EXPECT_TRUE(zero.IsZero());
    EXPECT_TRUE(std::isnan(zero.GetInversed().w));
    EXPECT_FALSE((Quatf{std::nanf(""), 0.0f, 0.0f, 0.0f}.IsZero()));
    EXPECT_FLOAT_EQ(q.GetNormalized().Length(), 1.0f);

    EXPECT_EQ(q * 2.0f, (Quatf{2.0f, 4.0f, 6.0f, 8.0f}));
    EXPECT_EQ(2.0f * q, q * 2.0f);
    EXPECT_EQ(q / 2.0f, (Quatf{0.5f, 1.0f, 1.5f, 2.0f}));
    EXPECT_EQ(-q + q, (Quatf{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(q - q, (Quatf{0.0f, 0.0f, 0.0f, 0.0f}));
    Quatf product = q;
    // A quaternion with only w set acts as a plain number, so multiplying by it scales all four
    // components by 2.
    product *= Quatf{0.0f, 0.0f, 0.0f, 2.0f};
    EXPECT_EQ(product, q * 2.0f);
}

TEST(QuaternionTest, SerialFormsAreTheFourComponents)
{
    const Quatf q{0.1f, -0.2f, 0.3f, 0.9f};
    XFile file;
    q.SaveXFile(file);
    ASSERT_EQ(file.data.size(), 16u);
    float raw[4];
    std::memcpy(raw, file.data.data(), sizeof raw);
    // w comes last in the raw bytes, after x, y and z.
    EXPECT_EQ(raw[3], 0.9f);

    XFile shortFile(file.data.data(), 15);
    Quatf loaded;
    EXPECT_THROW(loaded.LoadXFile(shortFile), std::runtime_error);
    // The failed load must leave the default identity in place and must not move pos.
    EXPECT_EQ(loaded, Quatf{});
    EXPECT_EQ(shortFile.pos, 0u);
    // No rewind is needed, because saving leaves pos at 0 and the load advances it to 16.
    loaded.LoadXFile(file);
    EXPECT_EQ(loaded, q);
    EXPECT_EQ(file.pos, 16u);

    XNode saved;
    saved.Clear(false);
    // XSer also writes the members when loading, so it cannot run on the const q and works on a
    // copy.
    Quatf(q).XSer(saved);
    ASSERT_EQ(saved.children.size(), 4u);
    EXPECT_EQ(saved.children[3]->name, "w");
    EXPECT_EQ(saved.children[0]->value.GetDouble(), static_cast<double>(0.1f));

    XNode partial;
    partial.Clear(true);
    // w is added before x, so the load has to match by name. y and z are absent and keep the -0.2
    // and 0.3 they had.
    partial.AddChild("w").value.SetDouble(0.5);
    partial.AddChild("x").value.SetDouble(-1.0);
    Quatf changed = q;
    changed.XSer(partial);
    EXPECT_EQ(changed, (Quatf{-1.0f, -0.2f, 0.3f, 0.5f}));
}
} // namespace
