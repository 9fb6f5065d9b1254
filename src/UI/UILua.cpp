// The UI's Lua registration: the client's `UI` class with its settings
// members, the no-value marker, the constant tables, and the Lua classes of
// the key tables, the size pair, the widget base, the window, the widgets
// and the style override map.

#include "UI/UILua.h"

#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "UI/Atlas.h"
#include "UI/UI.h"
#include "UI/UIEditorLua.h"
#include "UI/UIEnums.h"
#include "UI/UIKeyTables.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/Button.h"
#include "UI/Widget/ButtonPanel.h"
#include "UI/Widget/Checkbox.h"
#include "UI/Widget/Colorbox.h"
#include "UI/Widget/Graph.h"
#include "UI/Widget/Header.h"
#include "UI/Widget/Inputbox.h"
#include "UI/Widget/Label.h"
#include "UI/Widget/Panel.h"
#include "UI/Widget/Selectbox.h"
#include "UI/Widget/Separator.h"
#include "UI/Widget/Slider.h"
#include "UI/Widget/Vectorbox.h"
#include "UI/Window.h"

#include <algorithm>
#include <array>
#include <string>
#include <tuple>

namespace ke::ui
{
namespace
{
// The enumerations bound as global tables, in their order.
constexpr std::array<KEType, 10> kEnumTables{400, 401, 402, 403, 405, 406, 407, 409, 404, 410};

// The objects behind UI.Key, UI.KeyDown and UI.KeyUp: they hold nothing.
UIKey gKey;
UIKeyDown gKeyDown;
UIKeyUp gKeyUp;

std::tuple<float, float, float, float> SafeAreaInsets(const UI& ui)
{
    const std::array<float, 4> safe = ui.GetSafeAreaRect();
    return {safe[0], safe[1], ui.mScreenSize.x - safe[2], ui.mScreenSize.y - safe[3]};
}

void SetUseDisplayScaleLua(UI& ui, bool enable)
{
    if (enable == ui.GetUseDisplayScale())
        return;
    ui.SetUseDisplayScale(enable);
    ConfigMapBasic& config = GetUserConfig();
    config.Set<bool>("UI/UseDisplayScale", enable);
    config.NotifyChanged();
}

// Only the style keys go back to their defaults: other names a script put
// in the map stay.
void ResetCfg(UI& ui)
{
    StyleConfig().CopyToConfig(ui.mConfig);
    ui.ApplyConfig();
}

lua::Table GetUIGlyphs(const UI& ui, lua_State* L)
{
    lua::Table names = lua::Table::Create(L);
    if (!ui.GetAtlas())
        return names;
    int64_t index = 1;
    for (const std::string& name : ui.GetAtlas()->glyphNames)
        names.RawSet(index++, name);
    return names;
}

void BindSettingsMembers(lua::Usertype<UI>& type)
{
    type.Function("GetUIScale", [](const UI& ui) { return ui.mScale; });
    type.Function("SetUserScale", [](UI& ui, float scale) { ui.SetUserScale(std::clamp(scale, 0.1F, 10.0F)); });
    type.Function("GetUserScale", [](const UI& ui) { return ui.GetUserScale(); });
    type.Function("SetUseDisplayScale", &SetUseDisplayScaleLua);
    type.Function("GetUseDisplayScale", [](const UI& ui) { return ui.GetUseDisplayScale(); });
    type.Function("GetSafeAreaInsets", &SafeAreaInsets);
    type.Function("GetCfg",
                  [](const UI& ui, const std::string& name, lua_State* L) { return ui.mConfig.GetValue(name, L); });
    type.Function("GetCfgAll", [](const UI& ui, lua_State* L) {
        lua::Table all = lua::Table::Create(L);
        ui.mConfig.GetAllValues(all);
        return all;
    });
    type.Function("SetCfg", [](UI& ui, const std::string& name, const lua::Reference& value) {
        StyleConfig::SetValueFromLua(name, value, ui.mConfig);
    });
    type.Function("ResetCfg", &ResetCfg);
    type.Function("SaveUI", [](UI& ui, lua::VariadicArgs) { ui.SaveUI(); });
    type.Function("LoadUI", [](UI& ui, lua::VariadicArgs) { ui.LoadUI(); });
    type.Property("useFrameBuffers", &UI::mUseFrameBuffers);
    type.Property("alwaysRedraw", &UI::mAlwaysRedraw);
    type.Function("GetUIStats", [](const UI& ui, lua_State* L) {
        lua::Table rows = lua::Table::Create(L);
        int64_t index = 1;
        for (const auto& row : ui.GetUIStats())
            rows.RawSet(index++, lua::Table::CreateArray(L, {row.begin(), row.end()}));
        return rows;
    });
    type.Function("GetUIGlyphs", &GetUIGlyphs);
    type.Overloads(
        "SetDragLabel",
        [](UI& ui, const std::string& name) {
            ui.mDragName = name;
            ui.mDragType.clear();
        },
        [](UI& ui, const std::string& name, const lua::Reference& dragType) {
            ui.mDragName = name;
            ui.mDragType = dragType.Type() == LUA_TSTRING ? dragType.As<std::string>() : std::string();
        });
}

void RegWidgetClasses(lua::StateView lua)
{
    Widget::LuaReg(lua);
    Window::LuaReg(lua);
    Button::LuaReg(lua);
    Panel::LuaReg(lua);
    Header::LuaReg(lua);
    Inputbox::LuaReg(lua);
    Checkbox::LuaReg(lua);
    Label::LuaReg(lua);
    Vectorbox::LuaReg(lua);
    Slider::LuaReg(lua);
    Selectbox::LuaReg(lua);
    Colorbox::LuaReg(lua);
    ButtonPanel::LuaReg(lua);
    Separator::LuaReg(lua);
    Graph::LuaReg(lua);
    Config::LuaReg(lua);
}
} // namespace

bool IsNoValue(const lua::Reference& value)
{
    return value.Valid() && value.Type() == LUA_TUSERDATA && lua::GetTypeFromSolObj(value) == kUINoValueTypeId;
}

void UI::LuaReg(lua::StateView lua, bool full)
{
    if (full)
    {
        lua::Usertype<UI> type = LuaRegisterTypedClass<UI>(lua, "UI");
        BindUIWindowMembers(type);
        BindSettingsMembers(type);
        BindUIEditorMembers(type);
        // The constant tables are made in the class table now, as they
        // add their lines between the record's first properties and its
        // functions.
        LuaDocClass doc("UI", true, true, false);
        AddUILuaDocKeyProperties(doc);
        LuaRegEnumTables(lua, &doc);
        AddUILuaDocFunctions(doc);
        doc.PushToLua(lua);
    }

    LuaRegisterTypedClass<UINoValue>(lua, "UINoValue").Property("typeStr", [](const UINoValue&) {
        return std::string("UINoValue");
    });

    lua::Table ui;
    if (const lua::Object existing = lua.Globals().RawGet("UI"); existing.Type() == LUA_TTABLE)
        ui = existing.As<lua::Table>();
    else
    {
        ui = lua.CreateTable();
        lua.Globals().RawSet("UI", ui);
    }
    ui.RawSet("NoValue", UINoValue());
    ui.SetFunction("IsNoValue", [](const lua::Reference& value, lua_State* L) {
        return IsNoValue(value) ? value : lua::MakeReference(L, false);
    });
    if (!full)
        LuaRegEnumTables(lua, nullptr);

    UIKeyDown::RegLua(lua);
    UIKey::RegLua(lua);
    UIKeyUp::RegLua(lua);
    if (full)
    {
        // Fields of the class, so that a read is one table lookup and
        // makes no new value; a write finds no writable member.
        ui.RawSet("Key", &gKey);
        ui.RawSet("KeyDown", &gKeyDown);
        ui.RawSet("KeyUp", &gKeyUp);
    }
    UISize::RegLua(lua);
    RegWidgetClasses(lua);

    for (const KEType id : kEnumTables)
        LuaBindEnum(lua, id);
}
} // namespace ke::ui
