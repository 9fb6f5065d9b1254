#pragma once

// The `UI` Lua class and its constants (UI::LuaReg in UILua.cpp).
//
// UINoValue is the no-value marker: UI.NoValue is its one instance in a
// state (the class has no constructor), which value widgets accept in their
// value setter to show their "no value / mixed values" look. The script
// function UI.IsNoValue gives the marker itself for the marker, false for
// anything else.
//
// The members of the client class are bound in groups: the window and
// widget-tree members (UILuaWindows.cpp) and the settings members
// (UILua.cpp); UILuaDoc.cpp holds the class's documentation record, which
// is published as it stands, also where a member's calls differ from its
// annotation.
//
// Main thread only.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/Bind/LuaBind.h"

#include <cstdint>

namespace ke
{
class LuaDocClass;
}

namespace ke::ui
{
class UI;

inline constexpr uint16_t kUINoValueTypeId = CoreTypeId::UINoValue;

struct UINoValue
{
};

// Whether the value is the marker (false for an empty reference and nil).
bool IsNoValue(const ke::lua::Reference& value);

// Binds the window and widget-tree members on the client's class.
void BindUIWindowMembers(ke::lua::Usertype<UI>& type);
// The record of the class "UI" (25 properties, 67 functions) is built in
// three steps: the key-state, redraw and NoValue properties, then the
// constant tables' lines (LuaRegEnumTables), then the functions.
void AddUILuaDocKeyProperties(ke::LuaDocClass& doc);
void AddUILuaDocFunctions(ke::LuaDocClass& doc);
} // namespace ke::ui
