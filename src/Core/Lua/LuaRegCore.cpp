/*
 * Registers the core classes, tables and enums in one Lua state, in a fixed sequence. The entry
 * that takes a LuaState checks that it is open and passes a view of it to the entry that does the
 * work. That one runs the registration function of each type, then adds hidden classes for values
 * that scripts may hold but not create, the description of the Time table, and finally the enums.
 * The client flag affects only the input registration.
 */
#include "Core/Lua/LuaRegCore.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Image/Image.h"
#include "Core/KEAny/Guid.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Range.h"
#include "Core/Math/Rect.h"
#include "Core/Math/Vector.h"
#include "Core/Math/Color.h"
#include "Core/Math/CommandLine.h"
#include "Core/Math/Random.h"
#include "Core/Math/ServerRef.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaConversions.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/UI/Input.h"

#include <stdexcept>

namespace ke
{
namespace
{
// A marker value goes to Lua as a userdata of its class, which carries only
// the marker's type; reading one back follows the marker's own rules.
// Scripts only receive such values, so the classes have no global.
void BindMarkerClasses(lua::StateView lua)
{
    LuaRegisterHiddenTypedClass<LuaNil>(lua, "LuaNil");
    LuaRegisterHiddenTypedClass<LuaTable>(lua, "LuaTable");
    LuaRegisterHiddenTypedClass<LuaTableRef>(lua, "LuaTableRef");
}

// The value types that scripts have no class for (a configuration value, a
// script variable or a peer's argument may still hold one) go to Lua as a
// userdata that carries only their type, under their registry name, and
// come back as a copy.
void BindMemberlessValueClasses(lua::StateView lua)
{
    // Each instantiation of a template is a separate C++ type, so registering the double vector
    // does nothing for the unsigned or bool one. A further element type needs a line of its own
    // with its own name.
    LuaRegisterHiddenTypedClass<TVector2<double>>(lua, "Vec2d");
    LuaRegisterHiddenTypedClass<TVector2<unsigned int>>(lua, "Vec2ui");
    LuaRegisterHiddenTypedClass<TVector2<bool>>(lua, "Vec2b");
    LuaRegisterHiddenTypedClass<TVector3<double>>(lua, "Vec3d");
    LuaRegisterHiddenTypedClass<TVector3<unsigned int>>(lua, "Vec3ui");
    LuaRegisterHiddenTypedClass<TVector3<bool>>(lua, "Vec3b");
    LuaRegisterHiddenTypedClass<TVector4<double>>(lua, "Vec4d");
    LuaRegisterHiddenTypedClass<TVector4<unsigned int>>(lua, "Vec4ui");
    LuaRegisterHiddenTypedClass<TVector4<bool>>(lua, "Vec4b");
    LuaRegisterHiddenTypedClass<TMatrix3<double>>(lua, "Mat3d");
    LuaRegisterHiddenTypedClass<TMatrix3x4<float>>(lua, "Mat3x4f");
    LuaRegisterHiddenTypedClass<TMatrix3x4<double>>(lua, "Mat3x4d");
    LuaRegisterHiddenTypedClass<TMatrix4<double>>(lua, "Mat4d");
    LuaRegisterHiddenTypedClass<Colori>(lua, "Colori");
    LuaRegisterHiddenTypedClass<ColorHSL>(lua, "ColorHSL");
    LuaRegisterHiddenTypedClass<Guid>(lua, "Guid");
}

// Only describes Time; no table is created and no value is set here. The text therefore has to be
// kept in step by hand with whatever fills the table.
void DocumentTimeTable(lua::StateView lua)
{
    LuaDocClass doc("Time");
    // Short names such as dt, rdt, udt and fdt have their own entries beside the long ones, so a
    // changed description may concern two lines.
    doc.AddProperties({
        {"time : number : readonly", "Total time since scene start (increased by deltaTime each frame)."},
        {"deltaTime : number : readonly", "Delta time - clamped and scaled by time scale."},
        {"dt : number : readonly", "Alias for deltaTime."},
        {"realDeltaTime : number : readonly", "Real delta time since last update (not scaled nor clamped)."},
        {"rdt : number : readonly", "Alias for realDeltaTime."},
        {"appTime : number : readonly", "Total real time since app start (not scaled nor clamped)."},
        {"appFrame : number : readonly", "App-lifetime frame number (only increases)."},
        {"timeScale : number", "Time scale factor."},
        {"unscaledDeltaTime : number : readonly", "Unscaled delta time - clamped but not scaled."},
        {"udt : number : readonly", "Alias for unscaledDeltaTime."},
        {"frame : number : readonly", "Frame number since scene start."},
        {"fixedDeltaTime : number : readonly", "Fixed step delta time."},
        {"fdt : number : readonly", "Alias for fixedDeltaTime."},
        {"fixedFPS : number : readonly", "Fixed frequency (1 / mFixedDeltaTime)."},
        {"fixedTime : number : readonly", "Total fixed time since scene start."},
        {"fixedFrame : number : readonly", "Fixed frame number since scene start."},
        {"fps: number : readonly", "Frames per second."},
    });
    doc.PushToLua(lua);
}
} // namespace

// For callers that own a LuaState. It throws before anything is registered if the state is not
// open, so a failed call leaves no half-filled state behind.
void LuaReg_Core(LuaState& lua, bool client)
{
    if (!lua.state)
        throw std::runtime_error("LuaReg_Core: the Lua state is not open");
    // The StateView argument selects the other overload, so this is not a recursive call.
    LuaReg_Core(lua::StateView(lua.state->Lua()), client);
}

// Takes a view of a state that must already be open; unlike the LuaState overload, it makes no
// check of its own.
void LuaReg_Core(lua::StateView lua, bool client)
{
    LuaReg_Vec2(lua);
    LuaReg_Vec3(lua);
    LuaReg_Vec4(lua);
    LuaReg_Mat3f(lua);
    LuaReg_Mat4f(lua);
    LuaReg_Quatf(lua);
    LuaReg_Random(lua);
    LuaReg_Rect(lua);
    LuaReg_Range(lua);
    Colorf::LuaReg(lua);
    CommandLine::LuaReg(lua);
    // The one registration that is told whether this is a client; the others run the same way on
    // both sides.
    Input::LuaReg(lua, client);
    Image::LuaReg(lua);
    Asset::LuaReg(lua);
    AssetLink::LuaReg(lua);
    ServerObject::LuaReg(lua);
    ServerComponent::LuaReg(lua);
    AnyVar::LuaReg(lua);
    BindMarkerClasses(lua);
    BindMemberlessValueClasses(lua);
    DocumentTimeTable(lua);
    LuaReg_CoreEnums(lua);
}

// Binds by type id, not by C++ type, so one loop serves all the enums. It is also callable without
// the rest of LuaReg_Core, which runs it as its last step.
void LuaReg_CoreEnums(lua::StateView lua)
{
    // An enum has to be listed here by its id to be bound by this loop.
    for (KEType id : {CoreTypeId::PixelFormat, CoreTypeId::Space, CoreTypeId::System, CoreTypeId::DisplayMode,
                      CoreTypeId::CpuArch, CoreTypeId::Device, CoreTypeId::VRControllerButton, CoreTypeId::Side,
                      CoreTypeId::GamepadButton, CoreTypeId::GamepadAxis})
        LuaBindEnum(lua, id);
}
} // namespace ke
