/*
 * Computes determinants, inverses and the view, projection and rotation matrices, and gives the
 * matrix types their binary, tree and text forms. Element (r, c) is component c of row vector r;
 * the builders put translation in the fourth row, so a point is a row vector multiplied from the
 * left. The row helpers take the matrix size from the array type and so serve all the matrix
 * types. Rotation builders take radians, while Perspective and the Euler functions work in
 * degrees. Template members are defined here, so the instantiations near the end decide which of
 * them other code can link to.
 */
#include "Core/Math/Matrix.h"

#include "Core/File/XFile.h"
#include "Core/Math/Angle.h"
#include "Core/XNode/XNode.h"
#include "kv_t/Geometry.h"

#include <cmath>
#include <cstring>
#include <ostream>

namespace
{
using ke::math::detail::Component;
using ke::math::detail::Vec3;
using ke::math::detail::Vec4;

using ke::kDegToRad;
using ke::kRadToDeg;

// Counts components by size, 12 / 4 = 3 for TVector3<float>. This holds only while a vector
// contains nothing but its components, all of one type.
template <typename V>
constexpr int kComponentCount = sizeof(V) / sizeof(V::x);

// One write of the whole matrix, its elements gathered row after row.
template <typename V, int Rows>
void SaveRows(const V (&rows)[Rows], ke::XFile& file)
{
    using T = decltype(V::x);
    // The elements are packed without gaps: in a matrix with four columns, row 1, column 2 (from
    // 0) goes to index 1 * 4 + 2 = 6. LoadRows must use the same formula.
    T elements[Rows * kComponentCount<V>];
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < kComponentCount<V>; ++c)
            std::memcpy(&elements[r * kComponentCount<V> + c], &Component(rows[r], c), sizeof(T));
    file.WriteRaw(elements, sizeof elements);
}

// Reads the whole matrix or nothing: the length is checked before any
// element is taken.
template <typename V, int Rows>
void LoadRows(V (&rows)[Rows], ke::XFile& file)
{
    using T = decltype(V::x);
    // Reading into a local array keeps the matrix untouched until the whole read has succeeded.
    T elements[Rows * kComponentCount<V>];
    file.ReadRaw(elements, sizeof elements);
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < kComponentCount<V>; ++c)
            Component(rows[r], c) = elements[r * kComponentCount<V> + c];
}

// One child per row in the row vector's tree form; a missing row keeps its
// value.
template <typename V, int Rows>
void SerRows(V (&rows)[Rows], XNode& node)
{
    // Four names, so Rows may be at most 4. They count from 1 while r counts from 0, and they are
    // part of the saved form: renaming one makes older trees lose that row on loading.
    constexpr const char* kRowNames[] = {"row1", "row2", "row3", "row4"};
    for (int r = 0; r < Rows; ++r)
    {
        if (!node.loading)
            rows[r].XSer(node.AddChild(kRowNames[r]));
        else if (XNode* rowNode = node.FindChild(kRowNames[r]))
            rows[r].XSer(*rowNode);
    }
}

// The four cofactors of row 1 of a 4x4 matrix, each with its sign, from the
// 2x2 minors of rows 3 and 4; the determinant is their sum weighted by row 1.
template <typename T>
struct Row1Cofactors
{
    // Each is a 2x2 minor of the last two rows, named here by its columns from 0: t is 2 and 3, u
    // is 1 and 3, v is 1 and 2, p is 0 and 3, q is 0 and 2, w is 0 and 1.
    T t, u, v, p, q, w;
    T c[4];

