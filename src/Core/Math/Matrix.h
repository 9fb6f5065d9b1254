#pragma once

// Matrices of row vectors: 3x3 (TMatrix3), 3x4 (TMatrix3x4) and 4x4
// (TMatrix4), stored row after row, each row a vector.
//
// Conventions, binding for every caller:
// - A vector is a row vector multiplied on the left, v·M, so the rows of a
//   transform are the images of the x, y and z axes, and a 4x4 transform
//   carries its translation in row 4 (a point is (p, 1)·M, a direction
//   (d, 0)·M).
// - The product A·B applies A first, then B.
// - Views are right-handed and look along -z with y up; projections map the
//   view depth to -1 (near) .. +1 (far).
// - Builders take radians, except Perspective (degrees of the whole
//   vertical field) and EulerDegreesToMatrix.
// - Nothing guards an inverse: a singular matrix gives infinities and NaNs.
//
// Binary form: the elements row after row, raw little-endian, no tag; a
// short load throws "XFile: File data load failed." and changes nothing.
// Tree form: children "row1" .. "row3" (or "row4"), each holding the row's
// components "x", "y", "z" (and "w"); a missing child keeps its value.

#include "Core/KEType/DataFwd.h"
#include "Core/Math/MathFwd.h"
#include "Core/Math/MathInternal.h"
#include "Core/Math/Vector.h"

#include <cmath>
#include <iosfwd>
#include <type_traits>

namespace ke
{
namespace lua
{
class StateView;
}
} // namespace ke

template <typename T>
struct TMatrix3
{
    TVector3<T> rows[3];

    // The identity.
    constexpr TMatrix3() : TMatrix3(T(1)) {}
    // `diagonal` on the diagonal, 0 elsewhere.
    constexpr explicit TMatrix3(T diagonal)
    {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                (*this)(r, c) = r == c ? diagonal : T(0);
    }
    constexpr TMatrix3(const TVector3<T>& row1, const TVector3<T>& row2, const TVector3<T>& row3)
        : rows{row1, row2, row3}
    {
    }

    // Element of row r and column c, both counted from 0.
    constexpr T& operator()(int r, int c) { return ke::math::detail::Component(rows[r], c); }
    constexpr const T& operator()(int r, int c) const { return ke::math::detail::Component(rows[r], c); }

    // The upper-left 3x3 part.
    static constexpr TMatrix3 FromMatrix4(const TMatrix4<T>& m);

    // Expanded along row 1.
    T GetDeterminant() const;
    // The adjugate scaled by 1 / determinant (one division).
    TMatrix3 GetInverted() const;
    TMatrix3& Invert() { return *this = GetInverted(); }
    constexpr TMatrix3 GetTransposed() const
    {
        TMatrix3 t = *this;
        return t.Transpose();
    }
    constexpr TMatrix3& Transpose();

    // Every element within 1e-20 of the identity's; a NaN fails.
    constexpr bool IsIdentity() const;
    // Every element equals 0 (-0 included).
    constexpr bool IsZero() const;
    bool IsSingular() const { return GetDeterminant() == T(0); }
    bool IsAnyNaN() const;

    constexpr TMatrix3 operator*(const TMatrix3& b) const;

    // Binary and tree forms (see the top of this file).
    void SaveXFile(ke::XFile& file) const;
    void LoadXFile(ke::XFile& file);
    void XSer(XNode& node);
};

// Three rows of four: the upper three rows of a 4x4 transform.
template <typename T>
struct TMatrix3x4
{
    TVector4<T> rows[3];

    // Rows (1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0).
    constexpr TMatrix3x4()
        : rows{ke::math::detail::Vec4<T>(1, 0, 0, 0), ke::math::detail::Vec4<T>(0, 1, 0, 0),
               ke::math::detail::Vec4<T>(0, 0, 1, 0)}
    {
    }

