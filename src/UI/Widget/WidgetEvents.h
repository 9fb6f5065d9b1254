#pragma once

// Widget events into Lua. A widget keeps two lists of bindings, each in the
// order they were set, and dispatch uses the first entry of a list whose
// event matches:
// - name bindings (WidgetLuaEvent, KEType 326) name a function of the
//   enclosing window's Lua table; they are saved with the widget;
// - function bindings (WidgetLuaEventEx) hold a Lua function and live only
//   as long as the Lua state (ClearLuaRefs drops them); never saved.
//
// A name handler runs as a method of the window's table that held it
// (self = that table, then the widget, then the event's arguments); a
// function handler gets the widget and the arguments. Both run through the
// script context's safe caller, which records a raised error, so a handler
// that fails still counts as called and its result is not false. Only a
// first returned value that is the boolean false means "false".
//
// Dispatchers:
// - TriggerEvent: the name binding, else the function binding; results
//   are dropped.
// - TriggerEventComplete: both bindings; unhandled only when neither ran
//   or every one that ran returned false.
// - TriggerEventRes: like TriggerEvent, the handler's result handed out.
// A dispatch keeps the widget alive until it returns, so a handler may
// remove its own widget.
//
// Logged at error level (the binding then counts as not called):
//   "CallEvent: widget is null", "CallEvent: window is null",
//   "CallEvent: function <name> not found", "CallEvent: function is not
//   valid", "CallEvent: no Lua state" (no UI manager or script context).
// The binary list raises XFile's "XFile: File data load failed." and the
// LoadTypeVer mismatches, and refuses more than kMaxWidgetLoadCount
// records; the tree form refuses as many nodes.
//
// Main thread only.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/Bind/LuaBind.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class XNode;
namespace ke
{
class LuaState;
class XFile;
} // namespace ke

namespace ke::ui
{
class Widget;
class Window;

inline constexpr uint16_t kWidgetLuaEventTypeId = CoreTypeId::WidgetLuaEvent;
inline constexpr uint16_t kWidgetEventTypeId = CoreTypeId::WidgetEvent;
// A load refuses more widgets, or more bindings in one list, than this.
inline constexpr size_t kMaxWidgetLoadCount = 100000;

enum class WidgetEvent : uint16_t
{
    None = 0,
    OnHover = 1,
    OnHoverEnd = 2,
    OnFocus = 3,
    OnFocusEnd = 4,
    OnPressStart = 5,
    OnPressCancel = 6,
    OnPress = 7,
    OnMouseMove = 8,
    OnKeyDown = 9,
    OnKeyUp = 10,
    OnValueChange = 11,
    OnDragStart = 12,
    OnDragOver = 13,
    OnDragEnd = 14,
    OnDragLeave = 15,
    OnRightPress = 16,
    OnValueCommit = 17,
    // Has no name: scripts bind it only by function.
    DragSession = 18,
};

struct WidgetLuaEvent
{
    WidgetEvent event = WidgetEvent::None;
    std::string function;