    explicit Row1Cofactors(const TMatrix4<T>& m)
    {
        t = m(2, 2) * m(3, 3) - m(2, 3) * m(3, 2);
        u = m(2, 1) * m(3, 3) - m(3, 1) * m(2, 3);
        v = m(2, 1) * m(3, 2) - m(3, 1) * m(2, 2);
        p = m(2, 0) * m(3, 3) - m(3, 0) * m(2, 3);
        q = m(2, 0) * m(3, 2) - m(3, 0) * m(2, 2);
        w = m(2, 0) * m(3, 1) - m(3, 0) * m(2, 1);
        // c[i] is the 3x3 minor left when row 0 and column i are struck out. The minus for columns
        // 1 and 3 is applied by the users of c, in Determinant and in Invert.
        c[0] = m(1, 1) * t - m(1, 2) * u + m(1, 3) * v;
        c[1] = m(1, 0) * t - m(1, 2) * p + m(1, 3) * q;
        c[2] = m(1, 0) * u - m(1, 1) * p + m(1, 3) * w;
        c[3] = m(1, 0) * v - m(1, 1) * q + m(1, 2) * w;
    }

    // Must be given the same matrix the minors were built from, since row 0 is read only here.
    T Determinant(const TMatrix4<T>& m) const
    {
        return m(0, 0) * c[0] - m(0, 1) * c[1] + m(0, 2) * c[2] - m(0, 3) * c[3];
    }
};
} // namespace

// ---------------------------------------------------------------------------
// TMatrix3

template <typename T>
T TMatrix3<T>::GetDeterminant() const
{
    // Expansion along row 0. Regrouping the terms can change the last bits of a float result.
    const TMatrix3& m = *this;
    return ((m(2, 2) * m(1, 1) - m(2, 1) * m(1, 2)) * m(0, 0) - (m(2, 2) * m(1, 0) - m(2, 0) * m(1, 2)) * m(0, 1)) +
           (m(2, 1) * m(1, 0) - m(2, 0) * m(1, 1)) * m(0, 2);
}

template <>
TMatrix3<float> TMatrix3<float>::GetInverted() const
{
    float elements[9];
    float inverse[9];
    // Copies row by row into a flat array: i = 5 is row 5 / 3 = 1, column 5 % 3 = 2. The result is
    // unpacked by the same rule.
    for (int i = 0; i < 9; ++i)
        elements[i] = (*this)(i / 3, i % 3);
    KvMat3Inverse(elements, inverse);
    TMatrix3 result;
    for (int i = 0; i < 9; ++i)
        result(i / 3, i % 3) = inverse[i];
    return result;
}

template <typename T>
void TMatrix3<T>::SaveXFile(ke::XFile& file) const { SaveRows(rows, file); }
template <typename T>
void TMatrix3<T>::LoadXFile(ke::XFile& file) { LoadRows(rows, file); }
template <typename T>
void TMatrix3<T>::XSer(XNode& node) { SerRows(rows, node); }

template <typename T>
void TMatrix3x4<T>::SaveXFile(ke::XFile& file) const { SaveRows(rows, file); }
template <typename T>
void TMatrix3x4<T>::LoadXFile(ke::XFile& file) { LoadRows(rows, file); }
template <typename T>
void TMatrix3x4<T>::XSer(XNode& node) { SerRows(rows, node); }

// ---------------------------------------------------------------------------
// TMatrix4

template <typename T>
T TMatrix4<T>::GetDeterminant() const
{
    return Row1Cofactors<T>(*this).Determinant(*this);
}

