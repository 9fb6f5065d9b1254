#pragma once

// Vector value types of two, three and four components, with int, unsigned
// int, float, double and bool elements. They are plain values whose only
// members are their components, zero by default, copied on assignment.
//
// Binary form (XFile): the components in order, raw and little-endian,
// without tag, version or length (bool components one byte each). A load
// with too few bytes left throws "XFile: File data load failed." and leaves
// both the value and the read position as they were.
//
// Tree form (XNode): one child per component, "x", "y", "z", "w". Integer
// components are 64-bit integer values (signed ones sign-extended, unsigned
// ones zero-extended), float and double components double values, bool
// components booleans. Loading reads each child that exists in its
// component's kind (integers keep their low 32 bits) and leaves the others
// as they were.
//
// Arithmetic, for vectors of numbers (bool vectors have none): + and - of
// two vectors of one type, unary -, * by a scalar on either side and / by a
// scalar on the right, all component-wise, and the assigning forms +=, -=,
// *= and /=; == compares the components. Each result component is that one
// operation on its components in the element type, so a float result is
// bit for bit the same sum written out by hand; integer overflow and
// division by zero behave as the element type's own operators do.
// ke::math::Dot and ke::math::Cross of three-component vectors sum their
// products in component order, in the element type.

#include "Core/File/XFile.h"
#include "Core/KEType/DataFwd.h"

#include <array>
#include <cstddef>
#include <iosfwd>
#include <type_traits>

namespace ke
{
namespace lua
{
class StateView;
}
} // namespace ke

// The binary forms are inline: a vector is a fixed-size record, so writing or
// reading one is a room check and a copy.
namespace ke::math::detail
{
// A vector of numbers is its components' bytes in memory, written and read
// in one piece straight from and into the vector (a gathered copy would cost
// a stalled store-to-load forward per record). Bool components are bytes 1
// and 0, gathered and spread one by one.
template <typename V, typename T, size_t N>
void SaveComponents(const V& vector, const std::array<const T*, N>& components, ke::XFile& file)
{
    if constexpr (std::is_same_v<T, bool>)
    {
        unsigned char bytes[N];
        for (size_t i = 0; i < N; ++i)
            bytes[i] = *components[i] ? 1 : 0;
        file.WriteRaw(bytes, sizeof bytes);
    }
    else
    {
        static_assert(sizeof(V) == N * sizeof(T), "a vector holds its components without padding");
        file.WriteRaw(&vector, sizeof vector);
    }
}

// A short read throws before anything is consumed or changed.
template <typename V, typename T, size_t N>
void LoadComponents(V& vector, const std::array<T*, N>& components, ke::XFile& file)
{
    if constexpr (std::is_same_v<T, bool>)
    {
        unsigned char bytes[N];
        file.ReadRaw(bytes, sizeof bytes);
        for (size_t i = 0; i < N; ++i)
            *components[i] = bytes[i] != 0;
    }
    else
    {
        static_assert(sizeof(V) == N * sizeof(T), "a vector holds its components without padding");
        file.ReadRaw(&vector, sizeof vector);
    }
}
} // namespace ke::math::detail

template <typename T>
struct TVector2
{
    T x{};
    T y{};

    bool operator==(const TVector2&) const = default;

    void SaveXFile(ke::XFile& file) const { ke::math::detail::SaveComponents<TVector2, T, 2>(*this, {&x, &y}, file); }
    void LoadXFile(ke::XFile& file) { ke::math::detail::LoadComponents<TVector2, T, 2>(*this, {&x, &y}, file); }
    void XSer(XNode& node);
};

template <typename T>
struct TVector3
{
    T x{};
    T y{};
    T z{};

    bool operator==(const TVector3&) const = default;

    void SaveXFile(ke::XFile& file) const { ke::math::detail::SaveComponents<TVector3, T, 3>(*this, {&x, &y, &z}, file); }
    void LoadXFile(ke::XFile& file) { ke::math::detail::LoadComponents<TVector3, T, 3>(*this, {&x, &y, &z}, file); }
    void XSer(XNode& node);
};

template <typename T>
struct TVector4
{
    T x{};
    T y{};
    T z{};
    T w{};

    bool operator==(const TVector4&) const = default;

    void SaveXFile(ke::XFile& file) const { ke::math::detail::SaveComponents<TVector4, T, 4>(*this, {&x, &y, &z, &w}, file); }
    void LoadXFile(ke::XFile& file) { ke::math::detail::LoadComponents<TVector4, T, 4>(*this, {&x, &y, &z, &w}, file); }
    void XSer(XNode& node);
};

