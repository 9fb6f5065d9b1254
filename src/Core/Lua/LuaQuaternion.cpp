// The Lua class "Quat" (ke::TQuaternion<float>). Every angle is in degrees;
// the functions documented with an explicit first Quat (Lerp, Slerp, ...)
// are called on the class with all arguments, and a method call passes the
// value as that first argument.

#include "Core/Math/Angle.h"
#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using ke::LuaDocFunction;
using ke::Quatf;
using ke::math::detail::Vec3;
using Vec3f = TVector3<float>;
using Vec4f = TVector4<float>;

using ke::kDegToRad;
using ke::kRadToDeg;

// Pitch, yaw and roll go into x, y and z of the vector that QuatFromEuler receives in radians.
// RotateByEuler and both forms of Euler come through here, so unit and order are settled in one
// place for them.
Quatf FromEulerDegrees(float pitch, float yaw, float roll)
{
    // A pitch of 90 goes in as about 1.5708 in x. The slots must stay the ones EulerDegrees fills,
    // or an angle written as yaw would be read back as another.
    return ke::QuatFromEuler(Vec3(pitch * kDegToRad, yaw * kDegToRad, roll * kDegToRad));
}

// Only the angle is converted; the axis goes on with whatever length the caller gave it. The
// Quat(angle, axis) constructor and AngleAxis hand over the script's vector as it is, while Rotate
// and GetRotated deal with its length first.
Quatf AngleAxisDegrees(float angle, const Vec3f& axis)
{
    return ke::QuatFromAngleAxis(angle * kDegToRad, axis);
}

// Turns an axis such as (0, 2, 0) into (0, 1, 0). Rotate applies it to every axis it gets,
// GetRotated only to one whose length is off by more than 0.001.
Vec3f DividedByLength(const Vec3f& v)
{
    return ke::math::detail::DivideByLength(v);
}

// The reverse of FromEulerDegrees, with the same slots: pitch in x, yaw in y, roll in z. GetEuler
// and __tostring share it, so a change of order or unit here also changes the printed text.
Vec3f EulerDegrees(const Quatf& q)
{
    return Vec3(ke::QuatPitch(q) * kRadToDeg, ke::QuatYaw(q) * kRadToDeg, ke::QuatRoll(q) * kRadToDeg);
}

