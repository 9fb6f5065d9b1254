/*
 * Turns uniform numbers in [0, 1] from one shared engine into points of spheres, circles and boxes
 * and into rotations. The shape and rotation functions draw through the same helper, so adding,
 * removing or reordering a draw changes that function's result for a seed and also those of later
 * calls.
 */
#include "Core/Math/Random.h"

#include "Core/Math/Angle.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"

#include <cmath>

namespace ke::Random
{
namespace
{
constexpr float kTwoPi = 6.2831855f;
constexpr float kOneThird = 0.33333334f;

float Draw()
{
    return UniformFloat(GetEngine());
}

} // namespace

std::mt19937_64& GetEngine()
{
    // The initialiser runs on the first call only. Later calls return the same object, so seeding
    // it through the reference steers all following draws.
    static std::mt19937_64 engine = [] {
        std::random_device source;
        return std::mt19937_64(static_cast<std::mt19937_64::result_type>(source()));
    }();
    return engine;
}

float UniformFloat(std::mt19937_64& engine)
{
    return static_cast<float>(engine()) / 18446744073709551616.0f;
}

TVector3<float> OnSphere(float diameter)
{
    const float r = diameter * 0.5f;
    const float phi = Draw() * kTwoPi;
    // Slices of equal height cut equal areas from a sphere, so a uniform z in [-1, 1] spreads the
    // points evenly. As |z| never exceeds 1, the root below stays real.
    const float z = 2.0f * Draw() - 1.0f;
    const float s = std::sqrt(1.0f - z * z);
    return {std::cos(phi) * r * s, std::sin(phi) * r * s, r * z};
}

TVector3<float> InSphere(float diameter)
{
    const float r = diameter * 0.5f;
    const float phi = Draw() * kTwoPi;
    const float z = 2.0f * Draw() - 1.0f;
    // Volume grows with the cube of the distance, hence the cube root: a draw of 0.125 gives half
    // the radius, which encloses an eighth of the volume.
    const float rho = std::pow(Draw(), kOneThird) * r;
    const float s = std::sqrt(1.0f - z * z);
    return {std::cos(phi) * s * rho, std::sin(phi) * s * rho, rho * z};
}

TVector3<float> OnCircle(float diameter)
{
    const float r = diameter * 0.5f;
    const float phi = Draw() * kTwoPi;
    return {r * std::cos(phi), 0.0f, r * std::sin(phi)};
}

TVector3<float> InCircle(float diameter)
{
    const float r = diameter * 0.5f;
    const float phi = Draw() * kTwoPi;
    // Area grows with the square of the distance: a draw of 0.25 gives half the radius.
    const float rho = std::sqrt(Draw()) * r;
    return {std::cos(phi) * rho, 0.0f, std::sin(phi) * rho};
}

TVector3<float> UnitCube()
{
    TVector3<float> p;
    p.z = Draw() - 0.5f;
    p.y = Draw() - 0.5f;
    p.x = Draw() - 0.5f;
    return p;
}

TVector3<float> InBoxDims(const TVector3<float>& dims)
{
    TVector3<float> p;
    p.z = (Draw() - 0.5f) * dims.z;
    p.y = (Draw() - 0.5f) * dims.y;
    p.x = (Draw() - 0.5f) * dims.x;
    return p;
}

TVector3<float> OnBoxDims(const TVector3<float>& dims)
{
    const float areaYZ = dims.y * dims.z;
    const float areaXZ = dims.x * dims.z;
    const float areaXY = dims.x * dims.y;
    const TVector3<float> half{dims.x * 0.5f, dims.y * 0.5f, dims.z * 0.5f};
    // Picks a position along the six face areas laid end to end. For dims (1, 2, 3) the areas are
    // YZ 6, XZ 3 and XY 2, so t runs to 22 and the ends are 6, 12, 15, 18 and 20; t = 13 falls on
    // +Y. A draw of exactly 1 gives t = 22, which the last branch takes as -Z.
    const float t = Draw() * (2.0f * (areaXZ + areaYZ + areaXY));

    // Each face ends where the next begins; t at an end belongs to the next.
    const float endPlusX = areaYZ;
    const float endMinusX = endPlusX + areaYZ;
    const float endPlusY = endMinusX + areaXZ;
    const float endMinusY = endPlusY + areaXZ;
    const float endPlusZ = endMinusY + areaXY;

    TVector3<float> p;
    if (t < endMinusX)
    {
        p.x = t < endPlusX ? half.x : -half.x;
        p.z = Draw() * dims.z - half.z;
        p.y = Draw() * dims.y - half.y;
    }
    else if (t < endMinusY)
    {
        p.y = t < endPlusY ? half.y : -half.y;
        p.z = Draw() * dims.z - half.z;
        p.x = Draw() * dims.x - half.x;
    }
    else
    {
        p.z = t < endPlusZ ? half.z : -half.z;
        p.y = Draw() * dims.y - half.y;
        p.x = Draw() * dims.x - half.x;
    }
    return p;
}

Quatf QuatLimited(float maxAngleDegrees)
{
    const float m = maxAngleDegrees;
    const float roll = Draw() * m - m / 2.0f;
    const float yaw = Draw() * m - m / 2.0f;
    const float pitch = Draw() * m - m / 2.0f;
    return QuatFromEuler({pitch * kDegToRad, yaw * kDegToRad, roll * kDegToRad});
}

// Shoemake's method: two angles and a split of the unit length between the
// two halves of the quaternion give a uniform point of the unit 3-sphere.
Quatf QuatAny()
{
    // The squared half lengths are 1 - split and split, which sum to 1, so the result needs no
    // normalising.
    const float split = Draw();
    const float angle1 = Draw() * kTwoPi;
    const float angle2 = Draw() * kTwoPi;
    const float length1 = std::sqrt(1.0f - split);
    const float length2 = std::sqrt(split);
    return {length1 * std::sin(angle1), length1 * std::cos(angle1), length2 * std::sin(angle2),
            length2 * std::cos(angle2)};
}
} // namespace ke::Random
