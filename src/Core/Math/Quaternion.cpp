/*
 * Implements quaternion arithmetic, storage and conversions to and from matrices, Euler angles,
 * angle and axis, and directions. Products are Hamilton products: a * b turns a vector by b first,
 * then by a, the reverse of the matrix product's order. Rotating a vector and converting to a
 * matrix assume unit length and do not normalise. The Euler readers undo the angle order of
 * QuatFromEuler, and QuatSterp combines the swing-twist split with QuatSlerp.
 */
#include "Core/Math/Quaternion.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"

#include <algorithm>
#include <cmath>

namespace ke
{
namespace
{
using math::Cross;
using math::Dot;
using math::detail::Vec3;

// Also compared with squared lengths, where it stands for a length of about 3.5e-4.
constexpr float kEpsilon = 1.1920929e-7f;

Quatf FromVectorAndScalar(const TVector3<float>& v, float w)
{
    return {v.x, v.y, v.z, w};
}
} // namespace

template <typename T>
void TQuaternion<T>::Normalize()
{
    const T length = Length();
    // A zero quaternion has no direction and stays zero; scaling it would produce NaNs.
    if (length == T(0))
        return;
    const T k = T(1) / length;
    x *= k;
    y *= k;
    z *= k;
    w *= k;
}

template <typename T>
TQuaternion<T> TQuaternion<T>::GetInversed() const
{
    // Dividing the conjugate by the squared length inverts non-unit quaternions too: (0, 0, 0, 2)
    // gives w = 2 / 4 = 0.5.
    const T sqrLength = SqrLength();
    return {-x / sqrLength, -y / sqrLength, -z / sqrLength, w / sqrLength};
}

template <typename T>
TVector3<T> TQuaternion<T>::GetAxis() const
{
    // At unit length w is the cosine of the half angle, so this is its squared sine. It is 0
    // without rotation, or slightly negative through rounding; +z then replaces the undefined
    // axis.
    const T s = T(1) - w * w;
    if (s <= T(0))
        return Vec3(T(0), T(0), T(1));
    const T root = std::sqrt(s);
    return Vec3(x / root, y / root, z / root);
}

template <typename T>
TQuaternion<T> TQuaternion<T>::operator*(const TQuaternion& b) const
{
    return {w * b.x + x * b.w + y * b.z - z * b.y, w * b.y + y * b.w + z * b.x - x * b.z,
            w * b.z + z * b.w + x * b.y - y * b.x, w * b.w - x * b.x - y * b.y - z * b.z};
}

template <typename T>
void TQuaternion<T>::SaveXFile(XFile& file) const
{
    const T components[4] = {x, y, z, w};
    file.WriteRaw(components, sizeof components);
}

template <typename T>
void TQuaternion<T>::LoadXFile(XFile& file)
{
    // Filled before any member is assigned, so a read that throws leaves the quaternion unchanged.
    T components[4];
    file.ReadRaw(components, sizeof components);
    x = components[0];
    y = components[1];
    z = components[2];
    w = components[3];
}

template <typename T>
void TQuaternion<T>::XSer(XNode& node)
{
    T* components[4] = {&x, &y, &z, &w};
    constexpr const char* kNames[4] = {"x", "y", "z", "w"};
    for (int i = 0; i < 4; ++i)
    {
        // One loop serves both directions, which keeps the names and their order identical; on
        // loading, a missing child keeps its component.
        if (!node.loading)
            node.AddChild(kNames[i]).value.SetDouble(static_cast<double>(*components[i]));
        else if (XNode* child = node.FindChild(kNames[i]))
            *components[i] = static_cast<T>(child->value.GetDouble());
    }
}

// The member templates are defined in this file, so other files can link only against the
// instantiation made here.
template struct TQuaternion<float>;

TVector3<float> QuatRotateVector(const Quatf& q, const TVector3<float>& v)
{
    // Expands q·v·q⁻¹ for unit q into two cross products. A quarter turn about z, (0, 0, 0.707,
    // 0.707), on (1, 0, 0) gives t = (0, 0.707, 0), ut = (-0.5, 0, 0) and the result (0, 1, 0).
    const TVector3<float> u = Vec3(q.x, q.y, q.z);
    const TVector3<float> t = Cross(u, v);
    const TVector3<float> ut = Cross(u, t);
    return Vec3(v.x + 2.0f * (q.w * t.x + ut.x), v.y + 2.0f * (q.w * t.y + ut.y), v.z + 2.0f * (q.w * t.z + ut.z));
}

TMatrix3<float> QuatToMatrix3(const Quatf& q)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return TMatrix3<float>(Vec3(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y)),
                           Vec3(2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x)),
                           Vec3(2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y)));
}

TMatrix4<float> QuatToMatrix4(const Quatf& q)
{
    return TMatrix4<float>::FromMatrix3(QuatToMatrix3(q));
}

