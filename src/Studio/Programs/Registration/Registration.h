#pragma once

// The program's registrations, the one place that sees every subsystem.
//
// RegisterCoreTypes fills the KEType registry before any scene, asset or
// Lua state exists: the name maps, the core value types, the program's
// object, component, script-variable, UI, renderer and session types in a
// fixed order, and last RegisterEnums, the value names of the program's 51
// enumeration types. Runs once per process: a second call throws the
// registry's "KETypeRegType: KEType already registered: <name>" at its first
// id.
//
// LuaReg_Studio fills one opened Lua state (a client's or the server's)
// with every class, table and enum table scripts use, in a fixed order,
// and checks the documentation the bindings collected. It sets no instance
// globals; the state's owner publishes its objects afterwards. A second
// call on the same state throws "LuaBindClass: class already registered:
// <name>"; incomplete documentation throws "Property has no type",
// "Function parameter has no type" or "Function return value has no type".
//
// A subsystem this build lacks keeps its place in both orders as an empty
// step: its types stay unregistered, its globals nil, and one log line
// names it.

namespace ke::lua
{
class StateView;
}

namespace ke::studio
{
void RegisterCoreTypes();
void RegisterEnums();
void LuaReg_Studio(ke::lua::StateView lua, bool client, bool server);
} // namespace ke::studio
