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
    pusher(L, mSharedPtr);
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
