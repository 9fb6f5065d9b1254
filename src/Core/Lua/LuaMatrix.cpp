// The Lua classes "Mat3" (TMatrix3<float>) and "Mat4" (TMatrix4<float>).
//
// A Vec3 parameter taken by value or const reference follows the Vec3 rule
// (a Vec3, a Vec4 or a Color). Row properties read a new Vec3 and write the
// first three elements of their row; indexing by 1, 2, 3 (and 4) reads and
// writes whole rows. Angles of the builders are degrees.

#include "Core/Math/Angle.h"
#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"

#include <fmt/format.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using ke::Quatf;
using ke::lua::Reference;
using ke::math::detail::Vec3;
using Mat3 = TMatrix3<float>;
using Mat4 = TMatrix4<float>;
using Vec3f = TVector3<float>;
using Vec3i = TVector3<int>;
using Vec4f = TVector4<float>;

using ke::kDegToRad;
constexpr const char* kNotAnInteger = "Invalid index. Must be an integer";

// An index key must be a Lua integer.
int64_t IntegerKey(const Reference& key)
{
    if (!key.Is<int64_t>())
        throw std::runtime_error(kNotAnInteger);
    return key.As<int64_t>();
}

// The row of a 1-based index.
int RowOfIndex(int64_t index, int rowCount, const char* outOfRange)
{
    if (index < 1 || index > rowCount)
        throw std::runtime_error(outOfRange);
    return static_cast<int>(index) - 1;
}

template <typename M>
std::string ElementsText(const char* className, const M& m, int size)
{
    std::string text = std::string(className) + "(";
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c)
            text += fmt::format("{}{}", r + c == 0 ? "" : ",", m(r, c));
    return text + ")";
}

Vec3f FirstThree(const Vec4f& row)
{
    return Vec3(row.x, row.y, row.z);
}

void SetFirstThree(Vec4f& row, const Vec3f& v)
{
    row.x = v.x;
    row.y = v.y;
    row.z = v.z;
}

// ---------------------------------------------------------------------------
// Mat3

constexpr const char* kMat3OutOfRange = "Invalid index. Valid index is 1, 2 or 3";

