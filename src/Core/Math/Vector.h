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

#include "Core/KEType/DataFwd.h"

#include <iosfwd>

namespace ke
{
namespace lua
{
class StateView;
}
} // namespace ke

template <typename T>
struct TVector2
{
    T x{};
    T y{};

    bool operator==(const TVector2&) const = default;

    void SaveXFile(ke::XFile& file) const;
    void LoadXFile(ke::XFile& file);
    void XSer(XNode& node);
};

template <typename T>
struct TVector3
{
    T x{};
    T y{};
    T z{};

    bool operator==(const TVector3&) const = default;

    void SaveXFile(ke::XFile& file) const;
    void LoadXFile(ke::XFile& file);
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

    void SaveXFile(ke::XFile& file) const;
    void LoadXFile(ke::XFile& file);
    void XSer(XNode& node);
};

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
