#pragma once

// Shared by the two files of the components' Lua classes (LuaComponent.cpp
// and LuaMeshComponent.cpp, apart so that each compiles in reasonable
// time): the destroyed check, the base members every class carries, and
// the template that creates each concrete class. Included by nobody else.

#include "Core/Script/LuaUsertype.h"
#include "Scene/Object.h"

#include <stdexcept>

namespace ke::scene::detail
{
template <typename T>
const T& Alive(const T& component)
{
    if (component.IsDestroyed())
        throw std::runtime_error("Component is destroyed");
    return component;
}

// The shared members, added to "Component" and to each concrete class.
template <typename T>
lua::Usertype<T>& AddBaseMembers(lua::Usertype<T>& type)
{
    type.Property(
            "active", [](const T& c) { return Alive(c).IsActive(); },
            [](T& c, bool active) {
                Alive(c);
                c.SetActive(active);
            })
        .Property("activeInHierarchy", [](const T& c) { return Alive(c).IsActiveInHierarchy(); })
        .Property("object", [](const T& c) { return Alive(c).GetObjectShared(); })
        .Property("obj", [](const T& c) { return Alive(c).GetObjectShared(); })
        .Property("isDestroyed", [](const T& c) { return c.IsDestroyed(); })
        .Property("type", [](const T& c) { return c.GetTypeName(); })
        .Property("onePerObject", [](const T& c) { return c.IsOnePerObject(); })
        .Property("id", [](const T& c) { return c.GetUid().ToHexString(); })
        // Lua asks the first operand's class about any other userdata too
        // (a == object, a == Vec3(...)): those are simply not equal.
        .Function("__eq", [](const T& a, const lua::Reference& b) {
            return b.Is<std::shared_ptr<Component>>() &&
                   b.As<std::shared_ptr<Component>>().get() == static_cast<const Component*>(&a);
        });
    return type;
}

} // namespace ke::scene::detail

namespace ke::scene
{
// The Lua class of a concrete component: its KEType's checks, no
// constructor, "Component" as its base and the base members.
template <typename T>
lua::Usertype<T> LuaBindComponent(lua::StateView lua, const char* name)
{
    auto type = LuaRegisterTypedClass<T>(lua, name);
    type.template Base<Component>();
    detail::AddBaseMembers(type);
    return type;
}
} // namespace ke::scene
