#include "Scene/LuaShapes.h"

#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/LuaConversions.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace ke::scene
{
namespace
{
using Vec3f = TVector3<float>;
using Vec4f = TVector4<float>;

constexpr const char* kTooManySides = "Polyhedron: at most 256 sides";

template <typename T>
T& Held(const void* object)
{
    return **static_cast<const std::shared_ptr<T>*>(object);
}

template <typename T>
void RegisterShape(KEType id)
{
    KETypeInfo* info = KETypeRegisterShared<T>(id, 1);
    info->XFileSave = [](const void* object, XFile& file) { Held<T>(object).XSave(file); };
    info->XFileLoad = [](void*& out, XFile& file) {
        auto value = std::make_shared<T>();
        value->XLoad(file);
        out = new std::shared_ptr<T>(std::move(value));
    };
    info->XSer = [](XNode& node, void* object) { Held<T>(object).XSer(node); };
    info->ToLua = &KETypeToLuaObjImpl<std::shared_ptr<T>>;
    info->FromLua = &KETypeFromLuaObjSharedImpl<T>;
}

void RegisterRecords()
{
    // The base only names the Lua class "Shape".
    KETypeRegister<Shape>(ShapeTypeId::Shape, 1);
    RegisterShape<BoxShape>(ShapeTypeId::Box);
    RegisterShape<SphereShape>(ShapeTypeId::Sphere);
    RegisterShape<CapsuleShape>(ShapeTypeId::Capsule);
    RegisterShape<CylinderShape>(ShapeTypeId::Cylinder);
    RegisterShape<PolygonShape>(ShapeTypeId::Polygon);
    RegisterShape<PolyhedronShape>(ShapeTypeId::Polyhedron);
}

// The array part of the table up to the first nil, read whole before the
// caller changes anything; an element of another type is logged and thrown.
template <typename T>
std::vector<T> TableToVector(const lua::Table& table, const char* elementType)
{
    std::vector<T> out;
    for (lua_Integer i = 1;; ++i)
    {
        const lua::Reference value = table.Get(i);
        if (!value.Valid())
            return out;
        if (!value.Is<T>())
        {
            KE_LOG_ERROR("ke::Lua::TableToVector: Unexpected type in table: {}. Table elements supposed to be only "
                         "of type: {}",
                         KETypeToName(lua::GetTypeFromSolObj(value)), elementType);
            throw std::runtime_error(
                fmt::format("value of invalid type in table at key : {} (lua_type : {})", i, value.Type()));
        }
        out.push_back(value.As<T>());
    }
}

template <typename T>
lua::Table VectorToTable(const std::vector<T>& values, lua_State* L)
{
    lua::Table table = lua::Table::Create(L, static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        table.RawSet(static_cast<lua_Integer>(i + 1), values[i]);
    return table;
}

std::vector<Vec4f> SidesAsFloats(const PolyhedronShape& p)
{
    std::vector<Vec4f> sides;
    sides.reserve(p.sides.size());
    for (uint32_t i = 0; i < p.GetSidesCount(); ++i)
        sides.push_back(p.GetSide(i));
    return sides;
}

// Four numbers per side; one to three left over are ignored.
std::shared_ptr<PolyhedronShape> PolyhedronFromNumbers(const lua::Reference& numbers)
{
    lua_State* L = numbers.Lua();
    lua::StackGuard top(L);
    numbers.Push(L);
    lua_len(L, -1);
    int isInteger = 0;
    const lua_Integer length = lua_tointegerx(L, -1, &isInteger);
    if (!isInteger)
        throw std::runtime_error("not a numeric type that fits exactly an integer (number maybe has significant decimals)");
    if (length < 0 || length > static_cast<lua_Integer>(4 * kMaxPolyhedronSides))
        throw std::runtime_error(kTooManySides);
    auto shape = std::make_shared<PolyhedronShape>();
    const lua_Integer count = length / 4;
    shape->sides.reserve(static_cast<size_t>(count));
    for (lua_Integer k = 0; k < count; ++k)
    {
        double side[4];
        for (int c = 0; c < 4; ++c)
        {
            lua_geti(L, -2, 4 * k + c + 1);
            if (lua_type(L, -1) != LUA_TNUMBER)
                throw std::runtime_error("not a numeric type");
            side[c] = lua_tonumber(L, -1);
            lua_pop(L, 1);
        }
        shape->sides.push_back({side[0], side[1], side[2], side[3]});
    }
    return shape;
}

bool SameShape(const Shape& a, const Shape& b)
{
    return &a == &b;
}

void AddDoc(const char* name, std::initializer_list<LuaDocFunctionText> constructors,
            std::initializer_list<LuaDocPropertyText> properties, std::initializer_list<LuaDocFunctionText> functions,
            lua::StateView lua)
{
    LuaDocClass doc(name);
    if (constructors.size() > 0)
        doc.AddConstructors(constructors);
    if (properties.size() > 0)
        doc.AddProperties(properties);
    if (functions.size() > 0)
        doc.AddFunctions(functions);
    doc.PushToLua(lua);
}

void RegBox(lua::StateView lua)
{
    LuaRegisterTypedClass<BoxShape>(
        lua, "Box", [] { return std::make_shared<BoxShape>(); },
        [](const Vec3f& pos) { return std::make_shared<BoxShape>(pos); },
        [](const Vec3f& pos, const Vec3f& size) { return std::make_shared<BoxShape>(pos, size); },
        [](const Vec3f& pos, const Quatf& rot, const Vec3f& size) { return std::make_shared<BoxShape>(pos, rot, size); })
        .Base<Shape>()
        .Function("__eq", &SameShape)
        .Property(
            "pos", [](const BoxShape& s) { return s.pos; }, [](BoxShape& s, const Vec3f& v) { s.pos = v; })
        .Property(
            "rot", [](const BoxShape& s) { return s.rot; }, [](BoxShape& s, const Quatf& q) { s.rot = q; })
        .Property(
            "size", [](const BoxShape& s) { return s.size; }, [](BoxShape& s, const Vec3f& v) { s.size = v; });
    AddDoc("Box",
           {{"Box", {"pos : Vec3?"}, {"Box"}, "Creates a box shape, optionally at the given position."},
            {"Box", {"pos : Vec3", "size : Vec3"}, {"Box"}, "Creates a box shape at the given position with the given size."},
            {"Box",
             {"pos : Vec3", "rot : Quat", "size : Vec3"},
             {"Box"},
             "Creates a box shape at the given position with the given rotation and size."}},
           {{"pos : Vec3", "Position of the box."},
            {"rot : Quat", "Rotation of the box."},
            {"size : Vec3", "Size of the box."}},
           {}, lua);
}

void RegSphere(lua::StateView lua)
{
    LuaRegisterTypedClass<SphereShape>(
        lua, "Sphere", [] { return std::make_shared<SphereShape>(); },
        [](const Vec3f& pos) { return std::make_shared<SphereShape>(pos); },
        [](const Vec3f& pos, float radius) { return std::make_shared<SphereShape>(pos, radius); })
        .Base<Shape>()
        .Function("__eq", &SameShape)
        .Property(
            "pos", [](const SphereShape& s) { return s.pos; }, [](SphereShape& s, const Vec3f& v) { s.pos = v; })
        .Property(
            "radius", [](const SphereShape& s) { return s.radius; }, [](SphereShape& s, float r) { s.radius = r; })
        .Property(
            "diameter", [](const SphereShape& s) { return s.radius * 2.0f; },
            [](SphereShape& s, float d) { s.radius = d * 0.5f; });
    AddDoc("Sphere",
           {{"Sphere",
             {"pos : Vec3?", "radius : float?"},
             {"Sphere"},
             "Creates a sphere shape, optionally at the given position with the given radius."}},
           {{"pos : Vec3", "Position of the sphere."},
            {"radius : float", "Radius of the sphere."},
            {"diameter : float", "Diameter of the sphere."}},
           {}, lua);
}

template <typename T>
lua::Usertype<T> RegTwoEnds(lua::StateView lua, const char* name)
{
    return LuaRegisterTypedClass<T>(
               lua, name, [] { return std::make_shared<T>(); },
               [](const Vec3f& a, const Vec3f& b) { return std::make_shared<T>(a, b); },
               [](const Vec3f& a, const Vec3f& b, float r) { return std::make_shared<T>(a, b, r); },
               [](const Vec3f& a, const Vec3f& b, float r, float r2) { return std::make_shared<T>(a, b, r, r2); })
        .template Base<Shape>()
        .Function("__eq", &SameShape)
        .Property(
            "pos", [](const T& s) { return s.pos; }, [](T& s, const Vec3f& v) { s.pos = v; })
        .Property(
            "pos2", [](const T& s) { return s.pos2; }, [](T& s, const Vec3f& v) { s.pos2 = v; })
        .Property(
            "radius", [](const T& s) { return s.radius; }, [](T& s, float r) { s.radius = r; })
        .Property(
            "diameter", [](const T& s) { return s.radius * 2.0f; }, [](T& s, float d) { s.radius = d * 0.5f; })
        .Property(
            "radius2", [](const T& s) { return s.GetRadius2(); }, [](T& s, float r) { s.SetRadius2(r); })
        .Property(
            "diameter2", [](const T& s) { return s.GetRadius2() * 2.0f; },
            [](T& s, float d) { s.SetRadius2(d * 0.5f); });
}

void RegCapsule(lua::StateView lua)
{
    RegTwoEnds<CapsuleShape>(lua, "Capsule")
        .Property(
            "useShellPositions", [](const CapsuleShape& s) { return s.useShellPositions; },
            [](CapsuleShape& s, bool on) { s.useShellPositions = on; });
    AddDoc("Capsule",
           {{"Capsule", {}, {"Capsule"}, "Creates an empty capsule shape."},
            {"Capsule",
             {"pos1 : Vec3", "pos2 : Vec3", "radius1 : float?", "radius2 : float?"},
             {"Capsule"},
             "Creates a capsule shape with end positions and optional radii."}},
           {{"pos : Vec3", "Position of the first end of the capsule."},
            {"pos2 : Vec3", "Position of the second end of the capsule."},
            {"radius : float", "Radius of the first end of the capsule."},
            {"diameter : float", "Diameter of the first end of the capsule."},
            {"radius2 : float", "Radius of the second end of the capsule."},
            {"diameter2 : float", "Diameter of the second end of the capsule."},
            {"useShellPositions : bool", "Whether to use shell positions."}},
           {}, lua);
}

void RegCylinder(lua::StateView lua)
{
    RegTwoEnds<CylinderShape>(lua, "Cylinder");
    AddDoc("Cylinder",
           {{"Cylinder", {}, {"Cylinder"}, "Creates an empty cylinder shape."},
            {"Cylinder",
             {"pos1 : Vec3", "pos2 : Vec3", "radius1 : float?", "radius2 : float?"},
             {"Cylinder"},
             "Creates a cylinder shape with end positions and optional radii."}},
           {{"pos : Vec3", "Position of the first end of the cylinder."},
            {"pos2 : Vec3", "Position of the second end of the cylinder."},
            {"radius : float", "Radius of the first end of the cylinder."},
            {"diameter : float", "Diameter of the first end of the cylinder."},
            {"radius2 : float", "Radius of the second end of the cylinder."},
            {"diameter2 : float", "Diameter of the second end of the cylinder."}},
           {}, lua);
}

void RegPolygon(lua::StateView lua)
{
    const auto setPoints = [](PolygonShape& s, const lua::Table& points) {
        s.points = TableToVector<Vec3f>(points, "Vec3f");
    };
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
        lua, "Polyhedron", [] { return std::make_shared<PolyhedronShape>(); }, &PolyhedronFromNumbers)
        .Base<Shape>()
        .Function("__eq", &SameShape)
        .Property(
            "pos", [](const PolyhedronShape& s) { return s.pos; }, [](PolyhedronShape& s, const Vec3f& v) { s.pos = v; })
        .Property(
            "sides", [](const PolyhedronShape& s, lua_State* L) { return VectorToTable(SidesAsFloats(s), L); },
            [](PolyhedronShape& s, const lua::Table& sides) {
                const std::vector<Vec4f> read = TableToVector<Vec4f>(sides, "Vec4f");
                s.sides.clear();
                for (const Vec4f& side : read)
                    s.sides.push_back({side.x, side.y, side.z, side.w});
            })
        .Property(
            "sidesCount", [](const PolyhedronShape& s) { return static_cast<lua_Integer>(s.GetSidesCount()); },
            [](PolyhedronShape& s, lua_Integer count) {
                if (count < 0 || count > static_cast<lua_Integer>(kMaxPolyhedronSides))
                    throw std::runtime_error(kTooManySides);
                s.SetSidesCount(static_cast<uint32_t>(count));
            })
        .Function("GetSide",
                  [](const PolyhedronShape& s, lua_Integer index) {
                      return index < 0 || index > UINT32_MAX ? Vec4f{} : s.GetSide(static_cast<uint32_t>(index));
                  })
        .Function("SetSide",
                  [](PolyhedronShape& s, lua_Integer index, const Vec4f& side) {
                      if (index >= 0 && index <= UINT32_MAX)
                          s.SetSide(static_cast<uint32_t>(index), side);
                  })
        .Function("IsValid",
                  [](const PolyhedronShape& s, lua::VariadicArgs) {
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
} // namespace

void RegisterShapeTypes()
{
    static std::once_flag once;
    std::call_once(once, &RegisterRecords);
}

void LuaReg_Shapes(lua::StateView lua)
{
    LuaRegisterTypedClass<Shape>(lua, "Shape");
    LuaDocClass("Shape").PushToLua(lua);
    RegBox(lua);
    RegSphere(lua);
    RegCapsule(lua);
    RegCylinder(lua);
    RegPolygon(lua);
    RegPolyhedron(lua);
}

lua::Reference ShapeToSolObject(const ShapePtr& shape, lua_State* L)
{
    if (!shape)
        return {};
    switch (shape->GetType())
    {
    case ShapeTypeId::Box:
        return lua::MakeReference(L, std::static_pointer_cast<BoxShape>(shape));
    case ShapeTypeId::Sphere:
        return lua::MakeReference(L, std::static_pointer_cast<SphereShape>(shape));
    case ShapeTypeId::Capsule:
        return lua::MakeReference(L, std::static_pointer_cast<CapsuleShape>(shape));
    case ShapeTypeId::Cylinder:
        return lua::MakeReference(L, std::static_pointer_cast<CylinderShape>(shape));
    case ShapeTypeId::Polygon:
        return lua::MakeReference(L, std::static_pointer_cast<PolygonShape>(shape));
    case ShapeTypeId::Polyhedron:
        return lua::MakeReference(L, std::static_pointer_cast<PolyhedronShape>(shape));
    default:
        throw std::runtime_error("Shape: cannot convert Shape to sol object");
    }
}

ShapePtr ShapeFromSolObject(const lua::Reference& value)
{
    if (!value.Valid())
        return nullptr;
    lua_State* L = value.Lua();
    lua::StackGuard top(L);
    value.Push(L);
    const int index = lua_gettop(L);
    const auto read = [&]<typename T>(T*) -> ShapePtr {
        std::shared_ptr<T> shape;
        return lua::ReadExactShared<T>(L, index, shape) ? ShapePtr(std::move(shape)) : nullptr;
    };
    for (ShapePtr shape : {read(static_cast<BoxShape*>(nullptr)), read(static_cast<SphereShape*>(nullptr)),
                           read(static_cast<CapsuleShape*>(nullptr)), read(static_cast<CylinderShape*>(nullptr)),
                           read(static_cast<PolygonShape*>(nullptr)), read(static_cast<PolyhedronShape*>(nullptr))})
        if (shape)
            return shape;
    if (read(static_cast<Shape*>(nullptr)))
        throw std::runtime_error("Shape Error: ShapePtr in sol::object");
    throw std::runtime_error("Shape: cannot convert sol::object to Shape");
}
} // namespace ke::scene
