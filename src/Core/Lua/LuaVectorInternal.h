#pragma once

// Internals shared by the Lua math classes (LuaVec2.cpp, LuaVec3.cpp,
// LuaVec4.cpp): component-wise helpers, the element operations with their
// script semantics, the checked conversion of floats to integers, and the
// documentation entries of the operators. Included by nobody outside these
// registrations.
//
// Script semantics of the elements: float arithmetic is single-precision
// IEEE; int arithmetic wraps in 32-bit two's complement, divides and takes
// the remainder truncating toward zero, and the most negative value divided
// by -1 gives itself (its remainder 0) instead of trapping. A float that
// becomes an integer is truncated toward zero; a NaN or a value outside the
// integer's range fails with the integer check text, never an undefined
// conversion.

#include "Core/Math/Angle.h"
#include "Core/Math/Vector.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ke::lua::detail
{
using Vec2 = TVector2<float>;
using Vec2i = TVector2<int>;
using Vec3 = TVector3<float>;
using Vec3i = TVector3<int>;
using Vec4 = TVector4<float>;
using Vec4i = TVector4<int>;

// The largest finite float: the default top speed of SmoothDamp.
inline constexpr float kMaxFloat = std::numeric_limits<float>::max();
using ke::kDegToRad;
using ke::kRadToDeg;

// ---------------------------------------------------------------------------
// Components

template <typename V>
struct Components;
template <typename T>
struct Components<TVector2<T>>
{
    using Element = T;
    static constexpr std::array<T TVector2<T>::*, 2> kMembers{&TVector2<T>::x, &TVector2<T>::y};
};
template <typename T>
struct Components<TVector3<T>>
{
    using Element = T;
    static constexpr std::array<T TVector3<T>::*, 3> kMembers{&TVector3<T>::x, &TVector3<T>::y, &TVector3<T>::z};
};
template <typename T>
struct Components<TVector4<T>>
{
    using Element = T;
    static constexpr std::array<T TVector4<T>::*, 4> kMembers{&TVector4<T>::x, &TVector4<T>::y, &TVector4<T>::z,
                                                              &TVector4<T>::w};
};

template <typename V>
using ElementOf = typename Components<V>::Element;

// A new vector of f(component) per component.
template <typename V, typename F>
V Map(const V& v, F&& f)
{
    V out;
    for (auto member : Components<V>::kMembers)
        out.*member = f(v.*member);
    return out;
}

// A new vector of f(a component, b component).
template <typename V, typename F>
V Zip(const V& a, const V& b, F&& f)
{
    V out;
    for (auto member : Components<V>::kMembers)
        out.*member = f(a.*member, b.*member);
    return out;
}

template <typename V, typename F>
bool AnyOf(const V& v, F&& f)
{
    for (auto member : Components<V>::kMembers)
        if (f(v.*member))
            return true;
    return false;
}

// The same vector in another element type, converted per component.
template <typename To, typename From, typename F>
To ConvertVector(const From& v, F&& convert)
{
    To out;
    constexpr auto& kTo = Components<To>::kMembers;
    constexpr auto& kFrom = Components<From>::kMembers;
    static_assert(kTo.size() == kFrom.size(), "vectors of one size");
    for (size_t i = 0; i < kTo.size(); ++i)
        out.*kTo[i] = convert(v.*kFrom[i]);
    return out;
}

// The component of a 1-based key; null when the key names none.
template <typename V>
auto* ComponentAt(V& v, int64_t key)
{
    constexpr auto& kMembers = Components<std::remove_const_t<V>>::kMembers;
    using E = std::remove_reference_t<decltype(v.*kMembers[0])>;
    if (key < 1 || key > static_cast<int64_t>(kMembers.size()))
        return static_cast<E*>(nullptr);
    return &(v.*kMembers[static_cast<size_t>(key - 1)]);
}

// ---------------------------------------------------------------------------
// Conversions

// Truncation toward zero into the integer type I; NaN and values out of
// I's range fail with the integer check text.
template <typename I>
I TruncateChecked(double value)
{
    static_assert(std::is_signed_v<I>, "signed targets only");
    const double limit = std::ldexp(1.0, std::numeric_limits<I>::digits);
    const double truncated = std::trunc(value);
    if (!(truncated >= -limit && truncated < limit))
        throw std::runtime_error(kNotInteger);
    return static_cast<I>(truncated);
}

inline int32_t ToInt(float value)
{
    return TruncateChecked<int32_t>(value);
}

inline float ToFloat(int32_t value)
{
    return static_cast<float>(value);
}

// ---------------------------------------------------------------------------
// Element operations

inline int32_t Wrap(int64_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

struct Add
{
    float operator()(float a, float b) const { return a + b; }
    int32_t operator()(int32_t a, int32_t b) const { return Wrap(int64_t(a) + b); }
};
struct Sub
{
    float operator()(float a, float b) const { return a - b; }
    int32_t operator()(int32_t a, int32_t b) const { return Wrap(int64_t(a) - b); }
};
struct Mul
{
    float operator()(float a, float b) const { return a * b; }
    int32_t operator()(int32_t a, int32_t b) const { return Wrap(int64_t(a) * b); }
};

inline constexpr char kDivisionByZero[] = "Division by zero";
inline constexpr char kDivisionBy0[] = "Division by 0";

// Division and remainder: with a zero error text a divisor equal to zero
// (-0 included, NaN not) raises it. Integer division always refuses 0.
// The text points to one of the arrays above, so that an operation can be
// a template argument (see ArithmeticForms).
struct Div
{
    const char* zeroError = nullptr;
    float operator()(float a, float b) const
    {
        if (zeroError && b == 0.0f)
            throw std::runtime_error(zeroError);
        return a / b;
    }
    int32_t operator()(int32_t a, int32_t b) const
    {
        if (b == 0)
            throw std::runtime_error(zeroError ? zeroError : kDivisionByZero);
        return Wrap(int64_t(a) / b);
    }
};
struct Mod
{
    const char* zeroError = nullptr;
    float operator()(float a, float b) const
    {
        if (zeroError && b == 0.0f)
            throw std::runtime_error(zeroError);
        return std::fmod(a, b);
    }
    int32_t operator()(int32_t a, int32_t b) const
    {
        if (b == 0)
            throw std::runtime_error(zeroError ? zeroError : kDivisionByZero);
        return Wrap(int64_t(a) % b);
    }
};
struct Pow
{
    float operator()(float a, float b) const { return std::pow(a, b); }
    int32_t operator()(int32_t a, int32_t b) const
    {
        return TruncateChecked<int32_t>(std::pow(static_cast<double>(a), static_cast<double>(b)));
    }
};

// Bitwise operations of the int classes; shift counts are taken modulo 32
// and the right shift copies the sign bit.
struct BitAnd
{
    int32_t operator()(int32_t a, int32_t b) const { return a & b; }
};
struct BitOr
{
    int32_t operator()(int32_t a, int32_t b) const { return a | b; }
};
struct BitXor
{
    int32_t operator()(int32_t a, int32_t b) const { return a ^ b; }
};
struct ShiftLeft
{
    int32_t operator()(int32_t a, int32_t b) const
    {
        return static_cast<int32_t>(static_cast<uint32_t>(a) << (static_cast<uint32_t>(b) & 31u));
    }
};
struct ShiftRight
{
    int32_t operator()(int32_t a, int32_t b) const { return a >> (static_cast<uint32_t>(b) & 31u); }
};

inline float Negate(float value)
{
    return -value;
}
inline int32_t Negate(int32_t value)
{
    return Wrap(-int64_t(value));
}
inline float Abs(float value)
{
    return std::fabs(value);
}
// The most negative value stays as it is.
inline int32_t Abs(int32_t value)
{
    return value < 0 ? Negate(value) : value;
}

// The three operand forms of a component-wise metamethod, tried in this
// order: two vectors, a number and a vector, a vector and a number. The
// operation is a template argument so that the forms capture nothing and
// bind as plain functions, sharing their call code with every other form
// of the same signature; the tuple holds plain function pointers, so it is
// one type for every operation of V.
template <typename V, auto kOp>
auto ArithmeticForms()
{
    using E = ElementOf<V>;
    return std::tuple{
        +[](const V& a, const V& b) { return Zip(a, b, kOp); },
        +[](E n, const V& v) { return Map(v, [n](E c) { return kOp(n, c); }); },
        +[](const V& v, E n) { return Map(v, [n](E c) { return kOp(c, n); }); },
    };
}

// The bitwise forms: two vectors, a vector and an integer, an integer and a
// vector.
template <typename V, auto kOp>
auto BitwiseForms()
{
    return std::tuple{
        +[](const V& a, const V& b) { return Zip(a, b, kOp); },
        +[](const V& v, int32_t n) { return Map(v, [n](int32_t c) { return kOp(c, n); }); },
        +[](int32_t n, const V& v) { return Map(v, [n](int32_t c) { return kOp(n, c); }); },
    };
}

// Binds a metamethod from a tuple of forms, followed by further forms.
template <typename T, typename Forms, typename... Extra>
void BindForms(ke::lua::Usertype<T>& type, const std::string& name, Forms forms, Extra&&... extra)
{
    std::apply([&](auto&&... each) { type.Function(name, each..., std::forward<Extra>(extra)...); }, forms);
}

// ---------------------------------------------------------------------------
// Documentation of the operators

// An operand combination of a binary metamethod as a documentation entry.
inline LuaDocFunction OperatorEntry(std::string_view name, std::string_view a, std::string_view b,
                                    std::string_view result, std::string description)
{
    return {std::string(name),
            {"a : " + std::string(a), "b : " + std::string(b)},
            {std::string(result)},
            std::move(description)};
}

// The entries of the three forms of ArithmeticForms (two vectors, a number
// and a vector, a vector and a number), each with its own description.
inline void AddOperandEntries(std::vector<LuaDocFunction>& operators, std::string_view name, std::string_view type,
                              std::string_view number, std::string both, std::string numberFirst,
                              std::string numberSecond)
{
    operators.push_back(OperatorEntry(name, type, type, type, std::move(both)));
    operators.push_back(OperatorEntry(name, number, type, type, std::move(numberFirst)));
    operators.push_back(OperatorEntry(name, type, number, type, std::move(numberSecond)));
}

// The three entries of a component-wise metamethod described by its verb,
// and a fourth for a sibling class operand when `sibling` is given.
inline void AddArithmeticEntries(std::vector<LuaDocFunction>& operators, std::string_view name, std::string_view type,
                                 std::string_view number, std::string_view what, std::string_view note = "",
                                 std::string_view sibling = "")
{
    const std::string verb(what);
    const std::string tail(note);
    AddOperandEntries(operators, name, type, number, verb + " two vectors component-wise." + tail,
                      verb + " a number and each component." + tail, verb + " each component and a number." + tail);
    if (!sibling.empty())
        operators.push_back(
            OperatorEntry(name, type, sibling, type,
                          verb + " a " + std::string(type) + " and a " + std::string(sibling) + "." + tail));
}

// ---------------------------------------------------------------------------
// Vector math (single precision for float vectors)

// Sums of products in component order, in single precision.
template <typename V>
float Dot(const V& a, const V& b)
{
    constexpr auto& kMembers = Components<V>::kMembers;
    float sum = static_cast<float>(a.*kMembers[0]) * static_cast<float>(b.*kMembers[0]);
    for (size_t i = 1; i < kMembers.size(); ++i)
        sum += static_cast<float>(a.*kMembers[i]) * static_cast<float>(b.*kMembers[i]);
    return sum;
}

template <typename V>
float SqrLength(const V& v)
{
    return Dot(v, v);
}

template <typename V>
float Length(const V& v)
{
    return std::sqrt(SqrLength(v));
}

template <typename V>
bool IsZero(const V& v)
{
    return !AnyOf(v, [](auto c) { return !(c == 0); });
}

template <typename V>
bool IsAnyNaN(const V& v)
{
    return AnyOf(v, [](float c) { return std::isnan(c); });
}

// Per component: below lo gives lo, otherwise above hi gives hi.
template <typename E>
E ClampComponent(E c, E lo, E hi)
{
    if (lo > c)
        return lo;
    if (hi < c)
        return hi;
    return c;
}

template <typename V>
void Clamp(V& v, ElementOf<V> lo, ElementOf<V> hi)
{
    v = Map(v, [&](auto c) { return ClampComponent(c, lo, hi); });
}

template <typename V>
void Clamp(V& v, const V& lo, const V& hi)
{
    for (auto member : Components<V>::kMembers)
        v.*member = ClampComponent(v.*member, lo.*member, hi.*member);
}

// t clamped to 0..1 (a NaN t stays NaN), then t*b + (1 - t)*a.
template <typename V>
V Lerp(const V& a, const V& b, float t)
{
    if (t > 1.0f)
        t = 1.0f;
    else if (t < 0.0f)
        t = 0.0f;
    return Zip(a, b, [t](float from, float to) { return t * to + (1.0f - t) * from; });
}

// A zero vector stays zero.
template <typename V>
V GetNormalized(const V& v)
{
    float length = Length(v);
    if (length == 0.0f)
        length = 1.0f;
    return Map(v, [length](float c) { return c / length; });
}

// A critically damped spring toward the target, applied to each component
// with its own velocity component. A deltaTime of 0 or less changes
// nothing: there is no step to take, and dividing by it would make the
// velocity NaN. A NaN deltaTime changes nothing either.
template <typename V>
void SmoothDamp(V& current, const V& target, V& velocity, float smoothTime, float deltaTime, float maxSpeed)
{
    if (!(deltaTime > 0.0f))
        return;
    smoothTime = smoothTime > 0.0001f ? smoothTime : 0.0001f;
    const float omega = 2.0f / smoothTime;
    const float d = omega * deltaTime;
    const float decay = 1.0f / (1.0f + d + 0.48f * d * d + 0.235f * d * d * d);
    const float maxChange = maxSpeed * smoothTime;
    for (auto member : Components<V>::kMembers)
    {
        const float c = current.*member;
        const float goal = target.*member;
        float v = velocity.*member;
        float change = c - goal;
        if (change < -maxChange)
            change = -maxChange;
        else if (change > maxChange)
            change = maxChange;
        const float temp = (v + omega * change) * deltaTime;
        v = (v - omega * temp) * decay;
        float out = (c - change) + (change + temp) * decay;
        if ((goal - c > 0.0f) == (out > goal))
        {
            out = goal;
            v = (out - goal) / deltaTime;
        }
        current.*member = out;
        velocity.*member = v;
    }
}
} // namespace ke::lua::detail
