// The Lua class "Component" and the classes of the concrete components,
// each with the base members.

#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Scene/LuaScene.h"
#include "Scene/Object.h"
#include "Scene/Script.h"

#include <stdexcept>

namespace ke::scene
{
namespace
{
template <typename T>
const T& Alive(const T& component)
{
    if (component.IsDestroyed())
        throw std::runtime_error("Component is destroyed");
    return component;
}

// The shared members, added to "Component" and to each concrete class.
template <typename T>
lua::Usertype<T>& AddBaseMembers(lua::Usertype<T>& type)
{
    type.Property(
            "active", [](const T& c) { return Alive(c).IsActive(); },
            [](T& c, bool active) {
                Alive(c);
                c.SetActive(active);
            })
        .Property("activeInHierarchy", [](const T& c) { return Alive(c).IsActiveInHierarchy(); })
        .Property("object", [](const T& c) { return Alive(c).GetObjectShared(); })
        .Property("obj", [](const T& c) { return Alive(c).GetObjectShared(); })
        .Property("isDestroyed", [](const T& c) { return c.IsDestroyed(); })
        .Property("type", [](const T& c) { return c.GetTypeName(); })
        .Property("onePerObject", [](const T& c) { return c.IsOnePerObject(); })
        .Property("id", [](const T& c) { return c.GetUid().ToHexString(); })
        .Function("__eq", [](const T& a, const T& b) { return &a == &b; });
    return type;
}

LuaDocClass DocumentComponent(const char* name)
{
    LuaDocClass doc(name);
    doc.AddProperties({
        {"active : bool", "Get/Set whether the component is active"},
        {"activeInHierarchy : bool : readonly", "Get whether the component is active in hierarchy"},
        {"object : Object : readonly", "Get the object this component is attached to"},
        {"obj : Object : readonly", "Get the object this component is attached to"},
        {"isDestroyed : bool : readonly", "Get whether the component is destroyed"},
        {"type : string : readonly", "Get the type name of the component"},
        {"onePerObject : bool : readonly", "Whether this component type is limited to a single instance per object"},
    });
    return doc;
}

template <typename T>
lua::Usertype<T> BindComponent(lua::StateView lua, const char* name)
{
    auto type = LuaRegisterTypedClass<T>(lua, name);
    type.template Base<Component>();
    AddBaseMembers(type);
    return type;
}
} // namespace

lua::Usertype<Script> LuaBindScriptComponent(lua::StateView lua)
{
    return BindComponent<Script>(lua, "Script");
}

LuaDocClass DocumentComponentBase(const char* name)
{
    return DocumentComponent(name);
}

void LuaRegComponents(lua::StateView lua)
{
    auto base = LuaRegisterTypedClass<Component>(lua, "Component");
    AddBaseMembers(base);
    DocumentComponent("Component").PushToLua(lua);

    BindComponent<Camera>(lua, "Camera")
        .Property(
            "fovY", [](const Camera& c) { return Alive(c).GetProjection().GetFovY(); },
            [](Camera& c, float fovY) { (Alive(c), c.SetFovY(fovY)); })
        .Property(
            "zNear", [](const Camera& c) { return Alive(c).GetProjection().GetNear(); },
            [](Camera& c, float zNear) { (Alive(c), c.SetNear(zNear)); })
        .Property(
            "zFar", [](const Camera& c) { return Alive(c).GetProjection().GetFar(); },
            [](Camera& c, float zFar) { (Alive(c), c.SetFar(zFar)); })
        .Property("aspectRatio", [](const Camera& c) { return Alive(c).GetProjection().GetAspectRatio(); })
        .Function("ScreenToWorldRay",
                  [](Camera& c, const TVector2<float>& pos) { return (Alive(c), c.ScreenToWorldRay(pos)); })
        .Function("WorldToScreen",
                  [](Camera& c, const TVector3<float>& pos) {
                      Alive(c);
                      const TVector3<float> s = c.WorldToScreen3f(pos);
                      return TVector2<float>(s.x, s.y);
                  })
        .Function("WorldToScreen3f",
                  [](Camera& c, const TVector3<float>& pos) { return (Alive(c), c.WorldToScreen3f(pos)); })
        .Function("IsPointVisible",
                  [](Camera& c, const TVector3<float>& pos) { return (Alive(c), c.IsPointVisible(pos)); });
    DocumentComponent("Camera")
        .AddProperties({
            {"fovY : float", "Get or set vertical field of view in degrees."},
            {"zNear : float", "Get or set the near clip plane distance."},
            {"zFar : float", "Get or set the far clip plane distance."},
            {"aspectRatio : float : readonly", "Get the camera's aspect ratio (width / height)."},
        })
        .AddFunctions({
            {"ScreenToWorldRay", {"screenRelPos : Vec2"}, {"Vec3"},
             "Convert screen relative position (0..1) to world space ray direction."},
            {"WorldToScreen", {"worldPos : Vec3"}, {"Vec2"},
             "Convert world position to screen relative position (0..1)."},
            {"WorldToScreen3f", {"worldPos : Vec3"}, {"Vec3"},
             "Convert world position to screen relative position (0..1) and depth (z)."},
            {"IsPointVisible", {"worldPos : Vec3"}, {"bool"},
             "True if the world position is inside the camera frustum (in front of the camera and within the "
             "visible screen rect)."},
            {"__eq", {"a: Camera", "b: Camera"}, {"bool"}, "True if both reference the same instance."},
        })
        .PushToLua(lua);
    BindComponent<Sky>(lua, "Sky");
    DocumentComponent("Sky").PushToLua(lua);
    BindComponent<RigidBody>(lua, "RigidBody");
    DocumentComponent("RigidBody").PushToLua(lua);

    BindComponent<Mesh>(lua, "Mesh").Property(
        "enabled", [](const Mesh& m) { return (Alive(m), (m.flags & kMeshEnabled) != 0); },
        [](Mesh& m, bool on) {
            Alive(m);
            m.flags = on ? (m.flags | kMeshEnabled) : (m.flags & ~kMeshEnabled);
        });
    DocumentComponent("Mesh")
        .AddProperties({{"enabled : bool", "Whether the mesh is drawn."}})
        .PushToLua(lua);

    BindComponent<VoxelData>(lua, "VoxelData")
        .Property("static", [](const VoxelData& v) { return (Alive(v), v.isStatic); })
        .Property(
            "receiveTransform", [](const VoxelData& v) { return (Alive(v), v.receiveTransform); },
            [](VoxelData& v, bool on) { (Alive(v), v.receiveTransform = on); })
        .Property("data", [](const VoxelData&) { return lua::Nil{}; });
    DocumentComponent("VoxelData")
        .AddProperties({
            {"static : bool : readonly", "Whether this is the scene's static voxel data."},
            {"receiveTransform : bool", "Whether the voxel entity takes the transforms streamed to it."},
            {"data : table? : readonly", "The voxel data resource; nil for the static voxel data."},
        })
        .PushToLua(lua);

}
} // namespace ke::scene
