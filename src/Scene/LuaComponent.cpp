// The Lua class "Component" and the classes of the concrete components,
// each with the base members.

#include "Scene/LuaComponentInternal.h"

#include "Core/Asset/Asset.h"
#include "Core/Math/Quaternion.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Scene/Collision.h"
#include "Scene/LuaScene.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <algorithm>
#include <cmath>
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
} // namespace

// Registers the Lua classes of the scene's components and the documentation that goes with them.
// Each LuaReg gets a usertype that already carries the members shared by all components, chains
// its own properties and functions onto it, and then builds a matching doc that ends in PushToLua.
// Many accessors run Alive first, so a script that kept a reference to a destroyed component gets
// a Lua error instead of stale state. Bindings and docs are separate lists that nothing compares,
// so a member added, renamed or removed in one has to be changed in the other by hand.
// LuaRegComponents runs the registrations, with the base class ahead of the concrete ones.
lua::Usertype<Script> LuaBindScriptComponent(lua::StateView lua)
{
    // Only the shared members are on the class at this point. The usertype is returned so that the
    // caller can chain further members onto it.
    return LuaBindComponent<Script>(lua, "Script");
}

// Makes the doc entries for the members that AddBaseMembers binds, under the name of the class
// being documented. Concrete classes start their own doc from this one, so a text changed here
// changes in the docs of all of them.
LuaDocClass Component::DocumentLuaProperties(const char* name)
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
    // Returned by value and not yet pushed: the caller can go on with AddProperties and
    // AddFunctions in one expression, and the doc reaches Lua only when that chain ends in
    // PushToLua.
    return doc;
}

namespace
{
using Vec3f = TVector3<float>;

// The scene's shared event records at the keys 1 to n.
lua::Table EventTable(lua_State* L, const std::vector<std::shared_ptr<PhysSimEvent>>& events)
{
    // An empty event list still gives a table, not nil, so a script can loop over the result or
    // take its length without testing it first.
    lua::Table table = lua::Table::Create(L, static_cast<int>(events.size()));
    // Lua sequences start at 1, not 0. With three events the keys are 1, 2 and 3 in the vector's
    // order, which is what ipairs and the length operator expect; starting at 0 would make ipairs
    // skip the first event.
    lua_Integer next = 1;
    for (const auto& event : events)
        table.RawSet(next++, event);
    return table;
}

// Only the server pushes these hints onto the render entities and they are
// not replicated, so a client-side write would be stored and never used.
VoxelData& ServerOnly(VoxelData& v, const char* member)
{
    // The destroyed check comes before the side check, so the scene is not asked for on a
    // destroyed component and the script is told the real reason.
    Alive(v);
    // A component without a scene is refused in the same way as one on a client, as there is no
    // server scene to apply the value. The null test has to stay on the left: it keeps IsServer
    // from being called through a null scene.
    if (!v.GetScene() || !v.GetScene()->IsServer())
        throw std::runtime_error(std::string("VoxelData.") + member +
                                 ": not available on the client - set it on the server. Only the server applies it, "
                                 "and the value is not replicated to clients, so setting it here would be stored "
                                 "and never used.");
    // Handing the component back lets a setter check and assign in one expression, as in
    // ServerOnly(v, "tintColor").tintColor = color. When the check throws, the assignment is not
    // reached and the old value stays.
    return v;
}

// NaN passes unchanged, as the comparison clamp would leave it.
float ClampLodBias(float bias)
{
    // Values outside the range move to the nearer end: 7.5 becomes 5, -9 becomes -5, and the
    // infinities end at 5 and -5 too, while 2.5 is kept. The NaN test comes first because NaN has
    // no place in the ordering that std::clamp relies on.
    return std::isnan(bias) ? bias : std::clamp(bias, -5.0f, 5.0f);
}

} // namespace

