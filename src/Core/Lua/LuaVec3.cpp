// The Lua classes "Vec3" (TVector3<float>) and "Vec3i" (TVector3<int>).
//
// A Vec3 parameter taken by value or const reference follows the Vec3 rule
// (a Vec3, a Vec4 or a Color); a Vec3& takes only a Vec3. So the members
// that change self, and those whose self must be the class itself, take
// Vec3&, and the few whose self follows the rule take const Vec3&.

#include "Core/Lua/LuaVectorInternal.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ke::lua::detail
{
namespace
{
using ke::LuaDocFunction;
using ke::math::Cross;

// The float nearest 57.295776, one step below the float nearest 180/pi:
// the factor ToDeg has always used.
constexpr float kToDegFactor = 57.295776f;

// Used where a Vec3i meets float code: the mixed Dot and Cross forms of Vec3, and the lengths and
// dot products of Vec3i. Components beyond 16777216 can lose their low digits, as in any
// conversion from int to float.
Vec3 ToVec3(const Vec3i& v)
{
    return ConvertVector<Vec3>(v, ToFloat);
}

// Serves both classes and returns the component type, float or int. For (3, 1, 2) the first step
// keeps 1 and the second finds 2 no smaller, so the result is 1. Comparisons with NaN are false,
// so a NaN in x or z is passed over while one in y is returned; ask IsAnyNaN first where that
// matters.
template <typename V>
auto MinComponent(const V& v)
{
    const auto m = v.x < v.y ? v.x : v.y;
    return v.z < m ? v.z : m;
}

// The mirror image of MinComponent: (3, 1, 2) keeps 3 through both steps. A NaN is passed over or
// returned in the same places.
template <typename V>
auto MaxComponent(const V& v)
{
    const auto m = v.x > v.y ? v.x : v.y;
    return v.z > m ? v.z : m;
}

// Integer keys print as unsigned 64-bit numbers, so -1 reads
// 18446744073709551615.
[[noreturn]] void ThrowInvalidIndex(int64_t key)
{
    // The cast is what makes a negative key print as a large number. Scripts may see this text, so
    // removing it changes the message.
    throw std::runtime_error("Invalid index: " + std::to_string(static_cast<uint64_t>(key)));
}
// The overload for names puts the key into the message as it stands, so a lookup of "w" reads
// "Invalid index: w".
[[noreturn]] void ThrowInvalidIndex(const std::string& key)
{
    throw std::runtime_error("Invalid index: " + key);
}

// Returns a reference into v, so the same function serves __index, which reads through it, and
// __newindex, which assigns through it. With auto& the result is float& for Vec3 and int32_t& for
// Vec3i.
template <typename V>
auto& ComponentOrThrow(V& v, int64_t key)
{
    // Keys count from 1 as in Lua tables, so 1 to 3 are the components. A key outside the range,
    // such as 0 or 4, gives a null pointer and goes on to the throw.
    if (auto* component = ComponentAt(v, key))
        return *component;
    // No return follows, because ThrowInvalidIndex is marked [[noreturn]]; without that mark the
    // compiler could warn that control reaches the end.
    ThrowInvalidIndex(key);
}

// The counterpart of ComponentOrThrow for text keys, also returning a reference that can be
// assigned. The match is exact, so "X" is refused as "w" is.
float& ComponentNamed(Vec3& v, const std::string& key)
{
    if (key == "x")
        return v.x;
    if (key == "y")
        return v.y;
    if (key == "z")
        return v.z;
    // An unknown name raises an error instead of giving nil, so a misspelt component fails at the
    // place where it is used.
    ThrowInvalidIndex(key);
}

// Binds Vec3 and then documents it, in two lists that must be kept in step by hand. Beyond what
// Vec2 has, it offers the axis vectors, Cross, in-place setters and access by index or name.
void RegisterVec3(ke::lua::StateView lua)
{
    // The two mixed forms differ only in where the pair goes: Vec3(Vec2(1, 2), 3) and Vec3(1,
    // Vec2(2, 3)) both give (1, 2, 3).
    auto type = LuaRegisterTypedClass<Vec3>(
        lua, "Vec3", [] { return Vec3{}; }, [](float xyz) { return Vec3{xyz, xyz, xyz}; },
        [](float x, float y, float z) { return Vec3{x, y, z}; },
        [](const Vec2& xy, float z) { return Vec3{xy.x, xy.y, z}; },
        [](float x, const Vec2& yz) { return Vec3{x, yz.x, yz.y}; },
        // Also the form of a Vec4 and a Color: the Vec3 rule gives their
        // first three components.
        [](const Vec3& v) { return v; });

    // Forward is -z, so the axes are right-handed: right cross up is (0, 0, 1), which is back.
    // Each of these getters builds a new vector at every read, so a script may change what it
    // gets. Giving a member const Vec3& in place of Vec3& would let a Vec4 or a Color act as self,
    // so the choice is part of the behaviour. Cross depends on the order of its operands: swapping
    // them flips the sign. Set and SetFrom overwrite the vector in place, which spares a script a
    // new object at each update.
    type.Property("x", &Vec3::x)
        .Property("y", &Vec3::y)
        .Property("z", &Vec3::z)
        .Property("zero", [] { return Vec3{}; })
        .Property("up", [] { return Vec3{0.0f, 1.0f, 0.0f}; })
        .Property("right", [] { return Vec3{1.0f, 0.0f, 0.0f}; })
        .Property("forward", [] { return Vec3{0.0f, 0.0f, -1.0f}; })
        .Property("down", [] { return Vec3{0.0f, -1.0f, 0.0f}; })
        .Property("left", [] { return Vec3{-1.0f, 0.0f, 0.0f}; })
        .Property("back", [] { return Vec3{0.0f, 0.0f, 1.0f}; })
        .Function("Copy", [](Vec3& v) { return v; })
        .Function("Len", [](Vec3& v) { return Length(v); })
        .Function("LenSqr", [](Vec3& v) { return SqrLength(v); })
        .Function("Length", [](Vec3& v) { return Length(v); })
        .Function("SqrLength", [](Vec3& v) { return SqrLength(v); })
        .Function("IsZero", [](Vec3& v) { return IsZero(v); })
        .Function("IsAnyNaN", [](Vec3& v) { return IsAnyNaN(v); })
        .Function("GetAbs", [](Vec3& v) { return Map(v, [](float c) { return Abs(c); }); })
        .Function(
            "Clamp", [](Vec3& v, float lo, float hi) { Clamp(v, lo, hi); },
            [](Vec3& v, const Vec3& lo, const Vec3& hi) { Clamp(v, lo, hi); })
        .Function(
            "Dot", [](const Vec3& a, const Vec3& b) { return Dot(a, b); },
            [](const Vec3& a, const Vec3i& b) { return Dot(a, ToVec3(b)); })
        .Function("Set", [](Vec3& v, float x, float y, float z) { v = {x, y, z}; })
        .Function("SetFrom", [](Vec3& v, const Vec3& other) { v = other; })
        .Function("Lerp", [](const Vec3& a, const Vec3& b, float t) { return Lerp(a, b, t); })
        .Function("Normalize", [](Vec3& v) -> Vec3& { return v = GetNormalized(v); })
        .Function("GetNormalized", [](Vec3& v) { return GetNormalized(v); })
        .Function("Ceil", [](Vec3& v) { v = Map(v, [](float c) { return std::ceil(c); }); })
        .Function("Floor", [](Vec3& v) { v = Map(v, [](float c) { return std::floor(c); }); })
        .Function("Round", [](Vec3& v) { v = Map(v, [](float c) { return std::round(c); }); })
        .Function("GetCeiled", [](const Vec3& v) { return Map(v, [](float c) { return std::ceil(c); }); })
        .Function("GetFloored", [](const Vec3& v) { return Map(v, [](float c) { return std::floor(c); }); })
        .Function("GetRounded", [](const Vec3& v) { return Map(v, [](float c) { return std::round(c); }); })
        .Function("Min", [](Vec3& v) { return MinComponent(v); })
        .Function("Max", [](Vec3& v) { return MaxComponent(v); })
        .Function("DistanceTo", [](Vec3& v, const Vec3& point) { return Length(point - v); })
        .Function("Dist", [](Vec3& v, const Vec3& point) { return Length(point - v); })
        .Function("DistSqr", [](Vec3& v, const Vec3& point) { return SqrLength(point - v); })
        .Function("ToDeg", [](Vec3& v) { return Map(v, [](float c) { return c * kToDegFactor; }); })
        .Function("ToRad", [](Vec3& v) { return Map(v, [](float c) { return c * kDegToRad; }); })
        .Function(
            "Cross", [](const Vec3& a, const Vec3& b) { return Cross(a, b); },
            [](const Vec3& a, const Vec3i& b) { return Cross(a, ToVec3(b)); })
        .Function("SmoothDamp", [](Vec3& v, const Vec3& target, Vec3& velocity, float smoothTime, float deltaTime,
                                   std::optional<float> maxSpeed) {
            // Without a maxSpeed the largest float is passed, which amounts to no limit. Both v
            // and velocity are changed in place, so the script passes the same velocity vector at
            // each step.
            SmoothDamp(v, target, velocity, smoothTime, deltaTime, maxSpeed.value_or(kMaxFloat));
        });

    // Three forms are bound for each operation: two vectors, vector with number and number with
    // vector. The last is needed because Lua, finding no metamethod on the number in 1 + v, turns
    // to the right operand. No form for a Vec3i operand is added here, unlike the Vec2i one of
    // Vec2.
    BindForms(type, "__add", ArithmeticForms<Vec3, Add{}>());
    // The operand order is kept in the number-first form: 10 - Vec3(1, 2, 3) gives (9, 8, 7).
    BindForms(type, "__sub", ArithmeticForms<Vec3, Sub{}>());
    BindForms(type, "__mul", ArithmeticForms<Vec3, Mul{}>());
    // A zero in one divisor component is enough to throw, so a vector such as (1, 0, 1) cannot be
    // used as a divisor.
    BindForms(type, "__div", ArithmeticForms<Vec3, Div{kDivisionBy0}>());
    // A number as exponent applies to each component: Vec3(2, 3, 4) ^ 2 gives (4, 9, 16).
    BindForms(type, "__pow", ArithmeticForms<Vec3, Pow{}>());
    BindForms(type, "__mod", ArithmeticForms<Vec3, Mod{kDivisionBy0}>());
    // v[1], v["x"] and v.x lead to the same field. Both __index and __newindex go through the
    // throwing helpers, so a key they do not know raises an error: writing v[4] neither does
    // nothing nor adds a field. The integer and text overloads are separate because the two
    // helpers look the key up in different ways.
    type.Function("__unm", [](const Vec3& v) { return -v; })
        .Function("__eq", [](const Vec3& a, const Vec3& b) { return a == b; })
        .Function(
            "__index", [](Vec3& v, int64_t key) { return ComponentOrThrow(v, key); },
            [](Vec3& v, const std::string& key) { return ComponentNamed(v, key); })
        .Function(
            "__newindex", [](Vec3& v, int64_t key, float value) { ComponentOrThrow(v, key) = value; },
            [](Vec3& v, const std::string& key, float value) { ComponentNamed(v, key) = value; })
        .Function("__tostring", [](const Vec3& v) { return fmt::format("Vec3({},{},{})", v.x, v.y, v.z); });

    // Only documentation follows, built from lists that repeat the signatures bound above.
    ke::LuaDocClass doc("Vec3");
    // The first entry covers both the empty constructor and the one with a single number. The Vec3
    // and Vec4 entries describe one bound form, since the Vec3 rule accepts either class.
    doc.AddConstructors({
        {"Vec3", {"xyz : float?"}, {}, "Creates a vector with all components set to xyz (zero when omitted)."},
        {"Vec3", {"x : float", "y : float", "z : float"}, {}, "Creates a vector from its components."},
        {"Vec3", {"xy : Vec2", "z : float"}, {}, "Creates a vector from a Vec2 and a z component."},
        {"Vec3", {"x : float", "yz : Vec2"}, {}, "Creates a vector from an x component and a Vec2."},
        {"Vec3", {"vec3 : Vec3"}, {}, "Creates a copy of a vector."},
        {"Vec3", {"vec4 : Vec4"}, {}, "Creates a vector from the x, y and z of a Vec4."},
    });
    // The axis values are repeated in the text, so a change to a getter above needs its sentence
    // changed too.
    doc.AddProperties({
        {"x : float", "X component of the vector."},
        {"y : float", "Y component of the vector."},
        {"z : float", "Z component of the vector."},
        {"zero : Vec3 : readonly", "Returns a vector with all components set to zero."},
        {"up : Vec3 : readonly", "Returns a vector pointing up (0, 1, 0)."},
        {"right : Vec3 : readonly", "Returns a vector pointing right (1, 0, 0)."},
        {"forward : Vec3 : readonly", "Returns a vector pointing forward (0, 0, -1)."},
        {"down : Vec3 : readonly", "Returns a vector pointing down (0, -1, 0)."},
        {"left : Vec3 : readonly", "Returns a vector pointing left (-1, 0, 0)."},
        {"back : Vec3 : readonly", "Returns a vector pointing back (0, 0, 1)."},
    });
    // Len alone carries a fifth value, true, next to its "Deprecated" text; the other entries
    // leave it at its default. Len and Length do the same work, as do Dist and DistanceTo.
    doc.AddFunctions({
        {"Len", {}, {"number"}, "Returns the length (magnitude) of the vector. Deprecated, use Length().", true},
        {"LenSqr", {}, {"number"}, "Returns the squared length of the vector."},
        {"Length", {}, {"number"}, "Returns the length (magnitude) of the vector."},
        {"SqrLength", {}, {"number"}, "Returns the squared length of the vector."},
        {"Copy", {}, {"Vec3"}, "Returns a copy of the vector."},
        {"IsZero", {}, {"bool"}, "Returns true if all components are zero."},
        {"IsAnyNaN", {}, {"bool"}, "Returns true if any component is NaN."},
        {"GetAbs", {}, {"Vec3"}, "Returns a vector with the absolute values of the components."},
        {"Clamp", {"min : number | Vec3", "max : number | Vec3"}, {}, "Clamps each component between min and max."},
        {"Dot", {"vec : Vec3 | Vec3i"}, {"number"}, "Returns the dot product of this vector and vec."},
        {"Set",
         {"x : number", "y : number", "z : number"},
         {},
         "Sets the components of the vector in-place. Use to mutate a pre-allocated Vec3 without allocating a new "
         "one."},
        {"SetFrom",
         {"other : Vec3"},
         {},
         "Copies the components of other into the vector in-place, without allocating a new one."},
        {"Lerp",
         {"vec : Vec3", "t : number"},
         {"Vec3"},
         "Linearly interpolates between this vector and vec by t (clamped between 0 and 1)."},
        {"Normalize", {}, {}, "Normalizes the vector in place. If the vector is zero, it remains unchanged."},
        {"GetNormalized",
         {},
         {"Vec3"},
         "Returns a normalized copy of the vector. If the vector is zero, returns a zero vector."},
        {"Ceil", {}, {}, "Rounds each component up in place."},
        {"Floor", {}, {}, "Rounds each component down in place."},
        {"Round", {}, {}, "Rounds each component to the nearest integer in place."},
        {"GetCeiled", {}, {"Vec3"}, "Returns a copy with each component rounded up."},
        {"GetFloored", {}, {"Vec3"}, "Returns a copy with each component rounded down."},
        {"GetRounded", {}, {"Vec3"}, "Returns a copy with each component rounded to the nearest integer."},
        {"Min", {}, {"number"}, "Returns the smallest component."},
        {"Max", {}, {"number"}, "Returns the largest component."},
        {"DistanceTo", {"point : Vec3"}, {"number"}, "Returns the distance between this vector and point."},
        {"Dist", {"point : Vec3"}, {"number"}, "Returns the distance between this vector and point."},
        {"DistSqr", {"point : Vec3"}, {"number"}, "Returns the squared distance between this vector and point."},
        {"ToDeg", {}, {"Vec3"}, "Returns a new vector with each component converted from radians to degrees."},
        {"ToRad", {}, {"Vec3"}, "Returns a new vector with each component converted from degrees to radians."},
        {"Cross", {"vec : Vec3 | Vec3i"}, {"Vec3"}, "Returns the cross product of this vector and vec."},
        {"SmoothDamp",
         {"target : Vec3", "outVelocity : Vec3", "smoothTime : number", "deltaTime : number", "maxSpeed : number?"},
         {},
         "Critically damped smoothing toward target. Mutates self and outVelocity in place."},
    });
    // Collected first and handed over in one call, since helper calls and single entries add to
    // the same list.
    std::vector<LuaDocFunction> operators;
    // The note and the extra operand class are left at their defaults, because addition cannot
    // throw for a zero and Vec3 has no form for a second vector class.
    AddArithmeticEntries(operators, "__add", "Vec3", "number", "Adds");
    AddArithmeticEntries(operators, "__sub", "Vec3", "number", "Subtracts");
    AddArithmeticEntries(operators, "__mul", "Vec3", "number", "Multiplies");
    // The note begins with a space, because it is joined to the end of a sentence.
    AddArithmeticEntries(operators, "__div", "Vec3", "number", "Divides", " Throws if a divisor is zero.");
    AddArithmeticEntries(operators, "__pow", "Vec3", "number", "Raises to the power");
    AddArithmeticEntries(operators, "__mod", "Vec3", "number", "Remainder of", " Throws if a divisor is zero.");
    operators.push_back({"__unm", {"a : Vec3"}, {"Vec3"}, "Negates the vector."});
    operators.push_back(OperatorEntry("__eq", "Vec3", "Vec3", "bool", "Checks if two vectors are equal."));
    // The two overloads of __index get an entry each, and so do those of __newindex, because their
    // key types and accepted values differ.
    operators.push_back(
        {"__index", {"v : Vec3", "i : int"}, {"number"}, "Accesses vector components by index (1-based)."});
    operators.push_back(
        {"__index", {"v : Vec3", "i : string"}, {"number"}, "Accesses vector components by name ('x', 'y', 'z')."});
    operators.push_back(
        {"__newindex", {"v : Vec3", "i : int", "value : float"}, {}, "Sets vector components by index (1-based)."});
    operators.push_back({"__newindex",
                         {"v : Vec3", "i : string", "value : float"},
                         {},
                         "Sets vector components by name ('x', 'y', 'z')."});
    operators.push_back({"__tostring", {"a : Vec3"}, {"string"}, "Returns a string representation of the vector."});
    // Moved, so the list must not be read after this line.
    doc.AddOperators(std::move(operators));
    // Must stay below the Add calls, which fill the object that is pushed here.
    doc.PushToLua(lua);
}

// Binds and documents the integer class. Len, Length and SqrLength convert to float and truncate
// the result, so (1, 2, 2) has length 3 and (1, 1, 1) has length 1. Both Dot forms also add up in
// float and truncate: (1, 1, 1) with a Vec3 of (0.5, 0.5, 0.5) sums to 1.5 and returns 1, where
// Vec2i would return the 1.5.
void RegisterVec3i(ke::lua::StateView lua)
{
    // The sources are integer classes only: unlike Vec2i, there is no form that truncates a float
    // vector. The mixed forms take a Vec2i for the pair, and the Vec4i form drops the fourth
    // component.
    auto type = LuaRegisterTypedClass<Vec3i>(
        lua, "Vec3i", [] { return Vec3i{}; }, [](int32_t xyz) { return Vec3i{xyz, xyz, xyz}; },
        [](int32_t x, int32_t y, int32_t z) { return Vec3i{x, y, z}; },
        [](const Vec2i& xy, int32_t z) { return Vec3i{xy.x, xy.y, z}; },
        [](int32_t x, const Vec2i& yz) { return Vec3i{x, yz.x, yz.y}; }, [](const Vec3i& v) { return v; },
        [](const Vec4i& v) { return Vec3i{v.x, v.y, v.z}; });

    // The integer class's lengths and dot products are single-precision sums.
    type.Property("x", &Vec3i::x)
        .Property("y", &Vec3i::y)
        .Property("z", &Vec3i::z)
        .Function("Len", [](const Vec3i& v) { return ToInt(Length(ToVec3(v))); })
        .Function("Length", [](const Vec3i& v) { return ToInt(Length(ToVec3(v))); })
        .Function("SqrLength", [](const Vec3i& v) { return ToInt(SqrLength(ToVec3(v))); })
        .Function("IsZero", [](const Vec3i& v) { return IsZero(v); })
        .Function("Copy", [](const Vec3i& v) { return v; })
        .Function("GetAbs", [](const Vec3i& v) { return Map(v, [](int32_t c) { return Abs(c); }); })
        .Function("Min", [](const Vec3i& v) { return MinComponent(v); })
        .Function("Max", [](const Vec3i& v) { return MaxComponent(v); })
        .Function(
            "Clamp", [](Vec3i& v, int32_t lo, int32_t hi) { Clamp(v, lo, hi); },
            [](Vec3i& v, const Vec3i& lo, const Vec3i& hi) { Clamp(v, lo, hi); })
        .Function(
            "Dot", [](const Vec3i& a, const Vec3i& b) { return TruncateChecked<int64_t>(Dot(ToVec3(a), ToVec3(b))); },
            [](const Vec3i& a, const Vec3& b) { return TruncateChecked<int64_t>(Dot(ToVec3(a), b)); });

    // As for Vec3, the forms take another vector of this class or a single number; a float vector
    // as operand has no form here, though Vec2i has one.
    BindForms(type, "__add", ArithmeticForms<Vec3i, Add{}>());
    BindForms(type, "__sub", ArithmeticForms<Vec3i, Sub{}>());
    BindForms(type, "__mul", ArithmeticForms<Vec3i, Mul{}>());
    // The result is again an integer vector, so the fraction is lost: Vec3i(7, 8, 9) / 2 gives (3,
    // 4, 4).
    BindForms(type, "__div", ArithmeticForms<Vec3i, Div{kDivisionBy0}>());
    // Power and remainder are bound for this class but not for Vec2i, so code that works on one
    // integer class may not carry over to the other.
    BindForms(type, "__pow", ArithmeticForms<Vec3i, Pow{}>());
    BindForms(type, "__mod", ArithmeticForms<Vec3i, Mod{kDivisionBy0}>());
    // An int operand is combined with each component: Vec3i(12, 10, 6) & 6 gives (4, 2, 6).
    BindForms(type, "__band", BitwiseForms<Vec3i, BitAnd{}>());
    BindForms(type, "__bor", BitwiseForms<Vec3i, BitOr{}>());
    // A vector combined with itself gives (0, 0, 0), and applying the same operand twice restores
    // the original.
    BindForms(type, "__bxor", BitwiseForms<Vec3i, BitXor{}>());
    // Flips all 32 bits of each component, so (0, 1, -1) becomes (-1, -2, 0).
    type.Function("__bnot", [](const Vec3i& v) { return Vec3i{~v.x, ~v.y, ~v.z}; });
    // Only the count modulo 32 is used: a shift by 32 leaves the vector as it is, and a shift by
    // 33 acts as a shift by 1.
    BindForms(type, "__shl", BitwiseForms<Vec3i, ShiftLeft{}>());
    // The sign bit is repeated from the left, so Vec3i(-8, 8, 1) >> 1 gives (-4, 4, 0).
    BindForms(type, "__shr", BitwiseForms<Vec3i, ShiftRight{}>());
    // Only integer keys are bound for __index and __newindex here; the names x, y and z are served
    // by the properties. A key outside 1 to 3 throws for reads and writes alike, since both use
    // ComponentOrThrow.
    type.Function("__unm", [](const Vec3i& v) { return Map(v, [](int32_t c) { return Negate(c); }); })
        .Function("__eq", [](const Vec3i& a, const Vec3i& b) { return a == b; })
        .Function("__index", [](Vec3i& v, int64_t key) { return ComponentOrThrow(v, key); })
        .Function("__newindex", [](Vec3i& v, int64_t key, int32_t value) { ComponentOrThrow(v, key) = value; })
        .Function("__tostring", [](const Vec3i& v) { return fmt::format("Vec3i({},{},{})", v.x, v.y, v.z); });

    // The descriptive half starts here and has to follow changes to the bindings above.
    ke::LuaDocClass doc("Vec3i");
    doc.AddConstructors({
        {"Vec3i", {"xyz : int?"}, {}, "Creates a vector with all components set to xyz (zero when omitted)."},
        {"Vec3i", {"x : int", "y : int", "z : int"}, {}, "Creates a vector from its components."},
        {"Vec3i", {"xy : Vec2i", "z : int"}, {}, "Creates a vector from a Vec2i and a z component."},
        {"Vec3i", {"x : int", "yz : Vec2i"}, {}, "Creates a vector from an x component and a Vec2i."},
        {"Vec3i", {"vec3 : Vec3i"}, {}, "Creates a copy of a vector."},
        {"Vec3i", {"vec4 : Vec4i"}, {}, "Creates a vector from the x, y and z of a Vec4i."},
    });
    // No readonly entries appear, because this class binds neither zero nor the axis vectors.
    doc.AddProperties({
        {"x : int", "X component of the vector."},
        {"y : int", "Y component of the vector."},
        {"z : int", "Z component of the vector."},
    });
    // Self is not listed as a parameter. Dot is shown as int for both operand classes, because the
    // Vec3 form is truncated as well.
    doc.AddFunctions({
        {"Len", {}, {"int"}, "Returns the length (magnitude) of the vector."},
        {"Length", {}, {"int"}, "Returns the length (magnitude) of the vector."},
        {"SqrLength", {}, {"int"}, "Returns the squared length of the vector."},
        {"IsZero", {}, {"bool"}, "Returns true if all components are zero."},
        {"Copy", {}, {"Vec3i"}, "Returns a copy of the vector."},
        {"GetAbs", {}, {"Vec3i"}, "Returns a vector with the absolute values of the components."},
        {"Min", {}, {"int"}, "Returns the smallest component."},
        {"Max", {}, {"int"}, "Returns the largest component."},
        {"Clamp", {"min : number | Vec3i", "max : number | Vec3i"}, {}, "Clamps each component between min and max."},
        {"Dot", {"vec : Vec3i | Vec3"}, {"int"}, "Returns the dot product of this vector and vec."},
    });
    std::vector<LuaDocFunction> operators;
    // "int" names the type of the single-number operand, where the float class has "number".
    AddArithmeticEntries(operators, "__add", "Vec3i", "int", "Adds");
    AddArithmeticEntries(operators, "__sub", "Vec3i", "int", "Subtracts");
    AddArithmeticEntries(operators, "__mul", "Vec3i", "int", "Multiplies");
    AddArithmeticEntries(operators, "__div", "Vec3i", "int", "Divides", " Throws if a divisor is zero.");
    AddArithmeticEntries(operators, "__pow", "Vec3i", "int", "Raises to the power");
    AddArithmeticEntries(operators, "__mod", "Vec3i", "int", "Remainder of", " Throws if a divisor is zero.");
    // Mirrors the three bitwise forms with one entry each. It captures the list by reference, so
    // it can only be used while that list is alive and not yet moved away.
    const auto addBitwise = [&operators](const std::string& name, const std::string& what) {
        operators.push_back(OperatorEntry(name, "Vec3i", "Vec3i", "Vec3i", what + " of two vectors component-wise."));
        operators.push_back(OperatorEntry(name, "Vec3i", "int", "Vec3i", what + " of each component and an int."));
        operators.push_back(OperatorEntry(name, "int", "Vec3i", "Vec3i", what + " of an int and each component."));
    };
    addBitwise("__band", "Bitwise and");
    addBitwise("__bor", "Bitwise or");
    addBitwise("__bxor", "Bitwise exclusive or");
    operators.push_back({"__bnot", {"a : Vec3i"}, {"Vec3i"}, "Bitwise not of each component."});
    // The count rule is part of the text because it departs from Lua's own shifts, which give 0
    // once the count reaches 64.
    addBitwise("__shl", "Left shift (count modulo 32)");
    addBitwise("__shr", "Arithmetic right shift (count modulo 32)");
    operators.push_back({"__unm", {"a : Vec3i"}, {"Vec3i"}, "Negates the vector."});
    operators.push_back(OperatorEntry("__eq", "Vec3i", "Vec3i", "bool", "Checks if two vectors are equal."));
    // One entry suffices for reading and one for writing, as there is no overload for names here.
    operators.push_back(
        {"__index", {"v : Vec3i", "i : int"}, {"int"}, "Accesses vector components by index (1-based)."});
    operators.push_back(
        {"__newindex", {"v : Vec3i", "i : int", "value : int"}, {}, "Sets vector components by index (1-based)."});
    operators.push_back({"__tostring", {"a : Vec3i"}, {"string"}, "Returns a string representation of the vector."});
    // Gives the list away; nothing may be added to it below.
    doc.AddOperators(std::move(operators));
    // Last step, once constructors, properties, functions and operators are all in place.
    doc.PushToLua(lua);
}
} // namespace
} // namespace ke::lua::detail

// Registers both classes on one state. It is meant to run once for each state, since a class name
// cannot be registered twice.
void LuaReg_Vec3(ke::lua::StateView lua)
{
    // Vec3 goes first, so if its registration throws, Vec3i is left unregistered.
    ke::lua::detail::RegisterVec3(lua);
    ke::lua::detail::RegisterVec3i(lua);
}
