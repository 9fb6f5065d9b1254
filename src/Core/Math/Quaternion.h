#pragma once

// The rotation value of the program: a quaternion (x, y, z, w) with the
// vector part (x, y, z) and the scalar part w, (0, 0, 0, 1) by default.
//
// - The product is the Hamilton product; applied to vectors, a·b rotates by
//   b first, then by a.
// - Rotation matrices follow the row-vector convention of Matrix.h: their
//   rows are the images of the x, y and z axes.
// - Euler angles are (pitch about x, yaw about y, roll about z), the
//   rotation qZ(roll)·qY(yaw)·qX(pitch): pitch is applied first. The C++
//   functions take radians; only the Lua class speaks degrees.
// - Nothing here normalises behind the caller's back or guards a division:
//   zero lengths give infinities and NaNs.
//
// Binary form: x, y, z, w raw little-endian (16 bytes); tree form: the
// children "x", "y", "z", "w".

#include "Core/KEType/DataFwd.h"
#include "Core/Math/MathFwd.h"
#include "Core/Math/Matrix.h"
#include "Core/Math/Vector.h"

#include <cmath>

namespace ke
{
namespace lua
{
class StateView;
}

template <typename T>
struct TQuaternion
{
    T x = T(0);
    T y = T(0);
    T z = T(0);
    T w = T(1);

    T SqrLength() const { return x * x + y * y + z * z + w * w; }
    T Length() const { return std::sqrt(SqrLength()); }
    // All four components equal 0 (a NaN component does not).
    bool IsZero() const { return x == T(0) && y == T(0) && z == T(0) && w == T(0); }
    T Dot(const TQuaternion& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }

    // Scales by 1 / length unless the length is exactly 0.
    void Normalize();
    TQuaternion GetNormalized() const
    {
        TQuaternion q = *this;
        q.Normalize();
        return q;
    }
    TQuaternion GetConjugate() const { return {-x, -y, -z, w}; }
    // The conjugate divided by the squared length.
    TQuaternion GetInversed() const;
    void Invert() { *this = GetInversed(); }
    // The rotation axis: (0, 0, 1) when 1 - w² <= 0, else (x, y, z) / sqrt(1 - w²).
    TVector3<T> GetAxis() const;

    TQuaternion operator*(const TQuaternion& b) const;
    TQuaternion& operator*=(const TQuaternion& b) { return *this = *this * b; }

    void SaveXFile(XFile& file) const;
    void LoadXFile(XFile& file);
    void XSer(XNode& node);
};

template <typename T>
bool operator==(const TQuaternion<T>& a, const TQuaternion<T>& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
template <typename T>
TQuaternion<T> operator+(const TQuaternion<T>& a, const TQuaternion<T>& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
template <typename T>
TQuaternion<T> operator-(const TQuaternion<T>& a, const TQuaternion<T>& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
template <typename T>
TQuaternion<T> operator-(const TQuaternion<T>& q)
{
    return {-q.x, -q.y, -q.z, -q.w};
}
template <typename T>
TQuaternion<T> operator*(const TQuaternion<T>& q, T s)
{
    return {q.x * s, q.y * s, q.z * s, q.w * s};
}
template <typename T>
TQuaternion<T> operator*(T s, const TQuaternion<T>& q)
{
    return {s * q.x, s * q.y, s * q.z, s * q.w};
}
template <typename T>
TQuaternion<T> operator/(const TQuaternion<T>& q, T s)
{
    return {q.x / s, q.y / s, q.z / s, q.w / s};
}

// v + 2(w·t + u × t) with u = (x, y, z), t = u × v; the quaternion is used
// as it is (a unit quaternion is assumed).
TVector3<float> QuatRotateVector(const Quatf& q, const TVector3<float>& v);
// The rotation matrix of the quaternion (not normalised first).
TMatrix3<float> QuatToMatrix3(const Quatf& q);
TMatrix4<float> QuatToMatrix4(const Quatf& q);
// The inverse of QuatToMatrix3 for a rotation matrix: built from the
// largest of the trace terms (w, x, y, z, the earlier kept on a tie). A
// scale in the matrix is not removed first.
Quatf QuatFromMatrix3(const TMatrix3<float>& m);

// The quaternion of the angles (pitch, yaw, roll) in radians.
Quatf QuatFromEuler(const TVector3<float>& radians);
// (pitch, yaw, roll) in radians.
TVector3<float> QuatToEuler(const Quatf& q);
float QuatPitch(const Quatf& q);
float QuatYaw(const Quatf& q);
float QuatRoll(const Quatf& q);
// (axis·sin(angle/2), cos(angle/2)); the axis is used as it is.
Quatf QuatFromAngleAxis(float radians, const TVector3<float>& axis);

// a·(1 - t) + b·t component by component, not normalised.
Quatf QuatLerp(const Quatf& a, const Quatf& b, float t);
// Spherical interpolation along the shorter arc; nearly equal rotations
// (dot above 0.9999999) are blended linearly.
Quatf QuatSlerp(const Quatf& a, const Quatf& b, float t);

struct QuatSwingTwist
{
    Quatf swing;
    Quatf twist;
};
// Splits q into a twist about the axis n and the remaining swing, so that
// q = swing·twist.
QuatSwingTwist QuatDecomposeSwingTwist(const Quatf& q, const TVector3<float>& n);
// Interpolates from a to b separately in swing and in twist about n.
Quatf QuatSterp(const Quatf& a, const Quatf& b, float t, const TVector3<float>& n);
// The shortest rotation that turns u onto v (a half turn about a
// perpendicular axis for opposite vectors).
Quatf QuatFromTo(const TVector3<float>& u, const TVector3<float>& v);
// The rotation that turns the local -z to dir and the local +y toward up;
// an up parallel to dir falls back to (1, 0, 0), then (0, 0, 1), then the
// identity.
Quatf QuatLookAt(const TVector3<float>& dir, const TVector3<float>& up);
// a raised to the power e.
Quatf QuatPow(const Quatf& a, float e);
} // namespace ke

// The Lua class "Quat" of the state, with its documentation record. Its
// KEType id must be registered and the name free; otherwise it throws.
void LuaReg_Quatf(ke::lua::StateView lua);
