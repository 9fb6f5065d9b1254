#pragma once

// Groups of the `Client` Lua class's members that need nothing of the client
// object itself.
//
// Statistics and diagnostics: the main dispatcher's task times, the
// renderer's counters of the last frame and where its uploads went, the
// render statistics switch, the shader failures, the error log, the
// process's memory, and the render-channel debug view's switch and
// opacities. Every member builds a fresh value; without a renderer the
// counters read as zeros and the switch as off.
//
// Drawing and screen effects: the debug-drawing, outline, highlight,
// screen-colour and fade functions of the script draw objects, as methods,
// the voxel scene's intersection tint, box and sphere (nothing without
// a client scene or a voxel scene), and the player's LOD priority bubble of
// the voxel renderer (capsules given in metres).
//
// Main dispatcher thread only.

#include "Core/Script/Bind/LuaBind.h"

namespace ke::studio
{
class Client;

void LuaRegisterClientStats(lua::Usertype<Client>& type);
void LuaRegisterClientDrawing(lua::Usertype<Client>& type);
} // namespace ke::studio