void RegisterMat3(ke::lua::StateView lua)
{
    auto type = LuaRegisterTypedClass<Mat3>(
        lua, "Mat3", [] { return Mat3(); }, [](float scalar) { return Mat3(scalar); },
        [](float x1, float x2, float x3, float y1, float y2, float y3, float z1, float z2, float z3) {
            return Mat3(Vec3(x1, x2, x3), Vec3(y1, y2, y3), Vec3(z1, z2, z3));
        },
        [](const Vec3f& row1, const Vec3f& row2, const Vec3f& row3) { return Mat3(row1, row2, row3); },
        [](const Vec3i& row1, const Vec3i& row2, const Vec3i& row3) {
            const auto toFloat = [](const Vec3i& v) {
                return Vec3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
            };
            return Mat3(toFloat(row1), toFloat(row2), toFloat(row3));
        },
        [](const Mat3& m) { return m; }, [](const Mat4& m) { return Mat3::FromMatrix4(m); },
        [](const Quatf& q) { return ke::QuatToMatrix3(q); });

    const char* const rowProperties[] = {"xaxis", "yaxis", "zaxis", "row1", "row2", "row3"};
    for (int i = 0; i < 6; ++i)
    {
        const int row = i % 3;
        type.Property(
            rowProperties[i], [row](const Mat3& m) { return m.rows[row]; },
            [row](Mat3& m, const Vec3f& v) { m.rows[row] = v; });
    }

    type.Function("GetDeterminant", [](Mat3& m) { return m.GetDeterminant(); })
        .Function("Transpose", [](Mat3& m) -> Mat3& { return m.Transpose(); })
        .Function("GetTransposed", [](Mat3& m) { return m.GetTransposed(); })
        .Function("Invert", [](Mat3& m) -> Mat3& { return m.Invert(); })
        .Function("GetInverted", [](Mat3& m) { return m.GetInverted(); })
        .Function("IsIdentity", [](Mat3& m) { return m.IsIdentity(); })
        .Function("IsZero", [](Mat3& m) { return m.IsZero(); })
        .Function("Copy", [](Mat3& m) { return m; })
        .Function("IsSingular", [](Mat3& m) { return m.IsSingular(); })
        .Function("IsAnyNaN", [](Mat3& m) { return m.IsAnyNaN(); });

    type.Function(
            "__add", [](const Mat3& a, const Mat3& b) { return a + b; }, [](float a, const Mat3& b) { return a + b; },
            [](const Mat3& a, float b) { return a + b; })
        .Function(
            "__sub", [](const Mat3& a, const Mat3& b) { return a - b; }, [](float a, const Mat3& b) { return a - b; },
            [](const Mat3& a, float b) { return a - b; })
        .Function(
            "__mul", [](const Mat3& a, const Mat3& b) { return a * b; },
            [](const Vec3f& a, const Mat3& b) { return a * b; }, [](float a, const Mat3& b) { return a * b; },
            [](const Mat3& a, float b) { return a * b; })
        .Function(
            "__div", [](const Mat3& a, const Mat3& b) { return a * b.GetInverted(); },
            [](const Vec3f& a, const Mat3& b) { return a * b.GetInverted(); },
            [](float a, const Mat3& b) { return a / b; }, [](const Mat3& a, float b) { return a / b; })
        .Function("__unm", [](const Mat3& m) { return -m; })
        .Function("__eq", [](const Mat3& a, const Mat3& b) { return a == b; })
        .Function(
            "__index",
            [](const Mat3& m, const Reference& key) { return m.rows[RowOfIndex(IntegerKey(key), 3, kMat3OutOfRange)]; })
        .Function("__newindex",
                  [](Mat3& m, const Reference& key, const Reference& value) {
                      // Key, value, then range: all checked before the row changes.
                      const int64_t index = IntegerKey(key);
                      if (!value.Is<Vec3f>())
                          throw std::runtime_error("Invalid value. Must be a Vec3f");
                      const int row = RowOfIndex(index, 3, kMat3OutOfRange);
                      m.rows[row] = value.As<Vec3f>();
                  })
        .Function("__tostring", [](const Mat3& m) { return ElementsText("Mat3", m, 3); });

    ke::LuaDocClass doc("Mat3");
    doc.AddConstructors({
        {"Mat3", {"scalar:float?"}, {}, ""},
        {"Mat3",
         {"x1:float", "x2:float", "x3:float", "y1:float", "y2:float", "y3:float", "z1:float", "z2:float", "z3:float"},
         {},
         ""},
        {"Mat3", {"row1:Vec3", "row2:Vec3", "row3:Vec3"}, {}, ""},
        {"Mat3", {"row1:Vec3i", "row2:Vec3i", "row3:Vec3i"}, {}, ""},
        {"Mat3", {"mat:Mat3"}, {}, ""},
        {"Mat3", {"mat4:Mat4"}, {}, ""},
        {"Mat3", {"quat:Quat"}, {}, ""},
    });
    doc.AddProperties({
        {"xaxis:Vec3", "Row 1 of the matrix"},
        {"yaxis:Vec3", "Row 2 of the matrix"},
        {"zaxis:Vec3", "Row 3 of the matrix"},
        {"row1:Vec3", "Row 1 of the matrix"},
        {"row2:Vec3", "Row 2 of the matrix"},
        {"row3:Vec3", "Row 3 of the matrix"},
    });
    doc.AddFunctions({
        {"GetDeterminant", {}, {"float"}, ""},
        {"Transpose", {}, {}, ""},
        {"GetTransposed", {}, {"Mat3"}, ""},
        {"Invert", {}, {}, ""},
        {"GetInverted", {}, {"Mat3"}, ""},
        {"IsIdentity", {}, {"boolean"}, ""},
        {"IsZero", {}, {"boolean"}, ""},
        {"Copy", {}, {"Mat3"}, "Returns a copy of the matrix."},
        {"IsSingular", {}, {"boolean"}, ""},
        {"IsAnyNaN", {}, {"boolean"}, ""},
    });
    doc.AddOperators({
        {"__add", {"a : Mat3", "b : Mat3"}, {"Mat3"}, "Adds two matrices."},
        {"__add", {"a : float", "b : Mat3"}, {"Mat3"}, "Adds a float to a matrix."},
        {"__add", {"a : Mat3", "b : float"}, {"Mat3"}, "Adds a matrix to a float."},
        {"__sub", {"a : Mat3", "b : Mat3"}, {"Mat3"}, "Subtracts two matrices."},
        {"__sub", {"a : float", "b : Mat3"}, {"Mat3"}, "Subtracts a matrix from a float."},
        {"__sub", {"a : Mat3", "b : float"}, {"Mat3"}, "Subtracts a float from a matrix."},
        {"__mul", {"a : Mat3", "b : Mat3"}, {"Mat3"}, "Multiplies two matrices."},
        {"__mul", {"a : Vec3", "b : Mat3"}, {"Vec3"}, "Multiplies a vector by a matrix. Returns Vec3."},
        {"__mul", {"a : float", "b : Mat3"}, {"Mat3"}, "Multiplies a matrix by a float."},
        {"__mul", {"a : Mat3", "b : float"}, {"Mat3"}, "Multiplies a float by a matrix."},
        {"__div", {"a : Mat3", "b : Mat3"}, {"Mat3"}, "Divides two matrices."},
        {"__div", {"a : Vec3", "b : Mat3"}, {"Vec3"}, "Divides a vector by a matrix. Returns Vec3."},
        {"__div", {"a : float", "b : Mat3"}, {"Mat3"}, "Divides a float by a matrix."},
        {"__div", {"a : Mat3", "b : float"}, {"Mat3"}, "Divides a matrix by a float."},
        {"__unm", {}, {"Mat3"}, "Negates a matrix."},
        {"__eq", {"a : Mat3", "b : Mat3"}, {"boolean"}, "Checks if two matrices are equal."},
        {"__index", {"key : int"}, {"Vec3"}, "Get a row of the matrix by index. Valid indices are 1, 2, or 3."},
        {"__newindex", {"key : int", "value : Vec3"}, {},
                 "Set a row of the matrix by index. Valid indices are 1, 2, or 3."},
        {"__tostring", {}, {"string"}, "Returns a string representation of the matrix."},
    });
    doc.PushToLua(lua);
}

