#pragma once

// The UI's style record: spacing, corner rounding, scroll bar, menu and
// list metrics and colours, in UI units (pixels at UI scale 1). Fields keep
// the order of the style keys ("Scale", "Margin", ... "ColorError").
//
// ScaleFrom makes the scaled record that the layout reads: Scale = the UI
// scale, and Margin, MarginSeparator, Padding, PaddingWindow,
// PaddingInputbox and PaddingVectorbox the base record's values times the
// scale, each component rounded half away from zero; nothing else changes.
//
// Each record carries a Config, a map of named values of any registered
// type through which scripts change the style by name; it is the record's
// override layer and is never stored. SaveToConfig / CopyToConfig write every
// style field into a map under their keys (a float key as float, a Vec2 key as
// Vec2f, a colour key as Colori) and set its changed flag; LoadFromConfig
// takes back every key the map holds with the key's type and leaves the
// other fields as they are.
//
// In Lua a float key is a number, a Vec2 key a Vec2 and a colour key a
// Color whose components are the bytes / 255. SetValueFromLua stores into
// the target's map only (the fields follow when the map is applied); a
// colour's components are clamped to 0..1, then times 255 truncated. A
// value of the wrong kind throws the binding's type-mismatch error.
//
// GetConfig gives the UI manager's base style record; while no manager is
// published (tools, tests) it is one process-wide record with the
// defaults, built on first use and never changed. Main thread only.

#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector.h"
#include "Core/Script/Bind/LuaFwd.h"

#include <cstdint>
#include <map>
#include <string>

namespace ke::ui
{
inline constexpr uint16_t kConfigTypeId = CoreTypeId::Config;

struct Config
{
    // The object, and for every named value one map element, the name's
    // length and the value's own memory.
    uint64_t MemorySize() const;

    // Binds the Lua class "UIConfig": Get(name [, default]) gives the
    // stored value as a plain Lua value (the default, else nil, when the
    // name holds none), GetAll() a new table of every value as an AnyVar,
    // Set(name, value) stores the value as its own type and sets changed;
    // a value that has no registered type raises "Invalid value type".
    static void LuaReg(ke::lua::StateView state);

    // Ordered by name, so every pass over the map has one order.
    std::map<std::string, KEAny> values;
    // Set by every write; the UI manager applies the map and clears it.
    bool changed = false;
};

struct StyleConfig
{
    void ScaleFrom(float uiScale, const StyleConfig& base);
    void SaveToConfig() { CopyToConfig(*this); }
    void CopyToConfig(StyleConfig& target) const;
    void LoadFromConfig();
    // Nil when no key has the name.
    ke::lua::Reference GetValue(const std::string& name, lua_State* L) const;
    void GetAllValues(const ke::lua::Table& table) const;
    // False, and nothing stored, when no key has the name or the value is
    // not finite.
    static bool SetValueFromLua(const std::string& name, const ke::lua::Reference& value, StyleConfig& target);

    float scale = 1;
    TVector2<float> margin{3, 3};
    TVector2<float> marginSeparator{0, 3};
    TVector2<float> padding{3, 3};
    TVector2<float> paddingWindow{8, 8};
    TVector2<float> paddingText{6, 0};
    TVector2<float> paddingInputbox{12, 12};
    TVector2<float> paddingVectorbox{0, 3};
    float rounding = 6;
    float roundingInputbox = 12;
    float roundingPanel = 10;
    float roundingWindow = 14;
    float roundingScrollbar = 6;
    float mouseWheelSpeed = 30;
    float scrollBarWidth = 16;
    float scrollBarWidthThin = 8;
    float scrollThumbMin = 24;
    float glyphFadeRate = 40;
    float tooltipMaxWidth = 400;
    float menuItemHeight = 40;
    float menuItemInset = 12;
    float menuItemGap = 8;
    float menuItemFont = 0.95F;
    float menuPad = 6;
    float menuWidth = 200;
    float listItemHeight = 48;
    float listItemInset = 16;
    float listItemGap = 10;
    float listItemFont = 1;
    Colori windowBg{32, 42, 51, 255};
    Colori panelBg{43, 54, 65, 255};
    Colori buttonBgGray{48, 60, 72, 255};
    Colori buttonBgNormal{54, 67, 79, 255};
    Colori buttonBgSuggest{36, 145, 246, 255};
    Colori buttonBgHover{44, 155, 246, 255};
    Colori buttonBgPress{55, 178, 255, 255};
    Colori checkboxBg{0, 0, 0, 0};
    Colori checkbox{60, 80, 100, 255};
    Colori checkboxHover{44, 155, 246, 255};
    Colori checkChecked{255, 255, 255, 255};
    Colori checkHighlight{128, 128, 128, 255};
    Colori inputBg{0, 0, 0, 0};
    Colori inputBgHover{43, 54, 65, 255};
    Colori inputBgFocus{54, 67, 79, 255};
    Colori inputBorder{71, 88, 103, 255};
    Colori inputBorderFocus{128, 128, 128, 255};
    Colori textLabel{136, 145, 154, 255};
    Colori textSelect{54, 116, 255, 255};
    Colori textCarret{54, 116, 255, 255};
    Colori colorError{240, 72, 49, 255};

    Config config;
};

const StyleConfig& GetConfig();
} // namespace ke::ui
