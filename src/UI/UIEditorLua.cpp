/*
 * Binds the UI tools' methods onto the Lua class as small lambdas that turn script arguments into
 * C++ ones and forward to the UI object. Widget arguments arrive as Lua references and become raw
 * pointers first, with null standing for a missing one. The two methods that need a window resolve
 * it through WindowOf, while OpenLuaFileAtWidgetFunction takes a widget of any type.
 */
#include "UI/UIEditorLua.h"

#include "Core/Script/Bind/LuaBind.h"
#include "UI/UI.h"
#include "UI/Widget/Widget.h"
#include "UI/Window.h"

#include <string>
#include <vector>

namespace ke::ui
{
namespace
{
using ke::lua::Reference;

Window* WindowOf(const Reference& value)
{
    // Nil is sorted out before the lookup, and the type id is compared before the static_cast,
    // which is valid only for a real Window. A Button passed as the window therefore yields null.
    Widget* widget = value.Type() == LUA_TNIL ? nullptr : Widget::GetWidgetFromLuaObj(value);
    return widget && widget->GetTypeId() == kWindowTypeId ? static_cast<Window*>(widget) : nullptr;
}
} // namespace

void BindUIEditorMembers(ke::lua::Usertype<UI>& type)
{
    // Shift is read on each call, so one script function serves both views.
    type.Function("DebugFrameInfo", [](UI& ui, lua_State* L) {
        return ke::lua::Table::CreateArray(L, ui.DebugFrameInfo(ui.IsShiftHeld()));
    });
    type.Function("DebugWidgetInfo", [](UI& ui, lua_State* L) {
        return ke::lua::Table::CreateArray(L, ui.DebugWidgetInfo(ui.IsShiftHeld()));
    });
    type.Function("GetDebugFrame", [](UI& ui) { return ui.mDebugFrame; });
    type.Function("SetDebugFrame", [](UI& ui, bool enable) { ui.mDebugFrame = enable; });
    type.Function("OpenLuaFileAtWidgetFunction",
                  [](UI& ui, const Reference& widget, const std::string& func, const std::string& eventType) {
                      Widget* target = widget.Type() == LUA_TNIL ? nullptr : Widget::GetWidgetFromLuaObj(widget);
                      ui.OpenLuaFileAtWidgetFunction(target, func, eventType);
                  });
    type.Function("OpenWindowLuaFile", [](UI& ui, const Reference& window, bool create) {
        ui.OpenWindowLuaFile(WindowOf(window), create);
    });
    type.Function("AutoCreateLuaFileForWindow",
                  [](UI& ui, const Reference& window) { ui.AutoCreateLuaFileForWindow(WindowOf(window)); });
    type.Function("OpenLuaFile",
                  [](UI& ui, const std::string& path, int32_t line) { ui.LuaOpenLuaFile(path, line); });
    type.Function("OnColorPick", [](UI& ui, const Reference& color, lua_State* L) { ui.OnColorPick(L, color); });
}
} // namespace ke::ui