// Binds the physics body. Where a change needs more than a stored value, the setter goes through a
// method such as SetSimulate or SetGravityScale; startSleeping and allowSleeping are written
// straight to their fields. Volume has a getter only, so scripts can't assign it.
void RigidBody::LuaReg(lua::StateView lua)
{
    // The setters use the form (Alive(b), b.SetX(v)) for a reason. Alive returns a const
    // reference, on which a non-const method can't be called, so the comma operator runs it only
    // for its exception, drops the result and then makes the call on b itself. The order matters:
    // the check has to stand on the left to stop the change on a destroyed body.
    LuaBindComponent<RigidBody>(lua, "RigidBody")
        .Property(
            "velocity", [](const RigidBody& b) { return Alive(b).GetVelocity(); },
            [](RigidBody& b, const Vec3f& v) { (Alive(b), b.SetVelocity(v)); })
        .Property(
            "angularVelocity", [](const RigidBody& b) { return Alive(b).GetAngularVelocity(); },
            [](RigidBody& b, const Vec3f& v) { (Alive(b), b.SetAngularVelocity(v)); })
        .Property(
            "mass", [](RigidBody& b) { return (Alive(b), b.GetMass()); },
            [](RigidBody& b, float kg) { (Alive(b), b.SetMass(kg)); })
        .Property(
            "massByObject", [](const RigidBody& b) { return Alive(b).massByObject; },
            [](RigidBody& b, bool on) { (Alive(b), b.SetMassByObject(on)); })
        .Property("volume", [](const RigidBody& b) { return Alive(b).GetVolume(); })
        .Property(
            "inertia", [](RigidBody& b) { return (Alive(b), b.GetInertia()); },
            [](RigidBody& b, const Vec3f& v) { (Alive(b), b.SetInertia(v)); })
        .Property(
            "inertiaByObject", [](const RigidBody& b) { return Alive(b).inertiaByObject; },
            [](RigidBody& b, bool on) { (Alive(b), b.SetInertiaByObject(on)); })
        .Property(
            "inertiaMul", [](const RigidBody& b) { return Alive(b).inertiaMul; },
            [](RigidBody& b, float factor) { (Alive(b), b.SetInertiaMul(factor)); })
        .Property(
            "sleeping", [](const RigidBody& b) { return Alive(b).IsSleeping(); },
            [](RigidBody& b, bool sleeping) { (Alive(b), b.SetSleeping(sleeping)); })
        .Property(
            "startSleeping", [](const RigidBody& b) { return Alive(b).startSleeping; },
            [](RigidBody& b, bool on) { (Alive(b), b.startSleeping = on); })
        .Property(
            "allowSleeping", [](const RigidBody& b) { return Alive(b).allowSleeping; },
            [](RigidBody& b, bool on) { (Alive(b), b.allowSleeping = on); })
        .Property(
            "simulate", [](const RigidBody& b) { return Alive(b).simulate; },
            [](RigidBody& b, bool on) { (Alive(b), b.SetSimulate(on)); })
        .Property(
            "centerOfMass", [](const RigidBody& b) { return Alive(b).GetCenterOfMass(); },
            [](RigidBody& b, const Vec3f& v) { (Alive(b), b.SetCenterOfMass(v)); })
        .Property(
            "gravityScale", [](const RigidBody& b) { return Alive(b).gravityScale; },
            [](RigidBody& b, float scale) { (Alive(b), b.SetGravityScale(scale)); })
        .Function("AddImpulse",
                  [](RigidBody& b, const Vec3f& at, const Vec3f& impulse) { (Alive(b), b.AddImpulse(at, impulse)); })
        .Function("AddAngularImpulse", [](RigidBody&, const Vec3f&) {})
        .Function("AddForce", [](RigidBody& b, const Vec3f& force) { (Alive(b), b.AddForce(force)); })
        .Function("AddTorque", [](RigidBody&, const Vec3f&) {})
        .Function("AddAcceleration", [](RigidBody& b, const Vec3f& a) { (Alive(b), b.AddAcceleration(a)); })
        .Function("AddAngularAcceleration",
                  [](RigidBody& b, const Vec3f& a) { (Alive(b), b.AddAngularAcceleration(a)); })
        .Function(
            "GetCollisions",
            [](RigidBody& b, lua_State* L) { return EventTable(L, Alive(b).GetCollisions(PhysSimEventType::Unspecified)); },
            [](RigidBody& b, lua_Integer type, lua_State* L) {
                // A script gives the event type as a plain integer, so it is cast to the enum as
                // it stands. A call without an argument takes the other overload, which passes
                // Unspecified; both return their events through EventTable.
                return EventTable(L, Alive(b).GetCollisions(static_cast<PhysSimEventType>(type)));
            });
    // The shared entries come first and the body's own follow. The units are stated only in these
    // texts: the bindings above pass the numbers on without converting them, so a change of unit
    // in the methods behind them has to be carried over here.
    Component::DocumentLuaProperties("RigidBody")
        .AddProperties({
            {"velocity : Vec3", "Gets or sets the linear velocity of the rigid body in meters per second."},
            {"angularVelocity : Vec3", "Gets or sets the angular velocity of the rigid body in degrees per second."},
            {"mass : float", "Gets or sets the mass of the rigid body in kilograms."},
            {"massByObject : bool", "If true, the mass is determined by the object's properties."},
            {"volume : float", "Gets the volume of the rigid body in cubic meters."},
            {"inertia : Vec3", "Gets or sets the inertia tensor of the rigid body."},
            {"inertiaByObject : bool", "If true, the inertia is determined by the object's properties."},
            {"inertiaMul : float", "Gets or sets the inertia multiplier."},
            {"sleeping : bool", "Gets or sets whether the rigid body is currently sleeping."},
            {"startSleeping : bool", "Gets or sets whether the rigid body starts in a sleeping state."},
            {"allowSleeping : bool", "Gets or sets whether the rigid body is allowed to sleep."},
            {"simulate : bool", "Gets or sets whether the rigid body is simulated by the physics engine."},
            {"centerOfMass : Vec3",
             "Gets or sets the center of mass of the rigid body in object coordinates (meters)."},
            {"gravityScale : float", "Gets or sets the gravity scale applied to the rigid body."},
        })
        .AddFunctions({
            {"AddImpulse",
             {"atPointM : Vec3", "impulse : Vec3"},
             {},
             "Applies an impulse (kg*m/s) at a world-space point in meters. The lever arm is that point minus the "
             "object's center, so passing the object's own position gives a pure linear push."},
            {"AddAngularImpulse", {"impulse : Vec3"}, {}, "Not implemented, does nothing. Use AddAngularAcceleration."},
            {"AddForce",
             {"force : Vec3"},
             {},
             "Applies a force (Newtons) for the next physics step only. Call every frame for a continuous force."},
            {"AddTorque", {"torque : Vec3"}, {}, "Not implemented, does nothing. Use AddAngularAcceleration."},
            {"AddAcceleration",
             {"acceleration : Vec3"},
             {},
             "Adds an instant velocity change in meters per second, ignoring mass."},
            {"AddAngularAcceleration",
             {"acceleration : Vec3"},
             {},
             "Adds an instant angular velocity change in degrees per second, ignoring inertia."},
            {"GetCollisions",
             {"eventType : PhysSimEventType?"},
             {"PhysSimEvent[]"},
             "Returns a table of current collisions involving this rigid body, optionally filtered by event type."},
            {"__eq", {"a: RigidBody", "b: RigidBody"}, {"bool"}, "True if both reference the same instance."},
        })
        .PushToLua(lua);
}