namespace ke::math::detail
{
template <typename V>
struct VectorElement;
template <typename T>
struct VectorElement<TVector2<T>>
{
    using Type = T;
};
template <typename T>
struct VectorElement<TVector3<T>>
{
    using Type = T;
};
template <typename T>
struct VectorElement<TVector4<T>>
{
    using Type = T;
};

template <typename V>
concept NumberVector = requires { typename VectorElement<V>::Type; } &&
                       std::is_arithmetic_v<typename VectorElement<V>::Type> &&
                       !std::is_same_v<typename VectorElement<V>::Type, bool>;

template <typename V>
using ElementType = typename VectorElement<V>::Type;

// A new vector of f(component) per component, in component order.
template <typename T, typename F>
constexpr TVector2<T> MapComponents(const TVector2<T>& v, F f)
{
    return {f(v.x), f(v.y)};
}
template <typename T, typename F>
constexpr TVector3<T> MapComponents(const TVector3<T>& v, F f)
{
    return {f(v.x), f(v.y), f(v.z)};
}
template <typename T, typename F>
constexpr TVector4<T> MapComponents(const TVector4<T>& v, F f)
{
    return {f(v.x), f(v.y), f(v.z), f(v.w)};
}

// A new vector of f(component of a, component of b) per component.
template <typename T, typename F>
constexpr TVector2<T> ZipComponents(const TVector2<T>& a, const TVector2<T>& b, F f)
{
    return {f(a.x, b.x), f(a.y, b.y)};
}
template <typename T, typename F>
constexpr TVector3<T> ZipComponents(const TVector3<T>& a, const TVector3<T>& b, F f)
{
    return {f(a.x, b.x), f(a.y, b.y), f(a.z, b.z)};
}
template <typename T, typename F>
constexpr TVector4<T> ZipComponents(const TVector4<T>& a, const TVector4<T>& b, F f)
{
    return {f(a.x, b.x), f(a.y, b.y), f(a.z, b.z), f(a.w, b.w)};
}
} // namespace ke::math::detail

// The operators are templates over the three vector types, constrained to
// number elements; the scalar's type is not deduced, so `v * 2` scales a
// float vector.
template <ke::math::detail::NumberVector V>
constexpr V operator+(const V& a, const V& b)
{
    using T = ke::math::detail::ElementType<V>;
    return ke::math::detail::ZipComponents(a, b, [](T p, T q) -> T { return p + q; });
}

template <ke::math::detail::NumberVector V>
constexpr V operator-(const V& a, const V& b)
{
    using T = ke::math::detail::ElementType<V>;
    return ke::math::detail::ZipComponents(a, b, [](T p, T q) -> T { return p - q; });
}

template <ke::math::detail::NumberVector V>
constexpr V operator-(const V& v)
{
    using T = ke::math::detail::ElementType<V>;
    return ke::math::detail::MapComponents(v, [](T c) -> T { return -c; });
}

template <ke::math::detail::NumberVector V>
constexpr V operator*(const V& v, std::type_identity_t<ke::math::detail::ElementType<V>> s)
{
    using T = ke::math::detail::ElementType<V>;
    return ke::math::detail::MapComponents(v, [s](T c) -> T { return c * s; });
}

template <ke::math::detail::NumberVector V>
constexpr V operator*(std::type_identity_t<ke::math::detail::ElementType<V>> s, const V& v)
{
    using T = ke::math::detail::ElementType<V>;
    return ke::math::detail::MapComponents(v, [s](T c) -> T { return s * c; });
}

template <ke::math::detail::NumberVector V>
constexpr V operator/(const V& v, std::type_identity_t<ke::math::detail::ElementType<V>> s)
{
    using T = ke::math::detail::ElementType<V>;
    return ke::math::detail::MapComponents(v, [s](T c) -> T { return c / s; });
}

template <ke::math::detail::NumberVector V>
constexpr V& operator+=(V& a, const V& b)
{
    return a = a + b;
}

template <ke::math::detail::NumberVector V>
constexpr V& operator-=(V& a, const V& b)
{
    return a = a - b;
}

template <ke::math::detail::NumberVector V>
constexpr V& operator*=(V& v, std::type_identity_t<ke::math::detail::ElementType<V>> s)
{
    return v = v * s;
}

template <ke::math::detail::NumberVector V>
constexpr V& operator/=(V& v, std::type_identity_t<ke::math::detail::ElementType<V>> s)
{
    return v = v / s;
}

namespace ke::math
{
template <typename T>
constexpr T Dot(const TVector3<T>& a, const TVector3<T>& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

template <typename T>
constexpr TVector3<T> Cross(const TVector3<T>& a, const TVector3<T>& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
} // namespace ke::math

// "[x, y]", "[x, y, z]", "[x, y, z, w]": the components in the stream's
// current number format (bools as 1 and 0), no line end.
std::ostream& operator<<(std::ostream& stream, const TVector2<float>& vector);
std::ostream& operator<<(std::ostream& stream, const TVector2<double>& vector);
std::ostream& operator<<(std::ostream& stream, const TVector2<int>& vector);
std::ostream& operator<<(std::ostream& stream, const TVector2<unsigned int>& vector);
std::ostream& operator<<(std::ostream& stream, const TVector2<bool>& vector);
std::ostream& operator<<(std::ostream& stream, const TVector3<float>& vector);
std::ostream& operator<<(std::ostream& stream, const TVector3<double>& vector);
std::ostream& operator<<(std::ostream& stream, const TVector3<int>& vector);
std::ostream& operator<<(std::ostream& stream, const TVector3<unsigned int>& vector);
std::ostream& operator<<(std::ostream& stream, const TVector3<bool>& vector);
std::ostream& operator<<(std::ostream& stream, const TVector4<double>& vector);
std::ostream& operator<<(std::ostream& stream, const TVector4<int>& vector);
std::ostream& operator<<(std::ostream& stream, const TVector4<unsigned int>& vector);
std::ostream& operator<<(std::ostream& stream, const TVector4<bool>& vector);

// The Lua classes of a state, each with its documentation record: Vec2 and
// Vec2i, Vec3 and Vec3i, Vec4 and Vec4i. Their KEType ids must be registered
// and the class names free; otherwise they throw.
void LuaReg_Vec2(ke::lua::StateView lua);
void LuaReg_Vec3(ke::lua::StateView lua);
void LuaReg_Vec4(ke::lua::StateView lua);
