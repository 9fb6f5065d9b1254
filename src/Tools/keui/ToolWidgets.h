#pragma once

// The Lua classes of the UI's widgets in keui's script states: Button
// (301), Panel (303), Header (304), Checkbox (305), Inputbox (306), Label
// (307), Vectorbox (308), Slider (309), Selectbox (310), Colorbox (311),
// ButtonPanel (312), Separator (334) and Graph (335).

#include "Core/Script/Bind/LuaFwd.h"

namespace ke::keui
{
void LuaRegToolWidgets(lua::StateView state);
} // namespace ke::keui