    // Element of row r and column c, both counted from 0.
    constexpr T& operator()(int r, int c) { return ke::math::detail::Component(rows[r], c); }
    constexpr const T& operator()(int r, int c) const { return ke::math::detail::Component(rows[r], c); }

    void SaveXFile(ke::XFile& file) const;
    void LoadXFile(ke::XFile& file);
    void XSer(XNode& node);
};

template <typename T>
struct TMatrix4
{
    TVector4<T> rows[4];

    // The identity.
    constexpr TMatrix4() : TMatrix4(T(1)) {}
    // `diagonal` on the whole diagonal, 0 elsewhere.
    constexpr explicit TMatrix4(T diagonal)
    {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                (*this)(r, c) = r == c ? diagonal : T(0);
    }
    constexpr TMatrix4(const TVector4<T>& row1, const TVector4<T>& row2, const TVector4<T>& row3,
                       const TVector4<T>& row4)
        : rows{row1, row2, row3, row4}
    {
    }

    // Element of row r and column c, both counted from 0.
    constexpr T& operator()(int r, int c) { return ke::math::detail::Component(rows[r], c); }
    constexpr const T& operator()(int r, int c) const { return ke::math::detail::Component(rows[r], c); }

    // The 3x3 matrix in rows 1 to 3, columns 1 to 3; row and column 4 of
    // the identity.
    static constexpr TMatrix4 FromMatrix3(const TMatrix3<T>& m);

    constexpr void SetIdentity() { *this = TMatrix4(); }

    // Expanded along row 1 with the 2x2 minors of rows 3 and 4.
    T GetDeterminant() const;
    // Replaces the matrix by its adjugate scaled by 1 / determinant.
    TMatrix4& Invert();
    TMatrix4 GetInverted() const
    {
        TMatrix4 copy = *this;
        return copy.Invert();
    }
    constexpr TMatrix4& Transpose();
    constexpr TMatrix4 GetTransposed() const
    {
        TMatrix4 t = *this;
        return t.Transpose();
    }

    // Every element e' satisfies e - 1e-20 <= e' <= e + 1e-20 for the
    // identity's element e; a NaN fails.
    constexpr bool IsIdentity() const;
    constexpr bool IsZero() const;
    bool IsSingular() const { return GetDeterminant() == T(0); }
    bool IsAnyNaN() const;

    constexpr TMatrix4 operator*(const TMatrix4& b) const;
    // out = a·b; the product is formed before out is written, so out may be
    // a or b.
    static constexpr void Multiply(TMatrix4& out, const TMatrix4& a, const TMatrix4& b) { out = a * b; }

    // The view matrix of a camera at eye looking at target: eye maps to the
    // origin, the direction to target to -z, up (made orthogonal) to +y.
    static TMatrix4 LookAt(const TVector3<T>& eye, const TVector3<T>& target, const TVector3<T>& up);
    // The identity with row 4 = (v, 1).
    static constexpr TMatrix4 Translation(const TVector3<T>& v);
    // Elementary rotations; RotationX takes y to (0, cos a, sin a),
    // RotationY takes x to (cos a, 0, -sin a), RotationZ takes x to
    // (cos a, sin a, 0).
    static TMatrix4 RotationX(T angle);
    static TMatrix4 RotationY(T angle);
    static TMatrix4 RotationZ(T angle);
    // Rz(z)·Ry(y)·Rx(x): a vector turns about z first, then y, then x.
    static TMatrix4 RotationXYZ(T x, T y, T z);
    // Rz(roll)·Rx(pitch)·Ry(yaw): roll first, then pitch, then yaw.
    static TMatrix4 RotationYawPitchRoll(T yaw, T pitch, T roll);
    // m becomes m·Rz(roll)·Rx(pitch)·Ry(yaw).
    static void RotateYawPitchRoll(TMatrix4& m, T yaw, T pitch, T roll);
    // Right-handed projection of a vertical field of fovY degrees; the
    // clip w is -z.
    static TMatrix4 Perspective(T fovY, T aspect, T zNear, T zFar);
    static TMatrix4 Ortho(T left, T right, T bottom, T top, T zNear, T zFar);

