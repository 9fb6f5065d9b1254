#pragma once

// The members of the client's Lua class "UI" that serve the UI tools: the
// window script files (OpenLuaFileAtWidgetFunction, OpenWindowLuaFile,
// AutoCreateLuaFileForWindow, OpenLuaFile), the colour picker's answer
// (OnColorPick) and the inspection (DebugFrameInfo, DebugWidgetInfo,
// GetDebugFrame, SetDebugFrame). The class's registration calls
// BindUIEditorMembers once, in that order of the class's members.
//
// The inspection members describe the parent while either Shift key is
// held in the routed key state, and return their key and value texts as
// one Lua array. Widget and window arguments that are no widget count as
// missing.
//
// Main thread only.

#include "Core/Script/Bind/LuaFwd.h"

namespace ke::ui
{
class UI;

void BindUIEditorMembers(ke::lua::Usertype<UI>& type);
} // namespace ke::ui
