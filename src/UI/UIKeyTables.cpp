/*
 * Gives Lua scripts key states they can index by key name, and a size type whose two axes take a
 * number or a name. The three key classes share one registration template and differ in the Input
 * set they read. An index goes through IsKeyInSet, which turns the name into an SDL key code and
 * looks it up in that set. Bad names, bad values and writes to a key class raise errors instead of
 * being ignored.
 */
#include "UI/UIKeyTables.h"

#include "Core/Script/LuaUsertype.h"
#include "Core/System/PeerText.h"
#include "Core/UI/Input.h"
#include "UI/UIEnums.h"

#include <SDL.h>

#include <stdexcept>

namespace ke::ui
{
namespace
{
// An integer of the enumeration or one of its names; anything else raises
// "UISize::Set<property> - invalid type: " and the value ("(not a name)"
// for a value that is neither number nor string).
UISizeType SizeTypeFromLua(const lua::Reference& value, const char* property)
{
    const std::string error = std::string("UISize::Set") + property + " - invalid type: ";
    if (value.Type() == LUA_TNUMBER && value.Is<lua_Integer>())
    {
        const lua_Integer number = value.As<lua_Integer>();
        // The range is checked before the cast to eight bits; without that, 256 would wrap to 0
        // and be looked up as 0.
        if (number >= 0 && number <= 255 && kSizeTypeNames.NameOf(static_cast<uint8_t>(number)))
            return static_cast<UISizeType>(number);
        throw std::runtime_error(error + std::to_string(number));
    }
    if (value.Type() != LUA_TSTRING)
        throw std::runtime_error(error + "(not a name)");
    const std::string name = value.As<std::string>();
    // The match is exact, including upper and lower case.
    for (const auto& [number, known] : kSizeTypeNames.byValue)
        if (known == name)
            return static_cast<UISizeType>(number);
    throw std::runtime_error(error + name);
}

bool HoldsEither(const std::set<uint32_t>& keys, SDL_Keycode left, SDL_Keycode right)
{
    return keys.contains(static_cast<uint32_t>(left)) || keys.contains(static_cast<uint32_t>(right));
}

// The class T reads its keys from the set `Keys` gives; `name` is its Lua
// class name.
template <typename T, const std::set<uint32_t>& (Input::*Keys)() const>
void RegKeyClass(lua::StateView state, const char* name)
{
    auto type = LuaRegisterTypedClass<T>(state, name);
    // The set is fetched on each read, so scripts see the current keys. The lambda keeps only the
    // pointer `name`, which has to outlive the class; the callers pass string literals.
    type.Function("__index", [name](const T&, const std::string& key) {
        return IsKeyInSet((Input::Instance().*Keys)(), key, name);
    });
    type.Function("__newindex", [name](const T&, const lua::Reference&, const lua::Reference&) {
        throw std::runtime_error(std::string(name) + ": can't set value");
    });
}
} // namespace

// "Ctrl", "Shift" and "Alt" are handled first and match either side's key; other names go to SDL.
bool IsKeyInSet(const std::set<uint32_t>& keys, const std::string& name, const char* owner)
{
    if (name == "Ctrl")
        return HoldsEither(keys, SDLK_LCTRL, SDLK_RCTRL);
    if (name == "Shift")
        return HoldsEither(keys, SDLK_LSHIFT, SDLK_RSHIFT);
    if (name == "Alt")
        return HoldsEither(keys, SDLK_LALT, SDLK_RALT);
    // SDL would read the name only up to a zero byte inside it.
    const bool whole = name.find('\0') == std::string::npos;
    // Without the check, "A", a zero byte and "B" would be read as the key "A".
    const SDL_Keycode code = whole ? SDL_GetKeyFromName(name.c_str()) : SDLK_UNKNOWN;
    // A misspelt name raises an error, so it can't pass for a key that is not in the set.
    if (code == SDLK_UNKNOWN)
        throw std::runtime_error(std::string(owner) + ": Unknown key name: " + EscapePeerText(name));
    return keys.contains(static_cast<uint32_t>(code));
}

void UIKey::RegLua(lua::StateView state)
{
    RegKeyClass<UIKey, &Input::RoutedKeysHeld>(state, "UIKey");
}

void UIKeyDown::RegLua(lua::StateView state)
{
    RegKeyClass<UIKeyDown, &Input::RoutedKeysPressed>(state, "UIKeyDown");
}

void UIKeyUp::RegLua(lua::StateView state)
{
    RegKeyClass<UIKeyUp, &Input::RoutedKeysReleased>(state, "UIKeyUp");
}

// Reading gives the number even after a name was assigned. A rejected value throws before the
// assignment, so the axis keeps its old type.
void UISize::RegLua(lua::StateView state)
{
    auto type = LuaRegisterTypedClass<UISize>(state, "UISize");
    type.Property(
        "x", [](const UISize& size) { return static_cast<lua_Integer>(size.x); },
        [](UISize& size, const lua::Reference& value) { size.x = SizeTypeFromLua(value, "x"); });
    type.Property(
        "y", [](const UISize& size) { return static_cast<lua_Integer>(size.y); },
        [](UISize& size, const lua::Reference& value) { size.y = SizeTypeFromLua(value, "y"); });
}
} // namespace ke::ui
