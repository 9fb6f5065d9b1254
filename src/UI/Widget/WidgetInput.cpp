/*
 * Turns hover, focus, key, value and drag input on a widget into calls of its own On... methods,
 * followed by its Lua bindings. The hover, focus and key entries first check that the widget is
 * enabled, then hold a shared pointer to it while handlers run. Value changes and commits climb
 * from a widget through the input groups above it. Drags go to the input group or ButtonPanel that
 * acts for a part; DragStart hands the payload to the UI object, and the later drag calls ask that
 * object for it to build the handlers' arguments.
 */
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaState.h"
#include "Core/System/Log.h"
#include "Core/UI/Input.h"
#include "UI/UI.h"
#include "UI/Widget/Widget.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ke::ui
{
namespace
{
// The most pairs a drag list gives: a __pairs iterator may never end, and
// each of its steps is too short for the Lua call budget to stop.
constexpr size_t kMaxDragListPairs = size_t{1} << 16;

// The values pairs() gives for a table, or for a userdata through its
// __pairs, in that order, at most kMaxDragListPairs of them; nothing for any
// other value, for a userdata without __pairs or once an iteration step
// fails. False when the list went on past the limit.
bool ForEachPairValue(const ke::lua::Reference& list, const std::function<void(const ke::lua::Reference&)>& visit)
{
    const int type = list.Type();
    if (type != LUA_TTABLE && type != LUA_TUSERDATA)
        return true;
    lua_State* L = list.Lua();
    const ke::lua::StackGuard guard(L);
    // Calling the global pairs applies a __pairs metamethod as a script's own loop would. The
    // protected call turns the error for a userdata that has none into an empty list.
    lua_getglobal(L, "pairs");
    list.Push(L);
    if (lua_pcall(L, 1, 3, 0) != LUA_OK)
        return true;
    // The stack holds the iterator, its state and the control value.
    for (size_t visited = 0;; ++visited)
    {
        // Index -3 names a different slot each time, because every push shifts the stack by one:
        // the three lines copy the iterator, its state and the control value in turn. The call
        // consumes the copies and the originals stay for the next step.
        lua_pushvalue(L, -3);
        lua_pushvalue(L, -3);
        lua_pushvalue(L, -3);
        if (lua_pcall(L, 2, 2, 0) != LUA_OK || lua_isnil(L, -2))
            return true;
        // Tested once a further pair has been fetched, so a list of exactly 65536 entries still
        // ends normally and only the 65537th pair, which is not visited, gives false.
        if (visited == kMaxDragListPairs)
            return false;
        visit(ke::lua::Reference(L, -1));
        lua_pop(L, 1);
        // The key just returned becomes the control value of the next step, and the stack is back
        // to three slots.
        lua_replace(L, -2);
    }
}

// The widget's own flag is not enough: its parent is asked as well, so that input stops below a
// disabled ancestor. Without a parent the own flag decides.
bool HandlesInput(const Widget& widget)
{
    return widget.mEnabled && (!widget.mParent || widget.mParent->IsEnabledInTree());
}

// The input group whose field the widget is, else the widget itself.
Widget& InputGroupTarget(Widget& widget)
{
    Widget* group = widget.FindInputGroupAncestor();
    return group ? *group : widget;
}

// The widget that acts for a part of an input group or of a ButtonPanel.
Widget* Redirect(Widget* widget)
{
    // Each jump goes to an ancestor, so the loop ends. It repeats because one container may lie in
    // another: a field of an input group inside a ButtonPanel goes to the group first and then to
    // the panel.
    while (Widget* parent = widget->mParent)
    {
        if (parent->IsInputGroup())
            widget = parent;
        else if (Widget* group = parent->FindInputGroupAncestor())
            widget = group;
        else if (parent->GetTypeId() == kButtonPanelTypeId)
            widget = parent;
        else if (Widget* panel = parent->FindButtonPanelAncestor())
            widget = panel;
        else
            break;
    }
    return widget;
}

// The redirected widget with an OnDragOver binding, from this one up.
Widget* DropTargetOf(Widget* widget)
{
    while (widget)
    {
        widget = Redirect(widget);
        if (widget->HasDropHandler())
            return widget;
        // The ancestor found here may itself be part of a group, so the next round redirects it
        // again. The search only moves upwards and therefore ends.
        widget = widget->mParent ? widget->mParent->FindDropTarget() : nullptr;
    }
    return nullptr;
}

// Position as a fraction of the laid-out rect: with a left edge of 100 and a right edge of 300, x
// = 150 gives 0.25. An axis without extent gives 0 instead of a division by zero, and a point
// outside the rect is not clamped.
TVector2<float> RelativePosition(const Widget& target, TVector2<float> position)
{
    const auto& rect = target.mFrame.rect;
    const float width = rect[2] - rect[0];
    const float height = rect[3] - rect[1];
    return {width > 0 ? (position.x - rect[0]) / width : 0, height > 0 ? (position.y - rect[1]) / height : 0};
}

// The payload and a new array of the items, as a handler receives them.
struct DragArguments
{
    ke::AnyVar payload;
    ke::lua::Reference items;
};

// Without a UI or an open Lua state both members stay empty. The array is built anew for each
// call, so a handler that edits it does not change the array the next handler gets.
DragArguments MakeDragArguments()
{
    DragArguments arguments;
    const UI* ui = UI::Get();
    LuaState* lua = ui ? ui->GetScriptContext() : nullptr;
    if (!ui || !lua || !lua->IsOpen())
        return arguments;
    arguments.payload = ke::AnyVar(ui->GetDragPayload());
    ke::lua::Table items = ke::lua::Table::Create(lua->state->Lua(), static_cast<int>(ui->GetDragItems().size()));
    lua_Integer index = 0;
    for (const KEAny& item : ui->GetDragItems())
        items.RawSet(++index, ke::AnyVar(item));
    arguments.items = items;
    return arguments;
}

// Runs OnDragOver or OnDragEnd on the target: true when a handler ran and
// did not return false.
bool Offer(Widget& target, WidgetEvent event, TVector2<float> position)
{
    const DragArguments arguments = MakeDragArguments();
    EventCallResult result;
    return TriggerEventRes(&target, event, result, arguments.payload, arguments.items,
                           RelativePosition(target, position)) &&
           !ReturnedFalse(result);
}

// The name binding, else the function binding.
bool CallFirstBinding(Widget& widget, WidgetEvent event, EventCallResult& result)
{
    WidgetLuaEvent named;
    if (detail::FirstNameBinding(widget, event, named) && CallNameBinding(widget, named, result))
        return true;
    WidgetLuaEventEx bound;
    return detail::FirstFunctionBinding(widget, event, bound) && TriggerEventEx(widget, bound, result);
}
} // namespace

namespace
{
// The input group above the widget whose change it passes on, or null.
Widget* NextInputGroup(const Widget& widget)
{
    Widget* parent = widget.mParent;
    if (!parent)
        return nullptr;
    return parent->IsInputGroup() ? parent : parent->FindInputGroupAncestor();
}

// Null without a UI, a script context or an open state; the value events then carry an empty
// reference.
lua_State* ScriptLua()
{
    const UI* ui = UI::Get();
    LuaState* lua = ui ? ui->GetScriptContext() : nullptr;
    return lua && lua->IsOpen() ? lua->state->Lua() : nullptr;
}
} // namespace

ke::lua::Reference Widget::GetLuaValue(lua_State* /*L*/) const
{
    return {};
}

void Widget::OnValueChanged()
{
    lua_State* L = ScriptLua();
    TriggerEvent(this, WidgetEvent::OnValueChange, L ? GetLuaValue(L) : ke::lua::Reference());
}

// The handler gets the new value and the one before it. The stored value is replaced after the
// event, so the widget has to outlive its own handler.
void Widget::CommitValue()
{
    lua_State* L = ScriptLua();
    ke::lua::Reference value = L ? GetLuaValue(L) : ke::lua::Reference();
    TriggerEvent(this, WidgetEvent::OnValueCommit, value, mCommittedValue);
    mCommittedValue = std::move(value);
}

// Makes the present value the starting point of the next commit, here and in the input groups
// above, whose values may depend on this one. No event is sent.
void Widget::ResetCommittedValue()
{
    lua_State* L = ScriptLua();
    for (Widget* widget = this; widget; widget = NextInputGroup(*widget))
        widget->mCommittedValue = L ? widget->GetLuaValue(L) : ke::lua::Reference();
}

void Widget::NotifyValueChanged()
{
    if (mDestroyed)
        throw std::runtime_error("Object is destroyed");
    OnValueChanged();
}

void Widget::PropagateChangeUp()
{
    // Each step holds its widget, whose handler may remove it.
    for (Widget* widget = this; widget; widget = NextInputGroup(*widget))
    {
        const std::shared_ptr<Widget> keep = widget->mSharedPtr;
        widget->OnValueChanged();
    }
}

void Widget::PropagateCommitUp()
{
    for (Widget* widget = this; widget; widget = NextInputGroup(*widget))
    {
        const std::shared_ptr<Widget> keep = widget->mSharedPtr;
        widget->CommitValue();
    }
}

void Widget::Hover()
{
    if (!HandlesInput(*this))
        return;
    const std::shared_ptr<Widget> keep = mSharedPtr;
    OnHover();
    TriggerEvent(this, WidgetEvent::OnHover);
    // A part passes the hover on to its ButtonPanel. A ButtonPanel does not pass it on, so the
    // chain stops at the nearest panel.
    if (GetTypeId() != kButtonPanelTypeId)
        if (Widget* panel = FindButtonPanelAncestor())
            panel->Hover();
}

void Widget::HoverEnd()
{
    if (!HandlesInput(*this))
        return;
    const std::shared_ptr<Widget> keep = mSharedPtr;
    OnHoverEnd();
    TriggerEvent(this, WidgetEvent::OnHoverEnd);
    if (GetTypeId() != kButtonPanelTypeId)
        if (Widget* panel = FindButtonPanelAncestor())
            panel->HoverEnd();
}

void Widget::Focus()
{
    if (!HandlesInput(*this))
        return;
    const std::shared_ptr<Widget> keep = mSharedPtr;
    OnFocus();
    // The no-value state belongs to the whole input group, so focus on one field hides it for the
    // group and FocusEnd shows it again.
    Widget& target = InputGroupTarget(*this);
    if (target.mShowNoValue)
        target.ShowNoValueState(false);
    TriggerEvent(this, WidgetEvent::OnFocus);
}

void Widget::FocusEnd()
{
    if (!HandlesInput(*this))
        return;
    const std::shared_ptr<Widget> keep = mSharedPtr;
    OnFocusEnd();
    Widget& target = InputGroupTarget(*this);
    if (target.mShowNoValue)
        target.ShowNoValueState(true);
    TriggerEvent(this, WidgetEvent::OnFocusEnd);
}

void Widget::KeyDown(uint32_t key)
{
    if (!HandlesInput(*this))
        return;
    const std::shared_ptr<Widget> keep = mSharedPtr;
    OnKeyDown(key);
    // Handlers receive the name of the key, not its code.
    TriggerEvent(this, WidgetEvent::OnKeyDown, ke::Input::KeyCodeName(static_cast<ke::KeyCode>(key)));
}

void Widget::KeyUp(uint32_t key)
{
    if (!HandlesInput(*this))
        return;
    const std::shared_ptr<Widget> keep = mSharedPtr;
    OnKeyUp(key);
    TriggerEvent(this, WidgetEvent::OnKeyUp, ke::Input::KeyCodeName(static_cast<ke::KeyCode>(key)));
}

bool Widget::DragStart(Widget*& source)
{
    Widget* widget = Redirect(this);
    const std::shared_ptr<Widget> keep = widget->mSharedPtr;
    widget->OnDragStart();
    UI* ui = UI::Get();
    if (ui)
    {
        // Cleared before the binding runs; clearing afterwards would also wipe whatever the
        // handler had set.
        ui->mDragName.clear();
        ui->mDragType.clear();
    }
    EventCallResult result;
    if (!CallFirstBinding(*widget, WidgetEvent::OnDragStart, result) || !result.ok || result.values.empty())
        return false;
    // The safe caller gives a failed handler no results.
    KEAny payload;
    if (result.values[0].Valid() && payload.FromLuaObj(result.values[0]) && ui)
    {
        std::vector<KEAny> items;
        // The second return value is optional. An entry that cannot be converted is left out and
        // the rest are kept.
        if (result.values.size() > 1 && !ForEachPairValue(result.values[1], [&](const ke::lua::Reference& value) {
                KEAny item;
                if (item.FromLuaObj(value))
                    items.push_back(std::move(item));
            }))
            KE_LOG_ERROR("Widget::DragStart: the drag list goes on past {} entries; the rest are left out",
                         kMaxDragListPairs);
        ui->StartDragNow(widget, std::move(payload), std::move(items));
    }
    // Reached once a handler has returned at least one value, even if that value gave no payload
    // and no drag was started.
    source = widget;
    return true;
}

bool Widget::CanDrop(std::shared_ptr<Widget>* target, TVector2<float> position)
{
    Widget* widget = DropTargetOf(this);
    if (!widget)
        return false;
    const std::shared_ptr<Widget> keep = widget->mSharedPtr;
    widget->OnDragOver(position);
    const bool accepted = Offer(*widget, WidgetEvent::OnDragOver, position);
    // The target is written only on acceptance, and callers that just want the answer may pass
    // null.
    if (accepted && target)
        *target = keep;
    return accepted;
}

bool Widget::Drop(TVector2<float> position)
{
    Widget* widget = DropTargetOf(this);
    if (!widget)
        return false;
    const std::shared_ptr<Widget> keep = widget->mSharedPtr;
    widget->OnDrop(position);
    // OnDragOver is asked again at the drop position, and OnDragEnd runs only if that accepts. A
    // handler that returns false there refuses the drop before OnDragEnd is called.
    return Offer(*widget, WidgetEvent::OnDragOver, position) && Offer(*widget, WidgetEvent::OnDragEnd, position);
}

void Widget::DragLeave()
{
    Widget* widget = DropTargetOf(this);
    if (!widget)
        return;
    const std::shared_ptr<Widget> keep = widget->mSharedPtr;
    widget->OnDragLeave();
    EventCallResult ignored;
    CallFirstBinding(*widget, WidgetEvent::OnDragLeave, ignored);
}

// Speaks to this very widget, with no redirection and no search for a drop target.
void Widget::DragSession(bool active)
{
    const DragArguments arguments = MakeDragArguments();
    EventCallResult ignored;
    TriggerEventRes(this, WidgetEvent::DragSession, ignored, active, arguments.payload, arguments.items);
}

Widget* Widget::FindDropTarget()
{
    for (Widget* widget = this; widget; widget = widget->mParent)
        if (widget->HasDropHandler())
            return widget;
    return nullptr;
}

// An OnDragOver binding of either kind makes a widget a drop target; an OnDragEnd binding alone
// does not.
bool Widget::HasDropHandler() const
{
    for (const WidgetLuaEvent& binding : mEvents)
        if (binding.event == WidgetEvent::OnDragOver)
            return true;
    for (const WidgetLuaEventEx& binding : mEventsEx)
        if (binding.event == WidgetEvent::OnDragOver)
            return true;
    return false;
}
} // namespace ke::ui