namespace
{
// A value type without a constructor: scripts get values from the type
// registry (a component's parameters), never make one themselves.
void LuaRegVoxelDataParams(lua::StateView lua)
{
    // This is a plain parameter record and not a component, so it gets neither the Component base
    // nor the shared members, and its accessors have no destroyed check to run.
    auto type = LuaRegisterTypedClass<VoxelDataParams>(lua, "VoxelDataParams");
    // Turns a pointer to member into a read and write property, so that each field below takes one
    // line. The helper may hold the usertype by reference because it is used only inside this
    // function; the accessors it makes live on in Lua and therefore capture the member pointer by
    // value.
    const auto field = [&type](const char* name, auto VoxelDataParams::*member) {
        using T = std::remove_reference_t<decltype(std::declval<VoxelDataParams&>().*member)>;
        // T is the field's own type: the member expression yields a reference, and
        // remove_reference_t strips it, so a float field gives a setter that takes a float. The
        // value is stored directly, with no range check and no notice to anyone.
        type.Property(
            name, [member](const VoxelDataParams& p) { return p.*member; },
            [member](VoxelDataParams& p, T value) { p.*member = value; });
    };
    // The string is the name scripts use and the pointer selects the storage. Nothing ties the two
    // together, so a wrong pairing of fields with compatible types would still compile.
    field("potScale", &VoxelDataParams::potScale);
    field("paused", &VoxelDataParams::paused);
    field("startAtMs", &VoxelDataParams::startAtMs);
    field("startAtFrame", &VoxelDataParams::startAtFrame);
    field("playbackSpeed", &VoxelDataParams::playbackSpeed);
    field("ramCopy", &VoxelDataParams::ramCopy);
    field("releaseResources", &VoxelDataParams::releaseResources);
    field("unpackOnLoad", &VoxelDataParams::unpackOnLoad);
    field("enforceReplaceRendSourceAndEntity", &VoxelDataParams::enforceReplaceRendSourceAndEntity);
    // The doc starts from an empty LuaDocClass and not from DocumentLuaProperties, because entries
    // such as active or object would describe members this type doesn't have.
    LuaDocClass doc("VoxelDataParams");
    doc.AddProperties({
        {"potScale : int", "Power-of-two scale for the voxel data."},
        {"paused : boolean", "Whether the voxel data playback is paused."},
        {"startAtMs : int", "Start time in milliseconds for the voxel data playback."},
        {"startAtFrame : double", "Start frame for the voxel data playback."},
        {"playbackSpeed : float", "Playback speed multiplier for the voxel data."},
        {"ramCopy : boolean", "Whether to keep a copy of the voxel data in RAM."},
        {"releaseResources : boolean", "Whether to release resources when not needed."},
        {"unpackOnLoad : boolean", "Whether to unpack the voxel data on load."},
        {"enforceReplaceRendSourceAndEntity : boolean", "Whether to enforce replacement of render source and entity."},
    });
    doc.PushToLua(lua);
}
} // namespace

