#include "Scene/LuaShapes.h"

#include "Scene/HeldRecord.h"
#include "Scene/LuaShapesInternal.h"

#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/LuaConversions.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/XNode/XNode.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ke::scene
{
namespace detail
{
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
} // namespace detail

namespace
{
using Vec3f = TVector3<float>;
using detail::AddDoc;
using detail::SameShape;

using detail::Held;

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
    detail::RegPolygon(lua);
    detail::RegPolyhedron(lua);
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