// Inverts by cofactors: the transposed cofactor matrix times 1 / determinant. The determinant must
// not be 0, since k would be infinite and the elements infinities or NaN.
template <typename T>
TMatrix4<T>& TMatrix4<T>::Invert()
{
    const TMatrix4& a = *this;
    const Row1Cofactors<T> row1(a);
    const T k = T(1) / row1.Determinant(a);

    // The 2x2 minors of rows 1 and 2 serve the cofactors of rows 3 and 4.
    const T s0 = a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1);
    const T s1 = a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2);
    const T s2 = a(0, 0) * a(1, 3) - a(1, 0) * a(0, 3);
    const T s3 = a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2);
    const T s4 = a(0, 1) * a(1, 3) - a(1, 1) * a(0, 3);
    const T s5 = a(0, 2) * a(1, 3) - a(1, 2) * a(0, 3);
    // Renamed to pair with s0 to s5: the same number means the same two columns, taken from rows 2
    // and 3 here and from rows 0 and 1 there.
    const T c0 = row1.w, c1 = row1.q, c2 = row1.p, c3 = row1.v, c4 = row1.u, c5 = row1.t;

    // The result is built apart because every element is computed from a, which is this matrix;
    // writing in place would feed new elements into later formulas.
    TMatrix4 inverse(T(0));
    inverse(0, 0) = row1.c[0] * k;
    inverse(1, 0) = -row1.c[1] * k;
    inverse(2, 0) = row1.c[2] * k;
    inverse(3, 0) = -row1.c[3] * k;

    inverse(0, 1) = (-a(0, 1) * c5 + a(0, 2) * c4 - a(0, 3) * c3) * k;
    inverse(1, 1) = (a(0, 0) * c5 - a(0, 2) * c2 + a(0, 3) * c1) * k;
    inverse(2, 1) = (-a(0, 0) * c4 + a(0, 1) * c2 - a(0, 3) * c0) * k;
    inverse(3, 1) = (a(0, 0) * c3 - a(0, 1) * c1 + a(0, 2) * c0) * k;

    inverse(0, 2) = (a(3, 1) * s5 - a(3, 2) * s4 + a(3, 3) * s3) * k;
    inverse(1, 2) = (-a(3, 0) * s5 + a(3, 2) * s2 - a(3, 3) * s1) * k;
    inverse(2, 2) = (a(3, 0) * s4 - a(3, 1) * s2 + a(3, 3) * s0) * k;
    inverse(3, 2) = (-a(3, 0) * s3 + a(3, 1) * s1 - a(3, 2) * s0) * k;

    inverse(0, 3) = (-a(2, 1) * s5 + a(2, 2) * s4 - a(2, 3) * s3) * k;
    inverse(1, 3) = (a(2, 0) * s5 - a(2, 2) * s2 + a(2, 3) * s1) * k;
    inverse(2, 3) = (-a(2, 0) * s4 + a(2, 1) * s2 - a(2, 3) * s0) * k;
    inverse(3, 3) = (a(2, 0) * s3 - a(2, 1) * s1 + a(2, 2) * s0) * k;

    return *this = inverse;
}

// View matrix that moves eye to the origin and looks along -z. With eye (0, 0, 5), target at the
// origin and up (0, 1, 0), f is (0, 0, -1) and Dot(f, eye) is -5, so the target lands at z = -5.
// The eye must differ from the target and up must not be parallel to the view direction, or a
// division by length 0 gives NaN.
template <typename T>
TMatrix4<T> TMatrix4<T>::LookAt(const TVector3<T>& eye, const TVector3<T>& target, const TVector3<T>& up)
{
    using namespace ke::math::detail;
    using ke::math::Cross;
    using ke::math::Dot;
    const TVector3<T> f = DivideByLength(target - eye);
    const TVector3<T> s = DivideByLength(Cross(f, up));
    // Needs no division by length: s and f are perpendicular and of length 1, so their cross
    // product is too.
    const TVector3<T> u = Cross(s, f);
    return TMatrix4(Vec4(s.x, u.x, -f.x, T(0)), Vec4(s.y, u.y, -f.y, T(0)), Vec4(s.z, u.z, -f.z, T(0)),
                    Vec4(-Dot(s, eye), -Dot(u, eye), Dot(f, eye), T(1)));
}

// The angle is in radians. At a quarter turn c is 0 and s is 1, so row 1, the image of the y axis,
// becomes the z axis.
template <typename T>
TMatrix4<T> TMatrix4<T>::RotationX(T angle)
{
    const T c = std::cos(angle);
    const T s = std::sin(angle);
    TMatrix4 m;
    m.rows[1] = Vec4(T(0), c, s, T(0));
    m.rows[2] = Vec4(T(0), -s, c, T(0));
    return m;
}

