#include "Core/KEType/CoreTypeIds.h"
#include "Core/System/Log.h"
#include "UI/Widget/Widget.h"

#include <array>

namespace ke::ui
{
namespace
{
constexpr bool HasLuaClass(uint16_t typeId)
{
    return (typeId >= CoreTypeId::Button && typeId <= CoreTypeId::ButtonPanel) || typeId == CoreTypeId::Separator ||
           typeId == CoreTypeId::Graph;
}

// Indexed by type id - 300; only the ids of HasLuaClass are ever set.
std::array<WidgetLuaPusher, 36>& Pushers()
{
    static std::array<WidgetLuaPusher, 36> pushers{};
    return pushers;
}

// Its address keys, in the registry of each Lua state, the table of the
// widgets' values by widget address.
const char kValueTableKey = 0;

// The widget's value still alive in L, pushed; false, with nothing pushed,
// when it has none.
bool PushKnownValue(lua_State* L, const Widget* widget)
{
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kValueTableKey) != LUA_TTABLE)
    {
        lua_pop(L, 1);
        return false;
    }
    if (lua_rawgetp(L, -1, widget) == LUA_TNIL)
    {
        lua_pop(L, 2);
        return false;
    }
    lua_remove(L, -2);
    return true;
}

// Keeps the value on top of L as the widget's. Its values are weak: the
// table keeps no widget alive, and the collector drops an entry before it
// finalizes the value, so an address is never found once its widget could
// have been freed (and its address reused).
void KeepValue(lua_State* L, const Widget* widget)
{
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, &kValueTableKey) != LUA_TTABLE)
    {
        lua_pop(L, 1);
        lua_createtable(L, 0, 1);
        lua_createtable(L, 0, 1);
        lua_pushliteral(L, "v");
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
        lua_pushvalue(L, -1);
        lua_rawsetp(L, LUA_REGISTRYINDEX, &kValueTableKey);
    }
    lua_pushvalue(L, -2);
    lua_rawsetp(L, -2, widget);
    lua_pop(L, 1);
}
} // namespace

void RegisterWidgetLuaClass(uint16_t typeId, WidgetLuaPusher pusher)
{
    if (HasLuaClass(typeId))
        Pushers()[typeId - kWidgetTypeId] = pusher;
}

ke::lua::Reference Widget::GetSelfIntoLuaObj(lua_State* L) const
{
    ke::lua::StackGuard top(L);
    if (!PushSelfIntoLuaObj(L))
        return {};
    return ke::lua::Reference(L, -1);
}

bool Widget::PushSelfIntoLuaObj(lua_State* L) const
{
    if (mDestroyed)
        return false;
    const uint16_t typeId = GetTypeId();
    const WidgetLuaPusher pusher = HasLuaClass(typeId) ? Pushers()[typeId - kWidgetTypeId] : nullptr;
    if (!pusher)
    {
        kelogerr("Widget::GetSelfIntoLuaObj: unknown widget type");
        return false;
    }
    if (!mSharedPtr)
        return false;
    // A widget met again while its last value lives gets that value: one
    // userdata (with its finalizer) per widget, not one per press or read.
    if (PushKnownValue(L, this))
        return true;
    pusher(L, mSharedPtr);
    KeepValue(L, this);
    return true;
}

Widget* Widget::GetWidgetFromLuaObj(const ke::lua::Reference& object)
{
    if (!object.Valid())
        return nullptr;
    // Every widget class is bound with Widget as a base, so one check
    // accepts them all.
    if (object.Type() == LUA_TUSERDATA && object.Is<Widget*>())
        if (Widget* widget = object.As<Widget*>())
            return widget;
    kelogerr("Widget::GetWidgetFromLuaObj: unknown widget type");
    return nullptr;
}
} // namespace ke::ui
