#pragma once

// The groups of `KE` members that live in files of their own: each binds
// its members on the class and gives its documentation entries, which
// KE::LuaReg adds after the first group's.

#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"

#include <vector>

namespace ke::studio
{
class KE;

// Display, safe area, full screen, video modes and sync mode
// (KELuaDisplay.cpp).
void LuaRegKEDisplay(lua::Usertype<KE>& type);
std::vector<LuaDocFunction> KEDisplayDocs();
// The memory report and the live GPU textures (KELuaMemory.cpp).
void LuaRegKEMemory(lua::Usertype<KE>& type);
std::vector<LuaDocFunction> KEMemoryDocs();
// Assets, sources, textures of images, thumbnails and the change counter
// (KELuaAssets.cpp); `onServer` is the side of the state.
void LuaRegKEAssets(lua::Usertype<KE>& type, bool onServer);
std::vector<LuaDocFunction> KEAssetDocs();
} // namespace ke::studio
