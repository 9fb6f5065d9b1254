/*
 * Defines the constant name tables of the UI enumerations, reads button types from script values,
 * and publishes most of the tables to Lua. Four small templates turn a C++ table into a fresh Lua
 * table: name to value, value to name, names in value order, or a plain array copied in order.
 * LuaRegEnumTables runs them against the global table "UI" and then records the documentation.
 * Scripts get copies, so what they write there never reaches the C++ tables.
 */
#include "UI/UIEnums.h"

#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "UI/Widget/Inputbox.h"

#include <cmath>

namespace ke::ui
{
// The final true also fills byName, which ValueOf and RequireValue search; a table built with
// false finds no name at all. Values here start at 1, so NameOf(0) returns null.
const EnumNames<uint8_t> kButtonTypeNames(
    {{1, "Gray"}, {2, "Normal"}, {3, "Suggest"}, {4, "Transparent"}, {5, "Silent"}, {6, "Toggle"}}, true);
const EnumNames<uint8_t> kCheckboxTypeNames({{0, "Normal"}, {1, "Switch"}}, true);
const EnumNames<uint8_t> kInputTypeNames({{1, "Text"}, {2, "Int"}, {3, "Float"}}, true);
// Built without byName, yet still publishable as a name-to-value table, because NameToValue walks
// byValue. A setter that is to accept these names through RequireValue needs the flag set to true
// first.
const EnumNames<uint8_t> kLabelTypeNames({{0, "Normal"}, {1, "Label"}}, false);
const EnumNames<uint8_t> kSliderTypeNames({{1, "Normal"}, {2, "Transparent"}}, true);
const EnumNames<uint8_t> kTextureScaleModeNames(
    {{0, "Stretch"}, {1, "Fit"}, {2, "FitWidth"}, {3, "FitHeight"}, {4, "FrameStretch"}}, true);
// These names are lower case, unlike those of kTextAlignNames, and the match is exact: "center"
// gives 2 here, while "Center" is not found.
const EnumNames<uint8_t> kAlignItemsNames({{0, "auto"}, {1, "start"}, {2, "center"}, {3, "end"}, {4, "stretch"}},
                                          true);
const EnumNames<uint8_t> kJustifyContentNames(
    {{0, "start"}, {1, "center"}, {2, "end"}, {3, "space-between"}, {4, "space-around"}}, true);
const EnumNames<uint8_t> kPosTypeNames({{0, "Inline"}, {1, "Fixed"}, {2, "Percent"}}, false);
const EnumNames<uint8_t> kPropertyModeNames({{0, "Default"}, {1, "Inherit"}, {2, "Override"}}, true);
const EnumNames<uint8_t> kRelativeToNames({{0, "Viewport"}, {1, "Window"}}, false);
const EnumNames<uint8_t> kSizeTypeNames({{0, "Units"}, {1, "Percent"}, {2, "ByContent"}, {3, "Ratio"}}, false);
const EnumNames<uint8_t> kTextAlignNames({{0, "Left"}, {1, "Center"}, {2, "Right"}, {3, "Stretch"}}, false);
// Published in both directions: WidgetEvent.OnPress is 7 and WidgetEventName[7] is "OnPress".
// Renumbering an entry changes what scripts see in both tables.
const EnumNames<uint16_t> kWidgetEventNames({{1, "OnHover"},
                                             {2, "OnHoverEnd"},
                                             {3, "OnFocus"},
                                             {4, "OnFocusEnd"},
                                             {5, "OnPressStart"},
                                             {6, "OnPressCancel"},
                                             {7, "OnPress"},
                                             {8, "OnMouseMove"},
                                             {9, "OnKeyDown"},
                                             {10, "OnKeyUp"},
                                             {11, "OnValueChange"},
                                             {12, "OnDragStart"},
                                             {13, "OnDragOver"},
                                             {14, "OnDragEnd"},
                                             {15, "OnDragLeave"},
                                             {16, "OnRightPress"},
                                             {17, "OnValueCommit"}},
                                            true);

// The length is also part of the declaration in the header, so adding a name means raising both.
// If the length exceeded the names given, the remaining elements would be null pointers, from
// which NameArray must not build a std::string.
const std::array<const char*, 12> kWidgetTypeNames = {"Window",   "Button",   "Panel",     "Header",
                                                      "Checkbox", "Inputbox", "Label",     "Vectorbox",
                                                      "Slider",   "Selectbox", "Colorbox", "ButtonPanel"};

// Scripts receive this order unchanged: "name" is entry 1 and "showNoValue" entry 84. Inserting a
// name in the middle shifts the index of those after it.
const std::array<const char*, 84> kWidgetPropertyNames = {
    "name",          "visible",       "enabled",          "size",           "sizingX",
    "sizingY",       "pos",           "posType",          "padding",        "paddingMode",
    "margin",        "marginMode",    "gap",              "endLine",        "siblingIndex",
    "alignItems",    "alignSelf",     "justifyContent",   "bgFrame",        "bgColor",
    "borderColor",   "borderWidth",   "rounding",         "roundingMode",   "cornerShape",
    "textColor",     "fontSize",      "textAlign",        "glyphFade",      "roundCorners",
    "outline",       "outlineColor",  "outlineWidth",     "outline2Color",  "outline2Width",
    "effectOutline", "shadow",        "shadowColor",      "shadowOffset",   "shadowSoftness",
    "weight",        "fill",          "fx",               "layers",         "pixelSnap",
    "ellipsis",      "text",          "multiLine",        "value",          "buttonType",
    "inputType",     "scalars",       "integer",          "sliderType",     "valueStr",
    "values",        "range",         "collapsed",        "trackColor",     "trackHeight",
    "trackRounding", "fillColor",     "thumbColor",       "thumbBorderColor", "thumbBorderWidth",
    "thumbSize",     "hoverColor",    "showValue",        "scrollX",        "scrollY",
    "header",        "luaFile",       "stayOnTop",        "stayOnBottom",   "resizable",
    "texture",       "textureColor",  "textureScaleMode", "icon",           "icon2",
    "closeWindow",   "intVar",        "undoSystem",       "showNoValue"};

// A number is not checked against kButtonTypeNames, only cut to its low byte: 2.9 gives 2, 257
// gives 1 and -1 gives 255. Only strings have to name a known type.
uint8_t ButtonTypeFromLua(const lua::Object& value, std::string_view who)
{
    // Built up front because both failing paths use it. RequireValue appends the unknown name, as
    // in "Button::SetButtonType - invalid type: Foo".
    const std::string errorText = std::string(who).append("::SetButtonType - invalid type: ");
    // A number's integer value, its low byte kept: a float is truncated and
    // saturated first, since NaN and the infinities have no integer value.
    if (value.Type() == LUA_TNUMBER)
        return static_cast<uint8_t>(value.Is<lua_Integer>() ? LuaObjectToInteger(value)
                                                            : SaturatingInt64(value.As<double>()));
    // The Lua type decides, so the string "2" is looked up as a name and fails, although the
    // number 2 is accepted.
    if (value.Type() == LUA_TSTRING)
        return RequireValue(kButtonTypeNames, value.As<std::string>(), errorText);
    // Reached by nil, booleans, tables and other types; the message then ends after the colon, as
    // there is no name to add.
    throw std::runtime_error(errorText);
}

namespace
{
// Reads byValue rather than byName, so it works for tables built with either flag. The size passed
// to CreateTable reserves hash slots, since the keys are strings.
template <typename V>
lua::Table NameToValue(lua::StateView lua, const EnumNames<V>& names)
{
    lua::Table table = lua.CreateTable(0, static_cast<int>(names.byValue.size()));
    for (const auto& [value, name] : names.byValue)
        table.RawSet(name, static_cast<int64_t>(value));
    return table;
}

// The keys are the enum values themselves. Both tables published this way start at 1; a table with
// a value 0 would get a key 0, which Lua's length operator and ipairs leave out.
template <typename V>
lua::Table ValueToName(lua::StateView lua, const EnumNames<V>& names)
{
    lua::Table table = lua.CreateTable(0, static_cast<int>(names.byValue.size()));
    for (const auto& [value, name] : names.byValue)
        table.RawSet(static_cast<int64_t>(value), name);
    return table;
}

// The index is the position in ascending value order, not the value: PosTypeList[1] is "Inline",
// whose value is 0, while ButtonTypeList[1] is "Gray", whose value is 1. To get from a list
// position to a value, go through the name.
template <typename V>
lua::Table NameList(lua::StateView lua, const EnumNames<V>& names)
{
    lua::Table table = lua.CreateTable(static_cast<int>(names.byValue.size()), 0);
    int64_t index = 1;
    for (const auto& entry : names.byValue)
        table.RawSet(index++, entry.second);
    return table;
}

template <size_t N>
lua::Table NameArray(lua::StateView lua, const std::array<const char*, N>& names)
{
    // Reserves array slots, as the keys run from 1 to N without gaps; i + 1 turns the C++ index
    // into Lua's 1-based one.
    lua::Table table = lua.CreateTable(static_cast<int>(N), 0);
    for (size_t i = 0; i < N; ++i)
        table.RawSet(static_cast<int64_t>(i + 1), std::string(names[i]));
    return table;
}
} // namespace

void LuaRegEnumTables(lua::StateView lua, LuaDocClass* uiDoc)
{
    lua::Table ui;
    // An existing "UI" table is extended in place, so its other entries survive and references to
    // it stay valid. If the global is absent or holds something other than a table, a new table
    // takes its place.
    if (const lua::Object existing = lua.Globals().RawGet("UI"); existing.Type() == LUA_TTABLE)
        ui = existing.As<lua::Table>();
    else
    {
        ui = lua.CreateTable();
        lua.Globals().RawSet("UI", ui);
    }
    ui.RawSet("WidgetTypes", NameArray(lua, kWidgetTypeNames));
    ui.RawSet("PropertyNames", NameArray(lua, kWidgetPropertyNames));
    ui.RawSet("PropertyMode", NameToValue(lua, kPropertyModeNames));
    ui.RawSet("WidgetEvent", NameToValue(lua, kWidgetEventNames));
    ui.RawSet("WidgetEventName", ValueToName(lua, kWidgetEventNames));
    ui.RawSet("PosType", NameToValue(lua, kPosTypeNames));
    ui.RawSet("PosTypeList", NameList(lua, kPosTypeNames));
    ui.RawSet("RelativeTo", NameToValue(lua, kRelativeToNames));
    ui.RawSet("RelativeToList", NameList(lua, kRelativeToNames));
    ui.RawSet("SizeType", NameToValue(lua, kSizeTypeNames));
    ui.RawSet("TextAlign", NameToValue(lua, kTextAlignNames));
    ui.RawSet("InputType", NameToValue(lua, kInputTypeNames));
    ui.RawSet("InputTypeList", NameList(lua, kInputTypeNames));
    ui.RawSet("ButtonType", NameToValue(lua, kButtonTypeNames));
    ui.RawSet("ButtonTypeName", ValueToName(lua, kButtonTypeNames));
    ui.RawSet("ButtonTypeList", NameList(lua, kButtonTypeNames));
    ui.RawSet("SliderType", NameToValue(lua, kSliderTypeNames));
    ui.RawSet("SliderTypeList", NameList(lua, kSliderTypeNames));
    ui.RawSet("LabelType", NameToValue(lua, kLabelTypeNames));
    ui.RawSet("LabelTypeList", NameList(lua, kLabelTypeNames));
    // Only the list is published for this enumeration. Its values run from 0 without gaps, so a
    // mode's value is its list position minus 1: "Fit" is at 2 and has the value 1.
    ui.RawSet("TextureScaleModeList", NameList(lua, kTextureScaleModeNames));

    // Checked only after the tables are stored, so passing null skips the documentation alone.
    if (!uiDoc)
        return;
    // These texts are written by hand and some repeat the names, so a name added to or changed in
    // a table above has to be carried over here as well.
    uiDoc->AddProperties({
        {"WidgetTypes : table : readonly", "Array of widget type name strings ('Button', 'Panel', ...)."},
        {"PropertyNames : table : readonly", "Array of the widget property names editable in UI Widget Edit."},
        {"PropertyMode : table<string, int> : readonly",
         "Property inheritance mode name -> enum value ('Default', 'Inherit', 'Override')."},
        {"WidgetEvent : table<string, int> : readonly",
         "Widget event name -> enum value ('OnPress', ...); WidgetEventName is the reverse mapping."},
        {"WidgetEventName : table<int, string> : readonly", "Widget event enum value -> name."},
        {"PosType : table<string, int> : readonly", "Position mode name -> enum value; PosTypeList is the name array."},
        {"PosTypeList : table : readonly", "Array of position mode names ('Inline', 'Fixed', 'Percent')."},
        {"SizeType : table<string, int> : readonly",
         "Sizing mode name -> enum value ('Units', 'Percent', 'ByContent', 'Ratio')."},
        {"TextAlign : table<string, int> : readonly", "Text alignment name -> enum value."},
        {"InputType : table<string, int> : readonly",
         "Inputbox type name -> enum value ('Text', 'Int', 'Float'); InputTypeList is the name array."},
        {"InputTypeList : table : readonly", "Array of Inputbox type names."},
        {"ButtonType : table<string, int> : readonly",
         "Button style name -> enum value ('Gray', 'Normal', 'Suggest', 'Transparent', 'Silent', 'Toggle'); "
         "ButtonTypeName is the reverse, ButtonTypeList the name array."},
        {"ButtonTypeName : table<int, string> : readonly", "Button style enum value -> name."},
        {"ButtonTypeList : table : readonly", "Array of button style names."},
        {"SliderType : table<string, int> : readonly",
         "Slider style name -> enum value ('Normal', 'Transparent'); SliderTypeList is the name array."},
        {"SliderTypeList : table : readonly", "Array of slider style names."},
        {"LabelType : table<string, int> : readonly",
         "Label style name -> enum value ('Normal', 'Label'); LabelTypeList is the name array."},
        {"LabelTypeList : table : readonly", "Array of label style names."},
        {"TextureScaleModeList : table : readonly",
         "Array of texture scale mode names ('Stretch', 'Fit', 'FitWidth', 'FitHeight', 'FrameStretch')."},
    });
}
} // namespace ke::ui
