/*
 * Checks the Lua face of Quat: construction, rotation, interpolation, arithmetic and
 * documentation. It uses the same fixture and row format as the matrix tests, with NOMATCH
 * standing for the overload error. Values that pass through trigonometry are compared with near or
 * nearVec, and plain component work with ==. Where two rotations are compared, a dot product near
 * 1 is used, since for unit quaternions that means the same rotation with the same sign.
 */
#include "LuaMatrixFixture.h"

#include <gtest/gtest.h>

namespace
{
// An empty subclass that gives these tests their own suite name; state and helpers come from the
// fixture.
class LuaQuaternionTest : public ke::test::LuaMatrixFixture
{
};

// Numbers go in as w, x, y, z, so Quat(1, 0, 0, 0) is the identity and Quat(4, 1, 2, 3) has w = 4.
// The text form is not in that order: it prints the Euler angles in degrees.
TEST_F(LuaQuaternionTest, ConstructionPropertiesAndText)
{
    // The angle and axis form does not normalize the axis: for length 2, z is 2 * sin(45°), about
    // 1.414, hence the bound of 1.4. Reading Quat.identity gives a separate value, so changing w
    // on it leaves the next read at 1. In the string.match row, adding 0 turns the captured text
    // into a number before the comparison.
    ExpectCases(R"lua({
        { "Quat() == Quat.identity and Quat() == Quat(1, 0, 0, 0)", true },
        { "local q = Quat(1, 0, 0, 0); return q.w == 1 and q.x == 0 and q.y == 0 and q.z == 0", true },
        { "local q = Quat(4, 1, 2, 3); return q.x == 1 and q.y == 2 and q.z == 3 and q.w == 4", true },
        { "local q = Quat(4, 1, 2, 3); return Quat(q) == q and not rawequal(Quat(q), q)", true },
        { "local q = Quat.AngleAxis(90, Vec3(0, 0, 1)); return near(Quat(Mat3(q)):Dot(q), 1) and near(Quat(Mat4(q)):Dot(q), 1)", true },
        { "local q = Quat(90, Vec3(0, 0, 1)); return near(q.z, math.sqrt(0.5)) and near(q.w, math.sqrt(0.5))", true },
        { "Quat(90, Vec3(0, 0, 2)).z > 1.4", true },
        { "Quat(1, 2)", error = NOMATCH }, { "Quat(Vec3())", error = NOMATCH },
        { "local q = Quat(); q.x = 0.5; return q.x", 0.5 },
        { "local q = Quat.identity; q.w = 5; return Quat.identity.w", 1.0 },
        { "Quat.identity = Quat()", error = "sol: cannot write to a readonly property" },
        { "tostring(Quat())", "Quat(0,-0,0)" },
        { "local e = Quat.Euler(10, 20, 30):GetEuler(); return nearVec(e, 10, 20, 30, 1e-4)", true },
        { "string.match(tostring(Quat.Euler(10, 20, 30)), '^Quat%((.-),') + 0 > 9.999", true },
        { "Quat.ketype", 124 }, { "Quat().ketypestr", "Quat" },
    })lua");
}

