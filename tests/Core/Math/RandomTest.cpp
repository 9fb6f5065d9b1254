#include "Core/Math/Random.h"

#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

namespace
{
using Vec3f = TVector3<float>;
namespace Random = ke::Random;

float Length(const Vec3f& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Seeds the shared engine and returns a second engine in the same state, to
// read the draws that the function under test is about to take.
std::mt19937_64 SeedBoth(uint64_t seed)
{
    Random::GetEngine().seed(seed);
    return std::mt19937_64(seed);
}

TEST(RandomTest, UniformFloatRoundsOneOutputAndReachesOne)
{
    std::mt19937_64 engine(19699);
    engine.discard(1094);
    std::mt19937_64 peek = engine;
    // One of the top 2^39 outputs: it rounds up to 2^64, a draw of exactly 1.
    ASSERT_EQ(peek(), 0xFFFFFFCC14D0A8E6u);
    EXPECT_EQ(Random::UniformFloat(engine), 1.0f);

    engine.seed(5);
    peek.seed(5);
    for (int i = 0; i < 1000; ++i)
    {
        const float draw = Random::UniformFloat(engine);
        EXPECT_EQ(draw, static_cast<float>(peek()) * 0x1p-64f);
        EXPECT_TRUE(draw >= 0.0f && draw <= 1.0f) << draw;
    }
}

TEST(RandomTest, EachFunctionTakesItsDrawsInItsOrder)
{
    auto draws = [](std::mt19937_64& peek) {
        std::array<float, 4> u{};
        for (float& value : u)
            value = Random::UniformFloat(peek);
        return u;
    };

    std::mt19937_64 peek = SeedBoth(11);
    auto u = draws(peek);
    const Vec3f cube = Random::UnitCube();
    EXPECT_EQ(cube, (Vec3f{u[2] - 0.5f, u[1] - 0.5f, u[0] - 0.5f}));
    EXPECT_EQ(Random::UniformFloat(Random::GetEngine()), u[3]);

    peek = SeedBoth(12);
    u = draws(peek);
    EXPECT_EQ(Random::InBoxDims({2.0f, 4.0f, 8.0f}),
              (Vec3f{(u[2] - 0.5f) * 2.0f, (u[1] - 0.5f) * 4.0f, (u[0] - 0.5f) * 8.0f}));

    peek = SeedBoth(13);
    u = draws(peek);
    const Vec3f circle = Random::OnCircle(4.0f);
    EXPECT_EQ(circle, (Vec3f{2.0f * std::cos(u[0] * 6.2831855f), 0.0f, 2.0f * std::sin(u[0] * 6.2831855f)}));
    EXPECT_EQ(Random::UniformFloat(Random::GetEngine()), u[1]);

    // Pole axis Z: the second draw alone gives the height.
    peek = SeedBoth(14);
    u = draws(peek);
    EXPECT_EQ(Random::OnSphere(2.0f).z, 2.0f * u[1] - 1.0f);

    // Roll, yaw, pitch, each in [-m/2, m/2] degrees.
    peek = SeedBoth(15);
    u = draws(peek);
    const float k = 0.017453292f;
    const ke::Quatf limited = Random::QuatLimited(90.0f);
    EXPECT_EQ(limited, ke::QuatFromEuler({(u[2] * 90.0f - 45.0f) * k, (u[1] * 90.0f - 45.0f) * k,
                                          (u[0] * 90.0f - 45.0f) * k}));
}

TEST(RandomTest, SpheresAndCirclesKeepTheirRadius)
{
    Random::GetEngine().seed(3);
    for (int i = 0; i < 2000; ++i)
    {
        EXPECT_NEAR(Length(Random::OnSphere(4.0f)), 2.0f, 1e-5f);
        EXPECT_LE(Length(Random::InSphere(4.0f)), 2.0f + 1e-5f);
        const Vec3f on = Random::OnCircle(2.0f);
        EXPECT_EQ(on.y, 0.0f);
        EXPECT_NEAR(Length(on), 1.0f, 1e-6f);
        const Vec3f in = Random::InCircle(2.0f);
        EXPECT_EQ(in.y, 0.0f);
        EXPECT_LE(Length(in), 1.0f + 1e-6f);
    }
}

TEST(RandomTest, InsidePointsAreUniformByVolumeAndArea)
{
    // Half the volume of a ball lies beyond 0.5^(1/3) of its radius, half
    // the area of a disc beyond sqrt(0.5).
    Random::GetEngine().seed(4);
    const int n = 20000;
    int outerBall = 0, outerDisc = 0;
    for (int i = 0; i < n; ++i)
    {
        outerBall += Length(Random::InSphere(2.0f)) > std::cbrt(0.5f);
        outerDisc += Length(Random::InCircle(2.0f)) > std::sqrt(0.5f);
    }
    EXPECT_NEAR(outerBall / double(n), 0.5, 0.02);
    EXPECT_NEAR(outerDisc / double(n), 0.5, 0.02);
}

TEST(RandomTest, OnBoxPointsLieOnTheFacesInProportionToTheirArea)
{
    const Vec3f dims{1.0f, 2.0f, 3.0f};
    const Vec3f half{0.5f, 1.0f, 1.5f};
    // +X, -X, +Y, -Y, +Z, -Z
    std::array<int, 6> hits{};
    Random::GetEngine().seed(8);
    const int n = 22000;
    for (int i = 0; i < n; ++i)
    {
        const Vec3f p = Random::OnBoxDims(dims);
        const std::array<float, 3> c{p.x, p.y, p.z}, h{half.x, half.y, half.z};
        int faces = 0;
        for (int axis = 0; axis < 3; ++axis)
        {
            EXPECT_LE(std::fabs(c[axis]), h[axis]);
            if (std::fabs(c[axis]) == h[axis])
            {
                ++faces;
                ++hits[axis * 2 + (c[axis] < 0.0f)];
            }
        }
        EXPECT_GE(faces, 1) << p;
    }
    // Areas 6, 6, 3, 3, 2, 2 of a total 22.
    const std::array<double, 6> share{6 / 22.0, 6 / 22.0, 3 / 22.0, 3 / 22.0, 2 / 22.0, 2 / 22.0};
    for (size_t face = 0; face < 6; ++face)
        EXPECT_NEAR(hits[face] / double(n), share[face], 0.012) << face;
}

TEST(RandomTest, BoxesWithoutVolumeOrArea)
{
    // No area at all: every face range is empty and the last face, -Z, takes
    // the point.
    std::mt19937_64 peek = SeedBoth(21);
    Random::UniformFloat(peek);
    Random::UniformFloat(peek);
    const float u3 = Random::UniformFloat(peek);
    const Vec3f line = Random::OnBoxDims({2.0f, 0.0f, 0.0f});
    EXPECT_EQ(line.x, 2.0f * u3 - 1.0f);
    EXPECT_EQ(line.y, 0.0f);
    EXPECT_EQ(line.z, 0.0f);
    EXPECT_TRUE(std::signbit(line.z));

    // A flat box has only its two Z faces.
    Random::GetEngine().seed(22);
    int top = 0;
    for (int i = 0; i < 400; ++i)
    {
        const Vec3f p = Random::OnBoxDims({2.0f, 3.0f, 0.0f});
        EXPECT_EQ(std::fabs(p.z), 0.0f);
        EXPECT_LE(std::fabs(p.x), 1.0f);
        EXPECT_LE(std::fabs(p.y), 1.5f);
        top += !std::signbit(p.z);
    }
    EXPECT_GT(top, 150);
    EXPECT_LT(top, 250);

    EXPECT_EQ(Random::InBoxDims({0.0f, 0.0f, 0.0f}), (Vec3f{0.0f, 0.0f, 0.0f}));
    Random::GetEngine().seed(23);
    for (int i = 0; i < 500; ++i)
    {
        const Vec3f p = Random::InBoxDims({1.0f, 2.0f, 4.0f});
        EXPECT_TRUE(std::fabs(p.x) <= 0.5f && std::fabs(p.y) <= 1.0f && std::fabs(p.z) <= 2.0f) << p;
    }
}

TEST(RandomTest, LimitedRotationsStayWithinHalfTheAngleAboutEachAxis)
{
    EXPECT_EQ(Random::QuatLimited(0.0f), (ke::Quatf{0.0f, 0.0f, 0.0f, 1.0f}));
    Random::GetEngine().seed(30);
    const float limit = 0.5f * 60.0f * 0.017453292f + 1e-5f;
    for (int i = 0; i < 500; ++i)
    {
        const ke::Quatf q = Random::QuatLimited(60.0f);
        EXPECT_NEAR(q.Length(), 1.0f, 1e-5f);
        const Vec3f euler = ke::QuatToEuler(q);
        EXPECT_LE(std::fabs(euler.x), limit);
        EXPECT_LE(std::fabs(euler.y), limit);
        EXPECT_LE(std::fabs(euler.z), limit);
    }
}

// A uniform point of the unit 3-sphere has components of mean 0 and of mean
// square 1/4; quaternions drawn with non-negative components, or normalised
// from a cube, fail both.
TEST(RandomTest, UnlimitedRotationsAreUniformUnitQuaternions)
{
    Random::GetEngine().seed(31);
    const int n = 20000;
    std::array<double, 4> sum{}, sumSquares{};
    for (int i = 0; i < n; ++i)
    {
        const ke::Quatf q = Random::QuatAny();
        EXPECT_NEAR(q.Length(), 1.0f, 1e-5f);
        const std::array<float, 4> c{q.x, q.y, q.z, q.w};
        for (size_t j = 0; j < 4; ++j)
        {
            sum[j] += c[j];
            sumSquares[j] += double(c[j]) * c[j];
        }
    }
    for (size_t j = 0; j < 4; ++j)
    {
        EXPECT_NEAR(sum[j] / n, 0.0, 0.01) << j;
        EXPECT_NEAR(sumSquares[j] / n, 0.25, 0.01) << j;
    }
}
} // namespace
