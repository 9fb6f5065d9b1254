/*
 * Stores a widget's event bindings in binary and tree form, and holds the non-template half of the
 * dispatch that the header's templates drive. A dispatch copies the first matching binding out of
 * the widget, gets an open Lua state, resolves the handler through the enclosing window and starts
 * a window's script before the call is made. A missing state, window or handler is logged and ends
 * that binding's call, whereas a list over the load limit throws.
 */
#include "UI/Widget/WidgetEvents.h"

#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/LuaState.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "UI/UI.h"
#include "UI/Widget/Widget.h"
#include "UI/Window.h"

#include <fmt/format.h>

#include <stdexcept>

namespace ke::ui
{
namespace
{
constexpr uint16_t kWidgetLuaEventVersion = 1;

[[noreturn]] void ThrowTooMany()
{
    throw std::runtime_error(fmt::format("Widget events: more than {} bindings", kMaxWidgetLoadCount));
}
} // namespace

bool ReturnedFalse(const EventCallResult& result)
{
    // A handler that raised or returned nothing does not count as false. The first value must be a
    // real boolean: nil does not match, and neither does the pair true, false.
    if (!result.ok || result.values.empty())
        return false;
    const ke::lua::Reference& first = result.values.front();
    return first.Type() == LUA_TBOOLEAN && !first.As<bool>();
}

void WidgetLuaEvent::Save(XFile& file) const
{
    file.SaveTypeVer(kWidgetLuaEventTypeId, kWidgetLuaEventVersion);
    file.WriteUInt8(static_cast<uint8_t>(event));
    file.WritePackedString(function);
}

void WidgetLuaEvent::Load(XFile& file)
{
    file.LoadTypeVer(kWidgetLuaEventTypeId, kWidgetLuaEventVersion);
    event = static_cast<WidgetEvent>(file.ReadUInt8());
    file.ReadPackedString(function);
}

void WidgetLuaEvent::XSer(XNode& node)
{
    if (node.loading)
    {
        // Reset first, so a node without "Event" loads as None instead of keeping the old value.
        event = WidgetEvent::None;
        if (const XNode* child = node.FindChild("Event"))
            node.StringToEnum(event, child->value.GetText().c_str());
    }
    else if (event != WidgetEvent::None)
        node.AddChild("Event").value.SetText(
            XNode::EnumToStringKEType(kWidgetEventTypeId, static_cast<int64_t>(event)));
    XSerStringWithDefault(node, function, "Func", std::string());
}

void SaveWidgetLuaEvents(std::string& bytes, const std::vector<WidgetLuaEvent>& events)
{
    XFile file;
    file.data = std::move(bytes);
    for (const WidgetLuaEvent& binding : events)
        binding.Save(file);
    // Zero stands where the loader looks for the next record's type tag, so it ends the list; an
    // empty list writes this value alone.
    file.WriteUInt16(0);
    bytes = std::move(file.data);
}

void LoadWidgetLuaEvents(XFile& file, std::vector<WidgetLuaEvent>& events)
{
    events.clear();
    for (;;)
    {
        if (file.ReadUInt16() == 0)
            return;
        if (events.size() >= kMaxWidgetLoadCount)
            ThrowTooMany();
        // The two bytes just read are the tag of a record, which Load checks itself, so step back
        // to let it read them again.
        file.pos -= 2;
        events.emplace_back().Load(file);
    }
}

void XSerWidgetLuaEvents(XNode& node, std::vector<WidgetLuaEvent>& events)
{
    if (!node.loading)
    {
        node.value.SetArray();
        for (WidgetLuaEvent& binding : events)
            binding.XSer(node.AddArrayItem());
        return;
    }
    events.clear();
    if (node.children.size() > kMaxWidgetLoadCount)
        ThrowTooMany();
    for (const auto& child : node.children)
        events.emplace_back().XSer(*child);
}

void XSerStringWithDefault(XNode& node, std::string& text, const char* key, const std::string& fallback)
{
    if (node.loading)
    {
        const XNode* child = node.FindChild(key);
        text = child ? child->value.GetText() : fallback;
        return;
    }
    // Text equal to the fallback is left out, so a load must pass the same fallback to get it
    // back.
    if (text != fallback)
        node.AddChild(key).value.SetText(text);
}

namespace detail
{
LuaState* EventLuaState()
{
    UI* ui = UI::Get();
    LuaState* lua = ui ? ui->GetScriptContext() : nullptr;
    if (!lua || !lua->IsOpen())
    {
        kelogerr("CallEvent: no Lua state");
        return nullptr;
    }
    return lua;
}

namespace
{
Window* EnclosingWindow(Widget& widget)
{
    Window* window = dynamic_cast<Window*>(widget.FindWindow());
    if (!window)
        kelogerr("CallEvent: window is null");
    return window;
}
} // namespace

bool FindNamedHandler(Widget& widget, const std::string& function, ke::lua::Function& handler,
                      ke::lua::Reference& table)
{
    Window* used = nullptr;
    if (!FindNamedHandlerOf(widget, function, handler, used))
        return false;
    table = used->mLuaObj;
    return true;
}

bool FindNamedHandlerOf(Widget& widget, const std::string& function, ke::lua::Function& handler, Window*& used)
{
    Window* window = EnclosingWindow(widget);
    if (!window)
        return false;
    // Preset to the enclosing window; the lookup gets the pointer's address and may put another
    // window there. The window left in it is the one that is started and that supplies the
    // handler's self table.
    used = window;
    handler = window->GetLuaFunction(function, true, &used);
    if (!handler.Valid())
    {
        kelogerr(fmt::format("CallEvent: function {} not found", function));
        return false;
    }
    // An event can reach a window whose script was just (re)loaded and
    // whose first visible frame has not run yet: start it first, so the
    // handler finds what the start gives its table ("RPC", "onClient").
    used->LuaStart();
    return true;
}

bool PushNamedHandler(lua_State* L, Widget& widget, const std::string& function, Window*& used)
{
    Window* window = EnclosingWindow(widget);
    if (!window)
        return false;
    used = window;
    if (!window->PushLuaFunction(L, function, true, &used))
    {
        kelogerr(fmt::format("CallEvent: function {} not found", function));
        return false;
    }
    // As FindNamedHandlerOf: the window starts before its handler runs.
    used->LuaStart();
    return true;
}

void PushScriptObject(lua_State* L, const Window& window)
{
    window.mLuaObj.Push(L);
}

void PushWidgetValue(lua_State* L, Widget& widget)
{
    // The nil keeps the argument slots in place: CallNameBindingForAnswer counts handler, table
    // and widget as 3 plus the event's arguments, so two arguments make 5 whether or not the
    // widget has a Lua value.
    if (!widget.PushSelfIntoLuaObj(L))
        lua_pushnil(L);
}

bool CheckFunctionBinding(Widget& widget, const WidgetLuaEventEx& binding)
{
    Window* window = EnclosingWindow(widget);
    if (!window)
        return false;
    if (binding.handler.Type() != LUA_TFUNCTION)
    {
        kelogerr("CallEvent: function is not valid");
        return false;
    }
    // The handler is not passed the window's table, yet the window must exist and is started
    // first. The type test comes earlier, so an invalid handler starts nothing.
    window->LuaStart();
    return true;
}

ke::lua::Reference WidgetValue(Widget& widget, LuaState& lua)
{
    return widget.GetSelfIntoLuaObj(lua.state->Lua());
}

bool FirstNameBinding(const Widget& widget, WidgetEvent event, WidgetLuaEvent& out)
{
    for (const WidgetLuaEvent& binding : widget.mEvents)
        if (binding.event == event)
        {
            // Copied, so a running handler can change the widget's list without disturbing the
            // binding in use.
            out = binding;
            return true;
        }
    return false;
}

bool FirstFunctionBinding(const Widget& widget, WidgetEvent event, WidgetLuaEventEx& out)
{
    for (const WidgetLuaEventEx& binding : widget.mEventsEx)
        if (binding.event == event)
        {
            out = binding;
            return true;
        }
    return false;
}

bool NullWidget()
{
    kelogerr("CallEvent: widget is null");
    return false;
}

ke::lua::Function& SafeCaller(LuaState& lua)
{
    return lua.GetSafeCaller();
}

// The caller must hold the result in a local for the whole dispatch; a discarded result keeps
// nothing alive.
std::shared_ptr<Widget> Keep(Widget& widget)
{
    return widget.mSharedPtr;
}
} // namespace detail
} // namespace ke::ui
