#pragma once

// Forward declarations of the Lua binding types (Core/Script/Bind/LuaBind.h), for
// headers that only name them in declarations. A file that calls into the
// binding layer, reads or pushes values, or binds classes includes
// LuaBind.h itself.

struct lua_State;

namespace ke::lua
{
class Reference;
// The everyday name of a reference to any Lua value.
using Object = Reference;
class Table;
class Function;
class StateView;
class State;
class StackGuard;
template <typename T>
class Usertype;
} // namespace ke::lua