    void SaveXFile(ke::XFile& file) const;
    void LoadXFile(ke::XFile& file);
    void XSer(XNode& node);
};

namespace ke
{
// The scaling matrix: the identity's rows times (v.x, v.y, v.z, 1) element
// by element.
TMatrix4<float> Mat4FromVec3(const TVector3<float>& v);
// Rz(z)·Rx(y)·Ry(x) of the angles (x, y, z) in degrees: the identity
// rotated by RotateYawPitchRoll with yaw x, pitch y and roll z.
TMatrix4<float> EulerDegreesToMatrix(const TVector3<float>& degrees);
// The angles (yaw, pitch, roll) of a rotation made by EulerDegreesToMatrix,
// in degrees, each wrapped once into -180 .. 180.
TVector3<float> MatrixToEulerDegrees(const TMatrix4<float>& m);
// A value above 180 loses 360, then a value below -180 gains 360; once, so
// 550 becomes 190.
void WrapAngleDegrees(float& degrees);
} // namespace ke

// One "[a, b, ...]" group per row, each followed by a line feed.
std::ostream& operator<<(std::ostream& stream, const TMatrix3<float>& m);
std::ostream& operator<<(std::ostream& stream, const TMatrix3<double>& m);
std::ostream& operator<<(std::ostream& stream, const TMatrix3x4<float>& m);
std::ostream& operator<<(std::ostream& stream, const TMatrix3x4<double>& m);
std::ostream& operator<<(std::ostream& stream, const TMatrix4<float>& m);
std::ostream& operator<<(std::ostream& stream, const TMatrix4<double>& m);

// The Lua classes "Mat3" and "Mat4" of the state, with their documentation
// records. Their KEType ids must be registered and the names free;
// otherwise they throw.
void LuaReg_Mat3f(ke::lua::StateView lua);
void LuaReg_Mat4f(ke::lua::StateView lua);

// ---------------------------------------------------------------------------
// Element-wise operations and products

namespace ke::math::detail
{
template <typename M, int N, typename F>
constexpr M MapElements(const M& m, F f)
{
    M result = m;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            result(r, c) = f(m(r, c));
    return result;
}
template <typename M, int N, typename F>
constexpr M ZipElements(const M& a, const M& b, F f)
{
    M result = a;
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            result(r, c) = f(a(r, c), b(r, c));
    return result;
}
template <typename M, int N>
constexpr bool ElementsEqual(const M& a, const M& b)
{
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            if (!(a(r, c) == b(r, c)))
                return false;
    return true;
}
template <typename M, int N>
constexpr bool ElementsAreIdentity(const M& m)
{
    using T = std::remove_cvref_t<decltype(m(0, 0))>;
    const T tolerance = T(1e-20);
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
        {
            const T e = r == c ? T(1) : T(0);
            if (!(e - tolerance <= m(r, c) && m(r, c) <= e + tolerance))
                return false;
        }
    return true;
}
template <typename M, int N>
constexpr M& TransposeInPlace(M& m)
{
    for (int r = 0; r < N; ++r)
        for (int c = r + 1; c < N; ++c)
        {
            const auto upper = m(r, c);
            m(r, c) = m(c, r);
            m(c, r) = upper;
        }
    return m;
}
template <typename M, int N>
bool AnyElementNaN(const M& m)
{
    for (int r = 0; r < N; ++r)
        for (int c = 0; c < N; ++c)
            if (std::isnan(m(r, c)))
                return true;
    return false;
}
} // namespace ke::math::detail

// The row vector v·M; each element sums over the rows in order.
template <typename T>
constexpr TVector3<T> operator*(const TVector3<T>& v, const TMatrix3<T>& m)
{
    const TVector3<T>* r = m.rows;
    return ke::math::detail::Vec3(v.x * r[0].x + v.y * r[1].x + v.z * r[2].x, v.x * r[0].y + v.y * r[1].y + v.z * r[2].y,
                                 v.x * r[0].z + v.y * r[1].z + v.z * r[2].z);
}