// ---------------------------------------------------------------------------
// Mat4

constexpr const char* kMat4OutOfRange = "Invalid index. Valid index is 1, 2, 3 or 4";

void RegisterMat4(ke::lua::StateView lua)
{
    auto type = LuaRegisterTypedClass<Mat4>(
        lua, "Mat4", [] { return Mat4(); }, [](float scalar) { return Mat4(scalar); },
        [](float x1, float x2, float x3, float x4, float y1, float y2, float y3, float y4, float z1, float z2, float z3,
           float z4, float w1, float w2, float w3, float w4) {
            using ke::math::detail::Vec4;
            return Mat4(Vec4(x1, x2, x3, x4), Vec4(y1, y2, y3, y4), Vec4(z1, z2, z3, z4), Vec4(w1, w2, w3, w4));
        },
        [](const Vec4f& row1, const Vec4f& row2, const Vec4f& row3, const Vec4f& row4) {
            return Mat4(row1, row2, row3, row4);
        },
        [](const Mat3& m) { return Mat4::FromMatrix3(m); }, [](const Mat4& m) { return m; },
        [](const Quatf& q) { return ke::QuatToMatrix4(q); });

    const char* const rowProperties[] = {"xaxis", "yaxis", "zaxis", "translation", "row1", "row2", "row3", "row4"};
    for (int i = 0; i < 8; ++i)
    {
        const int row = i % 4;
        type.Property(
            rowProperties[i], [row](const Mat4& m) { return FirstThree(m.rows[row]); },
            [row](Mat4& m, const Vec3f& v) { SetFirstThree(m.rows[row], v); });
    }

    type.Function("GetDeterminant", [](Mat4& m) { return m.GetDeterminant(); })
        .Function("Transpose", [](Mat4& m) -> Mat4& { return m.Transpose(); })
        .Function("GetTransposed", [](Mat4& m) { return m.GetTransposed(); })
        .Function("Invert", [](Mat4& m) -> Mat4& { return m.Invert(); })
        .Function("GetInverted", [](Mat4& m) { return m.GetInverted(); })
        .Function("Copy", [](Mat4& m) { return m; })
        .Function("IsIdentity", [](Mat4& m) { return m.IsIdentity(); })
        .Function("IsZero", [](Mat4& m) { return m.IsZero(); })
        .Function("IsSingular", [](Mat4& m) { return m.IsSingular(); })
        .Function("IsAnyNaN", [](Mat4& m) { return m.IsAnyNaN(); });

    type.Function(
            "Translation", [](float x, float y, float z) { return Mat4::Translation(Vec3(x, y, z)); },
            [](const Vec3f& v) { return Mat4::Translation(v); })
        .Function(
            "RotationXYZ",
            [](float x, float y, float z) { return Mat4::RotationXYZ(x * kDegToRad, y * kDegToRad, z * kDegToRad); },
            [](const Vec3f& angles) {
                return Mat4::RotationXYZ(angles.x * kDegToRad, angles.y * kDegToRad, angles.z * kDegToRad);
            })
        .Function(
            "RotationYawPitchRoll",
            [](float yaw, float pitch, float roll) {
                return Mat4::RotationYawPitchRoll(yaw * kDegToRad, pitch * kDegToRad, roll * kDegToRad);
            },
            [](const Vec3f& angles) {
                return Mat4::RotationYawPitchRoll(angles.x * kDegToRad, angles.y * kDegToRad, angles.z * kDegToRad);
            })
        .Function(
            "Scaling", [](float x, float y, float z) { return ke::Mat4FromVec3(Vec3(x, y, z)); },
            [](const Vec3f& scale) { return ke::Mat4FromVec3(scale); })
        .Function("LookAt",
                  [](const Vec3f& eye, const Vec3f& target, const Vec3f& up) { return Mat4::LookAt(eye, target, up); })
        .Function("Perspective", [](float fovY, float aspect, float zNear,
                                    float zFar) { return Mat4::Perspective(fovY, aspect, zNear, zFar); })
        .Function("Ortho", [](float left, float right, float bottom, float top, float zNear, float zFar) {
            return Mat4::Ortho(left, right, bottom, top, zNear, zFar);
        });

    type.Function(
            "__add", [](const Mat4& a, const Mat4& b) { return a + b; }, [](float a, const Mat4& b) { return a + b; },
            [](const Mat4& a, float b) { return a + b; })
        .Function(
            "__sub", [](const Mat4& a, const Mat4& b) { return a - b; }, [](float a, const Mat4& b) { return a - b; },
            [](const Mat4& a, float b) { return a - b; })
        .Function(
            "__mul", [](const Mat4& a, const Mat4& b) { return a * b; }, [](float a, const Mat4& b) { return a * b; },
            [](const Mat4& a, float b) { return a * b; })
        .Function(
            "__div", [](const Mat4& a, const Mat4& b) { return a * b.GetInverted(); },
            [](float a, const Mat4& b) { return a / b; }, [](const Mat4& a, float b) { return a / b; })
        .Function(
            "__index",
            [](const Mat4& m, const Reference& key) { return m.rows[RowOfIndex(IntegerKey(key), 4, kMat4OutOfRange)]; })
        .Function("__newindex",
                  [](Mat4& m, const Reference& key, const Reference& value) {
                      const int64_t index = IntegerKey(key);
                      if (!value.Is<Vec4f>())
                          throw std::runtime_error("Invalid value. Must be a Vec4f");
                      const int row = RowOfIndex(index, 4, kMat4OutOfRange);
                      m.rows[row] = value.As<Vec4f>();
                  })
        .Function("__unm", [](const Mat4& m) { return -m; })
        .Function("__eq", [](const Mat4& a, const Mat4& b) { return a == b; })
        .Function("__tostring", [](const Mat4& m) { return ElementsText("Mat4", m, 4); });

    ke::LuaDocClass doc("Mat4");
    doc.AddConstructors({
        {"Mat4", {"scalar:float?"}, {}, ""},
        {"Mat4",
         {"x1:float", "x2:float", "x3:float", "x4:float", "y1:float", "y2:float", "y3:float", "y4:float", "z1:float",
          "z2:float", "z3:float", "z4:float", "w1:float", "w2:float", "w3:float", "w4:float"},
         {},
         ""},
        {"Mat4", {"row1:Vec4", "row2:Vec4", "row3:Vec4", "row4:Vec4"}, {}, ""},
        {"Mat4", {"mat:Mat3"}, {}, ""},
        {"Mat4", {"mat4:Mat4"}, {}, ""},
        {"Mat4", {"quat:Quat"}, {}, ""},
    });
    doc.AddProperties({
        {"xaxis:Vec4", "Row 1 of the matrix"},
        {"yaxis:Vec4", "Row 2 of the matrix"},
        {"zaxis:Vec4", "Row 3 of the matrix"},
        {"translation:Vec4", "Row 4 of the matrix"},
        {"row1:Vec4", "Row 1 of the matrix"},
        {"row2:Vec4", "Row 2 of the matrix"},
        {"row3:Vec4", "Row 3 of the matrix"},
        {"row4:Vec4", "Row 4 of the matrix"},
    });
    doc.AddFunctions({
        {"GetDeterminant", {}, {"float"}, ""},
        {"Transpose", {}, {}, ""},
        {"GetTransposed", {}, {"Mat4"}, ""},
        {"Invert", {}, {}, ""},
        {"GetInverted", {}, {"Mat4"}, ""},
        {"Copy", {}, {"Mat4"}, "Returns a copy of the matrix."},
        {"IsIdentity", {}, {"boolean"}, ""},
        {"IsZero", {}, {"boolean"}, ""},
        {"IsSingular", {}, {"boolean"}, ""},
        {"IsAnyNaN", {}, {"boolean"}, ""},
        {"Translation", {"x:float", "y:float", "z:float"}, {"Mat4"}, ""},
        {"Translation", {"vec:Vec3"}, {"Mat4"}, ""},
        {"RotationXYZ", {"x:float", "y:float", "z:float"}, {"Mat4"}, ""},
        {"RotationXYZ", {"angles:Vec3"}, {"Mat4"}, ""},
        {"RotationYawPitchRoll", {"angleYaw:float", "anglePitch:float", "angleRoll:float"}, {"Mat4"}, ""},
        {"RotationYawPitchRoll", {"angles:Vec3"}, {"Mat4"}, ""},
        {"Scaling", {"x:float", "y:float", "z:float"}, {"Mat4"}, ""},
        {"Scaling", {"scale:Vec3"}, {"Mat4"}, ""},
        {"LookAt", {"eyePos:Vec3", "targetPos:Vec3", "up:Vec3"}, {"Mat4"}, ""},
        {"Perspective", {"fovY:float", "aspect:float", "znear:float", "zfar:float"}, {"Mat4"}, ""},
        {"Ortho",
         {"left:float", "right:float", "bottom:float", "top:float", "zNear:float", "zFar:float"},
         {"Mat4"},
         ""},
    });
    doc.AddOperators({
        {"__add", {"a : Mat4", "b : Mat4"}, {"Mat4"}, "Adds two matrices or a matrix and a scalar"},
        {"__add", {"a : float", "b : Mat4"}, {"Mat4"}, "Adds a scalar to a matrix"},
        {"__add", {"a : Mat4", "b : float"}, {"Mat4"}, "Adds a matrix and a scalar"},
        {"__sub", {"a : Mat4", "b : Mat4"}, {"Mat4"}, "Subtracts two matrices or a matrix and a scalar"},
        {"__sub", {"a : float", "b : Mat4"}, {"Mat4"}, "Subtracts a matrix from a scalar"},
        {"__sub", {"a : Mat4", "b : float"}, {"Mat4"}, "Subtracts a scalar from a matrix"},
        {"__mul", {"a : Mat4", "b : Mat4"}, {"Mat4"}, "Multiplies two matrices or a matrix and a scalar"},
        {"__mul", {"a : float", "b : Mat4"}, {"Mat4"}, "Multiplies a matrix by a scalar"},
        {"__mul", {"a : Mat4", "b : float"}, {"Mat4"}, "Multiplies a matrix by a scalar"},
        {"__div", {"a : Mat4", "b : Mat4"}, {"Mat4"}, "Divides two matrices or a matrix by a scalar"},
        {"__div", {"a : float", "b : Mat4"}, {"Mat4"}, "Divides a scalar by a matrix"},
        {"__div", {"a : Mat4", "b : float"}, {"Mat4"}, "Divides a matrix by a scalar"},
        {"__index", {"index : int"}, {"Vec4"}, "Accesses a row of the matrix by index (1-4)"},
        {"__newindex", {"index : int", "value : Vec4"}, {}, "Sets a row of the matrix by index (1-4)"},
        {"__unm", {}, {"Mat4"}, "Negates the matrix"},
        {"__eq", {"a : Mat4", "b : Mat4"}, {"boolean"}, "Checks if two matrices are equal"},
        {"__tostring", {}, {"string"}, "Returns a string representation of the matrix."},
    });
    doc.PushToLua(lua);
}
} // namespace

void LuaReg_Mat3f(ke::lua::StateView lua)
{
    RegisterMat3(lua);
}

void LuaReg_Mat4f(ke::lua::StateView lua)
{
    RegisterMat4(lua);
}
