#pragma once

// The Lua classes "Effect", "BlendParameters" and "DepthStencilParameters":
// classes of their type names without members, which values of the three
// types (shared objects) take in Lua, so that a KEAny of them reaches a
// script and comes back as the same object. A Lua state gets them once, from
// the program's per-state registration; a second registration in one state
// throws the binding layer's "class already registered" text.

#include "Core/Script/Bind/LuaFwd.h"

namespace ke::renderer
{
void LuaRegisterEffectClasses(lua::StateView lua);
} // namespace ke::renderer
