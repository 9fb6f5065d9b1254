/*
 * Blends camera keys value by value and brings a blend back to a consistent pose, lens and
 * frustum. The arithmetic runs through Combine, which treats matrix and angles as unrelated
 * numbers, so its result needs Update before it serves as a view. Update takes either the pose or
 * the angles as the source, rewrites the other and ends in UpdateFrustum.
 */
#include "kvPhys/CamPathElm.h"

#include <cmath>

namespace KEEntityPath
{
namespace
{
// result's 23 values = op(a's, b's).
template <class Op>
_CamPathElm Combine(const _CamPathElm& a, const _CamPathElm& b, Op op)
{
    // The constructor fills in the defaults, frustum included, and the blended values are listed
    // by hand, so a new field takes part only when added here.
    _CamPathElm result;
    for (int i = 0; i < 16; ++i)
        result.matrix[i] = op(a.matrix[i], b.matrix[i]);
    result.pitch = op(a.pitch, b.pitch);
    result.yaw = op(a.yaw, b.yaw);
    result.roll = op(a.roll, b.roll);
    result.fovX = op(a.fovX, b.fovX);
    result.fovY = op(a.fovY, b.fovY);
    result.nearDist = op(a.nearDist, b.nearDist);
    result.farDist = op(a.farDist, b.farDist);
    return result;
}

using Mat3 = float[3][3];

// out must be neither a nor b, as its elements are written while both are still being read.
void Multiply(const Mat3& a, const Mat3& b, Mat3& out)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}
} // namespace

void _CamPathElm::SetDefaults()
{
    for (int i = 0; i < 16; ++i)
        matrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
    pitch = yaw = roll = 0.0f;
    fovX = -0.017453292f;
    fovY = 0.58904862f;
    nearDist = 4096.0f;
    farDist = 16384000.0f;
    UpdateFrustum();
}

void _CamPathElm::UpdateFrustum()
{
    KvBasis3 basis;
    for (int row = 0; row < 3; ++row)
        basis.axis[row] = KvVec3f{matrix[row * 4], matrix[row * 4 + 1], matrix[row * 4 + 2]};
    const KvFrustumAngles angles = KvBuildFrustumPlanes(frustum, KvVec3f{matrix[12], matrix[13], matrix[14]}, basis,
                                                        nearDist, farDist, fovX, fovY, kAspect);
    // A derived angle replaces the 0 or negative value that asked for it, so a later change of
    // fovY moves fovX only if fovX is reset first.
    fovX = angles.horizontalFov;
    fovY = angles.verticalFov;
}

void _CamPathElm::Update(int32_t kind)
{
    if (kind == 0)
    {
        KvBasis3 basis;
        for (int row = 0; row < 3; ++row)
            basis.axis[row] = KvVec3f{matrix[row * 4], matrix[row * 4 + 1], matrix[row * 4 + 2]};
        basis.Orthonormalize(1);
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                matrix[row * 4 + column] = basis.axis[row][column];
        const float zx = matrix[8], zy = matrix[9], zz = matrix[10];
        // Inverts the rotation built for kinds 1 to 3, whose z axis is (-cos pitch sin yaw, sin
        // pitch, cos pitch cos yaw): z = (-1, 0, 0) gives yaw 90 degrees and pitch 0. Roll does
        // not enter that axis, so it cannot be read from it.
        pitch = std::atan2(zy, std::sqrt(zx * zx + zz * zz));
        yaw = -std::atan2(zx, zz);
        roll = 0.0f;
    }
    else if (kind >= 1 && kind <= 3)
    {
        const float cy = std::cos(yaw), sy = std::sin(yaw);
        const float cp = std::cos(pitch), sp = std::sin(pitch);
        const float cr = std::cos(roll), sr = std::sin(roll);
        const Mat3 ry = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
        const Mat3 rx = {{1, 0, 0}, {0, cp, -sp}, {0, sp, cp}};
        const Mat3 rz = {{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}};
        Mat3 zx, r;
        Multiply(rz, rx, zx);
        // With row vectors this product applies roll, then pitch, then yaw. Only the 3 x 3 part is
        // rewritten afterwards, so the position stays.
        Multiply(zx, ry, r);
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                matrix[row * 4 + column] = r[row][column];
    }
    UpdateFrustum();
}

_CamPathElm _CamPathElm::Sum(const _CamPathElm& a, const _CamPathElm& b)
{
    return Combine(a, b, [](float x, float y) { return x + y; });
}

_CamPathElm _CamPathElm::Difference(const _CamPathElm& a, const _CamPathElm& b)
{
    return Combine(a, b, [](float x, float y) { return x - y; });
}

_CamPathElm _CamPathElm::Scaled(const _CamPathElm& a, float s)
{
    return Combine(a, a, [s](float x, float) { return x * s; });
}

_CamPathElm _CamPathElm::Divided(const _CamPathElm& a, int32_t n)
{
    const float divisor = static_cast<float>(n);
    return Combine(a, a, [divisor](float x, float) { return x / divisor; });
}
} // namespace KEEntityPath