// Fixes the direction and order of rotations. Euler angles are pitch about x, yaw about y and roll
// about z, in degrees, and a quarter turn about y sends x to -z.
TEST_F(LuaQuaternionTest, RotationsAndAngles)
{
    // Rotate and RotateByEuler compose on opposite sides. After a quarter turn about y, Rotate
    // about x acts first: y goes to z, then z to x. RotateByEuler about x acts last: x goes to -z,
    // then -z to y. Rotate also normalizes its axis, unlike AngleAxis, and returns nothing, which
    // select('#') counts as 0. GetAngle for w = 2 gives NaN, the one value unequal to itself. For
    // opposite vectors Axes has no unique axis, and x to -x settles on a half turn about y.
    ExpectCases(R"lua({
        { "nearVec(Quat.Euler(0, 90, 0) * Vec3(1, 0, 0), 0, 0, -1)", true },
        { "nearVec(Quat.AngleAxis(90, Vec3(0, 0, 1)) * Vec3(1, 0, 0), 0, 1, 0)", true },
        { "Quat.Euler(Vec3(10, 20, 30)) == Quat.Euler(10, 20, 30)", true },
        { "local q = Quat.AngleAxis(90, Vec3(0, 0, 2)); return near(q.z, 2 * math.sin(math.rad(45)))", true },
        { "local q = Quat(); local r = select('#', q:Rotate(90, Vec3(0, 0, 2))); return r == 0 and near(q.z, math.sqrt(0.5)) and near(q.w, math.sqrt(0.5))", true },
        { "local q = Quat(); local r = q:GetRotated(90, Vec3(0, 0, 1)); return q == Quat() and near(r.z, math.sqrt(0.5))", true },
        { "local q = Quat.AngleAxis(90, Vec3(0, 1, 0)); q:Rotate(90, Vec3(1, 0, 0)); return nearVec(q * Vec3(0, 1, 0), 1, 0, 0)", true },
        { "local q = Quat.AngleAxis(90, Vec3(0, 1, 0)); q:RotateByEuler(90, 0, 0); return nearVec(q * Vec3(1, 0, 0), 0, 1, 0)", true },
        { "local q = Quat(); return q:GetAxis() == Vec3(0, 0, 1) and q:GetAngle() == 0", true },
        { "local q = Quat.AngleAxis(60, Vec3(0, 1, 0)); return near(q:GetAngle(), 60, 1e-4) and nearVec(q:GetAxis(), 0, 1, 0)", true },
        { "Quat(2, 0, 0, 0):GetAngle() ~= Quat(2, 0, 0, 0):GetAngle()", true },
        { "local q = Quat.Euler(10, 20, 30); return near(q:GetPitch(), 10, 1e-4) and near(q:GetYaw(), 20, 1e-4) and near(q:GetRoll(), 30, 1e-4)", true },
        { "local q = Quat.Axes(Vec3(1, 0, 0), Vec3(-1, 0, 0)); return near(q.x, 0) and near(q.y, 1) and near(q.z, 0) and near(q.w, 0)", true },
        { "nearVec(Quat.Axes(Vec3(1, 0, 0), Vec3(0, 3, 0)) * Vec3(1, 0, 0), 0, 1, 0)", true },
        { "nearVec(Quat.LookAt(Vec3(0, 1, 0)) * Vec3(0, 0, -1), 0, 1, 0)", true },
        { "nearVec(Quat.LookAt(Vec3(1, 0, 0), Vec3(0, 0, 1)) * Vec3(0, 1, 0), 0, 0, 1)", true },
        { "Quat.LookAt(Vec3(1, 0, 0), 5)", error = NOMATCH },
        { "local q = Quat.Euler(10, 20, 30); return q ^ 0 == Quat() and Quat() ^ 2.5 == Quat()", true },
        { "local q = Quat.AngleAxis(40, Vec3(0, 1, 0)); return near((q ^ 2):Dot(Quat.AngleAxis(80, Vec3(0, 1, 0))), 1)", true },
    })lua");
}

// Interpolation is callable as a method or through the class table, with the quaternion itself as
// the first argument either way. The rest covers length, inverse and the members that change the
// value in place.
TEST_F(LuaQuaternionTest, InterpolationAndMembers)
{
    // A quaternion and its negative are the same rotation, so Slerp from a to -a has to stay at a.
    // Lerp does not normalize: halfway between the identity and 0, 1, 0, 0 both w and x are 0.5.
    // Inverting divides the conjugate by the squared length; for 4, 1, 2, 3 that is 30, and
    // without the division the product's w would be 30 instead of 1. Normalizing a zero quaternion
    // leaves it zero.
    ExpectCases(R"lua({
        { "local a = Quat.Euler(10, 20, 30); local s = Quat.Slerp(a, -a, 0.5); return near(s:Dot(a), 1)", true },
        { "local a = Quat.Euler(10, 20, 30); return a:Slerp(a, 0.3) == Quat.Lerp(a, a, 0.3)", true },
        { "local a, b = Quat(), Quat.AngleAxis(90, Vec3(0, 1, 0)); return near(Quat.Slerp(a, b, 0.5):GetAngle(), 45, 1e-3)", true },
        { "local l = Quat.Lerp(Quat(), Quat(0, 1, 0, 0), 0.5); return near(l.w, 0.5) and near(l.x, 0.5)", true },
        { "local a, b = Quat(), Quat.AngleAxis(90, Vec3(0, 1, 0)); return near(Quat.Sterp(a, b, 0.5):GetAngle(), 45, 1e-3)", true },
        { "local a, b = Quat(), Quat.AngleAxis(90, Vec3(1, 0, 0)); return near(Quat.Sterp(a, b, 1, Vec3(1, 0, 0)):Dot(b), 1)", true },
        { "local a = Quat.Euler(10, 20, 30); return near(Quat.Sterp(a, a, 0.5):Dot(a), 1)", true },
        { "Quat.Sterp(Quat(), Quat(), 0.5, 5)", error = NOMATCH },
        { "local q = Quat(4, 1, 2, 3); return q:Len() == q:Length() and q:SqrLength() == 30", true },
        { "Quat(0, 0, 0, 0):IsZero() and not Quat():IsZero()", true },
        { "local q = Quat(); local r = select('#', q:Set(4, 1, 2, 3)); return r == 0 and q == Quat(4, 1, 2, 3)", true },
        { "local q = Quat(); local c = q:Copy(); c.x = 1; return q.x", 0.0 },
        { "Quat(4, 1, 2, 3):Dot(Quat(1, 1, 1, 1))", 10.0 },
        { "local q = Quat(2, 0, 0, 0); q:Normalize(); return q == Quat()", true },
        { "local q = Quat(0, 0, 0, 0); q:Normalize(); return q:IsZero()", true },
        { "near(Quat(4, 1, 2, 3):GetNormalized():Length(), 1)", true },
        { "local q = Quat(4, 1, 2, 3); local i = q:GetInversed(); q:Invert(); return q == i and near((q * Quat(4, 1, 2, 3)).w, 1)", true },
        { "Quat(4, 1, 2, 3):GetConjugate() == Quat(4, -1, -2, -3)", true },
        { "Quat.Dot(Quat(), 5)", errorHas = "value is not a valid userdata" },
        { "Quat.Slerp(Quat(), Quat(), '0.5')", errorHas = "not a numeric type" },
        { "Quat.Axes(Vec3(), 5)", errorHas = "expected Vec3, Vec4 or Color" },
        { "Quat.Length(Mat3())", errorHas = "does not properly reflect" },
    })lua");
}

