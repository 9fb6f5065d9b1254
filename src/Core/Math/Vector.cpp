/*
 * Gives the vector templates their tree form and their text form. The three XSer methods pass
 * pointers to their components to one helper, which writes or reads a named child for each. The
 * stream operators likewise share one bracket writer. The template bodies live here, so the
 * instantiations at the end provide them to the rest of the program.
 */
#include "Core/Math/Vector.h"

#include "Core/XNode/XNode.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <type_traits>

namespace
{
// Indexed in step with the component pointers, so the order here must match the order in which the
// XSer methods list them.
constexpr const char* kComponentNames[] = {"x", "y", "z", "w"};

template <typename T, size_t N>
void SerialiseComponents(const std::array<T*, N>& components, XNode& node)
{
    for (size_t i = 0; i < N; ++i)
    {
        T& component = *components[i];
        if (!node.loading)
        {
            XValue& value = node.AddChild(kComponentNames[i]).value;
            // The choice is made at compile time. The bool test must come before the integer
            // fallback, which would otherwise take bool as well and store it as a number.
            if constexpr (std::is_same_v<T, bool>)
                value.SetBool(component);
            else if constexpr (std::is_floating_point_v<T>)
                value.SetDouble(component);
            else
                value.SetInt64(static_cast<int64_t>(component));
            continue;
        }
        const XNode* child = node.FindChild(kComponentNames[i]);
        // A missing child leaves its component as it was, so a partial node changes just the
        // components it names.
        if (!child)
            continue;
        if constexpr (std::is_same_v<T, bool>)
            component = child->value.GetBool();
        else if constexpr (std::is_floating_point_v<T>)
            component = static_cast<T>(child->value.GetDouble());
        else
            component = static_cast<T>(child->value.GetInt64());
    }
}
} // namespace

template <typename T>
void TVector2<T>::XSer(XNode& node)
{
    // The template arguments are spelled out because they cannot be deduced from a braced list of
    // pointers.
    SerialiseComponents<T, 2>({&x, &y}, node);
}

template <typename T>
void TVector3<T>::XSer(XNode& node)
{
    SerialiseComponents<T, 3>({&x, &y, &z}, node);
}

template <typename T>
void TVector4<T>::XSer(XNode& node)
{
    SerialiseComponents<T, 4>({&x, &y, &z, &w}, node);
}

namespace
{
template <typename T, typename... Rest>
std::ostream& WriteBracketed(std::ostream& stream, const T& first, const Rest&... rest)
{
    // The first value stands apart so that the separator comes only between values; the fold over
    // the comma operator then writes the rest from left to right. The values 1, 2, 3 give "[1, 2,
    // 3]", and a bool prints as 1 or 0 unless the stream has boolalpha set.
    stream << '[' << first;
    ((stream << ", " << rest), ...);
    return stream << ']';
}
} // namespace

// Defines ordinary overloads for one component type, for two and three components; the
// four-component forms are written out below.
#define KE_VECTOR_STREAM_FORMS(T)                                                                                    \
    std::ostream& operator<<(std::ostream& stream, const TVector2<T>& v)                                             \
    {                                                                                                                \
        return WriteBracketed(stream, v.x, v.y);                                                                     \
    }                                                                                                                \
    std::ostream& operator<<(std::ostream& stream, const TVector3<T>& v)                                             \
    {                                                                                                                \
        return WriteBracketed(stream, v.x, v.y, v.z);                                                                \
    }

KE_VECTOR_STREAM_FORMS(float)
KE_VECTOR_STREAM_FORMS(double)
KE_VECTOR_STREAM_FORMS(int)
KE_VECTOR_STREAM_FORMS(unsigned int)
KE_VECTOR_STREAM_FORMS(bool)
#undef KE_VECTOR_STREAM_FORMS

std::ostream& operator<<(std::ostream& stream, const TVector4<double>& v)
{
    return WriteBracketed(stream, v.x, v.y, v.z, v.w);
}
std::ostream& operator<<(std::ostream& stream, const TVector4<int>& v)
{
    return WriteBracketed(stream, v.x, v.y, v.z, v.w);
}
std::ostream& operator<<(std::ostream& stream, const TVector4<unsigned int>& v)
{
    return WriteBracketed(stream, v.x, v.y, v.z, v.w);
}
std::ostream& operator<<(std::ostream& stream, const TVector4<bool>& v)
{
    return WriteBracketed(stream, v.x, v.y, v.z, v.w);
}

// XSer is defined in this source file, so other sources can link only to the instantiations listed
// here. A new component type needs its own line for each vector size that uses it.
template struct TVector2<int>;
template struct TVector2<unsigned int>;
template struct TVector2<float>;
template struct TVector2<double>;
template struct TVector2<bool>;
template struct TVector3<int>;
template struct TVector3<unsigned int>;
template struct TVector3<float>;
template struct TVector3<double>;
template struct TVector3<bool>;
template struct TVector4<int>;
template struct TVector4<unsigned int>;
template struct TVector4<float>;
template struct TVector4<double>;
template struct TVector4<bool>;
