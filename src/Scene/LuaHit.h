#pragma once

// The Lua class "Hit": a copy of a query's hit in each userdata, with no
// constructor. "normal", "color" and "material" raise an error when the hit
// holds none; "obj" resolves the link's Guid in the state's scene and takes
// an Object or nil.

#include "Core/Script/Bind/LuaBind.h"

namespace ke::scene
{
void LuaReg_Hit(ke::lua::StateView lua);
} // namespace ke::scene
