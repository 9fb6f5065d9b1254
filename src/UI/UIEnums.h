#pragma once

// The name tables of the UI's enumerations: for each, the value-to-name map
// (ordered by value) and, where a setter takes names, the name-to-value map
// (ordered by the names' bytes). Names are case-sensitive; a value without
// a name has no entry. Besides them two name lists in fixed order: the
// widget types and the widget property names.
//
// Widget setters translate a script's name with RequireValue, which raises
// the setter's own error text; getters and debug descriptions use NameOf.
// LuaRegEnumTables publishes the tables into the global table "UI".
//
// All tables are constants built before the program's entry; any thread may
// read them.

#include "Core/Script/Bind/LuaFwd.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace ke
{
class LuaDocClass;
}

namespace ke::ui
{
template <typename V>
struct EnumNames
{
    EnumNames(std::initializer_list<std::pair<V, const char*>> entries, bool withNameMap)
    {
        for (const auto& [value, name] : entries)
        {
            byValue.emplace(value, name);
            if (withNameMap)
                byName.emplace(name, value);
        }
    }

    // Empty when the name (exact match) is not in the name-to-value map.
    std::optional<V> ValueOf(std::string_view name) const
    {
        const auto found = byName.find(name);
        return found == byName.end() ? std::nullopt : std::optional<V>(found->second);
    }
    // Null when the value has no name.
    const std::string* NameOf(V value) const
    {
        const auto found = byValue.find(value);
        return found == byValue.end() ? nullptr : &found->second;
    }

    std::map<V, std::string> byValue;
    std::map<std::string, V, std::less<>> byName;
};

extern const EnumNames<uint8_t> kButtonTypeNames;       // "ButtonType"
extern const EnumNames<uint8_t> kCheckboxTypeNames;     // not published
extern const EnumNames<uint8_t> kInputTypeNames;        // "InputType"
extern const EnumNames<uint8_t> kLabelTypeNames;        // "LabelType"
extern const EnumNames<uint8_t> kSliderTypeNames;       // "SliderType"
extern const EnumNames<uint8_t> kTextureScaleModeNames; // "TextureScaleModeList"
extern const EnumNames<uint8_t> kAlignItemsNames;       // not published
extern const EnumNames<uint8_t> kJustifyContentNames;   // not published
extern const EnumNames<uint8_t> kPosTypeNames;          // "PosType"
extern const EnumNames<uint8_t> kPropertyModeNames;     // "PropertyMode"
extern const EnumNames<uint8_t> kRelativeToNames;       // "RelativeTo"
extern const EnumNames<uint8_t> kSizeTypeNames;         // "SizeType"
extern const EnumNames<uint8_t> kTextAlignNames;        // "TextAlign"
extern const EnumNames<uint16_t> kWidgetEventNames;     // "WidgetEvent"

extern const std::array<const char*, 12> kWidgetTypeNames;
extern const std::array<const char*, 84> kWidgetPropertyNames;

// The value of the name; otherwise throws std::runtime_error with the
// setter's error text, followed by the name when appendName (the binding
// layer raises it as the script's error).
template <typename V>
V RequireValue(const EnumNames<V>& names, std::string_view name, std::string_view errorText, bool appendName = true)
{
    if (const std::optional<V> value = names.ValueOf(name))
        return *value;
    std::string text(errorText);
    if (appendName)
        text.append(name);
    throw std::runtime_error(text);
}

// A button type from a script: a number is taken as the value itself (the
// low byte of its integer value; a float truncated toward zero and
// saturated, NaN as 0), a string by name ("<who>::SetButtonType - invalid type: <name>" when
// unknown; `who` is "Button" or "ButtonPanel").
uint8_t ButtonTypeFromLua(const lua::Object& value, std::string_view who);

// Creates the constant tables inside the global table "UI" (made when
// absent) and adds their documentation lines to `uiDoc`, the record of "UI",
// unless it is null.
void LuaRegEnumTables(lua::StateView lua, LuaDocClass* uiDoc);
} // namespace ke::ui