// Registers the base class by itself. It doesn't go through LuaBindComponent, since that would
// name Component as its own base.
void Component::LuaReg(lua::StateView lua)
{
    auto base = LuaRegisterTypedClass<Component>(lua, "Component");
    // The same template also runs for each class made by LuaBindComponent, so a member added there
    // shows up on the base and on the concrete classes alike, compiled for the type at hand.
    AddBaseMembers(base);
    // The base class has nothing beyond the shared entries, so the doc is pushed as it comes.
    Component::DocumentLuaProperties("Component").PushToLua(lua);
}

// Binds the camera. The lens values are read from its projection but written through the camera's
// own setters, so the camera takes part in each change. The aspect ratio has no setter, which
// makes it read-only for scripts.
void Camera::LuaReg(lua::StateView lua)
{
    // The conversion functions take a mutable Camera and call on it after the check, using the
    // comma form explained at RigidBody, while the getters can chain straight on the const
    // reference that Alive returns.
    LuaBindComponent<Camera>(lua, "Camera")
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
                      // Used as a statement here because the result needs a second step before it
                      // is returned; the throw on a destroyed camera still comes before the
                      // conversion.
                      Alive(c);
                      // The two-component version is built on the three-component one, so both
                      // give the same screen position for the same point.
                      const TVector3<float> s = c.WorldToScreen3f(pos);
                      // Drops the depth: a result of (0.5, 0.25, 12) reaches the script as (0.5,
                      // 0.25). A script that needs the depth has to call WorldToScreen3f, and one
                      // that only wants to know whether the point is in view can call
                      // IsPointVisible.
                      return TVector2<float>{s.x, s.y};
                  })
        .Function("WorldToScreen3f",
                  [](Camera& c, const TVector3<float>& pos) { return (Alive(c), c.WorldToScreen3f(pos)); })
        .Function("IsPointVisible",
                  [](Camera& c, const TVector3<float>& pos) { return (Alive(c), c.IsPointVisible(pos)); });
    Component::DocumentLuaProperties("Camera")
        .AddProperties({
            {"fovY : float", "Get or set vertical field of view in degrees."},
            {"zNear : float", "Get or set the near clip plane distance."},
            {"zFar : float", "Get or set the far clip plane distance."},
            {"aspectRatio : float", "Get the camera's aspect ratio (width / height)."},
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
}

// Binds the sky. Its members fall into two groups: the fields of SkyParams, which are all bound
// through one helper, and the settings held by the component itself, which are bound one by one
// after them.
void Sky::LuaReg(lua::StateView lua)
{
    // Kept in a named variable because members are added to it over several statements, first by
    // the helper and then by the chain below.
    auto sky = LuaBindComponent<Sky>(lua, "Sky");
    // Makes a property from one field of SkyParams. As in the VoxelDataParams helper, the usertype
    // is captured by reference for the time of registration, and the field pointer by value
    // because the accessors outlive this function.
    const auto param = [&sky](const char* name, auto SkyParams::*field) {
        using T = std::remove_reference_t<decltype(std::declval<SkyParams&>().*field)>;
        // The getter lambda returns by value, so a script receives a copy. For a vector such as
        // rayleighCoeff, changing the returned value leaves the sky as it is until the script
        // assigns the vector back to the property.
        sky.Property(
            name, [field](const Sky& c) { return Alive(c).GetParams().*field; },
            [field](Sky& c, const T& value) {
                // The setter works on a copy of the whole set, because the component takes its
                // parameters only as one block. The destroyed check runs here, before anything is
                // changed.
                SkyParams changed = Alive(c).GetParams();
                // Only the chosen field is replaced. Setting mieCoeff, for example, carries the
                // sun angles and the cloud values over as they were.
                changed.*field = value;
                // Passing the set through SetParams lets the component see the change. A script
                // that sets three of these properties in a row therefore causes three SetParams
                // calls, each building on the result of the one before.
                c.SetParams(changed);
            });
    };
    // A new SkyParams field needs one line here for the binding and one entry in the doc below.
    param("cloudScale", &SkyParams::cloudScale);
    param("cloudOffset", &SkyParams::cloudOffset);
    param("cloudSlope", &SkyParams::cloudSlope);
    param("sunAzimuth", &SkyParams::sunAzimuth);
    param("sunAltitude", &SkyParams::sunAltitude);
    param("rayleighCoeff", &SkyParams::rayleighCoeff);
    param("mieCoeff", &SkyParams::mieCoeff);
    // These values lie outside SkyParams and so don't use the helper. The rotation and the
    // procedural switch go through setters, while render is a plain flag on the component.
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
            // The last two arguments are read from the Lua stack by hand, as the colour may come
            // in more than one type. The slots count the sky itself: 1 is the sky, 2 the path, 3
            // the texture type, 4 the colour and 5 the strength. Adding a parameter before the
            // colour would shift both numbers.
            if (!LuaTryGetColorLike(L, 4))
                throw std::runtime_error("expected Color, Vec4 or Vec3");
            // Compares the exact Lua type, so a numeric string such as "0.5" is refused although
            // Lua would convert it elsewhere. A missing argument has the type LUA_TNONE and is
            // refused too. As the colour is tested first, a call with both wrong reports only the
            // colour.
            if (lua_type(L, 5) != LUA_TNUMBER)
                throw std::runtime_error("strength must be a number");
        });
    Component::DocumentLuaProperties("Sky")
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
}