// Multiplication accepts a number, a quaternion or a vector, and the type of the right operand
// decides the type of the result. Equality compares components, so a quaternion and its negative
// differ although they rotate alike.
TEST_F(LuaQuaternionTest, Operators)
{
    // In a * b the right factor acts first: b takes y to z, then a takes z to x. The extra check
    // that the result is not y keeps the row from passing if nothing were rotated. A Vec4 keeps
    // its type and its w of 7, whereas a Color comes back as a Vec3. Multiplying by a wrong type
    // gives the overload error, but adding a number fails on the argument type.
    ExpectCases(R"lua({
        { "Quat(1, 2, 3, 4) + Quat(1, 1, 1, 1) == Quat(2, 3, 4, 5)", true },
        { "Quat(1, 2, 3, 4) - Quat(1, 1, 1, 1) == Quat(0, 1, 2, 3)", true },
        { "Quat(1, 2, 3, 4) * 2 == Quat(2, 4, 6, 8) and 2 * Quat(1, 2, 3, 4) == Quat(2, 4, 6, 8)", true },
        { "Quat(2, 4, 6, 8) / 2 == Quat(1, 2, 3, 4)", true }, { "(Quat() / 0).w == math.huge", true },
        { "-Quat(1, 2, 3, 4) == Quat(-1, -2, -3, -4)", true },
        { "local a, b = Quat.AngleAxis(90, Vec3(0, 1, 0)), Quat.AngleAxis(90, Vec3(1, 0, 0)); local r = a * (b * Vec3(0, 1, 0)); return nearVec((a * b) * Vec3(0, 1, 0), r.x, r.y, r.z) and not nearVec(r, 0, 1, 0)", true },
        { "local v = Quat.AngleAxis(90, Vec3(0, 0, 1)) * Vec4(1, 0, 0, 7); return getmetatable(v) == Vec4 and v.w == 7 and nearVec(v, 0, 1, 0)", true },
        { "local v = Quat() * Vec3(1, 2, 3); return getmetatable(v) == Vec3 and v == Vec3(1, 2, 3)", true },
        { "local v = Quat() * Color(1, 2, 3, 4); return getmetatable(v) == Vec3 and v == Vec3(1, 2, 3)", true },
        { "Quat() * 'x'", error = NOMATCH }, { "Quat() * Mat3()", error = NOMATCH },
        { "Quat() + 1", errorHas = "value is not a valid userdata" },
        { "Quat(0/0, 0, 0, 0) == Quat(0/0, 0, 0, 0)", false }, { "Quat() == Quat(-1, 0, 0, 0)", false },
        { "Quat(1, 0, 0, 0) == Quat(1, -0.0, 0, 0)", true },
        { "Quat() == Mat3()", errorHas = "does not properly reflect" },
        { "Quat() % 2", errorHas = "attempt to perform arithmetic" },
    })lua");
}

// As with the matrices, records are read by position, so a change in the order of registration
// shows up here.
TEST_F(LuaQuaternionTest, DocumentationRecord)
{
    // The identity text lists its components with w last, while the constructor takes w first, as
    // the parameter name checked in constructor 2 confirms. Operator 7 is the product with a Vec4,
    // which also returns one.
    ExpectCases(R"lua({
        { "#docs.Classes.Quat.constructors", 5 }, { "docs.Classes.Quat.constructors[2].params[1].name", "w" },
        { "#docs.Classes.Quat.properties", 5 }, { "docs.Classes.Quat.properties[5].readonly", true },
        { "docs.Classes.Quat.properties[5].description", "Returns identity quaternion (0,0,0,1)" },
        { "#docs.Classes.Quat.functions", 29 }, { "docs.Classes.Quat.functions[1].name", "Len" },
        { "docs.Classes.Quat.functions[27].description", "Builds a quaternion that rotates u onto v." },
        { "docs.Classes.Quat.functions[4].returns[1].type", "boolean" },
        { "#docs.Classes.Quat.operators", 12 }, { "docs.Classes.Quat.operators[7].returns[1].type", "Vec4" },
        { "docs.Classes.Quat.operators[11].params[1].name", "a" },
    })lua");
}
} // namespace
