/*
 * Provides one aggregate vector template with component-wise operators, on which the dot, cross,
 * length and cast helpers build without any shared state.
 */
#pragma once

// Plain three-component vectors of the engine layer (float, double and DC
// integer coordinates) with the few operations its geometry code needs.

#include <cmath>
#include <cstdint>

template <class T>
struct TVec3
{
    T x, y, z;

    // There is no bounds check: 0 is x, 1 is y and any other index gives z.
    constexpr T& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    constexpr const T& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    constexpr TVec3 operator+(const TVec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    constexpr TVec3 operator-(const TVec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    constexpr TVec3 operator-() const { return {-x, -y, -z}; }
    constexpr TVec3 operator*(T s) const { return {x * s, y * s, z * s}; }
    constexpr TVec3 operator/(T s) const { return {x / s, y / s, z / s}; }
    constexpr TVec3& operator+=(const TVec3& o) { return *this = *this + o; }
    constexpr TVec3& operator-=(const TVec3& o) { return *this = *this - o; }
    constexpr bool operator==(const TVec3& o) const = default;
};

using KvVec3f = TVec3<float>;
using KvVec3d = TVec3<double>;
using KvVec3i = TVec3<int32_t>;

template <class T>
constexpr T KvDot(const TVec3<T>& a, const TVec3<T>& b)
{
    // Products are formed in T, so int32_t operands must stay small: 46341 squared already exceeds
    // the range.
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

template <class T>
constexpr TVec3<T> KvCross(const TVec3<T>& a, const TVec3<T>& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

template <class T>
T KvLength(const TVec3<T>& v)
{
    return std::sqrt(KvDot(v, v));
}

template <class To, class From>
constexpr TVec3<To> KvVecCast(const TVec3<From>& v)
{
    // A plain cast, so a float outside the target integer's range is undefined; TruncToInt is the
    // saturating way to convert.
    return {static_cast<To>(v.x), static_cast<To>(v.y), static_cast<To>(v.z)};
}
