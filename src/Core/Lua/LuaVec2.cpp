// The Lua classes "Vec2" (TVector2<float>) and "Vec2i" (TVector2<int>).

#include "Core/Lua/LuaVectorInternal.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ke::lua::detail
{
namespace
{
using ke::LuaDocFunction;


// Lets the mixed forms and the Vec2i lengths reuse the float code. A float holds whole numbers
// exactly only up to 16777216, so a larger component can lose its low digits: 16777217 becomes
// 16777216.
Vec2 ToVec2(const Vec2i& v)
{
    return ConvertVector<Vec2>(v, ToFloat);
}

// Each component truncated toward zero.
Vec2i ToVec2i(const Vec2& v)
{
    // For example (1.9, -1.9) gives (1, -1), where rounding down would give (1, -2).
    return ConvertVector<Vec2i>(v, ToInt);
}

// A positive angle (degrees) turns +x toward +y.
Vec2 Rotated(const Vec2& v, float angle)
{
    // Scripts pass degrees, while std::cos and std::sin take radians.
    const float radians = angle * kDegToRad;
    const float c = std::cos(radians);
    const float s = std::sin(radians);
    // Both results are computed from the old x and y before anything is stored, so a caller may
    // assign the result back to its own argument, as Rotate does. Turning (1, 0) by 90 has c near
    // 0 and s near 1 and gives about (0, 1).
    return {c * v.x - s * v.y, s * v.x + c * v.y};
}

// The forms of ArithmeticForms, then the one with a Vec2i operand.
template <auto kOp>
void BindVec2Arithmetic(ke::lua::Usertype<Vec2>& type, const std::string& name)
{
    // The Vec2i is converted before kOp runs, so the arithmetic is done in float: Vec2(1, 1) /
    // Vec2i(2, 4) gives (0.5, 0.25). The operation is a template argument, so the lambda needs no
    // capture, even for an operation that carries a value, as Div does.
    BindForms(type, name, ArithmeticForms<Vec2, kOp>(),
              [](const Vec2& a, const Vec2i& b) { return Zip(a, ToVec2(b), kOp); });
}

// The same for Vec2i. A Vec2 operand is truncated first, so a divisor
// component below 1 in magnitude counts as zero.
template <auto kOp>
void BindVec2iArithmetic(ke::lua::Usertype<Vec2i>& type, const std::string& name)
{
    // Lua asks the left operand for the metamethod first, so the left class decides the result.
    // Vec2i(1, 1) + Vec2(0.5, 0.5) comes here, truncates the right side to (0, 0) and gives
    // Vec2i(1, 1); with the operands swapped, the Vec2 form gives Vec2(1.5, 1.5).
    BindForms(type, name, ArithmeticForms<Vec2i, kOp>(),
              [](const Vec2i& a, const Vec2& b) { return Zip(a, ToVec2i(b), kOp); });
}

// Binds constructors, members and metamethods, then builds the documentation from separate
// hand-written lists. A form added to one half does not show up in the other, so change both
// together.
void RegisterVec2(ke::lua::StateView lua)
{
    // Vec3i and Vec4i need forms of their own because the Vec3 rule covers the float classes only.
    // Components after the second are dropped: a Vec3 of (1, 2, 3) gives (1, 2).
    auto type = LuaRegisterTypedClass<Vec2>(
        lua, "Vec2", [] { return Vec2{}; }, [](float xy) { return Vec2{xy, xy}; },
        [](float x, float y) { return Vec2{x, y}; }, [](const Vec2& v) { return v; },
        [](const Vec2i& v) { return ToVec2(v); },
        // A Vec4 or a Color passes the Vec3 rule and gives its first two
        // components here.
        [](const Vec3& v) { return Vec2{v.x, v.y}; }, [](const Vec3i& v) { return Vec2{ToFloat(v.x), ToFloat(v.y)}; },
        [](const Vec4i& v) { return Vec2{ToFloat(v.x), ToFloat(v.y)}; });

    // x and y are bound as fields, so scripts can write them; zero is a getter that builds a new
    // vector at each read, so changing the result cannot spoil later reads. Members that take
    // Vec2& change the script's own vector, and the Get forms leave it alone. Normalize spells out
    // its Vec2& return type because the lambda would otherwise return a copy. std::round takes
    // halves away from zero, so 2.5 gives 3 and -2.5 gives -3. GetAngle measures from +x toward
    // +y, the same sense as Rotate: (0, 1) gives 90 and (0, -1) gives -90.
    type.Property("x", &Vec2::x)
        .Property("y", &Vec2::y)
        .Property("zero", [] { return Vec2{}; })
        .Function("Copy", [](const Vec2& v) { return v; })
        .Function("Len", [](const Vec2& v) { return Length(v); })
        .Function("Length", [](const Vec2& v) { return Length(v); })
        .Function("SqrLength", [](const Vec2& v) { return SqrLength(v); })
        .Function("IsZero", [](const Vec2& v) { return IsZero(v); })
        .Function("GetAbs", [](const Vec2& v) { return Map(v, [](float c) { return Abs(c); }); })
        .Function(
            "Clamp", [](Vec2& v, float lo, float hi) { Clamp(v, lo, hi); },
            [](Vec2& v, const Vec2& lo, const Vec2& hi) { Clamp(v, lo, hi); })
        .Function(
            "Dot", [](const Vec2& a, const Vec2& b) { return Dot(a, b); },
            [](const Vec2& a, const Vec2i& b) { return Dot(a, ToVec2(b)); })
        .Function("IsAnyNaN", [](const Vec2& v) { return IsAnyNaN(v); })
        .Function("Lerp", [](const Vec2& a, const Vec2& b, float t) { return Lerp(a, b, t); })
        .Function("Normalize", [](Vec2& v) -> Vec2& { return v = GetNormalized(v); })
        .Function("GetNormalized", [](const Vec2& v) { return GetNormalized(v); })
        .Function("Ceil", [](Vec2& v) { v = Map(v, [](float c) { return std::ceil(c); }); })
        .Function("Floor", [](Vec2& v) { v = Map(v, [](float c) { return std::floor(c); }); })
        .Function("Round", [](Vec2& v) { v = Map(v, [](float c) { return std::round(c); }); })
        .Function("GetCeiled", [](const Vec2& v) { return Map(v, [](float c) { return std::ceil(c); }); })
        .Function("GetFloored", [](const Vec2& v) { return Map(v, [](float c) { return std::floor(c); }); })
        .Function("GetRounded", [](const Vec2& v) { return Map(v, [](float c) { return std::round(c); }); })
        .Function("DistanceTo", [](const Vec2& v, const Vec2& to) { return Length(Zip(to, v, Sub{})); })
        .Function("GetAngle", [](const Vec2& v) { return std::atan2(v.y, v.x) * kRadToDeg; })
        .Function("Rotate", [](Vec2& v, float angle) { v = Rotated(v, angle); })
        .Function("GetRotated", [](const Vec2& v, float angle) { return Rotated(v, angle); })
        .Function("SmoothDamp", [](Vec2& v, const Vec2& target, Vec2& velocity, float smoothTime, float deltaTime,
                                   std::optional<float> maxSpeed) {
            // A missing maxSpeed becomes the largest float, which in effect sets no limit. The
            // velocity is taken by reference and updated, so a script has to keep one velocity
            // vector and pass it again at the next step.
            SmoothDamp(v, target, velocity, smoothTime, deltaTime, maxSpeed.value_or(kMaxFloat));
        });

    // Each metamethod's forms, the Vec2i operand last.
    BindVec2Arithmetic<Add{}>(type, "__add");
    // Order matters here: in the forms with a number first, as in 10 - Vec2(1, 2), the number
    // stays on the left and the result is (9, 8).
    BindVec2Arithmetic<Sub{}>(type, "__sub");
    BindVec2Arithmetic<Mul{}>(type, "__mul");
    // The zero check travels with the operation: Div and Mod take kDivisionBy0 as part of the
    // template argument, whereas the Vec2i division further down takes a separate constant,
    // kDivisionByZero.
    BindVec2Arithmetic<Div{kDivisionBy0}>(type, "__div");
    // The remainder is that of fmod, as the documentation entry says, so its sign follows the
    // dividend: -5 by 3 gives -2, where Lua's own % on numbers gives 1.
    BindVec2Arithmetic<Mod{kDivisionBy0}>(type, "__mod");
    BindVec2Arithmetic<Pow{}>(type, "__pow");
    // Lua calls __eq only when both operands are userdata or both are tables, so comparing a
    // vector with a number is false without reaching these forms. The Vec2i form compares in
    // float. __tostring leaves no space after the comma, as in "Vec2(0.5,0.25)".
    type.Function("__unm", [](const Vec2& v) { return Map(v, [](float c) { return Negate(c); }); })
        .Function(
            "__eq", [](const Vec2& a, const Vec2& b) { return a == b; },
            [](const Vec2& a, const Vec2i& b) { return a == ToVec2(b); })
        .Function("__tostring", [](const Vec2& v) { return fmt::format("Vec2({},{})", v.x, v.y); });

    // From here on the function only describes what is bound above. Each entry holds a name, the
    // parameters, the results and a sentence.
    ke::LuaDocClass doc("Vec2");
    // One entry with an optional "number?" stands for two bound constructors, the empty one and
    // the one that takes a single number. In the same way, an entry with "|" covers several bound
    // forms.
    doc.AddConstructors({
        {"Vec2", {"xy : number?"}, {}, "Creates a vector with both components set to xy (zero when omitted)."},
        {"Vec2", {"x : number", "y : number"}, {}, "Creates a vector from its components."},
        {"Vec2", {"v : Vec2 | Vec2i"}, {}, "Creates a copy of a vector."},
        {"Vec2", {"v : Vec3 | Vec3i"}, {}, "Creates a vector from the first two components of a Vec3."},
        {"Vec2", {"v : Vec4 | Vec4i"}, {}, "Creates a vector from the first two components of a Vec4."},
    });
    // The third part, "readonly", marks zero, which has a getter and no setter; x and y go without
    // it because they can be assigned.
    doc.AddProperties({
        {"x : number", "X component of the vector."},
        {"y : number", "Y component of the vector."},
        {"zero : Vec2 : readonly", "Returns a vector with all components set to zero."},
    });
    // Self is left out of these parameter lists, so Copy shows none although its lambda takes the
    // vector. The operator entries further down do name both operands.
    doc.AddFunctions({
        {"Copy", {}, {"Vec2"}, "Returns a copy of the vector."},
        {"Len", {}, {"number"}, "Returns the length (magnitude) of the vector."},
        {"Length", {}, {"number"}, "Returns the length (magnitude) of the vector."},
        {"SqrLength", {}, {"number"}, "Returns the squared length of the vector."},
        {"IsZero", {}, {"bool"}, "Returns true if both components are zero."},
        {"GetAbs", {}, {"Vec2"}, "Returns a vector with the absolute values of the components."},
        {"Clamp",
         {"minValue : number | Vec2", "maxValue : number | Vec2"},
         {},
         "Clamps each component of the vector between minValue and maxValue."},
        {"Dot", {"v : Vec2 | Vec2i"}, {"number"}, "Returns the dot product of this vector and v."},
        {"IsAnyNaN", {}, {"bool"}, "Returns true if any component is NaN."},
        {"Lerp",
         {"b : Vec2", "t : number"},
         {"Vec2"},
         "Linearly interpolates between this vector and vector b by t (clamped between 0 and 1)."},
        {"Normalize", {}, {"Vec2"}, "Normalizes the vector in place. If the vector is zero, it remains unchanged."},
        {"GetNormalized",
         {},
         {"Vec2"},
         "Returns a normalized copy of the vector. If the vector is zero, returns a zero vector."},
        {"Ceil", {}, {}, "Rounds each component up in place."},
        {"Floor", {}, {}, "Rounds each component down in place."},
        {"Round", {}, {}, "Rounds each component to the nearest integer in place."},
        {"GetCeiled", {}, {"Vec2"}, "Returns a copy with each component rounded up."},
        {"GetFloored", {}, {"Vec2"}, "Returns a copy with each component rounded down."},
        {"GetRounded", {}, {"Vec2"}, "Returns a copy with each component rounded to the nearest integer."},
        {"DistanceTo", {"v : Vec2"}, {"number"}, "Returns the distance between this vector and v."},
        {"GetAngle", {}, {"number"}, "Returns the angle of the vector in degrees."},
        {"Rotate", {"angle : number"}, {}, "Rotates the vector in place by the given angle in degrees."},
        {"GetRotated", {"angle : number"}, {"Vec2"}, "Returns a new vector rotated by the given angle in degrees."},
        {"SmoothDamp",
         {"target : Vec2", "outVelocity : Vec2", "smoothTime : number", "deltaTime : number", "maxSpeed : number?"},
         {},
         "Critically damped smoothing toward target. Mutates self and outVelocity in place."},
    });
    // Gathered in a vector first, because AddArithmeticEntries appends several entries to it at a
    // time, between entries pushed singly.
    std::vector<LuaDocFunction> operators;
    // The empty text fills the place of the note that __mod uses below, so that the last argument
    // can name the extra Vec2i operand bound by BindVec2Arithmetic.
    AddArithmeticEntries(operators, "__add", "Vec2", "number", "Adds", "", "Vec2i");
    AddArithmeticEntries(operators, "__sub", "Vec2", "number", "Subtracts", "", "Vec2i");
    AddArithmeticEntries(operators, "__mul", "Vec2", "number", "Multiplies", "", "Vec2i");
    // The division entries are written out one by one because the operand that must not be zero
    // differs by form. In 2 / Vec2(1, 4), which gives (2, 0.5), it is each component of the
    // vector; in Vec2(1, 4) / 2 it is the number.
    operators.push_back(OperatorEntry("__div", "Vec2", "Vec2", "Vec2",
                                      "Divides two vectors component-wise. Throws if any component of b is zero."));
    operators.push_back(OperatorEntry("__div", "number", "Vec2", "Vec2",
                                      "Divides a number by each component of the vector. Throws if any component is "
                                      "zero."));
    operators.push_back(OperatorEntry("__div", "Vec2", "number", "Vec2",
                                      "Divides each component of the vector by a number. Throws if the number is "
                                      "zero."));
    operators.push_back(OperatorEntry("__div", "Vec2", "Vec2i", "Vec2",
                                      "Divides a Vec2 by a Vec2i component-wise. Throws if any component of b is "
                                      "zero."));
    operators.push_back({"__unm", {"a : Vec2"}, {"Vec2"}, "Negates the vector."});
    operators.push_back(OperatorEntry("__eq", "Vec2", "Vec2", "bool", "Checks if two vectors are equal."));
    operators.push_back(OperatorEntry("__eq", "Vec2", "Vec2i", "bool", "Checks if a Vec2 equals a Vec2i."));
    // The note starts with a space because it follows on from the end of another sentence.
    AddArithmeticEntries(operators, "__mod", "Vec2", "number", "Remainder (fmod) of", " Throws if a divisor is zero.",
                         "Vec2i");
    AddArithmeticEntries(operators, "__pow", "Vec2", "number", "Raises to the power", "", "Vec2i");
    operators.push_back({"__tostring", {"a : Vec2"}, {"string"}, "Returns a string representation of the vector."});
    // The list is handed over here and must not be used afterwards.
    doc.AddOperators(std::move(operators));
    // Comes after the last Add call, so that what is pushed is complete.
    doc.PushToLua(lua);
}

// The integer counterpart of RegisterVec2, with the same two halves. It binds no rounding,
// interpolation, normalizing or rotation, but adds the bitwise operators, which the float class
// lacks.
void RegisterVec2i(ke::lua::StateView lua)
{
    // The float sources are truncated per component, so a Vec2 of (1.9, -1.9) gives (1, -1). Vec3i
    // and Vec4i components are copied as integers without passing through float, so large values
    // stay exact.
    auto type = LuaRegisterTypedClass<Vec2i>(
        lua, "Vec2i", [] { return Vec2i{}; }, [](int32_t xy) { return Vec2i{xy, xy}; },
        [](int32_t x, int32_t y) { return Vec2i{x, y}; }, [](const Vec2i& v) { return v; },
        [](const Vec2& v) { return ToVec2i(v); },
        // A Vec4 or a Color passes the Vec3 rule.
        [](const Vec3& v) { return Vec2i{ToInt(v.x), ToInt(v.y)}; }, [](const Vec3i& v) { return Vec2i{v.x, v.y}; },
        [](const Vec4i& v) { return Vec2i{v.x, v.y}; });

    // Lengths are computed in float and then truncated: (3, 4) has length 5, and (1, 1) has length
    // 1 rather than 1.41. A squared length above 16777216 can lose its low digits on the way. Dot
    // with a Vec2i stays in integers and uses the same Add and Mul as the operators, so large
    // values are treated alike in both. Dot with a Vec2 returns a float and keeps the fraction:
    // (1, 2) with (0.5, 0.5) gives 1.5.
    type.Property("x", &Vec2i::x)
        .Property("y", &Vec2i::y)
        // The float class's zero, as scripts have always read it here.
        .Property("zero", [] { return Vec2{}; })
        .Function("Copy", [](const Vec2i& v) { return v; })
        .Function("Len", [](const Vec2i& v) { return ToInt(Length(ToVec2(v))); })
        .Function("Length", [](const Vec2i& v) { return ToInt(Length(ToVec2(v))); })
        .Function("SqrLength", [](const Vec2i& v) { return ToInt(SqrLength(ToVec2(v))); })
        .Function("IsZero", [](const Vec2i& v) { return IsZero(v); })
        .Function("GetAbs", [](const Vec2i& v) { return Map(v, [](int32_t c) { return Abs(c); }); })
        .Function(
            "Clamp", [](Vec2i& v, int32_t lo, int32_t hi) { Clamp(v, lo, hi); },
            [](Vec2i& v, const Vec2i& lo, const Vec2i& hi) { Clamp(v, lo, hi); })
        .Function(
            "Dot", [](const Vec2i& a, const Vec2i& b) { return Add{}(Mul{}(a.x, b.x), Mul{}(a.y, b.y)); },
            [](const Vec2i& a, const Vec2& b) { return Dot(ToVec2(a), b); });

    // Only the four basic operations are bound for this class; __mod and __pow exist for Vec2 and
    // for Vec3i.
    BindVec2iArithmetic<Add{}>(type, "__add");
    BindVec2iArithmetic<Sub{}>(type, "__sub");
    BindVec2iArithmetic<Mul{}>(type, "__mul");
    BindVec2iArithmetic<Div{kDivisionByZero}>(type, "__div");
    // Unlike Vec2, this class has a single __eq form, which compares integers with integers.
    type.Function("__unm", [](const Vec2i& v) { return Map(v, [](int32_t c) { return Negate(c); }); })
        .Function("__eq", [](const Vec2i& a, const Vec2i& b) { return a == b; });
    // The forms are vector with vector, vector with int and int with vector. An int is applied to
    // each component: Vec2i(6, 3) & 2 gives (2, 2).
    BindForms(type, "__band", BitwiseForms<Vec2i, BitAnd{}>());
    BindForms(type, "__bor", BitwiseForms<Vec2i, BitOr{}>());
    BindForms(type, "__bxor", BitwiseForms<Vec2i, BitXor{}>());
    // Flipping all bits of c gives -c - 1, so (0, 5) becomes (-1, -6).
    type.Function("__bnot", [](const Vec2i& v) { return Vec2i{~v.x, ~v.y}; });
    // The count is taken modulo 32, so shifting 1 left by 33 gives 2. This differs from Lua's own
    // 64-bit integers, where 1 << 33 is 8589934592.
    BindForms(type, "__shl", BitwiseForms<Vec2i, ShiftLeft{}>());
    // The right shift keeps the sign, so -8 >> 1 gives -4, while Lua's own >> on integers fills
    // with zeros.
    BindForms(type, "__shr", BitwiseForms<Vec2i, ShiftRight{}>());
    type.Function("__tostring", [](const Vec2i& v) { return fmt::format("Vec2i({},{})", v.x, v.y); });

    ke::LuaDocClass doc("Vec2i");
    doc.AddConstructors({
        {"Vec2i", {"xy : number?"}, {}, "Creates a vector with both components set to xy (zero when omitted)."},
        {"Vec2i", {"x : number", "y : number"}, {}, "Creates a vector from its components."},
        {"Vec2i", {"v : Vec2 | Vec2i"}, {}, "Creates a vector from a Vec2 (truncating) or a copy of a Vec2i."},
        {"Vec2i", {"v : Vec3 | Vec3i"}, {}, "Creates a vector from the first two components of a Vec3 (truncating)."},
        {"Vec2i", {"v : Vec4 | Vec4i"}, {}, "Creates a vector from the first two components of a Vec4i."},
    });
    doc.AddProperties({
        {"x : number", "X component of the vector."},
        {"y : number", "Y component of the vector."},
        {"zero : Vec2i : readonly", "Returns a vector with all components set to zero."},
    });
    doc.AddFunctions({
        {"Copy", {}, {"Vec2i"}, "Returns a copy of the vector."},
        {"Len", {}, {"int"}, "Returns the length (magnitude) of the vector, truncated."},
        {"Length", {}, {"int"}, "Returns the length (magnitude) of the vector, truncated."},
        {"SqrLength", {}, {"int"}, "Returns the squared length of the vector."},
        {"IsZero", {}, {"bool"}, "Returns true if both components are zero."},
        {"GetAbs", {}, {"Vec2i"}, "Returns a vector with the absolute values of the components."},
        {"Clamp",
         {"minValue : number | Vec2i", "maxValue : number | Vec2i"},
         {},
         "Clamps each component of the vector between minValue and maxValue."},
        {"Dot", {"v : Vec2i | Vec2"}, {"number"}, "Returns the dot product of this vector and v."},
    });
    std::vector<LuaDocFunction> operators;
    // The sentence of a form with a Vec2 operand ends in "(truncating)": the
    // Vec2's components are truncated toward zero first.
    const auto addWithVec2 = [&operators](std::string_view name, std::string_view what, std::string_view note,
                                          std::string withVec2) {
        // Called without the extra operand class, unlike the Vec2 lists, because the entry for a
        // Vec2 operand needs wording of its own and is pushed on the next line.
        AddArithmeticEntries(operators, name, "Vec2i", "int", what, note);
        operators.push_back(OperatorEntry(name, "Vec2i", "Vec2", "Vec2i", std::move(withVec2)));
    };
    addWithVec2("__add", "Adds", "", "Adds a Vec2 to the Vec2i (truncating)");
    addWithVec2("__sub", "Subtracts", "", "Subtracts a Vec2 from the Vec2i (truncating)");
    addWithVec2("__mul", "Multiplies", "", "Multiplies the Vec2i by a Vec2 (truncating)");
    // Truncation comes before the zero check, so a divisor of (0.5, 2) counts as (0, 2) and
    // throws.
    addWithVec2("__div", "Divides", " Throws if a divisor is zero.",
                "Divides the Vec2i by a Vec2, throwing if a divisor component truncates to zero (truncating)");
    operators.push_back({"__unm", {"a : Vec2i"}, {"Vec2i"}, "Negates the vector."});
    operators.push_back(OperatorEntry("__eq", "Vec2i", "Vec2i", "bool", "Checks if two vectors are equal."));
    // Adds one entry for each of the three forms that BitwiseForms binds. The text in "what" opens
    // each sentence, so it starts with a capital and has no full stop.
    const auto addBitwise = [&operators](const std::string& name, const std::string& what) {
        operators.push_back(OperatorEntry(name, "Vec2i", "Vec2i", "Vec2i", what + " of two vectors component-wise."));
        operators.push_back(OperatorEntry(name, "Vec2i", "int", "Vec2i", what + " of each component and an int."));
        operators.push_back(OperatorEntry(name, "int", "Vec2i", "Vec2i", what + " of an int and each component."));
    };
    addBitwise("__band", "Bitwise and");
    addBitwise("__bor", "Bitwise or");
    addBitwise("__bxor", "Bitwise exclusive or");
    operators.push_back({"__bnot", {"a : Vec2i"}, {"Vec2i"}, "Bitwise not of each component."});
    addBitwise("__shl", "Left shift (count modulo 32)");
    addBitwise("__shr", "Arithmetic right shift (count modulo 32)");
    operators.push_back({"__tostring", {"a : Vec2i"}, {"string"}, "Returns a string representation of the vector."});
    doc.AddOperators(std::move(operators));
    doc.PushToLua(lua);
}
} // namespace
} // namespace ke::lua::detail

// The entry point for both classes.
void LuaReg_Vec2(ke::lua::StateView lua)
{
    // On a state that already has these classes, this first call is the one that throws, so Vec2i
    // is not reached and the message names Vec2.
    ke::lua::detail::RegisterVec2(lua);
    ke::lua::detail::RegisterVec2i(lua);
}
