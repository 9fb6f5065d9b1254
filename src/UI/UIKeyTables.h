#pragma once

// The keyboard state of window scripts, by key name: UI.Key (keys held
// now), UI.KeyDown (pressed in this frame, repeats included) and UI.KeyUp
// (released in this frame) are empty values of UIKey, UIKeyDown and
// UIKeyUp whose field reads answer from ke::Input's routed key sets and
// whose field writes raise "<class>: can't set value".
//
// A name is looked up as follows: "Ctrl", "Shift" and "Alt" (exact case)
// stand for either the left or the right key; any other name goes through
// SDL's key-name lookup, and a name SDL does not know raises
// "<class>: Unknown key name: <name>" (a name holding a zero byte is none
// of SDL's; the error shows that byte as \0). Nothing is cached.
//
// UISize is the pair of sizing types (x, y) that scripts read and write.
//
// Main thread only.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/Bind/LuaFwd.h"
#include "UI/UIFrame.h"

#include <cstdint>
#include <set>
#include <string>

namespace ke::ui
{
inline constexpr uint16_t kUIKeyDownTypeId = CoreTypeId::UIKeyDown;
inline constexpr uint16_t kUIKeyUpTypeId = CoreTypeId::UIKeyUp;
inline constexpr uint16_t kUIKeyTypeId = CoreTypeId::UIKey;
inline constexpr uint16_t kUISizeTypeId = CoreTypeId::UISize;

// Whether the key set holds the named key (the rules above); `owner` names
// the class in the unknown-name error.
bool IsKeyInSet(const std::set<uint32_t>& keys, const std::string& name, const char* owner);

struct UIKey
{
    static void RegLua(ke::lua::StateView state);
};

struct UIKeyDown
{
    static void RegLua(ke::lua::StateView state);
};

struct UIKeyUp
{
    static void RegLua(ke::lua::StateView state);
};

struct UISize
{
    UISizeType x = UISizeType::Units;
    UISizeType y = UISizeType::Units;

    static void RegLua(ke::lua::StateView state);
};
} // namespace ke::ui