// The calls on type decide what scripts can do; doc only carries the text that describes it.
// Nothing links the two, so a function that is added, renamed or given another parameter has to be
// changed in both halves.
void RegisterQuat(ke::lua::StateView lua)
{
    // The constructor forms differ by the number and type of their arguments. The Mat4 form is
    // first reduced to a Mat3 and then takes the same path as the Mat3 form.
    auto type = LuaRegisterTypedClass<Quatf>(
        lua, "Quat", [] { return Quatf{}; },
        [](float w, float x, float y, float z) {
            // Scripts give w first, but Quatf is filled in the order x, y, z, w. Quat(1, 0, 0, 0)
            // thus becomes w = 1 with the rest 0, the identity; without the reordering it would be
            // x = 1, w = 0, a half turn about x.
            return Quatf{x, y, z, w};
        },
        [](const Quatf& q) { return q; }, [](const TMatrix3<float>& m) { return ke::QuatFromMatrix3(m); },
        [](const TMatrix4<float>& m) { return ke::QuatFromMatrix3(TMatrix3<float>::FromMatrix4(m)); },
        [](float angle, const Vec3f& axis) { return AngleAxisDegrees(angle, axis); });

    // The four components are bound to the fields themselves, so a script can write one without
    // the others being adjusted to keep unit length. identity has only a getter, which builds a
    // new value for each read, so changing a value it returned does not affect later reads.
    type.Property("x", &Quatf::x)
        .Property("y", &Quatf::y)
        .Property("z", &Quatf::z)
        .Property("w", &Quatf::w)
        .Property("identity", [] { return Quatf{}; });

    // Set, RotateByEuler and Rotate assign to the script's own value. Copy matters because a Lua
    // assignment shares one userdata: after b = a, b:Rotate(...) also turns a, but after b =
    // a:Copy() it does not. GetAngle doubles the arc cosine of w, so w = 0.5 gives 2 * 60 = 120
    // degrees.
    type.Function("Set",
                  [](Quatf& q, float w, float x, float y, float z) {
                      // Needs the same reordering as the four-number constructor, since the script
                      // again gives w first.
                      q = Quatf{x, y, z, w};
                  })
        .Function("Copy", [](Quatf& q) { return q; })
        .Function("Len", [](Quatf& q) { return q.Length(); })
        .Function("Length", [](Quatf& q) { return q.Length(); })
        .Function("SqrLength", [](Quatf& q) { return q.SqrLength(); })
        .Function("IsZero", [](Quatf& q) { return q.IsZero(); })
        .Function("Dot", [](const Quatf& a, const Quatf& b) { return a.Dot(b); })
        .Function("Lerp", [](const Quatf& a, const Quatf& b, float t) { return ke::QuatLerp(a, b, t); })
        .Function("Slerp", [](const Quatf& a, const Quatf& b, float t) { return ke::QuatSlerp(a, b, t); })
        .Function(
            "Sterp",
            [](const Quatf& a, const Quatf& b, float t) { return ke::QuatSterp(a, b, t, Vec3(0.0f, 1.0f, 0.0f)); },
            [](const Quatf& a, const Quatf& b, float t, const Vec3f& twistAxis) {
                // The axis is passed on as given. When the script leaves it out, the form above
                // supplies (0, 1, 0); LookAt fills in a missing up vector with the same value.
                return ke::QuatSterp(a, b, t, twistAxis);
            })
        .Function("Normalize", [](Quatf& q) { q.Normalize(); })
        .Function("GetNormalized", [](Quatf& q) { return q.GetNormalized(); })
        .Function("Invert", [](Quatf& q) { q.Invert(); })
        .Function("GetInversed", [](Quatf& q) { return q.GetInversed(); })
        // The Euler rotation is applied after the existing one, the rotation
        // of Rotate before it.
        .Function("RotateByEuler", [](Quatf& q, float ex, float ey, float ez) { q = FromEulerDegrees(ex, ey, ez) * q; })
        .Function("Rotate",
                  [](Quatf& q, float angle, const Vec3f& v) { q = q * AngleAxisDegrees(angle, DividedByLength(v)); })
        .Function("GetRotated",
                  [](Quatf& q, float angle, const Vec3f& v) {
                      // The root of the dot product of v with itself: (0, 3, 4) gives sqrt(9 + 16)
                      // = 5.
                      const float length = std::sqrt(ke::math::Dot(v, v));
                      // A length of 1.0005 is within the tolerance and leaves v untouched; a
                      // length of 5 sends (0, 3, 4) through the division, giving (0, 0.6, 0.8).
                      const Vec3f axis = std::fabs(length - 1.0f) > 0.001f ? DividedByLength(v) : v;
                      // The new rotation stands on the right, as in Rotate, but the product is
                      // returned and q keeps its value.
                      return q * AngleAxisDegrees(angle, axis);
                  })
        .Function("GetConjugate", [](Quatf& q) { return q.GetConjugate(); })
        .Function("GetPitch", [](Quatf& q) { return ke::QuatPitch(q) * kRadToDeg; })
        .Function("GetYaw", [](Quatf& q) { return ke::QuatYaw(q) * kRadToDeg; })
        .Function("GetRoll", [](Quatf& q) { return ke::QuatRoll(q) * kRadToDeg; })
        .Function("GetEuler", [](Quatf& q) { return EulerDegrees(q); })
        .Function("GetAngle", [](Quatf& q) { return 2.0f * std::acos(q.w) * kRadToDeg; })
        .Function("GetAxis", [](Quatf& q) { return q.GetAxis(); })
        .Function(
            "Euler", [](float pitch, float yaw, float roll) { return FromEulerDegrees(pitch, yaw, roll); },
            [](const Vec3f& angles) { return FromEulerDegrees(angles.x, angles.y, angles.z); })
        .Function("Axes", [](const Vec3f& u, const Vec3f& v) { return ke::QuatFromTo(u, v); })
        .Function("AngleAxis", [](float angle, const Vec3f& axis) { return AngleAxisDegrees(angle, axis); })
        .Function(
            "LookAt", [](const Vec3f& dir) { return ke::QuatLookAt(dir, Vec3(0.0f, 1.0f, 0.0f)); },
            [](const Vec3f& dir, const Vec3f& up) { return ke::QuatLookAt(dir, up); });

    // Lua passes the operands in written order, so 2 * q arrives as (number, Quat) and needs its
    // own form beside q * 2. The Vec4 form has to stay ahead of the Vec3 form for the reason given
    // at it.
    type.Function("__add", [](const Quatf& a, const Quatf& b) { return a + b; })
        .Function("__sub", [](const Quatf& a, const Quatf& b) { return a - b; })
        .Function(
            "__mul", [](const Quatf& a, const Quatf& b) { return a * b; },
            [](const Quatf& q, float s) { return q * s; }, [](float s, const Quatf& q) { return s * q; },
            // A Vec4& takes the Vec4 class itself (a Color, whose Vec4 base
            // is a conversion, goes on to the Vec3 form).
            [](const Quatf& q, Vec4f& v) {
                // Only x, y and z take part in the rotation.
                const Vec3f rotated = ke::QuatRotateVector(q, Vec3(v.x, v.y, v.z));
                // w is carried over unchanged: a vector (1, 2, 3, 5) still has w = 5 afterwards.
                return ke::math::detail::Vec4(rotated.x, rotated.y, rotated.z, v.w);
            },
            [](const Quatf& q, const Vec3f& v) { return ke::QuatRotateVector(q, v); })
        .Function("__div", [](const Quatf& q, float s) { return q / s; })
        .Function("__pow", [](const Quatf& q, float e) { return ke::QuatPow(q, e); })
        .Function("__unm", [](const Quatf& q) { return -q; })
        .Function("__eq", [](const Quatf& a, const Quatf& b) { return a == b; })
        .Function("__tostring", [](const Quatf& q) {
            // The text shows three angles in degrees, not the four components. They stand in the
            // order that Quat.Euler takes, not the w, x, y, z of the constructor.
            const Vec3f angles = EulerDegrees(q);
            return fmt::format("Quat({},{},{})", angles.x, angles.y, angles.z);
        });

    ke::LuaDocClass doc("Quat");
    doc.AddConstructors({
        {"Quat", {}, {}, ""},
        {"Quat", {"w:float", "x:float", "y:float", "z:float"}, {}, ""},
        {"Quat", {"mat3:Mat3"}, {}, ""},
        {"Quat", {"mat4:Mat4"}, {}, ""},
        {"Quat", {"angle:float", "axis:Vec3"}, {}, ""},
    });
    doc.AddProperties({
        {"x : float", "X component of the quaternion"},
        {"y : float", "Y component of the quaternion"},
        {"z : float", "Z component of the quaternion"},
        {"w : float", "W component of the quaternion"},
        {"identity : Quat : readonly", "Returns identity quaternion (0,0,0,1)"},
    });
    // A question mark after the type makes a parameter optional, so one entry covers both bound
    // forms of Sterp, and likewise of LookAt. The two forms of Euler take different arguments and
    // have an entry each.
    doc.AddFunctions({
        {"Len", {}, {"float"}, ""},
        {"Length", {}, {"float"}, ""},
        {"SqrLength", {}, {"float"}, ""},
        {"IsZero", {}, {"bool"}, ""},
        {"Set", {"w:float", "x:float", "y:float", "z:float"}, {}, ""},
        {"Copy", {}, {"Quat"}, ""},
        {"Dot", {"other:Quat"}, {"float"}, ""},
        {"Lerp", {"a:Quat", "b:Quat", "t:float"}, {"Quat"}, ""},
        {"Slerp", {"a:Quat", "b:Quat", "t:float"}, {"Quat"}, ""},
        {"Sterp", {"a:Quat", "b:Quat", "t:float", "twistAxis:Vec3?"}, {"Quat"}, ""},
        {"Normalize", {}, {}, ""},
        {"GetNormalized", {}, {"Quat"}, ""},
        {"Invert", {}, {}, ""},
        {"GetInversed", {}, {"Quat"}, ""},
        {"RotateByEuler", {"ex:float", "ey:float", "ez:float"}, {}, ""},
        {"Rotate", {"angle:float", "v:Vec3"}, {"Quat"}, ""},
        {"GetRotated", {"angle:float", "v:Vec3"}, {"Quat"}, ""},
        {"GetConjugate", {}, {"Quat"}, ""},
        {"GetPitch", {}, {"float"}, ""},
        {"GetYaw", {}, {"float"}, ""},
        {"GetRoll", {}, {"float"}, ""},
        {"GetEuler", {}, {"Vec3"}, ""},
        {"GetAngle", {}, {"float"}, ""},
        {"GetAxis", {}, {"Vec3"}, ""},
        {"Euler", {"pitch:float", "yaw:float", "roll:float"}, {"Quat"}, ""},
        {"Euler", {"eulerAngles:Vec3"}, {"Quat"}, ""},
        {"Axes", {"u:Vec3", "v:Vec3"}, {"Quat"}, "Builds a quaternion that rotates u onto v."},
        {"AngleAxis", {"angle:float", "axis:Vec3"}, {"Quat"}, ""},
        {"LookAt", {"dir:Vec3", "up:Vec3?"}, {"Quat"}, ""},
    });
    // __mul is listed once for each bound operand pair, because the result type depends on the
    // pair: Quat, Vec3 or Vec4.
    doc.AddOperators({
        {"__add", {"a : Quat", "b : Quat"}, {"Quat"}, "Adds two quaternions"},
        {"__sub", {"a : Quat", "b : Quat"}, {"Quat"}, "Subtracts two quaternions"},
        {"__mul", {"a : Quat", "b : Quat"}, {"Quat"}, "Multiplies two quaternions"},
        {"__mul", {"q : Quat", "s : float"}, {"Quat"}, "Multiplies quaternion by scalar"},
        {"__mul", {"s : float", "q : Quat"}, {"Quat"}, "Multiplies quaternion by scalar"},
        {"__mul", {"q : Quat", "v : Vec3"}, {"Vec3"}, "Rotates vector by quaternion"},
        {"__mul", {"q : Quat", "v : Vec4"}, {"Vec4"}, "Rotates vector by quaternion"},
        {"__div", {"a : Quat", "b : float"}, {"Quat"}, "Divides quaternion by scalar"},
        {"__pow", {"a : Quat", "b : float"}, {"Quat"}, "Raises quaternion to power"},
        {"__unm", {"a : Quat"}, {"Quat"}, "Negates quaternion"},
        {"__eq", {"a:Quat", "b:Quat"}, {"bool"}, ""},
        {"__tostring", {}, {"string"}, ""},
    });
    doc.PushToLua(lua);
}
} // namespace

// RegisterQuat is local to this unit, so this is the function that LuaReg_Core can link to.
void LuaReg_Quatf(ke::lua::StateView lua)
{
    RegisterQuat(lua);
}