Quatf QuatFromMatrix3(const TMatrix3<float>& m)
{
    // For a rotation these are 4w²-1, 4x²-1, 4y²-1 and 4z²-1. Solving for the largest component
    // keeps b at 0.5 or more, so f never divides by a tiny number. A half turn about x has the
    // diagonal (1, -1, -1), hence terms (-1, 3, -1, -1), and takes case 1 with b = 1.
    const float terms[4] = {m(0, 0) + m(1, 1) + m(2, 2), m(0, 0) - m(1, 1) - m(2, 2), m(1, 1) - m(0, 0) - m(2, 2),
                            m(2, 2) - m(0, 0) - m(1, 1)};
    int largest = 0;
    for (int i = 1; i < 4; ++i)
        if (terms[i] > terms[largest])
            largest = i;
    const float b = 0.5f * std::sqrt(terms[largest] + 1.0f);
    const float f = 0.25f / b;
    switch (largest)
    {
    case 0:
        return {(m(1, 2) - m(2, 1)) * f, (m(2, 0) - m(0, 2)) * f, (m(0, 1) - m(1, 0)) * f, b};
    case 1:
        return {b, (m(0, 1) + m(1, 0)) * f, (m(2, 0) + m(0, 2)) * f, (m(1, 2) - m(2, 1)) * f};
    case 2:
        return {(m(0, 1) + m(1, 0)) * f, b, (m(1, 2) + m(2, 1)) * f, (m(2, 0) - m(0, 2)) * f};
    default:
        return {(m(2, 0) + m(0, 2)) * f, (m(1, 2) + m(2, 1)) * f, b, (m(0, 1) - m(1, 0)) * f};
    }
}

Quatf QuatFromEuler(const TVector3<float>& radians)
{
    // The product qz * qy * qx written out: the turn about x comes first, then y, then z.
    const float cp = std::cos(radians.x * 0.5f), sp = std::sin(radians.x * 0.5f);
    const float cy = std::cos(radians.y * 0.5f), sy = std::sin(radians.y * 0.5f);
    const float cr = std::cos(radians.z * 0.5f), sr = std::sin(radians.z * 0.5f);
    return {sp * cy * cr - cp * sy * sr, cp * sy * cr + sp * cy * sr, cp * cy * sr - sp * sy * cr,
            cp * cy * cr + sp * sy * sr};
}

float QuatPitch(const Quatf& q)
{
    const float y = 2.0f * (q.y * q.z + q.w * q.x);
    const float x = q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z;
    // At a yaw of ±90 degrees both atan2 arguments vanish and only a combination of pitch and roll
    // is defined; this returns all of it as pitch.
    if (std::fabs(x) <= kEpsilon && std::fabs(y) <= kEpsilon)
        return 2.0f * std::atan2(q.x, q.w);
    return std::atan2(y, x);
}

float QuatYaw(const Quatf& q)
{
    // Rounding can push the sine just past ±1, where asin would give NaN.
    return std::asin(std::clamp(-2.0f * (q.x * q.z - q.w * q.y), -1.0f, 1.0f));
}

float QuatRoll(const Quatf& q)
{
    return std::atan2(2.0f * (q.x * q.y + q.w * q.z), q.w * q.w + q.x * q.x - q.y * q.y - q.z * q.z);
}

TVector3<float> QuatToEuler(const Quatf& q)
{
    return Vec3(QuatPitch(q), QuatYaw(q), QuatRoll(q));
}

Quatf QuatFromAngleAxis(float radians, const TVector3<float>& axis)
{
    const float half = radians * 0.5f;
    const float s = std::sin(half);
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
}

Quatf QuatLerp(const Quatf& a, const Quatf& b, float t)
{
    return a * (1.0f - t) + b * t;
}

Quatf QuatSlerp(const Quatf& a, const Quatf& b, float t)
{
    Quatf end = b;
    float d = a.Dot(b);
    if (d < 0.0f)
    {
        // b and -b are the same rotation; the negated one lies on the shorter arc.
        end = -b;
        d = -d;
    }
    // Nearly equal ends would divide by a vanishing sin(theta), and a d rounded above 1 would make
    // acos NaN.
    if (d > 0.9999999f)
        return QuatLerp(a, end, t);
    const float theta = std::acos(d);
    return (a * std::sin((1.0f - t) * theta) + end * std::sin(t * theta)) / std::sin(theta);
}