    // One record: tag 326, version 1, the event as one byte, the name.
    // A load takes versions up to 1 and raises XFile's errors.
    void Save(XFile& file) const;
    void Load(XFile& file);
    // Keys "Event" (the name; absent for None) and "Func" (absent when
    // empty).
    void XSer(XNode& node);
};

struct WidgetLuaEventEx
{
    WidgetEvent event = WidgetEvent::None;
    ke::lua::Function handler;
};

// What a handler returned; `values` is empty when it raised.
using EventCallResult = ke::lua::ProtectedResult;
// The handler ran and its first returned value is the boolean false.
bool ReturnedFalse(const EventCallResult& result);

void SaveWidgetLuaEvents(std::string& bytes, const std::vector<WidgetLuaEvent>& events);
void LoadWidgetLuaEvents(XFile& file, std::vector<WidgetLuaEvent>& events);
// The list as "v" children of the node.
void XSerWidgetLuaEvents(XNode& node, std::vector<WidgetLuaEvent>& events);

// Loading: the child's text, else the default. Saving: a child only when the
// string differs from the default.
void XSerStringWithDefault(XNode& node, std::string& text, const char* key, const std::string& fallback);

namespace detail
{
// The script context of the UI manager; null (and logged) when there is none.
LuaState* EventLuaState();
// The handler of a name binding and the table it belongs to; false (and
// logged) when the widget has no window or the window finds no function.
bool FindNamedHandler(Widget& widget, const std::string& function, ke::lua::Function& handler,
                      ke::lua::Reference& table);
// FindNamedHandler leaving the table where it is: `used` is the window
// whose table held the function.
bool FindNamedHandlerOf(Widget& widget, const std::string& function, ke::lua::Function& handler, Window*& used);
// FindNamedHandlerOf with the handler pushed on L instead of referenced;
// false (and logged) with nothing pushed.
bool PushNamedHandler(lua_State* L, Widget& widget, const std::string& function, Window*& used);
// The window's script table, and the widget as its Lua value (nil where
// WidgetValue gives no reference), pushed on L.
void PushScriptObject(lua_State* L, const Window& window);
void PushWidgetValue(lua_State* L, Widget& widget);
// The handler of a function binding; false (and logged) without a window or
// with a handler that is no longer valid.
bool CheckFunctionBinding(Widget& widget, const WidgetLuaEventEx& binding);
// The widget as its Lua value.
ke::lua::Reference WidgetValue(Widget& widget, LuaState& lua);
// Copies of the first binding of the event; false when there is none.
bool FirstNameBinding(const Widget& widget, WidgetEvent event, WidgetLuaEvent& out);
bool FirstFunctionBinding(const Widget& widget, WidgetEvent event, WidgetLuaEventEx& out);
// Logs the null-widget error; false.
bool NullWidget();
ke::lua::Function& SafeCaller(LuaState& lua);
// Keeps a widget alive through a dispatch.
std::shared_ptr<Widget> Keep(Widget& widget);
} // namespace detail

// The name-binding call: true when the handler was found and called.
template <typename... A>
bool CallNameBinding(Widget& widget, const WidgetLuaEvent& binding, EventCallResult& out, const A&... args)
{
    LuaState* lua = detail::EventLuaState();
    if (!lua)
        return false;
    ke::lua::Function handler;
    ke::lua::Reference table;
    if (!detail::FindNamedHandler(widget, binding.function, handler, table))
        return false;
    out = detail::SafeCaller(*lua).Call(handler, table, detail::WidgetValue(widget, *lua), args...);
    return true;
}

namespace detail
{
// CallNameBinding for TriggerEventComplete: true when the handler was found
// and called, with whether its first returned value is the boolean false.
// The safe caller, the handler, the table of the window that held it and
// the widget go straight onto the stack and no returned value is kept:
// nothing is referenced or allocated for them.
template <typename... A>
bool CallNameBindingForAnswer(Widget& widget, const WidgetLuaEvent& binding, bool& returnedFalse, const A&... args)
{
    LuaState* lua = EventLuaState();
    if (!lua)
        return false;
    ke::lua::Function& caller = SafeCaller(*lua);
    lua_State* L = caller.Lua();
    if (!L)
    {
        // Without a safe caller the handler is found (and its window
        // started) but cannot run: called, and not false.
        ke::lua::Function handler;
        Window* used = nullptr;
        if (!FindNamedHandlerOf(widget, binding.function, handler, used))
            return false;
        returnedFalse = false;
        return true;
    }
    ke::lua::StackGuard top(L);
    // The message handler goes first, where the call leaves it: nothing is
    // moved under the call's arguments.
    lua_pushcfunction(L, &ke::lua::TracebackMessage);
    const int handlerIndex = lua_gettop(L);
    caller.Push(L);
    Window* used = nullptr;
    if (!PushNamedHandler(L, widget, binding.function, used))
        return false;
    PushScriptObject(L, *used);
    PushWidgetValue(L, widget);
    (ke::lua::Push(L, args), ...);
    const int first = handlerIndex + 1;
    returnedFalse = ke::lua::ProtectedCallWith(L, handlerIndex, static_cast<int>(3 + sizeof...(A)), LUA_MULTRET,
                                               nullptr) == LUA_OK &&
                    lua_gettop(L) >= first && lua_type(L, first) == LUA_TBOOLEAN && !lua_toboolean(L, first);
    return true;
}
} // namespace detail

// The function-binding call: true when the handler was called.
template <typename... A>
bool TriggerEventEx(Widget& widget, const WidgetLuaEventEx& binding, EventCallResult& out, const A&... args)
{
    LuaState* lua = detail::EventLuaState();
    if (!lua || !detail::CheckFunctionBinding(widget, binding))
        return false;
    out = detail::SafeCaller(*lua).Call(binding.handler, detail::WidgetValue(widget, *lua), args...);
    return true;
}

template <typename... A>
bool TriggerEventRes(Widget* widget, WidgetEvent event, EventCallResult& out, const A&... args)
{
    if (!widget)
        return detail::NullWidget();
    const std::shared_ptr<Widget> keep = detail::Keep(*widget);
    WidgetLuaEvent named;
    if (detail::FirstNameBinding(*widget, event, named) && CallNameBinding(*widget, named, out, args...))
        return true;
    WidgetLuaEventEx bound;
    return detail::FirstFunctionBinding(*widget, event, bound) && TriggerEventEx(*widget, bound, out, args...);
}

template <typename... A>
bool TriggerEvent(Widget* widget, WidgetEvent event, const A&... args)
{
    EventCallResult ignored;
    return TriggerEventRes(widget, event, ignored, args...);
}

template <typename... A>
bool TriggerEventComplete(Widget* widget, WidgetEvent event, const A&... args)
{
    if (!widget)
        return detail::NullWidget();
    const std::shared_ptr<Widget> keep = detail::Keep(*widget);
    bool handled = false;
    WidgetLuaEvent named;
    bool returnedFalse = false;
    if (detail::FirstNameBinding(*widget, event, named) &&
        detail::CallNameBindingForAnswer(*widget, named, returnedFalse, args...))
        handled = !returnedFalse;
    WidgetLuaEventEx bound;
    EventCallResult result;
    if (detail::FirstFunctionBinding(*widget, event, bound) && TriggerEventEx(*widget, bound, result, args...))
        handled = handled || !ReturnedFalse(result);
    return handled;
}
} // namespace ke::ui
