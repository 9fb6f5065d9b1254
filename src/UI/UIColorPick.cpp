// The colour picker's round trip: a widget asks for a pick, the "Color
// Picker" window's script gets the current value, and its answer comes back
// through OnColorPick as an assignment to the widget's value.

#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/System/Log.h"
#include "UI/UI.h"
#include "UI/Widget/WidgetEvents.h"
#include "UI/Window.h"

namespace ke::ui
{
namespace
{
constexpr const char* kColorPickerName = "Color Picker";
} // namespace

void UI::StartColorPick(Widget* widget)
{
    if (!widget || widget->mDestroyed)
        return;
    const std::shared_ptr<Widget> target = widget->mSharedPtr;
    mColorPickTarget = target;
    Window* picker = FindWindowByName(kColorPickerName);
    if (!picker)
        return;
    const std::shared_ptr<Widget> keepPicker = picker->mSharedPtr;
    // Shown on top without an owner and focused, so the pick is what the
    // keys go to next. The focus handlers may delete the picker or the
    // widget: then there is no pick to start.
    OpenWindow(picker, true, true);
    if (picker->mDestroyed || target->mDestroyed)
        return;
    if (!mScriptContext || !mScriptContext->IsOpen() || !picker->mLuaObj.Valid())
        return;
    ke::lua::Function start = picker->GetLuaFunction("StartColorPick", false);
    if (!start.Valid())
        return;
    lua_State* L = mScriptContext->state->Lua();
    const ke::lua::ProtectedResult result =
        detail::SafeCaller(*mScriptContext).Call(start, picker->mLuaObj, widget->GetLuaValue(L));
    if (!result)
        KE_LOG_ERROR("UI::StartColorPick: {}", result.error);
}

void UI::OnColorPick(lua_State* L, const ke::lua::Reference& color)
{
    const std::shared_ptr<Widget> target = mColorPickTarget;
    if (!target || target->mDestroyed)
    {
        mColorPickTarget.reset();
        return;
    }
    // Through the target's own value setter, which raises its own errors.
    const ke::lua::Reference object = target->GetSelfIntoLuaObj(L);
    ke::lua::Guarded(L, [&](lua_State* S) {
        ke::lua::StackGuard top(S);
        object.Push(S);
        color.Push(S);
        lua_setfield(S, -2, "value");
    });
    target->NotifyValueChanged();
}
} // namespace ke::ui