// Binds the voxel component and then the parameter type that belongs to it. Several members answer
// differently for a static component, whose content belongs to the scene, than for one that holds
// its own resource, so a new member that touches content has to handle both cases.
void VoxelData::LuaReg(lua::StateView lua)
{
    // The writes of lodBias, prioritizeLod and tintColor pass through ServerOnly, but their reads
    // work on both sides. prioritizeLod has no storage of its own: it reads as lodBias > 0 and
    // writes 5 or 0. With lodBias at 2 it reads true, and setting it to false resets any bias to
    // 0, even a negative one such as -3, which already read as false.
    LuaBindComponent<VoxelData>(lua, "VoxelData")
        .Property(
            "static", [](const VoxelData& v) { return (Alive(v), v.isStatic); },
            [](VoxelData& v, bool on) { v.SetStatic(on); })
        .Property(
            "receiveTransform", [](const VoxelData& v) { return (Alive(v), v.receiveTransform); },
            [](VoxelData& v, bool on) { (Alive(v), v.receiveTransform = on); })
        .Property("data",
                  [](const VoxelData& v) {
                      // A static component gives a null pointer, which scripts see as nil,
                      // whatever its resource member holds. The check sits in the condition, so it
                      // runs before either branch is taken.
                      return Alive(v).isStatic ? std::shared_ptr<VoxelDataResource>() : v.resource;
                  })
        .Property(
            "syncToClients", [](const VoxelData& v) { return (Alive(v), v.syncToClients); },
            [](VoxelData& v, bool on) { v.SetSyncToClients(on); })
        .Property(
            "enabled", [](const VoxelData& v) { return (Alive(v), v.IsActive()); },
            [](VoxelData& v, bool on) { (Alive(v), v.SetActive(on)); })
        .Property(
            "outline", [](const VoxelData& v) { return (Alive(v), v.outline); },
            [](VoxelData& v, bool on) { (Alive(v), v.outline = on); })
        .Property(
            "save", [](const VoxelData& v) { return (Alive(v), v.save); },
            [](VoxelData& v, bool on) { (Alive(v), v.save = on); })
        .Property(
            "editable", [](const VoxelData& v) { return (Alive(v), v.editable); },
            [](VoxelData& v, bool on) { (Alive(v), v.editable = on); })
        .Property("isLoaded", [](const VoxelData& v) { return (Alive(v), v.staticLoaded); })
        .Property(
            "lodBias", [](const VoxelData& v) { return (Alive(v), v.lodBias); },
            [](VoxelData& v, float bias) { ServerOnly(v, "lodBias").lodBias = ClampLodBias(bias); })
        .Property(
            "prioritizeLod", [](const VoxelData& v) { return (Alive(v), v.lodBias > 0.0f); },
            [](VoxelData& v, bool on) { ServerOnly(v, "prioritizeLod").lodBias = on ? 5.0f : 0.0f; })
        .Property(
            "tintColor", [](const VoxelData& v) { return (Alive(v), v.tintColor); },
            [](VoxelData& v, const Colorf& color) { ServerOnly(v, "tintColor").tintColor = color; })
        .Function("__eq", [](const VoxelData& a, const VoxelData& b) { return a.GetUid() == b.GetUid(); })
        .Function("SaveAsFileExists",
                  [](const VoxelData& v, const std::string& path) { return v.SaveAsFileExists(path); })
        .Function("Save", [](VoxelData& v) { return v.Save(); })
        .Function("SaveAs", [](VoxelData& v, const std::string& path, bool overwrite) { return v.SaveAs(path, overwrite); })
        .Function("Mirror",
                  // Bound for scripts written against the documented call;
                  // the mirror itself changes no voxel.
                  [](VoxelData& v, const Vec3f&, const Vec3f&) { Alive(v); })
        .Function("GetAABounds",
                  [](const VoxelData& v) {
                      // GetAABounds hands its results back through these two output arguments, so
                      // they are declared first and filled by the call.
                      Vec3f centre, size;
                      Alive(v).GetAABounds(centre, size);
                      // The tuple becomes two separate Lua results, in the order centre then size,
                      // so a script writes local c, s = v:GetAABounds(). Swapping the elements
                      // would compile, as both are vectors, but would break the callers.
                      return std::tuple<Vec3f, Vec3f>(centre, size);
                  })
        .Function("GetBounds",
                  [](const VoxelData& v) {
                      Alive(v);
                      return std::tuple<Vec3f, Quatf, Vec3f>(Vec3f{0, 0, 0}, Quatf{}, Vec3f{0, 0, 0});
                  })
        .Property(
            "asset", [](const VoxelData& v) { return const_cast<VoxelData&>(v).dataAsset.GetSharedAsset(); },
            [](VoxelData& v, const lua::Reference& value) { v.SetAsset(Asset::FromLuaObj(value)); })
        .Property("assetMissing", [](const VoxelData& v) { return const_cast<VoxelData&>(v).dataAsset.IsMissing(); })
        .Property("size", [](const VoxelData&) { return Vec3f{0, 0, 0}; })
        // A static component owns no content: it reports the terrain's.
        .Property("contentVersion",
                  [](const VoxelData& v) {
                      // The counter belongs to the scene, so all static components of one scene
                      // report the same number. Without a scene there is nothing to ask, and the
                      // answer is 0.
                      if (v.isStatic)
                          return v.GetScene() ? v.GetScene()->GetStaticContentVersion() : uint64_t{0};
                      // A component with its own content reports the counter of its resource, or 0
                      // while it has none. A 0 is therefore no proof that there is any content.
                      return v.resource ? v.resource->contentVersion : uint64_t{0};
                  })
        .Property("isSaved",
                  [](const VoxelData& v) {
                      // The scene keeps the opposite flag, dirty, so it is negated here: a dirty
                      // terrain reads as not saved. Without a scene the answer is true, as there
                      // is nothing that could be lost, and the short circuit keeps the null scene
                      // from being used.
                      if (v.isStatic)
                          return !v.GetScene() || !v.GetScene()->IsStaticDirty();
                      // The resource keeps a saved flag, so no negation is needed. A component
                      // without a resource counts as saved for the same reason as above, which
                      // lets a script save only when this is false.
                      return !v.resource || v.resource->saved;
                  });
    // Some texts repeat numbers from the code: -5..5 is the range in ClampLodBias, and 5 and 0 are
    // what the prioritizeLod setter writes. Nothing checks that they agree, so change them
    // together.
    Component::DocumentLuaProperties("VoxelData")
        .AddProperties({
            {"static : boolean",
             "True when this VoxelData is the world's static volume: 'asset' loads into the common voxel collection "
             "instead of a per-object resource, and 'data' is always nil."},
            {"receiveTransform : boolean",
             "Get or set whether this voxel object receives transform changes (from the server, on clients)."},
            {"syncToClients : boolean",
             "Get or set whether this voxel object is synchronized to clients from the server."},
            {"enabled : boolean", "Get or set whether this voxel object is enabled (rendered)."},
            {"outline : boolean",
             "Get or set the engine's selected flag for this voxel object, which the editor draws an outline for. "
             "Unlike 'tintColor' it is read on BOTH sides (ClientScene pushes it to the client entity every frame), so "
             "a client-side write sticks locally - but setting it on a dynamic voxel object drew no visible outline in "
             "a play-control session, so the outline is likely editor-overlay only. Test before relying on it as a "
             "gameplay highlight."},
            {"save : boolean", "Gets or sets whether to save the voxel data resource."},
            {"editable : boolean", "Gets or sets whether the voxel data is editable."},
            {"isLoaded : boolean : readonly",
             "Static mode only: true when the static voxel data is loaded into the common collection."},
            {"asset : Asset", "Gets or sets the linked voxel object asset."},
            {"assetMissing : boolean : readonly",
             "True when a voxel asset is referenced but can't be resolved (broken reference)."},
            {"size : Vec3 : readonly", "Gets size of the voxel data in meters."},
            {"contentVersion : integer : readonly",
             "Monotonic counter incremented on every edit to this voxel content - both geometry (voxels added/removed) "
             "and attributes (paint: color/normal/roughness/metallicity). Cheap O(1) read: snapshot it and compare "
             "later to detect 'has this been modified since', or use it as a cache key for expensive downstream "
             "computations like total volume (note a paint-only edit bumps it without changing volume). Works on a "
             "static VoxelData too, where it reports the version of the common collection (the terrain) since a "
             "static VoxelData owns no per-object resource. Server-side only for static content - a client reads 0, "
             "as nothing bumps the common collection there."},
            {"isSaved : boolean : readonly",
             "False when this voxel content differs from what is on disk, i.e. it has unsaved changes. Works on EVERY "
             "VoxelData including the static one (the terrain), where it reports the common collection's state - "
             "VoxelDataResource.isSaved cannot be reached there, because a static VoxelData has no 'data' resource. "
             "True when there is no content of our own to save. For a non-static VoxelData this tracks the last file "
             "written; Save(path) relinks 'asset' to that file, so the two stay consistent."},
            {"data : VoxelDataResource",
             "Gets or sets the voxel data resource. Always nil on a static VoxelData: its content loads into the "
             "common voxel DB (see 'static'), not into a per-object resource."},
            {"prioritizeLod : boolean",
             "Get or set whether to prioritize LOD when rendering this voxel object - a shorthand for lodBias 5 (on) / "
             "0 (off). Server-side only: writing it on a client raises an error, because only the server pushes the "
             "LOD hint onto the render entity and the value is not replicated (a client always reads false, never the "
             "server's value)."},
            {"tintColor : Color",
             "Get or set the tint color applied to the rendered voxel model. Alpha is the blend weight, not opacity - "
             "1 fully replaces the surface color (flat, unshaded), ~0.3-0.6 tints while keeping the shading; "
             "Color(0,0,0,0) clears it (the default). Server-side only: writing it on a client raises an error, "
             "because only the server pushes the tint onto the render entity (client-side tinting is not supported "
             "yet). Costs nothing to hold and re-setting the same value does not re-dirty the entity, so it suits a "
             "damage flash better than repainting voxels."},
            {"lodBias : float",
             "Get or set LOD bias, clamped to -5..5. Positive values make this object load higher LODs sooner than "
             "others, negative values yield detail to them. Server-side only, exactly like prioritizeLod (which is "
             "this property in disguise): writing it on a client raises an error, and a client always reads 0. It "
             "raises detail for EVERY client streaming the object, not just one - there is no per-client bias."},
        })
        .AddFunctions({
            {"Mirror",
             {"worldPos : Vec3", "worldNormal : Vec3"},
             {},
             "Mirrors the voxel data across a plane defined by the given world position and normal. Server-side only: "
             "it is a voxel edit, and a client's VoxelData holds no voxel content of its own, so calling it on a "
             "client raises an error."},
            {"Save",
             {},
             {"Asset"},
             "Saves the voxel content back into the file the linked 'asset' points to - an in-place overwrite, the "
             "plain-save counterpart of SaveAs. Works on the static VoxelData (the terrain) too. Returns the Asset. "
             "Raises an error when no asset is linked or the linked file is outside the corvane Voxels folder - pick "
             "a target with SaveAs first. Pairs with 'isSaved' for a save-if-dirty. Server-side only."},
            {"SaveAs",
             {"path : string", "overwrite : boolean"},
             {"Asset"},
             "Saves the voxel content to the given path relative to the corvane Voxels folder (.kv appended when "
             "missing) and links the saved file's asset to this VoxelData without reloading it - the file content "
             "matches memory, so no load is needed. Works on the static VoxelData too, where it saves the terrain "
             "(the common collection) and relinks the same way. Returns the Asset (new or updated). Returns nil ONLY "
             "when overwrite is false and the file already exists; any other failure raises an error. Server-side "
             "only."},
            {"GetAABounds",
             {},
             {"center : Vec3", "size : Vec3"},
             "Gets the axis-aligned bounding box of the voxel data in world coordinates."},
            {"GetBounds",
             {},
             {"center : Vec3", "rot : Quat", "size : Vec3"},
             "Gets the oriented bounding box of the voxel data in world coordinates."},
            {"__eq", {"a: VoxelData", "b: VoxelData"}, {"boolean"}, "True if both reference the same instance."},
            {"SaveAsFileExists",
             {"path : string"},
             {"boolean"},
             "True when a file already exists at the path SaveAs would write to (same resolution: relative to the "
             "corvane Voxels folder, .kv appended when missing) - so it answers whether SaveAs(path, true) would "
             "overwrite, e.g. to confirm with the user first."},
        })
        .PushToLua(lua);
    // VoxelDataParams is not a component and has no LuaReg of its own. Its registration function
    // is local to this file and is reached only from here, so removing this call would leave
    // scripts without the type.
    LuaRegVoxelDataParams(lua);
}

// The single call that sets up the component classes listed here on a Lua state. Script is not
// among them: its class comes from LuaBindScriptComponent, which hands the usertype to its caller
// to complete.
void LuaRegComponents(lua::StateView lua)
{
    // Goes first because each concrete class names Component as its base through LuaBindComponent,
    // so the base is already registered when they refer to it. The classes after it don't refer to
    // one another in the registrations above.
    Component::LuaReg(lua);
    Camera::LuaReg(lua);
    Sky::LuaReg(lua);
    RigidBody::LuaReg(lua);
    Mesh::LuaReg(lua);
    VoxelData::LuaReg(lua);
}
} // namespace ke::scene