// The minus sits in row 0 here, unlike in the other two: a positive angle turns z towards x, and x
// towards -z.
template <typename T>
TMatrix4<T> TMatrix4<T>::RotationY(T angle)
{
    const T c = std::cos(angle);
    const T s = std::sin(angle);
    TMatrix4 m;
    m.rows[0] = Vec4(c, T(0), -s, T(0));
    m.rows[2] = Vec4(s, T(0), c, T(0));
    return m;
}

template <typename T>
TMatrix4<T> TMatrix4<T>::RotationZ(T angle)
{
    const T c = std::cos(angle);
    const T s = std::sin(angle);
    TMatrix4 m;
    m.rows[0] = Vec4(c, s, T(0), T(0));
    m.rows[1] = Vec4(-s, c, T(0), T(0));
    return m;
}

// The order of the factors matters, as matrix products do not commute; the names give the
// parameter order, not the product order.
template <typename T>
TMatrix4<T> TMatrix4<T>::RotationXYZ(T x, T y, T z)
{
    return RotationZ(z) * RotationY(y) * RotationX(x);
}

template <typename T>
TMatrix4<T> TMatrix4<T>::RotationYawPitchRoll(T yaw, T pitch, T roll)
{
    return RotationZ(roll) * RotationX(pitch) * RotationY(yaw);
}

// Multiplies from left to right, starting with m. Using m * RotationYawPitchRoll(...) instead
// would group the products differently and could change the last bits.
template <typename T>
void TMatrix4<T>::RotateYawPitchRoll(TMatrix4& m, T yaw, T pitch, T roll)
{
    m = m * RotationZ(roll) * RotationX(pitch) * RotationY(yaw);
}

// fovY is the full vertical angle in degrees: 90 gives t = tan(45 degrees) = 1. Depth maps to -1
// at zNear and 1 at zFar. With 1 and 3, m(2, 2) is -2 and m(3, 2) is -3, so z = -3 gives 6 - 3 =
// 3, divided by w = 3. zNear and zFar must differ and aspect must not be 0.
template <typename T>
TMatrix4<T> TMatrix4<T>::Perspective(T fovY, T aspect, T zNear, T zFar)
{
    const T t = std::tan(fovY * T(kDegToRad) * T(0.5));
    TMatrix4 m(T(0));
    m(0, 0) = T(1) / (t * aspect);
    m(1, 1) = T(1) / t;
    m(2, 2) = -(zNear + zFar) / (zFar - zNear);
    // Puts -z into w, so the later division by w shrinks what is farther away.
    m(2, 3) = T(-1);
    m(3, 2) = -(T(2) * zFar * zNear) / (zFar - zNear);
    return m;
}

// Maps the box to -1 to 1 on each axis: with left 0 and right 800, m(0, 0) is 0.0025 and m(3, 0)
// is -1, so x = 800 gives 2 - 1 = 1. Each pair of bounds must differ.
template <typename T>
TMatrix4<T> TMatrix4<T>::Ortho(T left, T right, T bottom, T top, T zNear, T zFar)
{
    TMatrix4 m(T(0));
    m(0, 0) = T(2) / (right - left);
    m(1, 1) = T(2) / (top - bottom);
    m(2, 2) = T(-2) / (zFar - zNear);
    m(3, 0) = -(left + right) / (right - left);
    m(3, 1) = -(bottom + top) / (top - bottom);
    m(3, 2) = -(zNear + zFar) / (zFar - zNear);
    m(3, 3) = T(1);
    return m;
}

template <typename T>
void TMatrix4<T>::SaveXFile(ke::XFile& file) const { SaveRows(rows, file); }
template <typename T>
void TMatrix4<T>::LoadXFile(ke::XFile& file) { LoadRows(rows, file); }
template <typename T>
void TMatrix4<T>::XSer(XNode& node) { SerRows(rows, node); }

namespace
{
// Works for any type with m(r, c). The caller's counts must match the matrix, as nothing checks
// them.
template <typename M>
std::ostream& WriteRows(std::ostream& stream, const M& m, int rowCount, int columnCount)
{
    for (int r = 0; r < rowCount; ++r)
    {
        stream << '[';
        for (int c = 0; c < columnCount; ++c)
            stream << (c == 0 ? "" : ", ") << m(r, c);
        stream << "]\n";
    }
    return stream;
}
} // namespace

