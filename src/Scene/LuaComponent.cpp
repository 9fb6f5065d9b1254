// The Lua class "Component" and the classes of the concrete components,
// each with the base members.

#include "Scene/LuaComponentInternal.h"

#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Scene/LuaScene.h"
#include "Scene/Object.h"
#include "Scene/Script.h"

#include <string>
#include <type_traits>
#include <utility>
#include <stdexcept>

namespace ke::scene
{
namespace
{
using detail::AddBaseMembers;
using detail::Alive;
using detail::BindComponent;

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

    detail::LuaRegMeshComponent(lua);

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
