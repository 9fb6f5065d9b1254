#pragma once

// The core Lua registration of every Lua state: the math value classes, the
// "Random" library, rectangles, ranges, Color, CommandLine, the input API
// (the class Input in client states only), Image, Asset and AssetLink, the
// server references, AnyVar, the memberless classes (with no global) of the
// Lua markers LuaNil, LuaTable and LuaTableRef, the documentation of the
// "Time" table (which the Lua state itself keeps current) and the core enum
// tables.
//
// Runs once per state, between LuaDocClass::LuaDocBegin and LuaDocEnd,
// before any script runs; the types must be registered (RegisterCoreTypes).
// A second run on the same state throws "LuaBindClass: class already
// registered: Vec2" at its first class, which the caller can catch.

namespace ke
{
class LuaState;

namespace lua
{
class StateView;
}

// `client` tells whether the state belongs to a client.
void LuaReg_Core(LuaState& lua, bool client);
void LuaReg_Core(lua::StateView lua, bool client);

// The global tables PixelFormat, Space, System, DisplayMode, CpuArch,
// Device, VRControllerButton, Side, GamepadButton and GamepadAxis, one
// integer field per value name. CoreMessageLevel stays native-only.
void LuaReg_CoreEnums(lua::StateView lua);
} // namespace ke
