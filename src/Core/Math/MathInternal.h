#pragma once

// Component access, vector builders and the division by length that the
// matrix, quaternion and camera code computes with. They spell out their
// float operations in a fixed order, because the results of these types are
// compared bit for bit across the program (cached matrices, saved poses).

#include "Core/Math/Vector.h"

#include <cmath>

namespace ke::math::detail
{
template <typename T>
constexpr T& Component(TVector3<T>& v, int i)
{
    return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}
template <typename T>
constexpr const T& Component(const TVector3<T>& v, int i)
{
    return i == 0 ? v.x : (i == 1 ? v.y : v.z);
}
template <typename T>
constexpr T& Component(TVector4<T>& v, int i)
{
    return i == 0 ? v.x : (i == 1 ? v.y : (i == 2 ? v.z : v.w));
}
template <typename T>
constexpr const T& Component(const TVector4<T>& v, int i)
{
    return i == 0 ? v.x : (i == 1 ? v.y : (i == 2 ? v.z : v.w));
}

template <typename T>
constexpr TVector3<T> Vec3(T x, T y, T z)
{
    TVector3<T> v;
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}
template <typename T>
constexpr TVector4<T> Vec4(T x, T y, T z, T w)
{
    TVector4<T> v;
    v.x = x;
    v.y = y;
    v.z = z;
    v.w = w;
    return v;
}

template <typename T>
TVector3<T> DivideByLength(const TVector3<T>& a)
{
    const T length = std::sqrt(Dot(a, a));
    return Vec3(a.x / length, a.y / length, a.z / length);
}
} // namespace ke::math::detail
