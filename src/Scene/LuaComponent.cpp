// The Lua class "Component" and the classes of the concrete components,
// each with the base members.

#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/Asset/Asset.h"
#include "Scene/LuaScene.h"
#include "Scene/LuaShapes.h"
#include "Scene/Object.h"
#include "Scene/Script.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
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
                      return TVector2<float>{s.x, s.y};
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
    auto sky = BindComponent<Sky>(lua, "Sky");
    const auto param = [&sky](const char* name, auto SkyParams::*field) {
        using T = std::remove_reference_t<decltype(std::declval<SkyParams&>().*field)>;
        sky.Property(
            name, [field](const Sky& c) { return Alive(c).GetParams().*field; },
            [field](Sky& c, const T& value) {
                SkyParams changed = Alive(c).GetParams();
                changed.*field = value;
                c.SetParams(changed);
            });
    };
    param("cloudScale", &SkyParams::cloudScale);
    param("cloudOffset", &SkyParams::cloudOffset);
    param("cloudSlope", &SkyParams::cloudSlope);
    param("sunAzimuth", &SkyParams::sunAzimuth);
    param("sunAltitude", &SkyParams::sunAltitude);
    param("rayleighCoeff", &SkyParams::rayleighCoeff);
    param("mieCoeff", &SkyParams::mieCoeff);
    sky.Property(
           "yRotationAngle", [](const Sky& c) { return Alive(c).GetYRotationDegrees(); },
           [](Sky& c, float degrees) { (Alive(c), c.SetYRotationDegrees(degrees)); })
        .Property(
            "render", [](const Sky& c) { return Alive(c).render; }, [](Sky& c, bool on) { (Alive(c), c.render = on); })
        .Property(
            "proceduralSky", [](const Sky& c) { return Alive(c).proceduralSky; },
            [](Sky& c, bool on) { (Alive(c), c.SetProcedural(on)); })
        // Checks its arguments and changes nothing.
        .Function("LoadSkyTexture", [](Sky& c, const std::string&, double, lua_State* L) {
            Alive(c);
            if (!LuaTryGetColorLike(L, 4))
                throw std::runtime_error("expected Color, Vec4 or Vec3");
            if (lua_type(L, 5) != LUA_TNUMBER)
                throw std::runtime_error("strength must be a number");
        });
    DocumentComponent("Sky")
        .AddProperties({
            {"cloudScale : number", "Scale of the clouds texture."},
            {"cloudOffset : number", "Offset of the clouds texture."},
            {"cloudSlope : number", "Slope of the clouds texture."},
            {"sunAzimuth : number", "Azimuth angle of the sun in degrees."},
            {"sunAltitude : number", "Altitude angle of the sun in degrees."},
            {"rayleighCoeff : Vec3", "Rayleigh scattering coefficients for RGB channels."},
            {"mieCoeff : number", "Mie scattering coefficient."},
            {"yRotationAngle : number", "Y-axis rotation angle of the sky in degrees."},
            {"render : boolean", "Enable or disable sky rendering."},
        })
        .AddFunctions({
            {"LoadSkyTexture",
             {"texturePath : string", "textureType : SkyTextureType", "color : Color", "strength : number"},
             {},
             "Loads a sky texture from the specified path with given parameters."},
            {"__eq", {"a: Sky", "b: Sky"}, {"bool"}, "True if both reference the same instance."},
        })
        .PushToLua(lua);
    BindComponent<RigidBody>(lua, "RigidBody");
    DocumentComponent("RigidBody").PushToLua(lua);

    BindComponent<Mesh>(lua, "Mesh")
        .Property(
            "enabled", [](const Mesh& m) { return (Alive(m), (m.flags & kMeshEnabled) != 0); },
            [](Mesh& m, bool on) {
                Alive(m);
                m.flags = on ? (m.flags | kMeshEnabled) : (m.flags & ~kMeshEnabled);
            })
        .Property(
            "resourceUsageMode", [](const Mesh& m) { return Alive(m).GetResourceUsage(); },
            [](Mesh& m, graphics::ResourceUsage usage) {
                Alive(m);
                // Only Static, Dynamic and Stream reach the adapter.
                if (static_cast<uint32_t>(usage) < 3)
                    m.SetResourceUsage(usage);
            })
        .Property(
            "topology", [](const Mesh& m) { return Alive(m).dataBuilder.topology; },
            [](Mesh& m, graphics::PrimitiveTopology topology) {
                Alive(m);
                // Only the six topologies reach the adapter.
                if (static_cast<uint32_t>(topology) < 6)
                    m.dataBuilder.topology = topology;
            })
        .Property("vertexCount", [](const Mesh& m) { return static_cast<uint32_t>(m.dataBuilder.vertices.size()); })
        .Property("indexCount", [](const Mesh& m) { return static_cast<uint32_t>(m.dataBuilder.indices.size()); })
        .Property(
            "material",
            [](const Mesh& m) {
                Alive(m);
                return const_cast<Mesh&>(m).material.GetSharedAsset();
            },
            [](Mesh& m, std::optional<std::shared_ptr<Asset>> asset) {
                Alive(m);
                m.material = asset && *asset ? AssetLink(*asset) : AssetLink("Material");
            })
        .Property("assetMissing", [](const Mesh& m) { return const_cast<Mesh&>(m).material.IsMissing(); })
        .Function("ClearShape",
                  [](Mesh& m, std::optional<graphics::PrimitiveTopology> topology) {
                      Alive(m);
                      m.Edited();
                      if (topology && static_cast<uint32_t>(*topology) < 6)
                          m.dataBuilder.topology = *topology;
                      m.dataBuilder.Clear();
                  })
        // (pos), (pos, uv), (pos, uv, color) or (pos, color): the second
        // argument decides, and a colour that does not convert raises.
        .Function("AddVertex",
                  [](Mesh& m, const TVector3<float>& pos, lua_State* L) {
                      Alive(m);
                      TVector2<float> uv{0.0f, 0.0f};
                      int colorArg = 3;
                      if (lua::Stack<TVector2<float>>::Check(L, 3, nullptr))
                      {
                          uv = lua::Stack<TVector2<float>>::Get(L, 3);
                          colorArg = 4;
                      }
                      Colorf color{1.0f, 1.0f, 1.0f, 1.0f};
                      if (!lua_isnoneornil(L, colorArg))
                      {
                          const std::optional<Colorf> given = LuaTryGetColorLike(L, colorArg);
                          if (!given)
                              throw std::runtime_error("expected Color, Vec4 or Vec3");
                          color = *given;
                      }
                      m.Edited();
                      return m.dataBuilder.AddVertex(pos, uv, color);
                  })
        .Function("AddIndex",
                  [](Mesh& m, uint32_t a, std::optional<uint32_t> b, std::optional<uint32_t> c) {
                      Alive(m);
                      m.Edited();
                      m.dataBuilder.AddIndex(a);
                      if (b)
                          m.dataBuilder.AddIndex(*b);
                      if (c)
                          m.dataBuilder.AddIndex(*c);
                  })
        .Function("AddShape",
                  [](Mesh& m, const lua::Reference& value, const Colorf& color) {
                      const KEType type = lua::GetTypeFromSolObj(value);
                      const ShapePtr shape = type >= ShapeTypeId::Box && type <= ShapeTypeId::Polyhedron
                                                 ? ShapeFromSolObject(value)
                                                 : nullptr;
                      if (!shape)
                          throw std::runtime_error("Shape is null");
                      Alive(m);
                      m.Edited();
                      m.dataBuilder.AddShape(shape, color);
                  });
    DocumentComponent("Mesh")
        .AddProperties({
            {"enabled : bool", "Whether the mesh is drawn."},
            {"resourceUsageMode : ResourceUsage", "Gets or sets the resource usage mode of the mesh data."},
            {"topology : PrimitiveTopology", "Gets or sets the primitive topology of the mesh data."},
            {"vertexCount : int", "Read-only. Number of vertices in the mesh."},
            {"indexCount : int", "Read-only. Number of indices in the mesh (0 if unindexed)."},
            {"material : Material", "The material used to render this mesh (formerly on the MeshRenderer component)."},
            {"assetMissing : boolean : readonly",
             "True when a material is referenced but can't be resolved (broken reference)."},
        })
        .AddFunctions({
            {"ClearShape", {"topology : PrimitiveTopology?"}, {}, "Clears shape data and optionally sets primitive topology."},
            {"AddVertex", {"pos : Vec3", "uv : Vec2?", "color : Color?"}, {"int"},
             "Adds a vertex with optional UV and color. Returns its index."},
            {"AddVertex", {"pos : Vec3", "color : Color"}, {"int"}, "Adds a vertex with color but no UV. Returns its index."},
            {"AddIndex", {"a : int", "b : int?", "c : int?"}, {}, "Adds one, two, or three indices to the mesh."},
            {"AddShape", {"shape : Shape", "color : Color"}, {}, "Adds a shape to the mesh with the specified color."},
            {"__eq", {"a: Mesh", "b: Mesh"}, {"bool"}, "True if both reference the same instance."},
        })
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
