// The Lua classes "Vec4" (TVector4<float>) and "Vec4i" (TVector4<int>).
//
// Unlike the other vectors they mix with no sibling class. Vec4 divides
// without a zero guard (IEEE results); Vec4i refuses a zero divisor with
// "Division by zero", since an integer division by zero has no result.

#include "Core/Lua/LuaVectorInternal.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ke::lua::detail
{
namespace
{
// The value that an in-place Vec4 member (Set, Clamp, MakePlane) changes: a
// Vec4, or a Color, whose class declares Vec4 as its base. A Color is read
// as (r, g, b, a) and the result is written back into it, so these members
// change a Color in place as they change a Vec4. (A plain Vec4& parameter
// takes only the Vec4 itself: a Color's base view is a converted copy.)
class Vec4InPlace
{
public:
    // A member that takes it is a method of Vec4 (nil first is a missing self).
    using SelfOf = TVector4<float>;

    // Exactly one of the two pointers must be set. Get and Set test only m_vector and otherwise
    // dereference m_color without a check, so a pair of nulls would crash there.
    Vec4InPlace(TVector4<float>* vector, ke::Colorf* color) : m_vector(vector), m_color(color) {}

    // Returns a copy, even for a Vec4. A caller that changes the result must hand it back through
    // Set, or the script's object keeps its old value.
    TVector4<float> Get() const
    {
        return m_vector ? *m_vector : TVector4<float>{m_color->r, m_color->g, m_color->b, m_color->a};
    }
    void Set(const TVector4<float>& value) const
    {
        // The Color branch mirrors the order of Get: x goes to r, y to g, z to b and w to a. The
        // two must stay in step, or a Clamp on a Color would swap channels.
        if (m_vector)
            *m_vector = value;
        else
            *m_color = {value.x, value.y, value.z, value.w};
    }

private:
    // Both pointers are borrowed: nothing here frees them. They also let Set be const, since it
    // changes the object pointed to and not this wrapper.
    TVector4<float>* m_vector;
    ke::Colorf* m_color;
};

using VectorTarget = ClassPointerArg<TVector4<float>, false>;
using ColorTarget = ClassPointerArg<ke::Colorf, false>;
} // namespace
} // namespace ke::lua::detail

namespace ke::lua
{
// Teaches the binding layer to read a Vec4InPlace argument. Check decides whether the value fits,
// and Get then picks the pointer to fill. Get has no failure path of its own, so it relies on
// Check having accepted the same value.
template <>
struct Stack<detail::Vec4InPlace>
{
    // Any other value fails as a Vec4& parameter does.
    static bool Check(lua_State* L, int index, CheckFailure* failure)
    {
        // The first two tests pass no failure record, so a Color leaves no complaint about not
        // being a Vec4. The Vec4 test is repeated with the record only when both have failed,
        // which makes the reported error speak of a Vec4.
        return detail::VectorTarget::Check(L, index, nullptr) || detail::ColorTarget::Check(L, index, nullptr) ||
               detail::VectorTarget::Check(L, index, failure);
    }
    static detail::Vec4InPlace Get(lua_State* L, int index)
    {
        // Tests for a Vec4 first, in the same order as Check. Whatever is not a Vec4 is taken to
        // be a Color without another test.
        if (detail::VectorTarget::Check(L, index, nullptr))
            return {detail::VectorTarget::Read(L, index), nullptr};
        return {nullptr, detail::ColorTarget::Read(L, index)};
    }
};
} // namespace ke::lua