QuatSwingTwist QuatDecomposeSwingTwist(const Quatf& q, const TVector3<float>& n)
{
    const TVector3<float> r = Vec3(q.x, q.y, q.z);
    if (Dot(r, r) < kEpsilon)
    {
        // No rotation to speak of: at most a swing that carries n to where
        // q takes it, and no twist. (A half turn as the twist here would
        // make swing·twist differ from q, so that interpolating between two
        // equal rotations would spin about n.)
        QuatSwingTwist parts;
        const TVector3<float> m = QuatRotateVector(q, n);
        const TVector3<float> s = Cross(n, m);
        if (Dot(s, s) > kEpsilon)
        {
            const float lengths = std::sqrt(Dot(n, n) * Dot(m, m));
            const float phi = lengths < 1e-15f ? 0.0f : std::acos(std::clamp(Dot(n, m) / lengths, -1.0f, 1.0f));
            parts.swing = FromVectorAndScalar(s * std::sin(phi * 0.5f), std::cos(phi * 0.5f));
        }
        return parts;
    }
    const float nn = Dot(n, n);
    // The part of the rotation axis along n; with q.w it forms the twist, and the swing is what
    // remains, so that q = swing * twist.
    const TVector3<float> p = nn < kEpsilon ? Vec3(0.0f, 0.0f, 0.0f) : n * (Dot(r, n) / nn);
    QuatSwingTwist parts;
    const Quatf unnormalised = FromVectorAndScalar(p, q.w);
    parts.twist = unnormalised / unnormalised.Length();
    parts.swing = q * parts.twist.GetInversed();
    return parts;
}

Quatf QuatSterp(const Quatf& a, const Quatf& b, float t, const TVector3<float>& n)
{
    // The rotation that leads from a to b, applied after a; hence a stands rightmost in the
    // result, and t = 0 returns a.
    const QuatSwingTwist delta = QuatDecomposeSwingTwist(b * a.GetInversed(), n);
    const Quatf swing = QuatSlerp(Quatf{}, delta.swing, t);
    const Quatf twist = QuatSlerp(Quatf{}, delta.twist, t);
    return swing * twist * a;
}

Quatf QuatFromTo(const TVector3<float>& u, const TVector3<float>& v)
{
    const float n = std::sqrt(Dot(u, u) * Dot(v, v));
    // With the cross product this gives the half angle without trigonometry: both carry the factor
    // |u||v|, which the final division removes, so the inputs need not be unit length.
    float real = n + Dot(u, v);
    TVector3<float> axis;
    if (real < 1e-6f * n)
    {
        real = 0.0f;
        // Opposite vectors have a zero cross product, so any axis perpendicular to u serves for
        // the half turn. The comparison avoids a zero axis: u = (1, 0, 0) gives (0, 1, 0).
        axis = std::fabs(u.x) > std::fabs(u.z) ? Vec3(-u.y, u.x, 0.0f) : Vec3(0.0f, -u.z, u.y);
    }
    else
        axis = Cross(u, v);
    const Quatf q = FromVectorAndScalar(axis, real);
    return q / q.Length();
}

Quatf QuatLookAt(const TVector3<float>& dir, const TVector3<float>& up)
{
    constexpr float kThreshold = 1e-6f;
    const auto parallel = [&dir](const TVector3<float>& candidate) {
        const TVector3<float> c = Cross(dir, candidate);
        return Dot(c, c) < kThreshold;
    };
    TVector3<float> upUsed = up;
    // An up along dir fixes no sideways axis, so x and then z are tried. Only a dir near zero
    // fails against both and ends without a turn.
    if (parallel(upUsed))
    {
        upUsed = Vec3(1.0f, 0.0f, 0.0f);
        if (parallel(upUsed))
        {
            upUsed = Vec3(0.0f, 0.0f, 1.0f);
            if (parallel(upUsed))
                return Quatf{};
        }
    }
    // The local z axis points against dir, so -z looks along it, as the views do.
    const TVector3<float> f = math::detail::DivideByLength(Vec3(-dir.x, -dir.y, -dir.z));
    const TVector3<float> r = math::detail::DivideByLength(Cross(upUsed, f));
    const TVector3<float> u = Cross(f, r);
    return QuatFromMatrix3(TMatrix3<float>(r, u, f));
}

Quatf QuatPow(const Quatf& a, float e)
{
    if (-kEpsilon < e && e < kEpsilon)
        return Quatf{};
    const float m = a.Length();
    const float cosine = a.w / m;
    // Without a vector part there is no axis, and sin(theta) below would be zero.
    if (1.0f - kEpsilon < std::fabs(cosine) && std::fabs(cosine) < 1.0f + kEpsilon)
        return {0.0f, 0.0f, 0.0f, std::pow(a.w, e)};
    const float theta = std::acos(cosine);
    const float k = std::sin(e * theta) / std::sin(theta);
    // The vector part already contains the length m, so m^(e-1) raises it to m^e; the scalar part
    // multiplies by m explicitly. A unit quarter turn with e = 0.5 becomes an eighth turn.
    const float g = std::pow(m, e - 1.0f);
    return {a.x * k * g, a.y * k * g, a.z * k * g, std::cos(e * theta) * m * g};
}
} // namespace ke