template <typename T>
constexpr TVector4<T> operator*(const TVector4<T>& v, const TMatrix4<T>& m)
{
    const TVector4<T>* r = m.rows;
    return ke::math::detail::Vec4(v.x * r[0].x + v.y * r[1].x + v.z * r[2].x + v.w * r[3].x,
                                 v.x * r[0].y + v.y * r[1].y + v.z * r[2].y + v.w * r[3].y,
                                 v.x * r[0].z + v.y * r[1].z + v.z * r[2].z + v.w * r[3].z,
                                 v.x * r[0].w + v.y * r[1].w + v.z * r[2].w + v.w * r[3].w);
}

template <typename T>
constexpr TMatrix3<T> TMatrix3<T>::FromMatrix4(const TMatrix4<T>& m)
{
    return TMatrix3(ke::math::detail::Vec3(m(0, 0), m(0, 1), m(0, 2)), ke::math::detail::Vec3(m(1, 0), m(1, 1), m(1, 2)),
                    ke::math::detail::Vec3(m(2, 0), m(2, 1), m(2, 2)));
}

template <typename T>
constexpr TMatrix3<T>& TMatrix3<T>::Transpose()
{
    return ke::math::detail::TransposeInPlace<TMatrix3, 3>(*this);
}

template <typename T>
constexpr bool TMatrix3<T>::IsIdentity() const
{
    return ke::math::detail::ElementsAreIdentity<TMatrix3, 3>(*this);
}

template <typename T>
constexpr bool TMatrix3<T>::IsZero() const
{
    return ke::math::detail::ElementsEqual<TMatrix3, 3>(*this, TMatrix3(T(0)));
}

template <typename T>
bool TMatrix3<T>::IsAnyNaN() const
{
    return ke::math::detail::AnyElementNaN<TMatrix3, 3>(*this);
}

template <typename T>
constexpr TMatrix3<T> TMatrix3<T>::operator*(const TMatrix3& b) const
{
    // Row r of a·b is row r of a times b.
    return TMatrix3(rows[0] * b, rows[1] * b, rows[2] * b);
}

template <typename T>
constexpr TMatrix4<T> TMatrix4<T>::FromMatrix3(const TMatrix3<T>& m)
{
    using ke::math::detail::Vec4;
    return TMatrix4(Vec4(m(0, 0), m(0, 1), m(0, 2), T(0)), Vec4(m(1, 0), m(1, 1), m(1, 2), T(0)),
                    Vec4(m(2, 0), m(2, 1), m(2, 2), T(0)), Vec4(T(0), T(0), T(0), T(1)));
}

template <typename T>
constexpr TMatrix4<T>& TMatrix4<T>::Transpose()
{
    return ke::math::detail::TransposeInPlace<TMatrix4, 4>(*this);
}

template <typename T>
constexpr bool TMatrix4<T>::IsIdentity() const
{
    return ke::math::detail::ElementsAreIdentity<TMatrix4, 4>(*this);
}

template <typename T>
constexpr bool TMatrix4<T>::IsZero() const
{
    return ke::math::detail::ElementsEqual<TMatrix4, 4>(*this, TMatrix4(T(0)));
}

template <typename T>
bool TMatrix4<T>::IsAnyNaN() const
{
    return ke::math::detail::AnyElementNaN<TMatrix4, 4>(*this);
}

template <typename T>
constexpr TMatrix4<T> TMatrix4<T>::operator*(const TMatrix4& b) const
{
    return TMatrix4(rows[0] * b, rows[1] * b, rows[2] * b, rows[3] * b);
}

template <typename T>
constexpr TMatrix4<T> TMatrix4<T>::Translation(const TVector3<T>& v)
{
    TMatrix4 m;
    m.rows[3] = ke::math::detail::Vec4(v.x, v.y, v.z, T(1));
    return m;
}

