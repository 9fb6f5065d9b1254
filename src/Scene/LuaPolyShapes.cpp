// The shapes' Lua classes with point or side lists: "Polygon" and
// "Polyhedron" (LuaShapes.h).

#include "Scene/LuaShapesInternal.h"

#include "Core/KEType/KEType.h"
#include "Core/Script/LuaConversions.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/System/Log.h"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ke::scene::detail
{
namespace
{
using Vec3f = TVector3<float>;
using Vec4f = TVector4<float>;

// Raised by SetFromNumbers and by the sidesCount setter. The number is spelled out in the text, so
// it does not follow a change of kMaxPolyhedronSides, which the checks compare against.
constexpr const char* kTooManySides = "Polyhedron: at most 256 sides";

// The array part of the table up to the first nil, read whole before the
// caller changes anything; an element of another type is logged and thrown.
template <typename T>
std::vector<T> TableToVector(const lua::Table& table, const char* elementType)
{
    std::vector<T> out;
    // Counts from 1 as Lua arrays do, so the key in the error text is the script's own index.
    // Entries behind a hole are not read: {a, nil, b} gives one element, and an empty table gives
    // an empty vector.
    for (lua_Integer i = 1;; ++i)
    {
        const lua::Reference value = table.Get(i);
        if (!value.Valid())
            return out;
        if (!value.Is<T>())
        {
            // The log names the found and the expected type, while the exception carries the key
            // and the Lua type number.
            KE_LOG_ERROR("ke::Lua::TableToVector: Unexpected type in table: {}. Table elements supposed to be only "
                         "of type: {}",
                         KETypeToName(lua::GetTypeFromSolObj(value)), elementType);
            throw std::runtime_error(
                fmt::format("value of invalid type in table at key : {} (lua_type : {})", i, value.Type()));
        }
        out.push_back(value.As<T>());
    }
}

// Builds a new table on each call, so a script that replaces an entry of shape.points changes only
// that table; the list has to be assigned back to reach the shape. An empty vector gives an empty
// table, not nil.
template <typename T>
lua::Table VectorToTable(const std::vector<T>& values, lua_State* L)
{
    lua::Table table = lua::Table::Create(L, static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        table.RawSet(static_cast<lua_Integer>(i + 1), values[i]);
    return table;
}

// The shape stores its sides in doubles. Reading them through GetSide gives the float vectors that
// VectorToTable hands to Lua.
std::vector<Vec4f> SidesAsFloats(const PolyhedronShape& p)
{
    std::vector<Vec4f> sides;
    sides.reserve(p.sides.size());
    for (uint32_t i = 0; i < p.GetSidesCount(); ++i)
        sides.push_back(p.GetSide(i));
    return sides;
}
} // namespace
} // namespace ke::scene::detail

namespace ke::scene
{
// Takes a flat list with four numbers to a side. The numbers are gathered in a local vector and
// moved into sides at the very end, so an exception on the way leaves the old sides in place.
void PolyhedronShape::SetFromNumbers(const lua::Reference& numbers)
{
    lua_State* L = numbers.Lua();
    // Nothing below pops the list or its length, neither on return nor on a throw; restoring the
    // stack is left to this guard.
    lua::StackGuard top(L);
    numbers.Push(L);
    // lua_len honours a __len metamethod, whose result need not be an integer or even a number,
    // hence the check that follows.
    lua_len(L, -1);
    int isInteger = 0;
    const lua_Integer length = lua_tointegerx(L, -1, &isInteger);
    if (!isInteger)
        throw std::runtime_error("not a numeric type that fits exactly an integer (number maybe has significant decimals)");
    // Tested before the reserve and the loop, so an oversized length costs no memory. A negative
    // length, possible through __len, raises the same text.
    if (length < 0 || length > static_cast<lua_Integer>(4 * kMaxPolyhedronSides))
        throw std::runtime_error(detail::kTooManySides);
    // The division drops an incomplete last side: 10 numbers make 2 sides, and the last two
    // numbers are not read.
    const lua_Integer count = length / 4;
    std::vector<TVector4<double>> read;
    read.reserve(static_cast<size_t>(count));
    for (lua_Integer k = 0; k < count; ++k)
    {
        double side[4];
        for (int c = 0; c < 4; ++c)
        {
            // The length lies on top of the stack and the list below it at -2; the pop after each
            // number keeps that index right. For k = 1 and c = 2 the key is 4 + 2 + 1 = 7.
            lua_geti(L, -2, 4 * k + c + 1);
            // Compares the exact type because lua_tonumber would also convert a string such as
            // "1", which is refused here.
            if (lua_type(L, -1) != LUA_TNUMBER)
                throw std::runtime_error("not a numeric type");
            side[c] = lua_tonumber(L, -1);
            lua_pop(L, 1);
        }
        read.push_back({side[0], side[1], side[2], side[3]});
    }
    sides = std::move(read);
}
} // namespace ke::scene

namespace ke::scene::detail
{
void RegPolygon(lua::StateView lua)
{
    // Serves both the points property and SetPoints. TableToVector finishes before the assignment,
    // so a wrong element leaves the old points untouched.
    const auto setPoints = [](PolygonShape& s, const lua::Table& points) {
        s.points = TableToVector<Vec3f>(points, "Vec3f");
    };
    // The constructor accepts arguments but ignores them; a new polygon starts without being given
    // points.
    LuaRegisterTypedClass<PolygonShape>(lua, "Polygon",
                                        [](lua::VariadicArgs) { return std::make_shared<PolygonShape>(); })
        .Base<Shape>()
        .Function("__eq", &SameShape)
        .Property(
            "points", [](const PolygonShape& s, lua_State* L) { return VectorToTable(s.points, L); }, setPoints)
        .Function("SetPoints", setPoints)
        .Function("AddPoint", [](PolygonShape& s, const Vec3f& p) { s.points.push_back(p); });
    AddDoc("Polygon", {{"Polygon", {}, {"Polygon"}, "Creates a polygon shape."}},
           {{"points : Vec3[]", "Points of the polygon."}},
           {{"SetPoints", {"points : Vec3[]"}, {}, "Sets the points of the polygon shape."},
            {"AddPoint", {"p : Vec3"}, {}, "Appends a point to the polygon."}},
           lua);
}

void RegPolyhedron(lua::StateView lua)
{
    LuaRegisterTypedClass<PolyhedronShape>(
        lua, "Polyhedron", [] { return std::make_shared<PolyhedronShape>(); },
        [](const lua::Reference& numbers) {
            // The shape is filled before it is returned, so a bad list raises an error and the
            // script gets no half-built polyhedron.
            auto shape = std::make_shared<PolyhedronShape>();
            shape->SetFromNumbers(numbers);
            return shape;
        })
        .Base<Shape>()
        .Function("__eq", &SameShape)
        .Property(
            "pos", [](const PolyhedronShape& s) { return s.pos; }, [](PolyhedronShape& s, const Vec3f& v) { s.pos = v; })
        .Property(
            "sides", [](const PolyhedronShape& s, lua_State* L) { return VectorToTable(SidesAsFloats(s), L); },
            [](PolyhedronShape& s, const lua::Table& sides) {
                // Reads the whole table before the clear; clearing first would lose the old sides
                // when an element has the wrong type.
                const std::vector<Vec4f> read = TableToVector<Vec4f>(sides, "Vec4f");
                s.sides.clear();
                for (const Vec4f& side : read)
                    s.sides.push_back({side.x, side.y, side.z, side.w});
            })
        .Property(
            "sidesCount", [](const PolyhedronShape& s) { return static_cast<lua_Integer>(s.GetSidesCount()); },
            [](PolyhedronShape& s, lua_Integer count) {
                // Checked while still signed: cast first, -1 would become 4294967295.
                if (count < 0 || count > static_cast<lua_Integer>(kMaxPolyhedronSides))
                    throw std::runtime_error(kTooManySides);
                s.SetSidesCount(static_cast<uint32_t>(count));
            })
        .Function("GetSide",
                  [](const PolyhedronShape& s, lua_Integer index) {
                      // The range test precedes the cast, as 4294967296 would otherwise wrap to
                      // side 0. Index 0 is accepted here, unlike in the sides table, which starts
                      // at 1. An index that does not fit gives a default Vec4f instead of an
                      // error.
                      return index < 0 || index > UINT32_MAX ? Vec4f{} : s.GetSide(static_cast<uint32_t>(index));
                  })
        .Function("SetSide",
                  [](PolyhedronShape& s, lua_Integer index, const Vec4f& side) {
                      // An index that does not fit into 32 bits is ignored without an error,
                      // matching GetSide.
                      if (index >= 0 && index <= UINT32_MAX)
                          s.SetSide(static_cast<uint32_t>(index), side);
                  })
        .Function("IsValid",
                  [](const PolyhedronShape& s, lua::VariadicArgs) {
                      // The tuple reaches Lua as two results, the flag and the message. Extra
                      // arguments are accepted and ignored.
                      PolyhedronValidation result = s.Validate();
                      return std::tuple<bool, std::string>(result.valid, std::move(result.message));
                  })
        .Function("AddPlane", &PolyhedronShape::AddPlane)
        .Function("Transform", [](const PolyhedronShape& s, const Vec3f& pos, const Quatf& rot, float scale) {
            return s.Transform(pos, rot, scale);
        });
    AddDoc("Polyhedron",
           {{"Polyhedron", {}, {"Polyhedron"}, "Creates a polyhedron shape."},
            {"Polyhedron", {"sides : Vec4[]"}, {"Polyhedron"}, "Creates a polyhedron shape."}},
           {{"pos : Vec3", "Position of the polyhedron."},
            {"sides : Vec4[]", "Sides of the polyhedron."},
            {"sidesCount : int", "Number of sides of the polyhedron."}},
           {{"GetSide", {"index : int"}, {"side : Vec4"}, "Returns the side at the given index."},
            {"SetSide", {"index : int", "side : Vec4"}, {}, "Sets the side at the given index."},
            {"AddPlane",
             {"px : float", "py : float", "pz : float", "nx : float", "ny : float", "nz : float"},
             {},
             "Adds a plane to the polyhedron defined by a position and normal."},
            {"IsValid",
             {},
             {"valid : bool", "error : string"},
             "Checks if the shape is valid and returns a boolean and an error message if not."},
            {"Transform",
             {"pos : Vec3", "rot : Quat", "scale : number"},
             {"Polyhedron"},
             "Returns a new polyhedron transformed by position, rotation, and uniform scale."}},
           lua);
}
} // namespace ke::scene::detail