std::ostream& operator<<(std::ostream& stream, const TMatrix3<float>& m)
{
    return WriteRows(stream, m, 3, 3);
}
std::ostream& operator<<(std::ostream& stream, const TMatrix3<double>& m)
{
    return WriteRows(stream, m, 3, 3);
}
std::ostream& operator<<(std::ostream& stream, const TMatrix3x4<float>& m)
{
    return WriteRows(stream, m, 3, 4);
}
std::ostream& operator<<(std::ostream& stream, const TMatrix3x4<double>& m)
{
    return WriteRows(stream, m, 3, 4);
}
std::ostream& operator<<(std::ostream& stream, const TMatrix4<float>& m)
{
    return WriteRows(stream, m, 4, 4);
}
std::ostream& operator<<(std::ostream& stream, const TMatrix4<double>& m)
{
    return WriteRows(stream, m, 4, 4);
}

// A member used with another element type needs an instantiation here, or the program does not
// link.
template struct TMatrix3<float>;
template struct TMatrix4<float>;
template struct TMatrix3x4<float>;
template struct TMatrix3x4<double>;
// The double matrices serve only as stored values.
template void TMatrix3<double>::SaveXFile(ke::XFile&) const;
template void TMatrix3<double>::LoadXFile(ke::XFile&);
template void TMatrix3<double>::XSer(XNode&);
template void TMatrix4<double>::SaveXFile(ke::XFile&) const;
template void TMatrix4<double>::LoadXFile(ke::XFile&);
template void TMatrix4<double>::XSer(XNode&);

// ---------------------------------------------------------------------------
// Free builders and angles

namespace ke
{
// The vector acts as a scale: column c of the default matrix is multiplied by component c, and the
// fourth column by 1.
TMatrix4<float> Mat4FromVec3(const TVector3<float>& v)
{
    const float scale[4] = {v.x, v.y, v.z, 1.0f};
    TMatrix4<float> m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m(r, c) *= scale[c];
    return m;
}

// x is the yaw about the y axis, y the pitch about the x axis and z the roll, so the components do
// not match the axes of their names.
TMatrix4<float> EulerDegreesToMatrix(const TVector3<float>& degrees)
{
    TMatrix4<float> m;
    TMatrix4<float>::RotateYawPitchRoll(m, degrees.x * kDegToRad, degrees.y * kDegToRad, degrees.z * kDegToRad);
    return m;
}

// Expects rotation without scale. Yaw a comes from row 2; the roll is then read with that yaw
// undone through sinA and cosA. At a pitch of exactly 90 degrees both arguments for a are 0, so a
// is 0 or a half turn by their signs and the roll takes up the rest.
TVector3<float> MatrixToEulerDegrees(const TMatrix4<float>& m)
{
    const float a = std::atan2(m(2, 0), m(2, 2));
    // The square root is never negative, which keeps the pitch between -90 and 90 degrees.
    const float b = std::atan2(-m(2, 1), std::sqrt(m(0, 1) * m(0, 1) + m(1, 1) * m(1, 1)));
    const float sinA = std::sin(a);
    const float cosA = std::cos(a);
    const float c = std::atan2(sinA * m(1, 2) - cosA * m(1, 0), cosA * m(0, 0) - sinA * m(0, 2));
    TVector3<float> degrees = Vec3(a * kRadToDeg, b * kRadToDeg, c * kRadToDeg);
    WrapAngleDegrees(degrees.x);
    WrapAngleDegrees(degrees.y);
    WrapAngleDegrees(degrees.z);
    return degrees;
}

// Moves the angle by at most one turn: 190 becomes -170, but 900 only 540. Both 180 and -180 stay
// as they are.
void WrapAngleDegrees(float& degrees)
{
    if (degrees > 180.0f)
        degrees -= 360.0f;
    if (degrees < -180.0f)
        degrees += 360.0f;
}
} // namespace ke