// Element-wise sums, differences and scalings of the square matrices; a
// scalar on either side combines with every element.
namespace ke::math::detail
{
template <typename M>
struct SquareMatrixTraits;
template <typename T>
struct SquareMatrixTraits<TMatrix3<T>>
{
    static constexpr int kSize = 3;
    using Element = T;
};
template <typename T>
struct SquareMatrixTraits<TMatrix4<T>>
{
    static constexpr int kSize = 4;
    using Element = T;
};
template <typename M>
concept SquareMatrix = requires { SquareMatrixTraits<M>::kSize; };
template <typename M>
using ElementOf = typename SquareMatrixTraits<M>::Element;
template <typename M>
inline constexpr int kSizeOf = SquareMatrixTraits<M>::kSize;
} // namespace ke::math::detail

template <ke::math::detail::SquareMatrix M>
constexpr bool operator==(const M& a, const M& b)
{
    return ke::math::detail::ElementsEqual<M, ke::math::detail::kSizeOf<M>>(a, b);
}
template <ke::math::detail::SquareMatrix M>
constexpr M operator-(const M& m)
{
    return ke::math::detail::MapElements<M, ke::math::detail::kSizeOf<M>>(m, [](auto e) { return -e; });
}
template <ke::math::detail::SquareMatrix M>
constexpr M operator+(const M& a, const M& b)
{
    return ke::math::detail::ZipElements<M, ke::math::detail::kSizeOf<M>>(a, b, [](auto x, auto y) { return x + y; });
}
template <ke::math::detail::SquareMatrix M>
constexpr M operator-(const M& a, const M& b)
{
    return ke::math::detail::ZipElements<M, ke::math::detail::kSizeOf<M>>(a, b, [](auto x, auto y) { return x - y; });
}
template <ke::math::detail::SquareMatrix M>
constexpr M operator+(const M& m, ke::math::detail::ElementOf<M> s)
{
    return ke::math::detail::MapElements<M, ke::math::detail::kSizeOf<M>>(m, [s](auto e) { return e + s; });
}
template <ke::math::detail::SquareMatrix M>
constexpr M operator+(ke::math::detail::ElementOf<M> s, const M& m)
{
    return ke::math::detail::MapElements<M, ke::math::detail::kSizeOf<M>>(m, [s](auto e) { return s + e; });
}
template <ke::math::detail::SquareMatrix M>
constexpr M operator-(const M& m, ke::math::detail::ElementOf<M> s)
{
    return ke::math::detail::MapElements<M, ke::math::detail::kSizeOf<M>>(m, [s](auto e) { return e - s; });
}
template <ke::math::detail::SquareMatrix M>
constexpr M operator-(ke::math::detail::ElementOf<M> s, const M& m)
{
    return ke::math::detail::MapElements<M, ke::math::detail::kSizeOf<M>>(m, [s](auto e) { return s - e; });
}
template <ke::math::detail::SquareMatrix M>
constexpr M operator*(const M& m, ke::math::detail::ElementOf<M> s)
{
    return ke::math::detail::MapElements<M, ke::math::detail::kSizeOf<M>>(m, [s](auto e) { return e * s; });
}
template <ke::math::detail::SquareMatrix M>
constexpr M operator*(ke::math::detail::ElementOf<M> s, const M& m)
{
    return ke::math::detail::MapElements<M, ke::math::detail::kSizeOf<M>>(m, [s](auto e) { return s * e; });
}
template <ke::math::detail::SquareMatrix M>
constexpr M operator/(const M& m, ke::math::detail::ElementOf<M> s)
{
    return ke::math::detail::MapElements<M, ke::math::detail::kSizeOf<M>>(m, [s](auto e) { return e / s; });
}
template <ke::math::detail::SquareMatrix M>
constexpr M operator/(ke::math::detail::ElementOf<M> s, const M& m)
{
    return ke::math::detail::MapElements<M, ke::math::detail::kSizeOf<M>>(m, [s](auto e) { return s / e; });
}