namespace ke::lua::detail
{
namespace
{
using ke::LuaDocFunction;

// The component of a 1-based key; the error names the class by its
// registry name.
template <typename V>
auto& ComponentOrThrow(V& v, int32_t key, const char* registryName)
{
    // For these four-component classes, keys 1 to 4 give x to w, and 0, 5 or a negative key gives
    // null. The result is a reference, so __newindex can assign straight through it, while a const
    // vector yields a const component for __index.
    if (auto* component = ComponentAt(v, key))
        return *component;
    // The Vec4 callers pass "Vec4f" here, so key 5 on a Vec4 reads "Vec4f index out of range: 5",
    // although scripts know the class as "Vec4".
    throw std::runtime_error(fmt::format("{} index out of range: {}", registryName, key));
}

// The plane through pos with the normal dir: (n, -n.pos). A zero dir gives
// NaN components.
Vec4 MakePlane(const Vec3& pos, const Vec3& dir)
{
    // The normal is scaled here and not with GetNormalized, which would turn a zero dir into a
    // zero normal instead of NaN.
    const float length = Length(dir);
    const Vec3 n{dir.x / length, dir.y / length, dir.z / length};
    // A point p lies on the plane when Dot(n, p) + w is 0. With pos (0,3,0) and dir (0,2,0),
    // length is 2, n is (0,1,0) and the result is (0,1,0,-3).
    return {n.x, n.y, n.z, -Dot(n, pos)};
}

// One row per named constant. The table feeds both the bound properties and their documentation,
// for Vec4 and Vec4i alike, so a new row appears in all of these at once. There is no w column
// because w is zero in each constant.
struct Directions
{
    const char* name;
    float x, y, z;
    const char* description;
};
// +z is forward here, unlike Vec3's frame.
constexpr Directions kDirections[] = {
    {"zero", 0, 0, 0, "Returns vector (0,0,0,0)."},    {"up", 0, 1, 0, "Returns vector (0,1,0,0)."},
    {"right", 1, 0, 0, "Returns vector (1,0,0,0)."},   {"forward", 0, 0, 1, "Returns vector (0,0,1,0)."},
    {"down", 0, -1, 0, "Returns vector (0,-1,0,0)."},  {"left", -1, 0, 0, "Returns vector (-1,0,0,0)."},
    {"back", 0, 0, -1, "Returns vector (0,0,-1,0)."},
};

// Adds the named constants to a class as properties that have a getter and no setter, which is
// what the "readonly" mark in the documentation promises.
template <typename V>
void AddDirections(ke::lua::Usertype<V>& type)
{
    using E = ElementOf<V>;
    for (const Directions& direction : kDirections)
    {
        // The table holds only -1, 0 and 1, so the cast to int for Vec4i is exact. A fractional
        // entry would be cut toward zero there.
        const V value{static_cast<E>(direction.x), static_cast<E>(direction.y), static_cast<E>(direction.z), E{}};
        // The getter captures the vector by value because it outlives this loop iteration. It
        // returns a fresh copy on each read, so a script that changes the result does not alter
        // the constant.
        type.Property(direction.name, [value] { return value; });
    }
}

// Builds the property entries for either class. The element text is "float" or "int" and is used
// only for the four components; the constants are described with the class name.
std::vector<ke::LuaDocProperty> ComponentAndDirectionDocs(const std::string& className, const std::string& element)
{
    std::vector<ke::LuaDocProperty> properties = {
        {"x : " + element, "X component of the vector."},
        {"y : " + element, "Y component of the vector."},
        {"z : " + element, "Z component of the vector."},
        {"w : " + element, "W component of the vector."},
    };
    // For Vec4i the row "up" becomes "up : Vec4i : readonly".
    for (const Directions& direction : kDirections)
        properties.push_back({std::string(direction.name) + " : " + className + " : readonly", direction.description});
    return properties;
}

// The 23 operator entries: three per arithmetic metamethod (vector with
// vector, scalar with vector, vector with scalar), then __unm, __eq,
// __tostring, __index and __newindex.
std::vector<LuaDocFunction> OperatorDocs(const std::string& type, const std::string& scalar)
{
    const std::string a = "a : " + type;
    const std::string b = "b : " + type;
    // Six arithmetic metamethods with three forms each give 18 entries, and the five single ones
    // below make 23. The entries are written apart from the bindings, so a change to the bound
    // forms has to be repeated here.
    std::vector<LuaDocFunction> operators;
    AddOperandEntries(operators, "__add", type, scalar, "Adds two vectors", "Adds a " + scalar + " to a vector",
                      "Adds a vector to a " + scalar);
    // The texts follow the operand order of ArithmeticForms: two vectors, then number first, then
    // number second. For subtraction the order matters: 5 - v is the second entry and v - 5 the
    // third.
    AddOperandEntries(operators, "__sub", type, scalar, "Subtracts two vectors", "Subtracts a vector from a " + scalar,
                      "Subtracts a " + scalar + " from a vector");
    AddOperandEntries(operators, "__mul", type, scalar, "Multiplies two vectors", "Multiplies a vector by a " + scalar,
                      "Multiplies a vector by a " + scalar);
    AddOperandEntries(operators, "__div", type, scalar, "Divides two vectors", "Divides a vector by a " + scalar,
                      "Divides a vector by a " + scalar);
    AddOperandEntries(operators, "__mod", type, scalar, "Modulus of two vectors", "Modulus of a vector by a " + scalar,
                      "Modulus of a vector by a " + scalar);
    const std::string powScalar = scalar == "int" ? "Raises each component of the vector to the power of an int."
                                                  : "Raises each component of the vector to the power of the float.";
    AddOperandEntries(operators, "__pow", type, scalar,
                      "Raises each component of the vector to the power of another vector's components.", powScalar,
                      powScalar);
    operators.push_back({"__unm", {a}, {type}, "Negates the vector."});
    operators.push_back({"__eq", {a, b}, {"bool"}, "Checks if two vectors are equal."});
    operators.push_back({"__tostring", {a}, {"string"}, "Returns a string representation of the vector."});
    // The indexing entries call a float element "number", while the arithmetic entries above use
    // the scalar name "float". For the int class both are "int".
    const std::string element = scalar == "int" ? "int" : "number";
    operators.push_back({"__index",
                         {"v : " + type, "i : int"},
                         {element},
                         "Indexing operator to access vector components by 1-based index."});
    operators.push_back({"__newindex",
                         {"v : " + type, "i : int", "value : " + element},
                         {},
                         "New indexing operator to set vector components by 1-based index."});
    return operators;
}

void RegisterVec4(ke::lua::StateView lua)
{
    // Overloads with the same number of arguments differ in their parameter types: two arguments,
    // for example, may be Vec3 and float, float and Vec3, or two Vec2. A new overload must keep
    // that difference to stay distinguishable.
    auto type = LuaRegisterTypedClass<Vec4>(
        lua, "Vec4", [] { return Vec4{}; }, [](const Vec4& v) { return v; },
        [](float value) { return Vec4{value, value, value, value}; },
        [](const Vec3& xyz, float w) { return Vec4{xyz.x, xyz.y, xyz.z, w}; },
        [](float x, const Vec3& yzw) { return Vec4{x, yzw.x, yzw.y, yzw.z}; },
        [](const Vec2& xy, const Vec2& zw) { return Vec4{xy.x, xy.y, zw.x, zw.y}; },
        [](const Vec2& xy, float z, float w) { return Vec4{xy.x, xy.y, z, w}; },
        [](float x, const Vec2& yz, float w) { return Vec4{x, yz.x, yz.y, w}; },
        [](float x, float y, const Vec2& zw) { return Vec4{x, y, zw.x, zw.y}; },
        [](float x, float y, float z, float w) { return Vec4{x, y, z, w}; });

    type.Property("x", &Vec4::x).Property("y", &Vec4::y).Property("z", &Vec4::z).Property("w", &Vec4::w);
    AddDirections(type);
    // Set, Clamp and MakePlane take a Vec4InPlace so that their writes reach a Color as well. The
    // other methods in this chain only read and take a const Vec4&. Set overwrites all four
    // components, so it never needs Get.
    type.Function("Set", [](Vec4InPlace v, float x, float y, float z, float w) { v.Set({x, y, z, w}); })
        .Function("Length", [](const Vec4& v) { return Length(v); })
        .Function("SqrLength", [](const Vec4& v) { return SqrLength(v); })
        .Function("IsZero", [](const Vec4& v) { return IsZero(v); })
        .Function("GetAbs", [](const Vec4& v) { return Map(v, [](float c) { return Abs(c); }); })
        .Function("Copy", [](const Vec4& v) { return v; })
        .Function(
            "Clamp",
            [](Vec4InPlace v, float lo, float hi) {
                Vec4 value = v.Get();
                // The lower bound is tested first. With lo 3 and hi 1, a component of 2 becomes 3
                // and one of 4 becomes 1. A NaN component fails both comparisons and stays NaN.
                Clamp(value, lo, hi);
                v.Set(value);
            },
            [](Vec4InPlace v, const Vec4& lo, const Vec4& hi) {
                // Each component has its own bounds here, x using lo.x and hi.x. Because value is
                // a copy, a bound that refers to the same vector keeps its old components until
                // v.Set.
                Vec4 value = v.Get();
                Clamp(value, lo, hi);
                v.Set(value);
            })
        .Function("Dot", [](const Vec4& a, const Vec4& b) { return Dot(a, b); })
        .Function("MakePlane", [](Vec4InPlace v, const Vec3& pos, const Vec3& dir) { v.Set(MakePlane(pos, dir)); });

    // Each BindForms call binds three overloads under one name: vector with vector, number with
    // vector, vector with number. Operand order is kept, so 10 - Vec4(1,2,3,4) gives (9,8,7,6).
    BindForms(type, "__add", ArithmeticForms<Vec4, Add{}>());
    BindForms(type, "__sub", ArithmeticForms<Vec4, Sub{}>());
    BindForms(type, "__mul", ArithmeticForms<Vec4, Mul{}>());
    // Div{} carries no error text, so a zero divisor reaches the float division: 1/0 gives
    // infinity and 0/0 gives NaN.
    BindForms(type, "__div", ArithmeticForms<Vec4, Div{}>());
    // Uses fmod, whose result takes the sign of the dividend: -7 with 3 gives -1, whereas Lua's
    // own % on numbers gives 2. A zero divisor gives NaN.
    BindForms(type, "__mod", ArithmeticForms<Vec4, Mod{}>());
    BindForms(type, "__pow", ArithmeticForms<Vec4, Pow{}>());
    type.Function("__unm", [](const Vec4& v) { return Map(v, [](float c) { return Negate(c); }); })
        .Function("__eq", [](const Vec4& a, const Vec4& b) { return a == b; })
        .Function("__tostring", [](const Vec4& v) { return fmt::format("Vec4({},{},{},{})", v.x, v.y, v.z, v.w); })
        .Function("__index", [](const Vec4& v, int32_t key) { return ComponentOrThrow(v, key, "Vec4f"); })
        .Function("__newindex", [](Vec4& v, int32_t key, float value) { ComponentOrThrow(v, key, "Vec4f") = value; });

    // The documentation is filled in by hand and is independent of the bindings above. A member
    // added, renamed or given another signature there needs the same change here.
    ke::LuaDocClass doc("Vec4");
    // Nine entries cover the ten overloads, since "value : float?" stands for both the empty
    // constructor and the single number.
    doc.AddConstructors({
        {"Vec4", {"value : float?"}, {}, "Creates a vector with all components set to value (zero when omitted)."},
        {"Vec4", {"v : Vec4"}, {}, "Creates a copy of a vector."},
        {"Vec4", {"x : float", "y : float", "z : float", "w : float"}, {}, "Creates a vector from its components."},
        {"Vec4", {"xyz : Vec3", "w : float"}, {}, "Creates a vector from a Vec3 and a w component."},
        {"Vec4", {"x : float", "yzw : Vec3"}, {}, "Creates a vector from an x component and a Vec3."},
        {"Vec4", {"xy : Vec2", "z : float", "w : float"}, {}, "Creates a vector from a Vec2 and z and w components."},
        {"Vec4", {"x : float", "yz : Vec2", "w : float"}, {}, "Creates a vector from x, a Vec2 and w."},
        {"Vec4", {"x : float", "y : float", "zw : Vec2"}, {}, "Creates a vector from x, y and a Vec2."},
        {"Vec4", {"xy : Vec2", "zw : Vec2"}, {}, "Creates a vector from two Vec2."},
    });
    doc.AddProperties(ComponentAndDirectionDocs("Vec4", "float"));
    doc.AddFunctions({
        {"Set",
         {"x : number", "y : number", "z : number", "w : number"},
         {},
         "Sets the components of the vector in-place. Use to mutate a pre-allocated Vec4 without allocating a new "
         "one."},
        {"Length", {}, {"number"}, "Returns the length of the vector."},
        {"SqrLength", {}, {"number"}, "Returns the squared length of the vector."},
        {"IsZero", {}, {"bool"}, "Returns true if the vector is zero."},
        {"GetAbs", {}, {"Vec4"}, "Returns vector with absolute component values."},
        {"Copy", {}, {"Vec4"}, "Returns a copy of the vector."},
        {"Clamp",
         {"minValue : number | Vec4", "maxValue : number | Vec4"},
         {},
         "Clamps each component of the vector between minValue and maxValue."},
        {"Dot", {"other : Vec4"}, {"number"}, "Returns the dot product of this vector and another vector."},
        {"MakePlane",
         {"pos : Vec3", "dir : Vec3"},
         {"Vec4"},
         "Returns a plane defined by a point and a normal direction."},
    });
    doc.AddOperators(OperatorDocs("Vec4", "float"));
    // Comes last, once the constructors, properties, functions and operators have all been added
    // to doc.
    doc.PushToLua(lua);
}

// Follows the same steps as RegisterVec4 with a smaller set: no constructors from Vec2 or Vec3, no
// Set and no MakePlane. Clamp takes a plain Vec4i&, because no Color has to be written back.
void RegisterVec4i(ke::lua::StateView lua)
{
    auto type = LuaRegisterTypedClass<Vec4i>(
        lua, "Vec4i", [] { return Vec4i{}; }, [](const Vec4i& v) { return v; },
        [](int32_t value) { return Vec4i{value, value, value, value}; },
        [](int32_t x, int32_t y, int32_t z, int32_t w) { return Vec4i{x, y, z, w}; });

    type.Property("x", &Vec4i::x).Property("y", &Vec4i::y).Property("z", &Vec4i::z).Property("w", &Vec4i::w);
    AddDirections(type);
    // Length and SqrLength are computed in float and then truncated, so (1,2,3,0) has length 3,
    // from 3.74. Components beyond 2^24 may be rounded by the conversion. For (50000,0,0,0) Length
    // gives 50000, but SqrLength raises the integer check error because 2500000000 does not fit an
    // int32.
    type.Function("Length", [](const Vec4i& v) { return ToInt(Length(ConvertVector<Vec4>(v, ToFloat))); })
        .Function("SqrLength", [](const Vec4i& v) { return ToInt(SqrLength(ConvertVector<Vec4>(v, ToFloat))); })
        .Function("IsZero", [](const Vec4i& v) { return IsZero(v); })
        .Function("GetAbs", [](const Vec4i& v) { return Map(v, [](int32_t c) { return Abs(c); }); })
        .Function("Copy", [](const Vec4i& v) { return v; })
        .Function(
            "Clamp", [](Vec4i& v, int32_t lo, int32_t hi) { Clamp(v, lo, hi); },
            [](Vec4i& v, const Vec4i& lo, const Vec4i& hi) { Clamp(v, lo, hi); })
        .Function("Dot", [](const Vec4i& a, const Vec4i& b) {
            // Uses the int operations in place of the shared Dot template, which sums in float.
            // The result is exact modulo 2^32: it wraps where SqrLength raises an error, so
            // (50000,0,0,0) with itself gives -1794967296.
            const Mul mul;
            const Add add;
            return add(add(add(mul(a.x, b.x), mul(a.y, b.y)), mul(a.z, b.z)), mul(a.w, b.w));
        });

    // Sums, differences and products that leave the int32 range wrap: 2147483647 + 1 gives
    // -2147483648.
    BindForms(type, "__add", ArithmeticForms<Vec4i, Add{}>());
    BindForms(type, "__sub", ArithmeticForms<Vec4i, Sub{}>());
    BindForms(type, "__mul", ArithmeticForms<Vec4i, Mul{}>());
    // A single zero component in the divisor raises the error for the whole operation, and the
    // script gets no partial vector. This also holds for a number divided by a vector. Other
    // quotients truncate, so -7 / 2 gives -3.
    BindForms(type, "__div", ArithmeticForms<Vec4i, Div{kDivisionByZero}>());
    // The remainder keeps the sign of the dividend, as in Vec4: -7 with 3 gives -1.
    BindForms(type, "__mod", ArithmeticForms<Vec4i, Mod{kDivisionByZero}>());
    // Powers are computed in double and then truncated with a range check, so they do not wrap as
    // products do. 2 to the -1 gives 0, while 2 to the 31 and 0 to the -1 raise the integer check
    // error.
    BindForms(type, "__pow", ArithmeticForms<Vec4i, Pow{}>());
    // Negating the most negative int gives the same value back, because the result wraps. GetAbs
    // leaves that value negative for the same reason.
    type.Function("__unm", [](const Vec4i& v) { return Map(v, [](int32_t c) { return Negate(c); }); })
        .Function("__eq", [](const Vec4i& a, const Vec4i& b) { return a == b; })
        .Function("__tostring",
                  [](const Vec4i& v) { return fmt::format("Vec4i({},{},{},{})", v.x, v.y, v.z, v.w); })
        .Function("__index", [](const Vec4i& v, int32_t key) { return ComponentOrThrow(v, key, "Vec4i"); })
        .Function("__newindex",
                  [](Vec4i& v, int32_t key, int32_t value) { ComponentOrThrow(v, key, "Vec4i") = value; });

    ke::LuaDocClass doc("Vec4i");
    doc.AddConstructors({
        {"Vec4i", {"value : int?"}, {}, "Creates a vector with all components set to value (zero when omitted)."},
        {"Vec4i", {"v : Vec4i"}, {}, "Creates a copy of a vector."},
        {"Vec4i", {"x : int", "y : int", "z : int", "w : int"}, {}, "Creates a vector from its components."},
    });
    doc.AddProperties(ComponentAndDirectionDocs("Vec4i", "int"));
    doc.AddFunctions({
        {"Length", {}, {"int"}, "Returns the length of the vector."},
        {"SqrLength", {}, {"int"}, "Returns the squared length of the vector."},
        {"IsZero", {}, {"bool"}, "Returns true if the vector is zero."},
        {"GetAbs", {}, {"Vec4i"}, "Returns vector with absolute component values."},
        {"Copy", {}, {"Vec4i"}, "Returns a copy of the vector."},
        {"Clamp",
         {"minValue : number | Vec4i", "maxValue : number | Vec4i"},
         {},
         "Clamps each component of the vector between minValue and maxValue."},
        {"Dot", {"other : Vec4i"}, {"int"}, "Returns the dot product of this vector and another vector."},
    });
    // The text "int" also selects the int wording for __pow and the element type of the indexing
    // entries, so it must be spelled exactly like this.
    doc.AddOperators(OperatorDocs("Vec4i", "int"));
    doc.PushToLua(lua);
}
} // namespace
} // namespace ke::lua::detail

// The entry point for both classes. It stands outside the namespaces because the two functions it
// calls have internal linkage and cannot be named from another source file.
void LuaReg_Vec4(ke::lua::StateView lua)
{
    ke::lua::detail::RegisterVec4(lua);
    ke::lua::detail::RegisterVec4i(lua);
}
